// Whole-file copies (see the header): plain files, local copies and backups, copies back onto
// workspace files, and stored contents of the download cache decoded into files.
#include "workspace/Vesk_File_Copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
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
    // The final name. It is touched once, by the rename in destination_finish, so a failure before
    // that leaves whatever lay there as it was.
    std::string path;
    // Also tells whether there is something to clean up: destination_abort unlinks it only when it
    // is not empty, and destination_finish clears it, so an abort after a finish removes nothing.
    std::string temporary_path;
    // Set back to -1 as soon as it is closed, so that an abort following a failed finish does not
    // close the same number twice.
    int fd = -1;
};

// The temporary file goes into the destination's own folder, because rename cannot move a file to
// another file system.
static bool destination_open(Copy_Destination &d, std::string_view path) {
    d.path = path;
    std::string_view folder, name;
    vesk_path_split_noalloc(path, folder, name);
    d.temporary_path = std::string(folder) + std::string(VESK_WS_TEMPORARY_PREFIX) + std::to_string(getpid()) + "_copy";
    // O_TRUNC drops what an earlier run with the same process id may have left under this name,
    // and O_NOFOLLOW makes the open fail if the name is a symbolic link. The mode 0666 is still
    // reduced by the umask.
    d.fd = open(d.temporary_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    return d.fd >= 0;
}

static bool destination_write(Copy_Destination &d, const uint8_t *data, size_t size) {
    return vesk_fd_write_all(d.fd, data, size);
}

// May be called more than once and after destination_finish: both fields are reset here, so a
// second call finds nothing to close or unlink.
static void destination_abort(Copy_Destination &d) {
    if (d.fd >= 0) close(d.fd);
    d.fd = -1;
    if (!d.temporary_path.empty()) unlink(d.temporary_path.c_str());
    d.temporary_path.clear();
}

static bool destination_finish(Copy_Destination &d) {
    // The result of close counts as part of the write, since some file systems report a delayed
    // write error only here. Without the check a cut file could be renamed over a good one.
    bool ok = close(d.fd) == 0;
    d.fd = -1;
    if (ok) ok = rename(d.temporary_path.c_str(), d.path.c_str()) == 0;
    // The descriptor is already closed and marked -1, so this only unlinks the temporary file.
    if (!ok) destination_abort(d);
    d.temporary_path.clear();
    return ok;
}

// The source is opened first, so a missing source never creates a temporary file. Every failure
// after destination_open goes through destination_abort or a failed finish, which both remove it.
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
        // A signal interrupted the read before it delivered bytes; that is no failure and the same
        // read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            vesk_log(Vesk_Log_Level::ERROR, "Failed to copy file, couldn't read from %", from_full_path);
            ok = false;
            break;
        }
        if (got == 0) break;
        // Only `got` bytes are written, as a read may fill less than the buffer. A 5,000,000-byte
        // file may arrive as 4,194,304 and then 805,696 bytes, followed by a read of 0 that ends
        // the loop.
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
// Local copies and copies back onto workspace files
// =================================================================================================

namespace {

// Copies what `from` holds, from its start, into `to`; `size` and `checksum` (workspace seed, 0 for
// no bytes) are of the bytes copied.
bool copy_fd(int from, int to, int64_t &size, uint64_t &checksum) {
    size = 0;
    checksum = 0;
    // The offset may stand anywhere: backup_create can have read the source to its end for a
    // comparison before it copies. Without the rewind the copy would then be empty.
    if (lseek(from, 0, SEEK_SET) != 0) return false;
    XXH64_state_t state;
    XXH64_reset(&state, VESK_WS_CHECKSUM_SEED);
    std::vector<uint8_t> buffer((size_t)VESK_COPY_FILE_BUFFER_SIZE);
    for (;;) {
        ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        if (!vesk_fd_write_all(to, buffer.data(), (size_t)got)) return false;
        // Hashed from the same buffer that was written, so the checksum describes the copy even if
        // the source changes during the loop.
        XXH64_update(&state, buffer.data(), (size_t)got);
        size += got;
    }
    // The hash of no bytes is not 0 in general, so an empty source keeps the 0 set at the start.
    if (size != 0) checksum = XXH64_digest(&state);
    return true;
}

// The size and checksum of a whole open file.
bool fd_content(int fd, int64_t &size, uint64_t &checksum) {
    struct stat st;
    // Rewound for the same reason as in copy_fd: the checksum has to cover the file from its first
    // byte.
    if (fstat(fd, &st) != 0 || lseek(fd, 0, SEEK_SET) != 0) return false;
    size = st.st_size;
    return vesk_ws_checksum_fd(fd, checksum);
}

// The open file still lies as it did when `seen` was taken: a file that changed while it was read
// gave no faithful copy.
bool source_unchanged(int source, const Vesk_Ws_Seen &seen) {
    struct stat st;
    // fstat asks about the open descriptor, so the answer concerns the very file that was read,
    // whatever its path names by now. Size and modification time must both match.
    return fstat(source, &st) == 0 && st.st_size == seen.stat.size &&
           vesk_time_from_unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) == seen.stat.time;
}

// An older backup under `path` that holds other bytes keeps its content under the first free
// "<path>.<n>": it is never replaced, by the new backup or by this move.
bool backup_move_aside(const std::string &path, std::string &moved_to) {
    // The numbers are tried in order: with "<path>.1" and "<path>.2" taken, the backup becomes
    // "<path>.3". When all 9999 are taken the result is false and the caller gives up its new
    // backup.
    for (int n = 1; n <= 9999; n++) {
        moved_to = path + "." + std::to_string(n);
        // RENAME_NOREPLACE makes the test for a free name and the rename one step, so a file that
        // appears between two tries is not overwritten.
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, moved_to.c_str(), RENAME_NOREPLACE) == 0) return true;
        // Only a taken name is worth another number. Other errors would repeat for each n, and
        // errno is left for the caller's message.
        if (errno != EEXIST) return false;
    }
    return false;
}

// The backup of the open workspace file `source` (as `seen` recorded it) under `path`, created with
// O_EXCL. False with `reason`; a backup it began is removed again.
bool backup_create(int source, const std::string &path, Vesk_Ws_Seen &seen, std::string &reason) {
    // O_NONBLOCK keeps the open from waiting if the name turns out to be a pipe. A symbolic link
    // fails with ELOOP because of O_NOFOLLOW and ends in the branch for errors other than ENOENT.
    int existing = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (existing >= 0) {
        int64_t old_size = 0, size = 0;
        uint64_t old_checksum = 0, checksum = 0;
        // Equal size and equal checksum are both required. If either file cannot be read, `same`
        // is false and the existing backup is moved aside instead of being taken for a match.
        bool same = fd_content(existing, old_size, old_checksum) && fd_content(source, size, checksum) &&
                    old_size == size && old_checksum == checksum;
        close(existing);
        if (same) {
            // No copy runs on this path, so the checksum that copy_fd would have stored is filled
            // in from the comparison.
            seen.checksum = checksum;
            vesk_log(Vesk_Log_Level::DEBUG, "The backup % already holds this version", path);
            return true;
        }
        std::string moved_to;
        if (!backup_move_aside(path, moved_to)) {
            reason = vesk_print("couldn't move the earlier backup % aside (%)", path, std::strerror(errno));
            return false;
        }
        vesk_log(Vesk_Log_Level::INFO, "Kept the earlier backup % as %", path, moved_to);
    } else if (errno != ENOENT) {
        reason = vesk_print("couldn't look at the earlier backup % (%)", path, std::strerror(errno));
        return false;
    }
    // The name should be free now, either missing or just moved aside. O_EXCL still refuses a file
    // that appeared since, which keeps the rule that no backup is replaced; 0600 lets only the
    // owner read it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        reason = vesk_print("couldn't create % (%)", path, std::strerror(errno));
        return false;
    }
    int64_t size = 0;
    // The byte count must match the size recorded at opening: if `seen` says 10 bytes and 12 were
    // copied, the file grew meanwhile and the copy is refused.
    bool ok = copy_fd(source, fd, size, seen.checksum) && size == seen.stat.size;
    // close stands on the left so that it runs even when the copy has failed; the other order
    // would skip it and leak the descriptor.
    ok = close(fd) == 0 && ok;
    // Checked after the last read, as a rewrite of equal length passes the size test above and
    // shows only in the modification time.
    if (ok && !source_unchanged(source, seen)) {
        ok = false;
        reason = "the file changed while it was copied";
    } else if (!ok) {
        reason = vesk_print("couldn't write % whole", path);
    }
    // The file was created by this call, so removing it cannot take away an older backup.
    if (!ok) unlink(path.c_str());
    return ok;
}

// A working copy of the open workspace file under `path`, replacing what was there.
bool working_copy_create(int source, std::string_view path, Vesk_Ws_Seen &seen, std::string &reason) {
    Copy_Destination d;
    if (!destination_open(d, path)) {
        reason = vesk_print("couldn't open %", path);
        return false;
    }
    int64_t size = 0;
    bool ok = copy_fd(source, d.fd, size, seen.checksum) && size == seen.stat.size;
    // Both tests come before destination_finish: once the rename is done the previous working copy
    // is gone, so an unfaithful copy has to be dropped here.
    if (!ok || !source_unchanged(source, seen)) {
        destination_abort(d);
        reason = ok ? std::string("the file changed while it was copied") : vesk_print("couldn't write %", path);
        return false;
    }
    if (!destination_finish(d)) {
        reason = vesk_print("couldn't write %", path);
        return false;
    }
    return true;
}

}  // namespace

bool vesk_copy_local_to_temp(const Vesk_Workspace *workspace, const Vesk_Workspace_File *ws_file,
                             std::string_view temp_full_path, bool exclusive, Vesk_Ws_Seen &seen) {
    // Cleared first so that a caller who reuses the structure does not see values from an earlier
    // file when this call fails early.
    seen = {};
    if (workspace->branch_path.empty() || temp_full_path.empty()) {
        vesk_log(Vesk_Log_Level::ERROR,
                 "Failed to save local copy of % in temp folder, we currently don't have a branch set.",
                 ws_file->relative_path);
        return false;
    }
    std::string reason;
    int source = -1;
    if (!vesk_ws_open_file(workspace->path, ws_file->relative_path, source, seen.stat, reason)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to copy file, couldn't open source file % (%)",
                 vesk_workspace_get_path_talloc(workspace, ws_file->relative_path), reason);
        return false;
    }
    // The open succeeded as a call but gave no descriptor, which means there is no file. That is a
    // valid local state, such as a deletion, so it counts as success and no folder is made.
    if (source < 0) return true;
    vesk_create_directory_recursive(vesk_path_get_directory_noalloc(temp_full_path));
    std::string path(temp_full_path);
    bool ok = exclusive ? backup_create(source, path, seen, reason) : working_copy_create(source, path, seen, reason);
    close(source);
    if (!ok)
        vesk_log(Vesk_Log_Level::ERROR, "Failed to copy % to %, %",
                 vesk_workspace_get_path_talloc(workspace, ws_file->relative_path), temp_full_path, reason);
    return ok;
}

Vesk_Ws_Commit_Result vesk_copy_path_to_workspace(const Vesk_Workspace *workspace, const Vesk_Workspace_File *ws_file,
                                                  std::string_view from_full_path, const Vesk_Ws_Seen &seen,
                                                  std::string &reason) {
    std::string from(from_full_path);
    // O_NONBLOCK keeps a pipe from blocking the open, and the S_ISREG test then turns away
    // anything that is not a plain file.
    int source = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (source < 0 || fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) {
        // errno is looked at only when the open itself failed; after a successful open it could
        // hold an unrelated older value.
        reason = source < 0 && errno == ENOENT ? vesk_print("% doesn't exist", from_full_path)
                                               : vesk_print("couldn't read %", from_full_path);
        if (source >= 0) close(source);
        return Vesk_Ws_Commit_Result::FAILED;
    }
    Vesk_Ws_File_Write write;
    bool ok = vesk_ws_write_begin(write, workspace->path, ws_file->relative_path, reason);
    std::vector<uint8_t> buffer(ok ? (size_t)VESK_COPY_FILE_BUFFER_SIZE : 0);
    while (ok) {
        ssize_t got = read(source, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            reason = vesk_print("couldn't read %", from_full_path);
            ok = false;
        }
        // Ends the loop both at the end of the file and after a read error; `ok` tells the two
        // apart.
        if (got <= 0) break;
        ok = vesk_ws_write_append(write, std::span(buffer.data(), (size_t)got), reason);
    }
    close(source);
    Vesk_Ws_Commit_Result result = Vesk_Ws_Commit_Result::FAILED;
    if (ok) {
        // The size the source had when it was opened: a source that changed meanwhile is refused.
        uint64_t checksum = write.written == 0 ? 0 : XXH64_digest(&write.hash_state);
        Vesk_Ws_Path_Stat written;
        result = vesk_ws_write_commit(write, workspace->path, (int64_t)st.st_size, checksum, Vesk_Ws_Replace_Rule::AS_SEEN,
                                      ws_file, written, reason, &seen);
    }
    // Reached on every path after the begin, including a failed begin and a finished commit, so no
    // branch needs its own cleanup.
    vesk_ws_write_abort(write);
    return result;
}

// =================================================================================================
// Stored contents of the download cache
// =================================================================================================

// Decodes the asset's stored content, handing each decoded block to `sink`. False with `reason`.
static bool decode_stored_content(Vesk_Project *project, uint32_t asset_id, Vesk_Shelf_Id shelf_id,
                                  const std::function<bool(std::span<const uint8_t>)> &sink, std::string &reason) {
    // A manifest that cannot be loaded and one without the asset both end as a null entry and give
    // the same reason.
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
    // An empty entry starts out finished, so no block is asked for and the sink is never called;
    // the result then depends on opening the reader alone.
    bool finished = entry_copy.size == 0;
    while (ok && !finished) {
        std::span<const uint8_t> decoded;
        ok = vesk_stream_reader_next_block(reader, decoded, finished);
        // The sink runs before the loop looks at `finished`, so the last block is handed over even
        // when it arrives together with the end mark.
        if (ok && !sink(decoded)) {
            reason = "couldn't write the decoded content";
            ok = false;
        }
    }
    // A reason given by the sink is kept; the reader's own failure text is used only when nothing
    // was said yet.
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
        // Harmless after a failed finish, which has already closed and removed the temporary file;
        // needed when the decoding stopped midway.
        if (!ok) destination_abort(d);
    }
    return report_copy(ok, asset_id, shelf_id, full_path, reason);
}

Vesk_Ws_Commit_Result vesk_copy_from_manifest_to_workspace(const Vesk_Workspace *workspace, Vesk_Project *project,
                                                           const Vesk_Workspace_File *ws_file, Vesk_Shelf_Id shelf_id,
                                                           int64_t expected_size, uint64_t expected_checksum,
                                                           const Vesk_Ws_Seen &seen, std::string &reason) {
    // The asset id is taken from the file's database data, so a file without one cannot be looked
    // up in a manifest and is refused before anything is written.
    uint32_t asset_id = ws_file->db_fs_data.asset_id;
    if (!project || asset_id == 0 || ws_file->name.empty()) {
        reason = "didn't have a branch set";
        return Vesk_Ws_Commit_Result::FAILED;
    }
    Vesk_Ws_File_Write write;
    bool ok = vesk_ws_write_begin(write, workspace->path, ws_file->relative_path, reason);
    // An empty content has no stored stream to decode.
    if (ok && expected_size != 0)
        ok = decode_stored_content(
            project, asset_id, shelf_id,
            [&](std::span<const uint8_t> bytes) { return vesk_ws_write_append(write, bytes, reason); }, reason);
    Vesk_Ws_Commit_Result result = Vesk_Ws_Commit_Result::FAILED;
    if (ok) {
        Vesk_Ws_Path_Stat written;
        // The expected size and checksum come from the caller, not from the decoded bytes, so a
        // stored content that decodes to something else does not match them. `seen` ties the
        // replacement to the local version the caller decided on.
        result = vesk_ws_write_commit(write, workspace->path, expected_size, expected_checksum,
                                      Vesk_Ws_Replace_Rule::AS_SEEN, ws_file, written, reason, &seen);
    }
    vesk_ws_write_abort(write);
    if (result == Vesk_Ws_Commit_Result::REPLACED)
        vesk_log(Vesk_Log_Level::DEBUG, "Copied % from % to %", vesk_asset_id_tprint(asset_id),
                 vesk_shelf_id_tprint(shelf_id), vesk_workspace_get_path_talloc(workspace, ws_file->relative_path));
    return result;
}
