// The reference-counted string cache. A broken count (more than 65,535 holders, a release without
// a get) is a programming error: it is reported, and the count is kept from wrapping around.
#include "String_Cache.h"

#include <xxhash.h>

#include <cstring>
#include <limits>

#include "Debug_Helper.h"

namespace {

constexpr uint16_t STRING_CACHE_MAX_REFS = std::numeric_limits<uint16_t>::max();
constexpr int64_t STRING_ARENA_BLOCK_BYTES = 256 * 1024;
constexpr int64_t STRING_CACHE_MIN_SLOTS = 16;

uint64_t text_hash(std::string_view str) { return XXH3_64bits(str.data(), str.size()); }

// Whether `count` entries fit in `slots` slots at the 70% load limit.
bool fits(int64_t count, size_t slots) { return count * 10 <= (int64_t)slots * 7; }

// The slot of `str`: its entry, or the free slot where it belongs.
size_t probe(const std::vector<String_Cache_Entry> &slots, std::string_view str, uint64_t hash) {
    size_t mask = slots.size() - 1;
    for (size_t i = (size_t)hash & mask;; i = (i + 1) & mask) {
        const String_Cache_Entry &e = slots[i];
        if (!e.text) return i;
        if (e.hash == hash && e.size == str.size() && std::memcmp(e.text, str.data(), str.size()) == 0) return i;
    }
}

// Spreads the entries over at least enough slots for `count` texts.
void grow_for(String_Cache &sc, int64_t count) {
    if (!sc.slots.empty() && fits(count, sc.slots.size())) return;
    size_t size = sc.slots.empty() ? (size_t)STRING_CACHE_MIN_SLOTS : sc.slots.size();
    while (!fits(count, size)) size *= 2;
    std::vector<String_Cache_Entry> slots(size);
    size_t mask = size - 1;
    for (const String_Cache_Entry &e : sc.slots) {
        if (!e.text) continue;
        size_t i = (size_t)e.hash & mask;
        while (slots[i].text) i = (i + 1) & mask;
        slots[i] = e;
    }
    sc.slots = std::move(slots);
}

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
    if (!sc.slots.empty() || sc.num_entries != 0) return;  // storage already set up
    grow_for(sc, initial_num_entries > 0 ? initial_num_entries : 1);
}

void string_cache_reserve(String_Cache &sc, int64_t num_more_entries) {
    if (num_more_entries <= 0) return;
    grow_for(sc, sc.num_entries + num_more_entries);
}

std::string_view string_cache_get(String_Cache &sc, std::string_view str, uint16_t num_refs) {
    if (str.empty() || num_refs == 0) return {};
    // A text of 4 GiB or more is no path; it could not be kept with its size.
    assert_and_break(str.size() < std::numeric_limits<uint32_t>::max());
    if (str.size() >= std::numeric_limits<uint32_t>::max()) return {};

    uint64_t hash = text_hash(str);
    if (sc.slots.empty()) grow_for(sc, 1);
    size_t i = probe(sc.slots, str, hash);
    String_Cache_Entry *e = &sc.slots[i];
    if (e->text) {
        bool room = e->references <= STRING_CACHE_MAX_REFS - num_refs;
        assert_and_break(room);
        if (e->references == 0) sc.num_entries_zero_refs -= 1;
        e->references = room ? (uint16_t)(e->references + num_refs) : STRING_CACHE_MAX_REFS;
        return {e->text, e->size};
    }

    if (!fits(sc.num_entries + 1, sc.slots.size())) {
        grow_for(sc, sc.num_entries + 1);
        e = &sc.slots[probe(sc.slots, str, hash)];
    }
    e->text = string_arena_copy(sc.copies, str).data();
    e->size = (uint32_t)str.size();
    e->references = num_refs;
    e->hash = hash;
    sc.num_entries += 1;
    return {e->text, e->size};
}

std::string_view string_cache_get(String_Cache &sc, std::string_view str) { return string_cache_get(sc, str, 1); }

const String_Cache_Entry *string_cache_find(const String_Cache &sc, std::string_view str) {
    if (str.empty() || sc.slots.empty()) return nullptr;
    const String_Cache_Entry &e = sc.slots[probe(sc.slots, str, text_hash(str))];
    return e.text ? &e : nullptr;
}

void string_cache_release(String_Cache &sc, std::string_view str) {
    if (str.empty()) return;

    String_Cache_Entry *e = const_cast<String_Cache_Entry *>(string_cache_find(sc, str));
    bool known = e && e->references > 0;
    assert_and_break(known);
    if (!known) return;

    e->references -= 1;
    if (e->references == 0) sc.num_entries_zero_refs += 1;
}

void string_cache_release(String_Cache &sc, std::string_view *str) {
    string_cache_release(sc, *str);
    *str = {};
}

void string_cache_deinit(String_Cache &sc) { sc = String_Cache{}; }
