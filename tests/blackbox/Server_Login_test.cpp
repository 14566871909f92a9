// The real `vesk server` talked to over TLS with the project's own connection code: the first
// login from the server's own machine, logins by password and by token, refused passwords and
// tokens (answered, then the connection is closed), requests before login, the failed-login ban,
// firewall edits that take effect at once and survive a restart, corrupt frames and client-sent
// responses, and SHUTDOWN by an administrator.
#include <gtest/gtest.h>

#include <mbedtls/ssl.h>
#include <xxhash.h>

#include <cstring>

#include "Server_Admin_Helpers.h"
#include "Server_Client_Helpers.h"
#include "Server_Test_Helpers.h"
#include "Test_Time.h"
#include "wire/Vesk_Connection.h"
#include "wire/Vesk_Network_Message.h"
#include "server/Vesk_Vault.h"

using namespace server_test;

namespace {

class Server_Login_Test : public Server_Fixture {
  protected:
    Vesk_Process_Under_Test *server = nullptr;

    void SetUp() override {
        Server_Fixture::SetUp();
        put_key_and_certificate();
        server = &start_listening({"-allow_non_empty_path", "1", "-log_level", "debug"});
    }

    // Logs in as the first user (an ADMIN) from loopback.
    void first_login(Test_Client &client) {
        ASSERT_TRUE(client.open(port));
        Vesk_Command_Response start = client.login_start("admin@example.com");
        ASSERT_EQ(start.error, Vesk_Command_Error::NONE);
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
    EXPECT_EQ(start.data.login_start.login_type, Vesk_Login_Start_Response_Login_Type::PASSWORD_WITH_CONFIRMATION);
    EXPECT_NE(start.data.login_start.server_uid, 0u);
    EXPECT_NE(read_file(folder + "vesk_server.cfg").find(" uid = " + std::to_string(start.data.login_start.server_uid)),
              std::string::npos);
    ASSERT_EQ(client.login(PASSWORD, true).error, Vesk_Command_Error::NONE);
    EXPECT_NE(read_file(folder + "user.db").find("admin@example.com"), std::string::npos);
    EXPECT_EQ(mode_of(folder + "vault.db"), 0600u);

    // Logged in: LOGOUT and a type that names no command are answered without error.
    EXPECT_EQ(client.simple(Vesk_Command_Type::LOGOUT).error, Vesk_Command_Error::NONE);
    EXPECT_EQ(client.simple((Vesk_Command_Type)50).error, Vesk_Command_Error::NONE);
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
    EXPECT_EQ(client.connection->state, Vesk_Connection_State::AUTHENTICATED);

    // A second session logs in with the saved token.
    Test_Client again;
    ASSERT_TRUE(again.open(port));
    Vesk_Command_Response second_start = again.login_start("ADMIN@example.com");
    ASSERT_EQ(second_start.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(second_start.data.login_start.login_type, Vesk_Login_Start_Response_Login_Type::TOKEN);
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
            // Not a reason to drop the peer: it may try another address, and is answered.
            EXPECT_EQ(client.login_start("admin@example.com").error, Vesk_Command_Error::NONE);
        } else {
            EXPECT_TRUE(client.closed_within(10));
        }
    }
    EXPECT_TRUE(server->running());
}

// The ban is made by nobody: the peer never logged in, though it named the administrator.
TEST_F(Server_Login_Test, FiveWrongPasswordsFromOneAddressBanIt) {
    Test_Client admin;
    first_login(admin);
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        Test_Client client;
        ASSERT_TRUE(client.open(port, "127.0.0.6"));
        client.login_start("admin@example.com");
        EXPECT_EQ(client.login(WRONG_PASSWORD, true).error, Vesk_Command_Error::LOGIN_INVALID_PASSWORD);
    }
    EXPECT_TRUE(wait_until([&] { return read_file(folder + "firewall.db").find("127.0.0.6") != std::string::npos; }, 10));
    EXPECT_NE(read_file(folder + "firewall.db").find("reason = 4"), std::string::npos);
    Vesk_Notification heard;
    ASSERT_TRUE(admin.receive_notification(Vesk_Notification_Type::ADMIN_LOG_CHANGED, heard, 10));
    EXPECT_EQ(heard.data.admin_log_changed.user_id, 0u);
    std::vector<Vesk_Admin_Action> actions = decode_actions(admin_log_sync(admin, 0));
    ASSERT_FALSE(actions.empty());
    const Vesk_Admin_Action &ban = actions.back();
    ASSERT_EQ(ban.type, Vesk_Admin_Action_Type::BLACKLIST_ADD);
    EXPECT_EQ(ban.data.blacklist_add.ip, "127.0.0.6");
    EXPECT_EQ(ban.data.blacklist_add.reason, Vesk_Blacklist_Reason::LOGIN_FAILED);
    EXPECT_EQ(ban.user_id, 0u);
    int fd = connect_from("127.0.0.6", port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closed_by_server(fd, 5));
    close(fd);
    // The right password still works from elsewhere.
    Test_Client other;
    ASSERT_TRUE(other.open(port, "127.0.0.7"));
    other.login_start("admin@example.com");
    EXPECT_EQ(other.login(PASSWORD, true).error, Vesk_Command_Error::NONE);
}

TEST_F(Server_Login_Test, FirewallEditsTakeEffectAtOnceAndSurviveARestart) {
    Test_Client admin;
    first_login(admin);
    EXPECT_EQ(admin.firewall_edit("127.0.0.8", true, false).error, Vesk_Command_Error::NONE);
    EXPECT_EQ(admin.firewall_edit("127.0.0.8", true, false).error, Vesk_Command_Error::IP_ALREADY_BLACKLISTED);
    EXPECT_EQ(admin.firewall_edit("127.0.0.1", true, false).error, Vesk_Command_Error::IP_CANNOT_BLACKLIST);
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
        EXPECT_TRUE(let_in.open(port, "127.0.0.8"));
    }
    EXPECT_EQ(admin.firewall_edit("127.0.0.9", true, false).error, Vesk_Command_Error::NONE);

    stop(*server);
    Vesk_Process_Under_Test &again = start_listening();
    EXPECT_TRUE(wait_until([&] { return read_file(folder + "firewall.db").find("127.0.0.9") != std::string::npos; }, 10));
    fd = connect_from("127.0.0.9", port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closed_by_server(fd, 5));
    close(fd);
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
        int r = mbedtls_ssl_write(&corrupt.connection->socket.ssl, frame, sizeof frame);
        ASSERT_EQ(r, (int)sizeof frame);
        EXPECT_TRUE(corrupt.closed_within(10));
    }
    EXPECT_TRUE(wait_until([&] { return read_file(folder + "firewall.db").find("127.0.0.2") != std::string::npos; }, 10));
    EXPECT_NE(read_file(folder + "firewall.db").find("reason = 2"), std::string::npos);

    {
        Test_Client responder;
        ASSERT_TRUE(responder.open(port, "127.0.0.3"));
        Vesk_Network_Message message;
        message.type = Vesk_Network_Message_Type::RESPONSE;
        message.response.request_id = 1;
        message.response.type = Vesk_Command_Type::LOGOUT;
        ASSERT_TRUE(responder.write_frame(message));
        EXPECT_TRUE(responder.closed_within(10));
    }
    // A ban would have been made before the close: the address is not in the firewall, and it
    // gets through the handshake again.
    EXPECT_EQ(read_file(folder + "firewall.db").find("127.0.0.3"), std::string::npos);
    Test_Client again;
    EXPECT_TRUE(again.open(port, "127.0.0.3"));
    EXPECT_NE(server->output().find("Received a response command from client"), std::string::npos);
}

// A frame of the given type and body, with a right size and hash: only its content is wrong.
static std::vector<uint8_t> frame_of(uint8_t type, const std::vector<uint8_t> &body) {
    std::vector<uint8_t> frame(VESK_NETWORK_MESSAGE_HEADER_SIZE);
    uint32_t size = (uint32_t)(frame.size() + body.size());
    uint64_t hash = XXH64(body.data(), body.size(), 0);
    std::memcpy(frame.data(), &size, 4);
    frame[4] = type;
    std::memcpy(frame.data() + 5, &hash, 8);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

TEST_F(Server_Login_Test, FramesOfAnUnknownTypeOrWithAnUnreadableBodyBanTheSender) {
    // A LOGOUT request as the client writes it, to take a readable body from.
    Vesk_Network_Message logout;
    logout.type = Vesk_Network_Message_Type::REQUEST;
    logout.request.id = 1;
    logout.request.type = Vesk_Command_Type::LOGOUT;
    std::vector<uint8_t> bytes(VESK_NETWORK_MESSAGE_MAX_SIZE);
    int64_t size = 0;
    ASSERT_TRUE(vesk_network_message_serialize(logout, bytes, size));
    std::vector<uint8_t> body(bytes.begin() + VESK_NETWORK_MESSAGE_HEADER_SIZE, bytes.begin() + size);
    std::vector<uint8_t> longer = body;
    longer.push_back(0);

    struct Case {
        const char *source;
        std::vector<uint8_t> frame;
    };
    const Case cases[] = {
        {"127.0.0.4", frame_of(7, body)},                             // no such message type
        {"127.0.0.5", frame_of(1, std::vector<uint8_t>(40, 0xFF))},  // a request that does not read
        {"127.0.0.14", frame_of(1, longer)},                          // a request with a byte left over
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        Test_Client client;
        ASSERT_TRUE(client.open(port, c.source));
        int r = mbedtls_ssl_write(&client.connection->socket.ssl, c.frame.data(), c.frame.size());
        ASSERT_EQ(r, (int)c.frame.size());
        EXPECT_TRUE(client.closed_within(10));
        EXPECT_TRUE(wait_until([&] { return read_file(folder + "firewall.db").find(c.source) != std::string::npos; }, 10))
            << server->output();
        int fd = connect_from(c.source, port);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(closed_by_server(fd, 5));
        close(fd);
    }
    std::string firewall = read_file(folder + "firewall.db");
    size_t bans = 0;
    for (size_t at = firewall.find("reason = 2"); at != std::string::npos; at = firewall.find("reason = 2", at + 1)) bans++;
    EXPECT_EQ(bans, std::size(cases)) << firewall;
    // The sound request from a fresh address is still served.
    Test_Client admin;
    first_login(admin);
    EXPECT_EQ(admin.simple(Vesk_Command_Type::LOGOUT).error, Vesk_Command_Error::NONE);
}

TEST_F(Server_Login_Test, ShutdownNeedsAnAdminAndEndsTheServerWithStatusZero) {
    Test_Client admin;
    first_login(admin);
    EXPECT_EQ(admin.simple(Vesk_Command_Type::SHUTDOWN).error, Vesk_Command_Error::NONE);
    EXPECT_EQ(server->wait(30), 0) << server->output();
    EXPECT_NE(server->output().find("Vesk Server shutting down..."), std::string::npos);
    // The folder is free again.
    Vesk_Process_Under_Test &again = start_listening();
    stop(again);
}

// Peers that never finish the handshake or the login are dropped 2 s after their time runs out; a
// logged-in peer may stay idle as long as it likes. The server runs with shorter test-only limits,
// scaled so that they are long enough still for the handshakes and logins of this test on a busy
// machine; no peer is dropped before its limit, and the one without a handshake goes first.
TEST_F(Server_Login_Test, PeersThatNeverFinishTheHandshakeOrTheLoginAreDropped) {
    const int HANDSHAKE_SECONDS = vesk_test::scaled_whole_seconds(6), LOGIN_SECONDS = vesk_test::scaled_whole_seconds(16);
    stop(*server);
    server = &start_listening({"-log_level", "debug", "-test_handshake_time_limit", std::to_string(HANDSHAKE_SECONDS),
                               "-test_login_time_limit", std::to_string(LOGIN_SECONDS)});
    Test_Client admin;
    first_login(admin);
    auto now = [] { return std::chrono::steady_clock::now(); };
    auto seconds_since = [&](std::chrono::steady_clock::time_point begin) {
        return std::chrono::duration<double>(now() - begin).count();
    };
    Test_Client started;  // LOGIN_START but never LOGIN
    auto started_at = now();
    ASSERT_TRUE(started.open(port, "127.0.0.11"));
    ASSERT_EQ(started.login_start("admin@example.com", 11).error, Vesk_Command_Error::NONE);
    Test_Client silent;  // TLS, then nothing
    auto silent_at = now();
    ASSERT_TRUE(silent.open(port, "127.0.0.12"));
    auto raw_at = now();
    int raw = connect_from("127.0.0.13", port);  // TCP, never a TLS hello
    ASSERT_GE(raw, 0);

    EXPECT_TRUE(closed_by_server(raw, 30));
    EXPECT_GE(seconds_since(raw_at), HANDSHAKE_SECONDS);
    close(raw);
    EXPECT_TRUE(started.closed_within(60));
    EXPECT_GE(seconds_since(started_at), LOGIN_SECONDS);
    EXPECT_TRUE(silent.closed_within(30));
    EXPECT_GE(seconds_since(silent_at), LOGIN_SECONDS);

    // The logged-in session, idle all that time, outlived them all.
    EXPECT_EQ(admin.simple(Vesk_Command_Type::LOGOUT).error, Vesk_Command_Error::NONE);
    std::string output = server->output();
    size_t raw_gone = output.find("Client not authenticated from 127.0.0.13");
    size_t silent_gone = output.find("Client not authenticated from 127.0.0.12");
    size_t started_gone = output.find("[user:1] disconnected from 127.0.0.11");
    ASSERT_NE(raw_gone, std::string::npos) << output;
    ASSERT_NE(silent_gone, std::string::npos) << output;
    ASSERT_NE(started_gone, std::string::npos) << output;
    EXPECT_LT(raw_gone, silent_gone) << output;
    EXPECT_LT(raw_gone, started_gone) << output;
    // Loopback peers that time out are dropped, not banned.
    EXPECT_EQ(read_file(folder + "firewall.db").find("127.0.0.1"), std::string::npos);
}
