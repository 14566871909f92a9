// Projects of a repository folder: the project list "project.db", loading and saving a project's
// databases in their order, project states, ids typed by users, and the guard that keeps any
// store file refused when loading from being saved over.
#include "store/Vesk_Project.h"

#include "Debug_Helper.h"
#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Utils.h"
#include "base/Vesk_Print.h"

// =================================================================================================
// Files refused when loading
// =================================================================================================

void vesk_project_refuse_file(Vesk_Project *project, std::string_view file_path, std::string_view reason) {
    vesk_log(Vesk_Log_Level::ERROR, reason, file_path);
    if (!project) return;
    for (const std::string &p : project->refused_files)
        if (p == file_path) return;
    project->refused_files.emplace_back(file_path);
}

bool vesk_project_may_save_file(Vesk_Project *project, std::string_view file_path) {
    if (!project) return true;
    for (const std::string &p : project->refused_files) {
        if (p == file_path) {
            vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", file_path);
            return false;
        }
    }
    return true;
}

bool vesk_project_read_store_file(Vesk_Project *project, std::string_view file_path, Dv_Type dv_type,
                                  Vesk_Dv_File &file, bool &is_refused) {
    is_refused = false;
    vesk_read_dv(file_path, file);
    switch (file.state) {
    case Vesk_Dv_File_State::MISSING: return false;
    case Vesk_Dv_File_State::CURRENT:
    case Vesk_Dv_File_State::OLDER:
        if (file.dv_type == dv_type) return true;
        vesk_project_refuse_file(project, file_path, "File % has no valid data version header");
        break;
    default: vesk_project_refuse_file(project, file_path, vesk_dv_file_error_tprint(file_path, file)); break;
    }
    is_refused = true;
    return false;
}

bool vesk_store_rest_is_blank(std::string_view buffer, int64_t offset) {
    for (size_t i = (size_t)(offset < 0 ? 0 : offset); i < buffer.size(); i++) {
        char c = buffer[i];
        if (c != '\n' && c != '\r' && c != ' ') return false;
    }
    return true;
}

// =================================================================================================
// The project list
// =================================================================================================

bool vesk_project_db_load(Vesk_Project_Db *project_db, std::string_view folder) {
    std::string path = std::string(folder) + "project.db";
    Vesk_Dv_File file;
    bool refused = false;
    if (!vesk_project_read_store_file(nullptr, path, Dv_Type::TEXT, file, refused)) {
        if (refused) project_db->is_refused = true;
        return !refused;
    }
    std::vector<Vesk_Project_Data> list;
    int64_t offset = file.offset;
    bool ok = vesk_store_read_property(file.buffer, offset, "projects", list) &&
              vesk_store_rest_is_blank(file.buffer, offset);
    // Projects are found by position: a list whose ids are not 1, 2, 3, ... is damaged.
    for (size_t i = 0; ok && i < list.size(); i++) ok = list[i].id == i + 1;
    if (!ok) {
        vesk_project_refuse_file(nullptr, path, "Failed to load %");
        project_db->is_refused = true;
        return false;
    }

    bool all_loaded = true;
    project_db->projects.reserve(project_db->projects.size() + list.size());
    for (Vesk_Project_Data &data : list) {
        project_db->projects.emplace_back();
        Vesk_Project &project = project_db->projects.back();
        project.data = std::move(data);
        project.role = project_db->role;
        std::string project_folder = std::string(folder) + std::to_string(project.data.id) + "/";
        if (!vesk_project_load(&project, project_folder)) all_loaded = false;
    }
    if (file.dv <= 6) {
        vesk_log_file_upgrade(path, file.dv);
        if (!vesk_project_db_save(project_db, folder)) all_loaded = false;
    }
    return all_loaded;
}

bool vesk_project_db_save(Vesk_Project_Db *project_db, std::string_view folder) {
    std::string path = std::string(folder) + "project.db";
    if (project_db->is_refused) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", path);
        return false;
    }
    std::vector<Vesk_Project_Data> list;
    list.reserve(project_db->projects.size());
    for (const Vesk_Project &p : project_db->projects) list.push_back(p.data);
    if (!vesk_write_dv(path, list, "projects")) {
        vesk_log(Vesk_Log_Level::ERROR, "Couldn't save file %", path);
        return false;
    }
    return true;
}

Vesk_Project *vesk_project_db_add(Vesk_Project_Db *project_db, const Vesk_Project &project) {
    uint32_t id = project.data.id;
    auto &projects = project_db->projects;
    // Projects are found by position: id 0 has none.
    assert_and_break(id != 0);
    if (id == 0) return nullptr;
    if (id >= 1 && id <= projects.size()) {
        Vesk_Project &slot = projects[id - 1];
        slot.data = project.data;
        return &slot;
    }
    while (projects.size() + 1 < id) {
        projects.emplace_back();
        projects.back().data.id = (uint32_t)projects.size();
        projects.back().role = project_db->role;
    }
    projects.push_back(project);
    projects.back().role = project_db->role;
    return &projects.back();
}

void vesk_project_db_set_active(Vesk_Project_Db *project_db, uint32_t project_id, bool active) {
    Vesk_Project *p = vesk_project_db_get(project_db, project_id);
    if (!p || p->data.state == Vesk_Project_State::DELETED) return;
    p->data.state = active ? Vesk_Project_State::ACTIVE : Vesk_Project_State::INACTIVE;
}

bool vesk_project_db_del(Vesk_Project_Db *project_db, uint32_t project_id) {
    Vesk_Project *p = vesk_project_db_get(project_db, project_id);
    if (!p || p->data.state == Vesk_Project_State::DELETED) return false;
    p->data.state = Vesk_Project_State::DELETED;
    return true;
}

Vesk_Project *vesk_project_db_get(Vesk_Project_Db *project_db, uint32_t project_id) {
    if (project_id == 0 || project_id > project_db->projects.size()) return nullptr;
    return &project_db->projects[project_id - 1];
}

Vesk_Project *vesk_project_db_get(Vesk_Project_Db *project_db, std::string_view project_name) {
    for (Vesk_Project &p : project_db->projects)
        if (vesk_string_equals_ascii_nocase(p.data.name, project_name)) return &p;
    return nullptr;
}

// =================================================================================================
// One project
// =================================================================================================

bool vesk_project_load(Vesk_Project *project, std::string_view project_folder) {
    project->path = std::string(project_folder);
    // Branch upgrades read the asset paths and the registry, so those come first.
    bool ok = vesk_project_load_asset_path_db(project);
    ok = vesk_project_load_cl_db(project) && ok;
    ok = vesk_project_load_branch_db(project) && ok;
    ok = vesk_project_load_tag_db(project) && ok;
    return ok;
}

bool vesk_project_save(Vesk_Project *project) {
    if (!vesk_create_directory_recursive(project->path)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to create directory %", project->path);
        return false;
    }
    bool ok = vesk_project_save_asset_path_db(project);
    ok = vesk_project_save_cl_db(project) && ok;
    ok = vesk_project_save_branch_db(project) && ok;
    return ok;
}

void vesk_project_set_state(Vesk_Project *project, Vesk_Project_State new_state) {
    if (project->data.state == Vesk_Project_State::DELETED) return;
    project->data.state = new_state;
}

constexpr Dv_Enum_Value<Vesk_Project_State> PROJECT_STATE_TEXTS[] = {
    DV_ENUM_TEXT(Vesk_Project_State, ACTIVE, "Active"),
    DV_ENUM_TEXT(Vesk_Project_State, INACTIVE, "Inactive"),
    DV_ENUM_TEXT(Vesk_Project_State, DELETED, "Deleted"),
};

std::string_view vesk_project_get_state_str_noalloc(Vesk_Project_State state) {
    return vesk_enum_text(PROJECT_STATE_TEXTS, state);
}

std::string_view vesk_project_id_tprint(uint32_t project_id) {
    if (project_id == 0) return "[project:unknown]";
    return vesk_tprint("[project:%]", project_id);
}

std::string_view vesk_project_get_branch_path_talloc(const Vesk_Project *project, uint32_t branch_id) {
    return vesk_tprint("%0%/", project->path, branch_id);
}

uint32_t vesk_string_to_project_id(std::string_view text) { return vesk_string_to_id<uint32_t>(text, 0); }
