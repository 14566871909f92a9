// Helpers of the store tests: the support library's scratch folders, whole files and file modes,
// and the capture of log lines.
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
#include "Test_Log.h"
#include "base/Vesk_Log.h"

namespace store_test {

using vesk_test::file_exists;
using vesk_test::Log_Capture;
using vesk_test::Log_Line;
using vesk_test::mode_of;
using vesk_test::read_file;
using vesk_test::Scratch_Folder;
using vesk_test::write_file;

template <typename T>
std::string bytes_of_value(const T &v) {
    return std::string((const char *)&v, sizeof v);
}

}  // namespace store_test
