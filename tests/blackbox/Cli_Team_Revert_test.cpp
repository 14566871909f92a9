// A small team's reverts, black-box: the real `vesk` run by Alice and Bob against one real
// `vesk server`. A revert of a file that a get left in conflict drops the conflict, so the next
// get brings the file up to date and the workspace commits again. The fixture is in
// Cli_Server_Helpers.h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Cli_Server_Helpers.h"

namespace {

using namespace cli_test;

class Cli_Team_Revert_Test : public Cli_Server_Fixture {
  protected:
    // A run that must succeed; its output.
    std::string ok(const Cli_User &user, const std::vector<std::string> &args) {
        Cli_Run_Result r = run(user, args);
        EXPECT_EQ(r.status, 0) << args[0] << ":\n" << r.out;
        return r.out;
    }

    // The server, Alice its administrator, Bob added by her, each with a workspace on the first
    // project's branch.
    void two_workspaces() {
        start_server();
        init(alice);
        ok(alice, {"user-add", "-email", bob.email});
        init(bob);
    }

    // Alice commits `files` (path, bytes) and Bob gets them.
    void commit_and_share(const std::vector<std::pair<std::string, std::string>> &files, const std::string &message) {
        for (const auto &[path, bytes] : files) write_file(alice.workspace + "/" + path, bytes);
        EXPECT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", message}), "Committed changelist"));
        EXPECT_TRUE(has(ok(bob, {"get", "-cl", "latest"}), "succeeded, Current changelist"));
    }
};

}  // namespace

// ---- A conflict reverted ----

TEST_F(Cli_Team_Revert_Test, ARevertedConflictIsGoneAndTheWorkspaceCommitsAgain) {
    two_workspaces();
    commit_and_share({{"level.txt", "the first level\n"}}, "First level");

    // Both change the level; Alice commits first, and Bob's get keeps his file with a conflict.
    write_file(bob.workspace + "/level.txt", "Bob's level\n");
    write_file(alice.workspace + "/level.txt", "Alice's level\n");
    EXPECT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", "Alice's level"}), "Committed changelist 2\n"));
    EXPECT_TRUE(has(ok(bob, {"get", "-cl", "latest"}), "Get 2 succeeded, Current changelist 2."));
    EXPECT_EQ(read_file(bob.workspace + "/level.txt"), "Bob's level\n");
    std::string out = ok(bob, {"changes", "-ws_cl", "1"});
    EXPECT_TRUE(has(out, "[*][  ][NR]level.txt\n")) << out;
    // Nothing of his commits while it stands, and he is told the way out.
    Cli_Run_Result r = run(bob, {"commit", "-ws_cl", "0", "-message", "Too early"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "Cannot Shelve, level.txt has conflicts that need to be resolved (a revert of the file "
                           "takes the incoming version in place of yours)\n"))
        << r.out;

    // Bob gives his version up.
    ok(bob, {"revert", "-ws_cl", "1"});
    out = ok(bob, {"get", "-cl", "latest"});
    EXPECT_EQ(read_file(bob.workspace + "/level.txt"), "Alice's level\n");
    out = ok(bob, {"changes"});
    EXPECT_TRUE(has(out, "No changes in workspace.\n")) << out;
    EXPECT_FALSE(has(out, "[NR]")) << out;

    // His other work commits again, and Alice gets it.
    write_file(bob.workspace + "/notes.txt", "Bob's notes\n");
    EXPECT_TRUE(has(ok(bob, {"commit", "-ws_cl", "0", "-message", "Notes"}), "Committed changelist 3\n"));
    EXPECT_TRUE(has(ok(alice, {"get", "-cl", "latest"}), "Get 3 succeeded, Current changelist 3."));
    EXPECT_EQ(read_file(alice.workspace + "/notes.txt"), "Bob's notes\n");
    EXPECT_EQ(read_file(alice.workspace + "/level.txt"), "Alice's level\n");
}

// Every kind of conflict a get records: Bob's edit against Alice's deletion, his deletion against
// her edit, and a new file of his against a new file of hers at the same path. One revert takes
// her side of each, and the next get finds nothing left to conflict with.
TEST_F(Cli_Team_Revert_Test, ConflictsOfEveryKindRevertedTakeTheIncomingSide) {
    two_workspaces();
    commit_and_share({{"edited_here.txt", "first\n"}, {"deleted_here.txt", "second\n"}}, "First");
    write_file(bob.workspace + "/edited_here.txt", "Bob's edit\n");
    fs::remove(bob.workspace + "/deleted_here.txt");
    write_file(bob.workspace + "/new.txt", "Bob's new file\n");
    fs::remove(alice.workspace + "/edited_here.txt");
    write_file(alice.workspace + "/deleted_here.txt", "Alice's edit\n");
    write_file(alice.workspace + "/new.txt", "Alice's new file\n");
    EXPECT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", "Alice's side"}), "Committed changelist 2\n"));
    ok(bob, {"get", "-cl", "latest"});
    std::string out = ok(bob, {"changes", "-ws_cl", "1"});
    EXPECT_TRUE(has(out, "Changes (3):\n"
                         "[-][  ][NR]deleted_here.txt\n"
                         "[+][  ][NR]edited_here.txt\n"
                         "[*][  ][NR]new.txt\n"))
        << out;

    ok(bob, {"revert", "-ws_cl", "1"});
    out = ok(bob, {"changes"});
    EXPECT_TRUE(has(out, "No changes in workspace.\n")) << out;
    EXPECT_TRUE(has(ok(bob, {"get", "-cl", "latest"}), "Get 2 succeeded, Current changelist 2."));
    EXPECT_FALSE(fs::exists(bob.workspace + "/edited_here.txt"));
    EXPECT_EQ(read_file(bob.workspace + "/deleted_here.txt"), "Alice's edit\n");
    EXPECT_EQ(read_file(bob.workspace + "/new.txt"), "Alice's new file\n");
    out = ok(bob, {"changes"});
    EXPECT_TRUE(has(out, "No changes in workspace.\n")) << out;
}
