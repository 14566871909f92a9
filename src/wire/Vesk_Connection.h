// One peer of the network protocol, on either side: `Vesk_Connection` with its identity (id, user,
// login token), its state, its TLS socket and rings, the requests in flight (a fixed queue of 256),
// the notifications waiting to be sent and its bandwidth statistics. Also the push operations that
// put requests, responses and notifications on a connection as whole frames in its outgoing ring,
// and the transfer record and step names that both sides' shelves and gets use. The work in
// progress itself belongs to each side: the server keeps it in its session of the connection.
//
// States and transitions (the state itself is in Vesk_Connection_State.h):
//   (new) --create--> DISCONNECTED
//   DISCONNECTED --client connect, socket opened--> CONNECTING   (a failed connect stays DISCONNECTED)
//   (accepted socket) --server accept--> CONNECTING
//   CONNECTING --update: handshake done, or RAW socket--> AUTHENTICATING
//   CONNECTING --update: handshake failed--> DISCONNECTED
//   AUTHENTICATING --login accepted (server handler / client login response)--> AUTHENTICATED
//   AUTHENTICATING, AUTHENTICATED, UNTRUSTED --update: send error, peer closed--> DISCONNECTED
//   any --disconnect--> DISCONNECTED
//   any but UNTRUSTED --mark_as_untrusted--> UNTRUSTED (closed by the server tick after its deadline)
// An UNTRUSTED connection is still flushed and received until it is closed.
//
// A connection holds a socket whose TLS context points into the record itself: it is made with
// `vesk_connection_create` and never copied or moved.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#ifndef XXH_STATIC_LINKING_ONLY
#define XXH_STATIC_LINKING_ONLY  // the streaming states are held inline
#endif
#include <xxhash.h>

#include "Queue.h"
#include "store/Vesk_Changelist.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Connection_State.h"
#include "wire/Vesk_Network.h"
#include "wire/Vesk_Notification.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "store/Vesk_User.h"

constexpr int64_t VESK_CONNECTION_MAX_REQUESTS = 256;
constexpr int64_t VESK_CONNECTION_NUM_BANDWIDTH_SAMPLES = 120;
// Notifications parked on one connection at most; a peer that lets more pile up is dropped.
constexpr int64_t VESK_CONNECTION_MAX_PENDING_NOTIFICATIONS = 1024;
// Seconds an UNTRUSTED connection lives on, so that its last response can still leave.
constexpr double VESK_CONNECTION_UNTRUSTED_CLOSE_DELAY = 2.0;
constexpr Vesk_Time VESK_TIME_NONE = {0, INT64_MIN};

// =================================================================================================
// Transfers
// =================================================================================================

// The steps of a shelve, on both sides.
enum class Vesk_Changelist_Shelve_State : uint8_t {
    BEGIN_SHELVING = 0,
    REQUESTING_ASSET_IDS = 1,
    SENDING_REVERTS = 2,
    SHELVING = 3,
    UPLOADING = 4,
    END_SHELVING = 5,
};

// The steps of a get, on both sides; NONE is no get.
enum class Vesk_Changelist_Get_State : uint8_t {
    NONE = 0,
    BEGIN_GETTING = 1,
    SENDING_ASSET_IDS = 2,
    DOWNLOADING = 3,
    RESOLVING_CONFLICTS = 4,
    COPYING = 5,
};

enum class Vesk_Asset_Transfer_State : uint8_t { NONE = 0, IN_PROGRESS = 1, FINISHED = 2 };

// One content transfer of a shelve or a get.
struct Vesk_Asset_Transfer {
    int64_t transfer_id = 0;
    union {
        uint64_t shelve_id = 0;  // a shelve's transfer
        uint64_t get_id;         // a get's transfer (the same slot)
    };
    uint32_t project_id = 0;
    uint32_t cl_id = 0;
    uint32_t cl_revision = 0;
    uint32_t asset_id = 0;
    uint32_t asset_revision = 0;
    int64_t size = 0;
    uint64_t checksum = 0;
    Vesk_Asset_Transfer_State state = Vesk_Asset_Transfer_State::NONE;
    int64_t sent = 0;
    int64_t transferred = 0;
    int32_t manifest_chunk = 0;
    XXH64_state_t hash_data = {};
};

// =================================================================================================
// Connection
// =================================================================================================

// Entries below `current_index` have been dealt with; first in, first out.
struct Vesk_Pending_Notifications {
    int64_t current_index = 0;
    std::vector<Vesk_Notification> entries;
};

// Bytes per one-second slot over the last 120 slots, the largest completed slots and the totals.
struct Vesk_Connection_Bandwidth_Stats {
    float upload_samples[VESK_CONNECTION_NUM_BANDWIDTH_SAMPLES] = {};
    float download_samples[VESK_CONNECTION_NUM_BANDWIDTH_SAMPLES] = {};
    int64_t current_sample_index = 0;
    double current_sample_time_accum = 0;
    float upload_max = 0;
    float download_max = 0;
    int64_t upload_total = 0;
    int64_t download_total = 0;
};

struct Vesk_Connection {
    uint64_t id = 0;  // 0 on the client; the server numbers its connections from 1
    uint32_t user_id = 0;
    Vesk_Auth_Token auth_token;
    Vesk_Connection_State state = Vesk_Connection_State::DISCONNECTED;
    Vesk_Socket socket;
    Vesk_Time time_connected = VESK_TIME_NONE;
    Vesk_Full_Changelist_Id full_cl_id;
    double close_connection_time = 0;  // application clock; set when marked UNTRUSTED
    Vesk_Pending_Notifications notifications;
    Queue<Vesk_Command_Request> requests;  // 256 entries, oldest first
    Vesk_Connection_Bandwidth_Stats bandwidth_stats;
    // Why the last TLS handshake failed (the library's code), 0 until one fails; a connect clears it.
    int32_t handshake_error = 0;

    Vesk_Connection() = default;
    Vesk_Connection(const Vesk_Connection &) = delete;
    Vesk_Connection &operator=(const Vesk_Connection &) = delete;
};

// "DISCONNECTED", "CONNECTING", ...; the number for a value outside the enum.
std::string_view vesk_connection_state_tprint(Vesk_Connection_State state);

// A new DISCONNECTED connection with its 256 queue entries allocated; the caller owns it.
Vesk_Connection *vesk_connection_create();
// Disconnects, then releases everything, the record included. Nothing for null.
void vesk_connection_destroy(Vesk_Connection *connection);

// Client: opens a TLS socket to host:port (blocking until TCP connects, fails, or
// `time_limit_seconds` passed; 0: no limit). CONNECTING when the socket opened, else DISCONNECTED
// with an ERROR, which ends with `what_to_do` when given. `email` is for the log line only.
void vesk_connection_connect(Vesk_Connection &connection, std::string_view host, std::string_view port,
                             std::string_view email, double time_limit_seconds = 0, std::string_view what_to_do = {});

// One step: the TLS handshake while CONNECTING, then waiting notifications, one flush and one
// receive. `is_idle` says no request was queued and no byte buffered before the flush;
// `ssl_error` is set exactly when the step stopped in the handshake (still under way, or failed).
void vesk_connection_update(Vesk_Connection &connection, bool &is_idle, bool &ssl_error);

// Drops the queued requests and closes the socket; DISCONNECTED. Pending notifications, user, token
// and position stay. Any state, any number of times.
void vesk_connection_disconnect(Vesk_Connection &connection);

// UNTRUSTED, to be closed 2 s from now; an UNTRUSTED connection keeps its first deadline.
void vesk_connection_mark_as_untrusted(Vesk_Connection &connection);

// Advances the one-second slots by the tick's `delta_time` seconds.
void vesk_connection_update_bandwidth_stats(Vesk_Connection &connection, float delta_time);

// =================================================================================================
// Pushing messages and the request queue
// =================================================================================================

// At least AUTHENTICATING, and the outgoing ring has more than 65,535 contiguous free bytes.
bool vesk_connection_can_push_network_message(const Vesk_Connection &connection);
// The queue has room too.
bool vesk_connection_can_push_request(const Vesk_Connection &connection);

// Client: sends the request and queues it until its last response. The caller has checked
// `vesk_connection_can_push_request` and set a non-zero `id` and `time_created`. Accepted, what the
// request owns moves to the queued copy (an UPLOAD_ASSET's bytes are dropped: they are on the wire);
// refused for the state (logged), nothing is sent or queued and the request keeps what it owns.
// False when it was not sent.
bool vesk_connection_push_request(Vesk_Connection &connection, Vesk_Command_Request &request);

// Server: sends the response (the caller has checked `vesk_connection_can_push_network_message`)
// and releases what it owns.
void vesk_connection_push_response(Vesk_Connection &connection, Vesk_Command_Response &response);

// Sends the notification when AUTHENTICATED and there is room; parks it when the connection is
// below AUTHENTICATING or the room is short; drops it with an ERROR while AUTHENTICATING or
// UNTRUSTED. Sent or dropped, it is released; parked, the pending list owns it.
void vesk_connection_push_notification(Vesk_Connection &connection, Vesk_Notification &notification);

// Resets and removes every queued request.
void vesk_connection_pop_all_requests(Vesk_Connection &connection);

// The contiguous free bytes at the outgoing ring's write position (0 without a ring).
int64_t vesk_connection_get_push_room(const Vesk_Connection &connection);

// A log line about `connection`, tagged "[conn:<id>]" once it has an id; the arguments are escaped.
template <typename... Args>
void vesk_connection_log(Vesk_Log_Level level, const Vesk_Connection &connection, std::string_view format,
                         const Args &...args) {
    std::string message = vesk_print(format, Vesk_Log_Escaped<Args>{args}...);
    if (connection.id != 0)
        vesk_log_text(vesk_print("[conn:%] %", connection.id, message), level);
    else
        vesk_log_text(message, level);
}
