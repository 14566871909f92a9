// The shelve pipeline: begin, renames, reverts, per-file planning, completion and abort. Not built yet: every entry refuses.
#include "Vesk_Server.h"

// Refuses each step of a shelve with INTERNAL_ERROR and logs the name of the step that was called.
// No step records that it ran, so a later one gives the same answer whether or not begin came
// first. Server, connection, request and response are left as they were passed in.
Vesk_Command_Error vesk_server_handle_shelve_begin(Vesk_Server &server, Vesk_Connection &connection,
                                                   Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)server; (void)connection; (void)request; (void)response;
    // `log_error` only reports and then returns; the refusal itself is the code on the next line.
    log_error("% is not available on this server yet", "vesk_server_handle_shelve_begin");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

// Shares its parameter list with the other request handlers of this file, so what sets a rename
// step apart must come from the request.
Vesk_Command_Error vesk_server_handle_shelve_renames(Vesk_Server &server, Vesk_Connection &connection,
                                                     Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)server; (void)connection; (void)request; (void)response;
    log_error("% is not available on this server yet", "vesk_server_handle_shelve_renames");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

Vesk_Command_Error vesk_server_handle_shelve_reverts(Vesk_Server &server, Vesk_Connection &connection,
                                                     Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)server; (void)connection; (void)request; (void)response;
    log_error("% is not available on this server yet", "vesk_server_handle_shelve_reverts");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

// Refuses independently of begin: it neither looks for a shelve in progress nor starts one.
Vesk_Command_Error vesk_server_handle_shelve(Vesk_Server &server, Vesk_Connection &connection,
                                             Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)server; (void)connection; (void)request; (void)response;
    log_error("% is not available on this server yet", "vesk_server_handle_shelve");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

// A refused end leaves nothing behind that would need an abort afterwards.
Vesk_Command_Error vesk_server_handle_shelve_end(Vesk_Server &server, Vesk_Connection &connection,
                                                 Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)server; (void)connection; (void)request; (void)response;
    log_error("% is not available on this server yet", "vesk_server_handle_shelve_end");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

// Does not pass the work on to `vesk_server_shelve_abort` below; the two refuse separately, each
// under its own name.
Vesk_Command_Error vesk_server_handle_shelve_abort(Vesk_Server &server, Vesk_Connection &connection,
                                                   Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)server; (void)connection; (void)request; (void)response;
    log_error("% is not available on this server yet", "vesk_server_handle_shelve_abort");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

// Takes the shelve's id directly, so it can be called without a request or a response. The id is
// not looked up, and any value gives the same result.
Vesk_Command_Error vesk_server_shelve_abort(Vesk_Server &server, Vesk_Connection &connection, uint64_t shelve_id) {
    (void)server; (void)connection; (void)shelve_id;
    log_error("% is not available on this server yet", "vesk_server_shelve_abort");
    return Vesk_Command_Error::INTERNAL_ERROR;
}
