// Logging: the one leveled call `vesk_log`, the current logger that the running mode installs, the
// logger record with its three destinations (standard output, memory rings, a log file), the log
// files under "logs/" with the list of open ones for the crash handling, and `log_error`, through
// which the serializer's text readers report malformed input.
//
// A logger record (`Vesk_Logger_Data`(N)) is valid zero-filled: output NONE, no rings, no file.
// N is the capacity of its memory rings: 2048 for a client, 32 for the GUI's own log, 0 for the
// server, which keeps no lines in memory. The console and the filtered ring respect the logger's
// filter level; the entry ring and the log file receive every line that reaches the logger.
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
    std::string msg;  // the ring's own copy of the line
};

// The entry ring's clean-up: frees the message of a line that the ring drops or clears.
void vesk_log_entry_reset(Vesk_Log_Entry &entry, void *allocator);

template <int64_t N>
struct Vesk_Logger_Data {
    Vesk_Logger_Output output = Vesk_Logger_Output::NONE;  // not NONE: initialised
    Vesk_Log_Level filter_level = Vesk_Log_Level::DEBUG;
    Circular_Buffer<Vesk_Log_Entry, N> *memory_buffer = nullptr;  // every line; MEMORY output only
    Circular_Buffer<int64_t, N> *filtered_indexes = nullptr;      // slots of lines at or above the filter
    FILE *file = nullptr;                                         // the log file, if open
};

// The non-template halves of the logger, shared by every N.
void vesk_log_write_console(std::string_view message);
void vesk_log_write_file_line(FILE *file, std::string_view message, Vesk_Log_Level level);

inline bool vesk_log_level_passes(Vesk_Log_Level level, Vesk_Log_Level filter_level) {
    return (uint8_t)level >= (uint8_t)filter_level;
}

// Takes one line for the logger `data`.
template <int64_t N>
void logger(std::string_view message, Vesk_Logger_Data<N> *data, Vesk_Log_Level level) {
    if (data->output == Vesk_Logger_Output::MEMORY && data->memory_buffer && data->filtered_indexes) {
        Circular_Buffer<Vesk_Log_Entry, N> &entries = *data->memory_buffer;
        Circular_Buffer<int64_t, N> &filtered = *data->filtered_indexes;
        int64_t reused = circular_buffer_add(entries, Vesk_Log_Entry{level, std::string(message)});
        // The dropped line was the oldest, so if it passed the filter it is the filtered ring's oldest.
        int64_t *oldest = circular_buffer_get(filtered, 0);
        if (oldest && *oldest == reused) circular_buffer_pop_first(filtered);
        if (vesk_log_level_passes(level, data->filter_level) && entries.count > 0) circular_buffer_add(filtered, entries.last);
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
        data->filtered_indexes = new Circular_Buffer<int64_t, N>();
    }
    data->filter_level = filter_level;
}

// Rebuilds the filtered ring after `filter_level` changed: the slots of the held lines that pass,
// oldest first.
template <int64_t N>
void vesk_log_reload(Vesk_Logger_Data<N> *data) {
    if (!data || !data->memory_buffer || !data->filtered_indexes) return;
    Circular_Buffer<Vesk_Log_Entry, N> &entries = *data->memory_buffer;
    circular_buffer_reset(*data->filtered_indexes);
    for (int64_t i = 0; i < entries.count; i++) {
        Vesk_Log_Entry *entry = circular_buffer_get(entries, i);
        if (vesk_log_level_passes(entry->level, data->filter_level))
            circular_buffer_add(*data->filtered_indexes, (int64_t)(entry - entries.buffer.data()));
    }
}

// Empties both rings (the log panel's "Clear").
template <int64_t N>
void vesk_log_clear_memory_logger(Vesk_Logger_Data<N> *data) {
    if (!data || !data->memory_buffer || !data->filtered_indexes) return;
    circular_buffer_reset(*data->memory_buffer);
    circular_buffer_reset(*data->filtered_indexes);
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
    delete data->filtered_indexes;
    data->filtered_indexes = nullptr;
}
