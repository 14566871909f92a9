// A team's commits, black-box: the real `vesk` of two people against a real `vesk server` on a
// loopback port. A changelist holding two names that differ only in letter case commits the rest
// once and keeps the twins; two people committing different new files at the same moment both get
// their commits in; and a commit of new files cut off midway (the run killed, the server stopped,
// a file changed while it was read) leaves plain local additions that a get does not mistake for
// conflicts and that the next commit takes at its first try.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Cli_Server_Helpers.h"

namespace {

using namespace cli_test;

class Cli_Team_Commit_Test : public Cli_Server_Fixture {
  protected:
    // Alice's first commit, and Bob, added by her, on the same changelist.
    void start_team() {
        start_server();
        init(alice);
        write_file(alice.workspace + "/readme.txt", "hello\n");
        ASSERT_EQ(run(alice, {"commit", "-ws_cl", "0", "-message", "first"}).status, 0);
        ASSERT_EQ(run(alice, {"user-add", "-email", bob.email}).status, 0);
        init(bob);
        Cli_Run_Result r = run(bob, {"get", "-cl", "latest"});
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_EQ(read_file(bob.workspace + "/readme.txt"), "hello\n");
    }
};

// The processes whose command line holds `argument` as one of its words.
std::vector<pid_t> processes_with_argument(const std::string &argument) {
    std::vector<pid_t> pids;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = read_file(entry.path().string() + "/cmdline");
        size_t start = 0;
        while (start < cmdline.size()) {
            size_t end = cmdline.find('\0', start);
            if (end == std::string::npos) end = cmdline.size();
            if (cmdline.compare(start, end - start, argument) == 0) {
                pids.push_back((pid_t)std::stoi(name));
                break;
            }
            start = end + 1;
        }
    }
    return pids;
}

}  // namespace

// Two files whose names differ only in letter case are left out, each named in a warning; the rest
// is committed once, in one revision, and the run succeeds; the twins stay changes of their
// changelist for the user to settle.
TEST_F(Cli_Team_Commit_Test, TwinNamesAreLeftOutAndTheRestIsCommittedOnce) {
    start_server();
    init(alice);
    write_file(alice.workspace + "/readme.txt", "hello\n");
    ASSERT_EQ(run(alice, {"commit", "-ws_cl", "0", "-message", "first"}).status, 0);
    write_file(alice.workspace + "/art/Door.txt", "the big door\n");
    write_file(alice.workspace + "/art/door.txt", "the small door\n");
    write_file(alice.workspace + "/notes.txt", "notes\n");

    Cli_Run_Result r = run(alice, {"commit", "-ws_cl", "0", "-message", "doors"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "art/Door.txt is left out of the shelve: another file's name differs only in letter case"))
        << r.out;
    EXPECT_TRUE(has(r.out, "art/door.txt is left out of the shelve: another file's name differs only in letter case"))
        << r.out;
    EXPECT_TRUE(has(r.out, "Committed changelist 2")) << r.out;
    EXPECT_EQ(server_revisions(2), std::vector<std::string>{"1"});
    EXPECT_TRUE(server_revisions(3).empty());

    // The twins stay in the workspace changelist the commit was of, with its comment.
    r = run(alice, {"changes", "-ws_cl", "1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Current Changelist: 2 (Head: 2)")) << r.out;
    EXPECT_TRUE(has(r.out, "Comment: doors\nChanges (2):\n")) << r.out;
    EXPECT_TRUE(has(r.out, "art/Door.txt\n")) << r.out;
    EXPECT_TRUE(has(r.out, "art/door.txt\n")) << r.out;
    EXPECT_FALSE(has(r.out, "notes.txt")) << r.out;

    // Nothing but the twins: nothing to commit, which the run says, naming both, and fails.
    r = run(alice, {"commit", "-ws_cl", "0", "-message", "doors again"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "Cannot commit workspace changelist 1: every changed file in it is left out (art/Door.txt and "
                           "art/door.txt are names that differ only in letter case: rename or delete one of them), then "
                           "commit again"))
        << r.out;
    EXPECT_TRUE(server_revisions(3).empty());
}

// Two people commit different new files at the same moment, again and again: every commit goes
// through, and each then gets the other's files.
TEST_F(Cli_Team_Commit_Test, CommitsOfDifferentNewFilesAtTheSameMomentBothGoThrough) {
    start_team();
    if (HasFatalFailure()) return;
    const int rounds = 10;
    for (int i = 0; i < rounds; i++) {
        SCOPED_TRACE("round " + std::to_string(i));
        write_file(alice.workspace + "/alice" + std::to_string(i) + ".txt", "from alice " + std::to_string(i));
        write_file(bob.workspace + "/bob" + std::to_string(i) + ".txt", "from bob " + std::to_string(i));
        Cli_Run_Result alice_run, bob_run;
        std::thread bob_thread([&] { bob_run = run(bob, {"commit", "-ws_cl", "0", "-message", "bob"}); });
        alice_run = run(alice, {"commit", "-ws_cl", "0", "-message", "alice"});
        bob_thread.join();
        ASSERT_EQ(alice_run.status, 0) << alice_run.out;
        ASSERT_EQ(bob_run.status, 0) << bob_run.out;
    }
    for (const Cli_User *user : {&alice, &bob}) {
        Cli_Run_Result r = run(*user, {"get", "-cl", "latest"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_FALSE(has(r.out, "Adding conflict")) << r.out;
        for (int i = 0; i < rounds; i++) {
            EXPECT_EQ(read_file(user->workspace + "/alice" + std::to_string(i) + ".txt"), "from alice " + std::to_string(i));
            EXPECT_EQ(read_file(user->workspace + "/bob" + std::to_string(i) + ".txt"), "from bob " + std::to_string(i));
        }
    }
}

// A commit of new files cut off midway, three ways. Each time the run fails; the new files are
// plain local additions afterwards: a get of Bob's newer work records no conflict on them, and the
// next commit takes them at its first try, for Bob to get.
TEST_F(Cli_Team_Commit_Test, ACommitOfNewFilesCutOffMidwayLeavesPlainAdditionsForTheNextCommit) {
    enum class Cut { KILL_RUN, STOP_SERVER, CHANGE_FILE };
    struct Case {
        const char *what;
        Cut cut;
    } cases[] = {
        {"the run killed", Cut::KILL_RUN},
        {"the server stopped", Cut::STOP_SERVER},
        {"a file changed while it was read", Cut::CHANGE_FILE},
    };
    Vesk_Process_Under_Test *server = &start_listening({"-allow_non_empty_path", "yes", "-log_level", "debug"});
    init(alice);
    write_file(alice.workspace + "/readme.txt", "hello\n");
    ASSERT_EQ(run(alice, {"commit", "-ws_cl", "0", "-message", "first"}).status, 0);
    ASSERT_EQ(run(alice, {"user-add", "-email", bob.email}).status, 0);
    init(bob);
    ASSERT_EQ(run(bob, {"get", "-cl", "latest"}).status, 0);

    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        round++;
        // Bob's newer work, for Alice's get afterwards.
        write_file(bob.workspace + "/bob" + std::to_string(round) + ".txt", "from bob");
        ASSERT_EQ(run(bob, {"commit", "-ws_cl", "0", "-message", "bob"}).status, 0);

        const std::string folder_name = "new" + std::to_string(round);
        const uint32_t count = 16;
        auto part = [&](uint32_t i) { return alice.workspace + "/" + folder_name + "/part" + std::to_string(i) + ".bin"; };
        for (uint32_t i = 0; i < count; i++) write_file(part(i), noise(2 << 20, round * 100 + i));
        const std::string message = "cut-" + std::to_string(round);

        // The cut comes once the server has stored the first file, while the rest is on its way.
        const size_t logged_before = server->output().size();
        std::atomic<bool> run_over = false, cut_made = false;
        std::thread watcher([&] {
            bool seen = wait_until(
                [&] {
                    return run_over || server->output().find("Finished uploading ", logged_before) != std::string::npos;
                },
                300, 5);
            if (!seen || run_over) return;
            switch (c.cut) {
            case Cut::KILL_RUN:
                for (pid_t pid : processes_with_argument(message)) kill(pid, SIGKILL);
                break;
            case Cut::STOP_SERVER: stop(*server); break;
            case Cut::CHANGE_FILE: write_file(part(count - 1), noise(3 << 20, 7)); break;
            }
            cut_made = true;
        });
        Cli_Run_Result r = run(alice, {"commit", "-ws_cl", "0", "-message", message});
        run_over = true;
        watcher.join();
        ASSERT_TRUE(cut_made) << "the commit ended before the server stored its first file:\n" << r.out;
        EXPECT_NE(r.status, 0) << r.out;
        if (c.cut == Cut::STOP_SERVER) server = &start_listening({"-allow_non_empty_path", "yes", "-log_level", "debug"});

        r = run(alice, {"get", "-cl", "latest"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_FALSE(has(r.out, "Adding conflict")) << r.out;
        EXPECT_EQ(read_file(alice.workspace + "/bob" + std::to_string(round) + ".txt"), "from bob");
        r = run(alice, {"changes", "-ws_cl", "0"});
        EXPECT_FALSE(has(r.out, "[NR]")) << r.out;

        r = run(alice, {"commit", "-ws_cl", "0", "-message", "again"});
        EXPECT_EQ(r.status, 0) << r.out;
        r = run(alice, {"changes"});
        EXPECT_TRUE(has(r.out, "No changes in workspace.")) << r.out;
        r = run(bob, {"get", "-cl", "latest"});
        EXPECT_EQ(r.status, 0) << r.out;
        for (uint32_t i = 0; i < count; i++) {
            std::string expected = c.cut == Cut::CHANGE_FILE && i == count - 1 ? noise(3 << 20, 7) : noise(2 << 20, round * 100 + i);
            EXPECT_EQ(read_file(bob.workspace + "/" + folder_name + "/part" + std::to_string(i) + ".bin"), expected) << i;
        }
    }
}
