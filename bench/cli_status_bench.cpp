// `vesk changes` through the real command line on the reconcile benchmark's tree of many small
// files, against `git status` on the same tree in the same run.
//
// Generates the tree (by default 100,000 files of 100 - 1,000 bytes in 2,000 folders) as a new
// workspace, starts `vesk server` on a free loopback port, commits the whole tree with `vesk
// commit`, then times from start to exit: `vesk changes` with nothing changed (one warm-up run,
// then the fastest of `repeats`), and `git status --porcelain` on the same files committed into a
// git repository kept outside the folder (".vesk/" excluded; one warm-up, the fastest of
// `repeats`). A changed file must then show in `vesk changes`, so the no-change figure is not that
// of a run that looked at nothing.
//
// Goal: the no-change `vesk changes` no slower than `git status` (vesk / git at most 1).
//
// Usage: vesk_bench_cli_status [files (default 100000)] [folders (default 2000)] [repeats (default 3)]
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Bench_Cli.h"
#include "Bench_Corpus.h"
#include "Bench_Helpers.h"
#include "Bench_Tree.h"
#include "Test_Cli.h"
#include "Test_Files.h"
#include "Test_Process.h"

namespace fs = std::filesystem;

namespace {

vesk_test::Vesk_Process_Under_Test *running_server = nullptr;  // killed by a failure

[[noreturn]] void fail(const std::string &what) {
    fprintf(stderr, "cli status bench: %s\n", what.c_str());
    if (running_server) running_server->kill_now();
    exit(1);
}

vesk_bench::Vesk_Run vesk_run(const std::string &home, const std::string &cwd, const std::vector<std::string> &args,
                              const std::vector<vesk_test::Cli_Answer> &answers = {}) {
    return vesk_bench::vesk_run(home, cwd, args, answers, [](const std::string &what) { fail(what); });
}

}  // namespace

int main(int argc, char **argv) {
    int64_t files = vesk_bench::bench_arg(argc, argv, 1, 100000);
    int64_t folders = vesk_bench::bench_arg(argc, argv, 2, 2000);
    int repeats = (int)vesk_bench::bench_arg(argc, argv, 3, 3);
    signal(SIGPIPE, SIG_IGN);

    vesk_test::Scratch_Folder scratch;
    std::string folder, port;
    vesk_test::Vesk_Process_Under_Test server;
    if (!vesk_test::start_bench_server(scratch, server, folder, port)) fail("cannot start the server");
    running_server = &server;
    std::string home = scratch / "home", root = scratch / "ws/", git_dir = scratch / "git";
    fs::create_directories(home);
    fs::create_directories(root);

    std::vector<std::string> folder_paths;
    std::vector<vesk_bench::Generated_File> file_list;
    double t0 = vesk_bench::now_seconds();
    if (!vesk_bench::generate_tree(root, files, folders, folder_paths, file_list)) fail("cannot generate the tree");
    for (const vesk_bench::Generated_File &f : file_list) vesk_bench::date_back(root + f.relative_path);
    printf("cli status: %lld files in %lld folders, generated in %.1f s\n", (long long)files,
           (long long)folder_paths.size(), vesk_bench::now_seconds() - t0);
    fflush(stdout);
    if (!vesk_test::wait_bench_server_listening(server)) fail("the vesk server did not start");

    const std::string password = "bench-password-1\n";
    vesk_run(home, root, {"init", "-email", "bench@example.com", "-host", "127.0.0.1:" + port},
             {{"Password (min 8 characters):", password, {}}, {"Confirm Password:", password, {}}});
    double commit = vesk_run(home, root, {"commit", "-ws_cl", "0", "-message", "tree"}).seconds;

    vesk_run(home, root, {"changes"});  // warm-up, as git's
    double changes = 1e300;
    for (int r = 0; r < repeats; r++) {
        changes = std::min(changes, vesk_run(home, root, {"changes"}).seconds);
    }

    double git = 0;
    std::string git_problem;
    bool have_git = vesk_bench::git_status_seconds(root, git_dir, repeats, git, git_problem);

    // A changed file shows, so the runs above looked at the tree.
    const vesk_bench::Generated_File &probe = file_list[file_list.size() / 2];
    vesk_bench::write_whole(root + probe.relative_path, std::string((size_t)probe.size, 'Z'));
    std::string changed_out = vesk_run(home, root, {"changes"}).out;
    if (changed_out.find("(1 changes)") == std::string::npos)
        fail("a changed file (" + probe.relative_path + ") did not show in vesk changes:\n" + changed_out);

    std::string problem;
    running_server = nullptr;
    if (!server.stop(SIGTERM, 60, problem)) fail("the vesk server did not stop cleanly: " + problem);

    printf("  vesk commit of the tree   %8.2f s\n", commit);
    printf("  vesk changes, no change   %8.3f s\n", changes);
    if (have_git) {
        printf("  git status --porcelain    %8.3f s\n", git);
        printf("  vesk changes / git status: %.2f (goal: at most 1) %s\n", changes / git, changes <= git ? "met" : "MISSED");
    } else {
        printf("  git status: %s\n", git_problem.c_str());
    }
    return 0;
}
