// How long the tests wait. Every bound a test waits on is written for a quiet machine and goes
// through here, scaled by one factor read from the environment variable VESK_TEST_TIME_FACTOR
// (unset or empty: 1; scripts/test.sh sets it from the machine's load), so a loaded machine makes
// the waits longer instead of failing tests. Nothing here counts what passes in a time: a test
// waits for a signal and the bound only says when to give up.
//
// C and C++: the plug-in programs of tests/plugin/ are C and link nothing of the support library,
// so the factor is read by a header-only procedure that both languages share.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#define VESK_TEST_TIME_FACTOR_VARIABLE "VESK_TEST_TIME_FACTOR"
#define VESK_TEST_TIME_FACTOR_MAX 1000.0

// The factor, from 1 to 1000; a value that is not a plain decimal number in that range (a typo, a
// negative or zero factor that would shrink the bounds, "inf") ends the program with status 2 and
// a message, rather than letting every test pass or fail for a reason nobody sees.
static inline double vesk_test_time_factor_read(void) {
    const char *text = getenv(VESK_TEST_TIME_FACTOR_VARIABLE);
    if (!text || !*text) return 1.0;
    double factor = 0.0, place = 1.0;
    int digits = 0, points = 0;
    for (const char *c = text; *c; c++) {
        if (*c == '.' && points == 0) {
            points = 1;
        } else if (*c >= '0' && *c <= '9' && digits < 12) {
            digits++;
            if (points) factor += (place /= 10.0) * (*c - '0');
            else factor = factor * 10.0 + (*c - '0');
        } else {
            digits = -1;
            break;
        }
    }
    if (digits <= 0 || factor < 1.0 || factor > VESK_TEST_TIME_FACTOR_MAX) {
        fprintf(stderr,
                "Refused " VESK_TEST_TIME_FACTOR_VARIABLE "=\"%s\": the tests' time factor must be a decimal number from "
                "1 to 1000; unset it for a quiet machine.\n",
                text);
        exit(2);
    }
    return factor;
}

// `seconds` of a quiet machine on this one.
static inline double vesk_test_seconds(double seconds) { return seconds * vesk_test_time_factor_read(); }

#ifdef __cplusplus

#include <chrono>

namespace vesk_test {

// Read once: the tests set other variables of their environment while helper threads wait.
inline double time_factor() {
    static const double factor = vesk_test_time_factor_read();
    return factor;
}

inline double scaled_seconds(double seconds) { return seconds * time_factor(); }

// Whole seconds, rounded up: a product time-out that a test shortens through an option, so that
// the test's own steps before it still fit on a loaded machine.
inline int scaled_whole_seconds(double seconds) {
    double scaled = scaled_seconds(seconds);
    int whole = (int)scaled;
    return whole < scaled ? whole + 1 : whole;
}

// For poll(2) and the like: at least 1 ms, at most what an int holds.
inline int scaled_milliseconds(double milliseconds) {
    double scaled = milliseconds * time_factor();
    return scaled < 1 ? 1 : scaled > 2e9 ? 2000000000 : (int)scaled;
}

// The moment a wait of `seconds` (of a quiet machine) gives up.
inline std::chrono::steady_clock::time_point deadline_after(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(scaled_seconds(seconds)));
}

}  // namespace vesk_test

#endif
