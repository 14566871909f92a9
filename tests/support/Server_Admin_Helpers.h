// Helpers of the tests of the server's administration: a running server with its first user (an
// ADMIN) logged in, the administration requests as one-line calls, more users logged in from other
// loopback addresses, and the admin log read back through ADMIN_LOG_SYNC.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "Server_Client_Helpers.h"
#include "Server_Test_Helpers.h"
#include "store/Vesk_Admin_Log.h"

namespace server_test {

inline Vesk_Command_Response user_add(Test_Client &client, const std::string &email, const std::string &username,
                                      Vesk_User_Role role, uint32_t id = 0, uint64_t permissions = 0) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::USER_ADD;
    request.data.user_add.user_data = {id, role, email, username, permissions};
    return client.call(std::move(request));
}

inline Vesk_Command_Response user_edit(Test_Client &client, uint32_t id, const std::string &email,
                                       const std::string &username, Vesk_User_Role role, uint64_t permissions = 0) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::USER_EDIT;
    request.data.user_edit.user_data = {id, role, email, username, permissions};
    return client.call(std::move(request));
}

inline Vesk_Command_Response reset_passwords(Test_Client &client, const std::vector<uint32_t> &ids) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::USER_RESET_PASSWORD;
    request.data.user_reset_password.user_ids = ids;
    return client.call(std::move(request));
}

inline Vesk_Command_Response server_config(Test_Client &client, bool is_reading, const Vesk_Server_Config &config) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::SERVER_CONFIG;
    request.data.server_config.is_reading = is_reading;
    request.data.server_config.config = config;
    return client.call(std::move(request));
}

inline Vesk_Command_Response maintenance(Test_Client &client, uint32_t project_id) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::MAINTENANCE;
    request.data.maintenance.project_id = project_id;
    request.data.maintenance.free_cls = true;
    request.data.maintenance.free_manifests = true;
    return client.call(std::move(request));
}

// Every response of one ADMIN_LOG_SYNC from `from`, in order (the last one finishes the request, or
// carries its error).
inline std::vector<Vesk_Command_Response> admin_log_sync(Test_Client &client, int64_t from) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::ADMIN_LOG_SYNC;
    request.data.admin_log_sync.client_index_count = from;
    std::vector<Vesk_Command_Response> responses;
    EXPECT_TRUE(client.send(request));
    int64_t have = from;
    // Bounded: a server that never finishes fails the test instead of hanging it.
    for (int i = 0; i < 1000; i++) {
        Vesk_Command_Response response;
        if (!client.receive(response)) {
            ADD_FAILURE() << "no response to ADMIN_LOG_SYNC";
            break;
        }
        have += response.data.admin_log_sync.num_actions;
        bool last = response.error != Vesk_Command_Error::NONE || have >= response.data.admin_log_sync.server_index_count;
        responses.push_back(std::move(response));
        if (last) break;
    }
    return responses;
}

// The actions carried by a series of ADMIN_LOG_SYNC responses, decoded back to back.
inline std::vector<Vesk_Admin_Action> decode_actions(const std::vector<Vesk_Command_Response> &responses) {
    std::vector<Vesk_Admin_Action> actions;
    for (const Vesk_Command_Response &response : responses) {
        const std::vector<uint8_t> &bytes = response.data.admin_log_sync.action_bytes;
        int64_t offset = 0;
        for (int64_t i = 0; i < response.data.admin_log_sync.num_actions; i++) {
            Vesk_Admin_Action action;
            if (!read_binary(std::span<const uint8_t>(bytes.data(), bytes.size()), offset, action)) {
                ADD_FAILURE() << "action " << i << " does not decode";
                return actions;
            }
            actions.push_back(std::move(action));
        }
        EXPECT_EQ(offset, (int64_t)bytes.size());
    }
    return actions;
}

inline const Vesk_Auth_Hash OTHER_PASSWORD = {0x5555, 0x6666, 0x7777, 0x8888};

// A running server whose first user, admin@example.com, is logged in as `admin`.
class Server_Admin_Fixture : public Server_Fixture {
  protected:
    Vesk_Process_Under_Test *server = nullptr;
    Test_Client admin;
    std::vector<std::unique_ptr<Test_Client>> others;

    void SetUp() override {
        Server_Fixture::SetUp();
        put_key_and_certificate();
        prepare_folder();
        server = &start_listening({"-allow_non_empty_path", "1", "-log_level", "debug"});
        ASSERT_TRUE(admin.log_in(port, "admin@example.com")) << admin.failure << "\n" << server->output();
    }

    // Lets a test put files into the folder before the server starts.
    virtual void prepare_folder() {}

    // Logs `email` in with `password` from its own loopback address; the client lives as long as
    // the test.
    Test_Client &log_in(const std::string &email, const std::string &source,
                        const Vesk_Auth_Hash &password = OTHER_PASSWORD) {
        others.push_back(std::make_unique<Test_Client>());
        Test_Client &client = *others.back();
        // A machine of its own: a login replaces the token of its machine.
        uint64_t machine_id = 1000 + others.size();
        EXPECT_TRUE(client.log_in(port, email, password, machine_id, source)) << client.failure;
        return client;
    }

    // Adds a user through the admin and logs it in.
    Test_Client &add_and_log_in(const std::string &email, Vesk_User_Role role, const std::string &source,
                                uint32_t *id = nullptr) {
        Vesk_Command_Response added = user_add(admin, email, "", role);
        EXPECT_EQ(added.error, Vesk_Command_Error::NONE) << email;
        if (id) *id = added.data.user_add.user_id;
        return log_in(email, source);
    }

    int64_t admin_log_count() {
        std::vector<Vesk_Command_Response> responses = admin_log_sync(admin, 0);
        return responses.empty() ? -1 : responses.back().data.admin_log_sync.server_index_count;
    }
};

}  // namespace server_test
