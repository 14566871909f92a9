// Manifests: the asset-to-entry index of a loaded manifest, the lookup through it and the
// soundness of an entry (see the header for the file layouts). Loading, saving and caching a
// project's manifests, the packing check and the client's list are in Vesk_Project.cpp.
#include "store/Vesk_Manifest.h"

// ---- Manifests ----------------------------------------------------------------------------------

void vesk_manifest_build_index(Vesk_Changelist_Manifest *manifest) {
    manifest->asset_to_entry.clear();
    manifest->asset_to_entry.reserve(manifest->entries.size());
    for (size_t i = 0; i < manifest->entries.size(); i++)
        manifest->asset_to_entry.emplace(manifest->entries[i].asset_id, (int64_t)i);
}

Vesk_Changelist_Manifest_Entry *vesk_manifest_get_entry(Vesk_Changelist_Manifest *manifest, uint32_t asset_id) {
    if (!manifest) return nullptr;
    auto it = manifest->asset_to_entry.find(asset_id);
    if (it == manifest->asset_to_entry.end() || it->second < 0 || it->second >= (int64_t)manifest->entries.size())
        return nullptr;
    return &manifest->entries[(size_t)it->second];
}

bool vesk_manifest_entry_is_sound(const Vesk_Changelist_Manifest_Entry &entry) {
    return entry.chunk >= 0 && entry.offset >= 0 && entry.size >= 0;
}

void vesk_manifest_free(Vesk_Changelist_Manifest *manifest) {
    manifest->entries.clear();
    manifest->entries.shrink_to_fit();
    manifest->asset_to_entry.clear();
    manifest->asset_to_entry.rehash(0);
}
