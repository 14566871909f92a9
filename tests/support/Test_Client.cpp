// The tests' and benchmarks' client of the real server.
#include "Test_Client.h"

#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "Test_Network.h"
#include "Test_Time.h"
#include "store/Vesk_User.h"

namespace vesk_test {

// Drives one connection to the server from the calling thread: it advances through step(), which
// the wait loop calls until a condition holds. open() brings up TLS, log_in() adds the two login
// requests, and call() pairs send() with receive() for the requests that follow. Notifications
// that arrive while a response is awaited go into a shared list, from which receive_notification()
// and take_notifications() draw. A call that gets no answer leaves its reason in `failure` and
// passes it to this hook when one is set.
void (*report_client_failure)(std::string_view what) = nullptr;

static void client_failed(Test_Client &client, std::string what) {
    client.failure = std::move(what);
    // `what` has been moved from by now, so the hook gets the stored text.
    if (report_client_failure) report_client_failure(client.failure);
}

Test_Client::~Test_Client() { vesk_connection_destroy(connection); }

// ---- Connection and waiting ---------------------------------------------------------------------

bool Test_Client::open(const std::string &port, const std::string &source, double seconds) {
    Vesk_Network &network = vesk_network_get_process_network();
    if (!vesk_network_init(network, "vesk test client", "", "")) return false;
    int fd = connect_from(source, port);
    if (fd < 0) return false;
    connection = vesk_connection_create();
    Vesk_Socket &socket = connection->socket;
    socket.handle.fd = fd;
    socket.type = Vesk_Socket_Type::SSL;
    socket.host = "127.0.0.1";
    socket.port = port;
    // step() must not block on the socket: the wait loop does its own waiting in poll and has to
    // notice its deadline.
    if (mbedtls_net_set_nonblock(&socket.handle) != 0) return false;
    vesk_network_allocate_buffers(socket);
    mbedtls_ssl_init(&socket.ssl);
    if (mbedtls_ssl_setup(&socket.ssl, &network.ssl_config) != 0) return false;
    // Mbed TLS offers this name in the handshake and, where the certificate is verified, compares
    // it with the server's; the numeric host above plays no part in that.
    mbedtls_ssl_set_hostname(&socket.ssl, "Vesk Client");
    vesk_network_bind_tls(socket);
    connection->state = Vesk_Connection_State::CONNECTING;
    // Leaving CONNECTING is not yet success: a refused handshake may end in DISCONNECTED, and only
    // AUTHENTICATING lets a login follow.
    return wait([&] { return connection->state != Vesk_Connection_State::CONNECTING; }, seconds) &&
           connection->state == Vesk_Connection_State::AUTHENTICATING;
}

void Test_Client::step() {
    bool idle = false, ssl_error = false;
    // Both flags are dropped; callers judge progress by the connection's state and byte counters.
    vesk_connection_update(*connection, idle, ssl_error);
}

bool Test_Client::wait(const std::function<bool()> &done, double seconds) {
    // The deadline is fixed once here, so traffic that keeps arriving does not extend it.
    return wait_until_deadline(done, deadline_after(seconds));
}

bool Test_Client::wait_until_deadline(const std::function<bool()> &done, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (!connection) return done();
        // A reference, so the comparison below sees the counters after step(), while `moved` keeps
        // the sum from before. With 100 before and 140 after, the loop goes round again without
        // sleeping.
        const Vesk_Connection_Bandwidth_Stats &stats = connection->bandwidth_stats;
        int64_t moved = stats.download_total + stats.upload_total;
        step();
        // Tested before the state and the time, so a response that came together with the close
        // still counts, and closed_within() can wait for DISCONNECTED itself. Even a wait of zero
        // seconds makes one step.
        if (done()) return true;
        if (connection->state == Vesk_Connection_State::DISCONNECTED) return false;
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        // Bytes moved: more may be waiting, in the socket or already inside TLS.
        if (stats.download_total + stats.upload_total != moved) continue;
        Vesk_Socket &socket = connection->socket;
        // poll sees only the socket; bytes TLS has already taken from it would not wake the loop.
        if (vesk_network_has_pending_tls_bytes(socket)) continue;
        pollfd p = {socket.handle.fd, POLLIN, 0};
        // Asked for only when bytes are queued: an idle socket is nearly always writable, and poll
        // would return at once each time.
        if (vesk_network_has_outgoing_bytes(socket)) p.events |= POLLOUT;
        int64_t left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        // With 0.4 ms left, left_ms is 0 and becomes 1; with 5000 it becomes 10. The upper bound
        // lets `done` be tested again soon when it depends on something other than this socket.
        poll(&p, 1, (int)std::clamp<int64_t>(left_ms, 1, 10));
    }
}

// ---- Requests and responses ---------------------------------------------------------------------

bool Test_Client::send(Vesk_Command_Request &request) {
    // The number is used up even when the push below is refused, so ids grow but may have gaps.
    request.id = next_request_id++;
    request.time_created = 1;
    // The two login requests go without a token, since login is what obtains it.
    if (request.type != Vesk_Command_Type::LOGIN_START && request.type != Vesk_Command_Type::LOGIN)
        request.auth_token = token;
    if (!vesk_connection_can_push_request(*connection)) return false;
    return vesk_connection_push_request(*connection, request);
}

bool Test_Client::receive(Vesk_Command_Response &response, double seconds) {
    bool got = false;
    wait(
        [&] {
            for (;;) {
                Vesk_Network_Message message;
                Vesk_Message_Deserialize_Result r = vesk_network_message_deserialize(
                    0, connection->socket.incoming_buffer, connection->socket.continuous_buffer, message);
                // No whole message is buffered: false sends the wait loop back to step() for more
                // bytes.
                if (r != Vesk_Message_Deserialize_Result::DESERIALIZED) return false;
                if (message.type == Vesk_Network_Message_Type::NOTIFICATION) {
                    notifications.push_back(std::move(message.notification));
                    continue;
                }
                if (message.type != Vesk_Network_Message_Type::RESPONSE) continue;
                response = std::move(message.response);
                // The response's id is not compared: the first response to arrive is taken as the
                // answer to the oldest queued request. The queue may be empty here, because
                // simple_unchecked() writes its frame without queueing it.
                if (connection->requests.count > 0) queue_pop(connection->requests);
                got = true;
                return true;
            }
        },
        seconds);
    return got;
}

Vesk_Command_Response Test_Client::call(Vesk_Command_Request request, double seconds) {
    Vesk_Command_Response response;
    // Set beforehand, so a caller can tell silence or a failed send from an error the server
    // answered with.
    response.error = NO_RESPONSE;
    int type = (int)request.type;
    if (!send(request)) {
        client_failed(*this, "request of type " + std::to_string(type) + " could not be sent");
        return response;
    }
    if (!receive(response, seconds))
        client_failed(*this, "no response to the request of type " + std::to_string(type) + " within " +
                                  std::to_string((int)scaled_seconds(seconds)) + " s");
    return response;
}

Vesk_Command_Response Test_Client::simple(Vesk_Command_Type type) {
    Vesk_Command_Request request;
    request.type = type;
    return call(std::move(request));
}

bool Test_Client::closed_within(double seconds) {
    return wait([&] { return connection->state == Vesk_Connection_State::DISCONNECTED; }, seconds);
}

// ---- The login driver ---------------------------------------------------------------------------

Vesk_Command_Response Test_Client::login_start(const std::string &email, uint64_t machine_id) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::LOGIN_START;
    request.data.login_start.email = email;
    request.data.login_start.machine_id = machine_id;
    request.data.login_start.app_version = {0, 12, 1, 0};
    return call(std::move(request));
}

Vesk_Command_Response Test_Client::login(const Vesk_Auth_Hash &hash, bool is_password, uint64_t machine_id) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::LOGIN;
    request.data.login.machine_id = machine_id;
    request.data.login.hash = hash;
    request.data.login.is_hash_password = is_password;
    request.data.login.full_cl_id = {1, 1, 0};
    Vesk_Command_Response response = call(std::move(request));
    if (response.error == Vesk_Command_Error::NONE) {
        connection->state = Vesk_Connection_State::AUTHENTICATED;
        token.machine_id = machine_id;
        // Only a password login takes a new raw token from the response; a login by token goes on
        // with the one already held.
        if (is_password) raw_token = response.data.login.new_token_hash;
        // Requests carry the rehash of the raw token, and the connection's own copy is updated
        // along with it.
        token.hash = vesk_server_rehash(raw_token);
        token.time_expires = response.data.login.time_expires;
        connection->auth_token = token;
    }
    return response;
}

bool Test_Client::log_in(const std::string &port, const std::string &email, const Vesk_Auth_Hash &password,
                         uint64_t machine_id, const std::string &source) {
    failure.clear();
    // An existing connection is reused, in which case port and source matter only for the failure
    // text.
    if (!connection && !open(port, source)) {
        failure = "no TLS connection from " + source + " to port " + port;
        return false;
    }
    Vesk_Command_Response start = login_start(email, machine_id);
    if (start.error != Vesk_Command_Error::NONE) {
        failure = "LOGIN_START of " + email + " answered error " + std::to_string((int)start.error);
        return false;
    }
    Vesk_Command_Response done = login(password, true, machine_id);
    if (done.error != Vesk_Command_Error::NONE) {
        failure = "LOGIN of " + email + " answered error " + std::to_string((int)done.error);
        return false;
    }
    return true;
}

// ---- Frames past the client's rules -------------------------------------------------------------

bool Test_Client::write_frame(const Vesk_Network_Message &message) {
    std::vector<uint8_t> bytes(VESK_NETWORK_MESSAGE_MAX_SIZE);
    int64_t size = 0;
    if (!vesk_network_message_serialize(message, bytes, size)) return false;
    // Written straight into TLS, past the request queue. The socket does not block, so a write
    // that is partial or would have to wait counts as failure and is not retried.
    return mbedtls_ssl_write(&connection->socket.ssl, bytes.data(), (size_t)size) == (int)size;
}

Vesk_Command_Response Test_Client::simple_unchecked(Vesk_Command_Type type) {
    Vesk_Network_Message message;
    message.type = Vesk_Network_Message_Type::REQUEST;
    // Shares the id counter with send(), but sets no token and skips the check for room in the
    // queue.
    message.request.id = next_request_id++;
    message.request.type = type;
    Vesk_Command_Response response;
    response.error = NO_RESPONSE;
    if (!write_frame(message)) client_failed(*this, "a frame could not be written");
    else if (!receive(response)) client_failed(*this, "no response to a frame written by hand");
    return response;
}

Vesk_Command_Response Test_Client::firewall_edit(const std::string &ip, bool is_adding, bool to_whitelist) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::FIREWALL_EDIT;
    request.data.firewall_edit.ip = ip;
    request.data.firewall_edit.is_adding = is_adding;
    request.data.firewall_edit.to_whitelist = to_whitelist;
    return call(std::move(request));
}

// ---- Notifications ------------------------------------------------------------------------------

bool Test_Client::receive_notification(Vesk_Notification_Type type, Vesk_Notification &out, double seconds) {
    bool got = false;
    wait(
        [&] {
            for (;;) {
                // Kept notifications are searched first, oldest first. One parsed below is
                // appended and found on the next pass, so those of other types stay in the list
                // for later calls.
                for (size_t i = 0; i < notifications.size(); i++)
                    if (notifications[i].type == type) {
                        out = std::move(notifications[i]);
                        notifications.erase(notifications.begin() + (long)i);
                        got = true;
                        return true;
                    }
                Vesk_Network_Message message;
                if (vesk_network_message_deserialize(0, connection->socket.incoming_buffer,
                                                     connection->socket.continuous_buffer,
                                                     message) != Vesk_Message_Deserialize_Result::DESERIALIZED)
                    return false;
                // Any other message is discarded here, a response included, so no request should
                // be awaiting its answer during this call.
                if (message.type == Vesk_Network_Message_Type::NOTIFICATION)
                    notifications.push_back(std::move(message.notification));
            }
        },
        seconds);
    return got;
}

// Notifications that arrive ahead of the LOGOUT response are in the list when this returns, ready
// for take_notifications(), which reads nothing from the connection itself.
bool Test_Client::round_trip() {
    Vesk_Command_Response r = simple(Vesk_Command_Type::LOGOUT);
    return r.type == Vesk_Command_Type::LOGOUT && r.error == Vesk_Command_Error::NONE;
}

std::vector<Vesk_Notification> Test_Client::take_notifications(Vesk_Notification_Type type) {
    std::vector<Vesk_Notification> out;
    for (size_t i = 0; i < notifications.size();) {
        if (notifications[i].type == type) {
            out.push_back(std::move(notifications[i]));
            // The next element moves into place i, so i stays. Taking type A from A, B, A returns
            // both A in order and leaves B.
            notifications.erase(notifications.begin() + (long)i);
        } else {
            i++;
        }
    }
    return out;
}

}  // namespace vesk_test
