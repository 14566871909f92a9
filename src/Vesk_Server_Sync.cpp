// Project and shelve sync: a project's history and shelved revisions streamed to a client. Not built yet: every entry refuses.
#include "Vesk_Server.h"

// Each of these two request handlers discards its parameters, logs its own name and returns
// INTERNAL_ERROR, so the response and remove_request come back to the caller exactly as they were
// passed in.
Vesk_Command_Error vesk_server_handle_project_sync(Vesk_Server &server, Vesk_Connection &connection,
                                                   Vesk_Project &project, Vesk_Command_Request &request,
                                                   Vesk_Command_Response &response, bool &remove_request) {
    (void)server; (void)connection; (void)project; (void)request; (void)response; (void)remove_request;
    log_error("% is not available on this server yet", "vesk_server_handle_project_sync");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

Vesk_Command_Error vesk_server_handle_shelve_sync(Vesk_Server &server, Vesk_Connection &connection,
                                                  Vesk_Project &project, Vesk_Command_Request &request,
                                                  Vesk_Command_Response &response, bool &remove_request) {
    (void)server; (void)connection; (void)project; (void)request; (void)response; (void)remove_request;
    // The function name is typed out as the argument for "%", so a rename has to change this
    // string too or the log will name the wrong handler.
    log_error("% is not available on this server yet", "vesk_server_handle_shelve_sync");
    return Vesk_Command_Error::INTERNAL_ERROR;
}
