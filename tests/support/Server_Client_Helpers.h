// A client connection to the real server from a chosen loopback source address, stepped by hand
// with the project's own connection code: requests out, responses and notifications in, and frames
// written past the client's own rules.
#pragma once

#include <gtest/gtest.h>

#include <mbedtls/ssl.h>

#include <deque>

#include "Server_Test_Helpers.h"
#include "wire/Vesk_Connection.h"
#include "wire/Vesk_Network_Message.h"
#include "server/Vesk_Vault.h"

namespace server_test {

// One client connection from a chosen loopback source address, stepped by hand.
struct Test_Client {
    Vesk_Connection *connection = nullptr;
    uint64_t next_request_id = 1;
    Vesk_Auth_Token token;  // what authenticated requests carry

    ~Test_Client() { vesk_connection_destroy(connection); }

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
        if (mbedtls_net_set_nonblock(&socket.handle) != 0) return false;
        vesk_network_allocate_buffers(socket);
        mbedtls_ssl_init(&socket.ssl);
        if (mbedtls_ssl_setup(&socket.ssl, &network.ssl_config) != 0) return false;
        mbedtls_ssl_set_hostname(&socket.ssl, "Vesk Client");
        mbedtls_ssl_set_bio(&socket.ssl, &socket.handle, vesk_network_bio_send, vesk_network_bio_recv, nullptr);
        connection->state = Vesk_Connection_State::CONNECTING;
        return wait_until(
            [&] {
                step();
                return connection->state != Vesk_Connection_State::CONNECTING;
            },
            20) &&
               connection->state == Vesk_Connection_State::AUTHENTICATING;
    }

    void step() {
        bool idle = false, ssl_error = false;
        vesk_connection_update(*connection, idle, ssl_error);
    }

    bool send(Vesk_Command_Request &request) {
        request.id = next_request_id++;
        request.time_created = 1;
        if (request.type != Vesk_Command_Type::LOGIN_START && request.type != Vesk_Command_Type::LOGIN)
            request.auth_token = token;
        if (!vesk_connection_can_push_request(*connection)) return false;
        return vesk_connection_push_request(*connection, request);
    }

    // The next response, or false when none came within the deadline. A download, many large
    // responses each taking several socket reads, wants a shorter poll than the default.
    bool receive(Vesk_Command_Response &response, double seconds = 20, int poll_milliseconds = 20) {
        bool got = false;
        wait_until(
            [&] {
                step();
                Vesk_Network_Message message;
                Vesk_Message_Deserialize_Result r = vesk_network_message_deserialize(
                    0, connection->socket.incoming_buffer, connection->socket.continuous_buffer, message);
                if (r != Vesk_Message_Deserialize_Result::DESERIALIZED) return false;
                if (message.type == Vesk_Network_Message_Type::NOTIFICATION) {
                    notifications.push_back(std::move(message.notification));
                    return false;
                }
                if (message.type != Vesk_Network_Message_Type::RESPONSE) return false;
                response = std::move(message.response);
                if (connection->requests.count > 0) queue_pop(connection->requests);
                got = true;
                return true;
            },
            seconds, poll_milliseconds);
        return got;
    }

    Vesk_Command_Response call(Vesk_Command_Request request) {
        Vesk_Command_Response response;
        response.error = (Vesk_Command_Error)65535;
        EXPECT_TRUE(send(request));
        EXPECT_TRUE(receive(response));
        return response;
    }

    // True when the server closed the connection within the deadline.
    bool closed_within(double seconds) {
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
            if (is_password) raw_token = response.data.login.new_token_hash;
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
        return mbedtls_ssl_write(&connection->socket.ssl, bytes.data(), (size_t)size) == (int)size;
    }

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

    Vesk_Command_Response firewall_edit(const std::string &ip, bool is_adding, bool to_whitelist) {
        Vesk_Command_Request request;
        request.type = Vesk_Command_Type::FIREWALL_EDIT;
        request.data.firewall_edit.ip = ip;
        request.data.firewall_edit.is_adding = is_adding;
        request.data.firewall_edit.to_whitelist = to_whitelist;
        return call(std::move(request));
    }

    // The next notification of `type` (kept ones first), or false when none came in time; other
    // notifications stay kept. Responses that arrive meanwhile are dropped.
    bool receive_notification(Vesk_Notification_Type type, Vesk_Notification &out, double seconds = 20) {
        bool got = false;
        wait_until(
            [&] {
                for (size_t i = 0; i < notifications.size(); i++)
                    if (notifications[i].type == type) {
                        out = std::move(notifications[i]);
                        notifications.erase(notifications.begin() + (long)i);
                        got = true;
                        return true;
                    }
                step();
                Vesk_Network_Message message;
                if (vesk_network_message_deserialize(0, connection->socket.incoming_buffer,
                                                     connection->socket.continuous_buffer, message) ==
                        Vesk_Message_Deserialize_Result::DESERIALIZED &&
                    message.type == Vesk_Network_Message_Type::NOTIFICATION)
                    notifications.push_back(std::move(message.notification));
                return false;
            },
            seconds);
        return got;
    }

    Vesk_Auth_Hash raw_token;
    std::deque<Vesk_Notification> notifications;  // received while waiting for responses
};

// A request answered at once. Its answer coming next shows that no earlier request is still
// answering, and that every notification the server sent this session before answering it has
// arrived: those are kept in `client.notifications`. What the server did not send by then, it did
// not send for anything that came before.
inline void round_trip(Test_Client &client) {
    Vesk_Command_Response r = client.simple(Vesk_Command_Type::LOGOUT);
    ASSERT_EQ(r.type, Vesk_Command_Type::LOGOUT);
    ASSERT_EQ(r.error, Vesk_Command_Error::NONE);
}

// The kept notifications of one type, taken out of the list, in arrival order.
inline std::vector<Vesk_Notification> take_notifications(Test_Client &client, Vesk_Notification_Type type) {
    std::vector<Vesk_Notification> out;
    for (size_t i = 0; i < client.notifications.size();) {
        if (client.notifications[i].type == type) {
            out.push_back(std::move(client.notifications[i]));
            client.notifications.erase(client.notifications.begin() + (long)i);
        } else {
            i++;
        }
    }
    return out;
}

inline const Vesk_Auth_Hash PASSWORD = {0x1111, 0x2222, 0x3333, 0x4444};
inline const Vesk_Auth_Hash WRONG_PASSWORD = {0x1111, 0x2222, 0x3333, 0x4445};

}  // namespace server_test
