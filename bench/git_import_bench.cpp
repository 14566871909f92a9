// The git importer on generated histories with the real `git` and a real `vesk server`, against
// git's own checkout of the same commits, all measured in the same run.
//
// Small commits: a history of `commits` commits (default 500) by three authors over a tree of
// `files` small files (default 2,000 of 100 - 1,000 bytes in 40 folders), each commit changing
// one to three files, now and then adding, deleting or renaming one, made with `git
// fast-import` in a new workspace's folder. Timed:
//   git checkout      `git checkout -q -f <hash>` of every commit in turn, oldest first, in a
//                     clone of the repository (one process per commit, as the importer runs git)
//   import            the windowed client's import of the whole branch with the importer's
//                     defaults (authors made inactive users), from the start to the end of its
//                     tags phase, the session driven without pacing by frames
// Goal: the import at most 3 times git's checkouts. Printed beside them: the time of one synced
// whole-file save on the same disk, the unit of the durable work each imported commit does on the
// client and the server.
//
// Large files: a history of `large_commits` commits (default 2) each adding one file of
// `large_mib` MiB (default 64) of random bytes, imported into a second server; its bytes per
// second against `vesk commit` of as many bytes of other random files through the command line
// into a third server. Goal: the import at least 80% of the command line's rate.
//
// Usage: vesk_bench_git_import [commits] [files] [large MiB] [large commits]
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Bench_Corpus.h"
#include "Bench_Helpers.h"
#include "Bench_Tree.h"
#include "Test_App.h"
#include "Test_Cli.h"
#include "Test_Files.h"
#include "Test_Process.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Reconcile.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Git_Reader.h"
#include "store/Vesk_Project.h"
#include "wire/Vesk_Connection.h"
#include "wire/Vesk_Network.h"
#include "workspace/Vesk_Workspace.h"

namespace fs = std::filesystem;

namespace {

std::vector<vesk_test::Vesk_Process_Under_Test *> running_servers;  // killed by a failure

[[noreturn]] void fail(const std::string &what) {
    fprintf(stderr, "git import bench: %s\n", what.c_str());
    for (vesk_test::Vesk_Process_Under_Test *server : running_servers) server->kill_now();
    exit(1);
}

const std::string PASSWORD = "bench-password-1\n";
const std::string EMAIL = "bench@example.com";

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

// ---- Generated histories ----

std::string random_bytes(uint64_t &state, size_t size, bool text) {
    std::string bytes(size, '\0');
    for (char &c : bytes) c = text ? (char)('a' + vesk_bench::next_random(state) % 26) : (char)vesk_bench::next_random(state);
    return bytes;
}

struct Fast_Import {
    std::string stream;
    int64_t mark = 0;
    int64_t time = 1700000000;

    void commit(const std::string &author, const std::string &message,
                const std::vector<std::pair<std::string, std::string>> &modified, const std::vector<std::string> &deleted) {
        mark++;
        time += 600;
        std::string who = author + " <" + author + "@example.org> " + std::to_string(time) + " +0000\n";
        stream += "commit refs/heads/main\nmark :" + std::to_string(mark) + "\nauthor " + who + "committer " + who;
        stream += "data " + std::to_string(message.size()) + "\n" + message + "\n";
        if (mark > 1) stream += "from :" + std::to_string(mark - 1) + "\n";
        for (const std::string &path : deleted) stream += "D " + path + "\n";
        for (const auto &[path, bytes] : modified)
            stream += "M 100644 inline " + path + "\ndata " + std::to_string(bytes.size()) + "\n" + bytes + "\n";
        stream += "\n";
    }

    // Feeds the stream to `git fast-import` in `folder` and checks the tip out there.
    void load(const std::string &folder, const std::string &scratch) {
        std::string stream_file = scratch + "fast-import.txt";
        if (!vesk_bench::write_whole(stream_file, stream)) fail("cannot write the fast-import stream");
        std::string git = "git -C '" + folder + "' ";
        std::string command = git + "init -q -b main && printf '.vesk/\\n.vesk_ignore\\n' >> '" + folder +
                              ".git/info/exclude' && " + git + "fast-import --quiet < '" + stream_file + "' && " + git +
                              "reset -q --hard main";
        if (std::system(command.c_str()) != 0) fail("cannot make the git history in " + folder);
        fs::remove(stream_file);
    }
};

const char *const AUTHORS[] = {"ann", "ben", "cy"};

void make_small_history(Fast_Import &history, int64_t commits, int64_t files) {
    uint64_t state = 0x2545F4914F6CDD1Dull;
    const int64_t folders = 40;
    std::vector<std::string> paths;
    std::vector<std::pair<std::string, std::string>> first;
    for (int64_t i = 0; i < files; i++) {
        paths.push_back("Content/F" + std::to_string(i % folders) + "/asset_" + std::to_string(i) + ".txt");
        first.push_back({paths.back(), random_bytes(state, 100 + vesk_bench::next_random(state) % 900, true)});
    }
    history.commit(AUTHORS[0], "Initial tree", first, {});
    for (int64_t c = 1; c < commits; c++) {
        std::vector<std::pair<std::string, std::string>> modified;
        std::vector<std::string> deleted;
        int64_t changes = 1 + (int64_t)(vesk_bench::next_random(state) % 3);
        for (int64_t k = 0; k < changes; k++) {
            const std::string &path = paths[vesk_bench::next_random(state) % paths.size()];
            modified.push_back({path, random_bytes(state, 100 + vesk_bench::next_random(state) % 900, true)});
        }
        if (c % 10 == 0) {
            paths.push_back("Content/New" + std::to_string(c % 7) + "/added_" + std::to_string(c) + ".txt");
            modified.push_back({paths.back(), random_bytes(state, 200, true)});
        }
        if (c % 15 == 0 || c % 20 == 0) {
            size_t at = vesk_bench::next_random(state) % paths.size();
            std::string gone = paths[at];
            bool touched = false;
            for (const auto &m : modified) touched = touched || m.first == gone;
            if (!touched) {
                deleted.push_back(gone);
                paths.erase(paths.begin() + (long)at);
                // Every other one comes back under another name: a rename.
                if (c % 20 == 0) {
                    paths.push_back("Content/Renamed/r_" + std::to_string(c) + ".txt");
                    modified.push_back({paths.back(), random_bytes(state, 300, true)});
                }
            }
        }
        history.commit(AUTHORS[c % 3], "Commit " + std::to_string(c), modified, deleted);
    }
}

// The time of one whole-file save as the system makes them (a temporary file synced and renamed
// over the target, the folder synced): the unit of the import's durable work on this disk.
double synced_save_seconds(const std::string &folder) {
    std::string bytes(4096, 's');
    const int saves = 40;
    double t0 = vesk_bench::now_seconds();
    for (int i = 0; i < saves; i++) {
        bytes[0] = (char)('a' + i % 26);  // the same bytes again would not be written
        if (!vesk_file_save(folder + "save-probe.db", bytes)) fail("cannot save in " + folder);
    }
    double seconds = (vesk_bench::now_seconds() - t0) / saves;
    fs::remove(folder + "save-probe.db");
    return seconds;
}

// ---- Git's own checkouts ----

double git_checkout_every_commit(const std::string &repository, const std::string &clone,
                                 const std::vector<std::string> &hashes) {
    if (vesk_bench::run_command({"git", "clone", "-q", "--no-checkout", repository, clone}, true) != 0)
        fail("cannot clone " + repository);
    double t0 = vesk_bench::now_seconds();
    for (const std::string &hash : hashes)
        if (vesk_bench::run_command({"git", "-C", clone, "checkout", "-q", "-f", hash, "--"}, true) != 0)
            fail("git cannot check out " + hash);
    return vesk_bench::now_seconds() - t0;
}

std::vector<std::string> commit_hashes(const std::string &folder) {
    std::string list = folder + "../hashes.txt";
    std::string command = "git -C '" + folder + "' rev-list --reverse main > '" + list + "'";
    if (std::system(command.c_str()) != 0) fail("cannot list the commits");
    std::vector<std::string> hashes;
    FILE *f = fopen(list.c_str(), "r");
    char line[128];
    while (f && fgets(line, sizeof line, f)) hashes.push_back(std::string(line, strcspn(line, "\n")));
    if (f) fclose(f);
    return hashes;
}

// ---- The import ----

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

    Import_Run import_branch() {
        vesk_client_import_git_init(client);
        Vesk_Import_Git *import = client->import.git.get();
        if (!run_until([&] { return vesk_import_git_version(client); }, 60) || import->version_state != Vesk_Task_State::OK)
            fail("git's version was not read");
        vesk_client_queue_import_git_branches(client);
        if (!run_until([&] { return import->branches_state == Vesk_Task_State::OK; }, 60)) fail("no git branches");
        for (size_t i = 0; i < import->branches.size(); i++)
            if (import->branches[i] == "main") import->selected_branch_index = (int64_t)i;
        vesk_client_queue_import_git_data(client);
        if (!run_until([&] { return vesk_import_git_is_ready(import); }, 600)) fail("the history was not read:\n" + log_tail());
        vesk_import_git_prepare_to_import(client);

        Import_Run run;
        double t0 = vesk_bench::now_seconds();
        vesk_client_queue_git_import(client);
        auto ended = [&] {
            Vesk_Import_Git_State s = import->state;
            return s == Vesk_Import_Git_State::OK || s == Vesk_Import_Git_State::STOPPED || s == Vesk_Import_Git_State::FAILED;
        };
        if (!run_until(ended, 7200)) fail("the import did not end:\n" + log_tail());
        run.seconds = vesk_bench::now_seconds() - t0;
        if (import->state != Vesk_Import_Git_State::OK) fail("the import did not succeed:\n" + log_tail());
        if (!run_until([&] { return is_settled(); }, 600)) fail("the session did not settle after the import");
        run.changelists = (int64_t)import->commit_hash_to_cl_id.size();
        if (const char *copy = getenv("VESK_BENCH_LOG"))
            fs::copy_file(client->workspace->path + ".vesk/logs/log.txt",
                          std::string(copy) + "." + fs::path(client->workspace->path).parent_path().filename().string(),
                          fs::copy_options::overwrite_existing);
        return run;
    }
};

Import_Run import_history(const std::string &home, const std::string &workspace) {
    if (getenv("VESK_BENCH_LOG")) vesk_log_set_verbosity(true);
    Session session;
    session.open(home, workspace);
    return session.import_branch();
}

}  // namespace

int main(int argc, char **argv) {
    int64_t commits = vesk_bench::bench_arg(argc, argv, 1, 500);
    int64_t files = vesk_bench::bench_arg(argc, argv, 2, 2000);
    int64_t large_mib = vesk_bench::bench_arg(argc, argv, 3, 64);
    int64_t large_commits = vesk_bench::bench_arg(argc, argv, 4, 2);
    signal(SIGPIPE, SIG_IGN);
    vesk_test::report_client_failure = [](std::string_view what) { fail(std::string(what)); };

    // ---- Small commits ----
    Bench_Server small;
    small.start("small");
    small.init_workspace();
    Fast_Import history;
    make_small_history(history, commits, files);
    history.load(small.workspace, small.scratch.path);
    std::vector<std::string> hashes = commit_hashes(small.workspace);
    if ((int64_t)hashes.size() != commits) fail("the history has " + std::to_string(hashes.size()) + " commits");
    printf("git import: %lld commits over %lld files\n", (long long)commits, (long long)files);
    fflush(stdout);
    double git_seconds = git_checkout_every_commit(small.workspace, small.scratch / "clone", hashes);
    double save_seconds = synced_save_seconds(small.scratch.path);
    Import_Run small_run = import_history(small.home, small.workspace);
    if (small_run.changelists != commits)
        fail("the import made " + std::to_string(small_run.changelists) + " changelists for " + std::to_string(commits) +
             " commits");
    small.stop();

    // ---- Large files: the command line's commit ----
    const int64_t large_bytes = large_mib << 20;
    Bench_Server cli;
    cli.start("cli");
    cli.init_workspace();
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int64_t i = 0; i < large_commits; i++)
        if (!vesk_bench::write_whole(cli.workspace + "large_" + std::to_string(i) + ".bin",
                                     random_bytes(state, (size_t)large_bytes, false)))
            fail("cannot write a large file");
    double t0 = vesk_bench::now_seconds();
    vesk_test::run_bench_cli(cli.home, cli.workspace, {"commit", "-ws_cl", "0", "-message", "large files"});
    double cli_seconds = vesk_bench::now_seconds() - t0;
    cli.stop();

    // ---- Large files: the import ----
    Bench_Server large;
    large.start("large");
    large.init_workspace();
    Fast_Import large_history;
    for (int64_t i = 0; i < large_commits; i++)
        large_history.commit(AUTHORS[i % 3], "Large " + std::to_string(i),
                             {{"Large/large_" + std::to_string(i) + ".bin", random_bytes(state, (size_t)large_bytes, false)}}, {});
    large_history.load(large.workspace, large.scratch.path);
    Import_Run large_run = import_history(large.home, large.workspace);
    large.stop();

    double total_mib = (double)(large_mib * large_commits);
    double ratio = small_run.seconds / git_seconds;
    double cli_rate = total_mib / cli_seconds, import_rate = total_mib / large_run.seconds;
    printf("  git checkout of every commit   %8.2f s (%.1f ms a commit)\n", git_seconds, 1000 * git_seconds / (double)commits);
    printf("  import of every commit         %8.2f s (%.1f ms a commit)\n", small_run.seconds,
           1000 * small_run.seconds / (double)commits);
    printf("  import / git checkout: %.2f (goal: at most 3) %s\n", ratio, ratio <= 3 ? "met" : "MISSED");
    printf("  one synced whole-file save on this disk: %.1f ms\n", 1000 * save_seconds);
    printf("  large files, %lld x %lld MiB:\n", (long long)large_commits, (long long)large_mib);
    printf("    vesk commit (command line)   %8.1f MiB/s\n", cli_rate);
    printf("    import                       %8.1f MiB/s\n", import_rate);
    printf("  import / command line: %.0f%% (goal: at least 80%%) %s\n", 100 * import_rate / cli_rate,
           import_rate >= 0.8 * cli_rate ? "met" : "MISSED");
    return 0;
}
