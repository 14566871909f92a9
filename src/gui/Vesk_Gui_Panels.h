// The panels and screens the main window draws, and the fixed layout of panel areas they are put
// in (Dear ImGui 1.86 has no docking: the areas come from the default layout's split ratios).
// Built here: the layout. Every panel, screen,
// window and context menu has its own file named after it (Vesk_Gui_Changes_Panel.cpp, ...). The
// menus, header and status bar are in their own files, the notifications and the popups in
// Vesk_Gui_Notifications and Vesk_Gui_Popups.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/Vesk_Log.h"

struct Vesk_Gui;
struct Vesk_Gui_Frame;
struct Vesk_Gui_Session;
struct Vesk_Project;
struct Vesk_Shelf_Id;
struct Vesk_Workspace_Changelist;
struct Vesk_Workspace_File;

struct Vesk_Gui_Rect {
    float x = 0, y = 0, w = 0, h = 0;
};

// The panel areas of the default layout within the dock rectangle: a bottom strip of a third of
// the height (log), above it files (30% of the width), changes (half of the rest), and a right
// column whose lower half holds the changelist details and whose upper half holds the history.
// While the Stats panel is open it takes the lower 40% of the details area (`stats`), and the
// details keep the rest (`details_above_stats`), so both stay usable.
struct Vesk_Gui_Layout {
    Vesk_Gui_Rect files;
    Vesk_Gui_Rect changes;
    Vesk_Gui_Rect history;
    Vesk_Gui_Rect details;
    Vesk_Gui_Rect log;
    Vesk_Gui_Rect details_above_stats;
    Vesk_Gui_Rect stats;
};
Vesk_Gui_Layout vesk_gui_layout_compute(const Vesk_Gui_Rect &dock);

// Begins a panel window placed in `area`; its close button clears `open` when given.
bool vesk_gui_panel_begin(const char *title, const Vesk_Gui_Rect &area, bool *open, int extra_flags = 0);


// The Log panel of a memory logger (the GUI's own, or a client's), while `panels.log_open`
// (Vesk_Gui_Log_Panel.cpp).
template <int64_t N>
void vesk_gui_log_panel(Vesk_Gui *gui, Vesk_Gui_Session *session, Vesk_Logger_Data<N> *logger_data,
                        const Vesk_Gui_Rect &area);
// The "##create-workspace" screen: the no-workspace face, or the creation form while
// `is_creating_workspace` (Vesk_Gui_Create_Workspace.cpp).
void vesk_gui_create_workspace(Vesk_Gui *gui, Vesk_Gui_Frame &frame, const Vesk_Gui_Rect &area);

// The menu bar (Vesk_Gui_Menu_Bar.cpp), the header and client view (Vesk_Gui_Client_View.cpp) and
// the status line (Vesk_Gui_Status_Bar.cpp).
void vesk_gui_menu_bar(Vesk_Gui *gui, Vesk_Gui_Frame &frame);
void vesk_gui_header_bar(Vesk_Gui *gui, Vesk_Gui_Session &session);
void vesk_gui_client_view(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Layout &layout);
void vesk_gui_status_bar(Vesk_Gui *gui, Vesk_Gui_Session &session, float width);
// The docked panels of the client view, in the order it draws them. Each returns at once while its
// open flag in `gui->panels` is clear and passes the flag to its window's close button.
void vesk_gui_files_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area);
void vesk_gui_changes_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area);
void vesk_gui_history_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area);
// The branches that had a lane in the History panel's last frame with rows, left to right.
std::span<const uint32_t> vesk_gui_history_visible_branch_ids();
void vesk_gui_changelist_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area);
void vesk_gui_stats_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area);
void vesk_gui_diff_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area);
void vesk_gui_admin_log_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area);
void vesk_gui_tags_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area);
void vesk_gui_server_config_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area);
void vesk_gui_server_integrity_check_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area);
void vesk_gui_ignore_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area);
// The Git Importer wizard, drawn while `gui->import_panel_open`; clears `open` when closed.
void vesk_gui_import_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, bool *open);

// The context menus, drawn while their popup is open (the client view opens them on the panels'
// requests): "ui-file-context-menu", "ui-changelist-context-menu", "ui-ws-cl-context-menu",
// "ui-ws-context-menu" and the tags panel's "##tag-context-menu".
void vesk_gui_file_context_menu_render(Vesk_Gui_Session &session, bool allow_commit, int64_t should_be_in_ws_cl_id);
void vesk_gui_changelist_context_menu_render(Vesk_Gui_Session &session);
void vesk_gui_ws_cl_context_menu_render(Vesk_Gui_Session &session);
void vesk_gui_panel_context_menu_render(Vesk_Gui_Session &session);
void vesk_gui_tag_context_menu_render(Vesk_Gui_Session &session, Vesk_Project *project, int64_t selected_tag_index);
// What a right click on a file row of a window's list (a changelist's, the shelve window's) asked
// for, opened in that window's scope with the file menu drawn there.
void vesk_gui_file_context_menu_in_window(Vesk_Gui_Session &session, bool allow_commit, int64_t should_be_in_ws_cl_id);


// In-GUI windows bound to a client session, opened for the windows a frame asked for (each focuses
// its open window, else opens one).
// Opens changelist `cl_id` at `revision` (0: its newest) in a changelist window of its own.
void vesk_gui_changelist_window_open(Vesk_Gui_Session &session, uint32_t cl_id, uint32_t revision);
void vesk_file_window_open(Vesk_Gui_Session &session, uint32_t asset_id);
// A changelist made for the commit of `moved_paths` (each taken from changelist `moved_from[i]`)
// gives them back there when its window closes with nothing committed, and goes.
void vesk_gui_shelve_window_open(Vesk_Gui_Session &session, int64_t ws_cl_id, bool is_commit_window,
                                 std::span<const std::string> moved_paths = {}, std::span<const int64_t> moved_from = {});
void vesk_gui_commit_window_open(Vesk_Gui_Session &session);
void vesk_gui_resolve_conflicts_window_open(Vesk_Gui_Session &session, std::span<const std::string> relative_paths);
void vesk_gui_branch_window_open(Vesk_Gui_Session &session, uint32_t project_id, uint32_t branch_id, uint32_t cl_id);
// The Projects window, created unless one exists; the Users window's single state, and its drawing.
void vesk_gui_projects_window_open(Vesk_Gui_Session &session);
// The one project chooser of the administration panels: the project `project_id` of the replica (null
// when it names none; 0 shows "Choose a project") and, with `can_add_or_edit`, whether "Add
// Project..." or "Edit Project..." was chosen. `is_adding` shows "Adding Project...".
enum class Vesk_Gui_Combo_Option : uint64_t { SELECT = 0, ADD = 1, EDIT = 2, DELETE = 3 };
Vesk_Project *vesk_gui_project_combo(Vesk_Gui_Session &session, uint32_t project_id, bool can_add_or_edit,
                                     Vesk_Gui_Combo_Option *combo_option = nullptr, bool is_adding = false);
void vesk_gui_users_window_open(Vesk_Gui_Session &session);
void vesk_gui_users_window(Vesk_Gui *gui, Vesk_Gui_Session &session);

// The preferences window (while `panels.preferences_open`) and the manual merge popup.
void vesk_gui_preferences_window(Vesk_Gui *gui);
void vesk_gui_manual_merge_popup(Vesk_Gui *gui, Vesk_Gui_Session &session);

// The actionable notifications and the popups (Vesk_Gui_Notifications.cpp, Vesk_Gui_Popups*.cpp);
// the popups that act on a session do nothing without one (`session` null).
void vesk_gui_notifications(Vesk_Gui *gui, Vesk_Gui_Session &session, float anchor_x, float anchor_y);
void vesk_gui_login_popup(Vesk_Gui_Session *session);
void vesk_gui_connect_to_server_popup(Vesk_Gui *gui, Vesk_Gui_Session *session);
void vesk_gui_add_tag_popup(Vesk_Gui *gui, Vesk_Gui_Session *session);
void vesk_gui_add_tag_popup_open(Vesk_Gui_Session &session, uint32_t project_id, uint32_t cl_id);
void vesk_gui_go_to_popup(Vesk_Gui *gui, Vesk_Gui_Session &session);
void vesk_gui_connections_popup_open(Vesk_Gui *gui, int64_t connection_index);
