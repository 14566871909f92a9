// Server administration against the real `vesk server`: who may run the restricted commands, the
// server configuration read and written (bad ports, unknown values, saving only what changed),
// maintenance of a project's caches, and the admin log streamed in responses that fill the payload
// budget exactly.
#include <gtest/gtest.h>

#include <functional>

#include "Server_Admin_Helpers.h"
#include "store/Vesk_Admin_Log.h"
#include "store/Vesk_User.h"

using namespace server_test;

namespace {

// Helpers shared by the tests of this file, which watch the configuration from two sides:
// config_file() gives what is on disk, current_config() what the server says is in force. A test
// that checks a save or a refusal needs both, since one can change without the other.
class Server_Admin_Test : public Server_Admin_Fixture {
  protected:
    // Reads the file anew at each call, so a string kept from an earlier call is a snapshot to
    // compare with.
    std::string config_file() { return read_file(folder + "vesk_server.cfg"); }

    // The search resumes one character after a hit, so overlapping hits count too: "aa" is found
    // twice in "aaa".
    static size_t count_of(const std::string &text, const std::string &part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
        return count;
    }

    // Asks for the configuration with the reading flag set; the default-built one passed along
    // only fills the argument. The check is an EXPECT because ASSERT needs a function returning
    // void. The call is a real request, so it can also add lines to the server's log.
    Vesk_Server_Config current_config() {
        Vesk_Command_Response response = server_config(admin, true, Vesk_Server_Config{});
        EXPECT_EQ(response.error, Vesk_Command_Error::NONE);
        return response.data.server_config.config;
    }
};

}  // namespace

// Runs a table of restricted commands as a MANAGER and as a NORMAL user, then compares files, log
// count and output with what they were before the table.
TEST_F(Server_Admin_Test, RestrictedCommandsRefuseLowerRolesAndChangeNothing) {
    Test_Client &manager = add_and_log_in("manager@example.com", Vesk_User_Role::MANAGER, "127.0.0.40");
    Test_Client &normal = add_and_log_in("normal@example.com", Vesk_User_Role::NORMAL, "127.0.0.41");
    Vesk_Server_Config config = current_config();
    Vesk_Server_Config other = config;
    // Differs from the configuration in force by one field, so a write wrongly accepted would show
    // in vesk_server.cfg.
    other.firewall_enabled = false;

    // One restricted command with the answer expected for each role; the two differ where a
    // command has more than one level of refusal.
    struct Command {
        const char *name;
        std::function<Vesk_Command_Response(Test_Client &)> run;
        Vesk_Command_Error for_manager, for_normal;
    };
    const Vesk_Command_Error ADMIN_ONLY = Vesk_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN;
    const Vesk_Command_Error MANAGER_ONLY = Vesk_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER;
    // The first five rows need an ADMIN whoever asks. The user commands have two steps: a NORMAL
    // user already lacks the MANAGER role, while a MANAGER gets past that and is stopped because
    // the target role or user is ADMIN.
    const Command commands[] = {
        {"SHUTDOWN", [](Test_Client &c) { return c.simple(Vesk_Command_Type::SHUTDOWN); }, ADMIN_ONLY, ADMIN_ONLY},
        {"SERVER_CONFIG writing", [&](Test_Client &c) { return server_config(c, false, other); }, ADMIN_ONLY,
         ADMIN_ONLY},
        {"MAINTENANCE", [](Test_Client &c) { return maintenance(c, 1); }, ADMIN_ONLY, ADMIN_ONLY},
        {"CHECK_INTEGRITY",
         [](Test_Client &c) {
             Vesk_Command_Request request;
             request.type = Vesk_Command_Type::CHECK_INTEGRITY;
             // Project 1 exists, so the refusal can only be about the role and not about an
             // unknown project.
             request.data.check_integrity.project_id = 1;
             return c.call(std::move(request));
         },
         ADMIN_ONLY, ADMIN_ONLY},
        {"FIREWALL_EDIT", [](Test_Client &c) { return c.firewall_edit("127.0.0.99", true, false); }, ADMIN_ONLY,
         ADMIN_ONLY},
        {"USER_ADD of an ADMIN",
         [](Test_Client &c) { return user_add(c, "x@example.com", "", Vesk_User_Role::ADMIN); }, ADMIN_ONLY,
         MANAGER_ONLY},
        {"USER_EDIT to ADMIN",
         [](Test_Client &c) { return user_edit(c, 3, "normal@example.com", "", Vesk_User_Role::ADMIN); }, ADMIN_ONLY,
         MANAGER_ONLY},
        {"USER_RESET_PASSWORD of the ADMIN",
         [](Test_Client &c) { return reset_passwords(c, {1}); }, Vesk_Command_Error::NONE, MANAGER_ONLY},
    };
    // The snapshots are taken after both users were added and logged in; taken earlier, those
    // steps themselves would show up as differences.
    std::string users = read_file(folder + "user.db");
    std::string vault = read_file(folder + "vault.db");
    std::string cfg = config_file();
    int64_t count = admin_log_count();
    // A failed EXPECT does not end the loop, so one run reports each command that answers wrongly,
    // under its name.
    for (const Command &command : commands) {
        SCOPED_TRACE(command.name);
        EXPECT_EQ(command.run(manager).error, command.for_manager);
        EXPECT_EQ(command.run(normal).error, command.for_normal);
    }
    // The manager's reset of the ADMIN is reported per user, not as an error.
    EXPECT_EQ(reset_passwords(manager, {1}).data.user_reset_password.failed_user_ids, std::vector<uint32_t>{1});
    // Still running means that neither SHUTDOWN took effect. The unchanged databases also cover
    // the manager's reset, which answered NONE and so can only be caught here.
    EXPECT_TRUE(server->running());
    EXPECT_EQ(read_file(folder + "user.db"), users);
    EXPECT_EQ(read_file(folder + "vault.db"), vault);
    EXPECT_EQ(config_file(), cfg);
    EXPECT_EQ(admin_log_count(), count);
    // firewall.db has no snapshot, so the refused address is looked for in its text.
    EXPECT_EQ(read_file(folder + "firewall.db").find("127.0.0.99"), std::string::npos);
    std::string output = server->output();
    EXPECT_NE(output.find("[FAIL] SHUTDOWN: INSUFICIENT_PERMISSIONS_ADMIN"), std::string::npos);
    // This line can only come from the NORMAL user, because the same command from the manager
    // answered NONE.
    EXPECT_NE(output.find("[FAIL] USER_RESET_PASSWORD: INSUFICIENT_PERMISSIONS_MANAGER"), std::string::npos);

    // Reading the configuration is open to everyone.
    Vesk_Command_Response read = server_config(normal, true, other);
    // The request passes `other`, whose firewall is off; the answer below still has it on, so a
    // read ignores the configuration sent with it.
    EXPECT_EQ(read.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(read.data.server_config.config.port, port);
    EXPECT_EQ(read.data.server_config.config.uid, config.uid);
    EXPECT_TRUE((bool)read.data.server_config.config.firewall_enabled);
}

// The steps build on each other: `info` becomes the configuration in force and then serves as the
// base for the repeated, the refused and the last request.
TEST_F(Server_Admin_Test, ServerConfigSavesWhatChangedAndRefusesBadValuesWhole) {
    Vesk_Server_Config config = current_config();
    EXPECT_EQ(config.port, port);
    EXPECT_NE(config.uid, 0u);
    EXPECT_EQ(config.log_level, Vesk_Log_Level::DEBUG);

    // Another log level with the same port: saved once, in force at once.
    Vesk_Server_Config info = config;
    // Starting from the configuration just read keeps the other fields equal, so the log level is
    // the only change to save.
    info.log_level = Vesk_Log_Level::INFO;
    Vesk_Command_Response response = server_config(admin, false, info);
    EXPECT_EQ(response.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(response.data.server_config.config.log_level, Vesk_Log_Level::INFO);
    EXPECT_NE(config_file().find(" log_level = 1\n"), std::string::npos) << config_file();
    // Counted rather than just found, so that the repeated request further down can show that the
    // number stays at 1.
    EXPECT_EQ(count_of(server->output(), "Server config updated:"), 1u);
    // The configuration follows as real lines, never with its line feeds shown as "\n".
    EXPECT_EQ(count_of(server->output(), "\n  Log Level: Info\n"), 1u) << server->output();
    // The C++ literal is a backslash followed by an n, the two characters an escaped line feed
    // would leave in the output.
    EXPECT_EQ(count_of(server->output(), "\\n"), 0u) << server->output();
    // DEBUG lines no longer reach the console.
    size_t debug_lines = count_of(server->output(), "Started processing");
    // Sent only for its side effect: at DEBUG level this request would add another "Started
    // processing" line. The count before it was taken after the switch to INFO, so lines of
    // earlier requests are in both numbers.
    current_config();
    EXPECT_EQ(count_of(server->output(), "Started processing"), debug_lines);

    // The same configuration again, with a uid and a version of the client's own: nothing saved.
    std::string cfg = config_file();
    Vesk_Server_Config same = info;
    // A client cannot set these two fields: the answer keeps the server's uid, and the file stays
    // the same byte for byte, so they do not count as a change either.
    same.uid = 12345;
    same.version = {9, 9, 9, 0};
    response = server_config(admin, false, same);
    EXPECT_EQ(response.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(response.data.server_config.config.uid, config.uid);
    EXPECT_EQ(config_file(), cfg);
    EXPECT_EQ(count_of(server->output(), "Server config updated:"), 1u);

    // A bad port or an unknown value refuses the whole request.
    struct Bad {
        const char *name;
        std::function<void(Vesk_Server_Config &)> change;
        Vesk_Command_Error expected;
    };
    // 1023 is the last of the privileged ports and 65536 is one past the largest 16-bit port, so
    // both sit right at the edge. The casts make enum values outside the known ones, as a client
    // could send them over the wire.
    const Bad bads[] = {
        {"port 80", [](Vesk_Server_Config &c) { c.port = "80"; }, Vesk_Command_Error::PORT_INVALID},
        {"port 1023", [](Vesk_Server_Config &c) { c.port = "1023"; }, Vesk_Command_Error::PORT_INVALID},
        {"port 65536", [](Vesk_Server_Config &c) { c.port = "65536"; }, Vesk_Command_Error::PORT_INVALID},
        {"port 90a0", [](Vesk_Server_Config &c) { c.port = "90a0"; }, Vesk_Command_Error::PORT_INVALID},
        {"empty port", [](Vesk_Server_Config &c) { c.port = ""; }, Vesk_Command_Error::PORT_INVALID},
        {"log level 7", [](Vesk_Server_Config &c) { c.log_level = (Vesk_Log_Level)7; },
         Vesk_Command_Error::NO_PERMISSION},
        {"integrity condition 5",
         [](Vesk_Server_Config &c) { c.check_integrity = (Vesk_Check_Integrity_Condition)5; },
         Vesk_Command_Error::NO_PERMISSION},
    };
    for (const Bad &bad : bads) {
        SCOPED_TRACE(bad.name);
        // A fresh copy per row, so the bad value of one row cannot leak into the next.
        Vesk_Server_Config asked = info;
        asked.firewall_enabled = false;  // must not be applied either
        bad.change(asked);
        response = server_config(admin, false, asked);
        EXPECT_EQ(response.error, bad.expected);
        // A refusal answers with the configuration in force and not with the one asked for, so the
        // client can show the true state.
        EXPECT_EQ(response.data.server_config.config.port, port);
        EXPECT_TRUE((bool)response.data.server_config.config.firewall_enabled);
        EXPECT_EQ(config_file(), cfg);
    }

    // A new port and settings are saved for the next start; this run keeps listening where it is.
    std::string new_port = free_port();
    Vesk_Server_Config moved = info;
    // Port, integrity condition and firewall change in one request, and the file must show the
    // three together.
    moved.port = new_port;
    moved.check_integrity = Vesk_Check_Integrity_Condition::NEVER;
    moved.firewall_enabled = false;
    response = server_config(admin, false, moved);
    EXPECT_EQ(response.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(response.data.server_config.config.port, new_port);
    cfg = config_file();
    // The file stores a string as its length, a colon and the text: port "40123" is written as "
    // port = 5:40123".
    EXPECT_NE(cfg.find(" port = " + std::to_string(new_port.size()) + ":" + new_port + "\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find(" check_integrity = 0\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find(" firewall_enabled = 0\n"), std::string::npos) << cfg;
    Test_Client still;
    // The connection goes to the old port, after the answer and the file already name the new one.
    EXPECT_TRUE(still.open(port, "127.0.0.42"));
}

// Makes the save fail, checks that the old values stay in force, then repairs the folder and saves
// for real.
TEST_F(Server_Admin_Test, AConfigurationThatCannotBeSavedIsNotInForceAndNotLoggedAsUpdated) {
    Vesk_Server_Config config = current_config();
    std::string cfg = config_file();
    // A folder where the file must go: the save cannot put the new file in place.
    fs::remove(folder + "vesk_server.cfg");
    // The file has to be removed first, since a folder cannot be created under a name that a file
    // holds.
    fs::create_directory(folder + "vesk_server.cfg");
    Vesk_Server_Config asked = config;
    asked.log_level = Vesk_Log_Level::WARN;
    // Two fields are changed, so that a rollback of only one of them would be noticed.
    asked.firewall_enabled = false;
    Vesk_Command_Response response = server_config(admin, false, asked);
    EXPECT_EQ(response.error, Vesk_Command_Error::DISK_SAVE_FAIL);
    EXPECT_EQ(response.data.server_config.config.log_level, Vesk_Log_Level::DEBUG);
    EXPECT_TRUE((bool)response.data.server_config.config.firewall_enabled);
    // A separate request, because the failing answer alone could show the old values while the
    // server used the new ones.
    EXPECT_EQ(current_config().log_level, Vesk_Log_Level::DEBUG);
    EXPECT_NE(server->output().find("Failed to save"), std::string::npos) << server->output();
    EXPECT_EQ(count_of(server->output(), "Server config updated:"), 0u) << server->output();

    // The folder is empty, so a plain remove is enough; the old text goes back before the retry.
    fs::remove(folder + "vesk_server.cfg");
    write_file(folder + "vesk_server.cfg", cfg);
    // Back to the value in force, which leaves the log level as the one change of the retry. WARN
    // is stored as 2.
    asked.firewall_enabled = true;
    EXPECT_EQ(server_config(admin, false, asked).error, Vesk_Command_Error::NONE);
    EXPECT_NE(config_file().find(" log_level = 2\n"), std::string::npos) << config_file();
    // One in total: the failed attempt added no such line, the successful one did.
    EXPECT_EQ(count_of(server->output(), "Server config updated:"), 1u);
}

// `other` is a second session of the same user, so the sender is told apart by its session and not
// by its user id.
TEST_F(Server_Admin_Test, FirewallEditsAreHeardByTheOtherSessionsAndRefusalsByNobody) {
    Test_Client &other = log_in("admin@example.com", "127.0.0.53", PASSWORD);
    // One firewall edit and its answer; an empty `ip` on removal stands for the whole list.
    struct Edit {
        const char *ip;
        bool is_adding, to_whitelist;
        Vesk_Command_Error expected;
    };
    const Edit edits[] = {
        {"10.0.0.1", true, true, Vesk_Command_Error::NONE},
        {"10.0.0.2", true, true, Vesk_Command_Error::NONE},
        {"10.0.0.9", true, false, Vesk_Command_Error::NONE},
        {"10.0.0.1", false, true, Vesk_Command_Error::NONE},
        {"", false, true, Vesk_Command_Error::NONE},  // every remaining entry
        {"10.0.0.9", false, false, Vesk_Command_Error::NONE},
        {"1.2.3", true, true, Vesk_Command_Error::IP_INVALID},
        {"10.0.0.9", false, false, Vesk_Command_Error::IP_NOT_BLACKLISTED},
        {"", false, true, Vesk_Command_Error::WHITELIST_EMPTY},
    };
    int64_t count = admin_log_count();
    for (const Edit &edit : edits) {
        SCOPED_TRACE(std::string(edit.ip) + (edit.is_adding ? " add" : " remove") +
                     (edit.to_whitelist ? " whitelist" : " blacklist"));
        ASSERT_EQ(admin.firewall_edit(edit.ip, edit.is_adding, edit.to_whitelist).error, edit.expected);
        bool done = edit.expected == Vesk_Command_Error::NONE;
        // An exchange on the other connection comes first; without it, an empty list could just
        // mean that a notification had not been read yet.
        round_trip(other);
        std::vector<Vesk_Notification> heard = take_notifications(other, Vesk_Notification_Type::ADMIN_LOG_CHANGED);
        // The list is taken anew for each row, so 1 means this edit alone and a refusal must give
        // 0.
        ASSERT_EQ(heard.size(), done ? 1u : 0u);
        if (done) {
            EXPECT_EQ(heard[0].data.admin_log_changed.user_id, 1u);
        }
        // The expected count grows with the accepted edits only: clearing a list is one action, a
        // refusal is none.
        count += done ? 1 : 0;
        EXPECT_EQ(admin_log_count(), count);
    }
    // The session that made the edits must not hear of them itself.
    round_trip(admin);
    EXPECT_TRUE(take_notifications(admin, Vesk_Notification_Type::ADMIN_LOG_CHANGED).empty());
}

TEST_F(Server_Admin_Test, MaintenanceNeedsAKnownProject) {
    for (uint32_t id : {0u, 99u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(maintenance(admin, id).error, Vesk_Command_Error::PROJECT_UNKNOWN_ID);
    }
    // The first login made project 1.
    Vesk_Command_Response response = maintenance(admin, 1);
    EXPECT_EQ(response.error, Vesk_Command_Error::NONE) << server->output();
    // Only the sign is checked, since a project this new may have nothing to free.
    EXPECT_GE(response.data.maintenance.num_freed_cls, 0);
    EXPECT_GE(response.data.maintenance.num_freed_manifests, 0);
}

namespace {

// A server whose admin log already holds 29 actions of 2,333 bytes each but the 28th, of 2,341
// bytes: the first 28 fill the 65,332-byte budget of one response exactly.
class Server_Admin_Log_Sync_Test : public Server_Admin_Test {
  protected:
    // With 28 actions of this size a response would hold 65,324 bytes, 8 short of the budget; the
    // 28th action is made 8 bytes longer to close that gap.
    static constexpr int64_t ACTION_SIZE = 2333;
    static constexpr int64_t NUM_ACTIONS = 29;
    // Kept to compare with what the server sends back.
    std::vector<Vesk_Admin_Action> written;

    // Stores the user as well as the log. With user 1 already there, the login adds no actions of
    // its own and the log stays at 29, which the counts in the test rely on.
    void prepare_folder() override {
        Vesk_User_Db users;
        Vesk_User admin_user;
        admin_user.data = {1, Vesk_User_Role::ADMIN, "admin@example.com", "admin", 0};
        ASSERT_NE(vesk_user_db_add(users, admin_user), nullptr);
        ASSERT_TRUE(vesk_user_db_save(users, folder));

        for (int64_t i = 0; i < NUM_ACTIONS; i++) {
            Vesk_Admin_Action action = vesk_admin_action(1, Vesk_Admin_Action_Type::USER_EDIT);
            action.data.user_edit = admin_user.data;
            // Serves as a serial number, so a decoded action shows which index it had.
            action.data.user_edit.permissions = (uint64_t)i;
            // For index 27 this is 65,332 - 27 * 2,333 = 2,341; for the others it is 2,333.
            int64_t wanted = i == 27 ? VESK_COMMAND_PAYLOAD_BUDGET - 27 * ACTION_SIZE : ACTION_SIZE;
            int64_t size = dv_binary_size(action);
            // Pads the user name up to the wanted size. The action must not be larger than that
            // beforehand, since a negative difference would wrap to a huge length; the next line
            // confirms the result.
            action.data.user_edit.username += std::string((size_t)(wanted - size), 'n');
            ASSERT_EQ(dv_binary_size(action), wanted);
            written.push_back(std::move(action));
        }
        Vesk_Admin_Log log;
        ASSERT_TRUE(vesk_admin_log_open(log, folder));
        ASSERT_TRUE(vesk_admin_log_write(log, written));
        // Closed before the test goes on, so the server opens a finished file.
        vesk_admin_log_close(log);
    }
};

}  // namespace

// Asks for the log from several start indices and checks how it is cut into responses.
TEST_F(Server_Admin_Log_Sync_Test, ResponsesFillTheBudgetExactlyAndResumeWhereTheyStopped) {
    std::vector<Vesk_Command_Response> responses = admin_log_sync(admin, 0);
    ASSERT_EQ(responses.size(), 2u) << server->output();
    EXPECT_EQ(responses[0].error, Vesk_Command_Error::NONE);
    EXPECT_EQ(responses[0].data.admin_log_sync.server_index_count, NUM_ACTIONS);
    // An action that ends exactly on the budget still belongs in the response; a limit that
    // demanded spare room would stop at 27.
    EXPECT_EQ(responses[0].data.admin_log_sync.num_actions, 28);
    EXPECT_EQ((int64_t)responses[0].data.admin_log_sync.action_bytes.size(), VESK_COMMAND_PAYLOAD_BUDGET);
    EXPECT_EQ(responses[1].data.admin_log_sync.num_actions, 1);
    // Decodes both responses into one list, so an action lost or doubled at the cut would shift
    // the comparison below.
    std::vector<Vesk_Admin_Action> actions = decode_actions(responses);
    ASSERT_EQ(actions.size(), (size_t)NUM_ACTIONS);
    for (int64_t i = 0; i < NUM_ACTIONS; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actions[(size_t)i].type, Vesk_Admin_Action_Type::USER_EDIT);
        EXPECT_EQ(actions[(size_t)i].data.user_edit, written[(size_t)i].data.user_edit);
    }

    // From the second action on, the rest fits one response.
    responses = admin_log_sync(admin, 1);
    // Indices 1 to 28 are 27 actions of 2,333 bytes and the one of 2,341, again 65,332 bytes. A
    // response filled to the brim must not be followed by an empty one.
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].data.admin_log_sync.num_actions, 28);
    EXPECT_EQ(decode_actions(responses).front().data.user_edit.permissions, 1u);

    // Nothing new, or a client claiming more than there is: answered at once, empty.
    for (int64_t from : {NUM_ACTIONS, NUM_ACTIONS + 10}) {
        SCOPED_TRACE(from);
        responses = admin_log_sync(admin, from);
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0].error, Vesk_Command_Error::NONE);
        EXPECT_EQ(responses[0].data.admin_log_sync.num_actions, 0);
        EXPECT_TRUE(responses[0].data.admin_log_sync.action_bytes.empty());
    }
    responses = admin_log_sync(admin, -1);
    ASSERT_EQ(responses.size(), 1u);
    // A negative index is refused, unlike one past the end, which is answered with nothing.
    EXPECT_EQ(responses[0].error, Vesk_Command_Error::NO_PERMISSION);

    // The connection goes on with the next request as usual; a new action is the 30th.
    ASSERT_EQ(user_add(admin, "later@example.com", "", Vesk_User_Role::NORMAL).error, Vesk_Command_Error::NONE);
    responses = admin_log_sync(admin, NUM_ACTIONS);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].data.admin_log_sync.server_index_count, NUM_ACTIONS + 1);
    ASSERT_EQ(decode_actions(responses).size(), 1u);
    EXPECT_EQ(decode_actions(responses)[0].data.user_add.email, "later@example.com");
}

// ---- A refused admin-log write ------------------------------------------------------------------

namespace {

// An admin log one action short of its index capacity after the first login, so the next action
// makes it grow, which first writes "admin_log.db.bak": a folder in that place refuses the write.
class Server_Admin_Log_Full_Test : public Server_Admin_Test {
  protected:
    // The first login adds three actions, which brings the log from capacity - 4 to capacity - 1.
    static constexpr int64_t NUM_PREPARED = ADMIN_LOG_BASE_INDEX_SIZE - 4;

    // No user is stored here, so the login sets up the server and logs its three actions. What the
    // prepared actions say does not matter, only how many there are.
    void prepare_folder() override {
        std::vector<Vesk_Admin_Action> actions;
        for (int64_t i = 0; i < NUM_PREPARED; i++) {
            Vesk_Admin_Action action = vesk_admin_action(1, Vesk_Admin_Action_Type::USER_RESET_PASSWORD);
            action.data.user_reset_password = 99;
            actions.push_back(std::move(action));
        }
        Vesk_Admin_Log log;
        ASSERT_TRUE(vesk_admin_log_open(log, folder));
        ASSERT_TRUE(vesk_admin_log_write(log, actions));
        vesk_admin_log_close(log);
    }
};

}  // namespace

// Blocks the growth of the log, runs the commands that need to log an action, then unblocks it and
// repeats one of them.
TEST_F(Server_Admin_Log_Full_Test, EveryAdminCommandAnswersInternalErrorAndChangesNothing) {
    // The first login added the admin, the default project and its branch.
    ASSERT_EQ(admin_log_count(), ADMIN_LOG_BASE_INDEX_SIZE - 1) << server->output();
    Test_Client &other = log_in("admin@example.com", "127.0.0.51", PASSWORD);
    fs::create_directory(folder + "admin_log.db.bak");
    const char *const files[] = {"admin_log.db", "user.db", "vault.db", "project.db", "firewall.db"};
    std::vector<std::string> before;
    // Read after the second login, so nothing but the refused commands can change the files from
    // here on.
    for (const char *file : files) before.push_back(read_file(folder + file));

    Vesk_Command_Request add_project;
    add_project.type = Vesk_Command_Type::PROJECT_ADD;
    add_project.data.project_add.name = "Refused";
    // Holds no expected error, because the rows share the same one.
    struct Command {
        const char *name;
        std::function<Vesk_Command_Response()> run;
    };
    const Command commands[] = {
        {"USER_ADD", [&] { return user_add(admin, "new@example.com", "", Vesk_User_Role::NORMAL); }},
        {"USER_EDIT", [&] { return user_edit(admin, 1, "admin@example.com", "renamed", Vesk_User_Role::ADMIN); }},
        {"USER_RESET_PASSWORD", [&] { return reset_passwords(admin, {1}); }},
        {"PROJECT_ADD", [&] { return admin.call(add_project); }},
        {"FIREWALL_EDIT", [&] { return admin.firewall_edit("10.1.2.3", true, false); }},
    };
    for (const Command &command : commands) {
        SCOPED_TRACE(command.name);
        Vesk_Command_Response response = command.run();
        EXPECT_EQ(response.error, Vesk_Command_Error::INTERNAL_ERROR);
        if (std::string(command.name) == "USER_ADD") {
            // A refused add must not give out the id it would have used.
            EXPECT_EQ(response.data.user_add.user_id, 0u);
        }
        // Compared after each command and not once at the end, so a difference is reported under
        // the command that made it.
        for (size_t i = 0; i < std::size(files); i++) EXPECT_EQ(read_file(folder + files[i]), before[i]) << files[i];
    }
    EXPECT_EQ(admin_log_count(), ADMIN_LOG_BASE_INDEX_SIZE - 1);
    round_trip(other);
    EXPECT_TRUE(take_notifications(other, Vesk_Notification_Type::ADMIN_LOG_CHANGED).empty());
    Vesk_Notification heard;
    EXPECT_FALSE(fs::exists(folder + "2"));  // the default project is 1; "Refused" would be 2

    // Nothing was half done: once the log can grow, the same user is added under the next id.
    fs::remove(folder + "admin_log.db.bak");
    Vesk_Command_Response added = user_add(admin, "new@example.com", "", Vesk_User_Role::NORMAL);
    EXPECT_EQ(added.error, Vesk_Command_Error::NONE) << server->output();
    // Id 2 is still free, so the refused USER_ADD did not use up a number.
    EXPECT_EQ(added.data.user_add.user_id, 2u);
    // This action takes the last step to the capacity, the one that was refused before.
    EXPECT_EQ(admin_log_count(), ADMIN_LOG_BASE_INDEX_SIZE);
    // The same session that heard nothing of the refused commands is told of the one that
    // succeeded.
    EXPECT_TRUE(other.receive_notification(Vesk_Notification_Type::ADMIN_LOG_CHANGED, heard, 10));
}
