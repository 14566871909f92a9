// The Server Integrity Check panel: an Admin asks the server to decode every committed file of a
// project; the results the client collects in the project's integrity record are shown as a summary
// line and one row per changelist (only the rows in view are drawn). The checks this panel started
// stay pending, and the "Run" button of their project disabled, until their queued request ended
// (which is once the server's last answer to it came).
#include <imgui.h>

#include <vector>

#include "base/Vesk_Print.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Requests.h"
#include "gui/Vesk_Gui_Admin_Rules.h"
#include "gui/Vesk_Gui_Admin_Widgets.h"
#include "gui/Vesk_Gui_Frame.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Request.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Project.h"

// Session and project are held by id and not by pointer, so an entry can wait in the list while
// another session is shown and can be matched again later.
struct Vesk_Gui_Integrity_Check_Request {
    int64_t client_session_id = -1;
    uint32_t project_id = 0;
    Vesk_Gui_Request request;
};

// The order of the pending checks carries no meaning; the panel removes one by moving the last
// into its place.
struct Vesk_Gui_Server_Integrity_Check_Panel {
    uint32_t selected_project_id = 1;
    std::vector<Vesk_Gui_Integrity_Check_Request> ongoing_integrity_checks;
};

// One state serves whichever session is shown, so the selected project id carries over between
// sessions, and each check has to name the session it belongs to.
static Vesk_Gui_Server_Integrity_Check_Panel integrity_panel;

// Draws the row in pieces so that the status alone is coloured, and builds the same text once more
// in one string for the test frame. Both have to be changed together.
static void integrity_row(const Vesk_Project_Integrity &integrity, Vesk_Project *project, size_t i) {
    const Vesk_Changelist_Integrity_Result &result = integrity.cls_integrity[i];
    static const ImVec4 ok_color(0.2f, 1.0f, 0.2f, 0.8f);
    static const ImVec4 failed_color(1.0f, 0.2f, 0.2f, 0.8f);
    // The three status texts are six characters long each, and this blank one stands for a
    // changelist that was not checked.
    const char *status = "      ";
    ImVec4 color = ok_color;
    if (result.integrity == Vesk_Changelist_Integrity::PASSED) status = "  OK  ";
    else if (result.integrity == Vesk_Changelist_Integrity::FAILED) {
        status = "FAILED";
        color = failed_color;
    }
    // Results are stored from index 0 while changelist ids start at 1, so index 0 is changelist 1
    // and index 41 is changelist 42.
    uint32_t cl_id = (uint32_t)i + 1;
    std::string row = vesk_print("[%] %", status, vesk_shelf_id_tprint(cl_id, 0));
    ImGui::TextUnformatted("[");
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::TextUnformatted(status);
    ImGui::PopStyleColor();
    ImGui::SameLine();
    std::string_view id_text = vesk_tprint("] %", vesk_shelf_id_tprint(cl_id, 0));
    // A string_view need not end in a null character, so the end pointer is passed along.
    ImGui::TextUnformatted(id_text.data(), id_text.data() + id_text.size());
    std::string_view extra;
    if (result.integrity == Vesk_Changelist_Integrity::FAILED) {
        // An asset id of 0 means that the check failed before it got to a particular file.
        extra = result.asset_id_with_error != 0
                    ? vesk_tprint("Failed integrity check on %", vesk_asset_id_tprint(result.asset_id_with_error))
                    : std::string_view("Failed integrity check before starting (i.e. couldn't find / open changelist / "
                                       "changelist revision / manifest)");
    } else if (result.integrity == Vesk_Changelist_Integrity::NOT_CHECKED) {
        // The entry may be missing, which leaves the row without a remark, as does a committed
        // changelist that was not checked yet.
        const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, cl_id);
        if (entry && entry->commit_id == 0) extra = "(not committed)";
    }
    if (!extra.empty()) {
        ImGui::SameLine();
        ImGui::TextUnformatted(extra.data(), extra.data() + extra.size());
        vesk_print_append(row, " %", extra);
    }
    vesk_gui_test_item(vesk_tprint("integrity-row-%", cl_id), row);
}

// Each frame first settles the pending checks, then draws the project choice, the Run button and
// the rows from what is left. While the panel is closed or its window not drawn, no request is
// polled; the entries wait in the list until it shows again.
void vesk_gui_server_integrity_check_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area) {
    if (!gui->panels.server_integrity_check_open) return;
    Vesk_Gui_Server_Integrity_Check_Panel &p = integrity_panel;
    bool open = true;
    if (vesk_gui_panel_begin("Server Integrity Check", area, &open)) {
        bool connected = vesk_gui_session_is_online(session);
        bool own_found = false;
        Vesk_User_Role own_role = connected ? vesk_gui_session_own_role(session, &own_found) : Vesk_User_Role::NORMAL;
        // The role counts only if the user was found in the session; offline it stays NORMAL, so
        // the button is disabled in both cases.
        bool can_run = connected && own_found && own_role == Vesk_User_Role::ADMIN;

        // Checks of this session; one of another session is kept until that session shows again.
        bool is_ongoing = false;
        // The index moves on only past entries that are kept. With A, B and C pending and A
        // finished, C takes slot 0, the list shrinks to C and B, and slot 0 is looked at again.
        for (size_t i = 0; i < p.ongoing_integrity_checks.size();) {
            Vesk_Gui_Integrity_Check_Request &check = p.ongoing_integrity_checks[i];
            if (check.client_session_id != session.status.session_id) {
                // A check whose session is gone from the frame can no longer be answered for and
                // is dropped. One whose session is still there is kept unpolled, because polling
                // needs that session's own client.
                if (!vesk_gui_frame_session(*session.frame, check.client_session_id)) {
                    check = std::move(p.ongoing_integrity_checks.back());
                    p.ongoing_integrity_checks.pop_back();
                    continue;
                }
                i++;
                continue;
            }
            // Any state but PENDING ends the entry, success and failure alike, which frees the Run
            // button of its project.
            if (vesk_gui_request_poll(check.request, session.client) != Vesk_Gui_Request_State::PENDING) {
                check = std::move(p.ongoing_integrity_checks.back());
                p.ongoing_integrity_checks.pop_back();
                continue;
            }
            if (check.project_id == p.selected_project_id) is_ongoing = true;
            i++;
        }

        float s = gui_style.font_scale > 0 ? gui_style.font_scale : 1.0f;
        float w = ImGui::GetContentRegionAvail().x;
        float b = 120 * s;
        ImGui::TextWrapped("%s", "Integrity check will open a project's committed changelists and check deserialize all "
                                 "files in their manifest to make sure that the data is correct.");
        ImGui::NewLine();
        ImGui::TextWrapped("%s", "If a changelist failed to pass the integrity check, that project is most likely "
                                 "corrupted, and you should check server logs and most likely revert to a backup of the "
                                 "server.");
        ImGui::NewLine();
        Vesk_Project *project = vesk_gui_project_combo(session, p.selected_project_id, false);
        if (project) {
            p.selected_project_id = project->data.id;
            Vesk_Project_Integrity *integrity = project->integrity;
            std::string_view result = integrity ? vesk_tprint("Integrity Check Result: %/% Passed", integrity->num_passed,
                                                              integrity->num_checked)
                                                : std::string_view("Integrity Check Result: N/A");
            ImGui::TextUnformatted(result.data(), result.data() + result.size());
            vesk_gui_test_item("integrity-result", result);
            // Puts the button at the right edge: with 800 available and a scale of 1.5, b is 180
            // and the button starts at 620.
            ImGui::SameLine(w - b);
            bool enabled = can_run && !is_ongoing;
            ImGui::BeginDisabled(!enabled);
            bool run = ImGui::Button("Run", ImVec2(b, 0));
            vesk_gui_test_item("Run");
            ImGui::EndDisabled();
            // EndDisabled submits no item, so the hover test still means the button. The reasons
            // are tried in order, a running check before a missing role, and being offline comes
            // last.
            if (gui_is_item_hovered_for_tooltip()) {
                if (enabled)
                    gui_set_tooltip("Keep in mind that this may take quite some time depending on the size of your "
                                    "project since all committed data needs to be read and parsed!");
                else if (is_ongoing) gui_set_tooltip("Integrity check already running or queued to run.");
                else if (connected) gui_set_tooltip("Only an Admin can run the integrity check.");
                else gui_set_tooltip("You need to be connected to the server to run an integrity check.");
            }
            if (run && enabled) {
                // The request's check starts over: the earlier results go when it runs.
                Vesk_Gui_Integrity_Check_Request check;
                check.client_session_id = session.status.session_id;
                check.project_id = project->data.id;
                // The range runs from 1 to the number of entries, so 40 entries ask for
                // changelists 1 to 40, the same numbering the rows use. The request is polled by
                // the loop above from the next frame on.
                vesk_gui_request_start(check.request, session.client,
                                       vesk_client_queue_check_integrity(session.client, project->data.name, 1,
                                                                         (int64_t)project->cl_db.cl_entries.size()),
                                       "The check could not be queued.");
                p.ongoing_integrity_checks.push_back(std::move(check));
            }
            if (integrity) {
                if (ImGui::BeginChild("##list-cl-integrity", ImVec2(0, 0), false, ImGuiWindowFlags_AlwaysVerticalScrollbar)) {
                    float h = gui_style.text_height + gui_style.item_spacing.y;
                    // The height is a divisor below, so a style that yields zero or less must not
                    // get through.
                    if (h <= 0) h = ImGui::GetTextLineHeightWithSpacing();
                    int64_t n = (int64_t)integrity->cls_integrity.size();
                    int64_t first = (int64_t)(ImGui::GetScrollY() / h);
                    // With rows 20 high, a scroll of 100, 200 in view and 1000 results, first is 5
                    // and last is 16; the extra row covers those cut at the edges. Without results
                    // last is -1 and the loop does not run.
                    int64_t last = std::min<int64_t>(first + 1 + (int64_t)(ImGui::GetContentRegionAvail().y / h), n - 1);
                    // ImGui adds the item spacing after the filler, so it is taken off here: for 5
                    // skipped rows of 20 and a spacing of 4, 96 plus 4 puts the first row at 100.
                    if (first > 0) ImGui::Dummy(ImVec2(0, (float)first * h - ImGui::GetStyle().ItemSpacing.y));
                    for (int64_t i = first; i <= last; i++) integrity_row(*integrity, project, (size_t)i);
                    // Stands in for the rows below the view, 983 of them in the example above, so
                    // that the scrollbar spans the whole list.
                    if (last < n - 1) ImGui::Dummy(ImVec2(0, (float)(n - 1 - last) * h));
                }
                ImGui::EndChild();
            }
        }
    }
    // ImGui needs End even when the window's content was not drawn, so it stays outside the
    // condition.
    ImGui::End();
    if (!open) gui->panels.server_integrity_check_open = false;
}
