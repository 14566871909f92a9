// The connection record, its per-tick update and the push operations (see the header for the state
// machine).
#include "wire/Vesk_Connection.h"

#include <algorithm>
#include <utility>

#include "Debug_Helper.h"
#include "Mbedtls_Error.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Mbedtls_Compat.h"
#include "wire/Vesk_Network_Message.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"

namespace {

// Lines about a server connection carry its tag; the client's connection (id 0) logs without it.
template <typename... Args>
void connection_log(const Vesk_Connection &connection, Vesk_Log_Level level, std::string_view format,
                    const Args &...args) {
    // Returns before any formatting, so debug lines cost almost nothing while verbosity is off.
    if (level == Vesk_Log_Level::DEBUG && !vesk_log_get_verbosity()) return;
    if (connection.id == 0) {
        vesk_log(level, format, args...);
        return;
    }
    // The caller's message is formatted first and then passed as an argument, so its placeholders
    // are matched with `args` alone and never with the tag.
    std::string tag = vesk_print("[conn:%]", connection.id);
    vesk_log(level, "% %", tag, vesk_print(format, args...));
}

// Serialises the message at the outgoing ring's write position and commits it. The callers have
// made sure of the room; false only for a record too large for one frame.
bool connection_write_frame(Vesk_Connection &connection, const Vesk_Network_Message &msg) {
    // The frame is built directly in the ring, without a temporary buffer. Until
    // vesk_network_buffer_use commits it, nothing counts as queued, so a failed serialisation
    // leaves the outgoing stream as it was.
    std::span<uint8_t> window = vesk_network_buffer_get_available_continuous(connection.socket.outgoing_buffer);
    int64_t frame_size = 0;
    if (!vesk_network_message_serialize(msg, window, frame_size)) {
        connection_log(connection, Vesk_Log_Level::ERROR, "Failed to serialize a % message, not sent",
                       (int64_t)msg.type);
        return false;
    }
    assert_and_break(frame_size <= (int64_t)window.size());
    vesk_network_buffer_use(connection.socket.outgoing_buffer, frame_size);
    return true;
}

// The slot being filled; a damaged index falls back to the first slot instead of writing past the rings.
int64_t bandwidth_current_slot(Vesk_Connection_Bandwidth_Stats &stats) {
    if (stats.current_sample_index < 0 || stats.current_sample_index >= VESK_CONNECTION_NUM_BANDWIDTH_SAMPLES) {
        stats.current_sample_index = 0;
    }
    return stats.current_sample_index;
}

// Relies on the order of the enumerators: a state declared after AUTHENTICATING passes too,
// UNTRUSTED included if it stands there. Callers that need a particular state must test for it
// themselves, as vesk_connection_push_request does with its switch.
bool connection_is_at_least_authenticating(const Vesk_Connection &connection) {
    return connection.state >= Vesk_Connection_State::AUTHENTICATING;
}

}  // namespace

// =================================================================================================
// Connection
// =================================================================================================

std::string_view vesk_connection_state_tprint(Vesk_Connection_State state) { return vesk_enum_tprint(state); }

// The caller owns the result and must release it with vesk_connection_destroy. The request queue
// gets its capacity here, before anything can be pushed, and vesk_connection_can_push_request
// reports false once it is full.
Vesk_Connection *vesk_connection_create() {
    Vesk_Connection *connection = new Vesk_Connection();
    queue_init(connection->requests, VESK_CONNECTION_MAX_REQUESTS);
    return connection;
}

// Accepts null. The disconnect has to come first because it walks the queue entries to reset them,
// and queue_deinit gives the queue up afterwards.
void vesk_connection_destroy(Vesk_Connection *connection) {
    if (!connection) return;
    vesk_connection_disconnect(*connection);
    queue_deinit(connection->requests);
    for (Vesk_Notification &notification : connection->notifications.entries) vesk_notification_reset(notification);
    delete connection;
}

// Opens the socket only; the TLS handshake is driven later by vesk_connection_update. There is no
// return value, so the caller reads the outcome from `state`: CONNECTING on success, DISCONNECTED
// otherwise. `email` and `what_to_do` serve the log lines alone.
void vesk_connection_connect(Vesk_Connection &connection, std::string_view host, std::string_view port,
                             std::string_view email, double time_limit_seconds, std::string_view what_to_do) {
    bool timed_out = false;
    // Cleared for each attempt, so that a handshake failure of an earlier one is not taken for
    // this one's.
    connection.handshake_error = 0;
    vesk_network_connect(connection.socket, host, port, true, time_limit_seconds, &timed_out);
    if (vesk_socket_is_valid(connection.socket)) {
        connection.state = Vesk_Connection_State::CONNECTING;
        connection_log(connection, Vesk_Log_Level::INFO, "Connecting %|%:%...", email, host, port);
        // Counts from the opened socket, so the time includes the handshake and the login.
        connection.time_connected = vesk_time_get_real_time();
    } else {
        connection.state = Vesk_Connection_State::DISCONNECTED;
        // Stays empty without advice, so the error line does not end in a stray ". ".
        std::string_view then = what_to_do.empty() ? std::string_view() : vesk_tprint(". %", what_to_do);
        if (timed_out)
            connection_log(connection, Vesk_Log_Level::ERROR, "Failed to connect to %:%, it did not answer in %0%", host,
                           port, vesk_time_tprint(time_limit_seconds), then);
        else
            connection_log(connection, Vesk_Log_Level::ERROR, "Failed to connect to %:%0%", host, port, then);
        connection.time_connected = VESK_TIME_NONE;
    }
}

// One tick, in a fixed order: handshake, parked notifications, flush, receive. Sending comes after
// the notifications so that those written in this tick can leave in it. Received bytes are only
// brought in and counted here; no message is parsed. A DISCONNECTED connection reports idle and is
// not touched.
void vesk_connection_update(Vesk_Connection &connection, bool &is_idle, bool &ssl_error) {
    is_idle = true;
    ssl_error = false;
    if (connection.state == Vesk_Connection_State::DISCONNECTED) return;

    if (connection.state == Vesk_Connection_State::CONNECTING) {
        int32_t ret = vesk_network_handshake(connection.socket);
        // Any nonzero result ends the tick, and `ssl_error` is set even when mbedtls merely wants
        // to be called again. Only a result that is not a call-again is stored in
        // `handshake_error` and disconnects; otherwise the state stays CONNECTING and the next
        // tick resumes the handshake.
        if (ret != 0) {
            is_idle = false;
            ssl_error = true;
            if (!vesk_mbedtls_ssl_is_call_again(ret)) {
                connection.handshake_error = ret;
                connection_log(connection, Vesk_Log_Level::ERROR, "Ssl handshake failed: %", mbedtls_error_tprint(ret));
                connection.state = Vesk_Connection_State::DISCONNECTED;
            }
            return;
        }
        // A finished handshake falls through, so the same tick already sends and receives.
        connection.state = Vesk_Connection_State::AUTHENTICATING;
    }

    // Notifications parked while the connection could not take them, oldest first.
    Vesk_Pending_Notifications &pending = connection.notifications;
    // Room is tested again for each entry because every frame written shrinks it. The test matches
    // the one in vesk_connection_push_notification, which would otherwise append the entry to the
    // back of this same list.
    while (pending.current_index < (int64_t)pending.entries.size() &&
           vesk_connection_can_push_network_message(connection)) {
        // Moved into a local first: a reference into `entries` would dangle if the push appended
        // to the vector and made it reallocate.
        Vesk_Notification notification = std::move(pending.entries[(size_t)pending.current_index]);
        pending.current_index++;
        vesk_connection_push_notification(connection, notification);
    }
    // Sent entries stay in front of `current_index` until the whole list is done. With 5 parked
    // and room for 3, the index stops at 3 and the next tick goes on from there; at 5 the list is
    // cleared and the index returns to 0.
    if (pending.current_index >= (int64_t)pending.entries.size()) {
        pending.entries.clear();
        pending.current_index = 0;
    }

    // Judged before the flush and the receive, so a tick that sends the last waiting bytes still
    // counts as busy. The pending TLS bytes are asked for separately because data the TLS layer
    // has already read no longer shows up as readable on the socket.
    is_idle = connection.requests.count == 0 && !vesk_network_has_outgoing_bytes(connection.socket) &&
              !vesk_network_has_incoming_bytes(connection.socket) && !vesk_network_has_pending_tls_bytes(connection.socket);

    Vesk_Connection_Bandwidth_Stats &stats = connection.bandwidth_stats;
    int64_t bytes_sent = 0;
    int32_t send_error = 0;
    bool send_failed = !vesk_network_flush(connection.socket, bytes_sent, send_error);
    // Counted before the failure is handled, so bytes that left before an error are still in the
    // totals.
    stats.upload_samples[bandwidth_current_slot(stats)] += (float)bytes_sent;
    stats.upload_total += bytes_sent;
    if (send_failed) {
        connection_log(connection, Vesk_Log_Level::ERROR, "Error sending data (error: %), disconnecting.",
                       mbedtls_error_tprint(send_error));
    }

    bool peer_closed = false;
    // Nothing is read after a failed send, since the connection is given up below anyway.
    if (!send_failed) {
        int32_t bytes_received = 0;
        vesk_network_recv(connection.socket, peer_closed, bytes_received);
        stats.download_samples[bandwidth_current_slot(stats)] += (float)bytes_received;
        stats.download_total += bytes_received;
    }

    // Only the state changes and the requests are dropped, as no response can arrive any more. The
    // socket stays open until vesk_connection_disconnect is called.
    if (send_failed || peer_closed) {
        connection.state = Vesk_Connection_State::DISCONNECTED;
        if (connection.requests.count > 0) {
            connection_log(connection, Vesk_Log_Level::DEBUG, "Clearing % requests we were waiting for response...",
                           connection.requests.count);
        }
        vesk_connection_pop_all_requests(connection);
    }
}

void vesk_connection_disconnect(Vesk_Connection &connection) {
    vesk_connection_pop_all_requests(connection);
    // Closed whatever the state, because vesk_connection_update and
    // vesk_connection_push_notification set DISCONNECTED without closing the socket. The state
    // test below keeps a repeated call from logging again.
    vesk_network_close(connection.socket);
    if (connection.state != Vesk_Connection_State::DISCONNECTED) {
        connection.state = Vesk_Connection_State::DISCONNECTED;
        connection.time_connected = VESK_TIME_NONE;
        connection_log(connection, Vesk_Log_Level::INFO, "Disconnected");
    }
}

// Sets a closing time but closes nothing itself. Repeated calls return early, so the first
// deadline stands and further offences do not push it back.
void vesk_connection_mark_as_untrusted(Vesk_Connection &connection) {
    if (connection.state == Vesk_Connection_State::UNTRUSTED) return;
    connection.state = Vesk_Connection_State::UNTRUSTED;
    connection.close_connection_time = vesk_app_clock_now() + VESK_CONNECTION_UNTRUSTED_CLOSE_DELAY;
}

void vesk_connection_update_bandwidth_stats(Vesk_Connection &connection, float delta_time) {
    Vesk_Connection_Bandwidth_Stats &stats = connection.bandwidth_stats;
    stats.current_sample_time_accum += delta_time;
    if (stats.current_sample_time_accum < 1.0) return;
    // The excess is dropped, not carried over: a tick of 2.5 seconds completes one sample, not
    // two. A sample therefore covers at least a second, and the maxima are bytes per sample.
    stats.current_sample_time_accum = 0;

    int64_t current = bandwidth_current_slot(stats);
    stats.upload_max = std::max(stats.upload_max, stats.upload_samples[current]);
    stats.download_max = std::max(stats.download_max, stats.download_samples[current]);

    // The slots form a ring, so the one before slot 0 is the last.
    int64_t previous = current == 0 ? VESK_CONNECTION_NUM_BANDWIDTH_SAMPLES - 1 : current - 1;
    // The index rests once two slots in a row are empty, which keeps older traffic from being
    // overwritten during silence. If slot 4 has the last traffic, 5 and then 6 are opened, and the
    // index stays at 6 until bytes move again.
    bool idle = stats.upload_samples[previous] == 0 && stats.upload_samples[current] == 0 &&
                stats.download_samples[previous] == 0 && stats.download_samples[current] == 0;
    if (idle) {
        stats.current_sample_index = current;
        return;
    }
    current = (current + 1) % VESK_CONNECTION_NUM_BANDWIDTH_SAMPLES;
    stats.current_sample_index = current;
    // The new slot still holds the sample from the previous round of the ring, and
    // vesk_connection_update only adds to it.
    stats.upload_samples[current] = 0;
    stats.download_samples[current] = 0;
}

// =================================================================================================
// Pushing messages and the request queue
// =================================================================================================

int64_t vesk_connection_get_push_room(const Vesk_Connection &connection) {
    // The window is computed the same way the writers take it.
    Vesk_Network_Buffer &ring = const_cast<Vesk_Network_Buffer &>(connection.socket.outgoing_buffer);
    // Only the continuous part counts, because a frame is serialised in one piece.
    return (int64_t)vesk_network_buffer_get_available_continuous(ring).size();
}

// Asks for the room of the largest message whatever the actual one needs, so callers can decide
// before they build it.
bool vesk_connection_can_push_network_message(const Vesk_Connection &connection) {
    return connection_is_at_least_authenticating(connection) &&
           vesk_connection_get_push_room(connection) >= VESK_NETWORK_MESSAGE_MAX_SIZE;
}

bool vesk_connection_can_push_request(const Vesk_Connection &connection) {
    return !queue_is_full(connection.requests) && vesk_connection_can_push_network_message(connection);
}

// Returns true once the request is written and queued to await its response; the caller's object
// is then moved from. On false nothing was sent or queued, and the caller still owns the payload.
bool vesk_connection_push_request(Vesk_Connection &connection, Vesk_Command_Request &request) {
    bool preconditions = !queue_is_full(connection.requests) && connection_is_at_least_authenticating(connection) &&
                         vesk_connection_get_push_room(connection) >= VESK_NETWORK_MESSAGE_MAX_SIZE && request.id != 0;
    assert_and_break(preconditions, "Request % pushed without room, queue space, a connection or an id", request.id);
    // Tested again as a plain return, so that running on past the assertion still writes nothing.
    if (!preconditions) return false;

    const Vesk_Command_Info *command = vesk_command_info(request.type);
    // An unknown type has no flags and counts as needing a login, so it is refused while
    // authenticating.
    bool before_login = command && (command->flags & VESK_COMMAND_BEFORE_LOGIN);
    bool refused = false;
    switch (connection.state) {
    case Vesk_Connection_State::AUTHENTICATED:
        // A second LOGIN is refused, while LOGIN_START may still pass and goes out without a
        // token. Other commands get the connection's token here, overwriting whatever the caller
        // had put in.
        if (request.type == Vesk_Command_Type::LOGIN) refused = true;
        else if (!before_login) request.auth_token = connection.auth_token;
        break;
    case Vesk_Connection_State::AUTHENTICATING: refused = !before_login; break;
    default: refused = true; break;
    }
    if (refused) {
        connection_log(connection, Vesk_Log_Level::ERROR, "Cannot push request '%' when the connection state is '%', ignoring",
                       vesk_command_type_tprint(request.type), vesk_connection_state_tprint(connection.state));
        return false;
    }

    request.time_started_processing = vesk_app_clock_now();
    connection_log(connection, Vesk_Log_Level::DEBUG, "Started processing % (%) - time waiting: %", request.id,
                   vesk_command_type_tprint(request.type), vesk_time_tprint(request.time_started_processing - request.time_created));

    // The request lends itself to the message for the write, without a copy of its payload.
    Vesk_Network_Message msg;
    msg.type = Vesk_Network_Message_Type::REQUEST;
    msg.request = std::move(request);
    bool written = connection_write_frame(connection, msg);
    // Moved back before the result is looked at, so the payload returns to the caller on failure
    // as well.
    request = std::move(msg.request);
    if (!written) return false;

    // The file content is on the wire; neither the caller nor the queue keeps it.
    if (request.type == Vesk_Command_Type::UPLOAD_ASSET) std::vector<uint8_t>().swap(request.data.upload_asset.bytes);

    // Queued only after the write succeeded; otherwise the queue would hold a request whose
    // response can never come.
    queue_push(connection.requests, std::move(request));
    return true;
}

// Consumes the response whether or not it could be sent, so the caller must not use its payload
// afterwards. As nothing is returned, check vesk_connection_can_push_network_message first.
void vesk_connection_push_response(Vesk_Connection &connection, Vesk_Command_Response &response) {
    bool can_push = vesk_connection_can_push_network_message(connection);
    assert_and_break(can_push, "Response to % pushed without room or a connection", response.request_id);
    if (can_push) {
        Vesk_Network_Message msg;
        msg.type = Vesk_Network_Message_Type::RESPONSE;
        msg.response = std::move(response);
        connection_write_frame(connection, msg);
        // Taken back from the message so that the reset below works on the real payload and not on
        // an emptied object.
        response = std::move(msg.response);
    }
    vesk_command_reset(response);
}

// Takes over the notification in every case: it is written, parked or discarded, and the caller is
// left with an empty one.
void vesk_connection_push_notification(Vesk_Connection &connection, Vesk_Notification &notification) {
    if (!connection_is_at_least_authenticating(connection) ||
        vesk_connection_get_push_room(connection) < VESK_NETWORK_MESSAGE_MAX_SIZE) {
        Vesk_Pending_Notifications &pending = connection.notifications;
        // Entries already sent but not yet cleared do not count: 10 entries with the index at 4
        // are 6 parked.
        int64_t num_parked = (int64_t)pending.entries.size() - pending.current_index;
        if (num_parked < VESK_CONNECTION_MAX_PENDING_NOTIFICATIONS) {
            pending.entries.push_back(std::move(notification));
            notification = Vesk_Notification{};
            return;
        }
        // A peer that does not read its notifications must not make the server hold them forever.
        if (connection.state != Vesk_Connection_State::DISCONNECTED) {
            connection_log(connection, Vesk_Log_Level::WARN,
                           "% notifications are waiting to be sent, dropping the connection", num_parked);
            connection.state = Vesk_Connection_State::DISCONNECTED;
            vesk_connection_pop_all_requests(connection);
        }
        vesk_notification_reset(notification);
        return;
    }

    // With room but a state other than AUTHENTICATED, the notification is discarded with an error
    // line, not parked.
    if (connection.state == Vesk_Connection_State::AUTHENTICATED) {
        Vesk_Network_Message msg;
        msg.type = Vesk_Network_Message_Type::NOTIFICATION;
        msg.notification = std::move(notification);
        connection_write_frame(connection, msg);
        notification = std::move(msg.notification);
    } else {
        connection_log(connection, Vesk_Log_Level::ERROR, "Cannot push notification '%' when the connection state is '%', ignoring",
                       vesk_enum_tprint(notification.type), vesk_connection_state_tprint(connection.state));
    }
    vesk_notification_reset(notification);
}

// Resets each waiting request to release its payload, then empties the queue. No response or error
// is produced for them here.
void vesk_connection_pop_all_requests(Vesk_Connection &connection) {
    Queue<Vesk_Command_Request> &queue = connection.requests;
    int64_t capacity = queue_get_capacity(queue);
    for (int64_t i = 0; i < queue.count && capacity > 0; i++) {
        // The queue is a ring, so the walk starts at `first` and wraps: with capacity 8, first 6
        // and count 3 it visits 6, 7 and 0. The capacity test in the loop guards this modulo
        // against zero.
        vesk_command_reset(queue.entries[(size_t)((queue.first + i) % capacity)]);
    }
    queue_reset(queue);
}
