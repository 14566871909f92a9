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

#include "Bench_Git_Import.h"
#include "Bench_Helpers.h"
#include "Bench_Tree.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"

namespace fs = std::filesystem;

namespace {

using vesk_bench_git::Bench_Server;
using vesk_bench_git::fail;
using vesk_bench_git::Import_Run;
using vesk_bench_git::Session;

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
