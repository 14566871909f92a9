// Shelf manifests, the project's manifest cache, the packing check and the client's list of
// downloaded shelves (see the header for the file layouts).
#include "store/Vesk_Manifest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Debug_Helper.h"
#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "store/Vesk_Project.h"
#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"

// ---- Helpers ------------------------------------------------------------------------------------

static Vesk_Time manifest_time_add_seconds(Vesk_Time t, double seconds) {
    __int128 v = ((__int128)t.high << 64) | (__int128)t.low;
    v += (__int128)(seconds * 1e6) * (__int128)1000000000;
    return Vesk_Time{(uint64_t)v, (int64_t)(v >> 64)};
}

static bool manifest_time_at_or_before(Vesk_Time a, Vesk_Time b) {
    if (a.high != b.high) return a.high < b.high;
    return a.low <= b.low;
}

static std::string manifest_path(Vesk_Project *project, uint32_t cl_id, uint32_t cl_revision) {
    return std::string(vesk_project_get_cl_revision_path_talloc(project, cl_id, cl_revision, VESK_MANIFEST_FILE_NAME));
}

Vesk_Manifest_Cache &vesk_project_get_manifest_cache(Vesk_Project *project) {
    if (!project->cl_db.manifests) project->cl_db.manifests = std::make_shared<Vesk_Manifest_Cache>();
    return *project->cl_db.manifests;
}

// ---- Manifests ----------------------------------------------------------------------------------

void vesk_manifest_build_index(Vesk_Changelist_Manifest *manifest) {
    manifest->asset_to_entry.clear();
    manifest->asset_to_entry.reserve(manifest->entries.size());
    for (size_t i = 0; i < manifest->entries.size(); i++)
        manifest->asset_to_entry.emplace(manifest->entries[i].asset_id, (int64_t)i);
}

// Parses a whole manifest file. False for anything that is not exactly a manifest.
static bool manifest_parse(const Vesk_Dv_File &file, Vesk_Changelist_Manifest &manifest) {
    bool header_ok = (file.dv == 0 && file.offset == 0) ||
                     (file.dv_type == Dv_Type::BINARY && file.dv != 0 && file.dv <= DATA_VERSION);
    if (!header_ok) return false;
    std::span<const uint8_t> bytes = vesk_dv_file_bytes(file);
    int64_t offset = file.offset;
    if ((int64_t)bytes.size() - offset < 8) return false;
    if (!read_binary(bytes, offset, manifest.shelf_id)) return false;
    if (!read_binary(bytes, offset, manifest.entries)) return false;
    return offset == (int64_t)bytes.size();
}

Vesk_Changelist_Manifest *vesk_project_load_manifest(Vesk_Project *project, uint32_t cl_id, uint32_t cl_revision) {
    Vesk_Manifest_Cache &cache = vesk_project_get_manifest_cache(project);
    Vesk_Shelf_Id shelf_id{cl_id, cl_revision};
    auto it = cache.manifests.find(shelf_id);
    if (it == cache.manifests.end()) {
        std::string path = manifest_path(project, cl_id, cl_revision);
        vesk_log(Vesk_Log_Level::DEBUG, "Loading Manifest: %", path);
        Vesk_Dv_File file;
        Vesk_Changelist_Manifest manifest;
        manifest.shelf_id = shelf_id;
        if (vesk_read_dv(path, file)) {
            if (!manifest_parse(file, manifest)) {
                vesk_log(Vesk_Log_Level::ERROR, "Failed to load %", path);
                return nullptr;
            }
            vesk_manifest_build_index(&manifest);
            if (file.dv < DATA_VERSION) {
                vesk_log_file_upgrade(path, file.dv);
                vesk_project_save_manifest(project, &manifest);
            }
        } else if (file.state != Vesk_Dv_File_State::MISSING) {
            vesk_log(Vesk_Log_Level::ERROR, "Failed to load %", path);
            return nullptr;
        }
        // Cached under the id the file holds.
        Vesk_Shelf_Id key = manifest.shelf_id;
        it = cache.manifests.find(key);
        if (it == cache.manifests.end()) it = cache.manifests.emplace(key, std::move(manifest)).first;
    }
    it->second.time_expires = manifest_time_add_seconds(vesk_time_get_real_time(), VESK_MANIFEST_LIFE_TIME_SECONDS);
    project->cl_db.manifests_dirty = true;
    return &it->second;
}

bool vesk_project_save_manifest(Vesk_Project *project, const Vesk_Changelist_Manifest *manifest) {
    if (!manifest) return true;
    std::string path = manifest_path(project, manifest->shelf_id.cl_id, manifest->shelf_id.cl_revision);
    vesk_log(Vesk_Log_Level::DEBUG, "Saving Manifest %", path);
    std::vector<uint8_t> buffer((size_t)(23 + 24 * manifest->entries.size()), 0);
    int64_t offset = 0;
    bool ok = write_dv(std::span<uint8_t>(buffer), offset, DATA_VERSION, Dv_Type::BINARY) &&
              write_binary(std::span<uint8_t>(buffer), offset, manifest->shelf_id) &&
              write_binary(std::span<uint8_t>(buffer), offset, manifest->entries) && offset == (int64_t)buffer.size();
    if (!ok) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", path);
        return false;
    }
    return vesk_file_save(path, std::string_view((const char *)buffer.data(), buffer.size()));
}

bool vesk_project_add_manifest(Vesk_Project *project, Vesk_Changelist_Manifest &manifest) {
    Vesk_Manifest_Cache &cache = vesk_project_get_manifest_cache(project);
    Vesk_Shelf_Id shelf_id = manifest.shelf_id;
    if (cache.manifests.count(shelf_id)) {
        vesk_log(Vesk_Log_Level::ERROR, "Trying to add a manifest to cl % revision % but there's already one, ignoring",
                 shelf_id.cl_id, shelf_id.cl_revision);
        return false;
    }
    auto it = cache.manifests.emplace(shelf_id, std::move(manifest)).first;
    vesk_manifest_build_index(&it->second);
    if (!vesk_project_save_manifest(project, &it->second)) {
        manifest = std::move(it->second);
        cache.manifests.erase(it);
        return false;
    }
    return true;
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

Vesk_Changelist_Manifest_Entry *vesk_project_get_manifest_entry(Vesk_Project *project, uint32_t cl_id,
                                                                uint32_t cl_revision, uint32_t asset_id) {
    return vesk_manifest_get_entry(vesk_project_load_manifest(project, cl_id, cl_revision), asset_id);
}

Vesk_Changelist_Manifest_Entry *vesk_project_get_manifest_entry(Vesk_Project *project, Vesk_Shelve_Asset shelve_asset) {
    return vesk_project_get_manifest_entry(project, shelve_asset.cl_id, shelve_asset.cl_revision, shelve_asset.asset_id);
}

void vesk_manifest_free(Vesk_Changelist_Manifest *manifest) {
    manifest->entries.clear();
    manifest->entries.shrink_to_fit();
    manifest->asset_to_entry.clear();
    manifest->asset_to_entry.rehash(0);
}

int64_t vesk_project_free_old_manifests(Vesk_Project *project, double max_life_time) {
    Vesk_Manifest_Cache &cache = vesk_project_get_manifest_cache(project);
    Vesk_Time now = vesk_time_get_real_time();
    int64_t freed = 0;
    for (auto it = cache.manifests.begin(); it != cache.manifests.end();) {
        // The latest load was 24 h before time_expires.
        Vesk_Time last_load = manifest_time_add_seconds(it->second.time_expires, -(double)VESK_MANIFEST_LIFE_TIME_SECONDS);
        bool is_old = max_life_time < 0 || manifest_time_at_or_before(manifest_time_add_seconds(last_load, max_life_time), now);
        if (is_old) {
            vesk_manifest_free(&it->second);
            it = cache.manifests.erase(it);
            freed++;
        } else {
            ++it;
        }
    }
    return freed;
}

std::string_view vesk_project_get_manifest_chunk_path_talloc(Vesk_Project *project, uint32_t cl_id,
                                                             uint32_t cl_revision, int64_t manifest_chunk) {
    assert_and_break(cl_revision != 0, "Chunk path asked for revision 0 of cl %", cl_id);
    std::string path(vesk_project_get_cl_revision_path_talloc(project, cl_id, cl_revision, ""));
    path += std::to_string(manifest_chunk);
    return vesk_tcopy(path);
}

bool vesk_project_remove_manifest_files(Vesk_Project *project, uint32_t cl_id, uint32_t cl_revision) {
    std::string folder(vesk_project_get_cl_revision_path_talloc(project, cl_id, cl_revision, ""));
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return error == std::errc::no_such_file_or_directory;
    bool ok = true;
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::string name = it->path().filename().string();
        bool is_chunk = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
        if (name != VESK_MANIFEST_FILE_NAME && !is_chunk) continue;
        std::error_code remove_error;
        if (!std::filesystem::remove(it->path(), remove_error)) ok = false;
    }
    if (error) ok = false;
    // Fails harmlessly while the revision's record is still there.
    std::filesystem::remove(folder, error);
    return ok;
}

// ---- Packing check ------------------------------------------------------------------------------

// The length of a chunk file from the opened file; false when it cannot be opened.
static bool manifest_chunk_length(const std::string &path, int64_t &length) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    struct stat st;
    bool ok = fstat(fileno(f), &st) == 0;
    fclose(f);
    if (ok) length = (int64_t)st.st_size;
    return ok;
}

bool vesk_project_validate_manifest(Vesk_Project *project, uint32_t cl_id, uint32_t cl_revision) {
    Vesk_Changelist_Manifest *manifest = vesk_project_load_manifest(project, cl_id, cl_revision);
    if (!manifest) {
        vesk_log(Vesk_Log_Level::ERROR, "[DATA CHECK FAIL] Manifest for shelve {%,%} coudln't be loaded", cl_id, cl_revision);
        return false;
    }
    auto measure = [&](int64_t chunk, int64_t &length) {
        std::string path(vesk_project_get_manifest_chunk_path_talloc(project, cl_id, cl_revision, chunk));
        if (manifest_chunk_length(path, length)) return true;
        vesk_log(Vesk_Log_Level::ERROR, "[DATA CHECK FAIL] Manifest for shelve {%,%} expected chunk % but couldn't open %",
                 cl_id, cl_revision, chunk, path);
        return false;
    };
    int64_t c = 0;
    int64_t o = 0;
    for (size_t i = 0; i < manifest->entries.size(); i++) {
        const Vesk_Changelist_Manifest_Entry &e = manifest->entries[i];
        if (e.chunk != c) {
            int64_t length = 0;
            if (!measure(c, length)) return false;
            if (length != o) {
                vesk_log(Vesk_Log_Level::ERROR,
                         "[DATA CHECK FAIL] Manifest for shelve {%,%} expected chunk % with size % but the file system is "
                         "reporting %",
                         cl_id, cl_revision, c, o, length);
                return false;
            }
            int64_t old_c = c;
            c = c + 1;
            if (e.chunk != c) {
                vesk_log(Vesk_Log_Level::ERROR, "[DATA CHECK FAIL] Manifest for shelve {%,%} went from chunk % to chunk %",
                         cl_id, cl_revision, old_c, e.chunk);
                return false;
            }
            if (length + e.size < VESK_MAX_CHUNK_SIZE) {
                vesk_log(Vesk_Log_Level::ERROR,
                         "[DATA CHECK FAIL] Manifest for shelve {%,%} bumped chunk to % but offset + size was still smaller "
                         "than max chunk size (% < %)",
                         cl_id, cl_revision, c, length + e.size, VESK_MAX_CHUNK_SIZE);
                return false;
            }
            o = 0;
        }
        if (e.offset != o) {
            vesk_log(Vesk_Log_Level::ERROR, "[DATA CHECK FAIL] Manifest for shelve {%,%} expected offset % but found % on entry index %",
                     cl_id, cl_revision, o, e.offset, i);
            return false;
        }
        if (e.size < 0) {
            vesk_log(Vesk_Log_Level::ERROR, "[DATA CHECK FAIL] Manifest for shelve {%,%} has size % on entry index %", cl_id,
                     cl_revision, e.size, i);
            return false;
        }
        o += e.size;
    }
    int64_t length = 0;
    if (!measure(c, length)) return false;
    if (length != o) {
        vesk_log(Vesk_Log_Level::ERROR,
                 "[DATA CHECK FAIL] Manifest for shelve {%,%} expected chunk % with size % but the file system is reporting %",
                 cl_id, cl_revision, c, o, length);
        return false;
    }
    return true;
}

// ---- The client's list of downloaded shelves ----------------------------------------------------

// The list belongs to clients; a server never keeps one.
static void manifest_db_assert_client(const Vesk_Project *project) {
    assert_and_break(project->role == Vesk_Store_Role::CLIENT, "The manifest db is only used by clients");
}

bool vesk_project_load_manifest_db(Vesk_Project *project, std::vector<Vesk_Manifest_Db_Entry> &manifest_db_entries) {
    manifest_db_assert_client(project);
    std::string path = project->path + std::string(VESK_MANIFEST_DB_FILE_NAME);
    Vesk_Dv_File file;
    if (!vesk_read_dv(path, file)) {
        if (file.state == Vesk_Dv_File_State::MISSING) return true;
        vesk_log(Vesk_Log_Level::ERROR, "Failed to load %", path);
        return false;
    }
    if (file.state == Vesk_Dv_File_State::NEWER || (file.dv != 0 && file.dv_type != Dv_Type::TEXT)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to load %", path);
        return false;
    }
    bool ok = true;
    int64_t offset = file.offset;
    if (!read_text(std::string_view(file.buffer), offset, manifest_db_entries, 0, false, false)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to load manifest db entries");
        ok = false;
    }
    if (file.dv < DATA_VERSION) {
        int64_t purged = 0;
        for (const Vesk_Manifest_Db_Entry &e : manifest_db_entries) {
            if (e.shelf_id.cl_revision == 0) continue;
            std::string mpath = manifest_path(project, e.shelf_id.cl_id, e.shelf_id.cl_revision);
            if (access(mpath.c_str(), F_OK) != 0 || unlink(mpath.c_str()) != 0) continue;
            purged++;
            // The chunk files 0, 1, 2, ... until the first that is not there.
            for (int64_t chunk = 0;; chunk++) {
                std::string cpath(vesk_project_get_manifest_chunk_path_talloc(project, e.shelf_id.cl_id, e.shelf_id.cl_revision, chunk));
                if (unlink(cpath.c_str()) != 0) break;
            }
        }
        manifest_db_entries.clear();
        if (purged > 0) vesk_log(Vesk_Log_Level::INFO, "Force purged % manifests since we're upgrading data version", purged);
        // Only a list that was read whole is replaced.
        if (ok) {
            project->cl_db.manifests_dirty = true;
            vesk_log_file_upgrade(path, file.dv);
            vesk_project_save_manifest_db(project);
        }
    }
    return ok;
}

bool vesk_project_save_manifest_db(Vesk_Project *project, const std::vector<Vesk_Manifest_Db_Entry> &manifest_db_entries) {
    manifest_db_assert_client(project);
    std::string path = project->path + std::string(VESK_MANIFEST_DB_FILE_NAME);
    return vesk_write_dv(path, manifest_db_entries, "manifests");
}

bool vesk_project_save_manifest_db(Vesk_Project *project) {
    if (!project->cl_db.manifests_dirty) return true;
    Vesk_Manifest_Cache &cache = vesk_project_get_manifest_cache(project);
    std::vector<Vesk_Manifest_Db_Entry> entries;
    entries.reserve(cache.manifests.size());
    for (const auto &[shelf_id, manifest] : cache.manifests) entries.push_back({shelf_id, manifest.time_expires});
    if (!vesk_project_save_manifest_db(project, entries)) return false;
    project->cl_db.manifests_dirty = false;
    return true;
}
