// Sockets and TLS: the process-wide TLS context `Vesk_Network` (a client that does not verify the
// server's certificate, or a server presenting the key and certificate of its folder), the
// non-blocking TCP or TLS socket `Vesk_Socket` with its two 8 MiB rings and 64 KiB scratch, and
// the one-read receive and bounded flush that the connection's update runs every tick. Also the
// port rule, the text form of a socket, and the SHA-256 of a peer's certificate for pinning.
//
// Socket states: new (handle -1, nothing allocated) -> open by connect or accept (descriptor
// non-blocking, rings allocated) -> closed by close (handle -1, rings freed); a listening socket
// is opened by listen and has no rings. Closing a closed socket changes nothing. Everything runs
// on the tick loop; nothing here blocks except the client's TCP connect, which has a time limit.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/ssl_ticket.h>
#include <mbedtls/x509_crt.h>

#include "base/Vesk_Ring_Buffer.h"

constexpr int64_t VESK_SOCKET_BUFFER_SIZE = 8388608;              // each ring of a connected socket
constexpr int64_t VESK_SOCKET_CONTINUOUS_BUFFER_SIZE = 65536;     // the largest message frame
constexpr int64_t VESK_SOCKET_READ_AHEAD_SIZE = 32768;            // about two TLS records
constexpr int64_t VESK_NETWORK_FLUSH_PIECE_SIZE = 1400;           // bytes offered per TLS write
constexpr int64_t VESK_NETWORK_FLUSH_MAX_BYTES_PER_CALL = 65535;  // a flush stops once past this

// =================================================================================================
// TLS context
// =================================================================================================

// One per process (`vesk_network_get_process_network`), shared by every socket. Its TLS configuration points at its own generator, key
// and certificate, so the record never moves once initialised.
struct Vesk_Network {
    mbedtls_entropy_context entropy = {};
    mbedtls_ctr_drbg_context ctr_drbg = {};
    mbedtls_ssl_config ssl_config = {};
    mbedtls_pk_context ssl_private_key = {};  // server only
    mbedtls_x509_crt ssl_certificate = {};    // server only
    mbedtls_ssl_ticket_context ticket = {};   // server only: seals the session tickets it hands out
    bool initialized = false;                 // set by the first successful init
};

// The process's network record, the one connect uses and server start-up passes to init.
Vesk_Network &vesk_network_get_process_network();

// Initialises `network` for the process's role, once: with both paths empty as a client that does
// not verify the server's certificate, with both given as a server presenting that key and
// certificate. TLS 1.2 is the minimum either way. After a success every later call returns true at
// once and ignores its arguments; after a failure (logged as "Network failed to initialize ...")
// everything is freed and a later call tries again.
bool vesk_network_init(Vesk_Network &network, std::string_view seed_str, std::string_view ssl_private_key_path,
                       std::string_view ssl_certificate_path);

// =================================================================================================
// Sockets
// =================================================================================================

enum class Vesk_Socket_Type : uint8_t { RAW = 0, SSL = 1 };

// Bytes read from a TLS socket ahead of what the TLS layer asked for: it asks for each record's
// 5-byte header and then its body, and one system read then serves many records.
struct Vesk_Read_Ahead {
    std::vector<uint8_t> bytes;  // VESK_SOCKET_READ_AHEAD_SIZE once the socket is connected
    size_t start = 0;
    size_t end = 0;
};

// A socket's TLS context points at the socket itself: an open socket is never copied or moved.
struct Vesk_Socket {
    Vesk_Socket_Type type = Vesk_Socket_Type::RAW;
    mbedtls_net_context handle = {-1};  // -1 while closed
    mbedtls_ssl_context ssl = {};       // used only when `type` is SSL
    std::string host;  // client: the host connected to, without IPv6 brackets; accepted: the peer's address
    std::string port;  // client: the port connected to; listening: the port listened on; accepted: empty
    Vesk_Network_Buffer outgoing_buffer;
    Vesk_Network_Buffer incoming_buffer;
    std::vector<uint8_t> continuous_buffer;  // scratch for peeks that straddle the end of a ring
    Vesk_Read_Ahead read_ahead;              // TLS sockets only
};

// The send and receive functions of a descriptor (`net_context` is its `mbedtls_net_context`). The
// library's send would raise SIGPIPE, and end the process, when the peer has already gone; its
// receive asks the descriptor's flags after every empty read, and a server reads empty sockets
// all the time.
int vesk_network_bio_send(void *net_context, const unsigned char *bytes, size_t count);
int vesk_network_bio_recv(void *net_context, unsigned char *bytes, size_t count);

// Binds the socket's set-up TLS context to its descriptor, through the functions above and the
// socket's read-ahead (whose storage it makes when missing). The socket must not move afterwards.
void vesk_network_bind_tls(Vesk_Socket &socket);

// Client: initialises the process network as a client, opens a TCP connection to `host` (a
// bracketed IPv6 address loses its brackets) and `port`, waiting for it at most
// `time_limit_seconds` (0: as long as the system takes), and gives the non-blocking socket its
// rings. With `with_ssl` the TLS context is set up and bound; the handshake is left to later
// steps. False, logged at DEBUG, with the socket closed, when it cannot connect in time
// (`out_timed_out`, when given, tells that the time ran out).
bool vesk_network_connect(Vesk_Socket &new_socket, std::string_view host, std::string_view port, bool with_ssl,
                          double time_limit_seconds = 0, bool *out_timed_out = nullptr);

// Server: a non-blocking socket listening on `port` on all interfaces. On failure the socket is
// closed, the result false and `error` the library's code. `max_num_connections` is not used.
bool vesk_network_listen(std::string_view port, int32_t max_num_connections, Vesk_Socket &out_socket,
                         int32_t &error);

// What accepting a peer asks of the server: whether its firewall applies and what the firewall
// says of an address, and how many connections the server holds in all and from one address.
// Unset procedures answer "no" and 0.
struct Vesk_Accept_Gate {
    bool firewall_enabled = false;
    bool (*is_whitelisted)(void *data, std::string_view ip) = nullptr;
    bool (*is_blacklisted)(void *data, std::string_view ip) = nullptr;
    int64_t num_connections = 0;
    int64_t (*num_connections_from)(void *data, std::string_view ip) = nullptr;
    void *data = nullptr;
};

constexpr int64_t VESK_NETWORK_MAX_CONNECTIONS = 512;
constexpr int64_t VESK_NETWORK_MAX_CONNECTIONS_PER_ADDRESS = 32;

// Server: takes at most one pending peer from the listening socket. True when `client_socket` now
// holds an open, non-blocking RAW socket with its rings and `host` the peer's address text. False,
// with `client_socket` closed, when no peer was pending (nothing logged), the address cannot be
// read or the socket made non-blocking (ERROR), the firewall blacklists the address and does not
// whitelist it (DEBUG), or the server already holds 512 connections, or 32 from that address.
bool vesk_network_accept(Vesk_Socket &listen_socket, const Vesk_Accept_Gate &gate, Vesk_Socket &client_socket);

// 0 for a RAW socket, else the result of one TLS handshake step.
int32_t vesk_network_handshake(Vesk_Socket &socket);
// The library's code says the peer closed or reset the connection (rather than a TLS failure).
bool vesk_network_error_is_peer_closed(int32_t error);

// One read into the incoming ring's free window. A full ring reads nothing. `disconnected` is set
// when the peer closed, reset the connection or failed (the last logged at ERROR).
void vesk_network_recv(Vesk_Socket &socket, bool &disconnected, int32_t &num_bytes_received);

// Sends the outgoing ring in pieces of at most 1,400 bytes until more than 65,535 went out, the
// ring is empty or the network takes less than a whole piece. Bytes not taken stay pending, so the
// next flush offers exactly the same bytes again. False, with `error` the library's code, on a
// failure other than "call again"; `total_bytes_sent` counts what went out before it.
bool vesk_network_flush(Vesk_Socket &socket, int64_t &total_bytes_sent, int32_t &error);

// Closes the descriptor (no TLS close notification), frees the TLS context, the texts, the rings
// and the scratch.
void vesk_network_close(Vesk_Socket &socket);

// The two 8 MiB rings and the zero-filled 64 KiB scratch of a connected socket.
void vesk_network_allocate_buffers(Vesk_Socket &socket);

bool vesk_network_has_incoming_bytes(const Vesk_Socket &socket);
bool vesk_network_has_outgoing_bytes(const Vesk_Socket &socket);
// Bytes the TLS layer holds that the last receive had no room for, or bytes read ahead from the
// descriptor: readable without the socket becoming ready again.
bool vesk_network_has_pending_tls_bytes(const Vesk_Socket &socket);

// TLS session resumption, so that a client's next connection to the same server skips the key
// exchange and the server's signature: the server hands out tickets sealed with a key that lives
// only in its memory (a restart makes old tickets worthless, and the peers fall back to a full
// handshake). The session text holds the session's secret: keep it private.
// Offers a session saved from an earlier connection, before the first handshake step; false
// (nothing offered) when the text is not a session this library can take.
bool vesk_network_offer_session(Vesk_Socket &socket, std::string_view session);
// After the handshake: the session to offer next time, left empty when it is the `offered` one
// resumed (its ticket unchanged), so nothing needs writing. False when there is none.
bool vesk_network_save_session(const Vesk_Socket &socket, std::string_view offered, std::string &out_session);
bool vesk_socket_is_valid(const Vesk_Socket &socket);

// "host:port", or the host alone when the port is empty; in the per-tick temporary storage.
std::string_view vesk_socket_tprint(const Vesk_Socket &socket);

// SHA-256 of the DER certificate the TLS peer presented. False for a RAW socket, before the
// handshake has completed, or when the peer sent none.
bool vesk_socket_get_peer_certificate_sha256(const Vesk_Socket &socket, std::array<uint8_t, 32> &out_sha256);

// =================================================================================================
// Ports
// =================================================================================================

// A base-10 integer (leading spaces and one '+' or '-' allowed, nothing after it) in 1024..65535.
bool vesk_is_valid_port(std::string_view port);
bool vesk_is_valid_port(int64_t port);
// The strict form of what a person types into a port field: 1 to 5 digits and nothing else, in
// 1024..65535 ("9000x", " 9000" and "+9000" are refused).
bool vesk_is_valid_port_digits(std::string_view port);
