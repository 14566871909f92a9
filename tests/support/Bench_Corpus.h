// What the commit benchmarks share: a mixed corpus of text-like and random files, liblz4 alone on
// the same bytes, and the whole commit of a corpus over the wire by a Test_Client (the server-only
// figure that the client's own commit is measured against). A request that fails ends the
// process through `report_client_failure`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Test_Cli.h"
#include "Test_Client.h"
#include "Test_Files.h"
#include "Test_Process.h"

namespace vesk_test {

double bench_now();

// Starts `vesk server` on "server/" in `scratch` and a free loopback port, its output in
// "server.log" there; false when it cannot be started.
bool start_bench_server(const Scratch_Folder &scratch, Vesk_Process_Under_Test &server, std::string &folder,
                        std::string &port);
// Waits until the server listens (a first start makes its key, which takes a while).
bool wait_bench_server_listening(Vesk_Process_Under_Test &server);

// A timed `vesk` run (up to an hour) in `cwd` with HOME at `home`, its prompts answered; a run that
// fails ends the process through `report_client_failure`.
struct Bench_Cli_Run {
    double seconds = 0;
    std::string out;
};
Bench_Cli_Run run_bench_cli(const std::string &home, const std::string &cwd, const std::vector<std::string> &args,
                            const std::vector<Cli_Answer> &answers = {});

struct Corpus_File {
    std::string path;
    std::string bytes;
};

// Half text-like, half random; mid-size (64 KiB - 2 MiB) and large (8 - 32 MiB) files, about
// `total_bytes` in all, always the same for the same size.
std::vector<Corpus_File> make_corpus(int64_t total_bytes);

// liblz4 alone on the same bytes: every file one stream of 64 KiB blocks at `level`, the first
// file at `first_level` (a shelve's first upload stream is made at level 9, the others at 1).
double lz4_alone_seconds(const std::vector<Corpus_File> &files, int level, int first_level);

// Sends once the connection has room for another request; receives and calls, failing on errors.
void send_when_room(Test_Client &client, Vesk_Command_Request &request);
Vesk_Command_Response receive_or_fail(Test_Client &client);
Vesk_Command_Response call_or_fail(Test_Client &client, Vesk_Command_Request request, const char *what);

struct Wire_Commit {
    uint32_t cl_id = 0;
    uint32_t cl_revision = 0;
    uint32_t committed_id = 0;
    std::vector<uint32_t> asset_ids;  // one per file
};

// Shelves the corpus into project 1 branch 1 (SHELVE_BEGIN, SHELVE_RENAMES, SHELVE, pipelined
// UPLOAD_ASSETs of 65,000 bytes, SHELVE_END), calls `on_shelved`, then commits it.
Wire_Commit commit_corpus_over_wire(Test_Client &client, const std::vector<Corpus_File> &files, uint64_t shelve_id,
                                    const std::function<void()> &on_shelved);

}  // namespace vesk_test
