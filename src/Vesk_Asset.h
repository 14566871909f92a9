// The asset records of the version-control store: a branch's asset history (every name and every
// revision of each asset, stored as CSV rows under "asset_db" and "assets") and a project's asset
// path registry (the folder tree of asset ids, stored under "asset_path_db"). Declarations and
// their serialized forms only.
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
