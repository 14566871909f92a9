// The tests' and benchmarks' client session.
#include "Test_App.h"
#include "Client_Session.h"

#include <mbedtls/ssl.h>
#include <poll.h>
#include <xxhash.h>

#include <chrono>
#include <filesystem>

#include "Test_Client.h"
#include "Test_Files.h"
#include "Test_Time.h"
#include "Utf8.h"
#include "client/Vesk_Client_Admin.h"
#include "wire/Vesk_Network_Message.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"

namespace fs = std::filesystem;

namespace vesk_test {

// ---- The session --------------------------------------------------------------------------------

Test_Session::~Test_Session() { vesk_client_destroy(client); }

// Nothing here contacts a server: the workspace, its file tree and the replica are built directly,
// and log_in brings the live connection afterwards. It must run before the other methods, which
// dereference the client or its workspace.
bool Test_Session::open(const std::string &workspace_path, const std::string &server_folder_, const std::string &email,
                        uint32_t project_id, uint32_t branch_id) {
    path = workspace_path;
    server_folder = server_folder_;
    fs::create_directories(path);
    client = vesk_client_create(vesk_test::test_app(), "127.0.0.1", "0", email, Vesk_Logger_Output::NONE);
    client->workspace = std::make_unique<Vesk_Workspace>();
    Vesk_Workspace *w = client->workspace.get();
    w->host = client->host;
    w->port = client->port;
    w->email = client->email;
    w->path = path;
    w->project_id = project_id;
    w->branch_id = branch_id;
    // Comes after the path and the two ids, since the workspace's folders depend on them;
    // branch_path is created on disk a few lines below.
    vesk_workspace_set_folders(w);
    vesk_ws_file_db_init(w->ws_file_db, &client->string_cache);
    // The root has the empty path. track hangs every top-level file or folder on it, so it has to
    // exist before the first call.
    w->ws_file_db.root = vesk_ws_file_db_create_node(w->ws_file_db, "", "", true);
    if (!vesk_workspace_create_data_folder(w, "")) return false;
    fs::create_directories(w->branch_path);
    if (!vesk_user_db_load(client->user_db, server_folder)) return false;
    Vesk_Project project;
    project.data.id = 1;
    project.path = path + ".vesk/1/";
    // The branches go to the entry the database returns, not to the local project, which is gone
    // when open returns.
    Vesk_Project *stored = vesk_project_db_add(&client->project_db, project);
    if (!stored) return false;
    // The replica knows project 1 and branches 1 to 4, whatever ids the workspace was bound to
    // above.
    for (uint32_t id = 1; id <= 4; id++) {
        Vesk_Branch branch;
        branch.data.id = id;
        if (!vesk_project_add_branch(stored, branch)) return false;
    }
    return true;
}

// A temporary test client does the handshake and both login steps, and its authenticated
// connection then replaces the one the session was created with. On a failed login the session
// keeps its old connection.
bool Test_Session::log_in(const std::string &port, const std::string &email) {
    Test_Client login;
    if (!login.open(port)) return false;
    Vesk_Command_Response start = login.login_start(email);
    if (start.error != Vesk_Command_Error::NONE) return false;
    if (login.login(PASSWORD, true).error != Vesk_Command_Error::NONE) return false;
    vesk_connection_destroy(client->connection);
    client->connection = login.connection;
    // The session owns the connection from here on; clearing the pointer keeps the temporary
    // client from still holding it when it goes out of scope.
    login.connection = nullptr;
    client->connection->user_id = start.data.login_start.user_id;
    return true;
}

Vesk_Branch *Test_Session::branch() {
    Vesk_Project *p = nullptr;
    return vesk_client_get_branch(client, p);
}

Vesk_Workspace_File *Test_Session::file(const std::string &relative_path) {
    return vesk_ws_file_db_get_with_relative_path(ws()->ws_file_db, relative_path);
}

void Test_Session::write(const std::string &relative_path, const std::string &bytes) {
    fs::create_directories(fs::path(full(relative_path)).parent_path());
    write_file(full(relative_path), bytes);
}

// Works for new and known paths alike: a missing node is created under its parent, then status,
// size and checksum are set from the present state. Tracking a file again after rewriting it
// therefore refreshes its record. The path must not be empty.
Vesk_Workspace_File *Test_Session::track(const std::string &relative_path, Vesk_Workspace_File_Status status) {
    Vesk_Workspace_File_Db &db = ws()->ws_file_db;
    Vesk_Workspace_File *node = vesk_ws_file_db_get_with_relative_path(db, relative_path);
    if (!node) {
        bool is_directory = relative_path.back() == '/';
        // The closing slash is cut so that rfind finds the parent's slash: "a/b/" becomes "a/b",
        // the slash is at 1, and the parent path is "a/". For "a/" no slash remains and the parent
        // is the root.
        std::string trimmed = is_directory ? relative_path.substr(0, relative_path.size() - 1) : relative_path;
        size_t slash = trimmed.rfind('/');
        Vesk_Workspace_File *parent = db.root;
        if (slash != std::string::npos) {
            std::string parent_path = relative_path.substr(0, slash + 1);
            parent = vesk_ws_file_db_get_with_relative_path(db, parent_path);
            // Recurses one folder up at a time until it meets a known folder or the root. Parents
            // that already exist keep their status.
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
        node->db_fs_data.fs_data.checksum = XXH64(bytes.data(), bytes.size(), 0xAAAAAAAA);
    }
    return node;
}

int64_t Test_Session::change(const std::vector<std::pair<std::string, std::string>> &files, int64_t ws_cl_id,
                             Vesk_Workspace_File_Status status) {
    if (ws_cl_id == 0) ws_cl_id = vesk_workspace_create_changelist(ws(), false)->id;
    for (const auto &[relative_path, bytes] : files) {
        // The file has to be on disk before track, which reads it back for its size and checksum.
        write(relative_path, bytes);
        Vesk_Workspace_File *node = track(relative_path, status);
        // A node that already belongs to a changelist stays there, even when another id was
        // passed; just its content and status are updated.
        if (node && node->transient_data.ws_cl_id == 0) vesk_workspace_add_file_to_changelist(ws(), node, ws_cl_id);
    }
    return ws_cl_id;
}

// ---- Driving ------------------------------------------------------------------------------------

void Test_Session::dispatch(Vesk_Command_Response &response) {
    // Everything worth recording is copied out of the request first, because the handler at the
    // end finishes it.
    Vesk_Connection &connection = *client->connection;
    Vesk_Command_Request *request = queue_get_first(connection.requests);
    // An answer with no request waiting is kept among the errors, whatever its error code, and is
    // not passed on.
    if (!request) {
        errors.push_back(response);
        return;
    }
    sent.push_back(request->type);
    if (request->type == Vesk_Command_Type::SHELVE_RENAMES)
        for (const std::string &p : request->data.shelve_renames.new_asset_paths) renamed_paths.push_back(p);
    if (request->type == Vesk_Command_Type::UPLOAD_ASSET) {
        upload_slices.push_back(request->data.upload_asset.upload_transfers);
        for (const Vesk_Transfer_Info &slice : request->data.upload_asset.upload_transfers) upload_bytes += slice.transfer_size;
    }
    if (response.error != Vesk_Command_Error::NONE) errors.push_back(response);
    // The session's own dispatcher runs the response case or the request-error handling and
    // finishes the request.
    vesk_client_handle_response(client, response);
}

void Test_Session::step() {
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
                // Lock changes for another project or branch are not applied, but they are still
                // recorded below.
                if (changes.project_id == ws()->project_id && changes.branch_id == ws()->branch_id)
                    vesk_client_set_locks(client, changes.locks, changes.clear_locks, true, changes.from_give);
            }
            // The move comes last, since `changes` refers into the notification being moved.
            notifications.push_back(std::move(message.notification));
        } else if (message.type == Vesk_Network_Message_Type::RESPONSE) {
            dispatch(message.response);
        }
    }
    // Both calls follow the drained answers, so they act on the state those answers left behind.
    vesk_client_handle_requests(client);
    vesk_client_handle_shelves_in_progress(client);
}

bool Test_Session::run_until(const std::function<bool()> &done, double seconds) {
    auto deadline = vesk_test::deadline_after(seconds);
    // The condition is tested before the first step, so one that already holds gives true even on
    // a lost connection or with no time left.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Vesk_Connection &connection = *client->connection;
        if (connection.state != Vesk_Connection_State::AUTHENTICATED) return false;
        const Vesk_Connection_Bandwidth_Stats &stats = connection.bandwidth_stats;
        // Byte total and queue length are noted before the step; a difference in either afterwards
        // means progress, and the loop goes on without sleeping.
        int64_t moved = stats.download_total + stats.upload_total;
        int64_t queued = connection.requests.count;
        step();
        // Nothing moved: sleep on the socket instead of spinning beside the server.
        if (stats.download_total + stats.upload_total != moved || connection.requests.count != queued || done()) continue;
        Vesk_Socket &socket = connection.socket;
        // Bytes already taken off the socket by the TLS layer don't make it readable again, so
        // poll would wait although data is at hand.
        if (vesk_network_has_pending_tls_bytes(socket)) continue;
        pollfd p = {socket.handle.fd, POLLIN, 0};
        // Writability is asked for only with output waiting; otherwise a writable socket would
        // wake poll at once and the loop would spin.
        if (vesk_network_has_outgoing_bytes(socket)) p.events |= POLLOUT;
        // The 10 ms limit brings the loop back to the deadline and the shelve steps on a silent
        // socket. The result isn't needed, as the next pass looks at everything again.
        poll(&p, 1, 10);
    }
    return true;
}

bool Test_Session::settle(double seconds) {
    return run_until(
        [&] {
            // Work can sit in three places: sent and unanswered, held back unsent, or in a shelve
            // between two requests. Testing the connection's queue alone could stop too early.
            return client->connection->requests.count == 0 && client->requests.entries.empty() &&
                   client->shelves_in_progress.empty();
        },
        seconds);
}

// Reads the registry from the server's folder on disk and sends no request, so the server must
// have saved it by then.
bool Test_Session::sync_asset_paths() {
    Vesk_Project *p = project();
    Vesk_Project server_project;
    server_project.data.id = p->data.id;
    // The server folder must end in '/': "/srv/" with id 1 gives "/srv/1/".
    server_project.path = server_folder + std::to_string(p->data.id) + "/";
    if (!vesk_project_load_asset_path_db(&server_project)) return false;
    for (const Vesk_Asset_Path &asset_path : server_project.asset_path_db.asset_paths) {
        const Vesk_Asset_Path *known = vesk_project_get_asset_path(p, asset_path.asset_id);
        // Id 0 and ids the replica already knows are skipped, so repeated calls add just the new
        // paths and don't overwrite known ones.
        if (asset_path.asset_id != 0 && !(known && known->asset_id != 0) && !vesk_project_set_asset_path(p, asset_path))
            return false;
    }
    return true;
}

}  // namespace vesk_test
