// The branch switch: the workspace moved to another branch, of its project or of another one,
// without touching the files on disk; a full reconcile then finds out how they relate to it.
#pragma once

#include <cstdint>

struct Vesk_Workspace;

// Callers pass a project and branch that exist in the client's replica.
void vesk_workspace_switch_branch(Vesk_Workspace *workspace, uint32_t project_id, uint32_t branch_id,
                                  bool revert_local_changes);
