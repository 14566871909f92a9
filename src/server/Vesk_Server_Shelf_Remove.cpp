// Shelf removal: files taken out of a shelved changelist. A stored revision is never edited: the
// removal writes the next revision, holding the latest one's names and changes minus those of the
// named assets, with the kept streams copied as stored bytes into its own chunk files.
//
// The ids may arrive in several parts sharing one uid. The first part opens a record in the
// connection's session and marks the changelist BEING_SHELVED, which keeps shelves, commits and
// other removals of it out; the part that completes the ids runs the removal. The record counts
// every id received against the announced total but holds only those the latest revision names, so
// a peer cannot grow it past the revision by announcing more. A record ends with the removal (released
// on success, aborted on failure) or with the session (aborted at teardown); an abort puts the
// changelist back to IDLE.
//
// The new revision exists once the changelist's "cl" file counts it; its chunk files, manifest
// and revision file are written and synced before that. A failed removal deletes what it wrote.
#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "store/Vesk_Manifest.h"
#include "server/Vesk_Server.h"
#include "base/Vesk_Utils.h"

namespace {

Vesk_Shelf_Remove *find_record(Vesk_Server_Session &session, uint64_t uid) {
    for (Vesk_Shelf_Remove &record : session.shelf_removes)
        if (record.uid == uid) return &record;
    return nullptr;
}

void drop_record(Vesk_Server_Session &session, uint64_t uid) {
    auto &list = session.shelf_removes;
    for (size_t i = 0; i < list.size(); i++) {
        if (list[i].uid != uid) continue;
        vesk_shelf_remove_in_progress_free(list[i]);
        if (i + 1 != list.size()) list[i] = std::move(list.back());
        list.pop_back();
        return;
    }
}

// The state refusals shared by the first part and the removal itself.
Vesk_Command_Error state_error(const Vesk_Changelist &cl) {
    switch (cl.state) {
    case Vesk_Changelist_State::COMMITTED:
    case Vesk_Changelist_State::COMMITTED_LATER: return Vesk_Command_Error::CHANGELIST_ALREADY_COMMITTED;
    case Vesk_Changelist_State::DELETED: return Vesk_Command_Error::CHANGELIST_ALREADY_DELETED;
    case Vesk_Changelist_State::SHELVED: break;
    default: return Vesk_Command_Error::CHANGELIST_NOT_SHELVED;
    }
    if (cl.transient_state == Vesk_Changelist_Transient_State::BEING_COMMITTED)
        return Vesk_Command_Error::CHANGELIST_BEING_COMMITTED;
    return Vesk_Command_Error::NONE;
}

// Keeps, of a part's ids, those the changelist's latest revision names (a change or a rename) and
// the record does not hold yet. Other ids could not remove anything, so the record never outgrows
// the revision, whatever total the peer announces. False when the revision cannot be loaded.
bool keep_named_ids(Vesk_Server &server, Vesk_Shelf_Remove &record, const std::vector<uint32_t> &ids) {
    Vesk_Project *project = vesk_server_get_project(server, record.project_id);
    Vesk_Changelist *cl = project ? vesk_project_get_cl(project, record.cl_id) : nullptr;
    const Vesk_Changelist_Revision *latest = cl ? vesk_project_load_cl_revision(project, cl, cl->num_revisions) : nullptr;
    if (!latest) return false;
    std::unordered_set<uint32_t> named;
    named.reserve(latest->changes.size() + latest->renames.size());
    for (const Vesk_Asset_Change &change : latest->changes) named.insert(change.asset_id);
    for (const Vesk_Asset_Rename &rename : latest->renames) named.insert(rename.asset_id);
    std::unordered_set<uint32_t> held(record.asset_ids.begin(), record.asset_ids.end());
    for (uint32_t id : ids)
        if (named.count(id) && held.insert(id).second) record.asset_ids.push_back(id);
    return true;
}

}  // namespace

// =================================================================================================
// The removal
// =================================================================================================

Vesk_Command_Error vesk_server_shelf_remove(Vesk_Server &server, Vesk_Connection &connection,
                                            Vesk_Shelf_Remove &shelf_remove, Vesk_Shelf_Remove_Response &response) {
    Vesk_Project *project = vesk_server_get_project(server, shelf_remove.project_id);
    if (!project) return Vesk_Command_Error::PROJECT_UNKNOWN_ID;
    Vesk_Changelist *cl = vesk_project_get_cl(project, shelf_remove.cl_id);
    if (!cl) return Vesk_Command_Error::CHANGELIST_UNKNOWN_ID;
    Vesk_Command_Error error = state_error(*cl);
    if (error != Vesk_Command_Error::NONE) return error;
    std::string_view cl_text = vesk_cl_id_tprint(cl->id);

    const Vesk_Changelist_Revision *loaded = vesk_project_load_cl_revision(project, cl, cl->num_revisions);
    if (!loaded) return Vesk_Command_Error::SHELVE_NOT_FOUND;
    const Vesk_Changelist_Revision last = *loaded;  // the loaded list may move while we work

    Vesk_Changelist_Revision rev;
    rev.revision = last.revision + 1;
    rev.owner = connection.user_id;
    rev.comment = last.comment;
    rev.shelve_time = vesk_time_get_real_time();

    std::unordered_set<uint32_t> asset_id_table(shelf_remove.asset_ids.begin(), shelf_remove.asset_ids.end());
    for (const Vesk_Asset_Rename &rename : last.renames)
        if (!asset_id_table.count(rename.asset_id)) rev.renames.push_back(rename);

    // A manifest that exists but cannot be read would make the kept files lose their content.
    Vesk_Changelist_Manifest *last_manifest = vesk_project_load_manifest(project, cl->id, last.revision);
    if (!last_manifest) return Vesk_Command_Error::SHELF_REMOVE_FAILED_COPY_MANIFEST;

    Vesk_Revision_Writer writer;
    vesk_revision_writer_begin(writer, project, cl->id, rev.revision);
    Vesk_Stream_Reader source;
    std::vector<Vesk_Merge> merges;  // one per changelist, FULL over CHERRY_PICK, first-seen order
    for (size_t i = 0; error == Vesk_Command_Error::NONE && i < last.changes.size(); i++) {
        const Vesk_Asset_Change &change = last.changes[i];
        if (asset_id_table.count(change.asset_id)) continue;
        bool has_content = change.type == Vesk_Asset_Change_Type::ADD || change.type == Vesk_Asset_Change_Type::MOD;
        const Vesk_Changelist_Manifest_Entry *found =
            has_content ? vesk_manifest_get_entry(last_manifest, change.asset_id) : nullptr;
        if (found) {
            const Vesk_Changelist_Manifest_Entry entry = *found;
            if (!vesk_revision_writer_copy(writer, project, source, {cl->id, last.revision}, entry)) {
                if (writer.error == Vesk_Stored_Stream_Error::DAMAGED_ENTRY)
                    vesk_log(Vesk_Log_Level::ERROR, "Failed to remove assets from shelf %, the manifest of % is damaged",
                             cl_text, vesk_shelf_id_tprint(cl->id, last.revision));
                else
                    vesk_log(Vesk_Log_Level::ERROR, "Failed to remove assets from shelf %, couldn't copy % to the new revision: %",
                             cl_text, vesk_asset_id_tprint(change.asset_id),
                             source.failure.empty() ? std::string("couldn't write it") : source.failure);
                error = Vesk_Command_Error::SHELF_REMOVE_FAILED_COPY_MANIFEST;
                break;
            }
        }
        for (const Vesk_Merge &merge : change.merges) {
            auto same = std::find_if(merges.begin(), merges.end(), [&](const Vesk_Merge &m) { return m.cl_id == merge.cl_id; });
            if (same == merges.end()) merges.push_back(merge);
            else if (merge.type == Vesk_Merge_Type::FULL) same->type = Vesk_Merge_Type::FULL;
        }
        rev.changes.push_back(change);
    }
    vesk_stream_reader_free(source);
    rev.merges = std::move(merges);

    if (error == Vesk_Command_Error::NONE && rev.renames.size() == last.renames.size() &&
        rev.changes.size() == last.changes.size()) {
        vesk_connection_log(Vesk_Log_Level::ERROR, connection,
                            "Failed to remove any assets from shelf %, couldn't find any of the assets we were looking for "
                            "in the latest cl revision",
                            cl_text);
        error = Vesk_Command_Error::SHELF_REMOVE_NO_CHANGES;
    }
    // Chunk files, their folder, the manifest and the revision file; the changelist file last.
    if (error == Vesk_Command_Error::NONE && !vesk_revision_writer_finish(writer, project, cl, &rev))
        error = writer.error == Vesk_Stored_Stream_Error::REVISION_SAVE_FAILED ? Vesk_Command_Error::DISK_SAVE_FAIL
                                                                              : Vesk_Command_Error::SHELF_REMOVE_FAILED_COPY_MANIFEST;

    // The changelist file makes the revision exist.
    if (error == Vesk_Command_Error::NONE) {
        Vesk_Changelist counted;
        counted.id = cl->id;
        counted.branch_id = cl->branch_id;
        counted.linked_id = cl->linked_id;
        counted.owner = cl->owner;
        counted.state = cl->state;
        counted.num_revisions = cl->num_revisions + 1;
        counted.committed_revision = cl->committed_revision;
        counted.commit_time = cl->commit_time;
        if (!vesk_project_save_cl(project, &counted)) error = Vesk_Command_Error::DISK_SAVE_FAIL;
    }
    if (error != Vesk_Command_Error::NONE) {
        vesk_revision_writer_abort(writer, project);
        return error;
    }
    vesk_revision_writer_free(writer);

    uint32_t new_revision = rev.revision;
    cl->revisions.push_back(std::move(rev));
    cl->num_revisions += 1;
    cl->transient_state = Vesk_Changelist_Transient_State::IDLE;
    const Vesk_Branch *branch = vesk_project_get_branch(project, cl->branch_id);
    if (branch) vesk_server_send_cl_shelved_notification(server, *branch, cl->id, connection);
    response.cl_revision = new_revision;
    return Vesk_Command_Error::NONE;
}

Vesk_Command_Error vesk_server_shelf_remove_abort(Vesk_Server &server, Vesk_Server_Session &session, uint64_t uid) {
    Vesk_Shelf_Remove *record = find_record(session, uid);
    if (!record) {
        vesk_log(Vesk_Log_Level::ERROR, "Trying to abort removal of assets from shelf with unique id % but couldn't find it",
                 uid);
        return Vesk_Command_Error::NONE;
    }
    vesk_log(Vesk_Log_Level::INFO, "Aborting removal of assets from shelf %", vesk_cl_id_tprint(record->cl_id));
    Vesk_Project *project = vesk_server_get_project(server, record->project_id);
    Vesk_Changelist *cl = project ? vesk_project_get_cl(project, record->cl_id) : nullptr;
    if (cl) cl->transient_state = Vesk_Changelist_Transient_State::IDLE;
    drop_record(session, uid);
    return Vesk_Command_Error::NONE;
}

// =================================================================================================
// The request, part by part
// =================================================================================================

Vesk_Command_Error vesk_server_handle_shelf_remove(Vesk_Server &server, Vesk_Connection &connection,
                                                   Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                   Vesk_Server_Command_Context &context) {
    Vesk_Server_Session &session = *context.session;
    const Vesk_Shelf_Remove_Request &part = request.data.shelf_remove;
    response.data.shelf_remove.cl_revision = 0;
    Vesk_Shelf_Remove *record = find_record(session, part.uid);
    if (!record) {
        Vesk_Project *project = vesk_server_get_project(server, part.project_id);
        if (!project) return Vesk_Command_Error::PROJECT_UNKNOWN_ID;
        Vesk_Changelist *cl = vesk_project_get_cl(project, part.cl_id);
        if (!cl) return Vesk_Command_Error::CHANGELIST_UNKNOWN_ID;
        Vesk_Command_Error error = state_error(*cl);
        if (error != Vesk_Command_Error::NONE) return error;
        if (cl->transient_state == Vesk_Changelist_Transient_State::BEING_SHELVED)
            return Vesk_Command_Error::CHANGELIST_BEING_SHELVED;
        // Taking files out of someone else's shelf is a manager's or administrator's call.
        if (cl->owner != connection.user_id) {
            const Vesk_User *user = vesk_user_db_get(server.user_db, connection.user_id);
            bool is_manager = user && (user->data.role == Vesk_User_Role::MANAGER || user->data.role == Vesk_User_Role::ADMIN);
            if (!is_manager) return Vesk_Command_Error::NO_PERMISSION;
        }
        if (part.total_num_asset_ids == 0) return Vesk_Command_Error::SHELF_REMOVE_NO_CHANGES;
        if (part.total_num_asset_ids < 0 || (int64_t)part.asset_ids.size() > part.total_num_asset_ids)
            return Vesk_Command_Error::SHELVE_CANNOT_UPDATE;
        Vesk_Shelf_Remove opened;
        opened.uid = part.uid;
        opened.project_id = part.project_id;
        opened.cl_id = part.cl_id;
        session.shelf_removes.push_back(std::move(opened));
        record = &session.shelf_removes.back();
        cl->transient_state = Vesk_Changelist_Transient_State::BEING_SHELVED;
    } else if (part.project_id != record->project_id || part.cl_id != record->cl_id || part.total_num_asset_ids < 0 ||
               record->num_asset_ids_removing + (int64_t)part.asset_ids.size() > part.total_num_asset_ids) {
        // A part that does not continue its removal: the removal ends here, the changelist is free.
        vesk_connection_log(Vesk_Log_Level::ERROR, connection,
                            "Removal of assets from shelf % got a part that doesn't continue it (% ids of %)",
                            vesk_cl_id_tprint(record->cl_id), record->num_asset_ids_removing + (int64_t)part.asset_ids.size(),
                            part.total_num_asset_ids);
        vesk_server_shelf_remove_abort(server, session, part.uid);
        return Vesk_Command_Error::SHELVE_CANNOT_UPDATE;
    }

    // The record counts every id received but holds only those that can remove something.
    if (!keep_named_ids(server, *record, part.asset_ids)) {
        vesk_server_shelf_remove_abort(server, session, part.uid);
        return Vesk_Command_Error::SHELVE_NOT_FOUND;
    }
    record->num_asset_ids_removing += (int64_t)part.asset_ids.size();
    if (record->num_asset_ids_removing < part.total_num_asset_ids) return Vesk_Command_Error::NONE;
    vesk_connection_log(Vesk_Log_Level::DEBUG, connection, "Removal of assets from shelf % names % of its files in % ids",
                        vesk_cl_id_tprint(record->cl_id), (int64_t)record->asset_ids.size(),
                        record->num_asset_ids_removing);

    Vesk_Command_Error error = vesk_server_shelf_remove(server, connection, *record, response.data.shelf_remove);
    if (error == Vesk_Command_Error::NONE) drop_record(session, part.uid);
    else vesk_server_shelf_remove_abort(server, session, part.uid);
    return error;
}
