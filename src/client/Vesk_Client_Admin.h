// The client's replica of the server's administration data and the conversation that keeps it
// current: the admin log and its replay into users, projects, branches, tags and the firewall; the
// administration and sync requests and their responses; notifications from the server with the
// actionable ones kept for the user; and the handling of every error answer.
//
// The files live in the workspace's ".vesk/": "admin_log.db", "firewall.db", "user.db",
// "project.db", and per project "<id>/" with "asset_path.db", "branch.db", "tag.db", "cl.db",
// "cls/" and a folder "<branch id>/" per branch. Everything the server sends is checked before it
// is applied or stored: a response that fails a check is refused whole with an ERROR.
//
// The code is cut by subject: Vesk_Client_Replica.cpp (loading, checks, replay),
// Vesk_Client_Sync.cpp (sync responses), Vesk_Client_Admin_Commands.cpp (the commands sent straight to the connection),
// Vesk_Client_Admin_Responses.cpp (administration responses), Vesk_Client_Errors.cpp (error
// answers) and Vesk_Client_Notifications.cpp (notifications).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "store/Vesk_Admin_Log.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Integrity.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Command_Enums.h"
#include "wire/Vesk_Notification.h"

struct Vesk_Client;
struct Vesk_Workspace;
struct Vesk_Workspace_Changelist;

// =================================================================================================
// Records
// =================================================================================================

// One SHELVE_SYNC in progress: the last revision received so far.
struct Vesk_Client_Sync_Changelist {
    uint64_t uid = 0;
    uint32_t cl_id = 0;
    uint32_t cl_revision = 0;
};

// The verdict of the last integrity check on one changelist.
struct Vesk_Changelist_Integrity_Result {
    uint32_t asset_id_with_error = 0;
    Vesk_Changelist_Integrity integrity = Vesk_Changelist_Integrity::NOT_CHECKED;
};

// The integrity state of a project in the replica, made by its first CHECK_INTEGRITY response.
// `cls_integrity` has one element per changelist entry the project had then (changelist n at n - 1).
struct Vesk_Project_Integrity {
    std::vector<Vesk_Changelist_Integrity_Result> cls_integrity;
    int64_t num_checked = 0;
    int64_t num_passed = 0;
};

// Bits of a project's entry in the save list of one replay.
enum Vesk_Project_Save_Mask : uint64_t { VESK_PROJECT_SAVE_BRANCH_DB = 1, VESK_PROJECT_SAVE_TAG_DB = 2 };

// Longest name (user, e-mail, project, branch, tag) the replica takes, as the server does.
constexpr int64_t VESK_CLIENT_NAME_MAX_BYTES = 256;
// Longest address text of a firewall entry the replica takes.
constexpr int64_t VESK_CLIENT_IP_MAX_BYTES = 64;
// How far past the project's last known asset id a synced asset path may be numbered: the
// server's holes are skipped, but an id far beyond them would only make the table huge.
constexpr uint32_t VESK_CLIENT_ASSET_ID_MAX_GAP = 65536;
// What a damaged replica file is renamed to, after its own name.
constexpr std::string_view VESK_CLIENT_REPLICA_CORRUPT_SUFFIX = ".corrupt";

// =================================================================================================
// Replica
// =================================================================================================

// Loads the replica from the workspace's data folder: the admin log, the firewall, the users and
// the projects. A damaged file is moved aside to "<name>.corrupt" with an ERROR and comes back from
// the server: a damaged admin log starts empty and the next ADMIN_LOG_SYNC fetches every action; a
// damaged user, project, branch or tag list is rebuilt by replaying the local admin log; a damaged
// asset path, changelist or branch head file makes its project sync again from the start. The
// firewall is rebuilt from the admin log. False only when no admin log could be opened.
bool vesk_client_load_replica(Vesk_Client *client);
// Moves aside what a project refused to load since the last call and makes the project sync again
// from the start; true when it found any.
bool vesk_client_repair_project(Vesk_Client *client, Vesk_Project *project);

// Applies admin actions to the replica in order and writes the files they changed. Each action is
// checked first against the replica as the actions before it left it: the first one that fails
// (an unknown type or enumeration, a text that cannot be stored, an id out of range, a branch of an
// unknown project) is refused with an ERROR and it and the rest are not applied. Returns the number
// applied; the caller appends exactly those to the admin log.
int64_t vesk_client_process_admin_actions(Vesk_Client *client, std::span<const Vesk_Admin_Action> actions);

// The local record of a changelist of the project, also of one its registry does not list yet (a
// changelist shelved since the last project sync): from memory, else from its file; null when
// there is none.
Vesk_Changelist *vesk_client_get_cl(Vesk_Project *project, uint32_t cl_id);

// Text the replica stores on one line of its files: at most `max_bytes`, no byte below 0x20 or 0x7F.
bool vesk_client_text_is_storable(std::string_view text, int64_t max_bytes);

// =================================================================================================
// Sync requests
// =================================================================================================

// Sends ADMIN_LOG_SYNC for what the replica lacks; the request's id.
uint64_t vesk_client_sync_admin_log(Vesk_Client *client, bool sync_project, Vesk_Client_Print_Mask print_mask,
                                    std::string_view project_id_or_name, uint32_t cl_id);
// PROJECT_SYNC of a project (0: the workspace's); nothing when the replica lacks it.
void vesk_client_sync_project(Vesk_Client *client, uint32_t project_id);
// SHELVE_SYNC of a changelist of the workspace's project, from the first revision not mirrored
// locally; the request's id, 0 when not sent.
uint64_t vesk_client_shelve_sync(Vesk_Client *client, uint32_t cl_id, const Vesk_Post_Shelve_Options *post_shelve_options);
// Tells the server which changelist the workspace is on (CURRENT_CHANGELIST), while logged in.
void vesk_client_notify_current_cl(Vesk_Client *client);

// =================================================================================================
// Administration requests
// =================================================================================================
// Each returns the request's id, 0 when it refuses or sends nothing.

// Refused unless the session's own user is in the replica and is not NORMAL, or edits itself.
uint64_t vesk_client_add_user(Vesk_Client *client, const Vesk_User_Data *user_data);
uint64_t vesk_client_edit_user(Vesk_Client *client, const Vesk_User_Data *user_data);
// In requests of at most 16,323 ids; the last request's id.
uint64_t vesk_client_reset_user_passwords(Vesk_Client *client, std::span<const uint32_t> user_ids);
uint64_t vesk_client_add_project(Vesk_Client *client, std::string_view project_name);
uint64_t vesk_client_edit_project(Vesk_Client *client, uint32_t project_id, std::string_view project_name,
                                  Vesk_Project_State project_state);
uint64_t vesk_client_add_branch(Vesk_Client *client, uint32_t project_id, std::string_view branch_name,
                                uint32_t root_cl_id, Vesk_Branch_State branch_state, bool auto_switch);
uint64_t vesk_client_edit_branch(Vesk_Client *client, uint32_t project_id, uint32_t branch_id,
                                 std::string_view branch_name, Vesk_Branch_State branch_state, uint32_t branch_color);
void vesk_client_request_tag_add(Vesk_Client *client, Vesk_Project *project, uint32_t cl_id, std::string_view tag_name,
                                 bool allow_move);
void vesk_client_request_tag_remove(Vesk_Client *client, Vesk_Project *project, std::string_view tag_name);
void vesk_client_maintenance(Vesk_Client *client, uint32_t project_id, bool free_cls, bool free_manifests);

// USER_RESET_PASSWORD carries at most this many ids.
constexpr int64_t VESK_CLIENT_RESET_PASSWORD_BATCH = 16323;

// =================================================================================================
// Responses, errors and notifications
// =================================================================================================

// The case of ADMIN_LOG_SYNC, PROJECT_SYNC and SHELVE_SYNC responses without error: true when
// the request is finished, false while it waits for more responses.
bool vesk_client_handle_sync_response(Vesk_Client *client, Vesk_Command_Request &request,
                                      Vesk_Command_Response &response);
// The case of the administration commands' responses without error (SERVER_CONFIG, MAINTENANCE,
// CHECK_INTEGRITY, FIREWALL_EDIT, USER_*, PROJECT_ADD/EDIT, BRANCH_ADD/EDIT, TAG_ADD/REMOVE): true
// when the request is finished (CHECK_INTEGRITY waits for its last batch).
bool vesk_client_handle_admin_response(Vesk_Client *client, Vesk_Command_Request &request,
                                       Vesk_Command_Response &response);
// Any response with an error: logs it, then cancels, aborts or retries what it belongs to. A token
// the server refuses is forgotten in memory and in "vesk_login.db". Neither frees nor pops the
// request.
void vesk_client_handle_request_error(Vesk_Client *client, Vesk_Command_Request &request,
                                      Vesk_Command_Response &response);
// A notification from the server; ignored unless the connection is logged in.
void vesk_client_handle_notification(Vesk_Client *client, Vesk_Notification &notification);
// Keeps a lock request or answer for the windowed client (GUI mode only) and passes it to a plug-in.
void vesk_client_push_actionable_notification(Vesk_Client *client, const Vesk_Notification &notification);
void vesk_client_dismiss_actionable_notification(Vesk_Client *client, uint64_t notification_id);
