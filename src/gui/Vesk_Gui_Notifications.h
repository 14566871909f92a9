// The actionable notifications of the current client as cards at the bottom right of the main
// window: lock requests that another user sent (answered with Reject or Accept, each confirmed
// once) and lock answers or ownership changes (dismissed). New ones show as toasts for 30 s, then
// wait in the list that the status bar opens. The GUI's part of this is `Vesk_Gui_Notifications`,
// the member `notifications` of `Vesk_Gui`; the two lists are the session's (Vesk_Gui_Session.h).
//
// The decision of one card:
//   NONE --Reject--> REJECT_CONFIRM --Yes--> REJECT --carried out--> NONE
//   NONE --Accept--> ACCEPT_CONFIRM --Yes--> ACCEPT --carried out--> NONE
//   *_CONFIRM --No--> NONE; "Dismiss" goes straight to ACCEPT; Reject or Accept on another card
//   moves the question there.
// The card under decision is known by its notification id, never by its place in a list: a toast
// that ages out between Accept and Yes shifts the list, and a place would then name another file.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

struct Vesk_Gui;

struct Vesk_Actionable_Notification;

enum class Vesk_Gui_Notification_Decision : uint64_t {
    NONE = 0,
    REJECT_CONFIRM = 1,
    ACCEPT_CONFIRM = 2,
    REJECT = 3,
    ACCEPT = 4,
};

struct Vesk_Gui_Notifications {
    bool open = false;                // the waiting list is shown instead of the toasts
    uint64_t notification_id = 0;     // the card whose decision is under way; 0 for none
    Vesk_Gui_Notification_Decision notification_decision = Vesk_Gui_Notification_Decision::NONE;
};

constexpr double VESK_GUI_NOTIFICATION_TOAST_SECONDS = 30;

// The window itself is `vesk_gui_notifications` (Vesk_Gui_Panels.h): the cards with their
// bottom-right corner at the anchor (screen coordinates), and a decision made this frame carried
// out.

// =================================================================================================
// Rules without a window
// =================================================================================================

// The list to show this frame: the waiting list while it is open (closed again, with the decision
// reset, once it is empty); otherwise the toasts, after moving those older than 30 s at `now` to
// the end of the waiting list (but not the card whose question is open). Null when there is nothing
// to show.
std::vector<Vesk_Actionable_Notification> *vesk_gui_notifications_shown_list(
    Vesk_Gui_Notifications &state, std::vector<Vesk_Actionable_Notification> &new_list,
    std::vector<Vesk_Actionable_Notification> &waiting_list, double now);
// A decided card (REJECT or ACCEPT) leaves the shown list: true with it in `taken` when it is still
// there; a decision whose notification is gone is dropped. The decision is reset in every case
// where one was decided.
bool vesk_gui_notifications_take_decided(Vesk_Gui_Notifications &state,
                                         std::vector<Vesk_Actionable_Notification> &shown,
                                         Vesk_Actionable_Notification &taken);
// "Now" below a minute, then "%m Ago", "%h%m Ago" and "%d Ago"; temporary storage.
std::string_view vesk_gui_notification_age_tprint(double seconds);
// How many cards fit: a work area of `work_height`, cards `card_height` high, at most 6, at least 1,
// and no more than there are.
int64_t vesk_gui_notifications_visible_count(float work_height, float card_height, int64_t count);
