// Helpers of the tests that shelve through the real `vesk server`:
//  - a server folder prepared before start-up with users (no passwords yet: the first password
//    login sets one), and, with the one builder of server folders, a project with branches in
//    every state and projects that are inactive or deleted;
//  - the client side of a whole shelve on a logged-in Test_Client (begin, renames, reverts,
//    shelve, uploads cut into pieces of chosen sizes, end), with each step also callable alone;
//  - reading a stored shelf back from the server folder through the store's own decoder.
//
// Typical use:
//   prepare_shelve_repository(folder);  start_listening(...);
//   Test_Client client; log_in(client, port, ADMIN_EMAIL);
//   Shelve_Result shelved = shelve_files(client, {{"Art/Rock.png", bytes}});
//   ASSERT_TRUE(shelved.ok());   // shelved.cl_id, shelved.cl_revision, shelved.asset_ids
#pragma once

#include <gtest/gtest.h>

#include <xxhash.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "Server_Client_Helpers.h"
#include "Server_Repo_Helpers.h"
#include "Shelf_Test_Helpers.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Manifest.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"
#include "server/Vesk_Vault.h"

namespace server_test {

// ---- A prepared server folder ---------------------------------------------------------------------

// Users: 1 ADMIN, 2 NORMAL, 3 MANAGER, 4 NORMAL.
inline const std::string ADMIN_EMAIL = "admin@example.com";
inline const std::string NORMAL_EMAIL = "normal@example.com";
inline const std::string MANAGER_EMAIL = "manager@example.com";
inline const std::string OTHER_EMAIL = "other@example.com";

// Project 1 "Game": branch 1 "dev", 2 "feature" (both active), 3 "frozen" (inactive), 4 "gone"
// (deleted). Project 2 "Sleeping" is inactive, project 3 "Removed" deleted; each has branch 1.
constexpr uint32_t GAME_PROJECT = 1, SLEEPING_PROJECT = 2, REMOVED_PROJECT = 3;
constexpr uint32_t DEV_BRANCH = 1, FEATURE_BRANCH = 2, FROZEN_BRANCH = 3, GONE_BRANCH = 4;

inline void prepare_shelve_repository(const std::string &folder) {
    Vesk_User_Db user_db;
    Vesk_Vault vault;
    const std::pair<std::string, Vesk_User_Role> users[] = {{ADMIN_EMAIL, Vesk_User_Role::ADMIN},
                                                           {NORMAL_EMAIL, Vesk_User_Role::NORMAL},
                                                           {MANAGER_EMAIL, Vesk_User_Role::MANAGER},
                                                           {OTHER_EMAIL, Vesk_User_Role::NORMAL}};
    for (const auto &[email, role] : users) {
        Vesk_User user;
        user.data.id = (uint32_t)user_db.users.size() + 1;
        user.data.role = role;
        user.data.email = email;
        user.data.username = email.substr(0, email.find('@'));
        ASSERT_NE(vesk_user_db_add(user_db, user), nullptr);
        ASSERT_NE(vesk_vault_add(vault, user.data.id), nullptr);
    }
    ASSERT_TRUE(vesk_user_db_save(user_db, folder));
    ASSERT_TRUE(vesk_vault_save(vault, folder));

    vesk_test::Server_Repo repo(folder);
    const std::pair<std::string, Vesk_Project_State> projects[] = {{"Game", Vesk_Project_State::ACTIVE},
                                                                   {"Sleeping", Vesk_Project_State::INACTIVE},
                                                                   {"Removed", Vesk_Project_State::DELETED}};
    const std::pair<std::string, Vesk_Branch_State> branches[] = {{"dev", Vesk_Branch_State::ACTIVE},
                                                                  {"feature", Vesk_Branch_State::ACTIVE},
                                                                  {"frozen", Vesk_Branch_State::INACTIVE},
                                                                  {"gone", Vesk_Branch_State::DELETED}};
    for (const auto &[name, state] : projects) {
        Vesk_Project *project = repo.add_project(name, state);
        ASSERT_NE(project, nullptr);
        size_t num_branches = project->data.id == GAME_PROJECT ? 4 : 1;
        for (size_t i = 0; i < num_branches; i++)
            ASSERT_NE(repo.add_branch(project, branches[i].first, 0, 1, branches[i].second), nullptr);
    }
}

// ---- The client side of a shelve --------------------------------------------------------------------

inline uint64_t file_checksum(const std::string &bytes) { return XXH64(bytes.data(), bytes.size(), 0xAAAAAAAA); }

// One file of a shelve. `path` is project-relative in its true case; a DEL change carries no bytes.
struct Shelve_File {
    std::string path;
    std::string bytes;
    Vesk_Asset_Change_Type type = Vesk_Asset_Change_Type::ADD;
    uint32_t revision = 1;  // the asset revision the change makes
    std::vector<Vesk_Merge> merges;

    Shelve_File() = default;
    Shelve_File(std::string path_, std::string bytes_ = {},
                Vesk_Asset_Change_Type type_ = Vesk_Asset_Change_Type::ADD, uint32_t revision_ = 1,
                std::vector<Vesk_Merge> merges_ = {})
        : path(std::move(path_)), bytes(std::move(bytes_)), type(type_), revision(revision_), merges(std::move(merges_)) {}
};

struct Shelve_Options {
    uint32_t project_id = GAME_PROJECT;
    uint32_t branch_id = DEV_BRANCH;
    uint32_t cl_id = 0;  // 0: a new changelist
    std::string comment = "shelved by a test";
    std::vector<uint32_t> reverts;  // asset ids sent with SHELVE_REVERTS
    // New folders ("Art/") the shelve adds before its files, as a client adds the folders of new
    // files that the branch does not hold: a commit must name every folder of its files.
    std::vector<std::string> new_folders;
    // Upload pieces: each piece takes the next size of this list (cycled), cut short at its file's
    // end. Pieces fill a request while they fit, and a piece that leaves its file incomplete ends
    // the request (the server's rule); a piece larger than a whole request is cut to it.
    std::vector<int64_t> piece_sizes = {65000};
    int64_t max_request_bytes = 65000;  // bytes plus 16 per piece, per UPLOAD_ASSET
    int64_t changes_per_request = 0;    // SHELVE requests carry this many changes (0: all in one)
    uint64_t shelve_id = 0;             // 0: a fresh id
    bool end = true;                    // false: stop before SHELVE_END (the shelve stays open)
};

struct Shelve_Result {
    Vesk_Command_Error error = Vesk_Command_Error::NONE;
    Vesk_Command_Type failed_at = (Vesk_Command_Type)0;  // the request answered with `error`
    int64_t failed_transfer_id = 0;
    uint64_t shelve_id = 0;
    uint32_t cl_id = 0;
    uint32_t cl_revision = 0;  // from SHELVE_END; 0 when nothing new was stored
    Vesk_Time shelve_time;
    Vesk_Changelist_State begin_state = Vesk_Changelist_State::CREATED;
    std::vector<uint32_t> asset_ids;  // one per file, in order
    std::vector<Vesk_Shelve_Response_Required_Transfer> transfers;
    int64_t upload_requests = 0;
    bool ok() const { return error == Vesk_Command_Error::NONE; }
};

// One UPLOAD_ASSET as the helper cuts it.
struct Upload_Request {
    std::vector<Vesk_Transfer_Info> pieces;
    std::string bytes;
};

inline uint64_t next_shelve_id() {
    static std::atomic<uint64_t> counter{1000};
    return ++counter;
}

inline Vesk_Command_Response shelve_begin(Test_Client &client, uint64_t shelve_id, const Shelve_Options &options,
                                          int64_t num_renames, int64_t num_changes, int64_t num_reverts) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::SHELVE_BEGIN;
    Vesk_Shelve_Begin_Request &begin = request.data.shelve_begin;
    begin.shelve_id = shelve_id;
    begin.project_id = options.project_id;
    begin.branch_id = options.branch_id;
    begin.cl_id = options.cl_id;
    begin.comment = options.comment;
    begin.num_renames = num_renames;
    begin.num_changes = num_changes;
    begin.num_reverts = num_reverts;
    return client.call(std::move(request));
}

inline Vesk_Command_Response shelve_renames(Test_Client &client, uint64_t shelve_id, std::vector<std::string> paths) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::SHELVE_RENAMES;
    request.data.shelve_renames.shelve_id = shelve_id;
    request.data.shelve_renames.new_asset_paths = std::move(paths);
    return client.call(std::move(request));
}

inline Vesk_Command_Response shelve_reverts(Test_Client &client, uint64_t shelve_id, std::vector<uint32_t> asset_ids) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::SHELVE_REVERTS;
    request.data.shelve_reverts.shelve_id = shelve_id;
    request.data.shelve_reverts.asset_ids = std::move(asset_ids);
    return client.call(std::move(request));
}

inline Vesk_Command_Response shelve_changes(Test_Client &client, uint64_t shelve_id,
                                            std::vector<Vesk_Asset_Change> changes) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::SHELVE;
    request.data.shelve.shelve_id = shelve_id;
    request.data.shelve.changes = std::move(changes);
    return client.call(std::move(request));
}

inline Vesk_Command_Response upload(Test_Client &client, uint64_t shelve_id, const Upload_Request &upload_request) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::UPLOAD_ASSET;
    request.data.upload_asset.shelve_id = shelve_id;
    request.data.upload_asset.upload_transfers = upload_request.pieces;
    request.data.upload_asset.bytes.assign(upload_request.bytes.begin(), upload_request.bytes.end());
    return client.call(std::move(request));
}

inline Vesk_Command_Response shelve_end(Test_Client &client, uint64_t shelve_id) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::SHELVE_END;
    request.data.shelve_end.shelve_id = shelve_id;
    return client.call(std::move(request));
}

inline Vesk_Command_Response shelve_abort(Test_Client &client, uint64_t shelve_id) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::SHELVE_ABORT;
    request.data.shelve_abort.shelve_id = shelve_id;
    return client.call(std::move(request));
}

// The change the helper sends for a file.
inline Vesk_Asset_Change change_of(const Shelve_File &file, uint32_t asset_id) {
    Vesk_Asset_Change change;
    change.type = file.type;
    change.asset_id = asset_id;
    change.revision = file.revision;
    bool has_bytes = file.type != Vesk_Asset_Change_Type::DEL;
    change.size = has_bytes ? (int64_t)file.bytes.size() : 0;
    change.checksum = has_bytes && !file.bytes.empty() ? file_checksum(file.bytes) : 0;
    change.merges = file.merges;
    return change;
}

// Cuts the bytes of the required transfers (in their order) into UPLOAD_ASSET requests.
inline std::vector<Upload_Request> plan_uploads(const std::vector<const std::string *> &contents,
                                                const std::vector<int64_t> &transfer_ids,
                                                const std::vector<int64_t> &piece_sizes, int64_t max_request_bytes) {
    std::vector<Upload_Request> requests;
    Upload_Request current;
    int64_t used = 0;
    size_t next_size = 0;
    auto flush = [&] {
        if (!current.pieces.empty()) requests.push_back(std::move(current));
        current = {};
        used = 0;
    };
    for (size_t t = 0; t < contents.size(); t++) {
        const std::string &bytes = *contents[t];
        int64_t at = 0;
        while (at < (int64_t)bytes.size()) {
            int64_t wanted = piece_sizes.empty() ? (int64_t)bytes.size() : piece_sizes[next_size++ % piece_sizes.size()];
            int64_t size = std::max<int64_t>(1, std::min(wanted, (int64_t)bytes.size() - at));
            // A piece that does not fit goes to the next request; only a piece larger than a whole
            // request is cut to it.
            if (!current.pieces.empty() && used + size + 16 > max_request_bytes) flush();
            size = std::max<int64_t>(1, std::min(size, max_request_bytes - used - 16));
            current.pieces.push_back({transfer_ids[t], size});
            current.bytes.append(bytes, (size_t)at, (size_t)size);
            used += size + 16;
            at += size;
            if (at < (int64_t)bytes.size()) flush();  // an incomplete file is a request's last piece
        }
    }
    flush();
    return requests;
}

// Runs the whole client side of a shelve. Every path goes through SHELVE_RENAMES (known paths keep
// their ids), then the reverts, the changes, the uploads and, unless `options.end` is false,
// SHELVE_END. Stops at the first error and reports where.
inline Shelve_Result shelve_files(Test_Client &client, const std::vector<Shelve_File> &files,
                                  const Shelve_Options &options = {}) {
    Shelve_Result result;
    result.shelve_id = options.shelve_id != 0 ? options.shelve_id : next_shelve_id();
    auto failed = [&](const Vesk_Command_Response &response, Vesk_Command_Type type) {
        if (response.error == Vesk_Command_Error::NONE) return false;
        result.error = response.error;
        result.failed_at = type;
        return true;
    };

    const size_t num_folders = options.new_folders.size();
    const int64_t num_entries = (int64_t)(num_folders + files.size());
    Vesk_Command_Response begin =
        shelve_begin(client, result.shelve_id, options, num_entries, num_entries, (int64_t)options.reverts.size());
    if (failed(begin, Vesk_Command_Type::SHELVE_BEGIN)) return result;
    result.cl_id = begin.data.shelve_begin.cl_id;
    result.begin_state = begin.data.shelve_begin.state;

    std::vector<uint32_t> folder_ids;
    if (num_entries > 0) {
        std::vector<std::string> paths = options.new_folders;
        for (const Shelve_File &file : files) paths.push_back(file.path);
        Vesk_Command_Response renames = shelve_renames(client, result.shelve_id, paths);
        if (failed(renames, Vesk_Command_Type::SHELVE_RENAMES)) return result;
        const std::vector<uint32_t> &ids = renames.data.shelve_renames.new_asset_ids;
        EXPECT_EQ(ids.size(), paths.size());
        if (ids.size() != paths.size()) {
            result.error = Vesk_Command_Error::INTERNAL_ERROR;
            result.failed_at = Vesk_Command_Type::SHELVE_RENAMES;
            return result;
        }
        folder_ids.assign(ids.begin(), ids.begin() + (long)num_folders);
        result.asset_ids.assign(ids.begin() + (long)num_folders, ids.end());
    }
    if (!options.reverts.empty()) {
        Vesk_Command_Response reverts = shelve_reverts(client, result.shelve_id, options.reverts);
        if (failed(reverts, Vesk_Command_Type::SHELVE_REVERTS)) return result;
    }

    std::vector<Vesk_Asset_Change> changes;
    for (size_t i = 0; i < num_folders; i++) changes.push_back(change_of(Shelve_File(options.new_folders[i]), folder_ids[i]));
    for (size_t i = 0; i < files.size(); i++) changes.push_back(change_of(files[i], result.asset_ids[i]));
    size_t per_request = options.changes_per_request > 0 ? (size_t)options.changes_per_request : changes.size();
    for (size_t at = 0; at < changes.size(); at += per_request) {
        std::vector<Vesk_Asset_Change> part(changes.begin() + (long)at,
                                            changes.begin() + (long)std::min(changes.size(), at + per_request));
        Vesk_Command_Response shelve = shelve_changes(client, result.shelve_id, std::move(part));
        if (failed(shelve, Vesk_Command_Type::SHELVE)) return result;
        for (const auto &t : shelve.data.shelve.required_transfers) result.transfers.push_back(t);
    }

    std::vector<const std::string *> contents;
    std::vector<int64_t> transfer_ids;
    for (const auto &t : result.transfers) {
        const std::string *bytes = nullptr;
        for (size_t i = 0; i < files.size(); i++)
            if (result.asset_ids[i] == t.asset_id) bytes = &files[i].bytes;
        EXPECT_NE(bytes, nullptr) << "a transfer for an asset the shelve did not send";
        if (!bytes) continue;
        contents.push_back(bytes);
        transfer_ids.push_back(t.transfer_id);
    }
    for (const Upload_Request &request : plan_uploads(contents, transfer_ids, options.piece_sizes, options.max_request_bytes)) {
        Vesk_Command_Response response = upload(client, result.shelve_id, request);
        result.upload_requests++;
        if (failed(response, Vesk_Command_Type::UPLOAD_ASSET)) {
            result.failed_transfer_id = response.data.upload_asset.failed_transfer_id;
            return result;
        }
    }

    if (!options.end) return result;
    Vesk_Command_Response end = shelve_end(client, result.shelve_id);
    if (failed(end, Vesk_Command_Type::SHELVE_END)) return result;
    result.cl_revision = end.data.shelve_end.cl_revision;
    result.shelve_time = end.data.shelve_end.shelve_time;
    return result;
}

// ---- Reading a shelf back from the server folder -----------------------------------------------------

// The stored changelist, one revision and its manifest, read with the store's loaders from the
// folder of a server (running or not).
struct Stored_Shelf {
    bool has_cl = false;
    bool has_revision = false;
    bool has_manifest_file = false;
    Vesk_Changelist cl;
    Vesk_Changelist_Revision revision;
    Vesk_Changelist_Manifest manifest;
    std::string revision_folder;
};

inline Stored_Shelf read_stored_shelf(const std::string &server_folder, uint32_t project_id, uint32_t cl_id,
                                      uint32_t cl_revision) {
    Stored_Shelf shelf;
    Vesk_Project project;
    project.data.id = project_id;
    project.path = server_folder + std::to_string(project_id) + "/";
    shelf.has_cl = vesk_project_load_cl(&project, cl_id, shelf.cl);
    if (cl_revision == 0) return shelf;
    shelf.revision_folder = std::string(vesk_project_get_cl_revision_path_talloc(&project, cl_id, cl_revision, ""));
    if (shelf.has_cl) {
        uint32_t saved = shelf.cl.num_revisions;
        shelf.cl.num_revisions = std::max(saved, cl_revision);
        if (Vesk_Changelist_Revision *r = vesk_project_load_cl_revision(&project, &shelf.cl, cl_revision)) {
            shelf.has_revision = true;
            shelf.revision = *r;
        }
        shelf.cl.num_revisions = saved;
        shelf.cl.revisions.clear();
    }
    shelf.has_manifest_file = fs::exists(shelf.revision_folder + "manifest");
    if (Vesk_Changelist_Manifest *m = vesk_project_load_manifest(&project, cl_id, cl_revision)) shelf.manifest = *m;
    return shelf;
}

// The content of one asset of a stored shelf: its stream read from its chunk file and decoded.
// False when the manifest has no entry, the chunk file is short, or the stream does not decode.
inline bool read_stored_content(const Stored_Shelf &shelf, uint32_t asset_id, std::string &content) {
    for (const Vesk_Changelist_Manifest_Entry &e : shelf.manifest.entries) {
        if (e.asset_id != asset_id) continue;
        std::string chunk = read_file(shelf.revision_folder + std::to_string(e.chunk));
        if (e.offset < 0 || e.size < 0 || (size_t)(e.offset + e.size) > chunk.size()) return false;
        return store_test::decode_stream(chunk.substr((size_t)e.offset, (size_t)e.size), content);
    }
    return false;
}

inline const Vesk_Asset_Change *find_change(const Vesk_Changelist_Revision &revision, uint32_t asset_id) {
    for (const Vesk_Asset_Change &c : revision.changes)
        if (c.asset_id == asset_id) return &c;
    return nullptr;
}

// ---- A fixture for shelve tests ----------------------------------------------------------------------

// A server on a prepared folder (see prepare_shelve_repository), with helpers to log in, to take
// a snapshot of a project's files and to check a stored revision against the files shelved into it.
class Shelve_Server_Fixture : public Server_Fixture {
  protected:
    void SetUp() override {
        Server_Fixture::SetUp();
        put_key_and_certificate();
        prepare_shelve_repository(folder);
        ASSERT_FALSE(HasFatalFailure());
    }

    Vesk_Process_Under_Test &start_server() { return start_listening({"-allow_non_empty_path", "1", "-log_level", "debug"}); }

    void login(Test_Client &client, const std::string &email = ADMIN_EMAIL, uint64_t machine_id = 42) {
        log_in(client, port, email, machine_id);
    }

    // Every regular file of the project folder with its bytes.
    std::map<std::string, std::string> snapshot(uint32_t project_id = GAME_PROJECT) {
        std::map<std::string, std::string> files;
        std::string root_folder = folder + std::to_string(project_id) + "/";
        for (const auto &e : fs::recursive_directory_iterator(root_folder))
            if (e.is_regular_file()) files[e.path().string().substr(root_folder.size())] = read_file(e.path().string());
        return files;
    }

    std::string project_path() { return folder + std::to_string(GAME_PROJECT) + "/"; }

    // Checks a stored revision against the files that were shelved into it.
    void expect_stored(uint32_t cl_id, uint32_t cl_revision, const std::vector<Shelve_File> &files,
                       const std::vector<uint32_t> &asset_ids) {
        Stored_Shelf shelf = read_stored_shelf(folder, GAME_PROJECT, cl_id, cl_revision);
        ASSERT_TRUE(shelf.has_cl);
        ASSERT_TRUE(shelf.has_revision);
        EXPECT_EQ(shelf.cl.state, Vesk_Changelist_State::SHELVED);
        EXPECT_GE(shelf.cl.num_revisions, cl_revision);
        for (size_t i = 0; i < files.size(); i++) {
            SCOPED_TRACE(files[i].path);
            const Vesk_Asset_Change *change = find_change(shelf.revision, asset_ids[i]);
            ASSERT_NE(change, nullptr);
            EXPECT_EQ(change->type, files[i].type);
            if (files[i].type == Vesk_Asset_Change_Type::DEL || files[i].bytes.empty()) continue;
            EXPECT_EQ(change->size, (int64_t)files[i].bytes.size());
            EXPECT_EQ(change->checksum, file_checksum(files[i].bytes));
            std::string content;
            ASSERT_TRUE(read_stored_content(shelf, asset_ids[i], content));
            EXPECT_TRUE(content == files[i].bytes);
            EXPECT_EQ(file_checksum(content), change->checksum);
        }
        // Streams lie back to back from chunk 0 and the chunk files hold nothing else.
        Vesk_Project project;
        project.data.id = GAME_PROJECT;
        project.path = project_path();
        EXPECT_TRUE(vesk_project_validate_manifest(&project, cl_id, cl_revision));
    }
};

}  // namespace server_test
