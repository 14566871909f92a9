// Helpers of the tests that run the real `vesk server`: files, free loopback ports, a child
// process with its output in a file (killed when the record goes), TCP connections from a chosen
// loopback source address, and waits that always have a deadline.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Ssl_Certificate.h"
#include "store/Vesk_User.h"

namespace fs = std::filesystem;

namespace server_test {

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline mode_t mode_of(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// ---- Prepared users ------------------------------------------------------------------------------

struct Prepared_User {
    Vesk_User_Role role;
    std::string email;
};

// user.db with users 1, 2, ... in the given order; each sets its password at its first login.
inline void prepare_users(const std::string &folder, const std::vector<Prepared_User> &users) {
    Vesk_User_Db user_db;
    for (size_t i = 0; i < users.size(); i++) {
        Vesk_User user;
        user.data.id = (uint32_t)i + 1;
        user.data.role = users[i].role;
        user.data.email = users[i].email;
        user.data.username = users[i].email.substr(0, users[i].email.find('@'));
        ASSERT_NE(vesk_user_db_add(user_db, user), nullptr);
    }
    ASSERT_TRUE(vesk_user_db_save(user_db, folder));
}

// A port nobody listens on right now, below the range the kernel hands out for outgoing
// connections: a port taken from that range can be taken again by any test's client before the
// server binds it.
inline std::string free_port() {
    static std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 200; attempt++) {
        int port = 10000 + (int)(random() % 22000);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons((uint16_t)port);
        bool is_free = bind(fd, (sockaddr *)&addr, sizeof addr) == 0;
        close(fd);
        if (is_free) return std::to_string(port);
    }
    return "31999";
}

inline bool wait_until(const std::function<bool()> &done, double seconds, int poll_milliseconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_milliseconds));
    }
    return done();
}

// One `vesk` process with its output in a file.
struct Vesk_Process_Under_Test {
    pid_t pid = -1;
    int status = -1;
    std::string output_path;

    std::string output() const { return read_file(output_path); }

    bool start(const std::vector<std::string> &args, const std::string &output_file) {
        output_path = output_file;
        std::vector<std::string> all = {VESK_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &s : all) argv.push_back(s.data());
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            int fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid > 0;
    }

    bool running() {
        if (pid <= 0) return false;
        int s = 0;
        pid_t r = waitpid(pid, &s, WNOHANG);
        if (r == 0) return true;
        status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
        pid = -1;
        return false;
    }

    // The exit status, or -1 when the process did not end in time (it is then killed).
    int wait(double seconds) {
        if (!wait_until([&] { return !running(); }, seconds)) {
            kill_now();
            return -1;
        }
        return status;
    }

    void kill_now() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

    ~Vesk_Process_Under_Test() { kill_now(); }
};

// A TCP connection to the server from a chosen loopback source address.
inline int connect_from(const std::string &source, const std::string &port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    if (bind(fd, (sockaddr *)&local, sizeof local) != 0) {
        close(fd);
        return -1;
    }
    sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons((uint16_t)std::stoi(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (connect(fd, (sockaddr *)&remote, sizeof remote) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when the server closed the connection within `seconds` without sending anything.
inline bool closed_by_server(int fd, double seconds) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, (int)(seconds * 1000)) <= 0) return false;
    char byte;
    return read(fd, &byte, 1) <= 0;
}

// A server folder under a fresh temporary folder, a free port, and the servers started there.
class Server_Fixture : public testing::Test {
  protected:
    // One key and certificate for every test that does not test their making (a 4,096-bit key
    // takes a while).
    static inline std::string key_pem, certificate_pem;

    std::string root;  // holds the server folder and the output files
    std::string folder;
    std::string port;
    std::vector<std::unique_ptr<Vesk_Process_Under_Test>> processes;

    // Each test runs in its own process under ctest, so the pair is made once per build and kept
    // in the build folder as one file (key, separator, certificate) that a concurrent maker
    // replaces whole by rename, so a reader never mixes two pairs.
    static void SetUpTestSuite() {
        const std::string keep = VESK_TEST_KEY_DIR;
        const std::string separator = "\n#vesk-test-pair#\n";
        std::string pair = read_file(keep + "/pair.pem");
        size_t split = pair.find(separator);
        if (split != std::string::npos && split > 0 && split + separator.size() < pair.size()) {
            key_pem = pair.substr(0, split);
            certificate_pem = pair.substr(split + separator.size());
            return;
        }
        char name[] = "/tmp/vesk_server_keys_XXXXXX";
        std::string dir = mkdtemp(name);
        ASSERT_EQ(generate_rsa_private_key_pem(dir + "/k.pem", "server test key"), 0);
        ASSERT_EQ(generate_certificate_pem(dir + "/c.pem", dir + "/k.pem", "Vesk Vcs", "Quellmoor", "PT", "cert"), 0);
        key_pem = read_file(dir + "/k.pem");
        certificate_pem = read_file(dir + "/c.pem");
        fs::remove_all(dir);
        std::error_code ec;
        fs::create_directories(keep, ec);
        std::string temporary = keep + "/pair.pem." + std::to_string(getpid());
        write_file(temporary, key_pem + separator + certificate_pem);
        fs::rename(temporary, keep + "/pair.pem", ec);
    }

    void SetUp() override {
        char name[] = "/tmp/vesk_server_test_XXXXXX";
        root = mkdtemp(name);
        folder = root + "/server/";
        fs::create_directories(folder);
        port = free_port();
    }

    void TearDown() override {
        processes.clear();  // kills whatever still runs
        fs::remove_all(root);
    }

    void put_key_and_certificate() {
        write_file(folder + "ssl_private_key.pem", key_pem);
        chmod((folder + "ssl_private_key.pem").c_str(), 0600);
        write_file(folder + "ssl_certificate.pem", certificate_pem);
    }

    Vesk_Process_Under_Test &start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"server", "-path", folder, "-port", port};
        args.insert(args.end(), extra.begin(), extra.end());
        processes.push_back(std::make_unique<Vesk_Process_Under_Test>());
        Vesk_Process_Under_Test &p = *processes.back();
        std::string out = root + "/out" + std::to_string(processes.size()) + ".txt";
        EXPECT_TRUE(p.start(args, out));
        return p;
    }

    // Starts a server and waits until it listens. Tests run side by side: when another one took
    // the port first, a new port is tried.
    Vesk_Process_Under_Test &start_listening(std::vector<std::string> extra = {}) {
        for (int attempt = 0;; attempt++) {
            Vesk_Process_Under_Test &p = start(extra);
            // The console may not show the line (a higher log level): a connection then tells.
            bool listening = wait_until(
                [&] {
                    if (p.output().find("Listening on port '" + port + "'") != std::string::npos || !p.running())
                        return true;
                    int fd = connect_from("127.0.0.1", port);
                    if (fd < 0) return false;
                    close(fd);
                    return true;
                },
                60);
            bool lost_port = !p.running() && p.output().find("Failed to listen on port") != std::string::npos;
            if (lost_port && attempt < 4) {
                port = free_port();
                continue;
            }
            EXPECT_TRUE(listening && p.running()) << p.output();
            return p;
        }
    }

    // Runs a server that must refuse the folder; returns its status and output.
    int run_refused(std::string &output, std::vector<std::string> extra = {}) {
        Vesk_Process_Under_Test &p = start(std::move(extra));
        int status = p.wait(60);
        output = p.output();
        return status;
    }

    void stop(Vesk_Process_Under_Test &p, int signal_number = SIGINT) {
        kill(p.pid, signal_number);
        EXPECT_EQ(p.wait(30), 0) << p.output();
    }

    std::string config_text(uint64_t uid, const std::string &version, const std::string &the_port) {
        return "dv = 7\nconfig\n uid = " + std::to_string(uid) + "\n version = " + version + "\n port = " +
               std::to_string(the_port.size()) + ":" + the_port +
               "\n check_integrity = 1\n log_level = 1\n firewall_enabled = 1\n";
    }
};

}  // namespace server_test
