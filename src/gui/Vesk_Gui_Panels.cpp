// The panel layout, the Log panel and the create-workspace screen.
#include "gui/Vesk_Gui_Panels.h"

#include <imgui.h>

#include <array>

#include "base/Vesk_Print.h"
#include "client/Vesk_Client.h"
#include "gui/Vesk_Gui.h"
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
    float main_h = dock.h - log_h;
    layout.log = {dock.x, dock.y + main_h, dock.w, log_h};
    float files_w = dock.w * 0.30f;
    float changes_w = (dock.w - files_w) * 0.5f;
    float column_w = dock.w - files_w - changes_w;
    layout.files = {dock.x, dock.y, files_w, main_h};
    layout.changes = {dock.x + files_w, dock.y, changes_w, main_h};
    float column_x = dock.x + files_w + changes_w;
    float details_h = main_h * 0.5f;
    float history_h = (main_h - details_h) * 0.5f;
    layout.details = {column_x, dock.y + main_h - details_h, column_w, details_h};
    layout.history = {column_x, dock.y + main_h - details_h - history_h, column_w, history_h};
    float stats_h = details_h * 0.4f;
    layout.details_above_stats = {column_x, layout.details.y, column_w, details_h - stats_h};
    layout.stats = {column_x, layout.details.y + details_h - stats_h, column_w, stats_h};
    return layout;
}

bool vesk_gui_panel_begin(const char *title, const Vesk_Gui_Rect &area, bool *open, int extra_flags) {
    ImGui::SetNextWindowPos(ImVec2(area.x, area.y), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(area.w, area.h), ImGuiCond_Always);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings | extra_flags;
    return ImGui::Begin(title, open, flags);
}

// =================================================================================================
// Log panel
// =================================================================================================

static const std::array<ImVec4, 4> log_level_colors = {
    ImVec4(0.6f, 0.6f, 0.6f, 1), ImVec4(0.88f, 0.88f, 0.88f, 1), ImVec4(1.0f, 0.8f, 0.3f, 1), ImVec4(1.0f, 0.35f, 0.35f, 1)};

template <int64_t N>
void vesk_gui_log_panel(Vesk_Logger_Data<N> *logger_data, const Vesk_Gui_Rect &area, bool *open) {
    if (open && !*open) return;
    // A single panel in its area needs no tab: the title bar is hidden.
    if (vesk_gui_panel_begin("Log", area, open, ImGuiWindowFlags_NoTitleBar)) {
        vesk_gui_test_item("Log");
        if (logger_data && logger_data->memory_buffer && logger_data->filtered_indexes) {
            Circular_Buffer<int64_t, N> &filtered = *logger_data->filtered_indexes;
            for (int64_t i = 0; i < filtered.count; i++) {
                int64_t slot = *circular_buffer_get(filtered, i);
                const Vesk_Log_Entry &entry = logger_data->memory_buffer->buffer[(size_t)slot];
                size_t level = std::min<size_t>((size_t)entry.level, log_level_colors.size() - 1);
                // Log lines are data: drawn as they are, never read as a format.
                ImGui::PushStyleColor(ImGuiCol_Text, log_level_colors[level]);
                ImGui::TextUnformatted(entry.msg.data(), entry.msg.data() + entry.msg.size());
                ImGui::PopStyleColor();
                vesk_gui_test_item(vesk_tprint("log-line-%", i), entry.msg);
            }
        }
    }
    ImGui::End();
}

template void vesk_gui_log_panel<VESK_GUI_LOG_ENTRIES>(Vesk_Logger_Data<VESK_GUI_LOG_ENTRIES> *, const Vesk_Gui_Rect &,
                                                       bool *);
template void vesk_gui_log_panel<VESK_CLIENT_LOG_ENTRIES>(Vesk_Logger_Data<VESK_CLIENT_LOG_ENTRIES> *,
                                                          const Vesk_Gui_Rect &, bool *);

// =================================================================================================
// Create-workspace screen
// =================================================================================================

void vesk_gui_create_workspace(Vesk_Gui *gui, const Vesk_Gui_Rect &area) {
    static std::array<char, 1024> folder = {};
    if (vesk_gui_panel_begin("##create-workspace", area, nullptr, ImGuiWindowFlags_NoTitleBar)) {
        ImGui::TextUnformatted("Workspace");
        vesk_gui_test_item("Workspace", "Workspace");
        ImGui::Separator();
        vesk_gui_note_text("Open a workspace folder made with 'vesk init'.");
        ImGui::AlignTextToFramePadding();  // the label on the input's text line
        ImGui::TextUnformatted("Folder");
        ImGui::SameLine();
        float browse_w = ImGui::CalcTextSize("Browse...").x + 2 * ImGui::GetStyle().FramePadding.x;
        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - browse_w - ImGui::GetStyle().ItemSpacing.x);
        ImGui::InputTextWithHint("##workspace-folder", "/path/to/workspace", folder.data(), folder.size());
        vesk_gui_test_item("##workspace-folder", folder.data());
        ImGui::SameLine();
        ImGui::BeginDisabled(true);
        vesk_gui_button("Browse...");
        ImGui::EndDisabled();
        vesk_gui_show_linux_os_pick_unsupported();
        std::string_view path = folder.data();
        ImGui::BeginDisabled(path.empty());
        if (vesk_gui_button("Open Workspace")) vesk_gui_open_local_folder(gui, path);
        ImGui::EndDisabled();
    }
    ImGui::End();
}
