// The server's tick and its connections: accepting at most one peer per tick through the firewall
// (each gets a session), passing over the sessions while any has work and the tick's budget lasts
// (one request handled, one update, one message read per connection and pass), dropping peers that
// time out or misbehave, tearing sessions down, handling the notifications clients send, and
// choosing who hears about a change.
//
// A connection's road here: accepted -> CONNECTING (TLS handshake) -> AUTHENTICATING -> (login)
// AUTHENTICATED; a time-out or a refused login makes it UNTRUSTED, closed 2 s later; a peer that
// leaves or fails is DISCONNECTED. Closed and DISCONNECTED connections leave the list in the pass
// that sees them and are destroyed there.
#include <mbedtls/ssl.h>

#include "Mbedtls_Error.h"
#include "base/Vesk_Clock.h"
#include "wire/Vesk_Network_Message.h"
#include "server/Vesk_Server.h"
#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"

// ---- Teardown and recipients --------------------------------------------------------------------

void vesk_server_destroy_session(Vesk_Server &server, Vesk_Server_Session *session) {
    // The session must already be out of server.sessions, as nothing here unlinks it;
    // vesk_server_update takes it out of its slot first, otherwise the list would keep a dangling
    // pointer.
    Vesk_Connection *connection = session->connection;
    // Last first, so that each abort may take its own entry out of the list.
    for (size_t i = session->shelves.size(); i-- > 0;)
        if (i < session->shelves.size()) vesk_server_shelve_abort(server, *session, session->shelves[i].id);
    // The size is checked again because an abort may drop more than its own entry. With three
    // entries i runs 2, 1, 0; if the first abort took out two, the size is 1 and i = 1 is skipped
    // instead of read past the end.
    for (size_t i = session->shelf_removes.size(); i-- > 0;)
        if (i < session->shelf_removes.size())
            vesk_server_shelf_remove_abort(server, *session, session->shelf_removes[i].uid);
    if (connection->id != 0) {
        // This list belongs to the server and holds the checks of all connections, so entries are
        // matched by connection id before they are cancelled.
        for (size_t i = server.integrity_checks.size(); i-- > 0;)
            if (i < server.integrity_checks.size() && server.integrity_checks[i]->connection_id == connection->id)
                vesk_server_remove_check_integrity(server, server.integrity_checks[i]->project_id, *connection, true);
    }
    vesk_server_get_cancel(*session);
    session->sync_cls.clear();
    // The aborts above are handed the session or the connection by reference, so both are released
    // last.
    vesk_connection_destroy(connection);
    delete session;
}

// Lists the peers that should hear about a change, without the one that made it. A project_id of 0
// means no filter at all, and branch_id is then ignored; a branch_id of 0 means any branch of that
// project. The pointers are borrowed from the sessions, so use them before a session can be
// destroyed.
std::vector<Vesk_Connection *> vesk_server_get_other_connections(Vesk_Server &server,
                                                                 const Vesk_Connection &client_connection,
                                                                 uint32_t project_id, uint32_t branch_id) {
    std::vector<Vesk_Connection *> result;
    result.reserve(server.sessions.size());
    for (Vesk_Server_Session *session : server.sessions) {
        Vesk_Connection *c = session->connection;
        if (c->id == client_connection.id) continue;
        if (project_id != 0) {
            if (c->full_cl_id.project_id != project_id) continue;
            if (branch_id != 0 && c->full_cl_id.branch_id != branch_id) continue;
        }
        result.push_back(c);
    }
    return result;
}

// Yields 0 for a peer that is not logged in at this moment, even if its user_id is still set, for
// example after it became UNTRUSTED.
uint32_t vesk_server_get_acting_user_id(const Vesk_Connection &connection) {
    return connection.state == Vesk_Connection_State::AUTHENTICATED ? connection.user_id : 0;
}

void vesk_server_send_admin_log_changed_notification(Vesk_Server &server, const Vesk_Connection &changed_by) {
    // The two zeros switch off both filters, so it does not matter which project a peer has open.
    for (Vesk_Connection *c : vesk_server_get_other_connections(server, changed_by, 0, 0)) {
        Vesk_Notification notification;
        notification.type = Vesk_Notification_Type::ADMIN_LOG_CHANGED;
        notification.data.admin_log_changed.user_id = vesk_server_get_acting_user_id(changed_by);
        vesk_connection_push_notification(*c, notification);
    }
}

// Routes by project only: peers on another branch of the same project are told as well, and the
// branch id in the payload lets them tell the difference. The type must be CL_SHELVED or
// CL_COMMITTED, since every other value would fill cl_committed.
static void send_cl_notification(Vesk_Server &server, Vesk_Notification_Type type, const Vesk_Branch &branch,
                                 uint32_t cl_id, const Vesk_Connection &sender) {
    for (Vesk_Server_Session *session : server.sessions) {
        Vesk_Connection *c = session->connection;
        if (c->id == sender.id || c->full_cl_id.project_id != branch.project_id) continue;
        Vesk_Notification notification;
        notification.type = type;
        if (type == Vesk_Notification_Type::CL_SHELVED)
            notification.data.cl_shelved = {branch.project_id, branch.data.id, cl_id, sender.user_id};
        else
            notification.data.cl_committed = {branch.project_id, branch.data.id, cl_id, sender.user_id};
        vesk_connection_push_notification(*c, notification);
    }
}

void vesk_server_send_cl_shelved_notification(Vesk_Server &server, const Vesk_Branch &branch, uint32_t cl_id,
                                              const Vesk_Connection &shelved_by) {
    send_cl_notification(server, Vesk_Notification_Type::CL_SHELVED, branch, cl_id, shelved_by);
}

void vesk_server_send_cl_committed_notification(Vesk_Server &server, const Vesk_Branch &branch, uint32_t cl_id,
                                                const Vesk_Connection &committed_by) {
    send_cl_notification(server, Vesk_Notification_Type::CL_COMMITTED, branch, cl_id, committed_by);
}

// Only decides; closing the connection is left to the caller. These three errors mean that the
// peer's login does not hold, while other errors leave the connection open.
bool vesk_server_should_error_disconnect_client(Vesk_Command_Error error) {
    return error == Vesk_Command_Error::EXPIRED_AUTH_TOKEN || error == Vesk_Command_Error::INVALID_AUTH_TOKEN ||
           error == Vesk_Command_Error::NOT_LOGGED_IN;
}

// ---- Notifications from clients -----------------------------------------------------------------

void vesk_server_handle_notification(Vesk_Server &server, Vesk_Connection &connection,
                                     Vesk_Notification &notification) {
    // Only a logged-in peer is listened to: its position routes changelist and lock news.
    if (connection.state != Vesk_Connection_State::AUTHENTICATED) {
        // The notification is used up on both ways out, here and at the end, so the caller must
        // not read its data afterwards.
        vesk_notification_reset(notification);
        return;
    }
    // Stays empty for the one type that is handled and for unknown types, so neither is logged
    // below.
    std::string_view kind;
    switch (notification.type) {
    case Vesk_Notification_Type::CURRENT_CHANGELIST:
        // This position is what vesk_server_get_other_connections and send_cl_notification filter
        // by. It is stored before the locks are sent, so that call gets the connection with its
        // new place.
        connection.full_cl_id = notification.data.current_changelist.full_cl_id;
        vesk_server_send_locks_notification(server, connection);
        break;
    case Vesk_Notification_Type::SHUTTING_DOWN: kind = "shutting down"; break;
    case Vesk_Notification_Type::ADMIN_LOG_CHANGED: kind = "admin log changed"; break;
    case Vesk_Notification_Type::CL_SHELVED: kind = "changelist shelved"; break;
    case Vesk_Notification_Type::CL_COMMITTED: kind = "changelist committed"; break;
    case Vesk_Notification_Type::LOCK_CHANGES: kind = "lock changes"; break;
    case Vesk_Notification_Type::LOCK_REQUEST: kind = "lock request"; break;
    case Vesk_Notification_Type::LOCK_RESPONSE: kind = "lock response"; break;
    default: break;
    }
    if (!kind.empty())
        vesk_connection_log(Vesk_Log_Level::ERROR, connection, "Trying to handle a % notification in the server, this should never happen",
                 kind);
    vesk_notification_reset(notification);
}

// ---- Accepting ----------------------------------------------------------------------------------

static bool gate_is_whitelisted(void *data, std::string_view ip) {
    // The lookup demands this out argument; the gate needs just the yes or no.
    std::string_view entry;
    return vesk_firewall_is_whitelisted(((Vesk_Server *)data)->firewall, ip, entry);
}

static bool gate_is_blacklisted(void *data, std::string_view ip) {
    std::string_view entry;
    return vesk_firewall_is_blacklisted(((Vesk_Server *)data)->firewall, ip, entry);
}

static int64_t gate_num_connections_from(void *data, std::string_view ip) {
    int64_t count = 0;
    // Counts every session in the list whatever its state, so a peer still in its handshake, or
    // UNTRUSTED and waiting to be closed, uses up its address's share too.
    for (Vesk_Server_Session *session : ((Vesk_Server *)data)->sessions)
        if (session->connection->socket.host == ip) count++;
    return count;
}

// Moves an accepted socket that has no TLS context yet; the source is left closed.
static void move_accepted_socket(Vesk_Socket &from, Vesk_Socket &to) {
    to.type = from.type;
    to.handle = from.handle;
    // Without this both sockets would own one descriptor, and closing the source could cut off the
    // new peer.
    from.handle.fd = -1;
    to.host = std::move(from.host);
    to.port = std::move(from.port);
    to.outgoing_buffer = std::move(from.outgoing_buffer);
    to.incoming_buffer = std::move(from.incoming_buffer);
    to.continuous_buffer = std::move(from.continuous_buffer);
}

static void server_accept(Vesk_Server &server) {
    Vesk_Accept_Gate gate;
    gate.firewall_enabled = (bool)server.config.firewall_enabled;
    gate.is_whitelisted = gate_is_whitelisted;
    gate.is_blacklisted = gate_is_blacklisted;
    // Taken before the accept, so the newcomer is not part of this number.
    gate.num_connections = (int64_t)server.sessions.size();
    gate.num_connections_from = gate_num_connections_from;
    gate.data = &server;
    Vesk_Socket accepted;
    if (!vesk_network_accept(server.listen_socket, gate, accepted)) return;

    // The id is used up even if the TLS setup below fails, so a later peer does not get the id of
    // one that was already logged.
    server.last_connection_id += 1;
    Vesk_Connection *connection = vesk_connection_create();
    connection->id = server.last_connection_id;
    move_accepted_socket(accepted, connection->socket);
    vesk_connection_log(Vesk_Log_Level::INFO, *connection, "Accepted new connection from %", connection->socket.host);
    // Both time limits in vesk_server_update count from here. With limits of, say, 10 s for the
    // handshake and 30 s for the login, a peer that needs 8 s for the handshake has 22 s left to
    // log in.
    connection->time_connected = vesk_time_get_real_time();
    connection->state = Vesk_Connection_State::CONNECTING;

    Vesk_Socket &socket = connection->socket;
    socket.type = Vesk_Socket_Type::SSL;
    // The context is initialised in its final place inside the connection, after the move, because
    // move_accepted_socket does not carry it over. It also has to precede the setup, so that a
    // failed setup leaves a context that can be freed.
    mbedtls_ssl_init(&socket.ssl);
    int ret = mbedtls_ssl_setup(&socket.ssl, &vesk_network_get_process_network().ssl_config);
    if (ret != 0) {
        vesk_connection_log(Vesk_Log_Level::ERROR, *connection, "Failed to setup ssl socket: %", mbedtls_error_tprint(ret));
        // No session exists yet and the list does not know this connection, so destroying it alone
        // is enough.
        vesk_connection_destroy(connection);
        return;
    }
    ret = mbedtls_ssl_set_hostname(&socket.ssl, "Vesk Server");
    if (ret != 0) {
        vesk_connection_log(Vesk_Log_Level::ERROR, *connection, "Failed to set ssl hostname: %", mbedtls_error_tprint(ret));
        vesk_connection_destroy(connection);
        return;
    }
    vesk_network_bind_tls(socket);
    // Listed last, so the tick never steps a connection whose TLS setup failed. The new session
    // already takes part in this tick's first pass.
    server.sessions.push_back(vesk_server_session_create(connection));
}

// ---- Reading one message ------------------------------------------------------------------------

// Takes at most one frame from the connection's incoming ring. True when the connection must be
// closed (a corrupt frame, or a response from a client).
static bool server_read_message(Vesk_Server &server, Vesk_Connection &connection) {
    Vesk_Socket &socket = connection.socket;
    Vesk_Network_Message message;
    Vesk_Message_Deserialize_Result result =
        vesk_network_message_deserialize(connection.id, socket.incoming_buffer, socket.continuous_buffer, message);

    switch (result) {
    case Vesk_Message_Deserialize_Result::NOTHING_DESERIALIZED: return false;
    case Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE:
        vesk_connection_log(Vesk_Log_Level::ERROR, connection,
                 "Received corrupt message from client. Assuming it's compromised, diconnecting");
        // Done before returning true, because the caller then destroys the connection that holds
        // the host.
        vesk_server_add_blacklist(server, connection, connection.socket.host, Vesk_Blacklist_Reason::MESSAGE_SIZE_INVALID);
        return true;
    case Vesk_Message_Deserialize_Result::DESERIALIZED: break;
    }
    switch (message.type) {
    case Vesk_Network_Message_Type::REQUEST:
        // Only queued here; vesk_server_update handles it in a later pass. The caller has made
        // sure that the queue is below VESK_CONNECTION_MAX_REQUESTS.
        queue_push(connection.requests, std::move(message.request));
        return false;
    case Vesk_Network_Message_Type::RESPONSE:
        vesk_connection_log(Vesk_Log_Level::ERROR, connection,
                 "Received a response command from client. Assuming it's compromised, diconnecting");
        // Nobody takes this response over, so it is released here.
        vesk_command_reset(message.response);
        return true;
    case Vesk_Network_Message_Type::NOTIFICATION:
        vesk_server_handle_notification(server, connection, message.notification);
        return false;
    default: return true;
    }
}

// ---- The tick -----------------------------------------------------------------------------------

static bool time_passed_seconds(Vesk_Time since, Vesk_Time now, int64_t seconds) {
    // The limit itself has not passed yet: with since = 100 s and seconds = 10, the result is
    // false at 110 s and true just after.
    return vesk_time_less(vesk_time_add(since, vesk_time_from_seconds(seconds)), now);
}

void vesk_server_update(Vesk_Server &server, float delta_time, double &update_time, bool &is_idle, bool &exit) {
    double start = vesk_app_clock_now();
    exit = false;
    is_idle = true;

    server_accept(server);

    for (;;) {
        // The budget is checked between passes, not between connections, so a pass that has begun
        // serves every session once. Stopping here reports not idle, since work may be left.
        if (!vesk_has_time_left_in_tick()) {
            is_idle = false;
            break;
        }
        if (server.sessions.empty()) {
            is_idle = true;
            break;
        }
        bool pass_idle = true;
        // The index moves on only when the session stays; a removal puts another session into the
        // same slot.
        for (size_t i = 0; i < server.sessions.size();) {
            Vesk_Server_Session &session = *server.sessions[i];
            Vesk_Connection &connection = *session.connection;
            bool close = false;
            Vesk_Time now = vesk_time_get_real_time();
            switch (connection.state) {
            case Vesk_Connection_State::DISCONNECTED: break;
            case Vesk_Connection_State::CONNECTING:
                if (time_passed_seconds(connection.time_connected, now, server.handshake_time_limit_seconds))
                    vesk_connection_mark_as_untrusted(connection);
                break;
            case Vesk_Connection_State::AUTHENTICATING:
                if (time_passed_seconds(connection.time_connected, now, server.login_time_limit_seconds))
                    vesk_connection_mark_as_untrusted(connection);
                break;
            case Vesk_Connection_State::AUTHENTICATED: break;
            case Vesk_Connection_State::UNTRUSTED:
                // This deadline is on the app clock, unlike the two limits above, which use real
                // time; the two must not be mixed.
                close = connection.close_connection_time <= vesk_app_clock_now();
                break;
            }

            if (connection.state != Vesk_Connection_State::UNTRUSTED && connection.requests.count > 0 &&
                vesk_connection_can_push_network_message(connection)) {
                // Only ever set, never assigned the result, so a later request cannot clear it.
                // The tick still runs to its normal end, and the caller acts on the flag.
                if (vesk_server_handle_request(server, session)) exit = true;
            }

            bool is_network_idle = true, ssl_error = false;
            // Runs after the request was handled, so an answer just pushed can go out in this same
            // pass. It may change the state, which is why the state is read again below.
            vesk_connection_update(connection, is_network_idle, ssl_error);

            if (connection.state == Vesk_Connection_State::DISCONNECTED) {
                if (ssl_error)
                    vesk_server_add_blacklist(server, connection, connection.socket.host,
                                              Vesk_Blacklist_Reason::SSL_CONNECTION_FAILED);
            } else if (connection.requests.count < VESK_CONNECTION_MAX_REQUESTS) {
                // A full queue stops the reading, so a peer that sends faster than it is served
                // has to wait. close is only raised, so a deadline found above is not undone.
                if (server_read_message(server, connection)) close = true;
            }

            // A request read in this pass is work for the next one: it is answered, and the answer
            // sent, within this tick instead of waiting for the next.
            bool has_request = connection.state != Vesk_Connection_State::UNTRUSTED && connection.requests.count > 0;
            // One busy connection is enough to cause another pass. Requests of an UNTRUSTED peer
            // do not count, as they are never handled and would keep the loop spinning until the
            // peer is closed.
            pass_idle = pass_idle && is_network_idle && !has_request && vesk_server_session_is_idle(session);
            if (close || connection.state == Vesk_Connection_State::DISCONNECTED) {
                // The last session fills the gap, as order does not matter: removing A from [A, B,
                // C] gives [C, B], and C is stepped next. The references session and connection
                // stay valid, because they refer to the objects and not to the slot.
                server.sessions[i] = server.sessions.back();
                server.sessions.pop_back();
                if (connection.user_id != 0)
                    vesk_connection_log(Vesk_Log_Level::INFO, connection, "% disconnected from %",
                                        vesk_user_tag_tprint(connection.user_id), vesk_socket_tprint(connection.socket));
                else
                    vesk_connection_log(Vesk_Log_Level::WARN, connection, "Client not authenticated from % disconnected",
                                        vesk_socket_tprint(connection.socket));
                vesk_server_destroy_session(server, &session);
                continue;  // the session moved into this slot is stepped next
            }
            i++;
        }
        if (pass_idle) {
            is_idle = true;
            break;
        }
    }

    // Once per tick and outside the passes, because delta_time covers the whole tick and would
    // otherwise be counted several times.
    for (Vesk_Server_Session *session : server.sessions)
        vesk_connection_update_bandwidth_stats(*session->connection, delta_time);
    update_time = vesk_app_clock_now() - start;
}
