// The integrity check of a shelf's stored contents (see the header).
#include "store/Vesk_Integrity.h"

#include <sys/stat.h>
#include <xxhash.h>

#include <cerrno>

#include <cstring>
#include <string>

#include "Debug_Helper.h"
#include "store/Vesk_Asset.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "store/Vesk_Manifest.h"
#include "store/Vesk_Project.h"

bool vesk_integrity_check_init(Vesk_Server_Integrity_Check &check) {
    vesk_integrity_check_deinit(check);
    check.buffer.assign((size_t)VESK_INTEGRITY_BUFFER_SIZE, 0);
    check.hash_state = XXH64_createState();
    if (!check.hash_state || !vesk_decompressor_alloc(64, 4, &check.decompressor)) {
        vesk_integrity_check_deinit(check);
        return false;
    }
    return true;
}

void vesk_integrity_check_deinit(Vesk_Server_Integrity_Check &check) {
    if (check.chunk_file) fclose(check.chunk_file);
    check.chunk_file = nullptr;
    check.chunk = -1;
    if (check.hash_state) XXH64_freeState(check.hash_state);
    check.hash_state = nullptr;
    vesk_decompressor_free(&check.decompressor);
    check.buffer.clear();
    check.buffer.shrink_to_fit();
}

// ---- The check of one shelf ---------------------------------------------------------------------

namespace {

struct Integrity_Run {
    Vesk_Project *project;
    Vesk_Server_Integrity_Check &check;
    uint64_t connection_id;
    std::string chunk_path;
    std::string reason;  // set by the first failure
};

template <typename... Args>
bool run_fail(Integrity_Run &run, std::string_view format, const Args &...args) {
    run.reason = vesk_print(format, args...);
    return false;
}

// Moves the unread bytes to the front and reads as much as fits behind them.
bool run_refill(Integrity_Run &run) {
    Vesk_Server_Integrity_Check &c = run.check;
    if (c.buffer_size > 0) {
        bool fits = c.buffer_size <= (int64_t)c.buffer.size() / 2;
        assert_and_break(fits, "% unread bytes left in the integrity buffer", c.buffer_size);
        if (!fits) return run_fail(run, "Couldn't reset buffer to read from chunk file %", run.chunk_path);
        std::memmove(c.buffer.data(), c.buffer.data() + c.buffer_offset, (size_t)c.buffer_size);
    }
    c.buffer_offset = 0;
    size_t room = c.buffer.size() - (size_t)c.buffer_size;
    size_t n = fread(c.buffer.data() + c.buffer_size, 1, room, c.chunk_file);
    if (n == 0) return run_fail(run, "Couldn't read from chunk file %", run.chunk_path);
    c.buffer_size += (int64_t)n;
    return true;
}

void run_consume(Vesk_Server_Integrity_Check &c, int64_t count) {
    c.buffer_offset += count;
    c.buffer_size -= count;
}

// Reads and hashes the stored stream of one entry; false with the reason set.
bool run_check_stream(Integrity_Run &run, const Vesk_Changelist_Manifest_Entry &entry, uint64_t &checksum) {
    Vesk_Server_Integrity_Check &c = run.check;
    if (!vesk_manifest_entry_is_sound(entry))
        return run_fail(run, "The manifest entry of % is damaged (chunk %, offset %, size %)",
                        vesk_asset_id_tprint(entry.asset_id), entry.chunk, entry.offset, entry.size);
    if (entry.chunk != c.chunk) {
        if (c.chunk_file) fclose(c.chunk_file);
        c.chunk_file = nullptr;
        c.chunk = entry.chunk;
        run.chunk_path = std::string(vesk_project_get_manifest_chunk_path_talloc(
            run.project, c.current_shelf_id.cl_id, c.current_shelf_id.cl_revision, entry.chunk));
        c.chunk_offset = 0;
        c.buffer_offset = 0;
        c.buffer_size = 0;
        c.chunk_file = fopen(run.chunk_path.c_str(), "rb");
        if (!c.chunk_file) return run_fail(run, "Couldn't open chunk file %", run.chunk_path);
    }
    if (c.chunk_offset != entry.offset) {
        c.chunk_offset = entry.offset;
        c.buffer_offset = 0;
        c.buffer_size = 0;
        if (fseeko(c.chunk_file, (off_t)entry.offset, SEEK_SET) != 0)
            return run_fail(run, "Couldn't set position to % on chunk file %", entry.offset, run.chunk_path);
    }
    XXH64_reset(c.hash_state, VESK_CONTENT_CHECKSUM_SEED);
    std::string_view asset = vesk_asset_id_tprint(entry.asset_id);
    int64_t bytes_left = entry.size;
    while (bytes_left > 0) {
        if (c.buffer_size < 4) {
            if (!run_refill(run)) return false;
            if (c.buffer_size < 4)
                return run_fail(run, "Couldn't read the compressed block size for % from chunk file %", asset, run.chunk_path);
        }
        int32_t n = 0;
        std::memcpy(&n, c.buffer.data() + c.buffer_offset, 4);
        run_consume(c, 4);
        if (bytes_left < 4)
            return run_fail(run, "% was supposed to have % bytes, but we read more than that while trying to read compressed block size",
                            asset, entry.size);
        if (n <= 0)
            return run_fail(run, "Read corrupted compressed size block with % bytes for % from chunk file %", n, asset,
                            run.chunk_path);
        if (c.buffer_size < n) {
            if (n >= VESK_INTEGRITY_MAX_UNBUFFERED_BLOCK)
                return run_fail(run, "Read corrupted compressed size block with % bytes for % from chunk file %", n, asset,
                                run.chunk_path);
            if (!run_refill(run)) return false;
            if (c.buffer_size < n)
                return run_fail(run, "Couldn't read the compressed block with % bytes for % from chunk file %", n, asset,
                                run.chunk_path);
        }
        std::span<const uint8_t> decoded;
        if (!vesk_decompress(&c.decompressor, std::span<const uint8_t>(c.buffer.data() + c.buffer_offset, (size_t)n),
                             nullptr, &decoded))
            return run_fail(run, "Couldn't decompress block read for % from chunk file %", asset, run.chunk_path);
        run_consume(c, n);
        bytes_left -= 4 + (int64_t)n;
        if (bytes_left < 0)
            return run_fail(run, "% was supposed to have % bytes, but we read more than that while trying to read compressed block",
                            asset, entry.size);
        XXH64_update(c.hash_state, decoded.data(), decoded.size());
    }
    checksum = XXH64_digest(c.hash_state);
    return true;
}

}  // namespace

Vesk_Integrity_Verdict vesk_project_check_integrity(Vesk_Project *project, Vesk_Server_Integrity_Check &check,
                                                    uint64_t connection_id) {
    Integrity_Run run{project, check, connection_id, {}, {}};
    Vesk_Shelf_Id asked = check.current_shelf_id;
    auto log_line = [&](Vesk_Log_Level level, const std::string &text) {
        if (connection_id != 0) vesk_log(level, "[conn:%] %", connection_id, text);
        else vesk_log(level, "%", text);
    };
    auto fail = [&](uint32_t asset_id) {
        log_line(Vesk_Log_Level::ERROR, vesk_print("[FAILED] % failed integrity check: %", vesk_shelf_id_tprint(asked), run.reason));
        if (check.chunk_file) fclose(check.chunk_file);
        check.chunk_file = nullptr;
        check.chunk = -1;
        check.current_shelf_id = asked;
        return Vesk_Integrity_Verdict{Vesk_Changelist_Integrity::FAILED, asset_id};
    };

    Vesk_Changelist *cl = vesk_project_get_cl(project, asked.cl_id);
    if (!cl) {
        run.reason = "Tried to check it but the changelist does not exist";
        return fail(0);
    }
    uint32_t revision_number = asked.cl_revision;
    if (revision_number == 0)
        revision_number = cl->state == Vesk_Changelist_State::COMMITTED ? cl->committed_revision.revision : cl->num_revisions;
    Vesk_Changelist_Revision *revision = vesk_project_load_cl_revision(project, cl, revision_number);
    if (!revision) {
        run.reason = "Couldn't load changelist revision";
        return fail(0);
    }
    // A copy: loading the manifest may load other records of the project.
    std::vector<Vesk_Asset_Change> changes = revision->changes;

    const Vesk_Asset_Change *first_stored = nullptr;
    for (const Vesk_Asset_Change &change : changes)
        if (change.size > 0 && change.type != Vesk_Asset_Change_Type::DEL) {
            first_stored = &change;
            break;
        }
    std::string manifest_file(vesk_project_get_cl_revision_path_talloc(project, asked.cl_id, revision_number, VESK_MANIFEST_FILE_NAME));
    struct stat st;
    bool manifest_exists = stat(manifest_file.c_str(), &st) == 0 || errno != ENOENT;
    Vesk_Changelist_Manifest *manifest =
        manifest_exists ? vesk_project_load_manifest(project, asked.cl_id, revision_number) : nullptr;
    if (!manifest) {
        if (first_stored) {
            run.reason = vesk_print("Couldn't load manifest, but this changelist had changes which should have been saved (e.g. %)",
                                    vesk_asset_id_tprint(first_stored->asset_id));
            return fail(0);
        }
        if (manifest_exists) return {Vesk_Changelist_Integrity::PASSED, 0};
    }
    // Every change with content must have a stored stream.
    if (manifest) {
        for (const Vesk_Asset_Change &change : changes) {
            if (change.size <= 0 || change.type == Vesk_Asset_Change_Type::DEL) continue;
            if (!vesk_manifest_get_entry(manifest, change.asset_id)) {
                run.reason = vesk_print("No stored content for % in the manifest", vesk_asset_id_tprint(change.asset_id));
                return fail(change.asset_id);
            }
        }
    }

    check.current_shelf_id = {asked.cl_id, revision_number};
    check.buffer_offset = 0;
    check.buffer_size = 0;
    check.chunk = -1;
    check.chunk_offset = 0;
    size_t s = 0;
    std::vector<Vesk_Changelist_Manifest_Entry> entries = manifest ? manifest->entries : std::vector<Vesk_Changelist_Manifest_Entry>{};
    for (const Vesk_Changelist_Manifest_Entry &entry : entries) {
        uint64_t checksum = 0;
        if (!run_check_stream(run, entry, checksum)) return fail(entry.asset_id);
        const Vesk_Asset_Change *found = nullptr;
        size_t found_at = 0;
        for (size_t i = s; i < changes.size(); i++) {
            if (i == s && changes[i].size == 0) {
                s++;
                if (changes[i].asset_id != entry.asset_id) continue;
            }
            if (changes[i].asset_id == entry.asset_id) {
                found = &changes[i];
                found_at = i;
                break;
            }
        }
        if (!found) {
            run.reason = vesk_print("Checksum for % failed. Computed % but couldn't find any entry for it in the changelist revision",
                                    vesk_asset_id_tprint(entry.asset_id), checksum);
            return fail(entry.asset_id);
        }
        if (found->checksum != checksum) {
            run.reason = vesk_print("Checksum for % failed. Expected % and computed %", vesk_asset_id_tprint(entry.asset_id),
                                    found->checksum, checksum);
            return fail(entry.asset_id);
        }
        if (found_at == s) s++;
        check.chunk_offset += entry.size;
    }
    if (check.chunk_file) fclose(check.chunk_file);
    check.chunk_file = nullptr;
    check.chunk = -1;
    log_line(Vesk_Log_Level::INFO, vesk_print("[  OK  ] % passed integrity check", vesk_shelf_id_tprint(check.current_shelf_id)));
    check.current_shelf_id = asked;
    return {Vesk_Changelist_Integrity::PASSED, 0};
}
