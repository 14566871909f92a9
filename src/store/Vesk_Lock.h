// The file lock records of a branch: who holds the lock of an asset and the queue of users waiting
// for it, element 0 first in line. A branch's locks are stored in binary ("lock.db") and travel in
// the lock responses and notifications. Declarations and their serialized forms only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Dv_Serialization.h"

enum class Vesk_Lock_Request_Type : uint8_t { AUTOMATIC = 0, MANUAL = 1, FORCED = 2 };

// One waiting user. Raw image, 8 bytes, padding 5 to 7.
struct Vesk_Lock_Request {
    uint32_t user_id = 0;
    Vesk_Lock_Request_Type type = Vesk_Lock_Request_Type::AUTOMATIC;
    friend bool operator==(const Vesk_Lock_Request &, const Vesk_Lock_Request &) = default;
};
VESK_DV_RECORD(Vesk_Lock_Request, DV(user_id, "dv"), DV(type, "dv"))
static_assert(sizeof(Vesk_Lock_Request) == 8);
static_assert(offsetof(Vesk_Lock_Request, type) == 4);
static_assert(is_struct_self_contained<Vesk_Lock_Request>());

struct Vesk_Lock {
    uint32_t asset_id = 0;
    uint32_t owner = 0;
    std::vector<Vesk_Lock_Request> requests;
    friend bool operator==(const Vesk_Lock &, const Vesk_Lock &) = default;
};
VESK_DV_RECORD(Vesk_Lock, DV(asset_id, "dv"), DV(owner, "dv"), DV(requests, "dv"))

// =================================================================================================
// A branch's lock table ("lock.db") and its two transitions
// =================================================================================================
//
// Per file: no lock --lock(any type)--> owned by the asker; owned --lock FORCED--> owned by the
// forcer, the old owner first in the queue as MANUAL; owned --lock by another--> that user queued
// (or raised to the stronger type); owned --unlock by owner--> first queued user owns it, or no
// lock when nobody waits; owned --unlock by a queued user--> that user leaves the queue.

#include <string_view>
#include <unordered_map>

struct Vesk_User_Db;

constexpr std::string_view VESK_LOCK_DB_FILE_NAME = "lock.db";

struct Vesk_Lock_Db {
    std::unordered_map<uint32_t, Vesk_Lock> locks;  // by asset id; never holds an owner of 0
};

Vesk_Lock *vesk_lock_db_get(Vesk_Lock_Db &lock_db, uint32_t asset_id);
const Vesk_Lock *vesk_lock_db_get(const Vesk_Lock_Db &lock_db, uint32_t asset_id);
// Applies one request of a user and returns the file's lock afterwards (never null).
Vesk_Lock *vesk_lock_db_lock(Vesk_Lock_Db &lock_db, uint32_t asset_id, uint32_t user_id,
                             Vesk_Lock_Request_Type lock_request_type);
// Withdraws the user as owner or as waiting user; null when the file has no lock afterwards.
Vesk_Lock *vesk_lock_db_unlock(Vesk_Lock_Db &lock_db, uint32_t asset_id, uint32_t user_id);
// Reads "lock.db" of the branch folder (ending in '/') into the table. A missing file is an empty
// table; a file that cannot be read or parsed is a load error naming its path: false, the table
// empty, the file kept. An older file is rewritten at once.
bool vesk_lock_db_load(Vesk_Lock_Db &lock_db, std::string_view branch_path);
// Replaces "lock.db" of the branch folder through the safe save; false (logged) on failure.
bool vesk_lock_db_save(const Vesk_Lock_Db &lock_db, std::string_view branch_path);
void vesk_lock_db_unload(Vesk_Lock_Db &lock_db);
// The owner's display name, then " [" and the waiting users (max_queue_print of them, all when
// negative, only "+count" when 0) and "]"; just the owner's name when nobody waits.
std::string_view vesk_lock_tprint(const Vesk_Lock &lock, const Vesk_User_Db &user_db, int64_t max_queue_print);

// =================================================================================================
// The client's lock flags
// =================================================================================================

enum Vesk_Workspace_File_Lock_Flags : uint8_t {
    LOCK_LOCAL = 1,       // the local user owns the lock or waits for it
    LOCK_REMOTE = 2,      // another user owns it, or others wait for the local user's lock
    LOCK_OWNER = 4,       // the local user owns it
    LOCK_LOCAL_MASK = 5,  // LOCK_LOCAL | LOCK_OWNER
};

// 5 mine, 7 mine with others waiting, 2 someone else's, 3 someone else's with me waiting; 0 for
// no lock (null) or a lock without owner.
uint8_t vesk_lock_get_flags(const Vesk_Lock *lock, uint32_t local_user_id);

// What applying received locks did to one file.
struct Vesk_Lock_Change {
    uint32_t asset_id = 0;
    uint8_t lock_flags = 0;  // the file's flags now
};

// A LOCK_RESPONSE the client raises for the local user: the lock was won (accepted) or lost.
struct Vesk_Lock_Won_Or_Lost {
    uint32_t asset_id = 0;
    bool accepted = false;
};

// Applies lock records received from the server to the client's mirror: with `override` the
// mirror is replaced (files that had a lock before are reported with flags 0 first), otherwise
// each received lock replaces the mirror's (owner 0: removes it). `changes` lists, per received
// lock in order, the file's new flags; `notifications` the locks won or lost when
// `show_notifications` (a lock given to the local user with `from_give` is not announced). The
// queues of `locks` pass to the mirror. An empty list changes nothing.
void vesk_lock_db_apply_received(Vesk_Lock_Db &mirror, std::vector<Vesk_Lock> &locks, bool override,
                                 bool show_notifications, bool from_give, uint32_t local_user_id,
                                 std::vector<Vesk_Lock_Change> &changes,
                                 std::vector<Vesk_Lock_Won_Or_Lost> &notifications);
