// The client session: one user's side of the conversation with one server about one workspace.
// This file owns the session record `Vesk_Client` with its defaults, its constructor and
// destructor, the lookups and path helpers every other client file uses, and the sending of
// requests with the backlog. The other parts of the session live beside it, one file each:
// opening a workspace (Vesk_Client_Open), the connection, reconnect and the built-in server
// (Vesk_Client_Connection), the per-tick update (Vesk_Client_Update), the state dump and watchdog
// (Vesk_Client_Debug), response dispatch (Vesk_Client_Responses) and login (Vesk_Client_Login),
// change intake and reconcile (Vesk_Client_Reconcile),
// the administration replica, syncs, notifications and request errors (Vesk_Client_Admin), shelve,
// upload, commit and locks (Vesk_Client_Shelve), get, unshelve and merge (Vesk_Client_Get), revert
// (Vesk_Client_Revert), branch switch (Vesk_Client_Switch_Branch), the queue of user requests
// (Vesk_Queued_Request) with its builders and outcomes for callers (Vesk_Client_Requests,
// Vesk_Request_Outcome), the questions and external tools of conflict resolution and diffs
// (Vesk_Client_Resolve), the editor plug-in channel's host end (Vesk_Client_Plugin), the session's
// states and status for callers (Vesk_Client_Status), and the
// log lines of the session's code (Vesk_Client_Log). This header includes only what the record's
// members need; a file includes the headers of the parts it calls.
//
// Everything runs on the tick thread: a session does its work inside `vesk_client_update`, in
// short steps sliced against the tick's budget.
#pragma once

#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Dv_Types.h"
#include "String_Cache.h"
#include "app/Vesk_App.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "store/Vesk_Admin_Log.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Firewall.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_Server_Config.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Notification.h"

#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Get.h"
#include "client/Vesk_Client_Inbox.h"
#include "client/Vesk_Client_Reconcile.h"
#include "client/Vesk_Client_Resolve.h"
#include "client/Vesk_Client_Shelve.h"
#include "client/Vesk_Client_Status.h"
#include "client/Vesk_Git_Reader.h"
#include "client/Vesk_Queued_Request.h"
#include "client/Vesk_Request_Outcome.h"

struct Vesk_Connection;
struct Vesk_Workspace;
struct Vesk_Plugin;
template <typename User_Data>
struct File_Watcher;

// Seconds between two releases of changelists nobody looked at for that long.
constexpr double VESK_CLIENT_FREE_CLS_INTERVAL = 3600;
constexpr int64_t VESK_CLIENT_STRING_CACHE_ENTRIES = 4096;
static_assert(VESK_CLIENT_NO_RECONNECT == DBL_MAX);
// Seconds added to the reconnect delay by every failed attempt in a row, and the most it waits.
constexpr double VESK_CLIENT_RECONNECT_STEP = 30;
constexpr double VESK_CLIENT_RECONNECT_MAX = 300;
// Seconds a freshly started built-in server is given before the first connection: long when it
// still has to make its key and certificate.
constexpr double VESK_CLIENT_BUILT_IN_SERVER_FIRST_START_DELAY = 5;
constexpr double VESK_CLIENT_BUILT_IN_SERVER_START_DELAY = 0.25;
constexpr std::string_view VESK_BUILT_IN_SERVER_FOLDER = ".vesk_server/";
// The pinned certificates of the servers this machine has talked to, in the app data folder.
constexpr std::string_view VESK_KNOWN_SERVERS_DB = "known_servers.db";
// Seconds a get or shelve may stay in its first state before the session's state is logged.
constexpr double VESK_CLIENT_STALL_SECONDS = 10;
// Seconds without a byte from a server the session waits for, after which the server counts as
// silent rather than slow (a stalled server is not the client's fault).
constexpr double VESK_CLIENT_SILENCE_SECONDS = 2;

// =================================================================================================
// The record
// =================================================================================================

// The login and busy states (`Vesk_Login_State`, `Vesk_Client_State`) are in Vesk_Client_Status.h.

// Requests held until the connection can take them. Entries before `current_index` were sent.
// The entries are owned copies: a held request never points into its caller's data.
struct Vesk_Client_Request_Backlog {
    int64_t current_index = 0;
    std::vector<Vesk_Command_Request> entries;
};

// One session. Owns its connection, workspace, watcher, replicas, logger, caches and lists.
struct Vesk_Client {
    int64_t session_id = -1;  // 1 for the process's first session, then 2, 3, ...
    Vesk_App *app = nullptr;   // the process context it was handed at creation; never null
    // The connection settings; a session on a workspace takes its workspace's (see
    // vesk_client_set_connection_settings).
    std::string host;
    std::string port;
    std::string email;
    Vesk_Connection *connection = nullptr;

    // -- Replica of the server's administration data, kept in the workspace's ".vesk/".
    Vesk_Server_Config server_config;
    Vesk_Admin_Log admin_log;
    Vesk_Firewall firewall;
    Vesk_User_Db user_db;
    Vesk_Project_Db project_db;  // project n at index n - 1; its branch m at index m - 1
    std::vector<Vesk_Client_Sync_Changelist> sync_cls_in_progress;  // SHELVE_SYNCs under way
    // Integrity check results by project id; a project's `integrity` points at its entry.
    std::unordered_map<uint32_t, Vesk_Project_Integrity> projects_integrity;

    String_Cache string_cache;
    std::unique_ptr<Vesk_Workspace> workspace;  // null until the workspace is opened
    bool is_working = false;                    // had or still has work during this tick
    File_Watcher<Vesk_Client> *root_file_watcher = nullptr;  // null when the folder is not watched
    // A one-shot run that only looks at the files: it reconciles on request like a watching client,
    // without paying for watches it would never read.
    bool reconciles_unwatched = false;
    Vesk_Logger_Data<VESK_CLIENT_LOG_ENTRIES> logger_data;
    Vesk_Client_State state = Vesk_Client_State::IDLE;

    // -- Change intake and reconcile.
    double time_can_reconcile = 0;  // application clock
    Vesk_Client_Reconcile_Request reconcile_request;
    Vesk_Client_Reconcile reconcile_in_progress;

    // -- Connection and requests.
    double time_can_reconnect = VESK_CLIENT_NO_RECONNECT;  // application clock
    int64_t times_failed_reconnection = 0;
    uint64_t last_request_id = 0;  // ids start at 1
    Vesk_Client_Request_Backlog requests;
    Vesk_Client_Request_Queue request_queue;
    Vesk_Request_Outcomes request_outcomes;
    Vesk_Login_State login_state = Vesk_Login_State::NONE;
    // The sentence of the server's last refusal of a login (a wrong password, an expired saved
    // login, ...); empty once a login is sent again or succeeds.
    std::string login_refusal;
    // The token the last token login was sent with (zero after a password login): the session's
    // token once the login is answered.
    Vesk_Auth_Hash login_token_hash;
    bool has_tried_token_of_other_address = false;  // see vesk_client_token_of_other_address
    Vesk_Process built_in_server;      // the workspace's own server, when this session started it
    Vesk_Instance_Lock workspace_lock;  // one session per workspace, held for the life of the process
    // The connection went while work still needed the server; the command line then fails the run.
    bool has_lost_server_work = false;
    // The session waits for its server (see `server_time_limit_seconds` of the app), and the
    // application-clock time of the server's last byte or of the start of the wait, the later.
    bool is_waiting_for_server = false;
    double time_server_heard = 0;
    // The last connection was given up because the server stopped answering; cleared once a
    // connection is logged in again.
    bool server_is_silent = false;

    // -- Transfers in progress (the client's side; the connection keeps only what both sides share).
    uint64_t last_shelve_id = 0;
    int64_t last_transfer_id = 0;
    uint64_t last_uid = 0;
    std::vector<Vesk_Changelist_Shelve> shelves_in_progress;
    Vesk_Changelist_Get get_in_progress;

    // -- Conflict resolution's questions and the external tools it follows (Vesk_Client_Resolve.h).
    Vesk_Client_Resolve_Permission resolve_permission;
    Vesk_Client_Merge_Process merge_in_progress;
    std::vector<Vesk_Client_Diff_Tool> diff_tools;

    // -- Notifications waiting for the user's answer.
    uint64_t last_actionable_notification_id = 0;
    std::vector<Vesk_Actionable_Notification> actionable_notifications;
    std::vector<Vesk_Actionable_Notification> new_actionable_notifications;

    double time_can_free_cls = 0;  // application clock of the next release of unused changelists

    // The host end of the workspace's editor plug-in channel (Vesk_Client_Plugin.h); null when the
    // session has none, as on the command line.
    Vesk_Plugin *plugin = nullptr;

    // -- The git import, made on demand by the importer (Vesk_Git_Reader.h).
    Vesk_Client_Import import;

    Vesk_Client() = default;
    Vesk_Client(const Vesk_Client &) = delete;
    Vesk_Client &operator=(const Vesk_Client &) = delete;
};

// =================================================================================================
// Session record, lookups and paths
// =================================================================================================

// A session without a workspace on the process context `app`: host, port and e-mail copied when
// non-empty, the logger (level INFO), an empty user replica, a DISCONNECTED connection. Always
// succeeds.
Vesk_Client *vesk_client_create(Vesk_App *app, std::string_view host, std::string_view port, std::string_view email,
                                Vesk_Logger_Output logger_output);
// Stops a running built-in server, then releases everything the session owns. Nothing for null.
void vesk_client_destroy(Vesk_Client *client);
// The same for a process about to exit: everything outside the process ends as above, but the
// session's memory (a workspace tree of 100,000 files takes a tenth of a second to free) is left to
// the exit. The session must not be used afterwards.
void vesk_client_destroy_for_exit(Vesk_Client *client);

// The workspace's data folder followed by `sub_path`; then "<data folder><project id>/" and
// "<data folder><project id>/<branch id>/" (ids must not be 0).
std::string_view vesk_client_get_path_talloc(const Vesk_Client *client, std::string_view sub_path);
std::string_view vesk_client_get_path_talloc(const Vesk_Client *client, uint32_t project_id);
std::string_view vesk_client_get_path_talloc(const Vesk_Client *client, uint32_t project_id, uint32_t branch_id);
// The workspace's branch folder followed by `file_path` (the workspace must be on a branch).
std::string_view vesk_client_get_branch_path_talloc(const Vesk_Client *client, std::string_view file_path);

// User `user_id` of the replica; 0 is the session's own user (the connection's user id, or the
// replica's user with the session's e-mail while that is 0). Null when unknown.
Vesk_User *vesk_client_get_user(Vesk_Client *client, uint32_t user_id);
// The connection is AUTHENTICATED.
bool vesk_client_is_connected(const Vesk_Client *client);
// The workspace's project (or `project_id`) in the replica; null for 0 or an id beyond it.
Vesk_Project *vesk_client_get_project(Vesk_Client *client);
Vesk_Project *vesk_client_get_project(Vesk_Client *client, uint32_t project_id);
const Vesk_Project *vesk_client_get_project(const Vesk_Client *client, uint32_t project_id);
// An asset as the user knows it in messages: its path in the workspace, "[asset:<id>]" when the
// workspace holds no file of it. In temporary storage.
std::string_view vesk_client_asset_text_tprint(Vesk_Client *client, uint32_t asset_id);
// A changelist or shelf of the workspace's project as the user knows it (its number and comment;
// vesk_project_shelf_text_tprint).
std::string_view vesk_client_shelf_text_tprint(Vesk_Client *client, Vesk_Shelf_Id shelf_id);
// The workspace's branch (or the given one) and its project; the project also when the branch is
// unknown.
Vesk_Branch *vesk_client_get_branch(Vesk_Client *client, Vesk_Project *&project);
Vesk_Branch *vesk_client_get_branch(Vesk_Client *client, uint32_t project_id, uint32_t branch_id,
                                    Vesk_Project *&project);
// The workspace's branch and its project, for work that needs them: null when the workspace is on
// no branch, and then the request the session works for fails with "Cannot <what>: this workspace
// is on no branch yet", naming switch-branch as the way out (or, for a branch the replica does
// not know yet, saying so).
Vesk_Branch *vesk_client_require_branch(Vesk_Client *client, std::string_view what, Vesk_Project *&project);
// That failure alone.
void vesk_client_fail_without_branch(Vesk_Client *client, std::string_view what);
// A project given as text by the rule of vesk_client_find_project; null with an ERROR when none.
Vesk_Project *vesk_client_get_project_by_id_or_name(Vesk_Client *client, std::string_view project_id_or_name);

// =================================================================================================
// Opening a workspace (Vesk_Client_Open.cpp)
// =================================================================================================

// A session on the workspace at `workspace_path` (a folder ending in '/'): its lock and log file,
// its configuration, the watcher with a first full reconcile, the replica, expired downloads
// removed, and a connection when asked and configured. Null when the configuration is refused or
// the admin log cannot be opened. `startup_log` (may be null) is copied into the session's log
// first. A workspace that another client holds ends the process with status 1.
Vesk_Client *vesk_client_create_from_workspace(Vesk_App *app, std::string_view workspace_path, bool listen_to_filesystem,
                                               bool with_ui, Vesk_Logger_Output logger_output,
                                               Vesk_Logger_Data<32> *startup_log, bool auto_connect, bool auto_sync);
// Makes, locks, loads and watches the session's workspace; false only when its configuration is
// refused.
bool vesk_client_init_workspace(Vesk_Client *client, std::string_view workspace_path, bool listen_to_filesystem,
                                bool with_ui);
// Sets the session's host, port and e-mail and, with a workspace, the workspace's, which are saved
// in its configuration; false when that save failed.
bool vesk_client_set_connection_settings(Vesk_Client *client, std::string_view host, std::string_view port,
                                         std::string_view email);
// The session's log level, kept in the workspace's configuration too.
void vesk_client_set_log_level(Vesk_Client *client, Vesk_Log_Level log_level);
// Deletes the project's downloaded shelves whose time ran out (at or before `now`) and rewrites
// "manifest.db" when any went.
void vesk_client_expire_downloads(Vesk_Client *client, Vesk_Project *project, Vesk_Time now);

// =================================================================================================
// Connection, reconnect and the built-in server (Vesk_Client_Connection.cpp)
// =================================================================================================
// Reconnect schedule: no attempt is scheduled (`time_can_reconnect` = VESK_CLIENT_NO_RECONNECT)
// until a failure or a server start; the n-th failure in a row puts the next attempt
// min(30 n, 300) s later; a connect that opens a socket forgets the failures.

// Connects now: starts the built-in server instead when it should run and does not; nothing while
// the connection is not DISCONNECTED.
void vesk_client_connect(Vesk_Client *client);
// Connects when the connection is DISCONNECTED and the next attempt is due (the windowed client's
// frame loop, for the session it shows).
void vesk_client_connect_when_due(Vesk_Client *client);
void vesk_client_request_reconnect(Vesk_Client *client);
void vesk_client_clear_reconnect(Vesk_Client *client);
// The workspace has a ".vesk_server/" folder.
bool vesk_client_has_built_in_server(const Vesk_Client *client);
// True when the built-in server runs or was just started (never in command-line mode).
bool vesk_client_start_built_in_server(Vesk_Client *client);
// Disconnects and sends SIGINT to the built-in server; nothing without a ".vesk_server/" folder.
void vesk_client_stop_built_in_server(Vesk_Client *client);
bool vesk_client_is_built_in_server_running(Vesk_Client *client);
// Stops the built-in server and waits for it to end (10 s, then it is killed), so that its folder
// is free again and no zombie stays; the session's end.
void vesk_client_end_built_in_server(Vesk_Client *client);
// The program started as the built-in server; empty (the default) is the running executable.
// Tests start the real `vesk` from their own binary.
void vesk_client_set_built_in_server_program(std::string_view program_path);
// Checks the certificate the server presented against the one pinned for "host:port" in
// "known_servers.db", pinning it on first use. False (with an ERROR naming the file) when it does
// not match or cannot be checked: no login may be sent on this connection.
bool vesk_client_check_server_certificate(Vesk_Client *client);
// The server keeps one token per machine and user, so a password login through one address of a
// server replaces the token that another address of it had saved. When the server offers a token
// login and none is saved for this address, the token saved for another address pinned to the same
// certificate (same e-mail) is the one the server holds: its hash in `token_hash`. Tried once per
// session, so a server that only shares the certificate costs one refused token, not a loop.
bool vesk_client_token_of_other_address(Vesk_Client *client, Vesk_Auth_Hash &token_hash);

// =================================================================================================
// Update loop (Vesk_Client_Update.cpp)
// =================================================================================================

// One tick of the session: returns the seconds spent; `exit` is set in command-line mode once the
// session is disconnected and has nothing left to do (or lost the server with work still to do,
// see `has_lost_server_work`). A server that sends nothing for the app's
// `server_time_limit_seconds` while the session waits for it is given up like a lost connection:
// an ERROR naming it, every open request failed, the connection dropped.
double vesk_client_update(Vesk_Client *client, float delta_time, bool &exit);

// =================================================================================================
// State dump and watchdog (Vesk_Client_Debug.cpp)
// =================================================================================================

// Logs the whole state of the session (a get or shelve that seems stuck, or the user asked).
void vesk_client_log_internal_state(Vesk_Client *client);
// The stall watchdog, one procedure that the get driver runs at each of its steps in BEGIN_GETTING
// and the shelve driver at each step of every shelve: a get still in BEGIN_GETTING (a shelve still
// in BEGIN_SHELVING) more than VESK_CLIENT_STALL_SECONDS after it started logs one WARN and the
// state dump, once per get or shelve; not while the session waits for a server that has been
// silent for VESK_CLIENT_SILENCE_SECONDS (the time-out for a silent server deals with that).
void vesk_client_watch_get_stall(Vesk_Client *client);
void vesk_client_watch_shelve_stall(Vesk_Client *client, Vesk_Changelist_Shelve &shelve);

// =================================================================================================
// Responses and login (Vesk_Client_Responses.cpp, Vesk_Client_Login.cpp)
// =================================================================================================

// Pairs the response with the oldest pending request and runs its case; frees the response. A
// response that answers no pending request, or one of another type than its request, is refused
// and the connection dropped.
void vesk_client_handle_response(Vesk_Client *client, Vesk_Command_Response &response);

// LOGIN_START with the session's e-mail; nothing without one.
void vesk_client_login_start(Vesk_Client *client);
// LOGIN with the hash of `password`, or with the saved token when it is empty; nothing until the
// server has named the user.
void vesk_client_login(Vesk_Client *client, std::string_view password);
// LOGIN with a token: the saved one of this address, or one saved for another address of the server.
void vesk_client_login_with_token(Vesk_Client *client, const Vesk_Auth_Hash &token_hash);
Vesk_Auth_Hash vesk_client_hash_password(std::string_view password);
// Forgets the saved login of this server and user, in memory and in "vesk_login.db".
void vesk_client_forget_login(Vesk_Client *client);
// The login's part of an error answer: a refused token (any request) or a wrong password forgets
// the saved login and connects again; any error while logging in drops the connection.
void vesk_client_handle_login_error(Vesk_Client *client, const Vesk_Command_Request &request,
                                    const Vesk_Command_Response &response);

// =================================================================================================
// Sending requests
// =================================================================================================

// Numbers and stamps the request and hands it to the connection when it can take it now, else
// keeps an owned copy in the backlog; before the login has completed only the login requests go
// out, the rest are held. The caller's record may be discarded after the call. Returns the
// request's id, or 0 for a request too large to be written (dropped with an ERROR).
uint64_t vesk_client_push_request(Vesk_Client *client, Vesk_Command_Request &request);
// Hands held requests to the connection, in push order, while it can take them.
void vesk_client_handle_requests(Vesk_Client *client);
// Requests wait in the backlog, not yet handed to the connection.
bool vesk_client_has_held_requests(const Vesk_Client *client);
// The connection takes a request now: its queue has room, it is at least AUTHENTICATING and its
// outgoing ring has room for the largest frame.
bool vesk_client_can_push_request(const Vesk_Client *client);
// A queued request that needs the server may take its step: the login has completed and the
// connection takes a request now. A step run before the login would find no server to work with.
bool vesk_client_can_run_online_request(const Vesk_Client *client);
