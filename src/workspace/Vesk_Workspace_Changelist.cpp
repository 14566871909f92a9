// Workspace changelists and "ws_changelists.db" (see the header).
#include "workspace/Vesk_Workspace_Changelist.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "Debug_Helper.h"
#include "Utf8.h"
#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace.h"

// =================================================================================================
// Creating, finding and destroying
// =================================================================================================

static int64_t smallest_unused_id(const std::vector<Vesk_Workspace_Changelist> &ws_cls) {
    // Collects the ids in use, then counts up from 1 to the first free one: ids 1, 2 and 4 give 3,
    // an empty list gives 1. An id freed by a destroyed changelist is therefore handed out again.
    // 0 is never returned, because a file's ws_cl_id of 0 means that it is in no changelist.
    std::unordered_set<int64_t> used;
    used.reserve(ws_cls.size());
    for (const Vesk_Workspace_Changelist &ws_cl : ws_cls) used.insert(ws_cl.id);
    int64_t id = 1;
    while (used.count(id)) id++;
    return id;
}

// The returned pointer points into the `ws_changelists` vector, so it holds only until a
// changelist is next added or erased. Keep the id, not the pointer, across such calls.
Vesk_Workspace_Changelist *vesk_workspace_create_changelist(Vesk_Workspace *workspace, bool set_as_default) {
    Vesk_Workspace_Changelist ws_cl;
    ws_cl.id = smallest_unused_id(workspace->ws_changelists);
    workspace->ws_changelists.push_back(std::move(ws_cl));
    Vesk_Workspace_Changelist *created = &workspace->ws_changelists.back();
    // The first changelist becomes the default whatever the caller asked for, so a workspace that
    // had none gets a valid default. The default id is part of the record in "workspace.cfg",
    // hence the save at once; the changelist itself is not written here.
    if (set_as_default || workspace->ws_changelists.size() == 1) {
        workspace->default_ws_cl_id = created->id;
        vesk_workspace_save(workspace);
    }
    return created;
}

const Vesk_Workspace_Changelist *vesk_workspace_get_changelist(const Vesk_Workspace *workspace, int64_t ws_cl_id) {
    for (const Vesk_Workspace_Changelist &ws_cl : workspace->ws_changelists)
        if (ws_cl.id == ws_cl_id) return &ws_cl;
    return nullptr;
}

// Shares the search of the const overload. Casting the const away is sound because the workspace
// passed in is itself not const.
Vesk_Workspace_Changelist *vesk_workspace_get_changelist(Vesk_Workspace *workspace, int64_t ws_cl_id) {
    return const_cast<Vesk_Workspace_Changelist *>(
        vesk_workspace_get_changelist(static_cast<const Vesk_Workspace *>(workspace), ws_cl_id));
}

// An unshelved changelist has a shelf cl_id of 0, so a `cl_id` of 0 would match the first of
// those; pass the id of a real shelf.
Vesk_Workspace_Changelist *vesk_workspace_get_changelist_with_cl_id(Vesk_Workspace *workspace, uint32_t cl_id) {
    for (Vesk_Workspace_Changelist &ws_cl : workspace->ws_changelists)
        if (ws_cl.shelf_id.cl_id == cl_id) return &ws_cl;
    return nullptr;
}

// When the stored default id matches no changelist, the last one stands in, and null is returned
// only for an empty list. Being const, this overload does not write the choice back, unlike the
// one below.
const Vesk_Workspace_Changelist *vesk_workspace_get_default_changelist(const Vesk_Workspace *workspace) {
    if (const Vesk_Workspace_Changelist *found = vesk_workspace_get_changelist(workspace, workspace->default_ws_cl_id))
        return found;
    return workspace->ws_changelists.empty() ? nullptr : &workspace->ws_changelists.back();
}

// Repairs the default as it looks it up: an id that matches nothing is replaced by that of the
// last changelist and the configuration is saved. A plain lookup can therefore write to disk. With
// `create_if_null` the result is never null.
Vesk_Workspace_Changelist *vesk_workspace_get_default_changelist(Vesk_Workspace *workspace, bool create_if_null) {
    if (Vesk_Workspace_Changelist *found = vesk_workspace_get_changelist(workspace, workspace->default_ws_cl_id))
        return found;
    if (!workspace->ws_changelists.empty()) {
        Vesk_Workspace_Changelist *last = &workspace->ws_changelists.back();
        workspace->default_ws_cl_id = last->id;
        vesk_workspace_save(workspace);
        return last;
    }
    if (!create_if_null) return nullptr;
    // Passing false is enough: the list is empty here, so the new changelist is the only one and
    // is made the default anyway.
    return vesk_workspace_create_changelist(workspace, false);
}

// Empties the content but keeps the id and the place in the list, so the changelist can be used
// again. Only the list of file pointers goes; the `ws_cl_id` stored in each file is not touched
// here.
void vesk_ws_cl_reset(Vesk_Workspace_Changelist *ws_cl) {
    ws_cl->shelf_id = {};
    ws_cl->state = Vesk_Workspace_Changelist_State::NONE;
    // Swapping with an empty temporary gives up the old buffer, where clear() would keep its
    // capacity.
    std::string().swap(ws_cl->comment);
    std::vector<Vesk_Workspace_File *>().swap(ws_cl->files);
    ws_cl->ui.shelf_cache.reset();
}

// Files block destruction in every case. A shelf or a comment blocks it only when the user did not
// ask for it. The default changelist can go only when it is the last one left: with changelists 1
// (default) and 2, only 2 qualifies, and once 2 is gone 1 does too.
bool vesk_workspace_can_destroy_ws_cl(const Vesk_Workspace *workspace, const Vesk_Workspace_Changelist *ws_cl, bool by_user) {
    if (!ws_cl->files.empty()) return false;
    if (!by_user && (ws_cl->shelf_id.cl_id != 0 || !ws_cl->comment.empty())) return false;
    return ws_cl->id != workspace->default_ws_cl_id || workspace->ws_changelists.size() <= 1;
}

void vesk_workspace_destroy_changelist(Vesk_Workspace *workspace, Vesk_Workspace_Changelist *ws_cl) {
    // Copied now because `ws_cl` refers to another element, or to the end of the list, once the
    // erase below has run.
    int64_t id = ws_cl->id;
    // Emptied first: the commit response and "Delete and move changes" destroy full changelists.
    vesk_ws_cl_reset(ws_cl);
    // After the reset there are no files, shelf or comment left to object, so this refuses only
    // the default changelist while others exist. That one stays in the list, emptied.
    if (!vesk_workspace_can_destroy_ws_cl(workspace, ws_cl, false)) return;
    auto &list = workspace->ws_changelists;
    // The index comes from pointer arithmetic, so `ws_cl` must be an element of this workspace's
    // vector and not a copy. The erase moves the later changelists down, and pointers to them no
    // longer hold.
    list.erase(list.begin() + (ws_cl - list.data()));
    if (id == workspace->default_ws_cl_id) {
        // Reached only when the last changelist was erased, so there is no other to name as
        // default; 0 matches none, and the next changelist created takes over.
        workspace->default_ws_cl_id = 0;
        vesk_workspace_save(workspace);
    }
}

void vesk_ws_cl_set_comment(Vesk_Workspace_Changelist *ws_cl, std::string_view comment) {
    ws_cl->comment.assign(utf8_cut_noalloc(comment, VESK_COMMENT_MAX_BYTES));
}

// =================================================================================================
// Files
// =================================================================================================

void vesk_workspace_add_file_to_changelist(Vesk_Workspace *workspace, Vesk_Workspace_File *ws_file, int64_t ws_cl_id) {
    Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(workspace, ws_cl_id);
    // An unknown id, 0 included, falls back to the default changelist, which is created if need
    // be, so `ws_cl` is not null below. The file is appended without a search for it, so it must
    // not be in a list already.
    if (!ws_cl) ws_cl = vesk_workspace_get_default_changelist(workspace, true);
    ws_file->transient_data.ws_cl_id = ws_cl->id;
    ws_cl->files.push_back(ws_file);
}

// Erases by shifting the rest down, which keeps the path order that sanitizing sets up. A file
// that is not in the list is no error.
static void remove_keeping_order(std::vector<Vesk_Workspace_File *> &files, const Vesk_Workspace_File *ws_file) {
    auto at = std::find(files.begin(), files.end(), ws_file);
    if (at != files.end()) files.erase(at);
}

// Goes by the file's own `ws_cl_id` instead of searching every changelist. The id is cleared even
// when its changelist no longer exists, so no stale id is left behind.
void vesk_workspace_remove_file_from_changelist(Vesk_Workspace *workspace, Vesk_Workspace_File *ws_file) {
    if (ws_file->transient_data.ws_cl_id == 0) return;
    if (Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(workspace, ws_file->transient_data.ws_cl_id))
        remove_keeping_order(ws_cl->files, ws_file);
    ws_file->transient_data.ws_cl_id = 0;
}

void vesk_workspace_move_to_changelist(Vesk_Workspace *workspace, Vesk_Workspace_Changelist *ws_cl,
                                       Vesk_Workspace_File *ws_file) {
    if (ws_file->transient_data.ws_cl_id == ws_cl->id) return;
    Vesk_Workspace_Changelist *from = vesk_workspace_get_changelist(workspace, ws_file->transient_data.ws_cl_id);
    // Only a file that is already in a changelist can be moved; one without goes through
    // vesk_workspace_add_file_to_changelist.
    if (!from) return;
    remove_keeping_order(from->files, ws_file);
    bool belongs = vesk_ws_file_should_be_in_ws_cl(workspace, ws_file);
    assert_and_break(belongs);
    if (!belongs) return;
    ws_file->transient_data.ws_cl_id = ws_cl->id;
    ws_cl->files.push_back(ws_file);
}

bool vesk_ws_file_path_less(const Vesk_Workspace_File *a, const Vesk_Workspace_File *b) {
    return a->relative_path < b->relative_path;  // unsigned bytes, a prefix first
}

// Drops the files that no longer belong in a changelist, with their merge records, then puts the
// rest in path order.
void vesk_workspace_sanitize_ws_cl(Vesk_Workspace *workspace, Vesk_Workspace_Changelist *ws_cl) {
    std::vector<Vesk_Workspace_File *> &files = ws_cl->files;
    // Walking from the end makes removal by swapping safe: whatever the last slot moves into the
    // gap has been checked already. With A, B, C and B to go, C is kept, then takes B's place, and
    // A is checked last.
    for (size_t i = files.size(); i > 0; i--) {
        Vesk_Workspace_File *ws_file = files[i - 1];
        if (vesk_ws_file_should_be_in_ws_cl(workspace, ws_file)) continue;
        ws_file->transient_data.ws_cl_id = 0;
        vesk_merge_db_clear_all(workspace->merge_db, ws_file);
        files[i - 1] = files.back();
        files.pop_back();
    }
    // Needed after the loop, since filling gaps from the end breaks the order.
    std::sort(files.begin(), files.end(), vesk_ws_file_path_less);
}

void vesk_workspace_sanitize_ws_cls(Vesk_Workspace *workspace) {
    for (Vesk_Workspace_Changelist &ws_cl : workspace->ws_changelists) vesk_workspace_sanitize_ws_cl(workspace, &ws_cl);
}

std::string_view vesk_workspace_changelist_to_string_talloc(const Vesk_Workspace_Changelist *ws_cl) {
    std::string sb;
    if (ws_cl->shelf_id.cl_id != 0)
        vesk_print_append(sb, "id: % (shelf cl id: %)\n", ws_cl->id, ws_cl->shelf_id.cl_id);
    else
        vesk_print_append(sb, "id: %\n", ws_cl->id);
    vesk_print_append(sb, "comment: %\n", ws_cl->comment);
    if (!ws_cl->files.empty()) {
        sb.append("files:\n");
        for (const Vesk_Workspace_File *ws_file : ws_cl->files) vesk_print_append(sb, "\t%\n", ws_file->relative_path);
    }
    return vesk_tprint_string(sb);
}

// =================================================================================================
// Store
// =================================================================================================

static std::string ws_cl_db_path(std::string_view branch_path) { return vesk_print("%0%", branch_path, VESK_WS_CL_DB_FILE_NAME); }

// The folder is made first, as the branch folder may not exist yet at the first save.
bool vesk_ws_cl_db_save(const std::vector<Vesk_Workspace_Changelist_Save> &ws_cl_saves, std::string_view branch_path) {
    vesk_create_directory_recursive(branch_path);
    return vesk_write_dv(ws_cl_db_path(branch_path), ws_cl_saves, "ws_cls");
}

// Returns true for a whole file and for a missing one, which just means no changelists. On false,
// `ws_cl_saves` may still hold what could be read. `is_refused` is optional and tells that the bad
// file could not be moved aside, so its path must not be written.
bool vesk_ws_cl_db_load(std::vector<Vesk_Workspace_Changelist_Save> &ws_cl_saves, std::string_view branch_path,
                        bool *is_refused) {
    ws_cl_saves.clear();
    std::string path = ws_cl_db_path(branch_path);
    Vesk_Dv_File file;
    bool refused = false;
    bool ok = true;
    if (!vesk_workspace_read_db_file(path, Dv_Type::TEXT, file, refused)) {
        if (is_refused) *is_refused = refused;
        return file.state == Vesk_Dv_File_State::MISSING;
    }
    int64_t offset = file.offset;
    // A second cursor over the same bytes: `probe` steps past the list's name to read the written
    // count, while `offset` stays at the start for the real reader.
    int64_t probe = offset;
    Dv_Property_Name pn = consume_property_name(file.buffer, probe);
    bool is_list = pn.indentation == 0 && pn.property_name == "ws_cls";
    bool was_read = is_list && read_text(file.buffer, offset, ws_cl_saves, 0, false);
    // The reader takes the count as a hint and skips what it does not know: a cut file is found by
    // its count and by its end, which the writer always makes a line feed after a "-" line.
    int64_t count = -1;
    std::string_view text = file.buffer;
    bool ends_whole = text.ends_with('\n') && (ws_cl_saves.empty() || text.ends_with("\n-\n") || text.ends_with("\n-\r\n"));
    // A list that states 3 entries but yields 2 fails here, and so does one followed by anything
    // but blanks. `count` starts at -1, which no list size equals.
    bool is_whole = was_read && dv_parse_s64(read_line_no_alloc(file.buffer, probe), count) &&
                    count == (int64_t)ws_cl_saves.size() && vesk_store_rest_is_blank(file.buffer, offset) && ends_whole;
    if (!is_whole) {
        // What was read before the damage is kept, but not the changelist the damage cut short;
        // the damaged file itself is kept aside.
        if (is_list && !was_read && !ws_cl_saves.empty()) ws_cl_saves.pop_back();
        vesk_log(Vesk_Log_Level::ERROR, "Failed to load workspace changelists");
        vesk_workspace_refuse_db_file(path, vesk_tprint("Failed to load %", path), refused);
        ok = false;
    }
    // Rewrites an older file in the current format, including what was saved from a damaged one
    // once that has been moved aside. While refused, the damaged file still lies at this path and
    // writing would destroy it.
    if (file.dv < DATA_VERSION && !refused) {
        vesk_log_file_upgrade(path, file.dv);
        vesk_ws_cl_db_save(ws_cl_saves, branch_path);
    }
    if (is_refused) *is_refused = refused;
    return ok;
}

// Stores each changelist with its files' paths, adding those that only the caches know so far.
// Returns false without writing when there is no project or branch, or when loading refused the
// database.
bool vesk_workspace_save_changelists(Vesk_Workspace *workspace, const Vesk_Project *project, const Vesk_Branch *branch) {
    if (!project || !branch || workspace->branch_path.empty()) return false;
    if (workspace->is_ws_cl_db_refused) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", ws_cl_db_path(workspace->branch_path));
        return false;
    }
    std::vector<Vesk_Workspace_Changelist_Save> saves(workspace->ws_changelists.size());
    // Maps a changelist id to its index in `saves`, which runs parallel to `ws_changelists`, so
    // cached paths find their entry without a search.
    std::unordered_map<int64_t, size_t> save_of_id;
    for (size_t i = 0; i < saves.size(); i++) {
        const Vesk_Workspace_Changelist &ws_cl = workspace->ws_changelists[i];
        Vesk_Workspace_Changelist_Save &save = saves[i];
        save.id = ws_cl.id;
        save.shelf_id = ws_cl.shelf_id;
        save.comment = ws_cl.comment;
        save.file_paths.reserve(ws_cl.files.size());
        // Written in the normalised form, the same one that keys the node index asked in
        // keep_pending.
        for (const Vesk_Workspace_File *ws_file : ws_cl.files) save.file_paths.emplace_back(ws_file->relative_path_norm);
        save.is_open = ws_cl.ui.is_open;
        save_of_id[ws_cl.id] = i;
    }
    // Until the first reconcile has made a node for every file (a deleted file's comes last),
    // the caches hold the changelist of those it has not reached: a save meanwhile keeps them.
    // A path with a node is written with its changelist above, or belongs to none.
    const Vesk_Workspace_File_Db &db = workspace->ws_file_db;
    std::unordered_set<std::string_view> pending;
    auto keep_pending = [&](std::string_view path_norm, int64_t ws_cl_id) {
        auto it = save_of_id.find(ws_cl_id);
        // Skips paths without a known changelist and paths that have a node. The insert comes last
        // so that only accepted paths are recorded; it also stops a path from being written twice.
        // If both caches hold it, for changelists 1 and 2, the tracked entry is visited first and
        // only 1 gets it.
        if (ws_cl_id == 0 || path_norm.empty() || it == save_of_id.end() || text_index_find(db.relative_path_norm_to_ws_file, path_norm) ||
            !pending.insert(path_norm).second)
            return;
        saves[it->second].file_paths.emplace_back(path_norm);
    };
    for (const auto &[asset_id, cached] : db.cl_assets_data)
        if (cached.transient_data.ws_cl_id != 0)
            keep_pending(vesk_project_get_relative_path(project, asset_id), cached.transient_data.ws_cl_id);
    for (const auto &[path_norm, cached] : db.untracked_assets_data) keep_pending(path_norm, cached.transient_data.ws_cl_id);
    vesk_workspace_create_data_folder(workspace, workspace->branch_path);
    return vesk_ws_cl_db_save(saves, workspace->branch_path);
}

// Files are not attached here: each stored path leaves its changelist id in the file caches, and
// the `files` lists of the loaded changelists start empty. Loaded changelists are added to those
// already in memory.
bool vesk_workspace_load_changelists(Vesk_Workspace *workspace, const Vesk_Project *project, const Vesk_Branch *branch) {
    if (!project || !branch || workspace->branch_path.empty()) return false;
    std::vector<Vesk_Workspace_Changelist_Save> saves;
    bool refused = false;
    vesk_ws_cl_db_load(saves, workspace->branch_path, &refused);
    // Remembered so that vesk_workspace_save_changelists does not write over a database that could
    // be neither used nor moved aside.
    workspace->is_ws_cl_db_refused = refused;

    // Ids must be positive and unique for the files to find their changelist again: a stored
    // changelist that breaks this keeps its content under the smallest unused id.
    std::unordered_set<int64_t> taken, given;
    for (const Vesk_Workspace_Changelist &ws_cl : workspace->ws_changelists) {
        taken.insert(ws_cl.id);
        given.insert(ws_cl.id);
    }
    // All stored ids are reserved before any is replaced, so a fresh id cannot take one that a
    // later entry owns. Stored ids 2, 2, 1 become 2, 3, 1. `given` holds only the ids really in
    // use, which is how the second 2 is noticed.
    for (const Vesk_Workspace_Changelist_Save &save : saves) taken.insert(save.id);
    Vesk_Workspace_File_Db &db = workspace->ws_file_db;
    for (Vesk_Workspace_Changelist_Save &save : saves) {
        int64_t id = save.id;
        if (id <= 0 || given.count(id)) {
            int64_t fresh = 1;
            while (taken.count(fresh)) fresh++;
            vesk_log(Vesk_Log_Level::WARN, "Workspace changelist % in % is kept as workspace changelist %", id,
                     ws_cl_db_path(workspace->branch_path), fresh);
            id = fresh;
            taken.insert(id);
        }
        given.insert(id);

        Vesk_Workspace_Changelist ws_cl;
        ws_cl.id = id;
        ws_cl.shelf_id = save.shelf_id;
        // Goes through the setter so that a stored comment is held to the same length limit as a
        // new one.
        vesk_ws_cl_set_comment(&ws_cl, save.comment);
        ws_cl.ui.is_open = save.is_open;

        for (const std::string &path : save.file_paths) {
            if (!vesk_asset_path_is_valid(path)) {
                vesk_log(Vesk_Log_Level::WARN, "Ignoring the path % of workspace changelist %: it cannot name a file",
                         path, id);
                continue;
            }
            uint32_t asset_id = 0;
            // The id stays 0 for a path the project does not know, which sends it to the untracked
            // cache below.
            if (const uint32_t *found = text_index_find(project->cached_relative_paths_to_ids, path)) asset_id = *found;
            Vesk_Workspace_File_Cached_Data cached;
            if (asset_id != 0) {
                // The rest of a tracked file's entry (file-system facts from ws_files.db) stays.
                auto [entry, added] = db.cl_assets_data.try_emplace(asset_id);
                // A tracked file has a single entry, so when two changelists list the same path
                // the later one wins.
                entry->second.transient_data.ws_cl_id = id;
            } else {
                cached.transient_data.ws_cl_id = id;
                vesk_ws_file_db_store_cached_data(db, 0, path, cached);
            }
        }
        workspace->ws_changelists.push_back(std::move(ws_cl));
    }
    if (!workspace->ws_changelists.empty() && !vesk_workspace_get_changelist(workspace, workspace->default_ws_cl_id))
        vesk_workspace_create_changelist(workspace, true);
    return true;
}
