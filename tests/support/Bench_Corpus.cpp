// The commit benchmarks' shared corpus, liblz4 reference and commit over the wire.
#include "Bench_Corpus.h"

#include <lz4hc.h>
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "Test_Network.h"

namespace vesk_test {

// Builds a repeatable corpus in memory, times liblz4 on it directly, and carries the same files
// through a server as one shelve and one commit over a test client. The corpus functions draw on
// one random state passed by reference, so the order of draws fixes the content. The wire helpers
// and the command line runner end the process on failure, so their callers go on only with good
// results. The commit runs in a fixed order: begin, paths, changes, uploads, end, commit, with ids
// from earlier answers feeding later requests.
double bench_now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

bool start_bench_server(const Scratch_Folder &scratch, Vesk_Process_Under_Test &server, std::string &folder,
                        std::string &port) {
    // Both out parameters are filled before the start is tried, so the caller has them even when
    // this returns false.
    folder = scratch / "server/";
    port = free_port();
    std::filesystem::create_directories(folder);
    return server.start({"server", "-path", folder, "-port", port, "-log_level", "info"}, scratch / "server.log");
}

// The wait searches the server's captured output for this wording, so a change to that log line
// makes it fail.
bool wait_bench_server_listening(Vesk_Process_Under_Test &server) {
    return wait_until([&] { return server.output().find("Listening on port") != std::string::npos; }, 300, 50);
}

namespace {

// Leaves through exit, which does not unwind the stack: destructors of the callers' local objects
// do not run. The hook, when set, therefore has to report before that. The precision in the format
// is needed because a string_view need not end in a null character.
[[noreturn]] void fail_bench(std::string_view what) {
    if (report_client_failure) report_client_failure(what);
    fprintf(stderr, "bench: %.*s\n", (int)what.size(), what.data());
    exit(1);
}

}  // namespace

// The measured time spans the whole run_cli call. A nonzero status or an unanswered prompt ends
// the benchmark, so a returned run is a completed one. The arguments must not be empty, as the
// failure text reads the first.
Bench_Cli_Run run_bench_cli(const std::string &home, const std::string &cwd, const std::vector<std::string> &args,
                            const std::vector<Cli_Answer> &answers) {
    Cli_Run_Options options;
    options.home = home;
    options.cwd = cwd;
    options.answers = answers;
    options.seconds = 3600;
    Bench_Cli_Run run;
    double t0 = bench_now();
    Cli_Run_Result r = run_cli(args, options);
    run.seconds = bench_now() - t0;
    run.out = r.out;
    if (r.status != 0 || !r.answered_all)
        fail_bench("vesk " + args[0] + " ended with status " + std::to_string(r.status) + ":\n" + r.out);
    return run;
}

namespace {

// A xorshift step that updates the caller's state in place. The state must not be zero, since zero
// would yield zero forever.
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
        // The last step copies only what is left: a size of 13 takes 8 bytes, then 5.
        std::memcpy(out.data() + i, &v, std::min<size_t>(8, size - i));
    }
    return out;
}

std::string text_file(size_t size, uint64_t &s) {
    static const char *words[] = {"vertex", "shader", "texture", "material", "mesh", "level", "actor", "blueprint",
                                  "sound", "render", "light", "camera", "physics", "anim", "socket", "widget"};
    std::string out;
    // The loop can overshoot by at most 14 bytes: from size - 1, a nine-letter word, a separator
    // and five digits add 15. The 32 spare bytes thus prevent a reallocation.
    out.reserve(size + 32);
    while (out.size() < size) {
        out += words[next_random(s) % 16];
        out += (next_random(s) % 9 == 0) ? "\n" : " ";
        if (next_random(s) % 17 == 0) out += std::to_string(next_random(s) % 100000);
    }
    // Cuts the overshoot, possibly in the middle of a word or number, so the length is exact.
    out.resize(size);
    return out;
}


}  // namespace

std::vector<Corpus_File> make_corpus(int64_t total_bytes) {
    std::vector<Corpus_File> files;
    // A fixed seed gives the same files for the same total. All files share the sequence, so
    // changing how one is drawn changes those after it too.
    uint64_t s = 0x9E3779B97F4A7C15ull;
    int64_t made = 0;
    for (int i = 0; made < total_bytes; i++) {
        bool large = i % 8 == 7;
        // Large files run from 8 MiB to just under 32 MiB, the others from 64 KiB to just under 2
        // MiB more. Large ones have indexes 7, 15 and so on, which are odd, so they always hold
        // random bytes and never text.
        size_t size = large ? (8u << 20) + next_random(s) % (24u << 20) : 65536 + next_random(s) % (2u << 20);
        // Trims the last file so the sizes add up to exactly the requested total; that file may be
        // smaller than the usual minimum.
        size = (size_t)std::min<int64_t>((int64_t)size, total_bytes - made);
        bool text = i % 2 == 0;
        files.push_back({std::string(text ? "Text/" : "Bin/") + std::to_string(i) + (text ? ".txt" : ".bin"),
                         text ? text_file(size, s) : random_file(size, s)});
        made += (int64_t)size;
    }
    return files;
}

double lz4_alone_seconds(const std::vector<Corpus_File> &files, int level, int first_level) {
    LZ4_streamHC_t *stream = LZ4_createStreamHC();
    std::vector<char> out((size_t)LZ4_compressBound(65536));
    double start = bench_now();
    int64_t sink = 0;
    for (const Corpus_File &f : files) {
        // The reset drops the history of the previous file, so files are compressed independently.
        // Comparing addresses singles out the first file, which alone uses first_level.
        LZ4_resetStreamHC_fast(stream, &f == &files.front() ? first_level : level);
        for (size_t at = 0; at < f.bytes.size(); at += 65536) {
            int n = (int)std::min<size_t>(65536, f.bytes.size() - at);
            // Later blocks may refer back to earlier input of the same file, which stays in place
            // in its string. The output is not needed for that, so one buffer sized for the worst
            // case is overwritten block after block.
            sink += LZ4_compress_HC_continue(stream, f.bytes.data() + at, out.data(), n, (int)out.size());
        }
    }
    double took = bench_now() - start;
    LZ4_freeStreamHC(stream);
    // The sum also makes the results used. An empty corpus ends here as a failure.
    if (sink <= 0) fail_bench("liblz4 produced nothing");
    return took;
}

// Waits for room in the connection's queue first, so a full queue delays the request instead of
// having it refused.
void send_when_room(Test_Client &client, Vesk_Command_Request &request) {
    if (!client.wait([&] { return vesk_connection_can_push_request(*client.connection); }, 60))
        fail_bench("no room for a request");
    if (!client.send(request)) fail_bench("request refused by the connection");
}

Vesk_Command_Response receive_or_fail(Test_Client &client) {
    Vesk_Command_Response response;
    if (!client.receive(response, 120)) fail_bench("no response in time");
    return response;
}

Vesk_Command_Response call_or_fail(Test_Client &client, Vesk_Command_Request request, const char *what) {
    Vesk_Command_Response response = client.call(std::move(request), 120);
    if (response.error != Vesk_Command_Error::NONE)
        fail_bench(std::string(what) + " failed with error " + std::to_string((int)response.error));
    return response;
}

Wire_Commit commit_corpus_over_wire(Test_Client &client, const std::vector<Corpus_File> &files, uint64_t shelve_id,
                                    const std::function<void()> &on_shelved) {
    Vesk_Command_Request begin;
    begin.type = Vesk_Command_Type::SHELVE_BEGIN;
    begin.data.shelve_begin.shelve_id = shelve_id;
    begin.data.shelve_begin.project_id = 1;
    begin.data.shelve_begin.branch_id = 1;
    begin.data.shelve_begin.comment = "bench corpus";
    begin.data.shelve_begin.num_renames = (int64_t)files.size();
    begin.data.shelve_begin.num_changes = (int64_t)files.size();
    Wire_Commit result;
    uint32_t cl_id = call_or_fail(client, std::move(begin), "SHELVE_BEGIN").data.shelve_begin.cl_id;

    std::vector<uint32_t> &asset_ids = result.asset_ids;
    // Paths go in batches of up to 1,000: 2,500 files take three requests of 1,000, 1,000 and 500.
    // The returned ids are appended in order, so position i belongs to file i.
    for (size_t at = 0; at < files.size(); at += 1000) {
        Vesk_Command_Request renames;
        renames.type = Vesk_Command_Type::SHELVE_RENAMES;
        renames.data.shelve_renames.shelve_id = shelve_id;
        for (size_t i = at; i < std::min(files.size(), at + 1000); i++)
            renames.data.shelve_renames.new_asset_paths.push_back(files[i].path);
        for (uint32_t id : call_or_fail(client, std::move(renames), "SHELVE_RENAMES").data.shelve_renames.new_asset_ids)
            asset_ids.push_back(id);
    }
    if (asset_ids.size() != files.size()) fail_bench("asset ids missing");

    std::map<uint32_t, size_t> file_of_asset;
    Vesk_Command_Request shelve;
    shelve.type = Vesk_Command_Type::SHELVE;
    shelve.data.shelve.shelve_id = shelve_id;
    for (size_t i = 0; i < files.size(); i++) {
        Vesk_Asset_Change change;
        change.type = Vesk_Asset_Change_Type::ADD;
        change.asset_id = asset_ids[i];
        change.revision = 1;
        change.size = (int64_t)files[i].bytes.size();
        change.checksum = XXH64(files[i].bytes.data(), files[i].bytes.size(), 0xAAAAAAAA);
        shelve.data.shelve.changes.push_back(change);
        // Transfers name an asset id, not a file position, so this map leads back to the bytes to
        // upload.
        file_of_asset[asset_ids[i]] = i;
    }
    std::vector<Vesk_Shelve_Response_Required_Transfer> transfers =
        call_or_fail(client, std::move(shelve), "SHELVE").data.shelve.required_transfers;

    // Uploads: one piece per request, 65,000 bytes each, pipelined up to the queue's room.
    int64_t outstanding = 0;
    for (const auto &t : transfers) {
        const std::string &bytes = files[file_of_asset.at(t.asset_id)].bytes;
        // A file of 150,000 bytes goes as 65,000, 65,000 and 20,000. A request carries a length
        // but no offset, so the pieces of a transfer are sent in file order.
        for (size_t at = 0; at < bytes.size(); at += 65000) {
            Vesk_Command_Request upload;
            upload.type = Vesk_Command_Type::UPLOAD_ASSET;
            upload.data.upload_asset.shelve_id = shelve_id;
            size_t n = std::min<size_t>(65000, bytes.size() - at);
            upload.data.upload_asset.upload_transfers.push_back({t.transfer_id, (int64_t)n});
            upload.data.upload_asset.bytes.assign(bytes.begin() + (long)at, bytes.begin() + (long)(at + n));
            // At most 64 uploads are unanswered: before a 65th is sent, one answer is taken.
            // Answers are checked for errors only, not matched to their pieces.
            while (outstanding >= 64) {
                if (receive_or_fail(client).error != Vesk_Command_Error::NONE) fail_bench("UPLOAD_ASSET failed");
                outstanding--;
            }
            send_when_room(client, upload);
            outstanding++;
        }
    }
    // Takes the remaining answers, so all uploads are known to have succeeded before the shelve is
    // ended.
    while (outstanding-- > 0)
        if (receive_or_fail(client).error != Vesk_Command_Error::NONE) fail_bench("UPLOAD_ASSET failed");

    Vesk_Command_Request end;
    end.type = Vesk_Command_Type::SHELVE_END;
    end.data.shelve_end.shelve_id = shelve_id;
    uint32_t cl_revision = call_or_fail(client, std::move(end), "SHELVE_END").data.shelve_end.cl_revision;
    // Runs between the end of the shelve and the commit, letting the caller separate the two
    // phases. It must hold a callable, as calling an empty std::function throws.
    on_shelved();

    Vesk_Command_Request commit;
    commit.type = Vesk_Command_Type::COMMIT;
    commit.data.commit.project_id = 1;
    commit.data.commit.branch_id = 1;
    commit.data.commit.cl_id = cl_id;
    commit.data.commit.cl_revision = cl_revision;
    commit.data.commit.override_time = {0, INT64_MIN};
    uint32_t committed_id = call_or_fail(client, std::move(commit), "COMMIT").data.commit.cl_id;
    // The id from SHELVE_BEGIN and the one COMMIT returns are kept apart, so callers need not
    // assume they are equal.
    result.cl_id = cl_id;
    result.cl_revision = cl_revision;
    result.committed_id = committed_id;
    return result;
}

}  // namespace vesk_test
