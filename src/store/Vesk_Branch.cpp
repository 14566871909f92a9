// Branches: record states, default colours, each branch's heads ("branch_info" in its folder),
// the load-state machine that brings a branch's asset history and file locks into memory the first
// time the branch is used, and the branch's side of the lock table ("lock.db"). The project's
// branch list ("branch.db") is in Vesk_Project.cpp.
#include "store/Vesk_Branch.h"

#include <algorithm>
#include <array>

#include "Debug_Helper.h"
#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "store/Vesk_Project.h"

namespace {

// Edited in memory by the GUI's style editor; never saved.
static std::array<uint32_t, 11> DEFAULT_COLORS = {0xFFC7A323, 0xFF1B8DE6, 0xFF17C267, 0xFFEB99D9, 0xFF5AA9C9, 0xFFB5C07A,
                                         0xFF00C7C3, 0xFFFFA3C1, 0xFFFF9F65, 0xFF0504AE, 0xFF5D5D5D};

// Applies, in id order, the changelists committed on the branch after its history's newest one,
// up to the branch head. Not saved here.
void catch_up_by_scanning(Vesk_Branch *branch, Vesk_Project *project) {
    for (uint64_t c = (uint64_t)branch->asset_db.built_from_head_cl_id + 1; c <= branch->info.head_cl_id; c++) {
        if (c > project->cl_db.cl_entries.size()) break;
        const Vesk_Changelist_Entry &e = project->cl_db.cl_entries[(size_t)c - 1];
        if (e.branch_id != branch->data.id || e.commit_id == 0) continue;
        Vesk_Changelist *cl = vesk_project_get_cl(project, (uint32_t)c);
        if (!cl) break;
        vesk_asset_db_update_from_cl(branch, cl);
    }
}

// "cl.db" is where a commit comes to exist and the branch's "branch_info" is written after it: a
// head behind the branch's newest commit in the registry was left by a commit killed in between.
// Moved forward (never back) and saved; the history catches up to it when the branch is loaded.
void repair_head_from_registry(Vesk_Branch *branch, Vesk_Project *project, const std::string &folder) {
    const auto &entries = project->cl_db.cl_entries;
    for (size_t id = entries.size(); id > branch->info.head_cl_id; id--) {
        const Vesk_Changelist_Entry &e = entries[id - 1];
        if (e.branch_id != branch->data.id || e.commit_id == 0) continue;
        vesk_log(Vesk_Log_Level::WARN,
                 "Head of branch % in % was %, behind its newest commit % in the changelist registry; moved to it",
                 branch->data.name, vesk_project_id_tprint(project->data.id), vesk_cl_id_tprint(branch->info.head_cl_id),
                 vesk_cl_id_tprint(e.cl_id));
        branch->info.head_cl_id = e.cl_id;
        vesk_branch_save(branch, project, folder);
        return;
    }
}

}  // namespace

// =================================================================================================
// The branch list
// =================================================================================================

Vesk_Branch *vesk_branch_db_add(Vesk_Branch_Db *branch_db, const Vesk_Branch &branch) {
    uint32_t id = branch.data.id;
    auto &branches = branch_db->branches;
    // Branches are found by position: id 0 has none.
    assert_and_break(id != 0);
    if (id == 0) return nullptr;
    if (id >= 1 && id <= branches.size()) {
        branches[id - 1].data = branch.data;
        return &branches[id - 1];
    }
    while (branches.size() + 1 < id) {
        branches.emplace_back();
        branches.back().data.id = (uint32_t)branches.size();
    }
    branches.push_back(branch);
    return &branches.back();
}

Vesk_Branch *vesk_branch_db_get(Vesk_Branch_Db *branch_db, uint32_t branch_id) {
    if (branch_id == 0 || branch_id > branch_db->branches.size()) return nullptr;
    return &branch_db->branches[branch_id - 1];
}

void vesk_branch_db_set_active(Vesk_Branch_Db *branch_db, uint32_t branch_id, bool active) {
    Vesk_Branch *b = vesk_branch_db_get(branch_db, branch_id);
    if (!b) return;
    if (active && b->data.state == Vesk_Branch_State::INACTIVE) b->data.state = Vesk_Branch_State::ACTIVE;
    else if (!active && b->data.state == Vesk_Branch_State::ACTIVE) b->data.state = Vesk_Branch_State::INACTIVE;
}

void vesk_branch_db_del(Vesk_Branch_Db *branch_db, uint32_t branch_id) {
    Vesk_Branch *b = vesk_branch_db_get(branch_db, branch_id);
    if (b && b->data.state != Vesk_Branch_State::DELETED) b->data.state = Vesk_Branch_State::DELETED;
}

void vesk_branch_set_state(Vesk_Branch *branch, Vesk_Branch_State new_state) {
    if (branch->data.state == Vesk_Branch_State::DELETED) return;
    branch->data.state = new_state;
}

constexpr Dv_Enum_Value<Vesk_Branch_State> BRANCH_STATE_TEXTS[] = {
    DV_ENUM_TEXT(Vesk_Branch_State, ACTIVE, "Active"),
    DV_ENUM_TEXT(Vesk_Branch_State, INACTIVE, "Inactive"),
    DV_ENUM_TEXT(Vesk_Branch_State, DELETED, "Deleted"),
};

std::string_view vesk_branch_get_state_str_noalloc(Vesk_Branch_State state) { return vesk_enum_text(BRANCH_STATE_TEXTS, state); }

std::array<uint32_t, 11> &vesk_branch_default_colors() { return DEFAULT_COLORS; }

uint32_t vesk_branch_get_default_color(uint32_t branch_id) {
    if (branch_id == 1) return DEFAULT_COLORS[0];
    return DEFAULT_COLORS[1 + (uint32_t)(branch_id - 2u) % 10u];
}

// =================================================================================================
// One branch: heads and loading
// =================================================================================================

bool vesk_branch_load(Vesk_Branch *branch, Vesk_Project *project) {
    branch->project_id = project->data.id;
    std::string folder(vesk_project_get_branch_path_talloc(project, branch->data.id));
    std::string path = folder + "branch_info";
    Vesk_Dv_File file;
    bool refused = false;
    if (!vesk_project_read_store_file(project, path, Dv_Type::TEXT, file, refused)) return !refused;
    Vesk_Branch_Info info;
    int64_t offset = file.offset;
    if (!vesk_store_read_property(file.buffer, offset, "branch_info", info) || !vesk_store_rest_is_blank(file.buffer, offset)) {
        vesk_project_refuse_file(project, path, "Failed to load %");
        return false;
    }
    branch->info = info;
    if (project->role == Vesk_Store_Role::SERVER) repair_head_from_registry(branch, project, folder);
    if (file.dv <= 6) {
        // A folder of an older application version: loading its history and locks upgrades
        // "asset.db" and "lock.db".
        vesk_branch_init(branch, project, folder);
        vesk_log_file_upgrade(path, file.dv);
        return vesk_branch_save(branch, project, folder);
    }
    return true;
}

// Load states: NOT_LOADED -> LOADED (history loaded, or the first branch without one), NOT_LOADED
// -> NEEDS_ASSET_DB_BUILT (a branch with a root and no history of its own) -> LOADED once its
// parent's history up to the root is copied; a failed build stays and is retried on the next call.
bool vesk_branch_init(Vesk_Branch *branch, Vesk_Project *project, std::string_view branch_path) {
    if (branch->load_state == Vesk_Branch_Load_State::NOT_LOADED) {
        // A refused "asset.db" or "lock.db" keeps the branch unloaded: building over it, or taking
        // locks into an empty table, would replace the file.
        if (!vesk_branch_init_asset_db(branch, project, branch_path)) return false;
        if (!vesk_branch_load_locks(branch, project, branch_path)) {
            vesk_branch_deinit_asset_db(branch);
            return false;
        }
        if (branch->data.root_cl_id != 0 && branch->assets.empty()) {
            branch->load_state = Vesk_Branch_Load_State::NEEDS_ASSET_DB_BUILT;
        } else {
            branch->load_state = Vesk_Branch_Load_State::LOADED;
            catch_up_by_scanning(branch, project);
            return true;
        }
    }
    if (branch->load_state == Vesk_Branch_Load_State::NEEDS_ASSET_DB_BUILT) {
        if (vesk_project_build_asset_db_for_branch(project, branch)) {
            branch->load_state = Vesk_Branch_Load_State::LOADED;
            // Commits the branch already has after its root belong to its history too.
            uint32_t built = branch->asset_db.built_from_head_cl_id;
            catch_up_by_scanning(branch, project);
            if (branch->asset_db.built_from_head_cl_id != built) vesk_asset_db_save(branch, project, branch_path);
        }
    }
    return branch->load_state == Vesk_Branch_Load_State::LOADED;
}

void vesk_branch_deinit(Vesk_Branch *branch) {
    vesk_branch_deinit_asset_db(branch);
    vesk_branch_unload_locks(branch);
    branch->load_state = Vesk_Branch_Load_State::NOT_LOADED;
}

bool vesk_branch_save(const Vesk_Branch *branch, Vesk_Project *project, std::string_view folder_path) {
    std::string path = std::string(folder_path) + "branch_info";
    if (!vesk_project_may_save_file(project, path)) return false;
    if (!vesk_create_directory_recursive(folder_path)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", path);
        return false;
    }
    return vesk_write_dv(path, branch->info, "branch_info");
}

// =================================================================================================
// Locks
// =================================================================================================

Vesk_Lock *vesk_branch_get_lock(Vesk_Branch *branch, uint32_t asset_id) {
    return vesk_lock_db_get(branch->lock_db, asset_id);
}

Vesk_Lock *vesk_branch_lock(Vesk_Branch *branch, uint32_t asset_id, uint32_t user_id,
                            Vesk_Lock_Request_Type lock_request_type) {
    return vesk_lock_db_lock(branch->lock_db, asset_id, user_id, lock_request_type);
}

Vesk_Lock *vesk_branch_unlock(Vesk_Branch *branch, uint32_t asset_id, uint32_t user_id) {
    return vesk_lock_db_unlock(branch->lock_db, asset_id, user_id);
}

bool vesk_branch_load_locks(Vesk_Branch *branch, Vesk_Project *project, std::string_view branch_path) {
    if (vesk_lock_db_load(branch->lock_db, branch_path)) return true;
    // Already logged with its path; remembered so that no save replaces it.
    if (project) {
        std::string path = std::string(branch_path) + std::string(VESK_LOCK_DB_FILE_NAME);
        if (std::find(project->refused_files.begin(), project->refused_files.end(), path) == project->refused_files.end())
            project->refused_files.push_back(std::move(path));
    }
    return false;
}

bool vesk_branch_save_locks(const Vesk_Branch *branch, Vesk_Project *project, std::string_view branch_path) {
    std::string path = std::string(branch_path) + std::string(VESK_LOCK_DB_FILE_NAME);
    if (!vesk_project_may_save_file(project, path)) return false;
    if (!vesk_create_directory_recursive(branch_path)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", path);
        return false;
    }
    return vesk_lock_db_save(branch->lock_db, branch_path);
}

void vesk_branch_unload_locks(Vesk_Branch *branch) { vesk_lock_db_unload(branch->lock_db); }
