// The windowed client's start-up, its tick (one frame of the main window when one is due, then
// every session's update) and its shutdown, and the list of open workspaces with their sessions.
// The top of the GUI: the main window and every window below it reach the shell only through
// their frame's asks (Vesk_Gui_Frame.h), which the tick carries out after the frame. The record is
// Vesk_Gui_Settings.h's.
#pragma once

#include <cstdint>
#include <string_view>

#include "gui/Vesk_Gui_Settings.h"

// =================================================================================================
// Start-up, tick and shutdown (Vesk_Gui.cpp)
// =================================================================================================

// Starts GUI mode: the GUI's own log, the settings, the known workspaces (`with_workspace`, when
// given, becomes the current one, with `connection_override` applied to it when its host is set),
// one session each, the main window and the tick rate. Ends the process (status 1) when the window
// cannot be made. The record is never freed.
Vesk_Gui *vesk_gui_init(Vesk_App *app, std::string_view with_workspace, const Vesk_Connection_Def &connection_override,
                        bool auto_connect, const Vesk_Gui_Test_Options &test);
// One tick: one frame of the window, then every client's update. True when the GUI is done (it has
// then shut down).
bool vesk_gui_update(Vesk_Gui *gui, float delta_time, double &client_update_time, double &render_time);
// Stops the clients' built-in servers, saves the settings and ends the window system; once.
void vesk_gui_deinit(Vesk_Gui *gui);
// The sessions' part of a tick, after the frame (`frame_drawn`, or only the window's events, took
// `render_time`): every session's update within the tick's budget, the current one reconnected when
// due, and whether they worked noted for the pacing. Returns the seconds the updates took.
double vesk_gui_update_clients(Vesk_Gui *gui, float delta_time, bool frame_drawn, double render_time);
// How long the tick loop may sleep, unless input or a server's bytes wake it: 0 while the window is
// awake (the loop keeps its rate); else up to the next idle frame, at most the sessions' idle tick.
double vesk_gui_rest_seconds(const Vesk_Gui *gui, double now);
// The window system's descriptor whose readiness means input for the window, -1 for none.
int vesk_gui_event_fd(const Vesk_Gui *gui);

// =================================================================================================
// Workspaces and their sessions (Vesk_Gui.cpp)
// =================================================================================================

// One session per known folder (folders that hold no workspace or cannot be opened are dropped for
// this run); `workspace_to_override` gets the override.
void vesk_gui_init_clients(Vesk_Gui *gui, std::string_view workspace_to_override,
                           const Vesk_Connection_Def &workspace_connection_override, bool auto_connect);
// Opens one workspace and appends its session (the caller appends the folder); null on failure.
Vesk_Client *vesk_gui_create_client(Vesk_Gui *gui, std::string_view local_folder,
                                    const Vesk_Connection_Def &connection_override, bool auto_connect);
// Makes a folder the current workspace, opening it when it is not known yet.
void vesk_gui_open_local_folder(Vesk_Gui *gui, std::string_view path);
// Closes the current workspace and forgets it (the folder on disk is not touched).
void vesk_gui_remove_current_client(Vesk_Gui *gui);
Vesk_Client *vesk_gui_get_current_client(const Vesk_Gui *gui);
// Installs as the current logger the current session's log, or the GUI's own without one.
void vesk_gui_install_logger(Vesk_Gui *gui);
