// Pieces the administration panels and windows share: a panel that floats (placed in its layout
// area the first time, then moved and sized by the user), the confirmation modal that irreversible
// actions open first (Cancel is its default), the own role of a session, the session's outstanding
// requests, bounded copies into form buffers, and the line a refused request leaves in its form.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/Vesk_Print.h"
#include "store/Vesk_User.h"

struct Vesk_Client;
struct Vesk_Gui_Rect;

// Begins a floating panel window, placed in `area` and sized `w` x `h` on first use; its close
// button clears `open`.
bool vesk_gui_floating_panel_begin(const char *title, const Vesk_Gui_Rect &area, float w, float h, bool *open,
                                   int extra_flags = 0);

// Draws the modal `popup_id` while it is open: `text`, then "Cancel" (the default, also Escape) and
// `ok_label`. True in the frame `ok_label` was chosen.
bool vesk_gui_confirm_modal(const char *popup_id, std::string_view text, const char *ok_label);

// The role of the session's own user in its replica: NORMAL when the replica does not hold it.
// `found` tells whether it does.
Vesk_User_Role vesk_gui_client_own_role(Vesk_Client *client, bool *found = nullptr);

// Copies `text` into a zero-terminated buffer of `size` bytes; false (and the buffer untouched)
// when it does not fit whole.
bool vesk_gui_buffer_set(char *buffer, int64_t size, std::string_view text);

// A zero-terminated copy in the per-tick temporary storage, for ImGui's labels and formats.
const char *vesk_gui_tcstr(std::string_view text);
template <typename... Args>
const char *vesk_tprint_cstr(std::string_view format, const Args &...args) {
    return vesk_gui_tcstr(vesk_print(format, args...));
}

// The refused line in the error colour, when `refused`.
void vesk_gui_refused_line(bool refused);
