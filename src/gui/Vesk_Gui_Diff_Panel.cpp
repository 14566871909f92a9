// The Diff panel, "Diff (Experimental)": follows the file selected last in the current workspace
// and, for a modified text file of moderate size, shows the line diff between the revision the
// workspace holds and the file on disk in blocks with a few lines of context. Each block has a
// "Revert" that undoes it in the file after a backup was made. The base revision is fetched by a
// quick diff request of the session's queue; the diff is computed once per fetched pair.
//
// The user's file comes first: a revert re-checks the file against what was diffed right before it
// writes, refuses and refetches when it changed, backs it up under a name no other backup has, and
// writes through the workspace's safe writer (temporary file, verified, renamed). A diff of one
// session is never shown under or reverted into another: the panel starts over when the current
// session changes.
//
// States: idle (no file) --selection--> following --modified file, base found--> fetching
//   --request gone, both files read--> showing --"Revert" + confirmation--> showing (file rewritten;
//   the changed file is then taken up again). A new file, a padding change or the followed file
//   disappearing returns to idle or following.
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
#include "workspace/Vesk_File_Copy.h"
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
    std::string message = std::move(diff_panel.message);
    diff_panel = Vesk_Gui_Diff_Panel{};
    diff_panel.padding = padding;
    diff_panel.flag_crlf = flag_crlf;
    diff_panel.session_id = session_id;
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

std::string_view vesk_gui_diff_backup_path_talloc(std::string_view temp_path, std::string_view name, uint32_t asset_id,
                                                  const std::tm &t) {
    auto two = [](int value) { return vesk_tprint("%0%", value < 10 ? "0" : "", value); };
    std::string_view calendar = vesk_tprint("%-%-%T%h%m%s", t.tm_year + 1900, two(t.tm_mon + 1), two(t.tm_mday),
                                            two(t.tm_hour), two(t.tm_min), two(t.tm_sec));
    return vesk_tprint("%0%_backup_%_[%]", temp_path, name, calendar, asset_id);
}

static uint64_t content_checksum(std::string_view content) {
    return content.empty() ? 0 : XXH64(content.data(), content.size(), VESK_WS_CHECKSUM_SEED);
}

// =================================================================================================
// Reading and reverting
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
    seen.checksum = content_checksum(content);
    return ok && (int64_t)content.size() == seen.stat.size;
}

// Reverts chunk `index` in the followed file; the outcome is logged and, when nothing was written,
// kept in the panel's message.
static void diff_revert_chunk(const Vesk_Workspace *workspace, Vesk_Workspace_File *ws_file, int64_t index) {
    Vesk_Gui_Diff_Panel &p = diff_panel;
    std::string_view new_file;
    if (!diff_myers_revert_chunk_talloc(p.local_lines, p.edit_chunks[(size_t)index], new_file)) return;
    std::string relative_path(ws_file->relative_path);
    std::string local_file_path(vesk_workspace_get_path_talloc(workspace, relative_path));
    // The file must still be what was diffed: edits made since then are the user's.
    Vesk_Ws_Seen now;
    std::string reason;
    uint64_t checksum_now = 0;
    bool unchanged = vesk_ws_look(workspace->path, relative_path, now, reason) &&
                     now.stat.kind == Vesk_Ws_Path_Kind::FILE && now.stat.size == p.local_seen.stat.size &&
                     vesk_ws_checksum(workspace->path, relative_path, checksum_now) &&
                     checksum_now == p.local_seen.checksum;
    if (!unchanged) {
        p.message = vesk_print("'%' changed since its diff was shown: nothing was reverted, the diff is fetched again",
                               local_file_path);
        vesk_log(Vesk_Log_Level::WARN, "%", p.message);
        p.file_fs_data = {};  // taken up again on the next frame
        return;
    }
    time_t now_time = time(nullptr);
    std::tm local_time{};
    localtime_r(&now_time, &local_time);
    std::string backup(vesk_gui_diff_backup_path_talloc(workspace->temp_path, ws_file->name, p.asset_id, local_time));
    Vesk_Ws_Seen backed_up;
    if (workspace->temp_path.empty() || !vesk_copy_local_to_temp(workspace, ws_file, backup, true, backed_up) ||
        backed_up.checksum != p.local_seen.checksum) {
        p.message = "Failed to create backup copy before reverting the diff chunk, aborting the revert of the diff chunk";
        vesk_log(Vesk_Log_Level::ERROR, "%", p.message);
        return;
    }
    Vesk_Ws_File_Write write;
    Vesk_Ws_Path_Stat written;
    Vesk_Ws_Commit_Result result = Vesk_Ws_Commit_Result::FAILED;
    if (vesk_ws_write_begin(write, workspace->path, relative_path, reason) &&
        vesk_ws_write_append(write, {(const uint8_t *)new_file.data(), new_file.size()}, reason)) {
        result = vesk_ws_write_commit(write, workspace->path, (int64_t)new_file.size(), content_checksum(new_file),
                                      Vesk_Ws_Replace_Rule::AS_SEEN, ws_file, written, reason, &p.local_seen);
    } else {
        vesk_ws_write_abort(write);
    }
    if (result == Vesk_Ws_Commit_Result::REPLACED) {
        p.message.clear();
        vesk_log(Vesk_Log_Level::INFO, "Reverted diff chunk");
    } else if (result == Vesk_Ws_Commit_Result::LOCAL_CHANGE) {
        p.message = vesk_print("'%' changed since its diff was shown: nothing was reverted", local_file_path);
        vesk_log(Vesk_Log_Level::WARN, "%", p.message);
    } else {
        p.message = vesk_print("Reverting diff chunk failed, '%' was left as it was: %", local_file_path, reason);
        vesk_log(Vesk_Log_Level::ERROR, "%", p.message);
    }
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
    if (clicked >= 0) {
        p.chunk_index_reverting = clicked;
        ImGui::OpenPopup("Revert Changes?");
    }
}

// The revert of a chunk writes the user's file: asked first. The file is written here, once, on the
// answer, after it is checked to be as it was diffed.
static void diff_revert_question(const Vesk_Workspace *workspace, Vesk_Workspace_File *shown) {
    Vesk_Gui_Diff_Panel &p = diff_panel;
    std::string_view question =
        vesk_tprint("Revert this block of changes in %?\nIts lines go back to the stored version; this cannot be undone.\n"
                    "(A copy of the file is kept in the branch's temporary folder.)",
                    shown ? shown->relative_path : std::string_view("the file"));
    Vesk_Gui_Confirm_Answer answer = vesk_gui_confirm("Revert Changes?", question, "Revert");
    if (answer == Vesk_Gui_Confirm_Answer::CONFIRMED && shown && p.chunk_index_reverting >= 0 &&
        p.chunk_index_reverting < (int64_t)p.edit_chunks.size())
        diff_revert_chunk(workspace, shown, p.chunk_index_reverting);
    if (answer != Vesk_Gui_Confirm_Answer::NONE) p.chunk_index_reverting = -1;
}

void vesk_gui_diff_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area) {
    if (!gui->panels.diff_open) return;
    Vesk_Gui_Diff_Panel &p = diff_panel;
    if (p.session_id != session.status.session_id) {
        vesk_gui_diff_panel_reset();
        p.session_id = session.status.session_id;
        p.message.clear();
    }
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
            if (status) {
                ImGui::TextUnformatted(status);
                vesk_gui_test_item("diff-status", status);
            } else {
                size_t num_chunks = p.edit_chunks.size();
                vesk_gui_test_item("diff-status", vesk_tprint(num_chunks == 1 ? "% chunk" : "% chunks", num_chunks));
                if (!p.message.empty()) {
                    vesk_gui_error_text(p.message);
                    vesk_gui_test_item("diff-message", p.message);
                }
                diff_draw_chunks();
                diff_revert_question(session.workspace, shown);
            }
        }
    }
    ImGui::End();
    if (!open) gui->panels.diff_open = false;
}
