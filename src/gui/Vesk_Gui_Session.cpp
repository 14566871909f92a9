// The windowed client's one door into the session record (see the header): the view made once a
// frame, the texts of the work under way, and the session controls. No other file of the GUI
// includes the session record.
#include "gui/Vesk_Gui_Session.h"

#include "base/Vesk_Clock.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Get.h"
#include "client/Vesk_Client_Plugin.h"
#include "client/Vesk_Client_Reconcile.h"
#include "client/Vesk_Client_Resolve.h"
#include "client/Vesk_Client_Shelve.h"
#include "client/Vesk_Git_Reader.h"
#include "store/Vesk_Changelist.h"
#include "wire/Vesk_Connection.h"
#include "workspace/Vesk_Workspace.h"

// =================================================================================================
// Texts of the work under way
// =================================================================================================

// A fraction as a percentage; an empty placeholder when there is nothing to divide by.
static std::string_view session_fraction_tprint(int64_t done, int64_t total) {
    if (total <= 0) return {};
    // Divided as `double`, since whole numbers would give 0 until the work is done: 1 of 4 becomes
    // 0.25.
    return vesk_percentage_tprint((float)((double)done / (double)total));
}

// Picks the text by state and, with it, the total that the progress is measured against. The
// result is temporary text, so a caller that keeps it must copy it, as `vesk_gui_session_view`
// does.
std::string_view vesk_gui_shelve_progress_talloc(const Vesk_Changelist_Shelve &shelve, double now) {
    std::string_view t = vesk_time_tprint(now - shelve.start_time);
    int64_t num_files = (int64_t)shelve.ws_files.size();
    switch (shelve.state) {
    case Vesk_Changelist_Shelve_State::BEGIN_SHELVING: return vesk_tprint("Requesting Permission... (%)", t);
    case Vesk_Changelist_Shelve_State::REQUESTING_ASSET_IDS:
        // `index_ack` is measured against a different total depending on the state: the workspace
        // files here and while preparing the upload, the reverts while those are requested.
        return vesk_tprint("Requesting Asset Ids... % (%)", session_fraction_tprint(shelve.index_ack, num_files), t);
    case Vesk_Changelist_Shelve_State::SENDING_REVERTS:
        return vesk_tprint("Requesting Reverts... % (%)", session_fraction_tprint(shelve.index_ack, shelve.num_reverts), t);
    case Vesk_Changelist_Shelve_State::SHELVING:
        return vesk_tprint("Preparing Upload... % (%)", session_fraction_tprint(shelve.index_ack, num_files), t);
    case Vesk_Changelist_Shelve_State::UPLOADING:
        // The upload counts bytes, not files: 512 of 2048 bytes acknowledged is a fraction of
        // 0.25, whatever the number of transfers.
        return vesk_tprint("Uploading % (% / %) (%)", session_fraction_tprint(shelve.bytes_ack, shelve.bytes_size),
                           vesk_size_tprint(shelve.bytes_ack), vesk_size_tprint(shelve.bytes_size), t);
    case Vesk_Changelist_Shelve_State::END_SHELVING:
        // The last state has two texts: a shelve made in order to commit names its changelist, any
        // other is just finishing.
        if (shelve.post_shelve_options.commit) return vesk_tprint("Committing CL % (%)", shelve.cl_id, t);
        return vesk_tprint("Finishing up... (%)", t);
    }
    // Reached for a state without a case above; the caller gets an empty text.
    return {};
}

// Builds the name of what is fetched first and puts it in front of each state's text. A get
// without a changelist number is called "Getting assets".
static std::string_view session_get_talloc(const Vesk_Client *client, const Vesk_Changelist_Get &get, double now) {
    // Without a get under way there is no shelf to name, so this returns before the project is
    // looked up.
    if (get.state == Vesk_Changelist_Get_State::NONE) return {};
    // The changelist as the user knows it: its number and comment.
    std::string_view name =
        get.shelf_id.cl_id != 0
            ? vesk_tprint("Getting %", vesk_project_shelf_text_tprint(vesk_client_get_project(client, get.project_id), get.shelf_id))
            : "Getting assets";
    std::string_view t = vesk_time_tprint(now - get.start_time);
    switch (get.state) {
    case Vesk_Changelist_Get_State::BEGIN_GETTING: return vesk_tprint("%: Requesting Permission (%)", name, t);
    case Vesk_Changelist_Get_State::SENDING_ASSET_IDS:
        // Here `index_ack` is measured against the transfers; while copying, the same counter is
        // shown against the assets.
        return vesk_tprint("%: Receiving Transfers Information % (%)", name,
                           session_fraction_tprint(get.index_ack, (int64_t)get.transfers.size()), t);
    case Vesk_Changelist_Get_State::DOWNLOADING:
        return vesk_tprint("%: Downloading % (% / %) (%)", name, session_fraction_tprint(get.bytes_ack, get.bytes_size),
                           vesk_size_tprint(get.bytes_ack), vesk_size_tprint(get.bytes_size), t);
    case Vesk_Changelist_Get_State::RESOLVING_CONFLICTS: return vesk_tprint("%: Resolving Conflicts (%)", name, t);
    case Vesk_Changelist_Get_State::COPYING:
        // Files are shown as a plain count and the bytes in brackets, with no percentage: the
        // numbers might read 3 / 10 with the sizes behind them.
        return vesk_tprint("%: Copying Files % / % (% / %) (%)", name, get.index_ack, (int64_t)get.assets.size(),
                           vesk_size_tprint(get.bytes_ack), vesk_size_tprint(get.bytes_size), t);
    // A state without a text gives an empty one, which `vesk_gui_session_activity_talloc` hands on
    // as idle.
    default: return {};
    }
}

// Only the checksum state has a measure, the bytes read so far. While the total is still 0 the
// percentage is left empty.
static std::string_view session_reconcile_talloc(const Vesk_Client_Reconcile &reconcile) {
    switch (reconcile.state) {
    case Vesk_Client_Reconcile_State::REBUILDING_WS_FILES: return "Reconciling - Rebuilding files...";
    case Vesk_Client_Reconcile_State::COMPUTING_CHECKSUMS:
        return vesk_tprint("Reconciling - Computing checksums... %",
                           session_fraction_tprint(reconcile.checksum_bytes_read, reconcile.scan.checksum_bytes_size));
    case Vesk_Client_Reconcile_State::RECONCILING: return "Reconciling";
    default: return {};
    }
}

// Chooses by the client's state and hands over to the text builder of that work. A state other
// than shelving, getting or reconciling gives an empty text.
std::string_view vesk_gui_session_activity_talloc(const Vesk_Client *client, double now) {
    switch (client->state) {
    case Vesk_Client_State::SHELVING:
        // Guards `front()`, which must not be called on an empty list.
        if (client->shelves_in_progress.empty()) return {};
        // Only the first shelve speaks for the session; the lines of all of them are in
        // `session.shelves`.
        return vesk_gui_shelve_progress_talloc(client->shelves_in_progress.front(), now);
    case Vesk_Client_State::GETTING: return session_get_talloc(client, client->get_in_progress, now);
    case Vesk_Client_State::RECONCILING: return session_reconcile_talloc(client->reconcile_in_progress);
    default: return {};
    }
}

// =================================================================================================
// The view
// =================================================================================================

void vesk_gui_session_view(Vesk_Client *client, Vesk_Gui_Frame *frame, Vesk_Gui_Session &session) {
    // Everything of the last frame goes first. The code below relies on it: the shelves are
    // appended, the uploads are added up, and the fields set under a condition keep their defaults
    // otherwise.
    session = {};
    session.client = client;
    session.frame = frame;
    vesk_client_get_status(client, session.status);
    session.app = client->app;
    // A borrowed pointer: the client owns the workspace and its GUI record. The view must not be
    // used after the client is destroyed.
    session.workspace = client->workspace.get();
    session.ui = session.workspace ? session.workspace->ui.get() : nullptr;
    // Without a workspace the call is skipped, and both `branch` and `project` stay null from the
    // reset above.
    if (session.workspace) session.branch = vesk_client_get_branch(client, session.project);
    // These point at the client's own records and are not copies, unlike `status`: a change made
    // by the client shows through them at once.
    session.project_db = &client->project_db;
    session.user_db = &client->user_db;
    session.admin_log = &client->admin_log;
    session.firewall = &client->firewall;
    session.server_config = &client->server_config;
    session.log = &client->logger_data;
    // One reading of the clock for all texts, so the activity and the first shelve's own line show
    // the same time spent.
    double now = vesk_app_clock_now();
    // Copied into the view's own string, because the text built is temporary and the view is read
    // for the whole frame.
    session.activity.assign(vesk_gui_session_activity_talloc(client, now));
    for (const Vesk_Changelist_Shelve &shelve : client->shelves_in_progress) {
        session.shelves.push_back({shelve.ws_cl_id, std::string(vesk_gui_shelve_progress_talloc(shelve, now))});
        // `index_ack` counts transfers only in this state, so other shelves add nothing. With 10
        // transfers and 4 acknowledged a shelve adds 6; a second one with 3 left makes 9.
        if (shelve.state == Vesk_Changelist_Shelve_State::UPLOADING)
            session.num_uploads += (int64_t)shelve.transfers.size() - shelve.index_ack;
    }
    const Vesk_Changelist_Get &get = client->get_in_progress;
    // The same rule for the get: outside the download the counter means something else, and
    // `num_downloads` stays 0.
    if (get.state == Vesk_Changelist_Get_State::DOWNLOADING) session.num_downloads = (int64_t)get.transfers.size() - get.index_ack;
}

Vesk_Project *vesk_gui_session_project(const Vesk_Gui_Session &session, uint32_t project_id) {
    return vesk_client_get_project(session.client, project_id);
}

Vesk_Branch *vesk_gui_session_branch(const Vesk_Gui_Session &session, uint32_t project_id, uint32_t branch_id,
                                     Vesk_Project *&project) {
    return vesk_client_get_branch(session.client, project_id, branch_id, project);
}

const Vesk_User *vesk_gui_session_user(const Vesk_Gui_Session &session, uint32_t user_id) {
    return vesk_client_get_user(session.client, user_id);
}

// Reads the status copy, so the answer stays the same until the view is made again. A connection
// that is not authenticated yet counts as offline.
bool vesk_gui_session_is_online(const Vesk_Gui_Session &session) {
    return session.status.connection_state == Vesk_Connection_State::AUTHENTICATED;
}

// The pointer leads into the view's own list and is void once `vesk_gui_session_view` fills the
// view again, so it must not be kept past the frame.
const Vesk_Gui_Shelve_Progress *vesk_gui_session_shelve_progress(const Vesk_Gui_Session &session, int64_t ws_cl_id) {
    for (const Vesk_Gui_Shelve_Progress &progress : session.shelves)
        if (progress.ws_cl_id == ws_cl_id) return &progress;
    return nullptr;
}

std::string_view vesk_gui_session_log_path_talloc(const Vesk_Gui_Session &session) {
    return vesk_client_get_path_talloc(session.client,
                                       vesk_tprint("%0%0%", VESK_LOGS_FOLDER, VESK_LOG_FILE_NAME, VESK_LOG_FILE_EXTENSION));
}

// On false `stats` is left as it was, so the caller has to look at the result before using it.
bool vesk_gui_session_bandwidth(const Vesk_Gui_Session &session, Vesk_Connection_Bandwidth_Stats &stats) {
    if (!session.client->connection) return false;
    // Copied out, so the caller holds nothing of a connection that may be gone later.
    stats = session.client->connection->bandwidth_stats;
    return true;
}

// =================================================================================================
// Session controls
// =================================================================================================

void vesk_gui_session_connect(const Vesk_Gui_Session &session) { vesk_client_connect(session.client); }

void vesk_gui_session_connect_when_due(const Vesk_Gui_Session &session) { vesk_client_connect_when_due(session.client); }

void vesk_gui_session_cancel_reconnect(const Vesk_Gui_Session &session) { vesk_client_clear_reconnect(session.client); }

// Does nothing without a connection, which lets `vesk_gui_session_abandon_login` call it
// unconditionally.
void vesk_gui_session_disconnect(const Vesk_Gui_Session &session) {
    if (session.client->connection) vesk_connection_disconnect(*session.client->connection);
}

void vesk_gui_session_login(const Vesk_Gui_Session &session, std::string_view password) {
    vesk_client_login(session.client, password);
    // Set after the login call, so the question counts as answered whatever state that call left
    // behind.
    session.client->login_state = Vesk_Login_State::NONE;
}

// Takes back the question and the text of the last refusal, then drops the connection. The
// reconnect is cleared last, so that a countdown set up while disconnecting would be ended too.
void vesk_gui_session_abandon_login(const Vesk_Gui_Session &session) {
    session.client->login_state = Vesk_Login_State::NONE;
    session.client->login_refusal.clear();
    vesk_gui_session_disconnect(session);
    // Given up: no countdown brings the question back.
    vesk_client_clear_reconnect(session.client);
}

bool vesk_gui_session_set_connection(const Vesk_Gui_Session &session, std::string_view host, std::string_view port,
                                     std::string_view email) {
    return vesk_client_set_connection_settings(session.client, host, port, email);
}

void vesk_gui_session_set_log_level(const Vesk_Gui_Session &session, Vesk_Log_Level level) {
    vesk_client_set_log_level(session.client, level);
}

bool vesk_gui_session_has_built_in_server(const Vesk_Gui_Session &session) {
    return vesk_client_has_built_in_server(session.client);
}

bool vesk_gui_session_built_in_server_runs(const Vesk_Gui_Session &session) {
    return vesk_client_is_built_in_server_running(session.client);
}

void vesk_gui_session_start_built_in_server(const Vesk_Gui_Session &session) {
    vesk_client_start_built_in_server(session.client);
}

void vesk_gui_session_stop_built_in_server(const Vesk_Gui_Session &session) {
    vesk_client_stop_built_in_server(session.client);
}

void vesk_gui_session_log_internal_state(const Vesk_Gui_Session &session) {
    vesk_client_log_internal_state(session.client);
}

// Gives out the client's own list, not a copy: what a window removes or changes is changed in the
// session. A reference to an element is void once the list grows or shrinks, so none should be
// kept between frames.
std::vector<Vesk_Actionable_Notification> &vesk_gui_session_new_notifications(const Vesk_Gui_Session &session) {
    return session.client->new_actionable_notifications;
}

std::vector<Vesk_Actionable_Notification> &vesk_gui_session_waiting_notifications(const Vesk_Gui_Session &session) {
    return session.client->actionable_notifications;
}

std::string_view vesk_gui_session_open_question(const Vesk_Gui_Session &session) {
    return vesk_client_open_question(session.client);
}

// The client's own record again; an answer written into it by a window reaches the request
// directly.
Vesk_Client_Resolve_Permission &vesk_gui_session_resolve_permission(const Vesk_Gui_Session &session) {
    return session.client->resolve_permission;
}

Vesk_Client_Merge_Process &vesk_gui_session_merge(const Vesk_Gui_Session &session) {
    return session.client->merge_in_progress;
}

void vesk_gui_session_cancel_merge(const Vesk_Gui_Session &session) { vesk_client_merge_cancel(session.client); }

// The reconcile under way is cancelled before the new one is requested. The client keeps the
// pointer to `cache` beyond this call, so the cache must live until
// `vesk_gui_session_release_ignore_data` has been called for it.
void vesk_gui_session_gather_ignore_data(const Vesk_Gui_Session &session, Vesk_Ignore_Cache *cache) {
    vesk_client_reconcile_cancel(session.client);
    vesk_client_request_reconcile(session.client, Vesk_Reconcile_Type::FULL, false, cache);
}

// Works in two steps: first the client is made to forget `cache`, then the path references in it
// are given back. The entries themselves stay in `data_list`, so the caller must drop them before
// releasing the same cache again.
void vesk_gui_session_release_ignore_data(const Vesk_Gui_Session &session, Vesk_Ignore_Cache *cache) {
    Vesk_Client *client = session.client;
    // The pointer may sit in the request that has not begun or in the scan already running, so
    // both places are looked at. Comparing with `cache` leaves another cache that is in use alone.
    if (client->reconcile_request.ignore_cache == cache) client->reconcile_request.ignore_cache = nullptr;
    if (client->reconcile_in_progress.scan.ignore_cache == cache) client->reconcile_in_progress.scan.ignore_cache = nullptr;
    // The references belong to the workspace's string cache; without a workspace or without that
    // cache there is nothing to give them back to.
    String_Cache *strings = client->workspace ? client->workspace->ws_file_db.string_cache : nullptr;
    if (strings)
        for (Vesk_Ignore_Data &data : cache->data_list) string_cache_release(*strings, data.relative_path_norm);
}

Vesk_Client_Import &vesk_gui_session_import(const Vesk_Gui_Session &session) { return session.client->import; }

void vesk_gui_session_import_begin(const Vesk_Gui_Session &session) {
    // A set `git` means the import has begun; calling again, for instance in each frame of the
    // window, then changes nothing.
    if (!session.client->import.git) vesk_client_import_git_init(session.client);
}

void vesk_gui_session_import_end(const Vesk_Gui_Session &session) { vesk_client_import_git_deinit(session.client); }

void vesk_gui_session_import_git_version(const Vesk_Gui_Session &session) { vesk_import_git_version(session.client); }

void vesk_gui_session_import_prepare(const Vesk_Gui_Session &session) { vesk_import_git_prepare_to_import(session.client); }

// =================================================================================================
// The sessions' lives (the shell's)
// =================================================================================================

Vesk_Client *vesk_gui_session_open(Vesk_App *app, std::string_view folder, Vesk_Logger_Data<32> *startup_log,
                                   bool auto_connect) {
    // The log goes to memory, where the windows read it through the `log` pointer of the view.
    Vesk_Client *client = vesk_client_create_from_workspace(app, folder, true, true, Vesk_Logger_Output::MEMORY, startup_log,
                                                            auto_connect, true);
    // Editor plug-ins talk to the windowed client of their workspace; a failure is logged and the
    // workspace works without them.
    if (client) vesk_client_open_plugin(client);
    // Null when the session could not be created; the plug-in channel is then not opened, and the
    // caller has to check.
    return client;
}

// Ends the life of the client, so views made from it and pointers taken out of them must not be
// used afterwards.
void vesk_gui_session_close(Vesk_Client *client) { vesk_client_destroy(client); }

// Stops what runs beside the session but does not destroy the client; that is left to
// `vesk_gui_session_close`. The server is asked about only when there is a workspace.
void vesk_gui_session_end(Vesk_Client *client) {
    if (client->workspace && vesk_client_is_built_in_server_running(client)) vesk_client_stop_built_in_server(client);
    vesk_client_close_plugin(client);
}

// Makes the session's log the current one around the update and puts the former back, so messages
// of one session do not land in the log of another. An early return added between the two would
// leave the wrong logger installed.
double vesk_gui_session_update(Vesk_Client *client, float delta_time) {
    Vesk_Current_Logger previous = vesk_log_get_current_logger();
    vesk_log_set_current_logger(vesk_log_make_current_logger(&client->logger_data));
    bool exit = false;  // raised in command-line mode only; the GUI keeps its sessions
    double spent = vesk_client_update(client, delta_time, exit);
    vesk_log_set_current_logger(previous);
    return spent;
}

// Unlike `vesk_gui_session_update`, this restores nothing: the session's log stays current until
// another one is set. It must be replaced before the client is destroyed, because it refers to the
// client's own log data.
void vesk_gui_session_install_logger(Vesk_Client *client) {
    vesk_log_set_current_logger(vesk_log_make_current_logger(&client->logger_data));
}

// A view into the workspace's own path, valid only as long as the workspace lives; copy it to keep
// it longer.
std::string_view vesk_gui_session_folder(const Vesk_Client *client) {
    return client->workspace ? std::string_view(client->workspace->path) : std::string_view();
}
