// Whole-file copies for conflict resolution and diffs: a workspace file's local version copied into
// the temporary folder (a backup that never replaces another, or a working copy for a tool), a
// whole file put back onto a workspace file, one file copied to another path, and a stored content
// of the download cache decoded into any file or onto its workspace file. Each runs within one
// call. Workspace files are read and written beneath the workspace root without following links;
// every destination is written to a temporary file beside it and renamed over it only when
// complete and verified, so a failed copy leaves the old destination as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/Vesk_Changelist.h"
#include "workspace/Vesk_Workspace_Write.h"

struct Vesk_Workspace;
struct Vesk_Workspace_File;
struct Vesk_Project;

// Bytes per read and write of a whole-file copy.
constexpr int64_t VESK_COPY_FILE_BUFFER_SIZE = 4194304;

// Copies the whole file. False (ERROR naming the path) when the source cannot be opened or read or
// the destination cannot be written; the destination is then untouched.
bool vesk_copy_file(std::string_view from_full_path, std::string_view to_full_path);

// Copies the workspace file into the temporary folder as `temp_full_path` (its folder made). `seen`
// receives the file as it was read: kind, size, time and the content's XXH64; MISSING, and true
// without copying, when there is no file. With `exclusive` the copy is a backup and never replaces
// another: it is created with O_EXCL; a backup of that name holding the same bytes is kept as it
// is, one holding other bytes is first moved aside to "<temp_full_path>.<n>" (the first free n).
// Without `exclusive` the copy replaces what was there. False with an ERROR; the workspace file is
// never touched.
bool vesk_copy_local_to_temp(const Vesk_Workspace *workspace, const Vesk_Workspace_File *ws_file,
                             std::string_view temp_full_path, bool exclusive, Vesk_Ws_Seen &seen);

// Puts the whole file `from_full_path` (a backup, a merge result) onto the workspace file: written
// beside it, verified and renamed over it, only while the workspace file is still as `seen`
// recorded. FAILED with `reason` when the source is missing or unreadable or the write fails,
// LOCAL_CHANGE when the workspace file changed since it was seen; nothing is logged.
Vesk_Ws_Commit_Result vesk_copy_path_to_workspace(const Vesk_Workspace *workspace, const Vesk_Workspace_File *ws_file,
                                                  std::string_view from_full_path, const Vesk_Ws_Seen &seen,
                                                  std::string &reason);

// Decodes the stored content of the asset at the shelf, from the project's download cache, into
// `full_path` (its folder must exist). False with ERROR "Failed to copy % from % to %, %".
bool vesk_copy_from_manifest_to_path(Vesk_Project *project, uint32_t asset_id, Vesk_Shelf_Id shelf_id,
                                     std::string_view full_path);
// The same onto the workspace file of the asset, through the safe writer: the content must have
// `expected_size` bytes and checksum `expected_checksum` (an empty content needs no stored
// stream), and the workspace file must still be as `seen` recorded. Results as
// vesk_copy_path_to_workspace.
Vesk_Ws_Commit_Result vesk_copy_from_manifest_to_workspace(const Vesk_Workspace *workspace, Vesk_Project *project,
                                                           const Vesk_Workspace_File *ws_file, Vesk_Shelf_Id shelf_id,
                                                           int64_t expected_size, uint64_t expected_checksum,
                                                           const Vesk_Ws_Seen &seen, std::string &reason);
