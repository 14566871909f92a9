// Shelf manifests: where each stored stream of a shelved revision lies in the revision's chunk
// files. The file names, sizes and lifetimes, and the procedures on a manifest alone (its index,
// its entries); loading, saving and caching a project's manifests, the packing check of a manifest
// against its chunk files and the client's list of downloaded shelves ("manifest.db") are the
// project's, in Vesk_Project.h.
//
// "manifest": "dvb" + u32 7, u32 cl_id, u32 cl_revision, s64 n, then n entries of 24 bytes
// {u32 asset_id, s32 chunk, s64 offset, s64 size}. Chunk files "0", "1", ... beside it hold the
// stored streams back to back, without header.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "store/Vesk_Changelist.h"

constexpr std::string_view VESK_MANIFEST_FILE_NAME = "manifest";
constexpr std::string_view VESK_MANIFEST_DB_FILE_NAME = "manifest.db";
constexpr int64_t VESK_MANIFEST_LIFE_TIME_SECONDS = 86400;
constexpr int64_t VESK_MAX_CHUNK_SIZE = 4294967296;  // a stream opens the next chunk past this

// ---- Manifest entries ---------------------------------------------------------------------------

Vesk_Changelist_Manifest_Entry *vesk_manifest_get_entry(Vesk_Changelist_Manifest *manifest, uint32_t asset_id);
// False for an entry that cannot point into a chunk file (a negative chunk, offset or size): a
// damaged manifest, never something to read by.
bool vesk_manifest_entry_is_sound(const Vesk_Changelist_Manifest_Entry &entry);
// (Re)builds `asset_to_entry` from the entries.
void vesk_manifest_build_index(Vesk_Changelist_Manifest *manifest);
void vesk_manifest_free(Vesk_Changelist_Manifest *manifest);
