// User administration against the real `vesk server`: the first login of a new server, adding and
// editing users and resetting passwords under the role rules, what a refused command leaves
// (nothing), who hears of a change, and what a reset or an inactive role does to open sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "Server_Admin_Helpers.h"
#include "store/Vesk_User.h"

using namespace server_test;

namespace {

// Adds a raw view of user.db to the admin fixture. Tests take it before and after a command: equal
// text shows that a refused command wrote nothing, different text that an accepted one reached the
// disk.
class Server_Users_Test : public Server_Admin_Fixture {
  protected:
    // The user list as the server stored it.
    std::string user_db() { return read_file(folder + "user.db"); }
};

// The server may give its default project any one of these names, so the test checks membership
// and then uses the name it found for the output and project.db checks.
const char *const DEFAULT_PROJECT_NAMES[] = {"Alpha", "Beta", "Gamma", "Delta", "Epsilon",
                                             "Kappa", "Lambda", "Sigma", "Omega"};

}  // namespace

// The fixture has already made the first login through `admin`, so this test only reads back what
// that login caused. Reading the admin log from position 0 returns it from the very first action.
TEST_F(Server_Users_Test, FirstLoginBecomesAdminNamedAfterItsAddressWithADefaultProjectAndBranchDev) {
    std::vector<Vesk_Admin_Action> actions = decode_actions(admin_log_sync(admin, 0));
    // An assertion that stops the test, because the checks below index actions 0 to 2. More
    // actions may follow these three.
    ASSERT_GE(actions.size(), 3u) << server->output();

    EXPECT_EQ(actions[0].type, Vesk_Admin_Action_Type::USER_ADD);
    EXPECT_EQ(actions[0].user_id, 1u);  // its own author
    EXPECT_EQ(actions[0].data.user_add, (Vesk_User_Data{1, Vesk_User_Role::ADMIN, "admin@example.com", "admin", 0}));

    EXPECT_EQ(actions[1].type, Vesk_Admin_Action_Type::PROJECT_ADD);
    std::string project = actions[1].data.project_add.name;
    EXPECT_TRUE(std::find(std::begin(DEFAULT_PROJECT_NAMES), std::end(DEFAULT_PROJECT_NAMES), project) !=
                std::end(DEFAULT_PROJECT_NAMES))
        << project;
    EXPECT_EQ(actions[2].type, Vesk_Admin_Action_Type::BRANCH_ADD);
    EXPECT_EQ(actions[2].data.branch_add.branch_data.name, "dev");
    EXPECT_NE(server->output().find("Creating default project '" + project + "' for convenience"), std::string::npos);
    EXPECT_NE(read_file(folder + "project.db").find(project), std::string::npos);

    // The set-up happens once: the next new e-mail is an unknown user, and nothing more is made.
    Test_Client stranger;
    // Tests that provoke refusals connect from their own loopback address, since refused login
    // starts are counted per address and can end in a ban.
    ASSERT_TRUE(stranger.open(port, "127.0.0.20"));
    EXPECT_EQ(stranger.login_start("second@example.com").error, Vesk_Command_Error::USER_UNKNOWN);
    EXPECT_EQ(admin_log_count(), (int64_t)actions.size());
}

TEST_F(Server_Users_Test, FirstLoginWithABadAddressIsRefusedAndCreatesNothing) {
    // A new server of its own.
    stop(*server);
    // The server has to be stopped before its folder goes, or it could still write into the new
    // one and the checks for missing files would mean nothing.
    fs::remove_all(folder);
    fs::create_directories(folder);
    put_key_and_certificate();
    // The key and certificate are already in the folder, so it is not empty and the server needs
    // this option to start there.
    Vesk_Process_Under_Test &fresh = start_listening({"-allow_non_empty_path", "1"});
    // One address for each way to be malformed: nothing before the @, no @ at all, nothing after
    // it, and two of them.
    for (const char *email : {"@example.com", "example.com", "ab@", "a@b@c"}) {
        SCOPED_TRACE(email);
        Test_Client client;
        ASSERT_TRUE(client.open(port));
        EXPECT_EQ(client.login_start(email).error, Vesk_Command_Error::USER_INVALID_EMAIL);
    }
    // Neither file may exist yet: a refused first login must not leave a half-made server whose
    // set-up would then be taken as done.
    EXPECT_FALSE(fs::exists(folder + "user.db"));
    EXPECT_FALSE(fs::exists(folder + "project.db"));
    Test_Client client;
    ASSERT_TRUE(client.open(port));
    Vesk_Command_Response start = client.login_start("a@b");
    EXPECT_EQ(start.error, Vesk_Command_Error::NONE) << fresh.output();
    // Id 1 shows that the four refused attempts used up no id and that the set-up was still
    // waiting for a valid address.
    EXPECT_EQ(start.data.login_start.user_id, 1u);
    stop(fresh);
}

// Walks one table of adds made by an admin, a manager and a normal user. Ids 1 to 3 exist
// beforehand, and a refusal must not consume an id, so the accepted rows receive 4, 5, 6 and 7
// without gaps.
TEST_F(Server_Users_Test, UserAddChecksAddressNameAndRoleAndNumbersUsersDensely) {
    uint32_t manager_id = 0;
    Test_Client &manager = add_and_log_in("manager@example.com", Vesk_User_Role::MANAGER, "127.0.0.21", &manager_id);
    EXPECT_EQ(manager_id, 2u);
    uint32_t normal_id = 0;
    Test_Client &normal = add_and_log_in("normal@example.com", Vesk_User_Role::NORMAL, "127.0.0.22", &normal_id);
    EXPECT_EQ(normal_id, 3u);

    struct Case {
        const char *name;
        Test_Client *by;
        std::string email, username;
        Vesk_User_Role role;
        Vesk_Command_Error expected;
        // 0 in the rows that expect a refusal, as no user has that id.
        uint32_t expected_id;
    };
    // 250 letters plus the 6 bytes of \"@e.com\" make 256. One row puts a \"y\" in front to reach
    // 257 and is refused, so the two rows pin both sides of the limit.
    const std::string long_email = std::string(250, 'x') + "@e.com";  // 256 bytes: still taken
    const Case cases[] = {
        {"id in the request is ignored", &admin, "four@example.com", "four", Vesk_User_Role::NORMAL,
         Vesk_Command_Error::NONE, 4},
        {"e-mail taken in other letters", &admin, "FOUR@Example.com", "", Vesk_User_Role::NORMAL,
         Vesk_Command_Error::USER_EMAIL_ALREADY_EXISTS, 0},
        {"user name taken in other letters", &admin, "five@example.com", "FOUR", Vesk_User_Role::NORMAL,
         Vesk_Command_Error::USER_USERNAME_ALREADY_EXISTS, 0},
        {"no @", &admin, "ab", "", Vesk_User_Role::NORMAL, Vesk_Command_Error::USER_INVALID_EMAIL, 0},
        {"@ first", &admin, "@ab", "", Vesk_User_Role::NORMAL, Vesk_Command_Error::USER_INVALID_EMAIL, 0},
        {"@ last", &admin, "ab@", "", Vesk_User_Role::NORMAL, Vesk_Command_Error::USER_INVALID_EMAIL, 0},
        {"two @", &admin, "a@b@c", "", Vesk_User_Role::NORMAL, Vesk_Command_Error::USER_INVALID_EMAIL, 0},
        {"e-mail over 256 bytes", &admin, "y" + long_email, "", Vesk_User_Role::NORMAL,
         Vesk_Command_Error::USER_INVALID_EMAIL, 0},
        {"line feed in the e-mail", &admin, "a\n@b.c", "", Vesk_User_Role::NORMAL,
         Vesk_Command_Error::USER_INVALID_EMAIL, 0},
        {"control byte in the user name", &admin, "five@example.com", "fi\x01ve", Vesk_User_Role::NORMAL,
         Vesk_Command_Error::USER_INVALID_USERNAME, 0},
        {"unknown role", &admin, "five@example.com", "", (Vesk_User_Role)9, Vesk_Command_Error::NO_PERMISSION, 0},
        {"shortest address, empty name", &admin, "a@b", "", Vesk_User_Role::NORMAL, Vesk_Command_Error::NONE, 5},
        {"second empty name", &admin, long_email, "", Vesk_User_Role::ADMIN, Vesk_Command_Error::NONE, 6},
        {"manager gives ADMIN", &manager, "seven@example.com", "", Vesk_User_Role::ADMIN,
         Vesk_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN, 0},
        {"manager gives INACTIVE", &manager, "seven@example.com", "", Vesk_User_Role::INACTIVE,
         Vesk_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN, 0},
        {"normal adds", &normal, "seven@example.com", "", Vesk_User_Role::NORMAL,
         Vesk_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER, 0},
        {"manager gives MANAGER", &manager, "seven@example.com", "seven", Vesk_User_Role::MANAGER,
         Vesk_Command_Error::NONE, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both values are read anew for each row, because accepted rows before it have changed the
        // file and the log.
        std::string before = user_db();
        int64_t count = admin_log_count();
        Vesk_Command_Response response = user_add(*c.by, c.email, c.username, c.role, 77);
        EXPECT_EQ(response.error, c.expected);
        EXPECT_EQ(response.data.user_add.user_id, c.expected_id);
        if (c.expected == Vesk_Command_Error::NONE) {
            EXPECT_EQ(admin_log_count(), count + 1);
            EXPECT_NE(user_db().find(c.email), std::string::npos);
        } else {
            // The whole file is compared, so a refused add may not alter an existing user either.
            EXPECT_EQ(user_db(), before);
            EXPECT_EQ(admin_log_count(), count);
        }
    }
    EXPECT_NE(server->output().find("[FAIL] USER_ADD: INSUFICIENT_PERMISSIONS_ADMIN"), std::string::npos);

    // The stored users, in id order, as the admin log tells every client.
    std::vector<Vesk_Admin_Action> actions = decode_actions(admin_log_sync(admin, 0));
    std::vector<uint32_t> added;
    for (const Vesk_Admin_Action &a : actions)
        if (a.type == Vesk_Admin_Action_Type::USER_ADD) added.push_back(a.data.user_add.id);
    // The exact list proves that the refused rows logged no add: 1 is the first login, 2 and 3 are
    // the sessions opened above, and 4 to 7 are the accepted rows.
    EXPECT_EQ(added, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
}

// Runs one table of edits in which later rows rely on the roles left by earlier ones. The sessions
// stay open throughout, so their rights change while they are connected.
TEST_F(Server_Users_Test, UserEditFollowsTheRoleRulesAndKeepsOneAdmin) {
    uint32_t manager_id = 0;
    Test_Client &manager = add_and_log_in("manager@example.com", Vesk_User_Role::MANAGER, "127.0.0.23", &manager_id);
    uint32_t normal_id = 0;
    Test_Client &normal = add_and_log_in("normal@example.com", Vesk_User_Role::NORMAL, "127.0.0.24", &normal_id);
    // This user is never edited. It is there so that its address and its name can be taken when
    // the rows below try to give them to someone else.
    ASSERT_EQ(user_add(admin, "other@example.com", "other", Vesk_User_Role::NORMAL).error, Vesk_Command_Error::NONE);

    struct Case {
        const char *name;
        Test_Client *by;
        uint32_t id;
        std::string email, username;
        Vesk_User_Role role;
        Vesk_Command_Error expected;
    };
    // Do not reorder these rows. The manager lowers itself to NORMAL just before it is refused as
    // a former manager, and the first ADMIN can be lowered only after the row that makes a second
    // one. An address identical to the user's own passes, but the same address in other letters
    // counts as taken, even by its owner.
    const Case cases[] = {
        {"normal edits", &normal, normal_id, "normal@example.com", "n", Vesk_User_Role::NORMAL,
         Vesk_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER},
        {"manager makes an ADMIN", &manager, normal_id, "normal@example.com", "", Vesk_User_Role::ADMIN,
         Vesk_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN},
        {"manager edits the ADMIN", &manager, 1, "admin@example.com", "boss", Vesk_User_Role::ADMIN,
         Vesk_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN},
        {"manager lowers the ADMIN", &manager, 1, "admin@example.com", "admin", Vesk_User_Role::NORMAL,
         Vesk_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN},
        {"id 0", &admin, 0, "x@example.com", "", Vesk_User_Role::NORMAL, Vesk_Command_Error::USER_UNKNOWN},
        {"id past the end", &admin, 99, "x@example.com", "", Vesk_User_Role::NORMAL, Vesk_Command_Error::USER_UNKNOWN},
        {"bad e-mail", &admin, normal_id, "normal.example.com", "", Vesk_User_Role::NORMAL,
         Vesk_Command_Error::USER_INVALID_EMAIL},
        {"own e-mail in other letters", &admin, normal_id, "Normal@example.com", "", Vesk_User_Role::NORMAL,
         Vesk_Command_Error::USER_EMAIL_ALREADY_EXISTS},
        {"another's e-mail", &admin, normal_id, "other@example.com", "", Vesk_User_Role::NORMAL,
         Vesk_Command_Error::USER_EMAIL_ALREADY_EXISTS},
        {"another's user name", &admin, normal_id, "normal@example.com", "OTHER", Vesk_User_Role::NORMAL,
         Vesk_Command_Error::USER_USERNAME_ALREADY_EXISTS},
        {"the only ADMIN lowered", &admin, 1, "admin@example.com", "admin", Vesk_User_Role::MANAGER,
         Vesk_Command_Error::USER_REQUIRE_ONE_ADMIN},
        {"unchanged e-mail passes", &admin, normal_id, "normal@example.com", "nora", Vesk_User_Role::NORMAL,
         Vesk_Command_Error::NONE},
        {"manager edits itself", &manager, manager_id, "manager@example.com", "mona", Vesk_User_Role::NORMAL,
         Vesk_Command_Error::NONE},
        // The role is read anew for every request: the former manager is NORMAL now.
        {"former manager edits", &manager, normal_id, "normal@example.com", "x", Vesk_User_Role::NORMAL,
         Vesk_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER},
        {"second ADMIN", &admin, normal_id, "normal@example.com", "nora", Vesk_User_Role::ADMIN,
         Vesk_Command_Error::NONE},
        {"first ADMIN lowered while another exists", &admin, 1, "admin@example.com", "admin",
         Vesk_User_Role::MANAGER, Vesk_Command_Error::NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string before = user_db();
        int64_t count = admin_log_count();
        Vesk_Command_Response response = user_edit(*c.by, c.id, c.email, c.username, c.role, 0x100);
        EXPECT_EQ(response.error, c.expected);
        if (c.expected == Vesk_Command_Error::NONE) {
            // Holds because each accepted row changes at least one stored field; a row that
            // repeated the stored values would fail here.
            EXPECT_NE(user_db(), before);
            // Syncing from the earlier count returns just what this edit appended, which must be a
            // single action.
            std::vector<Vesk_Admin_Action> actions = decode_actions(admin_log_sync(admin, count));
            ASSERT_EQ(actions.size(), 1u);
            EXPECT_EQ(actions[0].type, Vesk_Admin_Action_Type::USER_EDIT);
            // The action carries the complete new record, not only the changed fields, so
            // unchanged values such as the address must be in it as well.
            EXPECT_EQ(actions[0].data.user_edit, (Vesk_User_Data{c.id, c.role, c.email, c.username, 0x100}));
        } else {
            EXPECT_EQ(user_db(), before);
            EXPECT_EQ(admin_log_count(), count);
        }
    }
    // The remaining ADMIN (the former normal user) cannot be lowered now; the admin session, now a
    // MANAGER, may not even try.
    EXPECT_EQ(user_edit(normal, normal_id, "normal@example.com", "nora", Vesk_User_Role::NORMAL).error,
              Vesk_Command_Error::USER_REQUIRE_ONE_ADMIN);
    // The same edit as above gets a different error here: the role of the requester is judged
    // before the rule that one ADMIN must remain.
    EXPECT_EQ(user_edit(admin, normal_id, "normal@example.com", "nora", Vesk_User_Role::NORMAL).error,
              Vesk_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN);
    // The output shows the record before and after the edit. The name is empty in the first one
    // because the user was added without a name.
    EXPECT_NE(server->output().find("Edited [user:2] = {manager@example.com, , Manager} to [user:2] = "
                                    "{manager@example.com, mona, Normal}"),
              std::string::npos)
        << server->output();
}

// A reset works through a list and judges each id by itself, so one request can succeed for some
// users and fail for others. The vault, the admin log and the open sessions are checked for both
// outcomes.
TEST_F(Server_Users_Test, ResetPasswordsHandlesEachListedUserAndEndsTheirSessions) {
    uint32_t manager_id = 0;
    Test_Client &manager = add_and_log_in("manager@example.com", Vesk_User_Role::MANAGER, "127.0.0.25", &manager_id);
    uint32_t normal_id = 0;
    Test_Client &normal = add_and_log_in("normal@example.com", Vesk_User_Role::NORMAL, "127.0.0.26", &normal_id);
    // A user that never started a login has nothing to reset.
    uint32_t never_id = user_add(admin, "never@example.com", "", Vesk_User_Role::NORMAL).data.user_add.user_id;
    ASSERT_EQ(never_id, 4u);

    // A normal user may not reset even its own password this way.
    EXPECT_EQ(reset_passwords(normal, {normal_id}).error, Vesk_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER);

    std::string vault_before = read_file(folder + "vault.db");
    int64_t count = admin_log_count();
    // Having nothing to reset is not a failure: the id is not reported as failed, the vault stays
    // as it was and no action is logged.
    Vesk_Command_Response nothing = reset_passwords(manager, {never_id});
    EXPECT_EQ(nothing.error, Vesk_Command_Error::NONE);
    EXPECT_TRUE(nothing.data.user_reset_password.failed_user_ids.empty());
    EXPECT_EQ(read_file(folder + "vault.db"), vault_before);
    EXPECT_EQ(admin_log_count(), count);

    // Admin is out of a manager's reach, 0 and 99 are nobody; the normal user is reset.
    Vesk_Command_Response response = reset_passwords(manager, {normal_id, 0, 1, 99});
    EXPECT_EQ(response.error, Vesk_Command_Error::NONE);
    // Failed ids come back in the order of the request, while the overall error stays NONE. A
    // caller has to look at this list to learn who was skipped.
    EXPECT_EQ(response.data.user_reset_password.failed_user_ids, (std::vector<uint32_t>{0, 1, 99}));
    std::vector<Vesk_Admin_Action> actions = decode_actions(admin_log_sync(admin, count));
    // Four ids were sent but only one user was reset, so there is one action; it names the user
    // reset, and its author is the manager.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].type, Vesk_Admin_Action_Type::USER_RESET_PASSWORD);
    EXPECT_EQ(actions[0].data.user_reset_password, normal_id);
    EXPECT_EQ(actions[0].user_id, manager_id);
    EXPECT_NE(read_file(folder + "vault.db"), vault_before);
    std::string output = server->output();
    EXPECT_NE(output.find("Asked to reset password for [user:unkown], but this user doesn't exist"), std::string::npos);
    EXPECT_NE(output.find("Asked to reset password for [user:1], but this user has role Admin and the requester has "
                          "Manager"),
              std::string::npos);

    // The reset user's open session is refused at its next request and closed.
    EXPECT_EQ(normal.simple(Vesk_Command_Type::LOGOUT).error, Vesk_Command_Error::INVALID_AUTH_TOKEN);
    EXPECT_TRUE(normal.closed_within(10));
    // Its next login chooses a new password.
    Test_Client again;
    ASSERT_TRUE(again.open(port, "127.0.0.26"));
    Vesk_Command_Response start = again.login_start("normal@example.com");
    // The server asks for a password with confirmation since the old one is gone; a user who still
    // has a password is asked for PASSWORD alone.
    EXPECT_EQ(start.data.login_start.login_type, Vesk_Login_Start_Response_Login_Type::PASSWORD_WITH_CONFIRMATION);
    EXPECT_EQ(again.login(PASSWORD, true).error, Vesk_Command_Error::NONE);

    // An ADMIN resets anyone, itself included; the same id twice is handled twice.
    count = admin_log_count();
    response = reset_passwords(admin, {manager_id, manager_id});
    EXPECT_EQ(response.error, Vesk_Command_Error::NONE);
    EXPECT_TRUE(response.data.user_reset_password.failed_user_ids.empty());
    // Two actions for one user: repeats in the list are not merged, and the second reset is logged
    // although the first has just removed the password.
    EXPECT_EQ(admin_log_count(), count + 2);
    EXPECT_EQ(manager.simple(Vesk_Command_Type::LOGOUT).error, Vesk_Command_Error::INVALID_AUTH_TOKEN);
}

// Makes each kind of change from one session and listens in two others. One of the listeners is
// logged in as the same user as the author, so being left out must depend on the session and not
// on the user.
TEST_F(Server_Users_Test, OtherSessionsHearOfEveryUserChangeAndTheAuthorDoesNot) {
    uint32_t normal_id = 0;
    Test_Client &normal = add_and_log_in("normal@example.com", Vesk_User_Role::NORMAL, "127.0.0.27", &normal_id);
    Test_Client &second_admin_session = log_in("admin@example.com", "127.0.0.28", PASSWORD);

    // The changes run in this order, with the reset last because it ends the normal user's
    // session, which has to hear of the first two.
    const std::function<Vesk_Command_Error()> changes[] = {
        [&] { return user_add(admin, "new@example.com", "", Vesk_User_Role::NORMAL).error; },
        [&] { return user_edit(admin, normal_id, "normal@example.com", "nick", Vesk_User_Role::NORMAL).error; },
        [&] { return reset_passwords(admin, {normal_id}).error; },
    };
    for (size_t i = 0; i < std::size(changes); i++) {
        SCOPED_TRACE(i);
        // Drops notices from earlier steps, so that the one awaited below can only come from this
        // change.
        second_admin_session.notifications.clear();
        ASSERT_EQ(changes[i](), Vesk_Command_Error::NONE);
        Vesk_Notification heard;
        ASSERT_TRUE(second_admin_session.receive_notification(Vesk_Notification_Type::ADMIN_LOG_CHANGED, heard, 10));
        EXPECT_EQ(heard.data.admin_log_changed.user_id, 1u);
        if (i < 2) {  // the reset ends the normal user's session
            ASSERT_TRUE(normal.receive_notification(Vesk_Notification_Type::ADMIN_LOG_CHANGED, heard, 10));
        }
    }
    // A refused change tells nobody; the author was never told.
    EXPECT_EQ(user_add(admin, "new@example.com", "", Vesk_User_Role::NORMAL).error,
              Vesk_Command_Error::USER_EMAIL_ALREADY_EXISTS);
    for (Test_Client *session : {&second_admin_session, &admin}) {
        // Messages of a connection arrive in order, so once this exchange is answered, a notice
        // sent earlier would have been received. That makes the empty list below meaningful
        // without a fixed wait.
        round_trip(*session);
        EXPECT_TRUE(take_notifications(*session, Vesk_Notification_Type::ADMIN_LOG_CHANGED).empty());
    }
}

TEST_F(Server_Users_Test, AnInactiveUserIsRefusedAndLosesItsLogins) {
    uint32_t normal_id = 0;
    Test_Client &normal = add_and_log_in("normal@example.com", Vesk_User_Role::NORMAL, "127.0.0.29", &normal_id);
    ASSERT_EQ(user_edit(admin, normal_id, "normal@example.com", "", Vesk_User_Role::INACTIVE).error,
              Vesk_Command_Error::NONE);
    // The open session is refused for its role. After a password reset the same request gives
    // INVALID_AUTH_TOKEN instead.
    EXPECT_EQ(normal.simple(Vesk_Command_Type::LOGOUT).error, Vesk_Command_Error::NO_PERMISSION);
    EXPECT_FALSE(read_file(folder + "vault.db").empty());

    Test_Client again;
    ASSERT_TRUE(again.open(port, "127.0.0.29"));
    // Refused at the first step of the login, before a password is asked for.
    EXPECT_EQ(again.login_start("normal@example.com").error, Vesk_Command_Error::NO_PERMISSION);

    // Made active again, its old token is gone: only a password login works.
    ASSERT_EQ(user_edit(admin, normal_id, "normal@example.com", "", Vesk_User_Role::NORMAL).error,
              Vesk_Command_Error::NONE);
    Test_Client back;
    ASSERT_TRUE(back.open(port, "127.0.0.30"));
    // The new connection presents the machine id of the old login, so a token still stored for
    // that machine could be found.
    uint64_t machine_id = normal.token.machine_id;
    Vesk_Command_Response start = back.login_start("normal@example.com", machine_id);
    EXPECT_EQ(start.error, Vesk_Command_Error::NONE);
    // PASSWORD without confirmation shows that the password outlived the inactive period; only the
    // stored logins were dropped.
    EXPECT_EQ(start.data.login_start.login_type, Vesk_Login_Start_Response_Login_Type::PASSWORD);
    back.raw_token = normal.raw_token;
    // Sending the old token in spite of the answer above must fail too, which shows that it was
    // really removed and not just left unoffered.
    EXPECT_EQ(back.login(normal.raw_token, false, machine_id).error, Vesk_Command_Error::INVALID_AUTH_TOKEN);
}

// Covers a change that succeeds in memory while its save fails. DISK_SAVE_FAIL then does not mean
// the change was undone: the user keeps its id, the action is logged and other sessions are told.
TEST_F(Server_Users_Test, AUserAddedButNotSavedIsAnsweredWithItsIdAndStays) {
    Test_Client &other = log_in("admin@example.com", "127.0.0.31", PASSWORD);
    int64_t actions_before = admin_log_count();
    // A folder where user.db must go: the save cannot put the new list in place.
    fs::remove(folder + "user.db");
    // A file cannot be moved over a directory, so saving fails for as long as this stands,
    // whatever rights the test runs with.
    fs::create_directory(folder + "user.db");

    Vesk_Command_Response added = user_add(admin, "unsaved@example.com", "", Vesk_User_Role::NORMAL);
    EXPECT_EQ(added.error, Vesk_Command_Error::DISK_SAVE_FAIL);
    EXPECT_EQ(added.data.user_add.user_id, 2u);
    EXPECT_EQ(admin_log_count(), actions_before + 1);
    Vesk_Notification heard;
    EXPECT_TRUE(other.receive_notification(Vesk_Notification_Type::ADMIN_LOG_CHANGED, heard, 10));
    // The user exists: the same e-mail again is taken, and the id can be edited.
    Vesk_Command_Response again = user_add(admin, "unsaved@example.com", "", Vesk_User_Role::NORMAL);
    EXPECT_EQ(again.error, Vesk_Command_Error::USER_EMAIL_ALREADY_EXISTS);
    // Unlike the failed save, a real refusal returns id 0; the id tells a caller which of the two
    // happened.
    EXPECT_EQ(again.data.user_add.user_id, 0u);
    // This edit gets past the check for unknown users, so id 2 is in the list. Its new name
    // \"kept\" is looked for in the file at the end.
    EXPECT_EQ(user_edit(admin, 2, "unsaved@example.com", "kept", Vesk_User_Role::NORMAL).error,
              Vesk_Command_Error::DISK_SAVE_FAIL);

    // Once the file can be written, the next change saves everything memory holds.
    fs::remove(folder + "user.db");
    Vesk_Command_Response next = user_add(admin, "next@example.com", "", Vesk_User_Role::NORMAL);
    EXPECT_EQ(next.error, Vesk_Command_Error::NONE);
    // The count goes on from 2, so the user whose save failed still holds its id.
    EXPECT_EQ(next.data.user_add.user_id, 3u);
    // Both unsaved changes must appear beside the new user: a save writes the whole list, not only
    // the latest change.
    EXPECT_NE(user_db().find("unsaved@example.com"), std::string::npos) << user_db();
    EXPECT_NE(user_db().find("kept"), std::string::npos) << user_db();
    EXPECT_NE(user_db().find("next@example.com"), std::string::npos) << user_db();
}

// Counts refused login starts per address: four leave it open, the fifth bans it. The server's own
// address gets eight and must still be able to log in.
TEST_F(Server_Users_Test, RefusedLoginStartsCountTowardTheBanButNotFromTheServersOwnAddress) {
    uint32_t inactive_id = 0;
    // An INACTIVE user gives a second kind of refusal, NO_PERMISSION beside USER_UNKNOWN, and the
    // attempts mix the two to show that they add up in one count.
    Vesk_Command_Response added = user_add(admin, "gone@example.com", "", Vesk_User_Role::INACTIVE);
    ASSERT_EQ(added.error, Vesk_Command_Error::NONE);
    inactive_id = added.data.user_add.user_id;
    ASSERT_NE(inactive_id, 0u);

    struct Attempt {
        const char *email;
        Vesk_Command_Error expected;
    };
    const Attempt attempts[] = {
        {"nobody@example.com", Vesk_Command_Error::USER_UNKNOWN},
        {"gone@example.com", Vesk_Command_Error::NO_PERMISSION},
        {"other@example.com", Vesk_Command_Error::USER_UNKNOWN},
        {"gone@example.com", Vesk_Command_Error::NO_PERMISSION},
    };
    // The server's own address is never banned, however often it is refused.
    for (int round = 0; round < 2; round++)
        for (const Attempt &attempt : attempts) {
            // A new connection for each attempt, so the count has to belong to the address and not
            // to the connection. Two rounds of four make eight refusals, well past the five that
            // ban another address.
            Test_Client client;
            ASSERT_TRUE(client.open(port, "127.0.0.1"));
            EXPECT_EQ(client.login_start(attempt.email).error, attempt.expected);
        }
    // Four refusals from another address are not yet a ban.
    for (const Attempt &attempt : attempts) {
        SCOPED_TRACE(attempt.email);
        Test_Client client;
        ASSERT_TRUE(client.open(port, "127.0.0.2"));
        EXPECT_EQ(client.login_start(attempt.email).error, attempt.expected);
    }
    // Checked after the fourth refusal, so a limit that is one too low fails here.
    EXPECT_EQ(read_file(folder + "firewall.db").find("127.0.0.2"), std::string::npos);
    // Cleared so that the notice awaited further down must be the one for the ban.
    admin.notifications.clear();
    {
        Test_Client fifth;
        ASSERT_TRUE(fifth.open(port, "127.0.0.2"));
        // The attempt that triggers the ban still gets its ordinary answer; the ban shows only on
        // the next connection.
        EXPECT_EQ(fifth.login_start("third@example.com").error, Vesk_Command_Error::USER_UNKNOWN);
    }
    // The entry may reach the file a little after the answer was sent, so the test polls for up to
    // 10 seconds instead of reading once.
    EXPECT_TRUE(wait_until([&] { return read_file(folder + "firewall.db").find("127.0.0.2") != std::string::npos; }, 10));
    EXPECT_NE(read_file(folder + "firewall.db").find("reason = 4"), std::string::npos) << read_file(folder + "firewall.db");
    EXPECT_EQ(read_file(folder + "firewall.db").find("127.0.0.1"), std::string::npos);
    // The ban is an admin action the other sessions hear of.
    Vesk_Notification heard;
    EXPECT_TRUE(admin.receive_notification(Vesk_Notification_Type::ADMIN_LOG_CHANGED, heard, 10));
    // A plain socket, because no login exchange is expected. Connecting can still succeed, as the
    // system completes it before the server looks at the address; the ban shows when the server
    // closes the connection.
    int fd = connect_from("127.0.0.2", port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closed_by_server(fd, 5));
    close(fd);
    Test_Client local;
    // The ban covers only the address that earned it, and an existing user can still start a login
    // from the server's own address after eight refusals there.
    ASSERT_TRUE(local.open(port, "127.0.0.1"));
    EXPECT_EQ(local.login_start("admin@example.com").error, Vesk_Command_Error::NONE);
}
