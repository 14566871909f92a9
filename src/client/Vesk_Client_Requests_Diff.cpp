// The diff requests: a stored revision of one asset (left) against the workspace file or a second
// stored revision (right), and the revert of one chunk of the Diff panel's line diff in the
// workspace file. Their builders and steps. The diff: one download of the revisions the client
// lacks, the stored sides written as temporary copies, and the diff tool started on the two paths
// without waiting for it (the session follows it only to report how it ended).
//
// States of a diff request (its `get_assets_request_id`):
//   0 (first call) --download started--> id --download over--> copies and tool in the same call --> done
// The download waits for a busy session; one that an idle session refuses ends the request with
// its ERROR, since asking again would ask forever.
//
// A chunk's revert is done in its one step: the file checked against what was diffed, backed up,
// rewritten.
#include "base/Vesk_File_System.h"
#include "base/Vesk_Print.h"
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
#include "workspace/Vesk_Workspace_Write.h"

// =================================================================================================
// Builders
// =================================================================================================

uint64_t vesk_client_queue_diff(Vesk_Client *client, uint32_t asset_id, Vesk_Shelf_Id left_shelf_id,
                                Vesk_Shelf_Id right_shelf_id, bool is_called_by_plugin, bool is_quick_diff) {
    if (asset_id == 0) return 0;
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::DIFF, 0, 0);
    Vesk_Queued_Diff &data = vesk_queued_request_data<Vesk_Queued_Diff>(request);
    data.asset_id = asset_id;
    data.left_shelf_id = left_shelf_id;
    data.right_shelf_id = right_shelf_id;
    data.is_called_by_plugin = is_called_by_plugin;
    data.is_quick_diff = is_quick_diff;
    request->proc = vesk_diff_request_step;
    return request->id;
}

uint64_t vesk_client_queue_diff(Vesk_Client *client, uint32_t asset_id, Vesk_Shelf_Id other_shelf_id,
                                bool is_called_by_plugin, bool is_quick_diff) {
    return vesk_client_queue_diff(client, asset_id, other_shelf_id, {0, 0}, is_called_by_plugin, is_quick_diff);
}

uint64_t vesk_client_queue_diff_chunk_revert(Vesk_Client *client, uint32_t asset_id, const Vesk_Ws_Seen &diffed,
                                             std::string_view content) {
    if (asset_id == 0) return 0;
    uint32_t project_id = 0, branch_id = 0;
    vesk_client_workspace_binding(client, project_id, branch_id);
    Vesk_Queued_Request *request =
        vesk_queued_request_create(client, Vesk_Queued_Request_Type::DIFF_CHUNK_REVERT, project_id, branch_id);
    Vesk_Queued_Diff_Chunk_Revert &data = vesk_queued_request_data<Vesk_Queued_Diff_Chunk_Revert>(request);
    data.asset_id = asset_id;
    data.diffed = diffed;
    data.content = content;
    request->proc = vesk_diff_chunk_revert_request_step;
    request->can_run_offline = true;
    return request->id;
}

std::string_view vesk_diff_chunk_backup_path_talloc(std::string_view temp_path, std::string_view name, uint32_t asset_id,
                                                    const std::tm &t) {
    auto two = [](int value) { return vesk_tprint("%0%", value < 10 ? "0" : "", value); };
    std::string_view calendar = vesk_tprint("%-%-%T%h%m%s", t.tm_year + 1900, two(t.tm_mon + 1), two(t.tm_mday),
                                            two(t.tm_hour), two(t.tm_min), two(t.tm_sec));
    return vesk_tprint("%0%_backup_%_[%]", temp_path, name, calendar, asset_id);
}

// =================================================================================================
// The step
// =================================================================================================

namespace {

struct Diff_Step {
    Vesk_Client *client = nullptr;
    Vesk_Queued_Diff *data = nullptr;
    Vesk_Workspace *workspace = nullptr;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = nullptr;
};

// The one ERROR of a failed diff, which ends the request.
void diff_failed(Diff_Step &s, std::string_view reason) {
    const Vesk_Queued_Diff &data = *s.data;
    std::string_view right = data.right_shelf_id.cl_id == 0 ? std::string_view("workspace file")
                                                            : vesk_project_shelf_text_tprint(s.project, data.right_shelf_id);
    vesk_client_fail_current(s.client, "Failed to launch diff for % between % and %, %",
                             vesk_client_asset_text_tprint(s.client, data.asset_id),
                             vesk_project_shelf_text_tprint(s.project, data.left_shelf_id), right, reason);
}

// The temporary copy of a stored side, named after the asset as of that revision. Empty with
// `reason` when it cannot be made.
std::string stored_side(Diff_Step &s, Vesk_Shelf_Id shelf_id, std::string &reason) {
    uint32_t asset_id = s.data->asset_id;
    const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(s.project, shelf_id.cl_id);
    if (!entry) {
        reason = vesk_print("couldn't load cl entry %", vesk_cl_id_tprint(shelf_id.cl_id));
        return {};
    }
    Vesk_Branch *owner = vesk_project_get_branch(s.project, entry->branch_id);
    if (owner && owner->load_state != Vesk_Branch_Load_State::LOADED)
        vesk_branch_init(owner, s.project, vesk_project_get_branch_path_talloc(s.project, owner->data.id));
    if (!owner || owner->load_state != Vesk_Branch_Load_State::LOADED) {
        reason = vesk_print("couldn't load branch % that owns %", entry->branch_id, vesk_shelf_id_tprint(shelf_id));
        return {};
    }
    const Vesk_Asset *asset = vesk_asset_db_get(owner, asset_id);
    // A revision from before the asset had a name has nothing of it to show.
    if (!asset || asset->names.empty() || asset->names.front().cl_id > shelf_id.cl_id) {
        reason = vesk_print("couldn't get % from asset db of branch %", vesk_asset_id_tprint(asset_id), owner->data.id);
        return {};
    }
    vesk_create_directory_recursive(s.workspace->temp_path);
    std::string path(vesk_workspace_get_temp_remote_path_talloc(s.workspace, asset, shelf_id, false, ""));
    if (path.empty() || !vesk_client_copy_revision_to_path(s.project, asset_id, shelf_id, path)) {
        reason = vesk_print("couldn't copy from % manifest to %", vesk_shelf_id_tprint(shelf_id), path);
        return {};
    }
    return path;
}

// The workspace side: the file itself, the empty file for one deleted locally, or the path where
// the file would be when the workspace has none.
std::string local_side(Diff_Step &s, std::string &reason) {
    uint32_t asset_id = s.data->asset_id;
    Vesk_Workspace_File *ws_file = vesk_workspace_get_with_asset_id(s.workspace, s.project, asset_id);
    if (ws_file && ws_file->transient_data.status == Vesk_Workspace_File_Status::DEL) {
        vesk_create_directory_recursive(s.workspace->temp_path);
        std::string path(vesk_workspace_create_temp_empty_file(s.workspace));
        if (path.empty())
            reason = "couldn't create an empty file to use in diff since the workspace file is currently deleted";
        return path;
    }
    if (ws_file) return std::string(vesk_workspace_get_path_talloc(s.workspace, ws_file->relative_path));
    // Named as of the workspace's changelist, or as of the branch head for a file it does not have yet.
    const Vesk_Asset *asset = vesk_asset_db_get(s.branch, asset_id);
    uint32_t cl_id = asset && !asset->names.empty() && asset->names.front().cl_id <= s.workspace->current_cl_id
                         ? s.workspace->current_cl_id
                         : 0;
    std::string_view relative_path =
        asset && !asset->names.empty() ? vesk_build_true_relative_path_talloc(asset_id, s.project, s.branch, cl_id, 0)
                                       : std::string_view();
    if (relative_path.empty()) {
        reason = vesk_print("couldn't find where % would be in the workspace", vesk_asset_id_tprint(asset_id));
        return {};
    }
    return std::string(vesk_workspace_get_path_talloc(s.workspace, relative_path));
}

void diff_run(Diff_Step &s) {
    const Vesk_Queued_Diff &data = *s.data;
    s.branch = vesk_client_get_branch(s.client, s.project);
    if (!s.project || !s.branch) {
        diff_failed(s, "couldn't get branch from client");
        return;
    }
    std::string reason;
    std::string left = stored_side(s, data.left_shelf_id, reason);
    if (left.empty()) {
        diff_failed(s, reason);
        return;
    }
    std::string right = data.right_shelf_id.cl_id == 0 ? local_side(s, reason) : stored_side(s, data.right_shelf_id, reason);
    if (right.empty()) {
        diff_failed(s, reason);
        return;
    }
    if (data.is_quick_diff || data.is_called_by_plugin) return;
    Vesk_Client_Diff_Tool tool;
    tool.asset_id = data.asset_id;
    if (!vesk_launch_diff_app(s.client->app->preferences, tool.process, left, right)) {
        diff_failed(s, "the diff tool couldn't be started");
        return;
    }
    s.client->diff_tools.push_back(tool);
}

}  // namespace

bool vesk_diff_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Diff_Step s;
    s.client = client;
    s.data = &vesk_queued_request_data<Vesk_Queued_Diff>(request);
    s.workspace = client->workspace.get();
    Vesk_Queued_Diff &data = *s.data;
    if (!s.workspace) {
        diff_failed(s, "the session has no workspace");
        return true;
    }
    if (data.get_assets_request_id == 0) {
        // A busy session (a reconcile, another get) is waited for; an idle one that refuses is final.
        if (client->state != Vesk_Client_State::IDLE) return false;
        Vesk_Shelve_Asset items[2] = {{data.left_shelf_id.cl_id, data.left_shelf_id.cl_revision, data.asset_id},
                                      {data.right_shelf_id.cl_id, data.right_shelf_id.cl_revision, data.asset_id}};
        size_t count = data.right_shelf_id.cl_id != 0 ? 2 : 1;
        data.get_assets_request_id = vesk_client_get_assets(client, std::span(items, count), Vesk_Changelist_Get_Type::GET_ASSETS_ONLY);
        if (data.get_assets_request_id != 0) return false;
        diff_failed(s, "couldn't download its revisions");
        return true;
    }
    if (!vesk_client_download_is_over(client, data.get_assets_request_id)) return false;
    data.get_assets_request_id = 0;
    diff_run(s);
    return true;
}

// =================================================================================================
// A chunk's revert
// =================================================================================================

namespace {

// The file changed (or went) since its diff was shown: nothing is written, and the request fails
// with the sentence the panel shows.
void chunk_revert_refused(Vesk_Client *client, std::string_view file, std::string_view what) {
    std::string message = vesk_print("'%' changed since its diff was shown: %", file, what);
    vesk_log(Vesk_Log_Level::WARN, "%", message);
    vesk_client_request_failed(client, vesk_client_current_request_id(client), Vesk_Command_Error::NONE, message);
}

}  // namespace

bool vesk_diff_chunk_revert_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Vesk_Workspace *workspace = vesk_client_request_workspace(client, request);
    if (!workspace) return true;
    const Vesk_Queued_Diff_Chunk_Revert &data = vesk_queued_request_data<Vesk_Queued_Diff_Chunk_Revert>(request);
    const Vesk_Ws_Seen &diffed = data.diffed;
    const Vesk_Workspace_File *ws_file =
        vesk_workspace_get_with_asset_id(workspace, vesk_client_get_project(client), data.asset_id);
    if (!ws_file) {
        chunk_revert_refused(client, vesk_client_asset_text_tprint(client, data.asset_id), "nothing was reverted");
        return true;
    }
    std::string relative_path(ws_file->relative_path);
    std::string local_file_path(vesk_workspace_get_path_talloc(workspace, relative_path));
    // The file must still be what was diffed: edits made since then are the user's.
    Vesk_Ws_Seen now;
    std::string reason;
    uint64_t checksum_now = 0;
    bool unchanged = vesk_ws_look(workspace->path, relative_path, now, reason) &&
                     now.stat.kind == Vesk_Ws_Path_Kind::FILE && now.stat.size == diffed.stat.size &&
                     vesk_ws_checksum(workspace->path, relative_path, checksum_now) && checksum_now == diffed.checksum;
    if (!unchanged) {
        chunk_revert_refused(client, local_file_path, "nothing was reverted, the diff is fetched again");
        return true;
    }
    time_t now_time = time(nullptr);
    std::tm local_time{};
    localtime_r(&now_time, &local_time);
    std::string backup(vesk_diff_chunk_backup_path_talloc(workspace->temp_path, ws_file->name, data.asset_id, local_time));
    Vesk_Ws_Seen backed_up;
    if (workspace->temp_path.empty() || !vesk_copy_local_to_temp(workspace, ws_file, backup, true, backed_up) ||
        backed_up.checksum != diffed.checksum) {
        vesk_client_fail_current(client, "Failed to create backup copy before reverting the diff chunk, aborting the "
                                         "revert of the diff chunk");
        return true;
    }
    std::string_view content = data.content;
    Vesk_Ws_File_Write write;
    Vesk_Ws_Path_Stat written;
    Vesk_Ws_Commit_Result result = Vesk_Ws_Commit_Result::FAILED;
    if (vesk_ws_write_begin(write, workspace->path, relative_path, reason) &&
        vesk_ws_write_append(write, {(const uint8_t *)content.data(), content.size()}, reason)) {
        result = vesk_ws_write_commit(write, workspace->path, (int64_t)content.size(), vesk_ws_checksum_bytes(content),
                                      Vesk_Ws_Replace_Rule::AS_SEEN, ws_file, written, reason, &diffed);
    } else {
        vesk_ws_write_abort(write);
    }
    if (result == Vesk_Ws_Commit_Result::REPLACED)
        vesk_log(Vesk_Log_Level::INFO, "Reverted diff chunk");
    else if (result == Vesk_Ws_Commit_Result::LOCAL_CHANGE)
        chunk_revert_refused(client, local_file_path, "nothing was reverted");
    else
        vesk_client_fail_current(client, "Reverting diff chunk failed, '%' was left as it was: %", local_file_path, reason);
    return true;
}
