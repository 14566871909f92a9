// Command-line runs of the real `vesk` executable for tests and benchmarks: a private HOME and
// working folder, standard input from /dev/null or from a pseudo-terminal that is also the
// controlling terminal and the output, and answers typed at the prompts the run shows (a password
// only once the terminal's echo is off, as a person would see it).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace vesk_test {

// What to do when the run's output shows `prompt` (searched after the previous answer's prompt):
// first `before_typing` (when set), then type `typed`. `at_once` types it the moment the prompt
// shows, as a paste would, without waiting for the terminal's echo to go off.
struct Cli_Answer {
    std::string prompt;
    std::string typed;
    std::function<void()> before_typing;
    bool at_once = false;
};

struct Cli_Run_Options {
    std::string program;  // empty: the `vesk` executable; else a program looked up on the search path
    std::string home;
    std::string cwd;
    bool terminal = false;            // a pseudo-terminal; implied by answers
    std::vector<Cli_Answer> answers;  // in order
    std::string typed_ahead;          // typed on the terminal as the run starts, before any prompt
    std::function<void(pid_t)> started;  // told the run's process id once it started
    double seconds = 120;             // the run is killed after this (of a quiet machine, see Test_Time.h)
    int uid = -1;                     // run as this user and group (when started as root); -1: as we are
};

struct Cli_Run_Result {
    int status = -1;           // exit status; 128 + the signal when killed
    std::string out;           // standard output and error together; "\r" removed on a terminal
    bool answered_all = true;  // every prompt of the answers was seen and answered
};

Cli_Run_Result run_cli(const std::vector<std::string> &args, const Cli_Run_Options &options);

// Waits for the child to end: its exit status, or 128 + the signal that ended it.
int wait_exit_status(pid_t child);

}  // namespace vesk_test
