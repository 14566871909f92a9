// The queue of user requests: creation and insertion, the processing step with its wait and its
// binding check, removal, lookup, and the one rule by which every kind reads a project or branch
// given as text.
#include "client/Vesk_Queued_Request.h"

#include <iterator>

#include "Dv_Enum_Names.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Plugin.h"
#include "client/Vesk_Request_Outcome.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Project.h"
#include "wire/Vesk_Command_Enums.h"
#include "wire/Vesk_Record_Print.h"
#include "workspace/Vesk_Workspace.h"

#define VESK_QUEUED_REQUEST_KIND_NAME(NAME, NUMBER, DATA) DV_ENUM(NAME),
VESK_ENUM_NAMES(Vesk_Queued_Request_Type, false, VESK_QUEUED_REQUEST_KINDS(VESK_QUEUED_REQUEST_KIND_NAME))
#undef VESK_QUEUED_REQUEST_KIND_NAME

namespace {

// The step of a request whose kind has none here (a feature not built, or a type no builder
// makes): it ends at once.
bool unbuilt_kind_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    vesk_client_fail_request(client, request->id, Vesk_Command_Error::NONE,
                             "Queued request % is not supported by this version, ignoring",
                             vesk_queued_request_type_tprint(request->type));
    return true;
}

// The names the binding messages show; an id the replica does not hold shows as its tag.
std::string_view project_name_tprint(Vesk_Client *client, uint32_t project_id) {
    Vesk_Project *project = vesk_client_get_project(client, project_id);
    return project ? std::string_view(project->data.name) : vesk_project_id_tprint(project_id);
}

std::string_view branch_name_tprint(Vesk_Project *project, uint32_t branch_id) {
    Vesk_Branch *branch = project ? vesk_project_get_branch(project, branch_id) : nullptr;
    return branch ? std::string_view(branch->data.name) : vesk_tprint("[branch:%]", branch_id);
}

// Whether the workspace stands on the project and branch the request is bound to; logs why not.
bool request_binding_holds(Vesk_Client *client, const Vesk_Queued_Request &request) {
    if (request.project_id == 0) return true;
    std::string_view kind = vesk_queued_request_type_tprint(request.type);
    Vesk_Project *current_project = nullptr;
    Vesk_Branch *current_branch = vesk_client_get_branch(client, current_project);
    if (!current_project || client->workspace->project_id != request.project_id) {
        vesk_client_fail_request(client, request.id, Vesk_Command_Error::NONE,
                                 "Queued request % requires being on project %, aborting.", kind,
                                 project_name_tprint(client, request.project_id));
        return false;
    }
    if (request.branch_id != 0 && (!current_branch || client->workspace->branch_id != request.branch_id)) {
        vesk_client_fail_request(client, request.id, Vesk_Command_Error::NONE,
                                 "Queued request % requires being on branch %, aborting.", kind,
                                 branch_name_tprint(current_project, request.branch_id));
        return false;
    }
    return true;
}

}  // namespace

std::string_view vesk_queued_request_type_tprint(Vesk_Queued_Request_Type type) {
    std::string text;
    vesk_enum_print(text, type);
    return vesk_tprint("%", text);
}

// A fresh data record of the request's kind.
static void queued_request_make_data(Vesk_Queued_Request &request) {
    switch (request.type) {
#define VESK_QUEUED_REQUEST_KIND_EMPLACE(NAME, NUMBER, DATA) \
    case Vesk_Queued_Request_Type::NAME: request.data.emplace<NUMBER + 1>(); return;
        VESK_QUEUED_REQUEST_KINDS(VESK_QUEUED_REQUEST_KIND_EMPLACE)
#undef VESK_QUEUED_REQUEST_KIND_EMPLACE
    }
    request.data.emplace<0>();
}

// =================================================================================================
// Creation and insertion
// =================================================================================================

Vesk_Queued_Request *vesk_queued_request_create(Vesk_Client *client, Vesk_Queued_Request_Type type, uint32_t project_id,
                                                uint32_t branch_id) {
    Vesk_Client_Request_Queue &queue = client->request_queue;
    Vesk_Queued_Request request;
    request.id = ++queue.last_request_id;
    request.type = type;
    request.project_id = project_id;
    request.branch_id = branch_id;
    request.proc = unbuilt_kind_request_step;
    queued_request_make_data(request);
    // Made by a step or a response handler: it is part of the work of the request they work for.
    vesk_request_outcome_begin(client, request.id, type, queue.current_request_id);

    if (queue.is_processing) {
        queue.requests_waiting_add.push_back(std::move(request));
        return &queue.requests_waiting_add.back();
    }
    // In front of the request the client works for (a response handler's), else at the end.
    size_t index = queue.requests.size();
    if (queue.current_request_id != 0) {
        for (size_t i = 0; i < queue.requests.size(); i++) {
            if (queue.requests[i].id == queue.current_request_id) {
                index = i;
                break;
            }
        }
    }
    auto inserted = queue.requests.insert(queue.requests.begin() + (std::ptrdiff_t)index, std::move(request));
    return &*inserted;
}

// =================================================================================================
// Processing
// =================================================================================================

void vesk_client_process_queued_requests(Vesk_Client *client) {
    Vesk_Client_Request_Queue &queue = client->request_queue;
    if (queue.requests.empty()) return;
    Vesk_Queued_Request *head = &queue.requests.front();
    // An online head waits for the connection and its login, and so does everything behind it; so
    // does the removal of a finished head.
    if (!head->can_run_offline && !vesk_client_can_run_online_request(client)) return;
    client->is_working = true;
    std::string_view kind = vesk_queued_request_type_tprint(head->type);

    switch (head->state) {
    case Vesk_Queued_Request_State::FINISHED:
        vesk_log(Vesk_Log_Level::DEBUG, "Finished processing queued request % (id: %)", kind, head->id);
        vesk_request_outcome_end(client, head->id);
        vesk_queued_request_reset(client, head);
        queue.requests.erase(queue.requests.begin());
        return;
    case Vesk_Queued_Request_State::NONE:
        vesk_log(Vesk_Log_Level::DEBUG, "Started processing queued request % (id: %)", kind, head->id);
        head->state = Vesk_Queued_Request_State::RUNNING;
        vesk_request_outcome_start(client, head->id);
        break;
    case Vesk_Queued_Request_State::RUNNING: break;
    default: return;
    }

    if (!request_binding_holds(client, *head)) {
        vesk_log(Vesk_Log_Level::DEBUG, "Cannot process queued request %", kind);
        head->state = Vesk_Queued_Request_State::FINISHED;
        return;
    }

    uint64_t previous_request_id = queue.current_request_id;
    queue.current_request_id = head->id;
    queue.is_processing = true;
    // Requests made by the step wait aside, so the head stays where it is while the step runs.
    if (head->proc(client, head)) head->state = Vesk_Queued_Request_State::FINISHED;
    if (!queue.requests_waiting_add.empty()) {
        queue.requests.insert(queue.requests.begin(), std::make_move_iterator(queue.requests_waiting_add.begin()),
                              std::make_move_iterator(queue.requests_waiting_add.end()));
        std::vector<Vesk_Queued_Request>().swap(queue.requests_waiting_add);
    }
    queue.is_processing = false;
    queue.current_request_id = previous_request_id;
}

// =================================================================================================
// Removal and lookup
// =================================================================================================

void vesk_queued_request_reset(Vesk_Client *client, Vesk_Queued_Request *request) {
    if (request->type == Vesk_Queued_Request_Type::PLUGIN_REQUEST) vesk_client_plugin_request_release(client, request);
    queued_request_make_data(*request);
}

Vesk_Queued_Request *vesk_client_request_queue_get(Vesk_Client *client, uint64_t request_id, bool search_also_waiting) {
    Vesk_Client_Request_Queue &queue = client->request_queue;
    for (Vesk_Queued_Request &request : queue.requests)
        if (request.id == request_id) return &request;
    if (search_also_waiting) {
        for (Vesk_Queued_Request &request : queue.requests_waiting_add)
            if (request.id == request_id) return &request;
    }
    return nullptr;
}

// =================================================================================================
// The workspace a request works on
// =================================================================================================

void vesk_client_workspace_binding(const Vesk_Client *client, uint32_t &project_id, uint32_t &branch_id) {
    project_id = client->workspace ? client->workspace->project_id : 0;
    branch_id = client->workspace ? client->workspace->branch_id : 0;
}

Vesk_Workspace *vesk_client_request_workspace(Vesk_Client *client, const Vesk_Queued_Request *request) {
    if (!client->workspace) {
        vesk_client_fail_current(client, "Queued request % needs a workspace, ignoring",
                                 vesk_queued_request_type_tprint(request->type));
    }
    return client->workspace.get();
}

// =================================================================================================
// A project or branch given as text
// =================================================================================================

uint32_t vesk_queued_request_read_id(std::string_view id_or_name) {
    size_t first = id_or_name.find_first_not_of(" \t");
    if (first == std::string_view::npos) return 0;
    return vesk_string_to_id<uint32_t>(id_or_name.substr(first), 0);
}

Vesk_Project *vesk_client_find_project(Vesk_Client *client, std::string_view project_id_or_name, uint32_t &id) {
    id = vesk_queued_request_read_id(project_id_or_name);
    if (id != 0) return vesk_client_get_project(client, id);
    // Placeholders for projects the replica has not received have no name: nothing matches empty.
    if (project_id_or_name.empty()) return nullptr;
    return vesk_project_db_get(&client->project_db, project_id_or_name);
}

Vesk_Branch *vesk_project_find_branch(Vesk_Project *project, std::string_view branch_id_or_name, uint32_t &id) {
    id = vesk_queued_request_read_id(branch_id_or_name);
    if (id != 0) return vesk_project_get_branch(project, id);
    if (branch_id_or_name.empty()) return nullptr;
    return vesk_project_get_branch(project, branch_id_or_name);
}
