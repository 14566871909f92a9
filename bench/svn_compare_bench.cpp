// The `vesk` command line beside Subversion on the same game-like corpus, both measured in the
// same run through their real programs on loopback.
//
// Starts `vesk server` and `svnserve` (a repository made by `svnadmin create`, written to without
// a login) on temporary folders and free loopback ports, writes the corpus twice (into a `vesk`
// workspace and into the folder `svn import` reads), then times each program run from start to
// exit:
//   initial commit     `vesk commit` of the new workspace       `svn import`
//   fresh get          `vesk get -cl latest` in a new workspace `svn checkout`
//   no-change status   `vesk changes` (median of 3)             `svn status` (median of 3)
//   1% change commit   `vesk commit`                            `svn commit` (from a second checkout)
//   1% change get      `vesk get -cl latest`                    `svn update`
// and prints both times and Subversion's time over Vesk's for each (above 1: Vesk is faster).
// Goals: the initial commit and the fresh get at least 2, the no-change status and the 1% change's
// commit and get at least 1. The workspace that got is compared byte for byte with the
// corpus after each get. The first `vesk init` types the new administrator's password on a
// pseudo-terminal; everything else reads nothing.
//
// The corpus: large binary assets (4 - 24 MiB, 60% of the bytes), medium binaries (64 KiB - 1 MiB,
// 25%) and small text files (the rest of the files, 15% of the bytes) in four levels of folders,
// about 25 files a folder.
// The 1% change: every hundredth file of each kind (at least one of each), text files with a line
// replaced, binaries rewritten with new bytes as an exporter would.
//
// Usage: vesk_bench_svn_compare [corpus MiB (default 512)] [files (default 15818)]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Bench_Corpus.h"
#include "Bench_Helpers.h"
#include "Test_Cli.h"
#include "Test_Files.h"
#include "Test_Network.h"
#include "Test_Process.h"

namespace fs = std::filesystem;

namespace {

vesk_test::Vesk_Process_Under_Test *running_server = nullptr;  // killed by a failure
pid_t running_svnserve = -1;                                  // likewise

[[noreturn]] void fail(std::string_view what) {
    fprintf(stderr, "svn compare bench: %.*s\n", (int)what.size(), what.data());
    if (running_server) running_server->kill_now();
    if (running_svnserve > 0) {
        kill(running_svnserve, SIGKILL);
        vesk_test::wait_exit_status(running_svnserve);
    }
    exit(1);
}

// =================================================================================================
// The corpus
// =================================================================================================

enum class Kind { TEXT, MEDIUM, LARGE };

struct Corpus_Entry {
    std::string path;
    Kind kind = Kind::TEXT;
    int64_t size = 0;
    uint64_t seed = 0;
    uint64_t hash = 0;  // of the bytes last written
};

std::string text_bytes(int64_t size, uint64_t seed) {
    static const char *words[] = {"vertex", "shader", "texture", "material", "mesh",   "level",   "actor",  "blueprint",
                                  "sound",  "render", "light",   "camera",   "physics", "anim",   "socket", "widget"};
    uint64_t s = seed | 1;
    std::string out;
    out.reserve((size_t)size + 32);
    while ((int64_t)out.size() < size) {
        out += words[vesk_bench::next_random(s) % 16];
        out += vesk_bench::next_random(s) % 9 == 0 ? "\n" : " ";
        if (vesk_bench::next_random(s) % 17 == 0) out += std::to_string(vesk_bench::next_random(s) % 100000);
    }
    out.resize((size_t)size);
    return out;
}

// Odd seeds give noise (compressed audio, packed textures); even ones 32-byte records half made of
// a few repeated patterns (meshes, uncompressed maps), which compress to about half.
std::string binary_bytes(int64_t size, uint64_t seed) {
    uint64_t s = seed | 1;
    std::string out((size_t)size, '\0');
    bool noise = seed % 2 == 1;
    static const uint64_t patterns[4] = {0x3F8000003F800000ull, 0x0000000000000000ull, 0xBF80000000000000ull,
                                         0x3F0000003F000000ull};
    for (size_t at = 0; at < out.size(); at += 8) {
        uint64_t v = vesk_bench::next_random(s);
        if (!noise && (at / 8) % 4 >= 2) v = patterns[v % 4];
        std::memcpy(out.data() + at, &v, std::min<size_t>(8, out.size() - at));
    }
    return out;
}

std::string entry_bytes(const Corpus_Entry &e) {
    return e.kind == Kind::TEXT ? text_bytes(e.size, e.seed) : binary_bytes(e.size, e.seed);
}

// Sizes and paths of about `total_bytes` in `file_count` files (at least one large asset and a few
// medium ones), the same every run.
std::vector<Corpus_Entry> plan_corpus(int64_t total_bytes, int64_t file_count) {
    static const char *areas[] = {"Characters", "Environment", "Props", "Weapons", "Vehicles", "UI", "Audio", "Maps"};
    static const char *kinds[] = {"Textures", "Meshes", "Materials", "Animations", "Scripts", "Config", "Sounds",
                                  "Levels",   "Data",   "Blueprints"};
    uint64_t s = 0x51ED270B27A3F1C5ull;
    // About 25 files a folder, as an asset tree has.
    std::vector<std::string> folders;
    for (int64_t i = 0; i < std::max<int64_t>(file_count / 25, 8); i++)
        folders.push_back(std::string("Content/") + areas[vesk_bench::next_random(s) % 8] + "/" +
                          kinds[vesk_bench::next_random(s) % 10] + "/" +
                          vesk_bench::random_name(s, 4, 10, "abcdefghijklmnop") + "_" + std::to_string(i) + "/");
    auto folder = [&] { return folders[vesk_bench::next_random(s) % folders.size()]; };
    std::vector<Corpus_Entry> entries;
    auto add = [&](Kind kind, int64_t size, const char *extension) {
        Corpus_Entry e;
        e.kind = kind;
        e.size = size;
        e.seed = vesk_bench::next_random(s);
        e.path = folder() + vesk_bench::random_name(s, 5, 16) + "_" + std::to_string(entries.size()) + extension;
        entries.push_back(e);
    };
    int64_t large_share = total_bytes * 60 / 100, medium_share = total_bytes * 25 / 100;
    for (int64_t made = 0; made < large_share || made == 0;) {
        int64_t size = std::min<int64_t>((4 << 20) + (int64_t)(vesk_bench::next_random(s) % (20u << 20)),
                                         std::max<int64_t>(large_share - made, 1 << 20));
        add(Kind::LARGE, size, ".uasset");
        made += size;
    }
    for (int64_t made = 0, n = 0; made < medium_share || n < 4; n++) {
        int64_t size = 65536 + (int64_t)(vesk_bench::next_random(s) % (960u << 10));
        add(Kind::MEDIUM, size, n % 2 ? ".wav" : ".png");
        made += size;
    }
    int64_t small_count = std::max<int64_t>(file_count - (int64_t)entries.size(), 1);
    int64_t average = std::max<int64_t>((total_bytes - large_share - medium_share) / small_count, 64);
    static const char *text_extensions[] = {".ini", ".json", ".lua", ".txt", ".csv", ".xml"};
    for (int64_t i = 0; i < small_count; i++)
        add(Kind::TEXT, average / 4 + (int64_t)(vesk_bench::next_random(s) % (uint64_t)(average * 3 / 2)),
            text_extensions[i % 6]);
    return entries;
}

void write_or_fail(const std::string &path, const std::string &bytes) {
    vesk_test::write_file(path, bytes);
    if (vesk_test::read_file(path).size() != bytes.size()) fail("cannot write " + path);
}

// Every hundredth file of each kind, at least one of each: text gets a line replaced near its
// middle, binaries new bytes of the same size. Written into every folder of `roots`.
int64_t change_one_percent(std::vector<Corpus_Entry> &entries, const std::vector<std::string> &roots, int64_t &files) {
    int64_t bytes = 0;
    files = 0;
    for (Kind kind : {Kind::TEXT, Kind::MEDIUM, Kind::LARGE}) {
        int64_t seen = 0;
        for (Corpus_Entry &e : entries) {
            if (e.kind != kind || seen++ % 100 != 0) continue;
            std::string content = entry_bytes(e);
            if (kind == Kind::TEXT) {
                size_t at = content.size() / 2;
                std::string line = "\nchanged by the one percent edit\n";
                content.replace(at, std::min(line.size(), content.size() - at), line);
                content.resize((size_t)e.size);
            } else {
                e.seed = e.seed * 31 + 7;
                content = entry_bytes(e);
            }
            e.hash = XXH64(content.data(), content.size(), 0);
            for (const std::string &root : roots) write_or_fail(root + e.path, content);
            bytes += e.size;
            files++;
        }
    }
    return bytes;
}

void verify_or_fail(const std::vector<Corpus_Entry> &entries, const std::string &root, const char *what) {
    for (const Corpus_Entry &e : entries) {
        std::string got = vesk_test::read_file(root + e.path);
        if ((int64_t)got.size() != e.size || XXH64(got.data(), got.size(), 0) != e.hash)
            fail(std::string(what) + ": a file differs from the corpus: " + e.path);
    }
}

// =================================================================================================
// The programs
// =================================================================================================

struct Runner {
    std::string home;         // the `vesk` client's app data lives here
    std::string svn_config;   // Subversion's own configuration folder, empty
    std::string svn_url;
};

// Runs a program to its end and returns its wall time; any failure ends the benchmark.
double timed_run(const std::string &program, const std::vector<std::string> &args, const std::string &home,
                 const std::string &cwd, const std::vector<vesk_test::Cli_Answer> &answers = {}) {
    // What was written before is on disk first, so no run pays for another's writes.
    sync();
    vesk_test::Cli_Run_Options options;
    options.program = program;
    options.home = home;
    options.cwd = cwd;
    options.answers = answers;
    options.seconds = 3600;
    double t0 = vesk_test::bench_now();
    vesk_test::Cli_Run_Result r = vesk_test::run_cli(args, options);
    double took = vesk_test::bench_now() - t0;
    if (r.status != 0 || !r.answered_all) {
        std::string line = program.empty() ? "vesk" : program;
        for (const std::string &a : args) line += " " + a;
        fail(line + " in " + cwd + " ended with status " + std::to_string(r.status) + ":\n" + r.out);
    }
    return took;
}

double vesk_run(const Runner &runner, const std::vector<std::string> &args, const std::string &cwd,
                const std::vector<vesk_test::Cli_Answer> &answers = {}) {
    return timed_run("", args, runner.home, cwd, answers);
}

double svn_run(const Runner &runner, std::vector<std::string> args, const std::string &cwd) {
    args.insert(args.end(), {"--non-interactive", "--config-dir", runner.svn_config});
    return timed_run("svn", args, runner.home, cwd);
}

double median_of_3(const std::function<double()> &run) {
    double t[3] = {run(), run(), run()};
    std::sort(t, t + 3);
    return t[1];
}

// `svnadmin create` and `svnserve` on a free loopback port, anyone may write.
std::string start_svnserve(const std::string &root, const std::string &log) {
    if (system(("svnadmin create '" + root + "repo'").c_str()) != 0) fail("svnadmin create failed");
    vesk_test::write_file(root + "repo/conf/svnserve.conf", "[general]\nanon-access = write\nauth-access = write\n");
    std::string port = vesk_test::free_port();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execlp("svnserve", "svnserve", "-d", "--foreground", "-r", root.c_str(), "--listen-host", "127.0.0.1",
               "--listen-port", port.c_str(), (char *)nullptr);
        _exit(127);
    }
    if (pid < 0) fail("cannot start svnserve");
    running_svnserve = pid;
    bool listening = vesk_test::wait_until([&] {
        int fd = vesk_test::connect_from("127.0.0.1", port);
        if (fd < 0) return false;
        close(fd);
        return true;
    }, 30);
    if (!listening) fail("svnserve did not start: " + vesk_test::read_file(log));
    return "svn://127.0.0.1:" + port + "/repo/trunk";
}

// The first three fields of /proc/loadavg: the machine's load, which other work may add to the times.
std::string load_average() {
    std::string text = vesk_test::read_file("/proc/loadavg");
    size_t end = 0;
    for (int field = 0; field < 3 && end != std::string::npos; field++) end = text.find(' ', end + (field ? 1 : 0));
    return text.substr(0, end);
}

// A goal is Subversion's time over Vesk's: at least `goal`, or above it when `strict`.
struct Row {
    const char *name;
    double vesk, svn, goal;
    bool strict;
};

}  // namespace

int main(int argc, char **argv) {
    int64_t corpus_mib = vesk_bench::bench_arg(argc, argv, 1, 512);
    int64_t file_count = vesk_bench::bench_arg(argc, argv, 2, 15818);
    signal(SIGPIPE, SIG_IGN);
    if (system("command -v svnserve >/dev/null 2>&1 && command -v svnadmin >/dev/null 2>&1") != 0)
        fail("Subversion (svn, svnadmin, svnserve) is not installed; scripts/bench.sh installs it");

    vesk_test::Scratch_Folder scratch;
    std::string folder, port;
    vesk_test::Vesk_Process_Under_Test server;
    if (!vesk_test::start_bench_server(scratch, server, folder, port)) fail("cannot start the server");
    running_server = &server;
    Runner runner;
    runner.home = scratch / "home";
    runner.svn_config = scratch / "svn_config";
    fs::create_directories(runner.home);
    fs::create_directories(runner.svn_config);
    fs::create_directories(scratch / "svn");
    runner.svn_url = start_svnserve(scratch / "svn/", scratch / "svnserve.log");

    std::string ws_a = scratch / "vesk_a/", ws_b = scratch / "vesk_b/", svn_source = scratch / "svn_source/",
                wc_c = scratch / "svn_c/", wc_d = scratch / "svn_d/";
    for (const std::string &f : {ws_a, ws_b, svn_source}) fs::create_directories(f);

    std::vector<Corpus_Entry> entries = plan_corpus(corpus_mib << 20, file_count);
    int64_t corpus_bytes = 0, counts[3] = {0, 0, 0};
    for (Corpus_Entry &e : entries) {
        std::string bytes = entry_bytes(e);
        e.hash = XXH64(bytes.data(), bytes.size(), 0);
        write_or_fail(ws_a + e.path, bytes);
        write_or_fail(svn_source + e.path, bytes);
        corpus_bytes += e.size;
        counts[(int)e.kind]++;
    }
    printf("load average at the start: %s\n", load_average().c_str());
    printf("corpus: %zu files, %.1f MiB (%lld large assets, %lld medium binaries, %lld small text files)\n",
           entries.size(), (double)corpus_bytes / (1 << 20), (long long)counts[2], (long long)counts[1],
           (long long)counts[0]);
    fflush(stdout);
    if (!vesk_test::wait_bench_server_listening(server)) fail("the vesk server did not start");

    // The first user becomes the administrator and sets the password; later runs use the saved login.
    const std::string host = "127.0.0.1:" + port, password = "bench-password-1\n";
    vesk_run(runner, {"init", "-email", "bench@example.com", "-host", host}, ws_a,
             {{"Password (min 8 characters):", password, {}}, {"Confirm Password:", password, {}}});

    std::vector<Row> rows;
    double vesk_commit = vesk_run(runner, {"commit", "-ws_cl", "0", "-message", "corpus"}, ws_a);
    double svn_import = svn_run(runner, {"import", "-q", "-m", "corpus", svn_source, runner.svn_url}, scratch.path);
    rows.push_back({"initial commit / svn import", vesk_commit, svn_import, 2, false});

    double vesk_init = vesk_run(runner, {"init", "-email", "bench@example.com", "-host", host}, ws_b);
    double vesk_get = vesk_run(runner, {"get", "-cl", "latest"}, ws_b);
    double svn_checkout = svn_run(runner, {"checkout", "-q", runner.svn_url, wc_c}, scratch.path);
    rows.push_back({"fresh get / svn checkout", vesk_get, svn_checkout, 2, false});
    verify_or_fail(entries, ws_b, "the fresh get");

    double vesk_changes = median_of_3([&] { return vesk_run(runner, {"changes"}, ws_b); });
    double svn_status = median_of_3([&] { return svn_run(runner, {"status"}, wc_c); });
    rows.push_back({"no-change changes / svn status", vesk_changes, svn_status, 1, false});

    svn_run(runner, {"checkout", "-q", runner.svn_url, wc_d}, scratch.path);
    int64_t changed_files = 0;
    int64_t changed_bytes = change_one_percent(entries, {ws_a, wc_d}, changed_files);
    double vesk_commit_1 = vesk_run(runner, {"commit", "-ws_cl", "0", "-message", "one percent"}, ws_a);
    double svn_commit_1 = svn_run(runner, {"commit", "-q", "-m", "one percent"}, wc_d);
    double vesk_get_1 = vesk_run(runner, {"get", "-cl", "latest"}, ws_b);
    double svn_update_1 = svn_run(runner, {"update", "-q"}, wc_c);
    verify_or_fail(entries, ws_b, "the get of the 1% change");
    verify_or_fail(entries, wc_c, "svn update of the 1% change");
    rows.push_back({"1% change commit / svn commit", vesk_commit_1, svn_commit_1, 1, false});
    rows.push_back({"1% change get / svn update", vesk_get_1, svn_update_1, 1, false});
    rows.push_back({"1% change commit + get", vesk_commit_1 + vesk_get_1, svn_commit_1 + svn_update_1, 1, false});

    std::string problem;
    running_server = nullptr;
    if (!server.stop(SIGTERM, 60, problem)) fail("the vesk server did not stop cleanly: " + problem);
    kill(running_svnserve, SIGTERM);
    vesk_test::wait_exit_status(running_svnserve);
    running_svnserve = -1;

    printf("1%% change: %lld files, %.1f MiB\n", (long long)changed_files, (double)changed_bytes / (1 << 20));
    printf("%-34s %10s %10s %10s %8s\n", "operation", "vesk s", "svn s", "svn/vesk", "goal");
    bool all_met = true;
    for (const Row &r : rows) {
        double ratio = r.svn / r.vesk;
        bool met = r.strict ? ratio > r.goal : ratio >= r.goal;
        all_met = all_met && met;
        printf("%-34s %10.2f %10.2f %10.2f %6s%.0f %s\n", r.name, r.vesk, r.svn, ratio, r.strict ? ">" : ">=", r.goal,
               met ? "met" : "MISSED");
    }
    printf("load average at the end: %s\n", load_average().c_str());
    printf("(vesk init of the second workspace, before its get: %.2f s)\n", vesk_init);
    printf("%s\n", all_met ? "every goal met" : "a goal was missed");
    return 0;
}
