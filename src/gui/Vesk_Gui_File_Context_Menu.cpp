// The file context menu of workspace file rows ("ui-file-context-menu") and its "Diff" submenu. It
// acts on the hovered file and on the workspace's GUI selection; which entries it shows, and
// which are enabled, comes from `vesk_gui_file_menu_entries`. It reads the session's view and
// writes nothing but the workspace's GUI record: every change a choice makes is a queued request
// (a changelist made, files moved, a rule added, a lock asked for) or a window or question asked of
// the frame. What the menu needs to know of the disk (whether a file that is not in the workspace
// exists at its path) is looked at once when the menu opens for that file, never every frame.
#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/Vesk_App.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "client/Vesk_Client_Requests.h"
#include "gui/Vesk_Gui_Changes_Panel.h"
#include "gui/Vesk_Gui_Frame.h"
#include "gui/Vesk_Gui_Menus.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Lock.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"
#include "workspace/Vesk_Conflict_Db.h"
#include "workspace/Vesk_Merge_Db.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_History.h"
#include "workspace/Vesk_Workspace_Ui.h"
#include "workspace/Vesk_Workspace_Write.h"

// =================================================================================================
// Helpers
// =================================================================================================

std::vector<std::string> vesk_gui_paths_of(std::span<Vesk_Workspace_File *const> ws_files) {
    // Copies the paths into strings of their own, so a request or a window ask can outlive the
    // file nodes.
    std::vector<std::string> paths;
    paths.reserve(ws_files.size());
    for (const Vesk_Workspace_File *ws_file : ws_files) paths.emplace_back(ws_file->relative_path);
    return paths;
}

// Queues one diff for each modified file, with the revision the workspace holds on the left and an
// empty shelf id, which stands for the local file, on the right. Files in another status, or
// without an asset or such a revision, are passed over silently.
void vesk_gui_diff_all_with_changes(Vesk_Gui_Session &session, std::span<Vesk_Workspace_File *const> ws_files) {
    if (!session.branch) return;
    for (const Vesk_Workspace_File *ws_file : ws_files) {
        if (ws_file->transient_data.status != Vesk_Workspace_File_Status::MOD) continue;
        const Vesk_Asset *asset = vesk_asset_db_get(session.branch, ws_file->db_fs_data.asset_id);
        if (!asset) continue;
        auto [revision, number] = vesk_asset_get_revision_for_workspace(asset, session.workspace);
        if (!revision) continue;
        vesk_client_queue_diff(session.client, asset->id, Vesk_Shelf_Id{revision->cl_id, revision->cl_revision},
                               Vesk_Shelf_Id{}, false, false);
    }
}

// The whole relative path is compared, so only the files directly in the workspace root match;
// "sub/.vesk_ignore" does not.
static bool is_root_rule_file(std::string_view relative_path) {
    return relative_path == ".vesk_ignore" || relative_path == ".vesk_locks";
}

// Files without an asset (id 0) are left out, so the result can be shorter than the selection, or
// empty. The questions below count these ids, not the selected files.
static std::vector<uint32_t> selected_asset_ids(const Vesk_Workspace_Ui *ui) {
    std::vector<uint32_t> ids;
    for (const Vesk_Workspace_File *ws_file : ui->selected_ws_files)
        if (ws_file->db_fs_data.asset_id) ids.push_back(ws_file->db_fs_data.asset_id);
    return ids;
}

// The files a commit of the selection moves into its changelist (each selected file, and the new
// folders above it that go along), with the changelist each is in now.
static void commit_moves(std::span<Vesk_Workspace_File *const> selection, std::vector<std::string> &paths,
                         std::vector<int64_t> &from_ws_cl_ids) {
    for (const Vesk_Workspace_File *selected : selection) {
        // Climbs from the selected file to the folders above it and ends before the root, which
        // has no parent. The first folder without a change of its own stops the climb, while a
        // node in no changelist is only skipped. For new files "a/b/x" and "a/b/y" with "a/b/" new
        // too and "a/" unchanged, the result is x, "a/b/" and y: the second climb finds the folder
        // already listed.
        for (const Vesk_Workspace_File *node = selected; node && node->parent; node = node->parent) {
            if (node != selected && node->transient_data.status == Vesk_Workspace_File_Status::NONE) break;
            if (node->transient_data.ws_cl_id == 0) continue;
            if (std::find(paths.begin(), paths.end(), node->relative_path) != paths.end()) continue;
            // The two vectors grow together: entry i of `from_ws_cl_ids` is the changelist that
            // entry i of `paths` is in now.
            paths.emplace_back(node->relative_path);
            from_ws_cl_ids.push_back(node->transient_data.ws_cl_id);
        }
    }
}

// Whether something is at the path of a file the workspace does not hold: looked at once for each
// path the menu is opened on.
static bool menu_path_exists_on_disk(std::string_view workspace_path, std::string_view relative_path) {
    static std::string looked_at;
    static bool exists = false;
    // Workspace and relative path together form the key, so the same file name in another
    // workspace is looked at anew. Only the last key is remembered: the answer stands until
    // another path is asked for, which spares the disk while the menu is drawn frame after frame.
    std::string key = vesk_print("%0%", workspace_path, relative_path);
    if (key == looked_at) return exists;
    looked_at = key;
    Vesk_Ws_Path_Stat stat;
    std::string reason;
    // An empty path or a failed look counts as nothing there.
    exists = !relative_path.empty() && vesk_ws_stat(workspace_path, relative_path, stat, reason) &&
             stat.kind != Vesk_Ws_Path_Kind::MISSING;
    return exists;
}

// =================================================================================================
// Diff submenu
// =================================================================================================

struct Diff_Context {
    Vesk_Branch *branch = nullptr;  // whose asset history is offered
    const Vesk_Asset *asset = nullptr;
    Vesk_Changelist *shelf_cl = nullptr;  // the hovered shelf's changelist when it is shelved
    // Size and checksum of the version the menu was opened on, which `same` holds against each
    // entry. While `has_compare` is false, no entry is marked as having no differences.
    bool has_compare = false;
    int64_t compare_size = 0;
    uint64_t compare_checksum = 0;
    Vesk_Shelf_Id history_left;  // the history view's revision at the hovered shelf
    bool has_history_left = false;
};

// Whether the submenu is offered, and what it compares with. A history row of another branch reads
// that branch's records, loaded once into the replica's cache.
static bool diff_context(Vesk_Gui_Session &session, const Vesk_Workspace_File *ws_file, Diff_Context &ctx) {
    // A false return can leave `ctx` partly filled; `file_menu_facts` then passes `diff_available`
    // as false.
    Vesk_Project *project = session.project;
    if (!session.branch || !project) return false;
    const Vesk_Workspace_Ui *ui = session.ui;
    Vesk_Shelf_Id shelf = ui->hovered_ws_file_shelf_id;
    bool is_history = ui->hovered_ws_file_is_history;
    ctx.branch = session.branch;
    if (is_history) {
        const Vesk_Changelist_Entry *entry = shelf.cl_id ? vesk_project_get_cl_entry(project, shelf.cl_id) : nullptr;
        Vesk_Branch *branch = entry ? vesk_project_get_branch(project, entry->branch_id) : nullptr;
        if (!branch) return false;
        // Loading is tried only from NOT_LOADED, so a branch whose load ended in some other state
        // is not loaded again on each frame the menu is open. The state is read again afterwards
        // because the load need not end in LOADED.
        if (branch->load_state == Vesk_Branch_Load_State::NOT_LOADED)
            vesk_branch_init(branch, project, vesk_project_get_branch_path_talloc(project, branch->data.id));
        if (branch->load_state != Vesk_Branch_Load_State::LOADED) return false;
        ctx.branch = branch;
    }
    ctx.asset = vesk_asset_db_get(ctx.branch, ws_file->db_fs_data.asset_id);
    if (!ctx.asset) return false;
    // A modified file can be compared with a single revision, since the local version is the other
    // side. An unmodified one needs two revisions before there is something different to offer.
    size_t needed = ws_file->transient_data.status == Vesk_Workspace_File_Status::MOD ? 1 : 2;
    if (ctx.asset->revisions.size() < needed) return false;

    if (is_history) {
        // A history row stands for a revision, so that revision is what the entries are compared
        // with, and it becomes the left side for "Local". When the changelist has no revision of
        // the asset, both flags stay false here; a shelf below can still supply the compare
        // values.
        auto [revision, number] = vesk_asset_get_revision_for_cl(ctx.asset, shelf.cl_id);
        if (revision) {
            ctx.has_compare = true;
            ctx.compare_size = revision->size;
            ctx.compare_checksum = revision->checksum;
            ctx.history_left = {revision->cl_id, revision->cl_revision};
            ctx.has_history_left = true;
        }
    } else {
        // Outside the history the row stands for the file in the workspace, so its local size and
        // checksum are used.
        ctx.has_compare = true;
        ctx.compare_size = ws_file->db_fs_data.fs_data.size;
        ctx.compare_checksum = ws_file->db_fs_data.fs_data.checksum;
    }
    Vesk_Changelist *cl = shelf.cl_id ? vesk_project_get_cl(project, shelf.cl_id) : nullptr;
    // Only a changelist still in the SHELVED state gets shelf entries. For a history row the
    // shelved change of this asset then replaces the compare values set above, because the row
    // shows the shelved version. `history_left` is not touched by this.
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
    return true;
}

static bool same(const Diff_Context &ctx, int64_t size, uint64_t checksum) {
    // Equal size and checksum are taken as equal content; no file is read while the menu is drawn.
    return ctx.has_compare && ctx.compare_size == size && ctx.compare_checksum == checksum;
}

static void diff_revision_item(Vesk_Gui_Session &session, const Diff_Context &ctx, uint32_t number, Vesk_Shelf_Id right) {
    // Revision numbers start at 1 and the vector at 0, so #1 is `revisions[0]`. The caller must
    // pass a number from 1 to the count of revisions.
    const Vesk_Asset_Revision &revision = ctx.asset->revisions[number - 1];
    std::string_view label = same(ctx, revision.size, revision.checksum)
                                 ? vesk_tprint("#% (cl %, no differences)", number, revision.cl_id)
                                 : vesk_tprint("#% (cl %)", number, revision.cl_id);
    // The first text identifies the item and the second is what the user reads, so the identity
    // stays the same whether or not "no differences" is shown.
    if (vesk_gui_menu_data_item(vesk_tprint("Diff/#%", number), label))
        vesk_client_queue_diff(session.client, ctx.asset->id, Vesk_Shelf_Id{revision.cl_id, revision.cl_revision}, right,
                               false, false);
}

static void diff_submenu(Vesk_Gui_Session &session, Vesk_Workspace_File *ws_file, const Vesk_Gui_Menu_Entries &e,
                         const Diff_Context &ctx) {
    // When the submenu is not open, nothing was begun and `EndMenu` must not be called.
    if (!vesk_gui_menu_begin(e, "Diff")) return;
    Vesk_Workspace_Ui *ui = session.ui;
    // Without a diff tool the entries below cannot show anything: the menu says so and offers the
    // built-in diff of the local changes.
    if (session.app->preferences.merge_app_path.empty()) {
        std::string_view note = "No diff tool is set (File > Preferences).";
        ImGui::TextDisabled("%s", note.data());
        vesk_gui_test_item("Diff/no-tool", note);
        bool changed = ws_file->transient_data.status == Vesk_Workspace_File_Status::MOD;
        if (vesk_gui_menu_data_item("Diff/Built-in", "Built-in Diff of the Local Changes", changed)) {
            // The hovered file becomes the only selected one before the panel is asked for, so
            // that a wider selection does not remain. The panel is not opened here: the flag asks
            // the frame's shell for it.
            vesk_workspace_select(*ui, ws_file, Vesk_Selection_Mode::SELECT_ONE);
            session.frame->shell.open_diff_panel = true;
        }
        if (!changed && gui_is_item_hovered_for_tooltip()) gui_set_tooltip("The file has no local changes.");
        ImGui::Separator();
    }
    bool is_history = ui->hovered_ws_file_is_history;
    // The right side of the shelf and revision entries. An empty id stands for the local file; a
    // history row puts its own version there instead.
    Vesk_Shelf_Id right = is_history ? ui->hovered_ws_file_shelf_id : Vesk_Shelf_Id{};
    if (ctx.shelf_cl) {
        // Newest shelf revision first. The counter is unsigned, and the loop ends when it reaches
        // 0, before another decrement could wrap it. Revisions that cannot be loaded, or that do
        // not touch this asset, give no entry.
        for (uint32_t r = ctx.shelf_cl->num_revisions; r >= 1; r--) {
            Vesk_Changelist_Revision *rev = vesk_project_load_cl_revision(session.project, ctx.shelf_cl, r);
            if (!rev) continue;
            for (const Vesk_Asset_Change &change : rev->changes) {
                if (change.asset_id != ctx.asset->id) continue;
                std::string_view label = same(ctx, change.size, change.checksum)
                                             ? vesk_tprint("Shelf %#% (no differences)", ctx.shelf_cl->id, r)
                                             : vesk_tprint("Shelf %#%", ctx.shelf_cl->id, r);
                if (vesk_gui_menu_data_item(vesk_tprint("Diff/Shelf %", r), label))
                    vesk_client_queue_diff(session.client, ctx.asset->id, Vesk_Shelf_Id{ctx.shelf_cl->id, r}, right, false,
                                           false);
            }
        }
    }
    // The local file against the history's version; without one there is nothing to compare.
    if (is_history && ctx.has_history_left) {
        // Here the local file is the right side and its own size and checksum are tested, so "no
        // differences" means that it equals the version of the history row.
        const Vesk_Workspace_File_Fs_Data &fs = ws_file->db_fs_data.fs_data;
        std::string_view label = same(ctx, fs.size, fs.checksum) ? "Local (no differences)" : "Local";
        if (vesk_gui_menu_data_item("Diff/Local", label))
            vesk_client_queue_diff(session.client, ctx.asset->id, ctx.history_left, Vesk_Shelf_Id{}, false, false);
    }
    uint32_t count = (uint32_t)ctx.asset->revisions.size();
    // The newest ten revisions stand in the submenu itself and the rest under "Older". With 13
    // revisions, `direct` is 10: this loop lists #13 down to #4 and the one below #3 down to #1.
    // `diff_context` has made sure that there is at least one.
    uint32_t direct = std::min<uint32_t>(count, 10);
    for (uint32_t n = count; n > count - direct; n--) diff_revision_item(session, ctx, n, right);
    if (count > direct) {
        if (ImGui::BeginMenu("Older")) {
            for (uint32_t n = count - direct; n >= 1; n--) diff_revision_item(session, ctx, n, right);
            ImGui::EndMenu();
        } else {
            vesk_gui_test_item("Diff/Older", "Older");
        }
    }
    // Every selected modified file against the revision the workspace holds.
    bool any_mod = false;
    for (const Vesk_Workspace_File *selected : ui->selected_ws_files)
        any_mod = any_mod || selected->transient_data.status == Vesk_Workspace_File_Status::MOD;
    // The order of the conditions matters: `vesk_gui_menu_data_item` draws the entry, so it comes
    // last and is reached only when the hovered file is modified and at least two files are
    // selected.
    if (ws_file->transient_data.status == Vesk_Workspace_File_Status::MOD && ui->selected_ws_files.size() >= 2 && any_mod &&
        vesk_gui_menu_data_item("Diff/All Selected With Changes", "All Selected With Changes"))
        vesk_gui_diff_all_with_changes(session, std::vector<Vesk_Workspace_File *>(ui->selected_ws_files));
    ImGui::EndMenu();
}

// =================================================================================================
// The menu's facts
// =================================================================================================

// What the menu knows of the hovered file, worked out once a frame from the session's view.
struct File_Menu {
    Vesk_Gui_Session *session = nullptr;
    Vesk_Workspace_File *ws_file = nullptr;
    Vesk_Gui_File_Menu_Input in;
    int64_t shelf_target_id = 0;  // the workspace changelist whose shelf the "Shelf" submenu acts on
    Diff_Context diff;
    std::vector<Vesk_Workspace_File *> selection;  // as it stood when the menu was drawn
    Vesk_Gui_Menu_Entries entries;
};

// The "Shelf" submenu's target changelist and whether it offers Unshelve or Remove.
static void file_menu_shelf_target(File_Menu &m, int64_t should_be_in_ws_cl_id, int64_t row_ws_cl_id) {
    const Vesk_Workspace *workspace = m.session->workspace;
    const Vesk_Workspace_File *ws_file = m.ws_file;
    Vesk_Gui_File_Menu_Input &in = m.in;
    if (should_be_in_ws_cl_id != 0) {
        // `row_in_target` says the row is drawn under the changelist it should be in,
        // `missing_locally` that the row has a changelist while the file itself is in none. Under
        // its changelist 7, a file in no changelist gets Unshelve and Remove; a file that is in 7
        // gets only Remove. Without the target changelist neither is offered.
        bool row_in_target = row_ws_cl_id == should_be_in_ws_cl_id;
        bool missing_locally = row_ws_cl_id != 0 && ws_file->transient_data.ws_cl_id == 0;
        const Vesk_Workspace_Changelist *target = vesk_workspace_get_changelist(workspace, should_be_in_ws_cl_id);
        m.shelf_target_id = target ? target->id : 0;
        in.shelf_menu = row_in_target || missing_locally;
        in.shelf_unshelve = row_in_target && target && missing_locally;
        in.shelf_remove = row_in_target && target;
        return;
    }
    // With no changelist given by the caller, the row's own one is the target. The submenu then
    // depends on whether the shelf revision the changelist points to really holds this asset, and
    // it offers only Remove. A missing changelist, shelf or revision leaves `holds` false and so
    // no submenu.
    Vesk_Project *project = m.session->project;
    if (row_ws_cl_id == 0 || !project) return;
    const Vesk_Workspace_Changelist *target = vesk_workspace_get_changelist(workspace, row_ws_cl_id);
    m.shelf_target_id = target ? target->id : 0;
    Vesk_Changelist *cl = target && target->shelf_id.cl_id ? vesk_project_get_cl(project, target->shelf_id.cl_id) : nullptr;
    const Vesk_Changelist_Revision *rev = cl ? vesk_project_load_cl_revision(project, cl, target->shelf_id.cl_revision) : nullptr;
    bool holds = false;
    if (rev)
        for (const Vesk_Asset_Change &change : rev->changes) holds = holds || change.asset_id == in.asset_id;
    in.shelf_menu = holds;
    in.shelf_remove = holds;
}

static void file_menu_facts(File_Menu &m, bool allow_commit, int64_t should_be_in_ws_cl_id) {
    const Vesk_Workspace *workspace = m.session->workspace;
    const Vesk_Workspace_Ui *ui = m.session->ui;
    Vesk_Workspace_File *ws_file = m.ws_file;
    Vesk_Gui_File_Menu_Input &in = m.in;
    Vesk_Conflict conflict = vesk_conflict_db_get(workspace->conflict_db, ws_file);
    const Vesk_Workspace_Changelist *hovered_ws_cl = vesk_gui_hovered_ws_cl(*m.session);
    // The changelist the row is drawn under goes before the one the file is in: the two can differ
    // when a file is shown as part of a shelf.
    int64_t row_ws_cl_id = hovered_ws_cl ? hovered_ws_cl->id : ws_file->transient_data.ws_cl_id;
    in.status = ws_file->transient_data.status;
    in.conflict_state = conflict.state;
    in.has_merges = !vesk_merge_db_get(workspace->merge_db, ws_file).empty();
    in.allow_commit = allow_commit;
    in.should_be_in_ws_cl_id = should_be_in_ws_cl_id;
    in.belongs_in_ws_cl = vesk_ws_file_should_be_in_ws_cl(workspace, ws_file);
    in.lock_flags = ws_file->transient_data.lock_flags;
    in.authenticated = vesk_gui_session_is_online(*m.session);
    in.num_selected = (int64_t)ui->selected_ws_files.size();
    in.is_rule_file = is_root_rule_file(ws_file->relative_path);
    file_menu_shelf_target(m, should_be_in_ws_cl_id, row_ws_cl_id);
    // `asset_id` must already be set by the caller. It is tested first, so a file without an asset
    // costs no look at branches or shelves.
    in.diff_available = in.asset_id != 0 && diff_context(*m.session, ws_file, m.diff);
    // Comes after all the inputs are set, since every section draws by these entries; an input
    // changed later would have no effect on them.
    m.entries = vesk_gui_file_menu_entries(in);
    // A copy, because entries such as "Show In Files" change the selection while the menu is still
    // being drawn.
    m.selection = ui->selected_ws_files;
}

// =================================================================================================
// The menu's sections
// =================================================================================================

// Commit, the shelf, revert.
static void file_menu_changes(File_Menu &m) {
    Vesk_Gui_Session &session = *m.session;
    const Vesk_Gui_Menu_Entries &e = m.entries;
    // The selection goes to a changelist of its own (with its new folders), then its commit window opens.
    if (vesk_gui_menu_item(e, "Commit...")) {
        Vesk_Gui_Window_Ask then;
        then.kind = Vesk_Gui_Window_Kind::SHELVE;
        then.is_commit = true;
        // Taken before the move is queued, while the nodes still show the changelists the files
        // come from. The window ask carries both lists along.
        commit_moves(m.selection, then.paths, then.from_ws_cl_ids);
        // Target 0 asks for a new changelist, as in "Move To/New Changelist". The window ask is
        // tied to this move request rather than raised at once.
        vesk_gui_follow_then(session, vesk_client_queue_ws_cl_move(session.client, 0, vesk_gui_paths_of(m.selection), true),
                             then, true);
    }
    if (vesk_gui_menu_begin(e, "Shelf")) {
        // The changelist is looked up again by its id and may be missing, so both entries test
        // `target` after they are drawn.
        const Vesk_Workspace_Changelist *target = vesk_workspace_get_changelist(session.workspace, m.shelf_target_id);
        std::vector<uint32_t> ids = selected_asset_ids(session.ui);
        if (vesk_gui_menu_item(e, "Shelf/Unshelve") && target) vesk_gui_unshelve_asking(session, target->shelf_id, ids);
        // The item is drawn first and the conditions are tested only on a click. Without a shelf
        // (id 0), a project or any asset in the selection, no question is asked.
        if (vesk_gui_menu_item(e, "Shelf/Remove From Shelf") && target && target->shelf_id.cl_id && session.project &&
            !ids.empty()) {
            uint32_t cl_id = target->shelf_id.cl_id;
            // The callback holds copies of the project id, the shelf id and the asset ids, and
            // takes the session as an argument. It so keeps to what the question named, even if
            // the selection changes before the answer.
            std::string project = vesk_print("%", session.project->data.id);
            vesk_gui_ask_question(session, "Remove From Shelf?",
                                  vesk_print("Remove % file(s) from shelf %?\nTheir shelved changes are lost.", ids.size(),
                                             vesk_shelf_id_tprint(cl_id, 0)),
                                  "Remove", [project, cl_id, ids](Vesk_Gui_Session &s) {
                                      vesk_client_queue_shelf_remove(s.client, project, cl_id, std::span<const uint32_t>(ids));
                                  });
        }
        ImGui::EndMenu();
    }
    if (vesk_gui_menu_item(e, "Revert...")) vesk_gui_ask_session_window(session, Vesk_Gui_Window_Kind::REVERT_FILES);
}

static void file_menu_conflicts(File_Menu &m) {
    Vesk_Gui_Session &session = *m.session;
    const Vesk_Gui_Menu_Entries &e = m.entries;
    if (!vesk_gui_menu_begin(e, "Resolve Conflicts")) return;
    if (vesk_gui_menu_item(e, "Resolve Conflicts/Open Window...")) {
        // The ask carries the paths of all selected files, whereas "Manually..." below works on
        // the hovered asset alone.
        Vesk_Gui_Window_Ask ask;
        ask.kind = Vesk_Gui_Window_Kind::RESOLVE_CONFLICTS;
        ask.session_id = session.status.session_id;
        ask.paths = vesk_gui_paths_of(m.selection);
        vesk_gui_ask_window(*session.frame, ask);
    }
    // The tooltip test refers to the item drawn last, so each of these checks must directly follow
    // its entry.
    if (gui_is_item_hovered_for_tooltip()) gui_set_tooltip("Open a resolve conflicts window with all selected files.");
    if (vesk_gui_menu_item(e, "Resolve Conflicts/Manually..."))
        vesk_client_queue_resolve_conflict(session.client, m.in.asset_id, Vesk_Conflict_State::RESOLVED_MANUAL);
    if (gui_is_item_hovered_for_tooltip())
        gui_set_tooltip("Launch merge application to manually resolve this\nconflict for the hovered file.");
    if (vesk_gui_menu_item(e, "Resolve Conflicts/Keep Ours"))
        vesk_client_queue_resolve_conflicts(session.client, m.selection, Vesk_Conflict_State::RESOLVED_OURS);
    if (gui_is_item_hovered_for_tooltip())
        gui_set_tooltip("Choose to keep the current version on our workspace\nfor all selected files.");
    if (vesk_gui_menu_item(e, "Resolve Conflicts/Get Theirs")) {
        // The only choice here that asks first, since it overwrites local changes. The ids are
        // gathered now and copied into the callback, so the files replaced are the ones counted in
        // the question.
        std::vector<uint32_t> ids = selected_asset_ids(session.ui);
        vesk_gui_confirm_replace(session,
                                 vesk_print("Getting their versions replaces % selected file(s) with the server's "
                                            "version.\nYour local changes of them will be lost.",
                                            ids.size()),
                                 [ids](Vesk_Gui_Session &s) {
                                     Vesk_Conflict_Resolve resolve{ids, Vesk_Conflict_State::RESOLVED_THEIRS};
                                     vesk_client_queue_resolve_conflicts(s.client, &resolve);
                                 });
    }
    if (gui_is_item_hovered_for_tooltip())
        gui_set_tooltip("Choose to discard all our selected files and get their\nversions from the server.");
    if (vesk_gui_menu_item(e, "Resolve Conflicts/Reset"))
        vesk_client_queue_resolve_conflicts(session.client, m.selection, Vesk_Conflict_State::NEEDS_RESOLVING);
    if (gui_is_item_hovered_for_tooltip())
        gui_set_tooltip("Discard conflict resolution (i.e. go back to our version)\nfor all selected files.");
    ImGui::EndMenu();
}

static void file_menu_move_to(File_Menu &m) {
    Vesk_Gui_Session &session = *m.session;
    if (!vesk_gui_menu_begin(m.entries, "Move To")) return;
    // "New Changelist" leaves `target_id` at 0. The flag is needed beside the id because 0 is
    // itself a valid choice and cannot mean that nothing was clicked.
    bool chosen = vesk_gui_menu_item(m.entries, "Move To/New Changelist");
    int64_t target_id = 0;
    for (const Vesk_Workspace_Changelist &ws_cl : session.workspace->ws_changelists) {
        // Moving the hovered file to the changelist it is already in would do nothing, so that one
        // is not listed. The other selected files play no part in this test.
        if (ws_cl.id == m.ws_file->transient_data.ws_cl_id) continue;
        // The entry is identified by the changelist's id and not by its comment, so two
        // changelists with the same comment stay distinct.
        if (vesk_gui_menu_data_item(vesk_tprint("Move To/%", ws_cl.id), vesk_ws_cl_get_comment_one_line_talloc(&ws_cl, nullptr))) {
            chosen = true;
            target_id = ws_cl.id;
        }
    }
    if (chosen) vesk_client_queue_ws_cl_move(session.client, target_id, vesk_gui_paths_of(m.selection), false);
    ImGui::EndMenu();
}

// "Lock" on a file another user holds queues the user behind them: said where the user clicked,
// with the way to ask the holder at once.
static void say_queued_behind_holder(Vesk_Gui_Session &session, std::string_view path, uint32_t asset_id) {
    // The lock may be missing from the session's view or have no owner recorded; the text then
    // speaks of "another user" and the question is still asked.
    const Vesk_Lock *lock = session.branch ? vesk_branch_get_lock(session.branch, asset_id) : nullptr;
    std::string_view holder = lock && lock->owner ? vesk_user_db_get_username_or_email_to_print(*session.user_db, lock->owner)
                                                  : std::string_view("another user");
    std::string text = vesk_print("% holds the lock of %.\nYou are queued behind them: the lock comes to you when they "
                                  "unlock it.\nRequest Lock Ownership asks them to give it to you now.",
                                  holder, path);
    // Only the asset id is captured, and the session comes from the caller when the answer is
    // given, so nothing refers to the file's node.
    vesk_gui_ask_question(session, "Queued For The Lock", text, "Request Lock Ownership",
                          [asset_id](Vesk_Gui_Session &s) { vesk_client_queue_ask_lock(s.client, asset_id); });
}

// Locks, history and diff.
static void file_menu_locks(File_Menu &m) {
    Vesk_Gui_Session &session = *m.session;
    const Vesk_Gui_Menu_Entries &e = m.entries;
    uint32_t asset_id = m.in.asset_id;
    // The entries without dots act on the hovered asset alone. Those with dots ask for a window
    // that lists the selected files.
    if (vesk_gui_menu_item(e, "Unlock")) vesk_client_queue_request_unlock(session.client, std::span<const uint32_t>(&asset_id, 1));
    if (vesk_gui_menu_item(e, "Request Lock Ownership")) vesk_client_queue_ask_lock(session.client, asset_id);
    if (vesk_gui_menu_item(e, "Lock")) {
        uint64_t id = vesk_client_queue_request_lock(session.client, std::span<Vesk_Workspace_File *const>(&m.ws_file, 1),
                                                     Vesk_Lock_Request_Type::MANUAL);
        // `lock_flags` was read when the menu's facts were gathered, before this request was made.
        // An id of 0 brings up no question.
        if (id != 0 && (m.in.lock_flags & LOCK_REMOTE)) say_queued_behind_holder(session, m.ws_file->relative_path, asset_id);
    }
    if (vesk_gui_menu_item(e, "Unlock...")) vesk_gui_ask_session_window(session, Vesk_Gui_Window_Kind::UNLOCK_FILES);
    if (vesk_gui_menu_item(e, "Lock...")) vesk_gui_ask_session_window(session, Vesk_Gui_Window_Kind::LOCK_FILES);
    if (vesk_gui_menu_item(e, "History")) {
        Vesk_Gui_Window_Ask ask;
        ask.kind = Vesk_Gui_Window_Kind::FILE_HISTORY;
        ask.session_id = session.status.session_id;
        ask.asset_id = asset_id;
        vesk_gui_ask_window(*session.frame, ask);
    }
    diff_submenu(session, m.ws_file, e, m.diff);
}

static void file_menu_copy(File_Menu &m) {
    Vesk_Gui_Session &session = *m.session;
    const Vesk_Gui_Menu_Entries &e = m.entries;
    const Vesk_Workspace_File *ws_file = m.ws_file;
    std::string_view relative_path = ws_file->relative_path;
    if (!vesk_gui_menu_begin(e, "Copy")) return;
    if (vesk_gui_menu_item(e, "Copy/Full Path")) vesk_gui_copy_to_clipboard(vesk_tprint("%0%", session.workspace->path, relative_path));
    if (vesk_gui_menu_item(e, "Copy/Relative Path")) vesk_gui_copy_to_clipboard(relative_path);
    if (vesk_gui_menu_item(e, "Copy/Name")) vesk_gui_copy_to_clipboard(ws_file->name);
    if (vesk_gui_menu_item(e, "Copy/Id")) vesk_gui_copy_to_clipboard(vesk_tprint("%", m.in.asset_id));
    if (vesk_gui_menu_item(e, "Copy/Size")) vesk_gui_copy_to_clipboard(vesk_tprint("%", ws_file->db_fs_data.fs_data.size));
    if (vesk_gui_menu_item(e, "Copy/Checksum")) vesk_gui_copy_to_clipboard(vesk_tprint("%", ws_file->db_fs_data.fs_data.checksum));
    // With no lock found for the asset, nothing is copied and the clipboard keeps what it held.
    if (vesk_gui_menu_item(e, "Copy/Locks"))
        if (const Vesk_Lock *lock = session.branch ? vesk_branch_get_lock(session.branch, m.in.asset_id) : nullptr)
            vesk_gui_copy_to_clipboard(vesk_lock_tprint(*lock, *session.user_db, -1));
    ImGui::EndMenu();
}

// Ignore rules, open with, show, delete.
static void file_menu_files(File_Menu &m) {
    Vesk_Gui_Session &session = *m.session;
    const Vesk_Gui_Menu_Entries &e = m.entries;
    Vesk_Workspace_File *ws_file = m.ws_file;
    const Vesk_App_Preferences &preferences = session.app->preferences;
    std::string_view relative_path = ws_file->relative_path;
    if (vesk_gui_menu_begin(e, "Ignore")) {
        // The text of an entry is the very rule that is queued when it is chosen. The position in
        // the list serves as its identity.
        std::vector<std::string> rules = vesk_gui_ignore_rules(relative_path, ws_file->name, ws_file->is_directory);
        for (size_t i = 0; i < rules.size(); i++)
            if (vesk_gui_menu_data_item(vesk_tprint("Ignore/%", i), rules[i])) vesk_client_queue_ignore_add(session.client, rules[i]);
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (vesk_gui_menu_begin(e, "Open With")) {
        // `default_shown` lets only the first matching program carry the "(default)" mark, so the
        // order of the preferences decides when several match. `any` keeps the separator away when
        // no program is listed.
        bool any = false, default_shown = false;
        std::string_view full_path = vesk_tprint("%0%", session.workspace->path, relative_path);
        for (size_t i = 0; i < preferences.open_with_entries.size(); i++) {
            const Vesk_App_Open_With &entry = preferences.open_with_entries[i];
            // Entries without a path are skipped but still use up their index: if entry 0 is
            // empty, the first one shown is "Open With/1".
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
        if (vesk_gui_menu_data_item("Open With/Configure...", "Configure..."))
            vesk_gui_ask_session_window(session, Vesk_Gui_Window_Kind::PREFERENCES);
        ImGui::EndMenu();
    }
    if (vesk_gui_menu_item(e, "Show In Files")) {
        // Narrows the selection to this file and then asks the view to scroll to it. The sections
        // drawn earlier in this frame have already used the old selection.
        vesk_workspace_select(*session.ui, ws_file, Vesk_Selection_Mode::SELECT_ONE);
        vesk_workspace_ui_set_scroll_to(*session.ui, ws_file);
    }
    if (vesk_gui_menu_item(e, "Show In", vesk_tprint("Show In %", vesk_os_navigator(preferences))))
        vesk_open_os_navigator(preferences, vesk_tprint("%0%", session.workspace->path, relative_path));
    ImGui::Separator();
    // The delete window makes its rows from the files selected when it opens, so this covers the
    // entire selection and not just the hovered file.
    if (vesk_gui_menu_item(e, "Delete...")) vesk_gui_ask_session_window(session, Vesk_Gui_Window_Kind::DELETE_FILES);
}

// The menu of an asset of a changelist that the workspace does not hold.
static void file_menu_not_available_locally(Vesk_Gui_Session &session, Vesk_Workspace_File *ws_file) {
    Vesk_Project *project = session.project;
    Vesk_Branch *branch = session.branch;
    // The record behind this menu is no node of the workspace tree, so only a few inputs are set:
    // the asset id, whether it is a folder and whether something lies at its path. The others keep
    // their defaults.
    Vesk_Gui_File_Menu_Input in;
    in.not_available_locally = true;
    in.is_folder = ws_file->is_directory;
    in.asset_id = ws_file->db_fs_data.asset_id;
    // The path is built from the branch's asset records, because the workspace has no node to take
    // it from. Without a project or a branch it is empty, and `menu_path_exists_on_disk` then
    // answers false.
    std::string_view relative_path =
        project && branch ? vesk_build_true_relative_path_talloc(in.asset_id, project, branch, 0, 0) : std::string_view{};
    in.exists_on_disk = menu_path_exists_on_disk(session.workspace->path, relative_path);
    Vesk_Gui_Menu_Entries e = vesk_gui_file_menu_entries(in);
    if (vesk_gui_menu_item(e, "History")) {
        Vesk_Gui_Window_Ask ask;
        ask.kind = Vesk_Gui_Window_Kind::FILE_HISTORY;
        ask.session_id = session.status.session_id;
        ask.asset_id = in.asset_id;
        vesk_gui_ask_window(*session.frame, ask);
    }
    if (vesk_gui_menu_begin(e, "Copy")) {
        if (vesk_gui_menu_item(e, "Copy/Full Path"))
            vesk_gui_copy_to_clipboard(vesk_tprint("%0%", session.workspace->path, relative_path));
        if (vesk_gui_menu_item(e, "Copy/Relative Path")) vesk_gui_copy_to_clipboard(relative_path);
        if (vesk_gui_menu_item(e, "Copy/Asset Name")) {
            // An asset that the branch does not know, or one without names, leaves the clipboard
            // as it is.
            const Vesk_Asset *asset = branch ? vesk_asset_db_get(branch, in.asset_id) : nullptr;
            if (asset && !asset->names.empty()) vesk_gui_copy_to_clipboard(vesk_asset_get_true_name_no_alloc(asset, 0));
        }
        ImGui::EndMenu();
    }
    const Vesk_App_Preferences &preferences = session.app->preferences;
    if (vesk_gui_menu_item(e, "Show In", vesk_tprint("Show In %", vesk_os_navigator(preferences))))
        vesk_open_os_navigator(preferences, vesk_tprint("%0%", session.workspace->path, relative_path));
}

// =================================================================================================
// The menu
// =================================================================================================

void vesk_gui_file_context_menu_render(Vesk_Gui_Session &session, bool allow_commit, int64_t should_be_in_ws_cl_id) {
    // `EndPopup` belongs only to a popup that was really begun, so this return skips it while each
    // later one calls it.
    if (!ImGui::BeginPopup("ui-file-context-menu")) return;
    Vesk_Workspace_Ui *ui = session.ui;
    Vesk_Workspace_File *ws_file = ui && session.workspace ? ui->hovered_ws_file : nullptr;
    if (!ws_file) {  // the file's node went (a reconcile rebuilt it): nothing left to act on
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    // Compared by address: the session's UI record holds one placeholder file for rows the
    // workspace lacks, and it must not reach the sections below, which expect a node of the tree.
    if (ws_file == &ui->hovered_ws_file_not_available_locally) {
        file_menu_not_available_locally(session, ws_file);
        ImGui::EndPopup();
        return;
    }
    // Built anew on each frame the popup is open, so the entries follow changes of status, locks
    // or connection.
    File_Menu m;
    m.session = &session;
    m.ws_file = ws_file;
    // Folder flag and asset id must be set before `file_menu_facts`, which reads the asset id for
    // the shelf and the diff and passes both to the entries.
    m.in.is_folder = ws_file->is_directory;
    m.in.asset_id = ws_file->db_fs_data.asset_id;
    file_menu_facts(m, allow_commit, should_be_in_ws_cl_id);
    file_menu_changes(m);
    file_menu_conflicts(m);
    file_menu_move_to(m);
    file_menu_locks(m);
    file_menu_copy(m);
    file_menu_files(m);
    ImGui::EndPopup();
}

void vesk_gui_file_context_menu_in_window(Vesk_Gui_Session &session, bool allow_commit, int64_t should_be_in_ws_cl_id) {
    // The wish is cleared as it is taken up, so the popup is opened once and not again on each
    // frame. ImGui finds a popup by its name within the current id scope, so `OpenPopup` must run
    // in the same window and scope as the `BeginPopup` in the render call below.
    if (session.ui && session.ui->wants_open_ws_file_context_menu) {
        session.ui->wants_open_ws_file_context_menu = false;
        ImGui::OpenPopup("ui-file-context-menu");
    }
    vesk_gui_file_context_menu_render(session, allow_commit, should_be_in_ws_cl_id);
}
