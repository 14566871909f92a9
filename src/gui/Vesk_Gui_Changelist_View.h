// The one drawing of a changelist's details (`vesk_gui_changelist_render`), shared by the
// Changelist Details panel and the changelist window, and the texts it shows that need no window:
// the state line, the merges line and the revision selector's labels.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "store/Vesk_Changelist.h"

struct Vesk_Gui_Session;

// The state row: its text and whether it links to the changelist `linked_id` (a click opens it).
struct Vesk_Gui_Cl_State_Text {
    std::string_view text;  // in temporary storage
    bool links = false;
};
Vesk_Gui_Cl_State_Text vesk_gui_cl_state_text_talloc(Vesk_Changelist_State state, uint32_t linked_id);
// "1.234(Cherry Picked), 1.240": each merge's changelist id, cherry picks marked, joined by ", ".
std::string_view vesk_gui_cl_merges_text_talloc(std::span<const Vesk_Merge> merges);
// "3/5": a revision of the revision selector.
std::string_view vesk_gui_cl_revision_label_talloc(uint32_t revision, uint32_t num_revisions);

// What the renderer gives back: the revision chosen in the selector this frame (else the one
// drawn), and false when the record of the drawn revision is not held locally (nothing below the
// revision row was drawn).
struct Vesk_Gui_Cl_Render_Result {
    uint32_t selected_revision = 0;
    bool ok = false;
};
// Draws changelist `cl` of the session's project at `revision` (1-based) into the current window,
// with the session's workspace for the asset rows. `list_height` is the asset list's height: 0
// makes it as tall as all its rows, a negative value the remaining height less its magnitude. Text
// from the server (names, comments, tags) is drawn as text with ids of the window's own.
Vesk_Gui_Cl_Render_Result vesk_gui_changelist_render(Vesk_Gui_Session &session, Vesk_Changelist *cl, uint32_t revision,
                                                     float list_height);
