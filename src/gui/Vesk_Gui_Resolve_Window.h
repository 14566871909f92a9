// The Resolve Conflicts window's rules that need no window: which assets its list gains when it is
// handed files, and which rows of a long list are drawn. The window is opened with
// `vesk_gui_resolve_conflicts_window_open` (Vesk_Gui_Panels.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Appends, in order, the conflicted assets not listed yet (asset id 0 never).
void vesk_gui_resolve_add_asset_ids(std::vector<uint32_t> &listed, std::span<const uint32_t> conflicted);

// Rows start..end (both included) of `count` rows of one height; end < start for none.
struct Vesk_Gui_Resolve_Rows {
    int64_t start = 0;
    int64_t end = -1;
};
Vesk_Gui_Resolve_Rows vesk_gui_resolve_visible_rows(int64_t count, float scroll, float avail, float line_height);
