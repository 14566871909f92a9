// Notifications from the server: the admin log changed, a changelist was shelved or committed,
// locks changed, somebody asks for a lock the user holds or answers the user's request for one.
// The two lock conversations become actionable notifications, kept for the windowed client and
// passed to an editor plug-in until they are dismissed.
#include <algorithm>

#include "Debug_Helper.h"
#include "app/Vesk_App.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Log.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Plugin.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Client_Shelve.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Command_Enums.h"
#include "wire/Vesk_Connection.h"
#include "wire/Vesk_Notification.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"

namespace {

// The workspace stands on this project and branch, both known to the replica.
bool is_workspace_branch(Vesk_Client *client, uint32_t project_id, uint32_t branch_id, Vesk_Project *&project,
                         Vesk_Branch *&branch) {
    // The lookup returns the branch and fills `project` on the way, so one call gives a caller
    // both pointers it needs later to build a path. Nothing is read through them while the branch
    // is null, and a workspace whose branch is unknown matches no notification.
    branch = vesk_client_get_branch(client, project);
    return branch && project->data.id == project_id && branch->data.id == branch_id;
}

// Takes one of two routes. A shelf that belongs to one of this workspace's own changelists is
// synced by itself, and any other shelf of the same project queues a sync of the project. Shelves
// of other projects are dropped without a log line.
void handle_cl_shelved(Vesk_Client *client, const Vesk_Notification_Cl_Shelved &shelved) {
    Vesk_Workspace *workspace = client->workspace.get();
    if (!workspace || shelved.project_id != workspace->project_id) return;
    // All three tests must hold for the direct route. With the workspace on branch 2, changelist
    // 15 shelved on branch 3 goes to the project sync even if a local changelist carries id 15. Id
    // 0 means no shelf, so a match on it would not name a shelved changelist.
    if (shelved.branch_id == workspace->branch_id && vesk_workspace_get_changelist_with_cl_id(workspace, shelved.cl_id) &&
        shelved.cl_id != 0) {
        vesk_log(Vesk_Log_Level::INFO, "Changelist % was shelved by user %", shelved.cl_id,
                 vesk_user_db_get_username_or_email_to_print(client->user_db, shelved.user_id));
        Vesk_Post_Shelve_Options none;
        vesk_client_shelve_sync(client, shelved.cl_id, &none);
    } else {
        vesk_client_queue_project_sync(client, 0);
    }
}

// Only the project is compared, not the branch, so a commit on a sibling branch also queues the
// project sync.
void handle_cl_committed(Vesk_Client *client, const Vesk_Notification_Cl_Committed &committed) {
    Vesk_Workspace *workspace = client->workspace.get();
    if (!workspace || committed.project_id != workspace->project_id) return;
    vesk_log(Vesk_Log_Level::INFO, "Changelist % was committed by user %", committed.cl_id,
             vesk_user_db_get_username_or_email_to_print(client->user_db, committed.user_id));
    vesk_client_queue_project_sync(client, 0);
}

}  // namespace

// Entry point for a decoded notification. Each case reads the member of `data` that belongs to its
// type, so a new type needs its own case here before anything may read its data.
void vesk_client_handle_notification(Vesk_Client *client, Vesk_Notification &notification) {
    // Only a logged-in server speaks for the repository.
    if (client->connection->state != Vesk_Connection_State::AUTHENTICATED) {
        // The notification is dropped, not kept for after the login.
        vesk_log(Vesk_Log_Level::WARN, "Ignoring a notification received before login");
        return;
    }
    using T = Vesk_Notification_Type;
    // Filled by is_workspace_branch. The two lock conversations pass them on to the path builder,
    // so that check has to come first in their cases.
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = nullptr;
    switch (notification.type) {
    case T::ADMIN_LOG_CHANGED:
        vesk_log(Vesk_Log_Level::INFO, "Admin log changed by %", vesk_user_tag_tprint(notification.data.admin_log_changed.user_id));
        vesk_client_queue_admin_log_sync(client, true, Vesk_Client_Print_Mask{}, "", 0);
        break;
    case T::CL_SHELVED: handle_cl_shelved(client, notification.data.cl_shelved); break;
    case T::CL_COMMITTED: handle_cl_committed(client, notification.data.cl_committed); break;
    case T::LOCK_CHANGES: {
        const Vesk_Notification_Lock_Changes &changes = notification.data.lock_changes;
        // Locks of another branch must not reach the session's lock state: with the workspace on
        // 3:1, a change for 3:2 is logged and leaves the current locks as they are.
        if (is_workspace_branch(client, changes.project_id, changes.branch_id, project, branch))
            vesk_client_set_locks(client, changes.locks, changes.clear_locks, true, changes.from_give);
        else
            vesk_log(Vesk_Log_Level::WARN, "Received asset locks for branch %:% but we're not in that branch, ignoring",
                     changes.project_id, changes.branch_id);
        break;
    }
    case T::LOCK_REQUEST: {
        const Vesk_Notification_Lock_Request &asked = notification.data.lock_request;
        // A request for another branch ends here, before it is logged, stored or passed to a
        // plug-in.
        if (!is_workspace_branch(client, asked.project_id, asked.branch_id, project, branch)) break;
        vesk_log(Vesk_Log_Level::INFO, "% asked for lock ownership for %",
                 vesk_user_db_get_username_or_email_to_print(client->user_db, asked.requester_id),
                 vesk_build_true_relative_path_talloc(asked.asset_id, project, branch, 0, 0));
        vesk_client_push_actionable_notification(client, notification);
        break;
    }
    case T::LOCK_RESPONSE: {
        const Vesk_Notification_Lock_Response &answer = notification.data.lock_response;
        if (!is_workspace_branch(client, answer.project_id, answer.branch_id, project, branch)) break;
        std::string_view who = vesk_user_db_get_username_or_email_to_print(client->user_db, answer.responder_id);
        std::string_view path = vesk_build_true_relative_path_talloc(answer.asset_id, project, branch, 0, 0);
        // Both answers become an actionable notification; only the log level and the text differ.
        // No lock is changed in this case, as locks are set under LOCK_CHANGES.
        if (answer.accepted) vesk_log(Vesk_Log_Level::INFO, "% gave you the lock ownership for %", who, path);
        else vesk_log(Vesk_Log_Level::WARN, "% chose to keep the lock of %", who, path);
        vesk_client_push_actionable_notification(client, notification);
        break;
    }
    default:
        // SHUTTING_DOWN and CURRENT_CHANGELIST are never sent to a client; other values are no
        // notification at all.
        vesk_log(Vesk_Log_Level::ERROR, "Ignoring unexpected notification of type %", (uint32_t)notification.type);
        break;
    }
}

void vesk_client_push_actionable_notification(Vesk_Client *client, const Vesk_Notification &notification) {
    if (client->app->mode == Vesk_Mode::GUI) {
        Vesk_Actionable_Notification entry;
        // Incremented before use: after id 4 the next entry gets 5, and the calls below hand the
        // same 5 to the plug-in, so that its dismissal names this entry.
        entry.id = ++client->last_actionable_notification_id;
        entry.notification = notification;
        entry.time_received = vesk_app_clock_now();
        client->new_actionable_notifications.push_back(std::move(entry));
    }
    // Outside the windowed client a plug-in gets the last id handed out.
    if (notification.type == Vesk_Notification_Type::LOCK_REQUEST)
        vesk_client_plugin_notification_lock_request(client, client->last_actionable_notification_id,
                                                     notification.data.lock_request);
    else if (notification.type == Vesk_Notification_Type::LOCK_RESPONSE)
        vesk_client_plugin_notification_lock_response(client, client->last_actionable_notification_id,
                                                      notification.data.lock_response);
}

void vesk_client_dismiss_actionable_notification(Vesk_Client *client, uint64_t notification_id) {
    if (notification_id == 0) return;
    // An entry may sit in either list, so both are searched. At most one entry is erased from
    // each, and an id found in neither changes nothing.
    for (std::vector<Vesk_Actionable_Notification> *list :
         {&client->new_actionable_notifications, &client->actionable_notifications}) {
        auto it = std::find_if(list->begin(), list->end(),
                               [&](const Vesk_Actionable_Notification &n) { return n.id == notification_id; });
        if (it != list->end()) list->erase(it);
    }
}
