// The Branch window: creates a branch of a project rooted at a committed changelist, and moves the
// workspace onto it when asked ("Branch And Switch"). One window per starting point and session;
// it queues one branch request and closes once the request has ended well. A refused request keeps
// the window open with the refusal's sentence; a session that is gone closes it.
//
// States: editing --"Branch Only" / "Branch And Switch"--> sent (buttons disabled)
//         sent --request done--> closed;  sent --refused--> editing (with the refused line)
#include <imgui.h>

#include <array>

#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "client/Vesk_Client_Requests.h"
#include "gui/Vesk_Gui_Admin_Rules.h"
#include "gui/Vesk_Gui_Admin_Widgets.h"
#include "gui/Vesk_Gui_Frame.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Request.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "gui/Vesk_Gui_Windows.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Project.h"

// Validates a starting point, shows a form for the new branch and turns a button press into one
// queued request. Opening checks the project, branch and changelist, then focuses the window that
// already has this identity or creates one holding only ids. Rendering looks the session and
// project up again from those ids each frame, so no pointer into them is kept between frames. The
// request is polled before the form is drawn, and the window is destroyed only after the form has
// been ended.
constexpr int64_t BRANCH_NAME_MAX_BYTES = 128;

// `client_window` has to stay the first member: rendering casts the registry's Vesk_Window pointer
// straight to this type.
struct Vesk_Gui_Branch_Window {
    Vesk_Client_Window client_window;
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    uint32_t cl_id = 0;
    std::string heading;  // "Branch From {project:branch:cl}", drawn as text
    // The extra byte is for the terminating zero. The limit counts bytes, not characters: 128
    // ASCII letters fit, but only 64 letters of two UTF-8 bytes each.
    std::array<char, BRANCH_NAME_MAX_BYTES + 1> branch_name = {};
    Vesk_Branch_State branch_state = Vesk_Branch_State::ACTIVE;
    Vesk_Gui_Request request;
};

// The window is gone after this call, so callers must not touch `window`, or anything reached
// through it, afterwards.
static void branch_window_close(Vesk_Window *window) { vesk_window_destroy(*vesk_window_registry, window); }

// The registry's title and ImGui's id of a window: the session and the starting point, no names.
static std::string_view branch_window_id_talloc(int64_t session_id, uint32_t project_id, uint32_t branch_id, uint32_t cl_id) {
    // ImGui takes the id from "###" onwards and ignores what stands before it. Session 7, project
    // 2, branch 3 and changelist 40 give "###branch-window-7-2-3-40", with or without a visible
    // title in front.
    return vesk_tprint("###branch-window-%-%-%-%", session_id, project_id, branch_id, cl_id);
}

static void branch_window_render(Vesk_Window *window, Vesk_Gui_Frame &frame) {
    Vesk_Gui_Branch_Window *w = (Vesk_Gui_Branch_Window *)window;
    Vesk_Gui_Session *session = vesk_gui_frame_session(frame, w->client_window.client_session_id);
    Vesk_Project *project = session ? vesk_gui_session_project(*session, w->project_id) : nullptr;
    // Leaves before ImGui::Begin, so there is no ImGui::End to pair.
    if (!session || !project) {
        branch_window_close(window);
        return;
    }
    // Only remembered here: destroying the window now would leave the rest of the frame drawing
    // from freed memory.
    bool close = vesk_gui_request_poll(w->request, session->client) == Vesk_Gui_Request_State::DONE;

    // A font scale that is zero or negative counts as 1, so that the window does not get an empty
    // size.
    float s = gui_style.font_scale > 0 ? gui_style.font_scale : 1.0f;
    ImGui::SetNextWindowSize(ImVec2(500 * s, 400 * s), ImGuiCond_Once);
    bool open = true;
    std::string_view title = vesk_tprint("Branch From%", std::string_view(window->title));
    if (ImGui::Begin(vesk_gui_tcstr(title), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::TextUnformatted(w->heading.data(), w->heading.data() + w->heading.size());
        vesk_gui_test_item("branch-window-heading", w->heading);
        float label_w = 150 * s;
        float field_w = ImGui::GetContentRegionAvail().x - label_w;

        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Name");
        ImGui::SameLine(label_w);
        ImGui::SetNextItemWidth(field_w);
        // Typing after a refusal removes the refused line. The test for FAILED keeps an edit from
        // clearing a request that is still under way.
        if (ImGui::InputTextWithHint("##branch-name", "", w->branch_name.data(), w->branch_name.size()) &&
            w->request.state == Vesk_Gui_Request_State::FAILED)
            vesk_gui_request_clear(w->request);
        vesk_gui_test_item("##branch-name", w->branch_name.data());

        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("State");
        ImGui::SameLine(label_w);
        ImGui::SetNextItemWidth(field_w);
        // "Deleted" is only a label for the remaining state; the list below offers just the other
        // two.
        const char *state_text = w->branch_state == Vesk_Branch_State::ACTIVE     ? "Active"
                                 : w->branch_state == Vesk_Branch_State::INACTIVE ? "Inactive"
                                                                                  : "Deleted";
        if (ImGui::BeginCombo("##branch-state", state_text)) {
            if (ImGui::Selectable("Active", false)) w->branch_state = Vesk_Branch_State::ACTIVE;
            if (ImGui::Selectable("Inactive", false)) w->branch_state = Vesk_Branch_State::INACTIVE;
            ImGui::EndCombo();
        }
        vesk_gui_test_item("##branch-state", state_text);

        std::string_view name = w->branch_name.data();
        // Looks only at the project as the session holds it, so a name that passes here can still
        // be refused once the request is sent.
        bool exists = !name.empty() && vesk_project_get_branch(project, name) != nullptr;
        if (exists) {
            vesk_gui_error_text("There is already a Branch with that name");
            vesk_gui_test_item("branch-exists", "There is already a Branch with that name");
        } else {
            // Fills the line the error would take, so the buttons do not jump while a name is
            // typed.
            ImGui::NewLine();
        }
        // Counting a pending request as a reason keeps a second click from queueing the same
        // branch twice.
        bool cannot_branch = name.empty() || exists || vesk_gui_request_is_pending(w->request);
        ImGui::BeginDisabled(cannot_branch);
        bool only = vesk_gui_button("Branch Only");
        ImGui::SameLine();
        bool and_switch = vesk_gui_button("Branch And Switch");
        ImGui::EndDisabled();
        // Both buttons queue the same request and differ only in the `and_switch` flag. The
        // project id travels as text: 12 is sent as "12".
        if ((only || and_switch) && !cannot_branch)
            vesk_gui_request_start(w->request, session->client,
                                   vesk_client_queue_branch_add(session->client, vesk_tprint("%", w->project_id), name,
                                                                w->branch_state, w->cl_id, and_switch),
                                   "The branch could not be asked for.");
        vesk_gui_request_failure_line(w->request);
    }
    ImGui::End();
    // Runs after ImGui::End, which has to be called even when Begin returned false, and is the
    // last use of the window.
    if (!open || close) branch_window_close(window);
}

// Each refusal is logged and opens nothing. The order of the checks matters, since later messages
// print names from the project and branch found earlier.
void vesk_gui_branch_window_open(Vesk_Gui_Session &session, uint32_t project_id, uint32_t branch_id, uint32_t cl_id) {
    if (!vesk_window_registry) return;
    Vesk_Project *project = vesk_gui_session_project(session, project_id);
    if (!project) {
        vesk_log(Vesk_Log_Level::ERROR, "Cannot create a branch from unknown project id %", project_id);
        return;
    }
    Vesk_Branch *branch = vesk_project_get_branch(project, branch_id);
    if (!branch) {
        vesk_log(Vesk_Log_Level::ERROR, "Cannot create a branch from unknown branch id % from project %", branch_id,
                 project->data.name);
        return;
    }
    // An id of 0 means no changelist and is refused like an unknown one, without a lookup.
    Vesk_Changelist *cl = cl_id != 0 ? vesk_project_get_cl(project, cl_id) : nullptr;
    if (!cl) {
        vesk_log(Vesk_Log_Level::ERROR, "Cannot create a branch from unknown changelist id % from {%:%}", cl_id,
                 project->data.name, branch->data.name);
        return;
    }
    // Has to come before the general state test below, which would also catch this state but could
    // not name the changelist it ended up in.
    if (cl->state == Vesk_Changelist_State::COMMITTED_LATER) {
        vesk_log(Vesk_Log_Level::ERROR,
                 "Cannot create a branch from {%:%:%} since this changelist was committed later. If you're looking for "
                 "the id it was committed in it was %",
                 project->data.name, branch->data.name, vesk_cl_id_tprint(cl_id), vesk_cl_id_tprint(cl->linked_id));
        return;
    }
    if (cl->state != Vesk_Changelist_State::COMMITTED) {
        vesk_log(Vesk_Log_Level::ERROR, "Cannot create a branch from {%:%:%} since the changelist wasn't committed",
                 project->data.name, branch->data.name, vesk_cl_id_tprint(cl_id));
        return;
    }
    int64_t session_id = session.status.session_id;
    std::string_view id = branch_window_id_talloc(session_id, project_id, branch_id, cl_id);
    if (vesk_window_registry_find(*vesk_window_registry, vesk_entity_type_of<Vesk_Gui_Branch_Window>(), id)) {
        // The prefix matches the title given to ImGui::Begin; the id after "###" is what finds the
        // window.
        ImGui::SetWindowFocus(vesk_tprint_cstr("Branch From%", id));
        return;
    }
    Vesk_Gui_Branch_Window *w = vesk_window_create<Vesk_Gui_Branch_Window>(*vesk_window_registry, id, false);
    w->client_window.window.render = branch_window_render;
    w->client_window.window.close = branch_window_close;
    w->client_window.client_session_id = session_id;
    w->project_id = project_id;
    w->branch_id = branch_id;
    w->cl_id = cl_id;
    // Composed once, so a project or branch renamed while the window is open keeps its old name
    // here.
    w->heading = vesk_print("Branch From {%:%:%}", project->data.name, branch->data.name, vesk_cl_id_tprint(cl_id));
}
