// Signal handling: the crash path and the orderly shutdown.
//
// A fatal signal (SIGSEGV, SIGTRAP, SIGFPE, SIGBUS, SIGILL) takes the crash path at once: a message
// on the console, a stack trace, a core dump through `gcore` in the crash-dump folder, the cause and
// the trace written into every open log file (each copied beside the dump), the crash hooks of the
// layers below (base/Vesk_Exit.h: a server lets go of its port and configuration file), and the
// process ends with status 4.
//
// SIGINT and SIGTERM ask for an orderly shutdown instead: the tick loop sees the request, the mode
// shuts down, and the process ends normally. A second SIGINT while that shutdown is under way takes
// the crash path (without a core dump), so a stuck process can still be stopped.
//
// Whatever ends the process while the password prompt has the terminal's echo off puts it back.
#pragma once

#include <termios.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/Vesk_Exit.h"

// The program's part of the crash path, called with the signal and the stack trace lines
// (innermost first) after the core dump and before the process ends.
using Vesk_Crash_Callback = void (*)(int64_t signal, std::span<const char *const> traces);

// Installs the signal handlers once (later calls do nothing).
void vesk_crash_install_handlers();
void vesk_crash_set_callback(Vesk_Crash_Callback callback);

// Writes the cause (and, for a fault, the stack trace) into every open log file, copies each log
// beside the core dump when there is one, closes the logs, and runs the crash hooks.
void vesk_crash_handler(int64_t signal, std::span<const char *const> traces);
// The dump file of the crash in progress; empty when none was written.
std::string_view vesk_crash_get_dump_path();

// The terminal settings to put back on standard input if the process ends while they are changed;
// null when nothing needs restoring.
void vesk_crash_set_terminal_to_restore(const struct termios *settings);

// The signal (SIGINT or SIGTERM) that asked for an orderly shutdown, 0 while none has.
int vesk_shutdown_get_signal();
inline bool vesk_shutdown_is_requested() { return vesk_shutdown_get_signal() != 0; }
// Forgets a shutdown request (for a process that handled it and goes on, such as a test).
void vesk_shutdown_clear();
