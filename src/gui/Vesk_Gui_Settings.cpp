// The GUI's record: its initial values, the settings file "vesk_gui.ini" in the app data folder
// (read once at start-up, clamping a window left off screen or too small and rewriting the file
// when it had to; written whole through the safe save at shutdown and at the moments the GUI
// names) and the saved connections.
#include "gui/Vesk_Gui_Settings.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "app/Vesk_App.h"
#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "gui/Vesk_Platform_Window.h"

// Holds the one GUI record pointer and moves the record's stored half between memory and disk. The
// initial values go in first, then loading replaces them only if the whole file reads well, so a
// load that fails leaves a usable record. Loading can itself save, after a clamp or an upgrade
// from an older data version. Saving first refreshes the record from the live window, if there is
// one. The connection functions share `current_connection_index`, which lookups by negative index
// repair as they go.
Vesk_Gui *vesk_gui = nullptr;

void vesk_gui_set_initial_values(Vesk_Gui *gui) {
    gui->current_client_index = 0;
    gui->current_connection_index = -1;
    gui->window_properties = {50, 50, 1200, 720, false};
    // Clears every flag first, so that on a reused record only the six panels named below end up
    // open.
    gui->panels = {};
    gui->panels.log_open = true;
    gui->panels.files_open = true;
    gui->panels.changes_open = true;
    gui->panels.history_open = true;
    gui->panels.history_cl_open = true;
    gui->panels.stats_open = true;
}

std::string_view vesk_gui_settings_path_talloc(const Vesk_Gui *gui) {
    return vesk_app_data_path_talloc(gui->app, VESK_GUI_SETTINGS_FILE_NAME);
}

// For example, {-8, 50, 640, 720} becomes {0, 50, 800, 720} and the result is true; the maximised
// flag is not looked at.
bool vesk_gui_clamp_window_properties(Vesk_Gui_Window_Properties &properties) {
    bool changed = false;
    auto raise = [&](int32_t &value, int32_t lowest) {
        if (value >= lowest) return;
        value = lowest;
        changed = true;
    };
    raise(properties.x, 0);
    raise(properties.y, 0);
    raise(properties.w, VESK_GUI_MIN_WINDOW_WIDTH);
    raise(properties.h, VESK_GUI_MIN_WINDOW_HEIGHT);
    return changed;
}

void vesk_gui_load_settings(Vesk_Gui *gui) {
    std::string path(vesk_gui_settings_path_talloc(gui));
    Vesk_Dv_File file;
    vesk_read_dv(path, file);
    bool is_damaged = false;
    switch (file.state) {
    case Vesk_Dv_File_State::MISSING: gui->is_first_launch = true; return;
    case Vesk_Dv_File_State::CURRENT:
    case Vesk_Dv_File_State::OLDER: {
        // Read into a copy so that a damaged file leaves the initial values whole.
        Vesk_Gui read = *gui;
        int64_t offset = file.offset;
        // A second offset to peek at the name line with, so that `offset` still stands on that
        // line when `read_text` starts.
        int64_t name_offset = file.offset;
        bool is_gui = read_line_no_alloc(file.buffer, name_offset) == "gui";
        if (file.dv_type != Dv_Type::TEXT || !is_gui || !read_text(file.buffer, offset, read, 0, false)) {
            vesk_log(Vesk_Log_Level::ERROR, "Failed to load %", path);
            is_damaged = true;
            break;
        }
        // Only the stored members are taken over, which leaves the run-time state alone. A member
        // added to the record's declaration has to be added here too, or its loaded value is
        // dropped.
        gui->current_client_index = read.current_client_index;
        gui->current_connection_index = read.current_connection_index;
        gui->connection_defs = std::move(read.connection_defs);
        gui->window_properties = read.window_properties;
        gui->panels = read.panels;
        gui->imgui = std::move(read.imgui);
        break;
    }
    default:
        vesk_log(Vesk_Log_Level::ERROR, "%", vesk_dv_file_error_tprint(path, file));
        is_damaged = true;
        break;
    }
    if (is_damaged) {
        // Kept for the user to look at; this run starts as a first launch with the initial values.
        vesk_file_move_aside(path, VESK_GUI_SETTINGS_BAD_SUFFIX);
        gui->is_first_launch = true;
        return;
    }
    bool is_older = file.state == Vesk_Dv_File_State::OLDER;
    // The clamp stands on the left of `||` because it has to run for an older file as well; the
    // other way round it would be skipped.
    bool needs_save = vesk_gui_clamp_window_properties(gui->window_properties) || is_older;
    if (is_older) vesk_log_file_upgrade(path, file.dv);
    if (needs_save) vesk_gui_save_settings(gui);
}

bool vesk_gui_save_settings(Vesk_Gui *gui) {
    if (gui->window) {
        Vesk_Platform_Window *window = gui->window;
        gui->window_properties.is_fullscreen = vesk_platform_window_is_fullscreen(window);
        // Dear ImGui works on one current context, so the window's is made current for the calls
        // below and the caller's is put back afterwards.
        ImGuiContext *previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(window->imgui_context);
        ImGuiIO &io = ImGui::GetIO();
        // The text is taken again only when Dear ImGui has marked its settings as changed;
        // otherwise the text already in the record is written once more. The application has to
        // clear the flag itself.
        if (io.WantSaveIniSettings) {
            io.WantSaveIniSettings = false;
            size_t size = 0;
            const char *text = ImGui::SaveIniSettingsToMemory(&size);
            gui->imgui.assign(text ? text : "", text ? size : 0);
        }
        ImGui::SetCurrentContext(previous);
    }
    vesk_create_directory_private(gui->app->app_data_path);
    return vesk_write_dv(vesk_gui_settings_path_talloc(gui), *gui, "gui");
}

// Gives 60 without a GUI. With one, a preference of 144 wins over a 60 Hz monitor, while 0 or less
// falls back to the monitor.
double vesk_gui_get_tick_rate(const Vesk_Gui *gui) {
    if (!gui || !gui->app || gui->app->mode != Vesk_Mode::GUI) return 60;
    if (gui->app->preferences.target_framerate > 0) return gui->app->preferences.target_framerate;
    return gui->primary_monitor_framerate;
}

// =================================================================================================
// Saved connections
// =================================================================================================

Vesk_Connection_Def *vesk_gui_get_connection_def(Vesk_Gui *gui, int64_t index) {
    if (gui->connection_defs.empty()) {
        gui->current_connection_index = -1;
        return nullptr;
    }
    int64_t count = (int64_t)gui->connection_defs.size();
    // An explicit index never moves the selection. The pointer leads into the vector, so adding or
    // removing connections can invalidate it.
    if (index >= 0) return index < count ? &gui->connection_defs[(size_t)index] : nullptr;
    // With three entries, a selection of -1 becomes 0 and one of 7 becomes 2; the repaired value
    // stays in the record.
    if (gui->current_connection_index < 0) gui->current_connection_index = 0;
    if (gui->current_connection_index >= count) gui->current_connection_index = count - 1;
    return &gui->connection_defs[(size_t)gui->current_connection_index];
}

// Compares exact text, so port "080" does not match "80"; among duplicates the first one wins.
int64_t vesk_gui_find_connection_def(std::span<const Vesk_Connection_Def> defs, const Vesk_Connection_Def &def) {
    for (size_t i = 0; i < defs.size(); i++)
        if (defs[i].host == def.host && defs[i].port == def.port && defs[i].email == def.email) return (int64_t)i;
    return -1;
}

std::string_view vesk_gui_get_connection_def_str_talloc(Vesk_Gui *gui, int64_t index) {
    // A negative index can change the stored selection here too, although only a label is asked
    // for.
    const Vesk_Connection_Def *def = vesk_gui_get_connection_def(gui, index);
    if (!def) return {};
    if (!def->name.empty()) return vesk_tprint("%|% (%:%)", def->email, def->name, def->host, def->port);
    return vesk_tprint("%|%:%", def->email, def->host, def->port);
}
