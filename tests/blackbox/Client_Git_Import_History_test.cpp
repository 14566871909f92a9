// The git import of histories as real projects have them, through the importer's requests against a
// real `vesk server`, with the real `git` (see Git_Import_Fixture.h): a tracked rules file, a link
// that becomes a folder, files a workspace cannot keep, a history that tracks the workspace's own
// data, an import continued in a new session, authors that are inactive users or that the server
// refuses, and messages with control characters. Bob checks each changelist with the command line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Cli_Server_Helpers.h"
#include "Git_Import_Fixture.h"
#include "Git_Repo_Helpers.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Git_Reader.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace.h"

namespace {

using namespace cli_test;

using git_test::Commit_Fact;
using git_test::shell;
using git_test::shell_quoted;

class Client_Git_Import_History_Test : public git_test::Git_Import_Fixture {
  protected:
    // One more commit on "main" in Alice's repository, by `author` <`email`>, with `message`.
    void git_commit(const std::string &file, const std::string &message, const std::string &author = "Ann Author",
                    const std::string &email = "ann@example.org") {
        std::string out = shell("cd " + shell_quoted(alice.workspace) + " && printf 'x\\n' >> " + shell_quoted(file) +
                                " && git add -A && GIT_AUTHOR_DATE='1710000000 +0000' GIT_AUTHOR_NAME=" + shell_quoted(author) +
                                " GIT_AUTHOR_EMAIL=" + shell_quoted(email) + " git commit -q -m " + shell_quoted(message) +
                                " 2>&1");
        ASSERT_TRUE(out.empty()) << out;
    }

    // Alice's session on the history the script made, with its data read and the import prepared
    // (authors imported as users only when `users`); `commits` takes the branch's commits.
    void open_prepared(const std::string &script, size_t num_commits, std::vector<Commit_Fact> &commits,
                       bool users = false) {
        prepare(script);
        commits = git_commits();
        ASSERT_EQ(commits.size(), num_commits);
        open_client();
        read_repository();
        import()->do_not_import_users = !users;
        vesk_import_git_prepare_to_import(client);
    }

    // Runs the prepared import to its successful end.
    void import_to_the_end() {
        run_import();
        ASSERT_EQ(import()->state, Vesk_Import_Git_State::OK) << session_log();
    }

    // The changelist made from each commit, by hash.
    std::map<std::string, uint32_t> changelists() {
        return std::map<std::string, uint32_t>(import()->commit_hash_to_cl_id.begin(), import()->commit_hash_to_cl_id.end());
    }

    // The seconds of the first duration ("12s", "1m 05s", "350ms") in a log line.
    static double seconds_in(const std::string &line) {
        size_t open = line.find('(');
        if (open == std::string::npos) return -1;
        std::string text = line.substr(open + 1);
        if (text.find("ms") < text.find(')')) return std::stod(text) / 1000;
        size_t minute = text.find("m ");
        if (minute < text.find(')')) return 60 * std::stod(text) + std::stod(text.substr(minute + 2));
        return std::stod(text);
    }
};

// ---- .git and the rules file --------------------------------------------------------------------

// The branch's newest commit tracks a ".vesk_ignore" that has no rule for ".git/" and leaves out
// "*.log"; the repository was moved into a workspace made beforehand. The first checkout removes
// the workspace's own rules file (git's index stands at the newest commit), yet no changelist holds
// anything of ".git/", and the rules of the import's start stay: every log file git tracks is
// imported, in every changelist after its commit.
TEST_F(Client_Git_Import_History_Test, ATrackedRulesFileNeitherImportsGitDataNorChangesTheRulesMidImport) {
    std::vector<Commit_Fact> commits;
    ASSERT_NO_FATAL_FAILURE(open_prepared("make_tracked_rules.sh", 3, commits));
    // Bob's own rules would keep the tracked one from being got: he has none.
    fs::remove(bob.workspace + "/.vesk_ignore");
    ASSERT_NO_FATAL_FAILURE(import_to_the_end());
    std::map<std::string, uint32_t> cl_of = changelists();
    close_client();

    ASSERT_EQ(cl_lines().size(), commits.size());
    std::vector<std::string> printed;
    for (const Commit_Fact &commit : commits) {
        SCOPED_TRACE(commit.hash);
        ASSERT_TRUE(cl_of.count(commit.hash));
        printed.push_back(ok(bob, {"print", "-cl", std::to_string(cl_of[commit.hash])}));
        EXPECT_FALSE(has(printed.back(), ".git")) << printed.back();
        expect_tree(cl_of[commit.hash], commit.hash);
    }
    // The log files (which tree snapshots leave out) are in the changelists of their commits.
    EXPECT_TRUE(has(printed[0], "\n+ build.log\n")) << printed[0];
    EXPECT_TRUE(has(printed[1], "\n+ .vesk_ignore\n")) << printed[1];
    EXPECT_TRUE(has(printed[2], "\n* build.log\n") && has(printed[2], "\n+ notes.log\n")) << printed[2];
}

// A link in the history becomes a real folder with a file: that commit makes a changelist with
// the file, which every later changelist keeps, and its tag lands on it. The link itself is left
// out, and said to be.
TEST_F(Client_Git_Import_History_Test, ALinkReplacedByAFolderIsImportedWithItsTag) {
    std::vector<Commit_Fact> commits;
    ASSERT_NO_FATAL_FAILURE(open_prepared("make_link_to_folder.sh", 3, commits));
    ASSERT_NO_FATAL_FAILURE(import_to_the_end());
    std::map<std::string, uint32_t> cl_of = changelists();
    std::vector<std::string> summary = vesk_import_git_summary(import());
    close_client();

    ASSERT_EQ(cl_lines().size(), commits.size());
    expect_tree(cl_of[commits[0].hash], commits[0].hash, {"outdir"});
    expect_tree(cl_of[commits[1].hash], commits[1].hash);
    expect_tree(cl_of[commits[2].hash], commits[2].hash);
    EXPECT_EQ(read_file(bob.workspace + "/outdir/pwn.txt"), "inside\n");
    std::string tags = ok(bob, {"tag-list", "-cl", std::to_string(cl_of[commits[1].hash])});
    EXPECT_TRUE(has(tags, "real-folder")) << tags;
    ASSERT_GE(summary.size(), 5u);
    EXPECT_EQ(summary[0], "Commits: 3 of 3 imported; 3 made a changelist");
    EXPECT_EQ(summary[3], "Left out: 1 file git tracks");
    EXPECT_EQ(summary[4], "  1 symbolic link: outdir");
}

// A rename that changes only letter case, of a file and of a folder, is carried through: the
// commit that makes it records the renames, and every later changelist holds the new names only.
TEST_F(Client_Git_Import_History_Test, ARenameOfLetterCaseIsKeptInEveryLaterChangelist) {
    std::vector<Commit_Fact> commits;
    ASSERT_NO_FATAL_FAILURE(open_prepared("make_case_rename.sh", 4, commits));
    ASSERT_NO_FATAL_FAILURE(import_to_the_end());
    std::map<std::string, uint32_t> cl_of = changelists();
    close_client();

    ASSERT_EQ(cl_lines().size(), commits.size());
    for (const Commit_Fact &commit : commits) {
        SCOPED_TRACE(commit.hash);
        ASSERT_TRUE(cl_of.count(commit.hash));
        expect_tree(cl_of[commit.hash], commit.hash);
    }
    std::string renamed = ok(bob, {"print", "-cl", std::to_string(cl_of[commits[1].hash])});
    EXPECT_TRUE(has(renamed, "README.md -> Readme.md")) << renamed;
    EXPECT_FALSE(has(renamed, "- README.md")) << renamed;
    EXPECT_TRUE(has(renamed, "Docs/ -> docs/")) << renamed;
    // Bob stands at the last changelist: the new names only, the last content.
    ok(bob, {"get", "-cl", "latest"});
    EXPECT_EQ(read_file(bob.workspace + "/Readme.md"), "read me again\n");
    EXPECT_FALSE(fs::exists(bob.workspace + "/README.md"));
    EXPECT_EQ(read_file(bob.workspace + "/docs/guide.txt"), "guide\n");
    EXPECT_FALSE(fs::exists(bob.workspace + "/Docs"));
}

// ---- What is left out ---------------------------------------------------------------------------

// Files that the default rules ignore, names a workspace cannot keep, a link and case twins are
// left out of every changelist; before the start the review knows the newest commit's ignored
// files, and at the end the summary counts and names each kind, the commits that made no
// changelist and why, and the executable marks that are not kept.
TEST_F(Client_Git_Import_History_Test, WhatIsLeftOutIsWarnedOfBeforeTheStartAndCountedAndNamedAtTheEnd) {
    std::vector<Commit_Fact> commits;
    ASSERT_NO_FATAL_FAILURE(open_prepared("make_left_out.sh", 4, commits));
    // The newest commit still tracks "proj.user" ("lib.obj" is deleted by then).
    EXPECT_EQ(import()->num_tip_ignored, 1);
    EXPECT_EQ(import()->tip_ignored_examples, (std::vector<std::string>{"proj.user"}));
    ASSERT_NO_FATAL_FAILURE(import_to_the_end());
    std::map<std::string, uint32_t> cl_of = changelists();
    std::vector<std::string> summary = vesk_import_git_summary(import());
    std::string log = session_log();
    close_client();

    std::vector<std::string> expected = {
        "Commits: 4 of 4 imported; 2 made a changelist, 2 made none (1 changed nothing an import keeps, 1 changed only "
        "files that are left out)",
        "Users: none to create",
        "Tags: none to add",
        "Left out: 9 files git tracks",
        "  2 ignored by the workspace's rules: lib.obj, proj.user",
        "  4 names that cannot be kept in a workspace: back\\slash.txt, caf\351.txt, line\nfeed.txt, tab\tname.txt",
        "  1 symbolic link: link.c",
        "  2 names that differ from another's only in letter case: Twin.txt, twin.txt",
        "Not kept: the executable mark of 2 files (run.sh, main.c)",
    };
    EXPECT_EQ(summary, expected);
    // The log says the same, its control bytes escaped.
    EXPECT_TRUE(has(log, "Left out: 9 files git tracks")) << log;
    EXPECT_TRUE(has(log, "line\\nfeed.txt, tab\\tname.txt")) << log;

    // Two changelists, each with what git tracks less what is left out.
    std::vector<std::string> left_out = {"lib.obj", "proj.user", "back\\slash.txt", "caf\351.txt", "line\nfeed.txt",
                                         "tab\tname.txt", "link.c", "Twin.txt", "twin.txt"};
    ASSERT_EQ(cl_lines().size(), 2u);
    EXPECT_FALSE(cl_of.count(commits[2].hash) && cl_of[commits[2].hash] != cl_of[commits[1].hash]);
    expect_tree(cl_of[commits[0].hash], commits[0].hash, left_out);
    expect_tree(cl_of[commits[1].hash], commits[1].hash, left_out);
}

// ---- The workspace's own data -------------------------------------------------------------------

// A history that tracks ".vesk/workspace.cfg" is refused before the start, naming the path; forced
// past that, its checkout is refused before git writes anything, and the workspace's settings stay.
TEST_F(Client_Git_Import_History_Test, AHistoryTrackingTheWorkspacesOwnDataIsRefusedNamingThePath) {
    prepare("make_vesk_data.sh");
    std::vector<Commit_Fact> commits = git_commits();
    ASSERT_EQ(commits.size(), 3u);
    open_client();
    read_repository("", false);
    EXPECT_EQ(import()->vesk_data_path, ".vesk/workspace.cfg");
    EXPECT_FALSE(log_lines_with("tracks .vesk/workspace.cfg, inside a folder of the workspace's own data").empty())
        << session_log();

    vesk_import_git_prepare(import());
    import()->do_not_import_users = true;
    run_import();
    EXPECT_EQ(import()->state, Vesk_Import_Git_State::FAILED) << session_log();
    EXPECT_EQ(import()->commits_importing.current, 1);
    EXPECT_FALSE(log_lines_with("Git commit " + commits[1].hash + " tracks .vesk/workspace.cfg").empty()) << session_log();
    close_client();
    std::string settings = read_file(alice.workspace + "/.vesk/workspace.cfg");
    EXPECT_TRUE(has(settings, "email = 17:alice@example.com\n")) << settings;
    EXPECT_FALSE(has(settings, "not the workspace settings")) << settings;
    EXPECT_EQ(cl_lines().size(), 1u);
}

// ---- Continuing in another session --------------------------------------------------------------

// A first session imports five commits and stops; a second one continues from the next hash with
// the tags: the tags of commits the first session imported are found by their changelists'
// comments, and every tag is added, on the right changelist.
TEST_F(Client_Git_Import_History_Test, ContinuingFromAHashInANewSessionAddsTheTagsOfEarlierRuns) {
    std::vector<Commit_Fact> commits;
    prepare("make_history.sh");
    commits = git_commits();
    ASSERT_EQ(commits.size(), 8u);
    open_client();
    read_repository();
    import()->do_not_import_users = true;
    import()->do_not_import_tags = true;
    vesk_import_git_prepare_to_import(client);
    int64_t next = 0;
    ASSERT_NO_FATAL_FAILURE(run_import_stopping_at(5, next));
    close_client();

    open_client();
    read_repository();
    import()->do_not_import_users = true;
    import()->commit_from_index = vesk_import_git_find_commit(import(), commits[(size_t)next].hash);
    ASSERT_EQ(import()->commit_from_index, next);
    vesk_import_git_prepare_to_import(client);
    EXPECT_EQ(import()->num_tags_placeable, 3);
    ASSERT_NO_FATAL_FAILURE(import_to_the_end());
    EXPECT_EQ(import()->tags_importing.num_done, 3);
    close_client();

    std::map<uint32_t, std::string> lines = cl_lines();
    ASSERT_EQ(lines.size(), commits.size());
    // Changelists come in commit order.
    std::map<std::string, uint32_t> cl_of;
    size_t i = 0;
    for (const auto &[cl_id, line] : lines) cl_of[commits[i++].hash] = cl_id;
    for (const auto &[tag, index] : std::vector<std::pair<std::string, size_t>>{{"v1.0", 2}, {"beta", 4}, {"42_git", 6}}) {
        std::string out = ok(bob, {"tag-list", "-cl", std::to_string(cl_of[commits[index].hash])});
        EXPECT_TRUE(has(out, tag)) << tag << "\n" << out;
    }
}

// ---- Progress -----------------------------------------------------------------------------------

// At every tick of the import, the commits counted as imported have their changelists on the
// server (as the session's synced record of the project says), and a changelist being shelved is
// that of the commit the import shows as current.
TEST_F(Client_Git_Import_History_Test, ProgressCountsOnlyWhatIsDoneAndShowsTheCommitUnderWay) {
    std::vector<Commit_Fact> commits;
    ASSERT_NO_FATAL_FAILURE(open_prepared("make_history.sh", 8, commits));
    int64_t ticks_shelving = 0;
    run_import({}, [&] {
        const Vesk_Import_Git_Commits_Importing &c = import()->commits_importing;
        Vesk_Project *project = vesk_client_get_project(client);
        int64_t committed = 0;
        for (const Vesk_Changelist_Entry &entry : project->cl_db.cl_entries)
            if (entry.project_commit_id != 0) committed++;
        EXPECT_LE(c.current - c.first, committed) << session_log();
        for (const Vesk_Changelist_Shelve &shelve : client->shelves_in_progress) {
            Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(client->workspace.get(), shelve.ws_cl_id);
            ASSERT_NE(ws_cl, nullptr);
            ASSERT_LT(c.current, (int64_t)import()->commits.size());
            EXPECT_TRUE(ws_cl->comment.starts_with(import()->commits[(size_t)c.current].hash + " "))
                << ws_cl->comment << " while at " << import()->commits[(size_t)c.current].hash;
            ticks_shelving++;
        }
    });
    ASSERT_EQ(import()->state, Vesk_Import_Git_State::OK) << session_log();
    EXPECT_GT(ticks_shelving, 0);
    EXPECT_EQ(import()->commits_importing.current, 8);
}

// ---- Authors ------------------------------------------------------------------------------------

// With the importer's defaults every git author becomes an inactive user, and every changelist is
// committed under its commit's author all the same.
TEST_F(Client_Git_Import_History_Test, TheDefaultsKeepEveryCommitsAuthorAsAnInactiveUser) {
    std::vector<Commit_Fact> commits;
    ASSERT_NO_FATAL_FAILURE(open_prepared("make_history.sh", 8, commits, true));
    ASSERT_NO_FATAL_FAILURE(import_to_the_end());
    EXPECT_TRUE(log_lines_with("is committed by you").empty()) << session_log();
    std::map<std::string, uint32_t> cl_of = changelists();
    close_client();

    std::string users = ok(alice, {"user-list"});
    for (const char *name : {"Ann Author", "Ben Builder"}) {
        size_t at = users.find(name);
        ASSERT_NE(at, std::string::npos) << users;
        size_t start = users.rfind('\n', at) + 1;
        std::string line = users.substr(start, users.find('\n', at) - start);
        EXPECT_TRUE(has(line, "INACTIVE")) << line;
    }
    for (const Commit_Fact &commit : commits) {
        std::string out = ok(bob, {"print", "-cl", std::to_string(cl_of[commit.hash])});
        std::string author = commit.author_email == "ann@example.org" ? "Ann Author" : "Ben Builder";
        EXPECT_TRUE(has(out, "Committed By: " + author + "\n")) << out;
    }
}

// ---- Log lines ----------------------------------------------------------------------------------

// The log says what was done: an author whose name the server refuses is not counted among the
// users made (its commits are the importing user's); the commits' time covers every run of a
// stopped and continued import; the tags' line comes once the last tag was added.
TEST_F(Client_Git_Import_History_Test, TheLogSaysWhatWasDoneAndHowLongItTookOverEveryRun) {
    prepare("make_history.sh");
    std::string long_name(300, 'n');
    git_commit("long.txt", "By a long name", long_name, "long@example.org");
    std::vector<Commit_Fact> commits = git_commits();
    ASSERT_EQ(commits.size(), 9u);
    // Every checkout takes a while, so that each run's part of the time shows.
    std::string wrapper = root + "/slow-git.sh";
    write_file(wrapper, "#!/bin/sh\nfor a in \"$@\"; do\n  if [ \"$a\" = checkout ]; then sleep 0.6; fi\ndone\nexec git \"$@\"\n");
    ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
    open_client();
    read_repository(wrapper);
    vesk_import_git_prepare_to_import(client);
    ASSERT_EQ(import()->users_importing.indexes.size(), 3u);
    int64_t next = 0;
    ASSERT_NO_FATAL_FAILURE(run_import_stopping_at(4, next));
    import()->state = Vesk_Import_Git_State::NONE;
    ASSERT_NO_FATAL_FAILURE(import_to_the_end());

    // Each run says so (the continued one made no user and tried none again).
    std::vector<std::string> users = log_lines_with("Finished importing 2 of 3 git users, 1 refused by the server");
    EXPECT_EQ(users.size(), 2u) << session_log();
    EXPECT_TRUE(log_lines_with("Finished importing 3 git users").empty()) << session_log();
    std::vector<std::string> finished = log_lines_with("Finished importing 9 git commits");
    ASSERT_EQ(finished.size(), 1u) << session_log();
    EXPECT_GE(seconds_in(finished[0]), 9 * 0.6) << finished[0];
    // The tags' line follows the answer to the last tag added.
    auto *ring = client->logger_data.memory_buffer;
    int64_t last_tag = -1, tags_line = -1;
    for (int64_t i = 0; i < ring->count; i++) {
        const std::string &line = circular_buffer_get(*ring, i)->msg;
        if (line.starts_with("Tag ") && line.find(" added to ") != std::string::npos) last_tag = i;
        if (line.starts_with("Finished importing 3 git tags")) tags_line = i;
    }
    EXPECT_GE(last_tag, 0) << session_log();
    EXPECT_GT(tags_line, last_tag) << session_log();
    std::vector<std::string> summary = vesk_import_git_summary(import());
    EXPECT_EQ(summary[1], "Users: 2 of 3 created, 1 refused by the server");
    EXPECT_EQ(summary[2], "  " + long_name + " <long@example.org>, refused (the user name is not valid "
                          "[USER_INVALID_USERNAME]): 1 changelist committed as alice");
    std::map<std::string, uint32_t> cl_of = changelists();
    close_client();
    std::string out = ok(bob, {"print", "-cl", std::to_string(cl_of[commits[8].hash])});
    EXPECT_TRUE(has(out, "Committed By: alice\n")) << out;
}

// ---- Control characters -------------------------------------------------------------------------

// A commit message with an escape sequence, a bell and a carriage return is stored as it is (the
// `cl-list` file holds its bytes) and shown escaped by `print`, so it never drives the terminal.
TEST_F(Client_Git_Import_History_Test, ControlCharactersOfMessagesAreStoredAsTheyAreAndShownEscaped) {
    prepare("make_history.sh");
    const std::string message = "Red \033[31malert\a\rover";
    git_commit("bell.txt", message);
    std::vector<Commit_Fact> commits = git_commits();
    open_client();
    read_repository();
    import()->do_not_import_users = true;
    import()->commit_from_index = (int64_t)commits.size() - 1;
    vesk_import_git_prepare_to_import(client);
    ASSERT_NO_FATAL_FAILURE(import_to_the_end());
    uint32_t cl_id = changelists()[commits.back().hash];
    close_client();

    std::string file = root + "/comments.txt";
    ok(bob, {"cl-list", "-project", "1", "-git_format", "yes", "-output", file});
    EXPECT_EQ(read_file(file), commits.back().hash + " " + message + "\n");
    std::string out = ok(bob, {"print", "-cl", std::to_string(cl_id)});
    EXPECT_TRUE(has(out, "Red \\x1B[31malert\\x07\\rover")) << out;
    for (char control : {'\033', '\a', '\r'}) EXPECT_EQ(out.find(control), std::string::npos) << (int)control;
}

}  // namespace
