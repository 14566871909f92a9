// The changelist window: one floating window per changelist of one workspace's session, drawing the
// changelist with the details renderer and offering "Unshelve" (shelved) or "Get" (committed) on
// the workspace's branch. A changelist, or a revision of it, that the session does not hold yet is
// asked of the server with a shelve sync.
//
// States of a window:
//   opened --sync sent (unknown or shelved changelist)--> waiting
//   waiting --sync answered, record held--> showing; --answered, no record--> failed
//   failed --"Retry Sync Shelf"--> waiting
//   showing --a revision not held chosen, connected--> waiting (one sync at a time)
//   any --close box, "Close", or its session gone--> closed (the window destroys itself)
#include <imgui.h>

#include <string>

#include "base/Vesk_Print.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Get.h"
#include "gui/Vesk_Gui.h"
#include "gui/Vesk_Gui_Admin_Rules.h"
#include "gui/Vesk_Gui_Changelist_View.h"
#include "gui/Vesk_Gui_Confirm.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Request_Wait.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "gui/Vesk_Gui_Windows.h"
#include "store/Vesk_Project.h"
#include "wire/Vesk_Connection.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Ui.h"

struct Vesk_Gui_Changelist_Window {
    Vesk_Client_Window client_window;
    uint32_t cl_id = 0;
    uint32_t revision = 0;
    uint64_t sync_shelve_request_id = 0;
};

// The window's identity is its session and changelist; the visible title is "Changelist %".
static std::string changelist_window_title(int64_t session_id, uint32_t cl_id) {
    return vesk_print("Changelist %###changelist-window-%-%", cl_id, session_id, cl_id);
}

static void changelist_window_close(Vesk_Window *window) { vesk_window_destroy(*vesk_window_registry, window); }

// Whether any asset the revision changes is edited in the workspace.
static bool revision_touches_local_edits(Vesk_Client *client, Vesk_Project *project, Vesk_Changelist *cl,
                                         uint32_t revision) {
    const Vesk_Changelist_Revision *record =
        revision == cl->num_revisions && cl->state != Vesk_Changelist_State::SHELVED
            ? &cl->committed_revision
            : vesk_project_load_cl_revision(project, cl, revision);
    if (!record) return false;
    for (const Vesk_Asset_Change &change : record->changes) {
        Vesk_Workspace_File *ws_file = vesk_workspace_get_with_asset_id(client->workspace.get(), project, change.asset_id);
        if (ws_file && !ws_file->is_directory && ws_file->transient_data.status != Vesk_Workspace_File_Status::NONE)
            return true;
    }
    return false;
}

static void changelist_window_act(Vesk_Client *client, Vesk_Changelist *cl, uint32_t revision) {
    if (cl->state == Vesk_Changelist_State::SHELVED)
        vesk_client_unshelve(client, {cl->id, revision}, {}, {});
    else
        vesk_client_get(client, cl->id, true);
}

static void changelist_window_render(Vesk_Window *window) {
    Vesk_Gui_Changelist_Window *w = (Vesk_Gui_Changelist_Window *)window;
    Vesk_Client *client = vesk_gui_get_client(w->client_window.client_session_id);
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = client && client->workspace ? vesk_client_get_branch(client, project) : nullptr;
    if (!client || !client->workspace || !project) {
        // Its workspace was closed (or lost its project): nothing of it may be read any more.
        changelist_window_close(window);
        return;
    }
    Vesk_Changelist *cl = vesk_project_get_cl(project, w->cl_id);
    float s = gui_style.font_scale;
    ImVec2 size(600, 500);
    if (s > 1) size = ImVec2(600 * s, 500 * s);
    ImGui::SetNextWindowSize(size, ImGuiCond_Once);
    bool open = true;
    bool visible = ImGui::Begin(window->title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    bool connected = client->connection && client->connection->state == Vesk_Connection_State::AUTHENTICATED;
    if (visible) {
        bool waiting = false;
        if (w->sync_shelve_request_id != 0) {
            if (vesk_gui_request_is_outstanding(client, w->sync_shelve_request_id)) waiting = true;
            else w->sync_shelve_request_id = 0;
        }
        if (waiting && !cl) {
            std::string_view text = vesk_tprint("Syncing shelf %...", w->cl_id);
            ImGui::TextUnformatted(text.data(), text.data() + text.size());
            vesk_gui_test_item("cl-window-status", text);
        } else if (!cl) {
            std::string_view text = vesk_tprint("Failed to sync shelf %. Retry?", w->cl_id);
            ImGui::TextUnformatted(text.data(), text.data() + text.size());
            vesk_gui_test_item("cl-window-status", text);
            if (vesk_gui_button("Retry Sync Shelf")) w->sync_shelve_request_id = vesk_client_shelve_sync(client, w->cl_id, nullptr);
        } else {
            if (w->revision == 0 || w->revision > cl->num_revisions) w->revision = cl->num_revisions;
            ImVec2 text = ImGui::CalcTextSize("Unshelve");
            ImVec2 button_size(text.x + 2 * gui_style.frame_padding.x, text.y + 2 * gui_style.frame_padding.y);
            Vesk_Gui_Cl_Render_Result result =
                vesk_gui_changelist_render(client, cl, w->revision, -gui_style.field_height_with_padding);
            uint32_t shown_revision = w->revision;
            w->revision = result.selected_revision;
            if (cl->num_revisions > 0 && !result.ok) {
                if (connected) {
                    std::string_view fetching =
                        vesk_tprint("Fetching revision % information from server...", shown_revision);
                    ImGui::TextUnformatted(fetching.data(), fetching.data() + fetching.size());
                    vesk_gui_test_item("cl-window-status", fetching);
                    if (w->sync_shelve_request_id == 0)
                        w->sync_shelve_request_id = vesk_client_shelve_sync(client, w->cl_id, nullptr);
                } else {
                    ImGui::TextWrapped("Revision %d information not available locally. Need connection to server to "
                                       "retrieve it.",
                                       (int)shown_revision);
                    vesk_gui_test_item("cl-window-status", "not available locally");
                }
            }
            if (vesk_gui_button("Close")) open = false;
            if (!connected) ImGui::BeginDisabled();
            bool on_branch = branch && cl->branch_id == branch->data.id && cl->state != Vesk_Changelist_State::CREATED;
            bool pressed = false;
            const char *action = nullptr;
            if (on_branch) {
                if (cl->state == Vesk_Changelist_State::SHELVED) action = "Unshelve";
                else if (cl->state == Vesk_Changelist_State::COMMITTED ||
                         cl->state == Vesk_Changelist_State::COMMITTED_LATER)
                    action = "Get";
                if (action) {
                    ImGui::SameLine();
                    pressed = ImGui::Button(action, button_size);
                    vesk_gui_test_item(action);
                }
            }
            if (!connected) {
                ImGui::EndDisabled();
                if (gui_is_item_hovered_for_tooltip()) gui_set_tooltip("Not connected to server");
            }
            if (pressed) {
                if (revision_touches_local_edits(client, project, cl, w->revision)) ImGui::OpenPopup("Replace Local Edits?");
                else changelist_window_act(client, cl, w->revision);
            }
            std::string_view question = vesk_tprint(
                "% changelist % would change files that you have edited locally.\nYour edits are kept as conflicts to "
                "resolve.",
                cl->state == Vesk_Changelist_State::SHELVED ? "Unshelving" : "Getting", vesk_cl_id_tprint(cl->id));
            if (vesk_gui_confirm_popup("Replace Local Edits?", question,
                                       cl->state == Vesk_Changelist_State::SHELVED ? "Unshelve" : "Get") ==
                Vesk_Gui_Confirm_Answer::CONFIRMED)
                changelist_window_act(client, cl, w->revision);
            Vesk_Workspace_Ui *ui = client->workspace->ui.get();
            if (ui && ui->wants_open_ws_file_context_menu) {
                ui->wants_open_ws_file_context_menu = false;
                ImGui::OpenPopup("ui-file-context-menu");
            }
            vesk_gui_file_context_menu_render(client, true, 0);
        }
    }
    ImGui::End();
    if (!open) changelist_window_close(window);
}

void vesk_gui_changelist_window_open(Vesk_Client *client, uint32_t cl_id, uint32_t revision) {
    if (!client || !client->workspace || !vesk_window_registry) return;
    Vesk_Project *project = nullptr;
    if (!vesk_client_get_branch(client, project) || !project) return;
    if (cl_id == 0 || !vesk_project_get_cl_entry(project, cl_id)) return;
    std::string title = changelist_window_title(client->session_id, cl_id);
    if (vesk_window_registry_find(*vesk_window_registry, vesk_entity_type_of<Vesk_Gui_Changelist_Window>(), title)) {
        ImGui::SetWindowFocus(title.c_str());
        return;
    }
    Vesk_Gui_Changelist_Window *w =
        vesk_window_create<Vesk_Gui_Changelist_Window>(*vesk_window_registry, title, false);
    Vesk_Changelist *cl = vesk_project_get_cl(project, cl_id);
    // A shelved changelist may have newer revisions on the server than the replica holds.
    if (!cl || cl->state == Vesk_Changelist_State::SHELVED) w->sync_shelve_request_id = vesk_client_shelve_sync(client, cl_id, nullptr);
    w->client_window.client_session_id = client->session_id;
    w->cl_id = cl_id;
    w->revision = revision == 0 && cl ? cl->num_revisions : revision;
    w->client_window.window.render = changelist_window_render;
    w->client_window.window.close = changelist_window_close;
}
