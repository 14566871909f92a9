// Get and download: a client gets a changelist revision and downloads its stored contents. Not built yet: every entry refuses.
#include "Vesk_Server.h"

// Answers the get and download commands with INTERNAL_ERROR after reporting the refusing
// function's name through `log_error`. The handlers share no state and do not call one another, so
// they depend on no order of calls. The response comes back as the caller passed it.
Vesk_Command_Error vesk_server_handle_get_begin(Vesk_Server &server, Vesk_Connection &connection,
                                                Vesk_Project &project, Vesk_Branch &branch,
                                                Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)server; (void)connection; (void)project; (void)branch; (void)request; (void)response;
    log_error("% is not available on this server yet", "vesk_server_handle_get_begin");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

Vesk_Command_Error vesk_server_handle_get_update(Vesk_Server &server, Vesk_Connection &connection,
                                                 Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)server; (void)connection; (void)request; (void)response;
    // The report is a single line at level DEBUG, or on standard error while no logger is
    // installed.
    log_error("% is not available on this server yet", "vesk_server_handle_get_update");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

// `remove_request` is not written here, so the caller must give it a value before the call.
Vesk_Command_Error vesk_server_handle_download_assets(Vesk_Server &server, Vesk_Connection &connection,
                                                      Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                      bool &remove_request) {
    (void)server; (void)connection; (void)request; (void)response; (void)remove_request;
    log_error("% is not available on this server yet", "vesk_server_handle_download_assets");
    return Vesk_Command_Error::INTERNAL_ERROR;
}
