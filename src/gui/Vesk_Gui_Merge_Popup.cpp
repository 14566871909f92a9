// The two questions a conflict resolution asks the user of the current session: "Override
// Previously Resolved?" (may conflicts resolved another way be resolved again) and "Accept
// Merge?" (follows the external merge tool and takes the verdict on its result). The popups keep
// no state: they open when the session has the question open, read and answer through the
// session's permission and merge records (Vesk_Gui_Session.h), and close themselves when the
// question is gone. The tool is watched by the session's update; the popup only reads what the
// watch noted.
#include <imgui.h>

#include <string>

#include "base/Vesk_Print.h"
#include "client/Vesk_Client_Resolve.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace.h"

static void text_item(std::string_view id, std::string_view text) {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    vesk_gui_test_item(id, text);
}

static const Vesk_Workspace_File *question_file(const Vesk_Gui_Session &session, uint32_t asset_id) {
    if (!session.workspace || !session.project) return nullptr;
    return vesk_workspace_get_with_asset_id(session.workspace, session.project, asset_id);
}

static void permission_popup(const Vesk_Gui_Session &session) {
    const char *title = VESK_QUESTION_OVERRIDE_PREVIOUSLY_RESOLVED.data();
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    Vesk_Client_Resolve_Permission &permission = vesk_gui_session_resolve_permission(session);
    if (permission.state != Vesk_Resolve_Permission_State::ASKED) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const Vesk_Workspace_File *ws_file =
        permission.num_need_permission == 1 ? question_file(session, permission.asset_id) : nullptr;
    std::string question;
    if (ws_file) {
        std::string_view how = permission.asset_state == Vesk_Conflict_State::RESOLVED_OURS     ? "to 'Ours'"
                               : permission.asset_state == Vesk_Conflict_State::RESOLVED_THEIRS ? "to 'Theirs'"
                                                                                                : "manually";
        question = vesk_print("% has already been resolved %.\nAre you sure you continue?", ws_file->name, how);
    } else {
        question = vesk_print("You have % conflicts that have already been resolved.\nAre you sure you continue?",
                              permission.num_need_permission);
    }
    text_item("permission-question", question);
    bool answered = false;
    if (vesk_gui_button("Cancel")) {
        permission.state = Vesk_Resolve_Permission_State::REFUSED;
        answered = true;
    }
    ImGui::SameLine();
    if (vesk_gui_button("Continue")) {
        permission.state = Vesk_Resolve_Permission_State::GRANTED;
        answered = true;
    }
    if (answered) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

static void merge_popup(const Vesk_Gui_Session &session) {
    const char *title = VESK_QUESTION_ACCEPT_MERGE.data();
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    Vesk_Client_Merge_Process &merge = vesk_gui_session_merge(session);
    if (merge.state != Vesk_Merge_Process_State::RUNNING) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const Vesk_Workspace_File *ws_file = question_file(session, merge.conflict.asset_id);
    if (!ws_file) {  // the file is gone: nothing to show until the state changes
        ImGui::EndPopup();
        return;
    }
    // The file is data: drawn as text, never read as a format or an id.
    text_item("merge-file", vesk_tprint("Merging %", ws_file->relative_path));
    bool close = false;
    if (merge.tool_state == Vesk_Merge_Tool_State::RUNNING) {
        text_item("merge-status", "Waiting for merge app...");
        if (vesk_gui_button("Cancel")) {
            vesk_gui_session_cancel_merge(session);
            close = true;
        }
    } else {
        if (merge.tool_state == Vesk_Merge_Tool_State::EXITED && merge.exit_code == 0)
            text_item("merge-status", "Do you wish to accept the merged file and mark the file as resolved?");
        else if (merge.tool_state == Vesk_Merge_Tool_State::EXITED)
            text_item("merge-status", vesk_print("Do you wish to accept the merged file and mark the file as resolved?\n"
                                                 "Please note that the merge app didn't exit cleanly (exit code: %)",
                                                 merge.exit_code));
        else if (merge.tool_state == Vesk_Merge_Tool_State::KILLED)
            text_item("merge-status", vesk_print("Error: Merge App seems to have crashed (exit code %).", merge.term_signal));
        if (vesk_gui_button("Discard Merge")) {
            merge.state = Vesk_Merge_Process_State::REJECTED;
            close = true;
        }
        if (gui_is_item_hovered_for_tooltip())
            gui_set_tooltip("Discarding the merge will discard any changes done in the merge app");
        ImGui::SameLine();
        // A result the tool never saved would replace the file with nothing of the merge.
        bool has_result = merge.output_written;
        ImGui::BeginDisabled(!has_result);
        if (vesk_gui_button("Accept Merge") && has_result) {
            merge.state = Vesk_Merge_Process_State::ACCEPTED;
            close = true;
        }
        ImGui::EndDisabled();
        if (!has_result) {
            constexpr std::string_view reason =
                "The merge app saved no merged file, so there is nothing to accept.\nDiscard the merge and merge again.";
            if (gui_is_item_hovered_for_tooltip()) gui_set_tooltip(reason);
            text_item("merge-accept-reason", reason);
        }
    }
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void vesk_gui_manual_merge_popup(Vesk_Gui *, Vesk_Gui_Session &session) {
    std::string_view question = vesk_gui_session_open_question(session);
    if (!question.empty() && !ImGui::IsPopupOpen(std::string(question).c_str())) ImGui::OpenPopup(std::string(question).c_str());
    permission_popup(session);
    merge_popup(session);
}
