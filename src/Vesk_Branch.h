// The branch records of the version-control store: a branch's stored data (kept in its project's
// "branches" text list and carried by the branch admin actions) and its heads ("branch_info").
// Declarations and their serialized forms only.
#pragma once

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
