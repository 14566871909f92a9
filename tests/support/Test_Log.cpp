// The tests' and benchmarks' capture of log lines.
#include "Test_Log.h"

namespace vesk_test {

// Captures log lines by swapping the process's current logger for a callback that reaches the
// capture through its data pointer and appends to `lines`. The constructor remembers the logger
// and verbosity it found and the destructor puts both back, so nested captures must end in the
// reverse order of their creation. The logger holds `this`, so the object has to stay at one
// address, which is why copying is deleted. The queries walk `lines` afresh at each call.
Log_Capture::Log_Capture(bool verbose) {
    previous_logger = vesk_log_get_current_logger();
    previous_verbosity = vesk_log_get_verbosity();
    vesk_log_set_verbosity(verbose);
    vesk_log_set_current_logger({[](std::string_view message, void *data, Vesk_Log_Level level) {
                                     ((Log_Capture *)data)->lines.push_back({level, std::string(message)});
                                 },
                                 this});
}

Log_Capture::~Log_Capture() {
    vesk_log_set_current_logger(previous_logger);
    vesk_log_set_verbosity(previous_verbosity);
}

std::vector<std::string> Log_Capture::texts() const {
    std::vector<std::string> out;
    for (const Log_Line &l : lines) out.push_back(l.text);
    return out;
}

std::vector<std::string> Log_Capture::texts(Vesk_Log_Level level) const {
    std::vector<std::string> out;
    for (const Log_Line &l : lines)
        if (l.level == level) out.push_back(l.text);
    return out;
}

bool Log_Capture::has(std::string_view part) const { return count_containing(part) > 0; }

int64_t Log_Capture::count_containing(std::string_view part) const {
    int64_t n = 0;
    // Each comparison adds 0 or 1, so a line holding `part` twice counts once, and an empty `part`
    // matches every line.
    for (const Log_Line &l : lines) n += l.text.find(part) != std::string::npos;
    return n;
}

bool Log_Capture::has(Vesk_Log_Level level, std::string_view text) const { return count(level, text) > 0; }

int64_t Log_Capture::count(Vesk_Log_Level level) const {
    int64_t n = 0;
    for (const Log_Line &l : lines) n += l.level == level;
    return n;
}

int64_t Log_Capture::count(Vesk_Log_Level level, std::string_view text) const {
    int64_t n = 0;
    for (const Log_Line &l : lines) n += l.level == level && l.text == text;
    return n;
}

std::string Log_Capture::all() const {
    std::string out;
    for (const Log_Line &l : lines) out += l.text + "\n";
    return out;
}

}  // namespace vesk_test
