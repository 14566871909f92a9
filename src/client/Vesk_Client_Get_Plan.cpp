// The planners of a get: a changelist (whole workspace or its changes only), given file revisions,
// an unshelve, and a merge or cherry-pick of another branch's changelists. Each compares what the
// workspace holds with the target, fills the get record with one action per file and the list of
// contents to download (those not in the download cache already), the names whose letter case the
// target changes (a get of a changelist, a revert), and sends GET_BEGIN. Nothing is
// written here; the driver, the conflict step and the copy carry the get on.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "Dv_Enum_Names.h"
#include "File_Watcher_Hotfix.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Log.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Get.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Reconcile.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Manifest.h"
#include "store/Vesk_Project.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Command_Enums.h"
#include "wire/Vesk_Connection.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_File.h"
#include "workspace/Vesk_Workspace_History.h"
#include "workspace/Vesk_Workspace_Scan.h"

// =================================================================================================
// Shared steps
// =================================================================================================

// The branch with its asset history loaded; null when it is unknown or cannot be loaded.
static Vesk_Branch *plan_load_branch(Vesk_Project *project, uint32_t branch_id) {
    // The branch is loaded on first use. Any state other than LOADED triggers another attempt, so
    // a branch that failed to load earlier gets a new try on each call. The state is read again
    // after the init, because only that tells whether the history can be used.
    Vesk_Branch *branch = vesk_project_get_branch(project, branch_id);
    if (!branch) return nullptr;
    if (branch->load_state != Vesk_Branch_Load_State::LOADED)
        vesk_branch_init(branch, project, vesk_project_get_branch_path_talloc(project, branch_id));
    return branch->load_state == Vesk_Branch_Load_State::LOADED ? branch : nullptr;
}

// The branch of a changelist, loaded; null when the changelist or its branch is unknown.
static Vesk_Branch *plan_load_cl_branch(Vesk_Project *project, uint32_t cl_id) {
    const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, cl_id);
    return entry ? plan_load_branch(project, entry->branch_id) : nullptr;
}

// Starts a fresh get record for the current workspace. The callers run their refusals first,
// because this drops whatever the record held, and they add actions and transfers only afterwards.
// It reads client->workspace unchecked, so a workspace must exist.
static void plan_start(Vesk_Client *client, Vesk_Changelist_Get_Type type, Vesk_Shelf_Id shelf_id) {
    Vesk_Changelist_Get &get = client->get_in_progress;
    vesk_client_get_free(get);
    get.type = type;
    // From here on the planners that test get.state against NONE refuse to start, even though
    // client->state stays IDLE until GET_BEGIN has been pushed.
    get.state = Vesk_Changelist_Get_State::BEGIN_GETTING;
    get.project_id = client->workspace->project_id;
    // This is the workspace's branch, not the branch of the changelist being got; the two differ
    // when changes of another branch are got or merged.
    get.branch_id = client->workspace->branch_id;
    get.shelf_id = shelf_id;
    get.start_time = vesk_app_clock_now();
    // The get works for the request that started it: it reports back to it.
    get.client_request_id = client->request_queue.current_request_id;
}

// A content to write: COPY when the download cache has it, otherwise a transfer.
static void plan_content(Vesk_Client *client, Vesk_Project *project, Vesk_Shelve_Asset asset,
                         std::vector<Vesk_Get_Asset> &copies) {
    Vesk_Changelist_Get &get = client->get_in_progress;
    // The manifest belongs to one changelist revision, so the cache is asked for exactly this
    // changelist, revision and asset. The same bytes cached under another changelist do not count
    // here.
    Vesk_Changelist_Manifest *manifest = vesk_project_load_manifest(project, asset.cl_id, asset.cl_revision);
    Vesk_Changelist_Manifest_Entry *entry = manifest ? vesk_manifest_get_entry(manifest, asset.asset_id) : nullptr;
    // Having an entry is not enough: one that fails the soundness check is treated like a missing
    // one, and the content is transferred again.
    if (entry && vesk_manifest_entry_is_sound(*entry)) {
        copies.push_back({Vesk_Get_Asset_Action::COPY, asset});
        return;
    }
    Vesk_Asset_Transfer transfer;
    // The counter lives on the client and is raised before use, so ids keep rising from one get to
    // the next: after 41 the next transfer is 42, whichever get it belongs to.
    transfer.transfer_id = ++client->last_transfer_id;
    transfer.project_id = get.project_id;
    transfer.cl_id = asset.cl_id;
    transfer.cl_revision = asset.cl_revision;
    transfer.asset_id = asset.asset_id;
    get.transfers.push_back(transfer);
}

// The last step of a planner: num_transfers is taken from get.transfers as it stands now, so a
// transfer added after this call would not be in the announced count. Returns the id of the pushed
// request, or 0 when it was not pushed.
static uint64_t plan_push_get_begin(Vesk_Client *client, Vesk_Shelf_Id shelf_id) {
    Vesk_Changelist_Get &get = client->get_in_progress;
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::GET_BEGIN;
    request.data.get_begin.project_id = get.project_id;
    request.data.get_begin.branch_id = get.branch_id;
    request.data.get_begin.shelf_id = shelf_id;
    request.data.get_begin.num_transfers = (int64_t)get.transfers.size();
    uint64_t id = vesk_client_push_request(client, request);
    // The client counts as GETTING only once the request has an id; with 0 its state is left as it
    // was.
    if (id != 0) client->state = Vesk_Client_State::GETTING;
    return id;
}

static bool asset_less(const Vesk_Get_Asset &a, const Vesk_Get_Asset &b) {
    return a.shelve_asset.asset_id < b.shelve_asset.asset_id;
}

// The workspace file of an asset by its path in the project's registry.
static Vesk_Workspace_File *plan_ws_file(Vesk_Client *client, Vesk_Project *project, uint32_t asset_id) {
    std::string_view path = vesk_project_get_relative_path(project, asset_id);
    // An asset without a path in the registry has no file to look up, so callers must be ready for
    // null.
    if (path.empty()) return nullptr;
    return vesk_ws_file_db_get_with_relative_path_norm(client->workspace->ws_file_db, path);
}

// The asset's name at changelist `cl_id` of its branch's history; empty when it had none yet.
static std::string_view plan_name_at(const Vesk_Asset *asset, uint32_t cl_id) {
    // Searches from the newest name back, which relies on names being in ascending cl_id order.
    // With names {3, "Foo.txt"} and {9, "foo.txt"}, changelist 5 gives "Foo.txt", 9 gives
    // "foo.txt" and 2 gives an empty name.
    for (size_t i = asset->names.size(); i > 0; i--)
        if (asset->names[i - 1].cl_id <= cl_id) return asset->names[i - 1].true_name;
    return {};
}

// The asset's file (or folder) on disk takes the letter case `name` once the get has written
// everything. A name the user changed keeps the user's spelling, unless `over_local_rename` (an
// explicit revert).
static void plan_rename(Vesk_Client *client, Vesk_Project *project, const Vesk_Asset *asset, std::string_view name,
                        bool over_local_rename) {
    // An empty name means that no name is known for the target, and it plans nothing. The same
    // holds for an asset without a workspace file, for a file that is deleted, and for one already
    // spelled as wanted.
    Vesk_Workspace_File *ws_file = name.empty() ? nullptr : plan_ws_file(client, project, asset->id);
    if (!ws_file || ws_file->was_deleted || ws_file->transient_data.status == Vesk_Workspace_File_Status::DEL ||
        ws_file->name == name)
        return;
    // The name on disk is compared with the name the workspace's own revision gives. If the
    // workspace holds "Foo.txt" but the disk says "FOO.txt", the user renamed it, and a get to
    // "foo.txt" leaves it alone; a revert passes true and skips this test.
    if (!over_local_rename && ws_file->name != vesk_asset_get_true_name_for_workspace(asset, client->workspace.get())) return;
    client->get_in_progress.renames.push_back({asset->id, std::string(name)});
}

// Has the file looked at again as if the watcher had reported it modified. It is used where the
// recorded status and the recorded content do not agree, so that the status is worked out anew
// instead of being changed here.
static void plan_request_reconcile(Vesk_Client *client, const Vesk_Workspace_File *ws_file) {
    Vesk_Reconcile_Path path;
    path.full_path = vesk_workspace_get_path_talloc(client->workspace.get(), ws_file->relative_path);
    path.events = File_Change_Event::MODIFIED;
    vesk_client_request_reconcile(client, path);
}

// =================================================================================================
// Get of a changelist
// =================================================================================================

// The get's actions: deletions first, so a path that the target turns from a file into a folder
// (or back) is free before it is made again; then folders and empty files by asset id; then the
// contents.
static void plan_set_actions(Vesk_Changelist_Get &get, std::vector<Vesk_Get_Asset> &creates,
                             const std::vector<Vesk_Get_Asset> &deletes, const std::vector<Vesk_Get_Asset> &copies) {
    // Only the creates are sorted. Deletes and copies keep the order in which they were collected,
    // and the three groups are then appended in the order the get must carry them out.
    std::sort(creates.begin(), creates.end(), asset_less);
    get.assets.reserve(get.assets.size() + creates.size() + deletes.size() + copies.size());
    get.assets.insert(get.assets.end(), deletes.begin(), deletes.end());
    get.assets.insert(get.assets.end(), creates.begin(), creates.end());
    get.assets.insert(get.assets.end(), copies.begin(), copies.end());
}

// DELETE actions for the tracked files below `folder` that the target does not hold. A file whose
// asset was never committed on the branch (its id came from a shelve of this workspace that did not
// end in a commit) is a local addition, not something the target takes away.
static void populate_assets_to_delete(Vesk_Branch *branch,
                                      const Vesk_Workspace_File *folder, const std::vector<bool> &assets_to_keep,
                                      std::vector<Vesk_Get_Asset> &assets_to_delete, Vesk_Shelf_Id shelf_id) {
    for (const Vesk_Workspace_File *child : folder->children) {
        uint32_t asset_id = child->db_fs_data.asset_id;
        // Asset id 0 marks a file that is not tracked. It is the user's own and is never deleted
        // by a get.
        if (asset_id == 0) continue;
        // An id beyond the end of the vector counts as not kept, so the size test must come before
        // the lookup.
        bool keep = asset_id < assets_to_keep.size() && assets_to_keep[asset_id];
        // A kept folder can still hold files that the target lacks, so the walk goes down into it.
        // A folder that is not kept gets a single DELETE for itself, and its children are not
        // visited or listed one by one.
        if (keep) {
            if (child->is_directory)
                populate_assets_to_delete(branch, child, assets_to_keep, assets_to_delete, shelf_id);
            continue;
        }
        const Vesk_Asset *asset = vesk_asset_db_get(branch, asset_id);
        if (!asset || asset->revisions.empty()) continue;
        // The DELETE carries the changelist and revision of the get's target, not a revision of
        // the asset, since the target has none to name.
        assets_to_delete.push_back({Vesk_Get_Asset_Action::DELETE, {shelf_id.cl_id, shelf_id.cl_revision, asset_id}});
    }
}

// Plans a get of one changelist. With update_current_cl the whole workspace is brought to the
// state at cl_id, including deletions of what that state lacks. Without it only the changes made
// by that changelist are fetched, and it may then belong to another branch. cl_id 0 means the head
// of the workspace's branch. Refusals come before plan_start, so a refused get leaves the record
// untouched.
void vesk_client_get(Vesk_Client *client, uint32_t cl_id, bool update_current_cl) {
    // A get that cannot start fails the request it works for: nothing was got.
    if (client->state != Vesk_Client_State::IDLE) {
        vesk_client_fail_current(client, "Cannot get, the client is busy (%)", vesk_enum_tprint(client->state));
        return;
    }
    if (!vesk_client_is_connected(client)) {
        vesk_client_fail_current(client, "Cannot get, not logged in to the server");
        return;
    }
    Vesk_Changelist_Get &get = client->get_in_progress;
    if (get.state != Vesk_Changelist_Get_State::NONE) {
        vesk_client_fail_current(client, "Get %#% in progress", get.shelf_id.cl_id, get.shelf_id.cl_revision);
        return;
    }
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = client->workspace ? vesk_client_get_branch(client, project) : nullptr;
    // The branch must have its asset history loaded, not merely be known: names, held revisions
    // and the deletion walk below all read it.
    if (!project || !branch || !plan_load_branch(project, branch->data.id)) {
        vesk_client_fail_current(client, "Cannot Get, the workspace's project or branch is not known. Ignoring");
        return;
    }
    // The head can itself be 0 on a branch without changelists; cl then stays null and the refusal
    // below answers, with its own text when the project has no changelists at all.
    if (cl_id == 0) cl_id = branch->info.head_cl_id;
    Vesk_Changelist *cl = cl_id != 0 ? vesk_project_get_cl(project, cl_id) : nullptr;
    if (!cl) {
        int64_t known = (int64_t)project->cl_db.cl_entries.size();
        if (known != 0)
            vesk_client_refuse_current(
                client, Vesk_Command_Error::CHANGELIST_UNKNOWN_ID,
                vesk_tprint("Get a changelist from 1 to %, or the latest one (vesk get -cl latest).", known),
                "Cannot get cl % since we don't have information about it (latest known cl %)", cl_id, known);
        else
            vesk_client_refuse_current(
                client, Vesk_Command_Error::CHANGELIST_UNKNOWN_ID,
                "Commit the first files of the project (vesk commit -ws_cl 0) before getting one.",
                "Cannot get cl % since we don't have information about it (actually we don't know any cls, it must be an "
                "empty project!)",
                cl_id);
        return;
    }
    // Only committed content can be the workspace's state.
    if (cl->state != Vesk_Changelist_State::COMMITTED) {
        vesk_client_refuse_current(client, Vesk_Command_Error::CHANGELIST_NOT_COMMITTED,
                                   "Get a committed changelist (vesk get -cl latest gets the newest).",
                                   "Cannot get cl % since it is not committed", cl_id);
        return;
    }
    // Moving the whole workspace is limited to its own branch. The exception is the branch's root
    // changelist, which may be recorded under another branch and still be a state this branch can
    // stand on. A get of changes only skips the test.
    if (update_current_cl && cl->branch_id != branch->data.id && cl_id != branch->data.root_cl_id) {
        const Vesk_Branch *cl_branch = vesk_project_get_branch(project, cl->branch_id);
        std::string_view cl_branch_name = cl_branch ? std::string_view(cl_branch->data.name) : std::string_view("?");
        std::string_view next = vesk_tprint("Switch to branch % first (vesk switch-branch -project % -branch %), or get "
                                            "a changelist of branch %.",
                                            cl_branch_name, project->data.name, cl_branch_name, branch->data.name);
        vesk_client_refuse_current(client, Vesk_Command_Error::NONE, next,
                                   "Cannot get cl % because it belongs to branch % and we're currently on %", cl_id,
                                   cl_branch_name, branch->data.name);
        return;
    }

    Vesk_Shelf_Id shelf_id{cl_id, cl->committed_revision.revision};
    // This comes after the last refusal, because it throws away the previous record. The reference
    // get stays valid: the record is reset in place.
    plan_start(client, update_current_cl ? Vesk_Changelist_Get_Type::GET_CL : Vesk_Changelist_Get_Type::GET_ASSETS,
               shelf_id);

    std::vector<Vesk_Get_Asset> creates, deletes, copies;
    std::vector<Vesk_Changelist_Asset_Revision> targets;
    // Both ways of getting fill the same list of targets, so the loop below can treat them alike.
    // Here it holds every asset revision that the project reports for the changelist.
    if (update_current_cl) {
        std::span<Vesk_Changelist_Asset_Revision> all = vesk_project_get_cl_assets_talloc(project, cl_id);
        targets.assign(all.begin(), all.end());
    } else if (Vesk_Branch *cl_branch = plan_load_branch(project, cl->branch_id)) {
        // A changes-only get reads the changelist's own list. Deletions go straight to deletes;
        // the rest need their full revision, which is looked up in the history of the changelist's
        // branch, as the workspace's branch may not have it. A change whose revision is not found
        // is left out.
        for (const Vesk_Asset_Change &change : cl->committed_revision.changes) {
            if (change.type == Vesk_Asset_Change_Type::DEL) {
                deletes.push_back({Vesk_Get_Asset_Action::DELETE, {cl_id, shelf_id.cl_revision, change.asset_id}});
                continue;
            }
            const Vesk_Asset *asset = vesk_asset_db_get(cl_branch, change.asset_id);
            const Vesk_Asset_Revision *revision = asset ? vesk_asset_get_revision_for_cl(asset, cl_id).first : nullptr;
            if (revision) targets.push_back({change.asset_id, *revision});
        }
    }

    // Indexed directly by asset id, hence one more slot than the highest id: with last_asset_id 41
    // there are 42 slots, 0 to 41. The deletion walk reads it after the loop has marked each
    // target.
    std::vector<bool> keep(project->asset_path_db.last_asset_id + 1u, false);
    for (const Vesk_Changelist_Asset_Revision &target : targets) {
        const Vesk_Asset_Revision &r = target.revision;
        uint32_t asset_id = target.asset_id;
        if (asset_id < keep.size()) keep[asset_id] = true;
        // An asset with a single name has never changed its letter case, so only those with more
        // are looked at. The wanted name is the one valid at cl_id, which for an older changelist
        // can be an earlier spelling.
        if (update_current_cl && !r.is_deleted) {
            const Vesk_Asset *asset = vesk_asset_db_get(branch, asset_id);
            if (asset && asset->names.size() > 1) plan_rename(client, project, asset, plan_name_at(asset, cl_id), false);
        }
        // Folders and empty files have no content to fetch, so they become CREATE actions and
        // never reach the cache or the transfer list.
        if (vesk_project_is_asset_directory(project, asset_id) || r.size <= 0) {
            creates.push_back({Vesk_Get_Asset_Action::CREATE, {r.cl_id, r.cl_revision, asset_id}});
            continue;
        }
        Vesk_Workspace_File *ws_file = plan_ws_file(client, project, asset_id);
        bool transfer = false;
        // Nothing at the path, or a folder where the target wants a file: there is no content to
        // compare, so it has to be fetched.
        if (!ws_file || ws_file->is_directory) {
            transfer = true;
        } else if (ws_file->db_fs_data.fs_data.size == r.size && ws_file->db_fs_data.fs_data.checksum == r.checksum) {
            // Size and checksum match the target, but a file deleted on disk can still have its
            // old values on record. So the deletion state must agree as well: a file with status
            // DEL whose target is alive is fetched, although its recorded checksum is equal.
            bool mismatch = ws_file->transient_data.status == Vesk_Workspace_File_Status::DEL ? !r.is_deleted
                                                                                              : (bool)r.is_deleted;
            // Content and deletion state both agree with the target. A status other than NONE then
            // speaks of a difference that the comparison does not show, so the file is only
            // checked again.
            if (mismatch) transfer = true;
            else if (ws_file->transient_data.status != Vesk_Workspace_File_Status::NONE) plan_request_reconcile(client, ws_file);
        } else {
            // The content differs from the target, and the revision held by the workspace tells
            // why. If the workspace is already on the target revision, the difference is a local
            // edit and is kept; otherwise the target is newer or older and must be fetched.
            const Vesk_Asset *held = vesk_asset_db_get(branch, asset_id);
            const Vesk_Asset_Revision *held_revision =
                held ? vesk_asset_get_revision_for_workspace(held, client->workspace.get()).first : nullptr;
            // Both numbers must match. Holding 7#1 with target 7#1 plans no transfer, while 7#2 or
            // 9#1 does. When nothing is fetched and the status still says NONE, the edit has not
            // been noticed yet, so a check is requested.
            if (!held_revision || held_revision->cl_id != r.cl_id || held_revision->cl_revision != r.cl_revision)
                transfer = true;
            else if (ws_file->transient_data.status == Vesk_Workspace_File_Status::NONE)
                plan_request_reconcile(client, ws_file);
        }
        if (transfer) plan_content(client, project, {r.cl_id, r.cl_revision, asset_id}, copies);
    }
    // Only a whole-workspace get may delete what the target does not list. In a changes-only get
    // keep marks just a few assets, and this walk would take the rest of the workspace for
    // unwanted.
    if (update_current_cl && client->workspace->ws_file_db.root)
        populate_assets_to_delete(branch, client->workspace->ws_file_db.root, keep, deletes, shelf_id);

    plan_set_actions(get, creates, deletes, copies);
    get.bytes_size = 0;
    // Sent even when there is nothing to transfer; the count is then 0 and the actions in the
    // record are still to be carried out.
    plan_push_get_begin(client, shelf_id);
    if (update_current_cl)
        vesk_log(Vesk_Log_Level::INFO, "Get %", vesk_client_shelf_text_tprint(client, shelf_id));
    else
        vesk_log(Vesk_Log_Level::INFO, "Downloading changes from %", vesk_client_shelf_text_tprint(client, shelf_id));
}

// =================================================================================================
// Given revisions
// =================================================================================================

uint64_t vesk_client_get_assets(Vesk_Client *client, std::span<const Vesk_Shelve_Asset> shelve_assets,
                                Vesk_Changelist_Get_Type get_type, bool overwrite_local_changes) {
    // Plans exactly the revisions given, which may come from different changelists. Unlike a get
    // of a changelist it does not compare them with the files on disk: each known revision gets an
    // action or a transfer. Returns the id of the GET_BEGIN request, or 0 when the get was
    // refused.
    if (client->state != Vesk_Client_State::IDLE) {
        vesk_client_fail_current(client, "Cannot get, the client is busy (%)", vesk_enum_tprint(client->state));
        return 0;
    }
    if (!vesk_client_is_connected(client)) {
        vesk_client_fail_current(client, "Cannot Get, not connected to the server.");
        return 0;
    }
    Vesk_Changelist_Get &get = client->get_in_progress;
    if (get.state != Vesk_Changelist_Get_State::NONE) {
        vesk_client_fail_current(client, "Get %#% in progress", get.shelf_id.cl_id, get.shelf_id.cl_revision);
        return 0;
    }
    Vesk_Project *project = client->workspace ? vesk_client_get_project(client) : nullptr;
    if (!project) {
        vesk_client_fail_current(client, "Cannot Get, the workspace's project is not known.");
        return 0;
    }
    // The revisions can belong to several changelists, so the record has no single shelf id; each
    // action carries its own.
    plan_start(client, get_type, {});
    // Overwriting local changes is tied to GET_ASSETS. A merge or cherry-pick that passes through
    // here has it switched off, whatever the caller asked for.
    get.overwrite_local_changes = overwrite_local_changes && get_type == Vesk_Changelist_Get_Type::GET_ASSETS;
    get.assets.reserve(shelve_assets.size());
    vesk_log(Vesk_Log_Level::DEBUG, "[Get Assets] Begin (up to % assets)", (int64_t)shelve_assets.size());

    // A revert puts back the name the workspace holds too.
    Vesk_Project *workspace_project = nullptr;
    // Null unless local changes are overwritten, and that alone turns off the renaming in the loop
    // below.
    Vesk_Branch *workspace_branch = get.overwrite_local_changes ? vesk_client_get_branch(client, workspace_project) : nullptr;
    for (const Vesk_Shelve_Asset &asset : shelve_assets) {
        // Each asset is resolved through its own changelist, as neighbours in the list can come
        // from different branches. A non-null cl implies a loaded branch, so the code below uses
        // the branch unchecked.
        Vesk_Branch *branch = plan_load_cl_branch(project, asset.cl_id);
        Vesk_Changelist *cl = branch ? vesk_project_get_cl(project, asset.cl_id) : nullptr;
        // An unknown changelist, branch or asset is refused: nothing of it is written.
        if (!cl || asset.asset_id == 0) {
            // The current request is failed, but the loop goes on: one unknown asset does not stop
            // the others from being planned.
            vesk_client_fail_current(client, "[Get Assets] % of % is not known, ignoring it",
                                     vesk_client_asset_text_tprint(client, asset.asset_id),
                                     vesk_project_shelf_text_tprint(project, {asset.cl_id, asset.cl_revision}));
            continue;
        }
        if (const Vesk_Asset *held = workspace_branch ? vesk_asset_db_get(workspace_branch, asset.asset_id) : nullptr)
            plan_rename(client, project, held, vesk_asset_get_true_name_for_workspace(held, client->workspace.get()), true);
        const Vesk_Asset *record = vesk_asset_db_get(branch, asset.asset_id);
        const Vesk_Asset_Revision *committed = record ? vesk_asset_get_revision_for_cl(record, asset.cl_id).first : nullptr;
        // Folders have no size or content to look up, so only the committed record decides. A
        // folder without one, for example from a shelf, is created.
        if (vesk_project_is_asset_directory(project, asset.asset_id)) {
            if (committed && committed->is_deleted) {
                vesk_log(Vesk_Log_Level::DEBUG, "[Get Assets] Adding asset id % to delete", asset.asset_id);
                get.assets.push_back({Vesk_Get_Asset_Action::DELETE, asset});
            } else {
                vesk_log(Vesk_Log_Level::DEBUG, "[Get Assets] Adding asset id % to create", asset.asset_id);
                get.assets.push_back({Vesk_Get_Asset_Action::CREATE, asset});
            }
            continue;
        }
        int64_t size = 0;
        bool deleted = false, known = false;
        // The branch history knows only committed revisions. For a shelved changelist, or a
        // revision number other than the committed one, the change is searched in that revision's
        // own list: if 12 was committed as revision 3, a request for 12#2 goes this way and 12#3
        // takes the branch history below.
        if (cl->state == Vesk_Changelist_State::SHELVED || asset.cl_revision != cl->committed_revision.revision) {
            Vesk_Changelist_Revision *revision = vesk_project_load_cl_revision(project, cl, asset.cl_revision);
            // With no revision loaded, change starts as null and the loop condition stops before
            // it is used; known then stays false.
            for (const Vesk_Asset_Change *change = revision ? revision->changes.data() : nullptr;
                 revision && change != revision->changes.data() + revision->changes.size(); change++)
                if (change->asset_id == asset.asset_id) {
                    known = true;
                    size = change->size;
                    deleted = change->type == Vesk_Asset_Change_Type::DEL;
                    break;
                }
        } else if (committed) {
            known = true;
            size = committed->size;
            deleted = committed->is_deleted;
        }
        // A revision that is not known locally is never written as an empty file.
        if (!known) {
            vesk_client_fail_current(client, "[Get Assets] Couldn't find asset revision for asset id % with changelist %, ignoring it",
                                     asset.asset_id, asset.cl_id);
            continue;
        }
        if (deleted) {
            vesk_log(Vesk_Log_Level::DEBUG, "[Get Assets] Adding asset id % to delete", asset.asset_id);
            get.assets.push_back({Vesk_Get_Asset_Action::DELETE, asset});
        } else if (size <= 0) {
            vesk_log(Vesk_Log_Level::DEBUG, "[Get Assets] Adding asset id % to create since it has size 0", asset.asset_id);
            get.assets.push_back({Vesk_Get_Asset_Action::CREATE, asset});
        } else {
            // plan_content adds either a copy or a transfer and does not say which, so the number
            // of transfers before and after tells them apart for the log. Copies go directly into
            // get.assets, so the actions keep the caller's order here.
            size_t before = get.transfers.size();
            plan_content(client, project, asset, get.assets);
            if (get.transfers.size() == before)
                vesk_log(Vesk_Log_Level::DEBUG, "[Get Assets] Adding asset id % to copy from shelf {%,%}", asset.asset_id,
                         asset.cl_id, asset.cl_revision);
            else
                vesk_log(Vesk_Log_Level::DEBUG, "[Get Assets] Adding transfer id % for asset id % in shelf {%,%}",
                         get.transfers.back().transfer_id, asset.asset_id, asset.cl_id, asset.cl_revision);
        }
    }
    return plan_push_get_begin(client, {});
}

// =================================================================================================
// Unshelve
// =================================================================================================

void vesk_client_unshelve(Vesk_Client *client, Vesk_Shelf_Id shelf_id, std::span<Vesk_Workspace_File *const> ws_files,
                          std::span<const uint32_t> asset_ids) {
    std::string_view shelf_text = vesk_client_shelf_text_tprint(client, shelf_id);
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = client->workspace ? vesk_client_get_branch(client, project) : nullptr;
    if (!project || !branch) {
        vesk_client_fail_current(client, "Unshelve %: No active branch, ignoring", shelf_text);
        return;
    }
    if (client->state != Vesk_Client_State::IDLE ||
        client->get_in_progress.state != Vesk_Changelist_Get_State::NONE) {
        vesk_client_fail_current(client, "Unshelve %: Get is already in progress, ignoring", shelf_text);
        return;
    }
    Vesk_Changelist *cl = vesk_project_get_cl(project, shelf_id.cl_id);
    if (!cl) {
        vesk_client_fail_current(client, "Unshelve %: No changelist with id %, ignoring", shelf_text,
                                 vesk_cl_id_tprint(shelf_id.cl_id));
        return;
    }
    if (cl->num_revisions == 0) {
        vesk_client_fail_current(client, "Unshelve %: Changelist % has no revisions, ignoring", shelf_text,
                                 vesk_cl_id_tprint(shelf_id.cl_id));
        return;
    }
    // Revision numbers start at 1, so 0 can never name a shelf.
    if (shelf_id.cl_revision == 0) {
        vesk_client_fail_current(client, "Unshelve %: Trying to unshelve invalid revision, ignoring. Valid revisions [1,%]",
                                 shelf_text, cl->num_revisions);
        return;
    }
    Vesk_Changelist_Revision *revision = vesk_project_load_cl_revision(project, cl, shelf_id.cl_revision);
    if (!revision) {
        vesk_log(Vesk_Log_Level::WARN,
                 "Unshelve %: Trying to unshelve a revision that is not known locally, requesting a sync to the server "
                 "instead. Please retry once the sync is finished.",
                 shelf_text);
        // Only the sync is started. The get record is still untouched, so the user can repeat the
        // unshelve afterwards.
        vesk_client_shelve_sync(client, shelf_id.cl_id, nullptr);
        return;
    }
    std::unordered_set<uint32_t> filter;
    // Whether a filter was asked for is kept apart from what it holds. Files without an asset id
    // add nothing, and an empty filter must not be mistaken for "the whole shelf".
    bool filtered = !ws_files.empty() || !asset_ids.empty();
    for (const Vesk_Workspace_File *ws_file : ws_files)
        if (ws_file && ws_file->db_fs_data.asset_id != 0) filter.insert(ws_file->db_fs_data.asset_id);
    for (uint32_t asset_id : asset_ids)
        if (asset_id != 0) filter.insert(asset_id);
    if (filtered && filter.empty()) {
        vesk_log(Vesk_Log_Level::WARN, "Unshelve %: Tried to unshelve specific files, but none of them had valid asset ids, ignoring",
                 shelf_text);
        return;
    }

    // Planned into a fresh record only once nothing refuses any more.
    std::vector<Vesk_Changelist_Revision> keep_revision{*revision};
    plan_start(client, Vesk_Changelist_Get_Type::UNSHELVE_CL, shelf_id);
    Vesk_Changelist_Get &get = client->get_in_progress;
    get.transfers.reserve(keep_revision[0].changes.size());
    std::vector<Vesk_Get_Asset> creates, deletes, copies;
    for (const Vesk_Asset_Change &change : keep_revision[0].changes) {
        if (filtered && !filter.contains(change.asset_id)) continue;
        Vesk_Shelve_Asset asset{shelf_id.cl_id, shelf_id.cl_revision, change.asset_id};
        // Deletion is tested first, because a deleted file may also have size 0 and would
        // otherwise be created as an empty file.
        if (change.type == Vesk_Asset_Change_Type::DEL) {
            deletes.push_back({Vesk_Get_Asset_Action::DELETE, asset});
        } else if (change.size <= 0 || vesk_project_is_asset_directory(project, change.asset_id)) {
            creates.push_back({Vesk_Get_Asset_Action::CREATE, asset});
        } else {
            Vesk_Workspace_File *ws_file = plan_ws_file(client, project, change.asset_id);
            // The file already has the shelf's content on record, so it needs neither an action
            // nor a transfer.
            if (ws_file && ws_file->db_fs_data.fs_data.size == change.size &&
                ws_file->db_fs_data.fs_data.checksum == change.checksum)
                continue;
            plan_content(client, project, asset, copies);
        }
    }
    // Applies to a filtered unshelve only; a whole shelf goes on to GET_BEGIN even with nothing to
    // do. The record was already started, so it is released again here. client->state is still
    // IDLE, since no request has been pushed.
    if (filtered && creates.empty() && deletes.empty() && copies.empty() && get.transfers.empty()) {
        vesk_log(Vesk_Log_Level::WARN, "Unshelved %: Trying to unshelve specific files, but not of them belong to this shelf. Ignoring",
                 shelf_text);
        vesk_client_get_free(get);
        return;
    }
    plan_set_actions(get, creates, deletes, copies);
    vesk_log(Vesk_Log_Level::DEBUG, "Unshelve %: To Create/Delete/Copy: %", shelf_text, (int64_t)get.assets.size());
    vesk_log(Vesk_Log_Level::DEBUG, "Unshelve %: To Transfer: %", shelf_text, (int64_t)get.transfers.size());
    plan_push_get_begin(client, {});
}

// =================================================================================================
// Merge and cherry-pick
// =================================================================================================

bool vesk_client_can_merge(Vesk_Client *client, uint32_t cl_id) {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = client->workspace ? vesk_client_get_branch(client, project) : nullptr;
    // Changelist ids count from 1, so the number of entries is also the highest valid id: with 20
    // entries, 1 to 20 pass, while 0 and 21 do not.
    if (!project || !branch || cl_id == 0 || cl_id > project->cl_db.cl_entries.size()) return false;
    const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, cl_id);
    // Merging a changelist of the workspace's own branch makes no sense, and one without a commit
    // id has no committed content to merge.
    if (!entry || entry->branch_id == branch->data.id) return false;
    return entry->commit_id != 0;
}

// Whether the workspace's history already holds changelist `p` (FULL: everything up to it too).
enum class Merge_Contained : uint8_t { NO = 0, CHANGES_ONLY = 1, EVERYTHING = 2 };

// Walks back from the workspace's current changelist along the previous commits and looks at the
// merges each one recorded. The first merge that covers p decides the answer. Changelists brought
// in by a merge are not walked themselves; only their ids, branch and merge type are compared.
static Merge_Contained merge_history_contains(Vesk_Project *project, const Vesk_Branch *branch, uint32_t current_cl_id,
                                              const Vesk_Changelist *p) {
    std::vector<uint32_t> stack{current_cl_id};
    std::unordered_set<uint32_t> visited;
    while (!stack.empty()) {
        uint32_t id = stack.back();
        stack.pop_back();
        // Id 0 ends the chain, and an id already seen is skipped, so the walk ends even if the
        // entries should form a loop.
        if (id == 0 || !visited.insert(id).second) continue;
        Vesk_Changelist *x = vesk_project_get_cl(project, id);
        if (!x) continue;
        // A merge of p can only be recorded by a changelist made after it, so the merges of older
        // ones are not read.
        if (x->id > p->id) {
            for (const Vesk_Merge &merge : x->committed_revision.merges) {
                if (merge.cl_id == p->id)
                    return merge.type == Vesk_Merge_Type::FULL ? Merge_Contained::EVERYTHING : Merge_Contained::CHANGES_ONLY;
                const Vesk_Changelist_Entry *merged = vesk_project_get_cl_entry(project, merge.cl_id);
                // A full merge of a later changelist on p's branch brought p along. Say p is 12
                // and changelist 20 fully merged 15 of the same branch: 15 is above 12, so the
                // answer is EVERYTHING. A cherry-pick of 15 says nothing about 12, and the walk
                // goes on.
                if (merge.cl_id > p->id && merged && merged->branch_id == p->branch_id && merge.type == Vesk_Merge_Type::FULL)
                    return Merge_Contained::EVERYTHING;
            }
        }
        // The root's own merges have been read above, but the walk does not go past the point
        // where the branch starts.
        if (x->id == branch->data.root_cl_id) continue;
        const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, x->id);
        if (entry && entry->prev_committed_cl_id != 0) stack.push_back(entry->prev_committed_cl_id);
    }
    return Merge_Contained::NO;
}

void vesk_client_merge(Vesk_Client *client, uint32_t cl_id, bool cherry_pick) {
    if (!vesk_client_can_merge(client, cl_id)) return;
    Vesk_Project *project = nullptr;
    // vesk_client_can_merge has just found the workspace, project and branch, so they are used
    // without another test.
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    Vesk_Changelist *c = vesk_project_get_cl(project, cl_id);
    if (!c) {
        vesk_client_fail_current(client, "Cannot load changelist % to start merge process, this shouldn't happen...",
                                 vesk_cl_id_tprint(cl_id));
        return;
    }
    std::vector<Vesk_Shelve_Asset> assets;
    if (cherry_pick) {
        // A cherry-pick takes the changes of this one changelist only and does not ask whether the
        // history already holds them.
        for (const Vesk_Asset_Change &change : c->committed_revision.changes)
            assets.push_back({c->id, c->committed_revision.revision, change.asset_id});
    } else {
        // A full merge goes from the chosen changelist back through its branch, newest first, and
        // the first revision seen of an asset wins. If 10 changed assets 2 and 3 and 8 changed 1
        // and 2, merging 10 takes 2 and 3 from 10 and only 1 from 8.
        std::unordered_set<uint32_t> taken;
        Vesk_Changelist *p = c;
        // The walk ends at the root of the workspace's branch, or at the first changelist that
        // belongs to that branch, since from there on the workspace has the history itself.
        while (p && p->id != branch->data.root_cl_id && p->branch_id != branch->data.id) {
            Merge_Contained contained = merge_history_contains(project, branch, client->workspace->current_cl_id, p);
            // Everything up to p came in with an earlier full merge, so older changelists need no
            // look. CHANGES_ONLY skips just p's own changes and carries on, because a cherry-pick
            // leaves its predecessors unmerged.
            if (contained == Merge_Contained::EVERYTHING) break;
            if (contained == Merge_Contained::NO)
                for (const Vesk_Asset_Change &change : p->committed_revision.changes)
                    if (taken.insert(change.asset_id).second)
                        assets.push_back({p->id, p->committed_revision.revision, change.asset_id});
            const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, p->id);
            uint32_t prev = entry ? entry->prev_committed_cl_id : 0;
            p = prev != 0 ? vesk_project_get_cl(project, prev) : nullptr;
        }
    }
    std::sort(assets.begin(), assets.end(),
              [](const Vesk_Shelve_Asset &a, const Vesk_Shelve_Asset &b) { return a.asset_id < b.asset_id; });
    // The get does the remaining checks, such as client state and connection, and turns deletions
    // among the changes into DELETE actions. An empty list is passed on too and gives a get
    // without actions.
    vesk_client_get_assets(client, assets,
                           cherry_pick ? Vesk_Changelist_Get_Type::MERGE_CL_CHERRY_PICK : Vesk_Changelist_Get_Type::MERGE_CL_FULL);
}
