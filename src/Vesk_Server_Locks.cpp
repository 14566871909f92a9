// Lock commands and the lock notifications to the other connections on a branch. Not built yet: every entry refuses.
#include "Vesk_Server.h"

// Refuses the lock, unlock, ask and give commands with INTERNAL_ERROR and reports each refusal
// under the function's name. No lock, branch or connection is read or changed, so the calls do not
// affect one another. The notification function at the end returns without any effect.
Vesk_Command_Error vesk_server_handle_lock_assets(Vesk_Server &server, Vesk_Connection &connection,
                                                  Vesk_Branch &branch, Vesk_Command_Request &request,
                                                  Vesk_Command_Response &response, bool &remove_request) {
    (void)server; (void)connection; (void)branch; (void)request; (void)response; (void)remove_request;
    // A logger that drops DEBUG lines hides this report; the returned code still tells the caller.
    log_error("% is not available on this server yet", "vesk_server_handle_lock_assets");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

// As with the lock command, `remove_request` keeps the caller's value and must be set before the
// call.
Vesk_Command_Error vesk_server_handle_unlock_assets(Vesk_Server &server, Vesk_Connection &connection,
                                                    Vesk_Branch &branch, Vesk_Command_Request &request,
                                                    Vesk_Command_Response &response, bool &remove_request) {
    (void)server; (void)connection; (void)branch; (void)request; (void)response; (void)remove_request;
    log_error("% is not available on this server yet", "vesk_server_handle_unlock_assets");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

// Has no `remove_request`, unlike lock and unlock, so the error code is its whole result.
Vesk_Command_Error vesk_server_handle_ask_lock(Vesk_Server &server, Vesk_Connection &connection,
                                               Vesk_Branch &branch, Vesk_Command_Request &request,
                                               Vesk_Command_Response &response) {
    (void)server; (void)connection; (void)branch; (void)request; (void)response;
    log_error("% is not available on this server yet", "vesk_server_handle_ask_lock");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

Vesk_Command_Error vesk_server_handle_give_lock(Vesk_Server &server, Vesk_Connection &connection,
                                                Vesk_Branch &branch, Vesk_Command_Request &request,
                                                Vesk_Command_Response &response) {
    (void)server; (void)connection; (void)branch; (void)request; (void)response;
    log_error("% is not available on this server yet", "vesk_server_handle_give_lock");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

// Returns no code and logs nothing, so a caller cannot learn from it whether a notification went
// out.
void vesk_server_send_locks_notification(Vesk_Server &server, Vesk_Connection &connection) { (void)server; (void)connection; }
