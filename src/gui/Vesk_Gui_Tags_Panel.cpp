// The Tags panel: the tags of one project of the current session's replica, each row with a context
// menu that opens the tagged changelist. It only reads. Its view state (the project shown and the
// selected tag) is one record for the whole GUI and survives workspace switches.
#include <imgui.h>

#include "base/Vesk_Print.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Admin_Widgets.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace.h"

// Draws one ImGui panel per frame while `tags_open` is set, and clears that flag once the panel's
// close button was used. Each frame settles the project first, then draws a row per tag, and last
// hands the selected index to the context menu. The selection is a position in the project's tag
// list and not an id, so it has meaning only beside the project id stored with it; -1 selects
// nothing.
struct Vesk_Gui_Tags_Panel {
    uint32_t selected_project_id = 0;
    int64_t selected_tag_index = -1;
};

static Vesk_Gui_Tags_Panel tags_panel;

void vesk_gui_tags_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area) {
    if (!gui->panels.tags_open) return;
    Vesk_Gui_Tags_Panel &p = tags_panel;
    if (p.selected_project_id == 0) {
        p.selected_project_id = session.status.project_id;
        // Without a project in the status, the number of projects serves as the id: 3 projects
        // give id 3. With none it stays 0, and the choice is tried again next frame.
        if (p.selected_project_id == 0) p.selected_project_id = (uint32_t)session.project_db->projects.size();
    }
    bool open = true;
    if (vesk_gui_panel_begin("Tags", area, &open)) {
        Vesk_Project *project = vesk_gui_project_combo(session, p.selected_project_id, false);
        // The index counts in the old project's list, so another project must drop it.
        if (project && project->data.id != p.selected_project_id) {
            p.selected_project_id = project->data.id;
            p.selected_tag_index = -1;
        }
        if (ImGui::BeginChild("tags", ImVec2(0, 0), false,
                              ImGuiWindowFlags_AlwaysVerticalScrollbar | ImGuiWindowFlags_HorizontalScrollbar) &&
            project) {
            bool open_menu = false;
            for (size_t i = 0; i < project->tag_db.tags.size(); i++) {
                const Vesk_Tag &tag = project->tag_db.tags[i];
                ImGui::PushID((int)i);
                std::string_view label = vesk_tprint("% [cl:%]", tag.name, vesk_cl_id_tprint(tag.cl_id));
                float x = ImGui::GetCursorPosX();
                if (ImGui::Selectable("##tag", (int64_t)i == p.selected_tag_index)) p.selected_tag_index = (int64_t)i;
                vesk_gui_test_item(vesk_tprint("tag-row-%", i), label);
                if (ImGui::IsItemHovered() && ImGui::IsMouseDown(ImGuiMouseButton_Right)) {
                    p.selected_tag_index = (int64_t)i;
                    open_menu = true;
                }
                // Back to the x where the row began, so that the text lies over the selectable,
                // whose own label is hidden.
                ImGui::SameLine(x);
                ImGui::TextUnformatted(label.data(), label.data() + label.size());
                ImGui::PopID();
            }
            // Opened after the loop, outside the rows' PushID, so that the popup's id does not
            // depend on a row.
            if (open_menu) ImGui::OpenPopup("##tag-context-menu");
            vesk_gui_tag_context_menu_render(session, project, p.selected_tag_index);
        }
        // ImGui wants EndChild even when BeginChild returned false.
        ImGui::EndChild();
    }
    ImGui::End();
    if (!open) gui->panels.tags_open = false;
}
