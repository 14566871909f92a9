// The main window: the GUI's one OS window, whose render fills it with one borderless ImGui window
// ("MainWindow": menu bar, header, the panel areas, status bar) and then submits, in a fixed
// order, the popups, the in-GUI windows, the zoom and the "Remove Current Workspace?" popup. Also
// its creation with the fonts, the rule that skips frames while nothing can change, and the quit
// confirmation: the OS close button and the menu's Quit only ask, through "Quit Vesk?".
#pragma once

#include <string_view>

#include "gui/Vesk_Gui_Windows.h"
#include "gui/Vesk_Platform_Window.h"

struct Vesk_Gui;
struct GLFWwindow;

constexpr float VESK_GUI_DEFAULT_FONT_SIZE = 18;
constexpr float VESK_GUI_ZOOM_STEP = 0.04f;

struct Vesk_Gui_Main_Window {
    Vesk_Platform_Window window;  // first: the platform window's procedures get this record
    Vesk_Gui *gui = nullptr;
    bool wants_to_quit = false;
    // An ImGui popup to open at the next render; always a literal.
    std::string_view request_open_popup;
    Vesk_Window_Registry registry;  // the in-GUI windows
    bool reset_layout = false;
    bool had_multiple_viewports = false;
};

// Creates the OS window from the settings (scaled by the monitor's content scale on a first
// launch) with its fonts. Ends the process with status 1 when the window cannot be made.
Vesk_Gui_Main_Window *vesk_gui_main_window_create(Vesk_Gui *gui);
bool vesk_gui_main_window_render(Vesk_Platform_Window *window);
// Sets wants_to_quit; never exits by itself.
bool vesk_gui_main_window_close(Vesk_Platform_Window *window);
bool vesk_gui_main_window_can_render(Vesk_Platform_Window *window);
void vesk_gui_main_window_on_pos(GLFWwindow *glfw_window, int x, int y);
void vesk_gui_main_window_on_size(GLFWwindow *glfw_window, int w, int h);
// The quit question: every workspace's transfer under way (commit, shelve, get) named with its
// progress, then "Are you sure you want to quit Vesk?".
std::string_view vesk_gui_quit_question_talloc(const Vesk_Gui *gui, double now);
// Draws "Quit Vesk?"; true in the frame in which "Quit" is pressed.
bool vesk_gui_quit_dialog(const Vesk_Gui *gui);
// The font scale after a Ctrl + wheel of `wheel` notches: from the DPI scale when none is set yet,
// 0.04 a notch, within 0.5 to 4.
float vesk_gui_zoom_font_scale(float font_scale, float dpi_scale, float wheel);
