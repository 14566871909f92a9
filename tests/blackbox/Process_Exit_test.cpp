// The real executable ends clean under the sanitizers with leak detection on: `vesk help` and a
// server stopped with SIGTERM exit with status 0 and print no failure report (no sanitizer report,
// no failed assertion). Everything a process keeps for its whole life (such as the crash path's
// alternate signal stack) must stay reachable until the end, or the leak check reports it and
// changes the exit status.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <string>

#include "Assert_Test_Helpers.h"
#include "Server_Test_Helpers.h"

using namespace server_test;

namespace {

// The processes started by a test run with leak detection on and nothing else changed; the test
// process gets its own setting back afterwards.
struct Leak_Detection_On {
    std::string previous;
    bool had_previous = false;
    Leak_Detection_On() {
        const char *value = std::getenv("ASAN_OPTIONS");
        had_previous = value != nullptr;
        if (value) previous = value;
        setenv("ASAN_OPTIONS", "detect_leaks=1", 1);
    }
    ~Leak_Detection_On() {
        if (had_previous)
            setenv("ASAN_OPTIONS", previous.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
    }
};

struct Process_Exit_Test : Server_Fixture {
    Leak_Detection_On leak_detection;
};

}  // namespace

TEST_F(Process_Exit_Test, HelpEndsWithStatusZeroAndNoSanitizerReport) {
    Vesk_Process_Under_Test help;
    ASSERT_TRUE(help.start({"help"}, root + "/help.txt"));
    EXPECT_EQ(help.wait(60), 0) << help.output();
    EXPECT_NE(help.output().find("Command-Line Arguments:"), std::string::npos) << help.output();
    EXPECT_NO_FAILURE_REPORT(help.output());
}

TEST_F(Process_Exit_Test, ServerStoppedWithTerminateEndsWithStatusZeroAndNoSanitizerReport) {
    put_key_and_certificate();
    Vesk_Process_Under_Test &server = start_listening({"-allow_non_empty_path", "1"});
    stop(server, SIGTERM);  // expects status 0
    EXPECT_NE(server.output().find("Vesk Server shutting down..."), std::string::npos) << server.output();
    EXPECT_NO_FAILURE_REPORT(server.output());
}
