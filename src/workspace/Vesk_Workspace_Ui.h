// The GUI state that belongs to a workspace rather than to one window: the selection, the hovered
// file and changelist, the file to scroll to and the requests to open context menus, so every
// panel shows the same. Plain data and its operations; the panels that read and set it belong to
// the GUI. A client without GUI gives its workspace no such record.
//
// The selection is mirrored on the files: a file is in `selected_ws_files` exactly when its
// `ui_flags` carry SELECTED. The operations here keep list and flags in step; the file tree takes
// a node out of the selection before it destroys it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "store/Vesk_Changelist.h"
#include "workspace/Vesk_Workspace_File.h"

struct Vesk_Workspace;
struct Vesk_Workspace_Changelist;
struct Vesk_Project;
struct Vesk_Branch;

constexpr int64_t VESK_WORKSPACE_UI_PATH_BUFFER_SIZE = 1024;

enum class Vesk_Selection_Mode : uint8_t { SELECT_ONE = 0, SELECT = 1, DESELECT = 2, TOGGLE = 3 };

struct Vesk_Workspace_Ui {
    // The workspace folder for display and text fields: at most 1,023 bytes, then a zero byte.
    // The buffer is made on first use and kept.
    std::unique_ptr<char[]> workspace_path_buffer;
    int64_t workspace_path_length = 0;
    Vesk_Workspace_File *hovered_ws_file = nullptr;
    std::vector<Vesk_Workspace_File *> selected_ws_files;
    Vesk_Shelf_Id hovered_ws_file_shelf_id;  // the revision to show for the hovered file
    bool hovered_ws_file_is_history = false;  // the hovered row belongs to a history view
    Vesk_Workspace_File hovered_ws_file_not_available_locally;  // a row for an asset without file
    // The placeholder's own copy of its path: the project's path list moves when new paths sync,
    // while an open context menu still reads the placeholder.
    std::string hovered_ws_file_not_available_locally_path;
    int64_t hovered_ws_cl_id = -1;  // the workspace changelist under the mouse; -1 for none
    uint32_t hovered_cl_id = 0;
    Vesk_Workspace_File *scroll_to_ws_file = nullptr;
    Vesk_Shelf_Id history_selected_shelf_id;
    bool wants_open_ws_cl_context_menu = false;
    bool wants_open_ws_file_context_menu = false;
    bool wants_open_ws_context_menu = false;
};

std::string_view vesk_workspace_ui_get_path(const Vesk_Workspace_Ui &ui);
// Each operation below comes in two forms: on the GUI record itself, and on a workspace (doing
// nothing when it has no GUI record).

// Copies the path into the buffer, cut to 1,023 bytes.
void vesk_workspace_ui_set_path(Vesk_Workspace_Ui &ui, std::string_view path);
void vesk_workspace_ui_set_path(Vesk_Workspace *workspace, std::string_view path);
// Opens every folder above the file, then asks the files panel to scroll to it (null cancels).
void vesk_workspace_ui_set_scroll_to(Vesk_Workspace_Ui &ui, Vesk_Workspace_File *ws_file);
void vesk_workspace_ui_set_scroll_to(Vesk_Workspace *workspace, Vesk_Workspace_File *ws_file);
// Opens or closes a folder; with `recursive` also its child folders (which come before its files).
void vesk_workspace_file_ui_open(Vesk_Workspace_File *ws_file, bool open, bool recursive);
// A null file clears the selection whatever the mode.
void vesk_workspace_select(Vesk_Workspace_Ui &ui, Vesk_Workspace_File *ws_file, Vesk_Selection_Mode mode);
void vesk_workspace_select(Vesk_Workspace *workspace, Vesk_Workspace_File *ws_file, Vesk_Selection_Mode mode);
// The selection becomes the changelist's files, in its order.
void vesk_workspace_select_files(Vesk_Workspace_Ui &ui, const Vesk_Workspace_Changelist *ws_cl);
// Selects the children of a folder (and theirs) that sit in changelist `with_ws_cl_id` (any when
// negative), deleted ones only with `include_deleted`; a folder that does not qualify is not
// entered.
void vesk_workspace_select_children(Vesk_Workspace_Ui &ui, Vesk_Workspace_File *ws_file, int64_t with_ws_cl_id,
                                    bool include_deleted);
void vesk_workspace_select_children(Vesk_Workspace *workspace, Vesk_Workspace_File *ws_file, int64_t with_ws_cl_id,
                                    bool include_deleted);
// Stores the hovered file and, when no shelf is given, works out which revision to show for it:
// its workspace changelist's shelf when that changes the file, else the revision the workspace
// holds. `project` and `branch` are the workspace's in the client's replica (either may be null).
void vesk_workspace_set_hovered_ws_file(Vesk_Workspace_Ui &ui, const Vesk_Workspace *workspace, Vesk_Project *project,
                                        Vesk_Branch *branch, Vesk_Workspace_File *ws_file, Vesk_Shelf_Id shelf_id);
void vesk_workspace_set_hovered_ws_file(Vesk_Workspace *workspace, Vesk_Project *project, Vesk_Branch *branch,
                                        Vesk_Workspace_File *ws_file, Vesk_Shelf_Id shelf_id);
