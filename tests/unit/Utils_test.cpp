// Tests of the display formats: fixed decimals (exact half away from zero, never scientific), sizes,
// percentages, durations, dates and times of day against today, changelist folders, string reset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"

namespace {

struct Temporary_Storage_Scope {
    // Remembers the fill level at construction. The _tprint and _talloc results in a test stay
    // readable until the scope object is destroyed.
    Vesk_Temporary_Storage_Mark mark = vesk_temporary_storage_get_mark();
    ~Temporary_Storage_Scope() { vesk_temporary_storage_set_mark(mark); }
};

// The tested function appends to its argument, so it gets a fresh string and the return value
// holds nothing but its output.
std::string fixed(double value, int64_t decimals) {
    std::string sb;
    vesk_fixed_decimals_append(sb, value, decimals);
    return sb;
}

// Sets the local time zone for one test and puts the previous one back.
struct Time_Zone_Scope {
    std::string previous;
    // Tells a TZ that was not set from one that was set but empty, since previous is empty in both
    // cases.
    bool had_previous = false;
    explicit Time_Zone_Scope(const char *tz) {
        if (const char *p = std::getenv("TZ")) {
            // Copied into a string at once, because the pointer from getenv may no longer be valid
            // after setenv changes the variable.
            previous = p;
            had_previous = true;
        }
        setenv("TZ", tz, 1);
        // Makes the C library read TZ again; changing the environment alone need not affect later
        // conversions.
        tzset();
    }
    // TZ belongs to the whole process, so leaving it changed would affect tests that run later. A
    // variable that did not exist before is removed instead of being set to an empty value.
    ~Time_Zone_Scope() {
        if (had_previous) {
            setenv("TZ", previous.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
};

// Pads to two digits for values from 0 to 99, so 5 gives "05" and 12 gives "12". It builds the
// expected month and day independently of the tested code.
std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

// ---- Numbers ------------------------------------------------------------------------------------

TEST(UtilsFixed, RoundingAndNotation) {
    struct Case {
        double value;
        int64_t decimals;
        const char *expected;
    };
    // Rounding looks at the exact binary value: 0.125 is a true half and goes up, while 2.675 is
    // stored slightly below the half and goes down. A carry may add a digit, as in 0.999 to
    // "1.00". A negative value that rounds to zero loses its sign. The largest double has 309
    // digits before the point, so a small fixed buffer would not do.
    const Case cases[] = {
        {0.125, 2, "0.13"},     // exact half: up, where round-half-even would give 0.12
        {0.375, 2, "0.38"},     {1.0625, 3, "1.063"}, {2.5, 0, "3"},        {0.5, 0, "1"},
        {-2.5, 0, "-3"},        // away from zero
        {-0.125, 2, "-0.13"},   {2.675, 2, "2.67"},  // the double lies just below the half
        {99.995, 2, "100.00"},  // and this one just above
        {0.999, 2, "1.00"},     {9.9999, 2, "10.00"},  {999.9999, 3, "1000.000"},
        {1e20, 2, "100000000000000000000.00"},         // never scientific notation
        {1e-7, 3, "0.000"},     {123456789.0, 2, "123456789.00"},  // no thousands separator
        {-0.001, 2, "0.00"},    {-0.0, 2, "0.00"},     {0.0, 0, "0"},
        {1.5, 5, "1.50000"},    // trailing zeros kept
        {5e-324, 2, "0.00"},    {1.7976931348623157e308, 0, "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878171540458953514382464234321326889464182768467546703537516986049910576551282076245490090389328944075868508455133942304583236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(fixed(c.value, c.decimals), c.expected);
    }
}

TEST(UtilsSize, Examples) {
    Temporary_Storage_Scope scope;
    struct Case {
        int64_t bytes;
        const char *expected;
    };
    // The unit is chosen from the byte count before rounding: 1048575 is one byte short of a
    // megabyte, so it stays in KB and rounds to 1024.00. 1152 / 1024 is exactly 1.125 and gives
    // 1.13. Negative counts stay in plain bytes down to INT64_MIN, whose positive counterpart does
    // not fit into int64_t.
    const Case cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {-5, "-5 B"},
        {INT64_MIN, "-9223372036854775808 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1152, "1.13 KB"},  // 1.125: the exact half rounds up
        {1664, "1.63 KB"},  // 1.625
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {5368709120, "5.00 GB"},
        {1099511627776, "1024.00 GB"},  // no unit above GB
        {INT64_MAX, "8589934592.00 GB"},
    };
    for (const Case &c : cases) EXPECT_EQ(vesk_size_tprint(c.bytes), c.expected) << c.bytes;
}

TEST(UtilsPercentage, Examples) {
    Temporary_Storage_Scope scope;
    struct Case {
        float percentage;
        bool printf_format;
        const char *expected;
    };
    // The input is a fraction, so 12.5f means 1250 percent. With printf_format the percent sign is
    // doubled, so that the text can itself be used as a printf format and still show one sign.
    const Case cases[] = {
        {0.5f, false, "50.00%"},     {0.5f, true, "50.00%%"},   {1.0f, false, "100.00%"},
        {1.0f, true, "100.00%%"},    {0.0f, false, "0.00%"},     {0.999999f, false, "100.00%"},
        {0.12125f, false, "12.13%"},  // 12.125 after the 32-bit multiply: the half rounds up
        {-0.5f, false, "-50.00%"},   {12.5f, false, "1250.00%"},
    };
    // Guards the 12.13% case. The nearest float to 0.12125 is not exact, and only rounding the
    // product to 32 bits lands on 12.125. In wider arithmetic there would be no exact half to
    // test.
    ASSERT_EQ(0.12125f * 100.0f, 12.125f);
    for (const Case &c : cases) EXPECT_EQ(vesk_percentage_tprint(c.percentage, c.printf_format), c.expected);
}

// ---- Durations ----------------------------------------------------------------------------------

TEST(UtilsDuration, Examples) {
    Temporary_Storage_Scope scope;
    struct Case {
        double seconds;
        const char *expected;
    };
    // Durations are cut, not rounded: 59.999 stays 59s and 0.0004 becomes 0ms. The leading unit
    // has no padding and the later ones have two digits. 100000 s is 27 h (97200 s) plus 46 m
    // (2760 s) plus 40 s. The last case is INT64_MAX seconds: 2562047788015215 hours leave 1807 s,
    // which is 30m 07s.
    const Case cases[] = {
        {0.25, "250ms"},        {0.0004, "0ms"},        {0.999, "999ms"},       {0.0, "0ms"},
        {1.0, "1s"},            {59.99, "59s"},         {59.999, "59s"},        {60.0, "1m 00s"},
        {125.7, "2m 05s"},      {3599.9, "59m 59s"},    {3600.0, "1h 00m 00s"}, {3725.0, "1h 02m 05s"},
        {100000.0, "27h 46m 40s"}, {-0.25, "-250ms"},
        {1e30, "2562047788015215h 30m 07s"},  // saturates instead of overflowing
    };
    for (const Case &c : cases) EXPECT_EQ(vesk_time_tprint(c.seconds), c.expected) << c.seconds;
}

TEST(UtilsDuration, HighPrecision) {
    Temporary_Storage_Scope scope;
    struct Case {
        double seconds;
        bool force_in_seconds;
        const char *expected;
    };
    // One second exactly is still shown in milliseconds; anything above it switches to seconds
    // with three decimals. Unlike the plain form this one rounds, so 1.0625 becomes 1.063. The
    // flag forces seconds for short times too.
    const Case cases[] = {
        {0.25, false, "250.00ms"},  {0.0015, false, "1.50ms"}, {1.0, false, "1000.00ms"},
        {1.0000001, false, "1.000s"}, {2.5, false, "2.500s"},  {0.25, true, "0.250s"},
        {1.0625, false, "1.063s"},  {0.0000125, false, "0.01ms"}, {1e12, false, "1000000000000.000s"},
    };
    for (const Case &c : cases) EXPECT_EQ(vesk_time_high_precision_tprint(c.seconds, c.force_in_seconds), c.expected);
}

// ---- Time values --------------------------------------------------------------------------------

TEST(UtilsTime, UnixConversion) {
    // The time value counts from 1969-07-20 20:17:39 UTC.
    Vesk_Time epoch = vesk_time_from_unix(-14182941, 0);
    // low and high together form one 128-bit count of femtoseconds, with low as the unsigned lower
    // half. The epoch itself is zero in both.
    EXPECT_EQ(epoch.low, 0u);
    EXPECT_EQ(epoch.high, 0);
    Vesk_Time t = vesk_time_from_unix(0, 1);
    // 14,182,941 s and 1 ns: 14,182,941,000,000,000,001,000,000 femtoseconds = 0x300_DBD87F0E_DB8BC240.
    EXPECT_EQ(t.low, 0xDBD87F0EDB8BC240ull);
    // 64 bits are not enough here: the count is about 768.9 times 2^64, so the upper half holds
    // 768, which is 0x300.
    EXPECT_EQ(t.high, 0x300);
    Vesk_Time before = vesk_time_from_unix(-14182942, 0);
    // One second before the epoch the count is negative, and the sign sits in the upper half.
    EXPECT_EQ(before.high, -1);
}

TEST(UtilsTime, Date) {
    Temporary_Storage_Scope scope;
    struct Case {
        int64_t unix_seconds;
        const char *expected;
    };
    // Covers both sides of a year change, the leap days of 2024 and 2000, and 1900, which had
    // none. The second before the epoch has a negative time value but still falls on the same day,
    // so the division into days must round down and not towards zero.
    const Case cases[] = {
        {1741348800, "2025-03-07"}, {1735689599, "2024-12-31"}, {1735689600, "2025-01-01"},
        {1709195400, "2024-02-29"}, {951782400, "2000-02-29"},  {-2203891200, "1900-03-01"},
        {-14182941, "1969-07-20"},  {-14182942, "1969-07-20"},  {0, "1970-01-01"},
    };
    for (const Case &c : cases) EXPECT_EQ(vesk_date_tprint(vesk_time_from_unix(c.unix_seconds, 0)), c.expected);
    // A femtosecond before midnight still counts as the day before.
    Vesk_Time just_before = vesk_time_from_unix(1735689600, 0);
    // Borrow for a 128-bit subtraction of one. It must look at low before the decrement, because
    // low wraps from 0 to its largest value.
    if (just_before.low == 0) just_before.high -= 1;
    just_before.low -= 1;
    EXPECT_EQ(vesk_date_tprint(just_before), "2024-12-31");
    // A zero time is an ordinary date here, whereas vesk_time_tprint returns an empty text for it.
    EXPECT_EQ(vesk_date_tprint(Vesk_Time{}), "1969-07-20");
}

TEST(UtilsTime, ZeroTimeIsEmpty) {
    Temporary_Storage_Scope scope;
    EXPECT_EQ(vesk_time_tprint(Vesk_Time{}, Time_Zone::UTC, true, true), "");
    EXPECT_EQ(vesk_time_tprint(Vesk_Time{}, Time_Zone::LOCAL, true, false), "");
}

TEST(UtilsTime, FullFormsInUtc) {
    Temporary_Storage_Scope scope;
    struct Case {
        int64_t unix_seconds;
        bool in_24h;
        const char *expected;
    };
    // The 12-hour clock has no hour 0: 00:05 becomes 12:05 AM, and noon is 12:00 PM. Its hour is
    // not padded, as 8:30 AM shows, while the 24-hour form has two digits.
    const Case cases[] = {
        {1735689540, true, "2024/12/31 23:59 (UTC)"},
        {1735603500, true, "2024/12/31 00:05 (UTC)"},
        {1735603500, false, "2024/12/31 12:05 AM (UTC)"},
        {1735646400, false, "2024/12/31 12:00 PM (UTC)"},
        {1735689540, false, "2024/12/31 11:59 PM (UTC)"},
        {1709195400, false, "2024/02/29 8:30 AM (UTC)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vesk_time_tprint(vesk_time_from_unix(c.unix_seconds, 0), Time_Zone::UTC, c.in_24h, true), c.expected);
}

TEST(UtilsTime, LocalZoneHasNoSuffix) {
    Temporary_Storage_Scope scope;
    // In this notation a positive number means west of UTC. The object must exist before the first
    // conversion, and it restores the zone at the end of the test.
    Time_Zone_Scope tz("EST5");  // five hours behind UTC, no daylight saving
    EXPECT_EQ(vesk_time_tprint(vesk_time_from_unix(1735689540, 0), Time_Zone::LOCAL, true, true), "2024/12/31 18:59");
    // Past midnight in UTC, still the last day of the year here.
    EXPECT_EQ(vesk_time_tprint(vesk_time_from_unix(1735696800, 0), Time_Zone::LOCAL, true, true), "2024/12/31 21:00");
    // The same moment as above, printed in UTC, must ignore the TZ setting and already lie in the
    // next year.
    EXPECT_EQ(vesk_time_tprint(vesk_time_from_unix(1735696800, 0), Time_Zone::UTC, true, true),
              "2025/01/01 02:00 (UTC)");
}

// Shortened against today: only the time today, month and day in this year, the full date else.
TEST(UtilsTime, ShortenedAgainstToday) {
    Temporary_Storage_Scope scope;
    time_t now = time(nullptr);
    struct tm today = {};
    // Broken down in UTC because the calls below print in UTC; a local date could be a different
    // day.
    gmtime_r(&now, &today);

    struct tm at = today;
    at.tm_hour = 9;
    at.tm_min = 5;
    at.tm_sec = 0;
    // timegm turns the UTC fields back into seconds, the inverse of gmtime_r; mktime would apply
    // the local zone.
    EXPECT_EQ(vesk_time_tprint(vesk_time_from_unix((int64_t)timegm(&at), 0), Time_Zone::UTC, true, false),
              "09:05 (UTC)");

    struct tm other_day = at;
    // Picks day 1, or day 2 if today is the first. Both exist in every month, so the date stays in
    // the current month and year but never equals today.
    other_day.tm_mday = today.tm_mday == 1 ? 2 : 1;
    other_day.tm_hour = 17;
    other_day.tm_min = 40;
    // The expected month is tm_mon + 1, because tm_mon counts from 0.
    EXPECT_EQ(vesk_time_tprint(vesk_time_from_unix((int64_t)timegm(&other_day), 0), Time_Zone::UTC, true, false),
              two(other_day.tm_mon + 1) + "/" + two(other_day.tm_mday) + " 17:40 (UTC)");

    struct tm last_year = at;
    last_year.tm_year -= 1;
    EXPECT_EQ(vesk_time_tprint(vesk_time_from_unix((int64_t)timegm(&last_year), 0), Time_Zone::UTC, true, false),
              std::to_string(last_year.tm_year + 1900) + "/" + two(at.tm_mon + 1) + "/" + two(at.tm_mday) +
                  " 09:05 (UTC)");

    // Forced: the full date even for today.
    EXPECT_EQ(vesk_time_tprint(vesk_time_from_unix((int64_t)timegm(&at), 0), Time_Zone::UTC, true, true),
              std::to_string(today.tm_year + 1900) + "/" + two(today.tm_mon + 1) + "/" + two(today.tm_mday) +
                  " 09:05 (UTC)");
}

// ---- Changelist folders and strings -------------------------------------------------------------

TEST(UtilsClPath, Examples) {
    Temporary_Storage_Scope scope;
    struct Case {
        uint32_t cl_id;
        const char *expected;
    };
    // The folder is (id mod 1048576) / 256 in three hex digits, followed by the id in decimal.
    // 74565 is 0x12345, so its folder is 123. 1048577 wraps to 1 and lands in 000 again. Thus 256
    // neighbouring ids share a folder, and 4096 folders are used in turn.
    const Case cases[] = {
        {1, "000/1/"},           {300, "001/300/"},           {74565, "123/74565/"},
        {1048577, "000/1048577/"}, {255, "000/255/"},         {256, "001/256/"},
        {1048575, "fff/1048575/"}, {1048576, "000/1048576/"}, {0, "000/0/"},
        {4294967295u, "fff/4294967295/"}, {0xABC00, "abc/703488/"},
    };
    for (const Case &c : cases) EXPECT_EQ(vesk_cl_id_to_path_talloc(c.cl_id), c.expected);
    // The number of ids after which the folders repeat, 4096 times 256. Another value would send
    // some ids to other folders.
    EXPECT_EQ(NUM_CLS_PER_BUCKET_LOOP, 1048576u);
}

TEST(UtilsString, Reset) {
    std::string kept(100, 'x');
    string_reset(&kept, false);
    EXPECT_TRUE(kept.empty());
    // Without the flag the memory is kept, so a string that is filled again need not allocate.
    EXPECT_GE(kept.capacity(), 100u);

    std::string freed(100, 'x');
    string_reset(&freed, true);
    EXPECT_TRUE(freed.empty());
    // Compared with 100 and not with 0, because an empty std::string may still report the capacity
    // of its built-in buffer.
    EXPECT_LT(freed.capacity(), 100u);
    string_reset(&freed, true);  // an empty string is fine too
    EXPECT_TRUE(freed.empty());
}
