// The get driver and its responses: the per-tick step of the get in progress, the GET_UPDATE
// batches, the cancel, the GET_BEGIN / GET_UPDATE / DOWNLOAD_ASSETS answers, and the download
// cache they fill (one revision's manifest and chunk file written at a time, streams appended
// whole behind the last complete one, expiry one day after the last use). A content bound for the
// workspace skips the cache: it is decoded into the workspace as it arrives (Vesk_Client_Get_Copy). The planners, the
// conflict step and the copy live beside this file (Vesk_Client_Get_Plan, _Conflicts, _Copy).
//
// Everything the server sends is checked before it is used: counts that pair up, sizes that are
// not negative and add up to the bytes carried, transfer ids in the expected order, no stream
// longer than announced. Any fault cancels the get; the cache keeps only complete streams.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "Dv_Types.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Get.h"
#include "client/Vesk_Client_Log.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Firewall.h"
#include "store/Vesk_Manifest.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_Stream_Reader.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Command_Enums.h"
#include "wire/Vesk_Connection.h"
#include "workspace/Vesk_Workspace_Write.h"

// =================================================================================================
// Record
// =================================================================================================

void vesk_client_get_free(Vesk_Changelist_Get &get) {
    // This closes the chunk file without cutting off an unfinished stream. A caller that wants the
    // cache kept must run download_finish_revision first, as vesk_client_get_cancel does; here the
    // end position is simply lost with the rest of the record.
    if (get.manifest_chunk_file) fclose(get.manifest_chunk_file);
    get.manifest_chunk_file = nullptr;
    vesk_stream_reader_free(get.reader);
    vesk_stream_decoder_free(get.decoder);
    vesk_ws_write_abort(get.write);
    // The parked files are removed relative to stream_root, so this has to happen before the
    // record is reset below.
    for (Vesk_Ws_Parked_File &parked : get.parked) vesk_ws_parked_remove(parked, get.stream_root);
    // A get that never reached its copy leaves no folder of its own behind; deepest first.
    if (get.state != Vesk_Changelist_Get_State::COPYING) {
        // A folder's path is longer than the path of any folder that contains it, so sorting by
        // falling length puts "a/b/c/" before "a/b/" and "a/". A parent still holding its child
        // would not be empty when its turn came.
        std::sort(get.made_folders.begin(), get.made_folders.end(),
                  [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
        for (const std::string &folder : get.made_folders) vesk_ws_remove_empty_folder(get.stream_root, folder);
    }
    // Assigning a fresh record also sets the state to NONE. The raw file handle must already be
    // closed by now, since the assignment would only drop the pointer. Any reference a caller
    // holds to this record stays valid but now reads the initial values.
    get = Vesk_Changelist_Get{};
}

// =================================================================================================
// Download cache
// =================================================================================================

bool vesk_client_save_download_cache_list(Vesk_Project *project, Vesk_Time now) {
    // The list is merged rather than written from the table alone: a revision that is only in the
    // file would otherwise vanish from it while its data stayed on disk.
    std::vector<Vesk_Manifest_Db_Entry> on_disk;
    vesk_project_load_manifest_db(project, on_disk);
    std::unordered_map<Vesk_Shelf_Id, Vesk_Time, Vesk_Shelf_Id_Hash> merged;
    // Entries whose expiry lies at or before `now` are dropped here. They come back only if the
    // cache table below still holds the same revision.
    for (const Vesk_Manifest_Db_Entry &entry : on_disk)
        if (vesk_time_less(now, entry.time_expires)) merged[entry.shelf_id] = entry.time_expires;
    // The table is applied second so that its expiry replaces the one read from disk for the same
    // revision. No expiry test is made on these entries.
    for (const auto &[shelf_id, manifest] : vesk_project_get_manifest_cache(project).manifests)
        merged[shelf_id] = manifest.time_expires;
    std::vector<Vesk_Manifest_Db_Entry> entries;
    entries.reserve(merged.size());
    for (const auto &[shelf_id, time_expires] : merged) entries.push_back({shelf_id, time_expires});
    // The map yields its entries in no fixed order. Sorting by changelist and then by revision
    // makes the saved list the same for the same content.
    std::sort(entries.begin(), entries.end(), [](const Vesk_Manifest_Db_Entry &a, const Vesk_Manifest_Db_Entry &b) {
        return a.shelf_id.cl_id != b.shelf_id.cl_id ? a.shelf_id.cl_id < b.shelf_id.cl_id
                                                    : a.shelf_id.cl_revision < b.shelf_id.cl_revision;
    });
    project->cl_db.manifests_dirty = false;
    return vesk_project_save_manifest_db(project, entries);
}

// Closes the chunk file being written. A stream that did not finish is cut off, so the chunk file
// ends where its last complete stream ends, and the manifest of the complete streams is saved and
// checked. False when that failed.
static bool download_finish_revision(Vesk_Client *client, Vesk_Project *project) {
    // Each step runs even when an earlier one failed, so the file is always closed and the writing
    // position always reset; failures are only collected in `ok`. With no file open and no
    // revision set, as when every content was streamed into the workspace, nothing is done and the
    // result is true.
    Vesk_Changelist_Get &get = client->get_in_progress;
    bool ok = true;
    if (get.manifest_chunk_file) {
        // The flush must come before the cut. ftruncate works on the descriptor and knows nothing
        // of bytes still in the stdio buffer; those would be written by fclose afterwards and
        // lengthen the file again.
        if (fflush(get.manifest_chunk_file) != 0) ok = false;
        if (ftruncate(fileno(get.manifest_chunk_file), (off_t)get.manifest_entries_end) != 0) ok = false;
        if (fclose(get.manifest_chunk_file) != 0) ok = false;
        get.manifest_chunk_file = nullptr;
    }
    // The project may be null and the revision may be {0, 0}. In both cases there is no manifest
    // to save, but the reset below still happens.
    if (project && get.manifest_shelf_id.cl_id != 0 && get.manifest_shelf_id.cl_revision != 0) {
        Vesk_Changelist_Manifest *manifest =
            vesk_project_load_manifest(project, get.manifest_shelf_id.cl_id, get.manifest_shelf_id.cl_revision);
        if (!manifest || !vesk_project_save_manifest(project, manifest) ||
            !vesk_project_validate_manifest(project, get.manifest_shelf_id.cl_id, get.manifest_shelf_id.cl_revision))
            ok = false;
    }
    // Clearing the revision makes the next download_switch_revision load its manifest again
    // instead of returning early with a stale position.
    get.manifest_shelf_id = {};
    get.manifest_chunk = -1;
    get.manifest_offset = 0;
    get.manifest_entries_end = 0;
    return ok;
}

// Makes `shelf_id` the revision being written: writing continues behind its last entry.
static bool download_switch_revision(Vesk_Client *client, Vesk_Project *project, Vesk_Shelf_Id shelf_id) {
    // Transfers of one revision that follow each other share the open chunk file and position. A
    // change of revision first completes the old one, because the record has room for one writing
    // position only.
    Vesk_Changelist_Get &get = client->get_in_progress;
    if (get.manifest_shelf_id == shelf_id) return true;
    if (!download_finish_revision(client, project)) {
        vesk_client_log_fail(client, "Failed to save the download cache of %, aborting get",
                             vesk_client_shelf_text_tprint(client, get.manifest_shelf_id));
        return false;
    }
    Vesk_Changelist_Manifest *manifest = vesk_project_load_manifest(project, shelf_id.cl_id, shelf_id.cl_revision);
    if (!manifest) {
        vesk_client_log_fail(client, "Failed to open manifest for %, aborting get",
                             vesk_client_shelf_text_tprint(client, shelf_id));
        return false;
    }
    // Chunk 0 at offset 0 is the start for a revision with nothing cached yet; a manifest with
    // entries replaces both values below.
    get.manifest_shelf_id = shelf_id;
    get.manifest_chunk = 0;
    get.manifest_offset = 0;
    if (!manifest->entries.empty()) {
        const Vesk_Changelist_Manifest_Entry &last = manifest->entries.back();
        // The entry is checked before its offset and size are added, since the sum becomes the
        // position at which the chunk file is written and later cut.
        if (!vesk_manifest_entry_is_sound(last)) {
            vesk_client_log_fail(client, "The download cache of % is damaged, aborting get",
                                 vesk_client_shelf_text_tprint(client, shelf_id));
            return false;
        }
        // Entries are appended in the order they are written, so the last one marks the end of the
        // data. An entry in chunk 2 at offset 4096 with size 1000 makes writing continue in chunk
        // 2 at 5096.
        get.manifest_chunk = last.chunk;
        get.manifest_offset = last.offset + last.size;
    }
    // Starting the end mark at the same position means that a get cancelled during its first
    // stream is cut back to exactly what the revision held before.
    get.manifest_entries_end = get.manifest_offset;
    return true;
}

// Opens the chunk file for the first piece of a transfer (a stream never straddles two chunks).
static bool download_start_transfer(Vesk_Client *client, Vesk_Project *project, Vesk_Asset_Transfer &transfer) {
    // The path comes from the transfer but the chunk and offset come from the record, so
    // download_switch_revision must have succeeded for the same revision just before. On failure
    // nothing is left open by this call, and the caller cancels the get.
    Vesk_Changelist_Get &get = client->get_in_progress;
    vesk_client_log(Vesk_Log_Level::DEBUG, client, "Starting transfer id % for % in %", transfer.transfer_id,
                    vesk_asset_id_tprint(transfer.asset_id), vesk_shelf_id_tprint(transfer.cl_id, transfer.cl_revision));
    // If the limit were 100, a stream of 30 at offset 80 would go to the next chunk, while one of
    // 20 would still fit. The offset test lets a stream larger than the limit have an otherwise
    // empty chunk to itself; without it, such a stream at offset 0 would needlessly skip a chunk.
    if (get.manifest_offset > 0 && get.manifest_offset + transfer.size > VESK_MAX_CHUNK_SIZE) {
        if (get.manifest_chunk_file) fclose(get.manifest_chunk_file);
        get.manifest_chunk_file = nullptr;
        get.manifest_chunk += 1;
        get.manifest_offset = 0;
        // The end mark belongs to the current chunk file. Left at the old chunk's value, it would
        // make the later ftruncate set the new file to the wrong length.
        get.manifest_entries_end = 0;
    }
    if (!get.manifest_chunk_file) {
        std::string path(vesk_project_get_manifest_chunk_path_talloc(project, transfer.cl_id, transfer.cl_revision,
                                                                      get.manifest_chunk));
        std::string folder(vesk_path_get_directory_noalloc(path));
        if (!vesk_create_directory_recursive(folder)) {
            vesk_client_log_fail(client, "Transfer id % failed to create chunk directory path %",
                                 transfer.transfer_id, folder);
            return false;
        }
        // "r+b" opens an existing chunk without emptying it but fails when there is none, and only
        // then does "w+b" create it. Using "w+b" first would erase the complete streams already in
        // the file.
        FILE *file = fopen(path.c_str(), "r+b");
        if (!file) file = fopen(path.c_str(), "w+b");
        if (!file) {
            vesk_client_log_fail(client, "Transfer id % failed to open manifest chunk %",
                                 transfer.transfer_id, path);
            return false;
        }
        // An existing file opens at position 0, so the seek is what puts the new stream behind the
        // earlier ones instead of over them.
        if (fseeko(file, (off_t)get.manifest_offset, SEEK_SET) != 0) {
            struct stat st;
            int64_t length = fstat(fileno(file), &st) == 0 ? (int64_t)st.st_size : -1;
            vesk_client_log(Vesk_Log_Level::DEBUG, client, "Transfer id % failed to set position % in file %. File length is %",
                            transfer.transfer_id, get.manifest_offset, path, length);
            fclose(file);
            return false;
        }
        get.manifest_chunk_file = file;
        vesk_client_log(Vesk_Log_Level::DEBUG, client, "Transfer id % opened manifest file % with offset %",
                        transfer.transfer_id, path, get.manifest_offset);
    }
    // Later pieces of the same transfer find this state and skip the choice of target and the
    // opening of the file.
    transfer.state = Vesk_Asset_Transfer_State::IN_PROGRESS;
    return true;
}

// =================================================================================================
// Driver
// =================================================================================================

void vesk_client_get_sending_asset_ids(Vesk_Client *client) {
    // When nothing can be pushed the cursor stays where it is, and the driver tries the same batch
    // again on a later step.
    if (!vesk_client_can_push_request(client)) return;
    Vesk_Changelist_Get &get = client->get_in_progress;
    if (get.state != Vesk_Changelist_Get_State::SENDING_ASSET_IDS) return;
    int64_t count = (int64_t)get.transfers.size();
    // Every id has been sent, but answers may still be outstanding. The state is left alone here;
    // handle_get_update changes it once the last answer is in.
    if (get.index_sent >= count) return;
    // With 7000 transfers the batches hold 3266, 3266 and 468 ids, one batch per call.
    int64_t n = std::min(count - get.index_sent, VESK_GET_UPDATE_MAX_TRANSFERS);
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::GET_UPDATE;
    Vesk_Get_Update_Request &update = request.data.get_update;
    update.transfer_ids.reserve((size_t)n);
    update.shelve_assets.reserve((size_t)n);
    for (int64_t i = get.index_sent; i < get.index_sent + n; i++) {
        const Vesk_Asset_Transfer &transfer = get.transfers[(size_t)i];
        update.transfer_ids.push_back(transfer.transfer_id);
        update.shelve_assets.push_back({transfer.cl_id, transfer.cl_revision, transfer.asset_id});
    }
    // index_sent runs ahead of index_ack by the transfers whose sizes have not been answered yet.
    // Batches are taken in list order, which is what lets handle_get_update match an answer by
    // position.
    get.index_sent += n;
    vesk_client_push_request(client, request);
}

// The get advances partly here and partly in the response handlers. While downloading, this step
// does nothing, because handle_download_assets moves the get forward as pieces arrive.
void vesk_client_handle_get_in_progress(Vesk_Client *client) {
    client->is_working = true;
    Vesk_Changelist_Get &get = client->get_in_progress;
    // The step runs with the get's own request id as the current one. The old id is kept in a
    // local and put back afterwards, and the get's id is read before the switch, because a step
    // may end the get and reset its record.
    uint64_t saved_request_id = client->request_queue.current_request_id;
    client->request_queue.current_request_id = get.client_request_id;
    switch (get.state) {
        case Vesk_Changelist_Get_State::NONE: break;
        case Vesk_Changelist_Get_State::BEGIN_GETTING: vesk_client_watch_get_stall(client); break;
        case Vesk_Changelist_Get_State::SENDING_ASSET_IDS: vesk_client_get_sending_asset_ids(client); break;
        case Vesk_Changelist_Get_State::DOWNLOADING: break;
        case Vesk_Changelist_Get_State::RESOLVING_CONFLICTS: vesk_client_get_resolve_conflicts(client); break;
        case Vesk_Changelist_Get_State::COPYING: vesk_client_get_copy(client); break;
    }
    client->request_queue.current_request_id = saved_request_id;
}

// The record is blank on return, so a caller must stop using what it read from it and leave its
// own work on the get at once. The response handlers return directly after calling this.
void vesk_client_get_cancel(Vesk_Client *client) {
    if (client->state != Vesk_Client_State::GETTING) return;
    client->is_working = true;
    // Leaving GETTING first makes a nested or repeated call return at the guard above, so the
    // failure is reported once. It also takes the client out of GETTING when no get is recorded.
    client->state = Vesk_Client_State::IDLE;
    Vesk_Changelist_Get &get = client->get_in_progress;
    if (get.state == Vesk_Changelist_Get_State::NONE) return;
    Vesk_Project *get_project = vesk_client_get_project(client, get.project_id);
    // The text is built while the record is still filled. A get without a changelist id, such as
    // one of single files, is described by its number of planned actions instead.
    std::string text = get.shelf_id.cl_id != 0
                           ? vesk_client_conn_text(client, "Cancelling the get of %",
                                                   vesk_project_shelf_text_tprint(get_project, get.shelf_id))
                           : vesk_client_conn_text(client, "Cancelling the get of % files", (int64_t)get.assets.size());
    vesk_log_text(text, Vesk_Log_Level::WARN);
    vesk_client_request_failed(client, get.client_request_id, Vesk_Command_Error::NONE, text);
    // The cache keeps the streams that arrived whole; an unfinished one is cut off.
    Vesk_Project *project = vesk_client_get_project(client, get.project_id);
    // This has to precede vesk_client_get_free, which would close the chunk file without cutting
    // off the unfinished stream or saving the manifest. The result is not needed, as the get is
    // being abandoned either way.
    if (project && get.manifest_shelf_id.cl_id != 0) download_finish_revision(client, project);
    // Revisions that gained streams during this get enter the list even though the get did not
    // complete, so that they can expire later.
    if (project) vesk_client_save_download_cache_list(project, vesk_time_get_real_time());
    vesk_client_get_free(get);
}

// =================================================================================================
// Responses
// =================================================================================================

static void handle_get_begin(Vesk_Client *client) {
    Vesk_Changelist_Get &get = client->get_in_progress;
    // An answer that arrives after a cancel finds the state NONE and is dropped here without
    // touching the record.
    if (get.state != Vesk_Changelist_Get_State::BEGIN_GETTING) {
        vesk_client_log_fail(client, "No ongoing get, ignoring.");
        return;
    }
    // With no transfers there is nothing to ask the server for, so the get goes straight to the
    // conflict step, which the driver runs on its next call.
    get.state = get.transfers.empty() ? Vesk_Changelist_Get_State::RESOLVING_CONFLICTS
                                      : Vesk_Changelist_Get_State::SENDING_ASSET_IDS;
}

// An answer carries sizes but no ids, so each size is matched by position: the first belongs to
// the transfer at index_ack, and the ids in the original request must agree with the transfers
// from there on.
static void handle_get_update(Vesk_Client *client, const Vesk_Command_Request &request,
                              const Vesk_Get_Update_Response &response) {
    Vesk_Changelist_Get &get = client->get_in_progress;
    if (get.state != Vesk_Changelist_Get_State::SENDING_ASSET_IDS) {
        vesk_client_log_fail(client, "No ongoing get, ignoring.");
        return;
    }
    const std::vector<int64_t> &sizes = response.transfer_sizes;
    // The second condition keeps index_ack plus the batch within the transfer list, so the loop
    // below can index it. It stops at the first mismatch, and no size is stored unless the whole
    // batch passed.
    bool sound = sizes.size() == request.data.get_update.transfer_ids.size() &&
                 get.index_ack + (int64_t)sizes.size() <= (int64_t)get.transfers.size();
    for (size_t i = 0; sound && i < sizes.size(); i++) {
        const Vesk_Asset_Transfer &transfer = get.transfers[(size_t)get.index_ack + i];
        sound = sizes[i] >= 0 && transfer.transfer_id == request.data.get_update.transfer_ids[i] &&
                get.bytes_size <= INT64_MAX - sizes[i];
    }
    if (!sound) {
        vesk_client_log_fail(client,
                             "The server answered % transfer ids with % sizes that cannot be used, aborting get",
                             (int64_t)request.data.get_update.transfer_ids.size(), (int64_t)sizes.size());
        vesk_client_get_cancel(client);
        return;
    }
    for (int64_t size : sizes) {
        get.transfers[(size_t)get.index_ack].size = size;
        get.index_ack += 1;
        get.bytes_size += size;
    }
    // With 7000 transfers index_ack goes to 3266, 6532 and then 7000, and only the last answer
    // starts the download.
    if (get.index_ack == (int64_t)get.transfers.size()) {
        get.state = Vesk_Changelist_Get_State::DOWNLOADING;
        // Both cursors start over for the next phase: from here index_ack is the transfer
        // currently being received, and so also the number already finished.
        get.index_sent = 0;
        get.index_ack = 0;
        Vesk_Command_Request download;
        download.type = Vesk_Command_Type::DOWNLOAD_ASSETS;
        vesk_client_push_request(client, download);
        vesk_client_log(Vesk_Log_Level::INFO, client, "Downloading % assets (%)", (int64_t)get.transfers.size(),
                        vesk_size_tprint(get.bytes_size));
    }
}

// True when the request is finished.
static bool handle_download_assets(Vesk_Client *client, const Vesk_Download_Assets_Response &response) {
    // A response may hold pieces of several transfers, and a transfer may be spread over several
    // responses. What must survive between calls, such as index_ack, `transferred` and the chunk
    // position, therefore lives in the record. Errors only clear `success`; the cancel happens
    // once, near the end.
    Vesk_Changelist_Get &get = client->get_in_progress;
    if (get.state != Vesk_Changelist_Get_State::DOWNLOADING) {
        vesk_client_log_fail(client, "No ongoing get, ignoring.");
        return true;
    }
    Vesk_Project *project = vesk_client_get_project(client, get.project_id);
    int64_t bytes_ack_before = get.bytes_ack;
    int64_t processed = 0;
    // A project that cannot be found fails the whole response. No piece is handled, and the get is
    // cancelled below.
    bool success = project != nullptr;

    // The pieces must pair up and add up to the bytes carried before any is written.
    if (success && response.transfer_ids.size() != response.transfer_sizes.size()) success = false;
    int64_t total = 0;
    for (size_t i = 0; success && i < response.transfer_sizes.size(); i++) {
        int64_t size = response.transfer_sizes[i];
        // Each size is compared with the bytes still unclaimed, so the sum cannot overflow. For 10
        // bytes carried, sizes 6 and 5 fail because 5 exceeds the remaining 4.
        if (size < 0 || size > (int64_t)response.bytes.size() - total) success = false;
        else total += size;
    }
    // The loop rejects sizes that claim too much; this rejects those that claim too little, such
    // as 6 and 3 for 10 bytes.
    if (success && total != (int64_t)response.bytes.size()) success = false;
    if (!success && project)
        vesk_client_log_fail(client,
                             "Received % transfer ids, % sizes and % bytes that do not add up, aborting get",
                             (int64_t)response.transfer_ids.size(), (int64_t)response.transfer_sizes.size(),
                             (int64_t)response.bytes.size());

    for (size_t i = 0; success && i < response.transfer_ids.size(); i++) {
        int64_t piece_size = response.transfer_sizes[i];
        // This also protects the indexing below, since index_ack may have reached the end while
        // handling earlier pieces of this same response.
        if (get.index_ack >= (int64_t)get.transfers.size()) {
            vesk_client_log_fail(client, "Get received more assets than we expected");
            success = false;
            break;
        }
        Vesk_Asset_Transfer &transfer = get.transfers[(size_t)get.index_ack];
        if (transfer.transfer_id != response.transfer_ids[i]) {
            vesk_client_log_fail(client, "Expected transfer id % but received %", transfer.transfer_id,
                                 response.transfer_ids[i]);
            success = false;
            break;
        }
        if (transfer.state == Vesk_Asset_Transfer_State::NONE) {
            // The target is chosen once per transfer, at its first piece, and holds until its
            // last. One get can thus stream some contents into the workspace and cache others.
            get.is_caching = !vesk_client_get_stream_begin(client, project, transfer);
            if (!get.is_caching) {
                vesk_client_log(Vesk_Log_Level::DEBUG, client, "Streaming transfer id % for % in % into the workspace",
                                transfer.transfer_id, vesk_asset_id_tprint(transfer.asset_id),
                                vesk_shelf_id_tprint(transfer.cl_id, transfer.cl_revision));
                transfer.state = Vesk_Asset_Transfer_State::IN_PROGRESS;
            } else if (!download_switch_revision(client, project, {transfer.cl_id, transfer.cl_revision}) ||
                       !download_start_transfer(client, project, transfer)) {
                success = false;
                break;
            }
        }
        // Written as a subtraction from what is still due: at 70 of 100 bytes received, a piece of
        // 40 exceeds the remaining 30 and is refused before any of it is written.
        if (piece_size > transfer.size - transfer.transferred) {
            vesk_client_log_fail(client, "Transfer id % expected % bytes for % but received % bytes",
                                 transfer.transfer_id, transfer.size, vesk_client_asset_text_tprint(client, transfer.asset_id),
                                 transfer.transferred + piece_size);
            success = false;
            break;
        }
        transfer.transferred += piece_size;
        const uint8_t *piece = response.bytes.data() + processed;
        // An empty piece skips the write but still goes on to the completion test, so an empty
        // asset is finished by its single piece of size 0.
        if (get.is_caching && piece_size > 0 &&
            fwrite(piece, 1, (size_t)piece_size, get.manifest_chunk_file) != (size_t)piece_size) {
            vesk_client_log_fail(client, "Transfer id % failed to write. Is file valid? %",
                                 transfer.transfer_id, get.manifest_chunk_file != nullptr);
            success = false;
            break;
        }
        // Only cached bytes move the chunk position. Counting streamed bytes too would leave a gap
        // in the file and give the next manifest entry a wrong offset.
        if (get.is_caching) get.manifest_offset += piece_size;
        else vesk_client_get_stream_piece(client, std::span(piece, (size_t)piece_size));
        processed += piece_size;
        get.bytes_ack += piece_size;
        if (transfer.transferred == transfer.size) {
            vesk_client_log(Vesk_Log_Level::DEBUG, client, "Finished transfer id % for % in %", transfer.transfer_id,
                            vesk_asset_id_tprint(transfer.asset_id),
                            vesk_shelf_id_tprint(transfer.cl_id, transfer.cl_revision));
            transfer.state = Vesk_Asset_Transfer_State::FINISHED;
            get.index_ack += 1;
            if (!get.is_caching) {
                vesk_client_get_stream_end(client, transfer);
                // A streamed content has no manifest entry, and vesk_client_get_stream_end has
                // already dealt with its COPY action. Falling through would record it in the cache
                // and plan it a second time.
                continue;
            }
            Vesk_Changelist_Manifest *manifest = vesk_project_load_manifest(project, transfer.cl_id, transfer.cl_revision);
            if (!manifest) {
                success = false;
                break;
            }
            // The position now stands behind the stream, so its start is found by going back by
            // its size: 5096 after a stream of 1000 bytes gives offset 4096.
            Vesk_Changelist_Manifest_Entry entry{transfer.asset_id, get.manifest_chunk,
                                                 get.manifest_offset - transfer.size, transfer.size};
            manifest->entries.push_back(entry);
            // The map holds indexes into `entries`, so the entry must be appended first. If the
            // asset was already listed, the map now points to the newer entry.
            manifest->asset_to_entry[transfer.asset_id] = (int64_t)manifest->entries.size() - 1;
            // Moving the end mark only now, once the manifest knows the stream, is what makes a
            // later cut keep it. Until then a cancel would remove its bytes.
            get.manifest_entries_end = get.manifest_offset;
            // `parked` keeps its default of -1, which tells the copy to read this content from the
            // cache.
            get.assets.push_back({Vesk_Get_Asset_Action::COPY, {transfer.cl_id, transfer.cl_revision, transfer.asset_id}});
        }
    }

    if (success && processed != (int64_t)response.bytes.size()) {
        vesk_client_log_fail(client,
                             "Expected to process % bytes but processed % bytes (expected if we had an error processing the "
                             "downloads), aborting get",
                             (int64_t)response.bytes.size(), processed);
        success = false;
    }
    // After the cancel `get` refers to a reset record, so nothing below may run. Returning true
    // ends the request, and further pieces are not waited for.
    if (!success) {
        vesk_client_get_cancel(client);
        return true;
    }
    if (get.index_ack == (int64_t)get.transfers.size()) {
        vesk_client_log(Vesk_Log_Level::DEBUG, client, "Finished getting all transfers, closing chunk file and saving manifest");
        // The chunk file must be flushed and closed and the manifest saved before the conflict
        // step and the copy, which reads the cached streams through its own reader.
        if (!download_finish_revision(client, project)) {
            vesk_client_log_fail(client, "Failed to save the download cache, aborting get");
            vesk_client_get_cancel(client);
            return true;
        }
        if (!get.transfers.empty())
            vesk_client_log(Vesk_Log_Level::INFO, client, "Downloaded %/% assets (%)", get.index_ack,
                            (int64_t)get.transfers.size(), vesk_percentage_tprint(1.0f));
        // The conflict step gets its first slice right here instead of waiting for the driver's
        // next call.
        vesk_client_get_resolve_conflicts(client);
        return true;
    }
    // A get made only of empty files has a total of 0, and the fractions below would divide by it.
    if (get.bytes_size > 0) {
        float before = (float)bytes_ack_before / (float)get.bytes_size;
        float now = (float)get.bytes_ack / (float)get.bytes_size;
        // A line is logged only when a tenth of the total is crossed: going from 19% to 21%
        // changes the floor from 1 to 2 and logs, while 21% to 28% stays at 2 and is silent.
        if (std::floor(before * 10) != std::floor(now * 10))
            vesk_client_log(Vesk_Log_Level::INFO, client, "Downloaded %/% assets (%, % left)", get.index_ack,
                            (int64_t)get.transfers.size(), vesk_percentage_tprint(now),
                            vesk_size_tprint(get.bytes_size - get.bytes_ack));
    }
    return false;
}

// GET_BEGIN and GET_UPDATE are finished by one response each. DOWNLOAD_ASSETS is the one case that
// can return false, which keeps its request open until the last transfer is complete or the get
// fails.
bool vesk_client_handle_get_response(Vesk_Client *client, Vesk_Command_Request &request,
                                     Vesk_Command_Response &response) {
    switch (response.type) {
        case Vesk_Command_Type::GET_BEGIN: handle_get_begin(client); return true;
        case Vesk_Command_Type::GET_UPDATE:
            // handle_get_update reads the ids from the request's own GET_UPDATE data, so the
            // request's type is checked as well as the response's. A mismatched answer is dropped
            // and the request ends.
            if (request.type == Vesk_Command_Type::GET_UPDATE) handle_get_update(client, request, response.data.get_update);
            return true;
        case Vesk_Command_Type::DOWNLOAD_ASSETS: return handle_download_assets(client, response.data.download_assets);
        default: return true;
    }
}
