// User, branch and tag requests of the queue: add, edit and reset the passwords of users, create a
// branch, add and remove tags. The user kinds bring their own admin-log synchronisation and the
// branch kind a project synchronisation, queued in front of them, so that their step looks things
// up in the server's current data; each step then calls one client operation and is done.
#include "base/Vesk_Log.h"
#include "base/Vesk_Temporary_Storage.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Queued_Request.h"
#include "client/Vesk_Request_Outcome.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Command_Enums.h"

// =================================================================================================
// Builders
// =================================================================================================

uint64_t vesk_client_queue_user_add(Vesk_Client *client, const Vesk_User_Data &user_data) {
    // No synchronisation is queued in front of this kind, unlike edit and reset, since its step
    // looks nobody up and hands the data on as it came.
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::USER_ADD, 0, 0);
    vesk_queued_request_data<Vesk_Queued_User_Add>(request).user_data = user_data;
    request->proc = vesk_user_add_request_step;
    return request->id;
}

// The synchronisation is queued before the edit so that the step finds the user in fresh data;
// swapping the two would let it search an old user list. The caller gets the id of the edit, not
// that of the synchronisation.
uint64_t vesk_client_queue_user_edit(Vesk_Client *client, std::string_view email_or_username, const Vesk_User_Data &user_data,
                                     bool change_role) {
    uint64_t sync_id = vesk_client_queue_admin_log_sync(client, true, Vesk_Client_Print_Mask{}, "", 0);
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::USER_EDIT, 0, 0);
    // The link needs both ids, so it can be made only once the edit request exists. It puts the
    // synchronisation's outcome under the edit, whose id is the one the caller holds.
    vesk_request_outcome_set_parent(client, sync_id, request->id);
    Vesk_Queued_User_Edit &data = vesk_queued_request_data<Vesk_Queued_User_Edit>(request);
    data.email_or_username = email_or_username;
    data.user_data = user_data;
    data.change_role = change_role;
    request->proc = vesk_user_edit_request_step;
    return request->id;
}

// The texts are stored unread. Whether each is an id, a username or an email is decided in the
// step, after the synchronisation queued here has run.
uint64_t vesk_client_queue_user_reset_password(Vesk_Client *client, std::span<const std::string> users) {
    uint64_t sync_id = vesk_client_queue_admin_log_sync(client, true, Vesk_Client_Print_Mask{}, "", 0);
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::USER_RESET_PASSWORD, 0, 0);
    vesk_request_outcome_set_parent(client, sync_id, request->id);
    vesk_queued_request_data<Vesk_Queued_User_Reset_Password>(request).users.assign(users.begin(), users.end());
    request->proc = vesk_user_reset_password_request_step;
    return request->id;
}

// The project synchronisation takes the same text as the step's own lookup, so both are about the
// same project. root_cl_id is not checked here, because the list of changelists it is measured
// against may still be out of date until that synchronisation has run.
uint64_t vesk_client_queue_branch_add(Vesk_Client *client, std::string_view project_id_or_name, std::string_view branch_name,
                                      Vesk_Branch_State branch_state, uint32_t root_cl_id, bool auto_switch) {
    uint64_t sync_id = vesk_client_queue_project_sync(client, project_id_or_name);
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::BRANCH_ADD, 0, 0);
    vesk_request_outcome_set_parent(client, sync_id, request->id);
    Vesk_Queued_Branch_Add &data = vesk_queued_request_data<Vesk_Queued_Branch_Add>(request);
    data.project_id_or_name = project_id_or_name;
    data.branch_name = branch_name;
    data.branch_state = branch_state;
    data.root_cl_id = root_cl_id;
    data.auto_switch = auto_switch;
    request->proc = vesk_branch_add_request_step;
    return request->id;
}

// No synchronisation goes in front of a tag request, so the step judges the project and changelist
// by what the session holds at that time. An empty project text is allowed and stands for the
// workspace's project.
uint64_t vesk_client_queue_tag_add(Vesk_Client *client, std::string_view project_id_or_name, uint32_t cl_id,
                                   std::string_view tag_name, bool allow_move) {
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::TAG_ADD, 0, 0);
    Vesk_Queued_Tag_Add &data = vesk_queued_request_data<Vesk_Queued_Tag_Add>(request);
    data.project_id_or_name = project_id_or_name;
    data.cl_id = cl_id;
    data.tag_name = tag_name;
    data.allow_move = allow_move;
    request->proc = vesk_tag_add_request_step;
    return request->id;
}

// As with adding a tag, the project text is kept as given and resolved in the step, so an empty
// one means the workspace's project when the request runs, not when it was queued.
uint64_t vesk_client_queue_tag_remove(Vesk_Client *client, std::string_view project_id_or_name, std::string_view tag_name) {
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::TAG_REMOVE, 0, 0);
    Vesk_Queued_Tag_Remove &data = vesk_queued_request_data<Vesk_Queued_Tag_Remove>(request);
    data.project_id_or_name = project_id_or_name;
    data.tag_name = tag_name;
    request->proc = vesk_tag_remove_request_step;
    return request->id;
}

// =================================================================================================
// Steps
// =================================================================================================

namespace {

// A text that is, after leading blanks, nothing but decimal digits: `digits` is that part.
bool is_whole_number(std::string_view text, std::string_view &digits) {
    // Blanks are dropped at the front but not at the end: "  42" gives the digits "42", while "42
    // ", "-5" and "4a" are refused.
    size_t first = text.find_first_not_of(" \t");
    // An empty or blank text must leave here, since substr throws when its start is past the end.
    // digits is then untouched, so callers may use it only after a true result.
    if (first == std::string_view::npos) return false;
    digits = text.substr(first);
    return digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// The project a tag request names: the text's, or the workspace's for an empty text; null with
// the request's own ERROR (`action` is "add" or "remove").
Vesk_Project *tag_request_project(Vesk_Client *client, std::string_view project_id_or_name, std::string_view tag_name,
                                  std::string_view action) {
    if (project_id_or_name.empty()) {
        // The project is asked for while the step runs, so a workspace switched since the request
        // was queued gives its new project.
        Vesk_Project *project = vesk_client_get_project(client);
        // A workspace takes its project with its branch.
        if (!project) vesk_client_fail_without_branch(client, vesk_tprint("% tag '%'", action, tag_name));
        return project;
    }
    // One line says it all: the lookup itself stays quiet.
    uint32_t project_id = 0;
    // project_id tells the two errors apart after a failed lookup: if it is no longer 0, the text
    // was read as an id and the error is PROJECT_UNKNOWN_ID; if it is still 0, the text is treated
    // as a name.
    Vesk_Project *project = vesk_client_find_project(client, project_id_or_name, project_id);
    if (!project)
        vesk_client_refuse_current(client,
                                   project_id != 0 ? Vesk_Command_Error::PROJECT_UNKNOWN_ID
                                                   : Vesk_Command_Error::PROJECT_UNKNOWN_NAME,
                                   "", "Cannot % tag '%', the project '%' does not exist", action, tag_name,
                                   project_id_or_name);
    return project;
}

}  // namespace

bool vesk_user_add_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    // The address is that of the data inside the request, so it stays good for as long as the
    // request does, not merely for this call.
    vesk_client_add_user(client, &vesk_queued_request_data<Vesk_Queued_User_Add>(request).user_data);
    return true;
}

// The edit is built as a full record: an empty email or username in the request means "keep the
// present one". Giving just the username "anna" for the user "ann" sends "anna" with ann's own
// email and role. One consequence is that a text can't be cleared this way.
bool vesk_user_edit_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Vesk_Queued_User_Edit &data = vesk_queued_request_data<Vesk_Queued_User_Edit>(request);
    Vesk_User *user = vesk_user_db_get_by_email_or_username(client->user_db, data.email_or_username);
    if (!user) {
        vesk_client_refuse_current(client, Vesk_Command_Error::USER_UNKNOWN, "",
                                   "There's no user with email or username %", data.email_or_username);
        return true;
    }
    Vesk_User_Data edited;
    edited.id = user->data.id;
    // A role has no empty value that could mean "not given", so the separate change_role flag says
    // whether the request's role counts.
    edited.role = data.change_role ? data.user_data.role : user->data.role;
    edited.email = data.user_data.email.empty() ? user->data.email : data.user_data.email;
    edited.username = data.user_data.username.empty() ? user->data.username : data.user_data.username;
    edited.permissions = data.user_data.permissions;
    // The comparison comes after the present values are filled in, so giving the email a user
    // already has counts as no change. The request then ends with a log line and without a
    // failure.
    if (edited.email == user->data.email && edited.username == user->data.username && edited.role == user->data.role) {
        vesk_log(Vesk_Log_Level::INFO, "No changes detected for user %, remaining as it was: %", data.email_or_username,
                 vesk_user_text_tprint(user->data));
        return true;
    }
    vesk_client_edit_user(client, &edited);
    return true;
}

// Ids are gathered for the whole list first and then sent in one call, so an unknown name in the
// middle doesn't stop the users after it from being reset.
bool vesk_user_reset_password_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    // The loop doesn't look for repeats: a user given once by id and once by email is in this list
    // twice.
    std::vector<uint32_t> user_ids;
    int64_t num_unknown = 0;  // names that found nobody
    for (const std::string &text : vesk_queued_request_data<Vesk_Queued_User_Reset_Password>(request).users) {
        std::string_view digits;
        // digits points into text, which lives in the request's list, so it stays valid through
        // this turn of the loop.
        if (is_whole_number(text, digits)) {
            // A number is an id, never a name; one too large for an id names nobody either.
            uint32_t user_id = vesk_string_to_id<uint32_t>(digits, 0);
            Vesk_User *user = vesk_user_db_get(client->user_db, user_id);
            // An id of 0 has two sources here. "4294967296" doesn't fit in 32 bits and falls back
            // to 0, so the warning shows the digits as typed; "000" really is 0 and is shown as 0.
            // Without the test for a digit other than '0', an oversized number would be reported
            // as id 0, which the caller never typed.
            if (user) user_ids.push_back(user->data.id);
            else if (user_id == 0 && digits.find_first_not_of('0') != std::string_view::npos)
                vesk_log(Vesk_Log_Level::WARN, "There is no user with id %, ignoring", digits);
            else vesk_log(Vesk_Log_Level::WARN, "There is no user with id %, ignoring", user_id);
            num_unknown += user ? 0 : 1;
            // Leaving here keeps a number from being tried as a username below, even if its id
            // found nobody.
            continue;
        }
        Vesk_User *user = vesk_user_db_get_by_email_or_username(client->user_db, text);
        if (user) user_ids.push_back(user->data.id);
        else vesk_log(Vesk_Log_Level::WARN, "There is no user with username or email %, ignoring", text);
        num_unknown += user ? 0 : 1;
    }
    // Nothing reset at all is a failure of the request, not only of its parts. The users found are
    // reset, but a name that found nobody still fails the request: not every reset asked for was done.
    if (user_ids.empty()) {
        vesk_client_refuse_current(client, Vesk_Command_Error::USER_UNKNOWN, "",
                                   "No password was reset, none of the users given exists");
        return true;
    }
    vesk_client_reset_user_passwords(client, user_ids);
    // With three users given and one unknown, two ids have been sent by now, num_unknown is 1, and
    // the request is still refused with that count. A failed request therefore doesn't mean that
    // no password was touched.
    if (num_unknown != 0)
        vesk_client_refuse_current(client, Vesk_Command_Error::USER_UNKNOWN, "",
                                   "Not every password was reset: % of the users given do not exist", num_unknown);
    return true;
}

bool vesk_branch_add_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Vesk_Queued_Branch_Add &data = vesk_queued_request_data<Vesk_Queued_Branch_Add>(request);
    Vesk_Project *project = vesk_client_get_project_by_id_or_name(client, data.project_id_or_name);
    if (!project) return true;
    // Changelist ids count from 1 and the entries have no gaps, so the last valid id equals the
    // number of entries: with 10 entries, 1 to 10 pass and 11 is refused. 0 needs its own test
    // because it is never greater than the size.
    if (data.root_cl_id == 0 || data.root_cl_id > project->cl_db.cl_entries.size()) {
        vesk_client_refuse_current(client, Vesk_Command_Error::BRANCH_UNKNOWN_ROOT_CL_ID,
                                   "Give a committed changelist to start the branch from (vesk cl-list lists them).",
                                   "No changelist with id %", data.root_cl_id);
        return true;
    }
    // The project's own id is passed on, so it makes no difference from here whether the request
    // named it by id or by name.
    vesk_client_add_branch(client, project->data.id, data.branch_name, data.root_cl_id, data.branch_state,
                           data.auto_switch);
    return true;
}

bool vesk_tag_add_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Vesk_Queued_Tag_Add &data = vesk_queued_request_data<Vesk_Queued_Tag_Add>(request);
    Vesk_Project *project = tag_request_project(client, data.project_id_or_name, data.tag_name, "add");
    // tag_request_project has already reported why there is no project, so a second message here
    // would only repeat it.
    if (!project) return true;
    const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, data.cl_id);
    if (!entry) {
        vesk_client_refuse_current(client, Vesk_Command_Error::CHANGELIST_UNKNOWN_ID,
                                   "Give a committed changelist (vesk cl-list lists them).",
                                   "Cannot add tag '%', changelist % does not exist", data.tag_name, data.cl_id);
        return true;
    }
    // An entry can exist without being committed, and a commit_id of 0 marks that case. This is
    // tested after the null check, because it reads the entry.
    if (entry->commit_id == 0) {
        vesk_client_refuse_current(client, Vesk_Command_Error::CHANGELIST_NOT_COMMITTED, "",
                                   "Cannot add tag '%', changelist % is not committed", data.tag_name, data.cl_id);
        return true;
    }
    // Whether the tag is already in use isn't looked at here; allow_move goes along with the
    // request for that case.
    vesk_client_request_tag_add(client, project, data.cl_id, data.tag_name, data.allow_move);
    return true;
}

bool vesk_tag_remove_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Vesk_Queued_Tag_Remove &data = vesk_queued_request_data<Vesk_Queued_Tag_Remove>(request);
    Vesk_Project *project = tag_request_project(client, data.project_id_or_name, data.tag_name, "remove");
    // A null project has been reported by the helper and the request simply ends. The tag itself
    // isn't looked up first, so a name that doesn't exist is still passed to the client's
    // operation.
    if (project) vesk_client_request_tag_remove(client, project, data.tag_name);
    return true;
}
