// Get and download: a client fetches the stored contents of changelist revisions. GET_BEGIN names
// the shelf and how many transfers will follow, GET_UPDATE requests name the transfers (a client
// number and the asset revision each stands for) and learn their stored sizes, and one
// DOWNLOAD_ASSETS request then streams the stored bytes of every transfer, exactly as they lie in
// the chunk files, in responses of at most 65,332 payload bytes.
//
// The session's `get` holds the get:
//   NONE --GET_BEGIN with transfers--> SENDING_ASSET_IDS
//   SENDING_ASSET_IDS --GET_UPDATE naming the last announced transfer--> DOWNLOADING
//   DOWNLOADING --DOWNLOAD_ASSETS sending the last byte--> NONE
//   any --GET_BEGIN--> replaced; DOWNLOAD_ASSETS error, connection teardown--> NONE (abandoned)
// Each transfer goes NONE -> IN_PROGRESS (its stored stream opened in the get's reader) -> FINISHED
// (all bytes sent).
#include <algorithm>
#include <cstdio>

#include "base/Vesk_Clock.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Manifest.h"
#include "server/Vesk_Server.h"

// What each piece of a DOWNLOAD_ASSETS response costs besides its bytes (its transfer id and size).
constexpr int64_t GET_DOWNLOAD_PIECE_HEADER = 16;
// Room made up front for announced transfers; a larger announcement grows as transfers are named.
constexpr int64_t GET_MAX_TRANSFERS_RESERVED = 4096;

// ---- Helpers ------------------------------------------------------------------------------------

template <typename... Args>
static void get_log(Vesk_Log_Level level, const Vesk_Connection &connection, std::string_view format,
                    const Args &...args) {
    if (level == Vesk_Log_Level::DEBUG && !vesk_log_get_verbosity()) return;
    vesk_connection_log(level, connection, format, args...);
}

// ---- GET_BEGIN ----------------------------------------------------------------------------------

Vesk_Command_Error vesk_server_handle_get_begin(Vesk_Server &server, Vesk_Connection &connection,
                                                Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                Vesk_Server_Command_Context &context) {
    (void)server;
    (void)response;
    Vesk_Project &project = *context.project;
    Vesk_Branch &branch = *context.branch;
    const Vesk_Get_Begin_Request &begin = request.data.get_begin;
    if (begin.shelf_id.cl_id != 0 && !vesk_project_get_cl(&project, begin.shelf_id.cl_id))
        return Vesk_Command_Error::CHANGELIST_UNKNOWN_ID;
    if (begin.num_transfers < 0) return Vesk_Command_Error::TRANSFER_UNEXPECTED_ID;

    Vesk_Server_Get &get = context.session->get;
    vesk_server_get_free(get);
    if (begin.num_transfers == 0) return Vesk_Command_Error::NONE;

    get.project_id = project.data.id;
    get.branch_id = branch.data.id;
    get.shelf_id = begin.shelf_id;
    get.state = Vesk_Changelist_Get_State::SENDING_ASSET_IDS;
    get.start_time = vesk_app_clock_now();
    // The count is the peer's word: room for what one GET_UPDATE can name, more as they come.
    get.transfers.reserve((size_t)std::min(begin.num_transfers, GET_MAX_TRANSFERS_RESERVED));
    get.index_sent = begin.num_transfers;
    get.index_ack = 0;
    get_log(Vesk_Log_Level::DEBUG, connection, "[Get {%,%}] Asked for cl %#% with % transfers", get.project_id,
            get.branch_id, get.shelf_id.cl_id, get.shelf_id.cl_revision, begin.num_transfers);
    return Vesk_Command_Error::NONE;
}

// ---- GET_UPDATE ---------------------------------------------------------------------------------

Vesk_Command_Error vesk_server_handle_get_update(Vesk_Server &server, Vesk_Connection &connection,
                                                 Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                 Vesk_Server_Command_Context &context) {
    Vesk_Server_Get &get = context.session->get;
    if (get.state != Vesk_Changelist_Get_State::SENDING_ASSET_IDS) return Vesk_Command_Error::GET_NOT_IN_PROGRESS;

    const Vesk_Get_Update_Request &update = request.data.get_update;
    // One asset revision per transfer id, and no more transfers than GET_BEGIN announced.
    if (update.transfer_ids.size() != update.shelve_assets.size() ||
        (int64_t)update.transfer_ids.size() > get.index_sent - get.index_ack) {
        get_log(Vesk_Log_Level::WARN, connection,
                "[Get {%,%}] Refused % transfer ids with % asset revisions: % of % announced transfers are named",
                get.project_id, get.branch_id, (int64_t)update.transfer_ids.size(),
                (int64_t)update.shelve_assets.size(), get.index_ack, get.index_sent);
        return Vesk_Command_Error::TRANSFER_UNEXPECTED_ID;
    }

    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_server_get_branch(server, get.project_id, get.branch_id, &project);
    if (!project) return Vesk_Command_Error::PROJECT_UNKNOWN_ID;
    if (!branch) return Vesk_Command_Error::BRANCH_UNKNOWN_ID;

    std::vector<int64_t> &transfer_sizes = response.data.get_update.transfer_sizes;
    transfer_sizes.reserve(update.transfer_ids.size());
    for (size_t i = 0; i < update.transfer_ids.size(); i++) {
        const Vesk_Shelve_Asset &asset = update.shelve_assets[i];
        const Vesk_Changelist_Entry *cl_entry = vesk_project_get_cl_entry(project, asset.cl_id);
        if (!cl_entry) return Vesk_Command_Error::CHANGELIST_UNKNOWN_ID;
        if (cl_entry->branch_id != get.branch_id) {
            Vesk_Branch *cl_branch = vesk_project_get_branch(project, cl_entry->branch_id);
            if (!cl_branch) return Vesk_Command_Error::BRANCH_UNKNOWN_ID;
            if (cl_branch->load_state != Vesk_Branch_Load_State::LOADED)
                vesk_branch_init(cl_branch, project, vesk_project_get_branch_path_talloc(project, cl_branch->data.id));
            if (cl_branch->load_state != Vesk_Branch_Load_State::LOADED) {
                get_log(Vesk_Log_Level::ERROR, connection, "[Get {%,%}] Failed to load branch % of %",
                        get.project_id, get.branch_id, cl_branch->data.id, vesk_shelf_id_tprint(asset.cl_id, 0));
                return Vesk_Command_Error::INTERNAL_ERROR;
            }
        }
        // Only revisions the changelist has: a name outside them would make the manifest cache
        // hold an empty manifest for it.
        const Vesk_Changelist *cl = vesk_project_get_cl(project, asset.cl_id);
        if (!cl) return Vesk_Command_Error::CHANGELIST_UNKNOWN_ID;
        Vesk_Changelist_Manifest_Entry *entry = nullptr;
        if (asset.cl_revision >= 1 && asset.cl_revision <= cl->num_revisions) {
            Vesk_Changelist_Manifest *manifest = vesk_project_load_manifest(project, asset.cl_id, asset.cl_revision);
            if (manifest) entry = vesk_manifest_get_entry(manifest, asset.asset_id);
        }
        if (!entry) return Vesk_Command_Error::TRANSFER_NO_MANIFEST_ENTRY;
        if (!get.named_assets.emplace(asset.cl_id, asset.cl_revision, asset.asset_id).second) {
            get_log(Vesk_Log_Level::WARN, connection, "[Get {%,%}] Refused transfer id %: % of % was named before",
                    get.project_id, get.branch_id, update.transfer_ids[i], vesk_asset_id_tprint(asset.asset_id),
                    vesk_shelf_id_tprint(asset.cl_id, asset.cl_revision));
            return Vesk_Command_Error::TRANSFER_UNEXPECTED_ID;
        }

        Vesk_Asset_Transfer transfer;
        transfer.transfer_id = update.transfer_ids[i];
        transfer.project_id = get.project_id;
        transfer.cl_id = asset.cl_id;
        transfer.cl_revision = asset.cl_revision;
        transfer.asset_id = asset.asset_id;
        transfer.size = entry->size;
        get.transfers.push_back(transfer);
        transfer_sizes.push_back(entry->size);
        get_log(Vesk_Log_Level::DEBUG, connection, "[Get {%,%}] Adding transfer id % for asset id %", get.project_id,
                get.branch_id, transfer.transfer_id, transfer.asset_id);
        get.index_ack += 1;
    }

    if (get.index_ack == get.index_sent) {
        get.state = Vesk_Changelist_Get_State::DOWNLOADING;
        get.index_sent = 0;
        get.index_ack = 0;
    }
    return Vesk_Command_Error::NONE;
}

// ---- DOWNLOAD_ASSETS ----------------------------------------------------------------------------

// Appends the next piece of the transfer to the response, at most `bytes_available` bytes (the
// piece's header already charged). NONE, or the error that ends the download.
static Vesk_Command_Error get_send_piece(Vesk_Connection &connection, Vesk_Server_Get &get,
                                         Vesk_Asset_Transfer &transfer, int64_t &bytes_available,
                                         Vesk_Download_Assets_Response &out) {
    if (out.bytes.empty()) out.bytes.reserve((size_t)bytes_available);
    int64_t max_read_size = std::min(bytes_available, transfer.size - transfer.sent);
    size_t start = out.bytes.size();
    int64_t bytes_read = 0;
    out.bytes.resize(start + (size_t)std::max<int64_t>(max_read_size, 0));
    bool read = vesk_stream_reader_read(get.reader, std::span<uint8_t>(out.bytes.data() + start, out.bytes.size() - start),
                                        bytes_read);
    out.bytes.resize(start + (size_t)bytes_read);
    // The chunk file ends (or fails) inside the stored stream: the download could never finish.
    if (!read) {
        const Vesk_Changelist_Manifest_Entry &entry = get.reader.entry;
        get_log(Vesk_Log_Level::ERROR, connection,
                "[Get {%,%}] Chunk % of % holds % of the % stored bytes of % from offset %", get.project_id,
                get.branch_id, entry.chunk, vesk_shelf_id_tprint(transfer.cl_id, transfer.cl_revision),
                transfer.sent + bytes_read, transfer.size, vesk_asset_id_tprint(transfer.asset_id), entry.offset);
        out.bytes.resize(start);  // the bytes of a piece that is not sent
        return Vesk_Command_Error::TRANSFER_FAILED_SIZE_TOO_SMALL;
    }

    bytes_available -= bytes_read;
    out.transfer_ids.push_back(transfer.transfer_id);
    out.transfer_sizes.push_back(bytes_read);
    transfer.sent += bytes_read;
    get.bytes_sent += bytes_read;
    if (transfer.sent == transfer.size) {
        transfer.state = Vesk_Asset_Transfer_State::FINISHED;
        get_log(Vesk_Log_Level::DEBUG, connection, "[Get {%,%}] Finished transfer id % for asset_id % in shelveid {%,%}",
                get.project_id, get.branch_id, transfer.transfer_id, transfer.asset_id, transfer.cl_id,
                transfer.cl_revision);
    }
    if (transfer.sent > transfer.size) return Vesk_Command_Error::TRANSFER_FAILED_SIZE_TOO_BIG;
    return Vesk_Command_Error::NONE;
}

// Starts reading the transfer's stored stream for its first piece.
static Vesk_Command_Error get_start_transfer(Vesk_Connection &connection, Vesk_Project &project,
                                             Vesk_Server_Get &get, Vesk_Asset_Transfer &transfer,
                                             const Vesk_Changelist_Manifest_Entry &entry) {
    get_log(Vesk_Log_Level::DEBUG, connection, "Get started transfer id % for % in %", transfer.transfer_id,
            vesk_asset_id_tprint(transfer.asset_id), vesk_shelf_id_tprint(get.shelf_id));
    // The stream must be the size GET_UPDATE promised.
    if (!vesk_stream_reader_open(get.reader, &project, {transfer.cl_id, transfer.cl_revision}, entry, transfer.size)) {
        if (get.reader.error == Vesk_Stored_Stream_Error::DAMAGED_ENTRY)
            get_log(Vesk_Log_Level::ERROR, connection,
                    "[Get {%,%}] Manifest entry of % in % is damaged (chunk %, offset %, size %, expected size %)",
                    get.project_id, get.branch_id, vesk_asset_id_tprint(transfer.asset_id),
                    vesk_shelf_id_tprint(transfer.cl_id, transfer.cl_revision), entry.chunk, entry.offset, entry.size,
                    transfer.size);
        else if (get.reader.error == Vesk_Stored_Stream_Error::NO_CHUNK_FILE)
            vesk_log(Vesk_Log_Level::ERROR, "Failed to open file %", get.reader.chunk_path);
        else
            get_log(Vesk_Log_Level::ERROR, connection, "[Get {%,%}] %", get.project_id, get.branch_id, get.reader.failure);
        return Vesk_Command_Error::TRANSFER_FAILED_MANIFEST_CHUNK;
    }
    transfer.state = Vesk_Asset_Transfer_State::IN_PROGRESS;
    return Vesk_Command_Error::NONE;
}

Vesk_Command_Error vesk_server_handle_download_assets(Vesk_Server &server, Vesk_Connection &connection,
                                                      Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                      Vesk_Server_Command_Context &context) {
    (void)request;
    Vesk_Server_Get &get = context.session->get;
    Vesk_Command_Error error = Vesk_Command_Error::NONE;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = nullptr;
    if (get.state != Vesk_Changelist_Get_State::DOWNLOADING) {
        error = Vesk_Command_Error::GET_NOT_IN_PROGRESS;
    } else {
        branch = vesk_server_get_branch(server, get.project_id, get.branch_id, &project);
        if (!branch) error = Vesk_Command_Error::BRANCH_UNKNOWN_ID;
    }

    if (error == Vesk_Command_Error::NONE) {
        Vesk_Download_Assets_Response &out = response.data.download_assets;
        int64_t bytes_available = VESK_COMMAND_PAYLOAD_BUDGET;
        context.remove_request = false;
        while (get.index_sent < (int64_t)get.transfers.size() && bytes_available > GET_DOWNLOAD_PIECE_HEADER) {
            Vesk_Asset_Transfer &transfer = get.transfers[(size_t)get.index_sent];
            const Vesk_Changelist_Manifest_Entry *entry =
                vesk_project_get_manifest_entry(project, transfer.cl_id, transfer.cl_revision, transfer.asset_id);
            if (!entry) {
                error = Vesk_Command_Error::TRANSFER_NO_MANIFEST_ENTRY;
                break;
            }
            // The entry may be dropped from the cache by later lookups: work on a copy.
            Vesk_Changelist_Manifest_Entry entry_copy = *entry;

            if (transfer.state == Vesk_Asset_Transfer_State::NONE) {
                error = get_start_transfer(connection, *project, get, transfer, entry_copy);
                if (error != Vesk_Command_Error::NONE) break;
            }
            if (transfer.state == Vesk_Asset_Transfer_State::IN_PROGRESS) {
                bytes_available -= GET_DOWNLOAD_PIECE_HEADER;
                error = get_send_piece(connection, get, transfer, bytes_available, out);
                if (error != Vesk_Command_Error::NONE) break;
            }
            if (transfer.state == Vesk_Asset_Transfer_State::FINISHED) {
                get.index_sent += 1;
                if (get.index_sent == (int64_t)get.transfers.size()) {
                    get_log(Vesk_Log_Level::DEBUG, connection, "[Get {%,%}] Sent % stored bytes of % transfers",
                            get.project_id, get.branch_id, get.bytes_sent, (int64_t)get.transfers.size());
                    vesk_server_get_free(get);
                    context.remove_request = true;
                    break;
                }
            }
            if (!vesk_has_time_left_in_tick()) break;
        }
    }

    if (error != Vesk_Command_Error::NONE) {
        vesk_server_get_cancel(*context.session);
        context.remove_request = true;
    }
    return error;
}
