// The reset of a notification: gives back the lock list that a LOCK_CHANGES notification owns.
#include "wire/Vesk_Notification.h"

void vesk_notification_reset(Vesk_Notification &notification) {
    if (notification.type == Vesk_Notification_Type::LOCK_CHANGES) dv_free(notification.data.lock_changes.locks);
}
