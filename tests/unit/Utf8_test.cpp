// Tests of the UTF-8 module: encoding and decoding of single code points, the 1,746-pair case
// table, and the strict string walks (invalid bytes pass through raw, nothing is read past the end).
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Utf8.h"
#include "base/Vesk_Temporary_Storage.h"

namespace {

// Takes ints because values such as 0xC3 do not fit a signed char and could not stand in a braced
// list of char. push_back keeps zero bytes, which a C string literal would cut off, so
// bytes({0x00}) has size 1.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back((char)v);
    return out;
}

// Spells a text as pairs of digits, "C3 9F" for the two bytes of U+00DF. Comparing and tracing in
// this form keeps failure messages readable when the text is not valid UTF-8.
std::string hex(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: with a signed char, 0xC3 would be negative and c >> 4 would index
    // before the digits array.
    for (unsigned char c : text) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The allocator argument picks the overload that returns an owning std::string instead of a view,
// so results can be collected in long loops without caring about a storage mark.
std::string encoded(uint32_t code) { return unicode_to_utf8(code, std::allocator<char>()); }

// Releases what a test took from the temporary storage, as the end of a tick does.
struct Temporary_Storage_Scope {
    // Taken when the scope object is constructed, so the object has to stand before the first call
    // that uses temporary storage. Views obtained inside the scope must not be read after it ends.
    Vesk_Temporary_Storage_Mark mark = vesk_temporary_storage_get_mark();
    ~Temporary_Storage_Scope() { vesk_temporary_storage_set_mark(mark); }
};

// Places bytes so that the last one sits right before an unreadable page: reading past the end
// of the text crashes the test instead of passing unnoticed.
struct Guarded_Bytes {
    // Declared before base and read by the constructor body. Protection works on whole pages, so
    // the size is asked from the system instead of being assumed.
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    char *base = nullptr;

    // Maps two neighbouring pages and then takes all access away from the second one. A failure
    // aborts, because without the unreadable page the tests would still pass while proving nothing
    // about reads past the end.
    Guarded_Bytes() {
        void *p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        base = (char *)p;
        if (mprotect(base + page, page, PROT_NONE) != 0) std::abort();
    }
    // The length covers both pages; the unreadable one belongs to the same mapping and is released
    // with it.
    ~Guarded_Bytes() { munmap(base, 2 * page); }

    // The text may be at most one page long. With a page of 4096 bytes, a text of 3 bytes starts
    // at offset 4093 and ends at 4095. Each call writes to the end of the same page, so a view
    // from an earlier call shows changed bytes after the next one. Only reads past the end are
    // caught, not reads before the start.
    std::string_view place(std::string_view text) {
        char *p = base + page - text.size();
        std::memcpy(p, text.data(), text.size());
        return std::string_view(p, text.size());
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Encoding and decoding
// ---------------------------------------------------------------------------------------------

TEST(Utf8Encode, EdgeCases) {
    Temporary_Storage_Scope scope;
    struct Case {
        uint32_t code;
        std::string expected;
    };
    // The values sit on both sides of each length change: 7F/80, 7FF/800 and FFFF/10000. For
    // 0x0800 the top four bits are 0, the next six are 0x20 and the last six are 0, which gives E0
    // A0 80. The surrogate D800 is encoded like any other three-byte value; refusing it is the
    // business of the string walk.
    const Case cases[] = {
        {0x0000, bytes({0x00})},
        {0x0041, bytes({0x41})},
        {0x007F, bytes({0x7F})},
        {0x0080, bytes({0xC2, 0x80})},
        {0x07FF, bytes({0xDF, 0xBF})},
        {0x0800, bytes({0xE0, 0xA0, 0x80})},
        {0xD800, bytes({0xED, 0xA0, 0x80})},
        {0xFFFF, bytes({0xEF, 0xBF, 0xBF})},
        {0x10000, bytes({0xF0, 0x90, 0x80, 0x80})},
        {0x10FFFF, bytes({0xF4, 0x8F, 0xBF, 0xBF})},
        // Above the last code point: the replacement character, never a broken lead byte.
        {0x110000, bytes({0xEF, 0xBF, 0xBD})},
        {0xFFFFFFFF, bytes({0xEF, 0xBF, 0xBD})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // Both overloads have to agree. The view is compared at once, and the scope gives its
        // bytes back only when the test ends.
        std::string_view temporary = unicode_to_utf8(c.code);
        EXPECT_EQ(hex(temporary), hex(c.expected));
        EXPECT_EQ(hex(unicode_to_utf8(c.code, std::allocator<char>())), hex(c.expected));
    }
}

TEST(Utf8Encode, OneArgumentFormLivesInTemporaryStorage) {
    // Handles the mark by hand instead of through Temporary_Storage_Scope, because the amount in
    // use has to be checked after the release, while the test is still running.
    Vesk_Temporary_Storage_Mark mark = vesk_temporary_storage_get_mark();
    int64_t before = vesk_temporary_storage_get_used();
    std::string_view text = unicode_to_utf8(0x20AC);
    EXPECT_EQ(text, "\xE2\x82\xAC");
    EXPECT_GT(vesk_temporary_storage_get_used(), before);
    // Ends the life of text, which is why its content is compared before this line. Afterwards the
    // amount in use must be back at exactly the old value, not merely lower.
    vesk_temporary_storage_set_mark(mark);
    EXPECT_EQ(vesk_temporary_storage_get_used(), before);
}

TEST(Utf8FirstCharacter, EdgeCases) {
    // expected is the byte length of the character at the start of text, or 0 when no valid one
    // starts there.
    struct Case {
        std::string text;
        size_t expected;
    };
    const Case cases[] = {
        {"abc", 1},
        {bytes({0xC3, 0xA9, 0x41}), 2},
        {bytes({0xE2, 0x82, 0xAC}), 3},
        {bytes({0xF0, 0x9F, 0x98, 0x80}), 4},
        {bytes({0x80, 0x41}), 0},
        {bytes({0xBF}), 0},
        // No valid character begins here: size 0, the walker takes one raw byte.
        {bytes({0xC1, 0x81}), 0},              // overlong 'A'
        {bytes({0xC0, 0xAF}), 0},              // overlong '/'
        {bytes({0xE0, 0x81, 0x81}), 0},        // overlong three-byte 'A'
        {bytes({0xF0, 0x80, 0x81, 0x81}), 0},  // overlong four-byte 'A'
        {bytes({0xC3, 0x41}), 0},              // second byte is no continuation
        {bytes({0xED, 0xA0, 0x80}), 0},        // surrogate U+D800
        {bytes({0xF4, 0x90, 0x80, 0x80}), 0},  // U+110000
        {bytes({0xF5, 0x80, 0x80, 0x80}), 0},
        {bytes({0xFF}), 0},
        {bytes({0xC3}), 0},                    // cut off by the end
        {bytes({0xE2, 0x82}), 0},
        {bytes({0xF0, 0x9F, 0x98}), 0},
    };
    Guarded_Bytes guard;
    for (const Case &c : cases) {
        SCOPED_TRACE(hex(c.text));
        // Placed against the unreadable page, the cut-off cases become strict: for a lone C3,
        // looking at the missing second byte without checking the length first would crash.
        std::string_view text = guard.place(c.text);
        std::string_view first = utf8_get_first_character_noalloc(text);
        EXPECT_EQ(first.size(), c.expected);
        // Holds for size 0 as well: the result still points at the start of the text, so a caller
        // can tell where the raw byte lies.
        EXPECT_EQ(first.data(), text.data());
    }
    // A default string_view has a null pointer and no length. The result must hand the null
    // pointer back, and nothing may be read through it.
    std::string_view empty = utf8_get_first_character_noalloc(std::string_view());
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.data(), nullptr);
}

TEST(Utf8Cut, NeverEndsInsideACharacter) {
    // "a", "é" (2 bytes), "€" (3 bytes), "😀" (4 bytes), then an invalid byte and "b".
    std::string text = "a" + bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0xFF}) + "b";
    struct Case {
        int64_t max_bytes;
        size_t expected;
    };
    // Characters in this text end at bytes 1, 3, 6, 10, 11 and 12. A limit of 5 falls inside the
    // euro sign, which covers bytes 3 to 5, so the cut goes back to 3. The invalid FF counts as
    // one byte, which makes 11 a legal end. A negative limit acts like 0, and a limit past the end
    // returns the whole text.
    const Case cases[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6},
                          {9, 6}, {10, 10}, {11, 11}, {12, 12}, {100, 12}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.max_bytes);
        std::string_view cut = utf8_cut_noalloc(text, c.max_bytes);
        EXPECT_EQ(cut.size(), c.expected);
        EXPECT_EQ(cut.data(), text.data());
    }
    // A lone lead byte at the limit counts as one raw byte.
    std::string lead = "ab" + bytes({0xE2});
    EXPECT_EQ(utf8_cut_noalloc(lead, 3).size(), 3u);
}

TEST(Utf8Decode, EdgeCases) {
    struct Case {
        std::string character;
        uint32_t expected;
    };
    // The decoder takes the length from the lead byte and does not validate. C3 41 gives (0x03 <<
    // 6) | 0x01 = 0xC1, although utf8_get_first_character_noalloc reports size 0 for the same
    // bytes. Checking is left to that function, and this test pins the split. Empty input gives
    // the replacement character.
    const Case cases[] = {
        {"a", 0x61},
        {bytes({0xC3, 0xA9}), 0xE9},
        {bytes({0xE2, 0x82, 0xAC}), 0x20AC},
        {bytes({0xF4, 0x8F, 0xBF, 0xBF}), 0x10FFFF},
        // Only the low six bits of the following bytes count.
        {bytes({0xC3, 0x41}), 0xC1},
        {bytes({0xC1, 0xBF}), 0x7F},
        {bytes({0xC1, 0x81}), 0x41},
        {"", 0xFFFD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(hex(c.character));
        EXPECT_EQ(utf8_character_to_unicode(c.character), c.expected);
    }
}

TEST(Utf8RoundTrip, EveryCodePoint) {
    Temporary_Storage_Scope scope;
    // A second mark besides the scope, because the storage is rewound in every pass of the loop
    // and not just once at the end.
    Vesk_Temporary_Storage_Mark mark = vesk_temporary_storage_get_mark();
    int failures = 0;
    // Stops after ten failures, so that a broken encoder does not print more than a million
    // messages.
    for (uint32_t code = 0; code <= 0x10FFFF && failures < 10; code++) {
        std::string_view text = unicode_to_utf8(code);
        // The expected length comes from the code point alone, independent of the encoder: 0x7FF
        // needs 2 bytes, 0x800 needs 3.
        size_t length = code <= 0x7F ? 1 : code <= 0x7FF ? 2 : code <= 0xFFFF ? 3 : 4;
        // Surrogates are the one exception. They encode to three bytes and decode back to the same
        // value, but the strict walk must refuse them with size 0.
        bool surrogate = code >= 0xD800 && code <= 0xDFFF;
        std::string_view first = utf8_get_first_character_noalloc(text);
        bool ok = text.size() == length && utf8_character_to_unicode(text) == code &&
                  first.size() == (surrogate ? 0 : length);
        if (!ok) {
            ADD_FAILURE() << "U+" << std::hex << code << " encodes to " << hex(text);
            failures++;
        }
        // Invalidates text and first, so it has to come after the failure message that prints
        // them. Without it the encodings of 1,114,112 code points would pile up in the storage.
        vesk_temporary_storage_set_mark(mark);
    }
}

// ---------------------------------------------------------------------------------------------
// Case table
// ---------------------------------------------------------------------------------------------

TEST(Utf8CaseTableDeathTest, EmptyStringLeavesTablesUnbuilt) {
    // A fresh process, so no earlier test has built the tables.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process, where a failed EXPECT would not reach the parent, so
    // the verdict travels as the exit code. Order is essential: the empty calls come first, both
    // counts must still be 0, and only then may "x" build the tables. Lower-casing alone has to
    // fill both directions. _Exit leaves without running static destructors or exit handlers.
    EXPECT_EXIT(
        {
            bool ok = utf8_to_lower_unique(std::string_view()).data() == nullptr &&
                      utf8_to_lower_unique(std::string_view(), std::allocator<char>()).empty() &&
                      utf8_to_upper_unique(std::string_view()).empty() && upper_to_lower_unique.count == 0 &&
                      lower_to_upper_unique.count == 0;
            ok = ok && utf8_to_lower_unique("x") == "x";
            ok = ok && upper_to_lower_unique.count == 1746 && lower_to_upper_unique.count == 1746;
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Utf8CaseTable, HoldsExactly1746PairsThatAreInverseAndIdempotent) {
    int lowered = 0, uppered = 0, bmp = 0, above = 0;
    uint32_t first_upper = 0, last_upper = 0;
    // Reaching ten failures ends the loop early. The totals below are then too small and fail as
    // well, so the first reported code point is the one to look at.
    int failures = 0;
    for (uint32_t code = 0; code <= 0x10FFFF && failures < 10; code++) {
        uint32_t lower = unicode_to_lower_unique(code);
        uint32_t upper = unicode_to_upper_unique(code);
        // Mapping a second time must change nothing. This is checked for every code point, letters
        // and others alike.
        bool ok = unicode_to_lower_unique(lower) == lower && unicode_to_upper_unique(upper) == upper;
        if (lower != code) {
            lowered++;
            // Zero stands for "none found yet". That works because code point 0 maps to itself and
            // can never be the first capital.
            if (first_upper == 0) first_upper = code;
            last_upper = code;
            (code <= 0xFFFF ? bmp : above)++;
            // No code point is both kinds of member, and the partner maps back.
            ok = ok && upper == code && unicode_to_upper_unique(lower) == code && lower != 0 && lower <= 0x10FFFF &&
                 (code <= 0xFFFF) == (lower <= 0xFFFF);
        }
        // The mirror of the block above: a small letter must not have a lowercase of its own, and
        // its capital must lead back to it.
        if (upper != code) {
            uppered++;
            ok = ok && lower == code && unicode_to_lower_unique(upper) == code;
        }
        if (!ok) {
            ADD_FAILURE() << "U+" << std::hex << code;
            failures++;
        }
    }
    // Counted through the two mapping functions and compared below with the sizes of the tables
    // themselves. The split adds up: 1045 pairs up to U+FFFF and 701 above give 1746.
    EXPECT_EQ(lowered, 1746);
    EXPECT_EQ(uppered, 1746);
    EXPECT_EQ(bmp, 1045);
    EXPECT_EQ(above, 701);
    EXPECT_EQ(first_upper, 0x41u);
    EXPECT_EQ(last_upper, 0x1E921u);
    EXPECT_EQ(unicode_to_lower_unique(0x1E921), 0x1E943u);
    EXPECT_EQ(upper_to_lower_unique.count, 1746);
    EXPECT_EQ(lower_to_upper_unique.count, 1746);
}

TEST(Utf8CaseTable, Examples) {
    struct Case {
        uint32_t code;
        uint32_t lower;  // expected unicode_to_lower_unique(code)
        uint32_t upper;  // expected unicode_to_upper_unique(code)
    };
    // A letter belongs to at most one pair, otherwise the mappings could not be inverse. 03A3 is
    // paired with 03C3, so the final sigma 03C2 maps to itself, and 212A stays alone because k
    // already belongs to K. The values 40, 5B, 60 and 7B lie just outside the ASCII letters and
    // catch a range that is off by one. Values above 10FFFF come back unchanged here, unlike in
    // the encoder, which replaces them.
    const Case cases[] = {
        {0x0041, 0x0061, 0x0041},    {0x005A, 0x007A, 0x005A},    {0x0061, 0x0061, 0x0041},
        {0x0040, 0x0040, 0x0040},    {0x005B, 0x005B, 0x005B},    {0x0060, 0x0060, 0x0060},
        {0x007B, 0x007B, 0x007B},    {0x00C4, 0x00E4, 0x00C4},    {0x00E4, 0x00E4, 0x00C4},
        {0x0178, 0x00FF, 0x0178},    {0x00FF, 0x00FF, 0x0178},    {0x0049, 0x0069, 0x0049},
        {0x0069, 0x0069, 0x0049},    {0x0130, 0x0130, 0x0130},    {0x0131, 0x0131, 0x0131},
        {0x1E9E, 0x00DF, 0x1E9E},    {0x00DF, 0x00DF, 0x1E9E},    {0x03A3, 0x03C3, 0x03A3},
        {0x03C3, 0x03C3, 0x03A3},    {0x03C2, 0x03C2, 0x03C2},    {0x212A, 0x212A, 0x212A},
        {0x2126, 0x2126, 0x2126},    {0x212B, 0x212B, 0x212B},    {0x017F, 0x017F, 0x017F},
        {0x10A0, 0x10D0, 0x10A0},    {0x10D0, 0x10D0, 0x10A0},    {0x1C90, 0x1C90, 0x1C90},
        {0x2D00, 0x2D00, 0x2D00},    {0x1D400, 0x1D41A, 0x1D400}, {0x1D41A, 0x1D41A, 0x1D400},
        {0x1D6B9, 0x1D6DD, 0x1D6B9}, {0x13A0, 0xAB70, 0x13A0},    {0xAB70, 0xAB70, 0x13A0},
        {0x13F8, 0x13F8, 0x13F0},    {0x01C4, 0x01C6, 0x01C4},    {0x01C6, 0x01C6, 0x01C4},
        {0x01C5, 0x01C5, 0x01C5},    {0x018E, 0x0258, 0x018E},    {0x01DD, 0x01DD, 0x01DD},
        {0x24B6, 0x24B6, 0x24B6},    {0x2160, 0x2160, 0x2160},    {0x1E921, 0x1E943, 0x1E921},
        {0x1E943, 0x1E943, 0x1E921}, {0x03F4, 0x03D1, 0x03F4},    {0x01F7, 0x01BF, 0x01F7},
        {0xA7AE, 0xA7AE, 0xA7AE},    {0x2C54, 0x2C54, 0x2C54},    {0x2C24, 0x2C24, 0x2C24},
        {0x2112, 0x2113, 0x2112},    {0x2130, 0x212F, 0x2130},    {0x2145, 0x2146, 0x2145},
        {0x0000, 0x0000, 0x0000},    {0xD800, 0xD800, 0xD800},    {0x110000, 0x110000, 0x110000},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(unicode_to_lower_unique(c.code), c.lower);
        EXPECT_EQ(unicode_to_upper_unique(c.code), c.upper);
    }
}

TEST(Utf8CaseTable, TwentyPairsChangeTheirUtf8Length) {
    // {uppercase, lowercase} of the pairs whose two letters have different UTF-8 lengths.
    const uint32_t expected[][2] = {
        {0x023A, 0x2C65}, {0x023E, 0x2C66}, {0x1E9E, 0x00DF}, {0x2C62, 0x026B}, {0x2C64, 0x027D},
        {0x2C6D, 0x0251}, {0x2C6E, 0x0271}, {0x2C6F, 0x0250}, {0x2C70, 0x0252}, {0x2C7E, 0x023F},
        {0x2C7F, 0x0240}, {0xA78D, 0x0265}, {0xA7AA, 0x0266}, {0xA7AB, 0x025C}, {0xA7AC, 0x0261},
        {0xA7AD, 0x026C}, {0xA7B0, 0x029E}, {0xA7B1, 0x0287}, {0xA7B2, 0x029D}, {0xA7C5, 0x0282},
    };
    std::vector<uint32_t> found;
    // Starts above ASCII, where the letters have ASCII partners and stay at one byte.
    for (uint32_t code = 0x80; code <= 0x10FFFF; code++) {
        uint32_t lower = unicode_to_lower_unique(code);
        if (lower != code && encoded(lower).size() != encoded(code).size()) found.push_back(code);
    }
    // ASSERT instead of EXPECT, because the loop below indexes found up to 19 and must not run on
    // a shorter list.
    ASSERT_EQ(found.size(), 20u);
    for (size_t i = 0; i < 20; i++) {
        uint32_t upper = expected[i][0], lower = expected[i][1];
        SCOPED_TRACE(upper);
        EXPECT_EQ(found[i], upper);
        EXPECT_EQ(utf8_to_lower_unique(encoded(upper), std::allocator<char>()), encoded(lower));
        EXPECT_EQ(utf8_to_upper_unique(encoded(lower), std::allocator<char>()), encoded(upper));
    }
    // Opened only here, since the calls above use the allocator overloads and the two below return
    // views into temporary storage.
    Temporary_Storage_Scope scope;
    EXPECT_EQ(hex(utf8_to_lower_unique(bytes({0xE1, 0xBA, 0x9E}))), "C3 9F");
    EXPECT_EQ(hex(utf8_to_upper_unique(bytes({0xC3, 0x9F}))), "E1 BA 9E");
}

// ---------------------------------------------------------------------------------------------
// String walks
// ---------------------------------------------------------------------------------------------

TEST(Utf8CaseString, AsciiLettersOnly) {
    Temporary_Storage_Scope scope;
    std::string all, lower, upper;
    // Starts at 0, so the text holds a zero byte in front. A walk that stopped at a terminator
    // instead of using the length would return an empty result.
    for (int c = 0; c < 128; c++) {
        all.push_back((char)c);
        lower.push_back((char)(c >= 'A' && c <= 'Z' ? c + 32 : c));
        upper.push_back((char)(c >= 'a' && c <= 'z' ? c - 32 : c));
    }
    EXPECT_EQ(utf8_to_lower_unique(all), lower);
    EXPECT_EQ(utf8_to_upper_unique(all), upper);
    EXPECT_EQ(utf8_to_lower_unique(all, std::allocator<char>()), lower);
    EXPECT_EQ(utf8_to_upper_unique(all, std::allocator<char>()), upper);

    // Digits, punctuation and characters of three and four bytes that have no case: the walk must
    // copy them whole, whichever way it maps.
    const std::string no_letters = "0123/._-~ \t" + bytes({0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0xE4, 0xB8, 0xAD});
    EXPECT_EQ(utf8_to_lower_unique(no_letters), no_letters);
    EXPECT_EQ(utf8_to_upper_unique(no_letters, std::allocator<char>()), no_letters);
}

TEST(Utf8CaseString, MixedText) {
    Temporary_Storage_Scope scope;
    struct Case {
        std::string text, lower, upper;
    };
    // The literals are split after \x9F because a hex escape takes in all hex digits that follow,
    // so the e would become part of it. Raising U+00DF gives the single letter U+1E9E, not two
    // letters S. In the last case C8 BA grows to three bytes while the four-byte letter behind it
    // keeps its length, so the output position runs ahead of the input position.
    const Case cases[] = {
        {"Content/Maps/Level_01.UMAP", "content/maps/level_01.umap", "CONTENT/MAPS/LEVEL_01.UMAP"},
        {"\xC3\x84pfel/Stra\xC3\x9F" "e.TXT", "\xC3\xA4pfel/stra\xC3\x9F" "e.txt",
         "\xC3\x84PFEL/STRA\xE1\xBA\x9E" "E.TXT"},
        {"\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1",
         "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x8A\xCE\x91"},
        {"\xC8\xBA/\xF0\x9E\xA4\xA1", "\xE2\xB1\xA5/\xF0\x9E\xA5\x83", "\xC8\xBA/\xF0\x9E\xA4\xA1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(utf8_to_lower_unique(c.text), c.lower);
        EXPECT_EQ(utf8_to_upper_unique(c.text), c.upper);
        EXPECT_EQ(utf8_to_lower_unique(c.text, std::allocator<char>()), c.lower);
        EXPECT_EQ(utf8_to_upper_unique(c.text, std::allocator<char>()), c.upper);
        // The inner result is a view into temporary storage and serves as input of the outer call,
        // so the outer output must not overwrite it.
        EXPECT_EQ(utf8_to_lower_unique(utf8_to_lower_unique(c.text)), utf8_to_lower_unique(c.text));
    }
}

// Every valid code point in one string: the result is the concatenation of the encoded mapped
// code points, both directions and both forms.
TEST(Utf8CaseString, WholeCodeSpaceAsOneString) {
    Temporary_Storage_Scope scope;
    std::string text, lower, upper;
    for (uint32_t code = 0; code <= 0x10FFFF; code++) {
        // Surrogates are not valid characters; InvalidBytesPassThroughRaw covers them as raw
        // bytes.
        if (code >= 0xD800 && code <= 0xDFFF) continue;
        text += encoded(code);
        lower += encoded(unicode_to_lower_unique(code));
        upper += encoded(unicode_to_upper_unique(code));
    }
    // EXPECT_TRUE with == instead of EXPECT_EQ, because a mismatch would otherwise print strings
    // of more than four million bytes.
    EXPECT_TRUE(utf8_to_lower_unique(text) == lower);
    EXPECT_TRUE(utf8_to_upper_unique(text) == upper);
    EXPECT_TRUE(utf8_to_lower_unique(text, std::allocator<char>()) == lower);
    EXPECT_TRUE(utf8_to_upper_unique(text, std::allocator<char>()) == upper);
    // Raising first must not lose anything: a small letter goes to its capital and back to itself,
    // so the result equals lowering the original text.
    EXPECT_TRUE(utf8_to_lower_unique(upper) == lower);
}

// The letters that grow by a byte, packed tight, fill the output to its last byte.
TEST(Utf8CaseString, GrowingLettersFitTheOutput) {
    Temporary_Storage_Scope scope;
    Guarded_Bytes guard;
    // Input of 2n bytes becomes 3n bytes, so 1000 letters turn 2000 bytes into 3000. The input
    // must still fit into one page for place(). An output sized like the input would be too small
    // for any of these counts.
    for (int n : {1, 2, 7, 64, 1000}) {
        SCOPED_TRACE(n);
        std::string capitals, smalls, sharp_s, capital_sharp_s;
        for (int i = 0; i < n; i++) {
            capitals += "\xC8\xBA";  // U+023A -> U+2C65
            smalls += "\xE2\xB1\xA5";
            sharp_s += "\xC3\x9F";  // U+00DF -> U+1E9E
            capital_sharp_s += "\xE1\xBA\x9E";
        }
        EXPECT_EQ(utf8_to_lower_unique(guard.place(capitals)), smalls);
        EXPECT_EQ(utf8_to_lower_unique(guard.place(capitals), std::allocator<char>()), smalls);
        EXPECT_EQ(utf8_to_upper_unique(guard.place(sharp_s)), capital_sharp_s);
        EXPECT_EQ(utf8_to_upper_unique(guard.place(sharp_s), std::allocator<char>()), capital_sharp_s);
    }
}

TEST(Utf8CaseString, InvalidBytesPassThroughRaw) {
    Temporary_Storage_Scope scope;
    struct Case {
        std::string text;
        std::string lower;
    };
    // Only real letters change, and the length stays the same. In C3 84 E0 83 84 the first two
    // bytes are U+00C4 and become C3 A4. The last three are an overlong spelling of the same
    // letter: a lax decoder would read (3 << 6) | 4 = 0xC4 and shorten them, whereas the strict
    // walk copies them.
    const Case cases[] = {
        {bytes({0x80}), bytes({0x80})},
        {bytes({0x41, 0x80, 0xBF, 0x42}), bytes({0x61, 0x80, 0xBF, 0x62})},
        // Overlong forms stay raw: C1 81 is not 'A', C0 AF not '/'.
        {bytes({0xC1, 0x81}), bytes({0xC1, 0x81})},
        {bytes({0xC0, 0xAF, 0x41}), bytes({0xC0, 0xAF, 0x61})},
        {bytes({0xE0, 0x81, 0x81}), bytes({0xE0, 0x81, 0x81})},
        {bytes({0xF0, 0x80, 0x81, 0x81}), bytes({0xF0, 0x80, 0x81, 0x81})},
        {bytes({0xC3, 0x84, 0xE0, 0x83, 0x84}), bytes({0xC3, 0xA4, 0xE0, 0x83, 0x84})},
        // Surrogates and values above U+10FFFF.
        {bytes({0xED, 0xA0, 0x80}), bytes({0xED, 0xA0, 0x80})},
        {bytes({0xED, 0xBF, 0xBF, 0x41}), bytes({0xED, 0xBF, 0xBF, 0x61})},
        {bytes({0xF4, 0x90, 0x80, 0x80}), bytes({0xF4, 0x90, 0x80, 0x80})},
        {bytes({0xF5, 0x80, 0x80, 0x80}), bytes({0xF5, 0x80, 0x80, 0x80})},
        {bytes({0xFF, 0xFE, 0x41}), bytes({0xFF, 0xFE, 0x61})},
        // A broken sequence never swallows the character after it.
        {bytes({0xC3, 0x41}), bytes({0xC3, 0x61})},
        {bytes({0xE2, 0x82, 0x41}), bytes({0xE2, 0x82, 0x61})},
        {bytes({0xF0, 0x9F, 0x98, 0x41}), bytes({0xF0, 0x9F, 0x98, 0x61})},
        {bytes({0xC3, 0xC3, 0x84}), bytes({0xC3, 0xC3, 0xA4})},
        // Cut off by the end of the text.
        {bytes({0x41, 0xC3}), bytes({0x61, 0xC3})},
        {bytes({0x41, 0xE2, 0x82}), bytes({0x61, 0xE2, 0x82})},
        {bytes({0x41, 0xF0, 0x9F, 0x98}), bytes({0x61, 0xF0, 0x9F, 0x98})},
        {bytes({0xC3, 0x84, 0xF0}), bytes({0xC3, 0xA4, 0xF0})},
    };
    Guarded_Bytes guard;
    for (const Case &c : cases) {
        SCOPED_TRACE(hex(c.text));
        EXPECT_EQ(hex(utf8_to_lower_unique(guard.place(c.text))), hex(c.lower));
        EXPECT_EQ(hex(utf8_to_lower_unique(guard.place(c.text), std::allocator<char>())), hex(c.lower));
        // Upper-casing leaves the same invalid bytes alone; only the letters change.
        std::string upper = utf8_to_upper_unique(guard.place(c.lower), std::allocator<char>());
        // Raising and lowering again must return to the lowered text, with the invalid bytes
        // untouched on both ways.
        EXPECT_EQ(hex(utf8_to_lower_unique(upper)), hex(c.lower));
        // Equal sizes hold because the letters in this table have partners of the same UTF-8
        // length.
        EXPECT_EQ(upper.size(), c.lower.size());
    }
}

// Every invalid lead byte followed by every second byte: the result is never shorter than the
// input, so no broken pair was read as one character.
TEST(Utf8CaseString, NoInvalidPairDecodes) {
    Temporary_Storage_Scope scope;
    Guarded_Bytes guard;
    for (int b0 = 0x80; b0 <= 0xFF; b0++) {
        for (int b1 = 0; b1 <= 0xFF; b1++) {
            std::string text = bytes({b0, b1});
            // Only C2 to DF followed by 80 to BF form a complete character of two bytes. Leads
            // from E0 upward need more bytes than the pair has, and C0 and C1 could only start
            // overlong forms.
            bool valid = b0 >= 0xC2 && b0 <= 0xDF && b1 >= 0x80 && b1 <= 0xBF;
            std::string_view lower = utf8_to_lower_unique(guard.place(text));
            if (valid) {
                // For valid pairs only the length is checked here; what they map to is the matter
                // of the case table tests.
                EXPECT_EQ(utf8_get_first_character_noalloc(text).size(), 2u) << hex(text);
                continue;
            }
            // The second byte is judged on its own, so an ASCII capital after a broken lead is
            // still lowered: C3 41 becomes C3 61. Other second bytes are expected back unchanged.
            std::string expected = bytes({b0, b1 >= 'A' && b1 <= 'Z' ? b1 + 32 : b1});
            if (lower != expected) ADD_FAILURE() << hex(text) << " lowered to " << hex(lower);
        }
    }
}
