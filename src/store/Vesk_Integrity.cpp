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
    check.hash_state = XXH64_createState();
    if (!check.hash_state || !vesk_stream_reader_init_decoding(check.reader)) {
        vesk_integrity_check_deinit(check);
        return false;
    }
    return true;
}

void vesk_integrity_check_deinit(Vesk_Server_Integrity_Check &check) {
    if (check.hash_state) XXH64_freeState(check.hash_state);
    check.hash_state = nullptr;
    vesk_stream_reader_free(check.reader);
}

// ---- The check of one shelf ---------------------------------------------------------------------

namespace {

struct Integrity_Run {
    Vesk_Project *project;
    Vesk_Server_Integrity_Check &check;
    uint64_t connection_id;
    std::string reason;  // set by the first failure
};

// Reads and hashes the stored stream of one entry; false with the reason set.
bool run_check_stream(Integrity_Run &run, const Vesk_Changelist_Manifest_Entry &entry, uint64_t &checksum) {
    Vesk_Server_Integrity_Check &c = run.check;
    bool finished = false;
    bool ok = vesk_stream_reader_open(c.reader, run.project, c.current_shelf_id, entry);
    XXH64_reset(c.hash_state, VESK_CONTENT_CHECKSUM_SEED);
    while (ok && !finished) {
        std::span<const uint8_t> decoded;
        ok = vesk_stream_reader_next_block(c.reader, decoded, finished);
        if (ok) XXH64_update(c.hash_state, decoded.data(), decoded.size());
    }
    if (!ok) {
        run.reason = c.reader.failure;
        return false;
    }
    checksum = XXH64_digest(c.hash_state);
    return true;
}

}  // namespace

Vesk_Integrity_Verdict vesk_project_check_integrity(Vesk_Project *project, Vesk_Server_Integrity_Check &check,
                                                    uint64_t connection_id) {
    Integrity_Run run{project, check, connection_id, {}};
    Vesk_Shelf_Id asked = check.current_shelf_id;
    auto log_line = [&](Vesk_Log_Level level, const std::string &text) {
        if (connection_id != 0) vesk_log(level, "[conn:%] %", connection_id, text);
        else vesk_log(level, "%", text);
    };
    auto fail = [&](uint32_t asset_id) {
        log_line(Vesk_Log_Level::ERROR, vesk_print("[FAILED] % failed integrity check: %", vesk_shelf_id_tprint(asked), run.reason));
        vesk_stream_reader_close(check.reader);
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
        if (manifest_exists) {
            // Not even a revision without content passes on a manifest that cannot be read.
            run.reason = vesk_print("Couldn't load manifest %", manifest_file);
            return fail(0);
        }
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
    vesk_stream_reader_close(check.reader);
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
    }
    vesk_stream_reader_close(check.reader);
    log_line(Vesk_Log_Level::INFO, vesk_print("[  OK  ] % passed integrity check", vesk_shelf_id_tprint(check.current_shelf_id)));
    check.current_shelf_id = asked;
    return {Vesk_Changelist_Integrity::PASSED, 0};
}
