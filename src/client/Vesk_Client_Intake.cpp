// Change intake: the watcher's callback, the two ways of requesting a reconcile, and the periodic
// full reconcile that stands in for the watcher where it could not watch (see
// Vesk_Client_Reconcile.h).
#include <sys/stat.h>

#include <algorithm>

#include "File_Watcher_Hotfix.h"
#include "Utf8.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Log.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Reconcile.h"
#include "client/Vesk_Client_Shelve.h"
#include "workspace/Vesk_Path_Rules.h"
#include "workspace/Vesk_Rule_Files.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_File.h"
#include "workspace/Vesk_Workspace_Scan.h"

namespace {

using E = File_Change_Event;

// Raises the pending type (never lowers it) and moves the start to 0.3 s from now, but never past
// 2 s after the first change the request holds. A command-line run has no bursts of changes to
// gather while it works: it reconciles at once.
void raise_request(Vesk_Client *client, Vesk_Reconcile_Type type) {
    Vesk_Client_Reconcile_Request &request = client->reconcile_request;
    double now = vesk_app_clock_now();
    if (request.type == Vesk_Reconcile_Type::NONE) request.time_first_requested = now;
    if (request.type < type) request.type = type;
    double delay = client->app->mode == Vesk_Mode::CLI ? 0 : VESK_RECONCILE_DELAY_SECONDS;
    client->time_can_reconcile =
        std::min(now + delay, request.time_first_requested + VESK_RECONCILE_MAX_DELAY_SECONDS);
}

void drop_queued_paths(Vesk_Client *client) {
    std::vector<Vesk_Reconcile_Path>().swap(client->reconcile_request.paths);
}

// A file being uploaded changed: the shelve carrying it would send other bytes than it announced.
void abort_shelve_of_changed_file(Vesk_Client *client, std::string_view relative_path) {
    Vesk_Workspace_File *ws_file = vesk_ws_file_db_get_with_relative_path(client->workspace->ws_file_db, relative_path);
    if (!ws_file) return;
    if (ws_file->state != Vesk_Workspace_File_State::WAITING_UPLOAD && ws_file->state != Vesk_Workspace_File_State::UPLOADING)
        return;
    for (const Vesk_Changelist_Shelve &shelve : client->shelves_in_progress) {
        if (shelve.ws_cl_id != ws_file->transient_data.ws_cl_id) continue;
        uint64_t shelve_id = shelve.id;
        vesk_log(Vesk_Log_Level::WARN, "% was being shelved and was changed, will abort shelve %", relative_path, shelve_id);
        vesk_client_shelve_abort(client, shelve_id, false);
        return;
    }
}

}  // namespace

void vesk_process_file_change(File_Watcher<Vesk_Client> *watcher, File_Change *change, Vesk_Client *client) {
    (void)watcher;
    if (!client->workspace) return;
    const std::string &full_path = change->full_path;
    File_Change_Event events = change->events;
    if (file_change_has(events, E::SCAN_CHILDREN)) {
        vesk_log(Vesk_Log_Level::DEBUG, "Directory '%' was SCAN_CHILDREN", full_path);
        vesk_log(Vesk_Log_Level::INFO,
                 "OS notified that there were too many changes in file system which caused it to discard events. "
                 "Requesting a full reconcile...");
        vesk_client_request_reconcile(client, Vesk_Reconcile_Type::FULL, false, nullptr);
        return;
    }

    bool is_folder = false;
    if (file_change_has(events, E::MOVED_FROM | E::REMOVED)) {
        // Gone from disk: only the tree knows what it was, by this very spelling first (a file and a
        // folder whose names differ only in letter case may both be known).
        Vesk_Workspace_File_Db &db = client->workspace->ws_file_db;
        const std::string &workspace_path = client->workspace->path;
        Vesk_Workspace_File *ws_file = nullptr;
        if (std::string_view(full_path).starts_with(workspace_path)) {
            std::string relative_path = full_path.substr(workspace_path.size());
            ws_file = vesk_ws_file_db_get_with_relative_path_exact(db, relative_path);
            if (!ws_file) ws_file = vesk_ws_file_db_get_with_relative_path_exact(db, relative_path + "/");
        }
        if (!ws_file) ws_file = vesk_ws_file_db_get_with_full_path(db, full_path, workspace_path);
        if (!ws_file) ws_file = vesk_ws_file_db_get_with_full_path(db, full_path + "/", workspace_path);
        if (!ws_file) return;
        is_folder = ws_file->is_directory;
    } else {
        // A link to a folder is no folder of the workspace. A path beneath the workspace is reached
        // from its folder, whatever its depth.
        const std::string &workspace_path = client->workspace->path;
        struct stat st;
        bool found = full_path.starts_with(workspace_path)
                         ? vesk_ws_lstat(workspace_path, std::string_view(full_path).substr(workspace_path.size()), st)
                         : ::lstat(full_path.c_str(), &st) == 0;
        is_folder = found && S_ISDIR(st.st_mode);
    }

    if (!is_folder) {
        vesk_client_request_reconcile(client, Vesk_Reconcile_Path{full_path, events});
        return;
    }
    // A folder's own writes say nothing about its files; a new or moved-in folder is walked whole,
    // since files made in it before it was watched brought no events.
    if (file_change_has(events, E::MODIFIED) && !file_change_has(events, E::ADDED | E::MOVED_TO)) return;
    vesk_client_request_reconcile(client, Vesk_Reconcile_Path{full_path + "/", events});
}

static bool client_reconciles(const Vesk_Client *client) {
    return client->root_file_watcher || client->reconciles_unwatched;
}

void vesk_client_request_reconcile(Vesk_Client *client, const Vesk_Reconcile_Path &reconcile_path) {
    if (!client->workspace || !client_reconciles(client)) return;
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Client_Reconcile_Request &request = client->reconcile_request;
    const std::string &workspace_path = workspace->path;
    std::string_view full_path = reconcile_path.full_path;

    bool is_workspace_folder = full_path == workspace_path ||
                               (full_path.size() + 1 == workspace_path.size() && workspace_path.starts_with(full_path));
    if (!is_workspace_folder && !full_path.starts_with(workspace_path)) return;
    std::string_view relative_path = is_workspace_folder ? std::string_view() : full_path.substr(workspace_path.size());

    if (request.type >= Vesk_Reconcile_Type::FULL && relative_path != VESK_IGNORE_FILE_NAME) return;
    // The workspace's own folders, and anything in them, are no content of it.
    std::string_view first_component = relative_path.substr(0, relative_path.find('/'));
    if (first_component == ".vesk" || first_component == ".vesk_server") return;
    if (relative_path == VESK_LOCKS_FILE_NAME) request.reload_locks = true;
    if (relative_path == VESK_IGNORE_FILE_NAME) {
        vesk_log(Vesk_Log_Level::INFO, "Vesk ignore file changed, requesting reload and full reconcile");
        vesk_client_reconcile_cancel(client);
        vesk_client_request_reconcile(client, Vesk_Reconcile_Type::FULL_RELOAD_IGNORE, false, nullptr);
        return;
    }
    if (vesk_workspace_get_ignore_relative_path(workspace, relative_path) == Vesk_Ignore::IGNORED) return;

    vesk_log(Vesk_Log_Level::DEBUG, "Path '%' changed: %", full_path, reconcile_path.events);
    if (is_workspace_folder) {
        drop_queued_paths(client);
        raise_request(client, Vesk_Reconcile_Type::FULL);
        return;
    }
    request.paths.push_back(reconcile_path);
    raise_request(client, Vesk_Reconcile_Type::PATHS);
    if (client->state == Vesk_Client_State::SHELVING) abort_shelve_of_changed_file(client, relative_path);
}

void vesk_client_request_reconcile(Vesk_Client *client, Vesk_Reconcile_Type reconcile_type, bool revert_local_changes,
                                   Vesk_Ignore_Cache *ignore_cache) {
    if (!client_reconciles(client)) return;
    bool was_pending = client->reconcile_request.type != Vesk_Reconcile_Type::NONE;
    raise_request(client, reconcile_type);
    client->reconcile_request.revert_local_changes = revert_local_changes;
    client->reconcile_request.ignore_cache = ignore_cache;
    // A PATHS request names no path of its own: with none queued there is no burst to gather, so it
    // puts nothing off (the queue of requests waits while a reconcile is pending).
    if (reconcile_type == Vesk_Reconcile_Type::PATHS && !was_pending) client->time_can_reconcile = vesk_app_clock_now();
}

void vesk_client_request_periodic_reconcile(Vesk_Client *client) {
    File_Watcher<Vesk_Client> *watcher = client->root_file_watcher;
    if (!watcher || !(watcher->watch_limit_reached || watcher->has_too_deep_folders) || !client->workspace) return;
    // Anything pending or running covers the tree soon enough, and keeps its own settings.
    if (client->state == Vesk_Client_State::RECONCILING || client->reconcile_request.type != Vesk_Reconcile_Type::NONE)
        return;
    const Vesk_Client_Reconcile &reconcile = client->reconcile_in_progress;
    double period = std::max(VESK_RECONCILE_PERIODIC_SECONDS, 10 * reconcile.last_full_reconcile_seconds);
    if (vesk_app_clock_now() < reconcile.time_last_full_reconcile_ended + period) return;
    vesk_log(Vesk_Log_Level::DEBUG, "Reconciling everything, since some folders are not watched");
    vesk_client_request_reconcile(client, Vesk_Reconcile_Type::FULL, false, nullptr);
}
