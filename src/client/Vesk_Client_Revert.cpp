// Revert of local changes (see the header): the two entry points, the choice of the revision to
// fetch, and the deletion of added nodes beneath the workspace folder.
#include "client/Vesk_Client_Revert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "File_Watcher_Hotfix.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Get.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Reconcile.h"
#include "client/Vesk_Client_Shelve.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Lock.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Conflict_Db.h"
#include "workspace/Vesk_File_Copy.h"
#include "workspace/Vesk_Merge_Db.h"
#include "workspace/Vesk_Path_Rules.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_File.h"
#include "workspace/Vesk_Workspace_History.h"
#include "workspace/Vesk_Workspace_Scan.h"

// =================================================================================================
// The file on disk, reached beneath the workspace folder
// =================================================================================================

namespace {

// An open folder descriptor, closed when the record goes.
struct Folder_Fd {
    int fd = -1;
    Folder_Fd() = default;
    explicit Folder_Fd(int fd_) : fd(fd_) {}
    Folder_Fd(const Folder_Fd &) = delete;
    Folder_Fd &operator=(const Folder_Fd &) = delete;
    ~Folder_Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The node's path split into its folder and its own name (a folder's without the final '/').
void split_node_path(const Vesk_Workspace_File *ws_file, std::string_view &folder, std::string &name) {
    std::string_view path = ws_file->relative_path;
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    name = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Opens the folder that holds the node, from the workspace folder one component at a time without
// following a link: -1 when a component is missing, is a link or is not a folder.
int open_parent_folder(const Vesk_Workspace *workspace, const Vesk_Workspace_File *ws_file, std::string &name) {
    std::string_view folder;
    split_node_path(ws_file, folder, name);
    if (name.empty() || !vesk_asset_path_is_valid(ws_file->relative_path)) return -1;
    int fd = ::open(workspace->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd >= 0 && !folder.empty()) {
        size_t slash = folder.find('/');
        std::string component(folder.substr(0, slash));
        folder.remove_prefix(slash + 1);
        int next = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

enum class Disk_State : uint8_t {
    AS_SEEN = 0,  // a plain file of the size and time last scanned, or a folder
    CHANGED = 1,  // anything else at the path: written since, replaced, a link
    MISSING = 2,
    UNKNOWN = 3,  // the path cannot be reached or examined
};

// The node's file on disk against what the last scan saw of it, examined right now.
Disk_State disk_state(int folder_fd, const std::string &name, const Vesk_Workspace_File *ws_file) {
    if (folder_fd < 0) return Disk_State::UNKNOWN;
    struct stat st;
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Disk_State::MISSING : Disk_State::UNKNOWN;
    if (ws_file->is_directory) return S_ISDIR(st.st_mode) ? Disk_State::AS_SEEN : Disk_State::CHANGED;
    if (!S_ISREG(st.st_mode)) return Disk_State::CHANGED;
    const Vesk_Workspace_File_Fs_Data &seen = ws_file->db_fs_data.fs_data;
    bool same = st.st_size == seen.size && vesk_time_from_unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) == seen.time;
    return same ? Disk_State::AS_SEEN : Disk_State::CHANGED;
}

void queue_removed_path(Vesk_Client *client, std::string_view full_path) {
    vesk_client_request_reconcile(client, Vesk_Reconcile_Path{std::string(full_path), File_Change_Event::REMOVED});
}

// A file the revert leaves as it is fails the revert: the rest is reverted, but not all it was asked to.
void warn_changed(Vesk_Client *client, std::string_view full_path) {
    vesk_client_fail_current(client, "Not reverting %: it changed on disk since it was last scanned", full_path);
    queue_removed_path(client, full_path);
}

// Deletes an added node from disk: a file when it is as last seen; a folder's added contents first,
// then the folder itself only when nothing is left in it. The full path is queued for the reconcile
// when `queue_for_reconcile`. True when the node is gone from disk.
bool delete_ws_file(Vesk_Client *client, Vesk_Workspace_File *ws_file, bool queue_for_reconcile) {
    if (ws_file->was_deleted) return true;
    Vesk_Workspace *workspace = client->workspace.get();
    std::string full_path = vesk_print("%0%", workspace->path, ws_file->relative_path);
    if (ws_file->is_directory) {
        // Only what the revert covers: added nodes and the untracked folders that may hold them.
        std::vector<Vesk_Workspace_File *> children = ws_file->children;
        for (Vesk_Workspace_File *child : children) {
            bool is_added = child->transient_data.status == Vesk_Workspace_File_Status::ADD;
            bool is_untracked_folder = child->is_directory && child->db_fs_data.asset_id == 0;
            if (is_added || is_untracked_folder) delete_ws_file(client, child, queue_for_reconcile);
        }
    }
    std::string name;
    Folder_Fd folder(open_parent_folder(workspace, ws_file, name));
    Disk_State state = disk_state(folder.fd, name, ws_file);
    bool was_deleted = false;
    if (state == Disk_State::MISSING) {
        was_deleted = true;
    } else if (state == Disk_State::CHANGED) {
        vesk_client_fail_current(client, "Not reverting %: it changed on disk since it was last scanned", full_path);
    } else if (state == Disk_State::AS_SEEN) {
        int flags = ws_file->is_directory ? AT_REMOVEDIR : 0;
        was_deleted = ::unlinkat(folder.fd, name.c_str(), flags) == 0;
        // A folder that still holds something the revert does not cover stays, as it should.
        if (!was_deleted && !(ws_file->is_directory && (errno == ENOTEMPTY || errno == EEXIST)))
            vesk_client_fail_current(client, "Failed to delete %: %", full_path, strerror(errno));
    } else {
        vesk_client_fail_current(client, "Failed to delete %: it cannot be reached inside the workspace", full_path);
    }
    ws_file->was_deleted = was_deleted;
    if (queue_for_reconcile || state == Disk_State::CHANGED) queue_removed_path(client, full_path);
    return was_deleted;
}

// A modified or deleted file is fetched only while it is as the last scan saw it: a modified file
// still there unchanged (or gone since), a deleted one still missing.
bool is_fetch_as_seen(Vesk_Client *client, const Vesk_Workspace_File *ws_file) {
    Vesk_Workspace *workspace = client->workspace.get();
    std::string name;
    Folder_Fd folder(open_parent_folder(workspace, ws_file, name));
    Disk_State state = disk_state(folder.fd, name, ws_file);
    bool is_deleted = ws_file->transient_data.status == Vesk_Workspace_File_Status::DEL;
    if (state == Disk_State::MISSING || (state == Disk_State::AS_SEEN && !is_deleted)) return true;
    std::string full_path = vesk_print("%0%", workspace->path, ws_file->relative_path);
    if (state == Disk_State::UNKNOWN && is_deleted) return true;  // a missing folder on the way
    if (state == Disk_State::UNKNOWN) {
        vesk_client_fail_current(client, "Not reverting %: it cannot be reached inside the workspace", full_path);
        return false;
    }
    warn_changed(client, full_path);
    return false;
}

// The workspace's branch in the replica; without it there is nothing to revert against.
Vesk_Branch *revert_branch(Vesk_Client *client, Vesk_Project *&project) {
    project = nullptr;
    Vesk_Branch *branch = client->workspace ? vesk_client_get_branch(client, project) : nullptr;
    if (!branch) vesk_client_fail_current(client, "Cannot revert: the workspace's project and branch are not known yet");
    return branch;
}

bool is_local_change(const Vesk_Workspace_File *ws_file) {
    return ws_file->transient_data.status != Vesk_Workspace_File_Status::NONE;
}

// The user holds or waits for a lock that the client asked for by itself, for the change reverted.
bool holds_automatic_lock(const Vesk_Workspace *workspace, const Vesk_Workspace_File *ws_file) {
    return (ws_file->transient_data.lock_flags & LOCK_LOCAL) && vesk_ws_file_db_requires_lock(workspace, ws_file);
}

bool has_conflict(const Vesk_Workspace *workspace, const Vesk_Workspace_File *ws_file) {
    return vesk_conflict_db_get(workspace->conflict_db, ws_file).state != Vesk_Conflict_State::NONE;
}

// A file without local change has nothing left to conflict with: its record goes, and so does its
// place in a changelist when nothing else holds it there.
void end_conflicts(Vesk_Client *client, Vesk_Project *project, Vesk_Branch *branch,
                   std::span<Vesk_Workspace_File *const> ws_files) {
    Vesk_Workspace *workspace = client->workspace.get();
    vesk_conflict_db_clear(workspace->conflict_db, ws_files);
    if (!workspace->conflict_db.has_changes) return;
    vesk_workspace_save_conflict_db(workspace);
    vesk_workspace_sanitize_ws_cls(workspace);
    vesk_workspace_save_changelists(workspace, project, branch);
}

}  // namespace

// =================================================================================================
// The revision to fetch
// =================================================================================================

bool vesk_client_revert_find_revision(Vesk_Client *client, const Vesk_Workspace_File *ws_file,
                                      Vesk_Shelve_Asset &shelve_asset) {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    uint32_t asset_id = ws_file->db_fs_data.asset_id;
    const Vesk_Asset *asset = branch && asset_id != 0 ? vesk_asset_db_get(branch, asset_id) : nullptr;
    if (!asset) {
        vesk_client_fail_current(client, "Cannot revert %: the branch does not know %", ws_file->relative_path,
                                 vesk_asset_id_tprint(asset_id));
        return false;
    }
    auto [revision, number] = vesk_asset_get_revision_for_workspace(asset, client->workspace.get());
    (void)number;
    if (!revision || revision->is_deleted) {
        vesk_client_fail_current(client, "Cannot revert %: the workspace holds no revision of %",
                                 ws_file->relative_path, vesk_asset_id_tprint(asset_id));
        return false;
    }
    shelve_asset = Vesk_Shelve_Asset{revision->cl_id, revision->cl_revision, asset_id};
    return true;
}

// =================================================================================================
// Entry points
// =================================================================================================

void vesk_client_revert(Vesk_Client *client, std::span<Vesk_Workspace_File *const> ws_files, bool unlock) {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = revert_branch(client, project);
    if (!branch) return;
    Vesk_Workspace *workspace = client->workspace.get();
    std::vector<Vesk_Shelve_Asset> shelve_assets;
    shelve_assets.reserve(ws_files.size());
    bool had_local_change = false;
    // A file left alone keeps its lock too: the user still holds changes to it. A reverted one gives
    // up the lock the client took for it by itself, and with `unlock` any lock.
    std::vector<Vesk_Workspace_File *> to_unlock;
    for (Vesk_Workspace_File *ws_file : ws_files) {
        if (!ws_file) continue;
        Vesk_Workspace_File_Status status = ws_file->transient_data.status;
        had_local_change = had_local_change || is_local_change(ws_file);
        Vesk_Shelve_Asset shelve_asset;
        bool is_fetched = status == Vesk_Workspace_File_Status::MOD || status == Vesk_Workspace_File_Status::DEL;
        // Checked on disk before anything of the file is dropped: one left alone keeps its records.
        if (is_fetched && !is_fetch_as_seen(client, ws_file)) continue;
        if (status == Vesk_Workspace_File_Status::ADD && !delete_ws_file(client, ws_file, true)) continue;
        vesk_merge_db_clear_all(workspace->merge_db, ws_file);
        vesk_conflict_db_clear(workspace->conflict_db, std::span<Vesk_Workspace_File *const>(&ws_file, 1));
        if (is_fetched) {
            if (!vesk_client_revert_find_revision(client, ws_file, shelve_asset)) continue;
            shelve_assets.push_back(shelve_asset);
        }
        bool is_locked = ws_file->transient_data.lock_flags & LOCK_LOCAL;
        if ((unlock && is_locked) || holds_automatic_lock(workspace, ws_file)) to_unlock.push_back(ws_file);
    }
    vesk_workspace_save_merge_db(workspace);
    vesk_workspace_save_conflict_db(workspace);
    // Files held in a changelist only by merges or a conflict leave it now; the reconcile sorts
    // the others once the revert has reached the disk.
    if (!had_local_change) {
        vesk_workspace_sanitize_ws_cls(workspace);
        vesk_workspace_save_changelists(workspace, project, branch);
    }
    if (!shelve_assets.empty())
        vesk_client_get_assets(client, shelve_assets, Vesk_Changelist_Get_Type::GET_ASSETS, true);
    if (!to_unlock.empty()) vesk_client_request_unlock(client, to_unlock);
}

// =================================================================================================
// Copies of the user's own work
// =================================================================================================

namespace {

// The file holds work of the user that no committed changelist holds: a file they created or
// edited whose bytes are in no committed revision of its asset. A shelf does not count: the command
// line cannot unshelve, and a reverted changelist may no longer name its shelf.
bool holds_uncommitted_work(Vesk_Branch *branch, const Vesk_Workspace_File *ws_file) {
    Vesk_Workspace_File_Status status = ws_file->transient_data.status;
    if (ws_file->is_directory || (status != Vesk_Workspace_File_Status::ADD && status != Vesk_Workspace_File_Status::MOD))
        return false;
    const Vesk_Asset *asset = ws_file->db_fs_data.asset_id ? vesk_asset_db_get(branch, ws_file->db_fs_data.asset_id) : nullptr;
    if (!asset) return true;
    const Vesk_Workspace_File_Fs_Data &seen = ws_file->db_fs_data.fs_data;
    for (const Vesk_Asset_Revision &revision : asset->revisions)
        if (!revision.is_deleted && revision.size == seen.size && revision.checksum == seen.checksum) return false;
    return true;
}

// Copies each file under ".vesk/reverted/<time>/" at its own relative path, saying where. False,
// with nothing reverted yet, when one cannot be copied.
bool keep_copies(Vesk_Client *client, std::span<Vesk_Workspace_File *const> ws_files) {
    if (ws_files.empty()) return true;
    Vesk_Workspace *workspace = client->workspace.get();
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::string stamp(vesk_log_iso_time_tprint(now));
    for (char &c : stamp)
        if (c == ':') c = '-';
    std::string folder = std::string(VESK_WORKSPACE_DATA_FOLDER) + "reverted/" + stamp + "/";
    for (Vesk_Workspace_File *ws_file : ws_files) {
        std::string relative = folder + std::string(ws_file->relative_path);
        Vesk_Ws_Seen seen;
        if (!vesk_copy_local_to_temp(workspace, ws_file, workspace->path + relative, true, seen)) {
            vesk_client_fail_current(client, "Nothing was reverted: couldn't keep a copy of % in %", ws_file->relative_path,
                                     relative);
            return false;
        }
        vesk_log(Vesk_Log_Level::INFO, "Kept a copy of % in %", ws_file->relative_path, relative);
    }
    return true;
}

}  // namespace

void vesk_client_revert_local_changes(Vesk_Client *client, int64_t ws_cl_id, bool keep_own_work) {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = revert_branch(client, project);
    if (!branch) return;
    Vesk_Workspace *workspace = client->workspace.get();
    std::vector<Vesk_Workspace_File *> added_files;
    std::vector<Vesk_Shelve_Asset> shelve_assets;
    // Files held in a changelist by nothing but a conflict: their conflicts end at once, a fetched
    // file's when the get has written it.
    std::vector<Vesk_Workspace_File *> settled;
    // The locks the client took by itself for the changes reverted, and for files left with none.
    std::vector<Vesk_Workspace_File *> to_unlock;
    // The user's own work that the revert deletes or overwrites, copied first when asked.
    std::vector<Vesk_Workspace_File *> to_keep;
    added_files.reserve(64);
    shelve_assets.reserve(64);
    for (const Vesk_Workspace_Changelist &ws_cl : workspace->ws_changelists) {
        if (ws_cl_id >= 0 && ws_cl.id != ws_cl_id) continue;
        for (Vesk_Workspace_File *ws_file : ws_cl.files) {
            Vesk_Workspace_File_Status status = ws_file->transient_data.status;
            Vesk_Shelve_Asset shelve_asset;
            bool is_reverted = true;
            if (status == Vesk_Workspace_File_Status::ADD) {
                added_files.push_back(ws_file);
            } else if (status == Vesk_Workspace_File_Status::MOD || status == Vesk_Workspace_File_Status::DEL) {
                is_reverted = vesk_client_revert_find_revision(client, ws_file, shelve_asset) && is_fetch_as_seen(client, ws_file);
                if (is_reverted) shelve_assets.push_back(shelve_asset);
            } else if (has_conflict(workspace, ws_file)) {
                settled.push_back(ws_file);
            }
            if (is_reverted && holds_automatic_lock(workspace, ws_file)) to_unlock.push_back(ws_file);
            if (is_reverted && keep_own_work && holds_uncommitted_work(branch, ws_file)) to_keep.push_back(ws_file);
        }
    }
    if (added_files.empty() && shelve_assets.empty() && settled.empty() && to_unlock.empty()) {
        vesk_log(Vesk_Log_Level::INFO, "Reverting local changes: Nothing to revert.");
        return;
    }
    if (!keep_copies(client, to_keep)) return;
    vesk_log(Vesk_Log_Level::INFO, "Reverting local changes...");
    end_conflicts(client, project, branch, settled);
    if (!to_unlock.empty()) vesk_client_request_unlock(client, to_unlock);
    if (!added_files.empty()) {
        vesk_log(Vesk_Log_Level::INFO, "Deleting % assets...", added_files.size());
        // The get that follows ends in a full reconcile, which sees the deletions too.
        bool queue_for_reconcile = shelve_assets.empty();
        std::vector<Vesk_Workspace_File *> deleted;
        for (Vesk_Workspace_File *ws_file : added_files)
            if (delete_ws_file(client, ws_file, queue_for_reconcile)) deleted.push_back(ws_file);
        end_conflicts(client, project, branch, deleted);
    }
    if (shelve_assets.empty()) return;
    vesk_log(Vesk_Log_Level::INFO, "Getting % assets...", shelve_assets.size());
    vesk_client_get_assets(client, shelve_assets, Vesk_Changelist_Get_Type::GET_ASSETS, true);
}
