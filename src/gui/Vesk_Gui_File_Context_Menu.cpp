// The file context menu of workspace file rows ("ui-file-context-menu") and its "Diff" submenu. It
// acts on the hovered file and on the workspace's GUI selection; which entries it shows, and
// which are enabled, comes from `vesk_gui_file_menu_entries`. Everything is worked out again each
// frame from the workspace; the menu keeps nothing.
#include <imgui.h>

#include <algorithm>
#include <string>

#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Get.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Client_Shelve.h"
#include "gui/Vesk_Gui.h"
#include "gui/Vesk_Gui_Menus.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "client/Vesk_Client_Reconcile.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Lock.h"
#include "store/Vesk_Project.h"
#include "wire/Vesk_Connection.h"
#include "workspace/Vesk_Conflict_Db.h"
#include "workspace/Vesk_Merge_Db.h"
#include "workspace/Vesk_Rule_Files.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_History.h"
#include "workspace/Vesk_Workspace_Temp.h"
#include "workspace/Vesk_Workspace_Ui.h"
#include "workspace/Vesk_Workspace_Write.h"

// =================================================================================================
// Helpers
// =================================================================================================

// The file, then its changed parent folders up the tree (an added file takes its added folders).
static void move_file_and_dependencies_to_ws_cl(Vesk_Workspace *workspace, Vesk_Workspace_Changelist *ws_cl,
                                                Vesk_Workspace_File *ws_file) {
    for (Vesk_Workspace_File *node = ws_file; node && node != workspace->ws_file_db.root; node = node->parent) {
        if (node != ws_file && node->transient_data.status == Vesk_Workspace_File_Status::NONE) break;
        vesk_workspace_move_to_changelist(workspace, ws_cl, node);
    }
}

void vesk_gui_diff_all_with_changes(Vesk_Client *client, std::span<Vesk_Workspace_File *const> ws_files) {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    if (!branch) return;
    for (Vesk_Workspace_File *ws_file : ws_files) {
        if (ws_file->transient_data.status != Vesk_Workspace_File_Status::MOD) continue;
        const Vesk_Asset *asset = vesk_asset_db_get(branch, ws_file->db_fs_data.asset_id);
        if (!asset) continue;
        auto [revision, number] = vesk_asset_get_revision_for_workspace(asset, client->workspace.get());
        if (!revision) continue;
        vesk_client_queue_diff(client, asset->id, Vesk_Shelf_Id{revision->cl_id, revision->cl_revision}, Vesk_Shelf_Id{},
                               false, false);
    }
}

static bool is_root_rule_file(std::string_view relative_path) {
    return relative_path == ".vesk_ignore" || relative_path == ".vesk_locks";
}

static std::vector<uint32_t> selected_asset_ids(const Vesk_Workspace_Ui *ui) {
    std::vector<uint32_t> ids;
    for (const Vesk_Workspace_File *ws_file : ui->selected_ws_files)
        if (ws_file->db_fs_data.asset_id) ids.push_back(ws_file->db_fs_data.asset_id);
    return ids;
}

// =================================================================================================
// Diff submenu
// =================================================================================================

struct Diff_Context {
    Vesk_Branch *branch = nullptr;  // whose asset history is offered
    const Vesk_Asset *asset = nullptr;
    Vesk_Changelist *shelf_cl = nullptr;  // the hovered shelf's changelist when it is shelved
    bool has_compare = false;
    int64_t compare_size = 0;
    uint64_t compare_checksum = 0;
    Vesk_Shelf_Id history_left;  // the history view's revision at the hovered shelf
    bool has_history_left = false;
};

// Whether the submenu is offered, and what it compares with.
static bool diff_context(Vesk_Client *client, Vesk_Project *project, Vesk_Branch *ws_branch, Vesk_Workspace_Ui *ui,
                         Vesk_Workspace_File *ws_file, Diff_Context &ctx) {
    if (!ws_branch || !project) return false;
    Vesk_Shelf_Id shelf = ui->hovered_ws_file_shelf_id;
    bool is_history = ui->hovered_ws_file_is_history;
    ctx.branch = ws_branch;
    if (is_history) {
        const Vesk_Changelist_Entry *entry = shelf.cl_id ? vesk_project_get_cl_entry(project, shelf.cl_id) : nullptr;
        Vesk_Branch *branch = entry ? vesk_project_get_branch(project, entry->branch_id) : nullptr;
        if (!branch) return false;
        if (branch->load_state == Vesk_Branch_Load_State::NOT_LOADED)
            vesk_branch_init(branch, project, vesk_project_get_branch_path_talloc(project, branch->data.id));
        if (branch->load_state != Vesk_Branch_Load_State::LOADED) return false;
        ctx.branch = branch;
    }
    ctx.asset = vesk_asset_db_get(ctx.branch, ws_file->db_fs_data.asset_id);
    if (!ctx.asset) return false;
    size_t needed = ws_file->transient_data.status == Vesk_Workspace_File_Status::MOD ? 1 : 2;
    if (ctx.asset->revisions.size() < needed) return false;

    if (is_history) {
        auto [revision, number] = vesk_asset_get_revision_for_cl(ctx.asset, shelf.cl_id);
        if (revision) {
            ctx.has_compare = true;
            ctx.compare_size = revision->size;
            ctx.compare_checksum = revision->checksum;
            ctx.history_left = {revision->cl_id, revision->cl_revision};
            ctx.has_history_left = true;
        }
    } else {
        ctx.has_compare = true;
        ctx.compare_size = ws_file->db_fs_data.fs_data.size;
        ctx.compare_checksum = ws_file->db_fs_data.fs_data.checksum;
    }
    Vesk_Changelist *cl = shelf.cl_id ? vesk_project_get_cl(project, shelf.cl_id) : nullptr;
    if (cl && cl->state == Vesk_Changelist_State::SHELVED) {
        ctx.shelf_cl = cl;
        if (is_history)
            if (Vesk_Changelist_Revision *rev = vesk_project_load_cl_revision(project, cl, shelf.cl_revision))
                for (const Vesk_Asset_Change &change : rev->changes)
                    if (change.asset_id == ctx.asset->id) {
                        ctx.has_compare = true;
                        ctx.compare_size = change.size;
                        ctx.compare_checksum = change.checksum;
                    }
    }
    (void)client;
    return true;
}

static bool same(const Diff_Context &ctx, int64_t size, uint64_t checksum) {
    return ctx.has_compare && ctx.compare_size == size && ctx.compare_checksum == checksum;
}

static void diff_revision_item(Vesk_Client *client, const Diff_Context &ctx, uint32_t number, Vesk_Shelf_Id right) {
    const Vesk_Asset_Revision &revision = ctx.asset->revisions[number - 1];
    std::string_view label = same(ctx, revision.size, revision.checksum)
                                 ? vesk_tprint("#% (cl %, no differences)", number, revision.cl_id)
                                 : vesk_tprint("#% (cl %)", number, revision.cl_id);
    if (vesk_gui_menu_data_item(vesk_tprint("Diff/#%", number), label))
        vesk_client_queue_diff(client, ctx.asset->id, Vesk_Shelf_Id{revision.cl_id, revision.cl_revision}, right, false, false);
}

static void diff_submenu(Vesk_Client *client, Vesk_Project *project, Vesk_Branch *ws_branch, Vesk_Workspace_Ui *ui,
                         Vesk_Workspace_File *ws_file, const Vesk_Gui_Menu_Entries &e, const Diff_Context &ctx) {
    if (!vesk_gui_menu_begin(e, "Diff")) return;
    vesk_gui_menu_item(e, "Diff/No Tool", VESK_GUI_NO_DIFF_TOOL);
    if (vesk_gui_menu_item(e, "Diff/Built-in Diff")) {
        // The Diff panel follows the selected file.
        vesk_workspace_select(client->workspace.get(), ws_file, Vesk_Selection_Mode::SELECT_ONE);
        if (vesk_gui) vesk_gui->panels.diff_open = true;
    }
    if (vesk_gui_menu_find(e, "Diff/No Tool")) {
        ImGui::EndMenu();
        return;
    }
    bool is_history = ui->hovered_ws_file_is_history;
    Vesk_Shelf_Id right = is_history ? ui->hovered_ws_file_shelf_id : Vesk_Shelf_Id{};
    if (ctx.shelf_cl) {
        for (uint32_t r = ctx.shelf_cl->num_revisions; r >= 1; r--) {
            Vesk_Changelist_Revision *rev = vesk_project_load_cl_revision(project, ctx.shelf_cl, r);
            if (!rev) continue;
            for (const Vesk_Asset_Change &change : rev->changes) {
                if (change.asset_id != ctx.asset->id) continue;
                std::string_view label = same(ctx, change.size, change.checksum)
                                             ? vesk_tprint("Shelf %#% (no differences)", ctx.shelf_cl->id, r)
                                             : vesk_tprint("Shelf %#%", ctx.shelf_cl->id, r);
                if (vesk_gui_menu_data_item(vesk_tprint("Diff/Shelf %", r), label))
                    vesk_client_queue_diff(client, ctx.asset->id, Vesk_Shelf_Id{ctx.shelf_cl->id, r}, right, false, false);
            }
        }
    }
    // The local file against the history's version; without one there is nothing to compare.
    if (is_history && ctx.has_history_left) {
        const Vesk_Workspace_File_Fs_Data &fs = ws_file->db_fs_data.fs_data;
        std::string_view label = same(ctx, fs.size, fs.checksum) ? "Local (no differences)" : "Local";
        if (vesk_gui_menu_data_item("Diff/Local", label))
            vesk_client_queue_diff(client, ctx.asset->id, ctx.history_left, Vesk_Shelf_Id{}, false, false);
    }
    uint32_t count = (uint32_t)ctx.asset->revisions.size();
    uint32_t direct = std::min<uint32_t>(count, 10);
    for (uint32_t n = count; n > count - direct; n--) diff_revision_item(client, ctx, n, right);
    if (count > direct && ImGui::BeginMenu("Older")) {
        for (uint32_t n = count - direct; n >= 1; n--) diff_revision_item(client, ctx, n, right);
        ImGui::EndMenu();
    }
    // Every selected modified file against the revision the workspace holds.
    bool any_mod = false;
    for (Vesk_Workspace_File *selected : ui->selected_ws_files)
        any_mod = any_mod || selected->transient_data.status == Vesk_Workspace_File_Status::MOD;
    if (ws_file->transient_data.status == Vesk_Workspace_File_Status::MOD && ui->selected_ws_files.size() >= 2 && any_mod &&
        vesk_gui_menu_data_item("Diff/All Selected With Changes", "All Selected With Changes"))
        vesk_gui_diff_all_with_changes(client, std::vector<Vesk_Workspace_File *>(ui->selected_ws_files));
    (void)ws_branch;
    ImGui::EndMenu();
}

// =================================================================================================
// The menu
// =================================================================================================

static void confirmed_get_theirs(Vesk_Client *client, const Vesk_Gui_Confirmed_Args &args) {
    Vesk_Conflict_Resolve resolve{args.asset_ids, Vesk_Conflict_State::RESOLVED_THEIRS};
    vesk_client_queue_resolve_conflicts(client, &resolve);
}

static void copy_menu_not_available_locally(Vesk_Client *client, Vesk_Project *project, Vesk_Branch *branch,
                                            Vesk_Workspace_File *ws_file, const Vesk_Gui_Menu_Entries &e) {
    uint32_t asset_id = ws_file->db_fs_data.asset_id;
    std::string_view relative_path =
        project && branch ? vesk_build_true_relative_path_talloc(asset_id, project, branch, 0, 0) : std::string_view{};
    if (vesk_gui_menu_item(e, "History")) vesk_file_window_open(client->session_id, asset_id);
    if (vesk_gui_menu_begin(e, "Copy")) {
        if (vesk_gui_menu_item(e, "Copy/Full Path")) vesk_gui_copy_to_clipboard(vesk_tprint("%0%", client->workspace->path, relative_path));
        if (vesk_gui_menu_item(e, "Copy/Relative Path")) vesk_gui_copy_to_clipboard(relative_path);
        if (vesk_gui_menu_item(e, "Copy/Asset Name")) {
            const Vesk_Asset *asset = branch ? vesk_asset_db_get(branch, asset_id) : nullptr;
            if (asset && !asset->names.empty()) vesk_gui_copy_to_clipboard(vesk_asset_get_true_name_no_alloc(asset, 0));
        }
        ImGui::EndMenu();
    }
    std::string_view navigator = vesk_os_navigator(client->app->preferences);
    if (vesk_gui_menu_item(e, "Show In", vesk_tprint("Show In %", navigator)))
        vesk_open_os_navigator(client->app->preferences, vesk_tprint("%0%", client->workspace->path, relative_path));
}

void vesk_gui_file_context_menu_render(Vesk_Client *client, bool allow_commit, int64_t should_be_in_ws_cl_id) {
    if (!ImGui::BeginPopup("ui-file-context-menu")) return;
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Workspace_Ui *ui = workspace ? workspace->ui.get() : nullptr;
    Vesk_Workspace_File *ws_file = ui ? ui->hovered_ws_file : nullptr;
    if (!ws_file) {  // the file's node went (a reconcile rebuilt it): nothing left to act on
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    const Vesk_App_Preferences &preferences = client->app->preferences;
    bool authenticated = client->connection->state == Vesk_Connection_State::AUTHENTICATED;

    Vesk_Gui_File_Menu_Input in;
    in.not_available_locally = ws_file == &ui->hovered_ws_file_not_available_locally;
    in.is_folder = ws_file->is_directory;
    in.asset_id = ws_file->db_fs_data.asset_id;
    if (in.not_available_locally) {
        std::string_view relative_path =
            project && branch ? vesk_build_true_relative_path_talloc(in.asset_id, project, branch, 0, 0) : std::string_view{};
        Vesk_Ws_Path_Stat stat;
        std::string reason;
        in.exists_on_disk = !relative_path.empty() && vesk_ws_stat(workspace->path, relative_path, stat, reason) &&
                            stat.kind != Vesk_Ws_Path_Kind::MISSING;
        Vesk_Gui_Menu_Entries e = vesk_gui_file_menu_entries(in);
        copy_menu_not_available_locally(client, project, branch, ws_file, e);
        ImGui::EndPopup();
        return;
    }

    Vesk_Conflict conflict = vesk_conflict_db_get(workspace->conflict_db, ws_file);
    Vesk_Workspace_Changelist *hovered_ws_cl = vesk_gui_hovered_ws_cl(workspace);
    int64_t row_ws_cl_id = hovered_ws_cl ? hovered_ws_cl->id : ws_file->transient_data.ws_cl_id;
    in.status = ws_file->transient_data.status;
    in.conflict_state = conflict.state;
    in.has_merges = !vesk_merge_db_get(workspace->merge_db, ws_file).empty();
    in.allow_commit = allow_commit;
    in.should_be_in_ws_cl_id = should_be_in_ws_cl_id;
    in.belongs_in_ws_cl = vesk_ws_file_should_be_in_ws_cl(workspace, ws_file);
    in.lock_flags = ws_file->transient_data.lock_flags;
    in.authenticated = authenticated;
    in.num_selected = (int64_t)ui->selected_ws_files.size();
    in.is_rule_file = is_root_rule_file(ws_file->relative_path);

    // The "Shelf" submenu's target changelist.
    Vesk_Workspace_Changelist *shelf_target = nullptr;
    if (should_be_in_ws_cl_id != 0) {
        bool row_in_target = row_ws_cl_id == should_be_in_ws_cl_id;
        bool missing_locally = row_ws_cl_id != 0 && ws_file->transient_data.ws_cl_id == 0;
        shelf_target = vesk_workspace_get_changelist(workspace, should_be_in_ws_cl_id);
        in.shelf_menu = row_in_target || missing_locally;
        in.shelf_unshelve = row_in_target && shelf_target && missing_locally;
        in.shelf_remove = row_in_target && shelf_target;
    } else if (row_ws_cl_id != 0 && project) {
        shelf_target = vesk_workspace_get_changelist(workspace, row_ws_cl_id);
        Vesk_Changelist *cl = shelf_target && shelf_target->shelf_id.cl_id ? vesk_project_get_cl(project, shelf_target->shelf_id.cl_id) : nullptr;
        Vesk_Changelist_Revision *rev = cl ? vesk_project_load_cl_revision(project, cl, shelf_target->shelf_id.cl_revision) : nullptr;
        bool holds = false;
        if (rev)
            for (const Vesk_Asset_Change &change : rev->changes) holds = holds || change.asset_id == in.asset_id;
        in.shelf_menu = holds;
        in.shelf_remove = holds;
    }
    Diff_Context diff;
    in.diff_available = in.asset_id != 0 && diff_context(client, project, branch, ui, ws_file, diff);
    in.has_diff_tool = !preferences.merge_app_path.empty();
    Vesk_Gui_Menu_Entries e = vesk_gui_file_menu_entries(in);
    std::vector<Vesk_Workspace_File *> selection = ui->selected_ws_files;  // entries below may change it

    // ---- Changes
    if (vesk_gui_menu_item(e, "Commit...")) {
        Vesk_Workspace_Changelist *ws_cl = vesk_workspace_create_changelist(workspace, false);
        int64_t new_id = ws_cl->id;
        for (Vesk_Workspace_File *selected : selection) move_file_and_dependencies_to_ws_cl(workspace, ws_cl, selected);
        vesk_workspace_sanitize_ws_cl(workspace, ws_cl);
        vesk_workspace_save_changelists(workspace, project, branch);
        vesk_gui_shelve_window_open(client, new_id, true);
    }
    if (vesk_gui_menu_begin(e, "Shelf")) {
        std::vector<uint32_t> ids = selected_asset_ids(ui);
        if (vesk_gui_menu_item(e, "Shelf/Unshelve") && shelf_target)
            vesk_gui_unshelve_asking(client, project, shelf_target->shelf_id, ids);
        if (vesk_gui_menu_item(e, "Shelf/Remove From Shelf") && shelf_target && shelf_target->shelf_id.cl_id && project &&
            !ids.empty())
            vesk_client_queue_shelf_remove(client, vesk_tprint("%", project->data.id), shelf_target->shelf_id.cl_id,
                                           std::span<const uint32_t>(ids));
        ImGui::EndMenu();
    }
    if (vesk_gui_menu_item(e, "Revert...")) vesk_gui_revert_window_open(client);

    // ---- Conflicts
    if (vesk_gui_menu_begin(e, "Resolve Conflicts")) {
        if (vesk_gui_menu_item(e, "Resolve Conflicts/Open Window...")) vesk_gui_resolve_conflicts_window_open(client, selection);
        if (gui_is_item_hovered_for_tooltip()) gui_set_tooltip("Open a resolve conflicts window with all selected files.");
        if (vesk_gui_menu_item(e, "Resolve Conflicts/Manually..."))
            vesk_client_queue_resolve_conflict(client, in.asset_id, Vesk_Conflict_State::RESOLVED_MANUAL);
        if (gui_is_item_hovered_for_tooltip())
            gui_set_tooltip("Launch merge application to manually resolve this\nconflict for the hovered file.");
        if (vesk_gui_menu_item(e, "Resolve Conflicts/Keep Ours"))
            vesk_client_queue_resolve_conflicts(client, selection, Vesk_Conflict_State::RESOLVED_OURS);
        if (gui_is_item_hovered_for_tooltip())
            gui_set_tooltip("Choose to keep the current version on our workspace\nfor all selected files.");
        if (vesk_gui_menu_item(e, "Resolve Conflicts/Get Theirs")) {
            Vesk_Gui_Confirmed_Args args;
            args.asset_ids = selected_asset_ids(ui);
            vesk_gui_confirm_replace(client,
                                     vesk_print("Getting their versions replaces % selected file(s) with the server's "
                                                "version.\nYour local changes of them will be lost.",
                                                args.asset_ids.size()),
                                     confirmed_get_theirs, args);
        }
        if (gui_is_item_hovered_for_tooltip())
            gui_set_tooltip("Choose to discard all our selected files and get their\nversions from the server.");
        if (vesk_gui_menu_item(e, "Resolve Conflicts/Reset"))
            vesk_client_queue_resolve_conflicts(client, selection, Vesk_Conflict_State::NEEDS_RESOLVING);
        if (gui_is_item_hovered_for_tooltip())
            gui_set_tooltip("Discard conflict resolution (i.e. go back to our version)\nfor all selected files.");
        ImGui::EndMenu();
    }

    // ---- Move To
    if (vesk_gui_menu_begin(e, "Move To")) {
        int64_t target_id = 0;
        if (vesk_gui_menu_item(e, "Move To/New Changelist")) target_id = vesk_workspace_create_changelist(workspace, false)->id;
        for (Vesk_Workspace_Changelist &ws_cl : workspace->ws_changelists) {
            if (ws_cl.id == ws_file->transient_data.ws_cl_id) continue;
            if (vesk_gui_menu_data_item(vesk_tprint("Move To/%", ws_cl.id), vesk_gui_ws_cl_get_comment_talloc(&ws_cl)))
                target_id = ws_cl.id;
        }
        if (Vesk_Workspace_Changelist *target = target_id ? vesk_workspace_get_changelist(workspace, target_id) : nullptr) {
            for (Vesk_Workspace_File *selected : selection) vesk_workspace_move_to_changelist(workspace, target, selected);
            if (target->shelf_id.cl_id && project) vesk_workspace_rebuild_shelf_cache(workspace, project, target);
            vesk_workspace_save_changelists(workspace, project, branch);
        }
        ImGui::EndMenu();
    }

    // ---- Locks, history, diff
    if (vesk_gui_menu_item(e, "Unlock")) vesk_client_request_unlock(client, std::span<Vesk_Workspace_File *const>(&ws_file, 1));
    if (vesk_gui_menu_item(e, "Request Lock Ownership")) vesk_client_ask_lock(client, in.asset_id);
    if (vesk_gui_menu_item(e, "Lock"))
        vesk_client_request_lock(client, std::span<Vesk_Workspace_File *const>(&ws_file, 1), Vesk_Lock_Request_Type::MANUAL);
    if (vesk_gui_menu_item(e, "Unlock...")) vesk_gui_unlock_window_open(client);
    if (vesk_gui_menu_item(e, "Lock...")) vesk_gui_lock_window_open(client);
    if (vesk_gui_menu_item(e, "History")) vesk_file_window_open(client->session_id, in.asset_id);
    diff_submenu(client, project, branch, ui, ws_file, e, diff);

    // ---- Copy
    std::string_view relative_path = ws_file->relative_path;
    if (vesk_gui_menu_begin(e, "Copy")) {
        if (vesk_gui_menu_item(e, "Copy/Full Path")) vesk_gui_copy_to_clipboard(vesk_tprint("%0%", workspace->path, relative_path));
        if (vesk_gui_menu_item(e, "Copy/Relative Path")) vesk_gui_copy_to_clipboard(relative_path);
        if (vesk_gui_menu_item(e, "Copy/Name")) vesk_gui_copy_to_clipboard(ws_file->name);
        if (vesk_gui_menu_item(e, "Copy/Id")) vesk_gui_copy_to_clipboard(vesk_tprint("%", in.asset_id));
        if (vesk_gui_menu_item(e, "Copy/Size")) vesk_gui_copy_to_clipboard(vesk_tprint("%", ws_file->db_fs_data.fs_data.size));
        if (vesk_gui_menu_item(e, "Copy/Checksum"))
            vesk_gui_copy_to_clipboard(vesk_tprint("%", ws_file->db_fs_data.fs_data.checksum));
        if (vesk_gui_menu_item(e, "Copy/Locks"))
            if (Vesk_Lock *lock = branch ? vesk_branch_get_lock(branch, in.asset_id) : nullptr)
                vesk_gui_copy_to_clipboard(vesk_lock_tprint(*lock, client->user_db, -1));
        ImGui::EndMenu();
    }

    // ---- Ignore
    if (vesk_gui_menu_begin(e, "Ignore")) {
        std::vector<std::string> rules = vesk_gui_ignore_rules(relative_path, ws_file->name, ws_file->is_directory);
        for (size_t i = 0; i < rules.size(); i++) {
            if (vesk_gui_menu_data_item(vesk_tprint("Ignore/%", i), rules[i]) && vesk_ws_file_db_add_ignore(workspace, rules[i]))
                vesk_client_request_reconcile(client, Vesk_Reconcile_Type::FULL, false, nullptr);
        }
        ImGui::EndMenu();
    }
    ImGui::Separator();

    // ---- Open, show, delete
    if (vesk_gui_menu_begin(e, "Open With")) {
        bool any = false, default_shown = false;
        std::string_view full_path = vesk_tprint("%0%", workspace->path, relative_path);
        for (size_t i = 0; i < preferences.open_with_entries.size(); i++) {
            const Vesk_App_Open_With &entry = preferences.open_with_entries[i];
            if (entry.path.empty()) continue;
            std::string_view label = vesk_app_open_with_tprint(entry);
            if (!default_shown && vesk_is_default_open_with(entry, relative_path)) {
                label = vesk_tprint("% (default)", label);
                default_shown = true;
            }
            any = true;
            if (vesk_gui_menu_data_item(vesk_tprint("Open With/%", i), label)) vesk_launch_open_with(entry, full_path);
        }
        if (any) ImGui::Separator();
        if (vesk_gui_menu_data_item("Open With/Configure...", "Configure...") && vesk_gui) vesk_gui->panels.preferences_open = true;
        ImGui::EndMenu();
    }
    if (vesk_gui_menu_item(e, "Show In Files")) {
        vesk_workspace_select(workspace, ws_file, Vesk_Selection_Mode::SELECT_ONE);
        vesk_workspace_ui_set_scroll_to(workspace, ws_file);
    }
    if (vesk_gui_menu_item(e, "Show In", vesk_tprint("Show In %", vesk_os_navigator(preferences))))
        vesk_open_os_navigator(preferences, vesk_tprint("%0%", workspace->path, relative_path));
    ImGui::Separator();
    if (vesk_gui_menu_item(e, "Delete...")) vesk_gui_delete_window_open(client);
    ImGui::EndPopup();
}
