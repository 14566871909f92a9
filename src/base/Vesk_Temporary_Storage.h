// The per-tick temporary storage: a bump arena that the tick loop resets at the end of every tick.
// Results of `_talloc` and `_tprint` procedures are views into it and stay valid until that reset;
// callers copy what they keep. Nothing in it is freed one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct Vesk_Temporary_Storage_Mark {
    int64_t block_index = 0;
    int64_t used = 0;
};

// Returns `size` bytes aligned to 16, valid until the storage is reset below the current mark.
void *vesk_talloc(int64_t size);
// A copy of `text` in temporary storage.
std::string_view vesk_tcopy(std::string_view text);

Vesk_Temporary_Storage_Mark vesk_temporary_storage_get_mark();
// Releases everything taken since `mark` (the tick loop passes the mark taken at the start of the tick).
void vesk_temporary_storage_set_mark(Vesk_Temporary_Storage_Mark mark);
// Releases everything; the blocks stay reserved for reuse.
void vesk_temporary_storage_reset();
// Bytes currently taken, and the most ever taken at once.
int64_t vesk_temporary_storage_get_used();
int64_t vesk_temporary_storage_get_high_water_mark();
