// The host end of the plug-in channel in a session: opening and closing the endpoint, its pump in
// the update loop, and the PLUGIN_REQUEST queued request. A request from the plug-in starts its
// operation when it arrives (a commit, a lock, a revert, a get ...) and is answered by its step, which
// the queue runs once the session is idle again, so the answer reflects what the operation did.
//
// States of a PLUGIN_REQUEST (besides the queue's own):
//   QUEUED   --its operation started at once (nothing for the requests the answer alone serves)-->
//   WAITING  --the queue reaches it while the connection has no outstanding request-->
//   (FILE_GET only: DOWNLOADING --the revisions are in the download cache, copies written-->)
//   ANSWERED --the queue releases it with its decoded request
//   WAITING or DOWNLOADING --its plug-in has gone (the endpoint's session moved on)--> released
//   unanswered, once a download under way is over
#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Get.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Plugin.h"
#include "client/Vesk_Client_Resolve.h"
#include "client/Vesk_Client_Revert.h"
#include "client/Vesk_Client_Shelve.h"
#include "client/Vesk_Plugin_Endpoint.h"
#include "client/Vesk_Queued_Request.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Connection.h"
#include "workspace/Vesk_Conflict_Db.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_File.h"
#include "workspace/Vesk_Workspace_Temp.h"

// =================================================================================================
// The endpoint in the session
// =================================================================================================

namespace {

// The endpoint's lines go to the log of the session whose update runs it.
void host_logger(Vesk_Plugin_String message, Vesk_Plugin_Log_Level level) {
    static const Vesk_Log_Level levels[] = {Vesk_Log_Level::DEBUG, Vesk_Log_Level::INFO, Vesk_Log_Level::WARN,
                                            Vesk_Log_Level::ERROR};
    std::string_view text(message.data, message.count > 0 ? (size_t)message.count : 0);
    vesk_log(levels[level <= VESK_PLUGIN_LOG_ERROR ? (int)level : (int)VESK_PLUGIN_LOG_ERROR], "%", text);
}

void on_request(Vesk_Plugin_Request *request, void *data) {
    vesk_client_queue_plugin_request(static_cast<Vesk_Client *>(data), request);
}

void on_notification(Vesk_Plugin_Notification *notification, void *data) {
    vesk_client_handle_plugin_notification(static_cast<Vesk_Client *>(data), notification);
}

}  // namespace

bool vesk_client_open_plugin(Vesk_Client *client) {
    if (client->plugin) return true;
    // Whatever logger the caller has, what the channel says belongs in the session's log.
    Vesk_Client_Log_Scope scope(client);
    if (!client->workspace) {
        vesk_log(Vesk_Log_Level::ERROR, "Cannot open the plug-in channel of a session without a workspace");
        return false;
    }
    auto *plugin = new Vesk_Plugin();
    vesk_plugin_context_set_default(plugin->plugin_context);
    plugin->plugin_context.logger_proc = host_logger;
    plugin->request_callback = {on_request, client};
    plugin->notification_callback = {on_notification, client};
    const std::string &path = client->workspace->path;
    if (!vesk_plugin_init(plugin, path.data(), (int64_t)path.size())) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to open the plug-in channel of %", path);
        delete plugin;
        return false;
    }
    client->plugin = plugin;
    // A ring that could not be made was said by the endpoint, which makes it later once it can.
    if (plugin->shm_reader.header) vesk_log(Vesk_Log_Level::INFO, "Opened the plug-in channel %", plugin->read_name);
    return true;
}

void vesk_client_close_plugin(Vesk_Client *client) {
    if (!client->plugin) return;
    // The queue would release their requests through the endpoint, which is going.
    for (auto *list : {&client->request_queue.requests, &client->request_queue.requests_waiting_add}) {
        for (Vesk_Queued_Request &request : *list)
            if (request.type == Vesk_Queued_Request_Type::PLUGIN_REQUEST) vesk_client_plugin_request_release(client, &request);
    }
    vesk_plugin_deinit(client->plugin);
    vesk_plugin_scratch_release(client->plugin);
    delete client->plugin;
    client->plugin = nullptr;
}

bool vesk_client_plugin_is_open(const Vesk_Client *client) { return client->plugin && vesk_plugin_is_connected(client->plugin); }

void vesk_client_update_plugin(Vesk_Client *client) {
    if (!client->plugin) return;
    // The ring is the workspace's, not the connection's: it is made again as soon as it can be.
    if (!vesk_plugin_keep_open(client->plugin) || client->is_working || !vesk_client_is_connected(client)) return;
    client->is_working = vesk_plugin_update(client->plugin);
}

void vesk_client_handle_plugin_notification(Vesk_Client *client, const Vesk_Plugin_Notification *notification) {
    if (notification->type == VESK_PLUGIN_NOTIFICATION_DISMISS)
        vesk_client_dismiss_actionable_notification(client, notification->content.dismiss.notification_id);
}

void vesk_client_plugin_request_release(Vesk_Client *client, Vesk_Queued_Request *request) {
    auto *data = std::get_if<Vesk_Queued_Plugin_Request>(&request->data);
    if (!data || !data->plugin_request) return;
    if (client->plugin) vesk_plugin_request_free(client->plugin, data->plugin_request);
    data->plugin_request = nullptr;
}

// =================================================================================================
// Starting what a request asks for
// =================================================================================================

namespace {

}  // namespace

std::vector<Vesk_Workspace_File *> vesk_client_plugin_ws_files(Vesk_Client *client, Vesk_Plugin_Array_String paths) {
    std::vector<Vesk_Workspace_File *> ws_files;
    for (int64_t i = 0; i < paths.count; i++) {
        std::string_view path = vesk_plugin_text(paths.data[i]);
        Vesk_Workspace_File *ws_file =
            path.empty() ? nullptr : vesk_ws_file_db_get_with_relative_path(client->workspace->ws_file_db, path);
        if (ws_file && !ws_file->is_directory) ws_files.push_back(ws_file);
    }
    return ws_files;
}

namespace {

uint32_t asset_id_of(Vesk_Project *project, Vesk_Plugin_String path) {
    return project ? vesk_project_get_asset_id(project, vesk_plugin_text(path), false) : 0;
}

// Commits the workspace changelist; true when the commit (or the shelve before it) went out.
bool start_commit(Vesk_Client *client, int64_t ws_cl_id, bool keep_locks) {
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(workspace, ws_cl_id);
    if (!ws_cl) return false;
    vesk_client_commit(client, ws_cl, !keep_locks, 0, nullptr);
    ws_cl = vesk_workspace_get_changelist(workspace, ws_cl_id);
    return ws_cl && ws_cl->state != Vesk_Workspace_Changelist_State::NONE;
}

// FILE_COMMIT: the files go into a changelist of their own, which is committed. When no commit
// starts, they go back where they were and the changelist goes.
void start_file_commit(Vesk_Client *client, const Vesk_Plugin_Request &request, Vesk_Queued_Plugin_Request &data) {
    Vesk_Workspace *workspace = client->workspace.get();
    std::vector<Vesk_Workspace_File *> ws_files = vesk_client_plugin_ws_files(client, request.content.file_commit.relative_paths);
    std::vector<int64_t> previous;
    for (Vesk_Workspace_File *ws_file : ws_files) previous.push_back(ws_file->transient_data.ws_cl_id);
    Vesk_Workspace_Changelist *ws_cl = vesk_workspace_create_changelist(workspace, false);
    vesk_ws_cl_set_comment(ws_cl, vesk_plugin_text(request.content.file_commit.comment));
    data.ws_cl_id = ws_cl->id;
    for (Vesk_Workspace_File *ws_file : ws_files)
        vesk_workspace_move_to_changelist(workspace, vesk_workspace_get_changelist(workspace, data.ws_cl_id), ws_file);
    data.commit_started = start_commit(client, data.ws_cl_id, request.content.file_commit.keep_locks);
    if (data.commit_started) return;
    for (size_t i = 0; i < ws_files.size(); i++) {
        Vesk_Workspace_Changelist *back = vesk_workspace_get_changelist(workspace, previous[i]);
        if (back && ws_files[i]->transient_data.ws_cl_id == data.ws_cl_id) vesk_workspace_move_to_changelist(workspace, back, ws_files[i]);
    }
    if (Vesk_Workspace_Changelist *made = vesk_workspace_get_changelist(workspace, data.ws_cl_id); made && made->files.empty())
        vesk_workspace_destroy_changelist(workspace, made);
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    vesk_workspace_save_changelists(workspace, project, branch);
}

void start_operation(Vesk_Client *client, const Vesk_Plugin_Request &request, Vesk_Queued_Plugin_Request &data) {
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Project *project = vesk_client_get_project(client);
    switch (request.type) {
    case VESK_PLUGIN_REQUEST_WS_CL_COMMIT: {
        data.ws_cl_id = request.content.ws_cl_commit.ws_cl_id;
        Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(workspace, data.ws_cl_id);
        if (!ws_cl) break;
        vesk_ws_cl_set_comment(ws_cl, vesk_plugin_text(request.content.ws_cl_commit.comment));
        data.commit_started = start_commit(client, data.ws_cl_id, request.content.ws_cl_commit.keep_locks);
        break;
    }
    case VESK_PLUGIN_REQUEST_FILE_LOCK: {
        std::vector<Vesk_Workspace_File *> ws_files = vesk_client_plugin_ws_files(client, request.content.file_lock.relative_paths);
        if (!ws_files.empty()) vesk_client_request_lock(client, ws_files, Vesk_Lock_Request_Type::MANUAL);
        break;
    }
    case VESK_PLUGIN_REQUEST_FILE_UNLOCK: {
        std::vector<Vesk_Workspace_File *> ws_files = vesk_client_plugin_ws_files(client, request.content.file_unlock.relative_paths);
        if (!ws_files.empty()) vesk_client_request_unlock(client, ws_files);
        break;
    }
    case VESK_PLUGIN_REQUEST_FILE_REVERT: {
        std::vector<Vesk_Workspace_File *> ws_files = vesk_client_plugin_ws_files(client, request.content.file_revert.relative_paths);
        if (!ws_files.empty()) vesk_client_revert(client, ws_files, true);
        break;
    }
    case VESK_PLUGIN_REQUEST_FILE_RESOLVE: {
        if (!project || workspace->branch_path.empty()) break;
        Vesk_Plugin_Array_String paths = request.content.file_resolve.relative_paths;
        for (int64_t i = 0; i < paths.count; i++) {
            uint32_t asset_id = asset_id_of(project, paths.data[i]);
            // Only a file in conflict can be resolved.
            if (asset_id && vesk_conflict_db_get(workspace->conflict_db, asset_id))
                vesk_conflict_db_set(workspace->conflict_db, asset_id, Vesk_Conflict_State::RESOLVED_MANUAL);
        }
        vesk_conflict_db_save(workspace->conflict_db, vesk_client_get_branch_path_talloc(client, ""));
        break;
    }
    case VESK_PLUGIN_REQUEST_FILE_COMMIT: start_file_commit(client, request, data); break;
    case VESK_PLUGIN_REQUEST_LOCK_GIVE: {
        uint32_t asset_id = asset_id_of(project, request.content.lock_give.relative_path);
        Vesk_User *user = vesk_user_db_get_by_email_or_username(client->user_db, vesk_plugin_text(request.content.lock_give.user));
        if (asset_id && user) vesk_client_request_give_lock(client, asset_id, user->data.id, request.content.lock_give.give);
        break;
    }
    case VESK_PLUGIN_REQUEST_LOCK_ASK:
        if (project) vesk_client_ask_lock(client, asset_id_of(project, request.content.lock_ask.relative_path));
        break;
    case VESK_PLUGIN_REQUEST_CL_GET: vesk_client_get(client, request.content.cl_get.cl_id, true); break;
    default:
        // FILE_GET downloads in its step, once the session is idle; the others are answered there.
        break;
    }
}

}  // namespace

void vesk_client_queue_plugin_request(Vesk_Client *client, Vesk_Plugin_Request *plugin_request) {
    Vesk_Queued_Request *queued = vesk_queued_request_create(client, Vesk_Queued_Request_Type::PLUGIN_REQUEST, 0, 0);
    uint64_t id = queued->id;
    vesk_log(Vesk_Log_Level::INFO, "Queueing Plugin Request: %", vesk_client_plugin_request_tprint(*plugin_request));
    queued->proc = vesk_plugin_request_step;
    Vesk_Queued_Plugin_Request &data = vesk_queued_request_data<Vesk_Queued_Plugin_Request>(queued);
    data.plugin_request = plugin_request;
    data.session = client->plugin ? client->plugin->session : 0;
    if (!client->workspace) return;
    // The operation may queue requests of its own, which moves this one: it works on a copy.
    Vesk_Queued_Plugin_Request started;
    started.plugin_request = plugin_request;
    start_operation(client, *plugin_request, started);
    if (Vesk_Queued_Request *again = vesk_client_request_queue_get(client, id, true)) {
        Vesk_Queued_Plugin_Request &kept = vesk_queued_request_data<Vesk_Queued_Plugin_Request>(again);
        kept.ws_cl_id = started.ws_cl_id;
        kept.commit_started = started.commit_started;
    }
}

// =================================================================================================
// FILE_GET
// =================================================================================================

namespace {

// The nearest existing folder of `path` (absolute, no ".." part), resolved; empty when none.
std::string real_existing_prefix(std::string path, std::string &rest) {
    rest.clear();
    for (;;) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved)) return std::string(resolved);
        while (!path.empty() && path.back() == '/') path.pop_back();
        size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0) return {};
        rest = path.substr(slash + 1) + "/" + rest;
        path.resize(slash);
    }
}

bool has_dot_dot(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool vesk_client_plugin_temp_folder(Vesk_Client *client, std::string_view override, std::string &folder) {
    Vesk_Workspace *workspace = client->workspace.get();
    if (workspace->temp_path.empty()) {
        vesk_log(Vesk_Log_Level::ERROR, "Cannot fetch files for the plug-in: the workspace is on no branch");
        return false;
    }
    if (override.empty()) {
        folder = workspace->temp_path;
        vesk_create_directory_recursive(folder);
        return true;
    }
    // Only the workspace's own data folder: a plug-in must not choose where the client writes.
    std::string data_rest, rest;
    std::string data_folder = real_existing_prefix(workspace->path + ".vesk", data_rest);
    std::string wanted(override);
    std::string resolved = wanted.front() == '/' && !has_dot_dot(wanted) ? real_existing_prefix(wanted, rest) : std::string();
    if (data_folder.empty() || resolved.empty() || !data_rest.empty() ||
        (resolved + "/").compare(0, data_folder.size() + 1, data_folder + "/") != 0) {
        vesk_log(Vesk_Log_Level::ERROR, "Refused the plug-in's folder % for fetched files: it is not inside %", override,
                 workspace->path + ".vesk/");
        folder.clear();
        return false;
    }
    folder = resolved + "/" + rest;
    if (!vesk_create_directory_recursive(folder)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to create the plug-in's folder % for fetched files", folder);
        return false;
    }
    return true;
}

namespace {

// Writes the copy of each entry, once the download is over.
void write_file_copies(Vesk_Client *client, const Vesk_Plugin_Request &request, Vesk_Queued_Plugin_Request &data,
                       const std::string &folder) {
    Vesk_Plugin_Array_File_Get files = request.content.file_get.files;
    data.file_got.assign((size_t)files.count, 0);
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    if (!branch) return;
    for (int64_t i = 0; i < files.count; i++) {
        const Vesk_PLugin_File_Get &entry = files.data[i];
        const Vesk_Asset *asset = vesk_asset_db_get(branch, entry.asset_id);
        if (!asset || asset->names.empty()) continue;
        Vesk_Shelf_Id shelf_id{entry.cl_id, entry.cl_revision};
        std::string path(vesk_workspace_get_temp_remote_path_talloc(client->workspace.get(), asset, shelf_id, false, folder));
        data.file_got[(size_t)i] = !path.empty() && vesk_client_copy_revision_to_path(project, entry.asset_id, shelf_id, path);
    }
}

// Not done while the download runs.
bool step_file_get(Vesk_Client *client, Vesk_Queued_Plugin_Request &data) {
    const Vesk_Plugin_Request &request = *data.plugin_request;
    std::string folder;
    if (data.get_assets_request_id == 0) {
        if (client->state != Vesk_Client_State::IDLE) return false;
        Vesk_Plugin_Array_File_Get files = request.content.file_get.files;
        data.file_got.assign((size_t)(files.count > 0 ? files.count : 0), 0);
        if (!vesk_client_plugin_temp_folder(client, vesk_plugin_text(request.content.file_get.temp_path_override), folder)) {
            data.file_get_refused = true;
            return true;
        }
        std::vector<Vesk_Shelve_Asset> assets;
        for (int64_t i = 0; i < files.count; i++)
            assets.push_back(Vesk_Shelve_Asset{files.data[i].cl_id, files.data[i].cl_revision, files.data[i].asset_id});
        if (assets.empty()) return true;
        data.get_assets_request_id = vesk_client_get_assets(client, assets, Vesk_Changelist_Get_Type::GET_ASSETS_ONLY);
        return data.get_assets_request_id == 0;
    }
    if (!vesk_client_download_is_over(client, data.get_assets_request_id)) return false;
    data.get_assets_request_id = 0;
    if (vesk_client_plugin_temp_folder(client, vesk_plugin_text(request.content.file_get.temp_path_override), folder))
        write_file_copies(client, request, data, folder);
    return true;
}

}  // namespace

bool vesk_plugin_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Vesk_Queued_Plugin_Request &data = vesk_queued_request_data<Vesk_Queued_Plugin_Request>(request);
    // Nothing to answer with: the endpoint went, or the request was released.
    if (!data.plugin_request || !client->plugin || !client->workspace) return true;
    // The pass that would notice its plug-in gone waits for the queue to be empty.
    vesk_plugin_watch_peer(client->plugin);
    if (data.session != client->plugin->session) {
        // Its plug-in has gone: the plug-in there now must never take this answer for one of its
        // own. What the request started goes on; a download under way is let finish.
        if (data.get_assets_request_id != 0 && !vesk_client_download_is_over(client, data.get_assets_request_id)) return false;
        vesk_log(Vesk_Log_Level::INFO, "Dropped the answer to plug-in request % of type %: the plug-in that sent it has gone",
                 data.plugin_request->id, (uint32_t)data.plugin_request->type);
        return true;
    }
    if (data.plugin_request->type == VESK_PLUGIN_REQUEST_FILE_GET && !step_file_get(client, data)) return false;
    return vesk_client_handle_plugin_request(client, request);
}
