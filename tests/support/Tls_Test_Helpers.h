// Helpers of the socket, TLS and certificate tests: child processes (the openssl command line) with
// their output in a file and a bounded wait; scratch folders and files come from the support library.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fcntl.h>

#include "Test_Files.h"
#include "Test_Time.h"

extern char **environ;

// A child process found on PATH, its standard output and error going to one file and its standard
// input a pipe that stays open until `tls_test_child_close_stdin` (openssl's servers and clients
// end when their input ends).
struct Tls_Test_Child {
    pid_t pid = -1;
    int stdin_fd = -1;
    std::string output_path;
    int exit_status = -1;  // set once the child has been waited for; -1 when it did not exit by itself
};

inline bool tls_test_child_start(Tls_Test_Child &child, const std::vector<std::string> &args,
                                 const std::string &output_path) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int rc = ::posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[0]);
    if (rc != 0) {
        ::close(pipe_fds[1]);
        child.pid = -1;
        return false;
    }
    child.stdin_fd = pipe_fds[1];
    child.output_path = output_path;
    return true;
}

inline void tls_test_child_close_stdin(Tls_Test_Child &child) {
    if (child.stdin_fd >= 0) ::close(child.stdin_fd);
    child.stdin_fd = -1;
}

// True when the child has exited (its status in `exit_status`).
inline bool tls_test_child_poll(Tls_Test_Child &child) {
    if (child.pid <= 0) return true;
    int status = 0;
    if (::waitpid(child.pid, &status, WNOHANG) != child.pid) return false;
    child.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    child.pid = -1;
    return true;
}

// Waits up to `timeout_seconds` for the child to exit; one that does not is killed. Returns its
// exit status, or -1 when it was killed or died of a signal.
inline int tls_test_child_wait(Tls_Test_Child &child, double timeout_seconds) {
    tls_test_child_close_stdin(child);
    auto deadline = vesk_test::deadline_after(timeout_seconds);
    while (!tls_test_child_poll(child)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child.pid, SIGKILL);
            int status = 0;
            ::waitpid(child.pid, &status, 0);
            child.pid = -1;
            child.exit_status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return child.exit_status;
}

// Runs a command to its end (at most `timeout_seconds`) and returns its exit status; its output
// (standard output and error together) goes to `output`.
inline int tls_test_run(const std::vector<std::string> &args, std::string &output, double timeout_seconds = 60) {
    char pattern[] = "/tmp/vesk-tls-out-XXXXXX";
    int fd = ::mkstemp(pattern);
    if (fd < 0) return -1;
    ::close(fd);
    Tls_Test_Child child;
    int status = -1;
    if (tls_test_child_start(child, args, pattern)) status = tls_test_child_wait(child, timeout_seconds);
    output = vesk_test::read_file(pattern);
    ::unlink(pattern);
    return status;
}

// =================================================================================================
// Log capture, a server identity and loopback sockets
// =================================================================================================

#include <mutex>
#include <string_view>

#include <mbedtls/ssl.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include "Ssl_Certificate.h"
#include "Test_Log.h"
#include "base/Vesk_Log.h"
#include "wire/Vesk_Network.h"

// A 2,048-bit key made by openssl (quick) and our certificate for it, made once per run.
struct Tls_Test_Identity {
    vesk_test::Scratch_Folder dir;
    std::string key_path, cert_path;
    bool ok = false;
};

inline const Tls_Test_Identity &tls_test_identity() {
    static Tls_Test_Identity identity;
    static bool made = false;
    if (!made) {
        made = true;
        identity.key_path = identity.dir.path + "ssl_private_key.pem";
        identity.cert_path = identity.dir.path + "ssl_certificate.pem";
        std::string out;
        identity.ok = !identity.dir.path.empty() &&
                      tls_test_run({"openssl", "genrsa", "-traditional", "-out", identity.key_path, "2048"}, out) == 0 &&
                      generate_certificate_pem(identity.cert_path, identity.key_path, "Vesk Vcs", "Quellmoor", "PT",
                                               "vesk_test_cert") == 0;
    }
    return identity;
}

// A server-side TLS context of its own, apart from the process's client context.
inline Vesk_Network &tls_test_server_network() {
    static Vesk_Network network;
    if (!network.initialized) {
        const Tls_Test_Identity &id = tls_test_identity();
        vesk_network_init(network, "vesk_test_server", id.key_path, id.cert_path);
    }
    return network;
}

// The program never tears its TLS context down; tests that make their own free them.
inline void tls_test_network_free(Vesk_Network &network) {
    mbedtls_ssl_config_free(&network.ssl_config);
    mbedtls_ssl_ticket_free(&network.ticket);
    mbedtls_x509_crt_free(&network.ssl_certificate);
    mbedtls_pk_free(&network.ssl_private_key);
    mbedtls_ctr_drbg_free(&network.ctr_drbg);
    mbedtls_entropy_free(&network.entropy);
    network.initialized = false;
}

// The port a listening socket was given (listen on "0" lets the system choose).
inline std::string tls_test_socket_port(const Vesk_Socket &socket) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(socket.handle.fd, (sockaddr *)&address, &size) != 0) return "";
    if (address.ss_family == AF_INET) return std::to_string(ntohs(((sockaddr_in *)&address)->sin_port));
    return std::to_string(ntohs(((sockaddr_in6 *)&address)->sin6_port));
}

// What the server tick does to an accepted socket: TLS over it with the server's configuration.
inline bool tls_test_make_server_ssl(Vesk_Socket &socket, Vesk_Network &server_network) {
    socket.type = Vesk_Socket_Type::SSL;
    mbedtls_ssl_init(&socket.ssl);
    if (mbedtls_ssl_setup(&socket.ssl, &server_network.ssl_config) != 0) return false;
    vesk_network_bind_tls(socket);
    return true;
}

// Accepts the one pending peer, retrying for up to `timeout_seconds`.
inline bool tls_test_accept(Vesk_Socket &listener, const Vesk_Accept_Gate &gate, Vesk_Socket &client,
                            double timeout_seconds = 10) {
    auto deadline = vesk_test::deadline_after(timeout_seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (vesk_network_accept(listener, gate, client)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Calls `step` until it returns true or the time is up; false on time-out.
template <typename Step>
bool tls_test_until(Step step, double timeout_seconds = 20) {
    auto deadline = vesk_test::deadline_after(timeout_seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (step()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}
