// The one question the windowed client asks before an action that cannot be undone or that replaces
// the user's work: a modal popup that names the object and the consequence, with "Cancel" first,
// focused and the answer to Enter and Escape, then the confirming button. A window that owns the
// question opens the popup (ImGui::OpenPopup with the title) and draws it every frame with
// `vesk_gui_confirm`; a menu, which closes as soon as an entry is chosen, asks through its frame
// (`vesk_gui_ask_question`, Vesk_Gui_Frame.h), which draws it with the same procedure.
#pragma once

#include <cstdint>
#include <string_view>

enum class Vesk_Gui_Confirm_Answer : uint8_t { NONE = 0, CONFIRMED = 1, CANCELLED = 2 };

// Draws the popup `title` while it is open; the answer of this frame (the popup closes on either).
// The question is drawn as text, never read as a format or a label.
Vesk_Gui_Confirm_Answer vesk_gui_confirm(std::string_view title, std::string_view question, std::string_view confirm_label);
