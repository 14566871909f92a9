// What a workspace holds of its project's history: the revision of an asset it has (its own
// commits first, then its current changelist), whether that is the asset's latest, and which
// changelists it contains, merges and cherry-picks followed. Queries only; the history itself is
// the store's.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "store/Vesk_Asset.h"
#include "store/Vesk_Changelist.h"
#include "workspace/Vesk_Workspace.h"

struct Vesk_Project;
struct Vesk_Workspace_File;

// The revision the workspace holds: its own newest commit of the asset, else the newest revision
// at or before its current changelist.
std::pair<const Vesk_Asset_Revision *, uint32_t> vesk_asset_get_revision_for_workspace(const Vesk_Asset *asset,
                                                                                       const Vesk_Workspace *workspace);
bool vesk_asset_has_latest_revision_in_workspace(const Vesk_Asset *asset, const Vesk_Workspace *workspace);
// The name (letter case as stored) the workspace holds for the asset, by the same rule: the name
// of its own newest commit that named it, else the newest name at or before its current
// changelist; empty when it holds none.
std::string_view vesk_asset_get_true_name_for_workspace(const Vesk_Asset *asset, const Vesk_Workspace *workspace);
// The file's name on disk is spelled otherwise than the name the workspace holds for its asset: a
// rename that changes only letter case (the two fold to one normalized path). False for a file
// without an asset or an asset the workspace holds no name of.
bool vesk_ws_file_is_case_renamed(const Vesk_Workspace *workspace, const Vesk_Asset *asset,
                                  const Vesk_Workspace_File *ws_file);

// Adds to `merged_cl_ids` what the workspace contains, as far as needed to decide each entry.
void vesk_project_build_merged_table(Vesk_Project *project, const Vesk_Workspace *workspace,
                                     std::unordered_map<uint32_t, bool> &merged_cl_ids,
                                     std::span<const Vesk_Changelist_Entry *const> cl_entries_to_check);
