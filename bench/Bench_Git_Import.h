// What the git import benchmarks share: a `vesk server` of their own with a workspace made by its
// first user, and the windowed client's session on that workspace, stepped without pacing by
// frames, which reads a repository and imports one branch through the importer's requests. A
// failure ends the process, killing the servers it started.
#pragma once

#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Bench_Corpus.h"
#include "Bench_Helpers.h"
#include "Test_App.h"
#include "Test_Files.h"
#include "Test_Process.h"
#include "base/Vesk_Clock.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Reconcile.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Git_Reader.h"
#include "wire/Vesk_Connection.h"
#include "wire/Vesk_Network.h"
#include "workspace/Vesk_Workspace.h"

namespace vesk_bench_git {

namespace fs = std::filesystem;

inline std::vector<vesk_test::Vesk_Process_Under_Test *> running_servers;  // killed by a failure

[[noreturn]] inline void fail(const std::string &what) {
    fprintf(stderr, "git import bench: %s\n", what.c_str());
    for (vesk_test::Vesk_Process_Under_Test *server : running_servers) server->kill_now();
    exit(1);
}

inline const std::string PASSWORD = "bench-password-1\n";
inline const std::string EMAIL = "bench@example.com";

// A server of its own in a scratch folder and a workspace made by its first user.
struct Bench_Server {
    vesk_test::Scratch_Folder scratch;
    vesk_test::Vesk_Process_Under_Test process;
    std::string folder, port, home, workspace;  // workspace ends in '/'

    void start(const std::string &name) {
        if (!vesk_test::start_bench_server(scratch, process, folder, port)) fail("cannot start the server");
        running_servers.push_back(&process);
        home = scratch / "home";
        workspace = scratch / (name + "/");
        fs::create_directories(home);
        fs::create_directories(workspace);
    }

    void init_workspace() {
        if (!vesk_test::wait_bench_server_listening(process)) fail("the vesk server did not start");
        vesk_test::run_bench_cli(home, workspace, {"init", "-email", EMAIL, "-host", "127.0.0.1:" + port},
                                 {{"Password (min 8 characters):", PASSWORD, {}}, {"Confirm Password:", PASSWORD, {}}});
    }

    void stop() {
        std::string problem;
        std::erase(running_servers, &process);
        if (!process.stop(SIGTERM, 120, problem)) fail("the vesk server did not stop cleanly: " + problem);
    }
};

struct Import_Run {
    double seconds = 0;
    int64_t changelists = 0;
};

// The windowed client's session on the workspace, stepped without pacing by frames: an update,
// then a wait on the socket only while it has nothing to do.
struct Session {
    vesk_test::Scoped_App scoped{Vesk_Mode::GUI};
    Vesk_Client *client = nullptr;

    void open(const std::string &home, const std::string &workspace) {
        setenv("HOME", home.c_str(), 1);
        vesk_app_init_preferences(&scoped.record, "Vesk-Vcs");
        vesk_app_load_login_db(&scoped.record);
        client = vesk_client_create_from_workspace(&scoped.record, workspace, true, true, Vesk_Logger_Output::MEMORY,
                                                   nullptr, true, true);
        if (!client) fail("cannot open the workspace " + workspace);
        if (!run_until([&] { return is_settled(); }, 600)) fail("the session did not settle");
    }

    ~Session() {
        if (client) vesk_client_destroy(client);
    }

    bool is_settled() {
        return client->connection->state == Vesk_Connection_State::AUTHENTICATED && client->state == Vesk_Client_State::IDLE &&
               client->reconcile_request.type == Vesk_Reconcile_Type::NONE && client->request_queue.requests.empty() &&
               client->connection->requests.count == 0 && client->workspace->ws_file_db.root;
    }

    template <typename Done>
    bool run_until(Done done, double seconds) {
        double deadline = vesk_bench::now_seconds() + seconds;
        for (;;) {
            bool exit = false;
            vesk_tick_set_budget(vesk_app_clock_now(), 1.0 / 60);
            vesk_client_update(client, 1.0f / 60, exit);
            if (done()) return true;
            if (vesk_bench::now_seconds() > deadline) return false;
            Vesk_Socket &socket = client->connection->socket;
            if (client->is_working || socket.handle.fd < 0) continue;
            pollfd p = {socket.handle.fd, POLLIN, 0};
            poll(&p, 1, 5);
        }
    }

    std::string log_tail() {
        std::string text;
        auto *ring = client->logger_data.memory_buffer;
        for (int64_t i = ring && ring->count > 30 ? ring->count - 30 : 0; ring && i < ring->count; i++)
            text += circular_buffer_get(*ring, i)->msg + "\n";
        return text;
    }

    Vesk_Import_Git *import() { return client->import.git.get(); }

    // Git's version, the branches and the data of `branch` read, and the import prepared with the
    // importer's defaults.
    void read_branch(const std::string &branch) {
        vesk_client_import_git_init(client);
        Vesk_Import_Git *import = client->import.git.get();
        if (!run_until([&] { return vesk_import_git_version(client); }, 60) || import->version_state != Vesk_Task_State::OK)
            fail("git's version was not read");
        vesk_client_queue_import_git_branches(client);
        if (!run_until([&] { return import->branches_state == Vesk_Task_State::OK; }, 60)) fail("no git branches");
        for (size_t i = 0; i < import->branches.size(); i++)
            if (import->branches[i] == branch) import->selected_branch_index = (int64_t)i;
        if (import->selected_branch_index < 0) fail("no git branch " + branch);
        vesk_client_queue_import_git_data(client);
        if (!run_until([&] { return vesk_import_git_is_ready(import); }, 600)) fail("the history was not read:\n" + log_tail());
        vesk_import_git_prepare_to_import(client);
    }

    // Runs the prepared import to its end (which must be a success when `must_succeed`) and lets
    // the session settle; VESK_BENCH_LOG names where the session's log is copied.
    Import_Run run_import(bool must_succeed = true) {
        Vesk_Import_Git *import = client->import.git.get();
        Import_Run run;
        double t0 = vesk_bench::now_seconds();
        vesk_client_queue_git_import(client);
        auto ended = [&] {
            Vesk_Import_Git_State s = import->state;
            return s == Vesk_Import_Git_State::OK || s == Vesk_Import_Git_State::STOPPED || s == Vesk_Import_Git_State::FAILED;
        };
        if (!run_until(ended, 7200)) fail("the import did not end:\n" + log_tail());
        run.seconds = vesk_bench::now_seconds() - t0;
        if (must_succeed && import->state != Vesk_Import_Git_State::OK) fail("the import did not succeed:\n" + log_tail());
        if (!run_until([&] { return is_settled(); }, 600)) fail("the session did not settle after the import");
        run.changelists = (int64_t)import->commit_hash_to_cl_id.size();
        if (const char *copy = getenv("VESK_BENCH_LOG"))
            fs::copy_file(client->workspace->path + ".vesk/logs/log.txt",
                          std::string(copy) + "." + fs::path(client->workspace->path).parent_path().filename().string(),
                          fs::copy_options::overwrite_existing);
        return run;
    }

    Import_Run import_branch(const std::string &branch = "main") {
        read_branch(branch);
        return run_import();
    }
};

}  // namespace vesk_bench_git
