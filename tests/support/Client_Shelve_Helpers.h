// Helpers of the tests that shelve, commit and lock through the real client code against the real
// `vesk server`:
//  - a client session on a workspace folder of its own, bound to project 1 branch 1 of the
//    prepared repository (see Server_Shelve_Helpers.h), its replica holding that project and the
//    prepared users, logged in over real TLS;
//  - the workspace's files entered in its file tree from disk (sizes and XXH64 as a scan would
//    record them), new or changed, in a workspace changelist;
//  - a driver that steps the session's connection and hands every answer to the client's own
//    response cases, and the steps of the shelve machine in between;
//  - the shelve sync after a new revision: the stored changelist copied from the server folder
//    into the replica, then the post-shelve options applied, as the sync's answer does.
// The log lines of the session are kept for the tests to look at.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Server_Shelve_Helpers.h"
#include "Utf8.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "wire/Vesk_Network_Message.h"

namespace client_test {

using namespace server_test;
namespace fs = std::filesystem;

// Every line logged while a Log_Capture lives (DEBUG lines only when verbosity is on).
struct Log_Capture {
    std::vector<std::string> lines;
    Vesk_Current_Logger previous;
    Log_Capture() {
        previous = vesk_log_get_current_logger();
        vesk_log_set_current_logger({[](std::string_view message, void *data, Vesk_Log_Level) {
                                         ((Log_Capture *)data)->lines.emplace_back(message);
                                     },
                                     this});
    }
    ~Log_Capture() { vesk_log_set_current_logger(previous); }
    bool has(std::string_view text) const {
        for (const std::string &line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    std::string all() const {
        std::string out;
        for (const std::string &line : lines) out += line + "\n";
        return out;
    }
};

// One client session on its own workspace folder.
struct Test_Session {
    Vesk_Client *client = nullptr;
    std::string path;  // the workspace folder, ending in '/'
    std::string server_folder;
    std::vector<Vesk_Command_Response> errors;   // error answers, in order
    std::vector<Vesk_Notification> notifications;
    std::vector<Vesk_Command_Type> sent;         // every request answered, in order
    std::vector<std::string> renamed_paths;      // the paths sent for new asset ids, in order
    int64_t upload_bytes = 0;                    // bytes of file content sent

    Test_Session() = default;
    Test_Session(const Test_Session &) = delete;
    Test_Session &operator=(const Test_Session &) = delete;
    ~Test_Session() { vesk_client_destroy(client); }

    Vesk_Workspace *ws() { return client->workspace.get(); }
    Vesk_Project *project() { return vesk_client_get_project(client); }
    Vesk_Branch *branch() {
        Vesk_Project *p = nullptr;
        return vesk_client_get_branch(client, p);
    }

    // The session, its workspace (bound to `project_id`, `branch_id`) and its replica: the prepared
    // users and project 1 with its four branches, stored below the workspace's ".vesk/".
    void open(const std::string &workspace_path, const std::string &server_folder_, const std::string &email,
              uint32_t project_id = GAME_PROJECT, uint32_t branch_id = DEV_BRANCH) {
        path = workspace_path;
        server_folder = server_folder_;
        fs::create_directories(path);
        client = vesk_client_create("127.0.0.1", "0", email, Vesk_Logger_Output::NONE);
        client->workspace = std::make_unique<Vesk_Workspace>();
        Vesk_Workspace *w = client->workspace.get();
        w->owner = client;
        w->owner_fields = {&client->host, &client->port, &client->email};
        w->path = path;
        w->project_id = project_id;
        w->branch_id = branch_id;
        vesk_workspace_set_folders(w);
        vesk_ws_file_db_init(w->ws_file_db, &client->string_cache);
        w->ws_file_db.root = vesk_ws_file_db_create_node(w->ws_file_db, "", "", true);
        ASSERT_TRUE(vesk_workspace_create_data_folder(w, ""));
        fs::create_directories(w->branch_path);

        ASSERT_TRUE(vesk_user_db_load(client->user_db, server_folder));
        Vesk_Project project;
        project.data.id = GAME_PROJECT;
        project.data.name = "Game";
        project.path = path + ".vesk/1/";
        Vesk_Project *stored = vesk_project_db_add(&client->project_db, project);
        ASSERT_NE(stored, nullptr);
        const char *names[] = {"dev", "feature", "frozen", "gone"};
        for (uint32_t id = 1; id <= 4; id++) {
            Vesk_Branch branch;
            branch.data.id = id;
            branch.data.name = names[id - 1];
            ASSERT_NE(vesk_project_add_branch(stored, branch), nullptr);
        }
    }

    // Logs in over TLS with the prepared password; the session takes the connection.
    void log_in(const std::string &port, const std::string &email) {
        Test_Client login;
        ASSERT_TRUE(login.open(port));
        Vesk_Command_Response start = login.login_start(email);
        ASSERT_EQ(start.error, Vesk_Command_Error::NONE);
        ASSERT_EQ(login.login(vesk_test::PASSWORD, true).error, Vesk_Command_Error::NONE);
        vesk_connection_destroy(client->connection);
        client->connection = login.connection;
        login.connection = nullptr;
        client->connection->user_id = start.data.login_start.user_id;
    }

    // ---- Files ----

    std::string full(const std::string &relative_path) { return path + relative_path; }

    void write(const std::string &relative_path, const std::string &bytes) {
        fs::create_directories(fs::path(full(relative_path)).parent_path());
        write_file(full(relative_path), bytes);
    }

    // The node of a path (a folder's ends in '/'), made with its missing parents; its recorded
    // facts are what is on disk now, its status `status` (parents new to the tree get ADD).
    Vesk_Workspace_File *track(const std::string &relative_path, Vesk_Workspace_File_Status status) {
        Vesk_Workspace_File_Db &db = ws()->ws_file_db;
        Vesk_Workspace_File *node = vesk_ws_file_db_get_with_relative_path(db, relative_path);
        if (!node) {
            bool is_directory = relative_path.back() == '/';
            std::string trimmed = is_directory ? relative_path.substr(0, relative_path.size() - 1) : relative_path;
            size_t slash = trimmed.rfind('/');
            Vesk_Workspace_File *parent = db.root;
            if (slash != std::string::npos) {
                std::string parent_path = relative_path.substr(0, slash + 1);
                parent = vesk_ws_file_db_get_with_relative_path(db, parent_path);
                if (!parent) parent = track(parent_path, Vesk_Workspace_File_Status::ADD);
            }
            node = vesk_ws_file_db_create_node(db, relative_path, utf8_to_lower_unique(relative_path, std::allocator<char>()),
                                               is_directory);
            if (!node) return nullptr;
            vesk_ws_file_add_child(parent, node);
        }
        node->transient_data.status = status;
        if (!node->is_directory) {
            std::string bytes = read_file(full(relative_path));
            node->db_fs_data.fs_data.size = (int64_t)bytes.size();
            node->db_fs_data.fs_data.checksum = file_checksum(bytes);
        }
        return node;
    }

    // Files written and entered as changes of one workspace changelist (made when `ws_cl_id` is 0).
    int64_t change(const std::vector<std::pair<std::string, std::string>> &files, int64_t ws_cl_id = 0,
                   Vesk_Workspace_File_Status status = Vesk_Workspace_File_Status::ADD) {
        if (ws_cl_id == 0) ws_cl_id = vesk_workspace_create_changelist(ws(), false)->id;
        for (const auto &[relative_path, bytes] : files) {
            write(relative_path, bytes);
            Vesk_Workspace_File *node = track(relative_path, status);
            if (node->transient_data.ws_cl_id == 0) vesk_workspace_add_file_to_changelist(ws(), node, ws_cl_id);
        }
        return ws_cl_id;
    }

    Vesk_Workspace_Changelist *ws_cl(int64_t id) { return vesk_workspace_get_changelist(ws(), id); }
    Vesk_Workspace_File *file(const std::string &relative_path) {
        return vesk_ws_file_db_get_with_relative_path(ws()->ws_file_db, relative_path);
    }

    // ---- Driving ----

    // The requests held in the session's backlog (while it is not connected), oldest first.
    std::vector<Vesk_Command_Request> &held() { return client->requests.entries; }

    // Handles one answer as the session's dispatcher does: the request at the head of the queue
    // is finished when its case says so; an error answer ends the shelve or commit it belongs to.
    void dispatch(Vesk_Command_Response &response) {
        Vesk_Connection &connection = *client->connection;
        Vesk_Command_Request *request = queue_get_first(connection.requests);
        ASSERT_NE(request, nullptr) << "an answer without a request";
        bool finished = true;
        sent.push_back(request->type);
        if (request->type == Vesk_Command_Type::SHELVE_RENAMES)
            for (const std::string &p : request->data.shelve_renames.new_asset_paths) renamed_paths.push_back(p);
        if (request->type == Vesk_Command_Type::UPLOAD_ASSET)
            for (const Vesk_Transfer_Info &slice : request->data.upload_asset.upload_transfers) upload_bytes += slice.transfer_size;
        if (response.error != Vesk_Command_Error::NONE) {
            errors.push_back(response);
            switch (request->type) {
                case Vesk_Command_Type::SHELVE_BEGIN: vesk_client_shelve_abort(client, request->data.shelve_begin.shelve_id, true); break;
                case Vesk_Command_Type::SHELVE_RENAMES: vesk_client_shelve_abort(client, request->data.shelve_renames.shelve_id, true); break;
                case Vesk_Command_Type::SHELVE_REVERTS: vesk_client_shelve_abort(client, request->data.shelve_reverts.shelve_id, true); break;
                case Vesk_Command_Type::SHELVE: vesk_client_shelve_abort(client, request->data.shelve.shelve_id, true); break;
                case Vesk_Command_Type::UPLOAD_ASSET: vesk_client_shelve_abort(client, request->data.upload_asset.shelve_id, true); break;
                case Vesk_Command_Type::SHELVE_END: vesk_client_shelve_abort(client, request->data.shelve_end.shelve_id, true); break;
                case Vesk_Command_Type::COMMIT: vesk_client_cancel_commit(client, request->data.commit.cl_id); break;
                default: break;
            }
        } else {
            switch (request->type) {
                case Vesk_Command_Type::LOCK_ASSETS:
                case Vesk_Command_Type::UNLOCK_ASSETS:
                case Vesk_Command_Type::ASK_LOCK:
                case Vesk_Command_Type::GIVE_LOCK: finished = vesk_client_handle_lock_response(client, *request, response); break;
                case Vesk_Command_Type::SHELVE_ABORT: break;
                default: finished = vesk_client_handle_shelve_response(client, *request, response); break;
            }
        }
        if (finished) {
            vesk_command_reset(*request);
            queue_pop(connection.requests);
        }
    }

    // One pass: the connection stepped, every whole answer handled, held requests sent, and one
    // step of the shelves in progress.
    void step() {
        Vesk_Connection &connection = *client->connection;
        bool idle = false, ssl_error = false;
        vesk_connection_update(connection, idle, ssl_error);
        for (;;) {
            Vesk_Network_Message message;
            if (vesk_network_message_deserialize(0, connection.socket.incoming_buffer, connection.socket.continuous_buffer,
                                                 message) != Vesk_Message_Deserialize_Result::DESERIALIZED)
                break;
            if (message.type == Vesk_Network_Message_Type::NOTIFICATION) {
                if (message.notification.type == Vesk_Notification_Type::LOCK_CHANGES) {
                    Vesk_Notification_Lock_Changes &changes = message.notification.data.lock_changes;
                    if (changes.project_id == ws()->project_id && changes.branch_id == ws()->branch_id)
                        vesk_client_set_locks(client, changes.locks, changes.clear_locks, true, changes.from_give);
                }
                notifications.push_back(std::move(message.notification));
            } else if (message.type == Vesk_Network_Message_Type::RESPONSE) {
                dispatch(message.response);
            }
        }
        vesk_client_handle_requests(client);
        vesk_client_handle_shelves_in_progress(client);
    }

    // Steps until `done` holds; false after `seconds`.
    bool run_until(const std::function<bool()> &done, double seconds = 60) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (client->connection->state != Vesk_Connection_State::AUTHENTICATED) return false;
            step();
        }
        return true;
    }

    // Steps until no request is outstanding and no shelve runs.
    bool settle(double seconds = 60) {
        return run_until([&] {
            return client->connection->requests.count == 0 && client->requests.entries.empty() &&
                   client->shelves_in_progress.empty();
        }, seconds);
    }

    // What the shelve sync does once its answer is in: the stored changelist copied from the
    // server into the replica, the branch history brought to the committed changelists, then the
    // post-shelve options applied.
    void sync_shelf(uint32_t cl_id, const Vesk_Post_Shelve_Options *options = nullptr) {
        Vesk_Project *p = project();
        Vesk_Project server_project;
        server_project.data.id = GAME_PROJECT;
        server_project.path = server_folder + "1/";
        std::string from(vesk_project_get_cl_path_talloc(&server_project, cl_id, ""));
        std::string to(vesk_project_get_cl_path_talloc(p, cl_id, ""));
        fs::create_directories(to);
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        p->cls_loaded.erase(cl_id);
        ASSERT_NE(vesk_project_get_cl(p, cl_id), nullptr);
        if (options) {
            Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist_with_cl_id(ws(), cl_id);
            vesk_client_handle_post_shelve_options(client, ws_cl, options);
        }
    }
};

}  // namespace client_test
