// The Admin Log panel: the current session's copy of the server's audit log, newest first, one
// line per action, and the full record of the selected action below (for edits the lines that
// changed since the same object's previous action). It only reads. The decoded actions belong to
// the session they were decoded from: a change of session or of the log's length decodes again.
#include <imgui.h>

#include <vector>

#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Admin_Rules.h"
#include "gui/Vesk_Gui_Admin_Widgets.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "store/Vesk_Admin_Log.h"

struct Vesk_Gui_Admin_Log_Panel {
    std::vector<Vesk_Admin_Action> actions;  // oldest first, index = position in the log
    int64_t decoded_session_id = -1;
    std::string sb;
    int64_t selected_index = -1;
    int64_t previous_to_selected_index = -1;
};

static Vesk_Gui_Admin_Log_Panel admin_log_panel;

// Draws one action's row; true when it was clicked.
static bool render_admin_action(const Vesk_Gui_Session &session, const Vesk_Admin_Action &action, bool is_selected,
                                int64_t index) {
    std::string_view text = vesk_tprint("% %", vesk_time_tprint(action.time, Time_Zone::LOCAL, true, false),
                                        vesk_gui_admin_action_summary(*session.user_db, *session.project_db, action));
    float x = ImGui::GetCursorPosX();
    bool clicked = ImGui::Selectable("##action", is_selected);
    vesk_gui_test_item(vesk_tprint("admin-action-%", index), text);
    ImGui::SameLine(x);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    return clicked;
}

void vesk_gui_admin_log_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area) {
    if (!gui->panels.admin_log_open) return;
    Vesk_Gui_Admin_Log_Panel &p = admin_log_panel;
    bool open = true;
    if (vesk_gui_panel_begin("Admin Log", area, &open)) {
        int64_t log_count = (int64_t)session.admin_log->index.size();
        if (ImGui::BeginChild("actions", ImVec2(ImGui::GetContentRegionAvail().x, -300), false,
                              ImGuiWindowFlags_AlwaysVerticalScrollbar | ImGuiWindowFlags_HorizontalScrollbar)) {
            if (log_count == 0) {
                ImGui::TextUnformatted("Admin Log is Empty");
                vesk_gui_test_item("admin-log-empty", "Admin Log is Empty");
            } else {
                // Another session's log, or this one grown: decode again.
                int64_t session_id = session.status.session_id;
                if (p.actions.empty() || (int64_t)p.actions.size() != log_count || p.decoded_session_id != session_id) {
                    if (p.decoded_session_id != session_id) p.selected_index = -1;
                    p.actions = vesk_admin_log_create_actions_from_bytes(*session.admin_log);
                    p.decoded_session_id = session_id;
                }
                if (p.selected_index >= (int64_t)p.actions.size()) p.selected_index = -1;
                for (int64_t i = (int64_t)p.actions.size() - 1; i >= 0; i--) {
                    ImGui::PushID((int)i);
                    bool clicked = render_admin_action(session, p.actions[(size_t)i], i == p.selected_index, i);
                    ImGui::PopID();
                    if (!clicked) continue;
                    p.selected_index = i == p.selected_index ? -1 : i;
                    p.previous_to_selected_index = -1;
                    if (p.selected_index != -1)
                        p.previous_to_selected_index = vesk_gui_admin_action_find_previous(p.actions, p.selected_index);
                }
            }
        }
        ImGui::EndChild();
        p.sb.clear();
        if (p.selected_index == -1 || p.selected_index >= (int64_t)p.actions.size()) {
            p.sb = "Select admin log entry";
        } else {
            const Vesk_Admin_Action *previous =
                p.previous_to_selected_index >= 0 && p.previous_to_selected_index < (int64_t)p.actions.size()
                    ? &p.actions[(size_t)p.previous_to_selected_index]
                    : nullptr;
            vesk_gui_write_admin_action_full_log(*session.user_db, p.actions[(size_t)p.selected_index], previous, p.sb);
        }
        char *text = (char *)vesk_gui_tcstr(p.sb);
        ImGui::InputTextMultiline("##action-data", text, p.sb.size() + 1, ImGui::GetContentRegionAvail(),
                                  ImGuiInputTextFlags_ReadOnly);
        vesk_gui_test_item("##action-data", p.sb);
    }
    ImGui::End();
    if (!open) gui->panels.admin_log_open = false;
}
