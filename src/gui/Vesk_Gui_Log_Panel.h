// The Log panel's rules that need no window: the level names and colours of its rows, the text of
// a row, and which rows a view of the log shows. The panel itself is declared with the other
// panels (Vesk_Gui_Panels.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/Vesk_Log.h"

// "DEBUG", "INFO", "WARN", "ERROR"; "UNKNOWN" for any other value.
std::string_view vesk_gui_log_level_name(Vesk_Log_Level level);
// The text colour of a row of that level; false for INFO (and unknown values): the style's own.
bool vesk_gui_log_level_color(Vesk_Log_Level level, float rgba[4]);
// "[LEVEL] message", in temporary storage; the message is never read as a format.
std::string_view vesk_gui_log_row_talloc(Vesk_Log_Level level, std::string_view msg);

// Rows first..last (both included) of `count`: the top one under the scroll offset, then as many
// as fit and one more. Empty (last < first) for an empty log.
struct Vesk_Gui_Log_Range {
    int64_t first = 0;
    int64_t last = -1;
};
Vesk_Gui_Log_Range vesk_gui_log_visible_range(int64_t count, float scroll, float avail, float row_height);
