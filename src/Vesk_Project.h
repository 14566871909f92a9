// The project record of the version-control store: a project's id, state, name and permissions,
// kept in the repository's "projects" text list and carried by PROJECT_EDIT requests and the
// project admin actions. Declarations and their serialized forms only.
#pragma once

#include <cstdint>
#include <string>

#include "Dv_Serialization.h"

enum class Vesk_Project_State : uint8_t { ACTIVE = 0, INACTIVE = 1, DELETED = 2 };

struct Vesk_Project_Data {
    uint32_t id = 0;
    Vesk_Project_State state = Vesk_Project_State::ACTIVE;
    std::string name;
    uint64_t permissions = 0;
    friend bool operator==(const Vesk_Project_Data &, const Vesk_Project_Data &) = default;
};
VESK_DV_RECORD(Vesk_Project_Data, DV(id, "dv"), DV(state, "dv"), DV(name, "dv"), DV(permissions, "dv"))
