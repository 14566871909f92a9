// The reference-counted string cache. A broken count (more than 65,535 holders, a release without
// a get) is a programming error: it is reported, and the count is kept from wrapping around.
#include "String_Cache.h"

#include <cstring>
#include <limits>

#include "Debug_Helper.h"

namespace {

constexpr uint16_t STRING_CACHE_MAX_REFS = std::numeric_limits<uint16_t>::max();
constexpr int64_t STRING_ARENA_BLOCK_BYTES = 256 * 1024;

}  // namespace

// =================================================================================================
// Arena
// =================================================================================================

std::string_view string_arena_copy(String_Arena &arena, std::string_view str) {
    if (str.empty()) return {};
    int64_t need = (int64_t)str.size() + 1;
    char *at;
    if (need > STRING_ARENA_BLOCK_BYTES / 4) {
        // A long text gets a block of its own, and the current block stays last with its room.
        arena.blocks.push_back(std::make_unique_for_overwrite<char[]>((size_t)need));
        at = arena.blocks.back().get();
        if (arena.blocks.size() >= 2) std::swap(arena.blocks[arena.blocks.size() - 1], arena.blocks[arena.blocks.size() - 2]);
    } else {
        if (arena.blocks.empty() || arena.block_used + need > arena.block_size) {
            arena.blocks.push_back(std::make_unique_for_overwrite<char[]>((size_t)STRING_ARENA_BLOCK_BYTES));
            arena.block_size = STRING_ARENA_BLOCK_BYTES;
            arena.block_used = 0;
        }
        at = arena.blocks.back().get() + arena.block_used;
        arena.block_used += need;
    }
    std::memcpy(at, str.data(), str.size());
    at[str.size()] = '\0';
    return {at, str.size()};
}

// =================================================================================================
// Cache
// =================================================================================================

void string_cache_init(String_Cache &sc, int64_t initial_num_entries) {
    if (!sc.entries.slots.empty() || sc.entries.count != 0) return;  // storage already set up
    text_index_reserve(sc.entries, initial_num_entries > 0 ? initial_num_entries : 1);
}

void string_cache_reserve(String_Cache &sc, int64_t num_more_entries) {
    if (num_more_entries <= 0) return;
    text_index_reserve(sc.entries, sc.entries.count + num_more_entries);
}

std::string_view string_cache_get(String_Cache &sc, std::string_view str, uint16_t num_refs) {
    if (str.empty() || num_refs == 0) return {};
    // A text of 4 GiB or more is no path; it could not be kept with its size.
    assert_and_break(str.size() < std::numeric_limits<uint32_t>::max());
    if (str.size() >= std::numeric_limits<uint32_t>::max()) return {};

    uint32_t hash = text_index_hash(str);
    String_Cache_Entry &e = text_index_slot(sc.entries, str, hash);
    if (e.text) {
        bool room = e.value <= STRING_CACHE_MAX_REFS - num_refs;
        assert_and_break(room);
        if (e.value == 0) sc.num_entries_zero_refs -= 1;
        e.value = room ? (uint16_t)(e.value + num_refs) : STRING_CACHE_MAX_REFS;
        return {e.text, e.size};
    }
    text_index_fill(sc.entries, e, string_arena_copy(sc.copies, str), hash, num_refs);
    return {e.text, e.size};
}

std::string_view string_cache_get(String_Cache &sc, std::string_view str) { return string_cache_get(sc, str, 1); }

const String_Cache_Entry *string_cache_find(const String_Cache &sc, std::string_view str) {
    return text_index_find_slot(sc.entries, str);
}

void string_cache_release(String_Cache &sc, std::string_view str) {
    if (str.empty()) return;

    uint16_t *references = text_index_find(sc.entries, str);
    bool known = references && *references > 0;
    assert_and_break(known);
    if (!known) return;

    *references -= 1;
    if (*references == 0) sc.num_entries_zero_refs += 1;
}

void string_cache_release(String_Cache &sc, std::string_view *str) {
    string_cache_release(sc, *str);
    *str = {};
}

void string_cache_deinit(String_Cache &sc) { sc = String_Cache{}; }
