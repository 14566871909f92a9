// The Git Importer wizard's frame: its one view state, the window, the choice of screen, the upper
// rows of the configuration screen (repository check, git program, version, branch), the rules that
// enable the rest, the bottom buttons and the clean-up on close; and the rules the screens share
// (row selection, counters, filter, preview rows, stop button), which need no window.
//
// Screens: configuration --"Review Import..."--> review --"Start Importing"--> progress (running)
//   --held stop--> progress (stopped) --"Continue Importing"--> progress (running) --> finished;
//   review --"Go Back"--> configuration; any screen --close--> closed.
#include "gui/Vesk_Gui_Import_Panel.h"

#include <imgui.h>
#include <unistd.h>

#include <algorithm>

#include "Utf8.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Git_Reader.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Os.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "workspace/Vesk_Workspace.h"

// Draws the import window and holds the rules its sections share. Each frame vesk_gui_import_panel
// picks one screen from the view state and the import's own state. The configuration screen draws
// its upper rows, recounts stale counters, draws the user, commit and tag sections, and applies a
// changed git path last. Typed text, tag selection and counters live in this record, while the
// data read from git lives in the session's import record, so closing the window can clear the
// first and leave a running import alone. A counter of -1 asks for a recount.
static Vesk_Gui_Import_Panel import_panel;

// =================================================================================================
// Shared rules
// =================================================================================================

Vesk_Gui_Row_Input vesk_gui_import_row_input(bool clicked, const Vesk_Gui_Import_Layout &layout) {
    // Refers to the item drawn last, so the caller must ask right after drawing the row's item.
    bool hovered = ImGui::IsItemHovered();
    Vesk_Gui_Row_Input input;
    input.clicked = clicked;
    input.shift = layout.shift;
    input.ctrl = layout.ctrl;
    input.right_down_hovered = hovered && layout.right_down;
    // The right button wins over Ctrl+A. Both are tests for "held", so they repeat in each frame
    // while held; selecting all again or asking for the menu again gives the same result.
    input.ctrl_a_hovered = hovered && layout.ctrl && !layout.right_down && ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_A));
    return input;
}

// Updates the selection and the anchor, the row from which a Shift range is measured, and returns
// true when the context menu should open. A row outside the list changes nothing, which also
// covers an empty list.
bool vesk_gui_import_row_select(std::vector<bool> &selected, int64_t &anchor, int64_t row, const Vesk_Gui_Row_Input &input) {
    int64_t count = (int64_t)selected.size();
    if (row < 0 || row >= count) return false;
    bool open_menu = false;
    if (input.clicked) {
        // The anchor starts out unset and may outlive a longer list, so it is checked against the
        // present size before it serves as a range end.
        bool has_anchor = anchor >= 0 && anchor < count;
        // Ctrl+Shift clears the range and Shift sets it; rows outside the range keep their state.
        // With anchor 1, a Shift click on row 3 selects rows 1 to 3, and a Ctrl+Shift click on row
        // 2 then clears 2 and 3, since the anchor has moved to 3.
        if (input.ctrl && input.shift && has_anchor) {
            for (int64_t i = std::min(anchor, row); i <= std::max(anchor, row); i++) selected[(size_t)i] = false;
        } else if (input.shift && has_anchor) {
            // The min and max let the range run upwards as well as downwards from the anchor.
            for (int64_t i = std::min(anchor, row); i <= std::max(anchor, row); i++) selected[(size_t)i] = true;
        } else if (input.shift) {
            // Shift without a usable anchor, with or without Ctrl, selects just this row, and the
            // click makes it the anchor for the next one.
            selected[(size_t)row] = true;
        } else if (input.ctrl) {
            selected[(size_t)row] = !selected[(size_t)row];
        } else {
            std::fill(selected.begin(), selected.end(), false);
            selected[(size_t)row] = true;
        }
        anchor = row;
    }
    if (input.right_down_hovered) {
        // A right press inside the selection keeps it, so the menu applies to all selected rows;
        // outside it, the pressed row becomes the whole selection first.
        if (!selected[(size_t)row]) {
            std::fill(selected.begin(), selected.end(), false);
            selected[(size_t)row] = true;
        }
        anchor = row;
        open_menu = true;
    } else if (input.ctrl_a_hovered) {
        std::fill(selected.begin(), selected.end(), true);
        // The last row becomes the anchor, so a following Shift click ranges from the end of the
        // list.
        anchor = count - 1;
    }
    return open_menu;
}

// Relies on the users that already exist standing before all new ones, and stops at the first new
// user. The size check covers a selection shorter than the user list.
void vesk_gui_import_users_deselect_existing(const Vesk_Import_Git *import, std::vector<bool> &selected) {
    for (size_t i = 0; i < import->users.size() && i < selected.size(); i++) {
        if (!import->users[i].already_exists) break;
        selected[i] = false;
    }
}

void vesk_gui_import_update_user_counters(Vesk_Gui_Import_Panel *panel, const Vesk_Import_Git *import) {
    // Starts at the size of the list, so that when every user already exists both counts come out
    // as 0. Like the function above, this needs the existing users to come first.
    size_t first_new = import->users.size();
    for (size_t i = 0; i < import->users.size(); i++) {
        if (!import->users[i].already_exists) {
            first_new = i;
            break;
        }
    }
    // Counts all new users, whether or not they are to be imported. With 2 existing users and 3
    // new ones, one of them marked not to import, found is 3 and importing is 2.
    panel->num_users_found = (int64_t)(import->users.size() - first_new);
    panel->num_users_importing = 0;
    // Leaves 0, not -1: a negative counter would make configuration_screen recount in every frame.
    if (import->do_not_import_users) return;
    for (size_t i = first_new; i < import->users.size(); i++) {
        const Vesk_Import_User &user = import->users[i];
        // A user mapped to another username is not created as a new one, so it is not counted.
        if (!user.do_not_import && user.import_as_username_lowercase.empty()) panel->num_users_importing++;
    }
}

void vesk_gui_import_update_tag_counters(Vesk_Gui_Import_Panel *panel, const Vesk_Import_Git *import) {
    panel->num_tags_importing = 0;
    if (import->do_not_import_tags) return;
    for (const Vesk_Import_Git_Tag &tag : import->tags)
        if (!tag.do_not_import) panel->num_tags_importing++;
}

// A user is visible when at least one word of the filter occurs in the username or in one of the
// emails; the words are alternatives and need not all match. The result has one flag per user, in
// list order.
void vesk_gui_import_filter_users(const Vesk_Import_Git *import, std::string_view filter, std::vector<bool> &visible) {
    std::string lower = utf8_to_lower_unique(filter, std::allocator<char>());
    size_t first = lower.find_first_not_of(" \t\r\n");
    size_t last = lower.find_last_not_of(" \t\r\n");
    // The words are views into lower, so it must stay alive and unchanged until matching is done.
    std::string_view text = first == std::string::npos ? std::string_view() : std::string_view(lower).substr(first, last - first + 1);
    visible.assign(import->users.size(), true);
    // A blank filter shows everybody, as visible was filled with true just before.
    if (text.empty()) return;
    std::vector<std::string_view> words;
    for (size_t at = 0;;) {
        size_t space = text.find(' ', at);
        // Splits at single spaces, so "foo  BAR" gives "foo", an empty word and "bar". A tab
        // inside the text does not split.
        words.push_back(text.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at));
        if (space == std::string_view::npos) break;
        at = space + 1;
    }
    for (size_t i = 0; i < import->users.size(); i++) {
        const Vesk_Import_User &user = import->users[i];
        bool match = false;
        for (std::string_view word : words) {
            // An empty word would be found in every name and make the filter useless. The trimmed
            // text holds at least one word that is not empty.
            if (word.empty()) continue;
            if (user.username_lowercase.find(word) != std::string::npos) match = true;
            for (const std::string &email : user.emails_lowercase)
                if (email.find(word) != std::string::npos) match = true;
        }
        visible[i] = match;
    }
}

// Returns indices into the commit list, with -1 for the gap. Were the limit 10, then 100 commits
// from index 20 give 80 to import: rows 20 to 24, the gap, and rows 95 to 99, and the commits
// section shows "... (+70)".
std::vector<int64_t> vesk_gui_import_preview_rows(int64_t num_commits, int64_t from_index) {
    std::vector<int64_t> rows;
    int64_t n = num_commits - from_index;
    // Covers an empty list, which gets no rows at all.
    if (n <= 0) return rows;
    if (n <= VESK_GUI_IMPORT_PREVIEW_ROWS) {
        for (int64_t i = from_index; i < num_commits; i++) rows.push_back(i);
        return rows;
    }
    // The number printed in the gap row subtracts the whole limit, so the limit must be even for
    // the two halves to add up to it.
    int64_t half = VESK_GUI_IMPORT_PREVIEW_ROWS / 2;
    for (int64_t i = 0; i < half; i++) rows.push_back(from_index + i);
    rows.push_back(-1);
    for (int64_t i = num_commits - half; i < num_commits; i++) rows.push_back(i);
    return rows;
}

// Despite its name, time_started_holding stores the moment the hold completes, and a negative
// value means not held; the clock must therefore not be negative. Were the hold 2 seconds, a press
// at 10 stores 12, a call at 11 returns 1, and a call at 12 returns 0 and sets want_to_stop. While
// idle the result is -1.
double vesk_gui_import_stop_button_step(double &time_started_holding, bool is_held, double now, bool &want_to_stop) {
    if (time_started_holding < 0) {
        if (is_held) time_started_holding = now + VESK_GUI_IMPORT_STOP_HOLD_SECONDS;
        return time_started_holding < 0 ? -1.0 : time_started_holding - now;
    }
    double time_left = time_started_holding - now;
    // Tested before the release, so letting go in the very frame in which the time runs out still
    // stops the import.
    if (time_left <= 0) {
        time_started_holding = -1.0;
        want_to_stop = true;
        return 0;
    }
    // An early release cancels the hold. This call still returns the time left; the next one
    // returns -1 unless the button is pressed again.
    if (!is_held) time_started_holding = -1.0;
    return time_left;
}

std::string vesk_gui_import_stopped_text(const Vesk_Import_Git *import) {
    const Vesk_Import_Git_Commits_Importing &c = import->commits_importing;
    // The position may lie outside the list, for example one past the last commit, so each lookup
    // is checked and gives null there.
    auto commit_at = [&](int64_t index) -> const Vesk_Import_Git_Commit * {
        return index >= 0 && index < (int64_t)import->commits.size() ? &import->commits[(size_t)index] : nullptr;
    };
    // Failure is handled first, because the position tests below would describe a failed import as
    // merely stopped.
    if (import->state == Vesk_Import_Git_State::FAILED) {
        const Vesk_Import_Git_Commit *at = commit_at(c.current);
        if (!at) return import->failure.empty() ? std::string("Import failed.") : vesk_print("Import failed: %", import->failure);
        if (import->failure.empty()) return vesk_print("Import failed at commit % \"%\"", at->hash, at->subject);
        return vesk_print("Import failed at commit % \"%\": %", at->hash, at->subject, import->failure);
    }
    // current is the next commit to import. With first 0 and last 9, a current of 0 means none is
    // done, 4 means commits 0 to 3 are done, and 10 means all are.
    if (c.current == c.first && commit_at(c.current)) {
        const Vesk_Import_Git_Commit *at = commit_at(c.current);
        return vesk_print("Import was stopped. No commit was imported yet, first would be % \"%\".", at->hash, at->subject);
    }
    // Names the last commit, as current has moved past the range and may have no commit behind it.
    if (c.current > c.last && commit_at(c.last)) {
        const Vesk_Import_Git_Commit *at = commit_at(c.last);
        return vesk_print("Import was stopped. All commits already imported, the last was % \"%\".", at->hash,
                          at->subject);
    }
    if (const Vesk_Import_Git_Commit *at = commit_at(c.current))
        return vesk_print("Import was stopped. Some commits already imported, the next one would be % \"%\".", at->hash,
                          at->subject);
    return "Import was stopped. There is no commit to import.";
}

void vesk_gui_import_colored_text(const std::string &text, float r, float g, float b, float a, std::string_view id) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(r, g, b, a));
    // A wrap position of 0 wraps at the right edge of the window's content.
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    vesk_gui_test_item(id, text);
}

// =================================================================================================
// The frame
// =================================================================================================

// Every field back to its initial value, buffers and arrays released.
static void import_panel_reset(Vesk_Gui_Import_Panel *panel) { *panel = Vesk_Gui_Import_Panel{}; }

// The input buffers are NUL-padded to their capacity, so the text ends at the first NUL. The view
// points into the buffer and is valid only while that is neither resized nor replaced.
static std::string_view buffer_text(const std::string &buffer) {
    return std::string_view(buffer.c_str());
}

// Draws the rows and also drives the git queries, each step waiting for the one before. A changed
// git path is only reported through git_path_changed; configuration_screen acts on it after the
// sections are drawn.
static void configuration_upper_rows(Vesk_Gui_Import_Panel *panel, const Vesk_Gui_Session &session, Vesk_Import_Git *import,
                                     const Vesk_Gui_Import_Layout &layout, bool &git_path_changed,
                                     bool &git_folder_exists) {
    float scale = std::max(gui_style.font_scale, 1.0f);
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(
        "This wizard will help you import a Git repository into your Vesk project.\n\nAlong with commits, you can also "
        "import users and tags.\n\nYou can also continue a previous import by setting a short hash of the commit you "
        "want to start from.\n\n");
    ImGui::PopTextWrapPos();

    std::string workspace_path = session.status.workspace_path;
    // The workspace path must end with a slash, since ".git" is appended as it is. Only existence
    // is tested, in every frame, so a repository created while the window is open is noticed.
    git_folder_exists = !workspace_path.empty() && access((workspace_path + ".git").c_str(), F_OK) == 0;
    if (!git_folder_exists) {
        std::string text = vesk_print("No .git folder found at the root of the workspace (i.e. %.git/).", workspace_path);
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.2f, 0.2f, 0.8f));
        ImGui::TextUnformatted(text.c_str());
        ImGui::PopStyleColor();
        vesk_gui_test_item("import-no-git-folder", text);
        ImGui::TextUnformatted("");
    }

    float choose_width = 40 * scale;
    // The button's width and the spacing are taken off the field, so that the two together fill
    // field_width.
    float choose_distance = choose_width + ImGui::GetStyle().ItemSpacing.x;
    ImGui::TextUnformatted("Git Path");
    ImGui::SameLine(layout.label_width);
    ImGui::SetNextItemWidth(layout.field_width - choose_distance);
    if (ImGui::InputTextWithHint("##git-path", "Path to git binary (optional)", panel->git_path_buffer.data(),
                                 panel->git_path_buffer.size(), ImGuiInputTextFlags_EnterReturnsTrue))
        git_path_changed = true;
    vesk_gui_test_item("##git-path", buffer_text(panel->git_path_buffer));
    ImGui::SameLine();
    if (ImGui::Button("...##choose-git-path", ImVec2(choose_width, 0))) {
        std::fill(panel->git_path_buffer.begin(), panel->git_path_buffer.end(), '\0');
        git_path_changed = true;
    }
    vesk_gui_test_item("...##choose-git-path");
    if (ImGui::IsItemHovered()) vesk_gui_show_linux_os_pick_unsupported();

    // The version check is polled: a program that never ends is given up after its time-out while
    // the window keeps drawing.
    if (import->version_state == Vesk_Task_State::NONE || import->version_state == Vesk_Task_State::RUNNING)
        vesk_gui_session_import_git_version(session);
    // Branches are asked for once the git program has answered and the repository exists, and the
    // branch's data once a branch is selected. The NONE tests keep a finished or failed step from
    // being queued again.
    if (git_folder_exists && import->version_state == Vesk_Task_State::OK && import->branches_state == Vesk_Task_State::NONE)
        vesk_client_queue_import_git_branches(session.client);
    if (import->branches_state == Vesk_Task_State::OK && import->commits_state == Vesk_Task_State::NONE &&
        import->selected_branch_index >= 0)
        vesk_client_queue_import_git_data(session.client);

    ImGui::TextUnformatted("Git Version");
    ImGui::SameLine(layout.label_width);
    if (import->version_state == Vesk_Task_State::FAILED) {
        const char *failed = "Failed to fetch git version. If you're sure git is installed, try manually setting the Git Path.";
        vesk_gui_import_colored_text(failed, 1.0f, 0.2f, 0.2f, 0.8f, "import-git-version");
    } else {
        ImGui::TextUnformatted(import->version.c_str());
        vesk_gui_test_item("import-git-version", import->version_state == Vesk_Task_State::RUNNING ? "checking" : import->version);
    }
    ImGui::TextUnformatted("");

    bool enable_choose_branch =
        import->version_state == Vesk_Task_State::OK && import->branches_state == Vesk_Task_State::OK;
    ImGui::TextUnformatted("Branch To Import");
    ImGui::SameLine(layout.label_width);
    ImGui::BeginDisabled(!(enable_choose_branch && git_folder_exists));
    ImGui::SetNextItemWidth(layout.field_width);
    // No branch selected, or an index beyond the list, shows an empty preview.
    const char *preview = import->selected_branch_index >= 0 && import->selected_branch_index < (int64_t)import->branches.size()
                              ? import->branches[(size_t)import->selected_branch_index].c_str()
                              : "";
    // The choice is only noted inside the loop and applied after the combo has ended, so the
    // import record is not reset while its branches are being listed.
    int64_t chosen = -1;
    if (ImGui::BeginCombo("##branches", preview, 0)) {
        for (size_t i = 0; i < import->branches.size(); i++) {
            ImGui::PushID((int)i);
            bool is_selected = (int64_t)i == import->selected_branch_index;
            if (ImGui::Selectable("##branch", is_selected)) chosen = (int64_t)i;
            vesk_gui_test_item(vesk_print("import-branch-%", (int64_t)i), import->branches[i]);
            ImGui::SameLine(0, 0);
            ImGui::TextUnformatted(import->branches[i].c_str());
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    vesk_gui_test_item("##branches", preview);
    ImGui::EndDisabled();
    // Picking the current branch again does nothing, which keeps the data already loaded for it.
    if (chosen >= 0 && chosen != import->selected_branch_index) {
        import->selected_branch_index = chosen;
        vesk_import_git_reset(import, true);
        // The old counts belong to the other branch; -1 has them recounted once the new users and
        // tags are loaded.
        panel->num_tags_importing = panel->num_users_importing = panel->num_users_found = -1;
        // Overwrites with NULs rather than clearing, because ImGui needs the buffer at its full
        // size.
        std::fill(panel->from_hash_buffer.begin(), panel->from_hash_buffer.end(), '\0');
        panel->invalid_hash = false;
    }
}

// Returns false when the wizard should close.
static bool configuration_screen(Vesk_Gui_Import_Panel *panel, const Vesk_Gui_Session &session, Vesk_Import_Git *import,
                                 const Vesk_Gui_Import_Layout &frame_layout) {
    // One test serves all three buffers, as they are sized together and released together by the
    // panel's reset. A sized buffer is never empty() even when its text is, so typed text is not
    // wiped in later frames.
    if (panel->git_path_buffer.empty()) {
        panel->git_path_buffer.assign(VESK_GUI_IMPORT_GIT_PATH_CAPACITY, '\0');
        panel->filter_users_buffer.assign(VESK_GUI_IMPORT_FILTER_CAPACITY, '\0');
        panel->from_hash_buffer.assign(VESK_GUI_IMPORT_HASH_CAPACITY, '\0');
    }
    bool open = true;
    bool git_path_changed = false, git_folder_exists = false;
    configuration_upper_rows(panel, session, import, frame_layout, git_path_changed, git_folder_exists);

    // A start hash that matches no commit keeps the import from starting.
    bool enable_import = vesk_import_git_is_ready(import) && !panel->invalid_hash;
    ImGui::BeginDisabled(!vesk_import_git_is_ready(import));
    // Recounts before the sections are drawn, so their headers never show the -1 marker for a
    // loaded list.
    if (panel->num_users_importing < 0 && import->users_state == Vesk_Task_State::OK)
        vesk_gui_import_update_user_counters(panel, import);
    if (panel->num_tags_importing < 0 && import->tags_state == Vesk_Task_State::OK)
        vesk_gui_import_update_tag_counters(panel, import);
    if (import->selected_branch_index >= 0) {
        ImGui::TextUnformatted("");
        // The keys and the mouse button are read once into a copy, so every row of the three
        // sections sees the same input in this frame.
        Vesk_Gui_Import_Layout layout = frame_layout;
        ImGuiIO &io = ImGui::GetIO();
        layout.shift = io.KeyShift;
        layout.ctrl = io.KeyCtrl;
        layout.right_down = ImGui::IsMouseDown(ImGuiMouseButton_Right);
        vesk_gui_import_users_section(panel, import, layout);
        ImGui::TextUnformatted("");
        vesk_gui_import_commits_section(panel, import, layout);
        ImGui::TextUnformatted("");
        vesk_gui_import_tags_section(panel, import, layout);
        ImGui::TextUnformatted("");
        if (!import->vesk_data_path.empty()) {
            std::string text = vesk_print("This history tracks %, inside a folder of the workspace's own data "
                                          "(.vesk/ or .vesk_server/): it cannot be imported.",
                                          import->vesk_data_path);
            vesk_gui_import_colored_text(text, 1.0f, 0.2f, 0.2f, 0.8f, "import-refused");
            ImGui::TextUnformatted("");
        }
        if (vesk_gui_button("Close")) open = false;
        ImGui::SameLine();
        // Disabling nests, so this adds the start-hash check to the readiness check already in
        // force around the sections.
        ImGui::BeginDisabled(!enable_import);
        if (vesk_gui_button("Review Import...")) {
            // The review screen replaces this one in the next frame, as the choice of screen for
            // this frame is already made.
            vesk_gui_session_import_prepare(session);
            panel->import_state = Vesk_Gui_Import_State::CONFIRM_WANTS_IMPORT;
        }
        ImGui::EndDisabled();
    }
    ImGui::EndDisabled();

    // Handled after all sections are drawn, so they do not lose their data halfway through a
    // frame. Another git program makes the version, branches and lists stale, so the start hash,
    // user filter and counters go with them.
    if (git_path_changed) {
        vesk_import_git_reset(import, false);
        import->path = buffer_text(panel->git_path_buffer);
        std::fill(panel->from_hash_buffer.begin(), panel->from_hash_buffer.end(), '\0');
        std::fill(panel->filter_users_buffer.begin(), panel->filter_users_buffer.end(), '\0');
        panel->invalid_hash = false;
        panel->num_tags_importing = panel->num_users_importing = panel->num_users_found = -1;
    }
    return open;
}

void vesk_gui_import_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, bool *open) {
    (void)gui;
    Vesk_Gui_Import_Panel *panel = &import_panel;
    *open = true;
    // The view state belongs to one session: another one starts afresh.
    if (panel->client_session_id != session.status.session_id) {
        // Without this, selections and typed text of one session would be applied to the lists of
        // another.
        import_panel_reset(panel);
        panel->client_session_id = session.status.session_id;
    }
    float scale = gui_style.font_scale > 1 ? gui_style.font_scale : 1.0f;
    ImGui::SetNextWindowSize(ImVec2(800 * scale, 600 * scale), ImGuiCond_FirstUseEver);
    // The part after "###" is the window's id, so ImGui keeps a separate position and size for
    // each session.
    std::string title = vesk_print("Git Importer###git-importer-%", session.status.session_id);
    if (ImGui::Begin(title.c_str(), open, 0)) {
        // Must come before the import record is read, since the code below uses the pointer
        // directly.
        vesk_gui_session_import_begin(session);
        Vesk_Import_Git *import = vesk_gui_session_import(session).git.get();
        Vesk_Gui_Import_Layout layout;
        layout.width = ImGui::GetContentRegionAvail().x;
        layout.label_width = 230 * scale;
        layout.field_width = layout.width - layout.label_width;
        // Review is tested first, as the import's own state may still be NONE there. After that,
        // an import state other than NONE leads to the progress screen even if the view state is
        // fresh, so a window closed during an import and opened again shows that import.
        if (panel->import_state == Vesk_Gui_Import_State::CONFIRM_WANTS_IMPORT) {
            vesk_gui_import_review_screen(panel, session);
        } else if (panel->import_state == Vesk_Gui_Import_State::IMPORTING || import->state != Vesk_Import_Git_State::NONE) {
            if (!vesk_gui_import_progress_screen(panel, session)) *open = false;
        } else if (!configuration_screen(panel, session, import, layout)) {
            *open = false;
        }
    }
    // ImGui requires End even when Begin returned false, as it does for a collapsed window.
    ImGui::End();
    if (*open) return;
    // A running phase keeps its data, so that the import goes on.
    if (Vesk_Import_Git *import = vesk_gui_session_import(session).git.get()) {
        // NONE, OK, STOPPED and FAILED are the states in which nothing is running, so only then is
        // the import ended.
        Vesk_Import_Git_State state = import->state;
        if (state == Vesk_Import_Git_State::NONE || state == Vesk_Import_Git_State::OK ||
            state == Vesk_Import_Git_State::STOPPED || state == Vesk_Import_Git_State::FAILED)
            vesk_gui_session_import_end(session);
    }
    // The view state goes even when the import runs on; the next opening finds its screen from the
    // import's state.
    import_panel_reset(panel);
}
