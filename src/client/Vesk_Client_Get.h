// The client's get: a changelist, single files, a shelved revision or a merge brought into the
// workspace. Plan, GET_BEGIN, GET_UPDATE batches, DOWNLOAD_ASSETS into the download cache, the
// conflict step and the copy into the workspace, one get at a time per session.
//
// States of `Vesk_Changelist_Get` (NONE means no get):
//   NONE --planned, GET_BEGIN sent--> BEGIN_GETTING --answered--> SENDING_ASSET_IDS
//   SENDING_ASSET_IDS --every id sent and answered--> DOWNLOADING --all contents cached--> RESOLVING_CONFLICTS
//   RESOLVING_CONFLICTS --> COPYING --last file written--> NONE
//   any --cancel / error--> NONE
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "store/Vesk_Changelist.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Connection.h"

struct Vesk_Client;
struct Vesk_Workspace_File;

enum class Vesk_Changelist_Get_Type : uint8_t {
    GET_CL = 0,
    UNSHELVE_CL = 1,
    GET_ASSETS = 2,
    GET_ASSETS_ONLY = 3,
    MERGE_CL_FULL = 4,
    MERGE_CL_CHERRY_PICK = 5,
};

enum class Vesk_Get_Asset_Action : uint8_t { CREATE = 0, DELETE = 1, COPY = 2, IGNORE = 3 };

// One entry of a get plan.
struct Vesk_Get_Asset {
    Vesk_Get_Asset_Action action = Vesk_Get_Asset_Action::CREATE;
    Vesk_Shelve_Asset shelve_asset;
};

// The get in progress; `state` NONE means there is none.
struct Vesk_Changelist_Get {
    uint64_t id = 0;
    Vesk_Changelist_Get_Type type = Vesk_Changelist_Get_Type::GET_CL;
    Vesk_Changelist_Get_State state = Vesk_Changelist_Get_State::NONE;
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    Vesk_Shelf_Id shelf_id;
    uint64_t client_request_id = 0;
    std::vector<Vesk_Asset_Transfer> transfers;
    std::vector<Vesk_Get_Asset> assets;
    int64_t index_sent = 0;
    int64_t index_ack = 0;
    int64_t bytes_size = 0;
    int64_t bytes_ack = 0;
    double start_time = 0;
    bool has_logged_internal_state = false;
};

// =================================================================================================
// Starting a get
// =================================================================================================

// Gets changelist `cl_id` of the workspace's branch (0: its head) into the workspace.
void vesk_client_get(Vesk_Client *client, uint32_t cl_id, bool update_current_cl);
// Gets single files; the GET_BEGIN request's id, or 0 when refused. Only an explicit revert
// passes `overwrite_local_changes`; any other get leaves local changes on disk as conflicts.
uint64_t vesk_client_get_assets(Vesk_Client *client, std::span<const Vesk_Shelve_Asset> shelve_assets,
                                Vesk_Changelist_Get_Type get_type, bool overwrite_local_changes = false);
// Unshelves a shelved revision, whole (both lists empty) or the files named by either list.
void vesk_client_unshelve(Vesk_Client *client, Vesk_Shelf_Id shelf_id, std::span<Vesk_Workspace_File *const> ws_files,
                          std::span<const uint32_t> asset_ids);
bool vesk_client_can_merge(Vesk_Client *client, uint32_t cl_id);
void vesk_client_merge(Vesk_Client *client, uint32_t cl_id, bool cherry_pick);

// =================================================================================================
// Driver and responses
// =================================================================================================

// One step of the get in progress; the update loop calls it while the connection is up.
void vesk_client_handle_get_in_progress(Vesk_Client *client);
// Abandons the get in progress, if any; the workspace keeps what it had.
void vesk_client_get_cancel(Vesk_Client *client);
// The case of GET_BEGIN, GET_UPDATE and DOWNLOAD_ASSETS responses without error: true when the
// request is finished, false while it waits for more responses.
bool vesk_client_handle_get_response(Vesk_Client *client, Vesk_Command_Request &request,
                                     Vesk_Command_Response &response);
