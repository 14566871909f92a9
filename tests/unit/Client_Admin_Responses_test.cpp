// The client's answers to the server: the console lines of the administration responses (users,
// projects, branches, tags, the server configuration, maintenance and the integrity check), every
// error answer in one table with what it winds down, the notifications with the actionable ones kept
// for the windowed client, and the administration request builders' refusals and batches.
#include "Client_Admin_Helpers.h"

#include <functional>

#include "client/Vesk_Client_Error_Text.h"
#include "server/Vesk_Server.h"
#include "wire/Vesk_Record_Print.h"

using namespace client_admin_test;

namespace {

// Sets the type alone; the payload keeps its defaults until a test fills in the part that belongs
// to that type.
Vesk_Command_Request request_of(Vesk_Command_Type type) {
    Vesk_Command_Request r;
    r.type = type;
    return r;
}

// A response counts as successful unless a test names an error, because the handler tests mostly
// need the success path.
Vesk_Command_Response response_of(Vesk_Command_Type type, Vesk_Command_Error error = Vesk_Command_Error::NONE) {
    Vesk_Command_Response r;
    r.type = type;
    r.error = error;
    return r;
}

// A session with users 1 ada (ADMIN), 2 bob (NORMAL), 3 cy (MANAGER), project 1 "game" with branches
// 1 "dev" and 2 "art" (rooted at changelist 1 of "dev"), on game:dev, logged in as `user_id`.
struct Admin_Session : Test_Session {
    // The replica is seeded first, because the added user and branch build on it. Binding and
    // login follow, once the project, branch and users they refer to exist. A `user_id` absent
    // from the replica, such as 9, gives a session whose own role cannot be looked up.
    explicit Admin_Session(uint32_t user_id = 1) {
        seed_replica(*this);
        std::vector<Vesk_Admin_Action> more = {user_add(3, "cy@example.com", Vesk_User_Role::MANAGER),
                                               branch_add(1, 2, "art", 1)};
        // Both actions must be applied to the replica in memory, and they are then written to the
        // admin log too, so that the two agree.
        EXPECT_EQ(vesk_client_process_admin_actions(client, more), 2);
        EXPECT_TRUE(vesk_admin_log_write(client->admin_log, more));
        bind(1, 1);
        log_in(user_id);
        Vesk_Project *project = vesk_client_get_project(client, 1);
        // Changelist 1 gets an entry in the project's list as well as a full record on branch 1.
        // The branch creation case relies on it to print {dev:1}.
        project->cl_db.cl_entries = {{1, 1, 1, 0, 1, 0, 1}};
        Vesk_Changelist root;
        root.id = 1;
        root.branch_id = 1;
        vesk_project_add_cl(project, root);
    }
};

}  // namespace

// ---- Administration responses ----------------------------------------------------------------------

TEST(Client_Admin_Responses, Each_Response_Logs_Its_Lines) {
    using C = Vesk_Command_Type;
    using L = Vesk_Log_Level;
    // One response and the exact lines it must log. `fill` receives both request and response,
    // since many lines combine what was asked with what the server answered.
    struct Case {
        const char *what;
        // The logged-in user, whose role decides which explanation a failed password reset gets.
        uint32_t own_user;
        std::function<void(Vesk_Command_Request &, Vesk_Command_Response &)> fill;
        C type;
        std::vector<std::pair<L, std::string>> lines;  // every INFO, WARN, ERROR and DEBUG line the case logs
    };
    // The initialiser follows the field order of `Vesk_User_Data`, with the role before the e-mail
    // address, while the parameters follow the order of the printed line.
    auto user_data = [](uint32_t id, const char *email, const char *name, Vesk_User_Role role) {
        return Vesk_User_Data{id, role, email, name, 0};
    };
    std::vector<Case> cases = {
        {"user added", 1,
         [&](auto &q, auto &r) {
             // The request carries id 0 because the server assigns the id. The logged line takes 4
             // from the response and the remaining details from the request.
             q.data.user_add.user_data = user_data(0, "dee@example.com", "dee", Vesk_User_Role::MANAGER);
             r.data.user_add.user_id = 4;
         },
         C::USER_ADD, {{L::INFO, "Added [user:4] = {dee@example.com, dee, Manager}"}}},
        {"user edited", 1,
         [&](auto &q, auto &) { q.data.user_edit.user_data = user_data(2, "bob@example.com", "bobby", Vesk_User_Role::NORMAL); },
         C::USER_EDIT, {{L::INFO, "Edited user to [user:2] = {bob@example.com, bobby, Normal}"}}},
        {"one password reset", 1, [](auto &q, auto &) { q.data.user_reset_password.user_ids = {2}; },
         C::USER_RESET_PASSWORD, {{L::INFO, "Reset password for [user:2]"}}},
        {"one reset of an unknown user", 1,
         [](auto &q, auto &r) {
             // User 9 is not in the replica, so the handler can say that the user doesn't seem to
             // exist.
             q.data.user_reset_password.user_ids = {9};
             r.data.user_reset_password.failed_user_ids = {9};
         },
         C::USER_RESET_PASSWORD, {{L::ERROR, "Failed to reset password for [user:9], user doesn't seem to exist"}}},
        {"one reset above our role", 3,
         [](auto &q, auto &r) {
             // User 3 is a Manager and user 1 an Admin. Both roles are known here, so the line can
             // name them as the reason.
             q.data.user_reset_password.user_ids = {1};
             r.data.user_reset_password.failed_user_ids = {1};
         },
         C::USER_RESET_PASSWORD,
         {{L::ERROR, "Failed to reset password for [user:1], we have don't have enough permissions (our role is "
                     "Manager and the other user is Admin)"}}},
        {"one reset failed for no known reason", 1,
         [](auto &q, auto &r) {
             // User 2 exists and ranks below the Admin who asks, so neither a missing user nor a
             // missing permission explains the failure.
             q.data.user_reset_password.user_ids = {2};
             r.data.user_reset_password.failed_user_ids = {2};
         },
         C::USER_RESET_PASSWORD, {{L::ERROR, "Failed to reset password for [user:2] for unknown reason..."}}},
        {"three resets, one failed", 1,
         [](auto &q, auto &r) {
             // The success count is derived: 3 requested minus 1 failed gives 2. Successes and
             // failures are logged as separate lines at different levels.
             q.data.user_reset_password.user_ids = {1, 2, 3};
             r.data.user_reset_password.failed_user_ids = {3};
         },
         C::USER_RESET_PASSWORD,
         {{L::INFO, "Reset password for 2 users"},
          {L::ERROR, "Failed to reset password for 1 users ([user:3]). Maybe not enough permissions to do so? Only an "
                     "Admin can reset a password of another Admin."}}},
        {"three resets, all failed", 1,
         [](auto &q, auto &r) {
             // With as many failures as requests there is no success line, rather than one that
             // reports 0 users.
             q.data.user_reset_password.user_ids = {1, 2, 3};
             r.data.user_reset_password.failed_user_ids = {1, 2, 3};
         },
         C::USER_RESET_PASSWORD,
         {{L::ERROR, "Failed to reset password for all users. Maybe not enough permissions to do so? Only an Admin "
                     "can reset a password of another Admin."}}},
        {"three resets, none failed", 1, [](auto &q, auto &) { q.data.user_reset_password.user_ids = {1, 2, 3}; },
         C::USER_RESET_PASSWORD, {{L::INFO, "Reset password for 3 users"}}},
        {"branch from a known changelist", 1,
         [](auto &q, auto &r) {
             // Changelist 1 was added by the session on branch 1, so the origin can be printed
             // with its branch name.
             q.data.branch_add = {1, "fix", 1, Vesk_Branch_State::ACTIVE, false};
             r.data.branch_add.branch_id = 3;
         },
         C::BRANCH_ADD, {{L::INFO, "Branch fix created from {dev:1}"}}},
        {"branch from a changelist missing here", 1,
         [](auto &q, auto &r) {
             // Changelist 7 is not in this replica. The branch was still created on the server, so
             // the line stays at INFO and only says that local data is missing.
             q.data.branch_add = {1, "fix", 7, Vesk_Branch_State::ACTIVE, false};
             r.data.branch_add.branch_id = 3;
         },
         C::BRANCH_ADD, {{L::INFO, "Branch fix created (missing data locally)"}}},
        {"branch edited", 1, [](auto &q, auto &) { q.data.branch_edit = {1, 2, "art", Vesk_Branch_State::ACTIVE, 0}; },
         C::BRANCH_EDIT, {{L::DEBUG, "Branch art from project game from edited successfully"}}},
        {"unknown branch edited", 1, [](auto &q, auto &) { q.data.branch_edit = {1, 8, "x", Vesk_Branch_State::ACTIVE, 0}; },
         C::BRANCH_EDIT, {{L::DEBUG, "Branch id 8 edited successfully"}}},
        {"tag added", 1, [](auto &q, auto &) { q.data.tag_add = {1, 12, "v1", false}; }, C::TAG_ADD,
         {{L::INFO, "Tag v1 added to 12"}}},
        {"tag moved", 1,
         [](auto &q, auto &r) {
             // The response names the changelist that now has the tag and the one that had it
             // before. The second id adds the "moved from" part, which the plain tag case leaves
             // out because its response keeps the defaults.
             q.data.tag_add = {1, 12, "v1", true};
             r.data.tag_add = {12, 1000003};
         },
         C::TAG_ADD, {{L::INFO, std::string("Tag v1 added to ") + std::string(vesk_cl_id_tprint(12)) + " (moved from " +
                                    std::string(vesk_cl_id_tprint(1000003)) + ")"}}},
        {"tag removed", 1,
         [](auto &q, auto &r) {
             // The request knows only the tag's name; the changelist that lost it comes from the
             // response.
             q.data.tag_remove = {1, "v1"};
             r.data.tag_remove.cl_id_lost_tag = 12;
         },
         C::TAG_REMOVE, {{L::INFO, std::string("Tag v1 removed from ") + std::string(vesk_cl_id_tprint(12))}}},
        {"maintenance", 1,
         [](auto &q, auto &r) {
             // The project name is looked up from the request's id, while the two counts come from
             // the response. For project 7, absent here, the line falls back to the id.
             q.data.maintenance = {1, true, true};
             r.data.maintenance = {3, 4};
         },
         C::MAINTENANCE, {{L::INFO, "Freed 3 cls and 4 manifests for project game"}}},
        {"maintenance of a project missing here", 1,
         [](auto &q, auto &) { q.data.maintenance = {7, true, false}; }, C::MAINTENANCE,
         {{L::INFO, "Freed 0 cls and 0 manifests for project id 7"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the session and so destroyed after it, which keeps the application
        // record alive for as long as the session's client.
        Client_App app_record;
        Admin_Session s(c.own_user);
        Vesk_Command_Request request = request_of(c.type);
        Vesk_Command_Response response = response_of(c.type);
        c.fill(request, response);
        // Capturing starts once the session is ready, so lines logged during its setup do not
        // count towards the case.
        Log_Capture log;
        EXPECT_TRUE(vesk_client_handle_admin_response(s.client, request, response));
        std::vector<std::pair<L, std::string>> seen;
        // Level and text are compared as one ordered list, so an extra line, a missing one or a
        // swapped pair fails the case.
        for (const auto &l : log.lines) seen.push_back({l.level, l.text});
        EXPECT_EQ(seen, c.lines);
    }
}

// The configuration is shown whole; the port it names never becomes the one the workspace connects to.
TEST(Client_Admin_Responses, The_Server_Configuration_Is_Shown_And_Its_Port_Not_Taken) {
    // A read and an update are answered with the same configuration; only the heading differs.
    for (bool is_reading : {true, false}) {
        SCOPED_TRACE(is_reading);
        Client_App app_record;
        Vesk_App *app = &app_record.record;
        Admin_Session s;
        Vesk_Command_Request request = request_of(Vesk_Command_Type::SERVER_CONFIG);
        request.data.server_config.is_reading = is_reading;
        Vesk_Command_Response response = response_of(Vesk_Command_Type::SERVER_CONFIG);
        response.data.server_config.config.uid = 77;
        response.data.server_config.config.port = "9444";
        Log_Capture log;
        EXPECT_TRUE(vesk_client_handle_admin_response(s.client, request, response));
        // The heading on its own line, then one real line per setting: no line feed shown as "\n".
        std::vector<std::string> info = log.texts(Vesk_Log_Level::INFO);
        // One heading and six settings. The assertion stops the test before the indexing below
        // could run past the end.
        ASSERT_EQ(info.size(), 7u);
        EXPECT_EQ(info[0], is_reading ? "Server config:" : "Server config updated:");
        EXPECT_EQ(info[1], "  uid: 77");
        EXPECT_EQ(info[3], "  Port: 9444");
        // Searches for a backslash followed by the letter n, which is how a line feed would look
        // had it been escaped into a single log line.
        for (const std::string &line : info) EXPECT_EQ(line.find("\\n"), std::string::npos) << line;
        EXPECT_EQ(s.client->server_config.uid, 77u);
        // The client keeps the received configuration in `server_config`, but its own connection
        // port stays 9000 and no workspace file is written, even though the server reported 9444.
        EXPECT_EQ(s.client->port, "9000");
        EXPECT_FALSE(file_exists(s.data("workspace.cfg")));
    }
}

TEST(Client_Admin_Responses, An_Integrity_Check_Sums_Its_Batches_Once_At_The_End) {
    using I = Vesk_Changelist_Integrity;
    Client_App app_record;
    Admin_Session s;
    Vesk_Project *project = vesk_client_get_project(s.client, 1);
    // Gives the project room for changelists 1 to 4. Changelist 9 in the last batch lies beyond
    // them, which tests a result that has no entry here.
    project->cl_db.cl_entries.resize(4);
    // Asset 0 on a failure means that the check could not start, as for changelist 3. A real asset
    // id, 17 for changelist 4, is named in the error line.
    std::vector<std::vector<Vesk_Check_Integrity_Response_Cl_Checked>> batches = {
        {{1, 0, I::PASSED}, {2, 0, I::PASSED}}, {{3, 0, I::FAILED}}, {{4, 17, I::FAILED}, {9, 0, I::PASSED}}};
    Vesk_Command_Request request = request_of(Vesk_Command_Type::CHECK_INTEGRITY);
    request.data.check_integrity.project_id = 1;
    Log_Capture log;
    for (size_t i = 0; i < batches.size(); i++) {
        Vesk_Command_Response response = response_of(Vesk_Command_Type::CHECK_INTEGRITY);
        response.data.check_integrity.cls_checked = batches[i];
        response.data.check_integrity.finished = i + 1 == batches.size();
        // False means that more batches are to come; true arrives only with the batch marked
        // finished, when the summary is logged.
        EXPECT_EQ(vesk_client_handle_admin_response(s.client, request, response), i + 1 == batches.size());
    }
    auto shelf = [](uint32_t cl) { return std::string(vesk_shelf_id_tprint(cl, 0)); };
    // The total runs across batches: 2 + 1 + 2 checked gives 5, of which 1, 2 and 9 passed.
    // Changelist 9 counts although this replica has no entry for it.
    EXPECT_EQ(log.texts(Vesk_Log_Level::INFO),
              (std::vector<std::string>{"[  OK  ] " + shelf(1) + " passed integrity check",
                                        "[  OK  ] " + shelf(2) + " passed integrity check",
                                        "[  OK  ] " + shelf(9) + " passed integrity check",
                                        "Integrity check finished: 3/5 passed"}));
    EXPECT_EQ(log.texts(Vesk_Log_Level::ERROR),
              (std::vector<std::string>{
                  "[FAILED] " + shelf(3) +
                      " failed integrity check before starting (i.e. couldn't find / open changelist / changelist "
                      "revision / manifest)",
                  "[FAILED] " + shelf(4) + " failed integrity check on " + std::string(vesk_asset_id_tprint(17))}));
    EXPECT_EQ(log.texts(Vesk_Log_Level::WARN),
              std::vector<std::string>{"A project that didn't pass all integrity checks most likely means that it is "
                                       "corrupted! Please check your server logs and restore your latest working backup"});
    ASSERT_NE(project->integrity, nullptr);
    // Results are stored by changelist id minus one, so index 3 holds changelist 4 together with
    // the asset that failed.
    EXPECT_EQ(project->integrity->cls_integrity[3].asset_id_with_error, 17u);
    EXPECT_EQ(project->integrity->cls_integrity[3].integrity, I::FAILED);

    // A project this replica lacks: every line, no summary.
    Vesk_Command_Request other = request_of(Vesk_Command_Type::CHECK_INTEGRITY);
    // Project 5 is not in the replica, so there is nowhere to add up results. The line for the
    // changelist is still logged and the finished batch still returns true.
    other.data.check_integrity.project_id = 5;
    Vesk_Command_Response last = response_of(Vesk_Command_Type::CHECK_INTEGRITY);
    last.data.check_integrity.cls_checked = {{1, 0, I::PASSED}};
    last.data.check_integrity.finished = true;
    Log_Capture quiet;
    EXPECT_TRUE(vesk_client_handle_admin_response(s.client, other, last));
    EXPECT_EQ(quiet.texts(Vesk_Log_Level::INFO), std::vector<std::string>{"[  OK  ] " + shelf(1) + " passed integrity check"});
}

// ---- Error answers -------------------------------------------------------------------------------

// Every error answer: the line of its sentence, and what it forgets, drops or winds down. The work of other
// parts of the client (a get, a shelve, a commit) is wound down by their own procedures; what shows
// here is the part this handler owns.
TEST(Client_Admin_Responses, Error_Answers_Log_And_Wind_Down_Their_Work) {
    using C = Vesk_Command_Type;
    using E = Vesk_Command_Error;
    using S = Vesk_Connection_State;
    // One refused command: the connection before and after, whether the saved login is dropped,
    // the extra error lines and the request sent afterwards, if there is one.
    struct Case {
        C type;
        E error;
        S state_before;
        // When set, the login must be gone from memory and from disk, and a reconnect attempt must
        // have been made.
        bool login_forgotten;
        S state_after;  // a reconnect attempt leaves the connection off the logged-in states
        std::function<void(Vesk_Command_Request &, Vesk_Command_Response &)> fill;
        std::vector<std::string> errors;  // ERROR lines after the sentence
        C follow_up;                      // a request the handler sends, or NONE
    };
    // The zero command type marks a case in which the handler must send nothing.
    const C none = (C)0;
    // The outcome depends on the command as well as the error. NO_PERMISSION ends the connection
    // when it answers LOGIN_START but leaves the session running when it answers USER_ADD, and
    // neither forgets the login. A bad token or password does forget it.
    std::vector<Case> cases = {
        {C::PROJECT_SYNC, E::INVALID_AUTH_TOKEN, S::AUTHENTICATED, true, S::DISCONNECTED, nullptr, {}, none},
        {C::ADMIN_LOG_SYNC, E::EXPIRED_AUTH_TOKEN, S::AUTHENTICATED, true, S::DISCONNECTED, nullptr, {}, none},
        {C::LOGIN, E::LOGIN_INVALID_PASSWORD, S::AUTHENTICATING, true, S::DISCONNECTED, nullptr, {}, none},
        {C::LOGIN_START, E::NO_PERMISSION, S::AUTHENTICATING, false, S::DISCONNECTED, nullptr, {}, none},
        {C::USER_ADD, E::NO_PERMISSION, S::AUTHENTICATED, false, S::AUTHENTICATED, nullptr, {}, none},
        {C::LOGIN_START, E::INCOMPATIBLE_NETWORK_VERSION, S::AUTHENTICATING, false, S::DISCONNECTED,
         [](auto &, auto &r) {
             r.data.login_start.app_version = {0, 10, 2, 0};
             r.data.login_start.net_version = 1;
             r.data.login_start.min_app_version = {0, 9, 0, 0};
         },
         {"Tried connecting to a server running version " + std::string(app_version_tprint({0, 10, 2, 0})) +
              " (network protocol 1) with a client running version " + std::string(app_version_tprint(VESK_APP_VERSION)) +
              " (network protocol 2), which is not compatible.",
          "To be able to connect to this server you need to be using from version " +
              std::string(app_version_tprint({0, 9, 0, 0})) + " up to version " +
              std::string(app_version_tprint({0, 11, 0, 0})) + "."},
         none},
        {C::LOGIN_START, E::INCOMPATIBLE_NETWORK_VERSION, S::AUTHENTICATING, false, S::DISCONNECTED,
         [](auto &, auto &r) {
             // Same server version as above, but with the client's own protocol 2. The client is
             // then not too new for the protocol, so the advice names only the minimum version.
             r.data.login_start.app_version = {0, 10, 2, 0};
             r.data.login_start.net_version = 2;
             r.data.login_start.min_app_version = {0, 9, 0, 0};
         },
         {"Tried connecting to a server running version " + std::string(app_version_tprint({0, 10, 2, 0})) +
              " (network protocol 2) with a client running version " + std::string(app_version_tprint(VESK_APP_VERSION)) +
              " (network protocol 2), which is not compatible.",
          "To be able to connect to this server you need to be at least on version " +
              std::string(app_version_tprint({0, 9, 0, 0})) + "."},
         none},
        {C::CHECK_INTEGRITY, E::INTEGRITY_CHECK_ONGOING, S::AUTHENTICATED, false, S::AUTHENTICATED,
         [](auto &q, auto &r) {
             // User 2 is looked up and printed as bob. The next case leaves the user id at its
             // default and expects "the server" in place of a name.
             q.data.check_integrity.project_id = 1;
             r.data.check_integrity.user_id_performing_check = 2;
         },
         {"Integrity check for project game is already ongoing by bob. There can only be 1 ongoing integrity check "
          "for each project."},
         none},
        {C::CHECK_INTEGRITY, E::INTEGRITY_CHECK_ONGOING, S::AUTHENTICATED, false, S::AUTHENTICATED,
         [](auto &q, auto &) { q.data.check_integrity.project_id = 6; },
         {"Integrity check for project id 6 is already ongoing by the server. There can only be 1 ongoing integrity "
          "check for each project."},
         none},
        {C::CHECK_INTEGRITY, E::INTEGRITY_CHECK_ONGOING, S::AUTHENTICATED, false, S::AUTHENTICATED,
         [](auto &q, auto &r) {
             // The id of the logged-in user turns the name into "you".
             q.data.check_integrity.project_id = 1;
             r.data.check_integrity.user_id_performing_check = 1;
         },
         {"Integrity check for project game is already ongoing by you. There can only be 1 ongoing integrity check "
          "for each project."},
         none},
        // A failed commit syncs its changelist's revisions again.
        {C::COMMIT, E::NO_PERMISSION, S::AUTHENTICATED, false, S::AUTHENTICATED,
         [](auto &q, auto &) { q.data.commit.cl_id = 6; }, {}, C::SHELVE_SYNC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(vesk_command_type_tprint(c.type)) + " " + std::string(vesk_command_error_to_string(c.error)));
        Client_App app_record;
        Vesk_App *app = &app_record.record;
        Admin_Session s;
        // A port nothing listens on: a reconnect attempt fails at once.
        s.client->port = "1";
        // Host, port and e-mail address together identify a saved login, so the port has to be the
        // one just given to the client for the handler to find this entry.
        Vesk_Login login{"localhost", "1", "ada@example.com", {}};
        login.token_hash.a = 7;
        vesk_app_add_login(app, login);
        ASSERT_TRUE(vesk_app_save_login_db(app));
        // The stored bytes are kept so that cases which retain the login can prove that the file
        // was left alone.
        std::string store_before = read_file(app->app_data_path + std::string(VESK_LOGIN_DB));
        // Set after the session has logged in, because login refusals arrive while the client is
        // still authenticating.
        s.client->connection->state = c.state_before;

        Vesk_Command_Request request = request_of(c.type);
        Vesk_Command_Response response = response_of(c.type, c.error);
        if (c.fill) c.fill(request, response);
        // A refused commit: its workspace changelist is waiting on the answer.
        Vesk_Workspace_Changelist *committing = nullptr;
        if (c.type == C::COMMIT) {
            committing = vesk_workspace_create_changelist(s.client->workspace.get(), false);
            // The workspace changelist must carry the id named in the request, 6, since that id is
            // what links the refused commit to it.
            committing->shelf_id.cl_id = request.data.commit.cl_id;
            committing->state = Vesk_Workspace_Changelist_State::COMMITTING;
        }
        Log_Capture log;
        vesk_client_handle_request_error(s.client, request, response);
        if (committing) {
            EXPECT_EQ(committing->state, Vesk_Workspace_Changelist_State::NONE) << "the commit is cancelled";
            std::vector<std::string> infos = log.texts(Vesk_Log_Level::INFO);
            EXPECT_NE(std::find(infos.begin(), infos.end(), "Cancelled commit of changelist 6"), infos.end());
        }

        std::vector<std::string> errors = log.texts(Vesk_Log_Level::ERROR);
        // The sentence for the error comes first, then the details of the case, and last the
        // failed reconnect. The comparison below is exact, so this order matters.
        std::vector<std::string> expected = {vesk_command_error_sentence(c.type, c.error, "")};
        expected.insert(expected.end(), c.errors.begin(), c.errors.end());
        // A forgotten login connects again at once; nothing listens on the port, so that attempt fails.
        if (c.login_forgotten)
            expected.push_back("Failed to connect to localhost:1. Check that the server is running and that the workspace "
                               "names its host and port (vesk init -email <e-mail> -host <host:port> sets them), then run "
                               "the command again. [COULDNT_CONNECT_TO_SERVER]");
        EXPECT_EQ(errors, expected);

        bool in_memory = vesk_app_get_login(app, "localhost", "1", "ada@example.com") != nullptr;
        EXPECT_EQ(in_memory, !c.login_forgotten);
        // A second record with the same data path loads the store from disk. Checking memory alone
        // would miss a login that was forgotten there but comes back at the next start.
        Vesk_App reread;
        reread.app_data_path = app->app_data_path;
        Vesk_App *saved = app;
        app = &reread;
        vesk_app_load_login_db(&reread);
        app = saved;
        EXPECT_EQ(reread.login_db.logins.size(), c.login_forgotten ? 0u : 1u);
        if (!c.login_forgotten) {
            // A refusal that keeps the login must not change a byte of the store.
            EXPECT_EQ(read_file(app->app_data_path + std::string(VESK_LOGIN_DB)), store_before);
        }

        if (c.state_after == S::DISCONNECTED) {
            // The reconnect attempt may pass through other states, so the check is only that the
            // client no longer counts as logged in.
            EXPECT_NE(s.client->connection->state, S::AUTHENTICATED);
        } else {
            EXPECT_EQ(s.client->connection->state, c.state_after);
        }
        // A refused login is kept for the window's password question, and only that.
        bool refuses_login = c.type == C::LOGIN || c.type == C::LOGIN_START || c.login_forgotten;
        // A rejected token sets this text even when the refused command was a sync, because the
        // login is forgotten. An ordinary refusal, such as USER_ADD without permission, leaves it
        // empty.
        EXPECT_EQ(s.client->login_refusal, refuses_login ? vesk_command_error_sentence(c.type, c.error, "") : "");

        std::vector<Vesk_Command_Request> sent = s.take_requests();
        // Apart from the refused commit, no case may queue a request. The commit asks for
        // changelist 6 again, the id it failed on.
        if (c.follow_up == none) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].type, c.follow_up);
            EXPECT_EQ(sent[0].data.shelve_sync.cl_id, 6u);
        }
    }
}

// ---- Notifications -------------------------------------------------------------------------------

namespace {

// Leaves the payload at its defaults, so a notification without further data names no user.
Vesk_Notification notification_of(Vesk_Notification_Type type) {
    Vesk_Notification n;
    n.type = type;
    return n;
}

}  // namespace

TEST(Client_Admin_Responses, Shelve_And_Commit_Notifications_Sync_What_The_Workspace_Holds) {
    using N = Vesk_Notification_Type;
    // One notification for a session on project 1, branch 1, with the INFO lines and the sync
    // request it should lead to.
    struct Case {
        const char *what;
        Vesk_Notification notification;
        std::vector<std::string> info;
        bool shelve_sync;
    };
    // The last value is the acting user, 2, which the log prints as bob.
    auto shelved = [&](uint32_t project, uint32_t branch, uint32_t cl) {
        Vesk_Notification n = notification_of(N::CL_SHELVED);
        n.data.cl_shelved = {project, branch, cl, 2};
        return n;
    };
    Vesk_Notification committed = notification_of(N::CL_COMMITTED);
    committed.data.cl_committed = {1, 1, 8, 2};
    // Differs from the first commit in its project alone, so that must be what silences it.
    Vesk_Notification other_committed = committed;
    other_committed.data.cl_committed.project_id = 2;
    Vesk_Notification changed = notification_of(N::ADMIN_LOG_CHANGED);
    std::vector<Case> cases = {
        {"a shelf of one of our changelists", shelved(1, 1, 5), {"Changelist 5 was shelved by user bob"}, true},
        {"a shelf of a changelist we do not hold", shelved(1, 1, 6), {}, false},
        {"a shelf on another branch", shelved(1, 2, 5), {}, false},
        {"a shelf in another project", shelved(2, 1, 5), {}, false},
        {"a commit", committed, {"Changelist 8 was committed by user bob"}, false},
        {"a commit in another project", other_committed, {}, false},
        {"the admin log changed by nobody known", changed, {"Admin log changed by [user:unkown]"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Client_App app_record;
        Vesk_App *app = &app_record.record;
        Admin_Session s;
        Vesk_Workspace_Changelist *ws_cl = vesk_workspace_create_changelist(s.client->workspace.get(), false);
        // The workspace holds changelist 5 and no other shelf. A shelf notification has to match
        // the project, the branch and this id before it logs a line and asks for a sync.
        ws_cl->shelf_id = {5, 1};
        Vesk_Notification n = c.notification;
        Log_Capture log;
        vesk_client_handle_notification(s.client, n);
        EXPECT_EQ(log.texts(Vesk_Log_Level::INFO), c.info);
        std::vector<Vesk_Command_Request> sent = s.take_requests();
        // An assertion rather than an expectation, since the next lines read the first request.
        ASSERT_EQ(sent.size(), c.shelve_sync ? 1u : 0u);
        if (c.shelve_sync) {
            EXPECT_EQ(sent[0].type, Vesk_Command_Type::SHELVE_SYNC);
            EXPECT_EQ(sent[0].data.shelve_sync.cl_id, 5u);
        }
    }
}

// A server that has not logged us in speaks for nobody: its notifications change nothing.
TEST(Client_Admin_Responses, Notifications_Before_Login_Are_Ignored) {
    // The windowed mode matters here: it would keep a lock request, so the empty list below shows
    // the effect of the missing login and not of the mode.
    Client_App app_record(Vesk_Mode::GUI);
    Admin_Session s;
    Vesk_Workspace_Changelist *ws_cl = vesk_workspace_create_changelist(s.client->workspace.get(), false);
    ws_cl->shelf_id = {5, 1};
    // The session logs in while it is built, so the state is put back afterwards. The shelf and
    // the lock request would otherwise both match this workspace.
    s.client->connection->state = Vesk_Connection_State::AUTHENTICATING;
    Vesk_Notification shelved = notification_of(Vesk_Notification_Type::CL_SHELVED);
    shelved.data.cl_shelved = {1, 1, 5, 2};
    Vesk_Notification asked = notification_of(Vesk_Notification_Type::LOCK_REQUEST);
    asked.data.lock_request = {1, 1, 3, 2};
    Log_Capture log;
    vesk_client_handle_notification(s.client, shelved);
    vesk_client_handle_notification(s.client, asked);
    EXPECT_TRUE(s.take_requests().empty());
    EXPECT_TRUE(s.client->new_actionable_notifications.empty());
    EXPECT_EQ(log.count(Vesk_Log_Level::INFO), 0);
}

TEST(Client_Admin_Responses, Lock_Conversations_Are_Kept_Until_Dismissed) {
    Client_App app_record(Vesk_Mode::GUI);
    Admin_Session s;
    Vesk_Notification asked = notification_of(Vesk_Notification_Type::LOCK_REQUEST);
    asked.data.lock_request = {1, 1, 3, 2};
    Vesk_Notification answered = notification_of(Vesk_Notification_Type::LOCK_RESPONSE);
    answered.data.lock_response = {1, 1, 3, 3, false};
    Vesk_Notification elsewhere = asked;
    // Same request on branch 2, which is not the branch of the workspace, so it must be left out
    // of the list.
    elsewhere.data.lock_request.branch_id = 2;

    Log_Capture log;
    vesk_client_handle_notification(s.client, asked);
    vesk_client_handle_notification(s.client, elsewhere);
    vesk_client_handle_notification(s.client, answered);
    ASSERT_EQ(s.client->new_actionable_notifications.size(), 2u);
    EXPECT_EQ(s.client->new_actionable_notifications[0].id, 1u);
    // Ids start at 1 and follow the order of keeping. The request from the other branch came in
    // between and used up no number.
    EXPECT_EQ(s.client->new_actionable_notifications[1].id, 2u);
    EXPECT_EQ(s.client->new_actionable_notifications[1].notification.type, Vesk_Notification_Type::LOCK_RESPONSE);
    // Three notifications give one INFO and one WARN line: the one on the other branch is not
    // announced either.
    EXPECT_EQ(log.count(Vesk_Log_Level::INFO), 1);
    EXPECT_EQ(log.count(Vesk_Log_Level::WARN), 1);

    // Neither 9 nor 0 belongs to a kept notification, so both calls leave the list as it is.
    vesk_client_dismiss_actionable_notification(s.client, 9);
    vesk_client_dismiss_actionable_notification(s.client, 0);
    EXPECT_EQ(s.client->new_actionable_notifications.size(), 2u);
    vesk_client_dismiss_actionable_notification(s.client, 1);
    ASSERT_EQ(s.client->new_actionable_notifications.size(), 1u);
    // Dismissing goes by id, not by position: the remaining entry moves to index 0 but is still
    // number 2.
    EXPECT_EQ(s.client->new_actionable_notifications[0].id, 2u);

    // The command line keeps no list.
    Client_App cli_app;
    // Only the application record is exchanged; the session and its list stay. The same request
    // that was kept before now leaves the size at 1.
    s.client->app = &cli_app.record;
    vesk_client_handle_notification(s.client, asked);
    EXPECT_EQ(s.client->new_actionable_notifications.size(), 1u);
}

// ---- Request builders ----------------------------------------------------------------------------

TEST(Client_Admin_Responses, User_Requests_Need_A_Role_Unless_Users_Edit_Themselves) {
    // Who asks, whose data is sent, and whether the builders let the request out.
    struct Case {
        uint32_t own_user;
        uint32_t edited_user;
        bool sent;
    };
    // User 2 is Normal and may change only their own data. The Manager may edit a Normal user and
    // the Admin a Manager. User 9 is unknown to the replica, so even editing themselves is
    // refused.
    std::vector<Case> cases = {{2, 2, true}, {2, 3, false}, {3, 2, true}, {1, 3, true}, {9, 9, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.own_user << " edits " << c.edited_user);
        Client_App app_record;
        Admin_Session s(c.own_user);
        Vesk_User_Data data{c.edited_user, Vesk_User_Role::NORMAL, "x@example.com", "x", 0};
        // A builder returns 0 when it refuses, and a nonzero value when a request was queued.
        EXPECT_EQ(vesk_client_edit_user(s.client, &data) != 0, c.sent);
        // Adding is held to the same outcomes with the same data, so an accepted case queues two
        // requests and a refused one queues none.
        EXPECT_EQ(vesk_client_add_user(s.client, &data) != 0, c.sent);
        EXPECT_EQ(s.take_requests().size(), c.sent ? 2u : 0u);
    }
}

TEST(Client_Admin_Responses, Password_Resets_Go_Out_In_Batches) {
    Client_App app_record;
    Admin_Session s;
    std::vector<uint32_t> ids(40000);
    // Ids run from 1, so each value is its position plus one and the batch borders can be checked
    // by value.
    for (uint32_t i = 0; i < ids.size(); i++) ids[i] = i + 1;
    uint64_t last = vesk_client_reset_user_passwords(s.client, ids);
    std::vector<Vesk_Command_Request> sent = s.take_requests();
    ASSERT_EQ(sent.size(), 3u);
    // Two full batches of 16323 and a rest of 7354 make up the 40000 ids. The second batch starts
    // at 16324, so no id is skipped or repeated at the border.
    EXPECT_EQ(sent[0].data.user_reset_password.user_ids.size(), 16323u);
    EXPECT_EQ(sent[1].data.user_reset_password.user_ids.size(), 16323u);
    EXPECT_EQ(sent[2].data.user_reset_password.user_ids.size(), 7354u);
    EXPECT_EQ(sent[1].data.user_reset_password.user_ids.front(), 16324u);
    EXPECT_EQ(sent[2].data.user_reset_password.user_ids.back(), 40000u);
    // The caller gets the id of the last batch only; the ids of earlier batches are not returned.
    EXPECT_EQ(last, sent[2].id);
    // An empty list sends nothing and returns 0, rather than sending a request without users.
    EXPECT_EQ(vesk_client_reset_user_passwords(s.client, {}), 0u);
    EXPECT_TRUE(s.take_requests().empty());
}

TEST(Client_Admin_Responses, A_Project_Sync_Names_The_Workspace_Project_Or_Nothing) {
    Client_App app_record;
    Admin_Session s;
    // Project 0 stands for the project the workspace is bound to, here 1. Project 4 is not in the
    // replica, so the second call queues nothing and a single request remains.
    vesk_client_sync_project(s.client, 0);
    vesk_client_sync_project(s.client, 4);
    std::vector<Vesk_Command_Request> sent = s.take_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, Vesk_Command_Type::PROJECT_SYNC);
    EXPECT_EQ(sent[0].data.project_sync.project_id, 1u);
}
