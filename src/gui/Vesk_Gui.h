// The windowed client's settings, kept as the "gui" property of "vesk_gui.ini": saved server
// connections, the OS window's placement, which panels are open and Dear ImGui's own settings
// text. Header-only so that the core library and its tests can read and write the file; the GUI's
// run-time state joins the record when the GUI is built.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Dv_Serialization.h"

// A saved server connection; `port` is text, not a number.
struct Vesk_Connection_Def {
    std::string name;
    std::string host;
    std::string port;
    std::string email;
    friend bool operator==(const Vesk_Connection_Def &, const Vesk_Connection_Def &) = default;
};
VESK_DV_RECORD(Vesk_Connection_Def, DV(name, "dv"), DV(host, "dv"), DV(port, "dv"), DV(email, "dv"))

// Declared without a name of their own in the settings: every member is written, and the reader's
// messages call them "(anonymous struct)".
struct Vesk_Gui_Window_Properties {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    Dv_Bool is_fullscreen;  // the window's maximised state
};
VESK_DV_RECORD_ANONYMOUS(Vesk_Gui_Window_Properties, DV(x), DV(y), DV(w), DV(h), DV(is_fullscreen))

// One flag per dockable panel or window, set while it is open.
struct Vesk_Gui_Panel_Flags {
    Dv_Bool log_open;
    Dv_Bool files_open;
    Dv_Bool changes_open;
    Dv_Bool history_open;
    Dv_Bool history_cl_open;
    Dv_Bool stats_open;
    Dv_Bool preferences_open;
    Dv_Bool style_editor_open;
    Dv_Bool ignore_open;
    Dv_Bool diff_open;
    Dv_Bool admin_log_open;
    Dv_Bool tags_open;
    Dv_Bool server_config_open;
    Dv_Bool server_integrity_check_open;
};
VESK_DV_RECORD_ANONYMOUS(Vesk_Gui_Panel_Flags, DV(log_open), DV(files_open), DV(changes_open), DV(history_open),
                         DV(history_cl_open), DV(stats_open), DV(preferences_open), DV(style_editor_open),
                         DV(ignore_open), DV(diff_open), DV(admin_log_open), DV(tags_open), DV(server_config_open),
                         DV(server_integrity_check_open))

// `imgui` is Dear ImGui's settings text, many lines in one string.
struct Vesk_Gui {
    int64_t current_client_index = 0;
    int64_t current_connection_index = 0;
    std::vector<Vesk_Connection_Def> connection_defs;
    Vesk_Gui_Window_Properties window_properties;
    Vesk_Gui_Panel_Flags panels;
    std::string imgui;
};
VESK_DV_RECORD(Vesk_Gui, DV(current_client_index, "dv"), DV(current_connection_index, "dv"), DV(connection_defs, "dv"),
               DV(window_properties, "dv"), DV(panels, "dv"), DV(imgui, "dv"))
