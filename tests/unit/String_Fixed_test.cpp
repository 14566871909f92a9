// Tests of the fixed-capacity text field: copying with its zero byte, the view of the text, and a
// text too long for the field being reported without overrunning it.
#include <gtest/gtest.h>

#include <string>

#include "Assert_Test_Helpers.h"
#include "String_Fixed.h"

using vesk_test::Expected_Assertions;

namespace {

// A field with guard bytes on both sides, to see any write outside it.
struct Guarded_Port {
    char before[8];
    String_Fixed<6> field;
    char after[8];
};

}  // namespace

TEST(StringFixed, PortOfFiveDigits) {
    Guarded_Port g;
    std::memset(g.before, 0x55, sizeof g.before);
    std::memset(g.after, 0x55, sizeof g.after);
    g.field.buffer.fill('#');
    copy_string_noalloc(g.field, "27015");
    EXPECT_EQ(g.field.count, 5);
    EXPECT_EQ(g.field.buffer[5], '\0');
    EXPECT_EQ(to_string_noalloc(g.field), "27015");
    EXPECT_EQ(to_string_noalloc(g.field).data(), g.field.buffer.data());  // no copy
    for (char c : g.after) EXPECT_EQ(c, 0x55);
}

TEST(StringFixed, ShorterTextAfterLongerOne) {
    String_Fixed<64> name;
    copy_string_noalloc(name, "production server");
    copy_string_noalloc(name, "dev");
    EXPECT_EQ(to_string_noalloc(name), "dev");
    EXPECT_STREQ(name.buffer.data(), "dev");
    copy_string_noalloc(name, "");
    EXPECT_EQ(name.count, 0);
    EXPECT_EQ(name.buffer[0], '\0');
    EXPECT_EQ(to_string_noalloc(name), "");
}

TEST(StringFixed, ViewFollowsEditsInPlace) {
    String_Fixed<128> host;
    copy_string_noalloc(host, "example.org");
    host.buffer[0] = 'E';  // as the input widget edits the bytes
    EXPECT_EQ(to_string_noalloc(host), "Example.org");
}

// A text that does not fit with its zero byte is reported and cut, never written past the field.
TEST(StringFixed, TooLongTextIsReportedAndCut) {
    const char *texts[] = {"123456", "1234567890"};
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        Guarded_Port g;
        std::memset(g.after, 0x55, sizeof g.after);
        {
            Expected_Assertions reported(1);
            copy_string_noalloc(g.field, text);
        }
        EXPECT_EQ(g.field.count, 5);
        EXPECT_EQ(g.field.buffer[5], '\0');
        EXPECT_EQ(to_string_noalloc(g.field), "12345");
        for (char c : g.after) EXPECT_EQ(c, 0x55);
    }
}

TEST(StringFixed, ViewOfABrokenCountStaysInsideTheField) {
    String_Fixed<6> f;
    f.count = 1000;
    EXPECT_EQ(to_string_noalloc(f).size(), 6u);
    f.count = -3;
    EXPECT_EQ(to_string_noalloc(f).size(), 0u);
}
