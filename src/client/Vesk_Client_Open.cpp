// Opening a workspace in a client: the session's lock and log file in ".vesk/" (which keep a second
// client off the workspace), "workspace.cfg", the watcher with the first full reconcile, the
// replica of the server's administration data, the workspace's place in it, the expiry of old
// downloads, and the connection when it was asked for.
#include <cstdio>
#include <cstdlib>

#include "Circular_Buffer.h"
#include "Dv_Types.h"
#include "File_Watcher_Hotfix.h"
#include "app/Vesk_App.h"
#include "base/Vesk_Exit.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Reconcile.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Firewall.h"
#include "store/Vesk_Manifest.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_File.h"
#include "workspace/Vesk_Workspace_Scan.h"
#include "workspace/Vesk_Workspace_Ui.h"

// The watcher's event buffer, in bytes.
constexpr int32_t VESK_CLIENT_WATCHER_BUFFER_SIZE = 16384;

// =================================================================================================
// Opening
// =================================================================================================

// A second client on the workspace, or a log file that cannot be opened: nothing of the session can
// be trusted to clean up, so the process ends at once.
[[noreturn]] static void client_exit_fatal() {
    std::fflush(stdout);
    std::_Exit(VESK_EXIT_FAILURE);
}

// The lines the windowed client logged before any workspace was open, oldest first, so that the
// session's log tells the whole story.
static void client_copy_startup_log(Vesk_Client *client, Vesk_Logger_Data<32> *startup_log) {
    if (!startup_log || !startup_log->memory_buffer || !client->logger_data.memory_buffer) return;
    Circular_Buffer<Vesk_Log_Entry, 32> &from = *startup_log->memory_buffer;
    for (int64_t i = 0; i < from.count; i++) {
        const Vesk_Log_Entry *entry = circular_buffer_get(from, i);
        vesk_log_memory_add(&client->logger_data, entry->msg, entry->level);
    }
}

// The workspace's project and branch in the replica. A binding the replica does not know yet is
// kept: the replica may simply be behind the server, and the next sync brings them.
static Vesk_Project *client_check_workspace_binding(Vesk_Client *client) {
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    if (!project || !branch) {
        if (workspace->project_id != 0 || workspace->branch_id != 0) {
            vesk_log(Vesk_Log_Level::WARN,
                     "The local copy of the server's data does not know the workspace's project % or branch % yet; "
                     "keeping them until the next sync",
                     workspace->project_id, workspace->branch_id);
        }
        return project;
    }
    vesk_branch_init(branch, project,
                     vesk_client_get_path_talloc(client, workspace->project_id, workspace->branch_id));
    if (workspace->current_cl_id != 0 && workspace->current_cl_id > project->cl_db.cl_entries.size()) {
        vesk_log(Vesk_Log_Level::ERROR,
                 "Workspace should be on changelist %, however this changelist does not exit. This workspace has "
                 "been tampered with or belonged to another server, so clearing our current changelist.",
                 vesk_cl_id_tprint(workspace->current_cl_id));
        workspace->current_cl_id = 0;
        std::vector<uint32_t>().swap(workspace->committed_cl_ids);
        vesk_workspace_save(workspace);
    }
    return project;
}

Vesk_Client *vesk_client_create_from_workspace(Vesk_App *app, std::string_view workspace_path, bool listen_to_filesystem,
                                               bool with_ui, Vesk_Logger_Output logger_output,
                                               Vesk_Logger_Data<32> *startup_log, bool auto_connect, bool auto_sync) {
    Vesk_Client *client = vesk_client_create(app, {}, {}, {}, logger_output);
    // Every line of the open goes to this session's log; the caller's logger comes back after.
    Vesk_Client_Log_Scope log_scope(client);

    client_copy_startup_log(client, startup_log);
    if (!vesk_client_init_workspace(client, workspace_path, listen_to_filesystem, with_ui)) {
        vesk_client_destroy(client);
        return nullptr;
    }

    // Damaged replica files are moved aside by the loader; a sync brings their data again.
    if (!vesk_client_load_replica(client)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to open admin log, aborting");
        vesk_client_destroy(client);
        return nullptr;
    }

    if (Vesk_Project *project = client_check_workspace_binding(client))
        vesk_client_expire_downloads(client, project, vesk_time_get_real_time());

    if (auto_connect && !client->host.empty() && !client->port.empty() && !client->email.empty()) {
        client->workspace->auto_sync = auto_sync;
        vesk_client_connect(client);
    }
    return client;
}

bool vesk_client_init_workspace(Vesk_Client *client, std::string_view workspace_path, bool listen_to_filesystem,
                                bool with_ui) {
    assert_and_break(!client->workspace, "The session already has a workspace");
    client->workspace = std::make_unique<Vesk_Workspace>();
    Vesk_Workspace *workspace = client->workspace.get();
    workspace->path = std::string(workspace_path);
    for (char &c : workspace->path)
        if (c == '\\') c = '/';
    vesk_ws_file_db_init(workspace->ws_file_db, &client->string_cache);

    // One client per workspace: the lock is taken before the log file, so a second client never
    // moves the first one's log aside.
    std::string data_folder(vesk_client_get_path_talloc(client, ""));
    bool is_locked = vesk_workspace_create_data_folder(workspace, {}) &&
                     vesk_instance_lock_acquire(client->workspace_lock, data_folder);
    if (!is_locked || !vesk_log_open_file(&client->logger_data, data_folder)) {
        vesk_log(Vesk_Log_Level::ERROR, "Are you sure you don't have another Vesk client running on %?", workspace_path);
        client_exit_fatal();
    }

    bool is_refused = false;
    if (!vesk_workspace_load(workspace, client->app->version, is_refused) && is_refused) return false;
    client->host = workspace->host;
    client->port = workspace->port;
    client->email = workspace->email;

    client->logger_data.filter_level = workspace->log_level;
    vesk_log_reload(&client->logger_data);
    if (with_ui) {
        workspace->ui = std::make_unique<Vesk_Workspace_Ui>();
        vesk_workspace_ui_set_path(workspace, workspace->path);
    }

    if (listen_to_filesystem) {
        client->root_file_watcher = new File_Watcher<Vesk_Client>();
        // A watcher that cannot start has said why; the session then sees no changes by itself.
        init(*client->root_file_watcher, vesk_process_file_change, client, File_Change_Event::ALL_EVENTS, 0.0f, true,
             false, VESK_CLIENT_WATCHER_BUFFER_SIZE);
        std::string root = workspace->path;
        if (!root.empty()) root.pop_back();
        add_directories(*client->root_file_watcher, std::span<const std::string>(&root, 1));
        vesk_client_request_reconcile(client, Vesk_Reconcile_Type::FULL, false, nullptr);
    }
    return true;
}

bool vesk_client_set_connection_settings(Vesk_Client *client, std::string_view host, std::string_view port,
                                         std::string_view email) {
    client->host = std::string(host);
    client->port = std::string(port);
    client->email = std::string(email);
    if (!client->workspace) return true;
    Vesk_Workspace *workspace = client->workspace.get();
    workspace->host = client->host;
    workspace->port = client->port;
    workspace->email = client->email;
    return vesk_workspace_save(workspace);
}

void vesk_client_set_log_level(Vesk_Client *client, Vesk_Log_Level log_level) {
    client->logger_data.filter_level = log_level;
    if (client->workspace) {
        client->workspace->log_level = log_level;
        vesk_workspace_save(client->workspace.get());
    }
    vesk_log_reload(&client->logger_data);
}

// =================================================================================================
// Expired downloads
// =================================================================================================

void vesk_client_expire_downloads(Vesk_Client *, Vesk_Project *project, Vesk_Time now) {
    std::vector<Vesk_Manifest_Db_Entry> entries;
    vesk_project_load_manifest_db(project, entries);
    size_t count_before = entries.size();
    for (size_t i = 0; i < entries.size();) {
        const Vesk_Manifest_Db_Entry &entry = entries[i];
        if (vesk_time_less(now, entry.time_expires)) {
            i++;
            continue;
        }
        // The revision's record shares the folder with the download and stays.
        if (!vesk_project_remove_manifest_files(project, entry.shelf_id.cl_id, entry.shelf_id.cl_revision))
            vesk_log(Vesk_Log_Level::WARN, "Failed to delete the expired download %",
                     vesk_project_get_cl_revision_path_talloc(project, entry.shelf_id.cl_id, entry.shelf_id.cl_revision, ""));
        // The last entry moves in and is looked at next.
        entries[i] = entries.back();
        entries.pop_back();
    }
    if (entries.size() != count_before) vesk_project_save_manifest_db(project, entries);
}
