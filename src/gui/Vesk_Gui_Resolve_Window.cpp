// The Resolve Conflicts window: the one floating window in which the user decides, file by file,
// whether a conflicted file keeps our version, takes theirs from the server or is merged by hand. It
// lists the conflicted files it was handed and turns a click on a box into a queued resolution; the
// work itself happens in the session's request queue and the manual merge popup.
//
// The window keeps asset ids, never file records: a record may be destroyed by a rescan, and a
// workspace may close while the window is open. Every frame it looks each asset's file up in its
// session's workspace; it is bound to one session, drops the list when opened for another, and
// closes when its session is gone.
#include "gui/Vesk_Gui_Resolve_Window.h"

#include <imgui.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "app/Vesk_App.h"
#include "base/Vesk_Print.h"
#include "client/Vesk_Client_Requests.h"
#include "gui/Vesk_Gui_Confirm.h"
#include "gui/Vesk_Gui_Frame.h"
#include "gui/Vesk_Gui_File_Row.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "gui/Vesk_Gui_Windows.h"
#include "workspace/Vesk_Conflict_Db.h"
#include "workspace/Vesk_Workspace.h"

struct Vesk_Gui_Resolve_Conflicts_Window {
    Vesk_Client_Window client_window;
    std::vector<uint32_t> asset_ids;  // every conflicted asset handed to the window, in order received
    int64_t last_selected_index = -1;
    uint32_t theirs_asset_id = 0;  // the asset whose "Theirs" is being confirmed; 0 none
};

static const char *RESOLVE_TITLE = "Resolve Conflicts";

// =================================================================================================
// Rules
// =================================================================================================

void vesk_gui_resolve_add_asset_ids(std::vector<uint32_t> &listed, std::span<const uint32_t> conflicted) {
    for (uint32_t asset_id : conflicted)
        if (asset_id != 0 && std::find(listed.begin(), listed.end(), asset_id) == listed.end()) listed.push_back(asset_id);
}

Vesk_Gui_Resolve_Rows vesk_gui_resolve_visible_rows(int64_t count, float scroll, float avail, float line_height) {
    Vesk_Gui_Resolve_Rows rows;
    if (count <= 0 || line_height <= 0) return rows;
    rows.start = std::max<int64_t>(0, (int64_t)(scroll / line_height));
    rows.end = std::min<int64_t>(count - 1, rows.start + (int64_t)((avail + scroll) / line_height) + 1);
    return rows;
}

// =================================================================================================
// Window
// =================================================================================================

static void resolve_window_close(Vesk_Window *window) { vesk_window_destroy(*vesk_window_registry, window); }

static const char *OURS_TOOLTIP =
    "Keep the version we have on our workspace\nfor %.\n\nNote: If it is currently already resolved to theirs / "
    "manual,\nit will go back to the state before they resolved.\n";
static const char *THEIRS_TOOLTIP = "Get their version from the server and copy it\nto %.\n";
static const char *MANUAL_TOOLTIP = "Launch merge application to manually resolve\n%.\n";

// One check box of a row; true when clicked.
static bool resolve_box(const char *id, bool ticked, const char *tooltip, std::string_view path, float scale) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 20 * scale);
    bool value = ticked;
    bool clicked = ImGui::Checkbox(id, &value);
    vesk_gui_test_item(id, ticked ? "1" : "0");
    if (gui_is_item_hovered_for_tooltip()) gui_set_tooltip(vesk_tprint(tooltip, path));
    return clicked;
}

// The "Show Paths" switch above the table, kept in the preferences.
static void filter_row(Vesk_App *app, float s) {
    if (!ImGui::BeginTable("##conflict-filter", 3, 0)) return;
    ImGui::TableSetupColumn("filter-cell", ImGuiTableColumnFlags_WidthStretch, 1);
    ImGui::TableSetupColumn("ours-cell", ImGuiTableColumnFlags_WidthFixed, 120 * s);
    ImGui::TableSetupColumn("theirs-cell", ImGuiTableColumnFlags_WidthFixed, 120 * s);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Show Paths");
    ImGui::SameLine();
    bool show_paths = app->preferences.conflict_window_show_paths;
    if (ImGui::Checkbox("##show-paths", &show_paths)) {
        app->preferences.conflict_window_show_paths = show_paths;
        vesk_app_save_preferences(app);
    }
    vesk_gui_test_item("##show-paths", show_paths ? "1" : "0");
    ImGui::EndTable();
}

// One file's row: its name and the three boxes. Ours and Manual are queued at once; Theirs, which
// replaces the local edits, is asked first.
static void conflict_row(Vesk_Gui_Resolve_Conflicts_Window *w, Vesk_Gui_Session &session,
                         std::span<Vesk_Workspace_File *const> ws_files, int64_t i, uint32_t asset_id,
                         float line_height, float s) {
    Vesk_Workspace_File *ws_file = ws_files[(size_t)i];
    const Vesk_Conflict *conflict = vesk_conflict_db_get(session.workspace->conflict_db, asset_id);
    Vesk_Conflict_State state = conflict ? conflict->state : Vesk_Conflict_State::NONE;
    ImGui::TableNextRow(0, line_height);
    ImGui::PushID((int)asset_id);
    if (!conflict) ImGui::BeginDisabled();
    ImGui::TableNextColumn();
    Vesk_Gui_Ws_File_Options options;
    options.display_relative_path = session.app->preferences.conflict_window_show_paths;
    options.render_faded = !conflict || (uint8_t)state >= (uint8_t)Vesk_Conflict_State::RESOLVED_OURS;
    options.list = ws_files;
    options.index_in_list = i;
    options.last_selected_index_in_list = w->last_selected_index;
    vesk_gui_ws_file(ws_file, session, options);
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) w->last_selected_index = i;
    std::string_view path = ws_file->relative_path;
    vesk_gui_test_item(vesk_tprint("conflict-row-%", i), vesk_tprint("%|%", path, vesk_conflict_state_str_no_alloc(state)));
    ImGui::TableNextColumn();
    bool ours = resolve_box("##ours", state == Vesk_Conflict_State::RESOLVED_OURS, OURS_TOOLTIP, path, s);
    ImGui::TableNextColumn();
    bool theirs = resolve_box("##theirs", state == Vesk_Conflict_State::RESOLVED_THEIRS, THEIRS_TOOLTIP, path, s);
    ImGui::TableNextColumn();
    bool manual = resolve_box("##manual", state == Vesk_Conflict_State::RESOLVED_MANUAL, MANUAL_TOOLTIP, path, s);
    if (!conflict) ImGui::EndDisabled();
    ImGui::PopID();
    if (!conflict) return;
    if (ours) vesk_client_queue_resolve_conflict(session.client, asset_id, Vesk_Conflict_State::RESOLVED_OURS);
    if (manual) vesk_client_queue_resolve_conflict(session.client, asset_id, Vesk_Conflict_State::RESOLVED_MANUAL);
    if (theirs && state != Vesk_Conflict_State::RESOLVED_THEIRS) w->theirs_asset_id = asset_id;
}

// The table of the files still in the workspace, only the rows in view drawn.
static void conflict_table(Vesk_Gui_Resolve_Conflicts_Window *w, Vesk_Gui_Session &session, float s) {
    std::vector<Vesk_Workspace_File *> ws_files;
    std::vector<uint32_t> row_assets;
    for (uint32_t asset_id : w->asset_ids) {
        Vesk_Workspace_File *ws_file = vesk_workspace_get_with_asset_id(session.workspace, session.project, asset_id);
        if (ws_file) {
            ws_files.push_back(ws_file);
            row_assets.push_back(asset_id);
        }
    }
    ImGuiTableFlags flags = ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_BordersOuterH |
                            ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_ScrollY;
    if (!ImGui::BeginTable("##conflict-table", 4, flags)) return;
    ImGui::TableSetupColumn("File", ImGuiTableColumnFlags_WidthStretch, 1);
    ImGui::TableSetupColumn(" Ours ", ImGuiTableColumnFlags_WidthFixed, 70 * s);
    ImGui::TableSetupColumn("Theirs", ImGuiTableColumnFlags_WidthFixed, 70 * s);
    ImGui::TableSetupColumn("Manual", ImGuiTableColumnFlags_WidthFixed, 70 * s);
    ImGui::TableSetupScrollFreeze(1, 1);
    ImGui::TableHeadersRow();
    float line_height = 34 * s;
    int64_t count = (int64_t)ws_files.size();
    Vesk_Gui_Resolve_Rows rows =
        vesk_gui_resolve_visible_rows(count, ImGui::GetScrollY(), ImGui::GetContentRegionAvail().y, line_height);
    if (w->last_selected_index >= count) w->last_selected_index = -1;
    auto spacer = [&](int64_t n) {
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(0, 0));
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::Dummy(ImVec2(0, (float)n * line_height));
        ImGui::PopStyleVar();
    };
    if (rows.start > 0) spacer(rows.start);
    for (int64_t i = rows.start; i <= rows.end; i++) conflict_row(w, session, ws_files, i, row_assets[(size_t)i], line_height, s);
    if (rows.end >= 0 && rows.end < count - 1) spacer(count - 1 - rows.end);
    ImGui::EndTable();
}

// The question before Theirs replaces a file; Cancel is its default.
static void theirs_question(Vesk_Gui_Resolve_Conflicts_Window *w, const Vesk_Gui_Session &session) {
    if (w->theirs_asset_id != 0 && !ImGui::IsPopupOpen("Take Their Version?")) ImGui::OpenPopup("Take Their Version?");
    const Vesk_Workspace_File *theirs_file =
        vesk_workspace_get_with_asset_id(session.workspace, session.project, w->theirs_asset_id);
    std::string_view question = vesk_tprint(
        "Take their version of %?\nYour local version is replaced (a backup is kept in the temporary folder).",
        theirs_file ? theirs_file->relative_path : std::string_view("the file"));
    Vesk_Gui_Confirm_Answer answer = vesk_gui_confirm("Take Their Version?", question, "Theirs");
    if (answer == Vesk_Gui_Confirm_Answer::CONFIRMED)
        vesk_client_queue_resolve_conflict(session.client, w->theirs_asset_id, Vesk_Conflict_State::RESOLVED_THEIRS);
    if (answer != Vesk_Gui_Confirm_Answer::NONE) w->theirs_asset_id = 0;
}

static void resolve_window_render(Vesk_Window *window, Vesk_Gui_Frame &frame) {
    Vesk_Gui_Resolve_Conflicts_Window *w = (Vesk_Gui_Resolve_Conflicts_Window *)window;
    Vesk_Gui_Session *session = vesk_gui_frame_session(frame, w->client_window.client_session_id);
    if (!session || !session->workspace) {
        resolve_window_close(window);
        return;
    }
    float s = gui_style.font_scale;
    ImGui::SetNextWindowSize(ImVec2(600 * s, 400 * s), ImGuiCond_FirstUseEver);
    bool open = true;
    if (ImGui::Begin(RESOLVE_TITLE, &open, ImGuiWindowFlags_NoCollapse)) {
        filter_row(session->app, s);
        conflict_table(w, *session, s);
        theirs_question(w, *session);
    }
    ImGui::End();
    if (!open) resolve_window_close(window);
}

void vesk_gui_resolve_conflicts_window_open(Vesk_Gui_Session &session, std::span<const std::string> relative_paths) {
    if (!session.workspace || !vesk_window_registry) return;
    std::vector<uint32_t> conflicted;
    for (const std::string &path : relative_paths) {
        const Vesk_Workspace_File *ws_file = vesk_ws_file_db_get_with_relative_path(session.workspace->ws_file_db, path);
        if (!ws_file || ws_file->db_fs_data.asset_id == 0) continue;
        if (vesk_conflict_db_get(session.workspace->conflict_db, ws_file->db_fs_data.asset_id))
            conflicted.push_back(ws_file->db_fs_data.asset_id);
    }
    Vesk_Gui_Resolve_Conflicts_Window *w =
        vesk_window_create<Vesk_Gui_Resolve_Conflicts_Window>(*vesk_window_registry, RESOLVE_TITLE, true);
    // Files of another workspace are never listed under this one.
    int64_t session_id = session.status.session_id;
    if (w->client_window.client_session_id != session_id) {
        w->asset_ids.clear();
        w->last_selected_index = -1;
        w->theirs_asset_id = 0;
    }
    w->client_window.client_session_id = session_id;
    w->client_window.window.render = resolve_window_render;
    w->client_window.window.close = resolve_window_close;
    vesk_gui_resolve_add_asset_ids(w->asset_ids, conflicted);
}
