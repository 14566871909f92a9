// Black-box tests of a workspace on no branch: init on a server whose project has two branches
// chooses none, says so and names switch-branch as the way to choose one; every command that needs
// the workspace's branch says the same and ends with status 1, touching nothing; switch-branch
// puts the workspace on a branch, after which those commands work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Cli_Server_Helpers.h"

namespace {

using namespace cli_test;
using Cli_No_Branch_Test = Cli_Server_Fixture;

const char *const WAY_OUT = "vesk switch-branch -project <project name/id> -branch <branch name/id>";

}  // namespace

TEST_F(Cli_No_Branch_Test, EveryCommandThatNeedsABranchNamesSwitchBranchUntilOneIsChosen) {
    start_server();
    init(alice);
    write_file(alice.workspace + "/readme.txt", "hello\n");
    ASSERT_EQ(run(alice, {"commit", "-ws_cl", "0", "-message", "first"}).status, 0);
    ASSERT_EQ(run(alice, {"branch-add", "-project", "1", "-name", "feature", "-cl", "1"}).status, 0);
    ASSERT_EQ(run(alice, {"tag-add", "-name", "first", "-cl", "1"}).status, 0);
    ASSERT_EQ(run(alice, {"user-add", "-email", bob.email}).status, 0);

    // Two branches: init chooses none and says how to.
    Cli_Run_Result r = run(bob, {"init", "-email", bob.email, "-host", host()}, new_password(bob));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "No branch was chosen for this workspace: the server has more than one project or branch.")) << r.out;
    EXPECT_TRUE(has(r.out, WAY_OUT)) << r.out;

    write_file(bob.workspace + "/notes.txt", "mine\n");
    const Snapshot workspace_before = user_files(bob.workspace);
    struct Case {
        std::vector<std::string> args;
        std::string what;
    } cases[] = {
        {{"get", "-cl", "latest"}, "get a changelist"},
        {{"get-latest"}, "get a changelist"},
        {{"get", "-cl", "first"}, "get a changelist"},
        {{"changes"}, "list the changes"},
        {{"commit", "-ws_cl", "0", "-message", "mine"}, "commit"},
        {{"revert", "-ws_cl", "all"}, "revert"},
        {{"print", "-cl", "1"}, "print a changelist"},
        {{"print", "-cl", "1", "-offline", "yes"}, "print a changelist"},
        {{"print", "-asset", "readme.txt"}, "print an asset"},
        {{"cl-list", "-project", "1", "-output", "list.txt"}, "list changelists"},
        {{"tag-list"}, "list the tags of the workspace's project"},
        {{"tag-add", "-name", "second", "-cl", "1"}, "add tag 'second'"},
        {{"tag-remove", "-name", "first"}, "remove tag 'first'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        r = run(bob, c.args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(has(r.out, "Cannot " + c.what + ": this workspace is on no branch yet. Choose one with: " + WAY_OUT))
            << r.out;
        EXPECT_FALSE(has(r.out, "No workspace in current working folder.")) << r.out;
    }
    EXPECT_EQ(differences(workspace_before, user_files(bob.workspace)), "");
    // Nothing reached the server.
    r = run(alice, {"tag-list"});
    EXPECT_TRUE(has(r.out, "Tags: 1\n  first [cl:1]")) << r.out;

    // The way out.
    r = run(bob, {"switch-branch", "-project", "1", "-branch", "feature"});
    EXPECT_EQ(r.status, 0) << r.out;
    r = run(bob, {"get", "-cl", "latest"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(bob.workspace + "/readme.txt"), "hello\n");
    r = run(bob, {"changes"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Workspace: bob@")) << r.out;
    EXPECT_TRUE(has(r.out, ":feature")) << r.out;
    EXPECT_TRUE(has(r.out, "(1 changes)")) << r.out;  // bob's own notes, still his
    r = run(bob, {"tag-list"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "first [cl:1]")) << r.out;
}

// A server with one project of one branch puts the workspace on it by itself: init says nothing of
// choosing.
TEST_F(Cli_No_Branch_Test, InitOnASingleBranchChoosesItAndSaysNothingOfChoosing) {
    start_server();
    init(alice);
    Cli_Run_Result r = run(alice, {"init", "-email", alice.email, "-host", host()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(has(r.out, "No branch was chosen")) << r.out;
    r = run(alice, {"changes"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Workspace: alice@")) << r.out;
}
