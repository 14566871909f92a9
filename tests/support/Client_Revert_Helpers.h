// Helpers of the revert and branch switch tests: a client session whose replica is a repository
// built through the store's procedures, with its workspace on a scratch folder, and nodes of the
// file tree made from files on disk as the scan would see them.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "Repo_Test_Helpers.h"
#include "Test_App.h"
#include "Utf8.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "workspace/Vesk_Workspace.h"

namespace revert_test {

using repo_test::Log_Capture;
using repo_test::change;
using repo_test::read_file;
using repo_test::Repo;
using repo_test::Scratch_Folder;
using repo_test::write_file;

// True when something (a link included) is at the path.
inline bool on_disk(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

struct Test_Session {
    Repo repo;
    Scratch_Folder folder;  // the workspace
    Vesk_Client *client = nullptr;
    Vesk_Workspace *ws = nullptr;

    Test_Session() {
        client = vesk_client_create(vesk_test::test_app(), "localhost", "9000", "ada@example.com", Vesk_Logger_Output::NONE);
        client->workspace = std::make_unique<Vesk_Workspace>();
        ws = client->workspace.get();
        ws->host = client->host;
        ws->port = client->port;
        ws->email = client->email;
        ws->path = folder.path;
        vesk_ws_file_db_init(ws->ws_file_db, &client->string_cache);
    }
    ~Test_Session() {
        // The repository's records go back to it; the tree releases its paths before the cache goes.
        std::swap(client->project_db.projects, repo.db.projects);
        vesk_ws_file_db_deinit(ws->ws_file_db);
        vesk_client_destroy(client);
    }
    Test_Session(const Test_Session &) = delete;
    Test_Session &operator=(const Test_Session &) = delete;

    // The repository becomes the session's replica (call once, after building it).
    void take_replica() { std::swap(client->project_db.projects, repo.db.projects); }

    void bind(uint32_t project_id, uint32_t branch_id) {
        ws->project_id = project_id;
        ws->branch_id = branch_id;
        vesk_workspace_set_folders(ws);
    }

    std::string path(const std::string &relative_path) const { return folder.path + relative_path; }

    Vesk_Workspace_File *root() {
        if (!ws->ws_file_db.root) ws->ws_file_db.root = vesk_ws_file_db_create_node(ws->ws_file_db, "", "", true);
        return ws->ws_file_db.root;
    }

    // A node as the scan leaves it: a file's size and modification time taken from the disk when
    // it is there. The parent is looked up by path (the root for a top-level node).
    Vesk_Workspace_File *node(const std::string &relative_path, uint32_t asset_id, Vesk_Workspace_File_Status status) {
        bool is_directory = relative_path.back() == '/';
        std::string trimmed = is_directory ? relative_path.substr(0, relative_path.size() - 1) : relative_path;
        size_t slash = trimmed.rfind('/');
        Vesk_Workspace_File *parent =
            slash == std::string::npos
                ? root()
                : vesk_ws_file_db_get_with_relative_path(ws->ws_file_db, relative_path.substr(0, slash + 1));
        EXPECT_NE(parent, nullptr) << relative_path;
        Vesk_Workspace_File *n = vesk_ws_file_db_create_node(
            ws->ws_file_db, relative_path, utf8_to_lower_unique(relative_path, std::allocator<char>()), is_directory);
        EXPECT_NE(n, nullptr) << relative_path;
        n->db_fs_data.asset_id = asset_id;
        n->transient_data.status = status;
        struct stat st;
        if (!is_directory && lstat(path(relative_path).c_str(), &st) == 0) {
            n->db_fs_data.fs_data.size = st.st_size;
            n->db_fs_data.fs_data.time = vesk_time_from_unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        }
        vesk_ws_file_add_child(parent, n);
        return n;
    }

    // A conflict that a get recorded for the node's file against the incoming revision `remote`.
    void add_conflict(const Vesk_Workspace_File *n, Vesk_Shelf_Id remote) {
        Vesk_Conflict conflict;
        conflict.asset_id = n->db_fs_data.asset_id;
        conflict.remote_shelf_id = remote;
        conflict.state = Vesk_Conflict_State::NEEDS_RESOLVING;
        ws->conflict_db.conflicts[conflict.asset_id] = conflict;
        ws->conflict_db.has_changes = true;
    }

    // A new workspace changelist (the default one when `is_default`) holding the nodes; its id.
    int64_t put_in_changelist(std::initializer_list<Vesk_Workspace_File *> nodes, bool is_default = true) {
        int64_t ws_cl_id = vesk_workspace_create_changelist(ws, is_default)->id;
        for (Vesk_Workspace_File *n : nodes) vesk_workspace_add_file_to_changelist(ws, n, ws_cl_id);
        return ws_cl_id;
    }
};

}  // namespace revert_test
