// Display formats: the one fixed set of text forms in which sizes, percentages, durations, dates
// and times of day are shown (GUI, command-line reports, log lines, help text), the folder text of
// a changelist id, and the conversions between time values and calendar time behind them.
//
// Every `_tprint` / `_talloc` result lives in the per-tick temporary storage; callers copy what
// they keep. Numbers with decimals are rounded to the nearest, an exact half away from zero, and
// are never written in scientific notation nor with a thousands separator, whatever the locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Dv_Types.h"

// ---- Changelist folders -------------------------------------------------------------------------

constexpr uint32_t NUM_CLS_PER_FOLDER = 256;                                           // ids sharing one folder
constexpr uint32_t NUM_CL_FOLDER_BUCKETS = 4096;                                       // folders before wrapping
constexpr uint32_t NUM_CLS_PER_BUCKET_LOOP = NUM_CLS_PER_FOLDER * NUM_CL_FOLDER_BUCKETS;  // 1,048,576

// "<folder>/<id>/": the folder (id / 256) mod 4096 as three lower-case hex digits, then the id in
// decimal (1 -> "000/1/", 300 -> "001/300/").
std::string_view vesk_cl_id_to_path_talloc(uint32_t cl_id);

// ---- Numbers ------------------------------------------------------------------------------------

// Appends `value` with exactly `decimals` digits after the point (0 to 100), rounded to the nearest
// with an exact half away from zero (0.125 -> "0.13"). A '-' only when the rounded text is not zero.
void vesk_fixed_decimals_append(std::string &sb, double value, int64_t decimals);

// A byte count: "1023 B", "1.50 KB", "1024.00 KB", "1.00 MB", ... up to "GB".
std::string_view vesk_size_tprint(int64_t bytes);

// 1.0 is 100 percent: "50.00%", or "50.00%%" with `printf_format` for text that later passes through
// a printf-style formatter.
std::string_view vesk_percentage_tprint(float percentage, bool printf_format = false);

// ---- Durations ----------------------------------------------------------------------------------

// A duration in the largest fitting units, truncated: "250ms", "59s", "2m 05s", "27h 46m 40s".
std::string_view vesk_time_tprint(double seconds);

// A duration with decimals for timing lines: "2.500s" above one second (or when forced), else
// "250.00ms".
std::string_view vesk_time_high_precision_tprint(double seconds, bool force_in_seconds = false);

// ---- Time values --------------------------------------------------------------------------------

enum class Time_Zone : uint8_t { UTC = 0, LOCAL = 1 };


Vesk_Time vesk_time_from_unix(int64_t unix_seconds, int64_t nanoseconds);
// The real-time clock as a time value.
Vesk_Time vesk_time_get_real_time();
// When this build was made, as a UTC calendar time; a build before 08:00 counts as the previous day's.
Vesk_Time vesk_time_get_build_time();

// The calendar date in UTC: "2025-03-07".
std::string_view vesk_date_tprint(Vesk_Time time);

// Date and time of day in `time_zone`, shortened against today: "09:05" today, "02/28 17:40" in
// this year, "2024/12/31 23:59" in another year or with `force_full`; " (UTC)" follows in UTC. The
// 12-hour form writes "9:05 AM". A zero time gives an empty text.
std::string_view vesk_time_tprint(Vesk_Time time, Time_Zone time_zone, bool in_24h_format = true,
                                  bool force_full = false);

// ---- Strings ------------------------------------------------------------------------------------

// Equal but for the case of the ASCII letters A-Z (other bytes compare exactly).
bool vesk_string_equals_ascii_nocase(std::string_view a, std::string_view b);

// Empties `str`; with `free_data` its memory is given back as well.
void string_reset(std::string *str, bool free_data);
