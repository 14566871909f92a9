// Reconcile: the start from the pending request (paths folded), and the steps of the state machine
// in Vesk_Client_Reconcile.h: the tree rebuild, hashing sliced against the tick's budget with each
// hashed file compared with the workspace's revision, and the closing step that makes the nodes of
// missing tracked files, asks for automatic locks and saves what changed. Also the cancel and the
// restart, and the branch's locks applied at the first reconcile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "Debug_Helper.h"
#include "Dv_Enum_Names.h"
#include "File_Watcher_Hotfix.h"
#include "String_Cache.h"
#include "Utf8.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Plugin.h"
#include "client/Vesk_Client_Reconcile.h"
#include "client/Vesk_Client_Revert.h"
#include "client/Vesk_Client_Shelve.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Lock.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"
#include "workspace/Vesk_Merge_Db.h"
#include "workspace/Vesk_Path_Rules.h"
#include "workspace/Vesk_Rule_Files.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_File.h"
#include "workspace/Vesk_Workspace_History.h"
#include "workspace/Vesk_Workspace_Scan.h"
#include "workspace/Vesk_Workspace_Temp.h"
#include "workspace/Vesk_Workspace_Write.h"
#include "workspace/Vesk_Ws_Files_Db.h"

// =================================================================================================
// File system seam
// =================================================================================================

namespace {

Vesk_Reconcile_File_System reconcile_file_system;

// A file of the workspace, reached from its folder one component at a time (so at any depth); a
// test's seam sees the full path.
int file_open(std::string_view root, std::string_view relative_path, int flags) {
    if (reconcile_file_system.open) return reconcile_file_system.open(vesk_print("%0%", root, relative_path).c_str(), flags);
    return vesk_ws_open_file(root, relative_path, flags);
}

long file_read(int fd, void *buffer, unsigned long size) {
    if (reconcile_file_system.read) return reconcile_file_system.read(fd, buffer, size);
    return (long)::read(fd, buffer, size);
}

}  // namespace

void vesk_reconcile_set_file_system(const Vesk_Reconcile_File_System &file_system) {
    reconcile_file_system = file_system;
}

Vesk_Client_Reconcile::~Vesk_Client_Reconcile() {
    if (file >= 0) ::close(file);
}

// =================================================================================================
// Helpers
// =================================================================================================

namespace {

using E = File_Change_Event;
using Status = Vesk_Workspace_File_Status;
using State = Vesk_Client_Reconcile_State;

constexpr uint64_t CHECKSUM_SEED = 0xAAAAAAAA;

uint32_t local_user_id(Vesk_Client *client) {
    if (client->connection && client->connection->user_id != 0) return client->connection->user_id;
    Vesk_User *user = vesk_user_db_get_by_email(client->user_db, client->email);
    return user ? user->data.id : 0;
}

// The scan's view of the session, taken afresh at every step: the replica may change between them.
void set_scan_inputs(Vesk_Client *client) {
    Vesk_Workspace_Scan &scan = client->reconcile_in_progress.scan;
    scan.branch = vesk_client_get_branch(client, scan.project);
    if (!scan.branch) scan.project = nullptr;
    scan.user_id = local_user_id(client);
    scan.discard_cached_data = client->reconcile_in_progress.type == Vesk_Reconcile_Type::FULL_DISCARD_CACHED;
}

void close_file(Vesk_Client_Reconcile &reconcile) {
    if (reconcile.file >= 0) ::close(reconcile.file);
    reconcile.file = -1;
}

void restart(Vesk_Client *client, std::string_view where) {
    vesk_log(Vesk_Log_Level::DEBUG, "Needs restart reconcile: %", where);
    std::vector<Vesk_Reconcile_Path>().swap(client->reconcile_request.paths);
    vesk_client_reconcile_cancel(client);
    client->reconcile_in_progress.num_restarts_in_a_row++;
    vesk_client_request_reconcile(client, Vesk_Reconcile_Type::FULL, false, nullptr);
}

bool begins_with_nocase(std::string_view path, std::string_view folder) {
    return utf8_begins_with_nocase_unique(path, folder);
}

// The lock rules cover the file, and the user neither holds nor waits for its lock.
bool needs_automatic_lock(const Vesk_Workspace *workspace, const Vesk_Workspace_File *ws_file) {
    return !(ws_file->transient_data.lock_flags & LOCK_LOCAL) && vesk_ws_file_db_requires_lock(workspace, ws_file);
}

// =================================================================================================
// Start: folding the queued paths
// =================================================================================================

// Shortest first (equal lengths in arrival order), each path once with the kinds of all its
// reports, and nothing that lies in a folder also queued: the folder's walk covers it.
void fold_paths(Vesk_Client *client, std::vector<Vesk_Reconcile_Path> &queued, std::vector<Vesk_Reconcile_Path> &out) {
    const Vesk_Workspace *workspace = client->workspace.get();
    std::unordered_map<std::string, size_t> seen;
    std::vector<Vesk_Reconcile_Path> unique;
    unique.reserve(queued.size());
    for (Vesk_Reconcile_Path &path : queued) {
        if (!std::string_view(path.full_path).starts_with(workspace->path)) continue;
        if (vesk_workspace_get_ignore_full_path(workspace, path.full_path) == Vesk_Ignore::IGNORED) {
            vesk_log(Vesk_Log_Level::DEBUG, "Path % ignored, skipping", path.full_path);
            continue;
        }
        auto it = seen.find(path.full_path);
        if (it != seen.end()) {
            unique[it->second].events |= path.events;
            continue;
        }
        unique.push_back(std::move(path));
        seen.emplace(unique.back().full_path, unique.size() - 1);
    }
    std::stable_sort(unique.begin(), unique.end(), [](const Vesk_Reconcile_Path &a, const Vesk_Reconcile_Path &b) {
        return a.full_path.size() < b.full_path.size();
    });

    // Folders kept so far, lower-cased, to the index of their entry in `out`.
    std::unordered_map<std::string, size_t> folders;
    for (Vesk_Reconcile_Path &path : unique) {
        std::string lower = utf8_to_lower_unique(path.full_path, std::allocator<char>());
        bool swallowed = false;
        for (size_t slash = lower.find('/'); slash != std::string::npos; slash = lower.find('/', slash + 1)) {
            auto it = folders.find(lower.substr(0, slash + 1));
            if (it == folders.end()) continue;
            // The same folder spelled in another case adds its kinds.
            if (slash + 1 == lower.size()) out[it->second].events |= path.events;
            swallowed = true;
            break;
        }
        if (swallowed) continue;
        out.push_back(std::move(path));
        if (lower.ends_with('/')) folders.emplace(std::move(lower), out.size() - 1);
    }
    std::vector<Vesk_Reconcile_Path>().swap(queued);
}

// =================================================================================================
// Hashing
// =================================================================================================

// The status of a file whose content hash is now known (or, for a file that cannot be read, known
// not to be known), and what follows from it.
void compare_hashed(Vesk_Client *client, Vesk_Workspace_File *ws_file, bool is_empty) {
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Workspace_Scan &scan = client->reconcile_in_progress.scan;
    if (!scan.branch) return;
    Status status = Status::ADD;
    if (ws_file->db_fs_data.asset_id != 0) {
        if (const Vesk_Asset *asset = vesk_asset_db_get(scan.branch, ws_file->db_fs_data.asset_id)) {
            const Vesk_Asset_Revision *revision = vesk_asset_get_revision_for_workspace(asset, workspace).first;
            if (revision && !revision->is_deleted) {
                const Vesk_Workspace_File_Fs_Data &fs = ws_file->db_fs_data.fs_data;
                bool same = is_empty ? revision->size == 0 : revision->size == fs.size && revision->checksum == fs.checksum;
                // A name that changed only its letter case is a change of the asset all the same.
                if (same && vesk_ws_file_is_case_renamed(workspace, asset, ws_file)) same = false;
                status = same ? Status::NONE : Status::MOD;
            }
        }
    }
    ws_file->transient_data.status = status;

    if (status == Status::NONE) {
        if (!is_empty && ws_file->transient_data.ws_cl_id == 0) vesk_merge_db_clear_all(workspace->merge_db, ws_file);
        if (is_empty && !vesk_ws_file_should_be_in_ws_cl(workspace, ws_file)) {
            vesk_merge_db_clear_all(workspace->merge_db, ws_file);
            vesk_workspace_remove_file_from_changelist(workspace, ws_file);
        }
        return;
    }
    if (ws_file->transient_data.ws_cl_id == 0) vesk_workspace_add_file_to_changelist(workspace, ws_file, 0);
    if (needs_automatic_lock(workspace, ws_file)) scan.ws_files_need_lock.push_back(ws_file);
}

void finish_file(Vesk_Client *client, Vesk_Workspace_File *ws_file, bool is_empty) {
    ws_file->state = Vesk_Workspace_File_State::IDLE;
    ws_file->state_progress = 1;
    compare_hashed(client, ws_file, is_empty);
    client->workspace->ws_file_db.has_new_checksums = true;
}

// The file went away (or turned into something that is no file) after the scan: its node leaves
// the tree as a removal would take it; a tracked one comes back as a deleted node at the end.
void drop_vanished_file(Vesk_Client *client, Vesk_Workspace_File *ws_file, bool is_other_kind_now) {
    Vesk_Client_Reconcile &reconcile = client->reconcile_in_progress;
    Vesk_Workspace *workspace = client->workspace.get();
    std::vector<Vesk_Workspace_File *> &need_lock = reconcile.scan.ws_files_need_lock;
    need_lock.erase(std::remove(need_lock.begin(), need_lock.end(), ws_file), need_lock.end());
    std::string full_path = workspace->path + std::string(ws_file->relative_path);
    vesk_log(Vesk_Log_Level::DEBUG, "% changed on disk while the reconcile ran", full_path);
    if (ws_file->parent) vesk_ws_file_remove_child(ws_file->parent, ws_file);
    vesk_ws_file_db_destroy(workspace, ws_file, true, reconcile.scan.discard_cached_data, false);
    // What it is now is reported by the next reconcile of its path.
    if (is_other_kind_now) vesk_client_request_reconcile(client, Vesk_Reconcile_Path{full_path, E::ADDED});
}

// A file that cannot be read is reported once for as long as its facts stay the same, and shown as
// changed: its content is not known, and nothing may take it for the revision the workspace holds.
void report_unreadable(Vesk_Client *client, Vesk_Workspace_File *ws_file, std::string_view full_path, int failure) {
    Vesk_Client_Reconcile &reconcile = client->reconcile_in_progress;
    Vesk_Reconcile_Unreadable facts{ws_file->db_fs_data.fs_data, ws_file->db_fs_data.fs_stamp};
    facts.fs_data.checksum = 0;
    auto [it, is_new] = reconcile.unreadable_files.try_emplace(std::string(ws_file->relative_path_norm), facts);
    bool is_reported = !is_new && it->second.fs_data == facts.fs_data && it->second.fs_stamp == facts.fs_stamp;
    it->second = facts;
    if (!is_reported)
        vesk_log(Vesk_Log_Level::WARN, "Couldn't read % to compute its checksum: %. It is shown as changed until it can be read",
                 full_path, strerror(failure));
    ws_file->db_fs_data.fs_data.checksum = 0;
}

// The hash stands for the recorded facts only when the file did not change while it was read and
// was not written within the file system's timestamp granularity of the hash; otherwise it is
// taken again next time.
void settle_hash_trust(Vesk_Client_Reconcile &reconcile, Vesk_Workspace_File *ws_file) {
    Vesk_OS_File_Stats stats;
    bool unchanged = ::fstat(reconcile.file, &stats.data) == 0;
    const Vesk_Workspace_File_Fs_Data &fs = ws_file->db_fs_data.fs_data;
    unchanged = unchanged && reconcile.ws_file_checksum_bytes_read == fs.size && vesk_get_os_file_size(stats) == fs.size &&
                vesk_get_os_file_time(stats) == fs.time && vesk_get_os_file_stamp(stats) == ws_file->db_fs_data.fs_stamp;
    if (!unchanged || !vesk_ws_file_hash_is_trustworthy(fs.time, vesk_time_get_real_time()))
        ws_file->db_fs_data.fs_stamp = 0;
}

void enter_checksums(Vesk_Client *client) {
    Vesk_Client_Reconcile &reconcile = client->reconcile_in_progress;
    reconcile.progress_index = 0;
    double now = vesk_app_clock_now();
    reconcile.time_started_checksums = now;
    if (reconcile.scan.ws_files_need_checksums.empty()) {
        reconcile.state = State::RECONCILING;
        reconcile.time_started_reconciling = now;
        return;
    }
    reconcile.state = State::COMPUTING_CHECKSUMS;
    if (reconcile.file_buffer.empty()) reconcile.file_buffer.resize((size_t)VESK_RECONCILE_BUFFER_SIZE);
}

// =================================================================================================
// Steps
// =================================================================================================

// True when a removal reported since the start touches what the reconcile works on.
bool removal_needs_restart(Vesk_Client *client) {
    Vesk_Client_Reconcile &reconcile = client->reconcile_in_progress;
    for (const Vesk_Reconcile_Path &removed : client->reconcile_request.paths) {
        if (!file_change_has(removed.events, E::REMOVED)) continue;
        if (reconcile.reconcile_paths.empty()) return true;
        for (const Vesk_Reconcile_Path &path : reconcile.reconcile_paths)
            if (path.full_path.ends_with('/') && !file_change_has(path.events, E::REMOVED) &&
                begins_with_nocase(removed.full_path, path.full_path))
                return true;
    }
    return false;
}

void step_rebuild(Vesk_Client *client) {
    Vesk_Client_Reconcile &reconcile = client->reconcile_in_progress;
    Vesk_Workspace *workspace = client->workspace.get();
    set_scan_inputs(client);
    if (reconcile.reconcile_paths.empty()) {
        vesk_log(Vesk_Log_Level::DEBUG, "Reconciling everything...");
        if (!vesk_ws_file_db_reconcile(workspace, reconcile.scan, reconcile.type, Vesk_Reconcile_Path{})) {
            restart(client, "rebuilding every file");
            return;
        }
        enter_checksums(client);
        return;
    }
    while (reconcile.progress_index < (int64_t)reconcile.reconcile_paths.size()) {
        if (!vesk_has_time_left_in_tick()) return;
        const Vesk_Reconcile_Path &path = reconcile.reconcile_paths[(size_t)reconcile.progress_index];
        vesk_log(Vesk_Log_Level::DEBUG, "Reconciling path %", path.full_path);
        if (!vesk_ws_file_db_reconcile(workspace, reconcile.scan, reconcile.type, path)) {
            restart(client, path.full_path);
            return;
        }
        reconcile.progress_index++;
    }
    enter_checksums(client);
}

// Opens the file at `progress_index` for hashing. False when it was dealt with otherwise (gone,
// no file any more, unreadable): the caller moves on.
bool open_for_hashing(Vesk_Client *client, Vesk_Workspace_File *ws_file) {
    Vesk_Client_Reconcile &reconcile = client->reconcile_in_progress;
    std::string full_path = client->workspace->path + std::string(ws_file->relative_path);
    reconcile.ws_file_checksum_bytes_read = 0;
    // Never blocks (should a FIFO have taken the file's place) and never follows a link.
    int fd = file_open(client->workspace->path, ws_file->relative_path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        int failure = errno;
        if (failure == ENOENT || failure == ENOTDIR) {
            drop_vanished_file(client, ws_file, false);
        } else if (failure == ELOOP) {
            drop_vanished_file(client, ws_file, true);
        } else {
            report_unreadable(client, ws_file, full_path, failure);
            finish_file(client, ws_file, false);
        }
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        drop_vanished_file(client, ws_file, true);
        return false;
    }
    reconcile.file = fd;
    XXH64_reset(&reconcile.hash_data, CHECKSUM_SEED);
    return true;
}

// One slice of hashing; `hashed` gets the files finished in it.
void hash_slice(Vesk_Client *client, std::vector<Vesk_Workspace_File *> &hashed) {
    Vesk_Client_Reconcile &reconcile = client->reconcile_in_progress;
    Vesk_Workspace *workspace = client->workspace.get();
    set_scan_inputs(client);
    std::vector<Vesk_Workspace_File *> &files = reconcile.scan.ws_files_need_checksums;
    while (reconcile.progress_index < (int64_t)files.size()) {
        if (!vesk_has_time_left_in_tick()) return;
        Vesk_Workspace_File *ws_file = files[(size_t)reconcile.progress_index];
        Vesk_Workspace_File_Fs_Data &fs = ws_file->db_fs_data.fs_data;
        if (fs.size == 0) {
            fs.checksum = 0;
            reconcile.progress_index++;
            finish_file(client, ws_file, true);
            hashed.push_back(ws_file);
            continue;
        }
        if (reconcile.file < 0 && !open_for_hashing(client, ws_file)) {
            reconcile.progress_index++;
            continue;
        }
        long count = 0;
        for (;;) {
            if (!vesk_has_time_left_in_tick()) return;
            count = file_read(reconcile.file, reconcile.file_buffer.data(), reconcile.file_buffer.size());
            if (count < 0 && errno == EINTR) continue;
            if (count < 1) break;
            reconcile.ws_file_checksum_bytes_read += count;
            reconcile.checksum_bytes_read += count;
            ws_file->state_progress = (float)((double)reconcile.ws_file_checksum_bytes_read / (double)fs.size);
            XXH64_update(&reconcile.hash_data, reconcile.file_buffer.data(), (size_t)count);
        }
        if (count < 0) {
            int failure = errno;
            report_unreadable(client, ws_file, workspace->path + std::string(ws_file->relative_path), failure);
        } else {
            fs.checksum = XXH64_digest(&reconcile.hash_data);
            settle_hash_trust(reconcile, ws_file);
            reconcile.unreadable_files.erase(std::string(ws_file->relative_path_norm));
        }
        close_file(reconcile);
        reconcile.progress_index++;
        finish_file(client, ws_file, false);
        hashed.push_back(ws_file);
    }

    std::vector<Vesk_Workspace_File *>().swap(files);
    std::vector<uint8_t>().swap(reconcile.file_buffer);
    reconcile.checksum_bytes_read = 0;
    reconcile.scan.checksum_bytes_size = 0;
    reconcile.state = State::RECONCILING;
    reconcile.progress_index = 0;
    vesk_workspace_save_merge_db(workspace);
    reconcile.time_started_reconciling = vesk_app_clock_now();
}

// A plug-in hears of the files each slice hashed.
void step_checksums(Vesk_Client *client) {
    std::vector<Vesk_Workspace_File *> hashed;
    hash_slice(client, hashed);
    vesk_client_plugin_notification_files_changed(client, hashed);
}

// Tracked files that the rebuild did not find become deleted nodes, unless they lie where the
// disk could not be read.
void create_deleted_nodes(Vesk_Client *client) {
    Vesk_Client_Reconcile &reconcile = client->reconcile_in_progress;
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Workspace_Scan &scan = reconcile.scan;
    // In id order, so deleted nodes line up the same way every time.
    std::vector<uint32_t> asset_ids;
    asset_ids.reserve(workspace->ws_file_db.cl_assets_data.size());
    for (const auto &[asset_id, cached] : workspace->ws_file_db.cl_assets_data) asset_ids.push_back(asset_id);
    std::sort(asset_ids.begin(), asset_ids.end());
    for (uint32_t asset_id : asset_ids) {
        const Vesk_Asset *asset = vesk_asset_db_get(scan.branch, asset_id);
        if (!asset) continue;
        const Vesk_Asset_Revision *revision = vesk_asset_get_revision_for_workspace(asset, workspace).first;
        if (!revision || revision->is_deleted) continue;
        std::string_view path_norm = vesk_project_get_relative_path(scan.project, asset_id);
        if (path_norm.empty()) continue;
        Vesk_Workspace_File *ws_file = vesk_ws_file_db_get_with_relative_path_norm(workspace->ws_file_db, path_norm);
        if (!ws_file) {
            if (vesk_workspace_scan_is_unreadable(scan, path_norm)) continue;
            ws_file = vesk_ws_file_db_create_deleted(workspace, scan, asset_id);
        }
        // Only a deletion is a change to lock for; a node kept from an unreadable folder is not.
        if (ws_file && ws_file->transient_data.status == Status::DEL && needs_automatic_lock(workspace, ws_file))
            scan.ws_files_need_lock.push_back(ws_file);
    }
}

void empty_caches(Vesk_Workspace_File_Db &db) {
    db.cl_assets_data.clear();
    for (auto &[key, data] : db.untracked_assets_data) string_cache_release(*db.string_cache, key);
    db.untracked_assets_data.clear();
}

// Changelists with a shelf stay, their shelf cache rebuilt from the files they hold now; empty ones
// without a shelf or comment go (the last one even when it is the default).
void tidy_changelists(Vesk_Workspace *workspace, Vesk_Project *project) {
    std::vector<Vesk_Workspace_Changelist> &ws_cls = workspace->ws_changelists;
    for (size_t i = ws_cls.size(); i > 0; i--) {
        Vesk_Workspace_Changelist *ws_cl = &ws_cls[i - 1];
        if (ws_cl->shelf_id.cl_id != 0) {
            vesk_workspace_rebuild_shelf_cache(workspace, project, ws_cl);
            continue;
        }
        if (ws_cl->id != workspace->default_ws_cl_id && ws_cl->files.empty() && ws_cl->comment.empty())
            vesk_workspace_destroy_changelist(workspace, ws_cl);
    }
    if (ws_cls.size() == 1) {
        Vesk_Workspace_Changelist *last = &ws_cls[0];
        if (last->shelf_id.cl_id == 0 && last->files.empty() && last->comment.empty())
            vesk_workspace_destroy_changelist(workspace, last);
    }
}

void step_reconciling(Vesk_Client *client) {
    Vesk_Client_Reconcile &reconcile = client->reconcile_in_progress;
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Workspace_Scan &scan = reconcile.scan;
    set_scan_inputs(client);
    if (scan.project && scan.branch) {
        create_deleted_nodes(client);
        vesk_workspace_sanitize_ws_cls(workspace);
        if (!reconcile.revert_local_changes && !scan.ws_files_need_lock.empty())
            // Held in the session's backlog while the connection is down.
            vesk_client_request_lock(client, scan.ws_files_need_lock, Vesk_Lock_Request_Type::AUTOMATIC);
    }
    empty_caches(workspace->ws_file_db);
    std::vector<Vesk_Workspace_File *>().swap(scan.ws_files_need_lock);
    std::vector<Vesk_Reconcile_Path>().swap(reconcile.reconcile_paths);

    double time_saving = vesk_app_clock_now();
    // Without a branch nothing is tracked, so there is nothing to remember.
    if (scan.branch) vesk_ws_file_db_save_fs_data(workspace->ws_file_db, workspace->path);
    tidy_changelists(workspace, scan.project);
    vesk_workspace_save_changelists(workspace, scan.project, scan.branch);

    double now = vesk_app_clock_now();
    reconcile.state = State::NONE;
    vesk_log(Vesk_Log_Level::INFO, "Reconciled Changes (%)", vesk_time_high_precision_tprint(now - reconcile.time_started));
    vesk_log(Vesk_Log_Level::DEBUG, "  Rebuild Files: % (% loading cached data)\n  Computing Checksums: %\n  Diffing: % (% saving cached data)",
             vesk_time_high_precision_tprint(reconcile.time_started_checksums - reconcile.time_started),
             vesk_time_high_precision_tprint(scan.time_loading_fs_data),
             vesk_time_high_precision_tprint(reconcile.time_started_reconciling - reconcile.time_started_checksums),
             vesk_time_high_precision_tprint(now - reconcile.time_started_reconciling),
             vesk_time_high_precision_tprint(now - time_saving));
    if (reconcile.type >= Vesk_Reconcile_Type::FULL) {
        reconcile.time_last_full_reconcile_ended = now;
        reconcile.last_full_reconcile_seconds = now - reconcile.time_started;
    }
    reconcile.num_restarts_in_a_row = 0;
    std::vector<std::string>().swap(scan.unreadable_paths_norm);
    scan.ignore_cache = nullptr;
    client->state = Vesk_Client_State::IDLE;
    if (reconcile.revert_local_changes) vesk_client_revert_local_changes(client, -1);
}

}  // namespace

// =================================================================================================
// Start, step and cancel
// =================================================================================================

void vesk_client_reconcile(Vesk_Client *client) {
    client->is_working = true;
    if (client->state != Vesk_Client_State::IDLE) {
        std::string_view state_name = vesk_enum_name(client->state);
        vesk_log(Vesk_Log_Level::DEBUG, "Cannot reconcile, state: %. Ignoring",
                 state_name.empty() ? std::string_view("unknown") : state_name);
        return;
    }
    Vesk_Client_Reconcile_Request &request = client->reconcile_request;
    if (request.type == Vesk_Reconcile_Type::NONE || !client->workspace) return;
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Client_Reconcile &reconcile = client->reconcile_in_progress;
    double now = vesk_app_clock_now();
    client->time_can_reconcile = now + VESK_RECONCILE_DELAY_SECONDS;

    if (request.type == Vesk_Reconcile_Type::FULL_RELOAD_IGNORE || request.type == Vesk_Reconcile_Type::FULL_DISCARD_CACHED) {
        if (!vesk_workspace_load_ignore(workspace)) {
            vesk_log(Vesk_Log_Level::WARN,
                     "Failed to reload % file, most likely some editor is preventing us from accessing it. Will retry in %s...",
                     VESK_IGNORE_FILE_NAME, VESK_RECONCILE_DELAY_SECONDS);
            return;
        }
    }
    if (request.reload_locks) {
        request.reload_locks = false;
        vesk_ws_file_db_load_locks(workspace);
        Vesk_Project *project = nullptr;
        if (vesk_client_get_branch(client, project)) {
            std::vector<Vesk_Workspace_File *> files;
            for (const Vesk_Workspace_Changelist &ws_cl : workspace->ws_changelists)
                for (Vesk_Workspace_File *ws_file : ws_cl.files)
                    if (needs_automatic_lock(workspace, ws_file)) files.push_back(ws_file);
            if (!files.empty()) vesk_client_request_lock(client, files, Vesk_Lock_Request_Type::AUTOMATIC);
        }
    }

    vesk_workspace_scan_clear_results(reconcile.scan);
    reconcile.scan.ignore_cache = request.ignore_cache;
    reconcile.revert_local_changes = request.revert_local_changes;
    reconcile.type = request.type;
    request.type = Vesk_Reconcile_Type::NONE;
    request.revert_local_changes = false;
    request.ignore_cache = nullptr;
    std::vector<Vesk_Reconcile_Path>().swap(reconcile.reconcile_paths);
    if (reconcile.type >= Vesk_Reconcile_Type::FULL)
        std::vector<Vesk_Reconcile_Path>().swap(request.paths);
    else
        fold_paths(client, request.paths, reconcile.reconcile_paths);

    switch (reconcile.type) {
    case Vesk_Reconcile_Type::FULL_DISCARD_CACHED:
        vesk_log(Vesk_Log_Level::DEBUG, "Reconciling % (discarding all cached data)", workspace->path);
        break;
    case Vesk_Reconcile_Type::FULL:
    case Vesk_Reconcile_Type::FULL_RELOAD_IGNORE: vesk_log(Vesk_Log_Level::DEBUG, "Reconciling %", workspace->path); break;
    default:
        if (reconcile.reconcile_paths.empty()) {
            vesk_log(Vesk_Log_Level::DEBUG, "Reconciling paths, but there wasn't any path to reconcile");
            return;
        }
        if (reconcile.reconcile_paths.size() > 1)
            vesk_log(Vesk_Log_Level::DEBUG, "Reconciling % paths", reconcile.reconcile_paths.size());
        else
            vesk_log(Vesk_Log_Level::DEBUG, "Reconciling %", reconcile.reconcile_paths[0].full_path);
        break;
    }

    client->state = Vesk_Client_State::RECONCILING;
    reconcile.state = State::REBUILDING_WS_FILES;
    reconcile.is_first_reconcile = workspace->ws_file_db.root == nullptr;
    reconcile.time_started = now;
    reconcile.progress_index = 0;
}

void vesk_client_handle_reconcile(Vesk_Client *client) {
    client->is_working = true;
    Vesk_Client_Reconcile &reconcile = client->reconcile_in_progress;
    if (client->state != Vesk_Client_State::RECONCILING || reconcile.state == State::NONE) return;
    if (!client->workspace) {
        vesk_client_reconcile_cancel(client);
        return;
    }
    if (removal_needs_restart(client)) {
        if (reconcile.num_restarts_in_a_row < VESK_RECONCILE_MAX_RESTARTS) {
            restart(client, "a path was removed while the reconcile ran");
            return;
        }
        // The removals wait for the next reconcile of their paths; this one finishes.
    }
    switch (reconcile.state) {
    case State::NONE: return;
    case State::REBUILDING_WS_FILES: step_rebuild(client); return;
    case State::COMPUTING_CHECKSUMS: step_checksums(client); return;
    case State::RECONCILING: step_reconciling(client); return;
    }
}

void vesk_client_reconcile_cancel(Vesk_Client *client) {
    if (client->state != Vesk_Client_State::RECONCILING) return;
    Vesk_Client_Reconcile &reconcile = client->reconcile_in_progress;
    assert_and_break(reconcile.state != State::NONE, "A reconciling client without a reconcile");
    vesk_log(Vesk_Log_Level::DEBUG, "Cancelling reconcile after %s", vesk_app_clock_now() - reconcile.time_started);
    reconcile.state = State::NONE;
    reconcile.progress_index = 0;
    std::vector<Vesk_Reconcile_Path>().swap(reconcile.reconcile_paths);
    std::vector<Vesk_Workspace_File *>().swap(reconcile.scan.ws_files_need_checksums);
    std::vector<Vesk_Workspace_File *>().swap(reconcile.scan.ws_files_need_lock);
    reconcile.checksum_bytes_read = 0;
    reconcile.scan.checksum_bytes_size = 0;
    reconcile.ws_file_checksum_bytes_read = 0;
    close_file(reconcile);
    XXH64_reset(&reconcile.hash_data, CHECKSUM_SEED);
    client->state = Vesk_Client_State::IDLE;
}

void vesk_client_apply_locks_first_reconcile(Vesk_Client *client) {
    if (!client->workspace) return;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    vesk_workspace_apply_locks(client->workspace.get(), project, branch, local_user_id(client));
}
