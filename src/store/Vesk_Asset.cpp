// Assets: the rule for asset paths and names, and a branch's asset history, every name and
// revision of each asset tagged with the committed changelist that made it ("asset.db"), with the
// queries on it and the case-preserving paths built from it. A project's tree of asset paths and
// the first history of a branch with a root are the project's (Vesk_Project.cpp).
#include "store/Vesk_Asset.h"

#include <algorithm>

#include "Debug_Helper.h"
#include "Utf8.h"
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

// Shared by the name and the path check: the caller has already cut out any folder slash, so a '/'
// found here is an error. The length limit counts bytes, so a name of accented letters reaches it
// with fewer characters than an ASCII one.
bool component_is_valid(std::string_view c) {
    if (c.empty() || c == "." || c == ".." || (int64_t)c.size() > VESK_ASSET_NAME_MAX_BYTES) return false;
    bool is_ascii = true;
    for (char ch : c) {
        // char may be signed, and then a byte such as 0xC3 would be negative: it would fall under
        // the 0x20 test and be refused as a control byte.
        unsigned char b = (unsigned char)ch;
        if (b < 0x20 || b == 0x7F || ch == '/' || ch == '\\') return false;
        if (b >= 0x80) is_ascii = false;
    }
    if (is_ascii) return true;  // plain ASCII is valid UTF-8
    // Takes one character at a time off the front; an empty result means the bytes there don't
    // form one, and removing nothing would loop forever.
    for (std::string_view rest = c; !rest.empty();) {
        std::string_view ch = utf8_get_first_character_noalloc(rest);
        if (ch.empty()) return false;
        rest.remove_prefix(ch.size());
    }
    return true;
}


}  // namespace

bool vesk_asset_name_is_valid(std::string_view name) {
    // Just one slash comes off, and before the length check: "src/" is checked as "src", while "/"
    // becomes empty and "a/b" keeps its inner slash, so both are refused.
    if (!name.empty() && name.back() == '/') name.remove_suffix(1);
    return component_is_valid(name);
}

bool vesk_asset_path_is_valid(std::string_view relative_path) {
    // The whole path is measured with its closing slash, before any of it is cut off.
    if (relative_path.empty() || (int64_t)relative_path.size() > VESK_ASSET_PATH_MAX_BYTES) return false;
    std::string_view rest = relative_path;
    // "a/b/" is checked as "a", "b". In "a//" one slash remains, which yields an empty component
    // and a refusal; a leading slash fails in the same way.
    if (rest.back() == '/') rest.remove_suffix(1);
    bool first = true;
    while (true) {
        size_t slash = rest.find('/');
        std::string_view c = rest.substr(0, slash);
        if (!component_is_valid(c)) return false;
        // Only the first component is compared, so ".VESK/x" is refused but "src/.vesk" is
        // accepted. Case is ignored because a case-insensitive file system would open the same
        // folder for both spellings.
        if (first && (vesk_string_equals_ascii_nocase(c, ".vesk") || vesk_string_equals_ascii_nocase(c, ".vesk_server"))) return false;
        first = false;
        if (slash == std::string_view::npos) return true;
        rest.remove_prefix(slash + 1);
    }
}

bool vesk_is_asset_path_directory(std::string_view path) { return path.empty() || path.back() == '/'; }

// =================================================================================================
// A branch's asset history: records and queries
// =================================================================================================

Vesk_Asset *vesk_asset_db_add(Vesk_Branch *branch, Vesk_Asset asset) {
    assert_and_break(asset.id != 0);
    // Copied first, because the record is moved from in the same call that needs its id as the
    // key.
    uint32_t id = asset.id;
    // Replaces a whole record with the same id, names and revisions included;
    // vesk_asset_db_update_from_cl therefore looks the asset up first and adds it only when
    // absent.
    auto [stored, inserted] = branch->assets.insert_or_assign(id, std::move(asset));
    // Elements of an unordered_map keep their address when others are inserted, so the pointer
    // holds until this entry is removed or the table is replaced or emptied.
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
    // With three revisions, 0 and 3 give the third, 1 the first and 4 null. The check for an empty
    // list must come first, as back() needs an element.
    if (asset->revisions.empty() || rev > asset->revisions.size()) return nullptr;
    if (rev == 0) return &asset->revisions.back();
    return &asset->revisions[rev - 1];
}

std::pair<const Vesk_Asset_Revision *, uint32_t> vesk_asset_get_revision_for_cl(const Vesk_Asset *asset, uint32_t cl_id) {
    // Zero gives no revision here, unlike in the name query below, where it asks for the newest.
    if (cl_id == 0) return {nullptr, 0};
    // Searches from the newest end and relies on revisions being in ascending changelist order.
    // With revisions from changelists 3, 7 and 12, cl_id 9 gives the one from 7 with number 2, and
    // cl_id 2 gives none.
    for (size_t i = asset->revisions.size(); i > 0; i--)
        if (asset->revisions[i - 1].cl_id <= cl_id) return {&asset->revisions[i - 1], (uint32_t)i};
    return {nullptr, 0};
}

// The result points into the asset's own string: copy it before the history is changed or
// unloaded.
std::string_view vesk_asset_get_true_name_no_alloc(const Vesk_Asset *asset, uint32_t cl_id) {
    if (!asset->names.empty()) {
        if (cl_id == 0) return asset->names.back().true_name;
        for (size_t i = asset->names.size(); i > 0; i--)
            if (asset->names[i - 1].cl_id <= cl_id) return asset->names[i - 1].true_name;
    }
    // Reached when the asset has no names, or when its first name is newer than cl_id.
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
    // Renames go before changes: a changelist that introduces an asset carries its first name, and
    // this loop creates the record that the change loop then looks up. In the opposite order the
    // first revision of each new asset would be skipped.
    for (const Vesk_Asset_Rename &r : rev.renames) {
        if (r.asset_id == 0) {
            vesk_log(Vesk_Log_Level::ERROR, "Skipped a name without an asset in changelist %", vesk_cl_id_tprint(cl->id));
            continue;
        }
        Vesk_Asset *asset = vesk_asset_db_get(branch, r.asset_id);
        // The new record gets its name on the next line, so no asset without a name enters the
        // table here.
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
        // Appending is what numbers a revision: its position plus one is the number the queries
        // take and return. A deletion is a revision too, so it uses up a number.
        asset->revisions.push_back({cl->id, rev.revision, c.size, c.checksum, c.type == Vesk_Asset_Change_Type::DEL});
    }
    // Moves forward even when entries were skipped, so a later catch-up starts after this
    // changelist and doesn't append its other entries a second time.
    branch->asset_db.built_from_head_cl_id = cl->id;
}

// =================================================================================================
// A branch's asset history: the file
// =================================================================================================

void vesk_branch_deinit_asset_db(Vesk_Branch *branch) {
    // Swapping with an empty temporary releases the table's memory as well; clear() may keep the
    // bucket array.
    std::unordered_map<uint32_t, Vesk_Asset>().swap(branch->assets);
    branch->asset_db = Vesk_Asset_Db{};
}

bool vesk_asset_db_save(const Vesk_Branch *branch, Vesk_Project *project, std::string_view branch_path) {
    // The path is joined without a separator, so branch_path must already end in one.
    std::string path = std::string(branch_path) + "asset.db";
    if (!vesk_project_may_save_file(project, path)) return false;
    // Sorts pointers rather than copies of the assets; they stay valid because the table isn't
    // changed during the save.
    std::vector<const Vesk_Asset *> list;
    list.reserve(branch->assets.size());
    for (const auto &[id, asset] : branch->assets) list.push_back(&asset);
    // Any order reads back the same; ascending ids make the file reproducible.
    std::sort(list.begin(), list.end(), [](const Vesk_Asset *a, const Vesk_Asset *b) { return a->id < b->id; });

    std::string sb;
    write_dv(sb, DATA_VERSION, Dv_Type::TEXT);
    // The order is fixed: vesk_branch_init_asset_db reads "asset_db" first and then "assets", and
    // accepts nothing but blanks after them.
    bool ok = write_text(sb, branch->asset_db, "asset_db", 0);
    sb += "assets = ";
    sb += std::to_string(list.size());
    sb += '\n';
    // A row that can't be written ends the loop, and the unfinished buffer is dropped before the
    // folder or file is touched.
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
    // No file to read and a refused file both return false, and only the flag tells them apart.
    // Without a refusal the empty history counts as loaded, and vesk_branch_init then decides
    // whether it must be built from the parent.
    if (!vesk_project_read_store_file(project, path, Dv_Type::TEXT, file, refused)) {
        if (refused) return false;
        if (branch->assets.empty()) branch->assets.reserve(4096);
        return true;
    }
    // Everything is read into locals and moved to the branch only after all checks, so a damaged
    // file leaves the branch's history as it was.
    Vesk_Asset_Db db;
    std::vector<Vesk_Asset> assets;
    int64_t offset = file.offset;
    bool ok = vesk_store_read_property(file.buffer, offset, "asset_db", db) &&
              vesk_store_read_property(file.buffer, offset, "assets", assets, true) &&
              vesk_store_rest_is_blank(file.buffer, offset);
    std::unordered_map<uint32_t, Vesk_Asset> table;
    if (ok) {
        // Rounds up to the next multiple of 128, strictly above the count: 300 assets reserve 384,
        // and 256 also reserve 384.
        table.reserve(assets.size() - assets.size() % 128 + 128);
        for (size_t i = 0; ok && i < assets.size(); i++) {
            uint32_t id = assets[i].id;
            // emplace reports false for an id already in the table, so a duplicate, like an id of
            // 0, fails the whole file instead of one row silently winning.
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
    // The file may lag behind the head. The entries link only backwards, so the walk collects ids
    // from the head down and the next loop applies them in reverse: with a history at 5 and the
    // chain 12, 9, 5, it collects 12 and 9, then applies 9 and 12.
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
            // Stops instead of skipping: applying a later changelist would move the history's mark
            // past the gap, and the missing one would then be refused as older.
            if (!cl) break;
            vesk_asset_db_update_from_cl(branch, cl);
        }
    }
    // A file in an older format is rewritten even when no changelist was due. The result of the
    // save isn't passed on, since the history in memory is usable either way.
    if (caught_up || is_older) vesk_asset_db_save(branch, project, branch_path);
    return true;
}

// =================================================================================================
// Case-preserving paths
// =================================================================================================

namespace {

// Appends one path component. A committed changelist is answered from the branch's history; a
// shelf from its own renames first, then from the history. On failure nothing is appended.
bool append_true_name(std::string &sb, uint32_t asset_id, Vesk_Project *project, Vesk_Branch *branch, uint32_t cl_id,
                      uint32_t cl_revision) {
    Vesk_Changelist *cl = vesk_project_get_cl(project, cl_id);
    if (!cl) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to get true name for % in %, which should never happen",
                 vesk_asset_id_tprint(asset_id), vesk_shelf_id_tprint(cl_id, cl_revision));
        return false;
    }
    uint32_t shelf_revision = cl_revision;
    // For a changelist committed as revision 3, revisions 0 and 3 use the history, while revision
    // 2 is an earlier shelf and is read from its own record.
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
    // Revision 0 stands for the changelist's newest one.
    const Vesk_Changelist_Revision *revision =
        vesk_project_load_cl_revision(project, cl, shelf_revision != 0 ? shelf_revision : cl->num_revisions);
    if (!revision) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to get true name for % in shelf %, which should never happen",
                 vesk_asset_id_tprint(asset_id), vesk_shelf_id_tprint(cl_id, cl_revision));
        return false;
    }
    // Names in a shelf aren't in the branch's history, so they must be looked up here and take
    // precedence over the older name there.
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
    // The shelf doesn't rename this asset, which is usual for its parent folders, so the last name
    // at or before cl_id applies.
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
    // Zero means the branch head; if that is zero too, the branch has no commit to take names from
    // and the path is empty.
    if (cl_id == 0) cl_id = branch->info.head_cl_id;
    if (cl_id == 0) return {};
    if (asset_id == 0) {
        vesk_log(Vesk_Log_Level::ERROR, "Trying to build path for asset without id. This should never happen.");
        return {};
    }
    // The names need the history in memory, so a branch not yet used is loaded here. Its return
    // value isn't needed, because the state is checked again below.
    if (branch->load_state != Vesk_Branch_Load_State::LOADED) {
        std::string folder(vesk_project_get_branch_path_talloc(project, branch->data.id));
        vesk_branch_init(branch, project, folder);
    }
    bool loaded = branch->load_state == Vesk_Branch_Load_State::LOADED;
    assert_and_break(loaded);
    if (!loaded) return {};

    // Root first: parents have lower ids, so the chain ends.
    std::vector<uint32_t> chain;
    // Collects from the asset up to the root, whose id is 0. For file 9 in folder 4 in folder 2
    // the chain is 9, 4, 2.
    for (uint32_t id = asset_id; id != 0;) {
        chain.push_back(id);
        const Vesk_Asset_Path *p = vesk_project_get_asset_path(project, id);
        // Demanding a parent id below the child's makes the ids fall at each step, so damaged
        // records can't form a cycle.
        if (!p || p->asset_id != id || p->parent_asset_id >= id) break;
        id = p->parent_asset_id;
    }
    std::string sb;
    // Joins the names from the topmost folder down with no separator, so each folder's name must
    // bring its own '/': "src/", "ui/", "a.txt". One name that can't be found gives up the whole
    // path.
    for (size_t i = chain.size(); i > 0; i--)
        if (!append_true_name(sb, chain[i - 1], project, branch, cl_id, cl_revision)) return {};
    // The local string ends with this call, so the caller gets a view of a copy in temporary
    // storage.
    return vesk_tcopy(sb);
}
