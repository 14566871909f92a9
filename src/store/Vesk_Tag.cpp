// Tags of a project: the name rule, the file "tag.db", and the lookups and changes behind the tag
// commands. Names compare by their Unicode lower case but keep the spelling they were given.
#include "store/Vesk_Tag.h"

#include <algorithm>

#include "Debug_Helper.h"
#include "Utf8.h"
#include "store/Vesk_Changelist.h"
#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_Log.h"
#include "store/Vesk_Project.h"

namespace {

std::string tag_db_path(const Vesk_Project *project) { return project->path + "tag.db"; }

bool is_grouped_number(std::string_view text) {
    bool any_digit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') any_digit = true;
        else if (c != '.' && c != '_') return false;
    }
    return any_digit;
}

}  // namespace

bool vesk_tag_name_is_valid(std::string_view tag_name) {
    if (tag_name.empty()) return false;
    if (tag_name == "head" || tag_name == "latest" || tag_name == "current") return false;
    if (tag_name[0] == '*') return false;
    // A tag name stands on one line of "tag.db" and of reports.
    for (char c : tag_name)
        if ((unsigned char)c < 0x20 || c == 0x7F) return false;
    Vesk_Branch no_branch;
    if (!(vesk_string_to_shelf_id(nullptr, &no_branch, 0, tag_name, false) == Vesk_Shelf_Id{})) return false;

    // Names that a changelist reference would read as a keyword or a number (whatever it resolves
    // to) are refused too, so that a typed reference never means two things.
    size_t colon = tag_name.find(':');
    std::string cl_part(tag_name.substr(0, colon));
    std::string_view rev_part = colon == std::string_view::npos ? std::string_view() : tag_name.substr(colon + 1);
    for (char &c : cl_part)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    bool rev_reads = rev_part.empty() || is_grouped_number(rev_part) || rev_part.find_first_not_of("._") == std::string_view::npos;
    bool cl_reads = cl_part == "head" || cl_part == "latest" || cl_part == "current" || is_grouped_number(cl_part);
    return !(cl_reads && rev_reads);
}

bool vesk_project_load_tag_db(Vesk_Project *project) {
    std::string path = tag_db_path(project);
    Vesk_Dv_File file;
    bool refused = false;
    if (!vesk_project_read_store_file(project, path, Dv_Type::TEXT, file, refused)) return !refused;
    Vesk_Tag_Db db;
    int64_t offset = file.offset;
    if (!vesk_store_read_property(file.buffer, offset, "tag_db", db) || !vesk_store_rest_is_blank(file.buffer, offset)) {
        vesk_project_refuse_file(project, path, "Failed to load %");
        return false;
    }
    project->tag_db = std::move(db);
    project->cl_tags.clear();
    project->cl_tags.reserve(project->tag_db.tags.size() + 32);
    for (Vesk_Tag &tag : project->tag_db.tags) {
        tag.name_norm = std::string(utf8_to_lower_unique(tag.name));
        project->cl_tags[tag.cl_id].push_back(tag.name);
    }
    return true;
}

bool vesk_project_save_tag_db(Vesk_Project *project) {
    std::string path = tag_db_path(project);
    if (!vesk_project_may_save_file(project, path)) return false;
    if (!vesk_write_dv(path, project->tag_db, "tag_db")) return false;
    return true;
}

std::span<const std::string> vesk_project_get_cl_tags(const Vesk_Project *project, uint32_t cl_id) {
    auto it = project->cl_tags.find(cl_id);
    if (it == project->cl_tags.end()) return {};
    return it->second;
}

uint32_t vesk_project_get_cl_with_tag(const Vesk_Project *project, std::string_view tag_name) {
    std::string_view lower = utf8_to_lower_unique(tag_name);
    for (const Vesk_Tag &tag : project->tag_db.tags)
        if (tag.name_norm == lower) return tag.cl_id;
    return 0;
}

void vesk_project_add_tag(Vesk_Project *project, uint32_t cl_id, std::string_view tag_name) {
    Vesk_Tag tag;
    tag.name = std::string(tag_name);
    tag.name_norm = std::string(utf8_to_lower_unique(tag_name));
    tag.cl_id = cl_id;
    project->cl_tags[cl_id].push_back(tag.name);
    project->tag_db.tags.push_back(std::move(tag));
}

uint32_t vesk_project_remove_tag(Vesk_Project *project, std::string_view tag_name) {
    std::string lower(utf8_to_lower_unique(tag_name));
    auto &tags = project->tag_db.tags;
    auto it = std::find_if(tags.begin(), tags.end(), [&](const Vesk_Tag &t) { return t.name_norm == lower; });
    if (it == tags.end()) return 0;
    uint32_t result = 0;
    auto list = project->cl_tags.find(it->cl_id);
    assert_and_break(list != project->cl_tags.end());
    if (list != project->cl_tags.end()) {
        result = it->cl_id;
        auto &names = list->second;
        auto name = std::find_if(names.begin(), names.end(),
                                 [&](const std::string &n) { return utf8_to_lower_unique(n) == lower; });
        if (name != names.end()) names.erase(name);
        if (names.empty()) project->cl_tags.erase(list);
    }
    tags.erase(it);
    return result;
}
