// Writing the stored streams of a new shelf revision: its chunk files, its manifest and its
// revision file, for every way a revision is made (a shelve's uploads and kept streams, a shelf
// removal's kept streams, a commit under a new id taking over a shelf's content).
//
// Packing: streams lie back to back in entry order from chunk 0. A stream opens the next chunk
// when the chunk already holds bytes and the stream would take it past `chunk_limit` (4 GiB) of
// stored bytes, so no chunk passes the limit unless one stream alone does, and a new chunk is
// opened only for a stream that would not have fitted (what the packing check accepts). A stream
// whose stored size is known only at its end (an upload being encoded) is written where it
// starts and moved to the next chunk at the moment it passes the limit.
//
// Sync order at finish: chunk files synced, then their folder, then the manifest that points at
// them, then the revision file. The changelist files that make the revision count are the
// caller's, written after finish; until they are, abort takes back everything the writer wrote.
//
// States: NONE --begin (leftovers of the revision number removed)--> OPEN
//   OPEN --stream_begin--> IN_STREAM --append / append_encoded--> IN_STREAM --stream_end--> OPEN
//   OPEN --copy (a whole stream of another shelf)--> OPEN
//   OPEN --finish--> FINISHED --free (the revision stands)--> NONE
//   any --abort (the revision folder and its cached manifest go)--> NONE
// A failed step sets `error`; the caller then aborts. The record holds no project pointer (the
// project list may grow and move between requests): each call is given the project.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "base/Vesk_Compression.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Manifest.h"
#include "store/Vesk_Stream_Reader.h"

struct Vesk_Project;

enum class Vesk_Revision_Writer_State : uint8_t { NONE = 0, OPEN = 1, IN_STREAM = 2, FINISHED = 3 };

struct Vesk_Revision_Writer {
    Vesk_Revision_Writer_State state = Vesk_Revision_Writer_State::NONE;
    Vesk_Shelf_Id shelf_id;
    int64_t chunk_limit = VESK_MAX_CHUNK_SIZE;  // stored bytes a chunk holds at most
    FILE *file = nullptr;  // chunk `chunk`, open for writing
    int32_t chunk = -1;    // -1: no chunk opened yet
    int64_t offset = 0;    // bytes in `chunk`
    int64_t offset_written_back = 0;  // bytes of `chunk` whose writing to the disk has been started
    // The stream being written.
    uint32_t stream_asset_id = 0;
    int64_t stream_size = -1;  // its stored size when known up front, -1 when known at its end
    int64_t stream_offset = 0;
    int64_t stream_written = 0;
    Vesk_Changelist_Manifest manifest;  // the entries so far; taken over by the project at finish
    std::vector<uint8_t> buffer;        // for copies
    Vesk_Stored_Stream_Error error = Vesk_Stored_Stream_Error::NONE;
};

// Starts revision `cl_revision` of `cl_id`. The number is not a revision yet: anything in its
// folder was left by an earlier attempt and is removed, with any manifest cached for it.
void vesk_revision_writer_begin(Vesk_Revision_Writer &writer, Vesk_Project *project, uint32_t cl_id, uint32_t cl_revision);

// Starts the stream of `asset_id`; `stored_size` -1 when it is only known at the end. Opens the
// chunk it goes into. False (WRITE_FAILED, logged) when a chunk file cannot be made or closed.
bool vesk_revision_writer_stream_begin(Vesk_Revision_Writer &writer, Vesk_Project *project, uint32_t asset_id, int64_t stored_size);
// Appends stored bytes to the stream. False (logged) when they cannot be written or would take
// the stream past its announced size.
bool vesk_revision_writer_append(Vesk_Revision_Writer &writer, Vesk_Project *project, std::span<const uint8_t> stored_bytes);
// Encodes the next raw bytes of the stream with `compressor` (each block decoded again at once
// with `verify`) into the chunk. False (ENCODE_FAILED or WRITE_FAILED, logged) on any failure.
bool vesk_revision_writer_append_encoded(Vesk_Revision_Writer &writer, Vesk_Project *project, Vesk_Compressor *compressor,
                                         std::span<const uint8_t> raw_bytes, bool end_of_stream, Vesk_Decompressor *verify);
// Records the stream's manifest entry. False when fewer bytes came than announced.
bool vesk_revision_writer_stream_end(Vesk_Revision_Writer &writer);

// Copies the stored stream of `entry` of shelf `from` as it is. False with `error` set: the
// reader's failure (its reason in `reader.failure`) or WRITE_FAILED.
bool vesk_revision_writer_copy(Vesk_Revision_Writer &writer, Vesk_Project *project, Vesk_Stream_Reader &reader, Vesk_Shelf_Id from,
                               const Vesk_Changelist_Manifest_Entry &entry);

// Syncs the chunk files and their folder, then stores the manifest (none when no stream was
// written) and the revision file of `cl`. False (WRITE_FAILED, or REVISION_SAVE_FAILED for the
// revision file; logged) when any of it fails.
bool vesk_revision_writer_finish(Vesk_Revision_Writer &writer, Vesk_Project *project, const Vesk_Changelist *cl,
                                 const Vesk_Changelist_Revision *revision);

// Removes everything written for the revision. Safe in any state and twice.
void vesk_revision_writer_abort(Vesk_Revision_Writer &writer, Vesk_Project *project);
// Releases the record and leaves the files (after a finish whose revision stands). Safe twice.
void vesk_revision_writer_free(Vesk_Revision_Writer &writer);
