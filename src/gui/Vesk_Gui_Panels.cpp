// The fixed layout of panel areas and the panel window they begin.
#include "gui/Vesk_Gui_Panels.h"

#include <imgui.h>

#include <array>

#include "base/Vesk_Print.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Os.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"

// =================================================================================================
// Layout
// =================================================================================================

Vesk_Gui_Layout vesk_gui_layout_compute(const Vesk_Gui_Rect &dock) {
    Vesk_Gui_Layout layout;
    float log_h = dock.h * 0.33f;
    // Each split gives its last part the remainder rather than a ratio of its own, so the areas
    // meet without gaps. A 1000 by 1000 dock gives a log 330 high below 670, with files 300 wide
    // and changes and the right column 350 each.
    float main_h = dock.h - log_h;
    layout.log = {dock.x, dock.y + main_h, dock.w, log_h};
    float files_w = dock.w * 0.30f;
    float changes_w = (dock.w - files_w) * 0.5f;
    float column_w = dock.w - files_w - changes_w;
    layout.files = {dock.x, dock.y, files_w, main_h};
    layout.changes = {dock.x + files_w, dock.y, changes_w, main_h};
    float column_x = dock.x + files_w + changes_w;
    float details_h = main_h * 0.5f;
    layout.details = {column_x, dock.y + main_h - details_h, column_w, details_h};
    layout.history = {column_x, dock.y, column_w, main_h - details_h};
    float stats_h = details_h * 0.4f;
    // These two areas overlap details, so a frame uses either details or this pair. With details
    // 335 high, stats takes 134 and this part 201.
    layout.details_above_stats = {column_x, layout.details.y, column_w, details_h - stats_h};
    layout.stats = {column_x, layout.details.y + details_h - stats_h, column_w, stats_h};
    return layout;
}

bool vesk_gui_panel_begin(const char *title, const Vesk_Gui_Rect &area, bool *open, int extra_flags) {
    // Position and size apply to the next Begin, so they must come first; the Always condition
    // makes the panel follow its area on every frame.
    ImGui::SetNextWindowPos(ImVec2(area.x, area.y), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(area.w, area.h), ImGuiCond_Always);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings | extra_flags;
    // The caller must call ImGui::End whatever this returns. A null open leaves out the close
    // button.
    return ImGui::Begin(title, open, flags);
}
