// Project and branch requests of the queue: add a project, edit a project's name and state, edit a
// branch's name, state and colour. Each step sends one command; the server's refusal fails the
// request, and its success brings an admin-log synchronisation in the request's name, so that a
// request ended DONE means the replica already shows the change.
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Queued_Request.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Project.h"

// =================================================================================================
// Builders
// =================================================================================================

uint64_t vesk_client_queue_project_add(Vesk_Client *client, std::string_view name) {
    // Building a request sends nothing by itself: it stores the wanted values with the request,
    // names the step that will send them and hands back the id by which the caller can follow it.
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::PROJECT_ADD, 0, 0);
    // The name is stored unchecked; the step refuses an empty one, so the caller learns of it from
    // the request's outcome and not from the returned id.
    vesk_queued_request_data<Vesk_Queued_Project_Add>(request).name = name;
    request->proc = vesk_project_add_request_step;
    return request->id;
}

// The project is kept as an id, not as a pointer, and looked up when the step runs, so a project
// the replica does not know is refused then and not here.
uint64_t vesk_client_queue_project_edit(Vesk_Client *client, uint32_t project_id, std::string_view name,
                                        Vesk_Project_State state) {
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::PROJECT_EDIT, 0, 0);
    Vesk_Queued_Project_Edit &data = vesk_queued_request_data<Vesk_Queued_Project_Edit>(request);
    data.project_id = project_id;
    data.name = name;
    data.state = state;
    request->proc = vesk_project_edit_request_step;
    return request->id;
}

uint64_t vesk_client_queue_branch_edit(Vesk_Client *client, uint32_t project_id, uint32_t branch_id, std::string_view name,
                                       Vesk_Branch_State state, uint32_t color) {
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::BRANCH_EDIT, 0, 0);
    Vesk_Queued_Branch_Edit &data = vesk_queued_request_data<Vesk_Queued_Branch_Edit>(request);
    data.project_id = project_id;
    data.branch_id = branch_id;
    data.name = name;
    data.state = state;
    data.color = color;
    // The step reads the data back as Vesk_Queued_Branch_Edit, so the data type filled in above
    // and the step set here must change together.
    request->proc = vesk_branch_edit_request_step;
    return request->id;
}

// =================================================================================================
// Steps
// =================================================================================================

bool vesk_project_add_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    const Vesk_Queued_Project_Add &data = vesk_queued_request_data<Vesk_Queued_Project_Add>(request);
    // An empty name ends the request here, before a command is sent.
    if (data.name.empty()) {
        vesk_client_fail_current(client, "Cannot add a project without a name");
        return true;
    }
    vesk_client_add_project(client, data.name);
    return true;
}

// Both ways out return true: a refusal is carried by the failure set on the current request, not
// by the return value.
bool vesk_project_edit_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    const Vesk_Queued_Project_Edit &data = vesk_queued_request_data<Vesk_Queued_Project_Edit>(request);
    if (!vesk_client_get_project(client, data.project_id)) {
        vesk_client_fail_current(client, "Cannot edit project %: the replica does not know it", data.project_id);
        return true;
    }
    vesk_client_edit_project(client, data.project_id, data.name, data.state);
    return true;
}

bool vesk_branch_edit_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    const Vesk_Queued_Branch_Edit &data = vesk_queued_request_data<Vesk_Queued_Branch_Edit>(request);
    // The lookup wants a place for the branch's project; the step has no further use for it, since
    // the command below takes ids.
    Vesk_Project *project = nullptr;
    if (!vesk_client_get_branch(client, data.project_id, data.branch_id, project)) {
        vesk_client_fail_current(client, "Cannot edit branch % of project %: the replica does not know it", data.branch_id,
                                 data.project_id);
        return true;
    }
    // Name, state and colour go out together as the caller gave them; nothing here compares them
    // with the replica's values or fills one in.
    vesk_client_edit_branch(client, data.project_id, data.branch_id, data.name, data.state, data.color);
    return true;
}
