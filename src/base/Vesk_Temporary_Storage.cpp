// The per-tick temporary storage: a list of blocks used as one bump arena. Blocks are kept after a
// reset so a steady tick allocates nothing from the system.
#include "base/Vesk_Temporary_Storage.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int64_t TEMP_BLOCK_SIZE = 1 << 20;

struct Temp_Block {
    uint8_t *data;
    int64_t size;
};

struct Temp_Storage {
    std::vector<Temp_Block> blocks;
    int64_t block_index = 0;  // the block being filled
    int64_t used = 0;         // bytes used in that block
    int64_t high_water_mark = 0;

    ~Temp_Storage() {
        for (Temp_Block &b : blocks) std::free(b.data);
    }
};

Temp_Storage &temp_storage() {
    static Temp_Storage storage;
    return storage;
}

int64_t temp_storage_total_used(const Temp_Storage &s) {
    int64_t total = s.used;
    for (int64_t i = 0; i < s.block_index && i < (int64_t)s.blocks.size(); i++) total += s.blocks[i].size;
    return total;
}

}  // namespace

void *vesk_talloc(int64_t size) {
    Temp_Storage &s = temp_storage();
    if (size < 0) size = 0;
    int64_t aligned = (size + 15) & ~int64_t(15);
    if (aligned == 0) aligned = 16;
    for (;;) {
        if (s.block_index < (int64_t)s.blocks.size()) {
            Temp_Block &b = s.blocks[s.block_index];
            if (b.size - s.used >= aligned) {
                void *p = b.data + s.used;
                s.used += aligned;
                int64_t total = temp_storage_total_used(s);
                if (total > s.high_water_mark) s.high_water_mark = total;
                return p;
            }
            // A block too small for this request is skipped; the next one (or a new one) takes it.
            if (s.block_index + 1 < (int64_t)s.blocks.size() || s.used > 0) {
                s.block_index++;
                s.used = 0;
                continue;
            }
        }
        int64_t block_size = aligned > TEMP_BLOCK_SIZE ? aligned : TEMP_BLOCK_SIZE;
        uint8_t *data = (uint8_t *)std::aligned_alloc(16, (size_t)block_size);
        if (!data) std::abort();  // the system cannot go on without memory
        Temp_Block block{data, block_size};
        if (s.block_index < (int64_t)s.blocks.size()) {
            // Replace an unused, too small block at the current index.
            std::free(s.blocks[s.block_index].data);
            s.blocks[s.block_index] = block;
        } else {
            s.blocks.push_back(block);
        }
        s.used = 0;
    }
}

std::string_view vesk_tcopy(std::string_view text) {
    if (text.empty()) return {};
    char *p = (char *)vesk_talloc((int64_t)text.size());
    std::memcpy(p, text.data(), text.size());
    return std::string_view(p, text.size());
}

Vesk_Temporary_Storage_Mark vesk_temporary_storage_get_mark() {
    Temp_Storage &s = temp_storage();
    return {s.block_index, s.used};
}

void vesk_temporary_storage_set_mark(Vesk_Temporary_Storage_Mark mark) {
    Temp_Storage &s = temp_storage();
    s.block_index = mark.block_index;
    s.used = mark.used;
}

void vesk_temporary_storage_reset() { vesk_temporary_storage_set_mark({0, 0}); }

int64_t vesk_temporary_storage_get_used() { return temp_storage_total_used(temp_storage()); }

int64_t vesk_temporary_storage_get_high_water_mark() { return temp_storage().high_water_mark; }
