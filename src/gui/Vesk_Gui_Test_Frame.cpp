// The test-only frame description: recording of items during a frame, the windows of the frame
// from ImGui's own list, and the JSON file.
#include "gui/Vesk_Gui_Test_Frame.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <charconv>
#include <cstdio>


static bool test_frame_enabled = false;
static std::string test_frame_path;
static Vesk_Gui_Test_Frame test_frame;

void vesk_gui_test_frame_enable(std::string_view path) {
    test_frame_enabled = !path.empty();
    test_frame_path.assign(path);
}

bool vesk_gui_test_frame_is_enabled() { return test_frame_enabled; }

void vesk_gui_test_frame_begin() {
    if (!test_frame_enabled) return;
    test_frame.items.clear();
    test_frame.windows.clear();
}

void vesk_gui_test_item(std::string_view id, std::string_view text) {
    if (!test_frame_enabled) return;
    ImGuiContext &g = *GImGui;
    Vesk_Gui_Test_Item item;
    item.id.assign(id);
    if (g.CurrentWindow) item.window = g.CurrentWindow->Name;
    ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    item.x = min.x;
    item.y = min.y;
    item.w = max.x - min.x;
    item.h = max.y - min.y;
    item.enabled = (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) == 0;
    item.text.assign(text);
    test_frame.items.push_back(std::move(item));
}

void vesk_gui_test_value(std::string_view id, std::string_view text) {
    if (!test_frame_enabled) return;
    Vesk_Gui_Test_Item item;
    item.id.assign(id);
    item.text.assign(text);
    test_frame.items.push_back(std::move(item));
}

static void json_string(std::string &out, std::string_view text) {
    out.push_back('"');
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
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, error == std::errc() ? end : buffer);
}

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
    for (ImGuiWindow *window : g.Windows) {
        if (!window->Active || window->Hidden) continue;
        if (window->Flags & ImGuiWindowFlags_ChildWindow) continue;
        std::string_view name = window->Name;
        if (name.starts_with("Debug##")) continue;
        test_frame.windows.push_back({std::string(name), window->Pos.x, window->Pos.y, window->Size.x, window->Size.y});
    }
    test_frame.frame++;
    test_frame.os_x = os_x;
    test_frame.os_y = os_y;
    test_frame.os_w = os_w;
    test_frame.os_h = os_h;
    test_frame.font_scale = ImGui::GetIO().FontGlobalScale;
    // Not the safe save: a test's scratch file, rewritten every frame; the rename keeps it whole.
    std::string temporary = test_frame_path + ".tmp";
    FILE *file = std::fopen(temporary.c_str(), "wb");
    if (!file) return;
    std::string json = vesk_gui_test_frame_to_json(test_frame);
    bool written = std::fwrite(json.data(), 1, json.size(), file) == json.size();
    if (std::fclose(file) == 0 && written) std::rename(temporary.c_str(), test_frame_path.c_str());
}
