// Tests of the "%" formatter: plain, numbered and digit-swallowing placeholders, literal percent
// signs, missing arguments, the text of each argument type, and the temporary-storage variant.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"

namespace {

enum class Colour : uint8_t { RED = 0, BLUE = 7 };

// A record with its own text form, found by argument-dependent lookup.
struct Point {
    int x = 0;
    int y = 0;
};
void vesk_print_arg(std::string &sb, const Point &p) { vesk_print_append(sb, "(%, %)", p.x, p.y); }

}  // namespace

TEST(Print, Placeholders) {
    struct Case {
        const char *format;
        const char *expected;
    };
    // Arguments are always "a", "b", "c".
    const Case cases[] = {
        {"", ""},
        {"no placeholders", "no placeholders"},
        {"% % %", "a b c"},
        {"%%%", "%a"},      // "%%" first, then a placeholder
        {"%1%2%3", "abc"},
        {"%3 %2 %1", "c b a"},
        {"%2 %", "b c"},        // a plain "%" continues after a numbered one
        {"%1 % %1", "a b a"},
        {"%01", "a1"},          // "%0": the next argument, then the digit as text
        {"%0%0%0", "abc"},
        {"%2%0", "bc"},
        {"100%%", "100%"},      // "%%" is one percent sign
        {"%%%%", "%%"},
        {"%%1", "%1"},
        {"%0%%", "a%"},
        {"% % % %", "a b c "},  // a placeholder past the arguments inserts nothing
        {"%4|%", "|"},
        {"trailing %", "trailing a"},
        {"%9 %", " "},
    };
    for (const Case &c : cases) EXPECT_EQ(vesk_print(c.format, "a", "b", "c"), c.expected) << c.format;
}

TEST(Print, ManyArgumentsAndTwoDigitNumbers) {
    EXPECT_EQ(vesk_print("%10 %11 %1", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11), "10 11 1");
    EXPECT_EQ(vesk_print("%10%", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11), "1011");
    EXPECT_EQ(vesk_print("% and %"), " and ");
}

TEST(Print, ArgumentTexts) {
    std::string owned = "owned";
    std::string_view view = "view";
    const char *null_text = nullptr;
    EXPECT_EQ(vesk_print("%|%|%|%", owned, view, "literal", null_text), "owned|view|literal|");
    EXPECT_EQ(vesk_print("%|%|%", 'x', true, false), "x|true|false");
    EXPECT_EQ(vesk_print("%|%", std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max()),
              "-9223372036854775808|18446744073709551615");
    EXPECT_EQ(vesk_print("%|%|%", (uint8_t)200, (int8_t)-5, (uint16_t)65535), "200|-5|65535");
    EXPECT_EQ(vesk_print("%|%", Colour::RED, Colour::BLUE), "0|7");
    EXPECT_EQ(vesk_print("%|%|%", 0.5, 1.25f, -3.0), "0.5|1.25|-3");
    EXPECT_EQ(vesk_print("at %", Point{3, -4}), "at (3, -4)");
}

TEST(Print, AppendKeepsWhatIsThere) {
    std::string sb = "start:";
    vesk_print_append(sb, "%-%", 1, 2);
    EXPECT_EQ(sb, "start:1-2");
}

TEST(Print, TemporaryStorageCopy) {
    Vesk_Temporary_Storage_Mark mark = vesk_temporary_storage_get_mark();
    int64_t used = vesk_temporary_storage_get_used();
    std::string_view a = vesk_tprint("% %", "temp", 1);
    std::string_view b = vesk_tprint("%", "other");
    EXPECT_EQ(a, "temp 1");
    EXPECT_EQ(b, "other");
    EXPECT_GT(vesk_temporary_storage_get_used(), used);
    vesk_temporary_storage_set_mark(mark);
    EXPECT_EQ(vesk_temporary_storage_get_used(), used);
}
