// Logging in: LOGIN_START names the user, LOGIN proves them with the hash of the typed password or
// with the token saved at the last password login ("vesk_login.db", kept by the app). The typed
// password never leaves the client, and no password, hash or token ever reaches a log line.
//
// The login of one connection:
//   AUTHENTICATING --handshake done, certificate checked--> LOGIN_START sent
//   LOGIN_START answered --> user id known; `login_state` says whether a password must be typed
//   LOGIN sent (at once with a saved token, also one saved for another address of the same server,
//   or once the user typed a password)
//   LOGIN answered --> AUTHENTICATED (a password login saves the new token)
//   refused --> the saved login is forgotten where it is dead, the connection dropped; the refusal's
//   sentence is kept for the window's password question until the next login is sent
#include <xxhash.h>

#include "app/Vesk_App.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Error_Text.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Command_Enums.h"
#include "wire/Vesk_Connection.h"
#include "workspace/Vesk_Workspace.h"

// The four seeds of the password hash, one per word. Every client of a server must use these: the
// server keeps only a re-hash of the result.
constexpr uint64_t VESK_PASSWORD_HASH_SEEDS[4] = {0x165667B1, 0xD3A2646C, 0xFD7046C5, 0xB55A4F09};

Vesk_Auth_Hash vesk_client_hash_password(std::string_view password) {
    Vesk_Auth_Hash hash;
    hash.a = XXH64(password.data(), password.size(), VESK_PASSWORD_HASH_SEEDS[0]);
    hash.b = XXH64(password.data(), password.size(), VESK_PASSWORD_HASH_SEEDS[1]);
    hash.c = XXH64(password.data(), password.size(), VESK_PASSWORD_HASH_SEEDS[2]);
    hash.d = XXH64(password.data(), password.size(), VESK_PASSWORD_HASH_SEEDS[3]);
    return hash;
}

void vesk_client_login_start(Vesk_Client *client) {
    if (client->email.empty()) return;
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::LOGIN_START;
    request.data.login_start.email = client->email;
    request.data.login_start.machine_id = client->app->machine_id;
    // The version this program was built as, whatever the server runs.
    request.data.login_start.app_version = VESK_APP_VERSION;
    vesk_client_push_request(client, request);
}

// LOGIN with `hash`: of the typed password, or the token itself.
static void client_send_login(Vesk_Client *client, const Vesk_Auth_Hash &hash, bool is_hash_password) {
    if (client->connection->user_id == 0) return;
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::LOGIN;
    Vesk_Login_Request &login = request.data.login;
    login.machine_id = client->app->machine_id;
    login.hash = hash;
    login.is_hash_password = is_hash_password;
    client->login_token_hash = is_hash_password ? Vesk_Auth_Hash{} : hash;
    client->login_refusal.clear();
    if (const Vesk_Workspace *workspace = client->workspace.get())
        login.full_cl_id = {workspace->project_id, workspace->branch_id, workspace->current_cl_id};
    vesk_client_push_request(client, request);
}

void vesk_client_login(Vesk_Client *client, std::string_view password) {
    if (!password.empty()) {
        client_send_login(client, vesk_client_hash_password(password), true);
        return;
    }
    Vesk_Login *saved = vesk_app_get_login(client->app, client->host, client->port, client->email);
    client_send_login(client, saved ? saved->token_hash : Vesk_Auth_Hash{}, false);
}

void vesk_client_login_with_token(Vesk_Client *client, const Vesk_Auth_Hash &token_hash) {
    client_send_login(client, token_hash, false);
}

void vesk_client_forget_login(Vesk_Client *client) {
    vesk_app_forget_login(client->app, client->host, client->port, client->email);
    // Saved at once: a dead token left in the file would be tried again by the next run.
    if (!client->app->app_data_path.empty()) vesk_app_save_login_db(client->app);
}

void vesk_client_handle_login_error(Vesk_Client *client, const Vesk_Command_Request &request,
                                    const Vesk_Command_Response &response) {
    Vesk_Connection &connection = *client->connection;
    bool is_token_refused = response.error == Vesk_Command_Error::EXPIRED_AUTH_TOKEN ||
                            response.error == Vesk_Command_Error::INVALID_AUTH_TOKEN;
    bool is_wrong_password =
        request.type == Vesk_Command_Type::LOGIN && response.error == Vesk_Command_Error::LOGIN_INVALID_PASSWORD;
    if (is_token_refused || is_wrong_password) vesk_client_forget_login(client);
    bool is_login = request.type == Vesk_Command_Type::LOGIN || request.type == Vesk_Command_Type::LOGIN_START;
    if (is_login || is_token_refused) client->login_refusal = vesk_command_error_sentence(request.type, response.error, {});
    // Only the connection the refusal came on is dropped, never one that is already starting again.
    bool is_logging_in = connection.state == Vesk_Connection_State::AUTHENTICATING;
    bool is_logged_in = connection.state == Vesk_Connection_State::AUTHENTICATED;
    if (is_logging_in || (is_token_refused && is_logged_in)) vesk_connection_disconnect(connection);
    // Connecting again asks the server how to log in, and this time it asks for the password.
    if (is_token_refused || is_wrong_password) vesk_client_connect(client);
}
