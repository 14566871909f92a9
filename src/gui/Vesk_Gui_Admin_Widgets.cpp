// Pieces the administration panels and windows share (see the header).
#include "gui/Vesk_Gui_Admin_Widgets.h"

#include <imgui.h>

#include <cstring>

#include "base/Vesk_Temporary_Storage.h"
#include "client/Vesk_Client.h"
#include "gui/Vesk_Gui_Admin_Rules.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "wire/Vesk_Connection.h"

bool vesk_gui_floating_panel_begin(const char *title, const Vesk_Gui_Rect &area, float w, float h, bool *open,
                                   int extra_flags) {
    float s = gui_style.font_scale > 1.0f ? gui_style.font_scale : 1.0f;
    ImGui::SetNextWindowPos(ImVec2(area.x, area.y), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(w * s, h * s), ImGuiCond_FirstUseEver);
    return ImGui::Begin(title, open, ImGuiWindowFlags_NoCollapse | extra_flags);
}

bool vesk_gui_confirm_modal(const char *popup_id, std::string_view text, const char *ok_label) {
    bool confirmed = false;
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(popup_id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return false;
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    vesk_gui_test_item(popup_id, text);
    ImGui::Spacing();
    if (vesk_gui_button("Cancel") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)))
        ImGui::CloseCurrentPopup();
    ImGui::SetItemDefaultFocus();
    ImGui::SameLine();
    if (vesk_gui_button(ok_label)) {
        confirmed = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
    return confirmed;
}

Vesk_User_Role vesk_gui_client_own_role(Vesk_Client *client, bool *found) {
    Vesk_User *user = client->connection ? vesk_client_get_user(client, 0) : nullptr;
    if (found) *found = user != nullptr;
    return user ? user->data.role : Vesk_User_Role::NORMAL;
}

bool vesk_gui_buffer_set(char *buffer, int64_t size, std::string_view text) {
    if (size <= 0 || (int64_t)text.size() > size - 1) return false;
    if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = 0;
    return true;
}

const char *vesk_gui_tcstr(std::string_view text) {
    char *p = (char *)vesk_talloc((int64_t)text.size() + 1);
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p[text.size()] = 0;
    return p;
}

void vesk_gui_refused_line(bool refused) {
    if (!refused) return;
    vesk_gui_error_text(VESK_GUI_REFUSED_TEXT);
    vesk_gui_test_item("refused", VESK_GUI_REFUSED_TEXT);
}
