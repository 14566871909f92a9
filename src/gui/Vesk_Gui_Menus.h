// What the GUI's verbs on files share: the entry lists of the context menus as pure functions of a
// small input record (which entries are present, which are enabled, and why not), the file action
// windows that confirm a delete, revert, lock or unlock over a checklist, the delete beneath the
// workspace root that those windows run, the ignore rules offered for a file, and the rules of the
// preferences window's numeric fields. The drawing is in Vesk_Gui_Context_Menus.cpp,
// Vesk_Gui_File_Actions.cpp and Vesk_Gui_Preferences.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/Vesk_Gui_Windows.h"
#include "store/Vesk_Changelist.h"

struct Vesk_Gui_Session;
struct Vesk_Gui_Frame;
struct Vesk_Project;
struct Vesk_Workspace;
struct Vesk_Workspace_Changelist;
struct Vesk_Workspace_File;
enum class Vesk_Workspace_File_Status : uint8_t;
enum class Vesk_Conflict_State : uint8_t;

// =================================================================================================
// Entry lists
// =================================================================================================
// An entry's id is its label path: the submenus above it and its own label, joined by '/' ("Copy/
// Full Path"). An entry whose label holds data (a changelist id, a tool's name) has a fixed id and
// gets its label when drawn. Entries not in the list are not drawn.

struct Vesk_Gui_Menu_Entry {
    std::string_view id;
    bool enabled = true;
    bool checked = false;
    std::string_view reason;  // why it is disabled; shown as its tooltip
};
using Vesk_Gui_Menu_Entries = std::vector<Vesk_Gui_Menu_Entry>;

// The entry of that id, or null when it is not present.
const Vesk_Gui_Menu_Entry *vesk_gui_menu_find(const Vesk_Gui_Menu_Entries &entries, std::string_view id);

// Drawing an entry of the list (nothing when it is not present): its label is the id's last part
// unless given, drawn as text, never read as a format or an ImGui id; a disabled entry shows its
// reason as tooltip. Recorded for the frame description under its id. True when chosen (an item)
// or open (a submenu, to be ended with ImGui::EndMenu).
bool vesk_gui_menu_item(const Vesk_Gui_Menu_Entries &entries, std::string_view id, std::string_view label = {});
bool vesk_gui_menu_begin(const Vesk_Gui_Menu_Entries &entries, std::string_view id, std::string_view label = {});
// An item made from data (a changelist's label, a tag), recorded under `id`.
bool vesk_gui_menu_data_item(std::string_view id, std::string_view label, bool enabled = true);
void vesk_gui_copy_to_clipboard(std::string_view text);

// Asks "Replace Local Changes?" with `text` (Cancel is the default); `action` runs on "Continue",
// for the same session only.
void vesk_gui_confirm_replace(Vesk_Gui_Session &session, std::string_view text,
                              std::function<void(Vesk_Gui_Session &session)> action);
// The workspace changelist of the last right click, while it still exists (null otherwise).
const Vesk_Workspace_Changelist *vesk_gui_hovered_ws_cl(const Vesk_Gui_Session &session);
// Some file of a workspace changelist has a local change (added, modified or deleted).
bool vesk_gui_workspace_has_local_changes(const Vesk_Workspace *workspace);
// Unshelves (the files of `asset_ids`, or all), asking first when a shelved file has a local change.
void vesk_gui_unshelve_asking(Vesk_Gui_Session &session, Vesk_Shelf_Id shelf_id, std::span<const uint32_t> asset_ids);
// One diff request per modified file against the revision the workspace holds of it.
void vesk_gui_diff_all_with_changes(Vesk_Gui_Session &session, std::span<Vesk_Workspace_File *const> ws_files);
// The relative paths of the files, for a request that names files by path.
std::vector<std::string> vesk_gui_paths_of(std::span<Vesk_Workspace_File *const> ws_files);

constexpr std::string_view VESK_GUI_REASON_OFFLINE = "Not connected to the server.";

// What the file context menu needs to know of the hovered file and its surroundings.
struct Vesk_Gui_File_Menu_Input {
    bool not_available_locally = false;  // a changelist's asset the workspace does not hold
    bool exists_on_disk = true;          // something is at the file's full path
    bool is_folder = false;
    uint32_t asset_id = 0;
    Vesk_Workspace_File_Status status{};
    Vesk_Conflict_State conflict_state{};
    bool has_merges = false;
    bool allow_commit = true;
    int64_t should_be_in_ws_cl_id = 0;
    bool shelf_menu = false;      // the "Shelf" submenu is drawn (its rules need the project)
    bool shelf_unshelve = false;  // with "Unshelve"
    bool shelf_remove = false;    // with "Remove From Shelf"
    bool belongs_in_ws_cl = false;
    uint8_t lock_flags = 0;
    bool authenticated = false;
    int64_t num_selected = 0;
    bool diff_available = false;
    bool is_rule_file = false;  // ".vesk_ignore" or ".vesk_locks" at the root
};
Vesk_Gui_Menu_Entries vesk_gui_file_menu_entries(const Vesk_Gui_File_Menu_Input &in);

// The workspace changelist context menu.
struct Vesk_Gui_Ws_Cl_Menu_Input {
    bool is_shelved = false;
    bool no_longer_shelf = false;  // its shelf was committed (or deleted) since
    int64_t num_files = 0;
    bool is_default = false;
    int64_t num_ws_cls = 0;
    bool can_destroy = false;  // by the user: not the default, or the only one
    int64_t num_conflicts = 0;  // its files in conflict, resolved or not
    int64_t num_lockable = 0;   // its files on the server the user neither holds nor waits for
    int64_t num_locked = 0;     // its files the user holds or waits for
};
Vesk_Gui_Menu_Entries vesk_gui_ws_cl_menu_entries(const Vesk_Gui_Ws_Cl_Menu_Input &in);

// The history's changelist context menu (its "Switch To" submenus are drawn per branch).
struct Vesk_Gui_Cl_Menu_Input {
    bool cl_known = false;
    bool authenticated = false;
    bool on_ws_branch = false;       // committed on the workspace's branch
    bool is_ws_branch_root = false;  // the workspace branch starts at it
    bool has_tags = false;
};
Vesk_Gui_Menu_Entries vesk_gui_cl_menu_entries(const Vesk_Gui_Cl_Menu_Input &in);

// =================================================================================================
// Ignore rules offered for a file
// =================================================================================================

// The text with '\\', '*', '?', '[', '#' and a leading '!' escaped by a backslash, so that a rule
// line made of it matches exactly that name.
std::string vesk_gui_ignore_escape(std::string_view text);
// The rules in menu order: the path, "path*" (files), "*name", "*.ext" (files with an extension;
// a dot-file has none). A folder's path and name keep their trailing '/'.
std::vector<std::string> vesk_gui_ignore_rules(std::string_view relative_path, std::string_view name, bool is_folder);

// =================================================================================================
// Preferences
// =================================================================================================

constexpr float VESK_GUI_FONT_SCALE_MIN = 0.5f;
constexpr float VESK_GUI_FONT_SCALE_MAX = 4.0f;
constexpr int16_t VESK_GUI_FRAMERATE_MIN = 30;
constexpr int16_t VESK_GUI_FRAMERATE_MAX = 999;

// The font scale a typed text applies: empty, unreadable or not above 0 is 0 (automatic), else the
// leading number brought into [0.5, 4].
float vesk_gui_font_scale_from_text(std::string_view text);
// The framerate a typed text applies: empty or "auto" is 0 (the monitor's); a whole signed 16-bit
// number is brought into [30, 999] (0 or below: 0). False for any other text: nothing changes.
bool vesk_gui_framerate_from_text(std::string_view text, int16_t &framerate);
// A stored framerate brought into range (0 stays 0).
int16_t vesk_gui_framerate_clamp(int16_t framerate);

// =================================================================================================
// File action windows
// =================================================================================================

struct Vesk_Gui_File_Action_Window;
using Vesk_Gui_File_Action_Proc = void (*)(Vesk_Gui_File_Action_Window *window, Vesk_Gui_Session &session,
                                           bool *should_close);

struct Vesk_Gui_File_Action {
    std::string label;  // empty: no button
    Vesk_Gui_File_Action_Proc proc = nullptr;
    bool is_disabled = false;
};

enum class Vesk_Gui_Check_State : uint8_t { NONE = 0, SOME = 1, ALL = 2 };

// One row: the file is found again by its path every frame, so a row outlives the file's node.
struct Vesk_Gui_File_Action_Row {
    std::string relative_path;
    bool checked = true;
};

struct Vesk_Gui_File_Action_Window {
    Vesk_Client_Window client_window;
    Vesk_Gui_Check_State selected = Vesk_Gui_Check_State::NONE;
    std::vector<Vesk_Gui_File_Action_Row> rows;
    int64_t num_selected = 0;
    int64_t highlighted_index = -1;
    bool go_to_highlighted_index = false;
    Vesk_Gui_File_Action actions[3];
    std::string warning_msg;
    bool action_requires_authentication = false;
    bool disable_reconcile = false;
};

// Null when the workspace's GUI selection is empty; an open window of that title (and session)
// gets the newly selected files appended as checked rows.
Vesk_Gui_File_Action_Window *vesk_gui_file_action_window_open(Vesk_Gui_Session &session, std::string_view window_title,
                                                              bool disable_reconcile);
void vesk_gui_file_action_window_render(Vesk_Window *window, Vesk_Gui_Frame &frame);
void vesk_gui_file_action_window_close(Vesk_Window *window);
// The highlight follows the checked rows: to the row of `relative_path` (-1 when not listed), to
// the next checked row after the highlighted one (wrapping), or to the first checked row.
void vesk_gui_file_action_highlight(Vesk_Gui_File_Action_Window *window, std::string_view relative_path);
void vesk_gui_file_action_highlight_next(Vesk_Gui_File_Action_Window *window);
// The header checkbox: all rows checked unless all were, then none.
void vesk_gui_file_action_toggle_all(Vesk_Gui_File_Action_Window *window);
// A row's check changed (by its box, or `by_text`: a click on its path).
void vesk_gui_file_action_row_changed(Vesk_Gui_File_Action_Window *window, int64_t index, bool by_text);

void vesk_gui_delete_window_open(Vesk_Gui_Session &session);
void vesk_gui_revert_window_open(Vesk_Gui_Session &session);
void vesk_gui_lock_window_open(Vesk_Gui_Session &session);
void vesk_gui_unlock_window_open(Vesk_Gui_Session &session);

// Deletes the checked rows' files and folders beneath `root` (a folder path ending in '/'): each
// path is reached from the root without following links; a link is removed as a link; a folder's
// content goes first, except the unchecked rows inside it, which stay with the folders above
// them. The root and anything in a ".vesk/" or ".vesk_server/" folder are refused. Every failure
// is logged (ERROR); the number of failures is returned.
int64_t vesk_gui_delete_rows(std::string_view root, std::span<const Vesk_Gui_File_Action_Row> rows);
