// Helpers of the tests of the client's administration replica: a client session made with
// vesk_client_create on a scratch workspace folder (its data folder made, its admin log open), an
// application record in client mode with its own app data folder, admin actions and responses
// built as a server builds them, and the requests the session has put in its backlog.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Repo_Test_Helpers.h"
#include "Test_App.h"
#include "app/Vesk_App.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "workspace/Vesk_Workspace.h"

namespace client_admin_test {

using repo_test::Log_Capture;
using repo_test::file_exists;
using repo_test::read_file;
using repo_test::Scratch_Folder;
using repo_test::write_file;

// An application context in client mode (CLI unless told otherwise) whose app data folder is a
// scratch folder: the one vesk_test::test_app() answers for the life of the object.
struct Client_App {
    Scratch_Folder app_folder;
    vesk_test::Scoped_App scoped;
    Vesk_App &record = scoped.record;
    explicit Client_App(Vesk_Mode mode = Vesk_Mode::CLI) : scoped(mode) {
        record.machine_id = 42;
        record.app_data_path = app_folder.path;
    }
    Client_App(const Client_App &) = delete;
    Client_App &operator=(const Client_App &) = delete;
};

// A session on a scratch workspace: host, port and e-mail set, the workspace record attached with
// its data folder made, and the admin log open. Its connection stays without a socket, so every
// request it pushes waits in its backlog.
struct Test_Session {
    Scratch_Folder folder;
    Vesk_Client *client = nullptr;

    explicit Test_Session(bool open_admin_log = true) {
        client = vesk_client_create(vesk_test::test_app(), "localhost", "9000", "ada@example.com", Vesk_Logger_Output::NONE);
        client->workspace = std::make_unique<Vesk_Workspace>();
        Vesk_Workspace &ws = *client->workspace;
        ws.path = folder.path;
        ws.host = client->host;
        ws.port = client->port;
        ws.email = client->email;
        vesk_ws_file_db_init(ws.ws_file_db, &client->string_cache);
        EXPECT_TRUE(vesk_workspace_create_data_folder(&ws, ""));
        if (open_admin_log) {
            EXPECT_TRUE(vesk_admin_log_open(client->admin_log, data()));
        }
    }
    ~Test_Session() {
        vesk_admin_log_close(client->admin_log);
        vesk_ws_file_db_deinit(client->workspace->ws_file_db);
        vesk_client_destroy(client);
    }
    Test_Session(const Test_Session &) = delete;
    Test_Session &operator=(const Test_Session &) = delete;

    std::string data(const std::string &name = "") const { return folder.path + ".vesk/" + name; }

    // Logged in as `user_id`: requests still wait in the backlog (there is no socket).
    void log_in(uint32_t user_id) {
        client->connection->state = Vesk_Connection_State::AUTHENTICATED;
        client->connection->user_id = user_id;
    }

    void bind(uint32_t project_id, uint32_t branch_id) {
        client->workspace->project_id = project_id;
        client->workspace->branch_id = branch_id;
        vesk_workspace_set_folders(client->workspace.get());
    }

    // The requests pushed so far, oldest first; taken out of the backlog.
    std::vector<Vesk_Command_Request> take_requests() {
        std::vector<Vesk_Command_Request> out = std::move(client->requests.entries);
        client->requests.entries.clear();
        client->requests.current_index = 0;
        return out;
    }
};

// ---- Admin actions ---------------------------------------------------------------------------------

inline Vesk_Admin_Action user_add(uint32_t id, const std::string &email, Vesk_User_Role role = Vesk_User_Role::NORMAL) {
    Vesk_Admin_Action a = vesk_admin_action(1, Vesk_Admin_Action_Type::USER_ADD);
    a.data.user_add = {id, role, email, email.substr(0, email.find('@')), 0};
    return a;
}

inline Vesk_Admin_Action user_edit(uint32_t id, const std::string &email, const std::string &username,
                                   Vesk_User_Role role) {
    Vesk_Admin_Action a = vesk_admin_action(1, Vesk_Admin_Action_Type::USER_EDIT);
    a.data.user_edit = {id, role, email, username, 0};
    return a;
}

inline Vesk_Admin_Action project_add(uint32_t id, const std::string &name) {
    Vesk_Admin_Action a = vesk_admin_action(1, Vesk_Admin_Action_Type::PROJECT_ADD);
    a.data.project_add = {id, Vesk_Project_State::ACTIVE, name, 0};
    return a;
}

inline Vesk_Admin_Action branch_add(uint32_t project_id, uint32_t id, const std::string &name, uint32_t root_cl_id = 0) {
    Vesk_Admin_Action a = vesk_admin_action(1, Vesk_Admin_Action_Type::BRANCH_ADD);
    a.data.branch_add.project_id = project_id;
    a.data.branch_add.branch_data = {id, 1, name, 0, root_cl_id, Vesk_Branch_State::ACTIVE, vesk_branch_get_default_color(id)};
    return a;
}

inline Vesk_Admin_Action tag_add(uint32_t project_id, const std::string &name, uint32_t cl_id, uint32_t lost = 0) {
    Vesk_Admin_Action a = vesk_admin_action(1, Vesk_Admin_Action_Type::TAG_ADD);
    a.data.tag_add = {project_id, name, cl_id, lost};
    return a;
}

inline Vesk_Admin_Action firewall_action(Vesk_Admin_Action_Type type, const std::string &ip) {
    Vesk_Admin_Action a = vesk_admin_action(1, type);
    switch (type) {
    case Vesk_Admin_Action_Type::WHITELIST_ADD: a.data.whitelist_add.ip = ip; break;
    case Vesk_Admin_Action_Type::WHITELIST_REMOVE: a.data.whitelist_remove.ip = ip; break;
    case Vesk_Admin_Action_Type::BLACKLIST_ADD:
        a.data.blacklist_add.ip = ip;
        a.data.blacklist_add.time_expires = vesk_time_add(vesk_time_get_real_time(), vesk_time_from_seconds(3600));
        a.data.blacklist_add.reason = Vesk_Blacklist_Reason::MANUALLY_ADDED;
        break;
    case Vesk_Admin_Action_Type::BLACKLIST_REMOVE: a.data.blacklist_remove.ip = ip; break;
    default: break;
    }
    return a;
}

// The binary form of actions back to back, as ADMIN_LOG_SYNC carries them.
inline std::vector<uint8_t> action_bytes(const std::vector<Vesk_Admin_Action> &actions) {
    std::vector<uint8_t> bytes;
    for (const Vesk_Admin_Action &a : actions) {
        int64_t offset = (int64_t)bytes.size();
        bytes.resize(bytes.size() + (size_t)dv_binary_size(a));
        EXPECT_TRUE(write_binary(std::span<uint8_t>(bytes.data(), bytes.size()), offset, a));
    }
    return bytes;
}

inline Vesk_Command_Response admin_log_sync_response(const std::vector<Vesk_Admin_Action> &actions,
                                                     int64_t server_index_count) {
    Vesk_Command_Response r;
    r.type = Vesk_Command_Type::ADMIN_LOG_SYNC;
    r.data.admin_log_sync.server_index_count = server_index_count;
    r.data.admin_log_sync.num_actions = (int64_t)actions.size();
    r.data.admin_log_sync.action_bytes = action_bytes(actions);
    return r;
}

// Users 1 ada (ADMIN) and 2 bob, project 1 "game" with branch 1 "dev", applied to the session.
inline void seed_replica(Test_Session &s) {
    std::vector<Vesk_Admin_Action> actions = {user_add(1, "ada@example.com", Vesk_User_Role::ADMIN),
                                              user_add(2, "bob@example.com"), project_add(1, "game"),
                                              branch_add(1, 1, "dev")};
    ASSERT_EQ(vesk_client_process_admin_actions(s.client, actions), (int64_t)actions.size());
    ASSERT_TRUE(vesk_admin_log_write(s.client->admin_log, actions));
}

}  // namespace client_admin_test
