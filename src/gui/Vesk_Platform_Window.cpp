// The platform window over GLFW, OpenGL and the Dear ImGui back ends: the window system, creation
// with the GL version check and the style, one frame, and the small queries of the window.
#include "gui/Vesk_Platform_Window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Vesk_Exit.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"

// Last: its macros (None, Bool, Status...) would otherwise reach the headers above.
#include <X11/Xlib.h>

// GLFW's own accessor of the X display (glfw3native.h, whose X11 part wants headers we do not use).
extern "C" Display *glfwGetX11Display(void);

// Runs native windows, each with its own OpenGL context and its own ImGui context. Creation starts
// GLFW if needed, tries progressively looser contexts, checks the version it got and only then
// shows the window and sets up ImGui. After that, each update polls events, asks the owner's
// callbacks, draws one frame and swaps. Update makes the window's two contexts current and then
// puts back those that were current before, so windows can be served in turn. The flag below makes
// starting and stopping GLFW repeatable; windows should be destroyed before it is stopped.
static bool platform_glfw_is_initialised = false;

// No OpenGL header is included, so the few constants and function types used here are declared by
// hand and the functions are fetched through GLFW.
constexpr unsigned int VESK_GL_VERSION = 0x1F02;  // GL_VERSION
constexpr unsigned int VESK_GL_COLOR_BUFFER_BIT = 0x00004000;
using Vesk_Gl_Get_String = const unsigned char *(*)(unsigned int name);
using Vesk_Gl_Viewport = void (*)(int x, int y, int w, int h);
using Vesk_Gl_Clear_Color = void (*)(float r, float g, float b, float a);
using Vesk_Gl_Clear = void (*)(unsigned int mask);

// =================================================================================================
// Window system
// =================================================================================================

// Without `demand_version` the driver picks the context: used only to learn, and tell, why the
// demanded one was refused.
static void platform_set_window_hints(int samples, bool demand_version) {
    // GLFW keeps hints from one window to the next. Without the reset, an attempt that demands no
    // version would still carry the version hints of the attempt before it.
    glfwDefaultWindowHints();
    if (demand_version) {
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, VESK_GL_REQUIRED_MAJOR);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, VESK_GL_REQUIRED_MINOR);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    }
    // Zero asks for no multisampling.
    glfwWindowHint(GLFW_SAMPLES, samples);
}

void vesk_platform_window_system_init() {
    if (platform_glfw_is_initialised) return;
    // On failure the flag stays false, so a later call tries again; callers learn the outcome from
    // the query below.
    if (!glfwInit()) return;
    platform_glfw_is_initialised = true;
    platform_set_window_hints(4, true);
}

void vesk_platform_window_system_deinit() {
    if (!platform_glfw_is_initialised) return;
    // This also destroys windows that are still open, which would leave their `glfw_window`
    // pointers dangling.
    glfwTerminate();
    platform_glfw_is_initialised = false;
}

bool vesk_platform_window_system_is_initialised() { return platform_glfw_is_initialised; }

// =================================================================================================
// Creation
// =================================================================================================

std::string vesk_platform_window_gl_version_problem(const char *gl_version) {
    // The messages use this text while the test uses the constants, so the two have to be changed
    // together.
    std::string_view required = "4.1";
    int major = 0, minor = 0;
    bool readable = false;
    // The pointer is null when the function or its answer was not available; that ends as
    // unreadable.
    if (gl_version) {
        // "4.5 (Core Profile) Mesa 22.3.6", "3.3.0 NVIDIA ...": major, a dot, minor.
        const char *end = gl_version + std::strlen(gl_version);
        // Parsing stops at the first character that is not a digit: "4.5 (Core Profile)" gives 4
        // and stops at the dot, then gives 5 and stops at the space. A text that begins with a
        // word is unreadable.
        auto [after_major, major_error] = std::from_chars(gl_version, end, major);
        // The end is checked before the dot is read, so a bare "4" counts as unreadable.
        if (major_error == std::errc() && after_major < end && *after_major == '.') {
            auto [after_minor, minor_error] = std::from_chars(after_major + 1, end, minor);
            readable = minor_error == std::errc();
        }
    }
    if (!readable) return vesk_print("Error determining OpenGL version. App requires %+ OpenGL version.\n", required);
    // The major number decides first: with 4.1 required, 5.0 passes despite its lower minor, and
    // 3.3 fails despite its higher one. An empty result means there is no problem.
    if (major > VESK_GL_REQUIRED_MAJOR || (major == VESK_GL_REQUIRED_MAJOR && minor >= VESK_GL_REQUIRED_MINOR)) return {};
    return vesk_print("Unsupported version of OpenGL detected %. App requires %+ OpenGL.\n", vesk_tprint("%.%", major, minor),
                      required);
}

// The window icon, drawn rather than decoded: a white "V" on the GUI's dark grey.
static std::vector<unsigned char> platform_icon_pixels(int size) {
    // Four bytes a pixel, red, green, blue and alpha, in rows from the top, as GLFW expects of an
    // icon.
    std::vector<unsigned char> pixels((size_t)size * size * 4);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            unsigned char *p = &pixels[((size_t)y * size + x) * 4];
            // Runs from 0 in the top row to 1 in the last; `size` must be above 1, or this divides
            // by zero.
            float t = (float)y / (float)(size - 1);
            // The strokes lean towards each other on the way down. For size 32 the left one starts
            // at x 4 and ends at 14, while the right one's outer edge goes from 27 to 17, so they
            // meet at the bottom.
            float left = 4 + t * (size / 2.0f - 6), right = size - 5 - t * (size / 2.0f - 6);
            bool stroke = (x >= left && x <= left + 4) || (x <= right && x >= right - 4);
            // Four rows at the top and four at the bottom stay background, as a margin.
            bool in_v = y >= 4 && y < size - 4 && stroke;
            unsigned char c = in_v ? 240 : 38;
            p[0] = c;
            p[1] = c;
            p[2] = in_v ? 240 : 40;
            p[3] = 255;
        }
    }
    return pixels;
}

static GLFWwindow *platform_create_glfw_window(int x, int y, int w, int h, bool fullscreen, int samples,
                                               bool demand_version) {
    platform_set_window_hints(samples, demand_version);
    // Must come after the hints above, whose reset would wipe it out.
    glfwWindowHint(GLFW_MAXIMIZED, fullscreen ? GLFW_TRUE : GLFW_FALSE);
    // Hidden until it is placed and its OpenGL accepted, so that it never shows at the system's
    // default place first, nor shows at all when the program cannot run.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // No monitor is passed: "fullscreen" here means a maximised window, not one that takes over
    // the screen.
    GLFWwindow *glfw_window = glfwCreateWindow(w, h, "", nullptr, nullptr);
    // The position is that of the content's upper left corner, without the title bar and border.
    if (glfw_window) glfwSetWindowPos(glfw_window, x, y);
    return glfw_window;
}

static void platform_warn_retry(std::string_view what) {
    const char *description = nullptr;
    // Reading the error also clears it, so each failed attempt must be reported before the next
    // one starts. The description may be null.
    int code = glfwGetError(&description);
    vesk_log(Vesk_Log_Level::WARN, "Couldn't create a window % (% (%)), trying without", what,
             description ? description : "", code);
}

bool vesk_platform_window_create(Vesk_Platform_Window *window, std::string_view title, float x, float y, float w,
                                 float h, bool fullscreen) {
    // If GLFW cannot start, every attempt below fails too and the call ends by returning false.
    vesk_platform_window_system_init();
    int ix = (int)x, iy = (int)y, iw = (int)w, ih = (int)h;
    GLFWwindow *glfw_window = platform_create_glfw_window(ix, iy, iw, ih, fullscreen, 4, true);
    if (!glfw_window) {
        // Some drivers offer no multisampled format, so the first thing given up is the smoothing,
        // with the version still demanded.
        platform_warn_retry("with multisampling");
        glfw_window = platform_create_glfw_window(ix, iy, iw, ih, fullscreen, 0, true);
    }
    if (!glfw_window) {
        // A driver below the version refuses the demanded context outright; the one it offers
        // instead tells the version, which the check below then names.
        platform_warn_retry(vesk_tprint("with OpenGL %.% core", VESK_GL_REQUIRED_MAJOR, VESK_GL_REQUIRED_MINOR));
        glfw_window = platform_create_glfw_window(ix, iy, iw, ih, fullscreen, 0, false);
    }
    if (!glfw_window) {
        const char *description = nullptr;
        // The earlier errors were taken by the warnings, so this one belongs to the last attempt.
        int code = glfwGetError(&description);
        std::string_view text = description ? description : "";
        std::string line = vesk_print("Couldn't create window: % (%)\n", text, code);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        vesk_log(Vesk_Log_Level::ERROR, "Couldn't create window: % (%)", text, code);
        return false;
    }
    // Both the function lookup and the version query below need a current context. It remains
    // current after creation; only the ImGui context is put back at the end.
    glfwMakeContextCurrent(glfw_window);

    // The renderer needs OpenGL 4.1; anything older ends the program here, with the reason.
    auto gl_get_string = (Vesk_Gl_Get_String)glfwGetProcAddress("glGetString");
    std::string problem = vesk_platform_window_gl_version_problem(
        gl_get_string ? (const char *)gl_get_string(VESK_GL_VERSION) : nullptr);
    // Unlike a window that could not be created, which returns false to the caller, an unsuitable
    // version does not return at all.
    if (!problem.empty()) {
        std::fwrite(problem.data(), 1, problem.size(), stdout);
        std::fflush(stdout);
        std::exit(VESK_EXIT_FAILURE);
    }
    std::vector<unsigned char> icon = platform_icon_pixels(32);
    // The image only points at the pixels. GLFW copies them during the call, so `icon` need only
    // live until then.
    GLFWimage image = {32, 32, icon.data()};
    glfwSetWindowIcon(glfw_window, 1, &image);
    // The interval belongs to the current context, so it has to be set after the context was made
    // current.
    glfwSwapInterval(0);  // the tick loop paces the frames
    if (fullscreen) glfwMaximizeWindow(glfw_window);
    glfwShowWindow(glfw_window);

    // Stored before the title is set below, which goes through this pointer.
    window->glfw_window = glfw_window;
    // GLFW keeps the address of the struct, so it must not move while the window is open.
    glfwSetWindowUserPointer(glfw_window, window);
    int left = 0, top = 0, right = 0, bottom = 0;
    // These are the widths of the border around the content, which the position and size calls
    // leave out.
    glfwGetWindowFrameSize(glfw_window, &left, &top, &right, &bottom);
    window->frame = {(float)left, (float)top, (float)right, (float)bottom};

    ImGuiContext *previous = ImGui::GetCurrentContext();
    window->imgui_context = ImGui::CreateContext();
    // A new context becomes current by itself only when there was none. With another window's
    // context active, the setup below would otherwise go to that one.
    ImGui::SetCurrentContext(window->imgui_context);
    ImGuiIO &io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // With `true` the back end installs its own input callbacks on the window, so ImGui receives
    // keys and mouse from the events polled in each update.
    ImGui_ImplGlfw_InitForOpenGL(glfw_window, true);
    // Shader version 410 is the one that belongs to OpenGL 4.1, which is why an older context
    // cannot be used.
    ImGui_ImplOpenGL3_Init("#version 410");
    vesk_platform_window_apply_style();
    vesk_platform_window_set_title(window, title);
    // If there was no context before, the new one stays current.
    if (previous) ImGui::SetCurrentContext(previous);
    return true;
}

// =================================================================================================
// Style
// =================================================================================================

void vesk_platform_window_apply_style() {
    // Works on the current ImGui context. The dark palette comes first so that a colour missing
    // from the table below still has a fitting value.
    ImGui::StyleColorsDark();
    ImGuiStyle &style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(8, 4);
    style.WindowRounding = 0;
    style.WindowBorderSize = 4;
    style.WindowMenuButtonPosition = ImGuiDir_Right;
    style.SelectableTextAlign = ImVec2(0, 0.5f);
    style.TabRounding = 0;
    struct Colour {
        ImGuiCol col;
        float r, g, b, a;
    };
    static const Colour colours[] = {
        {ImGuiCol_Text, 0.88f, 0.88f, 0.88f, 1.00f},
        {ImGuiCol_TextDisabled, 0.50f, 0.50f, 0.50f, 1.00f},
        {ImGuiCol_WindowBg, 0.15f, 0.15f, 0.15f, 1.00f},
        {ImGuiCol_ChildBg, 0.00f, 0.00f, 0.00f, 0.00f},
        {ImGuiCol_PopupBg, 0.08f, 0.08f, 0.08f, 0.94f},
        {ImGuiCol_Border, 0.34f, 0.34f, 0.34f, 1.00f},
        {ImGuiCol_BorderShadow, 0.00f, 0.00f, 0.00f, 0.00f},
        {ImGuiCol_FrameBg, 0.20f, 0.20f, 0.20f, 1.00f},
        {ImGuiCol_FrameBgHovered, 0.20f, 0.20f, 0.20f, 0.68f},
        {ImGuiCol_FrameBgActive, 0.24f, 0.24f, 0.24f, 1.00f},
        {ImGuiCol_TitleBg, 0.14f, 0.14f, 0.14f, 1.00f},
        {ImGuiCol_TitleBgActive, 0.10f, 0.10f, 0.11f, 1.00f},
        {ImGuiCol_TitleBgCollapsed, 0.14f, 0.14f, 0.14f, 1.00f},
        {ImGuiCol_MenuBarBg, 0.14f, 0.14f, 0.14f, 1.00f},
        {ImGuiCol_ScrollbarBg, 0.02f, 0.02f, 0.02f, 0.53f},
        {ImGuiCol_ScrollbarGrab, 0.31f, 0.31f, 0.31f, 1.00f},
        {ImGuiCol_ScrollbarGrabHovered, 0.41f, 0.41f, 0.41f, 1.00f},
        {ImGuiCol_ScrollbarGrabActive, 1.00f, 1.00f, 1.00f, 1.00f},
        {ImGuiCol_CheckMark, 0.00f, 0.55f, 1.00f, 0.44f},
        {ImGuiCol_SliderGrab, 0.69f, 0.69f, 0.69f, 1.00f},
        {ImGuiCol_SliderGrabActive, 1.00f, 1.00f, 1.00f, 1.00f},
        {ImGuiCol_Button, 0.34f, 0.34f, 0.34f, 1.00f},
        {ImGuiCol_ButtonHovered, 0.00f, 0.55f, 1.00f, 0.17f},
        {ImGuiCol_ButtonActive, 0.00f, 0.55f, 1.00f, 0.44f},
        {ImGuiCol_Header, 0.00f, 0.55f, 1.00f, 0.17f},
        {ImGuiCol_HeaderHovered, 0.00f, 0.55f, 1.00f, 0.17f},
        {ImGuiCol_HeaderActive, 0.00f, 0.55f, 1.00f, 0.44f},
        {ImGuiCol_Separator, 0.34f, 0.34f, 0.34f, 1.00f},
        {ImGuiCol_SeparatorHovered, 0.47f, 0.47f, 0.47f, 1.00f},
        {ImGuiCol_SeparatorActive, 0.34f, 0.34f, 0.34f, 1.00f},
        {ImGuiCol_ResizeGrip, 0.24f, 0.24f, 0.24f, 1.00f},
        {ImGuiCol_ResizeGripHovered, 0.50f, 0.50f, 0.51f, 0.96f},
        {ImGuiCol_ResizeGripActive, 0.50f, 0.50f, 0.51f, 0.96f},
        {ImGuiCol_TabHovered, 0.50f, 0.50f, 0.51f, 0.96f},
        {ImGuiCol_Tab, 0.24f, 0.24f, 0.24f, 1.00f},
        {ImGuiCol_TabActive, 0.50f, 0.50f, 0.51f, 0.96f},
        {ImGuiCol_TabUnfocused, 0.50f, 0.50f, 0.51f, 0.31f},
        {ImGuiCol_TabUnfocusedActive, 0.50f, 0.50f, 0.51f, 0.96f},
        {ImGuiCol_PlotLines, 0.61f, 0.61f, 0.61f, 1.00f},
        {ImGuiCol_PlotLinesHovered, 1.00f, 0.43f, 0.35f, 1.00f},
        {ImGuiCol_PlotHistogram, 0.15f, 0.15f, 0.15f, 1.00f},
        {ImGuiCol_PlotHistogramHovered, 0.00f, 0.55f, 1.00f, 0.17f},
        {ImGuiCol_TableHeaderBg, 0.10f, 0.10f, 0.11f, 1.00f},
        {ImGuiCol_TableBorderStrong, 0.31f, 0.31f, 0.35f, 1.00f},
        {ImGuiCol_TableBorderLight, 0.23f, 0.23f, 0.25f, 1.00f},
        {ImGuiCol_TableRowBg, 0.00f, 0.00f, 0.00f, 0.00f},
        {ImGuiCol_TableRowBgAlt, 1.00f, 1.00f, 1.00f, 0.06f},
        {ImGuiCol_TextSelectedBg, 0.00f, 0.55f, 1.00f, 0.17f},
        {ImGuiCol_DragDropTarget, 1.00f, 1.00f, 0.00f, 0.90f},
        {ImGuiCol_NavHighlight, 0.26f, 0.59f, 0.98f, 1.00f},
        {ImGuiCol_NavWindowingHighlight, 1.00f, 1.00f, 1.00f, 0.70f},
        {ImGuiCol_NavWindowingDimBg, 0.80f, 0.80f, 0.80f, 0.20f},
        {ImGuiCol_ModalWindowDimBg, 0.80f, 0.80f, 0.80f, 0.35f},
    };
    // Each entry names its own slot, so the order of the table does not matter.
    for (const Colour &c : colours) style.Colors[c.col] = ImVec4(c.r, c.g, c.b, c.a);
}

// =================================================================================================
// One frame
// =================================================================================================

bool vesk_platform_window_update(Vesk_Platform_Window *window) {
    // This handles the events of every GLFW window, not just this one.
    glfwPollEvents();
    bool exit = false;
    if (glfwWindowShouldClose(window->glfw_window)) {
        // The OS close button never closes by itself: the owner decides (a popup asks first).
        glfwSetWindowShouldClose(window->glfw_window, GLFW_FALSE);
        // The owner's answer becomes the result. Without a close callback the request is simply
        // dropped.
        if (window->close) exit = window->close(window);
    } else if (window->can_render && !window->can_render(window)) {
        // Reached only without a close request: a window that would skip its frame still draws one
        // after such a request, so the owner can show its question. No context has been switched
        // yet, so there is nothing to put back.
        return false;
    }
    GLFWwindow *previous_glfw = glfwGetCurrentContext();
    ImGuiContext *previous_imgui = ImGui::GetCurrentContext();
    glfwMakeContextCurrent(window->glfw_window);
    ImGui::SetCurrentContext(window->imgui_context);

    // Both back ends go before `ImGui::NewFrame`, which reads the display size, time and input
    // they provide.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    // A scale of 1.5 is used as it is; a null pointer, zero or a negative value falls back to the
    // display's scale. The value is read each frame, so a change takes effect at the next one.
    float scale = window->font_scale && *window->font_scale > 0 ? *window->font_scale
                                                                : vesk_platform_window_get_dpi_scale(window);
    // Set before `NewFrame`, which works out the font size for the frame from it.
    ImGui::GetIO().FontGlobalScale = scale;
    ImGui::NewFrame();
    // The `|=` keeps an exit already granted by the close callback, even when drawing returns
    // false.
    if (window->render) exit |= window->render(window);
    ImGui::Render();

    int w = 0, h = 0;
    // The viewport is measured in pixels, which can differ from the window's size in screen
    // coordinates.
    glfwGetFramebufferSize(window->glfw_window, &w, &h);
    // Looked up once, at the first frame drawn, when a context is sure to be current; later frames
    // and other windows use the same pointers.
    static auto gl_viewport = (Vesk_Gl_Viewport)glfwGetProcAddress("glViewport");
    static auto gl_clear_color = (Vesk_Gl_Clear_Color)glfwGetProcAddress("glClearColor");
    static auto gl_clear = (Vesk_Gl_Clear)glfwGetProcAddress("glClear");
    gl_viewport(0, 0, w, h);
    gl_clear_color(1, 1, 1, 1);
    gl_clear(VESK_GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Called while the finished frame is still in the back buffer and both contexts are current;
    // after the swap the contents of that buffer are undefined.
    if (window->after_frame) window->after_frame(window);
    glfwSwapBuffers(window->glfw_window);

    // Where nothing was current before, this window's contexts stay current.
    if (previous_imgui) ImGui::SetCurrentContext(previous_imgui);
    if (previous_glfw) glfwMakeContextCurrent(previous_glfw);
    return exit;
}

int vesk_platform_window_event_fd(const Vesk_Platform_Window *window) {
    if (!window->glfw_window) return -1;
    Display *display = glfwGetX11Display();
    // The descriptor of the X connection, on which a caller can wait for events. GLFW has one
    // display connection, so all windows give the same number; -1 means there is none.
    return display ? ConnectionNumber(display) : -1;
}

void vesk_platform_window_destroy(Vesk_Platform_Window *window) {
    // Accepts null and a window that was already destroyed or never created.
    if (!window || !window->glfw_window) return;
    ImGuiContext *previous = ImGui::GetCurrentContext();
    // The back ends find their data through the current ImGui context, so it must be this
    // window's. They shut down before that context is destroyed, and the native window goes last.
    ImGui::SetCurrentContext(window->imgui_context);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(window->imgui_context);
    // If the destroyed context was itself the current one, putting it back would leave ImGui with
    // a dangling pointer.
    if (previous && previous != window->imgui_context) ImGui::SetCurrentContext(previous);
    glfwDestroyWindow(window->glfw_window);
    // The null marks the window as closed, for a repeated destroy and for the queries that check
    // it.
    window->glfw_window = nullptr;
    window->imgui_context = nullptr;
}

// =================================================================================================
// Queries
// =================================================================================================

void vesk_platform_window_set_title(Vesk_Platform_Window *window, std::string_view title) {
    // Comparing with the stored title makes it cheap to call this every frame.
    if (window->title == title) return;
    window->title.assign(title);
    // GLFW needs a terminated string, which the view may not be, so the stored copy is passed.
    glfwSetWindowTitle(window->glfw_window, window->title.c_str());
}

void vesk_platform_window_get_size(const Vesk_Platform_Window *window, float &w, float &h) {
    int iw = 0, ih = 0;
    // The content's size in screen coordinates, without the border. The window must be open, as
    // for the position calls below.
    glfwGetWindowSize(window->glfw_window, &iw, &ih);
    w = (float)iw;
    h = (float)ih;
}

void vesk_platform_window_get_position(const Vesk_Platform_Window *window, float &x, float &y) {
    int ix = 0, iy = 0;
    glfwGetWindowPos(window->glfw_window, &ix, &iy);
    x = (float)ix;
    y = (float)iy;
}

void vesk_platform_window_set_position(Vesk_Platform_Window *window, float x, float y) {
    // Fractions are cut towards zero, since GLFW positions are whole numbers.
    glfwSetWindowPos(window->glfw_window, (int)x, (int)y);
}

bool vesk_platform_window_is_fullscreen(const Vesk_Platform_Window *window) {
    // Asks the window system for the present state, so it also follows a user who maximises or
    // restores the window.
    return window->glfw_window && glfwGetWindowAttrib(window->glfw_window, GLFW_MAXIMIZED) == GLFW_TRUE;
}

float vesk_platform_window_get_dpi_scale(const Vesk_Platform_Window *window) {
    float x = 1, y = 1;
    // Only the horizontal scale is used. It stays 1 for a window that is not open, and the check
    // below turns a scale of zero or less into 1, so that text never vanishes.
    if (window->glfw_window) glfwGetWindowContentScale(window->glfw_window, &x, &y);
    return x > 0 ? x : 1;
}

// These three calls have no effect here and ignore their arguments, so callers need no special
// case.
void vesk_platform_window_flash(Vesk_Platform_Window *, int64_t) {}
void vesk_platform_window_flash_clear(Vesk_Platform_Window *) {}
void vesk_platform_window_set_num_notifications(int64_t) {}
