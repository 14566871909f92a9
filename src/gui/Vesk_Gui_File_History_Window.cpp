// The file history window: every revision of one asset on the branch the workspace is on, newest
// first, the selected revision's details, and a context menu on a revision (open its changelist,
// compare it with the local file or another revision, get it into the workspace). One window per
// asset id. The window belongs to one session: it reads its session's current branch anew every
// frame, reads nothing once that session, its branch or the asset is gone, and closes when the
// session has gone.
#include "gui/Vesk_Gui_File_History.h"

#include <imgui.h>

#include <string>

#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client_Requests.h"
#include "gui/Vesk_Gui_Confirm.h"
#include "gui/Vesk_Gui_Frame.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "gui/Vesk_Gui_Windows.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Ui.h"

// `client_window` has to stay the first member: `file_window_render` casts a `Vesk_Window`
// pointer, and `vesk_file_window_open` a `Vesk_Entity` pointer, straight to this type. The struct
// holds ids and copied strings but no pointer to the session, branch or asset, so each frame looks
// those up again.
struct Vesk_File_Window {
    Vesk_Client_Window client_window;
    uint32_t asset_id = 0;
    std::string true_name;   // the file's name when the window opened
    std::string asset_path;  // its path then
    // Index into the asset's `revisions`, 0 being the oldest; the window shows it plus one. It is
    // -1 when there is no revision to select.
    int64_t selected_revision_index = 0;
};

// =================================================================================================
// Rules
// =================================================================================================

std::string_view vesk_gui_path_file_name(std::string_view path) {
    // Keeps `path.size() - 2` below from wrapping on an empty path, and returns "/" as it is.
    // Starting at the second-last character skips a folder's closing slash: "art/tex/" has 8
    // characters, the search runs back from index 6, finds the slash at 3 and yields "tex/". The
    // result is a view into the caller's characters.
    if (path.size() <= 1) return path;
    size_t slash = path.find_last_of('/', path.size() - 2);
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// With 13 revisions, `direct` gets 12 down to 3 and `older` gets 2, 1, 0. A count of zero or less
// leaves both lists empty.
Vesk_Gui_Diff_Menu_Items vesk_gui_file_history_diff_items(int64_t revision_count) {
    Vesk_Gui_Diff_Menu_Items items;
    for (int64_t i = revision_count - 1; i >= 0; i--) {
        if ((int64_t)items.direct.size() < VESK_GUI_DIFF_MENU_DIRECT_ITEMS) items.direct.push_back(i);
        else items.older.push_back(i);
    }
    return items;
}

// Compares stored numbers only and reads no file contents, so the menus can call it for each entry
// on every frame they are drawn.
bool vesk_gui_revision_has_no_differences(int64_t size, uint64_t checksum, int64_t other_size, uint64_t other_checksum) {
    return size == other_size && checksum == other_checksum;
}

// =================================================================================================
// Window
// =================================================================================================

static void file_window_close(Vesk_Window *window) { vesk_window_destroy(*vesk_window_registry, window); }

// `overwrite` is false when the context menu found no local edits and true only after the user has
// confirmed losing them.
static void get_revision(const Vesk_Gui_Session &session, uint32_t asset_id, const Vesk_Asset_Revision &revision,
                         bool overwrite) {
    vesk_client_queue_get_file_revision(session.client, asset_id, Vesk_Shelf_Id{revision.cl_id, revision.cl_revision}, overwrite);
}

// `index` must be valid in `asset->revisions`; the label shows it plus one. The list is not
// filtered, so the selected revision appears too and is labelled as having no differences from
// itself.
static void diff_item(const Vesk_Gui_Session &session, const Vesk_Asset *asset, int64_t index,
                      const Vesk_Asset_Revision &selected) {
    const Vesk_Asset_Revision &revision = asset->revisions[(size_t)index];
    bool same = vesk_gui_revision_has_no_differences(revision.size, revision.checksum, selected.size, selected.checksum);
    std::string label(same ? vesk_tprint("#% (cl %, no differences)", index + 1, revision.cl_id)
                           : vesk_tprint("#% (cl %)", index + 1, revision.cl_id));
    ImGui::PushID((int)index);
    bool clicked = ImGui::MenuItem(label.c_str());
    vesk_gui_test_item(vesk_tprint("diff-item-%", index + 1), label);
    ImGui::PopID();
    // The menu entry's revision is passed first and the selected one second.
    if (clicked)
        vesk_client_queue_diff(session.client, asset->id, {revision.cl_id, revision.cl_revision},
                               {selected.cl_id, selected.cl_revision}, false, false);
}

// Has to be called in the same window and ID scope as the matching `OpenPopup`, since ImGui
// derives a popup's identity from both. `asset` and `asset_revision` must not be null: they are
// dereferenced as soon as the popup is open.
void vesk_file_history_context_menu_render(Vesk_Gui_Session &session, const Vesk_Asset *asset,
                                           const Vesk_Asset_Revision *asset_revision) {
    if (!ImGui::BeginPopup("file-history-context-menu")) return;
    const Vesk_Workspace *workspace = session.workspace;
    Vesk_Shelf_Id shelf_id{asset_revision->cl_id, asset_revision->cl_revision};
    if (ImGui::BeginMenu("Open Changelist")) {
        if (ImGui::MenuItem("In History")) {
            if (vesk_gui) vesk_gui->panels.history_open = true;
            if (session.ui) session.ui->history_selected_shelf_id = shelf_id;
        }
        if (ImGui::MenuItem("In New Window")) vesk_gui_ask_changelist_window(session, asset_revision->cl_id, 0);
        ImGui::EndMenu();
    }
    ImGui::Separator();
    const Vesk_Workspace_File *ws_file = vesk_workspace_get_with_asset_id(workspace, session.project, asset->id);
    if (ImGui::BeginMenu("Diff")) {
        vesk_gui_test_item("Diff");
        // Without a workspace file the local side counts as empty: a revision of size 0 then gives
        // "Local (no differences)", one of size 512 plain "Local".
        bool local_same = ws_file ? vesk_gui_revision_has_no_differences(ws_file->db_fs_data.fs_data.size,
                                                                          ws_file->db_fs_data.fs_data.checksum,
                                                                          asset_revision->size, asset_revision->checksum)
                                  : asset_revision->size == 0;
        std::string local(vesk_tprint("Local%", local_same ? " (no differences)" : ""));
        if (ImGui::MenuItem(local.c_str())) vesk_client_queue_diff(session.client, asset->id, shelf_id, false, false);
        vesk_gui_test_item("diff-item-local", local);
        Vesk_Gui_Diff_Menu_Items items = vesk_gui_file_history_diff_items((int64_t)asset->revisions.size());
        for (int64_t index : items.direct) diff_item(session, asset, index, *asset_revision);
        // Up to ten revisions there is no "Older" submenu; with eleven it holds just index 0.
        if (!items.older.empty() && ImGui::BeginMenu("Older")) {
            vesk_gui_test_item("Older");
            for (int64_t index : items.older) diff_item(session, asset, index, *asset_revision);
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    // The click is kept and acted on after `EndPopup`, so that "Replace Local Edits?" is opened at
    // the level of the window, where `file_window_render` asks for it by the same name. Opened
    // inside this popup, it would get a different ID.
    bool get = ImGui::MenuItem("Get Revision");
    vesk_gui_test_item("Get Revision");
    ImGui::EndPopup();
    if (get) {
        // An asset with no workspace file has no edits to lose, so its revision is requested
        // without asking.
        bool edited = ws_file && ws_file->transient_data.status != Vesk_Workspace_File_Status::NONE;
        if (edited) ImGui::OpenPopup("Replace Local Edits?");
        else get_revision(session, asset->id, *asset_revision, false);
    }
}

static void file_window_render(Vesk_Window *window, Vesk_Gui_Frame &frame) {
    Vesk_File_Window *w = (Vesk_File_Window *)window;
    Vesk_Gui_Session *session = vesk_gui_frame_session(frame, w->client_window.client_session_id);
    if (!session || !session->workspace) {
        // `window` and `w` are not touched again after this call, hence the immediate return.
        file_window_close(window);
        return;
    }
    Vesk_Project *project = session->project;
    const Vesk_Branch *branch = session->branch;
    const Vesk_Asset *asset = branch ? vesk_asset_db_get(branch, w->asset_id) : nullptr;
    int64_t count = asset ? (int64_t)asset->revisions.size() : 0;
    // After a branch switch the index may lie outside this branch's list.
    if (w->selected_revision_index >= count) w->selected_revision_index = count - 1;
    // With no branch, asset or revisions, `count` is 0, the clamp above gives -1 and `selected`
    // stays null, which skips the details, the list and both popups.
    const Vesk_Asset_Revision *selected =
        count > 0 && w->selected_revision_index >= 0 ? &asset->revisions[(size_t)w->selected_revision_index] : nullptr;
    float s = gui_style.font_scale;
    ImGui::SetNextWindowSize(ImVec2(400 * s, 300 * s), ImGuiCond_FirstUseEver);
    bool open = true;
    bool visible = ImGui::Begin(window->title.c_str(), &open, ImGuiWindowFlags_NoCollapse);
    if (visible) {
        std::string_view asset_line = vesk_tprint("Asset: %", w->asset_path);
        // The end pointer is needed because a `string_view` need not be null-terminated, and
        // unformatted text keeps a '%' in the path literal.
        ImGui::TextUnformatted(asset_line.data(), asset_line.data() + asset_line.size());
        vesk_gui_test_item("file-history-asset", asset_line);
        if (!asset && branch) {
            vesk_gui_error_text("Asset not on this branch");
            vesk_gui_test_item("file-history-status", "Asset not on this branch");
        }
        if (selected) {
            for (std::string_view line :
                 {vesk_tprint("Revision: %", w->selected_revision_index + 1),
                  vesk_tprint("Changelist: %", vesk_cl_id_tprint(selected->cl_id)),
                  vesk_tprint("Size: %", vesk_size_tprint(selected->size)), vesk_tprint("Checksum: %", selected->checksum)}) {
                ImGui::TextUnformatted(line.data(), line.data() + line.size());
                // The part before the colon names the test item: "Changelist: 42" becomes
                // "file-history-Changelist".
                vesk_gui_test_item(vesk_tprint("file-history-%", line.substr(0, line.find(':'))), line);
            }
            int64_t hovered = -1;
            if (ImGui::BeginChild("rev-info", ImVec2(0, 0), true, ImGuiWindowFlags_AlwaysVerticalScrollbar)) {
                ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                                    ImVec2(gui_style.ws_file_spacing.x, gui_style.ws_file_spacing.y));
                // At least one pixel, so the divisions by `h` below cannot divide by zero.
                float h = std::max(1.0f, gui_style.ws_file_height);
                // Only rows in view are drawn. With 100 revisions, `h` 20, scroll 200 and 300
                // pixels of room, `first` is 99 - 10 = 89 and `last` is 89 - 15 - 1 = 73; the
                // cursor then skips the 10 newer rows, 200 pixels.
                int64_t first = std::max<int64_t>(0, count - 1 - (int64_t)(ImGui::GetScrollY() / h));
                int64_t last = std::max<int64_t>(0, first - (int64_t)(ImGui::GetContentRegionAvail().y / h) - 1);
                ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (float)(count - 1 - first) * h);
                for (int64_t i = first; i >= last; i--) {
                    const Vesk_Asset_Revision &revision = asset->revisions[(size_t)i];
                    ImGui::PushID(&revision);
                    float row_y = ImGui::GetCursorPosY();
                    std::string label(vesk_tprint("#%", i + 1));
                    if (ImGui::Selectable(label.c_str(), i == w->selected_revision_index, 0, ImVec2(0, h)))
                        w->selected_revision_index = i;
                    // Must directly follow the `Selectable`, as ImGui answers for the last item
                    // submitted.
                    if (ImGui::IsItemHovered()) hovered = i;
                    ImGui::SameLine(80 * s);
                    // A changelist that is not held locally is shown by its id alone.
                    Vesk_Changelist *cl = project ? vesk_project_get_cl(project, revision.cl_id) : nullptr;
                    std::string_view comment = cl ? std::string_view(cl->committed_revision.comment) : std::string_view();
                    // Only the comment's first line fits a row; without a line break `find` gives
                    // `npos` and the whole comment is kept.
                    comment = comment.substr(0, comment.find('\n'));
                    std::string_view text = vesk_tprint("% - %", revision.cl_id, comment);
                    ImGui::TextUnformatted(text.data(), text.data() + text.size());
                    vesk_gui_test_item(vesk_tprint("file-history-row-%", i + 1),
                                       vesk_tprint("%0%", i == w->selected_revision_index ? "* " : "", text));
                    // Puts the next row exactly `h` lower whatever the text's height, which the
                    // scroll arithmetic above relies on.
                    ImGui::SetCursorPosY(row_y + h);
                    ImGui::PopID();
                }
                // Reserves room for the `last` older rows not drawn, so the scrollbar covers the
                // full list: in the example 10 skipped, 17 drawn and 73 reserved make 100. The
                // empty `Dummy` gives ImGui an item after the cursor move, so that the content
                // grows to it.
                ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (float)last * h);
                ImGui::Dummy(ImVec2(0, 0));
                ImGui::PopStyleVar();
            }
            ImGui::EndChild();
            // Handled after `EndChild`, so the popup opens in the same ID scope in which it is
            // rendered below.
            if (ImGui::IsMouseReleased(ImGuiMouseButton_Right) && hovered >= 0) {
                w->selected_revision_index = hovered;
                // Repoints `selected` too, or the menu would show the previously selected revision
                // this frame.
                selected = &asset->revisions[(size_t)hovered];
                ImGui::OpenPopup("file-history-context-menu");
            }
        }
    }
    if (selected) {
        vesk_file_history_context_menu_render(*session, asset, selected);
        std::string_view question =
            vesk_tprint("Getting revision #% of % replaces your local edits of it.\nThose edits will be lost.",
                        w->selected_revision_index + 1, w->asset_path);
        // Runs on each frame with a selection, because the popup is opened from the context menu
        // but answered on a later frame.
        if (vesk_gui_confirm("Replace Local Edits?", question, "Get Revision") == Vesk_Gui_Confirm_Answer::CONFIRMED)
            get_revision(*session, w->asset_id, *selected, true);
    }
    // ImGui requires `End` even when `Begin` returned false; the window is destroyed only after
    // it.
    ImGui::End();
    if (!open) file_window_close(window);
}

// Focuses the existing window or creates one. Does nothing when the workspace, registry, branch or
// project is missing, or the asset is not on the current branch.
void vesk_file_window_open(Vesk_Gui_Session &session, uint32_t asset_id) {
    if (!session.workspace || !vesk_window_registry) return;
    int64_t client_session_id = session.status.session_id;
    Vesk_Project *project = session.project;
    Vesk_Branch *branch = session.branch;
    if (!branch || !project) return;
    const Vesk_Asset *asset = vesk_asset_db_get(branch, asset_id);
    if (!asset) return;
    // One window per asset and session: another workspace's window of the same asset id is not this one.
    for (Bucket_Locator id : vesk_window_registry->window_ids) {
        Vesk_Entity *entity = vesk_entity_manager_get(*vesk_window_registry->entity_manager, id);
        // The registry holds other kinds of window too, so the type is checked before the cast.
        if (!entity || entity->type != vesk_entity_type_of<Vesk_File_Window>()) continue;
        Vesk_File_Window *w = (Vesk_File_Window *)entity;
        if (w->asset_id != asset_id || w->client_window.client_session_id != client_session_id) continue;
        // ImGui identifies a window by what follows "###" in its title. For session 3 and asset 57
        // that is "file-history-3-57", whatever the file is called.
        ImGui::SetWindowFocus(w->client_window.window.title.c_str());
        return;
    }
    std::string_view path = vesk_build_true_relative_path_talloc(asset_id, project, branch, 0, 0);
    std::string_view name = vesk_gui_path_file_name(path);
    // The file name is data: it may not cut the title, whose identity is the window's own.
    std::string title(vesk_tprint("File History : % (%)###file-history-%-%", vesk_gui_label_text(name), asset_id,
                                  client_session_id, asset_id));
    Vesk_File_Window *w = vesk_window_create<Vesk_File_Window>(*vesk_window_registry, title, false);
    w->client_window.window.render = file_window_render;
    w->client_window.window.close = file_window_close;
    w->client_window.client_session_id = client_session_id;
    w->asset_id = asset_id;
    // Starts on the newest revision, or at -1 if there are none.
    w->selected_revision_index = (int64_t)asset->revisions.size() - 1;
    // `name` is a view into `path`, so both are copied into strings the window owns and can read
    // on later frames.
    w->true_name.assign(name);
    w->asset_path.assign(path);
}
