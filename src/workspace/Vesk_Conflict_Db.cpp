// The conflict records, the base of a new conflict, and "conflict.db" (see the header).
#include "workspace/Vesk_Conflict_Db.h"

#include <algorithm>
#include <vector>

#include "Debug_Helper.h"
#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_History.h"

// Tracks conflicts by asset id, from the first clash with a remote change through resolution to
// removal. Adding a new record searches the local and remote histories of the asset for a shared
// base, while later state changes touch the record alone. Adding, setting and removing raise
// has_changes, and saving does nothing without that flag. Loading replaces the whole map, so edits
// not yet saved are lost.
constexpr Dv_Enum_Value<Vesk_Conflict_State> CONFLICT_STATE_TEXTS[] = {
    DV_ENUM_TEXT(Vesk_Conflict_State, NONE, "[  ]"),
    DV_ENUM_TEXT(Vesk_Conflict_State, NEEDS_RESOLVING, "[NR]"),
    DV_ENUM_TEXT(Vesk_Conflict_State, RESOLVED_OURS, "[RO]"),
    DV_ENUM_TEXT(Vesk_Conflict_State, RESOLVED_THEIRS, "[RT]"),
    DV_ENUM_TEXT(Vesk_Conflict_State, RESOLVED_MANUAL, "[RM]"),
};

std::string_view vesk_conflict_state_str_no_alloc(Vesk_Conflict_State state) {
    return vesk_enum_text(CONFLICT_STATE_TEXTS, state);
}

// =================================================================================================
// Records
// =================================================================================================

Vesk_Conflict *vesk_conflict_db_get(Vesk_Conflict_Db &conflict_db, uint32_t asset_id) {
    // The pointer leads into the map itself: an edit through it changes the stored record but does
    // not raise has_changes, and it must not be used after that record is removed or the map is
    // reloaded.
    auto it = conflict_db.conflicts.find(asset_id);
    return it == conflict_db.conflicts.end() ? nullptr : &it->second;
}

const Vesk_Conflict *vesk_conflict_db_get(const Vesk_Conflict_Db &conflict_db, uint32_t asset_id) {
    // The cast only lets both overloads share one lookup, which does not modify the map; the
    // result is const again on return.
    return vesk_conflict_db_get(const_cast<Vesk_Conflict_Db &>(conflict_db), asset_id);
}

// Returns a copy, so edits to it do not reach the map. A null file, asset id 0 and an asset
// without a record all give a default Vesk_Conflict.
Vesk_Conflict vesk_conflict_db_get(const Vesk_Conflict_Db &conflict_db, const Vesk_Workspace_File *ws_file) {
    if (!ws_file || ws_file->db_fs_data.asset_id == 0) return {};
    auto it = conflict_db.conflicts.find(ws_file->db_fs_data.asset_id);
    return it == conflict_db.conflicts.end() ? Vesk_Conflict{} : it->second;
}

void vesk_conflict_db_set(Vesk_Conflict_Db &conflict_db, uint32_t asset_id, Vesk_Conflict_State state) {
    // Relies on the numeric order of the enumerators: a state numbered above RESOLVED_MANUAL is
    // refused until this bound is moved. NONE is refused because a conflict ends by removing its
    // record.
    bool is_resolution = state != Vesk_Conflict_State::NONE && state <= Vesk_Conflict_State::RESOLVED_MANUAL;
    assert_and_break(is_resolution);
    if (!is_resolution || asset_id == 0) return;
    Vesk_Conflict *conflict = vesk_conflict_db_get(conflict_db, asset_id);
    // Setting never creates a record, and repeating the current state does not raise has_changes,
    // which spares a needless save.
    if (!conflict || conflict->state == state) return;
    conflict->state = state;
    conflict_db.has_changes = true;
}

void vesk_conflict_db_set(Vesk_Conflict_Db &conflict_db, const Vesk_Workspace_File *ws_file, Vesk_Conflict_State state) {
    if (ws_file) vesk_conflict_db_set(conflict_db, ws_file->db_fs_data.asset_id, state);
}

void vesk_conflict_db_remove(Vesk_Conflict_Db &conflict_db, uint32_t asset_id) {
    if (asset_id != 0 && conflict_db.conflicts.erase(asset_id) != 0) conflict_db.has_changes = true;
}

// Removes the records of the given files only; conflicts of other assets stay. Null entries are
// skipped.
void vesk_conflict_db_clear(Vesk_Conflict_Db &conflict_db, std::span<Vesk_Workspace_File *const> ws_files) {
    for (const Vesk_Workspace_File *ws_file : ws_files)
        if (ws_file) vesk_conflict_db_remove(conflict_db, ws_file->db_fs_data.asset_id);
}

// ---- The base of a new conflict ----

namespace {

// Looks at the direct merges of the committed revision only; a changelist that came in through a
// merge of a merge is not found here.
bool merges_contain(const Vesk_Changelist *cl, uint32_t cl_id) {
    for (const Vesk_Merge &merge : cl->committed_revision.merges)
        if (merge.cl_id == cl_id) return true;
    return false;
}

// The newest revision both sides share: the workspace's own revision when it is older than the
// remote branch, else the first pair of the two histories (newest first) where one changelist is
// the other or merged it.
Vesk_Shelf_Id find_conflict_base(Vesk_Workspace *workspace, Vesk_Project *project, Vesk_Branch *branch,
                                 uint32_t asset_id, Vesk_Shelf_Id remote_shelf_id) {
    // An empty id from here or a later return means that no base was found. The caller still
    // records the conflict, with that empty base.
    if (!project || !branch) return {};
    const Vesk_Asset *local_asset = vesk_asset_db_get(branch, asset_id);
    if (!local_asset) return {};

    const Vesk_Changelist_Entry *remote_entry = vesk_project_get_cl_entry(project, remote_shelf_id.cl_id);
    Vesk_Branch *remote_branch = remote_entry ? vesk_project_get_branch(project, remote_entry->branch_id) : nullptr;
    // The remote asset's history is read from its branch, so a branch not yet loaded is loaded on
    // demand. The state is tested again below, because the load may not have reached LOADED.
    if (remote_branch && remote_branch->load_state != Vesk_Branch_Load_State::LOADED) {
        std::string folder(vesk_project_get_branch_path_talloc(project, remote_branch->data.id));
        vesk_branch_init(remote_branch, project, folder);
    }
    bool remote_loaded = remote_branch && remote_branch->load_state == Vesk_Branch_Load_State::LOADED;
    assert_and_break(remote_loaded);
    if (!remote_loaded) return {};
    const Vesk_Asset *remote_asset = vesk_asset_db_get(remote_branch, asset_id);
    assert_and_break(remote_asset != nullptr);
    if (!remote_asset) return {};

    auto [local_revision, local_number] = vesk_asset_get_revision_for_workspace(local_asset, workspace);
    if (!local_revision) return {};
    // With a root changelist of 40 and a local revision from changelist 25, 25 is the base and no
    // histories are walked. A revision from changelist 40 itself goes on to the search.
    if (local_revision->cl_id < remote_branch->data.root_cl_id) return {local_revision->cl_id, local_revision->cl_revision};

    auto [remote_revision, remote_number] = vesk_asset_get_revision_for_cl(remote_asset, remote_shelf_id.cl_id);
    assert_and_break(remote_revision != nullptr);
    if (!remote_revision) return {};

    // Revision numbers count from 1, hence the index j - 1 and the stop at 0 before the unsigned
    // counter wraps. Example: local changelists 10, 14, 20 and remote 10, 17, where 17 merged 14.
    // Changelist 20 matches neither remote one, then 14 is found among the merges of 17, so 14 is
    // the base although both sides also hold 10.
    for (uint32_t j = local_number; j > 0; j--) {
        Vesk_Changelist *local_cl = vesk_project_get_cl(project, local_asset->revisions[j - 1].cl_id);
        // A changelist that cannot be had is skipped instead of ending the search, so an older
        // shared one can still be found.
        if (!local_cl) continue;
        for (uint32_t k = remote_number; k > 0; k--) {
            Vesk_Changelist *remote_cl = vesk_project_get_cl(project, remote_asset->revisions[k - 1].cl_id);
            if (!remote_cl) continue;
            if (local_cl->id == remote_cl->id || merges_contain(remote_cl, local_cl->id))
                return {local_cl->id, local_cl->committed_revision.revision};
            // The mirrored case: if local changelist 30 merged remote 22, both sides contain 22,
            // so the remote one is returned.
            if (merges_contain(local_cl, remote_cl->id)) return {remote_cl->id, remote_cl->committed_revision.revision};
        }
    }
    return {};
}

}  // namespace

void vesk_conflict_db_add(Vesk_Workspace *workspace, Vesk_Project *project, Vesk_Branch *branch,
                          const Vesk_Workspace_File *ws_file, Vesk_Shelf_Id remote_shelf_id, bool remote_deleted) {
    if (!ws_file) return;
    // The local deletion flag comes from the file's status at the time of this call.
    vesk_conflict_db_add(workspace, project, branch, ws_file->db_fs_data.asset_id,
                         ws_file->transient_data.status == Vesk_Workspace_File_Status::DEL, remote_shelf_id, remote_deleted);
}

void vesk_conflict_db_add(Vesk_Workspace *workspace, Vesk_Project *project, Vesk_Branch *branch, uint32_t asset_id,
                          bool deleted, Vesk_Shelf_Id remote_shelf_id, bool remote_deleted) {
    if (asset_id == 0) return;
    Vesk_Conflict_Db &conflict_db = workspace->conflict_db;
    // A further remote change reopens the existing record and drops any resolution already chosen,
    // since that was made against the earlier remote revision. The base is not searched again.
    if (Vesk_Conflict *existing = vesk_conflict_db_get(conflict_db, asset_id)) {
        existing->remote_shelf_id = remote_shelf_id;
        existing->state = Vesk_Conflict_State::NEEDS_RESOLVING;
        existing->remote_deleted = remote_deleted;
        conflict_db.has_changes = true;
        return;
    }
    Vesk_Shelf_Id base = find_conflict_base(workspace, project, branch, asset_id, remote_shelf_id);
    vesk_log(Vesk_Log_Level::INFO, "Adding conflict for %. Remote: %, Base: %", vesk_asset_id_tprint(asset_id),
             vesk_shelf_id_tprint(remote_shelf_id), vesk_shelf_id_tprint(base));
    Vesk_Conflict conflict;
    conflict.asset_id = asset_id;
    conflict.base_shelf_id = base;
    conflict.remote_shelf_id = remote_shelf_id;
    conflict.state = Vesk_Conflict_State::NEEDS_RESOLVING;
    conflict.deleted = deleted;
    conflict.remote_deleted = remote_deleted;
    // emplace would not overwrite an existing entry, but the branch above has already returned for
    // an asset that has one.
    conflict_db.conflicts.emplace(asset_id, conflict);
    conflict_db.has_changes = true;
}

// =================================================================================================
// "conflict.db"
// =================================================================================================

static std::string conflict_db_path(std::string_view branch_path) {
    return vesk_print("%0%", branch_path, VESK_CONFLICT_DB_FILE_NAME);
}

std::string vesk_conflict_db_to_bytes(const Vesk_Conflict_Db &conflict_db) {
    std::vector<Vesk_Conflict> records;
    records.reserve(conflict_db.conflicts.size());
    for (const auto &[asset_id, conflict] : conflict_db.conflicts) records.push_back(conflict);
    // Sorting by asset id makes the bytes depend on the records alone, not on the map's iteration
    // order.
    std::sort(records.begin(), records.end(),
              [](const Vesk_Conflict &a, const Vesk_Conflict &b) { return a.asset_id < b.asset_id; });
    return vesk_workspace_db_records_to_bytes(records);
}

bool vesk_conflict_db_load(Vesk_Conflict_Db &conflict_db, std::string_view branch_path) {
    // Swapping with an empty map also releases the old storage. It happens before the read, so a
    // failed load leaves no records of the previous branch behind.
    decltype(conflict_db.conflicts)().swap(conflict_db.conflicts);
    conflict_db.has_changes = false;
    conflict_db.is_refused = false;
    std::string path = conflict_db_path(branch_path);
    Vesk_Dv_File file;
    std::vector<Vesk_Conflict> records;
    // A missing file counts as a successful load with no conflicts; any other failed read returns
    // false.
    if (!vesk_workspace_read_db_records(path, records, file, conflict_db.is_refused))
        return file.state == Vesk_Dv_File_State::MISSING;
    conflict_db.conflicts.reserve(records.size());
    // Id 0 means no asset, so such a record is dropped. If an id occurs twice, the later record
    // wins.
    for (const Vesk_Conflict &record : records)
        if (record.asset_id != 0) conflict_db.conflicts[record.asset_id] = record;
    if (file.dv < DATA_VERSION) {
        // The flag must be raised before the save, which otherwise returns at once and leaves the
        // file in its older data version.
        conflict_db.has_changes = true;
        vesk_log_file_upgrade(path, file.dv);
        vesk_conflict_db_save(conflict_db, branch_path);
    }
    conflict_db.has_changes = false;
    return true;
}

bool vesk_conflict_db_save(Vesk_Conflict_Db &conflict_db, std::string_view branch_path) {
    // True can therefore mean that there was nothing to write.
    if (!conflict_db.has_changes) return true;
    return vesk_workspace_save_db(conflict_db_path(branch_path), branch_path, vesk_conflict_db_to_bytes(conflict_db),
                                  conflict_db.is_refused, conflict_db.has_changes);
}

bool vesk_workspace_load_conflict_db(Vesk_Workspace *workspace) {
    // Without a branch path there is no file to read, but the records of an earlier branch must
    // still go, or they would show up as current conflicts.
    if (workspace->branch_path.empty()) {
        decltype(workspace->conflict_db.conflicts)().swap(workspace->conflict_db.conflicts);
        return false;
    }
    return vesk_conflict_db_load(workspace->conflict_db, workspace->branch_path);
}

bool vesk_workspace_save_conflict_db(Vesk_Workspace *workspace) {
    if (workspace->branch_path.empty()) return false;
    // The folder is prepared before the save that writes under the branch path, and also when the
    // save then finds nothing to write.
    vesk_workspace_create_data_folder(workspace, workspace->branch_path);
    return vesk_conflict_db_save(workspace->conflict_db, workspace->branch_path);
}
