// The branch switch: the workspace moved to another branch, of its project or of another one,
// without touching the files on disk; a full reconcile then finds out how they relate to it.
#pragma once

#include <cstdint>

struct Vesk_Workspace;

// Callers pass a project and branch that exist in the client's replica. The files on disk and the
// workspace changelists stay as they are; the file tree forgets its cached facts and statuses,
// "ws_files.db" is deleted, the new branch's merge and conflict records are loaded, and the
// workspace stands on the changelist of the new branch closest to the one it stood on (0 for
// another project). Refused, with the workspace unchanged, for ids the replica does not know and
// while a get or shelve of the old branch is running.
void vesk_workspace_switch_branch(Vesk_Workspace *workspace, uint32_t project_id, uint32_t branch_id,
                                  bool revert_local_changes);
