// The workspace's conflict records: one per file (asset) whose local change met a newer incoming
// revision during a get, an unshelve or a merge. A record names the incoming revision, the newest
// revision both sides share (the base of a three-way merge) and how far the user has got with
// resolving it. Kept per workspace branch in "conflict.db" of the branch folder.
//
// States: NEEDS_RESOLVING when made (or renewed by a later conflict), then RESOLVED_OURS,
// RESOLVED_THEIRS or RESOLVED_MANUAL as the user decides (a resolved record may take another
// resolved state); the record ends when its file is committed or reverted. NONE is never stored:
// it is the state of the zero record that stands for "no conflict".
//
// "conflict.db": "dvb", u32 data version 7, s64 count, then count raw 24-byte `Vesk_Conflict`
// records (15 + 24 x count bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Dv_Serialization.h"
#include "store/Vesk_Changelist.h"

struct Vesk_Workspace;
struct Vesk_Workspace_File;
struct Vesk_Project;
struct Vesk_Branch;

enum class Vesk_Conflict_State : uint8_t {
    NONE = 0,
    NEEDS_RESOLVING = 1,
    RESOLVED_OURS = 2,
    RESOLVED_THEIRS = 3,
    RESOLVED_MANUAL = 4,
};

// Raw image, 24 bytes, padding 23.
struct Vesk_Conflict {
    uint32_t asset_id = 0;
    Vesk_Shelf_Id base_shelf_id;    // the newest revision both sides share; {0, 0} when none was found
    Vesk_Shelf_Id remote_shelf_id;  // the incoming revision that met the local change
    Vesk_Conflict_State state = Vesk_Conflict_State::NONE;
    Dv_Bool deleted;         // the local file was deleted when the record was made
    Dv_Bool remote_deleted;  // the incoming change deletes the file
};
VESK_DV_RECORD(Vesk_Conflict, DV(asset_id, "dv"), DV(base_shelf_id, "dv"), DV(remote_shelf_id, "dv"), DV(state, "dv"),
               DV(deleted, "dv"), DV(remote_deleted, "dv"))
static_assert(sizeof(Vesk_Conflict) == 24);
static_assert(offsetof(Vesk_Conflict, base_shelf_id) == 4 && offsetof(Vesk_Conflict, remote_shelf_id) == 12 &&
              offsetof(Vesk_Conflict, state) == 20 && offsetof(Vesk_Conflict, deleted) == 21 &&
              offsetof(Vesk_Conflict, remote_deleted) == 22);
static_assert(is_struct_self_contained<Vesk_Conflict>());

constexpr std::string_view VESK_CONFLICT_DB_FILE_NAME = "conflict.db";

// `has_changes`: the table differs from the file. `is_refused`: the file on disk could not be used
// nor moved aside, so it is never saved over.
struct Vesk_Conflict_Db {
    std::unordered_map<uint32_t, Vesk_Conflict> conflicts;
    bool has_changes = false;
    bool is_refused = false;
};

// "[  ]", "[NR]", "[RO]", "[RT]", "[RM]"; empty for another value.
std::string_view vesk_conflict_state_str_no_alloc(Vesk_Conflict_State state);

// Replaces the table with the records of branch_path + "conflict.db". A missing file gives an
// empty table. A damaged one (unreadable, cut, a wrong or newer header) is reported and moved aside
// to "conflict.db.corrupt", the table staying empty, and the result is false. An older file is
// taken over and rewritten at once.
bool vesk_conflict_db_load(Vesk_Conflict_Db &conflict_db, std::string_view branch_path);
// Writes the table when it has changes; they stay marked when the save fails.
bool vesk_conflict_db_save(Vesk_Conflict_Db &conflict_db, std::string_view branch_path);
// The file's bytes for the table, records by ascending asset id.
std::string vesk_conflict_db_to_bytes(const Vesk_Conflict_Db &conflict_db);

// The asset's record, or null; valid until the table next changes.
Vesk_Conflict *vesk_conflict_db_get(Vesk_Conflict_Db &conflict_db, uint32_t asset_id);
const Vesk_Conflict *vesk_conflict_db_get(const Vesk_Conflict_Db &conflict_db, uint32_t asset_id);
// A copy of the file's record; the zero record (NONE) for a null file, asset id 0 or no record.
Vesk_Conflict vesk_conflict_db_get(const Vesk_Conflict_Db &conflict_db, const Vesk_Workspace_File *ws_file);
// Sets the state of an existing record (NONE and unknown states are refused by assertion).
void vesk_conflict_db_set(Vesk_Conflict_Db &conflict_db, uint32_t asset_id, Vesk_Conflict_State state);
void vesk_conflict_db_set(Vesk_Conflict_Db &conflict_db, const Vesk_Workspace_File *ws_file, Vesk_Conflict_State state);
// Removes the asset's record, if any.
void vesk_conflict_db_remove(Vesk_Conflict_Db &conflict_db, uint32_t asset_id);
// Removes the records of the files' assets.
void vesk_conflict_db_clear(Vesk_Conflict_Db &conflict_db, std::span<Vesk_Workspace_File *const> ws_files);

// Makes or renews the record of the file's asset. A renewed record takes the new remote revision
// and NEEDS_RESOLVING and keeps its base and `deleted`. A new one gets the base worked out from
// the histories of the workspace's branch (`branch`) and of the remote changelist's branch in
// `project` (the client's replica; either may be null, giving base {0, 0}), `deleted` from the
// file's status, and is logged at INFO.
void vesk_conflict_db_add(Vesk_Workspace *workspace, Vesk_Project *project, Vesk_Branch *branch,
                          const Vesk_Workspace_File *ws_file, Vesk_Shelf_Id remote_shelf_id, bool remote_deleted);
// The same for an asset whose file the tree does not hold under that asset (untracked, ignored or
// made meanwhile); `deleted` as the user has the file.
void vesk_conflict_db_add(Vesk_Workspace *workspace, Vesk_Project *project, Vesk_Branch *branch, uint32_t asset_id,
                          bool deleted, Vesk_Shelf_Id remote_shelf_id, bool remote_deleted);

// The workspace's table from or into its branch folder; nothing (false) without a branch.
bool vesk_workspace_load_conflict_db(Vesk_Workspace *workspace);
bool vesk_workspace_save_conflict_db(Vesk_Workspace *workspace);
