// How the process ends: its exit statuses, the same for every mode.
#pragma once

#include <cstdint>

// 0 when the work succeeded, 1 when it failed or the server refused it, 2 for usage and option
// errors.
constexpr int32_t VESK_EXIT_SUCCESS = 0;
constexpr int32_t VESK_EXIT_FAILURE = 1;
constexpr int32_t VESK_EXIT_USAGE = 2;
