// The tag records of the version-control store: a project's tags, each naming one changelist,
// stored as CSV rows under "tag_db". Declarations and their serialized forms only.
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
