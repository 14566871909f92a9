// Display formats and the time conversions behind them (see Vesk_Utils.h).
#include "base/Vesk_Utils.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "base/Vesk_Calendar.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"

namespace {

// ---- Text helpers -------------------------------------------------------------------------------

// An integer printed with at least two digits, '0' on the left.
struct Two_Digits {
    int64_t value;
};

void vesk_print_arg(std::string &sb, Two_Digits d) {
    // Negative values get no padding, so -5 prints as "-5", and values of three or more digits
    // print whole.
    if (d.value >= 0 && d.value < 10) sb.push_back('0');
    ::vesk_print_arg(sb, d.value);
}

// A fixed-decimal number as a "%" argument.
struct Fixed {
    double value;
    int64_t decimals;
};

// Found by argument-dependent lookup, which is what lets a `Fixed` be passed straight to
// `vesk_tprint`.
void vesk_print_arg(std::string &sb, Fixed f) { vesk_fixed_decimals_append(sb, f.value, f.decimals); }

// A double truncated toward zero into s64; NaN counts as 0 and the ends saturate.
int64_t truncate_to_s64(double value) {
    if (std::isnan(value)) return 0;
    // The literal rounds to 2^63 as a double, so this test catches every value too large for the
    // cast below, which would be undefined behaviour.
    if (value >= 9223372036854775807.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return (int64_t)value;
}

// ---- Calendar -----------------------------------------------------------------------------------

using Calendar = Vesk_Calendar;

constexpr __int128 FEMTOSECONDS_PER_SECOND = VESK_FEMTOSECONDS_PER_SECOND;

__int128 time_to_s128(Vesk_Time t) { return vesk_time_halves_to_s128(t.low, t.high); }

// The low half takes the bottom 64 bits; the shift keeps the sign, so times below zero have a
// negative high half.
Vesk_Time time_from_s128(__int128 v) { return Vesk_Time{(uint64_t)v, (int64_t)(v >> 64)}; }

int64_t time_to_unix_seconds(Vesk_Time t) { return vesk_time_halves_to_unix_seconds(t.low, t.high); }

Calendar calendar_utc(int64_t unix_seconds) { return vesk_calendar_utc(unix_seconds); }

Calendar calendar_of(int64_t unix_seconds, Time_Zone zone) {
    if (zone == Time_Zone::LOCAL) {
        time_t t = (time_t)unix_seconds;
        struct tm tm = {};
        if (localtime_r(&t, &tm)) {
            Calendar c;
            // The C library counts years from 1900 and months from 0, so 125 and 0 become 2025 and
            // 1.
            c.year = (int64_t)tm.tm_year + 1900;
            c.month = tm.tm_mon + 1;
            c.day = tm.tm_mday;
            c.hour = tm.tm_hour;
            c.minute = tm.tm_min;
            c.second = tm.tm_sec;
            return c;
        }
    }
    return calendar_utc(unix_seconds);  // also for times the C library cannot convert
}

}  // namespace

// ---- Changelist folders -------------------------------------------------------------------------

std::string_view vesk_cl_id_to_path_talloc(uint32_t cl_id) {
    uint32_t folder = (cl_id / NUM_CLS_PER_FOLDER) % NUM_CL_FOLDER_BUCKETS;
    char hex[8];
    auto r = std::to_chars(hex, hex + sizeof hex, folder, 16);
    std::string_view digits(hex, (size_t)(r.ptr - hex));
    std::string sb;
    // The path has three hex digits, so folder 26 becomes "01a". The bucket count must not exceed
    // 4096: a fourth digit would make this unsigned subtraction wrap around.
    sb.append(3 - digits.size(), '0');
    sb.append(digits);
    vesk_print_append(sb, "/%/", cl_id);
    return vesk_tprint_string(sb);
}

// ---- Numbers ------------------------------------------------------------------------------------

void vesk_fixed_decimals_append(std::string &sb, double value, int64_t decimals) {
    if (decimals < 0) decimals = 0;
    if (decimals > 100) decimals = 100;
    if (!std::isfinite(value)) {
        vesk_print_arg(sb, value);
        return;
    }

    // Every double has a finite decimal expansion; printing all of it (at most 1074 digits after
    // the point) makes the digit after the last kept one decide exactly: 5 or more rounds up.
    int exponent = 0;
    std::frexp(value, &exponent);
    // The lowest bit of a 53-bit mantissa is worth 2^(exponent - 53), so this many decimals print
    // the value exactly. For 2.675 the exponent is 2 and the precision 51; the stored value starts
    // 2.67499, so two decimals give "2.67".
    int64_t precision = 53 - (int64_t)exponent;
    // Large values give a small or negative precision; raising it guarantees that the digit
    // deciding the rounding is present.
    if (precision < decimals + 1) precision = decimals + 1;
    if (precision > 1074) precision = 1074;

    // Large enough for the longest case: 309 digits before the point, the point and 1074 after it.
    char buf[1600];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, (int)precision);
    std::string_view exact(buf, (size_t)(r.ptr - buf));
    size_t point = exact.find('.');
    std::string_view whole = exact.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : exact.substr(point + 1);

    // The digits are kept without the point so that a carry can run through both parts: 9.996 at
    // two decimals goes from "999" to "000", gains a leading '1' and prints as "10.00".
    std::string digits(whole);
    for (int64_t i = 0; i < decimals; i++) digits.push_back(i < (int64_t)fraction.size() ? fraction[(size_t)i] : '0');
    bool round_up = decimals < (int64_t)fraction.size() && fraction[(size_t)decimals] >= '5';
    if (round_up) {
        size_t i = digits.size();
        while (i > 0) {
            i--;
            if (digits[i] == '9') {
                digits[i] = '0';
            } else {
                digits[i]++;
                break;
            }
            if (i == 0) digits.insert(digits.begin(), '1');
        }
    }

    // The sign depends on the rounded digits, so -0.001 at two decimals prints "0.00", without a
    // minus.
    if (value < 0 && digits.find_first_not_of('0') != std::string::npos) sb.push_back('-');
    // Counted from the right after rounding, so a digit added by the carry lands in the whole
    // part.
    size_t whole_count = digits.size() - (size_t)decimals;
    sb.append(digits, 0, whole_count);
    if (decimals > 0) {
        sb.push_back('.');
        sb.append(digits, whole_count, std::string::npos);
    }
}

std::string_view vesk_size_tprint(int64_t bytes) {
    if (bytes < 1024) return vesk_tprint("% %", bytes, "B");
    static const char *const units[] = {"KB", "MB", "GB"};
    double value = (double)bytes / 1024.0;
    int unit = 0;
    // Stops at the last unit, so sizes of 1024 GB and more stay in GB. 1536 bytes become 1.5 after
    // the first division and print as "1.50 KB".
    while (unit < 2 && value >= 1024.0) {
        value /= 1024.0;
        unit++;
    }
    return vesk_tprint("% %", Fixed{value, 2}, units[unit]);
}

std::string_view vesk_percentage_tprint(float percentage, bool printf_format) {
    float value = percentage * 100.0f;  // in 32-bit arithmetic
    // "%0" ends the placeholder before the literal signs; a bare "%" followed by "%%" would be
    // read as a literal sign first. 0.5 prints "50.00%", or "50.00%%" for text that passes through
    // printf, which turns the pair into one sign.
    return vesk_tprint(printf_format ? "%0%%%%" : "%0%%", Fixed{(double)value, 2});
}

// ---- Durations ----------------------------------------------------------------------------------

std::string_view vesk_time_tprint(double seconds) {
    if (std::isnan(seconds)) seconds = 0;
    // Negative durations also end up here, and fractions of a millisecond are cut off, not
    // rounded.
    if (seconds < 1.0) return vesk_tprint("%ms", truncate_to_s64(seconds * 1000.0));

    int64_t t = truncate_to_s64(seconds);
    int64_t m = t / 60;
    int64_t s = t % 60;
    if (t < 60) return vesk_tprint("%s", s);
    if (t < 3600) return vesk_tprint("%m %s", m, Two_Digits{s});
    int64_t h = m / 60;
    // 3725 seconds give m = 62 and s = 5, hence "1h 02m 05s". Hours keep growing past 24, as there
    // is no day unit.
    return vesk_tprint("%h %m %s", h, Two_Digits{m % 60}, Two_Digits{s});
}

std::string_view vesk_time_high_precision_tprint(double seconds, bool force_in_seconds) {
    // The comparison is strict, so exactly one second prints as "1000.00ms" unless seconds are
    // forced.
    if (seconds > 1.0 || force_in_seconds) return vesk_tprint("%s", Fixed{seconds, 3});
    return vesk_tprint("%ms", Fixed{seconds * 1000.0, 2});
}

// ---- Time values --------------------------------------------------------------------------------

Vesk_Time vesk_time_from_unix(int64_t unix_seconds, int64_t nanoseconds) {
    // Widening to 128 bits comes before the addition and the multiplication, since femtosecond
    // counts soon outgrow 64 bits. One nanosecond is 1000000 femtoseconds.
    __int128 femto = ((__int128)unix_seconds + VESK_TIME_UNIX_OFFSET_SECONDS) * FEMTOSECONDS_PER_SECOND +
                     (__int128)nanoseconds * 1000000;
    return time_from_s128(femto);
}

Vesk_Time vesk_time_get_real_time() {
    timespec ts = {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return vesk_time_from_unix((int64_t)ts.tv_sec, (int64_t)ts.tv_nsec);
}

// __DATE__ and __TIME__ are fixed when this file is compiled. A build before 08:00 is moved back by
// its hour plus one hour, into the previous day.
Vesk_Time vesk_time_get_build_time() {
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char *date = __DATE__;  // "Mmm dd yyyy"
    const char *time = __TIME__;  // "hh:mm:ss"
    struct tm tm = {};
    for (int m = 0; m < 12; m++)
        if (std::string_view(months + m * 3, 3) == std::string_view(date, 3)) tm.tm_mon = m;
    // A day below 10 is padded with a space in __DATE__, which atoi skips.
    tm.tm_mday = std::atoi(date + 4);
    tm.tm_year = std::atoi(date + 7) - 1900;
    tm.tm_hour = std::atoi(time);
    tm.tm_min = std::atoi(time + 3);
    tm.tm_sec = std::atoi(time + 6);
    // timegm reads the fields as UTC, so the build machine's zone offset is not taken out.
    int64_t unix_seconds = (int64_t)timegm(&tm);
    // 07:30 moves back 8 hours and 00:30 moves back 1 hour, both to 23:30 of the day before; 08:00
    // stays as it is.
    if (tm.tm_hour <= 7) unix_seconds -= (int64_t)(tm.tm_hour + 1) * 3600;
    return vesk_time_from_unix(unix_seconds, 0);
}

std::string_view vesk_date_tprint(Vesk_Time time) {
    Calendar c = calendar_utc(time_to_unix_seconds(time));
    return vesk_tprint("%-%-%", c.year, Two_Digits{c.month}, Two_Digits{c.day});
}

std::string_view vesk_time_tprint(Vesk_Time time, Time_Zone time_zone, bool in_24h_format, bool force_full) {
    // An all-zero time counts as not set and prints as empty text.
    if (time.low == 0 && time.high == 0) return {};

    Calendar c = calendar_of(time_to_unix_seconds(time), time_zone);
    // Today is worked out in the same zone as the time itself, so the date is dropped according to
    // the day in the zone being displayed.
    Calendar today = calendar_of(time_to_unix_seconds(vesk_time_get_real_time()), time_zone);

    std::string sb;
    // The date shrinks with closeness: year, month and day for another year, month and day within
    // this year, and just the clock time for today.
    if (force_full || c.year != today.year) {
        vesk_print_append(sb, "%/%/% ", c.year, Two_Digits{c.month}, Two_Digits{c.day});
    } else if (c.month != today.month || c.day != today.day) {
        vesk_print_append(sb, "%/% ", Two_Digits{c.month}, Two_Digits{c.day});
    }
    if (in_24h_format) {
        vesk_print_append(sb, "%:%", Two_Digits{c.hour}, Two_Digits{c.minute});
    } else {
        // Hours 0 and 12 both show as 12, told apart by AM and PM; 13 becomes 1 PM.
        int64_t hour = c.hour % 12 == 0 ? 12 : c.hour % 12;
        vesk_print_append(sb, "%:% %", hour, Two_Digits{c.minute}, c.hour < 12 ? "AM" : "PM");
    }
    if (time_zone == Time_Zone::UTC) sb.append(" (UTC)");
    return vesk_tprint_string(sb);
}

// ---- Strings ------------------------------------------------------------------------------------

void string_reset(std::string *str, bool free_data) {
    if (free_data) {
        // Swapping with a temporary hands it the old buffer, which is released with it; clear()
        // empties the text but keeps the capacity for reuse.
        std::string().swap(*str);
    } else {
        str->clear();
    }
}

// Folds just A to Z, independent of the locale; other bytes, such as those of accented letters in
// UTF-8, must match exactly.
bool vesk_string_equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}
