// The application version record: {major, minor, patch, rc}, also read as one u64 `full`
// (major in the lowest bits). rc 0 is a final release and ranks above all of its release
// candidates. Here too: its text form and its order.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "Dv_Serialization.h"

struct App_Version {
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t patch = 0;
    uint16_t rc = 0;
};
static_assert(sizeof(App_Version) == 8);

inline uint64_t app_version_get_full(const App_Version &v) {
    return (uint64_t)v.major | (uint64_t)v.minor << 16 | (uint64_t)v.patch << 32 | (uint64_t)v.rc << 48;
}

inline App_Version app_version_from_full(uint64_t full) {
    return App_Version{(uint16_t)full, (uint16_t)(full >> 16), (uint16_t)(full >> 32), (uint16_t)(full >> 48)};
}

// Stored and sent as its `full` value.
template <>
struct Dv_U64_Overlay<App_Version> {
    static constexpr bool declared = true;
    static uint64_t get(const App_Version &v) { return app_version_get_full(v); }
    static void set(App_Version &v, uint64_t full) { v = app_version_from_full(full); }
};

// ---- Text form ----------------------------------------------------------------------------------

// "major.minor.patch", or "major.minor.patch.rc-N" for a release candidate; in temporary storage.
std::string_view app_version_tprint(const App_Version &v);

// The same text through the "%" formatter.
void vesk_print_arg(std::string &sb, const App_Version &v);

// ---- Order --------------------------------------------------------------------------------------
// major, then minor, then patch; at equal numbers rc - 1 taken as u16 decides, so rc 0 (65535)
// ranks above every rc and rc 1 (0) lowest. There is deliberately no `<=`.

inline bool operator==(const App_Version &a, const App_Version &b) {
    return app_version_get_full(a) == app_version_get_full(b);
}
inline bool operator!=(const App_Version &a, const App_Version &b) { return !(a == b); }

bool operator>(const App_Version &a, const App_Version &b);
bool operator<(const App_Version &a, const App_Version &b);
inline bool operator>=(const App_Version &a, const App_Version &b) { return a == b || a > b; }
