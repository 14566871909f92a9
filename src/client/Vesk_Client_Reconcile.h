// Change intake and reconcile: file-system events and other code's writes become debounced
// reconcile requests, and a requested reconcile rebuilds the file tree (whole or single paths),
// hashes what may have changed over several ticks, and sorts changed files into workspace
// changelists.
//
// A request waits 0.3 s after the latest change, so a burst is reconciled once, but never more
// than 2 s after the first change it holds: a program that writes into the workspace without pause
// cannot put the reconcile off for ever. A file that cannot be read is reported once and left as
// changed; it does not restart the reconcile. When the system's inotify watch limit left folders
// unwatched, the whole tree is reconciled periodically instead.
//
// States of `Vesk_Client_Reconcile`:
//   NONE --start--> REBUILDING_WS_FILES --tree rebuilt--> COMPUTING_CHECKSUMS --all hashed--> RECONCILING
//   REBUILDING_WS_FILES --nothing to hash--> RECONCILING --files sorted--> NONE
//   any --cancel, or restart (a FULL reconcile requested 0.3 s later)--> NONE
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#ifndef XXH_STATIC_LINKING_ONLY
#define XXH_STATIC_LINKING_ONLY
#endif
#include <xxhash.h>

#include "File_Watcher_Hotfix.h"
#include "workspace/Vesk_Workspace_File.h"
#include "workspace/Vesk_Workspace_Scan.h"

struct Vesk_Client;
struct Vesk_Workspace_File;

// How long a request waits after the latest change, and at most after the first one.
constexpr double VESK_RECONCILE_DELAY_SECONDS = 0.3;
constexpr double VESK_RECONCILE_MAX_DELAY_SECONDS = 2.0;
// Bytes read at once while hashing.
constexpr int64_t VESK_RECONCILE_BUFFER_SIZE = 4 * 1024 * 1024;
// Removals seen during a full reconcile restart it at most this many times in a row; after that it
// finishes and the removals are reconciled next, so a program that keeps deleting files cannot
// keep the workspace from ever being reconciled.
constexpr int64_t VESK_RECONCILE_MAX_RESTARTS = 3;
// While the watcher misses folders, a full reconcile runs this long after the last one ended, and
// at least ten times as long as the last one took.
constexpr double VESK_RECONCILE_PERIODIC_SECONDS = 10.0;

// The pending reconcile. `time_first_requested` is when the oldest change it holds arrived
// (application clock; meaningful while `type` is not NONE).
struct Vesk_Client_Reconcile_Request {
    Vesk_Reconcile_Type type = Vesk_Reconcile_Type::NONE;
    std::vector<Vesk_Reconcile_Path> paths;
    bool revert_local_changes = false;
    bool reload_locks = false;
    Vesk_Ignore_Cache *ignore_cache = nullptr;  // borrowed; null when nobody asked
    double time_first_requested = 0;
};

enum class Vesk_Client_Reconcile_State : uint8_t {
    NONE = 0,
    REBUILDING_WS_FILES = 1,
    COMPUTING_CHECKSUMS = 2,
    RECONCILING = 3,
};

// The facts of a file at the time it could not be read, so that it is reported once per state.
struct Vesk_Reconcile_Unreadable {
    Vesk_Workspace_File_Fs_Data fs_data;
    uint32_t fs_stamp = 0;
};

// The running reconcile. What the tree rebuild hands over (files to hash and their total size,
// files to lock, the ignore inspector's cache, the time spent loading ws_files.db, the paths that
// could not be read) lives in `scan`. `file` is the descriptor of the file being hashed (-1: none);
// it stays open across steps and is closed with the session.
struct Vesk_Client_Reconcile {
    Vesk_Client_Reconcile_State state = Vesk_Client_Reconcile_State::NONE;
    Vesk_Reconcile_Type type = Vesk_Reconcile_Type::NONE;
    bool revert_local_changes = false;
    bool is_first_reconcile = false;
    double time_started = 0;
    double time_started_checksums = 0;
    double time_started_reconciling = 0;
    int64_t progress_index = 0;
    std::vector<Vesk_Reconcile_Path> reconcile_paths;
    Vesk_Workspace_Scan scan;
    int64_t ws_file_checksum_bytes_read = 0;
    int64_t checksum_bytes_read = 0;
    int file = -1;
    std::vector<uint8_t> file_buffer;
    XXH64_state_t hash_data = {};

    int64_t num_restarts_in_a_row = 0;
    // Files reported unreadable, by normalized path, with the facts they had then.
    std::unordered_map<std::string, Vesk_Reconcile_Unreadable> unreadable_files;
    double time_last_full_reconcile_ended = 0;  // application clock; 0 before the first
    double last_full_reconcile_seconds = 0;

    Vesk_Client_Reconcile() = default;
    Vesk_Client_Reconcile(const Vesk_Client_Reconcile &) = delete;
    Vesk_Client_Reconcile &operator=(const Vesk_Client_Reconcile &) = delete;
    ~Vesk_Client_Reconcile();
};

// =================================================================================================
// Change intake
// =================================================================================================

// The watcher's callback: queues at most one path or raises the pending type.
void vesk_process_file_change(File_Watcher<Vesk_Client> *watcher, File_Change *change, Vesk_Client *client);
// Queue one changed path (the request keeps its own copy). Nothing without a watcher.
void vesk_client_request_reconcile(Vesk_Client *client, const Vesk_Reconcile_Path &reconcile_path);
// Raise the pending type and take the given revert flag and ignore cache. Nothing without a watcher.
void vesk_client_request_reconcile(Vesk_Client *client, Vesk_Reconcile_Type reconcile_type, bool revert_local_changes,
                                   Vesk_Ignore_Cache *ignore_cache);
// Abandon the reconcile that is running (nothing unless the client is RECONCILING).
void vesk_client_reconcile_cancel(Vesk_Client *client);
// While the watcher reports that the watch limit left folders unwatched, requests a FULL reconcile
// once the period since the last full reconcile has passed. The update loop calls it every pass.
void vesk_client_request_periodic_reconcile(Vesk_Client *client);

// =================================================================================================
// Reconcile
// =================================================================================================

// Start a reconcile from the pending request; the update loop calls it when the client is IDLE, a
// type is pending and its delay has passed.
void vesk_client_reconcile(Vesk_Client *client);
// One step of the running reconcile, sliced against the tick's budget.
void vesk_client_handle_reconcile(Vesk_Client *client);

// Sets the lock flags of the workspace's files from the branch's lock table, for the session's
// user (the connection's, else the replica's user with the session's e-mail; nothing when unknown).
void vesk_client_apply_locks_first_reconcile(Vesk_Client *client);

// =================================================================================================
// Seams for tests
// =================================================================================================

// The calls with which hashing opens and reads files; a null member means the system's.
struct Vesk_Reconcile_File_System {
    int (*open)(const char *path, int flags) = nullptr;
    long (*read)(int fd, void *buffer, unsigned long size) = nullptr;
};
void vesk_reconcile_set_file_system(const Vesk_Reconcile_File_System &file_system);
