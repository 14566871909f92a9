// The Projects window: the projects of one session's server and the branches of the chosen one,
// with forms that add a project, edit a project or edit a branch, and a branch menu that switches
// the workspace, opens the Branch window or edits the branch. At most one exists; it belongs to the
// session that opened it and closes when that session is gone. Also the project combo that the
// Tags and Server Integrity Check panels share, and the branch table.
//
// States (`mode`):
//   NONE --"Add Project...", or a server without projects--> ADD_PROJECT
//   NONE --"Edit Project..."--> EDIT_PROJECT;  NONE --branch menu "Edit..."--> EDIT_BRANCH
//   any form --"Cancel", or its queued request done (the replica then shows the change)--> NONE
// A request the server refused leaves the form open with the refusal's sentence. While a request
// runs the form is disabled.
#include <imgui.h>

#include <array>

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
#include "workspace/Vesk_Workspace.h"

// Besides choosing the form, the mode locks the rest of the window: in any mode but NONE the
// project combo is disabled and the branch table is not drawn.
enum class Vesk_Gui_Projects_Window_Mode : uint64_t {
    NONE = 0,
    ADD_PROJECT = 1,
    EDIT_PROJECT = 2,
    ADD_BRANCH = 3,
    EDIT_BRANCH = 4
};

// Longest name the name inputs edit; a longer stored name is shown read-only.
constexpr int64_t PROJECTS_NAME_MAX_BYTES = 128;

// What the window remembers between frames: the selection, then the open form. The form works on
// copies, so typing does not touch the stored project or branch; the two are compared each frame
// to tell whether there is anything to send.
struct Vesk_Projects_Window {
    // Has to stay the first member, because projects_window_render casts the Vesk_Window pointer
    // it receives back to this struct.
    Vesk_Client_Window client_window;
    // 0 means no project. Ids start at 1 and follow the order of the project list.
    uint32_t selected_project_id = 0;
    // The branch clicked last. The context menu stays open over several frames and reads its
    // target from here.
    uint32_t selected_branch_id = 0;
    Vesk_Gui_Projects_Window_Mode mode = Vesk_Gui_Projects_Window_Mode::NONE;
    // The form's copy of a project or a branch.
    uint32_t edit_project_id = 0;
    uint32_t edit_branch_id = 0;
    // The extra byte holds the terminating zero, so 128 bytes of name can be edited.
    std::array<char, PROJECTS_NAME_MAX_BYTES + 1> name = {};
    std::string name_kept;  // a stored name too long for `name`, sent back unchanged
    uint8_t state = 0;      // Vesk_Project_State or Vesk_Branch_State
    uint32_t color = 0;
    // Polled at the start of every render, and cleared whenever a form opens or ends so that an
    // old refusal does not show under a new form.
    Vesk_Gui_Request request;
};

// Set by vesk_gui_projects_window_open and reset by projects_window_close; while it is not null,
// no second window is created.
static Vesk_Projects_Window *projects_window = nullptr;

// Indexed by the numeric state of a project or a branch, so the order must match both enums.
static const char *const state_names[] = {"Active", "Inactive", "Deleted"};

static const char *state_name(uint8_t state) { return state < 3 ? state_names[state] : "Unknown"; }

// The view points into the window's own fields. It must be used before form_set_name or
// projects_window_clear changes them.
static std::string_view form_name(const Vesk_Projects_Window *w) {
    return w->name_kept.empty() ? std::string_view(w->name.data()) : std::string_view(w->name_kept);
}

// Both places are emptied first because form_name prefers `name_kept`: a long name left from an
// earlier form would hide the new one. A name that does not fit the buffer is kept whole instead.
static void form_set_name(Vesk_Projects_Window *w, std::string_view name) {
    w->name_kept.clear();
    w->name[0] = 0;
    if (!vesk_gui_buffer_set(w->name.data(), (int64_t)w->name.size(), name)) w->name_kept = std::string(name);
}

// =================================================================================================
// Project combo and branch table
// =================================================================================================

static std::string_view project_label_talloc(const Vesk_Project &project) {
    // An active project gives a view of its stored name; any other gives temporary text such as
    // "Tools [Inactive]". Neither is meant to be kept beyond the frame.
    if (project.data.state == Vesk_Project_State::ACTIVE) return project.data.name;
    return vesk_tprint("%0%", project.data.name, vesk_tprint(" [%]", state_name((uint8_t)project.data.state)));
}

// Keeps no selection of its own: it returns the project of `project_id`, or the one clicked in
// this frame, and the caller passes that id back next time. Null means that no project is chosen,
// that the id is unknown, or that one is being added. `combo_option` may be null for callers that
// only select.
Vesk_Project *vesk_gui_project_combo(Vesk_Gui_Session &session, uint32_t project_id, bool can_add_or_edit,
                                     Vesk_Gui_Combo_Option *combo_option, bool is_adding) {
    float s = gui_style.font_scale > 0 ? gui_style.font_scale : 1.0f;
    float label_w = 150 * s;
    float avail = ImGui::GetContentRegionAvail().x;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Project");
    ImGui::SameLine(label_w);
    ImGui::SetNextItemWidth(avail - label_w);

    Vesk_Gui_Combo_Option option = Vesk_Gui_Combo_Option::SELECT;
    Vesk_Project *result = nullptr;
    std::string_view preview;
    if (is_adding) {
        preview = "Adding Project...";
        // While adding, ADD is reported in every frame and not just on a click, so a caller must
        // not take it as a fresh request to open the form.
        option = Vesk_Gui_Combo_Option::ADD;
    } else if (project_id == 0) {
        preview = "Choose a project";
    } else if (project_id <= session.project_db->projects.size()) {
        // Ids are positions counted from 1, so project 3 is element 2. The check on the list's
        // size keeps the index in range; an id beyond it gives a null result and an empty preview.
        result = &session.project_db->projects[project_id - 1];
        preview = project_label_talloc(*result);
    }
    bool open = ImGui::BeginCombo("##project-cb", vesk_gui_tcstr(preview));
    vesk_gui_test_item("##project-cb", preview);
    if (open) {
        for (Vesk_Project &project : session.project_db->projects) {
            ImGui::PushID((int)project.data.id);
            std::string_view label = project_label_talloc(project);
            // Names are drawn as text, never read as a label or a format.
            float x = ImGui::GetCursorPosX();
            // An id starting with "##" draws no text, so this is only the clickable row; the name
            // is then drawn over it from the saved x position.
            bool clicked = ImGui::Selectable("##project", project.data.id == project_id);
            vesk_gui_test_item(vesk_tprint("project-item-%", project.data.id), label);
            ImGui::SameLine(x);
            ImGui::TextUnformatted(label.data(), label.data() + label.size());
            if (clicked) {
                result = &project;
                option = Vesk_Gui_Combo_Option::SELECT;
            }
            ImGui::PopID();
        }
        if (can_add_or_edit) {
            ImGui::Separator();
            // Offline, the two entries stay visible but cannot be picked, since both lead to a
            // request to the server.
            ImGui::BeginDisabled(!vesk_gui_session_is_online(session));
            // Picking either entry leaves `result` on the current project, which is the one that
            // EDIT then refers to.
            if (ImGui::Selectable("Add Project...")) option = Vesk_Gui_Combo_Option::ADD;
            vesk_gui_test_item("Add Project...");
            if (ImGui::Selectable("Edit Project...")) option = Vesk_Gui_Combo_Option::EDIT;
            vesk_gui_test_item("Edit Project...");
            ImGui::EndDisabled();
        }
        ImGui::EndCombo();
    }
    if (combo_option) *combo_option = option;
    return result;
}

// The root column of a branch: "None", "<branch>:<cl>", or "[cl:<id>]" for an unknown changelist.
static std::string_view branch_root_talloc(Vesk_Project *project, uint32_t root_cl_id) {
    // 0 stands for no root changelist and must be handled before the lookup, or it would be shown
    // as an unknown one.
    if (root_cl_id == 0) return "None";
    const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, root_cl_id);
    if (!entry) return vesk_tprint("[cl:%]", vesk_cl_id_tprint(root_cl_id));
    if (const Vesk_Branch *parent = vesk_project_get_branch(project, entry->branch_id))
        return vesk_tprint("%:%", parent->data.name, root_cl_id);
    // When the changelist is known but its branch is not found, the branch's number takes the
    // place of its name: "7:120" instead of "main:120".
    return vesk_tprint("%:%", entry->branch_id, root_cl_id);
}

// Returns the branch clicked in this frame, or 0. `selected_branch_id` only decides which row is
// highlighted, and `open_context_menu` tells a right click from a left one.
static uint32_t branches_table(Vesk_Project *project, uint32_t selected_branch_id, bool &open_context_menu) {
    uint32_t clicked_branch_id = 0;
    open_context_menu = false;
    // EndTable may be called only when BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable("branch-table", 4, ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable)) return 0;
    for (const char *name : {"Id", "Name", "State", "Root"})
        ImGui::TableSetupColumn(name, ImGuiTableColumnFlags_WidthStretch, 100);
    ImGui::TableHeadersRow();
    for (Vesk_Branch &branch : project->branch_db.branches) {
        ImGui::PushID((int)branch.data.id);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        std::string_view root = branch_root_talloc(project, branch.data.root_cl_id);
        // Spans all columns, so a click anywhere in the row counts, although the label itself is
        // only the id in the first column.
        if (ImGui::Selectable(vesk_tprint_cstr("%", branch.data.id), branch.data.id == selected_branch_id,
                              ImGuiSelectableFlags_SpanAllColumns))
            clicked_branch_id = branch.data.id;
        vesk_gui_test_item(vesk_tprint("branch-row-%", branch.data.id),
                           vesk_tprint("%|%|%", branch.data.name, state_name((uint8_t)branch.data.state), root));
        // A right click also reports the row as clicked, so the menu acts on the branch under the
        // mouse. The test reads the last item and must come before the next cell is drawn.
        if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
            clicked_branch_id = branch.data.id;
            open_context_menu = true;
        }
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(branch.data.name.data(), branch.data.name.data() + branch.data.name.size());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(state_name((uint8_t)branch.data.state));
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(root.data(), root.data() + root.size());
        ImGui::PopID();
    }
    ImGui::EndTable();
    return clicked_branch_id;
}

// =================================================================================================
// Window
// =================================================================================================

static void projects_window_close(Vesk_Window *window) {
    // The window's memory must not be used after this call, so callers return at once or call it
    // as their last step.
    vesk_window_destroy(*vesk_window_registry, window);
    projects_window = nullptr;
}

// Ends any form; selects `select_project_id` when given, else the last project when none is.
static void projects_window_clear(Vesk_Projects_Window *w, const Vesk_Gui_Session &session, uint32_t select_project_id = 0) {
    // Resets the request along with the fields; a finished or refused one would otherwise carry
    // over into the next form.
    vesk_gui_request_clear(w->request);
    w->edit_project_id = 0;
    w->edit_branch_id = 0;
    form_set_name(w, "");
    w->state = 0;
    w->color = 0;
    if (select_project_id != 0) w->selected_project_id = select_project_id;
    // Because ids count from 1, the size of the list is the last project's id: 5 for five
    // projects, and 0, still none, for an empty list.
    if (w->selected_project_id == 0) w->selected_project_id = (uint32_t)session.project_db->projects.size();
    // A caller that clears in order to open a form has to set its mode after this call.
    w->mode = Vesk_Gui_Projects_Window_Mode::NONE;
}

static void name_row(Vesk_Projects_Window *w, const char *id, float label_w, float field_w) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Name");
    ImGui::SameLine(label_w);
    // A name too long for the buffer is drawn as plain text. form_name still returns it whole, so
    // the state or color can be edited without shortening the name.
    if (!w->name_kept.empty()) {
        ImGui::TextUnformatted(w->name_kept.data(), w->name_kept.data() + w->name_kept.size());
        vesk_gui_test_item(id, w->name_kept);
        ImGui::SameLine();
        vesk_gui_note_text("(too long to edit here)");
        return;
    }
    ImGui::SetNextItemWidth(field_w);
    ImGui::InputTextWithHint(id, "", w->name.data(), w->name.size());
    vesk_gui_test_item(id, w->name.data());
}

// Serves projects and branches alike. It writes project states, which the branch form casts to
// branch states, so both enums must use the same numbers for active and inactive. A deleted state
// is displayed but cannot be picked.
static void state_row(Vesk_Projects_Window *w, const char *id, float label_w, float field_w) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("State");
    ImGui::SameLine(label_w);
    ImGui::SetNextItemWidth(field_w);
    if (ImGui::BeginCombo(id, state_name(w->state))) {
        if (ImGui::Selectable("Active", false)) w->state = (uint8_t)Vesk_Project_State::ACTIVE;
        if (ImGui::Selectable("Inactive", false)) w->state = (uint8_t)Vesk_Project_State::INACTIVE;
        ImGui::EndCombo();
    }
    vesk_gui_test_item(id, state_name(w->state));
}

// Why the form's action is disabled, under it; nothing while it may be sent.
static void projects_form_reason(bool connected, bool name_empty, bool differs) {
    // The first reason that holds wins: offline with an empty name, only the missing connection is
    // reported.
    std::string_view reason;
    if (!connected) reason = "Not connected to the server.";
    else if (name_empty) reason = "The name is empty.";
    else if (!differs) reason = "Nothing was changed.";
    vesk_gui_form_reason("projects-form-reason", reason);
}

// Draws the form of the current mode, or nothing in NONE. Its action button queues a request and
// hands it to `w->request`; the form is not closed here but by projects_window_render once the
// request is done. Cancel closes it at once.
static void projects_form(Vesk_Projects_Window *w, Vesk_Gui_Session &session, bool busy) {
    float s = gui_style.font_scale > 0 ? gui_style.font_scale : 1.0f;
    float label_w = 150 * s;
    float field_w = ImGui::GetContentRegionAvail().x - label_w;
    bool connected = vesk_gui_session_is_online(session);
    Vesk_Client *client = session.client;
    bool name_empty = form_name(w).empty();
    // Wraps the whole form, Cancel included, so the fields still hold what was sent when the
    // answer arrives.
    ImGui::BeginDisabled(busy);
    switch (w->mode) {
    case Vesk_Gui_Projects_Window_Mode::ADD_PROJECT: {
        name_row(w, "##project-name", label_w, field_w);
        // Without projects there is no Cancel, because projects_window_render would open this form
        // again in the next frame.
        if (!session.project_db->projects.empty()) {
            if (vesk_gui_button("Cancel")) projects_window_clear(w, session);
            ImGui::SameLine();
        }
        ImGui::BeginDisabled(!connected || name_empty);
        if (vesk_gui_button("Add"))
            vesk_gui_request_start(w->request, client, vesk_client_queue_project_add(client, form_name(w)),
                                   "The project could not be asked for.");
        ImGui::EndDisabled();
        projects_form_reason(connected, name_empty, true);
        break;
    }
    case Vesk_Gui_Projects_Window_Mode::EDIT_PROJECT: {
        name_row(w, "##project-name", label_w, field_w);
        state_row(w, "##project-state", label_w, field_w);
        // Looked up by id in every frame, so the comparison is with the project as it is now. If
        // it is not found, `differs` is false and the button stays disabled.
        Vesk_Project *stored = vesk_gui_session_project(session, w->edit_project_id);
        bool differs = stored && (stored->data.name != form_name(w) || (uint8_t)stored->data.state != w->state);
        if (vesk_gui_button("Cancel")) projects_window_clear(w, session);
        ImGui::SameLine();
        ImGui::BeginDisabled(!connected || name_empty || !differs);
        if (vesk_gui_button("Edit"))
            vesk_gui_request_start(
                w->request, client,
                vesk_client_queue_project_edit(client, w->edit_project_id, form_name(w), (Vesk_Project_State)w->state),
                "The edit could not be asked for.");
        ImGui::EndDisabled();
        projects_form_reason(connected, name_empty, differs);
        break;
    }
    case Vesk_Gui_Projects_Window_Mode::EDIT_BRANCH: {
        name_row(w, "##branch-name", label_w, field_w);
        state_row(w, "##branch-state", label_w, field_w);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Color");
        ImGui::SameLine(label_w);
        ImGui::SetNextItemWidth(field_w);
        ImVec4 color = ImGui::ColorConvertU32ToFloat4(w->color);
        // Written back only when the user edits it. Converting the color back in every frame is
        // needless and might count as a change if rounding altered a bit.
        if (ImGui::ColorEdit4("##branch-color", &color.x)) w->color = ImGui::ColorConvertFloat4ToU32(color);
        Vesk_Project *project = nullptr;
        Vesk_Branch *stored = vesk_gui_session_branch(session, w->edit_project_id, w->edit_branch_id, project);
        // Any one of name, state or color is enough to enable the button; the request then sends
        // all three.
        bool differs = stored && (stored->data.name != form_name(w) || (uint8_t)stored->data.state != w->state ||
                                  stored->data.color != w->color);
        if (vesk_gui_button("Cancel")) projects_window_clear(w, session);
        ImGui::SameLine();
        ImGui::BeginDisabled(!connected || name_empty || !differs);
        if (vesk_gui_button("Edit"))
            vesk_gui_request_start(w->request, client,
                                   vesk_client_queue_branch_edit(client, w->edit_project_id, w->edit_branch_id, form_name(w),
                                                                 (Vesk_Branch_State)w->state, w->color),
                                   "The edit could not be asked for.");
        ImGui::EndDisabled();
        projects_form_reason(connected, name_empty, differs);
        break;
    }
    default: break;
    }
    ImGui::EndDisabled();
    vesk_gui_request_failure_line(w->request);
}

// Has to be called every frame while the table is shown, not just on the click, since ImGui draws
// an open popup only where BeginPopup runs.
static void branch_popup(Vesk_Projects_Window *w, Vesk_Gui_Session &session, Vesk_Project *project) {
    if (!ImGui::BeginPopup("branch-popup")) return;
    const Vesk_Workspace *workspace = session.workspace;
    // Both ids are compared, so a branch of another project with the same number does not count as
    // the current one.
    bool on_branch = workspace && workspace->project_id == project->data.id && workspace->branch_id == w->selected_branch_id;
    ImGui::BeginDisabled(on_branch || !workspace);
    if (ImGui::MenuItem("Switch To Branch")) {
        // The switch is queued before the sync.
        vesk_client_queue_switch_branch(session.client, project->data.id, w->selected_branch_id, false);
        vesk_client_queue_project_sync(session.client, (uint32_t)0);
    }
    vesk_gui_test_item("Switch To Branch");
    ImGui::EndDisabled();
    // Reads the last item, so it must stay between "Switch To Branch" and the next entry.
    if (on_branch && gui_is_item_hovered_for_tooltip()) gui_set_tooltip("Workspace already on this branch");
    Vesk_Branch *branch = vesk_project_get_branch(project, w->selected_branch_id);
    // MenuItem stands first in the condition so that the entry is drawn even when the branch is
    // not found; only its action is then skipped.
    if (ImGui::MenuItem("Branch...") && branch) {
        Vesk_Gui_Window_Ask ask;
        ask.kind = Vesk_Gui_Window_Kind::BRANCH;
        ask.session_id = session.status.session_id;
        ask.project_id = project->data.id;
        ask.branch_id = branch->data.id;
        // The window is asked for at the newest changelist of the branch.
        ask.cl_id = branch->info.head_cl_id;
        vesk_gui_ask_window(*session.frame, ask);
    }
    vesk_gui_test_item("Branch...");
    if (ImGui::MenuItem("Edit...") && branch) {
        // Copies the branch into the form. projects_form has already run in this frame, so the
        // form first appears in the next one, when the table gives way to it.
        w->mode = Vesk_Gui_Projects_Window_Mode::EDIT_BRANCH;
        w->edit_project_id = project->data.id;
        w->edit_branch_id = branch->data.id;
        form_set_name(w, branch->data.name);
        w->state = (uint8_t)branch->data.state;
        w->color = branch->data.color;
        vesk_gui_request_clear(w->request);
    }
    vesk_gui_test_item("Edit...");
    ImGui::EndPopup();
}

// The order of a frame: find the session, settle the request, draw the combo, let its choice open
// a form, draw the form, then the hints and the branches. Settling comes first so that a finished
// form is already gone when the frame is drawn.
static void projects_window_render(Vesk_Window *window, Vesk_Gui_Frame &frame) {
    Vesk_Projects_Window *w = (Vesk_Projects_Window *)window;
    // The window holds the session's id and not a pointer, and looks it up each frame, so a
    // session that is gone is noticed here before anything uses it.
    Vesk_Gui_Session *session = vesk_gui_frame_session(frame, w->client_window.client_session_id);
    if (!session) {  // its workspace was removed
        projects_window_close(window);
        return;
    }
    // The form's request: done means the replica shows its change (the admin-log sync the success
    // brings is part of its work); a refusal keeps the form.
    vesk_gui_request_poll(w->request, session->client);
    bool busy = vesk_gui_request_is_pending(w->request);
    // `has_just_ended` limits this to the frame in which the request ends. A refusal does not
    // enter here, so the typed values stay.
    if (w->request.has_just_ended && w->request.state == Vesk_Gui_Request_State::DONE) {
        uint32_t project_id = 0;
        // A new project's id is found through its name, which has to be read before the clear
        // below empties the form. If it is not found, 0 leaves the selection as it was.
        if (w->mode == Vesk_Gui_Projects_Window_Mode::ADD_PROJECT)
            if (const Vesk_Project *added = vesk_project_db_get(session->project_db, form_name(w))) project_id = added->data.id;
        projects_window_clear(w, *session, project_id);
    }

    float s = gui_style.font_scale > 0 ? gui_style.font_scale : 1.0f;
    // ImGui takes the window's identity from the part after "###", so its position and size do not
    // depend on the host text in the title.
    std::string_view title = vesk_tprint("Projects @ %:%###projects-window-%", vesk_gui_label_text(session->status.host),
                                         session->status.port, w->client_window.client_session_id);
    ImGui::SetNextWindowSize(ImVec2(600 * s, 300 * s), ImGuiCond_FirstUseEver);
    bool open = true;
    if (ImGui::Begin(vesk_gui_tcstr(title), &open, ImGuiWindowFlags_NoCollapse)) {
        // Read before the combo because the mode can change below. Without this guard, the ADD
        // that the combo reports throughout adding would clear the form in every frame and wipe
        // the typed name.
        bool has_form = w->mode != Vesk_Gui_Projects_Window_Mode::NONE;
        ImGui::BeginDisabled(has_form);
        bool is_adding = w->mode == Vesk_Gui_Projects_Window_Mode::ADD_PROJECT;
        Vesk_Gui_Combo_Option option = Vesk_Gui_Combo_Option::SELECT;
        Vesk_Project *project = vesk_gui_project_combo(*session, w->selected_project_id, true, &option, is_adding);
        ImGui::EndDisabled();
        // While adding, the combo returns null. Skipping the update keeps the earlier project
        // selected for when the form is cancelled.
        if (!is_adding) w->selected_project_id = project ? project->data.id : 0;
        // A server without projects opens on the new-project form.
        bool has_projects = !session->project_db->projects.empty();
        if (!has_form && (option == Vesk_Gui_Combo_Option::ADD || !has_projects)) {
            projects_window_clear(w, *session);
            w->mode = Vesk_Gui_Projects_Window_Mode::ADD_PROJECT;
        } else if (!has_form && option == Vesk_Gui_Combo_Option::EDIT && project) {
            // Set before projects_form runs, so the edit form appears in the same frame as the
            // click, filled from the chosen project.
            w->mode = Vesk_Gui_Projects_Window_Mode::EDIT_PROJECT;
            w->edit_project_id = project->data.id;
            form_set_name(w, project->data.name);
            w->state = (uint8_t)project->data.state;
            vesk_gui_request_clear(w->request);
        }
        projects_form(w, *session, busy);
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
        // The mode is read again here because the combo or Cancel may have changed it in this
        // frame. The workspace's missing branch is mentioned first, with wording that depends on
        // whether a project is chosen.
        if (w->mode == Vesk_Gui_Projects_Window_Mode::NONE && session->status.branch_id == 0) {
            std::string_view hint = project ? "The workspace is on no branch yet: right-click a branch to switch to it, or "
                                              "choose another project."
                                            : "The workspace is on no branch: choose a project to see its branches, "
                                              "then right-click one to switch to it.";
            vesk_gui_form_reason("projects-choose", hint);
        } else if (w->mode == Vesk_Gui_Projects_Window_Mode::NONE && !project) {
            vesk_gui_form_reason("projects-choose", "Choose a project to see its branches.");
        }
        if (w->mode == Vesk_Gui_Projects_Window_Mode::NONE && project) {
            ImGui::TextUnformatted("Branches");
            const Vesk_Workspace *workspace = session->workspace;
            // The highlighted row is the workspace's branch, not the row clicked last. When the
            // workspace is on another project this is 0 and no row is highlighted.
            uint32_t workspace_branch_id =
                workspace && workspace->project_id == project->data.id ? workspace->branch_id : 0;
            bool open_menu = false;
            uint32_t clicked = branches_table(project, workspace_branch_id, open_menu);
            if (clicked != 0) w->selected_branch_id = clicked;
            // Called here and not inside the table because ImGui derives the popup's id from the
            // current id stack; under a row's pushed id it would not match the BeginPopup in
            // branch_popup.
            if (open_menu) ImGui::OpenPopup("branch-popup");
            branch_popup(w, *session, project);
        }
    }
    ImGui::End();
    // Destroys `w`, so it has to remain the last step, after End has closed the ImGui window.
    if (!open) projects_window_close(window);
}

// Only creates and registers the window; drawing starts when its render callback is called. With a
// window already there the call does nothing, even for another session.
void vesk_gui_projects_window_open(Vesk_Gui_Session &session) {
    if (projects_window || !vesk_window_registry) return;
    Vesk_Projects_Window *w = vesk_window_create<Vesk_Projects_Window>(*vesk_window_registry, "", false);
    w->client_window.window.render = projects_window_render;
    w->client_window.window.close = projects_window_close;
    w->client_window.client_session_id = session.status.session_id;
    // The workspace's project; for a workspace on none, the newest project, with a line saying so.
    w->selected_project_id = session.status.project_id;
    // The same rule as in projects_window_clear: the size of the list is the newest project's id.
    // On an empty list it stays 0, and the first render opens the form for a new project.
    if (w->selected_project_id == 0) w->selected_project_id = (uint32_t)session.project_db->projects.size();
    projects_window = w;
}
