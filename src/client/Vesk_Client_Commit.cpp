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
#include <algorithm>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "Debug_Helper.h"
#include "Dv_Types.h"
#include "app/Vesk_App.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Event.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Temporary_Storage.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Requests.h"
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

namespace {

enum class Commit_Decision : uint8_t { SEND, SHELVE_FIRST, STOP };

// What a commit does next, and with what: the files it takes (changed, not left out), the shelved
// changes of files it no longer takes (they come off the shelf), and, when it must shelve first,
// what does not match.
struct Commit_Plan {
    Commit_Decision decision = Commit_Decision::SEND;
    std::vector<Vesk_Workspace_File *> files;
    std::vector<uint32_t> reverts;
    std::string unsettled;
};

// Why the commit leaves out each of `left_out` (the first few), and what the user can do about it:
// two names that differ only in letter case are named both, once per pair.
std::string left_out_reasons(Vesk_Client *client, Vesk_Branch *branch, std::span<const Vesk_Workspace_File *const> left_out) {
    constexpr size_t NAMED = 4;
    const Vesk_Workspace_File_Db &db = client->workspace->ws_file_db;
    std::vector<std::string> reasons;
    std::unordered_set<const Vesk_Workspace_File *> named;
    size_t others = 0;
    for (const Vesk_Workspace_File *ws_file : left_out) {
        std::string reason;
        const Vesk_Workspace_File *clash = vesk_ws_file_case_clash_of(ws_file);
        if (clash) {
            if (named.count(clash)) continue;
            const Vesk_Workspace_File *twin = vesk_ws_file_db_case_twin_of(db, clash);
            named.insert(clash);
            if (twin) named.insert(twin);
            std::string_view other = twin ? twin->relative_path : std::string_view("another name");
            reason = clash == ws_file
                         ? vesk_print("% and % are names that differ only in letter case: rename or delete one of them",
                                      clash->relative_path, other)
                         : vesk_print("% lies in %, and % and % are names that differ only in letter case: rename or "
                                      "delete one of them",
                                      ws_file->relative_path, clash->relative_path, clash->relative_path, other);
        } else {
            std::string_view why;
            vesk_client_shelve_pick(client, branch, ws_file, &why);
            reason = vesk_print("% is left out: %", ws_file->relative_path, why);
        }
        if (reasons.size() < NAMED) reasons.push_back(std::move(reason));
        else others++;
    }
    std::string text;
    for (size_t i = 0; i < reasons.size(); i++) text += (i == 0 ? "" : "; ") + reasons[i];
    if (others > 0) text += vesk_print("; and % other file(s)", (int64_t)others);
    return text;
}

const Vesk_Asset_Change *find_change(const Vesk_Changelist_Revision *revision, uint32_t asset_id) {
    if (!revision || asset_id == 0) return nullptr;
    for (const Vesk_Asset_Change &change : revision->changes)
        if (change.asset_id == asset_id) return &change;
    return nullptr;
}

// Decides whether the last shelved revision of `ws_cl` is exactly what the commit takes: each
// taken file's change, built on the revision the workspace holds, nothing else, and the comment.
// A taken file that the branch has moved past stops the commit: the user must get first.
Commit_Plan plan_commit(Vesk_Client *client, Vesk_Workspace_Changelist *ws_cl, Vesk_Project *project, Vesk_Branch *branch) {
    Commit_Plan plan;
    for (Vesk_Workspace_File *ws_file : ws_cl->files)
        if (vesk_client_shelve_pick(client, branch, ws_file) == Vesk_Shelve_Pick::TAKEN) plan.files.push_back(ws_file);
    if (plan.files.empty()) {
        std::vector<const Vesk_Workspace_File *> left_out;
        for (Vesk_Workspace_File *ws_file : ws_cl->files)
            if (vesk_client_shelve_pick(client, branch, ws_file) == Vesk_Shelve_Pick::LEFT_OUT) left_out.push_back(ws_file);
        if (!left_out.empty())
            vesk_client_fail_current(client,
                                     "Cannot commit workspace changelist %: every changed file in it is left out (%), then "
                                     "commit again",
                                     ws_cl->id, left_out_reasons(client, branch, left_out));
        else
            vesk_client_refuse_current(client, Vesk_Command_Error::NONE,
                                       "Move changed files into it, or commit a changelist that holds some.",
                                       "Nothing to commit in workspace changelist %: it holds no changed files", ws_cl->id);
        // A changelist left with no file, no comment and no shelf serves nothing; one with a
        // comment or a shelf still holds the user's words or work, and the default one stays.
        Vesk_Workspace *workspace = client->workspace.get();
        if (ws_cl->id != workspace->default_ws_cl_id && vesk_workspace_can_destroy_ws_cl(workspace, ws_cl, false)) {
            vesk_log(Vesk_Log_Level::INFO, "Removed the empty workspace changelist %", ws_cl->id);
            vesk_workspace_destroy_changelist(workspace, ws_cl);
            vesk_workspace_save_changelists(workspace, project, branch);
        }
        plan.decision = Commit_Decision::STOP;
        return plan;
    }
    for (Vesk_Workspace_File *ws_file : plan.files) {
        const Vesk_Asset *asset = vesk_asset_db_get(branch, ws_file->db_fs_data.asset_id);
        if (!asset || ws_file->transient_data.status == Vesk_Workspace_File_Status::NONE) continue;
        if (asset->revisions.size() > vesk_asset_get_revision_for_workspace(asset, client->workspace.get()).second) {
            vesk_client_refuse_current(client, Vesk_Command_Error::COMMIT_NEEDS_TO_GET_LATEST, "",
                                       "Cannot commit workspace changelist %: % has a newer version on the branch, and the "
                                       "workspace needs to update to the latest changelist before it can commit",
                                       ws_cl->id, ws_file->relative_path);
            plan.decision = Commit_Decision::STOP;
            return plan;
        }
    }

    plan.decision = Commit_Decision::SHELVE_FIRST;
    if (ws_cl->shelf_id.cl_id == 0) return plan;
    Vesk_Changelist *cl = vesk_project_get_cl(project, ws_cl->shelf_id.cl_id);
    if (!cl || cl->num_revisions == 0) return plan;
    const Vesk_Changelist_Revision *revision = vesk_project_load_cl_revision(project, cl, cl->num_revisions);
    if (!revision) return plan;

    std::unordered_set<uint32_t> taken;
    for (const Vesk_Workspace_File *ws_file : plan.files) {
        taken.insert(ws_file->db_fs_data.asset_id);
        const Vesk_Asset_Change *change = find_change(revision, ws_file->db_fs_data.asset_id);
        const Vesk_Asset *asset = vesk_asset_db_get(branch, ws_file->db_fs_data.asset_id);
        uint32_t base = asset ? vesk_asset_get_revision_for_workspace(asset, client->workspace.get()).second : 0;
        if (!change || !vesk_ws_file_matches_change(ws_file, *change)) {
            if (plan.unsettled.empty())
                plan.unsettled = std::string(vesk_tprint("the shelf does not hold what % holds now", ws_file->relative_path));
        } else if (!vesk_client_shelf_names_file(client, branch, *revision, ws_file)) {
            if (plan.unsettled.empty())
                plan.unsettled = std::string(vesk_tprint("the shelf does not hold the name % has now", ws_file->relative_path));
        } else if (change->revision != base + 1 && plan.unsettled.empty()) {
            plan.unsettled = std::string(vesk_tprint("the shelf holds % as a change of revision % where the workspace has revision %",
                                                     ws_file->relative_path, change->revision - 1, base));
        }
    }
    for (const Vesk_Asset_Change &change : revision->changes) {
        if (taken.count(change.asset_id)) continue;
        plan.reverts.push_back(change.asset_id);
        if (plan.unsettled.empty())
            plan.unsettled = std::string(vesk_tprint("the shelf still holds %, which the changelist no longer changes",
                                                     vesk_project_get_relative_path(project, change.asset_id)));
    }
    if (plan.unsettled.empty() && ws_cl->comment != revision->comment) plan.unsettled = "the comment was edited";
    if (plan.unsettled.empty()) plan.decision = Commit_Decision::SEND;
    return plan;
}

void push_commit(Vesk_Client *client, Vesk_Workspace_Changelist *ws_cl, const Vesk_Post_Shelve_Options &options) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::COMMIT;
    Vesk_Commit_Request &commit = request.data.commit;
    commit.project_id = client->workspace->project_id;
    commit.branch_id = client->workspace->branch_id;
    commit.cl_id = ws_cl->shelf_id.cl_id;
    commit.cl_revision = ws_cl->shelf_id.cl_revision;
    commit.override_user_id = options.override_user_id;
    commit.override_time = options.override_time;
    commit.unlock_assets = options.unlock;
    ws_cl->state = Vesk_Workspace_Changelist_State::COMMITTING;
    for (Vesk_Workspace_File *ws_file : ws_cl->files) ws_file->state = Vesk_Workspace_File_State::COMMITTING;
    vesk_client_push_request(client, request);
}

// The commit's workspace changelist leaves the committing state; its files stay committable.
void leave_committing(Vesk_Workspace_Changelist *ws_cl) {
    ws_cl->state = Vesk_Workspace_Changelist_State::NONE;
    for (Vesk_Workspace_File *ws_file : ws_cl->files)
        if (ws_file->state == Vesk_Workspace_File_State::COMMITTING) ws_file->state = Vesk_Workspace_File_State::IDLE;
}

}  // namespace

void vesk_client_commit_continue(Vesk_Client *client, Vesk_Workspace_Changelist *ws_cl, const Vesk_Post_Shelve_Options &options) {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    if (!branch || !ws_cl) {
        vesk_client_fail_current(client, "Workspace doesn't have a branch, ignoring");
        return;
    }
    if (ws_cl->shelf_id.cl_id != 0 && !vesk_project_get_cl(project, ws_cl->shelf_id.cl_id)) {
        // A shelve that got its id and was cut off before it finished (the server stopped, the run
        // was killed): the changelist is synced first, and the commit goes on once it is.
        vesk_log(Vesk_Log_Level::INFO,
                 "Workspace changelist % was shelved as changelist %, which this workspace has no record of yet; "
                 "syncing it before the commit",
                 ws_cl->id, vesk_cl_id_tprint(ws_cl->shelf_id.cl_id));
        vesk_client_shelve_sync(client, ws_cl->shelf_id.cl_id, &options);
        return;
    }
    if (Vesk_Changelist *shelf = ws_cl->shelf_id.cl_id ? vesk_project_get_cl(project, ws_cl->shelf_id.cl_id) : nullptr) {
        bool is_committed = shelf->state == Vesk_Changelist_State::COMMITTED || shelf->state == Vesk_Changelist_State::COMMITTED_LATER;
        if (is_committed) {
            // Its content is in already; what changed since, if anything, is committed anew.
            int64_t ws_cl_id = ws_cl->id;
            vesk_client_commit_adopt(client, ws_cl, shelf);
            ws_cl = vesk_workspace_get_changelist(client->workspace.get(), ws_cl_id);
            if (!ws_cl) return;
        }
    }
    Commit_Plan plan = plan_commit(client, ws_cl, project, branch);
    if (plan.decision == Commit_Decision::STOP) return;
    if (plan.decision == Commit_Decision::SEND) {
        push_commit(client, ws_cl, options);
        return;
    }
    // Shelving again cannot settle what a few shelves did not: the server gains nothing more.
    if (ws_cl->commit_rounds >= VESK_COMMIT_ROUND_LIMIT) {
        vesk_client_fail_current(client,
                                 "Cannot commit workspace changelist %: after % shelves its shelf (changelist %) still does not "
                                 "match it: %. Nothing more is shelved; check the file and commit again",
                                 ws_cl->id, ws_cl->commit_rounds, vesk_cl_id_tprint(ws_cl->shelf_id.cl_id), plan.unsettled);
        return;
    }
    if (!plan.unsettled.empty())
        vesk_log(Vesk_Log_Level::DEBUG, "Shelving workspace changelist % again before its commit: %", ws_cl->id, plan.unsettled);
    ws_cl->commit_rounds++;
    // All of the changelist: the shelve takes what the plan takes and names what it leaves out.
    std::vector<Vesk_Workspace_File *> ws_files = ws_cl->files;
    vesk_client_shelve(client, ws_cl, ws_files, plan.reverts, &options);
}

bool vesk_client_commit_takes_files(Vesk_Client *client, const Vesk_Workspace_Changelist *ws_cl) {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    if (!branch || !ws_cl) return false;
    for (const Vesk_Workspace_File *ws_file : ws_cl->files)
        if (vesk_client_shelve_pick(client, branch, ws_file) == Vesk_Shelve_Pick::TAKEN) return true;
    return false;
}

void vesk_client_commit(Vesk_Client *client, Vesk_Workspace_Changelist *ws_cl, bool unlock_assets, uint32_t override_user_id,
                        const Vesk_Time *override_time) {
    // What the shelve, or the sync of an earlier shelve, does once it is done: this commit again.
    Vesk_Post_Shelve_Options options;
    options.commit = true;
    options.override_user_id = override_user_id;
    options.override_time = override_time ? *override_time : VESK_TIME_NONE;
    options.unlock = unlock_assets;
    options.revert = false;
    if (ws_cl) ws_cl->commit_rounds = 0;
    vesk_client_commit_continue(client, ws_cl, options);
}

bool vesk_client_commit_retry_refused(Vesk_Client *client, const Vesk_Commit_Request &commit) {
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Workspace_Changelist *ws_cl =
        workspace && commit.cl_id ? vesk_workspace_get_changelist_with_cl_id(workspace, commit.cl_id) : nullptr;
    if (!ws_cl || ws_cl->state != Vesk_Workspace_Changelist_State::COMMITTING) return false;
    if (ws_cl->commit_rounds >= VESK_COMMIT_ROUND_LIMIT) return false;
    ws_cl->commit_rounds++;
    leave_committing(ws_cl);
    vesk_log(Vesk_Log_Level::INFO,
             "The branch has newer versions of files of changelist % than this workspace knew; syncing and deciding the "
             "commit again",
             vesk_cl_id_tprint(commit.cl_id));
    // The project's newest revisions first; the commit goes on as a request of the queue, which
    // runs once the sync and the reconcile it brings are done.
    vesk_client_sync_project(client, 0);
    uint64_t id = vesk_client_queue_commit(client, ws_cl->id, "", commit.unlock_assets, commit.override_user_id, commit.override_time);
    if (Vesk_Queued_Request *queued = vesk_client_request_queue_get(client, id, true))
        vesk_queued_request_data<Vesk_Queued_Commit>(queued).continues = true;
    return true;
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
    // A refused commit leaves the workspace as it was.
    leave_committing(ws_cl);
    vesk_log(Vesk_Log_Level::INFO, "Cancelled commit of changelist %", vesk_cl_id_tprint(cl_id));
}

// =================================================================================================
// The COMMIT answer
// =================================================================================================

// The workspace moves onto its committed changelist `committed_cl_id`. The files whose change the
// committed revision holds as they are now leave `ws_cl` (their merge and conflict records with
// them; files still locked by the user go to a changelist of their own unless unlocked); changed
// files it does not hold as they are now (left out, or edited since) stay in `ws_cl`, to be
// shelved anew. Without the revision, every file but those a shelve leaves out counts as committed.
static void finish_commit(Vesk_Client *client, Vesk_Workspace_Changelist *ws_cl, const Vesk_Changelist_Revision *committed,
                          bool unlock_assets) {
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    int64_t ws_cl_id = ws_cl->id;
    vesk_event_exec(client->app->entity_manager, workspace->on_ws_changelist_commit_success, ws_cl_id, ws_cl->shelf_id.cl_id);
    std::vector<Vesk_Workspace_File *> ws_files = std::move(ws_cl->files);
    ws_cl->files.clear();
    std::vector<Vesk_Workspace_File *> kept;
    for (size_t i = 0; i < ws_files.size();) {
        Vesk_Workspace_File *ws_file = ws_files[i];
        ws_file->state = Vesk_Workspace_File_State::IDLE;
        Vesk_Shelve_Pick pick = vesk_client_shelve_pick(client, branch, ws_file);
        bool is_committed = pick != Vesk_Shelve_Pick::LEFT_OUT;
        if (committed && pick != Vesk_Shelve_Pick::UNCHANGED) {
            const Vesk_Asset_Change *change = find_change(committed, ws_file->db_fs_data.asset_id);
            is_committed = change && vesk_ws_file_matches_change(ws_file, *change);
        }
        if (!is_committed && (pick != Vesk_Shelve_Pick::UNCHANGED || ws_file->transient_data.status != Vesk_Workspace_File_Status::NONE)) {
            kept.push_back(ws_file);
            ws_files[i] = ws_files.back();
            ws_files.pop_back();
            continue;
        }
        ws_file->transient_data.ws_cl_id = 0;
        vesk_merge_db_clear_all(workspace->merge_db, ws_file);
        vesk_conflict_db_clear(workspace->conflict_db, std::span<Vesk_Workspace_File *const>(&ws_file, 1));
        ws_file->transient_data.status = Vesk_Workspace_File_Status::NONE;
        if (!(ws_file->transient_data.lock_flags & LOCK_LOCAL)) {
            ws_files[i] = ws_files.back();
            ws_files.pop_back();
            continue;
        }
        i++;
    }
    ws_cl = vesk_workspace_get_changelist(workspace, ws_cl_id);
    if (unlock_assets) {
        if (!ws_files.empty()) vesk_client_request_unlock(client, ws_files);
    } else if (!ws_files.empty()) {
        // The files the user still holds locks on stay in a changelist of their own.
        Vesk_Workspace_Changelist *locked_cl = vesk_workspace_create_changelist(workspace, false);
        int64_t locked_cl_id = locked_cl->id;
        for (Vesk_Workspace_File *ws_file : ws_files) vesk_workspace_add_file_to_changelist(workspace, ws_file, locked_cl_id);
        ws_cl = vesk_workspace_get_changelist(workspace, ws_cl_id);
    }
    if (ws_cl && kept.empty()) {
        vesk_workspace_destroy_changelist(workspace, ws_cl);
    } else if (ws_cl) {
        ws_cl->files = std::move(kept);
        ws_cl->shelf_id = Vesk_Shelf_Id{};
        ws_cl->state = Vesk_Workspace_Changelist_State::NONE;
        vesk_log(Vesk_Log_Level::WARN, "% file(s) of workspace changelist % were not committed and stay in it",
                 (int64_t)ws_cl->files.size(), ws_cl_id);
    }
    // The committed files are tracked from now on: a run that ends before any reconcile must
    // still find them in ws_files.db, or their deletion in the next run goes unseen. The
    // changelists are written last: until the workspace changelist is gone from them, the next run
    // finds its shelf committed and does all of this again.
    workspace->ws_file_db.has_new_checksums = true;
    vesk_ws_file_db_save_fs_data(workspace->ws_file_db, workspace->path);
    vesk_workspace_save_merge_db(workspace);
    vesk_workspace_save_conflict_db(workspace);
    vesk_workspace_save_changelists(workspace, project, branch);
    // The nodes of the deleted files leave the tree once the project sync has brought the commit
    // (Vesk_Client_Sync.cpp): until then the branch's history still holds them as tracked files.
}

// The workspace records `committed_cl_id` as its own commit; false when it knew it already. This
// is written before the workspace changelist goes: a run cut off in between finds the changelist's
// shelf committed and the id its own, and finishes the move; the other way round it would find
// neither and take its own commit for another's.
static bool record_committed_cl(Vesk_Client *client, uint32_t committed_cl_id) {
    Vesk_Workspace *workspace = client->workspace.get();
    const std::vector<uint32_t> &committed = workspace->committed_cl_ids;
    if (committed_cl_id <= workspace->current_cl_id ||
        std::find(committed.begin(), committed.end(), committed_cl_id) != committed.end())
        return false;
    workspace->committed_cl_ids.push_back(committed_cl_id);
    vesk_workspace_save(workspace);
    return true;
}

bool vesk_client_commit_adopt(Vesk_Client *client, Vesk_Workspace_Changelist *ws_cl, Vesk_Changelist *cl) {
    if (!ws_cl || !cl || ws_cl->state != Vesk_Workspace_Changelist_State::NONE) return false;
    uint32_t committed_cl_id = cl->state == Vesk_Changelist_State::COMMITTED         ? cl->id
                               : cl->state == Vesk_Changelist_State::COMMITTED_LATER ? cl->linked_id
                                                                                     : 0;
    if (committed_cl_id == 0) return false;
    Vesk_Project *project = vesk_client_get_project(client);
    vesk_log(Vesk_Log_Level::INFO,
             "Workspace changelist % was committed as changelist % by an earlier run that did not see it through; the "
             "workspace moves onto it",
             ws_cl->id, vesk_cl_id_tprint(committed_cl_id));
    // The revision committed is the shelf's last one: a committed changelist is never shelved again.
    const Vesk_Changelist_Revision *revision = project ? vesk_project_load_cl_revision(project, cl, cl->num_revisions) : nullptr;
    bool is_new = record_committed_cl(client, committed_cl_id);
    finish_commit(client, ws_cl, revision, false);
    if (is_new) vesk_client_sync_project(client, 0);
    return true;
}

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
    // The server has committed it, whatever becomes of this run from here on.
    if (committed_cl_id == commit.cl_id)
        vesk_log(Vesk_Log_Level::INFO, "Committed changelist %", vesk_cl_id_tprint(committed_cl_id));
    else
        vesk_log(Vesk_Log_Level::INFO, "Committed changelist % (previously %)", vesk_cl_id_tprint(committed_cl_id),
                 vesk_cl_id_tprint(commit.cl_id));
    record_committed_cl(client, committed_cl_id);
    Vesk_Workspace_Changelist *ws_cl = commit.cl_id ? vesk_workspace_get_changelist_with_cl_id(workspace, commit.cl_id) : nullptr;
    if (ws_cl) {
        Vesk_Project *project = vesk_client_get_project(client);
        Vesk_Changelist *cl = project ? vesk_project_get_cl(project, commit.cl_id) : nullptr;
        const Vesk_Changelist_Revision *revision = cl ? vesk_project_load_cl_revision(project, cl, commit.cl_revision) : nullptr;
        finish_commit(client, ws_cl, revision, commit.unlock_assets);
    }
    vesk_client_sync_project(client, 0);
    client->state = Vesk_Client_State::IDLE;
}
