// The "Go To..." popup (a typed changelist reference resolved every frame and opened in a
// changelist window) and the "Add Tag" popup (a tag name judged while it is typed, then queued as
// a TAG_ADD request that adds it, or moves it from another changelist).
#include "gui/Vesk_Gui_Popups.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "base/Vesk_Print.h"
#include "client/Vesk_Client_Requests.h"
#include "gui/Vesk_Gui_Frame.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_Tag.h"
#include "workspace/Vesk_Workspace.h"

// =================================================================================================
// Go To
// =================================================================================================

constexpr std::string_view GO_TO_TOOLTIP =
    "Examples:\n  head    -> latest committed cl in branch\n  current -> cl we're currently on\n  1.394   -> cl "
    "1394\n  13_9.4  -> cl 1394\n  *203    -> latest cl that ends in 203\n  v0.3    -> cl with tag v0.3\n";

// The typed reference, kept while the popup is open and emptied when it closes.
static std::array<char, 32> go_to_text = {};

Vesk_Shelf_Id vesk_gui_go_to_resolve(const Vesk_Project *project, const Vesk_Branch *branch, uint32_t current_cl_id,
                                     std::string_view text) {
    // Without a project the result is a default id. The popup reads a cl_id of 0 as nothing to
    // open.
    if (!project) return {};
    Vesk_Shelf_Id parsed = vesk_string_to_shelf_id(project, branch, current_cl_id, text, true);
    // A nonzero id from the changelist forms wins, so text that can be read both ways is not
    // looked up as a tag. Empty text leaves here too and does not reach the tag lookup.
    if (parsed.cl_id != 0 || text.empty()) return parsed;
    return {vesk_project_get_cl_with_tag(project, text), parsed.cl_revision};
}

// Runs every frame, also while the popup is closed, because the shortcut is read here. The
// reference is resolved after the input field is drawn, so "Open" is enabled or disabled by the
// text as it stands in this frame.
void vesk_gui_go_to_popup(Vesk_Gui *, Vesk_Gui_Session &session) {
    ImGuiIO &io = ImGui::GetIO();
    // On the release, so that holding the keys does not open it again every frame.
    if (ImGui::IsKeyReleased(GLFW_KEY_G) && io.KeyCtrl) ImGui::OpenPopup("Go To...");

    float s = gui_style.font_scale;
    float label_width = 170 * s;
    ImVec4 background = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
    // Full opacity, so the windows behind do not show through the popup.
    background.w = 1;
    ImGui::PushStyleColor(ImGuiCol_PopupBg, background);
    // At scale 1 this is 340 wide, half of it for the label; a height of 0 lets the popup fit its
    // content.
    ImGui::SetNextWindowSize(ImVec2(2 * label_width, 0));
    if (ImGui::BeginPopupModal("Go To...", nullptr,
                               ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse)) {
        float available = ImGui::GetContentRegionAvail().x;
        ImGui::TextUnformatted("Changelist Id");
        ImGui::SameLine(label_width);
        ImGui::SetNextItemWidth(available - label_width);
        bool is_focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows);
        // Puts the keyboard back in the field whenever no item is active, so typing works at once.
        // The frame of a left click is left out, or the field would take the focus from the button
        // being clicked.
        if (is_focused && !ImGui::IsAnyItemActive() && !ImGui::IsMouseClicked(ImGuiMouseButton_Left))
            ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##go-to-changelist", go_to_text.data(), go_to_text.size());
        vesk_gui_test_item("##go-to-changelist", go_to_text.data());
        if (gui_is_item_hovered_for_tooltip()) gui_set_tooltip(GO_TO_TOOLTIP);
        ImGui::Dummy(ImVec2(0, gui_style.text_height));
        bool close = vesk_gui_button("Cancel");
        // The offset leaves room for the label and its padding on both sides, which puts "Open" at
        // the right edge.
        ImGui::SameLine(available - ImGui::CalcTextSize("Open").x - 2 * gui_style.frame_padding.x);

        Vesk_Shelf_Id target;
        // The reference may be relative to the changelist the workspace is on, so without a
        // workspace the target keeps its default value.
        if (session.workspace)
            target = vesk_gui_go_to_resolve(session.project, session.branch, session.workspace->current_cl_id, go_to_text.data());
        vesk_gui_test_value("go-to-target", vesk_tprint("%:%", target.cl_id, target.cl_revision));
        ImGui::BeginDisabled(target.cl_id == 0);
        bool wants_open = vesk_gui_button("Open");
        ImGui::EndDisabled();
        // Enter does not pass through the disabled button, so it needs its own test for a resolved
        // changelist.
        if (target.cl_id != 0 && is_focused &&
            (ImGui::IsKeyReleased(GLFW_KEY_ENTER) || ImGui::IsKeyReleased(GLFW_KEY_KP_ENTER)))
            wants_open = true;
        if (wants_open && target.cl_id != 0) {
            vesk_gui_ask_changelist_window(session, target.cl_id, target.cl_revision);
            close = true;
        }
        ImGui::Spacing();
        if (is_focused && ImGui::IsKeyPressed(GLFW_KEY_ESCAPE, true)) close = true;
        // The popup has no close button of its own (nullptr above), so Cancel, Escape and a
        // successful open all meet here, and the next opening starts with an empty field.
        if (close) {
            go_to_text.fill(0);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    // Pairs with the push made on every call, open or not, so it has to stay outside the block.
    ImGui::PopStyleColor();
}

// =================================================================================================
// Add Tag
// =================================================================================================

static Vesk_Gui_Add_Tag_Popup add_tag_popup;

// Depends on its arguments alone. For the name "v0.3" and changelist 1394: existing 0 allows
// "Add"; existing 1394 gives a message and a disabled "Move"; existing 1200 asks about moving the
// tag and enables "Move".
Vesk_Gui_Add_Tag_Judgement vesk_gui_add_tag_judge(std::string_view name, uint32_t cl_id, uint32_t existing_cl_id) {
    Vesk_Gui_Add_Tag_Judgement judgement;
    // An empty name is no error, just nothing to do yet. existing_cl_id is not looked at, so a
    // value left from an earlier name has no effect.
    if (name.empty()) return judgement;
    if (!vesk_tag_name_is_valid(name)) {
        judgement.message = "Invalid tag. Tags cannot be valid changelist ids (i.e. cannot be head, latest, current, a "
                            "number nor start with *).";
        judgement.is_error = true;
        return judgement;
    }
    if (existing_cl_id == 0) {
        judgement.can_act = true;
        return judgement;
    }
    // Set before the two cases split, so the button reads "Move" even where the tag is already in
    // place and nothing can be done.
    judgement.is_move = true;
    if (existing_cl_id == cl_id) {
        judgement.message = vesk_print("Changelist % already has this tag.", vesk_cl_id_tprint(cl_id));
        return judgement;
    }
    judgement.message = vesk_print("Tag already exists on changelist %. Want to move it?", vesk_cl_id_tprint(existing_cl_id));
    judgement.can_act = true;
    return judgement;
}

// Fills in the state and leaves the opening to the shell, by name. That name must stay equal to
// the title given to BeginPopupModal in vesk_gui_add_tag_popup.
void vesk_gui_add_tag_popup_open(Vesk_Gui_Session &session, uint32_t project_id, uint32_t cl_id) {
    // A name typed for another session's project is not offered to this one.
    if (add_tag_popup.client_session_id != session.status.session_id) add_tag_popup = {};
    add_tag_popup.client_session_id = session.status.session_id;
    add_tag_popup.project_id = project_id;
    add_tag_popup.cl_id = cl_id;
    // empty() tells whether the buffer exists, not whether something is typed: an untouched buffer
    // holds 65 zero bytes. A buffer kept from an earlier opening therefore keeps its text.
    if (add_tag_popup.name.empty()) add_tag_popup.name.assign((size_t)VESK_GUI_TAG_NAME_CAPACITY, 0);
    session.frame->shell.open_popup = "Add Tag";
}

// Call it between the popup's begin and end, since ImGui closes the popup being drawn. Views into
// the name buffer are dead afterwards.
void vesk_gui_add_tag_popup_close() {
    add_tag_popup = {};
    ImGui::CloseCurrentPopup();
}

// Test only: the changelist named by "-test_add_tag_cl" gets the popup once the replica knows it.
static void add_tag_popup_test_open(Vesk_Gui *gui, Vesk_Gui_Session &session) {
    if (gui->test.add_tag_cl_id == 0 || !vesk_gui_session_is_online(session)) return;
    Vesk_Project *project = session.project;
    // Ids count from 1, so with 10 entries the ids 1 to 10 pass. A larger id returns without
    // clearing the request, and the next frame tries again.
    if (!project || gui->test.add_tag_cl_id > project->cl_db.cl_entries.size()) return;
    vesk_gui_add_tag_popup_open(session, project->data.id, gui->test.add_tag_cl_id);
    // Cleared after the opening, so the popup is requested once and can then be closed.
    gui->test.add_tag_cl_id = 0;
}

void vesk_gui_add_tag_popup(Vesk_Gui *gui, Vesk_Gui_Session *session) {
    if (!session) return;
    add_tag_popup_test_open(gui, *session);
    float s = gui_style.font_scale;
    bool open = true;
    ImGui::SetNextWindowSize(ImVec2(450 * s, 99 * s));
    if (!ImGui::BeginPopupModal("Add Tag", &open, ImGuiWindowFlags_NoSavedSettings)) return;
    // Looked up by id on each frame, so the state holds no project pointer that could go stale.
    Vesk_Project *project = vesk_gui_session_project(*session, add_tag_popup.project_id);
    // The session or its project may have changed since the opening. The state is then dropped
    // before anything is drawn or queued from it; EndPopup is still due because the begin
    // succeeded.
    if (add_tag_popup.client_session_id != session->status.session_id || !project || add_tag_popup.cl_id == 0 ||
        add_tag_popup.cl_id > project->cl_db.cl_entries.size() || add_tag_popup.name.empty()) {
        vesk_gui_add_tag_popup_close();
        ImGui::EndPopup();
        return;
    }
    ImGui::TextUnformatted("Tag Name");
    ImGui::SameLine(130 * s);
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    char *name_buffer = add_tag_popup.name.data();
    bool changed = ImGui::InputText("##tag-name", name_buffer, add_tag_popup.name.size());
    vesk_gui_test_item("##tag-name", name_buffer);
    std::string_view name(name_buffer, strnlen(name_buffer, add_tag_popup.name.size()));
    // The lookup runs when the text changes, and its result is kept in the state for the frames
    // between. Empty text is skipped, as the judgement ignores the result for it.
    if (changed && !name.empty()) add_tag_popup.existing_cl_id = vesk_project_get_cl_with_tag(project, name);
    Vesk_Gui_Add_Tag_Judgement judgement = vesk_gui_add_tag_judge(name, add_tag_popup.cl_id, add_tag_popup.existing_cl_id);
    if (judgement.is_error) vesk_gui_error_text(judgement.message);
    else if (!judgement.message.empty()) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(judgement.message.data(), judgement.message.data() + judgement.message.size());
        ImGui::PopTextWrapPos();
        vesk_gui_test_item("##tag-message", judgement.message);
    } else {
        // An empty line holds the place of the message, so the buttons do not jump when one
        // appears.
        ImGui::TextUnformatted("");
    }

    bool is_focused = ImGui::IsWindowFocused();
    bool close = vesk_gui_button("Cancel") || (is_focused && ImGui::IsKeyPressed(GLFW_KEY_ESCAPE));
    ImGui::SameLine();
    ImGui::BeginDisabled(!judgement.can_act);
    bool act = vesk_gui_button(judgement.is_move ? "Move" : "Add");
    ImGui::EndDisabled();
    // Enter bypasses the disabled button, so can_act is tested here as well.
    if (judgement.can_act && is_focused && (ImGui::IsKeyPressed(GLFW_KEY_ENTER) || ImGui::IsKeyPressed(GLFW_KEY_KP_ENTER)))
        act = true;
    if (act && judgement.can_act) {
        // The project by its id: a project named like a number would otherwise be read as an id.
        vesk_client_queue_tag_add(session->client, vesk_tprint("%", project->data.id), add_tag_popup.cl_id, name,
                                  judgement.is_move);
        close = true;
    }
    // Closing comes after the request is queued, because name points into the buffer that the
    // close frees.
    if (close) vesk_gui_add_tag_popup_close();
    ImGui::EndPopup();
    // The close button closes the popup only: the name stays for the next opening.
}
