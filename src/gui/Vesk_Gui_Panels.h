// The panels and screens the main window draws, and the fixed layout of panel areas they are put
// in (Dear ImGui 1.86 has no docking: the areas come from the default layout's split ratios).
// Built here: the layout, the GUI's Log panel and the create-workspace screen. The panels and
// popups of the client view (files, changes, history, details, stats, the administration panels,
// notifications, login and connection popups, preferences) are called through these same
// procedures; those not built yet draw nothing.
#pragma once

#include <cstdint>

#include "base/Vesk_Log.h"

struct Vesk_Gui;
struct Vesk_Client;

struct Vesk_Gui_Rect {
    float x = 0, y = 0, w = 0, h = 0;
};

// The panel areas of the default layout within the dock rectangle: a bottom strip of a third of
// the height (log), above it files (30% of the width), changes (half of the rest), and a right
// column whose lower half holds the changelist details and whose second quarter holds the history.
struct Vesk_Gui_Layout {
    Vesk_Gui_Rect files;
    Vesk_Gui_Rect changes;
    Vesk_Gui_Rect history;
    Vesk_Gui_Rect details;
    Vesk_Gui_Rect log;
};
Vesk_Gui_Layout vesk_gui_layout_compute(const Vesk_Gui_Rect &dock);

// Begins a panel window placed in `area`; its close button clears `open` when given.
bool vesk_gui_panel_begin(const char *title, const Vesk_Gui_Rect &area, bool *open, int extra_flags = 0);

// The Log panel of a memory logger (the GUI's own, or a client's).
template <int64_t N>
void vesk_gui_log_panel(Vesk_Logger_Data<N> *logger_data, const Vesk_Gui_Rect &area, bool *open);
// The "##create-workspace" screen: opens an existing workspace folder.
void vesk_gui_create_workspace(Vesk_Gui *gui, const Vesk_Gui_Rect &area);

// The menu bar (Vesk_Gui_Menu_Bar.cpp), the header and client view (Vesk_Gui_Client_View.cpp) and
// the status line (Vesk_Gui_Status_Bar.cpp).
void vesk_gui_menu_bar(Vesk_Gui *gui);
void vesk_gui_header_bar(Vesk_Gui *gui, Vesk_Client *client);
void vesk_gui_client_view(Vesk_Gui *gui, Vesk_Client *client, const Vesk_Gui_Layout &layout);
void vesk_gui_status_bar(Vesk_Gui *gui, Vesk_Client *client, float width);
// The Projects and Users windows, opened unless open already.
void vesk_gui_projects_window_open(Vesk_Client *client);
void vesk_gui_users_window_open();
// The open flag of the list of waiting notifications, which the status bar's button toggles.
bool *vesk_gui_notifications_open_flag(Vesk_Gui *gui);

// Drawn by later work; nothing yet.
void vesk_gui_preferences_window(Vesk_Gui *gui);
void vesk_gui_notifications(Vesk_Gui *gui, Vesk_Client *client, float anchor_x, float anchor_y);
void vesk_gui_login_popup(Vesk_Gui *gui);
void vesk_gui_connect_to_server_popup(Vesk_Gui *gui);
void vesk_gui_add_tag_popup(Vesk_Gui *gui);
void vesk_gui_go_to_popup(Vesk_Gui *gui, Vesk_Client *client);
void vesk_gui_manual_merge_popup(Vesk_Gui *gui, Vesk_Client *client);
void vesk_gui_connections_popup_open(int64_t connection_index);
