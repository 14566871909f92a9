// Histories that move folders about, against a real `vesk server`: a folder moved away and some of
// its files moved back, by hand in a watched workspace and committed through the windowed client,
// and imported from the real `git` through the importer's requests (see Git_Import_Fixture.h); and
// an import that a refused commit stopped, continued in a new session. A second user gets every
// changelist and compares it with what was committed (`git archive` of the commit for an import).
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Cli_Server_Helpers.h"
#include "Git_Import_Fixture.h"
#include "Git_Repo_Helpers.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Git_Reader.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"

namespace {

using namespace cli_test;

using git_test::Commit_Fact;

class Client_Git_Import_Moves_Test : public git_test::Git_Import_Fixture {
  protected:
    // Alice's session on the history of make_folder_moved_back.sh (four commits), read, and the
    // import prepared without its authors; `before_opening` runs while her workspace is free.
    std::vector<Commit_Fact> open_prepared(const std::function<void()> &before_opening = {}) {
        prepare("make_folder_moved_back.sh");
        std::vector<Commit_Fact> commits = git_commits();
        EXPECT_EQ(commits.size(), 4u);
        if (before_opening) before_opening();
        open_client();
        read_repository();
        import()->do_not_import_users = true;
        vesk_import_git_prepare_to_import(client);
        return commits;
    }

    // Bob gets each commit's changelist in turn (found by the hash its comment starts with): his
    // files equal the commit's tree.
    void expect_every_changelist(const std::vector<Commit_Fact> &commits) {
        std::map<uint32_t, std::string> lines = cl_lines();
        ASSERT_EQ(lines.size(), commits.size());
        size_t i = 0;
        for (const auto &[cl_id, line] : lines) {
            const Commit_Fact &commit = commits[i++];
            SCOPED_TRACE(commit.hash + " " + commit.subject);
            std::string out = ok(bob, {"print", "-cl", std::to_string(cl_id)});
            EXPECT_TRUE(has(out, commit.hash + " " + commit.subject)) << out;
            expect_tree(cl_id, commit.hash);
        }
    }
};

// The same three steps made by hand in Alice's watched workspace and committed through the commit
// window's procedure: a commit's deletions leave no deletion behind for the next commit, and the
// folder made again with two of its files commits and is got as it is.
TEST_F(Client_Git_Import_Moves_Test, AFolderMovedAwayAndPartlyBackIsCommittedThroughTheWindowedClient) {
    server = &start_server();
    init(alice);
    ok(alice, {"user-add", "-email", bob.email});
    init(bob);
    const std::string ws = alice.workspace + "/";
    write_file(ws + "README", "read me\n");
    fs::create_directories(ws + "msdos");
    for (const char *name : {"Makefile.bor", "Makefile.tc", "zlib.def"}) write_file(ws + "msdos/" + name, name);
    open_client();
    // The changes the session holds, as the changes panel lists them.
    auto changed = [&] {
        std::set<std::string> paths;
        for (const Vesk_Workspace_Changelist &ws_cl : client->workspace->ws_changelists)
            for (const Vesk_Workspace_File *ws_file : ws_cl.files) paths.insert(std::string(ws_file->relative_path));
        return paths;
    };
    auto wait_for_changes = [&](const std::set<std::string> &expected) {
        EXPECT_TRUE(run_until([&] { return is_settled() && changed() == expected; })) << session_log();
    };
    wait_for_changes({".vesk_ignore", "README", "msdos/", "msdos/Makefile.bor", "msdos/Makefile.tc", "msdos/zlib.def"});
    commit_as_the_window_does("A folder of three files", 1);

    fs::create_directories(ws + "old");
    fs::rename(ws + "msdos", ws + "old/msdos");
    wait_for_changes({"msdos/", "msdos/Makefile.bor", "msdos/Makefile.tc", "msdos/zlib.def", "old/", "old/msdos/",
                      "old/msdos/Makefile.bor", "old/msdos/Makefile.tc", "old/msdos/zlib.def"});
    commit_as_the_window_does("Move the folder away", 2);
    EXPECT_EQ(changed(), std::set<std::string>{}) << session_log();

    fs::create_directories(ws + "msdos");
    for (const char *name : {"Makefile.bor", "Makefile.tc"}) fs::rename(ws + "old/msdos/" + name, ws + "msdos/" + name);
    wait_for_changes({"msdos/", "msdos/Makefile.bor", "msdos/Makefile.tc", "old/msdos/Makefile.bor", "old/msdos/Makefile.tc"});
    commit_as_the_window_does("Move two files back", 3);
    EXPECT_EQ(changed(), std::set<std::string>{}) << session_log();
    close_client();

    ok(bob, {"get", "-cl", "latest"});
    Snapshot got = user_files(bob.workspace);
    EXPECT_EQ(got, (Snapshot{{".vesk_ignore", read_file(ws + ".vesk_ignore")},
                             {"README", "read me\n"},
                             {"msdos/Makefile.bor", "Makefile.bor"},
                             {"msdos/Makefile.tc", "Makefile.tc"},
                             {"old/msdos/zlib.def", "zlib.def"}}));
}

// A folder moves away and two of its three files come back to a new folder of the old name: the
// importer reconciles only the paths git says changed, and the command line a whole tree; both
// must give the branch the same state. Every commit makes its changelist, and each is got as git
// has it.
TEST_F(Client_Git_Import_Moves_Test, AFolderMovedAwayAndPartlyBackIsImportedCommitByCommit) {
    std::vector<Commit_Fact> commits = open_prepared();
    ASSERT_EQ(commits.size(), 4u);
    run_import();
    ASSERT_EQ(import()->state, Vesk_Import_Git_State::OK) << session_log();
    EXPECT_EQ(import()->commits_importing.num_with_changelist, 4);
    EXPECT_TRUE(log_lines_with("Assert Failed").empty()) << session_log();
    close_client();
    expect_every_changelist(commits);
}

// The commit of the third commit is refused (Carol holds the lock of a file it deletes), after its
// shelve gave the new folder of that commit an asset id. A new session continues from that commit
// once the lock is given up: every changelist of the import, the new folder's among them, is got
// by a fresh workspace as git has it, and the failure said why.
TEST_F(Client_Git_Import_Moves_Test, AnImportContinuedAfterARefusedCommitLeavesChangelistsEveryoneCanGet) {
    std::vector<Commit_Fact> commits = open_prepared([&] {
        ok(alice, {"user-add", "-email", carol.email});
        init(carol);
    });
    ASSERT_EQ(commits.size(), 4u);
    // Asked while the second commit is under way: the run stops once it is done.
    int64_t next = 0;
    ASSERT_NO_FATAL_FAILURE(run_import_stopping_at(1, next));
    ASSERT_EQ(next, 2);

    // Carol's edit of a file the third commit deletes takes its lock (her own lock rules).
    ok(carol, {"get", "-cl", "latest"});
    write_file(carol.workspace + "/.vesk_locks", "*.bor\n");
    write_file(carol.workspace + "/old/msdos/Makefile.bor", "Carol's edit\n");
    ok(carol, {"changes"});
    import()->state = Vesk_Import_Git_State::NONE;
    run_import();
    ASSERT_EQ(import()->state, Vesk_Import_Git_State::FAILED) << session_log();
    EXPECT_EQ(import()->commits_importing.current, 2);
    const std::string refusal = "another user holds the lock of a file it changes";
    EXPECT_TRUE(has(import()->failure, refusal)) << import()->failure;
    EXPECT_FALSE(log_lines_with("Failed to commit git commit " + commits[2].hash).empty()) << session_log();
    close_client();
    ok(carol, {"revert", "-ws_cl", "all"});

    // Import From Hash at the failed commit, in a new session.
    open_client();
    read_repository();
    import()->do_not_import_users = true;
    import()->commit_from_index = vesk_import_git_find_commit(import(), commits[2].hash);
    ASSERT_EQ(import()->commit_from_index, 2);
    vesk_import_git_prepare_to_import(client);
    run_import();
    ASSERT_EQ(import()->state, Vesk_Import_Git_State::OK) << session_log();
    close_client();

    expect_every_changelist(commits);
    EXPECT_EQ(read_file(bob.workspace + "/newdir/a.txt"), "a\n");
}

}  // namespace
