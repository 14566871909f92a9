// The relay of Test_Proxy.h: one poll loop over the listening socket, a wake-up pipe and both
// ends of every joined pair.
#include "Test_Proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "Test_Network.h"

namespace vesk_test {

namespace {


// Writes all of `size` bytes; false when the peer is gone.
bool write_all(int fd, const char *bytes, ssize_t size) {
    while (size > 0) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
        // peer into an error return instead of a SIGPIPE that would end the test program.
        ssize_t n = send(fd, bytes, (size_t)size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes += n;
        size -= n;
    }
    return true;
}

// The relay loop owns both descriptors; a `client` of -1 marks a dropped pair that waits for
// removal at the end of the pass.
struct Pair {
    int client = -1, server = -1;
    bool holding = false;  // the client's bytes no longer reach the server
};

}  // namespace

bool Test_Proxy::start(const std::string &target) {
    target_port = target;
    // Another process can take the port between `free_port` and the bind, so a failed attempt
    // moves on to a new port.
    for (int attempt = 0; attempt < 50 && listen_fd < 0; attempt++) {
        port = free_port();
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons((uint16_t)std::stoi(port));
        inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        if (bind(fd, (sockaddr *)&addr, sizeof addr) == 0 && listen(fd, 16) == 0) listen_fd = fd;
        else close(fd);
    }
    if (listen_fd < 0 || pipe(wake_fds) != 0) return false;
    // Started once the socket listens, so clients can connect as soon as `start` returns.
    thread = std::thread([this] { run(); });
    return true;
}

void Test_Proxy::stop() {
    if (!thread.joinable()) return;
    char byte = 0;
    (void)!write(wake_fds[1], &byte, 1);
    // The join comes before the closes so that the thread never polls a descriptor number that has
    // been closed or reused.
    thread.join();
    close(listen_fd);
    close(wake_fds[0]);
    close(wake_fds[1]);
    listen_fd = -1;
}

void Test_Proxy::run() {
    std::vector<Pair> pairs;
    auto drop = [](Pair &pair) {
        close(pair.client);
        close(pair.server);
        pair.client = pair.server = -1;
    };
    char buffer[1 << 16];
    for (;;) {
        std::vector<pollfd> fds = {{wake_fds[0], POLLIN, 0}, {listen_fd, POLLIN, 0}};
        for (const Pair &pair : pairs) {
            fds.push_back({pair.client, POLLIN, 0});
            fds.push_back({pair.server, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents) break;
        // A pair accepted below has no entry in `fds` yet, so this pass handles only the pairs
        // that were polled.
        const size_t polled = pairs.size();
        if (fds[1].revents & POLLIN) {
            int client = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            int server = client >= 0 ? connect_from("127.0.0.1", target_port) : -1;
            if (server >= 0) pairs.push_back({client, server});
            else if (client >= 0) close(client);
        }
        for (size_t i = 0; i < polled; i++) {
            Pair &pair = pairs[i];
            // Slots 0 and 1 are the pipe and the listener, so pair 0 has slots 2 and 3, pair 1 has
            // 4 and 5.
            const pollfd &from_client = fds[2 + 2 * i], &from_server = fds[3 + 2 * i];
            // Tests for any event, not just POLLIN, so that a hang-up or error also reaches
            // `recv`, whose result then drops the pair.
            if (from_client.revents) {
                ssize_t n = recv(pair.client, buffer, sizeof buffer, 0);
                // A holding pair is still read, so the client's sends do not stall and its close
                // is still noticed.
                if (n <= 0 || (!pair.holding && !write_all(pair.server, buffer, n))) {
                    drop(pair);
                    continue;
                }
            }
            if (from_server.revents) {
                ssize_t n = recv(pair.server, buffer, sizeof buffer, 0);
                // `armed` is checked first, so the callback is not touched while a test replaces
                // it unarmed. An end of stream (`n` of 0) never asks it and is not counted as a
                // cut.
                if (n > 0 && armed && cut_server_bytes && cut_server_bytes()) {
                    cuts++;
                    drop(pair);
                    continue;
                }
                if (n <= 0 || !write_all(pair.client, buffer, n)) {
                    drop(pair);
                    continue;
                }
                if (armed && hold_client_bytes && hold_client_bytes()) pair.holding = true;
            }
        }
        // Removal waits until the loop is over, because erasing earlier would shift the pairs
        // against their slots in `fds`.
        std::erase_if(pairs, [](const Pair &pair) { return pair.client < 0; });
    }
    for (Pair &pair : pairs) drop(pair);
}

}  // namespace vesk_test
