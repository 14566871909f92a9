// The upload of file contents during a shelve: each UPLOADING step fills one UPLOAD_ASSET request
// with slices read straight from the workspace files into the request's buffer, up to the body
// budget; the server's answer to a request acknowledges every slice of it, in order. The bytes go
// raw: the server checks their checksum and compresses them.
//
// A file that is not the size the shelve recorded (it grew or shrank since) aborts the shelve:
// the server would refuse the content, and nothing half-read is ever sent as a finished file.
#include <fcntl.h>
#include <unistd.h>

#include "Debug_Helper.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Temporary_Storage.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Shelve.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Project.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Command_Enums.h"
#include "wire/Vesk_Connection.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_File.h"

// Bytes a slice's {transfer_id, transfer_size} header takes from the budget.
constexpr int64_t SLICE_HEADER_BYTES = (int64_t)sizeof(Vesk_Transfer_Info);

// Opens the transfer's workspace file for reading, never through a symbolic link. False (logged)
// when there is no such file or it cannot be opened.
static bool open_transfer_file(Vesk_Client *client, Vesk_Changelist_Shelve &shelve, Vesk_Asset_Transfer &transfer) {
    Vesk_Project *project = vesk_client_get_project(client, shelve.project_id);
    std::string_view path_norm = project ? vesk_project_get_relative_path(project, transfer.asset_id) : std::string_view();
    Vesk_Workspace_File *ws_file =
        path_norm.empty() ? nullptr : vesk_ws_file_db_get_with_relative_path_norm(client->workspace->ws_file_db, path_norm);
    if (!ws_file) {
        vesk_client_fail_current(client, "There's no file with normalized path '%'", path_norm);
        return false;
    }
    assert_and_break(ws_file->state == Vesk_Workspace_File_State::WAITING_UPLOAD, "% is not waiting for its upload",
                     ws_file->relative_path);
    ws_file->state = Vesk_Workspace_File_State::UPLOADING;
    std::string full_path(vesk_workspace_get_path_talloc(client->workspace.get(), ws_file->relative_path));
    int fd = open(full_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE *file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        if (fd >= 0) close(fd);
        shelve.file = nullptr;
        vesk_client_fail_current(client, "Failed to open file with normalized path '%'", path_norm);
        return false;
    }
    shelve.file = file;
    transfer.state = Vesk_Asset_Transfer_State::IN_PROGRESS;
    return true;
}

void vesk_client_shelve_upload(Vesk_Client *client, Vesk_Changelist_Shelve &shelve) {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    assert_and_break(branch != nullptr, "Upload of shelve % without a branch", shelve.id);
    if (!branch) return;

    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::UPLOAD_ASSET;
    Vesk_Upload_Asset_Request &upload = request.data.upload_asset;
    upload.shelve_id = shelve.id;
    int64_t budget = VESK_COMMAND_PAYLOAD_BUDGET;
    bool failed = false;
    while (!failed && budget > 0 && shelve.index_sent < (int64_t)shelve.transfers.size()) {
        Vesk_Asset_Transfer &transfer = shelve.transfers[shelve.index_sent];
        if (transfer.state == Vesk_Asset_Transfer_State::NONE && !open_transfer_file(client, shelve, transfer)) {
            failed = true;
            break;
        }
        budget -= SLICE_HEADER_BYTES;
        if (budget <= 0) break;
        // Read up to the whole budget, not only what the transfer lacks: a file that grew shows
        // itself here.
        if (upload.bytes.capacity() == 0) upload.bytes.reserve((size_t)VESK_COMMAND_PAYLOAD_BUDGET);
        size_t offset = upload.bytes.size();
        upload.bytes.resize(offset + (size_t)budget);
        size_t read = fread(upload.bytes.data() + offset, 1, (size_t)budget, shelve.file);
        upload.bytes.resize(offset + read);
        if (read == 0 && transfer.size != 0 && transfer.sent < transfer.size) {
            vesk_client_fail_current(client, "% was changed since shelving started, expected to read % bytes but instead read % bytes",
                                     vesk_client_asset_text_tprint(client, transfer.asset_id), transfer.size, transfer.sent);
            failed = true;
            break;
        }
        upload.upload_transfers.push_back({transfer.transfer_id, (int64_t)read});
        transfer.sent += (int64_t)read;
        if (transfer.sent > transfer.size) {
            vesk_client_fail_current(client, "% was changed since shelving started, read more bytes than expected",
                                     vesk_client_asset_text_tprint(client, transfer.asset_id));
            failed = true;
            break;
        }
        budget -= (int64_t)read;
        shelve.bytes_sent += (int64_t)read;
        if (transfer.sent == transfer.size) {
            transfer.state = Vesk_Asset_Transfer_State::FINISHED;
            shelve.index_sent++;
            vesk_log(Vesk_Log_Level::DEBUG, "Upload Finished (transfer_id: %, %, size: %, checksum: %)", transfer.transfer_id,
                     vesk_asset_id_tprint(transfer.asset_id), transfer.size, transfer.checksum);
            fclose(shelve.file);
            shelve.file = nullptr;
        }
    }
    if (failed) {
        vesk_command_reset(request);
        vesk_client_shelve_abort(client, shelve.id, false);
        return;
    }
    if (!upload.upload_transfers.empty()) vesk_client_push_request(client, request);
}

void vesk_client_handle_upload_response(Vesk_Client *client, Vesk_Command_Request &request) {
    const Vesk_Upload_Asset_Request &upload = request.data.upload_asset;
    Vesk_Changelist_Shelve *shelve = nullptr;
    for (Vesk_Changelist_Shelve &candidate : client->shelves_in_progress)
        if (candidate.id == upload.shelve_id) shelve = &candidate;
    if (!shelve || upload.upload_transfers.empty()) return;
    Vesk_Project *project = vesk_client_get_project(client, shelve->project_id);
    for (const Vesk_Transfer_Info &slice : upload.upload_transfers) {
        if (shelve->index_ack >= (int64_t)shelve->transfers.size()) {
            vesk_client_fail_current(client, "Received transfer acknowledges but already out of transfers");
            vesk_client_shelve_abort(client, shelve->id, false);
            return;
        }
        Vesk_Asset_Transfer &transfer = shelve->transfers[shelve->index_ack];
        if (transfer.transfer_id != slice.transfer_id) {
            vesk_client_fail_current(client, "Expected transfer with id % but received % instead", transfer.transfer_id,
                                     slice.transfer_id);
            vesk_client_shelve_abort(client, shelve->id, false);
            return;
        }
        transfer.transferred += slice.transfer_size;
        shelve->bytes_ack += slice.transfer_size;
        std::string_view path_norm = project ? vesk_project_get_relative_path(project, transfer.asset_id) : std::string_view();
        Vesk_Workspace_File *ws_file =
            path_norm.empty() ? nullptr : vesk_ws_file_db_get_with_relative_path_norm(client->workspace->ws_file_db, path_norm);
        if (ws_file) ws_file->state_progress = transfer.size > 0 ? (float)((double)transfer.transferred / (double)transfer.size) : 1.0f;
        if (transfer.transferred == transfer.size) {
            if (ws_file) ws_file->state = Vesk_Workspace_File_State::WAITING_SHELVING;
            shelve->index_ack++;
            if (shelve->bytes_ack == shelve->bytes_size && shelve->index_ack == (int64_t)shelve->transfers.size()) {
                vesk_client_shelve_end(client, *shelve);
                return;
            }
        }
    }
}
