// `vesk` processes for tests and benchmarks, and the waits they use.
#include "Test_Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Test_Files.h"
#include "Test_Time.h"

namespace vesk_test {

// Runs a child process and follows it through `pid`, which is positive while there is a child to
// reap and -1 once `running` or `kill_now` has reaped it. `wait` polls `running`, the only place
// that sets `status`, and `stop` sends its signal and then goes through `wait`. The output file is
// read only after that, so the search for failure reports sees what the process printed up to its
// end.
bool wait_until(const std::function<bool()> &done, double seconds, int poll_milliseconds) {
    auto deadline = deadline_after(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_milliseconds));
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts, and `done` is asked at least once even with a bound of zero.
    return done();
}

std::string failure_report(const std::string &output) {
    for (const char *mark : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"})
        if (output.find(mark) != std::string::npos) return "a sanitizer report";
    if (output.find("Assert Failed") != std::string::npos) return "a failed assertion";
    return {};
}

bool Vesk_Process_Under_Test::start(const std::vector<std::string> &args, const std::string &output_file) {
    output_path = output_file;
    std::vector<std::string> all = prefix;
    all.push_back(VESK_BINARY);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // These pointers lead into the strings of `all`, which must not change from here on. Filling
    // the array before the fork leaves the child nothing to allocate.
    for (std::string &s : all) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t starter = getpid();
    pid = fork();
    if (pid == 0) {
        // Asked for before the check, so that a starter gone in between is seen either way.
        if (dies_with_starter && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != starter)) _exit(127);
        int fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        execvp(argv[0], argv.data());
        // Reached only when the exec failed. `start` has already returned true in the parent, so
        // the failure shows up as status 127; `_exit` skips the parent's exit handlers and
        // destructors.
        _exit(127);
    }
    return pid > 0;
}

std::string Vesk_Process_Under_Test::output() const { return read_file(output_path); }

bool Vesk_Process_Under_Test::running() {
    if (pid <= 0) return false;
    int s = 0;
    pid_t r = waitpid(pid, &s, WNOHANG);
    if (r == 0) return true;
    // A process killed by SIGKILL (9) gets 137. Clearing `pid` next keeps later calls from
    // signalling an id the system may have given to another process.
    status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
    pid = -1;
    return false;
}

int Vesk_Process_Under_Test::wait(double seconds) {
    if (!wait_until([&] { return !running(); }, seconds)) {
        kill_now();
        return -1;
    }
    return status;
}

void Vesk_Process_Under_Test::kill_now() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

bool Vesk_Process_Under_Test::stop(int signal_number, double seconds, std::string &problem) {
    problem.clear();
    // A process already reaped gets no signal, and `wait` then returns its stored status. One that
    // dies of SIGTERM (15) instead of handling it ends with 143, which counts as a problem.
    if (pid > 0) kill(pid, signal_number);
    int ended = wait(seconds);
    std::string text = output();
    if (ended == -1)
        problem = "did not end within " + std::to_string(scaled_seconds(seconds)) + " s of signal " + std::to_string(signal_number);
    else if (ended != 0) problem = "ended with status " + std::to_string(ended);
    else if (std::string report = failure_report(text); !report.empty()) problem = "printed " + report;
    if (problem.empty()) return true;
    problem += "; its output:\n" + text;
    return false;
}

}  // namespace vesk_test
