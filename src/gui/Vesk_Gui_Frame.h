// One frame of the windowed client as its windows see it, and what they ask of it: the views of
// the open sessions (the current one first among equals), and the asks a frame's drawing makes
// that are carried out once the drawing is done: windows and popups to open, the shell's own
// actions (switch, open, remove or connect a workspace, quit), a question to ask before an action
// runs, and requests followed until they end with what to open then. A window or menu thus never
// calls another window or the shell: it reads the views, draws, queues requests and asks.
//
// The record lives as long as the main window; the sessions and the shell's asks are made again
// every frame, the question and the followed requests last until they are settled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Settings.h"

// A window (or popup) a frame asks to open. Which fields count depends on the kind.
enum class Vesk_Gui_Window_Kind : uint8_t {
    CHANGELIST = 0,         // cl_id at revision (0: its newest)
    FILE_HISTORY = 1,       // asset_id
    SHELVE = 2,             // ws_cl_id; `is_commit` for the commit window
    COMMIT = 3,             // the default workspace changelist
    RESOLVE_CONFLICTS = 4,  // the files of `paths`
    BRANCH = 5,             // project_id, branch_id, cl_id
    PROJECTS = 6,
    USERS = 7,
    DELETE_FILES = 8,  // the file action windows over the workspace's selection
    REVERT_FILES = 9,
    LOCK_FILES = 10,
    UNLOCK_FILES = 11,
    ADD_TAG = 12,      // project_id, cl_id
    PREFERENCES = 13,
};

struct Vesk_Gui_Window_Ask {
    Vesk_Gui_Window_Kind kind = Vesk_Gui_Window_Kind::CHANGELIST;
    int64_t session_id = -1;
    int64_t ws_cl_id = 0;
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    uint32_t cl_id = 0;
    uint32_t revision = 0;
    uint32_t asset_id = 0;
    bool is_commit = false;
    std::vector<std::string> paths;
    // SHELVE of a changelist made for the commit of `paths`: the changelist each came from, where
    // it goes back when the window closes with nothing committed.
    std::vector<int64_t> from_ws_cl_ids;
};

// The shell's own actions asked in a frame.
struct Vesk_Gui_Shell_Asks {
    std::string open_folder;        // make the workspace of this folder current (opened when new)
    // A workspace just made in `open_folder` takes this connection and connects; when it cannot be
    // opened, `Vesk_Gui::open_folder_failure` says so.
    bool open_with_connection = false;
    Vesk_Connection_Def connection;
    int64_t switch_to_index = -1;   // make workspace n current
    bool remove_current = false;    // forget the current workspace (its folder stays)
    bool connect_current = false;   // connect, or ask for the connection when it lacks one
    bool quit = false;              // ask "Quit Vesk?"
    bool open_diff_panel = false;   // show the built-in diff (of the selected file)
    std::string_view open_popup;    // an ImGui popup of the main window to open; always a literal
};

// A question asked before an action that cannot be undone; Cancel is its default. The action runs
// on the confirming answer, for the session that asked only.
struct Vesk_Gui_Question {
    int64_t session_id = -1;
    std::string title;  // the popup's title, also its identity
    std::string text;   // names the object and the consequence
    std::string confirm_label;
    std::function<void(Vesk_Gui_Session &session)> on_confirm;
};

// A request followed until it ends; then `then` is asked, with the request's result as its
// ws_cl_id when `then_takes_result`, unless the request failed.
struct Vesk_Gui_Followed {
    int64_t session_id = -1;
    uint64_t request_id = 0;
    Vesk_Gui_Window_Ask then;
    bool then_takes_result = false;
};

struct Vesk_Gui_Frame {
    std::vector<Vesk_Gui_Session> sessions;  // made again every frame; stable within it
    Vesk_Gui_Session *current = nullptr;     // the session the main window shows, null without
    double now = 0;                          // the application clock at the frame's start
    std::vector<Vesk_Gui_Window_Ask> windows;  // asked this frame, opened once it is drawn
    Vesk_Gui_Shell_Asks shell;
    bool has_question = false;
    Vesk_Gui_Question question;
    std::vector<Vesk_Gui_Followed> followed;
};

// The view of session `session_id` in this frame, or null when it is gone.
Vesk_Gui_Session *vesk_gui_frame_session(Vesk_Gui_Frame &frame, int64_t session_id);

// Asks for a window to be opened (or focused when one of its kind and object is open already).
void vesk_gui_ask_window(Vesk_Gui_Frame &frame, const Vesk_Gui_Window_Ask &ask);
// The same for the common kinds.
void vesk_gui_ask_changelist_window(Vesk_Gui_Session &session, uint32_t cl_id, uint32_t revision);
void vesk_gui_ask_session_window(Vesk_Gui_Session &session, Vesk_Gui_Window_Kind kind);
// Asks the question; a question already asked gives way to this one.
void vesk_gui_ask_question(Vesk_Gui_Session &session, std::string_view title, std::string_view text,
                           std::string_view confirm_label, std::function<void(Vesk_Gui_Session &session)> on_confirm);
// Follows a queued request (0: the builder refused it, nothing is followed) and asks `then` once it
// ended well.
void vesk_gui_follow_then(Vesk_Gui_Session &session, uint64_t request_id, const Vesk_Gui_Window_Ask &then,
                          bool then_takes_result);
// Draws the open question (once a frame, at the main window's level) and steps the followed
// requests; the windows they ask for join this frame's asks.
void vesk_gui_frame_questions_and_followed(Vesk_Gui_Frame &frame);
