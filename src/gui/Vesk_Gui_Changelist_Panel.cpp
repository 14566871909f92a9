// The changelist details view: `vesk_gui_changelist_render`, the one drawing of a changelist at one
// of its revisions (id and branch, user, state, revision selector, who shelved it, date, merges,
// comment, tags and the assets it changes), and the docked "Changelist Details" panel that shows
// the changelist selected in the workspace's history selection. Values copy themselves to the
// clipboard when clicked; text from the server is drawn as text, never read as a format.
#include <imgui.h>

#include <algorithm>
#include <string>

#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "gui/Vesk_Gui_Changelist_View.h"
#include "gui/Vesk_Gui_Frame.h"
#include "gui/Vesk_Gui_File_Row.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Ui.h"

// =================================================================================================
// Texts
// =================================================================================================

Vesk_Gui_Cl_State_Text vesk_gui_cl_state_text_talloc(Vesk_Changelist_State state, uint32_t linked_id) {
    // There is no default case, so a value outside the enum falls through to "Unknown". `links` is
    // true only where the text names the changelist `linked_id`, which the caller may then open.
    switch (state) {
        case Vesk_Changelist_State::CREATED: return {"Created", false};
        case Vesk_Changelist_State::SHELVED: return {"Shelved", false};
        case Vesk_Changelist_State::COMMITTED:
            // A `linked_id` of 0 means there is no working changelist to point at, and the plain
            // text without a link is used.
            if (linked_id != 0) return {vesk_tprint("Committed (working CL %)", vesk_cl_id_tprint(linked_id)), true};
            return {"Committed", false};
        case Vesk_Changelist_State::COMMITTED_LATER:
            return {vesk_tprint("Committed on CL %", vesk_cl_id_tprint(linked_id)), true};
        case Vesk_Changelist_State::DELETED: return {"Deleted", false};
    }
    return {"Unknown", false};
}

std::string_view vesk_gui_cl_merges_text_talloc(std::span<const Vesk_Merge> merges) {
    std::string text;
    for (size_t i = 0; i < merges.size(); i++) {
        if (i > 0) text += ", ";
        text += vesk_cl_id_tprint(merges[i].cl_id);
        if (merges[i].type == Vesk_Merge_Type::CHERRY_PICK) text += "(Cherry Picked)";
    }
    // The local string dies on return, so its text is printed into temporary storage for the view
    // that is handed back. No merges give an empty text.
    return vesk_tprint("%", text);
}

std::string_view vesk_gui_cl_revision_label_talloc(uint32_t revision, uint32_t num_revisions) {
    return vesk_tprint("%/%", revision, num_revisions);
}

// =================================================================================================
// Renderer
// =================================================================================================

// A value that copies `copied` to the clipboard when clicked; true when clicked. The value is data
// (a branch, a user, a tag may hold "##"): drawn as the text of an unlabelled selectable whose id is
// the row's own.
static bool copy_selectable(const char *id, std::string_view text, std::string_view copied, ImVec2 size = ImVec2(0, 0)) {
    ImGui::PushID(id);
    // The selectable is drawn first with a hidden label, then the cursor goes back and the text is
    // laid over it. Passing the text as the label would cut it at the first "##" and make it part
    // of the id.
    ImVec2 at = ImGui::GetCursorPos();
    bool clicked = ImGui::Selectable("##value", false, 0, size);
    ImVec2 after = ImGui::GetCursorPos();
    ImGui::SetCursorPos(at);
    vesk_gui_font_check_text(text);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    // Puts the cursor where the selectable left it, so the next row does not depend on the size of
    // the text drawn over it.
    ImGui::SetCursorPos(after);
    ImGui::PopID();
    vesk_gui_test_item(id, text);
    // The clipboard call needs a terminating zero, which a string_view does not promise.
    if (clicked) ImGui::SetClipboardText(std::string(copied).c_str());
    return clicked;
}

static void field_label(const char *label, float label_width) {
    ImGui::TextUnformatted(label);
    ImGui::SameLine(label_width);
}

// The rows of the revision's changes that can be on screen, inside the child region "cl-assets".
static void changelist_asset_list(Vesk_Gui_Session &session, Vesk_Project *project, Vesk_Changelist *cl,
                                  const Vesk_Changelist_Revision *record, float list_height, float content_y) {
    const Vesk_Workspace *workspace = session.workspace;
    int64_t total = (int64_t)record->changes.size();
    // At least 1, because the row height is a divisor below.
    float h = std::max(1.0f, gui_style.ws_file_height);
    // Position and scroll are read before BeginChild; after it the same calls would answer for the
    // child region.
    float top = ImGui::GetCursorPosY();
    float outer_scroll = ImGui::GetScrollY();
    // With rows 20 high and a scrollbar of 14, 100 changes give a height of 2014. A negative
    // `list_height` is passed on for ImGui to measure from the bottom.
    float height = list_height != 0 ? list_height : (float)total * h + gui_style.scrollbar_size;
    bool visible = ImGui::BeginChild("cl-assets", ImVec2(0, height), false,
                                     ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar);
    if (visible) {
        // In a region of its own height the list scrolls inside it; otherwise the enclosing window scrolls.
        float start_y = list_height != 0 ? ImGui::GetScrollY() : std::max(0.0f, outer_scroll - top);
        float view_h = list_height != 0 ? ImGui::GetContentRegionAvail().y : content_y;
        int64_t start_index = std::min(total, (int64_t)(start_y / h));
        // The 2 extra rows cover those cut off at the top and bottom edges. With h 20, start_y
        // 250, view_h 300 and 100 changes, rows 12 to 29 are drawn. Without changes the end is -1
        // and the loop does not run.
        int64_t end_index = std::min(total - 1, start_index + (int64_t)(view_h / h) + 2);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(gui_style.ws_file_spacing.x, gui_style.ws_file_spacing.y));
        // Skips the height of the rows above the first drawn one: 12 rows of 20 move the cursor
        // down by 240.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (float)start_index * h);
        Vesk_Gui_Ws_File_Options options;
        options.display_relative_path = true;
        options.ignore_open_folder = true;
        options.shelf_id = {cl->id, record->revision};
        // Only rows of a shelved changelist get the drawn revision and the latest one to work
        // with; for other states both options keep their defaults.
        if (cl->state == Vesk_Changelist_State::SHELVED) {
            options.current_cl_revision = record;
            options.latest_cl_revision = vesk_project_load_cl_revision(project, cl, cl->num_revisions);
        }
        Vesk_Branch *branch = vesk_project_get_branch(project, cl->branch_id);
        for (int64_t i = start_index; i <= end_index; i++) {
            const Vesk_Asset_Change &change = record->changes[(size_t)i];
            std::string_view path = vesk_project_get_relative_path(project, change.asset_id);
            // Skipped before PushID, so the id stack stays balanced.
            if (path.empty()) continue;
            // The change type is used directly as a file status, with larger values folded into 3,
            // so a type of 5 becomes 3. This relies on both enums agreeing on the values 0 to 3;
            // renumbering either one breaks the rows.
            options.override_status = (Vesk_Workspace_File_Status)std::min<uint8_t>((uint8_t)change.type, 3);
            ImGui::PushID((int)i);
            float row_y = ImGui::GetCursorPosY();
            // A file the workspace knows gets the full file row; otherwise the row is drawn from
            // the asset id alone.
            if (Vesk_Workspace_File *ws_file = vesk_ws_file_db_get_with_relative_path(workspace->ws_file_db, path)) {
                vesk_gui_ws_file(ws_file, session, options);
            } else {
                bool hovered = vesk_gui_asset(change.asset_id, options.override_status, cl->id, branch, project, false);
                // The hover state takes a workspace file, which this asset does not have, so the
                // one placeholder in the ui is filled in for it. The path is first assigned to a
                // string kept beside it, so the placeholder does not depend on how long `path`
                // lasts.
                if (hovered && session.ui) {
                    Vesk_Workspace_Ui &ui = *session.ui;
                    Vesk_Workspace_File &placeholder = ui.hovered_ws_file_not_available_locally;
                    placeholder.is_directory = vesk_project_is_asset_directory(project, change.asset_id);
                    std::string &owned_path = ui.hovered_ws_file_not_available_locally_path;
                    owned_path.assign(path);
                    placeholder.relative_path = owned_path;
                    placeholder.relative_path_norm = owned_path;
                    placeholder.db_fs_data.asset_id = change.asset_id;
                    vesk_workspace_set_hovered_ws_file(ui, workspace, project, branch, &placeholder, options.shelf_id);
                }
            }
            vesk_gui_test_item(vesk_tprint("cl-asset-%", i), path);
            // Sets the next row at exactly one row height, whatever the row drew; the index
            // arithmetic above counts on that.
            ImGui::SetCursorPosY(row_y + h);
            ImGui::PopID();
        }
        // The rows below the last drawn one keep the scroll range whole.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (float)std::max<int64_t>(0, total - 1 - end_index) * h);
        // Moving the cursor does not by itself extend the region's content; an item, even an empty
        // one, has to be placed there.
        ImGui::Dummy(ImVec2(0, 0));
        ImGui::PopStyleVar();
    }
    // Needed even when BeginChild returned false.
    ImGui::EndChild();
}

// A revision picked in the selector is only reported, not drawn: the rows below it still show
// `revision`. Callers store `selected_revision` and pass it with the next frame.
Vesk_Gui_Cl_Render_Result vesk_gui_changelist_render(Vesk_Gui_Session &session, Vesk_Changelist *cl, uint32_t revision,
                                                     float list_height) {
    Vesk_Gui_Cl_Render_Result result{revision, false};
    Vesk_Project *project = session.project;
    if (!project || !session.workspace) return result;
    float s = gui_style.font_scale;
    float label_width = 125 * s;
    // Measured before the first row, so the widths below and the visible height for the asset list
    // refer to the whole space, not to what is left further down.
    ImVec2 content = ImGui::GetContentRegionAvail();
    Vesk_Branch *branch = vesk_project_get_branch(project, cl->branch_id);
    std::string_view branch_name = branch ? std::string_view(branch->data.name) : std::string_view("(unknown branch)");
    float branch_w = ImGui::CalcTextSize(branch_name.data(), branch_name.data() + branch_name.size()).x;

    field_label("Id", label_width);
    std::string_view id_text = vesk_cl_id_tprint(cl->id);
    // Leaves room for the branch name at the right end of the row: a content width of 600, label
    // 125, branch 80 and spacing 8 leave 387. The minimum of 1 matters because a width of 0 would
    // make the selectable fill the row.
    copy_selectable("cl-id", id_text, id_text,
                    ImVec2(std::max(1.0f, content.x - label_width - branch_w - gui_style.item_spacing.x), 0));
    ImGui::SameLine(content.x - branch_w);
    copy_selectable("cl-branch", branch_name, branch_name);

    field_label("User", label_width);
    std::string_view owner = vesk_user_db_get_username_or_email_to_print(*session.user_db, cl->owner);
    copy_selectable("cl-user", owner, owner);

    field_label("State", label_width);
    Vesk_Gui_Cl_State_Text state = vesk_gui_cl_state_text_talloc(cl->state, cl->linked_id);
    if (state.links) {
        // A click does two things here: it copies the text, as in the other rows, and asks for the
        // linked changelist's window.
        if (copy_selectable("cl-state", state.text, state.text)) vesk_gui_ask_changelist_window(session, cl->linked_id, 0);
    } else {
        ImGui::TextUnformatted(state.text.data(), state.text.data() + state.text.size());
        vesk_gui_test_item("cl-state", state.text);
    }

    field_label("Revision", label_width);
    ImGui::SetNextItemWidth(80 * s);
    ImGui::BeginDisabled(cl->num_revisions <= 1);
    std::string preview(vesk_gui_cl_revision_label_talloc(revision, cl->num_revisions));
    if (ImGui::BeginCombo("##revisions", preview.c_str())) {
        // Newest first. Revisions count from 1, so the loop ends when `i` reaches 0 and does not
        // run at all for a changelist without revisions.
        for (uint32_t i = cl->num_revisions; i >= 1; i--) {
            std::string label(vesk_gui_cl_revision_label_talloc(i, cl->num_revisions));
            if (ImGui::Selectable(label.c_str(), false)) result.selected_revision = i;
            vesk_gui_test_item(vesk_tprint("revision-item-%", i), label);
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    vesk_gui_test_item("##revisions", preview);

    bool committed = cl->state == Vesk_Changelist_State::COMMITTED || cl->state == Vesk_Changelist_State::COMMITTED_LATER;
    const Vesk_Changelist_Revision *record = nullptr;
    Vesk_Time date;
    bool is_commit_date = false;
    // The last revision of a committed changelist is stored in the changelist itself, with the
    // commit time. Of 3 revisions, number 3 comes from there, while 1 and 2 are loaded as shelved
    // records and show their shelve time.
    if (revision == cl->num_revisions && committed) {
        record = &cl->committed_revision;
        date = cl->commit_time;
        is_commit_date = true;
    } else {
        record = vesk_project_load_cl_revision(project, cl, revision);
        if (record) date = record->shelve_time;
    }
    // Returns after the selector has been drawn, so another revision can still be chosen. `ok`
    // stays false, which the changelist window takes as the sign to sync the shelf.
    if (!record) return result;

    if (record->owner != cl->owner) {
        field_label("Shelved by", label_width);
        std::string_view by = vesk_user_db_get_username_or_email_to_print(*session.user_db, record->owner);
        copy_selectable("cl-shelved-by", by, by);
    }

    field_label("Date", label_width);
    // A default time means none was recorded.
    if (date == Vesk_Time{}) {
        ImGui::TextUnformatted("N/A");
        vesk_gui_test_item("cl-date", "N/A");
    } else {
        std::string_view shown = vesk_time_tprint(date, Time_Zone::LOCAL, true, false);
        // A commit date is copied in a different form from the one shown; a shelve date is copied
        // as it appears.
        copy_selectable("cl-date", shown, is_commit_date ? vesk_time_tprint(date, Time_Zone::LOCAL, true, true) : shown);
    }

    if (!record->merges.empty()) {
        field_label("Merges", label_width);
        std::string_view merges = vesk_gui_cl_merges_text_talloc(record->merges);
        copy_selectable("cl-merges", merges, merges);
    }

    field_label("Comment", label_width);
    // A read-only box: the text can be selected and copied, not changed.
    std::string comment = record->comment;
    // ImGui wants a writable buffer and its size with the terminating zero, hence the copy and the
    // + 1. The copy lasts for this frame only.
    ImGui::InputTextMultiline("###cl-comment", comment.data(), comment.size() + 1,
                              ImVec2(content.x - label_width + 10, gui_style.cl_comment_height),
                              ImGuiInputTextFlags_ReadOnly | ImGuiInputTextFlags_AutoSelectAll);
    vesk_gui_test_item("###cl-comment", record->comment);

    if (cl->state == Vesk_Changelist_State::COMMITTED) {
        ImGui::TextUnformatted("Tags");
        std::span<const std::string> tags = vesk_project_get_cl_tags(project, cl->id);
        if (!tags.empty()) {
            // Stays on the label's line only when there is something to show; otherwise the next
            // item would end up beside "Tags".
            ImGui::SameLine(label_width);
            std::string joined;
            for (size_t i = 0; i < tags.size(); i++) joined += (i ? ", " : "") + tags[i];
            copy_selectable("cl-tags", joined, joined);
        }
    }

    ImGui::Dummy(ImVec2(0, gui_style.item_spacing.y));
    // As a leaf the header does not fold, so its result is not needed and the list is drawn
    // regardless.
    ImGui::CollapsingHeader("Assets", ImGuiTreeNodeFlags_Leaf);
    changelist_asset_list(session, project, cl, record, list_height, content.y);
    result.ok = true;
    return result;
}

// =================================================================================================
// Changelist Details panel
// =================================================================================================

void vesk_gui_changelist_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area) {
    if (!gui->panels.history_cl_open || !session.ui) return;
    // The panel's close box changes this copy, which is written back after ImGui::End.
    bool open = gui->panels.history_cl_open;
    Vesk_Project *project = session.project;
    // Points into the ui's history selection, so a revision chosen below becomes part of that
    // selection.
    Vesk_Shelf_Id *shelf_id = &session.ui->history_selected_shelf_id;
    if (vesk_gui_panel_begin("Changelist Details", area, &open, ImGuiWindowFlags_AlwaysVerticalScrollbar) && project &&
        session.workspace) {
        if (Vesk_Changelist *cl = shelf_id->cl_id ? vesk_project_get_cl(project, shelf_id->cl_id) : nullptr) {
            // A revision of 0 stands for the latest. It is replaced by the number once, so the
            // panel stays on that revision even if newer ones arrive later.
            if (shelf_id->cl_revision == 0) shelf_id->cl_revision = cl->num_revisions;
            Vesk_Gui_Cl_Render_Result result = vesk_gui_changelist_render(session, cl, shelf_id->cl_revision, 0);
            shelf_id->cl_revision = result.selected_revision;
        }
    }
    // Outside the condition above, because the window has to be ended even when it is collapsed or
    // there is no project.
    ImGui::End();
    gui->panels.history_cl_open = open;
}
