// The asset records of the version-control store: a branch's asset history (every name and every
// revision of each asset, stored as CSV rows under "asset_db" and "assets") and a project's asset
// path registry (the folder tree of asset ids, stored under "asset_path_db"); the rule for asset
// paths and names, and the procedures on a branch's asset history. The project's procedures on
// its asset paths are in Vesk_Project.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Dv_Serialization.h"

// =================================================================================================
// Asset history of a branch
// =================================================================================================

// A name an asset took in a changelist.
struct Vesk_Asset_Name {
    uint32_t cl_id = 0;
    std::string true_name;
    friend bool operator==(const Vesk_Asset_Name &, const Vesk_Asset_Name &) = default;
};
VESK_DV_RECORD(Vesk_Asset_Name, DV(cl_id, "dv"), DV(true_name, "dv"))

// A revision of an asset, made by one shelved revision of a changelist.
struct Vesk_Asset_Revision {
    uint32_t cl_id = 0;
    uint32_t cl_revision = 0;
    int64_t size = 0;
    uint64_t checksum = 0;
    Dv_Bool is_deleted;
    friend bool operator==(const Vesk_Asset_Revision &a, const Vesk_Asset_Revision &b) {
        return a.cl_id == b.cl_id && a.cl_revision == b.cl_revision && a.size == b.size && a.checksum == b.checksum &&
               (bool)a.is_deleted == (bool)b.is_deleted;
    }
};
VESK_DV_RECORD(Vesk_Asset_Revision, DV(cl_id, "dv"), DV(cl_revision, "dv"), DV(size, "dv"), DV(checksum, "dv"),
               DV(is_deleted, "dv"))

// One asset of a branch with its names and revisions, oldest first; one CSV row in "assets".
struct Vesk_Asset {
    uint32_t id = 0;
    std::vector<Vesk_Asset_Name> names;
    std::vector<Vesk_Asset_Revision> revisions;
    friend bool operator==(const Vesk_Asset &, const Vesk_Asset &) = default;
};
VESK_DV_RECORD(Vesk_Asset, DV(id, "dv"), DV(names, "dv"), DV(revisions, "dv"))

// The head of a branch's asset history. The store keeps its table of assets by id beside it and
// writes the table's values as the "assets" list after this record.
struct Vesk_Asset_Db {
    uint32_t built_from_head_cl_id = 0;
};
VESK_DV_RECORD(Vesk_Asset_Db, DV(built_from_head_cl_id, "dv"))

// =================================================================================================
// Asset path registry of a project
// =================================================================================================

// One node of the asset tree: a file, or a folder whose name ends in '/'.
struct Vesk_Asset_Path {
    uint32_t asset_id = 0;
    uint32_t parent_asset_id = 0;
    std::string name;
    friend bool operator==(const Vesk_Asset_Path &, const Vesk_Asset_Path &) = default;
};
VESK_DV_RECORD(Vesk_Asset_Path, DV(asset_id, "dv"), DV(parent_asset_id, "dv"), DV(name, "dv"))

// The store keeps its two path lookup caches beside these members.
struct Vesk_Asset_Path_Db {
    uint32_t last_asset_id = 0;
    std::vector<Vesk_Asset_Path> asset_paths;
    bool is_dirty = false;  // in memory only
};
VESK_DV_RECORD(Vesk_Asset_Path_Db, DV(last_asset_id, "dv"), DV(asset_paths, "dv,csv"), DV(is_dirty))

// =================================================================================================
// The asset path rule and a branch's asset history (behaviour in Vesk_Asset.cpp)
// =================================================================================================

#include <string_view>
#include <utility>

struct Vesk_Project;
struct Vesk_Branch;
struct Vesk_Changelist;

constexpr int64_t VESK_ASSET_PATH_MAX_BYTES = 4096;
constexpr int64_t VESK_ASSET_NAME_MAX_BYTES = 255;

// ---- Asset paths ----

// A relative path that may name an asset: components neither empty nor "." or "..", '/' only
// between components and once at the end of a folder, no '\\', no control byte, valid UTF-8,
// components of at most 255 bytes, at most 4,096 bytes in all, and not inside ".vesk" or
// ".vesk_server".
bool vesk_asset_path_is_valid(std::string_view relative_path);
// One component as a path record holds it: a file name, or a folder name ending in '/'.
bool vesk_asset_name_is_valid(std::string_view name);
// A folder's name or path: empty (the root) or ending in '/'.
bool vesk_is_asset_path_directory(std::string_view path);

// ---- A branch's asset history (asset.db) ----

// Loads the branch folder's "asset.db" and catches up to the branch head. False when the file
// exists but is refused (the history is then left empty and the file untouched).
bool vesk_branch_init_asset_db(Vesk_Branch *branch, Vesk_Project *project, std::string_view branch_path);
void vesk_branch_deinit_asset_db(Vesk_Branch *branch);
bool vesk_asset_db_save(const Vesk_Branch *branch, Vesk_Project *project, std::string_view branch_path);
// Appends one committed changelist to the branch's history. The caller saves. A changelist that is
// not committed or older than the history is refused, and a name without an asset or a change of
// an asset without a name is skipped, each with an ERROR line (damaged data on disk or from the
// server).
void vesk_asset_db_update_from_cl(Vesk_Branch *branch, const Vesk_Changelist *cl);
Vesk_Asset *vesk_asset_db_add(Vesk_Branch *branch, Vesk_Asset asset);
Vesk_Asset *vesk_asset_db_get(Vesk_Branch *branch, uint32_t asset_id);
const Vesk_Asset *vesk_asset_db_get(const Vesk_Branch *branch, uint32_t asset_id);

// rev 0: the newest; rev n: the n-th (1-based); null beyond.
const Vesk_Asset_Revision *vesk_asset_get_revision(const Vesk_Asset *asset, uint32_t rev);
// The newest revision made at or before `cl_id`, with its 1-based number; {null, 0} when none.
std::pair<const Vesk_Asset_Revision *, uint32_t> vesk_asset_get_revision_for_cl(const Vesk_Asset *asset, uint32_t cl_id);
// cl_id 0: the newest name; else the newest name at or before `cl_id`. Empty (and an assertion)
// when none qualifies.
std::string_view vesk_asset_get_true_name_no_alloc(const Vesk_Asset *asset, uint32_t cl_id);
// The case-preserving relative path of an asset at a changelist or a shelf; empty when it cannot
// be built.
std::string_view vesk_build_true_relative_path_talloc(uint32_t asset_id, Vesk_Project *project, Vesk_Branch *branch,
                                                      uint32_t cl_id, uint32_t cl_revision);
// "[asset:12]" or "[asset:unknown]".
std::string_view vesk_asset_id_tprint(uint32_t asset_id);
