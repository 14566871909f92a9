// The reference-counted string cache. A broken count (more than 65,535 holders, a release without
// a get) is a programming error: it is reported, and the count is kept from wrapping around.
#include "String_Cache.h"

#include <limits>

#include "Debug_Helper.h"

constexpr uint16_t STRING_CACHE_MAX_REFS = std::numeric_limits<uint16_t>::max();

void string_cache_init(String_Cache &sc, int64_t initial_num_entries) {
    if (sc.cache.bucket_count() > 1 || !sc.cache.empty()) return;  // storage already set up
    sc.cache.max_load_factor(0.7f);
    if (initial_num_entries > 0) sc.cache.reserve((size_t)initial_num_entries);
}

void string_cache_reserve(String_Cache &sc, int64_t num_more_entries) {
    if (num_more_entries <= 0) return;
    if (sc.cache.bucket_count() <= 1) sc.cache.max_load_factor(0.7f);
    sc.cache.reserve(sc.cache.size() + (size_t)num_more_entries);
}

std::string_view string_cache_get(String_Cache &sc, std::string_view str, uint16_t num_refs) {
    if (str.empty() || num_refs == 0) return {};

    auto it = sc.cache.find(str);
    if (it != sc.cache.end()) {
        bool fits = it->second <= STRING_CACHE_MAX_REFS - num_refs;
        assert_and_break(fits);
        if (it->second == 0) sc.num_entries_zero_refs -= 1;
        it->second = fits ? (uint16_t)(it->second + num_refs) : STRING_CACHE_MAX_REFS;
        return it->first;
    }

    if (sc.cache.bucket_count() <= 1) sc.cache.max_load_factor(0.7f);
    auto [inserted, ok] = sc.cache.emplace(std::string(str), num_refs);
    (void)ok;
    return inserted->first;
}

std::string_view string_cache_get(String_Cache &sc, std::string_view str) { return string_cache_get(sc, str, 1); }

void string_cache_release(String_Cache &sc, std::string_view str) {
    if (str.empty()) return;

    auto it = sc.cache.find(str);
    bool known = it != sc.cache.end() && it->second > 0;
    assert_and_break(known);
    if (!known) return;

    it->second -= 1;
    if (it->second == 0) sc.num_entries_zero_refs += 1;
}

void string_cache_release(String_Cache &sc, std::string_view *str) {
    string_cache_release(sc, *str);
    *str = {};
}

void string_cache_deinit(String_Cache &sc) {
    sc.cache = {};
    sc.num_entries_zero_refs = 0;
}
