// The ignore inspector: asks the current session for a full reconcile that records the ignore
// answer of every path it visits, lists those paths with a word filter and an ignored / not ignored
// choice, and explains in each row's tooltip which rules of ".vesk_ignore" added or removed it.
//
// The gathered paths hold references in the string cache of the session whose reconcile recorded
// them. The panel keeps that session's id: closing the panel, gathering again or showing another
// session detaches the cache from that session's reconcile (so it stops filling the list) and
// releases the references into that session's cache, or simply drops them when the session is gone
// with its cache.
//
// States: closed (nothing held) --open--> open, empty --"Gather Ignore Data"--> gathering (rows
// arrive over the following frames) --> gathered; closing returns to the initial values.
#include <imgui.h>

#include <array>
#include <vector>

#include "String_Cache.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Print.h"
#include "gui/Vesk_Gui_Admin_Rules.h"
#include "gui/Vesk_Gui_Admin_Widgets.h"
#include "gui/Vesk_Gui_Frame.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Scan.h"

struct Vesk_Gui_Ignore_Panel {
    std::array<char, 512> filter_buffer = {};
    Vesk_Gui_Ignore_Filter_Type filter_type = Vesk_Gui_Ignore_Filter_Type::ALL;
    Vesk_Ignore_Cache ignore_cache;
    int64_t gather_session_id = -1;  // the session whose string cache holds the paths
    std::vector<Vesk_Gui_Ignore_Filtered_Entry> filtered_entries;
    bool is_filtering = false;
    double time_filter = -1;
    bool is_open = false;  // drawn in the last frame
};

static Vesk_Gui_Ignore_Panel ignore_panel;

// Stops the gathering session from filling the list and gives its references back.
static void ignore_panel_drop_data(Vesk_Gui_Ignore_Panel &p, Vesk_Gui_Frame &frame) {
    Vesk_Gui_Session *owner = p.gather_session_id >= 0 ? vesk_gui_frame_session(frame, p.gather_session_id) : nullptr;
    if (owner) vesk_gui_session_release_ignore_data(*owner, &p.ignore_cache);
    p.ignore_cache.data_list.clear();
    p.ignore_cache.data_list.shrink_to_fit();
    p.filtered_entries.clear();
    p.gather_session_id = -1;
}

// Closing by the window's button or by the "Views" menu returns the panel to its initial values.
static void ignore_panel_close(Vesk_Gui_Ignore_Panel &p, Vesk_Gui_Frame &frame) {
    ignore_panel_drop_data(p, frame);
    p = Vesk_Gui_Ignore_Panel();
}

void vesk_gui_ignore_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area) {
    Vesk_Gui_Ignore_Panel &p = ignore_panel;
    Vesk_Gui_Frame &frame = *session.frame;
    if (!gui->panels.ignore_open) {
        if (p.is_open) ignore_panel_close(p, frame);
        return;
    }
    p.is_open = true;
    // Another session shown: the list of the previous one goes.
    if (p.gather_session_id >= 0 && p.gather_session_id != session.status.session_id) {
        ignore_panel_drop_data(p, frame);
        p.is_filtering = false;
    }
    bool open = true;
    if (vesk_gui_panel_begin("Ignore Inspector", area, &open)) {
        ImGui::TextWrapped("%s", "Handling ignores can get quite confusing when projects get too big. This window will "
                                 "help you understand why something is or is not ignored.");
        if (vesk_gui_button("Gather Ignore Data")) {
            ignore_panel_drop_data(p, frame);
            p.ignore_cache.data_list.reserve(65536);
            p.gather_session_id = session.status.session_id;
            vesk_gui_session_gather_ignore_data(session, &p.ignore_cache);
        }
        const Vesk_Workspace *workspace = session.workspace;
        Vesk_Workspace_File *root = workspace ? workspace->ws_file_db.root : nullptr;
        bool wants_rebuild = p.ignore_cache.data_list.empty() && root && !root->children.empty();
        double now = vesk_app_clock_now();

        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
        if (ImGui::InputTextWithHint("##ignore-filter", "Filter", p.filter_buffer.data(), p.filter_buffer.size()))
            wants_rebuild = true;
        vesk_gui_test_item("##ignore-filter", p.filter_buffer.data());
        struct Choice {
            const char *label;
            Vesk_Gui_Ignore_Filter_Type type;
        };
        for (Choice choice : {Choice{"All", Vesk_Gui_Ignore_Filter_Type::ALL},
                              Choice{"Only Ignored", Vesk_Gui_Ignore_Filter_Type::IGNORED},
                              Choice{"Only Not Ignored", Vesk_Gui_Ignore_Filter_Type::NOT_IGNORED}}) {
            if (choice.type != Vesk_Gui_Ignore_Filter_Type::ALL) ImGui::SameLine();
            if (ImGui::RadioButton(choice.label, p.filter_type == choice.type)) {
                p.filter_type = choice.type;
                wants_rebuild = true;
            }
            vesk_gui_test_item(choice.label, p.filter_type == choice.type ? "on" : "off");
        }
        if (wants_rebuild) p.time_filter = now + 0.2;
        bool reset_scroll_bar = false;
        if (p.time_filter >= 0 && p.time_filter <= now) {
            p.time_filter = -1;
            p.is_filtering = vesk_gui_ignore_filter(p.ignore_cache.data_list, p.filter_buffer.data(), p.filter_type,
                                                    p.filtered_entries);
            reset_scroll_bar = true;
        }

        if (ImGui::BeginChild("ignore-filtered-files", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar)) {
            if (reset_scroll_bar) ImGui::SetScrollY(0);
            float entry_height = gui_style.ws_file_height > 0 ? gui_style.ws_file_height : ImGui::GetTextLineHeight();
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(gui_style.ws_file_spacing.x, gui_style.ws_file_spacing.y));
            int64_t num_rows = p.is_filtering ? (int64_t)p.filtered_entries.size() : (int64_t)p.ignore_cache.data_list.size();
            int64_t num_visible = (int64_t)(ImGui::GetContentRegionAvail().y / entry_height);
            int64_t start_index = (int64_t)(ImGui::GetScrollY() / entry_height);
            int64_t last_index = num_rows - 1;
            int64_t end_index = std::min(num_visible + start_index + 1, last_index);
            if (start_index > 0) ImGui::Dummy(ImVec2(0, (float)start_index * entry_height));
            std::span<const Vesk_Path_Match_Entry> rules;
            if (workspace) rules = workspace->ws_file_db.ignore_entries;
            for (int64_t row = start_index; row <= end_index; row++) {
                int64_t list_index = p.is_filtering ? p.filtered_entries[(size_t)row].index : row;
                const Vesk_Ignore_Data &entry = p.ignore_cache.data_list[(size_t)list_index];
                ImGui::PushID((int)list_index);
                bool faded = entry.ignore != Vesk_Ignore::NOT_IGNORED;
                if (faded) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.5f);
                float x = ImGui::GetCursorPosX();
                ImGui::Selectable("##ignore-row", false, 0, ImVec2(ImGui::GetContentRegionAvail().x, entry_height));
                vesk_gui_test_item(vesk_tprint("ignore-row-%", row), entry.relative_path_norm);
                bool hovered = gui_is_item_hovered_for_tooltip();
                ImGui::SameLine(x);
                ImGui::TextUnformatted(entry.relative_path_norm.data(),
                                       entry.relative_path_norm.data() + entry.relative_path_norm.size());
                if (faded) ImGui::PopStyleVar();
                if (hovered) {
                    std::string tooltip = vesk_gui_ignore_tooltip(rules, entry);
                    gui_set_tooltip(tooltip);
                    vesk_gui_test_value("ignore-tooltip", tooltip);
                }
                ImGui::PopID();
            }
            if (last_index > end_index) ImGui::Dummy(ImVec2(0, entry_height * (float)(last_index - end_index)));
            ImGui::PopStyleVar();
        }
        ImGui::EndChild();
    }
    ImGui::End();
    if (!open) {
        gui->panels.ignore_open = false;
        ignore_panel_close(p, frame);
    }
}
