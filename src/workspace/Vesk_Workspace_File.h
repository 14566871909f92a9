// The workspace's file tree: one node per file or folder below the workspace folder that exists on
// disk and is not ignored, plus one "deleted" node (status DEL) per tracked path missing on disk.
// The file database owns the nodes, the index from normalized path to node, the ignore and lock
// rule lists, and two caches that carry per-file data across a rebuild of the tree: what a node
// leaves behind when it is destroyed, a rebuilt node of the same asset or path takes back.
//
// Nodes live in buckets of 65,536 that never move, so every other record (changelists, the GUI
// selection, shelve and transfer records) refers to a node by plain pointer until the node is
// destroyed. Paths are interned in the owning client's string cache; a node holds one reference to
// its path and one to its normalized path, and the three path fields are views of those copies.
//
// A normalized path is the relative path lower-cased with the one-to-one case table; every lookup
// goes through it, so a workspace is case-insensitive. Two names on disk that fold to the same
// normalized path are both kept, flagged `is_case_clash` and reported; the index holds the first
// (or the one the scan says carries the path's asset). So are a file and a folder whose names fold
// to one ("data" and "Data/"), which no file system that ignores letter case can hold together.
//
// The scan that builds nodes from the disk and decides their status is not here; it creates nodes
// with `vesk_ws_file_db_create_node` and takes their cached data back with
// `vesk_ws_file_db_take_cached_data`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Dv_Enum_Names.h"
#include "Dv_Serialization.h"
#include "String_Cache.h"
#include "Text_Index.h"
#include "base/Vesk_Entity.h"
#include "store/Vesk_Lock.h"
#include "workspace/Vesk_Path_Rules.h"

struct Vesk_Workspace;
struct Vesk_Project;
struct Vesk_Asset_Change;

// =================================================================================================
// Stored file-system facts (the entries of "ws_files.db")
// =================================================================================================

// What the file looked like when it was last hashed. Raw image, 32 bytes (only nested).
struct Vesk_Workspace_File_Fs_Data {
    Vesk_Time time;
    int64_t size = 0;
    uint64_t checksum = 0;  // XXH64 (seed 0xAAAAAAAA); 0 = not known
    friend bool operator==(const Vesk_Workspace_File_Fs_Data &, const Vesk_Workspace_File_Fs_Data &) = default;
};
VESK_DV_RECORD(Vesk_Workspace_File_Fs_Data, DV(time, "dv"), DV(size, "dv"), DV(checksum, "dv"))
static_assert(sizeof(Vesk_Workspace_File_Fs_Data) == 32);

// Raw image, 40 bytes. `fs_stamp` sits where the record would otherwise have 4 bytes of padding:
// a digest of the file's inode number and change time when it was last hashed (0: not known, or
// hashed too close to its modification time to be trusted). Size and modification time alone miss
// content replaced under a restored modification time; inode and change time do not.
struct Vesk_Workspace_File_Db_Fs_Data {
    uint32_t asset_id = 0;
    uint32_t fs_stamp = 0;
    Vesk_Workspace_File_Fs_Data fs_data;
    friend bool operator==(const Vesk_Workspace_File_Db_Fs_Data &, const Vesk_Workspace_File_Db_Fs_Data &) = default;
};
VESK_DV_RECORD(Vesk_Workspace_File_Db_Fs_Data, DV(asset_id, "dv"), DV(fs_stamp, "dv"), DV(fs_data, "dv"))
static_assert(sizeof(Vesk_Workspace_File_Db_Fs_Data) == 40);
static_assert(offsetof(Vesk_Workspace_File_Db_Fs_Data, fs_stamp) == 4);
static_assert(offsetof(Vesk_Workspace_File_Db_Fs_Data, fs_data) == 8);
static_assert(is_struct_self_contained<Vesk_Workspace_File_Db_Fs_Data>());

// =================================================================================================
// Nodes
// =================================================================================================

enum class Vesk_Workspace_File_Status : uint8_t { NONE = 0, ADD = 1, MOD = 2, DEL = 3 };

// What a node is busy with. A scan leaves IDLE or COMPUTING_CHECKSUM; shelve, upload and commit
// use the others.
enum class Vesk_Workspace_File_State : uint8_t {
    IDLE = 0,
    WAITING_UPLOAD = 1,
    UPLOADING = 2,
    WAITING_SHELVING = 3,
    COMMITTING = 4,
    COMPUTING_CHECKSUM = 5,
};
VESK_ENUM_NAMES(Vesk_Workspace_File_State, false, DV_ENUM(IDLE), DV_ENUM(WAITING_UPLOAD), DV_ENUM(UPLOADING),
                DV_ENUM(WAITING_SHELVING), DV_ENUM(COMMITTING), DV_ENUM(COMPUTING_CHECKSUM))

// Bits of `ui_flags`.
struct Vesk_Workspace_File_Ui_Flags {
    enum : uint8_t {
        SELECTED = 1,  // in the GUI selection; mirrors membership of the selection list
        OPEN = 2,      // a folder shown expanded
    };
};

// The per-file state that outlives a rebuild of its node. `ws_cl_id` is the workspace changelist
// the node sits in (0: none); `lock_flags` are Vesk_Workspace_File_Lock_Flags. The id comes first
// so the record takes 16 bytes, not 24: there is one in every node and every cache entry.
struct Vesk_Workspace_File_Transient_Data {
    int64_t ws_cl_id = 0;
    Vesk_Workspace_File_Status status = Vesk_Workspace_File_Status::NONE;
    uint8_t ui_flags = 0;
    uint8_t lock_flags = 0;
};

// What a destroyed node leaves behind for the node that replaces it.
struct Vesk_Workspace_File_Cached_Data {
    Vesk_Workspace_File_Transient_Data transient_data;
    Vesk_Workspace_File_Fs_Data fs_data;
    uint32_t fs_stamp = 0;  // as in Vesk_Workspace_File_Db_Fs_Data
};

// One node. The root is the workspace folder itself: empty paths, no parent, no index entry.
// `name` is the part of `relative_path` after its last '/' that is not the final character, so a
// folder's name keeps its '/'. A folder's `db_fs_data.fs_data.size` is the total size of the
// present (not deleted) files below it.
struct Vesk_Workspace_File {
    Bucket_Locator bucket_locator;  // the node's slot in the node store
    std::string_view relative_path;       // case as on disk; interned
    std::string_view relative_path_norm;  // lower-cased; interned; the index key
    std::string_view name;                // a view into relative_path
    std::vector<Vesk_Workspace_File *> children;  // in child order
    Vesk_Workspace_File *parent = nullptr;
    Vesk_Workspace_File_Db_Fs_Data db_fs_data;  // asset id (0: untracked) and file-system facts
    Vesk_Workspace_File_Transient_Data transient_data;
    float state_progress = 0;  // 0 to 1, progress of `state`
    Vesk_Workspace_File_State state = Vesk_Workspace_File_State::IDLE;
    bool is_directory = false;
    bool was_deleted = false;    // this program removed it from disk (delete, revert)
    bool is_case_clash = false;  // another name on disk folds to the same normalized path
    bool in_use = false;         // the slot holds a live node
};

// =================================================================================================
// The file database
// =================================================================================================

constexpr int64_t VESK_WS_FILE_BUCKET_SIZE = 65536;

// The node store: buckets that never move, slots handed out in order and reused once released.
struct Vesk_Workspace_File_Store {
    struct Bucket_Free {
        void operator()(Vesk_Workspace_File *nodes) const;
    };
    std::vector<std::unique_ptr<Vesk_Workspace_File, Bucket_Free>> buckets;
    std::vector<Bucket_Locator> free_slots;
    int64_t num_slots_handed_out = 0;  // slots ever taken, in bucket order
    int64_t count = 0;                 // live nodes

    Vesk_Workspace_File_Store() = default;
    Vesk_Workspace_File_Store(const Vesk_Workspace_File_Store &) = delete;
    Vesk_Workspace_File_Store &operator=(const Vesk_Workspace_File_Store &) = delete;
    // Moving hands the buckets over: the nodes stay where they are.
    Vesk_Workspace_File_Store(Vesk_Workspace_File_Store &&other) noexcept;
    Vesk_Workspace_File_Store &operator=(Vesk_Workspace_File_Store &&other) noexcept;
    ~Vesk_Workspace_File_Store();
};

struct Vesk_Workspace_File_Db {
    String_Cache *string_cache = nullptr;  // the owning client's
    Vesk_Workspace_File_Store ws_files;
    Vesk_Workspace_File *root = nullptr;  // null until the first scan
    std::vector<Vesk_Path_Match_Entry> ignore_entries;  // ".vesk_ignore"
    std::vector<Vesk_Path_Match_Entry> lock_entries;    // ".vesk_locks"
    bool has_new_checksums = false;  // checksums computed since "ws_files.db" was last written
    // The caches: one entry per key; storing under a key that has one replaces it. Untracked keys
    // are interned (one reference each).
    std::unordered_map<uint32_t, Vesk_Workspace_File_Cached_Data> cl_assets_data;
    std::unordered_map<std::string_view, Vesk_Workspace_File_Cached_Data> untracked_assets_data;
    // Every node but the root, by its own interned normalized path.
    Text_Index<Vesk_Workspace_File *> relative_path_norm_to_ws_file;
    // Nodes whose normalized path the index already gives to another node.
    std::vector<Vesk_Workspace_File *> case_clash_ws_files;
};

// Points the database at the client's string cache (which must outlive it).
void vesk_ws_file_db_init(Vesk_Workspace_File_Db &ws_file_db, String_Cache *string_cache);
// Releases every node, cache entry and rule entry and the references they hold; the database is
// as after init.
void vesk_ws_file_db_deinit(Vesk_Workspace_File_Db &ws_file_db);

// ---- Nodes ----

// A new node for a path as found on disk and its normalized form (a folder's ending in '/'; both
// empty for the root), entered in the index; everything else zero. Null, with a WARN, for a path
// that cannot stand in a workspace (an empty or "." or ".." component, '\\', a control byte,
// invalid UTF-8, a name over 255 bytes, a path over 4,096 bytes, a top folder ".vesk" or
// ".vesk_server"). A second node of the same normalized path is kept out of the index: both are
// flagged `is_case_clash` with a WARN until one of them is destroyed; so are a file and a folder
// on disk (neither `is_deleted`, the node of a tracked path missing there) whose normalized paths
// differ only by the folder's final '/'.
Vesk_Workspace_File *vesk_ws_file_db_create_node(Vesk_Workspace_File_Db &ws_file_db, std::string_view relative_path,
                                                std::string_view relative_path_norm, bool is_directory,
                                                bool is_deleted = false);

// Takes a destroyed node's data out of the caches: a tracked path's by its asset id, an untracked
// path's by its normalized path. `keep_entry` leaves a tracked entry in place (a deleted node
// only reads it). False when there is none.
bool vesk_ws_file_db_take_cached_data(Vesk_Workspace_File_Db &ws_file_db, uint32_t asset_id,
                                      std::string_view relative_path_norm, bool keep_entry,
                                      Vesk_Workspace_File_Cached_Data &cached_data);
// Stores data under an asset id (tracked) or a normalized path (untracked, asset id 0), replacing
// what was there.
void vesk_ws_file_db_store_cached_data(Vesk_Workspace_File_Db &ws_file_db, uint32_t asset_id,
                                       std::string_view relative_path_norm,
                                       const Vesk_Workspace_File_Cached_Data &cached_data);

// ---- Lookups (never create a node) ----

// The empty path gives the root; any other is lower-cased and looked up. A folder is found only
// by its path with the trailing '/'.
Vesk_Workspace_File *vesk_ws_file_db_get_with_relative_path(const Vesk_Workspace_File_Db &ws_file_db,
                                                            std::string_view relative_path);
Vesk_Workspace_File *vesk_ws_file_db_get_with_relative_path_norm(const Vesk_Workspace_File_Db &ws_file_db,
                                                                 std::string_view relative_path_norm);
// The node whose path on disk is exactly `relative_path` (letter case included): the index's node
// or another that folds to the same path; null when no name on disk is spelled so.
Vesk_Workspace_File *vesk_ws_file_db_get_with_relative_path_exact(const Vesk_Workspace_File_Db &ws_file_db,
                                                                  std::string_view relative_path);
// The node a caller names by its path (a row's path, a path the user typed): the one spelled exactly
// so when there is one, so that of two names that differ only in letter case the one named is
// found, else the one the path folds to.
Vesk_Workspace_File *vesk_ws_file_db_get_as_named(const Vesk_Workspace_File_Db &ws_file_db, std::string_view relative_path);
// The other name on disk that a clashing node's name (`is_case_clash`) folds to: a name that
// differs only in letter case, or a folder beside a file of that name (or a file beside such a
// folder); null when there is none.
const Vesk_Workspace_File *vesk_ws_file_db_case_twin_of(const Vesk_Workspace_File_Db &ws_file_db,
                                                        const Vesk_Workspace_File *ws_file);
// Makes the node the one the index holds for its normalized path, when another name that folds to
// it holds it now (the node that carries the path's asset is the one lookups must find).
void vesk_ws_file_db_index_prefer(Vesk_Workspace_File_Db &ws_file_db, Vesk_Workspace_File *ws_file);
// A full path that begins with the workspace folder (compared case-insensitively) is looked up by
// what follows; any other is looked up as it is.
Vesk_Workspace_File *vesk_ws_file_db_get_with_full_path(const Vesk_Workspace_File_Db &ws_file_db, std::string_view full_path,
                                                        std::string_view workspace_path);
// The node of an asset's normalized path in the project's registry; null for no project, id 0, an
// id beyond the registry or an unknown path.
Vesk_Workspace_File *vesk_workspace_get_with_asset_id(const Vesk_Workspace *workspace, const Vesk_Project *project,
                                                      uint32_t asset_id);

// ---- Tree edits ----

// Folders before files, each group by name bytewise (a prefix first), deleted nodes last.
int vesk_ws_file_child_compare(const Vesk_Workspace_File *a, const Vesk_Workspace_File *b);
// Sorts a folder's freshly built children with the comparison above (none of them deleted).
void vesk_ws_file_sort_children(Vesk_Workspace_File *ws_file);
// Inserts the child at its place in child order (a deleted child at the end), sets its parent, and
// adds its size to the parent and every ancestor unless it is deleted.
void vesk_ws_file_add_child(Vesk_Workspace_File *ws_file_parent, Vesk_Workspace_File *ws_file_child);
// Takes the child out of the parent's list keeping the order; subtracts its size from the parent
// and every ancestor unless it is deleted. The child node itself stays.
void vesk_ws_file_remove_child(Vesk_Workspace_File *ws_file_parent, Vesk_Workspace_File *ws_file_child);

// Destroys a node and its subtree, children first, leaving their data in the caches: a node with
// an asset id, or any node when `was_removed` is false, stores its transient data and file-system
// facts (with `discard_cached_data` the facts are zeroed, so the file is hashed again). The node
// leaves its workspace changelist and the GUI selection. The parent's child list is the caller's.
// Destroying the root with `is_destroying_all` empties the whole index at once.
void vesk_ws_file_db_destroy(Vesk_Workspace *workspace, Vesk_Workspace_File *ws_file, bool was_removed,
                             bool discard_cached_data, bool is_destroying_all);

// ---- Lock flags ----

// Sets the flags as a whole from the lock record of the file's asset and the local user's id: the
// user's own lock gives LOCK_LOCAL | LOCK_OWNER (and LOCK_REMOTE while others wait for it), another
// user's lock LOCK_REMOTE (and LOCK_LOCAL while the user waits for it).
void vesk_ws_file_set_lock(Vesk_Workspace_File *ws_file, const Vesk_Lock &lock, uint32_t user_id);

// ---- Queries and display tags ----

// The node itself, or the nearest folder above it, whose name clashes with another name on disk
// (`is_case_clash`); null when none does. Such a node is left out of shelve and get.
const Vesk_Workspace_File *vesk_ws_file_case_clash_of(const Vesk_Workspace_File *ws_file);

// The file must sit in a workspace changelist: a local change, merge records, the LOCK_LOCAL flag,
// or a conflict record that is unresolved (or resolved, while the file's content is still being
// read: a resolved conflict on a file with no change left holds it nowhere).
bool vesk_ws_file_should_be_in_ws_cl(const Vesk_Workspace *workspace, const Vesk_Workspace_File *ws_file);

// A shelved or committed change is what the file holds now: its asset, its kind of change and, for
// a file that is not deleted, its size and content.
bool vesk_ws_file_matches_change(const Vesk_Workspace_File *ws_file, const Vesk_Asset_Change &change);

// "[ ]", "[+]", "[*]", "[-]"; empty for another value.
std::string_view vesk_ws_file_status_str_no_alloc(const Vesk_Workspace_File *ws_file);
// "[LO]", "[LQ]", "[LR]" (the first flag that applies of LOCK_OWNER, LOCK_LOCAL, LOCK_REMOTE), or "[  ]".
std::string_view vesk_ws_file_lock_str_no_alloc(const Vesk_Workspace_File *ws_file);
// The tag of the file's conflict state: "[  ]" for none, "[NR]", "[RO]", "[RT]", "[RM]"; empty
// for another value.
std::string_view vesk_ws_file_conflict_str_no_alloc(const Vesk_Workspace *workspace, const Vesk_Workspace_File *ws_file);
