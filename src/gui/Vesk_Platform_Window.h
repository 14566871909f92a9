// The platform window: one OS window (GLFW) with its OpenGL context and its own Dear ImGui context,
// hiding GLFW, OpenGL and the ImGui back ends from the rest of the GUI. The owner gives it three
// procedures (render, close, can_render) and calls its update once per tick: the update polls the
// OS events, asks whether a frame is drawn, and draws it. "Fullscreen" here means maximised.
//
// Dear ImGui is 1.86 without docking or multi-viewports and GLFW is 3.3.8: the GUI scale is
// ImGui's global font scale, the DPI scale comes from GLFW's content scale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct GLFWwindow;
struct ImGuiContext;

constexpr int VESK_GL_REQUIRED_MAJOR = 4;
constexpr int VESK_GL_REQUIRED_MINOR = 1;

struct Vesk_Platform_Window;
using Vesk_Platform_Window_Proc = bool (*)(Vesk_Platform_Window *window);

struct Vesk_Platform_Window_Frame {
    float left = 0, top = 0, right = 0, bottom = 0;
};

// Placed first in its owner's record (the main window begins with it).
struct Vesk_Platform_Window {
    GLFWwindow *glfw_window = nullptr;
    ImGuiContext *imgui_context = nullptr;
    std::string title;
    Vesk_Platform_Window_Frame frame;  // the OS frame around the client area, read at creation
    // Draws the content between ImGui's NewFrame and Render; true asks to exit.
    Vesk_Platform_Window_Proc render = nullptr;
    // The user asked the OS to close the window; true asks to exit.
    Vesk_Platform_Window_Proc close = nullptr;
    // Whether a frame is drawn this tick; always yes unless the owner says otherwise.
    Vesk_Platform_Window_Proc can_render = nullptr;
    // The font scale applied from the next frame on (0: the window's content scale).
    float *font_scale = nullptr;
    // Called after a frame was drawn (before the buffers are swapped): the test-only description.
    void (*after_frame)(Vesk_Platform_Window *window) = nullptr;
};

// Once per process: initialise GLFW and the hints of every window (OpenGL 4.1 core, forward
// compatible, 4 samples). Nothing on failure; the window creation fails later.
void vesk_platform_window_system_init();
// Terminates GLFW when it was initialised.
void vesk_platform_window_system_deinit();
bool vesk_platform_window_system_is_initialised();

// Creates the OS window, its GL context (checked to be at least 4.1: below, or unreadable, the
// process ends with status 1 and the message) and its ImGui context with the style applied, into
// `window` (the owner's record's first member). A window that cannot be made with 4 samples is
// tried again without (WARN). False, with "Couldn't create window: % (%)" printed and logged, when
// it cannot be made.
bool vesk_platform_window_create(Vesk_Platform_Window *window, std::string_view title, float x, float y, float w,
                                 float h, bool fullscreen);
// The window system's connection, readable when input or other events for the window arrive
// (the loop rests on it); -1 when the window system has none to give.
int vesk_platform_window_event_fd(const Vesk_Platform_Window *window);
// Polls events and draws at most one frame; true when the owner asked to exit.
bool vesk_platform_window_update(Vesk_Platform_Window *window);
void vesk_platform_window_destroy(Vesk_Platform_Window *window);
// Changes the OS title only when it differs (callers set it every frame).
void vesk_platform_window_set_title(Vesk_Platform_Window *window, std::string_view title);
void vesk_platform_window_get_size(const Vesk_Platform_Window *window, float &w, float &h);
void vesk_platform_window_get_position(const Vesk_Platform_Window *window, float &x, float &y);
void vesk_platform_window_set_position(Vesk_Platform_Window *window, float x, float y);
bool vesk_platform_window_is_fullscreen(const Vesk_Platform_Window *window);
// The window's content scale (DPI scale), 1 when it cannot be read.
float vesk_platform_window_get_dpi_scale(const Vesk_Platform_Window *window);
// No effect on this platform.
void vesk_platform_window_flash(Vesk_Platform_Window *window, int64_t num_notifications);
void vesk_platform_window_flash_clear(Vesk_Platform_Window *window);
void vesk_platform_window_set_num_notifications(int64_t num_notifications);

// The version check on its own: parses "major.minor..." of GL_VERSION (null: unreadable) and
// returns the message that ends the process, empty when the version is at least 4.1.
std::string vesk_platform_window_gl_version_problem(const char *gl_version);
// Applies the GUI's colours and metrics to the current ImGui context's style.
void vesk_platform_window_apply_style();
