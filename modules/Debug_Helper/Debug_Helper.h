// Assertions and debugger aids. Every internal invariant is checked with `assert_and_break`: a
// broken one is a programming error, reported with its source location through the process's
// assertion handler, which a developer at a terminal can turn into a stop in the debugger.
//
// Only an interactive run (standard input and standard error both terminals) asks the user what to
// do. A non-interactive run (server, tests, no terminal) logs the failure and continues at once,
// without prompting and without waiting for a debugger.
#pragma once

#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/Vesk_Print.h"

// The exit status of a program that the user ended at a failed assertion.
constexpr int VESK_ASSERT_EXIT_STATUS = 3;

// The process's assertion handler: reports one failure and answers whether to execute a
// breakpoint trap. `message` is the formatted text (empty for plain checks).
using Assert_Handler = bool (*)(std::string_view message, const std::source_location &loc);

// The handler in use; `assert_handler_default` unless start-up installs another one.
Assert_Handler assert_get_handler();
void assert_set_handler(Assert_Handler handler);

// Logs "<file>:<line>,<column> Assert Failed: <message>"; at an interactive terminal then asks
// (unless the location was ignored before) to ignore it from now on, to break, or to end the
// program (the call stack is logged and the process exits with status 3).
bool assert_handler_default(std::string_view message, const std::source_location &loc);

// True when standard input and standard error are both terminals: only then is anyone asked.
bool assert_is_interactive();

// A format text together with the place it was written, so that formatted checks can take
// arguments and still know their caller's location.
struct Assert_Format {
    std::string_view fmt;
    std::source_location loc;

    template <typename S>
        requires std::is_convertible_v<const S &, std::string_view>
    Assert_Format(const S &s, std::source_location l = std::source_location::current()) : fmt(s), loc(l) {}
};

// Reports the failure with an already formatted message (no formatting when `cond` holds).
void assert_and_break_report(std::string_view message, const std::source_location &loc);

// The check used throughout the program: nothing happens when `cond` holds.
inline void assert_and_break(bool cond, std::source_location loc = std::source_location::current()) {
    if (!cond) assert_and_break_report({}, loc);
}

template <typename... Args>
void assert_and_break(bool cond, Assert_Format format, const Args &...args) {
    if (!cond) assert_and_break_report(vesk_tprint(format.fmt, args...), format.loc);
}

// Gives a debugger the chance to attach before the report (see `attach_to_debugger`).
void break_next_line(const std::source_location &loc);

// True at once when a debugger (a tracer) is attached; otherwise checks up to 10 more times,
// 100 ms apart, and answers whether one has attached by then. Starts no debugger.
bool attach_to_debugger();

// True when the process has a tracer right now (no waiting).
bool debugger_is_attached();

// Runs a debugger command; on this platform no process is started and the answer is false.
bool launch_process(std::span<const std::string> args);
