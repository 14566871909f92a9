// Shelve requests of the queue: shelve some files of a workspace changelist, unshelve a shelved
// revision (whole or some of its files), merge a changelist of another branch, get one stored
// revision of one file, and synchronise one shelved changelist. Each step finds what the caller
// named by id or path in the session as it stands when the request runs, then starts the client's
// operation, which runs inside the client; the queue steps on only once it has ended.
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Get.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Client_Shelve.h"
#include "client/Vesk_Queued_Request.h"
#include "store/Vesk_Changelist.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_File.h"

// =================================================================================================
// Builders
// =================================================================================================

// A request of `type` bound to the workspace's project and branch.
static Vesk_Queued_Request *create_bound(Vesk_Client *client, Vesk_Queued_Request_Type type, Vesk_Queued_Request_Proc proc) {
    // Both ids are read now, while the request is being queued, so it stays bound to the project
    // and branch the workspace had at this moment even if the workspace is switched before the
    // step runs. They start at 0, which is what the request gets if the binding call leaves them
    // alone.
    uint32_t project_id = 0, branch_id = 0;
    vesk_client_workspace_binding(client, project_id, branch_id);
    Vesk_Queued_Request *request = vesk_queued_request_create(client, type, project_id, branch_id);
    request->proc = proc;
    return request;
}

// The changelist and its files are kept as an id and paths rather than as pointers, because either
// may have changed or gone by the time vesk_shelve_request_step looks them up. Nothing is checked
// here, so a wrong id or path shows up as a failure of the request and not of this call.
uint64_t vesk_client_queue_shelve(Vesk_Client *client, int64_t ws_cl_id, std::span<const std::string> relative_paths,
                                  std::string_view comment, bool revert, bool unlock) {
    Vesk_Queued_Request *request = create_bound(client, Vesk_Queued_Request_Type::SHELVE, vesk_shelve_request_step);
    Vesk_Queued_Shelve &data = vesk_queued_request_data<Vesk_Queued_Shelve>(request);
    data.ws_cl_id = ws_cl_id;
    // A span doesn't own its elements, so the strings are copied into the request, which outlives
    // this call.
    data.relative_paths.assign(relative_paths.begin(), relative_paths.end());
    data.comment = comment;
    data.revert = revert;
    data.unlock = unlock;
    return request->id;
}

// An empty asset_ids is kept as an empty list and handed on as such; neither this builder nor the
// step treats it as an error.
uint64_t vesk_client_queue_unshelve(Vesk_Client *client, Vesk_Shelf_Id shelf_id, std::span<const uint32_t> asset_ids) {
    Vesk_Queued_Request *request = create_bound(client, Vesk_Queued_Request_Type::UNSHELVE, vesk_unshelve_request_step);
    Vesk_Queued_Unshelve &data = vesk_queued_request_data<Vesk_Queued_Unshelve>(request);
    data.shelf_id = shelf_id;
    data.asset_ids.assign(asset_ids.begin(), asset_ids.end());
    return request->id;
}

// The request is bound to the workspace's own branch, the one merged into. cl_id is not looked up
// here or in the step, but goes to vesk_client_merge as given.
uint64_t vesk_client_queue_merge(Vesk_Client *client, uint32_t cl_id, bool cherry_pick) {
    Vesk_Queued_Request *request = create_bound(client, Vesk_Queued_Request_Type::MERGE, vesk_merge_request_step);
    Vesk_Queued_Merge &data = vesk_queued_request_data<Vesk_Queued_Merge>(request);
    data.cl_id = cl_id;
    data.cherry_pick = cherry_pick;
    return request->id;
}

uint64_t vesk_client_queue_get_file_revision(Vesk_Client *client, uint32_t asset_id, Vesk_Shelf_Id shelf_id,
                                             bool overwrite_local_changes) {
    Vesk_Queued_Request *request =
        create_bound(client, Vesk_Queued_Request_Type::GET_FILE_REVISION, vesk_get_file_revision_request_step);
    Vesk_Queued_Get_File_Revision &data = vesk_queued_request_data<Vesk_Queued_Get_File_Revision>(request);
    // The three values are matched to the members by position: shelf {12, 3} with asset 40 is
    // stored as {12, 3, 40}. Changing the order of the members would mix up the ids without a
    // compile error.
    data.asset = {shelf_id.cl_id, shelf_id.cl_revision, asset_id};
    data.overwrite_local_changes = overwrite_local_changes;
    return request->id;
}

// This builder doesn't use create_bound, because the request belongs to a project but to no
// branch. The branch id is fetched just because the binding call fills both, and 0 is passed in
// its place.
uint64_t vesk_client_queue_shelf_sync(Vesk_Client *client, uint32_t cl_id) {
    uint32_t project_id = 0, branch_id = 0;
    vesk_client_workspace_binding(client, project_id, branch_id);
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::SHELF_SYNC, project_id, 0);
    vesk_queued_request_data<Vesk_Queued_Shelf_Sync>(request).cl_id = cl_id;
    request->proc = vesk_shelf_sync_request_step;
    return request->id;
}

// =================================================================================================
// Steps
// =================================================================================================

bool vesk_shelve_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    // Each return in this step is true, on failure as well as success: true says the step has
    // nothing more to do, while failures are reported separately through the client.
    Vesk_Workspace *workspace = vesk_client_request_workspace(client, request);
    if (!workspace) return true;
    // This is just the place the branch check writes to; the shelve itself doesn't read it.
    Vesk_Project *project = nullptr;
    if (!vesk_client_require_branch(client, "shelve", project)) return true;
    Vesk_Queued_Shelve &data = vesk_queued_request_data<Vesk_Queued_Shelve>(request);
    Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(workspace, data.ws_cl_id);
    if (!ws_cl) {
        vesk_client_fail_current(client, "Workspace changelist with id % doesn't exist, ignoring shelve", data.ws_cl_id);
        return true;
    }
    // Only files the changelist still holds: one may have moved since the caller chose it.
    std::vector<Vesk_Workspace_File *> files;
    for (const std::string &path : data.relative_paths) {
        // A path that finds no file, or a file now in another changelist, is dropped without a
        // message. With three paths of which one has moved and one is unknown, the shelve goes
        // ahead with the one left.
        Vesk_Workspace_File *ws_file = vesk_ws_file_db_get_as_named(workspace->ws_file_db, path);
        if (ws_file && ws_file->transient_data.ws_cl_id == ws_cl->id) files.push_back(ws_file);
    }
    if (files.empty()) {
        vesk_client_fail_current(client, "Cannot shelve workspace changelist %: none of the chosen files is in it any more",
                                 ws_cl->id);
        return true;
    }
    // The comment is set after both refusals above, so a shelve that can't start leaves the
    // changelist's comment as it was. An empty comment keeps the present one instead of clearing
    // it.
    if (!data.comment.empty()) vesk_ws_cl_set_comment(ws_cl, data.comment);
    Vesk_Post_Shelve_Options post;
    post.revert = data.revert;
    post.unlock = data.unlock;
    vesk_client_shelve(client, ws_cl, files, {}, &post);
    return true;
}

// The workspace is needed here but its pointer isn't, so the result is tested and not kept. Unlike
// shelve and merge, this step makes no branch check of its own.
bool vesk_unshelve_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    if (!vesk_client_request_workspace(client, request)) return true;
    Vesk_Queued_Unshelve &data = vesk_queued_request_data<Vesk_Queued_Unshelve>(request);
    vesk_client_unshelve(client, data.shelf_id, {}, data.asset_ids);
    return true;
}

// A merge needs both a workspace and a branch to merge into, so the two checks come before the
// request's data is read.
bool vesk_merge_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    if (!vesk_client_request_workspace(client, request)) return true;
    Vesk_Project *project = nullptr;
    if (!vesk_client_require_branch(client, "merge", project)) return true;
    const Vesk_Queued_Merge &data = vesk_queued_request_data<Vesk_Queued_Merge>(request);
    vesk_client_merge(client, data.cl_id, data.cherry_pick);
    return true;
}

bool vesk_get_file_revision_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    if (!vesk_client_request_workspace(client, request)) return true;
    const Vesk_Queued_Get_File_Revision &data = vesk_queued_request_data<Vesk_Queued_Get_File_Revision>(request);
    // The one-element list points at the asset inside the request's own data, not at a local, so
    // it doesn't dangle when this step returns.
    vesk_client_get_assets(client, {&data.asset, 1}, Vesk_Changelist_Get_Type::GET_ASSETS, data.overwrite_local_changes);
    return true;
}

// No workspace is looked up first, unlike in the other steps here. A result of 0 from
// vesk_client_shelve_sync is taken to mean that nothing was started for want of a project, and the
// request fails with that reason.
bool vesk_shelf_sync_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    uint32_t cl_id = vesk_queued_request_data<Vesk_Queued_Shelf_Sync>(request).cl_id;
    if (vesk_client_shelve_sync(client, cl_id, nullptr) == 0)
        vesk_client_fail_current(client, "Cannot synchronise shelf %: the workspace has no project",
                                 vesk_cl_id_tprint(cl_id));
    return true;
}
