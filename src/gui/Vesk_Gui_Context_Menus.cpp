// The context menus of workspace changelists, of changelists in the history, of the workspace and
// of tags, and what every context menu shares: drawing an entry of an entry list (its label
// never read as a format or as part of an ImGui id), copying to the clipboard, and the question
// asked before anything replaces the user's local changes (the frame's question, drawn once the
// menu has closed). Every change a choice makes is a queued request or an ask of the frame. The
// file context menu is in Vesk_Gui_File_Context_Menu.cpp.
#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/Vesk_App.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client_Requests.h"
#include "gui/Vesk_Gui_Changes_Panel.h"
#include "gui/Vesk_Gui_Frame.h"
#include "gui/Vesk_Gui_Menus.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Lock.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Conflict_Db.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_History.h"
#include "workspace/Vesk_Workspace_Temp.h"
#include "workspace/Vesk_Workspace_Ui.h"

// =================================================================================================
// Entries
// =================================================================================================

// The label as ImGui is given it: "##" in the text cannot cut it, the id after "###" is fixed.
static std::string label_talloc(std::string_view text, std::string_view id) {
    // ImGui hashes only the part from "###" on, so the visible text may change between frames
    // without the entry losing its identity. Plain text "Open Window" with id "Shelf/Open Window"
    // gives "Open Window###Shelf/Open Window".
    std::string label = vesk_gui_label_text(text);
    label += "###";
    label += id;
    return label;
}

// Gives the default label of an entry: "Shelf/Open Window" yields "Open Window", and an id without
// a slash, such as "Commit...", is returned whole. The result is a view into `id`, so it lives no
// longer than the id does.
static std::string_view last_part(std::string_view id) {
    size_t slash = id.rfind('/');
    return slash == std::string_view::npos ? id : id.substr(slash + 1);
}

// Explains why an entry is disabled. The hover test refers to the last item drawn, so this must be
// called right after the entry, before anything else is drawn.
static void entry_tooltip(const Vesk_Gui_Menu_Entry &entry) {
    if (!entry.enabled && !entry.reason.empty() && gui_is_item_hovered_for_tooltip()) gui_set_tooltip(entry.reason);
}

// False means either "not chosen this frame" or "not in the list". A menu can therefore name each
// entry it might have and let the entry list decide which appear, which are enabled and which are
// checked. The id finds the entry; a label is passed only when the text differs from the id's last
// part.
bool vesk_gui_menu_item(const Vesk_Gui_Menu_Entries &entries, std::string_view id, std::string_view label) {
    const Vesk_Gui_Menu_Entry *entry = vesk_gui_menu_find(entries, id);
    if (!entry) return false;
    if (label.empty()) label = last_part(id);
    bool chosen = ImGui::MenuItem(label_talloc(label, id).c_str(), nullptr, entry->checked, entry->enabled);
    vesk_gui_test_item(id, label);
    entry_tooltip(*entry);
    return chosen;
}

// The caller must call ImGui::EndMenu exactly when this returns true. An id missing from the list
// draws nothing and returns false, so the submenu's contents are skipped as well.
bool vesk_gui_menu_begin(const Vesk_Gui_Menu_Entries &entries, std::string_view id, std::string_view label) {
    const Vesk_Gui_Menu_Entry *entry = vesk_gui_menu_find(entries, id);
    if (!entry) return false;
    if (label.empty()) label = last_part(id);
    bool open = ImGui::BeginMenu(label_talloc(label, id).c_str(), entry->enabled);
    // Once BeginMenu returns true the submenu is the current window, and a query about the last
    // item would no longer mean this entry. The test record and the tooltip are therefore limited
    // to the closed state.
    if (!open) {
        vesk_gui_test_item(id, label);
        entry_tooltip(*entry);
    }
    return open;
}

// For entries made from data, such as tags, branches and changelists, which have no record in an
// entry list. The caller supplies an id that is unique within the menu, since labels may repeat,
// and decides itself whether the entry is enabled.
bool vesk_gui_menu_data_item(std::string_view id, std::string_view label, bool enabled) {
    bool chosen = ImGui::MenuItem(label_talloc(label, id).c_str(), nullptr, false, enabled);
    vesk_gui_test_item(id, label);
    return chosen;
}

void vesk_gui_copy_to_clipboard(std::string_view text) { ImGui::SetClipboardText(std::string(text).c_str()); }

// =================================================================================================
// Replacing local changes: asked first
// =================================================================================================

void vesk_gui_confirm_replace(Vesk_Gui_Session &session, std::string_view text,
                              std::function<void(Vesk_Gui_Session &session)> action) {
    // Only hands the question over; nothing is replaced here. `action` may run in a later frame
    // and receives the session as its argument, so it should capture ids and copies rather than
    // pointers or views taken from the menu.
    vesk_gui_ask_question(session, "Replace Local Changes?", text, "Continue", std::move(action));
}

// Null when there is no UI state or workspace, or when the hovered id is 0. The id is looked up
// again on each call, so callers test the result each frame instead of keeping the pointer.
const Vesk_Workspace_Changelist *vesk_gui_hovered_ws_cl(const Vesk_Gui_Session &session) {
    if (!session.ui || !session.workspace || session.ui->hovered_ws_cl_id == 0) return nullptr;
    return vesk_workspace_get_changelist(session.workspace, session.ui->hovered_ws_cl_id);
}

// Stops at the first file whose status is not NONE, in whichever workspace changelist it sits.
// `workspace` is dereferenced without a test, so it must not be null.
bool vesk_gui_workspace_has_local_changes(const Vesk_Workspace *workspace) {
    for (const Vesk_Workspace_Changelist &ws_cl : workspace->ws_changelists)
        for (const Vesk_Workspace_File *ws_file : ws_cl.files)
            if (ws_file->transient_data.status != Vesk_Workspace_File_Status::NONE) return true;
    return false;
}

// =================================================================================================
// Workspace changelist context menu
// =================================================================================================

// The shelf would bring a file over a local change of it.
static bool shelf_touches_local_changes(const Vesk_Gui_Session &session, Vesk_Shelf_Id shelf_id,
                                        std::span<const uint32_t> only_asset_ids) {
    // Each lookup depends on the one before it. If the project, the changelist or its revision
    // cannot be had, the result is false, and vesk_gui_unshelve_asking then queues the request
    // without a question.
    Vesk_Project *project = session.project;
    Vesk_Changelist *cl = project ? vesk_project_get_cl(project, shelf_id.cl_id) : nullptr;
    Vesk_Changelist_Revision *revision = cl ? vesk_project_load_cl_revision(project, cl, shelf_id.cl_revision) : nullptr;
    if (!revision) return false;
    for (const Vesk_Asset_Change &change : revision->changes) {
        // An empty id list means no filter, so each change of the revision counts. With ids {7}
        // and changes to assets 5 and 7, asset 5 is skipped and only the file of asset 7 is looked
        // at.
        if (!only_asset_ids.empty() && std::find(only_asset_ids.begin(), only_asset_ids.end(), change.asset_id) == only_asset_ids.end())
            continue;
        // Assets are matched by id rather than by path. A change with no matching workspace file,
        // or whose file has status NONE, has no local work to lose and does not call for the
        // question.
        const Vesk_Workspace_File *ws_file = vesk_workspace_get_with_asset_id(session.workspace, project, change.asset_id);
        if (ws_file && ws_file->transient_data.status != Vesk_Workspace_File_Status::NONE) return true;
    }
    return false;
}

void vesk_gui_unshelve_asking(Vesk_Gui_Session &session, Vesk_Shelf_Id shelf_id, std::span<const uint32_t> asset_ids) {
    // The span belongs to the caller and may be gone by the time the question is answered, so the
    // lambda owns a copy of the ids. The same lambda serves both paths below, so asking first does
    // not alter what is requested.
    std::vector<uint32_t> ids(asset_ids.begin(), asset_ids.end());
    auto unshelve = [shelf_id, ids](Vesk_Gui_Session &s) { vesk_client_queue_unshelve(s.client, shelf_id, ids); };
    if (!shelf_touches_local_changes(session, shelf_id, asset_ids)) {
        unshelve(session);
        return;
    }
    vesk_gui_confirm_replace(session,
                             vesk_print("Unshelving changelist % replaces local changes of its files with the "
                                        "shelved versions.\nThose local changes will be lost.",
                                        shelf_id.cl_id),
                             unshelve);
}

// What the menu knows of the hovered workspace changelist.
struct Ws_Cl_Menu {
    Vesk_Gui_Session *session = nullptr;
    // Borrowed from the workspace for the frame being drawn. An action that runs after the menu
    // has closed must carry `ws_cl_id` and look the changelist up again.
    const Vesk_Workspace_Changelist *ws_cl = nullptr;
    int64_t ws_cl_id = 0;
    // Keeps its default value when the changelist is not shelved or the shelf cannot be found in
    // the project.
    Vesk_Shelf_Id latest;  // the newest revision of its shelf
    // The facts from which `entries` is computed; they must be complete before the list is built.
    Vesk_Gui_Ws_Cl_Menu_Input in;
    Vesk_Gui_Menu_Entries entries;
};

// Shelve, commit, the shelf, revert and the lock windows, diffs.
static void ws_cl_menu_work(Ws_Cl_Menu &m) {
    Vesk_Gui_Session &session = *m.session;
    const Vesk_Gui_Menu_Entries &e = m.entries;
    const Vesk_Workspace_Changelist *ws_cl = m.ws_cl;
    // Commit and shelve share one window kind and differ only in `is_commit`. The ask carries the
    // session and changelist as ids, not as pointers.
    auto shelve_window = [&](bool is_commit) {
        Vesk_Gui_Window_Ask ask;
        ask.kind = Vesk_Gui_Window_Kind::SHELVE;
        ask.session_id = session.status.session_id;
        ask.ws_cl_id = m.ws_cl_id;
        ask.is_commit = is_commit;
        vesk_gui_ask_window(*session.frame, ask);
    };
    if (vesk_gui_menu_item(e, "Commit...")) shelve_window(true);
    if (vesk_gui_menu_item(e, "Shelve...")) shelve_window(false);
    if (vesk_gui_menu_begin(e, "Shelf")) {
        // The empty id list turns off the asset filter in shelf_touches_local_changes, so a local
        // change to any file of the shelf brings up the question.
        if (vesk_gui_menu_item(e, "Shelf/Unshelve Latest")) vesk_gui_unshelve_asking(session, m.latest, {});
        if (vesk_gui_menu_item(e, "Shelf/Open Window")) vesk_gui_ask_changelist_window(session, ws_cl->shelf_id.cl_id, 0);
        ImGui::EndMenu();
    }
    // The file action windows take the selection: the changelist's files become it.
    auto files_window = [&](Vesk_Gui_Window_Kind kind) {
        // The selection has to be set before the window is asked for, because the ask itself names
        // no files. A side effect is that the user's earlier selection is replaced.
        vesk_workspace_select_files(*session.ui, ws_cl);
        vesk_gui_ask_session_window(session, kind);
    };
    if (vesk_gui_menu_item(e, "Revert...")) files_window(Vesk_Gui_Window_Kind::REVERT_FILES);
    if (vesk_gui_menu_item(e, "Lock...")) files_window(Vesk_Gui_Window_Kind::LOCK_FILES);
    if (vesk_gui_menu_item(e, "Unlock...")) files_window(Vesk_Gui_Window_Kind::UNLOCK_FILES);
    if (vesk_gui_menu_item(e, "Diff All With Changes")) vesk_gui_diff_all_with_changes(session, ws_cl->files);
}

static void ws_cl_menu_conflicts(Ws_Cl_Menu &m) {
    Vesk_Gui_Session &session = *m.session;
    const Vesk_Gui_Menu_Entries &e = m.entries;
    const Vesk_Workspace_Changelist *ws_cl = m.ws_cl;
    if (!vesk_gui_menu_begin(e, "Resolve Conflicts")) return;
    if (vesk_gui_menu_item(e, "Resolve Conflicts/Open Window")) {
        Vesk_Gui_Window_Ask ask;
        ask.kind = Vesk_Gui_Window_Kind::RESOLVE_CONFLICTS;
        ask.session_id = session.status.session_id;
        // The window gets the paths of the files rather than pointers into the changelist, which
        // may change after the menu has closed.
        ask.paths = vesk_gui_paths_of(ws_cl->files);
        vesk_gui_ask_window(*session.frame, ask);
    }
    if (gui_is_item_hovered_for_tooltip())
        gui_set_tooltip("Open a resolve conflicts window with all workspace\nchangelist files with conflicts.");
    // Queued without a question, unlike "Get Theirs" below, because the choice keeps the
    // workspace's versions.
    if (vesk_gui_menu_item(e, "Resolve Conflicts/Keep Ours"))
        vesk_client_queue_resolve_conflicts(session.client, ws_cl->files, Vesk_Conflict_State::RESOLVED_OURS);
    if (gui_is_item_hovered_for_tooltip())
        gui_set_tooltip("Choose to keep the current version on our workspace\nfor all workspace changelist files with conflicts.");
    if (vesk_gui_menu_item(e, "Resolve Conflicts/Get Theirs")) {
        int64_t ws_cl_id = m.ws_cl_id;
        vesk_gui_confirm_replace(session,
                                 "Getting their versions replaces every file of this changelist that has a "
                                 "conflict\nwith the server's version. Your local changes of them will be lost.",
                                 [ws_cl_id](Vesk_Gui_Session &s) {
                                     // The changelist may have been deleted while the question was
                                     // open, which is why the id was captured instead of the
                                     // pointer. If it is gone nothing is queued; otherwise the
                                     // request covers the files the changelist holds at the time
                                     // of the answer.
                                     const Vesk_Workspace_Changelist *found = vesk_workspace_get_changelist(s.workspace, ws_cl_id);
                                     if (found)
                                         vesk_client_queue_resolve_conflicts(s.client, found->files,
                                                                             Vesk_Conflict_State::RESOLVED_THEIRS);
                                 });
    }
    if (gui_is_item_hovered_for_tooltip())
        gui_set_tooltip("Choose to discard all our workspace changelist files\nwith conflicts and get their versions from the server.");
    // Uses the same request as the two choices above, with NEEDS_RESOLVING as the state, and so
    // withdraws whichever of them was made.
    if (vesk_gui_menu_item(e, "Resolve Conflicts/Reset"))
        vesk_client_queue_resolve_conflicts(session.client, ws_cl->files, Vesk_Conflict_State::NEEDS_RESOLVING);
    if (gui_is_item_hovered_for_tooltip())
        gui_set_tooltip("Discard all conflict resolutions (i.e. go back to our version)\nfor workspace changelist files.");
    ImGui::EndMenu();
}

// The default, a new changelist, and the deletes (with a target for the files or the default).
static void ws_cl_menu_changelists(Ws_Cl_Menu &m) {
    Vesk_Gui_Session &session = *m.session;
    const Vesk_Gui_Menu_Entries &e = m.entries;
    const Vesk_Workspace_Changelist *ws_cl = m.ws_cl;
    if (vesk_gui_menu_item(e, "Set As Default")) vesk_client_queue_ws_cl_set_default(session.client, m.ws_cl_id);
    ImGui::Separator();
    // Creating goes through the move request: target id 0 with an empty file list.
    if (vesk_gui_menu_item(e, "Create New Changelist")) vesk_client_queue_ws_cl_move(session.client, 0, {}, false);
    // "Delete" takes one of three forms. An empty changelist that can be destroyed gets a plain
    // entry. One with files gets a submenu asking where the files go. An empty one that cannot be
    // destroyed gets a submenu asking which changelist becomes the default.
    if (ws_cl->files.empty() && m.in.can_destroy) {
        if (vesk_gui_menu_item(e, "Delete")) vesk_client_queue_ws_cl_delete(session.client, m.ws_cl_id, 0, 0);
        return;
    }
    if (!vesk_gui_menu_begin(e, "Delete")) return;
    bool move = !ws_cl->files.empty();
    // `sub` is both the id looked up in the entry list and the prefix of the target ids below, so
    // it must match the list's spelling exactly.
    std::string_view sub = move ? "Delete/And Move Changes To" : "Delete/And Set Default";
    if (vesk_gui_menu_begin(e, sub)) {
        for (const Vesk_Workspace_Changelist &other : session.workspace->ws_changelists) {
            // The changelist being deleted cannot receive its own files or become the new default.
            if (other.id == m.ws_cl_id) continue;
            // The target's id goes into the entry id, as in "Delete/And Move Changes To/12", so
            // two changelists with the same comment remain separate entries.
            if (!vesk_gui_menu_data_item(vesk_tprint("%/%", sub, other.id), vesk_ws_cl_get_comment_one_line_talloc(&other, nullptr)))
                continue;
            // The third argument is the changelist that receives the files and the fourth is the
            // new default; the one that does not apply is 0.
            if (move) vesk_client_queue_ws_cl_delete(session.client, m.ws_cl_id, other.id, 0);
            else vesk_client_queue_ws_cl_delete(session.client, m.ws_cl_id, 0, other.id);
        }
        ImGui::EndMenu();
    }
    ImGui::EndMenu();
}

// Gathers the facts about the hovered changelist, turns them into the entry list, then lets the
// three ws_cl_menu helpers draw from it in a fixed order. The helpers rely on `session`, `ws_cl`
// and `ws_cl_id` being set.
void vesk_gui_ws_cl_context_menu_render(Vesk_Gui_Session &session) {
    if (!ImGui::BeginPopup("ui-ws-cl-context-menu")) return;
    Ws_Cl_Menu m;
    m.session = &session;
    m.ws_cl = vesk_gui_hovered_ws_cl(session);
    // The hovered changelist can disappear while its menu is open. The popup has already been
    // begun here, so it must still be ended before returning.
    if (!m.ws_cl) {
        ImGui::EndPopup();
        return;
    }
    const Vesk_Workspace *workspace = session.workspace;
    Vesk_Project *project = session.project;
    m.ws_cl_id = m.ws_cl->id;
    Vesk_Changelist *shelf_cl = m.ws_cl->shelf_id.cl_id && project ? vesk_project_get_cl(project, m.ws_cl->shelf_id.cl_id) : nullptr;
    // The revision count doubles as the number of the newest revision: a shelf with 3 revisions
    // gives revision 3.
    if (shelf_cl) m.latest = {shelf_cl->id, shelf_cl->num_revisions};
    m.in.is_shelved = m.ws_cl->shelf_id.cl_id != 0;
    // Relies on the order of the state enum: COMMITTED and each state after it count as no longer
    // a shelf. It stays false when the shelf's changelist was not found, although `is_shelved` is
    // then still true.
    m.in.no_longer_shelf = shelf_cl && shelf_cl->state >= Vesk_Changelist_State::COMMITTED;
    m.in.num_files = (int64_t)m.ws_cl->files.size();
    m.in.is_default = workspace->default_ws_cl_id == m.ws_cl_id;
    m.in.num_ws_cls = (int64_t)workspace->ws_changelists.size();
    m.in.can_destroy = vesk_workspace_can_destroy_ws_cl(workspace, m.ws_cl, true);
    for (const Vesk_Workspace_File *ws_file : m.ws_cl->files) {
        if (ws_file->is_directory) continue;
        if (vesk_conflict_db_get(workspace->conflict_db, ws_file).state != Vesk_Conflict_State::NONE) m.in.num_conflicts++;
        // Conflicts are counted independently of locks, but a file counts as locked or lockable,
        // not both. A locally locked file with a conflict raises `num_conflicts` and `num_locked`;
        // an unlocked file with asset id 0 raises neither lock count.
        if (ws_file->transient_data.lock_flags & LOCK_LOCAL) m.in.num_locked++;
        else if (ws_file->db_fs_data.asset_id != 0) m.in.num_lockable++;
    }
    m.entries = vesk_gui_ws_cl_menu_entries(m.in);
    ws_cl_menu_work(m);
    ws_cl_menu_conflicts(m);
    ws_cl_menu_changelists(m);
    ImGui::EndPopup();
}

// =================================================================================================
// Changelist context menu of the history
// =================================================================================================

// Where a switch goes: the branch, whether local changes are reverted, and a get after it.
struct Switch_Target {
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    bool revert_local_changes = true;
    // When false, the request is a switch alone and `cl_id` is not used.
    bool get = false;
    uint32_t cl_id = 0;  // the get's changelist, 0 for the branch's latest
};

static void switch_now(Vesk_Gui_Session &session, const Switch_Target &to) {
    // The order matters: the get names the branch being switched to, so the switch must be queued
    // ahead of it.
    vesk_client_queue_switch_branch(session.client, to.project_id, to.branch_id, to.revert_local_changes);
    if (to.get) vesk_client_queue_get(session.client, to.project_id, to.branch_id, to.cl_id);
}

// A switch that reverts local changes asks first when there are any.
static void switch_asking(Vesk_Gui_Session &session, const Switch_Target &to, std::string_view branch_name) {
    // With `revert_local_changes` false the question is skipped even if there are local changes,
    // since its text speaks of losing them.
    if (!to.revert_local_changes || !vesk_gui_workspace_has_local_changes(session.workspace)) {
        switch_now(session, to);
        return;
    }
    vesk_gui_confirm_replace(session,
                             vesk_print("Switching to branch \"%\" reverts every local change of this workspace.\n"
                                        "Those changes will be lost.",
                                        branch_name),
                             [to](Vesk_Gui_Session &s) { switch_now(s, to); });
}

static void switch_submenu(Vesk_Gui_Session &session, Vesk_Branch *to, uint32_t cl_id, bool enabled) {
    std::string_view name = to->data.name;
    std::string id = vesk_print("Switch To/%", to->data.id);
    // The badge in the branch's colour: a triangle for a branch that starts here, else a circle.
    ImDrawList *draw = ImGui::GetWindowDrawList();
    float r = 4 * gui_style.font_scale;
    // The trailing space separates the name from the badge. The label's measured width also places
    // the badge, so the text measured and the text drawn must stay the same.
    std::string label = vesk_print("Switch To % ", name);
    ImVec2 at = ImGui::GetCursorScreenPos();
    // At a font scale of 1, `r` is 4 and the centre lies 6 pixels past the label, so the badge
    // spans 2 to 10 pixels after it. A text height of 15 puts the centre 7 pixels down, cut to a
    // whole pixel. This is computed before BeginMenu, while the cursor is still at the entry.
    ImVec2 c(at.x + ImGui::CalcTextSize(label.c_str()).x + 1.5f * r, at.y + (float)(int)(gui_style.text_height / 2));
    // Sets the alpha byte so the badge is opaque whatever the stored colour holds there:
    // 0x0000FF00 becomes 0xFF00FF00.
    ImU32 color = to->data.color | 0xFF000000u;
    if (to->data.root_cl_id == cl_id)
        draw->AddTriangleFilled(ImVec2(c.x - r, c.y + r), ImVec2(c.x + r, c.y + r), ImVec2(c.x, c.y - r), color);
    else
        draw->AddCircleFilled(c, r, color);
    if (!ImGui::BeginMenu(label_talloc(label, id).c_str(), enabled)) {
        vesk_gui_test_item(id, label);
        return;
    }
    const Vesk_Workspace *workspace = session.workspace;
    Switch_Target target;
    target.project_id = workspace->project_id;
    target.branch_id = to->data.id;
    // `cl_id` stays 0 here, which makes the get that follows the switch fetch the branch's latest
    // changelist.
    if (vesk_gui_menu_data_item(id + "/Latest", "Latest")) {
        target.get = true;
        switch_asking(session, target, name);
    }
    if (vesk_gui_menu_data_item(id + "/Changelist", vesk_print("Changelist %", vesk_cl_id_tprint(cl_id)))) {
        target.get = true;
        target.cl_id = cl_id;
        switch_asking(session, target, name);
    }
    // Used only in the labels of the two entries below. Both leave `get` false, so they queue the
    // switch without a get and pass no changelist id.
    uint32_t closest = vesk_project_find_closest_cl_id(session.project, workspace->current_cl_id, to->data.id);
    if (vesk_gui_menu_data_item(id + "/Common Root", vesk_print("Changelist % (Common Root)", vesk_cl_id_tprint(closest))))
        switch_asking(session, target, name);
    if (vesk_gui_menu_data_item(id + "/Common Root Keep",
                                vesk_print("Changelist % (Common Root, Keep Local Changes)", vesk_cl_id_tprint(closest)))) {
        target.revert_local_changes = false;
        switch_asking(session, target, name);
    }
    ImGui::EndMenu();
}

void vesk_gui_changelist_context_menu_render(Vesk_Gui_Session &session) {
    if (!ImGui::BeginPopup("ui-changelist-context-menu")) return;
    const Vesk_Workspace *workspace = session.workspace;
    Vesk_Workspace_Ui *ui = session.ui;
    Vesk_Project *project = workspace ? session.project : nullptr;
    uint32_t cl_id = ui ? ui->hovered_cl_id : 0;
    // `project` is null without a workspace and `cl_id` is 0 without UI state, so a non-null `cl`
    // proves that the workspace, `ui` and the project are all present. The code after the check
    // below depends on that.
    Vesk_Changelist *cl = project && cl_id ? vesk_project_get_cl(project, cl_id) : nullptr;
    if (!cl) {
        ImGui::EndPopup();
        return;
    }
    Vesk_Branch *ws_branch = vesk_project_get_branch(project, workspace->branch_id);
    const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, cl_id);
    Vesk_Branch *cl_branch = entry ? vesk_project_get_branch(project, entry->branch_id) : nullptr;
    std::span<const std::string> tags = vesk_project_get_cl_tags(project, cl_id);
    bool authenticated = vesk_gui_session_is_online(session);

    Vesk_Gui_Cl_Menu_Input in;
    in.cl_known = true;
    in.authenticated = authenticated;
    // False when either branch is unknown, so two missing branches do not count as the same one.
    in.on_ws_branch = ws_branch && cl_branch && cl_branch == ws_branch;
    in.is_ws_branch_root = ws_branch && ws_branch->data.root_cl_id == cl_id;
    in.has_tags = !tags.empty();
    Vesk_Gui_Menu_Entries e = vesk_gui_cl_menu_entries(in);

    if (vesk_gui_menu_item(e, "Open in New Window")) vesk_gui_ask_changelist_window(session, cl_id, 0);
    if (vesk_gui_menu_item(e, "Get Changelist"))
        vesk_client_queue_get(session.client, workspace->project_id, workspace->branch_id, cl_id);
    if (vesk_gui_menu_item(e, "Download Changes"))
        vesk_client_queue_download(session.client, workspace->project_id, workspace->branch_id, cl_id);
    if (gui_is_item_hovered_for_tooltip())
        gui_set_tooltip("Downloads the changelist changes to the workspace,\ndoes not switch the current changelist");
    ImGui::Separator();
    if (vesk_gui_menu_begin(e, "Merge")) {
        // The label carries the changelist number while the id stays fixed, because the id must
        // match the entry list. Both merge entries send the same changelist and differ only in the
        // last argument, true for the cherry pick.
        if (vesk_gui_menu_item(e, "Merge/All Up To", vesk_print("All Up To %", vesk_cl_id_tprint(cl_id))))
            vesk_client_queue_merge(session.client, cl_id, false);
        if (vesk_gui_menu_item(e, "Merge/Cherry Pick Only", vesk_print("Cherry Pick Only %", vesk_cl_id_tprint(cl_id))))
            vesk_client_queue_merge(session.client, cl_id, true);
        ImGui::EndMenu();
    }
    if (vesk_gui_menu_item(e, "Branch...")) {
        Vesk_Gui_Window_Ask ask;
        ask.kind = Vesk_Gui_Window_Kind::BRANCH;
        ask.session_id = session.status.session_id;
        ask.project_id = project->data.id;
        // The branch recorded is the one the workspace is on, which may differ from the branch the
        // changelist belongs to.
        ask.branch_id = workspace->branch_id;
        ask.cl_id = cl_id;
        vesk_gui_ask_window(*session.frame, ask);
    }
    if (vesk_gui_menu_item(e, "Add Tag...")) {
        Vesk_Gui_Window_Ask ask;
        ask.kind = Vesk_Gui_Window_Kind::ADD_TAG;
        ask.session_id = session.status.session_id;
        ask.project_id = project->data.id;
        ask.cl_id = cl_id;
        vesk_gui_ask_window(*session.frame, ask);
    }
    if (vesk_gui_menu_begin(e, "Remove Tag")) {
        for (size_t i = 0; i < tags.size(); i++) {
            // Entries are identified by position, so two tags give "Remove Tag/0" and "Remove
            // Tag/1" whatever characters their names contain. The request takes the project id as
            // text.
            if (vesk_gui_menu_data_item(vesk_tprint("Remove Tag/%", i), tags[i]))
                vesk_client_queue_tag_remove(session.client, vesk_tprint("%", project->data.id), tags[i]);
        }
        ImGui::EndMenu();
    }
    ImGui::Separator();

    // One switch submenu for the changelist's own branch, then one per branch that starts here.
    bool any_switch = false;
    if (cl_branch && cl_branch != ws_branch) {
        switch_submenu(session, cl_branch, cl_id, authenticated);
        any_switch = true;
    }
    for (uint32_t branch_id : vesk_gui_history_visible_branch_ids()) {
        Vesk_Branch *branch = vesk_project_get_branch(project, branch_id);
        // Leaves out the workspace's own branch and the changelist's branch, which was handled
        // above. Say changelist 40 is on branch A, B and C both start at it, and the workspace is
        // on B: A is offered first, then C if the history shows it, and B not at all.
        if (!branch || branch == ws_branch || branch == cl_branch || branch->data.root_cl_id != cl_id) continue;
        switch_submenu(session, branch, cl_id, authenticated);
        any_switch = true;
    }
    // A separator was already drawn before the switch entries; without this test two would follow
    // each other when there are none.
    if (any_switch) ImGui::Separator();

    if (vesk_gui_menu_begin(e, "Copy")) {
        if (vesk_gui_menu_item(e, "Copy/Id")) vesk_gui_copy_to_clipboard(vesk_tprint("%", cl_id));
        if (vesk_gui_menu_item(e, "Copy/Comment")) vesk_gui_copy_to_clipboard(cl->committed_revision.comment);
        if (vesk_gui_menu_item(e, "Copy/User")) {
            // The owner may be missing from the user database, in which case an empty text is
            // copied.
            const Vesk_User *user = vesk_user_db_get(*session.user_db, cl->owner);
            vesk_gui_copy_to_clipboard(user ? std::string_view(user->data.username) : std::string_view{});
        }
        if (vesk_gui_menu_item(e, "Copy/Date"))
            vesk_gui_copy_to_clipboard(vesk_time_tprint(cl->commit_time, Time_Zone::LOCAL, true, false));
        if (vesk_gui_menu_item(e, "Copy/Tags")) {
            std::string joined;
            // The separator goes before each tag except the first: "a" and "b" give "a, b", and a
            // single tag is copied unchanged.
            for (const std::string &tag : tags) joined += (joined.empty() ? "" : ", ") + tag;
            vesk_gui_copy_to_clipboard(joined);
        }
        ImGui::EndMenu();
    }
    ImGui::EndPopup();
}

// =================================================================================================
// Workspace and tag context menus
// =================================================================================================

void vesk_gui_panel_context_menu_render(Vesk_Gui_Session &session) {
    // Once a frame, at the client view's level: the clipboard's text.
    if (vesk_gui_test_frame_is_enabled()) {
        const char *clipboard = ImGui::GetClipboardText();
        vesk_gui_test_value("clipboard", clipboard ? clipboard : "");
    }
    // The workspace is tested first, so BeginPopup is not called without one and returning here
    // leaves no popup to end.
    if (!session.workspace || !ImGui::BeginPopup("ui-ws-context-menu")) return;
    std::string_view navigator = vesk_os_navigator(session.app->preferences);
    if (vesk_gui_menu_data_item("Open Workspace In", vesk_print("Open Workspace In %", navigator)))
        vesk_open_os_navigator_on_folder(session.app->preferences, session.workspace->path);
    ImGui::EndPopup();
}

void vesk_gui_tag_context_menu_render(Vesk_Gui_Session &session, Vesk_Project *project, int64_t selected_tag_index) {
    // The index is checked against the current tag list on each call, as the list may have shrunk
    // since the tag was selected. With 3 tags, 0 to 2 pass, while -1 and 3 draw nothing.
    if (!project || selected_tag_index < 0 || selected_tag_index >= (int64_t)project->tag_db.tags.size()) return;
    if (!ImGui::BeginPopup("##tag-context-menu")) return;
    // A changelist window reads the workspace's project: a tag of another project would show the
    // changelist of the same number there.
    bool own_project = session.project == project;
    if (vesk_gui_menu_data_item("Open Changelist In New Window", "Open Changelist In New Window", own_project)) {
        vesk_gui_ask_changelist_window(session, project->tag_db.tags[selected_tag_index].cl_id, 0);
        ImGui::CloseCurrentPopup();
    }
    if (!own_project && gui_is_item_hovered_for_tooltip()) {
        // Without a project in the session there is no project name to print, so the second
        // message is needed and not just a variant in wording.
        if (session.project)
            gui_set_tooltip(vesk_tprint("Changelist windows show the changelists of this workspace's project (%); "
                                        "this tag is of project %.",
                                        session.project->data.name, project->data.name));
        else
            gui_set_tooltip(vesk_tprint("This workspace is on no project: its changelist windows cannot show the "
                                        "changelists of project %.",
                                        project->data.name));
    }
    ImGui::EndPopup();
}
