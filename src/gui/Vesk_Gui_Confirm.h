// The question asked before an action that would replace the user's local edits: a modal popup
// that names the object and the consequence, with "Cancel" first and focused, so that Enter
// cancels.
#pragma once

#include <string_view>

enum class Vesk_Gui_Confirm_Answer : uint8_t { NONE = 0, CONFIRMED = 1, CANCELLED = 2 };

// Draws the popup `title` while it is open (ImGui::OpenPopup opens it); the answer of this frame.
Vesk_Gui_Confirm_Answer vesk_gui_confirm_popup(const char *title, std::string_view question, const char *confirm_label);
