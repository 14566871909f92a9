// The real `vesk` executable run by tests and benchmarks: one process with its output (standard
// output and error) in a file, waits with a deadline, the orderly stop that every server test ends
// with, and the failure reports (a sanitizer's, a failed assertion's) looked for in what a process
// printed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace vesk_test {

// Calls `done` until it returns true or `seconds` (of a quiet machine, see Test_Time.h) have
// passed, sleeping `poll_milliseconds` in between; its last answer. Every `seconds` below is such a
// bound, scaled here.
bool wait_until(const std::function<bool()> &done, double seconds, int poll_milliseconds = 20);

// What a process printed that fails it whatever its exit status: a report of AddressSanitizer,
// LeakSanitizer or UndefinedBehaviorSanitizer ("a sanitizer report"), or of a failed assertion, whose
// log line holds "Assert Failed" ("a failed assertion"). Empty when the output holds neither. The
// one check of every child process that tests start (servers and command-line runs).
std::string failure_report(const std::string &output);
inline bool has_failure_report(const std::string &output) { return !failure_report(output).empty(); }

// One `vesk` process; killed when the record goes, if it still runs.
struct Vesk_Process_Under_Test {
    pid_t pid = -1;
    int status = -1;  // once ended: the exit status, or 128 + the signal that ended it
    std::string output_path;
    // Killed when the thread that started it ends: a test binary that aborts leaves no process
    // behind that would go on writing into the next run's files. Only for processes started from
    // the test's main thread (a helper thread's end would kill them too).
    bool dies_with_starter = false;
    // Programs run in front of `vesk` (a wrapper that sets something up and then execs it, such as
    // a namespace of its own); empty: `vesk` itself. The wrapper must exec, so the id stays vesk's.
    std::vector<std::string> prefix;

    // Starts `vesk` with `args` (after the program name), its input /dev/null, its output to
    // `output_file`.
    bool start(const std::vector<std::string> &args, const std::string &output_file);
    std::string output() const;
    bool running();
    // The exit status, or -1 when the process did not end in time (it is then killed).
    int wait(double seconds);
    void kill_now();
    // The orderly stop: `signal_number` (SIGTERM unless a test is about another), then the
    // process must end within `seconds` with status 0 and have printed no failure report (see
    // `failure_report`). False with the reason in `problem` otherwise.
    bool stop(int signal_number, double seconds, std::string &problem);

    Vesk_Process_Under_Test() = default;
    Vesk_Process_Under_Test(const Vesk_Process_Under_Test &) = delete;
    Vesk_Process_Under_Test &operator=(const Vesk_Process_Under_Test &) = delete;
    ~Vesk_Process_Under_Test() { kill_now(); }
};

}  // namespace vesk_test
