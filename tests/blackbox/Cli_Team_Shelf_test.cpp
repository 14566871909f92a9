// A shelf left behind, black-box: the real `vesk` of a small team against a real `vesk server`.
// A commit that shelved and then never committed (its run killed right after the shelve, or its
// commit refused because another landed first) leaves a shelf holding a new file that only that
// shelf knows. The command line's way out, `revert`, keeps a copy of every file of the user's it
// deletes or puts back; `print` says that the new file and the changelist are only on a shelf;
// and the next commit of new work goes through, leaving the reverted file off the shelf. The
// fixture is in Cli_Server_Helpers.h.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include "Cli_Server_Helpers.h"
#include "Test_Proxy.h"

namespace {

using namespace cli_test;

class Cli_Team_Shelf_Test : public Cli_Server_Fixture {
  protected:
    const std::string new_bytes = noise(3 << 20, 7);

    // The copies a revert kept under the workspace's ".vesk/": file name -> bytes.
    static std::map<std::string, std::string> kept_copies(const Cli_User &user) {
        std::map<std::string, std::string> kept;
        fs::path reverted = fs::path(user.workspace) / ".vesk" / "reverted";
        if (!fs::is_directory(reverted)) return kept;
        for (const auto &entry : fs::recursive_directory_iterator(reverted))
            if (entry.is_regular_file()) kept[entry.path().filename().string()] = read_file(entry.path().string());
        return kept;
    }

    // The way out: `user` reverts workspace changelist 1, which deletes new.bin and keeps a copy of
    // it; `print` then says the file and `shelf_cl` are only on the shelf of that changelist.
    void revert_and_find_the_work_kept(const Cli_User &user, const std::string &shelf_cl) {
        Cli_Run_Result r = run(user, {"revert", "-ws_cl", "1"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_FALSE(fs::exists(user.workspace + "/new.bin"));
        EXPECT_TRUE(has(r.out, "Kept a copy of new.bin in .vesk/reverted/")) << r.out;
        EXPECT_TRUE(kept_copies(user)["new.bin"] == new_bytes) << "no copy of new.bin with its bytes:\n" << r.out;

        r = run(user, {"print", "-asset", "new.bin"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has(r.out, "(new.bin) is only on shelf " + shelf_cl + " of workspace changelist 1 of this workspace, "
                               "not committed to branch"))
            << r.out;
        EXPECT_FALSE(has(r.out, "corrupted")) << r.out;
        r = run(user, {"print", "-cl", shelf_cl});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has(r.out, "CL " + shelf_cl + ":\nState: Shelved (not committed: only the shelf of workspace "
                               "changelist 1 of this workspace)\n"))
            << r.out;
        EXPECT_TRUE(has(r.out, "+ new.bin\n")) << r.out;
    }

    // `user`'s next work commits, once, and the shelf's new file is not in it.
    void new_work_commits(const Cli_User &user, const std::string &expected_cl) {
        write_file(user.workspace + "/other.txt", "other work\n");
        Cli_Run_Result r = run(user, {"commit", "-ws_cl", "0", "-message", "Other work"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has(r.out, "Committed changelist " + expected_cl)) << r.out;
        EXPECT_FALSE(has(r.out, "INVALID_ASSET_ID")) << r.out;
        std::string out = ok(user, {"changes"});
        EXPECT_TRUE(has(out, "No changes in workspace.")) << out;
        out = ok(user, {"print", "-cl", "latest"});
        EXPECT_TRUE(has(out, "+ other.txt\n")) << out;
        EXPECT_FALSE(has(out, "new.bin")) << out;
    }
};

}  // namespace

// Alice's commit of a new file is killed right after it shelved. Her revert of the changelist,
// the README's way out, keeps the file's bytes; her next commit goes through. She talks to the
// server through a relay that keeps her commit request from it once the shelve was answered, so
// the kill always lands before the commit, however slow the machine.
TEST_F(Cli_Team_Shelf_Test, AKilledCommitsShelfNeverWedgesTheChangelistAndItsRevertKeepsACopy) {
    start_listening({"-allow_non_empty_path", "yes", "-log_level", "debug"});
    vesk_test::Test_Proxy proxy;
    ASSERT_TRUE(proxy.start(port));
    Cli_Run_Result r = run(alice, {"init", "-email", alice.email, "-host", "127.0.0.1:" + proxy.port}, new_password(alice));
    ASSERT_EQ(r.status, 0) << r.out;
    write_file(alice.workspace + "/a.txt", "a, first\n");
    ASSERT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", "First"}), "Committed changelist 1"));

    write_file(alice.workspace + "/new.bin", new_bytes);
    const std::string log_path = folder + "logs/log.txt";
    const size_t logged_before = read_file(log_path).size();
    proxy.hold_client_bytes = [log_path, logged_before] {
        return read_file(log_path).find("Finished shelving changelist 2", logged_before) != std::string::npos;
    };
    proxy.armed = true;
    r = run_killed_at_line(alice, {"commit", "-ws_cl", "0", "-message", "m"}, "Finished shelving 2");
    proxy.armed = false;
    ASSERT_EQ(r.status, 128 + SIGKILL) << r.out;
    std::string out = ok(alice, {"changes"});
    ASSERT_TRUE(has(out, "Current Changelist: 1 (Head: 1)")) << "the killed run committed:\n" << out;

    revert_and_find_the_work_kept(alice, "2");
    new_work_commits(alice, "2");
    // A second commit of later work goes through too.
    write_file(alice.workspace + "/a.txt", "a, second\n");
    EXPECT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", "Second"}), "Committed changelist 3"));

    ok(alice, {"user-add", "-email", bob.email});
    init(bob);
    ok(bob, {"get", "-cl", "latest"});
    EXPECT_EQ(read_file(bob.workspace + "/other.txt"), "other work\n");
    EXPECT_EQ(read_file(bob.workspace + "/a.txt"), "a, second\n");
    EXPECT_FALSE(fs::exists(bob.workspace + "/new.bin"));
}

// Bob's commit of an edit and two new files is refused because Alice committed the edited file
// while his uploads were on their way; his get records the conflict. His revert of the changelist
// takes Alice's version, deletes the new files, and keeps copies of all three files of his; his
// next commit goes through.
TEST_F(Cli_Team_Shelf_Test, ACommitRefusedBecauseAnotherLandedFirstLeavesAShelfThatNeverWedges) {
    Vesk_Process_Under_Test &server = start_listening({"-allow_non_empty_path", "yes", "-log_level", "debug"});
    init(alice);
    ok(alice, {"user-add", "-email", bob.email});
    init(bob);
    write_file(alice.workspace + "/shared.txt", "shared, first\n");
    ASSERT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", "First"}), "Committed changelist 1"));
    ok(bob, {"get", "-cl", "latest"});

    write_file(alice.workspace + "/shared.txt", "shared, Alice's\n");
    write_file(bob.workspace + "/shared.txt", "shared, Bob's\n");
    write_file(bob.workspace + "/new.bin", new_bytes);
    const std::string newer_bytes = noise(3 << 20, 8);
    write_file(bob.workspace + "/newer.bin", newer_bytes);
    // Bob's run stands still once the server stored his first file; Alice commits meanwhile.
    int alice_status = -1;
    Cli_Run_Result r;
    run_paused_at_server_line(
        server, "Finished uploading ", bob, {"commit", "-ws_cl", "0", "-message", "Bob's"},
        [&] { alice_status = run(alice, {"commit", "-ws_cl", "0", "-message", "Alice's"}).status; }, r);
    ASSERT_EQ(alice_status, 0) << "Alice's commit did not run while Bob's uploaded:\n" << r.out;
    ASSERT_EQ(r.status, 1) << r.out;
    ASSERT_TRUE(has(r.out, "Finished shelving 2")) << "Bob's commit did not shelve:\n" << r.out;
    ok(bob, {"get", "-cl", "latest"});
    std::string out = ok(bob, {"changes", "-ws_cl", "1"});
    ASSERT_TRUE(has(out, "[NR]shared.txt")) << out;

    revert_and_find_the_work_kept(bob, "2");
    EXPECT_FALSE(fs::exists(bob.workspace + "/newer.bin"));
    EXPECT_EQ(read_file(bob.workspace + "/shared.txt"), "shared, Alice's\n");
    EXPECT_TRUE(kept_copies(bob)["newer.bin"] == newer_bytes) << "no copy of newer.bin with its bytes";
    EXPECT_EQ(kept_copies(bob)["shared.txt"], "shared, Bob's\n");
    new_work_commits(bob, "4");

    ok(alice, {"get", "-cl", "latest"});
    EXPECT_EQ(read_file(alice.workspace + "/other.txt"), "other work\n");
    EXPECT_EQ(read_file(alice.workspace + "/shared.txt"), "shared, Alice's\n");
    EXPECT_FALSE(fs::exists(alice.workspace + "/new.bin"));
    EXPECT_FALSE(fs::exists(alice.workspace + "/newer.bin"));
}

// A revert copies only what no commit holds: an edit that puts back committed bytes, and a file
// whose edit is undone, leave no copy of those bytes; an edit never committed is kept.
TEST_F(Cli_Team_Shelf_Test, ARevertKeepsNoCopyOfBytesACommitHolds) {
    start_server();
    init(alice);
    write_file(alice.workspace + "/level.txt", "level, first\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "First"});
    write_file(alice.workspace + "/level.txt", "level, second\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "Second"});
    // Back to the first version: those bytes are committed.
    write_file(alice.workspace + "/level.txt", "level, first\n");
    write_file(alice.workspace + "/notes.txt", "notes, never committed\n");
    Cli_Run_Result r = run(alice, {"revert", "-ws_cl", "all"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(alice.workspace + "/level.txt"), "level, second\n");
    EXPECT_FALSE(fs::exists(alice.workspace + "/notes.txt"));
    std::map<std::string, std::string> kept = kept_copies(alice);
    EXPECT_EQ(kept.count("level.txt"), 0u) << r.out;
    EXPECT_EQ(kept["notes.txt"], "notes, never committed\n") << r.out;
}
