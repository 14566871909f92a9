// Sockets and TLS over Mbed TLS (see the header). Calls that differ between library versions go
// through Vesk_Mbedtls_Compat.
#include "wire/Vesk_Network.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mbedtls/error.h>
#include <mbedtls/platform_util.h>

#include "Debug_Helper.h"
#include "Mbedtls_Error.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Mbedtls_Compat.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"

namespace {

// Personalisation text of the client role's random generator.
constexpr std::string_view NETWORK_CLIENT_SEED = "vesk_client";
// How long a ticket's sealing key is used; tickets sealed with the one before are still taken.
constexpr uint32_t NETWORK_TICKET_LIFETIME_SECONDS = 86400;

// A TCP option of the socket; a failure only costs speed.
void network_set_tcp_option(int fd, int option, int value) {
    if (fd >= 0) setsockopt(fd, IPPROTO_TCP, option, &value, sizeof value);
}

// Requests and answers are small and wait for each other: without this, the second of two small
// writes (a handshake's last two records, a request after another) waits for the peer's delayed
// acknowledgement of the first, 40 ms on Linux. The bytes sent are the same.
void network_set_no_delay(int fd) { network_set_tcp_option(fd, TCP_NODELAY, 1); }

// The whole file into `content`; false when it cannot be opened or read.
bool network_read_file(std::string_view path, std::string &content) {
    content.clear();
    // A string_view may hold a zero byte, but open stops at the first one, so such a path would
    // open a different, shorter name than the one asked for.
    if (path.find('\0') != std::string_view::npos) return false;
    std::string path_z(path);
    int fd = ::open(path_z.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The file is gathered in pieces of up to 64 KiB, so its size need not be known beforehand. A
    // 70,000-byte file takes at least two reads, plus one that returns 0 and ends the loop.
    char chunk[65536];
    for (;;) {
        ssize_t r = ::read(fd, chunk, sizeof chunk);
        if (r < 0) {
            // A signal that interrupts the read has lost no data, so the same read is simply tried
            // again.
            if (errno == EINTR) continue;
            ::close(fd);
            // The bytes read so far may be part of a private key. They are wiped with the
            // library's zeroize, since an ordinary memset of memory about to be released may be
            // optimised away. The wipe has to come before clear, which sets the size to 0.
            mbedtls_platform_zeroize(content.data(), content.size());
            content.clear();
            return false;
        }
        if (r == 0) break;
        content.append(chunk, (size_t)r);
    }
    ::close(fd);
    // The stack buffer may still hold key text after the copy into `content`. The copy in
    // `content` is the caller's to wipe, as vesk_network_init does for the key.
    mbedtls_platform_zeroize(chunk, sizeof chunk);
    return true;
}

// Waits for a non-blocking connect under way on `fd` until `deadline` (none: as long as the system
// takes). True once connected; `timed_out` when the deadline passed first.
bool network_wait_connected(int fd, bool has_deadline, std::chrono::steady_clock::time_point deadline,
                            bool &timed_out) {
    // errno is still the one left by the caller's connect, so no other call may come between that
    // connect and this test. Anything but EINPROGRESS means that the attempt has already failed
    // and there is nothing to wait for.
    if (errno != EINPROGRESS) return false;
    for (;;) {
        int wait_milliseconds = -1;
        // The time left is worked out afresh on each pass, so interrupted or early-ending polls do
        // not extend the limit. The cast drops fractions: with 0.4 ms left the count is 0 and the
        // wait ends as timed out, rather than spinning on polls of 0 ms.
        if (has_deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                timed_out = true;
                return false;
            }
            // poll takes an int of milliseconds, so a longer wait is cut to INT_MAX and the loop
            // goes round again for the rest. Without a deadline the value stays -1, which poll
            // takes as no limit.
            wait_milliseconds = left.count() > INT_MAX ? INT_MAX : (int)left.count();
        }
        pollfd waiting = {fd, POLLOUT, 0};
        int ready = ::poll(&waiting, 1, wait_milliseconds);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        if (ready == 0) continue;  // the deadline is checked above
        // A socket becomes writable when its connect ends, whether it succeeded or failed.
        // SO_ERROR tells the two apart: 0 means connected, while a refused connect gives
        // ECONNREFUSED here.
        int error = 0;
        socklen_t size = sizeof error;
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
}

// A TCP connection to the first address of host:port that takes it, non-blocking from the start so
// that a host that never answers costs at most `time_limit_seconds` in all (0: as long as the
// system takes). 0, or the library's error code; `timed_out` when the time ran out.
int network_tcp_connect(mbedtls_net_context &context, const std::string &host, const std::string &port,
                        double time_limit_seconds, bool &timed_out) {
    timed_out = false;
    // Zero and negative limits both mean no deadline. The deadline is fixed once, before the loop
    // over the addresses, so they share it: with a limit of 5 s, if the first address uses up 4 s
    // before failing, the second has 1 s left.
    bool has_deadline = time_limit_seconds > 0;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(has_deadline ? time_limit_seconds : 0));
    addrinfo hints = {};
    // IPv4 and IPv6 addresses are both wanted, and are tried in the order the resolver returns
    // them. Fixing the type and protocol keeps the same address from being listed again for other
    // socket types.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *addresses = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses) != 0) return MBEDTLS_ERR_NET_UNKNOWN_HOST;
    // This stands if the loop has nothing to try. Otherwise `ret` ends up as the outcome of the
    // last address tried, so an early failure is forgotten once a later address connects.
    int ret = MBEDTLS_ERR_NET_CONNECT_FAILED;
    // Once the shared deadline has passed, the remaining addresses are not tried, as no time is
    // left for them.
    for (addrinfo *address = addresses; address && !timed_out; address = address->ai_next) {
        int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) {
            ret = MBEDTLS_ERR_NET_SOCKET_FAILED;
            continue;
        }
        // connect returns 0 when it completes at once. Otherwise the wait reads the errno that
        // connect left, so the two calls must stay next to each other. On success the descriptor
        // passes to `context` and the break skips the close below.
        if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0 ||
            network_wait_connected(fd, has_deadline, deadline, timed_out)) {
            context.fd = fd;
            ret = 0;
            break;
        }
        ::close(fd);
        ret = MBEDTLS_ERR_NET_CONNECT_FAILED;
    }
    ::freeaddrinfo(addresses);
    return ret;
}

// Releases what vesk_network_init set up. The users go before what they point to: the
// configuration refers to the ticket context, certificate, key and generator, and the generator
// refers to the entropy source. It requires that the six contexts were initialised, though they
// need not have been filled.
void network_free(Vesk_Network &network) {
    mbedtls_ssl_config_free(&network.ssl_config);
    mbedtls_ssl_ticket_free(&network.ticket);
    mbedtls_x509_crt_free(&network.ssl_certificate);
    mbedtls_pk_free(&network.ssl_private_key);
    mbedtls_ctr_drbg_free(&network.ctr_drbg);
    mbedtls_entropy_free(&network.entropy);
}

}  // namespace

// =================================================================================================
// TLS context
// =================================================================================================

Vesk_Network &vesk_network_get_process_network() {
    // Built on the first call and kept until the process ends. The TLS contexts of client sockets
    // point to its configuration, and the configuration points to its sibling fields, so the
    // object must stay at one address for as long as a socket uses it.
    static Vesk_Network network;
    return network;
}

// The two paths choose the role: both given makes a server configuration, both empty a client one.
// Failures collect in `failure` and meet at one exit, which logs, frees the contexts and leaves
// `initialized` false, so a later call starts again from the beginning. Once it has succeeded,
// further calls return true and ignore their arguments.
bool vesk_network_init(Vesk_Network &network, std::string_view seed_str, std::string_view ssl_private_key_path,
                       std::string_view ssl_certificate_path) {
    if (network.initialized) return true;
    // True when both paths are empty or both are filled; one without the other makes the two sides
    // differ. The check comes before the contexts are initialised, so this early return has
    // nothing to free.
    bool one_role = ssl_private_key_path.empty() == ssl_certificate_path.empty();
    assert_and_break(one_role, "Network init needs both the ssl private key and certificate paths, or neither");
    if (!one_role) return false;
    bool is_server = !ssl_private_key_path.empty();

    // All six contexts are initialised before the first step that can fail, because the failure
    // path frees them all, however far the set-up got.
    mbedtls_entropy_init(&network.entropy);
    mbedtls_ctr_drbg_init(&network.ctr_drbg);
    mbedtls_ssl_config_init(&network.ssl_config);
    mbedtls_pk_init(&network.ssl_private_key);
    mbedtls_x509_crt_init(&network.ssl_certificate);
    mbedtls_ssl_ticket_init(&network.ticket);

    std::string failure;  // the inner text of the error line; empty while all goes well
    int ret = vesk_mbedtls_library_init();
    if (ret == 0) {
        // The seed text is mixed in with the entropy to set this generator apart from others. It
        // is not a secret, and the randomness does not rest on it.
        ret = mbedtls_ctr_drbg_seed(&network.ctr_drbg, mbedtls_entropy_func, &network.entropy,
                                    (const unsigned char *)seed_str.data(), seed_str.size());
    }
    if (ret != 0) failure = mbedtls_error_tprint(ret);

    if (failure.empty() && is_server) {
        std::string key_text, certificate_text;
        // The chain stops at its first failure, and each step relies on the ones before it. In the
        // parsing steps `ret` is assigned inside the condition, so the branch below can print the
        // library's reason.
        if (!network_read_file(ssl_private_key_path, key_text)) {
            failure = vesk_print("Couldn't read %, maybe some other process is blocking access to it?",
                                 ssl_private_key_path);
        } else if (!network_read_file(ssl_certificate_path, certificate_text)) {
            failure = vesk_print("Couldn't read %, maybe some other process is blocking access to it?",
                                 ssl_certificate_path);
        } else if ((ret = vesk_mbedtls_pk_parse_key(network.ssl_private_key, (const uint8_t *)key_text.c_str(),
                                                    key_text.size() + 1, network.ctr_drbg)) != 0) {
            failure = vesk_print("Invalid ssl private key read from %: %. If you have your own ssl private key and "
                                 "certificate that you'd like to use, please make sure to copy them to the server "
                                 "folder. If you delete the current files Vesk will create them for you.",
                                 ssl_private_key_path, mbedtls_error_tprint(ret));
        } else if ((ret = mbedtls_x509_crt_parse(&network.ssl_certificate,
                                                 (const unsigned char *)certificate_text.c_str(),
                                                 certificate_text.size() + 1)) != 0) {
            failure = vesk_print("Invalid ssl certificate read from %: %. If you have your own ssl private key and "
                                 "certificate that you'd like to use, please make sure to copy them to the server "
                                 "folder. If you delete the current files Vesk will create them for you.",
                                 ssl_certificate_path, mbedtls_error_tprint(ret));
        } else if ((ret = mbedtls_ssl_config_defaults(&network.ssl_config, MBEDTLS_SSL_IS_SERVER,
                                                      MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT)) != 0) {
            failure = mbedtls_error_tprint(ret);
        } else {
            // The configuration keeps pointers to the generator, certificate, key and ticket
            // context rather than copies. That is why they are fields of the network and not
            // locals of this function.
            mbedtls_ssl_conf_rng(&network.ssl_config, mbedtls_ctr_drbg_random, &network.ctr_drbg);
            mbedtls_ssl_conf_authmode(&network.ssl_config, MBEDTLS_SSL_VERIFY_NONE);  // no client certificates
            vesk_mbedtls_ssl_conf_min_tls12(network.ssl_config);
            vesk_mbedtls_ssl_conf_fast_curves(network.ssl_config);
            ret = mbedtls_ssl_conf_own_cert(&network.ssl_config, &network.ssl_certificate, &network.ssl_private_key);
            if (ret == 0) {
                // Tickets let a returning client resume its session without a full handshake. The
                // callbacks are registered only if the set-up worked, so the configuration does
                // not refer to a ticket context without keys.
                ret = mbedtls_ssl_ticket_setup(&network.ticket, mbedtls_ctr_drbg_random, &network.ctr_drbg,
                                               MBEDTLS_CIPHER_AES_256_GCM, NETWORK_TICKET_LIFETIME_SECONDS);
                if (ret == 0)
                    mbedtls_ssl_conf_session_tickets_cb(&network.ssl_config, mbedtls_ssl_ticket_write,
                                                        mbedtls_ssl_ticket_parse, &network.ticket);
                else
                    failure = mbedtls_error_tprint(ret);
            } else {
                failure = vesk_print("Failed to apply current ssl private key and certificate to ssl config (error: "
                                     "%). Please create make sure you have the correct ssl private key and "
                                     "certificate.",
                                     mbedtls_error_tprint(ret));
            }
        }
        // Reached from every branch of the chain above, success included. Once parsed, the key
        // lives in `ssl_private_key`, and its text must not linger in freed heap memory.
        mbedtls_platform_zeroize(key_text.data(), key_text.size());
    } else if (failure.empty()) {
        ret = mbedtls_ssl_config_defaults(&network.ssl_config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                          MBEDTLS_SSL_PRESET_DEFAULT);
        if (ret != 0) {
            failure = mbedtls_error_tprint(ret);
        } else {
            // The server's certificate is not verified here; the client pins it on first use.
            mbedtls_ssl_conf_authmode(&network.ssl_config, MBEDTLS_SSL_VERIFY_NONE);
            mbedtls_ssl_conf_rng(&network.ssl_config, mbedtls_ctr_drbg_random, &network.ctr_drbg);
            vesk_mbedtls_ssl_conf_min_tls12(network.ssl_config);
            vesk_mbedtls_ssl_conf_fast_curves(network.ssl_config);
        }
    }

    if (!failure.empty()) {
        // `initialized` has not been set yet, so the next connect tries the whole set-up again
        // instead of using a half-built configuration.
        vesk_log(Vesk_Log_Level::ERROR, "Network failed to initialize (error: %), aborting.", failure);
        // Key and certificate go too, so that a later attempt parses into fresh contexts.
        network_free(network);
        return false;
    }
    vesk_log(Vesk_Log_Level::DEBUG, "Network initialized");
    network.initialized = true;
    return true;
}

// =================================================================================================
// Sockets
// =================================================================================================

namespace {

// Set by a flush while the piece being written is not its last: the kernel then holds a partial
// segment back for the bytes that follow (as a cork would, without a system call to set and
// clear it). The last piece of every flush goes without it, so nothing waits after a flush.
bool network_more_follows = false;

}  // namespace

// The send callback for TLS sockets, by way of network_tls_send, and the direct path for RAW ones.
// It returns the bytes taken, which may be fewer than asked, or a library error code. A full
// kernel buffer becomes WANT_WRITE for RAW sockets too, and network_flush_pieces tests for that
// code.
int vesk_network_bio_send(void *net_context, const unsigned char *bytes, size_t count) {
    int fd = ((mbedtls_net_context *)net_context)->fd;
    if (fd < 0) return MBEDTLS_ERR_NET_INVALID_CONTEXT;
    // The result is an int, so a larger request is shortened to a count that it can express; the
    // caller sees an ordinary partial send.
    if (count > (size_t)INT_MAX) count = (size_t)INT_MAX;
    // Writing to a connection that the peer has closed would otherwise raise SIGPIPE, which by
    // default ends the process. With MSG_NOSIGNAL it comes back as EPIPE and is reported as a
    // reset below.
    ssize_t sent = ::send(fd, bytes, count, MSG_NOSIGNAL | (network_more_follows ? MSG_MORE : 0));
    if (sent >= 0) return (int)sent;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_WRITE;
    if (errno == EPIPE || errno == ECONNRESET) return MBEDTLS_ERR_NET_CONN_RESET;
    return MBEDTLS_ERR_NET_SEND_FAILED;
}

// The counterpart of vesk_network_bio_send for reading. A result of 0 means that the peer has
// closed its sending side; having nothing to read yet is WANT_READ, a negative code, so the two
// cannot be confused.
int vesk_network_bio_recv(void *net_context, unsigned char *bytes, size_t count) {
    int fd = ((mbedtls_net_context *)net_context)->fd;
    if (fd < 0) return MBEDTLS_ERR_NET_INVALID_CONTEXT;
    if (count > (size_t)INT_MAX) count = (size_t)INT_MAX;
    ssize_t received = ::recv(fd, bytes, count, 0);
    if (received >= 0) return (int)received;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_READ;
    if (errno == EPIPE || errno == ECONNRESET) return MBEDTLS_ERR_NET_CONN_RESET;
    return MBEDTLS_ERR_NET_RECV_FAILED;
}

namespace {

// The TLS layer hands back the context given in vesk_network_bind_tls, which is the whole
// Vesk_Socket. The plain send expects just the descriptor's handle, so this passes on that field.
int network_tls_send(void *context, const unsigned char *bytes, size_t count) {
    return vesk_network_bio_send(&((Vesk_Socket *)context)->handle, bytes, count);
}

// Serves the TLS layer's reads from the read-ahead, refilling it with one system read when empty;
// a read as large as the read-ahead goes straight to the caller.
int network_tls_recv(void *context, unsigned char *bytes, size_t count) {
    Vesk_Socket &socket = *(Vesk_Socket *)context;
    Vesk_Read_Ahead &ahead = socket.read_ahead;
    if (ahead.start == ahead.end) {
        ahead.start = ahead.end = 0;
        // The read-ahead would save no system call for a read this large and would cost an extra
        // copy. The shortcut is taken only while the read-ahead is empty, since older bytes must
        // be delivered first.
        if (count >= ahead.bytes.size()) return vesk_network_bio_recv(&socket.handle, bytes, count);
        int r = vesk_network_bio_recv(&socket.handle, ahead.bytes.data(), ahead.bytes.size());
        // Both indices are 0 at this point, so after an end of stream or an error the read-ahead
        // is still empty and the next call asks the system again.
        if (r <= 0) return r;
        ahead.end = (size_t)r;
    }
    // May return fewer bytes than asked; the TLS layer calls again for the rest. If one system
    // read brought 300 bytes, a request for 5 moves `start` to 5, one for 200 moves it to 205, and
    // another for 200 gets the last 95.
    size_t n = std::min(count, ahead.end - ahead.start);
    std::memcpy(bytes, ahead.bytes.data() + ahead.start, n);
    ahead.start += n;
    return (int)n;
}

}  // namespace

// Ties the TLS context to the socket's own address, so the socket must not be moved or copied
// afterwards. It has to run before the handshake, whose reads and writes go through these
// callbacks. Emptying the read-ahead keeps bytes of an earlier stream out of the new one, while
// storage that is already there is reused.
void vesk_network_bind_tls(Vesk_Socket &socket) {
    if (socket.read_ahead.bytes.empty()) socket.read_ahead.bytes.assign((size_t)VESK_SOCKET_READ_AHEAD_SIZE, 0);
    socket.read_ahead.start = socket.read_ahead.end = 0;
    mbedtls_ssl_set_bio(&socket.ssl, &socket, network_tls_send, network_tls_recv, nullptr);
}

void vesk_network_allocate_buffers(Vesk_Socket &socket) {
    socket.outgoing_buffer = vesk_network_buffer_alloc(VESK_SOCKET_BUFFER_SIZE);
    socket.incoming_buffer = vesk_network_buffer_alloc(VESK_SOCKET_BUFFER_SIZE);
    socket.continuous_buffer.assign((size_t)VESK_SOCKET_CONTINUOUS_BUFFER_SIZE, 0);
}

// Opens a client socket, blocking the calling thread until TCP connects or fails; the TLS
// handshake comes later, through vesk_network_handshake. A failure after the network set-up closes
// the socket again. `out_timed_out` is written only on that path, not on success or when the
// set-up itself failed, so the caller must give it a starting value.
bool vesk_network_connect(Vesk_Socket &new_socket, std::string_view host, std::string_view port, bool with_ssl,
                          double time_limit_seconds, bool *out_timed_out) {
    Vesk_Network &network = vesk_network_get_process_network();
    if (!vesk_network_init(network, NETWORK_CLIENT_SEED, "", "")) return false;

    new_socket.type = with_ssl ? Vesk_Socket_Type::SSL : Vesk_Socket_Type::RAW;
    // An IPv6 address may be written in brackets to keep its colons apart from the port, but the
    // resolver wants it bare. For "[::1]", with a size of 5, substr(1, 3) gives "::1".
    if (!host.empty() && host.front() == '[') {
        new_socket.host.assign(host.size() >= 2 ? host.substr(1, host.size() - 2) : std::string_view());
    } else {
        new_socket.host.assign(host);
    }
    new_socket.port.assign(port);

    int ret = 0;
    if (with_ssl) {
        mbedtls_ssl_init(&new_socket.ssl);
        // The TLS context keeps a pointer to the shared configuration, so the network has to
        // outlive the socket. Setting up TLS before connecting means that a failure here costs no
        // connection attempt.
        ret = mbedtls_ssl_setup(&new_socket.ssl, &network.ssl_config);
        // The client does not verify the server's name, so a fixed name goes in its hello.
        if (ret == 0) ret = mbedtls_ssl_set_hostname(&new_socket.ssl, "Vesk Client");
    }
    bool timed_out = false;
    if (ret == 0) {
        ret = network_tcp_connect(new_socket.handle, new_socket.host, new_socket.port, time_limit_seconds, timed_out);
        // A failed connect has already closed the descriptors it tried.
        if (ret != 0) new_socket.handle.fd = -1;
    }
    if (ret == 0) ret = mbedtls_net_set_nonblock(&new_socket.handle);
    if (ret == 0) network_set_no_delay(new_socket.handle.fd);
    if (ret != 0) {
        if (timed_out)
            vesk_log(Vesk_Log_Level::DEBUG, "Couldn't connect to %:%: no answer in %", host, port,
                     vesk_time_tprint(time_limit_seconds));
        else
            vesk_log(Vesk_Log_Level::DEBUG, "Couldn't connect to %:%: %", host, port, mbedtls_error_tprint(ret));
        vesk_network_close(new_socket);
        if (out_timed_out) *out_timed_out = timed_out;
        return false;
    }

    // The rings are allocated only once the connection stands, so failed attempts do not pay for
    // them. The TLS callbacks are bound last, before the caller's first handshake step.
    vesk_network_allocate_buffers(new_socket);
    if (with_ssl) vesk_network_bind_tls(new_socket);
    return true;
}

// Opens a non-blocking listening socket on `port`, on no particular local address. `error`
// receives 0 or the library's code on both outcomes, and after a failure the socket is closed and
// can be used for another attempt.
bool vesk_network_listen(std::string_view port, int32_t max_num_connections, Vesk_Socket &out_socket,
                         int32_t &error) {
    (void)max_num_connections;
    out_socket.type = Vesk_Socket_Type::RAW;
    // The view need not end in a zero byte, while the bind call needs a C string, so the text is
    // stored first and its c_str is passed on.
    out_socket.port.assign(port);
    int ret = mbedtls_net_bind(&out_socket.handle, nullptr, out_socket.port.c_str(), MBEDTLS_NET_PROTO_TCP);
    if (ret != 0) out_socket.handle.fd = -1;  // a failed bind has already closed what it opened
    if (ret == 0) ret = mbedtls_net_set_nonblock(&out_socket.handle);
    error = ret;
    if (ret != 0) {
        vesk_network_close(out_socket);
        return false;
    }
    return true;
}

// Takes at most one waiting connection, so the caller repeats the call to take more. False covers
// both nobody waiting and a peer turned away; in either case `client_socket` holds no descriptor.
// An accepted socket is returned as RAW with its rings allocated, and this function does no TLS
// set-up for it.
bool vesk_network_accept(Vesk_Socket &listen_socket, const Vesk_Accept_Gate &gate, Vesk_Socket &client_socket) {
    unsigned char raw_ip[16] = {};
    size_t raw_ip_count = 0;
    int ret = mbedtls_net_accept(&listen_socket.handle, &client_socket.handle, raw_ip, sizeof raw_ip, &raw_ip_count);
    if (ret != 0 || client_socket.handle.fd == -1) {
        client_socket.handle.fd = -1;
        return false;  // nobody waiting
    }

    char ip_text[INET6_ADDRSTRLEN] = {};
    // The address length tells the family: 4 bytes are IPv4 and 16 are IPv6. Any other length is
    // refused below before inet_ntop could read it as one of these. For such a length errno says
    // nothing, so EAFNOSUPPORT stands in for the log line.
    int family = raw_ip_count == 4 ? AF_INET : AF_INET6;
    if ((raw_ip_count != 4 && raw_ip_count != 16) || !::inet_ntop(family, raw_ip, ip_text, sizeof ip_text)) {
        int error_number = raw_ip_count != 4 && raw_ip_count != 16 ? EAFNOSUPPORT : errno;
        vesk_log(Vesk_Log_Level::ERROR, "[net] Failed to accept connection: %", std::strerror(error_number));
        vesk_network_close(client_socket);
        return false;
    }
    std::string_view ip(ip_text);

    if (gate.firewall_enabled) {
        // The whitelist wins over the blacklist: an address on both is let in. A missing callback
        // counts as the address not being listed, so without a blacklist callback nobody is
        // discarded here.
        bool whitelisted = gate.is_whitelisted && gate.is_whitelisted(gate.data, ip);
        if (!whitelisted && gate.is_blacklisted && gate.is_blacklisted(gate.data, ip)) {
            vesk_log(Vesk_Log_Level::DEBUG, "[net] Discarding connection from blacklisted IP '%'", ip);
            vesk_network_close(client_socket);
            return false;
        }
    }
    // One address, or everyone together, cannot hold an unbounded share of the server.
    int64_t from_address = gate.num_connections_from ? gate.num_connections_from(gate.data, ip) : 0;
    // Both counts are compared before this connection is added by the caller, hence >=: with a
    // limit of N, the Nth is accepted when N - 1 are open and the next is refused. The limits also
    // hold for whitelisted addresses and with the firewall off.
    if (gate.num_connections >= VESK_NETWORK_MAX_CONNECTIONS || from_address >= VESK_NETWORK_MAX_CONNECTIONS_PER_ADDRESS) {
        vesk_log(Vesk_Log_Level::DEBUG, "[net] Discarding connection from IP '%': % connections from it, % in all", ip,
                 from_address, gate.num_connections);
        vesk_network_close(client_socket);
        return false;
    }

    client_socket.host.assign(ip);
    client_socket.type = Vesk_Socket_Type::RAW;
    ret = mbedtls_net_set_nonblock(&client_socket.handle);
    if (ret == 0) network_set_no_delay(client_socket.handle.fd);
    if (ret != 0) {
        vesk_log(Vesk_Log_Level::ERROR, "[net] Failed to accept connection: %", mbedtls_error_tprint(ret));
        vesk_network_close(client_socket);
        return false;
    }
    vesk_network_allocate_buffers(client_socket);
    return true;
}

// Tells a peer that has simply gone from a real failure. The codes cover a stream ending without a
// TLS goodbye, a connection reset, which the send and receive callbacks also report for EPIPE, and
// a proper close-notify.
bool vesk_network_error_is_peer_closed(int32_t error) {
    return error == MBEDTLS_ERR_SSL_CONN_EOF || error == MBEDTLS_ERR_NET_CONN_RESET ||
           error == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY;
}

// One step of the handshake, to be repeated until it returns 0. On a non-blocking socket WANT_READ
// and WANT_WRITE mean that it is still under way, so a non-zero result alone is not a failure. A
// RAW socket has no handshake and is done at once.
int32_t vesk_network_handshake(Vesk_Socket &socket) {
    if (socket.type != Vesk_Socket_Type::SSL) return 0;
    return mbedtls_ssl_handshake(&socket.ssl);
}

// Makes one read into the incoming ring per call. Nothing received and `disconnected` false means
// nothing yet, or no room in the ring. Bytes can therefore remain in the TLS layer or the
// read-ahead afterwards, which vesk_network_has_pending_tls_bytes reports.
void vesk_network_recv(Vesk_Socket &socket, bool &disconnected, int32_t &num_bytes_received) {
    disconnected = false;
    num_bytes_received = 0;
    std::span<uint8_t> window = vesk_network_buffer_get_available_continuous(socket.incoming_buffer);
    // A full ring must stop here: a plain receive of 0 bytes returns 0, which further down means
    // that the peer has closed. The unread data stays where it is until the ring has been drained.
    if (window.empty()) return;

    size_t count = window.size() > (size_t)INT_MAX ? (size_t)INT_MAX : window.size();
    int r = socket.type == Vesk_Socket_Type::SSL ? mbedtls_ssl_read(&socket.ssl, window.data(), count)
                                                  : vesk_network_bio_recv(&socket.handle, window.data(), count);
    if (r > 0) {
        // The bytes were written straight into the ring's free space, and they count as content
        // only from this call on.
        vesk_network_buffer_use(socket.incoming_buffer, r);
        num_bytes_received = r;
        return;
    }
    if (r == 0) {
        disconnected = true;
        return;
    }
    // Besides "nothing yet", a TLS read may ask to be called again while it flushes its own
    // records; the connection is fine.
    if (vesk_mbedtls_ssl_is_call_again(r)) return;
    disconnected = true;
    // A reset is an ordinary way for a peer to leave, so it is reported as a disconnect without an
    // error line.
    if (r == MBEDTLS_ERR_NET_CONN_RESET) return;
    vesk_log(Vesk_Log_Level::ERROR, "[net] Error receiving data: %", mbedtls_error_tprint(r));
}

// Sends the outgoing ring in pieces until it is empty, the call's limit is reached or a piece goes
// out short. True with bytes left over is normal; the next flush continues from there. On a hard
// error `total_bytes_sent` still holds what left before it. For TLS it counts the payload, not the
// bytes that encryption adds.
static bool network_flush_pieces(Vesk_Socket &socket, int64_t &total_bytes_sent, int32_t &error) {
    total_bytes_sent = 0;
    error = 0;
    // The limit is tested before each piece, not within one, so a call can exceed it by up to one
    // piece. It keeps one connection with a full ring from holding up the caller for long.
    while (total_bytes_sent <= VESK_NETWORK_FLUSH_MAX_BYTES_PER_CALL && socket.outgoing_buffer.length > 0) {
        std::span<const uint8_t> view =
            vesk_network_buffer_peek(socket.outgoing_buffer, VESK_NETWORK_FLUSH_PIECE_SIZE, socket.continuous_buffer);
        if (view.empty()) break;

        // This is the loop's own condition worked out in advance, as it will stand once this piece
        // has gone out whole. The two must be changed together: if this said more while the loop
        // ended, the kernel would hold the tail back, waiting for bytes that are not coming.
        network_more_follows = socket.outgoing_buffer.length > (int64_t)view.size() &&
                               total_bytes_sent + (int64_t)view.size() <= VESK_NETWORK_FLUSH_MAX_BYTES_PER_CALL;
        int r = socket.type == Vesk_Socket_Type::SSL
                    ? mbedtls_ssl_write(&socket.ssl, view.data(), view.size())
                    : vesk_network_bio_send(&socket.handle, view.data(), view.size());
        // Cleared right after the write, because handshakes and other sockets send through the
        // same callback and must not inherit the flag.
        network_more_follows = false;
        int64_t sent = r;
        if (r < 0) {
            bool call_again = socket.type == Vesk_Socket_Type::SSL ? vesk_mbedtls_ssl_is_call_again(r)
                                                                  : r == MBEDTLS_ERR_SSL_WANT_WRITE;
            if (!call_again) {
                error = r;
                return false;
            }
            sent = 0;  // the same bytes stay pending for the next flush
        }
        // Only what was accepted leaves the ring. If 1,000 bytes were offered and 400 taken, the
        // other 600 stay at the front and the loop ends, since a short write means that the socket
        // has no room for now.
        vesk_network_buffer_consume(socket.outgoing_buffer, sent);
        total_bytes_sent += sent;
        if (sent < (int64_t)view.size()) break;
    }
    return true;
}

bool vesk_network_flush(Vesk_Socket &socket, int64_t &total_bytes_sent, int32_t &error) {
    // Sockets send without delay (see network_set_no_delay); the pieces of one flush but its last
    // are sent as "more follows" (network_more_follows), so a flush of several pieces leaves in
    // full segments rather than one per piece.
    return network_flush_pieces(socket, total_bytes_sent, error);
}

// Returns the socket to an empty state from wherever it stopped, so failure paths can call it on a
// half-opened one, and calling it twice does no harm. Unsent and unread bytes are dropped.
void vesk_network_close(Vesk_Socket &socket) {
    // Swapping with an empty string releases the memory, whereas clear would keep the capacity.
    std::string().swap(socket.host);
    std::string().swap(socket.port);
    if (socket.handle.fd != -1) mbedtls_net_free(&socket.handle);
    // Freed whether or not a descriptor was open: a connect that failed after the TLS set-up still
    // holds the context's buffers.
    mbedtls_ssl_free(&socket.ssl);
    // The freed context is initialised again, so that a second close or a new connect finds it in
    // a valid state.
    mbedtls_ssl_init(&socket.ssl);
    vesk_network_buffer_free(socket.outgoing_buffer);
    vesk_network_buffer_free(socket.incoming_buffer);
    std::vector<uint8_t>().swap(socket.continuous_buffer);
    socket.read_ahead = Vesk_Read_Ahead{};
}

bool vesk_network_has_incoming_bytes(const Vesk_Socket &socket) { return socket.incoming_buffer.length > 0; }

bool vesk_network_has_outgoing_bytes(const Vesk_Socket &socket) { return socket.outgoing_buffer.length > 0; }

// Bytes already taken from the kernel no longer make the descriptor readable, so a caller that
// waits with poll must ask here first. One system read can bring in several TLS records, for
// example, while a single vesk_network_recv delivers the content of one at most.
bool vesk_network_has_pending_tls_bytes(const Vesk_Socket &socket) {
    return socket.type == Vesk_Socket_Type::SSL &&
           (mbedtls_ssl_get_bytes_avail(&socket.ssl) > 0 || socket.read_ahead.start < socket.read_ahead.end);
}

// Asks for an earlier session to be resumed, so it belongs after the TLS set-up and before the
// first handshake step. False means that nothing was offered, as with an empty or unreadable
// session, and the handshake can still run in full.
bool vesk_network_offer_session(Vesk_Socket &socket, std::string_view session) {
    if (socket.type != Vesk_Socket_Type::SSL || session.empty()) return false;
    mbedtls_ssl_session offered;
    mbedtls_ssl_session_init(&offered);
    int ret = mbedtls_ssl_session_load(&offered, (const unsigned char *)session.data(), session.size());
    if (ret == 0) ret = mbedtls_ssl_set_session(&socket.ssl, &offered);
    // The library has taken its own copy of the session by now, so the local one is released
    // whether or not the calls worked.
    mbedtls_ssl_session_free(&offered);
    return ret == 0;
}

// Exports the current session for a later vesk_network_offer_session. There are two kinds of true:
// with `out_session` filled there is a new session to store, and with it empty the one in
// `offered` is still current and should be kept. False means that there is nothing to save.
bool vesk_network_save_session(const Vesk_Socket &socket, std::string_view offered, std::string &out_session) {
    out_session.clear();
    if (socket.type != Vesk_Socket_Type::SSL) return false;
    mbedtls_ssl_session session, old;
    mbedtls_ssl_session_init(&session);
    // Both are initialised at once, because `old` is freed below even when the conditions stop
    // before it is loaded.
    mbedtls_ssl_session_init(&old);
    int ret = mbedtls_ssl_get_session(&socket.ssl, &session);
    // A resumed session differs from the one offered only in its random session id.
    bool is_offered = ret == 0 && !offered.empty() &&
                      mbedtls_ssl_session_load(&old, (const unsigned char *)offered.data(), offered.size()) == 0 &&
                      vesk_mbedtls_ssl_session_same_ticket(old, session);
    mbedtls_ssl_session_free(&old);
    if (is_offered) {
        mbedtls_ssl_session_free(&session);
        return true;
    }
    size_t count = 0;
    if (ret == 0) {
        // The first call has no buffer and serves to learn the size: the library answers
        // BUFFER_TOO_SMALL and sets `count`. The second call then writes into a string of that
        // size.
        ret = mbedtls_ssl_session_save(&session, nullptr, 0, &count);
        if (ret == MBEDTLS_ERR_SSL_BUFFER_TOO_SMALL) {
            out_session.resize(count);
            ret = mbedtls_ssl_session_save(&session, (unsigned char *)out_session.data(), count, &count);
        }
    }
    mbedtls_ssl_session_free(&session);
    if (ret != 0) {
        // A serialised session contains its secret keys, so a partly written one is wiped before
        // it is dropped.
        mbedtls_platform_zeroize(out_session.data(), out_session.size());
        out_session.clear();
        return false;
    }
    out_session.resize(count);
    return true;
}

bool vesk_socket_is_valid(const Vesk_Socket &socket) { return socket.handle.fd != -1; }

std::string_view vesk_socket_tprint(const Vesk_Socket &socket) {
    // An accepted socket has a host but no port, so it prints as the bare address. A listening
    // socket has a port but no host and prints as ":8080", for example.
    if (socket.port.empty()) return vesk_tprint("%", socket.host);
    return vesk_tprint("%:%", socket.host, socket.port);
}

// Hashes the peer's whole encoded certificate, so a renewed certificate gives a different value
// even if its key stayed the same. It needs a handshake that has brought a certificate; with none
// there, or on a RAW socket, it returns false and leaves `out_sha256` as it was.
bool vesk_socket_get_peer_certificate_sha256(const Vesk_Socket &socket, std::array<uint8_t, 32> &out_sha256) {
    if (socket.type != Vesk_Socket_Type::SSL) return false;
    const mbedtls_x509_crt *peer = mbedtls_ssl_get_peer_cert(&socket.ssl);
    if (!peer || !peer->raw.p || peer->raw.len == 0) return false;
    return vesk_mbedtls_sha256(peer->raw.p, peer->raw.len, out_sha256.data()) == 0;
}

// =================================================================================================
// Ports
// =================================================================================================

bool vesk_is_valid_port(int64_t port) { return port >= 1024 && port <= 65535; }

// The strict form: digits alone, with no spaces or sign. The limit of five characters keeps the
// value at 99,999 or less, so the sum cannot overflow. "65535" passes, "65536" and "1023" fail on
// the range, and "01024" passes as 1024.
bool vesk_is_valid_port_digits(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    int64_t value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return vesk_is_valid_port(value);
}

// The lenient form: leading spaces and one sign are allowed, but nothing may follow the digits. "
// +8080" passes, while "8080 " and "80a" fail.
bool vesk_is_valid_port(std::string_view port) {
    size_t i = 0;
    while (i < port.size() && port[i] == ' ') i++;
    bool negative = false;
    if (i < port.size() && (port[i] == '+' || port[i] == '-')) {
        negative = port[i] == '-';
        i++;
    }
    // from_chars accepts a minus sign of its own, so without this test "+-8080" would get through
    // as a second sign. It also refuses text with no digits at all.
    if (i == port.size() || port[i] < '0' || port[i] > '9') return false;
    int64_t value = 0;
    auto r = std::from_chars(port.data() + i, port.data() + port.size(), value, 10);
    // Digits too many for 64 bits come back as an error rather than wrapping round to a small
    // number, and a pointer short of the end means that something follows the digits.
    if (r.ec != std::errc() || r.ptr != port.data() + port.size()) return false;
    // Putting the sign back makes "-8080" into -8080, which the range check refuses.
    return vesk_is_valid_port(negative ? -value : value);
}
