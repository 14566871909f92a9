// The fixture of the git importer's black-box tests: a real `vesk server` on a loopback port, Alice's
// workspace folder that is also a git working tree made by a script of tests/data/git/ with the
// real `git`, a windowed session of the real client on it (the real update loop, watcher, reconcile
// and login) that reads the repository and imports a branch through the importer's requests, and
// Bob's workspace and command line to look at the result: each changelist's tree against `git
// archive` of its commit, and what `print` and `cl-list` say of it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Cli_Server_Helpers.h"
#include "Git_Repo_Helpers.h"
#include "Windowed_Client_Helpers.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Git_Reader.h"
#include "workspace/Vesk_Rule_Files.h"

namespace git_test {

class Git_Import_Fixture : public cli_test::Windowed_Client_Fixture {
  protected:
    vesk_test::Vesk_Process_Under_Test *server = nullptr;

    // The server, Alice's workspace with the script's git repository in it, Bob's workspace.
    void prepare(const std::string &script) {
        server = &start_server();
        init(alice);
        ok(alice, {"user-add", "-email", bob.email});
        init(bob);
        std::string out;
        ASSERT_TRUE(make_repository(script, alice.workspace, out)) << out;
    }

    std::vector<Commit_Fact> git_commits() { return commits_of(alice.workspace); }

    Vesk_Import_Git *import() { return client->import.git.get(); }

    // Git's version, branches and the data of branch "main", read through the requests; `ready`
    // whether the importer then lets an import start.
    void read_repository(const std::string &git_path = "", bool ready = true) {
        vesk_client_import_git_init(client);
        import()->path = git_path;
        ASSERT_TRUE(run_until([&] { return vesk_import_git_version(client); }, 30));
        ASSERT_EQ(import()->version_state, Vesk_Task_State::OK) << session_log();
        ASSERT_NE(vesk_client_queue_import_git_branches(client), 0u);
        ASSERT_TRUE(run_until([&] { return import()->branches_state == Vesk_Task_State::OK; })) << session_log();
        int64_t main_index = -1;
        for (size_t i = 0; i < import()->branches.size(); i++)
            if (import()->branches[i] == "main") main_index = (int64_t)i;
        ASSERT_GE(main_index, 0);
        import()->selected_branch_index = main_index;
        ASSERT_NE(vesk_client_queue_import_git_data(client), 0u);
        ASSERT_TRUE(run_until([&] { return import()->paths_state == Vesk_Task_State::OK || import()->paths_state == Vesk_Task_State::FAILED; }))
            << session_log();
        EXPECT_EQ(vesk_import_git_is_ready(import()), ready) << session_log();
    }

    // Starts the prepared import (or continues it) and runs it until it ends and the session has
    // settled, or `until` holds; `each_tick` looks at every tick of it.
    void run_import(const std::function<bool()> &until = {}, const std::function<void()> &each_tick = {}) {
        vesk_client_queue_git_import(client);
        ASSERT_TRUE(run_until([&] {
            if (each_tick) each_tick();
            if (until && until()) return true;
            Vesk_Import_Git_State s = import()->state;
            return (s == Vesk_Import_Git_State::OK || s == Vesk_Import_Git_State::STOPPED ||
                    s == Vesk_Import_Git_State::FAILED) &&
                   is_settled();
        }, 300)) << session_log();
    }

    // Runs the prepared import and asks it to stop once the commit at index `at` is under way: it
    // stops before the end, and `next` takes the commit it would go on with (at least `at`).
    void run_import_stopping_at(int64_t at, int64_t &next) {
        bool asked = false;
        ASSERT_NO_FATAL_FAILURE(run_import([&] {
            if (!asked && import()->commits_importing.current >= at) asked = import()->want_to_stop = true;
            return false;
        }));
        ASSERT_EQ(import()->state, Vesk_Import_Git_State::STOPPED) << session_log();
        next = import()->commits_importing.current;
        ASSERT_GE(next, at);
        ASSERT_LT(next, (int64_t)import()->commits.size());
    }

    // The project's committed changelists as Bob's `cl-list` writes them: id -> line.
    std::map<uint32_t, std::string> cl_lines() {
        std::string file = root + "/cl-list.txt";
        ok(bob, {"cl-list", "-project", "1", "-output", file});
        return parse_cl_list(file);
    }

    // Bob gets changelist `cl_id`: his files equal the commit's tree byte for byte, less the files
    // the import leaves out.
    void expect_tree(uint32_t cl_id, const std::string &hash, const std::vector<std::string> &left_out = {}) {
        ok(bob, {"get", "-cl", std::to_string(cl_id)});
        cli_test::Snapshot expected = archive_of(alice.workspace, hash, root);
        for (const std::string &path : left_out) expected.erase(path);
        cli_test::Snapshot got = cli_test::user_files(bob.workspace);
        // Bob's own rules file, made by his workspace and held by no changelist.
        if (got.count(".vesk_ignore") && !expected.count(".vesk_ignore") && got[".vesk_ignore"] == VESK_DEFAULT_IGNORE)
            got.erase(".vesk_ignore");
        EXPECT_TRUE(got == expected) << "changelist " << cl_id << " of " << hash << ":\n" << cli_test::differences(expected, got);
        EXPECT_FALSE(fs::exists(bob.workspace + "/.git")) << cl_id;
    }

    // The log lines of the session that contain `part`.
    std::vector<std::string> log_lines_with(const std::string &part) {
        std::vector<std::string> lines;
        auto *ring = client->logger_data.memory_buffer;
        for (int64_t i = 0; ring && i < ring->count; i++) {
            const std::string &line = circular_buffer_get(*ring, i)->msg;
            if (line.find(part) != std::string::npos) lines.push_back(line);
        }
        return lines;
    }
};

}  // namespace git_test
