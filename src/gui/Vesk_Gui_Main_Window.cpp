// The main window: creation with the fonts, one frame in its fixed order (the views made, the
// drawing, the asked windows opened), the frame-skipping rule (input noted here, the pacing in the
// GUI record), the position and size callbacks, the quit confirmation, the zoom and the
// remove-workspace popup.
#include "gui/Vesk_Gui_Main_Window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/Vesk_App.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Exit.h"
#include "base/Vesk_Print.h"
#include "gui/Vesk_Gui_Confirm.h"
#include "gui/Vesk_Gui_Menus.h"
#include "gui/Vesk_Gui_Os.h"
#include "gui/Vesk_Gui_Pacing.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"

// The text font (JetBrains Mono Regular from Debian's fonts-jetbrains-mono), embedded when the
// program is built (Vesk_Gui_Font_Data.cpp).
extern const unsigned char vesk_gui_text_font_data[];
// Marks the end of the embedded bytes; only its distance from vesk_gui_text_font_data is used, as
// the font's size.
extern const unsigned char vesk_gui_text_font_end[];

// Input reached the window since the last frame (GLFW's callbacks, chained by ImGui's back end).
static bool main_window_has_input = true;

// =================================================================================================
// Creation
// =================================================================================================

// Each notes the input and hands it on to ImGui's back end.
static void main_window_note_input_key(GLFWwindow *w, int key, int scancode, int action, int mods) {
    // Only a flag is set here. The next vesk_gui_main_window_can_render turns it into a time, so a
    // burst of events between two calls counts as one note of input. Releases count like presses.
    main_window_has_input = true;
    ImGui_ImplGlfw_KeyCallback(w, key, scancode, action, mods);
}
static void main_window_note_input_char(GLFWwindow *w, unsigned int c) {
    main_window_has_input = true;
    ImGui_ImplGlfw_CharCallback(w, c);
}
static void main_window_note_input_button(GLFWwindow *w, int button, int action, int mods) {
    main_window_has_input = true;
    ImGui_ImplGlfw_MouseButtonCallback(w, button, action, mods);
}
static void main_window_note_input_scroll(GLFWwindow *w, double x, double y) {
    main_window_has_input = true;
    ImGui_ImplGlfw_ScrollCallback(w, x, y);
}
static void main_window_note_input_enter(GLFWwindow *w, int entered) {
    main_window_has_input = true;
    ImGui_ImplGlfw_CursorEnterCallback(w, entered);
}
static void main_window_note_input_focus(GLFWwindow *w, int focused) {
    // Losing the focus counts as input just as gaining it does, so both redraw the window.
    main_window_has_input = true;
    ImGui_ImplGlfw_WindowFocusCallback(w, focused);
}
// ImGui's back end reads the mouse position itself each frame.
static void main_window_note_input_cursor(GLFWwindow *, double, double) { main_window_has_input = true; }
// The window system lost what the window showed (uncovered, resized): it is drawn again.
static void main_window_note_refresh(GLFWwindow *) { main_window_has_input = true; }

// Closes the test-only description of the frame with the window's place and size, read from GLFW
// at that moment. With test frames off it returns before asking GLFW anything.
static void main_window_after_frame(Vesk_Platform_Window *window) {
    if (!vesk_gui_test_frame_is_enabled()) return;
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetWindowPos(window->glfw_window, &x, &y);
    glfwGetWindowSize(window->glfw_window, &w, &h);
    vesk_gui_test_frame_end(x, y, w, h);
}

// Works on the current ImGui context, so the caller must have made the right one current. The
// order matters: the fonts and the room for the icons are registered first, Build then lays out
// the atlas, and only after that are there pixels to draw the icons into.
void vesk_gui_fonts_load() {
    ImGuiIO &io = ImGui::GetIO();
    gui_style.default_font_size = VESK_GUI_DEFAULT_FONT_SIZE;
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the embedded bytes live as long as the program
    // Pairs of first and last code point, both included, ended by 0. The range stops before the
    // private use area at 0xE000. The array is static because ImGui keeps the pointer instead of
    // copying the ranges.
    static const ImWchar text_ranges[] = {0x0001, 0xDFFF, 0};
    int size = (int)(vesk_gui_text_font_end - vesk_gui_text_font_data);
    // The cast drops const only to fit ImGui's signature. As the atlas does not own the data, it
    // will not try to free this constant memory.
    gui_style.default_font = io.Fonts->AddFontFromMemoryTTF((void *)vesk_gui_text_font_data, size,
                                                            gui_style.default_font_size, &config, text_ranges);
    // What the text font lacks (other scripts) from the system's fonts, where it has them.
    vesk_gui_fonts_add_fallbacks(io.Fonts, gui_style.default_font_size);
    // The icons are our own drawings, glyphs of the text font of one fixed width.
    gui_style.icon_font_size = 0.9f * gui_style.default_font_size;
    // With the default size of 18 the icons get 0.9 * 18 = 16.2. The room for them must be asked
    // for before Build, which packs the atlas.
    vesk_gui_icons_reserve(io.Fonts, gui_style.default_font, gui_style.default_font_size, gui_style.icon_font_size);
    io.Fonts->Build();
    vesk_gui_icons_draw(io.Fonts);
    gui_style.icon_font = gui_style.default_font;
}

// Makes the record, the OS window, the callbacks, the ImGui settings and the fonts, in that order,
// as each step needs the one before. The caller gets a record made with new; the function never
// returns null, since a failure ends the process.
Vesk_Gui_Main_Window *vesk_gui_main_window_create(Vesk_Gui *gui) {
    vesk_platform_window_system_init();
    float x = (float)gui->window_properties.x, y = (float)gui->window_properties.y;
    float w = (float)gui->window_properties.w, h = (float)gui->window_properties.h;
    // Only the first launch scales the settings: a width of 1280 on a monitor with scale 1.5
    // becomes 1920. Later launches use the sizes stored by the callbacks below, which are already
    // real window sizes and would grow at every start if scaled again.
    if (gui->is_first_launch) {
        float sx = 1, sy = 1;
        // GLFW gives null when it finds no monitor; the scale then stays 1. The window system must
        // be initialised before this call.
        if (GLFWmonitor *monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &sx, &sy);
        // A scale of zero or less would collapse the window or turn its size negative, so it
        // counts as 1.
        if (sx <= 0) sx = 1;
        if (sy <= 0) sy = 1;
        x *= sx;
        w *= sx;
        y *= sy;
        h *= sy;
    }
    Vesk_Gui_Main_Window *main_window = new Vesk_Gui_Main_Window();
    main_window->gui = gui;
    if (!vesk_platform_window_create(&main_window->window, "Vesk", x, y, w, h, gui->window_properties.is_fullscreen)) {
        std::fputs("Failed to create window, aborting..\n", stdout);
        std::fflush(stdout);
        std::exit(VESK_EXIT_FAILURE);
    }
    Vesk_Platform_Window &window = main_window->window;
    // The platform window's procedures are called with the address of this member, which the
    // functions below cast back to the whole record.
    window.render = vesk_gui_main_window_render;
    window.close = vesk_gui_main_window_close;
    window.can_render = vesk_gui_main_window_can_render;
    // A pointer into the preferences, not a copy: a zoom that writes the preference is seen
    // through it. The app must therefore outlive the window.
    window.font_scale = &gui->app->preferences.font_scale;
    window.after_frame = main_window_after_frame;
    main_window->registry.entity_manager = &gui->app->entity_manager;
    // The global pointer now leads to this record's registry, so the record must live as long as
    // anything uses that pointer.
    vesk_window_registry = &main_window->registry;

    // Input callbacks that note the input (frames are drawn while there is some) and hand it on.
    GLFWwindow *glfw_window = window.glfw_window;
    // The settings and fonts below go to whichever context is current, so the new window's context
    // is made current for the rest of the function and the earlier one is put back at the end.
    ImGuiContext *previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(window.imgui_context);
    // GLFW holds one callback per kind of event, and setting one replaces the one before. That is
    // why the key, character, button, scroll, enter and focus handlers call ImGui's back end
    // themselves: without it ImGui would no longer get that input.
    glfwSetWindowPosCallback(glfw_window, vesk_gui_main_window_on_pos);
    glfwSetWindowSizeCallback(glfw_window, vesk_gui_main_window_on_size);
    glfwSetWindowFocusCallback(glfw_window, main_window_note_input_focus);
    glfwSetCursorEnterCallback(glfw_window, main_window_note_input_enter);
    glfwSetCursorPosCallback(glfw_window, main_window_note_input_cursor);
    glfwSetMouseButtonCallback(glfw_window, main_window_note_input_button);
    glfwSetScrollCallback(glfw_window, main_window_note_input_scroll);
    glfwSetKeyCallback(glfw_window, main_window_note_input_key);
    glfwSetCharCallback(glfw_window, main_window_note_input_char);
    glfwSetWindowRefreshCallback(glfw_window, main_window_note_refresh);

    ImGuiIO &io = ImGui::GetIO();
    // ImGui reads and writes no file: its settings text lives in "vesk_gui.ini".
    io.IniFilename = nullptr;
    // Restored before the first frame, so the windows of that frame already find their saved
    // state. The length is passed along, so the text needs no terminator.
    if (!gui->imgui.empty()) ImGui::LoadIniSettingsFromMemory(gui->imgui.data(), gui->imgui.size());
    vesk_gui_fonts_load();
    // Without an earlier context the new window's context simply stays current.
    if (previous) ImGui::SetCurrentContext(previous);
    return main_window;
}

// =================================================================================================
// Callbacks
// =================================================================================================

static Vesk_Gui_Main_Window *main_window_of(GLFWwindow *glfw_window) {
    // The user pointer is read as the record itself. It can be null while none is set, so the
    // callbacks test the result before using it.
    return (Vesk_Gui_Main_Window *)glfwGetWindowUserPointer(glfw_window);
}

// Keeps the stored position that of the ordinary window: moves while fullscreen are ignored, so
// the settings still hold the place to come back to. A move alone does not count as input.
void vesk_gui_main_window_on_pos(GLFWwindow *glfw_window, int x, int y) {
    Vesk_Gui_Main_Window *main_window = main_window_of(glfw_window);
    if (!main_window || vesk_platform_window_is_fullscreen(&main_window->window)) return;
    main_window->gui->window_properties.x = x;
    main_window->gui->window_properties.y = y;
}

void vesk_gui_main_window_on_size(GLFWwindow *glfw_window, int w, int h) {
    // Set before the early return, so a change of size is drawn again in fullscreen too, although
    // only the ordinary window's size is stored.
    main_window_has_input = true;
    Vesk_Gui_Main_Window *main_window = main_window_of(glfw_window);
    if (!main_window || vesk_platform_window_is_fullscreen(&main_window->window)) return;
    main_window->gui->window_properties.w = w;
    main_window->gui->window_properties.h = h;
}

// Only leaves an ask in the frame. The next vesk_gui_main_window_draw turns it into the "Quit
// Vesk?" popup, and the answer comes back as that function's return value.
bool vesk_gui_main_window_close(Vesk_Platform_Window *window) {
    ((Vesk_Gui_Main_Window *)window)->frame.shell.quit = true;
    return false;
}

// =================================================================================================
// Skipping frames
// =================================================================================================

bool vesk_gui_main_window_can_render(Vesk_Platform_Window *window) {
    Vesk_Gui *gui = ((Vesk_Gui_Main_Window *)window)->gui;
    double now = vesk_app_clock_now();
    // Noted before the decision below, so input that has just arrived already counts for this
    // call.
    if (main_window_has_input) vesk_gui_pacing_note_input(gui->pacing, now);
    // Cleared even when no frame is drawn: the pacing record has taken over the time of the input,
    // and a flag left set would note the same input again at every call.
    main_window_has_input = false;
    // With optimize_rendering off, the answer is true without asking the pacing rule.
    bool draw = !gui->app->preferences.optimize_rendering ||
                vesk_gui_frame_is_due(gui->pacing, vesk_gui_get_tick_rate(gui), now);
    // Moves only when a frame is allowed, so it holds the time of the last such frame and not of
    // the last call.
    if (draw) gui->pacing.last_frame_time = now;
    return draw;
}

// =================================================================================================
// One frame
// =================================================================================================

std::string vesk_gui_quit_question(const Vesk_Gui_Frame &frame) {
    std::string text;
    for (const Vesk_Gui_Session &session : frame.sessions) {
        // Transfers only: a reconcile interrupted is simply done again at the next start.
        Vesk_Client_State state = session.status.state;
        // Both conditions must hold: a session in one of the two transfer states but without an
        // activity text has nothing to show and is left out.
        if ((state != Vesk_Client_State::SHELVING && state != Vesk_Client_State::GETTING) || session.activity.empty())
            continue;
        // The heading is added with the first session that qualifies, so a non-empty text also
        // tells the code after the loop that something is under way. One session at "/work/a" with
        // the activity "3 of 10" gives the heading and then "    /work/a: 3 of 10".
        if (text.empty()) text = "Vesk is still at work:\n";
        if (!session.status.workspace_path.empty())
            vesk_print_append(text, "    %: %\n", session.status.workspace_path, session.activity);
        else
            vesk_print_append(text, "    %\n", session.activity);
    }
    // With no transfer under way the text is still empty here, and the popup shows the plain
    // question alone.
    if (!text.empty()) text += "Quitting stops it; it can be started again after the next start.\n";
    text += "Are you sure you want to quit Vesk?";
    return text;
}

float vesk_gui_zoom_font_scale(float font_scale, float dpi_scale, float wheel) {
    // Zero or less means that no scale was chosen, so the zoom starts from what the screen uses.
    // With a DPI scale of 1.5, one notch up gives 1.54; from a set scale of 1, two notches down
    // give 0.92. At 3.98 one notch up would give 4.02 and is held at 4.
    if (font_scale <= 0) font_scale = dpi_scale;
    return std::clamp(font_scale + VESK_GUI_ZOOM_STEP * wheel, VESK_PREFERENCES_MIN_FONT_SCALE,
                      VESK_PREFERENCES_MAX_FONT_SCALE);
}

static void main_window_zoom(Vesk_Gui_Main_Window *main_window) {
    ImGuiIO &io = ImGui::GetIO();
    // A wheel turn without Ctrl is ordinary scrolling and changes nothing here.
    if (!io.KeyCtrl || io.MouseWheel == 0) return;
    Vesk_App *app = main_window->gui->app;
    app->preferences.font_scale = vesk_gui_zoom_font_scale(
        app->preferences.font_scale, vesk_platform_window_get_dpi_scale(&main_window->window), io.MouseWheel);
    // Saved on each frame that has a Ctrl + wheel turn, also when the scale was already at its
    // limit.
    vesk_app_save_preferences(app);
}

static void main_window_remove_workspace_popup(Vesk_Gui_Frame &frame) {
    // The popup is submitted every frame, also without a current session; the path is then empty.
    std::string_view path = frame.current ? std::string_view(frame.current->status.workspace_path) : std::string_view();
    std::string question = vesk_print("Remove the workspace %?\nIt will no longer be available in the File->Switch "
                                      "Workspace menu.\nThe folder and its files stay on disk.",
                                      path);
    // The title doubles as the popup's name, so it must match the text that the menu's "Remove..."
    // puts into open_popup. A confirmation only sets a flag, and the session's view stays usable
    // for the rest of this frame.
    if (vesk_gui_confirm("Remove Current Workspace?", question, "Remove") == Vesk_Gui_Confirm_Answer::CONFIRMED)
        frame.shell.remove_current = true;
}

// The views of every open session, made again for this frame.
static void main_window_make_views(Vesk_Gui *gui, Vesk_Gui_Frame &frame) {
    frame.now = vesk_app_clock_now();
    // Clearing first gives every session a fresh view with nothing left from the last frame. The
    // vector gets its full size before any view is filled, because a later resize could move the
    // views and break pointers to them.
    frame.sessions.clear();
    frame.sessions.resize(gui->clients.size());
    for (size_t i = 0; i < gui->clients.size(); i++) vesk_gui_session_view(gui->clients[i], &frame, frame.sessions[i]);
    // The old pointer led into the views just destroyed. It is set again only for an index within
    // range, so with no session, or an index such as -1, current stays null and the drawing code
    // must test it.
    frame.current = nullptr;
    if (gui->current_client_index >= 0 && gui->current_client_index < (int64_t)frame.sessions.size())
        frame.current = &frame.sessions[(size_t)gui->current_client_index];
}

// The windows the frame asked for, opened once everything was drawn; asks for a session that is
// gone are dropped.
static void main_window_open_asked_windows(Vesk_Gui *gui, Vesk_Gui_Frame &frame) {
    // The asks are moved out first: an ask added while a window is being opened then lands in the
    // emptied list for the next frame, and does not disturb this loop.
    std::vector<Vesk_Gui_Window_Ask> asks = std::move(frame.windows);
    frame.windows.clear();
    for (const Vesk_Gui_Window_Ask &ask : asks) {
        using K = Vesk_Gui_Window_Kind;
        // The preferences belong to the program and not to a session, so they are handled before
        // the lookup that would drop an ask without one.
        if (ask.kind == K::PREFERENCES) {
            gui->panels.preferences_open = true;
            continue;
        }
        Vesk_Gui_Session *session = vesk_gui_frame_session(frame, ask.session_id);
        if (!session) continue;
        switch (ask.kind) {
        case K::CHANGELIST: vesk_gui_changelist_window_open(*session, ask.cl_id, ask.revision); break;
        case K::FILE_HISTORY: vesk_file_window_open(*session, ask.asset_id); break;
        case K::SHELVE: vesk_gui_shelve_window_open(*session, ask.ws_cl_id, ask.is_commit, ask.paths, ask.from_ws_cl_ids); break;
        case K::COMMIT: vesk_gui_commit_window_open(*session); break;
        case K::RESOLVE_CONFLICTS: vesk_gui_resolve_conflicts_window_open(*session, ask.paths); break;
        case K::BRANCH: vesk_gui_branch_window_open(*session, ask.project_id, ask.branch_id, ask.cl_id); break;
        case K::PROJECTS: vesk_gui_projects_window_open(*session); break;
        case K::USERS: vesk_gui_users_window_open(*session); break;
        case K::DELETE_FILES: vesk_gui_delete_window_open(*session); break;
        case K::REVERT_FILES: vesk_gui_revert_window_open(*session); break;
        case K::LOCK_FILES: vesk_gui_lock_window_open(*session); break;
        case K::UNLOCK_FILES: vesk_gui_unlock_window_open(*session); break;
        case K::ADD_TAG: vesk_gui_add_tag_popup_open(*session, ask.project_id, ask.cl_id); break;
        // Already handled above; the case only keeps the switch complete over the kinds.
        case K::PREFERENCES: break;
        }
    }
}

bool vesk_gui_main_window_render(Vesk_Platform_Window *window) {
    return vesk_gui_main_window_draw((Vesk_Gui_Main_Window *)window);
}

// Draws from views made once at the start, so session stays valid to the end. Anything drawn may
// leave asks in the frame: popups are opened after "MainWindow" has ended, and windows at the very
// end.
bool vesk_gui_main_window_draw(Vesk_Gui_Main_Window *main_window) {
    Vesk_Gui *gui = main_window->gui;
    Vesk_Gui_Frame &frame = main_window->frame;
    bool exit = false;
    vesk_gui_test_frame_begin();
    gui_style_update();
    main_window_make_views(gui, frame);
    Vesk_Gui_Session *session = frame.current;

    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    float header_height = get_ui_elements_height(0, 2, true);
    float status_bar_height = get_ui_elements_height(1, 0, true);
    // Borderless: a border would be drawn over the status bar's last pixel row and clip its text.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // NoBringToFrontOnFocus keeps this window behind the panels when it is clicked; otherwise it
    // would cover them, as it fills the whole viewport.
    ImGui::Begin("MainWindow", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoNavFocus | ImGuiWindowFlags_NoSavedSettings);
    // Begin has already taken both values. Popping them at once keeps the zero padding and border
    // away from the menus and other windows begun later.
    ImGui::PopStyleVar(2);
    // The panels are windows of their own placed over the dock area; "Reset Layout" re-applies the
    // areas, which the fixed layout does every frame.
    main_window->reset_layout = false;
    vesk_gui_menu_bar(gui, frame);

    if (session && session->workspace) {
        vesk_gui_test_value("current-workspace", session->status.workspace_path);
        vesk_gui_test_value("connection-state", vesk_tprint("%", (int64_t)session->status.connection_state));
    }
    // Read after the menu bar, so the position and the free space are those below it.
    ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImVec2 available = ImGui::GetContentRegionAvail();
    // The space between header and status bar: with 1000 available, a header of 80 and a status
    // bar of 30, the height is 890. A very small window would make it negative, hence the lower
    // limit of 0.
    Vesk_Gui_Rect dock = {cursor.x, cursor.y + header_height, available.x,
                          std::max(0.0f, available.y - header_height - status_bar_height)};
    Vesk_Gui_Layout layout = vesk_gui_layout_compute(dock);
    if (!gui->is_creating_workspace && session) vesk_gui_header_bar(gui, *session);
    // The panel areas below the header, whatever height its rows took.
    ImGui::SetCursorScreenPos(ImVec2(cursor.x, dock.y));
    // An invisible item as large as the panel areas. It moves the cursor past them, so the
    // separator and the status bar land underneath.
    ImGui::Dummy(ImVec2(dock.w, dock.h));
    // The right edge of the content just below the panel areas; the notifications are placed from
    // this corner.
    float anchor_x = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    float anchor_y = ImGui::GetCursorScreenPos().y;
    ImGui::Separator();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20, 0));
    if (session) vesk_gui_status_bar(gui, *session, ImGui::GetContentRegionAvail().x);
    ImGui::PopStyleVar();
    ImGui::End();

    // The panels, drawn after "MainWindow" so that they lie above it.
    if (!gui->is_creating_workspace && session) {
        vesk_gui_client_view(gui, *session, layout);
    } else {
        // The screen takes the whole upper area: without a workspace there are no other panels.
        Vesk_Gui_Rect upper = {layout.files.x, layout.files.y, layout.details.x + layout.details.w - layout.files.x,
                               layout.files.h};
        // Also reached with a session open, while a new workspace is being created. The width runs
        // from the left edge of the files area to the right edge of the details area: with files
        // at 10 and details at 900, 300 wide, it is 1190.
        vesk_gui_create_workspace(gui, frame, upper);
        vesk_gui_log_panel(gui, nullptr, &gui->logger_data, layout.log);
    }
    // Outside the branch above, so the preferences can be reached without any workspace.
    vesk_gui_preferences_window(gui);
    vesk_gui_style_editor_panel(gui, session ? session->project : nullptr);
    if (session) vesk_gui_notifications(gui, *session, anchor_x, anchor_y);

    if (!frame.shell.open_popup.empty()) {
        // ImGui derives a popup's identity from the place where it is opened. The menus therefore
        // only leave the name, and the popup is opened here, at the level where it is also
        // submitted. The copy supplies the terminator that a string_view may lack.
        ImGui::OpenPopup(std::string(frame.shell.open_popup).c_str());
        // Emptied so that the popup is opened once; left set, it would open again every frame
        // after being closed.
        frame.shell.open_popup = {};
    }
    vesk_gui_login_popup(session);
    vesk_gui_connect_to_server_popup(gui, session);
    vesk_gui_add_tag_popup(gui, session);
    // Set by the menu's Quit and by the OS close button alike. A Quit from the menu opens the
    // popup in the same frame, since the menu bar was drawn earlier.
    if (frame.shell.quit) {
        ImGui::OpenPopup("Quit Vesk?");
        frame.shell.quit = false;
    }
    // Submitted every frame, with its text built anew from the current views, so the progress
    // shown keeps moving while the popup is open.
    if (vesk_gui_confirm("Quit Vesk?", vesk_gui_quit_question(frame), "Quit") == Vesk_Gui_Confirm_Answer::CONFIRMED)
        exit = true;
    vesk_window_registry_render(main_window->registry, frame);
    if (session) {
        vesk_gui_go_to_popup(gui, *session);
        vesk_gui_manual_merge_popup(gui, *session);
    }
    vesk_gui_frame_questions_and_followed(frame);
    main_window_zoom(main_window);
    main_window_remove_workspace_popup(frame);
    // Comes after the registry was rendered, so the registry's list does not change while it is
    // being drawn.
    main_window_open_asked_windows(gui, frame);
    return exit;
}
