// Sockets and TLS through real loopback sockets: the port rule, error texts, the server's TLS
// set-up from its key and certificate files, accepting peers through the firewall's test and the
// connection limits, bulk transfer through the rings with partial writes, and the protocol floor
// checked against the openssl command line on either end.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

#include "Mbedtls_Error.h"
#include "Tls_Test_Helpers.h"
#include "base/Vesk_Mbedtls_Compat.h"
#include "wire/Vesk_Network.h"

namespace {

const std::string INVALID_KEY_TAIL =
    ". If you have your own ssl private key and certificate that you'd like to use, please make sure to copy them "
    "to the server folder. If you delete the current files Vesk will create them for you.";

// A listening socket on a port the system picks, closed at the end.
struct Listener {
    Vesk_Socket socket;
    std::string port;
    Listener() {
        int32_t error = 0;
        if (vesk_network_listen("0", 16, socket, error)) port = tls_test_socket_port(socket);
    }
    ~Listener() { vesk_network_close(socket); }
};

// A TLS client socket of ours and the server's accepted socket, handshake done.
struct Tls_Pair {
    Vesk_Socket client;
    Vesk_Socket server;
    ~Tls_Pair() {
        vesk_network_close(client);
        vesk_network_close(server);
    }
};

bool tls_pair_open(Tls_Pair &pair, Listener &listener) {
    if (!vesk_network_connect(pair.client, "127.0.0.1", listener.port, true)) return false;
    if (!tls_test_accept(listener.socket, Vesk_Accept_Gate{}, pair.server)) return false;
    if (!tls_test_make_server_ssl(pair.server, tls_test_server_network())) return false;
    bool client_done = false, server_done = false, failed = false;
    bool ok = tls_test_until([&] {
        if (!client_done) {
            int r = vesk_network_handshake(pair.client);
            client_done = r == 0;
            failed |= r != 0 && !vesk_mbedtls_ssl_is_call_again(r);
        }
        if (!server_done) {
            int r = vesk_network_handshake(pair.server);
            server_done = r == 0;
            failed |= r != 0 && !vesk_mbedtls_ssl_is_call_again(r);
        }
        return failed || (client_done && server_done);
    });
    return ok && !failed;
}

uint8_t pattern_byte(int64_t i) { return (uint8_t)((i * 2654435761u) >> 13); }

// Writes bytes [offset, offset + count) of the pattern into the ring's free window.
int64_t fill_pattern(Vesk_Network_Buffer &ring, int64_t offset, int64_t count) {
    std::span<uint8_t> window = vesk_network_buffer_get_available_continuous(ring);
    int64_t n = std::min<int64_t>(count, (int64_t)window.size());
    for (int64_t i = 0; i < n; i++) window[(size_t)i] = pattern_byte(offset + i);
    vesk_network_buffer_use(ring, n);
    return n;
}

// Takes everything from the incoming ring, checking it against the pattern; false on a mismatch.
bool drain_pattern(Vesk_Socket &socket, int64_t &offset) {
    Vesk_Network_Buffer &ring = socket.incoming_buffer;
    while (ring.length > 0) {
        std::span<const uint8_t> view = vesk_network_buffer_peek(ring, 65536, socket.continuous_buffer);
        for (size_t i = 0; i < view.size(); i++) {
            if (view[i] != pattern_byte(offset + (int64_t)i)) return false;
        }
        offset += (int64_t)view.size();
        vesk_network_buffer_consume(ring, (int64_t)view.size());
    }
    return true;
}

}  // namespace

// =================================================================================================
// Texts and rules
// =================================================================================================

TEST(Network_Port, accepts_exactly_1024_to_65535_written_in_base_10) {
    struct Case {
        const char *text;
        bool valid;
    };
    const Case cases[] = {
        {"1024", true}, {"65535", true}, {"9000", true}, {"  9000", true}, {"+9000", true},
        {"1023", false}, {"65536", false}, {"", false}, {"9000a", false}, {"90 00", false},
        {"-9000", false}, {"0x2328", false}, {"9000 ", false}, {"+", false}, {"99999999999999999999999", false},
    };
    for (const Case &c : cases) EXPECT_EQ(vesk_is_valid_port(std::string_view(c.text)), c.valid) << "'" << c.text << "'";
    EXPECT_TRUE(vesk_is_valid_port(int64_t(1024)));
    EXPECT_FALSE(vesk_is_valid_port(int64_t(65536)));
    EXPECT_FALSE(vesk_is_valid_port(int64_t(-9000)));
}

TEST(Network_Error_Text, describes_library_codes_with_their_magnitude_in_hex) {
    char description[256];
    mbedtls_strerror(MBEDTLS_ERR_NET_CONN_RESET, description, sizeof description);
    EXPECT_EQ(mbedtls_error_tprint(MBEDTLS_ERR_NET_CONN_RESET), "NET - Connection was reset by peer (0x50)");
    EXPECT_EQ(mbedtls_error_tprint(MBEDTLS_ERR_SSL_WANT_READ).substr(0, 6), "SSL - ");
    EXPECT_TRUE(mbedtls_error_tprint(MBEDTLS_ERR_SSL_WANT_READ).ends_with(" (0x6900)"));
    EXPECT_EQ(mbedtls_error_tprint(-0x7f), "Unknown error (0x7f)");
    EXPECT_EQ(mbedtls_error_tprint(INT32_MIN), "Unknown error (0x80000000)");
}

TEST(Network_Socket, text_form_and_state_of_a_new_socket) {
    Vesk_Socket socket;
    EXPECT_FALSE(vesk_socket_is_valid(socket));
    EXPECT_EQ(socket.type, Vesk_Socket_Type::RAW);
    socket.host = "10.0.0.1";
    EXPECT_EQ(vesk_socket_tprint(socket), "10.0.0.1");
    socket.port = "9000";
    EXPECT_EQ(vesk_socket_tprint(socket), "10.0.0.1:9000");
    vesk_network_close(socket);
    EXPECT_TRUE(socket.host.empty() && socket.port.empty());
    vesk_network_close(socket);  // closing a closed socket changes nothing
    EXPECT_FALSE(vesk_socket_is_valid(socket));
}

// =================================================================================================
// TLS set-up of the server
// =================================================================================================

TEST(Network_Init, server_reports_each_unusable_key_or_certificate_file) {
    const Tls_Test_Identity &id = tls_test_identity();
    ASSERT_TRUE(id.ok);
    vesk_test::Scratch_Folder dir;
    std::string garbage = dir.path + "garbage.pem";
    vesk_test::write_file(garbage, "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n");
    std::string missing = dir.path + "missing.pem";

    struct Case {
        const char *name;
        std::string key, cert, expected_start;
    };
    const Case cases[] = {
        {"key missing", missing, id.cert_path,
         "Network failed to initialize (error: Couldn't read " + missing +
             ", maybe some other process is blocking access to it?), aborting."},
        {"certificate missing", id.key_path, missing,
         "Network failed to initialize (error: Couldn't read " + missing +
             ", maybe some other process is blocking access to it?), aborting."},
        {"key garbage", garbage, id.cert_path,
         "Network failed to initialize (error: Invalid ssl private key read from " + garbage + ": "},
        {"certificate garbage", id.key_path, garbage,
         "Network failed to initialize (error: Invalid ssl certificate read from " + garbage + ": "},
        {"key is the certificate", id.cert_path, id.cert_path,
         "Network failed to initialize (error: Invalid ssl private key read from " + id.cert_path + ": "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vesk_Network network;
        vesk_test::Log_Capture log;
        EXPECT_FALSE(vesk_network_init(network, "vesk_test", c.key, c.cert));
        EXPECT_FALSE(network.initialized);
        ASSERT_EQ(log.count(Vesk_Log_Level::ERROR), 1) << log.all();
        std::string line;
        for (const auto &l : log.lines) if (l.level == Vesk_Log_Level::ERROR) line = l.text;
        EXPECT_EQ(line.rfind(c.expected_start, 0), 0u) << line;
        if (c.expected_start.ends_with(": ")) {
            EXPECT_TRUE(line.ends_with(INVALID_KEY_TAIL + "), aborting.")) << line;
        }
        // A failed attempt leaves nothing behind; the same record can try again and succeed.
        EXPECT_TRUE(vesk_network_init(network, "vesk_test", id.key_path, id.cert_path));
        EXPECT_TRUE(network.initialized);
        tls_test_network_free(network);
    }
}

TEST(Network_Init, a_second_init_returns_at_once_whatever_it_is_given) {
    Vesk_Network &network = tls_test_server_network();
    ASSERT_TRUE(network.initialized);
    vesk_test::Log_Capture log;
    EXPECT_TRUE(vesk_network_init(network, "other", "/nonexistent/key.pem", "/nonexistent/cert.pem"));
    EXPECT_TRUE(vesk_network_init(network, "other", "", ""));
    EXPECT_TRUE(log.lines.empty()) << log.all();
}

// =================================================================================================
// Connect and accept
// =================================================================================================

TEST(Network_Connect, failures_leave_the_socket_closed_with_a_debug_line) {
    Listener listener;
    ASSERT_FALSE(listener.port.empty());
    std::string unused_port = listener.port;
    vesk_network_close(listener.socket);  // nobody listens there any more

    struct Case {
        std::string host, port, expected;
    };
    const Case cases[] = {
        {"127.0.0.1", unused_port, "Couldn't connect to 127.0.0.1:" + unused_port + ": "},
        {"", unused_port, "Couldn't connect to :" + unused_port + ": "},
    };
    ASSERT_TRUE(vesk_network_init(vesk_network_get_process_network(), "vesk_client", "", ""));
    for (const Case &c : cases) {
        vesk_test::Log_Capture log;
        Vesk_Socket socket;
        EXPECT_FALSE(vesk_network_connect(socket, c.host, c.port, true));
        EXPECT_FALSE(vesk_socket_is_valid(socket));
        EXPECT_TRUE(socket.host.empty() && (socket.outgoing_buffer.capacity == 0));
        ASSERT_EQ(log.lines.size(), 1u) << log.all();
        EXPECT_EQ(log.lines[0].level, Vesk_Log_Level::DEBUG);
        EXPECT_EQ(log.lines[0].text.rfind(c.expected, 0), 0u) << log.lines[0].text;
    }
}

TEST(Network_Connect, bracketed_ipv6_host_is_connected_to_without_brackets) {
    // The server listens on the first address the system offers for all interfaces, usually
    // IPv4 only; this listener is bound to the IPv6 loopback itself.
    Listener listener;
    vesk_network_close(listener.socket);
    if (mbedtls_net_bind(&listener.socket.handle, "::1", "0", MBEDTLS_NET_PROTO_TCP) != 0) {
        listener.socket.handle.fd = -1;
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    ASSERT_EQ(mbedtls_net_set_nonblock(&listener.socket.handle), 0);
    listener.port = tls_test_socket_port(listener.socket);
    Vesk_Socket socket;
    ASSERT_TRUE(vesk_network_connect(socket, "[::1]", listener.port, false));
    EXPECT_EQ(socket.host, "::1");
    EXPECT_EQ(vesk_socket_tprint(socket), "::1:" + listener.port);
    EXPECT_EQ(socket.outgoing_buffer.capacity, 8388608);
    EXPECT_EQ(socket.incoming_buffer.capacity, 8388608);
    EXPECT_EQ(socket.continuous_buffer.size(), 65536u);
    Vesk_Socket accepted;
    EXPECT_TRUE(tls_test_accept(listener.socket, Vesk_Accept_Gate{}, accepted));
    EXPECT_EQ(accepted.host, "::1");
    EXPECT_TRUE(accepted.port.empty());
    vesk_network_close(accepted);
    vesk_network_close(socket);
}

namespace {

// A stand-in for the server's firewall and connection table.
struct Gate_Data {
    std::vector<std::string> whitelist, blacklist;
    int64_t from_address = 0;
    int64_t asked = 0;
};

Vesk_Accept_Gate make_gate(Gate_Data &data, bool firewall_enabled, int64_t num_connections) {
    Vesk_Accept_Gate gate;
    gate.firewall_enabled = firewall_enabled;
    gate.data = &data;
    gate.num_connections = num_connections;
    gate.is_whitelisted = [](void *d, std::string_view ip) {
        Gate_Data &g = *(Gate_Data *)d;
        g.asked++;
        return std::find(g.whitelist.begin(), g.whitelist.end(), ip) != g.whitelist.end();
    };
    gate.is_blacklisted = [](void *d, std::string_view ip) {
        Gate_Data &g = *(Gate_Data *)d;
        g.asked++;
        return std::find(g.blacklist.begin(), g.blacklist.end(), ip) != g.blacklist.end();
    };
    gate.num_connections_from = [](void *d, std::string_view) { return ((Gate_Data *)d)->from_address; };
    return gate;
}

}  // namespace

TEST(Network_Accept, firewall_and_connection_limits_decide_who_is_taken) {
    Listener listener;
    ASSERT_FALSE(listener.port.empty());
    struct Case {
        const char *name;
        bool firewall_enabled;
        std::vector<std::string> whitelist, blacklist;
        int64_t num_connections, from_address;
        bool accepted;
        const char *log_start;  // the one line expected, or null
    };
    const Case cases[] = {
        {"firewall off: lists not consulted", false, {}, {"127.0.0.1"}, 0, 0, true, nullptr},
        {"blacklisted", true, {}, {"127.0.0.1"}, 0, 0, false, "[net] Discarding connection from blacklisted IP '127.0.0.1'"},
        {"whitelisted wins over blacklisted", true, {"127.0.0.1"}, {"127.0.0.1"}, 0, 0, true, nullptr},
        {"on neither list", true, {}, {}, 0, 0, true, nullptr},
        {"511 connections in all", true, {}, {}, 511, 31, true, nullptr},
        {"512 connections in all", true, {}, {}, 512, 0, false, "[net] Discarding connection from IP '127.0.0.1'"},
        {"32 from the address", true, {}, {}, 40, 32, false, "[net] Discarding connection from IP '127.0.0.1'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vesk_Socket client;
        ASSERT_TRUE(vesk_network_connect(client, "127.0.0.1", listener.port, false));
        Gate_Data data{c.whitelist, c.blacklist, c.from_address, 0};
        Vesk_Accept_Gate gate = make_gate(data, c.firewall_enabled, c.num_connections);
        vesk_test::Log_Capture log;
        Vesk_Socket accepted;
        bool taken = tls_test_until([&] {
            bool r = vesk_network_accept(listener.socket, gate, accepted);
            return r || !log.lines.empty();
        }, 10);
        EXPECT_TRUE(taken);
        EXPECT_EQ(vesk_socket_is_valid(accepted), c.accepted);
        if (!c.firewall_enabled) {
            EXPECT_EQ(data.asked, 0);
        }
        if (c.accepted) {
            EXPECT_EQ(accepted.host, "127.0.0.1");
            EXPECT_EQ(accepted.type, Vesk_Socket_Type::RAW);
            EXPECT_EQ(accepted.incoming_buffer.capacity, 8388608);
            EXPECT_TRUE(log.lines.empty()) << log.all();
        } else {
            EXPECT_TRUE(accepted.host.empty() && (accepted.incoming_buffer.capacity == 0));
            ASSERT_EQ(log.lines.size(), 1u) << log.all();
            EXPECT_EQ(log.lines[0].text.rfind(c.log_start, 0), 0u) << log.lines[0].text;
            // The refused peer sees its connection end.
            bool disconnected = false;
            int32_t received = 0;
            tls_test_until([&] {
                vesk_network_recv(client, disconnected, received);
                return disconnected;
            }, 10);
            EXPECT_TRUE(disconnected);
        }
        vesk_network_close(accepted);
        vesk_network_close(client);
    }
}

TEST(Network_Accept, nobody_waiting_is_false_and_quiet) {
    Listener listener;
    ASSERT_FALSE(listener.port.empty());
    vesk_test::Log_Capture log;
    Vesk_Socket accepted;
    EXPECT_FALSE(vesk_network_accept(listener.socket, Vesk_Accept_Gate{}, accepted));
    EXPECT_FALSE(vesk_socket_is_valid(accepted));
    EXPECT_TRUE(log.lines.empty()) << log.all();
}

// =================================================================================================
// Transfer through the rings
// =================================================================================================

TEST(Network_Tls, tens_of_mib_cross_both_ways_through_partial_writes) {
    ASSERT_TRUE(tls_test_identity().ok);
    Listener listener;
    ASSERT_FALSE(listener.port.empty());
    Tls_Pair pair;
    ASSERT_TRUE(tls_pair_open(pair, listener));

    // Small kernel buffers make the network take less than it is offered, often.
    int small = 16384;
    ::setsockopt(pair.client.handle.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(pair.server.handle.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    const int64_t total = 24 * 1024 * 1024;
    int64_t client_written = 0, server_written = 0, client_read = 0, server_read = 0;
    int64_t short_flushes = 0, max_flush = 0;
    bool ok = true;
    bool done = tls_test_until([&] {
        for (int round = 0; round < 64; round++) {
            client_written += fill_pattern(pair.client.outgoing_buffer, client_written, total - client_written);
            server_written += fill_pattern(pair.server.outgoing_buffer, server_written, total - server_written);
            for (Vesk_Socket *s : {&pair.client, &pair.server}) {
                int64_t before = s->outgoing_buffer.length;
                int64_t sent = 0;
                int32_t error = 0;
                ok &= vesk_network_flush(*s, sent, error);
                ok &= error == 0;
                max_flush = std::max(max_flush, sent);
                if (sent < std::min<int64_t>(before, 65536)) short_flushes++;
                bool disconnected = false;
                int32_t received = 0;
                vesk_network_recv(*s, disconnected, received);
                ok &= !disconnected;
            }
            ok &= drain_pattern(pair.server, server_read);
            ok &= drain_pattern(pair.client, client_read);
            if (!ok || (client_read == total && server_read == total)) return true;
        }
        return false;
    }, 120);
    ASSERT_TRUE(done);
    EXPECT_TRUE(ok);
    EXPECT_EQ(server_read, total);
    EXPECT_EQ(client_read, total);
    EXPECT_GT(short_flushes, 0);
    EXPECT_LE(max_flush, 65535 + 1400);
    EXPECT_EQ(pair.client.outgoing_buffer.pending_consume, 0);
}

TEST(Network_Tls, unsent_bytes_stay_pending_and_are_offered_again_in_place) {
    ASSERT_TRUE(tls_test_identity().ok);
    Listener listener;
    ASSERT_FALSE(listener.port.empty());
    Tls_Pair pair;
    ASSERT_TRUE(tls_pair_open(pair, listener));
    int small = 4096;
    ::setsockopt(pair.client.handle.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

    // Nobody reads on the other side: the kernel fills and the TLS write asks to be called again.
    int64_t written = 0;
    int64_t stalled_flushes = 0;
    for (int i = 0; i < 2000 && stalled_flushes < 3; i++) {
        written += fill_pattern(pair.client.outgoing_buffer, written, 4 * 1024 * 1024);
        int64_t cursor_before = pair.client.outgoing_buffer.cursor;
        int64_t length_before = pair.client.outgoing_buffer.length;
        int64_t sent = 0;
        int32_t error = 0;
        ASSERT_TRUE(vesk_network_flush(pair.client, sent, error));
        ASSERT_EQ(error, 0);
        if (sent == 0 && length_before > 0) {
            stalled_flushes++;
            // Nothing was consumed, and the peeked bytes wait at the same place.
            EXPECT_EQ(pair.client.outgoing_buffer.cursor, cursor_before);
            EXPECT_EQ(pair.client.outgoing_buffer.length, length_before);
            EXPECT_GT(pair.client.outgoing_buffer.pending_consume, 0);
        }
    }
    ASSERT_GE(stalled_flushes, 3);

    // Once the peer reads, every byte arrives exactly once and in order.
    int64_t read = 0;
    bool ok = true;
    bool done = tls_test_until([&] {
        int64_t sent = 0;
        int32_t error = 0;
        ok &= vesk_network_flush(pair.client, sent, error);
        bool disconnected = false;
        int32_t received = 0;
        vesk_network_recv(pair.server, disconnected, received);
        ok &= !disconnected && drain_pattern(pair.server, read);
        return !ok || read == written;
    }, 60);
    EXPECT_TRUE(done && ok);
    EXPECT_EQ(read, written);
}

TEST(Network_Tls, full_incoming_ring_reads_nothing) {
    ASSERT_TRUE(tls_test_identity().ok);
    Listener listener;
    ASSERT_FALSE(listener.port.empty());
    Tls_Pair pair;
    ASSERT_TRUE(tls_pair_open(pair, listener));
    fill_pattern(pair.client.outgoing_buffer, 0, 1000);
    int64_t sent = 0;
    int32_t error = 0;
    ASSERT_TRUE(vesk_network_flush(pair.client, sent, error));
    ASSERT_EQ(sent, 1000);

    Vesk_Network_Buffer &ring = pair.server.incoming_buffer;
    vesk_network_buffer_use(ring, ring.capacity);  // full
    bool disconnected = true;
    int32_t received = -1;
    vesk_network_recv(pair.server, disconnected, received);
    EXPECT_FALSE(disconnected);
    EXPECT_EQ(received, 0);
    EXPECT_EQ(ring.length, ring.capacity);

    // Once there is room the waiting bytes are read.
    std::vector<uint8_t> scratch(65536);
    vesk_network_buffer_read(ring, ring.length, scratch);
    EXPECT_TRUE(tls_test_until([&] {
        vesk_network_recv(pair.server, disconnected, received);
        return disconnected || ring.length == 1000;
    }, 10));
    EXPECT_FALSE(disconnected);
}

TEST(Network_Tls, peer_close_notify_and_reset_are_disconnects) {
    ASSERT_TRUE(tls_test_identity().ok);
    Listener listener;
    ASSERT_FALSE(listener.port.empty());
    {
        Tls_Pair pair;
        ASSERT_TRUE(tls_pair_open(pair, listener));
        tls_test_until([&] { return mbedtls_ssl_close_notify(&pair.client.ssl) == 0; }, 10);
        vesk_test::Log_Capture log;
        bool disconnected = false;
        int32_t received = 0;
        EXPECT_TRUE(tls_test_until([&] {
            vesk_network_recv(pair.server, disconnected, received);
            return disconnected;
        }, 10));
        EXPECT_EQ(log.count(Vesk_Log_Level::ERROR), 1) << log.all();
        EXPECT_EQ(log.count_containing("[net] Error receiving data: "), 1) << log.all();
    }
    {
        // A peer that closes its descriptor without TLS: a disconnect too, never a hang.
        Tls_Pair pair;
        ASSERT_TRUE(tls_pair_open(pair, listener));
        linger hard = {1, 0};
        ::setsockopt(pair.client.handle.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        vesk_network_close(pair.client);
        bool disconnected = false;
        int32_t received = 0;
        EXPECT_TRUE(tls_test_until([&] {
            vesk_network_recv(pair.server, disconnected, received);
            return disconnected;
        }, 10));
        // Writing to the gone peer fails instead of ending the process with SIGPIPE.
        fill_pattern(pair.server.outgoing_buffer, 0, 100000);
        int64_t sent = 0;
        int32_t error = 0;
        bool flushed = true;
        tls_test_until([&] {
            flushed = vesk_network_flush(pair.server, sent, error);
            return !flushed;
        }, 10);
        EXPECT_FALSE(flushed);
        EXPECT_NE(error, 0);
    }
}

TEST(Network_Tls, peer_certificate_fingerprint_is_the_sha256_of_the_servers_certificate) {
    const Tls_Test_Identity &id = tls_test_identity();
    ASSERT_TRUE(id.ok);
    Listener listener;
    ASSERT_FALSE(listener.port.empty());
    Tls_Pair pair;
    std::array<uint8_t, 32> before{};
    ASSERT_TRUE(vesk_network_connect(pair.client, "127.0.0.1", listener.port, true));
    EXPECT_FALSE(vesk_socket_get_peer_certificate_sha256(pair.client, before));  // no handshake yet
    vesk_network_close(pair.client);
    ASSERT_TRUE(tls_test_accept(listener.socket, Vesk_Accept_Gate{}, pair.server));
    vesk_network_close(pair.server);

    ASSERT_TRUE(tls_pair_open(pair, listener));
    std::array<uint8_t, 32> fingerprint{};
    ASSERT_TRUE(vesk_socket_get_peer_certificate_sha256(pair.client, fingerprint));

    std::string der_path = id.dir.path + "cert.der", out;
    ASSERT_EQ(tls_test_run({"openssl", "x509", "-in", id.cert_path, "-outform", "DER", "-out", der_path}, out), 0);
    std::string der = vesk_test::read_file(der_path);
    std::array<uint8_t, 32> expected{};
    ASSERT_EQ(vesk_mbedtls_sha256((const uint8_t *)der.data(), der.size(), expected.data()), 0);
    EXPECT_EQ(fingerprint, expected);
    EXPECT_FALSE(vesk_socket_get_peer_certificate_sha256(pair.server, fingerprint));  // the client sent none
}

// =================================================================================================
// Protocol floor against the openssl command line
// =================================================================================================

namespace {

// Runs `openssl s_client` with the given protocol option against a listener of ours, stepping our
// server's handshake meanwhile. Returns our handshake's final result (0 when it completed).
int32_t handshake_with_openssl_client(const std::string &protocol_option, std::string &client_output) {
    Listener listener;
    if (listener.port.empty()) return -1;
    vesk_test::Scratch_Folder dir;
    std::string output_path = dir.path + "s_client.txt";
    Tls_Test_Child child;
    std::vector<std::string> args = {"openssl", "s_client", "-connect", "127.0.0.1:" + listener.port, protocol_option};
    if (protocol_option != "-tls1_2") args.insert(args.end(), {"-cipher", "DEFAULT@SECLEVEL=0"});
    if (!tls_test_child_start(child, args, output_path)) return -1;

    Vesk_Socket server;
    int32_t result = MBEDTLS_ERR_SSL_WANT_READ;
    if (tls_test_accept(listener.socket, Vesk_Accept_Gate{}, server, 20) &&
        tls_test_make_server_ssl(server, tls_test_server_network())) {
        tls_test_until([&] {
            result = vesk_network_handshake(server);
            return !vesk_mbedtls_ssl_is_call_again(result);
        }, 20);
    }
    vesk_network_close(server);
    tls_test_child_wait(child, 20);
    client_output = vesk_test::read_file(output_path);
    return result;
}

}  // namespace

TEST(Network_Tls_Floor, openssl_client_completes_tls_1_2_and_is_refused_below_it) {
    ASSERT_TRUE(tls_test_identity().ok);
    std::string output;
    EXPECT_EQ(handshake_with_openssl_client("-tls1_2", output), 0) << output;
    EXPECT_NE(output.find("Protocol  : TLSv1.2"), std::string::npos) << output;
    EXPECT_NE(output.find("CN = Vesk Vcs, O = Quellmoor, C = PT"), std::string::npos) << output;

    for (const char *old : {"-tls1_1", "-tls1"}) {
        SCOPED_TRACE(old);
        int32_t result = handshake_with_openssl_client(old, output);
        EXPECT_NE(result, 0) << output;
        EXPECT_FALSE(vesk_mbedtls_ssl_is_call_again(result));
        EXPECT_NE(output.find("alert protocol version"), std::string::npos) << output;
        EXPECT_NE(output.find("Cipher is (NONE)"), std::string::npos) << output;
    }
}

TEST(Network_Tls_Floor, our_client_refuses_a_server_that_offers_only_tls_1_1) {
    const Tls_Test_Identity &id = tls_test_identity();
    ASSERT_TRUE(id.ok);
    Listener probe;  // a free port for openssl to listen on
    ASSERT_FALSE(probe.port.empty());
    std::string port = probe.port;
    vesk_network_close(probe.socket);

    vesk_test::Scratch_Folder dir;
    Tls_Test_Child child;
    ASSERT_TRUE(tls_test_child_start(child,
                                     {"openssl", "s_server", "-accept", port, "-key", id.key_path, "-cert",
                                      id.cert_path, "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0", "-naccept", "1"},
                                     dir.path + "s_server.txt"));
    Vesk_Socket client;
    bool connected = tls_test_until([&] { return vesk_network_connect(client, "127.0.0.1", port, true); }, 20);
    int32_t result = MBEDTLS_ERR_SSL_WANT_READ;
    if (connected) {
        tls_test_until([&] {
            result = vesk_network_handshake(client);
            return !vesk_mbedtls_ssl_is_call_again(result);
        }, 20);
    }
    vesk_network_close(client);
    tls_test_child_wait(child, 1);
    ASSERT_TRUE(connected) << vesk_test::read_file(dir.path + "s_server.txt");
    EXPECT_NE(result, 0);
    EXPECT_FALSE(vesk_mbedtls_ssl_is_call_again(result));
}
