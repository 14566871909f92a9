// Integrity check commands: an administrator's check of a project over many calls. Not built yet: every entry refuses.
#include "Vesk_Server.h"

Vesk_Command_Error vesk_server_handle_check_integrity(Vesk_Server &server, Vesk_Connection &connection,
                                                      Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                      bool &remove_request) {
    (void)server; (void)connection; (void)request; (void)response; (void)remove_request;
    log_error("% is not available on this server yet", "vesk_server_handle_check_integrity");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

void vesk_server_remove_check_integrity(Vesk_Server &server, uint32_t project_id, Vesk_Connection &connection,
                                        bool was_aborted) { (void)server; (void)project_id; (void)connection; (void)was_aborted; }
