// The context menus of workspace changelists, of changelists in the history, of the workspace and
// of tags, and what every context menu shares: drawing an entry of an entry list (its label
// never read as a format or as part of an ImGui id), copying to the clipboard, and the question
// asked before anything replaces the user's local changes. The file context menu is in
// Vesk_Gui_File_Context_Menu.cpp.
//
// The question's states (one at a time, bound to the session that asked):
//   NONE --an entry that would replace local changes--> ASKING (popup opened at the next draw)
//   ASKING --"Continue"--> the action runs, NONE; ASKING --"Cancel", Escape or session gone--> NONE
#include <imgui.h>

#include <algorithm>
#include <string>

#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Get.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Client_Switch_Branch.h"
#include "gui/Vesk_Gui.h"
#include "gui/Vesk_Gui_Menus.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Popups.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Project.h"
#include "wire/Vesk_Connection.h"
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
    std::string label;
    for (size_t i = 0; i < text.size(); i++) {
        label += text[i];
        if (text[i] == '#' && i + 1 < text.size() && text[i + 1] == '#') label += ' ';
    }
    label += "###";
    label += id;
    return label;
}

static std::string_view last_part(std::string_view id) {
    size_t slash = id.rfind('/');
    return slash == std::string_view::npos ? id : id.substr(slash + 1);
}

static void entry_tooltip(const Vesk_Gui_Menu_Entry &entry) {
    if (!entry.enabled && !entry.reason.empty() && gui_is_item_hovered_for_tooltip()) gui_set_tooltip(entry.reason);
}

bool vesk_gui_menu_item(const Vesk_Gui_Menu_Entries &entries, std::string_view id, std::string_view label) {
    const Vesk_Gui_Menu_Entry *entry = vesk_gui_menu_find(entries, id);
    if (!entry) return false;
    if (label.empty()) label = last_part(id);
    bool chosen = ImGui::MenuItem(label_talloc(label, id).c_str(), nullptr, entry->checked, entry->enabled);
    vesk_gui_test_item(id, label);
    entry_tooltip(*entry);
    return chosen;
}

bool vesk_gui_menu_begin(const Vesk_Gui_Menu_Entries &entries, std::string_view id, std::string_view label) {
    const Vesk_Gui_Menu_Entry *entry = vesk_gui_menu_find(entries, id);
    if (!entry) return false;
    if (label.empty()) label = last_part(id);
    bool open = ImGui::BeginMenu(label_talloc(label, id).c_str(), entry->enabled);
    if (!open) {
        vesk_gui_test_item(id, label);
        entry_tooltip(*entry);
    }
    return open;
}

bool vesk_gui_menu_data_item(std::string_view id, std::string_view label, bool enabled) {
    bool chosen = ImGui::MenuItem(label_talloc(label, id).c_str(), nullptr, false, enabled);
    vesk_gui_test_item(id, label);
    return chosen;
}

void vesk_gui_copy_to_clipboard(std::string_view text) { ImGui::SetClipboardText(std::string(text).c_str()); }

// =================================================================================================
// Replacing local changes: asked first
// =================================================================================================

struct Replace_Question {
    bool wants_open = false;
    bool is_asking = false;
    int64_t client_session_id = -1;
    std::string text;
    Vesk_Gui_Confirmed_Proc proc = nullptr;
    Vesk_Gui_Confirmed_Args args;
};
static Replace_Question replace_question;

constexpr const char *REPLACE_QUESTION_TITLE = "Replace Local Changes?";

void vesk_gui_confirm_replace(Vesk_Client *client, std::string_view text, Vesk_Gui_Confirmed_Proc proc,
                              const Vesk_Gui_Confirmed_Args &args) {
    replace_question = {};
    replace_question.wants_open = true;
    replace_question.client_session_id = client->session_id;
    replace_question.text.assign(text);
    replace_question.proc = proc;
    replace_question.args = args;
}

Vesk_Workspace_Changelist *vesk_gui_hovered_ws_cl(Vesk_Workspace *workspace) {
    Vesk_Workspace_Changelist *hovered = workspace->ui ? workspace->ui->hovered_ws_cl : nullptr;
    for (Vesk_Workspace_Changelist &ws_cl : workspace->ws_changelists)
        if (&ws_cl == hovered) return hovered;
    return nullptr;
}

bool vesk_gui_workspace_has_local_changes(const Vesk_Workspace *workspace) {
    for (const Vesk_Workspace_Changelist &ws_cl : workspace->ws_changelists)
        for (const Vesk_Workspace_File *ws_file : ws_cl.files)
            if (ws_file->transient_data.status != Vesk_Workspace_File_Status::NONE) return true;
    return false;
}

// Drawn once a frame at the client view's level, where it was opened.
static void replace_question_popup() {
    Replace_Question &q = replace_question;
    if (q.wants_open) {
        q.wants_open = false;
        q.is_asking = true;
        ImGui::OpenPopup(REPLACE_QUESTION_TITLE);
    }
    if (!ImGui::BeginPopupModal(REPLACE_QUESTION_TITLE, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        q.is_asking = false;
        return;
    }
    Vesk_Client *client = vesk_gui_get_client(q.client_session_id);
    bool done = client == nullptr;
    if (client) {
        ImGui::TextUnformatted(q.text.data(), q.text.data() + q.text.size());
        vesk_gui_test_item("replace-question", q.text);
        ImGui::Spacing();
        if (vesk_gui_button("Cancel") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) done = true;
        ImGui::SetItemDefaultFocus();
        ImGui::SameLine();
        if (vesk_gui_button("Continue")) {
            done = true;
            if (q.proc) q.proc(client, q.args);
        }
    }
    if (done) {
        q = {};
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// =================================================================================================
// Workspace changelist context menu
// =================================================================================================

static void ws_cl_confirmed_resolve_theirs(Vesk_Client *client, const Vesk_Gui_Confirmed_Args &args) {
    Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(client->workspace.get(), args.ws_cl_id);
    if (ws_cl) vesk_client_queue_resolve_conflicts(client, ws_cl->files, Vesk_Conflict_State::RESOLVED_THEIRS);
}

static void confirmed_unshelve(Vesk_Client *client, const Vesk_Gui_Confirmed_Args &args) {
    vesk_client_unshelve(client, args.shelf_id, {}, args.asset_ids);
}

// The shelf would bring a file over a local change of it.
static bool shelf_touches_local_changes(Vesk_Client *client, Vesk_Project *project, Vesk_Shelf_Id shelf_id,
                                        std::span<const uint32_t> only_asset_ids) {
    Vesk_Changelist *cl = project ? vesk_project_get_cl(project, shelf_id.cl_id) : nullptr;
    Vesk_Changelist_Revision *revision = cl ? vesk_project_load_cl_revision(project, cl, shelf_id.cl_revision) : nullptr;
    if (!revision) return false;
    for (const Vesk_Asset_Change &change : revision->changes) {
        if (!only_asset_ids.empty() && std::find(only_asset_ids.begin(), only_asset_ids.end(), change.asset_id) == only_asset_ids.end())
            continue;
        Vesk_Workspace_File *ws_file = vesk_workspace_get_with_asset_id(client->workspace.get(), project, change.asset_id);
        if (ws_file && ws_file->transient_data.status != Vesk_Workspace_File_Status::NONE) return true;
    }
    return false;
}

void vesk_gui_unshelve_asking(Vesk_Client *client, Vesk_Project *project, Vesk_Shelf_Id shelf_id,
                              std::span<const uint32_t> asset_ids) {
    Vesk_Gui_Confirmed_Args args;
    args.shelf_id = shelf_id;
    args.asset_ids.assign(asset_ids.begin(), asset_ids.end());
    if (!shelf_touches_local_changes(client, project, shelf_id, asset_ids)) {
        confirmed_unshelve(client, args);
        return;
    }
    vesk_gui_confirm_replace(client,
                             vesk_print("Unshelving changelist % replaces local changes of its files with the "
                                        "shelved versions.\nThose local changes will be lost.",
                                        shelf_id.cl_id),
                             confirmed_unshelve, args);
}

static void ws_cl_delete_into(Vesk_Client *client, Vesk_Workspace_Changelist *ws_cl, Vesk_Workspace_Changelist *target,
                              Vesk_Project *project, Vesk_Branch *branch) {
    Vesk_Workspace *workspace = client->workspace.get();
    int64_t target_id = target->id;
    bool was_default = workspace->default_ws_cl_id == ws_cl->id;
    std::vector<Vesk_Workspace_File *> files = std::move(ws_cl->files);
    ws_cl->files.clear();
    for (Vesk_Workspace_File *ws_file : files) ws_file->transient_data.ws_cl_id = target_id;
    target->files.insert(target->files.end(), files.begin(), files.end());
    if (was_default) workspace->default_ws_cl_id = target_id;
    vesk_workspace_destroy_changelist(workspace, ws_cl);
    // Destroying may move the vector's elements: find the target again.
    target = vesk_workspace_get_changelist(workspace, target_id);
    if (target && target->shelf_id.cl_id != 0 && project) vesk_workspace_rebuild_shelf_cache(workspace, project, target);
    vesk_workspace_save_changelists(workspace, project, branch);
    if (was_default) vesk_workspace_save(workspace);
}

void vesk_gui_ws_cl_context_menu_render(Vesk_Client *client) {
    if (!ImGui::BeginPopup("ui-ws-cl-context-menu")) return;
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Workspace_Ui *ui = workspace ? workspace->ui.get() : nullptr;
    Vesk_Workspace_Changelist *ws_cl = ui ? vesk_gui_hovered_ws_cl(workspace) : nullptr;
    if (!ws_cl) {
        ImGui::EndPopup();
        return;
    }
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    Vesk_Shelf_Id latest;
    Vesk_Changelist *shelf_cl = ws_cl->shelf_id.cl_id && project ? vesk_project_get_cl(project, ws_cl->shelf_id.cl_id) : nullptr;
    if (shelf_cl) latest = {shelf_cl->id, shelf_cl->num_revisions};

    Vesk_Gui_Ws_Cl_Menu_Input in;
    in.is_shelved = ws_cl->shelf_id.cl_id != 0;
    in.no_longer_shelf = shelf_cl && shelf_cl->state >= Vesk_Changelist_State::COMMITTED;
    in.num_files = (int64_t)ws_cl->files.size();
    in.is_default = workspace->default_ws_cl_id == ws_cl->id;
    in.num_ws_cls = (int64_t)workspace->ws_changelists.size();
    in.can_destroy = vesk_workspace_can_destroy_ws_cl(workspace, ws_cl, true);
    Vesk_Gui_Menu_Entries e = vesk_gui_ws_cl_menu_entries(in);
    int64_t ws_cl_id = ws_cl->id;

    // Tooltips of enabled entries too: "Commit..." and "Shelve..." say why they are greyed.
    if (vesk_gui_menu_item(e, "Commit...")) vesk_gui_shelve_window_open(client, ws_cl_id, true);
    if (vesk_gui_menu_item(e, "Shelve...")) vesk_gui_shelve_window_open(client, ws_cl_id, false);
    if (vesk_gui_menu_begin(e, "Shelf")) {
        if (vesk_gui_menu_item(e, "Shelf/Unshelve Latest")) vesk_gui_unshelve_asking(client, project, latest, {});
        if (vesk_gui_menu_item(e, "Shelf/Open Window")) vesk_gui_changelist_window_open(client, ws_cl->shelf_id.cl_id, 0);
        ImGui::EndMenu();
    }
    if (vesk_gui_menu_item(e, "Revert...")) {
        vesk_workspace_select(workspace, nullptr, Vesk_Selection_Mode::SELECT_ONE);
        for (Vesk_Workspace_File *ws_file : std::vector<Vesk_Workspace_File *>(ws_cl->files))
            vesk_workspace_select(workspace, ws_file, Vesk_Selection_Mode::SELECT);
        vesk_gui_revert_window_open(client);
    }
    if (vesk_gui_menu_item(e, "Lock...")) {
        vesk_workspace_select_files(workspace, ws_cl);
        vesk_gui_lock_window_open(client);
    }
    if (vesk_gui_menu_item(e, "Unlock...")) {
        vesk_workspace_select_files(workspace, ws_cl);
        vesk_gui_unlock_window_open(client);
    }
    if (vesk_gui_menu_item(e, "Diff All With Changes")) vesk_gui_diff_all_with_changes(client, ws_cl->files);
    if (vesk_gui_menu_begin(e, "Resolve Conflicts")) {
        if (vesk_gui_menu_item(e, "Resolve Conflicts/Open Window")) vesk_gui_resolve_conflicts_window_open(client, ws_cl->files);
        if (gui_is_item_hovered_for_tooltip())
            gui_set_tooltip("Open a resolve conflicts window with all workspace\nchangelist files with conflicts.");
        if (vesk_gui_menu_item(e, "Resolve Conflicts/Keep Ours"))
            vesk_client_queue_resolve_conflicts(client, ws_cl->files, Vesk_Conflict_State::RESOLVED_OURS);
        if (gui_is_item_hovered_for_tooltip())
            gui_set_tooltip("Choose to keep the current version on our workspace\nfor all workspace changelist files with conflicts.");
        if (vesk_gui_menu_item(e, "Resolve Conflicts/Get Theirs")) {
            Vesk_Gui_Confirmed_Args args;
            args.ws_cl_id = ws_cl_id;
            vesk_gui_confirm_replace(client,
                                     "Getting their versions replaces every file of this changelist that has a "
                                     "conflict\nwith the server's version. Your local changes of them will be lost.",
                                     ws_cl_confirmed_resolve_theirs, args);
        }
        if (gui_is_item_hovered_for_tooltip())
            gui_set_tooltip("Choose to discard all our workspace changelist files\nwith conflicts and get their versions from the server.");
        if (vesk_gui_menu_item(e, "Resolve Conflicts/Reset"))
            vesk_client_queue_resolve_conflicts(client, ws_cl->files, Vesk_Conflict_State::NEEDS_RESOLVING);
        if (gui_is_item_hovered_for_tooltip())
            gui_set_tooltip("Discard all conflict resolutions (i.e. go back to our version)\nfor workspace changelist files.");
        ImGui::EndMenu();
    }
    if (vesk_gui_menu_item(e, "Set As Default")) {
        workspace->default_ws_cl_id = ws_cl_id;
        vesk_workspace_save(workspace);
    }
    ImGui::Separator();
    if (vesk_gui_menu_item(e, "Create New Changelist")) {
        vesk_workspace_create_changelist(workspace, false);
        vesk_workspace_save_changelists(workspace, project, branch);
        ws_cl = vesk_workspace_get_changelist(workspace, ws_cl_id);  // the list may have moved
        ui->hovered_ws_cl = ws_cl;
    }
    bool plain_delete = ws_cl && ws_cl->files.empty() && in.can_destroy;
    if (plain_delete) {
        if (vesk_gui_menu_item(e, "Delete")) {
            vesk_workspace_destroy_changelist(workspace, ws_cl);
            ui->hovered_ws_cl = nullptr;
            vesk_workspace_save_changelists(workspace, project, branch);
        }
    } else if (ws_cl && vesk_gui_menu_begin(e, "Delete")) {
        bool move = !ws_cl->files.empty();
        std::string_view sub = move ? "Delete/And Move Changes To" : "Delete/And Set Default";
        if (vesk_gui_menu_begin(e, sub)) {
            int64_t chosen = 0;
            for (Vesk_Workspace_Changelist &other : workspace->ws_changelists) {
                if (other.id == ws_cl_id) continue;
                if (vesk_gui_menu_data_item(vesk_tprint("%/%", sub, other.id), vesk_gui_ws_cl_get_comment_talloc(&other)))
                    chosen = other.id;
            }
            if (chosen) {
                Vesk_Workspace_Changelist *target = vesk_workspace_get_changelist(workspace, chosen);
                if (move) {
                    ws_cl_delete_into(client, ws_cl, target, project, branch);
                } else {
                    workspace->default_ws_cl_id = chosen;
                    vesk_workspace_destroy_changelist(workspace, ws_cl);
                    vesk_workspace_save_changelists(workspace, project, branch);
                    vesk_workspace_save(workspace);
                }
                ui->hovered_ws_cl = nullptr;
            }
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    ImGui::EndPopup();
}

// =================================================================================================
// Changelist context menu of the history
// =================================================================================================

static void confirmed_switch(Vesk_Client *client, const Vesk_Gui_Confirmed_Args &args) {
    vesk_client_switch_branch(client, args.project_id, args.branch_id, args.revert_local_changes);
    if (args.get) vesk_client_queue_get(client, args.project_id, args.branch_id, args.cl_id);
}

// A switch that reverts local changes asks first when there are any.
static void switch_asking(Vesk_Client *client, const Vesk_Gui_Confirmed_Args &args, std::string_view branch_name) {
    if (!args.revert_local_changes || !vesk_gui_workspace_has_local_changes(client->workspace.get())) {
        confirmed_switch(client, args);
        return;
    }
    vesk_gui_confirm_replace(client,
                             vesk_print("Switching to branch \"%\" reverts every local change of this workspace.\n"
                                        "Those changes will be lost.",
                                        branch_name),
                             confirmed_switch, args);
}

static void switch_submenu(Vesk_Client *client, Vesk_Project *project, Vesk_Branch *to, uint32_t cl_id, bool enabled) {
    std::string_view name = to->data.name;
    std::string id = vesk_print("Switch To/%", to->data.id);
    // The badge in the branch's colour: a triangle for a branch that starts here, else a circle.
    ImDrawList *draw = ImGui::GetWindowDrawList();
    float r = 4 * gui_style.font_scale;
    std::string label = vesk_print("Switch To % ", name);
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImVec2 c(at.x + ImGui::CalcTextSize(label.c_str()).x + 1.5f * r, at.y + (float)(int)(gui_style.text_height / 2));
    ImU32 color = to->data.color | 0xFF000000u;
    if (to->data.root_cl_id == cl_id)
        draw->AddTriangleFilled(ImVec2(c.x - r, c.y + r), ImVec2(c.x + r, c.y + r), ImVec2(c.x, c.y - r), color);
    else
        draw->AddCircleFilled(c, r, color);
    if (!ImGui::BeginMenu(label_talloc(label, id).c_str(), enabled)) {
        vesk_gui_test_item(id, label);
        return;
    }
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Gui_Confirmed_Args args;
    args.project_id = workspace->project_id;
    args.branch_id = to->data.id;
    args.revert_local_changes = true;
    if (vesk_gui_menu_data_item(id + "/Latest", "Latest")) {
        args.get = true;
        switch_asking(client, args, name);
    }
    if (vesk_gui_menu_data_item(id + "/Changelist", vesk_print("Changelist %", vesk_cl_id_tprint(cl_id)))) {
        args.get = true;
        args.cl_id = cl_id;
        switch_asking(client, args, name);
    }
    uint32_t closest = vesk_project_find_closest_cl_id(project, workspace->current_cl_id, to->data.id);
    if (vesk_gui_menu_data_item(id + "/Common Root", vesk_print("Changelist % (Common Root)", vesk_cl_id_tprint(closest))))
        switch_asking(client, args, name);
    if (vesk_gui_menu_data_item(id + "/Common Root Keep",
                                vesk_print("Changelist % (Common Root, Keep Local Changes)", vesk_cl_id_tprint(closest)))) {
        args.revert_local_changes = false;
        switch_asking(client, args, name);
    }
    ImGui::EndMenu();
}

void vesk_gui_changelist_context_menu_render(Vesk_Client *client) {
    if (!ImGui::BeginPopup("ui-changelist-context-menu")) return;
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Workspace_Ui *ui = workspace ? workspace->ui.get() : nullptr;
    Vesk_Project *project = workspace ? vesk_client_get_project(client, workspace->project_id) : nullptr;
    uint32_t cl_id = ui ? ui->hovered_cl_id : 0;
    Vesk_Changelist *cl = project && cl_id ? vesk_project_get_cl(project, cl_id) : nullptr;
    if (!cl) {
        ImGui::EndPopup();
        return;
    }
    Vesk_Branch *ws_branch = vesk_project_get_branch(project, workspace->branch_id);
    const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, cl_id);
    Vesk_Branch *cl_branch = entry ? vesk_project_get_branch(project, entry->branch_id) : nullptr;
    std::span<const std::string> tags = vesk_project_get_cl_tags(project, cl_id);
    bool authenticated = client->connection->state == Vesk_Connection_State::AUTHENTICATED;

    Vesk_Gui_Cl_Menu_Input in;
    in.cl_known = true;
    in.authenticated = authenticated;
    in.on_ws_branch = ws_branch && cl_branch && cl_branch == ws_branch;
    in.is_ws_branch_root = ws_branch && ws_branch->data.root_cl_id == cl_id;
    in.has_tags = !tags.empty();
    Vesk_Gui_Menu_Entries e = vesk_gui_cl_menu_entries(in);

    if (vesk_gui_menu_item(e, "Open in New Window")) vesk_gui_changelist_window_open(client, cl_id, 0);
    if (vesk_gui_menu_item(e, "Get Changelist")) vesk_client_get(client, cl_id, true);
    if (vesk_gui_menu_item(e, "Download Changes")) vesk_client_get(client, cl_id, false);
    if (gui_is_item_hovered_for_tooltip())
        gui_set_tooltip("Downloads the changelist changes to the workspace,\ndoes not switch the current changelist");
    ImGui::Separator();
    if (vesk_gui_menu_begin(e, "Merge")) {
        if (vesk_gui_menu_item(e, "Merge/All Up To", vesk_print("All Up To %", vesk_cl_id_tprint(cl_id))))
            vesk_client_merge(client, cl_id, false);
        if (vesk_gui_menu_item(e, "Merge/Cherry Pick Only", vesk_print("Cherry Pick Only %", vesk_cl_id_tprint(cl_id))))
            vesk_client_merge(client, cl_id, true);
        ImGui::EndMenu();
    }
    if (vesk_gui_menu_item(e, "Branch...")) vesk_gui_branch_window_open(client, project->data.id, workspace->branch_id, cl_id);
    if (vesk_gui_menu_item(e, "Add Tag...")) vesk_gui_add_tag_popup_open(project->data.id, cl_id);
    if (vesk_gui_menu_begin(e, "Remove Tag")) {
        for (size_t i = 0; i < tags.size(); i++) {
            if (vesk_gui_menu_data_item(vesk_tprint("Remove Tag/%", i), tags[i]))
                vesk_client_queue_tag_remove(client, vesk_tprint("%", project->data.id), tags[i]);
        }
        ImGui::EndMenu();
    }
    ImGui::Separator();

    // One switch submenu for the changelist's own branch, then one per branch that starts here.
    bool any_switch = false;
    if (cl_branch && cl_branch != ws_branch) {
        switch_submenu(client, project, cl_branch, cl_id, authenticated);
        any_switch = true;
    }
    for (uint32_t branch_id : vesk_gui_history_visible_branch_ids()) {
        Vesk_Branch *branch = vesk_project_get_branch(project, branch_id);
        if (!branch || branch == ws_branch || branch == cl_branch || branch->data.root_cl_id != cl_id) continue;
        switch_submenu(client, project, branch, cl_id, authenticated);
        any_switch = true;
    }
    if (any_switch) ImGui::Separator();

    if (vesk_gui_menu_begin(e, "Copy")) {
        if (vesk_gui_menu_item(e, "Copy/Id")) vesk_gui_copy_to_clipboard(vesk_tprint("%", cl_id));
        if (vesk_gui_menu_item(e, "Copy/Comment")) vesk_gui_copy_to_clipboard(cl->committed_revision.comment);
        if (vesk_gui_menu_item(e, "Copy/User")) {
            const Vesk_User *user = vesk_user_db_get(client->user_db, cl->owner);
            vesk_gui_copy_to_clipboard(user ? std::string_view(user->data.username) : std::string_view{});
        }
        if (vesk_gui_menu_item(e, "Copy/Date"))
            vesk_gui_copy_to_clipboard(vesk_time_tprint(cl->commit_time, Time_Zone::LOCAL, true, false));
        if (vesk_gui_menu_item(e, "Copy/Tags")) {
            std::string joined;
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

void vesk_gui_panel_context_menu_render(Vesk_Client *client) {
    // Once a frame, at the client view's level: the replace question and the clipboard's text.
    replace_question_popup();
    if (vesk_gui_test_frame_is_enabled()) {
        const char *clipboard = ImGui::GetClipboardText();
        vesk_gui_test_value("clipboard", clipboard ? clipboard : "");
    }
    if (!client->workspace || !ImGui::BeginPopup("ui-ws-context-menu")) return;
    std::string_view navigator = vesk_os_navigator(client->app->preferences);
    if (vesk_gui_menu_data_item("Open Workspace In", vesk_print("Open Workspace In %", navigator)))
        vesk_open_os_navigator_on_folder(client->app->preferences, client->workspace->path);
    ImGui::EndPopup();
}

void vesk_gui_tag_context_menu_render(Vesk_Client *client, Vesk_Project *project, int64_t selected_tag_index) {
    if (!project || selected_tag_index < 0 || selected_tag_index >= (int64_t)project->tag_db.tags.size()) return;
    if (!ImGui::BeginPopup("##tag-context-menu")) return;
    if (vesk_gui_menu_data_item("Open Changelist In New Window", "Open Changelist In New Window")) {
        vesk_gui_changelist_window_open(client, project->tag_db.tags[selected_tag_index].cl_id, 0);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
