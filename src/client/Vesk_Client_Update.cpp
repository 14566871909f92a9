// The session's per-tick step: short passes (watch the folder, step the connection, take one
// message from the server, feed the connection, drive the get and the shelves, start or step a
// reconcile, step the queue of user requests) repeated while there is work and the tick's budget
// lasts, then one pass of the plug-in channel when the update had nothing else to do, a look at the
// external tools it follows and the connection's bandwidth history.
#include <poll.h>

#include <algorithm>

#include "File_Watcher_Hotfix.h"
#include "app/Vesk_App.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Log.h"
#include "client/Vesk_Client.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Get.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Plugin.h"
#include "client/Vesk_Client_Reconcile.h"
#include "client/Vesk_Client_Shelve.h"
#include "client/Vesk_Queued_Request.h"
#include "client/Vesk_Request_Outcome.h"
#include "store/Vesk_Project.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Connection.h"
#include "wire/Vesk_Network.h"
#include "wire/Vesk_Network_Message.h"
#include "workspace/Vesk_Workspace_Scan.h"

// =================================================================================================
// Pieces of a pass
// =================================================================================================

// The session waits for its server: connecting, or requests or bytes of its own not yet answered or
// taken. A password being typed is no wait: the login is sent after it.
static bool client_waits_for_server(const Vesk_Client *client) {
    const Vesk_Connection &connection = *client->connection;
    if (connection.state == Vesk_Connection_State::CONNECTING) return true;
    if (connection.state == Vesk_Connection_State::DISCONNECTED) return false;
    return connection.requests.count > 0 || vesk_network_has_outgoing_bytes(connection.socket);
}

// What the session waits for, for the time-out's line.
static std::string_view client_wait_tprint(Vesk_Client *client) {
    Vesk_Connection &connection = *client->connection;
    if (connection.state == Vesk_Connection_State::CONNECTING) return "the secure connection (TLS handshake)";
    if (connection.state == Vesk_Connection_State::AUTHENTICATING) return "the login";
    const Vesk_Command_Request *oldest = queue_get_first(connection.requests);
    if (!oldest) return "it to take what was sent";
    return vesk_tprint("the answer to %", vesk_command_type_tprint(oldest->type));
}

// A server that stays silent for the app's time limit while the session waits for it is given up
// as a lost connection is; `bytes_before` is the download total before this step. Bytes waiting in
// a full incoming ring are the session's own to read, not the server's silence.
static void client_watch_server_silence(Vesk_Client *client, int64_t bytes_before) {
    Vesk_Connection &connection = *client->connection;
    const Vesk_Network_Buffer &incoming = connection.socket.incoming_buffer;
    bool waiting = client_waits_for_server(client);
    bool heard = connection.bandwidth_stats.download_total != bytes_before ||
                 (incoming.length > 0 && incoming.length >= incoming.capacity);
    double now = vesk_app_clock_now();
    if (!waiting || !client->is_waiting_for_server || heard) client->time_server_heard = now;
    client->is_waiting_for_server = waiting;
    double limit = client->app->server_time_limit_seconds;
    if (!waiting || limit <= 0 || now - client->time_server_heard < limit) return;

    std::string text = vesk_print("No answer from the server %:% for % while waiting for %, giving up", client->host,
                                  client->port, vesk_time_tprint(limit), client_wait_tprint(client));
    vesk_log(Vesk_Log_Level::ERROR, "%", text);
    vesk_client_fail_open_requests(client, text);
    client->has_lost_server_work = true;
    client->is_waiting_for_server = false;
    client->server_is_silent = true;
    vesk_connection_disconnect(connection);
    // The window tries again with its countdown; the command line's run ends instead.
    if (client->app->mode == Vesk_Mode::GUI) vesk_client_request_reconnect(client);
}

// The server closed the connection before a byte of TLS came back: it refused this machine's
// address, most likely through its firewall's ban, which no command-line command can show or lift.
static void client_log_refused_connection(Vesk_Client *client) {
    vesk_client_log(Vesk_Log_Level::ERROR, client,
                    "The server %:% closed the connection at once: it refused this machine's address. A likely cause "
                    "is a ban by the server's firewall (5 failed logins from one address within 20 minutes ban it for "
                    "30 days, whichever user tried). An administrator lifts the ban in the windowed client, from a "
                    "machine the server lets in: Server > Configuration, IP Blacklist, Remove.",
                    client->host, client->port);
}

// Steps the connection; true when the network has nothing in flight.
static bool client_step_connection(Vesk_Client *client) {
    Vesk_Connection &connection = *client->connection;
    Vesk_Connection_State state_before = connection.state;
    int64_t bytes_before = connection.bandwidth_stats.download_total;
    bool is_idle = true, ssl_error = false;
    vesk_connection_update(connection, is_idle, ssl_error);
    if (state_before == Vesk_Connection_State::DISCONNECTED) return true;

    if (state_before == Vesk_Connection_State::CONNECTING &&
        connection.state == Vesk_Connection_State::AUTHENTICATING) {
        // Nothing about the login goes out before the server is known to be the one pinned.
        if (vesk_client_check_server_certificate(client))
            vesk_client_login_start(client);
        else
            vesk_connection_disconnect(connection);
    } else if (connection.state == Vesk_Connection_State::DISCONNECTED) {
        if (state_before == Vesk_Connection_State::CONNECTING &&
            vesk_network_error_is_peer_closed(connection.handshake_error))
            client_log_refused_connection(client);
        else
            vesk_client_log(Vesk_Log_Level::ERROR, client, "Disconnected from server");
        vesk_client_request_reconnect(client);
    }
    client_watch_server_silence(client, bytes_before);
    if (connection.state == Vesk_Connection_State::AUTHENTICATED) client->server_is_silent = false;
    if (connection.state == Vesk_Connection_State::DISCONNECTED) return true;
    return is_idle && client->shelves_in_progress.empty() &&
           client->get_in_progress.state == Vesk_Changelist_Get_State::NONE;
}

// Takes at most one message from the server.
static void client_receive_message(Vesk_Client *client) {
    Vesk_Connection &connection = *client->connection;
    // A dropped connection's last bytes answer requests that are gone.
    if (connection.state == Vesk_Connection_State::DISCONNECTED ||
        !vesk_network_has_incoming_bytes(connection.socket))
        return;
    Vesk_Network_Message message;
    Vesk_Message_Deserialize_Result result = vesk_network_message_deserialize(
        connection.id, connection.socket.incoming_buffer, connection.socket.continuous_buffer, message);
    if (result == Vesk_Message_Deserialize_Result::NOTHING_DESERIALIZED) return;
    client->is_working = true;
    if (result == Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE) {
        vesk_client_log(Vesk_Log_Level::ERROR, client,
                        "Received corrupt message from the server. This should never happen, diconnecting");
        vesk_connection_disconnect(connection);
        return;
    }
    switch (message.type) {
    case Vesk_Network_Message_Type::RESPONSE: vesk_client_handle_response(client, message.response); break;
    case Vesk_Network_Message_Type::NOTIFICATION: vesk_client_handle_notification(client, message.notification); break;
    case Vesk_Network_Message_Type::REQUEST:
        vesk_client_log(Vesk_Log_Level::ERROR, client, "Received % request, which is not supported.",
                        vesk_command_type_tprint(message.request.type));
        vesk_command_reset(message.request);
        break;
    default:
        vesk_client_log(Vesk_Log_Level::ERROR, client,
                        "Received network message with invalid type (%) from the server. This should never happen, "
                        "disconnecting",
                        (int64_t)message.type);
        vesk_connection_disconnect(connection);
        break;
    }
}

// Work that still needs the server: a get or shelve under way, requests held or queued that
// cannot run offline.
static bool client_has_server_work(const Vesk_Client *client) {
    if (client->state == Vesk_Client_State::GETTING || client->state == Vesk_Client_State::SHELVING) return true;
    if (vesk_client_has_held_requests(client)) return true;
    for (const Vesk_Queued_Request &request : client->request_queue.requests)
        if (!request.can_run_offline) return true;
    for (const Vesk_Queued_Request &request : client->request_queue.requests_waiting_add)
        if (!request.can_run_offline) return true;
    return false;
}

// The command line's answer to a lost connection: it never connects again by itself, so a run
// whose work still needs the server ends, failed, instead of waiting forever.
static bool client_cli_should_exit(Vesk_Client *client) {
    if (client_has_server_work(client)) {
        if (!client->has_lost_server_work) {
            // A connection the server closed before its handshake was explained when it was refused.
            bool refused = vesk_network_error_is_peer_closed(client->connection->handshake_error);
            std::string_view text = refused ? "The server refused the connection"
                                            : "Lost the connection to the server while there was still work to do";
            if (!refused) vesk_log(Vesk_Log_Level::ERROR, "%", text);
            vesk_client_fail_open_requests(client, text);
        }
        // A get cut off leaves nothing half-written: its temporary files and new folders go.
        if (client->state == Vesk_Client_State::GETTING) vesk_client_get_cancel(client);
        client->has_lost_server_work = true;
        return true;
    }
    return client->state == Vesk_Client_State::IDLE && client->request_queue.requests.empty() &&
           client->request_queue.requests_waiting_add.empty();
}

// The command line has nothing of its own to do while it waits for the server's bytes: no local
// state to drive, no reconcile due, no queued request that could move, nothing received to read.
// It then sleeps on the socket until bytes come or the tick ends, instead of spinning through the
// tick. A handshake step that asked to be called again waits for the peer in the same way, and so
// does an upload whose outgoing ring or request queue is full: only the server taking bytes or
// answering lets it go on.
static void client_cli_wait_for_server(Vesk_Client *client) {
    Vesk_Connection &connection = *client->connection;
    const Vesk_Socket &socket = connection.socket;
    if (connection.state == Vesk_Connection_State::DISCONNECTED || !vesk_socket_is_valid(socket)) return;
    bool is_upload_held = client->state == Vesk_Client_State::SHELVING && !vesk_client_can_push_request(client);
    if (!is_upload_held && (client->state != Vesk_Client_State::IDLE || !client_waits_for_server(client))) return;
    if (vesk_network_has_incoming_bytes(socket) || vesk_network_has_pending_tls_bytes(socket)) return;
    if (!client->request_queue.requests_waiting_add.empty()) return;
    bool queue_may_move = connection.requests.count == 0 && !vesk_client_has_held_requests(client) &&
                          !client->request_queue.requests.empty() &&
                          (client->request_queue.requests.front().can_run_offline || vesk_client_can_run_online_request(client));
    if (queue_may_move) return;

    double now = vesk_app_clock_now();
    double until = vesk_tick_get_start() + vesk_tick_get_time_per_update();
    if (client->reconcile_request.type != Vesk_Reconcile_Type::NONE) until = std::min(until, client->time_can_reconcile);
    if (until <= now) return;
    short events = POLLIN;
    if (vesk_network_has_outgoing_bytes(socket)) events |= POLLOUT;
    pollfd ready = {socket.handle.fd, events, 0};
    vesk_clock_wait_or_wake(until - now, &ready, 1);
}

static void client_free_unused_cls(Vesk_Client *client) {
    client->is_working = true;
    if (Vesk_Project *project = vesk_client_get_project(client))
        vesk_project_free_old_cls(project, VESK_CLIENT_FREE_CLS_INTERVAL);
}

// =================================================================================================
// The update
// =================================================================================================

double vesk_client_update(Vesk_Client *client, float delta_time, bool &exit) {
    Vesk_Client_Log_Scope log_scope(client);
    double start_time = vesk_app_clock_now();
    bool is_cli = client->app->mode == Vesk_Mode::CLI;
    client->is_working = false;
    exit = false;
    Vesk_Connection &connection = *client->connection;

    for (;;) {
        if (client->root_file_watcher && process_changes(*client->root_file_watcher)) client->is_working = true;
        // Folders the watcher could not watch are covered by periodic full reconciles.
        vesk_client_request_periodic_reconcile(client);

        bool is_network_idle = client_step_connection(client);
        client_receive_message(client);

        if (connection.state != Vesk_Connection_State::DISCONNECTED) {
            vesk_client_handle_requests(client);
            if (!client->shelves_in_progress.empty()) vesk_client_handle_shelves_in_progress(client);
            if (client->get_in_progress.state != Vesk_Changelist_Get_State::NONE)
                vesk_client_handle_get_in_progress(client);
        } else if (!is_cli) {
            if (client->state == Vesk_Client_State::SHELVING) {
                // Later shelves first: an abort removes its record from the list.
                for (size_t i = client->shelves_in_progress.size(); i-- > 0;)
                    if (i < client->shelves_in_progress.size())
                        vesk_client_shelve_abort(client, client->shelves_in_progress[i].id, false);
            }
            if (client->state == Vesk_Client_State::GETTING) vesk_client_get_cancel(client);
        } else {
            exit = client_cli_should_exit(client);
        }

        if (client->state == Vesk_Client_State::IDLE) {
            if (client->reconcile_request.type != Vesk_Reconcile_Type::NONE) {
                if (vesk_app_clock_now() > client->time_can_reconcile) vesk_client_reconcile(client);
            } else if (connection.requests.count == 0 && !vesk_client_has_held_requests(client)) {
                // Commands held for the login are outstanding too: the request they work for stays
                // at the head until their answers came.
                if (!client->request_queue.requests.empty())
                    vesk_client_process_queued_requests(client);
                else if (start_time > client->time_can_free_cls) {
                    client_free_unused_cls(client);
                    client->time_can_free_cls = start_time + VESK_CLIENT_FREE_CLS_INTERVAL;
                }
            }
        }
        if (client->state == Vesk_Client_State::RECONCILING) vesk_client_handle_reconcile(client);

        bool is_still_working = client->state != Vesk_Client_State::IDLE || !is_network_idle ||
                                !client->request_queue.requests.empty();
        if (is_still_working) client->is_working = true;
        double now = vesk_app_clock_now();
        if (exit || !is_still_working || !(now - vesk_tick_get_start() < vesk_tick_get_time_per_update())) break;
        if (is_cli) client_cli_wait_for_server(client);
    }

    // A plug-in is served only in updates that had nothing else to do.
    vesk_client_update_plugin(client);
    vesk_client_watch_tools(client);
    vesk_connection_update_bandwidth_stats(connection, delta_time);
    return vesk_app_clock_now() - start_time;
}
