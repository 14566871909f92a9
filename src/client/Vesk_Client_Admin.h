// The client's replica of the server's administration data and the conversation that keeps it
// current: the admin log and its replay into users, projects, branches, tags and the firewall; the
// administration and sync requests and their responses; notifications from the server with the
// actionable ones kept for the user; and the handling of every error answer.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "store/Vesk_Admin_Log.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Notification.h"

struct Vesk_Client;

// =================================================================================================
// Replica and sync
// =================================================================================================

// Sends ADMIN_LOG_SYNC for what the replica lacks; the request's id.
uint64_t vesk_client_sync_admin_log(Vesk_Client *client, bool sync_project, Vesk_Client_Print_Mask print_mask,
                                    std::string_view project_id_or_name, uint32_t cl_id);
// Applies admin actions to the replica, in order.
void vesk_client_process_admin_actions(Vesk_Client *client, std::span<const Vesk_Admin_Action> actions);
// PROJECT_SYNC of a project (0: the workspace's).
void vesk_client_sync_project(Vesk_Client *client, uint32_t project_id);
// SHELVE_SYNC of a changelist; the request's id, 0 when not sent.
uint64_t vesk_client_shelve_sync(Vesk_Client *client, uint32_t cl_id, const Vesk_Post_Shelve_Options *post_shelve_options);
// Tells the server which changelist the workspace is on (CURRENT_CHANGELIST).
void vesk_client_notify_current_cl(Vesk_Client *client);

// =================================================================================================
// Administration requests
// =================================================================================================

uint64_t vesk_client_add_user(Vesk_Client *client, const Vesk_User_Data *user_data);
uint64_t vesk_client_edit_user(Vesk_Client *client, const Vesk_User_Data *user_data);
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

// =================================================================================================
// Responses, errors and notifications
// =================================================================================================

// The case of ADMIN_LOG_SYNC, PROJECT_SYNC and SHELVE_SYNC responses without error: true when
// the request is finished, false while it waits for more responses.
bool vesk_client_handle_sync_response(Vesk_Client *client, Vesk_Command_Request &request,
                                      Vesk_Command_Response &response);
// The case of the administration commands' responses without error (SERVER_CONFIG, MAINTENANCE,
// CHECK_INTEGRITY, FIREWALL_EDIT, USER_*, PROJECT_ADD/EDIT, BRANCH_ADD/EDIT, TAG_ADD/REMOVE).
bool vesk_client_handle_admin_response(Vesk_Client *client, Vesk_Command_Request &request,
                                       Vesk_Command_Response &response);
// Any response with an error: cancels, aborts or retries what it belongs to. Neither frees nor
// pops the request.
void vesk_client_handle_request_error(Vesk_Client *client, Vesk_Command_Request &request,
                                      Vesk_Command_Response &response);
void vesk_client_handle_notification(Vesk_Client *client, Vesk_Notification &notification);
void vesk_client_push_actionable_notification(Vesk_Client *client, const Vesk_Notification &notification);
void vesk_client_dismiss_actionable_notification(Vesk_Client *client, uint64_t notification_id);
