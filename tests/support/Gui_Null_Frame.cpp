// The windowed client drawn without a window (see the header).
#include "Gui_Null_Frame.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "Test_C_Assert.h"

#include "app/Vesk_App.h"
#include "client/Vesk_Client.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Windows.h"
#include "gui/Vesk_Platform_Window.h"
#include "workspace/Vesk_Workspace.h"

namespace gui_null {

namespace {

// ImGui's named keys at the indices a GLFW back end gives them: the GUI reads GLFW's codes.
void map_keys(ImGuiIO &io) {
    struct Pair {
        ImGuiKey key;
        int code;
    };
    const Pair pairs[] = {
        {ImGuiKey_Tab, GLFW_KEY_TAB},         {ImGuiKey_LeftArrow, GLFW_KEY_LEFT},   {ImGuiKey_RightArrow, GLFW_KEY_RIGHT},
        {ImGuiKey_UpArrow, GLFW_KEY_UP},      {ImGuiKey_DownArrow, GLFW_KEY_DOWN},   {ImGuiKey_PageUp, GLFW_KEY_PAGE_UP},
        {ImGuiKey_PageDown, GLFW_KEY_PAGE_DOWN}, {ImGuiKey_Home, GLFW_KEY_HOME},     {ImGuiKey_End, GLFW_KEY_END},
        {ImGuiKey_Insert, GLFW_KEY_INSERT},   {ImGuiKey_Delete, GLFW_KEY_DELETE},    {ImGuiKey_Backspace, GLFW_KEY_BACKSPACE},
        {ImGuiKey_Space, GLFW_KEY_SPACE},     {ImGuiKey_Enter, GLFW_KEY_ENTER},      {ImGuiKey_Escape, GLFW_KEY_ESCAPE},
        {ImGuiKey_KeyPadEnter, GLFW_KEY_KP_ENTER}, {ImGuiKey_A, GLFW_KEY_A},         {ImGuiKey_C, GLFW_KEY_C},
        {ImGuiKey_V, GLFW_KEY_V},             {ImGuiKey_X, GLFW_KEY_X},              {ImGuiKey_Y, GLFW_KEY_Y},
        {ImGuiKey_Z, GLFW_KEY_Z},
    };
    // ImGui looks a named key up as KeysDown[KeyMap[key]], and `key` sets KeysDown by GLFW code,
    // so both sides must use the same numbers.
    for (const Pair &p : pairs) io.KeyMap[p.key] = p.code;
}

// An empty prefix matches every text, which is how a lookup without a window name searches all
// windows; substr clamps, so a text shorter than the prefix just compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// ImGui's mending of a frame whose Begin/End or Push/Pop calls do not match: each thing it mends
// is a failure of the running test.
void report_unmatched(void *, const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string message = std::string("The frame's Begin/End or Push/Pop calls do not match: ") + text;
    // The place reported is this line, not the widget's; only the message tells which call was
    // unmatched, cut to 511 characters.
    vesk_test::c_assert_report(__FILE__, __LINE__, message.c_str());
}

}  // namespace

// A context as a platform back end leaves it at start-up, with the GUI's style and fonts.
void Null_Frame::make_context() {
    // Read before the new context becomes current: when a broken context is replaced, its display
    // size carries over, and 1280x800 serves only the first one.
    ImVec2 size = context_ ? ImGui::GetIO().DisplaySize : ImVec2(1280, 800);
    context_ = ImGui::CreateContext();
    // Needed because CreateContext does not take over from a context that is already current, as
    // the broken one is during a replacement.
    ImGui::SetCurrentContext(context_);
    ImGuiIO &io = ImGui::GetIO();
    // Without an ini file no window layout is loaded from or left for another run.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = size;
    io.DeltaTime = 1.0f / 60.0f;
    map_keys(io);
    vesk_platform_window_apply_style();
    vesk_gui_fonts_load();
}

Null_Frame::Null_Frame(Vesk_App *app, std::vector<Vesk_Client *> clients, float width, float height) {
    // Kept so that the destructor can put back the process-wide pointers, which from here on point
    // into this object.
    previous_gui_ = vesk_gui;
    previous_registry_ = vesk_window_registry;
    make_context();
    ImGui::GetIO().DisplaySize = ImVec2(width, height);

    vesk_gui_set_initial_values(&gui);
    gui.app = app;
    gui.clients = std::move(clients);
    // One entry per client, an empty one for a client without a workspace, so that both lists keep
    // the same indices.
    for (Vesk_Client *client : gui.clients)
        gui.local_folders.push_back(client->workspace ? client->workspace->path : std::string());
    gui.current_client_index = gui.clients.empty() ? -1 : 0;
    main_window = std::make_unique<Vesk_Gui_Main_Window>();
    main_window->gui = &gui;
    main_window->window.imgui_context = context_;
    // The windows' records live in the app's entity manager and the destructor still uses it, so
    // `app` must outlive this object.
    main_window->registry.entity_manager = &app->entity_manager;
    gui.main_window = main_window.get();
    vesk_gui = &gui;
    vesk_window_registry = &main_window->registry;
    vesk_gui_test_frame_enable("");
}

Null_Frame::~Null_Frame() {
    // The windows go first: their records belong to the app's entity manager.
    std::vector<Bucket_Locator> ids = main_window->registry.window_ids;
    // The loop runs over a copy of the ids, so destroying a window may change the registry's own
    // list.
    for (Bucket_Locator id : ids)
        vesk_window_destroy(main_window->registry,
                            (Vesk_Window *)vesk_entity_manager_get(*main_window->registry.entity_manager, id));
    vesk_gui_test_frame_disable();
    vesk_gui = previous_gui_;
    vesk_window_registry = previous_registry_;
    ImGui::DestroyContext(context_);
}

// A frame in which an assertion failed (reported already) ends as ImGui's own mending can end it;
// when that fails too, the context is given up for a fresh one.
void Null_Frame::end_broken_frame() {
    // A second recovery point for the mending itself: a further assertion jumps back to the
    // sigsetjmp below, which then returns nonzero and takes the else branch. It is quiet because
    // the first failure was already reported.
    vesk_test::C_Assert_Recovery recovery;
    recovery.quiet = true;
    recovery.outer = vesk_test::c_assert_recovery();
    vesk_test::c_assert_recovery() = &recovery;
    if (sigsetjmp(recovery.where, 0) == 0) {
        ImGui::ErrorCheckEndFrameRecover(nullptr);
        ImGui::Render();
    } else {
        // make_context overwrites `context_`, so the old pointer is held here to be destroyed
        // afterwards.
        ImGuiContext *broken = context_;
        make_context();
        main_window->window.imgui_context = context_;
        // Its shutdown may fail the same way: then it is left as it is.
        if (sigsetjmp(recovery.where, 0) == 0) ImGui::DestroyContext(broken);
        // Destroying the old context may switch the current one, and a jump out of it would skip
        // any switching back; the next frame must find the fresh context current.
        ImGui::SetCurrentContext(context_);
    }
    // `recovery` is a local, so the global pointer must leave it before this returns.
    vesk_test::c_assert_recovery() = recovery.outer;
}

void Null_Frame::frame(float seconds) {
    ImGui::GetIO().DeltaTime = seconds;
    vesk_test::C_Assert_Recovery recovery;
    recovery.outer = vesk_test::c_assert_recovery();
    vesk_test::c_assert_recovery() = &recovery;
    // The direct call returns 0 and the frame is drawn; a failed assertion in it comes back here
    // with a nonzero value and goes to the else branch.
    if (sigsetjmp(recovery.where, 0) == 0) {
        ImGui::NewFrame();
        if (vesk_gui_main_window_draw(main_window.get())) quit = true;
        if (draw_after) draw_after();
        // Mending comes after `draw_after`, so a test's own unmatched calls are reported too, and
        // before Render, which ends the frame and would assert on them.
        ImGui::ErrorCheckEndFrameRecover(report_unmatched);
        ImGui::Render();
        vesk_test::c_assert_recovery() = recovery.outer;
    } else {
        // Restored first, since end_broken_frame saves the current recovery as its outer one and
        // puts it back at its end; otherwise the pointer would be left on this function's local.
        vesk_test::c_assert_recovery() = recovery.outer;
        end_broken_frame();
    }
    ImGuiIO &io = ImGui::GetIO();
    // Reached by a broken frame as well, so the recording is closed once per call.
    vesk_gui_test_frame_end(0, 0, (int32_t)io.DisplaySize.x, (int32_t)io.DisplaySize.y);
}

void Null_Frame::frames(int count) {
    for (int i = 0; i < count; i++) frame();
}

const Vesk_Gui_Test_Frame &Null_Frame::last() const { return vesk_gui_test_frame_last(); }

// Searches the last recorded frame, so take the item anew after drawing another one instead of
// keeping the pointer.
const Vesk_Gui_Test_Item *Null_Frame::item(std::string_view id, std::string_view window) const {
    for (const Vesk_Gui_Test_Item &item : last().items)
        if (item.id == id && starts_with(item.window, window)) return &item;
    return nullptr;
}

const Vesk_Gui_Test_Item *Null_Frame::item_with_text(std::string_view id, std::string_view text,
                                                     std::string_view window) const {
    for (const Vesk_Gui_Test_Item &item : last().items)
        if (item.id == id && item.text.find(text) != std::string::npos && starts_with(item.window, window)) return &item;
    return nullptr;
}

const Vesk_Gui_Test_Window *Null_Frame::window(std::string_view title) const {
    for (const Vesk_Gui_Test_Window &w : last().windows)
        if (starts_with(w.title, title)) return &w;
    return nullptr;
}

std::string Null_Frame::describe() const {
    std::string out;
    for (const Vesk_Gui_Test_Window &w : last().windows)
        out += "window '" + w.title + "' " + std::to_string((int)w.x) + "," + std::to_string((int)w.y) + " " +
               std::to_string((int)w.w) + "x" + std::to_string((int)w.h) + "\n";
    for (const Vesk_Gui_Test_Item &i : last().items)
        out += "  " + i.id + " [" + i.window + "] " + std::to_string((int)i.x) + "," + std::to_string((int)i.y) +
               (i.enabled ? "" : " disabled") + " '" + i.text + "'\n";
    return out;
}

std::string Null_Frame::text(std::string_view id, std::string_view window) const {
    const Vesk_Gui_Test_Item *found = item(id, window);
    return found ? found->text : "(no item " + std::string(id) + ")";
}

void Null_Frame::mouse_to(float x, float y) { ImGui::GetIO().MousePos = ImVec2(x, y); }

bool Null_Frame::hover(const Vesk_Gui_Test_Item *found) {
    if (!found) return false;
    // The position is read before the frame is drawn, as that frame renews the records `found`
    // points into; callers do not read `found` afterwards either.
    mouse_to(found->x + found->w / 2, found->y + found->h / 2);
    // With a double-click time of 0.3 s this frame lasts 0.4 s, so the next press cannot pair with
    // an earlier one.
    frame(ImGui::GetIO().MouseDoubleClickTime + 0.1f);
    return true;
}

void Null_Frame::button(int button, bool down) {
    ImGui::GetIO().MouseDown[button] = down;
    // One frame for each change: a press and release set between two frames would go unseen.
    frame();
}

bool Null_Frame::click(const Vesk_Gui_Test_Item *found, int button_index) {
    if (!hover(found)) return false;
    button(button_index, true);
    button(button_index, false);
    return true;
}

bool Null_Frame::double_click(const Vesk_Gui_Test_Item *found) {
    if (!click(found)) return false;
    // Pressed without another hover, whose long frame would part the clicks: the second press
    // comes two frames of 1/60 s after the first, about 0.03 s.
    button(0, true);
    button(0, false);
    return true;
}

bool Null_Frame::close_window(std::string_view title) {
    const Vesk_Gui_Test_Window *w = window(title);
    if (!w) return false;
    const ImGuiStyle &style = ImGui::GetStyle();
    float font = ImGui::GetFontSize();
    // The centre of a font-sized square inset by the frame padding. For a window at x 100, 400
    // wide, with padding 4 and font size 13, x is 100 + 400 - 4 - 6.5 = 489.5.
    mouse_to(w->x + w->w - style.FramePadding.x - font / 2, w->y + style.FramePadding.y + font / 2);
    frame(ImGui::GetIO().MouseDoubleClickTime + 0.1f);
    button(0, true);
    button(0, false);
    return true;
}

void Null_Frame::key(int glfw_key, bool ctrl, bool shift) {
    ImGuiIO &io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    io.KeysDown[glfw_key] = true;
    frame();
    io.KeysDown[glfw_key] = false;
    frame();
    // The modifiers stay down through the release frame and are cleared without drawing, so the
    // next frame is the first to see them up.
    io.KeyCtrl = false;
    io.KeyShift = false;
}

void Null_Frame::type(std::string_view text) {
    // ImGui wants a terminated string, which a view need not be, hence the copy; the characters
    // wait in its queue until the frame below reads them.
    ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
    frame();
}

}  // namespace gui_null
