// Whole-file copies (see the header): plain files, local backups, and stored contents of the
// download cache decoded into files.
#include "workspace/Vesk_File_Copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>

#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Manifest.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_Stream_Reader.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Write.h"

// =================================================================================================
// Destinations outside the workspace tree (temporary folder, diff copies)
// =================================================================================================

// A file written whole beside its destination and renamed over it when complete.
struct Copy_Destination {
    std::string path;
    std::string temporary_path;
    int fd = -1;
};

static bool destination_open(Copy_Destination &d, std::string_view path) {
    d.path = path;
    std::string_view folder, name;
    vesk_path_split_noalloc(path, folder, name);
    d.temporary_path = std::string(folder) + std::string(VESK_WS_TEMPORARY_PREFIX) + std::to_string(getpid()) + "_copy";
    d.fd = open(d.temporary_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    return d.fd >= 0;
}

static bool destination_write(Copy_Destination &d, const uint8_t *data, size_t size) {
    return vesk_fd_write_all(d.fd, data, size);
}

static void destination_abort(Copy_Destination &d) {
    if (d.fd >= 0) close(d.fd);
    d.fd = -1;
    if (!d.temporary_path.empty()) unlink(d.temporary_path.c_str());
    d.temporary_path.clear();
}

static bool destination_finish(Copy_Destination &d) {
    bool ok = close(d.fd) == 0;
    d.fd = -1;
    if (ok) ok = rename(d.temporary_path.c_str(), d.path.c_str()) == 0;
    if (!ok) destination_abort(d);
    d.temporary_path.clear();
    return ok;
}

bool vesk_copy_file(std::string_view from_full_path, std::string_view to_full_path) {
    std::string from(from_full_path);
    int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to copy file, couldn't open source file %", from_full_path);
        return false;
    }
    Copy_Destination d;
    if (!destination_open(d, to_full_path)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to copy file, couldn't open destination file %", to_full_path);
        close(source);
        return false;
    }
    std::vector<uint8_t> buffer((size_t)VESK_COPY_FILE_BUFFER_SIZE);
    bool ok = true;
    for (;;) {
        ssize_t got = read(source, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            vesk_log(Vesk_Log_Level::ERROR, "Failed to copy file, couldn't read from %", from_full_path);
            ok = false;
            break;
        }
        if (got == 0) break;
        if (!destination_write(d, buffer.data(), (size_t)got)) {
            vesk_log(Vesk_Log_Level::ERROR, "Failed to copy file, couldn't write to %", to_full_path);
            ok = false;
            break;
        }
    }
    close(source);
    if (!ok) {
        destination_abort(d);
        return false;
    }
    if (!destination_finish(d)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to copy file, couldn't write to %", to_full_path);
        return false;
    }
    return true;
}

// =================================================================================================
// Local backups
// =================================================================================================

bool vesk_copy_local_to_temp(const Vesk_Workspace *workspace, const Vesk_Workspace_File *ws_file,
                             std::string_view temp_full_path, bool restore) {
    if (workspace->branch_path.empty() || temp_full_path.empty()) {
        vesk_log(Vesk_Log_Level::ERROR,
                 "Failed to save local copy of % in temp folder, we currently don't have a branch set.",
                 ws_file->relative_path);
        return false;
    }
    std::string reason;
    if (!restore) {
        Vesk_Ws_Path_Stat stat;
        if (!vesk_ws_stat(workspace->path, ws_file->relative_path, stat, reason)) {
            vesk_log(Vesk_Log_Level::ERROR, "Failed to copy file, couldn't open source file %", ws_file->relative_path);
            return false;
        }
        if (stat.kind == Vesk_Ws_Path_Kind::MISSING) return true;
        if (stat.kind != Vesk_Ws_Path_Kind::FILE) {
            vesk_log(Vesk_Log_Level::ERROR, "Failed to copy file, couldn't open source file %",
                     vesk_workspace_get_path_talloc(workspace, ws_file->relative_path));
            return false;
        }
        vesk_create_directory_recursive(vesk_path_get_directory_noalloc(temp_full_path));
        return vesk_copy_file(vesk_workspace_get_path_talloc(workspace, ws_file->relative_path), temp_full_path);
    }

    // Restore: the backup goes back over the workspace file, written beneath the root.
    std::string content;
    bool is_missing = false;
    if (!vesk_file_read_all(temp_full_path, content, &is_missing)) {
        if (is_missing) return true;
        vesk_log(Vesk_Log_Level::ERROR, "Failed to copy file, couldn't open source file %", temp_full_path);
        return false;
    }
    Vesk_Ws_File_Write write;
    Vesk_Ws_Path_Stat written;
    uint64_t checksum = content.empty() ? 0 : XXH64(content.data(), content.size(), VESK_WS_CHECKSUM_SEED);
    bool ok = vesk_ws_write_begin(write, workspace->path, ws_file->relative_path, reason) &&
              vesk_ws_write_append(write, std::span((const uint8_t *)content.data(), content.size()), reason) &&
              vesk_ws_write_commit(write, workspace->path, (int64_t)content.size(), checksum,
                                   Vesk_Ws_Replace_Rule::ANY_FILE, ws_file, written, reason) ==
                  Vesk_Ws_Commit_Result::REPLACED;
    vesk_ws_write_abort(write);
    if (!ok)
        vesk_log(Vesk_Log_Level::ERROR, "Failed to copy file, couldn't write to % (%)",
                 vesk_workspace_get_path_talloc(workspace, ws_file->relative_path), reason);
    return ok;
}

// =================================================================================================
// Stored contents of the download cache
// =================================================================================================

// Decodes the asset's stored content, handing each decoded block to `sink`. False with `reason`.
static bool decode_stored_content(Vesk_Project *project, uint32_t asset_id, Vesk_Shelf_Id shelf_id,
                                  const std::function<bool(std::span<const uint8_t>)> &sink, std::string &reason) {
    Vesk_Changelist_Manifest *manifest = vesk_project_load_manifest(project, shelf_id.cl_id, shelf_id.cl_revision);
    Vesk_Changelist_Manifest_Entry *entry = manifest ? vesk_manifest_get_entry(manifest, asset_id) : nullptr;
    if (!entry) {
        reason = "didn't have a manifest entry for it";
        return false;
    }
    Vesk_Changelist_Manifest_Entry entry_copy = *entry;
    Vesk_Stream_Reader reader;
    bool ok = vesk_stream_reader_init_decoding(reader) &&
              vesk_stream_reader_open(reader, project, shelf_id, entry_copy);
    bool finished = entry_copy.size == 0;
    while (ok && !finished) {
        std::span<const uint8_t> decoded;
        ok = vesk_stream_reader_next_block(reader, decoded, finished);
        if (ok && !sink(decoded)) {
            reason = "couldn't write the decoded content";
            ok = false;
        }
    }
    if (!ok && reason.empty()) reason = reader.failure.empty() ? std::string("couldn't read the stored content") : reader.failure;
    vesk_stream_reader_free(reader);
    return ok;
}

static bool report_copy(bool ok, uint32_t asset_id, Vesk_Shelf_Id shelf_id, std::string_view full_path,
                        std::string_view reason) {
    if (!ok) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to copy % from % to %, %", vesk_asset_id_tprint(asset_id),
                 vesk_shelf_id_tprint(shelf_id), full_path, reason);
        return false;
    }
    vesk_log(Vesk_Log_Level::DEBUG, "Copied % from % to %", vesk_asset_id_tprint(asset_id), vesk_shelf_id_tprint(shelf_id),
             full_path);
    return true;
}

bool vesk_copy_from_manifest_to_path(Vesk_Project *project, uint32_t asset_id, Vesk_Shelf_Id shelf_id,
                                     std::string_view full_path) {
    std::string reason;
    Copy_Destination d;
    bool ok = false;
    if (!project) {
        reason = "didn't have a branch set";
    } else if (!destination_open(d, full_path)) {
        reason = vesk_print("couldn't open %", full_path);
    } else {
        ok = decode_stored_content(
            project, asset_id, shelf_id,
            [&](std::span<const uint8_t> bytes) { return destination_write(d, bytes.data(), bytes.size()); }, reason);
        if (ok && !destination_finish(d)) {
            reason = vesk_print("couldn't open %", full_path);
            ok = false;
        }
        if (!ok) destination_abort(d);
    }
    return report_copy(ok, asset_id, shelf_id, full_path, reason);
}

bool vesk_copy_from_manifest_to_workspace(const Vesk_Workspace *workspace, Vesk_Project *project,
                                          const Vesk_Workspace_File *ws_file, Vesk_Shelf_Id shelf_id) {
    uint32_t asset_id = ws_file->db_fs_data.asset_id;
    std::string_view full_path = vesk_workspace_get_path_talloc(workspace, ws_file->relative_path);
    if (!project || asset_id == 0 || ws_file->name.empty()) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to copy % from % to workspace, didn't have a branch set", asset_id,
                 vesk_shelf_id_tprint(shelf_id));
        return false;
    }
    std::string reason;
    Vesk_Ws_File_Write write;
    bool ok = vesk_ws_write_begin(write, workspace->path, ws_file->relative_path, reason) &&
              decode_stored_content(
                  project, asset_id, shelf_id,
                  [&](std::span<const uint8_t> bytes) { return vesk_ws_write_append(write, bytes, reason); }, reason);
    if (ok) {
        // The content is checked against itself: this copy is asked for by the user, over any file.
        uint64_t checksum = write.written == 0 ? 0 : XXH64_digest(&write.hash_state);
        Vesk_Ws_Path_Stat written;
        ok = vesk_ws_write_commit(write, workspace->path, write.written, checksum, Vesk_Ws_Replace_Rule::ANY_FILE,
                                  ws_file, written, reason) == Vesk_Ws_Commit_Result::REPLACED;
    }
    vesk_ws_write_abort(write);
    return report_copy(ok, asset_id, shelf_id, full_path, reason);
}
