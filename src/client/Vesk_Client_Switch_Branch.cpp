// The workspace's move to another project or branch (see the header).
#include "client/Vesk_Client_Switch_Branch.h"

#include <unistd.h>

#include "base/Vesk_Print.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"

namespace {

// Forgets the cached facts of the old branch: checksums, changelist memberships and flags.
void clear_cached_data(Vesk_Workspace_File_Db &db) {
    if (db.string_cache)
        for (auto &[key, data] : db.untracked_assets_data) string_cache_release(*db.string_cache, key);
    decltype(db.untracked_assets_data)().swap(db.untracked_assets_data);
    decltype(db.cl_assets_data)().swap(db.cl_assets_data);
}

// Below `ws_file`: a node keeps its asset id only when the new branch knows the asset; no status
// and no lock flags until the reconcile says otherwise.
void clear_ws_file_data(Vesk_Workspace_File *ws_file, Vesk_Branch *branch) {
    for (Vesk_Workspace_File *child : ws_file->children) {
        if (child->db_fs_data.asset_id != 0 && !vesk_asset_db_get(branch, child->db_fs_data.asset_id))
            child->db_fs_data.asset_id = 0;
        child->transient_data.status = Vesk_Workspace_File_Status::NONE;
        child->transient_data.lock_flags = 0;
        if (child->is_directory) clear_ws_file_data(child, branch);
    }
}

std::string_view project_name_tprint(const Vesk_Project *project, uint32_t project_id) {
    return project ? vesk_tprint("%", project->data.name) : vesk_tprint("%", project_id);
}

std::string_view branch_name_tprint(const Vesk_Branch *branch, uint32_t branch_id) {
    return branch ? vesk_tprint("%", branch->data.name) : vesk_tprint("%", branch_id);
}

}  // namespace

void vesk_workspace_switch_branch(Vesk_Workspace *workspace, uint32_t project_id, uint32_t branch_id,
                                  bool revert_local_changes) {
    if (project_id == 0 || branch_id == 0) {
        vesk_log(Vesk_Log_Level::ERROR, "Trying to switch to project % and branch %", project_id, branch_id);
        return;
    }
    Vesk_Client *client = workspace->owner;
    Vesk_Project *present_project = nullptr;
    Vesk_Branch *present_branch = vesk_client_get_branch(client, present_project);
    if (project_id == workspace->project_id && branch_id == workspace->branch_id) {
        vesk_log(Vesk_Log_Level::INFO, "Trying to switch to branch % from project %, but we're already on it.",
                 branch_name_tprint(present_branch, branch_id), project_name_tprint(present_project, project_id));
        return;
    }
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project_id, branch_id, project);
    // Checked before anything changes: a workspace half moved to a branch nobody knows would
    // record later work against the wrong history.
    if (!project || !branch) {
        vesk_log(Vesk_Log_Level::ERROR, "Cannot switch to project % and branch %: unknown to this client", project_id,
                 branch_id);
        return;
    }
    // A get or shelve of the old branch would write its results into the new one.
    if (client->state == Vesk_Client_State::GETTING || client->state == Vesk_Client_State::SHELVING) {
        vesk_log(Vesk_Log_Level::ERROR, "Cannot switch branch while a % is in progress",
                 client->state == Vesk_Client_State::GETTING ? "get" : "shelve");
        return;
    }
    uint32_t previous_cl_id = workspace->current_cl_id;

    clear_cached_data(workspace->ws_file_db);
    std::string ws_files_db(
        vesk_workspace_get_path_talloc(workspace, vesk_tprint("%0ws_files.db", VESK_WORKSPACE_DATA_FOLDER)));
    ::unlink(ws_files_db.c_str());
    workspace->current_cl_id = 0;
    std::vector<uint32_t>().swap(workspace->committed_cl_ids);
    workspace->project_id = project_id;
    workspace->branch_id = branch_id;
    vesk_workspace_set_folders(workspace);

    if (project == present_project && present_branch)
        workspace->current_cl_id = vesk_project_find_closest_cl_id(project, previous_cl_id, branch_id);
    vesk_branch_init(branch, project, workspace->branch_path);
    vesk_workspace_save(workspace);
    vesk_log(Vesk_Log_Level::INFO, "Switched branch. Current branch %:%", project->data.name, branch->data.name);

    if (client->reconcile_in_progress.state != Vesk_Client_Reconcile_State::NONE) vesk_client_reconcile_cancel(client);
    if (client->root_file_watcher)
        vesk_client_request_reconcile(client, Vesk_Reconcile_Type::FULL, revert_local_changes, nullptr);
    if (vesk_client_is_connected(client)) vesk_client_notify_current_cl(client);
    if (workspace->ws_file_db.root) clear_ws_file_data(workspace->ws_file_db.root, branch);
    vesk_workspace_load_merge_db(workspace);
    vesk_workspace_load_conflict_db(workspace);
}
