// User commands: adding and editing users and resetting passwords, under the role rules. Not built yet: every entry refuses.
#include "Vesk_Server.h"

// Three request handlers and one direct call for adding a user give the same answer: a log line
// naming the function, then INTERNAL_ERROR. They share no state and need no order of calls. The
// handlers leave the response as they got it, so the return value is the only sign of the refusal
// that a caller receives.
Vesk_Command_Error vesk_server_handle_user_add(Vesk_Server &server, Vesk_Connection &connection,
                                               Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)server; (void)connection; (void)request; (void)response;
    log_error("% is not available on this server yet", "vesk_server_handle_user_add");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

Vesk_Command_Error vesk_server_handle_user_edit(Vesk_Server &server, Vesk_Connection &connection,
                                                Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)server; (void)connection; (void)request; (void)response;
    log_error("% is not available on this server yet", "vesk_server_handle_user_edit");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

Vesk_Command_Error vesk_server_handle_user_reset_password(Vesk_Server &server, Vesk_Connection &connection,
                                                          Vesk_Command_Request &request,
                                                          Vesk_Command_Response &response) {
    (void)server; (void)connection; (void)request; (void)response;
    log_error("% is not available on this server yet", "vesk_server_handle_user_reset_password");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

// Has an output besides the error code: user_id is set to 0 before the refusal, so a caller that
// reads it after the error finds 0 and not a leftover value.
Vesk_Command_Error vesk_server_add_user(Vesk_Server &server, Vesk_Connection &client_connection,
                                        Vesk_User_Data user_data, uint32_t &user_id) {
    (void)server; (void)client_connection; (void)user_data; user_id = 0;
    log_error("% is not available on this server yet", "vesk_server_add_user");
    return Vesk_Command_Error::INTERNAL_ERROR;
}
