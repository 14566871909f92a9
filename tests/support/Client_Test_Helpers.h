// Helpers of the client tests: a session made with vesk_client_create, its workspace set up
// directly on a scratch folder, a replica filled in place (projects with branches, changelist
// entries and tags; users), and a connection that takes commands without a peer: it is marked
// AUTHENTICATED and given an outgoing ring, so pushed commands are framed into the ring and wait in
// the connection's queue, where a test reads them and answers them by popping.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Repo_Test_Helpers.h"
#include "Test_App.h"
#include "Utf8.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Ring_Buffer.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Queued_Request.h"
#include "wire/Vesk_Network_Message.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"

namespace client_test {

using repo_test::Log_Capture;
using repo_test::Scratch_Folder;

struct Client_Deleter {
    void operator()(Vesk_Client *client) const { vesk_client_destroy(client); }
};
using Client_Ptr = std::unique_ptr<Vesk_Client, Client_Deleter>;

struct Test_Session {
    Scratch_Folder folder;
    Client_Ptr client{vesk_client_create(vesk_test::test_app(), "localhost", "9000", "ada@example.com", Vesk_Logger_Output::NONE)};

    Vesk_Client *operator->() { return client.get(); }
    Vesk_Client *get() { return client.get(); }

    // A workspace on the scratch folder, on the given project and branch (0: none).
    Vesk_Workspace &open_workspace(uint32_t project_id, uint32_t branch_id) {
        client->workspace = std::make_unique<Vesk_Workspace>();
        Vesk_Workspace &ws = *client->workspace;
        ws.path = folder.path;
        vesk_ws_file_db_init(ws.ws_file_db, &client->string_cache);
        move_workspace(project_id, branch_id);
        return ws;
    }
    // A node of the workspace's file tree (a folder's path ends in '/') with its missing parents, each
    // of `status`; those with a status join workspace changelist `ws_cl_id`. Nothing is on disk.
    Vesk_Workspace_File *track(const std::string &path, Vesk_Workspace_File_Status status, int64_t ws_cl_id) {
        Vesk_Workspace *ws = client->workspace.get();
        Vesk_Workspace_File_Db &db = ws->ws_file_db;
        if (!db.root) db.root = vesk_ws_file_db_create_node(db, "", "", true);
        if (Vesk_Workspace_File *found = vesk_ws_file_db_get_with_relative_path(db, path)) return found;
        std::string trimmed = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
        size_t slash = trimmed.rfind('/');
        Vesk_Workspace_File *parent = slash == std::string::npos ? db.root : track(path.substr(0, slash + 1), status, ws_cl_id);
        Vesk_Workspace_File *node =
            vesk_ws_file_db_create_node(db, path, utf8_to_lower_unique(path, std::allocator<char>()), path.back() == '/');
        vesk_ws_file_add_child(parent, node);
        node->transient_data.status = status;
        if (status != Vesk_Workspace_File_Status::NONE) vesk_workspace_add_file_to_changelist(ws, node, ws_cl_id);
        return node;
    }
    void move_workspace(uint32_t project_id, uint32_t branch_id) {
        client->workspace->project_id = project_id;
        client->workspace->branch_id = branch_id;
        vesk_workspace_set_folders(client->workspace.get());
    }

    // Project `name` at the next id with the named branches and `num_cls` changelist entries of
    // branch 1; entries listed in `committed` carry a commit number.
    Vesk_Project &add_project(const std::string &name, const std::vector<std::string> &branches, uint32_t num_cls = 0,
                              const std::vector<uint32_t> &committed = {}) {
        std::vector<Vesk_Project> &projects = client->project_db.projects;
        projects.emplace_back();
        Vesk_Project &project = projects.back();
        project.data.id = (uint32_t)projects.size();
        project.data.name = name;
        for (const std::string &branch_name : branches) {
            Vesk_Branch branch;
            branch.data.id = (uint32_t)project.branch_db.branches.size() + 1;
            branch.data.name = branch_name;
            branch.project_id = project.data.id;
            project.branch_db.branches.push_back(std::move(branch));
        }
        uint32_t commit_id = 0;
        for (uint32_t cl_id = 1; cl_id <= num_cls; cl_id++) {
            Vesk_Changelist_Entry entry;
            entry.cl_id = cl_id;
            entry.branch_id = 1;
            for (uint32_t c : committed)
                if (c == cl_id) entry.commit_id = entry.project_commit_id = ++commit_id;
            project.cl_db.cl_entries.push_back(entry);
        }
        return project;
    }
    static void add_tag(Vesk_Project &project, const std::string &name, uint32_t cl_id) {
        project.tag_db.tags.push_back({name, cl_id, utf8_to_lower_unique(name, std::allocator<char>())});
    }

    // Registers normalized paths in the project (parents first), numbered from 1.
    static void add_asset_paths(Vesk_Project &project, const std::vector<std::string> &paths) {
        for (size_t i = 0; i < paths.size(); i++) {
            std::string_view folder, name;
            vesk_path_split_noalloc(paths[i], folder, name);
            uint32_t parent = folder.empty() ? 0 : vesk_project_get_asset_id(&project, folder, true);
            ASSERT_TRUE(vesk_project_set_asset_path(&project, {(uint32_t)i + 1, parent, std::string(name)}));
        }
    }

    Vesk_User &add_user(const std::string &email, const std::string &username, Vesk_User_Role role) {
        Vesk_User user;
        user.data.id = (uint32_t)client->user_db.users.size() + 1;
        user.data.email = email;
        user.data.username = username;
        user.data.role = role;
        return *vesk_user_db_add(client->user_db, user);
    }

    // The connection takes commands from now on; `room` sizes its outgoing ring.
    void go_online(int64_t room = 8 * VESK_NETWORK_MESSAGE_MAX_SIZE) {
        Vesk_Network_Buffer &ring = client->connection->socket.outgoing_buffer;
        vesk_network_buffer_free(ring);
        ring = vesk_network_buffer_alloc(room);
        client->connection->state = Vesk_Connection_State::AUTHENTICATED;
    }

    // The commands waiting for an answer, oldest first.
    std::vector<Vesk_Command_Request *> outstanding() {
        std::vector<Vesk_Command_Request *> out;
        Queue<Vesk_Command_Request> &q = client->connection->requests;
        for (int64_t i = 0; i < q.count; i++) out.push_back(&q.entries[(size_t)((q.first + i) % queue_get_capacity(q))]);
        return out;
    }
    // Every outstanding command is answered: popped, and the ring emptied as if sent.
    void answer_all() {
        Queue<Vesk_Command_Request> &q = client->connection->requests;
        while (q.count > 0) {
            vesk_command_reset(*queue_get_first(q));
            queue_pop(q);
        }
        Vesk_Network_Buffer &ring = client->connection->socket.outgoing_buffer;
        ring.cursor = ring.length = ring.pending_consume = 0;
    }

    Vesk_Client_Request_Queue &queue() { return client->request_queue; }
    std::vector<Vesk_Queued_Request_Type> queued_types() {
        std::vector<Vesk_Queued_Request_Type> out;
        for (const Vesk_Queued_Request &r : client->request_queue.requests) out.push_back(r.type);
        return out;
    }
    // Queue steps until the queue is empty or `max_steps` ran; answers what the steps sent, as the
    // update loop steps only while nothing is outstanding.
    int64_t run_queue(int64_t max_steps = 1000) {
        int64_t steps = 0;
        while (!client->request_queue.requests.empty() && steps < max_steps) {
            vesk_client_process_queued_requests(client.get());
            answer_all();
            steps++;
        }
        return steps;
    }
};

}  // namespace client_test
