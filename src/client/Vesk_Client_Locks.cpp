// Locks from the client: LOCK_ASSETS and UNLOCK_ASSETS in batches that fill the request budget,
// ASK_LOCK to the owner of a lock and GIVE_LOCK as the owner's answer; the answers of the server,
// and the mirror of the branch's lock table with the lock flags of the workspace files that every
// answer and LOCK_CHANGES notification updates.
//
// All requests name the workspace's branch; without one nothing is sent.
#include <algorithm>

#include "Debug_Helper.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Plugin.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Shelve.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Lock.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Command_Enums.h"
#include "wire/Vesk_Notification.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_File.h"

// Asset ids of 4 bytes that fill one request body.
constexpr int64_t LOCK_IDS_PER_REQUEST = VESK_COMMAND_PAYLOAD_BUDGET / 4;

// =================================================================================================
// The mirror and the files' flags
// =================================================================================================

static uint32_t own_user_id(Vesk_Client *client) {
    // The signed-in user's record gives the id when it is there. Otherwise the id held by the
    // connection stands in, so the result is 0 if neither knows the user yet.
    Vesk_User *user = vesk_client_get_user(client, 0);
    return user ? user->data.id : client->connection->user_id;
}

// Applies locks in three steps: the branch's lock table first, then the workspace files from the
// changes the table reports, then the copy on disk. Every response handler here goes through it,
// so the table and the files' flags move together.
void vesk_client_set_locks(Vesk_Client *client, std::span<const Vesk_Lock> locks, bool override, bool show_notifications,
                           bool from_give) {
    // An empty list without `override` changes nothing. With `override` it still goes on, because
    // a full list may be empty when the branch holds no locks.
    if (locks.empty() && !override) return;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    // Both are needed: the branch owns the lock table, the workspace owns the files whose flags
    // follow it.
    if (!branch || !client->workspace) {
        vesk_log(Vesk_Log_Level::WARN, "Client doesn't have a branch set, ignoring set locks");
        return;
    }
    Vesk_Workspace *workspace = client->workspace.get();
    // The span is copied, so the caller's locks stay as they were whatever happens to `received`.
    std::vector<Vesk_Lock> received(locks.begin(), locks.end());
    std::vector<Vesk_Lock_Change> changes;
    std::vector<Vesk_Lock_Won_Or_Lost> won_or_lost;
    std::vector<Vesk_Workspace_File *> changed_files;
    // Must run before the loops below: it fills `changes`, which drives the file flags, and
    // `won_or_lost`, which drives the notifications. The user's own id is what tells a local lock
    // from another user's.
    vesk_lock_db_apply_received(branch->lock_db, received, override, show_notifications, from_give, own_user_id(client),
                                changes, won_or_lost);
    for (const Vesk_Lock_Change &change : changes) {
        std::string_view path = vesk_project_get_relative_path(project, change.asset_id);
        // The lock table has already taken this lock. Only the file's flags and its changelist are
        // skipped, as neither can be found without a path.
        if (path.empty()) {
            vesk_log(Vesk_Log_Level::DEBUG, "Received lock information for %, but we don't know its path",
                     vesk_asset_id_tprint(change.asset_id));
            continue;
        }
        Vesk_Workspace_File *ws_file = vesk_ws_file_db_get_with_relative_path_norm(workspace->ws_file_db, path);
        // Normal for an asset of the branch that is not in the local tree, hence only a debug
        // line.
        if (!ws_file) {
            vesk_log(Vesk_Log_Level::DEBUG, "Received lock information for asset %, but it doesn't exist locally, ignoring..",
                     path);
            continue;
        }
        // The flags are replaced, not merged, so a change must carry the complete set. A flag
        // missing from it is cleared on the file.
        ws_file->transient_data.lock_flags = change.lock_flags;
        changed_files.push_back(ws_file);
        // A file the user now holds is put in a changelist, but one with a nonzero `ws_cl_id`
        // keeps the changelist it was put in.
        if ((change.lock_flags & LOCK_LOCAL) && ws_file->transient_data.ws_cl_id == 0)
            vesk_workspace_add_file_to_changelist(workspace, ws_file, 0);
    }
    // Before the tree's first build the changelists are not loaded yet (the lock list comes with
    // the login): saving them now would empty their file. The build applies the locks itself.
    if (workspace->ws_file_db.root) {
        vesk_workspace_sanitize_ws_cls(workspace);
        vesk_workspace_save_changelists(workspace, project, branch);
    }
    // Comes after the flags and changelists are updated, so whoever reacts to it reads the new
    // state. Files skipped above are not in the list.
    vesk_client_plugin_notification_files_changed(client, changed_files);
    // One notification per lock won or lost, named by the workspace's project and branch. Ordinary
    // changes of other users' locks produce none unless they were reported in `won_or_lost`.
    for (const Vesk_Lock_Won_Or_Lost &event : won_or_lost) {
        Vesk_Notification notification;
        notification.type = Vesk_Notification_Type::LOCK_RESPONSE;
        Vesk_Notification_Lock_Response &lock_response = notification.data.lock_response;
        lock_response.project_id = workspace->project_id;
        lock_response.branch_id = workspace->branch_id;
        lock_response.asset_id = event.asset_id;
        lock_response.accepted = event.accepted;
        vesk_client_push_actionable_notification(client, notification);
    }
    // Written on every call that gets this far, even when no local file was affected, since the
    // table may hold locks for assets without a local file.
    vesk_branch_save_locks(branch, project, workspace->branch_path);
}

// =================================================================================================
// Requests
// =================================================================================================

// One request per run of at most LOCK_IDS_PER_REQUEST ids, in order, each built by `fill`.
template <typename Fill>
static void push_in_batches(Vesk_Client *client, std::span<const uint32_t> asset_ids, Fill fill) {
    // With a limit of N, a list of 2N + 1 ids gives three requests of N, N and 1 ids. An empty
    // list gives none. The minimum keeps the last `subspan` within the list.
    for (size_t first = 0; first < asset_ids.size(); first += (size_t)LOCK_IDS_PER_REQUEST) {
        Vesk_Command_Request request;
        fill(request, asset_ids.subspan(first, std::min(asset_ids.size() - first, (size_t)LOCK_IDS_PER_REQUEST)));
        vesk_client_push_request(client, request);
    }
}

// Taking a lock from its owner is for managers and administrators.
static bool may_force_locks(Vesk_Client *client) {
    // A user id of 0 or an id without a record counts as no permission, so the check refuses when
    // the role is unknown.
    uint32_t user_id = client->connection->user_id;
    Vesk_User *user = user_id ? vesk_user_db_get(client->user_db, user_id) : nullptr;
    if (user && user->data.role != Vesk_User_Role::NORMAL) return true;
    // Logs the refusal and fails the current request with it, so callers only have to return when
    // they get false.
    vesk_client_refuse_current(client, Vesk_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER,
                               "Ask the lock's owner to give it up, or a manager or an administrator to take it.",
                               "You need to be at least MANAGER to be able to take a lock forcefully");
    return false;
}

// Reduces the files to the asset ids worth asking for, then hands them to the overload for ids,
// which builds the requests.
void vesk_client_request_lock(Vesk_Client *client, std::span<Vesk_Workspace_File *const> ws_files,
                              Vesk_Lock_Request_Type lock_request_type) {
    if (ws_files.empty()) return;
    // Checked before the filtering, so a forced request without permission ends in the refusal,
    // not in the warning about missing ids.
    if (lock_request_type == Vesk_Lock_Request_Type::FORCED && !may_force_locks(client)) return;
    std::vector<uint32_t> asset_ids;
    // Left out are files without an asset id, files still being added, files whose lock is already
    // held here, and directories. If three files are selected and one is already locked locally,
    // two ids are sent.
    for (const Vesk_Workspace_File *ws_file : ws_files)
        if (ws_file->db_fs_data.asset_id != 0 && ws_file->transient_data.status != Vesk_Workspace_File_Status::ADD &&
            !(ws_file->transient_data.lock_flags & LOCK_LOCAL) && !ws_file->is_directory)
            asset_ids.push_back(ws_file->db_fs_data.asset_id);
    if (asset_ids.empty()) {
        vesk_log(Vesk_Log_Level::WARN, "No valid asset ids to ask a lock for, ignoring");
        return;
    }
    vesk_client_request_lock(client, std::span<const uint32_t>(asset_ids), lock_request_type);
}

void vesk_client_request_lock(Vesk_Client *client, std::span<const uint32_t> asset_ids, Vesk_Lock_Request_Type lock_request_type) {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    if (!branch || asset_ids.empty()) return;
    // Repeated here because this overload can be called directly with ids, past the check in the
    // overload for files.
    if (lock_request_type == Vesk_Lock_Request_Type::FORCED && !may_force_locks(client)) return;
    // The lambda captures by reference, which holds because `push_in_batches` calls it before
    // returning. Each batch copies its ids into its own request, so the caller's list need not
    // outlive this call.
    push_in_batches(client, asset_ids, [&](Vesk_Command_Request &request, std::span<const uint32_t> batch) {
        request.type = Vesk_Command_Type::LOCK_ASSETS;
        Vesk_Lock_Assets_Request &lock = request.data.lock_assets;
        lock.project_id = project->data.id;
        lock.branch_id = branch->data.id;
        lock.lock_request_type = lock_request_type;
        lock.asset_ids.assign(batch.begin(), batch.end());
    });
}

void vesk_client_request_unlock(Vesk_Client *client, std::span<Vesk_Workspace_File *const> ws_files) {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    // Unlike a lock request, this also needs the user's own record and quietly does nothing
    // without it.
    if (!branch || ws_files.empty() || !vesk_client_get_user(client, 0)) return;
    std::vector<uint32_t> asset_ids;
    // Only locks held locally are released from here. Files locked by others are dropped from the
    // selection without a message for each.
    for (const Vesk_Workspace_File *ws_file : ws_files)
        if (ws_file->db_fs_data.asset_id != 0 && (ws_file->transient_data.lock_flags & LOCK_LOCAL))
            asset_ids.push_back(ws_file->db_fs_data.asset_id);
    if (asset_ids.empty()) {
        vesk_log(Vesk_Log_Level::WARN, "No valid asset ids to ask an unlock for, ignoring");
        return;
    }
    vesk_client_request_unlock(client, std::span<const uint32_t>(asset_ids));
}

// Sends the ids as given, without checking who holds the locks. An empty list needs no test, as
// `push_in_batches` then sends nothing.
void vesk_client_request_unlock(Vesk_Client *client, std::span<const uint32_t> asset_ids) {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    if (!branch) return;
    push_in_batches(client, asset_ids, [&](Vesk_Command_Request &request, std::span<const uint32_t> batch) {
        request.type = Vesk_Command_Type::UNLOCK_ASSETS;
        Vesk_Unlock_Assets_Request &unlock = request.data.unlock_assets;
        unlock.project_id = project->data.id;
        unlock.branch_id = branch->data.id;
        unlock.asset_ids.assign(batch.begin(), batch.end());
    });
}

void vesk_client_ask_lock(Vesk_Client *client, uint32_t asset_id) {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    if (!branch) return;
    // The mirror decides whether there is anyone to ask. With no lock, no owner, or the user as
    // owner, nothing is sent and nothing is logged.
    const Vesk_Lock *lock = vesk_branch_get_lock(branch, asset_id);
    if (!lock || lock->owner == 0 || lock->owner == client->connection->user_id) return;
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::ASK_LOCK;
    request.data.ask_lock.project_id = project->data.id;
    request.data.ask_lock.branch_id = branch->data.id;
    request.data.ask_lock.asset_id = asset_id;
    vesk_client_push_request(client, request);
}

// Carries both answers to someone who asked: `give` says whether the lock is handed over,
// `user_id` whom the answer concerns. The mirror is not touched here; it changes when the response
// brings the resulting lock.
void vesk_client_request_give_lock(Vesk_Client *client, uint32_t asset_id, uint32_t user_id, bool give) {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    if (!branch) return;
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::GIVE_LOCK;
    Vesk_Give_Lock_Request &give_lock = request.data.give_lock;
    give_lock.project_id = project->data.id;
    give_lock.branch_id = branch->data.id;
    give_lock.asset_id = asset_id;
    give_lock.user_id = user_id;
    give_lock.give = give;
    vesk_client_push_request(client, request);
}

// =================================================================================================
// Responses
// =================================================================================================

// Moves `current_index` past the ids the response answered. A lock request's ids that the
// server's branch does not know get no answer, so the received locks are matched to the ids in
// order, and (`skips_unknown`) the ids the client's replica does not know either are passed over
// likewise: a request whose last ids got no answer still finishes. An unlock answers every id.
static bool advance_answered_ids(Vesk_Client *client, const std::vector<uint32_t> &asset_ids, int64_t &current_index,
                                 const std::vector<Vesk_Lock> &locks, bool skips_unknown) {
    int64_t count = (int64_t)asset_ids.size();
    // An answer without locks settles all remaining ids, so the request finishes instead of
    // waiting on ids that got no answer.
    if (locks.empty()) {
        current_index = count;
        return true;
    }
    // For ids 5, 8, 9, 12 from index 0 and locks of 8 and 9, the index goes to 2, then 3. Id 12
    // remains, so the result is false, unless `skips_unknown` is set and the replica lacks 12:
    // then the index reaches 4 and the result is true.
    for (const Vesk_Lock &lock : locks) {
        // The search starts at the current index and never goes back, so locks must arrive in the
        // order of the request. A repeated id matches its next occurrence not yet passed.
        int64_t index = current_index;
        while (index < count && asset_ids[(size_t)index] != lock.asset_id) index++;
        // The index stays where it was, so one unmatched lock does not use up the ids that later
        // locks still have to match.
        if (index >= count) {
            vesk_client_fail_current(client, "Received a lock of % that was not asked for, ignoring",
                                     vesk_client_asset_text_tprint(client, lock.asset_id));
            continue;
        }
        current_index = index + 1;
    }
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    while (skips_unknown && current_index < count && branch && !vesk_asset_db_get(branch, asset_ids[(size_t)current_index])) current_index++;
    return current_index >= count;
}

static std::string_view owner_name_tprint(Vesk_Client *client, uint32_t owner) {
    // Owner 0 is not looked up and gets the text for an unknown user. A known user without a
    // username is named by email.
    const Vesk_User *user = owner ? vesk_user_db_get(client->user_db, owner) : nullptr;
    if (!user) return vesk_tprint("user Id % (unknown)", owner);
    return user->data.username.empty() ? vesk_tprint("%", user->data.email) : vesk_tprint("%", user->data.username);
}

static void handle_ask_lock(Vesk_Client *client, const Vesk_Ask_Lock_Request &ask, const Vesk_Ask_Lock_Response &answer) {
    // The workspace may have changed since the request was sent. The answer is then dropped,
    // because `vesk_client_set_locks` would apply the lock to the current branch.
    if (!client->workspace || client->workspace->project_id != ask.project_id || client->workspace->branch_id != ask.branch_id)
        return;
    Vesk_Project *project = nullptr;
    if (!vesk_client_get_branch(client, project)) return;
    std::string_view owner_name = owner_name_tprint(client, answer.owner);
    std::string_view path = vesk_project_get_relative_path(project, ask.asset_id);
    std::string_view asset_name = path.empty() ? vesk_tprint("asset id % (unknown)", ask.asset_id) : path;
    switch (answer.result) {
        // The only result that changes the mirror. The answer carries no lock, so one is built
        // from the asked asset and the session's user and applied like a received one.
        case Vesk_Ask_Lock_Response_Result::OWNERSHIP_GRANTED: {
            Vesk_Lock lock;
            lock.asset_id = ask.asset_id;
            lock.owner = client->connection->user_id;
            vesk_client_set_locks(client, std::span<const Vesk_Lock>(&lock, 1), false, false, false);
            vesk_log(Vesk_Log_Level::INFO, "Lock ownership for % granted, it wasn't currently held by anybody", asset_name);
            break;
        }
        // The owner keeps the lock in this case and the next, so only a log line is written.
        case Vesk_Ask_Lock_Response_Result::OWNER_OFFLINE:
            vesk_log(Vesk_Log_Level::INFO, "Lock ownership for % requested, % is offline", asset_name, owner_name);
            break;
        case Vesk_Ask_Lock_Response_Result::OWNER_NOTIFIED:
            vesk_log(Vesk_Log_Level::INFO, "Lock ownership for % requested, % is online and has been notified", asset_name,
                     owner_name);
            break;
        default: break;
    }
}

// Says which locks of the answer another user holds, so the request queued the user behind them:
// for an automatic lock, that the user's edit cannot be committed until the lock is theirs.
static void log_queued_locks(Vesk_Client *client, const std::vector<Vesk_Lock> &locks, Vesk_Lock_Request_Type type) {
    Vesk_Project *project = nullptr;
    if (!vesk_client_get_branch(client, project)) return;
    uint32_t own = own_user_id(client);
    for (const Vesk_Lock &lock : locks) {
        // Free locks and the user's own need no message. With own id 7 and owners 7, 0 and 12,
        // only the lock of 12 is reported.
        if (lock.owner == 0 || lock.owner == own) continue;
        std::string_view path = vesk_project_get_relative_path(project, lock.asset_id);
        std::string_view name = path.empty() ? vesk_asset_id_tprint(lock.asset_id) : path;
        std::string_view owner = owner_name_tprint(client, lock.owner);
        if (type == Vesk_Lock_Request_Type::AUTOMATIC)
            vesk_log(Vesk_Log_Level::WARN,
                     "You edited %, which % holds the lock of: you are queued for the lock, and your edit cannot be "
                     "committed until % unlocks it or gives it to you (Request Lock Ownership asks them)",
                     name, owner, owner);
        else
            vesk_log(Vesk_Log_Level::INFO,
                     "% holds the lock of %: you are queued behind them (Request Lock Ownership asks them to give it to you)",
                     owner, name);
    }
}

// Returns whether the request is finished. For batches of ids that depends on `current_index`,
// which is advanced inside `request` itself, so the caller must pass the stored request and not a
// copy.
bool vesk_client_handle_lock_response(Vesk_Client *client, Vesk_Command_Request &request, Vesk_Command_Response &response) {
    switch (request.type) {
        case Vesk_Command_Type::LOCK_ASSETS: {
            std::vector<Vesk_Lock> &locks = response.data.lock_assets.locks;
            // Applied first, so the mirror and the files are up to date before the queue messages
            // are logged and the answered ids are passed over.
            vesk_client_set_locks(client, locks, false, false, false);
            Vesk_Lock_Assets_Request &lock = request.data.lock_assets;
            log_queued_locks(client, locks, lock.lock_request_type);
            return advance_answered_ids(client, lock.asset_ids, lock.current_index, locks, true);
        }
        case Vesk_Command_Type::UNLOCK_ASSETS: {
            std::vector<Vesk_Lock> &locks = response.data.unlock_assets.locks;
            vesk_client_set_locks(client, locks, false, false, false);
            Vesk_Unlock_Assets_Request &unlock = request.data.unlock_assets;
            return advance_answered_ids(client, unlock.asset_ids, unlock.current_index, locks, true);
        }
        case Vesk_Command_Type::ASK_LOCK: handle_ask_lock(client, request.data.ask_lock, response.data.ask_lock); return true;
        case Vesk_Command_Type::GIVE_LOCK:
            // The response holds exactly one lock, viewed here as a span of one element.
            vesk_client_set_locks(client, std::span<const Vesk_Lock>(&response.data.give_lock.lock, 1), false, false, false);
            return true;
        default: return true;
    }
}
