// Helpers of the workspace tests: a workspace record on a scratch folder with its own string cache
// and owner fields, nodes built and linked into its file tree, and a project whose asset path
// registry knows a few paths.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "Repo_Test_Helpers.h"
#include "String_Cache.h"
#include "base/Vesk_File_System.h"
#include "Utf8.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace.h"

namespace workspace_test {

using repo_test::Log_Capture;
using repo_test::file_exists;
using repo_test::list_files;
using repo_test::read_file;
using repo_test::Scratch_Folder;
using repo_test::write_file;

inline mode_t mode_of(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return (mode_t)-1;
    return st.st_mode & 07777;
}

// A workspace on a fresh folder with connection settings, owned by a stand-in for the client: its
// string cache.
struct Test_Workspace {
    Scratch_Folder folder;
    String_Cache string_cache;
    Vesk_Workspace ws;

    Test_Workspace() { attach(ws); }
    ~Test_Workspace() { vesk_ws_file_db_deinit(ws.ws_file_db); }
    Test_Workspace(const Test_Workspace &) = delete;
    Test_Workspace &operator=(const Test_Workspace &) = delete;

    // Points another record at this folder and cache (a second session on the folder); its
    // connection settings are those `ws` starts with.
    void attach(Vesk_Workspace &other) {
        string_cache_init(string_cache, 64);
        other.path = folder.path;
        other.host = "localhost";
        other.port = "9000";
        other.email = "ada@example.com";
        vesk_ws_file_db_init(other.ws_file_db, &string_cache);
    }

    std::string data(const std::string &name = "") const { return folder.path + ".vesk/" + name; }
    std::string cfg() const { return data("workspace.cfg"); }

    // Sets project and branch and derives the folders.
    void bind(uint32_t project_id, uint32_t branch_id) {
        ws.project_id = project_id;
        ws.branch_id = branch_id;
        vesk_workspace_set_folders(&ws);
    }

    Vesk_Workspace_File *root() {
        if (!ws.ws_file_db.root) ws.ws_file_db.root = vesk_ws_file_db_create_node(ws.ws_file_db, "", "", true);
        return ws.ws_file_db.root;
    }

    // A node under `parent` (the root when null), linked in child order. A folder's path ends in '/'.
    Vesk_Workspace_File *add(const std::string &relative_path, int64_t size = 0, uint32_t asset_id = 0,
                             Vesk_Workspace_File_Status status = Vesk_Workspace_File_Status::NONE,
                             Vesk_Workspace_File *parent = nullptr) {
        if (!parent) parent = root();
        bool is_directory = !relative_path.empty() && relative_path.back() == '/';
        Vesk_Workspace_File *node = vesk_ws_file_db_create_node(
            ws.ws_file_db, relative_path, utf8_to_lower_unique(relative_path, std::allocator<char>()), is_directory);
        if (!node) return nullptr;
        node->db_fs_data.asset_id = asset_id;
        node->db_fs_data.fs_data.size = size;
        node->transient_data.status = status;
        vesk_ws_file_add_child(parent, node);
        return node;
    }
};

// A project whose registry knows the given normalized paths (folders ending in '/', parents
// listed before their children), numbered from 1 in order.
inline void project_with_paths(Vesk_Project &project, const std::vector<std::string> &paths) {
    project.data.id = 1;
    for (size_t i = 0; i < paths.size(); i++) {
        const std::string &path = paths[i];
        std::string_view folder, name;
        vesk_path_split_noalloc(path, folder, name);
        uint32_t parent = folder.empty() ? 0 : vesk_project_get_asset_id(&project, folder, true);
        ASSERT_TRUE(vesk_project_set_asset_path(&project, {(uint32_t)i + 1, parent, std::string(name)})) << path;
    }
}

inline std::vector<std::string> child_paths(const Vesk_Workspace_File *folder) {
    std::vector<std::string> out;
    for (const Vesk_Workspace_File *child : folder->children) out.emplace_back(child->relative_path);
    return out;
}

inline int64_t size_of(const Vesk_Workspace_File *node) { return node->db_fs_data.fs_data.size; }

}  // namespace workspace_test
