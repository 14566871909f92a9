// Admin actions: one record per administrative change made on the server (users, projects,
// branches, tags, changelist edits, firewall entries). They exist only in binary, stand back to
// back in the admin log and in ADMIN_LOG_SYNC responses without any separator, and are replayed
// by clients and by the firewall. `type` selects the one alternative of `data` that is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Dv_Serialization.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Firewall.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"

// =================================================================================================
// Payloads
// =================================================================================================

// `cl_id_lost_tag` is the changelist the tag moved away from, 0 for a new tag.
struct Vesk_Project_Add_Tag {
    uint32_t project_id = 0;
    std::string tag_name;
    uint32_t cl_id_has_tag = 0;
    uint32_t cl_id_lost_tag = 0;
    friend bool operator==(const Vesk_Project_Add_Tag &, const Vesk_Project_Add_Tag &) = default;
};
VESK_DV_RECORD(Vesk_Project_Add_Tag, DV(project_id, "dv"), DV(tag_name, "dv"), DV(cl_id_has_tag, "dv"),
               DV(cl_id_lost_tag, "dv"))

struct Vesk_Project_Remove_Tag {
    uint32_t project_id = 0;
    std::string tag_name;
    friend bool operator==(const Vesk_Project_Remove_Tag &, const Vesk_Project_Remove_Tag &) = default;
};
VESK_DV_RECORD(Vesk_Project_Remove_Tag, DV(project_id, "dv"), DV(tag_name, "dv"))

// Raw image, 8 bytes.
struct Vesk_Project_Cl_Edited {
    uint32_t project_id = 0;
    uint32_t cl_id = 0;
    friend bool operator==(const Vesk_Project_Cl_Edited &, const Vesk_Project_Cl_Edited &) = default;
};
VESK_DV_RECORD(Vesk_Project_Cl_Edited, DV(project_id, "dv"), DV(cl_id, "dv"))
static_assert(sizeof(Vesk_Project_Cl_Edited) == 8 && offsetof(Vesk_Project_Cl_Edited, cl_id) == 4);
static_assert(is_struct_self_contained<Vesk_Project_Cl_Edited>());

// The branch's stored record after the add or edit.
struct Vesk_Project_Branch_Data {
    uint32_t project_id = 0;
    Vesk_Branch_Data branch_data;
    friend bool operator==(const Vesk_Project_Branch_Data &, const Vesk_Project_Branch_Data &) = default;
};
VESK_DV_RECORD(Vesk_Project_Branch_Data, DV(project_id, "dv"), DV(branch_data, "dv"))

struct Vesk_Whitelist_Add {
    std::string ip;
    friend bool operator==(const Vesk_Whitelist_Add &, const Vesk_Whitelist_Add &) = default;
};
VESK_DV_RECORD(Vesk_Whitelist_Add, DV(ip, "dv"))

struct Vesk_Whitelist_Remove {
    std::string ip;
    friend bool operator==(const Vesk_Whitelist_Remove &, const Vesk_Whitelist_Remove &) = default;
};
VESK_DV_RECORD(Vesk_Whitelist_Remove, DV(ip, "dv"))

struct Vesk_Blacklist_Add {
    std::string ip;
    Vesk_Time time_expires;
    Vesk_Blacklist_Reason reason = Vesk_Blacklist_Reason::SSL_CONNECTION_FAILED;
    friend bool operator==(const Vesk_Blacklist_Add &, const Vesk_Blacklist_Add &) = default;
};
VESK_DV_RECORD(Vesk_Blacklist_Add, DV(ip, "dv"), DV(time_expires, "dv"), DV(reason, "dv"))

struct Vesk_Blacklist_Remove {
    std::string ip;
    friend bool operator==(const Vesk_Blacklist_Remove &, const Vesk_Blacklist_Remove &) = default;
};
VESK_DV_RECORD(Vesk_Blacklist_Remove, DV(ip, "dv"))

// =================================================================================================
// The action
// =================================================================================================

enum class Vesk_Admin_Action_Type : uint8_t {
    USER_ADD = 0,
    USER_EDIT = 1,
    USER_RESET_PASSWORD = 2,
    PROJECT_ADD = 3,
    PROJECT_EDIT = 4,
    BRANCH_ADD = 5,
    BRANCH_EDIT = 6,
    TAG_ADD = 7,
    TAG_REMOVE = 8,
    CL_EDITED = 9,
    WHITELIST_ADD = 10,
    WHITELIST_REMOVE = 11,
    BLACKLIST_ADD = 12,
    BLACKLIST_REMOVE = 13,
};
VESK_DV_ENUM(Vesk_Admin_Action_Type, DV_ENUM(USER_ADD), DV_ENUM(USER_EDIT), DV_ENUM(USER_RESET_PASSWORD),
             DV_ENUM(PROJECT_ADD), DV_ENUM(PROJECT_EDIT), DV_ENUM(BRANCH_ADD), DV_ENUM(BRANCH_EDIT), DV_ENUM(TAG_ADD),
             DV_ENUM(TAG_REMOVE), DV_ENUM(CL_EDITED), DV_ENUM(WHITELIST_ADD), DV_ENUM(WHITELIST_REMOVE),
             DV_ENUM(BLACKLIST_ADD), DV_ENUM(BLACKLIST_REMOVE))

// The alternatives of `data`, kept side by side; only the one `type` selects is written, read and
// freed. `user_reset_password` is the id of the user whose password was reset.
struct Vesk_Admin_Action_Data {
    Vesk_User_Data user_add;
    Vesk_User_Data user_edit;
    uint32_t user_reset_password = 0;
    Vesk_Project_Data project_add;
    Vesk_Project_Data project_edit;
    Vesk_Project_Branch_Data branch_add;
    Vesk_Project_Branch_Data branch_edit;
    Vesk_Project_Add_Tag tag_add;
    Vesk_Project_Remove_Tag tag_remove;
    Vesk_Project_Cl_Edited cl_edited;
    Vesk_Whitelist_Add whitelist_add;
    Vesk_Whitelist_Remove whitelist_remove;
    Vesk_Blacklist_Add blacklist_add;
    Vesk_Blacklist_Remove blacklist_remove;
};
VESK_DV_UNION(Vesk_Admin_Action_Data, Vesk_Admin_Action_Type, DV_ALT(USER_ADD, user_add), DV_ALT(USER_EDIT, user_edit),
              DV_ALT(USER_RESET_PASSWORD, user_reset_password), DV_ALT(PROJECT_ADD, project_add),
              DV_ALT(PROJECT_EDIT, project_edit), DV_ALT(BRANCH_ADD, branch_add), DV_ALT(BRANCH_EDIT, branch_edit),
              DV_ALT(TAG_ADD, tag_add), DV_ALT(TAG_REMOVE, tag_remove), DV_ALT(CL_EDITED, cl_edited),
              DV_ALT(WHITELIST_ADD, whitelist_add), DV_ALT(WHITELIST_REMOVE, whitelist_remove),
              DV_ALT(BLACKLIST_ADD, blacklist_add), DV_ALT(BLACKLIST_REMOVE, blacklist_remove))

// `user_id` is the user of the connection that caused the action, 0 before login. A `type` above
// 13 selects no alternative: such an action is its 21-byte head alone.
struct Vesk_Admin_Action {
    Vesk_Time time;
    uint32_t user_id = 0;
    Vesk_Admin_Action_Type type = Vesk_Admin_Action_Type::USER_ADD;
    Vesk_Admin_Action_Data data;
};
VESK_DV_RECORD(Vesk_Admin_Action, DV(time, "dv"), DV(user_id, "dv"), DV(type, "dv"), DV(data, "dv,union:type"))

// A new action stamped with the real-time clock, every other member zero; the caller fills the
// alternative that `type` selects.
Vesk_Admin_Action vesk_admin_action(uint32_t user_id, Vesk_Admin_Action_Type type);

// =================================================================================================
// The admin log file ("admin_log.db")
// =================================================================================================
//
// Layout: "dvb" + u32 7; s64 count C; S u32 index slots (slot i = end of action i in the action
// area; S = vesk_admin_log_calc_index_size(C), not stored); the action area. An append writes the
// action bytes past the area, then their slots, syncs, and writes the count last, so a reader sees
// either the old or the new count. Growing the index rewrites the whole file through the safe save
// together with the batch that needed it, after copying the old file to "admin_log.db.bak".
//
// States: closed (file -1) -> open (file kept open, index and action area in memory) -> closed.

constexpr std::string_view ADMIN_LOG_DB = "admin_log.db";
constexpr int64_t ADMIN_LOG_BASE_INDEX_SIZE = 4096;
constexpr int64_t ADMIN_LOG_MAX_ACTION_SIZE = 4096;

struct Vesk_Admin_Log {
    std::vector<uint32_t> index;        // the C used slots
    int64_t index_capacity = 0;         // S
    std::vector<uint8_t> action_bytes;  // the whole action area
    std::string file_path;              // folder + "admin_log.db"
    int file = -1;                      // open for reading and writing while in use
    int64_t file_position_index_count = 0;
};

// Opens or creates "admin_log.db" in `folder_path` and loads the index and the action area. A file
// with another header, a damaged index or a short action area is refused (ERROR naming the path)
// and left untouched.
bool vesk_admin_log_open(Vesk_Admin_Log &admin_log, std::string_view folder_path);
// Appends a batch: all of it or none of it. An empty batch succeeds without touching the file.
bool vesk_admin_log_write(Vesk_Admin_Log &admin_log, std::span<const Vesk_Admin_Action> new_actions);
// Logs "Closing Admin Log" and closes the file; the memory is kept.
void vesk_admin_log_close(Vesk_Admin_Log &admin_log);

// (C div 4096) x 4096 + 4096: always above C.
int64_t vesk_admin_log_calc_index_size(int64_t num_index_entries);
// Positions in the file; use_index_size <= 0 means the current capacity.
int64_t vesk_admin_log_get_file_position_start_actions(const Vesk_Admin_Log &admin_log, int64_t use_index_size);
int64_t vesk_admin_log_get_file_position_end_actions(const Vesk_Admin_Log &admin_log, int64_t use_index_size);
int64_t vesk_admin_log_get_count(const Vesk_Admin_Log &admin_log);

// Decodes the in-memory action area, one action per index slot. A slot that does not hold a whole
// action ends the decoding with an ERROR; the actions before it are returned.
std::vector<Vesk_Admin_Action> vesk_admin_log_create_actions_from_bytes(const Vesk_Admin_Log &admin_log);

// One project handed to the seeding: its record and its branches, whose owners the seeding may
// set; `branches_changed` tells the caller to save that project's branch list.
struct Vesk_Admin_Log_Seed_Project {
    const Vesk_Project_Data *data = nullptr;
    std::vector<Vesk_Branch_Data> *branches = nullptr;
    bool branches_changed = false;
};

// Seeds an empty admin log with USER_ADD for every user, then PROJECT_ADD and BRANCH_ADD for every
// project and branch (ownerless branches get the first ADMIN). Does nothing for a log that holds
// actions. False only when the batch could not be written.
bool vesk_admin_log_build_from_dv_upgrade(Vesk_Admin_Log &admin_log, const Vesk_User_Db &user_db,
                                          std::span<Vesk_Admin_Log_Seed_Project> projects);

// A diagnostic dump to standard output.
void vesk_admin_log_print(const Vesk_Admin_Log &admin_log);
