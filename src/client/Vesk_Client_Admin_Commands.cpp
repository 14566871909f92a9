// The administration and sync requests: thin builders that copy what they are given into one
// request (or a series) and send it through the backlog. The server's answers come back through
// the response handlers; what changed reaches the replica through the admin log and the syncs.
#include <unistd.h>

#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Log.h"
#include "store/Vesk_Admin_Log.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Command_Enums.h"
#include "wire/Vesk_Connection.h"
#include "wire/Vesk_Notification.h"
#include "workspace/Vesk_Workspace.h"

// =================================================================================================
// Sync requests
// =================================================================================================

uint64_t vesk_client_sync_admin_log(Vesk_Client *client, bool sync_project, Vesk_Client_Print_Mask print_mask,
                                    std::string_view project_id_or_name, uint32_t cl_id) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::ADMIN_LOG_SYNC;
    Vesk_Admin_Log_Sync_Request &sync = request.data.admin_log_sync;
    // The number of actions held locally tells the server where the replica stands: with 120
    // actions in the log, 120 is sent, and an empty log sends 0.
    sync.client_index_count = vesk_admin_log_get_count(client->admin_log);
    sync.print_mask = print_mask;
    // Copied into a string because a view does not own its text, and the request may wait in the
    // backlog after the caller's buffer is gone.
    sync.project_id_or_name = std::string(project_id_or_name);
    sync.cl_id = cl_id;
    sync.sync_project = sync_project;
    return vesk_client_push_request(client, request);
}

void vesk_client_sync_project(Vesk_Client *client, uint32_t project_id) {
    // 0 is replaced by the workspace's project. Without a workspace it stays 0, and the lookup
    // below decides whether there is anything to sync.
    if (project_id == 0 && client->workspace) project_id = client->workspace->project_id;
    Vesk_Project *project = vesk_client_get_project(client, project_id);
    if (!project) return;
    // Files found damaged since the last sync go aside first, so this sync brings them again.
    vesk_client_repair_project(client, project);
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::PROJECT_SYNC;
    Vesk_Project_Sync_Request &sync = request.data.project_sync;
    sync.project_id = project_id;
    // These positions must be read after the repair above. A repair makes the project sync from
    // the start again, so values taken earlier would ask the server only for what follows data
    // that has just been moved aside.
    sync.last_asset_id = project->asset_path_db.last_asset_id;
    sync.last_cl_id = project->cl_db.last_synced_cl_id;
    sync.head_cl_id = project->cl_db.head_cl_id;
    Vesk_Project *workspace_project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, workspace_project);
    // 0 is sent when no branch is found.
    sync.client_branch_head_cl_id = branch ? branch->info.head_cl_id : 0;
    vesk_client_push_request(client, request);
}

// Works out how much of the changelist is already on disk, then asks for the rest. The changelist
// may be unknown locally; the loop is then skipped and revision 0 is sent, which asks for
// everything because revisions count from 1.
uint64_t vesk_client_shelve_sync(Vesk_Client *client, uint32_t cl_id, const Vesk_Post_Shelve_Options *post_shelve_options) {
    Vesk_Project *project = vesk_client_get_project(client);
    if (!project) return 0;
    // The revisions mirrored here without a gap from the first one.
    uint32_t synced_revision = 0;
    if (Vesk_Changelist *cl = vesk_client_get_cl(project, cl_id)) {
        for (uint32_t r = 1; r <= cl->num_revisions; r++) {
            std::string path(vesk_project_get_cl_revision_path_talloc(project, cl_id, r, "cl_revision"));
            // Stopping at the first gap matters, since a single number can only describe an
            // unbroken run. With four revisions and files for 1, 2 and 4, the loop ends at 3 and
            // sends 2, so revision 4 is asked for again along with 3. Only the file's existence is
            // tested, not its content.
            if (::access(path.c_str(), F_OK) != 0) break;
            synced_revision = r;
        }
    }
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::SHELVE_SYNC;
    Vesk_Shelve_Sync_Request &sync = request.data.shelve_sync;
    sync.project_id = project->data.id;
    sync.cl_id = cl_id;
    sync.synced_revision = synced_revision;
    // Incremented before use, so each sync gets a uid of its own and two syncs of the same
    // changelist can be told apart.
    sync.uid = ++client->last_uid;
    // Null means the caller has no options; the request then keeps its default ones.
    if (post_shelve_options) sync.post_shelve_options = *post_shelve_options;
    sync.from_import = false;
    return vesk_client_push_request(client, request);
}

void vesk_client_notify_current_cl(Vesk_Client *client) {
    // Both tests guard the dereferences below: the workspace supplies the ids and the connection
    // carries the message.
    if (!client->workspace || !vesk_client_is_connected(client)) return;
    Vesk_Notification notification;
    notification.type = Vesk_Notification_Type::CURRENT_CHANGELIST;
    notification.data.current_changelist.full_cl_id = {client->workspace->project_id, client->workspace->branch_id,
                                                       client->workspace->current_cl_id};
    // This goes straight to the connection rather than through the request path, so there is no
    // request id to return.
    vesk_connection_push_notification(*client->connection, notification);
}

// =================================================================================================
// Users
// =================================================================================================

// A NORMAL user may only edit itself; any other role passes (the server has the last word).
static bool may_send_user_request(Vesk_Client *client, const Vesk_User_Data *user_data) {
    // The role comes from the local user replica, looked up by the connection's user id, so
    // client->connection must be set. If the replica lacks that user the answer is no. A NORMAL
    // user with id 7 may edit user 7 but not user 8.
    const Vesk_User *own = vesk_user_db_get(client->user_db, client->connection->user_id);
    return own && (own->data.role != Vesk_User_Role::NORMAL || own->data.id == user_data->id);
}

// Shared path for adding and editing, so both pass the same permission check. The type must be
// USER_ADD or USER_EDIT, because anything other than USER_ADD is filled in as an edit.
static uint64_t push_user_request(Vesk_Client *client, Vesk_Command_Type type, const Vesk_User_Data *user_data) {
    if (!may_send_user_request(client, user_data)) {
        // Said out loud: a request refused here never reaches the server, so nothing else reports it.
        vesk_client_refuse_current(client, Vesk_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER, "",
                                   "You need to be at least MANAGER to be able to %",
                                   type == Vesk_Command_Type::USER_ADD ? "add users" : "edit other users");
        return 0;
    }
    Vesk_Command_Request request;
    request.type = type;
    // The record must go into the member that belongs to the type set above; the other member is
    // left untouched.
    if (type == Vesk_Command_Type::USER_ADD) request.data.user_add.user_data = *user_data;
    else request.data.user_edit.user_data = *user_data;
    return vesk_client_push_request(client, request);
}

uint64_t vesk_client_add_user(Vesk_Client *client, const Vesk_User_Data *user_data) {
    return push_user_request(client, Vesk_Command_Type::USER_ADD, user_data);
}

uint64_t vesk_client_edit_user(Vesk_Client *client, const Vesk_User_Data *user_data) {
    return push_user_request(client, Vesk_Command_Type::USER_EDIT, user_data);
}

// Splits the ids into consecutive batches: 40,000 ids go out as 16,323, 16,323 and 7,354. An empty
// span sends nothing and returns 0. With several batches, the ids of the earlier requests are not
// handed back.
uint64_t vesk_client_reset_user_passwords(Vesk_Client *client, std::span<const uint32_t> user_ids) {
    uint64_t last_id = 0;
    for (size_t first = 0; first < user_ids.size(); first += (size_t)VESK_CLIENT_RESET_PASSWORD_BATCH) {
        // The minimum shortens the last batch to what is left, so the range never runs past the
        // end of the span.
        size_t count = std::min(user_ids.size() - first, (size_t)VESK_CLIENT_RESET_PASSWORD_BATCH);
        Vesk_Command_Request request;
        request.type = Vesk_Command_Type::USER_RESET_PASSWORD;
        request.data.user_reset_password.user_ids.assign(user_ids.begin() + (long)first,
                                                         user_ids.begin() + (long)(first + count));
        last_id = vesk_client_push_request(client, request);
    }
    return last_id;
}

// =================================================================================================
// Projects, branches, tags, maintenance
// =================================================================================================

uint64_t vesk_client_add_project(Vesk_Client *client, std::string_view project_name) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::PROJECT_ADD;
    request.data.project_add.name = std::string(project_name);
    return vesk_client_push_request(client, request);
}

// Name and state both go out exactly as given, with no mark for a value that should stay as it is,
// so a caller changing one must pass the current value of the other.
uint64_t vesk_client_edit_project(Vesk_Client *client, uint32_t project_id, std::string_view project_name,
                                  Vesk_Project_State project_state) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::PROJECT_EDIT;
    Vesk_Project_Data &project = request.data.project_edit.project;
    project.id = project_id;
    project.state = project_state;
    project.name = std::string(project_name);
    // Permissions are not a parameter here, so the record always carries 0 for them.
    project.permissions = 0;
    return vesk_client_push_request(client, request);
}

// Nothing is checked here against the local replica. The new branch has no id in the request, and
// auto_switch is only passed along; this function does not switch the workspace.
uint64_t vesk_client_add_branch(Vesk_Client *client, uint32_t project_id, std::string_view branch_name,
                                uint32_t root_cl_id, Vesk_Branch_State branch_state, bool auto_switch) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::BRANCH_ADD;
    Vesk_Branch_Add_Request &add = request.data.branch_add;
    add.project_id = project_id;
    add.name = std::string(branch_name);
    add.root_cl_id = root_cl_id;
    add.state = branch_state;
    add.auto_switch = auto_switch;
    return vesk_client_push_request(client, request);
}

// The branch is addressed by project id and branch id together, while name, state and color are
// the values to set; all three are sent on every call.
uint64_t vesk_client_edit_branch(Vesk_Client *client, uint32_t project_id, uint32_t branch_id,
                                 std::string_view branch_name, Vesk_Branch_State branch_state, uint32_t branch_color) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::BRANCH_EDIT;
    Vesk_Branch_Edit_Request &edit = request.data.branch_edit;
    edit.project_id = project_id;
    edit.branch_id = branch_id;
    edit.branch_name = std::string(branch_name);
    edit.branch_state = branch_state;
    edit.branch_color = branch_color;
    return vesk_client_push_request(client, request);
}

// The project must not be null, since its id is read from the record. The request id is dropped,
// so the caller cannot follow this request by id.
void vesk_client_request_tag_add(Vesk_Client *client, Vesk_Project *project, uint32_t cl_id, std::string_view tag_name,
                                 bool allow_move) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::TAG_ADD;
    Vesk_Tag_Add_Request &add = request.data.tag_add;
    add.project_id = project->data.id;
    add.cl_id = cl_id;
    add.tag_name = std::string(tag_name);
    add.allow_move = allow_move;
    vesk_client_push_request(client, request);
}

// A tag is identified by project and name alone, so no changelist is needed to remove it.
void vesk_client_request_tag_remove(Vesk_Client *client, Vesk_Project *project, std::string_view tag_name) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::TAG_REMOVE;
    request.data.tag_remove.project_id = project->data.id;
    request.data.tag_remove.tag_name = std::string(tag_name);
    vesk_client_push_request(client, request);
}

// The two flags are independent, and the request is sent even when both are false.
void vesk_client_maintenance(Vesk_Client *client, uint32_t project_id, bool free_cls, bool free_manifests) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::MAINTENANCE;
    Vesk_Maintenance_Request &maintenance = request.data.maintenance;
    maintenance.project_id = project_id;
    maintenance.free_cls = free_cls;
    maintenance.free_manifests = free_manifests;
    vesk_client_push_request(client, request);
}
