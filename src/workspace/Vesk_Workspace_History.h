// What a workspace holds of its project's history: the revision of an asset it has (its own
// commits first, then its current changelist), whether that is the asset's latest, and which
// changelists it contains, merges and cherry-picks followed. Queries only; the history itself is
// the store's.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>

#include "store/Vesk_Asset.h"
#include "store/Vesk_Changelist.h"
#include "workspace/Vesk_Workspace.h"

struct Vesk_Project;

// The revision the workspace holds: its own newest commit of the asset, else the newest revision
// at or before its current changelist.
std::pair<const Vesk_Asset_Revision *, uint32_t> vesk_asset_get_revision_for_workspace(const Vesk_Asset *asset,
                                                                                       const Vesk_Workspace *workspace);
bool vesk_asset_has_latest_revision_in_workspace(const Vesk_Asset *asset, const Vesk_Workspace *workspace);

// Adds to `merged_cl_ids` what the workspace contains, as far as needed to decide each entry.
void vesk_project_build_merged_table(Vesk_Project *project, const Vesk_Workspace *workspace,
                                     std::unordered_map<uint32_t, bool> &merged_cl_ids,
                                     std::span<const Vesk_Changelist_Entry *const> cl_entries_to_check);
