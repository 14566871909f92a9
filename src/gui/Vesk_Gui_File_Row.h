// The one row widget of every file list: `vesk_gui_ws_file` for a workspace file and
// `vesk_gui_asset` for an asset the workspace does not hold, with their tooltips. A row shows the
// file's type as a glyph, its local status as a text colour (paler when the local content is what
// is shelved), a bar behind it while it uploads or is hashed, and marks for locks, conflicts, a
// newer shelved version and pending merges; it carries the selection, context-menu, open, diff and
// select-all gestures. The rules that need no window (colour, alpha, marks, label and tooltip
// texts) are plain procedures beside the drawing ones.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "gui/Vesk_Gui_Style.h"
#include "store/Vesk_Changelist.h"
#include "workspace/Vesk_Workspace_File.h"

struct Vesk_Gui_Session;
struct Vesk_Workspace;
struct Vesk_Workspace_Changelist;
struct Vesk_Asset;
struct Vesk_Project;
struct Vesk_Branch;

// How a row is drawn; passed by value. Both indexes start at -1 (not given).
struct Vesk_Gui_Ws_File_Options {
    bool display_relative_path = false;
    Vesk_Workspace_File_Status override_status = Vesk_Workspace_File_Status::NONE;  // NONE: the file's own
    bool none_status_displayed_faded = false;  // a NONE file in grey rather than the text colour
    bool render_faded = false;                 // the whole row at half opacity
    bool force_show_download_icon = false;
    bool allow_toggle_directories = false;  // a double click opens or closes a folder
    bool ignore_open_folder = false;        // folders always show the closed glyph
    std::span<Vesk_Workspace_File *const> list;  // the whole list, for range selection
    int64_t index_in_list = -1;                  // -1: search `list`
    int64_t last_selected_index_in_list = -1;    // the range's anchor; -1: not given
    bool can_search_last_selected_index = false;
    Vesk_Shelf_Id shelf_id;  // {0, 0}: the workspace
    const Vesk_Changelist_Revision *current_cl_revision = nullptr;
    const Vesk_Changelist_Revision *latest_cl_revision = nullptr;
    bool is_in_changes_panel = false;
    const Vesk_Workspace_Changelist *ws_cl = nullptr;  // handed to the context menu
};

// Alpha of a file whose local content is exactly its shelved change, and of an asset row's colour.
constexpr float VESK_GUI_SHELVED_ALPHA = 0.6f;
constexpr float VESK_GUI_ASSET_ALPHA = 0.5f;

// The status colour (alpha 1); false, and no colour, for NONE or an unknown value.
bool vesk_gui_status_color(Vesk_Workspace_File_Status status, Vesk_Gui_Color &color);

// What a workspace file row looks like, before any mark of the workspace's records.
struct Vesk_Gui_Ws_File_Look {
    std::string_view glyph;
    bool has_color = false;
    Vesk_Gui_Color color;          // with its alpha, when has_color
    bool has_newer_shelf = false;  // the latest revision holds another version than the current one
    bool has_progress = false;     // a bar is drawn behind the row
    float progress = 0;
};
Vesk_Gui_Ws_File_Look vesk_gui_ws_file_look(const Vesk_Workspace_File *ws_file, const Vesk_Gui_Ws_File_Options &options);

// The row's text: name (or relative path) and its marks, in temporary storage.
std::string_view vesk_gui_ws_file_label_talloc(const Vesk_Workspace *workspace, const Vesk_Workspace_File *ws_file,
                                               const Vesk_Gui_Ws_File_Options &options, bool has_newer_shelf);

// The tooltip text of a workspace file; `cl_id` 0 shows the revision the workspace holds. The
// session may be null (no workspace, replica or locks to tell of).
std::string_view vesk_gui_ws_file_tooltip_talloc(const Vesk_Workspace_File *ws_file, const Vesk_Gui_Session *session,
                                                 uint32_t cl_id, const Vesk_Changelist_Revision *current_cl_revision,
                                                 const Vesk_Changelist_Revision *latest_cl_revision);
// Draws one row at the cursor, full width: the drawing writes the workspace's GUI record only
// (selection, hover, menu request, open folders).
void vesk_gui_ws_file(Vesk_Workspace_File *ws_file, Vesk_Gui_Session &session, Vesk_Gui_Ws_File_Options options);

// The asset tooltips, in temporary storage: a branch's asset at a changelist, and an id known only
// to the project's path registry.
std::string_view vesk_gui_asset_tooltip_talloc(const Vesk_Asset *asset, uint32_t cl_id);
std::string_view vesk_gui_asset_id_tooltip_talloc(uint32_t asset_id, const Vesk_Project *project);
void vesk_gui_asset_tooltip(const Vesk_Asset *asset, uint32_t cl_id);
void vesk_gui_asset_id_tooltip(uint32_t asset_id, const Vesk_Project *project);
// Draws one row for an asset without a workspace file; true while its tooltip shows.
bool vesk_gui_asset(uint32_t asset_id, Vesk_Workspace_File_Status status, uint32_t cl_id, Vesk_Branch *branch,
                    Vesk_Project *project, bool show_outdated_shelf_icon);
