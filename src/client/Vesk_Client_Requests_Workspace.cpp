// Workspace requests of the queue: switch branch, get a changelist, commit a workspace changelist,
// ask and release locks, revert local changes, remove files from a shelved changelist and
// reconcile given paths. Each step resolves what the user named and starts the matching client
// operation in its first call; a get or a commit then runs inside the client, which steps the
// queue again only once it is idle.
#include <algorithm>

#include "Dv_Types.h"
#include "Utf8.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Get.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Reconcile.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Client_Revert.h"
#include "client/Vesk_Client_Shelve.h"
#include "client/Vesk_Client_Switch_Branch.h"
#include "client/Vesk_Queued_Request.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Lock.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_Tag.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Command_Enums.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_File.h"
#include "workspace/Vesk_Workspace_Scan.h"

namespace {

// The project a shelf removal names: the text's, or the workspace's for an empty text; null with
// the removal's ERROR.
Vesk_Project *shelf_remove_project(Vesk_Client *client, std::string_view project_id_or_name, uint32_t cl_id) {
    // The text is tested for emptiness before any lookup, so an empty one never reaches the search
    // by id or name. Both the path builder and the removal step come through here, and on null the
    // failure has been reported already: the caller just stops.
    Vesk_Project *project = project_id_or_name.empty() ? vesk_client_get_project(client)
                                                       : vesk_client_get_project_by_id_or_name(client, project_id_or_name);
    if (!project) {
        vesk_client_fail_current(client, "Failed to remove changes from shelf %, couldn't find project with id or name '%'",
                                 cl_id, project_id_or_name);
    }
    return project;
}

}  // namespace

// =================================================================================================
// Builders
// =================================================================================================

uint64_t vesk_client_queue_switch_branch(Vesk_Client *client, std::string_view project_id_or_name,
                                         std::string_view branch_id_or_name) {
    // Project and branch stay 0 in the request because the texts are only stored here. The step
    // looks them up when it runs, so a wrong name is reported then, not by this call.
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::SWITCH_BRANCH, 0, 0);
    vesk_queued_request_data<Vesk_Queued_Switch_Branch>(request).project_id_or_name = project_id_or_name;
    vesk_queued_request_data<Vesk_Queued_Switch_Branch>(request).branch_id_or_name = branch_id_or_name;
    request->proc = vesk_switch_branch_request_step;
    return request->id;
}

// Turns the ids into text and goes through the overload above, so both forms share one lookup in
// the step: project 3 and branch 7 are queued as "3" and "7".
uint64_t vesk_client_queue_switch_branch(Vesk_Client *client, uint32_t project_id, uint32_t branch_id,
                                         bool revert_local_changes) {
    uint64_t id = vesk_client_queue_switch_branch(client, vesk_tprint("%", project_id), vesk_tprint("%", branch_id));
    // The text overload hands back just the id, so the request is fetched again to set the flag
    // that overload leaves at its default.
    Vesk_Queued_Request *request = vesk_client_request_queue_get(client, id, true);
    vesk_queued_request_data<Vesk_Queued_Switch_Branch>(request).revert_local_changes = revert_local_changes;
    return id;
}

// The number travels as text and is read back by vesk_client_resolve_get_cl. An id of 0 becomes
// "0", which is one of the words for the latest changelist.
uint64_t vesk_client_queue_get(Vesk_Client *client, uint32_t project_id, uint32_t branch_id, uint32_t cl_id) {
    return vesk_client_queue_get(client, project_id, branch_id, vesk_tprint("%", cl_id));
}

// The text is kept unresolved until the step runs. "latest", "current" and tag names therefore
// mean what they mean at that moment, after the requests ahead in the queue have had their effect,
// not what they meant when this was called.
uint64_t vesk_client_queue_get(Vesk_Client *client, uint32_t project_id, uint32_t branch_id, std::string_view cl_id_or_tag) {
    Vesk_Queued_Request *request =
        vesk_queued_request_create(client, Vesk_Queued_Request_Type::GET_CHANGELIST, project_id, branch_id);
    vesk_queued_request_data<Vesk_Queued_Get>(request).cl_id_or_tag = cl_id_or_tag;
    request->proc = vesk_get_changelist_request_step;
    return request->id;
}

// A download is an ordinary get with update_current_cl switched off after queueing; the step
// passes that flag on to vesk_client_get. Changes to the get builder or its step thus reach
// downloads too.
uint64_t vesk_client_queue_download(Vesk_Client *client, uint32_t project_id, uint32_t branch_id, uint32_t cl_id) {
    uint64_t id = vesk_client_queue_get(client, project_id, branch_id, cl_id);
    vesk_queued_request_data<Vesk_Queued_Get>(vesk_client_request_queue_get(client, id, true)).update_current_cl = false;
    return id;
}

// Stores the wish only: neither the changelist id nor the presence of changes is checked here. The
// step resolves ws_cl_id, where 0 stands for the default changelist, and refuses the commit if
// there is nothing to take.
uint64_t vesk_client_queue_commit(Vesk_Client *client, int64_t ws_cl_id, std::string_view comment, bool unlock_assets,
                                  uint32_t override_user_id, Vesk_Time override_time) {
    uint32_t project_id = 0, branch_id = 0;
    vesk_client_workspace_binding(client, project_id, branch_id);
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::COMMIT, project_id, branch_id);
    Vesk_Queued_Commit &data = vesk_queued_request_data<Vesk_Queued_Commit>(request);
    data.ws_cl_id = ws_cl_id;
    data.comment = comment;
    data.unlock_assets = unlock_assets;
    data.override_user_id = override_user_id;
    // The command line asks for no override with a zero time; the server would record that time.
    if (!(override_time == Vesk_Time{})) data.override_time = override_time;
    request->proc = vesk_commit_request_step;
    return request->id;
}

// Shorthand for the overload below with the AUTOMATIC lock type; the filtering of files and the 0
// for an empty list come from there.
uint64_t vesk_client_queue_request_lock(Vesk_Client *client, std::span<Vesk_Workspace_File *const> ws_files) {
    return vesk_client_queue_request_lock(client, ws_files, Vesk_Lock_Request_Type::AUTOMATIC);
}

uint64_t vesk_client_queue_request_lock(Vesk_Client *client, std::span<Vesk_Workspace_File *const> ws_files,
                                        Vesk_Lock_Request_Type lock_type) {
    // 0 tells the caller that nothing was queued. Only an empty input list ends here: a list with
    // files in it gets its request even if the filter below drops them all.
    if (ws_files.empty()) return 0;
    uint32_t project_id = 0, branch_id = 0;
    vesk_client_workspace_binding(client, project_id, branch_id);
    Vesk_Queued_Request *request =
        vesk_queued_request_create(client, Vesk_Queued_Request_Type::LOCK_ASSETS, project_id, branch_id);
    vesk_queued_request_data<Vesk_Queued_Lock_Assets>(request).lock_type = lock_type;
    // A reference into the request's own data, so the loop fills the list the step will read. The
    // files are reduced to asset ids now, and the step needs no file pointers later.
    std::vector<uint32_t> &asset_ids = vesk_queued_request_data<Vesk_Queued_Lock_Assets>(request).asset_ids;
    for (const Vesk_Workspace_File *ws_file : ws_files) {
        // Null entries are tolerated, and directories and files without an asset id are passed
        // over, as a lock is asked for by asset id. From a directory, a file with id 0 and a file
        // with id 12, just 12 is kept.
        if (!ws_file || ws_file->is_directory || ws_file->db_fs_data.asset_id == 0) continue;
        // Files with status ADD are left out even when they carry an asset id.
        if (ws_file->transient_data.status == Vesk_Workspace_File_Status::ADD) continue;
        // A bit test, so the file is skipped whenever LOCK_LOCAL is set, whatever other lock flags
        // are set beside it.
        if (ws_file->transient_data.lock_flags & LOCK_LOCAL) continue;
        asset_ids.push_back(ws_file->db_fs_data.asset_id);
    }
    request->proc = vesk_lock_assets_request_step;
    return request->id;
}

// Unlike the lock builder, this takes asset ids as given: nothing is filtered, and zeros or
// duplicates stay in the list. An empty list queues nothing and returns 0.
uint64_t vesk_client_queue_request_unlock(Vesk_Client *client, std::span<const uint32_t> asset_ids) {
    if (asset_ids.empty()) return 0;
    uint32_t project_id = 0, branch_id = 0;
    vesk_client_workspace_binding(client, project_id, branch_id);
    Vesk_Queued_Request *request =
        vesk_queued_request_create(client, Vesk_Queued_Request_Type::UNLOCK_ASSETS, project_id, branch_id);
    vesk_queued_request_data<Vesk_Queued_Unlock_Assets>(request).asset_ids.assign(asset_ids.begin(), asset_ids.end());
    request->proc = vesk_unlock_assets_request_step;
    return request->id;
}

// Bad ids are turned away before a request exists. The revert step looks up only ids from 0
// upwards, so without this test a mistyped -3 would pass there unchecked and be handed to the
// revert.
uint64_t vesk_client_queue_revert(Vesk_Client *client, int64_t ws_cl_id, bool keep_own_work) {
    // -1 ("all") and -2 both mean every changelist; other negative ids are typing mistakes.
    if (ws_cl_id < -2) {
        vesk_client_fail_current(client, "Workspace changelist id % is not valid, ignoring revert", ws_cl_id);
        return 0;
    }
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::REVERT, 0, 0);
    vesk_queued_request_data<Vesk_Queued_Revert>(request).ws_cl_id = ws_cl_id;
    vesk_queued_request_data<Vesk_Queued_Revert>(request).keep_own_work = keep_own_work;
    request->proc = vesk_revert_request_step;
    return request->id;
}

// The form both removals end in. Project text, changelist and ids are stored as given; whether the
// changelist exists and is still uncommitted is checked in the step, since that can change while
// the request waits.
uint64_t vesk_client_queue_shelf_remove(Vesk_Client *client, std::string_view project_id_or_name, uint32_t cl_id,
                                        std::span<const uint32_t> asset_ids) {
    if (asset_ids.empty()) return 0;
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::SHELF_REMOVE, 0, 0);
    Vesk_Queued_Shelf_Remove &data = vesk_queued_request_data<Vesk_Queued_Shelf_Remove>(request);
    data.project_id_or_name = project_id_or_name;
    data.cl_id = cl_id;
    data.asset_ids.assign(asset_ids.begin(), asset_ids.end());
    request->proc = vesk_shelf_remove_request_step;
    return request->id;
}

// Translates paths to asset ids at queue time and then uses the id overload. Unknown paths are
// warned about and dropped, and the rest go ahead: of three paths with one unknown, two ids are
// queued. The call fails only when no path could be resolved.
uint64_t vesk_client_queue_shelf_remove(Vesk_Client *client, std::string_view project_id_or_name, uint32_t cl_id,
                                        std::span<const std::string> relative_paths) {
    if (relative_paths.empty()) {
        vesk_log(Vesk_Log_Level::WARN, "Couldn't remove changes from shelf %, no relative paths were passed", cl_id);
        return 0;
    }
    // Needed here for the path lookup alone. The request still carries the text, and the step
    // resolves it a second time.
    Vesk_Project *project = shelf_remove_project(client, project_id_or_name, cl_id);
    if (!project) return 0;
    std::vector<uint32_t> asset_ids;
    for (const std::string &relative_path : relative_paths) {
        // The path is lower-cased before the lookup, so "Art/Tree.png" and "art/tree.png" lead to
        // the same asset. An empty path counts as not found without asking the project.
        uint32_t asset_id = relative_path.empty()
                                ? 0
                                : vesk_project_get_asset_id(project, utf8_to_lower_unique(relative_path), true);
        if (asset_id != 0) {
            asset_ids.push_back(asset_id);
            continue;
        }
        vesk_log(Vesk_Log_Level::WARN,
                 "Tried to remove change from shelf % for '%' but couldn't find its asset id, are you sure you have "
                 "the right path?",
                 vesk_cl_id_tprint(cl_id), relative_path);
    }
    if (asset_ids.empty()) {
        vesk_client_fail_current(client,
                                 "Failed to remove changes from shelf %, couldn't figure out any of the relative paths passed",
                                 vesk_cl_id_tprint(cl_id));
        return 0;
    }
    // The explicit span type selects the id overload. The list has at least one id at this point,
    // so that overload's return for an empty list is not taken.
    return vesk_client_queue_shelf_remove(client, project_id_or_name, cl_id, std::span<const uint32_t>(asset_ids));
}

// Queues the given paths as one request. The PATHS type is what makes the step walk the list; with
// another type it would ignore the paths.
uint64_t vesk_client_queue_reconcile(Vesk_Client *client, std::span<const Vesk_Reconcile_Path> paths) {
    if (paths.empty()) return 0;
    uint32_t project_id = 0, branch_id = 0;
    vesk_client_workspace_binding(client, project_id, branch_id);
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::RECONCILE, project_id, 0);
    vesk_queued_request_data<Vesk_Queued_Reconcile>(request).type = Vesk_Reconcile_Type::PATHS;
    vesk_queued_request_data<Vesk_Queued_Reconcile>(request).paths.assign(paths.begin(), paths.end());
    request->proc = vesk_reconcile_request_step;
    return request->id;
}

// Any type other than the two special full ones, PATHS included, falls back to FULL. A PATHS
// request without paths would otherwise be queued and its step would do nothing.
uint64_t vesk_client_queue_full_reconcile(Vesk_Client *client, Vesk_Reconcile_Type type) {
    if (type != Vesk_Reconcile_Type::FULL_RELOAD_IGNORE && type != Vesk_Reconcile_Type::FULL_DISCARD_CACHED)
        type = Vesk_Reconcile_Type::FULL;
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::RECONCILE, 0, 0);
    vesk_queued_request_data<Vesk_Queued_Reconcile>(request).type = type;
    request->proc = vesk_reconcile_request_step;
    // Set for the full reconcile alone; the reconcile of given paths and the other builders here
    // leave the flag at its default.
    request->can_run_offline = true;
    return request->id;
}

// =================================================================================================
// Steps
// =================================================================================================

bool vesk_switch_branch_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    // The steps here return true on failure as well as on success. What went wrong is told through
    // the refuse and fail calls, so the return value must not be read as the outcome.
    Vesk_Workspace *workspace = vesk_client_request_workspace(client, request);
    if (!workspace) return true;
    Vesk_Queued_Switch_Branch &data = vesk_queued_request_data<Vesk_Queued_Switch_Branch>(request);
    Vesk_Project *project = vesk_client_get_project_by_id_or_name(client, data.project_id_or_name);
    if (!project) return true;
    uint32_t branch_id = 0;
    Vesk_Branch *branch = vesk_project_find_branch(project, data.branch_id_or_name, branch_id);
    if (!branch) {
        std::string next = vesk_print("Check the branch with vesk branch-list -project %.", project->data.name);
        // A non-zero branch_id without a branch means the text was taken as an id, which picks the
        // message: "7" is reported as an unknown id, "main" as an unknown name.
        if (branch_id != 0)
            vesk_client_refuse_current(client, Vesk_Command_Error::BRANCH_UNKNOWN_ID, next,
                                       "No branch with id % in project %", branch_id, project->data.name);
        else
            vesk_client_refuse_current(client, Vesk_Command_Error::BRANCH_UNKNOWN_NAME, next,
                                       "No branch with name % in project %", data.branch_id_or_name, project->data.name);
    } else {
        vesk_client_switch_branch(client, project->data.id, branch->data.id, data.revert_local_changes);
    }
    return true;
}

// Tries the forms in a fixed order: words for the latest, "current", changelist ids, then tags.
// True with cl_id 0 means the latest changelist; false means a refusal has been reported and no
// get may start. As the words come first, a tag spelled like one of them cannot be reached this
// way.
bool vesk_client_resolve_get_cl(Vesk_Client *client, std::string_view cl_id_or_tag, uint32_t &cl_id) {
    cl_id = 0;
    std::string lower(cl_id_or_tag);
    // Only A to Z are folded, enough to match "HEAD" or "Latest". The folded copy serves the
    // keyword tests alone; the id parser and the tag lookup get the text with its case intact.
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (lower == "0" || lower == "head" || lower == "latest") return true;
    if (lower == "current") {
        // The workspace is used without a null test, here and below, so a caller must have made
        // sure there is one, as the get step does. An id of 0 has to be refused: returned with
        // true, it would be taken for the latest changelist.
        cl_id = client->workspace->current_cl_id;
        if (cl_id == 0)
            vesk_client_refuse_current(client, Vesk_Command_Error::NONE,
                                       "Get a changelist by its id, or the latest one (vesk get -cl latest).",
                                       "Cannot get changelist since the workspace is not currently in valid changelist id");
        return cl_id != 0;
    }
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    // Without a project or branch there is nothing to resolve an id or tag against, and the result
    // is true with cl_id 0. The get step requires a branch before it calls.
    if (!project || !branch) return true;
    // A number ("1.234", "12:3" whose revision is ignored), "*" forms, or else a tag name.
    cl_id = vesk_string_to_shelf_id(project, branch, client->workspace->current_cl_id, cl_id_or_tag, false).cl_id;
    if (cl_id != 0) return true;
    // Checked ahead of the lookup so that text which could not be a tag at all gets a different
    // message from a well-formed tag that no changelist carries.
    if (!vesk_tag_name_is_valid(cl_id_or_tag)) {
        vesk_client_refuse_current(client, Vesk_Command_Error::TAG_INVALID_NAME,
                                   "Give a changelist id, latest, or the name of a tag (vesk tag-list lists them).",
                                   "Cannot get changelist since '%' is not a valid changelist id nor tag name",
                                   cl_id_or_tag);
        return false;
    }
    cl_id = vesk_project_get_cl_with_tag(project, cl_id_or_tag);
    if (cl_id == 0)
        vesk_client_refuse_current(client, Vesk_Command_Error::TAG_UNKNOWN_NAME, "",
                                   "Cannot get changelist since there is no changelist with tag '%'", cl_id_or_tag);
    return cl_id != 0;
}

bool vesk_get_changelist_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    // The order of checks matters: the resolver reads the workspace and relies on a branch, so
    // both are established before the text is looked at.
    if (!vesk_client_request_workspace(client, request)) return true;
    Vesk_Project *project = nullptr;
    if (!vesk_client_require_branch(client, "get a changelist", project)) return true;
    uint32_t cl_id = 0;
    const Vesk_Queued_Get &data = vesk_queued_request_data<Vesk_Queued_Get>(request);
    // A false result has already been reported, so the get is simply not started. A cl_id of 0 is
    // passed on as it is and asks for the latest.
    if (vesk_client_resolve_get_cl(client, data.cl_id_or_tag, cl_id)) vesk_client_get(client, cl_id, data.update_current_cl);
    return true;
}

bool vesk_commit_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Vesk_Workspace *workspace = vesk_client_request_workspace(client, request);
    if (!workspace) return true;
    Vesk_Project *project = nullptr;
    if (!vesk_client_require_branch(client, "commit", project)) return true;
    Vesk_Queued_Commit &data = vesk_queued_request_data<Vesk_Queued_Commit>(request);
    // Either lookup can give null, and the two cases are told apart below: an id that was named
    // but is missing, or no default changelist, which means there are no changes.
    Vesk_Workspace_Changelist *ws_cl = data.ws_cl_id != 0 ? vesk_workspace_get_changelist(workspace, data.ws_cl_id)
                                                          : vesk_workspace_get_default_changelist(workspace, false);
    // Nothing is committed either way, which fails the request (a command line run ends with status
    // 1); the user hears why.
    if (!ws_cl && data.ws_cl_id != 0) {
        vesk_client_refuse_current(client, Vesk_Command_Error::NONE,
                                   "Give the id of one of the workspace's changelists (vesk changes lists them), or 0 for "
                                   "the default one.",
                                   "Workspace changelist with id % doesn't exist, ignoring commit", data.ws_cl_id);
        return true;
    }
    if (!ws_cl) {
        vesk_client_refuse_current(client, Vesk_Command_Error::NONE,
                                   "Add, edit or delete files first; vesk changes lists the changes it finds.",
                                   "Nothing to commit: the workspace has no changes");
        return true;
    }
    // The comment goes with a commit that has something in it: one refused for holding nothing
    // leaves the changelist's comment as it was, or it would pre-fill a later, unrelated commit.
    if (!data.comment.empty() && vesk_client_commit_takes_files(client, ws_cl)) vesk_ws_cl_set_comment(ws_cl, data.comment);
    // Both branches hand over the same unlock flag and override values. The continuing one packs
    // them into options and must set commit itself, while vesk_client_commit takes them as
    // arguments. A new commit setting has to be added to both.
    if (data.continues) {
        Vesk_Post_Shelve_Options options;
        options.commit = true;
        options.unlock = data.unlock_assets;
        options.override_user_id = data.override_user_id;
        options.override_time = data.override_time;
        vesk_client_commit_continue(client, ws_cl, options);
    } else {
        vesk_client_commit(client, ws_cl, data.unlock_assets, data.override_user_id, &data.override_time);
    }
    return true;
}

// Sends the ids collected when the request was queued. Lock flags and file status are not looked
// at again, so a file whose state changed in the meantime is still asked for.
bool vesk_lock_assets_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    const Vesk_Queued_Lock_Assets &data = vesk_queued_request_data<Vesk_Queued_Lock_Assets>(request);
    vesk_client_request_lock(client, std::span<const uint32_t>(data.asset_ids), data.lock_type);
    return true;
}

bool vesk_unlock_assets_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    vesk_client_request_unlock(client, std::span<const uint32_t>(vesk_queued_request_data<Vesk_Queued_Unlock_Assets>(request).asset_ids));
    return true;
}

bool vesk_revert_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Vesk_Workspace *workspace = vesk_client_request_workspace(client, request);
    if (!workspace) return true;
    Vesk_Project *project = nullptr;
    if (!vesk_client_require_branch(client, "revert", project)) return true;
    const Vesk_Queued_Revert &data = vesk_queued_request_data<Vesk_Queued_Revert>(request);
    int64_t ws_cl_id = data.ws_cl_id;
    // A changelist named that does not exist fails the request: nothing was reverted.
    if (ws_cl_id >= 0 && !vesk_workspace_get_changelist(workspace, ws_cl_id)) {
        vesk_client_refuse_current(client, Vesk_Command_Error::NONE,
                                   "Give the id of one of the workspace's changelists (vesk changes lists them), or all.",
                                   "Workspace changelist with id % doesn't exist, ignoring revert", ws_cl_id);
        return true;
    }
    vesk_client_revert_local_changes(client, ws_cl_id, data.keep_own_work);
    return true;
}

bool vesk_shelf_remove_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Vesk_Queued_Shelf_Remove &data = vesk_queued_request_data<Vesk_Queued_Shelf_Remove>(request);
    // The project is resolved afresh from the stored text, also when the path builder had found it
    // before. With an empty text it is the workspace's project at the time of this step.
    Vesk_Project *project = shelf_remove_project(client, data.project_id_or_name, data.cl_id);
    if (!project) return true;
    const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, data.cl_id);
    if (!entry) {
        vesk_client_fail_current(client, "Failed to remove changes from shelf %, the project has no such changelist",
                                 vesk_cl_id_tprint(data.cl_id));
        return true;
    }
    // A non-zero commit_id marks a changelist that is no longer a shelf. This is checked before
    // the first part is sent, so a refused removal sends nothing.
    if (entry->commit_id != 0) {
        vesk_client_fail_current(client, "Failed to remove changes from shelf % since it is already committed",
                                 vesk_cl_id_tprint(data.cl_id));
        return true;
    }
    // The parts share one removal id; the server collects them and removes once all have come.
    uint64_t uid = ++client->last_shelve_id;
    int64_t total = (int64_t)data.asset_ids.size();
    // Cuts the list into parts of at most the limit, each carrying the full count. If the limit
    // were 1000, 2500 ids would go out as 1000, 1000 and 500, each with a total of 2500. An empty
    // list would send nothing, which the builder rules out.
    for (int64_t sent = 0; sent < total;) {
        int64_t count = std::min(total - sent, VESK_SHELF_REMOVE_MAX_IDS_PER_REQUEST);
        // A new command for every part, so no ids or fields of the previous part linger in it.
        Vesk_Command_Request command;
        command.type = Vesk_Command_Type::SHELF_REMOVE;
        Vesk_Shelf_Remove_Request &part = command.data.shelf_remove;
        part.uid = uid;
        part.project_id = project->data.id;
        part.cl_id = data.cl_id;
        part.total_num_asset_ids = total;
        part.asset_ids.assign(data.asset_ids.begin() + sent, data.asset_ids.begin() + sent + count);
        vesk_client_push_request(client, command);
        sent += count;
    }
    // Swapping with an empty vector gives the memory back, which clear() need not do. It must come
    // after the loop, since each part is copied out of this list.
    std::vector<uint32_t>().swap(data.asset_ids);
    return true;
}

bool vesk_reconcile_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    const Vesk_Queued_Reconcile &data = vesk_queued_request_data<Vesk_Queued_Reconcile>(request);
    // A full reconcile is a single call without a path; the given paths are requested one by one,
    // in the order they were queued.
    if (data.type != Vesk_Reconcile_Type::PATHS) {
        vesk_client_request_reconcile(client, data.type, false, nullptr);
        return true;
    }
    for (const Vesk_Reconcile_Path &path : data.paths) vesk_client_request_reconcile(client, path);
    return true;
}
