// The git import over several runs and of authors the server refuses, through the importer's
// requests against a real `vesk server` with the real `git` (see Git_Import_Fixture.h): an import
// stopped in one session and continued from a hash in another places every tag, also those of
// commits that made no changelist in the first run, and says what every run left out; an author
// whose e-mail the server refuses is named before the start and at the end, and its commits are
// committed as the user chosen for it, never as another author. Bob checks each changelist with
// the command line against `git archive` of its commit.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Cli_Server_Helpers.h"
#include "Git_Import_Fixture.h"
#include "Git_Repo_Helpers.h"
#include "base/Vesk_Log.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Git_Reader.h"

namespace {

using namespace cli_test;

using git_test::Commit_Fact;
using git_test::shell;
using git_test::shell_quoted;

class Client_Git_Import_Runs_Test : public git_test::Git_Import_Fixture {
  protected:
    // Reads the repository in a new session and prepares an import from commit `from` on, without
    // users.
    void prepare_run(int64_t from) {
        open_client();
        read_repository();
        import()->do_not_import_users = true;
        import()->commit_from_index = from;
        vesk_import_git_prepare_to_import(client);
    }

    // The levels of the session's log lines that contain `part`.
    std::vector<Vesk_Log_Level> levels_of(const std::string &part) {
        std::vector<Vesk_Log_Level> levels;
        auto *ring = client->logger_data.memory_buffer;
        for (int64_t i = 0; ring && i < ring->count; i++) {
            const Vesk_Log_Entry *entry = circular_buffer_get(*ring, i);
            if (entry->msg.find(part) != std::string::npos) levels.push_back(entry->level);
        }
        return levels;
    }

    // The committed changelists in commit order, by the hash that begins their comment.
    std::map<std::string, uint32_t> changelists_by_hash() {
        std::map<std::string, uint32_t> cl_of;
        std::vector<Commit_Fact> commits = git_commits();
        for (const auto &[cl_id, line] : cl_lines())
            for (const Commit_Fact &commit : commits)
                if (has(line, " " + commit.hash + " ")) cl_of[commit.hash] = cl_id;
        return cl_of;
    }
};

// ---- Runs ---------------------------------------------------------------------------------------

// The history's own rules (the workspace's at the start) leave out its seven log files. Two of its
// tagged commits make no changelist: one changes only the build log, one is a merge that changes
// nothing. A first session stops after them; its log says what it left out so far. A second session
// continues from the next hash: its review counts both tags as placed, each lands on the
// changelist that holds its commit's state (Bob's get of it equals `git archive` of the tagged
// commit, less the log files), and its summary counts what both runs left out.
TEST_F(Client_Git_Import_Runs_Test, AContinuedImportPlacesTheTagsOfEarlierCommitsWithoutAChangelistAndCountsWhatEveryRunLeftOut) {
    prepare("make_ignored_log.sh");
    std::vector<Commit_Fact> commits = git_commits();
    ASSERT_EQ(commits.size(), 10u);
    // Bob's own rules file would keep the tracked one from being got.
    fs::remove(bob.workspace + "/.vesk_ignore");
    const std::vector<std::string> logs = {"build.log", "logs/1.log", "logs/2.log", "logs/3.log",
                                           "logs/4.log", "logs/5.log", "logs/6.log"};

    prepare_run(0);
    EXPECT_EQ(import()->num_tags_placeable, 3);
    int64_t next = 0;
    ASSERT_NO_FATAL_FAILURE(run_import_stopping_at(5, next));
    // The stopped run names, in its log, every file it left out (the screen names five).
    EXPECT_EQ(levels_of("Left out: 7 files git tracks"), (std::vector<Vesk_Log_Level>{Vesk_Log_Level::WARN})) << session_log();
    EXPECT_EQ(log_lines_with("  7 ignored by the workspace's rules: build.log, logs/1.log, logs/2.log, logs/3.log, "
                             "logs/4.log, logs/5.log, logs/6.log").size(),
              1u)
        << session_log();
    std::vector<std::string> screen = vesk_import_git_summary(import());
    EXPECT_NE(std::find(screen.begin(), screen.end(),
                        "  7 ignored by the workspace's rules: build.log, logs/1.log, logs/2.log, logs/3.log, logs/4.log "
                        "and 2 more"),
              screen.end());
    // Each commit without a changelist says why, and where its tags go.
    std::string first_cl = std::to_string(import()->commit_hash_to_cl_id[commits[0].hash]);
    EXPECT_EQ(log_lines_with("made no changelist: it changed only files that are left out (its tags go to changelist " +
                             first_cl + ")").size(),
              1u)
        << session_log();
    EXPECT_EQ(log_lines_with("made no changelist: it changed nothing an import keeps (its tags go to changelist " +
                             first_cl + ")").size(),
              2u)
        << session_log();
    EXPECT_TRUE(log_lines_with("made no changelist: it changed %").empty()) << session_log();
    close_client();

    prepare_run(next);
    ASSERT_EQ(import()->commits_importing.first, next);
    EXPECT_EQ(import()->num_tags_placeable, 3);
    ASSERT_NO_FATAL_FAILURE(run_import());
    ASSERT_EQ(import()->state, Vesk_Import_Git_State::OK) << session_log();
    EXPECT_EQ(import()->tags_importing.num_done, 3) << session_log();
    EXPECT_TRUE(log_lines_with("Failed to import tag").empty()) << session_log();
    std::vector<std::string> summary = vesk_import_git_summary(import());
    ASSERT_GE(summary.size(), 4u);
    EXPECT_EQ(summary[2], "Tags: 3 of 3 added");
    EXPECT_EQ(summary[3], "Left out: 7 files git tracks");
    EXPECT_EQ(log_lines_with("  7 ignored by the workspace's rules: build.log, logs/1.log, logs/2.log, logs/3.log, "
                             "logs/4.log, logs/5.log, logs/6.log").size(),
              1u)
        << session_log();
    close_client();

    // Seven changelists: the first commit's and the six builds'; each holds its commit's tree.
    std::map<std::string, uint32_t> cl_of = changelists_by_hash();
    ASSERT_EQ(cl_lines().size(), 7u);
    ASSERT_EQ(cl_of.size(), 7u);
    for (const auto &[hash, cl_id] : cl_of) expect_tree(cl_id, hash, logs);
    // Each tag on the changelist that holds its commit's state.
    std::map<std::string, std::string> tagged;  // tag -> commit
    for (const char *tag : {"log-only", "merged", "v2"})
        tagged[tag] = shell("cd " + shell_quoted(alice.workspace) + " && git rev-parse --short " + tag + "^{commit} | tr -d '\\n'");
    for (const auto &[tag, hash] : tagged) {
        SCOPED_TRACE(tag);
        uint32_t cl_id = tag == "v2" ? cl_of[commits.back().hash] : cl_of[commits[0].hash];
        std::string out = ok(bob, {"tag-list", "-cl", std::to_string(cl_id)});
        EXPECT_TRUE(has(out, tag)) << out;
        expect_tree(cl_id, hash, logs);
    }
}

// ---- Authors ------------------------------------------------------------------------------------

// Three authors the server refuses: "tr1cks <tr1cks>", "cy@example.org <cy@example.org@laptop>"
// (whose name is the e-mail of the author Cy) and one whose name has a tab. The administrator
// replaces tr1cks with Ann. The server's rule tells the other two refusals, so neither is asked of
// the server; tr1cks's commit is Ann's, the other two authors' are the importing user's (never
// Cy's), and the end names each with the reason and where its changelists went. Nothing is left
// out, so the summary's line of it is no warning; the executable marks are.
TEST_F(Client_Git_Import_Runs_Test, AuthorsTheServerRefusesAreNamedAndCommittedAsTheUserChosenForThem) {
    prepare("make_history.sh");
    struct Author {
        std::string name, email, file;
    } authors[] = {{"tr1cks", "tr1cks", "tricks.txt"},
                   {"Cy Coder", "cy@example.org", "cy.txt"},
                   {"cy@example.org", "cy@example.org@laptop", "laptop.txt"},
                   {"cy@example.org", "cy@example.org@laptop", "laptop2.txt"},
                   {"Tab\tName", "tab@example.org", "tab.txt"}};
    for (const Author &a : authors) {
        std::string out = shell("cd " + shell_quoted(alice.workspace) + " && printf 'x\\n' > " + shell_quoted(a.file) +
                                " && chmod +x " + shell_quoted(a.file) +
                                " && git add -A && GIT_AUTHOR_NAME=" + shell_quoted(a.name) + " GIT_AUTHOR_EMAIL=" +
                                shell_quoted(a.email) + " git commit -q -m " + shell_quoted("Commit of " + a.file) + " 2>&1");
        ASSERT_TRUE(out.empty()) << out;
    }
    std::vector<Commit_Fact> commits = git_commits();
    ASSERT_EQ(commits.size(), 13u);
    open_client();
    read_repository();
    import()->do_not_import_tags = true;

    // The administrator replaces tr1cks with Ann.
    auto tricks = std::find_if(import()->users.begin(), import()->users.end(),
                               [&](const Vesk_Import_User &u) { return u.username == "tr1cks"; });
    ASSERT_NE(tricks, import()->users.end());
    tricks->do_not_import = true;
    tricks->import_as_username_lowercase = "ann author";
    vesk_import_git_prepare_to_import(client);
    EXPECT_EQ(import()->users_importing.indexes.size(), 5u);
    ASSERT_NO_FATAL_FAILURE(run_import());
    ASSERT_EQ(import()->state, Vesk_Import_Git_State::OK) << session_log();
    // Never asked of the server: the rule said its answer.
    EXPECT_TRUE(log_lines_with("Adding the user failed").empty()) << session_log();
    std::vector<std::string> summary = vesk_import_git_summary(import());
    std::vector<std::string> users(summary.begin() + 1, summary.begin() + 4);
    EXPECT_EQ(users, (std::vector<std::string>{
                         "Users: 3 of 5 created, 2 refused by the server",
                         "  cy@example.org <cy@example.org@laptop>, refused (the e-mail is not valid [USER_INVALID_EMAIL]): "
                         "2 changelists committed as alice",
                         "  Tab\tName <tab@example.org>, refused (the user name is not valid [USER_INVALID_USERNAME]): 1 "
                         "changelist committed as alice"}));
    EXPECT_EQ(levels_of("  cy@example.org <cy@example.org@laptop>, refused"), (std::vector<Vesk_Log_Level>{Vesk_Log_Level::WARN}));
    EXPECT_EQ(log_lines_with("  Tab\\tName <tab@example.org>, refused").size(), 1u) << session_log();
    EXPECT_EQ(levels_of("Left out: none of the files git tracks"), (std::vector<Vesk_Log_Level>{Vesk_Log_Level::INFO}));
    EXPECT_EQ(levels_of("Not kept: the executable mark of 5 files"), (std::vector<Vesk_Log_Level>{Vesk_Log_Level::WARN}));
    close_client();

    std::map<std::string, uint32_t> cl_of = changelists_by_hash();
    ASSERT_EQ(cl_of.size(), commits.size());
    std::map<std::string, std::string> committed_by = {{"tr1cks", "Ann Author"},
                                                       {"cy@example.org", "Cy Coder"},
                                                       {"cy@example.org@laptop", "alice"},
                                                       {"tab@example.org", "alice"},
                                                       {"ann@example.org", "Ann Author"},
                                                       {"ben@example.org", "Ben Builder"}};
    for (const Commit_Fact &commit : commits) {
        SCOPED_TRACE(commit.hash + " by " + commit.author_email);
        std::string out = ok(bob, {"print", "-cl", std::to_string(cl_of[commit.hash])});
        EXPECT_TRUE(has(out, "Committed By: " + committed_by[commit.author_email] + "\n")) << out;
    }
    expect_tree(cl_of[commits.back().hash], commits.back().hash);
}

}  // namespace
