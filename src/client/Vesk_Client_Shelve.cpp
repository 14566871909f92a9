// The shelve state machine of the client: the start of a shelve, the per-tick driver with one step
// per state (asset ids for new paths, reverts, the changes), the end and the abort, the answers of
// the server that move the machine on, and what is done once a shelve has finished (the
// post-shelve options). The upload of file contents is in Vesk_Client_Upload.cpp.
//
// The shelve record, the SHELVE_BEGIN counts and the order of the files tie the client's record
// to the server's: num_renames, num_changes and num_reverts announced in SHELVE_BEGIN are exactly
// the paths, changes and ids that follow.
#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "Debug_Helper.h"
#include "Dv_Enum_Names.h"
#include "Utf8.h"
#include "app/Vesk_App.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Event.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Revert.h"
#include "client/Vesk_Client_Shelve.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Integrity.h"
#include "store/Vesk_Lock.h"
#include "store/Vesk_Project.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Command_Enums.h"
#include "wire/Vesk_Connection.h"
#include "workspace/Vesk_Conflict_Db.h"
#include "workspace/Vesk_Merge_Db.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_File.h"
#include "workspace/Vesk_Workspace_History.h"
#include "workspace/Vesk_Workspace_Temp.h"

// =================================================================================================
// Helpers
// =================================================================================================

void vesk_shelve_in_progress_free(Vesk_Changelist_Shelve &shelve) {
    // Shelves move on from two sides: the per-tick driver sends at most one request for the state
    // a record is in, and the response handlers count the answers and choose the next state. Both
    // work on the record that vesk_client_shelve adds to shelves_in_progress, found again by its
    // id because an end or an abort removes it. index_sent and index_ack belong to the current
    // phase only and start from zero in the next. Files stay out of the IDLE state from the begin
    // request until the shelve ends or is aborted, which also frees the record and makes the
    // client idle.
    if (shelve.file) {
        fclose(shelve.file);
        // Clearing the pointer lets the function run twice on one record without closing the file
        // a second time.
        shelve.file = nullptr;
    }
    shelve.ws_files = {};
    shelve.assets_to_revert = {};
    shelve.transfers = {};
}

// Treat the pointer as good only until shelves_in_progress next changes: ending or aborting a
// shelve removes its record, and adding one may move the others. Null is a normal result for an
// answer that arrives after its shelve was aborted.
static Vesk_Changelist_Shelve *find_shelve(Vesk_Client *client, uint64_t shelve_id) {
    for (Vesk_Changelist_Shelve &shelve : client->shelves_in_progress)
        if (shelve.id == shelve_id) return &shelve;
    return nullptr;
}

// A file whose path the shelve sends for its asset id, which also records the name's letter case:
// a new file, an added one (a path added again takes the case it is added with), and one whose
// name changed only its letter case.
static bool ws_file_needs_asset_id(const Vesk_Workspace *workspace, Vesk_Branch *branch, const Vesk_Workspace_File *ws_file) {
    uint32_t asset_id = ws_file->db_fs_data.asset_id;
    // The test for id 0 comes first, so the asset lookup below runs only for a file that has an
    // id. An added file counts even when it already has one, for instance from an earlier shelve
    // that was not committed.
    if (asset_id == 0 || ws_file->transient_data.status == Vesk_Workspace_File_Status::ADD) return true;
    return vesk_ws_file_is_case_renamed(workspace, vesk_asset_db_get(branch, asset_id), ws_file);
}

// Tells whether a shelf revision records the file under the name it has now. A file whose name a
// shelve would not send passes at once. For the others the first rename with the file's asset id
// decides, compared byte for byte: with the file now called Readme.md, a recorded readme.md gives
// false and Readme.md gives true. Without such a rename the answer is false.
bool vesk_client_shelf_names_file(Vesk_Client *client, Vesk_Branch *branch, const Vesk_Changelist_Revision &revision,
                                  const Vesk_Workspace_File *ws_file) {
    if (!ws_file_needs_asset_id(client->workspace.get(), branch, ws_file)) return true;
    for (const Vesk_Asset_Rename &rename : revision.renames)
        if (rename.asset_id == ws_file->db_fs_data.asset_id) return rename.true_name == ws_file->name;
    return false;
}

static bool ws_file_has_merges(Vesk_Client *client, const Vesk_Workspace_File *ws_file) {
    return !vesk_merge_db_get(client->workspace->merge_db, ws_file).empty();
}

static Vesk_Conflict_State ws_file_conflict_state(Vesk_Client *client, const Vesk_Workspace_File *ws_file) {
    return vesk_conflict_db_get(client->workspace->conflict_db, ws_file).state;
}

// Runs `step` as the user request that started the shelve, so its requests carry that id.
template <typename Step>
static void as_shelve_request(Vesk_Client *client, const Vesk_Changelist_Shelve &shelve, Step step) {
    // The shelve is read only before the step runs. The step may therefore abort the shelve and
    // remove its record, and restoring the previous id still works because it is held in a local.
    // Without the restore, later requests of other work would be counted to this shelve's user
    // request.
    uint64_t previous = client->request_queue.current_request_id;
    client->request_queue.current_request_id = shelve.client_request_id;
    step();
    client->request_queue.current_request_id = previous;
}

// =================================================================================================
// Start and SHELVE_BEGIN
// =================================================================================================

static bool is_folder_already_on_branch(Vesk_Branch *branch, const Vesk_Workspace_File *ws_file);

// A new folder that the branch does not hold: one never shelved, or one whose asset id a shelve
// gave it (an earlier shelve of its files that was never committed) or that the branch deleted.
static bool is_new_folder(Vesk_Branch *branch, const Vesk_Workspace_File *ws_folder) {
    // Having an asset id does not prove that the branch holds the folder, so an added folder with
    // an id is also checked against the branch's revisions.
    if (ws_folder->db_fs_data.asset_id == 0) return true;
    return ws_folder->transient_data.status == Vesk_Workspace_File_Status::ADD && !is_folder_already_on_branch(branch, ws_folder);
}

// Adds the new folders above a new file to the changelist and the shelve, outermost first: the
// committed state must name every folder of the file's path.
static void get_dependencies_recursive(Vesk_Client *client, Vesk_Branch *branch, Vesk_Workspace_File *ws_folder,
                                       Vesk_Workspace_Changelist *ws_cl, std::vector<Vesk_Workspace_File *> &shelve_ws_files,
                                       std::unordered_set<Vesk_Workspace_File *> &included) {
    // The walk upward ends at a null folder, at the root, which has no parent, or at the first
    // folder that is not new. The recursion comes before the folder is added, which gives the
    // outermost-first order: for a/b/c.txt with a and b both new, the list receives a, then a/b,
    // and the caller adds c.txt after them.
    if (!ws_folder || !ws_folder->parent || !is_new_folder(branch, ws_folder)) return;
    get_dependencies_recursive(client, branch, ws_folder->parent, ws_cl, shelve_ws_files, included);
    Vesk_Workspace *workspace = client->workspace.get();
    // A new folder may sit in no changelist or in a different one. In the second case it is moved,
    // since the file that needs it goes out with this changelist.
    if (ws_folder->transient_data.ws_cl_id == 0)
        vesk_workspace_add_file_to_changelist(workspace, ws_folder, ws_cl->id);
    else if (ws_folder->transient_data.ws_cl_id != ws_cl->id)
        vesk_workspace_move_to_changelist(workspace, ws_cl, ws_folder);
    // Also a folder already in the changelist but not among the given files: without it the
    // server would be asked for the file's path under a parent it has no id for.
    if (included.insert(ws_folder).second) shelve_ws_files.push_back(ws_folder);
}

// Fixes the file order and the counts, marks the files as waiting and asks the server to open the
// shelve. The state set here, BEGIN_SHELVING, has no step in the driver, so nothing more is sent
// until handle_shelve_begin has the answer and picks the first phase.
static void shelve_begin(Vesk_Client *client, Vesk_Changelist_Shelve &shelve) {
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(workspace, shelve.ws_cl_id);
    assert_and_break(ws_cl != nullptr, "No workspace changelist % for shelve %", shelve.ws_cl_id, shelve.id);
    if (!ws_cl) return;
    if (ws_cl->files.empty()) {
        vesk_log(Vesk_Log_Level::WARN, "Tried to shelve workspace cl % which doesn't have any files, ignoring.", ws_cl->id);
        return;
    }
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    if (!branch) {
        vesk_client_fail_current(client, "Shelve begin failed because there's no branch, which should never happen");
        return;
    }
    shelve.state = Vesk_Changelist_Shelve_State::BEGIN_SHELVING;
    // The id of the user's request is kept in the record because the later steps run from the tick
    // or from a response, when another request may be current. as_shelve_request puts it back for
    // each of them.
    shelve.client_request_id = client->request_queue.current_request_id;
    shelve.num_renames = 0;
    shelve.num_reverts = (int64_t)shelve.assets_to_revert.size();
    // The phases walk this list by position, with index_sent as the next place to read. The list
    // must keep its order and length until the shelve is over, or files would be skipped or sent
    // twice.
    std::sort(shelve.ws_files.begin(), shelve.ws_files.end(), vesk_ws_file_path_less);
    shelve.bytes_size = 0;
    for (Vesk_Workspace_File *ws_file : shelve.ws_files) {
        assert_and_break(ws_file->state == Vesk_Workspace_File_State::IDLE, "% is not idle", ws_file->relative_path);
        // The count uses the same test as shelve_send_renames, which decides again for each file
        // when it sends. If the two tests ever differed, the number announced here would not match
        // the paths that follow.
        if (ws_file_needs_asset_id(workspace, branch, ws_file)) shelve.num_renames++;
        ws_file->state = Vesk_Workspace_File_State::WAITING_SHELVING;
    }
    if ((int64_t)ws_cl->comment.size() > VESK_COMMENT_MAX_BYTES) {
        assert_and_break(false, "Comment of workspace changelist % is % bytes", ws_cl->id, ws_cl->comment.size());
        // The setter gets a copy, so its argument does not refer to the very string it may
        // replace. The request below reads the comment after this call and so carries what the
        // setter stored.
        vesk_ws_cl_set_comment(ws_cl, std::string(ws_cl->comment));
    }

    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::SHELVE_BEGIN;
    Vesk_Shelve_Begin_Request &begin = request.data.shelve_begin;
    begin.shelve_id = shelve.id;
    begin.project_id = workspace->project_id;
    begin.branch_id = workspace->branch_id;
    // This is 0 for a changelist not yet tied to one on the server. The answer then brings the
    // number, which handle_shelve_begin stores in shelf_id, and later shelves of the same
    // changelist send that number.
    begin.cl_id = ws_cl->shelf_id.cl_id;
    begin.ws_cl_id = ws_cl->id;
    begin.flags = Vesk_Shelve_Begin_Request_Flags::UPDATE;
    begin.comment = ws_cl->comment;
    begin.num_renames = shelve.num_renames;
    // Folders count here as well as files, since shelve_update sends one change for each entry of
    // the list.
    begin.num_changes = (int64_t)shelve.ws_files.size();
    begin.num_reverts = shelve.num_reverts;
    vesk_client_push_request(client, request);
}

// A folder the user added that the branch already has (another user added it first): there is
// nothing of it to send, and a change of it could never build on the branch's newest revision.
static bool is_folder_already_on_branch(Vesk_Branch *branch, const Vesk_Workspace_File *ws_file) {
    if (!ws_file->is_directory || ws_file->transient_data.status != Vesk_Workspace_File_Status::ADD) return false;
    const Vesk_Asset *asset = branch ? vesk_asset_db_get(branch, ws_file->db_fs_data.asset_id) : nullptr;
    // Only the newest revision matters. An asset whose last revision is a deletion is no longer on
    // the branch, so a folder added again at that place is not dropped but shelved as new.
    return asset && !asset->revisions.empty() && !asset->revisions.back().is_deleted;
}

// Sorts a file into one of three results: nothing to send, taken, or changed but left out. The
// unchanged test comes first, so a name clash or an unreadable file is reported only when it holds
// back a real change. why_left_out may be null and is written only for LEFT_OUT; the text it
// receives is a string literal and stays valid after the call.
Vesk_Shelve_Pick vesk_client_shelve_pick(Vesk_Client *client, Vesk_Branch *branch, const Vesk_Workspace_File *ws_file,
                                         std::string_view *why_left_out) {
    // A resolved conflict alone is no change: a file that holds the revision the workspace has
    // (theirs taken) has nothing to send, and its record goes with the commit of its changelist.
    bool is_changed = ws_file->transient_data.status != Vesk_Workspace_File_Status::NONE || ws_file_has_merges(client, ws_file);
    if (!is_changed || is_folder_already_on_branch(branch, ws_file)) return Vesk_Shelve_Pick::UNCHANGED;
    std::string_view why;
    // The clash found is either the file itself or a folder above it, and the message differs
    // between the two. The unreadable check below passes over folders and deleted files, because
    // neither has content that must be read for the shelve.
    if (const Vesk_Workspace_File *clash = vesk_ws_file_case_clash_of(ws_file)) {
        why = clash == ws_file ? "another file's name differs only in letter case"
                               : "the name of one of its folders differs from another name only in letter case";
    } else if (!ws_file->is_directory && ws_file->transient_data.status != Vesk_Workspace_File_Status::DEL &&
               client->reconcile_in_progress.unreadable_files.count(std::string(ws_file->relative_path_norm))) {
        why = "it cannot be read";
    }
    if (why.empty()) return Vesk_Shelve_Pick::TAKEN;
    if (why_left_out) *why_left_out = why;
    return Vesk_Shelve_Pick::LEFT_OUT;
}

// The other local changes of `ws_cl` that a revert of the whole changelist throws away, named
// with what the revert does to each (the first few).
static std::string what_a_revert_undoes(Vesk_Client *client, const Vesk_Workspace_Changelist &ws_cl) {
    // At most eight files are named and the rest are only counted, so ten edited files give eight
    // names followed by "and 2 other file(s)". Folders and files without a local change are passed
    // over, and so are files in conflict, which the caller's message covers in its own words.
    constexpr size_t NAMED = 8;
    std::vector<std::string> named;
    size_t others = 0;
    for (const Vesk_Workspace_File *ws_file : ws_cl.files) {
        if (ws_file->is_directory || ws_file_conflict_state(client, ws_file) == Vesk_Conflict_State::NEEDS_RESOLVING) continue;
        std::string_view what;
        switch (ws_file->transient_data.status) {
        case Vesk_Workspace_File_Status::ADD: what = "new: deleted"; break;
        case Vesk_Workspace_File_Status::MOD: what = "edited: put back as it was"; break;
        case Vesk_Workspace_File_Status::DEL: what = "deleted: brought back"; break;
        default: continue;
        }
        if (named.size() < NAMED) named.push_back(vesk_print("% (%)", ws_file->relative_path, what));
        else others++;
    }
    // The returned text is set into the caller's sentence after "also undoes", so the empty case
    // has to be a phrase that fits there too.
    if (named.empty()) return "nothing else";
    std::string text;
    for (size_t i = 0; i < named.size(); i++) text += (i == 0 ? "" : ", ") + named[i];
    if (others > 0) text += vesk_print(" and % other file(s)", (int64_t)others);
    return text;
}

// Checks everything that can refuse the shelve, picks the files, and only then creates the record
// and sends SHELVE_BEGIN. The given files are a request, not the final list: unchanged ones are
// dropped, ones that cannot be sent are left out with a warning, and new parent folders are added.
// The call returns as soon as the begin request is queued; the rest happens in later ticks and
// responses.
void vesk_client_shelve(Vesk_Client *client, Vesk_Workspace_Changelist *ws_cl, std::span<Vesk_Workspace_File *const> ws_files,
                        std::span<const uint32_t> reverts, const Vesk_Post_Shelve_Options *post_shelve_options) {
    if (!vesk_client_is_connected(client)) {
        vesk_client_fail_current(client, "Not connected to Server, ignoring");
        return;
    }
    // The client leaves IDLE further down and comes back to it when the shelve ends or is aborted,
    // so a second shelve asked for in between is refused here.
    if (client->state != Vesk_Client_State::IDLE) {
        vesk_client_fail_current(client, "Client busy %, ignoring", vesk_enum_tprint(client->state));
        return;
    }
    if (!client->workspace || !ws_cl) return;
    for (Vesk_Workspace_File *ws_file : ws_files) {
        // A file that is not idle belongs to other work that still uses its state. Taking it would
        // overwrite that state, and ending this shelve would mark it idle too early.
        if (ws_file->state != Vesk_Workspace_File_State::IDLE) {
            vesk_client_refuse_current(client, Vesk_Command_Error::NONE,
                                       "Wait until that work on it has ended, then try again.",
                                       "Cannot Shelve, % is not in an idle state (%)", ws_file->relative_path,
                                       vesk_enum_tprint(ws_file->state));
            return;
        }
        // One unresolved conflict refuses the whole shelve, even among files that the pick below
        // would drop. The test runs before anything is picked or moved, so a refusal leaves the
        // changelists as they were.
        if (ws_file_conflict_state(client, ws_file) == Vesk_Conflict_State::NEEDS_RESOLVING) {
            // The command line's way out is the changelist's revert: say all it would undo.
            std::string_view next =
                client->app->mode == Vesk_Mode::CLI
                    ? vesk_tprint("Either run vesk revert -ws_cl %, which keeps copies of your own work under "
                                  ".vesk/reverted/, takes the incoming version of it and of every file in conflict in that "
                                  "changelist, and also undoes %; or settle only this file in the windowed client: "
                                  "Resolve Conflicts on it, or move it to a changelist of its own there first.",
                                  ws_cl->id, what_a_revert_undoes(client, *ws_cl))
                    : std::string_view("Resolve Conflicts on it, or revert the file, which takes the incoming version in "
                                       "place of yours.");
            vesk_client_refuse_current(client, Vesk_Command_Error::NONE, next,
                                       "Cannot Shelve, % has conflicts that need to be resolved", ws_file->relative_path);
            return;
        }
    }

    // Pick the files first: a shelve without any would wait for answers that never come.
    std::vector<Vesk_Workspace_File *> shelve_ws_files;
    // Keeps each entry in the list once. A folder may be given by the caller and also be pulled in
    // by a file inside it, in either order, and the caller's list may repeat a file. A double
    // entry would be announced and sent as two changes of one asset.
    std::unordered_set<Vesk_Workspace_File *> included;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    bool has_left_out = false;
    for (Vesk_Workspace_File *ws_file : ws_files) {
        if (included.count(ws_file)) continue;
        std::string_view why_left_out;
        Vesk_Shelve_Pick pick = vesk_client_shelve_pick(client, branch, ws_file, &why_left_out);
        if (pick == Vesk_Shelve_Pick::UNCHANGED) continue;
        if (pick == Vesk_Shelve_Pick::LEFT_OUT) {
            has_left_out = true;
            // The clash is looked up again because the reason text does not name the folder. When
            // a folder above the file is the cause, the warning gives its path, as that is the
            // name the user has to change.
            const Vesk_Workspace_File *clash = vesk_ws_file_case_clash_of(ws_file);
            if (clash && clash != ws_file)
                vesk_log(Vesk_Log_Level::WARN,
                         "% is left out of the shelve: the name of its folder % differs from another name only in letter case",
                         ws_file->relative_path, clash->relative_path);
            else
                vesk_log(Vesk_Log_Level::WARN, "% is left out of the shelve: %", ws_file->relative_path, why_left_out);
            continue;
        }
        // The parents go in before the file itself. The folders are put into the changelist at
        // this point, but the refusal below cannot follow such a move, since the file that caused
        // it is then added to the list as well.
        if (ws_file->db_fs_data.asset_id == 0 || ws_file->transient_data.status == Vesk_Workspace_File_Status::ADD)
            get_dependencies_recursive(client, branch, ws_file->parent, ws_cl, shelve_ws_files, included);
        included.insert(ws_file);
        shelve_ws_files.push_back(ws_file);
    }
    // Files that were left out lead to a different hint than a changelist without changes, because
    // in that case the log already holds the reasons.
    if (shelve_ws_files.empty() && reverts.empty()) {
        vesk_client_refuse_current(client, Vesk_Command_Error::NONE,
                                   has_left_out ? "The log names each file left out and why; settle that, then try again."
                                                : "Move changed files into it first.",
                                   "Cannot Shelve, workspace changelist % has no changed files", ws_cl->id);
        return;
    }

    client->state = Vesk_Client_State::SHELVING;
    Vesk_Changelist_Shelve &shelve = client->shelves_in_progress.emplace_back();
    // Each shelve takes the next number of the client's own counter. Requests carry it, and the
    // handlers use it to find the record again.
    shelve.id = ++client->last_shelve_id;
    shelve.project_id = client->workspace->project_id;
    shelve.branch_id = client->workspace->branch_id;
    // The options are copied because the record outlives this call, while the pointer belongs to
    // the caller. They are next read when the shelve has ended.
    if (post_shelve_options) shelve.post_shelve_options = *post_shelve_options;
    shelve.ws_cl_id = ws_cl->id;
    shelve.start_time = vesk_app_clock_now();
    shelve.assets_to_revert.assign(reverts.begin(), reverts.end());
    shelve.ws_files = std::move(shelve_ws_files);
    shelve.index_sent = 0;
    shelve.index_ack = 0;
    ws_cl->state = Vesk_Workspace_Changelist_State::SHELVING;
    shelve_begin(client, shelve);
}

// =================================================================================================
// The driver and its steps
// =================================================================================================

static void leave_requesting_asset_ids(Vesk_Changelist_Shelve &shelve) {
    // The revert phase is skipped when there is nothing to revert. Both indexes go back to zero
    // because the next phase counts something else: ids in assets_to_revert or changes of
    // ws_files, not paths.
    shelve.state = shelve.num_reverts > 0 ? Vesk_Changelist_Shelve_State::SENDING_REVERTS
                                          : Vesk_Changelist_Shelve_State::SHELVING;
    shelve.index_sent = 0;
    shelve.index_ack = 0;
}

// Sends one batch of paths per call. The phase is over only when index_sent and index_ack have
// both reached the number of files, and the files that need no id are counted as sent and answered
// on the way.
static void shelve_send_renames(Vesk_Client *client, Vesk_Changelist_Shelve &shelve) {
    int64_t num_files = (int64_t)shelve.ws_files.size();
    if (shelve.num_renames == 0) {
        leave_requesting_asset_ids(shelve);
        return;
    }
    if (shelve.index_sent >= num_files) {
        // Everything has been sent but answers are still due. Leaving now would send changes for
        // files that have no asset id yet.
        if (shelve.index_ack < num_files) return;
        // handle_shelve_renames changes the path database in memory for each answer. It is written
        // here once, after the last of them.
        if (num_files > 0) vesk_project_save_asset_path_db(vesk_client_get_project(client, shelve.project_id));
        leave_requesting_asset_ids(shelve);
        return;
    }
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    if (!branch) {
        vesk_client_fail_current(client, "Send renames failed, no branch available. This should never happen!");
        return;
    }
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::SHELVE_RENAMES;
    Vesk_Shelve_Renames_Request &renames = request.data.shelve_renames;
    renames.shelve_id = shelve.id;
    int64_t budget = VESK_COMMAND_PAYLOAD_BUDGET;
    while (shelve.index_sent < num_files && budget > 0) {
        Vesk_Workspace_File *ws_file = shelve.ws_files[shelve.index_sent];
        // Files that need no id raise both counters, or index_ack could never reach the total.
        // With three files of which only the second needs an id, the call ends with index_sent 3
        // and index_ack 2; the answer for the one path brings index_ack to 3, and the next tick
        // leaves the phase.
        if (!ws_file_needs_asset_id(client->workspace.get(), branch, ws_file)) {
            shelve.index_sent++;
            shelve.index_ack++;
            continue;
        }
        // A path is charged its length in bytes plus 16, so one of 40 bytes takes 56 from the
        // budget. The break comes before index_sent moves, which leaves a path that does not fit
        // as the first of the next batch.
        int64_t cost = (int64_t)ws_file->relative_path.size() + 16;
        if (cost > budget) break;
        renames.new_asset_paths.emplace_back(ws_file->relative_path);
        vesk_log(Vesk_Log_Level::DEBUG, "Requesting asset id for path %", ws_file->relative_path);
        budget -= cost;
        shelve.index_sent++;
    }
    vesk_log(Vesk_Log_Level::DEBUG, "Requesting % asset ids", renames.new_asset_paths.size());
    // The batch can be empty when the files left in the list need no id. They are already counted
    // as answered, so no request is needed for the phase to go on.
    if (!renames.new_asset_paths.empty()) vesk_client_push_request(client, request);
}

static void shelve_send_reverts(Vesk_Client *client, Vesk_Changelist_Shelve &shelve) {
    if (shelve.index_sent >= shelve.num_reverts) {
        // As with the paths, the phase waits for the answers to all batches before it changes the
        // state and clears the counters they add to.
        if (shelve.index_ack < shelve.num_reverts) return;
        shelve.state = Vesk_Changelist_Shelve_State::SHELVING;
        shelve.index_sent = 0;
        shelve.index_ack = 0;
        return;
    }
    Vesk_Project *project = nullptr;
    if (!vesk_client_get_branch(client, project)) {
        vesk_client_fail_current(client, "Send reverts failed, no branch available. This should never happen!");
        return;
    }
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::SHELVE_REVERTS;
    request.data.shelve_reverts.shelve_id = shelve.id;
    // An asset id takes four bytes, so a quarter of the payload budget is the number of ids that
    // fit. If 1000 fitted and 2500 were to be reverted, three ticks would send 1000, 1000 and 500.
    int64_t count = std::min<int64_t>(VESK_COMMAND_PAYLOAD_BUDGET / 4, shelve.num_reverts - shelve.index_sent);
    auto first = shelve.assets_to_revert.begin() + shelve.index_sent;
    request.data.shelve_reverts.asset_ids.assign(first, first + count);
    // index_sent moves when the request is queued, while handle_shelve_reverts moves index_ack by
    // the number of ids in the same request once it is answered.
    shelve.index_sent += count;
    vesk_client_push_request(client, request);
}

static void shelve_update(Vesk_Client *client, Vesk_Changelist_Shelve &shelve) {
    int64_t num_files = (int64_t)shelve.ws_files.size();
    // When all changes are out this step does nothing more. The move to UPLOADING is made by
    // handle_shelve, which knows when the last batch has been answered.
    if (shelve.index_sent >= num_files) return;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    if (!branch) {
        vesk_client_fail_current(client, "Send changes failed, no branch available. This should never happen!");
        return;
    }
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::SHELVE;
    request.data.shelve.shelve_id = shelve.id;
    std::vector<Vesk_Asset_Change> &changes = request.data.shelve.changes;
    int64_t budget = VESK_COMMAND_PAYLOAD_BUDGET;
    while (shelve.index_sent < num_files) {
        Vesk_Workspace_File *ws_file = shelve.ws_files[shelve.index_sent];
        const Vesk_Asset *asset = vesk_asset_db_get(branch, ws_file->db_fs_data.asset_id);
        // The change builds on the revision the workspace holds, not on the branch's newest. A
        // file at revision 4 is sent as 5, and one that the branch does not know starts from 0 and
        // is sent as 1.
        uint32_t prev_revision = asset ? vesk_asset_get_revision_for_workspace(asset, client->workspace.get()).second : 0;
        std::span<const Vesk_Merge> merges = vesk_merge_db_get(client->workspace->merge_db, ws_file);
        // The cost grows with the merges a change carries: 72 without any, 96 with three. A change
        // that does not fit is left for the next tick, with index_sent still pointing at it.
        int64_t cost = 72 + 8 * (int64_t)merges.size();
        if (cost > budget) break;
        Vesk_Asset_Change &change = changes.emplace_back();
        // The status is cast straight to the change type, so the two enums have to keep the same
        // values for the same meaning. Reordering one of them would turn edits into other kinds of
        // change without any error.
        change.type = (Vesk_Asset_Change_Type)ws_file->transient_data.status;
        change.asset_id = ws_file->db_fs_data.asset_id;
        change.revision = prev_revision + 1;
        change.size = ws_file->is_directory ? 0 : ws_file->db_fs_data.fs_data.size;
        change.checksum = ws_file->db_fs_data.fs_data.checksum;
        change.merges.assign(merges.begin(), merges.end());
        shelve.index_sent++;
        // A change that uses up the budget exactly is still part of this batch, and the loop ends
        // after it.
        if (budget - cost <= 0) break;
        budget -= cost;
    }
    vesk_client_push_request(client, request);
}

// Runs one step for each shelve per tick. The step depends only on the record's state, so a shelve
// can be left at any point and taken up again in a later tick.
void vesk_client_handle_shelves_in_progress(Vesk_Client *client) {
    // By id: a step may abort its shelve, which removes the record.
    std::vector<uint64_t> ids;
    for (const Vesk_Changelist_Shelve &shelve : client->shelves_in_progress) ids.push_back(shelve.id);
    for (uint64_t id : ids) {
        Vesk_Changelist_Shelve *shelve = find_shelve(client, id);
        if (!shelve) continue;
        // The stall check comes before the queue check, so a full queue does not keep it from
        // running for this shelve.
        vesk_client_watch_shelve_stall(client, *shelve);
        // The queue is shared by all shelves, so when it takes no more the whole round ends, not
        // only this shelve. No counter has moved yet, and the next tick starts again with the same
        // step.
        if (!vesk_client_can_push_request(client)) return;
        client->is_working = true;
        as_shelve_request(client, *shelve, [&] {
            switch (shelve->state) {
                case Vesk_Changelist_Shelve_State::REQUESTING_ASSET_IDS: shelve_send_renames(client, *shelve); break;
                case Vesk_Changelist_Shelve_State::SENDING_REVERTS: shelve_send_reverts(client, *shelve); break;
                case Vesk_Changelist_Shelve_State::SHELVING: shelve_update(client, *shelve); break;
                case Vesk_Changelist_Shelve_State::UPLOADING: vesk_client_shelve_upload(client, *shelve); break;
                // BEGIN_SHELVING and END_SHELVING come here: both wait for an answer from the
                // server and have nothing to send.
                default: break;
            }
        });
    }
}

// =================================================================================================
// End and abort
// =================================================================================================

void vesk_client_shelve_end(Vesk_Client *client, Vesk_Changelist_Shelve &shelve) {
    assert_and_break(shelve.state == Vesk_Changelist_Shelve_State::UPLOADING, "Shelve % ends from state %", shelve.id,
                     (int)shelve.state);
    // With this state the driver has no more steps for the shelve, so SHELVE_END is the last
    // request of a shelve that succeeds. The record and the files' states stay until
    // handle_shelve_end, because the answer still needs them.
    shelve.state = Vesk_Changelist_Shelve_State::END_SHELVING;
    Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(client->workspace.get(), shelve.ws_cl_id);
    if (ws_cl) ws_cl->state = Vesk_Workspace_Changelist_State::NONE;
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::SHELVE_END;
    request.data.shelve_end.shelve_id = shelve.id;
    // This can be called from a response handler and not only from the driver, so it sets the
    // request id of the shelve itself.
    as_shelve_request(client, shelve, [&] { vesk_client_push_request(client, request); });
}

// Undoes the local side of a shelve first and tells the server last. The record is gone
// afterwards, so callers must not use a pointer or reference to it any more; the handlers return
// right after the call.
void vesk_client_shelve_abort(Vesk_Client *client, uint64_t shelve_id, bool was_cancelled_by_server) {
    (void)was_cancelled_by_server;
    client->is_working = true;
    auto it = std::find_if(client->shelves_in_progress.begin(), client->shelves_in_progress.end(),
                           [&](const Vesk_Changelist_Shelve &shelve) { return shelve.id == shelve_id; });
    // An unknown id ends here with a warning, before anything is sent. A second abort of the same
    // shelve therefore changes no file and sends no second request.
    if (it == client->shelves_in_progress.end()) {
        vesk_log(Vesk_Log_Level::WARN, "Cannot abort shelve in progress with id %, ignoring shelve abort", shelve_id);
        return;
    }
    Vesk_Workspace_Changelist *ws_cl =
        client->workspace ? vesk_workspace_get_changelist(client->workspace.get(), it->ws_cl_id) : nullptr;
    if (ws_cl) {
        // Only the SHELVING state is taken back. The changelist may already have left it through
        // vesk_client_shelve_end, and a state set by other work is not overwritten.
        if (ws_cl->state == Vesk_Workspace_Changelist_State::SHELVING) ws_cl->state = Vesk_Workspace_Changelist_State::NONE;
        for (Vesk_Workspace_File *ws_file : it->ws_files) {
            ws_file->state = Vesk_Workspace_File_State::IDLE;
            ws_file->state_progress = 1.0f;
        }
    }
    // Taken out before the record is erased, because both the failure report and the abort request
    // below need it.
    uint64_t client_request_id = it->client_request_id;
    vesk_shelve_in_progress_free(*it);
    client->shelves_in_progress.erase(it);
    // The client becomes idle before the failure is reported, and a state other than SHELVING is
    // kept.
    if (client->state == Vesk_Client_State::SHELVING) client->state = Vesk_Client_State::IDLE;
    vesk_client_fail_request(client, client_request_id, Vesk_Command_Error::NONE, "Shelve with id % aborted", shelve_id);
    // Without a connection there is nobody to tell, and the local part is complete by now.
    if (!vesk_client_is_connected(client)) return;
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::SHELVE_ABORT;
    request.data.shelve_abort.shelve_id = shelve_id;
    // The same save, set and restore as in as_shelve_request, written out here because that helper
    // takes the shelve record, which no longer exists.
    uint64_t previous = client->request_queue.current_request_id;
    client->request_queue.current_request_id = client_request_id;
    vesk_client_push_request(client, request);
    client->request_queue.current_request_id = previous;
}

// =================================================================================================
// Post-shelve options
// =================================================================================================

// The file on disk is still what the shelved change holds: same size and same content. Checked
// right before a revert throws the local file away, so an edit made since the shelve started (and
// not yet seen by a reconcile) is kept.
static bool ws_file_still_matches(Vesk_Client *client, const Vesk_Workspace_File *ws_file, const Vesk_Asset_Change &change) {
    if (ws_file->is_directory) return true;
    std::string_view path = vesk_workspace_get_path_talloc(client->workspace.get(), ws_file->relative_path);
    struct stat st = {};
    // lstat does not follow links, so a symbolic link put in the file's place fails the
    // regular-file test below and counts as changed. A path that cannot be examined gives false
    // too, and the caller then leaves the file alone.
    if (lstat(std::string(path).c_str(), &st) != 0) return false;
    // Type and size are compared before the file is opened, which settles many edits without
    // reading the content. Only an edit that keeps the size needs the checksum.
    if (!S_ISREG(st.st_mode) || st.st_size != change.size) return false;
    FILE *file = fopen(std::string(path).c_str(), "rb");
    if (!file) return false;
    XXH64_state_t state;
    // The seed is part of the result. It has to be the one the recorded checksums were made with,
    // or equal content would not match.
    XXH64_reset(&state, VESK_CONTENT_CHECKSUM_SEED);
    // The file is read in pieces of 1 MiB, so memory use does not grow with its size.
    std::vector<uint8_t> buffer(1 << 20);
    int64_t total = 0;
    for (;;) {
        size_t n = fread(buffer.data(), 1, buffer.size(), file);
        // fread returns 0 both at the end of the file and after an error. ferror tells them apart
        // below and has to be asked before the file is closed.
        if (n == 0) break;
        XXH64_update(&state, buffer.data(), n);
        total += (int64_t)n;
    }
    bool failed = ferror(file) != 0;
    fclose(file);
    // The byte count is compared again because the file may have grown or shrunk between lstat and
    // the last read. Any doubt gives false, which keeps the local file.
    return !failed && total == change.size && XXH64_digest(&state) == change.checksum;
}

static const Vesk_Asset_Change *find_change(const Vesk_Changelist_Revision *revision, uint32_t asset_id) {
    // 0 means that the file has no asset id yet, so it must not be looked up as if it were one.
    // The caller treats null as "not part of this shelf".
    if (asset_id == 0) return nullptr;
    for (const Vesk_Asset_Change &change : revision->changes)
        if (change.asset_id == asset_id) return &change;
    return nullptr;
}

// Carries out what was asked for after a shelve: a commit, or a revert and an unlock of the
// shelved files. handle_shelve_end calls it directly when the server found nothing changed;
// otherwise it hands the options to vesk_client_shelve_sync. Missing arguments or a missing
// workspace mean that there is nothing to do.
void vesk_client_handle_post_shelve_options(Vesk_Client *client, Vesk_Workspace_Changelist *ws_cl,
                                            const Vesk_Post_Shelve_Options *post_shelve_options) {
    if (!ws_cl || !post_shelve_options || !client->workspace) return;
    const Vesk_Post_Shelve_Options &options = *post_shelve_options;
    // A commit takes the whole set of options with it and ends the function, so the revert and
    // unlock code below runs only for a shelve without a commit.
    if (options.commit) {
        vesk_client_commit_continue(client, ws_cl, options);
        return;
    }
    if (!options.revert && !options.unlock) return;
    Vesk_Project *project = vesk_client_get_project(client);
    Vesk_Changelist *cl = project ? vesk_project_get_cl(project, ws_cl->shelf_id.cl_id) : nullptr;
    // The files are compared with the revision that the workspace changelist records as its shelf.
    // If it cannot be loaded, nothing shows what was really shelved, so nothing is reverted or
    // unlocked.
    Vesk_Changelist_Revision *revision = cl ? vesk_project_load_cl_revision(project, cl, ws_cl->shelf_id.cl_revision) : nullptr;
    if (!revision) return;
    // The revert may change the changelist's file list: work on copies.
    std::vector<Vesk_Workspace_File *> ws_files = ws_cl->files;
    if (options.revert) {
        std::vector<Vesk_Workspace_File *> to_revert;
        for (Vesk_Workspace_File *ws_file : ws_files) {
            const Vesk_Asset_Change *change = find_change(revision, ws_file->db_fs_data.asset_id);
            if (!change) continue;
            // The comparison has two stages. The recorded size and checksum are checked first, at
            // no cost, and a file that differs there is skipped without a message; only the rest
            // are read from disk. Both must agree with the shelved change before the local file
            // may be given up.
            bool recorded_match = ws_file->is_directory || (ws_file->db_fs_data.fs_data.size == change->size &&
                                                            ws_file->db_fs_data.fs_data.checksum == change->checksum);
            if (!recorded_match) continue;
            if (!ws_file_still_matches(client, ws_file, *change)) {
                vesk_log(Vesk_Log_Level::WARN, "% was changed since it was shelved, not reverting it", ws_file->relative_path);
                continue;
            }
            to_revert.push_back(ws_file);
        }
        if (!to_revert.empty()) vesk_client_revert(client, to_revert, false);
    }
    if (options.unlock) {
        // Works on the copied list, so files that the revert took out of the changelist are still
        // considered. Whether a file was reverted plays no part: it has to be in the shelved
        // revision and carry one of the local lock flags.
        std::vector<Vesk_Workspace_File *> to_unlock;
        for (Vesk_Workspace_File *ws_file : ws_files)
            if (find_change(revision, ws_file->db_fs_data.asset_id) &&
                (ws_file->transient_data.lock_flags & LOCK_LOCAL_MASK))
                to_unlock.push_back(ws_file);
        if (!to_unlock.empty()) vesk_client_request_unlock(client, to_unlock);
    }
}

// =================================================================================================
// Responses
// =================================================================================================

static void handle_shelve_begin(Vesk_Client *client, const Vesk_Command_Request &request, const Vesk_Command_Response &response) {
    uint64_t shelve_id = request.data.shelve_begin.shelve_id;
    const Vesk_Shelve_Begin_Response &begin = response.data.shelve_begin;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    if (!branch) {
        vesk_client_fail_current(client, "Couldn't begin shelve with id % since there's no branch", shelve_id);
        return;
    }
    Vesk_Changelist_Shelve *shelve = find_shelve(client, shelve_id);
    // The shelve may have been aborted while the request was on its way. The answer then has no
    // record to act on and is only reported.
    if (!shelve) {
        vesk_client_fail_current(client, "Couldn't begin shelving because there's no shelve in progress with id %", shelve_id);
        return;
    }
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(workspace, shelve->ws_cl_id);
    if (!ws_cl) {
        vesk_client_fail_current(client, "Couldn't begin shelving, no workspace changelist for shelve with id %", shelve_id);
        return;
    }
    // Zero is no valid number for a changelist or a revision. A changelist already tied to a
    // number accepts only that one: with 12 recorded, an answer of 15 aborts the shelve, while
    // with 0 recorded 15 is taken.
    if (begin.cl_id == 0 || begin.cl_revision == 0 || (ws_cl->shelf_id.cl_id != 0 && ws_cl->shelf_id.cl_id != begin.cl_id)) {
        vesk_client_fail_current(client, "Received changelist % revision % to begin shelve with id %, aborting", begin.cl_id,
                                 begin.cl_revision, shelve_id);
        vesk_client_shelve_abort(client, shelve_id, false);
        return;
    }
    // The number is saved at once, before any content is sent, so the tie to the server's
    // changelist outlasts a shelve that fails later. The revision is not stored here; it stays in
    // the shelve record, and shelf_id receives it only with the answer to SHELVE_END.
    ws_cl->shelf_id.cl_id = begin.cl_id;
    vesk_workspace_save_changelists(workspace, project, branch);
    if (!vesk_project_get_cl(project, begin.cl_id)) {
        // The replica may know the entry already without the changelist's own file.
        if (!vesk_project_get_cl_entry(project, begin.cl_id)) {
            Vesk_Changelist_Entry entry;
            entry.cl_id = begin.cl_id;
            entry.branch_id = branch->data.id;
            entry.owner_id = begin.owner;
            vesk_project_add_cl_entry(project, entry);
            vesk_project_save_cl_db(project);
        }
        // Only the fields known from the answer and the branch are filled in, enough for later
        // lookups by id to find the changelist. handle_shelve_end sets its state to SHELVED.
        Vesk_Changelist cl;
        cl.id = begin.cl_id;
        cl.branch_id = branch->data.id;
        cl.owner = begin.owner;
        cl.state = begin.state;
        vesk_project_add_cl(project, cl);
    }
    shelve->cl_id = begin.cl_id;
    shelve->cl_revision = begin.cl_revision;
    // The first phase is chosen from the counts that were announced, in the order paths, reverts,
    // changes. A phase with a count of zero is passed over. The indexes need no reset, as
    // vesk_client_shelve set them to zero.
    if (request.data.shelve_begin.num_renames > 0)
        shelve->state = Vesk_Changelist_Shelve_State::REQUESTING_ASSET_IDS;
    else if (request.data.shelve_begin.num_reverts > 0)
        shelve->state = Vesk_Changelist_Shelve_State::SENDING_REVERTS;
    else
        shelve->state = Vesk_Changelist_Shelve_State::SHELVING;
}

static void handle_shelve_renames(Vesk_Client *client, const Vesk_Command_Request &request, const Vesk_Command_Response &response) {
    uint64_t shelve_id = request.data.shelve_renames.shelve_id;
    Vesk_Project *project = nullptr;
    if (!vesk_client_get_branch(client, project)) {
        vesk_client_fail_current(client, "Couldn't assign asset ids because there's no branch, ignoring");
        return;
    }
    Vesk_Changelist_Shelve *shelve = find_shelve(client, shelve_id);
    if (!shelve) {
        vesk_client_fail_current(client, "Couldn't assign asset ids because there's no shelve in progress with id %", shelve_id);
        return;
    }
    const std::vector<std::string> &paths = request.data.shelve_renames.new_asset_paths;
    const std::vector<uint32_t> &ids = response.data.shelve_renames.new_asset_ids;
    // Ids and paths belong together by position only. With different lengths no pair can be relied
    // on, so the shelve is aborted before any id is assigned.
    if (ids.size() != paths.size()) {
        vesk_client_fail_current(client, "Received % asset ids, but had requested asset ids for % paths, aborting", ids.size(),
                                 paths.size());
        vesk_client_shelve_abort(client, shelve_id, false);
        return;
    }
    Vesk_Workspace_File_Db &ws_file_db = client->workspace->ws_file_db;
    for (size_t i = 0; i < paths.size(); i++) {
        std::string_view path = paths[i];
        Vesk_Workspace_File *ws_file = vesk_ws_file_db_get_with_relative_path(ws_file_db, path);
        // An id of 0 is treated like a missing file, since 0 stands for "no id" elsewhere. Ids
        // given to earlier paths of the same answer stay with their files after the abort, which
        // is why is_new_folder does not take an id as proof.
        if (!ws_file || ids[i] == 0) {
            vesk_client_fail_current(client, "Received id % for asset path % but there's no such workspace file, aborting",
                                     ids[i], path);
            vesk_client_shelve_abort(client, shelve_id, false);
            return;
        }
        // Folder paths end in a slash, which must not be taken for the separator before the name.
        // For art/tex/ the search finds the first slash, giving the parent art/ and the name tex/.
        // For art/a.png it gives art/ and a.png, and readme.txt has no parent.
        std::string_view trimmed = path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
        size_t slash = trimmed.rfind('/');
        std::string_view parent = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
        std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        // The parent's id is looked up by its lower-case path. A new parent folder must have been
        // recorded before, by an earlier answer or an earlier turn of this loop, so the outer
        // folders have to come first in the list. A path at the top level uses 0 as its parent.
        uint32_t parent_asset_id =
            parent.empty() ? 0 : vesk_project_get_asset_id(project, utf8_to_lower_unique(parent), true);
        Vesk_Asset_Path asset_path;
        asset_path.asset_id = ids[i];
        asset_path.parent_asset_id = parent_asset_id;
        asset_path.name = std::string(utf8_to_lower_unique(name));
        // A name that cannot be recorded is only logged. The file still receives its id and is
        // counted, so the shelve goes on.
        if (!vesk_project_set_asset_path(project, asset_path))
            vesk_log(Vesk_Log_Level::WARN, "Couldn't record asset name % for asset id % with parent %", asset_path.name,
                     ids[i], parent_asset_id);
        vesk_log(Vesk_Log_Level::DEBUG, "Received asset name % for asset id % with parent %", asset_path.name, ids[i],
                 parent_asset_id);
        ws_file->db_fs_data.asset_id = ids[i];
        // One count per path. With the files that shelve_send_renames counted itself, the sum
        // reaches the length of the list when the last answer is in, and the next tick leaves the
        // phase.
        shelve->index_ack++;
    }
}

static void handle_shelve_reverts(Vesk_Client *client, const Vesk_Command_Request &request) {
    uint64_t shelve_id = request.data.shelve_reverts.shelve_id;
    Vesk_Project *project = nullptr;
    if (!vesk_client_get_branch(client, project)) {
        vesk_client_fail_current(client, "Couldn't revert assets from shelf because there's no branch, ignoring");
        return;
    }
    Vesk_Changelist_Shelve *shelve = find_shelve(client, shelve_id);
    if (!shelve) {
        vesk_client_fail_current(client, "Couldn't revert assets from shelf because there's no shelf in progress with id %",
                                 shelve_id);
        return;
    }
    // The answer is matched to the ids of its own request, so several batches may be under way at
    // once. The state is not changed here; shelve_send_reverts does that at its next step.
    shelve->index_ack += (int64_t)request.data.shelve_reverts.asset_ids.size();
}

static void handle_shelve(Vesk_Client *client, const Vesk_Command_Request &request, const Vesk_Command_Response &response) {
    uint64_t shelve_id = request.data.shelve.shelve_id;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    Vesk_Changelist_Shelve *shelve = find_shelve(client, shelve_id);
    if (!branch || !shelve) {
        vesk_client_fail_current(client, "Received changes of shelve % without its branch or shelve in progress, ignoring",
                                 shelve_id);
        return;
    }
    Vesk_Workspace_File_Db &ws_file_db = client->workspace->ws_file_db;
    for (const Vesk_Shelve_Response_Required_Transfer &required : response.data.shelve.required_transfers) {
        // The server names assets by id, and the way back to a workspace file goes through the
        // project's path database. For new files this works because handle_shelve_renames recorded
        // their names there.
        std::string_view path = vesk_project_get_relative_path(project, required.asset_id);
        Vesk_Workspace_File *ws_file = path.empty() ? nullptr : vesk_ws_file_db_get_with_relative_path_norm(ws_file_db, path);
        // The server waits for every content it asked for: a request that cannot be served ends
        // the shelve instead of leaving it waiting.
        if (!ws_file) {
            vesk_client_fail_current(client, "Asset with id % does not exist, aborting", required.asset_id);
            vesk_client_shelve_abort(client, shelve_id, false);
            return;
        }
        if (ws_file->is_directory) {
            vesk_client_fail_current(client, "Asset with id % is not a file, aborting", required.asset_id);
            vesk_client_shelve_abort(client, shelve_id, false);
            return;
        }
        Vesk_Asset_Transfer &transfer = shelve->transfers.emplace_back();
        transfer.transfer_id = required.transfer_id;
        transfer.shelve_id = shelve->id;
        transfer.project_id = shelve->project_id;
        transfer.cl_id = shelve->cl_id;
        transfer.cl_revision = shelve->cl_revision;
        transfer.asset_id = required.asset_id;
        transfer.asset_revision = required.asset_revision;
        // Size and checksum come from the same recorded data that shelve_update announced for the
        // file, not from a new look at the disk.
        transfer.size = ws_file->db_fs_data.fs_data.size;
        transfer.checksum = ws_file->db_fs_data.fs_data.checksum;
        transfer.transferred = 0;
        // The total grows with each transfer and over all answers, since every batch of changes
        // can ask for content.
        shelve->bytes_size += transfer.size;
        ws_file->state = Vesk_Workspace_File_State::WAITING_UPLOAD;
        ws_file->state_progress = 0;
    }
    shelve->index_ack += (int64_t)request.data.shelve.changes.size();
    // Only the answer that completes the count moves the shelve on. With 300 files sent as 200 and
    // 100, the first answer leaves index_ack at 200 and the state as it is, and the second brings
    // it to 300.
    if (shelve->index_ack >= (int64_t)shelve->ws_files.size() && shelve->state == Vesk_Changelist_Shelve_State::SHELVING) {
        shelve->state = Vesk_Changelist_Shelve_State::UPLOADING;
        shelve->index_sent = 0;
        shelve->index_ack = 0;
        // With no content asked for, there will be no upload answer that could end the shelve, so
        // it is ended here. This is the case when only folders or deletions were shelved, for
        // example.
        if (shelve->transfers.empty()) vesk_client_shelve_end(client, *shelve);
    }
}

// Finishes a shelve that the server has accepted: files back to idle, the new revision recorded,
// the record removed and the client made idle. A revision of 0 in the answer means that the shelve
// changed nothing on the server, and the recorded revision is then kept.
static void handle_shelve_end(Vesk_Client *client, const Vesk_Command_Request &request, const Vesk_Command_Response &response) {
    uint64_t shelve_id = request.data.shelve_end.shelve_id;
    const Vesk_Shelve_End_Response &end = response.data.shelve_end;
    auto it = std::find_if(client->shelves_in_progress.begin(), client->shelves_in_progress.end(),
                           [&](const Vesk_Changelist_Shelve &shelve) { return shelve.id == shelve_id; });
    if (it == client->shelves_in_progress.end()) {
        vesk_client_fail_current(client, "Couldn't do shelve end because no shelve in progress with id % was found", shelve_id);
        return;
    }
    Vesk_Workspace *workspace = client->workspace.get();
    // Copied because the record is freed further down, while the options are still needed after
    // that.
    Vesk_Post_Shelve_Options options = it->post_shelve_options;
    for (Vesk_Workspace_File *ws_file : it->ws_files) {
        ws_file->state = Vesk_Workspace_File_State::IDLE;
        ws_file->state_progress = 0;
    }
    uint32_t cl_id = it->cl_id;
    double seconds = vesk_app_clock_now() - it->start_time;
    // Looked up by the server's number, which handle_shelve_begin stored in shelf_id. The result
    // may be null, and the uses below allow for that.
    Vesk_Workspace_Changelist *ws_cl = cl_id ? vesk_workspace_get_changelist_with_cl_id(workspace, cl_id) : nullptr;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    if (end.cl_revision != 0) {
        if (ws_cl) {
            ws_cl->shelf_id.cl_revision = end.cl_revision;
            vesk_workspace_save_changelists(workspace, project, branch);
        }
        vesk_log(Vesk_Log_Level::INFO, "Finished shelving % in %", vesk_cl_id_tprint(cl_id), vesk_time_tprint(seconds));
        // A new revision has to reach this client first, so the options go along with the sync.
        // Without a new revision nothing needs to be fetched, and the last line of this function
        // applies them directly.
        vesk_client_shelve_sync(client, cl_id, &options);
    } else {
        vesk_log(Vesk_Log_Level::INFO, "Finished shelving % in % (nothing changed)", vesk_cl_id_tprint(cl_id),
                 vesk_time_tprint(seconds));
    }
    if (ws_cl)
        vesk_event_exec(client->app->entity_manager, workspace->on_ws_changelist_shelve_success, ws_cl->id, ws_cl->shelf_id.cl_id);
    if (project) {
        if (Vesk_Changelist *cl = vesk_project_get_cl(project, cl_id)) cl->state = Vesk_Changelist_State::SHELVED;
    }
    // The last record is moved into the freed place and the end is cut off, so the order of the
    // records is not kept. Neither the iterator nor a pointer to a record may be used after this.
    vesk_shelve_in_progress_free(*it);
    *it = std::move(client->shelves_in_progress.back());
    client->shelves_in_progress.pop_back();
    if (project && project->asset_path_db.is_dirty) vesk_project_save_asset_path_db(project);
    // The client is idle before the options are applied directly, so work they start does not find
    // it still shelving.
    client->state = Vesk_Client_State::IDLE;
    if (end.cl_revision == 0) vesk_client_handle_post_shelve_options(client, ws_cl, &options);
}

static void handle_shelf_remove(Vesk_Client *client, const Vesk_Command_Request &request, const Vesk_Command_Response &response) {
    uint32_t cl_id = request.data.shelf_remove.cl_id;
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Workspace_Changelist *ws_cl = workspace && cl_id ? vesk_workspace_get_changelist_with_cl_id(workspace, cl_id) : nullptr;
    if (ws_cl) {
        Vesk_Project *project = nullptr;
        Vesk_Branch *branch = vesk_client_get_branch(client, project);
        // Rebuilt again from the new revision once the sync below has brought it.
        if (ws_cl->ui.shelf_cache) vesk_workspace_rebuild_shelf_cache(workspace, project, ws_cl);
        // The recorded revision moves only when the removal is the very next one. With 3 recorded,
        // an answer of 4 is stored; an answer of 6 shows that other revisions lie between, and the
        // recorded number stays as it is while the sync is asked for.
        if (response.data.shelf_remove.cl_revision == ws_cl->shelf_id.cl_revision + 1) {
            ws_cl->shelf_id.cl_revision = response.data.shelf_remove.cl_revision;
            vesk_workspace_save_changelists(workspace, project, branch);
        }
    }
    Vesk_Post_Shelve_Options options;
    // The sync is asked for even when no workspace changelist belongs to the number. The options
    // passed are default ones, not those of an earlier shelve.
    vesk_client_shelve_sync(client, cl_id, &options);
}

// The parts of one removal share its uid: once the server refused one, the parts still held
// would only be refused too.
void vesk_client_shelf_remove_cancel(Vesk_Client *client, uint64_t uid) {
    auto &entries = client->requests.entries;
    // Entries before current_index are no longer held and are left alone. As only later ones are
    // erased, the index still points to the right place afterwards.
    auto first_held = entries.begin() + client->requests.current_index;
    auto is_part = [uid](const Vesk_Command_Request &request) {
        return request.type == Vesk_Command_Type::SHELF_REMOVE && request.data.shelf_remove.uid == uid;
    };
    // remove_if keeps the order of the requests that stay, so other held work is still sent in the
    // order in which it was queued.
    entries.erase(std::remove_if(first_held, entries.end(), is_part), entries.end());
}

// Leads each answer to the handler for its request type. Without a workspace the answer is
// dropped, since the handlers read the workspace's changelists and files. The request is passed
// along with the answer because the handlers take the shelve id and the size of the batch from it.
bool vesk_client_handle_shelve_response(Vesk_Client *client, Vesk_Command_Request &request, Vesk_Command_Response &response) {
    if (!client->workspace) return true;
    switch (request.type) {
        case Vesk_Command_Type::SHELVE_BEGIN: handle_shelve_begin(client, request, response); break;
        case Vesk_Command_Type::SHELVE_RENAMES: handle_shelve_renames(client, request, response); break;
        case Vesk_Command_Type::SHELVE_REVERTS: handle_shelve_reverts(client, request); break;
        case Vesk_Command_Type::SHELVE: handle_shelve(client, request, response); break;
        case Vesk_Command_Type::UPLOAD_ASSET: vesk_client_handle_upload_response(client, request); break;
        case Vesk_Command_Type::SHELVE_END: handle_shelve_end(client, request, response); break;
        case Vesk_Command_Type::SHELF_REMOVE: handle_shelf_remove(client, request, response); break;
        case Vesk_Command_Type::COMMIT: vesk_client_handle_commit_response(client, request, response); break;
        // Request types that do not belong to shelving pass through without effect, and the result
        // is true for them as well.
        default: break;
    }
    return true;
}
