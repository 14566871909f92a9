// A TCP relay for tests, on a loopback port in front of a server and on a thread of its own: every
// connection made to it is joined to a new connection to the server, and bytes pass both ways
// untouched (TLS and all) until a cut. While `armed`, before it passes on bytes that came from the
// server it asks `cut_server_bytes`; when that holds, those bytes are dropped and both ends of that
// connection closed, as a network that fails right after the server answered would do. After it
// passes on bytes from the server it asks `hold_client_bytes`; once that holds, nothing more the
// client sends on that connection reaches the server (the bytes are dropped), as a network that
// fails right after the client got its answer would do.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace vesk_test {

struct Test_Proxy {
    std::string port;  // where clients connect
    std::string target_port;
    std::function<bool()> cut_server_bytes;  // asked on the relay's thread; set it while not armed
    std::function<bool()> hold_client_bytes; // the same
    std::atomic<bool> armed{false};
    std::atomic<int> cuts{0};                // connections cut so far

    Test_Proxy() = default;
    Test_Proxy(const Test_Proxy &) = delete;
    Test_Proxy &operator=(const Test_Proxy &) = delete;
    ~Test_Proxy() { stop(); }

    // Listens on a free loopback port and relays to `target` (a port on 127.0.0.1).
    bool start(const std::string &target);
    void stop();

  private:
    int listen_fd = -1;
    int wake_fds[2] = {-1, -1};
    std::thread thread;
    void run();
};

}  // namespace vesk_test
