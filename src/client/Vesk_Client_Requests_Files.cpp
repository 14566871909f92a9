// Requests of the queue about single files of the workspace's branch: ask the owner of a lock to
// hand it over, answer such a question, and revert chosen files. Each step finds the files by path
// or asset id as the session holds them when it runs and calls one client operation.
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Client_Revert.h"
#include "client/Vesk_Client_Shelve.h"
#include "client/Vesk_Queued_Request.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Lock.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_File.h"

// =================================================================================================
// Builders
// =================================================================================================

// A request of `type` bound to the workspace's project and branch.
static Vesk_Queued_Request *create_on_branch(Vesk_Client *client, Vesk_Queued_Request_Type type,
                                             Vesk_Queued_Request_Proc proc) {
    uint32_t project_id = 0, branch_id = 0;
    // Both ids start at 0, so a binding that fills in neither leaves the request on project 0 and
    // branch 0.
    vesk_client_workspace_binding(client, project_id, branch_id);
    Vesk_Queued_Request *request = vesk_queued_request_create(client, type, project_id, branch_id);
    // `type` and `proc` must belong together: the step reads the request's data as the struct that
    // the builder fills in for that type. The data is still unset here, so each builder writes it
    // before handing out the id.
    request->proc = proc;
    return request;
}

// Accepts whatever `asset_id` it is given, 0 included. Whether there is a lock to ask for is
// decided in the step, because the owner can change while the request waits.
uint64_t vesk_client_queue_ask_lock(Vesk_Client *client, uint32_t asset_id) {
    Vesk_Queued_Request *request = create_on_branch(client, Vesk_Queued_Request_Type::ASK_LOCK, vesk_ask_lock_request_step);
    vesk_queued_request_data<Vesk_Queued_Ask_Lock>(request).asset_id = asset_id;
    return request->id;
}

// One request type carries both answers: `give` true hands the lock over, false declines. The step
// passes `user_id` and `give` on as they were queued.
uint64_t vesk_client_queue_give_lock(Vesk_Client *client, uint32_t asset_id, uint32_t user_id, bool give) {
    Vesk_Queued_Request *request =
        create_on_branch(client, Vesk_Queued_Request_Type::GIVE_LOCK, vesk_give_lock_request_step);
    Vesk_Queued_Give_Lock &data = vesk_queued_request_data<Vesk_Queued_Give_Lock>(request);
    data.asset_id = asset_id;
    data.user_id = user_id;
    data.give = give;
    return request->id;
}

uint64_t vesk_client_queue_revert_files(Vesk_Client *client, std::span<const std::string> relative_paths, bool unlock) {
    // Returning 0 means that nothing was queued, so there is no request to follow.
    if (relative_paths.empty()) return 0;
    Vesk_Queued_Request *request =
        create_on_branch(client, Vesk_Queued_Request_Type::REVERT_FILES, vesk_revert_files_request_step);
    Vesk_Queued_Revert_Files &data = vesk_queued_request_data<Vesk_Queued_Revert_Files>(request);
    // The paths are copied because the span only borrows the caller's strings, while the step
    // reads them after this call has returned.
    data.relative_paths.assign(relative_paths.begin(), relative_paths.end());
    data.unlock = unlock;
    return request->id;
}

// =================================================================================================
// Steps
// =================================================================================================

// The lock of the asset on the workspace's branch, or null with the request failed for `what`.
static const Vesk_Lock *request_lock(Vesk_Client *client, uint32_t asset_id, std::string_view what) {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_require_branch(client, what, project);
    if (!branch) return nullptr;
    const Vesk_Lock *lock = vesk_branch_get_lock(branch, asset_id);
    // A lock record with owner 0 counts as no lock, the same as a missing record. `what` has to be
    // a verb phrase that fits the message: "ask for the lock" gives "Cannot ask for the lock of
    // <asset>: nobody holds its lock any more".
    if (!lock || lock->owner == 0)
        vesk_client_fail_current(client, "Cannot % of %: nobody holds its lock any more", what,
                                 vesk_client_asset_text_tprint(client, asset_id));
    // Null here means the failure is already reported, so callers just end their step and add no
    // second error.
    return lock && lock->owner != 0 ? lock : nullptr;
}

// Each path returns true, so the request ends in its first step, whether the question was sent or
// refused.
bool vesk_ask_lock_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    uint32_t asset_id = vesk_queued_request_data<Vesk_Queued_Ask_Lock>(request).asset_id;
    const Vesk_Lock *lock = request_lock(client, asset_id, "ask for the lock");
    if (!lock) return true;
    // Tested after the lookup because it needs a real owner: an unheld lock has already ended the
    // step above.
    if (lock->owner == client->connection->user_id) {
        vesk_client_fail_current(client, "Cannot ask for the lock of %: you hold it already",
                                 vesk_client_asset_text_tprint(client, asset_id));
        return true;
    }
    vesk_client_ask_lock(client, asset_id);
    return true;
}

bool vesk_give_lock_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    const Vesk_Queued_Give_Lock &data = vesk_queued_request_data<Vesk_Queued_Give_Lock>(request);
    // Only the existence of a held lock matters here, so the returned pointer is not kept.
    if (!request_lock(client, data.asset_id, "answer the request for the lock")) return true;
    vesk_client_request_give_lock(client, data.asset_id, data.user_id, data.give);
    return true;
}

bool vesk_revert_files_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Vesk_Workspace *workspace = vesk_client_request_workspace(client, request);
    if (!workspace) return true;
    Vesk_Project *project = nullptr;
    // Only the presence of a branch is tested; `project` is there because the call needs somewhere
    // to put it.
    if (!vesk_client_require_branch(client, "revert", project)) return true;
    const Vesk_Queued_Revert_Files &data = vesk_queued_request_data<Vesk_Queued_Revert_Files>(request);
    // The file pointers are looked up and used within this one step. The request itself stores
    // paths, which stay meaningful if the file records change while it waits.
    std::vector<Vesk_Workspace_File *> files;
    // A path without a record is skipped silently: with three chosen files and one gone, the other
    // two are still reverted.
    for (const std::string &path : data.relative_paths)
        if (Vesk_Workspace_File *ws_file = vesk_ws_file_db_get_as_named(workspace->ws_file_db, path))
            files.push_back(ws_file);
    // The builder refuses an empty list, so an empty result means that not one of the chosen paths
    // was found.
    if (files.empty()) {
        vesk_client_fail_current(client, "Cannot revert: none of the chosen files is in the workspace any more");
        return true;
    }
    vesk_client_revert(client, files, data.unlock);
    return true;
}
