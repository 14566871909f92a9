// The queue of user requests of one client session: what a person asked for (get a changelist,
// commit, add a tag, edit a user, ...) as an ordered list of requests, each stepped until it says
// it is done, one at a time while the session is otherwise idle. The command line and the windowed
// client put requests in; so do the client's response and notification handlers, its reconcile and
// some requests themselves (those join the queue's front when the step returns).
//
// States of a request: NONE --first step--> RUNNING --step reports done--> FINISHED (removed).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire/Vesk_Command.h"

struct Vesk_Client;
struct Vesk_Queued_Request;

enum class Vesk_Queued_Request_Type : uint8_t {
    ADMIN_LOG_SYNC = 0,
    FIREWALL_EDIT = 1,
    SERVER_CONFIG = 2,
    PROJECT_SYNC = 3,
    USER_ADD = 4,
    USER_EDIT = 5,
    USER_RESET_PASSWORD = 6,
    CHANGES = 7,
    BRANCH_ADD = 8,
    SWITCH_BRANCH = 9,
    GET_CHANGELIST = 10,
    COMMIT = 11,
    LOCK_ASSETS = 12,
    UNLOCK_ASSETS = 13,
    REVERT = 14,
    SHELF_REMOVE = 15,
    TAG_ADD = 16,
    TAG_REMOVE = 17,
    RECONCILE = 18,
    MAINTENANCE = 19,
    CHECK_INTEGRITY = 20,
    PRINT_CL = 21,
    PRINT_USER = 22,
    PRINT_ASSET = 23,
    CL_LIST = 24,
    RESOLVE_CONFLICTS = 25,
    DIFF = 26,
    PLUGIN_REQUEST = 27,
    IMPORT_GIT_BRANCHES = 28,
    IMPORT_GIT_DATA = 29,
    GIT_IMPORT = 30,
    GIT_CHECKOUT = 31,
};

enum class Vesk_Queued_Request_State : int64_t { NONE = 0, RUNNING = 1, FINISHED = 2 };

// One step of a request; true when it is done.
using Vesk_Queued_Request_Proc = bool (*)(Vesk_Client *client, Vesk_Queued_Request *request);

// The arguments and progress of each kind, side by side; a request uses the member of its kind.
struct Vesk_Queued_Request_Data {};

struct Vesk_Queued_Request {
    uint64_t id = 0;
    Vesk_Queued_Request_Type type = Vesk_Queued_Request_Type::ADMIN_LOG_SYNC;
    uint32_t project_id = 0;  // 0: not bound; else it runs only while the workspace is on this project
    uint32_t branch_id = 0;   // 0: any branch of that project
    Vesk_Queued_Request_Proc proc = nullptr;
    Vesk_Queued_Request_State state = Vesk_Queued_Request_State::NONE;
    bool can_run_offline = false;
    Vesk_Queued_Request_Data data;
};

struct Vesk_Client_Request_Queue {
    uint64_t last_request_id = 0;
    std::vector<Vesk_Queued_Request> requests;  // index 0 is the head
    uint64_t current_request_id = 0;            // the request the client is working for, 0 when none
    bool is_processing = false;                 // a step procedure is running
    std::vector<Vesk_Queued_Request> requests_waiting_add;
};

// One step of the queue's head request; the update loop calls it while the session is idle.
void vesk_client_process_queued_requests(Vesk_Client *client);

// Queued by the response, error and notification handlers; each step sends its request.
void vesk_client_queue_admin_log_sync(Vesk_Client *client, bool sync_project, Vesk_Client_Print_Mask print_mask,
                                      std::string_view project_id_or_name, uint32_t cl_id);
// 0: the workspace's project; nothing is queued when that is 0 too.
void vesk_client_queue_project_sync(Vesk_Client *client, uint32_t project_id);
// The texts may be decimal ids or names.
void vesk_client_queue_switch_branch(Vesk_Client *client, std::string_view project_id_or_name,
                                     std::string_view branch_id_or_name);
