// Projects of the store and every procedure of the store on a project. The project record (id,
// state, name, permissions) kept in the repository's "projects" list ("project.db") and carried by
// PROJECT_EDIT requests and the project admin actions; a project in memory with its databases
// (asset paths, changelists, branches, tags) and the role of whoever opened the store; the project
// list with its loading and saving; the helpers every loader of the store shares: reading a data
// file, refusing a damaged one and never saving over it; and, a section each, what the store does
// with a project's changelists, manifests, asset paths, branches, tags and integrity checks. The
// records those work on stay in their own headers, included or declared below. Behaviour in
// Vesk_Project.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "Dv_Serialization.h"
#include "String_Cache.h"
#include "Text_Index.h"

enum class Vesk_Project_State : uint8_t { ACTIVE = 0, INACTIVE = 1, DELETED = 2 };

struct Vesk_Project_Data {
    uint32_t id = 0;
    Vesk_Project_State state = Vesk_Project_State::ACTIVE;
    std::string name;
    uint64_t permissions = 0;
    friend bool operator==(const Vesk_Project_Data &, const Vesk_Project_Data &) = default;
};
VESK_DV_RECORD(Vesk_Project_Data, DV(id, "dv"), DV(state, "dv"), DV(name, "dv"), DV(permissions, "dv"))

// =================================================================================================
// A project in memory and the project list
// =================================================================================================
// The project with its databases, the list of projects, and the helpers every loader shares.

#include <charconv>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Integrity.h"
#include "store/Vesk_Tag.h"

struct Vesk_Project_Integrity;
struct Vesk_Dv_File;

// Who opened the store. The server repairs and upgrades what it serves (heads from the registry,
// commits cut short, the manifests of older changelists); a client's copy of server data is left
// as it was read, and only a client keeps the list of downloaded shelves ("manifest.db").
enum class Vesk_Store_Role : uint8_t { CLIENT = 0, SERVER = 1 };

struct Vesk_Project {
    Vesk_Project_Data data;
    Vesk_Store_Role role = Vesk_Store_Role::CLIENT;  // the project list's, given when it is added or loaded
    std::string path;  // the project folder, ending in '/'
    Vesk_Asset_Path_Db asset_path_db;
    // The full lower-cased path of every asset path record, kept once in `path_texts`; a copy of
    // the record shares them (the texts never change), a reset starts new storage.
    std::shared_ptr<String_Arena> path_texts;
    std::vector<std::string_view> cached_ids_to_relative_paths;  // id n at index n - 1
    Text_Index<uint32_t> cached_relative_paths_to_ids;
    Vesk_Changelist_Db cl_db;
    std::unordered_map<uint32_t, Vesk_Changelist> cls_loaded;  // node-based: records keep their address
    Vesk_Branch_Db branch_db;
    Vesk_Tag_Db tag_db;
    std::unordered_map<uint32_t, std::vector<std::string>> cl_tags;  // tag names per changelist
    Vesk_Project_Integrity *integrity = nullptr;
    // Files of this project that existed but were refused when loading: never saved over.
    std::vector<std::string> refused_files;
};

struct Vesk_Project_Db {
    std::vector<Vesk_Project> projects;  // project n at index n - 1
    Vesk_Store_Role role = Vesk_Store_Role::CLIENT;  // set by whoever opens the store, before loading
    bool is_refused = false;             // "project.db" was refused when loading: never saved over
};

// Loads "project.db" of the repository folder and every project in it, each taking the list's
// role. False when any file of the store exists but was refused (each is logged with its path).
bool vesk_project_db_load(Vesk_Project_Db *project_db, std::string_view folder);
bool vesk_project_db_save(Vesk_Project_Db *project_db, std::string_view folder);
// Stores the project under its id with the list's role (placeholders fill a gap; an existing slot
// takes the data only); null for id 0.
Vesk_Project *vesk_project_db_add(Vesk_Project_Db *project_db, const Vesk_Project &project);
void vesk_project_db_set_active(Vesk_Project_Db *project_db, uint32_t project_id, bool active);
bool vesk_project_db_del(Vesk_Project_Db *project_db, uint32_t project_id);
Vesk_Project *vesk_project_db_get(Vesk_Project_Db *project_db, uint32_t project_id);
// First project whose name matches with A-Z folded.
Vesk_Project *vesk_project_db_get(Vesk_Project_Db *project_db, std::string_view project_name);
// Loads asset paths, changelist registry, branches and tags, in that order. False when any of
// their files was refused.
bool vesk_project_load(Vesk_Project *project, std::string_view project_folder);
bool vesk_project_save(Vesk_Project *project);
void vesk_project_set_state(Vesk_Project *project, Vesk_Project_State new_state);
std::string_view vesk_project_get_state_str_noalloc(Vesk_Project_State state);
// "[project:12]" or "[project:unknown]".
std::string_view vesk_project_id_tprint(uint32_t project_id);
std::string_view vesk_project_get_branch_path_talloc(const Vesk_Project *project, uint32_t branch_id);
uint32_t vesk_string_to_project_id(std::string_view text);
// The whole text as a base-10 number of T (u32 or s64); `default_value` for empty text, a failed
// parse or characters left over.
template <typename T>
    requires(std::is_same_v<T, uint32_t> || std::is_same_v<T, int64_t>)
T vesk_string_to_id(std::string_view text, T default_value) {
    T value = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return default_value;
    return value;
}

// ---- Files refused when loading ----

// Logs the load error of a file that exists but cannot be used and remembers it, so that no save
// replaces it. `reason` is the loader's own message (with a "%" for the path).
void vesk_project_refuse_file(Vesk_Project *project, std::string_view file_path, std::string_view reason);
// False (and "Failed to save %" logged) for a file refused when loading.
bool vesk_project_may_save_file(Vesk_Project *project, std::string_view file_path);

// Reads a data file of the project for its loader. True when it was read with a known header of
// `dv_type` (an older data version too). A missing file gives false quietly; any other failure
// refuses the file and sets `is_refused`. `project` may be null (only logged then).
bool vesk_project_read_store_file(Vesk_Project *project, std::string_view file_path, Dv_Type dv_type,
                                  Vesk_Dv_File &file, bool &is_refused);
// True when only blank lines are left from `offset`.
bool vesk_store_rest_is_blank(std::string_view buffer, int64_t offset);

// Reads the top-level property `name` of a text data file at `offset`: the name must be the one
// expected, at indentation 0.
template <typename T>
bool vesk_store_read_property(std::string_view buffer, int64_t &offset, std::string_view name, T &value,
                              bool force_csv = false) {
    int64_t probe = offset;
    Dv_Property_Name pn = consume_property_name(buffer, probe);
    if (pn.indentation != 0 || pn.property_name != name) return false;
    return read_text(buffer, offset, value, 0, false, force_csv);
}

// =================================================================================================
// Changelists
// =================================================================================================
// The registry of changelist entries, the changelist and revision files, and the history queries.

// ---- The project's registry (cl.db) ----

// The record of a changelist, read from its file on first use; null for an unknown id or an
// unreadable file. The record keeps its address until `vesk_project_free_old_cls` unloads it. On
// the server, a file that claims a commit the registry does not hold (left by a killed commit) is
// put back to its state before that commit, and saved, as it is read.
Vesk_Changelist *vesk_project_get_cl(Vesk_Project *project, uint32_t cl_id);
// Copies a record that is not loaded yet into the loaded table.
Vesk_Changelist *vesk_project_add_cl(Vesk_Project *project, const Vesk_Changelist &cl);
Vesk_Changelist_Entry *vesk_project_get_cl_entry(Vesk_Project *project, uint32_t cl_id);
const Vesk_Changelist_Entry *vesk_project_get_cl_entry(const Vesk_Project *project, uint32_t cl_id);
// Appends an entry newer than every entry, filling a gap with placeholders. False (nothing
// changed) for an id that is not newer. The caller saves.
bool vesk_project_add_cl_entry(Vesk_Project *project, const Vesk_Changelist_Entry &entry);
// Client: replaces the unsynced tail with a batch from the server. False (nothing changed) when
// the batch does not continue the synced entries id by id or breaks the commit links.
bool vesk_project_add_cl_entries(Vesk_Project *project, std::span<const Vesk_Changelist_Entry> new_cl_entries);
// Server: creates a changelist on `branch` and saves cl.db; null (nothing changed) when the save
// fails. The caller writes the changelist's own file.
Vesk_Changelist *vesk_project_create_cl(Vesk_Project *project, Vesk_Branch *branch, uint32_t user_id);
// Server: takes back the newest id, made by a step that failed before anything referred to it:
// its entry leaves cl.db (saved), then its record and files go, and the next changelist made gets
// the id. False, nothing changed, when it is not the newest id, is committed, or cl.db cannot be
// saved. The changelist's record pointer is invalid after true.
bool vesk_project_take_back_cl(Vesk_Project *project, uint32_t cl_id);
// An id given up by a commit that never completed: its entry is a placeholder (no branch), or the
// record is an empty changelist still marked with the changelist it was made to commit. Nothing
// may be shelved into it.
bool vesk_project_cl_is_abandoned(const Vesk_Project *project, const Vesk_Changelist *cl);
// Server start-up: loads the uncommitted changelists above the project's newest commit, so that
// loading puts back what commits killed midway left (see Vesk_Project.cpp) before anyone works.
void vesk_project_settle_unfinished_commits(Vesk_Project *project);
// The bookkeeping of a changelist that has just become COMMITTED: commit numbers, branch head,
// merged-to heads (saved at once), project head. The caller saves cl.db and the branch. False
// when a merged-to head could not be saved.
bool vesk_project_set_cl_committed(Vesk_Project *project, Vesk_Changelist *cl);
Vesk_Changelist *vesk_project_get_previous_committed_cl(Vesk_Project *project, uint32_t cl_id);
// False when "cl.db" exists but is refused (logged, never saved over).
bool vesk_project_load_cl_db(Vesk_Project *project);
bool vesk_project_save_cl_db(Vesk_Project *project);
// Unloads the records unused for longer than `max_life_time` seconds (all of them when negative),
// except those being shelved or committed: their guard lives in the record only.
int64_t vesk_project_free_old_cls(Vesk_Project *project, double max_life_time);

// ---- Changelist files ----

std::string_view vesk_project_get_cl_path_talloc(const Vesk_Project *project, uint32_t cl_id, std::string_view sub_path);
std::string_view vesk_project_get_cl_revision_path_talloc(const Vesk_Project *project, uint32_t cl_id,
                                                          uint32_t cl_revision, std::string_view sub_path);
bool vesk_project_save_cl(Vesk_Project *project, const Vesk_Changelist *cl);
// Reads the "cl" file into `cl` (replaced). False for a missing or refused file.
bool vesk_project_load_cl(Vesk_Project *project, uint32_t cl_id, Vesk_Changelist &cl);
bool vesk_project_save_cl_revision(Vesk_Project *project, const Vesk_Changelist *cl,
                                   const Vesk_Changelist_Revision *cl_revision);
// The revision from the changelist's loaded list, read from its file when needed; null when it
// does not exist or cannot be read. The list keeps its revisions where they are (loading another
// one moves none), so the pointer stays valid until the list lets that revision go: a project
// sync that clears the list or gives the record the server's (`clear`, `vesk_cl_free`), a record
// that leaves the loaded changelists (`vesk_cl_free` and `erase`: `vesk_project_free_old_cls`, an
// id given up, a sync started over), or a shelve whose changelist file could not be saved taking
// its new revision back (`pop_back`).
Vesk_Changelist_Revision *vesk_project_load_cl_revision(Vesk_Project *project, Vesk_Changelist *cl, uint32_t cl_revision);

// ---- History queries ----

// The newest changelist in the history of branch `to_branch_id` that is also in the history of
// `from_cl_id`; 0 when there is none.
uint32_t vesk_project_find_closest_cl_id(Vesk_Project *project, uint32_t from_cl_id, uint32_t to_branch_id);
// The files of the changelist's branch that exist at that changelist, in temporary storage.
std::span<Vesk_Changelist_Asset_Revision> vesk_project_get_cl_assets_talloc(Vesk_Project *project, uint32_t cl_id);

// =================================================================================================
// Manifests
// =================================================================================================
// The manifests of shelved revisions with their cache, the packing check and the client's list.

// ---- Manifests and the cache ----

// The shelf's manifest from the cache or its file; a missing file gives an empty manifest for the
// shelf. Null (ERROR "Failed to load %") when the file exists but is not a manifest. Renews
// `time_expires` (now + 24 h) and sets the registry's `manifests_dirty`.
Vesk_Changelist_Manifest *vesk_project_load_manifest(Vesk_Project *project, uint32_t cl_id, uint32_t cl_revision);
// Replaces the revision folder's "manifest" through the safe save. False (logged) on failure; a
// null manifest does nothing and succeeds.
bool vesk_project_save_manifest(Vesk_Project *project, const Vesk_Changelist_Manifest *manifest);
// Takes over a manifest the caller built (its entries move into the cache), indexes and saves it.
// Refused (ERROR, nothing changed) when the cache has one for the shelf; when the save fails the
// manifest goes back to the caller and the cache is unchanged.
bool vesk_project_add_manifest(Vesk_Project *project, Vesk_Changelist_Manifest &manifest);
Vesk_Changelist_Manifest_Entry *vesk_project_get_manifest_entry(Vesk_Project *project, uint32_t cl_id,
                                                                uint32_t cl_revision, uint32_t asset_id);
Vesk_Changelist_Manifest_Entry *vesk_project_get_manifest_entry(Vesk_Project *project, Vesk_Shelve_Asset shelve_asset);
// Frees the cached manifests last loaded more than `max_life_time` seconds ago (every one when it
// is negative) and returns how many.
int64_t vesk_project_free_old_manifests(Vesk_Project *project, double max_life_time);
// Deletes a revision's stored contents (its manifest and numbered chunk files) and nothing else:
// the revision's own record stays. The folder goes once it is empty. False when a file stayed.
bool vesk_project_remove_manifest_files(Vesk_Project *project, uint32_t cl_id, uint32_t cl_revision);
// The revision folder followed by the chunk number, in temporary storage. Revision 0 is an
// internal error.
std::string_view vesk_project_get_manifest_chunk_path_talloc(Vesk_Project *project, uint32_t cl_id,
                                                             uint32_t cl_revision, int64_t manifest_chunk);
// The project's manifest cache (made on first use).
Vesk_Manifest_Cache &vesk_project_get_manifest_cache(Vesk_Project *project);

// ---- Packing check ----

// True when the shelf's entries lie back to back from chunk 0, a new chunk opens only when the
// stream would not have fitted below 4 GiB, and every chunk file is exactly as long as its streams.
// Each failure is one "[DATA CHECK FAIL]" ERROR line.
bool vesk_project_validate_manifest(Vesk_Project *project, uint32_t cl_id, uint32_t cl_revision);

// ---- The client's list of downloaded shelves ----

// Reads "manifest.db" of the project folder into `manifest_db_entries`. A list of data version 6
// or lower discards the shelves it names (manifest and chunk files) and is rewritten from the
// cache. False when the file exists but cannot be read or parsed (ERROR, the list as read).
bool vesk_project_load_manifest_db(Vesk_Project *project, std::vector<Vesk_Manifest_Db_Entry> &manifest_db_entries);
// Writes the entries as the whole file through the safe save.
bool vesk_project_save_manifest_db(Vesk_Project *project, const std::vector<Vesk_Manifest_Db_Entry> &manifest_db_entries);
// When a manifest was loaded since the last save: one entry per cached manifest.
bool vesk_project_save_manifest_db(Vesk_Project *project);

// =================================================================================================
// Asset paths and asset histories
// =================================================================================================
// The project's tree of asset paths, and a branch's first asset history built from its parent.

// ---- Asset paths (asset_path.db) ----

// False when "asset_path.db" exists but is refused (logged, never saved over).
bool vesk_project_load_asset_path_db(Vesk_Project *project);
// Writes the file when ids were added since the last save; a failed save keeps that mark.
bool vesk_project_save_asset_path_db(Vesk_Project *project);
// The ids of a normalized relative path, assigning new ones to it and its unknown folders.
// {0, 0} for a path that cannot name an asset (logged).
std::pair<uint32_t, uint32_t> vesk_project_assign_asset_path(Vesk_Project *project, std::string_view relative_path_norm);
// Records a path node under its id (the first record stored under an id stays). False when the
// record cannot stand in the tree: id 0, a bad name, a parent that is not an older folder.
bool vesk_project_set_asset_path(Vesk_Project *project, Vesk_Asset_Path asset_path);
// Forgets every asset path record and the paths built from them.
void vesk_project_reset_asset_paths(Vesk_Project *project);
uint32_t vesk_project_get_asset_id(const Vesk_Project *project, std::string_view relative_path, bool is_relative_path_norm);
// A view of the cached normalized path; empty for an unknown id.
std::string_view vesk_project_get_relative_path(const Vesk_Project *project, uint32_t asset_id);
const Vesk_Asset_Path *vesk_project_get_asset_path(const Vesk_Project *project, uint32_t asset_id);
uint32_t vesk_project_get_parent_asset_id(const Vesk_Project *project, uint32_t asset_id);
bool vesk_project_is_asset_directory(const Vesk_Project *project, uint32_t asset_id);
bool vesk_project_is_asset_file(const Vesk_Project *project, uint32_t asset_id);
// The full normalized path built from the tree; empty for id 0 or a broken chain.
std::string vesk_project_build_relative_path_norm_alloc(const Vesk_Project *project, uint32_t asset_id);

// ---- A branch's asset history ----

// Gives a branch the history of its parent up to its root changelist.
bool vesk_project_build_asset_db_for_branch(Vesk_Project *project, Vesk_Branch *branch);

// =================================================================================================
// Branches
// =================================================================================================
// The project's branch list and its lookups.

// False when "branch.db" or a "branch_info" exists but is refused.
bool vesk_project_load_branch_db(Vesk_Project *project);
bool vesk_project_save_branch_db(Vesk_Project *project);
// vesk_branch_db_add on the project's list; the stored branch takes the project's id.
Vesk_Branch *vesk_project_add_branch(Vesk_Project *project, const Vesk_Branch &branch);
Vesk_Branch *vesk_project_get_branch(Vesk_Project *project, uint32_t branch_id);
const Vesk_Branch *vesk_project_get_branch(const Vesk_Project *project, uint32_t branch_id);
// First branch whose name matches with A-Z folded.
Vesk_Branch *vesk_project_get_branch(Vesk_Project *project, std::string_view with_name);

// =================================================================================================
// Tags
// =================================================================================================
// The project's tags: the file, the lookups and the changes.

// False when "tag.db" exists but is refused (logged, never saved over).
bool vesk_project_load_tag_db(Vesk_Project *project);
bool vesk_project_save_tag_db(Vesk_Project *project);
// The names of the changelist's tags in the order they were added; valid until the tags change.
std::span<const std::string> vesk_project_get_cl_tags(const Vesk_Project *project, uint32_t cl_id);
// The changelist carrying the tag (compared in Unicode lower case); 0 when none.
uint32_t vesk_project_get_cl_with_tag(const Vesk_Project *project, std::string_view tag_name);

// A changelist or shelf as the user knows it, for messages: 'changelist 22 "Fix the door"', the
// revision named for a shelf that is not committed ('changelist 22 revision 1 "WIP"'), the comment's
// first line cut to 60 bytes at a character boundary. Only records already loaded give a comment;
// nothing is read from disk, so drawing code may call it. In temporary storage.
std::string_view vesk_project_shelf_text_tprint(const Vesk_Project *project, Vesk_Shelf_Id shelf_id);
// Adds a tag without checks: the caller validates the name and saves.
void vesk_project_add_tag(Vesk_Project *project, uint32_t cl_id, std::string_view tag_name);
// Removes the tag of that name and returns the changelist that lost it (0 when none). The caller saves.
uint32_t vesk_project_remove_tag(Vesk_Project *project, std::string_view tag_name);

// =================================================================================================
// Integrity
// =================================================================================================
// The integrity check of one shelf's stored contents.

// Checks the shelf `integrity_check.current_shelf_id` of the project. Failures are one ERROR line
// "[FAILED] % failed integrity check: %", a pass one INFO line "[  OK  ] % passed integrity
// check", prefixed with "[conn:%]" when `connection_id` is not 0.
Vesk_Integrity_Verdict vesk_project_check_integrity(Vesk_Project *project, Vesk_Server_Integrity_Check &integrity_check,
                                                    uint64_t connection_id);
