// Placeholder: opening a workspace, the connection and built-in server, the update loop, response
// dispatch and login, built next.
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Revert.h"

// Logs an error with the name of the function that was called, and each public function below then
// gives back an empty result where it has one: null, false, zero or a value-initialised hash. The
// parameters are cast to void to mark them as unused, and __func__ is passed on so that the log
// line tells which call was reached. No client is read or changed and nothing is kept between
// calls, so the functions need no order among themselves.
static void not_built_yet(const char *name) { vesk_log(Vesk_Log_Level::ERROR, "% is not built yet", name); }

Vesk_Client *vesk_client_create_from_workspace(std::string_view workspace_path, bool listen_to_filesystem, bool with_ui, Vesk_Logger_Output logger_output, Vesk_Logger_Data<32> *startup_log, bool auto_connect, bool auto_sync) {
    (void)workspace_path;
    (void)listen_to_filesystem;
    (void)with_ui;
    (void)logger_output;
    (void)startup_log;
    (void)auto_connect;
    (void)auto_sync;
    not_built_yet(__func__);
    // The result is null whatever the arguments are, so a caller has to test it before use. The
    // startup log passed in is left untouched.
    return nullptr;
}

bool vesk_client_init_workspace(Vesk_Client *client, std::string_view workspace_path, bool listen_to_filesystem, bool with_ui) {
    (void)client;
    (void)workspace_path;
    (void)listen_to_filesystem;
    (void)with_ui;
    not_built_yet(__func__);
    return false;
}

void vesk_client_set_log_level(Vesk_Client *client, Vesk_Log_Level log_level) {
    (void)client;
    (void)log_level;
    not_built_yet(__func__);
}

void vesk_client_connect(Vesk_Client *client) {
    (void)client;
    not_built_yet(__func__);
}

void vesk_client_request_reconnect(Vesk_Client *client) {
    (void)client;
    not_built_yet(__func__);
}

void vesk_client_clear_reconnect(Vesk_Client *client) {
    (void)client;
    not_built_yet(__func__);
}

bool vesk_client_has_built_in_server(const Vesk_Client *client) {
    (void)client;
    not_built_yet(__func__);
    // A false from here comes with an error in the log, which tells it apart from a plain answer
    // about the server.
    return false;
}

bool vesk_client_start_built_in_server(Vesk_Client *client) {
    (void)client;
    not_built_yet(__func__);
    return false;
}

void vesk_client_stop_built_in_server(Vesk_Client *client) {
    (void)client;
    not_built_yet(__func__);
}

bool vesk_client_is_built_in_server_running(Vesk_Client *client) {
    (void)client;
    not_built_yet(__func__);
    return false;
}

double vesk_client_update(Vesk_Client *client, float delta_time, bool &exit) {
    (void)client;
    (void)delta_time;
    (void)exit;
    // The flag is set on each call, so a loop that runs until exit is true ends after its first
    // pass and logs the error once.
    exit = true;
    not_built_yet(__func__);
    return 0;
}

void vesk_client_log_internal_state(Vesk_Client *client) {
    (void)client;
    not_built_yet(__func__);
}

void vesk_client_handle_response(Vesk_Client *client, Vesk_Command_Response &response) {
    (void)client;
    (void)response;
    not_built_yet(__func__);
}

void vesk_client_login_start(Vesk_Client *client) {
    (void)client;
    not_built_yet(__func__);
}

void vesk_client_login(Vesk_Client *client, std::string_view password) {
    (void)client;
    (void)password;
    not_built_yet(__func__);
}

Vesk_Auth_Hash vesk_client_hash_password(std::string_view password) {
    (void)password;
    not_built_yet(__func__);
    return {};
}
