// The shelve conversation on the server: SHELVE_BEGIN opens a shelve record in the session and
// marks its changelist BEING_SHELVED, SHELVE_RENAMES gives new paths their asset ids, SHELVE_REVERTS
// drops previous changes, SHELVE plans which files must be uploaded and which stored streams of the
// previous revision are kept, SHELVE_END copies the kept streams and stores the new revision, and
// the abort rolls a shelve back (SHELVE_ABORT, a failed upload, a failed end, session teardown).
//
// Record states (`Vesk_Server_Shelve::state`):
//   (begin) -> REQUESTING_ASSET_IDS   when renames were announced
//           -> SENDING_REVERTS        else when reverts were announced
//           -> SHELVING               else
//   REQUESTING_ASSET_IDS --last announced path--> SENDING_REVERTS or SHELVING
//   SENDING_REVERTS --last announced revert--> SHELVING
//   SHELVING --SHELVE, UPLOAD_ASSET--> SHELVING
//   any --SHELVE_END or abort--> (released)
// A request of the wrong phase is refused and changes nothing.
#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "Debug_Helper.h"
#include "store/Vesk_Manifest.h"
#include "server/Vesk_Server.h"
#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"
#include "Utf8.h"

// ---- Limits and log lines -------------------------------------------------------------------------

namespace {

constexpr int64_t MAX_RESERVED_ENTRIES = 65536;  // announced counts only size reservations up to this

template <typename... Args>
void conn_log(Vesk_Log_Level level, const Vesk_Connection &connection, std::string_view format, const Args &...args) {
    // The level is tested before the call, so a DEBUG line costs no formatting while verbosity is
    // off. The arguments themselves are still evaluated by the caller.
    if (level == Vesk_Log_Level::DEBUG && !vesk_log_get_verbosity()) return;
    vesk_connection_log(level, connection, format, args...);
}

template <typename... Args>
void shelve_log(Vesk_Log_Level level, const Vesk_Connection &connection, uint64_t shelve_id, std::string_view format,
                const Args &...args) {
    // Without this test the inner `vesk_print` below would format the whole message first, even
    // for a DEBUG line that is then dropped.
    if (level == Vesk_Log_Level::DEBUG && !vesk_log_get_verbosity()) return;
    // The message is built in two passes: the caller's format is filled first, and the result goes
    // into the second slot behind the shelve id.
    vesk_connection_log(level, connection, "[shelve %] %", shelve_id, vesk_print(format, args...));
}

// Gives the position instead of a pointer, because the end and the abort erase the record by
// iterator. -1 when the session has no such shelve.
int64_t find_shelve_index(const Vesk_Server_Session &session, uint64_t shelve_id) {
    for (size_t i = 0; i < session.shelves.size(); i++)
        if (session.shelves[i].id == shelve_id) return (int64_t)i;
    return -1;
}

// The record's branch with its histories loaded; null when it is gone or cannot be loaded.
Vesk_Branch *get_loaded_branch(Vesk_Server &server, uint32_t project_id, uint32_t branch_id, Vesk_Project **project) {
    // Also fills `*project`, which the path lookup below and the callers rely on after a non-null
    // result.
    Vesk_Branch *branch = vesk_server_get_branch(server, project_id, branch_id, project);
    if (!branch) return nullptr;
    // A load is attempted on each call that finds the branch not LOADED, so a branch that failed
    // to load is tried again by the next request instead of staying refused.
    if (branch->load_state != Vesk_Branch_Load_State::LOADED) {
        std::string folder(vesk_project_get_branch_path_talloc(*project, branch->data.id));
        vesk_branch_init(branch, *project, folder);
    }
    // The state is read again because it alone tells here whether the loading worked.
    return branch->load_state == Vesk_Branch_Load_State::LOADED ? branch : nullptr;
}

// Decides whether stored bytes belong to a change: a deletion has none, and neither does an added
// or modified file of size 0. Planning uploads, keeping old streams and copying them at the end
// all use this one test, so they agree on which changes need a manifest entry.
bool change_has_content(const Vesk_Asset_Change &change) {
    return change.type != Vesk_Asset_Change_Type::DEL && change.size > 0;
}

// Collects one merge per changelist id for the whole shelve, and FULL wins whatever the order: for
// changelist 12, CHERRY_PICK then FULL gives FULL, and FULL then CHERRY_PICK stays FULL. The end
// writes this table into the revision.
void add_merges(Vesk_Server_Shelve &shelve, const std::vector<Vesk_Merge> &merges) {
    for (const Vesk_Merge &merge : merges) {
        auto [it, added] = shelve.merges.emplace(merge.cl_id, merge.type);
        if (!added && merge.type == Vesk_Merge_Type::FULL) it->second = Vesk_Merge_Type::FULL;
    }
}

}  // namespace

// ---- SHELVE_BEGIN -----------------------------------------------------------------------------------

static void vesk_server_shelve_begin(Vesk_Server_Session &session, Vesk_Project &project, Vesk_Branch &branch,
                                     Vesk_Changelist &cl, const Vesk_Shelve_Begin_Request &begin,
                                     Vesk_Shelve_Begin_Response &response) {
    const Vesk_Connection &connection = *session.connection;
    // The handler has made all the checks, and this function has no way to report a refusal.
    assert_and_break(vesk_changelist_can_shelve(&cl));
    // Keeps other shelves and removals out of the changelist until the end or the abort sets it
    // back to IDLE.
    cl.transient_state = Vesk_Changelist_Transient_State::BEING_SHELVED;
    // Revisions count from 1, so a changelist with 3 stored revisions builds number 4 and finds
    // its previous one at r - 1 = 3. `num_revisions` itself is raised only when the end stores the
    // result.
    uint32_t r = cl.num_revisions + 1;
    conn_log(Vesk_Log_Level::DEBUG, connection, "Started shelving changelist % (shelve id: %)", cl.id, begin.shelve_id);

    // Growing the vector may move the session's other records, so pointers to them must not be
    // held across a begin. This reference stays good because nothing more is added below.
    Vesk_Server_Shelve &shelve = session.shelves.emplace_back();
    shelve.id = begin.shelve_id;
    shelve.project_id = project.data.id;
    shelve.branch_id = branch.data.id;
    shelve.cl_id = cl.id;
    Vesk_Changelist_Revision &revision = shelve.cl_revision;
    revision.revision = r;
    revision.owner = connection.user_id;
    revision.comment = begin.comment;
    shelve.num_renames = begin.num_renames;
    shelve.num_reverts = begin.num_reverts;
    // Announced counts come from the peer: they size reservations only up to a bound.
    revision.renames.reserve((size_t)std::min(begin.num_renames, MAX_RESERVED_ENTRIES));
    // An announcement of 1,000,000 changes reserves room for 65,536, and the list still grows past
    // that if they really arrive. The handler has refused negative counts, which this cast would
    // turn into huge ones.
    revision.changes.reserve((size_t)std::min(begin.num_changes, MAX_RESERVED_ENTRIES));
    shelve.transfers.reserve((size_t)std::min(begin.num_changes, MAX_RESERVED_ENTRIES));
    // The writer is tied to revision r from here on, so each way out of the shelve has to finish,
    // abort or free it.
    vesk_revision_writer_begin(shelve.writer, &project, cl.id, r);

    // A client that asked for a new changelist with id 0 learns the real id from this reply.
    response.cl_id = cl.id;
    response.branch_id = cl.branch_id;
    response.owner = cl.owner;
    response.state = cl.state;
    response.cl_revision = r;

    // Every change of the previous revision starts out as kept. SHELVE_REVERTS and SHELVE take
    // entries out of this table, and whatever is left at SHELVE_END is carried into the new
    // revision, so the client need not repeat unchanged files.
    if (cl.num_revisions > 0) {
        if (Vesk_Changelist_Revision *previous = vesk_project_load_cl_revision(&project, &cl, cl.num_revisions))
            for (const Vesk_Asset_Change &change : previous->changes)
                shelve.changes_to_copy[change.asset_id] = change;
    }

    // Renames come before reverts: with 3 renames and 2 reverts announced the record starts in
    // REQUESTING_ASSET_IDS, moves to SENDING_REVERTS with the third path and to SHELVING with the
    // second revert. A phase with a count of 0 must be skipped here, since no request would ever
    // complete it.
    if (shelve.num_renames > 0) shelve.state = Vesk_Changelist_Shelve_State::REQUESTING_ASSET_IDS;
    else if (shelve.num_reverts > 0) shelve.state = Vesk_Changelist_Shelve_State::SENDING_REVERTS;
    else shelve.state = Vesk_Changelist_Shelve_State::SHELVING;
}

// Does all the refusing for a begin: counts and comment, shelve id, changelist, its state, branch
// and owner, and the latest revision. Only when all of these pass is the record opened, so a
// refusal leaves no record in the session and no changelist marked.
Vesk_Command_Error vesk_server_handle_shelve_begin(Vesk_Server &server, Vesk_Connection &connection,
                                                   Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                   Vesk_Server_Command_Context &context) {
    const Vesk_Shelve_Begin_Request &begin = request.data.shelve_begin;
    Vesk_Project *project = context.project;
    Vesk_Branch *branch = context.branch;

    // Checked before a changelist is created, so that a refused begin leaves nothing behind.
    if (begin.num_renames < 0 || begin.num_changes < 0 || begin.num_reverts < 0 ||
        (int64_t)begin.comment.size() > VESK_COMMENT_MAX_BYTES) {
        conn_log(Vesk_Log_Level::WARN, connection, "Refused shelve %: negative counts or a comment of % bytes",
                 begin.shelve_id, (int64_t)begin.comment.size());
        return Vesk_Command_Error::SHELVE_CANNOT_CREATE;
    }
    // The client picks these numbers, and later requests find their record by number alone. With
    // two records under one id, the lookup would only ever reach the first.
    if (vesk_server_session_get_shelve(*context.session, begin.shelve_id)) {
        conn_log(Vesk_Log_Level::WARN, connection, "Refused shelve %: a shelve with that id is already in progress",
                 begin.shelve_id);
        return Vesk_Command_Error::SHELVE_CANNOT_CREATE;
    }

    Vesk_Changelist *cl = nullptr;
    // Id 0 asks for a new changelist. It is created with the sender's user id and the context's
    // branch, so the state, branch and owner tests of the other path are not needed.
    if (begin.cl_id == 0) {
        cl = vesk_project_create_cl(project, branch, connection.user_id);
        if (!cl) return Vesk_Command_Error::DISK_SAVE_FAIL;
        if (!vesk_project_save_cl(project, cl)) return Vesk_Command_Error::DISK_SAVE_FAIL;
    } else {
        cl = vesk_project_get_cl(project, begin.cl_id);
        // An id given up by a commit that never completed holds no changelist to shelve into.
        if (!cl || vesk_project_cl_is_abandoned(project, cl)) return Vesk_Command_Error::CHANGELIST_UNKNOWN_ID;
        // `vesk_changelist_can_shelve` decides; the tests inside only choose which error the
        // client sees. Work in progress is reported ahead of the lasting state, and the last
        // return takes whatever the others did not name.
        if (!vesk_changelist_can_shelve(cl)) {
            if (cl->transient_state == Vesk_Changelist_Transient_State::BEING_SHELVED)
                return Vesk_Command_Error::CHANGELIST_BEING_SHELVED;
            if (cl->transient_state == Vesk_Changelist_Transient_State::BEING_COMMITTED)
                return Vesk_Command_Error::CHANGELIST_BEING_COMMITTED;
            if (cl->state == Vesk_Changelist_State::DELETED) return Vesk_Command_Error::CHANGELIST_ALREADY_DELETED;
            return Vesk_Command_Error::CHANGELIST_ALREADY_COMMITTED;
        }
        // A changelist belongs to one branch: shelving it from another would mix their histories.
        if (cl->branch_id != branch->data.id) return Vesk_Command_Error::SHELVE_INVALID_BRANCH;
        // Shelving into someone else's changelist needs the MANAGER or ADMIN role. A user id the
        // database does not know is refused as well.
        if (cl->owner != connection.user_id) {
            const Vesk_User *user = vesk_user_db_get(server.user_db, connection.user_id);
            if (!user || (user->data.role != Vesk_User_Role::MANAGER && user->data.role != Vesk_User_Role::ADMIN))
                return Vesk_Command_Error::NO_PERMISSION;
        }
    }
    // The new revision keeps the latest one's files the client does not send again; without it
    // they would silently go missing.
    if (cl->num_revisions > 0 && !vesk_project_load_cl_revision(project, cl, cl->num_revisions)) {
        conn_log(Vesk_Log_Level::ERROR, connection, "Refused shelve %: revision % of changelist % couldn't be loaded",
                 begin.shelve_id, cl->num_revisions, cl->id);
        return Vesk_Command_Error::CHANGELIST_MISSING_REVISION;
    }
    // Nothing after this point can refuse the begin, which is why the call returns no error.
    vesk_server_shelve_begin(*context.session, *project, *branch, *cl, begin, response.data.shelve_begin);
    return Vesk_Command_Error::NONE;
}

// ---- SHELVE_RENAMES ---------------------------------------------------------------------------------

static Vesk_Command_Error vesk_server_shelve_renames(Vesk_Server &server, Vesk_Connection &connection,
                                                    Vesk_Server_Shelve &shelve,
                                                    const Vesk_Shelve_Renames_Request &renames,
                                                    Vesk_Shelve_Renames_Response &response) {
    if (shelve.state != Vesk_Changelist_Shelve_State::REQUESTING_ASSET_IDS) {
        shelve_log(Vesk_Log_Level::WARN, connection, shelve.id, "Refused paths: the shelve is not expecting any");
        return Vesk_Command_Error::SHELVE_CANNOT_UPDATE;
    }
    Vesk_Project *project = nullptr;
    // The branch itself is not used further; the call is made for the project and to refuse the
    // paths when the branch cannot be loaded.
    if (!get_loaded_branch(server, shelve.project_id, shelve.branch_id, &project))
        return Vesk_Command_Error::SHELVE_INVALID_BRANCH;

    Vesk_Changelist_Revision &revision = shelve.cl_revision;
    const std::vector<std::string> &paths = renames.new_asset_paths;
    // The room left is the announced count minus the paths already taken: with 10 announced and 8
    // taken, a part of 3 is refused whole. The second test is about the reply, which carries one
    // 4-byte id per path and has to fit the payload budget.
    if ((int64_t)paths.size() > shelve.num_renames - (int64_t)revision.renames.size() ||
        (int64_t)paths.size() * 4 > VESK_COMMAND_PAYLOAD_BUDGET) {
        shelve_log(Vesk_Log_Level::WARN, connection, shelve.id, "Refused % paths: only % were announced",
                   (int64_t)paths.size(), shelve.num_renames);
        return Vesk_Command_Error::SHELVE_CANNOT_UPDATE;
    }
    // Every path is checked before any gets an id, so a refused request assigns nothing.
    for (const std::string &path : paths)
        if (!vesk_asset_path_is_valid(path) || !vesk_asset_path_is_valid(utf8_to_lower_unique(path))) {
            shelve_log(Vesk_Log_Level::WARN, connection, shelve.id, "Refused asset path %", path);
            return Vesk_Command_Error::INVALID_ASSET_ID;
        }

    std::vector<uint32_t> ids;
    ids.reserve(paths.size());
    for (const std::string &path : paths) {
        // The id is assigned to the lower-cased path, the second of the two forms checked above.
        // The client's own spelling survives only in the name stored with the rename below.
        uint32_t asset_id = vesk_project_assign_asset_path(project, utf8_to_lower_unique(path)).first;
        // An id of 0 means that none could be assigned. The record has not been touched yet, so
        // its count of received paths stays as it was.
        if (asset_id == 0) {
            vesk_project_save_asset_path_db(project);  // ids given to the paths before stay valid
            return Vesk_Command_Error::INVALID_ASSET_ID;
        }
        ids.push_back(asset_id);
    }
    // The database is saved before the record or the reply names the new ids. If the save fails,
    // the shelve still expects the same number of paths.
    if (!paths.empty() && !vesk_project_save_asset_path_db(project)) return Vesk_Command_Error::DISK_SAVE_FAIL;

    // The size of `revision.renames` doubles as the count of received paths, so exactly one entry
    // is added per path. The ids go into the reply in request order, which lets the client match
    // them to its paths by position.
    for (size_t i = 0; i < paths.size(); i++) {
        std::string_view folder, name;
        // `name` is only a view, so the rename takes its own copy, which outlives the request.
        vesk_path_split_noalloc(paths[i], folder, name);
        revision.renames.push_back({ids[i], std::string(name)});
        response.new_asset_ids.push_back(ids[i]);
    }
    // The phase ends with the last announced path and not with the end of a request, so the paths
    // may be spread over several requests.
    if ((int64_t)revision.renames.size() == shelve.num_renames) {
        shelve.state = shelve.num_reverts > 0 ? Vesk_Changelist_Shelve_State::SENDING_REVERTS
                                              : Vesk_Changelist_Shelve_State::SHELVING;
        shelve.index_ack = 0;
    }
    return Vesk_Command_Error::NONE;
}

Vesk_Command_Error vesk_server_handle_shelve_renames(Vesk_Server &server, Vesk_Connection &connection,
                                                     Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                     Vesk_Server_Command_Context &context) {
    // The record is looked up for each request and the pointer is used only within this call,
    // because a later begin or end can move the records.
    Vesk_Server_Shelve *shelve =
        vesk_server_session_get_shelve(*context.session, request.data.shelve_renames.shelve_id);
    if (!shelve) return Vesk_Command_Error::SHELVE_NOT_FOUND;
    return vesk_server_shelve_renames(server, connection, *shelve, request.data.shelve_renames,
                                      response.data.shelve_renames);
}

// ---- SHELVE_REVERTS ---------------------------------------------------------------------------------

static Vesk_Command_Error vesk_server_shelve_reverts(Vesk_Server &server, Vesk_Connection &connection,
                                                    Vesk_Server_Shelve &shelve,
                                                    const Vesk_Shelve_Reverts_Request &reverts) {
    if (shelve.state != Vesk_Changelist_Shelve_State::SENDING_REVERTS) {
        shelve_log(Vesk_Log_Level::WARN, connection, shelve.id, "Refused reverts: the shelve is not expecting any");
        return Vesk_Command_Error::SHELVE_CANNOT_UPDATE;
    }
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = get_loaded_branch(server, shelve.project_id, shelve.branch_id, &project);
    if (!branch) return Vesk_Command_Error::SHELVE_INVALID_BRANCH;
    // The size of `assets_to_revert` is the count of ids received so far: with 5 announced and 3
    // held, a request may bring at most 2 more. An id sent twice counts twice.
    if ((int64_t)reverts.asset_ids.size() > shelve.num_reverts - (int64_t)shelve.assets_to_revert.size()) {
        shelve_log(Vesk_Log_Level::WARN, connection, shelve.id, "Refused % reverts: only % were announced",
                   (int64_t)reverts.asset_ids.size(), shelve.num_reverts);
        return Vesk_Command_Error::SHELVE_CANNOT_UPDATE;
    }
    // All ids are checked first: a refused request leaves the copy table as it was. An asset that
    // only the previous revision holds (a new file shelved, never committed) is known to this
    // shelve: refusing to take it off would wedge the changelist, since no get can make the
    // branch know it.
    for (uint32_t asset_id : reverts.asset_ids)
        if (!shelve.changes_to_copy.count(asset_id) && !vesk_asset_db_get(branch, asset_id))
            return Vesk_Command_Error::INVALID_ASSET_ID;
    // An erased asset is no longer kept, so the end will not copy it and it is absent from the new
    // revision unless the client sends a change for it. Erasing an id that only the branch knows
    // does nothing here, but it still counts as one of the announced reverts.
    for (uint32_t asset_id : reverts.asset_ids) shelve.changes_to_copy.erase(asset_id);
    shelve.assets_to_revert.insert(shelve.assets_to_revert.end(), reverts.asset_ids.begin(), reverts.asset_ids.end());
    if ((int64_t)shelve.assets_to_revert.size() == shelve.num_reverts) {
        shelve.state = Vesk_Changelist_Shelve_State::SHELVING;
        shelve.index_ack = 0;
    }
    return Vesk_Command_Error::NONE;
}

Vesk_Command_Error vesk_server_handle_shelve_reverts(Vesk_Server &server, Vesk_Connection &connection,
                                                     Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                     Vesk_Server_Command_Context &context) {
    (void)response;
    Vesk_Server_Shelve *shelve =
        vesk_server_session_get_shelve(*context.session, request.data.shelve_reverts.shelve_id);
    if (!shelve) return Vesk_Command_Error::SHELVE_NOT_FOUND;
    return vesk_server_shelve_reverts(server, connection, *shelve, request.data.shelve_reverts);
}

// ---- SHELVE -------------------------------------------------------------------------------------------

// The peer's changes are checked whole before any of them changes the record.
static Vesk_Command_Error check_changes(const Vesk_Connection &connection, const Vesk_Server_Shelve &shelve,
                                       Vesk_Project &project, const std::vector<Vesk_Asset_Change> &changes) {
    // Starts with the assets already in the revision, so a second change of one asset is caught
    // across separate SHELVE requests as well as within one.
    std::unordered_set<uint32_t> seen;
    for (const Vesk_Asset_Change &change : shelve.cl_revision.changes) seen.insert(change.asset_id);
    // A running copy of the total, so the record's own sum stays as it was if a later change is
    // refused.
    int64_t bytes_size = shelve.bytes_size;
    for (const Vesk_Asset_Change &change : changes) {
        // Asset ids run from 1 to `last_asset_id`; a higher one has not been assigned by this
        // project.
        if (change.asset_id == 0 || change.asset_id > project.asset_path_db.last_asset_id) {
            shelve_log(Vesk_Log_Level::WARN, connection, shelve.id, "Refused change of unknown %",
                       vesk_asset_id_tprint(change.asset_id));
            return Vesk_Command_Error::INVALID_ASSET_ID;
        }
        bool known_type = change.type == Vesk_Asset_Change_Type::ADD || change.type == Vesk_Asset_Change_Type::MOD ||
                          change.type == Vesk_Asset_Change_Type::DEL;
        // `insert` reports false for an id already seen, which is how duplicates are found. It
        // stands last, so it runs only for a known type and a size that is not negative.
        bool sound = known_type && change.size >= 0 && seen.insert(change.asset_id).second;
        if (sound && change_has_content(change)) {
            // Compared by subtraction so that the sum cannot overflow: with the total at INT64_MAX
            // - 10, a size of 10 still passes and 11 is refused.
            sound = change.size <= INT64_MAX - bytes_size;
            if (sound) bytes_size += change.size;
        }
        for (const Vesk_Merge &merge : change.merges) {
            // The type comes from the peer and may hold a value outside the enum. Both known
            // values are accepted, and one bad merge refuses the whole request.
            if (merge.type != Vesk_Merge_Type::CHERRY_PICK && merge.type != Vesk_Merge_Type::FULL) sound = false;
            // Changelist ids start at 1 and go up to the number of entries: with 40 entries, 0 and
            // 41 are both refused.
            if (merge.cl_id == 0 || merge.cl_id > project.cl_db.cl_entries.size()) sound = false;
        }
        if (!sound) {
            shelve_log(Vesk_Log_Level::WARN, connection, shelve.id,
                       "Refused change of %: unknown type or merge, negative size, or a second change of it",
                       vesk_asset_id_tprint(change.asset_id));
            return Vesk_Command_Error::SHELVE_CANNOT_UPDATE;
        }
    }
    return Vesk_Command_Error::NONE;
}

// Takes one batch of changes and may run several times in a shelve. Each change ends up in one of
// two places: in `changes_to_copy`, when the previous revision already stores the same content, or
// in the new revision, with an upload planned if it has content. The refusals all come before the
// loop, so a refused batch leaves the record as it was.
static Vesk_Command_Error vesk_server_shelve_update(Vesk_Server &server, Vesk_Server_Session &session,
                                                   Vesk_Server_Shelve &shelve, Vesk_Shelve_Request &request,
                                                   Vesk_Shelve_Response &response) {
    const Vesk_Connection &connection = *session.connection;
    if (shelve.state != Vesk_Changelist_Shelve_State::SHELVING) {
        shelve_log(Vesk_Log_Level::WARN, connection, shelve.id, "Refused changes: the shelve is not expecting any yet");
        return Vesk_Command_Error::SHELVE_CANNOT_UPDATE;
    }
    Vesk_Project *project = nullptr;
    if (!get_loaded_branch(server, shelve.project_id, shelve.branch_id, &project))
        return Vesk_Command_Error::SHELVE_INVALID_BRANCH;
    Vesk_Changelist *cl = vesk_project_get_cl(project, shelve.cl_id);
    if (!cl) return Vesk_Command_Error::SHELVE_INVALID_CHANGELIST;
    // The record alone is not enough: the changelist must still carry the mark that the begin set
    // on it.
    if (cl->transient_state != Vesk_Changelist_Transient_State::BEING_SHELVED)
        return Vesk_Command_Error::CHANGELIST_NOT_BEING_SHELVED;
    Vesk_Command_Error error = check_changes(connection, shelve, *project, request.changes);
    if (error != Vesk_Command_Error::NONE) return error;

    // The codec pair is made with the first planned transfer; made before anything changes, so that
    // failing to make it refuses the request whole.
    bool needs_codec = false;
    if (!shelve.compressor.lz4)
        for (const Vesk_Asset_Change &change : request.changes) needs_codec = needs_codec || change_has_content(change);
    Vesk_Compressor compressor;
    Vesk_Decompressor decompressor;
    // The pair is built in locals and handed to the record with the first planned upload. If all
    // the changes with content turn out to be kept, the record stays without a pair and a later
    // batch makes one again.
    if (needs_codec && (!vesk_compressor_alloc(64, 4, &compressor) || !vesk_decompressor_alloc(64, 4, &decompressor))) {
        shelve_log(Vesk_Log_Level::ERROR, connection, shelve.id, "Failed to make the content encoder");
        return Vesk_Command_Error::INTERNAL_ERROR;
    }

    uint32_t r = shelve.cl_revision.revision;
    auto &changes_to_copy = shelve.changes_to_copy;
    std::vector<Vesk_Asset_Change> &changes = request.changes;
    // `i` advances only past a change that stays in the list. A kept one is replaced by the last
    // element and the slot is looked at again: with A, B, C and A kept, the list becomes C, B and
    // the loop goes on with C at index 0.
    for (size_t i = 0; i < changes.size();) {
        Vesk_Asset_Change &change = changes[i];
        bool request_transfer = change.size > 0;
        auto prev = changes_to_copy.find(change.asset_id);
        if (prev != changes_to_copy.end()) {
            const Vesk_Asset_Change &p = prev->second;
            // Only size, checksum and type decide whether the stored content can be reused. The
            // base revision and the merges may differ, and they are taken from the new change.
            bool same = p.size == change.size && p.checksum == change.checksum && p.type == change.type;
            if (!same) {
                // The stored content is outdated, so the change is handled below like one the
                // previous revision did not have.
                changes_to_copy.erase(prev);
            } else if (!change_has_content(change)) {
                // There are no bytes to keep, so the change goes straight into the revision. Left
                // in the table, it would be added a second time by the end.
                changes_to_copy.erase(prev);
                shelve_log(Vesk_Log_Level::DEBUG, connection, shelve.id,
                           "Not requesting transfer for % since the size is 0 (we also don't need to copy it)",
                           vesk_asset_id_tprint(change.asset_id));
            } else if (vesk_project_get_manifest_entry(project, shelve.cl_id, r - 1, change.asset_id)) {
                shelve_log(Vesk_Log_Level::DEBUG, connection, shelve.id, "Adding % to be copied from previous cl revision",
                           vesk_asset_id_tprint(change.asset_id));
                // Recorded here because the `continue` below skips the shared call further down.
                add_merges(shelve, change.merges);
                // The content is kept, but the change is the new one: the revision it builds on may
                // have moved (a get in between), and a stale one could never be committed.
                prev->second = change;
                // The test avoids moving the last element onto itself; in that case removing it is
                // enough. The change has already been copied into the table above, so overwriting
                // this slot loses nothing.
                if (i + 1 < changes.size()) change = std::move(changes.back());
                changes.pop_back();
                continue;  // the change moved into this slot is handled next
            } else {
                // Keeping the entry would make the end fail for lack of a manifest entry. With it
                // removed, the change falls through to a planned upload and the content comes from
                // the client again.
                changes_to_copy.erase(prev);
                conn_log(Vesk_Log_Level::ERROR, connection,
                         "Expected to have manifest entry for % in shelve {%,%}, but couldn't find it, so there's a "
                         "chance that something has been corrupted in this changelist / repo. Requesting it from the user",
                         vesk_asset_id_tprint(change.asset_id), shelve.cl_id, r - 1);
            }
        }
        add_merges(shelve, change.merges);
        if (change.type != Vesk_Asset_Change_Type::DEL && request_transfer) {
            // The counter belongs to the session and not to the shelve, so two shelves of one
            // connection do not share a transfer number.
            session.last_transfer_id += 1;
            // The reply and the record get the same transfers in the same order and under the same
            // ids, so what the client is asked for is what `shelve.transfers` expects.
            response.required_transfers.push_back({change.asset_id, 0, session.last_transfer_id});
            Vesk_Asset_Transfer transfer;
            transfer.transfer_id = session.last_transfer_id;
            transfer.shelve_id = shelve.id;
            transfer.project_id = shelve.project_id;
            transfer.cl_id = shelve.cl_id;
            transfer.cl_revision = r;
            transfer.asset_id = change.asset_id;
            transfer.asset_revision = change.revision;
            transfer.size = change.size;
            transfer.checksum = change.checksum;
            shelve.transfers.push_back(transfer);
            // `lz4` being set shows that the record already has its pair. If it is not set, the
            // locals are filled, because a change that reaches this point has content and so made
            // `needs_codec` true.
            if (!shelve.compressor.lz4) {
                shelve.compressor = std::move(compressor);
                shelve.decompressor = std::move(decompressor);
            }
            // Cannot overflow: `check_changes` added up the whole batch on top of this total,
            // including changes that were then kept and are not added here.
            shelve.bytes_size += change.size;
        }
        i++;
    }

    Vesk_Changelist_Revision &revision = shelve.cl_revision;
    // Leaves room for the kept changes too, which the end appends to the same list.
    revision.changes.reserve(revision.changes.size() + changes.size() + changes_to_copy.size());
    for (Vesk_Asset_Change &change : changes) revision.changes.push_back(std::move(change));
    changes.clear();

    // The folder of revision r is made once there is something to put in the revision; a shelve
    // without any change makes none here.
    if (!revision.changes.empty() || !changes_to_copy.empty())
        vesk_create_directory_recursive(vesk_project_get_cl_revision_path_talloc(project, shelve.cl_id, r, ""));
    return Vesk_Command_Error::NONE;
}

Vesk_Command_Error vesk_server_handle_shelve(Vesk_Server &server, Vesk_Connection &, Vesk_Command_Request &request,
                                             Vesk_Command_Response &response, Vesk_Server_Command_Context &context) {
    Vesk_Server_Session &session = *context.session;
    Vesk_Server_Shelve *shelve = vesk_server_session_get_shelve(session, request.data.shelve.shelve_id);
    if (!shelve) return Vesk_Command_Error::SHELVE_NOT_FOUND;
    return vesk_server_shelve_update(server, session, *shelve, request.data.shelve, response.data.shelve);
}

// ---- SHELVE_END -----------------------------------------------------------------------------------------

namespace {

// Copies the kept streams of the previous revision into the new one. NONE, or the error that
// makes the end fail (logged).
Vesk_Command_Error copy_kept_streams(Vesk_Connection &connection, Vesk_Project *project, Vesk_Changelist *cl,
                                     Vesk_Server_Shelve &shelve) {
    // Reached only with a non-empty `changes_to_copy`, which the begin fills from a stored
    // revision, so r is at least 2 and r - 1 names a real one.
    Vesk_Changelist_Revision &revision = shelve.cl_revision;
    uint32_t r = revision.revision;
    // Only the success of the load matters here; the changes to keep are already in the record's
    // table.
    if (!vesk_project_load_cl_revision(project, cl, r - 1)) {
        conn_log(Vesk_Log_Level::ERROR, connection, "Failed to load revision % of changelist % to keep its files", r - 1,
                 cl->id);
        return Vesk_Command_Error::CHANGELIST_MISSING_REVISION;
    }
    Vesk_Changelist_Manifest *previous_manifest = vesk_project_load_manifest(project, cl->id, r - 1);

    // Ascending asset ids: the same kept files always come out in the same order.
    std::vector<uint32_t> asset_ids;
    asset_ids.reserve(shelve.changes_to_copy.size());
    // The table is unordered, so its own iteration order could not give the fixed order that the
    // sort below provides.
    for (const auto &[asset_id, change] : shelve.changes_to_copy) asset_ids.push_back(asset_id);
    std::sort(asset_ids.begin(), asset_ids.end());

    // One reader serves all the copies. Failures in the loop therefore `break` instead of
    // returning, so that the release after it is reached.
    Vesk_Stream_Reader source;
    Vesk_Command_Error error = Vesk_Command_Error::NONE;
    for (uint32_t asset_id : asset_ids) {
        const Vesk_Asset_Change &change = shelve.changes_to_copy[asset_id];
        // Added before its stream is copied. If the copy fails, the half-filled revision goes away
        // with the record when the caller aborts.
        revision.changes.push_back(change);
        // A kept deletion or empty file still belongs in the new revision; it just has no manifest
        // entry to look for.
        if (!change_has_content(change)) continue;  // nothing stored for it

        const Vesk_Changelist_Manifest_Entry *found = vesk_manifest_get_entry(previous_manifest, asset_id);
        if (!found) {
            conn_log(Vesk_Log_Level::ERROR, connection,
                     "Failed to get manifest entry for % in shelve {%,%}, this should never happen since before "
                     "deciding to copy it we make sure we have it!",
                     vesk_asset_id_tprint(asset_id), cl->id, r - 1);
            error = Vesk_Command_Error::TRANSFER_NO_MANIFEST_ENTRY;
            break;
        }
        // A copy of its own, so the values passed on and logged below do not depend on the
        // manifest's storage.
        const Vesk_Changelist_Manifest_Entry entry = *found;
        if (!vesk_revision_writer_copy(shelve.writer, project, source, {cl->id, r - 1}, entry)) {
            conn_log(Vesk_Log_Level::ERROR, connection, "Failed to copy % of shelve {%,%}: %", vesk_asset_id_tprint(asset_id),
                     cl->id, r - 1, source.failure.empty() ? std::string("couldn't write it") : source.failure);
            // The writer's error is turned into the one the client sees. The log line above uses
            // the reader's text when reading failed, and its own words when that text is empty.
            switch (shelve.writer.error) {
            case Vesk_Stored_Stream_Error::DAMAGED_ENTRY: error = Vesk_Command_Error::TRANSFER_NO_MANIFEST_ENTRY; break;
            case Vesk_Stored_Stream_Error::NO_CHUNK_FILE: error = Vesk_Command_Error::TRANSFER_FAILED_MANIFEST_CHUNK; break;
            case Vesk_Stored_Stream_Error::WRITE_FAILED: error = Vesk_Command_Error::DISK_SAVE_FAIL; break;
            default: error = Vesk_Command_Error::SHELVE_CANNOT_UPDATE; break;
            }
            break;
        }
        conn_log(Vesk_Log_Level::DEBUG, connection, "[shelve] Shelve {%,%} copied % (% bytes)", cl->id, r,
                 vesk_asset_id_tprint(asset_id), entry.size);
    }
    vesk_stream_reader_free(source);
    return error;
}

}  // namespace

// Stores the new revision. On an error nothing of the revision is stored and the changelist is as
// it was before the end (still BEING_SHELVED); the caller aborts the shelve.
static Vesk_Command_Error vesk_server_shelve_end(Vesk_Server &server, Vesk_Connection &connection,
                                                Vesk_Server_Shelve &shelve, Vesk_Shelve_End_Response &response) {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_server_get_branch(server, shelve.project_id, shelve.branch_id, &project);
    if (!branch) return Vesk_Command_Error::SHELVE_INVALID_BRANCH;
    Vesk_Changelist *cl = vesk_project_get_cl(project, shelve.cl_id);
    if (!cl) return Vesk_Command_Error::SHELVE_INVALID_CHANGELIST;
    // The mark has to be in place, because the steps below set the changelist back to IDLE as the
    // owner of that mark.
    if (cl->transient_state != Vesk_Changelist_Transient_State::BEING_SHELVED)
        return Vesk_Command_Error::CHANGELIST_NOT_BEING_SHELVED;

    // A revision is only stored whole: every planned upload must have arrived.
    for (const Vesk_Asset_Transfer &transfer : shelve.transfers)
        if (transfer.state != Vesk_Asset_Transfer_State::FINISHED) {
            // A single unfinished transfer stops the end, even if all the others are complete. A
            // shelve that planned no uploads passes this loop at once.
            conn_log(Vesk_Log_Level::ERROR, connection, "Shelve % ended before the upload of % finished (% of % bytes)",
                     shelve.id, vesk_asset_id_tprint(transfer.asset_id), transfer.transferred, transfer.size);
            return Vesk_Command_Error::TRANSFER_FAILED_SIZE_TOO_SMALL;
        }

    Vesk_Changelist_Revision &revision = shelve.cl_revision;
    uint32_t r = revision.revision;
    if (revision.changes.empty() && shelve.changes_to_copy.empty()) {
        cl->state = Vesk_Changelist_State::SHELVED;
        cl->transient_state = Vesk_Changelist_Transient_State::IDLE;
        // The writer was begun with the shelve and has no revision to finish, so it is aborted.
        vesk_revision_writer_abort(shelve.writer, project);
        conn_log(Vesk_Log_Level::DEBUG, connection,
                 "Finished shelving changelist % (shelve id: %), but didn't create new revision as nothing was changed",
                 cl->id, shelve.id);
        // Stored revisions start at 1, so 0 tells the client that none was made.
        response.cl_revision = 0;
        return Vesk_Command_Error::NONE;
    }

    // The kept changes are appended here, after the ones the client sent, and must be in place
    // before the writer stores the revision below.
    if (!shelve.changes_to_copy.empty()) {
        Vesk_Command_Error error = copy_kept_streams(connection, project, cl, shelve);
        if (error != Vesk_Command_Error::NONE) return error;
    }
    // The table holds one entry per changelist but in no fixed order; sorting by id makes the
    // stored list the same for the same merges.
    if (!shelve.merges.empty()) {
        revision.merges.clear();
        for (const auto &[cl_id, type] : shelve.merges) revision.merges.push_back({cl_id, type});
        std::sort(revision.merges.begin(), revision.merges.end(),
                  [](const Vesk_Merge &a, const Vesk_Merge &b) { return a.cl_id < b.cl_id; });
    }
    revision.shelve_time = vesk_time_get_real_time();

    // Chunk files, their folder, the manifest and the revision file; the changelist file last.
    if (!vesk_revision_writer_finish(shelve.writer, project, cl, &revision)) {
        // The changelist in memory has not been changed yet at this point, so there is nothing to
        // take back before returning.
        conn_log(Vesk_Log_Level::ERROR, connection, "Failed to write the stored files of shelve {%,%}", cl->id, r);
        return Vesk_Command_Error::DISK_SAVE_FAIL;
    }
    // Saving writes the changelist as it is in memory, so the new state and count are set first.
    // The old state is remembered in case the save fails.
    Vesk_Changelist_State previous_state = cl->state;
    cl->state = Vesk_Changelist_State::SHELVED;
    cl->transient_state = Vesk_Changelist_Transient_State::IDLE;
    cl->num_revisions += 1;
    cl->revisions.push_back(std::move(revision));
    // The revision has been moved into the changelist, and `revision` refers to this emptied
    // member from here on. The reply below therefore reads the time from `cl->revisions.back()`.
    shelve.cl_revision = Vesk_Changelist_Revision{};
    if (!vesk_project_save_cl(project, cl)) {
        // The changelist file still names the previous revision: take the new one back (the
        // caller's abort removes its files).
        cl->revisions.pop_back();
        // Together with the state and the removed entry this undoes the steps above. The mark
        // returns to BEING_SHELVED because the shelve is still open until the caller's abort sets
        // IDLE.
        cl->num_revisions -= 1;
        cl->state = previous_state;
        cl->transient_state = Vesk_Changelist_Transient_State::BEING_SHELVED;
        return Vesk_Command_Error::DISK_SAVE_FAIL;
    }
    // Freed and not aborted: the changelist file now counts the revision, so its files have to
    // stay.
    vesk_revision_writer_free(shelve.writer);
    conn_log(Vesk_Log_Level::DEBUG, connection, "Finished shelving changelist % (shelve id: %)", cl->id, shelve.id);
    // Equal to r, since the count was raised by one above.
    response.cl_revision = cl->num_revisions;
    response.shelve_time = cl->revisions.back().shelve_time;
    // Sent last, so that others hear of the revision only once it is stored.
    vesk_server_send_cl_shelved_notification(server, *branch, cl->id, connection);
    return Vesk_Command_Error::NONE;
}

Vesk_Command_Error vesk_server_handle_shelve_end(Vesk_Server &server, Vesk_Connection &connection,
                                                 Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                 Vesk_Server_Command_Context &context) {
    uint64_t shelve_id = request.data.shelve_end.shelve_id;
    Vesk_Server_Session &session = *context.session;
    Vesk_Server_Shelve *shelve = vesk_server_session_get_shelve(session, shelve_id);
    if (!shelve) return Vesk_Command_Error::SHELVE_NOT_FOUND;
    Vesk_Command_Error error = vesk_server_shelve_end(server, connection, *shelve, response.data.shelve_end);
    if (error != Vesk_Command_Error::NONE) {
        // The reply to a failed end carries default values and names no revision.
        response.data.shelve_end = {};
        // A failed end is final: the abort erases the record, so `shelve` must not be used after
        // it, and the client has to start again with SHELVE_BEGIN.
        vesk_server_shelve_abort(server, session, shelve_id);
        return error;
    }
    // Cannot be -1: the record was found above, and a successful end leaves it in the list for
    // this code to remove.
    int64_t index = find_shelve_index(session, shelve_id);
    // What the record owns is released while it is still in place; the erase then moves the later
    // records down by one, which ends the use of `shelve`.
    vesk_server_shelve_free(session.shelves[(size_t)index]);
    session.shelves.erase(session.shelves.begin() + index);
    return Vesk_Command_Error::NONE;
}

// ---- Abort ------------------------------------------------------------------------------------------------

Vesk_Command_Error vesk_server_shelve_abort(Vesk_Server &server, Vesk_Server_Session &session, uint64_t shelve_id) {
    const Vesk_Connection &connection = *session.connection;
    int64_t index = find_shelve_index(session, shelve_id);
    // An unknown id changes nothing, so aborting the same shelve twice only brings a warning the
    // second time.
    if (index < 0) {
        conn_log(Vesk_Log_Level::WARN, connection, "Couldn't find shelve in progress with id % to abort, ignoring",
                 shelve_id);
        return Vesk_Command_Error::SHELVE_NOT_FOUND;
    }
    Vesk_Server_Shelve &shelve = session.shelves[(size_t)index];
    Vesk_Project *project = vesk_server_get_project(server, shelve.project_id);
    // The project or the changelist may no longer be found. The record is released all the same,
    // so it cannot stay behind in the session.
    Vesk_Changelist *cl = project ? vesk_project_get_cl(project, shelve.cl_id) : nullptr;
    if (cl) cl->transient_state = Vesk_Changelist_Transient_State::IDLE;
    // Must come before the release below, which frees the writer that the abort works through.
    vesk_revision_writer_abort(shelve.writer, project);
    vesk_server_shelve_free(shelve);
    // `shelve` no longer refers to this record after the erase. The lines below use only
    // `project`, `cl` and the id, all taken earlier.
    session.shelves.erase(session.shelves.begin() + index);
    // Writes the changelist out as it now stands in memory, which after a failed end is the state
    // that end restored.
    if (cl) vesk_project_save_cl(project, cl);
    conn_log(Vesk_Log_Level::ERROR, connection, "Shelve with id % aborted", shelve_id);
    return Vesk_Command_Error::NONE;
}

Vesk_Command_Error vesk_server_handle_shelve_abort(Vesk_Server &server, Vesk_Connection &, Vesk_Command_Request &request,
                                                   Vesk_Command_Response &, Vesk_Server_Command_Context &context) {
    // A client's own abort takes the same path as a failed end, so both leave the changelist IDLE
    // and the record gone.
    return vesk_server_shelve_abort(server, *context.session, request.data.shelve_abort.shelve_id);
}
