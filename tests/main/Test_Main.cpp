// The entry point of the test binaries (unit and black-box; not of the benchmarks, which link the
// support library without GoogleTest): GoogleTest's own, with a failed assertion of the code under
// test made a failure of the test that ran it, with its message and the place of the check. A
// failed assertion of C code (glibc's `assert`, as Dear ImGui's IM_ASSERT is compiled) is one too:
// this file's `__assert_fail` stands in for the C library's (see Test_C_Assert.h).
#include <gtest/gtest.h>

#include <cassert>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Assert_Test_Helpers.h"
#include "Test_C_Assert.h"
#include "Test_Time.h"

namespace {

void gtest_c_assert_reporter(const char *file, unsigned line, const char *message) {
    GTEST_MESSAGE_AT_(file, (int)line, message, ::testing::TestPartResult::kNonFatalFailure);
}

}  // namespace

// Reported as a failure of the running test; then back to the armed recovery point, or, without
// one, the process ends as the C library's own would end it.
extern "C" void __assert_fail(const char *assertion, const char *file, unsigned int line, const char *function) __THROW {
    vesk_test::C_Assert_Recovery *recovery = vesk_test::c_assert_recovery();
    if (!recovery || !recovery->quiet) {
        std::string message = std::string("Assert Failed in C code: ") + assertion + " (in " + function + ")";
        vesk_test::c_assert_report(file, line, message.c_str());
    }
    if (recovery) siglongjmp(recovery->where, 1);
    std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, assertion);
    std::abort();
}

int main(int argc, char **argv) {
    // A nonsense time factor ends the binary here, before a test has started anything.
    vesk_test::time_factor();
    testing::InitGoogleTest(&argc, argv);
    assert_set_handler(vesk_test::gtest_assert_handler);
    vesk_test::c_assert_reporter = gtest_c_assert_reporter;
    return RUN_ALL_TESTS();
}
