// Tests of the signal handling, each in a child process so that the test process keeps its own:
// a fatal signal writes its report into every open log, copies the logs beside the core dump
// (taken by a stand-in `gcore` that records how it was called) and ends with status 4; without
// `gcore` the logs get the report and no copies are made; the first SIGINT or SIGTERM only asks
// for an orderly shutdown, and a second SIGINT takes the crash path.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Vesk_Debug.h"
#include "Vesk_Log.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

struct Crash_Test : ::testing::Test {
    std::string dir, dumps, tools, gcore_record;

    void SetUp() override {
        char templ[] = "/tmp/vesk_crash_test_XXXXXX";
        const char *d = mkdtemp(templ);
        ASSERT_NE(d, nullptr);
        dir = d;
        dumps = dir + "/crashdumps/";
        tools = dir + "/tools";
        gcore_record = dir + "/gcore.args";
        fs::create_directories(dumps);
        fs::create_directories(tools);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A stand-in for gcore: records its arguments one per line and writes the file it was given.
    void install_fake_gcore() {
        std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + gcore_record +
                             "'\n: > \"$2\"\n";
        write_file(tools + "/gcore", script);
        chmod((tools + "/gcore").c_str(), 0755);
    }
    // In the child: only our tools on the search path, and the crash path set up as at start-up.
    void prepare_child() {
        setenv("PATH", tools.c_str(), 1);
        vesk_crash_install_handlers();
        vesk_crash_set_callback(vesk_crash_handler);
        vesk_crash_set_dump_folder(dumps);
    }
    // Opens a log under `base` and writes one line into it.
    static void open_log(Vesk_Logger_Data<0> *logger, const std::string &base, std::string_view line) {
        fs::create_directories(base);
        vesk_log_open_file(logger, base);
        vesk_log_write_file_line(logger->file, line, Vesk_Log_Level::INFO);
    }
    std::vector<std::string> dump_folder_files() {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dumps)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string log_of(const std::string &base) { return read_file(base + "logs/log.txt"); }
};

}  // namespace

TEST_F(Crash_Test, FatalSignalReportsIntoEveryLogAndCopiesThemBesideTheDump) {
    install_fake_gcore();
    EXPECT_EXIT(
        {
            prepare_child();
            static Vesk_Logger_Data<0> first;
            static Vesk_Logger_Data<0> second;
            open_log(&first, dir + "/ws1/", "first workspace line");
            open_log(&second, dir + "/ws2/", "second workspace line");
            raise(SIGSEGV);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(VESK_CRASH_EXIT_STATUS), "");

    // gcore was asked for a dump under the crash-dump folder.
    std::string args = read_file(gcore_record);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(args, m,
                                 std::regex("-o\n(" + dumps +
                                            "/fulldump-[^/\n]+_\\d{4}_\\d{2}_\\d{2}-\\d{2}h_\\d{2}m_\\d{2}s\\.dmp)\n"
                                            "\\d+\n")))
        << args;
    std::string dump = m[1];

    for (const char *ws : {"/ws1/", "/ws2/"}) {
        SCOPED_TRACE(ws);
        std::string log = log_of(dir + ws);
        size_t report = log.find("\nGot signal 11\n");
        ASSERT_NE(report, std::string::npos) << log;
        EXPECT_NE(log.find(" workspace line\n"), std::string::npos);
        // The stack trace follows, one line per frame.
        EXPECT_GT(std::count(log.begin() + (std::ptrdiff_t)report, log.end(), '\n'), 3) << log;
    }
    // Two logs: numbered copies, in the order the logs were opened, ending with the report.
    EXPECT_EQ(read_file(dump + "_log_1.txt"), log_of(dir + "/ws1/"));
    EXPECT_EQ(read_file(dump + "_log_2.txt"), log_of(dir + "/ws2/"));
}

TEST_F(Crash_Test, SingleLogCopyHasNoNumber) {
    install_fake_gcore();
    EXPECT_EXIT(
        {
            prepare_child();
            static Vesk_Logger_Data<0> only;
            open_log(&only, dir + "/ws/", "the one log");
            raise(SIGFPE);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(VESK_CRASH_EXIT_STATUS), "");
    std::vector<std::string> files = dump_folder_files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[1].ends_with(".dmp_log.txt")) << files[1];
    EXPECT_EQ(read_file(dumps + files[1]), log_of(dir + "/ws/"));
    EXPECT_NE(log_of(dir + "/ws/").find("Got signal 8\n"), std::string::npos);
}

TEST_F(Crash_Test, WithoutGcoreTheLogsGetTheReportButNoCopies) {
    EXPECT_EXIT(
        {
            prepare_child();
            static Vesk_Logger_Data<0> only;
            open_log(&only, dir + "/ws/", "line");
            raise(SIGBUS);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(VESK_CRASH_EXIT_STATUS), "");
    EXPECT_NE(log_of(dir + "/ws/").find("Got signal 7\n"), std::string::npos);
    EXPECT_TRUE(dump_folder_files().empty());
}

TEST_F(Crash_Test, FirstInterruptAsksForShutdownAndTheSecondTakesTheCrashPath) {
    install_fake_gcore();
    EXPECT_EXIT(
        {
            prepare_child();
            static Vesk_Logger_Data<0> only;
            open_log(&only, dir + "/ws/", "running");
            raise(SIGINT);
            // Still running, with the request noted for the tick loop.
            if (vesk_shutdown_get_signal() != SIGINT) std::_Exit(10);
            raise(SIGINT);
            std::_Exit(11);
        },
        ::testing::ExitedWithCode(VESK_CRASH_EXIT_STATUS), "");
    EXPECT_TRUE(log_of(dir + "/ws/").ends_with("running\nGot Ctrl+C signal\n")) << log_of(dir + "/ws/");
    // An interrupt is no crash: no dump.
    EXPECT_FALSE(fs::exists(gcore_record));
    EXPECT_TRUE(dump_folder_files().empty());
}

TEST_F(Crash_Test, TerminateAsksForShutdownAndARepeatChangesNothing) {
    EXPECT_EXIT(
        {
            prepare_child();
            raise(SIGTERM);
            raise(SIGTERM);
            std::_Exit(vesk_shutdown_get_signal() == SIGTERM ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
}
