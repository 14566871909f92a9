// Commit of a shelved changelist. Not built yet: every entry refuses.
#include "Vesk_Server.h"

Vesk_Command_Error vesk_server_handle_commit(Vesk_Server &server, Vesk_Connection &connection,
                                             Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)server; (void)connection; (void)request; (void)response;
    log_error("% is not available on this server yet", "vesk_server_handle_commit");
    return Vesk_Command_Error::INTERNAL_ERROR;
}
