// The clock, the tick rate and budget, and the random generator of the process. The application
// clock is monotonic seconds, zero at its first reading; tests put in a clock of their own. The tick
// loop (at the top of the program) sets the budget at the start of every tick; long work anywhere
// measures itself against it (`vesk_has_time_left_in_tick`) and continues on the next tick. This is
// the one place the budget lives. Everything runs on one thread.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

// =================================================================================================
// The application clock
// =================================================================================================

// The clock and the tick loop's sleep. A zero record means the system's.
struct Vesk_Clock {
    double (*now)(void *data) = nullptr;
    void (*sleep)(void *data, const timespec &duration) = nullptr;
    void *data = nullptr;
};
void vesk_app_set_clock(const Vesk_Clock &clock);
double vesk_app_clock_now();
// The system's monotonic clock (zero at its first reading) whatever clock the application was
// given: for bounds in real time that a test's clock must not stretch.
double vesk_clock_system_now();
// Sleeps `seconds` (truncated to nanoseconds) on the clock; a signal may cut it short.
void vesk_clock_sleep(double seconds);
// The same, ended early when one of the descriptors is ready for what its `events` ask (POLLIN,
// POLLOUT); true when one was. A clock of the tests' own, or no descriptor, sleeps its whole time.
bool vesk_clock_sleep_or_wake(double seconds, pollfd *fds, size_t count);
// Waits inside a tick, at most `seconds`, until one of the descriptors is ready; true when one was.
// Returns at once under a clock of the tests' own, whose time only the tick loop's sleep moves.
bool vesk_clock_wait_or_wake(double seconds, pollfd *fds, size_t count);

// =================================================================================================
// The tick rate and budget
// =================================================================================================

// Ticks per second and its inverse, seconds per tick; both 0 until a rate is set (a rate of 0 unsets
// it). The tick loop sets
// the mode's rate when it starts; the GUI sets its own from its frame-rate preference.
void vesk_set_tick_rate(double new_tick_rate);
double vesk_tick_get_rate();
double vesk_tick_get_time_per_tick();

// Set by the tick loop at the start of every tick: when the tick began on the application clock,
// and the seconds its update work may use. Both are 0 until a tick sets them, so work outside the
// tick loop has no time left and does one step per call.
void vesk_tick_set_budget(double tick_start, double time_per_update);
double vesk_tick_get_start();
double vesk_tick_get_time_per_update();

// Seconds spent so far in this tick.
double vesk_get_elapsed_time();
// True while this tick's elapsed time is below its `time_per_update`.
bool vesk_has_time_left_in_tick();
// `time_per_update` minus the elapsed time; negative once the budget is spent.
double vesk_time_left_in_tick();

// =================================================================================================
// The random generator
// =================================================================================================

// xorshift128+; the application seeds it from the wall clock at start-up.
void vesk_random_seed(uint64_t low, uint64_t high);
uint64_t vesk_random_u64();
