// Pieces the administration panels and windows share: the own role of a session and bounded copies
// into form buffers. (The confirmation before an irreversible action is Vesk_Gui_Confirm's,
// a request's refused line Vesk_Gui_Request's.)
#pragma once

#include <cstdint>
#include <string_view>

#include "base/Vesk_Print.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "store/Vesk_User.h"

struct Vesk_Gui_Session;

// The role of the session's own user in its replica: NORMAL when the replica does not hold it.
// `found` tells whether it does.
Vesk_User_Role vesk_gui_session_own_role(const Vesk_Gui_Session &session, bool *found = nullptr);

// Copies `text` into a zero-terminated buffer of `size` bytes; false (and the buffer untouched)
// when it does not fit whole.
bool vesk_gui_buffer_set(char *buffer, int64_t size, std::string_view text);

template <typename... Args>
const char *vesk_tprint_cstr(std::string_view format, const Args &...args) {
    return vesk_gui_tcstr(vesk_print(format, args...));
}

