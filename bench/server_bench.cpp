// End-to-end throughput of a real `vesk server` on loopback.
//
// Starts `vesk server` on a temporary folder and a free loopback port, logs in as the first user,
// shelves a mixed corpus (text-like and random files, mid-size and large) through SHELVE_BEGIN,
// SHELVE_RENAMES, SHELVE, UPLOAD_ASSET and SHELVE_END, commits it with COMMIT, then gets and
// downloads every stored stream with GET_BEGIN, GET_UPDATE and DOWNLOAD_ASSETS, checking that each
// transfer arrived with exactly its stored size. Prints:
//   commit MB/s      corpus bytes / (shelve + upload + commit wall time)
//   download MB/s    stored bytes / download wall time (and corpus bytes per second)
//   server CPU s     user + system time of the server process (/proc/<pid>/stat), per phase
//   liblz4 alone     the time liblz4 takes, in this process, to compress the same bytes in
//                    64 KiB blocks at the server's levels (a shelve's first stream at level 9,
//                    the others at level 1), and all at level 1 and all at level 9
//   idle RSS         the server's VmRSS before a connection and with one idle logged-in one
//
// Usage: vesk_bench_server [corpus MiB (default 256)]
#include <lz4hc.h>
#include <signal.h>
#include <unistd.h>
#include <xxhash.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Bench_Helpers.h"
#include "Bench_Corpus.h"
#include "Test_Client.h"
#include "Test_Files.h"
#include "Test_Network.h"
#include "Test_Process.h"

namespace fs = std::filesystem;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

vesk_test::Vesk_Process_Under_Test *running_server = nullptr;  // killed by a failure

[[noreturn]] void fail(std::string_view what) {
    fprintf(stderr, "server bench: %.*s\n", (int)what.size(), what.data());
    if (running_server) running_server->kill_now();
    exit(1);
}

// ---- The server process -----------------------------------------------------------------------

double cpu_seconds(pid_t pid) {
    std::string stat = vesk_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; i++) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

int64_t rss_kib(pid_t pid) {
    std::istringstream in(vesk_test::read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
    return -1;
}

}  // namespace

int main(int argc, char **argv) {
    int64_t corpus_mib = vesk_bench::bench_arg(argc, argv, 1, 256);
    signal(SIGPIPE, SIG_IGN);

    vesk_test::report_client_failure = fail;
    vesk_test::Scratch_Folder scratch;
    std::string folder, port;
    vesk_test::Vesk_Process_Under_Test server;
    if (!vesk_test::start_bench_server(scratch, server, folder, port)) fail("cannot start the server");
    running_server = &server;
    pid_t pid = server.pid;
    auto stop_server = [&] {
        std::string problem;
        running_server = nullptr;
        if (!server.stop(SIGTERM, 60, problem)) fail("the server did not stop cleanly: " + problem);
    };

    printf("corpus: %lld MiB; making it and waiting for the server (key generation)...\n", (long long)corpus_mib);
    fflush(stdout);
    std::vector<vesk_test::Corpus_File> files = vesk_test::make_corpus(corpus_mib << 20);
    int64_t corpus_bytes = 0;
    for (const vesk_test::Corpus_File &f : files) corpus_bytes += (int64_t)f.bytes.size();

    if (!vesk_test::wait_bench_server_listening(server)) fail("server did not start");

    int64_t rss_before = rss_kib(pid);
    vesk_test::Test_Client client;
    if (!client.log_in(port, "bench@example.com")) fail(client.failure);
    // Idle: let the server settle, then read its memory with one logged-in connection.
    double settled = now() + 0.5;
    client.wait([&] { return now() >= settled; }, 1);
    int64_t rss_idle = rss_kib(pid);

    // ---- Shelve, upload and commit ----
    double cpu0 = cpu_seconds(pid), t0 = now();
    double t_shelved = 0, cpu_shelved = 0;
    vesk_test::Wire_Commit wire = vesk_test::commit_corpus_over_wire(client, files, 7, [&] {
        t_shelved = now();
        cpu_shelved = cpu_seconds(pid);
    });
    uint32_t cl_revision = wire.cl_revision, committed_id = wire.committed_id;
    const std::vector<uint32_t> &asset_ids = wire.asset_ids;
    double t1 = now(), cpu1 = cpu_seconds(pid);

    // ---- Get and download ----
    Vesk_Command_Request get_begin;
    get_begin.type = Vesk_Command_Type::GET_BEGIN;
    get_begin.data.get_begin = {1, 1, {committed_id, cl_revision}, (int64_t)files.size()};
    vesk_test::call_or_fail(client, std::move(get_begin), "GET_BEGIN");
    std::map<int64_t, int64_t> sizes;
    for (size_t at = 0; at < files.size(); at += 2000) {
        Vesk_Command_Request update;
        update.type = Vesk_Command_Type::GET_UPDATE;
        for (size_t i = at; i < std::min(files.size(), at + 2000); i++) {
            update.data.get_update.transfer_ids.push_back((int64_t)i + 1);
            update.data.get_update.shelve_assets.push_back({committed_id, cl_revision, asset_ids[i]});
        }
        std::vector<int64_t> got = vesk_test::call_or_fail(client, std::move(update), "GET_UPDATE").data.get_update.transfer_sizes;
        for (size_t k = 0; k < got.size(); k++) sizes[(int64_t)(at + k) + 1] = got[k];
    }
    int64_t stored_bytes = 0;
    for (auto &[id, size] : sizes) stored_bytes += size;

    Vesk_Command_Request download;
    download.type = Vesk_Command_Type::DOWNLOAD_ASSETS;
    vesk_test::send_when_room(client, download);
    std::map<int64_t, int64_t> per_transfer;
    int64_t received = 0;
    while (received < stored_bytes) {
        Vesk_Command_Response r = vesk_test::receive_or_fail(client);
        if (r.error != Vesk_Command_Error::NONE) fail("DOWNLOAD_ASSETS failed with " + std::to_string((int)r.error));
        const Vesk_Download_Assets_Response &d = r.data.download_assets;
        for (size_t k = 0; k < d.transfer_ids.size(); k++) per_transfer[d.transfer_ids[k]] += d.transfer_sizes[k];
        received += (int64_t)d.bytes.size();
    }
    double t2 = now(), cpu2 = cpu_seconds(pid);

    if (per_transfer != sizes) fail("a transfer did not arrive with its stored size");

    double lz4_server = vesk_test::lz4_alone_seconds(files, 1, 9);
    double lz4_l1 = vesk_test::lz4_alone_seconds(files, 1, 1);
    double lz4_l9 = vesk_test::lz4_alone_seconds(files, 9, 9);
    stop_server();

    double mb = (double)corpus_bytes / 1e6;
    printf("files: %zu, corpus: %.1f MB, stored: %.1f MB (ratio %.3f)\n", files.size(), mb, (double)stored_bytes / 1e6,
           (double)stored_bytes / (double)corpus_bytes);
    printf("commit   (shelve+upload+commit): %8.1f MB/s  wall %.2f s (commit alone %.3f s), server CPU %.2f s\n",
           mb / (t1 - t0), t1 - t0, t1 - t_shelved, cpu1 - cpu0);
    printf("  of which shelve+upload: wall %.2f s, server CPU %.2f s\n", t_shelved - t0, cpu_shelved - cpu0);
    printf("download (get+stream):           %8.1f MB/s stored, %.1f MB/s of content  wall %.2f s, server CPU %.2f s\n",
           (double)stored_bytes / 1e6 / (t2 - t1), mb / (t2 - t1), t2 - t1, cpu2 - cpu1);
    printf("liblz4 alone, same bytes, 64 KiB blocks: level 1 %.2f s (%.1f MB/s), level 9 %.2f s (%.1f MB/s)\n", lz4_l1,
           mb / lz4_l1, lz4_l9, mb / lz4_l9);
    printf("liblz4 alone at the server's levels (first file 9, the others 1): %.2f s (%.1f MB/s)\n", lz4_server,
           mb / lz4_server);
    printf("commit / liblz4 alone at the server's levels: %.2f (goal >= 0.75); download / commit: %.2f stored, %.2f "
           "of content (goal >= 4)\n",
           (mb / (t1 - t0)) / (mb / lz4_server), ((double)stored_bytes / (t2 - t1)) / ((double)corpus_bytes / (t1 - t0)),
           (t1 - t0) / (t2 - t1));
    printf("server VmRSS: %lld KiB before any connection, %lld KiB with one idle logged-in connection (+%lld KiB)\n",
           (long long)rss_before, (long long)rss_idle, (long long)(rss_idle - rss_before));
    return 0;
}
