// The Git Importer wizard's view state and the rules its screens share, kept apart from drawing so
// that they can be tested without a window: the row selection rule of its two tables, the user
// counters and filter, the tag counter, the rows of the commit preview and the hold-to-stop button.
// The window is drawn by Vesk_Gui_Import_Panel.cpp (frame and configuration screen),
// Vesk_Gui_Import_Users.cpp (users section), Vesk_Gui_Import_Commits.cpp (commits and tags
// sections) and Vesk_Gui_Import_Progress.cpp (review and progress screens). The import data itself
// is the client's (client/Vesk_Git_Reader.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Vesk_Gui_Session;
struct Vesk_Import_Git;

enum class Vesk_Gui_Import_State : int64_t { NONE = 0, CONFIRM_WANTS_IMPORT = 1, IMPORTING = 2 };

constexpr int64_t VESK_GUI_IMPORT_GIT_PATH_CAPACITY = 2048;
constexpr int64_t VESK_GUI_IMPORT_FILTER_CAPACITY = 128;
constexpr int64_t VESK_GUI_IMPORT_HASH_CAPACITY = 40;
// Seconds the stop button must be held.
constexpr double VESK_GUI_IMPORT_STOP_HOLD_SECONDS = 3.0;
// The commit preview shows every commit up to this many, else the first and last half of them.
constexpr int64_t VESK_GUI_IMPORT_PREVIEW_ROWS = 20;

// One for the whole GUI; bound to the session it was last drawn for, and reset when that changes.
struct Vesk_Gui_Import_Panel {
    int64_t client_session_id = -1;
    std::string git_path_buffer;  // each buffer holds its capacity once allocated, zero-filled
    std::string from_hash_buffer;
    std::vector<bool> tags_selected;
    int64_t last_tag_selected_index = -1;
    int64_t num_tags_importing = -1;
    std::string filter_users_buffer;
    std::vector<bool> users_selected;
    std::vector<bool> users_visible;
    int64_t last_selected_user_index = -1;
    int64_t num_users_importing = -1;
    int64_t num_users_found = -1;
    bool invalid_hash = false;
    Vesk_Gui_Import_State import_state = Vesk_Gui_Import_State::NONE;
    double time_started_holding_stop_importing = -1.0;
    // Set by "Start Importing" while the workspace has local changes: the question is asked first.
    bool wants_confirm_local_changes = false;
};

// The frame's layout measures and modifier state.
struct Vesk_Gui_Import_Layout {
    float width = 0;
    float label_width = 0;
    float field_width = 0;
    bool shift = false;
    bool ctrl = false;
    bool right_down = false;
};
// The input that reached one row of a table in a frame.
struct Vesk_Gui_Row_Input {
    bool clicked = false;
    bool shift = false;
    bool ctrl = false;
    bool right_down_hovered = false;  // right button down while the row is hovered
    bool ctrl_a_hovered = false;      // Ctrl+A while the row is hovered, right button not down
};

// The input of the row drawn last (a selectable that reported `clicked`), by the frame's modifiers.
Vesk_Gui_Row_Input vesk_gui_import_row_input(bool clicked, const Vesk_Gui_Import_Layout &layout);
// The row selection rule; true when the table's context menu should open.
bool vesk_gui_import_row_select(std::vector<bool> &selected, int64_t &anchor, int64_t row, const Vesk_Gui_Row_Input &input);
// After Ctrl+A in the users table: the users before the first new one are deselected again.
void vesk_gui_import_users_deselect_existing(const Vesk_Import_Git *import, std::vector<bool> &selected);

// Recounts `num_users_found` and `num_users_importing`.
void vesk_gui_import_update_user_counters(Vesk_Gui_Import_Panel *panel, const Vesk_Import_Git *import);
void vesk_gui_import_update_tag_counters(Vesk_Gui_Import_Panel *panel, const Vesk_Import_Git *import);
// The visibility of each user under the filter text (lower-cased and trimmed here).
void vesk_gui_import_filter_users(const Vesk_Import_Git *import, std::string_view filter, std::vector<bool> &visible);

// The commit indexes the preview shows for `num_commits` from `from_index` on; -1 stands for the
// summary row "... (+n)".
std::vector<int64_t> vesk_gui_import_preview_rows(int64_t num_commits, int64_t from_index);

// One frame of the hold-to-stop button, with `is_held` whether it is held in this frame: returns
// the seconds left to hold (negative while not held) and sets `want_to_stop` when the hold ran out.
// States: idle (time -1) --held--> holding (deadline now + 3 s) --released--> idle;
//         holding --deadline passed--> idle, `want_to_stop` set.
double vesk_gui_import_stop_button_step(double &time_started_holding, bool is_held, double now, bool &want_to_stop);

// The text of a stopped or failed import: where it stands and which commit comes next.
std::string vesk_gui_import_stopped_text(const Vesk_Import_Git *import);

// A wrapped line of text in a colour (RGBA), reported to tests under `id`.
void vesk_gui_import_colored_text(const std::string &text, float r, float g, float b, float a, std::string_view id);

// Drawing (one section each).
void vesk_gui_import_users_section(Vesk_Gui_Import_Panel *panel, Vesk_Import_Git *import, const Vesk_Gui_Import_Layout &layout);
void vesk_gui_import_commits_section(Vesk_Gui_Import_Panel *panel, Vesk_Import_Git *import,
                                     const Vesk_Gui_Import_Layout &layout);
void vesk_gui_import_tags_section(Vesk_Gui_Import_Panel *panel, Vesk_Import_Git *import, const Vesk_Gui_Import_Layout &layout);
void vesk_gui_import_review_screen(Vesk_Gui_Import_Panel *panel, const Vesk_Gui_Session &session);
// Returns false when its "Close" was pressed.
bool vesk_gui_import_progress_screen(Vesk_Gui_Import_Panel *panel, const Vesk_Gui_Session &session);
