// The queue of user requests of one client session: what a person asked for (get a changelist,
// commit, add a tag, edit a user, ...) as an ordered list of requests, each stepped until it says
// it is done, one at a time while the session is otherwise idle. The command line and the windowed
// client put requests in; so do the client's response and notification handlers, its reconcile and
// some requests themselves.
//
// This header owns the request record with one data member per kind, the queue record, the queue's
// procedures (Vesk_Queued_Request.cpp) and every kind's step: administration
// (Vesk_Client_Requests_Admin.cpp), users, branches and tags (Vesk_Client_Requests_Users.cpp), the
// workspace (Vesk_Client_Requests_Workspace.cpp), the reports (Vesk_Client_Requests_Reports.cpp),
// conflict resolution (Vesk_Client_Requests_Resolve.cpp), diffs (Vesk_Client_Requests_Diff.cpp),
// shelves, unshelves and merges (Vesk_Client_Requests_Shelves.cpp), projects and branches
// (Vesk_Client_Requests_Projects.cpp), single files (Vesk_Client_Requests_Files.cpp) and workspace
// changelists (Vesk_Client_Requests_Changelists.cpp). Every verb a caller starts is one of these
// kinds; the client procedures they call send straight to the connection (Vesk_Client_Admin.h's
// commands, the shelve, get and lock operations) and are the queue's alone to call.
// The builders that queue a request, and what a request promises its caller, are in the light
// header Vesk_Client_Requests.h, included here; those files define them too.
//
// States of a request:
//   NONE --reached at the head, past the wait--> RUNNING (binding checked, step called at once)
//   RUNNING --step reports done, or the workspace left the bound project/branch--> FINISHED
//   FINISHED --reached at the head again, past the wait--> removed, its data released
//
// Where a new request goes: while a step runs, into `requests_waiting_add`, which joins the front of
// the queue, in order, when the step returns; while a response is handled for a queued request
// (`current_request_id` names it), directly in front of that request; otherwise at the end.
//
// A step that hands a text or list of its request over to a command moves it out of the request.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Debug_Helper.h"
#include "Dv_Types.h"

#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Git_Reader.h"
#include "client/Vesk_Request_Outcome.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Lock.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_Server_Config.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Command_Enums.h"
#include "workspace/Vesk_Conflict_Db.h"
#include "workspace/Vesk_Workspace_Scan.h"
#include "workspace/Vesk_Workspace_Write.h"

struct Vesk_Client;
struct Vesk_Project;
struct Vesk_Branch;
struct Vesk_Workspace;
struct Vesk_Workspace_File;
struct Vesk_Queued_Request;
struct Vesk_Plugin_Request;

// =================================================================================================
// Kinds and their data
// =================================================================================================
// One row per kind, in the order of their numbers: the kind, its number, and the record of its
// arguments and progress (defined below). The kind's enumerator, its name and its alternative of
// the request's data come from this table; a kind adds its builder and its step besides.
// PLUGIN_REQUEST is built and stepped by the plug-in host (Vesk_Client_Plugin.h); the git kinds
// by the git import (Vesk_Client_Requests_Import.cpp).
#define VESK_QUEUED_REQUEST_KINDS(X)                          \
    X(ADMIN_LOG_SYNC, 0, Vesk_Queued_Admin_Log_Sync)           \
    X(FIREWALL_EDIT, 1, Vesk_Queued_Firewall_Edit)             \
    X(SERVER_CONFIG, 2, Vesk_Queued_Server_Config)             \
    X(PROJECT_SYNC, 3, Vesk_Queued_Project_Sync)               \
    X(USER_ADD, 4, Vesk_Queued_User_Add)                       \
    X(USER_EDIT, 5, Vesk_Queued_User_Edit)                     \
    X(USER_RESET_PASSWORD, 6, Vesk_Queued_User_Reset_Password) \
    X(CHANGES, 7, Vesk_Queued_Changes)                         \
    X(BRANCH_ADD, 8, Vesk_Queued_Branch_Add)                   \
    X(SWITCH_BRANCH, 9, Vesk_Queued_Switch_Branch)             \
    X(GET_CHANGELIST, 10, Vesk_Queued_Get)                     \
    X(COMMIT, 11, Vesk_Queued_Commit)                          \
    X(LOCK_ASSETS, 12, Vesk_Queued_Lock_Assets)                \
    X(UNLOCK_ASSETS, 13, Vesk_Queued_Unlock_Assets)            \
    X(REVERT, 14, Vesk_Queued_Revert)                          \
    X(SHELF_REMOVE, 15, Vesk_Queued_Shelf_Remove)              \
    X(TAG_ADD, 16, Vesk_Queued_Tag_Add)                        \
    X(TAG_REMOVE, 17, Vesk_Queued_Tag_Remove)                  \
    X(RECONCILE, 18, Vesk_Queued_Reconcile)                    \
    X(MAINTENANCE, 19, Vesk_Queued_Maintenance)                \
    X(CHECK_INTEGRITY, 20, Vesk_Queued_Check_Integrity)        \
    X(PRINT_CL, 21, Vesk_Queued_Print_Cl)                      \
    X(PRINT_USER, 22, Vesk_Queued_Print_User)                  \
    X(PRINT_ASSET, 23, Vesk_Queued_Print_Asset)                \
    X(CL_LIST, 24, Vesk_Queued_Cl_List)                        \
    X(RESOLVE_CONFLICTS, 25, Vesk_Queued_Resolve_Conflicts)    \
    X(DIFF, 26, Vesk_Queued_Diff)                              \
    X(PLUGIN_REQUEST, 27, Vesk_Queued_Plugin_Request)          \
    X(IMPORT_GIT_BRANCHES, 28, Vesk_Queued_Import_Git_Branches) \
    X(IMPORT_GIT_DATA, 29, Vesk_Queued_Import_Git_Data)        \
    X(GIT_IMPORT, 30, Vesk_Queued_Git_Import)                  \
    X(GIT_CHECKOUT, 31, Vesk_Queued_Git_Checkout)             \
    X(SHELVE, 32, Vesk_Queued_Shelve)                         \
    X(UNSHELVE, 33, Vesk_Queued_Unshelve)                     \
    X(MERGE, 34, Vesk_Queued_Merge)                           \
    X(GET_FILE_REVISION, 35, Vesk_Queued_Get_File_Revision)   \
    X(SHELF_SYNC, 36, Vesk_Queued_Shelf_Sync)                 \
    X(PROJECT_ADD, 37, Vesk_Queued_Project_Add)               \
    X(PROJECT_EDIT, 38, Vesk_Queued_Project_Edit)             \
    X(BRANCH_EDIT, 39, Vesk_Queued_Branch_Edit)               \
    X(ASK_LOCK, 40, Vesk_Queued_Ask_Lock)                     \
    X(GIVE_LOCK, 41, Vesk_Queued_Give_Lock)                   \
    X(REVERT_FILES, 42, Vesk_Queued_Revert_Files)             \
    X(WS_CL_MOVE, 43, Vesk_Queued_Ws_Cl_Move)                 \
    X(WS_CL_DELETE, 44, Vesk_Queued_Ws_Cl_Delete)             \
    X(WS_CL_SET_DEFAULT, 45, Vesk_Queued_Ws_Cl_Set_Default)   \
    X(WS_CL_SAVE, 46, Vesk_Queued_Ws_Cl_Save)                 \
    X(IGNORE_ADD, 47, Vesk_Queued_Ignore_Add)                 \
    X(DIFF_CHUNK_REVERT, 48, Vesk_Queued_Diff_Chunk_Revert)

#define VESK_QUEUED_REQUEST_KIND_ENUMERATOR(NAME, NUMBER, DATA) NAME = NUMBER,
enum class Vesk_Queued_Request_Type : uint8_t { VESK_QUEUED_REQUEST_KINDS(VESK_QUEUED_REQUEST_KIND_ENUMERATOR) };
#undef VESK_QUEUED_REQUEST_KIND_ENUMERATOR
constexpr int64_t VESK_QUEUED_REQUEST_NUM_TYPES = 49;

// "ADMIN_LOG_SYNC", ...; the number for a value that names no kind (temporary storage then).
std::string_view vesk_queued_request_type_tprint(Vesk_Queued_Request_Type type);

enum class Vesk_Queued_Request_State : int64_t { NONE = 0, RUNNING = 1, FINISHED = 2 };

// One step of a request; true when it is done.
using Vesk_Queued_Request_Proc = bool (*)(Vesk_Client *client, Vesk_Queued_Request *request);

// ---- Administration ----

struct Vesk_Queued_Admin_Log_Sync {
    Vesk_Client_Print_Mask print_mask = {};  // what to list for the command line once synchronised
    std::string project_id_or_name;          // the project whose branches or tags are listed
    uint32_t cl_id = 0;
    bool sync_project = false;  // then synchronise the workspace's project too
};

struct Vesk_Queued_Firewall_Edit {
    std::string ip;
    bool is_adding = false;
    bool to_whitelist = false;
};

// The write form; the read form uses none of it.
struct Vesk_Queued_Server_Config {
    Vesk_Server_Config config;
};

struct Vesk_Queued_Project_Sync {
    std::string project_id_or_name;
};

struct Vesk_Queued_Maintenance {
    std::string project_id_or_name;
    bool free_cls = false;
    bool free_manifests = false;
};

struct Vesk_Queued_Check_Integrity {
    uint32_t from_cl_id = 0;
    int64_t num_cls_can_check = 0;  // how many from `from_cl_id` on: the server's business
    std::string project_id_or_name;
};

// ---- Users, branches and tags ----

struct Vesk_Queued_User_Add {
    Vesk_User_Data user_data;  // id 0
};

struct Vesk_Queued_User_Edit {
    std::string email_or_username;  // the user to edit
    Vesk_User_Data user_data;       // empty texts keep the user's own
    bool change_role = false;       // else the user's role stays
};

struct Vesk_Queued_User_Reset_Password {
    std::vector<std::string> users;  // ids, user names or e-mail addresses
};

struct Vesk_Queued_Branch_Add {
    std::string project_id_or_name;
    std::string branch_name;
    Vesk_Branch_State branch_state = Vesk_Branch_State::ACTIVE;
    uint32_t root_cl_id = 0;
    bool auto_switch = false;
};

struct Vesk_Queued_Tag_Add {
    std::string project_id_or_name;  // empty: the workspace's project
    uint32_t cl_id = 0;
    std::string tag_name;
    bool allow_move = false;
};

struct Vesk_Queued_Tag_Remove {
    std::string project_id_or_name;  // empty: the workspace's project
    std::string tag_name;
};

// ---- Workspace ----

struct Vesk_Queued_Switch_Branch {
    std::string project_id_or_name;
    std::string branch_id_or_name;
    bool revert_local_changes = false;
};

struct Vesk_Queued_Get {
    std::string cl_id_or_tag;  // an id, "head", "latest", "current", or a tag name
    bool update_current_cl = true;  // else the changes only come down, the current changelist stays
};

struct Vesk_Queued_Commit {
    int64_t ws_cl_id = 0;  // 0: the default workspace changelist
    std::string comment;   // empty keeps the changelist's own
    bool unlock_assets = false;
    uint32_t override_user_id = 0;
    Vesk_Time override_time = {0, INT64_MIN};  // the smallest time: no override
    bool continues = false;  // goes on with a commit already started: its rounds count on
};

struct Vesk_Queued_Lock_Assets {
    std::vector<uint32_t> asset_ids;
    Vesk_Lock_Request_Type lock_type = Vesk_Lock_Request_Type::AUTOMATIC;
};

struct Vesk_Queued_Unlock_Assets {
    std::vector<uint32_t> asset_ids;
};

struct Vesk_Queued_Revert {
    int64_t ws_cl_id = 0;     // negative: every workspace changelist
    bool keep_own_work = false;  // the user's uncommitted work is copied under ".vesk/" first
};

struct Vesk_Queued_Shelf_Remove {
    std::string project_id_or_name;  // empty: the workspace's project
    uint32_t cl_id = 0;              // the shelved changelist
    std::vector<uint32_t> asset_ids;
};

struct Vesk_Queued_Reconcile {
    Vesk_Reconcile_Type type = Vesk_Reconcile_Type::PATHS;
    std::vector<Vesk_Reconcile_Path> paths;
};

// ---- Shelves, unshelve, merge and single revisions (Vesk_Client_Requests_Shelves.cpp) ----

struct Vesk_Queued_Shelve {
    int64_t ws_cl_id = 0;
    std::vector<std::string> relative_paths;  // the files of the changelist to shelve, in order
    std::string comment;                      // empty keeps the changelist's own
    bool revert = false;                      // afterwards
    bool unlock = false;
};

struct Vesk_Queued_Unshelve {
    Vesk_Shelf_Id shelf_id;
    std::vector<uint32_t> asset_ids;  // empty: the whole revision
};

struct Vesk_Queued_Merge {
    uint32_t cl_id = 0;
    bool cherry_pick = false;  // that changelist alone, else everything up to it
};

struct Vesk_Queued_Get_File_Revision {
    Vesk_Shelve_Asset asset;
    bool overwrite_local_changes = false;
};

struct Vesk_Queued_Shelf_Sync {
    uint32_t cl_id = 0;  // of the workspace's project
};

// ---- Projects and branches (Vesk_Client_Requests_Projects.cpp) ----

struct Vesk_Queued_Project_Add {
    std::string name;
};

struct Vesk_Queued_Project_Edit {
    uint32_t project_id = 0;
    std::string name;
    Vesk_Project_State state = Vesk_Project_State::ACTIVE;
};

struct Vesk_Queued_Branch_Edit {
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    std::string name;
    Vesk_Branch_State state = Vesk_Branch_State::ACTIVE;
    uint32_t color = 0;
};

// ---- Lock questions and reverts of single files (Vesk_Client_Requests_Files.cpp) ----

struct Vesk_Queued_Ask_Lock {
    uint32_t asset_id = 0;
};

struct Vesk_Queued_Give_Lock {
    uint32_t asset_id = 0;
    uint32_t user_id = 0;  // who asked for it
    bool give = false;     // else the owner keeps it
};

struct Vesk_Queued_Revert_Files {
    std::vector<std::string> relative_paths;
    bool unlock = false;
};

// ---- Workspace changelists and ignore rules (Vesk_Client_Requests_Changelists.cpp) ----

struct Vesk_Queued_Ws_Cl_Move {
    int64_t target_ws_cl_id = 0;              // 0: a new changelist
    std::vector<std::string> relative_paths;  // may be empty (a new changelist and nothing else)
    bool with_changed_parents = false;        // each file's changed folders up the tree come along
};

struct Vesk_Queued_Ws_Cl_Delete {
    int64_t ws_cl_id = 0;
    int64_t move_files_to_ws_cl_id = 0;  // its files go there first; 0: it must have none
    int64_t new_default_ws_cl_id = 0;    // when it is the default; 0: keep the rule of the workspace
};

struct Vesk_Queued_Ws_Cl_Set_Default {
    int64_t ws_cl_id = 0;
};

struct Vesk_Queued_Ws_Cl_Save {
    int64_t ws_cl_id = 0;  // whose comment is set, 0: none (the list is saved as it is)
    bool set_comment = false;
    std::string comment;
};

struct Vesk_Queued_Ignore_Add {
    std::string rule;  // one line of ".vesk_ignore"
};

// ---- Conflicts and diffs ----

struct Vesk_Queued_Resolve_Conflicts {
    int64_t index = -1;  // -1 while permission is sought; then the position of the next asset
    uint64_t get_assets_request_id = 0;  // the download in flight, 0 when none
    Vesk_Conflict_State state = Vesk_Conflict_State::NONE;
    std::vector<uint32_t> asset_ids;
    // Each asset's file as it lay when the resolution was asked for: a file changed since is never
    // overwritten.
    std::vector<Vesk_Ws_Seen> seen;
};

struct Vesk_Queued_Diff {
    uint32_t asset_id = 0;
    Vesk_Shelf_Id left_shelf_id;   // the tool's $remote
    Vesk_Shelf_Id right_shelf_id;  // the tool's $local; changelist 0 is the workspace file
    uint64_t get_assets_request_id = 0;  // the download in flight, 0 before and after it
    bool is_called_by_plugin = false;    // made for the plug-in channel: no tool
    bool is_quick_diff = false;          // the copies only, no tool
};

struct Vesk_Queued_Diff_Chunk_Revert {
    uint32_t asset_id = 0;
    Vesk_Ws_Seen diffed;  // the workspace file as it was read for the diff
    std::string content;  // the file's whole new content: that chunk's lines as stored
};

// ---- Editor plug-ins ----

struct Vesk_Queued_Plugin_Request {
    // The decoded request with its lists, released with the queued request (see
    // vesk_client_plugin_request_release); copies of the queued request share it.
    Vesk_Plugin_Request *plugin_request = nullptr;
    uint64_t session = 0;         // the endpoint's session it came in: answered only in that one
    int64_t ws_cl_id = 0;         // the workspace changelist a commit was started for
    bool commit_started = false;  // the commit (or its shelve) went out
    uint64_t get_assets_request_id = 0;  // FILE_GET's download in flight, 0 before and after it
    bool file_get_refused = false;       // the folder named for the copies lies outside ".vesk/"
    std::vector<uint8_t> file_got;       // per FILE_GET entry: its copy was written
};

// ---- Reports ----

struct Vesk_Queued_Changes {
    int64_t ws_cl_id = -1;   // negative: the short list of every workspace changelist
    int64_t file_limit = 0;  // 0 or negative: every file
};

struct Vesk_Queued_Print_Cl {
    std::string cl_id_or_tag;
    bool use_utc = false;
};

struct Vesk_Queued_Print_User {
    std::string user;  // an id, a user name or an e-mail address
};

struct Vesk_Queued_Print_Asset {
    std::string asset;  // an asset id or a path
};

struct Vesk_Queued_Cl_List {
    std::string project_id_or_name;
    uint32_t from_cl_id = 0;  // 0 counts as 1
    int64_t limit = 0;        // 0 or negative: no limit
    bool git_format = false;  // the comments only
    std::string output;       // the file written
};

// ---- Git import (Vesk_Client_Requests_Import.cpp) ----

// The read under way.
struct Vesk_Queued_Import_Git_Branches {
    Vesk_Import_Git_Task task;
};

struct Vesk_Queued_Import_Git_Data {
    Vesk_Import_Git_Task task;
};

// GIT_IMPORT keeps its progress in the client's import record.
struct Vesk_Queued_Git_Import {};

struct Vesk_Queued_Git_Checkout {
    int64_t commit_index = 0;  // in the import's commits
    bool has_run_git = false;
    // What the checkout changes, as git listed it before checking out: against the commit checked
    // out before it, else the commit's whole tree.
    bool is_whole_tree = false;
    std::vector<Vesk_Git_Tree_Entry> entries;
};

// A request's arguments and progress: the record of its kind only (alternative n for kind n).
#define VESK_QUEUED_REQUEST_KIND_DATA(NAME, NUMBER, DATA) , DATA
using Vesk_Queued_Request_Data =
    std::variant<std::monostate VESK_QUEUED_REQUEST_KINDS(VESK_QUEUED_REQUEST_KIND_DATA)>;
#undef VESK_QUEUED_REQUEST_KIND_DATA

// =================================================================================================
// The request and the queue
// =================================================================================================

struct Vesk_Queued_Request {
    uint64_t id = 0;  // unique within the client, from 1
    Vesk_Queued_Request_Type type = Vesk_Queued_Request_Type::ADMIN_LOG_SYNC;
    uint32_t project_id = 0;  // 0: not bound; else it runs only while the workspace is on this project
    uint32_t branch_id = 0;   // 0: any branch of that project
    Vesk_Queued_Request_Proc proc = nullptr;
    Vesk_Queued_Request_State state = Vesk_Queued_Request_State::NONE;
    bool can_run_offline = false;  // does not wait for the connection
    Vesk_Queued_Request_Data data;  // the record of `type`, made with the request
};

// The data record of a request of the kind that holds a `T`; the kind must hold one.
template <typename T>
T &vesk_queued_request_data(Vesk_Queued_Request *request) {
    T *data = std::get_if<T>(&request->data);
    assert_and_break(data != nullptr, "Queued request % holds no data of this kind",
                     vesk_queued_request_type_tprint(request->type));
    if (!data) data = &request->data.emplace<T>();
    return *data;
}

template <typename T>
const T &vesk_queued_request_data(const Vesk_Queued_Request *request) {
    return vesk_queued_request_data<T>(const_cast<Vesk_Queued_Request *>(request));
}

struct Vesk_Client_Request_Queue {
    uint64_t last_request_id = 0;
    std::vector<Vesk_Queued_Request> requests;  // index 0 is the head
    uint64_t current_request_id = 0;            // the request the client is working for, 0 when none
    bool is_processing = false;                 // a step procedure is running
    std::vector<Vesk_Queued_Request> requests_waiting_add;  // made during the running step
};

// A new request with the next id, its kind's data record fresh, everything else zero, inserted by
// the rule above. The builder fills in its data and step through the pointer at once: later
// insertions move the requests.
Vesk_Queued_Request *vesk_queued_request_create(Vesk_Client *client, Vesk_Queued_Request_Type type, uint32_t project_id,
                                                uint32_t branch_id);
// One step of the queue's head request. The update loop calls it while the session is idle, no
// reconcile is requested and no command is outstanding; an online head waits (and every request
// behind it) until the connection can take a command.
void vesk_client_process_queued_requests(Vesk_Client *client);
// Releases what the request's data owns; every text and list is left empty.
void vesk_queued_request_reset(Vesk_Client *client, Vesk_Queued_Request *request);
// The request with that id in the queue (and among those made by the running step when
// `search_also_waiting`), or null once it has left.
Vesk_Queued_Request *vesk_client_request_queue_get(Vesk_Client *client, uint64_t request_id, bool search_also_waiting);

// ---- The workspace a request works on ----

// The workspace's project and branch ids, 0 and 0 without a workspace: what a builder binds a
// request of the workspace to.
void vesk_client_workspace_binding(const Vesk_Client *client, uint32_t &project_id, uint32_t &branch_id);
// The session's workspace, or null with an ERROR naming the request, which fails.
Vesk_Workspace *vesk_client_request_workspace(Vesk_Client *client, const Vesk_Queued_Request *request);

// ---- A project or branch given as text ----
// Text that is, after leading blanks, a whole unsigned decimal number other than 0 is an id: the
// project (branch) at that position of the client's list (of the project's). Any other text,
// "0" included, is a name, compared ASCII case-insensitively; the empty text names nothing.

// The id read from the text; 0 when it is to be read as a name.
uint32_t vesk_queued_request_read_id(std::string_view id_or_name);
// The project or branch the text names, or null; `id` is the id read (0: it was read as a name),
// for the caller's message.
Vesk_Project *vesk_client_find_project(Vesk_Client *client, std::string_view project_id_or_name, uint32_t &id);
Vesk_Branch *vesk_project_find_branch(Vesk_Project *project, std::string_view branch_id_or_name, uint32_t &id);

// =================================================================================================
// Administration steps (Vesk_Client_Requests_Admin.cpp)
// =================================================================================================

bool vesk_admin_log_sync_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_firewall_edit_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_server_config_get_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_server_config_set_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_project_sync_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_maintenance_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_check_integrity_request_step(Vesk_Client *client, Vesk_Queued_Request *request);

// =================================================================================================
// User, branch and tag steps (Vesk_Client_Requests_Users.cpp)
// =================================================================================================

bool vesk_user_add_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_user_edit_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_user_reset_password_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_branch_add_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_tag_add_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_tag_remove_request_step(Vesk_Client *client, Vesk_Queued_Request *request);

// =================================================================================================
// Workspace steps (Vesk_Client_Requests_Workspace.cpp)
// =================================================================================================

// Most ids a SHELF_REMOVE command carries.
constexpr int64_t VESK_SHELF_REMOVE_MAX_IDS_PER_REQUEST = 16287;

// The changelist a get names: "0", "head" and "latest" in any letter case give 0 (the branch head),
// "current" the workspace's changelist, other text a changelist id or else a tag of the
// workspace's project; any text gives 0 while the replica lacks the workspace's branch. False,
// with an ERROR, when the text names nothing. The session must have a workspace.
bool vesk_client_resolve_get_cl(Vesk_Client *client, std::string_view cl_id_or_tag, uint32_t &cl_id);

bool vesk_switch_branch_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_get_changelist_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_commit_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_lock_assets_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_unlock_assets_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_revert_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_shelf_remove_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_reconcile_request_step(Vesk_Client *client, Vesk_Queued_Request *request);

// =================================================================================================
// Conflict resolution and diff steps (Vesk_Client_Requests_Resolve.cpp, Vesk_Client_Requests_Diff.cpp)
// =================================================================================================

bool vesk_resolve_conflicts_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_diff_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_diff_chunk_revert_request_step(Vesk_Client *client, Vesk_Queued_Request *request);

// =================================================================================================
// Shelve, unshelve, merge and single revisions (Vesk_Client_Requests_Shelves.cpp)
// =================================================================================================

bool vesk_shelve_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_unshelve_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_merge_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_get_file_revision_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_shelf_sync_request_step(Vesk_Client *client, Vesk_Queued_Request *request);

// =================================================================================================
// Projects and branches (Vesk_Client_Requests_Projects.cpp)
// =================================================================================================

bool vesk_project_add_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_project_edit_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_branch_edit_request_step(Vesk_Client *client, Vesk_Queued_Request *request);

// =================================================================================================
// Lock questions and reverts of single files (Vesk_Client_Requests_Files.cpp)
// =================================================================================================

bool vesk_ask_lock_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_give_lock_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_revert_files_request_step(Vesk_Client *client, Vesk_Queued_Request *request);

// =================================================================================================
// Workspace changelists and ignore rules (Vesk_Client_Requests_Changelists.cpp)
// =================================================================================================

bool vesk_ws_cl_move_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_ws_cl_delete_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_ws_cl_set_default_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_ws_cl_save_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_ignore_add_request_step(Vesk_Client *client, Vesk_Queued_Request *request);

// =================================================================================================
// Report steps (Vesk_Client_Requests_Reports.cpp)
// =================================================================================================

bool vesk_changes_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_print_cl_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_print_user_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_print_asset_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_cl_list_request_step(Vesk_Client *client, Vesk_Queued_Request *request);

// =================================================================================================
// Git import steps (Vesk_Client_Requests_Import.cpp)
// =================================================================================================

bool vesk_import_git_branches_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_import_git_data_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_git_import_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
bool vesk_git_checkout_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
