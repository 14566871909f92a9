// The confirmation popup (see the header).
#include "gui/Vesk_Gui_Confirm.h"

#include <imgui.h>

#include <string>

#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"

// Draws the modal and reports a choice only in the frame it is made; in the other frames, and
// while the popup is closed, the answer is NONE.
Vesk_Gui_Confirm_Answer vesk_gui_confirm(std::string_view title, std::string_view question, std::string_view confirm_label) {
    Vesk_Gui_Confirm_Answer answer = Vesk_Gui_Confirm_Answer::NONE;
    std::string title_text(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // A false return means no popup was begun, so this path must not reach EndPopup.
    if (!ImGui::BeginPopupModal(title_text.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return answer;
    ImGui::TextUnformatted(question.data(), question.data() + question.size());
    vesk_gui_test_item("confirm-question", question);
    ImGui::Spacing();
    // Cancel holds the keyboard focus: Enter cancels, as Escape does.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    if (vesk_gui_button("Cancel") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
        answer = Vesk_Gui_Confirm_Answer::CANCELLED;
    ImGui::SetItemDefaultFocus();
    ImGui::SameLine();
    if (vesk_gui_button(std::string(confirm_label).c_str())) answer = Vesk_Gui_Confirm_Answer::CONFIRMED;
    // CloseCurrentPopup acts on the popup being drawn, so it has to run before EndPopup. Either
    // answer closes it.
    if (answer != Vesk_Gui_Confirm_Answer::NONE) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return answer;
}
