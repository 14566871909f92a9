// The responses of the three syncs that keep the replica current: ADMIN_LOG_SYNC (admin actions
// replayed into the replica and appended to the local admin log), PROJECT_SYNC (a project's asset
// paths, changelist entries and committed changelists) and SHELVE_SYNC (the shelved revisions of
// one changelist). Each is a streamed answer: a response either finishes its request or leaves it
// waiting for the next one. Every response is checked whole before any of it is applied; one that
// fails is refused with an ERROR and ends its request.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "Debug_Helper.h"
#include "Dv_Enum_Names.h"
#include "Dv_Serialization.h"
#include "File_Watcher_Hotfix.h"
#include "Queue.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Plugin.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Reconcile.h"
#include "client/Vesk_Client_Shelve.h"
#include "client/Vesk_Client_Switch_Branch.h"
#include "store/Vesk_Admin_Log.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_Tag.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Command_Enums.h"
#include "wire/Vesk_Connection.h"
#include "wire/Vesk_Record_Print.h"
#include "workspace/Vesk_Rule_Files.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_File.h"
#include "workspace/Vesk_Workspace_Scan.h"
#include "workspace/Vesk_Workspace_Temp.h"

namespace {

// An admin action's smallest binary form: time, user id and type.
constexpr int64_t ADMIN_ACTION_MIN_BYTES = 21;

bool answers(const Vesk_Command_Request &request, const Vesk_Command_Response &response) {
    if (request.type == response.type) return true;
    vesk_log(Vesk_Log_Level::ERROR, "Refused response of type % to request % of type %",
             vesk_command_type_tprint(response.type), request.id, vesk_command_type_tprint(request.type));
    return false;
}

// =================================================================================================
// Checks of changelist records from the server
// =================================================================================================

bool change_is_sound(const Vesk_Asset_Change &change) {
    if ((uint8_t)change.type > (uint8_t)Vesk_Asset_Change_Type::DEL || change.asset_id == 0 || change.size < 0)
        return false;
    for (const Vesk_Merge &merge : change.merges)
        if ((uint8_t)merge.type > (uint8_t)Vesk_Merge_Type::FULL) return false;
    return true;
}

// The comment within its limit, known enumerations, ids that are not 0, names that can stand as a
// path component.
std::string_view revision_fault(const Vesk_Changelist_Revision &revision) {
    if ((int64_t)revision.comment.size() > VESK_COMMENT_MAX_BYTES) return "comment too long";
    for (const Vesk_Merge &merge : revision.merges)
        if ((uint8_t)merge.type > (uint8_t)Vesk_Merge_Type::FULL) return "unknown merge type";
    for (const Vesk_Asset_Rename &rename : revision.renames)
        if (rename.asset_id == 0 || !vesk_asset_name_is_valid(rename.true_name)) return "bad asset name";
    for (const Vesk_Asset_Change &change : revision.changes)
        if (!change_is_sound(change)) return "bad asset change";
    return "";
}

// =================================================================================================
// Automatic branch
// =================================================================================================

// A workspace without a branch, on a server with exactly one project of exactly one branch, is put
// on that branch.
void switch_to_only_branch(Vesk_Client *client) {
    Vesk_Workspace *workspace = client->workspace.get();
    if (!workspace || workspace->branch_id != 0) return;
    if (client->project_db.projects.size() != 1 || client->project_db.projects[0].branch_db.branches.size() != 1) return;
    vesk_log(Vesk_Log_Level::INFO, "Connected to a server that only has 1 project and 1 branch, auto switching to it");
    vesk_client_switch_branch(client, 1, 1, false);
    vesk_workspace_save(workspace);
}

// =================================================================================================
// ADMIN_LOG_SYNC
// =================================================================================================

// A line of a list: the connection's tag first, as the session's other lines about it carry.
template <typename... Args>
void report_conn_line(Vesk_Client *client, std::string_view format, const Args &...args) {
    vesk_client_report_text(client, vesk_client_conn_text(client, format, args...));
}

void print_projects_of_sync(Vesk_Client *client, const Vesk_Admin_Log_Sync_Request &request) {
    uint64_t mask = (uint64_t)request.print_mask;
    if (mask & (uint64_t)Vesk_Client_Print_Mask::USERS) {
        report_conn_line(client, "Users: %", (int64_t)client->user_db.users.size());
        for (const Vesk_User &user : client->user_db.users) report_conn_line(client, "\t%", vesk_struct_tprint(user.data));
    }
    if (mask & (uint64_t)Vesk_Client_Print_Mask::PROJECTS) {
        report_conn_line(client, "Projects: %", (int64_t)client->project_db.projects.size());
        for (const Vesk_Project &project : client->project_db.projects)
            report_conn_line(client, "  Id: % | Name: % | State: %", project.data.id, project.data.name,
                             vesk_enum_tprint(project.data.state));
    }
    if (mask & (uint64_t)Vesk_Client_Print_Mask::BRANCHES) {
        // A project nobody has is refused by the lookup, in one line.
        if (Vesk_Project *project = vesk_client_get_project_by_id_or_name(client, request.project_id_or_name)) {
            vesk_client_report(client, "Branches: %", (int64_t)project->branch_db.branches.size());
            for (const Vesk_Branch &branch : project->branch_db.branches)
                vesk_client_report(client, "  Id: % | Name: % | State: %", branch.data.id, branch.data.name,
                                   vesk_enum_tprint(branch.data.state));
        }
    }
    if (mask & (uint64_t)Vesk_Client_Print_Mask::TAGS) {
        bool named = !request.project_id_or_name.empty();
        Vesk_Project *project = named ? vesk_client_get_project_by_id_or_name(client, request.project_id_or_name)
                                      : vesk_client_get_project(client);
        if (!project) {
            if (!named) vesk_client_fail_without_branch(client, "list the tags of the workspace's project");
        } else if (request.cl_id == 0) {
            vesk_client_report(client, "Tags: %", (int64_t)project->tag_db.tags.size());
            for (const Vesk_Tag &tag : project->tag_db.tags)
                vesk_client_report(client, "  % [cl:%]", tag.name, vesk_cl_id_tprint(tag.cl_id));
        } else {
            std::span<const std::string> names = vesk_project_get_cl_tags(project, request.cl_id);
            if (names.empty()) {
                vesk_client_report(client, "Changlist % does not exist or doesn't have any tags",
                                   vesk_cl_id_tprint(request.cl_id));
            } else {
                std::string line = vesk_print("Changelist % has % tags: ", vesk_cl_id_tprint(request.cl_id),
                                              (int64_t)names.size());
                for (size_t i = 0; i < names.size(); i++) {
                    if (i > 0) line += ", ";
                    line += names[i];
                }
                vesk_client_report(client, "%", line);
            }
        }
    }
}

bool handle_admin_log_sync(Vesk_Client *client, Vesk_Command_Request &request, Vesk_Command_Response &response) {
    const Vesk_Admin_Log_Sync_Response &answer = response.data.admin_log_sync;
    const Vesk_Admin_Log_Sync_Request &asked = request.data.admin_log_sync;

    // Counts the bytes cannot hold are refused before anything is decoded.
    bool counts_sound = answer.num_actions >= 0 && answer.server_index_count >= 0 &&
                        answer.num_actions <= (int64_t)answer.action_bytes.size() / ADMIN_ACTION_MIN_BYTES;
    std::vector<Vesk_Admin_Action> actions;
    bool decoded = counts_sound;
    if (counts_sound) {
        actions.reserve((size_t)answer.num_actions);
        std::span<const uint8_t> bytes(answer.action_bytes.data(), answer.action_bytes.size());
        int64_t offset = 0;
        for (int64_t i = 0; i < answer.num_actions; i++) {
            Vesk_Admin_Action action;
            if (!read_binary(bytes, offset, action)) {
                decoded = false;
                break;
            }
            actions.push_back(std::move(action));
        }
        // Bytes beyond the actions announced are as wrong as missing ones.
        decoded = decoded && offset == (int64_t)bytes.size();
    }
    if (!decoded)
        vesk_client_log_fail(client,
                             "Failed to deserialize admin log actions, this is a failure from which we can't recover, "
                             "disconnecting from server");

    int64_t applied = vesk_client_process_admin_actions(client, actions);
    bool written = vesk_admin_log_write(client->admin_log, std::span<const Vesk_Admin_Action>(actions.data(), (size_t)applied));
    if (!written) vesk_client_log_fail(client, "Failed to append % actions to the admin log", applied);
    if (!decoded || !written || applied < (int64_t)actions.size()) {
        vesk_connection_disconnect(*client->connection);
        return true;
    }

    int64_t count = vesk_admin_log_get_count(client->admin_log);
    if (count < answer.server_index_count) {
        if (answer.num_actions > 0) return false;
        // More announced but nothing sent: waiting would never end.
        vesk_client_log_fail(client, "Admin log sync announced % actions but sent none",
                             answer.server_index_count - count);
        return true;
    }

    if (answer.num_actions > 0)
        vesk_client_log(Vesk_Log_Level::INFO, client, "Finished syncing admin log (received % actions)", answer.num_actions);
    else
        vesk_client_log(Vesk_Log_Level::INFO, client, "Finished syncing admin log, nothing received");
    switch_to_only_branch(client);
    print_projects_of_sync(client, asked);
    vesk_client_plugin_notification_workspace_info(client);
    if (asked.sync_project && client->workspace && client->workspace->project_id != 0 &&
        client->workspace->branch_id != 0)
        vesk_client_sync_project(client, client->workspace->project_id);
    return true;
}

// =================================================================================================
// PROJECT_SYNC
// =================================================================================================

// The entry a changelist id has once the response's entries are in: kept entries first (those the
// client has synced), then the response's.
const Vesk_Changelist_Entry *entry_after(const Vesk_Project *project, const Vesk_Project_Sync_Response &answer,
                                         size_t kept, uint32_t cl_id) {
    if (cl_id == 0) return nullptr;
    if (cl_id <= kept) return &project->cl_db.cl_entries[cl_id - 1];
    size_t i = cl_id - kept - 1;
    return i < answer.cl_entries.size() ? &answer.cl_entries[i] : nullptr;
}

std::string_view project_sync_fault(Vesk_Project *project, const Vesk_Project_Sync_Request &asked,
                                    const Vesk_Project_Sync_Response &answer) {
    // Asset paths: new ids in order, each a name under a known folder, each whole path one that a
    // workspace may hold.
    std::unordered_map<uint32_t, std::string> batch_paths;
    uint32_t previous_id = project->asset_path_db.last_asset_id;
    for (const Vesk_Asset_Path &path : answer.asset_paths) {
        if (path.asset_id <= previous_id || path.asset_id - project->asset_path_db.last_asset_id > VESK_CLIENT_ASSET_ID_MAX_GAP)
            return "asset id out of order";
        previous_id = path.asset_id;
        if (path.parent_asset_id >= path.asset_id || !vesk_asset_name_is_valid(path.name)) return "bad asset path";
        std::string full;
        if (path.parent_asset_id != 0) {
            auto in_batch = batch_paths.find(path.parent_asset_id);
            if (in_batch != batch_paths.end()) {
                full = in_batch->second;
            } else {
                const Vesk_Asset_Path *parent = vesk_project_get_asset_path(project, path.parent_asset_id);
                if (!parent || parent->asset_id == 0) return "asset path under an unknown folder";
                full = vesk_project_get_relative_path(project, path.parent_asset_id);
            }
            if (!vesk_is_asset_path_directory(full) || full.empty()) return "asset path under a file";
        }
        full += path.name;
        if (!vesk_asset_path_is_valid(full)) return "bad asset path";
        batch_paths.emplace(path.asset_id, std::move(full));
    }

    // Changelists: committed, in order, each on the branch its entry names, its records sound.
    size_t kept = project->cl_db.cl_entries.size();
    while (kept > 0 && project->cl_db.cl_entries[kept - 1].cl_id > project->cl_db.last_synced_cl_id) kept--;
    uint32_t previous_cl_id = project->cl_db.head_cl_id;
    std::unordered_map<uint32_t, std::unordered_set<uint32_t>> renamed_per_branch;
    for (size_t i = 0; i < answer.cls.size(); i++) {
        const Vesk_Changelist &cl = answer.cls[i];
        bool continues = i == 0 && cl.id != 0 && cl.id == asked.cl_id_still_not_saved;
        if (!continues && cl.id <= previous_cl_id) return "changelist out of order";
        previous_cl_id = cl.id;
        if (cl.state != Vesk_Changelist_State::COMMITTED) return "changelist not committed";
        // An entry held here may predate the commit (our own shelve's, or one synced while it was
        // shelved): taking the changelist in fills in its commit bookkeeping.
        const Vesk_Changelist_Entry *entry = entry_after(project, answer, kept, cl.id);
        if (!entry || entry->branch_id != cl.branch_id) return "changelist without its entry";
        Vesk_Branch *branch = vesk_project_get_branch(project, cl.branch_id);
        if (!branch || (!continues && branch->info.head_cl_id >= cl.id)) return "changelist of an unknown branch";
        std::string_view fault = revision_fault(cl.committed_revision);
        if (!fault.empty()) return fault;
        // The commit's bookkeeping moves the merged changelists' branches on.
        for (const Vesk_Merge &merge : cl.committed_revision.merges) {
            const Vesk_Changelist_Entry *merged = entry_after(project, answer, kept, merge.cl_id);
            if (!merged || merge.cl_id >= cl.id || !vesk_project_get_branch(project, merged->branch_id))
                return "merge of an unknown changelist";
        }
        // The branch history takes only changelists past the last one it holds, and changes of
        // assets it knows or that this changelist names.
        if (branch->load_state != Vesk_Branch_Load_State::LOADED)
            vesk_branch_init(branch, project, vesk_project_get_branch_path_talloc(project, branch->data.id));
        if (branch->load_state == Vesk_Branch_Load_State::LOADED) {
            if (cl.id < branch->asset_db.built_from_head_cl_id) return "changelist older than the branch history";
            std::unordered_set<uint32_t> &renamed = renamed_per_branch[branch->data.id];
            for (const Vesk_Asset_Rename &rename : cl.committed_revision.renames) renamed.insert(rename.asset_id);
            for (const Vesk_Asset_Change &change : cl.committed_revision.changes)
                if (!renamed.count(change.asset_id) && !vesk_asset_db_get(branch, change.asset_id))
                    return "change of an asset without a name";
        }
    }
    return "";
}

// Writes the branches the commits from `head_cl_id` back to `since_cl_id` belong to, with their
// histories.
void save_branches_since(Vesk_Project *project, uint32_t head_cl_id, uint32_t since_cl_id) {
    std::vector<uint32_t> branch_ids;
    for (uint32_t id = head_cl_id; id > since_cl_id;) {
        const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, id);
        if (!entry || entry->project_commit_id == 0) break;
        if (std::find(branch_ids.begin(), branch_ids.end(), entry->branch_id) == branch_ids.end())
            branch_ids.push_back(entry->branch_id);
        id = entry->project_prev_committed_cl_id;
    }
    for (uint32_t branch_id : branch_ids) {
        Vesk_Branch *branch = vesk_project_get_branch(project, branch_id);
        if (!branch) continue;
        std::string folder(vesk_project_get_branch_path_talloc(project, branch_id));
        vesk_branch_save(branch, project, folder);
        if (branch->load_state == Vesk_Branch_Load_State::LOADED) vesk_asset_db_save(branch, project, folder);
    }
}

void save_pending_cl(Vesk_Project *project, Vesk_Project_Sync_Request &asked) {
    if (asked.cl_id_still_not_saved == 0) return;
    if (Vesk_Changelist *cl = vesk_project_get_cl(project, asked.cl_id_still_not_saved)) vesk_project_save_cl(project, cl);
    asked.cl_id_still_not_saved = 0;
}

// Takes one received changelist (or a piece of it) into the project.
void apply_synced_cl(Vesk_Project *project, Vesk_Project_Sync_Request &asked, const Vesk_Changelist &received,
                     bool continues) {
    Vesk_Branch *branch = vesk_project_get_branch(project, received.branch_id);
    if (branch && branch->load_state == Vesk_Branch_Load_State::LOADED) vesk_asset_db_update_from_cl(branch, &received);

    const Vesk_Changelist_Revision &revision = received.committed_revision;
    Vesk_Changelist *cl = vesk_project_get_cl(project, received.id);
    if (cl && continues) {
        auto &renames = cl->committed_revision.renames;
        auto &changes = cl->committed_revision.changes;
        renames.insert(renames.end(), revision.renames.begin(), revision.renames.end());
        changes.insert(changes.end(), revision.changes.begin(), revision.changes.end());
    } else {
        // A record left from before (shelved here, or from a sync that started over) gives way to
        // the server's.
        if (cl) {
            vesk_cl_free(cl);
            *cl = received;
        } else {
            cl = vesk_project_add_cl(project, received);
        }
        cl->revisions.clear();
        cl->transient_state = Vesk_Changelist_Transient_State::IDLE;
        if (!vesk_project_set_cl_committed(project, cl))
            vesk_log(Vesk_Log_Level::ERROR, "Failed to record the commit of %", vesk_cl_id_tprint(cl->id));
    }
    // The committed revision is what a loaded committed changelist lists as its revision.
    cl->revisions.clear();
    cl->revisions.push_back(cl->committed_revision);
    asked.cl_id_still_not_saved = received.id;
}

// The files the workspace's own commit `cl_id` deleted leave its tree now that the branch's history
// holds the commit: a reconcile before would have found them tracked and missing, and made them
// deletions again for the next commit. They are no burst of the user's edits to gather first, so
// the next queued request does not wait the reconcile's delay.
void reconcile_own_deletions(Vesk_Client *client, Vesk_Project *project, uint32_t cl_id) {
    Vesk_Workspace *workspace = client->workspace.get();
    const Vesk_Changelist *cl = vesk_project_get_cl(project, cl_id);
    if (!cl || !workspace->ws_file_db.root) return;
    bool was_pending = client->reconcile_request.type != Vesk_Reconcile_Type::NONE;
    bool requested = false;
    for (const Vesk_Asset_Change &change : cl->committed_revision.changes) {
        if (change.type != Vesk_Asset_Change_Type::DEL) continue;
        Vesk_Workspace_File *ws_file = vesk_workspace_get_with_asset_id(workspace, project, change.asset_id);
        // One made again on disk meanwhile is the watcher's to report.
        Vesk_OS_File_Stats stats;
        if (!ws_file || vesk_get_os_file_stats(workspace->path, ws_file->relative_path, stats)) continue;
        Vesk_Reconcile_Path path;
        path.full_path = std::string(vesk_workspace_get_path_talloc(workspace, ws_file->relative_path));
        path.events = File_Change_Event::REMOVED;
        vesk_client_request_reconcile(client, path);
        requested = true;
    }
    if (requested && !was_pending) client->time_can_reconcile = vesk_app_clock_now();
}

bool handle_project_sync(Vesk_Client *client, Vesk_Command_Request &request, Vesk_Command_Response &response) {
    Vesk_Project_Sync_Request &asked = request.data.project_sync;
    const Vesk_Project_Sync_Response &answer = response.data.project_sync;
    Vesk_Project *project = vesk_client_get_project(client, asked.project_id);
    if (!project) return true;

    std::string_view fault = project_sync_fault(project, asked, answer);
    if (fault.empty()) {
        if (!answer.cl_entries.empty() && !vesk_project_add_cl_entries(project, answer.cl_entries))
            fault = "changelist entries that do not continue ours";
    }
    if (!fault.empty()) {
        vesk_client_log_fail(client, "Refused project sync response for % (%), ending the sync",
                             vesk_project_id_tprint(asked.project_id), fault);
        // What earlier responses brought stays, written as the end of a sync writes it.
        save_pending_cl(project, asked);
        vesk_create_directory_recursive(project->path);
        vesk_project_save_asset_path_db(project);
        vesk_project_save_cl_db(project);
        save_branches_since(project, project->cl_db.head_cl_id, asked.head_cl_id);
        return true;
    }

    for (const Vesk_Asset_Path &path : answer.asset_paths) vesk_project_set_asset_path(project, path);
    if (!answer.cl_entries.empty()) vesk_project_save_cl_db(project);
    if (asked.cl_id_still_not_saved != 0 && (answer.cls.empty() || answer.cls[0].id != asked.cl_id_still_not_saved))
        save_pending_cl(project, asked);
    for (size_t i = 0; i < answer.cls.size(); i++) {
        const Vesk_Changelist &received = answer.cls[i];
        bool continues = i == 0 && received.id == asked.cl_id_still_not_saved;
        if (!continues) save_pending_cl(project, asked);
        apply_synced_cl(project, asked, received, continues);
    }
    if (!answer.finished) return false;

    // The sync is complete.
    save_pending_cl(project, asked);
    vesk_create_directory_recursive(project->path);
    vesk_project_save_asset_path_db(project);
    if (answer.last_cl_id != asked.last_cl_id || answer.head_cl_id != asked.head_cl_id) {
        vesk_project_save_cl_db(project);
        save_branches_since(project, answer.head_cl_id, asked.head_cl_id);
    }

    Vesk_Workspace *workspace = client->workspace.get();
    bool is_workspace_project = workspace && workspace->project_id == project->data.id;
    bool advanced_own_commit = false;
    if (is_workspace_project && workspace->committed_cl_ids.size() == 1) {
        // Our own commit, nobody else's in between: the files already are its content.
        uint32_t committed = workspace->committed_cl_ids[0];
        const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, committed);
        if (entry && entry->commit_id != 0 && entry->prev_committed_cl_id == workspace->current_cl_id) {
            workspace->current_cl_id = committed;
            workspace->committed_cl_ids.clear();
            vesk_workspace_save(workspace);
            advanced_own_commit = true;
            reconcile_own_deletions(client, project, committed);
        }
    }
    vesk_log(Vesk_Log_Level::INFO, "Finished syncing project %", project->data.name);
    switch_to_only_branch(client);
    if (is_workspace_project && project->cl_db.head_cl_id == 0 && workspace->ws_file_db.ignore_entries.empty()) {
        vesk_log(Vesk_Log_Level::INFO, "% doesn't have any changelist committed, adding default % for convenience",
                 project->data.name, ".vesk_ignore");
        vesk_workspace_create_default_ignore(workspace);
    }
    vesk_client_plugin_notification_workspace_info(client);
    if (workspace) {
        std::vector<uint32_t> shelved;
        for (const Vesk_Workspace_Changelist &ws_cl : workspace->ws_changelists)
            if (ws_cl.shelf_id.cl_id != 0) shelved.push_back(ws_cl.shelf_id.cl_id);
        Vesk_Post_Shelve_Options none;
        for (uint32_t cl_id : shelved) vesk_client_shelve_sync(client, cl_id, &none);
    }
    // New changelists may change what the files' statuses are measured against. A command-line run
    // reconciled the whole folder when it opened: a sync that brought nothing changes none of it.
    bool brought_changelists = answer.last_cl_id != asked.last_cl_id || answer.head_cl_id != asked.head_cl_id;
    bool is_one_shot = client->app->mode == Vesk_Mode::CLI;
    if (is_workspace_project && !advanced_own_commit && (brought_changelists || !is_one_shot))
        vesk_client_request_reconcile(client, Vesk_Reconcile_Type::FULL, false, nullptr);
    return true;
}

// =================================================================================================
// SHELVE_SYNC
// =================================================================================================

// The revisions the response carries follow the ones already received, in order, and the last
// response ends on the changelist's last revision.
std::string_view shelve_sync_fault(Vesk_Project *project, const Vesk_Shelve_Sync_Request &asked,
                                   const Vesk_Shelve_Sync_Response &answer, uint32_t received_revision) {
    if ((uint8_t)answer.state > (uint8_t)Vesk_Changelist_State::DELETED) return "unknown changelist state";
    if (!vesk_project_get_branch(project, answer.branch_id)) return "changelist of an unknown branch";
    if (answer.num_revisions < asked.synced_revision) return "fewer revisions than we have";
    uint32_t last = received_revision;
    for (const Vesk_Changelist_Revision &revision : answer.cl_revisions) {
        bool continues = revision.revision == last && last > asked.synced_revision;
        if (!continues && revision.revision != last + 1) return "revision out of order";
        if (revision.revision > answer.num_revisions) return "revision beyond the changelist's";
        std::string_view fault = revision_fault(revision);
        if (!fault.empty()) return fault;
        last = revision.revision;
    }
    if (answer.finished && last != answer.num_revisions) return "revisions missing at the end";
    return "";
}

// What waited for the sync of a workspace changelist's shelf goes on. A shelf that became a
// committed changelist without this workspace hearing of it (the answer lost) is taken as the
// workspace's own commit first; a commit that waited goes on with what is left of it.
void shelve_synced(Vesk_Client *client, Vesk_Changelist *cl, const Vesk_Shelve_Sync_Request &asked) {
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Workspace_Changelist *ws_cl = workspace ? vesk_workspace_get_changelist_with_cl_id(workspace, cl->id) : nullptr;
    if (!ws_cl) return;
    int64_t ws_cl_id = ws_cl->id;
    if (vesk_client_commit_adopt(client, ws_cl, cl)) {
        ws_cl = vesk_workspace_get_changelist(workspace, ws_cl_id);
        if (!ws_cl || !asked.post_shelve_options.commit) return;
        vesk_client_commit_continue(client, ws_cl, asked.post_shelve_options);
        return;
    }
    vesk_client_handle_post_shelve_options(client, ws_cl, &asked.post_shelve_options);
}

bool handle_shelve_sync(Vesk_Client *client, Vesk_Command_Request &request, Vesk_Command_Response &response) {
    const Vesk_Shelve_Sync_Request &asked = request.data.shelve_sync;
    const Vesk_Shelve_Sync_Response &answer = response.data.shelve_sync;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    if (!branch) {
        vesk_client_fail_current(client, "No branch, ignoring shelve sync");
        return true;
    }
    if (asked.project_id != project->data.id) {
        vesk_client_fail_current(client, "Shelve sync of % is for another project, ignoring it",
                                 vesk_cl_id_tprint(asked.cl_id));
        return true;
    }
    if (answer.num_revisions == asked.synced_revision && answer.finished) {
        if (Vesk_Changelist *cl = vesk_client_get_cl(project, asked.cl_id)) {
            vesk_log(Vesk_Log_Level::INFO, "Changelist % synced, no new revisions", vesk_cl_id_tprint(asked.cl_id));
            cl->state = answer.state;
            cl->linked_id = answer.linked_id;
            shelve_synced(client, cl, asked);
            return true;
        }
    }

    auto &records = client->sync_cls_in_progress;
    Vesk_Client_Sync_Changelist *record = nullptr;
    for (Vesk_Client_Sync_Changelist &r : records)
        if (r.uid == asked.uid) record = &r;
    uint32_t received_revision = record ? record->cl_revision : asked.synced_revision;

    std::string_view fault = asked.cl_id == 0 ? "changelist 0" : shelve_sync_fault(project, asked, answer, received_revision);
    if (!fault.empty()) {
        vesk_client_log_fail(client, "Refused shelve sync response for % (%), ending the sync",
                             vesk_cl_id_tprint(asked.cl_id), fault);
        for (size_t i = 0; i < records.size(); i++)
            if (records[i].uid == asked.uid) {
                records[i] = records.back();
                records.pop_back();
                break;
            }
        return true;
    }
    if (!record) {
        // Records of syncs a lost connection ended are dropped here.
        std::erase_if(records, [&](const Vesk_Client_Sync_Changelist &r) {
            Queue<Vesk_Command_Request> &queue = client->connection->requests;
            for (int64_t i = 0; i < queue.count; i++) {
                const Vesk_Command_Request &queued = queue.entries[(queue.first + i) % queue_get_capacity(queue)];
                if (queued.type == Vesk_Command_Type::SHELVE_SYNC && queued.data.shelve_sync.uid == r.uid) return false;
            }
            return true;
        });
        records.push_back({asked.uid, asked.cl_id, asked.synced_revision});
        record = &records.back();
    }

    Vesk_Changelist *cl = vesk_client_get_cl(project, asked.cl_id);
    if (!cl) {
        Vesk_Changelist fresh;
        fresh.id = asked.cl_id;
        cl = vesk_project_add_cl(project, fresh);
    }
    cl->branch_id = answer.branch_id;
    cl->linked_id = answer.linked_id;
    cl->owner = answer.owner;
    cl->state = answer.state;
    for (const Vesk_Changelist_Revision &revision : answer.cl_revisions) {
        bool continues = revision.revision == record->cl_revision && record->cl_revision > asked.synced_revision;
        auto at = std::find_if(cl->revisions.begin(), cl->revisions.end(),
                               [&](const Vesk_Changelist_Revision &r) { return r.revision == revision.revision; });
        if (continues && at != cl->revisions.end()) {
            at->renames.insert(at->renames.end(), revision.renames.begin(), revision.renames.end());
            at->changes.insert(at->changes.end(), revision.changes.begin(), revision.changes.end());
        } else {
            // A revision read from an older file gives way to the server's.
            if (at != cl->revisions.end()) cl->revisions.erase(at);
            auto place = std::find_if(cl->revisions.begin(), cl->revisions.end(),
                                      [&](const Vesk_Changelist_Revision &r) { return r.revision > revision.revision; });
            cl->revisions.insert(place, revision);
        }
        record->cl_revision = revision.revision;
        cl->num_revisions = revision.revision;
    }
    if (!answer.finished) return false;

    cl->num_revisions = answer.num_revisions;
    uint32_t cl_id = record->cl_id;
    vesk_log(Vesk_Log_Level::INFO, "Finished syncing changelist % (% revisions)", vesk_cl_id_tprint(cl_id),
             cl->num_revisions);
    *record = records.back();
    records.pop_back();
    for (uint32_t r = asked.synced_revision + 1; r <= answer.num_revisions; r++) {
        Vesk_Changelist_Revision *revision = vesk_project_load_cl_revision(project, cl, r);
        if (revision) vesk_project_save_cl_revision(project, cl, revision);
    }
    vesk_project_save_cl(project, cl);
    vesk_client_request_reconcile(client, Vesk_Reconcile_Type::PATHS, false, nullptr);
    Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist_with_cl_id(client->workspace.get(), cl_id);
    if (ws_cl && ws_cl->ui.shelf_cache) vesk_workspace_rebuild_shelf_cache(client->workspace.get(), project, ws_cl);
    shelve_synced(client, cl, asked);
    return true;
}

}  // namespace

bool vesk_client_handle_sync_response(Vesk_Client *client, Vesk_Command_Request &request,
                                      Vesk_Command_Response &response) {
    if (!answers(request, response)) return true;
    switch (response.type) {
    case Vesk_Command_Type::ADMIN_LOG_SYNC: return handle_admin_log_sync(client, request, response);
    case Vesk_Command_Type::PROJECT_SYNC: return handle_project_sync(client, request, response);
    case Vesk_Command_Type::SHELVE_SYNC: return handle_shelve_sync(client, request, response);
    default: break;
    }
    assert_and_break(false, "% is not a sync response", vesk_command_type_tprint(response.type));
    return true;
}
