// Tests of the growable zero-terminated text buffer: reserving, copying with the length rules,
// reuse of memory for shorter texts, keeping or dropping the text when growing, freeing.
#include <gtest/gtest.h>

#include <string>

#include "Assert_Test_Helpers.h"
#include "String_Buffer.h"

using vesk_test::Expected_Assertions;

namespace {

// The text and the zero byte that must follow it.
void expect_text(const String_Buffer &s, std::string_view expected) {
    EXPECT_EQ(s.str, expected);
    EXPECT_EQ(s.str.c_str()[s.str.size()], '\0');
    EXPECT_GE(s.allocated, (int64_t)expected.size() + 1);
}

}  // namespace

TEST(StringBuffer, CopyReservesOnceAndReusesMemory) {
    String_Buffer s;
    string_buffer_copy(s, "abc", -1);
    EXPECT_EQ(s.allocated, 4);
    expect_text(s, "abc");

    const char *data = s.str.data();
    string_buffer_copy(s, "xy", -1);
    EXPECT_EQ(s.allocated, 4);
    EXPECT_EQ(s.str.data(), data);
    expect_text(s, "xy");

    std::string longer(100, 'q');
    string_buffer_copy(s, longer, -1);
    EXPECT_EQ(s.allocated, 101);
    expect_text(s, longer);
}

TEST(StringBuffer, CopyLengthRules) {
    struct Case {
        int64_t length;
        const char *expected;
    };
    const Case cases[] = {
        {-1, "window title"}, {-7, "window title"}, {12, "window title"}, {13, "window title"},
        {1000, "window title"}, {6, "window"}, {0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        String_Buffer s;
        string_buffer_copy(s, "window title", c.length);
        expect_text(s, c.expected);
    }
    // A source that is not itself zero-terminated: only `length` bytes are taken.
    String_Buffer s;
    std::string_view part = std::string_view("abcdef").substr(1, 3);
    string_buffer_copy(s, part, -1);
    expect_text(s, "bcd");
}

TEST(StringBuffer, ReserveKeepsTextOnlyWhenAsked) {
    String_Buffer s;
    string_buffer_copy(s, "keep me", -1);
    string_buffer_reserve(s, 64, true);
    EXPECT_EQ(s.allocated, 64);
    expect_text(s, "keep me");

    string_buffer_reserve(s, 128, false);
    EXPECT_EQ(s.allocated, 128);
    expect_text(s, "");

    // Enough room already: nothing changes, the text stays.
    string_buffer_copy(s, "stay", -1);
    string_buffer_reserve(s, 10, false);
    EXPECT_EQ(s.allocated, 128);
    expect_text(s, "stay");
}

TEST(StringBuffer, NegativeReserveIsReportedAndChangesNothing) {
    String_Buffer s;
    string_buffer_copy(s, "abc", -1);
    {
        Expected_Assertions reported(1);
        string_buffer_reserve(s, -1, false);
    }
    EXPECT_EQ(s.allocated, 4);
    expect_text(s, "abc");
}

TEST(StringBuffer, FreeEmptiesAndALaterCopyAllocatesAfresh) {
    String_Buffer s;
    string_buffer_copy(s, std::string(40, 'x'), -1);
    string_buffer_free(s);
    EXPECT_EQ(s.allocated, 0);
    EXPECT_TRUE(s.str.empty());
    EXPECT_LT(s.str.capacity(), 40u);  // the memory is given back
    string_buffer_free(s);             // twice is harmless
    EXPECT_EQ(s.allocated, 0);

    string_buffer_copy(s, "ab", -1);
    EXPECT_EQ(s.allocated, 3);
    expect_text(s, "ab");
}
