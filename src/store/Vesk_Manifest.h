// Shelf manifests: where each stored stream of a shelved revision lies in the revision's chunk
// files, the "manifest" file of a revision folder, the project's cache of loaded manifests with
// their lifetime stamps, the packing check of a manifest against its chunk files, and the client's
// list of downloaded shelves ("manifest.db").
//
// "manifest": "dvb" + u32 7, u32 cl_id, u32 cl_revision, s64 n, then n entries of 24 bytes
// {u32 asset_id, s32 chunk, s64 offset, s64 size}. Chunk files "0", "1", ... beside it hold the
// stored streams back to back, without header.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "store/Vesk_Changelist.h"

struct Vesk_Project;

constexpr std::string_view VESK_MANIFEST_FILE_NAME = "manifest";
constexpr std::string_view VESK_MANIFEST_DB_FILE_NAME = "manifest.db";
constexpr int64_t VESK_MANIFEST_LIFE_TIME_SECONDS = 86400;
constexpr int64_t VESK_MAX_CHUNK_SIZE = 4294967296;  // a stream opens the next chunk past this

// ---- Manifests and the cache --------------------------------------------------------------------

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
Vesk_Changelist_Manifest_Entry *vesk_manifest_get_entry(Vesk_Changelist_Manifest *manifest, uint32_t asset_id);
// False for an entry that cannot point into a chunk file (a negative chunk, offset or size): a
// damaged manifest, never something to read by.
bool vesk_manifest_entry_is_sound(const Vesk_Changelist_Manifest_Entry &entry);
Vesk_Changelist_Manifest_Entry *vesk_project_get_manifest_entry(Vesk_Project *project, uint32_t cl_id,
                                                                uint32_t cl_revision, uint32_t asset_id);
Vesk_Changelist_Manifest_Entry *vesk_project_get_manifest_entry(Vesk_Project *project, Vesk_Shelve_Asset shelve_asset);
// (Re)builds `asset_to_entry` from the entries.
void vesk_manifest_build_index(Vesk_Changelist_Manifest *manifest);
void vesk_manifest_free(Vesk_Changelist_Manifest *manifest);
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

// ---- Packing check ------------------------------------------------------------------------------

// True when the shelf's entries lie back to back from chunk 0, a new chunk opens only when the
// stream would not have fitted below 4 GiB, and every chunk file is exactly as long as its streams.
// Each failure is one "[DATA CHECK FAIL]" ERROR line.
bool vesk_project_validate_manifest(Vesk_Project *project, uint32_t cl_id, uint32_t cl_revision);

// ---- The client's list of downloaded shelves ----------------------------------------------------

// Reads "manifest.db" of the project folder into `manifest_db_entries`. A list of data version 6
// or lower discards the shelves it names (manifest and chunk files) and is rewritten from the
// cache. False when the file exists but cannot be read or parsed (ERROR, the list as read).
bool vesk_project_load_manifest_db(Vesk_Project *project, std::vector<Vesk_Manifest_Db_Entry> &manifest_db_entries);
// Writes the entries as the whole file through the safe save.
bool vesk_project_save_manifest_db(Vesk_Project *project, const std::vector<Vesk_Manifest_Db_Entry> &manifest_db_entries);
// When a manifest was loaded since the last save: one entry per cached manifest.
bool vesk_project_save_manifest_db(Vesk_Project *project);
