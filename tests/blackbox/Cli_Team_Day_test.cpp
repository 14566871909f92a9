// A small team's day, black-box: the real `vesk` of two people against a real `vesk server` on a
// loopback port, where their work meets. A commit after a conflict that was reverted away commits
// once and ends; a changelist that cannot be settled ends the run within a few shelves instead of
// growing the server; two people adding files under the same new folder both get them in; a file
// that cannot be read is left out and the rest committed. The fixture is in Cli_Server_Helpers.h.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Cli_Server_Helpers.h"
#include "Server_Projects_Helpers.h"
#include "Test_Client.h"
#include "Test_Proxy.h"

namespace {

using namespace cli_test;

class Cli_Team_Day_Test : public Cli_Server_Fixture {
  protected:
    // Bob's workspace talks to the server through this relay when `bob_through_proxy` is set, and
    // Alice's through hers when `alice_through_proxy` is.
    bool bob_through_proxy = false, alice_through_proxy = false;
    vesk_test::Test_Proxy proxy, alice_proxy;

    void two_workspaces() {
        start_server();
        init_through(alice, alice_through_proxy ? &alice_proxy : nullptr);
        ok(alice, {"user-add", "-email", bob.email});
        init_through(bob, bob_through_proxy ? &proxy : nullptr);
    }

    void init_through(const Cli_User &user, vesk_test::Test_Proxy *relay) {
        if (!relay) {
            init(user);
            return;
        }
        ASSERT_TRUE(relay->start(port));
        Cli_Run_Result r = run(user, {"init", "-email", user.email, "-host", "127.0.0.1:" + relay->port}, new_password(user));
        ASSERT_EQ(r.status, 0) << r.out;
    }

    // Holds once the server has committed a changelist after this point.
    std::function<bool()> server_committed() {
        const std::string log_path = folder + "logs/log.txt";
        const size_t logged_before = read_file(log_path).size();
        return [log_path, logged_before] { return read_file(log_path).find("committed by", logged_before) != std::string::npos; };
    }

    // From now on the relay cuts Bob's connection right after the server committed a changelist,
    // before its answer reaches him.
    void cut_bob_after_the_next_commit() {
        proxy.cut_server_bytes = server_committed();
        proxy.armed = true;
    }

    // Alice commits `files` (path, bytes) and Bob gets them.
    void commit_and_share(const std::vector<std::pair<std::string, std::string>> &files, const std::string &message) {
        for (const auto &[path, bytes] : files) write_file(alice.workspace + "/" + path, bytes);
        EXPECT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", message}), "Committed changelist"));
        EXPECT_TRUE(has(ok(bob, {"get", "-cl", "latest"}), "succeeded, Current changelist"));
    }

    // Bob's commit of a shared file is refused after it was shelved (Alice committed it first); his
    // get records the conflict; he reverts everything and gets again: his copy holds Alice's bytes.
    void bob_gives_up_a_refused_edit() {
        two_workspaces();
        commit_and_share({{"doc/shared.txt", "shared, first\n"}, {"doc/other.txt", "other, first\n"}}, "Docs");
        write_file(alice.workspace + "/doc/shared.txt", "shared, Alice's\n");
        ok(alice, {"commit", "-ws_cl", "0", "-message", "Alice's shared"});
        write_file(bob.workspace + "/doc/shared.txt", "shared, Bob's\n");
        Cli_Run_Result r = run(bob, {"commit", "-ws_cl", "0", "-message", "Bob's shared"});
        ASSERT_EQ(r.status, 1) << r.out;
        ok(bob, {"get", "-cl", "latest"});
        ASSERT_TRUE(has(ok(bob, {"changes", "-ws_cl", "1"}), "[NR]doc/shared.txt")) << "no conflict recorded";
        ok(bob, {"revert", "-ws_cl", "all"});
        ok(bob, {"get", "-cl", "latest"});
        ASSERT_EQ(read_file(bob.workspace + "/doc/shared.txt"), "shared, Alice's\n");
    }

    void lost_commit_answer_story(bool under_new_id);
};

}  // namespace

// ---- A commit after a reverted conflict ----

// The refused commit left a shelf holding Bob's old edit of the shared file. His next commit, of
// another file, takes that edit off the shelf, commits once, and ends; the server keeps exactly
// one new revision, and the head holds Bob's edit beside Alice's version of the shared file.
TEST_F(Cli_Team_Day_Test, ACommitAfterARevertedConflictCommitsOnceAndEnds) {
    bob_gives_up_a_refused_edit();
    if (HasFatalFailure()) return;
    write_file(bob.workspace + "/doc/other.txt", "other, Bob's\n");
    const size_t revisions_before = server_revision_count();
    Cli_Run_Result r = run(bob, {"commit", "-ws_cl", "0", "-message", "Bob's other"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Committed changelist")) << r.out;
    EXPECT_EQ(server_revision_count(), revisions_before + 1);
    EXPECT_TRUE(has(ok(bob, {"changes"}), "No changes in workspace.")) << "Bob still has changes";

    ok(alice, {"get", "-cl", "latest"});
    EXPECT_EQ(read_file(alice.workspace + "/doc/other.txt"), "other, Bob's\n");
    EXPECT_EQ(read_file(alice.workspace + "/doc/shared.txt"), "shared, Alice's\n");
    EXPECT_EQ(read_file(bob.workspace + "/doc/shared.txt"), "shared, Alice's\n");
}

// ---- A commit cut off after the server took it ----

// The server commits Bob's changelist but its answer never reaches him: the run fails. His next
// run finds out that his shelf became a committed changelist and moves onto it: nothing of it is
// a local change any more, a get of Alice's newer work records no conflict with his own, and his
// next commit goes through. Both ways a commit is stored: under the shelf's own id, and under a
// new id when others committed after the shelf was made.
void Cli_Team_Day_Test::lost_commit_answer_story(bool under_new_id) {
    bob_through_proxy = true;
    if (under_new_id) {
        // Bob's shelf is older than Alice's latest commit.
        bob_gives_up_a_refused_edit();
    } else {
        two_workspaces();
        commit_and_share({{"doc/shared.txt", "shared, first\n"}, {"doc/other.txt", "other, first\n"}}, "Docs");
    }
    if (HasFatalFailure()) return;
    write_file(bob.workspace + "/doc/other.txt", "other, Bob's\n");
    write_file(bob.workspace + "/doc/new.txt", "Bob's new file\n");
    cut_bob_after_the_next_commit();
    Cli_Run_Result r = run(bob, {"commit", "-ws_cl", "0", "-message", "Bob's work"});
    EXPECT_EQ(proxy.cuts, 1) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
    proxy.armed = false;
    std::string head = ok(alice, {"get", "-cl", "latest"});
    EXPECT_EQ(read_file(alice.workspace + "/doc/other.txt"), "other, Bob's\n") << "the server committed Bob's work";

    // Alice works on; Bob's next run is on his commit, and her work comes without a conflict.
    write_file(alice.workspace + "/doc/shared.txt", "shared, Alice's again\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "Alice again"});
    std::string out = ok(bob, {"changes"});
    EXPECT_TRUE(has(out, "No changes in workspace.")) << out;
    out = ok(bob, {"get", "-cl", "latest"});
    EXPECT_FALSE(has(out, "conflict")) << out;
    out = ok(bob, {"changes"});
    EXPECT_TRUE(has(out, "No changes in workspace.")) << out;
    EXPECT_FALSE(has(out, "[NR]")) << out;
    EXPECT_EQ(read_file(bob.workspace + "/doc/shared.txt"), "shared, Alice's again\n");

    // His next commit goes through, and Alice gets it.
    write_file(bob.workspace + "/doc/other.txt", "other, Bob's second\n");
    r = run(bob, {"commit", "-ws_cl", "0", "-message", "Bob's second"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Committed changelist")) << r.out;
    ok(alice, {"get", "-cl", "latest"});
    EXPECT_EQ(read_file(alice.workspace + "/doc/other.txt"), "other, Bob's second\n");
    EXPECT_EQ(read_file(alice.workspace + "/doc/new.txt"), "Bob's new file\n");
}

TEST_F(Cli_Team_Day_Test, ACommitWhoseAnswerIsLostIsFoundByTheNextRun) { lost_commit_answer_story(false); }

TEST_F(Cli_Team_Day_Test, ACommitUnderANewIdWhoseAnswerIsLostIsFoundByTheNextRun) { lost_commit_answer_story(true); }

// Alice's commit is killed (SIGKILL) the moment it says that the server committed it, round after
// round, each round's work of another kind. Her next run finds that changelist to be her own and
// stands on it: nothing is listed again, nothing of her work is lost, Bob gets all of it, and her
// next commit goes through. Her relay keeps what her run sends after the commit answer from the
// server, so the run waits there and the kill lands before it ends, however slow the machine.
// Bob's commit loses its answer, and the run that finds it his own is killed as it moves onto it:
// the run after finishes the move.
TEST_F(Cli_Team_Day_Test, ACommitKilledOnceTheServerCommittedItIsTheNextRunsOwn) {
    alice_through_proxy = bob_through_proxy = true;
    two_workspaces();
    commit_and_share({{"a.bin", noise(40000, 1)}, {"c.bin", noise(40000, 3)}}, "First");
    if (HasFatalFailure()) return;
    struct Round {
        const char *work;
        std::function<void()> make;
    };
    const std::vector<Round> rounds = {
        {"an edit", [&] { write_file(alice.workspace + "/a.bin", noise(40000, 10)); }},
        {"a new file", [&] { write_file(alice.workspace + "/deep/b.bin", noise(40000, 11)); }},
        {"a deletion and an edit",
         [&] {
             fs::remove(alice.workspace + "/c.bin");
             write_file(alice.workspace + "/deep/b.bin", noise(40000, 12));
         }},
    };
    uint32_t cl = 1;
    for (const Round &round : rounds) {
        SCOPED_TRACE(round.work);
        round.make();
        const Snapshot work = user_files(alice.workspace);
        const std::string committed = std::to_string(++cl);
        alice_proxy.hold_client_bytes = server_committed();
        alice_proxy.armed = true;
        Cli_Run_Result r = run_killed_at_line(alice, {"commit", "-ws_cl", "0", "-message", round.work},
                                              "Committed changelist " + committed);
        alice_proxy.armed = false;
        ASSERT_EQ(r.status, 128 + SIGKILL) << r.out;

        std::string out = ok(alice, {"changes"});
        EXPECT_TRUE(has(out, "Current Changelist: " + committed + " (Head: " + committed + ")\n")) << out;
        EXPECT_TRUE(has(out, "No changes in workspace.")) << out;
        EXPECT_EQ(user_files(alice.workspace), work) << differences(work, user_files(alice.workspace));
        out = ok(bob, {"get", "-cl", "latest"});
        EXPECT_TRUE(has(out, "Get " + committed + " succeeded")) << out;
        EXPECT_EQ(user_files(bob.workspace), work) << differences(work, user_files(bob.workspace));
    }

    write_file(bob.workspace + "/a.bin", noise(40000, 30));
    const Snapshot bobs_work = user_files(bob.workspace);
    const std::string bobs_cl = std::to_string(++cl);
    cut_bob_after_the_next_commit();
    Cli_Run_Result r = run(bob, {"commit", "-ws_cl", "0", "-message", "Bob's work"});
    EXPECT_EQ(proxy.cuts, 1) << r.out;
    proxy.armed = false;
    r = run_killed_at_line(bob, {"changes"}, "was committed as changelist " + bobs_cl + " by an earlier run");
    ASSERT_EQ(r.status, 128 + SIGKILL) << r.out;
    std::string out = ok(bob, {"changes"});
    EXPECT_TRUE(has(out, "Current Changelist: " + bobs_cl + " (Head: " + bobs_cl + ")\n")) << out;
    EXPECT_TRUE(has(out, "No changes in workspace.")) << out;
    EXPECT_EQ(user_files(bob.workspace), bobs_work) << differences(bobs_work, user_files(bob.workspace));

    for (const Cli_User *user : {&alice, &bob}) {
        write_file(user->workspace + "/" + user->email + ".txt", "later work\n");
        r = run(*user, {"commit", "-ws_cl", "0", "-message", "Later work"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has(r.out, "Committed changelist " + std::to_string(++cl))) << r.out;
        EXPECT_FALSE(has(r.out, "newer version")) << r.out;
        out = ok(*user, {"changes"});
        EXPECT_TRUE(has(out, "No changes in workspace.")) << out;
    }
}

// ---- Two people adding files under one new folder ----

// Both create the same new folder, each with a file of their own, and commit at the same moment,
// round after round. Nothing of one's work touches the other's: every commit goes through without
// a get, and a get afterwards brings each the other's files with no conflict.
TEST_F(Cli_Team_Day_Test, TwoPeopleAddingFilesUnderTheSameNewFolderBothCommit) {
    two_workspaces();
    commit_and_share({{"readme.txt", "hello\n"}}, "First");
    if (HasFatalFailure()) return;
    const int rounds = 10;
    for (int i = 0; i < rounds; i++) {
        SCOPED_TRACE("round " + std::to_string(i));
        const std::string folder_name = "race" + std::to_string(i);
        write_file(alice.workspace + "/" + folder_name + "/alice.txt", "from alice " + std::to_string(i));
        write_file(bob.workspace + "/" + folder_name + "/bob.txt", "from bob " + std::to_string(i));
        Cli_Run_Result alice_run, bob_run;
        std::thread bob_thread([&] { bob_run = run(bob, {"commit", "-ws_cl", "0", "-message", "bob"}); });
        alice_run = run(alice, {"commit", "-ws_cl", "0", "-message", "alice"});
        bob_thread.join();
        EXPECT_EQ(alice_run.status, 0) << alice_run.out;
        EXPECT_EQ(bob_run.status, 0) << bob_run.out;
    }
    for (const Cli_User *user : {&alice, &bob}) {
        std::string out = ok(*user, {"get", "-cl", "latest"});
        EXPECT_FALSE(has(out, "conflict")) << out;
        out = ok(*user, {"changes"});
        EXPECT_TRUE(has(out, "No changes in workspace.")) << out;
        for (int i = 0; i < rounds; i++) {
            const std::string folder_name = user->workspace + "/race" + std::to_string(i);
            EXPECT_EQ(read_file(folder_name + "/alice.txt"), "from alice " + std::to_string(i));
            EXPECT_EQ(read_file(folder_name + "/bob.txt"), "from bob " + std::to_string(i));
        }
    }
}

// ---- The way out of a conflict on the command line ----

// Bob's changelist holds a file in conflict beside an edit and a new file of his. The refusal of
// his commit says what a revert of that changelist undoes besides the conflict, and the per-file
// ways; the revert then keeps a copy of each file of his own work it throws away under ".vesk/"
// and says where.
TEST_F(Cli_Team_Day_Test, ARevertOutOfAConflictKeepsCopiesOfTheOtherWorkItUndoes) {
    two_workspaces();
    commit_and_share({{"a.txt", "a, first\n"}, {"c.txt", "c, first\n"}}, "First");
    if (HasFatalFailure()) return;
    write_file(alice.workspace + "/a.txt", "a, Alice's\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "Alice's a"});
    write_file(bob.workspace + "/a.txt", "a, Bob's\n");
    write_file(bob.workspace + "/c.txt", "c, Bob's\n");
    write_file(bob.workspace + "/new_level.txt", "Bob's new level\n");
    ok(bob, {"get", "-cl", "latest"});
    ASSERT_TRUE(has(ok(bob, {"changes", "-ws_cl", "1"}), "[NR]a.txt")) << "no conflict recorded";

    Cli_Run_Result r = run(bob, {"commit", "-ws_cl", "1", "-message", "Bob's work"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "Cannot Shelve, a.txt has conflicts that need to be resolved.")) << r.out;
    EXPECT_TRUE(has(r.out, "vesk revert -ws_cl 1")) << r.out;
    EXPECT_TRUE(has(r.out, "c.txt (edited: put back as it was)")) << r.out;
    EXPECT_TRUE(has(r.out, "new_level.txt (new: deleted)")) << r.out;
    EXPECT_TRUE(has(r.out, "Resolve Conflicts")) << r.out;

    r = run(bob, {"revert", "-ws_cl", "1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(fs::exists(bob.workspace + "/new_level.txt"));
    EXPECT_EQ(read_file(bob.workspace + "/c.txt"), "c, first\n");
    std::map<std::string, std::string> kept;
    fs::path reverted = fs::path(bob.workspace) / ".vesk" / "reverted";
    ASSERT_TRUE(fs::is_directory(reverted)) << r.out;
    for (const auto &entry : fs::recursive_directory_iterator(reverted))
        if (entry.is_regular_file()) kept[entry.path().filename().string()] = read_file(entry.path().string());
    EXPECT_EQ(kept["new_level.txt"], "Bob's new level\n");
    EXPECT_EQ(kept["c.txt"], "c, Bob's\n");
    EXPECT_EQ(kept["a.txt"], "a, Bob's\n");
    for (const char *name : {"new_level.txt", "c.txt", "a.txt"})
        EXPECT_TRUE(has(r.out, std::string("Kept a copy of ") + name + " in .vesk/reverted/")) << r.out;
    // Nothing of the copies is ever a change of the workspace.
    EXPECT_TRUE(has(ok(bob, {"changes"}), "No changes in workspace.")) << "the copies show as changes";
}

// ---- A file that cannot be read ----

// One file of the changelist cannot be read: it is left out with a warning naming it, the rest is
// committed, and it stays a change of its changelist until it can be read again; then it commits.
TEST_F(Cli_Team_Day_Test, AnUnreadableFileIsLeftOutAndTheRestIsCommitted) {
    start_server();
    as_unprivileged(alice);
    init(alice);
    write_file(alice.workspace + "/ok.txt", "ok, first\n");
    write_file(alice.workspace + "/secret.txt", "secret, first\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "First"});
    write_file(alice.workspace + "/ok.txt", "ok, edited\n");
    write_file(alice.workspace + "/secret.txt", "secret, edited\n");
    ASSERT_EQ(chmod((alice.workspace + "/secret.txt").c_str(), 0), 0);

    Cli_Run_Result r = run(alice, {"commit", "-ws_cl", "0", "-message", "Edits"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "secret.txt is left out of the shelve: it cannot be read")) << r.out;
    EXPECT_TRUE(has(r.out, "Committed changelist 2")) << r.out;
    std::string out = ok(alice, {"changes", "-ws_cl", "1"});
    EXPECT_TRUE(has(out, "secret.txt")) << out;
    EXPECT_FALSE(has(out, "ok.txt")) << out;

    // Nothing but the unreadable file: the commit fails and says so.
    r = run(alice, {"commit", "-ws_cl", "0", "-message", "Again"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "every changed file in it is left out (secret.txt is left out: it cannot be read), then commit again"))
        << r.out;

    ASSERT_EQ(chmod((alice.workspace + "/secret.txt").c_str(), 0644), 0);
    r = run(alice, {"commit", "-ws_cl", "0", "-message", "Secret"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Committed changelist 3")) << r.out;
    EXPECT_TRUE(has(ok(alice, {"changes"}), "No changes in workspace."));
}

// ---- A switch to another project and back ----

// Bob has an uncommitted edit when he switches his workspace to another project and back: he
// stands where he stood, his edit is still his edit, and a get of Alice's newer work records no
// conflict.
TEST_F(Cli_Team_Day_Test, ASwitchToAnotherProjectAndBackLeavesTheWorkspaceAsItWas) {
    two_workspaces();
    commit_and_share({{"a.txt", "a, first\n"}}, "First");
    if (HasFatalFailure()) return;
    // A second project, made by a second administrator.
    ok(alice, {"user-add", "-email", "admin2@example.com", "-role", "admin"});
    Test_Client admin;
    ASSERT_TRUE(admin.log_in(port, "admin2@example.com")) << admin.failure;
    ASSERT_EQ(admin.call(server_projects_test::project_add("Other")).error, Vesk_Command_Error::NONE);
    ASSERT_EQ(admin.call(server_projects_test::branch_add(2, "main")).error, Vesk_Command_Error::NONE);

    write_file(bob.workspace + "/a.txt", "a, Bob's edit\n");
    std::string out = ok(bob, {"changes", "-ws_cl", "1"});
    ASSERT_TRUE(has(out, "Current Changelist: 1 (Head: 1)")) << out;
    ASSERT_TRUE(has(out, "[*][  ][  ]a.txt")) << out;
    ok(bob, {"switch-branch", "-project", "2", "-branch", "main"});
    ok(bob, {"switch-branch", "-project", "1", "-branch", "dev"});
    out = ok(bob, {"changes", "-ws_cl", "1"});
    EXPECT_TRUE(has(out, "Current Changelist: 1 (Head: 1)")) << out;
    EXPECT_TRUE(has(out, "[*][  ][  ]a.txt")) << out;

    write_file(alice.workspace + "/b.txt", "b, Alice's\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "Alice's b"});
    out = ok(bob, {"get", "-cl", "latest"});
    EXPECT_FALSE(has(out, "onflict")) << out;
    EXPECT_EQ(read_file(bob.workspace + "/a.txt"), "a, Bob's edit\n");
    EXPECT_EQ(read_file(bob.workspace + "/b.txt"), "b, Alice's\n");
    out = ok(bob, {"changes", "-ws_cl", "1"});
    EXPECT_TRUE(has(out, "Current Changelist: 2 (Head: 2)")) << out;
    EXPECT_TRUE(has(out, "[*][  ][  ]a.txt")) << out;
}

// ---- A changelist with nothing left to commit ----

// Bob's refused commit left a shelf; he reverted everything. A commit then says there is nothing
// to commit, not that files have newer versions, and fails: no commit ends 0 having done nothing.
TEST_F(Cli_Team_Day_Test, ACommitWithNothingLeftSaysSoAndFails) {
    bob_gives_up_a_refused_edit();
    if (HasFatalFailure()) return;
    Cli_Run_Result r = run(bob, {"commit", "-ws_cl", "0", "-message", "Nothing"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "Nothing to commit: the workspace has no changes")) << r.out;
    EXPECT_FALSE(has(r.out, "newer version")) << r.out;
}
