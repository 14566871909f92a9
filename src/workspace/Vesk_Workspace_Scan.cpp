// The scan (see the header): file facts, node creation with its change decision, the nodes of
// missing tracked files, the folder walk of a full rebuild (which deletes the stale temporary
// files it meets), the update of one reported path, and the branch's locks applied to the tree.
#include "workspace/Vesk_Workspace_Scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include <xxhash.h>

#include "Debug_Helper.h"
#include "String_Cache.h"
#include "Utf8.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_History.h"
#include "workspace/Vesk_Workspace_Write.h"
#include "workspace/Vesk_Ws_Files_Db.h"

// =================================================================================================
// Results
// =================================================================================================

void vesk_workspace_scan_clear_results(Vesk_Workspace_Scan &scan) {
    scan.ws_files_need_checksums.clear();
    scan.checksum_bytes_size = 0;
    scan.ws_files_need_lock.clear();
    scan.time_loading_fs_data = 0;
    scan.unreadable_paths_norm.clear();
}

bool vesk_workspace_scan_is_unreadable(const Vesk_Workspace_Scan &scan, std::string_view relative_path_norm) {
    for (const std::string &path : scan.unreadable_paths_norm) {
        if (path.empty() || relative_path_norm == path) return true;
        if (path.back() == '/' && relative_path_norm.starts_with(path)) return true;
    }
    return false;
}

// =================================================================================================
// File facts
// =================================================================================================

int64_t vesk_get_os_file_size(const Vesk_OS_File_Stats &stats) { return (int64_t)stats.data.st_size; }

Vesk_Time vesk_get_os_file_time(const Vesk_OS_File_Stats &stats) {
    return vesk_time_from_unix((int64_t)stats.data.st_mtim.tv_sec, (int64_t)stats.data.st_mtim.tv_nsec);
}

uint32_t vesk_get_os_file_stamp(const Vesk_OS_File_Stats &stats) {
    // The device is left out: its number may change across reboots without the file changing.
    uint64_t facts[3] = {(uint64_t)stats.data.st_ino, (uint64_t)stats.data.st_ctim.tv_sec,
                         (uint64_t)stats.data.st_ctim.tv_nsec};
    uint32_t stamp = (uint32_t)XXH64(facts, sizeof facts, 0);
    return stamp == 0 ? 1 : stamp;
}

bool vesk_get_os_file_stats(std::string_view root, std::string_view relative_path, Vesk_OS_File_Stats &stats) {
    if (relative_path.find('\0') != std::string_view::npos) {
        errno = EINVAL;
        return false;
    }
    return vesk_ws_lstat(root, relative_path, stats.data);
}

static __int128 time_to_int128(Vesk_Time time) { return ((__int128)time.high << 64) | (__int128)time.low; }

bool vesk_ws_file_hash_is_trustworthy(Vesk_Time file_time, Vesk_Time hash_time) {
    constexpr __int128 FEMTOSECONDS_PER_SECOND = 1000000000000000;
    __int128 window = (__int128)(VESK_WS_FILE_TIMESTAMP_GRANULARITY_SECONDS * 1000) * (FEMTOSECONDS_PER_SECOND / 1000);
    __int128 difference = time_to_int128(hash_time) - time_to_int128(file_time);
    // A file dated far in the future is not racy: a write now would give it another time.
    return difference >= window || difference <= -window;
}

// =================================================================================================
// Helpers of the walk
// =================================================================================================

namespace {

using Status = Vesk_Workspace_File_Status;

// Lower-cases a name onto `out`. Plain ASCII names (nearly all) are mapped through a table built
// from the case table itself, so the result is the same as the general walk's.
void append_lower(std::string &out, std::string_view name) {
    static const auto ascii_table = [] {
        struct Table {
            char map[128];
            bool is_ascii[128];
        } table;
        for (uint32_t c = 0; c < 128; c++) {
            uint32_t lower = unicode_to_lower_unique(c);
            table.is_ascii[c] = lower < 128;
            table.map[c] = (char)(lower < 128 ? lower : c);
        }
        return table;
    }();
    size_t start = out.size();
    for (char c : name) {
        unsigned char byte = (unsigned char)c;
        if (byte >= 128 || !ascii_table.is_ascii[byte]) {
            out.resize(start);
            Vesk_Temporary_Storage_Mark mark = vesk_temporary_storage_get_mark();
            out.append(utf8_to_lower_unique(name));
            vesk_temporary_storage_set_mark(mark);
            return;
        }
        out.push_back(ascii_table.map[byte]);
    }
}

// Reports a skipped path once per session; `report` does the logging.
template <typename Report>
void report_once(Vesk_Workspace_Scan &scan, std::string_view relative_path_norm, Report report) {
    if (scan.reported_paths_norm.insert(std::string(relative_path_norm)).second) report();
}

// The path is fine again: a later problem with it is reported anew.
void forget_report(Vesk_Workspace_Scan &scan, std::string_view relative_path_norm) {
    if (!scan.reported_paths_norm.empty()) scan.reported_paths_norm.erase(std::string(relative_path_norm));
}

const char *special_kind(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

void report_special(Vesk_Workspace_Scan &scan, std::string_view relative_path, std::string_view relative_path_norm,
                    mode_t mode) {
    report_once(scan, relative_path_norm, [&] {
        vesk_log(Vesk_Log_Level::WARN, "Skipping % (%): only files and folders are versioned, and links are never followed",
                 relative_path, special_kind(mode));
    });
}

void record_ignore(Vesk_Workspace *workspace, Vesk_Workspace_Scan &scan, std::string_view relative_path_norm,
                   Vesk_Ignore ignore) {
    if (!scan.ignore_cache || relative_path_norm.empty()) return;
    String_Cache *string_cache = workspace->ws_file_db.string_cache;
    scan.ignore_cache->data_list.push_back({string_cache_get(*string_cache, relative_path_norm), ignore});
}

uint32_t asset_id_of(const Vesk_Workspace_Scan &scan, std::string_view relative_path_norm) {
    if (!scan.branch || !scan.project || relative_path_norm.empty()) return 0;
    return vesk_project_get_asset_id(scan.project, relative_path_norm, true);
}

// The name on disk folds onto a tracked asset but is spelled otherwise than the name the workspace
// holds for it, and that name stands on disk beside it as another entry: a twin of the tracked
// file, which never takes its asset. Without the held name beside it, it is the asset renamed.
bool is_twin_of_tracked(Vesk_Workspace *workspace, const Vesk_Workspace_Scan &scan, std::string_view relative_path,
                        uint32_t asset_id) {
    const Vesk_Asset *asset = asset_id != 0 && scan.branch ? vesk_asset_db_get(scan.branch, asset_id) : nullptr;
    if (!asset) return false;
    std::string_view held = vesk_asset_get_true_name_for_workspace(asset, workspace);
    std::string_view folder, name;
    vesk_path_split_noalloc(relative_path, folder, name);
    if (held.empty() || held == name) return false;
    std::string sibling(folder);
    sibling.append(held);
    struct stat own, other;
    if (!vesk_ws_lstat(workspace->path, sibling, other) || !vesk_ws_lstat(workspace->path, relative_path, own)) return false;
    // One entry under two spellings: a file system that ignores letter case.
    return own.st_ino != other.st_ino || own.st_dev != other.st_dev;
}

// The asset a name on disk carries: none inside a folder that is a twin (`untracked`), none for a
// twin of a tracked name, else the registry's.
uint32_t asset_id_for(Vesk_Workspace *workspace, const Vesk_Workspace_Scan &scan, std::string_view relative_path,
                      std::string_view relative_path_norm, bool untracked) {
    if (untracked) return 0;
    uint32_t asset_id = asset_id_of(scan, relative_path_norm);
    return is_twin_of_tracked(workspace, scan, relative_path, asset_id) ? 0 : asset_id;
}

// Below a folder that clashes with another name and carries no asset, no name carries one either:
// its files fold onto those of the tracked folder.
bool is_below_untracked_twin(Vesk_Workspace_File_Db &db, std::string_view relative_path) {
    std::string_view folder = relative_path;
    if (folder.ends_with('/')) folder.remove_suffix(1);
    for (size_t slash; (slash = folder.rfind('/')) != std::string_view::npos;) {
        folder = folder.substr(0, slash + 1);
        Vesk_Workspace_File *node = vesk_ws_file_db_get_with_relative_path_exact(db, folder);
        if (node && node->is_case_clash && node->db_fs_data.asset_id == 0) return true;
        folder.remove_suffix(1);
    }
    return false;
}

void add_size_to_ancestors(Vesk_Workspace_File *ws_file, int64_t size) {
    for (Vesk_Workspace_File *p = ws_file; p; p = p->parent) p->db_fs_data.fs_data.size += size;
}

void destroy_detached(Vesk_Workspace *workspace, Vesk_Workspace_Scan &scan, Vesk_Workspace_File *ws_file,
                      bool was_removed) {
    vesk_ws_file_db_destroy(workspace, ws_file, was_removed, scan.discard_cached_data, false);
}

// Puts the nodes of a kept subtree back into the workspace changelists they name (a full rebuild
// emptied the lists).
void relink_changelists(Vesk_Workspace *workspace, Vesk_Workspace_File *ws_file) {
    int64_t ws_cl_id = ws_file->transient_data.ws_cl_id;
    if (ws_cl_id != 0) {
        Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(workspace, ws_cl_id);
        bool listed = ws_cl && std::find(ws_cl->files.begin(), ws_cl->files.end(), ws_file) != ws_cl->files.end();
        if (!listed) {
            ws_file->transient_data.ws_cl_id = 0;
            vesk_workspace_add_file_to_changelist(workspace, ws_file, ws_cl_id);
        }
    }
    for (Vesk_Workspace_File *child : ws_file->children) relink_changelists(workspace, child);
}

// Lock flags of a node that brought none from the caches.
void set_lock_from_branch(const Vesk_Workspace_Scan &scan, Vesk_Workspace_File *ws_file) {
    if (!scan.branch) return;
    if (const Vesk_Lock *lock = vesk_branch_get_lock(scan.branch, ws_file->db_fs_data.asset_id))
        vesk_ws_file_set_lock(ws_file, *lock, scan.user_id);
}

// A tracked node rejoins the changelist its cached data names, when that one still exists.
void rejoin_changelist(Vesk_Workspace *workspace, Vesk_Workspace_File *ws_file) {
    int64_t ws_cl_id = ws_file->transient_data.ws_cl_id;
    if (ws_cl_id == 0) return;
    if (Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(workspace, ws_cl_id))
        ws_cl->files.push_back(ws_file);
    else
        ws_file->transient_data.ws_cl_id = 0;
}

void reselect(Vesk_Workspace *workspace, Vesk_Workspace_File *ws_file) {
    if (!(ws_file->transient_data.ui_flags & Vesk_Workspace_File_Ui_Flags::SELECTED)) return;
    ws_file->transient_data.ui_flags &= (uint8_t)~Vesk_Workspace_File_Ui_Flags::SELECTED;
    vesk_workspace_select(workspace, ws_file, Vesk_Selection_Mode::SELECT);
}

// The cached hash still describes the file: same size and modification time, and for a non-empty
// file a known hash taken from the same inode with the same change time.
bool cached_hash_stands(const Vesk_Workspace_File_Cached_Data &restored, const Vesk_Workspace_File_Create_Data &d) {
    if (restored.fs_data.size != d.size || !(restored.fs_data.time == d.time)) return false;
    if (d.size == 0) return true;
    return restored.fs_data.checksum != 0 && restored.fs_stamp != 0 && restored.fs_stamp == d.fs_stamp;
}

void take_disk_facts(Vesk_Workspace_File *ws_file, const Vesk_Workspace_File_Create_Data &d) {
    ws_file->db_fs_data.fs_data = {d.time, d.size, 0};
    ws_file->db_fs_data.fs_stamp = d.fs_stamp;
}

void take_restored(Vesk_Workspace_File *ws_file, const Vesk_Workspace_File_Cached_Data &restored) {
    ws_file->transient_data = restored.transient_data;
    ws_file->db_fs_data.fs_data = restored.fs_data;
    ws_file->db_fs_data.fs_stamp = restored.fs_stamp;
}

void queue_lock_if_required(Vesk_Workspace *workspace, Vesk_Workspace_Scan &scan, Vesk_Workspace_File *ws_file) {
    if (ws_file->transient_data.lock_flags & LOCK_LOCAL) return;
    if (vesk_ws_file_db_requires_lock(workspace, ws_file->relative_path_norm)) scan.ws_files_need_lock.push_back(ws_file);
}

}  // namespace

// =================================================================================================
// Node creation and the change decision
// =================================================================================================

Vesk_Workspace_File *vesk_ws_file_db_create(Vesk_Workspace *workspace, Vesk_Workspace_Scan &scan,
                                            const Vesk_Workspace_File_Create_Data &d) {
    Vesk_Workspace_File_Db &db = workspace->ws_file_db;
    Vesk_Workspace_File *node =
        vesk_ws_file_db_create_node(db, d.relative_path, d.relative_path_norm, d.is_directory, d.is_deleted);
    if (!node) return nullptr;
    if (d.relative_path_norm.empty()) return node;  // the root: nothing to decide

    // A folder is never hashed; its size is the sum of its children's, added when they are linked.
    bool needs_checksum = false;
    Vesk_Workspace_File_Cached_Data restored;
    if (!scan.branch) {
        take_disk_facts(node, d);
        needs_checksum = !d.is_directory;
    } else if (d.asset_id == 0) {
        if (vesk_ws_file_db_take_cached_data(db, 0, node->relative_path_norm, false, restored)) {
            take_restored(node, restored);
            if (d.is_directory) {
                node->db_fs_data.fs_data = {d.time, 0, 0};
            } else if (!cached_hash_stands(restored, d)) {
                take_disk_facts(node, d);
                needs_checksum = true;
            }
            node->transient_data.status = Status::ADD;
            int64_t ws_cl_id = node->transient_data.ws_cl_id;
            if (ws_cl_id != 0) {
                node->transient_data.ws_cl_id = 0;
                vesk_workspace_add_file_to_changelist(workspace, node, ws_cl_id);
            }
            reselect(workspace, node);
        } else {
            take_disk_facts(node, d);
            if (d.is_directory)
                node->transient_data.status = Status::ADD;
            else
                needs_checksum = true;
        }
    } else if (d.is_deleted) {
        node->db_fs_data.asset_id = d.asset_id;
        if (vesk_ws_file_db_take_cached_data(db, d.asset_id, {}, true, restored)) {
            take_restored(node, restored);
            rejoin_changelist(workspace, node);
            node->transient_data.ui_flags &= (uint8_t)~Vesk_Workspace_File_Ui_Flags::SELECTED;
        } else {
            set_lock_from_branch(scan, node);
        }
        node->transient_data.status = Status::DEL;
        node->db_fs_data.fs_data.size = 0;
        node->db_fs_data.fs_data.checksum = 0;
    } else {
        node->db_fs_data.asset_id = d.asset_id;
        bool found = vesk_ws_file_db_take_cached_data(db, d.asset_id, {}, false, restored);
        if (found) {
            take_restored(node, restored);
            rejoin_changelist(workspace, node);
        } else {
            set_lock_from_branch(scan, node);
        }
        // The node that carries the asset is the one lookups by its path find.
        if (node->is_case_clash) {
            Vesk_Workspace_File *holder = vesk_ws_file_db_get_with_relative_path_norm(db, node->relative_path_norm);
            if (holder && holder != node && holder->db_fs_data.asset_id == 0) vesk_ws_file_db_index_prefer(db, node);
        }
        const Vesk_Asset *asset = vesk_asset_db_get(scan.branch, d.asset_id);
        if (!asset) {
            // An asset the branch does not know yet: a file keeps its restored status until hashed.
            take_disk_facts(node, d);
            if (d.is_directory)
                node->transient_data.status = Status::ADD;
            else
                needs_checksum = true;
        } else {
            node->transient_data.status = Status::NONE;
            const Vesk_Asset_Revision *revision = vesk_asset_get_revision_for_workspace(asset, workspace).first;
            bool has_revision = revision && !revision->is_deleted;
            // A name that changed only its letter case is a change of the asset, content or not.
            bool is_renamed = has_revision && vesk_ws_file_is_case_renamed(workspace, asset, node);
            if (d.is_directory) {
                node->db_fs_data.fs_data = {d.time, 0, 0};
                if (!has_revision) node->transient_data.status = Status::ADD;
                else if (is_renamed) node->transient_data.status = Status::MOD;
            } else if (has_revision && found && cached_hash_stands(restored, d)) {
                const Vesk_Workspace_File_Fs_Data &fs = node->db_fs_data.fs_data;
                if (revision->size != fs.size || revision->checksum != fs.checksum || is_renamed) {
                    node->transient_data.status = Status::MOD;
                    queue_lock_if_required(workspace, scan, node);
                }
            } else {
                take_disk_facts(node, d);
                needs_checksum = true;
            }
        }
        reselect(workspace, node);
    }

    if (vesk_ws_file_should_be_in_ws_cl(workspace, node) && node->transient_data.ws_cl_id == 0)
        vesk_workspace_add_file_to_changelist(workspace, node, 0);

    if (needs_checksum) {
        node->state = Vesk_Workspace_File_State::COMPUTING_CHECKSUM;
        node->db_fs_data.fs_data.checksum = 0;
        node->state_progress = 0;
        scan.checksum_bytes_size += node->db_fs_data.fs_data.size;
        scan.ws_files_need_checksums.push_back(node);
    } else {
        node->state = Vesk_Workspace_File_State::IDLE;
        node->state_progress = 1;
    }
    return node;
}

Vesk_Workspace_File *vesk_ws_file_db_create_deleted(Vesk_Workspace *workspace, Vesk_Workspace_Scan &scan,
                                                    uint32_t asset_id) {
    Vesk_Workspace_File_Db &db = workspace->ws_file_db;
    Vesk_Project *project = scan.project;
    if (!project || !scan.branch || !db.root) return nullptr;
    const Vesk_Asset *asset = vesk_asset_db_get(scan.branch, asset_id);
    if (!asset || asset->names.empty()) return nullptr;

    Vesk_Workspace_File *parent = db.root;
    uint32_t parent_id = vesk_project_get_parent_asset_id(project, asset_id);
    if (parent_id != 0) {
        std::string_view parent_norm = vesk_project_get_relative_path(project, parent_id);
        assert_and_break(!parent_norm.empty(), "Asset % has a parent folder without a path", asset_id);
        if (parent_norm.empty()) return nullptr;
        parent = vesk_ws_file_db_get_with_relative_path_norm(db, parent_norm);
        if (!parent) parent = vesk_ws_file_db_create_deleted(workspace, scan, parent_id);
        assert_and_break(parent != nullptr, "No folder for the deleted asset %", asset_id);
        if (!parent) return nullptr;
    }

    std::string relative_path(parent->relative_path);
    relative_path.append(vesk_asset_get_true_name_no_alloc(asset, 0));
    Vesk_Workspace_File_Create_Data d;
    d.relative_path = relative_path;
    d.relative_path_norm = vesk_project_get_relative_path(project, asset_id);
    d.is_deleted = true;
    d.is_directory = vesk_project_is_asset_directory(project, asset_id);
    d.asset_id = asset_id;
    if (d.relative_path_norm.empty()) return nullptr;
    Vesk_Workspace_File *node = vesk_ws_file_db_create(workspace, scan, d);
    if (node) vesk_ws_file_add_child(parent, node);
    return node;
}

// =================================================================================================
// Files
// =================================================================================================

namespace {

// The file's node, or null; `error` when it could not be examined. The paths are the caller's;
// `folder_rules`, when given, are the ignore entries kept for the file's folder.
Vesk_Workspace_File *process_file(Vesk_Workspace *workspace, Vesk_Workspace_Scan &scan, std::string_view relative_path,
                                  std::string_view relative_path_norm, const Vesk_OS_File_Stats *stats,
                                  const std::vector<uint32_t> *folder_rules, bool untracked, bool &error) {
    error = false;
    Vesk_Ignore ignore = folder_rules ? vesk_workspace_get_ignore_among(workspace, *folder_rules, relative_path_norm)
                                      : vesk_workspace_get_ignore_relative_path_norm(workspace, relative_path_norm);
    record_ignore(workspace, scan, relative_path_norm, ignore);
    if (ignore != Vesk_Ignore::NOT_IGNORED) return nullptr;

    Vesk_OS_File_Stats own;
    if (!stats) {
        if (!vesk_get_os_file_stats(workspace->path, relative_path, own)) {
            error = true;
            return nullptr;
        }
        stats = &own;
    }
    if (!S_ISREG(stats->data.st_mode)) {
        report_special(scan, relative_path, relative_path_norm, stats->data.st_mode);
        return nullptr;
    }
    forget_report(scan, relative_path_norm);

    Vesk_Workspace_File_Create_Data d;
    d.relative_path = relative_path;
    d.relative_path_norm = relative_path_norm;
    d.size = vesk_get_os_file_size(*stats);
    d.time = vesk_get_os_file_time(*stats);
    d.fs_stamp = vesk_get_os_file_stamp(*stats);
    d.asset_id = asset_id_for(workspace, scan, relative_path, relative_path_norm, untracked);
    return vesk_ws_file_db_create(workspace, scan, d);
}

// =================================================================================================
// Folders
// =================================================================================================

// The paths of the folder being walked; each level appends its part and cuts it off again. Folders
// are opened from the workspace folder one component at a time, so no full path is ever handed to
// the system and a folder of any depth can be walked.
struct Walk_Paths {
    std::string relative_path;
    std::string relative_path_norm;
    bool untracked = false;  // the folder is, or lies below, a twin of a tracked folder
};

// The entry `name` (without a folder's '/') that was just appended to `paths` (with it) can be
// kept: a valid name, and the whole path within the limit.
bool name_fits(const Walk_Paths &paths, std::string_view name) {
    return vesk_asset_name_is_valid(name) && (int64_t)paths.relative_path.size() <= VESK_ASSET_PATH_MAX_BYTES;
}

// Folders of a listing, examined after the listing is closed so only one folder is open at a time.
struct Sub_Folder {
    std::string name;
};

// The folder's old node among `old_parent`'s children, when it is one of them: the one of this
// very spelling, else the one its normalized path finds (the folder renamed to another letter
// case), unless that one still stands in the listing of `folder` (`listed`): a twin, walked on its
// own.
Vesk_Workspace_File *old_child_folder(Vesk_Workspace_File_Db &db, const Vesk_Workspace_File *old_parent,
                                      std::span<Vesk_Workspace_File *const> old_folders, std::string_view folder,
                                      std::span<const Sub_Folder> listed, const Walk_Paths &paths) {
    if (!old_parent) return nullptr;
    // New nodes have no parent until their folder's node is made, so these are old ones.
    for (Vesk_Workspace_File *old_folder : old_folders)
        if (old_folder->in_use && old_folder->parent == old_parent && old_folder->relative_path == paths.relative_path)
            return old_folder;
    Vesk_Workspace_File *found = vesk_ws_file_db_get_with_relative_path_norm(db, paths.relative_path_norm);
    if (!found || found->parent != old_parent || !found->is_directory) return nullptr;
    std::string_view old_path = found->relative_path;
    if (old_path.starts_with(folder)) {
        std::string_view name = old_path.substr(folder.size());
        if (name.ends_with('/')) name.remove_suffix(1);
        for (const Sub_Folder &sub : listed)
            if (sub.name == name) return nullptr;
    }
    return found;
}

Vesk_Workspace_File *walk_directory(Vesk_Workspace *workspace, Vesk_Workspace_Scan &scan, Walk_Paths &paths,
                                    Vesk_Workspace_File *old_node, bool &error);

// A temporary file of a run that was killed mid-write: nothing else would ever finish or remove
// it. Removed from the folder being listed, so no link is followed on the way.
void delete_stale_temporary(Vesk_Workspace_Scan &scan, DIR *dir, const Walk_Paths &paths, std::string_view name) {
    std::string relative_path = paths.relative_path + std::string(name);
    if (unlinkat(dirfd(dir), std::string(name).c_str(), 0) == 0 || errno == ENOENT) {
        vesk_log(Vesk_Log_Level::INFO, "Deleted %, a temporary file of a run that was stopped before it ended",
                 relative_path);
        return;
    }
    int failure = errno;
    report_once(scan, paths.relative_path_norm + std::string(name), [&] {
        vesk_log(Vesk_Log_Level::WARN, "Couldn't delete %, a temporary file of a run that was stopped before it ended: %",
                 relative_path, strerror(failure));
    });
}

Vesk_Workspace_File *keep_old(Vesk_Workspace *workspace, Vesk_Workspace_File *old_node) {
    old_node->parent = nullptr;
    relink_changelists(workspace, old_node);
    return old_node;
}

Vesk_Workspace_File *walk_directory(Vesk_Workspace *workspace, Vesk_Workspace_Scan &scan, Walk_Paths &paths,
                                    Vesk_Workspace_File *old_node, bool &error) {
    error = false;
    Vesk_Workspace_File_Db &db = workspace->ws_file_db;
    const std::string &norm = paths.relative_path_norm;
    bool is_root = norm.empty();
    Vesk_Ignore ignore = vesk_workspace_get_ignore_relative_path_norm(workspace, norm);
    if (ignore == Vesk_Ignore::IGNORED) {
        if (old_node) destroy_detached(workspace, scan, old_node, false);
        record_ignore(workspace, scan, norm, ignore);
        return nullptr;
    }

    // The workspace folder may be reached through a link its owner chose; nothing below it is.
    std::string reason;
    int fd = vesk_ws_open_folder(workspace->path, paths.relative_path, reason);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    struct stat folder_stats = {};
    int failure = 0;
    if (fd < 0) {
        failure = errno;
    } else if (!dir) {
        failure = errno;
        ::close(fd);
    } else if (::fstat(fd, &folder_stats) != 0) {
        failure = errno;
        closedir(dir);  // closes fd too
        dir = nullptr;
    }
    if (!dir) {
        // Gone, or a link now: nothing to keep. The rest cannot be read and is kept as it was; so
        // is the workspace folder in any case, which never turns into a tree of deletions.
        bool is_gone = !is_root && (failure == ENOENT || failure == ENOTDIR || failure == ELOOP);
        if (!is_gone) {
            scan.unreadable_paths_norm.push_back(norm);
            std::string_view shown = is_root ? std::string_view(workspace->path) : std::string_view(paths.relative_path);
            report_once(scan, norm, [&] {
                if (old_node)
                    vesk_log(Vesk_Log_Level::WARN,
                             "Couldn't list the folder %: %. What was known of it is kept until it can be read again",
                             shown, strerror(failure));
                else
                    vesk_log(Vesk_Log_Level::WARN, "Couldn't list the folder %: %. Its files are left out until it can be read",
                             shown, strerror(failure));
            });
            record_ignore(workspace, scan, norm, ignore);
            if (old_node) return keep_old(workspace, old_node);
        } else if (old_node) {
            destroy_detached(workspace, scan, old_node, false);
        }
        error = true;
        return nullptr;
    }
    forget_report(scan, norm);

    // The old files go into the caches before the new ones are made; old folders wait until the
    // folder of the same name was walked, or turn out to be gone.
    std::vector<Vesk_Workspace_File *> old_folders;
    if (old_node) {
        std::vector<Vesk_Workspace_File *> old_children = std::move(old_node->children);
        old_node->children.clear();
        for (Vesk_Workspace_File *child : old_children) {
            if (child->is_directory && child->transient_data.status != Status::DEL)
                old_folders.push_back(child);
            else
                destroy_detached(workspace, scan, child, false);
        }
    }

    std::vector<Vesk_Workspace_File *> children;
    std::vector<Sub_Folder> sub_folders;
    std::vector<uint32_t> folder_rules;
    vesk_path_rules_entries_for_files_in_folder(db.ignore_entries, norm, folder_rules);
    size_t relative_size = paths.relative_path.size(), norm_size = norm.size();
    while (dirent *entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        Vesk_OS_File_Stats stats;
        bool is_directory = entry->d_type == DT_DIR;
        if (!is_directory) {
            if (fstatat(dirfd(dir), entry->d_name, &stats.data, AT_SYMLINK_NOFOLLOW) != 0) {
                int failure = errno;
                if (failure == ENOENT) continue;  // removed while the folder was listed
                paths.relative_path.append(name);
                append_lower(paths.relative_path_norm, name);
                scan.unreadable_paths_norm.push_back(paths.relative_path_norm);
                report_once(scan, paths.relative_path_norm, [&] {
                    vesk_log(Vesk_Log_Level::WARN, "Couldn't examine %: %. Skipping it", paths.relative_path,
                             strerror(failure));
                });
                paths.relative_path.resize(relative_size);
                paths.relative_path_norm.resize(norm_size);
                continue;
            }
            is_directory = S_ISDIR(stats.data.st_mode);
            if (S_ISREG(stats.data.st_mode) && vesk_ws_temporary_name_is_stale(name)) {
                delete_stale_temporary(scan, dir, paths, name);
                continue;
            }
        }
        if (is_directory) {
            sub_folders.push_back({std::string(name)});
            continue;
        }
        paths.relative_path.append(name);
        append_lower(paths.relative_path_norm, name);
        if (!name_fits(paths, name)) {
            if (vesk_workspace_get_ignore_relative_path_norm(workspace, paths.relative_path_norm) != Vesk_Ignore::IGNORED) {
                report_once(scan, paths.relative_path_norm, [&] {
                    vesk_log(Vesk_Log_Level::WARN, "Skipping %: this name cannot be kept in a workspace",
                             paths.relative_path);
                });
            }
        } else {
            bool file_error = false;
            Vesk_Workspace_File *child = process_file(workspace, scan, paths.relative_path, paths.relative_path_norm, &stats,
                                                      &folder_rules, paths.untracked, file_error);
            if (child) children.push_back(child);
        }
        paths.relative_path.resize(relative_size);
        paths.relative_path_norm.resize(norm_size);
    }
    closedir(dir);

    for (const Sub_Folder &sub : sub_folders) {
        paths.relative_path.append(sub.name).push_back('/');
        append_lower(paths.relative_path_norm, sub.name);
        paths.relative_path_norm.push_back('/');
        if (!name_fits(paths, sub.name)) {
            if (vesk_workspace_get_ignore_relative_path_norm(workspace, paths.relative_path_norm) != Vesk_Ignore::IGNORED) {
                report_once(scan, paths.relative_path_norm, [&] {
                    vesk_log(Vesk_Log_Level::WARN, "Skipping %: this name cannot be kept in a workspace",
                             paths.relative_path);
                });
            }
        } else {
            Vesk_Workspace_File *old_child = old_child_folder(
                db, old_node, old_folders, std::string_view(paths.relative_path).substr(0, relative_size), sub_folders, paths);
            bool child_error = false;
            bool was_untracked = paths.untracked;
            paths.untracked = was_untracked || is_twin_of_tracked(workspace, scan, paths.relative_path,
                                                                  asset_id_of(scan, paths.relative_path_norm));
            Vesk_Workspace_File *child = walk_directory(workspace, scan, paths, old_child, child_error);
            paths.untracked = was_untracked;
            if (child) children.push_back(child);
        }
        paths.relative_path.resize(relative_size);
        paths.relative_path_norm.resize(norm_size);
    }

    if (old_node) {
        // Folders that are gone (or were walked under another spelling that failed) still point at
        // their old parent; the ones walked do not.
        for (Vesk_Workspace_File *old_folder : old_folders)
            if (old_folder->in_use && old_folder->parent == old_node) destroy_detached(workspace, scan, old_folder, false);
        destroy_detached(workspace, scan, old_node, false);
    }

    if (ignore != Vesk_Ignore::NOT_IGNORED && children.empty()) {
        record_ignore(workspace, scan, norm, ignore);
        return nullptr;
    }

    Vesk_OS_File_Stats stats = {folder_stats};
    Vesk_Workspace_File_Create_Data d;
    d.relative_path = paths.relative_path;
    d.relative_path_norm = norm;
    d.is_directory = true;
    d.time = vesk_get_os_file_time(stats);
    d.asset_id = paths.untracked ? 0 : asset_id_of(scan, norm);
    Vesk_Workspace_File *node = vesk_ws_file_db_create(workspace, scan, d);
    if (!node) {
        for (Vesk_Workspace_File *child : children) destroy_detached(workspace, scan, child, false);
        return nullptr;
    }
    node->children = std::move(children);
    vesk_ws_file_sort_children(node);
    for (Vesk_Workspace_File *child : node->children) {
        child->parent = node;
        if (child->transient_data.status != Status::DEL) node->db_fs_data.fs_data.size += child->db_fs_data.fs_data.size;
    }
    record_ignore(workspace, scan, norm, ignore);
    return node;
}

// The paths of one folder walked on its own (the workspace folder, or a folder a reported change
// names), and whether it is or lies below a twin of a tracked folder.
Walk_Paths walk_paths_of(Vesk_Workspace *workspace, const Vesk_Workspace_Scan &scan, std::string_view relative_path) {
    Walk_Paths paths;
    paths.relative_path = relative_path;
    append_lower(paths.relative_path_norm, relative_path);
    if (!relative_path.empty())
        paths.untracked = is_below_untracked_twin(workspace->ws_file_db, relative_path) ||
                          is_twin_of_tracked(workspace, scan, relative_path, asset_id_of(scan, paths.relative_path_norm));
    return paths;
}

}  // namespace

Vesk_Workspace_File *vesk_ws_file_db_process_directory(Vesk_Workspace *workspace, Vesk_Workspace_Scan &scan,
                                                       std::string_view relative_path,
                                                       Vesk_Workspace_File *old_node, bool &error) {
    Walk_Paths paths = walk_paths_of(workspace, scan, relative_path);
    return walk_directory(workspace, scan, paths, old_node, error);
}

Vesk_Workspace_File *vesk_ws_file_db_process_file(Vesk_Workspace *workspace, Vesk_Workspace_Scan &scan,
                                                  std::string_view relative_path, const Vesk_OS_File_Stats *stats,
                                                  bool &error) {
    std::string relative_path_norm;
    append_lower(relative_path_norm, relative_path);
    bool untracked = is_below_untracked_twin(workspace->ws_file_db, relative_path);
    return process_file(workspace, scan, relative_path, relative_path_norm, stats, nullptr, untracked, error);
}

void vesk_ws_file_db_process_existing_file(Vesk_Workspace_File *ws_file, const Vesk_OS_File_Stats &stats,
                                           Vesk_Workspace_Scan &scan) {
    Vesk_Workspace_File_Fs_Data &fs = ws_file->db_fs_data.fs_data;
    int64_t old_size = fs.size;
    fs.size = vesk_get_os_file_size(stats);
    fs.time = vesk_get_os_file_time(stats);
    fs.checksum = 0;
    ws_file->db_fs_data.fs_stamp = vesk_get_os_file_stamp(stats);
    ws_file->state = Vesk_Workspace_File_State::COMPUTING_CHECKSUM;
    ws_file->state_progress = 0;
    scan.checksum_bytes_size += fs.size;
    scan.ws_files_need_checksums.push_back(ws_file);
    if (ws_file->transient_data.status != Status::DEL) add_size_to_ancestors(ws_file->parent, fs.size - old_size);
}

// =================================================================================================
// Reconcile step: a full rebuild or one path
// =================================================================================================

namespace {

void full_rebuild(Vesk_Workspace *workspace, Vesk_Workspace_Scan &scan) {
    Vesk_Workspace_File_Db &db = workspace->ws_file_db;
    for (Vesk_Workspace_Changelist &ws_cl : workspace->ws_changelists) ws_cl.files.clear();

    bool is_first_build = db.root == nullptr && scan.branch != nullptr;
    if (is_first_build) {
        double started = vesk_app_clock_now();
        vesk_ws_file_db_load_fs_data(db, workspace->path);
        scan.time_loading_fs_data = vesk_app_clock_now() - started;
        // The tree will hold about as many paths as the project knows: no index grows step by step.
        size_t known = scan.project ? (size_t)scan.project->cached_relative_paths_to_ids.count : 0;
        size_t expected = known + db.cl_assets_data.size() / 8 + 64;
        text_index_reserve(db.relative_path_norm_to_ws_file, (int64_t)expected);
        // A path with capitals is interned twice: as found and lower-cased.
        if (db.string_cache) string_cache_reserve(*db.string_cache, 2 * (int64_t)expected);
        vesk_workspace_load_changelists(workspace, scan.project, scan.branch);
    }

    Vesk_Workspace_File *old_root = db.root;
    bool error = false;
    Vesk_Workspace_File *root = vesk_ws_file_db_process_directory(workspace, scan, "", old_root, error);
    db.root = root;
    if (is_first_build) vesk_workspace_apply_locks(workspace, scan.project, scan.branch, scan.user_id);
}

// The node of a path that was removed or replaced leaves the tree; its data stays in the caches
// unless it was removed and untracked.
void remove_node(Vesk_Workspace *workspace, Vesk_Workspace_Scan &scan, Vesk_Workspace_File *ws_file, bool was_removed) {
    if (ws_file->parent) vesk_ws_file_remove_child(ws_file->parent, ws_file);
    destroy_detached(workspace, scan, ws_file, was_removed);
}

bool add_path(Vesk_Workspace *workspace, Vesk_Workspace_Scan &scan, std::string_view full_path,
              std::string_view relative_path, Vesk_Workspace_File *old_folder) {
    Vesk_Workspace_File_Db &db = workspace->ws_file_db;
    std::string_view folder, name;
    vesk_path_split_noalloc(relative_path, folder, name);
    Vesk_Workspace_File *parent = folder.empty() ? db.root : vesk_ws_file_db_get_with_relative_path_exact(db, folder);
    if (!parent) {
        if (old_folder) destroy_detached(workspace, scan, old_folder, false);
        return false;
    }
    bool error = false;
    Vesk_Workspace_File *node = nullptr;
    if (relative_path.ends_with('/')) {
        node = vesk_ws_file_db_process_directory(workspace, scan, relative_path, old_folder, error);
        if (error) {
            vesk_log(Vesk_Log_Level::DEBUG, "Couldn't process directory %", full_path);
            return false;
        }
    } else {
        node = vesk_ws_file_db_process_file(workspace, scan, relative_path, nullptr, error);
        if (error) {
            vesk_log(Vesk_Log_Level::DEBUG, "Couldn't process file %", full_path);
            return false;
        }
    }
    if (node) vesk_ws_file_add_child(parent, node);
    return true;
}

bool update_path(Vesk_Workspace *workspace, Vesk_Workspace_Scan &scan, const Vesk_Reconcile_Path &reconcile_path) {
    using E = File_Change_Event;
    Vesk_Workspace_File_Db &db = workspace->ws_file_db;
    std::string_view full_path = reconcile_path.full_path;
    if (!full_path.starts_with(workspace->path)) return false;
    std::string_view relative_path = full_path.substr(workspace->path.size());
    if (relative_path.empty()) return false;  // the workspace folder itself takes a full rebuild
    E events = reconcile_path.events;
    bool is_removal = file_change_has(events, E::MOVED_FROM | E::REMOVED);
    bool is_addition = file_change_has(events, E::ADDED | E::MOVED_TO);

    // The node of this very spelling: another name that folds to it (a twin, or the name before a
    // rename of its letter case) is no part of this change.
    Vesk_Workspace_File *node = vesk_ws_file_db_get_with_relative_path_exact(db, relative_path);
    // A name that cannot be kept in a workspace is left out here as the walk of its folder leaves
    // it out (and says so).
    if (!node && !vesk_asset_path_is_valid(relative_path)) return true;
    if (node && (is_removal || is_addition)) {
        // A folder made again without having been removed is walked against its old subtree, so
        // that it is kept should it not be listable.
        if (is_addition && !is_removal && node->is_directory) {
            if (node->parent) vesk_ws_file_remove_child(node->parent, node);
            return add_path(workspace, scan, full_path, relative_path, node);
        }
        remove_node(workspace, scan, node, is_removal);
        node = nullptr;
    }
    if (is_addition) return add_path(workspace, scan, full_path, relative_path, nullptr);

    if (!file_change_has(events, E::MODIFIED)) return true;
    if (relative_path.ends_with('/')) {
        if (!node) return false;
        Vesk_Workspace_File *parent = node->parent;
        if (parent) vesk_ws_file_remove_child(parent, node);
        bool error = false;
        Vesk_Workspace_File *rebuilt = vesk_ws_file_db_process_directory(workspace, scan, relative_path, node, error);
        if (error) return false;
        if (rebuilt) vesk_ws_file_add_child(parent, rebuilt);
        return true;
    }
    Vesk_OS_File_Stats stats;
    if (!vesk_get_os_file_stats(workspace->path, relative_path, stats)) {
        vesk_log(Vesk_Log_Level::DEBUG, "Couldn't get OS information for %", full_path);
        return false;
    }
    if (!node) return true;
    if (node->transient_data.status == Status::DEL || !S_ISREG(stats.data.st_mode)) {
        // Back on disk under a deleted node, or no regular file any more: built anew.
        remove_node(workspace, scan, node, !S_ISREG(stats.data.st_mode));
        return add_path(workspace, scan, full_path, relative_path, nullptr);
    }
    vesk_ws_file_db_process_existing_file(node, stats, scan);
    return true;
}

}  // namespace

bool vesk_ws_file_db_reconcile(Vesk_Workspace *workspace, Vesk_Workspace_Scan &scan, Vesk_Reconcile_Type &type,
                               const Vesk_Reconcile_Path &reconcile_path) {
    scan.time_loading_fs_data = 0;
    if (type == Vesk_Reconcile_Type::PATHS && reconcile_path.full_path.empty()) type = Vesk_Reconcile_Type::FULL;
    if (type >= Vesk_Reconcile_Type::FULL || !workspace->ws_file_db.root) {
        full_rebuild(workspace, scan);
        return true;
    }
    return update_path(workspace, scan, reconcile_path);
}

// =================================================================================================
// Locks
// =================================================================================================

void vesk_workspace_apply_locks(Vesk_Workspace *workspace, Vesk_Project *project, Vesk_Branch *branch, uint32_t user_id) {
    if (!project || !branch || user_id == 0) return;
    for (const auto &[asset_id, lock] : branch->lock_db.locks)
        if (Vesk_Workspace_File *ws_file = vesk_workspace_get_with_asset_id(workspace, project, asset_id))
            vesk_ws_file_set_lock(ws_file, lock, user_id);
}
