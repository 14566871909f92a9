// Placeholder: the administration replica, syncs, notifications and request errors, built next.
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Revert.h"

// Answers the client's administration, sync, notification and error entry points with an ERROR log
// line naming the function that was called. The bodies share no state and keep nothing between
// calls, so they can be called in any order. Functions that return a request id give 0, and the
// two response handlers give true so that the request counts as finished. Only the request error
// handler passes its arguments on, to the login error handler, after it has logged.
static void not_built_yet(const char *name) { vesk_log(Vesk_Log_Level::ERROR, "% is not built yet", name); }

uint64_t vesk_client_sync_admin_log(Vesk_Client *client, bool sync_project, Vesk_Client_Print_Mask print_mask, std::string_view project_id_or_name, uint32_t cl_id) {
    (void)client;
    (void)sync_project;
    (void)print_mask;
    (void)project_id_or_name;
    (void)cl_id;
    // __func__ has to be written in each body: it expands to the name of the function that
    // encloses it, so inside the helper it would log the helper's own name every time.
    not_built_yet(__func__);
    // 0 is the id that stands for no request, so a caller that keeps the result has nothing to
    // wait for.
    return 0;
}

void vesk_client_process_admin_actions(Vesk_Client *client, std::span<const Vesk_Admin_Action> actions) {
    (void)client;
    (void)actions;
    // With no return value, the log line is the only sign a caller gets; the actions in the span
    // are not read.
    not_built_yet(__func__);
}

void vesk_client_sync_project(Vesk_Client *client, uint32_t project_id) {
    (void)client;
    (void)project_id;
    not_built_yet(__func__);
}

uint64_t vesk_client_shelve_sync(Vesk_Client *client, uint32_t cl_id, const Vesk_Post_Shelve_Options *post_shelve_options) {
    (void)client;
    (void)cl_id;
    (void)post_shelve_options;
    not_built_yet(__func__);
    return 0;
}

void vesk_client_notify_current_cl(Vesk_Client *client) {
    (void)client;
    not_built_yet(__func__);
}

uint64_t vesk_client_add_user(Vesk_Client *client, const Vesk_User_Data *user_data) {
    (void)client;
    (void)user_data;
    not_built_yet(__func__);
    return 0;
}

uint64_t vesk_client_edit_user(Vesk_Client *client, const Vesk_User_Data *user_data) {
    (void)client;
    (void)user_data;
    not_built_yet(__func__);
    return 0;
}

uint64_t vesk_client_reset_user_passwords(Vesk_Client *client, std::span<const uint32_t> user_ids) {
    (void)client;
    (void)user_ids;
    not_built_yet(__func__);
    return 0;
}

uint64_t vesk_client_add_project(Vesk_Client *client, std::string_view project_name) {
    (void)client;
    (void)project_name;
    not_built_yet(__func__);
    return 0;
}

uint64_t vesk_client_edit_project(Vesk_Client *client, uint32_t project_id, std::string_view project_name, Vesk_Project_State project_state) {
    (void)client;
    (void)project_id;
    (void)project_name;
    (void)project_state;
    not_built_yet(__func__);
    return 0;
}

uint64_t vesk_client_add_branch(Vesk_Client *client, uint32_t project_id, std::string_view branch_name, uint32_t root_cl_id, Vesk_Branch_State branch_state, bool auto_switch) {
    (void)client;
    (void)project_id;
    (void)branch_name;
    (void)root_cl_id;
    (void)branch_state;
    (void)auto_switch;
    not_built_yet(__func__);
    return 0;
}

uint64_t vesk_client_edit_branch(Vesk_Client *client, uint32_t project_id, uint32_t branch_id, std::string_view branch_name, Vesk_Branch_State branch_state, uint32_t branch_color) {
    (void)client;
    (void)project_id;
    (void)branch_id;
    (void)branch_name;
    (void)branch_state;
    (void)branch_color;
    not_built_yet(__func__);
    return 0;
}

void vesk_client_request_tag_add(Vesk_Client *client, Vesk_Project *project, uint32_t cl_id, std::string_view tag_name, bool allow_move) {
    (void)client;
    (void)project;
    (void)cl_id;
    (void)tag_name;
    (void)allow_move;
    not_built_yet(__func__);
}

void vesk_client_request_tag_remove(Vesk_Client *client, Vesk_Project *project, std::string_view tag_name) {
    (void)client;
    (void)project;
    (void)tag_name;
    not_built_yet(__func__);
}

// The result tells the caller whether the request is finished. Returning false would mean that
// more responses are expected, and the request would stay open waiting for them.
bool vesk_client_handle_sync_response(Vesk_Client *client, Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)client;
    (void)request;
    (void)response;
    not_built_yet(__func__);
    // True closes the request after this one response, whatever the response holds; neither the
    // request nor the response is read or changed.
    return true;
}

bool vesk_client_handle_admin_response(Vesk_Client *client, Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)client;
    (void)request;
    (void)response;
    not_built_yet(__func__);
    return true;
}

// Unlike its neighbours this one uses all its parameters, hence no void casts. The log line comes
// first and does not end the call: every error response still reaches the login handler, which has
// to tell for itself whether the error concerns a login.
void vesk_client_handle_request_error(Vesk_Client *client, Vesk_Command_Request &request, Vesk_Command_Response &response) {
    not_built_yet(__func__);
    // The login's part is built: a refused token or password is forgotten and the client connects again.
    vesk_client_handle_login_error(client, request, response);
}

void vesk_client_handle_notification(Vesk_Client *client, Vesk_Notification &notification) {
    (void)client;
    (void)notification;
    not_built_yet(__func__);
}

void vesk_client_push_actionable_notification(Vesk_Client *client, const Vesk_Notification &notification) {
    (void)client;
    (void)notification;
    not_built_yet(__func__);
}

void vesk_client_dismiss_actionable_notification(Vesk_Client *client, uint64_t notification_id) {
    (void)client;
    (void)notification_id;
    not_built_yet(__func__);
}
