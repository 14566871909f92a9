// String_Cache: interns texts with reference counts, so that the many nodes of a workspace's file
// tree carrying the same text (above all the lower-cased relative paths that key every lookup)
// share one copy. The cache owns every copy; a holder owns only a reference. A returned view stays
// valid until `string_cache_deinit`, also after its count has fallen to 0: texts are never freed
// one by one, and a later get of the same text takes the entry up again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

struct String_Cache_Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct String_Cache {
    // Key: the cache's own copy of the text (compared byte for byte, case-sensitive), followed by a
    // zero byte; value: its reference count, 0 to 65,535. Nodes never move, so views of the keys
    // stay valid while the table grows.
    std::unordered_map<std::string, uint16_t, String_Cache_Hash, std::equal_to<>> cache;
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

// Frees every copy and the table; the cache is as new.
void string_cache_deinit(String_Cache &sc);
