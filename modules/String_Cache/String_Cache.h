// String_Cache: interns texts with reference counts, so that the many nodes of a workspace's file
// tree carrying the same text (above all the lower-cased relative paths that key every lookup)
// share one copy. The cache owns every copy; a holder owns only a reference. A returned view stays
// valid until `string_cache_deinit`, also after its count has fallen to 0: texts are never freed
// one by one, and a later get of the same text takes the entry up again.
//
// The copies lie one after the other in large blocks and are found through a text index: a tree of
// a hundred thousand paths is interned without an allocation per text.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "Text_Index.h"

// Storage of zero-terminated copies, one after the other in large blocks; nothing is freed before
// the arena is, so a copy never moves. Texts that need no interning (each kept once anyway) are
// copied here straight away.
struct String_Arena {
    std::vector<std::unique_ptr<char[]>> blocks;
    int64_t block_used = 0;
    int64_t block_size = 0;
};

// A copy of `str` in the arena, valid until the arena is freed; the empty text gives an empty view.
std::string_view string_arena_copy(String_Arena &arena, std::string_view str);

// One interned text: `text` and `size` the cache's own zero-terminated copy, `value` its reference
// count (0 to 65,535).
using String_Cache_Entry = Text_Index<uint16_t>::Slot;

struct String_Cache {
    Text_Index<uint16_t> entries;  // keys are the copies in `copies`
    String_Arena copies;
    int64_t num_entries_zero_refs = 0;
    double last_time_freed_unused = 0;
};

// Sizes an unused cache for `initial_num_entries`; a cache that already has storage is left as is.
void string_cache_init(String_Cache &sc, int64_t initial_num_entries);

// Makes room for `num_more_entries` texts beyond those held, so a burst of new texts does not
// grow the table step by step.
void string_cache_reserve(String_Cache &sc, int64_t num_more_entries);

// Interns `str` and returns the cached copy; an empty text gives an empty view and is not stored.
std::string_view string_cache_get(String_Cache &sc, std::string_view str);
// The same, taking `num_refs` references at once (for a holder that keeps the text twice).
std::string_view string_cache_get(String_Cache &sc, std::string_view str, uint16_t num_refs);

// Drops one reference of an interned text (which must have been got before).
void string_cache_release(String_Cache &sc, std::string_view str);
// The same, then empties the holder's view.
void string_cache_release(String_Cache &sc, std::string_view *str);

// The entry holding `str`, or null when the cache has none (an entry may have 0 references).
const String_Cache_Entry *string_cache_find(const String_Cache &sc, std::string_view str);

// Frees every copy and the table; the cache is as new.
void string_cache_deinit(String_Cache &sc);
