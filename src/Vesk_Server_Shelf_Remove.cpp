// Shelf removal: files taken out of a shelved changelist as a new revision. Not built yet: every entry refuses.
#include "Vesk_Server.h"

Vesk_Command_Error vesk_server_handle_shelf_remove(Vesk_Server &server, Vesk_Connection &connection,
                                                   Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)server; (void)connection; (void)request; (void)response;
    log_error("% is not available on this server yet", "vesk_server_handle_shelf_remove");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

Vesk_Command_Error vesk_server_shelf_remove_abort(Vesk_Server &server, Vesk_Connection &connection, uint64_t uid) {
    (void)server; (void)connection; (void)uid;
    log_error("% is not available on this server yet", "vesk_server_shelf_remove_abort");
    return Vesk_Command_Error::INTERNAL_ERROR;
}
