// The Stats panel: the tick's running averages, the transfers still to go in each direction, the
// bytes the connection moved, and the incoming and outgoing rates with a graph of the last 119
// seconds each. It keeps no state: everything is read anew every frame, the connection's traffic
// ring from one copy so that the numbers of a frame agree.
#include <imgui.h>

#include <cfloat>

#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Settings.h"
#include "wire/Vesk_Connection.h"
#include "gui/Vesk_Gui_Admin_Rules.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "wire/Vesk_Connection.h"

// Draws one frame of the Stats panel in two columns: times, transfers and totals on the left, the
// rates and their graphs on the right. The connection's traffic is fetched once into a local
// struct, and both graphs, the newest rates, the maxima and the totals are taken from it. The
// assertion ties the sample count of the connection's ring to the one the graph code is built for,
// so changing only one of them stops the build.
static_assert(VESK_CONNECTION_NUM_BANDWIDTH_SAMPLES == VESK_GUI_STATS_SAMPLES);

static void stats_text(std::string_view id, std::string_view text) {
    // The end pointer is passed because a string_view need not end in a zero byte.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    vesk_gui_test_item(id, text);
}

// FLT_MAX for both limits makes ImGui scale each graph from its own lowest to its own highest
// value, so bar heights of the two graphs cannot be compared. The 0 in the size takes the width
// set just before.
static void stats_histogram(const char *label, const float (&values)[VESK_GUI_STATS_GRAPH_VALUES], float width) {
    ImGui::SetNextItemWidth(width);
    ImGui::PlotHistogram(label, values, (int)VESK_GUI_STATS_GRAPH_VALUES, 0, nullptr, FLT_MAX, FLT_MAX, ImVec2(0, 50),
                         (int)sizeof(float));
    vesk_gui_test_item(label);
}

// While the panel is closed nothing is fetched or drawn.
void vesk_gui_stats_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area) {
    if (!gui->panels.stats_open) return;
    bool open = true;
    if (vesk_gui_panel_begin("Stats", area, &open, ImGuiWindowFlags_NoFocusOnAppearing)) {
        // The scale is 0 until the metrics are first refreshed, and a factor of 0 would give the
        // first column no width. At scale 1.5 the column is 450 wide.
        float s = gui_style.font_scale > 0 ? gui_style.font_scale : 1.0f;
        ImGui::Columns(2, "stats-columns", false);
        ImGui::SetColumnWidth(0, 300 * s);

        stats_text("stats-times", vesk_tprint("Avg frame time: %ms\nAvg update time: %ms\nAvg render time: %ms",
                                              vesk_gui_ms_tprint(gui->avg_frame_time),
                                              vesk_gui_ms_tprint(gui->avg_update_time),
                                              vesk_gui_ms_tprint(gui->avg_render_time)));
        stats_text("stats-transfers", vesk_tprint("Uploads: %\nDownloads: %", session.num_uploads, session.num_downloads));

        Vesk_Connection_Bandwidth_Stats stats;
        vesk_gui_session_bandwidth(session, stats);
        stats_text("stats-totals", vesk_tprint("Total Uploaded: %\nTotal Downloaded: %", vesk_size_tprint(stats.upload_total),
                                               vesk_size_tprint(stats.download_total)));

        float download_values[VESK_GUI_STATS_GRAPH_VALUES];
        float upload_values[VESK_GUI_STATS_GRAPH_VALUES];
        // Both directions and the newest rates use the same sample index, so they speak of the
        // same moment.
        vesk_gui_stats_graph_values(stats.download_samples, stats.current_sample_index, download_values);
        vesk_gui_stats_graph_values(stats.upload_samples, stats.current_sample_index, upload_values);
        int64_t latest = vesk_gui_stats_latest_index(stats.current_sample_index);
        int64_t latest_download = (int64_t)stats.download_samples[latest];
        int64_t latest_upload = (int64_t)stats.upload_samples[latest];

        ImGui::NextColumn();
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ImVec4(0.0f, 0.55f, 1.0f, 0.17f));
        // This must come after NextColumn, since the available width is that of the current
        // column.
        float panel_width = ImGui::GetContentRegionAvail().x;
        stats_text("stats-incoming", vesk_tprint("Incoming: %/s (max %/s)", vesk_size_tprint(latest_download),
                                                 vesk_size_tprint((int64_t)stats.download_max)));
        stats_histogram("##download-histogram", download_values, panel_width);
        stats_text("stats-outgoing", vesk_tprint("Outgoing: %/s (max %/s)", vesk_size_tprint(latest_upload),
                                                 vesk_size_tprint((int64_t)stats.upload_max)));
        stats_histogram("##upload-histogram", upload_values, panel_width);
        ImGui::PopStyleColor();
        ImGui::Columns(1);
    }
    // ImGui wants End for each begun window, even when its contents are skipped, so this stays
    // outside the condition.
    ImGui::End();
    if (!open) gui->panels.stats_open = false;
}
