// The session's move to another branch (see the header): the checks against the replica and the
// session's state, the workspace's own move, then the reconcile and the server's view of it.
#include "client/Vesk_Client_Switch_Branch.h"

#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Reconcile.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Scan.h"

namespace {

std::string_view project_name_tprint(const Vesk_Project *project, uint32_t project_id) {
    return project ? vesk_tprint("%", project->data.name) : vesk_tprint("%", project_id);
}

std::string_view branch_name_tprint(const Vesk_Branch *branch, uint32_t branch_id) {
    return branch ? vesk_tprint("%", branch->data.name) : vesk_tprint("%", branch_id);
}

}  // namespace

void vesk_client_switch_branch(Vesk_Client *client, uint32_t project_id, uint32_t branch_id,
                               bool revert_local_changes) {
    Vesk_Workspace *workspace = client->workspace.get();
    if (project_id == 0 || branch_id == 0) {
        vesk_client_fail_current(client, "Trying to switch to project % and branch %", project_id, branch_id);
        return;
    }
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
        vesk_client_fail_current(client, "Cannot switch to project % and branch %: unknown to this client", project_id,
                                 branch_id);
        return;
    }
    // A get or shelve of the old branch would write its results into the new one.
    if (client->state == Vesk_Client_State::GETTING || client->state == Vesk_Client_State::SHELVING) {
        vesk_client_fail_current(client, "Cannot switch branch while a % is in progress",
                                 client->state == Vesk_Client_State::GETTING ? "get" : "shelve");
        return;
    }
    vesk_workspace_switch_branch(workspace, present_branch ? present_project : nullptr, project, branch);
    vesk_log(Vesk_Log_Level::INFO, "Switched branch. Current branch %:%", project->data.name, branch->data.name);

    if (client->reconcile_in_progress.state != Vesk_Client_Reconcile_State::NONE) vesk_client_reconcile_cancel(client);
    if (client->root_file_watcher)
        vesk_client_request_reconcile(client, Vesk_Reconcile_Type::FULL, revert_local_changes, nullptr);
    if (vesk_client_is_connected(client)) vesk_client_notify_current_cl(client);
}
