// The workspace's view of its project's history: the asset revisions it holds and the table of the
// changelists it contains.
#include "workspace/Vesk_Workspace_History.h"

#include <algorithm>
#include <vector>

#include "Utf8.h"
#include "base/Vesk_File_System.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace_File.h"

// =================================================================================================
// Asset revisions
// =================================================================================================

std::pair<const Vesk_Asset_Revision *, uint32_t> vesk_asset_get_revision_for_workspace(const Vesk_Asset *asset,
                                                                                       const Vesk_Workspace *workspace) {
    // Both lists are searched from the back with the commits outermost, so the last listed commit
    // that touched the asset wins. With commits {7, 9} and revisions from changelists 3, 7 and 9,
    // the result is the revision of 9 with number 3. The pointer refers into the asset's own list
    // and must not outlive a change to it.
    const auto &committed = workspace->committed_cl_ids;
    for (size_t c = committed.size(); c > 0; c--)
        for (size_t i = asset->revisions.size(); i > 0; i--)
            if (asset->revisions[i - 1].cl_id == committed[c - 1]) return {&asset->revisions[i - 1], (uint32_t)i};
    return vesk_asset_get_revision_for_cl(asset, workspace->current_cl_id);
}

bool vesk_asset_has_latest_revision_in_workspace(const Vesk_Asset *asset, const Vesk_Workspace *workspace) {
    auto [revision, number] = vesk_asset_get_revision_for_workspace(asset, workspace);
    // Numbers count from 1, so the last revision's number equals the list's size. An asset the
    // workspace holds no revision of is not up to date, whatever its number.
    return revision != nullptr && number == asset->revisions.size();
}

std::string_view vesk_asset_get_true_name_for_workspace(const Vesk_Asset *asset, const Vesk_Workspace *workspace) {
    // The workspace's own commits all follow its current changelist (a get forgets them), so the
    // newest name held is the first, newest first, that is its own or not newer than the current.
    const auto &committed = workspace->committed_cl_ids;
    uint32_t current_cl_id = workspace->current_cl_id;
    for (size_t i = asset->names.size(); i > 0; i--) {
        const Vesk_Asset_Name &name = asset->names[i - 1];
        // A current changelist of 0 means there is none, and then only own commits can match. With
        // names from changelists 2, 5 and 9, current 6 and own commit 8, the name of 9 is passed
        // over and that of 5 returned.
        if (current_cl_id != 0 && name.cl_id <= current_cl_id) return name.true_name;
        if (std::find(committed.begin(), committed.end(), name.cl_id) != committed.end()) return name.true_name;
    }
    return {};
}

bool vesk_ws_file_is_case_renamed(const Vesk_Workspace *workspace, const Vesk_Asset *asset,
                                  const Vesk_Workspace_File *ws_file) {
    if (!asset || ws_file->db_fs_data.asset_id != asset->id) return false;
    std::string_view held = vesk_asset_get_true_name_for_workspace(asset, workspace);
    if (held.empty() || held == ws_file->name) return false;
    // Only a spelling of the same name: what folds to another name is no rename of this asset.
    std::string_view folder, name_norm;
    vesk_path_split_noalloc(ws_file->relative_path_norm, folder, name_norm);
    // A held "Readme.txt" and "README.txt" on disk both fold to "readme.txt", which is a case
    // rename; a held "Notes.txt" would not match and gives false.
    return utf8_to_lower_unique(held) == name_norm;
}

// =================================================================================================
// Changelists the workspace contains
// =================================================================================================

void vesk_project_build_merged_table(Vesk_Project *project, const Vesk_Workspace *workspace,
                                     std::unordered_map<uint32_t, bool> &merged_cl_ids,
                                     std::span<const Vesk_Changelist_Entry *const> cl_entries_to_check) {
    // Without a current changelist the table stays as the caller passed it; own commits are not
    // added either.
    if (workspace->current_cl_id == 0) return;
    struct To_Check {
        uint32_t cl_id;
        bool was_cherry_picked;
    };
    merged_cl_ids.reserve(merged_cl_ids.size() + 64);
    std::vector<To_Check> work;
    work.reserve(64);

    auto add_with_merges = [&](uint32_t id) {
        // Lookups below test only whether the key is present, so an id the caller stored as false
        // would count as contained too.
        merged_cl_ids[id] = true;
        if (Vesk_Changelist *cl = vesk_project_get_cl(project, id))
            for (const Vesk_Merge &m : cl->committed_revision.merges) merged_cl_ids[m.cl_id] = true;
    };
    add_with_merges(workspace->current_cl_id);
    for (uint32_t id : workspace->committed_cl_ids) add_with_merges(id);

    for (const Vesk_Changelist_Entry *e : cl_entries_to_check) {
        if (!e || merged_cl_ids.count(e->cl_id)) continue;
        // The break below can leave items of the previous entry's walk behind.
        work.clear();
        work.push_back({workspace->current_cl_id, false});
        while (!work.empty()) {
            To_Check x = work.back();
            work.pop_back();
            if (x.cl_id == e->cl_id) break;
            // A cherry-pick brings in that one changelist, not its history, so neither its
            // predecessor nor its merges are followed.
            if (x.was_cherry_picked) continue;
            const Vesk_Changelist_Entry *xe = vesk_project_get_cl_entry(project, x.cl_id);
            if (xe && xe->prev_committed_cl_id != 0 && !merged_cl_ids.count(e->prev_committed_cl_id)) {
                // Ids are marked when pushed, not when popped, so none is queued twice where lines
                // of history meet.
                merged_cl_ids[xe->prev_committed_cl_id] = true;
                work.push_back({xe->prev_committed_cl_id, false});
            }
            // The entry gives only the predecessor; merges need the changelist itself. When it is
            // not found, the predecessor pushed above is still followed.
            if (Vesk_Changelist *xcl = vesk_project_get_cl(project, x.cl_id)) {
                for (const Vesk_Merge &m : xcl->committed_revision.merges) {
                    if (merged_cl_ids.count(m.cl_id)) continue;
                    merged_cl_ids[m.cl_id] = true;
                    work.push_back({m.cl_id, m.type == Vesk_Merge_Type::CHERRY_PICK});
                }
            }
        }
    }
}
