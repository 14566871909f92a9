// User, branch and tag requests of the queue on a real session: the synchronisation each builder
// queues in front of its request, the copies it keeps, and every refusal of the steps (users,
// projects and changelists the replica does not hold, an empty user text, changelists not
// committed).
#include <gtest/gtest.h>

#include "Client_Test_Helpers.h"

using namespace client_test;

namespace {

// Checks the queue's user, branch and tag requests from two sides: what a builder leaves in the
// queue, and what a step logs and sends once the queue runs. Both sides work on one online session
// that is built anew for each test. Builder tests read the queued requests by index and never run
// the queue. Step tests queue a request through its builder or create it by hand, run the queue,
// look for the expected log text and often check that no command is left outstanding. Many
// expected results depend on the ids that SetUp produces, so a change there reaches most tests.
class Client_Requests_Users_Test : public ::testing::Test {
protected:
    Test_Session c;
    void SetUp() override {
        c.go_online();
        // Changelists go up to 5 and only 1, 2 and 4 are committed. So 3 exists without being
        // committed, while 0, 6 and 1234 do not exist, and the refusals expected below rest on
        // that.
        c.add_project("Game", {"main"}, 5, {1, 2, 4});
        // Ids follow the order of adding: ada is 1, bob is 2 and cy is 3. The expected texts name
        // [user:2] and [user:3], and id 4 has to stay unused for the password reset test.
        c.add_user("ada@example.com", "ada", Vesk_User_Role::ADMIN);
        c.add_user("bob@example.com", "bob", Vesk_User_Role::NORMAL);
        // The empty stored username matters: a plain comparison with an empty text would find cy,
        // so the tests that pass "" would fail if the lookup did not rule that out.
        c.add_user("cy@example.com", "", Vesk_User_Role::MANAGER);
    }
    // Runs the queue and says whether `error` was logged at `level`.
    bool runs_with(Vesk_Log_Level level, const std::string &text) {
        // The capture has to exist before the queue runs, because it only sees what is logged
        // after its construction. A fresh one per call also keeps the lines of an earlier run from
        // satisfying this check.
        Log_Capture log;
        c.run_queue();
        return log.has(level, text);
    }
};

}  // namespace

// =================================================================================================
// Builders
// =================================================================================================

TEST_F(Client_Requests_Users_Test, user_requests_bring_their_own_admin_log_sync_in_front) {
    Vesk_User_Data data;
    data.username = "bobby";
    vesk_client_queue_user_edit(c.get(), "bob", data, false);
    // An id and an email are mixed in one list. The builder stores both as text and leaves it to
    // the step to work out which user each one means.
    std::vector<std::string> users = {"3", "ada@example.com"};
    vesk_client_queue_user_reset_password(c.get(), users);
    vesk_client_queue_user_edit(c.get(), "ada", data, true);
    using T = Vesk_Queued_Request_Type;
    // Three requests become six, because a sync is queued for each of them and is not shared
    // between neighbours. The requests themselves therefore sit at the odd indexes 1, 3 and 5,
    // which the checks below use.
    EXPECT_EQ(c.queued_types(), (std::vector<T>{T::ADMIN_LOG_SYNC, T::USER_EDIT, T::ADMIN_LOG_SYNC,
                                                 T::USER_RESET_PASSWORD, T::ADMIN_LOG_SYNC, T::USER_EDIT}));
    // The sync in front carries no filter: the print mask has its default value, no project is
    // named and the changelist id is 0.
    const Vesk_Queued_Admin_Log_Sync &sync = vesk_queued_request_data<Vesk_Queued_Admin_Log_Sync>(&c.queue().requests[0]);
    EXPECT_TRUE(sync.sync_project);
    EXPECT_EQ(sync.print_mask, Vesk_Client_Print_Mask{});
    EXPECT_TRUE(sync.project_id_or_name.empty());
    EXPECT_EQ(sync.cl_id, 0u);
    // Changing the caller's vector after queueing shows that the request owns its list; had it
    // only referred to the vector, "changed" would turn up in the check below.
    users[0] = "changed";
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_User_Reset_Password>(&c.queue().requests[3]).users, (std::vector<std::string>{"3", "ada@example.com"}));
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_User_Edit>(&c.queue().requests[1]).email_or_username, "bob");
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_User_Edit>(&c.queue().requests[1]).user_data.username, "bobby");
    // Index 5 is the edit of ada, the only one queued with true as its last argument.
    EXPECT_TRUE(vesk_queued_request_data<Vesk_Queued_User_Edit>(&c.queue().requests[5]).change_role);
}

// The inner block ends before anything is checked, so the record and both strings are gone by then
// and only copies held by the requests can still give the right values. The expected order also
// shows that a user add gets no sync in front, while a branch add gets one for its project.
TEST_F(Client_Requests_Users_Test, user_add_keeps_its_own_record_and_branch_add_syncs_its_project_first) {
    {
        Vesk_User_Data data;
        data.email = "dee@example.com";
        data.username = "dee";
        data.role = Vesk_User_Role::MANAGER;
        vesk_client_queue_user_add(c.get(), data);
        std::string project = "Game", branch = "feature";
        vesk_client_queue_branch_add(c.get(), project, branch, Vesk_Branch_State::INACTIVE, 4, true);
        // Overwriting the strings before they go out of scope makes a request that kept only a
        // view of them show wrong text, where the old characters might otherwise still be
        // readable.
        project.assign(40, 'x');
        branch.assign(40, 'y');
    }
    using T = Vesk_Queued_Request_Type;
    ASSERT_EQ(c.queued_types(), (std::vector<T>{T::USER_ADD, T::PROJECT_SYNC, T::BRANCH_ADD}));
    const Vesk_User_Data &kept = vesk_queued_request_data<Vesk_Queued_User_Add>(&c.queue().requests[0]).user_data;
    EXPECT_EQ(kept.email, "dee@example.com");
    EXPECT_EQ(kept.username, "dee");
    EXPECT_EQ(kept.role, Vesk_User_Role::MANAGER);
    // The sync names the same project text as the branch add behind it, so the replica is
    // refreshed for the project that the new branch belongs to.
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Project_Sync>(&c.queue().requests[1]).project_id_or_name, "Game");
    const Vesk_Queued_Branch_Add &branch_add = vesk_queued_request_data<Vesk_Queued_Branch_Add>(&c.queue().requests[2]);
    EXPECT_EQ(branch_add.project_id_or_name, "Game");
    EXPECT_EQ(branch_add.branch_name, "feature");
    EXPECT_EQ(branch_add.branch_state, Vesk_Branch_State::INACTIVE);
    EXPECT_EQ(branch_add.root_cl_id, 4u);
    EXPECT_TRUE(branch_add.auto_switch);
}

TEST_F(Client_Requests_Users_Test, tag_builders_copy_their_texts) {
    {
        std::string project = "1", tag = "Release-1";
        vesk_client_queue_tag_add(c.get(), project, 4, tag, true);
        vesk_client_queue_tag_remove(c.get(), project, tag);
        project.assign(40, 'x');
        tag.assign(40, 'y');
    }
    // The add is at index 0 and the remove at index 1, so neither tag builder puts a sync in
    // front. The project "1" stays text here, although a step would read it as an id.
    const Vesk_Queued_Tag_Add &add = vesk_queued_request_data<Vesk_Queued_Tag_Add>(&c.queue().requests[0]);
    EXPECT_EQ(add.project_id_or_name, "1");
    EXPECT_EQ(add.tag_name, "Release-1");
    EXPECT_EQ(add.cl_id, 4u);
    EXPECT_TRUE(add.allow_move);
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Tag_Remove>(&c.queue().requests[1]).tag_name, "Release-1");
}

// =================================================================================================
// Steps
// =================================================================================================

TEST_F(Client_Requests_Users_Test, user_edit_refuses_unknown_users_and_an_empty_text_matches_nobody) {
    // The three texts are an unknown name, the empty text and an unknown email. For the empty text
    // the expected line reads "username . Check", with nothing between the space and the full
    // stop.
    for (const char *text : {"nobody", "", "nobody@example.com"}) {
        // Creating the request directly leaves out the admin log sync that the builder would add,
        // so the edit step runs alone against the users from SetUp. Its data and its step have to
        // be filled in by hand before the queue runs.
        Vesk_Queued_Request *request = vesk_queued_request_create(c.get(), Vesk_Queued_Request_Type::USER_EDIT, 0, 0);
        vesk_queued_request_data<Vesk_Queued_User_Edit>(request).email_or_username = text;
        vesk_queued_request_data<Vesk_Queued_User_Edit>(request).user_data.username = "new";
        request->proc = vesk_user_edit_request_step;
        EXPECT_TRUE(runs_with(Vesk_Log_Level::ERROR, std::string("There's no user with email or username ") + text +
                                                            ". Check the user with vesk user-list. [USER_UNKNOWN]"))
            << text;
    }
}

TEST_F(Client_Requests_Users_Test, user_edit_without_a_change_of_name_email_or_role_sends_nothing) {
    // An empty email or username means that the edit leaves that field as it is. `shown` is the
    // stored record as the log prints it, so it also proves that the record was not altered.
    struct Case {
        const char *text;
        const char *email;
        const char *username;
        Vesk_User_Role role;
        bool change_role;
        const char *shown;
    };
    // The second row finds bob although the email is typed in capitals, so the lookup ignores
    // case. In the third row the role change is asked for, yet Manager is already held, so it does
    // not count as a change either.
    const Case cases[] = {
        // The same user name, no role change.
        {"bob", "", "bob", Vesk_User_Role::NORMAL, false, "[user:2] = {bob@example.com, bob, Normal}"},
        // Another role in the record, but no role change asked: the stored role stays.
        {"BOB@example.com", "", "", Vesk_User_Role::ADMIN, false, "[user:2] = {bob@example.com, bob, Normal}"},
        // The role asked is the role held.
        {"cy@example.com", "cy@example.com", "", Vesk_User_Role::MANAGER, true,
         "[user:3] = {cy@example.com, , Manager}"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        Vesk_Queued_Request *request = vesk_queued_request_create(c.get(), Vesk_Queued_Request_Type::USER_EDIT, 0, 0);
        Vesk_Queued_User_Edit &data = vesk_queued_request_data<Vesk_Queued_User_Edit>(request);
        data.email_or_username = k.text;
        data.user_data.email = k.email;
        data.user_data.username = k.username;
        data.user_data.role = k.role;
        data.user_data.permissions = 0xFF;  // permissions alone are no change
        data.change_role = k.change_role;
        request->proc = vesk_user_edit_request_step;
        std::string expected = std::string("No changes detected for user ") + k.text + ", remaining as it was: " + k.shown;
        EXPECT_TRUE(runs_with(Vesk_Log_Level::INFO, expected));
        EXPECT_TRUE(c.outstanding().empty());
    }
}

// Logged only when no user at all was found; the second half of the test below checks that it
// stays away once one user exists.
const char *const NONE_RESET =
    "No password was reset, none of the users given exists. Check the user with vesk user-list. [USER_UNKNOWN]";

TEST_F(Client_Requests_Users_Test, password_reset_warns_about_each_user_it_cannot_find) {
    // Texts that read as numbers are looked up by id, the rest by name or email. Leading spaces
    // and zeros do not matter, so "  7" becomes 7 and the long run of zeros becomes 4. The empty
    // text is treated as a name and must not find cy.
    std::vector<std::string> users = {"0", "9", "nobody", "", "  7", "00000000000000000000004"};
    Vesk_Queued_Request *request =
        vesk_queued_request_create(c.get(), Vesk_Queued_Request_Type::USER_RESET_PASSWORD, 0, 0);
    vesk_queued_request_data<Vesk_Queued_User_Reset_Password>(request).users = users;
    request->proc = vesk_user_reset_password_request_step;
    Log_Capture log;
    c.run_queue();
    EXPECT_TRUE(log.has(Vesk_Log_Level::WARN, "There is no user with id 0, ignoring"));
    EXPECT_TRUE(log.has(Vesk_Log_Level::WARN, "There is no user with id 9, ignoring"));
    EXPECT_TRUE(log.has(Vesk_Log_Level::WARN, "There is no user with id 7, ignoring"));
    EXPECT_TRUE(log.has(Vesk_Log_Level::WARN, "There is no user with id 4, ignoring"));
    EXPECT_TRUE(log.has(Vesk_Log_Level::WARN, "There is no user with username or email nobody, ignoring"));
    EXPECT_TRUE(log.has(Vesk_Log_Level::WARN, "There is no user with username or email , ignoring"));
    // Six texts give six warnings, so no text is skipped silently or reported twice.
    EXPECT_EQ(log.count(Vesk_Log_Level::WARN), 6);
    // Nobody found: the request failed as a whole.
    EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, NONE_RESET));
    EXPECT_TRUE(c.outstanding().empty());

    // One user found: that one is reset, and the name that found nobody still fails the request.
    vesk_client_queue_user_reset_password(c.get(), std::vector<std::string>{"nobody", "2"});
    // This second capture starts after the first run, so the error that run logged cannot disturb
    // the EXPECT_FALSE below.
    Log_Capture partial;
    c.run_queue();
    EXPECT_TRUE(partial.has(Vesk_Log_Level::WARN, "There is no user with username or email nobody, ignoring"));
    EXPECT_FALSE(partial.has(Vesk_Log_Level::ERROR, NONE_RESET));
    EXPECT_TRUE(partial.has(Vesk_Log_Level::ERROR, "Not every password was reset: 1 of the users given do not exist. "
                                                   "Check the user with vesk user-list. [USER_UNKNOWN]"));
}

// A std::string and not a plain literal, so that the case tables can join it to other texts with
// +. The same holds for NO_CL and NO_PROJECT further down.
const std::string ROOT_CL =
    "Give a committed changelist to start the branch from (vesk cl-list lists them). [BRANCH_UNKNOWN_ROOT_CL_ID]";

TEST_F(Client_Requests_Users_Test, branch_add_needs_a_known_project_and_root_changelist) {
    struct Case {
        const char *project;
        uint32_t root_cl_id;
        std::string error;
    };
    // The first three rows name a valid project, so the root changelist is the only thing to
    // refuse: 0, then 6 just past the newest, then one far beyond. The last two use the committed
    // changelist 1, so only the project is at fault. Digits are looked up as an id and other text
    // as a name, which decides the error code at the end.
    const Case cases[] = {
        {"Game", 0, "No changelist with id 0. " + ROOT_CL},
        {"Game", 6, "No changelist with id 6. " + ROOT_CL},
        {"Game", 1234, "No changelist with id 1234. " + ROOT_CL},
        {"2", 1, "No project with id 2. Check the project with vesk project-list. [PROJECT_UNKNOWN_ID]"},
        {"Tools", 1, "No project with name Tools. Check the project with vesk project-list. [PROJECT_UNKNOWN_NAME]"},
    };
    for (const Case &k : cases) {
        Vesk_Queued_Request *request = vesk_queued_request_create(c.get(), Vesk_Queued_Request_Type::BRANCH_ADD, 0, 0);
        vesk_queued_request_data<Vesk_Queued_Branch_Add>(request).project_id_or_name = k.project;
        vesk_queued_request_data<Vesk_Queued_Branch_Add>(request).branch_name = "feature";
        vesk_queued_request_data<Vesk_Queued_Branch_Add>(request).root_cl_id = k.root_cl_id;
        request->proc = vesk_branch_add_request_step;
        EXPECT_TRUE(runs_with(Vesk_Log_Level::ERROR, k.error)) << k.error;
    }
    EXPECT_TRUE(c.outstanding().empty());
}

const std::string NO_CL = "Give a committed changelist (vesk cl-list lists them). [CHANGELIST_UNKNOWN_ID]";
// Ends in a space and carries no code, because the code differs: a text of digits gets
// PROJECT_UNKNOWN_ID and any other text gets PROJECT_UNKNOWN_NAME.
const std::string NO_PROJECT = "Check the project with vesk project-list. ";

// A workspace takes its project with its branch.
const char *const NO_BRANCH_ADD = "Cannot add tag 'v1': this workspace is on no branch yet. Choose one with: vesk "
                                  "switch-branch -project <project name/id> -branch <branch name/id>";

TEST_F(Client_Requests_Users_Test, tag_add_needs_a_project_and_a_committed_changelist_of_it) {
    struct Case {
        const char *project;
        uint32_t cl_id;
        std::vector<std::string> errors;
    };
    // Changelist 3 lies within the known range but is not committed, so it gets a different
    // refusal from 6, 1234 and 0. "Game", "1" and "game" all lead to the same project, since an id
    // works and case is ignored.
    const std::vector<Case> cases = {
        {"Game", 3,
         {"Cannot add tag 'v1', changelist 3 is not committed. Give a committed changelist (vesk cl-list lists them). "
          "[CHANGELIST_NOT_COMMITTED]"}},
        {"1", 6, {"Cannot add tag 'v1', changelist 6 does not exist. " + NO_CL}},
        {"game", 1234, {"Cannot add tag 'v1', changelist 1234 does not exist. " + NO_CL}},
        {"Game", 0, {"Cannot add tag 'v1', changelist 0 does not exist. " + NO_CL}},
        // One line for one refusal.
        {"Nope", 1, {"Cannot add tag 'v1', the project 'Nope' does not exist. " + NO_PROJECT + "[PROJECT_UNKNOWN_NAME]"}},
        {"3", 1, {"Cannot add tag 'v1', the project '3' does not exist. " + NO_PROJECT + "[PROJECT_UNKNOWN_ID]"}},
        // No text, no workspace: no project.
        {"", 1, {std::string(NO_BRANCH_ADD)}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.project) + " " + std::to_string(k.cl_id));
        vesk_client_queue_tag_add(c.get(), k.project, k.cl_id, "v1", false);
        Log_Capture log;
        c.run_queue();
        for (const std::string &error : k.errors) EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, error)) << error;
        // Counting the errors as well as finding them makes a second, unexpected line fail the
        // case.
        EXPECT_EQ(log.count(Vesk_Log_Level::ERROR), (int64_t)k.errors.size()) << log.all();
    }
    // A workspace without a project is no better.
    c.open_workspace(0, 0);
    vesk_client_queue_tag_add(c.get(), "", 1, "v1", false);
    EXPECT_TRUE(runs_with(Vesk_Log_Level::ERROR, NO_BRANCH_ADD));
    EXPECT_TRUE(c.outstanding().empty());
}

// Removal takes no changelist, so the project is the only thing refused here: first an empty text
// without a workspace, then a name that no project has.
TEST_F(Client_Requests_Users_Test, tag_remove_needs_a_project) {
    vesk_client_queue_tag_remove(c.get(), "", "v1");
    EXPECT_TRUE(runs_with(Vesk_Log_Level::ERROR,
                          "Cannot remove tag 'v1': this workspace is on no branch yet. Choose one with: vesk "
                          "switch-branch -project <project name/id> -branch <branch name/id>"));
    vesk_client_queue_tag_remove(c.get(), "Nope", "v1");
    EXPECT_TRUE(runs_with(Vesk_Log_Level::ERROR, "Cannot remove tag 'v1', the project 'Nope' does not exist. " + NO_PROJECT +
                                                     "[PROJECT_UNKNOWN_NAME]"));
    EXPECT_TRUE(c.outstanding().empty());
}
