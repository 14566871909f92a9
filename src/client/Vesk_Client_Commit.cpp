// The commit of a workspace changelist. The server commits only a shelved revision, so the client
// first decides whether the changelist's last shelved revision is still exactly what the workspace
// holds: then COMMIT goes out at once; otherwise it shelves first with the option to commit, and
// the post-shelve options call the commit again once the new revision is synced. Also the
// cancelling of a refused commit and the COMMIT answer, which moves the workspace onto the
// committed changelist.
//
// Workspace changelist states around a commit:
//   NONE --shelf matches--> COMMITTING (COMMIT sent) --answer--> (changelist removed)
//   NONE --shelf differs--> SHELVING --> NONE --synced--> commit again
//   COMMITTING --error answer--> NONE (vesk_client_cancel_commit)
#include "Debug_Helper.h"
#include "Dv_Types.h"
#include "File_Watcher_Hotfix.h"
#include "app/Vesk_App.h"
#include "base/Vesk_Event.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Temporary_Storage.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Reconcile.h"
#include "client/Vesk_Client_Shelve.h"
#include "client/Vesk_Queued_Request.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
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
#include "workspace/Vesk_Workspace_Scan.h"
#include "workspace/Vesk_Ws_Files_Db.h"

// =================================================================================================
// Commit
// =================================================================================================

enum class Commit_Decision : uint8_t { SEND, SHELVE_FIRST, STOP };

// Whether the last shelved revision of `ws_cl` is what the workspace holds now. The files a shelve
// leaves out are not compared: they would never match, and the commit would shelve again forever.
static Commit_Decision decide_commit(Vesk_Client *client, Vesk_Workspace_Changelist *ws_cl, Vesk_Project *project,
                                     Vesk_Branch *branch, const Vesk_Post_Shelve_Options &options) {
    if (ws_cl->shelf_id.cl_id == 0) return Commit_Decision::SHELVE_FIRST;
    Vesk_Changelist *cl = vesk_project_get_cl(project, ws_cl->shelf_id.cl_id);
    if (!cl) {
        // A shelve that got its id and was cut off before it finished (the server stopped, the run
        // was killed): the changelist is synced first, and the commit goes on once it is.
        vesk_log(Vesk_Log_Level::INFO,
                 "Workspace changelist % was shelved as changelist %, which this workspace has no record of yet; "
                 "syncing it before the commit",
                 ws_cl->id, vesk_cl_id_tprint(ws_cl->shelf_id.cl_id));
        vesk_client_shelve_sync(client, ws_cl->shelf_id.cl_id, &options);
        return Commit_Decision::STOP;
    }
    if (cl->num_revisions == 0) return Commit_Decision::SHELVE_FIRST;
    const Vesk_Changelist_Revision *revision = vesk_project_load_cl_revision(project, cl, cl->num_revisions);
    if (!revision) return Commit_Decision::SEND;

    std::unordered_map<uint32_t, const Vesk_Asset_Change *> changes;
    for (const Vesk_Asset_Change &change : revision->changes) {
        const Vesk_Asset *asset = vesk_asset_db_get(branch, change.asset_id);
        if (!asset) {
            changes[change.asset_id] = &change;
            continue;
        }
        uint32_t held = vesk_asset_get_revision_for_workspace(asset, client->workspace.get()).second;
        uint32_t newest = (uint32_t)asset->revisions.size();
        if (newest > held) {
            vesk_client_fail_current(client,
                                     "Cannot commit changelist %. Some assets have a newer version, need to update to latest before being "
                                     "able to commit",
                                     ws_cl->shelf_id.cl_id);
            return Commit_Decision::STOP;
        }
        if (newest >= change.revision) return Commit_Decision::SHELVE_FIRST;
        changes[change.asset_id] = &change;
    }
    if (ws_cl->comment != revision->comment) return Commit_Decision::SHELVE_FIRST;
    for (const Vesk_Workspace_File *ws_file : ws_cl->files) {
        if (ws_file->transient_data.status == Vesk_Workspace_File_Status::NONE) continue;
        if (vesk_client_shelve_leaves_out(ws_file)) continue;
        auto found = changes.find(ws_file->db_fs_data.asset_id);
        if (ws_file->db_fs_data.asset_id == 0 || found == changes.end()) return Commit_Decision::SHELVE_FIRST;
        const Vesk_Asset_Change *change = found->second;
        if (change->checksum != ws_file->db_fs_data.fs_data.checksum) return Commit_Decision::SHELVE_FIRST;
        if (!ws_file->is_directory && change->size != ws_file->db_fs_data.fs_data.size) return Commit_Decision::SHELVE_FIRST;
    }
    return Commit_Decision::SEND;
}

void vesk_client_commit(Vesk_Client *client, Vesk_Workspace_Changelist *ws_cl, bool unlock_assets, uint32_t override_user_id,
                        const Vesk_Time *override_time) {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    if (!branch || !ws_cl) {
        vesk_client_fail_current(client, "Workspace doesn't have a branch, ignoring");
        return;
    }
    Vesk_Time time = override_time ? *override_time : VESK_TIME_NONE;
    // What the shelve, or the sync of an earlier shelve, does once it is done: this commit again.
    Vesk_Post_Shelve_Options options;
    options.commit = true;
    options.override_user_id = override_user_id;
    options.override_time = time;
    options.unlock = unlock_assets;
    options.revert = false;
    Commit_Decision decision = decide_commit(client, ws_cl, project, branch, options);
    if (decision == Commit_Decision::STOP) return;
    if (decision == Commit_Decision::SHELVE_FIRST) {
        if (ws_cl->files.empty()) return;
        std::vector<Vesk_Workspace_File *> ws_files = ws_cl->files;
        vesk_client_shelve(client, ws_cl, ws_files, {}, &options);
        return;
    }
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::COMMIT;
    Vesk_Commit_Request &commit = request.data.commit;
    commit.project_id = client->workspace->project_id;
    commit.branch_id = client->workspace->branch_id;
    commit.cl_id = ws_cl->shelf_id.cl_id;
    commit.cl_revision = ws_cl->shelf_id.cl_revision;
    commit.override_user_id = override_user_id;
    commit.override_time = time;
    commit.unlock_assets = unlock_assets;
    ws_cl->state = Vesk_Workspace_Changelist_State::COMMITTING;
    for (Vesk_Workspace_File *ws_file : ws_cl->files) ws_file->state = Vesk_Workspace_File_State::COMMITTING;
    vesk_client_push_request(client, request);
}

void vesk_client_cancel_commit(Vesk_Client *client, uint32_t cl_id) {
    Vesk_Workspace_Changelist *ws_cl =
        client->workspace && cl_id ? vesk_workspace_get_changelist_with_cl_id(client->workspace.get(), cl_id) : nullptr;
    if (!ws_cl) {
        vesk_client_fail_current(client, "Couldn't cancel commit of changelist % because there wasn't any matching workspace changelist",
                                 vesk_cl_id_tprint(cl_id));
        return;
    }
    if (ws_cl->state != Vesk_Workspace_Changelist_State::COMMITTING) {
        vesk_client_fail_current(client, "Couldn't cancel commit of changelist % because it was not in committing state (%)",
                                 vesk_cl_id_tprint(cl_id), ws_cl->state == Vesk_Workspace_Changelist_State::SHELVING ? "SHELVING" : "NONE");
        return;
    }
    vesk_event_exec(client->app->entity_manager, client->workspace->on_ws_changelist_commit_fail, ws_cl->id, cl_id);
    ws_cl->state = Vesk_Workspace_Changelist_State::NONE;
    // Files stay committable: a refused commit leaves the workspace as it was.
    for (Vesk_Workspace_File *ws_file : ws_cl->files)
        if (ws_file->state == Vesk_Workspace_File_State::COMMITTING) ws_file->state = Vesk_Workspace_File_State::IDLE;
    vesk_log(Vesk_Log_Level::INFO, "Cancelled commit of changelist %", vesk_cl_id_tprint(cl_id));
}

// =================================================================================================
// The COMMIT answer
// =================================================================================================

void vesk_client_handle_commit_response(Vesk_Client *client, Vesk_Command_Request &request, Vesk_Command_Response &response) {
    Vesk_Workspace *workspace = client->workspace.get();
    const Vesk_Commit_Request &commit = request.data.commit;
    uint32_t committed_cl_id = response.data.commit.cl_id;
    if (committed_cl_id == 0) {
        vesk_client_fail_current(client, "Received no changelist id for the commit of changelist %, ignoring",
                                 vesk_cl_id_tprint(commit.cl_id));
        vesk_client_cancel_commit(client, commit.cl_id);
        return;
    }
    std::vector<Vesk_Reconcile_Path> reconcile_paths;
    Vesk_Workspace_Changelist *ws_cl = commit.cl_id ? vesk_workspace_get_changelist_with_cl_id(workspace, commit.cl_id) : nullptr;
    if (ws_cl) {
        int64_t ws_cl_id = ws_cl->id;
        vesk_event_exec(client->app->entity_manager, workspace->on_ws_changelist_commit_success, ws_cl_id, ws_cl->shelf_id.cl_id);
        std::vector<Vesk_Workspace_File *> ws_files = std::move(ws_cl->files);
        ws_cl->files.clear();
        // The files the shelve left out were not committed: they stay in their changelist.
        std::vector<Vesk_Workspace_File *> left_out;
        for (size_t i = 0; i < ws_files.size();) {
            Vesk_Workspace_File *ws_file = ws_files[i];
            ws_file->state = Vesk_Workspace_File_State::IDLE;
            if (vesk_client_shelve_leaves_out(ws_file) && ws_file->transient_data.status != Vesk_Workspace_File_Status::NONE) {
                left_out.push_back(ws_file);
                ws_files[i] = ws_files.back();
                ws_files.pop_back();
                continue;
            }
            ws_file->transient_data.ws_cl_id = 0;
            vesk_merge_db_clear_all(workspace->merge_db, ws_file);
            vesk_conflict_db_clear(workspace->conflict_db, std::span<Vesk_Workspace_File *const>(&ws_file, 1));
            if (ws_file->transient_data.status == Vesk_Workspace_File_Status::DEL) {
                Vesk_Reconcile_Path &path = reconcile_paths.emplace_back();
                path.full_path = std::string(vesk_workspace_get_path_talloc(workspace, ws_file->relative_path));
                path.events = File_Change_Event::REMOVED;
            }
            ws_file->transient_data.status = Vesk_Workspace_File_Status::NONE;
            if (!(ws_file->transient_data.lock_flags & LOCK_LOCAL)) {
                ws_files[i] = ws_files.back();
                ws_files.pop_back();
                continue;
            }
            i++;
        }
        vesk_workspace_save_merge_db(workspace);
        vesk_workspace_save_conflict_db(workspace);
        ws_cl = vesk_workspace_get_changelist(workspace, ws_cl_id);
        if (commit.unlock_assets) {
            if (!ws_files.empty()) vesk_client_request_unlock(client, ws_files);
        } else if (!ws_files.empty()) {
            // The files the user still holds locks on stay in a changelist of their own.
            Vesk_Workspace_Changelist *locked_cl = vesk_workspace_create_changelist(workspace, false);
            int64_t locked_cl_id = locked_cl->id;
            for (Vesk_Workspace_File *ws_file : ws_files) vesk_workspace_add_file_to_changelist(workspace, ws_file, locked_cl_id);
            ws_cl = vesk_workspace_get_changelist(workspace, ws_cl_id);
        }
        if (ws_cl && left_out.empty()) {
            vesk_workspace_destroy_changelist(workspace, ws_cl);
        } else if (ws_cl) {
            ws_cl->files = std::move(left_out);
            ws_cl->shelf_id = Vesk_Shelf_Id{};
            ws_cl->state = Vesk_Workspace_Changelist_State::NONE;
            vesk_log(Vesk_Log_Level::WARN, "% file(s) of workspace changelist % were left out of the commit and stay in it",
                     (int64_t)ws_cl->files.size(), ws_cl_id);
        }
        Vesk_Project *project = nullptr;
        Vesk_Branch *branch = vesk_client_get_branch(client, project);
        vesk_workspace_save_changelists(workspace, project, branch);
        // The committed files are tracked from now on: a run that ends before any reconcile must
        // still find them in ws_files.db, or their deletion in the next run goes unseen.
        workspace->ws_file_db.has_new_checksums = true;
        vesk_ws_file_db_save_fs_data(workspace->ws_file_db, workspace->path);
    }
    workspace->committed_cl_ids.push_back(committed_cl_id);
    vesk_workspace_save(workspace);
    if (committed_cl_id == commit.cl_id)
        vesk_log(Vesk_Log_Level::INFO, "Committed changelist %", vesk_cl_id_tprint(committed_cl_id));
    else
        vesk_log(Vesk_Log_Level::INFO, "Committed changelist % (previously %)", vesk_cl_id_tprint(committed_cl_id),
                 vesk_cl_id_tprint(commit.cl_id));
    vesk_client_sync_project(client, 0);
    for (const Vesk_Reconcile_Path &path : reconcile_paths) vesk_client_request_reconcile(client, path);
    client->state = Vesk_Client_State::IDLE;
}
