// The file row and asset row with their tooltips: the look and text rules first, then the drawing
// and gestures.
#include "gui/Vesk_Gui_File_Row.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <string>

#include "app/Vesk_App.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client_Requests.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Lock.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_History.h"

// =================================================================================================
// Look
// =================================================================================================

bool vesk_gui_status_color(Vesk_Workspace_File_Status status, Vesk_Gui_Color &color) {
    // `color` is written only in the branches that return true, so a caller must test the result
    // before it reads the colour. The components are 8-bit values scaled to 0..1: the 149 of ADD
    // becomes about 0.584.
    switch (status) {
    case Vesk_Workspace_File_Status::ADD: color = {149 / 255.0f, 209 / 255.0f, 99 / 255.0f, 1}; return true;
    case Vesk_Workspace_File_Status::MOD: color = {117 / 255.0f, 172 / 255.0f, 206 / 255.0f, 1}; return true;
    case Vesk_Workspace_File_Status::DEL: color = {206 / 255.0f, 66 / 255.0f, 80 / 255.0f, 1}; return true;
    default: return false;
    }
}

// The revision's change of the asset; null when it has none (or there is no revision).
static const Vesk_Asset_Change *file_row_find_change(const Vesk_Changelist_Revision *revision, uint32_t asset_id) {
    // The null test lets callers hand over the result of file_row_other_latest without a check of
    // their own. The pointer returned points into `revision->changes`, so it holds only as long as
    // that list is left unchanged.
    if (!revision) return nullptr;
    for (const Vesk_Asset_Change &change : revision->changes)
        if (change.asset_id == asset_id) return &change;
    return nullptr;
}

// Compares the file's recorded size and checksum with the shelved change. A directory has no
// content to compare and counts as equal, so a directory with a change is drawn paler and reads
// "Shelved" in the tooltip.
static bool file_row_equals_change(const Vesk_Workspace_File *ws_file, const Vesk_Asset_Change &change) {
    const Vesk_Workspace_File_Fs_Data &fs = ws_file->db_fs_data.fs_data;
    return ws_file->is_directory || (change.size == fs.size && change.checksum == fs.checksum);
}

// The latest revision counts only when it is another one than the current.
static const Vesk_Changelist_Revision *file_row_other_latest(const Vesk_Changelist_Revision *current,
                                                             const Vesk_Changelist_Revision *latest) {
    // The test is on the pointers, not on the contents: two separate copies of the same revision
    // would count as different ones.
    return latest && latest != current ? latest : nullptr;
}

// Works out the row's look from the file's records and the options without touching ImGui. The
// early returns matter: a row without a colour, or without a change in the current revision,
// leaves before the shelf comparison and so keeps has_newer_shelf false.
Vesk_Gui_Ws_File_Look vesk_gui_ws_file_look(const Vesk_Workspace_File *ws_file, const Vesk_Gui_Ws_File_Options &options) {
    Vesk_Gui_Ws_File_Look look;
    bool is_open = (ws_file->transient_data.ui_flags & Vesk_Workspace_File_Ui_Flags::OPEN) != 0;
    if (ws_file->is_directory) look.glyph = is_open && !options.ignore_open_folder ? ICON_FOLDER_OPEN : ICON_FOLDER;
    else look.glyph = ICON_FILE;

    switch (ws_file->state) {
    case Vesk_Workspace_File_State::UPLOADING:
    case Vesk_Workspace_File_State::COMPUTING_CHECKSUM:
        look.has_progress = true;
        look.progress = ws_file->state_progress;
        break;
    // These two states fill the bar completely instead of reading state_progress. WAITING_UPLOAD
    // is not among the cases, so such a row has no bar and only its tooltip tells of the wait.
    case Vesk_Workspace_File_State::WAITING_SHELVING:
    case Vesk_Workspace_File_State::COMMITTING:
        look.has_progress = true;
        look.progress = 1.0f;
        break;
    default: break;
    }

    // The override replaces the file's own status for the colour and for the faded grey alike. As
    // NONE stands for "no override", an override cannot make a changed file look unchanged.
    Vesk_Workspace_File_Status status = options.override_status != Vesk_Workspace_File_Status::NONE
                                            ? options.override_status
                                            : ws_file->transient_data.status;
    if (vesk_gui_status_color(status, look.color)) {
        look.has_color = true;
    } else if (status == Vesk_Workspace_File_Status::NONE && options.none_status_displayed_faded) {
        // Reached only for NONE: a status that vesk_gui_status_color does not know keeps the
        // normal text colour even when the fading option is on.
        look.color = {127 / 255.0f, 127 / 255.0f, 127 / 255.0f, 1};
        look.has_color = true;
    }
    if (!look.has_color) return look;

    // A file whose content is exactly what is shelved is drawn paler.
    uint32_t asset_id = ws_file->db_fs_data.asset_id;
    const Vesk_Asset_Change *change = file_row_find_change(options.current_cl_revision, asset_id);
    if (!change) return look;
    // Only the alpha changes, so the hue still tells the status: an added file stays green, at 0.6
    // instead of 1. A grey NONE row is made paler in the same way.
    if (file_row_equals_change(ws_file, *change)) look.color.a = VESK_GUI_SHELVED_ALPHA;
    if (const Vesk_Changelist_Revision *latest =
            file_row_other_latest(options.current_cl_revision, options.latest_cl_revision)) {
        const Vesk_Asset_Change *latest_change = file_row_find_change(latest, asset_id);
        // A latest revision that no longer holds the asset counts as newer too, just as one with
        // another size or checksum does. With current and latest being the same revision this line
        // is not reached and the flag stays false.
        look.has_newer_shelf =
            !latest_change || latest_change->size != change->size || latest_change->checksum != change->checksum;
    }
    return look;
}

// =================================================================================================
// Label
// =================================================================================================

std::string_view vesk_gui_ws_file_label_talloc(const Vesk_Workspace *workspace, const Vesk_Workspace_File *ws_file,
                                               const Vesk_Gui_Ws_File_Options &options, bool has_newer_shelf) {
    // The marks are appended in a fixed order: lock, conflict, newer shelf, merges. The string is
    // local to this call, so what is returned has to be the temporary copy made at the end, and a
    // caller must not keep it beyond that storage's life.
    std::string label(options.display_relative_path ? ws_file->relative_path : ws_file->name);
    uint8_t lock_flags = ws_file->transient_data.lock_flags;
    if (lock_flags != 0) {
        // One lock icon at most is shown, and the first flag that matches decides: a file with
        // both LOCK_OWNER and LOCK_LOCAL gets the owner icon. Flags with neither of the two fall
        // through to the last one.
        label += " ";
        if (lock_flags & LOCK_OWNER) label += ICON_LOCK_OWNER;
        else if (lock_flags & LOCK_LOCAL) label += ICON_LOCK_REMOTE;
        else label += ICON_LOCK_ONLY_REMOTE;
    }
    if (workspace) {
        Vesk_Conflict_State conflict = vesk_conflict_db_get(workspace->conflict_db, ws_file).state;
        // The resolved states share one icon here; the tooltip is where ours, theirs and manual
        // are told apart.
        if (conflict == Vesk_Conflict_State::NEEDS_RESOLVING) label += " " ICON_NEEDS_RESOLVING;
        else if (conflict != Vesk_Conflict_State::NONE) label += " " ICON_RESOLVED;
    }
    if (has_newer_shelf || options.force_show_download_icon) label += " " ICON_SHELF_DOWNLOAD;
    if (workspace && ws_file->db_fs_data.asset_id != 0) {
        // An asset can have an entry in the map with an empty list, so finding the key is not
        // enough to draw the mark. The tooltip makes the same double test.
        auto found = workspace->merge_db.merges.find(ws_file->db_fs_data.asset_id);
        if (found != workspace->merge_db.merges.end() && !found->second.empty()) label += " " ICON_MERGED;
    }
    return vesk_tprint_string(label);
}

// =================================================================================================
// Tooltips
// =================================================================================================

static std::string_view conflict_state_text(Vesk_Conflict_State state) {
    switch (state) {
    case Vesk_Conflict_State::NEEDS_RESOLVING: return "Needs to be resolved";
    case Vesk_Conflict_State::RESOLVED_OURS: return "Resolved (Kept Ours)";
    case Vesk_Conflict_State::RESOLVED_THEIRS: return "Resolved (Got Theirs)";
    case Vesk_Conflict_State::RESOLVED_MANUAL: return "Resolved (Merged Manually)";
    // The empty text tells the caller to leave the "Conflict" line out, which covers NONE and
    // states without a wording here.
    default: return {};
    }
}

// Appends one line that compares three versions: the local file, the change in the current
// revision and the change in the latest one. Local content of checksum 7, a current change of 5
// and a latest change of 9 give "Shelved, local and remote changes"; with the local checksum at 5
// too, and equal sizes, it becomes "Shelved, remote changes".
static void tooltip_shelf_state(std::string &sb, const Vesk_Workspace_File *ws_file, const Vesk_Workspace *workspace,
                                uint32_t cl_id, const Vesk_Changelist_Revision *current,
                                const Vesk_Changelist_Revision *latest) {
    uint32_t asset_id = ws_file->db_fs_data.asset_id;
    const Vesk_Asset_Change *change = file_row_find_change(current, asset_id);
    // When both revisions are the same object, file_row_other_latest gives null and so does this
    // lookup, and none of the "remote changes" wordings can appear.
    const Vesk_Asset_Change *latest_change = file_row_find_change(file_row_other_latest(current, latest), asset_id);
    sb += "\n";
    if (!change) {
        sb += "Not Shelved";
        if (latest_change) sb += ", remote changes";
        return;
    }
    bool remote_differs =
        latest_change && (latest_change->size != change->size || latest_change->checksum != change->checksum);
    if (file_row_equals_change(ws_file, *change)) {
        sb += "Shelved";
        if (remote_differs) sb += ", remote changes";
    } else {
        sb += remote_differs ? "Shelved, local and remote changes" : "Shelved, local changes";
    }
    // The warning comes only for a file that sits in a workspace changelist, with an id of 1 or
    // more, whose shelf is another one than the tooltip's `cl_id`. A file that is not shelved has
    // already returned above and gets no warning.
    int64_t ws_cl_id = ws_file->transient_data.ws_cl_id;
    if (workspace && ws_cl_id >= 1) {
        const Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(workspace, ws_cl_id);
        if (ws_cl && ws_cl->shelf_id.cl_id != cl_id) sb += "\nWarning: Not in shelf's workspace changelist!";
    }
}

std::string_view vesk_gui_ws_file_tooltip_talloc(const Vesk_Workspace_File *ws_file, const Vesk_Gui_Session *session,
                                                 uint32_t cl_id, const Vesk_Changelist_Revision *current_cl_revision,
                                                 const Vesk_Changelist_Revision *latest_cl_revision) {
    std::string sb;
    vesk_print_append(sb, "Name: %", ws_file->name);
    const Vesk_Workspace *workspace = session ? session->workspace : nullptr;
    uint32_t asset_id = ws_file->db_fs_data.asset_id;
    // Size and checksum start as the local file's values and are replaced by the revision's only
    // when a `cl_id` is given. With `cl_id` 0 the Revision line names what the workspace holds,
    // while Size and Checksum still describe the file on disk as last recorded.
    int64_t size = ws_file->db_fs_data.fs_data.size;
    uint64_t checksum = ws_file->db_fs_data.fs_data.checksum;
    const Vesk_Branch *branch = nullptr;
    if (asset_id == 0) {
        sb += "\nId: N/A";
        sb += "\nRevision: N/A\nChangelist: N/A";
    } else {
        vesk_print_append(sb, "\nId: %", asset_id);
        if (session) branch = session->branch;
        const Vesk_Asset *asset = branch ? vesk_asset_db_get(branch, asset_id) : nullptr;
        std::pair<const Vesk_Asset_Revision *, uint32_t> found = {nullptr, 0};
        // A given changelist wins over the workspace. When neither lookup runs or finds anything,
        // `found` keeps its null pointer and the lines below read N/A.
        if (asset && cl_id != 0) found = vesk_asset_get_revision_for_cl(asset, cl_id);
        else if (asset && workspace) found = vesk_asset_get_revision_for_workspace(asset, workspace);
        if (found.first) {
            if (cl_id != 0) {
                size = found.first->size;
                checksum = found.first->checksum;
            }
            // `found.first` can be set only by the lookups above, which need a non-null asset, so
            // `asset` may be dereferenced here. The second number is the count of all the asset's
            // revisions: "3/5" is number 3 out of five.
            vesk_print_append(sb, "\nRevision: %/%", found.second, (int64_t)asset->revisions.size());
            vesk_print_append(sb, "\nChangelist: %", vesk_cl_id_tprint(found.first->cl_id));
        } else {
            sb += "\nRevision: N/A\nChangelist: N/A";
        }
    }
    vesk_print_append(sb, "\nSize: %", vesk_size_tprint(size));
    vesk_print_append(sb, "\nChecksum: %", checksum);
    // `branch` is set only for a nonzero asset id and a non-null session, so this test also covers
    // the uses of `session` inside. Moving the block out of it would break the call with a null
    // session.
    if (ws_file->transient_data.lock_flags != 0 && branch) {
        if (const Vesk_Lock *lock = vesk_lock_db_get(branch->lock_db, asset_id)) {
            vesk_print_append(sb, "\nLocks: %", vesk_lock_tprint(*lock, *session->user_db, 3));
            // An edit of a file another user holds: the server takes no commit of it.
            uint8_t flags = ws_file->transient_data.lock_flags;
            if ((flags & LOCK_REMOTE) && !(flags & LOCK_OWNER) && lock->owner != 0 &&
                ws_file->transient_data.status != Vesk_Workspace_File_Status::NONE)
                vesk_print_append(sb, "\nWarning: % holds its lock; your change cannot be committed until they give it to you.",
                                  vesk_user_db_get_username_or_email_to_print(*session->user_db, lock->owner));
        }
    }
    if (workspace && asset_id != 0) {
        auto merges = workspace->merge_db.merges.find(asset_id);
        if (merges != workspace->merge_db.merges.end() && !merges->second.empty()) {
            sb += "\nMerges: ";
            for (size_t i = 0; i < merges->second.size(); i++) {
                const Vesk_Merge &merge = merges->second[i];
                if (i > 0) sb += ", ";
                sb += vesk_cl_id_tprint(merge.cl_id);
                if (merge.type == Vesk_Merge_Type::CHERRY_PICK) sb += "(Cherry Picked)";
            }
        }
        auto conflict = workspace->conflict_db.conflicts.find(asset_id);
        // Unlike the label, this looks into the conflict map directly, and a missing entry simply
        // adds no line.
        if (conflict != workspace->conflict_db.conflicts.end()) {
            std::string_view text = conflict_state_text(conflict->second.state);
            if (!text.empty()) vesk_print_append(sb, "\nConflict: %", text);
        }
    }
    if (current_cl_revision)
        tooltip_shelf_state(sb, ws_file, workspace, cl_id, current_cl_revision, latest_cl_revision);
    switch (ws_file->state) {
    case Vesk_Workspace_File_State::WAITING_UPLOAD: sb += "\nWaiting to upload..."; break;
    case Vesk_Workspace_File_State::UPLOADING:
        vesk_print_append(sb, "\nUploading: %", vesk_percentage_tprint(ws_file->state_progress));
        break;
    case Vesk_Workspace_File_State::WAITING_SHELVING: sb += "\nWaiting to shelve..."; break;
    case Vesk_Workspace_File_State::COMMITTING: sb += "\nWaiting commit..."; break;
    case Vesk_Workspace_File_State::COMPUTING_CHECKSUM:
        vesk_print_append(sb, "\nChecksuming: %", vesk_percentage_tprint(ws_file->state_progress));
        break;
    default: break;
    }
    return vesk_tprint_string(sb);
}

// The asset must not be null. With `cl_id` 0 no revision is looked up: an asset with five
// revisions reads "Revision: 0/5" and has no Size or Checksum line.
std::string_view vesk_gui_asset_tooltip_talloc(const Vesk_Asset *asset, uint32_t cl_id) {
    std::string sb;
    std::pair<const Vesk_Asset_Revision *, uint32_t> found = {nullptr, 0};
    if (cl_id != 0) found = vesk_asset_get_revision_for_cl(asset, cl_id);
    // A changelist older than the asset's first name has no name to show.
    bool has_name = !asset->names.empty() && (cl_id == 0 || asset->names.front().cl_id <= cl_id);
    // If the first name came with changelist 12, a tooltip for changelist 9 has an empty name, and
    // the name lookup is not called at all for it. A `cl_id` of 0 skips the comparison, so having
    // any name is enough.
    std::string_view name = has_name ? vesk_asset_get_true_name_no_alloc(asset, cl_id) : std::string_view();
    vesk_print_append(sb, "Name: %\n", name);
    vesk_print_append(sb, "Id: %\n", asset->id);
    vesk_print_append(sb, "Revision: %/%\n", found.first ? found.second : 0u, (int64_t)asset->revisions.size());
    vesk_print_append(sb, "Changelist: %\n", vesk_cl_id_tprint(cl_id));
    if (found.first) {
        vesk_print_append(sb, "Size: %\n", vesk_size_tprint(found.first->size));
        vesk_print_append(sb, "Checksum: %\n", found.first->checksum);
    }
    return vesk_tprint_string(sb);
}

// The project's path record of the id; null outside the registry.
static const Vesk_Asset_Path *asset_path_record(const Vesk_Project *project, uint32_t asset_id) {
    return project ? vesk_project_get_asset_path(project, asset_id) : nullptr;
}

std::string_view vesk_gui_asset_id_tooltip_talloc(uint32_t asset_id, const Vesk_Project *project) {
    // An id outside the registry has no name to show.
    const Vesk_Asset_Path *record = asset_path_record(project, asset_id);
    std::string sb;
    vesk_print_append(sb, "Name: %\n", record ? std::string_view(record->name) : std::string_view());
    vesk_print_append(sb, "Id: %\n", asset_id);
    sb += "Revision: N/A\nChangelist: N/A\nSize: 0\nChecksum: 0\n";
    return vesk_tprint_string(sb);
}

void vesk_gui_asset_tooltip(const Vesk_Asset *asset, uint32_t cl_id) { gui_set_tooltip(vesk_gui_asset_tooltip_talloc(asset, cl_id)); }

void vesk_gui_asset_id_tooltip(uint32_t asset_id, const Vesk_Project *project) {
    gui_set_tooltip(vesk_gui_asset_id_tooltip_talloc(asset_id, project));
}

// =================================================================================================
// Drawing and gestures
// =================================================================================================

static void file_row_toggle_open(Vesk_Workspace_File *ws_file) {
    // The open state lives in the file's own flags, not in ImGui, so toggling means reading the
    // flag and passing on its opposite. Shift is read at the moment of the gesture.
    bool is_open = (ws_file->transient_data.ui_flags & Vesk_Workspace_File_Ui_Flags::OPEN) != 0;
    vesk_workspace_file_ui_open(ws_file, !is_open, ImGui::GetIO().KeyShift);
}

// Finds the row by pointer, not by name or id, in a linear scan. The -1 for a file outside the
// list makes file_row_click give up the range.
static int64_t file_row_index_of(std::span<Vesk_Workspace_File *const> list, const Vesk_Workspace_File *ws_file) {
    for (size_t i = 0; i < list.size(); i++)
        if (list[i] == ws_file) return (int64_t)i;
    return -1;
}

// Shift is tested before Ctrl, so both together add to the selection rather than toggle. The
// clicked row is selected before the range is worked out, so the click still counts when no anchor
// can be found.
static void file_row_click(Vesk_Workspace_Ui &ui, Vesk_Workspace_File *ws_file, const Vesk_Gui_Ws_File_Options &options) {
    ImGuiIO &io = ImGui::GetIO();
    Vesk_Selection_Mode mode = io.KeyShift  ? Vesk_Selection_Mode::SELECT
                               : io.KeyCtrl ? Vesk_Selection_Mode::TOGGLE
                                            : Vesk_Selection_Mode::SELECT_ONE;
    vesk_workspace_select(ui, ws_file, mode);
    if (options.list.empty() || !io.KeyShift) return;
    int64_t clicked = options.index_in_list >= 0 ? options.index_in_list : file_row_index_of(options.list, ws_file);
    int64_t anchor = options.last_selected_index_in_list;
    const std::vector<Vesk_Workspace_File *> &selected = ui.selected_ws_files;
    // The click has just been passed to vesk_workspace_select, so the row selected before it is
    // looked for one place before the end of the selection. With fewer than two entries there is
    // no earlier row and no range.
    if (anchor < 0 && options.can_search_last_selected_index && selected.size() >= 2)
        anchor = file_row_index_of(options.list, selected[selected.size() - 2]);
    if (clicked < 0 || anchor < 0) return;
    // The loop leaves both ends out, as the clicked row is already handled and the anchor is the
    // earlier selection. Anchor 3 and click 7 add rows 4, 5 and 6, and a click above the anchor
    // works the same through min and max. The size test keeps an index supplied by the caller from
    // running past the list.
    int64_t from = std::min(clicked, anchor), to = std::max(clicked, anchor);
    for (int64_t i = from + 1; i < to && i < (int64_t)options.list.size(); i++)
        vesk_workspace_select(ui, options.list[(size_t)i], Vesk_Selection_Mode::SELECT);
}

// Splits three ways: a folder toggles if the options allow it, a file opens with its default
// program, and Alt with a double click asks the client for a diff. A file without an asset id has
// nothing to diff against, so Alt does nothing there.
static void file_row_double_click(Vesk_Gui_Session &session, Vesk_Workspace_File *ws_file,
                                  const Vesk_Gui_Ws_File_Options &options) {
    const Vesk_Workspace *workspace = session.workspace;
    if (ws_file->is_directory) {
        if (options.allow_toggle_directories) file_row_toggle_open(ws_file);
        return;
    }
    if (!ImGui::GetIO().KeyAlt) {
        vesk_launch_open_default(session.app->preferences, vesk_tprint("%0%", workspace->path, ws_file->relative_path));
        return;
    }
    uint32_t asset_id = ws_file->db_fs_data.asset_id;
    if (asset_id == 0) return;
    // These hover fields must describe the row under the mouse, which is why vesk_gui_ws_file
    // records the hovered file before it handles the gestures. A history row diffs the shelf it
    // belongs to; the others go on to the revision the workspace holds.
    if (session.ui->hovered_ws_file_is_history) {
        vesk_client_queue_diff(session.client, asset_id, session.ui->hovered_ws_file_shelf_id, false, false);
        return;
    }
    const Vesk_Asset *asset = session.branch ? vesk_asset_db_get(session.branch, asset_id) : nullptr;
    if (!asset) return;
    const Vesk_Asset_Revision *revision = vesk_asset_get_revision_for_workspace(asset, workspace).first;
    if (!revision) return;
    vesk_client_queue_diff(session.client, asset_id, Vesk_Shelf_Id{revision->cl_id, revision->cl_revision}, false, false);
}

// Works in one of two scopes. In the changes panel without Shift it selects the files of the row's
// workspace changelist; otherwise it selects a folder and its children, where a file stands for
// its parent folder and a file without a parent does nothing. Existing selections are added to,
// not replaced.
static void file_row_select_all(const Vesk_Workspace *workspace, Vesk_Workspace_Ui &ui, Vesk_Workspace_File *ws_file,
                                const Vesk_Gui_Ws_File_Options &options) {
    if (!options.is_in_changes_panel || ImGui::GetIO().KeyShift) {
        Vesk_Workspace_File *folder = ws_file->is_directory ? ws_file : ws_file->parent;
        if (!folder) return;
        vesk_workspace_select(ui, folder, Vesk_Selection_Mode::SELECT);
        vesk_workspace_select_children(ui, folder, -1, false);
        return;
    }
    if (ws_file->transient_data.ws_cl_id < 1) return;
    const Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(workspace, ws_file->transient_data.ws_cl_id);
    if (!ws_cl) return;
    for (Vesk_Workspace_File *file : ws_cl->files) vesk_workspace_select(ui, file, Vesk_Selection_Mode::SELECT);
}

void vesk_gui_ws_file(Vesk_Workspace_File *ws_file, Vesk_Gui_Session &session, Vesk_Gui_Ws_File_Options options) {
    const Vesk_Workspace *workspace = session.workspace;
    // Leaves before PushID, so the ImGui stacks stay balanced. The helpers below rely on this test
    // and dereference the workspace and the GUI record without one of their own.
    if (!workspace || !session.ui) return;
    Vesk_Workspace_Ui &ui = *session.ui;
    // Rows share the "##ws-file" label, so the file's address on the ID stack is what keeps their
    // ImGui ids apart. It needs the PopID at the end on every path.
    ImGui::PushID(ws_file);
    Vesk_Gui_Ws_File_Look look = vesk_gui_ws_file_look(ws_file, options);

    ImVec2 start = ImGui::GetCursorPos();
    if (look.has_progress) {
        // The bar is drawn first and the cursor put back, so that the glyph and label land on top
        // of it. It comes before the colour and alpha are pushed and is therefore not affected by
        // them.
        ImGui::ProgressBar(look.progress, ImVec2(ImGui::GetContentRegionAvail().x, gui_style.ws_file_height), "");
        ImGui::SetCursorPos(start);
    }
    if (look.has_color)
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(look.color.r, look.color.g, look.color.b, look.color.a));
    if (options.render_faded) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.5f);

    // Lowers the glyph by half the padding; the same amount is taken off after SameLine, so that
    // the selectable starts at the top of the row.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + gui_style.ws_file_half_padding);
    ImGui::TextUnformatted(look.glyph.data(), look.glyph.data() + look.glyph.size());
    if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) file_row_toggle_open(ws_file);
    ImGui::SameLine();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - gui_style.ws_file_half_padding);

    // The label is data: drawn as the text of an unlabelled selectable, never as its label.
    std::string_view label = vesk_gui_ws_file_label_talloc(workspace, ws_file, options, look.has_newer_shelf);
    // Read before the gestures run, so this frame draws the selection as it was. The right-click
    // branch below uses the same value.
    bool selected = (ws_file->transient_data.ui_flags & Vesk_Workspace_File_Ui_Flags::SELECTED) != 0;
    ImVec2 label_pos = ImGui::GetCursorPos();
    ImGui::Selectable("##ws-file", selected, ImGuiSelectableFlags_AllowItemOverlap, ImVec2(0, gui_style.ws_file_height));
    // ImGui's hover queries refer to the last item submitted, so both have to be made here: after
    // the TextUnformatted below they would answer for the label text instead of the whole row.
    bool hovered = ImGui::IsItemHovered();
    bool tooltip = gui_is_item_hovered_for_tooltip();
    ImVec2 after = ImGui::GetCursorPos();
    // The cursor goes back to write the text over the selectable, and is then restored to `after`
    // so that the next row starts below this one.
    ImGui::SetCursorPos(ImVec2(label_pos.x, label_pos.y + gui_style.ws_file_half_padding));
    vesk_gui_font_check_text(label);
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
    vesk_gui_test_item("ws-file", label);
    ImGui::SetCursorPos(after);
    // The styles are popped before the tooltip is made, otherwise it would take on the row's
    // colour and half opacity.
    if (options.render_faded) ImGui::PopStyleVar();
    if (look.has_color) ImGui::PopStyleColor();

    if (hovered) {
        if (tooltip)
            gui_set_tooltip(vesk_gui_ws_file_tooltip_talloc(ws_file, &session, options.shelf_id.cl_id,
                                                            options.current_cl_revision, options.latest_cl_revision));
        vesk_workspace_set_hovered_ws_file(ui, workspace, session.project, session.branch, ws_file, options.shelf_id);
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left, false)) {
            file_row_click(ui, ws_file, options);
        } else if (ImGui::IsMouseClicked(ImGuiMouseButton_Right, false)) {
            // A right click on a row that is already selected keeps the selection: with five files
            // selected, the menu opens with all five still selected. Only an unselected row
            // replaces it.
            if (!selected) vesk_workspace_select(ui, ws_file, Vesk_Selection_Mode::SELECT_ONE);
            ui.wants_open_ws_file_context_menu = true;
            ui.hovered_ws_cl_id = options.ws_cl ? options.ws_cl->id : 0;
        }
        // ImGui reports the second press of a double click as a click as well, so in that frame
        // file_row_click has already run for this row.
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) file_row_double_click(session, ws_file, options);
        // Ctrl+A starts from the row under the mouse, not from the current selection, and fires
        // again on key repeat while held.
        if (ImGui::GetIO().KeyCtrl && ImGui::IsKeyPressed(GLFW_KEY_A, true)) file_row_select_all(workspace, ui, ws_file, options);
    }
    ImGui::PopID();
}

bool vesk_gui_asset(uint32_t asset_id, Vesk_Workspace_File_Status status, uint32_t cl_id, Vesk_Branch *branch,
                    Vesk_Project *project, bool show_outdated_shelf_icon) {
    // The asset id keeps the rows' ImGui ids apart, so the same asset listed twice under one
    // parent ID would give two rows with the same id.
    ImGui::PushID((int)asset_id);
    const Vesk_Asset_Path *record = asset_path_record(project, asset_id);
    // A folder is told only by the slash that ends its registry name: "textures/" gets the folder
    // glyph, "textures" the file one. An id without a record is drawn as a file.
    bool is_folder = record && !record->name.empty() && record->name.back() == '/';
    std::string_view glyph = is_folder ? ICON_FOLDER : ICON_FILE;
    Vesk_Gui_Color color;
    bool has_color = vesk_gui_status_color(status, color);
    // The alpha of 1 set by vesk_gui_status_color is dropped for the fixed asset alpha. `color` is
    // used only behind has_color, as it is not filled otherwise.
    if (has_color) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(color.r, color.g, color.b, VESK_GUI_ASSET_ALPHA));
    ImGui::TextUnformatted(glyph.data(), glyph.data() + glyph.size());
    ImGui::SameLine();

    const Vesk_Asset *asset = branch ? vesk_asset_db_get(branch, asset_id) : nullptr;
    std::string_view path;
    // An asset of the branch gets its path as of `cl_id`. Failing that the project's registry is
    // asked, but only for ids from 1 to last_asset_id; an id outside that range leaves the path
    // empty.
    if (asset && project) path = vesk_build_true_relative_path_talloc(asset_id, project, branch, cl_id, 0);
    else if (project && asset_id >= 1 && asset_id <= project->asset_path_db.last_asset_id)
        path = vesk_project_get_relative_path(project, asset_id);
    std::string_view label = show_outdated_shelf_icon ? path : vesk_tprint("% " ICON_SHELF_DOWNLOAD, path);

    ImVec2 label_pos = ImGui::GetCursorPos();
    ImGui::Selectable("##asset", false, ImGuiSelectableFlags_AllowItemOverlap, ImVec2(0, gui_style.ws_file_height));
    // Has to follow the selectable directly, as it asks about the last item. The result drives the
    // tooltip below and is also what the caller gets back.
    bool tooltip = gui_is_item_hovered_for_tooltip();
    ImVec2 after = ImGui::GetCursorPos();
    ImGui::SetCursorPos(label_pos);
    vesk_gui_font_check_text(label);
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
    vesk_gui_test_item("asset", label);
    ImGui::SetCursorPos(after);
    // Popped ahead of the tooltip so that its text does not take the status colour.
    if (has_color) ImGui::PopStyleColor();
    if (tooltip) {
        if (asset) vesk_gui_asset_tooltip(asset, cl_id);
        else vesk_gui_asset_id_tooltip(asset_id, project);
    }
    ImGui::PopID();
    return tooltip;
}
