// The connection record over real loopback TLS: a client connection of ours against a server
// connection of ours (id 7) in the same thread. Covers the handshake into AUTHENTICATING, which
// requests and notifications pass in which state, parked notifications, the request queue, the
// untrusted deadline, disconnect and reuse, and bandwidth statistics.
#include <gtest/gtest.h>

#include <cstring>

#include "Tls_Test_Helpers.h"
#include "base/Vesk_Clock.h"
#include "wire/Vesk_Connection.h"
#include "base/Vesk_Mbedtls_Compat.h"
#include "wire/Vesk_Network_Message.h"

namespace {

// The tests spell this id out as the literal tag "[conn:7]" in the log lines they expect, so a new
// value has to be carried into those strings too.
constexpr uint64_t SERVER_CONNECTION_ID = 7;

// Kept at namespace scope because the clock lambda below captures nothing. A test moves time by
// assigning to this variable, and the next clock read sees the new value.
double fake_now = 1000.0;

// Scoped clock: while an object lives, the app clock returns fake_now. The destructor installs an
// empty clock, so the lambda doesn't stay in place for the tests that run later in the same
// process. The constructor also resets the time to 1000.0, so no test inherits the time another
// one left behind.
struct Fake_Clock {
    Fake_Clock() {
        fake_now = 1000.0;
        vesk_app_set_clock({[](void *) { return fake_now; }, nullptr, nullptr});
    }
    ~Fake_Clock() { vesk_app_set_clock({}); }
};

// Connections are destroyed at the end of every test.
struct Connection_Deleter {
    void operator()(Vesk_Connection *c) const { vesk_connection_destroy(c); }
};
using Connection_Ptr = std::unique_ptr<Vesk_Connection, Connection_Deleter>;

Vesk_Command_Request make_request(uint64_t id, Vesk_Command_Type type) {
    Vesk_Command_Request request;
    request.id = id;
    request.type = type;
    request.time_created = vesk_app_clock_now();
    return request;
}

// Carries only a plain number, so it suits tests that care about order and count.
// make_lock_changes is the one to use when a test must see whether the payload was released.
Vesk_Notification make_notification(uint32_t cl_id) {
    Vesk_Notification notification;
    notification.type = Vesk_Notification_Type::CL_SHELVED;
    notification.data.cl_shelved.cl_id = cl_id;
    return notification;
}

// The locks are default entries; only their number matters. Since the vector owns memory, an empty
// vector after a push shows that the connection took or released the payload, and the count
// identifies the notification on the other end.
Vesk_Notification make_lock_changes(int64_t num_locks) {
    Vesk_Notification notification;
    notification.type = Vesk_Notification_Type::LOCK_CHANGES;
    notification.data.lock_changes.locks.resize((size_t)num_locks);
    return notification;
}

// Both ends live in one thread, so nothing here may wait for the peer inside a single call.
// Progress comes from stepping the two records in turn, usually through step_both or receive.
class Connection_Test : public ::testing::Test {
protected:
    Vesk_Socket listener;
    std::string port;
    Connection_Ptr client{vesk_connection_create()};
    Connection_Ptr server{vesk_connection_create()};

    void SetUp() override {
        ASSERT_TRUE(tls_test_identity().ok);
        ASSERT_TRUE(tls_test_server_network().initialized);
        int32_t error = 0;
        // Port "0" lets the system pick a free port, and the next line reads back which one it
        // was. A fixed number could collide with another process or a parallel test run.
        ASSERT_TRUE(vesk_network_listen("0", 16, listener, error));
        port = tls_test_socket_port(listener);
        // Only the server record gets an id. The client keeps the default one, which is why the
        // client's expected log lines have no "[conn:...]" tag.
        server->id = SERVER_CONNECTION_ID;
    }
    // This also runs after a test that has already closed the listener itself, so closing a closed
    // socket has to stay harmless. The two connections go later, when the fixture's members are
    // destroyed.
    void TearDown() override { vesk_network_close(listener); }

    // The client connects; the server side accepts as the server tick does.
    void open() {
        // The connect has to come before the accept. The system completes the TCP connection in
        // the listener's backlog, so this single thread can connect first and pick up the other
        // end afterwards.
        vesk_connection_connect(*client, "127.0.0.1", port, "ann@example.com");
        ASSERT_EQ(client->state, Vesk_Connection_State::CONNECTING);
        ASSERT_TRUE(tls_test_accept(listener, Vesk_Accept_Gate{}, server->socket));
        // TLS must be attached before the first update. A raw socket in CONNECTING steps straight
        // to AUTHENTICATING without a handshake, and the two ends would then disagree about the
        // protocol.
        ASSERT_TRUE(tls_test_make_server_ssl(server->socket, tls_test_server_network()));
        // The accepting side never calls vesk_connection_connect, so its state is set by hand.
        // CONNECTING is the state in which vesk_connection_update runs the handshake.
        server->state = Vesk_Connection_State::CONNECTING;
    }

    // Throws away both output flags. Tests that check idle or ssl_error call
    // vesk_connection_update themselves.
    void step_both() {
        bool idle = false, ssl_error = false;
        vesk_connection_update(*client, idle, ssl_error);
        vesk_connection_update(*server, idle, ssl_error);
    }

    // Both through the handshake.
    void open_and_handshake() {
        open();
        // Waits for both sides to leave CONNECTING, not for success. A failed handshake ends in
        // DISCONNECTED and so stops the loop at once, and the asserts after it tell the two
        // outcomes apart.
        ASSERT_TRUE(tls_test_until([&] {
            step_both();
            return client->state != Vesk_Connection_State::CONNECTING &&
                   server->state != Vesk_Connection_State::CONNECTING;
        }));
        ASSERT_EQ(client->state, Vesk_Connection_State::AUTHENTICATING);
        ASSERT_EQ(server->state, Vesk_Connection_State::AUTHENTICATING);
    }

    // Steps both sides until `to` has a whole message in its incoming ring, and reads it.
    bool receive(Vesk_Connection &to, Vesk_Network_Message &msg, double timeout = 10) {
        // This starting value is what makes a timeout with an empty ring return false.
        Vesk_Message_Deserialize_Result result = Vesk_Message_Deserialize_Result::NOTHING_DESERIALIZED;
        tls_test_until([&] {
            step_both();
            Vesk_Network_Buffer &ring = to.socket.incoming_buffer;
            if (ring.length == 0) return false;
            std::span<const uint8_t> view = vesk_network_buffer_peek(ring, 65536, to.socket.continuous_buffer);
            int64_t consumed = 0;
            result = vesk_network_message_deserialize(to.id, view, msg, consumed);
            // The first peek covers whatever has arrived, which may be more than one message. Its
            // pending mark is dropped, and then exactly `consumed` bytes are peeked and consumed.
            // With 300 bytes waiting and a first message of 100, the other 200 remain.
            vesk_network_buffer_clear_pending_consume(ring);
            // Only part of a message is here. The ring is left as it was, and the next step may
            // bring the rest.
            if (result == Vesk_Message_Deserialize_Result::NOTHING_DESERIALIZED) return false;
            vesk_network_buffer_peek(ring, consumed, to.socket.continuous_buffer);
            vesk_network_buffer_consume(ring, consumed);
            return true;
        }, timeout);
        return result == Vesk_Message_Deserialize_Result::DESERIALIZED;
    }

    // Sends a marker request (as an authenticated client, whatever the state) and says whether it
    // is the next thing the server receives: then nothing the client wrote before it was sent.
    bool marker_arrives_first(uint64_t marker_id) {
        Vesk_Connection_State kept = client->state;
        // The state is forced because the push checks it: in UNTRUSTED, for example, requests are
        // refused. It is put back before receive, so the stepping runs in the state the test
        // chose.
        client->state = Vesk_Connection_State::AUTHENTICATED;
        Vesk_Command_Request marker = make_request(marker_id, Vesk_Command_Type::LOGOUT);
        bool pushed = vesk_connection_push_request(*client, marker);
        client->state = kept;
        Vesk_Network_Message msg;
        return pushed && receive(*server, msg) && msg.type == Vesk_Network_Message_Type::REQUEST &&
               msg.request.id == marker_id;
    }
};

}  // namespace

// =================================================================================================
// Creation, connect and handshake
// =================================================================================================

TEST_F(Connection_Test, new_connection_defaults) {
    const Vesk_Connection &c = *client;
    // Reads the fresh record before anything touches it. These defaults matter because connect and
    // update both start from them.
    EXPECT_EQ(c.state, Vesk_Connection_State::DISCONNECTED);
    EXPECT_EQ(c.socket.type, Vesk_Socket_Type::RAW);
    EXPECT_FALSE(vesk_socket_is_valid(c.socket));
    EXPECT_EQ(queue_get_capacity(c.requests), 256);
    EXPECT_EQ(c.requests.count, 0);
    EXPECT_EQ(c.time_connected, VESK_TIME_NONE);
    EXPECT_EQ(Vesk_Post_Shelve_Options{}.override_time, VESK_TIME_NONE);

    // A transfer belongs to a shelve or a get: both ids are one slot.
    Vesk_Asset_Transfer transfer;
    transfer.shelve_id = 42;
    EXPECT_EQ(transfer.get_id, 42u);

    // Updating a DISCONNECTED connection does nothing.
    bool idle = false, ssl_error = true;
    vesk_connection_update(*client, idle, ssl_error);
    // Both flags were set to the opposite of what is expected, so these checks fail if the update
    // returns early without writing them. Other tests choose their starting flags the same way.
    EXPECT_TRUE(idle);
    EXPECT_FALSE(ssl_error);
    EXPECT_EQ(client->state, Vesk_Connection_State::DISCONNECTED);
}

TEST_F(Connection_Test, failed_connect_stays_disconnected_with_an_error) {
    // The port was really in use a moment ago. Once the listener is closed nobody accepts there,
    // so the loopback connect is refused.
    std::string closed_port = port;
    vesk_network_close(listener);
    vesk_test::Log_Capture log;
    vesk_connection_connect(*client, "127.0.0.1", closed_port, "ann@example.com");
    // The outcome is already known when vesk_connection_connect returns; no update is needed to
    // find out that the peer is absent.
    EXPECT_EQ(client->state, Vesk_Connection_State::DISCONNECTED);
    EXPECT_EQ(client->time_connected, VESK_TIME_NONE);
    EXPECT_EQ(log.count(Vesk_Log_Level::ERROR, "Failed to connect to 127.0.0.1:" + closed_port), 1) << log.all();
}

TEST_F(Connection_Test, handshake_steps_into_authenticating_and_goes_on_in_the_same_update) {
    vesk_test::Log_Capture log;
    open();
    EXPECT_EQ(log.count(Vesk_Log_Level::INFO, "Connecting ann@example.com|127.0.0.1:" + port + "..."), 1) << log.all();
    // The connect time is set as soon as the connection is started, while the handshake is still
    // to come.
    EXPECT_NE(client->time_connected, VESK_TIME_NONE);

    // The server has heard nothing yet: its handshake wants to read.
    bool idle = true, ssl_error = false;
    vesk_connection_update(*server, idle, ssl_error);
    // An unfinished handshake counts as work, so a caller that rests when idle will keep stepping
    // it.
    EXPECT_FALSE(idle);
    // The flag alone does not mean failure. It is also set while the handshake is waiting for
    // bytes, and the state tells the cases apart: still CONNECTING here, DISCONNECTED after a real
    // failure.
    EXPECT_TRUE(ssl_error);
    EXPECT_EQ(server->state, Vesk_Connection_State::CONNECTING);

    // A parked notification on the client goes out only after the handshake.
    Vesk_Notification parked = make_notification(5);
    // Pushed in CONNECTING, where a notification is kept instead of refused, so that the
    // handshake's end has something to process.
    vesk_connection_push_notification(*client, parked);
    EXPECT_EQ(client->notifications.entries.size(), 1u);

    bool client_done = false, server_done = false;
    bool client_flag = true, server_flag = true, client_idle = false;
    // Each side is stepped only up to the update that first shows AUTHENTICATING, and not again.
    // Whatever is seen on the client afterwards was therefore done by that one update, which is
    // how the test shows that the update carries on past the handshake.
    ASSERT_TRUE(tls_test_until([&] {
        bool i = false, e = false;
        if (!client_done) {
            vesk_connection_update(*client, i, e);
            // The flags are taken from the finishing update itself, since the earlier ones may
            // have set ssl_error while waiting.
            if (client->state == Vesk_Connection_State::AUTHENTICATING) client_done = true, client_flag = e, client_idle = i;
        }
        if (!server_done) {
            vesk_connection_update(*server, i, e);
            if (server->state == Vesk_Connection_State::AUTHENTICATING) server_done = true, server_flag = e;
        }
        return client_done && server_done;
    }));
    EXPECT_FALSE(client_flag);
    EXPECT_FALSE(server_flag);
    (void)client_idle;
    // Pushed again in AUTHENTICATING, the parked notification is dropped with an ERROR.
    EXPECT_TRUE(client->notifications.entries.empty());
    // The read position goes back to 0 together with the emptied list; otherwise the next parked
    // notification would be skipped.
    EXPECT_EQ(client->notifications.current_index, 0);
    EXPECT_EQ(log.count(Vesk_Log_Level::ERROR,
                        "Cannot push notification 'CL_SHELVED' when the connection state is 'AUTHENTICATING', ignoring"),
              1)
        << log.all();
}

TEST_F(Connection_Test, failed_handshake_disconnects_with_the_ssl_error_flag) {
    open();
    // The client end goes away without TLS; the server's handshake fails.
    vesk_network_close(client->socket);
    vesk_test::Log_Capture log;
    bool idle = true, ssl_error = false;
    ASSERT_TRUE(tls_test_until([&] {
        vesk_connection_update(*server, idle, ssl_error);
        return server->state != Vesk_Connection_State::CONNECTING;
    }));
    EXPECT_EQ(server->state, Vesk_Connection_State::DISCONNECTED);
    // Here the flag comes together with DISCONNECTED, which is what marks a failed handshake as
    // opposed to a waiting one.
    EXPECT_TRUE(ssl_error);
    EXPECT_FALSE(idle);
    // Only the start of the line is matched, since the text after the colon describes the
    // particular error and may differ.
    EXPECT_EQ(log.count_containing("[conn:7] Ssl handshake failed: "), 1) << log.all();
    EXPECT_TRUE(vesk_socket_is_valid(server->socket));  // closed only by the owner's disconnect
}

TEST_F(Connection_Test, raw_socket_skips_the_handshake) {
    // Passing false opens the socket without TLS. Nobody accepts on the other end; the listener's
    // backlog is enough for the TCP connection to stand. The state is set by hand because
    // vesk_connection_connect is bypassed.
    vesk_network_connect(client->socket, "127.0.0.1", port, false);
    client->state = Vesk_Connection_State::CONNECTING;
    bool idle = false, ssl_error = true;
    vesk_connection_update(*client, idle, ssl_error);
    // One update is enough, with no peer involved. With no requests and no buffered bytes the same
    // update also reports idle.
    EXPECT_EQ(client->state, Vesk_Connection_State::AUTHENTICATING);
    EXPECT_TRUE(idle);
    EXPECT_FALSE(ssl_error);
}

// =================================================================================================
// Requests by state
// =================================================================================================

TEST_F(Connection_Test, requests_pass_by_state_and_get_the_token_when_authenticated) {
    open_and_handshake();
    // A token that differs from the default one, so that a stamped request can be told from an
    // unstamped one on the server.
    client->auth_token.machine_id = 0xABCDEF;
    client->auth_token.hash.a = 11;

    struct Case {
        Vesk_Connection_State state;
        Vesk_Command_Type type;
        bool passes;
        bool token_stamped;
    };
    // The rules the table pins down: AUTHENTICATING takes the two login requests but not USER_ADD;
    // AUTHENTICATED takes ordinary requests and stamps them, refuses LOGIN, and still takes
    // LOGIN_START without a token; UNTRUSTED refuses both kinds tried.
    const Case cases[] = {
        {Vesk_Connection_State::AUTHENTICATING, Vesk_Command_Type::LOGIN_START, true, false},
        {Vesk_Connection_State::AUTHENTICATING, Vesk_Command_Type::LOGIN, true, false},
        {Vesk_Connection_State::AUTHENTICATING, Vesk_Command_Type::USER_ADD, false, false},
        {Vesk_Connection_State::AUTHENTICATED, Vesk_Command_Type::LOGIN, false, false},
        {Vesk_Connection_State::AUTHENTICATED, Vesk_Command_Type::LOGIN_START, true, false},
        {Vesk_Connection_State::AUTHENTICATED, Vesk_Command_Type::USER_ADD, true, true},
        {Vesk_Connection_State::AUTHENTICATED, Vesk_Command_Type::LOGOUT, true, true},
        {Vesk_Connection_State::UNTRUSTED, Vesk_Command_Type::LOGIN_START, false, false},
        {Vesk_Connection_State::UNTRUSTED, Vesk_Command_Type::USER_ADD, false, false},
    };
    // A refused case uses two ids, one for the request and one for the marker. The third case, for
    // example, takes 103 and its marker 104, so the fourth starts at 105.
    uint64_t id = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(vesk_connection_state_tprint(c.state)) + " " + std::to_string((int)c.type));
        // Only the client's state is changed. The server record stays in AUTHENTICATING for all
        // cases, which is no obstacle because receive reads its ring directly.
        client->state = c.state;
        Vesk_Command_Request request = make_request(++id, c.type);
        if (c.type == Vesk_Command_Type::USER_ADD) request.data.user_add.user_data.email = "bob@example.com";
        // Taken anew for each case, since accepted requests and markers from earlier cases are
        // still queued: nothing here answers them.
        int64_t queued_before = client->requests.count;
        vesk_test::Log_Capture log;
        // True in UNTRUSTED as well: this call speaks of room, not of state. The state is judged
        // by the push, whose result must be checked separately.
        ASSERT_TRUE(vesk_connection_can_push_request(*client));
        EXPECT_EQ(vesk_connection_push_request(*client, request), c.passes);
        EXPECT_EQ(client->requests.count, queued_before + (c.passes ? 1 : 0));
        if (!c.passes) {
            std::string expected = std::string("Cannot push request '") +
                                   (c.type == Vesk_Command_Type::LOGIN ? "LOGIN"
                                    : c.type == Vesk_Command_Type::LOGIN_START ? "LOGIN_START"
                                                                               : "USER_ADD") +
                                   "' when the connection state is '" +
                                   std::string(vesk_connection_state_tprint(c.state)) + "', ignoring";
            EXPECT_EQ(log.count(Vesk_Log_Level::ERROR, expected), 1) << log.all();
            // Nothing may be left half written. The ring was empty before the push because receive
            // in the previous case flushed it.
            EXPECT_EQ(client->socket.outgoing_buffer.length, 0);
            EXPECT_TRUE(marker_arrives_first(++id));
            if (c.type == Vesk_Command_Type::USER_ADD) {
                // A refused push leaves the payload with the caller instead of moving it out.
                EXPECT_EQ(request.data.user_add.user_data.email, "bob@example.com");
            }
            continue;
        }
        EXPECT_EQ(log.count_containing("Started processing " + std::to_string(id) + " ("), 1) << log.all();
        Vesk_Network_Message msg;
        ASSERT_TRUE(receive(*server, msg));
        ASSERT_EQ(msg.type, Vesk_Network_Message_Type::REQUEST);
        EXPECT_EQ(msg.request.id, id);
        EXPECT_EQ(msg.request.type, c.type);
        // Compares two booleans, so it fails both when a token is missing and when one is sent
        // that shouldn't be.
        EXPECT_EQ(msg.request.auth_token == client->auth_token, c.token_stamped);
        if (!c.token_stamped) {
            // An unstamped request has to carry the default token, not merely one that differs
            // from the client's.
            EXPECT_EQ(msg.request.auth_token, Vesk_Auth_Token{});
        }
        if (c.type == Vesk_Command_Type::USER_ADD) {
            EXPECT_EQ(msg.request.data.user_add.user_data.email, "bob@example.com");
        }
        vesk_command_reset(msg.request);
        // The queued copy is the one the response will answer.
        Vesk_Command_Request *last = &client->requests.entries[(size_t)((client->requests.first + client->requests.count - 1) % 256)];
        // The newest entry sits at (first + count - 1) modulo the 256 slots: with first 0 and
        // count 5 that is slot 4. The push just succeeded, so count is at least 1 and the index
        // can't go below zero.
        EXPECT_EQ(last->id, id);
        EXPECT_GT(last->time_started_processing, 0);
    }
}

TEST_F(Connection_Test, upload_bytes_leave_on_the_wire_and_are_kept_by_nobody) {
    open_and_handshake();
    client->state = Vesk_Connection_State::AUTHENTICATED;
    Vesk_Command_Request request = make_request(1, Vesk_Command_Type::UPLOAD_ASSET);
    request.data.upload_asset.shelve_id = 3;
    // At 30000 bytes the message exceeds the 16384 plain bytes one TLS record can hold, so it
    // needs at least two. It still fits in the 65536 bytes receive looks at.
    request.data.upload_asset.bytes.assign(30000, 0x5A);
    request.data.upload_asset.upload_transfers.resize(1);
    request.data.upload_asset.upload_transfers[0].transfer_size = 30000;
    ASSERT_TRUE(vesk_connection_push_request(*client, request));
    // The push empties the caller's request too, so a caller that needs the bytes afterwards must
    // keep its own copy.
    EXPECT_TRUE(request.data.upload_asset.bytes.empty());
    Vesk_Command_Request *queued = queue_get_first(client->requests);
    ASSERT_NE(queued, nullptr);
    EXPECT_TRUE(queued->data.upload_asset.bytes.empty());
    // Capacity is checked as well as size: a vector that was only cleared would hold on to its
    // memory for as long as the request waits for an answer.
    EXPECT_EQ(queued->data.upload_asset.bytes.capacity(), 0u);
    // The small fields stay in the queued copy, where they are available when the response comes.
    EXPECT_EQ(queued->data.upload_asset.shelve_id, 3u);

    Vesk_Network_Message msg;
    ASSERT_TRUE(receive(*server, msg));
    EXPECT_EQ(msg.request.data.upload_asset.bytes, std::vector<uint8_t>(30000, 0x5A));
    vesk_command_reset(msg.request);
}

TEST_F(Connection_Test, queue_holds_256_requests_and_pop_all_empties_it) {
    open_and_handshake();
    client->state = Vesk_Connection_State::AUTHENTICATED;
    vesk_test::Log_Capture log;
    uint64_t id = 0;
    // Flushing between pushes keeps room in the ring; the queue is the bound.
    while (vesk_connection_can_push_request(*client) && id < 1000) {
        Vesk_Command_Request request = make_request(++id, Vesk_Command_Type::PROJECT_SYNC);
        ASSERT_TRUE(vesk_connection_push_request(*client, request));
        // Sends the bytes but answers nothing, so the queue only grows.
        step_both();
    }
    // The loop's limit of 1000 only keeps the test from running on if the queue never reports
    // full; ending at 256 shows that the capacity stopped it.
    EXPECT_EQ(id, 256u);
    EXPECT_EQ(client->requests.count, 256);
    EXPECT_TRUE(queue_is_full(client->requests));
    // There is still room for a message, so vesk_connection_can_push_request must also look at the
    // queue. Responses and notifications aren't held back by a full request queue.
    EXPECT_TRUE(vesk_connection_can_push_network_message(*client));
    // The oldest request is still at the front: a full queue refuses new entries instead of
    // overwriting old ones.
    EXPECT_EQ(queue_get_first(client->requests)->id, 1u);

    vesk_connection_pop_all_requests(*client);
    EXPECT_EQ(client->requests.count, 0);
    EXPECT_EQ(client->requests.first, 0);
    EXPECT_TRUE(vesk_connection_can_push_request(*client));
    vesk_connection_pop_all_requests(*client);  // an empty queue stays empty
    EXPECT_EQ(client->requests.count, 0);
}

TEST_F(Connection_Test, responses_are_sent_and_released_in_every_state_that_can_push) {
    open_and_handshake();
    for (Vesk_Connection_State state : {Vesk_Connection_State::AUTHENTICATING, Vesk_Connection_State::AUTHENTICATED,
                                        Vesk_Connection_State::UNTRUSTED}) {
        // UNTRUSTED is included on purpose: such a connection refuses requests but must still be
        // able to deliver a last response.
        server->state = state;
        Vesk_Command_Response response;
        response.request_id = 9;
        response.type = Vesk_Command_Type::TAG_REMOVE;
        response.error = Vesk_Command_Error::NO_PERMISSION;
        // vesk_connection_push_response gives no result, so the room has to be checked before the
        // call.
        ASSERT_TRUE(vesk_connection_can_push_network_message(*server));
        vesk_connection_push_response(*server, response);
        Vesk_Network_Message msg;
        ASSERT_TRUE(receive(*client, msg));
        ASSERT_EQ(msg.type, Vesk_Network_Message_Type::RESPONSE);
        EXPECT_EQ(msg.response.request_id, 9u);
        EXPECT_EQ(msg.response.error, Vesk_Command_Error::NO_PERMISSION);
    }
}

// =================================================================================================
// Notifications and room
// =================================================================================================

TEST_F(Connection_Test, short_room_parks_notifications_and_later_updates_send_them_in_order) {
    open_and_handshake();
    server->state = Vesk_Connection_State::AUTHENTICATED;
    client->state = Vesk_Connection_State::AUTHENTICATED;

    // 2 KiB of whole frames wait 12 KiB before the end of the ring: 10 KiB of contiguous room.
    Vesk_Network_Buffer &ring = server->socket.outgoing_buffer;
    const int64_t capacity = ring.capacity;
    std::vector<uint8_t> frames;
    uint32_t filler_cl = 1000;
    // Whole frames are added until there are at least 1984 bytes. The last one may overshoot by
    // less than its own size, at most 256, so the total lies between 1984 and 2239. They have to
    // be complete frames because the client will parse them.
    while (frames.size() < 2048 - 64) {
        Vesk_Network_Message msg;
        msg.type = Vesk_Network_Message_Type::NOTIFICATION;
        msg.notification = make_notification(filler_cl++);
        uint8_t buffer[256];
        int64_t size = 0;
        ASSERT_TRUE(vesk_network_message_serialize(msg, std::span<uint8_t>(buffer, sizeof buffer), size));
        frames.insert(frames.end(), buffer, buffer + size);
    }
    // The ring is set up by hand as if earlier traffic had moved the cursor near the end. The
    // frames fit before the end of the storage, so one copy is enough.
    ring.cursor = capacity - 12 * 1024;
    ring.length = (int64_t)frames.size();
    std::memcpy(ring.storage.get() + ring.cursor, frames.data(), frames.size());
    // The room runs from the end of the waiting bytes to the end of the storage, here between
    // 10049 and 10304 bytes. The free space at the start isn't counted, because a message is
    // written in one piece.
    EXPECT_EQ(vesk_connection_get_push_room(*server), 12 * 1024 - (int64_t)frames.size());
    // The two small notifications below would fit in this space. The check wants a larger reserve,
    // whatever the size of the message at hand.
    EXPECT_FALSE(vesk_connection_can_push_network_message(*server));

    // The two differ in type so that the reader can tell them apart: id 1 can't be a filler, whose
    // ids start at 1000, and the LOCK_CHANGES entry ends the reading loop.
    Vesk_Notification a = make_notification(1), b = make_lock_changes(3);
    vesk_connection_push_notification(*server, a);
    vesk_connection_push_notification(*server, b);
    EXPECT_EQ(server->notifications.entries.size(), 2u);
    EXPECT_EQ(ring.length, (int64_t)frames.size());  // nothing written

    // The waiting frames leave first, then the parked notifications, in order.
    std::vector<uint32_t> cl_ids;
    Vesk_Network_Message msg;
    while (cl_ids.size() < 1000 && receive(*client, msg)) {
        ASSERT_EQ(msg.type, Vesk_Network_Message_Type::NOTIFICATION);
        if (msg.notification.type == Vesk_Notification_Type::LOCK_CHANGES) {
            EXPECT_EQ(msg.notification.data.lock_changes.locks.size(), 3u);
            vesk_notification_reset(msg.notification);
            break;
        }
        cl_ids.push_back(msg.notification.data.cl_shelved.cl_id);
    }
    // At least one filler and the parked CL_SHELVED; without this, the loop over the fillers below
    // could pass having checked nothing.
    ASSERT_GE(cl_ids.size(), 2u);
    EXPECT_EQ(cl_ids.back(), 1u);
    // All but the last are fillers and must run 1000, 1001, 1002 and so on, which shows that none
    // was lost, repeated or overtaken.
    for (size_t i = 0; i + 1 < cl_ids.size(); i++) EXPECT_EQ(cl_ids[i], 1000 + i);
    EXPECT_TRUE(server->notifications.entries.empty());
    EXPECT_EQ(ring.cursor, 0);  // the ring drained and starts over
}

TEST_F(Connection_Test, notifications_by_state) {
    open_and_handshake();
    struct Case {
        Vesk_Connection_State state;
        const char *outcome;  // "sent", "dropped", "parked"
    };
    // The two "parked" states have no finished handshake to send over, so the notification waits.
    // In the "dropped" states the link is up but the peer isn't entitled to it, and it is refused
    // with an ERROR.
    const Case cases[] = {
        {Vesk_Connection_State::AUTHENTICATED, "sent"},
        {Vesk_Connection_State::AUTHENTICATING, "dropped"},
        {Vesk_Connection_State::UNTRUSTED, "dropped"},
        {Vesk_Connection_State::CONNECTING, "parked"},
        {Vesk_Connection_State::DISCONNECTED, "parked"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(vesk_connection_state_tprint(c.state));
        server->state = c.state;
        vesk_test::Log_Capture log;
        Vesk_Notification n = make_lock_changes(2);
        vesk_connection_push_notification(*server, n);
        EXPECT_TRUE(n.data.lock_changes.locks.empty());  // released, or owned by the pending list
        // Read from what the push left behind: an entry in the pending list, else bytes in the
        // ring, else neither. This works only if both are empty when a case begins, which the end
        // of the loop body sees to.
        std::string outcome = !server->notifications.entries.empty() ? "parked"
                              : server->socket.outgoing_buffer.length > 0 ? "sent"
                                                                          : "dropped";
        EXPECT_EQ(outcome, c.outcome);
        if (outcome == "dropped") {
            EXPECT_EQ(log.count(Vesk_Log_Level::ERROR,
                                "[conn:7] Cannot push notification 'LOCK_CHANGES' when the connection state is '" +
                                    std::string(vesk_connection_state_tprint(c.state)) + "', ignoring"),
                      1)
                << log.all();
        }
        if (outcome == "parked") {
            EXPECT_EQ(server->notifications.entries.back().data.lock_changes.locks.size(), 2u);
            // The entries are released one by one before the list is cleared, as each owns its
            // locks.
            for (Vesk_Notification &p : server->notifications.entries) vesk_notification_reset(p);
            server->notifications.entries.clear();
        }
        // Set back before stepping, because an update in CONNECTING would go into the handshake
        // code again on a link that has finished it.
        server->state = Vesk_Connection_State::AUTHENTICATED;
        step_both();
        server->socket.outgoing_buffer.length = 0;  // keep the stream to the client whole
        server->socket.outgoing_buffer.cursor = 0;
        // Cursor, length and pending mark belong together; a leftover mark would refer to bytes
        // that the reset ring no longer holds.
        server->socket.outgoing_buffer.pending_consume = 0;
    }
}

TEST_F(Connection_Test, too_many_parked_notifications_drop_the_peer) {
    open_and_handshake();
    server->state = Vesk_Connection_State::AUTHENTICATED;
    Vesk_Command_Request queued = make_request(1, Vesk_Command_Type::PROJECT_SYNC);
    // Put straight into the queue, so that there is a waiting request for the drop to clear.
    queue_push(server->requests, queued);
    // The peer does not read: its ring has no room for anything.
    server->socket.outgoing_buffer.length = server->socket.outgoing_buffer.capacity;
    vesk_test::Log_Capture log;
    // Fills the pending list exactly to its limit. Reaching the limit is still allowed; the next
    // push, the 1025th, is what drops the connection.
    for (int64_t i = 0; i < VESK_CONNECTION_MAX_PENDING_NOTIFICATIONS; i++) {
        Vesk_Notification n = make_notification((uint32_t)i);
        vesk_connection_push_notification(*server, n);
    }
    EXPECT_EQ(server->state, Vesk_Connection_State::AUTHENTICATED);
    EXPECT_EQ((int64_t)server->notifications.entries.size(), VESK_CONNECTION_MAX_PENDING_NOTIFICATIONS);
    Vesk_Notification one_more = make_lock_changes(1);
    vesk_connection_push_notification(*server, one_more);
    EXPECT_EQ(server->state, Vesk_Connection_State::DISCONNECTED);
    EXPECT_EQ(server->requests.count, 0);
    // The notification that broke the limit is released, not added, so its caller has nothing left
    // to free.
    EXPECT_TRUE(one_more.data.lock_changes.locks.empty());
    // Dropping the connection clears the requests but not the parked notifications; they outlive
    // it, as they also do in vesk_connection_disconnect.
    EXPECT_EQ((int64_t)server->notifications.entries.size(), VESK_CONNECTION_MAX_PENDING_NOTIFICATIONS);
    EXPECT_EQ(log.count(Vesk_Log_Level::WARN, "[conn:7] 1024 notifications are waiting to be sent, dropping the connection"), 1)
        << log.all();
    // The ring was only declared full and its bytes were never written, so the claim is taken back
    // before the connection is destroyed.
    server->socket.outgoing_buffer.length = 0;
}

// =================================================================================================
// Idle, closing, untrusted, disconnect and reuse
// =================================================================================================

TEST_F(Connection_Test, idle_counts_requests_and_buffered_bytes) {
    open_and_handshake();
    // Both buffers must be empty first, or the checks below would see a busy connection for
    // another reason than the one they test.
    ASSERT_TRUE(tls_test_until([&] {
        step_both();
        return client->socket.outgoing_buffer.length == 0 && client->socket.incoming_buffer.length == 0;
    }));
    // Steps only the client, so the server can't add bytes between two checks.
    auto idle_now = [&] {
        bool idle = false, ssl_error = false;
        vesk_connection_update(*client, idle, ssl_error);
        return idle;
    };
    EXPECT_TRUE(idle_now());
    // Goes past the normal push so that no bytes reach the outgoing buffer; the waiting request
    // alone must make the connection busy.
    queue_push(client->requests, make_request(1, Vesk_Command_Type::LOGOUT));
    EXPECT_FALSE(idle_now());
    vesk_connection_pop_all_requests(*client);
    // Pretends that one byte has arrived, with the queue empty again, so that the buffer is the
    // only reason left.
    client->socket.incoming_buffer.length = 1;
    EXPECT_FALSE(idle_now());
    client->socket.incoming_buffer.length = 0;
    EXPECT_TRUE(idle_now());
}

TEST_F(Connection_Test, peer_closing_drops_the_queued_requests_but_keeps_the_socket_until_disconnect) {
    open_and_handshake();
    client->state = Vesk_Connection_State::AUTHENTICATED;
    for (uint64_t id = 1; id <= 3; id++) {
        Vesk_Command_Request request = make_request(id, Vesk_Command_Type::TAG_ADD);
        request.data.tag_add.tag_name = "v1";
        ASSERT_TRUE(vesk_connection_push_request(*client, request));
    }
    // The requests have left the buffer but are still queued, since a request stays there until
    // its answer comes. That is the situation the closing peer must clean up.
    ASSERT_TRUE(tls_test_until([&] {
        step_both();
        return client->socket.outgoing_buffer.length == 0;
    }));

    vesk_test::Log_Capture log;
    // Only the socket is closed, without the server record's own disconnect, and from here on only
    // the client is stepped.
    vesk_network_close(server->socket);
    ASSERT_TRUE(tls_test_until([&] {
        bool idle = false, ssl_error = false;
        vesk_connection_update(*client, idle, ssl_error);
        return client->state == Vesk_Connection_State::DISCONNECTED;
    }));
    EXPECT_EQ(log.count(Vesk_Log_Level::DEBUG, "Clearing 3 requests we were waiting for response..."), 1) << log.all();
    EXPECT_EQ(client->requests.count, 0);
    // Losing a peer is handled in two steps: the update notices it, clears the queue and sets the
    // state, and the owner then calls vesk_connection_disconnect to close the socket.
    EXPECT_TRUE(vesk_socket_is_valid(client->socket));

    log.clear();
    vesk_connection_disconnect(*client);
    // Already DISCONNECTED: no "Disconnected" line, but the socket is closed.
    EXPECT_EQ(log.count_containing("Disconnected"), 0) << log.all();
    EXPECT_FALSE(vesk_socket_is_valid(client->socket));
}

TEST_F(Connection_Test, untrusted_keeps_its_first_deadline_and_still_moves_bytes) {
    // Installed before the connection opens, so the deadline can be worked out exactly from a
    // start of 1000.0.
    Fake_Clock clock;
    open_and_handshake();
    vesk_connection_mark_as_untrusted(*server);
    EXPECT_EQ(server->state, Vesk_Connection_State::UNTRUSTED);
    // The deadline lies 2 seconds after the mark: 1000.0 + 2 = 1002.0.
    EXPECT_DOUBLE_EQ(server->close_connection_time, 1002.0);
    fake_now = 1001.5;
    vesk_connection_mark_as_untrusted(*server);
    // A restarted deadline would read 1003.5 here. Keeping the first one means that repeated
    // offences can't hold the connection open.
    EXPECT_DOUBLE_EQ(server->close_connection_time, 1002.0);

    // Its last response still reaches the peer.
    Vesk_Command_Response response;
    response.request_id = 5;
    response.type = Vesk_Command_Type::LOGIN;
    response.error = Vesk_Command_Error::NO_PERMISSION;
    vesk_connection_push_response(*server, response);
    Vesk_Network_Message msg;
    // The fake time stands still at 1001.5 during the stepping, so the deadline isn't reached
    // however long the transfer really takes.
    ASSERT_TRUE(receive(*client, msg));
    EXPECT_EQ(msg.response.request_id, 5u);
    EXPECT_EQ(server->state, Vesk_Connection_State::UNTRUSTED);
}

TEST_F(Connection_Test, disconnect_releases_everything_but_parked_notifications_and_can_reconnect) {
    open_and_handshake();
    client->state = Vesk_Connection_State::AUTHENTICATED;
    client->user_id = 3;
    client->auth_token.machine_id = 77;
    client->full_cl_id = {1, 2, 3};
    Vesk_Command_Request request = make_request(1, Vesk_Command_Type::TAG_ADD);
    request.data.tag_add.tag_name = "release";
    ASSERT_TRUE(vesk_connection_push_request(*client, request));
    Vesk_Notification parked = make_notification(77);
    client->notifications.entries.push_back(parked);  // as if parked while the room was short

    vesk_test::Log_Capture log;
    vesk_connection_disconnect(*client);
    EXPECT_EQ(client->state, Vesk_Connection_State::DISCONNECTED);
    EXPECT_EQ(client->time_connected, VESK_TIME_NONE);
    EXPECT_FALSE(vesk_socket_is_valid(client->socket));
    // The ring's storage is given back as well, so the connect further down has to set up new
    // buffers.
    EXPECT_EQ(client->socket.outgoing_buffer.capacity, 0);
    EXPECT_EQ(client->requests.count, 0);
    EXPECT_EQ(client->notifications.entries.size(), 1u);
    // The user, the token and the changelist id survive, so the caller must overwrite them if the
    // record is to serve someone else.
    EXPECT_EQ(client->user_id, 3u);
    EXPECT_EQ(client->auth_token.machine_id, 77u);
    EXPECT_EQ(client->full_cl_id.cl_id, 3u);
    EXPECT_EQ(log.count(Vesk_Log_Level::INFO, "Disconnected"), 1) << log.all();

    // The server side's disconnect carries its tag.
    log.clear();
    vesk_connection_disconnect(*server);
    EXPECT_EQ(log.count(Vesk_Log_Level::INFO, "[conn:7] Disconnected"), 1) << log.all();
    // The server gets a fresh record so that only the client's reuse is under test. The id has to
    // be set again because it belongs to the old record.
    server.reset(vesk_connection_create());
    server->id = SERVER_CONNECTION_ID;

    // The same record connects again; the parked notification goes out once it is AUTHENTICATED.
    open();
    ASSERT_TRUE(tls_test_until([&] {
        step_both();
        return client->state == Vesk_Connection_State::AUTHENTICATING &&
               server->state == Vesk_Connection_State::AUTHENTICATING;
    }));
    EXPECT_TRUE(client->notifications.entries.empty());  // dropped in AUTHENTICATING, as specified
}

// =================================================================================================
// Bandwidth
// =================================================================================================

TEST(Connection_Bandwidth, one_second_slots_advance_only_after_traffic) {
    // No fixture here: the statistics need neither a socket nor the clock, as the elapsed time is
    // passed in.
    Connection_Ptr c{vesk_connection_create()};
    Vesk_Connection_Bandwidth_Stats &s = c->bandwidth_stats;
    // Half-second ticks: a slot closes every second tick.
    vesk_connection_update_bandwidth_stats(*c, 0.5f);
    // Half a second is collected but no slot has closed. Two halves add up to exactly 1.0 in
    // floating point, so the next call does close it.
    EXPECT_EQ(s.current_sample_index, 0);
    vesk_connection_update_bandwidth_stats(*c, 0.5f);
    EXPECT_EQ(s.current_sample_index, 0);  // no traffic before or now: stays
    EXPECT_EQ(s.current_sample_time_accum, 0);

    s.upload_samples[0] = 500;
    s.download_samples[0] = 200;
    vesk_connection_update_bandwidth_stats(*c, 0.5f);
    vesk_connection_update_bandwidth_stats(*c, 0.7f);  // the excess over a second is dropped
    // 0.5 + 0.7 makes 1.2, yet the next slot starts from 0 and not from 0.2.
    EXPECT_EQ(s.current_sample_time_accum, 0);
    EXPECT_EQ(s.current_sample_index, 1);
    // The maxima are taken when a slot closes, from the slot being closed.
    EXPECT_EQ(s.upload_max, 500);
    EXPECT_EQ(s.download_max, 200);

    // The slot after a busy one still advances once, then an idle run stays put.
    vesk_connection_update_bandwidth_stats(*c, 1.0f);
    // Slot 1 was empty, but slot 0 before it had traffic, so the index moves once more. On the
    // next call slots 1 and 2 are both empty, and it stays at 2.
    EXPECT_EQ(s.current_sample_index, 2);
    vesk_connection_update_bandwidth_stats(*c, 1.0f);
    EXPECT_EQ(s.current_sample_index, 2);

    // Smaller traffic never lowers the maxima; the index wraps from 119 to 0 with a fresh slot.
    s.current_sample_index = 119;
    s.upload_samples[119] = 100;
    // A stale value from an earlier round. It has to be wiped when the index arrives here, and it
    // must not reach the maximum.
    s.upload_samples[0] = 999;
    vesk_connection_update_bandwidth_stats(*c, 1.0f);
    EXPECT_EQ(s.current_sample_index, 0);
    EXPECT_EQ(s.upload_samples[0], 0);
    // Neither the 100 in the closed slot nor the stale 999 changes the maximum of 500.
    EXPECT_EQ(s.upload_max, 500);
}

TEST_F(Connection_Test, update_counts_bytes_into_the_current_slot_and_the_totals) {
    open_and_handshake();
    // Earlier traffic may already be in the totals, so only the difference from here on is
    // compared.
    int64_t client_up = client->bandwidth_stats.upload_total;
    int64_t server_down = server->bandwidth_stats.download_total;
    client->state = Vesk_Connection_State::AUTHENTICATED;
    Vesk_Command_Request request = make_request(1, Vesk_Command_Type::UPLOAD_ASSET);
    request.data.upload_asset.bytes.assign(20000, 1);
    ASSERT_TRUE(vesk_connection_push_request(*client, request));
    Vesk_Network_Message msg;
    ASSERT_TRUE(receive(*server, msg));
    vesk_command_reset(msg.request);
    // TLS adds its own record bytes on the wire; the counts are of the plain bytes.
    EXPECT_GT(client->bandwidth_stats.upload_total - client_up, 20000);
    // The payload is 20000 bytes, and the fields and framing around it must stay under 1000 more.
    EXPECT_LT(client->bandwidth_stats.upload_total - client_up, 21000);
    EXPECT_EQ(server->bandwidth_stats.download_total - server_down, client->bandwidth_stats.upload_total - client_up);
    // Stepping a connection doesn't move the slots; only vesk_connection_update_bandwidth_stats
    // does, and it isn't called here. Everything since creation is therefore still in slot 0 and
    // equals the total.
    EXPECT_EQ((int64_t)client->bandwidth_stats.upload_samples[0], client->bandwidth_stats.upload_total);
}
