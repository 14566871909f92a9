// UTC calendar time of a time value (femtoseconds since 1969-07-20 20:17:39 UTC as two 64-bit
// halves), header-only so that the plug-in library, which links nothing of the rest, converts
// times exactly as the application does.
#pragma once

#include <cstdint>

constexpr __int128 VESK_FEMTOSECONDS_PER_SECOND = 1000000000000000;
// Seconds from 1969-07-20 20:17:39 UTC to the Unix epoch.
constexpr int64_t VESK_TIME_UNIX_OFFSET_SECONDS = 14182941;

struct Vesk_Calendar {
    int64_t year = 0;
    int64_t month = 0;  // 1 to 12
    int64_t day = 0;    // 1 to 31
    int64_t hour = 0;
    int64_t minute = 0;
    int64_t second = 0;
};

inline __int128 vesk_time_halves_to_s128(uint64_t low, int64_t high) {
    return (__int128)(((unsigned __int128)(uint64_t)high << 64) | low);
}

// Whole Unix seconds (rounded down) of a time value, saturated to the s64 range.
inline int64_t vesk_time_halves_to_unix_seconds(uint64_t low, int64_t high) {
    __int128 femto = vesk_time_halves_to_s128(low, high);
    __int128 seconds = femto / VESK_FEMTOSECONDS_PER_SECOND;
    if (femto % VESK_FEMTOSECONDS_PER_SECOND < 0) seconds -= 1;
    seconds -= VESK_TIME_UNIX_OFFSET_SECONDS;
    if (seconds > INT64_MAX) return INT64_MAX;
    if (seconds < INT64_MIN) return INT64_MIN;
    return (int64_t)seconds;
}

// Proleptic Gregorian date of a day count since 1970-01-01 (valid for every s64 day count that
// seconds / 86400 can give).
inline void vesk_civil_from_days(int64_t z, Vesk_Calendar &c) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    c.day = doy - (153 * mp + 2) / 5 + 1;
    c.month = mp < 10 ? mp + 3 : mp - 9;
    c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
}

inline Vesk_Calendar vesk_calendar_utc(int64_t unix_seconds) {
    Vesk_Calendar c;
    int64_t days = unix_seconds / 86400;
    int64_t rest = unix_seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    vesk_civil_from_days(days, c);
    c.hour = rest / 3600;
    c.minute = rest / 60 % 60;
    c.second = rest % 60;
    return c;
}
