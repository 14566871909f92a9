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
#include <string>
#include <vector>

#include "Dv_Types.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Stream_Reader.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Connection.h"
#include "workspace/Vesk_Workspace_Write.h"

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
    int64_t parked = -1;  // a COPY whose content waits in `parked` of the get; -1: from the cache
};

// A file or folder whose name on disk takes another letter case once every action of the get is
// done (a content written meanwhile goes through the name on disk).
struct Vesk_Get_Rename {
    uint32_t asset_id = 0;
    std::string name;  // the new name of the last component, a folder's with its '/'
};

// Transfers named per GET_UPDATE request: 20 bytes each within the request budget.
constexpr int64_t VESK_GET_UPDATE_MAX_TRANSFERS = 3266;

// The get in progress; `state` NONE means there is none. The download writes the cache through
// the `manifest_*` members, or decodes a content bound for the workspace through `decoder` into
// `write` and parks it; the copy reads the cache through `reader` and writes the workspace through
// `write`, or puts a parked content in place. `index_sent` / `index_ack` are the transfer cursors while downloading, then the copy's
// action cursors.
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
    std::vector<Vesk_Get_Rename> renames;  // done after `assets`, the deepest first
    int64_t index_sent = 0;
    int64_t index_ack = 0;
    int64_t bytes_size = 0;
    int64_t bytes_ack = 0;
    double start_time = 0;
    bool has_logged_internal_state = false;
    // Only an explicit revert replaces files whatever they hold; every other get keeps local changes.
    bool overwrite_local_changes = false;

    // -- Download into the cache.
    Vesk_Shelf_Id manifest_shelf_id;  // the revision being written ({0, 0}: none)
    int32_t manifest_chunk = -1;
    int64_t manifest_offset = 0;       // write position in the chunk file
    int64_t manifest_entries_end = 0;  // where the last complete stream of the chunk file ends
    FILE *manifest_chunk_file = nullptr;

    // -- Download straight into the workspace (the transfer at `index_ack`).
    bool is_streaming = false;  // its content goes to `write` through `decoder`
    bool is_caching = true;     // its bytes go to the chunk file
    Vesk_Stream_Decoder decoder;
    std::string stream_root;    // the workspace root the parked files and made folders lie under
    std::vector<Vesk_Ws_Parked_File> parked;
    std::vector<std::string> made_folders;  // by the download, removed again when the get is cancelled

    // -- Copy into the workspace.
    Vesk_Stream_Reader reader;
    Vesk_Ws_File_Write write;
    int64_t manifest_size = 0;  // stored size of the content being copied
    uint64_t expected_checksum = 0;
    int64_t expected_size = 0;
    int64_t num_file_errors = 0;
    int64_t num_conflicts = 0;  // actions kept back at the last moment because the file changed
    int64_t num_renamed = 0;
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
// One slice of the conflict step and of the copy into the workspace (the driver calls them).
void vesk_client_get_resolve_conflicts(Vesk_Client *client);
void vesk_client_get_copy(Vesk_Client *client);
// Sends at most one GET_UPDATE with the next transfers, when the connection takes it at once.
void vesk_client_get_sending_asset_ids(Vesk_Client *client);
// The size and checksum that the content of an asset at a shelved revision must have: the
// branch history's revision for a changelist's committed revision, else the change in that
// revision. False with `reason` when neither is known.
bool vesk_client_get_expected_content(Vesk_Project *project, Vesk_Shelve_Asset asset, int64_t &size,
                                      uint64_t &checksum, std::string &reason);
// Keeps the user's file at the asset's path as it is: a conflict record for the asset unless it
// has one (in any state), and the file in a workspace changelist. `ws_file` is the tree's node at
// that path, or null; a node that does not carry the asset (untracked, ignored, made meanwhile)
// gets the record and the changelist under the asset id, for when it takes the asset.
void vesk_client_get_keep_local_file(Vesk_Client *client, Vesk_Project *project, Vesk_Branch *branch,
                                     Vesk_Workspace_File *ws_file, Vesk_Shelve_Asset asset, bool remote_deleted);
// Closes what the get holds open, removes the temporary files it still has (and, before its copy
// step, the folders it made) and resets the record to its initial value.
void vesk_client_get_free(Vesk_Changelist_Get &get);

// Streaming a transfer's content into the workspace while it downloads. `begin` at the transfer's
// first piece: true when the content is bound for the workspace (not a get into the cache only,
// not a merge, a target without local changes, its size and checksum known) and its temporary
// file was made; false leaves the transfer to the download cache. `piece` decodes and writes the
// next bytes; `end` at the transfer's last byte verifies and parks the content and appends its
// COPY action. A content that fails is reported as the copy would report it (one file error) and
// gets no action.
bool vesk_client_get_stream_begin(Vesk_Client *client, Vesk_Project *project, const Vesk_Asset_Transfer &transfer);
void vesk_client_get_stream_piece(Vesk_Client *client, std::span<const uint8_t> bytes);
void vesk_client_get_stream_end(Vesk_Client *client, const Vesk_Asset_Transfer &transfer);

// =================================================================================================
// Download cache
// =================================================================================================

// Rewrites "manifest.db": the revisions it lists (unless expired by `now`) together with every
// revision the cache table holds, so expiry at the next opening reaches every revision on disk.
bool vesk_client_save_download_cache_list(Vesk_Project *project, Vesk_Time now);

// The case of GET_BEGIN, GET_UPDATE and DOWNLOAD_ASSETS responses without error: true when the
// request is finished, false while it waits for more responses.
bool vesk_client_handle_get_response(Vesk_Client *client, Vesk_Command_Request &request,
                                     Vesk_Command_Response &response);
