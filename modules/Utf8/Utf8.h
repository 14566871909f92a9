// UTF-8 text: encoding and decoding single code points, and the case mapping through Vesk's fixed
// one-to-one table of 1,746 letter pairs (generated from Unicode 14.0 names, not Unicode's own case
// mapping). Lower-cased paths and names are the keys of every path and name lookup, so client and
// server must lower-case identically: the string walks here are strict, and any byte that does not
// begin a valid UTF-8 character (continuation, overlong, surrogate, above U+10FFFF, cut off by the
// end) passes through unchanged as one raw byte.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------------------------
// Encoding and decoding
// ---------------------------------------------------------------------------------------------

// The 1 to 4 UTF-8 bytes of `unicode`, in the per-tick temporary storage. Surrogates are encoded
// like any three-byte value; a value above U+10FFFF is encoded as U+FFFD.
std::string_view unicode_to_utf8(uint32_t unicode);
// The same bytes, owned by the caller.
std::string unicode_to_utf8(uint32_t unicode, const std::allocator<char> &allocator);

// A view of the first character of `str`, allocating nothing. Empty `str` gives an empty view
// without data. A view of size 0 at `str.data()` means no valid character begins there (a
// continuation byte, an overlong form, a surrogate, a value above U+10FFFF or a sequence cut off by
// the end of `str`): a walker passes that one byte through raw and goes on with the next byte.
std::string_view utf8_get_first_character_noalloc(std::string_view str);

// The longest beginning of `str` of at most `max_bytes` bytes that does not end inside a character:
// a text cut to a limit never leaves half a character behind. Invalid bytes count as one-byte
// characters, as in every walk here.
std::string_view utf8_cut_noalloc(std::string_view str, int64_t max_bytes);

// The code point of the 1 to 4 bytes of one character. Only the low six bits of each following
// byte count, so an overlong form decodes to its value. An empty view gives U+FFFD; bytes past the
// fourth are not read.
uint32_t utf8_character_to_unicode(std::string_view character);

// ---------------------------------------------------------------------------------------------
// Case mapping
// ---------------------------------------------------------------------------------------------

// The lowercase partner of `code`, or `code` itself when it is no uppercase letter of the table
// (values that are no characters included).
uint32_t unicode_to_lower_unique(uint32_t code);
// The uppercase partner of `code`, or `code` itself when it is no lowercase letter of the table.
uint32_t unicode_to_upper_unique(uint32_t code);

// The lower-cased copy of `str` in the per-tick temporary storage; empty `str` gives an empty view.
std::string_view utf8_to_lower_unique(std::string_view str);
// The lower-cased copy of `str`, owned by the caller (for text kept beyond the tick).
std::string utf8_to_lower_unique(std::string_view str, const std::allocator<char> &allocator);
// The same with upper-casing.
std::string_view utf8_to_upper_unique(std::string_view str);
std::string utf8_to_upper_unique(std::string_view str, const std::allocator<char> &allocator);

// Fills both case tables once; the two code-point operations call it on first use.
void init_case_mappings_unique();

// The case tables: open-addressing hash tables keyed by code point (key 0 marks a free slot, since
// U+0000 is no letter), sized once for all pairs so filling them never grows them. Read-only to
// everyone but `init_case_mappings_unique`; `count` is 0 until they are filled.
constexpr int64_t UNICODE_CASE_PAIR_COUNT = 1746;
constexpr int64_t UNICODE_CASE_MAP_CAPACITY = 4096;  // a power of two, under half full

struct Unicode_Case_Slot {
    uint32_t key;
    uint32_t value;
};

struct Unicode_Case_Map {
    int64_t count;
    Unicode_Case_Slot slots[UNICODE_CASE_MAP_CAPACITY];
};

extern const Unicode_Case_Map &upper_to_lower_unique;
extern const Unicode_Case_Map &lower_to_upper_unique;
