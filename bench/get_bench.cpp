// Get of a mixed corpus into an empty workspace through a real `vesk server` on loopback.
//
// Fills a server folder with one committed changelist through the store's own procedures (a few
// large files and many small and medium ones, in nested folders), starts `vesk server` on it,
// then measures in the same run:
//   server-only download   GET_BEGIN, GET_UPDATE and DOWNLOAD_ASSETS of every stored stream by a
//                          bare protocol client that keeps nothing (the ceiling for a get)
//   client get             the client's own get (plan, download decoded and verified into
//                          temporary files beside the targets, conflict step, renames, one sync)
//   git clone              `git clone` from the local path of a packed repository holding the same
//                          small files (and, for comparison, `git clone --no-local` of it)
// and prints MB/s of content and files per second for each, the fastest of `repeats` rounds in
// which the server-only download and the client get alternate. Goals: the large files at least
// 80 % of the server-only rate; the many-file corpus no slower per file than the plain git clone.
//
// Usage: vesk_bench_get [large MiB (default 256)] [small files (default 15000)] [repeats (default 3)]
#include <signal.h>
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Bench_Helpers.h"
#include "Get_Pump.h"
#include "Test_Client.h"
#include "Test_Files.h"
#include "Test_Network.h"
#include "Test_Process.h"
#include "Utf8.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Compression.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "store/Vesk_Manifest.h"
#include "workspace/Vesk_Workspace.h"

namespace fs = std::filesystem;

namespace {

// The clock is steady, so wall-clock adjustments cannot distort a measurement. The value counts
// from an arbitrary start, so only the difference of two calls means anything.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Points at the server object local to run() while its process is up. It is set after a successful
// start and cleared before the stop, so fail() never follows a pointer to a destroyed object.
vesk_test::Vesk_Process_Under_Test *running_server = nullptr;

// Ends the whole benchmark on the first error. exit() does not run the destructors of objects on
// the stack, so the server process is killed here explicitly. main also installs this function as
// the test client's failure handler.
[[noreturn]] void fail(std::string_view what) {
    fprintf(stderr, "get bench: %.*s\n", (int)what.size(), what.data());
    if (running_server) running_server->kill_now();
    exit(1);
}

// The path is relative, with '/' between folders and none in front. It is appended unchanged to a
// root folder that ends in '/'.
struct Corpus_File {
    std::string path;
    std::string bytes;
};

// Builds content from its arguments alone, in one of two kinds: bytes taken from the generator
// state, or lower-case text with much repetition.
std::string file_bytes(size_t size, uint64_t seed, bool random) {
    std::string s(size, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
    for (size_t i = 0; i < size; i++) {
        vesk_bench::next_random(x);
        // The text kind writes runs of 11 equal letters, indexes 0 to 10 giving 'a' and 11 to 21
        // giving 'b', and puts another letter in wherever x is divisible by 7.
        s[i] = random ? (char)(x & 0xFF) : (char)('a' + (x % 7 == 0 ? x % 26 : i / 11 % 26));
    }
    return s;
}

// Large files of both kinds, and `small` files of 1 to 64 KiB in 100 folders of 10 subfolders.
std::vector<Corpus_File> make_corpus(int64_t large_bytes, int64_t small) {
    std::vector<Corpus_File> files;
    for (int i = 0; large_bytes > 0; i++) {
        // Cuts the total into files of at most 64 MiB, the last taking the rest: 256 MiB gives
        // four equal files, 100 MiB gives 64 and 36. A total of zero makes no large file.
        size_t size = (size_t)std::min<int64_t>(large_bytes, 64 << 20);
        files.push_back({"Large/file " + std::to_string(i) + ".bin", file_bytes(size, i, i % 2 == 0)});
        large_bytes -= (int64_t)size;
    }
    for (int64_t i = 0; i < small; i++) {
        // Spreads the sizes without a random source, so each run has the same corpus. The
        // remainder is 0 to 64511, hence 1024 to 65535 bytes: file 0 has 1024, file 1 has 1024 +
        // 25009 = 26033.
        size_t size = 1024 + (size_t)((i * 2654435761u) % (63 * 1024));
        files.push_back({"Small/d" + std::to_string(i % 100) + "/e" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt",
                         file_bytes(size, 1000 + i, i % 3 == 0)});
    }
    return files;
}

// The stored stream of a content: the store's 64 KiB blocks, each with its size field.
std::string stream_of(Vesk_Compressor &compressor, const std::string &content) {
    // One compressor serves the whole corpus, so it is reset before each content.
    vesk_compressor_reset(&compressor);
    FILE *f = tmpfile();
    if (!vesk_compress(&compressor, std::span((const uint8_t *)content.data(), content.size()), f, true, nullptr))
        fail("compression failed");
    fflush(f);
    // The position after the last write is the stream's length, so it must be read before the
    // rewind.
    std::string out((size_t)ftell(f), '\0');
    rewind(f);
    if (fread(out.data(), 1, out.size(), f) != out.size()) fail("cannot read a stream back");
    fclose(f);
    return out;
}

// Project 1 "bench", branch 1 "main", one commit holding every file (folders as empty changes).
uint32_t fill_server_folder(const std::string &folder, const std::vector<Corpus_File> &files) {
    Vesk_Project_Db db;
    Vesk_Project p;
    p.data.id = 1;
    p.data.name = "bench";
    p.path = folder + "1/";
    Vesk_Project *project = vesk_project_db_add(&db, p);
    if (!vesk_project_db_save(&db, folder) || !vesk_project_save(project)) fail("cannot save the project");
    Vesk_Branch b;
    b.data.id = 1;
    b.data.owner_id = 1;
    b.data.name = "main";
    Vesk_Branch *branch = vesk_project_add_branch(project, b);
    std::string branch_path(vesk_project_get_branch_path_talloc(project, 1));
    if (!vesk_project_save_branch_db(project) || !vesk_branch_save(branch, project, branch_path) ||
        !vesk_branch_init(branch, project, branch_path))
        fail("cannot save the branch");

    Vesk_Changelist *cl = vesk_project_create_cl(project, branch, 1);
    Vesk_Changelist_Revision revision;
    revision.revision = 1;
    revision.owner = 1;
    revision.comment = "bench corpus";
    Vesk_Changelist_Manifest manifest;
    manifest.shelf_id = {cl->id, 1};
    std::string revision_folder(vesk_project_get_cl_revision_path_talloc(project, cl->id, 1, ""));
    fs::create_directories(revision_folder);
    FILE *chunk = fopen((revision_folder + "0").c_str(), "wb");
    // Where the next stream starts in the single chunk file. Streams are written back to back, so
    // lengths of 100 and 40 give entries at offsets 0 and 100 and leave this at 140.
    int64_t offset = 0;
    Vesk_Compressor compressor;
    if (!chunk || !vesk_compressor_alloc(64, 4, &compressor)) fail("cannot write the chunk file");
    std::set<uint32_t> folders;
    for (const Corpus_File &file : files) {
        std::string norm = utf8_to_lower_unique(file.path, std::allocator<char>());
        uint32_t id = vesk_project_assign_asset_path(project, norm).first;
        std::string prefix;
        // Walks the parent folders from the outside in, so a folder is added before what it
        // contains. For "Small/d0/e0/f0.txt" the paths are "Small/", "Small/d0/" and
        // "Small/d0/e0/", recorded under the names "Small/", "d0/" and "e0/".
        for (size_t slash = file.path.find('/'); slash != std::string::npos; slash = file.path.find('/', slash + 1)) {
            std::string folder_path = file.path.substr(0, slash + 1);
            uint32_t folder_id = vesk_project_get_asset_id(project, utf8_to_lower_unique(folder_path, std::allocator<char>()), true);
            // Many files share a folder. The insert succeeds only for the first of them, so each
            // folder gets one rename and one ADD.
            if (folders.insert(folder_id).second) {
                revision.renames.push_back({folder_id, folder_path.substr(prefix.size())});
                revision.changes.push_back({Vesk_Asset_Change_Type::ADD, folder_id, 1, 0, 0, {}});
            }
            prefix = folder_path;
        }
        // After the loop prefix is the full parent path, so the recorded name is the last
        // component alone, such as "f0.txt".
        revision.renames.push_back({id, file.path.substr(prefix.size())});
        // Size and hash describe the uncompressed content, while the manifest entry below holds
        // the length of the compressed stream. The two must not be exchanged.
        revision.changes.push_back({Vesk_Asset_Change_Type::ADD, id, 1, (int64_t)file.bytes.size(),
                                    XXH64(file.bytes.data(), file.bytes.size(), 0xAAAAAAAA), {}});
        std::string stream = stream_of(compressor, file.bytes);
        if (fwrite(stream.data(), 1, stream.size(), chunk) != stream.size()) fail("cannot write the chunk file");
        manifest.entries.push_back({id, 0, offset, (int64_t)stream.size()});
        offset += (int64_t)stream.size();
    }
    vesk_compressor_free(&compressor);
    fclose(chunk);
    if (!vesk_project_save_asset_path_db(project) || !vesk_project_add_manifest(project, manifest)) fail("cannot save the manifest");
    // The revision must be complete by now: it is stored both in the list and as the committed
    // one, and later additions to the local variable would not reach either.
    cl->revisions.push_back(revision);
    cl->num_revisions = 1;
    cl->committed_revision = revision;
    cl->state = Vesk_Changelist_State::COMMITTED;
    cl->commit_time = vesk_time_get_real_time();
    // The calls run in this order and stop at the first failure. The changelist already carries
    // its committed state and time, so those are what gets saved.
    if (!vesk_project_save_cl_revision(project, cl, &revision) || !vesk_project_save_cl(project, cl) ||
        !vesk_project_set_cl_committed(project, cl) || !vesk_project_save_cl_db(project) ||
        !vesk_branch_save(branch, project, branch_path))
        fail("cannot commit the corpus");
    // The branch's asset history is derived from the finished changelist, so this follows the
    // commit, and the result then needs its own save.
    vesk_asset_db_update_from_cl(branch, cl);
    if (!vesk_asset_db_save(branch, project, branch_path)) fail("cannot save the asset history");
    uint32_t id = cl->id;
    vesk_project_free_old_manifests(project, -1);
    return id;
}

// The whole download by a protocol client that keeps nothing; seconds.
double server_only_download(const std::string &port, uint32_t cl_id, const std::vector<uint32_t> &asset_ids) {
    vesk_test::Test_Client client;
    if (!client.log_in(port, "bench@example.com")) fail(client.failure);
    // Timing starts after the login, so connecting is not counted. client_get does the same, which
    // keeps the two figures comparable.
    double t0 = now();
    Vesk_Command_Request begin;
    begin.type = Vesk_Command_Type::GET_BEGIN;
    begin.data.get_begin = {1, 1, {cl_id, 1}, (int64_t)asset_ids.size()};
    if (client.call(std::move(begin), 120).error != Vesk_Command_Error::NONE) fail("GET_BEGIN failed");
    int64_t stored = 0;
    // Asks for the streams in batches of at most the protocol limit. If the limit were 1000, 2500
    // assets would take calls of 1000, 1000 and 500. Transfer ids are index + 1, so they run on
    // across batches without repeating.
    for (size_t at = 0; at < asset_ids.size(); at += VESK_GET_UPDATE_MAX_TRANSFERS) {
        Vesk_Command_Request update;
        update.type = Vesk_Command_Type::GET_UPDATE;
        for (size_t i = at; i < std::min(asset_ids.size(), at + (size_t)VESK_GET_UPDATE_MAX_TRANSFERS); i++) {
            update.data.get_update.transfer_ids.push_back((int64_t)i + 1);
            update.data.get_update.shelve_assets.push_back({cl_id, 1, asset_ids[i]});
        }
        Vesk_Command_Response r = client.call(std::move(update), 120);
        if (r.error != Vesk_Command_Error::NONE) fail("GET_UPDATE failed");
        // The sum of the announced stream sizes is the only thing that tells the receive loop
        // below when to end.
        for (int64_t size : r.data.get_update.transfer_sizes) stored += size;
    }
    Vesk_Command_Request download;
    download.type = Vesk_Command_Type::DOWNLOAD_ASSETS;
    // One request is answered by a series of responses, so it is sent alone and the responses are
    // read in the loop, instead of using call() as above.
    if (!client.send(download)) fail("DOWNLOAD_ASSETS not sent");
    for (int64_t received = 0; received < stored;) {
        Vesk_Command_Response r;
        if (!client.receive(r, 120) || r.error != Vesk_Command_Error::NONE) fail("DOWNLOAD_ASSETS failed");
        // Counts stored bytes as they arrive, not decoded ones. The response is dropped at the end
        // of each pass, so nothing is decompressed or written to disk.
        received += (int64_t)r.data.download_assets.bytes.size();
    }
    return now() - t0;
}

struct Client_Result {
    double seconds = 0;
    double download = 0;  // until the last stream arrived (with the copy too when one pass did both)
};

// The client's own get of the head into an empty workspace.
Client_Result client_get(const std::string &port, const std::string &server_folder, const std::string &workspace_path) {
    vesk_test::Test_Client session;
    if (!session.log_in(port, "bench@example.com")) fail(session.failure);
    Vesk_Connection *own = nullptr;
    Vesk_Client *client = vesk_test::client_on_workspace(session, "bench@example.com", workspace_path, own);
    Vesk_Workspace *ws = client->workspace.get();
    ws->ws_file_db.root = vesk_ws_file_db_create_node(ws->ws_file_db, "", "", true);
    // The project data is copied from the server folder and loaded before the clock starts, so the
    // time covers the get and not the preparation.
    vesk_test::copy_replica(server_folder, workspace_path);
    if (!vesk_project_db_load(&client->project_db, workspace_path + ".vesk/")) fail("cannot load the replica");

    Client_Result r;
    double t0 = now();
    vesk_client_get(client, 0, true);
    bool done = vesk_test::pump_get(client, session, 1.0 / 60, 3600, [&] {
        // Runs during the pump and notes the time once, when the state is first seen past the
        // three download states. The result is therefore only as fine as the interval between
        // these calls, and stays 0 if no later state is seen.
        Vesk_Changelist_Get_State state = client->get_in_progress.state;
        if (r.download == 0 && state != Vesk_Changelist_Get_State::BEGIN_GETTING &&
            state != Vesk_Changelist_Get_State::SENDING_ASSET_IDS && state != Vesk_Changelist_Get_State::DOWNLOADING)
            r.download = now() - t0;
    });
    r.seconds = now() - t0;
    // Finishing the pump is not enough: the workspace must also have a current changelist. This is
    // evaluated before the client is destroyed, because ws belongs to it.
    bool ok = done && ws->current_cl_id != 0;
    // The connection kept in own goes back into the client first, so the client is not destroyed
    // while holding the one it used for the get.
    client->connection = own;
    vesk_client_destroy(client);
    if (!ok) fail("the client's get did not succeed");
    return r;
}

// Seconds of `git clone` of a packed repository holding the same files, from its local path:
// the plain clone (objects linked, then the checkout) and one through git's own transport
// (--no-local: the pack sent and indexed, then the checkout).
struct Git_Result {
    double local = 0, transport = 0;
};

Git_Result git_clone(const std::vector<Corpus_File> &files, const std::string &scratch) {
    std::string repo = scratch + "git_source/";
    for (const Corpus_File &f : files) {
        fs::create_directories(fs::path(repo + f.path).parent_path());
        FILE *out = fopen((repo + f.path).c_str(), "wb");
        // Written data may still sit in the stream's buffer, so a full disk can show up only at
        // fclose; its result is checked as well.
        if (!out || fwrite(f.bytes.data(), 1, f.bytes.size(), out) != f.bytes.size() || fclose(out) != 0)
            fail("cannot write the git source tree");
    }
    // Automatic housekeeping is off for the source repository, so its packing is decided by the
    // explicit repack alone. None of this preparation is timed.
    std::string quiet = " >/dev/null 2>&1", git = "git -c gc.auto=0 -C '" + repo + "' ";
    if (system((git + "init -q && " + git + "add -A && " + git +
                "-c user.name=bench -c user.email=bench@example.com commit -qm corpus && " + git + "repack -adq" + quiet)
                   .c_str()) != 0)
        fail("git could not make the source repository");
    auto timed_clone = [&](const std::string &options, const std::string &dest) {
        double t0 = now();
        if (system(("git clone -q " + options + " '" + repo + "' '" + scratch + dest + "'" + quiet).c_str()) != 0)
            fail("git clone failed");
        // The time is taken before the tree is checked, so the size comparison over all files does
        // not count against git.
        double seconds = now() - t0;
        std::error_code error;
        for (const Corpus_File &f : files)
            if (fs::file_size(scratch + dest + f.path, error) != f.bytes.size() || error) fail("git clone made a different tree: " + f.path);
        return seconds;
    };
    Git_Result r;
    r.local = timed_clone("", "git_clone/");
    r.transport = timed_clone("--no-local", "git_clone_transport/");
    return r;
}

struct Result {
    double server_only = 0, client = 0, client_download = 0;
};

Result run(const std::string &label, const std::vector<Corpus_File> &files, int repeats, vesk_test::Scratch_Folder &scratch) {
    std::string folder = scratch / (label + "_server/"), port = vesk_test::free_port();
    fs::create_directories(folder);
    // The folder is complete before the server starts on it.
    uint32_t cl_id = fill_server_folder(folder, files);
    vesk_test::Vesk_Process_Under_Test server;
    if (!server.start({"server", "-path", folder, "-port", port, "-log_level", "info", "-allow_non_empty_path", "1"},
                      scratch / (label + "_server.log")))
        fail("cannot start the server");
    running_server = &server;
    // A started process is not yet a listening one, and a login before this log line could be
    // refused.
    if (!vesk_test::wait_until([&] { return server.output().find("Listening on port") != std::string::npos; }, 300, 50))
        fail("server did not start");

    std::vector<uint32_t> asset_ids;
    {
        // Looks up the ids by the same lower-cased paths they were assigned under, in the order of
        // files. The block frees the loaded project data before any measurement.
        Vesk_Project_Db db;
        if (!vesk_project_db_load(&db, folder)) fail("cannot read the server folder");
        Vesk_Project *project = vesk_project_db_get(&db, 1);
        for (const Corpus_File &f : files)
            asset_ids.push_back(vesk_project_get_asset_id(project, utf8_to_lower_unique(f.path, std::allocator<char>()), true));
    }
    // The two alternate, so a slower spell of a shared machine touches both; the fastest of each.
    Result r;
    // Larger than any real time, so the first round always replaces it. This relies on at least
    // one round, which main ensures.
    r.server_only = r.client = 1e300;
    for (int round = 0; round < repeats; round++) {
        r.server_only = std::min(r.server_only, server_only_download(port, cl_id, asset_ids));
        std::string workspace = scratch / (label + "_workspace_" + std::to_string(round) + "/");
        fs::create_directories(workspace);
        Client_Result c = client_get(port, folder, workspace);
        // The download time is taken from the same round as the total, so their difference,
        // printed as the remaining steps, belongs to a single get.
        if (c.seconds < r.client) {
            r.client = c.seconds;
            r.client_download = c.download;
        }
        for (const Corpus_File &f : files) {
            FILE *in = fopen((workspace + f.path).c_str(), "rb");
            // One byte more than expected, so a file that is too long reads as size + 1 and fails
            // the check. A missing file counts as 0 bytes, which also fails because no corpus file
            // is empty.
            std::string got(f.bytes.size() + 1, '\0');
            size_t n = in ? fread(got.data(), 1, got.size(), in) : 0;
            if (in) fclose(in);
            if (n != f.bytes.size() || got.compare(0, n, f.bytes) != 0) fail("a file differs after the get: " + f.path);
        }
        std::error_code ignored;
        // Each round gets a newly named, empty workspace, so a failed removal does not affect the
        // next one; removing it keeps disk use from growing with the repeats.
        fs::remove_all(workspace, ignored);
    }
    std::string problem;
    running_server = nullptr;
    if (!server.stop(SIGTERM, 60, problem)) fail("the server did not stop cleanly: " + problem);
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    int64_t large_mib = vesk_bench::bench_arg(argc, argv, 1, 256);
    int64_t small = vesk_bench::bench_arg(argc, argv, 2, 15000);
    int repeats = (int)std::max<int64_t>(vesk_bench::bench_arg(argc, argv, 3, 3), 1);
    // Writing to a connection the server has closed would otherwise end the process by signal; now
    // the write returns an error.
    signal(SIGPIPE, SIG_IGN);
    vesk_test::report_client_failure = fail;
    vesk_test::Scratch_Folder scratch;

    std::vector<Corpus_File> large = make_corpus(large_mib << 20, 0);
    std::vector<Corpus_File> many = make_corpus(0, small);
    auto bytes_of = [](const std::vector<Corpus_File> &files) {
        int64_t total = 0;
        for (const Corpus_File &f : files) total += (int64_t)f.bytes.size();
        // Megabytes here are 10^6 bytes while the argument is in MiB, so the default of 256 prints
        // as 268.4 MB.
        return (double)total / 1e6;
    };
    printf("corpus: %zu large files (%.1f MB), %zu small and medium files (%.1f MB)\n", large.size(), bytes_of(large),
           many.size(), bytes_of(many));
    fflush(stdout);

    Result l = run("large", large, repeats, scratch);
    Result m = run("many", many, repeats, scratch);
    // Git gets only the many-file corpus, and runs after the server has stopped, so the two do not
    // compete for the machine.
    Git_Result git = git_clone(many, scratch.path);

    // Both sides move the same content, so the ratio of rates is the inverse ratio of times: 2.0 s
    // for the server and 2.5 s for the client give 80 %, which just meets the goal.
    double share = 100 * l.server_only / l.client;
    printf("large files: server-only download %8.1f MB/s, client get %8.1f MB/s (%.0f %% of server-only; goal >= 80 %%) %s\n",
           bytes_of(large) / l.server_only, bytes_of(large) / l.client, share, share >= 80 ? "met" : "MISSED");
    printf("             server-only %.2f s; client %.2f s: download %.2f s, conflict step, copy and sync %.2f s\n",
           l.server_only, l.client, l.client_download, l.client - l.client_download);
    double files = (double)many.size();
    printf("many files:  server-only download %8.1f MB/s, client get %8.1f MB/s, %.0f files/s, %.1f us/file\n",
           bytes_of(many) / m.server_only, bytes_of(many) / m.client, files / m.client, 1e6 * m.client / files);
    printf("             server-only %.2f s; client %.2f s: download %.2f s, conflict step, copy and sync %.2f s\n",
           m.server_only, m.client, m.client_download, m.client - m.client_download);
    printf("             git clone (local path) %.0f files/s, %.1f us/file; git clone --no-local %.0f files/s, %.1f us/file\n",
           files / git.local, 1e6 * git.local / files, files / git.transport, 1e6 * git.transport / files);
    // The file count cancels out, leaving git's time over the client's: 3 s against 2 s prints
    // 1.50, and above 1 the client is faster.
    printf("             client / git clone per file: %.2f (goal >= 1); client / git clone --no-local: %.2f\n",
           git.local / m.client, git.transport / m.client);
    return 0;
}
