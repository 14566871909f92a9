// The test-only frame description: recording of items during a frame, the windows of the frame
// from ImGui's own list, and the JSON file.
#include "gui/Vesk_Gui_Test_Frame.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <charconv>
#include <cstdio>
#include <string>


// Keeps one static frame record that passes through a fixed cycle: begin empties its lists, the
// item and value calls append while the widgets are drawn, and end adds the windows, the counter
// and the input state. End then turns the record into JSON and, if a path is set, writes it to a
// temporary file and renames that. While recording is off, begin, the two recording calls and end
// return at once. The finished record stays readable until the next begin.
static bool test_frame_enabled = false;
static std::string test_frame_path;
static Vesk_Gui_Test_Frame test_frame;

void vesk_gui_test_frame_enable(std::string_view path) {
    test_frame_enabled = true;
    test_frame_path.assign(path);
}

// Resets the whole record, the frame counter too, so that the first frame ended after a new enable
// is number 1 again.
void vesk_gui_test_frame_disable() {
    test_frame_enabled = false;
    test_frame_path.clear();
    test_frame = {};
}

// A reference to the one static record, whose lists the next begin empties; copy it to compare two
// frames.
const Vesk_Gui_Test_Frame &vesk_gui_test_frame_last() { return test_frame; }

bool vesk_gui_test_frame_is_enabled() { return test_frame_enabled; }

// Only the two lists are emptied. The counter, the OS window's place and the input keep the last
// frame's values until end sets them.
void vesk_gui_test_frame_begin() {
    if (!test_frame_enabled) return;
    test_frame.items.clear();
    test_frame.windows.clear();
}

// Must be called right after the widget, before another item is submitted, because the rectangle
// and the flags come from ImGui's last item.
void vesk_gui_test_item(std::string_view id, std::string_view text) {
    if (!test_frame_enabled) return;
    ImGuiContext &g = *GImGui;
    Vesk_Gui_Test_Item item;
    item.id.assign(id);
    // Inside a child window this is the child's own name, which the list of windows does not hold.
    if (g.CurrentWindow) item.window = g.CurrentWindow->Name;
    ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    item.x = min.x;
    item.y = min.y;
    item.w = max.x - min.x;
    item.h = max.y - min.y;
    // The flags are those the item was submitted with, so the call may also come after
    // EndDisabled.
    item.enabled = (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) == 0;
    item.text.assign(text);
    test_frame.items.push_back(std::move(item));
}

// Reads nothing from ImGui: the window name stays empty, the rectangle zero and `enabled` true.
void vesk_gui_test_value(std::string_view id, std::string_view text) {
    if (!test_frame_enabled) return;
    Vesk_Gui_Test_Item item;
    item.id.assign(id);
    item.text.assign(text);
    test_frame.items.push_back(std::move(item));
}

static void json_string(std::string &out, std::string_view text) {
    out.push_back('"');
    // Unsigned matters: the byte 0xC3 as a negative char would be sign-extended by the format and
    // print more than four digits. As it is, the two UTF-8 bytes C3 A9 become two escapes, 00c3
    // and 00a9.
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            // One escape per byte, so that the file stays ASCII whatever the text holds.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out.append(escape);
        } else {
            out.push_back((char)c);
        }
    }
    out.push_back('"');
}

static void json_number(std::string &out, double value) {
    char buffer[32];
    // to_chars ignores the locale, so the decimal sign is a point everywhere, and it gives the
    // shortest text that reads back as the same double. A whole number such as 12 gets no
    // fraction.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, error == std::errc() ? end : buffer);
}

// Writes the four members without braces, so that the caller can put others beside them in the
// same object.
static void json_rect(std::string &out, float x, float y, float w, float h) {
    out.append("\"x\":");
    json_number(out, x);
    out.append(",\"y\":");
    json_number(out, y);
    out.append(",\"w\":");
    json_number(out, w);
    out.append(",\"h\":");
    json_number(out, h);
}

std::string vesk_gui_test_frame_to_json(const Vesk_Gui_Test_Frame &frame) {
    std::string out = "{\"frame\":";
    json_number(out, (double)frame.frame);
    out.append(",\"os_window\":{");
    json_rect(out, (float)frame.os_x, (float)frame.os_y, (float)frame.os_w, (float)frame.os_h);
    out.append("},\"font_scale\":");
    json_number(out, frame.font_scale);
    const Vesk_Gui_Test_Input &in = frame.input;
    out.append(",\"input\":{\"x\":");
    json_number(out, in.x);
    out.append(",\"y\":");
    json_number(out, in.y);
    out.append(",\"buttons\":");
    json_number(out, in.buttons);
    out.append(in.ctrl ? ",\"ctrl\":true" : ",\"ctrl\":false");
    out.append(in.shift ? ",\"shift\":true" : ",\"shift\":false");
    out.append(in.alt ? ",\"alt\":true" : ",\"alt\":false");
    // The keys go out as one string and not as an array: 17 and 65 become "17,65", no key an empty
    // string.
    std::string keys;
    for (int32_t key : in.keys) {
        if (!keys.empty()) keys.push_back(',');
        keys += std::to_string(key);
    }
    out.append(",\"keys\":");
    json_string(out, keys);
    out.push_back('}');
    out.append(",\n\"windows\":[");
    for (size_t i = 0; i < frame.windows.size(); i++) {
        const Vesk_Gui_Test_Window &w = frame.windows[i];
        out.append(i ? ",\n{\"title\":" : "\n{\"title\":");
        json_string(out, w.title);
        out.push_back(',');
        json_rect(out, w.x, w.y, w.w, w.h);
        out.push_back('}');
    }
    out.append("],\n\"items\":[");
    for (size_t i = 0; i < frame.items.size(); i++) {
        const Vesk_Gui_Test_Item &item = frame.items[i];
        out.append(i ? ",\n{\"id\":" : "\n{\"id\":");
        json_string(out, item.id);
        out.append(",\"window\":");
        json_string(out, item.window);
        out.push_back(',');
        json_rect(out, item.x, item.y, item.w, item.h);
        out.append(item.enabled ? ",\"enabled\":true,\"text\":" : ",\"enabled\":false,\"text\":");
        json_string(out, item.text);
        out.push_back('}');
    }
    out.append("]}\n");
    return out;
}

void vesk_gui_test_frame_end(int32_t os_x, int32_t os_y, int32_t os_w, int32_t os_h) {
    if (!test_frame_enabled) return;
    ImGuiContext &g = *GImGui;
    // ImGui's list also keeps windows of earlier frames. `Active` picks those submitted in this
    // one, so end has to run before the next NewFrame.
    for (ImGuiWindow *window : g.Windows) {
        if (!window->Active || window->Hidden) continue;
        if (window->Flags & ImGuiWindowFlags_ChildWindow) continue;
        std::string_view name = window->Name;
        // ImGui's own fallback window has a name of this kind and is not part of the GUI.
        if (name.starts_with("Debug##")) continue;
        test_frame.windows.push_back({std::string(name), window->Pos.x, window->Pos.y, window->Size.x, window->Size.y});
    }
    test_frame.frame++;
    test_frame.os_x = os_x;
    test_frame.os_y = os_y;
    test_frame.os_w = os_w;
    test_frame.os_h = os_h;
    const ImGuiIO &io = ImGui::GetIO();
    test_frame.font_scale = io.FontGlobalScale;
    Vesk_Gui_Test_Input &in = test_frame.input;
    in.x = io.MousePos.x;
    in.y = io.MousePos.y;
    in.buttons = 0;
    // Buttons 0 and 1 held give 1 | 2 = 3.
    for (int i = 0; i < IM_ARRAYSIZE(io.MouseDown); i++)
        if (io.MouseDown[i]) in.buttons |= 1u << i;
    in.keys.clear();
    for (int i = 0; i < IM_ARRAYSIZE(io.KeysDown); i++)
        if (io.KeysDown[i]) in.keys.push_back(i);
    in.ctrl = io.KeyCtrl;
    in.shift = io.KeyShift;
    in.alt = io.KeyAlt;
    // Everything above has filled the record by now, so a run without a path still has the full
    // frame in memory.
    if (test_frame_path.empty()) return;
    // Not the safe save: a test's scratch file, rewritten every frame; the rename keeps it whole.
    std::string temporary = test_frame_path + ".tmp";
    FILE *file = std::fopen(temporary.c_str(), "wb");
    if (!file) return;
    std::string json = vesk_gui_test_frame_to_json(test_frame);
    bool written = std::fwrite(json.data(), 1, json.size(), file) == json.size();
    // fclose stands first so that the file is closed after a short write too, and because buffered
    // bytes may fail only there. After a failure nothing is renamed and the last whole file stays.
    if (std::fclose(file) == 0 && written) std::rename(temporary.c_str(), test_frame_path.c_str());
}
