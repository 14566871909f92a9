// The application clock with its injectable source, the tick rate and the tick budget that the tick
// loop sets and long work reads, and the process's pseudo-random generator.
#include "base/Vesk_Clock.h"

#include <poll.h>

// =================================================================================================
// The application clock
// =================================================================================================

namespace {
// A null `now` or `sleep` falls back to the system separately, so a clock may replace one and
// leave the other.
Vesk_Clock app_clock;
bool system_clock_started = false;
timespec system_clock_zero;
}  // namespace

double vesk_clock_system_now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whichever caller comes first fixes the zero point, and that first call returns exactly 0.
    if (!system_clock_started) {
        system_clock_started = true;
        system_clock_zero = now;
    }
    // The nanosecond difference may be negative and still adds up: from 5 s 900,000,000 ns to 7 s
    // 100,000,000 ns is 2 - 0.8 = 1.2.
    return (double)(now.tv_sec - system_clock_zero.tv_sec) + (double)(now.tv_nsec - system_clock_zero.tv_nsec) * 1e-9;
}

void vesk_app_set_clock(const Vesk_Clock &clock) { app_clock = clock; }

double vesk_app_clock_now() { return app_clock.now ? app_clock.now(app_clock.data) : vesk_clock_system_now(); }

bool vesk_clock_sleep_or_wake(double seconds, pollfd *fds, size_t count) {
    // A replaced sleep has to receive the whole wait, so the descriptors are not polled and the
    // result is false even if one is ready.
    if (count == 0 || app_clock.sleep) {
        vesk_clock_sleep(seconds);
        return false;
    }
    // The nanosecond field must stay below one billion, hence the split: 1.5 becomes 1 s and
    // 500,000,000 ns. A timeout (0) and an error or signal (-1) from ppoll both come back as
    // false.
    int64_t nanoseconds = (int64_t)(seconds * 1e9);  // truncated
    timespec duration = {(time_t)(nanoseconds / 1000000000), (long)(nanoseconds % 1000000000)};
    // A signal cuts the wait short, as it does a sleep.
    return ppoll(fds, (nfds_t)count, &duration, nullptr) > 0;
}

bool vesk_clock_wait_or_wake(double seconds, pollfd *fds, size_t count) {
    // Replacing `now` alone is enough to refuse, since a real wait would not advance that clock.
    if (app_clock.sleep || app_clock.now || count == 0) return false;
    return vesk_clock_sleep_or_wake(seconds, fds, count);
}

void vesk_clock_sleep(double seconds) {
    int64_t nanoseconds = (int64_t)(seconds * 1e9);  // truncated
    timespec duration = {(time_t)(nanoseconds / 1000000000), (long)(nanoseconds % 1000000000)};
    if (app_clock.sleep)
        app_clock.sleep(app_clock.data, duration);
    else
        // A signal cuts the sleep short; the loop then looks at the shutdown request.
        nanosleep(&duration, nullptr);
}

// =================================================================================================
// The tick rate and budget
// =================================================================================================

namespace {
double tick_rate = 0;
double tick_time_per_tick = 0;
double tick_start = 0;
double tick_time_per_update = 0;
}  // namespace

void vesk_set_tick_rate(double new_tick_rate) {
    tick_rate = new_tick_rate;
    // A rate of 50 gives 0.02; zero or below gives 0 instead of a division by zero.
    tick_time_per_tick = new_tick_rate > 0 ? 1.0 / new_tick_rate : 0;
}

double vesk_tick_get_rate() { return tick_rate; }

double vesk_tick_get_time_per_tick() { return tick_time_per_tick; }

// `start` must be a reading of `vesk_app_clock_now`, because the elapsed time is that clock minus
// `start`.
void vesk_tick_set_budget(double start, double time_per_update) {
    tick_start = start;
    tick_time_per_update = time_per_update;
}

double vesk_tick_get_start() { return tick_start; }

double vesk_tick_get_time_per_update() { return tick_time_per_update; }

double vesk_get_elapsed_time() { return vesk_app_clock_now() - tick_start; }

// The clock is read anew on each call. The comparison is strict, so a budget of 0 leaves no time
// even at the instant the tick starts.
bool vesk_has_time_left_in_tick() { return vesk_get_elapsed_time() < tick_time_per_update; }

double vesk_time_left_in_tick() { return tick_time_per_update - vesk_get_elapsed_time(); }

// =================================================================================================
// The random generator
// =================================================================================================

namespace {
// The two words must never both be 0, or the generator would return 0 forever; this start value
// works without seeding.
uint64_t random_state[2] = {1, 0};
}  // namespace

void vesk_random_seed(uint64_t low, uint64_t high) {
    // Setting the lowest bit keeps the state nonzero for any seed, so 6 and 7 with the same `high`
    // give the same sequence.
    random_state[0] = low | 1;
    random_state[1] = high;
}

uint64_t vesk_random_u64() {
    uint64_t s1 = random_state[0];
    const uint64_t s0 = random_state[1];
    random_state[0] = s0;
    s1 ^= s1 << 23;
    // From the state {1, 0}, s1 becomes 8388609 and this word 8388673, which is also the result as
    // s0 is 0. The sum wraps modulo 2^64.
    random_state[1] = s1 ^ s0 ^ (s1 >> 17) ^ (s0 >> 26);
    return random_state[1] + s0;
}
