// The answers to the administration commands: the server configuration, maintenance, the
// integrity check (a streamed answer, one batch of changelists per response), the firewall,
// users, projects, branches and tags. Most report in the log (which the command line prints) and
// bring the replica up to date with an admin log sync.
#include "Debug_Helper.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Requests.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Integrity.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_Server_Config.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Command_Enums.h"
#include "wire/Vesk_Record_Print.h"

namespace {

// Pairs a server answer with the request that caused it and turns the two into log lines and
// follow-up work on the client. Control enters at vesk_client_handle_admin_response, which checks
// that both have the same type and then runs a handler from the anonymous namespace or a short
// case of its own. The handlers read what was asked from the request and what came of it from the
// response, and look names up in the local replica, with a fallback text where it has no record.
// State that spans several answers lives in client->projects_integrity; the returned flag tells
// the caller whether the request is finished.
void queue_admin_log_sync(Vesk_Client *client, bool sync_project) {
    vesk_client_queue_admin_log_sync(client, sync_project, Vesk_Client_Print_Mask{}, "", 0);
}

// The project's name, or "id <n>" when the replica lacks it.
std::string_view project_name_tprint(Vesk_Client *client, uint32_t project_id) {
    Vesk_Project *project = vesk_client_get_project(client, project_id);
    return project ? vesk_tprint("%", project->data.name) : vesk_tprint("id %", project_id);
}

void handle_server_config(Vesk_Client *client, const Vesk_Command_Request &request, Vesk_Command_Response &response) {
    client->server_config = std::move(response.data.server_config.config);
    // The text is built from the client's copy because the line above has moved the config out of
    // the response, which must not be read for it any more.
    std::string_view text = vesk_server_config_tprint(client->server_config);
    vesk_log(Vesk_Log_Level::INFO, "%\n%", request.data.server_config.is_reading ? "Server config:" : "Server config updated:",
             Vesk_Log_Lines{text});
    // The workspace keeps the port it was set up with: a port the server reports is not taken
    // over, so what the server sends never decides where the client connects.
}

void handle_maintenance(Vesk_Client *client, const Vesk_Command_Request &request, const Vesk_Command_Response &response) {
    const Vesk_Maintenance_Response &answer = response.data.maintenance;
    // The answer carries just the counts, so the project is named from the id in the request.
    vesk_client_log(Vesk_Log_Level::INFO, client, "Freed % cls and % manifests for project %", answer.num_freed_cls,
                    answer.num_freed_manifests, project_name_tprint(client, request.data.maintenance.project_id));
}

// Runs once per batch and adds to the totals kept for the project. False means that more batches
// are to come, and the dispatcher hands that on to its caller; true ends the request. A project
// the replica lacks still gets its result lines, but no table and no totals.
bool handle_check_integrity(Vesk_Client *client, const Vesk_Command_Request &request, const Vesk_Command_Response &response) {
    const Vesk_Check_Integrity_Response &answer = response.data.check_integrity;
    uint32_t project_id = request.data.check_integrity.project_id;
    Vesk_Project *project = vesk_client_get_project(client, project_id);
    Vesk_Project_Integrity *integrity = nullptr;
    if (project) {
        // The first batch creates the entry and later ones find it again, so the counts carry on
        // from batch to batch. The client's map owns the entry and the project merely points to
        // it, so the entry must not be erased while project->integrity is in use.
        auto [entry, made] = client->projects_integrity.try_emplace(project_id);
        integrity = &entry->second;
        // Sized once, from the changelists the replica knows when the entry is made, with one slot
        // for each. Resizing is tied to the creation of the entry, so a later batch keeps the
        // table as it stands.
        if (made) integrity->cls_integrity.resize(project->cl_db.cl_entries.size());
        project->integrity = integrity;
        integrity->num_checked += (int64_t)answer.cls_checked.size();
    }
    for (const Vesk_Check_Integrity_Response_Cl_Checked &checked : answer.cls_checked) {
        bool passed = checked.integrity == Vesk_Changelist_Integrity::PASSED;
        if (integrity) {
            // Changelist ids start at 1 and slots at 0: with 10 slots, id 1 goes to slot 0 and id
            // 10 to slot 9. Id 0 would wrap around and id 11 would write past the end, so both are
            // skipped here, though they still count in num_checked and, if passed, in num_passed.
            if (checked.cl_id >= 1 && checked.cl_id <= integrity->cls_integrity.size())
                integrity->cls_integrity[checked.cl_id - 1] = {checked.asset_id_with_error, checked.integrity};
            if (passed) integrity->num_passed++;
        }
        std::string_view shelf = vesk_shelf_id_tprint(checked.cl_id, 0);
        if (passed) {
            vesk_log(Vesk_Log_Level::INFO, "[  OK  ] % passed integrity check", shelf);
        } else {
            // An asset id of 0 means that no single asset is to blame, because the check could not
            // get as far as the assets.
            std::string_view where =
                checked.asset_id_with_error != 0
                    ? vesk_tprint("on %", vesk_asset_id_tprint(checked.asset_id_with_error))
                    : std::string_view("before starting (i.e. couldn't find / open changelist / changelist revision / manifest)");
            vesk_client_fail_current(client, "[FAILED] % failed integrity check %", shelf, where);
        }
    }
    if (!answer.finished) return false;
    // The totals cover every batch added to the entry, not just this last one: batches of 50 and
    // 20 with one failure give 69/70 and the warning.
    if (integrity) {
        vesk_log(Vesk_Log_Level::INFO, "Integrity check finished: %/% passed", integrity->num_passed, integrity->num_checked);
        if (integrity->num_passed != integrity->num_checked)
            vesk_log(Vesk_Log_Level::WARN,
                     "A project that didn't pass all integrity checks most likely means that it is corrupted! Please "
                     "check your server logs and restore your latest working backup");
    }
    return true;
}

// "[user:<id>]", "[user:unkown]" for 0.
std::string_view user_short_tprint(uint32_t user_id) { return vesk_user_tag_tprint(user_id); }

// Reports by how many users were asked for. One user gets a specific reason, worked out from the
// replica because the answer lists just the failed ids; several get a summary. For 5 asked and 2
// failed it logs 3 resets, names the 2 and queues a sync. An empty request logs nothing and queues
// nothing.
void handle_reset_passwords(Vesk_Client *client, const Vesk_Command_Request &request, const Vesk_Command_Response &response) {
    const std::vector<uint32_t> &asked = request.data.user_reset_password.user_ids;
    const std::vector<uint32_t> &failed = response.data.user_reset_password.failed_user_ids;
    if (asked.size() == 1) {
        std::string_view who = user_short_tprint(asked[0]);
        const Vesk_User *user = vesk_user_db_get(client->user_db, asked[0]);
        const Vesk_User *own = vesk_user_db_get(client->user_db, client->connection->user_id);
        if (failed.empty()) {
            vesk_client_log(Vesk_Log_Level::INFO, client, "Reset password for %", who);
        } else if (!user) {
            // This test must stay ahead of the role comparison, which dereferences user.
            vesk_client_log_fail(client, "Failed to reset password for %, user doesn't seem to exist", who);
        } else if (own && (uint8_t)own->data.role < (uint8_t)user->data.role) {
            // A smaller role value counts as fewer permissions here. If the replica has no record
            // of our own user, the comparison is skipped and the reason is reported as unknown.
            vesk_client_log_fail(client,
                                 "Failed to reset password for %, we have don't have enough permissions (our role is % and "
                                 "the other user is %)",
                                 who, vesk_user_role_tprint(own->data.role), vesk_user_role_tprint(user->data.role));
        } else {
            vesk_client_log_fail(client, "Failed to reset password for % for unknown reason...", who);
        }
    } else if (!asked.empty()) {
        // Taking "more failed than asked" here as well keeps the unsigned subtraction in the next
        // branch from wrapping around.
        if (failed.size() >= asked.size()) {
            vesk_client_log_fail(client,
                                 "Failed to reset password for all users. Maybe not enough permissions to do so? Only an "
                                 "Admin can reset a password of another Admin.");
        } else if (!failed.empty()) {
            vesk_client_log(Vesk_Log_Level::INFO, client, "Reset password for % users",
                            (int64_t)(asked.size() - failed.size()));
            std::string names;
            for (size_t i = 0; i < failed.size(); i++) {
                if (i > 0) names += ", ";
                names += user_short_tprint(failed[i]);
            }
            vesk_client_log_fail(client,
                                 "Failed to reset password for % users (%). Maybe not enough permissions to do so? Only an "
                                 "Admin can reset a password of another Admin.",
                                 (int64_t)failed.size(), names);
        } else {
            vesk_client_log(Vesk_Log_Level::INFO, client, "Reset password for % users", (int64_t)asked.size());
        }
    }
    // True as soon as one reset went through; when all failed, there is no change to fetch.
    if (failed.size() < asked.size()) queue_admin_log_sync(client, true);
}

void handle_branch_add(Vesk_Client *client, const Vesk_Command_Request &request, const Vesk_Command_Response &response) {
    const Vesk_Branch_Add_Request &asked = request.data.branch_add;
    Vesk_Project *project = vesk_client_get_project(client, asked.project_id);
    // A root id of 0 is not looked up. Without the project, the root changelist or its branch, the
    // message falls back to the name alone; the branch exists on the server either way.
    Vesk_Changelist *root = project && asked.root_cl_id != 0 ? vesk_project_get_cl(project, asked.root_cl_id) : nullptr;
    Vesk_Branch *root_branch = root ? vesk_project_get_branch(project, root->branch_id) : nullptr;
    if (root_branch)
        vesk_log(Vesk_Log_Level::INFO, "Branch % created from {%:%}", asked.name, root_branch->data.name, asked.root_cl_id);
    else
        vesk_log(Vesk_Log_Level::INFO, "Branch % created (missing data locally)", asked.name);
    // Queued ahead of the switch, which refers to the new branch by the id the server has just
    // given it, an id the replica has yet to learn.
    queue_admin_log_sync(client, true);
    if (asked.auto_switch)
        vesk_client_queue_switch_branch(client, vesk_tprint("%", asked.project_id),
                                        vesk_tprint("%", response.data.branch_add.branch_id));
}

void handle_branch_edit(Vesk_Client *client, const Vesk_Command_Request &request) {
    const Vesk_Branch_Edit_Request &asked = request.data.branch_edit;
    Vesk_Project *project = nullptr;
    // Also fills in project, which starts out null; the message reads project->data.name just when
    // a branch was found.
    Vesk_Branch *branch = vesk_client_get_branch(client, asked.project_id, asked.branch_id, project);
    if (branch)
        vesk_log(Vesk_Log_Level::DEBUG, "Branch % from project % from edited successfully", branch->data.name,
                 project->data.name);
    else
        vesk_log(Vesk_Log_Level::DEBUG, "Branch id % edited successfully", asked.branch_id);
    queue_admin_log_sync(client, true);
}

void handle_tag_add(Vesk_Client *client, const Vesk_Command_Request &request, const Vesk_Command_Response &response) {
    const Vesk_Tag_Add_Request &asked = request.data.tag_add;
    // The changelist that held the tag until now, or 0 if none did. Adding a tag can therefore
    // move it: a lost id of 40 on a tag for 52 reports a move from 40 to 52.
    uint32_t lost = response.data.tag_add.cl_id_lost_tag;
    if (lost != 0)
        vesk_log(Vesk_Log_Level::INFO, "Tag % added to % (moved from %)", asked.tag_name, vesk_cl_id_tprint(asked.cl_id),
                 vesk_cl_id_tprint(lost));
    else
        vesk_log(Vesk_Log_Level::INFO, "Tag % added to %", asked.tag_name, asked.cl_id);
    queue_admin_log_sync(client, true);
}

}  // namespace

// Returns true when the request is finished, including after a refused answer, and false just
// while an integrity check has batches left.
bool vesk_client_handle_admin_response(Vesk_Client *client, Vesk_Command_Request &request,
                                       Vesk_Command_Response &response) {
    // Must come first: the cases below read the request's data by the response's type, so a
    // mismatch would pair an answer with fields that were never filled in for it.
    if (request.type != response.type) {
        vesk_client_fail_current(client, "Refused response of type % to request % of type %",
                                 vesk_command_type_tprint(response.type), request.id, vesk_command_type_tprint(request.type));
        return true;
    }
    using T = Vesk_Command_Type;
    switch (response.type) {
    case T::SERVER_CONFIG: handle_server_config(client, request, response); break;
    case T::MAINTENANCE: handle_maintenance(client, request, response); break;
    case T::CHECK_INTEGRITY: return handle_check_integrity(client, request, response);
    // Unlike the other edits that queue a sync here, this one does not ask for the project to be
    // synced too.
    case T::FIREWALL_EDIT: queue_admin_log_sync(client, false); break;
    case T::USER_ADD: {
        // Works on a copy, since the id comes from the server's answer and the request should keep
        // what was sent.
        Vesk_User_Data added = request.data.user_add.user_data;
        added.id = response.data.user_add.user_id;
        vesk_client_log(Vesk_Log_Level::INFO, client, "Added %", vesk_user_text_tprint(added));
        break;
    }
    case T::USER_EDIT:
        vesk_client_log(Vesk_Log_Level::INFO, client, "Edited user to %",
                        vesk_user_text_tprint(request.data.user_edit.user_data));
        break;
    case T::USER_RESET_PASSWORD: handle_reset_passwords(client, request, response); break;
    case T::PROJECT_ADD:
    // Calls the sync directly instead of queueing it as the other cases do.
    case T::PROJECT_EDIT: vesk_client_sync_admin_log(client, true, Vesk_Client_Print_Mask{}, "", 0); break;
    case T::BRANCH_ADD: handle_branch_add(client, request, response); break;
    case T::BRANCH_EDIT: handle_branch_edit(client, request); break;
    case T::TAG_ADD: handle_tag_add(client, request, response); break;
    case T::TAG_REMOVE:
        // The tag's name comes from the request, but the changelist it was on is known from the
        // answer.
        vesk_log(Vesk_Log_Level::INFO, "Tag % removed from %", request.data.tag_remove.tag_name,
                 vesk_cl_id_tprint(response.data.tag_remove.cl_id_lost_tag));
        queue_admin_log_sync(client, true);
        break;
    default: assert_and_break(false, "% is not an administration response", vesk_command_type_tprint(response.type)); break;
    }
    return true;
}
