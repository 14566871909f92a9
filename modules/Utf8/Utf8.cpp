// UTF-8 encoding and decoding of single code points, the fixed case table and the strict string
// walks that lower- and upper-case through it. Owns the two process-wide case tables, which are
// filled once on first use and only read afterwards.
#include "Utf8.h"

#include <atomic>
#include <cstring>

#include "base/Vesk_Temporary_Storage.h"

namespace {

struct Unicode_Case_Pair {
    uint32_t upper;
    uint32_t lower;
};

#include "Utf8_Case_Table.inc"

// ---------------------------------------------------------------------------------------------
// Compile-time checks of the generated table
// ---------------------------------------------------------------------------------------------

constexpr int utf8_encoded_length(uint32_t code) {
    return code <= 0x7F ? 1 : code <= 0x7FF ? 2 : code <= 0xFFFF ? 3 : 4;
}

constexpr bool case_pairs_sorted() {
    for (int64_t i = 1; i < UNICODE_CASE_PAIR_COUNT; i++) {
        if (UNICODE_CASE_PAIRS[i - 1].upper >= UNICODE_CASE_PAIRS[i].upper) return false;
    }
    return true;
}

// The string walks size their output as input + half the non-ASCII input. That holds because
// ASCII letters pair only with ASCII letters and the only growth is a two-byte letter whose
// partner takes three bytes.
constexpr bool case_pairs_grow_at_most_half() {
    for (const Unicode_Case_Pair &pair : UNICODE_CASE_PAIRS) {
        int upper = utf8_encoded_length(pair.upper);
        int lower = utf8_encoded_length(pair.lower);
        if (pair.upper == 0 || pair.lower == 0 || pair.upper > 0x10FFFF || pair.lower > 0x10FFFF) return false;
        if ((upper == 1) != (lower == 1)) return false;
        if (upper != lower && !((upper == 2 && lower == 3) || (upper == 3 && lower == 2))) return false;
    }
    return true;
}

static_assert(sizeof(UNICODE_CASE_PAIRS) / sizeof(UNICODE_CASE_PAIRS[0]) == UNICODE_CASE_PAIR_COUNT);
static_assert(case_pairs_sorted());
static_assert(case_pairs_grow_at_most_half());
static_assert(UNICODE_CASE_PAIR_COUNT * 2 <= UNICODE_CASE_MAP_CAPACITY);
static_assert((UNICODE_CASE_MAP_CAPACITY & (UNICODE_CASE_MAP_CAPACITY - 1)) == 0);

// ---------------------------------------------------------------------------------------------
// Single characters
// ---------------------------------------------------------------------------------------------

constexpr uint32_t UNICODE_REPLACEMENT_CHARACTER = 0xFFFD;

// Writes the UTF-8 bytes of `code` to `out` (room for 4) and returns their number.
inline int64_t utf8_encode(uint32_t code, char *out) {
    if (code <= 0x7F) {
        out[0] = (char)code;
        return 1;
    }
    if (code <= 0x7FF) {
        out[0] = (char)(0xC0 | (code >> 6));
        out[1] = (char)(0x80 | (code & 0x3F));
        return 2;
    }
    // No caller passes a value above U+10FFFF; should one arrive, it must not spill into the lead byte.
    if (code > 0x10FFFF) code = UNICODE_REPLACEMENT_CHARACTER;
    if (code <= 0xFFFF) {
        out[0] = (char)(0xE0 | (code >> 12));
        out[1] = (char)(0x80 | ((code >> 6) & 0x3F));
        out[2] = (char)(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (code >> 18));
    out[1] = (char)(0x80 | ((code >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((code >> 6) & 0x3F));
    out[3] = (char)(0x80 | (code & 0x3F));
    return 4;
}

inline bool utf8_is_continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 character at the start of `p` (1 to 4), or 0 when none
// begins there. Reads only bytes below `remaining`. The narrowed second-byte ranges after E0, ED,
// F0 and F4 are what shut out overlong forms, surrogates and values above U+10FFFF.
inline int64_t utf8_valid_character_length(const uint8_t *p, int64_t remaining) {
    uint8_t b0 = p[0];
    if (b0 < 0x80) return 1;
    if (b0 < 0xC2) return 0;  // continuation byte, or C0/C1 (overlong two-byte forms)
    if (b0 < 0xE0) {
        return remaining >= 2 && utf8_is_continuation(p[1]) ? 2 : 0;
    }
    if (b0 < 0xF0) {
        if (remaining < 3) return 0;
        uint8_t low = b0 == 0xE0 ? 0xA0 : 0x80;
        uint8_t high = b0 == 0xED ? 0x9F : 0xBF;
        return p[1] >= low && p[1] <= high && utf8_is_continuation(p[2]) ? 3 : 0;
    }
    if (b0 < 0xF5) {
        if (remaining < 4) return 0;
        uint8_t low = b0 == 0xF0 ? 0x90 : 0x80;
        uint8_t high = b0 == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= low && p[1] <= high && utf8_is_continuation(p[2]) && utf8_is_continuation(p[3]) ? 4 : 0;
    }
    return 0;
}

// Decodes `count` (1 to 4) bytes, taking only the low six bits of each following byte.
inline uint32_t utf8_decode(const uint8_t *p, int64_t count) {
    switch (count) {
    case 1: return p[0];
    case 2: return ((uint32_t)(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3: return ((uint32_t)(p[0] & 0x0F) << 12) | ((uint32_t)(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
        return ((uint32_t)(p[0] & 0x07) << 18) | ((uint32_t)(p[1] & 0x3F) << 12) |
               ((uint32_t)(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    }
}

// ---------------------------------------------------------------------------------------------
// Case tables
// ---------------------------------------------------------------------------------------------

constexpr uint32_t CASE_MAP_MASK = (uint32_t)UNICODE_CASE_MAP_CAPACITY - 1;
constexpr int CASE_MAP_BITS = 12;
static_assert((1 << CASE_MAP_BITS) == UNICODE_CASE_MAP_CAPACITY);

Unicode_Case_Map upper_to_lower_storage;
Unicode_Case_Map lower_to_upper_storage;
// Set (release) once both tables are complete; the hot paths test it with an acquire load.
std::atomic<bool> case_maps_ready{false};

// Fibonacci hashing spreads the runs of consecutive letters over the slots.
inline uint32_t case_map_home_slot(uint32_t key) { return (key * 2654435769u) >> (32 - CASE_MAP_BITS); }

inline uint32_t case_map_find(const Unicode_Case_Map &map, uint32_t code) {
    for (uint32_t i = case_map_home_slot(code);; i = (i + 1) & CASE_MAP_MASK) {
        const Unicode_Case_Slot &slot = map.slots[i];
        if (slot.key == 0) return code;
        if (slot.key == code) return slot.value;
    }
}

void case_map_add(Unicode_Case_Map &map, uint32_t key, uint32_t value) {
    uint32_t i = case_map_home_slot(key);
    while (map.slots[i].key != 0) i = (i + 1) & CASE_MAP_MASK;
    map.slots[i] = Unicode_Case_Slot{key, value};
    map.count++;
}

bool case_maps_fill() {
    for (const Unicode_Case_Pair &pair : UNICODE_CASE_PAIRS) {
        case_map_add(upper_to_lower_storage, pair.upper, pair.lower);
        case_map_add(lower_to_upper_storage, pair.lower, pair.upper);
    }
    case_maps_ready.store(true, std::memory_order_release);
    return true;
}

inline void case_maps_ensure() {
    if (!case_maps_ready.load(std::memory_order_acquire)) init_case_mappings_unique();
}

// ---------------------------------------------------------------------------------------------
// String walks
// ---------------------------------------------------------------------------------------------

// The length of the leading run of ASCII bytes, eight at a time where possible.
int64_t ascii_prefix_length(const uint8_t *p, int64_t count) {
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ull) break;
    }
    while (i < count && p[i] < 0x80) i++;
    return i;
}

// ASCII letters pair only with each other, 0x20 apart.
template <bool LOWER>
inline char ascii_map_case(uint8_t byte) {
    constexpr uint8_t first = LOWER ? 'A' : 'a';
    return (char)((uint8_t)(byte - first) < 26 ? byte ^ 0x20 : byte);
}

// Maps `in[0, count)` into `out` and returns the bytes written. `out` has room for
// utf8_case_output_bound(count, ascii_prefix) bytes, `in[0, ascii_prefix)` being ASCII.
// Each step either takes one well-formed character (decode, map, encode) or one raw byte, so an
// invalid sequence never turns into another character and the walk never reads past `count`.
template <bool LOWER>
int64_t utf8_map_case(const uint8_t *in, int64_t count, int64_t ascii_prefix, char *out) {
    const Unicode_Case_Map &map = LOWER ? upper_to_lower_storage : lower_to_upper_storage;
    for (int64_t i = 0; i < ascii_prefix; i++) out[i] = ascii_map_case<LOWER>(in[i]);
    char *cursor = out + ascii_prefix;
    int64_t i = ascii_prefix;
    while (i < count) {
        uint8_t b0 = in[i];
        if (b0 < 0x80) {
            *cursor++ = ascii_map_case<LOWER>(b0);
            i++;
            continue;
        }
        int64_t length = utf8_valid_character_length(in + i, count - i);
        if (length == 0) {
            *cursor++ = (char)b0;
            i++;
            continue;
        }
        cursor += utf8_encode(case_map_find(map, utf8_decode(in + i, length)), cursor);
        i += length;
    }
    return cursor - out;
}

inline int64_t utf8_case_output_bound(int64_t count, int64_t ascii_prefix) {
    return count + (count - ascii_prefix) / 2;
}

template <bool LOWER>
std::string_view utf8_map_case_temporary(std::string_view str) {
    if (str.empty()) return {};
    case_maps_ensure();
    const uint8_t *in = (const uint8_t *)str.data();
    int64_t count = (int64_t)str.size();
    int64_t ascii_prefix = ascii_prefix_length(in, count);
    char *out = (char *)vesk_talloc(utf8_case_output_bound(count, ascii_prefix));
    int64_t written = utf8_map_case<LOWER>(in, count, ascii_prefix, out);
    return std::string_view(out, (size_t)written);
}

template <bool LOWER>
std::string utf8_map_case_owned(std::string_view str, const std::allocator<char> &allocator) {
    std::string result(allocator);
    if (str.empty()) return result;
    case_maps_ensure();
    const uint8_t *in = (const uint8_t *)str.data();
    int64_t count = (int64_t)str.size();
    int64_t ascii_prefix = ascii_prefix_length(in, count);
    result.resize((size_t)utf8_case_output_bound(count, ascii_prefix));
    int64_t written = utf8_map_case<LOWER>(in, count, ascii_prefix, result.data());
    result.resize((size_t)written);
    return result;
}

}  // namespace

const Unicode_Case_Map &upper_to_lower_unique = upper_to_lower_storage;
const Unicode_Case_Map &lower_to_upper_unique = lower_to_upper_storage;

// ---------------------------------------------------------------------------------------------
// Public operations
// ---------------------------------------------------------------------------------------------

std::string_view unicode_to_utf8(uint32_t unicode) {
    char bytes[4];
    int64_t count = utf8_encode(unicode, bytes);
    char *out = (char *)vesk_talloc(count);
    std::memcpy(out, bytes, (size_t)count);
    return std::string_view(out, (size_t)count);
}

std::string unicode_to_utf8(uint32_t unicode, const std::allocator<char> &allocator) {
    char bytes[4];
    int64_t count = utf8_encode(unicode, bytes);
    return std::string(bytes, (size_t)count, allocator);
}

std::string_view utf8_get_first_character_noalloc(std::string_view str) {
    if (str.empty()) return {};
    int64_t length = utf8_valid_character_length((const uint8_t *)str.data(), (int64_t)str.size());
    return std::string_view(str.data(), (size_t)length);
}

std::string_view utf8_cut_noalloc(std::string_view str, int64_t max_bytes) {
    if (max_bytes <= 0) return str.substr(0, 0);
    if ((int64_t)str.size() <= max_bytes) return str;
    int64_t end = 0;
    while (end < max_bytes) {
        int64_t length = utf8_valid_character_length((const uint8_t *)str.data() + end, (int64_t)str.size() - end);
        if (length == 0) length = 1;
        if (end + length > max_bytes) break;
        end += length;
    }
    return str.substr(0, (size_t)end);
}

uint32_t utf8_character_to_unicode(std::string_view character) {
    if (character.empty()) return UNICODE_REPLACEMENT_CHARACTER;
    int64_t count = character.size() < 4 ? (int64_t)character.size() : 4;
    return utf8_decode((const uint8_t *)character.data(), count);
}

uint32_t unicode_to_lower_unique(uint32_t code) {
    case_maps_ensure();
    return case_map_find(upper_to_lower_storage, code);
}

uint32_t unicode_to_upper_unique(uint32_t code) {
    case_maps_ensure();
    return case_map_find(lower_to_upper_storage, code);
}

std::string_view utf8_to_lower_unique(std::string_view str) { return utf8_map_case_temporary<true>(str); }

std::string utf8_to_lower_unique(std::string_view str, const std::allocator<char> &allocator) {
    return utf8_map_case_owned<true>(str, allocator);
}

std::string_view utf8_to_upper_unique(std::string_view str) { return utf8_map_case_temporary<false>(str); }

std::string utf8_to_upper_unique(std::string_view str, const std::allocator<char> &allocator) {
    return utf8_map_case_owned<false>(str, allocator);
}

void init_case_mappings_unique() {
    if (case_maps_ready.load(std::memory_order_acquire)) return;
    // A function-local static fills the tables exactly once, even if two threads arrive together.
    static const bool filled = case_maps_fill();
    (void)filled;
}
