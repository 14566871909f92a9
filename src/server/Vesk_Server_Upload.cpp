// UPLOAD_ASSET: the raw bytes of the files a shelve planned, in pieces, strictly in the order of
// its transfers. Each file is checksummed as it arrives and compressed block by block into the
// chunk files of the revision being built, every block decoded again at once to verify it; a
// complete file whose checksum matches gets its manifest entry; where its stream lies is the
// revision writer's choice. Any failure aborts the shelve, so no broken or unchecked stream is
// ever recorded.
//
// Transfer states: NONE --first piece (stream begun in the writer, hash reset)--> IN_PROGRESS
// --last byte, checksum equal--> FINISHED (the shelve moves on to its next transfer).
#include <unistd.h>

#include <cstdio>

#include "store/Vesk_Manifest.h"
#include "server/Vesk_Server.h"

namespace {

constexpr uint64_t CONTENT_CHECKSUM_SEED = 0xAAAAAAAA;

template <typename... Args>
void conn_log(Vesk_Log_Level level, const Vesk_Connection &connection, std::string_view format, const Args &...args) {
    if (level == Vesk_Log_Level::DEBUG && !vesk_log_get_verbosity()) return;
    vesk_connection_log(level, connection, format, args...);
}

// The pieces' sizes must add up to the bytes carried before any of them is used.
Vesk_Command_Error check_pieces(const Vesk_Upload_Asset_Request &upload, int64_t &failed_transfer_id) {
    int64_t left = (int64_t)upload.bytes.size();
    for (const Vesk_Transfer_Info &piece : upload.upload_transfers) {
        if (piece.transfer_size < 0) {
            failed_transfer_id = piece.transfer_id;
            return Vesk_Command_Error::TRANSFER_FAILED_SIZE_TOO_SMALL;
        }
        if (piece.transfer_size > left) {
            failed_transfer_id = piece.transfer_id;
            return Vesk_Command_Error::TRANSFER_FAILED_SIZE_TOO_BIG;
        }
        left -= piece.transfer_size;
    }
    if (left != 0) {
        failed_transfer_id = upload.upload_transfers.empty() ? 0 : upload.upload_transfers.back().transfer_id;
        return Vesk_Command_Error::TRANSFER_FAILED_SIZE_TOO_SMALL;
    }
    return Vesk_Command_Error::NONE;
}

Vesk_Command_Error upload_pieces(Vesk_Connection &connection, Vesk_Project *project, Vesk_Server_Shelve &shelve,
                                 const Vesk_Upload_Asset_Request &upload, int64_t &failed_transfer_id) {
    Vesk_Command_Error error = check_pieces(upload, failed_transfer_id);
    if (error != Vesk_Command_Error::NONE) {
        conn_log(Vesk_Log_Level::ERROR, connection, "Upload for shelve % carries % bytes that its pieces do not account for",
                 shelve.id, (int64_t)upload.bytes.size());
        return error;
    }
    int64_t bytes_offset = 0;
    const size_t num_pieces = upload.upload_transfers.size();
    for (size_t p = 0; p < num_pieces; p++) {
        const Vesk_Transfer_Info &piece = upload.upload_transfers[p];
        failed_transfer_id = piece.transfer_id;
        if (shelve.index_ack < 0 || shelve.index_ack >= (int64_t)shelve.transfers.size() ||
            shelve.transfers[(size_t)shelve.index_ack].transfer_id != piece.transfer_id) {
            conn_log(Vesk_Log_Level::ERROR, connection, "Upload for shelve % sent transfer % out of order", shelve.id,
                     piece.transfer_id);
            return Vesk_Command_Error::TRANSFER_UNEXPECTED_ID;
        }
        Vesk_Asset_Transfer &transfer = shelve.transfers[(size_t)shelve.index_ack];

        if (transfer.state == Vesk_Asset_Transfer_State::NONE) {
            // The stored size is known only once the file is encoded: the writer places the stream.
            // The writer fails here only when a chunk file cannot be made: the disk's failure.
            if (!vesk_revision_writer_stream_begin(shelve.writer, project, transfer.asset_id, -1))
                return Vesk_Command_Error::DISK_SAVE_FAIL;
            if (transfer.size > 0) XXH64_reset(&transfer.hash_data, CONTENT_CHECKSUM_SEED);
            transfer.manifest_chunk = shelve.writer.chunk;
            transfer.state = Vesk_Asset_Transfer_State::IN_PROGRESS;
        }

        if (piece.transfer_size > transfer.size - transfer.transferred) {
            conn_log(Vesk_Log_Level::ERROR, connection, "Upload of % brings more than its % bytes",
                     vesk_asset_id_tprint(transfer.asset_id), transfer.size);
            return Vesk_Command_Error::TRANSFER_FAILED_SIZE_TOO_BIG;
        }
        if (piece.transfer_size > 0) {
            std::span<const uint8_t> bytes(upload.bytes.data() + bytes_offset, (size_t)piece.transfer_size);
            transfer.transferred += piece.transfer_size;
            if (!vesk_revision_writer_append_encoded(shelve.writer, project, &shelve.compressor, bytes,
                                                     transfer.transferred == transfer.size, &shelve.decompressor)) {
                // A chunk file that takes no more bytes: most likely the server's disk is full.
                if (shelve.writer.error == Vesk_Stored_Stream_Error::WRITE_FAILED) {
                    conn_log(Vesk_Log_Level::ERROR, connection,
                             "Failed to store uploaded data for %: the disk did not take it (is it full?). Aborting "
                             "shelve.",
                             vesk_asset_id_tprint(transfer.asset_id));
                    return Vesk_Command_Error::DISK_SAVE_FAIL;
                }
                conn_log(Vesk_Log_Level::ERROR, connection,
                         "Failed to compress uploaded data for %. Since this would lead to corruption of data, aborting shelve.",
                         vesk_asset_id_tprint(transfer.asset_id));
                return Vesk_Command_Error::TRANSFER_FAILED_COMPRESSION;
            }
            XXH64_update(&transfer.hash_data, bytes.data(), bytes.size());
            bytes_offset += piece.transfer_size;
        }

        if (transfer.transferred == transfer.size) {
            uint64_t file_checksum = transfer.size > 0 ? XXH64_digest(&transfer.hash_data) : 0;
            if (file_checksum != transfer.checksum) {
                conn_log(Vesk_Log_Level::ERROR, connection, "Checksum for % failed. Expected % but computed %",
                         vesk_asset_id_tprint(transfer.asset_id), transfer.checksum, file_checksum);
                return Vesk_Command_Error::TRANSFER_FAILED_CHECKSUM;
            }
            if (!vesk_revision_writer_stream_end(shelve.writer)) return Vesk_Command_Error::TRANSFER_FAILED_MANIFEST_CHUNK;
            transfer.state = Vesk_Asset_Transfer_State::FINISHED;
            transfer.manifest_chunk = shelve.writer.chunk;
            const Vesk_Changelist_Manifest_Entry &stored = shelve.writer.manifest.entries.back();
            conn_log(Vesk_Log_Level::DEBUG, connection, "Finished uploading % (checksum: %, chunk: %, offset: %, size: %)",
                     vesk_asset_id_tprint(transfer.asset_id), file_checksum, stored.chunk, stored.offset, stored.size);
            vesk_compressor_reset(&shelve.compressor);
            shelve.index_ack += 1;
        } else if (p + 1 < num_pieces) {
            conn_log(Vesk_Log_Level::ERROR, connection, "Upload of % stopped at % of % bytes before the next file",
                     vesk_asset_id_tprint(transfer.asset_id), transfer.transferred, transfer.size);
            return Vesk_Command_Error::TRANSFER_FAILED_SIZE_TOO_SMALL;
        }
    }
    failed_transfer_id = 0;
    return Vesk_Command_Error::NONE;
}

}  // namespace

Vesk_Command_Error vesk_server_handle_upload_asset(Vesk_Server &server, Vesk_Connection &connection,
                                                   Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                   Vesk_Server_Command_Context &context) {
    const Vesk_Upload_Asset_Request &upload = request.data.upload_asset;
    int64_t &failed_transfer_id = response.data.upload_asset.failed_transfer_id;
    failed_transfer_id = 0;
    Vesk_Server_Shelve *shelve = vesk_server_session_get_shelve(*context.session, upload.shelve_id);
    if (!shelve) return Vesk_Command_Error::SHELVE_NOT_FOUND;

    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_server_get_branch(server, shelve->project_id, shelve->branch_id, &project);
    Vesk_Changelist *cl = branch ? vesk_project_get_cl(project, shelve->cl_id) : nullptr;
    Vesk_Command_Error error = Vesk_Command_Error::NONE;
    if (!cl || cl->transient_state != Vesk_Changelist_Transient_State::BEING_SHELVED)
        error = Vesk_Command_Error::SHELVE_NOT_FOUND;
    else
        error = upload_pieces(connection, project, *shelve, upload, failed_transfer_id);
    if (error != Vesk_Command_Error::NONE) vesk_server_shelve_abort(server, *context.session, upload.shelve_id);
    return error;
}
