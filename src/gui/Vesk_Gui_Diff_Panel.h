// The Diff panel's state and the rules it draws by that need no window: how a line and its line
// ending are shown and where the line numbers stand. The panel itself is `vesk_gui_diff_panel`
// (Vesk_Gui_Panels.h); a chunk's revert is a queued request of the session
// (`vesk_client_queue_diff_chunk_revert`, client/Vesk_Client_Requests.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Diff_Myers.h"
#include "store/Vesk_Changelist.h"
#include "workspace/Vesk_Workspace_File.h"
#include "gui/Vesk_Gui_Request.h"
#include "workspace/Vesk_Workspace_Write.h"

// Files of this size or more are never diffed.
constexpr int64_t VESK_GUI_DIFF_MAX_FILE_SIZE = 512000;

// One for the whole GUI; it follows one file of one session at a time.
struct Vesk_Gui_Diff_Panel {
    int64_t session_id = -1;  // the session whose file is followed; -1 none
    uint32_t asset_id = 0;
    Vesk_Shelf_Id latest_shelf_id;
    Vesk_Workspace_File_Fs_Data file_fs_data;
    std::string latest_content;
    std::string local_content;
    Vesk_Ws_Seen local_seen;  // the file on disk as it was read for the diff
    std::vector<std::string_view> latest_lines;
    std::vector<std::string_view> local_lines;
    std::vector<Edit_Line> reverse_edit_script;
    std::vector<Edit_Chunk> edit_chunks;
    Vesk_Gui_Request fetch;  // the copies of the stored revision asked for, while they come
    Vesk_Gui_Request revert;  // the chunk's revert asked for, followed until it ends
    int64_t chunk_index_reverting = -1;  // the chunk whose revert is being confirmed
    int64_t padding = 2;
    bool flag_crlf = true;
    std::string message;  // why the last revert did nothing; empty when it did not fail
};
extern Vesk_Gui_Diff_Panel diff_panel;

// Forgets the followed file and its diff; keeps `padding`, `flag_crlf`, the session, the revert
// under way and the message.
void vesk_gui_diff_panel_reset();

// A line as drawn: without its "\n", its line ending marked by the mode ("Identify CRLF" marks CR
// LF endings with a pilcrow and drops the CR, "Identify LF" marks every other ending).
struct Vesk_Gui_Diff_Line_Display {
    std::string_view text;  // in temporary storage
    bool is_crlf = false;
};
Vesk_Gui_Diff_Line_Display vesk_gui_diff_line_display_talloc(std::string_view line, bool flag_crlf);

// The line-number texts of an edit line ("" where the side has no line) and the one whose width
// centres both (the longer by bytes; the new one when equal).
struct Vesk_Gui_Diff_Line_Numbers {
    std::string_view old_text;
    std::string_view new_text;
    std::string_view measure_text;
};
Vesk_Gui_Diff_Line_Numbers vesk_gui_diff_line_numbers_talloc(const Edit_Line &line);
// The x offset of a number of `text_width` within its column of `full_width`.
float vesk_gui_diff_number_offset(float full_width, float measure_width);
