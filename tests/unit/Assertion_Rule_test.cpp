// The assertion rule of the tests, shown on itself: a test whose fixture breaks an invariant of the
// code under test fails through the failed assertion alone, with its message and place, even when
// nothing else in the test checks anything; and the one check of a child process's output finds a
// failed assertion as it finds a sanitizer report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>

#include "Assert_Test_Helpers.h"
#include "Repo_Test_Helpers.h"
#include "Test_Cli.h"

using repo_test::Repo;

// Deliberately broken, so never run by a normal run: a commit that merges changelist 9, which the
// project does not have. The server never makes one (a shelve that merges an unknown changelist is
// refused), and the store's commit bookkeeping asserts on it. Run by the test below.
TEST(Assertion_Rule, DISABLED_BrokenFixtureCommitsAMergeOfAChangelistThatDoesNotExist) {
    Repo repo{Vesk_Store_Role::SERVER};
    Vesk_Project *p = repo.add_project("game");
    repo.add_branch(p, "main", 0);
    repo.commit(p, 1, {{1, "a.txt"}}, {{Vesk_Asset_Change_Type::ADD, 1, 1, 1, 100, {}}}, {{9, Vesk_Merge_Type::FULL}});
}

// The test binary run on the broken fixture above fails it, through the assertion and nothing else.
TEST(Assertion_Rule, ABrokenFixtureFailsItsTestThroughTheFailedAssertion) {
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    vesk_test::Scratch_Folder scratch;
    vesk_test::Cli_Run_Options options;
    options.program = self;
    options.home = scratch.path;
    options.cwd = scratch.path;
    const std::string name = "Assertion_Rule.DISABLED_BrokenFixtureCommitsAMergeOfAChangelistThatDoesNotExist";
    vesk_test::Cli_Run_Result r =
        vesk_test::run_cli({"--gtest_also_run_disabled_tests", "--gtest_filter=" + name}, options);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("src/store/Vesk_Project.cpp:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Assert Failed: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[  FAILED  ] " + name), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 FAILED TEST"), std::string::npos) << r.out;
}

TEST(Assertion_Rule, AChildsFailedAssertionIsAFailureReportAsASanitizersIs) {
    struct Case {
        const char *output;
        const char *report;
    } cases[] = {
        {"Listening on port '9000'\nVesk Server shutting down...\n", ""},
        {"/src/store/Vesk_Asset.cpp:279,5 Assert Failed: \n", "a failed assertion"},
        {"==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x1\n", "a sanitizer report"},
        {"==12==ERROR: LeakSanitizer: detected memory leaks\n", "a sanitizer report"},
        {"Vesk_Log.cpp:40:5: runtime error: signed integer overflow\n", "a sanitizer report"},
    };
    for (const Case &c : cases) EXPECT_EQ(vesk_test::failure_report(c.output), c.report) << c.output;
}
