// The state of a connection, on its own so that a header naming it (a session's status for the
// windows) does not bring the connection record, its socket and its rings. The transitions are
// described with the record, in Vesk_Connection.h.
#pragma once

#include <cstdint>

#include "Dv_Enum_Names.h"

enum class Vesk_Connection_State : uint8_t {
    DISCONNECTED = 0,
    CONNECTING = 1,
    AUTHENTICATING = 2,
    AUTHENTICATED = 3,
    UNTRUSTED = 4,
};
VESK_ENUM_NAMES(Vesk_Connection_State, false, DV_ENUM(DISCONNECTED), DV_ENUM(CONNECTING), DV_ENUM(AUTHENTICATING),
                DV_ENUM(AUTHENTICATED), DV_ENUM(UNTRUSTED))
