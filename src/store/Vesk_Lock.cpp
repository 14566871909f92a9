// File locks of a branch: the lock and unlock transitions with their queue of waiting users,
// "lock.db", the lock text of tooltips and menus, and the client's side: the lock flags of a file
// and the application of the lock lists the server sends to the client's mirror.
#include "store/Vesk_Lock.h"

#include <algorithm>
#include <cstring>

#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "store/Vesk_User.h"

// "[asset:%]", "[asset:unknown]" for 0.
static std::string_view lock_asset_tprint(uint32_t asset_id) {
    if (asset_id == 0) return "[asset:unknown]";
    return vesk_tprint("[asset:%]", asset_id);
}

// ---- Transitions --------------------------------------------------------------------------------

Vesk_Lock *vesk_lock_db_get(Vesk_Lock_Db &lock_db, uint32_t asset_id) {
    // The pointer leads into the map, so it must not be used once this lock is erased.
    auto it = lock_db.locks.find(asset_id);
    return it == lock_db.locks.end() ? nullptr : &it->second;
}

const Vesk_Lock *vesk_lock_db_get(const Vesk_Lock_Db &lock_db, uint32_t asset_id) {
    // The cast is sound because the lookup changes nothing, and the result becomes const again on
    // return.
    return vesk_lock_db_get(const_cast<Vesk_Lock_Db &>(lock_db), asset_id);
}

// Gives the user's place in the queue, 0 being next in line, or -1 when the user is not waiting.
// The owner is not part of the queue.
static int64_t lock_find_request(const Vesk_Lock &lock, uint32_t user_id) {
    for (size_t i = 0; i < lock.requests.size(); i++)
        if (lock.requests[i].user_id == user_id) return (int64_t)i;
    return -1;
}

// Gives a free asset to the user, lets a FORCED request take over a held one, and otherwise queues
// the user at the end. The steps keep the owner out of the queue and each user in it at most once.
// The result is never null; its owner tells whether the user got the lock.
Vesk_Lock *vesk_lock_db_lock(Vesk_Lock_Db &lock_db, uint32_t asset_id, uint32_t user_id,
                             Vesk_Lock_Request_Type lock_request_type) {
    Vesk_Lock *lock = vesk_lock_db_get(lock_db, asset_id);
    if (!lock) {
        Vesk_Lock fresh;
        fresh.asset_id = asset_id;
        fresh.owner = user_id;
        lock = &lock_db.locks.emplace(asset_id, std::move(fresh)).first->second;
        vesk_log(Vesk_Log_Level::INFO, "Lock ownership for % given to %", lock_asset_tprint(asset_id),
                 vesk_user_tag_tprint(user_id));
        return lock;
    }
    if (lock_request_type == Vesk_Lock_Request_Type::FORCED) {
        // The old owner goes to the front to be next in line: owner 1 with queue 2, 3, forced by
        // 3, becomes owner 3 with queue 1, 2. Inserting before the search also covers an owner who
        // forces their own lock, since the entry just added is found and erased again.
        lock->requests.insert(lock->requests.begin(), Vesk_Lock_Request{lock->owner, Vesk_Lock_Request_Type::MANUAL});
        int64_t at = lock_find_request(*lock, user_id);
        if (at >= 0) lock->requests.erase(lock->requests.begin() + at);
        lock->owner = user_id;
        vesk_log(Vesk_Log_Level::INFO, "Lock for % forcefully taken by %", lock_asset_tprint(asset_id),
                 vesk_user_tag_tprint(user_id));
        return lock;
    }
    // Without this return an owner asking again would be queued behind themselves.
    if (lock->owner == user_id) return lock;
    int64_t at = lock_find_request(*lock, user_id);
    if (at >= 0) {
        Vesk_Lock_Request &queued = lock->requests[(size_t)at];
        // A repeated request keeps its place in the queue; its type can only rise, never fall.
        if ((uint8_t)queued.type < (uint8_t)lock_request_type) queued.type = lock_request_type;
        return lock;
    }
    lock->requests.push_back(Vesk_Lock_Request{user_id, lock_request_type});
    vesk_log(Vesk_Log_Level::INFO, "Lock request for % added by %. Lock ownership still belongs to %",
             lock_asset_tprint(asset_id), vesk_user_tag_tprint(user_id), vesk_user_tag_tprint(lock->owner));
    return lock;
}

// Releases the user's ownership or withdraws the user's waiting request, whichever there is. Null
// means that no lock is left on the asset.
Vesk_Lock *vesk_lock_db_unlock(Vesk_Lock_Db &lock_db, uint32_t asset_id, uint32_t user_id) {
    Vesk_Lock *lock = vesk_lock_db_get(lock_db, asset_id);
    if (!lock) return nullptr;
    if (lock->owner == user_id) {
        if (!lock->requests.empty()) {
            // The longest waiting place moves up: owner 1 with queue 2, 3 becomes owner 2 with
            // queue 3. The id is read before the erase, which shifts the front away.
            lock->owner = lock->requests.front().user_id;
            lock->requests.erase(lock->requests.begin());
            vesk_log(Vesk_Log_Level::INFO, "Lock for % removed from %. Lock ownership now belongs to %",
                     lock_asset_tprint(asset_id), vesk_user_tag_tprint(user_id), vesk_user_tag_tprint(lock->owner));
        } else {
            // 0 marks the lock as ownerless; the common end of the function then erases it.
            lock->owner = 0;
            vesk_log(Vesk_Log_Level::INFO, "Lock for % removed from %, no more locks on it", lock_asset_tprint(asset_id),
                     vesk_user_tag_tprint(user_id));
        }
    } else if (int64_t at = lock_find_request(*lock, user_id); at >= 0) {
        lock->requests.erase(lock->requests.begin() + at);
        vesk_log(Vesk_Log_Level::INFO, "Lock request for % removed from %. Lock ownership is still with %",
                 lock_asset_tprint(asset_id), vesk_user_tag_tprint(user_id), vesk_user_tag_tprint(lock->owner));
    } else {
        vesk_log(Vesk_Log_Level::WARN, "Trying to unlock % for %, but there was no lock", lock_asset_tprint(asset_id),
                 vesk_user_tag_tprint(user_id));
    }
    // A lock without owner must not stay in the map, because vesk_lock_db_load takes one for
    // damage. The erase ends the pointer's life, hence the null.
    if (lock->owner == 0) {
        lock_db.locks.erase(asset_id);
        return nullptr;
    }
    return lock;
}

// ---- "lock.db" ----------------------------------------------------------------------------------

bool vesk_lock_db_save(const Vesk_Lock_Db &lock_db, std::string_view branch_path) {
    std::string path = std::string(branch_path) + std::string(VESK_LOCK_DB_FILE_NAME);
    std::vector<Vesk_Lock> list;
    list.reserve(lock_db.locks.size());
    // The map's key is not stored on its own, since each lock carries its asset id and loading
    // keys the map by it.
    for (const auto &[asset_id, lock] : lock_db.locks) list.push_back(lock);
    std::string header;
    write_dv(header, DATA_VERSION, Dv_Type::BINARY);
    // The buffer is sized for header and list before writing, because write_binary fills a fixed
    // span, starting right after the header.
    std::vector<uint8_t> buffer(header.size() + (size_t)dv_binary_size(list), 0);
    std::memcpy(buffer.data(), header.data(), header.size());
    int64_t offset = (int64_t)header.size();
    if (!write_binary(std::span<uint8_t>(buffer), offset, list)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", path);
        return false;
    }
    // `offset` now stands at the end of what was written, so only these bytes reach the file.
    return vesk_file_save(path, std::string_view((const char *)buffer.data(), (size_t)offset));
}

bool vesk_lock_db_load(Vesk_Lock_Db &lock_db, std::string_view branch_path) {
    std::string path = std::string(branch_path) + std::string(VESK_LOCK_DB_FILE_NAME);
    // Cleared first, so a failed load leaves no locks from before.
    lock_db.locks.clear();
    Vesk_Dv_File file;
    if (!vesk_read_dv(path, file)) {
        // A branch without the file simply has no locks, which counts as success.
        if (file.state == Vesk_Dv_File_State::MISSING) return true;
        vesk_log(Vesk_Log_Level::ERROR, "Failed to load %", path);
        return false;
    }
    // Two forms are accepted: data without a header, read from byte 0 as version 0, or a binary
    // header with a version from 1 to DATA_VERSION.
    bool header_ok = (file.dv == 0 && file.offset == 0) ||
                     (file.dv_type == Dv_Type::BINARY && file.dv != 0 && file.dv <= DATA_VERSION);
    std::vector<Vesk_Lock> list;
    int64_t offset = file.offset;
    // The list has to end exactly at the end of the file; leftover bytes count as damage.
    bool ok = header_ok && read_binary(vesk_dv_file_bytes(file), offset, list) && offset == (int64_t)file.buffer.size();
    // Filled apart from `lock_db`, so a fault at a later entry does not leave half a list in it.
    Vesk_Lock_Db loaded;
    for (size_t i = 0; ok && i < list.size(); i++) {
        // A lock without owner, or a second lock on one file, is damage.
        ok = list[i].owner != 0 && loaded.locks.emplace(list[i].asset_id, std::move(list[i])).second;
    }
    if (!ok) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to load %", path);
        return false;
    }
    lock_db.locks = std::move(loaded.locks);
    // This also rewrites files without a header, whose version is 0. It follows the move above
    // because the save takes the locks from `lock_db`.
    if (file.dv < DATA_VERSION) {
        vesk_log_file_upgrade(path, file.dv);
        vesk_lock_db_save(lock_db, branch_path);
    }
    return true;
}

void vesk_lock_db_unload(Vesk_Lock_Db &lock_db) {
    lock_db.locks.clear();
    // clear() keeps the bucket array; rehash(0) lets the map shrink it.
    lock_db.locks.rehash(0);
}

std::string_view vesk_lock_tprint(const Vesk_Lock &lock, const Vesk_User_Db &user_db, int64_t max_queue_print) {
    std::string sb(vesk_user_db_get_username_or_email_to_print(user_db, lock.owner));
    int64_t queued = (int64_t)lock.requests.size();
    if (queued == 0) return vesk_tprint_string(sb);
    sb += " [";
    if (max_queue_print == 0) {
        vesk_print_append(sb, "+%", queued);
    } else {
        // A negative limit names everyone. For owner A with B, C and D waiting, -1 gives "A [B, C,
        // D]", 2 gives "A [B, C, +1]" and 0, handled above, gives "A [+3]".
        int64_t n = (max_queue_print < 0 || max_queue_print >= queued) ? queued : max_queue_print;
        for (int64_t i = 0; i < n; i++) {
            if (i > 0) sb += ", ";
            sb += vesk_user_db_get_username_or_email_to_print(user_db, lock.requests[(size_t)i].user_id);
        }
        if (n < queued) vesk_print_append(sb, ", +%", queued - n);
    }
    sb += "]";
    return vesk_tprint_string(sb);
}

// ---- Client lock flags --------------------------------------------------------------------------

uint8_t vesk_lock_get_flags(const Vesk_Lock *lock, uint32_t local_user_id) {
    if (!lock || lock->owner == 0) return 0;
    // LOCK_LOCAL and LOCK_REMOTE together mean either an owner with others waiting or a user
    // waiting for someone else's lock; LOCK_OWNER tells the two apart.
    if (lock->owner == local_user_id) return (uint8_t)(LOCK_LOCAL | LOCK_OWNER | (lock->requests.empty() ? 0 : LOCK_REMOTE));
    return (uint8_t)(LOCK_REMOTE | (lock_find_request(*lock, local_user_id) >= 0 ? LOCK_LOCAL : 0));
}

// Merges the received locks into the mirror, or replaces its content when `override` is set.
// Changes and notifications are appended to what the caller's lists already hold, and the received
// locks are moved from. In a notification true means won and false means lost.
void vesk_lock_db_apply_received(Vesk_Lock_Db &mirror, std::vector<Vesk_Lock> &locks, bool override,
                                 bool show_notifications, bool from_give, uint32_t local_user_id,
                                 std::vector<Vesk_Lock_Change> &changes,
                                 std::vector<Vesk_Lock_Won_Or_Lost> &notifications) {
    // An empty list changes nothing, even with `override`.
    if (locks.empty()) return;
    std::vector<uint32_t> owned_before;
    std::vector<uint32_t> waiting_before;
    // Who owned or waited is noted before the clear, since the win and loss tests at the end need
    // it. Each old asset is reported with flags 0; one that is locked again is reported a second
    // time with its new flags, so the order of `changes` matters.
    if (override) {
        for (const auto &[asset_id, lock] : mirror.locks) {
            if (lock.owner == local_user_id) owned_before.push_back(asset_id);
            else if (lock_find_request(lock, local_user_id) >= 0) waiting_before.push_back(asset_id);
            changes.push_back({asset_id, 0});
        }
        mirror.locks.clear();
    }
    for (Vesk_Lock &received : locks) {
        // Copied out because `received` may be moved from before the id is used again.
        uint32_t asset_id = received.asset_id;
        auto it = mirror.locks.find(asset_id);
        if (it != mirror.locks.end()) {
            uint32_t old_owner = it->second.owner;
            if (show_notifications) {
                // A lock that ends without a new owner is not a loss. `from_give` silences only
                // the won notice, not the lost one.
                if (old_owner == local_user_id && received.owner != local_user_id && received.owner != 0)
                    notifications.push_back({asset_id, false});
                else if (!from_give && received.owner == local_user_id && old_owner != local_user_id)
                    notifications.push_back({asset_id, true});
            }
            // An owner of 0 is how a received entry says that the lock is gone.
            if (received.owner != 0) it->second = std::move(received);
            else mirror.locks.erase(it);
        } else if (received.owner != 0) {
            mirror.locks.emplace(asset_id, std::move(received));
        }
        received.requests.clear();
        // The flags are read from the mirror after the update; a lock no longer there is looked up
        // as null and gives 0.
        changes.push_back({asset_id, vesk_lock_get_flags(vesk_lock_db_get(mirror, asset_id), local_user_id)});
    }
    if (show_notifications) {
        // Both lists are filled only with `override`, where the cleared mirror left the loop above
        // no old owner to compare with. Only a user who was waiting is told of a win here.
        for (uint32_t asset_id : waiting_before) {
            Vesk_Lock *now = vesk_lock_db_get(mirror, asset_id);
            if (now && now->owner == local_user_id) notifications.push_back({asset_id, true});
        }
        for (uint32_t asset_id : owned_before) {
            Vesk_Lock *now = vesk_lock_db_get(mirror, asset_id);
            if (now && now->owner != local_user_id) notifications.push_back({asset_id, false});
        }
    }
}
