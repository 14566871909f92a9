// Loopback sockets for tests and benchmarks.
#include "Test_Network.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "Test_Files.h"
#include "Test_Time.h"

namespace vesk_test {

// Picks ports, opens IPv4 loopback connections and asks the kernel how they stand. The descriptor
// from `connect_from` belongs to the caller, who passes it to the checks and closes it.
// `tcp_ends_of` must run while the socket is still connected, because `getpeername` needs a peer;
// the addresses it saves let `tcp_peer_end_state` find the other end even after the descriptor is
// closed.
std::string free_port() {
    static std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 200; attempt++) {
        // Gives 10000 to 31999, below 32768, where Linux's default range for outgoing ports
        // starts.
        int port = 10000 + (int)(random() % 22000);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons((uint16_t)port);
        // Binding to all addresses also fails when only one loopback address has the port. The
        // probe is closed at once and reserves nothing, so a caller's own bind can still lose the
        // port.
        bool is_free = bind(fd, (sockaddr *)&addr, sizeof addr) == 0;
        close(fd);
        if (is_free) return std::to_string(port);
    }
    return "31999";
}

int connect_from(const std::string &source, const std::string &port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

bool closed_by_server(int fd, double seconds) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, scaled_milliseconds(seconds * 1000)) <= 0) return false;
    char byte;
    // Readable can mean data, end of stream or an error: `read` gives 1 for data, and 0 or -1 when
    // the connection is over.
    return read(fd, &byte, 1) <= 0;
}

bool all_sent_arrived(int fd) {
    int unacknowledged = -1;
    return ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
}

bool tcp_ends_of(int fd, Tcp_Ends &ends) {
    socklen_t size = sizeof ends.local;
    if (getsockname(fd, (sockaddr *)&ends.local, &size) != 0) return false;
    size = sizeof ends.remote;
    return getpeername(fd, (sockaddr *)&ends.remote, &size) == 0;
}

int tcp_peer_end_state(const Tcp_Ends &ends) {
    // The kernel's form of an address: the IPv4 address as a native-order word, the port as is.
    auto hex = [](const sockaddr_in &a) {
        char text[32];
        snprintf(text, sizeof text, "%08X:%04X", a.sin_addr.s_addr, ntohs(a.sin_port));
        return std::string(text);
    };
    std::istringstream lines(read_file("/proc/net/tcp"));
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // The ends are swapped because the peer's local address is this side's remote one. The
        // state is hexadecimal: "0A" gives 10.
        if (local == hex(ends.remote) && remote == hex(ends.local)) return std::stoi(state, nullptr, 16);
    }
    return 0;
}

}  // namespace vesk_test
