// The workspace's GUI state: path text, scroll request, open folders, selection and hover (see the
// header).
#include "workspace/Vesk_Workspace_Ui.h"

#include <algorithm>
#include <cstring>

#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_History.h"

using Ui_Flags = Vesk_Workspace_File_Ui_Flags;

// Yields an empty view until a path has been set for the first time. The view points into the
// record's own buffer, which later sets overwrite in place, so a kept view shows changed bytes
// after the next set.
std::string_view vesk_workspace_ui_get_path(const Vesk_Workspace_Ui &ui) {
    if (!ui.workspace_path_buffer) return {};
    return std::string_view(ui.workspace_path_buffer.get(), (size_t)ui.workspace_path_length);
}

void vesk_workspace_ui_set_path(Vesk_Workspace_Ui &ui, std::string_view path) {
    if (!ui.workspace_path_buffer)
        ui.workspace_path_buffer = std::make_unique<char[]>((size_t)VESK_WORKSPACE_UI_PATH_BUFFER_SIZE);
    // One byte is held back for the closing zero. A path of 2,000 bytes gives min(2000, 1023) =
    // 1023, so bytes 0 to 1022 are copied and the zero lands at index 1023, the last of the
    // buffer.
    size_t length = std::min(path.size(), (size_t)VESK_WORKSPACE_UI_PATH_BUFFER_SIZE - 1);
    std::memcpy(ui.workspace_path_buffer.get(), path.data(), length);
    ui.workspace_path_buffer[length] = 0;
    ui.workspace_path_length = (int64_t)length;
}

void vesk_workspace_ui_set_path(Vesk_Workspace *workspace, std::string_view path) {
    if (workspace->ui) vesk_workspace_ui_set_path(*workspace->ui, path);
}

void vesk_workspace_ui_set_scroll_to(Vesk_Workspace_Ui &ui, Vesk_Workspace_File *ws_file) {
    // The walk starts at the parent, so a folder given here is made visible but keeps its own open
    // or closed state. A null file skips the walk and only clears the request.
    if (ws_file)
        for (Vesk_Workspace_File *p = ws_file->parent; p; p = p->parent) p->transient_data.ui_flags |= Ui_Flags::OPEN;
    ui.scroll_to_ws_file = ws_file;
}

void vesk_workspace_ui_set_scroll_to(Vesk_Workspace *workspace, Vesk_Workspace_File *ws_file) {
    if (workspace->ui) vesk_workspace_ui_set_scroll_to(*workspace->ui, ws_file);
}

void vesk_workspace_file_ui_open(Vesk_Workspace_File *ws_file, bool open, bool recursive) {
    // Files are ignored, so OPEN is set or cleared here on folders alone.
    if (!ws_file->is_directory) return;
    if (open)
        ws_file->transient_data.ui_flags |= Ui_Flags::OPEN;
    else
        ws_file->transient_data.ui_flags &= (uint8_t)~Ui_Flags::OPEN;
    if (!recursive) return;
    for (Vesk_Workspace_File *child : ws_file->children) {
        // Leaving the loop at the first file relies on the order of `children`; a folder sorted
        // behind a file would keep its old state.
        if (!child->is_directory) break;  // folders come first
        vesk_workspace_file_ui_open(child, open, true);
    }
}

// =================================================================================================
// Selection
// =================================================================================================

static void selection_clear(Vesk_Workspace_Ui &ui) {
    // The flags are cleared by way of the list, so this must run before the list is emptied, and
    // the pointers in it must still be valid.
    for (Vesk_Workspace_File *ws_file : ui.selected_ws_files) ws_file->transient_data.ui_flags &= (uint8_t)~Ui_Flags::SELECTED;
    ui.selected_ws_files.clear();
}

static bool is_selected(const Vesk_Workspace_File *ws_file) {
    return (ws_file->transient_data.ui_flags & Ui_Flags::SELECTED) != 0;
}

void vesk_workspace_select(Vesk_Workspace_Ui &ui, Vesk_Workspace_File *ws_file, Vesk_Selection_Mode mode) {
    if (!ws_file) {
        selection_clear(ui);
        return;
    }
    // TOGGLE is turned into one of the two plain modes before the switch, so its own case below is
    // never reached and stands only to cover the enum.
    if (mode == Vesk_Selection_Mode::TOGGLE)
        mode = is_selected(ws_file) ? Vesk_Selection_Mode::DESELECT : Vesk_Selection_Mode::SELECT;
    switch (mode) {
    // Clearing first also drops the file's own flag, so the check in the next case lets it through
    // and it ends up as the only entry, even if it was selected before.
    case Vesk_Selection_Mode::SELECT_ONE: selection_clear(ui); [[fallthrough]];
    case Vesk_Selection_Mode::SELECT:
        // The flag stands in for a search of the list and keeps a file from being entered twice.
        if (is_selected(ws_file)) return;
        ws_file->transient_data.ui_flags |= Ui_Flags::SELECTED;
        ui.selected_ws_files.push_back(ws_file);
        return;
    case Vesk_Selection_Mode::DESELECT: {
        if (!is_selected(ws_file)) return;
        ws_file->transient_data.ui_flags &= (uint8_t)~Ui_Flags::SELECTED;
        std::vector<Vesk_Workspace_File *> &list = ui.selected_ws_files;
        // The last entry fills the gap, so removal does not keep the order: taking B out of A, B,
        // C, D leaves A, D, C. Going backwards means the entry moved into the gap has already been
        // looked at.
        for (size_t i = list.size(); i > 0; i--) {
            if (list[i - 1] != ws_file) continue;
            list[i - 1] = list.back();
            list.pop_back();
        }
        return;
    }
    case Vesk_Selection_Mode::TOGGLE: return;
    }
}

void vesk_workspace_select(Vesk_Workspace *workspace, Vesk_Workspace_File *ws_file, Vesk_Selection_Mode mode) {
    if (workspace->ui) vesk_workspace_select(*workspace->ui, ws_file, mode);
}

void vesk_workspace_select_files(Vesk_Workspace_Ui &ui, const Vesk_Workspace_Changelist *ws_cl) {
    selection_clear(ui);
    // Going through the select operation sets the flag along with each entry, and a file listed
    // twice is still entered once.
    for (Vesk_Workspace_File *ws_file : ws_cl->files) vesk_workspace_select(ui, ws_file, Vesk_Selection_Mode::SELECT);
}

// The given folder itself is not selected, only what lies below it. The existing selection is kept
// and added to.
void vesk_workspace_select_children(Vesk_Workspace_Ui &ui, Vesk_Workspace_File *ws_file, int64_t with_ws_cl_id,
                                    bool include_deleted) {
    if (!ws_file->is_directory) return;
    for (Vesk_Workspace_File *child : ws_file->children) {
        // A negative id turns this filter off. With id 3, a child in changelist 3 passes and one
        // in changelist 0 does not.
        bool in_changelist = with_ws_cl_id < 0 || child->transient_data.ws_cl_id == with_ws_cl_id;
        bool shown = include_deleted || child->transient_data.status != Vesk_Workspace_File_Status::DEL;
        if (!in_changelist || !shown) continue;
        vesk_workspace_select(ui, child, Vesk_Selection_Mode::SELECT);
        // The recursion comes after the filters, so a matching file below a folder that was
        // skipped is not found.
        if (child->is_directory) vesk_workspace_select_children(ui, child, with_ws_cl_id, include_deleted);
    }
}

void vesk_workspace_select_children(Vesk_Workspace *workspace, Vesk_Workspace_File *ws_file, int64_t with_ws_cl_id,
                                    bool include_deleted) {
    if (workspace->ui) vesk_workspace_select_children(*workspace->ui, ws_file, with_ws_cl_id, include_deleted);
}

// =================================================================================================
// Hover
// =================================================================================================

// The revision of the file's workspace changelist's shelf, when that changelist was shelved and
// its shelf changes the file.
static bool hovered_shelf_from_ws_cl(const Vesk_Workspace *workspace, Vesk_Project *project,
                                     const Vesk_Workspace_File *ws_file, Vesk_Shelf_Id &shelf_id) {
    const Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(workspace, ws_file->transient_data.ws_cl_id);
    // A changelist id of 0 marks a changelist without a shelf.
    if (!ws_cl || ws_cl->shelf_id.cl_id == 0) return false;
    Vesk_Shelf_Id ws_cl_shelf = ws_cl->shelf_id;  // the changelist record may move below
    Vesk_Changelist *cl = vesk_project_get_cl(project, ws_cl_shelf.cl_id);
    if (!cl) return false;
    // Once the changelist is no longer in the SHELVED state, its committed revision is taken,
    // without the check below that it changes this file.
    if (cl->state != Vesk_Changelist_State::SHELVED) {
        shelf_id = {cl->id, cl->committed_revision.revision};
        return true;
    }
    Vesk_Changelist_Revision *revision = vesk_project_load_cl_revision(project, cl, ws_cl_shelf.cl_revision);
    // A revision that can't be loaded counts as no answer, and the caller falls back to the
    // revision the workspace holds.
    if (!revision) return false;
    for (const Vesk_Asset_Change &change : revision->changes) {
        if (change.asset_id != ws_file->db_fs_data.asset_id) continue;
        shelf_id = ws_cl_shelf;
        return true;
    }
    return false;
}

void vesk_workspace_set_hovered_ws_file(Vesk_Workspace_Ui &ui, const Vesk_Workspace *workspace, Vesk_Project *project,
                                        Vesk_Branch *branch, Vesk_Workspace_File *ws_file, Vesk_Shelf_Id shelf_id) {
    // All three fields are written before any lookup, so each early return below leaves a matching
    // set and nothing of the previously hovered file.
    ui.hovered_ws_file = ws_file;
    ui.hovered_ws_file_shelf_id = shelf_id;
    ui.hovered_ws_file_is_history = shelf_id.cl_id != 0;
    // A given shelf is final and marks the row as history. Without one, the lookup needs a file
    // with an asset id, a project and a branch; otherwise the empty shelf id stays.
    if (shelf_id.cl_id != 0 || !ws_file || ws_file->db_fs_data.asset_id == 0 || !project || !branch) return;

    Vesk_Shelf_Id hovered;
    if (hovered_shelf_from_ws_cl(workspace, project, ws_file, hovered)) {
        ui.hovered_ws_file_shelf_id = hovered;
        return;
    }
    // This is reached only when the changelist's shelf gave no answer. If the asset or its
    // revision isn't found, the stored shelf id stays empty.
    const Vesk_Asset *asset = vesk_asset_db_get(branch, ws_file->db_fs_data.asset_id);
    if (!asset) return;
    auto [revision, number] = vesk_asset_get_revision_for_workspace(asset, workspace);
    if (revision) ui.hovered_ws_file_shelf_id = {revision->cl_id, revision->cl_revision};
}

void vesk_workspace_set_hovered_ws_file(Vesk_Workspace *workspace, Vesk_Project *project, Vesk_Branch *branch,
                                        Vesk_Workspace_File *ws_file, Vesk_Shelf_Id shelf_id) {
    if (workspace->ui) vesk_workspace_set_hovered_ws_file(*workspace->ui, workspace, project, branch, ws_file, shelf_id);
}
