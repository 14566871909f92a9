// Get and download against the real `vesk server`: a server folder is filled on disk with
// committed and shelved changelists holding real stored streams, then clients get and download
// them and decode what arrives. Also the refusals, a chunk file missing or cut mid-download, and
// hostile counts and ids.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <algorithm>
#include <map>
#include <random>

#include "Repo_Test_Helpers.h"
#include "Server_Client_Helpers.h"
#include "Server_Shelve_Helpers.h"
#include "Shelf_Test_Helpers.h"
#include "store/Vesk_Manifest.h"
#include "store/Vesk_Project.h"

using namespace server_test;

namespace {

constexpr int64_t PIECE_HEADER = 16;

using vesk_test::random_bytes;

struct File_Spec {
    std::string path;
    std::string content;
    int32_t chunk = 0;
    uint32_t asset_id = 0;  // assigned when stored
};

struct Get_Shelf {
    uint32_t cl_id = 0;
    uint32_t revision = 0;
    std::vector<File_Spec> files;
    std::string folder;  // the revision folder with its chunk files
};

// A server folder built with the one builder of server folders: project 1 "Game" with branches
// "dev" and "feature", changelists whose files get their asset ids from the project's registry by
// path. Unlike the server, which stores no stream for an empty file, each file of a revision here
// gets a manifest entry, an empty one of stored size 0, so that the download of a 0-byte stream is
// covered; the streams go to the chunk files the files name.
struct Server_Repository : vesk_test::Server_Repo {
    explicit Server_Repository(const std::string &server_folder) : Server_Repo(server_folder) { add_project("Game"); }

    Vesk_Branch *add_branch(const std::string &name, uint32_t root_cl_id) {
        return Server_Repo::add_branch(project(), name, root_cl_id);
    }

    // Stores the next revision of changelist `cl`: each file added (its asset new on the branch)
    // or changed, its stream appended to its chunk file, the manifest saved.
    void store_revision(Vesk_Changelist *cl, std::vector<File_Spec> &files) {
        Vesk_Project *p = project();
        Vesk_Branch *branch = vesk_project_get_branch(p, cl->branch_id);
        Vesk_Changelist_Revision rev;
        rev.revision = cl->num_revisions + 1;
        rev.owner = 1;
        rev.comment = "revision " + std::to_string(rev.revision) + " of " + std::to_string(cl->id);
        Vesk_Changelist_Manifest manifest;
        manifest.shelf_id = {cl->id, rev.revision};
        std::map<int32_t, std::string> chunks;
        for (File_Spec &f : files) {
            if (f.asset_id == 0) f.asset_id = vesk_project_assign_asset_path(p, f.path).first;
            EXPECT_NE(f.asset_id, 0u) << f.path;
            const Vesk_Asset *asset = vesk_asset_db_get(branch, f.asset_id);
            if (!asset) rev.renames.push_back({f.asset_id, f.path});
            Vesk_Asset_Change change;
            change.type = asset ? Vesk_Asset_Change_Type::MOD : Vesk_Asset_Change_Type::ADD;
            change.asset_id = f.asset_id;
            change.revision = asset ? (uint32_t)asset->revisions.size() + 1 : 1;
            change.size = (int64_t)f.content.size();
            change.checksum = store_test::content_checksum(f.content);
            rev.changes.push_back(change);
            std::string stream = store_test::stream_of(f.content);
            std::string &chunk = chunks[f.chunk];
            manifest.entries.push_back({f.asset_id, f.chunk, (int64_t)chunk.size(), (int64_t)stream.size()});
            chunk += stream;
        }
        EXPECT_TRUE(vesk_project_save_asset_path_db(p));
        save_revision(p, cl, rev, manifest, chunks);
    }

    // A changelist on `branch_id` with one revision per file list; committed (latest revision)
    // or left shelved.
    Vesk_Changelist *add_cl(uint32_t branch_id, std::vector<std::vector<File_Spec>> &revisions, bool commit_it) {
        Vesk_Changelist *cl = vesk_project_get_cl(project(), create(branch_id, 1));
        EXPECT_NE(cl, nullptr);
        if (!cl) return nullptr;
        for (std::vector<File_Spec> &files : revisions) store_revision(cl, files);
        if (commit_it) commit(project(), cl);
        return cl;
    }
};


Vesk_Command_Request commit_request_for_get(uint32_t cl_id, uint32_t cl_revision) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::COMMIT;
    request.data.commit.project_id = 1;
    request.data.commit.branch_id = 1;
    request.data.commit.cl_id = cl_id;
    request.data.commit.cl_revision = cl_revision;
    request.data.commit.override_time = {0, INT64_MIN};
    return request;
}

// What one download brought: the responses in order and the bytes per transfer id.
struct Download {
    std::vector<Vesk_Command_Response> responses;
    std::map<int64_t, std::string> streams;
    Vesk_Command_Error error = Vesk_Command_Error::NONE;
    bool complete = false;
};

class Server_Get_Test : public Server_Fixture {
  protected:
    // cl 1: committed on "dev", the size edge cases; cl 2: shelved on "feature" with two
    // revisions, the second over two chunk files; cl 3: shelved on "dev", a large stream in
    // chunk 0 and a small one in chunk 1.
    std::vector<Get_Shelf> shelves;
    Test_Client admin;

    void SetUp() override {
        Server_Fixture::SetUp();
        put_key_and_certificate();
        {
            Server_Repository repo(folder);
            repo.add_branch("dev", 0);
            std::vector<std::vector<File_Spec>> cl1 = {{
                {"empty.bin", ""},
                {"one.bin", "x"},
                {"a65535.bin", random_bytes(65535, 1)},
                {"a65536.bin", random_bytes(65536, 2)},
                {"a65537.bin", random_bytes(65537, 3)},
                {"big.bin", random_bytes(400000, 4)},
                {"text.txt", store_test::content_of(300000, 5)},
                {"t1.txt", "ten bytes!"},
                {"t2.txt", "ten bytes?"},
                {"t3.txt", "ten bytes."},
            }};
            repo.add_cl(1, cl1, true);
            shelves.push_back({1, 1, cl1[0], {}});
            repo.add_branch("feature", 1);
            std::vector<std::vector<File_Spec>> cl2 = {
                {{"feature/a.txt", store_test::content_of(5000, 6)}},
                {{"feature/a.txt", store_test::content_of(7000, 7), 0},
                 {"feature/b.bin", random_bytes(70000, 8), 1},
                 {"feature/c.bin", random_bytes(1000, 9), 1}},
            };
            repo.add_cl(2, cl2, false);
            shelves.push_back({2, 1, cl2[0], {}});
            shelves.push_back({2, 2, cl2[1], {}});
            std::vector<std::vector<File_Spec>> cl3 = {
                {{"c3/large.bin", random_bytes(300000, 10), 0}, {"c3/small.bin", random_bytes(100, 11), 1}}};
            repo.add_cl(1, cl3, false);
            shelves.push_back({3, 1, cl3[0], {}});
            for (Get_Shelf &s : shelves)
                s.folder = vesk_project_get_cl_revision_path_talloc(repo.project(), s.cl_id, s.revision, "");
        }
        start_listening({"-allow_non_empty_path", "1", "-log_level", "debug"});
        login(admin);
    }

    // Each connection logs in from its own machine: a new password login replaces the machine's token.
    void login(Test_Client &client, uint64_t machine_id = 42) { log_in(client, port, "admin@example.com", machine_id); }

  public:
    static Vesk_Command_Response get_begin(Test_Client &client, uint32_t project_id, uint32_t branch_id,
                                           Vesk_Shelf_Id shelf_id, int64_t num_transfers) {
        Vesk_Command_Request request;
        request.type = Vesk_Command_Type::GET_BEGIN;
        request.data.get_begin = {project_id, branch_id, shelf_id, num_transfers};
        return client.call(std::move(request));
    }

    static Vesk_Command_Response get_update(Test_Client &client, std::vector<int64_t> ids,
                                            std::vector<Vesk_Shelve_Asset> assets) {
        Vesk_Command_Request request;
        request.type = Vesk_Command_Type::GET_UPDATE;
        request.data.get_update.transfer_ids = std::move(ids);
        request.data.get_update.shelve_assets = std::move(assets);
        return client.call(std::move(request));
    }

    // Sends DOWNLOAD_ASSETS and takes its responses until every transfer is complete or an error
    // came; `sizes` are the stored sizes by transfer id. Bounded by the bytes expected.
    static Download download(Test_Client &client, const std::map<int64_t, int64_t> &sizes) {
        Download d;
        Vesk_Command_Request request;
        request.type = Vesk_Command_Type::DOWNLOAD_ASSETS;
        EXPECT_TRUE(client.send(request));
        int64_t total = 0;
        for (auto &[id, size] : sizes) total += size;
        int64_t max_responses = total / 1000 + (int64_t)sizes.size() + 4;
        for (int64_t n = 0; n < max_responses; n++) {
            Vesk_Command_Response response;
            if (!client.receive(response)) {
                ADD_FAILURE() << "no response to DOWNLOAD_ASSETS";
                break;
            }
            EXPECT_EQ(response.type, Vesk_Command_Type::DOWNLOAD_ASSETS);
            d.error = response.error;
            const Vesk_Download_Assets_Response &r = response.data.download_assets;
            EXPECT_EQ(r.transfer_ids.size(), r.transfer_sizes.size());
            size_t at = 0;
            for (size_t i = 0; i < r.transfer_ids.size() && i < r.transfer_sizes.size(); i++) {
                EXPECT_TRUE(sizes.count(r.transfer_ids[i])) << r.transfer_ids[i];
                EXPECT_LE(at + (size_t)r.transfer_sizes[i], r.bytes.size());
                d.streams[r.transfer_ids[i]].append((const char *)r.bytes.data() + at, (size_t)r.transfer_sizes[i]);
                at += (size_t)r.transfer_sizes[i];
            }
            EXPECT_EQ(at, r.bytes.size());
            d.responses.push_back(std::move(response));
            if (d.error != Vesk_Command_Error::NONE) break;
            bool done = true;
            for (auto &[id, size] : sizes)
                if ((int64_t)d.streams[id].size() < size) done = false;
            if (done) {
                d.complete = true;
                break;
            }
        }
        return d;
    }

  protected:
    // Gets every file of the shelves named, in GET_UPDATE batches of `batch`, and downloads them.
    struct Get_Result {
        Download download;
        std::map<int64_t, const File_Spec *> files;  // by transfer id
        std::map<int64_t, int64_t> sizes;
    };
    Get_Result get_all(Test_Client &client, uint32_t branch_id, const std::vector<const Get_Shelf *> &wanted,
                       size_t batch) {
        Get_Result result;
        std::vector<int64_t> ids;
        std::vector<Vesk_Shelve_Asset> assets;
        int64_t next_id = 1000;
        for (const Get_Shelf *shelf : wanted)
            for (const File_Spec &f : shelf->files) {
                ids.push_back(next_id);
                assets.push_back({shelf->cl_id, shelf->revision, f.asset_id});
                result.files[next_id] = &f;
                next_id += 7;
            }
        Vesk_Shelf_Id shelf_id = {wanted.front()->cl_id, wanted.front()->revision};
        EXPECT_EQ(get_begin(client, 1, branch_id, shelf_id, (int64_t)ids.size()).error, Vesk_Command_Error::NONE);
        for (size_t at = 0; at < ids.size(); at += batch) {
            size_t end = std::min(ids.size(), at + batch);
            Vesk_Command_Response r = get_update(client, {ids.begin() + (long)at, ids.begin() + (long)end},
                                                 {assets.begin() + (long)at, assets.begin() + (long)end});
            EXPECT_EQ(r.error, Vesk_Command_Error::NONE);
            EXPECT_EQ(r.data.get_update.transfer_sizes.size(), end - at);
            for (size_t i = 0; i < r.data.get_update.transfer_sizes.size(); i++)
                result.sizes[ids[at + i]] = r.data.get_update.transfer_sizes[i];
        }
        result.download = download(client, result.sizes);
        return result;
    }

    // Every transfer arrived whole, decodes to its file and matches its checksum.
    static void expect_contents(const Get_Result &result) {
        ASSERT_TRUE(result.download.complete);
        EXPECT_EQ(result.download.error, Vesk_Command_Error::NONE);
        for (auto &[id, file] : result.files) {
            auto it = result.download.streams.find(id);
            ASSERT_NE(it, result.download.streams.end()) << file->path;
            EXPECT_EQ((int64_t)it->second.size(), result.sizes.at(id)) << file->path;
            EXPECT_EQ(it->second, store_test::stream_of(file->content)) << file->path;
            std::string decoded;
            ASSERT_TRUE(store_test::decode_stream(it->second, decoded)) << file->path;
            EXPECT_EQ(decoded.size(), file->content.size()) << file->path;
            EXPECT_EQ(XXH64(decoded.data(), decoded.size(), 0), XXH64(file->content.data(), file->content.size(), 0))
                << file->path;
            EXPECT_TRUE(decoded == file->content) << file->path;
        }
    }

    // Every response keeps within the payload budget, and one that stops inside a transfer (not at
    // a transfer's end, where the tick's time may cut it) has no room left for another piece.
    static void expect_budget_used(const Get_Result &result) {
        std::map<int64_t, int64_t> received;
        const Download &d = result.download;
        for (size_t i = 0; i < d.responses.size(); i++) {
            const Vesk_Download_Assets_Response &r = d.responses[i].data.download_assets;
            int64_t used = (int64_t)r.transfer_ids.size() * PIECE_HEADER + (int64_t)r.bytes.size();
            EXPECT_LE(used, VESK_COMMAND_PAYLOAD_BUDGET) << "response " << i;
            for (size_t k = 0; k < r.transfer_ids.size(); k++) received[r.transfer_ids[k]] += r.transfer_sizes[k];
            if (i + 1 == d.responses.size() || r.transfer_ids.empty()) continue;
            int64_t last = r.transfer_ids.back();
            if (received[last] < result.sizes.at(last)) {
                EXPECT_GT(used, VESK_COMMAND_PAYLOAD_BUDGET - PIECE_HEADER - 1) << "response " << i;
            }
        }
    }
};

// ---- Main paths ---------------------------------------------------------------------------------

TEST_F(Server_Get_Test, CommittedFilesOfEverySizeArriveByteIdenticalAcrossResponses) {
    Get_Result result = get_all(admin, 1, {&shelves[0]}, 4);
    expect_contents(result);
    expect_budget_used(result);
    EXPECT_GT(result.download.responses.size(), 10u);

    // Pieces come in transfer order, a transfer continuing where its last piece stopped; the
    // empty file is one piece of 0 bytes.
    std::vector<int64_t> order;
    int64_t empty_pieces = 0;
    for (const Vesk_Command_Response &r : result.download.responses)
        for (size_t k = 0; k < r.data.download_assets.transfer_ids.size(); k++) {
            int64_t id = r.data.download_assets.transfer_ids[k];
            if (order.empty() || order.back() != id) order.push_back(id);
            empty_pieces += id == 1000;
            if (id == 1000) {
                EXPECT_EQ(r.data.download_assets.transfer_sizes[k], 0);
            }
        }
    std::vector<int64_t> expected_order;
    for (auto &[id, file] : result.files) expected_order.push_back(id);
    EXPECT_EQ(order, expected_order);
    EXPECT_EQ(result.sizes.at(1000), 0);
    EXPECT_EQ(empty_pieces, 1);

    // The download finished the get: a second DOWNLOAD_ASSETS has nothing to send.
    EXPECT_EQ(admin.simple(Vesk_Command_Type::DOWNLOAD_ASSETS).error, Vesk_Command_Error::GET_NOT_IN_PROGRESS);
}

TEST_F(Server_Get_Test, OneStreamLargerThanAResponseIsCutAtTheBudget) {
    const File_Spec &big = shelves[0].files[5];
    ASSERT_EQ(get_begin(admin, 1, 1, {1, 1}, 1).error, Vesk_Command_Error::NONE);
    Vesk_Command_Response sizes = get_update(admin, {5}, {{1, 1, big.asset_id}});
    ASSERT_EQ(sizes.error, Vesk_Command_Error::NONE);
    int64_t stored = (int64_t)store_test::stream_of(big.content).size();
    ASSERT_EQ(sizes.data.get_update.transfer_sizes, std::vector<int64_t>{stored});
    Download d = download(admin, {{5, stored}});
    ASSERT_TRUE(d.complete);
    int64_t left = stored;
    for (const Vesk_Command_Response &r : d.responses) {
        int64_t piece = std::min(left, VESK_COMMAND_PAYLOAD_BUDGET - PIECE_HEADER);
        EXPECT_EQ(r.data.download_assets.transfer_sizes, std::vector<int64_t>{piece});
        left -= piece;
    }
    EXPECT_EQ(left, 0);
    EXPECT_EQ(d.streams[5], store_test::stream_of(big.content));
}

TEST_F(Server_Get_Test, ShelvedRevisionsOfAnotherBranchAndTwoChunkFiles) {
    // Asked from "dev": changelist 2 lives on "feature", which is loaded for it. Its second
    // revision spreads over chunk files 0 and 1; the first revision is fetched beside it.
    Get_Result result = get_all(admin, 1, {&shelves[2], &shelves[1]}, 1);
    expect_contents(result);
    expect_budget_used(result);
    EXPECT_NE(processes.back()->output().find("[Get {1,1}] Adding transfer id"), std::string::npos);

    // The same from a second connection while the first stays logged in.
    Test_Client other;
    login(other, 43);
    Get_Result again = get_all(other, 2, {&shelves[2]}, 2);
    expect_contents(again);
}

TEST_F(Server_Get_Test, TransfersAnnouncedAreAllNamedBeforeTheDownload) {
    const File_Spec &a = shelves[0].files[7], &b = shelves[0].files[8];
    ASSERT_EQ(get_begin(admin, 1, 1, {1, 1}, 2).error, Vesk_Command_Error::NONE);
    ASSERT_EQ(get_update(admin, {1}, {{1, 1, a.asset_id}}).error, Vesk_Command_Error::NONE);
    // One of two named: no download yet, and the refused download abandons the get.
    EXPECT_EQ(admin.simple(Vesk_Command_Type::DOWNLOAD_ASSETS).error, Vesk_Command_Error::GET_NOT_IN_PROGRESS);
    EXPECT_EQ(get_update(admin, {2}, {{1, 1, b.asset_id}}).error, Vesk_Command_Error::GET_NOT_IN_PROGRESS);

    // Named in two requests, with a refused name between them that keeps what came before it.
    ASSERT_EQ(get_begin(admin, 1, 1, {1, 1}, 2).error, Vesk_Command_Error::NONE);
    Vesk_Command_Response partial = get_update(admin, {1, 9}, {{1, 1, a.asset_id}, {1, 1, 4242}});
    EXPECT_EQ(partial.error, Vesk_Command_Error::TRANSFER_NO_MANIFEST_ENTRY);
    Vesk_Command_Response rest = get_update(admin, {2}, {{1, 1, b.asset_id}});
    ASSERT_EQ(rest.error, Vesk_Command_Error::NONE);
    int64_t size = rest.data.get_update.transfer_sizes.at(0);
    Download d = download(admin, {{1, size}, {2, size}});
    ASSERT_TRUE(d.complete);
    EXPECT_EQ(d.streams[1], store_test::stream_of(a.content));
    EXPECT_EQ(d.streams[2], store_test::stream_of(b.content));

    // A new GET_BEGIN replaces a get still being named.
    ASSERT_EQ(get_begin(admin, 1, 1, {1, 1}, 5).error, Vesk_Command_Error::NONE);
    ASSERT_EQ(get_begin(admin, 1, 1, {1, 1}, 1).error, Vesk_Command_Error::NONE);
    ASSERT_EQ(get_update(admin, {3}, {{1, 1, a.asset_id}}).error, Vesk_Command_Error::NONE);
    EXPECT_TRUE(download(admin, {{3, size}}).complete);
}

// ---- Refusals -----------------------------------------------------------------------------------

TEST_F(Server_Get_Test, RefusalsOfEveryStep) {
    const uint32_t asset = shelves[0].files[1].asset_id;
    struct Case {
        const char *name;
        std::function<Vesk_Command_Error(Test_Client &)> act;
        Vesk_Command_Error expected;
    };
    auto begin_then_update = [](uint32_t cl_id, uint32_t revision, uint32_t asset_id) {
        return [=](Test_Client &c) {
            EXPECT_EQ(get_begin(c, 1, 1, {1, 1}, 1).error, Vesk_Command_Error::NONE);
            return get_update(c, {1}, {{cl_id, revision, asset_id}}).error;
        };
    };
    const Case cases[] = {
        {"update without a get", [](Test_Client &c) { return get_update(c, {1}, {{1, 1, 1}}).error; },
         Vesk_Command_Error::GET_NOT_IN_PROGRESS},
        {"download without a get", [](Test_Client &c) { return c.simple(Vesk_Command_Type::DOWNLOAD_ASSETS).error; },
         Vesk_Command_Error::GET_NOT_IN_PROGRESS},
        {"update after a get of no transfers",
         [](Test_Client &c) {
             EXPECT_EQ(get_begin(c, 1, 1, {1, 1}, 0).error, Vesk_Command_Error::NONE);
             return get_update(c, {1}, {{1, 1, 1}}).error;
         },
         Vesk_Command_Error::GET_NOT_IN_PROGRESS},
        {"download while transfers are named",
         [&](Test_Client &c) {
             EXPECT_EQ(get_begin(c, 1, 1, {1, 1}, 1).error, Vesk_Command_Error::NONE);
             return c.simple(Vesk_Command_Type::DOWNLOAD_ASSETS).error;
         },
         Vesk_Command_Error::GET_NOT_IN_PROGRESS},
        {"unknown project", [](Test_Client &c) { return get_begin(c, 7, 1, {1, 1}, 1).error; },
         Vesk_Command_Error::PROJECT_UNKNOWN_ID},
        {"project 0", [](Test_Client &c) { return get_begin(c, 0, 1, {1, 1}, 1).error; },
         Vesk_Command_Error::PROJECT_UNKNOWN_ID},
        {"unknown branch", [](Test_Client &c) { return get_begin(c, 1, 9, {1, 1}, 1).error; },
         Vesk_Command_Error::BRANCH_UNKNOWN_ID},
        {"unknown changelist", [](Test_Client &c) { return get_begin(c, 1, 1, {77, 1}, 1).error; },
         Vesk_Command_Error::CHANGELIST_UNKNOWN_ID},
        {"changelist 0 of an update", begin_then_update(0, 1, asset), Vesk_Command_Error::CHANGELIST_UNKNOWN_ID},
        {"unknown changelist of an update", begin_then_update(4000000000u, 1, asset),
         Vesk_Command_Error::CHANGELIST_UNKNOWN_ID},
        {"revision 0", begin_then_update(1, 0, asset), Vesk_Command_Error::TRANSFER_NO_MANIFEST_ENTRY},
        {"unknown revision", begin_then_update(1, 2, asset), Vesk_Command_Error::TRANSFER_NO_MANIFEST_ENTRY},
        {"highest revision number", begin_then_update(2, 0xFFFFFFFFu, asset),
         Vesk_Command_Error::TRANSFER_NO_MANIFEST_ENTRY},
        {"file not in the revision", begin_then_update(2, 1, asset), Vesk_Command_Error::TRANSFER_NO_MANIFEST_ENTRY},
        {"asset id out of range", begin_then_update(1, 1, 0xFFFFFFFFu), Vesk_Command_Error::TRANSFER_NO_MANIFEST_ENTRY},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.act(admin), c.expected) << c.name;
        // Nothing stays half-done: the connection is served and a fresh get works.
        ASSERT_EQ(get_begin(admin, 1, 1, {1, 1}, 1).error, Vesk_Command_Error::NONE) << c.name;
        Vesk_Command_Response r = get_update(admin, {1}, {{1, 1, asset}});
        ASSERT_EQ(r.error, Vesk_Command_Error::NONE) << c.name;
        Download d = download(admin, {{1, r.data.get_update.transfer_sizes.at(0)}});
        EXPECT_TRUE(d.complete) << c.name;
        EXPECT_EQ(d.streams[1], store_test::stream_of("x")) << c.name;
    }
}

TEST_F(Server_Get_Test, ChunkFileMissingOrCutMidDownloadEndsTheRequest) {
    const Get_Shelf &shelf = shelves[3];
    struct Case {
        const char *name;
        std::function<void()> damage;
        Vesk_Command_Error expected;
        const char *log_line;
    };
    const Case cases[] = {
        {"second chunk file gone", [&] { fs::remove(shelf.folder + "1"); },
         Vesk_Command_Error::TRANSFER_FAILED_MANIFEST_CHUNK, "Failed to open file "},
        {"first chunk file cut inside its stream", [&] { fs::resize_file(shelf.folder + "0", 150000); },
         Vesk_Command_Error::TRANSFER_FAILED_SIZE_TOO_SMALL, "holds 150000 of the"},
    };
    std::string chunk0 = read_file(shelf.folder + "0"), chunk1 = read_file(shelf.folder + "1");
    for (const Case &c : cases) {
        write_file(shelf.folder + "0", chunk0);
        write_file(shelf.folder + "1", chunk1);
        ASSERT_EQ(get_begin(admin, 1, 1, {3, 1}, 2).error, Vesk_Command_Error::NONE) << c.name;
        Vesk_Command_Response r =
            get_update(admin, {1, 2}, {{3, 1, shelf.files[0].asset_id}, {3, 1, shelf.files[1].asset_id}});
        ASSERT_EQ(r.error, Vesk_Command_Error::NONE) << c.name;
        ASSERT_EQ(r.data.get_update.transfer_sizes.size(), 2u);
        c.damage();
        Download d = download(admin, {{1, r.data.get_update.transfer_sizes[0]}, {2, r.data.get_update.transfer_sizes[1]}});
        EXPECT_FALSE(d.complete) << c.name;
        EXPECT_EQ(d.error, c.expected) << c.name;
        EXPECT_GE(d.responses.size(), 2u) << c.name;  // pieces went out before the failure
        EXPECT_LE(d.responses.size(), 6u) << c.name;
        EXPECT_TRUE(wait_until([&] { return processes.back()->output().find(c.log_line) != std::string::npos; }, 10))
            << c.name;

        // The request was popped and the get abandoned; the next request is served.
        EXPECT_EQ(admin.simple(Vesk_Command_Type::DOWNLOAD_ASSETS).error, Vesk_Command_Error::GET_NOT_IN_PROGRESS)
            << c.name;
        Get_Result fine = get_all(admin, 1, {&shelves[0]}, 10);
        expect_contents(fine);
    }
}

// ---- Hostile input ------------------------------------------------------------------------------

TEST_F(Server_Get_Test, HostileCountsAndIdsAreRefusedWhileOthersAreServed) {
    const uint32_t asset = shelves[0].files[1].asset_id, other = shelves[0].files[2].asset_id;
    struct Case {
        const char *name;
        std::function<Vesk_Command_Error(Test_Client &)> act;
        Vesk_Command_Error expected;
    };
    const Case cases[] = {
        {"announced count far beyond the data",
         [&](Test_Client &c) {
             EXPECT_EQ(get_begin(c, 1, 1, {1, 1}, INT64_MAX).error, Vesk_Command_Error::NONE);
             EXPECT_EQ(get_update(c, {1}, {{1, 1, asset}}).error, Vesk_Command_Error::NONE);
             return c.simple(Vesk_Command_Type::DOWNLOAD_ASSETS).error;
         },
         Vesk_Command_Error::GET_NOT_IN_PROGRESS},
        {"negative count", [](Test_Client &c) { return get_begin(c, 1, 1, {1, 1}, -3).error; },
         Vesk_Command_Error::TRANSFER_UNEXPECTED_ID},
        {"more transfers named than announced",
         [&](Test_Client &c) {
             EXPECT_EQ(get_begin(c, 1, 1, {1, 1}, 2).error, Vesk_Command_Error::NONE);
             return get_update(c, {1, 2, 3}, {{1, 1, asset}, {1, 1, asset}, {1, 1, asset}}).error;
         },
         Vesk_Command_Error::TRANSFER_UNEXPECTED_ID},
        {"more ids than asset revisions",
         [&](Test_Client &c) {
             EXPECT_EQ(get_begin(c, 1, 1, {1, 1}, 3).error, Vesk_Command_Error::NONE);
             return get_update(c, {1, 2, 3}, {{1, 1, asset}}).error;
         },
         Vesk_Command_Error::TRANSFER_UNEXPECTED_ID},
        {"more asset revisions than ids",
         [&](Test_Client &c) {
             EXPECT_EQ(get_begin(c, 1, 1, {1, 1}, 3).error, Vesk_Command_Error::NONE);
             return get_update(c, {1}, {{1, 1, asset}, {1, 1, asset}, {1, 1, asset}}).error;
         },
         Vesk_Command_Error::TRANSFER_UNEXPECTED_ID},
        {"thousands of unknown revisions",
         [&](Test_Client &c) {
             EXPECT_EQ(get_begin(c, 1, 1, {1, 1}, 4000).error, Vesk_Command_Error::NONE);
             std::vector<int64_t> ids;
             std::vector<Vesk_Shelve_Asset> assets;
             for (uint32_t i = 0; i < 3000; i++) {
                 ids.push_back(i);
                 assets.push_back({1, 1000 + i, asset});
             }
             return get_update(c, ids, assets).error;
         },
         Vesk_Command_Error::TRANSFER_NO_MANIFEST_ENTRY},
        {"an asset revision named twice in one request",
         [&](Test_Client &c) {
             EXPECT_EQ(get_begin(c, 1, 1, {1, 1}, 2).error, Vesk_Command_Error::NONE);
             return get_update(c, {1, 2}, {{1, 1, asset}, {1, 1, asset}}).error;
         },
         Vesk_Command_Error::TRANSFER_UNEXPECTED_ID},
        {"an asset revision named again and again under a count far beyond the data",
         [&](Test_Client &c) {
             EXPECT_EQ(get_begin(c, 1, 1, {1, 1}, INT64_MAX).error, Vesk_Command_Error::NONE);
             EXPECT_EQ(get_update(c, {1}, {{1, 1, asset}}).error, Vesk_Command_Error::NONE);
             std::vector<int64_t> ids;
             std::vector<Vesk_Shelve_Asset> again;
             for (int64_t id = 2; id < 3000; id++) {
                 ids.push_back(id);
                 again.push_back({1, 1, asset});
             }
             for (int round = 0; round < 20; round++)
                 EXPECT_EQ(get_update(c, ids, again).error, Vesk_Command_Error::TRANSFER_UNEXPECTED_ID) << round;
             // Other asset revisions are still named, each once.
             EXPECT_EQ(get_update(c, {5000, 5001}, {{1, 1, other}, {2, 1, shelves[1].files[0].asset_id}}).error,
                       Vesk_Command_Error::NONE);
             return get_update(c, {5002}, {{1, 1, other}}).error;
         },
         Vesk_Command_Error::TRANSFER_UNEXPECTED_ID},
        {"a refused name leaves the get going",
         [&](Test_Client &c) {
             EXPECT_EQ(get_begin(c, 1, 1, {1, 1}, 2).error, Vesk_Command_Error::NONE);
             Vesk_Command_Response first = get_update(c, {1}, {{1, 1, asset}});
             EXPECT_EQ(first.error, Vesk_Command_Error::NONE);
             EXPECT_EQ(get_update(c, {2}, {{1, 1, asset}}).error, Vesk_Command_Error::TRANSFER_UNEXPECTED_ID);
             Vesk_Command_Response second = get_update(c, {3}, {{1, 1, other}});
             EXPECT_EQ(second.error, Vesk_Command_Error::NONE);
             if (first.data.get_update.transfer_sizes.size() != 1 || second.data.get_update.transfer_sizes.size() != 1)
                 return Vesk_Command_Error::INTERNAL_ERROR;
             Download d = download(c, {{1, first.data.get_update.transfer_sizes[0]},
                                       {3, second.data.get_update.transfer_sizes[0]}});
             EXPECT_TRUE(d.complete);
             EXPECT_EQ(d.streams[1], store_test::stream_of(shelves[0].files[1].content));
             EXPECT_EQ(d.streams[3], store_test::stream_of(shelves[0].files[2].content));
             return d.error;
         },
         Vesk_Command_Error::NONE},
    };
    Test_Client hostile;
    login(hostile, 44);
    for (const Case &c : cases) {
        EXPECT_EQ(c.act(hostile), c.expected) << c.name;
        // Another connection downloads meanwhile, and the hostile one is still answered.
        Get_Result result = get_all(admin, 1, {&shelves[2]}, 3);
        expect_contents(result);
        EXPECT_EQ(get_begin(hostile, 1, 1, {1, 1}, 0).error, Vesk_Command_Error::NONE) << c.name;
    }
}

// ---- Through the whole server -------------------------------------------------------------------

class Server_Get_Shelved_Test : public Shelve_Server_Fixture {};

TEST_F(Server_Get_Shelved_Test, ShelvedAndCommittedThroughTheServerDownloadsByteIdentical) {
    start_server();
    Test_Client client;
    login(client);
    std::vector<Shelve_File> files = {{"Art/empty.bin", ""},
                                      {"Art/one.bin", "1"},
                                      {"Art/edge.bin", random_bytes(65536, 21)},
                                      {"Art/large.bin", random_bytes(300001, 22)},
                                      {"Docs/notes.txt", store_test::content_of(200000, 23)}};
    Shelve_Options with_folders;
    with_folders.new_folders = {"Art/", "Docs/"};
    Shelve_Result shelved = shelve_files(client, files, with_folders);
    ASSERT_TRUE(shelved.ok()) << (int)shelved.error;
    Vesk_Command_Response committed =
        client.call(Vesk_Command_Request(commit_request_for_get(shelved.cl_id, shelved.cl_revision)));
    ASSERT_EQ(committed.error, Vesk_Command_Error::NONE);
    uint32_t cl_id = committed.data.commit.cl_id;

    // The empty file has no stored stream; every other one is fetched from the committed shelf.
    std::vector<int64_t> ids;
    std::vector<Vesk_Shelve_Asset> assets;
    for (size_t i = 1; i < files.size(); i++) {
        ids.push_back((int64_t)i);
        assets.push_back({cl_id, shelved.cl_revision, shelved.asset_ids[i]});
    }
    ASSERT_EQ(Server_Get_Test::get_begin(client, GAME_PROJECT, DEV_BRANCH, {cl_id, shelved.cl_revision},
                                         (int64_t)ids.size())
                  .error,
              Vesk_Command_Error::NONE);
    Vesk_Command_Response sizes = Server_Get_Test::get_update(client, ids, assets);
    ASSERT_EQ(sizes.error, Vesk_Command_Error::NONE);
    std::map<int64_t, int64_t> by_id;
    for (size_t i = 0; i < ids.size(); i++) by_id[ids[i]] = sizes.data.get_update.transfer_sizes.at(i);
    Download d = Server_Get_Test::download(client, by_id);
    ASSERT_TRUE(d.complete);
    for (size_t i = 1; i < files.size(); i++) {
        std::string decoded;
        ASSERT_TRUE(store_test::decode_stream(d.streams[(int64_t)i], decoded)) << files[i].path;
        EXPECT_TRUE(decoded == files[i].bytes) << files[i].path;
        EXPECT_EQ(XXH64(decoded.data(), decoded.size(), 0), XXH64(files[i].bytes.data(), files[i].bytes.size(), 0));
    }
}

}  // namespace
