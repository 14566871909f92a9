// Logging: the one leveled call `vesk_log`, the current logger that the running mode installs, the
// logger record with its three destinations (standard output, memory rings, a log file), the log
// files under "logs/" with the list of open ones for the crash handling, and `log_error`, through
// which the serializer's text readers report malformed input.
//
// A logger record (`Vesk_Logger_Data`(N)) is valid zero-filled: output NONE, no rings, no file.
// N is the capacity of its memory rings: 2048 for a client, 32 for the GUI's own log, 0 for the
// server, which keeps no lines in memory. The console and the shown ring respect the logger's
// filter level; the entry ring and the log file receive every line that reaches the logger. The
// shown ring holds its own copies, so a flood of lines below the filter (DEBUG lines of a big
// transfer) never pushes out the lines the user reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "Circular_Buffer.h"
#include "Dv_Enum_Names.h"
#include "base/Vesk_Print.h"

enum class Vesk_Log_Level : uint8_t { DEBUG = 0, INFO = 1, WARN = 2, ERROR = 3 };

enum class Vesk_Logger_Output : uint8_t { NONE = 0, CONSOLE = 1, MEMORY = 2 };
VESK_ENUM_NAMES(Vesk_Logger_Output, false, DV_ENUM(NONE), DV_ENUM(CONSOLE), DV_ENUM(MEMORY))

void vesk_print_arg(std::string &sb, Vesk_Logger_Output output);

// =================================================================================================
// The current logger and the log call
// =================================================================================================

// A logger receives one line at a time (no line feed) with its data and level.
using Vesk_Logger_Proc = void (*)(std::string_view message, void *data, Vesk_Log_Level level);

struct Vesk_Current_Logger {
    Vesk_Logger_Proc proc = nullptr;  // none: lines go to standard error
    void *data = nullptr;
};

Vesk_Current_Logger vesk_log_get_current_logger();
// Whoever swaps the current logger restores the previous one when done.
void vesk_log_set_current_logger(Vesk_Current_Logger logger);

// Off at process start; the entry point turns it on right after reading the command line. While it
// is off, DEBUG lines are dropped before they are formatted.
void vesk_log_set_verbosity(bool verbose);
bool vesk_log_get_verbosity();

// Hands an already formatted text to the current logger, one call per line: the text is split at
// each '\n'; a text ending in '\n' logs no trailing empty line, an empty text one empty line.
// Nothing in it is escaped: for text the program composed itself.
void vesk_log_text(std::string_view text, Vesk_Log_Level level);

// The same, except that the lines reach no console: for text its caller shows another way (a report
// the command line prints from its request's rows). Files and memory rings get them as usual.
void vesk_log_text_off_console(std::string_view text, Vesk_Log_Level level);

// Appends `text` with every control byte (below 0x20, and 0x7F) written as an escape: \n, \r, \t,
// or \xHH. Logged values can then never start a line of their own or drive a terminal.
void vesk_log_escape_append(std::string &sb, std::string_view text);

// A block of lines the program composed (a report of several lines) as an argument of a log call:
// each of its line feeds starts a log line; its other control bytes are escaped.
struct Vesk_Log_Lines {
    std::string_view text;
};

// An argument of a log call: printed as usual, then its control bytes escaped.
template <typename T>
struct Vesk_Log_Escaped {
    const T &value;
};

template <typename T>
void vesk_print_arg(std::string &sb, const Vesk_Log_Escaped<T> &arg) {
    std::string text;
    vesk_print_arg(text, arg.value);
    vesk_log_escape_append(sb, text);
}

void vesk_print_arg(std::string &sb, const Vesk_Log_Lines &arg);
void vesk_print_arg(std::string &sb, const Vesk_Log_Escaped<Vesk_Log_Lines> &arg);

// Formats with the placeholder syntax and logs each line of the result. Line feeds in the format
// split lines; the arguments' control bytes are escaped, so a value never splits a line.
template <typename... Args>
void vesk_log(Vesk_Log_Level level, std::string_view format, const Args &...args) {
    if (level == Vesk_Log_Level::DEBUG && !vesk_log_get_verbosity()) return;
    vesk_log_text(vesk_print(format, Vesk_Log_Escaped<Args>{args}...), level);
}

// An error report of a reader: filed at level DEBUG by the system's loggers (whatever the
// verbosity), and written to standard error while no logger is installed.
void vesk_log_error_report(std::string_view text);

template <typename... Args>
void log_error(std::string_view format, const Args &...args) {
    vesk_log_error_report(vesk_print(format, Vesk_Log_Escaped<Args>{args}...));
}

// The start-up console logger: every line to standard output, whatever its level.
void cli_logger(std::string_view message, void *data, Vesk_Log_Level level);

// =================================================================================================
// Logger records
// =================================================================================================

struct Vesk_Log_Entry {
    Vesk_Log_Level level = Vesk_Log_Level::DEBUG;
    std::string msg;      // the ring's own copy of the line
    uint64_t number = 0;  // the line's place in its logger's order, from 1
};

// The entry ring's clean-up: frees the message of a line that the ring drops or clears.
void vesk_log_entry_reset(Vesk_Log_Entry &entry, void *allocator);

template <int64_t N>
struct Vesk_Logger_Data {
    Vesk_Logger_Output output = Vesk_Logger_Output::NONE;  // not NONE: initialised
    Vesk_Log_Level filter_level = Vesk_Log_Level::DEBUG;
    Circular_Buffer<Vesk_Log_Entry, N> *memory_buffer = nullptr;  // every line; MEMORY output only
    Circular_Buffer<Vesk_Log_Entry, N> *shown_lines = nullptr;    // lines at or above the filter
    uint64_t line_count = 0;                                      // lines the rings were given
    FILE *file = nullptr;                                         // the log file, if open
};

// The non-template halves of the logger, shared by every N.
void vesk_log_write_console(std::string_view message);
void vesk_log_write_file_line(FILE *file, std::string_view message, Vesk_Log_Level level);

inline bool vesk_log_level_passes(Vesk_Log_Level level, Vesk_Log_Level filter_level) {
    return (uint8_t)level >= (uint8_t)filter_level;
}

// Keeps one line in the memory rings of a MEMORY logger (the entry ring, and the shown ring when
// it passes the filter); nothing for other loggers.
template <int64_t N>
void vesk_log_memory_add(Vesk_Logger_Data<N> *data, std::string_view message, Vesk_Log_Level level) {
    if (data->output != Vesk_Logger_Output::MEMORY || !data->memory_buffer || !data->shown_lines) return;
    uint64_t number = ++data->line_count;
    if (vesk_log_level_passes(level, data->filter_level))
        circular_buffer_add(*data->shown_lines, Vesk_Log_Entry{level, std::string(message), number});
    circular_buffer_add(*data->memory_buffer, Vesk_Log_Entry{level, std::string(message), number});
}

// Takes one line for the logger `data`.
template <int64_t N>
void logger(std::string_view message, Vesk_Logger_Data<N> *data, Vesk_Log_Level level) {
    if (data->output == Vesk_Logger_Output::MEMORY && data->memory_buffer && data->shown_lines) {
        vesk_log_memory_add(data, message, level);
    } else if (data->output == Vesk_Logger_Output::CONSOLE && vesk_log_level_passes(level, data->filter_level)) {
        vesk_log_write_console(message);
    }
    if (data->file) {
        vesk_log_write_file_line(data->file, message, level);
    } else if (data->output == Vesk_Logger_Output::MEMORY) {
        // A memory logger without a file (the GUI's own) echoes every line.
        vesk_log_write_console(message);
    }
}

// The current-logger form of a logger record, for `vesk_log_set_current_logger`.
template <int64_t N>
Vesk_Current_Logger vesk_log_make_current_logger(Vesk_Logger_Data<N> *data) {
    return {[](std::string_view message, void *d, Vesk_Log_Level level) {
                logger<N>(message, (Vesk_Logger_Data<N> *)d, level);
            },
            data};
}

// Initialises a logger once: output, filter level, and the two empty rings for MEMORY output. A
// second call changes nothing and logs that at DEBUG.
template <int64_t N>
void vesk_log_init(Vesk_Logger_Data<N> *data, Vesk_Logger_Output output, Vesk_Log_Level filter_level) {
    if (!data) return;
    if (data->output != Vesk_Logger_Output::NONE) {
        vesk_log(Vesk_Log_Level::DEBUG, "Trying to initialize log with % but it was already initialized with %, ignoring",
                 output, data->output);
        return;
    }
    data->output = output;
    if (output == Vesk_Logger_Output::MEMORY && !data->memory_buffer) {
        data->memory_buffer = new Circular_Buffer<Vesk_Log_Entry, N>();
        data->memory_buffer->reset_entry = vesk_log_entry_reset;
        data->shown_lines = new Circular_Buffer<Vesk_Log_Entry, N>();
        data->shown_lines->reset_entry = vesk_log_entry_reset;
    }
    data->filter_level = filter_level;
}

// The lines of both rings that pass `filter_level`, oldest first, each line once.
std::vector<const Vesk_Log_Entry *> vesk_log_merge_passing(const Vesk_Log_Entry *entries, int64_t entry_count,
                                                           const Vesk_Log_Entry *shown, int64_t shown_count,
                                                           Vesk_Log_Level filter_level);

// Rebuilds the shown ring after `filter_level` changed: the newest N lines that pass, from both
// rings, oldest first. Lines the shown ring kept beyond the entry ring's reach stay.
template <int64_t N>
void vesk_log_reload(Vesk_Logger_Data<N> *data) {
    if (!data || !data->memory_buffer || !data->shown_lines) return;
    // Both rings as plain arrays, oldest first.
    std::vector<Vesk_Log_Entry> entries, shown;
    for (int64_t i = 0; i < data->memory_buffer->count; i++) entries.push_back(*circular_buffer_get(*data->memory_buffer, i));
    for (int64_t i = 0; i < data->shown_lines->count; i++)
        shown.push_back(std::move(*circular_buffer_get(*data->shown_lines, i)));
    std::vector<const Vesk_Log_Entry *> passing = vesk_log_merge_passing(
        entries.data(), (int64_t)entries.size(), shown.data(), (int64_t)shown.size(), data->filter_level);
    circular_buffer_reset(*data->shown_lines);
    size_t start = passing.size() > (size_t)N ? passing.size() - (size_t)N : 0;
    for (size_t i = start; i < passing.size(); i++) circular_buffer_add(*data->shown_lines, *passing[i]);
}

// Empties both rings (the log panel's "Clear").
template <int64_t N>
void vesk_log_clear_memory_logger(Vesk_Logger_Data<N> *data) {
    if (!data || !data->memory_buffer || !data->shown_lines) return;
    circular_buffer_reset(*data->memory_buffer);
    circular_buffer_reset(*data->shown_lines);
}

// =================================================================================================
// Log files
// =================================================================================================

constexpr std::string_view VESK_LOGS_FOLDER = "logs/";
constexpr std::string_view VESK_LOG_FILE_NAME = "log";
constexpr std::string_view VESK_LOG_FILE_EXTENSION = ".txt";

// The time of log lines and of moved-aside log names: year-MM-DDThh:mm:ss.mmmZ in UTC.
std::string_view vesk_log_iso_time_tprint(const timespec &time);

// Every open log file, in the order opened (a removed entry's place taken by the last one); the
// crash handling writes into and copies these.
const std::vector<FILE *> &vesk_log_get_all_files();

// The non-template halves of opening and closing a logger's file.
bool vesk_log_open_file_handle(std::string_view path, FILE *&file);
void vesk_log_close_file_handle(FILE *&file);

// Opens "logs/log.txt" under the base folder `path` (ending in '/'), first moving an existing
// log.txt aside to "log-<ISO time with '-' for ':'>.txt". True when the logger has a file afterwards;
// a logger that already has one keeps it (WARN).
template <int64_t N>
bool vesk_log_open_file(Vesk_Logger_Data<N> *data, std::string_view path) {
    if (!data) return false;
    if (data->file) {
        vesk_log(Vesk_Log_Level::WARN, "Log file already exists, ignoring");
        return true;
    }
    return vesk_log_open_file_handle(path, data->file);
}

// Closes a logger's file (leaving the list of open files) and, unless the process is exiting,
// frees its rings with every stored line.
template <int64_t N>
void vesk_log_deinit(Vesk_Logger_Data<N> *data, bool is_exiting_app) {
    if (!data) return;
    if (data->file) vesk_log_close_file_handle(data->file);
    if (is_exiting_app) return;
    if (data->memory_buffer) {
        circular_buffer_reset(*data->memory_buffer);
        delete data->memory_buffer;
        data->memory_buffer = nullptr;
    }
    if (data->shown_lines) {
        circular_buffer_reset(*data->shown_lines);
        delete data->shown_lines;
        data->shown_lines = nullptr;
    }
}
