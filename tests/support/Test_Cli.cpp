// Command-line runs of the real `vesk`, on a pipe or a pseudo-terminal, with typed answers.
#include "Test_Cli.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "Test_Time.h"

// Starts a program in a child process, plays the person at its terminal and collects what it
// prints. run_cli prepares the arguments, environment and descriptors, forks, and then in the
// parent alternates between read_some and a search of the text so far for the next prompt. After
// the last answer it reads until the other side closes or the one deadline for the whole run
// passes, and wait_exit_status then reaps the child.
extern char **environ;

namespace vesk_test {

namespace {

using Clock = std::chrono::steady_clock;

// Reads what is there within `wait_ms`; false once the other side is gone (a closed pipe, or EIO
// from a pseudo-terminal master).
bool read_some(int fd, std::string &out, int wait_ms) {
    pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, wait_ms);
    if (r < 0 && errno == EINTR) return true;
    // A quiet interval returns true as well: true means the stream may still give more, not that
    // `out` grew.
    if (r <= 0) return true;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    out.append(buffer, (size_t)n);
    return true;
}

// False also when the settings cannot be read, so the wait for a hidden prompt ends then.
bool terminal_echoes(int master) {
    termios settings;
    return tcgetattr(master, &settings) == 0 && (settings.c_lflag & ECHO);
}

}  // namespace

int wait_exit_status(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

Cli_Run_Result run_cli(const std::vector<std::string> &args, const Cli_Run_Options &options) {
    bool terminal = options.terminal || !options.answers.empty() || !options.typed_ahead.empty();
    // Everything the child needs is built before the fork.
    std::vector<std::string> env_strings;
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, "HOME=", 5) != 0) env_strings.push_back(*e);
    env_strings.push_back("HOME=" + options.home);
    std::vector<char *> envp;
    // These pointers reach into env_strings, so it must be complete by now: growing it later could
    // move the strings.
    for (std::string &s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings = {options.program.empty() ? std::string(VESK_BINARY) : options.program};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    Cli_Run_Result result;
    int out_read = -1, out_write = -1, master = -1, slave = -1;
    if (terminal) {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
        out_read = master;
    } else {
        int fds[2];
        if (pipe(fds) != 0) return result;
        out_read = fds[0];
        out_write = fds[1];
    }
    pid_t child = fork();
    if (child == 0) {
        // A child that never reaches the program ends with 120 (folder), 121 (exec) or 122 (user
        // change). _exit keeps it from running the parent's exit handlers and flushing its copied
        // stdio buffers.
        if (chdir(options.cwd.c_str()) != 0) _exit(120);
        if (terminal) {
            // Only a session leader can take a controlling terminal, so setsid comes before
            // TIOCSCTTY.
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            close(master);
            close(slave);
        } else {
            int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out_write, 1);
            dup2(out_write, 2);
            close(out_read);
            close(out_write);
        }
        // Groups go first: once setuid has given up root, the other two calls would be refused.
        if (options.uid >= 0 && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid((gid_t)options.uid) != 0 || setuid((uid_t)options.uid) != 0) _exit(122);
        }
        execvpe(argv[0], argv.data(), envp.data());
        _exit(121);
    }
    // While the parent holds this end open, the read side would not report the end of the output
    // after the child exits.
    if (terminal)
        close(slave);
    else
        close(out_write);
    if (child > 0 && options.started) options.started(child);
    if (!options.typed_ahead.empty() &&
        write(master, options.typed_ahead.data(), options.typed_ahead.size()) != (ssize_t)options.typed_ahead.size())
        result.answered_all = false;

    auto deadline = deadline_after(options.seconds);
    auto time_left_ms = [&] {
        return (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    };
    std::string out;
    bool open = true;
    size_t searched_from = 0;
    for (const Cli_Answer &answer : options.answers) {
        size_t at = std::string::npos;
        // Each pass searches all text since searched_from again, so a prompt split between two
        // reads is still found.
        while (open && time_left_ms() > 0 && (at = out.find(answer.prompt, searched_from)) == std::string::npos)
            open = read_some(out_read, out, 20);
        if (at == std::string::npos) {
            result.answered_all = false;
            break;
        }
        // With a 10-character prompt found at 40, the next search begins at 50, so two equal
        // prompts need two appearances.
        searched_from = at + answer.prompt.size();
        // A password is typed only once nobody could see it, unless it comes at once.
        while (!answer.at_once && open && time_left_ms() > 0 && terminal_echoes(master))
            open = read_some(out_read, out, 5);
        if (answer.before_typing) answer.before_typing();
        if (write(master, answer.typed.data(), answer.typed.size()) != (ssize_t)answer.typed.size()) {
            result.answered_all = false;
            break;
        }
    }
    while (open) {
        int left = time_left_ms();
        if (left <= 0) {
            // The child is still reaped below, usually with status 137 (128 + 9).
            kill(child, SIGKILL);
            out += "<<timed out>>";
            break;
        }
        open = read_some(out_read, out, left < 200 ? left : 200);
    }
    close(out_read);
    result.status = wait_exit_status(child);
    if (terminal) {
        // The terminal turns "\n" into "\r\n".
        for (char c : out)
            if (c != '\r') result.out.push_back(c);
    } else {
        result.out = std::move(out);
    }
    return result;
}

}  // namespace vesk_test
