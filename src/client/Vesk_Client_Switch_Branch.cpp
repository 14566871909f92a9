// The workspace's move to another project or branch. The files on disk stay as they are: the
// workspace forgets what it knew about them, points its folders at the new branch, takes the
// changelist of the new branch closest to the one it stood on, and lets a full reconcile find out
// how the files relate to the new branch. Called by the switch requests and by the syncs that put a
// workspace without a branch on a server's only branch.
#include <unistd.h>

#include "client/Vesk_Client.h"

namespace {

// Forgets the cached facts of the old branch: checksums, changelist memberships and flags.
void clear_cached_data(Vesk_Workspace_File_Db &db) {
    if (db.string_cache)
        for (auto &[key, data] : db.untracked_assets_data) string_cache_release(*db.string_cache, key);
    decltype(db.untracked_assets_data)().swap(db.untracked_assets_data);
    decltype(db.cl_assets_data)().swap(db.cl_assets_data);
}

// Below `ws_file`: a node keeps its asset id only when the new branch knows the asset; no status,
// no lock flags until the reconcile says otherwise.
void clear_ws_file_data(Vesk_Workspace_File *ws_file, Vesk_Branch *branch) {
    for (Vesk_Workspace_File *child : ws_file->children) {
        if (child->db_fs_data.asset_id != 0 && !vesk_asset_db_get(branch, child->db_fs_data.asset_id))
            child->db_fs_data.asset_id = 0;
        child->transient_data.status = Vesk_Workspace_File_Status::NONE;
        child->transient_data.lock_flags = 0;
        if (child->is_directory) clear_ws_file_data(child, branch);
    }
}

std::string_view name_or_id_tprint(const Vesk_Project *project, uint32_t project_id) {
    return project ? vesk_tprint("%", project->data.name) : vesk_tprint("%", project_id);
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
                 present_branch ? vesk_tprint("%", present_branch->data.name) : vesk_tprint("%", branch_id),
                 name_or_id_tprint(present_project, project_id));
        return;
    }
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project_id, branch_id, project);
    uint32_t previous_cl_id = workspace->current_cl_id;

    clear_cached_data(workspace->ws_file_db);
    std::string ws_files_db(vesk_workspace_get_path_talloc(workspace, vesk_tprint("%0ws_files.db", VESK_WORKSPACE_DATA_FOLDER)));
    ::unlink(ws_files_db.c_str());
    workspace->current_cl_id = 0;
    decltype(workspace->committed_cl_ids)().swap(workspace->committed_cl_ids);
    workspace->project_id = project_id;
    workspace->branch_id = branch_id;
    vesk_workspace_set_folders(workspace);
    if (!project || !branch) return;

    if (project == present_project && present_branch)
        workspace->current_cl_id = vesk_project_find_closest_cl_id(project, previous_cl_id, branch_id);
    vesk_branch_init(branch, project, workspace->branch_path);
    vesk_workspace_save(workspace);
    vesk_log(Vesk_Log_Level::INFO, "Switched branch. Current branch %:%", project->data.name, branch->data.name);

    vesk_client_reconcile_cancel(client);
    if (client->root_file_watcher)
        vesk_client_request_reconcile(client, Vesk_Reconcile_Type::FULL, revert_local_changes, nullptr);
    vesk_client_notify_current_cl(client);
    if (workspace->ws_file_db.root) clear_ws_file_data(workspace->ws_file_db.root, branch);
    vesk_workspace_load_merge_db(workspace);
    vesk_workspace_load_conflict_db(workspace);
}
