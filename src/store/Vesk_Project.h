// Projects of the store: the project record (id, state, name, permissions) kept in the
// repository's "projects" list ("project.db") and carried by PROJECT_EDIT requests and the project
// admin actions; a project in memory with its databases (asset paths, changelists, branches, tags)
// and the role of whoever opened the store; the project list with its loading and saving; and the
// helpers every loader of the store shares: reading a data file, refusing a damaged one and never
// saving over it. Behaviour in Vesk_Project.cpp.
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

// =================================================================================================
// A project in memory and the project list
// =================================================================================================

#include <charconv>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Tag.h"

struct Vesk_Project_Integrity;
struct Vesk_Dv_File;

// Who opened the store. The server repairs and upgrades what it serves (heads from the registry,
// commits cut short, the manifests of older changelists); a client's copy of server data is left
// as it was read, and only a client keeps the list of downloaded shelves ("manifest.db").
enum class Vesk_Store_Role : uint8_t { CLIENT = 0, SERVER = 1 };

struct Vesk_Project {
    Vesk_Project_Data data;
    Vesk_Store_Role role = Vesk_Store_Role::CLIENT;  // the project list's, given when it is added or loaded
    std::string path;  // the project folder, ending in '/'
    Vesk_Asset_Path_Db asset_path_db;
    std::vector<std::string> cached_ids_to_relative_paths;                // id n at index n - 1
    std::unordered_map<std::string, uint32_t> cached_relative_paths_to_ids;
    Vesk_Changelist_Db cl_db;
    std::unordered_map<uint32_t, Vesk_Changelist> cls_loaded;  // node-based: records keep their address
    Vesk_Branch_Db branch_db;
    Vesk_Tag_Db tag_db;
    std::unordered_map<uint32_t, std::vector<std::string>> cl_tags;  // tag names per changelist
    Vesk_Project_Integrity *integrity = nullptr;
    // Files of this project that existed but were refused when loading: never saved over.
    std::vector<std::string> refused_files;
};

struct Vesk_Project_Db {
    std::vector<Vesk_Project> projects;  // project n at index n - 1
    Vesk_Store_Role role = Vesk_Store_Role::CLIENT;  // set by whoever opens the store, before loading
    bool is_refused = false;             // "project.db" was refused when loading: never saved over
};

// Loads "project.db" of the repository folder and every project in it, each taking the list's
// role. False when any file of the store exists but was refused (each is logged with its path).
bool vesk_project_db_load(Vesk_Project_Db *project_db, std::string_view folder);
bool vesk_project_db_save(Vesk_Project_Db *project_db, std::string_view folder);
// Stores the project under its id with the list's role (placeholders fill a gap; an existing slot
// takes the data only); null for id 0.
Vesk_Project *vesk_project_db_add(Vesk_Project_Db *project_db, const Vesk_Project &project);
void vesk_project_db_set_active(Vesk_Project_Db *project_db, uint32_t project_id, bool active);
bool vesk_project_db_del(Vesk_Project_Db *project_db, uint32_t project_id);
Vesk_Project *vesk_project_db_get(Vesk_Project_Db *project_db, uint32_t project_id);
// First project whose name matches with A-Z folded.
Vesk_Project *vesk_project_db_get(Vesk_Project_Db *project_db, std::string_view project_name);
// Loads asset paths, changelist registry, branches and tags, in that order. False when any of
// their files was refused.
bool vesk_project_load(Vesk_Project *project, std::string_view project_folder);
bool vesk_project_save(Vesk_Project *project);
void vesk_project_set_state(Vesk_Project *project, Vesk_Project_State new_state);
std::string_view vesk_project_get_state_str_noalloc(Vesk_Project_State state);
// "[project:12]" or "[project:unknown]".
std::string_view vesk_project_id_tprint(uint32_t project_id);
std::string_view vesk_project_get_branch_path_talloc(const Vesk_Project *project, uint32_t branch_id);
uint32_t vesk_string_to_project_id(std::string_view text);
// The whole text as a base-10 number of T (u32 or s64); `default_value` for empty text, a failed
// parse or characters left over.
template <typename T>
    requires(std::is_same_v<T, uint32_t> || std::is_same_v<T, int64_t>)
T vesk_string_to_id(std::string_view text, T default_value) {
    T value = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return default_value;
    return value;
}

// ---- Files refused when loading ----

// Logs the load error of a file that exists but cannot be used and remembers it, so that no save
// replaces it. `reason` is the loader's own message (with a "%" for the path).
void vesk_project_refuse_file(Vesk_Project *project, std::string_view file_path, std::string_view reason);
// False (and "Failed to save %" logged) for a file refused when loading.
bool vesk_project_may_save_file(Vesk_Project *project, std::string_view file_path);

// Reads a data file of the project for its loader. True when it was read with a known header of
// `dv_type` (an older data version too). A missing file gives false quietly; any other failure
// refuses the file and sets `is_refused`. `project` may be null (only logged then).
bool vesk_project_read_store_file(Vesk_Project *project, std::string_view file_path, Dv_Type dv_type,
                                  Vesk_Dv_File &file, bool &is_refused);
// True when only blank lines are left from `offset`.
bool vesk_store_rest_is_blank(std::string_view buffer, int64_t offset);

// Reads the top-level property `name` of a text data file at `offset`: the name must be the one
// expected, at indentation 0.
template <typename T>
bool vesk_store_read_property(std::string_view buffer, int64_t &offset, std::string_view name, T &value,
                              bool force_csv = false) {
    int64_t probe = offset;
    Dv_Property_Name pn = consume_property_name(buffer, probe);
    if (pn.indentation != 0 || pn.property_name != name) return false;
    return read_text(buffer, offset, value, 0, false, force_csv);
}
