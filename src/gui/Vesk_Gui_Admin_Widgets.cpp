// Pieces the administration panels and windows share (see the header).
#include "gui/Vesk_Gui_Admin_Widgets.h"

#include <imgui.h>

#include <cstring>

#include "base/Vesk_Temporary_Storage.h"
#include "gui/Vesk_Gui_Admin_Rules.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"

// A missing user yields NORMAL, so callers that must tell this from a real NORMAL role pass
// `found`, which may be null.
Vesk_User_Role vesk_gui_session_own_role(const Vesk_Gui_Session &session, bool *found) {
    const Vesk_User *user = vesk_gui_session_user(session, 0);
    if (found) *found = user != nullptr;
    return user ? user->data.role : Vesk_User_Role::NORMAL;
}

// `size` includes the terminating zero: 8 holds up to 7 bytes. Longer text is refused, not cut,
// and the buffer keeps its old content.
bool vesk_gui_buffer_set(char *buffer, int64_t size, std::string_view text) {
    if (size <= 0 || (int64_t)text.size() > size - 1) return false;
    if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = 0;
    return true;
}
