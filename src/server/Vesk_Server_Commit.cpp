// Commit of a shelved changelist: the checks of the request, of each change against the branch and
// of the committed state (every file in it can be named), the commit under the changelist's own id
// or, when the project has committed a newer changelist since, under a new id (its stored content
// copied, the old changelist COMMITTED_LATER, the two linked), the commit bookkeeping, the branch's
// asset history and the CL_COMMITTED notification to the other connections on the project.
//
// Writes happen in this order, so that a crash or a failed save at any point leaves the previous
// committed state loadable:
//   1. new id only: the new changelist is registered as CREATED and its revision 1 written (stored
//      streams copied, checked and synced, manifest, revision file); nothing committed refers to
//      it yet;
//   2. the "cl" file of the changelist that becomes COMMITTED;
//   3. new id only: the requested changelist's "cl" file as COMMITTED_LATER;
//   4. "cl.db" with the commit numbers and the project head: from here on the commit exists;
//   5. the branch's "branch_info" and "asset.db".
// A failure before 4 puts memory and files back, takes the new id back, and answers the error. After 4 the commit stands;
// a failed save is then answered with DISK_SAVE_FAIL (the work was not all done) and the others
// are still told. After a crash, loading puts back a "cl" file that claims a commit "cl.db" does
// not hold (Vesk_Project.cpp), and moves a branch head that lags "cl.db" forward
// (Vesk_Branch.cpp); "asset.db" catches up to the head.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "store/Vesk_Manifest.h"
#include "server/Vesk_Server.h"
#include "base/Vesk_Utils.h"

namespace {

bool is_none_time(Vesk_Time time) { return time == VESK_TIME_NONE; }

// ---- Refusals -------------------------------------------------------------------------------------

Vesk_Command_Error can_commit_error(const Vesk_Changelist &cl, std::string_view &message) {
    using S = Vesk_Changelist_State;
    using T = Vesk_Changelist_Transient_State;
    if (cl.transient_state == T::BEING_COMMITTED) {
        message = "Can't commit %, it is currently being committed";
        return Vesk_Command_Error::CHANGELIST_BEING_COMMITTED;
    }
    if (cl.transient_state == T::BEING_SHELVED) {
        message = "Can't commit %, it is currently being shelved";
        return Vesk_Command_Error::CHANGELIST_BEING_SHELVED;
    }
    if (cl.state == S::COMMITTED || cl.state == S::COMMITTED_LATER) {
        message = "Cannot commit %, it is already committed";
        return Vesk_Command_Error::CHANGELIST_ALREADY_COMMITTED;
    }
    if (cl.state == S::DELETED) {
        message = "Cannot commit %, it is already deleted";
        return Vesk_Command_Error::CHANGELIST_ALREADY_DELETED;
    }
    if (cl.state != S::SHELVED) {
        message = "Cannot commit %, it is still not shelved (this should never happen)";
        return Vesk_Command_Error::CHANGELIST_NOT_SHELVED;
    }
    return Vesk_Command_Error::NONE;
}

// Each change must build on the branch's newest revision of its file, must not change a file that
// another user has locked, and must find the file in the state it expects (a modification or a
// deletion needs a file that exists on the branch).
Vesk_Command_Error check_changes(Vesk_Branch &branch, const Vesk_Changelist_Revision &rev, uint32_t user_id) {
    for (const Vesk_Asset_Change &change : rev.changes) {
        const Vesk_Asset *asset = vesk_asset_db_get(&branch, change.asset_id);
        uint64_t count = asset ? asset->revisions.size() : 0;
        if (count > 0 && change.revision <= count) return Vesk_Command_Error::COMMIT_NEEDS_TO_GET_LATEST;
        // A change can only follow the newest revision; a larger number names revisions the branch
        // never had.
        if ((uint64_t)change.revision > count + 1) return Vesk_Command_Error::COMMIT_EXPECTED_EXISTING_ASSET;
        bool exists = count > 0 && !asset->revisions.back().is_deleted;
        if (change.type == Vesk_Asset_Change_Type::MOD && !exists)
            return Vesk_Command_Error::COMMIT_MOD_ASSET_DOESNT_EXIST;
        if (change.type == Vesk_Asset_Change_Type::DEL && !exists)
            return Vesk_Command_Error::COMMIT_DEL_ASSET_DOESNT_EXIST;
        const Vesk_Lock *lock = vesk_branch_get_lock(&branch, change.asset_id);
        if (lock && lock->owner != user_id) return Vesk_Command_Error::COMMIT_LOCKED_BY_ANOTHER;
    }
    return Vesk_Command_Error::NONE;
}

// The committed state must be one every workspace can get: each file and folder it holds has a name
// and lies in a folder the state holds too. The state before the commit is such a state, so only
// what the commit changes can break it: a file or folder it adds or changes (its name, its folder)
// and a folder it deletes while something in it stays. `why` says which, for the log.
Vesk_Command_Error check_state_can_be_named(const Vesk_Project &project, Vesk_Branch &branch,
                                            const Vesk_Changelist_Revision &rev, std::string &why) {
    std::unordered_set<uint32_t> named;
    for (const Vesk_Asset_Rename &rename : rev.renames)
        if (!rename.true_name.empty()) named.insert(rename.asset_id);
    std::unordered_map<uint32_t, bool> deleted_by_commit;  // asset id -> deleted (else added or changed)
    for (const Vesk_Asset_Change &change : rev.changes)
        deleted_by_commit[change.asset_id] = change.type == Vesk_Asset_Change_Type::DEL;
    auto is_held_after = [&](uint32_t asset_id) {
        if (asset_id == 0) return true;  // the root
        auto changed = deleted_by_commit.find(asset_id);
        if (changed != deleted_by_commit.end()) return !changed->second;
        const Vesk_Asset *asset = vesk_asset_db_get(&branch, asset_id);
        return asset && !asset->revisions.empty() && !asset->revisions.back().is_deleted;
    };
    std::unordered_set<uint32_t> deleted_folders;
    for (const Vesk_Asset_Change &change : rev.changes) {
        if (change.type == Vesk_Asset_Change_Type::DEL) {
            if (vesk_project_is_asset_directory(&project, change.asset_id)) deleted_folders.insert(change.asset_id);
            continue;
        }
        const Vesk_Asset *asset = vesk_asset_db_get(&branch, change.asset_id);
        if (!named.count(change.asset_id) && (!asset || asset->names.empty())) {
            why = vesk_print("% would have no name", vesk_asset_id_tprint(change.asset_id));
            return Vesk_Command_Error::COMMIT_EXPECTED_EXISTING_ASSET;
        }
        uint32_t parent_id = vesk_project_get_parent_asset_id(&project, change.asset_id);
        if (!is_held_after(parent_id)) {
            why = vesk_print("the folder % of % is not in the committed state", vesk_asset_id_tprint(parent_id),
                             vesk_asset_id_tprint(change.asset_id));
            return Vesk_Command_Error::COMMIT_EXPECTED_EXISTING_ASSET;
        }
    }
    if (deleted_folders.empty()) return Vesk_Command_Error::NONE;
    for (const Vesk_Asset_Path &path : project.asset_path_db.asset_paths) {
        if (path.asset_id == 0 || !deleted_folders.count(path.parent_asset_id) || !is_held_after(path.asset_id)) continue;
        why = vesk_print("it deletes the folder % but keeps % in it", vesk_asset_id_tprint(path.parent_asset_id),
                         vesk_asset_id_tprint(path.asset_id));
        return Vesk_Command_Error::COMMIT_EXPECTED_EXISTING_ASSET;
    }
    return Vesk_Command_Error::NONE;
}

// ---- Registration of the commit -------------------------------------------------------------------

// The commit bookkeeping of `committed` and "cl.db". On failure memory is as before (and the
// merged-to heads saved on the way are written back); nothing refers to the commit then.
bool register_commit(Vesk_Project *project, Vesk_Changelist *committed) {
    uint32_t head_before = project->cl_db.head_cl_id;
    Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, committed->id);
    if (!entry) return false;
    Vesk_Changelist_Entry entry_before = *entry;
    std::vector<Vesk_Branch_Info> infos_before;
    for (const Vesk_Branch &b : project->branch_db.branches) infos_before.push_back(b.info);

    bool ok = vesk_project_set_cl_committed(project, committed);
    ok = ok && vesk_project_save_cl_db(project);
    if (ok) return true;

    project->cl_db.head_cl_id = head_before;
    *vesk_project_get_cl_entry(project, committed->id) = entry_before;
    for (size_t i = 0; i < infos_before.size() && i < project->branch_db.branches.size(); i++) {
        Vesk_Branch &b = project->branch_db.branches[i];
        bool merged_to_changed = b.info.merged_to_cl_id != infos_before[i].merged_to_cl_id;
        b.info = infos_before[i];
        if (merged_to_changed) {
            std::string folder(vesk_project_get_branch_path_talloc(project, b.data.id));
            vesk_branch_save(&b, project, folder);
        }
    }
    return false;
}

// The names and file revisions of the committed revision join the branch's history, under the id
// and revision number that hold the commit (what loading the history from the registry gives too).
void add_to_asset_history(Vesk_Branch &branch, const Vesk_Changelist &committed) {
    const Vesk_Changelist_Revision &rev = committed.committed_revision;
    for (const Vesk_Asset_Rename &rename : rev.renames) {
        if (rename.asset_id == 0) continue;
        Vesk_Asset *asset = vesk_asset_db_get(&branch, rename.asset_id);
        if (!asset) asset = vesk_asset_db_add(&branch, Vesk_Asset{rename.asset_id, {}, {}});
        if (asset->names.empty() || asset->names.back().true_name != rename.true_name)
            asset->names.push_back({committed.id, rename.true_name});
    }
    for (const Vesk_Asset_Change &change : rev.changes) {
        Vesk_Asset *asset = vesk_asset_db_get(&branch, change.asset_id);
        if (!asset) {
            vesk_log(Vesk_Log_Level::WARN, "Committed % changes % which has no name on the branch, not added to history",
                     vesk_cl_id_tprint(committed.id), vesk_asset_id_tprint(change.asset_id));
            continue;
        }
        asset->revisions.push_back({committed.id, rev.revision, change.size, change.checksum,
                                    change.type == Vesk_Asset_Change_Type::DEL});
    }
    branch.asset_db.built_from_head_cl_id = committed.id;
}

// ---- The new changelist of a commit under a new id --------------------------------------------------

// Writes revision 1 of `n` from the stored revision `from_revision` of `cl`: each stored stream
// copied and checked, then manifest and revision file. On failure what was written is removed;
// on success the writer stays finished, so that a later failure can still take it back.
bool write_new_revision(Vesk_Project *project, const Vesk_Changelist &cl, const Vesk_Changelist &n,
                        const Vesk_Changelist_Revision &new_rev, uint32_t from_revision, Vesk_Revision_Writer &writer) {
    vesk_revision_writer_begin(writer, project, n.id, 1);
    const Vesk_Changelist_Manifest *source = vesk_project_load_manifest(project, cl.id, from_revision);
    if (!source) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to commit %, the manifest of % couldn't be loaded",
                 vesk_cl_id_tprint(cl.id), vesk_shelf_id_tprint(cl.id, from_revision));
        vesk_revision_writer_abort(writer, project);
        return false;
    }
    // A copy: the writer's own manifest joins the same cache.
    const std::vector<Vesk_Changelist_Manifest_Entry> entries = source->entries;
    Vesk_Stream_Reader reader;
    bool ok = true;
    for (const Vesk_Changelist_Manifest_Entry &entry : entries) {
        ok = vesk_revision_writer_copy(writer, project, reader, {cl.id, from_revision}, entry);
        if (!ok) {
            vesk_log(Vesk_Log_Level::ERROR, "Failed to commit %, couldn't copy % of %: %", vesk_cl_id_tprint(cl.id),
                     vesk_asset_id_tprint(entry.asset_id), vesk_shelf_id_tprint(cl.id, from_revision),
                     reader.failure.empty() ? std::string("couldn't write it") : reader.failure);
            break;
        }
    }
    vesk_stream_reader_free(reader);
    ok = ok && vesk_revision_writer_finish(writer, project, &n, &new_rev);
    if (!ok) vesk_revision_writer_abort(writer, project);
    return ok;
}

}  // namespace

// =================================================================================================
// The commit
// =================================================================================================

Vesk_Command_Error vesk_server_commit(Vesk_Server &server, Vesk_Branch &branch, Vesk_Changelist &cl, uint32_t revision,
                                      Vesk_Connection &connection, Vesk_Commit_Response &response,
                                      uint32_t override_user_id, Vesk_Time override_time) {
    std::string_view message;
    Vesk_Command_Error error = can_commit_error(cl, message);
    if (error != Vesk_Command_Error::NONE) {
        vesk_connection_log(Vesk_Log_Level::ERROR, connection, message, vesk_cl_id_tprint(cl.id));
        return error;
    }
    cl.transient_state = Vesk_Changelist_Transient_State::BEING_COMMITTED;
    auto refuse = [&](Vesk_Command_Error e) {
        cl.transient_state = Vesk_Changelist_Transient_State::IDLE;
        return e;
    };

    Vesk_Project *project = vesk_server_get_project(server, branch.project_id);
    if (!project) return refuse(Vesk_Command_Error::PROJECT_UNKNOWN_ID);

    const Vesk_Changelist_Revision *loaded = vesk_project_load_cl_revision(project, &cl, revision);
    if (!loaded) return refuse(Vesk_Command_Error::CHANGELIST_UNKNOWN_REVISION);
    Vesk_Changelist_Revision rev = *loaded;  // the loaded list may move while we work

    error = check_changes(branch, rev, connection.user_id);
    if (error != Vesk_Command_Error::NONE) return refuse(error);
    // A changelist no workspace could get is never committed, whatever road it came by.
    std::string why;
    error = check_state_can_be_named(*project, branch, rev, why);
    if (error != Vesk_Command_Error::NONE) {
        vesk_connection_log(Vesk_Log_Level::ERROR, connection, "Can't commit %: %", vesk_cl_id_tprint(cl.id), why);
        return refuse(error);
    }

    Vesk_Time now = vesk_time_get_real_time();
    Vesk_Time commit_time = is_none_time(override_time) ? now : override_time;
    bool under_new_id = project->cl_db.head_cl_id > cl.id;
    Vesk_Changelist *committed = &cl;

    if (under_new_id) {
        Vesk_Changelist *n = vesk_project_create_cl(project, &branch, connection.user_id);
        if (!n) return refuse(Vesk_Command_Error::DISK_SAVE_FAIL);
        // Until the commit completes, the new changelist names the one it commits: a leftover of an
        // attempt killed midway is known by that, and loading gives its id up.
        n->linked_id = cl.id;
        const Vesk_Changelist created = *n;
        Vesk_Revision_Writer writer;
        // A failed attempt takes its new id back (or, when cl.db cannot be saved, leaves the
        // marked empty changelist for loading to give up).
        auto give_up = [&] {
            vesk_revision_writer_abort(writer, project);
            if (!vesk_project_take_back_cl(project, created.id)) {
                *n = created;
                vesk_project_save_cl(project, n);
            }
            return refuse(Vesk_Command_Error::DISK_SAVE_FAIL);
        };
        if (!vesk_project_save_cl(project, n)) return give_up();

        Vesk_Changelist_Revision new_rev = rev;
        new_rev.revision = 1;
        if (!write_new_revision(project, cl, *n, new_rev, rev.revision, writer)) return give_up();

        n->owner = override_user_id != 0 ? override_user_id : cl.owner;
        n->num_revisions = 1;
        n->revisions = {new_rev};
        n->committed_revision = new_rev;
        n->state = Vesk_Changelist_State::COMMITTED;
        n->linked_id = cl.id;
        n->commit_time = commit_time;

        Vesk_Changelist before = cl;
        before.transient_state = Vesk_Changelist_Transient_State::IDLE;
        cl.committed_revision = rev;
        cl.state = Vesk_Changelist_State::COMMITTED_LATER;
        cl.linked_id = n->id;
        cl.commit_time = commit_time;
        // Both files before the registry: if "cl.db" never gets the commit, loading puts them back.
        bool registered =
            vesk_project_save_cl(project, n) && vesk_project_save_cl(project, &cl) && register_commit(project, n);
        if (!registered) {
            cl = before;
            vesk_project_save_cl(project, &cl);
            return give_up();
        }
        vesk_revision_writer_free(writer);
        committed = n;
    } else {
        Vesk_Changelist before = cl;
        before.transient_state = Vesk_Changelist_Transient_State::IDLE;
        cl.committed_revision = rev;
        cl.state = Vesk_Changelist_State::COMMITTED;
        cl.owner = override_user_id != 0 ? override_user_id : connection.user_id;
        cl.commit_time = commit_time;
        bool registered = vesk_project_save_cl(project, &cl) && register_commit(project, &cl);
        if (!registered) {
            cl = before;
            vesk_project_save_cl(project, &cl);
            return Vesk_Command_Error::DISK_SAVE_FAIL;
        }
    }

    // The commit exists from here on.
    cl.transient_state = Vesk_Changelist_Transient_State::IDLE;
    std::string branch_path(vesk_project_get_branch_path_talloc(project, branch.data.id));
    bool saved = vesk_branch_save(&branch, project, branch_path);
    add_to_asset_history(branch, *committed);
    saved = vesk_asset_db_save(&branch, project, branch_path) && saved;

    response.cl_id = committed->id;
    vesk_connection_log(Vesk_Log_Level::INFO, connection, "Changelist % committed by %", committed->id,
                        vesk_user_tag_tprint(connection.user_id));
    vesk_server_send_cl_committed_notification(server, branch, committed->id, connection);
    return saved ? Vesk_Command_Error::NONE : Vesk_Command_Error::DISK_SAVE_FAIL;
}

// =================================================================================================
// The request
// =================================================================================================

Vesk_Command_Error vesk_server_handle_commit(Vesk_Server &server, Vesk_Connection &connection,
                                             Vesk_Command_Request &request, Vesk_Command_Response &response,
                                             Vesk_Server_Command_Context &context) {
    const Vesk_Commit_Request &commit = request.data.commit;
    Vesk_Project *project = context.project;
    Vesk_Branch *branch = context.branch;
    if (branch->load_state != Vesk_Branch_Load_State::LOADED) {
        std::string branch_path(vesk_project_get_branch_path_talloc(project, branch->data.id));
        if (!vesk_branch_init(branch, project, branch_path)) {
            // Checking and extending a history that is not in memory would lose it.
            vesk_connection_log(Vesk_Log_Level::ERROR, connection, "Can't commit to branch %, its history couldn't be loaded",
                                branch->data.name);
            return Vesk_Command_Error::INTERNAL_ERROR;
        }
    }

    Vesk_Changelist *cl = vesk_project_get_cl(project, commit.cl_id);
    if (!cl) return Vesk_Command_Error::CHANGELIST_UNKNOWN_ID;
    // The changelist's own branch only: another branch's history would take changes built on files
    // it does not hold.
    if (cl->branch_id != branch->data.id) return Vesk_Command_Error::SHELVE_INVALID_BRANCH;

    const Vesk_User *user = vesk_user_db_get(server.user_db, connection.user_id);
    Vesk_User_Role role = user ? user->data.role : Vesk_User_Role::INACTIVE;
    bool is_manager = role == Vesk_User_Role::MANAGER || role == Vesk_User_Role::ADMIN;
    if (cl->owner != connection.user_id && !is_manager) return Vesk_Command_Error::NO_PERMISSION;

    // Another author or date is history rewriting: administrators only, and only users that exist.
    // An inactive user may be named: the author of an imported history need not be able to log in.
    if (commit.override_user_id != 0 || !is_none_time(commit.override_time)) {
        if (role != Vesk_User_Role::ADMIN) return Vesk_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN;
        if (commit.override_user_id != 0 && !vesk_user_db_get(server.user_db, commit.override_user_id))
            return Vesk_Command_Error::INVALID_USER_ID;
    }

    return vesk_server_commit(server, *branch, *cl, commit.cl_revision, connection, response.data.commit,
                              commit.override_user_id, commit.override_time);
}
