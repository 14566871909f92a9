// The process-wide current logger and the line splitting shared by every log call.
#include "Vesk_Log.h"

#include <cstdio>
#include <string>

namespace {
Vesk_Current_Logger current_logger;
}

Vesk_Current_Logger vesk_log_get_current_logger() { return current_logger; }

void vesk_log_set_current_logger(Vesk_Current_Logger logger) { current_logger = logger; }

static void log_line_to_current(std::string_view line, Vesk_Log_Level level) {
    if (current_logger.proc) {
        current_logger.proc(line, current_logger.data, level);
        return;
    }
    std::string out(line);
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stderr);
}

void vesk_log_text(std::string_view text, Vesk_Log_Level level) {
    // A text ending in a line feed logs no trailing empty line; an empty text logs one empty line.
    size_t start = 0;
    for (;;) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            if (start == 0 || start < text.size()) log_line_to_current(text.substr(start), level);
            return;
        }
        log_line_to_current(text.substr(start, nl - start), level);
        start = nl + 1;
        if (start >= text.size()) return;
    }
}

void vesk_log_error_report(std::string_view text) { log_line_to_current(text, Vesk_Log_Level::DEBUG); }
