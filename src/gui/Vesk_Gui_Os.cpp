// OS services with their fixed answers on this platform, and the developer panels.
#include "gui/Vesk_Gui_Os.h"

#include <imgui.h>

#include <algorithm>

#include "base/Vesk_Print.h"
#include "String_Cache.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Widgets.h"

// Answers operating system requests with constants and no outside effect, then draws two developer
// panels through Dear ImGui. The request functions keep no state. The style editor's visibility
// lives in the GUI's panel flags, while the cache viewer only reads its cache and derives the rows
// to draw from the scroll position on every frame.
void vesk_open_url(std::string_view) {}

void vesk_open_mail(std::string_view email) {
    // Formed as the address would be handed over, and handed to no program on this platform.
    (void)vesk_tprint("mailto:%", email);
}

bool vesk_gui_choose_folder_talloc(std::string_view &path) {
    // Cleared even though nothing was chosen, so a caller must test the result before copying the
    // path over a value it wants to keep.
    path = {};
    return false;
}

bool vesk_gui_choose_executable_talloc(std::string_view &path) {
    path = {};
    return false;
}

bool delete_directory_custom(std::string_view) { return false; }

void vesk_gui_show_linux_os_pick_unsupported() {
    if (!gui_is_item_hovered_for_tooltip()) return;
    gui_set_tooltip("No folder picker on this system: type or paste the path into the field.");
}

void vesk_gui_style_editor_panel(Vesk_Gui *gui, Vesk_Project *project) {
    if (!gui->panels.style_editor_open) return;
    bool open = true;
    if (ImGui::Begin("Style Editor", &open)) {
        gui_style_render(project);
        ImGui::Separator();
        ImGui::ShowStyleEditor(&ImGui::GetStyle());
    }
    // ImGui needs End after every Begin, even when Begin returned false for a collapsed window.
    ImGui::End();
    gui->panels.style_editor_open = open;
}

void vesk_gui_string_cache_debugger_render(const String_Cache &cache) {
    if (!ImGui::BeginChild("string-cache")) {
        ImGui::EndChild();
        return;
    }
    int64_t count = cache.entries.count;
    float h = gui_style.text_height > 0 ? gui_style.text_height : ImGui::GetTextLineHeight();
    int64_t first = (int64_t)(ImGui::GetScrollY() / h);
    // With rows 17 high, scroll 170 and window height 340, first is 10 and last is 31; count caps
    // it.
    int64_t last = std::min(count, first + (int64_t)(ImGui::GetWindowHeight() / h) + 1);
    ImGui::Dummy(ImVec2(0, (float)first * h));
    int64_t index = 0;
    for (const String_Cache_Entry &entry : cache.entries.slots) {
        // Empty slots take no row, so index counts occupied slots only.
        if (!entry.text) continue;
        if (index >= first && index < last) {
            // Cached texts are paths from the workspace: data, never a format.
            std::string_view line = vesk_tprint("'%' (#%)", std::string_view(entry.text, entry.size), (int64_t)entry.value);
            ImGui::TextUnformatted(line.data(), line.data() + line.size());
        }
        if (++index >= last) break;
    }
    // Stands in for the rows below, so the scroll range still reflects the whole cache.
    ImGui::Dummy(ImVec2(0, (float)std::max<int64_t>(0, count - last) * h));
    ImGui::EndChild();
}
