// The Changes panel: the workspace's changed files grouped by workspace changelist, one collapsing
// header per changelist in the workspace's order and, under an open one, one row per file. Only
// the headers and rows that meet the visible band are drawn. The panel keeps no state: a group's
// open state is the changelist's GUI part (saved with the changelists, by a request queued when a
// header is clicked), the selection and the menu requests are the workspace UI's. Also the
// one-line text of a workspace changelist.
#include "gui/Vesk_Gui_Changes_Panel.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "client/Vesk_Client_Requests.h"
#include "gui/Vesk_Gui_File_Row.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace.h"

// =================================================================================================
// Rules
// =================================================================================================

std::string_view vesk_ws_cl_get_comment_one_line_talloc(const Vesk_Workspace_Changelist *ws_cl, bool *is_multi_line) {
    // Leading line feeds are skipped, so a comment made of line feeds alone counts as empty. For
    // "\n\nFix\nmore", start is 2 and end is 5: the line is "Fix" and multi is true. "Fix\n" sets
    // multi too, although nothing follows the line feed.
    std::string_view comment = ws_cl->comment;
    size_t start = comment.find_first_not_of('\n');
    std::string_view line;
    bool multi = false;
    if (start != std::string_view::npos) {
        size_t end = comment.find('\n', start);
        multi = end != std::string_view::npos;
        line = comment.substr(start, multi ? end - start : std::string_view::npos);
    } else {
        // The space belongs to the inserted part, so id 1 gives "<Changes>" and id 5 gives
        // "<Changes 5>".
        line = vesk_tprint("<Changes%>", ws_cl->id == 1 ? std::string_view() : vesk_tprint(" %", ws_cl->id));
    }
    if (is_multi_line) *is_multi_line = multi;
    if (ws_cl->shelf_id.cl_id != 0) return vesk_tprint("% %", vesk_shelf_id_tprint(ws_cl->shelf_id), line);
    // The line may still point into the changelist's comment, so the caller gets a copy in
    // temporary storage that a later edit of the comment can't change.
    return vesk_tcopy(line);
}

// Works down the group with cursor_pos_y as a running position. Whichever return is taken, end_y
// comes to the group's top plus header_height plus one row_height per file of an open group. The
// next group starts there, so a new branch has to keep that sum or the groups below shift while
// scrolling.
Vesk_Gui_Group_Span vesk_gui_group_span_compute(float cursor_pos_y, float scroll_pos, float content_height,
                                                float header_height, float row_height, int64_t num_files,
                                                bool was_open) {
    Vesk_Gui_Group_Span span;
    int64_t total = was_open ? num_files : 0;
    float group_height = header_height + (float)total * row_height;
    span.header_y = cursor_pos_y;
    // Both tests are inclusive, so a group that only touches an edge of the band counts as
    // visible.
    span.is_visible = scroll_pos + content_height >= cursor_pos_y && cursor_pos_y + group_height >= scroll_pos;
    if (!span.is_visible) {
        span.end_y = cursor_pos_y + group_height;
        return span;
    }
    // The header lies wholly above the band. A closed group that passed the visibility test
    // doesn't get here, since its height is the header alone; its header is therefore drawn and
    // can be clicked.
    if (scroll_pos > cursor_pos_y + header_height) {
        // Truncation keeps the row cut by the band's top edge. With the group at 0, header 24,
        // rows of 20 and scroll 500, (500 - 24) / 20 gives 23 hidden rows, and row 23 goes at 24 +
        // 460 = 484.
        int64_t hidden = (int64_t)((scroll_pos - cursor_pos_y - header_height) / row_height);
        span.start_index = hidden;
        cursor_pos_y += header_height + (float)hidden * row_height;
    } else {
        span.draws_header = true;
        cursor_pos_y += header_height;
    }
    span.rows_y = cursor_pos_y;
    span.end_y = cursor_pos_y;
    if (!was_open) return span;
    float visible_height_left = scroll_pos + content_height - cursor_pos_y;
    // The 2 makes up for the truncated fraction and leaves a row to spare. Continuing the example
    // with a band 200 high: 700 - 484 = 216, 216 / 20 gives 10, so up to 12 rows are drawn, from
    // 484 to 724. When the header ends at or below the band's bottom the count is 0 and every row
    // falls to the skipped part.
    int64_t max_visible = visible_height_left <= 0 ? 0 : (int64_t)(visible_height_left / row_height) + 2;
    if (max_visible >= 1) {
        // Reached by an open group without files, or when the band's top is exactly at the group's
        // bottom. end_y is already right in both cases.
        if (span.start_index >= total) return span;
        span.num_rows_drawn = std::min(max_visible, total - span.start_index);
        cursor_pos_y += (float)span.num_rows_drawn * row_height;
        span.end_y = cursor_pos_y;
        // The files ran out before the band did, so nothing is left below to account for.
        if (span.num_rows_drawn < max_visible) return span;
    }
    // With 100 files in the example, 100 - 23 - 12 = 65 rows remain, and end_y becomes 724 + 1300
    // = 2024, the same as 24 + 100 * 20.
    int64_t below = total - span.start_index - max_visible;
    if (below > 0) {
        span.end_y = cursor_pos_y + (float)below * row_height;
        span.needs_spacer = true;
    }
    return span;
}

// =================================================================================================
// Drawing
// =================================================================================================

static const ImVec4 SHELF_GONE_COLOR = ImVec4(1.0f, 0.2f, 0.2f, 0.8f);

// What the groups of one frame report back to the panel. It is created anew each frame, and the
// panel acts on it after the loop, when the child region has ended.
struct Changes_Frame {
    Vesk_Gui_Session *session = nullptr;
    Vesk_Project *project = nullptr;
    const Vesk_Workspace_Changelist *hovered_ws_cl = nullptr;
    bool must_save = false;
};

// The shelved changelist of a group, when the project knows it.
static Vesk_Changelist *group_shelved_cl(Vesk_Project *project, const Vesk_Workspace_Changelist *ws_cl) {
    // A cl_id of 0 marks a changelist that has no shelf. Callers must also expect null when the
    // lookup finds nothing.
    if (!project || ws_cl->shelf_id.cl_id == 0) return nullptr;
    return vesk_project_get_cl(project, ws_cl->shelf_id.cl_id);
}

static void group_header(Changes_Frame &frame, const Vesk_Workspace *workspace, const Vesk_Workspace_Changelist *ws_cl,
                         bool was_open) {
    bool is_multi_line = false;
    std::string_view text = vesk_ws_cl_get_comment_one_line_talloc(ws_cl, &is_multi_line);
    bool is_default = ws_cl->id == workspace->default_ws_cl_id;
    // Pushed for non-default changelists only. The pop at the end tests the same is_default, so an
    // early return added in between would unbalance ImGui's color stack.
    if (!is_default) ImGui::PushStyleColor(ImGuiCol_Header, ImGui::GetStyleColorVec4(ImGuiCol_TitleBgActive));

    bool is_outdated = false, is_gone = false;
    if (Vesk_Changelist *cl = group_shelved_cl(frame.project, ws_cl)) {
        // Compares by the order of the enum: COMMITTED and every state declared after it count as
        // gone, so a new state's place in the enum matters here.
        is_gone = (uint8_t)cl->state >= (uint8_t)Vesk_Changelist_State::COMMITTED;
        // Revisions are counted up to num_revisions, the latest: a shelf at revision 2 of a
        // changelist with 3 is outdated. A gone shelf is not reported as outdated as well.
        is_outdated = !is_gone && ws_cl->shelf_id.cl_revision < cl->num_revisions;
    }
    ImVec4 text_color = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    if (is_gone) text_color = SHELF_GONE_COLOR;
    else if (is_outdated) text_color = ImGui::GetStyleColorVec4(ImGuiCol_PlotLinesHovered);

    // The comment is user text: drawn over an unlabelled header whose identity is the id alone.
    ImGui::SetNextItemOpen(was_open, ImGuiCond_Always);
    bool is_open = ImGui::CollapsingHeader(vesk_gui_tcstr(vesk_tprint("##ws_cl_%", ws_cl->id)));
    // Reads the rectangle of the last item, so it has to follow the header directly.
    ImVec2 min = ImGui::GetItemRectMin();
    const ImGuiStyle &style = ImGui::GetStyle();
    vesk_gui_font_check_text(text);
    // The offset leaves room for the header's arrow. The text is passed with its end pointer
    // because a string_view need not be null-terminated.
    ImGui::GetWindowDrawList()->AddText(ImVec2(min.x + ImGui::GetFontSize() + style.FramePadding.x * 3,
                                               min.y + style.FramePadding.y),
                                        ImGui::GetColorU32(text_color), text.data(), text.data() + text.size());
    vesk_gui_test_item(vesk_tprint("ws-cl-%", ws_cl->id), vesk_tprint("%|%", is_open ? "open" : "closed", text));
    // Written through a pointer to const: the GUI part may change while the panel otherwise only
    // reads the changelist.
    ws_cl->ui.is_open = is_open;

    // The first hovered header wins. Ctrl+A goes through the changelist's whole file list, so it
    // also takes in files whose rows are scrolled away or whose group is closed.
    if (!frame.hovered_ws_cl && ImGui::IsItemHovered()) {
        frame.hovered_ws_cl = ws_cl;
        if (ImGui::GetIO().KeyCtrl && ImGui::IsKeyPressed(GLFW_KEY_A, true))
            for (Vesk_Workspace_File *ws_file : ws_cl->files)
                vesk_workspace_select(*frame.session->ui, ws_file, Vesk_Selection_Mode::SELECT);
    }
    // The header shows just the first line, so a multi-line comment is given in full here; for a
    // single line the file count is enough.
    if (gui_is_item_hovered_for_tooltip()) {
        int64_t count = (int64_t)ws_cl->files.size();
        if (!is_multi_line) gui_set_tooltip(vesk_tprint("Changes: %", count));
        else if (is_gone) gui_set_tooltip(vesk_tprint("Shelf no longer exists\n\n%\nChanges: %", ws_cl->comment, count));
        else if (is_outdated) gui_set_tooltip(vesk_tprint("Shelf Outdated\n\n%\nChanges: %", ws_cl->comment, count));
        else gui_set_tooltip(vesk_tprint("%\nChanges: %", ws_cl->comment, count));
    }
    if (is_open != was_open) frame.must_save = true;
    if (!is_default) ImGui::PopStyleColor();
}

// Draws the rows the span chose. The options are filled once per group, and only index_in_list
// changes from row to row.
static void group_rows(Changes_Frame &frame, const Vesk_Workspace_Changelist *ws_cl, const Vesk_Gui_Group_Span &span) {
    Vesk_Gui_Ws_File_Options options;
    options.display_relative_path = true;
    options.none_status_displayed_faded = true;
    options.ignore_open_folder = true;
    options.list = ws_cl->files;
    options.can_search_last_selected_index = true;
    options.shelf_id = ws_cl->shelf_id;
    options.is_in_changes_panel = true;
    options.ws_cl = ws_cl;
    if (Vesk_Changelist *cl = group_shelved_cl(frame.project, ws_cl)) {
        // Loads the revision the shelf was taken from and the newest one. Both stay at their
        // defaults when the group has no known shelved changelist.
        options.current_cl_revision = vesk_project_load_cl_revision(frame.project, cl, ws_cl->shelf_id.cl_revision);
        options.latest_cl_revision = vesk_project_load_cl_revision(frame.project, cl, cl->num_revisions);
    }
    ImGui::SetCursorPosY(span.rows_y);
    for (int64_t i = span.start_index; i < span.start_index + span.num_rows_drawn; i++) {
        options.index_in_list = i;
        // Each row is placed by arithmetic rather than by ImGui's own advance, so item spacing
        // can't add up and the rows stay where the span put them.
        ImGui::SetCursorPosY(span.rows_y + (float)(i - span.start_index) * gui_style.ws_file_height);
        vesk_gui_ws_file(ws_cl->files[(size_t)i], *frame.session, options);
    }
}

void vesk_gui_changes_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area) {
    bool *open = (bool *)&gui->panels.changes_open;
    if (!*open) return;
    const Vesk_Workspace *workspace = session.workspace;
    // ImGui wants End after Begin even when Begin returned false, hence the End here. The style
    // variable is pushed later, so this path has nothing to pop.
    if (!vesk_gui_panel_begin("Changes", area, open) || !workspace || !session.ui) {
        ImGui::End();
        return;
    }
    Vesk_Workspace_Ui *ui = session.ui;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(gui_style.ws_file_spacing.x, gui_style.ws_file_spacing.y));
    // Rows are placed this far below their header whatever height ImGui gave it, so a change to
    // the header's font or padding has to be matched here.
    float header_height = 24 * gui_style.font_scale;
    Changes_Frame frame;
    frame.session = &session;
    frame.project = session.project;

    bool visible = ImGui::BeginChild("changes-panel-files", ImVec2(0, 0), false,
                                     ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar);
    if (visible && !workspace->ws_changelists.empty()) {
        // Read before any cursor move, because the available height shrinks as the cursor goes
        // down. The scroll and cursor positions share the list's coordinates, so the span can
        // compare them directly.
        float content_height = ImGui::GetContentRegionAvail().y;
        float scroll_pos = ImGui::GetScrollY();
        float cursor_pos_y = ImGui::GetCursorPosY();
        // A group's rows keep their pointer into the array only within this loop: nothing here
        // creates or destroys changelists.
        for (const Vesk_Workspace_Changelist &ws_cl : workspace->ws_changelists) {
            // Taken before the header is drawn. In the frame of a click the span and the rows
            // still follow the old state, and the new one takes effect in the next frame.
            bool was_open = ws_cl.ui.is_open;
            Vesk_Gui_Group_Span span = vesk_gui_group_span_compute(cursor_pos_y, scroll_pos, content_height, header_height,
                                                                   gui_style.ws_file_height,
                                                                   (int64_t)ws_cl.files.size(), was_open);
            ImGui::PushID((int)ws_cl.id);
            if (span.is_visible) {
                if (span.draws_header) {
                    ImGui::SetCursorPosY(span.header_y);
                    group_header(frame, workspace, &ws_cl, was_open);
                }
                if (was_open) group_rows(frame, &ws_cl, span);
            }
            ImGui::SetCursorPosY(span.end_y);
            // Gives ImGui an item at the group's end, so that height passed over by a cursor move
            // still counts towards the scroll range.
            if (span.needs_spacer || !span.is_visible) ImGui::Dummy(ImVec2(0, 0));
            ImGui::PopID();
            cursor_pos_y = span.end_y;
        }
    }
    ImGui::EndChild();
    // The child region as an item of its panel: its rectangle is the visible area.
    vesk_gui_test_item("changes-panel-files");
    vesk_gui_test_value("selected-files", vesk_tprint("%", (int64_t)ui->selected_ws_files.size()));

    // Only a hovered header sets this, not a hovered row. The menu itself is opened later in the
    // frame by the client view, which clears the request.
    if (frame.hovered_ws_cl) {
        ui->hovered_ws_cl_id = frame.hovered_ws_cl->id;
        if (ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
            vesk_workspace_select(*ui, nullptr, Vesk_Selection_Mode::SELECT_ONE);
            ui->wants_open_ws_cl_context_menu = true;
        }
    } else if (ImGui::IsMouseClicked(ImGuiMouseButton_Right, false) &&
               ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) && !ui->wants_open_ws_file_context_menu) {
        ui->wants_open_ws_context_menu = true;
    }
    ImGui::PopStyleVar();
    ImGui::End();
    // A header opened or closed: its state is kept with the changelists, once per click.
    if (frame.must_save) vesk_client_queue_ws_cl_save(session.client, 0, false, "");
}
