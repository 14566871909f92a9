// Response dispatch: every response answers the oldest request still pending on the connection.
// The dispatcher pairs them, hands error answers to the request-error handling, runs the case of
// the command (the login's two here, the others in their areas) and then finishes the request or,
// for a streamed answer, keeps it at the head for the next response. Whatever the server sends is
// checked before use: a response that answers nothing pending, or one of another command than its
// request, ends the connection instead of being applied.
#include "Queue.h"
#include "app/Vesk_App.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Get.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Shelve.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Command_Enums.h"
#include "wire/Vesk_Connection.h"
#include "workspace/Vesk_Workspace.h"

// =================================================================================================
// The login's cases
// =================================================================================================

// False when the answer comes from another server than the workspace's: the connection is dropped
// and nothing of the answer is applied.
static bool client_adopt_server_uid(Vesk_Client *client, uint64_t server_uid) {
    Vesk_Workspace *workspace = client->workspace.get();
    if (!workspace || workspace->server_uid == server_uid) return true;
    if (workspace->server_uid == 0) {
        workspace->server_uid = server_uid;
        vesk_workspace_save(workspace);
        return true;
    }
    vesk_client_log(Vesk_Log_Level::ERROR, client,
                    "Your workspace was setup with a server with a unique id (%) that doesn't match the unique id of "
                    "the server you connected to (%).\nThis is almost guaranteed to be an error, so we're "
                    "disconnecting to avoid corruption of your workspace.",
                    workspace->server_uid, server_uid);
    vesk_connection_disconnect(*client->connection);
    return false;
}

static void client_handle_login_start(Vesk_Client *client, const Vesk_Login_Start_Response &response) {
    if (!client_adopt_server_uid(client, response.server_uid)) return;
    client->connection->user_id = response.user_id;
    client->login_state = Vesk_Login_State::NONE;
    switch (response.login_type) {
    case Vesk_Login_Start_Response_Login_Type::PASSWORD_WITH_CONFIRMATION:
        client->login_state = Vesk_Login_State::INPUT_AND_CONFIRM_PASSWORD;
        break;
    case Vesk_Login_Start_Response_Login_Type::PASSWORD: client->login_state = Vesk_Login_State::INPUT_PASSWORD; break;
    case Vesk_Login_Start_Response_Login_Type::TOKEN: {
        Vesk_Login *saved = vesk_app_get_login(client->app, client->host, client->port, client->email);
        Vesk_Auth_Hash other_token;
        if (saved && saved->token_hash != Vesk_Auth_Hash{})
            vesk_client_login(client, "");
        else if (vesk_client_token_of_other_address(client, other_token))
            vesk_client_login_with_token(client, other_token);
        else
            client->login_state = Vesk_Login_State::INPUT_PASSWORD;
        break;
    }
    default: break;
    }
}

static void client_handle_login(Vesk_Client *client, const Vesk_Login_Response &response) {
    // A password login's new token opens the next sessions of this machine; a token login's token is
    // kept for this address too when it was the one saved for another address of the server.
    Vesk_Auth_Hash token_hash = response.new_token_hash;
    if (token_hash == Vesk_Auth_Hash{}) token_hash = client->login_token_hash;
    Vesk_Login login{client->host, client->port, client->email, token_hash};
    if (token_hash != Vesk_Auth_Hash{} && vesk_app_add_login(client->app, login)) vesk_app_save_login_db(client->app);
    Vesk_Connection &connection = *client->connection;
    connection.auth_token.machine_id = client->app->machine_id;
    connection.auth_token.hash = vesk_server_rehash(token_hash);
    connection.auth_token.time_expires = response.time_expires;
    connection.state = Vesk_Connection_State::AUTHENTICATED;
    client->login_refusal.clear();
    vesk_client_log(Vesk_Log_Level::INFO, client, "Connected");
    if (client->workspace && client->workspace->auto_sync)
        vesk_client_sync_admin_log(client, true, Vesk_Client_Print_Mask{}, "", 0);
}

// =================================================================================================
// Dispatch
// =================================================================================================

// The case of the response's command: true when the request is finished, false while it waits for
// more responses.
static bool client_run_response_case(Vesk_Client *client, Vesk_Command_Request &request,
                                     Vesk_Command_Response &response) {
    switch (response.type) {
    case Vesk_Command_Type::LOGIN_START: client_handle_login_start(client, response.data.login_start); return true;
    case Vesk_Command_Type::LOGIN: client_handle_login(client, response.data.login); return true;
    case Vesk_Command_Type::LOGOUT:
    case Vesk_Command_Type::SHUTDOWN:
    case Vesk_Command_Type::SHELVE_ABORT: return true;
    case Vesk_Command_Type::ADMIN_LOG_SYNC:
    case Vesk_Command_Type::PROJECT_SYNC:
    case Vesk_Command_Type::SHELVE_SYNC: return vesk_client_handle_sync_response(client, request, response);
    case Vesk_Command_Type::GET_BEGIN:
    case Vesk_Command_Type::GET_UPDATE:
    case Vesk_Command_Type::DOWNLOAD_ASSETS: return vesk_client_handle_get_response(client, request, response);
    case Vesk_Command_Type::SHELVE_BEGIN:
    case Vesk_Command_Type::SHELVE_RENAMES:
    case Vesk_Command_Type::SHELVE_REVERTS:
    case Vesk_Command_Type::SHELVE:
    case Vesk_Command_Type::SHELVE_END:
    case Vesk_Command_Type::SHELF_REMOVE:
    case Vesk_Command_Type::COMMIT:
    case Vesk_Command_Type::UPLOAD_ASSET: return vesk_client_handle_shelve_response(client, request, response);
    case Vesk_Command_Type::LOCK_ASSETS:
    case Vesk_Command_Type::UNLOCK_ASSETS:
    case Vesk_Command_Type::ASK_LOCK:
    case Vesk_Command_Type::GIVE_LOCK: return vesk_client_handle_lock_response(client, request, response);
    case Vesk_Command_Type::SERVER_CONFIG:
    case Vesk_Command_Type::MAINTENANCE:
    case Vesk_Command_Type::CHECK_INTEGRITY:
    case Vesk_Command_Type::FIREWALL_EDIT:
    case Vesk_Command_Type::USER_ADD:
    case Vesk_Command_Type::USER_EDIT:
    case Vesk_Command_Type::USER_RESET_PASSWORD:
    case Vesk_Command_Type::PROJECT_ADD:
    case Vesk_Command_Type::PROJECT_EDIT:
    case Vesk_Command_Type::BRANCH_ADD:
    case Vesk_Command_Type::BRANCH_EDIT:
    case Vesk_Command_Type::TAG_ADD:
    case Vesk_Command_Type::TAG_REMOVE: return vesk_client_handle_admin_response(client, request, response);
    }
    return true;
}

// A response the client cannot place: the server and the client no longer agree on what is
// pending, so nothing later on this connection can be trusted either.
static void client_refuse_response(Vesk_Client *client, Vesk_Command_Response &response, std::string_view reason) {
    vesk_client_log(Vesk_Log_Level::ERROR, client, "Couldn't process response % because %, disconnecting",
                    vesk_command_type_tprint(response.type), reason);
    vesk_command_reset(response);
    vesk_connection_disconnect(*client->connection);
}

void vesk_client_handle_response(Vesk_Client *client, Vesk_Command_Response &response) {
    Vesk_Connection &connection = *client->connection;
    uint64_t previous_request_id = client->request_queue.current_request_id;

    Vesk_Command_Request *request = queue_get_first(connection.requests);
    if (!request) {
        vesk_client_log(Vesk_Log_Level::ERROR, client,
                        "Couldn't process response % because it couldn't find request with id %",
                        vesk_command_type_tprint(response.type), response.request_id);
        vesk_command_reset(response);
        vesk_connection_disconnect(connection);
        return;
    }
    if (request->id != response.request_id) {
        client_refuse_response(client, response,
                               vesk_tprint("it answers request % while request % is the oldest waiting",
                                           response.request_id, request->id));
        return;
    }
    if (response.type != request->type || !vesk_command_info(response.type)) {
        client_refuse_response(client, response,
                               vesk_tprint("request % is a % request", request->id,
                                           vesk_command_type_tprint(request->type)));
        return;
    }

    client->request_queue.current_request_id = request->client_request_id;
    bool was_connected = connection.state != Vesk_Connection_State::DISCONNECTED;
    bool is_finished = true;
    if (response.error != Vesk_Command_Error::NONE) {
        // An error always ends its request, a streamed one too.
        vesk_client_handle_request_error(client, *request, response);
    } else {
        is_finished = client_run_response_case(client, *request, response);
    }
    vesk_command_reset(response);

    // A case that dropped the connection has emptied the queue already; the request it held is
    // gone with it.
    bool is_still_queued = queue_get_first(connection.requests) == request && request->id == response.request_id;
    if (is_finished && is_still_queued) {
        vesk_client_log(Vesk_Log_Level::DEBUG, client, "Finished processing % (%) - time processing: %", request->id,
                        vesk_command_type_tprint(request->type),
                        vesk_time_tprint(vesk_app_clock_now() - request->time_started_processing));
        vesk_command_reset(*request);
        queue_pop(connection.requests);
    }
    // No later response may be matched with a request of the old connection.
    if (was_connected && connection.state == Vesk_Connection_State::DISCONNECTED)
        vesk_connection_pop_all_requests(connection);
    client->request_queue.current_request_id = previous_request_id;
}
