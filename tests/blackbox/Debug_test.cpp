// Tests of the signal handling, each in a child process so that the test process keeps its own:
// a fatal signal writes its report into every open log, copies the logs beside the core dump
// (taken by a stand-in `gcore` that records how it was called) and ends with status 4; without
// `gcore` the logs get the report and no copies are made; the crash hooks run after the logs, in
// order; the first SIGINT or SIGTERM only asks for an orderly shutdown, and a second SIGINT takes
// the crash path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Test_Files.h"
#include "Test_Time.h"
#include "app/Vesk_Debug.h"
#include "base/Vesk_Log.h"

namespace fs = std::filesystem;

extern char **environ;

namespace {

using vesk_test::read_file;
using vesk_test::write_file;

struct Crash_Test : ::testing::Test {
    vesk_test::Scratch_Folder scratch;
    std::string dir, dumps, tools, gcore_record;

    void SetUp() override {
        dir = scratch.path.substr(0, scratch.path.size() - 1);
        dumps = dir + "/crashdumps/";
        tools = dir + "/tools";
        gcore_record = dir + "/gcore.args";
        fs::create_directories(dumps);
        fs::create_directories(tools);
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

TEST_F(Crash_Test, CrashHooksRunAfterTheLogsInTheOrderTheyWereAdded) {
    EXPECT_EXIT(
        {
            prepare_child();
            static Vesk_Logger_Data<0> only;
            open_log(&only, dir + "/ws/", "line");
            static int out = open((dir + "/hooks").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            static std::string log_path = dir + "/ws/logs/log.txt";
            // Each hook writes its letter, and '+' when the log already holds the report.
            Vesk_Crash_Hook hook = [](void *data) {
                static char text[4096];
                int in = open(log_path.c_str(), O_RDONLY);
                ssize_t n = in >= 0 ? read(in, text, sizeof text) : -1;
                if (in >= 0) close(in);
                const char report[] = "Got signal 4\n";
                bool reported = n > 0 && memmem(text, (size_t)n, report, sizeof report - 1) != nullptr;
                ssize_t ignored = write(out, data, 1);
                ignored = write(out, reported ? "+" : "-", 1);
                (void)ignored;
            };
            char letters[] = "abc";
            if (!vesk_crash_add_hook(hook, &letters[0]) || !vesk_crash_add_hook(hook, &letters[1]) ||
                !vesk_crash_add_hook(hook, &letters[2]))
                std::_Exit(10);
            vesk_crash_remove_hook(hook, &letters[1]);
            raise(SIGILL);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(VESK_CRASH_EXIT_STATUS), "");
    EXPECT_EQ(read_file(dir + "/hooks"), "a+c+");
    EXPECT_NE(log_of(dir + "/ws/").find("Got signal 4\n"), std::string::npos);
}

TEST(Crash_Hooks, RegistryHoldsAFixedNumberAndRemovesOnlyTheHookWithItsData) {
    Vesk_Crash_Hook hook = [](void *) {};
    Vesk_Crash_Hook other = [](void *) {};
    int data[VESK_CRASH_MAX_HOOKS + 1] = {};
    for (int64_t i = 0; i < VESK_CRASH_MAX_HOOKS; i++) EXPECT_TRUE(vesk_crash_add_hook(hook, &data[i])) << i;
    EXPECT_FALSE(vesk_crash_add_hook(hook, &data[VESK_CRASH_MAX_HOOKS]));
    // Another hook with the same data, or the same hook with other data, is not removed in its place.
    vesk_crash_remove_hook(other, &data[0]);
    vesk_crash_remove_hook(hook, &data[VESK_CRASH_MAX_HOOKS]);
    EXPECT_FALSE(vesk_crash_add_hook(hook, &data[VESK_CRASH_MAX_HOOKS]));
    vesk_crash_remove_hook(hook, &data[3]);
    EXPECT_TRUE(vesk_crash_add_hook(hook, &data[VESK_CRASH_MAX_HOOKS]));
    for (int64_t i = 0; i <= VESK_CRASH_MAX_HOOKS; i++) vesk_crash_remove_hook(hook, &data[i]);
    EXPECT_FALSE(vesk_crash_add_hook(nullptr, nullptr));
    for (int64_t i = 0; i < VESK_CRASH_MAX_HOOKS; i++) EXPECT_TRUE(vesk_crash_add_hook(hook, &data[i])) << i;
    for (int64_t i = 0; i < VESK_CRASH_MAX_HOOKS; i++) vesk_crash_remove_hook(hook, &data[i]);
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

// The real executable as a server: a fault while it runs leaves the report in its log and a copy
// of the log beside the dump, and the process ends with the crash status.
TEST_F(Crash_Test, FaultingServerReportsIntoItsLogAndEndsWithTheCrashStatus) {
    install_fake_gcore();
    std::string server_dir = dir + "/server/";
    fs::create_directories(server_dir);
    std::string port = std::to_string(20000 + getpid() % 20000);

    std::vector<std::string> env_strings;
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, "PATH=", 5) != 0) env_strings.push_back(*e);
    env_strings.push_back("PATH=" + tools + ":/usr/bin:/bin");
    std::vector<char *> envp;
    for (std::string &e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings = {VESK_BINARY, "server", "-path", server_dir, "-port", port};
    std::vector<char *> argv;
    for (std::string &a : arg_strings) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        execve(argv[0], argv.data(), envp.data());
        _exit(121);
    }
    close(fds[1]);
    std::string out;
    bool signalled = false;
    auto deadline = vesk_test::deadline_after(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!signalled && out.find("Listening on port") != std::string::npos) {
            kill(child, SIGSEGV);
            signalled = true;
        }
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, (size_t)n);
    }
    if (!signalled) kill(child, SIGKILL);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(signalled) << out;
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), VESK_CRASH_EXIT_STATUS) << out;
    EXPECT_NE(out.find("Got signal 11"), std::string::npos) << out;

    std::string log = log_of(server_dir);
    // What was logged before the fault is kept ahead of the report.
    EXPECT_LT(log.find("Vesk Server Initializing"), log.find("\nGot signal 11\n")) << log;
    EXPECT_NE(log.find("\nGot signal 11\n"), std::string::npos) << log;
    // The dump went to the server's own crash-dump folder, with the log copied beside it.
    std::string dump_args = read_file(gcore_record);
    EXPECT_TRUE(dump_args.starts_with("-o\n" + server_dir + "crashdumps//fulldump-")) << dump_args;
    EXPECT_TRUE(dump_args.ends_with("\n" + std::to_string(child) + "\n")) << dump_args;
    std::string copy;
    for (const auto &entry : fs::directory_iterator(server_dir + "crashdumps/"))
        if (entry.path().string().ends_with("_log.txt")) copy = read_file(entry.path().string());
    EXPECT_EQ(copy, log);
}
