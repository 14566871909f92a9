// Placeholder: the branch switch, built next.
#include "client/Vesk_Client_Switch_Branch.h"

#include "base/Vesk_Log.h"

void vesk_workspace_switch_branch(Vesk_Workspace *workspace, uint32_t project_id, uint32_t branch_id,
                                  bool revert_local_changes) {
    (void)workspace;
    (void)project_id;
    (void)branch_id;
    (void)revert_local_changes;
    vesk_log(Vesk_Log_Level::ERROR, "% is not built yet", __func__);
}
