// The real `vesk server` talked to over TLS with the project's own connection code: the first
// login from the server's own machine, logins by password and by token, refused passwords and
// tokens (answered, then the connection is closed), requests before login, the failed-login ban,
// firewall edits that take effect at once and survive a restart, corrupt frames and client-sent
// responses, and SHUTDOWN by an administrator.
#include <gtest/gtest.h>

#include <mbedtls/ssl.h>

#include "Server_Test_Helpers.h"
#include "Vesk_Connection.h"
#include "Vesk_Network_Message.h"
#include "Vesk_Vault.h"

using namespace server_test;

namespace {

// One client connection from a chosen loopback source address, stepped by hand.
struct Test_Client {
    // Null until open() has its TCP connection, and owned by this client, so the end of a client's
    // scope also ends its session.
    Vesk_Connection *connection = nullptr;
    uint64_t next_request_id = 1;
    Vesk_Auth_Token token;  // what authenticated requests carry

    ~Test_Client() { vesk_connection_destroy(connection); }

    // Returns true only once the TLS handshake is done and the connection waits for a login.
    // `source` is the address the server sees, so a test can have one loopback address banned and
    // go on from another.
    bool open(const std::string &port, const std::string &source = "127.0.0.1") {
        Vesk_Network &network = vesk_network_get_process_network();
        if (!vesk_network_init(network, "server login test", "", "")) return false;
        int fd = connect_from(source, port);
        if (fd < 0) return false;
        connection = vesk_connection_create();
        Vesk_Socket &socket = connection->socket;
        socket.handle.fd = fd;
        socket.type = Vesk_Socket_Type::SSL;
        socket.host = "127.0.0.1";
        socket.port = port;
        // step() is called in a polling loop. A blocking socket could hold it inside a receive,
        // and the deadline of wait_until would never be looked at.
        if (mbedtls_net_set_nonblock(&socket.handle) != 0) return false;
        vesk_network_allocate_buffers(socket);
        mbedtls_ssl_init(&socket.ssl);
        // Uses the TLS configuration of the process-wide network, so vesk_network_init has to come
        // first.
        if (mbedtls_ssl_setup(&socket.ssl, &network.ssl_config) != 0) return false;
        mbedtls_ssl_set_hostname(&socket.ssl, "Vesk Client");
        mbedtls_ssl_set_bio(&socket.ssl, &socket.handle, vesk_network_bio_send, mbedtls_net_recv, nullptr);
        connection->state = Vesk_Connection_State::CONNECTING;
        // Nothing runs in the background: the handshake moves on only through the step() in this
        // condition. Leaving CONNECTING may also mean failure, so the state reached is checked
        // afterwards.
        return wait_until(
            [&] {
                step();
                return connection->state != Vesk_Connection_State::CONNECTING;
            },
            20) &&
               connection->state == Vesk_Connection_State::AUTHENTICATING;
    }

    void step() {
        // The two results are not used; callers look at the connection's state instead.
        bool idle = false, ssl_error = false;
        vesk_connection_update(*connection, idle, ssl_error);
    }

    // Fills in the id, the time and, except for the two login requests, the token. A request sent
    // before login carries the empty token.
    bool send(Vesk_Command_Request &request) {
        request.id = next_request_id++;
        request.time_created = 1;
        if (request.type != Vesk_Command_Type::LOGIN_START && request.type != Vesk_Command_Type::LOGIN)
            request.auth_token = token;
        if (!vesk_connection_can_push_request(*connection)) return false;
        return vesk_connection_push_request(*connection, request);
    }

    // The next response, or false when none came within the deadline.
    bool receive(Vesk_Command_Response &response, double seconds = 20) {
        bool got = false;
        wait_until(
            [&] {
                step();
                Vesk_Network_Message message;
                // Tries to take one message from what has arrived. Any result other than a whole
                // message means polling on until the deadline, so a broken answer shows up as no
                // answer.
                Vesk_Message_Deserialize_Result r = vesk_network_message_deserialize(
                    0, connection->socket.incoming_buffer, connection->socket.continuous_buffer, message);
                if (r != Vesk_Message_Deserialize_Result::DESERIALIZED) return false;
                if (message.type != Vesk_Network_Message_Type::RESPONSE) return false;  // notifications
                response = std::move(message.response);
                // The request just answered is taken off the queue by hand. A frame sent by
                // write_frame never enters that queue, so it may be empty here.
                if (connection->requests.count > 0) queue_pop(connection->requests);
                got = true;
                return true;
            },
            seconds);
        return got;
    }

    Vesk_Command_Response call(Vesk_Command_Request request) {
        Vesk_Command_Response response;
        // Stands for "no answer": if nothing arrives, the caller's comparison fails instead of
        // finding a default error value. The checks below are EXPECTs because ASSERT cannot be
        // used in a function that returns a value.
        response.error = (Vesk_Command_Error)65535;
        EXPECT_TRUE(send(request));
        EXPECT_TRUE(receive(response));
        return response;
    }

    // True when the server closed the connection within the deadline.
    bool closed_within(double seconds) {
        // The close is noticed only by stepping the connection. When the server keeps it open,
        // this takes the full time, which is what a test that expects no close relies on.
        return wait_until(
            [&] {
                step();
                return connection->state == Vesk_Connection_State::DISCONNECTED;
            },
            seconds);
    }

    Vesk_Command_Response login_start(const std::string &email, uint64_t machine_id = 42) {
        Vesk_Command_Request request;
        request.type = Vesk_Command_Type::LOGIN_START;
        request.data.login_start.email = email;
        request.data.login_start.machine_id = machine_id;
        request.data.login_start.app_version = {0, 12, 1, 0};
        return call(std::move(request));
    }

    // `hash` is a password or a saved raw token, as `is_password` says. On success the client
    // takes on the logged-in state here, which later calls to send() depend on.
    Vesk_Command_Response login(const Vesk_Auth_Hash &hash, bool is_password, uint64_t machine_id = 42) {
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
            // Only a password login brings a new token. For a token login the caller must have set
            // raw_token beforehand, or the next line hashes an empty one.
            if (is_password) raw_token = response.data.login.new_token_hash;
            // LOGIN carries the raw token, while later requests carry its rehash.
            token.hash = vesk_server_rehash(raw_token);
            token.time_expires = response.data.login.time_expires;
            connection->auth_token = token;
        }
        return response;
    }

    // Writes a frame past the client's own rules (which would not send it), straight into TLS.
    bool write_frame(const Vesk_Network_Message &message) {
        std::vector<uint8_t> bytes(VESK_NETWORK_MESSAGE_MAX_SIZE);
        int64_t size = 0;
        if (!vesk_network_message_serialize(message, bytes, size)) return false;
        // A write that would block or is only partly done counts as failure; it is not tried
        // again.
        return mbedtls_ssl_write(&connection->socket.ssl, bytes.data(), (size_t)size) == (int)size;
    }

    // For requests the client would hold back, such as a command before login. No token is
    // attached, and the answer is read as in call().
    Vesk_Command_Response simple_unchecked(Vesk_Command_Type type) {
        Vesk_Network_Message message;
        message.type = Vesk_Network_Message_Type::REQUEST;
        message.request.id = next_request_id++;
        message.request.type = type;
        Vesk_Command_Response response;
        response.error = (Vesk_Command_Error)65535;
        EXPECT_TRUE(write_frame(message));
        EXPECT_TRUE(receive(response));
        return response;
    }

    Vesk_Command_Response simple(Vesk_Command_Type type) {
        Vesk_Command_Request request;
        request.type = type;
        return call(std::move(request));
    }

    // `to_whitelist` chooses the list and `is_adding` whether the address goes in or out, so (ip,
    // true, false) bans an address and (ip, false, false) lifts the ban.
    Vesk_Command_Response firewall_edit(const std::string &ip, bool is_adding, bool to_whitelist) {
        Vesk_Command_Request request;
        request.type = Vesk_Command_Type::FIREWALL_EDIT;
        request.data.firewall_edit.ip = ip;
        request.data.firewall_edit.is_adding = is_adding;
        request.data.firewall_edit.to_whitelist = to_whitelist;
        return call(std::move(request));
    }

    // The token as the server issued it, kept so that another client can log in with it.
    Vesk_Auth_Hash raw_token;
};

const Vesk_Auth_Hash PASSWORD = {0x1111, 0x2222, 0x3333, 0x4444};
// Differs from PASSWORD in the last bit only, so a comparison that left out the last word would
// let it in.
const Vesk_Auth_Hash WRONG_PASSWORD = {0x1111, 0x2222, 0x3333, 0x4445};

class Server_Login_Test : public Server_Fixture {
  protected:
    Vesk_Process_Under_Test *server = nullptr;

    void SetUp() override {
        Server_Fixture::SetUp();
        // Has to come before the start, since the server needs both for TLS.
        put_key_and_certificate();
        server = &start_listening({"-allow_non_empty_path", "1", "-log_level", "debug"});
    }

    // Logs in as the first user (an ADMIN) from loopback.
    void first_login(Test_Client &client) {
        ASSERT_TRUE(client.open(port));
        Vesk_Command_Response start = client.login_start("admin@example.com");
        ASSERT_EQ(start.error, Vesk_Command_Error::NONE);
        // Id 1 shows that the user list was empty, so this login creates the account that later
        // logins are checked against.
        ASSERT_EQ(start.data.login_start.user_id, 1u);
        ASSERT_EQ(client.login(PASSWORD, true).error, Vesk_Command_Error::NONE);
    }
};

}  // namespace

TEST_F(Server_Login_Test, FirstLoginBecomesAdminThenPasswordAndTokenLoginsWork) {
    Test_Client client;
    ASSERT_TRUE(client.open(port));
    Vesk_Command_Response start = client.login_start("admin@example.com");
    ASSERT_EQ(start.error, Vesk_Command_Error::NONE);
    // With no user yet there is no password to compare with; the one sent next becomes the
    // account's password.
    EXPECT_EQ(start.data.login_start.login_type, Vesk_Login_Start_Response_Login_Type::PASSWORD_WITH_CONFIRMATION);
    EXPECT_NE(start.data.login_start.server_uid, 0u);
    EXPECT_NE(read_file(folder + "vesk_server.cfg").find(" uid = " + std::to_string(start.data.login_start.server_uid)),
              std::string::npos);
    ASSERT_EQ(client.login(PASSWORD, true).error, Vesk_Command_Error::NONE);
    EXPECT_NE(read_file(folder + "user.db").find("admin@example.com"), std::string::npos);
    // The vault may be read and written by its owner only.
    EXPECT_EQ(mode_of(folder + "vault.db"), 0600u);

    // Logged in: LOGOUT and a type that names no command are answered without error.
    EXPECT_EQ(client.simple(Vesk_Command_Type::LOGOUT).error, Vesk_Command_Error::NONE);
    EXPECT_EQ(client.simple((Vesk_Command_Type)50).error, Vesk_Command_Error::NONE);
    // Built by hand because a logged-in client would not send LOGIN_START. Id 99 lies outside the
    // client's own counter, and the token makes it a request of a valid session.
    Vesk_Network_Message again_start;
    again_start.type = Vesk_Network_Message_Type::REQUEST;
    again_start.request.id = 99;
    again_start.request.type = Vesk_Command_Type::LOGIN_START;
    again_start.request.auth_token = client.token;
    again_start.request.data.login_start.email = "admin@example.com";
    Vesk_Command_Response already;
    ASSERT_TRUE(client.write_frame(again_start));
    ASSERT_TRUE(client.receive(already));
    EXPECT_EQ(already.error, Vesk_Command_Error::ALREADY_LOGGED_IN);
    // The refusal does not end the session, unlike the refusals before login.
    EXPECT_EQ(client.connection->state, Vesk_Connection_State::AUTHENTICATED);

    // A second session logs in with the saved token.
    Test_Client again;
    ASSERT_TRUE(again.open(port));
    // The other letter case must find the same user, and from the same machine id 42 the server
    // now asks for the token, not the password.
    Vesk_Command_Response second_start = again.login_start("ADMIN@example.com");
    ASSERT_EQ(second_start.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(second_start.data.login_start.login_type, Vesk_Login_Start_Response_Login_Type::TOKEN);
    // Needed before login(), which on a token login makes the token for later requests from this
    // field.
    again.raw_token = client.raw_token;
    ASSERT_EQ(again.login(client.raw_token, false).error, Vesk_Command_Error::NONE);
    EXPECT_EQ(again.simple(Vesk_Command_Type::LOGOUT).error, Vesk_Command_Error::NONE);
}

TEST_F(Server_Login_Test, RefusedPasswordsTokensAndEarlyRequestsAreAnsweredThenTheConnectionIsClosed) {
    {
        Test_Client admin;
        first_login(admin);
    }
    struct Case {
        const char *name;
        // Plays one client up to its refusal and returns the error. The connection is left open,
        // so the loop can see what the server does with it.
        std::function<Vesk_Command_Error(Test_Client &)> act;
        Vesk_Command_Error expected;
    };
    const Case cases[] = {
        {"wrong password",
         [](Test_Client &c) {
             c.login_start("admin@example.com");
             return c.login(WRONG_PASSWORD, true).error;
         },
         Vesk_Command_Error::LOGIN_INVALID_PASSWORD},
        {"token of another machine",
         [](Test_Client &c) {
             c.login_start("admin@example.com", 7);
             // Neither the hash nor machine 7 belongs to a token the server has issued.
             return c.login(PASSWORD, false, 7).error;
         },
         Vesk_Command_Error::INVALID_AUTH_TOKEN},
        {"request before login", [](Test_Client &c) { return c.simple_unchecked(Vesk_Command_Type::SHUTDOWN).error; },
         Vesk_Command_Error::NOT_LOGGED_IN},
        {"unknown user",
         [](Test_Client &c) { return c.login_start("nobody@example.com").error; },
         Vesk_Command_Error::USER_UNKNOWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Test_Client client;
        ASSERT_TRUE(client.open(port));
        EXPECT_EQ(c.act(client), c.expected);
        if (c.expected == Vesk_Command_Error::USER_UNKNOWN) {
            // Not a reason to drop the peer: it may try another address.
            EXPECT_FALSE(client.closed_within(2.5));
        } else {
            EXPECT_TRUE(client.closed_within(10));
        }
    }
    // The refusals ended connections, not the server.
    EXPECT_TRUE(server->running());
}

TEST_F(Server_Login_Test, FiveWrongPasswordsFromOneAddressBanIt) {
    {
        Test_Client admin;
        first_login(admin);
    }
    // A wrong password closes the connection, so each try needs a new one. The failures must
    // therefore be counted by address, not by connection.
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        Test_Client client;
        ASSERT_TRUE(client.open(port, "127.0.0.6"));
        client.login_start("admin@example.com");
        EXPECT_EQ(client.login(WRONG_PASSWORD, true).error, Vesk_Command_Error::LOGIN_INVALID_PASSWORD);
    }
    // The file is written by another process, possibly after the answer has arrived, so it is
    // polled.
    EXPECT_TRUE(wait_until([&] { return read_file(folder + "firewall.db").find("127.0.0.6") != std::string::npos; }, 10));
    EXPECT_NE(read_file(folder + "firewall.db").find("reason = 4"), std::string::npos);
    // The TCP connection itself still succeeds, as the system accepts it; the ban shows in the
    // server closing it right after.
    int fd = connect_from("127.0.0.6", port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closed_by_server(fd, 5));
    close(fd);
    // The right password still works from elsewhere.
    Test_Client other;
    // The ban holds for the address and not for the account, so the same user gets in from
    // 127.0.0.7.
    ASSERT_TRUE(other.open(port, "127.0.0.7"));
    other.login_start("admin@example.com");
    EXPECT_EQ(other.login(PASSWORD, true).error, Vesk_Command_Error::NONE);
}

TEST_F(Server_Login_Test, FirewallEditsTakeEffectAtOnceAndSurviveARestart) {
    Test_Client admin;
    first_login(admin);
    // Answered over the same admin session as the edits below, so the refused ones must not end
    // it.
    EXPECT_EQ(admin.firewall_edit("127.0.0.8", true, false).error, Vesk_Command_Error::NONE);
    EXPECT_EQ(admin.firewall_edit("127.0.0.8", true, false).error, Vesk_Command_Error::IP_ALREADY_BLACKLISTED);
    EXPECT_EQ(admin.firewall_edit("127.0.0.1", true, false).error, Vesk_Command_Error::IP_CANNOT_BLACKLIST);
    // A pattern with * is taken as an address, while one with only three parts, as below, is not.
    EXPECT_EQ(admin.firewall_edit("10.*.*.*", true, true).error, Vesk_Command_Error::NONE);
    EXPECT_EQ(admin.firewall_edit("1.2.3", true, true).error, Vesk_Command_Error::IP_INVALID);
    int fd = connect_from("127.0.0.8", port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closed_by_server(fd, 5));
    close(fd);

    // Removing the ban lets the address in again.
    EXPECT_EQ(admin.firewall_edit("127.0.0.8", false, false).error, Vesk_Command_Error::NONE);
    {
        Test_Client let_in;
        // open() succeeds only after a full TLS handshake, so the server did more than accept the
        // socket.
        EXPECT_TRUE(let_in.open(port, "127.0.0.8"));
    }
    // Leaves one ban in place for the restarted server to load.
    EXPECT_EQ(admin.firewall_edit("127.0.0.9", true, false).error, Vesk_Command_Error::NONE);

    stop(*server);
    Vesk_Process_Under_Test &again = start_listening();
    EXPECT_TRUE(wait_until([&] { return read_file(folder + "firewall.db").find("127.0.0.9") != std::string::npos; }, 10));
    fd = connect_from("127.0.0.9", port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closed_by_server(fd, 5));
    close(fd);
    // Read after the restart: the whitelist pattern has been kept, and the lifted ban has not come
    // back.
    std::string firewall = read_file(folder + "firewall.db");
    EXPECT_NE(firewall.find("ip = 8:10.*.*.*"), std::string::npos) << firewall;
    EXPECT_EQ(firewall.find("127.0.0.8"), std::string::npos) << firewall;
    stop(again);
}

TEST_F(Server_Login_Test, CorruptFramesBanTheSenderAndResponsesFromAClientOnlyCloseIt) {
    {
        Test_Client corrupt;
        ASSERT_TRUE(corrupt.open(port, "127.0.0.2"));
        // A frame header claiming 5 bytes: below the smallest frame.
        const uint8_t frame[] = {5, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        // Written straight into TLS, since the serializer builds whole messages and could not
        // produce this header.
        int r = mbedtls_ssl_write(&corrupt.connection->socket.ssl, frame, sizeof frame);
        ASSERT_EQ(r, (int)sizeof frame);
        EXPECT_TRUE(corrupt.closed_within(10));
    }
    EXPECT_TRUE(wait_until([&] { return read_file(folder + "firewall.db").find("127.0.0.2") != std::string::npos; }, 10));
    EXPECT_NE(read_file(folder + "firewall.db").find("reason = 2"), std::string::npos);

    {
        // The frame is well formed and only goes the wrong way, so the server drops the connection
        // without counting it as corruption. Its own address keeps it apart from the ban above.
        Test_Client responder;
        ASSERT_TRUE(responder.open(port, "127.0.0.3"));
        Vesk_Network_Message message;
        message.type = Vesk_Network_Message_Type::RESPONSE;
        message.response.request_id = 1;
        message.response.type = Vesk_Command_Type::LOGOUT;
        ASSERT_TRUE(responder.write_frame(message));
        EXPECT_TRUE(responder.closed_within(10));
    }
    // There is no event to wait for when nothing should happen, so a ban gets a moment to reach
    // the file before its absence is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(read_file(folder + "firewall.db").find("127.0.0.3"), std::string::npos);
    int fd = connect_from("127.0.0.3", port);
    ASSERT_GE(fd, 0);
    // A new connection from the same address stays open, so it is not banned in memory either.
    EXPECT_FALSE(closed_by_server(fd, 0.5));
    close(fd);
    EXPECT_NE(server->output().find("Received a response command from client"), std::string::npos);
}

TEST_F(Server_Login_Test, ShutdownNeedsAnAdminAndEndsTheServerWithStatusZero) {
    Test_Client admin;
    first_login(admin);
    // The answer has to reach the client before the server goes down, or call() would report a
    // missing response.
    EXPECT_EQ(admin.simple(Vesk_Command_Type::SHUTDOWN).error, Vesk_Command_Error::NONE);
    EXPECT_EQ(server->wait(30), 0) << server->output();
    EXPECT_NE(server->output().find("Vesk Server shutting down..."), std::string::npos);
    // The folder is free again.
    Vesk_Process_Under_Test &again = start_listening();
    stop(again);
}
