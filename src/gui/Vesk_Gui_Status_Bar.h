// The status line at the bottom of the main window: what the current session is doing (reconcile,
// get or shelve with progress and elapsed time, from its view) or its reconnect countdown with
// Cancel, the notifications button with the count of waiting notifications, and the connection
// state's name centred in a slot of fixed width. The texts are plain procedures on the status copy.
#pragma once

#include <string_view>
#include <vector>

#include "client/Vesk_Client_Status.h"
#include "wire/Vesk_Connection_State.h"

struct Vesk_Actionable_Notification;

// "Reconnecting in %..." while the session is idle and a reconnect is scheduled, after "The server
// does not answer." when the last connection was given up for the server's silence; else empty.
std::string_view vesk_gui_status_reconnect_talloc(const Vesk_Client_Status &status, double now);
// "Disconnected", "Connecting", "Authenticating", "Authenticated"; empty for any other value.
std::string_view vesk_gui_connection_state_name(Vesk_Connection_State state);
// A click on the notifications button: new notifications are acknowledged (moved to the end of the
// waiting list, which stays closed); without any, the waiting list is shown or hidden.
void vesk_gui_status_notifications_click(std::vector<Vesk_Actionable_Notification> &new_list,
                                         std::vector<Vesk_Actionable_Notification> &waiting_list, bool &list_open);
