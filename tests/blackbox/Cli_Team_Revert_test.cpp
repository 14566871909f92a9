// A small team's reverts, black-box: the real `vesk` run by Alice, Bob and Carol against one real
// `vesk server`. A revert of a file that a get left in conflict drops the conflict, so the next
// get brings the file up to date and the workspace commits again; a revert of a file whose lock
// the client took by itself (a ".vesk_locks" pattern) gives the lock up, or leaves the queue for
// it, so the others commit the file; an edit queued behind another's lock says it cannot be
// committed yet. The fixture is in Cli_Server_Helpers.h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Cli_Server_Helpers.h"

namespace {

using namespace cli_test;

class Cli_Team_Revert_Test : public Cli_Server_Fixture {
  protected:
    // Alice commits `files` (path, bytes) and Bob, and the others given, get them.
    void commit_and_share(const std::vector<std::pair<std::string, std::string>> &files, const std::string &message,
                          const std::vector<const Cli_User *> &others = {}) {
        for (const auto &[path, bytes] : files) write_file(alice.workspace + "/" + path, bytes);
        EXPECT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", message}), "Committed changelist"));
        EXPECT_TRUE(has(ok(bob, {"get", "-cl", "latest"}), "succeeded, Current changelist"));
        for (const Cli_User *user : others) EXPECT_TRUE(has(ok(*user, {"get", "-cl", "latest"}), "succeeded, Current changelist"));
    }

    // Changelist 1: the lock rules ask a lock for every ".png", and the level is one. Carol, when
    // `with_carol`, works on it too.
    void locked_level(bool with_carol) {
        two_workspaces();
        std::vector<const Cli_User *> others;
        if (with_carol) {
            ok(alice, {"user-add", "-email", carol.email});
            init(carol);
            others.push_back(&carol);
        }
        commit_and_share({{".vesk_locks", "*.png\n"}, {"level.png", "the first level\n"}}, "Lock rules", others);
    }

    // The files of every workspace changelist of the user, as `changes` lists them one changelist
    // at a time.
    std::string listed(const Cli_User &user) {
        std::string summary = ok(user, {"changes"});
        std::string all;
        size_t at = summary.find("All Changes:\n");
        while (at != std::string::npos) {
            at = summary.find("\n  ", at);
            if (at == std::string::npos) break;
            at += 3;
            size_t colon = summary.find(':', at);
            if (colon == std::string::npos) break;
            all += ok(user, {"changes", "-ws_cl", summary.substr(at, colon - at)});
        }
        return all;
    }

    // The user edits the level, and the run that sees it asks its lock; the line the file shows.
    std::string edit_level(const Cli_User &user, const std::string &bytes) {
        write_file(user.workspace + "/level.png", bytes);
        ok(user, {"changes"});
        std::string out = listed(user);
        size_t at = out.find("level.png\n");
        return at == std::string::npos || at < 11 ? out : out.substr(at - 11, 20);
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
    EXPECT_TRUE(has(r.out, "Cannot Shelve, level.txt has conflicts that need to be resolved. Either run vesk revert "
                           "-ws_cl 1, which keeps copies of your own work under .vesk/reverted/, takes the incoming "
                           "version of it and of every file in conflict in that changelist, and also undoes nothing else; "
                           "or settle only this file in the windowed client"))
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

// ---- Automatic locks reverted ----

TEST_F(Cli_Team_Revert_Test, ARevertedFileGivesUpItsAutomaticLockAndAnotherUserCommitsIt) {
    locked_level(false);
    EXPECT_EQ(edit_level(alice, "Alice's level\n"), "[*][LO][  ]level.png");
    // While Alice holds it, Bob's commit of the file is refused.
    write_file(bob.workspace + "/level.png", "Bob's level\n");
    Cli_Run_Result r = run(bob, {"commit", "-ws_cl", "0", "-message", "Too early"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "Cannot commit level.png: alice holds its lock; commit it once the lock is given "
                           "up, or revert your change to it\n"))
        << r.out;

    ok(alice, {"revert", "-ws_cl", "all"});
    EXPECT_EQ(read_file(alice.workspace + "/level.png"), "the first level\n");
    std::string out = ok(alice, {"changes"});
    EXPECT_TRUE(has(out, "No changes in workspace.\n")) << out;

    EXPECT_TRUE(has(ok(bob, {"commit", "-ws_cl", "0", "-message", "Bob's level"}), "Committed changelist 2\n"));
    EXPECT_TRUE(has(ok(alice, {"get", "-cl", "latest"}), "Get 2 succeeded, Current changelist 2."));
    EXPECT_EQ(read_file(alice.workspace + "/level.png"), "Bob's level\n");
    out = ok(alice, {"changes"});
    EXPECT_TRUE(has(out, "No changes in workspace.\n")) << out;
}

// Alice holds the lock and Bob waits for it. Alice reverts: Bob's turn. Bob reverts too: the file
// is free, and Carol commits it. Nobody is left with a lock on a file they no longer change.
TEST_F(Cli_Team_Revert_Test, TheNextInTheLockQueueRevertingFreesTheFileForTheThird) {
    locked_level(true);
    EXPECT_EQ(edit_level(alice, "Alice's level\n"), "[*][LO][  ]level.png");
    EXPECT_EQ(edit_level(bob, "Bob's level\n"), "[*][LQ][  ]level.png");

    ok(alice, {"revert", "-ws_cl", "all"});
    std::string out = ok(alice, {"changes"});
    EXPECT_TRUE(has(out, "No changes in workspace.\n")) << out;
    out = listed(bob);
    EXPECT_TRUE(has(out, "[*][LO][  ]level.png\n")) << out;
    write_file(carol.workspace + "/level.png", "Carol's level\n");
    Cli_Run_Result r = run(carol, {"commit", "-ws_cl", "0", "-message", "Too early"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "Cannot commit level.png: bob holds its lock")) << r.out;

    ok(bob, {"revert", "-ws_cl", "all"});
    out = ok(bob, {"changes"});
    EXPECT_TRUE(has(out, "No changes in workspace.\n")) << out;
    EXPECT_TRUE(has(ok(carol, {"commit", "-ws_cl", "0", "-message", "Carol's level"}), "Committed changelist 2\n"));
    for (const Cli_User *user : {&alice, &bob}) {
        EXPECT_TRUE(has(ok(*user, {"get", "-cl", "latest"}), "Get 2 succeeded, Current changelist 2."));
        EXPECT_EQ(read_file(user->workspace + "/level.png"), "Carol's level\n");
    }
}

// Bob edits the level Alice holds: the run that asks its lock for him says that he is queued and
// that his edit cannot be committed until Alice gives the lock up, which his commit then confirms.
TEST_F(Cli_Team_Revert_Test, AnEditOfAFileAnotherHoldsSaysItCannotBeCommittedUntilTheLockIsGiven) {
    locked_level(false);
    EXPECT_EQ(edit_level(alice, "Alice's level\n"), "[*][LO][  ]level.png");
    write_file(bob.workspace + "/level.png", "Bob's level\n");
    Cli_Run_Result r = run(bob, {"changes"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "You edited level.png, which alice holds the lock of: you are queued for the lock, and your "
                           "edit cannot be committed until alice unlocks it or gives it to you"))
        << r.out;
    r = run(bob, {"commit", "-ws_cl", "0", "-message", "Too early"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "Cannot commit level.png: alice holds its lock")) << r.out;
}

// One waiting for a lock withdraws from the queue when reverting: the owner's later release leaves
// the file free, not stuck with someone who no longer changes it.
TEST_F(Cli_Team_Revert_Test, AWaitingUserRevertingLeavesTheLockQueue) {
    locked_level(true);
    EXPECT_EQ(edit_level(alice, "Alice's level\n"), "[*][LO][  ]level.png");
    EXPECT_EQ(edit_level(bob, "Bob's level\n"), "[*][LQ][  ]level.png");
    ok(bob, {"revert", "-ws_cl", "all"});
    std::string out = ok(bob, {"changes"});
    EXPECT_TRUE(has(out, "No changes in workspace.\n")) << out;
    ok(alice, {"revert", "-ws_cl", "all"});

    EXPECT_TRUE(has(ok(carol, {"changes"}), "No changes in workspace.\n"));
    write_file(carol.workspace + "/level.png", "Carol's level\n");
    EXPECT_TRUE(has(ok(carol, {"commit", "-ws_cl", "0", "-message", "Carol's level"}), "Committed changelist 2\n"));
    out = ok(bob, {"changes"});
    EXPECT_TRUE(has(out, "No changes in workspace.\n")) << out;
}
