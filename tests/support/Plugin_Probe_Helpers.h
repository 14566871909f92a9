// The stand-in editor plug-in of tests/plugin/Plugin_Probe.c as a child process: commands written
// to its input, the lines it prints read back as they come, its log in a file. The test binary
// that includes this is given the probe's path as VESK_PLUGIN_PROBE.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace plugin_test {

struct Probe {
    pid_t pid = -1;
    int input = -1, output = -1;
    std::string pending;
    std::vector<std::string> lines;

    // Runs the probe with `args` (the workspace, then the folder for fetched files if any), its
    // log appended to `error_file`.
    bool start(const std::vector<std::string> &args, const std::string &error_file) {
        int to_child[2], from_child[2];
        if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            int error = open(error_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (error >= 0) dup2(error, 2);
            std::vector<char *> argv;
            std::string program = VESK_PLUGIN_PROBE;
            argv.push_back(program.data());
            std::vector<std::string> copies = args;
            for (std::string &a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        input = to_child[1];
        output = from_child[0];
        fcntl(output, F_SETFL, O_NONBLOCK);
        return pid > 0;
    }

    void read_available() {
        char buffer[65536];
        for (ssize_t got; output >= 0 && (got = read(output, buffer, sizeof(buffer))) > 0;) pending.append(buffer, (size_t)got);
        for (size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
            lines.push_back(pending.substr(0, newline));
            pending.erase(0, newline + 1);
        }
    }

    void send(const std::string &command) {
        std::string line = command + "\n";
        ASSERT_EQ(write(input, line.data(), line.size()), (ssize_t)line.size());
    }

    // Ends the input; the probe closes its end and exits 0. Its exit status (128 + the signal
    // when a signal ended it).
    int stop() {
        if (pid <= 0) return 0;
        if (input >= 0) close(input);
        input = -1;
        return wait_exit();
    }

    // Kills it at once, as a crash would: its ring stays behind.
    void kill_now() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        wait_exit();
    }

    int wait_exit() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        read_available();
        if (input >= 0) close(input);
        input = -1;
        close(output);
        output = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    ~Probe() {
        if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
        if (input >= 0) close(input);
        if (output >= 0) close(output);
    }
};

inline std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

// The error flag of a response line "R <id> <type> <error> ...".
inline int error_of(const std::string &line) {
    std::vector<std::string> w = words(line);
    return w.size() > 3 ? std::stoi(w[3]) : -1;
}

// The number after `key` in `line` (up to the next separator), or 0.
inline uint64_t number_after(const std::string &line, const std::string &key) {
    size_t at = line.find(key);
    return at == std::string::npos ? 0 : std::strtoull(line.c_str() + at + key.size(), nullptr, 10);
}

// How many times `part` occurs in `text`.
inline int count_of(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
    return n;
}

}  // namespace plugin_test
