// The Files panel: the workspace's file tree as an indented list (the root's children and, under
// every open folder, its children), deleted files and folders left out. Only the rows that meet
// the visible band are drawn; the others are cursor moves. Also carries out the workspace's
// request to scroll a file into view. It keeps no state: the open folders are the nodes' own flag.
#include "gui/Vesk_Gui_Files_Panel.h"

#include <imgui.h>

#include "gui/Vesk_Gui_File_Row.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "workspace/Vesk_Workspace.h"

// Rows of depth 1 and deeper start at 27 pixels per level, whatever the scale.
constexpr float FILES_INDENT = 27;

static bool ws_file_is_open_folder(const Vesk_Workspace_File *ws_file) {
    return ws_file->is_directory && (ws_file->transient_data.ui_flags & Vesk_Workspace_File_Ui_Flags::OPEN) != 0;
}

static bool ws_file_is_deleted(const Vesk_Workspace_File *ws_file) {
    return ws_file->transient_data.status == Vesk_Workspace_File_Status::DEL;
}

static bool position_in_files(const Vesk_Workspace_File *ws_directory, const Vesk_Workspace_File *target,
                              float line_height, float &y) {
    for (const Vesk_Workspace_File *child : ws_directory->children) {
        if (child == target) return true;
        if (ws_file_is_deleted(child)) continue;
        y += line_height;
        if (ws_file_is_open_folder(child) && position_in_files(child, target, line_height, y)) return true;
    }
    return false;
}

float get_ws_file_position_in_files(const Vesk_Workspace_File *ws_directory, const Vesk_Workspace_File *target_ws_file,
                                    float line_height, bool *found) {
    float y = 0;
    bool is_found = ws_directory && position_in_files(ws_directory, target_ws_file, line_height, y);
    if (found) *found = is_found;
    return y;
}

static void render_workspace_directory(Vesk_Workspace_File *directory, int64_t *level, Vesk_Gui_Session &session,
                                       float *y_accum, float y_min, float y_max) {
    static const Vesk_Gui_Ws_File_Options folder_options = [] {
        Vesk_Gui_Ws_File_Options options;
        options.allow_toggle_directories = true;
        return options;
    }();
    static const Vesk_Gui_Ws_File_Options file_options;
    for (Vesk_Workspace_File *child : directory->children) {
        // Deleted nodes come after all others in a folder.
        if (ws_file_is_deleted(child)) break;
        float start = *y_accum;
        *y_accum += gui_style.ws_file_height;
        if (start < y_max && *y_accum > y_min) {
            ImGui::SetCursorPosY(start);
            if (*level >= 1) ImGui::SetCursorPosX(FILES_INDENT * (float)*level);
            vesk_gui_ws_file(child, session, child->is_directory ? folder_options : file_options);
        }
        ImGui::SetCursorPosY(*y_accum);
        if (ws_file_is_open_folder(child)) {
            (*level)++;
            render_workspace_directory(child, level, session, y_accum, y_min, y_max);
            (*level)--;
        }
    }
}

void vesk_gui_files_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area) {
    bool *open = (bool *)&gui->panels.files_open;
    if (!*open) return;
    const Vesk_Workspace *workspace = session.workspace;
    if (!vesk_gui_panel_begin("Files", area, open) || !workspace || !session.ui) {
        ImGui::End();
        return;
    }
    Vesk_Workspace_Ui *ui = session.ui;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(gui_style.ws_file_spacing.x, gui_style.ws_file_spacing.y));
    bool visible = ImGui::BeginChild("files-panel-files", ImVec2(0, 0), false,
                                     ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar);
    if (visible) {
        float visible_height = ImGui::GetContentRegionAvail().y;
        float y_min = ImGui::GetScrollY();
        float y_max = y_min + visible_height;
        float y_accum = ImGui::GetCursorPosY();
        float y_first = y_accum;
        Vesk_Workspace_File *root = workspace->ws_file_db.root;
        if (root) {
            int64_t level = 0;
            render_workspace_directory(root, &level, session, &y_accum, y_min, y_max);
        }
        if (ui->scroll_to_ws_file) {
            float y = y_first + get_ws_file_position_in_files(root, ui->scroll_to_ws_file, gui_style.ws_file_height, nullptr);
            ImGui::SetScrollY(y - visible_height * 0.5f);
            vesk_workspace_ui_set_scroll_to(*ui, nullptr);
        }
        ImGui::Dummy(ImVec2(0, 0));
    }
    ImGui::EndChild();
    // The child region as an item of its panel: its rectangle is the visible area.
    vesk_gui_test_item("files-panel-files");
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Right, false) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) &&
        !ui->wants_open_ws_file_context_menu)
        ui->wants_open_ws_context_menu = true;
    ImGui::PopStyleVar();
    ImGui::End();
}
