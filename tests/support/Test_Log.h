// The log lines of the code under test, for tests and benchmarks: a capture that takes every line
// the current logger would get, with its level, while it lives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Vesk_Log.h"

namespace vesk_test {

struct Log_Line {
    Vesk_Log_Level level = Vesk_Log_Level::DEBUG;
    std::string text;
    bool operator==(const Log_Line &) const = default;
};

// Every line logged while it lives, in order, with its level; the logger before it (and the
// verbosity) come back when it goes. Verbose (the default): DEBUG lines are logged and taken too;
// not verbose: they are dropped before they are formatted, as in a run without -verbose.
class Log_Capture {
  public:
    std::vector<Log_Line> lines;

    explicit Log_Capture(bool verbose = true);
    ~Log_Capture();
    Log_Capture(const Log_Capture &) = delete;
    Log_Capture &operator=(const Log_Capture &) = delete;

    // The texts of every line, or of the lines at `level`.
    std::vector<std::string> texts() const;
    std::vector<std::string> texts(Vesk_Log_Level level) const;
    // A line holds `part`; the lines that do.
    bool has(std::string_view part) const;
    int64_t count_containing(std::string_view part) const;
    // A line at `level` is exactly `text`.
    bool has(Vesk_Log_Level level, std::string_view text) const;
    // The lines at `level`; those of them that are exactly `text`.
    int64_t count(Vesk_Log_Level level) const;
    int64_t count(Vesk_Log_Level level, std::string_view text) const;
    // Every line, each ended by '\n' (for a failure message).
    std::string all() const;
    void clear() { lines.clear(); }

  private:
    Vesk_Current_Logger previous_logger;
    bool previous_verbosity = false;
};

}  // namespace vesk_test
