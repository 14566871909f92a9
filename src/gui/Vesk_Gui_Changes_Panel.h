// The rules of the Changes panel that need no window: the one-line text of a workspace
// changelist and where the groups of the grouped list fall against the visible band.
#pragma once

#include <cstdint>
#include <string_view>

struct Vesk_Workspace_Changelist;

// The comment's first non-empty line (leading line feeds skipped; carriage returns are text), or
// "<Changes>" for changelist 1 and "<Changes N>" for another id when the comment is empty; the shelf
// id in front when the changelist was shelved. `is_multi_line` is set when a line feed follows the
// line.
std::string_view vesk_ws_cl_get_comment_one_line_talloc(const Vesk_Workspace_Changelist *ws_cl, bool *is_multi_line);

// Where one group of the grouped list falls, every position in the list's own coordinates. Only
// rows that meet the band are drawn; the rest are cursor moves, so the scroll range covers all.
struct Vesk_Gui_Group_Span {
    bool is_visible = false;    // some part meets the band; else nothing is drawn
    bool draws_header = false;  // the header meets the band (Ctrl+A and the menu work only then)
    float header_y = 0;
    float rows_y = 0;           // where row `start_index` goes
    int64_t start_index = 0;
    int64_t num_rows_drawn = 0;
    float end_y = 0;            // the cursor after the group
    bool needs_spacer = false;  // rows were skipped below the band: an empty item at end_y
};
Vesk_Gui_Group_Span vesk_gui_group_span_compute(float cursor_pos_y, float scroll_pos, float content_height,
                                                float header_height, float row_height, int64_t num_files,
                                                bool was_open);
