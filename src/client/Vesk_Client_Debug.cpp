// The session's state dump, for diagnosis: its state, its queue of user requests, the pending and
// running reconcile, the get or shelves in progress and its connection, one log line each (first
// and last at WARN, the rest at INFO). Written on demand and by the stall watchdog, which the get
// and shelve drivers run at their steps: a get or shelve still in its first state more than
// VESK_CLIENT_STALL_SECONDS after it started logs one warning and the dump, once.
#include "Dv_Enum_Names.h"
#include "Queue.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Get.h"
#include "client/Vesk_Client_Reconcile.h"
#include "client/Vesk_Client_Shelve.h"
#include "client/Vesk_Queued_Request.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Changelist.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Connection.h"
#include "workspace/Vesk_Workspace_File.h"
#include "workspace/Vesk_Workspace_Scan.h"

// Names of the enumerations the dump shows that no other printer needs.
VESK_ENUM_NAMES(Vesk_Queued_Request_State, false, DV_ENUM(NONE), DV_ENUM(RUNNING), DV_ENUM(FINISHED))
VESK_ENUM_NAMES(Vesk_Reconcile_Type, false, DV_ENUM(NONE), DV_ENUM(PATHS), DV_ENUM(FULL), DV_ENUM(FULL_RELOAD_IGNORE),
                DV_ENUM(FULL_DISCARD_CACHED))
VESK_ENUM_NAMES(Vesk_Client_Reconcile_State, false, DV_ENUM(NONE), DV_ENUM(REBUILDING_WS_FILES),
                DV_ENUM(COMPUTING_CHECKSUMS), DV_ENUM(RECONCILING))
VESK_ENUM_NAMES(Vesk_Changelist_Get_Type, false, DV_ENUM(GET_CL), DV_ENUM(UNSHELVE_CL), DV_ENUM(GET_ASSETS),
                DV_ENUM(GET_ASSETS_ONLY), DV_ENUM(MERGE_CL_FULL), DV_ENUM(MERGE_CL_CHERRY_PICK))
VESK_ENUM_NAMES(Vesk_Changelist_Get_State, false, DV_ENUM(NONE), DV_ENUM(BEGIN_GETTING), DV_ENUM(SENDING_ASSET_IDS),
                DV_ENUM(DOWNLOADING), DV_ENUM(RESOLVING_CONFLICTS), DV_ENUM(COPYING))
VESK_ENUM_NAMES(Vesk_Get_Asset_Action, false, DV_ENUM(CREATE), DV_ENUM(DELETE), DV_ENUM(COPY), DV_ENUM(IGNORE))
VESK_ENUM_NAMES(Vesk_Asset_Transfer_State, false, DV_ENUM(NONE), DV_ENUM(IN_PROGRESS), DV_ENUM(FINISHED))
VESK_ENUM_NAMES(Vesk_Changelist_Shelve_State, false, DV_ENUM(BEGIN_SHELVING), DV_ENUM(REQUESTING_ASSET_IDS),
                DV_ENUM(SENDING_REVERTS), DV_ENUM(SHELVING), DV_ENUM(UPLOADING), DV_ENUM(END_SHELVING))

namespace {

// A duration since `since` (application clock), or "not started" while it is 0.
std::string_view since_tprint(double now, double since) {
    // An exact comparison with 0 is enough, as 0 marks a time that was not set and is not the
    // result of a calculation. Without the test, such a field would print the whole clock reading
    // as if it were a duration. With now at 12.5 and since at 10, the text stands for 2.5 seconds.
    return since == 0 ? std::string_view("not started") : vesk_time_tprint(now - since);
}

// Each % in the format takes the next argument in order, so the two must be kept in step when a
// line is edited. Callers turn enumerations, ids, sizes and times into text before they pass them
// in.
template <typename... Args>
void dump_line(std::string_view format, const Args &...args) {
    vesk_log(Vesk_Log_Level::INFO, format, args...);
}

// Serves both lists of the request queue. The number in front is the position in the list passed
// in, not the request's id. An empty list writes nothing here, which is why the caller writes the
// count first.
void dump_queued_requests(const std::vector<Vesk_Queued_Request> &requests) {
    for (size_t i = 0; i < requests.size(); i++)
        dump_line("  %: id=%, type=%, state: %", (int64_t)i, requests[i].id, vesk_queued_request_type_tprint(requests[i].type),
                  vesk_enum_tprint(requests[i].state));
}

// The running reconcile asks for the index so that a reader can match its progress number to a
// path. The pending request has made no progress yet, so its paths are listed without one.
void dump_paths(const std::vector<Vesk_Reconcile_Path> &paths, bool with_index) {
    for (size_t i = 0; i < paths.size(); i++) {
        if (with_index)
            dump_line("  %: % (%)", (int64_t)i, paths[i].full_path, paths[i].events);
        else
            dump_line("  % (%)", paths[i].full_path, paths[i].events);
    }
}

// A null entry still gets its line, with an empty path. Skipping it would shift nothing in the
// printed numbers but would leave a gap that hides the null from the reader.
void dump_ws_files(const std::vector<Vesk_Workspace_File *> &ws_files) {
    for (size_t i = 0; i < ws_files.size(); i++)
        dump_line("  %: %", (int64_t)i, ws_files[i] ? ws_files[i]->relative_path : std::string_view());
}

// Shared by the get and the shelves. The count is written even when it is 0, so an empty list can
// be told from a dump that was cut short.
void dump_transfers(const std::vector<Vesk_Asset_Transfer> &transfers) {
    dump_line(" transfers: %", (int64_t)transfers.size());
    for (size_t i = 0; i < transfers.size(); i++)
        dump_line("  %: %, size=%, state=%", (int64_t)i, vesk_asset_id_tprint(transfers[i].asset_id),
                  vesk_size_tprint(transfers[i].size), vesk_enum_tprint(transfers[i].state));
}

// The phase times all run up to now, so they overlap. If the reconcile started at 100, its
// checksums at 104 and now is 110, the dump shows 10 for rebuilding and 6 for checksums; the
// rebuilding phase itself took the difference, 4.
void dump_reconcile(const Vesk_Client_Reconcile &reconcile, double now) {
    using State = Vesk_Client_Reconcile_State;
    dump_line("Reconcile In Progress");
    dump_line(" state: %", vesk_enum_tprint(reconcile.state));
    dump_line(" type: %", vesk_enum_tprint(reconcile.type));
    dump_line(" revert changes: %", reconcile.revert_local_changes);
    dump_line(" is first: %", reconcile.is_first_reconcile);
    dump_line(" time rebuilding: %", vesk_time_tprint(now - reconcile.time_started));
    // This relies on the enumerators being declared in the order of the phases: RECONCILING must
    // compare greater than COMPUTING_CHECKSUMS for the checksum time to stay in the dump during
    // the last phase. A state added in between needs this test checked again.
    if (reconcile.state >= State::COMPUTING_CHECKSUMS)
        dump_line(" time computing checksums: %", vesk_time_tprint(now - reconcile.time_started_checksums));
    if (reconcile.state == State::RECONCILING)
        dump_line(" time reconciling: %", vesk_time_tprint(now - reconcile.time_started_reconciling));
    dump_line(" time loading fs data: %", vesk_time_tprint(reconcile.scan.time_loading_fs_data));
    if (!reconcile.reconcile_paths.empty()) {
        dump_line(" paths: %", (int64_t)reconcile.reconcile_paths.size());
        dump_paths(reconcile.reconcile_paths, true);
        // The same progress_index counts through different lists in different phases. It is a
        // position in reconcile_paths while the files are rebuilt, so it is shown under this list
        // in that state alone; in another phase it would be measured against the wrong total.
        if (reconcile.state == State::REBUILDING_WS_FILES)
            dump_line("  progress: % / %", reconcile.progress_index, (int64_t)reconcile.reconcile_paths.size());
    }
    dump_line(" files need checksums: %", (int64_t)reconcile.scan.ws_files_need_checksums.size());
    if (!reconcile.scan.ws_files_need_checksums.empty()) {
        dump_ws_files(reconcile.scan.ws_files_need_checksums);
        // In this phase progress_index walks the files that need checksums, so their number is the
        // total to set it against.
        if (reconcile.state == State::COMPUTING_CHECKSUMS)
            dump_line("  progress: % / %", reconcile.progress_index,
                      (int64_t)reconcile.scan.ws_files_need_checksums.size());
    }
    dump_line(" bytes to checksum: % / %", reconcile.checksum_bytes_read, reconcile.scan.checksum_bytes_size);
    dump_line(" files need locks: %", (int64_t)reconcile.scan.ws_files_need_lock.size());
    dump_ws_files(reconcile.scan.ws_files_need_lock);
}

// index_ack and index_sent are reused from one phase to the next, so the state decides where they
// are printed and what they are compared with. Reading them without the state line gives no usable
// progress.
void dump_get(const Vesk_Changelist_Get &get, double now) {
    using State = Vesk_Changelist_Get_State;
    dump_line("Get In Progress");
    dump_line(" id: %", get.id);
    dump_line(" type: %", vesk_enum_tprint(get.type));
    dump_line(" state: %", vesk_enum_tprint(get.state));
    dump_line(" project id: %", get.project_id);
    dump_line(" branch id: %", get.branch_id);
    dump_line(" shelf id: %", vesk_shelf_id_tprint(get.shelf_id));
    dump_line(" c_req: %", get.client_request_id);
    dump_line(" time: %", vesk_time_tprint(now - get.start_time));
    dump_line(" assets: %", (int64_t)get.assets.size());
    for (size_t i = 0; i < get.assets.size(); i++) {
        const Vesk_Shelve_Asset &asset = get.assets[i].shelve_asset;
        dump_line("  %: % % (%)", (int64_t)i, vesk_asset_id_tprint(asset.asset_id),
                  vesk_shelf_id_tprint(asset.cl_id, asset.cl_revision), vesk_enum_tprint(get.assets[i].action));
    }
    if (get.state == State::SENDING_ASSET_IDS) dump_line("  progress ack: % / %", get.index_ack, get.index_sent);
    dump_transfers(get.transfers);
    // The same pair as for the asset ids, now placed below the transfers because it follows the
    // download in this state.
    if (get.state == State::DOWNLOADING) dump_line("  progress ack: % / %", get.index_ack, get.index_sent);
    dump_line("  bytes: % / %", get.bytes_ack, get.bytes_size);
    // Copying is measured by index_ack against the number of assets; index_sent plays no part in
    // it.
    if (get.state == State::COPYING) dump_line(" progress: % / %", get.index_ack, (int64_t)get.assets.size());
}

// Several shelves can be in progress at once, so each is written in full with its own state and
// times. Unlike the get, the progress counters are printed in every state and have to be read
// together with the state line.
void dump_shelves(const std::vector<Vesk_Changelist_Shelve> &shelves, double now) {
    dump_line("Shelves In Progress: %", (int64_t)shelves.size());
    for (const Vesk_Changelist_Shelve &shelve : shelves) {
        dump_line(" id: %", shelve.id);
        dump_line(" state: %", vesk_enum_tprint(shelve.state));
        dump_line(" project id: %", shelve.project_id);
        dump_line(" branch id: %", shelve.branch_id);
        dump_line(" cl id: %", vesk_cl_id_tprint(shelve.cl_id));
        dump_line(" c_req: %", shelve.client_request_id);
        // A shelve in the list whose start_time is still 0 reads "not started" here instead of
        // showing a meaningless duration.
        dump_line(" time: %", since_tprint(now, shelve.start_time));
        dump_line(" num renames: %", shelve.num_renames);
        dump_line(" progress ack: % / %", shelve.index_ack, shelve.index_sent);
        // The acknowledged bytes are set against those sent, not against the total. With 900 in
        // total, 500 sent and 300 acknowledged the line reads "900, ack=300 / 500": 200 are in
        // flight and 400 are still to be sent.
        dump_line(" bytes: %, ack=% / %", shelve.bytes_size, shelve.bytes_ack, shelve.bytes_sent);
        dump_transfers(shelve.transfers);
    }
}

void dump_network(const Vesk_Connection &connection, double now) {
    dump_line("Network");
    dump_line(" connection id: %", connection.id);
    dump_line(" user id: %", connection.user_id);
    dump_line(" state: %", vesk_connection_state_tprint(connection.state));
    // What the connection takes without looking at its queue of waiting requests.
    dump_line(" can push net message: %", vesk_connection_can_push_network_message(connection));
    const Queue<Vesk_Command_Request> &requests = connection.requests;
    dump_line(" requests: %", requests.count);
    int64_t capacity = queue_get_capacity(requests);
    // The requests sit in a ring, so they are read from first onwards and wrap at the capacity,
    // oldest position first. With a capacity of 8, first at 6 and a count of 4, the slots read are
    // 6, 7, 0 and 1. The capacity test keeps the modulo from dividing by zero.
    for (int64_t i = 0; i < requests.count && capacity > 0; i++) {
        const Vesk_Command_Request &request = requests.entries[(size_t)((requests.first + i) % capacity)];
        dump_line("  [%] %: c_req=%, t_creation=%, t_processing=%", request.id,
                  vesk_command_type_tprint(request.type), request.client_request_id,
                  since_tprint(now, request.time_created), since_tprint(now, request.time_started_processing));
    }
    dump_line("  is full: %", queue_is_full(requests));
    const Vesk_Pending_Notifications &pending = connection.notifications;
    // Entries before current_index are already dealt with and stay in the vector, so they are
    // subtracted. Five entries with current_index at 2 leave 3 waiting, and the loop below prints
    // those at 2, 3 and 4.
    int64_t waiting = pending.entries.empty() ? 0 : (int64_t)pending.entries.size() - pending.current_index;
    dump_line(" notifications: %", waiting);
    for (int64_t i = pending.current_index; i < (int64_t)pending.entries.size(); i++)
        dump_line("  %", vesk_enum_tprint(pending.entries[(size_t)i].type));
}

}  // namespace

// =================================================================================================
// The dump and the watchdog
// =================================================================================================

void vesk_client_log_internal_state(Vesk_Client *client) {
    // The clock is read once and handed to all the parts, so the durations in one dump refer to
    // the same instant and can be compared with one another.
    double now = vesk_app_clock_now();
    vesk_log(Vesk_Log_Level::WARN, "---- Internal State Start ----");
    dump_line("state: %", vesk_enum_tprint(client->state));
    const Vesk_Client_Request_Queue &queue = client->request_queue;
    dump_line("Queued Requests");
    dump_line(" current req id: %", queue.current_request_id);
    dump_line(" num requests: %", (int64_t)queue.requests.size());
    dump_queued_requests(queue.requests);
    dump_line(" num requests waiting add: %", (int64_t)queue.requests_waiting_add.size());
    dump_queued_requests(queue.requests_waiting_add);

    // This is the reconcile still being asked for, kept apart from reconcile_in_progress. Both can
    // appear in one dump when a new one is requested while another runs.
    const Vesk_Client_Reconcile_Request &reconcile = client->reconcile_request;
    dump_line("wants to reconcile? %", vesk_enum_tprint(reconcile.type));
    if (reconcile.type != Vesk_Reconcile_Type::NONE) {
        dump_line(" revert changes: %", reconcile.revert_local_changes);
        dump_line(" reload locks: %", reconcile.reload_locks);
        // Printed as set or not set, since the field is a pointer and its contents are not dumped.
        dump_line(" ignore cache: %", reconcile.ignore_cache != nullptr);
        dump_line(" paths: %", (int64_t)reconcile.paths.size());
        dump_paths(reconcile.paths, false);
    }

    // The client's state tells which of the in-progress structures is current. The others are left
    // out, so that values from an operation that is not running are not mistaken for live ones.
    switch (client->state) {
    case Vesk_Client_State::RECONCILING: dump_reconcile(client->reconcile_in_progress, now); break;
    case Vesk_Client_State::GETTING: dump_get(client->get_in_progress, now); break;
    case Vesk_Client_State::SHELVING: dump_shelves(client->shelves_in_progress, now); break;
    default: break;
    }
    dump_network(*client->connection, now);
    vesk_log(Vesk_Log_Level::WARN, "---- Internal State End ----");
}

// The one watchdog of both drivers.
static void client_watch_stall(Vesk_Client *client, std::string_view what, double start_time,
                               bool &has_logged_internal_state) {
    double now = vesk_app_clock_now();
    if (has_logged_internal_state || !(now - start_time > VESK_CLIENT_STALL_SECONDS)) return;
    // A server that has said nothing for a while is no fault of the client: the time-out for a
    // silent server deals with it.
    if (client->is_waiting_for_server && now - client->time_server_heard > VESK_CLIENT_SILENCE_SECONDS) return;
    // Set after the checks above, so a stall passed over because the server was silent can still
    // be reported at a later step. The flag belongs to the get or shelve passed in, so a report
    // about one shelve does not suppress that of another.
    has_logged_internal_state = true;
    vesk_log(Vesk_Log_Level::WARN,
             "### Bug trap sprung: the % has not moved past its first step for more than %. Please send this log "
             "to your Vesk administrator or to the Vesk developers so they can find out why, and they will help "
             "you with the log ###",
             what, vesk_time_tprint(VESK_CLIENT_STALL_SECONDS));
    vesk_client_log_internal_state(client);
}

// Once the get has left its first state it is not watched here, however long the download takes.
// The reference matters: the flag has to be set on the client's own get, or the warning would come
// back at each step.
void vesk_client_watch_get_stall(Vesk_Client *client) {
    Vesk_Changelist_Get &get = client->get_in_progress;
    if (get.state != Vesk_Changelist_Get_State::BEGIN_GETTING) return;
    client_watch_stall(client, "get", get.start_time, get.has_logged_internal_state);
}

// The caller must pass the shelve that stays in progress, not a copy, because the flag that limits
// the report to one is stored in it.
void vesk_client_watch_shelve_stall(Vesk_Client *client, Vesk_Changelist_Shelve &shelve) {
    if (shelve.state != Vesk_Changelist_Shelve_State::BEGIN_SHELVING) return;
    client_watch_stall(client, "shelve", shelve.start_time, shelve.has_logged_internal_state);
}
