// The changelist records of the version-control store: changelist ids, shelf ids, the changes,
// renames and merges of a shelved revision, the changelist itself, the per-project registry of
// changelist ids and the manifest (content index) of a shelved revision, with the client's list
// of downloaded manifests; and the procedures on a changelist alone: its states and the text
// forms of changelist and shelf ids. The project's procedures on its changelists (the registry,
// the changelist files, the history queries) are in Vesk_Project.h.
//
// Records marked "raw image" are written as their memory image: their layout is part of the file
// and wire formats and is pinned by the static_asserts below each of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <list>
#include <vector>

#include "Dv_Serialization.h"

// =================================================================================================
// Ids
// =================================================================================================

// A changelist named across the whole server. Raw image, 12 bytes.
struct Vesk_Full_Changelist_Id {
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    uint32_t cl_id = 0;
};
VESK_DV_RECORD(Vesk_Full_Changelist_Id, DV(project_id, "dv"), DV(branch_id, "dv"), DV(cl_id, "dv"))
static_assert(sizeof(Vesk_Full_Changelist_Id) == 12);
static_assert(offsetof(Vesk_Full_Changelist_Id, cl_id) == 8);

// One shelved revision of a changelist. Raw image, 8 bytes.
struct Vesk_Shelf_Id {
    uint32_t cl_id = 0;
    uint32_t cl_revision = 0;
    friend bool operator==(const Vesk_Shelf_Id &, const Vesk_Shelf_Id &) = default;
};
VESK_DV_RECORD(Vesk_Shelf_Id, DV(cl_id, "dv"), DV(cl_revision, "dv"))
static_assert(sizeof(Vesk_Shelf_Id) == 8);
static_assert(offsetof(Vesk_Shelf_Id, cl_revision) == 4);

// One asset as stored in one changelist revision.
struct Vesk_Shelve_Asset {
    uint32_t cl_id = 0;
    uint32_t cl_revision = 0;
    uint32_t asset_id = 0;
};
VESK_DV_RECORD(Vesk_Shelve_Asset, DV(cl_id, "dv"), DV(cl_revision, "dv"), DV(asset_id, "dv"))
static_assert(sizeof(Vesk_Shelve_Asset) == 12);

// =================================================================================================
// Changes, renames and merges of a revision
// =================================================================================================

enum class Vesk_Changelist_State : uint8_t { CREATED = 0, SHELVED = 1, COMMITTED = 2, COMMITTED_LATER = 3, DELETED = 4 };

// What the store is doing with a changelist right now; never stored.
enum class Vesk_Changelist_Transient_State : uint8_t { IDLE = 0, BEING_SHELVED = 1, BEING_COMMITTED = 2 };

enum class Vesk_Asset_Change_Type : uint8_t { NONE = 0, ADD = 1, MOD = 2, DEL = 3 };

enum class Vesk_Merge_Type : uint8_t { CHERRY_PICK = 0, FULL = 1 };

// A changelist merged into a revision or into one change. Raw image, 8 bytes, padding 5 to 7.
struct Vesk_Merge {
    uint32_t cl_id = 0;
    Vesk_Merge_Type type = Vesk_Merge_Type::CHERRY_PICK;
    friend bool operator==(const Vesk_Merge &, const Vesk_Merge &) = default;
};
VESK_DV_RECORD(Vesk_Merge, DV(cl_id, "dv"), DV(type, "dv"))
static_assert(sizeof(Vesk_Merge) == 8);
static_assert(offsetof(Vesk_Merge, type) == 4);

// The name an asset takes in a revision.
struct Vesk_Asset_Rename {
    uint32_t asset_id = 0;
    std::string true_name;
    friend bool operator==(const Vesk_Asset_Rename &, const Vesk_Asset_Rename &) = default;
};
VESK_DV_RECORD(Vesk_Asset_Rename, DV(asset_id, "dv"), DV(true_name, "dv"))

// One asset added, modified or deleted by a revision. `revision` is the asset revision the change
// creates, `size` the uncompressed byte count.
struct Vesk_Asset_Change {
    Vesk_Asset_Change_Type type = Vesk_Asset_Change_Type::NONE;
    uint32_t asset_id = 0;
    uint32_t revision = 0;
    int64_t size = 0;
    uint64_t checksum = 0;
    std::vector<Vesk_Merge> merges;
    friend bool operator==(const Vesk_Asset_Change &, const Vesk_Asset_Change &) = default;
};
VESK_DV_RECORD(Vesk_Asset_Change, DV(type, "dv"), DV(asset_id, "dv"), DV(revision, "dv"), DV(size, "dv"),
               DV(checksum, "dv"), DV(merges, "dv"))

// =================================================================================================
// Changelists and revisions
// =================================================================================================

// One shelved revision of a changelist. Stored as the "cl_revision" text file; its three lists are
// CSV rows there.
struct Vesk_Changelist_Revision {
    uint32_t revision = 0;
    uint32_t owner = 0;
    std::string comment;
    Vesk_Time shelve_time;
    std::vector<Vesk_Asset_Rename> renames;
    std::vector<Vesk_Asset_Change> changes;
    std::vector<Vesk_Merge> merges;
    friend bool operator==(const Vesk_Changelist_Revision &, const Vesk_Changelist_Revision &) = default;
};
VESK_DV_RECORD(Vesk_Changelist_Revision, DV(revision, "dv"), DV(owner, "dv"), DV(comment, "dv"), DV(shelve_time, "dv"),
               DV(renames, "dv,csv"), DV(changes, "dv,csv"), DV(merges, "dv,csv"))

// A changelist. `linked_id` is the partner of a commit made under a new id; `committed_revision`
// is all zero until the changelist is committed. Stored as the "cl" text file.
struct Vesk_Changelist {
    uint32_t id = 0;
    uint32_t branch_id = 0;
    uint32_t linked_id = 0;
    uint32_t owner = 0;
    Vesk_Changelist_State state = Vesk_Changelist_State::CREATED;
    uint32_t num_revisions = 0;
    Vesk_Changelist_Revision committed_revision;
    Vesk_Time commit_time;
    // Kept in memory only: the revisions loaded so far, in revision order. A list, so that a
    // revision stays where it is while others are loaded or synced around it: callers keep
    // pointers to two of them (the current and the latest revision of a shelf).
    std::list<Vesk_Changelist_Revision> revisions;
    Vesk_Changelist_Transient_State transient_state = Vesk_Changelist_Transient_State::IDLE;
    double last_access_time = 0;
};
VESK_DV_RECORD(Vesk_Changelist, DV(id, "dv"), DV(branch_id, "dv"), DV(linked_id, "dv"), DV(owner, "dv"), DV(state, "dv"),
               DV(num_revisions, "dv"), DV(committed_revision, "dv"), DV(commit_time, "dv"), DV(revisions),
               DV(transient_state), DV(last_access_time))

// =================================================================================================
// The per-project changelist registry
// =================================================================================================

// Where one changelist stands in its branch's and its project's commit order. Raw image, 28 bytes.
struct Vesk_Changelist_Entry {
    uint32_t cl_id = 0;
    uint32_t branch_id = 0;
    uint32_t owner_id = 0;
    uint32_t prev_committed_cl_id = 0;
    uint32_t commit_id = 0;
    uint32_t project_prev_committed_cl_id = 0;
    uint32_t project_commit_id = 0;
    friend bool operator==(const Vesk_Changelist_Entry &, const Vesk_Changelist_Entry &) = default;
};
VESK_DV_RECORD(Vesk_Changelist_Entry, DV(cl_id, "dv"), DV(branch_id, "dv"), DV(owner_id, "dv"),
               DV(prev_committed_cl_id, "dv"), DV(commit_id, "dv"), DV(project_prev_committed_cl_id, "dv"),
               DV(project_commit_id, "dv"))
static_assert(sizeof(Vesk_Changelist_Entry) == 28);
static_assert(offsetof(Vesk_Changelist_Entry, project_commit_id) == 24);

struct Vesk_Manifest_Cache;

// A project's changelist registry, stored in binary. The store keeps its tables of loaded
// changelists and manifests beside these members.
struct Vesk_Changelist_Db {
    uint32_t head_cl_id = 0;
    std::vector<Vesk_Changelist_Entry> cl_entries;
    uint32_t last_synced_cl_id = 0;
    bool manifests_dirty = false;  // in memory only
    std::shared_ptr<Vesk_Manifest_Cache> manifests;  // in memory only; made on first use
};
VESK_DV_RECORD(Vesk_Changelist_Db, DV(head_cl_id, "dv"), DV(cl_entries, "dv"), DV(last_synced_cl_id, "dv"),
               DV(manifests_dirty))

// =================================================================================================
// Manifests
// =================================================================================================

// Where the stored (compressed) stream of one asset of a revision lies. Raw image, 24 bytes.
struct Vesk_Changelist_Manifest_Entry {
    uint32_t asset_id = 0;
    int32_t chunk = 0;
    int64_t offset = 0;
    int64_t size = 0;
    friend bool operator==(const Vesk_Changelist_Manifest_Entry &, const Vesk_Changelist_Manifest_Entry &) = default;
};
VESK_DV_RECORD(Vesk_Changelist_Manifest_Entry, DV(asset_id, "dv"), DV(chunk, "dv"), DV(offset, "dv"), DV(size, "dv"))
static_assert(sizeof(Vesk_Changelist_Manifest_Entry) == 24);
static_assert(offsetof(Vesk_Changelist_Manifest_Entry, chunk) == 4 && offsetof(Vesk_Changelist_Manifest_Entry, offset) == 8 &&
              offsetof(Vesk_Changelist_Manifest_Entry, size) == 16);

// The content index of one shelved revision. The store keeps its asset-to-entry table beside it.
struct Vesk_Changelist_Manifest {
    Vesk_Shelf_Id shelf_id;
    std::vector<Vesk_Changelist_Manifest_Entry> entries;
    Vesk_Time time_expires;  // in memory only
    std::unordered_map<uint32_t, int64_t> asset_to_entry;  // in memory only: asset id -> index into entries
};
VESK_DV_RECORD(Vesk_Changelist_Manifest, DV(shelf_id, "dv"), DV(entries, "dv"), DV(time_expires))

// Shelf ids as keys: both members count.
struct Vesk_Shelf_Id_Hash {
    size_t operator()(const Vesk_Shelf_Id &id) const { return std::hash<uint64_t>()((uint64_t)id.cl_id << 32 | id.cl_revision); }
};

// A project's manifest cache, kept beside its changelist registry; never stored.
struct Vesk_Manifest_Cache {
    std::unordered_map<Vesk_Shelf_Id, Vesk_Changelist_Manifest, Vesk_Shelf_Id_Hash> manifests;
};

// One manifest the client has downloaded, in its "manifests" text list.
struct Vesk_Manifest_Db_Entry {
    Vesk_Shelf_Id shelf_id;
    Vesk_Time time_expires;
    friend bool operator==(const Vesk_Manifest_Db_Entry &, const Vesk_Manifest_Db_Entry &) = default;
};
VESK_DV_RECORD(Vesk_Manifest_Db_Entry, DV(shelf_id, "dv"), DV(time_expires, "dv"))

// Raw images: trivially copyable, members at their natural offsets.
static_assert(is_struct_self_contained<Vesk_Full_Changelist_Id>() && is_struct_self_contained<Vesk_Shelf_Id>() &&
              is_struct_self_contained<Vesk_Merge>() && is_struct_self_contained<Vesk_Changelist_Entry>() &&
              is_struct_self_contained<Vesk_Changelist_Manifest_Entry>());
static_assert(!is_struct_self_contained<Vesk_Changelist>() && !is_struct_self_contained<Vesk_Changelist_Db>());

// =================================================================================================
// Changelist states and id text forms (behaviour in Vesk_Changelist.cpp)
// =================================================================================================

#include <string_view>

#include "store/Vesk_Asset.h"

struct Vesk_Project;
struct Vesk_Branch;

// The longest comment a changelist carries, shelved or kept in a workspace, in bytes.
constexpr int64_t VESK_COMMENT_MAX_BYTES = 32768;

// ---- States and freeing ----

// The display text of the changelist's state, in temporary storage.
std::string_view vesk_cl_state_tprint(const Vesk_Changelist *cl);
// A new revision may be shelved: IDLE and not yet committed or deleted.
bool vesk_changelist_can_shelve(const Vesk_Changelist *cl);
// The changelist may be committed: SHELVED and IDLE.
bool vesk_changelist_can_commit(const Vesk_Changelist *cl);
// Releases the loaded revisions and the committed revision; safe to call twice.
void vesk_cl_free(Vesk_Changelist *cl);
void vesk_cl_revision_free(Vesk_Changelist_Revision *revision);

// ---- Id text forms ----

// 1234567 -> "1.234.567".
std::string_view vesk_cl_id_tprint(uint32_t cl_id);
// "[cl:1.234#2]", or "[cl:1.234]" for revision 0.
std::string_view vesk_shelf_id_tprint(uint32_t cl_id, uint32_t cl_revision);
std::string_view vesk_shelf_id_tprint(Vesk_Shelf_Id shelf_id);
// A typed changelist id ("." and "_" allowed between digits); 0 when invalid, also when the value
// does not fit 32 bits.
uint32_t vesk_string_to_cl_id(std::string_view str);
// A typed shelf reference: a number, "head", "latest", "0", "current", "*" or "*<digits>", with an
// optional ":<revision>". {0, 0} when invalid. `project` and `branch` may be null where the forms
// that read them are not expected (they then resolve to 0).
Vesk_Shelf_Id vesk_string_to_shelf_id(const Vesk_Project *project, const Vesk_Branch *branch, uint32_t current_cl_id,
                                      std::string_view str, bool is_valid_only_if_exists);



// ---- History queries ----

// One file of a changelist's branch as it is at that changelist (vesk_project_get_cl_assets_talloc).
struct Vesk_Changelist_Asset_Revision {
    uint32_t asset_id = 0;
    Vesk_Asset_Revision revision;
};

