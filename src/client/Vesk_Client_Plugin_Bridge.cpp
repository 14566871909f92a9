// The bridge between the session's state and the plug-in messages: a plug-in's view of a file and
// of a workspace changelist, the answer to each request once the operation started for it has run,
// and the notifications sent when the workspace moves, files change and locks are asked for or
// answered. Lists and texts built for a message live in temporary storage; encoding copies them.
#include <unistd.h>

#include <cstring>
#include <vector>

#include "base/Vesk_Log.h"
#include "base/Vesk_Temporary_Storage.h"
#include "Utf8.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Plugin.h"
#include "client/Vesk_Plugin_Endpoint.h"
#include "client/Vesk_Queued_Request.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Lock.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Connection.h"
#include "wire/Vesk_Notification.h"
#include "workspace/Vesk_Conflict_Db.h"
#include "workspace/Vesk_Path_Rules.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_File.h"

// =================================================================================================
// Pieces
// =================================================================================================

namespace {

// Count and pointer both come from the temporary copy, so the source text may change before the
// message is encoded.
Vesk_Plugin_String plugin_string(std::string_view text) {
    std::string_view copy = vesk_tcopy(text);
    return Vesk_Plugin_String{(int64_t)copy.size(), copy.data()};
}

// A count of zero or less gives null, which the callers treat as an empty list. The elements are
// raw memory, so the caller has to assign them before the array goes into a message.
template <typename T>
T *talloc_array(int64_t count) {
    return count > 0 ? static_cast<T *>(vesk_talloc(count * (int64_t)sizeof(T))) : nullptr;
}

Vesk_Plugin_Time plugin_time(Vesk_Time time) { return Vesk_Plugin_Time{time.low, time.high}; }

// "project:branch" of a branch of the project.
Vesk_Plugin_String branch_text(const Vesk_Project *project, const Vesk_Branch *branch) {
    return plugin_string(vesk_tprint("%:%", project->data.name, branch->data.name));
}

// Queues a message on the endpoint; the encoding copies every list and text.
template <typename Record>
bool plugin_send(Vesk_Client *client, const Record &record) {
    // False when either the encoding or the queueing fails. The request handler uses that to send
    // a small refusal instead; the notifications ignore it and are simply not delivered.
    Vesk_Plugin_Data data;
    if (!vesk_plugin_serialize(client->plugin, record, data)) return false;
    return vesk_plugin_queue(client->plugin, data);
}

}  // namespace

std::string_view vesk_client_plugin_request_tprint(const Vesk_Plugin_Request &request) {
    int64_t paths = 0;
    switch (request.type) {
    case VESK_PLUGIN_REQUEST_WS_CL_CREATE: paths = request.content.ws_cl_create.relative_paths.count; break;
    case VESK_PLUGIN_REQUEST_WS_CL_MOVE_FILES: paths = request.content.ws_cl_move_files.relative_paths.count; break;
    case VESK_PLUGIN_REQUEST_FILE_COMMIT: paths = request.content.file_commit.relative_paths.count; break;
    case VESK_PLUGIN_REQUEST_FILE_GET: paths = request.content.file_get.files.count; break;
    // These six types are counted through `file_state`, which depends on their contents sharing
    // its layout. A lock request with id 7 for three paths prints id 7 and 3 entries. Types
    // outside this switch print 0 entries.
    case VESK_PLUGIN_REQUEST_FILE_STATE:
    case VESK_PLUGIN_REQUEST_FILE_LOCK:
    case VESK_PLUGIN_REQUEST_FILE_UNLOCK:
    case VESK_PLUGIN_REQUEST_FILE_REVERT:
    case VESK_PLUGIN_REQUEST_FILE_RESOLVE:
    case VESK_PLUGIN_REQUEST_FILE_HISTORY: paths = request.content.file_state.relative_paths.count; break;
    default: break;
    }
    return vesk_tprint("{type: %, id: %, entries: %}", (uint32_t)request.type, request.id, paths);
}

namespace {

// Translates only the three changes a workspace file can carry here; every other status becomes
// NONE. IGNORED, and DEL for a file the workspace has no entry for, are set afterwards by
// vesk_client_plugin_file.
Vesk_Plugin_File_Status plugin_status(Vesk_Workspace_File_Status status) {
    switch (status) {
    case Vesk_Workspace_File_Status::ADD: return VESK_PLUGIN_FILE_STATUS_ADD;
    case Vesk_Workspace_File_Status::MOD: return VESK_PLUGIN_FILE_STATUS_MOD;
    case Vesk_Workspace_File_Status::DEL: return VESK_PLUGIN_FILE_STATUS_DEL;
    default: return VESK_PLUGIN_FILE_STATUS_NONE;
    }
}

// The answers call this once, after the whole change is made, so a request that moves ten files
// saves the changelists one time.
void save_changelists(Vesk_Client *client) {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    vesk_workspace_save_changelists(client->workspace.get(), project, branch);
}

}  // namespace

// =================================================================================================
// Views of files and changelists
// =================================================================================================

Vesk_Plugin_File vesk_client_plugin_file(Vesk_Client *client, std::string_view relative_path) {
    Vesk_Plugin_File file;
    // Whatever is not set below stays zero, and its texts empty. With no workspace, or for an
    // empty path, that blank view is the whole answer.
    memset(&file, 0, sizeof(file));
    Vesk_Workspace *workspace = client->workspace.get();
    if (!workspace || relative_path.empty()) return file;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    // The workspace files and the ignore rules are both looked up by this lower-cased form, so a
    // plug-in may spell a path with other capitals than the workspace does.
    std::string_view path_norm = utf8_to_lower_unique(relative_path);
    Vesk_Workspace_File *ws_file = vesk_ws_file_db_get_with_relative_path_norm(workspace->ws_file_db, path_norm);
    // A directory's entry does not count as a file and is handled like a missing one below.
    if (ws_file && !ws_file->is_directory) {
        uint32_t asset_id = ws_file->db_fs_data.asset_id;
        file.asset_id = asset_id;
        file.lock = ws_file->transient_data.lock_flags;
        file.status = plugin_status(ws_file->transient_data.status);
        // Asset id 0 means that the file has no asset, so the lookups for conflict and head
        // revision are skipped and their fields stay zero.
        if (const Vesk_Conflict *conflict = asset_id ? vesk_conflict_db_get(workspace->conflict_db, asset_id) : nullptr) {
            // The state crosses over as a bare number, so the workspace's enum and the plug-in's
            // enum must keep the same values in step.
            file.conflict.state = (Vesk_Plugin_File_Conflict_State)conflict->state;
            if (conflict->state != Vesk_Conflict_State::NONE) {
                file.conflict.base_cl_id = conflict->base_shelf_id.cl_id;
                file.conflict.base_cl_revision = conflict->base_shelf_id.cl_revision;
                file.conflict.remote_cl_id = conflict->remote_shelf_id.cl_id;
                file.conflict.remote_cl_revision = conflict->remote_shelf_id.cl_revision;
            }
        }
        if (branch) {
            // The owner is looked up only when some lock flag is set. A lock without an owner
            // leaves the text empty.
            const Vesk_Lock *lock = file.lock ? vesk_branch_get_lock(branch, asset_id) : nullptr;
            if (lock && lock->owner) file.lock_owner = plugin_string(vesk_user_db_get_username_or_email_to_print(client->user_db, lock->owner));
            const Vesk_Asset *asset = asset_id ? vesk_asset_db_get(branch, asset_id) : nullptr;
            // The last stored revision counts as the head, which relies on the list running from
            // oldest to newest. Revisions from changelists 4, 9 and 12 give head 12.
            if (asset && !asset->revisions.empty()) file.head_cl_id = asset->revisions.back().cl_id;
        }
    } else if (project && branch && vesk_project_get_asset_id(project, path_norm, true) != 0) {
        // The project knows the path but the workspace has no file entry for it, so the plug-in
        // sees it as deleted. The asset id and the other fields stay zero in this case.
        file.status = VESK_PLUGIN_FILE_STATUS_DEL;
    }
    // Runs last so that it wins over the status found above: a modified file under an ignored path
    // is reported as IGNORED, not MOD. Its lock, conflict and head fields are kept.
    if (vesk_workspace_get_ignore_relative_path_norm(workspace, path_norm) != Vesk_Ignore::NOT_IGNORED)
        file.status = VESK_PLUGIN_FILE_STATUS_IGNORED;
    return file;
}

Vesk_Plugin_Ws_Cl vesk_client_plugin_ws_cl_talloc(Vesk_Client *client, const Vesk_Workspace_Changelist *ws_cl) {
    Vesk_Plugin_Ws_Cl view;
    memset(&view, 0, sizeof(view));
    view.ws_cl_id = ws_cl->id;
    // Stays 0 for a changelist that has no shelf.
    view.cl_id = ws_cl->shelf_id.cl_id;
    view.comment = plugin_string(ws_cl->comment);
    int64_t count = (int64_t)ws_cl->files.size();
    view.relative_paths.data = talloc_array<Vesk_Plugin_String>(count);
    // The count follows the allocation, so it is never above zero without a list behind it. An
    // empty changelist gives a null list with count 0, and the loop below does not run.
    view.relative_paths.count = view.relative_paths.data ? count : 0;
    for (int64_t i = 0; i < view.relative_paths.count; i++)
        view.relative_paths.data[i] = plugin_string(ws_cl->files[(size_t)i]->relative_path);
    view.is_default = ws_cl->id == client->workspace->default_ws_cl_id;
    return view;
}

// =================================================================================================
// Answers
// =================================================================================================

namespace {

// One entry per stored revision of the path's asset on the workspace's branch.
Vesk_Plugin_File_History history_of(Vesk_Client *client, Vesk_Project *project, Vesk_Branch *branch,
                                    std::string_view relative_path) {
    Vesk_Plugin_File_History history;
    memset(&history, 0, sizeof(history));
    uint32_t asset_id = vesk_project_get_asset_id(project, relative_path, false);
    const Vesk_Asset *asset = asset_id ? vesk_asset_db_get(branch, asset_id) : nullptr;
    // An unknown path gets an empty history instead of being left out, so the answer keeps one
    // history for each path asked for.
    if (!asset || asset->revisions.empty()) return history;
    int64_t count = (int64_t)asset->revisions.size();
    Vesk_Plugin_File_Revision *revisions = talloc_array<Vesk_Plugin_File_Revision>(count);
    if (!revisions) return history;
    for (int64_t i = 0; i < count; i++) {
        const Vesk_Asset_Revision &stored = asset->revisions[(size_t)i];
        Vesk_Plugin_File_Revision &revision = revisions[i];
        revision.cl_id = stored.cl_id;
        revision.cl_revision = stored.cl_revision;
        revision.size = stored.size;
        // The status is derived from the order of the revisions. For a file that was added,
        // changed, deleted and added again, the entries become ADD, MOD, DEL, ADD: the first has
        // no predecessor, and the fourth follows a deletion. Both ADD rules are tested before the
        // revision's own deletion flag.
        bool follows_deletion = i > 0 && asset->revisions[(size_t)i - 1].is_deleted;
        revision.status = i == 0 || follows_deletion ? VESK_PLUGIN_FILE_STATUS_ADD
                          : stored.is_deleted        ? VESK_PLUGIN_FILE_STATUS_DEL
                                                     : VESK_PLUGIN_FILE_STATUS_MOD;
        if (const Vesk_Changelist *cl = vesk_project_get_cl(project, stored.cl_id)) {
            revision.time = plugin_time(cl->commit_time);
            revision.user = plugin_string(vesk_user_db_get_username_or_email_to_print(client->user_db, cl->committed_revision.owner));
            revision.cl_comment = plugin_string(cl->committed_revision.comment);
            // A branch this copy does not know yet is named by its id.
            const Vesk_Branch *cl_branch = vesk_project_get_branch(project, cl->branch_id);
            revision.branch = cl_branch ? branch_text(project, cl_branch)
                                        : plugin_string(vesk_tprint("%:%", project->data.name, cl->branch_id));
        }
    }
    history.revisions.count = count;
    history.revisions.data = revisions;
    return history;
}

// FILE_STATE and the lock, unlock and revert answers: the files as they stand now.
void answer_files(Vesk_Client *client, Vesk_Plugin_Array_String paths, Vesk_Plugin_Response &response) {
    // Entry i of the answer belongs to path i of the request, and a path nobody knows still gets a
    // blank view. That order is the only link between the two, as a view carries no path. After a
    // lock, unlock or revert, the plug-in reads the outcome from the lock and status fields.
    Vesk_Plugin_File *files = talloc_array<Vesk_Plugin_File>(paths.count);
    // Also taken for a request without paths: the response was zeroed by the caller, so it goes
    // out as an empty list.
    if (!files) return;
    for (int64_t i = 0; i < paths.count; i++) files[i] = vesk_client_plugin_file(client, vesk_plugin_text(paths.data[i]));
    response.content.file_state.count = paths.count;
    response.content.file_state.data = files;
}

void answer_ws_cl_create(Vesk_Client *client, const Vesk_Plugin_Request &request, Vesk_Plugin_Response &response) {
    Vesk_Workspace *workspace = client->workspace.get();
    // Paths without a workspace file are skipped here, so the new changelist may hold fewer files
    // than the request names, or none at all.
    std::vector<Vesk_Workspace_File *> ws_files = vesk_client_plugin_ws_files(client, request.content.ws_cl_create.relative_paths);
    Vesk_Workspace_Changelist *ws_cl = vesk_workspace_create_changelist(workspace, true);
    vesk_ws_cl_set_comment(ws_cl, vesk_plugin_text(request.content.ws_cl_create.comment));
    // The id is kept instead of the pointer, and the changelist is looked up again for each move
    // and for the answer. The changelists sit in a vector, where a pointer to an element does not
    // survive the vector growing or losing entries.
    int64_t id = ws_cl->id;
    for (Vesk_Workspace_File *ws_file : ws_files)
        vesk_workspace_move_to_changelist(workspace, vesk_workspace_get_changelist(workspace, id), ws_file);
    save_changelists(client);
    response.content.ws_cl_create = vesk_client_plugin_ws_cl_talloc(client, vesk_workspace_get_changelist(workspace, id));
}

void answer_ws_cl_list(Vesk_Client *client, Vesk_Plugin_Response &response) {
    const std::vector<Vesk_Workspace_Changelist> &ws_cls = client->workspace->ws_changelists;
    int64_t count = (int64_t)ws_cls.size();
    Vesk_Plugin_Ws_Cl *views = talloc_array<Vesk_Plugin_Ws_Cl>(count);
    if (!views) return;
    for (int64_t i = 0; i < count; i++) views[i] = vesk_client_plugin_ws_cl_talloc(client, &ws_cls[(size_t)i]);
    response.content.ws_cl_list.count = count;
    response.content.ws_cl_list.data = views;
}

// WS_CL_DELETE, WS_CL_EDIT and WS_CL_MOVE_FILES: false when the changelist is unknown or, for a
// deletion, still holds files.
bool answer_ws_cl_change(Vesk_Client *client, const Vesk_Plugin_Request &request) {
    // Every refusal below returns before anything is changed, so an answer with an error leaves
    // the changelists as they were and nothing is saved.
    Vesk_Workspace *workspace = client->workspace.get();
    switch (request.type) {
    case VESK_PLUGIN_REQUEST_WS_CL_DELETE: {
        Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(workspace, request.content.ws_cl_delete.ws_cl_id);
        if (!ws_cl || !ws_cl->files.empty()) return false;
        vesk_workspace_destroy_changelist(workspace, ws_cl);
        break;
    }
    case VESK_PLUGIN_REQUEST_WS_CL_EDIT: {
        Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(workspace, request.content.ws_cl_edit.ws_cl_id);
        if (!ws_cl) return false;
        vesk_ws_cl_set_comment(ws_cl, vesk_plugin_text(request.content.ws_cl_edit.comment));
        break;
    }
    // Stands for WS_CL_MOVE_FILES, since the caller passes in only the three types named above.
    // Another type routed here would have its content read as a move.
    default: {
        int64_t id = request.content.ws_cl_move_files.ws_cl_id;
        if (!vesk_workspace_get_changelist(workspace, id)) return false;
        // Only the target changelist decides between success and failure. If one of three paths
        // has no workspace file, the other two are moved and the answer is still a success.
        for (Vesk_Workspace_File *ws_file : vesk_client_plugin_ws_files(client, request.content.ws_cl_move_files.relative_paths))
            vesk_workspace_move_to_changelist(workspace, vesk_workspace_get_changelist(workspace, id), ws_file);
        break;
    }
    }
    save_changelists(client);
    return true;
}

// CL_GET: the workspace is where the get was to bring it.
bool cl_get_arrived(Vesk_Client *client, uint32_t cl_id) {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    uint32_t current = client->workspace->current_cl_id;
    // A request for changelist 0 means the head of the branch. With the head at 12 the workspace
    // has to stand on 12, and without a known branch the get counts as failed. A request for 9 is
    // met only when the workspace stands on 9, whatever the head is.
    if (cl_id == 0) return branch && current == branch->info.head_cl_id;
    return current == cl_id;
}

}  // namespace

bool vesk_client_handle_plugin_request(Vesk_Client *client, Vesk_Queued_Request *queued) {
    // An outstanding request may still change the state that the answer describes, so nothing is
    // read or built before the connection is idle. The caller gets false and the request stays
    // unanswered for now.
    if (client->connection->requests.count > 0) return false;
    Vesk_Queued_Plugin_Request &data = vesk_queued_request_data<Vesk_Queued_Plugin_Request>(queued);
    const Vesk_Plugin_Request &request = *data.plugin_request;
    Vesk_Plugin_Response response;
    // The content starts out as zeros, so a case that breaks early, or sets only `failed`, still
    // sends an empty but well-formed answer. The id and type are copied from the request so that
    // the plug-in can match the two.
    memset(&response, 0, sizeof(response));
    response.request_id = request.id;
    response.type = request.type;
    bool failed = false;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);

    switch (request.type) {
    case VESK_PLUGIN_REQUEST_PING: response.content.ping.process_id = (int64_t)getpid(); break;
    case VESK_PLUGIN_REQUEST_WS_CL_LIST: answer_ws_cl_list(client, response); break;
    case VESK_PLUGIN_REQUEST_WS_CL_CREATE: answer_ws_cl_create(client, request, response); break;
    case VESK_PLUGIN_REQUEST_WS_CL_DELETE:
    case VESK_PLUGIN_REQUEST_WS_CL_EDIT:
    case VESK_PLUGIN_REQUEST_WS_CL_MOVE_FILES: failed = !answer_ws_cl_change(client, request); break;
    case VESK_PLUGIN_REQUEST_WS_CL_COMMIT:
    case VESK_PLUGIN_REQUEST_FILE_COMMIT: {
        // A commit removes its workspace changelist, or empties it when it is the default one: one
        // that still holds files or a shelf did not go through.
        const Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(client->workspace.get(), data.ws_cl_id);
        // A changelist that is no longer found counts as committed, provided that a commit was
        // started. The default one is still found afterwards: with no files and shelf id 0 it is a
        // success, while two files left in it make the answer an error.
        failed = !data.commit_started || (ws_cl && (!ws_cl->files.empty() || ws_cl->shelf_id.cl_id != 0));
        break;
    }
    case VESK_PLUGIN_REQUEST_FILE_STATE:
    case VESK_PLUGIN_REQUEST_FILE_LOCK:
    case VESK_PLUGIN_REQUEST_FILE_UNLOCK:
    case VESK_PLUGIN_REQUEST_FILE_REVERT: answer_files(client, request.content.file_state.relative_paths, response); break;
    case VESK_PLUGIN_REQUEST_FILE_HISTORY: {
        Vesk_Plugin_Array_String paths = request.content.file_history.relative_paths;
        // Null when the workspace has no known branch or the request names no path. The answer is
        // then an empty list without an error.
        Vesk_Plugin_File_History *histories = project && branch ? talloc_array<Vesk_Plugin_File_History>(paths.count) : nullptr;
        if (!histories) break;
        for (int64_t i = 0; i < paths.count; i++) histories[i] = history_of(client, project, branch, vesk_plugin_text(paths.data[i]));
        response.content.file_history.count = paths.count;
        response.content.file_history.data = histories;
        break;
    }
    case VESK_PLUGIN_REQUEST_FILE_GET: {
        // One flag per entry: its copy is where the plug-in library says it is.
        int64_t count = (int64_t)data.file_got.size();
        uint8_t *got = talloc_array<uint8_t>(count);
        // The flags keep the order of the requested files. They are sent even when the fetch was
        // refused, with the error set next to them.
        for (int64_t i = 0; got && i < count; i++) got[i] = data.file_got[(size_t)i];
        response.content.file_get = Vesk_Plugin_Array_Bool{got ? count : 0, got};
        failed = data.file_get_refused;
        break;
    }
    case VESK_PLUGIN_REQUEST_CL_GET: failed = !cl_get_arrived(client, request.content.cl_get.cl_id); break;
    // These answers have no content of their own; the id, the type and the error flag are the
    // whole message.
    case VESK_PLUGIN_REQUEST_FILE_RESOLVE:
    case VESK_PLUGIN_REQUEST_LOCK_GIVE:
    case VESK_PLUGIN_REQUEST_LOCK_ASK: break;
    // A type unknown here is answered with an error instead of being dropped, so the plug-in is
    // not left waiting.
    default: failed = true; break;
    }
    response.error = failed;
    if (plugin_send(client, response)) {
        vesk_log(Vesk_Log_Level::DEBUG, "Queuing outgoing response: {type: %, request: %, error: %}", (uint32_t)response.type,
                 response.request_id, failed);
    } else {
        // An answer too large for one message (or that cannot be built) is still an answer.
        Vesk_Plugin_Response refusal;
        memset(&refusal, 0, sizeof(refusal));
        refusal.request_id = request.id;
        refusal.type = request.type;
        refusal.error = 1;
        vesk_log(Vesk_Log_Level::WARN, "Answered plug-in request % of type % with an error: its answer could not be sent", request.id,
                 (uint32_t)request.type);
        plugin_send(client, refusal);
    }
    // Sent after the answer has been queued, so a plug-in that has just made contact learns the
    // project, branch and changelists without asking for them.
    if (request.type == VESK_PLUGIN_REQUEST_PING) vesk_client_plugin_notification_workspace_info(client);
    return true;
}

// =================================================================================================
// Notifications
// =================================================================================================

void vesk_client_plugin_notification_workspace_info(Vesk_Client *client) {
    if (!vesk_client_plugin_is_open(client) || !client->workspace) return;
    Vesk_Plugin_Notification notification;
    memset(&notification, 0, sizeof(notification));
    notification.type = VESK_PLUGIN_NOTIFICATION_WORKSPACE_INFO;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    // Without a known project and branch the notification still goes out with zeroed content, so
    // the plug-in learns that the workspace has no known branch at the moment.
    if (project && branch) {
        Vesk_Workspace *workspace = client->workspace.get();
        Vesk_Plugin_Workspace_Info &info = notification.content.workspace_info;
        info.project_id = project->data.id;
        info.branch_id = branch->data.id;
        info.head_cl_id = branch->info.head_cl_id;
        info.current_cl_id = workspace->current_cl_id;
        int64_t count = (int64_t)workspace->committed_cl_ids.size();
        info.committed_cl_ids.data = talloc_array<uint32_t>(count);
        // As in the changelist view, the count is taken only when there is memory behind it; no
        // committed changelists give an empty list.
        info.committed_cl_ids.count = info.committed_cl_ids.data ? count : 0;
        for (int64_t i = 0; i < info.committed_cl_ids.count; i++) info.committed_cl_ids.data[i] = workspace->committed_cl_ids[(size_t)i];
        info.branch_str = branch_text(project, branch);
    }
    plugin_send(client, notification);
}

void vesk_client_plugin_notification_files_changed(Vesk_Client *client, std::span<Vesk_Workspace_File *const> ws_files) {
    // Tested before anything is built, so a change of many files costs nothing while no plug-in is
    // listening.
    if (ws_files.empty() || !vesk_client_plugin_is_open(client)) return;
    int64_t count = (int64_t)ws_files.size();
    Vesk_Plugin_File_Changed *changed = talloc_array<Vesk_Plugin_File_Changed>(count);
    if (!changed) return;
    for (int64_t i = 0; i < count; i++) {
        std::string_view path = ws_files[(size_t)i]->relative_path;
        changed[i].relative_path = plugin_string(path);
        // The view is computed from the session's state at this moment, so callers have to update
        // the files' status and locks before they notify.
        changed[i].file = vesk_client_plugin_file(client, path);
    }
    Vesk_Plugin_Notification notification;
    memset(&notification, 0, sizeof(notification));
    notification.type = VESK_PLUGIN_NOTIFICATION_FILES_CHANGED;
    notification.content.files_changed.count = count;
    notification.content.files_changed.data = changed;
    plugin_send(client, notification);
}

namespace {

// The asset's path when the notification is about the workspace's own branch; empty otherwise.
std::string_view lock_path(Vesk_Client *client, uint32_t project_id, uint32_t branch_id, uint32_t asset_id) {
    // An empty path is the one signal for not sending. It covers a closed channel, an unknown
    // branch and a notification about another branch, so both lock notifications need just a
    // single test.
    if (!vesk_client_plugin_is_open(client)) return {};
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    if (!project || !branch || project->data.id != project_id || branch->data.id != branch_id) return {};
    return vesk_build_true_relative_path_talloc(asset_id, project, branch, 0, 0);
}

}  // namespace

void vesk_client_plugin_notification_lock_request(Vesk_Client *client, uint64_t notification_id,
                                                  const Vesk_Notification_Lock_Request &lock_request) {
    std::string_view path = lock_path(client, lock_request.project_id, lock_request.branch_id, lock_request.asset_id);
    if (path.empty()) return;
    Vesk_Plugin_Notification notification;
    memset(&notification, 0, sizeof(notification));
    notification.type = VESK_PLUGIN_NOTIFICATION_LOCK_REQUEST;
    // The same id that the session gave its stored entry, so a later DISMISS from the plug-in can
    // name it.
    notification.id = notification_id;
    notification.content.lock_request.relative_path = plugin_string(path);
    notification.content.lock_request.requester =
        plugin_string(vesk_user_db_get_username_or_email_to_print(client->user_db, lock_request.requester_id));
    plugin_send(client, notification);
}

void vesk_client_plugin_notification_lock_response(Vesk_Client *client, uint64_t notification_id,
                                                   const Vesk_Notification_Lock_Response &lock_response) {
    std::string_view path = lock_path(client, lock_response.project_id, lock_response.branch_id, lock_response.asset_id);
    if (path.empty()) return;
    Vesk_Plugin_Notification notification;
    memset(&notification, 0, sizeof(notification));
    notification.type = VESK_PLUGIN_NOTIFICATION_LOCK_RESPONSE;
    notification.id = notification_id;
    notification.content.lock_response.relative_path = plugin_string(path);
    // A response without a responder, id 0, is still sent, with the name left empty.
    if (lock_response.responder_id != 0)
        notification.content.lock_response.responder =
            plugin_string(vesk_user_db_get_username_or_email_to_print(client->user_db, lock_response.responder_id));
    // Passed on for both outcomes, so the plug-in can tell a lock given up from one that its
    // holder keeps.
    notification.content.lock_response.accepted = lock_response.accepted;
    plugin_send(client, notification);
}
