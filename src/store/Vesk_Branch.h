// The branch records of the version-control store: a branch's stored data (kept in its project's
// "branches" text list and carried by the branch admin actions) and its heads ("branch_info"); a
// branch in memory with its asset history and locks, the branch list, and the procedures on a
// branch. The project's procedures on its branches are in Vesk_Project.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Dv_Serialization.h"

enum class Vesk_Branch_State : uint8_t { ACTIVE = 0, INACTIVE = 1, DELETED = 2 };

struct Vesk_Branch_Data {
    uint32_t id = 0;
    uint32_t owner_id = 0;
    std::string name;
    uint64_t permissions = 0;
    uint32_t root_cl_id = 0;
    Vesk_Branch_State state = Vesk_Branch_State::ACTIVE;
    uint32_t color = 0;
    friend bool operator==(const Vesk_Branch_Data &, const Vesk_Branch_Data &) = default;
};
VESK_DV_RECORD(Vesk_Branch_Data, DV(id, "dv"), DV(owner_id, "dv"), DV(name, "dv"), DV(permissions, "dv"),
               DV(root_cl_id, "dv"), DV(state, "dv"), DV(color, "dv"))

// The newest committed changelist of a branch and the changelist it was last merged into. Text only.
struct Vesk_Branch_Info {
    uint32_t head_cl_id = 0;
    uint32_t merged_to_cl_id = 0;
    friend bool operator==(const Vesk_Branch_Info &, const Vesk_Branch_Info &) = default;
};
VESK_DV_RECORD(Vesk_Branch_Info, DV(head_cl_id, "dv"), DV(merged_to_cl_id, "dv"))

// =================================================================================================
// A branch in memory and the branch list (behaviour in Vesk_Branch.cpp)
// =================================================================================================

#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/Vesk_Asset.h"
#include "store/Vesk_Lock.h"

struct Vesk_Project;

// How much of a branch's history is in memory:
//   NOT_LOADED -> LOADED                 the stored history loaded (and caught up to the head)
//   NOT_LOADED -> NEEDS_ASSET_DB_BUILT   a branch with a root has no history of its own yet
//   NEEDS_ASSET_DB_BUILT -> LOADED       the parent's history up to the root was copied
//   any -> NOT_LOADED                    vesk_branch_deinit
enum class Vesk_Branch_Load_State : uint8_t { NOT_LOADED = 0, NEEDS_ASSET_DB_BUILT = 1, LOADED = 2 };

struct Vesk_Branch {
    Vesk_Branch_Data data;
    Vesk_Branch_Info info;
    uint32_t project_id = 0;
    Vesk_Asset_Db asset_db;
    std::unordered_map<uint32_t, Vesk_Asset> assets;  // the asset history by asset id
    Vesk_Lock_Db lock_db;                             // the file locks; empty until loaded
    Vesk_Branch_Load_State load_state = Vesk_Branch_Load_State::NOT_LOADED;
};

struct Vesk_Branch_Db {
    std::vector<Vesk_Branch> branches;  // branch n at index n - 1
};

// Stores the branch under its id (placeholders fill a gap; an existing slot takes the data only);
// null for id 0.
Vesk_Branch *vesk_branch_db_add(Vesk_Branch_Db *branch_db, const Vesk_Branch &branch);
Vesk_Branch *vesk_branch_db_get(Vesk_Branch_Db *branch_db, uint32_t branch_id);
void vesk_branch_db_set_active(Vesk_Branch_Db *branch_db, uint32_t branch_id, bool active);
void vesk_branch_db_del(Vesk_Branch_Db *branch_db, uint32_t branch_id);
void vesk_branch_set_state(Vesk_Branch *branch, Vesk_Branch_State new_state);
std::string_view vesk_branch_get_state_str_noalloc(Vesk_Branch_State state);
uint32_t vesk_branch_get_default_color(uint32_t branch_id);
// The default colour table (packed RGBA, red in the lowest byte): entry 0 the trunk, 1 to 10 the
// rotating branch colours.
std::array<uint32_t, 11> &vesk_branch_default_colors();
// Reads the branch's heads; upgrades a folder written by an older data version. False when
// "branch_info" exists but is refused.
bool vesk_branch_load(Vesk_Branch *branch, Vesk_Project *project);
// Brings the branch towards LOADED; true when it is LOADED afterwards.
bool vesk_branch_init(Vesk_Branch *branch, Vesk_Project *project, std::string_view branch_path);
void vesk_branch_deinit(Vesk_Branch *branch);
// Writes the heads to `folder_path` + "branch_info".
bool vesk_branch_save(const Vesk_Branch *branch, Vesk_Project *project, std::string_view folder_path);

// ---- Locks ----

Vesk_Lock *vesk_branch_get_lock(Vesk_Branch *branch, uint32_t asset_id);
// Applies one lock request of a user; the file's lock afterwards (never null). Not saved here.
Vesk_Lock *vesk_branch_lock(Vesk_Branch *branch, uint32_t asset_id, uint32_t user_id,
                            Vesk_Lock_Request_Type lock_request_type);
// Withdraws the user as owner or waiting user; null when the file has no lock afterwards.
Vesk_Lock *vesk_branch_unlock(Vesk_Branch *branch, uint32_t asset_id, uint32_t user_id);
// Reads "lock.db" of the branch folder into the branch's table (a missing file: empty). False when
// the file exists but is refused; it is then never saved over. `project` may be null.
bool vesk_branch_load_locks(Vesk_Branch *branch, Vesk_Project *project, std::string_view branch_path);
// Writes the whole table to "lock.db" of the branch folder; false (logged) on failure.
bool vesk_branch_save_locks(const Vesk_Branch *branch, Vesk_Project *project, std::string_view branch_path);
void vesk_branch_unload_locks(Vesk_Branch *branch);
