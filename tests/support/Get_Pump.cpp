// The get pump of the tests and benchmarks (see the header).
#include "Test_App.h"
#include "Get_Pump.h"
#include "Test_Time.h"

#include <chrono>
#include <filesystem>

#include "base/Vesk_Clock.h"
#include "client/Vesk_Client.h"
#include "workspace/Vesk_Workspace.h"

namespace vesk_test {

namespace fs = std::filesystem;

Vesk_Client *client_on_workspace(Test_Client &session, const std::string &email, const std::string &path,
                                 Vesk_Connection *&own_connection) {
    Vesk_Client *client = vesk_client_create(vesk_test::test_app(), "", "", email, Vesk_Logger_Output::NONE);
    // The client's original connection is handed to the caller before the pointer is replaced;
    // otherwise nothing would refer to it any more.
    own_connection = client->connection;
    client->connection = session.connection;
    client->workspace = std::make_unique<Vesk_Workspace>();
    Vesk_Workspace *ws = client->workspace.get();
    ws->path = path;
    ws->project_id = 1;
    ws->branch_id = 1;
    vesk_workspace_set_folders(ws);
    vesk_ws_file_db_init(ws->ws_file_db, &client->string_cache);
    fs::create_directories(ws->branch_path);
    return client;
}

void copy_replica(const std::string &server_folder, const std::string &workspace_path) {
    std::string data = workspace_path + ".vesk/";
    for (auto &e : fs::recursive_directory_iterator(server_folder)) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), server_folder).string();
        std::string name = e.path().filename().string();
        // Stored contents (manifests and numbered chunk files) and the server's secrets stay behind.
        bool stored = name == "manifest" || (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos);
        // A name made of digits alone, such as "17", is skipped, while "17.db" is copied. The
        // other two tests look at the whole relative path, so a folder whose name matches leaves
        // out everything below it.
        if (stored || rel.find("ssl_") != std::string::npos || rel.find("vault") != std::string::npos) continue;
        fs::create_directories(fs::path(data + rel).parent_path());
        // Overwriting allows a second call to refresh a replica. Files that have since gone from
        // the server folder are not removed.
        fs::copy_file(e.path(), data + rel, fs::copy_options::overwrite_existing);
    }
}

bool pump_get(Vesk_Client *client, Test_Client &session, double budget, double seconds,
              const std::function<void()> &between) {
    Vesk_Connection *c = client->connection;
    auto deadline = deadline_after(seconds);
    bool ended = false, local_work = false;
    auto pass = [&] {
        for (;;) {
            Vesk_Network_Message message;
            if (vesk_network_message_deserialize(0, c->socket.incoming_buffer, c->socket.continuous_buffer, message) !=
                Vesk_Message_Deserialize_Result::DESERIALIZED)
                break;
            // Notifications, and answers with no request waiting, are dropped here.
            if (message.type != Vesk_Network_Message_Type::RESPONSE || c->requests.count == 0) continue;
            Vesk_Command_Request &request = *queue_get_first(c->requests);
            // Stays true on an error answer, so the failed request is popped too. When the get's
            // handler returns false, the request remains at the front for its next answer.
            bool finished = true;
            if (message.response.error != Vesk_Command_Error::NONE)
                vesk_client_get_cancel(client);
            else
                finished = vesk_client_handle_get_response(client, request, message.response);
            if (finished) {
                vesk_command_reset(request);
                queue_pop(c->requests);
            }
        }
        vesk_client_handle_requests(client);
        // The budget is set right before the driver's step, so time spent on answers above doesn't
        // count against it.
        vesk_tick_set_budget(vesk_app_clock_now(), budget);
        if (client->get_in_progress.state != Vesk_Changelist_Get_State::NONE) vesk_client_handle_get_in_progress(client);
        if (between) between();
        // Outstanding requests count as well: after a cancel, the pump still waits for their
        // answers, which would otherwise be left on the shared connection.
        ended = client->state == Vesk_Client_State::IDLE &&
                client->get_in_progress.state == Vesk_Changelist_Get_State::NONE && c->requests.count == 0;
        // The conflict step and the copy work on disk alone: like the client's own update loop,
        // go on at once instead of sleeping on a socket that has nothing to say.
        Vesk_Changelist_Get_State state = client->get_in_progress.state;
        local_work = state == Vesk_Changelist_Get_State::RESOLVING_CONFLICTS || state == Vesk_Changelist_Get_State::COPYING;
        // True also for local work, which makes the wait return without the get having ended; the
        // loop below then starts another pass at once.
        return ended || local_work;
    };
    for (;;) {
        // The deadline is one fixed point in time, so going round again for local work doesn't
        // extend it.
        if (!session.wait_until_deadline(pass, deadline)) return false;
        if (ended) return true;
    }
}

}  // namespace vesk_test
