// Black-box tests of the command line against a real server: the real `vesk` executable run as a
// user would, each user with an app data folder of their own, passwords typed on a pseudo-terminal
// once its echo is off, a `vesk server` on a free loopback port stopped with SIGTERM. Every run's
// exit status is checked: 0 done, 1 failed or refused, 2 a usage error.
// The fixture is in Cli_Server_Helpers.h.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Cli_Server_Helpers.h"

namespace {

using namespace cli_test;
using Cli_Server_Test = Cli_Server_Fixture;

}  // namespace

// ---- init, the login and the saved token ----

TEST_F(Cli_Server_Test, FirstInitMakesTheAdminAndLaterRunsUseTheSavedLogin) {
    start_server();
    init(alice);
    EXPECT_TRUE(fs::exists(alice.workspace + "/.vesk/workspace.cfg"));
    // The login's token is kept, private to the user; the password is nowhere.
    EXPECT_EQ(mode_of(login_db(alice)), 0600u);
    EXPECT_FALSE(has(read_file(login_db(alice)), alice.password));
    EXPECT_FALSE(has(read_file(alice.workspace + "/.vesk/workspace.cfg"), alice.password));

    // No prompt: standard input is no terminal, and the saved token is used.
    Cli_Run_Result r = run(alice, {"user-list"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(has(r.out, PASSWORD_PROMPT)) << r.out;
    EXPECT_TRUE(has(r.out, "Users: 1")) << r.out;
    EXPECT_TRUE(has(r.out, alice.email)) << r.out;

    r = run(alice, {"project-list"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Projects: 1\n  Id: 1 | Name: ")) << r.out;

    // A command finds its workspace from any folder inside it, and makes nothing there.
    fs::create_directories(alice.workspace + "/art/models");
    r = run(alice, {"branch-list", "-project", "1"}, {}, alice.workspace + "/art/models");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Branches: 1\n  Id: 1 | Name: ")) << r.out;
    EXPECT_FALSE(fs::exists(alice.workspace + "/art/models/.vesk"));
    EXPECT_FALSE(fs::exists(alice.workspace + "/art/.vesk"));
}

TEST_F(Cli_Server_Test, InitOfAnExistingWorkspaceChangesItsSettings) {
    start_server();
    init(alice);
    Cli_Run_Result r = run(alice, {"init", "-email", alice.email, "-host", host()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Workspace already existed on " + alice.workspace + "/, setting its connection settings to " +
                               alice.email + "|" + host()))
        << r.out;
    EXPECT_FALSE(has(r.out, PASSWORD_PROMPT)) << r.out;
    // Another server's settings: the saved login does not fit them, so nothing is sent without a
    // password, and with none typed the run cannot log in.
    std::string other_port = free_port();
    r = run(alice, {"init", "-email", alice.email, "-host", "127.0.0.1:" + other_port});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(read_file(alice.workspace + "/.vesk/workspace.cfg"), other_port));
}

TEST_F(Cli_Server_Test, AWrongPasswordIsAskedAgainAndWithoutATerminalNoneIsRead) {
    start_server();
    init(alice);
    fs::remove(login_db(alice));
    // Without a terminal the password cannot be read with its echo off: the run stops.
    Cli_Run_Result r = run(alice, {"user-list"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "Logging in failed: the server " + host() + " asks " + alice.email +
                               " for the password, and this run has no terminal to type it in with its echo off. Run the "
                               "command again in a terminal and type the password there; later runs ask for none. "
                               "[NO_AUTH_TOKEN]\n"))
        << r.out;

    r = run(alice, {"user-list"}, {{PASSWORD_PROMPT, "not-the-password\n", {}}, {PASSWORD_PROMPT, "short\n", {}},
                                   {PASSWORD_PROMPT, alice.password + "\n", {}}});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Error: Password doesn't match requirements (min 8 characters).")) << r.out;
    EXPECT_TRUE(has(r.out, "Users: 1")) << r.out;
    EXPECT_FALSE(has(r.out, alice.password)) << r.out;
}

// ---- Users and roles ----

TEST_F(Cli_Server_Test, UsersAreAddedAndEditedAndANormalUserIsRefusedAdministration) {
    start_server();
    init(alice);
    Cli_Run_Result r = run(alice, {"user-add", "-email", bob.email});
    EXPECT_EQ(r.status, 0) << r.out;
    r = run(alice, {"user-list"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Users: 2")) << r.out;
    EXPECT_TRUE(has(r.out, bob.email)) << r.out;

    // Bob's first login sets his password, in a workspace and an app data folder of his own.
    init(bob);
    r = run(bob, {"user-add", "-email", "carol@example.com"});
    EXPECT_EQ(r.status, 1) << r.out;
    r = run(bob, {"user-edit", "-user", alice.email, "-new_role", "normal"});
    EXPECT_EQ(r.status, 1) << r.out;
    r = run(alice, {"user-list"});
    EXPECT_TRUE(has(r.out, "Users: 2")) << r.out;
    EXPECT_FALSE(has(r.out, "carol@example.com")) << r.out;

    // An administrator may.
    r = run(alice, {"user-edit", "-user", "bob", "-new_username", "robert", "-new_role", "Manager"});
    EXPECT_EQ(r.status, 0) << r.out;
    r = run(bob, {"user-list"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "robert")) << r.out;

    // Names nobody has.
    r = run(alice, {"user-edit", "-user", "nobody@example.com", "-new_role", "admin"});
    EXPECT_EQ(r.status, 1) << r.out;
    r = run(alice, {"branch-list", "-project", "no such project"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "No project with name no such project. Check the project with vesk project-list. "
                           "[PROJECT_UNKNOWN_NAME]\n"))
        << r.out;
}

// ---- Bad input ----

TEST_F(Cli_Server_Test, CommandsOutsideAnyWorkspaceAreRefusedAndMakeNothing) {
    start_server();
    std::string elsewhere = root + "/elsewhere";
    fs::create_directories(elsewhere);
    const std::vector<std::vector<std::string>> commands = {
        {"user-list"},
        {"project-list"},
        {"branch-list", "-project", "1"},
        {"tag-list"},
        {"user-add", "-email", "x@example.com"},
        {"get", "-cl", "latest"},
        {"changes"},
        {"commit", "-ws_cl", "0"},
        {"revert", "-ws_cl", "all"},
        {"switch-branch", "-project", "1", "-branch", "1"},
        {"cl-list", "-project", "1", "-output", "out.txt"},
        {"print", "-user", "1", "-offline", "yes"},
    };
    for (const std::vector<std::string> &args : commands) {
        SCOPED_TRACE(args[0]);
        Cli_Run_Result r = run(alice, args, {}, elsewhere);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(r.out.starts_with("Error: No workspace in current working folder.\n")) << r.out;
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(Cli_Server_Test, ServerGoneBeforeOrDuringACommandFailsTheRun) {
    Vesk_Process_Under_Test &server = start_server();
    init(alice);
    fs::remove(login_db(alice));
    // The server stops while the user types the password: the login never completes.
    Cli_Run_Result r = run(alice, {"user-add", "-email", bob.email},
                           {{PASSWORD_PROMPT, alice.password + "\n", [&] { stop(server); }}});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "Lost the connection to the server while there was still work to do")) << r.out;

    // No server at all.
    r = run(alice, {"user-list"});
    EXPECT_EQ(r.status, 1) << r.out;

    // Nothing was added.
    start_server();
    r = run(alice, {"user-list"}, password(alice));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Users: 1")) << r.out;
    EXPECT_FALSE(has(r.out, bob.email)) << r.out;
}
