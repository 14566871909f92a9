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

// =================================================================================================
// Store procedures on tags (behaviour in Vesk_Tag.cpp)
// =================================================================================================

#include <span>
#include <string_view>

struct Vesk_Project;

// Refuses empty names, the keywords, "*..." and names that read as a changelist reference or
// number, and names holding control bytes.
bool vesk_tag_name_is_valid(std::string_view tag_name);
// False when "tag.db" exists but is refused (logged, never saved over).
bool vesk_project_load_tag_db(Vesk_Project *project);
bool vesk_project_save_tag_db(Vesk_Project *project);
// The names of the changelist's tags in the order they were added; valid until the tags change.
std::span<const std::string> vesk_project_get_cl_tags(const Vesk_Project *project, uint32_t cl_id);
// The changelist carrying the tag (compared in Unicode lower case); 0 when none.
uint32_t vesk_project_get_cl_with_tag(const Vesk_Project *project, std::string_view tag_name);
// Adds a tag without checks: the caller validates the name and saves.
void vesk_project_add_tag(Vesk_Project *project, uint32_t cl_id, std::string_view tag_name);
// Removes the tag of that name and returns the changelist that lost it (0 when none). The caller saves.
uint32_t vesk_project_remove_tag(Vesk_Project *project, std::string_view tag_name);
