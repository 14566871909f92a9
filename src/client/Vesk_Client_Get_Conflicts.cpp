// The conflict step of a get: between the download and the copy, every planned action is weighed
// against the local state of the file it would touch. An action that would create, overwrite or
// delete a local change (added, modified or deleted file) becomes IGNORE and the file gets a
// conflict record, to be resolved by the user; a folder's deletion gives each locally changed file
// below it such a record; only an explicit revert keeps every action. A
// merge turns every incoming change of a file the workspace holds into a conflict. The step also
// sums the sizes of the remaining copies for the progress display, and moves the get to COPYING.
#include "File_Watcher_Hotfix.h"
#include "base/Vesk_Log.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Get.h"
#include "client/Vesk_Client_Reconcile.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Project.h"
#include "wire/Vesk_Connection.h"
#include "workspace/Vesk_Conflict_Db.h"
#include "workspace/Vesk_Merge_Db.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_File.h"
#include "workspace/Vesk_Workspace_History.h"
#include "workspace/Vesk_Workspace_Scan.h"

// =================================================================================================
// Expected contents
// =================================================================================================

bool vesk_client_get_expected_content(Vesk_Project *project, Vesk_Shelve_Asset asset, int64_t &size,
                                      uint64_t &checksum, std::string &reason) {
    size = 0;
    checksum = 0;
    Vesk_Changelist *cl = vesk_project_get_cl(project, asset.cl_id);
    if (!cl) {
        reason = "couldn't verify if it is correct since we couldn't load shelf data (which should never happen!)";
        return false;
    }
    if (cl->state == Vesk_Changelist_State::COMMITTED && cl->committed_revision.revision == asset.cl_revision) {
        const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, asset.cl_id);
        Vesk_Branch *branch = entry ? vesk_project_get_branch(project, entry->branch_id) : nullptr;
        if (branch && branch->load_state != Vesk_Branch_Load_State::LOADED)
            vesk_branch_init(branch, project, vesk_project_get_branch_path_talloc(project, branch->data.id));
        const Vesk_Asset *record =
            branch && branch->load_state == Vesk_Branch_Load_State::LOADED ? vesk_asset_db_get(branch, asset.asset_id) : nullptr;
        if (!record) {
            reason = "couldn't verify if it is correct since the asset wasn't present in the asset db (which should never happen!)";
            return false;
        }
        const Vesk_Asset_Revision *revision = vesk_asset_get_revision_for_cl(record, asset.cl_id).first;
        if (!revision) {
            reason = "couldn't verify if it is correct since there was no asset revision for this shelf (which should never happen!)";
            return false;
        }
        size = revision->size;
        checksum = revision->checksum;
        return true;
    }
    Vesk_Changelist_Revision *revision = vesk_project_load_cl_revision(project, cl, asset.cl_revision);
    if (!revision) {
        reason = "couldn't verify if it is correct since we couldn't load the shelf (which should never happen!)";
        return false;
    }
    for (const Vesk_Asset_Change &change : revision->changes)
        if (change.asset_id == asset.asset_id) {
            size = change.size;
            checksum = change.checksum;
            return true;
        }
    reason = "couldn't verify if it is correct since we couldn't find the asset change in the shelf (which should never happen!)";
    return false;
}

// =================================================================================================
// Keeping a local file
// =================================================================================================

void vesk_client_get_keep_local_file(Vesk_Client *client, Vesk_Project *project, Vesk_Branch *branch,
                                     Vesk_Workspace_File *ws_file, Vesk_Shelve_Asset asset, bool remote_deleted) {
    Vesk_Workspace *workspace = client->workspace.get();
    if (!workspace || asset.asset_id == 0) return;
    if (!vesk_conflict_db_get(workspace->conflict_db, asset.asset_id)) {
        bool deleted = ws_file && ws_file->transient_data.status == Vesk_Workspace_File_Status::DEL;
        vesk_conflict_db_add(workspace, project, branch, asset.asset_id, deleted, {asset.cl_id, asset.cl_revision},
                             remote_deleted);
    }
    if (ws_file && ws_file->db_fs_data.asset_id == asset.asset_id) {
        if (ws_file->transient_data.ws_cl_id == 0) vesk_workspace_add_file_to_changelist(workspace, ws_file, 0);
        return;
    }
    // The node that takes the asset later joins the changelist cached for it.
    Vesk_Workspace_File_Cached_Data &cached = workspace->ws_file_db.cl_assets_data[asset.asset_id];
    if (cached.transient_data.ws_cl_id == 0) {
        Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_default_changelist(workspace, true);
        cached.transient_data.ws_cl_id = ws_cl ? ws_cl->id : 0;
    }
}

// =================================================================================================
// The step
// =================================================================================================

namespace {

struct Conflict_Step {
    Vesk_Client *client = nullptr;
    Vesk_Workspace *workspace = nullptr;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = nullptr;
    bool keeps_local_changes = true;  // every get but an explicit revert
    bool is_merge = false;
    std::vector<Vesk_Asset_Change> baseline;  // an unshelve: what this workspace shelved as that changelist
};

Vesk_Workspace_File *step_ws_file(Conflict_Step &s, uint32_t asset_id) {
    std::string_view path = vesk_project_get_relative_path(s.project, asset_id);
    if (path.empty()) return nullptr;
    return vesk_ws_file_db_get_with_relative_path_norm(s.workspace->ws_file_db, path);
}

bool has_conflict(Conflict_Step &s, const Vesk_Workspace_File *ws_file) {
    return vesk_conflict_db_get(s.workspace->conflict_db, ws_file).state != Vesk_Conflict_State::NONE;
}

// A record for the file unless it has one already (in any state), and a changelist.
void record_conflict(Conflict_Step &s, Vesk_Workspace_File *ws_file, Vesk_Shelve_Asset asset, bool remote_deleted) {
    vesk_client_get_keep_local_file(s.client, s.project, s.branch, ws_file, asset, remote_deleted);
}

void request_reconcile(Conflict_Step &s, const Vesk_Workspace_File *ws_file) {
    Vesk_Reconcile_Path path;
    path.full_path = vesk_workspace_get_path_talloc(s.workspace, ws_file->relative_path);
    path.events = File_Change_Event::MODIFIED;
    vesk_client_request_reconcile(s.client, path);
}

bool is_local_change(const Vesk_Workspace_File *ws_file) {
    Vesk_Workspace_File_Status status = ws_file->transient_data.status;
    return status == Vesk_Workspace_File_Status::ADD || status == Vesk_Workspace_File_Status::MOD;
}

void resolve_create(Conflict_Step &s, Vesk_Get_Asset &action) {
    Vesk_Workspace_File *ws_file = step_ws_file(s, action.shelve_asset.asset_id);
    if (!s.keeps_local_changes || !ws_file || ws_file->transient_data.status == Vesk_Workspace_File_Status::NONE) return;
    action.action = Vesk_Get_Asset_Action::IGNORE;
    // An empty local file already is what the get would make; a deleted one is a change like any
    // other, though the tree knows no size for it. A full get plans every empty file of the
    // target: one whose revision the workspace already holds brings nothing to conflict with.
    bool differs = ws_file->db_fs_data.fs_data.size > 0 || ws_file->transient_data.status == Vesk_Workspace_File_Status::DEL;
    const Vesk_Asset *asset = vesk_asset_db_get(s.branch, action.shelve_asset.asset_id);
    const Vesk_Asset_Revision *held = asset ? vesk_asset_get_revision_for_workspace(asset, s.workspace).first : nullptr;
    bool incoming = !held || held->cl_id != action.shelve_asset.cl_id || held->cl_revision != action.shelve_asset.cl_revision;
    if (!ws_file->is_directory && differs && incoming && s.workspace->current_cl_id != 0)
        record_conflict(s, ws_file, action.shelve_asset, false);
    request_reconcile(s, ws_file);
}

// A folder's deletion reaches every file below it: each locally changed one gets the conflict of a
// deleted file, and the copy keeps it while the rest of the folder goes.
void record_conflicts_below(Conflict_Step &s, Vesk_Workspace_File *folder, Vesk_Shelve_Asset deletion) {
    for (Vesk_Workspace_File *child : folder->children) {
        if (child->is_directory) {
            record_conflicts_below(s, child, deletion);
            continue;
        }
        uint32_t asset_id = child->db_fs_data.asset_id;
        if (asset_id != 0 && is_local_change(child))
            record_conflict(s, child, {deletion.cl_id, deletion.cl_revision, asset_id}, true);
    }
}

void resolve_delete(Conflict_Step &s, Vesk_Get_Asset &action) {
    if (!s.keeps_local_changes) return;
    Vesk_Workspace_File *ws_file = step_ws_file(s, action.shelve_asset.asset_id);
    if (!ws_file) return;
    if (!is_local_change(ws_file)) {
        if (ws_file->is_directory) record_conflicts_below(s, ws_file, action.shelve_asset);
        return;
    }
    action.action = Vesk_Get_Asset_Action::IGNORE;
    record_conflict(s, ws_file, action.shelve_asset, true);
}

void resolve_copy(Conflict_Step &s, Vesk_Get_Asset &action) {
    Vesk_Changelist_Get &get = s.client->get_in_progress;
    uint32_t asset_id = action.shelve_asset.asset_id;
    int64_t size = 0;
    uint64_t checksum = 0;
    std::string reason;
    if (!vesk_client_get_expected_content(s.project, action.shelve_asset, size, checksum, reason))
        vesk_log(Vesk_Log_Level::ERROR, "Failed to load % to get the size for %",
                 vesk_project_shelf_text_tprint(s.project, {action.shelve_asset.cl_id, action.shelve_asset.cl_revision}),
                 vesk_client_asset_text_tprint(s.client, asset_id));

    Vesk_Workspace_File *ws_file = step_ws_file(s, asset_id);
    const Vesk_Asset *held = vesk_asset_db_get(s.branch, asset_id);
    bool holds_revision = held && vesk_asset_get_revision_for_workspace(held, s.workspace).first != nullptr;
    if (!held) {
        vesk_log(Vesk_Log_Level::DEBUG, "Merging % there's no conflict (doesn't exist)", vesk_asset_id_tprint(asset_id));
    } else if (!holds_revision) {
        vesk_log(Vesk_Log_Level::DEBUG, "Merging % there's no conflict (no revision for current cl)", vesk_asset_id_tprint(asset_id));
    } else if (s.keeps_local_changes && ws_file && !ws_file->is_directory) {
        if (is_local_change(ws_file)) {
            // An unshelve over what this workspace itself shelved as that changelist is no conflict.
            bool own_shelved = false;
            for (auto it = s.baseline.begin(); it != s.baseline.end(); ++it)
                if (it->asset_id == asset_id) {
                    own_shelved = it->size == ws_file->db_fs_data.fs_data.size &&
                                  it->checksum == ws_file->db_fs_data.fs_data.checksum;
                    s.baseline.erase(it);
                    break;
                }
            if (!own_shelved) {
                action.action = Vesk_Get_Asset_Action::IGNORE;
                record_conflict(s, ws_file, action.shelve_asset, false);
                return;
            }
        } else if (s.is_merge || ws_file->transient_data.status == Vesk_Workspace_File_Status::DEL) {
            // A merge meets every file the workspace holds; a file the user deleted is never
            // brought back behind their back.
            if (!has_conflict(s, ws_file) && s.workspace->current_cl_id != 0) {
                action.action = Vesk_Get_Asset_Action::IGNORE;
                record_conflict(s, ws_file, action.shelve_asset, false);
                return;
            }
            if (ws_file->transient_data.status == Vesk_Workspace_File_Status::DEL && !s.is_merge) {
                action.action = Vesk_Get_Asset_Action::IGNORE;
                return;
            }
        }
    }
    if (size > 0) {
        get.bytes_size += size;
        return;
    }
    action.action = Vesk_Get_Asset_Action::IGNORE;
    vesk_log(Vesk_Log_Level::ERROR,
             "Failed to determine the size of % in order to copy to our workspace. This should be impossible, since if "
             "we can't find the asset's data we can't really copy it, ignoring it since there's nothing else we can do",
             vesk_client_asset_text_tprint(s.client, asset_id));
    get.num_file_errors += 1;
}

}  // namespace

void vesk_client_get_resolve_conflicts(Vesk_Client *client) {
    Vesk_Changelist_Get &get = client->get_in_progress;
    get.state = Vesk_Changelist_Get_State::RESOLVING_CONFLICTS;
    get.bytes_ack = 0;
    get.bytes_size = 0;

    Conflict_Step s;
    s.client = client;
    s.workspace = client->workspace.get();
    s.branch = s.workspace ? vesk_client_get_branch(client, s.project) : nullptr;
    s.keeps_local_changes = !get.overwrite_local_changes;
    s.is_merge = get.type == Vesk_Changelist_Get_Type::MERGE_CL_FULL ||
                 get.type == Vesk_Changelist_Get_Type::MERGE_CL_CHERRY_PICK;
    bool weigh = get.type != Vesk_Changelist_Get_Type::GET_ASSETS_ONLY && s.project && s.branch &&
                 (uint8_t)get.type <= (uint8_t)Vesk_Changelist_Get_Type::MERGE_CL_CHERRY_PICK;
    if (weigh) {
        if (get.type == Vesk_Changelist_Get_Type::UNSHELVE_CL) {
            Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist_with_cl_id(s.workspace, get.shelf_id.cl_id);
            Vesk_Changelist *cl = ws_cl ? vesk_project_get_cl(s.project, get.shelf_id.cl_id) : nullptr;
            Vesk_Changelist_Revision *revision = cl ? vesk_project_load_cl_revision(s.project, cl, ws_cl->shelf_id.cl_revision) : nullptr;
            if (revision) s.baseline = revision->changes;
        }
        for (Vesk_Get_Asset &action : get.assets) {
            switch (action.action) {
                case Vesk_Get_Asset_Action::CREATE: resolve_create(s, action); break;
                case Vesk_Get_Asset_Action::DELETE: resolve_delete(s, action); break;
                case Vesk_Get_Asset_Action::COPY: resolve_copy(s, action); break;
                case Vesk_Get_Asset_Action::IGNORE: break;
            }
        }
        vesk_workspace_save_merge_db(s.workspace);
        vesk_workspace_save_conflict_db(s.workspace);
    }
    get.index_ack = 0;
    get.index_sent = 0;
    get.state = Vesk_Changelist_Get_State::COPYING;
    if (!get.assets.empty()) vesk_log(Vesk_Log_Level::DEBUG, "Copying % assets to workspace", (int64_t)get.assets.size());
}
