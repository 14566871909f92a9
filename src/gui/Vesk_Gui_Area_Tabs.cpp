// The tab strips of the shared panel areas (see the header).
#include "gui/Vesk_Gui_Area_Tabs.h"

#include <imgui.h>

#include <algorithm>

#include "base/Vesk_Print.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Test_Frame.h"

// Each call compares the open panels' titles with those `tabs` kept from the call before, settles
// which title is on top, and only then draws the strip, where a click can override that choice.
// `tabs` therefore has to outlive the frame and belong to one strip. It remembers titles while the
// result is an index into `panels`, so two panels of one area must not share a title.
int64_t vesk_gui_area_tabs(const char *id, const Vesk_Gui_Rect &area, std::span<const Vesk_Gui_Area_Panel> panels,
                           Vesk_Gui_Area_Tabs &tabs, Vesk_Gui_Rect &panel_area) {
    panel_area = area;
    std::vector<std::string> open_now;
    std::vector<size_t> open_indices;
    bool bring_to_top = false;
    for (size_t i = 0; i < panels.size(); i++) {
        if (!*panels[i].open) continue;
        open_now.emplace_back(panels[i].title);
        open_indices.push_back(i);
        // When several panels open in the same frame, the last one in `panels` order wins.
        if (tabs.has_begun &&
            std::find(tabs.open_before.begin(), tabs.open_before.end(), open_now.back()) == tabs.open_before.end()) {
            tabs.shown = open_now.back();
            bring_to_top = true;
        }
    }
    tabs.open_before = open_now;
    tabs.has_begun = true;
    if (open_indices.empty()) return -1;
    // Fallback for when `tabs.shown` is empty or names a panel that has closed: the first open
    // one.
    size_t shown = open_indices[0];
    for (size_t i : open_indices)
        if (tabs.shown == panels[i].title) shown = i;
    if (open_indices.size() >= 2) {
        const ImGuiStyle &style = ImGui::GetStyle();
        float strip_h = ImGui::GetFrameHeight() + style.WindowPadding.y * 2;
        ImGui::SetNextWindowPos(ImVec2(area.x, area.y), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(area.w, strip_h), ImGuiCond_Always);
        ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar |
                                 ImGuiWindowFlags_NoSavedSettings;
        if (ImGui::Begin(id, nullptr, flags) && ImGui::BeginTabBar("##tabs", ImGuiTabBarFlags_FittingPolicyResizeDown)) {
            for (size_t i : open_indices) {
                bool keep = true;
                // The selection is forced for one frame only; forcing it longer would undo the
                // user's clicks.
                ImGuiTabItemFlags tab_flags = bring_to_top && i == shown ? ImGuiTabItemFlags_SetSelected : 0;
                bool selected = ImGui::BeginTabItem(panels[i].title, &keep, tab_flags);
                if (selected) ImGui::EndTabItem();
                vesk_gui_test_item(vesk_tprint("%-tab-%", id, panels[i].title), selected ? "shown" : "");
                // The tab bar draws the newly brought one selected from this frame on.
                if (selected && !bring_to_top) shown = i;
                if (!keep) *panels[i].open = false;
            }
            ImGui::EndTabBar();
        }
        ImGui::End();
        panel_area.y += strip_h;
        panel_area.h = std::max(0.0f, panel_area.h - strip_h);
    }
    tabs.shown = panels[shown].title;
    // A panel closed by its tab this frame gives -1; the next call falls back to another open one.
    return *panels[shown].open ? (int64_t)shown : -1;
}
