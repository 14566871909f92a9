// The admin action constructor and the time stamp it takes from the real-time clock.
#include "Vesk_Admin_Log.h"

#include <ctime>

// Femtoseconds since 1969-07-20 20:17:39 UTC, the epoch of the time value (Unix time plus
// 14,182,941 seconds).
static Vesk_Time admin_log_time_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    __int128 fs = ((__int128)ts.tv_sec + 14182941) * (__int128)1000000000000000 + (__int128)ts.tv_nsec * 1000000;
    Vesk_Time t;
    t.low = (uint64_t)fs;
    t.high = (int64_t)(fs >> 64);
    return t;
}

Vesk_Admin_Action vesk_admin_action(uint32_t user_id, Vesk_Admin_Action_Type type) {
    Vesk_Admin_Action action;
    action.time = admin_log_time_now();
    action.user_id = user_id;
    action.type = type;
    return action;
}
