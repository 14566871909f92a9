// Projects of a repository folder and everything the store does on one project. The project list
// "project.db", loading and saving a project's databases in their order, project states, ids typed
// by users, and the guard that keeps any store file refused when loading from being saved over;
// then, a section each, what a project holds: its changelists (the registry "cl.db" with the
// commit bookkeeping, the changelist and revision files of "cls/", the history queries), its shelf
// manifests (the cache, the packing check, the client's "manifest.db"), its asset paths
// ("asset_path.db") and the first asset history of a branch with a root, its branch list
// ("branch.db"), its tags ("tag.db") and the integrity check of a shelf.
#include "store/Vesk_Project.h"

#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_set>

#include "Debug_Helper.h"
#include "Utf8.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"
#include "store/Vesk_Manifest.h"

// =================================================================================================
// Files refused when loading
// =================================================================================================
// A store file that exists but cannot be used is logged, remembered and never saved over.

void vesk_project_refuse_file(Vesk_Project *project, std::string_view file_path, std::string_view reason) {
    // Logged before the project is looked at, so a refusal without a project still reaches the
    // log. The reason is itself the format text: its % is where the path goes.
    vesk_log(Vesk_Log_Level::ERROR, reason, file_path);
    if (!project) return;
    // The log line is written at each refusal, but the path is remembered once. Paths are compared
    // as plain text, so the save of a file must build its path the same way as the load did, or
    // the guard in vesk_project_may_save_file misses it.
    for (const std::string &p : project->refused_files)
        if (p == file_path) return;
    project->refused_files.emplace_back(file_path);
}

// Savers of a project's databases ask this before they write. A null project may save:
// "project.db" belongs to no project, and its refusal is kept in `is_refused` of the project list
// instead.
bool vesk_project_may_save_file(Vesk_Project *project, std::string_view file_path) {
    if (!project) return true;
    for (const std::string &p : project->refused_files) {
        if (p == file_path) {
            vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", file_path);
            return false;
        }
    }
    return true;
}

// There are three outcomes. True means the file can be parsed from `file.offset`; false with
// `is_refused` unset means there is no such file; false with it set means the file exists but
// cannot be used, and it has been logged and remembered. Loaders therefore return `!refused`,
// which makes a missing file a successful load of an empty database.
bool vesk_project_read_store_file(Vesk_Project *project, std::string_view file_path, Dv_Type dv_type,
                                  Vesk_Dv_File &file, bool &is_refused) {
    is_refused = false;
    vesk_read_dv(file_path, file);
    switch (file.state) {
    case Vesk_Dv_File_State::MISSING: return false;
    case Vesk_Dv_File_State::CURRENT:
    case Vesk_Dv_File_State::OLDER:
        // A readable header is not enough: a text file where a binary one is expected (or the
        // reverse) would be handed to the wrong parser, so it is refused like a damaged one.
        if (file.dv_type == dv_type) return true;
        vesk_project_refuse_file(project, file_path, "File % has no valid data version header");
        break;
    default: vesk_project_refuse_file(project, file_path, vesk_dv_file_error_tprint(file_path, file)); break;
    }
    is_refused = true;
    return false;
}

// Loaders call this after their one property has been read, so that a file with anything more
// behind it counts as damaged. A rest of "\r\n" passes, a tab or a letter does not. An offset at
// or past the end is blank, a negative one starts at 0.
bool vesk_store_rest_is_blank(std::string_view buffer, int64_t offset) {
    for (size_t i = (size_t)(offset < 0 ? 0 : offset); i < buffer.size(); i++) {
        char c = buffer[i];
        if (c != '\n' && c != '\r' && c != ' ') return false;
    }
    return true;
}

// =================================================================================================
// The project list
// =================================================================================================
// The repository's list of projects, "project.db".

bool vesk_project_db_load(Vesk_Project_Db *project_db, std::string_view folder) {
    // The file name is appended as it is, so `folder` has to end in '/'.
    std::string path = std::string(folder) + "project.db";
    Vesk_Dv_File file;
    bool refused = false;
    // No project exists yet at this point, so null is passed and the refusal is kept in the list's
    // own flag, which vesk_project_db_save looks at.
    if (!vesk_project_read_store_file(nullptr, path, Dv_Type::TEXT, file, refused)) {
        if (refused) project_db->is_refused = true;
        return !refused;
    }
    std::vector<Vesk_Project_Data> list;
    int64_t offset = file.offset;
    bool ok = vesk_store_read_property(file.buffer, offset, "projects", list) &&
              vesk_store_rest_is_blank(file.buffer, offset);
    // Projects are found by position: a list whose ids are not 1, 2, 3, ... is damaged.
    for (size_t i = 0; ok && i < list.size(); i++) ok = list[i].id == i + 1;
    // Nothing has been added to `project_db` up to here, so a damaged list leaves the projects in
    // memory as they were.
    if (!ok) {
        vesk_project_refuse_file(nullptr, path, "Failed to load %");
        project_db->is_refused = true;
        return false;
    }

    // A project that fails to load does not stop the ones after it. It stays in the list, since
    // its position is its id, and the result only tells that something failed.
    bool all_loaded = true;
    // Room for the whole list is taken first, so adding a later project does not move those
    // already loaded.
    project_db->projects.reserve(project_db->projects.size() + list.size());
    for (Vesk_Project_Data &data : list) {
        project_db->projects.emplace_back();
        Vesk_Project &project = project_db->projects.back();
        project.data = std::move(data);
        // The role has to be set before vesk_project_load: loading changelists on a server also
        // undoes unfinished commits and upgrades shelf manifests.
        project.role = project_db->role;
        std::string project_folder = std::string(folder) + std::to_string(project.data.id) + "/";
        if (!vesk_project_load(&project, project_folder)) all_loaded = false;
    }
    // The list file is rewritten after its projects have been loaded, each of which upgrades its
    // own files. A project that failed above does not prevent this, because the save writes the
    // list records and none of the databases.
    if (file.dv <= 6) {
        vesk_log_file_upgrade(path, file.dv);
        if (!vesk_project_db_save(project_db, folder)) all_loaded = false;
    }
    return all_loaded;
}

// Writes the `data` record of each project in list order. The databases of the projects are saved
// separately through vesk_project_save.
bool vesk_project_db_save(Vesk_Project_Db *project_db, std::string_view folder) {
    std::string path = std::string(folder) + "project.db";
    if (project_db->is_refused) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", path);
        return false;
    }
    std::vector<Vesk_Project_Data> list;
    list.reserve(project_db->projects.size());
    for (const Vesk_Project &p : project_db->projects) list.push_back(p.data);
    if (!vesk_write_dv(path, list, "projects")) {
        vesk_log(Vesk_Log_Level::ERROR, "Couldn't save file %", path);
        return false;
    }
    return true;
}

// An id inside the list updates that project's record, an id past the end appends. The returned
// pointer points into the project vector, so the next add that grows it can make the pointer
// invalid.
Vesk_Project *vesk_project_db_add(Vesk_Project_Db *project_db, const Vesk_Project &project) {
    uint32_t id = project.data.id;
    auto &projects = project_db->projects;
    // Projects are found by position: id 0 has none.
    assert_and_break(id != 0);
    if (id == 0) return nullptr;
    // Just the record is replaced here. The paths, changelists, branches and tags already loaded
    // for this project stay, and those of the argument are ignored.
    if (id >= 1 && id <= projects.size()) {
        Vesk_Project &slot = projects[id - 1];
        slot.data = project.data;
        return &slot;
    }
    // The gap is filled with placeholders so that position and id keep matching. With 2 projects
    // and id 5, projects 3 and 4 are made here and the new one lands at index 4.
    while (projects.size() + 1 < id) {
        projects.emplace_back();
        projects.back().data.id = (uint32_t)projects.size();
        projects.back().role = project_db->role;
    }
    projects.push_back(project);
    projects.back().role = project_db->role;
    return &projects.back();
}

// Deletion is final: a deleted project stays deleted whatever is asked. The change is made in
// memory, and the caller saves the list.
void vesk_project_db_set_active(Vesk_Project_Db *project_db, uint32_t project_id, bool active) {
    Vesk_Project *p = vesk_project_db_get(project_db, project_id);
    if (!p || p->data.state == Vesk_Project_State::DELETED) return;
    p->data.state = active ? Vesk_Project_State::ACTIVE : Vesk_Project_State::INACTIVE;
}

// The project is marked and not erased, because erasing it would shift the ids of all later
// projects. True is returned just for the call that makes the change; an unknown or already
// deleted project gives false.
bool vesk_project_db_del(Vesk_Project_Db *project_db, uint32_t project_id) {
    Vesk_Project *p = vesk_project_db_get(project_db, project_id);
    if (!p || p->data.state == Vesk_Project_State::DELETED) return false;
    p->data.state = Vesk_Project_State::DELETED;
    return true;
}

// Id 1 is at index 0. Placeholders and deleted projects are returned too, so callers that care
// must look at the state.
Vesk_Project *vesk_project_db_get(Vesk_Project_Db *project_db, uint32_t project_id) {
    if (project_id == 0 || project_id > project_db->projects.size()) return nullptr;
    return &project_db->projects[project_id - 1];
}

// The first match in id order wins. Case is ignored for ASCII letters, and deleted projects are
// not skipped.
Vesk_Project *vesk_project_db_get(Vesk_Project_Db *project_db, std::string_view project_name) {
    for (Vesk_Project &p : project_db->projects)
        if (vesk_string_equals_ascii_nocase(p.data.name, project_name)) return &p;
    return nullptr;
}

// =================================================================================================
// One project
// =================================================================================================
// Loading and saving a project's databases in their order, its state and the text of its id.

bool vesk_project_load(Vesk_Project *project, std::string_view project_folder) {
    // The path builders of this file read `project->path`, so it is stored before any database is
    // loaded. It must end in '/', as names are appended directly.
    project->path = std::string(project_folder);
    // Branch upgrades read the asset paths and the registry, so those come first.
    bool ok = vesk_project_load_asset_path_db(project);
    // The call stands left of `&& ok` so that it runs even after an earlier failure. Written the
    // other way round, one bad database would keep the rest from loading.
    ok = vesk_project_load_cl_db(project) && ok;
    ok = vesk_project_load_branch_db(project) && ok;
    ok = vesk_project_load_tag_db(project) && ok;
    return ok;
}

// Creates the project folder when needed and writes the asset paths, the registry and the branch
// list. The tags have their own save, vesk_project_save_tag_db.
bool vesk_project_save(Vesk_Project *project) {
    if (!vesk_create_directory_recursive(project->path)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to create directory %", project->path);
        return false;
    }
    // This step writes nothing unless new ids were assigned since the last save. As in loading, a
    // failed step does not keep the next ones from running.
    bool ok = vesk_project_save_asset_path_db(project);
    ok = vesk_project_save_cl_db(project) && ok;
    ok = vesk_project_save_branch_db(project) && ok;
    return ok;
}

void vesk_project_set_state(Vesk_Project *project, Vesk_Project_State new_state) {
    if (project->data.state == Vesk_Project_State::DELETED) return;
    project->data.state = new_state;
}

constexpr Dv_Enum_Value<Vesk_Project_State> PROJECT_STATE_TEXTS[] = {
    DV_ENUM_TEXT(Vesk_Project_State, ACTIVE, "Active"),
    DV_ENUM_TEXT(Vesk_Project_State, INACTIVE, "Inactive"),
    DV_ENUM_TEXT(Vesk_Project_State, DELETED, "Deleted"),
};

std::string_view vesk_project_get_state_str_noalloc(Vesk_Project_State state) {
    return vesk_enum_text(PROJECT_STATE_TEXTS, state);
}

// Id 0 stands for no project, so it gets a fixed text in place of a number.
std::string_view vesk_project_id_tprint(uint32_t project_id) {
    if (project_id == 0) return "[project:unknown]";
    return vesk_tprint("[project:%]", project_id);
}

std::string_view vesk_project_get_branch_path_talloc(const Vesk_Project *project, uint32_t branch_id) {
    return vesk_tprint("%0%/", project->path, branch_id);
}

uint32_t vesk_string_to_project_id(std::string_view text) { return vesk_string_to_id<uint32_t>(text, 0); }

// =================================================================================================
// Changelists
// =================================================================================================
// The registry of changelist entries, the changelist and revision files, and the history queries.

// ---- The registry (cl.db) -----------------------------------------------------------------------

namespace {

// Load and save both take the path from here, which keeps its text identical for the list of
// refused files.
std::string cl_db_path(const Vesk_Project *project) { return project->path + "cl.db"; }

// The entries are found by position and the history walks follow links towards older ids, so a
// list breaking either rule cannot be used.
bool cl_entry_is_sound(const Vesk_Changelist_Entry &e, uint32_t expected_id) {
    // The links must be strictly smaller than the id, so each step of a history walk goes down and
    // the walk ends at 0. Entry 5 with a link to 5 is refused; a link of 0, meaning no earlier
    // commit, passes.
    return e.cl_id == expected_id && e.prev_committed_cl_id < e.cl_id && e.project_prev_committed_cl_id < e.cl_id;
}

// Known to the registry and not committed there.
bool is_unregistered_commit(const Vesk_Project *project, uint32_t cl_id) {
    // An id the registry does not hold at all gives false. Such a link is therefore not taken as
    // the sign of an unfinished commit.
    const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, cl_id);
    return entry && entry->commit_id == 0;
}

// The entry of a changelist made for a commit under a new id that never completed becomes a
// placeholder: the id stays taken (ids never move), but it belongs to no branch or user, so no
// history lists it and nothing can be shelved into it. The cl file keeps the empty changelist.
// False (entry unchanged) when cl.db cannot be saved.
bool abandon_cl_entry(Vesk_Project *project, uint32_t cl_id, uint32_t made_for) {
    // An entry with a commit id is part of the history and later commits may link to it, so it is
    // refused here.
    Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, cl_id);
    if (!entry || entry->commit_id != 0) return false;
    // Kept so that a failed save can put the entry back, and memory goes on matching "cl.db".
    Vesk_Changelist_Entry before = *entry;
    *entry = Vesk_Changelist_Entry{};
    // The id survives the reset because entries are found by position, and cl_entry_is_sound would
    // refuse the whole list on the next load otherwise.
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
    // A changelist without an entry cannot be judged against the registry, so it is left alone.
    const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, cl.id);
    if (!entry) return false;
    // Revision 1 is the folder that the copies of an unfinished commit lie in. The path is copied
    // to a string of its own because more temporary texts are made before its last use.
    std::string first_revision(vesk_project_get_cl_revision_path_talloc(project, cl.id, 1, ""));
    std::error_code ec;
    // A changelist that says CREATED without revisions should have no content. Two leftovers are
    // possible: files in the folder of revision 1, and a link to the changelist it was made for.
    if (cl.state == S::CREATED && cl.num_revisions == 0) {
        // A revision folder of a changelist never shelved holds the partial copies of a commit (or
        // shelve) killed before it wrote the changelist file: nothing refers to them.
        if (std::filesystem::exists(first_revision, ec)) {
            vesk_log(Vesk_Log_Level::WARN, "Removing % left by an unfinished commit or shelve of %", first_revision,
                     vesk_cl_id_tprint(cl.id));
            // A failure is taken by `ec` and does not stop the load. The folder is found again the
            // next time this changelist is loaded from its file.
            std::filesystem::remove_all(first_revision, ec);
            // The manifest cached for the removed folder goes too. It would describe streams that
            // are gone, and vesk_project_add_manifest would refuse a new manifest for the same
            // shelf.
            vesk_project_get_manifest_cache(project).manifests.erase(Vesk_Shelf_Id{cl.id, 1});
        }
        // Made for a commit under a new id that never completed (the link names the changelist it
        // was committing): its id is given up.
        if (cl.linked_id == 0 || !abandon_cl_entry(project, cl.id, cl.linked_id)) return false;
        // The link is cleared after the registry has given up the id. Had that failed, the return
        // above leaves the link in place as the mark to try again.
        cl.linked_id = 0;
        return true;
    }
    // Say 7 was being committed as new id 9 and "cl.db" was never written. File 9 says COMMITTED
    // with a link to 7, file 7 says COMMITTED_LATER with a link to 9, and entry 9 has commit id 0.
    // Loading 9 meets the first condition, loading 7 the second. The order does not matter,
    // because the abandoned entry 9 keeps commit id 0.
    bool unregistered_commit = cl.state == S::COMMITTED && entry->commit_id == 0;
    bool unregistered_partner =
        cl.state == S::COMMITTED_LATER && cl.linked_id != 0 && is_unregistered_commit(project, cl.linked_id);
    // The usual way out: a commit the registry knows, or a changelist that is in no commit at all.
    if (!unregistered_commit && !unregistered_partner) return false;

    // Taken now for the log line further down, as the state is about to change.
    std::string_view was = vesk_cl_state_tprint(&cl);
    // `linked_id` is cleared below, but the id is still needed to abandon the entry and to restore
    // the mark if that fails.
    uint32_t made_for = cl.linked_id;
    if (unregistered_commit && cl.linked_id != 0) {
        // The new changelist of a commit under a new id: its copy of the content goes, it stays an
        // empty changelist (its id is taken in the registry).
        cl.state = S::CREATED;
        // With no revisions left, vesk_project_load_cl_revision refuses every number, so nothing
        // asks for the folder removed on the next line.
        cl.num_revisions = 0;
        std::filesystem::remove_all(first_revision, ec);
        vesk_project_get_manifest_cache(project).manifests.erase(Vesk_Shelf_Id{cl.id, 1});
    } else {
        // This covers a changelist committed under its own id and the partner of a commit under a
        // new id. Both had shelved content before, and `num_revisions` still counts it.
        cl.state = S::SHELVED;
    }
    // A default changelist supplies the values for the fields that belong to a commit.
    Vesk_Changelist fresh;
    cl.linked_id = 0;
    vesk_cl_revision_free(&cl.committed_revision);
    cl.committed_revision = fresh.committed_revision;
    cl.commit_time = fresh.commit_time;
    // The revisions held in memory may include the committed one, which no longer exists as such.
    // Dropping them all makes vesk_project_load_cl_revision read the shelved ones from their
    // files.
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

// Ids start at 1 and entry n is at index n - 1; 0 and ids past the end give null. The pointer
// points into the entry vector, so adding or removing entries can make it invalid.
Vesk_Changelist_Entry *vesk_project_get_cl_entry(Vesk_Project *project, uint32_t cl_id) {
    if (cl_id == 0 || cl_id > project->cl_db.cl_entries.size()) return nullptr;
    return &project->cl_db.cl_entries[cl_id - 1];
}

const Vesk_Changelist_Entry *vesk_project_get_cl_entry(const Vesk_Project *project, uint32_t cl_id) {
    if (cl_id == 0 || cl_id > project->cl_db.cl_entries.size()) return nullptr;
    return &project->cl_db.cl_entries[cl_id - 1];
}

// Loaded changelists are kept in `cls_loaded` and read from disk on the first request. Null means
// the registry does not know the id or its file is missing or refused. The pointer is dead once
// vesk_project_free_old_cls or vesk_project_take_back_cl erases the record.
Vesk_Changelist *vesk_project_get_cl(Vesk_Project *project, uint32_t cl_id) {
    if (cl_id == 0 || cl_id > project->cl_db.cl_entries.size()) return nullptr;
    auto it = project->cls_loaded.find(cl_id);
    if (it != project->cls_loaded.end()) {
        // This time is what vesk_project_free_old_cls measures the age of a record by, so each use
        // keeps it loaded longer.
        it->second.last_access_time = vesk_tick_get_start();
        return &it->second;
    }
    Vesk_Changelist cl;
    if (!vesk_project_load_cl(project, cl_id, cl)) return nullptr;
    // Done before the record is stored in `cls_loaded`, so other code on a server sees a
    // changelist that agrees with the registry. A client does not hold the deciding registry and
    // takes the file as it is.
    if (project->role == Vesk_Store_Role::SERVER && undo_unregistered_commit(project, cl)) vesk_project_save_cl(project, &cl);
    auto [stored, inserted] = project->cls_loaded.emplace(cl_id, std::move(cl));
    stored->second.last_access_time = vesk_tick_get_start();
    return &stored->second;
}

// The id must not be loaded yet. If it is, the assertion reports it, the record already there
// stays, and the pointer returned is to that one.
Vesk_Changelist *vesk_project_add_cl(Vesk_Project *project, const Vesk_Changelist &cl) {
    auto [stored, inserted] = project->cls_loaded.emplace(cl.id, cl);
    assert_and_break(inserted);
    stored->second.last_access_time = vesk_tick_get_start();
    return &stored->second;
}

// Entries can be appended but not replaced: the id must lie past the end and its links must point
// to smaller ids. False means nothing was added.
bool vesk_project_add_cl_entry(Vesk_Project *project, const Vesk_Changelist_Entry &entry) {
    auto &entries = project->cl_db.cl_entries;
    bool is_newer = entry.cl_id > entries.size();
    assert_and_break(is_newer);
    if (!is_newer || !cl_entry_is_sound(entry, entry.cl_id)) return false;
    // The entry follows on directly, so the known list stays complete up to it and the synced mark
    // moves along.
    if (entry.cl_id == entries.size() + 1) {
        project->cl_db.last_synced_cl_id = entry.cl_id;
    } else {
        // The entry is ahead of its turn. With 3 entries and id 6, placeholders 4 and 5 are made
        // and the synced mark stays at 3, so the next vesk_project_add_cl_entries drops 4 to 6 and
        // takes the real ones.
        while (entries.size() + 1 < entry.cl_id) {
            Vesk_Changelist_Entry placeholder;
            placeholder.cl_id = (uint32_t)entries.size() + 1;
            entries.push_back(placeholder);
        }
    }
    entries.push_back(entry);
    return true;
}

// Takes the entries that follow the synced part of the registry. Whatever lies above
// `last_synced_cl_id` is provisional and is replaced by them.
bool vesk_project_add_cl_entries(Vesk_Project *project, std::span<const Vesk_Changelist_Entry> new_cl_entries) {
    auto &db = project->cl_db;
    // How many entries stay once the unsynced tail is dropped.
    size_t kept = db.cl_entries.size();
    while (kept > 0 && db.cl_entries[kept - 1].cl_id > db.last_synced_cl_id) kept--;
    // Nothing synced and nothing received would leave an empty registry, which is reported and
    // refused.
    if (kept == 0 && new_cl_entries.empty()) {
        assert_and_break(false);
        return false;
    }
    // All entries are checked before the registry is touched, so a refusal changes nothing. With 3
    // entries kept, the first new one must be 4, the next 5 and so on.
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
    // The provisional tail goes first. With 6 entries of which 3 are synced, the list shrinks to 3
    // and the new ones follow as 4, 5 and onwards.
    db.cl_entries.resize(kept);
    db.cl_entries.insert(db.cl_entries.end(), new_cl_entries.begin(), new_cl_entries.end());
    // The last id equals the number of entries, and everything in the list now counts as synced.
    db.last_synced_cl_id = db.cl_entries.empty() ? 0 : db.cl_entries.back().cl_id;
    return true;
}

// Takes the next free id, makes it lasting in "cl.db" and then puts an empty changelist in memory.
// The changelist's own file is not written here; the caller does that with vesk_project_save_cl.
// Null means the registry could not be saved.
Vesk_Changelist *vesk_project_create_cl(Vesk_Project *project, Vesk_Branch *branch, uint32_t user_id) {
    auto &db = project->cl_db;
    uint32_t id = (uint32_t)db.cl_entries.size() + 1;
    // Adding the entry moves the synced mark, because the new id follows on directly. Taking the
    // entry back therefore needs the old mark as well.
    uint32_t previous_synced = db.last_synced_cl_id;
    Vesk_Changelist_Entry entry;
    entry.cl_id = id;
    entry.branch_id = branch->data.id;
    entry.owner_id = user_id;
    // The entry keeps commit id 0, which is what marks a changelist as not committed throughout
    // this file.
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

// Undoes vesk_project_create_cl. This works for the last id alone and while it is uncommitted:
// removing one from the middle would shift the ids after it, and a committed one may be linked to.
bool vesk_project_take_back_cl(Vesk_Project *project, uint32_t cl_id) {
    auto &db = project->cl_db;
    if (cl_id == 0 || cl_id != db.cl_entries.size() || db.cl_entries.back().commit_id != 0) return false;
    Vesk_Changelist_Entry entry = db.cl_entries.back();
    uint32_t previous_synced = db.last_synced_cl_id;
    db.cl_entries.pop_back();
    // The mark may not point past the list. With 8 entries all synced it goes from 8 to 7; a mark
    // of 5 stays 5.
    db.last_synced_cl_id = std::min<uint32_t>(previous_synced, (uint32_t)db.cl_entries.size());
    // The registry is saved before any file is deleted. On failure the entry returns and the
    // changelist is still complete on disk.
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
    // An empty sub path names the changelist's whole folder, so its file and its revision folders
    // go together. An error is ignored, as nothing refers to them any more.
    std::filesystem::remove_all(std::string(vesk_project_get_cl_path_talloc(project, cl_id, "")), ec);
    // The next changelist gets this id again and would otherwise find a manifest that describes
    // the old content.
    vesk_project_get_manifest_cache(project).manifests.erase(Vesk_Shelf_Id{cl_id, 1});
    return true;
}

// An abandoned changelist shows in one of two ways: its entry is a placeholder without branch and
// commit, or its file still has the link that undo_unregistered_commit leaves when "cl.db" could
// not be saved.
bool vesk_project_cl_is_abandoned(const Vesk_Project *project, const Vesk_Changelist *cl) {
    const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, cl->id);
    bool placeholder = entry && entry->branch_id == 0 && entry->commit_id == 0;
    bool marked_leftover = cl->state == Vesk_Changelist_State::CREATED && cl->linked_id != 0;
    return placeholder || marked_leftover;
}

// Loads every changelist that an interrupted commit could have left behind, so the undo in
// vesk_project_get_cl runs for them now and not at the first request.
void vesk_project_settle_unfinished_commits(Vesk_Project *project) {
    if (project->role != Vesk_Store_Role::SERVER) return;
    const auto &entries = project->cl_db.cl_entries;
    // Commits are registered in increasing id order, so an unfinished one has an id above the
    // head. With head 10 and 13 entries, 11 to 13 are looked at. Placeholders have no branch and
    // are skipped.
    for (uint32_t id = project->cl_db.head_cl_id + 1; id <= entries.size(); id++) {
        const Vesk_Changelist_Entry &e = entries[id - 1];
        if (e.commit_id == 0 && e.branch_id != 0) vesk_project_get_cl(project, id);  // loading settles it
    }
}

// Links the changelist into two chains of commits, that of its branch and that of the project, and
// moves both heads. Registry changes stay in memory: the caller has to write "cl.db" afterwards,
// and that write is what makes the commit exist. False can also mean that a merged branch could
// not be saved.
bool vesk_project_set_cl_committed(Vesk_Project *project, Vesk_Changelist *cl) {
    auto &db = project->cl_db;
    Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, cl->id);
    bool head_is_older = db.head_cl_id < cl->id;
    assert_and_break(entry != nullptr && head_is_older);
    // Commits are registered in increasing id order and only for known ids; anything else would
    // break both chains.
    if (!entry || !head_is_older) return false;

    {
        // The commit may have been made under another user than the one who created the
        // changelist, so the entry takes the owner from the changelist.
        entry->owner_id = cl->owner;
        Vesk_Branch *branch = vesk_project_get_branch(project, entry->branch_id);
        bool branch_ok = branch != nullptr && branch->info.head_cl_id < cl->id;
        assert_and_break(branch_ok);
        if (branch_ok) {
            const Vesk_Changelist_Entry *head = vesk_project_get_cl_entry(project, db.head_cl_id);
            // Example: the project head is 12 with project commit 8, the branch head is 9 with
            // commit 3. Committing 14 gives links to 12 and 9, project commit 9 and branch commit
            // 4.
            if (head) {
                entry->project_prev_committed_cl_id = head->cl_id;
                entry->project_commit_id = head->project_commit_id + 1;
                const Vesk_Changelist_Entry *branch_head = vesk_project_get_cl_entry(project, branch->info.head_cl_id);
                if (branch_head) {
                    entry->prev_committed_cl_id = branch_head->cl_id;
                    entry->commit_id = branch_head->commit_id + 1;
                } else {
                    // The first commit of a branch in a project that already has commits: the
                    // branch chain starts at 1 while the project chain goes on.
                    entry->prev_committed_cl_id = 0;
                    entry->commit_id = 1;
                }
            } else {
                // The first commit of the whole project starts both chains. Link 0 ends a history
                // walk.
                entry->project_prev_committed_cl_id = 0;
                entry->project_commit_id = 1;
                entry->prev_committed_cl_id = 0;
                entry->commit_id = 1;
            }
            // Changed in memory. The loop below saves the branches that were merged from, not this
            // one.
            branch->info.head_cl_id = cl->id;
        }
    }

    bool saved = true;
    for (const Vesk_Merge &m : cl->committed_revision.merges) {
        const Vesk_Changelist_Entry *merged = vesk_project_get_cl_entry(project, m.cl_id);
        Vesk_Branch *merged_branch = merged ? vesk_project_get_branch(project, merged->branch_id) : nullptr;
        assert_and_break(merged_branch != nullptr);
        if (!merged_branch) continue;
        // The mark only moves forward. When several merges come from the same branch, the second
        // finds the mark already at this id and the branch is not saved again.
        if (merged_branch->info.merged_to_cl_id < cl->id) {
            merged_branch->info.merged_to_cl_id = cl->id;
            std::string folder(vesk_project_get_branch_path_talloc(project, merged_branch->data.id));
            // The save stands first, so an earlier failure does not keep later branches from being
            // saved.
            saved = vesk_branch_save(merged_branch, project, folder) && saved;
        }
    }
    // The project head moves last. It was read above to build the links, and moved any earlier the
    // entry would have linked to itself.
    db.head_cl_id = cl->id;
    return saved;
}

// Follows the chain of the branch, not that of the project. Null stands for an unknown id, for the
// first commit of the chain and for a changelist that cannot be loaded.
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

    // Parsed into a local registry and checked there, so a damaged file leaves the one in memory
    // unchanged.
    Vesk_Changelist_Db db;
    int64_t offset = file.offset;
    // The parser has to end exactly at the last byte. Then each entry must be at its own position
    // with its links pointing down, and both marks must lie within the list.
    bool ok = read_binary(vesk_dv_file_bytes(file), offset, db) && offset == (int64_t)file.buffer.size();
    for (size_t i = 0; ok && i < db.cl_entries.size(); i++) ok = cl_entry_is_sound(db.cl_entries[i], (uint32_t)i + 1);
    ok = ok && db.head_cl_id <= db.cl_entries.size() && db.last_synced_cl_id <= db.cl_entries.size();
    if (!ok) {
        vesk_project_refuse_file(project, path, "Failed to deserialize %");
        return false;
    }
    // The three stored fields are set one by one because `cl_db` also holds the manifest cache and
    // its dirty flag. Assigning the whole struct would throw those away.
    project->cl_db.head_cl_id = db.head_cl_id;
    project->cl_db.cl_entries = std::move(db.cl_entries);
    project->cl_db.last_synced_cl_id = db.last_synced_cl_id;

    if (file.dv <= 6) {
        // Loading brings each changelist and revision file to the current version.
        uint32_t n = (uint32_t)project->cl_db.cl_entries.size();
        for (uint32_t id = 1; id <= n; id++) {
            Vesk_Changelist *cl = vesk_project_get_cl(project, id);
            // A changelist whose file is missing or refused is passed over, and the others are
            // still upgraded.
            if (!cl) continue;
            for (uint32_t r = 1; r <= cl->num_revisions; r++) vesk_project_load_cl_revision(project, cl, r);
        }
        // "cl.db" is rewritten after the changelist files. If the upgrade is interrupted, the
        // registry still has its old version and the next load goes through all of them again.
        vesk_log_file_upgrade(path, file.dv);
        return vesk_project_save_cl_db(project);
    }
    return true;
}

// Builds the whole file in memory: the header first, then exactly the room the registry needs.
bool vesk_project_save_cl_db(Vesk_Project *project) {
    std::string path = cl_db_path(project);
    if (!vesk_project_may_save_file(project, path)) return false;
    std::string bytes;
    write_dv(bytes, DATA_VERSION, Dv_Type::BINARY);
    size_t header = bytes.size();
    bytes.resize(header + (size_t)dv_binary_size(project->cl_db));
    // Writing starts right behind the header. The buffer is already at its final size, so a
    // registry that does not fit makes write_binary fail and nothing is saved.
    int64_t offset = (int64_t)header;
    if (!write_binary(std::span<uint8_t>((uint8_t *)bytes.data(), bytes.size()), offset, project->cl_db)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", path);
        return false;
    }
    return vesk_file_save(path, bytes);
}

// Drops changelists that were not asked for during `max_life_time` and returns how many. Nothing
// is saved here, so a change must have reached its file before. Pointers from vesk_project_get_cl
// to a dropped record are dead afterwards.
int64_t vesk_project_free_old_cls(Vesk_Project *project, double max_life_time) {
    double now = vesk_tick_get_start();
    int64_t count = 0;
    for (auto it = project->cls_loaded.begin(); it != project->cls_loaded.end();) {
        // A shelve, shelf removal or commit in progress keeps its record: reloaded from the file it
        // would come back IDLE and let other work in.
        bool busy = it->second.transient_state != Vesk_Changelist_Transient_State::IDLE;
        if (!busy && now - it->second.last_access_time > max_life_time) {
            vesk_cl_free(&it->second);
            // The erase returns the next position, which is why the loop header does not advance
            // by itself.
            it = project->cls_loaded.erase(it);
            count++;
        } else {
            ++it;
        }
    }
    return count;
}

// ---- Changelist files ---------------------------------------------------------------------------

std::string_view vesk_project_get_cl_path_talloc(const Vesk_Project *project, uint32_t cl_id, std::string_view sub_path) {
    // The sub path is appended directly: "cl" gives the changelist's file and "" its folder.
    // Folders of revisions lie below it, see the next method.
    return vesk_tprint("%cls/%0%", project->path, vesk_cl_id_to_path_talloc(cl_id), sub_path);
}

std::string_view vesk_project_get_cl_revision_path_talloc(const Vesk_Project *project, uint32_t cl_id,
                                                          uint32_t cl_revision, std::string_view sub_path) {
    return vesk_tprint("%cls/%0%/%", project->path, vesk_cl_id_to_path_talloc(cl_id), cl_revision, sub_path);
}

namespace {

// Returns the parent folder with its '/', ignoring one '/' at the end: "p/cls/7/cl" gives
// "p/cls/7/", and "a/b/" gives "a/". A text without any slash gives an empty result. The result is
// a view into the argument.
std::string_view folder_of(std::string_view path) {
    size_t end = path.size();
    if (end > 0 && path[end - 1] == '/') end--;
    size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    if (slash == std::string_view::npos) return {};
    return path.substr(0, slash + 1);
}

}  // namespace

bool vesk_project_save_cl(Vesk_Project *project, const Vesk_Changelist *cl) {
    // The path is kept as a string because `folder` is a view into it and further temporary texts
    // are made before the write.
    std::string path(vesk_project_get_cl_path_talloc(project, cl->id, "cl"));
    std::string_view folder = folder_of(path);
    if (!vesk_create_directory_recursive(folder)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to create directory %, couldn't save %", folder, path);
        return false;
    }
    vesk_log(Vesk_Log_Level::DEBUG, "Opening: %", path);
    // A changelist file that was refused when loading may still hold something of value, so it is
    // not written over.
    if (!vesk_project_may_save_file(project, path)) return false;
    return vesk_write_dv(path, *cl, "cl");
}

bool vesk_project_save_cl_revision(Vesk_Project *project, const Vesk_Changelist *cl,
                                   const Vesk_Changelist_Revision *cl_revision) {
    // The folder is chosen by the number inside the revision record. vesk_project_load_cl_revision
    // compares the two again when reading.
    std::string path(vesk_project_get_cl_revision_path_talloc(project, cl->id, cl_revision->revision, "cl_revision"));
    std::string_view folder = folder_of(path);
    if (!vesk_create_directory_recursive(folder)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to create directory % to save %", folder, path);
        return false;
    }
    if (!vesk_project_may_save_file(project, path)) return false;
    return vesk_write_dv(path, *cl_revision, "cl_revision");
}

// Reads one changelist from its file without touching `cls_loaded`; storing it is up to
// vesk_project_get_cl. On false `cl` is a default changelist and not a half-read one.
bool vesk_project_load_cl(Vesk_Project *project, uint32_t cl_id, Vesk_Changelist &cl) {
    cl = Vesk_Changelist{};
    std::string path(vesk_project_get_cl_path_talloc(project, cl_id, "cl"));
    Vesk_Dv_File file;
    bool refused = false;
    if (!vesk_project_read_store_file(project, path, Dv_Type::TEXT, file, refused)) return false;
    int64_t offset = file.offset;
    // The id inside must match the one the path was made from, or a file copied into the wrong
    // folder would appear under two ids.
    bool ok = vesk_store_read_property(file.buffer, offset, "cl", cl) && vesk_store_rest_is_blank(file.buffer, offset) &&
              cl.id == cl_id;
    if (!ok) {
        cl = Vesk_Changelist{};
        vesk_project_refuse_file(project, path, "Failed to load %");
        return false;
    }
    // These fields describe work in memory. A record fresh from disk has no work in progress, and
    // the caller sets the access time.
    cl.revisions.clear();
    cl.transient_state = Vesk_Changelist_Transient_State::IDLE;
    cl.last_access_time = 0;
    // A committed changelist carries its revision in its own file. Adding it to `revisions` lets
    // vesk_project_load_cl_revision find it without reading another file.
    if (cl.state == Vesk_Changelist_State::COMMITTED) cl.revisions.push_back(cl.committed_revision);

    if (file.dv <= 6) {
        if (cl.state == Vesk_Changelist_State::COMMITTED) {
            vesk_project_save_cl_revision(project, &cl, &cl.committed_revision);
            // Loading a manifest rewrites an older one in the current form; the server sends shelf
            // contents through its manifests, so it upgrades them with their changelists.
            if (project->role == Vesk_Store_Role::SERVER) vesk_project_load_manifest(project, cl.id, cl.committed_revision.revision);
        }
        // The changelist file is rewritten last. Until then it keeps its old version, so an
        // interrupted upgrade is repeated on the next load.
        vesk_log_file_upgrade(path, file.dv);
        vesk_project_save_cl(project, &cl);
    }
    return true;
}

// Returns a revision from memory, or reads it from its file and keeps it in the changelist. Null
// stands for a number outside 1 to `num_revisions` and for a missing or refused file. Loading one
// can move the others, so pointers from earlier calls should be fetched again.
Vesk_Changelist_Revision *vesk_project_load_cl_revision(Vesk_Project *project, Vesk_Changelist *cl, uint32_t cl_revision) {
    if (cl_revision == 0 || cl_revision > cl->num_revisions) return nullptr;
    // The search runs from the back because the list is in ascending order and the newest revision
    // is at its end.
    for (auto it = cl->revisions.rbegin(); it != cl->revisions.rend(); ++it)
        if (it->revision == cl_revision) return &*it;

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
    // Revisions load on demand and in any order, but the list stays sorted. With 1 and 4 loaded, 3
    // goes in front of 4, the first one that is greater.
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

// ---- History queries ----------------------------------------------------------------------------

uint32_t vesk_project_find_closest_cl_id(Vesk_Project *project, uint32_t from_cl_id, uint32_t to_branch_id) {
    // First collects what `from_cl_id` contains, then goes down the target branch from its newest
    // commit to the first one in that set. Suppose the source history is 9, 7, 4 and 7 merged 6,
    // while the target has 8, 6, 3: 8 is not in the set, 6 is, so the result is 6.
    std::unordered_set<uint32_t> visited;
    for (uint32_t id = from_cl_id; id != 0;) {
        visited.insert(id);
        // A merge adds the merged id alone, not the history behind it. A changelist that cannot be
        // loaded adds no merges, but its own id is already in and the walk goes on through the
        // registry.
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
    // Going from the highest id down, the first hit is the newest commit of the branch. A branch
    // without commits of its own is entered at its root. Uncommitted changelists of the branch
    // have commit id 0 and are passed over.
    for (size_t i = entries.size(); i > 0; i--) {
        const Vesk_Changelist_Entry &e = entries[i - 1];
        if ((e.commit_id != 0 && e.branch_id == to_branch_id) || e.cl_id == branch->data.root_cl_id) {
            start = e.cl_id;
            break;
        }
    }
    for (uint32_t id = start; id != 0;) {
        // The first hit is the closest one, as ids fall along the chain. A chain that ends without
        // a hit gives 0.
        if (visited.count(id)) return id;
        const Vesk_Changelist_Entry *e = vesk_project_get_cl_entry(project, id);
        if (!e) return 0;
        id = e->prev_committed_cl_id;
    }
    return 0;
}

// Lists the files and folders that exist in the state of this changelist, each with the revision
// valid there. The result lies in temporary storage, so a caller that keeps it longer has to copy
// it.
std::span<Vesk_Changelist_Asset_Revision> vesk_project_get_cl_assets_talloc(Vesk_Project *project, uint32_t cl_id) {
    const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, cl_id);
    if (!entry) return {};
    Vesk_Branch *branch = vesk_project_get_branch(project, entry->branch_id);
    assert_and_break(branch != nullptr);
    if (!branch) return {};
    // The asset history of a branch is loaded when it is first needed. The load state is checked
    // again below because the attempt can fail.
    if (branch->load_state != Vesk_Branch_Load_State::LOADED) {
        std::string folder(vesk_project_get_branch_path_talloc(project, branch->data.id));
        vesk_branch_init(branch, project, folder);
    }
    bool loaded = branch->load_state == Vesk_Branch_Load_State::LOADED;
    assert_and_break(loaded);
    if (!loaded || branch->assets.empty()) return {};

    // Sized for every asset of the branch, which is the most there can be. `count` tells how many
    // slots are really filled, and the rest stay unused.
    auto *out = (Vesk_Changelist_Asset_Revision *)vesk_talloc((int64_t)(branch->assets.size() * sizeof(Vesk_Changelist_Asset_Revision)));
    size_t count = 0;
    for (const auto &[id, asset] : branch->assets) {
        auto [revision, number] = vesk_asset_get_revision_for_cl(&asset, cl_id);
        // Assets that did not exist yet at this changelist have no revision for it, and deleted
        // ones are left out as well.
        if (!revision || revision->is_deleted) continue;
        // The storage is raw memory, so each element is constructed in place and not assigned.
        new (&out[count++]) Vesk_Changelist_Asset_Revision{id, *revision};
    }
    return {out, count};
}

// =================================================================================================
// Manifests
// =================================================================================================
// The manifests of shelved revisions with their cache, the packing check and the client's list.

// ---- Manifests and the cache --------------------------------------------------------------------

static Vesk_Time manifest_time_add_seconds(Vesk_Time t, double seconds) {
    // Both halves are joined to one 128-bit number in units of a millionth of a billionth of a
    // second: one second is 1e6 * 1e9 = 1e15. The 86400 seconds of a manifest's life are 8.64e19,
    // more than 64 bits hold, hence the wide type. Parts below a microsecond are cut off, and
    // negative seconds go back in time.
    __int128 v = ((__int128)t.high << 64) | (__int128)t.low;
    v += (__int128)(seconds * 1e6) * (__int128)1000000000;
    return Vesk_Time{(uint64_t)v, (int64_t)(v >> 64)};
}

static bool manifest_time_at_or_before(Vesk_Time a, Vesk_Time b) {
    // The high halves decide. The low halves count when those are equal, and two equal times give
    // true.
    if (a.high != b.high) return a.high < b.high;
    return a.low <= b.low;
}

static std::string manifest_path(Vesk_Project *project, uint32_t cl_id, uint32_t cl_revision) {
    return std::string(vesk_project_get_cl_revision_path_talloc(project, cl_id, cl_revision, VESK_MANIFEST_FILE_NAME));
}

// The cache is made on first use, so callers can take the reference without asking whether any
// manifest was loaded before.
Vesk_Manifest_Cache &vesk_project_get_manifest_cache(Vesk_Project *project) {
    if (!project->cl_db.manifests) project->cl_db.manifests = std::make_shared<Vesk_Manifest_Cache>();
    return *project->cl_db.manifests;
}

// Parses a whole manifest file. False for anything that is not exactly a manifest.
static bool manifest_parse(const Vesk_Dv_File &file, Vesk_Changelist_Manifest &manifest) {
    // Two forms are accepted: an old file without any header, read from offset 0, and a binary one
    // with a version up to the current. A newer version is refused, since its layout cannot be
    // known.
    bool header_ok = (file.dv == 0 && file.offset == 0) ||
                     (file.dv_type == Dv_Type::BINARY && file.dv != 0 && file.dv <= DATA_VERSION);
    if (!header_ok) return false;
    std::span<const uint8_t> bytes = vesk_dv_file_bytes(file);
    int64_t offset = file.offset;
    // The shelf id alone takes 8 bytes, so anything shorter cannot be a manifest.
    if ((int64_t)bytes.size() - offset < 8) return false;
    if (!read_binary(bytes, offset, manifest.shelf_id)) return false;
    if (!read_binary(bytes, offset, manifest.entries)) return false;
    // Bytes left over after the last entry mean that the entry count and the file do not agree.
    return offset == (int64_t)bytes.size();
}

// A missing file is not an error: it yields an empty manifest, which is cached like any other.
// Null is returned for a file that exists but cannot be read or parsed. A caller that must tell
// missing from empty has to look at the disk itself, as vesk_project_check_integrity does.
Vesk_Changelist_Manifest *vesk_project_load_manifest(Vesk_Project *project, uint32_t cl_id, uint32_t cl_revision) {
    Vesk_Manifest_Cache &cache = vesk_project_get_manifest_cache(project);
    Vesk_Shelf_Id shelf_id{cl_id, cl_revision};
    auto it = cache.manifests.find(shelf_id);
    if (it == cache.manifests.end()) {
        std::string path = manifest_path(project, cl_id, cl_revision);
        vesk_log(Vesk_Log_Level::DEBUG, "Loading Manifest: %", path);
        Vesk_Dv_File file;
        Vesk_Changelist_Manifest manifest;
        // Set in advance for a missing file. When there is one, the parser overwrites it with the
        // id the file holds.
        manifest.shelf_id = shelf_id;
        if (vesk_read_dv(path, file)) {
            if (!manifest_parse(file, manifest)) {
                vesk_log(Vesk_Log_Level::ERROR, "Failed to load %", path);
                return nullptr;
            }
            // Lookups by asset go through this index, which is not part of the file and has to be
            // built after each parse.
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
        // Looked up again because the id in the file can differ from the one asked for. If that
        // shelf is cached already, its manifest is kept and the one just read is dropped.
        it = cache.manifests.find(key);
        if (it == cache.manifests.end()) it = cache.manifests.emplace(key, std::move(manifest)).first;
    }
    // Each call, cached or not, moves the expiry to 24 hours from now. The dirty flag is set with
    // it because the client's "manifest.db" stores these times.
    it->second.time_expires = manifest_time_add_seconds(vesk_time_get_real_time(), VESK_MANIFEST_LIFE_TIME_SECONDS);
    project->cl_db.manifests_dirty = true;
    return &it->second;
}

bool vesk_project_save_manifest(Vesk_Project *project, const Vesk_Changelist_Manifest *manifest) {
    if (!manifest) return true;
    std::string path = manifest_path(project, manifest->shelf_id.cl_id, manifest->shelf_id.cl_revision);
    vesk_log(Vesk_Log_Level::DEBUG, "Saving Manifest %", path);
    // The exact size: 7 bytes of header, 8 of shelf id, 8 of count and 24 for each entry. Two
    // entries make 23 + 48 = 71 bytes.
    std::vector<uint8_t> buffer((size_t)(23 + 24 * manifest->entries.size()), 0);
    int64_t offset = 0;
    // All parts must be written and the end must be hit exactly. A difference would mean that the
    // size above no longer matches the layout, and nothing is saved then.
    bool ok = write_dv(std::span<uint8_t>(buffer), offset, DATA_VERSION, Dv_Type::BINARY) &&
              write_binary(std::span<uint8_t>(buffer), offset, manifest->shelf_id) &&
              write_binary(std::span<uint8_t>(buffer), offset, manifest->entries) && offset == (int64_t)buffer.size();
    if (!ok) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", path);
        return false;
    }
    return vesk_file_save(path, std::string_view((const char *)buffer.data(), buffer.size()));
}

// On success the manifest's content has moved into the cache and its file is written. On failure
// the caller has it back unchanged and the cache has no trace of it.
bool vesk_project_add_manifest(Vesk_Project *project, Vesk_Changelist_Manifest &manifest) {
    Vesk_Manifest_Cache &cache = vesk_project_get_manifest_cache(project);
    Vesk_Shelf_Id shelf_id = manifest.shelf_id;
    // A manifest in the cache is not replaced. This includes the empty one that
    // vesk_project_load_manifest caches when there is no file, so a shelf must not be looked up
    // before its manifest is added.
    if (cache.manifests.count(shelf_id)) {
        vesk_log(Vesk_Log_Level::ERROR, "Trying to add a manifest to cl % revision % but there's already one, ignoring",
                 shelf_id.cl_id, shelf_id.cl_revision);
        return false;
    }
    auto it = cache.manifests.emplace(shelf_id, std::move(manifest)).first;
    vesk_manifest_build_index(&it->second);
    if (!vesk_project_save_manifest(project, &it->second)) {
        // The content was moved into the cache before the save was tried, so it is moved back
        // before the cache entry is erased.
        manifest = std::move(it->second);
        cache.manifests.erase(it);
        return false;
    }
    return true;
}

// Null can mean an unreadable manifest, or one without a stream for this asset. As the manifest is
// loaded through the cache, a lookup also moves its expiry.
Vesk_Changelist_Manifest_Entry *vesk_project_get_manifest_entry(Vesk_Project *project, uint32_t cl_id,
                                                                uint32_t cl_revision, uint32_t asset_id) {
    return vesk_manifest_get_entry(vesk_project_load_manifest(project, cl_id, cl_revision), asset_id);
}

Vesk_Changelist_Manifest_Entry *vesk_project_get_manifest_entry(Vesk_Project *project, Vesk_Shelve_Asset shelve_asset) {
    return vesk_project_get_manifest_entry(project, shelve_asset.cl_id, shelve_asset.cl_revision, shelve_asset.asset_id);
}

// Frees memory and leaves the files alone; the next vesk_project_load_manifest reads them again.
// Pointers to a freed manifest or its entries are dead. A negative `max_life_time` frees all of
// them.
int64_t vesk_project_free_old_manifests(Vesk_Project *project, double max_life_time) {
    Vesk_Manifest_Cache &cache = vesk_project_get_manifest_cache(project);
    Vesk_Time now = vesk_time_get_real_time();
    int64_t freed = 0;
    for (auto it = cache.manifests.begin(); it != cache.manifests.end();) {
        // The latest load was 24 h before time_expires.
        Vesk_Time last_load = manifest_time_add_seconds(it->second.time_expires, -(double)VESK_MANIFEST_LIFE_TIME_SECONDS);
        // With 3600 seconds, a manifest last loaded two hours ago is freed and one loaded ten
        // minutes ago stays. The limit itself counts as old, so 0 frees everything loaded up to
        // now.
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
    // Stored revisions are numbered from 1, so a 0 here means that the caller has not yet resolved
    // "newest" to a real number.
    assert_and_break(cl_revision != 0, "Chunk path asked for revision 0 of cl %", cl_id);
    std::string path(vesk_project_get_cl_revision_path_talloc(project, cl_id, cl_revision, ""));
    path += std::to_string(manifest_chunk);
    // `path` ends with this method, so the text is copied to temporary storage before it is
    // returned.
    return vesk_tcopy(path);
}

// Deletes the manifest and the chunk files of one revision from disk. The cached manifest is not
// touched here. True means that none of them is left, which includes a folder that was never
// there.
bool vesk_project_remove_manifest_files(Vesk_Project *project, uint32_t cl_id, uint32_t cl_revision) {
    std::string folder(vesk_project_get_cl_revision_path_talloc(project, cl_id, cl_revision, ""));
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return error == std::errc::no_such_file_or_directory;
    bool ok = true;
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::string name = it->path().filename().string();
        // Chunk files are named by their number alone, so a name of digits is one. Other files in
        // the folder, such as "cl_revision", are kept.
        bool is_chunk = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
        if (name != VESK_MANIFEST_FILE_NAME && !is_chunk) continue;
        std::error_code remove_error;
        // A file that cannot be removed marks the result, but the loop goes on and deletes the
        // rest.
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
    // Opening the file proves that it can be read, which its size alone would not.
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    struct stat st;
    bool ok = fstat(fileno(f), &st) == 0;
    fclose(f);
    if (ok) length = (int64_t)st.st_size;
    return ok;
}

// Checks that the entries describe the chunk files without gap, overlap or surplus. It looks at
// positions and lengths, not at the content; vesk_project_check_integrity reads the content.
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
    // `c` is the chunk and `o` the offset that the next stream must have. Two streams of 10 and 20
    // bytes in chunk 0 must have the offsets 0 and 10, and file "0" must then be 30 bytes long.
    int64_t c = 0;
    int64_t o = 0;
    for (size_t i = 0; i < manifest->entries.size(); i++) {
        const Vesk_Changelist_Manifest_Entry &e = manifest->entries[i];
        // An entry in another chunk closes the current one, so its file has to be exactly as long
        // as the streams counted for it.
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
            // Chunks follow each other without a gap: after chunk 0 comes 1. A jump ahead or a
            // step back fails.
            if (e.chunk != c) {
                vesk_log(Vesk_Log_Level::ERROR, "[DATA CHECK FAIL] Manifest for shelve {%,%} went from chunk % to chunk %",
                         cl_id, cl_revision, old_c, e.chunk);
                return false;
            }
            // A new chunk is justified only if the stream would have reached the limit of
            // 4294967296 bytes in the old one. After 4294967000 bytes, a stream of 400 may open
            // the next chunk and one of 200 may not.
            if (length + e.size < VESK_MAX_CHUNK_SIZE) {
                vesk_log(Vesk_Log_Level::ERROR,
                         "[DATA CHECK FAIL] Manifest for shelve {%,%} bumped chunk to % but offset + size was still smaller "
                         "than max chunk size (% < %)",
                         cl_id, cl_revision, c, length + e.size, VESK_MAX_CHUNK_SIZE);
                return false;
            }
            // Offsets are counted within a chunk, so they start over.
            o = 0;
        }
        if (e.offset != o) {
            vesk_log(Vesk_Log_Level::ERROR, "[DATA CHECK FAIL] Manifest for shelve {%,%} expected offset % but found % on entry index %",
                     cl_id, cl_revision, o, e.offset, i);
            return false;
        }
        // Adding a negative size would move the expected offset back and let overlapping streams
        // pass.
        if (e.size < 0) {
            vesk_log(Vesk_Log_Level::ERROR, "[DATA CHECK FAIL] Manifest for shelve {%,%} has size % on entry index %", cl_id,
                     cl_revision, e.size, i);
            return false;
        }
        o += e.size;
    }
    int64_t length = 0;
    // The last chunk has no following entry to close it, so it is measured here. For a manifest
    // without entries this is chunk 0, which must exist and be empty.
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

// Fills the list of shelves that a client has downloaded. A missing file is a success without
// entries. When an older file is read, the shelves it lists are deleted from disk and the list
// comes back empty.
bool vesk_project_load_manifest_db(Vesk_Project *project, std::vector<Vesk_Manifest_Db_Entry> &manifest_db_entries) {
    manifest_db_assert_client(project);
    std::string path = project->path + std::string(VESK_MANIFEST_DB_FILE_NAME);
    Vesk_Dv_File file;
    if (!vesk_read_dv(path, file)) {
        if (file.state == Vesk_Dv_File_State::MISSING) return true;
        vesk_log(Vesk_Log_Level::ERROR, "Failed to load %", path);
        return false;
    }
    // A file without a header (version 0) is taken as text of the oldest form. With a header it
    // has to be a text file of a known version.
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
            // Revision 0 names no folder of its own, so there are no files to remove.
            if (e.shelf_id.cl_revision == 0) continue;
            std::string mpath = manifest_path(project, e.shelf_id.cl_id, e.shelf_id.cl_revision);
            // The manifest goes before its chunks. An interruption then leaves chunks that nothing
            // refers to, and not a manifest pointing to missing content.
            if (access(mpath.c_str(), F_OK) != 0 || unlink(mpath.c_str()) != 0) continue;
            purged++;
            // The chunk files 0, 1, 2, ... until the first that is not there.
            for (int64_t chunk = 0;; chunk++) {
                std::string cpath(vesk_project_get_manifest_chunk_path_talloc(project, e.shelf_id.cl_id, e.shelf_id.cl_revision, chunk));
                // Chunks are numbered without gaps, so the first one that cannot be removed ends
                // the search.
                if (unlink(cpath.c_str()) != 0) break;
            }
        }
        // The shelves listed are gone from disk, so the caller must not get them as downloaded.
        manifest_db_entries.clear();
        if (purged > 0) vesk_log(Vesk_Log_Level::INFO, "Force purged % manifests since we're upgrading data version", purged);
        // Only a list that was read whole is replaced.
        if (ok) {
            // The save below does nothing without this mark. It writes the shelves now in the
            // cache, not the list that was just read.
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
    // Loading a manifest sets the mark. Without one, the file already holds the current expiry
    // times.
    if (!project->cl_db.manifests_dirty) return true;
    Vesk_Manifest_Cache &cache = vesk_project_get_manifest_cache(project);
    std::vector<Vesk_Manifest_Db_Entry> entries;
    entries.reserve(cache.manifests.size());
    for (const auto &[shelf_id, manifest] : cache.manifests) entries.push_back({shelf_id, manifest.time_expires});
    if (!vesk_project_save_manifest_db(project, entries)) return false;
    // Cleared after a successful write only, so a failed one is tried again at the next save.
    project->cl_db.manifests_dirty = false;
    return true;
}

// =================================================================================================
// Asset paths and asset histories
// =================================================================================================
// The project's tree of asset paths, and a branch's first asset history built from its parent.

// ---- Asset paths (asset_path.db) ----------------------------------------------------------------

namespace {

std::string asset_path_db_path(const Vesk_Project *project) { return project->path + "asset_path.db"; }

}  // namespace

// The cached paths and the index are views into the texts of `path_texts`, so they are emptied
// together and the texts are let go last. Views handed out earlier by
// vesk_project_get_relative_path must not be used after this.
void vesk_project_reset_asset_paths(Vesk_Project *project) {
    project->asset_path_db = Vesk_Asset_Path_Db{};
    project->cached_ids_to_relative_paths.clear();
    project->cached_relative_paths_to_ids = {};
    project->path_texts.reset();
}

// Puts one record into the tree and caches its full path in both directions. False means the
// record was refused and nothing changed. Records may arrive ahead of their turn, but a parent has
// to be there before its children.
bool vesk_project_set_asset_path(Vesk_Project *project, Vesk_Asset_Path asset_path) {
    Vesk_Asset_Path_Db &db = project->asset_path_db;
    uint32_t id = asset_path.asset_id;
    // A record that cannot stand in the tree would break every path built through it.
    bool sound = id != 0 && vesk_asset_name_is_valid(asset_path.name) && asset_path.parent_asset_id < id;
    if (sound && asset_path.parent_asset_id != 0) {
        const Vesk_Asset_Path *parent = vesk_project_get_asset_path(project, asset_path.parent_asset_id);
        // The parent's slot must be filled and must be a folder. A slot can exist and still be
        // empty, because the list grows in blocks.
        sound = parent && parent->asset_id != 0 && vesk_is_asset_path_directory(parent->name) && !parent->name.empty();
    }
    static std::string full;  // one buffer for every record: a project loads hundreds of thousands
    full.clear();
    if (sound) {
        if (asset_path.parent_asset_id != 0) {
            // Only one step is needed, as the parent's full path is cached already: "art/" and
            // "tree.png" give "art/tree.png".
            full = project->cached_ids_to_relative_paths[asset_path.parent_asset_id - 1];
            // The parent's path was checked when it was set and the name just now: only the
            // length of the whole is left.
            sound = !full.empty() && (int64_t)(full.size() + asset_path.name.size()) <= VESK_ASSET_PATH_MAX_BYTES;
            full += asset_path.name;
        } else {
            full = asset_path.name;
            sound = vesk_asset_path_is_valid(full);
        }
    }
    if (!sound) {
        vesk_log(Vesk_Log_Level::ERROR, "Refused asset path % (parent %) for %", Vesk_Log_Escaped<std::string>{asset_path.name},
                 asset_path.parent_asset_id, vesk_asset_id_tprint(id));
        return false;
    }

    // Both lists grow together, since one index serves both. They grow in steps of 1024: id 1
    // makes room for 1024 records, id 1500 for 1024 + 1024 = 2048. Unused slots have asset id 0.
    if (db.asset_paths.size() < id) {
        size_t count = (size_t)(id & ~1023u) + 1024;
        db.asset_paths.resize(count);
        project->cached_ids_to_relative_paths.resize(count);
    }
    Vesk_Asset_Path &slot = db.asset_paths[id - 1];
    // A slot that is filled stays as it is, and the call still succeeds. Receiving the same record
    // twice does no harm, but a path cannot be changed this way.
    if (slot.asset_id == 0) {
        slot = std::move(asset_path);
        if (!project->path_texts) project->path_texts = std::make_shared<String_Arena>();
        // The buffer is reused by the next call, so the text is copied to the arena. The list and
        // the index then share that one copy.
        std::string_view kept = string_arena_copy(*project->path_texts, full);
        project->cached_ids_to_relative_paths[id - 1] = kept;
        text_index_insert(project->cached_relative_paths_to_ids, kept, id);
    }
    // `last_asset_id` ends the unbroken run from 1. With a run up to 5 and 7 already here, adding
    // 6 moves it to 7. A record ahead of its turn changes neither the mark nor the dirty flag, as
    // vesk_project_save_asset_path_db writes the run alone.
    if (id == db.last_asset_id + 1) {
        // Also count records that arrived ahead of their turn and are now in sequence.
        while (db.last_asset_id < db.asset_paths.size() && db.asset_paths[db.last_asset_id].asset_id != 0) db.last_asset_id++;
        db.is_dirty = true;
    }
    return true;
}

// Returns the id of a path and that of its folder, and makes records for the path and its missing
// folders. On an empty project "a/b.txt" gives the folder "a/" id 1 and the file id 2, so the
// result is {2, 1}. {0, 0} means the path was refused. The path must be in the normal, lower-case
// form.
std::pair<uint32_t, uint32_t> vesk_project_assign_asset_path(Vesk_Project *project, std::string_view relative_path_norm) {
    assert_and_break(!relative_path_norm.empty());
    if (relative_path_norm.empty()) return {0, 0};
    const Vesk_Asset_Path_Db &db = project->asset_path_db;
    const uint32_t *found = text_index_find(project->cached_relative_paths_to_ids, relative_path_norm);
    if (found && *found >= 1 && *found <= db.last_asset_id) return {*found, db.asset_paths[*found - 1].parent_asset_id};
    if (!vesk_asset_path_is_valid(relative_path_norm)) {
        vesk_log(Vesk_Log_Level::ERROR, "Refused asset path %", relative_path_norm);
        return {0, 0};
    }
    std::string_view folder, name;
    // The folder part has to keep its '/' at the end, since vesk_project_set_asset_path accepts a
    // folder as a parent only with it.
    vesk_path_split_noalloc(relative_path_norm, folder, name);
    uint32_t parent_id = 0;
    if (!folder.empty()) {
        // Folders come first, which gives each parent a lower id than its children, the rule the
        // tree depends on.
        parent_id = vesk_project_assign_asset_path(project, folder).first;
        if (parent_id == 0) return {0, 0};
    }
    // Read after the folders are done, as making them takes ids too. Computed any earlier, the new
    // id would collide with that of the folder.
    uint32_t new_id = db.last_asset_id + 1;
    if (!vesk_project_set_asset_path(project, {new_id, parent_id, std::string(name)})) return {0, 0};
    return {new_id, parent_id};
}

// Returns 0 for an unknown or empty path. Paths are stored in lower case, so the text is lowered
// first unless the caller states that it is in that form already.
uint32_t vesk_project_get_asset_id(const Vesk_Project *project, std::string_view relative_path, bool is_relative_path_norm) {
    if (relative_path.empty()) return 0;
    std::string lowered;
    if (!is_relative_path_norm) lowered = utf8_to_lower_unique(relative_path);
    const uint32_t *found =
        text_index_find(project->cached_relative_paths_to_ids, is_relative_path_norm ? relative_path : std::string_view(lowered));
    return found ? *found : 0;
}

std::string_view vesk_project_get_relative_path(const Vesk_Project *project, uint32_t asset_id) {
    // A path a client recorded ahead of its turn (the server gave it an id while another client's
    // new paths, not yet synced, took the ids before it) is known all the same.
    const std::vector<Vesk_Asset_Path> &paths = project->asset_path_db.asset_paths;
    // A slot that is empty has asset id 0 and so does not match its own position. An unknown id
    // gives an empty path.
    if (asset_id == 0 || asset_id > paths.size() || paths[asset_id - 1].asset_id != asset_id ||
        asset_id > project->cached_ids_to_relative_paths.size())
        return {};
    return project->cached_ids_to_relative_paths[asset_id - 1];
}

// A non-null result can still be an empty slot, because the list grows in blocks. Callers that
// need a real record compare its `asset_id` with the id they asked for.
const Vesk_Asset_Path *vesk_project_get_asset_path(const Vesk_Project *project, uint32_t asset_id) {
    if (asset_id == 0 || asset_id > project->asset_path_db.asset_paths.size()) return nullptr;
    return &project->asset_path_db.asset_paths[asset_id - 1];
}

// 0 is the answer for an asset at the top of the tree and for an unknown one alike.
uint32_t vesk_project_get_parent_asset_id(const Vesk_Project *project, uint32_t asset_id) {
    const Vesk_Asset_Path *p = vesk_project_get_asset_path(project, asset_id);
    return p ? p->parent_asset_id : 0;
}

bool vesk_project_is_asset_directory(const Vesk_Project *project, uint32_t asset_id) {
    const Vesk_Asset_Path *p = vesk_project_get_asset_path(project, asset_id);
    // A folder is known by the '/' at the end of its name; there is no other mark for it.
    return p && !p->name.empty() && p->name.back() == '/';
}

// Anything not known to be a folder counts as a file, and that includes ids without a record.
bool vesk_project_is_asset_file(const Vesk_Project *project, uint32_t asset_id) {
    return !vesk_project_is_asset_directory(project, asset_id);
}

// Puts the path together from the names in the records, without the cached text. An id without a
// record on the way up gives an empty result.
std::string vesk_project_build_relative_path_norm_alloc(const Vesk_Project *project, uint32_t asset_id) {
    std::vector<const Vesk_Asset_Path *> chain;
    // Parents have lower ids, so the walk ends.
    for (uint32_t id = asset_id; id != 0;) {
        const Vesk_Asset_Path *p = vesk_project_get_asset_path(project, id);
        assert_and_break(p && p->asset_id == id);
        // The test on the parent id is what ends the walk even if a record points to itself or
        // upwards.
        if (!p || p->asset_id != id || p->parent_asset_id >= id) return {};
        chain.push_back(p);
        id = p->parent_asset_id;
    }
    std::string path;
    // The chain was collected from the asset up to the top, so the names are joined from its end:
    // "art/" first, "tree.png" last.
    for (size_t i = chain.size(); i > 0; i--) path += chain[i - 1]->name;
    return path;
}

bool vesk_project_load_asset_path_db(Vesk_Project *project) {
    std::string path = asset_path_db_path(project);
    Vesk_Dv_File file;
    bool refused = false;
    if (!vesk_project_read_store_file(project, path, Dv_Type::TEXT, file, refused)) return !refused;
    Vesk_Asset_Path_Db db;
    int64_t offset = file.offset;
    // The list in the file must hold exactly the run up to `last_asset_id`. Blocks of empty slots
    // exist in memory alone.
    bool ok = vesk_store_read_property(file.buffer, offset, "asset_path_db", db) &&
              vesk_store_rest_is_blank(file.buffer, offset) && db.asset_paths.size() == db.last_asset_id;
    vesk_project_reset_asset_paths(project);
    if (ok) {
        // The reserve covers the loaded paths and 4096 more, so the first new paths do not rebuild
        // the tables at once.
        project->cached_ids_to_relative_paths.reserve((size_t)db.last_asset_id + 4096);
        text_index_reserve(project->cached_relative_paths_to_ids, (int64_t)db.last_asset_id + 4096);
        for (size_t i = 0; ok && i < db.asset_paths.size(); i++)
            ok = db.asset_paths[i].asset_id == i + 1 && vesk_project_set_asset_path(project, std::move(db.asset_paths[i]));
    }
    if (!ok) {
        // The loop may have stopped in the middle. Half a tree would give known paths new ids, so
        // all of it is dropped before the file is refused.
        vesk_project_reset_asset_paths(project);
        vesk_project_refuse_file(project, path, "Failed to load %");
        return false;
    }
    // Filling the tree through vesk_project_set_asset_path sets the mark, although everything in
    // it has just come from the file.
    project->asset_path_db.is_dirty = false;
    if (file.dv <= 6) {
        // The save below does nothing without the mark, and the upgraded file has to be written
        // even though no path is new.
        project->asset_path_db.is_dirty = true;
        vesk_log_file_upgrade(path, file.dv);
        return vesk_project_save_asset_path_db(project);
    }
    return true;
}

bool vesk_project_save_asset_path_db(Vesk_Project *project) {
    Vesk_Asset_Path_Db &db = project->asset_path_db;
    // The list can be very long, so the file is written only when the run of assigned ids has
    // grown.
    if (!db.is_dirty) return true;
    std::string path = asset_path_db_path(project);
    if (!vesk_project_may_save_file(project, path)) return false;
    Vesk_Asset_Path_Db stored;
    stored.last_asset_id = db.last_asset_id;
    // Only the unbroken run is written. The empty slots of the last block and records ahead of
    // their turn stay out, which is what the load checks for.
    stored.asset_paths.assign(db.asset_paths.begin(), db.asset_paths.begin() + db.last_asset_id);
    // A failed save keeps the mark, so the ids assigned are written by the next save.
    if (!vesk_write_dv(path, stored, "asset_path_db")) return false;
    db.is_dirty = false;
    return true;
}

// ---- A branch's asset history -------------------------------------------------------------------

bool vesk_project_build_asset_db_for_branch(Vesk_Project *project, Vesk_Branch *branch) {
    // A branch without a root starts with no history, and a loaded one has its history already.
    // Both count as done.
    if (branch->data.root_cl_id == 0 || branch->load_state == Vesk_Branch_Load_State::LOADED) return true;
    uint32_t root = branch->data.root_cl_id;
    Vesk_Changelist *root_cl = vesk_project_get_cl(project, root);
    if (!root_cl) return false;
    // The parent is the branch that the root changelist was made on. Its history holds everything
    // up to the root.
    uint32_t parent_id = root_cl->branch_id;
    Vesk_Branch *parent = vesk_project_get_branch(project, parent_id);
    // A root on the branch itself would have it wait for itself.
    bool parent_ok = parent != nullptr && parent != branch;
    assert_and_break(parent_ok);
    if (!parent_ok) return false;

    // Ancestors build first; a cycle of roots in damaged data must not recurse forever.
    static int64_t depth = 0;
    // A chain of different parents cannot be longer than the number of branches, so a greater
    // depth proves a cycle.
    if (depth > (int64_t)project->branch_db.branches.size()) {
        assert_and_break(false);
        return false;
    }
    // Initialising the parent can lead back into this method for the parent's own root. The
    // counter covers just that call and is back at its old value afterwards.
    depth++;
    std::string parent_path(vesk_project_get_branch_path_talloc(project, parent_id));
    vesk_branch_init(parent, project, parent_path);
    depth--;
    bool parent_loaded = parent->load_state == Vesk_Branch_Load_State::LOADED;
    assert_and_break(parent_loaded);
    if (!parent_loaded) return false;

    vesk_log(Vesk_Log_Level::INFO, "Building asset database for branch % from it's root {%:%}", branch->data.name,
             parent->data.name, vesk_cl_id_tprint(root));
    double start = vesk_app_clock_now();
    // Whatever an earlier attempt left is dropped, so the history is built from the parent alone.
    branch->assets.clear();
    branch->assets.reserve(parent->assets.size());
    for (const auto &[id, asset] : parent->assets) {
        // Revisions and names are in ascending changelist order, so the part up to the root is a
        // prefix. With root 10 and revisions at 4, 10 and 12, the first two are taken and the one
        // made after the branching is left out.
        size_t num_revisions = 0;
        while (num_revisions < asset.revisions.size() && asset.revisions[num_revisions].cl_id <= root) num_revisions++;
        size_t num_names = 0;
        while (num_names < asset.names.size() && asset.names[num_names].cl_id <= root) num_names++;
        // Folders carry names but no revisions; without them no path below them could be built.
        if (num_revisions == 0 && num_names == 0) continue;
        assert_and_break(num_names >= 1);
        Vesk_Asset copy;
        copy.id = id;
        copy.names.assign(asset.names.begin(), asset.names.begin() + (long)num_names);
        copy.revisions.assign(asset.revisions.begin(), asset.revisions.begin() + (long)num_revisions);
        vesk_asset_db_add(branch, std::move(copy));
    }
    // Records that this history is complete up to the root, before any commit of the branch
    // itself.
    branch->asset_db.built_from_head_cl_id = root;
    std::string branch_path(vesk_project_get_branch_path_talloc(project, branch->data.id));
    bool saved = vesk_asset_db_save(branch, project, branch_path);
    vesk_log(Vesk_Log_Level::INFO, "Building asset database for branch % took %", branch->data.name,
             vesk_time_high_precision_tprint(vesk_app_clock_now() - start));
    // The result speaks of the file. The history in memory is built in either case.
    return saved;
}

// =================================================================================================
// Branches
// =================================================================================================
// The project's branch list and its lookups.

bool vesk_project_load_branch_db(Vesk_Project *project) {
    std::string path = project->path + "branch.db";
    Vesk_Dv_File file;
    bool refused = false;
    if (!vesk_project_read_store_file(project, path, Dv_Type::TEXT, file, refused)) return !refused;
    std::vector<Vesk_Branch_Data> list;
    int64_t offset = file.offset;
    bool ok = vesk_store_read_property(file.buffer, offset, "branches", list) && vesk_store_rest_is_blank(file.buffer, offset);
    // Branches are found by position: ids must be 1, 2, 3, ...
    for (size_t i = 0; ok && i < list.size(); i++) ok = list[i].id == i + 1;
    if (!ok) {
        vesk_project_refuse_file(project, path, "Failed to deserialize branches from %");
        return false;
    }
    // The branches are added after the whole list has been checked, so a damaged file adds none of
    // them.
    auto &branches = project->branch_db.branches;
    // Only branches added by this call are loaded below; those present before are left as they
    // are.
    size_t first = branches.size();
    // With the room taken now, adding a branch does not move the ones before it.
    branches.reserve(first + list.size());
    for (Vesk_Branch_Data &data : list) {
        branches.emplace_back();
        branches.back().data = std::move(data);
    }
    // All branches are in place before any is loaded: upgrading one may build it from its parent.
    bool all_loaded = true;
    // Each branch is loaded even after another one failed, and the result tells that at least one
    // did.
    for (size_t i = first; i < branches.size(); i++) all_loaded = vesk_branch_load(&branches[i], project) && all_loaded;
    if (file.dv <= 6) {
        vesk_log_file_upgrade(path, file.dv);
        all_loaded = vesk_project_save_branch_db(project) && all_loaded;
    }
    return all_loaded;
}

// Writes the `data` record of each branch. The state of a single branch, such as its head, is
// saved through vesk_branch_save.
bool vesk_project_save_branch_db(Vesk_Project *project) {
    std::string path = project->path + "branch.db";
    if (!vesk_project_may_save_file(project, path)) return false;
    std::vector<Vesk_Branch_Data> list;
    list.reserve(project->branch_db.branches.size());
    for (const Vesk_Branch &b : project->branch_db.branches) list.push_back(b.data);
    return vesk_write_dv(path, list, "branches");
}

Vesk_Branch *vesk_project_add_branch(Vesk_Project *project, const Vesk_Branch &branch) {
    Vesk_Branch *stored = vesk_branch_db_add(&project->branch_db, branch);
    // Set on the stored copy, as the argument may come without a project or from another one. Null
    // from the list is passed on.
    if (stored) stored->project_id = project->data.id;
    return stored;
}

Vesk_Branch *vesk_project_get_branch(Vesk_Project *project, uint32_t branch_id) {
    return vesk_branch_db_get(&project->branch_db, branch_id);
}

const Vesk_Branch *vesk_project_get_branch(const Vesk_Project *project, uint32_t branch_id) {
    if (branch_id == 0 || branch_id > project->branch_db.branches.size()) return nullptr;
    return &project->branch_db.branches[branch_id - 1];
}

// The first match in id order is returned. Upper and lower case are equal for ASCII letters only.
Vesk_Branch *vesk_project_get_branch(Vesk_Project *project, std::string_view with_name) {
    for (Vesk_Branch &b : project->branch_db.branches)
        if (vesk_string_equals_ascii_nocase(b.data.name, with_name)) return &b;
    return nullptr;
}

// =================================================================================================
// Tags
// =================================================================================================
// The project's tags: the file, the lookups and the changes.

namespace {

std::string tag_db_path(const Vesk_Project *project) { return project->path + "tag.db"; }

}  // namespace

bool vesk_project_load_tag_db(Vesk_Project *project) {
    std::string path = tag_db_path(project);
    Vesk_Dv_File file;
    bool refused = false;
    if (!vesk_project_read_store_file(project, path, Dv_Type::TEXT, file, refused)) return !refused;
    Vesk_Tag_Db db;
    int64_t offset = file.offset;
    if (!vesk_store_read_property(file.buffer, offset, "tag_db", db) || !vesk_store_rest_is_blank(file.buffer, offset)) {
        vesk_project_refuse_file(project, path, "Failed to load %");
        return false;
    }
    project->tag_db = std::move(db);
    // The map from changelist to tags is not in the file, so it is rebuilt from the list. The
    // lower-case name used for lookups is set again from the name in the same pass.
    project->cl_tags.clear();
    project->cl_tags.reserve(project->tag_db.tags.size() + 32);
    for (Vesk_Tag &tag : project->tag_db.tags) {
        tag.name_norm = std::string(utf8_to_lower_unique(tag.name));
        project->cl_tags[tag.cl_id].push_back(tag.name);
    }
    return true;
}

// vesk_project_add_tag and vesk_project_remove_tag change memory alone, so their caller has to
// call this.
bool vesk_project_save_tag_db(Vesk_Project *project) {
    std::string path = tag_db_path(project);
    if (!vesk_project_may_save_file(project, path)) return false;
    if (!vesk_write_dv(path, project->tag_db, "tag_db")) return false;
    return true;
}

// A changelist without tags gives an empty span. The span looks into the stored list, so it must
// not be used after a tag was added or removed.
std::span<const std::string> vesk_project_get_cl_tags(const Vesk_Project *project, uint32_t cl_id) {
    auto it = project->cl_tags.find(cl_id);
    if (it == project->cl_tags.end()) return {};
    return it->second;
}

// Case is ignored by comparing the lower-case forms. 0 means there is no such tag, which no real
// changelist has as its id.
uint32_t vesk_project_get_cl_with_tag(const Vesk_Project *project, std::string_view tag_name) {
    std::string_view lower = utf8_to_lower_unique(tag_name);
    for (const Vesk_Tag &tag : project->tag_db.tags)
        if (tag.name_norm == lower) return tag.cl_id;
    return 0;
}

// The tag is kept in two places, the list and the map by changelist. A name already in use is not
// looked for here; the caller asks vesk_project_get_cl_with_tag first.
void vesk_project_add_tag(Vesk_Project *project, uint32_t cl_id, std::string_view tag_name) {
    Vesk_Tag tag;
    tag.name = std::string(tag_name);
    tag.name_norm = std::string(utf8_to_lower_unique(tag_name));
    tag.cl_id = cl_id;
    // Done before the next line moves the tag away and leaves its name empty.
    project->cl_tags[cl_id].push_back(tag.name);
    project->tag_db.tags.push_back(std::move(tag));
}

// Removes the tag from the list and from the map, and returns the changelist it was on. 0 means
// there was no such tag.
uint32_t vesk_project_remove_tag(Vesk_Project *project, std::string_view tag_name) {
    std::string lower(utf8_to_lower_unique(tag_name));
    auto &tags = project->tag_db.tags;
    auto it = std::find_if(tags.begin(), tags.end(), [&](const Vesk_Tag &t) { return t.name_norm == lower; });
    if (it == tags.end()) return 0;
    uint32_t result = 0;
    auto list = project->cl_tags.find(it->cl_id);
    assert_and_break(list != project->cl_tags.end());
    if (list != project->cl_tags.end()) {
        result = it->cl_id;
        auto &names = list->second;
        auto name = std::find_if(names.begin(), names.end(),
                                 [&](const std::string &n) { return utf8_to_lower_unique(n) == lower; });
        if (name != names.end()) names.erase(name);
        // A changelist without tags has no entry in the map, so an empty list is not left behind.
        if (names.empty()) project->cl_tags.erase(list);
    }
    // The element is erased at the end because `it` is still read above for the changelist id.
    tags.erase(it);
    return result;
}

// =================================================================================================
// Integrity
// =================================================================================================
// The integrity check of one shelf's stored contents.

namespace {

// What the steps of one check share: the project, the caller's reader and hash state, and the text
// for the failure message. It lives for one call of vesk_project_check_integrity.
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
    // A failed open skips the loop below, and its reason is taken from the reader just like that
    // of a failed block.
    bool ok = vesk_stream_reader_open(c.reader, run.project, c.current_shelf_id, entry);
    // The hash state is reused for each entry, so it is reset first. The seed must be the one used
    // for the stored checksums, or no comparison could match.
    XXH64_reset(c.hash_state, VESK_CONTENT_CHECKSUM_SEED);
    // The stream is hashed block by block as it is decoded, so a large file does not have to fit
    // in memory.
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

// A committed changelist must be one every workspace can get: each file or folder it adds or
// changes has a name in it, and so has every folder on its path, which the committed state holds.
// False with the reason set and `asset_id` the change that cannot be named.
bool committed_files_can_be_named(Integrity_Run &run, const Vesk_Changelist &cl, const std::vector<Vesk_Asset_Change> &changes,
                                  uint32_t &asset_id) {
    Vesk_Project *project = run.project;
    Vesk_Branch *branch = vesk_project_get_branch(project, cl.branch_id);
    if (branch && branch->load_state != Vesk_Branch_Load_State::LOADED)
        vesk_branch_init(branch, project, vesk_project_get_branch_path_talloc(project, branch->data.id));
    if (!branch || branch->load_state != Vesk_Branch_Load_State::LOADED) {
        run.reason = "The history of its branch couldn't be loaded";
        return false;
    }
    // An asset can get its name in a later changelist, and such a name does not help someone who
    // fetches this one. Only names given up to this changelist count.
    auto is_named = [&](const Vesk_Asset *asset) {
        for (const Vesk_Asset_Name &name : asset->names)
            if (name.cl_id <= cl.id) return true;
        return false;
    };
    for (const Vesk_Asset_Change &change : changes) {
        // A deletion has nothing to place in a workspace, so it needs no name.
        if (change.type == Vesk_Asset_Change_Type::DEL) continue;
        // Set before the walk, so that a failure anywhere on the path is reported against the
        // changed asset and not its folder.
        asset_id = change.asset_id;
        // Parents have lower ids, so the walk ends.
        for (uint32_t id = change.asset_id; id != 0;) {
            const Vesk_Asset *asset = vesk_asset_db_get(branch, id);
            if (!asset || !is_named(asset)) {
                run.reason = id == change.asset_id
                                 ? vesk_print("% cannot be named: it has no name in it", vesk_asset_id_tprint(id))
                                 : vesk_print("% cannot be named: its folder % has no name in it",
                                              vesk_asset_id_tprint(change.asset_id), vesk_asset_id_tprint(id));
                return false;
            }
            const Vesk_Asset_Revision *revision = vesk_asset_get_revision_for_cl(asset, cl.id).first;
            // The changed asset itself is exempt. A folder above it has to exist in the state of
            // this changelist and must not be deleted there, or the asset would have no place.
            if (id != change.asset_id && (!revision || revision->is_deleted)) {
                run.reason = vesk_print("% cannot be named: its folder % is not in the committed state",
                                        vesk_asset_id_tprint(change.asset_id), vesk_asset_id_tprint(id));
                return false;
            }
            const Vesk_Asset_Path *path = vesk_project_get_asset_path(project, id);
            if (!path || path->asset_id != id || path->parent_asset_id >= id) break;
            id = path->parent_asset_id;
        }
    }
    // All changes passed, so the id left by the last one is cleared.
    asset_id = 0;
    return true;
}

}  // namespace

// Checks one shelf in steps: the changelist and its revision load, a commit can be named, the
// manifest has a stream for each change with content, and the stream of each entry has the
// recorded checksum. The first failure ends it. The verdict then holds the asset at fault, or 0
// when the failure is not about one asset.
Vesk_Integrity_Verdict vesk_project_check_integrity(Vesk_Project *project, Vesk_Server_Integrity_Check &check,
                                                    uint64_t connection_id) {
    Integrity_Run run{project, check, connection_id, {}};
    // `current_shelf_id` is replaced by a resolved number for the time of the reading. The
    // original is put back on each way out and is also what failure messages name.
    Vesk_Shelf_Id asked = check.current_shelf_id;
    auto log_line = [&](Vesk_Log_Level level, const std::string &text) {
        if (connection_id != 0) vesk_log(level, "[conn:%] %", connection_id, text);
        else vesk_log(level, "%", text);
    };
    // Every failure goes through here, so the reader gets closed and the caller's shelf id
    // restored whatever step failed.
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
    // Revision 0 asks for the newest: the committed revision of a commit, otherwise the last
    // shelved one. A changelist that was never shelved has number 0 left, which cannot be loaded,
    // so it fails below.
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
    // Naming is checked when the commit as such is asked for. A single shelved revision is not yet
    // part of any branch's state.
    if (asked.cl_revision == 0 && cl->state == Vesk_Changelist_State::COMMITTED) {
        uint32_t unnamed = 0;
        if (!committed_files_can_be_named(run, *cl, changes, unnamed)) return fail(unnamed);
    }

    // Remembers one change that must have stored content. It decides whether a missing manifest is
    // acceptable, and serves as the example in the message.
    const Vesk_Asset_Change *first_stored = nullptr;
    for (const Vesk_Asset_Change &change : changes)
        if (change.size > 0 && change.type != Vesk_Asset_Change_Type::DEL) {
            first_stored = &change;
            break;
        }
    std::string manifest_file(vesk_project_get_cl_revision_path_talloc(project, asked.cl_id, revision_number, VESK_MANIFEST_FILE_NAME));
    struct stat st;
    // The test is needed because vesk_project_load_manifest turns a missing file into an empty
    // manifest. Errors other than "not found" count as existing, so an unreachable manifest is not
    // taken for an absent one.
    bool manifest_exists = stat(manifest_file.c_str(), &st) == 0 || errno != ENOENT;
    Vesk_Changelist_Manifest *manifest =
        manifest_exists ? vesk_project_load_manifest(project, asked.cl_id, revision_number) : nullptr;
    // Without a manifest there are three cases: content was expected, which fails; a file exists
    // but cannot be read, which fails as well; or there is neither, and a revision of deletions
    // and empty files passes.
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
        // This finds changes without a stream. The loop over the entries further down finds the
        // opposite, a stream without a change.
        for (const Vesk_Asset_Change &change : changes) {
            if (change.size <= 0 || change.type == Vesk_Asset_Change_Type::DEL) continue;
            if (!vesk_manifest_get_entry(manifest, change.asset_id)) {
                run.reason = vesk_print("No stored content for % in the manifest", vesk_asset_id_tprint(change.asset_id));
                return fail(change.asset_id);
            }
        }
    }

    // The reader finds the chunk files through this id, so it needs the real revision number and
    // not 0.
    check.current_shelf_id = {asked.cl_id, revision_number};
    vesk_stream_reader_close(check.reader);
    size_t s = 0;
    // Works on a copy, so the loop does not depend on the cached manifest staying in place while
    // the streams are read.
    std::vector<Vesk_Changelist_Manifest_Entry> entries = manifest ? manifest->entries : std::vector<Vesk_Changelist_Manifest_Entry>{};
    for (const Vesk_Changelist_Manifest_Entry &entry : entries) {
        uint64_t checksum = 0;
        if (!run_check_stream(run, entry, checksum)) return fail(entry.asset_id);
        const Vesk_Asset_Change *found = nullptr;
        size_t found_at = 0;
        // `s` skips the front part that is done. For changes A (5 bytes), B (0) and C (7) with
        // entries A and C: A is found at 0 and `s` becomes 1; for C, the empty B is passed and `s`
        // becomes 2, where C is found. Entries in another order are found too, as `s` passes only
        // empty or matched changes.
        for (size_t i = s; i < changes.size(); i++) {
            // Empty changes usually have no stream and are passed for good. If this one does have
            // an entry, it is still matched below, and as `s` has already moved on, it is not
            // counted twice.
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
        // The recorded checksum is that of the content after decoding, so this finds damage in the
        // stored bytes as well as a stream stored for the wrong asset.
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

// =================================================================================================
// Names in messages
// =================================================================================================

std::string_view vesk_project_shelf_text_tprint(const Vesk_Project *project, Vesk_Shelf_Id shelf_id) {
    // Looks just at changelists already in memory. Making a message does not read files, at the
    // price that an unloaded changelist is named without its comment. A null project is accepted.
    const Vesk_Changelist *cl = nullptr;
    if (project) {
        auto it = project->cls_loaded.find(shelf_id.cl_id);
        if (it != project->cls_loaded.end()) cl = &it->second;
    }
    bool committed = cl && cl->state == Vesk_Changelist_State::COMMITTED;
    std::string text = vesk_print("changelist %", vesk_cl_id_tprint(shelf_id.cl_id));
    // A committed changelist is known by its id alone, so the revision number is shown for shelves
    // only.
    if (shelf_id.cl_revision != 0 && !committed) text += vesk_print(" revision %", shelf_id.cl_revision);
    const std::string *comment = nullptr;
    if (committed) {
        comment = &cl->committed_revision.comment;
    } else if (cl) {
        // The comment is taken from the revision asked for, if it is loaded. Revision 0 matches
        // none and leaves the text without one.
        for (const Vesk_Changelist_Revision &revision : cl->revisions)
            if (revision.revision == shelf_id.cl_revision) comment = &revision.comment;
    }
    if (comment) {
        // Only the first line is shown, without the spaces and carriage return at its end, so the
        // message stays on one line.
        std::string_view line = *comment;
        line = line.substr(0, line.find('\n'));
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        constexpr int64_t MAX_BYTES = 60;
        // At most 60 bytes are kept. The cut goes through the UTF-8 helper because a character can
        // take several bytes. A comment of 70 ASCII letters shows 60 of them and "...".
        std::string_view kept = utf8_cut_noalloc(line, MAX_BYTES);
        if (!kept.empty()) text += vesk_print(" \"%0%\"", kept, kept.size() < line.size() ? "..." : "");
    }
    // The text is passed as a value and not as the format, because a comment can contain a % of
    // its own.
    return vesk_tprint("%", text);
}
