// The current client's view in the main window: the header bar above the panels (Get Latest, the
// branch button, Connect to Server while disconnected, and the workspace path field that also jumps
// to a file), and the client view itself, which titles the OS window after the workspace, calls the
// client's panels and context menus in a fixed order, opens the context menus the panels asked for
// and handles F5, Shift+F5 and F10. Neither keeps state of its own; the rules that need no window
// are plain procedures.
#pragma once

#include <cstdint>
#include <string_view>

struct Vesk_Gui_Session;
struct Vesk_Project;

// "Vesk - <e-mail>:<project>:<branch> [<current changelist>]" with " + [<id>]" for each changelist
// committed from the workspace beyond it; "Vesk - No Branch Set" without a branch. Temporary storage.
std::string_view vesk_gui_window_title_talloc(const Vesk_Gui_Session &session);
// How many committed changelists lie between the branch head and `current_cl_id`: counted from the
// head back through each previous committed changelist while its id is above `current_cl_id`.
int64_t vesk_gui_cls_behind(Vesk_Project *project, uint32_t head_cl_id, uint32_t current_cl_id);
// What the workspace path field does with the text entered: the field's new text (the workspace
// folder when the text lies outside it, a slash added to a folder's path) and the workspace-relative
// path to select (empty: nothing to select). `is_folder` tells whether a path names a folder.
struct Vesk_Gui_Path_Entry {
    std::string_view field_text;
    std::string_view relative_path;
    bool is_inside = false;
};
Vesk_Gui_Path_Entry vesk_gui_path_entry_talloc(std::string_view text, std::string_view workspace_path,
                                               bool (*is_folder)(std::string_view path));
