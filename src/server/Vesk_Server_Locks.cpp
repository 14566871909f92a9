// The server's side of file locking: LOCK_ASSETS and UNLOCK_ASSETS (answered in slices that fit
// one message), ASK_LOCK and GIVE_LOCK, and the lock notifications that keep every client's copy
// of its branch's lock table current: LOCK_CHANGES to the other connections on the branch after
// each change (and the whole table to one connection after login or a changelist switch),
// LOCK_REQUEST to an owner someone asks, LOCK_RESPONSE to the asker when the owner answers.
//
// The transitions themselves belong to the store (vesk_branch_lock / vesk_branch_unlock). Every
// change is written to the branch's "lock.db" before it is announced; when that save fails the
// change is taken back in memory and the command answers DISK_SAVE_FAIL.
#include <algorithm>
#include <optional>

#include "server/Vesk_Server.h"
#include "store/Vesk_User.h"

// What one response or notification may carry of locks: each lock counts 48 bytes plus 8 per
// waiting user, whatever its size on the wire.
constexpr int64_t LOCK_WEIGHT = 48;
// Each waiting user adds to the weight, so a lock with three waiting users counts 48 + 3 * 8 = 72
// bytes.
constexpr int64_t LOCK_REQUEST_WEIGHT = 8;
// Whole locks only: 65,332 / 48 leaves 4 bytes over. The figure holds for locks without waiting
// users and serves only as a cap when reserving room; what really ends a batch is the running byte
// budget in each loop.
constexpr int64_t LOCKS_MAX_PER_BATCH = VESK_COMMAND_PAYLOAD_BUDGET / LOCK_WEIGHT;  // 1,361

// A null lock weighs as much as one nobody waits for, because UNLOCK_ASSETS answers an asset that
// has no lock with an entry of its own, and that entry takes room too.
static int64_t lock_weight(const Vesk_Lock *lock) {
    if (!lock) return LOCK_WEIGHT;
    return LOCK_WEIGHT + LOCK_REQUEST_WEIGHT * (int64_t)lock->requests.size();
}

// ---- Branch, users and recipients ---------------------------------------------------------------

// The lock table lives with the loaded branch: taking locks into a table that was never read
// would replace "lock.db" on the next save.
static bool branch_load(Vesk_Server &server, Vesk_Branch &branch, uint32_t project_id, Vesk_Project *&project) {
    // The project is looked up before the load state is tested, so `project` is filled in for an
    // already loaded branch as well; callers pass it on to the save.
    project = vesk_server_get_project(server, project_id);
    if (!project) return false;
    // Only a branch that is not loaded yet goes through vesk_branch_init. Every handler here calls
    // this before its first look at the lock table, and must keep doing so.
    if (branch.load_state == Vesk_Branch_Load_State::LOADED) return true;
    std::string_view branch_path = vesk_project_get_branch_path_talloc(project, branch.data.id);
    if (vesk_branch_init(&branch, project, branch_path)) return true;
    vesk_log(Vesk_Log_Level::ERROR, "Failed to load branch % of project %, its locks cannot be used", branch.data.name,
             project->data.name);
    return false;
}

static bool branch_save_locks(Vesk_Project *project, const Vesk_Branch &branch) {
    return vesk_branch_save_locks(&branch, project, vesk_project_get_branch_path_talloc(project, branch.data.id));
}

// Both ids have to match, because branch ids are counted per project: branch 1 exists in every
// project that has a branch. A connection that has not finished logging in is on no branch,
// whatever its changelist id says.
static bool connection_is_on_branch(const Vesk_Connection &connection, uint32_t project_id, uint32_t branch_id) {
    return connection.state == Vesk_Connection_State::AUTHENTICATED && connection.full_cl_id.project_id == project_id &&
           connection.full_cl_id.branch_id == branch_id;
}

// A null user is no manager, so the result of a failed lookup can be passed in directly. An ADMIN
// passes wherever a MANAGER is asked for.
static bool user_is_manager(const Vesk_User *user) {
    return user && (user->data.role == Vesk_User_Role::MANAGER || user->data.role == Vesk_User_Role::ADMIN);
}

// The locks of a command as they were before it touched them, so that a failed save can take the
// change back. An asset appears once, with its first state.
struct Locks_Before {
    // The lock is held by value, since the transition changes the table's own entry. An empty
    // optional means that the asset had no lock, which the undo must tell apart from a lock to put
    // back.
    std::vector<std::pair<uint32_t, std::optional<Vesk_Lock>>> entries;
};

static void locks_before_remember(Locks_Before &before, Vesk_Branch &branch, uint32_t asset_id) {
    // A request may list the same asset twice. If asset 7 was free and is listed twice, the first
    // pass stores "no lock"; storing the second pass too would keep the state after the first
    // change, and an undo would then leave the asset locked.
    for (const auto &entry : before.entries)
        if (entry.first == asset_id) return;
    Vesk_Lock *lock = vesk_branch_get_lock(&branch, asset_id);
    before.entries.push_back({asset_id, lock ? std::optional<Vesk_Lock>(*lock) : std::nullopt});
}

static void locks_before_restore(Locks_Before &before, Vesk_Branch &branch) {
    // Each asset appears once, so the order of the entries does not matter. A lock that existed is
    // written back whole, and one the command created is erased.
    for (auto &[asset_id, lock] : before.entries) {
        if (lock) branch.lock_db.locks[asset_id] = std::move(*lock);
        else branch.lock_db.locks.erase(asset_id);
    }
    // The stored locks have been moved out, so the entries must not be used for a second undo.
    before.entries.clear();
}

// Saves the branch's locks; on failure the command's changes are undone and it answers
// DISK_SAVE_FAIL (the store has logged "Failed to save %").
static Vesk_Command_Error save_or_undo(Vesk_Project *project, Vesk_Branch &branch, Locks_Before &before) {
    // Callers remember every asset before they change it and call this before they announce
    // anything. After a failure they must also drop the locks they have already copied into their
    // response, since this function only repairs the table.
    if (branch_save_locks(project, branch)) return Vesk_Command_Error::NONE;
    locks_before_restore(before, branch);
    return Vesk_Command_Error::DISK_SAVE_FAIL;
}

// ---- Senders ------------------------------------------------------------------------------------

static void send_lock_changes(Vesk_Server &server, const Vesk_Branch &branch, const std::vector<Vesk_Lock> &locks,
                              const Vesk_Connection &skip_connection, bool from_give) {
    uint32_t project_id = branch.project_id, branch_id = branch.data.id;
    // The list is sent whole, in one notification for each connection, and is not split here. The
    // LOCK_ASSETS and UNLOCK_ASSETS handlers therefore weigh their slices before they call.
    for (Vesk_Connection *c : vesk_server_get_other_connections(server, skip_connection, project_id, branch_id)) {
        if (!connection_is_on_branch(*c, project_id, branch_id)) continue;
        Vesk_Notification notification;
        notification.type = Vesk_Notification_Type::LOCK_CHANGES;
        Vesk_Notification_Lock_Changes &changes = notification.data.lock_changes;
        changes.project_id = project_id;
        changes.branch_id = branch_id;
        // The receiver merges these entries into the table it already holds; only the full table
        // sent by vesk_server_send_locks_notification asks it to clear first.
        changes.clear_locks = false;
        changes.locks = locks;
        changes.from_give = from_give;
        vesk_connection_push_notification(*c, notification);
    }
}

void vesk_server_send_locks_notifications(Vesk_Server &server, const Vesk_Branch &branch,
                                          const std::vector<Vesk_Lock> &locks, const Vesk_Connection &skip_connection) {
    // A LOCK_ASSETS slice is empty when none of its ids names a known asset; the others on the
    // branch are then not disturbed.
    if (locks.empty()) return;
    send_lock_changes(server, branch, locks, skip_connection, false);
}

void vesk_server_send_lock_notifications(Vesk_Server &server, const Vesk_Branch &branch, const Vesk_Lock &lock,
                                         const Vesk_Connection &skip_connection, bool from_give) {
    send_lock_changes(server, branch, std::vector<Vesk_Lock>{lock}, skip_connection, from_give);
}

void vesk_server_send_locks_notification(Vesk_Server &server, Vesk_Connection &connection) {
    uint32_t project_id = connection.full_cl_id.project_id, branch_id = connection.full_cl_id.branch_id;
    // A zero id means that the connection stands on no branch yet, so there is no table to send.
    if (project_id == 0 || branch_id == 0) return;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_server_get_branch(server, project_id, branch_id, &project);
    if (!branch || !branch_load(server, *branch, project_id, project)) return;

    // Begins a new message of the series. The reservation is a mere guess at the size, the smaller
    // of the table and one full batch; it does not limit what is added.
    auto start = [&](bool clear_locks) {
        Vesk_Notification notification;
        notification.type = Vesk_Notification_Type::LOCK_CHANGES;
        notification.data.lock_changes.project_id = project_id;
        notification.data.lock_changes.branch_id = branch_id;
        notification.data.lock_changes.clear_locks = clear_locks;
        notification.data.lock_changes.locks.reserve(
            (size_t)std::min<int64_t>((int64_t)branch->lock_db.locks.size(), LOCKS_MAX_PER_BATCH));
        return notification;
    };
    // Only the first message clears the receiver's table, and the following ones add to it, so
    // they must be pushed in this order. A table of 3,000 locks without waiting users goes out as
    // 1,361, 1,361 and 278 entries.
    Vesk_Notification notification = start(true);
    int64_t budget = VESK_COMMAND_PAYLOAD_BUDGET;
    for (const auto &[asset_id, lock] : branch->lock_db.locks) {
        int64_t weight = lock_weight(&lock);
        // This is reached from 8,161 waiting users on: 48 + 8,161 * 8 = 65,336, which is 4 bytes
        // over the budget.
        if (weight > VESK_COMMAND_PAYLOAD_BUDGET) {
            // Fits no message at all; the rest of the table still goes out.
            vesk_connection_log(Vesk_Log_Level::ERROR, connection,
                                "Lock of % has % waiting users, too many to send; left out of the lock list",
                                vesk_asset_id_tprint(asset_id), (int64_t)lock.requests.size());
            continue;
        }
        // The room is tested before the lock is added. After 1,361 plain locks 4 bytes are left,
        // so the next lock closes the message and opens another with the full budget.
        if (weight > budget) {
            vesk_connection_push_notification(connection, notification);
            notification = start(false);
            budget = VESK_COMMAND_PAYLOAD_BUDGET;
        }
        notification.data.lock_changes.locks.push_back(lock);
        budget -= weight;
    }
    // The last message is pushed even when it holds no locks: for an empty table it is the only
    // one, and it is what makes the client drop the locks of its former branch.
    vesk_connection_push_notification(connection, notification);
}

// ---- LOCK_ASSETS and UNLOCK_ASSETS --------------------------------------------------------------

// A lock that fits no response cannot be answered at all: the request ends instead of being
// answered with empty slices for ever.
static Vesk_Command_Error refuse_oversized_lock(Vesk_Connection &connection, uint32_t asset_id, const Vesk_Lock *lock) {
    // An unlock can get here with a null lock, which is reported as having no waiting users.
    vesk_connection_log(Vesk_Log_Level::ERROR, connection, "Lock of % has % waiting users, too many to answer",
                        vesk_asset_id_tprint(asset_id), lock ? (int64_t)lock->requests.size() : (int64_t)0);
    return Vesk_Command_Error::INTERNAL_ERROR;
}

Vesk_Command_Error vesk_server_handle_lock_assets(Vesk_Server &server, Vesk_Connection &connection,
                                                  Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                  Vesk_Server_Command_Context &context) {
    Vesk_Branch &branch = *context.branch;
    Vesk_Lock_Assets_Request &lock_request = request.data.lock_assets;
    Vesk_Lock_Assets_Response &lock_response = response.data.lock_assets;
    const Vesk_User *user = vesk_user_db_get(server.user_db, connection.user_id);
    if (!user) return Vesk_Command_Error::USER_UNKNOWN;
    Vesk_Lock_Request_Type type = lock_request.lock_request_type;
    // The number is checked against the highest known type before it is compared or handed to the
    // store, because an enum variable can hold values that have no name.
    if ((uint8_t)type > (uint8_t)Vesk_Lock_Request_Type::FORCED) {
        vesk_connection_log(Vesk_Log_Level::WARN, connection, "Refused a lock request of unknown type %", (int64_t)type);
        return Vesk_Command_Error::INTERNAL_ERROR;
    }
    // The handler runs anew for each slice, so the role is tested each time; a user who loses the
    // role halfway cannot force the remaining locks.
    if (type == Vesk_Lock_Request_Type::FORCED && !user_is_manager(user))
        return Vesk_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER;
    Vesk_Project *project = nullptr;
    if (!branch_load(server, branch, lock_request.project_id, project)) return Vesk_Command_Error::INTERNAL_ERROR;

    int64_t count = (int64_t)lock_request.asset_ids.size();
    // The request itself remembers how far earlier slices came. With 2,000 free assets the first
    // slice handles 0 to 1,360 and stores 1,361, and the second handles the remaining 639.
    int64_t index = lock_request.current_index;
    int64_t budget = VESK_COMMAND_PAYLOAD_BUDGET;
    Locks_Before before;
    for (; index < count; index++) {
        uint32_t asset_id = lock_request.asset_ids[(size_t)index];
        // An unknown asset is passed over without an entry and without using budget, so the
        // response can be shorter than the list of ids.
        if (!vesk_asset_db_get(&branch, asset_id)) continue;
        const Vesk_Lock *lock = vesk_branch_get_lock(&branch, asset_id);
        // Room for the request the transition may add.
        int64_t weight = lock ? lock_weight(lock) + LOCK_REQUEST_WEIGHT : LOCK_WEIGHT;
        // A lock with two waiting users is counted as 48 + 16 + 8 = 72 bytes here, one request
        // more than it has now.
        if (weight > budget) {
            // An untouched budget means that this slice has changed nothing yet, so returning
            // without an undo is correct. Otherwise the lock waits for the next slice, which
            // starts with the full budget.
            if (budget == VESK_COMMAND_PAYLOAD_BUDGET) return refuse_oversized_lock(connection, asset_id, lock);
            break;
        }
        budget -= weight;
        // This must come before the transition, or the undo would put back the new state.
        locks_before_remember(before, branch, asset_id);
        lock_response.locks.push_back(*vesk_branch_lock(&branch, asset_id, connection.user_id, type));
    }

    // One save covers the whole slice. It runs before the index moves and before others are told,
    // so nobody hears of a lock that is not on disk.
    Vesk_Command_Error error = save_or_undo(project, branch, before);
    if (error != Vesk_Command_Error::NONE) {
        // These copies describe changes that were just taken back, so they must not reach the
        // requester.
        lock_response.locks.clear();
        return error;
    }
    lock_request.current_index = index;
    // While ids remain, the request stays and is handled again from the stored index. An empty
    // list is finished at once, since 0 >= 0.
    context.remove_request = index >= count;
    vesk_server_send_locks_notifications(server, branch, lock_response.locks, connection);
    return Vesk_Command_Error::NONE;
}

Vesk_Command_Error vesk_server_handle_unlock_assets(Vesk_Server &server, Vesk_Connection &connection,
                                                    Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                    Vesk_Server_Command_Context &context) {
    Vesk_Branch &branch = *context.branch;
    Vesk_Unlock_Assets_Request &unlock_request = request.data.unlock_assets;
    Vesk_Unlock_Assets_Response &unlock_response = response.data.unlock_assets;
    Vesk_Project *project = nullptr;
    if (!branch_load(server, branch, unlock_request.project_id, project)) return Vesk_Command_Error::INTERNAL_ERROR;

    int64_t count = (int64_t)unlock_request.asset_ids.size();
    int64_t index = unlock_request.current_index;
    int64_t budget = VESK_COMMAND_PAYLOAD_BUDGET;
    Locks_Before before;
    for (; index < count; index++) {
        uint32_t asset_id = unlock_request.asset_ids[(size_t)index];
        // Unlike LOCK_ASSETS, this loop passes over no id: every id it handles gets one entry in
        // the response, whether a lock was found or not.
        const Vesk_Lock *lock = vesk_branch_get_lock(&branch, asset_id);
        // The lock is weighed as it stands before the unlock, with no extra room for a further
        // request.
        int64_t weight = lock_weight(lock);
        if (weight > budget) {
            if (budget == VESK_COMMAND_PAYLOAD_BUDGET) return refuse_oversized_lock(connection, asset_id, lock);
            break;
        }
        budget -= weight;
        locks_before_remember(before, branch, asset_id);
        const Vesk_Lock *remaining = vesk_branch_unlock(&branch, asset_id, connection.user_id);
        // When the store still returns a lock for the asset, that state is what everyone must see,
        // so it is sent as it is.
        if (remaining) {
            unlock_response.locks.push_back(*remaining);
        } else {
            // An entry with nothing but the asset id set stands for "no lock any more". Without it
            // the clients would keep showing the old lock, as a change list has no other way to
            // name a removal.
            Vesk_Lock none;
            none.asset_id = asset_id;
            unlock_response.locks.push_back(std::move(none));
        }
    }

    Vesk_Command_Error error = save_or_undo(project, branch, before);
    if (error != Vesk_Command_Error::NONE) {
        unlock_response.locks.clear();
        return error;
    }
    // The index moves only after a successful save, as in LOCK_ASSETS.
    unlock_request.current_index = index;
    context.remove_request = index >= count;
    vesk_server_send_locks_notifications(server, branch, unlock_response.locks, connection);
    return Vesk_Command_Error::NONE;
}

// ---- ASK_LOCK and GIVE_LOCK ---------------------------------------------------------------------

Vesk_Command_Error vesk_server_handle_ask_lock(Vesk_Server &server, Vesk_Connection &connection,
                                               Vesk_Command_Request &request, Vesk_Command_Response &response,
                                               Vesk_Server_Command_Context &context) {
    Vesk_Branch &branch = *context.branch;
    const Vesk_Ask_Lock_Request &ask = request.data.ask_lock;
    Vesk_Ask_Lock_Response &answer = response.data.ask_lock;
    Vesk_Project *project = nullptr;
    if (!branch_load(server, branch, ask.project_id, project)) return Vesk_Command_Error::INTERNAL_ERROR;
    if (!vesk_asset_db_get(&branch, ask.asset_id)) return Vesk_Command_Error::INVALID_ASSET_ID;

    const Vesk_Lock *lock = vesk_branch_get_lock(&branch, ask.asset_id);
    // Asking for a lock one already holds succeeds without a save or a notification, as nothing
    // changes.
    if (lock && lock->owner == connection.user_id) {
        answer.result = Vesk_Ask_Lock_Response_Result::OWNERSHIP_GRANTED;
        answer.owner = connection.user_id;
        return Vesk_Command_Error::NONE;
    }
    if (lock) {
        // Only the owner's first connection on the branch is asked; the lock stays as it is.
        answer.owner = lock->owner;
        // Offline is assumed until a connection is found. An owner who is logged in but stands on
        // another branch counts as offline too.
        answer.result = Vesk_Ask_Lock_Response_Result::OWNER_OFFLINE;
        for (Vesk_Server_Session *session : server.sessions) {
            Vesk_Connection *c = session->connection;
            if (c->user_id != lock->owner || !connection_is_on_branch(*c, ask.project_id, ask.branch_id)) continue;
            Vesk_Notification notification;
            notification.type = Vesk_Notification_Type::LOCK_REQUEST;
            notification.data.lock_request = {ask.project_id, ask.branch_id, ask.asset_id, connection.user_id};
            vesk_connection_push_notification(*c, notification);
            answer.result = Vesk_Ask_Lock_Response_Result::OWNER_NOTIFIED;
            break;
        }
        return Vesk_Command_Error::NONE;
    }

    Locks_Before before;
    locks_before_remember(before, branch, ask.asset_id);
    // The lock is free, so it is taken for the asker at once. The result is copied so that the
    // announcement does not hang on a pointer into the table.
    Vesk_Lock granted = *vesk_branch_lock(&branch, ask.asset_id, connection.user_id, Vesk_Lock_Request_Type::MANUAL);
    Vesk_Command_Error error = save_or_undo(project, branch, before);
    // The answer is filled in only after this point, so a failed save never reports a grant.
    if (error != Vesk_Command_Error::NONE) return error;
    answer.result = Vesk_Ask_Lock_Response_Result::OWNERSHIP_GRANTED;
    answer.owner = connection.user_id;
    vesk_server_send_lock_notifications(server, branch, granted, connection, false);
    return Vesk_Command_Error::NONE;
}

Vesk_Command_Error vesk_server_handle_give_lock(Vesk_Server &server, Vesk_Connection &connection,
                                                Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                Vesk_Server_Command_Context &context) {
    Vesk_Branch &branch = *context.branch;
    const Vesk_Give_Lock_Request &give = request.data.give_lock;
    Vesk_Give_Lock_Response &answer = response.data.give_lock;
    Vesk_Project *project = nullptr;
    if (!branch_load(server, branch, give.project_id, project)) return Vesk_Command_Error::INTERNAL_ERROR;
    if (!vesk_asset_db_get(&branch, give.asset_id)) return Vesk_Command_Error::INVALID_ASSET_ID;
    const Vesk_Lock *lock = vesk_branch_get_lock(&branch, give.asset_id);
    if (!lock) return Vesk_Command_Error::ASSET_NOT_LOCKED;
    // The recipient already owns the lock: success, but with the response's lock left unset and no
    // notification sent.
    if (lock->owner == give.user_id) return Vesk_Command_Error::NONE;
    // The lock may only go to a user of this server.
    if (!vesk_user_db_get(server.user_db, give.user_id)) return Vesk_Command_Error::USER_UNKNOWN;
    // Owners may answer for their own lock; anyone else needs at least the MANAGER role.
    if (lock->owner != connection.user_id) {
        const Vesk_User *answering = vesk_user_db_get(server.user_db, connection.user_id);
        if (!answering) return Vesk_Command_Error::USER_UNKNOWN;
        if (!user_is_manager(answering)) return Vesk_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER;
    }

    // A refusal skips this block: the lock stays as it is, nothing is saved, and only the
    // LOCK_RESPONSE below goes out.
    if (give.give) {
        Locks_Before before;
        locks_before_remember(before, branch, give.asset_id);
        // FORCED is used even when the giver is a plain user, because the right to hand the lock
        // over was settled above and the lock still has another owner.
        vesk_branch_lock(&branch, give.asset_id, give.user_id, Vesk_Lock_Request_Type::FORCED);
        Vesk_Command_Error error = save_or_undo(project, branch, before);
        if (error != Vesk_Command_Error::NONE) return error;
        // The lock is read again because the pointer from above dates from before the change.
        lock = vesk_branch_get_lock(&branch, give.asset_id);
        vesk_server_send_lock_notifications(server, branch, *lock, connection, true);
    }
    answer.lock = *lock;

    // Here the loop has no break: each connection of the recipient on this branch gets the answer,
    // while ASK_LOCK notifies just one connection of the owner. After a give, those connections
    // also receive LOCK_CHANGES, apart from the one that sent the command.
    for (Vesk_Server_Session *session : server.sessions) {
        Vesk_Connection *c = session->connection;
        if (c->user_id != give.user_id || !connection_is_on_branch(*c, give.project_id, give.branch_id)) continue;
        Vesk_Notification notification;
        notification.type = Vesk_Notification_Type::LOCK_RESPONSE;
        notification.data.lock_response = {give.project_id, give.branch_id, give.asset_id, connection.user_id,
                                           Dv_Bool((bool)give.give)};
        vesk_connection_push_notification(*c, notification);
    }
    return Vesk_Command_Error::NONE;
}
