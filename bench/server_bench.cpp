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

// ---- The client -----------------------------------------------------------------------------------

// Sends once the connection has room for another request (uploads are pipelined up to that).
void send_when_room(vesk_test::Test_Client &client, Vesk_Command_Request &request) {
    if (!client.wait([&] { return vesk_connection_can_push_request(*client.connection); }, 60))
        fail("no room for a request");
    if (!client.send(request)) fail("request refused by the connection");
}

Vesk_Command_Response receive(vesk_test::Test_Client &client) {
    Vesk_Command_Response response;
    if (!client.receive(response, 120)) fail("no response in time");
    return response;
}

Vesk_Command_Response call(vesk_test::Test_Client &client, Vesk_Command_Request request, const char *what) {
    Vesk_Command_Response response = client.call(std::move(request), 120);
    if (response.error != Vesk_Command_Error::NONE)
        fail(std::string(what) + " failed with error " + std::to_string((int)response.error));
    return response;
}

// ---- Corpus -------------------------------------------------------------------------------------

uint64_t next_random(uint64_t &s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

std::string random_file(size_t size, uint64_t &s) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; i += 8) {
        uint64_t v = next_random(s);
        std::memcpy(out.data() + i, &v, std::min<size_t>(8, size - i));
    }
    return out;
}

std::string text_file(size_t size, uint64_t &s) {
    static const char *words[] = {"vertex", "shader", "texture", "material", "mesh", "level", "actor", "blueprint",
                                  "sound", "render", "light", "camera", "physics", "anim", "socket", "widget"};
    std::string out;
    out.reserve(size + 32);
    while (out.size() < size) {
        out += words[next_random(s) % 16];
        out += (next_random(s) % 9 == 0) ? "\n" : " ";
        if (next_random(s) % 17 == 0) out += std::to_string(next_random(s) % 100000);
    }
    out.resize(size);
    return out;
}

struct Corpus_File {
    std::string path;
    std::string bytes;
};

// Half text-like, half random; mid-size (64 KiB - 2 MiB) and large (8 - 32 MiB) files.
std::vector<Corpus_File> make_corpus(int64_t total_bytes) {
    std::vector<Corpus_File> files;
    uint64_t s = 0x9E3779B97F4A7C15ull;
    int64_t made = 0;
    for (int i = 0; made < total_bytes; i++) {
        bool large = i % 8 == 7;
        size_t size = large ? (8u << 20) + next_random(s) % (24u << 20) : 65536 + next_random(s) % (2u << 20);
        size = (size_t)std::min<int64_t>((int64_t)size, total_bytes - made);
        bool text = i % 2 == 0;
        files.push_back({std::string(text ? "Text/" : "Bin/") + std::to_string(i) + (text ? ".txt" : ".bin"),
                         text ? text_file(size, s) : random_file(size, s)});
        made += (int64_t)size;
    }
    return files;
}

// liblz4 alone on the same bytes: every file one stream of 64 KiB blocks at `level`, the first
// file at `first_level` (a shelve's first upload stream is made at level 9, the others at 1).
double lz4_alone_seconds(const std::vector<Corpus_File> &files, int level, int first_level) {
    LZ4_streamHC_t *stream = LZ4_createStreamHC();
    std::vector<char> out((size_t)LZ4_compressBound(65536));
    double start = now();
    int64_t sink = 0;
    for (const Corpus_File &f : files) {
        LZ4_resetStreamHC_fast(stream, &f == &files.front() ? first_level : level);
        for (size_t at = 0; at < f.bytes.size(); at += 65536) {
            int n = (int)std::min<size_t>(65536, f.bytes.size() - at);
            sink += LZ4_compress_HC_continue(stream, f.bytes.data() + at, out.data(), n, (int)out.size());
        }
    }
    double took = now() - start;
    LZ4_freeStreamHC(stream);
    if (sink <= 0) fail("liblz4 produced nothing");
    return took;
}

}  // namespace

int main(int argc, char **argv) {
    int64_t corpus_mib = argc > 1 ? std::atoll(argv[1]) : 256;
    if (corpus_mib <= 0) corpus_mib = 256;
    signal(SIGPIPE, SIG_IGN);

    vesk_test::report_client_failure = fail;
    vesk_test::Scratch_Folder scratch;
    std::string folder = scratch / "server/", port = vesk_test::free_port();
    fs::create_directories(folder);
    vesk_test::Vesk_Process_Under_Test server;
    if (!server.start({"server", "-path", folder, "-port", port, "-log_level", "info"}, scratch / "server.log"))
        fail("cannot start the server");
    running_server = &server;
    pid_t pid = server.pid;
    auto stop_server = [&] {
        std::string problem;
        running_server = nullptr;
        if (!server.stop(SIGTERM, 60, problem)) fail("the server did not stop cleanly: " + problem);
    };

    printf("corpus: %lld MiB; making it and waiting for the server (key generation)...\n", (long long)corpus_mib);
    fflush(stdout);
    std::vector<Corpus_File> files = make_corpus(corpus_mib << 20);
    int64_t corpus_bytes = 0;
    for (const Corpus_File &f : files) corpus_bytes += (int64_t)f.bytes.size();

    if (!vesk_test::wait_until([&] { return server.output().find("Listening on port") != std::string::npos; }, 300, 50)) {
        server.kill_now();
        fail("server did not start");
    }

    int64_t rss_before = rss_kib(pid);
    vesk_test::Test_Client client;
    if (!client.log_in(port, "bench@example.com")) fail(client.failure);
    // Idle: let the server settle, then read its memory with one logged-in connection.
    double settled = now() + 0.5;
    client.wait([&] { return now() >= settled; }, 1);
    int64_t rss_idle = rss_kib(pid);

    // ---- Shelve, upload and commit ----
    double cpu0 = cpu_seconds(pid), t0 = now();
    Vesk_Command_Request begin;
    begin.type = Vesk_Command_Type::SHELVE_BEGIN;
    begin.data.shelve_begin.shelve_id = 7;
    begin.data.shelve_begin.project_id = 1;
    begin.data.shelve_begin.branch_id = 1;
    begin.data.shelve_begin.comment = "bench corpus";
    begin.data.shelve_begin.num_renames = (int64_t)files.size();
    begin.data.shelve_begin.num_changes = (int64_t)files.size();
    uint32_t cl_id = call(client, std::move(begin), "SHELVE_BEGIN").data.shelve_begin.cl_id;

    std::vector<uint32_t> asset_ids;
    for (size_t at = 0; at < files.size(); at += 1000) {
        Vesk_Command_Request renames;
        renames.type = Vesk_Command_Type::SHELVE_RENAMES;
        renames.data.shelve_renames.shelve_id = 7;
        for (size_t i = at; i < std::min(files.size(), at + 1000); i++)
            renames.data.shelve_renames.new_asset_paths.push_back(files[i].path);
        for (uint32_t id : call(client, std::move(renames), "SHELVE_RENAMES").data.shelve_renames.new_asset_ids)
            asset_ids.push_back(id);
    }
    if (asset_ids.size() != files.size()) fail("asset ids missing");

    std::map<uint32_t, size_t> file_of_asset;
    Vesk_Command_Request shelve;
    shelve.type = Vesk_Command_Type::SHELVE;
    shelve.data.shelve.shelve_id = 7;
    for (size_t i = 0; i < files.size(); i++) {
        Vesk_Asset_Change change;
        change.type = Vesk_Asset_Change_Type::ADD;
        change.asset_id = asset_ids[i];
        change.revision = 1;
        change.size = (int64_t)files[i].bytes.size();
        change.checksum = XXH64(files[i].bytes.data(), files[i].bytes.size(), 0xAAAAAAAA);
        shelve.data.shelve.changes.push_back(change);
        file_of_asset[asset_ids[i]] = i;
    }
    std::vector<Vesk_Shelve_Response_Required_Transfer> transfers =
        call(client, std::move(shelve), "SHELVE").data.shelve.required_transfers;

    // Uploads: one piece per request, 65,000 bytes each, pipelined up to the queue's room.
    int64_t outstanding = 0;
    for (const auto &t : transfers) {
        const std::string &bytes = files[file_of_asset.at(t.asset_id)].bytes;
        for (size_t at = 0; at < bytes.size(); at += 65000) {
            Vesk_Command_Request upload;
            upload.type = Vesk_Command_Type::UPLOAD_ASSET;
            upload.data.upload_asset.shelve_id = 7;
            size_t n = std::min<size_t>(65000, bytes.size() - at);
            upload.data.upload_asset.upload_transfers.push_back({t.transfer_id, (int64_t)n});
            upload.data.upload_asset.bytes.assign(bytes.begin() + (long)at, bytes.begin() + (long)(at + n));
            while (outstanding >= 64) {
                if (receive(client).error != Vesk_Command_Error::NONE) fail("UPLOAD_ASSET failed");
                outstanding--;
            }
            send_when_room(client, upload);
            outstanding++;
        }
    }
    while (outstanding-- > 0)
        if (receive(client).error != Vesk_Command_Error::NONE) fail("UPLOAD_ASSET failed");

    Vesk_Command_Request end;
    end.type = Vesk_Command_Type::SHELVE_END;
    end.data.shelve_end.shelve_id = 7;
    uint32_t cl_revision = call(client, std::move(end), "SHELVE_END").data.shelve_end.cl_revision;
    double t_shelved = now(), cpu_shelved = cpu_seconds(pid);

    Vesk_Command_Request commit;
    commit.type = Vesk_Command_Type::COMMIT;
    commit.data.commit.project_id = 1;
    commit.data.commit.branch_id = 1;
    commit.data.commit.cl_id = cl_id;
    commit.data.commit.cl_revision = cl_revision;
    commit.data.commit.override_time = {0, INT64_MIN};
    uint32_t committed_id = call(client, std::move(commit), "COMMIT").data.commit.cl_id;
    double t1 = now(), cpu1 = cpu_seconds(pid);

    // ---- Get and download ----
    Vesk_Command_Request get_begin;
    get_begin.type = Vesk_Command_Type::GET_BEGIN;
    get_begin.data.get_begin = {1, 1, {committed_id, cl_revision}, (int64_t)files.size()};
    call(client, std::move(get_begin), "GET_BEGIN");
    std::map<int64_t, int64_t> sizes;
    for (size_t at = 0; at < files.size(); at += 2000) {
        Vesk_Command_Request update;
        update.type = Vesk_Command_Type::GET_UPDATE;
        for (size_t i = at; i < std::min(files.size(), at + 2000); i++) {
            update.data.get_update.transfer_ids.push_back((int64_t)i + 1);
            update.data.get_update.shelve_assets.push_back({committed_id, cl_revision, asset_ids[i]});
        }
        std::vector<int64_t> got = call(client, std::move(update), "GET_UPDATE").data.get_update.transfer_sizes;
        for (size_t k = 0; k < got.size(); k++) sizes[(int64_t)(at + k) + 1] = got[k];
    }
    int64_t stored_bytes = 0;
    for (auto &[id, size] : sizes) stored_bytes += size;

    Vesk_Command_Request download;
    download.type = Vesk_Command_Type::DOWNLOAD_ASSETS;
    send_when_room(client, download);
    std::map<int64_t, int64_t> per_transfer;
    int64_t received = 0;
    while (received < stored_bytes) {
        Vesk_Command_Response r = receive(client);
        if (r.error != Vesk_Command_Error::NONE) fail("DOWNLOAD_ASSETS failed with " + std::to_string((int)r.error));
        const Vesk_Download_Assets_Response &d = r.data.download_assets;
        for (size_t k = 0; k < d.transfer_ids.size(); k++) per_transfer[d.transfer_ids[k]] += d.transfer_sizes[k];
        received += (int64_t)d.bytes.size();
    }
    double t2 = now(), cpu2 = cpu_seconds(pid);

    if (per_transfer != sizes) fail("a transfer did not arrive with its stored size");

    double lz4_server = lz4_alone_seconds(files, 1, 9);
    double lz4_l1 = lz4_alone_seconds(files, 1, 1);
    double lz4_l9 = lz4_alone_seconds(files, 9, 9);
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
