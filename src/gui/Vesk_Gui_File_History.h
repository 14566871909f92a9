// The file history window's rules that need no window: a path's file name, the revisions its
// "Diff" submenu lists directly and under "Older", and when two revisions hold the same bytes.
// The window is opened with `vesk_file_window_open` (Vesk_Gui_Panels.h).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

struct Vesk_Gui_Session;
struct Vesk_Asset;
struct Vesk_Asset_Revision;

constexpr int64_t VESK_GUI_DIFF_MENU_DIRECT_ITEMS = 10;

// The part after the last '/' that is not the final character (a folder keeps its '/'); a path
// without one is its own name.
std::string_view vesk_gui_path_file_name(std::string_view path);

// Revision indexes (0 = oldest), newest first: the first ten stand in "Diff", the rest in "Older".
struct Vesk_Gui_Diff_Menu_Items {
    std::vector<int64_t> direct;
    std::vector<int64_t> older;
};
Vesk_Gui_Diff_Menu_Items vesk_gui_file_history_diff_items(int64_t revision_count);
// Same size and checksum: the label says "no differences".
bool vesk_gui_revision_has_no_differences(int64_t size, uint64_t checksum, int64_t other_size, uint64_t other_checksum);

// The popup "file-history-context-menu" on the selected revision.
void vesk_file_history_context_menu_render(Vesk_Gui_Session &session, const Vesk_Asset *asset,
                                           const Vesk_Asset_Revision *asset_revision);
