// The windowed client drawn without a window: ImGui's own null back end (a context with its font
// atlas built and a display size; no platform, no renderer, no GL), the GUI's record over sessions
// the test made, each frame drawn whole by the main window's own draw procedure, and input set
// through ImGuiIO as a platform back end sets it. The frame recording of the GUI's widgets is kept
// in memory, so that a test finds an item by its id, reads its text and enabled state and moves the
// mouse onto it. What a click started is read from the session's request queue (the client test
// session's `queued_types`).
//
// A frame is checked as a platform back end cannot: its Begin/End and Push/Pop calls must match
// (each mismatch is mended and reported as a failure of the running test), and an assertion of
// Dear ImGui that fails while it is drawn is a failure of the running test too, after which the
// frame is given up and the next one starts on a sound context (Test_C_Assert.h).
//
// One record at a time: it sets the process's GUI record and window registry, and the ImGui
// context is current while it lives.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/Vesk_Gui_Main_Window.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Test_Frame.h"

struct Vesk_App;
struct Vesk_Client;

namespace gui_null {

class Null_Frame {
  public:
    Vesk_Gui gui;
    std::unique_ptr<Vesk_Gui_Main_Window> main_window;
    bool quit = false;  // a frame's draw asked to quit
    // Drawn into each frame after the GUI: a test's own ImGui calls.
    std::function<void()> draw_after;

    // A GUI of `width` x `height` pixels showing `clients` (the first current); the record's
    // initial values, the preferences of `app`.
    Null_Frame(Vesk_App *app, std::vector<Vesk_Client *> clients, float width = 1280, float height = 800);
    ~Null_Frame();
    Null_Frame(const Null_Frame &) = delete;
    Null_Frame &operator=(const Null_Frame &) = delete;

    // One frame drawn whole, `seconds` after the last one.
    void frame(float seconds = 1.0f / 60.0f);
    void frames(int count);
    const Vesk_Gui_Test_Frame &last() const;
    // The first item of that id, in a window whose name starts with `window` when one is given;
    // null when the last frame drew none.
    const Vesk_Gui_Test_Item *item(std::string_view id, std::string_view window = {}) const;
    // The first item of that id whose text holds `text` (in `window` when given).
    const Vesk_Gui_Test_Item *item_with_text(std::string_view id, std::string_view text,
                                             std::string_view window = {}) const;
    // The first window whose name starts with `title`; null when none was drawn.
    const Vesk_Gui_Test_Window *window(std::string_view title) const;
    // The windows and items of the last frame, one a line (for a failure's message).
    std::string describe() const;
    // The item's text, or "(no item ID)".
    std::string text(std::string_view id, std::string_view window = {}) const;

    // ---- Input, as a platform back end gives it: the state is read by the next frame ----
    // The mouse moved onto the centre of the item (one frame drawn there, long enough after the
    // last that no double click is made of two clicks); false without the item.
    bool hover(const Vesk_Gui_Test_Item *item);
    bool hover(std::string_view id, std::string_view window = {}) { return hover(item(id, window)); }
    void mouse_to(float x, float y);
    // A press and a release of `button` (0 left, 1 right) over the item, each seen by a frame.
    // False without the item.
    bool click(const Vesk_Gui_Test_Item *item, int button = 0);
    bool click(std::string_view id, std::string_view window = {}, int button = 0) {
        return click(item(id, window), button);
    }
    bool right_click(std::string_view id, std::string_view window = {}) { return click(item(id, window), 1); }
    bool double_click(const Vesk_Gui_Test_Item *item);
    // A click on the close button at the right end of the title bar of the window whose name starts
    // with `title`; false without that window.
    bool close_window(std::string_view title);
    // A key (a GLFW key code) held over one frame and released the next, with the modifiers held.
    void key(int glfw_key, bool ctrl = false, bool shift = false);
    // Characters typed into the focused field.
    void type(std::string_view text);

  private:
    ImGuiContext *context_ = nullptr;
    void make_context();
    void end_broken_frame();
    Vesk_Gui *previous_gui_ = nullptr;
    Vesk_Window_Registry *previous_registry_ = nullptr;
    void button(int button, bool down);
};

}  // namespace gui_null
