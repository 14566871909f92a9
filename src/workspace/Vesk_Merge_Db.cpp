// The merge records and "merge.db" (see the header).
#include "workspace/Vesk_Merge_Db.h"

#include <algorithm>

#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "store/Vesk_Asset.h"
#include "wire/Vesk_Record_Print.h"
#include "workspace/Vesk_Workspace.h"

// =================================================================================================
// Records
// =================================================================================================

void vesk_merge_db_add(Vesk_Merge_Db &merge_db, uint32_t asset_id, Vesk_Merge merge) {
    // Asset id 0 stands for no asset, so it gets no list and leaves the table unmarked.
    if (asset_id == 0) return;
    merge_db.has_changes = true;
    // Creates the list when the asset has none. It never stays empty, since a first merge always
    // reaches the push_back at the end.
    std::vector<Vesk_Merge> &merges = merge_db.merges[asset_id];
    // Keeps each list ascending by `cl_id` with one record per changelist. Adding 7 to 5, 9 passes
    // 5, meets 9 and inserts before it, giving 5, 7, 9; adding 12 passes both and is appended.
    for (size_t i = 0; i < merges.size(); i++) {
        Vesk_Merge &existing = merges[i];
        if (existing.cl_id > merge.cl_id) {
            // The insert may move the vector's storage and leave `existing` dangling, so the
            // function returns without using it again.
            merges.insert(merges.begin() + (ptrdiff_t)i, merge);
            return;
        }
        if (existing.cl_id != merge.cl_id) continue;
        if (existing.type == merge.type) {
            vesk_log(Vesk_Log_Level::WARN, "Trying to add a merge for % that already existed (%), ignoring",
                     vesk_asset_id_tprint(asset_id), vesk_struct_tprint(merge));
        } else if (existing.type == Vesk_Merge_Type::CHERRY_PICK && merge.type == Vesk_Merge_Type::FULL) {
            // A full merge outranks a cherry pick of the same changelist, so the record is raised
            // in place and its position stays right. The reverse, a cherry pick after a full
            // merge, is ignored with a warning.
            existing.type = Vesk_Merge_Type::FULL;
        } else {
            vesk_log(Vesk_Log_Level::WARN,
                     "Trying to add cherry pick merge of % for %, but we already have a full merge for it, ignoring",
                     vesk_cl_id_tprint(merge.cl_id), vesk_asset_id_tprint(asset_id));
        }
        return;
    }
    merges.push_back(merge);
}

void vesk_merge_db_add(Vesk_Merge_Db &merge_db, const Vesk_Workspace_File *ws_file, Vesk_Merge merge) {
    if (ws_file) vesk_merge_db_add(merge_db, ws_file->db_fs_data.asset_id, merge);
}

// The span points into the table's own vector, so it holds only until that asset's merges are
// changed or the table is reloaded.
std::span<const Vesk_Merge> vesk_merge_db_get(const Vesk_Merge_Db &merge_db, const Vesk_Workspace_File *ws_file) {
    if (!ws_file || ws_file->db_fs_data.asset_id == 0) return {};
    auto it = merge_db.merges.find(ws_file->db_fs_data.asset_id);
    if (it == merge_db.merges.end()) return {};
    return it->second;
}

void vesk_merge_db_clear_all(Vesk_Merge_Db &merge_db, const Vesk_Workspace_File *ws_file) {
    if (!ws_file || ws_file->db_fs_data.asset_id == 0) return;
    // erase returns how many entries went, so clearing a file without merges does not cause a
    // needless save.
    if (merge_db.merges.erase(ws_file->db_fs_data.asset_id) != 0) merge_db.has_changes = true;
}

void vesk_merge_db_clear(Vesk_Merge_Db &merge_db, const Vesk_Workspace_File *ws_file, uint32_t cl_id) {
    if (!ws_file || ws_file->db_fs_data.asset_id == 0) return;
    uint32_t asset_id = ws_file->db_fs_data.asset_id;
    auto it = merge_db.merges.find(asset_id);
    if (it == merge_db.merges.end()) return;
    std::vector<Vesk_Merge> &merges = it->second;
    auto at = std::find_if(merges.begin(), merges.end(), [&](const Vesk_Merge &m) { return m.cl_id == cl_id; });
    if (at == merges.end()) {
        vesk_log(Vesk_Log_Level::WARN, "Trying to remove merge of % from %, but we have no merge entries for it, ignoring",
                 vesk_cl_id_tprint(cl_id), vesk_asset_id_tprint(asset_id));
        return;
    }
    merges.erase(at);
    // An asset without merges has no entry in the map, the same state as after
    // vesk_merge_db_clear_all. `merges` refers into the erased entry and must not be used after
    // this.
    if (merges.empty()) merge_db.merges.erase(it);
    merge_db.has_changes = true;
}

// =================================================================================================
// "merge.db"
// =================================================================================================

static std::string merge_db_path(std::string_view branch_path) {
    return vesk_print("%0%", branch_path, VESK_MERGE_DB_FILE_NAME);
}

std::string vesk_merge_db_to_bytes(const Vesk_Merge_Db &merge_db) {
    // By ascending asset id, so the same table always gives the same file.
    std::vector<uint32_t> asset_ids;
    // The map's own order is unspecified, so the ids are gathered and sorted first. Within one
    // asset the merges keep their list order, ascending by `cl_id`.
    asset_ids.reserve(merge_db.merges.size());
    for (const auto &[asset_id, merges] : merge_db.merges) asset_ids.push_back(asset_id);
    std::sort(asset_ids.begin(), asset_ids.end());
    std::vector<Vesk_Merge_Entry> entries;
    for (uint32_t asset_id : asset_ids)
        for (const Vesk_Merge &merge : merge_db.merges.at(asset_id)) entries.push_back({asset_id, merge});
    return vesk_workspace_db_records_to_bytes(entries);
}

bool vesk_merge_db_load(Vesk_Merge_Db &merge_db, std::string_view branch_path) {
    // Swapping with a fresh map also releases the old buckets, which clear() would normally keep.
    decltype(merge_db.merges)().swap(merge_db.merges);
    merge_db.has_changes = false;
    merge_db.is_refused = false;
    std::string path = merge_db_path(branch_path);
    Vesk_Dv_File file;
    std::vector<Vesk_Merge_Entry> entries;
    // False covers both a missing and an unusable file. Only the missing one counts as success,
    // with an empty table; `is_refused` is handed over to be set by the read.
    if (!vesk_workspace_read_db_records(path, entries, file, merge_db.is_refused))
        return file.state == Vesk_Dv_File_State::MISSING;
    // An upper bound, since an asset with three merges takes three entries in the file but one
    // place in the map.
    merge_db.merges.reserve(entries.size());
    // Going through the add restores order and uniqueness whatever the file's order, and skips
    // records with asset id 0.
    for (const Vesk_Merge_Entry &entry : entries) vesk_merge_db_add(merge_db, entry.asset_id, entry.merge);
    if (file.dv < DATA_VERSION) {
        // Needed for an older file without usable records: the adds then set no mark, and
        // vesk_merge_db_save returns at once without one.
        merge_db.has_changes = true;
        vesk_log_file_upgrade(path, file.dv);
        vesk_merge_db_save(merge_db, branch_path);
    }
    // The adds marked the table while only replaying the file's records, which is no change by the
    // user.
    merge_db.has_changes = false;
    return true;
}

bool vesk_merge_db_save(Vesk_Merge_Db &merge_db, std::string_view branch_path) {
    if (!merge_db.has_changes) return true;
    return vesk_workspace_save_db(merge_db_path(branch_path), branch_path, vesk_merge_db_to_bytes(merge_db),
                                  merge_db.is_refused, merge_db.has_changes);
}

// Without a branch the previous branch's merges are dropped as well, so they cannot be taken for
// those of the next one.
bool vesk_workspace_load_merge_db(Vesk_Workspace *workspace) {
    if (workspace->branch_path.empty()) {
        decltype(workspace->merge_db.merges)().swap(workspace->merge_db.merges);
        return false;
    }
    return vesk_merge_db_load(workspace->merge_db, workspace->branch_path);
}

bool vesk_workspace_save_merge_db(Vesk_Workspace *workspace) {
    if (workspace->project_id == 0 || workspace->branch_id == 0 || workspace->branch_path.empty()) return false;
    // The folder is prepared before the save, as a new branch may not have one yet.
    vesk_workspace_create_data_folder(workspace, workspace->branch_path);
    return vesk_merge_db_save(workspace->merge_db, workspace->branch_path);
}
