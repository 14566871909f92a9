// The changelist window: one floating window per changelist of one workspace's session, drawing the
// changelist with the details renderer and offering "Unshelve" (shelved) or "Get" (committed) on
// the workspace's branch, each a queued request. A changelist, or a revision of it, that the
// session does not hold yet is asked of the server with a queued shelf sync.
//
// States of a window:
//   opened --sync queued (unknown or shelved changelist)--> waiting
//   waiting --sync ended, record held--> showing; --ended, no record--> failed
//   failed --"Retry Sync Shelf"--> waiting
//   showing --a revision not held chosen, connected--> waiting (one sync at a time)
//   any --close box, "Close", or its session gone--> closed (the window destroys itself)
#include <imgui.h>

#include <string>

#include "base/Vesk_Print.h"
#include "client/Vesk_Client_Requests.h"
#include "gui/Vesk_Gui_Changelist_View.h"
#include "gui/Vesk_Gui_Confirm.h"
#include "gui/Vesk_Gui_Frame.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Request.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "gui/Vesk_Gui_Windows.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Ui.h"

struct Vesk_Gui_Changelist_Window {
    Vesk_Client_Window client_window;
    uint32_t cl_id = 0;
    uint32_t revision = 0;
    Vesk_Gui_Request sync;  // the shelf sync under way, if any
};

// The window's identity is its session and changelist; the visible title is "Changelist %".
static std::string changelist_window_title(int64_t session_id, uint32_t cl_id) {
    return vesk_print("Changelist %###changelist-window-%-%", cl_id, session_id, cl_id);
}

static void changelist_window_close(Vesk_Window *window) { vesk_window_destroy(*vesk_window_registry, window); }

static void changelist_window_sync(Vesk_Gui_Changelist_Window *w, Vesk_Gui_Session &session) {
    vesk_gui_request_start(w->sync, session.client, vesk_client_queue_shelf_sync(session.client, w->cl_id),
                           "The shelf could not be asked for.");
}

// Whether any asset the revision changes is edited in the workspace.
static bool revision_touches_local_edits(const Vesk_Gui_Session &session, Vesk_Changelist *cl, uint32_t revision) {
    const Vesk_Changelist_Revision *record =
        revision == cl->num_revisions && cl->state != Vesk_Changelist_State::SHELVED
            ? &cl->committed_revision
            : vesk_project_load_cl_revision(session.project, cl, revision);
    if (!record) return false;
    for (const Vesk_Asset_Change &change : record->changes) {
        const Vesk_Workspace_File *ws_file = vesk_workspace_get_with_asset_id(session.workspace, session.project, change.asset_id);
        if (ws_file && !ws_file->is_directory && ws_file->transient_data.status != Vesk_Workspace_File_Status::NONE)
            return true;
    }
    return false;
}

static void changelist_window_act(const Vesk_Gui_Session &session, const Vesk_Changelist *cl, uint32_t revision) {
    if (cl->state == Vesk_Changelist_State::SHELVED)
        vesk_client_queue_unshelve(session.client, {cl->id, revision}, {});
    else
        vesk_client_queue_get(session.client, session.status.project_id, session.status.branch_id, cl->id);
}

// The changelist with its action, once its record is held.
static void changelist_window_body(Vesk_Gui_Changelist_Window *w, Vesk_Gui_Session &session, Vesk_Changelist *cl,
                                   bool &open) {
    bool connected = vesk_gui_session_is_online(session);
    if (w->revision == 0 || w->revision > cl->num_revisions) w->revision = cl->num_revisions;
    ImVec2 text = ImGui::CalcTextSize("Unshelve");
    ImVec2 button_size(text.x + 2 * gui_style.frame_padding.x, text.y + 2 * gui_style.frame_padding.y);
    Vesk_Gui_Cl_Render_Result result =
        vesk_gui_changelist_render(session, cl, w->revision, -gui_style.field_height_with_padding);
    uint32_t shown_revision = w->revision;
    w->revision = result.selected_revision;
    if (cl->num_revisions > 0 && !result.ok) {
        if (connected) {
            std::string_view fetching = vesk_tprint("Fetching revision % information from server...", shown_revision);
            ImGui::TextUnformatted(fetching.data(), fetching.data() + fetching.size());
            vesk_gui_test_item("cl-window-status", fetching);
            if (!vesk_gui_request_is_pending(w->sync)) changelist_window_sync(w, session);
        } else {
            std::string_view missing = vesk_tprint(
                "Revision % information not available locally. Need connection to server to retrieve it.", shown_revision);
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextUnformatted(missing.data(), missing.data() + missing.size());
            ImGui::PopTextWrapPos();
            vesk_gui_test_item("cl-window-status", "not available locally");
        }
    }
    if (vesk_gui_button("Close")) open = false;
    const Vesk_Branch *branch = session.branch;
    bool on_branch = branch && cl->branch_id == branch->data.id && cl->state != Vesk_Changelist_State::CREATED;
    const char *action = nullptr;
    if (on_branch && cl->state == Vesk_Changelist_State::SHELVED) action = "Unshelve";
    else if (on_branch && (cl->state == Vesk_Changelist_State::COMMITTED || cl->state == Vesk_Changelist_State::COMMITTED_LATER))
        action = "Get";
    bool pressed = false;
    if (action) {
        ImGui::SameLine();
        ImGui::BeginDisabled(!connected);
        pressed = ImGui::Button(action, button_size);
        ImGui::EndDisabled();
        vesk_gui_test_item(action, connected ? "" : "Not connected to server");
        if (!connected && gui_is_item_hovered_for_tooltip()) gui_set_tooltip("Not connected to server");
    }
    if (pressed) {
        if (revision_touches_local_edits(session, cl, w->revision)) ImGui::OpenPopup("Replace Local Edits?");
        else changelist_window_act(session, cl, w->revision);
    }
    bool shelved = cl->state == Vesk_Changelist_State::SHELVED;
    std::string_view question = vesk_tprint(
        "% changelist % would change files that you have edited locally.\nYour edits are kept as conflicts to resolve.",
        shelved ? "Unshelving" : "Getting", vesk_cl_id_tprint(cl->id));
    if (vesk_gui_confirm("Replace Local Edits?", question, shelved ? "Unshelve" : "Get") == Vesk_Gui_Confirm_Answer::CONFIRMED)
        changelist_window_act(session, cl, w->revision);
    vesk_gui_file_context_menu_in_window(session, true, 0);
}

static void changelist_window_render(Vesk_Window *window, Vesk_Gui_Frame &frame) {
    Vesk_Gui_Changelist_Window *w = (Vesk_Gui_Changelist_Window *)window;
    Vesk_Gui_Session *session = vesk_gui_frame_session(frame, w->client_window.client_session_id);
    if (!session || !session->workspace || !session->project) {
        // Its workspace was closed (or lost its project): nothing of it may be read any more.
        changelist_window_close(window);
        return;
    }
    Vesk_Changelist *cl = vesk_project_get_cl(session->project, w->cl_id);
    float s = gui_style.font_scale;
    ImVec2 size(600, 500);
    if (s > 1) size = ImVec2(600 * s, 500 * s);
    ImGui::SetNextWindowSize(size, ImGuiCond_Once);
    bool open = true;
    bool visible = ImGui::Begin(window->title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    vesk_gui_request_poll(w->sync, session->client);
    if (visible) {
        if (vesk_gui_request_is_pending(w->sync) && !cl) {
            std::string_view text = vesk_tprint("Syncing shelf %...", w->cl_id);
            ImGui::TextUnformatted(text.data(), text.data() + text.size());
            vesk_gui_test_item("cl-window-status", text);
        } else if (!cl) {
            std::string_view text = vesk_tprint("Failed to sync shelf %. Retry?", w->cl_id);
            ImGui::TextUnformatted(text.data(), text.data() + text.size());
            vesk_gui_test_item("cl-window-status", text);
            vesk_gui_request_failure_line(w->sync);
            if (vesk_gui_button("Retry Sync Shelf")) changelist_window_sync(w, *session);
        } else {
            changelist_window_body(w, *session, cl, open);
        }
    }
    ImGui::End();
    if (!open) changelist_window_close(window);
}

void vesk_gui_changelist_window_open(Vesk_Gui_Session &session, uint32_t cl_id, uint32_t revision) {
    if (!session.workspace || !session.project || !vesk_window_registry) return;
    if (cl_id == 0 || !vesk_project_get_cl_entry(session.project, cl_id)) return;
    std::string title = changelist_window_title(session.status.session_id, cl_id);
    if (vesk_window_registry_find(*vesk_window_registry, vesk_entity_type_of<Vesk_Gui_Changelist_Window>(), title)) {
        ImGui::SetWindowFocus(title.c_str());
        return;
    }
    Vesk_Gui_Changelist_Window *w = vesk_window_create<Vesk_Gui_Changelist_Window>(*vesk_window_registry, title, false);
    w->client_window.client_session_id = session.status.session_id;
    w->cl_id = cl_id;
    Vesk_Changelist *cl = vesk_project_get_cl(session.project, cl_id);
    w->revision = revision == 0 && cl ? cl->num_revisions : revision;
    w->client_window.window.render = changelist_window_render;
    w->client_window.window.close = changelist_window_close;
    // A shelved changelist may have newer revisions on the server than the replica holds.
    if (!cl || cl->state == Vesk_Changelist_State::SHELVED) changelist_window_sync(w, session);
}
