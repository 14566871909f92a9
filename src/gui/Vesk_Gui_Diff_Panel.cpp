// The Diff panel, "Diff (Experimental)": follows the file selected last in the current workspace
// and, for a modified text file of moderate size, shows the line diff between the revision the
// workspace holds and the file on disk in blocks with a few lines of context. Each block has a
// "Revert" that undoes it in the file after a backup was made. The base revision is fetched by a
// quick diff request of the session's queue; the diff is computed once per fetched pair.
//
// The user's file comes first: the panel writes nothing itself. A confirmed revert queues the
// session's chunk-revert request with the file's new content and the file as it was diffed; the
// request re-checks the file right before it writes, refuses when it changed, backs it up under a
// name no other backup has, and writes through the workspace's safe writer (temporary file,
// verified, renamed). The panel reads the request's outcome: a refusal or failure is shown as the
// panel's message, and either way the file is diffed again. A diff of one session is never shown
// under or reverted into another: the panel starts over when the current session changes.
//
// States: idle (no file) --selection--> following --modified file, base found--> fetching
//   --request gone, both files read--> showing --"Revert" + confirmation--> reverting (the request
//   queued) --its outcome read--> following (the file taken up again). A new file, a padding
//   change or the followed file disappearing returns to idle or following.
#include "gui/Vesk_Gui_Diff_Panel.h"

#include <imgui.h>
#include <unistd.h>

#include <algorithm>

#include "base/Vesk_File_System.h"
#include "base/Vesk_Print.h"
#include "client/Vesk_Client_Requests.h"
#include "gui/Vesk_Gui_File_Row.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Confirm.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_History.h"
#include "workspace/Vesk_Workspace_Temp.h"
#include "workspace/Vesk_Workspace_Ui.h"

Vesk_Gui_Diff_Panel diff_panel;

// =================================================================================================
// Rules
// =================================================================================================

void vesk_gui_diff_panel_reset() {
    int64_t padding = diff_panel.padding;
    bool flag_crlf = diff_panel.flag_crlf;
    int64_t session_id = diff_panel.session_id;
    Vesk_Gui_Request revert = std::move(diff_panel.revert);
    std::string message = std::move(diff_panel.message);
    diff_panel = Vesk_Gui_Diff_Panel{};
    diff_panel.padding = padding;
    diff_panel.flag_crlf = flag_crlf;
    diff_panel.session_id = session_id;
    diff_panel.revert = std::move(revert);
    diff_panel.message = std::move(message);
}

Vesk_Gui_Diff_Line_Display vesk_gui_diff_line_display_talloc(std::string_view line, bool flag_crlf) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    bool is_crlf = !line.empty() && line.back() == '\r';
    if (flag_crlf) {
        if (is_crlf) return {vesk_tprint("%¶", line.substr(0, line.size() - 1)), true};
        return {vesk_tprint("%", line), false};
    }
    // The CR stays (it is not drawn) and gets no mark.
    if (is_crlf) return {vesk_tprint("%", line), true};
    return {vesk_tprint("%¶", line), false};
}

Vesk_Gui_Diff_Line_Numbers vesk_gui_diff_line_numbers_talloc(const Edit_Line &line) {
    Vesk_Gui_Diff_Line_Numbers numbers;
    if (line.line_index_old >= 0) numbers.old_text = vesk_tprint("%", line.line_index_old + 1);
    if (line.line_index_new >= 0) numbers.new_text = vesk_tprint("%", line.line_index_new + 1);
    numbers.measure_text = numbers.old_text.size() > numbers.new_text.size() ? numbers.old_text : numbers.new_text;
    return numbers;
}

float vesk_gui_diff_number_offset(float full_width, float measure_width) { return (full_width - measure_width) / 2; }

// =================================================================================================
// Reading, and the revert's request
// =================================================================================================

// Reads the workspace file beneath the root without following links, with what it was when read.
static bool read_local_file(const Vesk_Workspace *workspace, std::string_view relative_path, std::string &content,
                            Vesk_Ws_Seen &seen) {
    int fd = -1;
    std::string reason;
    if (!vesk_ws_open_file(workspace->path, relative_path, fd, seen.stat, reason) || fd < 0) return false;
    content.clear();
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) ok = false;
        if (n <= 0) break;
        content.append(buffer, (size_t)n);
    }
    close(fd);
    seen.checksum = vesk_ws_checksum_bytes(content);
    return ok && (int64_t)content.size() == seen.stat.size;
}

// Queues the revert of chunk `index` of the followed file: the file's new content, and the file as
// it was diffed for the request to check it against.
static void diff_queue_revert(Vesk_Gui_Session &session, int64_t index) {
    Vesk_Gui_Diff_Panel &p = diff_panel;
    std::string_view new_file;
    if (!diff_myers_revert_chunk_talloc(p.local_lines, p.edit_chunks[(size_t)index], new_file)) return;
    p.message.clear();
    vesk_gui_request_start(p.revert, session.client,
                           vesk_client_queue_diff_chunk_revert(session.client, p.asset_id, p.local_seen, new_file),
                           "The revert of the diff chunk could not be queued.");
    if (p.revert.state == Vesk_Gui_Request_State::FAILED) p.message = p.revert.message;
}

// Reads the revert's outcome once it ended: a refusal or failure becomes the panel's message, and
// the file is taken up again (as the revert left it, or as the user changed it).
static void diff_follow_revert(Vesk_Gui_Session &session) {
    Vesk_Gui_Diff_Panel &p = diff_panel;
    vesk_gui_request_poll(p.revert, session.client);
    if (!p.revert.has_just_ended) return;
    if (p.revert.state == Vesk_Gui_Request_State::FAILED) p.message = p.revert.message;
    else p.message.clear();
    p.file_fs_data = {};
}

// =================================================================================================
// Panel
// =================================================================================================

// Takes up the selected file when it is new or changed; the file to show, or null.
static Vesk_Workspace_File *diff_take_up_selection(Vesk_Gui_Session &session) {
    Vesk_Gui_Diff_Panel &p = diff_panel;
    const Vesk_Workspace *workspace = session.workspace;
    Vesk_Project *project = session.project;
    const Vesk_Branch *branch = session.branch;
    Vesk_Workspace_Ui *ui = session.ui;
    Vesk_Workspace_File *selected = ui && !ui->selected_ws_files.empty() ? ui->selected_ws_files.back() : nullptr;
    if (!selected) {
        if (p.asset_id == 0) return nullptr;
        Vesk_Workspace_File *followed = vesk_workspace_get_with_asset_id(workspace, project, p.asset_id);
        if (!followed) vesk_gui_diff_panel_reset();
        return followed;
    }
    uint32_t asset_id = selected->db_fs_data.asset_id;
    if (asset_id == 0) return selected;  // never committed: shown, the followed file kept
    if (asset_id == p.asset_id && selected->db_fs_data.fs_data == p.file_fs_data) return selected;
    bool other_file = asset_id != p.asset_id;
    vesk_gui_diff_panel_reset();
    if (other_file) p.message.clear();
    p.asset_id = asset_id;
    p.file_fs_data = selected->db_fs_data.fs_data;
    if (selected->is_directory || selected->db_fs_data.fs_data.size >= VESK_GUI_DIFF_MAX_FILE_SIZE) return selected;
    p.latest_shelf_id = {};
    if (selected->transient_data.status != Vesk_Workspace_File_Status::MOD || !branch) return selected;
    const Vesk_Asset *asset = vesk_asset_db_get(branch, asset_id);
    if (!asset) return selected;
    const Vesk_Asset_Revision *revision = vesk_asset_get_revision_for_workspace(asset, workspace).first;
    if (!revision) return selected;
    p.latest_shelf_id = {revision->cl_id, revision->cl_revision};
    vesk_gui_request_start(p.fetch, session.client, vesk_client_queue_diff(session.client, asset_id, p.latest_shelf_id, false, true),
                           "The stored revision could not be asked for.");
    return selected;
}

// Once the fetch has ended: both files read and diffed, once.
static void diff_collect(Vesk_Gui_Session &session, Vesk_Workspace_File *shown) {
    Vesk_Gui_Diff_Panel &p = diff_panel;
    vesk_gui_request_poll(p.fetch, session.client);
    if (!p.fetch.has_just_ended || p.fetch.state != Vesk_Gui_Request_State::DONE) return;
    const Vesk_Branch *branch = session.branch;
    if (!shown || p.latest_shelf_id.cl_id == 0 || !branch) return;
    if (shown->db_fs_data.asset_id != p.asset_id) return;
    const Vesk_Asset *asset = vesk_asset_db_get(branch, p.asset_id);
    if (!asset) return;
    const Vesk_Workspace *workspace = session.workspace;
    std::string_view latest_path = vesk_workspace_get_temp_remote_path_talloc(workspace, asset, p.latest_shelf_id, false, {});
    if (latest_path.empty()) return;
    if (!vesk_file_read_all(latest_path, p.latest_content)) return;
    if (!read_local_file(workspace, shown->relative_path, p.local_content, p.local_seen)) return;
    p.latest_lines = diff_myers_split_keep_lf(p.latest_content);
    p.local_lines = diff_myers_split_keep_lf(p.local_content);
    if (!diff_myers(p.latest_lines, p.local_lines, p.reverse_edit_script)) return;
    p.edit_chunks = diff_myers_build_edit_chunks(p.reverse_edit_script, p.padding);
}

static void diff_options() {
    Vesk_Gui_Diff_Panel &p = diff_panel;
    float options_w = ImGui::CalcTextSize("Options").x;
    ImGui::SameLine(ImGui::GetContentRegionAvail().x - options_w);
    if (vesk_gui_button("Options")) ImGui::OpenPopup("diff-options-popup");
    if (!ImGui::BeginPopup("diff-options-popup")) return;
    if (ImGui::BeginMenu("Padding")) {
        for (int64_t padding = 0; padding <= 3; padding++) {
            std::string label = std::to_string(padding);
            if (ImGui::MenuItem(label.c_str(), nullptr, p.padding == padding)) {
                p.padding = padding;
                vesk_gui_diff_panel_reset();
            }
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("End Of Line")) {
        if (ImGui::MenuItem("Identify CRLF", nullptr, p.flag_crlf)) p.flag_crlf = true;
        if (ImGui::MenuItem("Identify LF", nullptr, !p.flag_crlf)) p.flag_crlf = false;
        ImGui::EndMenu();
    }
    ImGui::EndPopup();
}

static void diff_draw_chunks() {
    Vesk_Gui_Diff_Panel &p = diff_panel;
    float s = gui_style.font_scale;
    float options_w = ImGui::CalcTextSize("Options").x;
    float number_padding = 5 * s + gui_style.item_spacing.x;
    float gap = 10 * s;
    int64_t clicked = -1;
    for (size_t c = 0; c < p.edit_chunks.size(); c++) {
        const Edit_Chunk &chunk = p.edit_chunks[c];
        ImGui::PushID((int)c);
        ImGui::Separator();
        ImGui::NewLine();
        ImGui::SameLine(ImGui::GetContentRegionAvail().x - options_w);
        if (ImGui::Button("Revert", ImVec2(options_w + 6, 0))) clicked = (int64_t)c;
        vesk_gui_test_item(vesk_tprint("diff-revert-%", c));
        for (size_t l = 0; l < chunk.lines.size(); l++) {
            const Edit_Line &line = chunk.lines[l];
            Vesk_Gui_Diff_Line_Numbers numbers = vesk_gui_diff_line_numbers_talloc(line);
            float measure_w = ImGui::CalcTextSize(numbers.measure_text.data(),
                                                  numbers.measure_text.data() + numbers.measure_text.size()).x;
            float full_w = number_padding + measure_w;
            float offset = vesk_gui_diff_number_offset(full_w, measure_w);
            ImVec2 pos = ImGui::GetCursorPos();
            if (line.op != Edit_Operation::INSERT) {
                ImGui::SetCursorPos(ImVec2(pos.x + offset, pos.y));
                ImGui::TextUnformatted(numbers.old_text.data(), numbers.old_text.data() + numbers.old_text.size());
            }
            if (line.op != Edit_Operation::DELETE) {
                ImGui::SetCursorPos(ImVec2(pos.x + full_w + gap + offset, pos.y));
                ImGui::TextUnformatted(numbers.new_text.data(), numbers.new_text.data() + numbers.new_text.size());
            }
            ImGui::SetCursorPos(ImVec2(pos.x + 2 * full_w + gap, pos.y));
            Vesk_Gui_Diff_Line_Display display = vesk_gui_diff_line_display_talloc(line.line, p.flag_crlf);
            if (line.op != Edit_Operation::MATCH) {
                ImVec2 screen = ImGui::GetCursorScreenPos();
                float avail = ImGui::GetContentRegionAvail().x;
                float text_h = ImGui::CalcTextSize(display.text.data(), display.text.data() + display.text.size(), false,
                                                   avail).y;
                ImU32 color = line.op == Edit_Operation::INSERT ? IM_COL32(0x22, 0xEE, 0x22, 0x11)
                                                                : IM_COL32(0xEE, 0x22, 0x22, 0x11);
                ImGui::GetWindowDrawList()->AddRectFilled(
                    screen, ImVec2(screen.x + avail, screen.y + text_h + gui_style.item_spacing.y), color);
            }
            // Lines are the user's data: wrapped text, never a format.
            ImGui::PushTextWrapPos(0);
            ImGui::TextUnformatted(display.text.data(), display.text.data() + display.text.size());
            ImGui::PopTextWrapPos();
            const char *op = line.op == Edit_Operation::INSERT ? "+" : line.op == Edit_Operation::DELETE ? "-" : " ";
            vesk_gui_test_item(vesk_tprint("diff-line-%-%", c, l),
                               vesk_tprint("%|%|%|%", op, numbers.old_text, numbers.new_text, display.text));
            if (gui_is_item_hovered_for_tooltip()) gui_set_tooltip(display.is_crlf ? "Line ending CRLF" : "Line ending LF");
        }
        ImGui::NewLine();
        ImGui::PopID();
    }
    if (clicked >= 0 && !vesk_gui_request_is_pending(p.revert)) {
        p.chunk_index_reverting = clicked;
        ImGui::OpenPopup("Revert Changes?");
    }
}

// The revert of a chunk writes the user's file: asked first, then queued once on the answer.
static void diff_revert_question(Vesk_Gui_Session &session, Vesk_Workspace_File *shown) {
    Vesk_Gui_Diff_Panel &p = diff_panel;
    std::string_view question =
        vesk_tprint("Revert this block of changes in %?\nIts lines go back to the stored version; this cannot be undone.\n"
                    "(A copy of the file is kept in the branch's temporary folder.)",
                    shown ? shown->relative_path : std::string_view("the file"));
    Vesk_Gui_Confirm_Answer answer = vesk_gui_confirm("Revert Changes?", question, "Revert");
    if (answer == Vesk_Gui_Confirm_Answer::CONFIRMED && shown && p.chunk_index_reverting >= 0 &&
        p.chunk_index_reverting < (int64_t)p.edit_chunks.size())
        diff_queue_revert(session, p.chunk_index_reverting);
    if (answer != Vesk_Gui_Confirm_Answer::NONE) p.chunk_index_reverting = -1;
}

void vesk_gui_diff_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area) {
    if (!gui->panels.diff_open) return;
    Vesk_Gui_Diff_Panel &p = diff_panel;
    if (p.session_id != session.status.session_id) {
        vesk_gui_diff_panel_reset();
        vesk_gui_request_clear(p.revert);  // another session's request
        p.session_id = session.status.session_id;
        p.message.clear();
    }
    diff_follow_revert(session);
    bool open = true;
    bool visible = vesk_gui_panel_begin("Diff (Experimental)", area, &open, ImGuiWindowFlags_AlwaysVerticalScrollbar);
    if (visible && session.workspace && session.ui) {
        diff_options();
        // While a revert is being confirmed the diff the user saw stays; the revert re-checks the file.
        Vesk_Workspace_File *shown = p.chunk_index_reverting >= 0
                                         ? vesk_workspace_get_with_asset_id(session.workspace, session.project, p.asset_id)
                                         : diff_take_up_selection(session);
        diff_collect(session, shown);
        ImGui::NewLine();
        if (!shown) {
            ImGui::TextUnformatted("Select file with local changes");
            vesk_gui_test_item("diff-status", "Select file with local changes");
        } else {
            vesk_gui_ws_file(shown, session, Vesk_Gui_Ws_File_Options{});
            const char *status = nullptr;
            switch (shown->transient_data.status) {
                case Vesk_Workspace_File_Status::NONE: status = "File has no local changes"; break;
                case Vesk_Workspace_File_Status::ADD: status = "File added"; break;
                case Vesk_Workspace_File_Status::DEL: status = "File deleted"; break;
                case Vesk_Workspace_File_Status::MOD:
                    status = vesk_gui_request_is_pending(p.fetch) ? "Fetching files..." : nullptr;
                    break;
            }
            // The last revert's refusal stays in view while the file is fetched and diffed again.
            if (!p.message.empty()) {
                vesk_gui_error_text(p.message);
                vesk_gui_test_item("diff-message", p.message);
            }
            if (status) {
                ImGui::TextUnformatted(status);
                vesk_gui_test_item("diff-status", status);
            } else {
                size_t num_chunks = p.edit_chunks.size();
                vesk_gui_test_item("diff-status", vesk_tprint(num_chunks == 1 ? "% chunk" : "% chunks", num_chunks));
                diff_draw_chunks();
                diff_revert_question(session, shown);
            }
        }
    }
    ImGui::End();
    if (!open) gui->panels.diff_open = false;
}
