// Areas that several panels share: the panels are shown one at a time under a tab strip, one tab
// per open panel, whose close button closes the panel. A panel opened since the last frame comes to
// the top; the one on top stays there until another tab is clicked or it closes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct Vesk_Gui_Rect;

struct Vesk_Gui_Area_Panel {
    const char *title;  // the tab's label and the panel window's title
    bool *open;
};
struct Vesk_Gui_Area_Tabs {
    std::string shown;                    // the panel on top
    std::vector<std::string> open_before;  // the panels open at the last frame
    bool has_begun = false;                // the panels open at the first frame come up in order
};
// Draws the strip "`id`" at the top of `area` while two or more of `panels` are open, and returns
// the index of the panel to draw in `panel_area` (the area under the strip); -1 when none is open.
int64_t vesk_gui_area_tabs(const char *id, const Vesk_Gui_Rect &area, std::span<const Vesk_Gui_Area_Panel> panels,
                           Vesk_Gui_Area_Tabs &tabs, Vesk_Gui_Rect &panel_area);
