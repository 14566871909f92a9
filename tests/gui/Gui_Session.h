// The real `vesk gui` under a private X server, driven as a person drives it: an Xvfb display of
// its own (its number read from the server once it is ready), the GUI's test-only frame description
// read back to find windows and items, real input through xdotool, the window manager's close
// request sent as a window manager sends it, and PNG screenshots of the whole screen saved under the
// test's output folder, with the pixel checks the tests make on them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Test_Process.h"

namespace gui_test {

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
};

struct Frame_Item {
    std::string id;
    std::string window;
    Rect rect;
    bool enabled = true;
    std::string text;
};

struct Frame_Window {
    std::string title;
    Rect rect;
};

// The input a frame was drawn with: the mouse in the OS window, the buttons held (bit 0 left, 1
// right, 2 middle), the keys held (GLFW's key codes) and the modifiers.
struct Frame_Input {
    double x = 0, y = 0;
    unsigned buttons = 0;
    std::vector<int> keys;
    bool ctrl = false, shift = false, alt = false;
    bool holds(int key) const;
};

// One frame description as the GUI wrote it.
struct Frame {
    int64_t number = -1;  // -1: none read yet
    Rect os_window;
    double font_scale = 0;
    Frame_Input input;
    std::vector<Frame_Window> windows;
    std::vector<Frame_Item> items;

    const Frame_Window *window(const std::string &title) const;
    // The first item of that id; in `window` (or one of its child regions) when given.
    const Frame_Item *item(const std::string &id, const std::string &window = "") const;
};

// Logged in (the client's connection AUTHENTICATED), the project synced and the workspace
// reconciled after it, as the log panel's rows tell. Until then a reconcile may rebuild the file
// rows (a menu whose file went closes) and a changelist saved early misses what it finds.
bool workspace_ready(const Frame &f);

// The first group header ("ws-cl-<id>") of the Changes panel; null when none is drawn.
const Frame_Item *first_ws_cl_header(const Frame &f);
// The name of the first shelve or commit window; empty when none is open. A window keeps the name
// it was made with, while its title bar follows the comment typed.
std::string shelve_window(const Frame &f);

// The text of a JSON string as the GUI writes it (escapes undone).
std::string json_unescape(const std::string &text);
// Parses a frame description; false when it is not one.
bool parse_frame(const std::string &json, Frame &frame);

// An RGB screenshot read back from its PNG.
struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    bool load(const std::string &png_path);
    // Whether some pixel of the rectangle is within `tolerance` of the colour.
    bool has_color(const Rect &r, uint8_t red, uint8_t green, uint8_t blue, int tolerance = 6) const;
    // The number of distinct colours in the rectangle (1: uniform).
    size_t distinct_colors(const Rect &r) const;
};

// A private X server on a free display number; stopped with SIGTERM when the record goes.
struct X_Server {
    pid_t pid = -1;
    std::string display;  // ":N"
    bool start(int width, int height);
    ~X_Server();
};

class Gui_Session {
  public:
    X_Server x;
    std::string home;          // HOME of the GUI; its app folder is <home>/Vesk-Vcs/
    std::string output_dir;    // screenshots and the GUI's output
    std::string frame_path;    // the frame description
    vesk_test::Vesk_Process_Under_Test process;
    Frame frame;               // the last one read
    std::vector<std::string> extra_env;  // NAME=VALUE for the GUI process
    int screen_width = 1280, screen_height = 800;  // of the X server `open` starts

    // A display, a home and an output folder named after the running test.
    bool open(const std::string &home_folder);
    // Starts `vesk gui` with `args` and a new frame description (also again after a stop).
    bool start(const std::vector<std::string> &args = {});
    std::string app_folder() const { return home + "/Vesk-Vcs/"; }

    // Waits for a frame newer than the last one read for which `done` holds.
    bool wait_frame(const std::function<bool(const Frame &)> &done, double seconds = 60);
    bool wait_window(const std::string &title, double seconds = 60);
    bool wait_no_window(const std::string &title, double seconds = 60);
    // Waits for two newer frames: input sent before the call has then been seen by the GUI.
    bool settle();

    // Real input, each step held until a frame shows that the GUI saw it (the frame description
    // tells the input a frame was drawn with), so no step is lost however loaded the machine.
    // A key or chord ("ctrl+g", "Return", "shift+F5"): each part goes down, seen held, then each goes
    // up in the reverse order, seen released; the modifiers are down first and up last.
    bool press(const std::string &keys);
    // The pointer onto the item's centre (or `offset_x` from its left edge, when not negative), seen
    // there by a frame in which the item is still under it (an item that moves, in a window being
    // placed, is followed).
    bool move_to(const Frame_Item &item, double offset_x = -1);
    // The pointer onto the item, then X button `button` (1 left, 2 middle, 3 right) down, seen
    // held, and up, seen released. The wheel's buttons (4, 5) have no state: they are clicked.
    bool click(const Frame_Item &item, int button = 1, double offset_x = -1);
    // A button down or up at the pointer, seen by a frame.
    bool button(int button, bool down);
    // The pointer to (x, y) of the OS window's client area, seen there by a frame; and a click there.
    bool pointer_to(double x, double y);
    bool click_at(double x, double y, int button = 1);
    // Clicks the item `id` (in `window` when given), then waits for a frame that shows `done`.
    bool click_then(const std::string &id, const std::string &window, int button,
                    const std::function<bool(const Frame &)> &done);
    // Presses `keys`, then waits for a frame that shows `done`.
    bool press_then(const std::string &keys, const std::function<bool(const Frame &)> &done);
    bool xdotool(const std::vector<std::string> &args);
    // Drags the window whose title starts with `title` by its title bar until its top left corner
    // is at (to_x, to_y) of the OS window's client area.
    bool drag_window(const std::string &title, double to_x, double to_y);
    // Drags the vertical scroll bar at the right edge of `region` (a window or a child region) from
    // its top to below its bottom, so that the region shows its end. A copy: the waits replace the
    // frame it may come from.
    bool drag_scrollbar_to_end(Rect region);
    // The same for the window whose title starts with `title`: its scroll bar starts under its
    // title bar. False without the window.
    bool drag_window_scrollbar_to_end(const std::string &title);
    // Drags it to the right end of the screen, off the panels under it.
    bool move_window_right(const std::string &title);
    // Ctrl+G, then "Go To..." with its box.
    bool open_go_to();
    // "Go To...", the reference typed, Enter: the changelist window of that reference is asked for.
    bool go_to_changelist(const std::string &reference);
    // A right click on the Changes panel's first group header, then the workspace changelist
    // menu's entry ("Commit..." or "Shelve..."): the name of the shelve or commit window that
    // opened; empty when none did.
    std::string choose_ws_cl_entry(const std::string &entry);
    // The window manager's close request (WM_DELETE_WINDOW) to the window titled "Vesk", or on a
    // workspace to the window of the title the last frame read gives.
    bool request_close();
    // The X window id of the top-level window with this exact title; 0 when none.
    unsigned long find_window(const std::string &title);
    // The text the clipboard's owner gives for CLIPBOARD as UTF-8; false when none answered in time.
    bool clipboard(std::string &text, double seconds = 10);
    // A PNG of the whole screen under output_dir/<name>.png; its path, empty on failure.
    std::string screenshot(const std::string &name);

    ~Gui_Session();
};

}  // namespace gui_test
