// Project, branch and tag commands, each written to the admin log first. Not built yet: every entry refuses.
#include "Vesk_Server.h"

// Refuses the project, branch and tag commands with INTERNAL_ERROR, each with a report that names
// the function. The handlers take a request and leave the response as it was; project creation
// takes a plain name instead and returns an id through a reference. No function here calls another
// or changes the server.
Vesk_Command_Error vesk_server_handle_project_add(Vesk_Server &server, Vesk_Connection &connection,
                                                  Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)server; (void)connection; (void)request; (void)response;
    // The name is a literal that fills the '%', so renaming the function means changing this text
    // too.
    log_error("% is not available on this server yet", "vesk_server_handle_project_add");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

Vesk_Command_Error vesk_server_handle_project_edit(Vesk_Server &server, Vesk_Connection &connection,
                                                   Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)server; (void)connection; (void)request; (void)response;
    log_error("% is not available on this server yet", "vesk_server_handle_project_edit");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

// The one handler here that is given a project, so its caller must have found the project before
// the call.
Vesk_Command_Error vesk_server_handle_branch_add(Vesk_Server &server, Vesk_Connection &connection,
                                                 Vesk_Project &project, Vesk_Command_Request &request,
                                                 Vesk_Command_Response &response) {
    (void)server; (void)connection; (void)project; (void)request; (void)response;
    log_error("% is not available on this server yet", "vesk_server_handle_branch_add");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

// Gets neither a project nor a branch from the caller: the request is the only argument that can
// say which branch is meant.
Vesk_Command_Error vesk_server_handle_branch_edit(Vesk_Server &server, Vesk_Connection &connection,
                                                  Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)server; (void)connection; (void)request; (void)response;
    log_error("% is not available on this server yet", "vesk_server_handle_branch_edit");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

Vesk_Command_Error vesk_server_handle_tag_add(Vesk_Server &server, Vesk_Connection &connection,
                                              Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)server; (void)connection; (void)request; (void)response;
    log_error("% is not available on this server yet", "vesk_server_handle_tag_add");
    return Vesk_Command_Error::INTERNAL_ERROR;
}

Vesk_Command_Error vesk_server_handle_tag_remove(Vesk_Server &server, Vesk_Connection &connection,
                                                 Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)server; (void)connection; (void)request; (void)response;
    log_error("% is not available on this server yet", "vesk_server_handle_tag_remove");
    // The code is the same for each refusal in this file; only the logged name tells them apart.
    return Vesk_Command_Error::INTERNAL_ERROR;
}

// Writes `project_id` even when it refuses: the 0 replaces whatever the caller had there, so an
// old id cannot pass for that of a new project. Callers still have to test the returned code.
Vesk_Command_Error vesk_server_create_project(Vesk_Server &server, Vesk_Connection &client_connection,
                                              std::string_view name, uint32_t &project_id) {
    (void)server; (void)client_connection; (void)name; project_id = 0;
    log_error("% is not available on this server yet", "vesk_server_create_project");
    return Vesk_Command_Error::INTERNAL_ERROR;
}
