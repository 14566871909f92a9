// The server's side of one peer: `Vesk_Server_Session` owns the connection and holds the work the
// server has in progress for it (shelves being received, the get being answered, shelf removals
// waiting for their ids, changelist syncs being streamed), with the records of that work and their
// releases. The server makes a session for every accepted connection and tears it down when the
// connection goes (`vesk_server_destroy_session`), rolling back what was left unfinished.
#pragma once

#include <cstdint>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/Vesk_Compression.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Revision_Writer.h"
#include "store/Vesk_Stream_Reader.h"
#include "wire/Vesk_Connection.h"

// =================================================================================================
// Work in progress
// =================================================================================================

// One shelve being received: the revision being built, the uploads it planned and the writer of its
// stored streams. Owns its lists, tables, writer, compressor and decompressor. Move-only.
struct Vesk_Server_Shelve {
    uint64_t id = 0;  // the client's number for it
    Vesk_Changelist_Shelve_State state = Vesk_Changelist_Shelve_State::BEGIN_SHELVING;
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    uint32_t cl_id = 0;
    int64_t num_renames = 0;  // announced by SHELVE_BEGIN
    int64_t num_reverts = 0;
    std::vector<uint32_t> assets_to_revert;
    std::vector<Vesk_Asset_Transfer> transfers;  // the planned uploads, in the order they arrive
    int64_t index_ack = 0;                       // the transfer the next uploaded bytes belong to
    int64_t bytes_size = 0;                      // of all planned uploads
    Vesk_Revision_Writer writer;                 // the stored streams of the revision being built
    std::unordered_map<uint32_t, Vesk_Asset_Change> changes_to_copy;  // by asset id: stored content to keep
    Vesk_Changelist_Revision cl_revision;                            // the revision being built
    std::unordered_map<uint32_t, Vesk_Merge_Type> merges;            // by merged changelist id
    Vesk_Compressor compressor;
    Vesk_Decompressor decompressor;
};

// The get being answered; `state` NONE means there is none. Owns its lists and its stream reader.
struct Vesk_Server_Get {
    Vesk_Changelist_Get_State state = Vesk_Changelist_Get_State::NONE;
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    Vesk_Shelf_Id shelf_id;
    std::vector<Vesk_Asset_Transfer> transfers;
    // The asset revisions named so far, (changelist, revision, asset); each may be named once, so the
    // transfer list never outgrows what the project stores.
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> named_assets;
    int64_t index_sent = 0;  // SENDING_ASSET_IDS: transfers announced; DOWNLOADING: transfers sent whole
    int64_t index_ack = 0;   // SENDING_ASSET_IDS: transfers named so far
    int64_t bytes_sent = 0;
    double start_time = 0;
    Vesk_Stream_Reader reader;  // the stored stream being sent
};

// One shelf removal waiting for the rest of its ids.
struct Vesk_Shelf_Remove {
    uint64_t uid = 0;
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    uint32_t cl_id = 0;
    int64_t num_asset_ids_removing = 0;
    std::vector<uint32_t> asset_ids;
};

// One changelist sync (SHELVE_SYNC) being answered. Owns nothing.
struct Vesk_Sync_Changelist {
    uint64_t uid = 0;
    uint32_t cl_id = 0;
    uint32_t cl_revision = 0;
    bool comment_sent = false;
    int64_t index_rename = 0;
    int64_t index_change = 0;
};

// Releases everything the record owns, its writer included; the record stays in its list (the
// caller removes it). Safe on a record in any step, and twice.
void vesk_server_shelve_free(Vesk_Server_Shelve &shelve);
// Releases the removal's asset ids.
void vesk_shelf_remove_in_progress_free(Vesk_Shelf_Remove &shelf_remove);
// Closes the get's stream and puts the record back to its default (no get).
void vesk_server_get_free(Vesk_Server_Get &get);

// =================================================================================================
// The session
// =================================================================================================

struct Vesk_Server_Session {
    Vesk_Connection *connection = nullptr;  // owned
    int64_t last_transfer_id = 0;           // the transfers of this peer's shelves count up from 1
    std::vector<Vesk_Server_Shelve> shelves;
    std::vector<Vesk_Shelf_Remove> shelf_removes;
    std::vector<Vesk_Sync_Changelist> sync_cls;
    Vesk_Server_Get get;
};

// A session for a newly accepted connection, which it takes over; the caller owns the session.
Vesk_Server_Session *vesk_server_session_create(Vesk_Connection *connection);

// The session's shelve that the client numbered `shelve_id`; null when there is none.
Vesk_Server_Shelve *vesk_server_session_get_shelve(Vesk_Server_Session &session, uint64_t shelve_id);

// No shelve, get or changelist sync is in progress (a shelf removal waits on the client's next part).
bool vesk_server_session_is_idle(const Vesk_Server_Session &session);

// Abandons the get in progress, if any (logged), and puts `session.get` back to its default.
void vesk_server_get_cancel(Vesk_Server_Session &session);
