// Tests of the assertions and debugger aids: a holding check costs nothing, a failed one reaches the
// handler with its message and the caller's location, reports do not nest, a non-interactive run
// logs and goes on, and at a terminal the user can end the program (status 3) or ignore a location.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "Assert_Test_Helpers.h"
#include "Test_Files.h"
#include "Test_Time.h"
#include "base/Vesk_Temporary_Storage.h"

namespace {

// An argument that counts how often it is printed.
struct Counted {
    int *prints;
};
void vesk_print_arg(std::string &sb, const Counted &c) {
    (*c.prints)++;
    sb += "counted";
}

struct Report {
    std::string message;
    uint32_t line = 0;
    std::string file;
};
std::vector<Report> reports;

// Records the report, then fails a check of its own while the report is in progress.
bool nesting_handler(std::string_view message, const std::source_location &loc) {
    reports.push_back({std::string(message), loc.line(), loc.file_name()});
    assert_and_break(false, "inner");
    return false;
}

// Installs a handler for one test and puts the previous one back.
struct Handler_Scope {
    Assert_Handler previous = assert_get_handler();
    explicit Handler_Scope(Assert_Handler h) {
        reports.clear();
        assert_set_handler(h);
    }
    ~Handler_Scope() { assert_set_handler(previous); }
};

struct Temporary_Storage_Scope {
    Vesk_Temporary_Storage_Mark mark = vesk_temporary_storage_get_mark();
    ~Temporary_Storage_Scope() { vesk_temporary_storage_set_mark(mark); }
};

// Reads from `fd` until `needle` has arrived, the other end closes, or 10 s (of a quiet machine)
// pass.
bool read_until(int fd, std::string &out, std::string_view needle) {
    auto deadline = vesk_test::deadline_after(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!needle.empty() && out.find(needle) != std::string::npos) return true;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) == 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return needle.empty() || out.find(needle) != std::string::npos;
        out.append(buf, (size_t)n);
    }
    return false;
}

int wait_for_exit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(DebugHelper, HoldingCheckFormatsNothingAndReportsNothing) {
    vesk_test::Expected_Assertions none(0);
    int prints = 0;
    assert_and_break(true, "value %", Counted{&prints});
    assert_and_break(true);
    EXPECT_EQ(prints, 0);
}

TEST(DebugHelper, FailedCheckReportsMessageAndCallerLocation) {
    Temporary_Storage_Scope temp;
    vesk_test::Expected_Assertions expected({"id 12 is counted and next", ""});
    int prints = 0;
    uint32_t line = std::source_location::current().line() + 1;
    assert_and_break(false, "id % is %2 and %", 12, Counted{&prints}, "next");
    assert_and_break(1 + 1 == 3);
    const std::vector<vesk_test::Failed_Assertion> &taken = expected.taken();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].line, line);
    EXPECT_NE(taken[0].file.find("Debug_Helper_test.cpp"), std::string::npos);
    EXPECT_EQ(taken[1].line, line + 1);
    EXPECT_EQ(prints, 1);
}

// In the test binaries a failed assertion fails the running test, with its message; a scope of
// expected ones takes exactly those it expects.
TEST(DebugHelper, TestsFailOnAnAssertionAndExpectedOnesAreTakenExactly) {
    EXPECT_NONFATAL_FAILURE(assert_and_break(false, "loose %", 1), "Assert Failed: loose 1");
    EXPECT_NONFATAL_FAILURE({ vesk_test::Expected_Assertions one(1); }, "expected 1 failed assertion(s), got 0");
    EXPECT_NONFATAL_FAILURE(
        {
            vesk_test::Expected_Assertions one(1);
            assert_and_break(false, "a");
            assert_and_break(false, "b");
        },
        "expected 1 failed assertion(s), got 2");
    EXPECT_NONFATAL_FAILURE(
        {
            vesk_test::Expected_Assertions one({"a"});
            assert_and_break(false, "b");
        },
        "failed assertion 1 has the message \"b\", expected \"a\"");
    vesk_test::Expected_Assertions exact({"a", "b"});
    assert_and_break(false, "a");
    assert_and_break(false, "b");
}

TEST(DebugHelper, FailureDuringAReportIsNotReported) {
    Handler_Scope scope(nesting_handler);
    assert_and_break(false, "outer");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, "outer");
    // The guard is released afterwards: the next failure is reported again.
    assert_and_break(false, "again");
    EXPECT_EQ(reports.size(), 2u);
}

// A run without a terminal (a server, the tests under ctest): the default handler logs the failure
// with its location and the program goes on without asking anything.
TEST(DebugHelper, NonInteractiveRunLogsAndContinues) {
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        assert_set_handler(nullptr);  // the default handler
        // clang-format off
        std::source_location here = std::source_location::current(); assert_and_break(false, "broken %", 7);
        // clang-format on
        assert_and_break(false);
        std::string done = "continued at " + std::string(here.file_name()) + ":" + std::to_string(here.line()) + ",\n";
        (void)!write(STDERR_FILENO, done.data(), done.size());
        _exit(0);
    }
    close(err[1]);
    std::string out;
    read_until(err[0], out, "");
    close(err[0]);
    EXPECT_EQ(wait_for_exit(pid), 0);
    size_t at = out.find("continued at ");
    ASSERT_NE(at, std::string::npos) << out;
    std::string place = out.substr(at + 13, out.size() - at - 14);  // "<file>:<line>,"
    size_t report = out.find(place);
    ASSERT_LT(report, at) << out;
    size_t end = out.find('\n', report);
    EXPECT_TRUE(out.substr(report, end - report).ends_with(" Assert Failed: broken 7")) << out;
    EXPECT_NE(out.find(" Assert Failed: \n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Assertion failed"), std::string::npos) << "asked the user: " << out;
}

// At a terminal the user is asked; "e" ends the program with status 3 after logging the stack. The
// child's exit runs the destructors of its copies of the test's records: a scratch folder of the
// test (as the process-wide ones of other tests) stays, it is the test's.
TEST(DebugHelper, InteractiveEndExitsWithStatusThree) {
    static vesk_test::Scratch_Folder kept;
    vesk_test::write_file(kept / "file", "kept");
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) GTEST_SKIP() << "no pseudo-terminal available";
    if (pid == 0) {
        assert_set_handler(nullptr);
        assert_and_break(false, "fatal %", 1);
        _exit(0);
    }
    std::string out;
    EXPECT_TRUE(read_until(master, out, "the program")) << out;
    EXPECT_NE(out.find("Assertion failed"), std::string::npos) << out;
    EXPECT_NE(out.find("Assert Failed: fatal 1"), std::string::npos) << out;
    (void)!write(master, "e\n", 2);
    read_until(master, out, "");
    close(master);
    EXPECT_EQ(wait_for_exit(pid), VESK_ASSERT_EXIT_STATUS);
    EXPECT_EQ(vesk_test::read_file(kept / "file"), "kept");
    EXPECT_NE(out.find("Call stack:"), std::string::npos) << out;
    EXPECT_EQ(out.find("Call stack:\\n"), std::string::npos) << "frames not on lines of their own: " << out;
}

// "i" ignores the location from then on: the same check failing again only logs.
TEST(DebugHelper, InteractiveIgnoreSilencesThatLocation) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) GTEST_SKIP() << "no pseudo-terminal available";
    if (pid == 0) {
        assert_set_handler(nullptr);
        for (int i = 0; i < 2; i++) assert_and_break(false, "loop %", i);
        const char done[] = "after loop\n";
        (void)!write(STDERR_FILENO, done, sizeof done - 1);
        _exit(0);
    }
    std::string out;
    EXPECT_TRUE(read_until(master, out, "the program")) << out;
    (void)!write(master, "i\n", 2);
    read_until(master, out, "");
    close(master);
    EXPECT_EQ(wait_for_exit(pid), 0);
    EXPECT_NE(out.find("Assert Failed: loop 1"), std::string::npos) << out;
    EXPECT_NE(out.find("after loop"), std::string::npos) << out;
    size_t first = out.find("the program");
    EXPECT_EQ(out.find("the program", first + 1), std::string::npos) << "asked twice: " << out;
}

TEST(DebugHelper, AttachToDebuggerWithoutOneGivesFalse) {
    if (debugger_is_attached()) GTEST_SKIP() << "running under a debugger";
    EXPECT_FALSE(attach_to_debugger());
}

// A traced process sees its tracer at once.
TEST(DebugHelper, AttachToDebuggerSeesATracer) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
        _exit(attach_to_debugger() && debugger_is_attached() ? 0 : 1);
    }
    int code = wait_for_exit(pid);
    if (code == 2) GTEST_SKIP() << "tracing is not permitted here";
    EXPECT_EQ(code, 0);
}

TEST(DebugHelper, LaunchProcessStartsNothing) {
    const std::vector<std::string> lists[] = {{}, {"gdb"}, {"gdb", "-p", "1"}};
    for (const auto &args : lists) EXPECT_FALSE(launch_process(args));
}
