// Tests of the tests' time factor (tests/support/Test_Time.h): the decimal numbers from 1 to 1000
// that scale every wait, unset or empty meaning 1, and the refusal, with status 2 and a message, of
// anything that would shrink the waits or that nobody meant.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Test_Time.h"

namespace {

// Sets the variable for one test and puts the previous value back.
struct Factor_Scope {
    std::string previous;
    bool had_previous = false;
    explicit Factor_Scope(const char *value) {
        if (const char *p = std::getenv(VESK_TEST_TIME_FACTOR_VARIABLE)) {
            previous = p;
            had_previous = true;
        }
        if (value) setenv(VESK_TEST_TIME_FACTOR_VARIABLE, value, 1);
        else unsetenv(VESK_TEST_TIME_FACTOR_VARIABLE);
    }
    ~Factor_Scope() {
        if (had_previous) setenv(VESK_TEST_TIME_FACTOR_VARIABLE, previous.c_str(), 1);
        else unsetenv(VESK_TEST_TIME_FACTOR_VARIABLE);
    }
};

}  // namespace

TEST(Test_Time, DecimalNumbersFromOneToAThousandScaleTheWaits) {
    struct Case {
        const char *text;
        double factor;
    };
    const Case cases[] = {{nullptr, 1}, {"", 1}, {"1", 1}, {"2.5", 2.5}, {"1.", 1}, {"007", 7}, {"12.25", 12.25}, {"1000", 1000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        Factor_Scope scope(c.text);
        EXPECT_DOUBLE_EQ(vesk_test_time_factor_read(), c.factor);
        EXPECT_DOUBLE_EQ(vesk_test_seconds(60), 60 * c.factor);
    }
}

TEST(Test_Time, AFactorThatWouldShrinkTheWaitsOrIsNoPlainNumberEndsTheProgram) {
    for (const char *text : {"0", "0.5", "0.999", "-1", "+2", "abc", "2x", "1e3", "inf", "nan", "1.5.", ".", "1,5",
                             " 2", "1000.01", "1234567890123"}) {
        SCOPED_TRACE(text);
        Factor_Scope scope(text);
        EXPECT_EXIT(vesk_test_time_factor_read(), testing::ExitedWithCode(2),
                    "Refused VESK_TEST_TIME_FACTOR=\".*\": the tests' time factor must be a decimal number from 1 to 1000");
    }
}

TEST(Test_Time, WholeSecondsAndMillisecondsAreRoundedUpAndKeptInRange) {
    // The factor of this run, whatever it is: read once at the start.
    const double f = vesk_test::time_factor();
    EXPECT_GE(f, 1);
    EXPECT_DOUBLE_EQ(vesk_test::scaled_seconds(4), 4 * f);
    EXPECT_GE(vesk_test::scaled_whole_seconds(2.5), 2.5 * f);
    EXPECT_LT(vesk_test::scaled_whole_seconds(2.5), 2.5 * f + 1);
    EXPECT_EQ(vesk_test::scaled_milliseconds(0), 1);
    EXPECT_EQ(vesk_test::scaled_milliseconds(1e12), 2000000000);
    auto before = std::chrono::steady_clock::now();
    auto deadline = vesk_test::deadline_after(10);
    EXPECT_GE(deadline - before, std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(10 * f)));
}
