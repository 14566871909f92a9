// The client's whole commit path against a real `vesk server` on loopback, beside the server-only
// figure and liblz4 alone, all measured in the same run on the same bytes.
//
// Starts `vesk server` on a temporary folder and a free loopback port. First the server-only
// path: a Test_Client shelves and commits the mixed corpus with hand-built requests (as the server
// benchmark does). Then the client path: the same bytes are written into a real workspace folder
// under other names, entered in the client's file tree as new files (their XXH64 computed there,
// as a scan does, outside the measured time), and committed with `vesk_client_commit`: the shelve
// state machine, the upload read straight from the files, SHELVE_END, the shelve sync's stand-in
// (the stored changelist copied into the replica) and COMMIT. Prints:
//   server-only commit MB/s   corpus bytes / wall time of the hand-built requests
//   client commit MB/s        corpus bytes / wall time from vesk_client_commit to the committed id
//   liblz4 alone              compressing the same bytes at the server's levels in this process
// Goal: the client path within 10% of the server-only rate.
//
// Usage: vesk_bench_client_commit [corpus MiB (default 256)]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Bench_Helpers.h"
#include "Bench_Corpus.h"
#include "Client_Session.h"
#include "Test_Client.h"
#include "Test_Files.h"
#include "Test_Network.h"
#include "Test_Process.h"
#include "workspace/Vesk_Workspace.h"

namespace fs = std::filesystem;

namespace {

vesk_test::Vesk_Process_Under_Test *running_server = nullptr;  // killed by a failure

[[noreturn]] void fail(std::string_view what) {
    fprintf(stderr, "client commit bench: %.*s\n", (int)what.size(), what.data());
    if (running_server) running_server->kill_now();
    exit(1);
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

    printf("corpus: %lld MiB; making it and waiting for the server (key generation)...\n", (long long)corpus_mib);
    fflush(stdout);
    std::vector<vesk_test::Corpus_File> files = vesk_test::make_corpus(corpus_mib << 20);
    int64_t corpus_bytes = 0;
    for (const vesk_test::Corpus_File &f : files) corpus_bytes += (int64_t)f.bytes.size();
    if (!vesk_test::wait_bench_server_listening(server)) fail("server did not start");
    const std::string email = "bench@example.com";

    // ---- Server only ----
    vesk_test::Test_Client raw;
    if (!raw.log_in(port, email)) fail(raw.failure);
    double t0 = vesk_test::bench_now();
    vesk_test::commit_corpus_over_wire(raw, files, 7, [] {});
    double server_only = vesk_test::bench_now() - t0;

    // ---- The client path ----
    vesk_test::Test_Session session;
    if (!session.open(scratch / "workspace/", folder, email)) fail("cannot open the workspace");
    if (!session.log_in(port, email)) fail("the client cannot log in");
    if (!session.sync_asset_paths()) fail("the replica cannot take the server's asset paths");
    std::vector<std::pair<std::string, std::string>> workspace_files;
    for (const vesk_test::Corpus_File &f : files) workspace_files.push_back({"Client/" + f.path, f.bytes});
    int64_t ws_cl_id = session.change(workspace_files);
    workspace_files.clear();

    double t1 = vesk_test::bench_now();
    vesk_client_commit(session.client, session.ws_cl(ws_cl_id), false, 0, nullptr);
    if (session.client->shelves_in_progress.empty()) fail("the commit did not start a shelve");
    // The shelve, its sync and the commit the sync's post-shelve options send.
    if (!session.settle(600) || !session.errors.empty()) fail("the shelve or its sync failed");
    if (session.ws()->committed_cl_ids.empty()) fail("the commit failed");
    double client_path = vesk_test::bench_now() - t1;

    double lz4_server = vesk_test::lz4_alone_seconds(files, 1, 9);
    std::string problem;
    running_server = nullptr;
    if (!server.stop(SIGTERM, 60, problem)) fail("the server did not stop cleanly: " + problem);

    double mb = (double)corpus_bytes / 1e6;
    printf("files: %zu, corpus: %.1f MB\n", files.size(), mb);
    printf("server-only commit (hand-built requests): %8.1f MB/s  wall %.2f s\n", mb / server_only, server_only);
    printf("client commit (vesk_client_commit):       %8.1f MB/s  wall %.2f s\n", mb / client_path, client_path);
    printf("liblz4 alone at the server's levels:      %8.1f MB/s  %.2f s\n", mb / lz4_server, lz4_server);
    printf("client / server-only: %.2f (goal >= 0.90)\n", server_only / client_path);
    return 0;
}
