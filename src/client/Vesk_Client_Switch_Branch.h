// The session's branch switch: the workspace moved to another branch, of its project or of another
// one, without touching the files on disk; a full reconcile then finds out how they relate to it.
#pragma once

#include <cstdint>

struct Vesk_Client;

// Callers pass a project and branch that exist in the client's replica. The files on disk and the
// workspace changelists stay as they are; the workspace moves (vesk_workspace_switch_branch), a
// watched workspace is reconciled in full (reverting local changes when asked) and a connected
// server is told the workspace's changelist. Refused, with the workspace unchanged, for ids the
// replica does not know and while a get or shelve of the old branch is running.
void vesk_client_switch_branch(Vesk_Client *client, uint32_t project_id, uint32_t branch_id, bool revert_local_changes);
