// Assets: a project's tree of normalized asset paths with its two lookup caches ("asset_path.db"),
// and a branch's asset history, every name and revision of each asset tagged with the committed
// changelist that made it ("asset.db"), with the queries on it and the case-preserving paths
// built from it.
#include "store/Vesk_Asset.h"

#include <algorithm>

#include "Debug_Helper.h"
#include "Utf8.h"
#include "base/Vesk_Clock.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "store/Vesk_Project.h"
#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"

// =================================================================================================
// Asset path rules
// =================================================================================================

namespace {

bool component_is_valid(std::string_view c) {
    if (c.empty() || c == "." || c == ".." || (int64_t)c.size() > VESK_ASSET_NAME_MAX_BYTES) return false;
    for (char ch : c) {
        unsigned char b = (unsigned char)ch;
        if (b < 0x20 || b == 0x7F || ch == '/' || ch == '\\') return false;
    }
    for (std::string_view rest = c; !rest.empty();) {
        std::string_view ch = utf8_get_first_character_noalloc(rest);
        if (ch.empty()) return false;
        rest.remove_prefix(ch.size());
    }
    return true;
}


}  // namespace

bool vesk_asset_name_is_valid(std::string_view name) {
    if (!name.empty() && name.back() == '/') name.remove_suffix(1);
    return component_is_valid(name);
}

bool vesk_asset_path_is_valid(std::string_view relative_path) {
    if (relative_path.empty() || (int64_t)relative_path.size() > VESK_ASSET_PATH_MAX_BYTES) return false;
    std::string_view rest = relative_path;
    if (rest.back() == '/') rest.remove_suffix(1);
    bool first = true;
    while (true) {
        size_t slash = rest.find('/');
        std::string_view c = rest.substr(0, slash);
        if (!component_is_valid(c)) return false;
        if (first && (vesk_string_equals_ascii_nocase(c, ".vesk") || vesk_string_equals_ascii_nocase(c, ".vesk_server"))) return false;
        first = false;
        if (slash == std::string_view::npos) return true;
        rest.remove_prefix(slash + 1);
    }
}

// =================================================================================================
// Asset paths of a project
// =================================================================================================

namespace {

std::string asset_path_db_path(const Vesk_Project *project) { return project->path + "asset_path.db"; }

void reset_asset_paths(Vesk_Project *project) {
    project->asset_path_db = Vesk_Asset_Path_Db{};
    project->cached_ids_to_relative_paths.clear();
    project->cached_relative_paths_to_ids.clear();
}

}  // namespace

bool vesk_project_set_asset_path(Vesk_Project *project, Vesk_Asset_Path asset_path) {
    Vesk_Asset_Path_Db &db = project->asset_path_db;
    uint32_t id = asset_path.asset_id;
    // A record that cannot stand in the tree would break every path built through it.
    bool sound = id != 0 && vesk_asset_name_is_valid(asset_path.name) && asset_path.parent_asset_id < id;
    if (sound && asset_path.parent_asset_id != 0) {
        const Vesk_Asset_Path *parent = vesk_project_get_asset_path(project, asset_path.parent_asset_id);
        sound = parent && parent->asset_id != 0 && vesk_is_asset_path_directory(parent->name) && !parent->name.empty();
    }
    std::string full;
    if (sound) {
        if (asset_path.parent_asset_id != 0) full = project->cached_ids_to_relative_paths[asset_path.parent_asset_id - 1];
        full += asset_path.name;
        sound = vesk_asset_path_is_valid(full);
    }
    if (!sound) {
        vesk_log(Vesk_Log_Level::ERROR, "Refused asset path % (parent %) for %", Vesk_Log_Escaped<std::string>{asset_path.name},
                 asset_path.parent_asset_id, vesk_asset_id_tprint(id));
        return false;
    }

    if (db.asset_paths.size() < id) {
        size_t count = (size_t)(id & ~1023u) + 1024;
        db.asset_paths.resize(count);
        project->cached_ids_to_relative_paths.resize(count);
    }
    Vesk_Asset_Path &slot = db.asset_paths[id - 1];
    if (slot.asset_id == 0) {
        slot = std::move(asset_path);
        project->cached_ids_to_relative_paths[id - 1] = full;
        project->cached_relative_paths_to_ids.emplace(std::move(full), id);
    }
    if (id == db.last_asset_id + 1) {
        // Also count records that arrived ahead of their turn and are now in sequence.
        while (db.last_asset_id < db.asset_paths.size() && db.asset_paths[db.last_asset_id].asset_id != 0) db.last_asset_id++;
        db.is_dirty = true;
    }
    return true;
}

std::pair<uint32_t, uint32_t> vesk_project_assign_asset_path(Vesk_Project *project, std::string_view relative_path_norm) {
    assert_and_break(!relative_path_norm.empty());
    if (relative_path_norm.empty()) return {0, 0};
    const Vesk_Asset_Path_Db &db = project->asset_path_db;
    auto found = project->cached_relative_paths_to_ids.find(std::string(relative_path_norm));
    if (found != project->cached_relative_paths_to_ids.end() && found->second >= 1 && found->second <= db.last_asset_id)
        return {found->second, db.asset_paths[found->second - 1].parent_asset_id};
    if (!vesk_asset_path_is_valid(relative_path_norm)) {
        vesk_log(Vesk_Log_Level::ERROR, "Refused asset path %", relative_path_norm);
        return {0, 0};
    }
    std::string_view folder, name;
    vesk_path_split_noalloc(relative_path_norm, folder, name);
    uint32_t parent_id = 0;
    if (!folder.empty()) {
        parent_id = vesk_project_assign_asset_path(project, folder).first;
        if (parent_id == 0) return {0, 0};
    }
    uint32_t new_id = db.last_asset_id + 1;
    if (!vesk_project_set_asset_path(project, {new_id, parent_id, std::string(name)})) return {0, 0};
    return {new_id, parent_id};
}

uint32_t vesk_project_get_asset_id(const Vesk_Project *project, std::string_view relative_path, bool is_relative_path_norm) {
    if (relative_path.empty()) return 0;
    std::string key(is_relative_path_norm ? relative_path : utf8_to_lower_unique(relative_path));
    auto found = project->cached_relative_paths_to_ids.find(key);
    return found == project->cached_relative_paths_to_ids.end() ? 0 : found->second;
}

std::string_view vesk_project_get_relative_path(const Vesk_Project *project, uint32_t asset_id) {
    if (asset_id == 0 || asset_id > project->asset_path_db.last_asset_id ||
        asset_id > project->cached_ids_to_relative_paths.size())
        return {};
    return project->cached_ids_to_relative_paths[asset_id - 1];
}

const Vesk_Asset_Path *vesk_project_get_asset_path(const Vesk_Project *project, uint32_t asset_id) {
    if (asset_id == 0 || asset_id > project->asset_path_db.asset_paths.size()) return nullptr;
    return &project->asset_path_db.asset_paths[asset_id - 1];
}

uint32_t vesk_project_get_parent_asset_id(const Vesk_Project *project, uint32_t asset_id) {
    const Vesk_Asset_Path *p = vesk_project_get_asset_path(project, asset_id);
    return p ? p->parent_asset_id : 0;
}

bool vesk_is_asset_path_directory(std::string_view path) { return path.empty() || path.back() == '/'; }

bool vesk_project_is_asset_directory(const Vesk_Project *project, uint32_t asset_id) {
    const Vesk_Asset_Path *p = vesk_project_get_asset_path(project, asset_id);
    return p && !p->name.empty() && p->name.back() == '/';
}

bool vesk_project_is_asset_file(const Vesk_Project *project, uint32_t asset_id) {
    return !vesk_project_is_asset_directory(project, asset_id);
}

std::string vesk_project_build_relative_path_norm_alloc(const Vesk_Project *project, uint32_t asset_id) {
    std::vector<const Vesk_Asset_Path *> chain;
    // Parents have lower ids, so the walk ends.
    for (uint32_t id = asset_id; id != 0;) {
        const Vesk_Asset_Path *p = vesk_project_get_asset_path(project, id);
        assert_and_break(p && p->asset_id == id);
        if (!p || p->asset_id != id || p->parent_asset_id >= id) return {};
        chain.push_back(p);
        id = p->parent_asset_id;
    }
    std::string path;
    for (size_t i = chain.size(); i > 0; i--) path += chain[i - 1]->name;
    return path;
}

bool vesk_project_load_asset_path_db(Vesk_Project *project) {
    std::string path = asset_path_db_path(project);
    Vesk_Dv_File file;
    bool refused = false;
    if (!vesk_project_read_store_file(project, path, Dv_Type::TEXT, file, refused)) return !refused;
    Vesk_Asset_Path_Db db;
    int64_t offset = file.offset;
    bool ok = vesk_store_read_property(file.buffer, offset, "asset_path_db", db) &&
              vesk_store_rest_is_blank(file.buffer, offset) && db.asset_paths.size() == db.last_asset_id;
    reset_asset_paths(project);
    if (ok) {
        project->cached_ids_to_relative_paths.reserve((size_t)db.last_asset_id + 4096);
        project->cached_relative_paths_to_ids.reserve((size_t)db.last_asset_id + 4096);
        for (size_t i = 0; ok && i < db.asset_paths.size(); i++)
            ok = db.asset_paths[i].asset_id == i + 1 && vesk_project_set_asset_path(project, std::move(db.asset_paths[i]));
    }
    if (!ok) {
        reset_asset_paths(project);
        vesk_project_refuse_file(project, path, "Failed to load %");
        return false;
    }
    project->asset_path_db.is_dirty = false;
    if (file.dv <= 6) {
        project->asset_path_db.is_dirty = true;
        vesk_log_file_upgrade(path, file.dv);
        return vesk_project_save_asset_path_db(project);
    }
    return true;
}

bool vesk_project_save_asset_path_db(Vesk_Project *project) {
    Vesk_Asset_Path_Db &db = project->asset_path_db;
    if (!db.is_dirty) return true;
    std::string path = asset_path_db_path(project);
    if (!vesk_project_may_save_file(project, path)) return false;
    Vesk_Asset_Path_Db stored;
    stored.last_asset_id = db.last_asset_id;
    stored.asset_paths.assign(db.asset_paths.begin(), db.asset_paths.begin() + db.last_asset_id);
    // A failed save keeps the mark, so the ids assigned are written by the next save.
    if (!vesk_write_dv(path, stored, "asset_path_db")) return false;
    db.is_dirty = false;
    return true;
}

// =================================================================================================
// A branch's asset history: records and queries
// =================================================================================================

Vesk_Asset *vesk_asset_db_add(Vesk_Branch *branch, Vesk_Asset asset) {
    assert_and_break(asset.id != 0);
    uint32_t id = asset.id;
    auto [stored, inserted] = branch->assets.insert_or_assign(id, std::move(asset));
    return &stored->second;
}

Vesk_Asset *vesk_asset_db_get(Vesk_Branch *branch, uint32_t asset_id) {
    auto it = branch->assets.find(asset_id);
    return it == branch->assets.end() ? nullptr : &it->second;
}

const Vesk_Asset *vesk_asset_db_get(const Vesk_Branch *branch, uint32_t asset_id) {
    auto it = branch->assets.find(asset_id);
    return it == branch->assets.end() ? nullptr : &it->second;
}

const Vesk_Asset_Revision *vesk_asset_get_revision(const Vesk_Asset *asset, uint32_t rev) {
    if (asset->revisions.empty() || rev > asset->revisions.size()) return nullptr;
    if (rev == 0) return &asset->revisions.back();
    return &asset->revisions[rev - 1];
}

std::pair<const Vesk_Asset_Revision *, uint32_t> vesk_asset_get_revision_for_cl(const Vesk_Asset *asset, uint32_t cl_id) {
    if (cl_id == 0) return {nullptr, 0};
    for (size_t i = asset->revisions.size(); i > 0; i--)
        if (asset->revisions[i - 1].cl_id <= cl_id) return {&asset->revisions[i - 1], (uint32_t)i};
    return {nullptr, 0};
}

std::string_view vesk_asset_get_true_name_no_alloc(const Vesk_Asset *asset, uint32_t cl_id) {
    if (!asset->names.empty()) {
        if (cl_id == 0) return asset->names.back().true_name;
        for (size_t i = asset->names.size(); i > 0; i--)
            if (asset->names[i - 1].cl_id <= cl_id) return asset->names[i - 1].true_name;
    }
    assert_and_break(false);
    return {};
}

std::string_view vesk_asset_id_tprint(uint32_t asset_id) {
    if (asset_id == 0) return "[asset:unknown]";
    return vesk_tprint("[asset:%]", asset_id);
}

// The changelists come from disk (a history catching up with its branch) and from the server (a
// synced commit): one that breaks the history's rules is refused, or its broken entries skipped,
// with an error, as any damaged data.
void vesk_asset_db_update_from_cl(Vesk_Branch *branch, const Vesk_Changelist *cl) {
    // A history only grows forward; anything else would mix up revision numbers.
    if (cl->state != Vesk_Changelist_State::COMMITTED || cl->id < branch->asset_db.built_from_head_cl_id) {
        vesk_log(Vesk_Log_Level::ERROR, "Refused changelist % for the asset history of branch %: %",
                 vesk_cl_id_tprint(cl->id), branch->data.name,
                 cl->state != Vesk_Changelist_State::COMMITTED ? "it is not committed" : "it is older than the history");
        return;
    }
    const Vesk_Changelist_Revision &rev = cl->committed_revision;
    for (const Vesk_Asset_Rename &r : rev.renames) {
        if (r.asset_id == 0) {
            vesk_log(Vesk_Log_Level::ERROR, "Skipped a name without an asset in changelist %", vesk_cl_id_tprint(cl->id));
            continue;
        }
        Vesk_Asset *asset = vesk_asset_db_get(branch, r.asset_id);
        if (!asset) asset = vesk_asset_db_add(branch, Vesk_Asset{r.asset_id, {}, {}});
        asset->names.push_back({cl->id, r.true_name});
    }
    for (const Vesk_Asset_Change &c : rev.changes) {
        Vesk_Asset *asset = vesk_asset_db_get(branch, c.asset_id);
        if (!asset) {
            vesk_log(Vesk_Log_Level::ERROR, "Skipped the change of % in changelist %: the asset has no name on branch %",
                     vesk_asset_id_tprint(c.asset_id), vesk_cl_id_tprint(cl->id), branch->data.name);
            continue;
        }
        asset->revisions.push_back({cl->id, rev.revision, c.size, c.checksum, c.type == Vesk_Asset_Change_Type::DEL});
    }
    branch->asset_db.built_from_head_cl_id = cl->id;
}

// =================================================================================================
// A branch's asset history: the file
// =================================================================================================

void vesk_branch_deinit_asset_db(Vesk_Branch *branch) {
    std::unordered_map<uint32_t, Vesk_Asset>().swap(branch->assets);
    branch->asset_db = Vesk_Asset_Db{};
}

bool vesk_asset_db_save(const Vesk_Branch *branch, Vesk_Project *project, std::string_view branch_path) {
    std::string path = std::string(branch_path) + "asset.db";
    if (!vesk_project_may_save_file(project, path)) return false;
    std::vector<const Vesk_Asset *> list;
    list.reserve(branch->assets.size());
    for (const auto &[id, asset] : branch->assets) list.push_back(&asset);
    // Any order reads back the same; ascending ids make the file reproducible.
    std::sort(list.begin(), list.end(), [](const Vesk_Asset *a, const Vesk_Asset *b) { return a->id < b->id; });

    std::string sb;
    write_dv(sb, DATA_VERSION, Dv_Type::TEXT);
    bool ok = write_text(sb, branch->asset_db, "asset_db", 0);
    sb += "assets = ";
    sb += std::to_string(list.size());
    sb += '\n';
    for (size_t i = 0; ok && i < list.size(); i++) {
        sb += ' ';
        ok = write_csv(sb, *list[i]);
        sb += '\n';
    }
    if (!ok) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", path);
        return false;
    }
    if (!vesk_create_directory_recursive(branch_path)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", path);
        return false;
    }
    return vesk_file_save(path, sb);
}

bool vesk_branch_init_asset_db(Vesk_Branch *branch, Vesk_Project *project, std::string_view branch_path) {
    std::string path = std::string(branch_path) + "asset.db";
    Vesk_Dv_File file;
    bool refused = false;
    if (!vesk_project_read_store_file(project, path, Dv_Type::TEXT, file, refused)) {
        if (refused) return false;
        if (branch->assets.empty()) branch->assets.reserve(4096);
        return true;
    }
    Vesk_Asset_Db db;
    std::vector<Vesk_Asset> assets;
    int64_t offset = file.offset;
    bool ok = vesk_store_read_property(file.buffer, offset, "asset_db", db) &&
              vesk_store_read_property(file.buffer, offset, "assets", assets, true) &&
              vesk_store_rest_is_blank(file.buffer, offset);
    std::unordered_map<uint32_t, Vesk_Asset> table;
    if (ok) {
        table.reserve(assets.size() - assets.size() % 128 + 128);
        for (size_t i = 0; ok && i < assets.size(); i++) {
            uint32_t id = assets[i].id;
            ok = id != 0 && table.emplace(id, std::move(assets[i])).second;
        }
    }
    if (!ok) {
        vesk_project_refuse_file(project, path, "Failed to load %");
        return false;
    }
    branch->asset_db = db;
    branch->assets = std::move(table);
    bool is_older = file.dv < DATA_VERSION;
    if (is_older) vesk_log_file_upgrade(path, file.dv);

    bool caught_up = false;
    if (branch->asset_db.built_from_head_cl_id < branch->info.head_cl_id) {
        caught_up = true;
        std::vector<uint32_t> to_apply;
        const Vesk_Changelist_Entry *e = vesk_project_get_cl_entry(project, branch->info.head_cl_id);
        while (e && branch->asset_db.built_from_head_cl_id < e->cl_id) {
            to_apply.push_back(e->cl_id);
            if (e->prev_committed_cl_id == 0) break;
            e = vesk_project_get_cl_entry(project, e->prev_committed_cl_id);
        }
        for (size_t i = to_apply.size(); i > 0; i--) {
            Vesk_Changelist *cl = vesk_project_get_cl(project, to_apply[i - 1]);
            if (!cl) break;
            vesk_asset_db_update_from_cl(branch, cl);
        }
    }
    if (caught_up || is_older) vesk_asset_db_save(branch, project, branch_path);
    return true;
}

bool vesk_project_build_asset_db_for_branch(Vesk_Project *project, Vesk_Branch *branch) {
    if (branch->data.root_cl_id == 0 || branch->load_state == Vesk_Branch_Load_State::LOADED) return true;
    uint32_t root = branch->data.root_cl_id;
    Vesk_Changelist *root_cl = vesk_project_get_cl(project, root);
    if (!root_cl) return false;
    uint32_t parent_id = root_cl->branch_id;
    Vesk_Branch *parent = vesk_project_get_branch(project, parent_id);
    // A root on the branch itself would have it wait for itself.
    bool parent_ok = parent != nullptr && parent != branch;
    assert_and_break(parent_ok);
    if (!parent_ok) return false;

    // Ancestors build first; a cycle of roots in damaged data must not recurse forever.
    static int64_t depth = 0;
    if (depth > (int64_t)project->branch_db.branches.size()) {
        assert_and_break(false);
        return false;
    }
    depth++;
    std::string parent_path(vesk_project_get_branch_path_talloc(project, parent_id));
    vesk_branch_init(parent, project, parent_path);
    depth--;
    bool parent_loaded = parent->load_state == Vesk_Branch_Load_State::LOADED;
    assert_and_break(parent_loaded);
    if (!parent_loaded) return false;

    vesk_log(Vesk_Log_Level::INFO, "Building asset database for branch % from it's root {%:%}", branch->data.name,
             parent->data.name, vesk_cl_id_tprint(root));
    double start = vesk_app_clock_now();
    branch->assets.clear();
    branch->assets.reserve(parent->assets.size());
    for (const auto &[id, asset] : parent->assets) {
        size_t num_revisions = 0;
        while (num_revisions < asset.revisions.size() && asset.revisions[num_revisions].cl_id <= root) num_revisions++;
        size_t num_names = 0;
        while (num_names < asset.names.size() && asset.names[num_names].cl_id <= root) num_names++;
        // Folders carry names but no revisions; without them no path below them could be built.
        if (num_revisions == 0 && num_names == 0) continue;
        assert_and_break(num_names >= 1);
        Vesk_Asset copy;
        copy.id = id;
        copy.names.assign(asset.names.begin(), asset.names.begin() + (long)num_names);
        copy.revisions.assign(asset.revisions.begin(), asset.revisions.begin() + (long)num_revisions);
        vesk_asset_db_add(branch, std::move(copy));
    }
    branch->asset_db.built_from_head_cl_id = root;
    std::string branch_path(vesk_project_get_branch_path_talloc(project, branch->data.id));
    bool saved = vesk_asset_db_save(branch, project, branch_path);
    vesk_log(Vesk_Log_Level::INFO, "Building asset database for branch % took %", branch->data.name,
             vesk_time_high_precision_tprint(vesk_app_clock_now() - start));
    return saved;
}

// =================================================================================================
// Case-preserving paths
// =================================================================================================

namespace {

bool append_true_name(std::string &sb, uint32_t asset_id, Vesk_Project *project, Vesk_Branch *branch, uint32_t cl_id,
                      uint32_t cl_revision) {
    Vesk_Changelist *cl = vesk_project_get_cl(project, cl_id);
    if (!cl) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to get true name for % in %, which should never happen",
                 vesk_asset_id_tprint(asset_id), vesk_shelf_id_tprint(cl_id, cl_revision));
        return false;
    }
    uint32_t shelf_revision = cl_revision;
    if (cl->state == Vesk_Changelist_State::COMMITTED &&
        (cl_revision == 0 || cl_revision == cl->committed_revision.revision)) {
        const Vesk_Asset *asset = vesk_asset_db_get(branch, asset_id);
        if (!asset) {
            vesk_log(Vesk_Log_Level::ERROR, "Failed to get true name for % in committed %, which should never happen",
                     vesk_asset_id_tprint(asset_id), vesk_shelf_id_tprint(cl_id, cl_revision));
            return false;
        }
        std::string_view name = vesk_asset_get_true_name_no_alloc(asset, cl_id);
        if (!name.empty()) {
            sb += name;
            return true;
        }
        if (shelf_revision == 0) shelf_revision = cl->num_revisions;
    }
    const Vesk_Changelist_Revision *revision =
        vesk_project_load_cl_revision(project, cl, shelf_revision != 0 ? shelf_revision : cl->num_revisions);
    if (!revision) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to get true name for % in shelf %, which should never happen",
                 vesk_asset_id_tprint(asset_id), vesk_shelf_id_tprint(cl_id, cl_revision));
        return false;
    }
    for (const Vesk_Asset_Rename &r : revision->renames) {
        if (r.asset_id == asset_id && !r.true_name.empty()) {
            sb += r.true_name;
            return true;
        }
    }
    const Vesk_Asset *asset = vesk_asset_db_get(branch, asset_id);
    if (!asset) {
        vesk_log(Vesk_Log_Level::ERROR,
                 "Failed to get true name for % for shelf % which isn't in the asset db, which should never happen",
                 vesk_asset_id_tprint(asset_id), vesk_shelf_id_tprint(cl_id, cl_revision));
        return false;
    }
    std::string_view name = vesk_asset_get_true_name_no_alloc(asset, cl_id);
    if (name.empty()) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to get true name for % for shelf % in the asset db, which should never happen",
                 vesk_asset_id_tprint(asset_id), vesk_shelf_id_tprint(cl_id, cl_revision));
        return false;
    }
    sb += name;
    return true;
}

}  // namespace

std::string_view vesk_build_true_relative_path_talloc(uint32_t asset_id, Vesk_Project *project, Vesk_Branch *branch,
                                                      uint32_t cl_id, uint32_t cl_revision) {
    if (cl_id == 0) cl_id = branch->info.head_cl_id;
    if (cl_id == 0) return {};
    if (asset_id == 0) {
        vesk_log(Vesk_Log_Level::ERROR, "Trying to build path for asset without id. This should never happen.");
        return {};
    }
    if (branch->load_state != Vesk_Branch_Load_State::LOADED) {
        std::string folder(vesk_project_get_branch_path_talloc(project, branch->data.id));
        vesk_branch_init(branch, project, folder);
    }
    bool loaded = branch->load_state == Vesk_Branch_Load_State::LOADED;
    assert_and_break(loaded);
    if (!loaded) return {};

    // Root first: parents have lower ids, so the chain ends.
    std::vector<uint32_t> chain;
    for (uint32_t id = asset_id; id != 0;) {
        chain.push_back(id);
        const Vesk_Asset_Path *p = vesk_project_get_asset_path(project, id);
        if (!p || p->asset_id != id || p->parent_asset_id >= id) break;
        id = p->parent_asset_id;
    }
    std::string sb;
    for (size_t i = chain.size(); i > 0; i--)
        if (!append_true_name(sb, chain[i - 1], project, branch, cl_id, cl_revision)) return {};
    return vesk_tcopy(sb);
}
