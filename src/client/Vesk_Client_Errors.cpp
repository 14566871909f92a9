// Error answers: every response whose error is not NONE comes here before its request is
// finished. The failure is logged; a refused token or password is forgotten (in memory and in
// "vesk_login.db") and the client connects again; and the work the request belonged to is wound
// down: the get cancelled, the shelve aborted, the shelf removal forgotten, the commit cancelled
// with its changelist synced again.
#include "App_Version.h"
#include "app/Vesk_App.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Error_Text.h"
#include "client/Vesk_Client_Get.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Reconcile.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Client_Shelve.h"
#include "client/Vesk_Request_Outcome.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Command_Enums.h"
#include "wire/Vesk_Record_Print.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_Scan.h"

// The network protocol this client speaks.
constexpr uint32_t VESK_CLIENT_NET_VERSION = 2;
// The last version that spoke network protocol 1.
constexpr App_Version VESK_LAST_NET_VERSION_1_APP = {0, 11, 0, 0};

namespace {

void log_incompatible_version(const Vesk_Client *client, const Vesk_Login_Start_Response &server) {
    App_Version own = client->app->version;
    vesk_log(Vesk_Log_Level::ERROR,
             "Tried connecting to a server running version % (network protocol %) with a client running version % "
             "(network protocol %), which is not compatible.",
             app_version_tprint(server.app_version), server.net_version, app_version_tprint(own), VESK_CLIENT_NET_VERSION);
    const App_Version none{};
    if (server.min_app_version == none) return;
    if (server.max_app_version != none) {
        vesk_log(Vesk_Log_Level::ERROR, "To be able to connect to this server you need to be using from version % up to version %.",
                 app_version_tprint(server.min_app_version), app_version_tprint(server.max_app_version));
    } else if (server.net_version == 1) {
        vesk_log(Vesk_Log_Level::ERROR, "To be able to connect to this server you need to be using from version % up to version %.",
                 app_version_tprint(server.min_app_version), app_version_tprint(VESK_LAST_NET_VERSION_1_APP));
    } else {
        vesk_log(Vesk_Log_Level::ERROR, "To be able to connect to this server you need to be at least on version %.",
                 app_version_tprint(server.min_app_version));
    }
}

void log_integrity_check_ongoing(Vesk_Client *client, uint32_t project_id, uint32_t user_id) {
    Vesk_Project *project = vesk_client_get_project(client, project_id);
    std::string_view project_text = project ? vesk_tprint("%", project->data.name) : vesk_tprint("id %", project_id);
    std::string_view who = user_id == 0 ? std::string_view("the server")
                           : user_id == client->connection->user_id
                               ? std::string_view("you")
                               : vesk_user_db_get_username_or_email_to_print(client->user_db, user_id);
    vesk_log(Vesk_Log_Level::ERROR,
             "Integrity check for project % is already ongoing by %. There can only be 1 ongoing integrity check for "
             "each project.",
             project_text, who);
}

// Forgets the unknown shelf `cl_id` of the workspace changelist that holds it, and commits that
// changelist again when the sync was for a commit; false when no workspace changelist holds it.
bool client_forget_unknown_shelf(Vesk_Client *client, uint32_t cl_id, const Vesk_Post_Shelve_Options &options) {
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Workspace_Changelist *ws_cl = workspace && cl_id ? vesk_workspace_get_changelist_with_cl_id(workspace, cl_id) : nullptr;
    if (!ws_cl) return false;
    vesk_log(Vesk_Log_Level::WARN,
             "The server has no changelist %, which workspace changelist % was shelved as; it will be shelved anew",
             vesk_cl_id_tprint(cl_id), ws_cl->id);
    ws_cl->shelf_id = Vesk_Shelf_Id{};
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    vesk_workspace_save_changelists(workspace, project, branch);
    if (options.commit) vesk_client_commit_continue(client, ws_cl, options);
    return true;
}

// Names each file of the refused commit that another user's lock holds, and the ways on.
void log_locked_by_another(Vesk_Client *client, uint32_t cl_id) {
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = workspace ? vesk_client_get_branch(client, project) : nullptr;
    Vesk_Workspace_Changelist *ws_cl = branch && cl_id ? vesk_workspace_get_changelist_with_cl_id(workspace, cl_id) : nullptr;
    if (!ws_cl) return;
    for (const Vesk_Workspace_File *ws_file : ws_cl->files) {
        const Vesk_Lock *lock = vesk_branch_get_lock(branch, ws_file->db_fs_data.asset_id);
        if (!lock || lock->owner == 0 || lock->owner == client->connection->user_id) continue;
        vesk_log(Vesk_Log_Level::ERROR,
                 "Cannot commit %: % holds its lock; commit it once the lock is given up, or revert your change to it",
                 ws_file->relative_path, vesk_user_db_get_username_or_email_to_print(client->user_db, lock->owner));
    }
}

bool client_has_shelve(const Vesk_Client *client, uint64_t shelve_id) {
    for (const Vesk_Changelist_Shelve &shelve : client->shelves_in_progress)
        if (shelve.id == shelve_id) return true;
    return false;
}

// The workspace path of the file whose upload the server refused, empty when it names none.
std::string upload_file_path(Vesk_Client *client, uint64_t shelve_id, const Vesk_Command_Response &response) {
    int64_t transfer_id = response.data.upload_asset.failed_transfer_id;
    Vesk_Project *project = vesk_client_get_project(client);
    if (transfer_id == 0 || !project) return {};
    for (const Vesk_Changelist_Shelve &shelve : client->shelves_in_progress) {
        if (shelve.id != shelve_id) continue;
        for (const Vesk_Asset_Transfer &transfer : shelve.transfers)
            if (transfer.transfer_id == transfer_id)
                return std::string(vesk_project_get_relative_path(project, transfer.asset_id));
    }
    return {};
}

}  // namespace

void vesk_client_handle_request_error(Vesk_Client *client, Vesk_Command_Request &request,
                                      Vesk_Command_Response &response) {
    using T = Vesk_Command_Type;
    using E = Vesk_Command_Error;
    const E error = response.error;
    // Taken before anything disconnects: a disconnect empties the request queue, the failed
    // request with it.
    const T type = request.type;
    const Vesk_Command_Request_Data &data = request.data;
    uint64_t shelve_id = 0;
    switch (type) {
    case T::SHELVE_BEGIN: shelve_id = data.shelve_begin.shelve_id; break;
    case T::SHELVE_RENAMES: shelve_id = data.shelve_renames.shelve_id; break;
    case T::SHELVE_REVERTS: shelve_id = data.shelve_reverts.shelve_id; break;
    case T::SHELVE: shelve_id = data.shelve.shelve_id; break;
    case T::SHELVE_END: shelve_id = data.shelve_end.shelve_id; break;
    case T::UPLOAD_ASSET: shelve_id = data.upload_asset.shelve_id; break;
    default: break;
    }
    const uint64_t shelf_remove_uid = type == T::SHELF_REMOVE ? data.shelf_remove.uid : 0;
    const uint32_t commit_cl_id = type == T::COMMIT ? data.commit.cl_id : 0;
    const uint32_t integrity_project_id = type == T::CHECK_INTEGRITY ? data.check_integrity.project_id : 0;

    // A shelf this workspace recorded that the server does not have (the shelve that made it was
    // cut off before the server kept it): the workspace changelist is shelved anew, and a commit
    // that waited for the sync goes on.
    if (type == T::SHELVE_SYNC && error == E::CHANGELIST_UNKNOWN_ID &&
        client_forget_unknown_shelf(client, data.shelve_sync.cl_id, data.shelve_sync.post_shelve_options))
        return;

    // A commit that the branch moved past only in what is no conflict (a folder another user
    // added meanwhile) goes through once the workspace knows the branch's newest revisions.
    if (type == T::COMMIT && error == E::COMMIT_NEEDS_TO_GET_LATEST && vesk_client_commit_retry_refused(client, data.commit))
        return;

    // The answers to a shelve that was given up already (the requests sent before its first refusal,
    // and the abort of one the server had dropped itself) repeat what was said once.
    if (type == T::SHELVE_ABORT || (shelve_id != 0 && !client_has_shelve(client, shelve_id))) {
        vesk_log(Vesk_Log_Level::DEBUG, "% of ended shelve % refused: %", vesk_command_type_tprint(type), shelve_id,
                 vesk_command_error_to_string(error));
        vesk_client_handle_login_error(client, request, response);
        return;
    }

    // The server refused the work of the request it was sent for.
    std::string files = type == T::UPLOAD_ASSET ? upload_file_path(client, shelve_id, response) : std::string();
    vesk_client_fail_request(client, vesk_client_current_request_id(client), error, "%",
                             vesk_command_error_sentence(type, error, files));

    // The login's part: a refused token or a wrong password is forgotten (in memory and in
    // "vesk_login.db") and the client connects again; any error while logging in drops the
    // connection.
    vesk_client_handle_login_error(client, request, response);

    switch (type) {
    case T::LOGIN_START:
        if (error == E::INCOMPATIBLE_NETWORK_VERSION) log_incompatible_version(client, response.data.login_start);
        break;
    case T::CHECK_INTEGRITY:
        if (error == E::INTEGRITY_CHECK_ONGOING)
            log_integrity_check_ongoing(client, integrity_project_id, response.data.check_integrity.user_id_performing_check);
        break;
    case T::GET_BEGIN:
    case T::GET_UPDATE:
    case T::DOWNLOAD_ASSETS: vesk_client_get_cancel(client); break;
    case T::SHELVE_BEGIN:
    case T::SHELVE_RENAMES:
    case T::SHELVE_REVERTS:
    case T::SHELVE:
    case T::SHELVE_END: vesk_client_shelve_abort(client, shelve_id, true); break;
    case T::UPLOAD_ASSET:
        vesk_client_shelve_abort(client, shelve_id, true);
        if (error == E::TRANSFER_FAILED_CHECKSUM) {
            vesk_log(Vesk_Log_Level::WARN,
                     "Server found disparity between what we said we were sending and what we actually sent. Forcing a "
                     "full reconcile to make sure all file checksums are correct");
            vesk_client_request_reconcile(client, Vesk_Reconcile_Type::FULL_DISCARD_CACHED, false, nullptr);
        }
        break;
    case T::SHELF_REMOVE: vesk_client_shelf_remove_cancel(client, shelf_remove_uid); break;
    case T::COMMIT: {
        if (error == E::COMMIT_LOCKED_BY_ANOTHER) log_locked_by_another(client, commit_cl_id);
        vesk_client_cancel_commit(client, commit_cl_id);
        Vesk_Post_Shelve_Options none;
        vesk_client_shelve_sync(client, commit_cl_id, &none);
        vesk_client_queue_project_sync(client, 0);
        break;
    }
    default: break;
    }

}
