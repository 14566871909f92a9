// The shelve and commit window's rules that need no window: why its action button is disabled,
// checked in a fixed order, and the comment box's bounded copy. (The progress line of a shelve
// under way is the session view's, Vesk_Gui_Session.h.)
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// What keeps the action from running, in the order the checks are made.
enum class Vesk_Shelve_Block : uint8_t {
    NONE = 0,
    NOTHING_TO_DO,    // no shelf, nothing selected, no comment: disabled without a reason
    NOT_CONNECTED,
    CLIENT_BUSY,
    CHANGELIST_BUSY,  // being shelved or committed already: disabled without a reason
    FILE_NOT_IDLE,    // disabled without a reason
    CONFLICT,
    NEWER_VERSION,
    LOCKED_BY_OTHER,  // commit mode: another user holds the lock of a file
    MISSING_ASSETS,   // commit mode: shelved assets no longer in the changelist
    NO_FILES,         // the action would send nothing
};

// The window's state as the checks see it.
struct Vesk_Shelve_Window_Facts {
    bool is_commit = false;
    bool has_shelf = false;
    int64_t num_selected = 0;  // as it stood before this frame's resize of the selection
    bool comment_is_empty = true;
    bool is_authenticated = false;
    bool is_client_idle = false;
    bool is_ws_cl_idle = true;
    int64_t num_files_to_send = 0;       // the changelist's files (commit) or its selected files (shelve)
    bool has_current_revision = false;   // the shelved revision is known locally
    int64_t num_missing_assets = 0;
};

// One file of the changelist as the checks see it.
struct Vesk_Shelve_File_Facts {
    bool is_idle = true;
    bool has_asset_id = false;
    bool needs_resolving = false;
    bool is_in_branch = false;  // the branch's asset database holds it
    bool has_latest = true;     // the workspace holds the asset's newest revision
    bool is_locked_by_other = false;  // another user holds its lock (counted in commit mode only)
};

struct Vesk_Shelve_Validation {
    Vesk_Shelve_Block block = Vesk_Shelve_Block::NONE;
    std::string_view message;  // the disabled button's tooltip; empty for none; temporary storage
};

Vesk_Shelve_Block vesk_shelve_window_file_block(const Vesk_Shelve_File_Facts &file);
// `first_file_block` and `first_file_path` are those of the first file that fails, in changelist order;
// `first_file_holder` names who holds its lock, for LOCKED_BY_OTHER.
Vesk_Shelve_Validation vesk_shelve_window_validate(const Vesk_Shelve_Window_Facts &facts, Vesk_Shelve_Block first_file_block,
                                                   std::string_view first_file_path, std::string_view first_file_holder = {});
// The comment box's buffer holds at most this many bytes of text and a terminating zero.
constexpr int64_t VESK_SHELVE_COMMENT_BUFFER_SIZE = 32768;
// Copies the comment into a buffer of `buffer_size` bytes (text and a zero byte), cut at a UTF-8
// boundary when it does not fit; false when it was cut (the box then only shows it).
bool vesk_shelve_window_comment_copy(std::string_view comment, char *buffer, int64_t buffer_size);

// ---- The comment box's wrap ----
// The box wraps its text with line breaks of its own ("soft" breaks), which the comment never holds.

struct Vesk_Wrapped_Text {
    std::string shown;            // the text with its soft breaks
    std::vector<int64_t> breaks;  // where the soft breaks are in `shown`, ascending
};
// Wraps `text`: `line_length` gives how many bytes of a line (which holds no line break) fit on
// one row; a row takes at least one character, and the blanks after its last word stay on it.
Vesk_Wrapped_Text vesk_gui_wrap_text(std::string_view text, const std::function<int64_t(std::string_view line)> &line_length);
// The text a wrapped box holds after an edit turned `before.shown` into `after`: the soft breaks
// outside the edited span are taken out (those inside it went with the edit). `cursor`, a position
// in `after`, becomes the same place in the text.
std::string vesk_gui_unwrap_text(const Vesk_Wrapped_Text &before, std::string_view after, int64_t &cursor);
// Where position `text_position` of the text is in `wrapped.shown` (after a soft break that falls
// there: the start of the next row).
int64_t vesk_gui_wrapped_position(const Vesk_Wrapped_Text &wrapped, int64_t text_position);
