// Writing a new shelf revision's chunk files, manifest and revision file (see the header).
#include "store/Vesk_Revision_Writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Debug_Helper.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Project.h"

namespace {

// Chunk moves and stream copies both go through one buffer of this size, made at first use and
// then kept, so a stream of several GiB is never held in memory whole.
constexpr int64_t COPY_BUFFER_BYTES = 2097152;

std::string writer_folder(const Vesk_Revision_Writer &w, Vesk_Project *project) {
    return std::string(vesk_project_get_cl_revision_path_talloc(project, w.shelf_id.cl_id, w.shelf_id.cl_revision, ""));
}

std::string writer_chunk_path(const Vesk_Revision_Writer &w, Vesk_Project *project, int64_t chunk) {
    return std::string(vesk_project_get_manifest_chunk_path_talloc(project, w.shelf_id.cl_id, w.shelf_id.cl_revision, chunk));
}

// Only the error is set: the state, the open file and the bytes already written stay as they are
// until the caller aborts.
bool writer_fail(Vesk_Revision_Writer &w, Vesk_Stored_Stream_Error error) {
    w.error = error;
    return false;
}

// Opens chunk `chunk` of the revision, empty, for writing and reading back.
FILE *writer_open_chunk(Vesk_Revision_Writer &w, Vesk_Project *project, int64_t chunk) {
    std::string folder = writer_folder(w, project);
    // begin removes the revision's folder, so it is made here, when the first chunk needs it.
    if (!vesk_create_directory_recursive(folder)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to create directory %", folder);
        return nullptr;
    }
    std::string path = writer_chunk_path(w, project, chunk);
    // "w" empties the file, "+" allows the read back that moving a stream needs, and "e" keeps the
    // descriptor from being inherited by a program started with exec.
    FILE *file = fopen(path.c_str(), "w+be");
    if (!file) vesk_log(Vesk_Log_Level::ERROR, "Failed to open %", path);
    return file;
}

// Closes the chunk being written (synced) and opens the next one.
bool writer_roll(Vesk_Revision_Writer &w, Vesk_Project *project) {
    if (!vesk_file_close_synced(w.file)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", writer_chunk_path(w, project, w.chunk));
        return writer_fail(w, Vesk_Stored_Stream_Error::WRITE_FAILED);
    }
    w.chunk += 1;
    // Both offsets count from the start of the current chunk, so they restart with it.
    w.offset = 0;
    w.offset_written_back = 0;
    w.file = writer_open_chunk(w, project, w.chunk);
    return w.file ? true : writer_fail(w, Vesk_Stored_Stream_Error::WRITE_FAILED);
}

// A stream of unknown size that has just passed the limit behind other streams moves, with what
// it wrote so far, to the start of the next chunk; the chunk it leaves ends where it began.
bool writer_move_stream_if_past_limit(Vesk_Revision_Writer &w, Vesk_Project *project) {
    // A stream at offset 0 has the chunk to itself and may pass the limit, since moving it would
    // gain nothing. With a limit of 100, a stream that began at 70 stays while it has written 30
    // bytes; at 40 it reaches 110 and moves, leaving a chunk of 70 bytes and a new one of 40.
    if (w.stream_offset == 0 || w.stream_offset + w.stream_written <= w.chunk_limit) return true;
    std::string from_path = writer_chunk_path(w, project, w.chunk);
    FILE *next = nullptr;
    // pread below goes to the descriptor and does not see bytes still in the stdio buffer, so
    // without this flush the stream's tail would be missing from the copy.
    bool ok = fflush(w.file) == 0;
    if (ok) next = writer_open_chunk(w, project, w.chunk + 1);
    ok = ok && next;
    if (w.buffer.empty() && ok) w.buffer.resize((size_t)COPY_BUFFER_BYTES);
    for (int64_t moved = 0; ok && moved < w.stream_written;) {
        size_t want = (size_t)std::min<int64_t>(w.stream_written - moved, (int64_t)w.buffer.size());
        ssize_t n = pread(fileno(w.file), w.buffer.data(), want, (off_t)(w.stream_offset + moved));
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 bytes means the file ended before the stream did and counts as a failure,
        // which also keeps the loop from running forever.
        ok = n > 0 && fwrite(w.buffer.data(), 1, (size_t)n, next) == (size_t)n;
        moved += n > 0 ? n : 0;
    }
    // The old copy is cut off only after every byte of it was handed to the next chunk.
    ok = ok && ftruncate(fileno(w.file), (off_t)w.stream_offset) == 0;
    // The close stands left of the && so that the old chunk is closed even when an earlier step
    // failed.
    ok = vesk_file_close_synced(w.file) && ok;
    if (!ok) {
        if (next) fclose(next);
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", from_path);
        return writer_fail(w, Vesk_Stored_Stream_Error::WRITE_FAILED);
    }
    w.file = next;
    w.chunk += 1;
    // At offset 0 the test at the top now returns at once, so a stream moves at most once.
    w.stream_offset = 0;
    w.offset = w.stream_written;
    w.offset_written_back = 0;
    return true;
}

}  // namespace

void vesk_revision_writer_begin(Vesk_Revision_Writer &writer, Vesk_Project *project, uint32_t cl_id, uint32_t cl_revision) {
    // This resets every field, chunk_limit included, so a different limit has to be set after
    // begin.
    vesk_revision_writer_free(writer);
    writer.shelf_id = {cl_id, cl_revision};
    writer.manifest.shelf_id = writer.shelf_id;
    writer.state = Vesk_Revision_Writer_State::OPEN;
    std::error_code ec;
    std::filesystem::remove_all(writer_folder(writer, project), ec);
    // A manifest left in the cache would describe chunk files that have just been removed.
    vesk_project_get_manifest_cache(project).manifests.erase(writer.shelf_id);
}

bool vesk_revision_writer_stream_begin(Vesk_Revision_Writer &writer, Vesk_Project *project, uint32_t asset_id, int64_t stored_size) {
    Vesk_Revision_Writer &w = writer;
    assert_and_break(w.state == Vesk_Revision_Writer_State::OPEN, "A stream of % began in writer state %", w.shelf_id.cl_id,
                     (int)w.state);
    if (w.state != Vesk_Revision_Writer_State::OPEN) return writer_fail(w, Vesk_Stored_Stream_Error::WRITE_FAILED);
    // The first chunk is opened by the first stream, so a revision without streams gets no chunk
    // file, and finish can tell this from chunk still being -1.
    if (w.chunk < 0) {
        w.chunk = 0;
        w.offset = 0;
        w.offset_written_back = 0;
        w.file = writer_open_chunk(w, project, 0);
        if (!w.file) return writer_fail(w, Vesk_Stored_Stream_Error::WRITE_FAILED);
    } else if (stored_size >= 0 && w.offset > 0 && stored_size > w.chunk_limit - w.offset) {
        // With a limit of 100 and 70 bytes in the chunk, a stream of 30 stays and one of 31 rolls.
        // After a single stream of 120 the room left is -20, so even an empty stream of known size
        // goes to the next chunk.
        if (!writer_roll(w, project)) return false;
    }
    w.stream_asset_id = asset_id;
    w.stream_size = stored_size;
    w.stream_offset = w.offset;
    w.stream_written = 0;
    w.state = Vesk_Revision_Writer_State::IN_STREAM;
    return true;
}

namespace {

// A chunk takes hundreds of MiB in one upload: its bytes go to the disk as they come, so the sync
// that ends the revision does not wait for all of them at once.
constexpr int64_t WRITEBACK_STEP_BYTES = 32 << 20;

void writer_start_writeback_if_due(Vesk_Revision_Writer &w) {
    // The mark moves to the current offset, not by a fixed step: a chunk that grows from 20 to 40
    // MiB starts a writeback at 40, and the next is due at 72.
    if (!w.file || w.offset < w.offset_written_back + WRITEBACK_STEP_BYTES) return;
    vesk_file_start_writeback(w.file);
    w.offset_written_back = w.offset;
}

}  // namespace

bool vesk_revision_writer_append(Vesk_Revision_Writer &writer, Vesk_Project *project, std::span<const uint8_t> stored_bytes) {
    Vesk_Revision_Writer &w = writer;
    if (w.state != Vesk_Revision_Writer_State::IN_STREAM) return writer_fail(w, Vesk_Stored_Stream_Error::WRITE_FAILED);
    int64_t n = (int64_t)stored_bytes.size();
    // Checked before writing, so no part of an oversized piece reaches the chunk. With 7 of 10
    // bytes written, 3 more are accepted and 4 are refused.
    if (w.stream_size >= 0 && n > w.stream_size - w.stream_written) {
        vesk_log(Vesk_Log_Level::ERROR, "The stream of % for % brings more than its % bytes", vesk_asset_id_tprint(w.stream_asset_id),
                 vesk_shelf_id_tprint(w.shelf_id), w.stream_size);
        return writer_fail(w, Vesk_Stored_Stream_Error::WRITE_FAILED);
    }
    if (n > 0 && fwrite(stored_bytes.data(), 1, (size_t)n, w.file) != (size_t)n) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", writer_chunk_path(w, project, w.chunk));
        return writer_fail(w, Vesk_Stored_Stream_Error::WRITE_FAILED);
    }
    w.stream_written += n;
    w.offset += n;
    writer_start_writeback_if_due(w);
    // A stream of known size had its chunk chosen in stream_begin and never moves.
    return w.stream_size >= 0 || writer_move_stream_if_past_limit(w, project);
}

bool vesk_revision_writer_append_encoded(Vesk_Revision_Writer &writer, Vesk_Project *project, Vesk_Compressor *compressor,
                                         std::span<const uint8_t> raw_bytes, bool end_of_stream, Vesk_Decompressor *verify) {
    Vesk_Revision_Writer &w = writer;
    // Encoded output has no size known up front, so only a stream begun with a negative
    // stored_size is accepted.
    if (w.state != Vesk_Revision_Writer_State::IN_STREAM || w.stream_size >= 0)
        return writer_fail(w, Vesk_Stored_Stream_Error::WRITE_FAILED);
    // The compressor keeps a running total, so the difference across the call is what this call
    // added to the chunk.
    int64_t before = compressor->total_compressed_bytes;
    bool encoded = vesk_compress(compressor, raw_bytes, w.file, end_of_stream, verify);
    // Kept at once, because later library calls may overwrite errno before it is logged.
    int write_error = errno;
    int64_t written = compressor->total_compressed_bytes - before;
    w.stream_written += written;
    w.offset += written;
    // A block the chunk file did not take is the disk's failure (a full disk), not the encoder's.
    if (!encoded && ferror(w.file)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save % (%)", writer_chunk_path(w, project, w.chunk),
                 std::strerror(write_error));
        return writer_fail(w, Vesk_Stored_Stream_Error::WRITE_FAILED);
    }
    if (!encoded) return writer_fail(w, Vesk_Stored_Stream_Error::ENCODE_FAILED);
    writer_start_writeback_if_due(w);
    return writer_move_stream_if_past_limit(w, project);
}

bool vesk_revision_writer_stream_end(Vesk_Revision_Writer &writer) {
    Vesk_Revision_Writer &w = writer;
    if (w.state != Vesk_Revision_Writer_State::IN_STREAM) return writer_fail(w, Vesk_Stored_Stream_Error::WRITE_FAILED);
    // append already refuses surplus bytes, so for a known size this catches a stream that came up
    // short.
    if (w.stream_size >= 0 && w.stream_written != w.stream_size) {
        vesk_log(Vesk_Log_Level::ERROR, "The stream of % for % ended at % of its % bytes", vesk_asset_id_tprint(w.stream_asset_id),
                 vesk_shelf_id_tprint(w.shelf_id), w.stream_written, w.stream_size);
        return writer_fail(w, Vesk_Stored_Stream_Error::WRITE_FAILED);
    }
    // The entry is made only now because a move may have changed the chunk and offset, and an
    // encoded stream's size is final only at its end.
    w.manifest.entries.push_back({w.stream_asset_id, w.chunk, w.stream_offset, w.stream_written});
    w.state = Vesk_Revision_Writer_State::OPEN;
    return true;
}

bool vesk_revision_writer_copy(Vesk_Revision_Writer &writer, Vesk_Project *project, Vesk_Stream_Reader &reader, Vesk_Shelf_Id from,
                               const Vesk_Changelist_Manifest_Entry &entry) {
    Vesk_Revision_Writer &w = writer;
    // The source is checked before anything is written for it.
    if (!vesk_stream_reader_open(reader, project, from, entry)) return writer_fail(w, reader.error);
    // Announcing the entry's size lets append refuse surplus bytes and stream_end refuse a short
    // copy.
    if (!vesk_revision_writer_stream_begin(w, project, entry.asset_id, entry.size)) return false;
    // The move code uses this buffer too, but a stream with a known size is never moved, so append
    // does not overwrite the bytes it is being given.
    if (w.buffer.empty()) w.buffer.resize((size_t)COPY_BUFFER_BYTES);
    while (reader.stream_left > 0) {
        int64_t got = 0;
        bool read = vesk_stream_reader_read(reader, std::span<uint8_t>(w.buffer), got);
        // Bytes that came with a failed read are still appended first; the copy then ends with the
        // reader's error.
        if (got > 0 && !vesk_revision_writer_append(w, project, std::span<const uint8_t>(w.buffer.data(), (size_t)got))) return false;
        if (!read) return writer_fail(w, reader.error);
    }
    return vesk_revision_writer_stream_end(w);
}

bool vesk_revision_writer_finish(Vesk_Revision_Writer &writer, Vesk_Project *project, const Vesk_Changelist *cl,
                                 const Vesk_Changelist_Revision *revision) {
    Vesk_Revision_Writer &w = writer;
    // Requiring OPEN refuses a finish in the middle of a stream as well as a second finish.
    bool is_this_revision = w.state == Vesk_Revision_Writer_State::OPEN && cl->id == w.shelf_id.cl_id &&
                            revision->revision == w.shelf_id.cl_revision;
    assert_and_break(is_this_revision, "Finishing % as revision % of cl %", vesk_shelf_id_tprint(w.shelf_id),
                     revision->revision, cl->id);
    if (!is_this_revision) return writer_fail(w, Vesk_Stored_Stream_Error::WRITE_FAILED);
    std::string folder = writer_folder(w, project);
    // The streams reach the disk before the manifest that points at them.
    if (w.file && !vesk_file_close_synced(w.file)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", writer_chunk_path(w, project, w.chunk));
        return writer_fail(w, Vesk_Stored_Stream_Error::WRITE_FAILED);
    }
    // Syncing a file does not by itself make its name in the folder durable, so the folder is
    // synced too, unless no chunk was ever opened.
    if (w.chunk >= 0 && !vesk_folder_sync(folder)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to sync folder %", folder);
        return writer_fail(w, Vesk_Stored_Stream_Error::WRITE_FAILED);
    }
    // Done even when there are no entries, so that nothing cached under this number since begin
    // outlives the finish.
    vesk_project_get_manifest_cache(project).manifests.erase(w.shelf_id);
    if (!w.manifest.entries.empty()) {
        w.manifest.shelf_id = w.shelf_id;
        if (!vesk_project_add_manifest(project, w.manifest)) return writer_fail(w, Vesk_Stored_Stream_Error::WRITE_FAILED);
        w.manifest.entries.clear();  // taken over by the project's cache
    }
    if (!vesk_project_save_cl_revision(project, cl, revision))
        return writer_fail(w, Vesk_Stored_Stream_Error::REVISION_SAVE_FAILED);
    // Further streams are refused from here on, while abort still removes the revision.
    w.state = Vesk_Revision_Writer_State::FINISHED;
    return true;
}

void vesk_revision_writer_abort(Vesk_Revision_Writer &writer, Vesk_Project *project) {
    if (writer.file) fclose(writer.file);
    // Cleared so that the free at the end does not close the file a second time.
    writer.file = nullptr;
    // In state NONE shelf_id names no revision begun by this writer, so no folder may be removed
    // for it.
    if (writer.state != Vesk_Revision_Writer_State::NONE && project) {
        std::error_code ec;
        std::filesystem::remove_all(writer_folder(writer, project), ec);
        vesk_project_get_manifest_cache(project).manifests.erase(writer.shelf_id);
    }
    // Comes last because the removal above still needs shelf_id.
    vesk_revision_writer_free(writer);
}

void vesk_revision_writer_free(Vesk_Revision_Writer &writer) {
    if (writer.file) fclose(writer.file);
    // Swapping with an empty vector gives the memory back, which clear would not do.
    std::vector<Vesk_Changelist_Manifest_Entry>().swap(writer.manifest.entries);
    std::vector<uint8_t>().swap(writer.buffer);
    // The error is reset as well, so a caller that wants it must read it before abort or free.
    writer = Vesk_Revision_Writer{};
}
