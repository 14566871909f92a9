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
#include "gui/Vesk_Gui_Area_Tabs.h"
#include "gui/Vesk_Gui_Frame.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "gui/Vesk_Platform_Window.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Scan.h"

// =================================================================================================
// Rules
// =================================================================================================

std::string_view vesk_gui_window_title_talloc(const Vesk_Gui_Session &session) {
    const Vesk_Project *project = session.project;
    const Vesk_Branch *branch = session.branch;
    // All three pointers are needed below; with any of them missing the title falls back to this
    // fixed text.
    if (!branch || !project || !session.workspace) return "Vesk - No Branch Set";
    const Vesk_Workspace *workspace = session.workspace;
    std::string title = vesk_print("Vesk - %:%:% [%]", session.status.email, project->data.name, branch->data.name,
                                   workspace->current_cl_id);
    // With current changelist 12 and one committed id 15, the title ends in "[12] + [15]". It is
    // built in a std::string so it can grow, and handed back through temporary storage because
    // that string ends with the function.
    for (uint32_t cl_id : workspace->committed_cl_ids) vesk_print_append(title, " + [%]", cl_id);
    return vesk_tprint_string(title);
}

// Walks back from the head over committed changelists until it reaches an id not above the current
// one. With 12, 10 and 7 committed, head 12 and current 7, it counts 12 and 10 and returns 2;
// subtracting the ids would give 5. A head that isn't found gives 0.
int64_t vesk_gui_cls_behind(Vesk_Project *project, uint32_t head_cl_id, uint32_t current_cl_id) {
    int64_t behind = 0;
    for (Vesk_Changelist *cl = vesk_project_get_cl(project, head_cl_id); cl && cl->id > current_cl_id;
         cl = vesk_project_get_previous_committed_cl(project, cl->id))
        behind++;
    return behind;
}

static std::string_view backslashes_to_slashes_talloc(std::string_view text) {
    std::string_view copy = vesk_tcopy(text);
    // The cast removes const from the new copy only, so the caller's text stays as it was.
    std::replace((char *)copy.data(), (char *)copy.data() + copy.size(), '\\', '/');
    return copy;
}

// Turns typed text into the field's new text and a path relative to the workspace. With workspace
// "w/" and a folder "w/src", the text "w\src" becomes "w/src/" with relative path "src/". The
// returned views point into temporary storage or into workspace_path, so they must not be kept
// beyond either.
Vesk_Gui_Path_Entry vesk_gui_path_entry_talloc(std::string_view text, std::string_view workspace_path,
                                               bool (*is_folder)(std::string_view path)) {
    Vesk_Gui_Path_Entry entry;
    text = backslashes_to_slashes_talloc(text);
    // Compares characters, case included, against text that now has forward slashes;
    // workspace_path must be in that form too or nothing matches. Text outside the workspace puts
    // the workspace path back in the field and leaves is_inside false.
    if (!text.starts_with(workspace_path)) {
        entry.field_text = workspace_path;
        return entry;
    }
    entry.is_inside = true;
    // The folder check runs last, so it is made only for text inside the workspace that doesn't
    // already end in a slash.
    if (!text.empty() && text.back() != '/' && is_folder(text)) text = vesk_tprint("%/", text);
    entry.field_text = text;
    entry.relative_path = text.substr(workspace_path.size());
    return entry;
}

static bool path_is_folder(std::string_view path) {
    struct stat st;
    // The copy supplies the terminating null that stat needs. stat follows symbolic links, so a
    // link to a folder counts as one, while a path that can't be read counts as no folder.
    return stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// =================================================================================================
// Header bar
// =================================================================================================

static ImVec4 highlight_color() { return ImGui::GetStyle().Colors[ImGuiCol_PlotLinesHovered]; }

static void header_path_field(Vesk_Gui_Session &session) {
    const Vesk_Workspace *workspace = session.workspace;
    Vesk_Workspace_Ui *ui = session.ui;
    if (!ui) return;
    // The buffer is filled once, when it doesn't exist yet. Later frames keep it, so a half-typed
    // path isn't overwritten.
    if (!ui->workspace_path_buffer) vesk_workspace_ui_set_path(*ui, workspace->path);
    ImGui::PushID("workspace-path");
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    char *buffer = ui->workspace_path_buffer.get();
    bool entered = ImGui::InputText("##path", buffer, (size_t)VESK_WORKSPACE_UI_PATH_BUFFER_SIZE,
                                    ImGuiInputTextFlags_EnterReturnsTrue);
    // InputText edits the buffer in place, so the stored length is taken again each frame from the
    // terminating null, before the path is read back.
    ui->workspace_path_length = (int64_t)std::string_view(buffer).size();
    vesk_gui_test_item("workspace-path", vesk_workspace_ui_get_path(*ui));
    ImGui::PopID();
    if (!entered) return;
    // A path typed and entered: looked at once, on Enter.
    Vesk_Gui_Path_Entry entry = vesk_gui_path_entry_talloc(vesk_workspace_ui_get_path(*ui), workspace->path, path_is_folder);
    // The entry's text is a copy and not a view of the buffer, so writing it back here doesn't
    // overwrite its own source. It happens before the inside test so that a path outside the
    // workspace is replaced as well.
    vesk_workspace_ui_set_path(*ui, entry.field_text);
    if (!entry.is_inside) return;
    Vesk_Workspace_File *ws_file = vesk_ws_file_db_get_with_relative_path(workspace->ws_file_db, entry.relative_path);
    // An unknown path or the workspace root leaves the selection and the scroll position alone;
    // the field keeps what was entered.
    if (!ws_file || ws_file == workspace->ws_file_db.root) return;
    vesk_workspace_select(*ui, ws_file, Vesk_Selection_Mode::SELECT_ONE);
    vesk_workspace_ui_set_scroll_to(*ui, ws_file);
}

void vesk_gui_header_bar(Vesk_Gui *gui, Vesk_Gui_Session &session) {
    (void)gui;
    if (!session.workspace) return;
    // Measured before any button is placed, since the width left shrinks along the row; the
    // connect button further down is aligned with it.
    float available_w = ImGui::GetContentRegionAvail().x;
    const Vesk_Workspace *workspace = session.workspace;
    Vesk_Project *project = session.project;
    const Vesk_Branch *branch = session.branch;
    Vesk_Connection_State connection_state = session.status.connection_state;
    // Both buttons need an idle client and an authenticated connection. This also holds back the
    // highlights while an operation is running.
    bool can_act = session.status.state == Vesk_Client_State::IDLE && connection_state == Vesk_Connection_State::AUTHENTICATED;

    ImGui::SetCursorPosX(4);
    // Tests for a different changelist, not a smaller one. It also implies a branch, which the
    // tooltip below relies on when it reads the head.
    bool behind = can_act && branch && workspace->current_cl_id != branch->info.head_cl_id;
    ImGui::BeginDisabled(!can_act || !branch);
    // The push and the pop test the same flag, which must not change between them. The same holds
    // for invite below.
    if (behind) ImGui::PushStyleColor(ImGuiCol_Text, highlight_color());
    bool get_latest = ImGui::Button("Get Latest");
    if (behind) ImGui::PopStyleColor();
    ImGui::EndDisabled();
    vesk_gui_test_item("Get Latest", behind ? "behind" : "");
    if (get_latest) vesk_client_queue_get(session.client, workspace->project_id, workspace->branch_id, 0u);
    if (behind && gui_is_item_hovered_for_tooltip()) {
        // The walk through the history is made only while the tooltip is showing, not in every
        // frame.
        int64_t count = vesk_gui_cls_behind(project, branch->info.head_cl_id, workspace->current_cl_id);
        gui_set_tooltip(vesk_tprint("Latest CL: % (% behind)", vesk_cl_id_tprint(branch->info.head_cl_id), count));
    }

    ImGui::SameLine();
    const char *branch_label = branch ? "Switch Branch" : "Select Branch";
    // Without a branch this button is the next step, so it is highlighted and its label changes to
    // "Select Branch".
    bool invite = can_act && !branch;
    ImGui::BeginDisabled(!can_act);
    if (invite) ImGui::PushStyleColor(ImGuiCol_Text, highlight_color());
    bool branch_clicked = ImGui::Button(branch_label);
    if (invite) ImGui::PopStyleColor();
    ImGui::EndDisabled();
    vesk_gui_test_item(branch_label, invite ? "highlighted" : "");
    if (branch_clicked) vesk_gui_ask_session_window(session, Vesk_Gui_Window_Kind::PROJECTS);

    if (connection_state == Vesk_Connection_State::DISCONNECTED) {
        // Sets the button's left edge so that it sits at the right of the row. With 800 available,
        // text 120 wide and a frame padding of 4, it starts at 800 - 8 - 120 - 4 = 668 and, being
        // 128 wide, ends at 796.
        ImGui::SameLine(available_w - 4 - 4 - ImGui::CalcTextSize("Connect to Server").x - ImGui::GetStyle().FramePadding.x);
        ImGui::PushStyleColor(ImGuiCol_Text, highlight_color());
        bool connect = ImGui::Button("Connect to Server");
        ImGui::PopStyleColor();
        vesk_gui_test_item("Connect to Server");
        // Only raises a flag on the shell; no connection is made while the header is being drawn.
        if (connect) session.frame->shell.connect_current = true;
    }
    header_path_field(session);
}

// =================================================================================================
// Client view
// =================================================================================================

// The current session's log is the current logger (vesk_gui_install_logger).
static void client_view_keys(Vesk_Gui_Session &session) {
    ImGuiIO &io = ImGui::GetIO();
    // Key repeat is off, so holding F5 queues one reconcile. Shift is read in the same frame and
    // selects the variant that discards the cache.
    if (ImGui::IsKeyPressed(GLFW_KEY_F5, false)) {
        if (io.KeyShift) vesk_log(Vesk_Log_Level::INFO, "[Shift+F5] User requested full reconcile (discard cache)");
        else vesk_log(Vesk_Log_Level::INFO, "[F5] User requested full reconcile");
        vesk_client_queue_full_reconcile(session.client, io.KeyShift ? Vesk_Reconcile_Type::FULL_DISCARD_CACHED : Vesk_Reconcile_Type::FULL);
    }
    if (ImGui::IsKeyPressed(GLFW_KEY_F10, false)) {
        vesk_log(Vesk_Log_Level::INFO, "[F10] User requested log internal state");
        vesk_gui_session_log_internal_state(session);
    }
}

// A panel of a shared area and the procedure that draws it.
struct Area_Panel {
    // The tab's title and a pointer to the panel's open flag; shared_area reads that flag to tell
    // closed panels from covered ones.
    Vesk_Gui_Area_Panel tab;
    void (*draw)(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area);
};

// N is deduced from the array, so the tab list has the same length and order as the panels and the
// index returned by the tab strip can be compared with the loop's index.
template <size_t N>
static void shared_area(Vesk_Gui *gui, Vesk_Gui_Session &session, const char *id, const Vesk_Gui_Rect &area,
                        const Area_Panel (&panels)[N], Vesk_Gui_Area_Tabs &tabs) {
    Vesk_Gui_Area_Panel tab_panels[N];
    for (size_t i = 0; i < N; i++) tab_panels[i] = panels[i].tab;
    Vesk_Gui_Rect panel_area;
    // Also fills panel_area, the rectangle handed to the panels, so it has to run before the loop.
    int64_t shown = vesk_gui_area_tabs(id, area, tab_panels, tabs, panel_area);
    // A closed panel is still called: it lets go of what it held (its list, its read copy) then.
    // One open under another tab keeps its state untouched until its tab is chosen.
    for (size_t i = 0; i < N; i++)
        if ((int64_t)i == shown || !*panels[i].tab.open) panels[i].draw(gui, session, panel_area);
}

void vesk_gui_client_view(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Layout &layout) {
    std::string_view title = vesk_gui_window_title_talloc(session);
    // The title is set only when there is a window, but it is recorded as a test value either way.
    if (gui->window) vesk_platform_window_set_title(gui->window, title);
    vesk_gui_test_value("window-title", title);

    // The session's panels in their fixed order; each tests its own open flag. Of the panels that
    // share an area, only the one on top of its tab strip is drawn.
    vesk_gui_files_panel(gui, session, layout.files);
    Vesk_Gui_Panel_Flags &p = gui->panels;
    // Built anew each frame with pointers into gui->panels, so the tabs and the panels work on the
    // same flags. The order here is the order in which the tab strip receives them.
    const Area_Panel changes_area[] = {
        {{"Changes", (bool *)&p.changes_open}, vesk_gui_changes_panel},
        {{"Diff (Experimental)", (bool *)&p.diff_open}, vesk_gui_diff_panel},
        {{"Admin Log", (bool *)&p.admin_log_open}, vesk_gui_admin_log_panel},
        {{"Server Configuration", (bool *)&p.server_config_open}, vesk_gui_server_config_panel},
        {{"Server Integrity Check", (bool *)&p.server_integrity_check_open}, vesk_gui_server_integrity_check_panel},
        {{"Ignore Inspector", (bool *)&p.ignore_open}, vesk_gui_ignore_panel},
    };
    const Area_Panel history_area[] = {
        {{"History", (bool *)&p.history_open}, vesk_gui_history_panel},
        {{"Tags", (bool *)&p.tags_open}, vesk_gui_tags_panel},
    };
    // Which tab is on top has to outlast the frame, so each area passes its own tab state, kept in
    // gui.
    shared_area(gui, session, "changes-area", layout.changes, changes_area, gui->changes_tabs);
    shared_area(gui, session, "history-area", layout.history, history_area, gui->history_tabs);
    // The details area depends on the stats flag: while the stats panel is open, the changelist
    // panel gets the rectangle that leaves room for it.
    vesk_gui_changelist_panel(gui, session, gui->panels.stats_open ? layout.details_above_stats : layout.details);
    vesk_gui_stats_panel(gui, session, layout.stats);
    vesk_gui_file_context_menu_render(session, true, 0);
    vesk_gui_changelist_context_menu_render(session);
    vesk_gui_ws_cl_context_menu_render(session);
    vesk_gui_panel_context_menu_render(session);
    vesk_gui_users_window(gui, session);
    vesk_gui_log_panel(gui, &session, session.log, layout.log);
    if (gui->import_panel_open) {
        // The panel is called only while open, so the local flag starts as true. The panel can
        // clear it, and copying it back is what closes the panel from the next frame on.
        bool import_open = true;
        vesk_gui_import_panel(gui, session, &import_open);
        gui->import_panel_open = import_open;
    }

    // Context menus the panels asked for during the frame, opened in the main window's scope.
    if (Vesk_Workspace_Ui *ui = session.ui) {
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
    // Runs after the panels and outside the workspace UI test, so the keys work without a
    // workspace UI too.
    client_view_keys(session);
}
