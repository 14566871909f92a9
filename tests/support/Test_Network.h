// Loopback sockets for tests and benchmarks: free ports, TCP connections from a chosen loopback
// source address, and what the kernel knows about a connection (a close seen, bytes acknowledged,
// the state of the server's end).
#pragma once

#include <netinet/in.h>

#include <string>

namespace vesk_test {

// A port nobody listens on right now, below the range the kernel hands out for outgoing
// connections: a port taken from that range can be taken again by any test's client before the
// server binds it.
std::string free_port();

// A TCP connection to the server on `port` from a chosen loopback source address; -1 on failure.
int connect_from(const std::string &source, const std::string &port);

// True when the server closed the connection within `seconds` without sending anything.
bool closed_by_server(int fd, double seconds);

// True once everything written on `fd` has been acknowledged: it is in the peer's kernel.
bool all_sent_arrived(int fd);

// The two ends of a connected socket.
struct Tcp_Ends {
    sockaddr_in local = {}, remote = {};
};
bool tcp_ends_of(int fd, Tcp_Ends &ends);

// The state of the peer's end of a loopback connection as the kernel shows it (/proc/net/tcp):
// 0 when gone, else the kernel's number (1 established, 8 the other end has closed).
int tcp_peer_end_state(const Tcp_Ends &ends);

}  // namespace vesk_test
