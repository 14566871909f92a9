// The windowed client's record, `Vesk_Gui`, one per process: its settings (kept as the "gui"
// property of "vesk_gui.ini": saved server connections, the OS window's placement, which panels
// are open and Dear ImGui's own settings text) and its run-time state (the known workspace folders
// with one session each, the current one, the GUI's own log, the main window). This file owns the
// record, its initial values, the settings file (Vesk_Gui_Settings.cpp) and the saved connections;
// the GUI's start-up, tick and shutdown are Vesk_Gui.h's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Dv_Serialization.h"
#include "base/Vesk_Log.h"
#include "gui/Vesk_Gui_Area_Tabs.h"
#include "gui/Vesk_Gui_Notifications.h"
#include "gui/Vesk_Gui_Pacing.h"

struct Vesk_App;
struct Vesk_Client;
struct Vesk_Gui_Main_Window;
struct Vesk_Platform_Window;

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

constexpr int64_t VESK_GUI_LOG_ENTRIES = 32;

// What the test-only options of `vesk gui` ask for (tests see the frame as a person does).
struct Vesk_Gui_Test_Options {
    std::string frame_description_path;  // written after every frame; empty for none
    uint32_t add_tag_cl_id = 0;          // opens "Add Tag" for this changelist once it is known; 0 for none
};

// Only the members named in the record's declaration below are stored in the settings file; their
// zero values here are the file reader's, and `vesk_gui_set_initial_values` gives a fresh record the
// GUI's initial values before the file is read. `imgui` is Dear ImGui's settings text, many lines
// in one string.
struct Vesk_Gui {
    int64_t current_client_index = 0;
    int64_t current_connection_index = 0;
    std::vector<Vesk_Connection_Def> connection_defs;
    Vesk_Gui_Window_Properties window_properties;
    Vesk_Gui_Panel_Flags panels;
    std::string imgui;

    // -- Run-time state, never stored.
    Vesk_App *app = nullptr;
    // Parallel arrays: entry i of each is the same workspace (folder in stored form, ending in '/').
    std::vector<std::string> local_folders;
    std::vector<Vesk_Client *> clients;
    Vesk_Gui_Main_Window *main_window = nullptr;
    Vesk_Platform_Window *window = nullptr;  // the main window's OS window, for its placement
    double primary_monitor_framerate = 60.0;
    Vesk_Logger_Data<VESK_GUI_LOG_ENTRIES> logger_data;  // the GUI's own log, while no client is current
    bool is_creating_workspace = false;
    std::string open_folder_failure;  // why the last folder asked for could not be opened; empty when it was
    bool import_panel_open = false;
    bool is_first_launch = false;
    bool has_ended = false;  // `vesk_gui_deinit` ran
    // Running averages of the ticks, in seconds: the whole frame, the clients' update, the drawing.
    double avg_frame_time = 0;
    double avg_update_time = 0;
    double avg_render_time = 0;
    Vesk_Gui_Notifications notifications;
    // The panel on top of each shared area's tab strip.
    Vesk_Gui_Area_Tabs changes_tabs;
    Vesk_Gui_Area_Tabs history_tabs;
    Vesk_Gui_Test_Options test;
    Vesk_Gui_Frame_Pacing pacing;
};
VESK_DV_RECORD(Vesk_Gui, DV(current_client_index, "dv"), DV(current_connection_index, "dv"), DV(connection_defs, "dv"),
               DV(window_properties, "dv"), DV(panels, "dv"), DV(imgui, "dv"))

constexpr std::string_view VESK_GUI_SETTINGS_FILE_NAME = "vesk_gui.ini";
constexpr std::string_view VESK_GUI_SETTINGS_BAD_SUFFIX = ".bad";
constexpr int32_t VESK_GUI_MIN_WINDOW_WIDTH = 800;
constexpr int32_t VESK_GUI_MIN_WINDOW_HEIGHT = 600;

// The process's GUI record while the mode is GUI; null otherwise. Set by `vesk_gui_init`.
extern Vesk_Gui *vesk_gui;

// The initial values of a fresh record: window {50, 50, 1200, 720, not maximised}, the log, files,
// changes, history, changelist details and stats panels open, no connection selected (-1).
void vesk_gui_set_initial_values(Vesk_Gui *gui);
// The GUI's target tick rate: the preference `target_framerate` when above 0, else the primary
// monitor's refresh rate.
double vesk_gui_get_tick_rate(const Vesk_Gui *gui);

// =================================================================================================
// Settings file "vesk_gui.ini" (Vesk_Gui_Settings.cpp)
// =================================================================================================

// Raises x and y to 0 and w and h to the smallest window; true when anything changed.
bool vesk_gui_clamp_window_properties(Vesk_Gui_Window_Properties &properties);
// Reads the settings file into the record. Missing: a first launch (is_first_launch). Damaged or of
// a newer data version: reported, moved aside to "vesk_gui.ini.bad", and a first launch. Saved at
// once when it was of an older data version or its window had to be clamped.
void vesk_gui_load_settings(Vesk_Gui *gui);
// Takes the window's maximised state and Dear ImGui's settings text (when the window exists), and
// writes the file whole through the safe save. False, with "Failed to save %" logged and the old
// file kept, when it could not be written.
bool vesk_gui_save_settings(Vesk_Gui *gui);
// The settings file's path in the app data folder, in temporary storage.
std::string_view vesk_gui_settings_path_talloc(const Vesk_Gui *gui);

// =================================================================================================
// Saved connections (Vesk_Gui_Settings.cpp)
// =================================================================================================

// Entry `index` of the saved connections; a negative index is the selected one (brought into range
// first). Null, and no selection, when there is none.
Vesk_Connection_Def *vesk_gui_get_connection_def(Vesk_Gui *gui, int64_t index);
// The index of a saved connection with the same host, port and e-mail (the name is not compared);
// -1 when there is none.
int64_t vesk_gui_find_connection_def(std::span<const Vesk_Connection_Def> defs, const Vesk_Connection_Def &def);
// The one-line label of that entry, "email|name (host:port)" or "email|host:port"; empty for none.
std::string_view vesk_gui_get_connection_def_str_talloc(Vesk_Gui *gui, int64_t index);
