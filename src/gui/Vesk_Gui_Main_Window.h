// The main window: the GUI's one OS window, whose render makes the frame's views of the sessions,
// fills the window with one borderless ImGui window ("MainWindow": menu bar, header, the panel
// areas, status bar) and then submits, in a fixed order, the popups, the in-GUI windows, the zoom
// and the "Remove Current Workspace?" popup, and finally opens the windows the frame asked for.
// Also its creation with the fonts, the rule that skips frames while nothing can change, and the
// quit confirmation: the OS close button and the menu's Quit only ask, through "Quit Vesk?".
#pragma once

#include <string_view>

#include "gui/Vesk_Gui_Frame.h"
#include "gui/Vesk_Gui_Windows.h"
#include "gui/Vesk_Platform_Window.h"

struct Vesk_Gui;
struct GLFWwindow;

constexpr float VESK_GUI_DEFAULT_FONT_SIZE = 18;
constexpr float VESK_GUI_ZOOM_STEP = 0.04f;

struct Vesk_Gui_Main_Window {
    Vesk_Platform_Window window;  // first: the platform window's procedures get this record
    Vesk_Gui *gui = nullptr;
    Vesk_Gui_Frame frame;           // the views and the asks of the frame being drawn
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
// Notes input for the frame pacing (Vesk_Gui_Pacing.h) and says whether a frame is due; every frame
// is drawn when rendering is not optimised.
bool vesk_gui_main_window_can_render(Vesk_Platform_Window *window);
void vesk_gui_main_window_on_pos(GLFWwindow *glfw_window, int x, int y);
void vesk_gui_main_window_on_size(GLFWwindow *glfw_window, int w, int h);
// Loads the text font and the icons into the current ImGui context's atlas.
void vesk_gui_fonts_load();
// One frame's content (between ImGui's NewFrame and Render): the frame's views made from the
// sessions, everything drawn, the asked windows opened. True when the user chose to quit.
bool vesk_gui_main_window_draw(Vesk_Gui_Main_Window *main_window);
// The quit question's text: every session's transfer under way (commit, shelve, get) named with its
// progress, then "Are you sure you want to quit Vesk?".
std::string vesk_gui_quit_question(const Vesk_Gui_Frame &frame);
// The font scale after a Ctrl + wheel of `wheel` notches: from the DPI scale when none is set yet,
// 0.04 a notch, within 0.5 to 4.
float vesk_gui_zoom_font_scale(float font_scale, float dpi_scale, float wheel);
