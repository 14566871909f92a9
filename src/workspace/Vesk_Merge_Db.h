// The workspace's merge records: for every file (asset) that received changes through a full merge
// or a cherry-pick of changelists of another branch, which changelists were merged into it and
// how. A file with records counts as changed (it stays in a workspace changelist), its records
// travel with its change when it is shelved, and they end when the change is committed, reverted
// or undone. Kept per workspace branch in "merge.db" of the branch folder.
//
// "merge.db": "dvb", u32 data version 7, s64 count, then count raw 12-byte `Vesk_Merge_Entry`
// records, the records of one asset together in ascending changelist order (15 + 12 x count bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Dv_Serialization.h"
#include "store/Vesk_Changelist.h"

struct Vesk_Workspace;
struct Vesk_Workspace_File;

// A merge recorded against one asset of the workspace. Raw image, 12 bytes, padding 9 to 11.
struct Vesk_Merge_Entry {
    uint32_t asset_id = 0;
    Vesk_Merge merge;
    friend bool operator==(const Vesk_Merge_Entry &, const Vesk_Merge_Entry &) = default;
};
VESK_DV_RECORD(Vesk_Merge_Entry, DV(asset_id, "dv"), DV(merge, "dv"))
static_assert(sizeof(Vesk_Merge_Entry) == 12);
static_assert(offsetof(Vesk_Merge_Entry, merge) == 4);
static_assert(is_struct_self_contained<Vesk_Merge_Entry>());

constexpr std::string_view VESK_MERGE_DB_FILE_NAME = "merge.db";

// `merges`: per asset id its records, ascending by changelist id, at most one per changelist; an
// asset without records has no entry. `has_changes`: the table differs from the file.
// `is_refused`: the file on disk could not be used nor moved aside, so it is never saved over.
struct Vesk_Merge_Db {
    std::unordered_map<uint32_t, std::vector<Vesk_Merge>> merges;
    bool has_changes = false;
    bool is_refused = false;
};

// Replaces the table with the records of branch_path + "merge.db". A missing file gives an empty
// table. A damaged one (unreadable, cut, a wrong or newer header) is reported and moved aside to
// "merge.db.corrupt", the table staying empty, and the result is false. An older file is taken
// over and rewritten at once.
bool vesk_merge_db_load(Vesk_Merge_Db &merge_db, std::string_view branch_path);
// Writes the table when it has changes; they stay marked when the save fails.
bool vesk_merge_db_save(Vesk_Merge_Db &merge_db, std::string_view branch_path);
// The file's bytes for the table.
std::string vesk_merge_db_to_bytes(const Vesk_Merge_Db &merge_db);

// Adds a record to the asset (id 0: nothing). The same changelist again is refused with a WARN; a
// FULL merge upgrades a CHERRY_PICK of the same changelist; a CHERRY_PICK over a FULL is refused
// with a WARN.
void vesk_merge_db_add(Vesk_Merge_Db &merge_db, uint32_t asset_id, Vesk_Merge merge);
void vesk_merge_db_add(Vesk_Merge_Db &merge_db, const Vesk_Workspace_File *ws_file, Vesk_Merge merge);
// The records of the file's asset, ascending; empty for a null file, asset id 0 or no records.
// Valid until the table next changes.
std::span<const Vesk_Merge> vesk_merge_db_get(const Vesk_Merge_Db &merge_db, const Vesk_Workspace_File *ws_file);
// Removes the record of one changelist from the file's asset (a WARN when the asset has records
// but none of that changelist).
void vesk_merge_db_clear(Vesk_Merge_Db &merge_db, const Vesk_Workspace_File *ws_file, uint32_t cl_id);
// Removes every record of the file's asset.
void vesk_merge_db_clear_all(Vesk_Merge_Db &merge_db, const Vesk_Workspace_File *ws_file);

// The workspace's table from or into its branch folder; nothing (false) without a branch.
bool vesk_workspace_load_merge_db(Vesk_Workspace *workspace);
bool vesk_workspace_save_merge_db(Vesk_Workspace *workspace);
