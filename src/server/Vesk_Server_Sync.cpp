// Project and shelve sync: PROJECT_SYNC streams what a project gained since the client's last
// sync (asset paths, changelist entries, committed changelists with their committed revision),
// SHELVE_SYNC streams the shelved revisions of one changelist that the client does not have. Each
// call fills one response within the payload budget and records how far it got: PROJECT_SYNC in
// the queued request's resume fields, SHELVE_SYNC in a record in the session. A changelist or
// revision too large for one response goes out in pieces; only the first piece carries the
// comment and merges. Counts from the client that the project cannot satisfy, and items that could
// never fit into a response, end the sync with an error instead of stalling it.
#include "Debug_Helper.h"
#include "server/Vesk_Server.h"

namespace {

// What each item is charged against the budget: its in-memory record plus its texts. Changes are
// charged their own merges too, so a response of merged changes still fits its frame.
constexpr int64_t ASSET_PATH_BYTES = 24;
constexpr int64_t CL_ENTRY_BYTES = 28;
constexpr int64_t CL_HEAD_BYTES = 256;
constexpr int64_t REVISION_HEAD_BYTES = 160;
constexpr int64_t RENAME_BYTES = 24;
constexpr int64_t CHANGE_BYTES = 72;
constexpr int64_t MERGE_BYTES = 8;

int64_t change_bytes(const Vesk_Asset_Change &change) {
    return CHANGE_BYTES + MERGE_BYTES * (int64_t)change.merges.size();
}

// Appends, from `index` on, as many changes as `bytes_available` pays for, in one run.
void append_changes(const std::vector<Vesk_Asset_Change> &changes, int64_t &index, int64_t &bytes_available,
                    std::vector<Vesk_Asset_Change> &out) {
    int64_t end = index;
    int64_t count = (int64_t)changes.size();
    while (end < count && bytes_available >= change_bytes(changes[(size_t)end])) {
        bytes_available -= change_bytes(changes[(size_t)end]);
        end++;
    }
    out.insert(out.end(), changes.begin() + index, changes.begin() + end);
    index = end;
}

// True when some change alone is above what a response can carry beside its head.
bool has_oversized_change(const std::vector<Vesk_Asset_Change> &changes, int64_t from, int64_t head_bytes) {
    for (size_t i = (size_t)from; i < changes.size(); i++)
        if (head_bytes + change_bytes(changes[i]) > VESK_COMMAND_PAYLOAD_BUDGET) return true;
    return false;
}

bool has_oversized_rename(const std::vector<Vesk_Asset_Rename> &renames, int64_t from, int64_t head_bytes) {
    for (size_t i = (size_t)from; i < renames.size(); i++)
        if (head_bytes + RENAME_BYTES + (int64_t)renames[i].true_name.size() > VESK_COMMAND_PAYLOAD_BUDGET) return true;
    return false;
}

}  // namespace

// ---- PROJECT_SYNC -------------------------------------------------------------------------------

Vesk_Command_Error vesk_server_handle_project_sync(Vesk_Server &server, Vesk_Connection &connection,
                                                   Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                   Vesk_Server_Command_Context &context) {
    (void)server;
    Vesk_Project &project = *context.project;
    Vesk_Project_Sync_Request &sync = request.data.project_sync;
    Vesk_Project_Sync_Response &out = response.data.project_sync;
    const uint32_t project_id = project.data.id;
    // Read afresh on every call: other connections may commit between two calls.
    const uint32_t last_asset_id = project.asset_path_db.last_asset_id;
    const uint32_t num_cl_entries = (uint32_t)project.cl_db.cl_entries.size();
    const uint32_t head_cl_id = project.cl_db.head_cl_id;

    // A client that claims more than the project holds (or resume fields past it) would never be
    // finished.
    if (sync.last_asset_id > last_asset_id || sync.sent_asset_id > last_asset_id) {
        vesk_connection_log(Vesk_Log_Level::ERROR, connection,
                            "Sync for project % asked from asset id % but the project's last asset id is %", project_id,
                            std::max(sync.last_asset_id, sync.sent_asset_id), last_asset_id);
        return Vesk_Command_Error::INVALID_ASSET_ID;
    }
    if (sync.last_cl_id > num_cl_entries || sync.sent_cl_id_entry > num_cl_entries || sync.head_cl_id > head_cl_id ||
        sync.sent_cl_id > head_cl_id) {
        vesk_connection_log(Vesk_Log_Level::ERROR, connection,
                            "Sync for project % asked from changelist % (head %) but the project has % changelists "
                            "(head %)",
                            project_id, std::max(sync.last_cl_id, sync.sent_cl_id_entry),
                            std::max(sync.head_cl_id, sync.sent_cl_id), num_cl_entries, head_cl_id);
        return Vesk_Command_Error::CHANGELIST_UNKNOWN_ID;
    }

    int64_t bytes_available = VESK_COMMAND_PAYLOAD_BUDGET;
    Vesk_Command_Error error = Vesk_Command_Error::NONE;

    // 1. Asset paths.
    if (sync.sent_asset_id == 0) sync.sent_asset_id = sync.last_asset_id;
    const std::vector<Vesk_Asset_Path> &asset_paths = project.asset_path_db.asset_paths;
    while (bytes_available > 0 && sync.sent_asset_id < last_asset_id) {
        uint32_t next_asset_id = sync.sent_asset_id + 1;
        if (next_asset_id > asset_paths.size() || asset_paths[next_asset_id - 1].asset_id != next_asset_id) {
            // A hole in the store: never sent as a path, and not a reason to stall the sync.
            vesk_log(Vesk_Log_Level::ERROR,
                     "Sync for project % was trying to get asset path for asset id % which it doesn't have. ",
                     project_id, next_asset_id);
            sync.sent_asset_id = next_asset_id;
            continue;
        }
        const Vesk_Asset_Path &asset_path = asset_paths[next_asset_id - 1];
        int64_t bytes_required = ASSET_PATH_BYTES + (int64_t)asset_path.name.size();
        if (bytes_available - bytes_required < 0) break;
        out.asset_paths.push_back(asset_path);
        sync.sent_asset_id = next_asset_id;
        bytes_available -= bytes_required;
    }

    // 2. Changelist entries.
    if (sync.sent_cl_id_entry == 0) sync.sent_cl_id_entry = sync.last_cl_id;
    {
        int64_t num_entries_to_send = std::min<int64_t>((int64_t)num_cl_entries - sync.sent_cl_id_entry,
                                                        std::max<int64_t>(bytes_available, 0) / CL_ENTRY_BYTES);
        if (num_entries_to_send > 0) {
            auto first = project.cl_db.cl_entries.begin() + sync.sent_cl_id_entry;
            out.cl_entries.insert(out.cl_entries.end(), first, first + num_entries_to_send);
            bytes_available -= CL_ENTRY_BYTES * num_entries_to_send;
            sync.sent_cl_id_entry += (uint32_t)num_entries_to_send;
        }
    }

    // 3. Committed changelists, each with its committed revision, possibly in pieces.
    if (sync.sent_cl_id == 0) sync.sent_cl_id = sync.head_cl_id;
    while (bytes_available > 0 && sync.sent_cl_id < head_cl_id) {
        uint32_t next_cl_id = sync.sent_cl_id + 1;
        const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(&project, next_cl_id);
        if (!entry || entry->commit_id == 0) {
            sync.sent_cl_id = next_cl_id;
            sync.sent_cl_rename_index = 0;
            sync.sent_cl_change_index = 0;
            continue;
        }
        Vesk_Changelist *cl = vesk_project_get_cl(&project, next_cl_id);
        if (!cl) {
            vesk_log(Vesk_Log_Level::ERROR, "Sync for project % was trying to get cl with id % which it doesn't have.",
                     project_id, next_cl_id);
            error = Vesk_Command_Error::CHANGELIST_MISSING;
            break;
        }
        assert_and_break(cl->state == Vesk_Changelist_State::COMMITTED);
        const Vesk_Changelist_Revision &committed = cl->committed_revision;
        const int64_t num_renames = (int64_t)committed.renames.size();
        const int64_t num_changes = (int64_t)committed.changes.size();
        if (sync.sent_cl_rename_index < 0 || sync.sent_cl_rename_index > num_renames || sync.sent_cl_change_index < 0 ||
            sync.sent_cl_change_index > num_changes) {
            vesk_connection_log(Vesk_Log_Level::ERROR, connection, "Sync for project % has no piece % / % of %",
                                project_id, sync.sent_cl_rename_index, sync.sent_cl_change_index,
                                vesk_cl_id_tprint(next_cl_id));
            error = Vesk_Command_Error::CHANGELIST_UNKNOWN_ID;
            break;
        }
        int64_t head_bytes =
            CL_HEAD_BYTES + (int64_t)committed.comment.size() + MERGE_BYTES * (int64_t)committed.merges.size();
        // The first piece carries the head and the first rename or change, so that a piece with the
        // head always moves the indexes on and the head goes out once.
        int64_t first_item_bytes = 0;
        if (num_renames > 0) first_item_bytes = RENAME_BYTES + (int64_t)committed.renames[0].true_name.size();
        else if (num_changes > 0) first_item_bytes = change_bytes(committed.changes[0]);
        const bool is_first_piece = sync.sent_cl_rename_index == 0 && sync.sent_cl_change_index == 0;
        if ((is_first_piece && head_bytes + first_item_bytes > VESK_COMMAND_PAYLOAD_BUDGET) ||
            has_oversized_rename(committed.renames, sync.sent_cl_rename_index, CL_HEAD_BYTES) ||
            has_oversized_change(committed.changes, sync.sent_cl_change_index, CL_HEAD_BYTES)) {
            vesk_log(Vesk_Log_Level::ERROR, "Sync for project % cannot send % : it does not fit into a response",
                     project_id, vesk_cl_id_tprint(next_cl_id));
            error = Vesk_Command_Error::INTERNAL_ERROR;
            break;
        }

        Vesk_Changelist cl_copy;
        cl_copy.id = cl->id;
        cl_copy.branch_id = cl->branch_id;
        cl_copy.linked_id = cl->linked_id;
        cl_copy.owner = cl->owner;
        cl_copy.state = cl->state;
        cl_copy.num_revisions = cl->num_revisions;
        cl_copy.commit_time = cl->commit_time;
        cl_copy.committed_revision.revision = committed.revision;
        cl_copy.committed_revision.owner = committed.owner;
        cl_copy.committed_revision.shelve_time = committed.shelve_time;

        if (is_first_piece) {
            // The comment and merges, with room kept for the first item right behind them.
            if (bytes_available - head_bytes - first_item_bytes < 0) break;
            bytes_available -= head_bytes;
            cl_copy.committed_revision.comment = committed.comment;
            cl_copy.committed_revision.merges = committed.merges;
        }
        while (bytes_available > 0 && sync.sent_cl_rename_index < num_renames) {
            const Vesk_Asset_Rename &rename = committed.renames[(size_t)sync.sent_cl_rename_index];
            int64_t bytes_required = RENAME_BYTES + (int64_t)rename.true_name.size();
            if (bytes_available - bytes_required < 0) break;
            cl_copy.committed_revision.renames.push_back(rename);
            sync.sent_cl_rename_index++;
            bytes_available -= bytes_required;
        }
        append_changes(committed.changes, sync.sent_cl_change_index, bytes_available, cl_copy.committed_revision.changes);
        out.cls.push_back(std::move(cl_copy));

        if (sync.sent_cl_rename_index != num_renames || sync.sent_cl_change_index != num_changes) break;
        sync.sent_cl_id = next_cl_id;
        sync.sent_cl_rename_index = 0;
        sync.sent_cl_change_index = 0;
    }
    if (error != Vesk_Command_Error::NONE) return error;

    if (sync.sent_asset_id == last_asset_id && sync.sent_cl_id_entry == num_cl_entries && sync.sent_cl_id == head_cl_id) {
        out.last_asset_id = last_asset_id;
        out.last_cl_id = num_cl_entries;
        out.head_cl_id = head_cl_id;
        out.finished = true;
        context.remove_request = true;
    } else {
        context.remove_request = false;
    }
    return Vesk_Command_Error::NONE;
}

// ---- SHELVE_SYNC --------------------------------------------------------------------------------
//
// The resume record walks the changelist's revisions from `synced_revision` + 1: for each, its head
// (revision, owner, shelve time), then its comment and merges (`comment_sent`), then its renames
// and changes (`index_rename`, `index_change`); a complete revision moves the record to the next
// one, and the last one removes the record and finishes the request.

static void remove_sync_record(Vesk_Server_Session &session, uint64_t uid) {
    auto &records = session.sync_cls;
    for (size_t i = 0; i < records.size(); i++)
        if (records[i].uid == uid) {
            records[i] = records.back();
            records.pop_back();
            return;
        }
}

Vesk_Command_Error vesk_server_handle_shelve_sync(Vesk_Server &server, Vesk_Connection &connection,
                                                  Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                  Vesk_Server_Command_Context &context) {
    (void)server;
    Vesk_Project &project = *context.project;
    const Vesk_Shelve_Sync_Request &sync = request.data.shelve_sync;
    Vesk_Shelve_Sync_Response &out = response.data.shelve_sync;
    Vesk_Changelist *cl = vesk_project_get_cl(&project, sync.cl_id);
    if (!cl) return Vesk_Command_Error::CHANGELIST_UNKNOWN_ID;
    out.branch_id = cl->branch_id;
    out.linked_id = cl->linked_id;
    out.owner = cl->owner;
    out.state = cl->state;
    out.num_revisions = cl->num_revisions;
    if (sync.synced_revision == cl->num_revisions) {
        out.finished = true;
        return Vesk_Command_Error::NONE;
    }
    // A client ahead of the changelist would ask for revisions that never come.
    if (sync.synced_revision > cl->num_revisions) return Vesk_Command_Error::CHANGELIST_UNKNOWN_REVISION;

    Vesk_Sync_Changelist *record = nullptr;
    for (Vesk_Sync_Changelist &r : context.session->sync_cls)
        if (r.uid == sync.uid) record = &r;
    if (!record) {
        Vesk_Sync_Changelist fresh;
        fresh.uid = sync.uid;
        fresh.cl_id = sync.cl_id;
        fresh.cl_revision = sync.synced_revision + 1;
        context.session->sync_cls.push_back(fresh);
        record = &context.session->sync_cls.back();
    }

    int64_t bytes_available = VESK_COMMAND_PAYLOAD_BUDGET;
    context.remove_request = false;
    bool finished = false;
    Vesk_Command_Error error = Vesk_Command_Error::NONE;
    while (bytes_available > 0 && !finished) {
        Vesk_Changelist_Revision *revision = record->cl_id == cl->id && record->cl_revision <= cl->num_revisions
                                                 ? vesk_project_load_cl_revision(&project, cl, record->cl_revision)
                                                 : nullptr;
        if (!revision) {
            vesk_connection_log(Vesk_Log_Level::ERROR, connection, "Shelve sync could not load %",
                                vesk_shelf_id_tprint(sync.cl_id, record->cl_revision));
            error = Vesk_Command_Error::CHANGELIST_MISSING_REVISION;
            break;
        }
        const int64_t num_renames = (int64_t)revision->renames.size();
        const int64_t num_changes = (int64_t)revision->changes.size();
        int64_t comment_bytes = (int64_t)revision->comment.size() + MERGE_BYTES * (int64_t)revision->merges.size();
        if (REVISION_HEAD_BYTES + comment_bytes > VESK_COMMAND_PAYLOAD_BUDGET ||
            has_oversized_rename(revision->renames, record->index_rename, REVISION_HEAD_BYTES) ||
            has_oversized_change(revision->changes, record->index_change, REVISION_HEAD_BYTES)) {
            vesk_connection_log(Vesk_Log_Level::ERROR, connection, "Shelve sync cannot send % : it does not fit into a response",
                                vesk_shelf_id_tprint(sync.cl_id, record->cl_revision));
            error = Vesk_Command_Error::INTERNAL_ERROR;
            break;
        }
        if (bytes_available < REVISION_HEAD_BYTES) break;
        bytes_available -= REVISION_HEAD_BYTES;
        out.cl_revisions.emplace_back();
        Vesk_Changelist_Revision &to_send = out.cl_revisions.back();
        to_send.revision = revision->revision;
        to_send.owner = revision->owner;
        to_send.shelve_time = revision->shelve_time;

        if (!record->comment_sent) {
            if (bytes_available < comment_bytes) break;  // the bare head stays in this response
            bytes_available -= comment_bytes;
            to_send.comment = revision->comment;
            to_send.merges = revision->merges;
            record->comment_sent = true;
        }
        while (record->index_rename < num_renames) {
            const Vesk_Asset_Rename &rename = revision->renames[(size_t)record->index_rename];
            int64_t bytes_rename = RENAME_BYTES + (int64_t)rename.true_name.size();
            if (bytes_available - bytes_rename < 0) break;
            to_send.renames.push_back(rename);
            record->index_rename++;
            bytes_available -= bytes_rename;
        }
        append_changes(revision->changes, record->index_change, bytes_available, to_send.changes);

        // The response is full as far as this revision goes; the next call continues it.
        if (record->index_rename != num_renames || record->index_change != num_changes) break;
        if (record->cl_revision >= cl->num_revisions) {
            finished = true;
        } else {
            record->cl_revision++;
            record->comment_sent = false;
            record->index_rename = 0;
            record->index_change = 0;
        }
    }

    // An error ends the request, so its record goes with it.
    if (error != Vesk_Command_Error::NONE || finished) remove_sync_record(*context.session, sync.uid);
    if (error != Vesk_Command_Error::NONE) return error;
    if (finished) {
        out.finished = true;
        context.remove_request = true;
    }
    return Vesk_Command_Error::NONE;
}
