// Workspace changelist requests of the queue, the changes a person makes to how the local work is
// grouped: move files into a changelist (a new one when none is named), delete a changelist (its
// files moved into another first), choose the default, save the list with a changelist's comment,
// and add an ignore rule (then reconcile the whole tree). They need no server. Each step changes
// the workspace once and saves what it changed; a save that fails fails the request.
#include <algorithm>

#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Reconcile.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Queued_Request.h"
#include "workspace/Vesk_Rule_Files.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_File.h"
#include "workspace/Vesk_Workspace_Temp.h"

// =================================================================================================
// Builders
// =================================================================================================

// A request of `type` bound to the workspace's project and branch, which own its changelists, and
// run without the server.
static Vesk_Queued_Request *create_local(Vesk_Client *client, Vesk_Queued_Request_Type type, Vesk_Queued_Request_Proc proc) {
    // The binding call fills both ids through references; they start at zero, the value that
    // stands for unbound.
    uint32_t project_id = 0, branch_id = 0;
    vesk_client_workspace_binding(client, project_id, branch_id);
    Vesk_Queued_Request *request = vesk_queued_request_create(client, type, project_id, branch_id);
    request->proc = proc;
    // Set for every request made here, since moving, deleting and saving changelists works on the
    // workspace alone.
    request->can_run_offline = true;
    return request;
}

// The target is not checked here. Changelists may come and go before the request runs, so the step
// looks the id up itself.
uint64_t vesk_client_queue_ws_cl_move(Vesk_Client *client, int64_t target_ws_cl_id, std::span<const std::string> relative_paths,
                                      bool with_changed_parents) {
    Vesk_Queued_Request *request = create_local(client, Vesk_Queued_Request_Type::WS_CL_MOVE, vesk_ws_cl_move_request_step);
    Vesk_Queued_Ws_Cl_Move &data = vesk_queued_request_data<Vesk_Queued_Ws_Cl_Move>(request);
    data.target_ws_cl_id = target_ws_cl_id;
    // The span views the caller's strings, so each one is copied; the step reads them in a later
    // update.
    data.relative_paths.assign(relative_paths.begin(), relative_paths.end());
    data.with_changed_parents = with_changed_parents;
    return request->id;
}

// The ids are stored as passed, with 0 meaning that none was named. How the two optional ids stand
// in for each other is settled in the step.
uint64_t vesk_client_queue_ws_cl_delete(Vesk_Client *client, int64_t ws_cl_id, int64_t move_files_to_ws_cl_id,
                                        int64_t new_default_ws_cl_id) {
    Vesk_Queued_Request *request = create_local(client, Vesk_Queued_Request_Type::WS_CL_DELETE, vesk_ws_cl_delete_request_step);
    Vesk_Queued_Ws_Cl_Delete &data = vesk_queued_request_data<Vesk_Queued_Ws_Cl_Delete>(request);
    data.ws_cl_id = ws_cl_id;
    data.move_files_to_ws_cl_id = move_files_to_ws_cl_id;
    data.new_default_ws_cl_id = new_default_ws_cl_id;
    return request->id;
}

uint64_t vesk_client_queue_ws_cl_set_default(Vesk_Client *client, int64_t ws_cl_id) {
    Vesk_Queued_Request *request =
        create_local(client, Vesk_Queued_Request_Type::WS_CL_SET_DEFAULT, vesk_ws_cl_set_default_request_step);
    vesk_queued_request_data<Vesk_Queued_Ws_Cl_Set_Default>(request).ws_cl_id = ws_cl_id;
    return request->id;
}

// `set_comment` is kept apart from the text, so that an empty comment can be set on purpose and is
// not mistaken for no comment.
uint64_t vesk_client_queue_ws_cl_save(Vesk_Client *client, int64_t ws_cl_id, bool set_comment, std::string_view comment) {
    Vesk_Queued_Request *request = create_local(client, Vesk_Queued_Request_Type::WS_CL_SAVE, vesk_ws_cl_save_request_step);
    Vesk_Queued_Ws_Cl_Save &data = vesk_queued_request_data<Vesk_Queued_Ws_Cl_Save>(request);
    data.ws_cl_id = ws_cl_id;
    data.set_comment = set_comment;
    data.comment = comment;
    return request->id;
}

uint64_t vesk_client_queue_ignore_add(Vesk_Client *client, std::string_view rule) {
    // Created directly instead of through create_local, because an ignore rule belongs to the
    // workspace as a whole and not to one branch.
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::IGNORE_ADD, 0, 0);
    vesk_queued_request_data<Vesk_Queued_Ignore_Add>(request).rule = rule;
    request->proc = vesk_ignore_add_request_step;
    request->can_run_offline = true;
    return request->id;
}

// =================================================================================================
// Steps
// =================================================================================================

namespace {

// The workspace and its replica's project and branch, which its changelists are saved with.
struct Changelist_Context {
    // The pointers can be relied on after changelist_context returned true; after false some of
    // them may still be null.
    Vesk_Workspace *workspace = nullptr;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = nullptr;
};

// False with the request failed for `what`.
bool changelist_context(Vesk_Client *client, Vesk_Queued_Request *request, std::string_view what, Changelist_Context &c) {
    // The workspace comes first because nothing else can be worked on without it. The branch
    // lookup then fills `project` through its reference and returns the branch, whose absence
    // alone decides the result.
    c.workspace = vesk_client_request_workspace(client, request);
    if (!c.workspace) return false;
    c.branch = vesk_client_require_branch(client, what, c.project);
    return c.branch != nullptr;
}

// The changelist of that id, or null with the request failed for `what`.
Vesk_Workspace_Changelist *named_changelist(Vesk_Client *client, Vesk_Workspace *workspace, int64_t ws_cl_id,
                                            std::string_view what) {
    Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(workspace, ws_cl_id);
    // `what` is a verb phrase that completes the sentence: "move files" with id 12 gives "Cannot
    // move files: workspace changelist 12 doesn't exist".
    if (!ws_cl) vesk_client_fail_current(client, "Cannot %: workspace changelist % doesn't exist", what, ws_cl_id);
    return ws_cl;
}

// Writes the list of changelists with the project and branch it belongs to. The workspace's
// default changelist id is not covered by this: steps that change it call save_workspace.
void save_changelists(Vesk_Client *client, const Changelist_Context &c) {
    if (!vesk_workspace_save_changelists(c.workspace, c.project, c.branch))
        vesk_client_fail_current(client, "Failed to save the workspace's changelists");
}

void save_workspace(Vesk_Client *client, Vesk_Workspace *workspace) {
    if (!vesk_workspace_save(workspace)) vesk_client_fail_current(client, "Failed to save the workspace's configuration");
}

// The shelf's missing files are worked out again for a shelved changelist that gained files.
void refresh_shelf_cache(const Changelist_Context &c, int64_t ws_cl_id) {
    const Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(c.workspace, ws_cl_id);
    // The null test lets a caller pass an id that may name nothing, as the delete step does with 0
    // when no files were to be moved. A shelf changelist id of 0 marks a changelist without a
    // shelf, which has no cache to rebuild.
    if (ws_cl && ws_cl->shelf_id.cl_id != 0) vesk_workspace_rebuild_shelf_cache(c.workspace, c.project, ws_cl);
}

}  // namespace

// Settles the target first, then moves file by file, and tidies, records and saves once at the
// end. An unknown target ends the step before any file has moved. With no paths the loop does
// nothing, but the target is still saved and reported, which is how an empty new changelist is
// made.
bool vesk_ws_cl_move_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Changelist_Context c;
    if (!changelist_context(client, request, "move files between changelists", c)) return true;
    Vesk_Workspace *workspace = c.workspace;
    const Vesk_Queued_Ws_Cl_Move &data = vesk_queued_request_data<Vesk_Queued_Ws_Cl_Move>(request);
    int64_t target_id = data.target_ws_cl_id;
    if (target_id == 0) {
        // Just the id is kept, not the returned pointer, for the reason given at the loop below.
        target_id = vesk_workspace_create_changelist(workspace, false)->id;
    } else if (!named_changelist(client, workspace, target_id, "move files")) {
        return true;
    }
    // The target is found again for each file: creating and moving may move the list's records.
    // Each path names its own node, also beside another name that differs only in letter case.
    for (const std::string &path : data.relative_paths) {
        // A path that names no node gives null, so the inner loop does not start and the path is
        // passed over without failing the request.
        Vesk_Workspace_File *ws_file = vesk_ws_file_db_get_as_named(workspace->ws_file_db, path);
        // Walks from the file up towards the root, which is itself never moved.
        for (Vesk_Workspace_File *node = ws_file; node && node != workspace->ws_file_db.root; node = node->parent) {
            // A file's folders come along while they carry a change of their own (an added file's new folders).
            if (node != ws_file && (!data.with_changed_parents ||
                                    node->transient_data.status == Vesk_Workspace_File_Status::NONE))
                break;
            vesk_workspace_move_to_changelist(workspace, vesk_workspace_get_changelist(workspace, target_id), node);
        }
    }
    // Done once after all the moves rather than for each file, on a target looked up afresh
    // because the moves may have relocated its record.
    if (Vesk_Workspace_Changelist *target = vesk_workspace_get_changelist(workspace, target_id))
        vesk_workspace_sanitize_ws_cl(workspace, target);
    refresh_shelf_cache(c, target_id);
    // Set before saving, so the caller can learn the id of a newly created changelist even when
    // the save fails the request.
    vesk_client_request_set_result(client, request->id, target_id);
    save_changelists(client, c);
    return true;
}

// Works in a fixed order: empty the changelist, choose a new default if it was the default,
// destroy it, then save. The checks on the files' target come before any file changes hands, and
// the default is replaced before its old changelist disappears.
bool vesk_ws_cl_delete_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Changelist_Context c;
    if (!changelist_context(client, request, "delete a workspace changelist", c)) return true;
    Vesk_Workspace *workspace = c.workspace;
    const Vesk_Queued_Ws_Cl_Delete &data = vesk_queued_request_data<Vesk_Queued_Ws_Cl_Delete>(request);
    Vesk_Workspace_Changelist *ws_cl = named_changelist(client, workspace, data.ws_cl_id, "delete it");
    if (!ws_cl) return true;
    int64_t move_to = data.move_files_to_ws_cl_id;
    if (!ws_cl->files.empty()) {
        // Naming the changelist itself counts as naming none, since its files would go straight
        // back into the one about to be destroyed.
        if (move_to == 0 || move_to == ws_cl->id) {
            vesk_client_fail_current(client, "Cannot delete workspace changelist % while it holds files", ws_cl->id);
            return true;
        }
        // Looked up before the files are taken out, so an unknown target leaves the changelist
        // with its files.
        Vesk_Workspace_Changelist *target = named_changelist(client, workspace, move_to, "move its files");
        if (!target) return true;
        // The list is taken out whole and the old one cleared, so the changelist is certain to
        // hold no files when it is destroyed.
        std::vector<Vesk_Workspace_File *> files = std::move(ws_cl->files);
        ws_cl->files.clear();
        // Membership is recorded twice, in the changelist's `files` and in each file's `ws_cl_id`.
        // This bulk move writes both itself, so the two have to be kept in agreement here.
        for (Vesk_Workspace_File *ws_file : files) ws_file->transient_data.ws_cl_id = move_to;
        target->files.insert(target->files.end(), files.begin(), files.end());
        vesk_workspace_sanitize_ws_cl(workspace, target);
    } else if (!vesk_workspace_can_destroy_ws_cl(workspace, ws_cl, true) && data.new_default_ws_cl_id == 0 && move_to == 0) {
        vesk_client_fail_current(client, "Workspace changelist % is the default: choose another default first", ws_cl->id);
        return true;
    }
    // Remembered now because the default is about to change; after that, the comparison would no
    // longer tell whether the configuration needs saving.
    bool was_default = workspace->default_ws_cl_id == ws_cl->id;
    // A default named on purpose wins over the files' target: 5 with target 8 gives 5, while 0
    // with target 8 gives 8. With both 0 the result is 0 and the default is left alone.
    int64_t new_default = data.new_default_ws_cl_id != 0 ? data.new_default_ws_cl_id : move_to;
    if (was_default && new_default != 0) {
        if (!named_changelist(client, workspace, new_default, "make it the default")) return true;
        workspace->default_ws_cl_id = new_default;
    }
    // Found again by its id, so the destroy call gets the record as it stands after the changes
    // above.
    vesk_workspace_destroy_changelist(workspace, vesk_workspace_get_changelist(workspace, data.ws_cl_id));
    refresh_shelf_cache(c, move_to);
    save_changelists(client, c);
    // The default id is part of the workspace's configuration, which is a separate save from the
    // list of changelists. Deleting a changelist that was not the default leaves the configuration
    // untouched and skips it.
    if (was_default) save_workspace(client, workspace);
    return true;
}

bool vesk_ws_cl_set_default_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    // Takes just the workspace and not the full changelist context: the default is saved with the
    // configuration, which needs neither project nor branch.
    Vesk_Workspace *workspace = vesk_client_request_workspace(client, request);
    if (!workspace) return true;
    int64_t ws_cl_id = vesk_queued_request_data<Vesk_Queued_Ws_Cl_Set_Default>(request).ws_cl_id;
    // The id is checked before it is stored, so an unknown one leaves the old default in place and
    // saves nothing.
    if (!named_changelist(client, workspace, ws_cl_id, "make it the default")) return true;
    workspace->default_ws_cl_id = ws_cl_id;
    save_workspace(client, workspace);
    return true;
}

bool vesk_ws_cl_save_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Changelist_Context c;
    if (!changelist_context(client, request, "save the workspace's changelists", c)) return true;
    Vesk_Workspace *workspace = c.workspace;
    const Vesk_Queued_Ws_Cl_Save &data = vesk_queued_request_data<Vesk_Queued_Ws_Cl_Save>(request);
    // Without the flag `ws_cl_id` is not looked at, so a plain save works whatever id was passed.
    // With it, an unknown changelist ends the step before anything is written.
    if (data.set_comment) {
        Vesk_Workspace_Changelist *ws_cl = named_changelist(client, workspace, data.ws_cl_id, "set its comment");
        if (!ws_cl) return true;
        vesk_ws_cl_set_comment(ws_cl, data.comment);
    }
    // Writes the workspace's changelists as they stand in memory, not just the one whose comment
    // was set.
    save_changelists(client, c);
    return true;
}

bool vesk_ignore_add_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Vesk_Workspace *workspace = vesk_client_request_workspace(client, request);
    if (!workspace) return true;
    const std::string &rule = vesk_queued_request_data<Vesk_Queued_Ignore_Add>(request).rule;
    // The rule is added before any reconcile is touched, so a refused rule leaves one that is
    // already running undisturbed.
    if (!vesk_ws_file_db_add_ignore(workspace, rule)) {
        vesk_client_fail_current(client, "Cannot add the ignore rule '%'", rule);
        return true;
    }
    // A reconcile under way may have judged paths by the rules without this one, so it is
    // cancelled before the new one is asked for. The other way round, the cancel could hit the
    // request just made.
    vesk_client_reconcile_cancel(client);
    // The whole tree is examined because one rule can match paths in any folder. The step ends
    // once the reconcile is asked for and does not wait for its result.
    vesk_client_request_reconcile(client, Vesk_Reconcile_Type::FULL, false, nullptr);
    return true;
}
