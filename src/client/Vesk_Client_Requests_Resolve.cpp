// The conflict resolution request: its builders and its step (permission question, one download of
// the revisions it needs, then keep ours, take theirs, reset or a manual merge per asset), and the
// questions and external tools of Vesk_Client_Resolve.h that it shares with whoever shows them.
//
// States of a request (see also the question and merge states in Vesk_Client_Resolve.h):
//   index -1, permission NONE --nothing resolved another way--> GRANTED; --some--> ASKED
//   index -1, ASKED --answered REFUSED--> done, nothing changed
//   index -1, GRANTED --> index 0 (THEIRS and MANUAL: the download started)
//   download in flight --get over--> assets settled in list order --index = count--> done
// Keep ours, take theirs and reset settle assets in slices of the tick's budget; a manual merge
// settles one asset per merge: merge NONE --tool started--> RUNNING --verdict--> applied, next.
//
// The user's files come first: the user's version of a file (an unresolved conflict's, or one kept
// as ours) is backed up in the temporary folder before anything replaces it, each backup under a
// name that carries the asset id and made without ever replacing another; every write goes to a
// temporary file beside the target, verified and renamed over it; and a file that changed since
// the resolution was asked for (since the merge took it, for a merge) is kept as it is.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Vesk_Clock.h"
#include "base/Vesk_Temporary_Storage.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Get.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Queued_Request.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_File_Copy.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Temp.h"

// =================================================================================================
// Questions and tools
// =================================================================================================

void vesk_client_merge_process_init(Vesk_Client_Merge_Process &merge) { merge = Vesk_Client_Merge_Process{}; }

std::string_view vesk_client_open_question(Vesk_Client *client) {
    // A question whose request left the queue has nobody left to act on its answer.
    const Vesk_Client_Resolve_Permission &permission = client->resolve_permission;
    if (permission.state == Vesk_Resolve_Permission_State::ASKED &&
        vesk_client_request_queue_get(client, permission.request_id, true))
        return VESK_QUESTION_OVERRIDE_PREVIOUSLY_RESOLVED;
    const Vesk_Client_Merge_Process &merge = client->merge_in_progress;
    if (merge.state == Vesk_Merge_Process_State::RUNNING && vesk_client_request_queue_get(client, merge.request_id, true))
        return VESK_QUESTION_ACCEPT_MERGE;
    return {};
}

// Kills a tool that still runs and reaps it.
static void tool_kill(Vesk_Process &process) {
    if (process.pid <= 0) return;
    kill(process.pid, SIGKILL);
    vesk_process_is_running(process, 10000);
}

static Vesk_Merge_Output_Stamp merge_output_stamp(const std::string &path) {
    Vesk_Merge_Output_Stamp stamp;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return stamp;
    stamp.exists = true;
    stamp.inode = (uint64_t)st.st_ino;
    stamp.size = (int64_t)st.st_size;
    stamp.mtime_ns = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    stamp.ctime_ns = (int64_t)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

static bool merge_output_stamps_equal(const Vesk_Merge_Output_Stamp &a, const Vesk_Merge_Output_Stamp &b) {
    return a.exists == b.exists && a.inode == b.inode && a.size == b.size && a.mtime_ns == b.mtime_ns &&
           a.ctime_ns == b.ctime_ns;
}

static void merge_watch(Vesk_Client *client) {
    Vesk_Client_Merge_Process &merge = client->merge_in_progress;
    if (merge.tool_state != Vesk_Merge_Tool_State::RUNNING || vesk_process_is_running(merge.process, 0)) return;
    Vesk_Merge_Output_Stamp after = merge_output_stamp(merge.output_path);
    merge.output_written = after.exists && !merge_output_stamps_equal(after, merge.output_before);
    std::string_view asset = vesk_client_asset_text_tprint(client, merge.conflict.asset_id);
    if (merge.process.term_signal != 0) {
        merge.tool_state = Vesk_Merge_Tool_State::KILLED;
        merge.term_signal = merge.process.term_signal;
        vesk_log(Vesk_Log_Level::ERROR, "The merge tool for % was ended by signal %", asset, merge.term_signal);
        return;
    }
    merge.tool_state = Vesk_Merge_Tool_State::EXITED;
    merge.exit_code = merge.process.exit_status;
    if (!merge.output_written)
        vesk_log(Vesk_Log_Level::WARN, "The merge tool for % ended without saving a result to %", asset, merge.output_path);
    else if (merge.exit_code == 0)
        vesk_log(Vesk_Log_Level::INFO, "The merge tool for % has finished; accept or discard its result", asset);
    else
        vesk_log(Vesk_Log_Level::WARN, "The merge tool for % exited with code %; check its result before accepting it",
                 asset, merge.exit_code);
}

void vesk_client_watch_tools(Vesk_Client *client) {
    merge_watch(client);
    std::vector<Vesk_Client_Diff_Tool> &tools = client->diff_tools;
    for (size_t i = tools.size(); i-- > 0;) {
        Vesk_Process &process = tools[i].process;
        if (vesk_process_is_running(process, 0)) continue;
        std::string_view asset = vesk_client_asset_text_tprint(client, tools[i].asset_id);
        if (process.term_signal != 0)
            vesk_log(Vesk_Log_Level::WARN, "The diff tool for % was ended by signal %", asset, process.term_signal);
        else if (process.exit_status != 0)
            vesk_log(Vesk_Log_Level::WARN, "The diff tool for % exited with code %", asset, process.exit_status);
        tools.erase(tools.begin() + (std::ptrdiff_t)i);
    }
}

void vesk_client_merge_cancel(Vesk_Client *client) {
    Vesk_Client_Merge_Process &merge = client->merge_in_progress;
    if (merge.state != Vesk_Merge_Process_State::RUNNING) return;
    tool_kill(merge.process);
    merge_watch(client);
    merge.state = Vesk_Merge_Process_State::REJECTED;
}

void vesk_client_end_tools(Vesk_Client *client) {
    tool_kill(client->merge_in_progress.process);
    vesk_client_merge_process_init(client->merge_in_progress);
    // Viewers are the user's: they stay open, unfollowed.
    client->diff_tools.clear();
}

// =================================================================================================
// Shared with the diff request
// =================================================================================================

bool vesk_client_download_is_over(Vesk_Client *client, uint64_t get_request_id) {
    if (client->state != Vesk_Client_State::IDLE) return false;
    const Queue<Vesk_Command_Request> &requests = client->connection->requests;
    int64_t capacity = queue_get_capacity(requests);
    for (int64_t i = 0; i < requests.count; i++)
        if (requests.entries[(size_t)((requests.first + i) % capacity)].id == get_request_id) return false;
    return true;
}

bool vesk_client_copy_revision_to_path(Vesk_Project *project, uint32_t asset_id, Vesk_Shelf_Id shelf_id,
                                       std::string_view full_path) {
    int64_t size = 0;
    uint64_t checksum = 0;
    std::string reason;
    bool is_known = vesk_client_get_expected_content(project, {shelf_id.cl_id, shelf_id.cl_revision, asset_id}, size,
                                                     checksum, reason);
    if (!is_known || size != 0) return vesk_copy_from_manifest_to_path(project, asset_id, shelf_id, full_path);
    // An empty revision has no stored content to decode.
    int fd = open(std::string(full_path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to copy % from % to %, couldn't open %", vesk_asset_id_tprint(asset_id),
                 vesk_shelf_id_tprint(shelf_id), full_path, full_path);
        return false;
    }
    close(fd);
    return true;
}

// =================================================================================================
// Builders
// =================================================================================================

uint64_t vesk_client_queue_resolve_conflicts(Vesk_Client *client, const Vesk_Conflict_Resolve *resolve) {
    if (!resolve || resolve->asset_ids.empty()) return 0;
    if (resolve->state == Vesk_Conflict_State::NONE || resolve->state > Vesk_Conflict_State::RESOLVED_MANUAL) {
        vesk_client_fail_current(client, "Tried to resolve conflicts with state %, which isn't supported.",
                                 (int64_t)resolve->state);
        return 0;
    }
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::RESOLVE_CONFLICTS,
                                                              workspace ? workspace->project_id : 0,
                                                              workspace ? workspace->branch_id : 0);
    Vesk_Queued_Resolve_Conflicts &data = vesk_queued_request_data<Vesk_Queued_Resolve_Conflicts>(request);
    data.index = -1;
    data.state = resolve->state;
    data.asset_ids.assign(resolve->asset_ids.begin(), resolve->asset_ids.end());
    // How each file lies now, as the user asked: anything that changes it later is the user's work.
    data.seen.resize(data.asset_ids.size());
    Vesk_Project *project = workspace ? vesk_client_get_project(client) : nullptr;
    for (size_t i = 0; i < data.asset_ids.size(); i++) {
        Vesk_Workspace_File *ws_file = project ? vesk_workspace_get_with_asset_id(workspace, project, data.asset_ids[i]) : nullptr;
        std::string reason;
        if (ws_file && !vesk_ws_look(workspace->path, ws_file->relative_path, data.seen[i], reason))
            data.seen[i].stat.kind = Vesk_Ws_Path_Kind::OTHER;
    }
    request->proc = vesk_resolve_conflicts_request_step;
    return request->id;
}

// The conflict record of the asset and whether it is in another state than `state`.
static bool conflict_differs(Vesk_Client *client, uint32_t asset_id, Vesk_Conflict_State state) {
    Vesk_Conflict *conflict = client->workspace ? vesk_conflict_db_get(client->workspace->conflict_db, asset_id) : nullptr;
    return conflict && conflict->state != state;
}

uint64_t vesk_client_queue_resolve_conflict(Vesk_Client *client, uint32_t asset_id, Vesk_Conflict_State state) {
    bool is_resolved_state = state >= Vesk_Conflict_State::RESOLVED_OURS && state <= Vesk_Conflict_State::RESOLVED_MANUAL;
    if (asset_id == 0 || !is_resolved_state || !conflict_differs(client, asset_id, state)) return 0;
    Vesk_Conflict_Resolve resolve{std::span<const uint32_t>(&asset_id, 1), state};
    return vesk_client_queue_resolve_conflicts(client, &resolve);
}

uint64_t vesk_client_queue_resolve_conflicts(Vesk_Client *client, std::span<Vesk_Workspace_File *const> ws_files,
                                             Vesk_Conflict_State state) {
    std::vector<uint32_t> asset_ids;
    for (const Vesk_Workspace_File *ws_file : ws_files) {
        uint32_t asset_id = ws_file ? ws_file->db_fs_data.asset_id : 0;
        if (asset_id != 0 && conflict_differs(client, asset_id, state)) asset_ids.push_back(asset_id);
    }
    if (asset_ids.empty()) return 0;
    Vesk_Conflict_Resolve resolve{asset_ids, state};
    return vesk_client_queue_resolve_conflicts(client, &resolve);
}

// =================================================================================================
// The step's shared pieces
// =================================================================================================

namespace {

// One call of the step.
struct Resolve_Step {
    Vesk_Client *client = nullptr;
    Vesk_Queued_Request *request = nullptr;
    Vesk_Queued_Resolve_Conflicts *data = nullptr;
    Vesk_Workspace *workspace = nullptr;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = nullptr;
    std::string empty_path;  // the "empty" file, made once per call when a side needs it
    bool tried_empty = false;
};

std::string_view target_text(Vesk_Conflict_State state) {
    switch (state) {
    case Vesk_Conflict_State::RESOLVED_OURS: return "'Ours'";
    case Vesk_Conflict_State::RESOLVED_THEIRS: return "'Theirs'";
    case Vesk_Conflict_State::RESOLVED_MANUAL: return "'Manual'";
    default: return "'Needs Resolving'";
    }
}

// The file holds the user's own version: the conflict is unresolved or was resolved as ours.
bool holds_users_version(Vesk_Conflict_State state) {
    return state == Vesk_Conflict_State::NEEDS_RESOLVING || state == Vesk_Conflict_State::RESOLVED_OURS;
}

Vesk_Workspace_File *asset_ws_file(Resolve_Step &s, uint32_t asset_id) {
    return s.project ? vesk_workspace_get_with_asset_id(s.workspace, s.project, asset_id) : nullptr;
}

std::string_view full_path_of(Resolve_Step &s, const Vesk_Workspace_File *ws_file) {
    return vesk_workspace_get_path_talloc(s.workspace, ws_file->relative_path);
}

// The file still lies as it did when the resolution was asked for; else the ERROR saying it is kept.
bool still_as_asked(Resolve_Step &s, const Vesk_Workspace_File *ws_file, const Vesk_Ws_Seen &seen) {
    Vesk_Ws_Path_Stat now;
    std::string reason;
    if (vesk_ws_stat(s.workspace->path, ws_file->relative_path, now, reason) &&
        vesk_ws_is_as_seen(s.workspace->path, ws_file->relative_path, seen, now))
        return true;
    vesk_client_fail_current(s.client, "Failed to resolve % to %, % changed since the resolution was asked for and is kept as it is",
                             vesk_client_asset_text_tprint(s.client, ws_file->db_fs_data.asset_id), target_text(s.data->state),
                             full_path_of(s, ws_file));
    return false;
}

// The user's version kept in the temporary folder before anything replaces it.
bool back_up_users_version(Resolve_Step &s, const Vesk_Workspace_File *ws_file) {
    std::string_view backup = vesk_workspace_get_temp_local_path_talloc(s.workspace, ws_file, false, "");
    Vesk_Ws_Seen read;
    if (!backup.empty() && vesk_copy_local_to_temp(s.workspace, ws_file, backup, true, read)) return true;
    vesk_client_fail_current(s.client, "Failed to create backup of local version of %",
                             vesk_client_asset_text_tprint(s.client, ws_file->db_fs_data.asset_id));
    return false;
}

// The outcome of a write or delete of the resolution, as an ERROR when it did not happen.
bool report_write(Resolve_Step &s, const Vesk_Workspace_File *ws_file, Vesk_Ws_Commit_Result result,
                  std::string_view what, std::string_view reason) {
    std::string_view asset = vesk_client_asset_text_tprint(s.client, ws_file->db_fs_data.asset_id);
    if (result == Vesk_Ws_Commit_Result::LOCAL_CHANGE)
        vesk_client_fail_current(s.client, "Failed to resolve % to %, % changed since the resolution was asked for and is kept as it is",
                                 asset, target_text(s.data->state), full_path_of(s, ws_file));
    else if (result == Vesk_Ws_Commit_Result::FAILED)
        vesk_client_fail_current(s.client, "Failed to resolve % to %, couldn't %, %", asset, target_text(s.data->state),
                                 what, reason);
    return result == Vesk_Ws_Commit_Result::REPLACED;
}

// Deletes the workspace file (a folder only when empty), only while it is as seen.
bool delete_ws_file(Resolve_Step &s, const Vesk_Workspace_File *ws_file, const Vesk_Ws_Seen &seen) {
    std::string reason;
    if (ws_file->is_directory) {
        if (vesk_ws_remove_empty_folder(s.workspace->path, ws_file->relative_path)) return true;
        return report_write(s, ws_file, Vesk_Ws_Commit_Result::FAILED, vesk_tprint("delete %", full_path_of(s, ws_file)),
                            "the folder still holds files");
    }
    Vesk_Ws_Commit_Result result = vesk_ws_delete_file(s.workspace->path, ws_file, Vesk_Ws_Replace_Rule::AS_SEEN, reason, &seen);
    return report_write(s, ws_file, result, vesk_tprint("delete %", full_path_of(s, ws_file)), reason);
}

// The resolution took effect on the file: its new state, and the tree told to look at it again.
void settled(Resolve_Step &s, Vesk_Workspace_File *ws_file, Vesk_Conflict_State state) {
    vesk_conflict_db_set(s.workspace->conflict_db, ws_file->db_fs_data.asset_id, state);
    vesk_workspace_select(s.workspace, ws_file, Vesk_Selection_Mode::DESELECT);
    Vesk_Reconcile_Path path;
    path.full_path = full_path_of(s, ws_file);
    path.events = File_Change_Event::MODIFIED;
    vesk_client_request_reconcile(s.client, path);
}

bool time_left(bool first) { return first || vesk_has_time_left_in_tick(); }

// Settles the assets from `index` on, in slices of the tick's budget (at least one asset a call):
// `settle_one` (position, workspace file, copy of the conflict record) for each asset whose
// conflict is in another state than the target; an asset without a workspace file fails with
// `missing_file_error` (asset, target). Each asset moves `index` on, settled or not; the conflict
// database is saved after the slice.
template <typename Settle_One>
void settle_in_slices(Resolve_Step &s, std::string_view missing_file_error, Settle_One settle_one) {
    Vesk_Queued_Resolve_Conflicts &data = *s.data;
    int64_t count = (int64_t)data.asset_ids.size();
    for (bool first = true; data.index < count && time_left(first); first = false) {
        size_t i = (size_t)data.index++;
        uint32_t asset_id = data.asset_ids[i];
        Vesk_Conflict *record = vesk_conflict_db_get(s.workspace->conflict_db, asset_id);
        if (!record || record->state == data.state) continue;
        Vesk_Conflict conflict = *record;
        Vesk_Workspace_File *ws_file = asset_ws_file(s, asset_id);
        if (!ws_file) {
            vesk_client_fail_current(s.client, missing_file_error, vesk_client_asset_text_tprint(s.client, asset_id), target_text(data.state));
            continue;
        }
        settle_one(i, ws_file, conflict);
    }
    vesk_workspace_save_conflict_db(s.workspace);
}

// =================================================================================================
// Keep ours and reset
// =================================================================================================

// Puts the user's version back: the backup over the file, or the file deleted when the user had
// deleted it.
bool put_users_version_back(Resolve_Step &s, const Vesk_Workspace_File *ws_file, const Vesk_Conflict &conflict,
                            const Vesk_Ws_Seen &seen) {
    if (conflict.deleted) return delete_ws_file(s, ws_file, seen);
    std::string_view backup = vesk_workspace_get_temp_local_path_talloc(s.workspace, ws_file, false, "");
    std::string reason = "no name for its backup";
    Vesk_Ws_Commit_Result result = backup.empty() ? Vesk_Ws_Commit_Result::FAILED
                                                  : vesk_copy_path_to_workspace(s.workspace, ws_file, backup, seen, reason);
    return report_write(s, ws_file, result, "restore the local version from its backup", reason);
}

void settle_ours_or_reset(Resolve_Step &s) {
    settle_in_slices(s, "Failed to resolve % to %, couldn't find workspace file, which should never happen!",
                     [&](size_t i, Vesk_Workspace_File *ws_file, const Vesk_Conflict &conflict) {
                         Vesk_Conflict_State target = s.data->state;
                         bool puts_back = target == Vesk_Conflict_State::NEEDS_RESOLVING ||
                                          conflict.state == Vesk_Conflict_State::RESOLVED_THEIRS ||
                                          conflict.state == Vesk_Conflict_State::RESOLVED_MANUAL;
                         if (puts_back && !still_as_asked(s, ws_file, s.data->seen[i])) return;
                         if (holds_users_version(conflict.state) && !conflict.deleted && !ws_file->is_directory &&
                             !back_up_users_version(s, ws_file))
                             return;
                         if (puts_back && !put_users_version_back(s, ws_file, conflict, s.data->seen[i])) return;
                         settled(s, ws_file, target);
                     });
}

// =================================================================================================
// Take theirs
// =================================================================================================

bool put_theirs(Resolve_Step &s, const Vesk_Workspace_File *ws_file, const Vesk_Conflict &conflict,
                const Vesk_Ws_Seen &seen) {
    if (conflict.remote_deleted) return delete_ws_file(s, ws_file, seen);
    Vesk_Shelf_Id remote = conflict.remote_shelf_id;
    int64_t size = 0;
    uint64_t checksum = 0;
    std::string reason;
    Vesk_Ws_Commit_Result result = Vesk_Ws_Commit_Result::FAILED;
    // A revision whose content is not known is never written (an empty file is no stand-in).
    if (vesk_client_get_expected_content(s.project, {remote.cl_id, remote.cl_revision, conflict.asset_id}, size,
                                         checksum, reason))
        result = vesk_copy_from_manifest_to_workspace(s.workspace, s.project, ws_file, remote, size, checksum, seen, reason);
    return report_write(s, ws_file, result,
                        vesk_tprint("copy % to %", vesk_project_shelf_text_tprint(s.project, remote), full_path_of(s, ws_file)),
                        reason);
}

void settle_theirs(Resolve_Step &s) {
    settle_in_slices(s,
                     "Failed to resolve % to %, since it couldn't find the local workspace file, which should never "
                     "happen!",
                     [&](size_t i, Vesk_Workspace_File *ws_file, const Vesk_Conflict &conflict) {
                         if (!still_as_asked(s, ws_file, s.data->seen[i])) return;
                         if (holds_users_version(conflict.state) && !conflict.deleted && !ws_file->is_directory &&
                             !back_up_users_version(s, ws_file))
                             return;
                         if (put_theirs(s, ws_file, conflict, s.data->seen[i]))
                             settled(s, ws_file, Vesk_Conflict_State::RESOLVED_THEIRS);
                     });
}

// =================================================================================================
// Manual merge
// =================================================================================================

// The "empty" file for a side that does not exist; made once per call. Empty when it cannot be.
std::string_view empty_side(Resolve_Step &s) {
    if (!s.tried_empty) {
        s.tried_empty = true;
        vesk_create_directory_recursive(s.workspace->temp_path);
        s.empty_path = vesk_workspace_create_temp_empty_file(s.workspace);
        if (s.empty_path.empty())
            vesk_client_fail_current(s.client,
                                     "Failed to create an empty base file in % to launch 3-way merge which doesn't have "
                                     "common base",
                                     vesk_tprint("%empty", s.workspace->temp_path));
    }
    return s.empty_path;
}

// The base side: the copy of the newest revision at or before the base changelist, or the empty
// file when there is none (never an empty argument, which would shift the tool's arguments).
bool merge_base_path(Resolve_Step &s, const Vesk_Workspace_File *ws_file, const Vesk_Conflict &conflict, std::string &path) {
    std::string_view asset = vesk_client_asset_text_tprint(s.client, conflict.asset_id);
    const Vesk_Asset *record = conflict.base_shelf_id.cl_id != 0 ? vesk_asset_db_get(s.branch, conflict.asset_id) : nullptr;
    if (conflict.base_shelf_id.cl_id != 0 && !record)
        vesk_log(Vesk_Log_Level::ERROR,
                 "Failed to copy % base from % since we couldn't find an entry for it in the asset db (which should never "
                 "happen!), merging without a base",
                 asset, vesk_project_shelf_text_tprint(s.project, conflict.base_shelf_id));
    const Vesk_Asset_Revision *revision = record ? vesk_asset_get_revision_for_cl(record, conflict.base_shelf_id.cl_id).first : nullptr;
    if (!revision || revision->is_deleted) {
        path = empty_side(s);
        return !path.empty();
    }
    path = vesk_workspace_get_temp_remote_path_talloc(s.workspace, ws_file, conflict.base_shelf_id, true, "");
    if (!path.empty() && vesk_client_copy_revision_to_path(s.project, conflict.asset_id, conflict.base_shelf_id, path)) return true;
    vesk_client_fail_current(s.client, "Failed to copy % base from % to %", asset,
                             vesk_project_shelf_text_tprint(s.project, conflict.base_shelf_id), path);
    return false;
}

// Starts the merge tool for the asset at `index` on copies of the three sides, its result going to
// a temporary file; moves `index` on when the merge cannot start.
void merge_start(Resolve_Step &s) {
    Vesk_Queued_Resolve_Conflicts &data = *s.data;
    uint32_t asset_id = data.asset_ids[(size_t)data.index];
    std::string_view asset = vesk_client_asset_text_tprint(s.client, asset_id);
    Vesk_Workspace_File *ws_file = asset_ws_file(s, asset_id);
    Vesk_Conflict *record = vesk_conflict_db_get(s.workspace->conflict_db, asset_id);
    if (!record) {
        data.index++;
        return;
    }
    if (!ws_file || !s.branch) {
        vesk_client_fail_current(s.client, "Failed to merge %, couldn't find its workspace file", asset);
        data.index++;
        return;
    }
    Vesk_Conflict conflict = *record;
    bool ok = true;
    if (holds_users_version(conflict.state) && !conflict.deleted && !ws_file->is_directory)
        ok = back_up_users_version(s, ws_file);

    // Local side: the tool's own copy; the workspace file itself is written only once accepted.
    std::string local_path;
    Vesk_Ws_Seen local_seen;
    std::string reason;
    if (ok && conflict.deleted) {
        // The user deleted the file: nothing on the local side, and nothing there to keep later.
        if (!vesk_ws_look(s.workspace->path, ws_file->relative_path, local_seen, reason))
            local_seen.stat.kind = Vesk_Ws_Path_Kind::OTHER;
        local_path = empty_side(s);
        ok = !local_path.empty();
    } else if (ok) {
        local_path = vesk_workspace_get_temp_local_path_talloc(s.workspace, ws_file, true, "");
        if (local_path.empty() || !vesk_copy_local_to_temp(s.workspace, ws_file, local_path, false, local_seen)) {
            vesk_client_fail_current(s.client, "Failed to create a copy of the local version of % for the merge tool", asset);
            ok = false;
        } else if (local_seen.stat.kind == Vesk_Ws_Path_Kind::MISSING) {
            local_path = empty_side(s);
            ok = !local_path.empty();
        }
    }
    std::string remote_path;
    if (ok && conflict.remote_deleted) {
        remote_path = empty_side(s);
        ok = !remote_path.empty();
    } else if (ok) {
        remote_path = vesk_workspace_get_temp_remote_path_talloc(s.workspace, ws_file, conflict.remote_shelf_id, false, "");
        if (remote_path.empty() ||
            !vesk_client_copy_revision_to_path(s.project, asset_id, conflict.remote_shelf_id, remote_path)) {
            vesk_client_fail_current(s.client, "Failed to copy % remote from % to %", asset,
                                     vesk_project_shelf_text_tprint(s.project, conflict.remote_shelf_id), remote_path);
            ok = false;
        }
    }
    std::string base_path;
    if (ok) ok = merge_base_path(s, ws_file, conflict, base_path);
    std::string output_path(ok ? vesk_workspace_get_temp_merged_path_talloc(s.workspace, ws_file) : std::string_view());
    if (ok && output_path.empty()) {
        vesk_client_fail_current(s.client, "Failed to merge %, no name for the merge result", asset);
        ok = false;
    }
    if (!ok) {
        data.index++;
        return;
    }
    // A result left by an earlier merge must not pass for this one's.
    unlink(output_path.c_str());
    Vesk_Merge_Output_Stamp output_before = merge_output_stamp(output_path);
    Vesk_Client_Merge_Process &merge = s.client->merge_in_progress;
    vesk_client_merge_process_init(merge);
    if (!vesk_launch_merge_app(s.client->app->preferences, merge.process, local_path, base_path, remote_path,
                               output_path)) {
        vesk_client_fail_current(s.client, "Failed to merge %, the merge tool couldn't be started", asset);
        data.index++;
        return;
    }
    merge.state = Vesk_Merge_Process_State::RUNNING;
    merge.conflict = conflict;
    merge.tool_state = Vesk_Merge_Tool_State::RUNNING;
    merge.output_path = output_path;
    merge.output_before = output_before;
    merge.local_seen = local_seen;
    merge.request_id = s.request->id;
    vesk_log(Vesk_Log_Level::INFO, "Merging % in the merge tool, its result goes to %", asset, output_path);
}

// Applies the user's verdict on the merge at `index`: an accepted result is written over the
// workspace file (only while the file is as the merge took it); a rejected one is dropped.
void merge_finish(Resolve_Step &s) {
    Vesk_Client_Merge_Process &merge = s.client->merge_in_progress;
    uint32_t asset_id = merge.conflict.asset_id;
    std::string_view asset = vesk_client_asset_text_tprint(s.client, asset_id);
    Vesk_Workspace_File *ws_file = asset_ws_file(s, asset_id);
    bool keep_output = false;
    if (!ws_file) {
        vesk_client_fail_current(s.client, "Merge for % failed, could not find the workspace file, which should never happen!",
                                 asset);
    } else if (merge.state == Vesk_Merge_Process_State::ACCEPTED && !merge.output_written) {
        // Missing, or the file that was there before the tool ran: no merge of this file.
        vesk_client_fail_current(s.client, "Merge for % not applied, the merge tool saved no result to %; % is kept as it is",
                                 asset, merge.output_path, full_path_of(s, ws_file));
    } else if (merge.state == Vesk_Merge_Process_State::ACCEPTED) {
        std::string reason;
        Vesk_Ws_Commit_Result result = vesk_conflict_db_get(s.workspace->conflict_db, asset_id)
                                           ? vesk_copy_path_to_workspace(s.workspace, ws_file, merge.output_path,
                                                                         merge.local_seen, reason)
                                           : Vesk_Ws_Commit_Result::FAILED;
        if (reason.empty()) reason = "its conflict is gone";
        if (result == Vesk_Ws_Commit_Result::REPLACED) {
            settled(s, ws_file, Vesk_Conflict_State::RESOLVED_MANUAL);
            vesk_workspace_save_conflict_db(s.workspace);
            vesk_log(Vesk_Log_Level::INFO, "Merge for % accepted, % holds the merged file", asset, full_path_of(s, ws_file));
        } else if (result == Vesk_Ws_Commit_Result::LOCAL_CHANGE) {
            keep_output = true;
            vesk_client_fail_current(s.client,
                                     "Merge for % not applied, % changed while it was being merged and is kept as it is; the "
                                     "merged file is in %",
                                     asset, full_path_of(s, ws_file), merge.output_path);
        } else {
            keep_output = true;
            vesk_client_fail_current(s.client, "Merge for % failed, couldn't write the merged file % over %, %", asset,
                                     merge.output_path, full_path_of(s, ws_file), reason);
        }
    } else {
        vesk_log(Vesk_Log_Level::INFO, "Merge for % rejected, the workspace file was left as it was", asset);
    }
    if (!keep_output) unlink(merge.output_path.c_str());
    vesk_client_merge_process_init(merge);
    s.data->index++;
}

void settle_manual(Resolve_Step &s) {
    Vesk_Client_Merge_Process &merge = s.client->merge_in_progress;
    merge_watch(s.client);
    switch (merge.state) {
    case Vesk_Merge_Process_State::NONE:
        if (s.data->index < (int64_t)s.data->asset_ids.size()) merge_start(s);
        return;
    case Vesk_Merge_Process_State::RUNNING: return;
    case Vesk_Merge_Process_State::ACCEPTED:
        // The verdict is applied to the tool's final result only.
        if (merge.tool_state == Vesk_Merge_Tool_State::RUNNING) return;
        merge_finish(s);
        return;
    default:
        // Rejected (or an answer this version does not know): the tool goes, its result with it.
        merge.state = Vesk_Merge_Process_State::REJECTED;
        tool_kill(merge.process);
        merge_watch(s.client);
        merge_finish(s);
        return;
    }
}

// =================================================================================================
// Permission and download
// =================================================================================================

// How many assets of the request are resolved another way already; the first of them and its
// state.
int64_t count_needing_permission(Resolve_Step &s, uint32_t &first_asset_id, Vesk_Conflict_State &first_state) {
    int64_t count = 0;
    for (uint32_t asset_id : s.data->asset_ids) {
        const Vesk_Conflict *conflict = vesk_conflict_db_get(s.workspace->conflict_db, asset_id);
        if (!conflict || conflict->state < Vesk_Conflict_State::RESOLVED_OURS ||
            conflict->state > Vesk_Conflict_State::RESOLVED_MANUAL || conflict->state == s.data->state)
            continue;
        if (count++ == 0) {
            first_asset_id = asset_id;
            first_state = conflict->state;
        }
    }
    return count;
}

bool needs_download(const Vesk_Queued_Resolve_Conflicts &data) {
    return data.state == Vesk_Conflict_State::RESOLVED_THEIRS || data.state == Vesk_Conflict_State::RESOLVED_MANUAL;
}

// The revisions the resolution writes or merges, in one download.
void start_download(Resolve_Step &s) {
    Vesk_Queued_Resolve_Conflicts &data = *s.data;
    bool is_manual = data.state == Vesk_Conflict_State::RESOLVED_MANUAL;
    if (!needs_download(data)) return;
    std::vector<Vesk_Shelve_Asset> items;
    for (uint32_t asset_id : data.asset_ids) {
        const Vesk_Conflict *conflict = vesk_conflict_db_get(s.workspace->conflict_db, asset_id);
        if (!conflict) continue;
        items.push_back({conflict->remote_shelf_id.cl_id, conflict->remote_shelf_id.cl_revision, asset_id});
        if (is_manual && conflict->base_shelf_id.cl_id != 0)
            items.push_back({conflict->base_shelf_id.cl_id, conflict->base_shelf_id.cl_revision, asset_id});
    }
    if (items.empty()) return;
    data.get_assets_request_id = vesk_client_get_assets(s.client, items, Vesk_Changelist_Get_Type::GET_ASSETS_ONLY);
}

// A question or merge left behind by a request of this kind that ended without its step (the
// workspace left its branch) is void.
void forget_stale_questions(Resolve_Step &s) {
    Vesk_Client *client = s.client;
    if (client->resolve_permission.request_id != s.request->id) client->resolve_permission = {};
    client->resolve_permission.request_id = s.request->id;
    Vesk_Client_Merge_Process &merge = client->merge_in_progress;
    if (merge.state != Vesk_Merge_Process_State::NONE && merge.request_id != s.request->id) {
        vesk_log(Vesk_Log_Level::WARN, "Dropped the merge of % left by a request that ended",
                 vesk_client_asset_text_tprint(client, merge.conflict.asset_id));
        tool_kill(merge.process);
        vesk_client_merge_process_init(merge);
    }
}

// The permission phase: it ends with `index` 0 (granted) or the request done (refused).
void ask_permission(Resolve_Step &s) {
    Vesk_Queued_Resolve_Conflicts &data = *s.data;
    Vesk_Client_Resolve_Permission &permission = s.client->resolve_permission;
    forget_stale_questions(s);
    switch (permission.state) {
    case Vesk_Resolve_Permission_State::NONE: {
        permission.num_need_permission = count_needing_permission(s, permission.asset_id, permission.asset_state);
        permission.state = permission.num_need_permission > 0 ? Vesk_Resolve_Permission_State::ASKED
                                                              : Vesk_Resolve_Permission_State::GRANTED;
        return;
    }
    case Vesk_Resolve_Permission_State::ASKED: return;
    case Vesk_Resolve_Permission_State::GRANTED:
        // The download waits for a busy session (a reconcile, another get).
        if (needs_download(data) && s.client->state != Vesk_Client_State::IDLE) return;
        data.index = 0;
        start_download(s);
        return;
    default:
        // Refused (or an answer this version does not know): nothing is changed.
        vesk_client_fail_current(s.client, "Conflict resolution cancelled by user");
        data.index = (int64_t)data.asset_ids.size();
        return;
    }
}

}  // namespace

// =================================================================================================
// The step
// =================================================================================================

bool vesk_resolve_conflicts_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Resolve_Step s;
    s.client = client;
    s.request = request;
    s.data = &vesk_queued_request_data<Vesk_Queued_Resolve_Conflicts>(request);
    s.workspace = vesk_client_request_workspace(client, request);
    Vesk_Queued_Resolve_Conflicts &data = *s.data;
    int64_t count = (int64_t)data.asset_ids.size();
    if (!s.workspace) {
        data.index = count;
    } else if (data.index < 0) {
        ask_permission(s);
    } else if (data.get_assets_request_id != 0) {
        // The work starts with the call after the download.
        if (vesk_client_download_is_over(client, data.get_assets_request_id)) data.get_assets_request_id = 0;
    } else {
        s.branch = vesk_client_get_branch(client, s.project);
        switch (data.state) {
        case Vesk_Conflict_State::RESOLVED_THEIRS: settle_theirs(s); break;
        case Vesk_Conflict_State::RESOLVED_MANUAL: settle_manual(s); break;
        default: settle_ours_or_reset(s); break;
        }
    }
    if (data.index < count) return false;
    client->resolve_permission = {};
    return true;
}
