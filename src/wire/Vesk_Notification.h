// Notifications: the messages that the server sends unasked (and CURRENT_CHANGELIST, which a
// client sends), their payload records, the notification envelope and its reset.
//
// A notification body is its one type byte followed by the payload that the type selects; a type
// without a payload, or one outside the table, has the type byte alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Dv_Serialization.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Lock.h"

enum class Vesk_Notification_Type : uint8_t {
    SHUTTING_DOWN = 1,
    ADMIN_LOG_CHANGED = 2,
    CL_SHELVED = 10,
    CL_COMMITTED = 11,
    LOCK_CHANGES = 20,
    LOCK_REQUEST = 21,
    LOCK_RESPONSE = 22,
    CURRENT_CHANGELIST = 128,  // from a client to the server
};
VESK_DV_ENUM(Vesk_Notification_Type, DV_ENUM(SHUTTING_DOWN), DV_ENUM(ADMIN_LOG_CHANGED), DV_ENUM(CL_SHELVED),
             DV_ENUM(CL_COMMITTED), DV_ENUM(LOCK_CHANGES), DV_ENUM(LOCK_REQUEST), DV_ENUM(LOCK_RESPONSE),
             DV_ENUM(CURRENT_CHANGELIST))

// =================================================================================================
// Payloads
// =================================================================================================

struct Vesk_Notification_Shutting_Down {};
VESK_DV_RECORD(Vesk_Notification_Shutting_Down)

struct Vesk_Notification_Admin_Log_Changed {
    uint32_t user_id = 0;  // whose action changed the log
};
VESK_DV_RECORD(Vesk_Notification_Admin_Log_Changed, DV(user_id, "dv"))
static_assert(sizeof(Vesk_Notification_Admin_Log_Changed) == 4);

struct Vesk_Notification_Cl_Shelved {
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    uint32_t cl_id = 0;
    uint32_t user_id = 0;
};
VESK_DV_RECORD(Vesk_Notification_Cl_Shelved, DV(project_id, "dv"), DV(branch_id, "dv"), DV(cl_id, "dv"), DV(user_id, "dv"))
static_assert(sizeof(Vesk_Notification_Cl_Shelved) == 16);

struct Vesk_Notification_Cl_Committed {
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    uint32_t cl_id = 0;
    uint32_t user_id = 0;
};
VESK_DV_RECORD(Vesk_Notification_Cl_Committed, DV(project_id, "dv"), DV(branch_id, "dv"), DV(cl_id, "dv"),
               DV(user_id, "dv"))
static_assert(sizeof(Vesk_Notification_Cl_Committed) == 16);

// `clear_locks`: the receiver first drops every lock it holds for the branch (the first batch of a
// full list). `from_give`: the batch comes from an owner giving a lock away.
struct Vesk_Notification_Lock_Changes {
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    Dv_Bool clear_locks;
    std::vector<Vesk_Lock> locks;
    Dv_Bool from_give;
};
VESK_DV_RECORD(Vesk_Notification_Lock_Changes, DV(project_id, "dv"), DV(branch_id, "dv"), DV(clear_locks, "dv"),
               DV(locks, "dv"), DV(from_give, "dv"))

struct Vesk_Notification_Lock_Request {
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    uint32_t asset_id = 0;
    uint32_t requester_id = 0;
};
VESK_DV_RECORD(Vesk_Notification_Lock_Request, DV(project_id, "dv"), DV(branch_id, "dv"), DV(asset_id, "dv"),
               DV(requester_id, "dv"))
static_assert(sizeof(Vesk_Notification_Lock_Request) == 16);

struct Vesk_Notification_Lock_Response {
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    uint32_t asset_id = 0;
    uint32_t responder_id = 0;
    Dv_Bool accepted;
};
VESK_DV_RECORD(Vesk_Notification_Lock_Response, DV(project_id, "dv"), DV(branch_id, "dv"), DV(asset_id, "dv"),
               DV(responder_id, "dv"), DV(accepted, "dv"))
static_assert(sizeof(Vesk_Notification_Lock_Response) == 20 && offsetof(Vesk_Notification_Lock_Response, accepted) == 16);

struct Vesk_Notification_Current_Changelist {
    Vesk_Full_Changelist_Id full_cl_id;
};
VESK_DV_RECORD(Vesk_Notification_Current_Changelist, DV(full_cl_id, "dv"))
static_assert(sizeof(Vesk_Notification_Current_Changelist) == 12);

// =================================================================================================
// Envelope
// =================================================================================================

struct Vesk_Notification_Data {
    Vesk_Notification_Shutting_Down shutting_down;
    Vesk_Notification_Admin_Log_Changed admin_log_changed;
    Vesk_Notification_Cl_Shelved cl_shelved;
    Vesk_Notification_Cl_Committed cl_committed;
    Vesk_Notification_Lock_Changes lock_changes;
    Vesk_Notification_Lock_Request lock_request;
    Vesk_Notification_Lock_Response lock_response;
    Vesk_Notification_Current_Changelist current_changelist;
};
VESK_DV_UNION(Vesk_Notification_Data, Vesk_Notification_Type, DV_ALT(SHUTTING_DOWN, shutting_down),
              DV_ALT(ADMIN_LOG_CHANGED, admin_log_changed), DV_ALT(CL_SHELVED, cl_shelved),
              DV_ALT(CL_COMMITTED, cl_committed), DV_ALT(LOCK_CHANGES, lock_changes),
              DV_ALT(LOCK_REQUEST, lock_request), DV_ALT(LOCK_RESPONSE, lock_response),
              DV_ALT(CURRENT_CHANGELIST, current_changelist))

struct Vesk_Notification {
    Vesk_Notification_Type type = {};
    Vesk_Notification_Data data;
};
VESK_DV_RECORD(Vesk_Notification, DV(type, "dv"), DV(data, "dv,union:type"))

// Releases the lock list of a LOCK_CHANGES notification (each lock's request list with it) and
// leaves it empty; the other types own nothing. Safe to call twice.
void vesk_notification_reset(Vesk_Notification &notification);
