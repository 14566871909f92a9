// Revert: local changes of workspace files undone: added files deleted, modified and deleted
// files fetched again at the revision the workspace holds.
#pragma once

#include <cstdint>
#include <span>

struct Vesk_Client;
struct Vesk_Workspace_File;

void vesk_client_revert(Vesk_Client *client, std::span<Vesk_Workspace_File *const> ws_files, bool unlock);
// The workspace changelist `ws_cl_id`, or every one for a negative id.
void vesk_client_revert_local_changes(Vesk_Client *client, int64_t ws_cl_id);
