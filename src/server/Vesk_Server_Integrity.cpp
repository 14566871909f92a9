// Integrity checks requested by an administrator: CHECK_INTEGRITY checks the stored contents of
// one project's committed changelists a slice at a time, one response per slice, so that a long
// check shares the server with every other connection. The running checks live in the server's
// `integrity_checks`, at most one per project; a check ends when it is finished, when a slice
// fails, or when its connection goes (teardown calls vesk_server_remove_check_integrity). The
// start-up check of every project is in Vesk_Server.cpp and shares the store's per-changelist
// check with this one.
//
// A check's life: (none) --first CHECK_INTEGRITY of the project--> running --slice--> running
// (request stays at the head) | finished (removed) | failed (removed as aborted); running
// --connection closed--> removed as aborted.
#include <algorithm>
#include <limits>

#include "base/Vesk_Clock.h"
#include "server/Vesk_Server.h"

// A slice's results must fit one message: 12 bytes each within the 65,332-byte payload budget.
constexpr int64_t INTEGRITY_MAX_RESULTS_PER_RESPONSE = 5443;

static Vesk_Server_Integrity_Check *find_check(Vesk_Server &server, uint32_t project_id, size_t *at = nullptr) {
    for (size_t i = 0; i < server.integrity_checks.size(); i++)
        if (server.integrity_checks[i]->project_id == project_id) {
            if (at) *at = i;
            return server.integrity_checks[i];
        }
    return nullptr;
}

// ---- One slice of a check -----------------------------------------------------------------------

Vesk_Command_Error vesk_server_check_integrity(Vesk_Server &server, Vesk_Server_Integrity_Check &integrity_check,
                                               Vesk_Connection &client_connection,
                                               Vesk_Check_Integrity_Response &check_integrity_response) {
    Vesk_Server_Integrity_Check &check = integrity_check;
    Vesk_Check_Integrity_Response &response = check_integrity_response;
    Vesk_Project *project = vesk_server_get_project(server, check.project_id);
    if (!project) {
        response.finished = true;
        return Vesk_Command_Error::PROJECT_UNKNOWN_ID;
    }
    int64_t last = (int64_t)project->cl_db.cl_entries.size();
    int64_t allowance = std::min({check.num_cls_can_check - check.num_checked,
                                  last - (int64_t)check.current_shelf_id.cl_id + 1, INTEGRITY_MAX_RESULTS_PER_RESPONSE});
    if (allowance > 0) response.cls_checked.reserve((size_t)allowance);

    while (allowance > 0) {
        uint32_t cl_id = check.current_shelf_id.cl_id;
        if (cl_id == 0 || cl_id > project->cl_db.cl_entries.size()) {
            vesk_connection_log(Vesk_Log_Level::ERROR, client_connection,
                                "While performing integrity check found missing changelist entry, which should never "
                                "happen, which means that project % is most likely corrupted! Changelist in question "
                                "was %, aborting",
                                project->data.name, vesk_shelf_id_tprint(check.current_shelf_id));
            response.finished = true;
            return Vesk_Command_Error::CHANGELIST_MISSING;
        }
        const Vesk_Changelist_Entry &entry = project->cl_db.cl_entries[cl_id - 1];
        if (entry.commit_id != 0) {
            check.current_shelf_id = {cl_id, 0};
            Vesk_Integrity_Verdict verdict = vesk_project_check_integrity(project, check, client_connection.id);
            check.num_checked++;
            if (verdict.integrity == Vesk_Changelist_Integrity::PASSED) check.num_passed++;
            allowance--;
            response.cls_checked.push_back({cl_id, verdict.asset_id_with_error, verdict.integrity});
        }
        check.current_shelf_id = {cl_id + 1, 0};
        if ((int64_t)check.current_shelf_id.cl_id > last) break;
        // Tested after every changelist, checked or skipped, so each slice moves on by at least one.
        if (!vesk_has_time_left_in_tick()) break;
    }
    response.finished = (int64_t)check.current_shelf_id.cl_id > last || check.num_checked >= check.num_cls_can_check;
    return Vesk_Command_Error::NONE;
}

// ---- The command --------------------------------------------------------------------------------

Vesk_Command_Error vesk_server_handle_check_integrity(Vesk_Server &server, Vesk_Connection &connection,
                                                      Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                      Vesk_Server_Command_Context &context) {
    // The dispatcher has refused everyone but an ADMIN.
    const Vesk_Check_Integrity_Request &check_request = request.data.check_integrity;
    Vesk_Check_Integrity_Response &check_response = response.data.check_integrity;
    Vesk_Server_Integrity_Check *check = find_check(server, check_request.project_id);
    if (!check) {
        Vesk_Project *project = context.project;
        check = new Vesk_Server_Integrity_Check();
        if (!vesk_integrity_check_init(*check)) {
            delete check;
            vesk_connection_log(Vesk_Log_Level::ERROR, connection,
                                "Failed to set up the integrity check of project %, nothing was checked",
                                project->data.name);
            return Vesk_Command_Error::INTERNAL_ERROR;
        }
        check->connection_id = connection.id;
        check->user_id = connection.user_id;
        check->project_id = project->data.id;
        check->current_shelf_id = {std::max<uint32_t>(check_request.from_cl_id, 1), 0};
        check->num_cls_can_check = check_request.num_cls_can_check > 0 ? check_request.num_cls_can_check
                                                                       : std::numeric_limits<int64_t>::max();
        server.integrity_checks.push_back(check);
    }
    check_response.user_id_performing_check = check->user_id;
    if (check->connection_id != connection.id) return Vesk_Command_Error::INTEGRITY_CHECK_ONGOING;

    uint32_t project_id = check->project_id;
    Vesk_Command_Error error = vesk_server_check_integrity(server, *check, connection, check_response);
    if (error != Vesk_Command_Error::NONE) {
        vesk_server_remove_check_integrity(server, project_id, connection, true);
        return error;
    }
    if (check_response.finished) {
        vesk_server_remove_check_integrity(server, project_id, connection, false);
        return Vesk_Command_Error::NONE;
    }
    context.remove_request = false;
    return Vesk_Command_Error::NONE;
}

void vesk_server_remove_check_integrity(Vesk_Server &server, uint32_t project_id, Vesk_Connection &connection,
                                        bool was_aborted) {
    size_t at = 0;
    Vesk_Server_Integrity_Check *check = find_check(server, project_id, &at);
    if (!check) return;
    if (was_aborted)
        vesk_connection_log(Vesk_Log_Level::INFO, connection, "Aborting integrity check for project id %", project_id);
    vesk_integrity_check_deinit(*check);
    delete check;
    // The list keeps no order.
    server.integrity_checks[at] = server.integrity_checks.back();
    server.integrity_checks.pop_back();
}
