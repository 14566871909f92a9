// The confirmation popup of actions that would replace local edits.
#include "gui/Vesk_Gui_Confirm.h"

#include <imgui.h>

#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"

Vesk_Gui_Confirm_Answer vesk_gui_confirm_popup(const char *title, std::string_view question, const char *confirm_label) {
    Vesk_Gui_Confirm_Answer answer = Vesk_Gui_Confirm_Answer::NONE;
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return answer;
    // The question holds names from the workspace: drawn as text, never as a format.
    ImGui::TextUnformatted(question.data(), question.data() + question.size());
    vesk_gui_test_item("confirm-question", question);
    ImGui::Spacing();
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    if (vesk_gui_button("Cancel")) answer = Vesk_Gui_Confirm_Answer::CANCELLED;
    ImGui::SameLine();
    if (vesk_gui_button(confirm_label)) answer = Vesk_Gui_Confirm_Answer::CONFIRMED;
    if (answer != Vesk_Gui_Confirm_Answer::NONE) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return answer;
}
