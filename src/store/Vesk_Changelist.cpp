// Changelists of a project: their states, the registry of changelist entries with the commit
// bookkeeping that orders the project's history ("cl.db"), the changelist and revision files of
// the "cls/" tree, the text forms of changelist and shelf ids, and the history queries built on
// the commit links.
#include "store/Vesk_Changelist.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <unordered_set>

#include "Debug_Helper.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "store/Vesk_Manifest.h"
#include "base/Vesk_Print.h"
#include "store/Vesk_Project.h"
#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"

namespace {

std::string cl_db_path(const Vesk_Project *project) { return project->path + "cl.db"; }

// The entries are found by position and the history walks follow links towards older ids, so a
// list breaking either rule cannot be used.
bool cl_entry_is_sound(const Vesk_Changelist_Entry &e, uint32_t expected_id) {
    return e.cl_id == expected_id && e.prev_committed_cl_id < e.cl_id && e.project_prev_committed_cl_id < e.cl_id;
}

}  // namespace

// =================================================================================================
// States and freeing
// =================================================================================================

std::string_view vesk_cl_state_tprint(const Vesk_Changelist *cl) {
    switch (cl->state) {
    case Vesk_Changelist_State::SHELVED: return "Shelved";
    case Vesk_Changelist_State::COMMITTED:
        if (cl->linked_id == 0) return "Committed";
        return vesk_tprint("Committed (working shelf %)", vesk_cl_id_tprint(cl->linked_id));
    case Vesk_Changelist_State::COMMITTED_LATER:
        if (cl->linked_id == 0) return "Shelved (committed later)";
        return vesk_tprint("Shelved (committed as %)", vesk_cl_id_tprint(cl->linked_id));
    case Vesk_Changelist_State::DELETED: return "Deleted";
    default: return "Created";
    }
}

bool vesk_changelist_can_shelve(const Vesk_Changelist *cl) {
    return cl->transient_state == Vesk_Changelist_Transient_State::IDLE &&
           (cl->state == Vesk_Changelist_State::CREATED || cl->state == Vesk_Changelist_State::SHELVED);
}

bool vesk_changelist_can_commit(const Vesk_Changelist *cl) {
    return cl->state == Vesk_Changelist_State::SHELVED && cl->transient_state == Vesk_Changelist_Transient_State::IDLE;
}

void vesk_cl_revision_free(Vesk_Changelist_Revision *revision) { dv_free(*revision); }

void vesk_cl_free(Vesk_Changelist *cl) {
    for (Vesk_Changelist_Revision &r : cl->revisions) vesk_cl_revision_free(&r);
    std::vector<Vesk_Changelist_Revision>().swap(cl->revisions);
    // The committed revision is a copy of its own here, not shared with the list.
    vesk_cl_revision_free(&cl->committed_revision);
}

// =================================================================================================
// Id text forms
// =================================================================================================

std::string_view vesk_cl_id_tprint(uint32_t cl_id) {
    char digits[16];
    auto r = std::to_chars(digits, digits + sizeof digits, cl_id);
    int64_t n = r.ptr - digits;
    std::string out;
    out.reserve((size_t)(n + n / 3));
    for (int64_t i = 0; i < n; i++) {
        if (i > 0 && (n - i) % 3 == 0) out.push_back('.');
        out.push_back(digits[i]);
    }
    return vesk_tcopy(out);
}

std::string_view vesk_shelf_id_tprint(uint32_t cl_id, uint32_t cl_revision) {
    if (cl_revision == 0) return vesk_tprint("[cl:%]", vesk_cl_id_tprint(cl_id));
    return vesk_tprint("[cl:%#%]", vesk_cl_id_tprint(cl_id), cl_revision);
}

std::string_view vesk_shelf_id_tprint(Vesk_Shelf_Id shelf_id) {
    return vesk_shelf_id_tprint(shelf_id.cl_id, shelf_id.cl_revision);
}

namespace {

// Digits with "." and "_" skipped. False for any other character or a value beyond 32 bits;
// `any_digit` tells whether a digit was seen.
bool parse_grouped_digits(std::string_view text, uint32_t &out, bool &any_digit) {
    uint64_t value = 0;
    any_digit = false;
    for (char c : text) {
        if (c == '.' || c == '_') continue;
        if (c < '0' || c > '9') return false;
        value = value * 10 + (uint64_t)(c - '0');
        if (value > UINT32_MAX) return false;
        any_digit = true;
    }
    out = (uint32_t)value;
    return true;
}

// The largest id not above `head` whose decimal text ends with `suffix` ("." and "_" skipped).
bool resolve_star_suffix(uint32_t head, std::string_view suffix, uint32_t &out) {
    char h[16];
    auto r = std::to_chars(h, h + sizeof h, head);
    int64_t len = r.ptr - h;
    int64_t p = len - 1;
    for (int64_t i = (int64_t)suffix.size() - 1; i >= 0; i--) {
        char c = suffix[(size_t)i];
        if (c == '.' || c == '_') continue;
        if (c < '0' || c > '9') return false;
        if (p < 0) return false;
        if (h[p] < c) {
            if (p == 0) return false;
            int64_t q = p - 1;
            while (q >= 0 && h[q] == '0') h[q--] = '9';
            if (q < 0) return false;
            h[q]--;
        }
        h[p] = c;
        p--;
    }
    uint64_t value = 0;
    for (int64_t i = 0; i < len; i++) value = value * 10 + (uint64_t)(h[i] - '0');
    out = (uint32_t)value;
    return true;
}

}  // namespace

uint32_t vesk_string_to_cl_id(std::string_view str) {
    uint32_t value = 0;
    bool any_digit = false;
    if (str.empty() || !parse_grouped_digits(str, value, any_digit) || !any_digit) return 0;
    return value;
}

Vesk_Shelf_Id vesk_string_to_shelf_id(const Vesk_Project *project, const Vesk_Branch *branch, uint32_t current_cl_id,
                                      std::string_view str, bool is_valid_only_if_exists) {
    if (str.empty()) return {};
    size_t colon = str.find(':');
    std::string_view cl_part = str.substr(0, colon);
    std::string_view rev_part = colon == std::string_view::npos ? std::string_view() : str.substr(colon + 1);
    std::string lower(cl_part);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');

    uint32_t branch_head = branch ? branch->info.head_cl_id : 0;
    uint32_t project_head = project ? project->cl_db.head_cl_id : 0;
    uint32_t cl_id = 0;
    if (lower == "0" || lower == "head" || lower == "latest") {
        cl_id = branch_head;
    } else if (lower == "current") {
        cl_id = current_cl_id;
    } else if (lower == "*") {
        cl_id = project_head;
    } else if (!lower.empty() && lower[0] == '*') {
        if (!resolve_star_suffix(project_head, std::string_view(lower).substr(1), cl_id)) return {};
    } else if (!lower.empty()) {
        bool any_digit = false;
        if (!parse_grouped_digits(lower, cl_id, any_digit)) return {};
    }

    uint32_t revision = 0;
    if (!rev_part.empty()) {
        bool any_digit = false;
        if (!parse_grouped_digits(rev_part, revision, any_digit)) return {};
    }
    if (is_valid_only_if_exists && (!project || cl_id == 0 || cl_id > project->cl_db.cl_entries.size())) return {};
    return {cl_id, revision};
}

// =================================================================================================
// The registry
// =================================================================================================

namespace {

// Known to the registry and not committed there.
bool is_unregistered_commit(const Vesk_Project *project, uint32_t cl_id) {
    const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, cl_id);
    return entry && entry->commit_id == 0;
}

// The entry of a changelist made for a commit under a new id that never completed becomes a
// placeholder: the id stays taken (ids never move), but it belongs to no branch or user, so no
// history lists it and nothing can be shelved into it. The cl file keeps the empty changelist.
// False (entry unchanged) when cl.db cannot be saved.
bool abandon_cl_entry(Vesk_Project *project, uint32_t cl_id, uint32_t made_for) {
    Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, cl_id);
    if (!entry || entry->commit_id != 0) return false;
    Vesk_Changelist_Entry before = *entry;
    *entry = Vesk_Changelist_Entry{};
    entry->cl_id = cl_id;
    if (!vesk_project_save_cl_db(project)) {
        *entry = before;
        return false;
    }
    vesk_log(Vesk_Log_Level::WARN, "% was made for a commit of % that never completed; its id is left unused",
             vesk_cl_id_tprint(cl_id), vesk_cl_id_tprint(made_for));
    return true;
}

// A commit writes the "cl" files of its changelists first and "cl.db" last: the registry is where
// a commit comes to exist. A file claiming a commit that the registry does not hold was left by a
// commit killed before that point, and goes back to what it was before the commit. True when
// `cl` changed and must be saved.
bool undo_unregistered_commit(Vesk_Project *project, Vesk_Changelist &cl) {
    using S = Vesk_Changelist_State;
    const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, cl.id);
    if (!entry) return false;
    std::string first_revision(vesk_project_get_cl_revision_path_talloc(project, cl.id, 1, ""));
    std::error_code ec;
    if (cl.state == S::CREATED && cl.num_revisions == 0) {
        // A revision folder of a changelist never shelved holds the partial copies of a commit (or
        // shelve) killed before it wrote the changelist file: nothing refers to them.
        if (std::filesystem::exists(first_revision, ec)) {
            vesk_log(Vesk_Log_Level::WARN, "Removing % left by an unfinished commit or shelve of %", first_revision,
                     vesk_cl_id_tprint(cl.id));
            std::filesystem::remove_all(first_revision, ec);
            vesk_project_get_manifest_cache(project).manifests.erase(Vesk_Shelf_Id{cl.id, 1});
        }
        // Made for a commit under a new id that never completed (the link names the changelist it
        // was committing): its id is given up.
        if (cl.linked_id == 0 || !abandon_cl_entry(project, cl.id, cl.linked_id)) return false;
        cl.linked_id = 0;
        return true;
    }
    bool unregistered_commit = cl.state == S::COMMITTED && entry->commit_id == 0;
    bool unregistered_partner =
        cl.state == S::COMMITTED_LATER && cl.linked_id != 0 && is_unregistered_commit(project, cl.linked_id);
    if (!unregistered_commit && !unregistered_partner) return false;

    std::string_view was = vesk_cl_state_tprint(&cl);
    uint32_t made_for = cl.linked_id;
    if (unregistered_commit && cl.linked_id != 0) {
        // The new changelist of a commit under a new id: its copy of the content goes, it stays an
        // empty changelist (its id is taken in the registry).
        cl.state = S::CREATED;
        cl.num_revisions = 0;
        std::filesystem::remove_all(first_revision, ec);
        vesk_project_get_manifest_cache(project).manifests.erase(Vesk_Shelf_Id{cl.id, 1});
    } else {
        cl.state = S::SHELVED;
    }
    Vesk_Changelist fresh;
    cl.linked_id = 0;
    vesk_cl_revision_free(&cl.committed_revision);
    cl.committed_revision = fresh.committed_revision;
    cl.commit_time = fresh.commit_time;
    for (Vesk_Changelist_Revision &r : cl.revisions) vesk_cl_revision_free(&r);
    cl.revisions.clear();  // the committed revision as loaded; the shelved ones load on demand
    // The commit may have recorded another author; the registry still has the owner from before.
    cl.owner = entry->owner_id;
    vesk_log(Vesk_Log_Level::WARN,
             "% was saved as \"%\" by a commit that never reached the changelist registry, back to \"%\"",
             vesk_cl_id_tprint(cl.id), was, vesk_cl_state_tprint(&cl));
    // The new changelist gives up its id; while the registry cannot say so, the link stays as the
    // mark of a leftover, and the next load tries again.
    if (unregistered_commit && made_for != 0 && !abandon_cl_entry(project, cl.id, made_for)) cl.linked_id = made_for;
    return true;
}

}  // namespace

Vesk_Changelist_Entry *vesk_project_get_cl_entry(Vesk_Project *project, uint32_t cl_id) {
    if (cl_id == 0 || cl_id > project->cl_db.cl_entries.size()) return nullptr;
    return &project->cl_db.cl_entries[cl_id - 1];
}

const Vesk_Changelist_Entry *vesk_project_get_cl_entry(const Vesk_Project *project, uint32_t cl_id) {
    if (cl_id == 0 || cl_id > project->cl_db.cl_entries.size()) return nullptr;
    return &project->cl_db.cl_entries[cl_id - 1];
}

Vesk_Changelist *vesk_project_get_cl(Vesk_Project *project, uint32_t cl_id) {
    if (cl_id == 0 || cl_id > project->cl_db.cl_entries.size()) return nullptr;
    auto it = project->cls_loaded.find(cl_id);
    if (it != project->cls_loaded.end()) {
        it->second.last_access_time = vesk_tick_get_start();
        return &it->second;
    }
    Vesk_Changelist cl;
    if (!vesk_project_load_cl(project, cl_id, cl)) return nullptr;
    if (project->role == Vesk_Store_Role::SERVER && undo_unregistered_commit(project, cl)) vesk_project_save_cl(project, &cl);
    auto [stored, inserted] = project->cls_loaded.emplace(cl_id, std::move(cl));
    stored->second.last_access_time = vesk_tick_get_start();
    return &stored->second;
}

Vesk_Changelist *vesk_project_add_cl(Vesk_Project *project, const Vesk_Changelist &cl) {
    auto [stored, inserted] = project->cls_loaded.emplace(cl.id, cl);
    assert_and_break(inserted);
    stored->second.last_access_time = vesk_tick_get_start();
    return &stored->second;
}

bool vesk_project_add_cl_entry(Vesk_Project *project, const Vesk_Changelist_Entry &entry) {
    auto &entries = project->cl_db.cl_entries;
    bool is_newer = entry.cl_id > entries.size();
    assert_and_break(is_newer);
    if (!is_newer || !cl_entry_is_sound(entry, entry.cl_id)) return false;
    if (entry.cl_id == entries.size() + 1) {
        project->cl_db.last_synced_cl_id = entry.cl_id;
    } else {
        while (entries.size() + 1 < entry.cl_id) {
            Vesk_Changelist_Entry placeholder;
            placeholder.cl_id = (uint32_t)entries.size() + 1;
            entries.push_back(placeholder);
        }
    }
    entries.push_back(entry);
    return true;
}

bool vesk_project_add_cl_entries(Vesk_Project *project, std::span<const Vesk_Changelist_Entry> new_cl_entries) {
    auto &db = project->cl_db;
    // How many entries stay once the unsynced tail is dropped.
    size_t kept = db.cl_entries.size();
    while (kept > 0 && db.cl_entries[kept - 1].cl_id > db.last_synced_cl_id) kept--;
    if (kept == 0 && new_cl_entries.empty()) {
        assert_and_break(false);
        return false;
    }
    for (size_t i = 0; i < new_cl_entries.size(); i++) {
        if (!cl_entry_is_sound(new_cl_entries[i], (uint32_t)(kept + i + 1))) {
            vesk_log(Vesk_Log_Level::ERROR, "Refused cl entries for % from %: they do not continue the synced entries",
                     vesk_project_id_tprint(project->data.id), vesk_cl_id_tprint((uint32_t)kept + 1));
            return false;
        }
    }
    if (!db.cl_entries.empty() && db.cl_entries.back().cl_id > db.last_synced_cl_id) {
        vesk_log(Vesk_Log_Level::DEBUG, "Clearing cl entries up to % (% entries)", db.last_synced_cl_id,
                 db.cl_entries.back().cl_id - db.last_synced_cl_id);
    }
    db.cl_entries.resize(kept);
    db.cl_entries.insert(db.cl_entries.end(), new_cl_entries.begin(), new_cl_entries.end());
    db.last_synced_cl_id = db.cl_entries.empty() ? 0 : db.cl_entries.back().cl_id;
    return true;
}

Vesk_Changelist *vesk_project_create_cl(Vesk_Project *project, Vesk_Branch *branch, uint32_t user_id) {
    auto &db = project->cl_db;
    uint32_t id = (uint32_t)db.cl_entries.size() + 1;
    uint32_t previous_synced = db.last_synced_cl_id;
    Vesk_Changelist_Entry entry;
    entry.cl_id = id;
    entry.branch_id = branch->data.id;
    entry.owner_id = user_id;
    vesk_project_add_cl_entry(project, entry);
    if (!vesk_project_save_cl_db(project)) {
        // Nothing refers to the new id yet: take it back so memory matches the file.
        db.cl_entries.pop_back();
        db.last_synced_cl_id = previous_synced;
        return nullptr;
    }
    Vesk_Changelist cl;
    cl.id = id;
    cl.branch_id = branch->data.id;
    cl.owner = user_id;
    cl.state = Vesk_Changelist_State::CREATED;
    return vesk_project_add_cl(project, cl);
}

bool vesk_project_take_back_cl(Vesk_Project *project, uint32_t cl_id) {
    auto &db = project->cl_db;
    if (cl_id == 0 || cl_id != db.cl_entries.size() || db.cl_entries.back().commit_id != 0) return false;
    Vesk_Changelist_Entry entry = db.cl_entries.back();
    uint32_t previous_synced = db.last_synced_cl_id;
    db.cl_entries.pop_back();
    db.last_synced_cl_id = std::min<uint32_t>(previous_synced, (uint32_t)db.cl_entries.size());
    if (!vesk_project_save_cl_db(project)) {
        db.cl_entries.push_back(entry);
        db.last_synced_cl_id = previous_synced;
        return false;
    }
    // Beyond the registry now: the next changelist made takes the id and writes its files anew.
    auto it = project->cls_loaded.find(cl_id);
    if (it != project->cls_loaded.end()) {
        vesk_cl_free(&it->second);
        project->cls_loaded.erase(it);
    }
    std::error_code ec;
    std::filesystem::remove_all(std::string(vesk_project_get_cl_path_talloc(project, cl_id, "")), ec);
    vesk_project_get_manifest_cache(project).manifests.erase(Vesk_Shelf_Id{cl_id, 1});
    return true;
}

bool vesk_project_cl_is_abandoned(const Vesk_Project *project, const Vesk_Changelist *cl) {
    const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, cl->id);
    bool placeholder = entry && entry->branch_id == 0 && entry->commit_id == 0;
    bool marked_leftover = cl->state == Vesk_Changelist_State::CREATED && cl->linked_id != 0;
    return placeholder || marked_leftover;
}

void vesk_project_settle_unfinished_commits(Vesk_Project *project) {
    if (project->role != Vesk_Store_Role::SERVER) return;
    const auto &entries = project->cl_db.cl_entries;
    for (uint32_t id = project->cl_db.head_cl_id + 1; id <= entries.size(); id++) {
        const Vesk_Changelist_Entry &e = entries[id - 1];
        if (e.commit_id == 0 && e.branch_id != 0) vesk_project_get_cl(project, id);  // loading settles it
    }
}

bool vesk_project_set_cl_committed(Vesk_Project *project, Vesk_Changelist *cl) {
    auto &db = project->cl_db;
    Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, cl->id);
    bool head_is_older = db.head_cl_id < cl->id;
    assert_and_break(entry != nullptr && head_is_older);
    // Commits are registered in increasing id order and only for known ids; anything else would
    // break both chains.
    if (!entry || !head_is_older) return false;

    {
        entry->owner_id = cl->owner;
        Vesk_Branch *branch = vesk_project_get_branch(project, entry->branch_id);
        bool branch_ok = branch != nullptr && branch->info.head_cl_id < cl->id;
        assert_and_break(branch_ok);
        if (branch_ok) {
            const Vesk_Changelist_Entry *head = vesk_project_get_cl_entry(project, db.head_cl_id);
            if (head) {
                entry->project_prev_committed_cl_id = head->cl_id;
                entry->project_commit_id = head->project_commit_id + 1;
                const Vesk_Changelist_Entry *branch_head = vesk_project_get_cl_entry(project, branch->info.head_cl_id);
                if (branch_head) {
                    entry->prev_committed_cl_id = branch_head->cl_id;
                    entry->commit_id = branch_head->commit_id + 1;
                } else {
                    entry->prev_committed_cl_id = 0;
                    entry->commit_id = 1;
                }
            } else {
                entry->project_prev_committed_cl_id = 0;
                entry->project_commit_id = 1;
                entry->prev_committed_cl_id = 0;
                entry->commit_id = 1;
            }
            branch->info.head_cl_id = cl->id;
        }
    }

    bool saved = true;
    for (const Vesk_Merge &m : cl->committed_revision.merges) {
        const Vesk_Changelist_Entry *merged = vesk_project_get_cl_entry(project, m.cl_id);
        Vesk_Branch *merged_branch = merged ? vesk_project_get_branch(project, merged->branch_id) : nullptr;
        assert_and_break(merged_branch != nullptr);
        if (!merged_branch) continue;
        if (merged_branch->info.merged_to_cl_id < cl->id) {
            merged_branch->info.merged_to_cl_id = cl->id;
            std::string folder(vesk_project_get_branch_path_talloc(project, merged_branch->data.id));
            saved = vesk_branch_save(merged_branch, project, folder) && saved;
        }
    }
    db.head_cl_id = cl->id;
    return saved;
}

Vesk_Changelist *vesk_project_get_previous_committed_cl(Vesk_Project *project, uint32_t cl_id) {
    const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, cl_id);
    if (!entry || entry->prev_committed_cl_id == 0) return nullptr;
    return vesk_project_get_cl(project, entry->prev_committed_cl_id);
}

bool vesk_project_load_cl_db(Vesk_Project *project) {
    std::string path = cl_db_path(project);
    Vesk_Dv_File file;
    bool refused = false;
    if (!vesk_project_read_store_file(project, path, Dv_Type::BINARY, file, refused)) return !refused;

    Vesk_Changelist_Db db;
    int64_t offset = file.offset;
    bool ok = read_binary(vesk_dv_file_bytes(file), offset, db) && offset == (int64_t)file.buffer.size();
    for (size_t i = 0; ok && i < db.cl_entries.size(); i++) ok = cl_entry_is_sound(db.cl_entries[i], (uint32_t)i + 1);
    ok = ok && db.head_cl_id <= db.cl_entries.size() && db.last_synced_cl_id <= db.cl_entries.size();
    if (!ok) {
        vesk_project_refuse_file(project, path, "Failed to deserialize %");
        return false;
    }
    project->cl_db.head_cl_id = db.head_cl_id;
    project->cl_db.cl_entries = std::move(db.cl_entries);
    project->cl_db.last_synced_cl_id = db.last_synced_cl_id;

    if (file.dv <= 6) {
        // Loading brings each changelist and revision file to the current version.
        uint32_t n = (uint32_t)project->cl_db.cl_entries.size();
        for (uint32_t id = 1; id <= n; id++) {
            Vesk_Changelist *cl = vesk_project_get_cl(project, id);
            if (!cl) continue;
            for (uint32_t r = 1; r <= cl->num_revisions; r++) vesk_project_load_cl_revision(project, cl, r);
        }
        vesk_log_file_upgrade(path, file.dv);
        return vesk_project_save_cl_db(project);
    }
    return true;
}

bool vesk_project_save_cl_db(Vesk_Project *project) {
    std::string path = cl_db_path(project);
    if (!vesk_project_may_save_file(project, path)) return false;
    std::string bytes;
    write_dv(bytes, DATA_VERSION, Dv_Type::BINARY);
    size_t header = bytes.size();
    bytes.resize(header + (size_t)dv_binary_size(project->cl_db));
    int64_t offset = (int64_t)header;
    if (!write_binary(std::span<uint8_t>((uint8_t *)bytes.data(), bytes.size()), offset, project->cl_db)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", path);
        return false;
    }
    return vesk_file_save(path, bytes);
}

int64_t vesk_project_free_old_cls(Vesk_Project *project, double max_life_time) {
    double now = vesk_tick_get_start();
    int64_t count = 0;
    for (auto it = project->cls_loaded.begin(); it != project->cls_loaded.end();) {
        // A shelve, shelf removal or commit in progress keeps its record: reloaded from the file it
        // would come back IDLE and let other work in.
        bool busy = it->second.transient_state != Vesk_Changelist_Transient_State::IDLE;
        if (!busy && now - it->second.last_access_time > max_life_time) {
            vesk_cl_free(&it->second);
            it = project->cls_loaded.erase(it);
            count++;
        } else {
            ++it;
        }
    }
    return count;
}

// =================================================================================================
// Changelist files
// =================================================================================================

std::string_view vesk_project_get_cl_path_talloc(const Vesk_Project *project, uint32_t cl_id, std::string_view sub_path) {
    return vesk_tprint("%cls/%0%", project->path, vesk_cl_id_to_path_talloc(cl_id), sub_path);
}

std::string_view vesk_project_get_cl_revision_path_talloc(const Vesk_Project *project, uint32_t cl_id,
                                                          uint32_t cl_revision, std::string_view sub_path) {
    return vesk_tprint("%cls/%0%/%", project->path, vesk_cl_id_to_path_talloc(cl_id), cl_revision, sub_path);
}

namespace {

std::string_view folder_of(std::string_view path) {
    size_t end = path.size();
    if (end > 0 && path[end - 1] == '/') end--;
    size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    if (slash == std::string_view::npos) return {};
    return path.substr(0, slash + 1);
}

}  // namespace

bool vesk_project_save_cl(Vesk_Project *project, const Vesk_Changelist *cl) {
    std::string path(vesk_project_get_cl_path_talloc(project, cl->id, "cl"));
    std::string_view folder = folder_of(path);
    if (!vesk_create_directory_recursive(folder)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to create directory %, couldn't save %", folder, path);
        return false;
    }
    vesk_log(Vesk_Log_Level::DEBUG, "Opening: %", path);
    if (!vesk_project_may_save_file(project, path)) return false;
    return vesk_write_dv(path, *cl, "cl");
}

bool vesk_project_save_cl_revision(Vesk_Project *project, const Vesk_Changelist *cl,
                                   const Vesk_Changelist_Revision *cl_revision) {
    std::string path(vesk_project_get_cl_revision_path_talloc(project, cl->id, cl_revision->revision, "cl_revision"));
    std::string_view folder = folder_of(path);
    if (!vesk_create_directory_recursive(folder)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to create directory % to save %", folder, path);
        return false;
    }
    if (!vesk_project_may_save_file(project, path)) return false;
    return vesk_write_dv(path, *cl_revision, "cl_revision");
}

bool vesk_project_load_cl(Vesk_Project *project, uint32_t cl_id, Vesk_Changelist &cl) {
    cl = Vesk_Changelist{};
    std::string path(vesk_project_get_cl_path_talloc(project, cl_id, "cl"));
    Vesk_Dv_File file;
    bool refused = false;
    if (!vesk_project_read_store_file(project, path, Dv_Type::TEXT, file, refused)) return false;
    int64_t offset = file.offset;
    bool ok = vesk_store_read_property(file.buffer, offset, "cl", cl) && vesk_store_rest_is_blank(file.buffer, offset) &&
              cl.id == cl_id;
    if (!ok) {
        cl = Vesk_Changelist{};
        vesk_project_refuse_file(project, path, "Failed to load %");
        return false;
    }
    cl.revisions.clear();
    cl.transient_state = Vesk_Changelist_Transient_State::IDLE;
    cl.last_access_time = 0;
    if (cl.state == Vesk_Changelist_State::COMMITTED) cl.revisions.push_back(cl.committed_revision);

    if (file.dv <= 6) {
        if (cl.state == Vesk_Changelist_State::COMMITTED) {
            vesk_project_save_cl_revision(project, &cl, &cl.committed_revision);
            // Loading a manifest rewrites an older one in the current form; the server sends shelf
            // contents through its manifests, so it upgrades them with their changelists.
            if (project->role == Vesk_Store_Role::SERVER) vesk_project_load_manifest(project, cl.id, cl.committed_revision.revision);
        }
        vesk_log_file_upgrade(path, file.dv);
        vesk_project_save_cl(project, &cl);
    }
    return true;
}

Vesk_Changelist_Revision *vesk_project_load_cl_revision(Vesk_Project *project, Vesk_Changelist *cl, uint32_t cl_revision) {
    if (cl_revision == 0 || cl_revision > cl->num_revisions) return nullptr;
    for (size_t i = cl->revisions.size(); i > 0; i--)
        if (cl->revisions[i - 1].revision == cl_revision) return &cl->revisions[i - 1];

    std::string path(vesk_project_get_cl_revision_path_talloc(project, cl->id, cl_revision, "cl_revision"));
    Vesk_Dv_File file;
    bool refused = false;
    if (!vesk_project_read_store_file(project, path, Dv_Type::TEXT, file, refused)) return nullptr;
    Vesk_Changelist_Revision revision;
    int64_t offset = file.offset;
    bool ok = vesk_store_read_property(file.buffer, offset, "cl_revision", revision) &&
              vesk_store_rest_is_blank(file.buffer, offset) && revision.revision == cl_revision;
    if (!ok) {
        vesk_project_refuse_file(project, path, "Failed to load %");
        return nullptr;
    }
    auto at = std::find_if(cl->revisions.begin(), cl->revisions.end(),
                           [&](const Vesk_Changelist_Revision &r) { return r.revision > cl_revision; });
    at = cl->revisions.insert(at, std::move(revision));
    if (file.dv <= 6) {
        if (project->role == Vesk_Store_Role::SERVER) vesk_project_load_manifest(project, cl->id, cl_revision);
        vesk_log_file_upgrade(path, file.dv);
        vesk_project_save_cl_revision(project, cl, &*at);
    }
    return &*at;
}

// =================================================================================================
// History queries
// =================================================================================================

uint32_t vesk_project_find_closest_cl_id(Vesk_Project *project, uint32_t from_cl_id, uint32_t to_branch_id) {
    std::unordered_set<uint32_t> visited;
    for (uint32_t id = from_cl_id; id != 0;) {
        visited.insert(id);
        if (Vesk_Changelist *cl = vesk_project_get_cl(project, id))
            for (const Vesk_Merge &m : cl->committed_revision.merges) visited.insert(m.cl_id);
        const Vesk_Changelist_Entry *e = vesk_project_get_cl_entry(project, id);
        if (!e) break;
        id = e->prev_committed_cl_id;
    }

    const Vesk_Branch *branch = vesk_project_get_branch(project, to_branch_id);
    if (!branch) return 0;
    const auto &entries = project->cl_db.cl_entries;
    uint32_t start = 0;
    for (size_t i = entries.size(); i > 0; i--) {
        const Vesk_Changelist_Entry &e = entries[i - 1];
        if ((e.commit_id != 0 && e.branch_id == to_branch_id) || e.cl_id == branch->data.root_cl_id) {
            start = e.cl_id;
            break;
        }
    }
    for (uint32_t id = start; id != 0;) {
        if (visited.count(id)) return id;
        const Vesk_Changelist_Entry *e = vesk_project_get_cl_entry(project, id);
        if (!e) return 0;
        id = e->prev_committed_cl_id;
    }
    return 0;
}

std::span<Vesk_Changelist_Asset_Revision> vesk_project_get_cl_assets_talloc(Vesk_Project *project, uint32_t cl_id) {
    const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, cl_id);
    if (!entry) return {};
    Vesk_Branch *branch = vesk_project_get_branch(project, entry->branch_id);
    assert_and_break(branch != nullptr);
    if (!branch) return {};
    if (branch->load_state != Vesk_Branch_Load_State::LOADED) {
        std::string folder(vesk_project_get_branch_path_talloc(project, branch->data.id));
        vesk_branch_init(branch, project, folder);
    }
    bool loaded = branch->load_state == Vesk_Branch_Load_State::LOADED;
    assert_and_break(loaded);
    if (!loaded || branch->assets.empty()) return {};

    auto *out = (Vesk_Changelist_Asset_Revision *)vesk_talloc((int64_t)(branch->assets.size() * sizeof(Vesk_Changelist_Asset_Revision)));
    size_t count = 0;
    for (const auto &[id, asset] : branch->assets) {
        auto [revision, number] = vesk_asset_get_revision_for_cl(&asset, cl_id);
        if (!revision || revision->is_deleted) continue;
        new (&out[count++]) Vesk_Changelist_Asset_Revision{id, *revision};
    }
    return {out, count};
}
