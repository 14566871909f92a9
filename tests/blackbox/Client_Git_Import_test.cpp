// The git import through its requests against a real `vesk server` on a loopback port. Alice's
// workspace folder is also a git working tree, made by a script with the real `git`; a windowed
// session of the real client on it (the real update loop, watcher, reconcile and login) reads the
// repository and imports a branch. Bob then checks the result with the real `vesk` command line:
// each git commit's changelist holds exactly the tree `git archive` gives for it, with the author,
// the author date and the comment "<short hash> <subject>[\n<body>]", and the tags sit on the
// right changelists. A hostile repository, a stop and continue, and a failing git complete it.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Cli_Server_Helpers.h"
#include "Git_Import_Fixture.h"
#include "Git_Repo_Helpers.h"
#include "Windowed_Client_Helpers.h"
#include "Test_App.h"
#include "Test_Log.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Git_Reader.h"
#include "workspace/Vesk_Workspace.h"

namespace {

using namespace cli_test;

using git_test::Commit_Fact;
using git_test::shell;
using git_test::shell_quoted;

class Client_Git_Import_Test : public git_test::Git_Import_Fixture {};

// ---- The whole history --------------------------------------------------------------------------

TEST_F(Client_Git_Import_Test, EveryCommitBecomesAChangelistWithItsTreeAuthorDateAndComment) {
    prepare("make_history.sh");
    std::vector<Commit_Fact> commits = git_commits();
    ASSERT_EQ(commits.size(), 8u);
    open_client();
    read_repository();

    // Both authors are new users, made active so that they may author changelists.
    ASSERT_EQ(import()->commits.size(), 8u);
    ASSERT_EQ(import()->tags.size(), 3u);
    int64_t new_users = 0;
    for (Vesk_Import_User &user : import()->users) {
        if (user.already_exists) continue;
        new_users++;
        EXPECT_EQ(user.role, Vesk_User_Role::INACTIVE) << user.username;
        user.role = Vesk_User_Role::NORMAL;
    }
    EXPECT_EQ(new_users, 2);
    vesk_import_git_prepare_to_import(client);
    run_import();
    ASSERT_EQ(import()->state, Vesk_Import_Git_State::OK) << session_log();
    std::map<std::string, uint32_t> cl_of(import()->commit_hash_to_cl_id.begin(), import()->commit_hash_to_cl_id.end());
    close_client();

    // Exactly one changelist per commit, in order.
    std::map<uint32_t, std::string> lines = cl_lines();
    EXPECT_EQ(lines.size(), commits.size());
    ASSERT_EQ(cl_of.size(), commits.size());
    uint32_t previous = 0;
    for (const Commit_Fact &commit : commits) {
        SCOPED_TRACE(commit.hash);
        ASSERT_TRUE(cl_of.count(commit.hash));
        uint32_t cl_id = cl_of[commit.hash];
        EXPECT_GT(cl_id, previous);
        previous = cl_id;
        expect_tree(cl_id, commit.hash);

        std::string out = ok(bob, {"print", "-cl", std::to_string(cl_id), "-utc"});
        std::string comment = commit.hash + " " + commit.subject + (commit.body.empty() ? "" : "\n" + commit.body);
        EXPECT_TRUE(has(out, comment)) << out;
        std::string author = commit.author_email == "ann@example.org" ? "Ann Author" : "Ben Builder";
        EXPECT_TRUE(has(out, author)) << out;
        std::string date(vesk_time_tprint(vesk_time_from_unix(commit.author_time, 0), Time_Zone::UTC, true, true));
        date = "Commit Time: " + date.substr(0, date.find(" (UTC)")) + "\n";
        EXPECT_TRUE(has(out, date)) << date << "\n" << out;
        EXPECT_FALSE(has(out, ".git/")) << out;
    }

    std::string tags = ok(bob, {"tag-list"});
    EXPECT_TRUE(has(tags, "v1.0")) << tags;
    EXPECT_TRUE(has(tags, "beta")) << tags;
    EXPECT_TRUE(has(tags, "42_git")) << tags;
    std::map<std::string, std::string> tagged = {{"v1.0", commits[2].hash}, {"beta", commits[4].hash}, {"42_git", commits[6].hash}};
    for (const auto &[tag, hash] : tagged) {
        std::string out = ok(bob, {"tag-list", "-cl", std::to_string(cl_of[hash])});
        EXPECT_TRUE(has(out, tag)) << tag << "\n" << out;
    }
}

// ---- Hostile data -------------------------------------------------------------------------------

TEST_F(Client_Git_Import_Test, HostileRepositoryForgesNothingAndRunsNothing) {
    prepare("make_hostile.sh");
    std::vector<Commit_Fact> commits = git_commits();
    ASSERT_EQ(commits.size(), 3u);
    open_client();
    read_repository();
    ASSERT_EQ(import()->commits.size(), 3u) << session_log();
    EXPECT_EQ(import()->commits[0].body, commits[0].body);
    EXPECT_EQ(import()->commits[1].subject, "Second #vesk_end#");
    vesk_import_git_prepare_to_import(client);
    run_import();
    ASSERT_EQ(import()->state, Vesk_Import_Git_State::OK) << session_log();
    std::map<std::string, uint32_t> cl_of(import()->commit_hash_to_cl_id.begin(), import()->commit_hash_to_cl_id.end());
    close_client();

    EXPECT_EQ(cl_lines().size(), commits.size());
    for (const Commit_Fact &commit : commits) {
        ASSERT_TRUE(cl_of.count(commit.hash)) << commit.hash;
        expect_tree(cl_of[commit.hash], commit.hash);
    }
    for (const std::string &folder : {alice.workspace, bob.workspace, root, std::string(fs::current_path())})
        EXPECT_FALSE(fs::exists(folder + "/pwned")) << folder;
}

// ---- Stop and continue --------------------------------------------------------------------------

TEST_F(Client_Git_Import_Test, StopHalfwayThenContinueImportsEachCommitOnce) {
    prepare("make_history.sh");
    std::vector<Commit_Fact> commits = git_commits();
    open_client();
    read_repository();
    import()->do_not_import_users = true;
    vesk_import_git_prepare_to_import(client);
    // Stop once half of the commits are queued.
    int64_t stopped_at = 0;
    ASSERT_NO_FATAL_FAILURE(run_import_stopping_at(4, stopped_at));
    EXPECT_TRUE(has(session_log(), "Git import stopped while importing commits. Last one imported was")) << session_log();

    import()->state = Vesk_Import_Git_State::NONE;
    run_import();
    ASSERT_EQ(import()->state, Vesk_Import_Git_State::OK) << session_log();
    EXPECT_EQ(import()->commit_hash_to_cl_id.size(), commits.size());
    close_client();
    EXPECT_EQ(cl_lines().size(), commits.size());
}

// A new session resumes from a short hash: only the commits from it on are imported.
TEST_F(Client_Git_Import_Test, ImportFromAHashTakesTheRestOnly) {
    prepare("make_history.sh");
    std::vector<Commit_Fact> commits = git_commits();
    open_client();
    read_repository();
    import()->do_not_import_users = true;
    import()->do_not_import_tags = true;
    int64_t from = vesk_import_git_find_commit(import(), commits[5].hash);
    ASSERT_EQ(from, 5);
    import()->commit_from_index = from;
    vesk_import_git_prepare_to_import(client);
    run_import();
    ASSERT_EQ(import()->state, Vesk_Import_Git_State::OK) << session_log();
    std::map<std::string, uint32_t> cl_of(import()->commit_hash_to_cl_id.begin(), import()->commit_hash_to_cl_id.end());
    close_client();
    EXPECT_EQ(cl_lines().size(), 3u);
    expect_tree(cl_of[commits[7].hash], commits[7].hash);
}

// ---- Failures -----------------------------------------------------------------------------------

// Git that fails its checkout: no commit is made after it, the import is FAILED and continues at
// that commit once git works again.
TEST_F(Client_Git_Import_Test, FailedCheckoutCommitsNothingAndCanContinue) {
    prepare("make_history.sh");
    std::vector<Commit_Fact> commits = git_commits();
    std::string wrapper = root + "/git-wrapper.sh";
    std::string switch_file = root + "/fail-checkout";
    write_file(wrapper, "#!/bin/sh\nfor a in \"$@\"; do\n  if [ \"$a\" = checkout ] && [ -e " + shell_quoted(switch_file) +
                            " ]; then exit 1; fi\ndone\nexec git \"$@\"\n");
    ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
    open_client();
    read_repository(wrapper);
    import()->do_not_import_users = true;
    import()->do_not_import_tags = true;
    vesk_import_git_prepare_to_import(client);
    write_file(switch_file, "");
    run_import();
    ASSERT_EQ(import()->state, Vesk_Import_Git_State::FAILED) << session_log();
    EXPECT_EQ(import()->commits_importing.current, 0);
    EXPECT_TRUE(has(session_log(), "Failed to checkout commit " + commits[0].hash + ", aborting")) << session_log();
    EXPECT_TRUE(import()->commit_hash_to_cl_id.empty());

    fs::remove(switch_file);
    import()->state = Vesk_Import_Git_State::NONE;
    run_import();
    ASSERT_EQ(import()->state, Vesk_Import_Git_State::OK) << session_log();
    close_client();
    EXPECT_EQ(cl_lines().size(), commits.size());
}

// A git program that never ends: the version check gives up after its time-out without blocking
// the caller, which keeps polling.
TEST_F(Client_Git_Import_Test, VersionCheckOfAProgramThatNeverEndsFails) {
    prepare("make_history.sh");
    std::string hang = root + "/hang.sh";
    write_file(hang, "#!/bin/sh\nexec sleep 1000\n");
    ASSERT_EQ(chmod(hang.c_str(), 0755), 0);
    open_client();
    vesk_client_import_git_init(client);
    import()->path = hang;
    // The first polls come back at once with the check still running: the caller is not held
    // while git hangs (a blocking check would return from its first call with the time-out over).
    EXPECT_FALSE(vesk_import_git_version(client));
    EXPECT_EQ(import()->version_state, Vesk_Task_State::RUNNING);
    EXPECT_FALSE(vesk_import_git_version(client));
    EXPECT_EQ(import()->version_state, Vesk_Task_State::RUNNING);
    ASSERT_TRUE(run_until([&] { return vesk_import_git_version(client); }, 60));
    EXPECT_EQ(import()->version_state, Vesk_Task_State::FAILED);

    // A program that is not there fails at once.
    vesk_import_git_reset(import(), false);
    import()->path = root + "/no-such-git";
    EXPECT_TRUE(vesk_import_git_version(client));
    EXPECT_EQ(import()->version_state, Vesk_Task_State::FAILED);
}

}  // namespace
