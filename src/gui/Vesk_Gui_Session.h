// What the windows see of one client session, and the one file of the windowed client that reaches
// into the session record (Vesk_Gui_Session.cpp). The windowed client is a caller of the client as
// the command line is: every verb it starts is a queued request (Vesk_Client_Requests.h) whose
// outcome it reads; what it draws it reads from the view below, made once a frame.
//
// The view holds the status copy of the session (identity, connection, login, what it is busy
// with), read-only views of its workspace and of its replica of the server's data, and the texts of
// its work under way. The drawing writes nothing of it but the workspace's GUI record
// (`Vesk_Workspace_Ui`: selection, hover, scroll and menu requests). The replica's changelist
// records are read through the project's cache, which loads each of them from disk once.
//
// Besides the queued verbs a window may use the session controls below: connect, log in, end a
// reconnect countdown, start or stop the built-in server, the log level, the notifications it keeps
// for the user and the answers to the questions a running request asks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Vesk_Log.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Client_Status.h"

struct Vesk_App;
struct Vesk_Workspace;
struct Vesk_Workspace_Ui;
struct Vesk_Project;
struct Vesk_Branch;
struct Vesk_Project_Db;
struct Vesk_User_Db;
struct Vesk_User;
struct Vesk_Admin_Log;
struct Vesk_Firewall;
struct Vesk_Server_Config;
struct Vesk_Actionable_Notification;
struct Vesk_Client_Resolve_Permission;
struct Vesk_Client_Merge_Process;
struct Vesk_Client_Import;
struct Vesk_Connection_Bandwidth_Stats;
struct Vesk_Changelist_Shelve;
struct Vesk_Gui_Frame;
struct Vesk_Ignore_Cache;

// A shelve under way, as the window of its changelist shows it.
struct Vesk_Gui_Shelve_Progress {
    int64_t ws_cl_id = 0;
    std::string text;  // "Uploading 40% (...)"
};

struct Vesk_Gui_Session {
    // The handle requests are queued on and outcomes read from; never read through.
    Vesk_Client *client = nullptr;
    Vesk_Gui_Frame *frame = nullptr;  // the frame the view was made for
    Vesk_Client_Status status;
    Vesk_App *app = nullptr;  // the preferences (tools, open-with entries)
    // Null without a workspace (and the ui without a GUI record).
    const Vesk_Workspace *workspace = nullptr;
    Vesk_Workspace_Ui *ui = nullptr;
    // The workspace's project and branch in the replica; null when it is on none.
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = nullptr;
    Vesk_Project_Db *project_db = nullptr;
    const Vesk_User_Db *user_db = nullptr;
    const Vesk_Admin_Log *admin_log = nullptr;
    const Vesk_Firewall *firewall = nullptr;
    const Vesk_Server_Config *server_config = nullptr;
    Vesk_Logger_Data<VESK_CLIENT_LOG_ENTRIES> *log = nullptr;
    std::string activity;  // what the session is doing with its progress; empty while idle
    std::vector<Vesk_Gui_Shelve_Progress> shelves;
    int64_t num_uploads = 0;    // transfers of the shelves under way not yet acknowledged
    int64_t num_downloads = 0;  // transfers of the get under way not yet acknowledged
};

// =================================================================================================
// The view
// =================================================================================================

// Fills the view of the session for a frame.
void vesk_gui_session_view(Vesk_Client *client, Vesk_Gui_Frame *frame, Vesk_Gui_Session &session);
// Project `project_id` of the session's replica (null for 0 or one it does not hold), and a branch
// of it (its project also when the branch is unknown).
Vesk_Project *vesk_gui_session_project(const Vesk_Gui_Session &session, uint32_t project_id);
Vesk_Branch *vesk_gui_session_branch(const Vesk_Gui_Session &session, uint32_t project_id, uint32_t branch_id,
                                     Vesk_Project *&project);
// The user of the session's replica with that id (0: the session's own user); null when unknown.
const Vesk_User *vesk_gui_session_user(const Vesk_Gui_Session &session, uint32_t user_id);
// The session is authenticated.
bool vesk_gui_session_is_online(const Vesk_Gui_Session &session);
// The shelve progress of a workspace changelist; null when none runs.
const Vesk_Gui_Shelve_Progress *vesk_gui_session_shelve_progress(const Vesk_Gui_Session &session, int64_t ws_cl_id);
// The session's log file in its workspace's data folder (temporary storage).
std::string_view vesk_gui_session_log_path_talloc(const Vesk_Gui_Session &session);
// The connection's transfer statistics, copied; false without a connection.
bool vesk_gui_session_bandwidth(const Vesk_Gui_Session &session, Vesk_Connection_Bandwidth_Stats &stats);

// The line of a shelve under way at application time `now` (its state, progress and time spent),
// and what a session is doing (a shelve, a get with its progress, a reconcile); empty when idle.
// Temporary storage.
std::string_view vesk_gui_shelve_progress_talloc(const Vesk_Changelist_Shelve &shelve, double now);
std::string_view vesk_gui_session_activity_talloc(const Vesk_Client *client, double now);

// =================================================================================================
// Session controls
// =================================================================================================

void vesk_gui_session_connect(const Vesk_Gui_Session &session);
// The frame loop's part for the session it shows: a due reconnect attempt.
void vesk_gui_session_connect_when_due(const Vesk_Gui_Session &session);
void vesk_gui_session_cancel_reconnect(const Vesk_Gui_Session &session);
void vesk_gui_session_disconnect(const Vesk_Gui_Session &session);
// The login with a typed password (or, empty, the saved token); the question is answered.
void vesk_gui_session_login(const Vesk_Gui_Session &session, std::string_view password);
// The user closed the password question: the connection is dropped and not tried again.
void vesk_gui_session_abandon_login(const Vesk_Gui_Session &session);
// Host, port and e-mail for the session and its workspace; false when the workspace's
// configuration could not be saved.
bool vesk_gui_session_set_connection(const Vesk_Gui_Session &session, std::string_view host, std::string_view port,
                                     std::string_view email);
void vesk_gui_session_set_log_level(const Vesk_Gui_Session &session, Vesk_Log_Level level);
bool vesk_gui_session_has_built_in_server(const Vesk_Gui_Session &session);
bool vesk_gui_session_built_in_server_runs(const Vesk_Gui_Session &session);
void vesk_gui_session_start_built_in_server(const Vesk_Gui_Session &session);
void vesk_gui_session_stop_built_in_server(const Vesk_Gui_Session &session);
void vesk_gui_session_log_internal_state(const Vesk_Gui_Session &session);

// ---- The notifications the session keeps for the user ----
// The new ones (shown as cards for a while) and those that wait in the list.
std::vector<Vesk_Actionable_Notification> &vesk_gui_session_new_notifications(const Vesk_Gui_Session &session);
std::vector<Vesk_Actionable_Notification> &vesk_gui_session_waiting_notifications(const Vesk_Gui_Session &session);

// ---- Questions a running request asks ----
// The title of the open question ("Override Previously Resolved?", "Accept Merge?"), empty for none.
std::string_view vesk_gui_session_open_question(const Vesk_Gui_Session &session);
Vesk_Client_Resolve_Permission &vesk_gui_session_resolve_permission(const Vesk_Gui_Session &session);
Vesk_Client_Merge_Process &vesk_gui_session_merge(const Vesk_Gui_Session &session);
// "Cancel" while the merge tool still runs.
void vesk_gui_session_cancel_merge(const Vesk_Gui_Session &session);

// ---- The ignore inspector's gathering ----
// A full reconcile that records the ignore answer of every path it visits into `cache` (whose paths
// are references into the session's string cache); a reconcile under way gives way to it.
void vesk_gui_session_gather_ignore_data(const Vesk_Gui_Session &session, Vesk_Ignore_Cache *cache);
// The session stops filling `cache` and takes its references back.
void vesk_gui_session_release_ignore_data(const Vesk_Gui_Session &session, Vesk_Ignore_Cache *cache);

// ---- The git importer's record ----
// Made on first use (the importer's window opened), ended when it closes.
Vesk_Client_Import &vesk_gui_session_import(const Vesk_Gui_Session &session);
void vesk_gui_session_import_begin(const Vesk_Gui_Session &session);
void vesk_gui_session_import_end(const Vesk_Gui_Session &session);
// The git version check, polled each frame until it has ended.
void vesk_gui_session_import_git_version(const Vesk_Gui_Session &session);
// The import lists made from the choices in the importer's window.
void vesk_gui_session_import_prepare(const Vesk_Gui_Session &session);

// =================================================================================================
// The sessions' lives (the shell's)
// =================================================================================================

// A session on the workspace of `folder` with its plug-in channel; null when it cannot be opened.
Vesk_Client *vesk_gui_session_open(Vesk_App *app, std::string_view folder, Vesk_Logger_Data<32> *startup_log,
                                   bool auto_connect);
void vesk_gui_session_close(Vesk_Client *client);
// The GUI ends: the session's built-in server stops, and its plug-in channel closes (its shared-memory
// rings go, and a plug-in sees the client gone).
void vesk_gui_session_end(Vesk_Client *client);
// One update of the session with its own log current; the seconds spent.
double vesk_gui_session_update(Vesk_Client *client, float delta_time);
void vesk_gui_session_install_logger(Vesk_Client *client);
// The session's workspace folder; empty without one.
std::string_view vesk_gui_session_folder(const Vesk_Client *client);
