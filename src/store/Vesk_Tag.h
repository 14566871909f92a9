// The tag records of the version-control store: a project's tags, each naming one changelist,
// stored as CSV rows under "tag_db", and the rule for tag names. The project's procedures on its
// tags are in Vesk_Project.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Dv_Serialization.h"

struct Vesk_Tag {
    std::string name;
    uint32_t cl_id = 0;
    std::string name_norm;  // lower-cased `name`, filled in after loading
};
VESK_DV_RECORD(Vesk_Tag, DV(name, "dv"), DV(cl_id, "dv"), DV(name_norm))

// The store keeps its per-changelist tag table beside the list.
struct Vesk_Tag_Db {
    std::vector<Vesk_Tag> tags;
};
VESK_DV_RECORD(Vesk_Tag_Db, DV(tags, "dv,csv"))

// =================================================================================================
// The tag name rule (behaviour in Vesk_Tag.cpp)
// =================================================================================================

#include <string_view>

// Refuses empty names, the keywords, "*..." and names that read as a changelist reference or
// number, and names holding control bytes.
bool vesk_tag_name_is_valid(std::string_view tag_name);
