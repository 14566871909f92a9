// The whole chain through the real `vesk server` and its protocol alone: a new server's first user
// and a user it adds, files of the edge sizes shelved in uneven upload pieces, the stored chunk
// files and manifest, the commit, the other session told of both, and the committed files got and
// downloaded byte-identical. Then a server killed with SIGKILL in the middle of an upload, after
// earlier commits: it restarts on the same folder, its integrity check passes every commit, the
// commits still download, and the killed shelve left nothing its changelist cannot shelve over.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "Server_Admin_Helpers.h"
#include "Server_Commit_Helpers.h"
#include "Server_Shelve_Helpers.h"

using namespace server_test;

namespace {

using vesk_test::random_bytes;

// One changelist as the test knows it: what was shelved and under which ids it was committed.
struct Chain_Cl {
    std::vector<Shelve_File> files;
    Shelve_Result shelved;
    uint32_t committed_id = 0;
};

class Server_Chain_Test : public Server_Admin_Fixture {
  protected:
    static constexpr uint32_t PROJECT = 1, BRANCH = 1;  // the first user's project and its "dev"

    Vesk_Process_Under_Test &restart() {
        return *(server = &start_listening({"-allow_non_empty_path", "1", "-log_level", "debug"}));
    }

    // Commits the shelved revision and checks the answer.
    void commit(Test_Client &client, Chain_Cl &cl) {
        Vesk_Command_Response response =
            client.call(commit_test::commit_request(cl.shelved.cl_id, cl.shelved.cl_revision, BRANCH, PROJECT));
        ASSERT_EQ(response.error, Vesk_Command_Error::NONE) << server->output();
        cl.committed_id = response.data.commit.cl_id;
        ASSERT_NE(cl.committed_id, 0u);
    }

    // The stored revision, read with the store's loaders: one manifest entry per stream (a file of
    // 0 bytes has none), the chunk files it names, each stream decoding to its file, and streams
    // back to back from chunk 0 with nothing else in the chunk files.
    void expect_stored(uint32_t cl_id, uint32_t cl_revision, const std::vector<Shelve_File> &files,
                       const std::vector<uint32_t> &asset_ids) {
        Stored_Shelf shelf = read_stored_shelf(folder, PROJECT, cl_id, cl_revision);
        ASSERT_TRUE(shelf.has_cl);
        ASSERT_TRUE(shelf.has_revision);
        ASSERT_TRUE(shelf.has_manifest_file);
        std::set<uint32_t> named, with_bytes;
        for (const Vesk_Changelist_Manifest_Entry &e : shelf.manifest.entries) {
            EXPECT_TRUE(named.insert(e.asset_id).second) << "asset " << e.asset_id << " named twice";
            EXPECT_TRUE(fs::exists(shelf.revision_folder + std::to_string(e.chunk))) << "chunk " << e.chunk;
        }
        for (size_t i = 0; i < files.size(); i++) {
            SCOPED_TRACE(files[i].path);
            const Vesk_Asset_Change *change = find_change(shelf.revision, asset_ids[i]);
            ASSERT_NE(change, nullptr);
            EXPECT_EQ(change->size, (int64_t)files[i].bytes.size());
            if (files[i].bytes.empty()) continue;
            with_bytes.insert(asset_ids[i]);
            EXPECT_EQ(change->checksum, file_checksum(files[i].bytes));
            std::string content;
            ASSERT_TRUE(read_stored_content(shelf, asset_ids[i], content));
            EXPECT_TRUE(content == files[i].bytes);
        }
        EXPECT_EQ(named, with_bytes);
        Vesk_Project project;
        project.data.id = PROJECT;
        project.path = folder + std::to_string(PROJECT) + "/";
        EXPECT_TRUE(vesk_project_validate_manifest(&project, cl_id, cl_revision));
    }

    // Gets and downloads every file with bytes of a committed changelist from `client`; each
    // stream decodes to its file, and its XXH64 is the checksum the shelve sent.
    void expect_download(Test_Client &client, const Chain_Cl &cl) {
        const Vesk_Shelf_Id shelf_id = {cl.committed_id, cl.shelved.cl_revision};
        std::vector<int64_t> ids;
        std::vector<Vesk_Shelve_Asset> assets;
        std::map<int64_t, const Shelve_File *> files;
        for (size_t i = 0; i < cl.files.size(); i++) {
            if (cl.files[i].bytes.empty()) continue;  // nothing stored, nothing to get
            int64_t id = 500 + 3 * (int64_t)i;
            ids.push_back(id);
            assets.push_back({shelf_id.cl_id, shelf_id.cl_revision, cl.shelved.asset_ids[i]});
            files[id] = &cl.files[i];
        }
        Vesk_Command_Request begin;
        begin.type = Vesk_Command_Type::GET_BEGIN;
        begin.data.get_begin = {PROJECT, BRANCH, shelf_id, (int64_t)ids.size()};
        ASSERT_EQ(client.call(std::move(begin)).error, Vesk_Command_Error::NONE);
        // Named in two GET_UPDATE requests.
        std::map<int64_t, int64_t> sizes;
        size_t half = ids.size() / 2;
        for (auto [from, to] : {std::pair<size_t, size_t>{0, half}, {half, ids.size()}}) {
            Vesk_Command_Request update;
            update.type = Vesk_Command_Type::GET_UPDATE;
            update.data.get_update.transfer_ids.assign(ids.begin() + (long)from, ids.begin() + (long)to);
            update.data.get_update.shelve_assets.assign(assets.begin() + (long)from, assets.begin() + (long)to);
            Vesk_Command_Response r = client.call(std::move(update));
            ASSERT_EQ(r.error, Vesk_Command_Error::NONE);
            ASSERT_EQ(r.data.get_update.transfer_sizes.size(), to - from);
            for (size_t i = from; i < to; i++) sizes[ids[i]] = r.data.get_update.transfer_sizes[i - from];
        }

        Vesk_Command_Request download;
        download.type = Vesk_Command_Type::DOWNLOAD_ASSETS;
        ASSERT_TRUE(client.send(download));
        std::map<int64_t, std::string> streams;
        int64_t total = 0;
        for (auto &[id, size] : sizes) total += size;
        bool complete = false;
        // Bounded by the bytes expected: every response but the last carries tens of kilobytes.
        for (int64_t n = 0; n < total / 1000 + (int64_t)sizes.size() + 4 && !complete; n++) {
            Vesk_Command_Response r;
            ASSERT_TRUE(client.receive(r)) << "no response to DOWNLOAD_ASSETS";
            ASSERT_EQ(r.type, Vesk_Command_Type::DOWNLOAD_ASSETS);
            ASSERT_EQ(r.error, Vesk_Command_Error::NONE);
            const Vesk_Download_Assets_Response &d = r.data.download_assets;
            ASSERT_EQ(d.transfer_ids.size(), d.transfer_sizes.size());
            size_t at = 0;
            for (size_t k = 0; k < d.transfer_ids.size(); k++) {
                ASSERT_TRUE(sizes.count(d.transfer_ids[k])) << d.transfer_ids[k];
                ASSERT_LE(at + (size_t)d.transfer_sizes[k], d.bytes.size());
                streams[d.transfer_ids[k]].append((const char *)d.bytes.data() + at, (size_t)d.transfer_sizes[k]);
                at += (size_t)d.transfer_sizes[k];
            }
            EXPECT_EQ(at, d.bytes.size());
            complete = std::all_of(sizes.begin(), sizes.end(),
                                   [&](auto &s) { return (int64_t)streams[s.first].size() >= s.second; });
        }
        ASSERT_TRUE(complete);
        for (auto &[id, file] : files) {
            SCOPED_TRACE(file->path);
            EXPECT_EQ((int64_t)streams[id].size(), sizes[id]);
            std::string decoded;
            ASSERT_TRUE(store_test::decode_stream(streams[id], decoded));
            EXPECT_EQ(decoded.size(), file->bytes.size());
            EXPECT_TRUE(decoded == file->bytes);
            EXPECT_EQ(file_checksum(decoded), change_of(*file, 0).checksum);
        }
    }

    // CHECK_INTEGRITY over the whole project: every changelist checked, in order, with its verdict.
    std::vector<Vesk_Check_Integrity_Response_Cl_Checked> check_integrity(Test_Client &client) {
        std::vector<Vesk_Check_Integrity_Response_Cl_Checked> results;
        Vesk_Command_Request request;
        request.type = Vesk_Command_Type::CHECK_INTEGRITY;
        request.data.check_integrity = {PROJECT, 0, 0};
        EXPECT_TRUE(client.send(request));
        // Each response carries at least one changelist: a few suffice here.
        for (int i = 0; i < 100; i++) {
            Vesk_Command_Response r;
            if (!client.receive(r)) {
                ADD_FAILURE() << "no response to CHECK_INTEGRITY";
                break;
            }
            EXPECT_EQ(r.type, Vesk_Command_Type::CHECK_INTEGRITY);
            EXPECT_EQ(r.error, Vesk_Command_Error::NONE);
            const Vesk_Check_Integrity_Response &c = r.data.check_integrity;
            results.insert(results.end(), c.cls_checked.begin(), c.cls_checked.end());
            if (r.error != Vesk_Command_Error::NONE || c.finished) return results;
        }
        ADD_FAILURE() << "the check did not finish";
        return results;
    }

    void expect_all_passed(Test_Client &client, const std::vector<uint32_t> &committed_ids) {
        std::vector<Vesk_Check_Integrity_Response_Cl_Checked> results = check_integrity(client);
        std::vector<uint32_t> checked;
        for (const auto &r : results) {
            checked.push_back(r.cl_id);
            EXPECT_EQ(r.integrity, Vesk_Changelist_Integrity::PASSED) << "changelist " << r.cl_id;
            EXPECT_EQ(r.asset_id_with_error, 0u) << "changelist " << r.cl_id;
        }
        EXPECT_EQ(checked, committed_ids);
    }
};

}  // namespace

TEST_F(Server_Chain_Test, EdgeSizesShelvedInUnevenPiecesCommitAndDownloadByteIdenticalToAnotherUser) {
    // The first user set up the server and its project; it adds a second user, who logs in.
    ASSERT_TRUE(fs::exists(folder + std::to_string(PROJECT) + "/"));
    uint32_t bob_id = 0;
    Test_Client &bob = add_and_log_in("bob@example.com", Vesk_User_Role::NORMAL, "127.0.0.2", &bob_id);
    ASSERT_EQ(bob_id, 2u);

    Chain_Cl cl;
    cl.files = {{"Content/empty.bin", ""},
                {"Content/one.bin", random_bytes(1, 1)},
                {"Content/r65535.bin", random_bytes(65535, 2)},
                {"Content/t65536.txt", store_test::content_of(65536, 3)},
                {"Content/r65537.bin", random_bytes(65537, 4)},
                {"Content/t65537.txt", store_test::content_of(65537, 5)},
                {"Content/large.bin", random_bytes(400000, 6)},
                {"Content/large.txt", store_test::content_of(300001, 7)}};
    Shelve_Options options;
    options.project_id = PROJECT;
    options.branch_id = BRANCH;
    // A cycle of five sizes over files of other lengths: each file starts at another point of the
    // cycle, and a file ending inside a request leaves room for the next one.
    options.piece_sizes = {1, 7, 4096, 65000, 333};
    options.new_folders = {"Content/"};
    cl.shelved = shelve_files(admin, cl.files, options);
    ASSERT_TRUE(cl.shelved.ok()) << (int)cl.shelved.error << " at " << (int)cl.shelved.failed_at << server->output();
    EXPECT_EQ(cl.shelved.cl_revision, 1u);
    EXPECT_EQ(cl.shelved.transfers.size(), cl.files.size() - 1) << "no upload for the empty file";
    EXPECT_GT(cl.shelved.upload_requests, 40);

    Vesk_Notification told;
    ASSERT_TRUE(bob.receive_notification(Vesk_Notification_Type::CL_SHELVED, told));
    EXPECT_EQ(told.data.cl_shelved.project_id, PROJECT);
    EXPECT_EQ(told.data.cl_shelved.branch_id, BRANCH);
    EXPECT_EQ(told.data.cl_shelved.cl_id, cl.shelved.cl_id);
    EXPECT_EQ(told.data.cl_shelved.user_id, 1u);
    expect_stored(cl.shelved.cl_id, 1, cl.files, cl.shelved.asset_ids);

    commit(admin, cl);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(cl.committed_id, cl.shelved.cl_id);
    ASSERT_TRUE(bob.receive_notification(Vesk_Notification_Type::CL_COMMITTED, told));
    EXPECT_EQ(told.data.cl_committed.project_id, PROJECT);
    EXPECT_EQ(told.data.cl_committed.branch_id, BRANCH);
    EXPECT_EQ(told.data.cl_committed.cl_id, cl.committed_id);
    EXPECT_EQ(told.data.cl_committed.user_id, 1u);
    Stored_Shelf committed = read_stored_shelf(folder, PROJECT, cl.committed_id, 0);
    ASSERT_TRUE(committed.has_cl);
    EXPECT_EQ(committed.cl.state, Vesk_Changelist_State::COMMITTED);

    expect_download(bob, cl);
    expect_download(admin, cl);
    EXPECT_EQ(server->output().find("[ERROR]"), std::string::npos) << server->output();
}

TEST_F(Server_Chain_Test, ServerKilledMidUploadAfterCommitsRestartsWithEveryCommitWhole) {
    Shelve_Options options;
    options.project_id = PROJECT;
    options.branch_id = BRANCH;
    options.piece_sizes = {4096, 65000, 7};
    Chain_Cl first, second, killed;
    first.files = {{"Art/rock.bin", random_bytes(200000, 11)},
                   {"Docs/notes.txt", store_test::content_of(70000, 12)},
                   {"Docs/dot.txt", "."}};
    Shelve_Options with_folders = options;
    with_folders.new_folders = {"Art/", "Docs/"};
    first.shelved = shelve_files(admin, first.files, with_folders);
    ASSERT_TRUE(first.shelved.ok()) << (int)first.shelved.error;
    commit(admin, first);
    ASSERT_FALSE(HasFatalFailure());
    second.files = {{"Art/rock.bin", random_bytes(150001, 13), Vesk_Asset_Change_Type::MOD, 2},
                    {"Docs/more.txt", store_test::content_of(65537, 14)}};
    second.shelved = shelve_files(admin, second.files, options);
    ASSERT_TRUE(second.shelved.ok()) << (int)second.shelved.error;
    EXPECT_EQ(second.shelved.asset_ids[0], first.shelved.asset_ids[0]);
    commit(admin, second);
    ASSERT_FALSE(HasFatalFailure());

    // The third shelve gets its changelist and transfers; half of its upload requests are
    // acknowledged, then the server is killed before SHELVE_END.
    killed.files = {{"Art/rock.bin", random_bytes(300000, 15), Vesk_Asset_Change_Type::MOD, 3},
                    {"Art/tree.bin", random_bytes(100000, 16)}};
    uint64_t shelve_id = next_shelve_id();
    Vesk_Command_Response begun = shelve_begin(admin, shelve_id, options, 2, 2, 0);
    ASSERT_EQ(begun.error, Vesk_Command_Error::NONE);
    const uint32_t killed_cl_id = begun.data.shelve_begin.cl_id;
    ASSERT_GT(killed_cl_id, second.committed_id);
    Vesk_Command_Response renames = shelve_renames(admin, shelve_id, {killed.files[0].path, killed.files[1].path});
    ASSERT_EQ(renames.error, Vesk_Command_Error::NONE);
    std::vector<uint32_t> killed_ids = renames.data.shelve_renames.new_asset_ids;
    ASSERT_EQ(killed_ids.size(), 2u);
    EXPECT_EQ(killed_ids[0], first.shelved.asset_ids[0]);
    Vesk_Command_Response changes = shelve_changes(
        admin, shelve_id, {change_of(killed.files[0], killed_ids[0]), change_of(killed.files[1], killed_ids[1])});
    ASSERT_EQ(changes.error, Vesk_Command_Error::NONE);
    const auto &transfers = changes.data.shelve.required_transfers;
    ASSERT_EQ(transfers.size(), 2u);
    std::vector<const std::string *> contents;
    std::vector<int64_t> transfer_ids;
    for (const auto &t : transfers) {
        contents.push_back(&killed.files[t.asset_id == killed_ids[0] ? 0 : 1].bytes);
        transfer_ids.push_back(t.transfer_id);
    }
    std::vector<Upload_Request> uploads = plan_uploads(contents, transfer_ids, options.piece_sizes, 65000);
    ASSERT_GT(uploads.size(), 6u);
    for (size_t i = 0; i < uploads.size() / 2; i++)
        ASSERT_EQ(upload(admin, shelve_id, uploads[i]).error, Vesk_Command_Error::NONE) << "request " << i;
    // The changelist was made at SHELVE_BEGIN.
    ASSERT_TRUE(read_stored_shelf(folder, PROJECT, killed_cl_id, 0).has_cl);
    server->kill_now();

    restart();
    ASSERT_TRUE(server->running()) << server->output();
    EXPECT_EQ(server->output().find("Failed to load"), std::string::npos) << server->output();
    Test_Client admin_again;
    server_test::log_in(admin_again, port, "admin@example.com");
    expect_all_passed(admin_again, {first.committed_id, second.committed_id});
    expect_download(admin_again, first);
    expect_download(admin_again, second);

    // No revision of the killed shelve: its changelist takes revision 1 anew and commits.
    Stored_Shelf left = read_stored_shelf(folder, PROJECT, killed_cl_id, 1);
    ASSERT_TRUE(left.has_cl);
    EXPECT_EQ(left.cl.num_revisions, 0u);
    EXPECT_FALSE(left.has_revision);
    EXPECT_FALSE(left.has_manifest_file);
    EXPECT_NE(left.cl.state, Vesk_Changelist_State::COMMITTED);
    Shelve_Options again = options;
    again.cl_id = killed_cl_id;
    again.piece_sizes = {65000};
    killed.shelved = shelve_files(admin_again, killed.files, again);
    ASSERT_TRUE(killed.shelved.ok()) << (int)killed.shelved.error << " at " << (int)killed.shelved.failed_at
                                     << server->output();
    EXPECT_EQ(killed.shelved.cl_id, killed_cl_id);
    EXPECT_EQ(killed.shelved.cl_revision, 1u);
    EXPECT_EQ(killed.shelved.asset_ids, killed_ids);
    expect_stored(killed_cl_id, 1, killed.files, killed_ids);
    commit(admin_again, killed);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(killed.committed_id, killed_cl_id);
    expect_download(admin_again, killed);
    expect_all_passed(admin_again, {first.committed_id, second.committed_id, killed.committed_id});
}
