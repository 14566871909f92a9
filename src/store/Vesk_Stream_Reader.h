// Reading a stored stream through its manifest entry: the chunk file opened (and kept open while
// the next stream lies in the same one), the entry checked before it is read by, and the stream
// handed out in pieces the caller budgets, either as its stored bytes (a download sends them as
// they are) or decoded block by block (the integrity check, a client writing a file). Every way a
// stored stream can be broken ends in one failure kind and one reason text. `Vesk_Stream_Decoder`
// decodes a stream that arrives in pieces (a download) with the same checks, without a file.
//
// States: CLOSED --open (entry sound, chunk file open, positioned)--> READING
//   READING --read / next_block up to the entry's size--> READING (finished: stream_left 0)
//   READING --open of the next entry--> READING (same chunk: the file and buffered bytes stay)
//   any --a failure--> READING with `error` set (the caller abandons the stream)
//   any --close / free--> CLOSED
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "base/Vesk_Compression.h"
#include "store/Vesk_Changelist.h"

struct Vesk_Project;

constexpr int64_t VESK_STREAM_READER_BUFFER_SIZE = 2097152;          // 2 MiB decoding buffer
constexpr int64_t VESK_STREAM_READER_MAX_UNBUFFERED_BLOCK = 1048576;  // a block not yet buffered must be below 1 MiB

// How reading or writing a stored stream failed.
enum class Vesk_Stored_Stream_Error : uint8_t {
    NONE = 0,
    DAMAGED_ENTRY = 1,     // the entry cannot point into a chunk file, or is not the size expected
    NO_CHUNK_FILE = 2,     // the chunk file cannot be opened
    SEEK_FAILED = 3,       // the chunk file cannot be positioned at the stream
    SHORT_CHUNK_FILE = 4,  // the chunk file ends (or fails) inside the stream
    CORRUPT_BLOCK = 5,     // a block's size field or bytes are not a block of the stream
    WRITE_FAILED = 6,      // a chunk file, the folder or the manifest of a new revision
    ENCODE_FAILED = 7,     // the encoder failed or its block did not decode back
    REVISION_SAVE_FAILED = 8,  // the revision file of a new revision
};

struct Vesk_Stream_Reader {
    Vesk_Shelf_Id shelf_id;  // of the open chunk file
    int32_t chunk = -1;      // -1: no chunk file open
    FILE *chunk_file = nullptr;
    std::string chunk_path;
    int64_t position = 0;  // chunk file offset of the next byte handed out
    Vesk_Changelist_Manifest_Entry entry;  // the stream being read
    int64_t stream_left = 0;  // stored bytes of it not handed out yet
    // Decoding only (made by vesk_stream_reader_init_decoding).
    std::vector<uint8_t> buffer;
    int64_t buffer_offset = 0;  // first unread byte in `buffer`
    int64_t buffer_size = 0;    // unread bytes from `buffer_offset` on
    Vesk_Decompressor decompressor;
    Vesk_Stored_Stream_Error error = Vesk_Stored_Stream_Error::NONE;
    std::string failure;  // why, naming the asset or chunk file
};

// Makes the 2 MiB buffer and the decoder (64 KiB blocks, ring of 4) for next_block. False when the
// decoder cannot be made.
bool vesk_stream_reader_init_decoding(Vesk_Stream_Reader &reader);

// Starts the stream of `entry` of shelf `shelf_id`. `expected_size` (-1: any) is the stored size
// the caller was promised. A stream following the previous one in the same chunk file reads on
// without seeking. False with `error` and `failure` set.
bool vesk_stream_reader_open(Vesk_Stream_Reader &reader, Vesk_Project *project, Vesk_Shelf_Id shelf_id,
                             const Vesk_Changelist_Manifest_Entry &entry, int64_t expected_size = -1);

// Copies the next stored bytes of the stream, min(out.size(), stream_left), into `out` and sets
// `got`. False (SHORT_CHUNK_FILE, `got` the bytes that did arrive) when the chunk file ends first.
bool vesk_stream_reader_read(Vesk_Stream_Reader &reader, std::span<uint8_t> out, int64_t &got);

// Decodes the next block of the stream. `decoded` is valid until the next block; `finished` is set
// once the stream's last block was decoded (also for a stream of no blocks). False with `error`
// and `failure` set for a stream that is cut short, malformed or not what its entry says.
bool vesk_stream_reader_next_block(Vesk_Stream_Reader &reader, std::span<const uint8_t> &decoded, bool &finished);

// A stream that arrives in pieces of any size, decoded block by block as they come. A block cut
// between two pieces is kept until it is whole.
// States: IDLE --begin--> DECODING --next_block up to the stream's size--> DECODING (finished)
//   DECODING --a failure--> DECODING with `error` set (the caller abandons the stream)
struct Vesk_Stream_Decoder {
    uint32_t asset_id = 0;     // named in failures
    int64_t stream_size = 0;   // stored bytes of the stream
    int64_t stream_left = 0;   // stored bytes not taken yet
    std::vector<uint8_t> partial;  // a block not yet whole: its size field and the bytes so far
    Vesk_Decompressor decompressor;
    Vesk_Stored_Stream_Error error = Vesk_Stored_Stream_Error::NONE;
    std::string failure;
};

// Starts a stream of `stored_size` bytes; the decoder (64 KiB blocks, ring of 4) is made on first
// use. False when it cannot be made.
bool vesk_stream_decoder_begin(Vesk_Stream_Decoder &decoder, uint32_t asset_id, int64_t stored_size);
// Takes bytes from the front of `input` up to the end of the next block and decodes that block.
// `decoded` (valid until the next block) is empty when `input` ran out before the block was whole.
// False with `error` and `failure` for bytes beyond the stream's size or a block that is not one.
bool vesk_stream_decoder_next_block(Vesk_Stream_Decoder &decoder, std::span<const uint8_t> &input,
                                    std::span<const uint8_t> &decoded);
// Every stored byte of the stream arrived and was decoded.
bool vesk_stream_decoder_is_finished(const Vesk_Stream_Decoder &decoder);
// Releases everything; safe twice.
void vesk_stream_decoder_free(Vesk_Stream_Decoder &decoder);

// Closes the chunk file; the buffer and decoder stay for the next stream.
void vesk_stream_reader_close(Vesk_Stream_Reader &reader);
// Closes and releases everything; safe twice.
void vesk_stream_reader_free(Vesk_Stream_Reader &reader);
