// Helpers of the store tests: the support library's scratch folders, whole files and file modes,
// and the captured log lines (with their levels) of the current logger.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Test_Files.h"
#include "base/Vesk_Log.h"

namespace store_test {

using vesk_test::file_exists;
using vesk_test::mode_of;
using vesk_test::read_file;
using vesk_test::Scratch_Folder;
using vesk_test::write_file;

template <typename T>
std::string bytes_of_value(const T &v) {
    return std::string((const char *)&v, sizeof v);
}

struct Captured_Line {
    Vesk_Log_Level level;
    std::string text;
};

struct Store_Log_Capture {
    std::vector<Captured_Line> lines;
    Vesk_Current_Logger previous;
    bool previous_verbosity;
    Store_Log_Capture() {
        previous = vesk_log_get_current_logger();
        previous_verbosity = vesk_log_get_verbosity();
        vesk_log_set_verbosity(true);
        vesk_log_set_current_logger({[](std::string_view m, void *d, Vesk_Log_Level level) {
                                         ((Store_Log_Capture *)d)->lines.push_back({level, std::string(m)});
                                     },
                                     this});
    }
    ~Store_Log_Capture() {
        vesk_log_set_current_logger(previous);
        vesk_log_set_verbosity(previous_verbosity);
    }
    Store_Log_Capture(const Store_Log_Capture &) = delete;
    Store_Log_Capture &operator=(const Store_Log_Capture &) = delete;
    bool has(Vesk_Log_Level level, const std::string &text) const {
        for (const Captured_Line &l : lines)
            if (l.level == level && l.text == text) return true;
        return false;
    }
    bool contains(const std::string &part) const {
        for (const Captured_Line &l : lines)
            if (l.text.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> texts_at(Vesk_Log_Level level) const {
        std::vector<std::string> out;
        for (const Captured_Line &l : lines)
            if (l.level == level) out.push_back(l.text);
        return out;
    }
};

}  // namespace store_test
