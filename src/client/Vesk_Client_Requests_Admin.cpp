// Administration requests of the queue: the admin-log and project synchronisations, firewall edits,
// reading and writing the server configuration, maintenance and the integrity check. Each step
// checks what the client can check, sends one command and is done in its first call; whether the
// user may do it is the server's decision.
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Queued_Request.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_Server_Config.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Command_Enums.h"
#include "workspace/Vesk_Workspace.h"

// =================================================================================================
// Builders
// =================================================================================================

uint64_t vesk_client_queue_admin_log_sync(Vesk_Client *client, bool sync_project, Vesk_Client_Print_Mask print_mask,
                                          std::string_view project_id_or_name, uint32_t cl_id) {
    // The two zeros are the project and branch the request would be bound to; zero for both leaves
    // it unbound, so it belongs to no workspace branch.
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::ADMIN_LOG_SYNC, 0, 0);
    // The payload type named here has to be the one the step asks for later:
    // vesk_admin_log_sync_request_step reads the same Vesk_Queued_Admin_Log_Sync back out of the
    // request.
    Vesk_Queued_Admin_Log_Sync &data = vesk_queued_request_data<Vesk_Queued_Admin_Log_Sync>(request);
    data.print_mask = print_mask;
    data.project_id_or_name = project_id_or_name;
    data.cl_id = cl_id;
    data.sync_project = sync_project;
    request->proc = vesk_admin_log_sync_request_step;
    return request->id;
}

// The address text is stored as given, with no check of its form here or in the step.
uint64_t vesk_client_queue_firewall_edit(Vesk_Client *client, std::string_view ip, bool is_adding, bool to_whitelist) {
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::FIREWALL_EDIT, 0, 0);
    Vesk_Queued_Firewall_Edit &data = vesk_queued_request_data<Vesk_Queued_Firewall_Edit>(request);
    data.ip = ip;
    data.is_adding = is_adding;
    data.to_whitelist = to_whitelist;
    request->proc = vesk_firewall_edit_request_step;
    return request->id;
}

// Shares the SERVER_CONFIG type with the writing request below. The step stored in `proc` is what
// tells the two apart, and a read has no data to fill in.
uint64_t vesk_client_queue_get_server_config(Vesk_Client *client) {
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::SERVER_CONFIG, 0, 0);
    request->proc = vesk_server_config_get_request_step;
    return request->id;
}

uint64_t vesk_client_queue_set_server_config(Vesk_Client *client, const Vesk_Server_Config &config) {
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::SERVER_CONFIG, 0, 0);
    // The whole configuration is copied into the request, because the step runs in a later update,
    // when the caller's object may be gone.
    vesk_queued_request_data<Vesk_Queued_Server_Config>(request).config = config;
    request->proc = vesk_server_config_set_request_step;
    return request->id;
}

uint64_t vesk_client_queue_project_sync(Vesk_Client *client, uint32_t project_id) {
    // Without a workspace the id stays 0 and the next line refuses it, so a caller may pass 0
    // without checking for a workspace first.
    if (project_id == 0 && client->workspace) project_id = client->workspace->project_id;
    if (project_id == 0) return 0;
    // The id goes on as text, so both overloads share one step: id 7 becomes "7", which the step
    // looks up again as an id or a name. The text is in temporary storage and is needed just until
    // the other overload has copied it.
    return vesk_client_queue_project_sync(client, vesk_tprint("%", project_id));
}

// The text is not looked up here. The project is searched for when the step runs, against the
// projects the client knows at that moment.
uint64_t vesk_client_queue_project_sync(Vesk_Client *client, std::string_view project_id_or_name) {
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::PROJECT_SYNC, 0, 0);
    vesk_queued_request_data<Vesk_Queued_Project_Sync>(request).project_id_or_name = project_id_or_name;
    request->proc = vesk_project_sync_request_step;
    return request->id;
}

// Both flags travel unchanged to the server; neither this builder nor the step refuses a request
// with both of them false.
uint64_t vesk_client_queue_maintenance(Vesk_Client *client, std::string_view project_id_or_name, bool free_cls,
                                       bool free_manifests) {
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::MAINTENANCE, 0, 0);
    Vesk_Queued_Maintenance &data = vesk_queued_request_data<Vesk_Queued_Maintenance>(request);
    data.project_id_or_name = project_id_or_name;
    data.free_cls = free_cls;
    data.free_manifests = free_manifests;
    request->proc = vesk_maintenance_request_step;
    return request->id;
}

uint64_t vesk_client_queue_check_integrity(Vesk_Client *client, std::string_view project_id_or_name,
                                           uint32_t from_cl_id, int64_t num_cls_can_check) {
    // The empty text is caught before a request is created, so a refusal leaves nothing behind in
    // the queue. Whether the project exists and has the starting changelist is checked in the
    // step.
    if (project_id_or_name.empty()) {
        vesk_client_fail_current(client, "No project id or name passed.");
        return 0;
    }
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::CHECK_INTEGRITY, 0, 0);
    Vesk_Queued_Check_Integrity &data = vesk_queued_request_data<Vesk_Queued_Check_Integrity>(request);
    data.from_cl_id = from_cl_id;
    data.num_cls_can_check = num_cls_can_check;
    data.project_id_or_name = project_id_or_name;
    request->proc = vesk_check_integrity_request_step;
    return request->id;
}

// =================================================================================================
// Steps
// =================================================================================================

bool vesk_admin_log_sync_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Vesk_Queued_Admin_Log_Sync &data = vesk_queued_request_data<Vesk_Queued_Admin_Log_Sync>(request);
    // All the work is handed to the client's admin-log synchronisation. The step returns true
    // straight after, which ends its part without waiting here for an answer.
    vesk_client_sync_admin_log(client, data.sync_project, data.print_mask, data.project_id_or_name, data.cl_id);
    return true;
}

bool vesk_firewall_edit_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Vesk_Queued_Firewall_Edit &data = vesk_queued_request_data<Vesk_Queued_Firewall_Edit>(request);
    Vesk_Command_Request command;
    command.type = Vesk_Command_Type::FIREWALL_EDIT;
    // The text can be moved out rather than copied because the step returns true on this first
    // call and does not need it again.
    command.data.firewall_edit.ip = std::move(data.ip);
    command.data.firewall_edit.is_adding = data.is_adding;
    command.data.firewall_edit.to_whitelist = data.to_whitelist;
    // A moved-from string holds an unspecified value; clearing it gives the request a definitely
    // empty one.
    data.ip.clear();
    vesk_client_push_request(client, command);
    return true;
}

bool vesk_server_config_get_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    (void)request;
    Vesk_Command_Request command;
    command.type = Vesk_Command_Type::SERVER_CONFIG;
    // The same command type reads and writes the configuration, and this flag decides which. A
    // read leaves the command's `config` as it was constructed.
    command.data.server_config.is_reading = true;
    vesk_client_push_request(client, command);
    return true;
}

bool vesk_server_config_set_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Vesk_Command_Request command;
    command.type = Vesk_Command_Type::SERVER_CONFIG;
    command.data.server_config.is_reading = false;
    // Moving spares a second copy of the configuration: the builder already made the request's own
    // one, and this step runs to its end in one call.
    command.data.server_config.config = std::move(vesk_queued_request_data<Vesk_Queued_Server_Config>(request).config);
    // Like the address of a firewall edit, the moved-from port text is brought back to a known
    // empty state.
    vesk_queued_request_data<Vesk_Queued_Server_Config>(request).config.port.clear();
    vesk_client_push_request(client, command);
    return true;
}

bool vesk_project_sync_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    std::string_view project_id_or_name = vesk_queued_request_data<Vesk_Queued_Project_Sync>(request).project_id_or_name;
    Vesk_Project *project = vesk_client_get_project_by_id_or_name(client, project_id_or_name);
    // The lookup turns the text into a project record and the synchronisation is asked for by that
    // record's id. When no project is found nothing is sent, and the step still ends.
    if (project) vesk_client_sync_project(client, project->data.id);
    return true;
}

bool vesk_maintenance_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Vesk_Queued_Maintenance &data = vesk_queued_request_data<Vesk_Queued_Maintenance>(request);
    Vesk_Project *project = vesk_client_get_project_by_id_or_name(client, data.project_id_or_name);
    // The command carries a numeric project id, so without a project record there is nothing to
    // send.
    if (!project) return true;
    Vesk_Command_Request command;
    command.type = Vesk_Command_Type::MAINTENANCE;
    command.data.maintenance.project_id = project->data.id;
    command.data.maintenance.free_cls = data.free_cls;
    command.data.maintenance.free_manifests = data.free_manifests;
    vesk_client_push_request(client, command);
    return true;
}

// Checks the range against the client's own copy of the project, clears old results when the check
// starts at changelist 1, then sends the command. The clearing comes before the sending, so the
// counts start at zero for the new check.
bool vesk_check_integrity_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Vesk_Queued_Check_Integrity &data = vesk_queued_request_data<Vesk_Queued_Check_Integrity>(request);
    Vesk_Project *project = vesk_client_get_project_by_id_or_name(client, data.project_id_or_name);
    if (!project) return true;
    // Changelist ids are taken to run from 1 to the number of entries, so this count is also the
    // last valid id.
    uint64_t num_cls = project->cl_db.cl_entries.size();
    // The range test below would refuse an empty project too, as no id lies between 1 and 0; this
    // test comes first to give a clearer reason.
    if (num_cls == 0) {
        vesk_client_fail_current(client, "Project % has no changelists", project->data.name);
        return true;
    }
    // With 5 changelists the ids 1 to 5 pass, while 0 and 6 are refused with "last id is 5".
    if (data.from_cl_id == 0 || data.from_cl_id > num_cls) {
        vesk_client_fail_current(client, "Project % does not have a changelist with id % (last id is %)",
                                 project->data.name, data.from_cl_id, num_cls);
        return true;
    }
    // A check from the first changelist starts over: the results of an earlier one go.
    if (data.from_cl_id == 1) {
        auto found = client->projects_integrity.find(project->data.id);
        // A project with no earlier results has no entry, and none is created here.
        if (found != client->projects_integrity.end()) {
            Vesk_Project_Integrity &integrity = found->second;
            // One fresh record per changelist known now, replacing the old ones even if the
            // project has grown since. The two counters must go back to zero with them, or they
            // would count changelists whose records are gone.
            integrity.cls_integrity.assign(num_cls, {});
            integrity.num_checked = 0;
            integrity.num_passed = 0;
        }
    }
    Vesk_Command_Request command;
    command.type = Vesk_Command_Type::CHECK_INTEGRITY;
    command.data.check_integrity.project_id = project->data.id;
    command.data.check_integrity.from_cl_id = data.from_cl_id;
    command.data.check_integrity.num_cls_can_check = data.num_cls_can_check;
    vesk_client_push_request(client, command);
    return true;
}
