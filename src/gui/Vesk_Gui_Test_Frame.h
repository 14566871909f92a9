// The test-only description of a frame: with `vesk gui -test_frame_description PATH`, the GUI
// writes after every frame a small JSON file (whole, by rename, so a reader never sees half of one)
// that tells what is on screen: the frame counter, the OS window's place, the font scale, every
// ImGui window with its title and rectangle, and every item the GUI's widgets recorded with its id,
// rectangle, enabled state and text. Tests find items there and act on them with real input. Nothing
// is recorded or written without the option. The frame also tells the input it was drawn with (the
// mouse, its buttons, the keys held), so that a test knows its input was seen before it goes on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Vesk_Gui_Test_Item {
    std::string id;
    std::string window;
    float x = 0, y = 0, w = 0, h = 0;  // in the OS window's client area
    bool enabled = true;
    std::string text;
};

struct Vesk_Gui_Test_Window {
    std::string title;
    float x = 0, y = 0, w = 0, h = 0;
};

// The input state a frame was drawn with: the mouse in the OS window's client area, the buttons
// held (bit n: button n), the keys held (the platform's key codes) and the modifiers.
struct Vesk_Gui_Test_Input {
    float x = 0, y = 0;
    uint32_t buttons = 0;
    std::vector<int32_t> keys;
    bool ctrl = false, shift = false, alt = false;
};

struct Vesk_Gui_Test_Frame {
    int64_t frame = 0;
    int32_t os_x = 0, os_y = 0, os_w = 0, os_h = 0;
    float font_scale = 0;
    Vesk_Gui_Test_Input input;
    std::vector<Vesk_Gui_Test_Window> windows;
    std::vector<Vesk_Gui_Test_Item> items;
};

// Turns recording on (the option was given); an empty path records without writing a file (a
// test that draws frames in its own process reads them with `vesk_gui_test_frame_last`).
void vesk_gui_test_frame_enable(std::string_view path);
void vesk_gui_test_frame_disable();
// The frame recorded last (the one being drawn while a frame is under way).
const Vesk_Gui_Test_Frame &vesk_gui_test_frame_last();
bool vesk_gui_test_frame_is_enabled();
// Starts a frame's list of items.
void vesk_gui_test_frame_begin();
// Records the last ImGui item under `id` (its label), with `text` where it shows one.
void vesk_gui_test_item(std::string_view id, std::string_view text = {});
// Records a value the frame holds without drawing it (which workspace is current), at no place.
void vesk_gui_test_value(std::string_view id, std::string_view text);
// After the frame was drawn: collects the windows and writes the file.
void vesk_gui_test_frame_end(int32_t os_x, int32_t os_y, int32_t os_w, int32_t os_h);
// The JSON text of a frame: strings escaped, every byte below 0x20 or from 0x7F up, and every quote and backslash, as "\u00XX".
std::string vesk_gui_test_frame_to_json(const Vesk_Gui_Test_Frame &frame);
