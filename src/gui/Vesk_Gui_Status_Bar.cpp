// The status line: its texts from the client's records, then the drawing.
#include "gui/Vesk_Gui_Status_Bar.h"

#include <imgui.h>

#include <string>

#include "Debug_Helper.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "gui/Vesk_Gui.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "wire/Vesk_Connection.h"

// =================================================================================================
// Texts
// =================================================================================================

// A fraction as a percentage; an empty placeholder when there is nothing to divide by.
static std::string_view status_fraction_tprint(int64_t done, int64_t total) {
    if (total <= 0) return {};
    return vesk_percentage_tprint((float)((double)done / (double)total));
}

static std::string_view status_shelve_talloc(const Vesk_Changelist_Shelve &shelve, double now) {
    std::string_view t = vesk_time_tprint(now - shelve.start_time);
    int64_t num_files = (int64_t)shelve.ws_files.size();
    switch (shelve.state) {
    case Vesk_Changelist_Shelve_State::BEGIN_SHELVING: return vesk_tprint("Requesting Permission... (%)", t);
    case Vesk_Changelist_Shelve_State::REQUESTING_ASSET_IDS:
        return vesk_tprint("Requesting Asset Ids... % (%)", status_fraction_tprint(shelve.index_ack, num_files), t);
    case Vesk_Changelist_Shelve_State::SENDING_REVERTS:
        return vesk_tprint("Requesting Reverts... % (%)", status_fraction_tprint(shelve.index_ack, shelve.num_reverts), t);
    case Vesk_Changelist_Shelve_State::SHELVING:
        return vesk_tprint("Preparing Upload... % (%)", status_fraction_tprint(shelve.index_ack, num_files), t);
    case Vesk_Changelist_Shelve_State::UPLOADING:
        return vesk_tprint("Uploading % (% / %) (%)", status_fraction_tprint(shelve.bytes_ack, shelve.bytes_size),
                           vesk_size_tprint(shelve.bytes_ack), vesk_size_tprint(shelve.bytes_size), t);
    case Vesk_Changelist_Shelve_State::END_SHELVING:
        if (shelve.post_shelve_options.commit) return vesk_tprint("Committing CL % (%)", shelve.cl_id, t);
        return vesk_tprint("Finishing up... (%)", t);
    }
    return {};
}

static std::string_view status_get_talloc(const Vesk_Changelist_Get &get, double now) {
    if (get.state == Vesk_Changelist_Get_State::NONE) return {};
    std::string_view name =
        get.shelf_id.cl_id != 0 ? vesk_tprint("Getting %", vesk_shelf_id_tprint(get.shelf_id)) : "Getting assets";
    std::string_view t = vesk_time_tprint(now - get.start_time);
    switch (get.state) {
    case Vesk_Changelist_Get_State::BEGIN_GETTING: return vesk_tprint("%: Requesting Permission (%)", name, t);
    case Vesk_Changelist_Get_State::SENDING_ASSET_IDS:
        return vesk_tprint("%: Receiving Transfers Information % (%)", name,
                           status_fraction_tprint(get.index_ack, (int64_t)get.transfers.size()), t);
    case Vesk_Changelist_Get_State::DOWNLOADING:
        return vesk_tprint("%: Downloading % (% / %) (%)", name, status_fraction_tprint(get.bytes_ack, get.bytes_size),
                           vesk_size_tprint(get.bytes_ack), vesk_size_tprint(get.bytes_size), t);
    case Vesk_Changelist_Get_State::RESOLVING_CONFLICTS: return vesk_tprint("%: Resolving Conflicts (%)", name, t);
    case Vesk_Changelist_Get_State::COPYING:
        return vesk_tprint("%: Copying Files % / % (% / %) (%)", name, get.index_ack, (int64_t)get.assets.size(),
                           vesk_size_tprint(get.bytes_ack), vesk_size_tprint(get.bytes_size), t);
    default: return {};
    }
}

static std::string_view status_reconcile_talloc(const Vesk_Client_Reconcile &reconcile) {
    switch (reconcile.state) {
    case Vesk_Client_Reconcile_State::REBUILDING_WS_FILES: return "Reconciling - Rebuilding files...";
    case Vesk_Client_Reconcile_State::COMPUTING_CHECKSUMS:
        return vesk_tprint("Reconciling - Computing checksums... %",
                           status_fraction_tprint(reconcile.checksum_bytes_read, reconcile.scan.checksum_bytes_size));
    case Vesk_Client_Reconcile_State::RECONCILING: return "Reconciling";
    default: return {};
    }
}

std::string_view vesk_gui_status_activity_talloc(const Vesk_Client *client, double now) {
    switch (client->state) {
    case Vesk_Client_State::SHELVING:
        if (client->shelves_in_progress.empty()) return {};
        return status_shelve_talloc(client->shelves_in_progress.front(), now);
    case Vesk_Client_State::GETTING: return status_get_talloc(client->get_in_progress, now);
    case Vesk_Client_State::RECONCILING: return status_reconcile_talloc(client->reconcile_in_progress);
    default: return {};
    }
}

std::string_view vesk_gui_status_reconnect_talloc(const Vesk_Client *client, double now) {
    if (client->state != Vesk_Client_State::IDLE || client->time_can_reconnect >= VESK_CLIENT_NO_RECONNECT) return {};
    // One second more than the wait, so the count never shows 0 while it still waits.
    std::string_view count = vesk_time_tprint(client->time_can_reconnect + 1 - now);
    if (client->server_is_silent) return vesk_tprint("The server does not answer. Reconnecting in %...", count);
    return vesk_tprint("Reconnecting in %...", count);
}

std::string_view vesk_gui_connection_state_name(Vesk_Connection_State state) {
    switch (state) {
    case Vesk_Connection_State::DISCONNECTED: return "Disconnected";
    case Vesk_Connection_State::CONNECTING: return "Connecting";
    case Vesk_Connection_State::AUTHENTICATING: return "Authenticating";
    case Vesk_Connection_State::AUTHENTICATED: return "Authenticated";
    default: return {};
    }
}

void vesk_gui_status_notifications_click(std::vector<Vesk_Actionable_Notification> &new_list,
                                         std::vector<Vesk_Actionable_Notification> &waiting_list, bool &list_open) {
    if (new_list.empty()) {
        list_open = !list_open;
        return;
    }
    for (Vesk_Actionable_Notification &notification : new_list) waiting_list.push_back(std::move(notification));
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

void vesk_gui_status_bar(Vesk_Gui *gui, Vesk_Client *client, float width) {
    if (!client) return;
    double now = vesk_app_clock_now();
    float s = gui_style.font_scale;
    ImGui::SetCursorPosX(4);
    std::string_view activity = vesk_gui_status_activity_talloc(client, now);
    if (!activity.empty()) {
        status_text("status-activity", activity);
        ImGui::SameLine();
    }
    std::string_view reconnect = vesk_gui_status_reconnect_talloc(client, now);
    if (!reconnect.empty()) {
        status_text("status-reconnect", reconnect);
        ImGui::SameLine();
        bool cancel = ImGui::SmallButton("Cancel");
        vesk_gui_test_item("status-cancel-reconnect", "Cancel");
        if (cancel) vesk_client_clear_reconnect(client);
        ImGui::SameLine();
    }

    float right = width - 8;
    float y = ImGui::GetCursorPosY();
    float slot_w = ImGui::CalcTextSize("Authenticating").x;
    float slot_x = right - slot_w;
    Vesk_Connection_State state = client->connection->state;
    std::string_view name = vesk_gui_connection_state_name(state);
    if (name.empty()) {
        assert_and_break(false, "A client connection is never UNTRUSTED");
    } else {
        ImGui::SetCursorPos(ImVec2(slot_x + (slot_w - ImGui::CalcTextSize(name.data(), name.data() + name.size()).x) * 0.5f, y));
        status_text("status-connection", name);
    }

    // Notifications button, and the count of waiting ones as a badge at its upper right.
    bool &list_open = gui->notifications.open;
    ImGui::SetCursorPos(ImVec2(slot_x - 40 * s, y));
    bool none = client->new_actionable_notifications.empty() && client->actionable_notifications.empty();
    ImGui::BeginDisabled(none);
    bool clicked = ImGui::SmallButton(ICON_NOTIFICATIONS "##notifications");
    vesk_gui_test_item("status-notifications", ICON_NOTIFICATIONS);
    if (clicked)
        vesk_gui_status_notifications_click(client->new_actionable_notifications, client->actionable_notifications,
                                            list_open);
    if (!none && ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
        ImGui::OpenPopup("gui-notifications-context-menu");
    ImGui::EndDisabled();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 4));
    if (ImGui::BeginPopup("gui-notifications-context-menu")) {
        if (ImGui::MenuItem("Clear All")) {
            client->new_actionable_notifications.clear();
            client->new_actionable_notifications.shrink_to_fit();
            client->actionable_notifications.clear();
            client->actionable_notifications.shrink_to_fit();
        }
        vesk_gui_test_item("Clear All", "Clear All");
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
    if (!client->actionable_notifications.empty()) {
        ImGui::SetCursorPos(ImVec2(slot_x - 18 * s, y - 7 * s));
        status_text("status-notifications-count", vesk_tprint("%", (int64_t)client->actionable_notifications.size()));
    }
}
