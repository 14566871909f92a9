// Logging: the one leveled call `vesk_log`, the current logger that the running mode installs, and
// `log_error`, through which the serializer's text readers report malformed input.
#pragma once

#include <cstdint>
#include <string_view>

#include "Vesk_Print.h"

enum class Vesk_Log_Level : uint8_t { DEBUG = 0, INFO = 1, WARN = 2, ERROR = 3 };

// A logger receives one line at a time (no line feed) with its data and level.
using Vesk_Logger_Proc = void (*)(std::string_view message, void *data, Vesk_Log_Level level);

struct Vesk_Current_Logger {
    Vesk_Logger_Proc proc = nullptr;  // none: lines go to standard error
    void *data = nullptr;
};

Vesk_Current_Logger vesk_log_get_current_logger();
void vesk_log_set_current_logger(Vesk_Current_Logger logger);

// Hands an already formatted text to the current logger, one call per line.
void vesk_log_text(std::string_view text, Vesk_Log_Level level);

template <typename... Args>
void vesk_log(Vesk_Log_Level level, std::string_view format, const Args &...args) {
    vesk_log_text(vesk_print(format, args...), level);
}

// An error report of a reader: filed at level DEBUG by the system's loggers, and written to
// standard error while no logger is installed.
void vesk_log_error_report(std::string_view text);

template <typename... Args>
void log_error(std::string_view format, const Args &...args) {
    vesk_log_error_report(vesk_print(format, args...));
}
