// The notifications a session keeps for its user until they are dismissed: lock requests from other
// users and the answers to the user's own. The session's notification handlers add them; the
// windowed client shows them as cards, plug-ins read them. A plain record over the protocol's
// notification, without the session record.
#pragma once

#include <cstdint>

#include "wire/Vesk_Notification.h"

// A lock request or answer kept for the windowed interface and plug-ins until it is dismissed.
struct Vesk_Actionable_Notification {
    uint64_t id = 0;
    Vesk_Notification notification;
    double time_received = 0;
};
