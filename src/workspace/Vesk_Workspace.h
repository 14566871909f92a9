// The workspace's stored records: its configuration ("workspace" in ".vesk/workspace.cfg"), the
// workspace changelists of a branch ("ws_cls" in "ws_changelists.db"), and the binary lists of
// merges, conflicts and cached file-system facts of its files. Declarations and their serialized
// forms only; the workspace's run-time state joins the record when the workspace is built.
//
// Records marked "raw image" are written as their memory image: their layout is part of the file
// format and is pinned by the static_asserts below each of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "App_Version.h"
#include "Dv_Serialization.h"
#include "store/Vesk_Changelist.h"
#include "base/Vesk_Log.h"

// =================================================================================================
// Configuration and workspace changelists
// =================================================================================================

// `committed_cl_ids` are the changelists committed from this workspace whose content it holds, in
// commit order.
struct Vesk_Workspace {
    App_Version version;
    Vesk_Log_Level log_level = Vesk_Log_Level::DEBUG;
    uint64_t server_uid = 0;
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    int64_t default_ws_cl_id = 0;
    uint32_t current_cl_id = 0;
    std::vector<uint32_t> committed_cl_ids;
};
VESK_DV_RECORD(Vesk_Workspace, DV(version, "dv"), DV(log_level, "dv"), DV(server_uid, "dv"), DV(project_id, "dv"),
               DV(branch_id, "dv"), DV(default_ws_cl_id, "dv"), DV(current_cl_id, "dv"), DV(committed_cl_ids, "dv,csv"))

// One workspace changelist as stored: `file_paths` are workspace-relative, `is_open` the open state
// of its group in the GUI.
struct Vesk_Workspace_Changelist_Save {
    int64_t id = 0;
    Vesk_Shelf_Id shelf_id;
    std::string comment;
    std::vector<std::string> file_paths;
    Dv_Bool is_open;
    friend bool operator==(const Vesk_Workspace_Changelist_Save &a, const Vesk_Workspace_Changelist_Save &b) {
        return a.id == b.id && a.shelf_id == b.shelf_id && a.comment == b.comment && a.file_paths == b.file_paths &&
               (bool)a.is_open == (bool)b.is_open;
    }
};
VESK_DV_RECORD(Vesk_Workspace_Changelist_Save, DV(id, "dv"), DV(shelf_id, "dv"), DV(comment, "dv"), DV(file_paths, "dv"),
               DV(is_open, "dv"))

// =================================================================================================
// Merges and conflicts
// =================================================================================================

// A merge recorded against one asset of the workspace. Raw image, 12 bytes, padding 9 to 11.
struct Vesk_Merge_Entry {
    uint32_t asset_id = 0;
    Vesk_Merge merge;
    friend bool operator==(const Vesk_Merge_Entry &, const Vesk_Merge_Entry &) = default;
};
VESK_DV_RECORD(Vesk_Merge_Entry, DV(asset_id, "dv"), DV(merge, "dv"))
static_assert(sizeof(Vesk_Merge_Entry) == 12);
static_assert(offsetof(Vesk_Merge_Entry, merge) == 4);

enum class Vesk_Conflict_State : uint8_t {
    NONE = 0,
    NEEDS_RESOLVING = 1,
    RESOLVED_OURS = 2,
    RESOLVED_THEIRS = 3,
    RESOLVED_MANUAL = 4,
};

// A conflict between the revision the workspace was based on and the incoming one. Raw image,
// 24 bytes, padding 23.
struct Vesk_Conflict {
    uint32_t asset_id = 0;
    Vesk_Shelf_Id base_shelf_id;
    Vesk_Shelf_Id remote_shelf_id;
    Vesk_Conflict_State state = Vesk_Conflict_State::NONE;
    Dv_Bool deleted;
    Dv_Bool remote_deleted;
};
VESK_DV_RECORD(Vesk_Conflict, DV(asset_id, "dv"), DV(base_shelf_id, "dv"), DV(remote_shelf_id, "dv"), DV(state, "dv"),
               DV(deleted, "dv"), DV(remote_deleted, "dv"))
static_assert(sizeof(Vesk_Conflict) == 24);
static_assert(offsetof(Vesk_Conflict, base_shelf_id) == 4 && offsetof(Vesk_Conflict, remote_shelf_id) == 12 &&
              offsetof(Vesk_Conflict, state) == 20 && offsetof(Vesk_Conflict, deleted) == 21 &&
              offsetof(Vesk_Conflict, remote_deleted) == 22);

// =================================================================================================
// Cached file-system facts
// =================================================================================================

// What the file looked like when it was last hashed. Raw image, 32 bytes (only nested).
struct Vesk_Workspace_File_Fs_Data {
    Vesk_Time time;
    int64_t size = 0;
    uint64_t checksum = 0;
    friend bool operator==(const Vesk_Workspace_File_Fs_Data &, const Vesk_Workspace_File_Fs_Data &) = default;
};
VESK_DV_RECORD(Vesk_Workspace_File_Fs_Data, DV(time, "dv"), DV(size, "dv"), DV(checksum, "dv"))
static_assert(sizeof(Vesk_Workspace_File_Fs_Data) == 32);

// Raw image, 40 bytes, padding 4 to 7.
struct Vesk_Workspace_File_Db_Fs_Data {
    uint32_t asset_id = 0;
    Vesk_Workspace_File_Fs_Data fs_data;
    friend bool operator==(const Vesk_Workspace_File_Db_Fs_Data &, const Vesk_Workspace_File_Db_Fs_Data &) = default;
};
VESK_DV_RECORD(Vesk_Workspace_File_Db_Fs_Data, DV(asset_id, "dv"), DV(fs_data, "dv"))
static_assert(sizeof(Vesk_Workspace_File_Db_Fs_Data) == 40);
static_assert(offsetof(Vesk_Workspace_File_Db_Fs_Data, fs_data) == 8);

static_assert(is_struct_self_contained<Vesk_Merge_Entry>() && is_struct_self_contained<Vesk_Conflict>() &&
              is_struct_self_contained<Vesk_Workspace_File_Db_Fs_Data>());
