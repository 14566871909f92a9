// Whole-file copies for conflict resolution and diffs: a workspace file's local version kept in
// (or put back from) the temporary folder, one file copied to another path, and a stored content
// of the download cache decoded into any file or onto its workspace file. Each runs within one
// call. Every destination is written to a temporary file beside it and renamed over it only when
// complete, so a failed copy leaves the old destination as it was; workspace files are reached
// beneath the workspace root without following links.
#pragma once

#include <cstdint>
#include <string_view>

#include "store/Vesk_Changelist.h"

struct Vesk_Workspace;
struct Vesk_Workspace_File;
struct Vesk_Project;

// Bytes per read and write of a whole-file copy.
constexpr int64_t VESK_COPY_FILE_BUFFER_SIZE = 4194304;

// Copies the whole file. False (ERROR naming the path) when the source cannot be opened or read or
// the destination cannot be written; the destination is then untouched.
bool vesk_copy_file(std::string_view from_full_path, std::string_view to_full_path);

// Backup (restore false): copies the workspace file to `temp_full_path`, making its folder; true
// without copying when the workspace file does not exist. Restore: copies `temp_full_path` back
// over the workspace file (beneath the root, no links); true without copying when there is no
// temporary copy, which stays as it is either way.
bool vesk_copy_local_to_temp(const Vesk_Workspace *workspace, const Vesk_Workspace_File *ws_file,
                             std::string_view temp_full_path, bool restore);

// Decodes the stored content of the asset at the shelf, from the project's download cache, into
// `full_path` (its folder must exist). False with ERROR "Failed to copy % from % to %, %".
bool vesk_copy_from_manifest_to_path(Vesk_Project *project, uint32_t asset_id, Vesk_Shelf_Id shelf_id,
                                     std::string_view full_path);
// The same onto the workspace file of the asset, beneath the workspace root.
bool vesk_copy_from_manifest_to_workspace(const Vesk_Workspace *workspace, Vesk_Project *project,
                                          const Vesk_Workspace_File *ws_file, Vesk_Shelf_Id shelf_id);
