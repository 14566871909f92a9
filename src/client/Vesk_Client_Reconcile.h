// Change intake and reconcile: file-system events and other code's writes become debounced
// reconcile requests, and a requested reconcile rebuilds the file tree (whole or single paths),
// hashes what may have changed over several ticks, and sorts changed files into workspace
// changelists.
//
// States of `Vesk_Client_Reconcile`:
//   NONE --start--> REBUILDING_WS_FILES --tree rebuilt--> COMPUTING_CHECKSUMS --all hashed--> RECONCILING
//   RECONCILING --files sorted--> NONE; any --cancel--> NONE
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#ifndef XXH_STATIC_LINKING_ONLY
#define XXH_STATIC_LINKING_ONLY
#endif
#include <xxhash.h>

#include "File_Watcher_Hotfix.h"

struct Vesk_Client;
struct Vesk_Workspace_File;
struct Vesk_Ignore_Cache;

// A request only ever raises the pending type.
enum class Vesk_Reconcile_Type : uint8_t { NONE = 0, PATHS = 1, FULL = 2, FULL_RELOAD_IGNORE = 3, FULL_DISCARD_CACHED = 4 };

// One path queued for reconcile; a folder's ends in '/'.
struct Vesk_Reconcile_Path {
    std::string full_path;
    File_Change_Event events = File_Change_Event{};
};

// The pending reconcile.
struct Vesk_Client_Reconcile_Request {
    Vesk_Reconcile_Type type = Vesk_Reconcile_Type::NONE;
    std::vector<Vesk_Reconcile_Path> paths;
    bool revert_local_changes = false;
    bool reload_locks = false;
    Vesk_Ignore_Cache *ignore_cache = nullptr;  // borrowed; null when nobody asked
};

enum class Vesk_Client_Reconcile_State : uint8_t {
    NONE = 0,
    REBUILDING_WS_FILES = 1,
    COMPUTING_CHECKSUMS = 2,
    RECONCILING = 3,
};

// The running reconcile.
struct Vesk_Client_Reconcile {
    Vesk_Client_Reconcile_State state = Vesk_Client_Reconcile_State::NONE;
    Vesk_Reconcile_Type type = Vesk_Reconcile_Type::NONE;
    bool revert_local_changes = false;
    bool is_first_reconcile = false;
    double time_started = 0;
    double time_started_checksums = 0;
    double time_started_reconciling = 0;
    double time_loading_fs_data = 0;
    int64_t progress_index = 0;
    std::vector<Vesk_Reconcile_Path> reconcile_paths;
    std::vector<Vesk_Workspace_File *> ws_files_need_checksums;
    int64_t ws_file_checksum_bytes_read = 0;
    int64_t checksum_bytes_read = 0;
    int64_t checksum_bytes_size = 0;
    std::vector<Vesk_Workspace_File *> ws_files_need_lock;
    FILE *file = nullptr;
    std::vector<uint8_t> file_buffer;
    XXH64_state_t hash_data = {};
    Vesk_Ignore_Cache *ignore_cache = nullptr;
};

// The watcher's callback: queues at most one path or raises the pending type.
void vesk_process_file_change(File_Watcher<Vesk_Client> *watcher, File_Change *change, Vesk_Client *client);
// Queue one changed path (the request keeps its own copy).
void vesk_client_request_reconcile(Vesk_Client *client, const Vesk_Reconcile_Path &reconcile_path);
// Raise the pending type.
void vesk_client_request_reconcile(Vesk_Client *client, Vesk_Reconcile_Type reconcile_type, bool revert_local_changes,
                                   Vesk_Ignore_Cache *ignore_cache);
// Abandon the reconcile that is running.
void vesk_client_reconcile_cancel(Vesk_Client *client);
// Start a reconcile from the pending request, then step it.
void vesk_client_reconcile(Vesk_Client *client);
void vesk_client_handle_reconcile(Vesk_Client *client);
