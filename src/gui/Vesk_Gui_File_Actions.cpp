// The file action windows: "Delete Files...", "Revert Changes...", "Lock Assets..." and "Unlock
// Assets...". Each lists the files that were selected when it was opened (opening it again appends
// the newly selected ones) with a checkbox each, and acts on the checked rows only. Rows keep
// relative paths, not nodes: a file's node may be rebuilt or destroyed while the window is open.
// The delete here never follows a link and never leaves the workspace root.
#include <dirent.h>
#include <fcntl.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client_Requests.h"
#include "gui/Vesk_Gui_Frame.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Menus.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "wire/Vesk_Connection.h"
#include "workspace/Vesk_Merge_Db.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Ui.h"
#include "workspace/Vesk_Workspace_Write.h"

// =================================================================================================
// Delete beneath the root
// =================================================================================================

static bool is_vesk_folder_name(std::string_view name) {
    // One trailing slash is dropped first, so ".vesk/" and a bare ".vesk" both match. Case is
    // ignored for ASCII letters, so ".Vesk" counts too.
    if (!name.empty() && name.back() == '/') name.remove_suffix(1);
    return vesk_string_equals_ascii_nocase(name, ".vesk") || vesk_string_equals_ascii_nocase(name, ".vesk_server");
}

// Tests each component by itself, so a match is found at any depth: "art/.vesk/db" is cut into
// "art", ".vesk" and "db" and matches at the second. "my.vesk" does not match, and neither does an
// empty component.
static bool path_has_vesk_folder(std::string_view relative_path) {
    size_t start = 0;
    while (start < relative_path.size()) {
        size_t slash = relative_path.find('/', start);
        size_t end = slash == std::string_view::npos ? relative_path.size() : slash;
        if (is_vesk_folder_name(relative_path.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

// Shared by the whole recursion of one `vesk_gui_delete_rows` call. The span refers to the
// caller's rows, unchecked ones included, because those are what `keeps` looks for.
struct Delete_Context {
    std::span<const Vesk_Gui_File_Action_Row> rows;
    int64_t failures = 0;
};

// An unchecked row at `relative_path` (exact), or below it when it is a folder path.
static bool keeps(const Delete_Context &ctx, std::string_view relative_path, bool below) {
    // With `below`, the path must end in "/": "a/b/" then covers "a/b/c.txt" but not "a/bc.txt".
    // Only the rows are asked, not the disk, so an unchecked row holds its folder even when its
    // file is already gone.
    for (const Vesk_Gui_File_Action_Row &row : ctx.rows) {
        if (row.checked) continue;
        std::string_view kept = row.relative_path;
        if (kept == relative_path) return true;
        if (below && kept.size() > relative_path.size() && kept.starts_with(relative_path)) return true;
    }
    return false;
}

// Counts and logs one failure without stopping: the callers go on with the next entry or row.
// `error` is an errno value.
static void delete_failed(Delete_Context &ctx, std::string_view relative_path, int error) {
    ctx.failures++;
    vesk_log(Vesk_Log_Level::ERROR, "Failed to delete %: %", relative_path, strerror(error));
}

// Empties the folder `name` of `parent_fd` (at `folder_path`, ending in '/') of everything no
// unchecked row needs, then removes it when nothing is left.
static void delete_folder_at(Delete_Context &ctx, int parent_fd, const std::string &name, const std::string &folder_path) {
    // The open fails if the entry became a link or a file since the caller looked at it, so the
    // recursion does not descend through a link. A folder already gone is the wanted result, not a
    // failure.
    int fd = openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) delete_failed(ctx, folder_path, errno);
        return;
    }
    // `closedir` also closes the descriptor given to `fdopendir`, while `fd` is still needed below
    // to look at, enter and unlink the children. The stream therefore gets a duplicate, which must
    // be closed by hand when `fdopendir` fails.
    int list_fd = dup(fd);
    DIR *dir = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
    if (!dir) {
        delete_failed(ctx, folder_path, errno);
        if (list_fd >= 0) close(list_fd);
        close(fd);
        return;
    }
    // The names are collected before anything is removed, because what `readdir` returns for
    // entries removed during a listing is unspecified. Closing the stream early also leaves one
    // open descriptor, not two, for each level of the recursion.
    std::vector<std::string> names;
    while (dirent *entry = readdir(dir)) {
        std::string_view child = entry->d_name;
        if (child != "." && child != "..") names.emplace_back(child);
    }
    closedir(dir);
    bool kept_any = false;
    for (const std::string &child : names) {
        struct stat st;
        // A link is examined itself: a link to a folder is not a directory here and is unlinked
        // like a file, with its target left alone.
        if (fstatat(fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) delete_failed(ctx, folder_path + child, errno);
            continue;
        }
        bool is_dir = S_ISDIR(st.st_mode);
        std::string child_path = folder_path + child + (is_dir ? "/" : "");
        if (is_dir && is_vesk_folder_name(child)) {
            kept_any = true;
            continue;
        }
        // An unchecked folder row keeps its contents without being entered; only a checked row of
        // its own can still remove something inside it.
        if (keeps(ctx, child_path, false)) {
            kept_any = true;
            continue;
        }
        if (is_dir) {
            delete_folder_at(ctx, fd, child, child_path);
            // With "a/" checked and "a/b/c.txt" unchecked, "a/b/" is entered and c.txt skipped.
            // This test then finds the row below "a/b/", so "a/" is not removed either.
            if (keeps(ctx, child_path, true)) kept_any = true;
        } else if (unlinkat(fd, child.c_str(), 0) != 0 && errno != ENOENT) {
            delete_failed(ctx, child_path, errno);
        }
    }
    close(fd);
    // Keeping something on purpose is no failure. A child that could not be removed is different:
    // its folder is still tried, fails as not empty and is counted too, so one such file "a/b/x"
    // under a checked "a/" adds three failures.
    if (kept_any) return;
    if (unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) delete_failed(ctx, folder_path, errno);
}

// Returns the number of failures; a row already gone counts as done. Pass the unchecked rows too,
// since they mark what stays inside a checked folder. If "a/" and "a/x.txt" are both checked, the
// first removes the file and the second finds nothing to do.
int64_t vesk_gui_delete_rows(std::string_view root, std::span<const Vesk_Gui_File_Action_Row> rows) {
    Delete_Context ctx{rows};
    for (const Vesk_Gui_File_Action_Row &row : rows) {
        if (!row.checked) continue;
        std::string_view path = row.relative_path;
        // An empty path or "/" would name the workspace folder itself. A refused row counts as a
        // failure and the remaining rows still run.
        if (path.empty() || path == "/" || path_has_vesk_folder(path)) {
            ctx.failures++;
            vesk_log(Vesk_Log_Level::ERROR, "Refused to delete \"%\": the workspace folder and its \".vesk/\" and "
                     "\".vesk_server/\" folders are never deleted", path);
            continue;
        }
        // "a/b/" becomes "a/b", from which `rfind` below takes the name "b"; with the slash left
        // on, the name would be empty.
        std::string_view file_path = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
        std::string reason;
        int parent_fd = vesk_ws_open_parent_folder(root, file_path, false, reason);
        if (parent_fd < 0) {
            if (errno == ENOENT) continue;  // already gone with its folder
            ctx.failures++;
            vesk_log(Vesk_Log_Level::ERROR, "Failed to delete %: %", path, reason);
            continue;
        }
        size_t slash = file_path.rfind('/');
        std::string name(slash == std::string_view::npos ? file_path : file_path.substr(slash + 1));
        struct stat st;
        if (fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) delete_failed(ctx, path, errno);
        } else if (S_ISDIR(st.st_mode)) {
            // The kind found on disk decides, not the slash in the row's path. The slash is put
            // back because the child paths and the prefix test of `keeps` are built on it.
            delete_folder_at(ctx, parent_fd, name, std::string(file_path) + "/");
        } else if (unlinkat(parent_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
            delete_failed(ctx, path, errno);
        }
        close(parent_fd);
    }
    return ctx.failures;
}

// =================================================================================================
// Rows and highlight
// =================================================================================================

static int64_t num_rows(const Vesk_Gui_File_Action_Window *window) { return (int64_t)window->rows.size(); }

// A path that is not listed clears the highlight. The scrolling is left to `render_rows`, because
// ImGui scrolls the child window being drawn; the flag waits there until a row is highlighted.
void vesk_gui_file_action_highlight(Vesk_Gui_File_Action_Window *window, std::string_view relative_path) {
    window->highlighted_index = -1;
    for (int64_t i = 0; i < num_rows(window); i++)
        if (window->rows[i].relative_path == relative_path) window->highlighted_index = i;
    window->go_to_highlighted_index = true;
}

// Moves the highlight to the next checked row, wrapping at the end, or to the first checked row
// when there is no highlight. With five rows, 1 and 3 checked and the highlight on 3, it tries 4,
// 0 and 1 and stops at 1.
void vesk_gui_file_action_highlight_next(Vesk_Gui_File_Action_Window *window) {
    int64_t n = num_rows(window);
    if (window->highlighted_index >= n) window->highlighted_index = -1;
    if (window->highlighted_index < 0) {
        for (int64_t i = 0; i < n; i++)
            if (window->rows[i].checked) {
                window->highlighted_index = i;
                return;
            }
        return;
    }
    int64_t from = window->highlighted_index;
    for (int64_t step = 1; step < n; step++) {
        int64_t i = (from + step) % n;
        if (window->rows[i].checked) {
            window->highlighted_index = i;
            return;
        }
    }
    // No other row is checked: the current one keeps the highlight only while it is checked
    // itself.
    if (!window->rows[from].checked) window->highlighted_index = -1;
}

void vesk_gui_file_action_toggle_all(Vesk_Gui_File_Action_Window *window) {
    // Both NONE and SOME lead to all rows checked; only ALL clears them. The highlight is moved
    // last because it reads the new check marks, and after clearing it ends at -1.
    bool check = window->selected != Vesk_Gui_Check_State::ALL;
    for (Vesk_Gui_File_Action_Row &row : window->rows) row.checked = check;
    window->num_selected = check ? num_rows(window) : 0;
    window->selected = check ? Vesk_Gui_Check_State::ALL : Vesk_Gui_Check_State::NONE;
    vesk_gui_file_action_highlight_next(window);
}

// Call it once after a row's `checked` has really changed, since `num_selected` moves by one each
// time. Ticking the box leaves the highlight alone unless this is the first checked row; clicking
// the text moves it here.
void vesk_gui_file_action_row_changed(Vesk_Gui_File_Action_Window *window, int64_t index, bool by_text) {
    if (window->rows[index].checked) {
        window->num_selected++;
        if (by_text || window->num_selected == 1) window->highlighted_index = index;
    } else {
        window->num_selected--;
        if (window->num_selected == 0 || window->highlighted_index == index) vesk_gui_file_action_highlight_next(window);
    }
}

// =================================================================================================
// Opening
// =================================================================================================

Vesk_Gui_File_Action_Window *vesk_gui_file_action_window_open(Vesk_Gui_Session &session, std::string_view window_title,
                                                              bool disable_reconcile) {
    // On null nothing was opened or changed. `set_action` accepts null, so the openers below pass
    // the result straight on.
    Vesk_Workspace_Ui *ui = session.workspace ? session.ui : nullptr;
    if (!ui || ui->selected_ws_files.empty() || !vesk_window_registry) return nullptr;
    // The session is part of the identity: a window never acts for another workspace.
    int64_t session_id = session.status.session_id;
    // ImGui takes the part from "###" on as the window's identity, so two sessions can show the
    // same caption in separate windows.
    std::string title = vesk_print("%###file-action-%-%", window_title, window_title, session_id);
    auto *window = vesk_window_create<Vesk_Gui_File_Action_Window>(*vesk_window_registry, title, true);
    // Only a fresh window has no session yet. One opened again keeps its rows, check marks and
    // highlight.
    bool is_new = window->client_window.client_session_id < 0;
    if (is_new) {
        window->client_window.client_session_id = session_id;
        window->client_window.window.render = vesk_gui_file_action_window_render;
        window->client_window.window.close = vesk_gui_file_action_window_close;
        window->disable_reconcile = disable_reconcile;
        window->highlighted_index = -1;
    }
    for (Vesk_Workspace_File *ws_file : ui->selected_ws_files) {
        bool listed = false;
        // A path already listed is not added again and keeps its check mark, even when it was
        // unchecked. New rows start checked, so `num_selected` must grow with each.
        for (const Vesk_Gui_File_Action_Row &row : window->rows) listed = listed || row.relative_path == ws_file->relative_path;
        if (listed) continue;
        window->rows.push_back({std::string(ws_file->relative_path), true});
        window->num_selected++;
    }
    return window;
}

static void set_action(Vesk_Gui_File_Action_Window *window, std::string_view warning, std::string_view label,
                       Vesk_Gui_File_Action_Proc proc, bool requires_authentication) {
    if (!window) return;
    // Only the first action slot is filled; the render loop skips slots whose label is empty.
    window->warning_msg.assign(warning);
    window->actions[0].label.assign(label);
    window->actions[0].proc = proc;
    window->action_requires_authentication = requires_authentication;
}

// The checked rows' files as the tree holds them now (rows whose file is gone are left out).
static std::vector<Vesk_Workspace_File *> checked_files(const Vesk_Gui_Session &session, const Vesk_Gui_File_Action_Window *window) {
    std::vector<Vesk_Workspace_File *> files;
    for (const Vesk_Gui_File_Action_Row &row : window->rows) {
        if (!row.checked) continue;
        Vesk_Workspace_File *ws_file = vesk_ws_file_db_get_as_named(session.workspace->ws_file_db, row.relative_path);
        if (ws_file) files.push_back(ws_file);
    }
    return files;
}

// The files are deleted here, once, on the click: the workspace's watcher then brings the change in.
static void delete_action(Vesk_Gui_File_Action_Window *window, Vesk_Gui_Session &session, bool *should_close) {
    *should_close = true;
    int64_t failures = vesk_gui_delete_rows(session.workspace->path, window->rows);
    if (failures > 0) vesk_log(Vesk_Log_Level::ERROR, "% of the files and folders could not be deleted; see the lines above", failures);
}

static void revert_action(Vesk_Gui_File_Action_Window *window, Vesk_Gui_Session &session, bool *should_close) {
    *should_close = true;
    std::vector<std::string> paths = vesk_gui_paths_of(checked_files(session, window));
    vesk_client_queue_revert_files(session.client, paths, false);
}

static void lock_action(Vesk_Gui_File_Action_Window *window, Vesk_Gui_Session &session, bool *should_close) {
    *should_close = true;
    vesk_client_queue_request_lock(session.client, checked_files(session, window), Vesk_Lock_Request_Type::MANUAL);
}

static void unlock_action(Vesk_Gui_File_Action_Window *window, Vesk_Gui_Session &session, bool *should_close) {
    *should_close = true;
    // Files with asset id 0 have no asset to name in the request and are left out.
    std::vector<uint32_t> asset_ids;
    for (const Vesk_Workspace_File *ws_file : checked_files(session, window))
        if (ws_file->db_fs_data.asset_id != 0) asset_ids.push_back(ws_file->db_fs_data.asset_id);
    vesk_client_queue_request_unlock(session.client, asset_ids);
}

void vesk_gui_delete_window_open(Vesk_Gui_Session &session) {
    // The last argument is false because deleting works on the local disk and needs no connection;
    // reverting passes true and stays disabled while offline.
    set_action(vesk_gui_file_action_window_open(session, "Delete Files...", true),
               "Are you sure you want to delete the following files? This action cannot be undone!", "Delete",
               delete_action, false);
}

void vesk_gui_revert_window_open(Vesk_Gui_Session &session) {
    const Vesk_Workspace *workspace = session.workspace;
    if (!workspace || !session.ui) return;
    // Only files with something to revert become rows.
    std::vector<Vesk_Workspace_File *> &selection = session.ui->selected_ws_files;
    // Deselecting shrinks this same vector, so it is walked from the back and the entries still to
    // visit do not shift. It must run before the window is opened, which makes its rows from the
    // selection. With nothing left, no window opens.
    for (size_t i = selection.size(); i-- > 0;) {
        Vesk_Workspace_File *ws_file = selection[i];
        bool has_conflict = vesk_conflict_db_get(workspace->conflict_db, ws_file).state != Vesk_Conflict_State::NONE;
        bool has_merges = !vesk_merge_db_get(workspace->merge_db, ws_file).empty();
        if (ws_file->transient_data.status == Vesk_Workspace_File_Status::NONE && !has_conflict && !has_merges)
            vesk_workspace_select(*session.ui, ws_file, Vesk_Selection_Mode::DESELECT);
    }
    set_action(vesk_gui_file_action_window_open(session, "Revert Changes...", true),
               "Are you sure you want to revert the following changes? This action cannot be undone (added Files will "
               "get deleted)!",
               "Revert", revert_action, true);
}

void vesk_gui_lock_window_open(Vesk_Gui_Session &session) {
    set_action(vesk_gui_file_action_window_open(session, "Lock Assets...", true),
               "Are you sure you want to lock for the following assets?", "Lock", lock_action, false);
}

void vesk_gui_unlock_window_open(Vesk_Gui_Session &session) {
    set_action(vesk_gui_file_action_window_open(session, "Unlock Assets...", true),
               "Are you sure you want to unlock for the following assets?", "Unlock", unlock_action, false);
}

// =================================================================================================
// Rendering
// =================================================================================================

static void render_rows(Vesk_Gui_File_Action_Window *window) {
    float row_h = gui_style.text_height;
    float child_h = ImGui::GetContentRegionAvail().y - gui_style.field_height_with_padding;
    ImGui::BeginChild("window-files", ImVec2(0, child_h), true, ImGuiWindowFlags_HorizontalScrollbar);
    int64_t n = num_rows(window);
    if (window->go_to_highlighted_index && window->highlighted_index >= 0) {
        ImGui::SetScrollY(window->highlighted_index * row_h);
        window->go_to_highlighted_index = false;
    }
    // Only the rows in view are drawn; two spacers stand for the others.
    int64_t first = std::min<int64_t>((int64_t)std::floor(ImGui::GetScrollY() / row_h), std::max<int64_t>(n - 1, 0));
    // With rows 20 high, a view of 100 and a scroll of 50, `first` is 2 and `last` is 2 + 5 + 1 =
    // 8; the extra row covers the partly visible one at the bottom. Of 20 rows, the spacers then
    // stand for 2 above and 11 below.
    int64_t last = std::min<int64_t>(first + (int64_t)std::floor(child_h / row_h) + 1, n - 1);
    if (first > 0) ImGui::Dummy(ImVec2(1, first * row_h));
    // Without vertical padding and spacing a checkbox row is as tall as its text, which is the row
    // height the scroll sums use.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    for (int64_t i = first; i <= last && i < n; i++) {
        Vesk_Gui_File_Action_Row &row = window->rows[i];
        ImGui::PushID((int)i);
        bool checked = row.checked;
        bool changed = ImGui::Checkbox("##ws-file-checkbox", &checked);
        vesk_gui_test_item(vesk_tprint("file-action-check-%", row.relative_path), checked ? "checked" : "");
        ImGui::SameLine();
        float text_x = ImGui::GetCursorPosX();
        bool by_text = ImGui::Selectable("##ws-file-path", window->highlighted_index == i);
        ImGui::SameLine(text_x);
        ImGui::TextUnformatted(row.relative_path.data(), row.relative_path.data() + row.relative_path.size());
        vesk_gui_test_item(vesk_tprint("file-action-row-%", row.relative_path), row.relative_path);
        // Clicking the text of a checked row only highlights it; clicking that of an unchecked row
        // checks it too, and `vesk_gui_file_action_row_changed` then sets the highlight.
        if (by_text) {
            if (checked) {
                window->highlighted_index = i;
            } else {
                checked = true;
                changed = true;
            }
        }
        if (changed && checked != row.checked) {
            row.checked = checked;
            vesk_gui_file_action_row_changed(window, i, by_text);
        }
        ImGui::PopID();
    }
    ImGui::PopStyleVar(2);
    if (last + 1 < n) ImGui::Dummy(ImVec2(1, (n - last - 1) * row_h));
    ImGui::EndChild();
}

void vesk_gui_file_action_window_render(Vesk_Window *w, Vesk_Gui_Frame &frame) {
    auto *window = (Vesk_Gui_File_Action_Window *)w;
    Vesk_Gui_Session *session = vesk_gui_frame_session(frame, window->client_window.client_session_id);
    // The session is looked up by id each frame, so a window whose session or workspace is gone
    // closes itself without drawing its contents.
    bool should_close = session == nullptr || !session->workspace;
    bool open = true;
    ImGui::SetNextWindowSize(ImVec2(600 * gui_style.font_scale, 400 * gui_style.font_scale), ImGuiCond_FirstUseEver);
    bool visible = ImGui::Begin(w->title.c_str(), &open, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse);
    if (visible && !should_close) {
        if (window->highlighted_index >= num_rows(window)) vesk_gui_file_action_highlight_next(window);
        if (!window->warning_msg.empty()) ImGui::TextWrapped("%s", window->warning_msg.c_str());
        ImGui::Spacing();
        ImGui::SameLine();
        bool all = window->selected != Vesk_Gui_Check_State::NONE;
        bool mixed = window->selected == Vesk_Gui_Check_State::SOME;
        // `mixed` was taken before the toggle, which changes `selected`, so the push and the pop
        // stay paired.
        if (mixed) ImGui::PushItemFlag(ImGuiItemFlags_MixedValue, true);
        if (ImGui::Checkbox("##checkbox", &all)) vesk_gui_file_action_toggle_all(window);
        if (mixed) ImGui::PopItemFlag();
        vesk_gui_test_item("file-action-all", mixed ? "some" : window->selected == Vesk_Gui_Check_State::ALL ? "all" : "none");
        render_rows(window);
        int64_t n = num_rows(window);
        // Worked out after the rows are drawn, so the checkbox above shows a row's change one
        // frame later.
        window->selected = window->num_selected == 0 ? Vesk_Gui_Check_State::NONE
                           : window->num_selected == n ? Vesk_Gui_Check_State::ALL
                                                       : Vesk_Gui_Check_State::SOME;
        if (vesk_gui_button("Cancel")) should_close = true;
        bool offline = !vesk_gui_session_is_online(*session);
        ImGui::BeginDisabled(window->num_selected == 0 || (window->action_requires_authentication && offline));
        for (Vesk_Gui_File_Action &action : window->actions) {
            if (action.label.empty()) continue;
            ImGui::SameLine();
            ImGui::BeginDisabled(action.is_disabled);
            if (vesk_gui_button(action.label.c_str()) && action.proc) action.proc(window, *session, &should_close);
            ImGui::EndDisabled();
        }
        ImGui::EndDisabled();
    }
    // ImGui needs `End` even when `Begin` returned false. Closing comes last because it destroys
    // the window that the code above still uses.
    ImGui::End();
    if (!open) should_close = true;
    if (should_close) w->close(w);
}

void vesk_gui_file_action_window_close(Vesk_Window *window) { vesk_window_destroy(*vesk_window_registry, window); }
