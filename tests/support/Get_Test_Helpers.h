// Helpers of the get tests: a server folder whose history is committed through the store's own
// procedures with real paths (folders included), and client workspaces that run the client's
// get code against the real `vesk server` on loopback. The workspace's replica is the server's
// data copied without its stored contents, its file tree is built from the disk the way the
// reconcile sees it (size, time, checksum and a status against the held revision), and a small
// pump hands the server's answers to the get and steps its driver until the get ends.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Get_Pump.h"
#include "Server_Commit_Helpers.h"
#include "Utf8.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "store/Vesk_Manifest.h"
#include "workspace/Vesk_Workspace_History.h"

namespace get_test {

namespace fs = std::filesystem;
using commit_test::Test_File;

// A history with real paths: each path gets its asset id (folders too) in the server's registry.
struct History {
    commit_test::Server_Folder &folder;
    std::map<std::string, uint32_t> ids;               // normalized path -> asset id
    std::map<uint32_t, uint32_t> revisions;            // asset id -> last asset revision
    std::set<uint32_t> committed_folders;

    explicit History(commit_test::Server_Folder &f) : folder(f) {}

    uint32_t id_of(const std::string &path) {
        std::string norm = utf8_to_lower_unique(path, std::allocator<char>());
        auto it = ids.find(norm);
        if (it != ids.end()) return it->second;
        uint32_t id = vesk_project_assign_asset_path(folder.project(), norm).first;
        EXPECT_NE(id, 0u) << path;
        ids[norm] = id;
        return id;
    }

    // The changes of a commit: {path, content} adds or modifies, {path, nullopt} deletes. Missing
    // folders are added first.
    std::vector<Test_File> changes(const std::vector<std::pair<std::string, std::optional<std::string>>> &files) {
        std::vector<Test_File> out;
        for (const auto &[path, content] : files) {
            std::string prefix;
            for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
                std::string folder_path = path.substr(0, slash + 1);
                uint32_t folder_id = id_of(folder_path);
                if (committed_folders.insert(folder_id).second) {
                    std::string name = folder_path.substr(prefix.size());
                    out.push_back({folder_id, name, "", Vesk_Asset_Change_Type::ADD, 1});
                    revisions[folder_id] = 1;
                }
                prefix = folder_path;
            }
            uint32_t id = id_of(path);
            std::string name = path.substr(prefix.size());
            uint32_t revision = ++revisions[id];
            if (!content)
                out.push_back({id, "", "", Vesk_Asset_Change_Type::DEL, revision});
            else
                out.push_back({id, name, *content, revision == 1 ? Vesk_Asset_Change_Type::ADD : Vesk_Asset_Change_Type::MOD,
                               revision});
        }
        return out;
    }

    uint32_t commit(const std::vector<std::pair<std::string, std::optional<std::string>>> &files, uint32_t branch_id = 1) {
        std::vector<Test_File> c = changes(files);
        EXPECT_TRUE(vesk_project_save_asset_path_db(folder.project()));
        return folder.committed(branch_id, 1, c);
    }
    uint32_t shelve(const std::vector<std::pair<std::string, std::optional<std::string>>> &files, uint32_t branch_id = 1) {
        std::vector<Test_File> c = changes(files);
        EXPECT_TRUE(vesk_project_save_asset_path_db(folder.project()));
        return folder.shelved(branch_id, 1, c);
    }
};

// Every regular file of a workspace, without its data folder (relative path -> bytes).
inline std::map<std::string, std::string> workspace_files(const std::string &root) {
    std::map<std::string, std::string> out;
    for (auto &e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        if (rel.starts_with(".vesk")) continue;
        if (!e.is_symlink() && e.is_regular_file()) out[rel] = repo_test::read_file(e.path().string());
    }
    return out;
}

// One client session on a workspace folder, logged in through its own connection.
struct Get_Workspace {
    // Its own folder only when it does not work on another session's: a child process killed
    // mid-get never removes a folder it made.
    std::optional<vesk_test::Scratch_Folder> dir;
    std::string path;  // the workspace folder, ending in '/'
    Vesk_Client *client = nullptr;
    server_test::Test_Client session;
    Vesk_Connection *own_connection = nullptr;
    std::set<std::string> ignored;  // relative paths the tree leaves out (as ignore rules would)
    std::set<std::string> unmatched;  // files the tree holds without an asset id (scanned before the
                                      // replica learned their path)
    double budget = 0.02;           // seconds of work per pump step

    // A workspace on a fresh folder, or on `at_path` (another session's folder) when given.
    Get_Workspace(const std::string &port, const std::string &email, uint64_t machine_id, const std::string &at_path = "") {
        if (at_path.empty()) dir.emplace();
        path = at_path.empty() ? dir->path : at_path;
        server_test::log_in(session, port, email, machine_id);
        client = vesk_test::client_on_workspace(session, email, path, own_connection);
    }
    ~Get_Workspace() {
        client->connection = own_connection;
        vesk_client_destroy(client);
    }

    Vesk_Workspace *ws() { return client->workspace.get(); }
    Vesk_Project *project() { return vesk_client_get_project(client, 1); }
    Vesk_Changelist_Get &get() { return client->get_in_progress; }

    // The replica: the server's data without its stored contents (so the download cache starts
    // empty), loaded fresh.
    void sync_replica(const std::string &server_folder) {
        for (Vesk_Project &p : client->project_db.projects) vesk_project_free_old_manifests(&p, -1);
        client->project_db = Vesk_Project_Db{};
        std::string data = path + ".vesk/";
        vesk_test::copy_replica(server_folder, path);
        ASSERT_TRUE(vesk_project_db_load(&client->project_db, data));
        vesk_workspace_load_conflict_db(ws());
        vesk_workspace_load_merge_db(ws());
    }

    // The file tree as the reconcile would build it from the disk.
    void scan() {
        Vesk_Workspace *w = ws();
        if (w->ws_file_db.root) vesk_ws_file_db_destroy(w, w->ws_file_db.root, false, false, true);
        w->ws_file_db.root = vesk_ws_file_db_create_node(w->ws_file_db, "", "", true);
        Vesk_Project *p = project();
        Vesk_Branch *branch = vesk_project_get_branch(p, w->branch_id);
        if (branch->load_state != Vesk_Branch_Load_State::LOADED)
            vesk_branch_init(branch, p, vesk_project_get_branch_path_talloc(p, branch->data.id));
        std::set<uint32_t> present;
        scan_folder(w->ws_file_db.root, "", branch, present);
        // Tracked files the workspace holds that are gone from disk: deleted nodes.
        for (const auto &[id, asset] : branch->assets) {
            if (present.count(id) || vesk_project_is_asset_directory(p, id)) continue;
            const Vesk_Asset_Revision *held = vesk_asset_get_revision_for_workspace(&asset, w).first;
            if (!held || held->is_deleted) continue;
            std::string norm(vesk_project_get_relative_path(p, id));
            std::string parent_norm(vesk_path_get_directory_noalloc(norm));
            Vesk_Workspace_File *parent = parent_norm.empty() ? w->ws_file_db.root
                                                              : vesk_ws_file_db_get_with_relative_path_norm(w->ws_file_db, parent_norm + "/");
            if (!parent) continue;
            Vesk_Workspace_File *node = vesk_ws_file_db_create_node(w->ws_file_db, norm, norm, false);
            node->db_fs_data.asset_id = id;
            node->transient_data.status = Vesk_Workspace_File_Status::DEL;
            vesk_ws_file_add_child(parent, node);
        }
    }

    void scan_folder(Vesk_Workspace_File *folder, const std::string &relative, Vesk_Branch *branch, std::set<uint32_t> &present) {
        Vesk_Workspace *w = ws();
        for (auto &e : fs::directory_iterator(path + relative)) {
            std::string name = e.path().filename().string();
            if (relative.empty() && name == ".vesk") continue;
            if (vesk_ws_is_temporary_name(name)) continue;
            struct stat st;
            if (lstat(e.path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
            bool is_dir = S_ISDIR(st.st_mode);
            std::string rel = relative + name + (is_dir ? "/" : "");
            if (ignored.count(rel)) continue;
            std::string norm = utf8_to_lower_unique(rel, std::allocator<char>());
            Vesk_Workspace_File *node = vesk_ws_file_db_create_node(w->ws_file_db, rel, norm, is_dir);
            if (!node) continue;
            uint32_t id = unmatched.count(rel) ? 0 : vesk_project_get_asset_id(project(), norm, true);
            node->db_fs_data.asset_id = id;
            if (id) present.insert(id);
            if (!is_dir) {
                std::string bytes = repo_test::read_file(e.path().string());
                node->db_fs_data.fs_data = {vesk_time_from_unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec), (int64_t)st.st_size,
                                            bytes.empty() ? 0 : store_test::content_checksum(bytes)};
                const Vesk_Asset *asset = id ? vesk_asset_db_get(branch, id) : nullptr;
                const Vesk_Asset_Revision *held = asset ? vesk_asset_get_revision_for_workspace(asset, w).first : nullptr;
                if (!held || held->is_deleted)
                    node->transient_data.status = Vesk_Workspace_File_Status::ADD;
                else if (held->size != (int64_t)st.st_size || held->checksum != node->db_fs_data.fs_data.checksum)
                    node->transient_data.status = Vesk_Workspace_File_Status::MOD;
            } else if (id == 0) {
                node->transient_data.status = Vesk_Workspace_File_Status::ADD;
            }
            vesk_ws_file_add_child(folder, node);
            if (is_dir) scan_folder(node, rel, branch, present);
        }
    }

    // Steps the get until it ends.
    bool pump(double seconds = 60, const std::function<void()> &between = {}) {
        return vesk_test::pump_get(client, session, budget, seconds, between);
    }

    // A full get of `cl_id` (0: head) run to its end, then the tree rebuilt.
    bool get_cl(uint32_t cl_id) {
        scan();
        vesk_client_get(client, cl_id, true);
        bool ok = pump();
        scan();
        return ok;
    }
};

}  // namespace get_test
