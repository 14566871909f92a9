// The scan: builds the workspace's file tree from the disk and the branch's asset history, and
// decides for every file whether it is unchanged, modified, added or deleted. It offers two kinds
// of work to the client's reconcile: a full rebuild of the tree, and the update of one path the
// watcher reported. It never reads file contents: a file whose size, modification time, inode or
// change time differ from what was recorded when it was last hashed is queued for the reconcile's
// hashing pass, which settles its status. It also makes the nodes of tracked files that are missing
// on disk (status DEL).
//
// What the disk offers is taken with care:
//   - entries are examined with lstat: symbolic links, FIFOs, sockets and devices are reported once
//     and skipped, and nothing recurses into, follows or watches through a link;
//   - an entry that cannot be examined is skipped with a WARN; a folder that cannot be listed keeps
//     what was known of it (its previous subtree) and is remembered in `unreadable_paths_norm`, so
//     that the reconcile never turns the files below it into deletions;
//   - names that cannot stand in a workspace (control bytes, invalid UTF-8, too long) are reported
//     once and skipped;
//   - a name that folds onto a tracked asset's path but is spelled otherwise than the name the
//     workspace holds for it is that asset renamed (a change of it), unless the held spelling stands
//     beside it too: then it is a twin that never carries the asset, nor does anything below it;
//   - our own temporary files (".vesk_tmp_<pid>_<n>") are never the user's work; one whose process
//     no longer runs was left by a killed run and is deleted when its folder is listed (the first
//     reconcile after a workspace opens lists every folder).
//
// A full rebuild replaces the tree folder by folder: the old nodes of a folder are destroyed into
// the tree's caches (which carry their data to the new nodes) just before the folder's new nodes
// are made, so a folder that cannot be listed can hand over its old subtree instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>

#include "Dv_Types.h"
#include "File_Watcher_Hotfix.h"
#include "workspace/Vesk_Path_Rules.h"

struct Vesk_Workspace;
struct Vesk_Workspace_File;
struct Vesk_Project;
struct Vesk_Branch;

// =================================================================================================
// Reconcile requests and the ignore inspector's cache
// =================================================================================================

// What a reconcile covers. The order matters: a request only ever raises the pending type.
enum class Vesk_Reconcile_Type : uint8_t { NONE = 0, PATHS = 1, FULL = 2, FULL_RELOAD_IGNORE = 3, FULL_DISCARD_CACHED = 4 };

// One path queued for reconcile: absolute; a folder's ends in '/'.
struct Vesk_Reconcile_Path {
    std::string full_path;
    File_Change_Event events = File_Change_Event{};
};

// One path the scan visited, with its ignore answer (the ignore inspector shows them). The path is
// interned in the workspace's string cache; the holder of the cache releases each reference.
struct Vesk_Ignore_Data {
    std::string_view relative_path_norm;
    Vesk_Ignore ignore = Vesk_Ignore::NOT_IGNORED;
};

struct Vesk_Ignore_Cache {
    std::vector<Vesk_Ignore_Data> data_list;  // in visiting order
};

// =================================================================================================
// One scan's inputs and results
// =================================================================================================

// Set by the caller before each call: the workspace's project and branch in the client's replica
// (either may be null), the local user (for lock flags; 0 when unknown), whether cached file facts
// are thrown away (a reconcile that discards cached data) and where ignore answers go. Filled by
// the scan: the files to hash (each in state COMPUTING_CHECKSUM with checksum 0), their total size,
// the files found modified that the lock rules cover and the user neither holds nor waits for, the
// time spent loading ws_files.db, and the paths that could not be read (normalized; a folder's
// ends in '/', the workspace folder's is empty).
struct Vesk_Workspace_Scan {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = nullptr;
    uint32_t user_id = 0;
    bool discard_cached_data = false;
    Vesk_Ignore_Cache *ignore_cache = nullptr;  // borrowed

    std::vector<Vesk_Workspace_File *> ws_files_need_checksums;
    int64_t checksum_bytes_size = 0;
    std::vector<Vesk_Workspace_File *> ws_files_need_lock;
    double time_loading_fs_data = 0;
    std::vector<std::string> unreadable_paths_norm;

    // Kept from scan to scan: the paths whose skipping was reported (links, FIFOs, sockets,
    // devices, names that cannot be kept, entries that cannot be examined, folders that cannot be
    // listed), so each is reported once until it is seen fine again.
    std::unordered_set<std::string> reported_paths_norm;
};

// Empties the results (not the inputs).
void vesk_workspace_scan_clear_results(Vesk_Workspace_Scan &scan);
// True when the normalized path is, or lies below, a path that could not be read in this scan.
bool vesk_workspace_scan_is_unreadable(const Vesk_Workspace_Scan &scan, std::string_view relative_path_norm);

// =================================================================================================
// File facts
// =================================================================================================

// The facts of an entry as lstat gives them.
struct Vesk_OS_File_Stats {
    struct stat data = {};
};

int64_t vesk_get_os_file_size(const Vesk_OS_File_Stats &stats);
// The modification time in the shared time unit (femtoseconds since the system's epoch).
Vesk_Time vesk_get_os_file_time(const Vesk_OS_File_Stats &stats);
// A digest of inode number and change time, never 0: it changes when the file is replaced or its
// content is written, even when size and modification time are put back.
uint32_t vesk_get_os_file_stamp(const Vesk_OS_File_Stats &stats);
// The facts of the entry at `relative_path` beneath the workspace folder `root`, reached one folder
// at a time (so at any depth) without following a link. False, with errno, when it cannot be
// examined.
bool vesk_get_os_file_stats(std::string_view root, std::string_view relative_path, Vesk_OS_File_Stats &stats);

// A hash is not trusted later when the file was modified within this many seconds of the hash: a
// write in that window may leave size and modification time as they were on a coarse clock.
constexpr double VESK_WS_FILE_TIMESTAMP_GRANULARITY_SECONDS = 2.0;
// Whether a file hashed at `hash_time` with modification time `file_time` may be trusted later.
bool vesk_ws_file_hash_is_trustworthy(Vesk_Time file_time, Vesk_Time hash_time);

// =================================================================================================
// Building nodes
// =================================================================================================

// What a node is made from: a path as found on disk and its lower-cased form (a folder's ending in
// '/', both empty for the workspace folder), the file's facts (0 for folders and deleted nodes)
// and its asset (0: untracked, or the workspace has no branch).
struct Vesk_Workspace_File_Create_Data {
    std::string_view relative_path;
    std::string_view relative_path_norm;
    bool is_deleted = false;
    bool is_directory = false;
    int64_t size = 0;
    Vesk_Time time;
    uint32_t fs_stamp = 0;
    uint32_t asset_id = 0;
};

// Makes one node and decides its status from its cached data and the workspace's revision of its
// asset; queues it for hashing, for a lock request and into a workspace changelist as needed. Null
// when the path cannot stand in a workspace (reported). The parent link is the caller's.
Vesk_Workspace_File *vesk_ws_file_db_create(Vesk_Workspace *workspace, Vesk_Workspace_Scan &scan,
                                            const Vesk_Workspace_File_Create_Data &create_data);

// The DEL node of a tracked asset missing on disk, linked after its siblings; missing parent
// folders become DEL nodes first. Null when the asset's path cannot be built.
Vesk_Workspace_File *vesk_ws_file_db_create_deleted(Vesk_Workspace *workspace, Vesk_Workspace_Scan &scan,
                                                    uint32_t asset_id);

// Builds one folder's subtree from disk. `old_node` (may be null) is the folder's node of the tree
// being replaced; it is always used up: destroyed into the caches, or, when the folder cannot be
// listed, returned as it was (its parent link cleared) so that nothing known is lost. Null without
// `error` for an ignored folder (or an ignored one left without children); null with `error` when
// the folder cannot be listed and there was nothing to keep.
Vesk_Workspace_File *vesk_ws_file_db_process_directory(Vesk_Workspace *workspace, Vesk_Workspace_Scan &scan,
                                                       std::string_view relative_path,
                                                       Vesk_Workspace_File *old_node, bool &error);
// Builds the node of one regular file (stats taken here when null). Null without `error` when the
// file is ignored or is no regular file (reported once); null with `error` when it cannot be
// examined.
Vesk_Workspace_File *vesk_ws_file_db_process_file(Vesk_Workspace *workspace, Vesk_Workspace_Scan &scan,
                                                  std::string_view relative_path, const Vesk_OS_File_Stats *stats,
                                                  bool &error);
// A known file changed on disk: takes the new facts (folder sizes follow) and queues it for hashing;
// status, changelist and flags stay until the hash is known.
void vesk_ws_file_db_process_existing_file(Vesk_Workspace_File *ws_file, const Vesk_OS_File_Stats &stats,
                                           Vesk_Workspace_Scan &scan);

// One step of the reconcile: a full rebuild when `type` is FULL or above, or the tree has no root
// yet (a PATHS reconcile without a path becomes FULL), else the update of the one path. False when
// the path could not be processed (its parent folder is unknown, it cannot be examined, a modified
// folder is unknown); true otherwise, also when there was nothing to do. The first full rebuild of
// a workspace on a branch loads ws_files.db and the workspace changelists first and applies the
// branch's locks after.
bool vesk_ws_file_db_reconcile(Vesk_Workspace *workspace, Vesk_Workspace_Scan &scan, Vesk_Reconcile_Type &type,
                               const Vesk_Reconcile_Path &reconcile_path);

// Sets the lock flags of every file of the branch's lock table from its lock record.
void vesk_workspace_apply_locks(Vesk_Workspace *workspace, Vesk_Project *project, Vesk_Branch *branch, uint32_t user_id);
