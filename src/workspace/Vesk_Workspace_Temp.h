// Two small services of the workspace: the shelf cache of a workspace changelist (the files its
// last shelved revision changes that the changelist no longer holds, shown beside its own files),
// and the names of the temporary copies that a diff or a three-way merge needs (base, remote and
// local copies of a file, the merge's result, and one empty file for a missing side) in the
// branch's temporary folder.
//
// Temporary names are built from asset names that come from the server. A name that could not
// stand as one file name in a workspace (a '/', "..", a control byte, ...) gives no temporary name
// at all, so a copy can never land outside the temporary folder. A name too long for the file
// system once the tags are added has its stem cut (at a character boundary).
#pragma once

#include <cstdint>
#include <string_view>

#include "store/Vesk_Changelist.h"

struct Vesk_Workspace;
struct Vesk_Workspace_Changelist;
struct Vesk_Workspace_File;
struct Vesk_Project;
struct Vesk_Asset;

// =================================================================================================
// Shelf cache
// =================================================================================================

// Rebuilds `ws_cl->ui.shelf_cache`: null for a changelist never shelved; otherwise the ascending
// asset ids that its shelved revision changes and none of its files has. `project` is the
// workspace's project in the replica; without it, or without the shelved revision, the cache is
// left empty (not null).
void vesk_workspace_rebuild_shelf_cache(const Vesk_Workspace *workspace, Vesk_Project *project,
                                        const Vesk_Workspace_Changelist *ws_cl);

// =================================================================================================
// Temporary names
// =================================================================================================
// The folder is the workspace's `temp_path`, or `temp_path_override` when that is not empty.
// Results live in temporary storage; the empty string when the name is refused.

// Splits a file name at its last '.': the stem before it and the extension after it. A name whose
// only '.' is its first character has no extension; a name ending in '.' has the stem without it.
void vesk_file_name_split_extension(std::string_view name, std::string_view &stem, std::string_view &extension);

// "<folder><stem>_[base|remote][<cl>_<revision>][<asset>].<ext>" (without ".<ext>" when there is
// none), named after the asset's name at the shelf's changelist (0: its newest name).
std::string_view vesk_workspace_get_temp_remote_path_talloc(const Vesk_Workspace *workspace, const Vesk_Asset *asset,
                                                            Vesk_Shelf_Id shelf_id, bool is_base,
                                                            std::string_view temp_path_override);
// The same for a workspace file's asset, named after the file's current name.
std::string_view vesk_workspace_get_temp_remote_path_talloc(const Vesk_Workspace *workspace,
                                                            const Vesk_Workspace_File *ws_file, Vesk_Shelf_Id shelf_id,
                                                            bool is_base, std::string_view temp_path_override);
// "<folder><stem>_[local|local_merge][<asset>].<ext>", named after the asset's name at the
// workspace's current changelist.
std::string_view vesk_workspace_get_temp_local_path_talloc(const Vesk_Workspace *workspace, const Vesk_Asset *asset,
                                                           bool for_merge, std::string_view temp_path_override);
std::string_view vesk_workspace_get_temp_local_path_talloc(const Vesk_Workspace *workspace,
                                                           const Vesk_Workspace_File *ws_file, bool for_merge,
                                                           std::string_view temp_path_override);
// "<folder><stem>_[merged][<asset>].<ext>": where the merge tool writes its result for a workspace
// file, which takes it only once the user accepts it.
std::string_view vesk_workspace_get_temp_merged_path_talloc(const Vesk_Workspace *workspace,
                                                            const Vesk_Workspace_File *ws_file);
// Creates (or empties) "<temp folder>empty" and returns its path; the empty string when it cannot
// be made (the folder is not created here).
std::string_view vesk_workspace_create_temp_empty_file(const Vesk_Workspace *workspace);
