// The status line: its texts from the status copy, then the drawing.
#include "gui/Vesk_Gui_Status_Bar.h"

#include <imgui.h>

#include <string>

#include "Debug_Helper.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client_Inbox.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"

// =================================================================================================
// Texts
// =================================================================================================

std::string_view vesk_gui_status_reconnect_talloc(const Vesk_Client_Status &status, double now) {
    // The empty result makes the bar leave out both the countdown and its Cancel button. With a
    // reconnect possible at 130 and now at 129.6, the value printed below is 1.4, not 0.4.
    if (status.state != Vesk_Client_State::IDLE || status.time_can_reconnect >= VESK_CLIENT_NO_RECONNECT) return {};
    // One second more than the wait, so the count never shows 0 while it still waits.
    std::string_view count = vesk_time_tprint(status.time_can_reconnect + 1 - now);
    if (status.server_is_silent) return vesk_tprint("The server does not answer. Reconnecting in %...", count);
    return vesk_tprint("Reconnecting in %...", count);
}

std::string_view vesk_gui_connection_state_name(Vesk_Connection_State state) {
    switch (state) {
    case Vesk_Connection_State::DISCONNECTED: return "Disconnected";
    case Vesk_Connection_State::CONNECTING: return "Connecting";
    case Vesk_Connection_State::AUTHENTICATING: return "Authenticating";
    case Vesk_Connection_State::AUTHENTICATED: return "Authenticated";
    // On an empty name the bar asserts and leaves the slot blank, but still draws the rest.
    default: return {};
    }
}

void vesk_gui_status_notifications_click(std::vector<Vesk_Actionable_Notification> &new_list,
                                         std::vector<Vesk_Actionable_Notification> &waiting_list, bool &list_open) {
    // Only a click that finds nothing new toggles the list. With 2 new and 3 waiting, the first
    // click leaves 0 new and 5 waiting with the list closed, and the second click opens it.
    if (new_list.empty()) {
        list_open = !list_open;
        return;
    }
    for (Vesk_Actionable_Notification &notification : new_list) waiting_list.push_back(std::move(notification));
    // Moving from the elements leaves them in the vector. Without this they would still count as
    // new, and the next click would append their emptied remains.
    new_list.clear();
    list_open = false;
}

// =================================================================================================
// Drawing
// =================================================================================================

static void status_text(std::string_view id, std::string_view text) {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    vesk_gui_test_item(id, text);
}

// The left part flows from item to item, while the right part is placed at fixed distances from
// the right edge. The order matters: a click and Clear All are handled before the badge is drawn,
// so the badge shows the count after them.
void vesk_gui_status_bar(Vesk_Gui *gui, Vesk_Gui_Session &session, float width) {
    double now = vesk_app_clock_now();
    float s = gui_style.font_scale;
    ImGui::SetCursorPosX(4);
    if (!session.activity.empty()) {
        status_text("status-activity", session.activity);
        // Keeps the cursor on this line. Without it the height read further down for the right
        // part would be that of the next line.
        ImGui::SameLine();
    }
    std::string_view reconnect = vesk_gui_status_reconnect_talloc(session.status, now);
    if (!reconnect.empty()) {
        status_text("status-reconnect", reconnect);
        ImGui::SameLine();
        // The click is held in a variable so that the test item directly follows its button,
        // before the cancel changes the session.
        bool cancel = ImGui::SmallButton("Cancel");
        vesk_gui_test_item("status-cancel-reconnect", "Cancel");
        if (cancel) vesk_gui_session_cancel_reconnect(session);
        ImGui::SameLine();
    }

    float right = width - 8;
    float y = ImGui::GetCursorPosY();
    // The slot is measured by the name with the most letters, so the notifications button keeps
    // its place when the state changes. With a width of 800 and a slot of 100, the slot starts at
    // 692, and a name 70 wide is drawn at 707.
    float slot_w = ImGui::CalcTextSize("Authenticating").x;
    float slot_x = right - slot_w;
    Vesk_Connection_State state = session.status.connection_state;
    std::string_view name = vesk_gui_connection_state_name(state);
    if (name.empty()) {
        assert_and_break(false, "A client connection is never UNTRUSTED");
    } else {
        ImGui::SetCursorPos(ImVec2(slot_x + (slot_w - ImGui::CalcTextSize(name.data(), name.data() + name.size()).x) * 0.5f, y));
        status_text("status-connection", name);
    }

    // Notifications button, and the count of waiting ones as a badge at its upper right.
    bool &list_open = gui->notifications.open;
    // Both are references, so a click and Clear All work on the lists themselves.
    std::vector<Vesk_Actionable_Notification> &new_list = vesk_gui_session_new_notifications(session);
    std::vector<Vesk_Actionable_Notification> &waiting_list = vesk_gui_session_waiting_notifications(session);
    ImGui::SetCursorPos(ImVec2(slot_x - 40 * s, y));
    // A click only moves notifications from one list to the other, so this value still holds after
    // it.
    bool none = new_list.empty() && waiting_list.empty();
    ImGui::BeginDisabled(none);
    bool clicked = ImGui::SmallButton(ICON_NOTIFICATIONS "##notifications");
    vesk_gui_test_item("status-notifications", ICON_NOTIFICATIONS);
    if (clicked) vesk_gui_status_notifications_click(new_list, waiting_list, list_open);
    // SmallButton answers to the left mouse button only, so the right one is tested by hand.
    // IsItemHovered asks about the last item, hence no other widget may come between.
    if (!none && ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
        ImGui::OpenPopup("gui-notifications-context-menu");
    ImGui::EndDisabled();
    // Pushed before BeginPopup, because a window takes its padding when it begins, and popped
    // outside the condition so that the stack balances when the popup is closed too.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 4));
    if (ImGui::BeginPopup("gui-notifications-context-menu")) {
        if (ImGui::MenuItem("Clear All")) {
            // Swapping with an empty temporary also frees the vector's memory, which clear() would
            // keep.
            std::vector<Vesk_Actionable_Notification>().swap(new_list);
            std::vector<Vesk_Actionable_Notification>().swap(waiting_list);
        }
        vesk_gui_test_item("Clear All", "Clear All");
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
    if (!waiting_list.empty()) {
        ImGui::SetCursorPos(ImVec2(slot_x - 18 * s, y - 7 * s));
        status_text("status-notifications-count", vesk_tprint("%", (int64_t)waiting_list.size()));
    }
}
