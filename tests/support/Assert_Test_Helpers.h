// The GoogleTest side of failed assertions (`assert_and_break`): in a test binary a failed
// assertion is a failure of the running test (the handler that tests/main/Test_Main.cpp installs),
// and a test that means to break one says so with an `Expected_Assertions` scope, which takes the
// failures it expects, and only those, instead of the test failing.
#pragma once

#include <gtest/gtest.h>

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "Debug_Helper.h"
#include "Test_Process.h"

namespace vesk_test {

// The assertion handler of the test binaries: a GoogleTest failure (not fatal: the code under test
// goes on as it would in a run without a terminal) at the place of the failed check, with its
// message.
inline bool gtest_assert_handler(std::string_view message, const std::source_location &loc) {
    std::string text = "Assert Failed: " + std::string(message);
    GTEST_MESSAGE_AT_(loc.file_name(), (int)loc.line(), text.c_str(), ::testing::TestPartResult::kNonFatalFailure);
    return false;
}

// One failed assertion taken by an `Expected_Assertions` scope.
struct Failed_Assertion {
    std::string message;
    std::string file;
    uint32_t line = 0;
};

// While it lives, failed assertions are expected: each is recorded instead of failing the test.
// When it ends, exactly the expected ones must have failed: their number, and with messages, each
// failure's message in order. The previous handler comes back then.
class Expected_Assertions {
  public:
    // `count` failures, whatever their messages.
    explicit Expected_Assertions(int count, std::source_location loc = std::source_location::current())
        : expected_count(count), where(loc) {
        install();
    }
    // One failure per message, in this order, each with exactly that message.
    explicit Expected_Assertions(std::vector<std::string> messages,
                                 std::source_location loc = std::source_location::current())
        : expected_count((int)messages.size()), expected_messages(std::move(messages)), check_messages(true), where(loc) {
        install();
    }
    ~Expected_Assertions() {
        assert_set_handler(previous_handler);
        current() = outer;
        std::vector<std::string> messages;
        for (const Failed_Assertion &f : failures) messages.push_back(f.message + " (" + f.file + ":" + std::to_string(f.line) + ")");
        if ((int)failures.size() != expected_count) {
            GTEST_MESSAGE_AT_(where.file_name(), (int)where.line(),
                              ("expected " + std::to_string(expected_count) + " failed assertion(s), got " +
                               std::to_string(failures.size()) + ":" + joined(messages))
                                  .c_str(),
                              ::testing::TestPartResult::kNonFatalFailure);
        } else if (check_messages) {
            for (size_t i = 0; i < failures.size(); i++)
                if (failures[i].message != expected_messages[i])
                    GTEST_MESSAGE_AT_(where.file_name(), (int)where.line(),
                                      ("failed assertion " + std::to_string(i + 1) + " has the message \"" +
                                       failures[i].message + "\", expected \"" + expected_messages[i] + "\"")
                                          .c_str(),
                                      ::testing::TestPartResult::kNonFatalFailure);
        }
    }
    // The failures taken so far, in order.
    const std::vector<Failed_Assertion> &taken() const { return failures; }
    int count() const { return (int)failures.size(); }

    Expected_Assertions(const Expected_Assertions &) = delete;
    Expected_Assertions &operator=(const Expected_Assertions &) = delete;

  private:
    int expected_count = 0;
    std::vector<std::string> expected_messages;
    bool check_messages = false;
    std::source_location where;
    std::vector<Failed_Assertion> failures;
    Assert_Handler previous_handler = nullptr;
    Expected_Assertions *outer = nullptr;

    static Expected_Assertions *&current() {
        static Expected_Assertions *scope = nullptr;
        return scope;
    }
    static bool record(std::string_view message, const std::source_location &loc) {
        current()->failures.push_back({std::string(message), loc.file_name(), loc.line()});
        return false;
    }
    void install() {
        previous_handler = assert_get_handler();
        outer = current();
        current() = this;
        assert_set_handler(record);
    }
    static std::string joined(const std::vector<std::string> &lines) {
        std::string text;
        for (const std::string &l : lines) text += "\n  " + l;
        return text;
    }
};

}  // namespace vesk_test

// A child process's output holds no failure report (a sanitizer's, a failed assertion's).
#define EXPECT_NO_FAILURE_REPORT(output) EXPECT_EQ(::vesk_test::failure_report(output), "") << (output)
