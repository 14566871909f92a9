// Reading stored streams through their manifest entries (see the header).
#include "store/Vesk_Stream_Reader.h"

#include <algorithm>
#include <cstring>

#include "Debug_Helper.h"
#include "base/Vesk_Print.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Manifest.h"
#include "store/Vesk_Project.h"

namespace {

// Records the kind and the text and returns false, so a caller can fail and return in one
// statement. The file, the buffer and `stream_left` stay as they are.
template <typename... Args>
bool reader_fail(Vesk_Stream_Reader &r, Vesk_Stored_Stream_Error error, std::string_view format, const Args &...args) {
    r.error = error;
    r.failure = vesk_print(format, args...);
    return false;
}

// Forgets the unread bytes but keeps the storage. Needed whenever `position` is set by anything
// other than reading, because buffered bytes must be the ones that lie at `position`.
void reader_drop_buffered(Vesk_Stream_Reader &r) {
    r.buffer_offset = 0;
    r.buffer_size = 0;
}

// Moves the unread bytes to the front and reads as much as fits behind them.
bool reader_refill(Vesk_Stream_Reader &r) {
    if (r.buffer_size > 0) {
        // Both callers in next_block keep this: they refill with under 4 unread bytes, or with
        // fewer than a block that is itself below 1 MiB, half of the 2 MiB buffer. The other half
        // is then free for reading.
        bool fits = r.buffer_size <= (int64_t)r.buffer.size() / 2;
        assert_and_break(fits, "% unread bytes left in the stream buffer", r.buffer_size);
        if (!fits)
            return reader_fail(r, Vesk_Stored_Stream_Error::SHORT_CHUNK_FILE, "Couldn't reset buffer to read from chunk file %",
                               r.chunk_path);
        // memmove, since the old and new place of the unread bytes can overlap.
        std::memmove(r.buffer.data(), r.buffer.data() + r.buffer_offset, (size_t)r.buffer_size);
    }
    r.buffer_offset = 0;
    size_t room = r.buffer.size() - (size_t)r.buffer_size;
    // Reads on past the end of the current stream when the file has more. Those bytes serve the
    // next stream if it follows directly in the same chunk file.
    size_t n = fread(r.buffer.data() + r.buffer_size, 1, room, r.chunk_file);
    // End of file and a read error both give 0 here. A short but non-empty read is no failure, so
    // callers check `buffer_size` again afterwards.
    if (n == 0) return reader_fail(r, Vesk_Stored_Stream_Error::SHORT_CHUNK_FILE, "Couldn't read from chunk file %", r.chunk_path);
    r.buffer_size += (int64_t)n;
    return true;
}

// Moves all three together, which keeps the rule that the file's own offset is `position +
// buffer_size`. `stream_left` is not touched; callers lower it themselves.
void reader_consume(Vesk_Stream_Reader &r, int64_t count) {
    r.buffer_offset += count;
    r.buffer_size -= count;
    r.position += count;
}

}  // namespace

// Needed before next_block, which reads only through this buffer. A reader used just for stored
// bytes works without it, as vesk_stream_reader_read then goes straight to the file.
bool vesk_stream_reader_init_decoding(Vesk_Stream_Reader &reader) {
    reader.buffer.assign((size_t)VESK_STREAM_READER_BUFFER_SIZE, 0);
    reader_drop_buffered(reader);
    return vesk_decompressor_alloc(64, 4, &reader.decompressor);
}

bool vesk_stream_reader_open(Vesk_Stream_Reader &reader, Vesk_Project *project, Vesk_Shelf_Id shelf_id,
                             const Vesk_Changelist_Manifest_Entry &entry, int64_t expected_size) {
    Vesk_Stream_Reader &r = reader;
    r.error = Vesk_Stored_Stream_Error::NONE;
    r.failure.clear();
    r.entry = entry;
    // Until the open succeeds there is nothing to read: after a failure, read returns true with 0
    // bytes and next_block reports a finished stream. The caller therefore has to check the result
    // of open itself.
    r.stream_left = 0;
    // A stored stream lies inside its chunk file; a manifest that says otherwise is damaged.
    if (!vesk_manifest_entry_is_sound(entry) || (expected_size >= 0 && entry.size != expected_size))
        return reader_fail(r, Vesk_Stored_Stream_Error::DAMAGED_ENTRY, "The manifest entry of % is damaged (chunk %, offset %, size %)",
                           vesk_asset_id_tprint(entry.asset_id), entry.chunk, entry.offset, entry.size);
    // The same chunk number can occur in another shelf, so both must match for the open file to be
    // reused.
    if (!r.chunk_file || entry.chunk != r.chunk || !(shelf_id == r.shelf_id)) {
        // Also sets `position` to 0 and drops the buffer, which matches a freshly opened file; a
        // stream at offset 0 then needs no seek.
        vesk_stream_reader_close(r);
        r.shelf_id = shelf_id;
        r.chunk = entry.chunk;
        r.chunk_path = std::string(vesk_project_get_manifest_chunk_path_talloc(project, shelf_id.cl_id, shelf_id.cl_revision, entry.chunk));
        // The "e" is a glibc extension that sets close-on-exec, so child processes do not inherit
        // the file.
        r.chunk_file = fopen(r.chunk_path.c_str(), "rbe");
        if (!r.chunk_file) {
            r.chunk = -1;
            return reader_fail(r, Vesk_Stored_Stream_Error::NO_CHUNK_FILE, "Couldn't open chunk file %", r.chunk_path);
        }
    }
    // Example: a stream at offset 0 with 1000 stored bytes ends with `position` 1000. If the next
    // entry starts at 1000, the bytes already buffered are its first ones and are kept; with any
    // other offset they are dropped before seeking.
    if (r.position != entry.offset) {
        r.position = entry.offset;
        reader_drop_buffered(r);
        if (fseeko(r.chunk_file, (off_t)entry.offset, SEEK_SET) != 0)
            return reader_fail(r, Vesk_Stored_Stream_Error::SEEK_FAILED, "Couldn't set position to % on chunk file %",
                               entry.offset, r.chunk_path);
    }
    r.stream_left = entry.size;
    return true;
}

bool vesk_stream_reader_read(Vesk_Stream_Reader &reader, std::span<uint8_t> out, int64_t &got) {
    Vesk_Stream_Reader &r = reader;
    got = 0;
    int64_t want = std::min<int64_t>((int64_t)out.size(), r.stream_left);
    // An empty `out` and a stream already at its end both succeed with `got` 0.
    if (want <= 0) return true;
    if (r.buffer_size > 0) {  // bytes a decoding pass buffered come first
        int64_t n = std::min(want, r.buffer_size);
        std::memcpy(out.data(), r.buffer.data() + r.buffer_offset, (size_t)n);
        reader_consume(r, n);
        got = n;
    }
    // More is wanted only when the buffer has been drained, so the file's offset equals `position`
    // and the rest can go directly into `out`.
    if (got < want) {
        int64_t n = (int64_t)fread(out.data() + got, 1, (size_t)(want - got), r.chunk_file);
        r.position += n;
        got += n;
    }
    // Counted before the failure check, so the bytes that did arrive are accounted for in a short
    // read too.
    r.stream_left -= got;
    if (got < want)
        return reader_fail(r, Vesk_Stored_Stream_Error::SHORT_CHUNK_FILE, "Chunk file % ends inside the stream of %",
                           r.chunk_path, vesk_asset_id_tprint(r.entry.asset_id));
    return true;
}

// Each block is stored as a 4-byte size followed by that many compressed bytes. One call decodes
// one block, refilling the buffer at most twice: once for the size, once for the body.
bool vesk_stream_reader_next_block(Vesk_Stream_Reader &reader, std::span<const uint8_t> &decoded, bool &finished) {
    Vesk_Stream_Reader &r = reader;
    using E = Vesk_Stored_Stream_Error;
    decoded = {};
    finished = r.stream_left == 0;
    if (finished) return true;
    std::string_view asset = vesk_asset_id_tprint(r.entry.asset_id);
    // One to three bytes of a size field may be left at the buffer's end; the refill moves them to
    // the front and reads the rest behind them.
    if (r.buffer_size < 4) {
        if (!reader_refill(r)) return false;
        if (r.buffer_size < 4)
            return reader_fail(r, E::SHORT_CHUNK_FILE, "Couldn't read the compressed block size for % from chunk file %", asset,
                               r.chunk_path);
    }
    int32_t n = 0;
    // Copied rather than read through a pointer, because the field can lie at any alignment.
    std::memcpy(&n, r.buffer.data() + r.buffer_offset, 4);
    reader_consume(r, 4);
    // Catches a stream with one to three stray bytes after its last block: the field just read
    // would then reach into whatever follows the stream.
    if (r.stream_left < 4)
        return reader_fail(r, E::CORRUPT_BLOCK,
                           "% was supposed to have % bytes, but we read more than that while trying to read compressed block size",
                           asset, r.entry.size);
    // A negative size must stop here, before the cast to size_t below turns it into a huge length.
    if (n <= 0)
        return reader_fail(r, E::CORRUPT_BLOCK, "Read corrupted compressed size block with % bytes for % from chunk file %", n,
                           asset, r.chunk_path);
    if (r.buffer_size < n) {
        // The limit concerns only blocks that need a refill: fewer than n bytes are unread, so
        // they fit in half the buffer, and the whole block has room after the refill. A block
        // already buffered in full has no need of it.
        if (n >= VESK_STREAM_READER_MAX_UNBUFFERED_BLOCK)
            return reader_fail(r, E::CORRUPT_BLOCK, "Read corrupted compressed size block with % bytes for % from chunk file %", n,
                               asset, r.chunk_path);
        if (!reader_refill(r)) return false;
        if (r.buffer_size < n)
            return reader_fail(r, E::SHORT_CHUNK_FILE, "Couldn't read the compressed block with % bytes for % from chunk file %", n,
                               asset, r.chunk_path);
    }
    if (!vesk_decompress(&r.decompressor, std::span<const uint8_t>(r.buffer.data() + r.buffer_offset, (size_t)n), nullptr,
                         &decoded))
        return reader_fail(r, E::CORRUPT_BLOCK, "Couldn't decompress block read for % from chunk file %", asset, r.chunk_path);
    reader_consume(r, n);
    // Example: with 104 bytes left, a block of 100 takes 4 + 100 and finishes the stream. A block
    // of 101 would leave -1 and fails below.
    r.stream_left -= 4 + (int64_t)n;
    if (r.stream_left < 0) {
        // The block did decode, but it ran past the entry's size, so its output is withdrawn.
        decoded = {};
        return reader_fail(r, E::CORRUPT_BLOCK,
                           "% was supposed to have % bytes, but we read more than that while trying to read compressed block",
                           asset, r.entry.size);
    }
    finished = r.stream_left == 0;
    return true;
}

// =================================================================================================
// Decoding a stream that arrives in pieces
// =================================================================================================

bool vesk_stream_decoder_begin(Vesk_Stream_Decoder &decoder, uint32_t asset_id, int64_t stored_size) {
    Vesk_Stream_Decoder &d = decoder;
    d.asset_id = asset_id;
    d.stream_size = stored_size;
    d.stream_left = stored_size;
    d.partial.clear();
    d.error = Vesk_Stored_Stream_Error::NONE;
    d.failure.clear();
    // A decoder kept from an earlier stream is used again; only the first begin, or one after a
    // free, allocates.
    return d.decompressor.lz4 || vesk_decompressor_alloc(64, 4, &d.decompressor);
}

// Moves up to `want` bytes of `input` behind the partial block; false while it is still short.
static bool decoder_gather(Vesk_Stream_Decoder &d, std::span<const uint8_t> &input, size_t want) {
    // `want` must not be below the size of `partial`, or the unsigned subtraction wraps. Both
    // calls keep to this.
    size_t n = std::min(want - d.partial.size(), input.size());
    d.partial.insert(d.partial.end(), input.begin(), input.begin() + (std::ptrdiff_t)n);
    input = input.subspan(n);
    d.stream_left -= (int64_t)n;
    return d.partial.size() == want;
}

// Without a file to go wrong, failures of a running stream share the one kind CORRUPT_BLOCK; the
// text tells them apart.
template <typename... Args>
static bool decoder_fail(Vesk_Stream_Decoder &d, std::string_view format, const Args &...args) {
    d.error = Vesk_Stored_Stream_Error::CORRUPT_BLOCK;
    d.failure = vesk_print(format, args...);
    return false;
}

// True with an empty `decoded` means more input is needed. `input` is advanced past what was
// taken, so the caller calls again with the same span until it is empty.
bool vesk_stream_decoder_next_block(Vesk_Stream_Decoder &decoder, std::span<const uint8_t> &input,
                                    std::span<const uint8_t> &decoded) {
    Vesk_Stream_Decoder &d = decoder;
    decoded = {};
    if (input.empty()) return true;
    std::string_view asset = vesk_asset_id_tprint(d.asset_id);
    // Checked before anything is taken, so a piece that is too long is refused whole.
    if ((int64_t)input.size() > d.stream_left)
        return decoder_fail(d, "% was supposed to have % bytes, but more than that arrived", asset, d.stream_size);
    // A block whole in the input is decoded where it lies; only one cut by the piece's end is copied.
    bool in_place = d.partial.empty() && input.size() >= 4;
    // With 2 bytes kept, this asks for the 2 missing ones of the size field. With 4 or more kept,
    // the field is complete, so nothing is taken here and the block's body is continued below.
    if (!in_place && !decoder_gather(d, input, std::max<size_t>(4, d.partial.size()))) return true;
    int32_t n = 0;
    std::memcpy(&n, in_place ? input.data() : d.partial.data(), 4);
    // Here the limit holds for each block, as it bounds how far `partial` can grow: 4 + 1048575
    // bytes.
    if (n <= 0 || n >= VESK_STREAM_READER_MAX_UNBUFFERED_BLOCK)
        return decoder_fail(d, "Read corrupted compressed size block with % bytes for %", n, asset);
    size_t block_end = 4 + (size_t)n;
    // Bytes in `partial` were already taken off `stream_left`, those still in `input` were not.
    // For a stream of 104 bytes whose size field says 100, this is 104 against 104 in place, or
    // 100 against 100 once the field was gathered.
    int64_t still_to_take = (int64_t)block_end - (in_place ? 0 : (int64_t)d.partial.size());
    if (still_to_take > d.stream_left)
        return decoder_fail(d, "% was supposed to have % bytes, but its compressed block of % bytes goes past that", asset,
                            d.stream_size, n);
    std::span<const uint8_t> block;
    if (in_place && input.size() >= block_end) {
        block = input.subspan(4, (size_t)n);
        input = input.subspan(block_end);
        d.stream_left -= (int64_t)block_end;
    } else {
        if (in_place) {
            // The size field goes into `partial` first, so a later call finds it there and can go
            // on with the body.
            d.partial.assign(input.begin(), input.begin() + 4);
            input = input.subspan(4);
            d.stream_left -= 4;
        }
        // The piece ended inside the block; all of it is now in `partial`.
        if (!decoder_gather(d, input, block_end)) return true;
        block = std::span<const uint8_t>(d.partial).subspan(4);
    }
    bool ok = vesk_decompress(&d.decompressor, block, nullptr, &decoded);
    // Only after decoding, since `block` may point into `partial`.
    d.partial.clear();
    if (!ok) {
        decoded = {};
        return decoder_fail(d, "Couldn't decompress a downloaded block of %", asset);
    }
    return true;
}

bool vesk_stream_decoder_is_finished(const Vesk_Stream_Decoder &decoder) {
    // The second test catches a stream that ends inside a size field: its last one to three bytes
    // were taken, so `stream_left` is 0, but they never became a block.
    return decoder.stream_left == 0 && decoder.partial.empty();
}

void vesk_stream_decoder_free(Vesk_Stream_Decoder &decoder) {
    // Before the reset below, which would otherwise overwrite the only handle to the decoder's
    // memory.
    vesk_decompressor_free(&decoder.decompressor);
    decoder = Vesk_Stream_Decoder{};
}

// =================================================================================================
// Closing
// =================================================================================================

void vesk_stream_reader_close(Vesk_Stream_Reader &reader) {
    if (reader.chunk_file) fclose(reader.chunk_file);
    reader.chunk_file = nullptr;
    // The state of a reader with no file open. `error` and `failure` stay, so the reason for a
    // failure can still be read after closing.
    reader.chunk = -1;
    reader.position = 0;
    reader_drop_buffered(reader);
}

void vesk_stream_reader_free(Vesk_Stream_Reader &reader) {
    vesk_stream_reader_close(reader);
    vesk_decompressor_free(&reader.decompressor);
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(reader.buffer);
    reader = Vesk_Stream_Reader{};
}
