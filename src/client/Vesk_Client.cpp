// The session record: constructor, destructor, lookups, paths, and the sending of requests with
// the backlog.
#include "client/Vesk_Client.h"

#include "Debug_Helper.h"
#include "File_Watcher_Hotfix.h"
#include "String_Cache.h"
#include "app/Vesk_App.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Plugin.h"
#include "client/Vesk_Client_Status.h"
#include "client/Vesk_Queued_Request.h"
#include "store/Vesk_Admin_Log.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Command_Enums.h"
#include "wire/Vesk_Connection.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_File.h"

// Never reused within the process: windows find their session by this number.
static int64_t last_session_id = 0;

// =================================================================================================
// Record
// =================================================================================================

Vesk_Client *vesk_client_create(Vesk_App *app, std::string_view host, std::string_view port, std::string_view email,
                                Vesk_Logger_Output logger_output) {
    Vesk_Client *client = new Vesk_Client();
    client->session_id = ++last_session_id;
    client->app = app;
    if (!host.empty()) client->host = host;
    if (!port.empty()) client->port = port;
    if (!email.empty()) client->email = email;
    vesk_log_init(&client->logger_data, logger_output, Vesk_Log_Level::INFO);
    string_cache_init(client->string_cache, VESK_CLIENT_STRING_CACHE_ENTRIES);
    vesk_user_db_init(client->user_db);
    client->connection = vesk_connection_create();
    client->time_can_free_cls = vesk_app_clock_now() + VESK_CLIENT_FREE_CLS_INTERVAL;
    return client;
}

static void client_scope_logger(std::string_view message, void *data, Vesk_Log_Level level) {
    Vesk_Client_Log_Scope *scope = (Vesk_Client_Log_Scope *)data;
    logger<VESK_CLIENT_LOG_ENTRIES>(message, &scope->client->logger_data, level);
    if (scope->forwards) scope->previous.proc(message, scope->previous.data, level);
}

Vesk_Client_Log_Scope::Vesk_Client_Log_Scope(Vesk_Client *c) : client(c) {
    previous = vesk_log_get_current_logger();
    if (previous.data == &client->logger_data || previous.data == this) return;
    forwards = previous.proc && client->logger_data.output != Vesk_Logger_Output::CONSOLE;
    is_installed = true;
    vesk_log_set_current_logger({client_scope_logger, this});
}

Vesk_Client_Log_Scope::~Vesk_Client_Log_Scope() {
    if (is_installed) vesk_log_set_current_logger(previous);
}

// Ends what the session has going outside its memory: its plug-in channel, a built-in server,
// external tools, a get's temporary files, the file watcher, the connection, held requests and the
// admin log. With `release_memory` the workspace tree, the replica and the string cache are freed too.
static void client_end(Vesk_Client *client, bool release_memory) {
    vesk_client_close_plugin(client);
    if (client->workspace && vesk_client_is_built_in_server_running(client)) vesk_client_end_built_in_server(client);
    vesk_client_end_tools(client);
    // A get still running (a run interrupted) takes its temporary files with it.
    vesk_client_get_free(client->get_in_progress);
    if (client->root_file_watcher) {
        deinit(*client->root_file_watcher);
        delete client->root_file_watcher;
        client->root_file_watcher = nullptr;
    }
    if (release_memory) {
        // The workspace's file tree interns its paths in the session's cache: it goes first.
        if (client->workspace) vesk_ws_file_db_deinit(client->workspace->ws_file_db);
        client->workspace.reset();
    }
    vesk_connection_destroy(client->connection);
    client->connection = nullptr;
    for (Vesk_Command_Request &request : client->requests.entries) vesk_command_reset(request);
    if (client->admin_log.file >= 0) vesk_admin_log_close(client->admin_log);
    if (release_memory) {
        vesk_user_db_deinit(client->user_db);
        string_cache_deinit(client->string_cache);
    }
}

// Sessions ended with their memory kept for the process's exit, still reachable from here. The
// list itself is never destroyed, so no exit handler sees them unreachable.
static std::vector<Vesk_Client *> *clients_kept_for_exit = nullptr;

static void client_destroy(Vesk_Client *client, bool release_memory) {
    if (!client) return;
    // The session's last lines (its built-in server stopping) belong in its own log.
    Vesk_Current_Logger previous_logger = vesk_log_get_current_logger();
    vesk_log_set_current_logger(vesk_log_make_current_logger(&client->logger_data));
    vesk_log(Vesk_Log_Level::DEBUG, "Destroying Client...");
    client_end(client, release_memory);
    // A caller that had made this session's logger current gets none rather than a freed one; a
    // scope of this session gets the logger from before it.
    if (previous_logger.data == &client->logger_data) previous_logger = {};
    if (previous_logger.proc == client_scope_logger && ((Vesk_Client_Log_Scope *)previous_logger.data)->client == client)
        previous_logger = ((Vesk_Client_Log_Scope *)previous_logger.data)->previous;
    vesk_log_set_current_logger(previous_logger);
    vesk_log_deinit(&client->logger_data, false);
    // Last: the workspace may be opened again by a new session as soon as this one is gone.
    vesk_instance_lock_release(client->workspace_lock);
    if (release_memory)
        delete client;
    else {
        if (!clients_kept_for_exit) clients_kept_for_exit = new std::vector<Vesk_Client *>();
        clients_kept_for_exit->push_back(client);
    }
}

void vesk_client_destroy(Vesk_Client *client) { client_destroy(client, true); }

void vesk_client_destroy_for_exit(Vesk_Client *client) { client_destroy(client, false); }

// =================================================================================================
// Paths
// =================================================================================================

std::string_view vesk_client_get_path_talloc(const Vesk_Client *client, std::string_view sub_path) {
    assert_and_break(client->workspace != nullptr, "A client path needs a workspace");
    std::string_view workspace_path = client->workspace ? std::string_view(client->workspace->path) : "";
    return vesk_tprint("%0%0%", workspace_path, VESK_WORKSPACE_DATA_FOLDER, sub_path);
}

std::string_view vesk_client_get_path_talloc(const Vesk_Client *client, uint32_t project_id) {
    assert_and_break(project_id != 0, "Project path of project 0");
    return vesk_client_get_path_talloc(client, vesk_tprint("%/", project_id));
}

std::string_view vesk_client_get_path_talloc(const Vesk_Client *client, uint32_t project_id, uint32_t branch_id) {
    assert_and_break(project_id != 0 && branch_id != 0, "Branch path of project % branch %", project_id, branch_id);
    return vesk_client_get_path_talloc(client, vesk_tprint("%/%/", project_id, branch_id));
}

std::string_view vesk_client_get_branch_path_talloc(const Vesk_Client *client, std::string_view file_path) {
    bool has_branch_path = client->workspace && !client->workspace->branch_path.empty();
    assert_and_break(has_branch_path, "Branch path asked of a workspace without a branch");
    return vesk_tprint("%0%", has_branch_path ? std::string_view(client->workspace->branch_path) : "", file_path);
}

// =================================================================================================
// Lookups
// =================================================================================================

Vesk_User *vesk_client_get_user(Vesk_Client *client, uint32_t user_id) {
    if (user_id == 0) {
        user_id = client->connection->user_id;
        if (user_id == 0) return vesk_user_db_get_by_email(client->user_db, client->email);
    }
    return vesk_user_db_get(client->user_db, user_id);
}

bool vesk_client_is_connected(const Vesk_Client *client) {
    return client->connection->state == Vesk_Connection_State::AUTHENTICATED;
}

void vesk_client_get_status(const Vesk_Client *client, Vesk_Client_Status &status) {
    status = {};
    status.session_id = client->session_id;
    status.host = client->host;
    status.port = client->port;
    status.email = client->email;
    status.connection_state = client->connection->state;
    status.login_state = client->login_state;
    status.login_refusal = client->login_refusal;
    status.state = client->state;
    status.user_id = client->connection->user_id;
    status.time_can_reconnect = client->time_can_reconnect;
    status.server_is_silent = client->server_is_silent;
    status.is_working = client->is_working;
    status.num_queued_requests = (int64_t)client->request_queue.requests.size();
    if (const Vesk_Workspace *workspace = client->workspace.get()) {
        status.has_workspace = true;
        status.workspace_path = workspace->path;
        status.project_id = workspace->project_id;
        status.branch_id = workspace->branch_id;
    }
}

Vesk_Project *vesk_client_get_project(Vesk_Client *client, uint32_t project_id) {
    if (project_id == 0 || project_id > client->project_db.projects.size()) return nullptr;
    return &client->project_db.projects[project_id - 1];
}

const Vesk_Project *vesk_client_get_project(const Vesk_Client *client, uint32_t project_id) {
    return vesk_client_get_project(const_cast<Vesk_Client *>(client), project_id);
}

Vesk_Project *vesk_client_get_project(Vesk_Client *client) {
    return client->workspace ? vesk_client_get_project(client, client->workspace->project_id) : nullptr;
}

std::string_view vesk_client_asset_text_tprint(Vesk_Client *client, uint32_t asset_id) {
    Vesk_Project *project = vesk_client_get_project(client);
    const Vesk_Workspace_File *ws_file =
        project && asset_id != 0 ? vesk_workspace_get_with_asset_id(client->workspace.get(), project, asset_id) : nullptr;
    if (ws_file && !ws_file->relative_path.empty()) return vesk_tprint("%", ws_file->relative_path);
    return vesk_asset_id_tprint(asset_id);
}

std::string_view vesk_client_shelf_text_tprint(Vesk_Client *client, Vesk_Shelf_Id shelf_id) {
    return vesk_project_shelf_text_tprint(vesk_client_get_project(client), shelf_id);
}

Vesk_Branch *vesk_client_get_branch(Vesk_Client *client, uint32_t project_id, uint32_t branch_id,
                                    Vesk_Project *&project) {
    project = vesk_client_get_project(client, project_id);
    if (!project || branch_id == 0 || branch_id > project->branch_db.branches.size()) return nullptr;
    return &project->branch_db.branches[branch_id - 1];
}

Vesk_Branch *vesk_client_get_branch(Vesk_Client *client, Vesk_Project *&project) {
    if (!client->workspace) {
        project = nullptr;
        return nullptr;
    }
    return vesk_client_get_branch(client, client->workspace->project_id, client->workspace->branch_id, project);
}

void vesk_client_fail_without_branch(Vesk_Client *client, std::string_view what) {
    // A binding the replica does not know yet is kept (the next sync brings it); only a workspace
    // that never chose a branch needs the user.
    if (client->workspace && client->workspace->branch_id != 0) {
        vesk_client_fail_current(client,
                                 "Cannot %: the local copy of the server's data does not know this workspace's "
                                 "project % and branch % yet; run it again while the server can be reached",
                                 what, client->workspace->project_id, client->workspace->branch_id);
        return;
    }
    vesk_client_fail_current(client,
                             "Cannot %: this workspace is on no branch yet. Choose one with: vesk switch-branch "
                             "-project <project name/id> -branch <branch name/id>",
                             what);
}

Vesk_Branch *vesk_client_require_branch(Vesk_Client *client, std::string_view what, Vesk_Project *&project) {
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    if (!branch) vesk_client_fail_without_branch(client, what);
    return branch;
}

Vesk_Project *vesk_client_get_project_by_id_or_name(Vesk_Client *client, std::string_view project_id_or_name) {
    uint32_t project_id = 0;
    Vesk_Project *project = vesk_client_find_project(client, project_id_or_name, project_id);
    if (!project && project_id != 0)
        vesk_client_refuse_current(client, Vesk_Command_Error::PROJECT_UNKNOWN_ID, "", "No project with id %", project_id);
    if (!project && project_id == 0)
        vesk_client_refuse_current(client, Vesk_Command_Error::PROJECT_UNKNOWN_NAME, "", "No project with name %",
                                   project_id_or_name);
    return project;
}

// =================================================================================================
// Sending requests
// =================================================================================================

bool vesk_client_can_push_request(const Vesk_Client *client) {
    return vesk_connection_can_push_request(*client->connection);
}

bool vesk_client_can_run_online_request(const Vesk_Client *client) {
    return vesk_client_is_connected(client) && vesk_client_can_push_request(client);
}

// Before the login has completed only the login requests go out; the rest wait in the backlog
// instead of being refused by the connection.
static bool connection_takes(const Vesk_Client *client, const Vesk_Command_Request &request) {
    if (!vesk_client_can_push_request(client)) return false;
    if (client->connection->state == Vesk_Connection_State::AUTHENTICATED) return true;
    const Vesk_Command_Info *command = vesk_command_info(request.type);
    return command && (command->flags & VESK_COMMAND_BEFORE_LOGIN);
}

uint64_t vesk_client_push_request(Vesk_Client *client, Vesk_Command_Request &request) {
    client->is_working = true;
    request.id = ++client->last_request_id;
    request.client_request_id = client->request_queue.current_request_id;
    request.time_created = vesk_app_clock_now();
    uint64_t id = request.id;
    if (connection_takes(client, request)) {
        if (vesk_connection_push_request(*client->connection, request)) return id;
        // Taken but not sent: it cannot be written at all (logged), and holding it would stop
        // every request behind it.
        vesk_command_reset(request);
        return 0;
    }
    // Held: the backlog takes what the request owns, so nothing it holds points into the caller.
    client->requests.entries.push_back(std::move(request));
    request = Vesk_Command_Request{};
    return id;
}

bool vesk_client_has_held_requests(const Vesk_Client *client) {
    return client->requests.current_index < (int64_t)client->requests.entries.size();
}

void vesk_client_handle_requests(Vesk_Client *client) {
    Vesk_Client_Request_Backlog &backlog = client->requests;
    while (backlog.current_index < (int64_t)backlog.entries.size() &&
           connection_takes(client, backlog.entries[backlog.current_index])) {
        client->is_working = true;
        Vesk_Command_Request &request = backlog.entries[backlog.current_index];
        // One that cannot be written is dropped (logged) rather than blocking the rest.
        if (!vesk_connection_push_request(*client->connection, request)) vesk_command_reset(request);
        backlog.current_index++;
    }
    if (backlog.current_index == (int64_t)backlog.entries.size()) {
        backlog.entries.clear();
        backlog.current_index = 0;
    }
}
