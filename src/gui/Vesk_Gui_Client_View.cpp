// The header bar and the client view: the title and path rules first, then the header's two rows,
// then the client view's fixed order of panels, the deferred context menus and the keys.
#include "gui/Vesk_Gui_Client_View.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "client/Vesk_Client.h"
#include "gui/Vesk_Gui.h"
#include "gui/Vesk_Gui_Main_Window.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "store/Vesk_Project.h"
#include "wire/Vesk_Connection.h"
#include "workspace/Vesk_Workspace.h"

// =================================================================================================
// Rules
// =================================================================================================

std::string_view vesk_gui_window_title_talloc(Vesk_Client *client) {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = client->workspace ? vesk_client_get_branch(client, project) : nullptr;
    if (!branch || !project) return "Vesk - No Branch Set";
    const Vesk_Workspace *workspace = client->workspace.get();
    std::string title = vesk_print("Vesk - %:%:% [%]", client->email, project->data.name, branch->data.name,
                                   workspace->current_cl_id);
    for (uint32_t cl_id : workspace->committed_cl_ids) vesk_print_append(title, " + [%]", cl_id);
    return vesk_tprint_string(title);
}

int64_t vesk_gui_cls_behind(Vesk_Project *project, uint32_t head_cl_id, uint32_t current_cl_id) {
    int64_t behind = 0;
    for (Vesk_Changelist *cl = vesk_project_get_cl(project, head_cl_id); cl && cl->id > current_cl_id;
         cl = vesk_project_get_previous_committed_cl(project, cl->id))
        behind++;
    return behind;
}

static std::string_view backslashes_to_slashes_talloc(std::string_view text) {
    std::string_view copy = vesk_tcopy(text);
    std::replace((char *)copy.data(), (char *)copy.data() + copy.size(), '\\', '/');
    return copy;
}

Vesk_Gui_Path_Entry vesk_gui_path_entry_talloc(std::string_view text, std::string_view workspace_path,
                                               bool (*is_folder)(std::string_view path)) {
    Vesk_Gui_Path_Entry entry;
    text = backslashes_to_slashes_talloc(text);
    if (!text.starts_with(workspace_path)) {
        entry.field_text = workspace_path;
        return entry;
    }
    entry.is_inside = true;
    if (!text.empty() && text.back() != '/' && is_folder(text)) text = vesk_tprint("%/", text);
    entry.field_text = text;
    entry.relative_path = text.substr(workspace_path.size());
    return entry;
}

static bool path_is_folder(std::string_view path) {
    struct stat st;
    return stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// =================================================================================================
// Header bar
// =================================================================================================

static ImVec4 highlight_color() { return ImGui::GetStyle().Colors[ImGuiCol_PlotLinesHovered]; }

static void header_path_field(Vesk_Client *client) {
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Workspace_Ui *ui = workspace->ui.get();
    if (!ui) return;
    if (!ui->workspace_path_buffer) vesk_workspace_ui_set_path(workspace, workspace->path);
    ImGui::PushID("workspace-path");
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    char *buffer = ui->workspace_path_buffer.get();
    bool entered = ImGui::InputText("##path", buffer, (size_t)VESK_WORKSPACE_UI_PATH_BUFFER_SIZE,
                                    ImGuiInputTextFlags_EnterReturnsTrue);
    ui->workspace_path_length = (int64_t)std::string_view(buffer).size();
    vesk_gui_test_item("workspace-path", vesk_workspace_ui_get_path(*ui));
    ImGui::PopID();
    if (!entered) return;
    Vesk_Gui_Path_Entry entry = vesk_gui_path_entry_talloc(vesk_workspace_ui_get_path(*ui), workspace->path, path_is_folder);
    vesk_workspace_ui_set_path(workspace, entry.field_text);
    if (!entry.is_inside) return;
    Vesk_Workspace_File *ws_file = vesk_ws_file_db_get_with_relative_path(workspace->ws_file_db, entry.relative_path);
    if (!ws_file || ws_file == workspace->ws_file_db.root) return;
    vesk_workspace_select(workspace, ws_file, Vesk_Selection_Mode::SELECT_ONE);
    vesk_workspace_ui_set_scroll_to(workspace, ws_file);
}

void vesk_gui_header_bar(Vesk_Gui *gui, Vesk_Client *client) {
    if (!client->workspace) return;
    float available_w = ImGui::GetContentRegionAvail().x;
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, project);
    Vesk_Connection_State connection_state = client->connection->state;
    bool can_act = client->state == Vesk_Client_State::IDLE && connection_state == Vesk_Connection_State::AUTHENTICATED;

    ImGui::SetCursorPosX(4);
    bool behind = can_act && branch && workspace->current_cl_id != branch->info.head_cl_id;
    ImGui::BeginDisabled(!can_act || !branch);
    if (behind) ImGui::PushStyleColor(ImGuiCol_Text, highlight_color());
    bool get_latest = ImGui::Button("Get Latest");
    if (behind) ImGui::PopStyleColor();
    ImGui::EndDisabled();
    vesk_gui_test_item("Get Latest", behind ? "behind" : "");
    if (get_latest) vesk_client_get(client, 0, true);
    if (behind && gui_is_item_hovered_for_tooltip()) {
        int64_t count = vesk_gui_cls_behind(project, branch->info.head_cl_id, workspace->current_cl_id);
        gui_set_tooltip(vesk_tprint("Latest CL: % (% behind)", vesk_cl_id_tprint(branch->info.head_cl_id), count));
    }

    ImGui::SameLine();
    const char *branch_label = branch ? "Switch Branch" : "Select Branch";
    bool invite = can_act && !branch;
    ImGui::BeginDisabled(!can_act);
    if (invite) ImGui::PushStyleColor(ImGuiCol_Text, highlight_color());
    bool branch_clicked = ImGui::Button(branch_label);
    if (invite) ImGui::PopStyleColor();
    ImGui::EndDisabled();
    vesk_gui_test_item(branch_label, invite ? "highlighted" : "");
    if (branch_clicked) vesk_gui_projects_window_open(client);

    if (connection_state == Vesk_Connection_State::DISCONNECTED) {
        ImGui::SameLine(available_w - 4 - 4 - ImGui::CalcTextSize("Connect to Server").x - ImGui::GetStyle().FramePadding.x);
        ImGui::PushStyleColor(ImGuiCol_Text, highlight_color());
        bool connect = ImGui::Button("Connect to Server");
        ImGui::PopStyleColor();
        vesk_gui_test_item("Connect to Server");
        if (connect) vesk_gui_connect_to_server(gui);
    }
    header_path_field(client);
}

// =================================================================================================
// Client view
// =================================================================================================

// The current client's log is the current logger (vesk_gui_install_logger).
static void client_view_keys(Vesk_Client *client) {
    ImGuiIO &io = ImGui::GetIO();
    if (ImGui::IsKeyPressed(GLFW_KEY_F5, false)) {
        if (io.KeyShift) {
            vesk_log(Vesk_Log_Level::INFO, "[Shift+F5] User requested full reconcile (discard cache)");
            vesk_client_request_reconcile(client, Vesk_Reconcile_Type::FULL_DISCARD_CACHED, false, nullptr);
        } else {
            vesk_log(Vesk_Log_Level::INFO, "[F5] User requested full reconcile");
            vesk_client_request_reconcile(client, Vesk_Reconcile_Type::FULL, false, nullptr);
        }
    }
    if (ImGui::IsKeyPressed(GLFW_KEY_F10, false)) {
        vesk_log(Vesk_Log_Level::INFO, "[F10] User requested log internal state");
        vesk_client_log_internal_state(client);
    }
}

void vesk_gui_client_view(Vesk_Gui *gui, Vesk_Client *client, const Vesk_Gui_Layout &layout) {
    std::string_view title = vesk_gui_window_title_talloc(client);
    vesk_platform_window_set_title(&gui->main_window->window, title);
    vesk_gui_test_value("window-title", title);

    // The client's panels in their fixed order; each tests its own open flag.
    Vesk_Project *project = nullptr;
    if (client->workspace) vesk_client_get_branch(client, project);
    vesk_gui_files_panel(gui, client, layout.files);
    vesk_gui_changes_panel(gui, client, project, layout.changes);
    vesk_gui_history_panel(gui, client, project, layout.history);
    if (Vesk_Workspace_Ui *ui = client->workspace ? client->workspace->ui.get() : nullptr)
        vesk_gui_changelist_panel(gui, client, project, &ui->history_selected_shelf_id,
                                  gui->panels.stats_open ? layout.details_above_stats : layout.details);
    vesk_gui_stats_panel(gui, client, layout.stats);
    vesk_gui_diff_panel(gui, client, layout.changes);
    vesk_gui_admin_log_panel(gui, client, layout.changes);
    vesk_gui_tags_panel(gui, client, layout.history);
    vesk_gui_server_config_panel(gui, client, layout.changes);
    vesk_gui_server_integrity_check_panel(gui, client, layout.changes);
    vesk_gui_ignore_panel(gui, client, layout.changes);
    vesk_gui_file_context_menu_render(client, true, 0);
    vesk_gui_changelist_context_menu_render(client);
    vesk_gui_ws_cl_context_menu_render(client);
    vesk_gui_panel_context_menu_render(client);
    vesk_gui_users_window(gui, client);
    vesk_gui_log_panel(gui, &client->logger_data, layout.log);
    if (gui->import_panel_open) {
        bool import_open = true;
        vesk_gui_import_panel(gui, client, &import_open);
        gui->import_panel_open = import_open;
    }

    // Context menus the panels asked for during the frame, opened in the main window's scope.
    if (Vesk_Workspace_Ui *ui = client->workspace ? client->workspace->ui.get() : nullptr) {
        if (ui->wants_open_ws_file_context_menu) {
            ui->wants_open_ws_file_context_menu = false;
            ImGui::OpenPopup("ui-file-context-menu");
        }
        if (ui->wants_open_ws_cl_context_menu) {
            ui->wants_open_ws_cl_context_menu = false;
            ImGui::OpenPopup("ui-ws-cl-context-menu");
        }
        if (ui->wants_open_ws_context_menu) {
            ui->wants_open_ws_context_menu = false;
            ImGui::OpenPopup("ui-ws-context-menu");
        }
    }
    client_view_keys(client);
}
