// The repository integrity check of one shelf: every stored stream its manifest lists is read
// from its chunk file, decoded block by block and its content checksum (XXH64, seed 0xAAAAAAAA)
// compared with the one the shelf's revision records. A shelf whose revision names content that
// has no stored stream fails as well, and so does a committed changelist whose files cannot be
// named in the state it commits (a file or a folder on its path without a name, or a folder on its
// path that the state does not hold). The check only reads; nothing on disk changes. Here the
// state of a check run and its verdict; the check of a project's shelf is in Vesk_Project.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "store/Vesk_Changelist.h"
#include "base/Vesk_Compression.h"
#include "store/Vesk_Stream_Reader.h"

struct XXH64_state_s;

constexpr int64_t VESK_INTEGRITY_BUFFER_SIZE = VESK_STREAM_READER_BUFFER_SIZE;
constexpr uint64_t VESK_CONTENT_CHECKSUM_SEED = 0xAAAAAAAA;

// The reader state of a check run, made once and reused for every shelf.
struct Vesk_Server_Integrity_Check {
    uint64_t connection_id = 0;  // the connection driving the check (0: the start-up check)
    uint32_t user_id = 0;
    uint32_t project_id = 0;
    int64_t num_cls_can_check = 0;
    Vesk_Shelf_Id current_shelf_id;  // revision 0: the committed one, or the latest when not committed
    int64_t num_checked = 0;  // committed changelists checked so far by a CHECK_INTEGRITY
    int64_t num_passed = 0;
    Vesk_Stream_Reader reader;  // the stored streams, decoded
    XXH64_state_s *hash_state = nullptr;
};

// The verdict of an integrity check on one changelist.
enum class Vesk_Changelist_Integrity : uint8_t { NOT_CHECKED = 0, PASSED = 1, FAILED = 2 };

struct Vesk_Integrity_Verdict {
    Vesk_Changelist_Integrity integrity = Vesk_Changelist_Integrity::NOT_CHECKED;
    uint32_t asset_id_with_error = 0;  // the asset being checked when it failed
};

// Makes the reader's buffer (2 MiB) and decoder (64 KiB blocks, ring of 4) and the hash state. False when
// any of them cannot be made.
bool vesk_integrity_check_init(Vesk_Server_Integrity_Check &integrity_check);
void vesk_integrity_check_deinit(Vesk_Server_Integrity_Check &integrity_check);
