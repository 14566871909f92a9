// The Log panel: the lines a memory logger keeps, one row each, coloured by level, drawn only where
// they can be seen and following the newest line while the view is at the bottom; its context menu
// opens or shows the log file, copies the visible rows, sets the logging level, prints a separator,
// clears the log and reaches the built-in server's log. One template, two instances: a session's
// log and the GUI's own (drawn while no workspace is current or while one is being created).
#include <imgui.h>

#include <string>

#include "app/Vesk_App.h"
#include "base/Vesk_Print.h"
#include "gui/Vesk_Gui_Log_Panel.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "workspace/Vesk_Workspace.h"

// =================================================================================================
// Rules
// =================================================================================================

std::string_view vesk_gui_log_level_name(Vesk_Log_Level level) {
    switch (level) {
        case Vesk_Log_Level::DEBUG: return "DEBUG";
        case Vesk_Log_Level::INFO: return "INFO";
        case Vesk_Log_Level::WARN: return "WARN";
        case Vesk_Log_Level::ERROR: return "ERROR";
    }
    // Reached by a value outside the four named levels, so that such a row still gets a text.
    return "UNKNOWN";
}

// False means that rgba was left untouched, as for INFO, which keeps the normal text colour. The
// caller must then neither read the array nor push a colour.
bool vesk_gui_log_level_color(Vesk_Log_Level level, float rgba[4]) {
    auto set = [&](float r, float g, float b) {
        rgba[0] = r, rgba[1] = g, rgba[2] = b, rgba[3] = 1.0f;
        return true;
    };
    switch (level) {
        case Vesk_Log_Level::DEBUG: return set(0.5f, 0.5f, 0.5f);
        case Vesk_Log_Level::WARN: return set(0.8f, 0.8f, 0.2f);
        case Vesk_Log_Level::ERROR: return set(0.8f, 0.2f, 0.2f);
        default: return false;
    }
}

Vesk_Gui_Log_Range vesk_gui_log_visible_range(int64_t count, float scroll, float avail, float row_height) {
    Vesk_Gui_Log_Range range;
    // Guards the divisions below; the range is returned with its default values.
    if (row_height <= 0) return range;
    range.first = (int64_t)(scroll / row_height);
    int64_t visible = (int64_t)(avail / row_height);
    // Both ends are inclusive, and the extra row covers those cut at the edges. With a scroll of
    // 50, 200 in view and rows of 16, first is 3, 12 rows fit and last is 16.
    range.last = range.first + visible + 1;
    // With 10 lines last becomes 9. An empty log gives -1, so that a loop from first to last does
    // not run.
    if (range.last >= count) range.last = count - 1;
    return range;
}

std::string_view vesk_gui_log_row_talloc(Vesk_Log_Level level, std::string_view msg) {
    return vesk_tprint("[%] %", vesk_gui_log_level_name(level), msg);
}

// =================================================================================================
// Panel
// =================================================================================================

// The built-in server's log file of the session, in temporary storage.
static std::string_view built_in_server_log_path_talloc(const Vesk_Gui_Session &session) {
    // Needs a session with a workspace, which the caller has tested. No separator is put after the
    // workspace path, so the path has to bring its own.
    return vesk_tprint("%.vesk_server/%0%0%", session.workspace->path, VESK_LOGS_FOLDER, VESK_LOG_FILE_NAME,
                       VESK_LOG_FILE_EXTENSION);
}

// Serves the session's log and the built-in server's alike. Both callers pass a view of a
// std::string of their own, which stays valid while the entries' texts are printed to temporary
// storage.
static void open_log_with_menu(Vesk_Gui *gui, std::string_view log_path) {
    if (!ImGui::BeginMenu("Open Log With")) return;
    const Vesk_App_Preferences &preferences = gui->app->preferences;
    bool listed = false;
    for (size_t i = 0; i < preferences.open_with_entries.size(); i++) {
        const Vesk_App_Open_With &entry = preferences.open_with_entries[i];
        if (entry.path.empty()) continue;
        // Two entries may print the same text, so the index keeps their IDs apart.
        ImGui::PushID((int)i);
        if (ImGui::MenuItem(std::string(vesk_app_open_with_tprint(entry)).c_str())) vesk_launch_open_with(entry, log_path);
        ImGui::PopID();
        listed = true;
    }
    // Drawn only below at least one entry, so that the menu does not begin with a line.
    if (listed) ImGui::Separator();
    if (ImGui::MenuItem("Configure...")) gui->panels.preferences_open = true;
    ImGui::EndMenu();
}

// Without a session and workspace the popup has no items. Copying reads the logger_data passed in,
// while the level and Clear act on the session's own log.
template <int64_t N>
static void log_context_menu(Vesk_Gui *gui, Vesk_Gui_Session *session, Vesk_Logger_Data<N> *logger_data,
                             Vesk_Gui_Log_Range visible) {
    if (!ImGui::BeginPopup("log-panel-context-menu")) return;
    if (session && session->workspace) {
        const Vesk_App_Preferences &preferences = gui->app->preferences;
        std::string log_path(vesk_gui_session_log_path_talloc(*session));
        open_log_with_menu(gui, log_path);
        std::string show_in(vesk_tprint("Show In %", vesk_os_navigator(preferences)));
        if (ImGui::MenuItem(show_in.c_str())) vesk_open_os_navigator(preferences, log_path);
        // The click is kept in a variable so that the test item can be registered right behind the
        // menu item, before the copying starts.
        bool copy = ImGui::MenuItem("Copy Visible");
        vesk_gui_test_item("Copy Visible");
        if (copy) {
            std::string text;
            for (int64_t i = visible.first; i <= visible.last; i++) {
                // The indexes are those of the rows drawn earlier in this frame. An index the
                // buffer has no entry for is skipped, and each copied row ends in a line break,
                // the last one too.
                const Vesk_Log_Entry *entry = circular_buffer_get(*logger_data->shown_lines, i);
                if (!entry) continue;
                text += vesk_gui_log_row_talloc(entry->level, entry->msg);
                text += '\n';
            }
            ImGui::SetClipboardText(text.c_str());
        }
        ImGui::Separator();
        bool level_menu = ImGui::BeginMenu("Logging Level");
        vesk_gui_test_item("Logging Level");
        if (level_menu) {
            struct Level_Item {
                const char *label;
                Vesk_Log_Level level;
            };
            static const Level_Item levels[] = {{"Debug", Vesk_Log_Level::DEBUG},
                                                {"Info", Vesk_Log_Level::INFO},
                                                {"Warning", Vesk_Log_Level::WARN},
                                                {"Error", Vesk_Log_Level::ERROR}};
            for (const Level_Item &item : levels) {
                bool chosen = ImGui::MenuItem(item.label, nullptr, session->log->filter_level == item.level);
                vesk_gui_test_item(item.label, session->log->filter_level == item.level ? "selected" : "");
                // Set after the item is drawn, so the mark moves to the new level in the next
                // frame.
                if (chosen) vesk_gui_session_set_log_level(*session, item.level);
            }
            ImGui::EndMenu();
        }
        if (ImGui::MenuItem("Print Separator")) vesk_log(Vesk_Log_Level::INFO, "--------");
        // Comes after Copy Visible in the code, so the range of drawn rows is not used again once
        // the lines are gone.
        if (ImGui::MenuItem("Clear")) vesk_log_clear_memory_logger(session->log);
        if (vesk_gui_session_has_built_in_server(*session)) {
            ImGui::Separator();
            if (ImGui::BeginMenu("Built-In Server")) {
                std::string server_log(built_in_server_log_path_talloc(*session));
                open_log_with_menu(gui, server_log);
                if (ImGui::MenuItem(show_in.c_str())) vesk_open_os_navigator(preferences, server_log);
                ImGui::EndMenu();
            }
        }
    }
    ImGui::EndPopup();
}

// Draws the rows in a scrolling child and hands the same range to the context menu, so what is
// copied is what was drawn. The logger may be null: the window then shows neither rows nor menu.
template <int64_t N>
void vesk_gui_log_panel(Vesk_Gui *gui, Vesk_Gui_Session *session, Vesk_Logger_Data<N> *logger_data, const Vesk_Gui_Rect &area) {
    if (!gui->panels.log_open) return;
    bool open = gui->panels.log_open;
    // Its title bar holds its close button, as every panel's does.
    bool visible = vesk_gui_panel_begin("Log", area, &open);
    if (visible) vesk_gui_test_item("Log");
    Vesk_Gui_Log_Range range;
    bool has_rings = logger_data && logger_data->memory_buffer && logger_data->shown_lines;
    if (visible) {
        bool child_visible = ImGui::BeginChild("log-panel", ImVec2(0, 0), false,
                                               ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar);
        if (child_visible && has_rings) {
            // Rows are counted at text height alone, so the vertical spacing pushed here has to be
            // zero for the drawn rows to stay in step with the computed range.
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(gui_style.ws_file_spacing.x, gui_style.ws_file_spacing.y));
            Circular_Buffer<Vesk_Log_Entry, N> &shown = *logger_data->shown_lines;
            float h = gui_style.text_height;
            range = vesk_gui_log_visible_range(shown.count, ImGui::GetScrollY(), ImGui::GetContentRegionAvail().y, h);
            // Jumps over the rows above the view: with first at 40 and a height of 16, drawing
            // starts 640 lower.
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (float)range.first * h);
            ImGui::Dummy(ImVec2(0, 0));
            for (int64_t i = range.first; i <= range.last; i++) {
                // Dereferenced without a test, which relies on the range ending at count - 1 or
                // before.
                const Vesk_Log_Entry &entry = *circular_buffer_get(shown, i);
                float rgba[4];
                bool colored = vesk_gui_log_level_color(entry.level, rgba);
                if (colored) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(rgba[0], rgba[1], rgba[2], rgba[3]));
                // Log lines are data: drawn as they are, never read as a format.
                std::string_view row = vesk_gui_log_row_talloc(entry.level, entry.msg);
                ImGui::TextUnformatted(row.data(), row.data() + row.size());
                if (colored) ImGui::PopStyleColor();
                vesk_gui_test_item(vesk_tprint("log-line-%", i), row);
            }
            // Jumps over the rows below the view, so the content is as high as if they had been
            // drawn: with 100 lines and last at 16, that is 83 rows.
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (float)(shown.count - range.last - 1) * h);
            // ImGui's maximum still comes from the content of the frame before, so equality means
            // the view was at the bottom before new lines came. It then moves to the new end; a
            // view scrolled up stays where it is.
            if (ImGui::GetScrollY() == ImGui::GetScrollMaxY()) ImGui::SetScrollY(ImGui::GetCursorPosY());
            // Moving the cursor alone does not extend the content in ImGui; an empty item makes
            // the jump count for the scroll range.
            ImGui::Dummy(ImVec2(0, 0));
            ImGui::PopStyleVar();
        }
        ImGui::EndChild();
        vesk_gui_test_item("log-panel");
        // After EndChild the child itself is the last item, so a right click anywhere over it
        // opens the menu.
        if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
            ImGui::OpenPopup("log-panel-context-menu");
        if (has_rings) log_context_menu(gui, session, logger_data, range);
    }
    ImGui::End();
    // Written back after End, since the close button clears the local flag during the window's
    // begin.
    gui->panels.log_open = open;
}

// The template's body is in this source file, so a logger of another size needs its own line here.
// The two sizes must differ, as C++ does not allow the same explicit instantiation twice.
template void vesk_gui_log_panel<VESK_GUI_LOG_ENTRIES>(Vesk_Gui *, Vesk_Gui_Session *,
                                                       Vesk_Logger_Data<VESK_GUI_LOG_ENTRIES> *, const Vesk_Gui_Rect &);
template void vesk_gui_log_panel<VESK_CLIENT_LOG_ENTRIES>(Vesk_Gui *, Vesk_Gui_Session *,
                                                          Vesk_Logger_Data<VESK_CLIENT_LOG_ENTRIES> *, const Vesk_Gui_Rect &);
