// The client's end (the host) of its workspace's editor plug-in channel. Vesk_Client_Plugin_Host.cpp
// owns the endpoint's life in the session (opened by the windowed client once its workspace is
// open, never by the command line, closed with the session), its pump in the update loop, and the
// PLUGIN_REQUEST queued request that starts what a plug-in asks for and answers it afterwards.
// Vesk_Client_Plugin_Bridge.cpp owns the answers and the notifications: a plug-in's view of a file
// and of a workspace changelist in terms of the session's state, and WORKSPACE_INFO, FILES_CHANGED,
// LOCK_REQUEST and LOCK_RESPONSE sent when that state moves.
//
// A request answered as success did its work: a commit answers `error` when none was started or its
// workspace changelist still holds files or a shelf afterwards; fetched file versions are written only inside the
// workspace's ".vesk/" folder, whatever folder the plug-in names.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/Vesk_Plugin.h"

struct Vesk_Client;
struct Vesk_Queued_Request;
struct Vesk_Workspace_File;
struct Vesk_Workspace_Changelist;
struct Vesk_Notification_Lock_Request;
struct Vesk_Notification_Lock_Response;

// =================================================================================================
// The endpoint in the session (Vesk_Client_Plugin_Host.cpp)
// =================================================================================================

// Opens the host end of the workspace's channel; the windowed client calls it for each session it
// opens. False (logged) when the session has no workspace or the endpoint cannot be made; nothing
// when it has one already. A ring that cannot be made yet (another user's object holds its name)
// is said once, and made by the update as soon as it can be.
bool vesk_client_open_plugin(Vesk_Client *client);
// Answers nothing more: the plug-in requests still queued are released, then the endpoint (its
// ring objects are unlinked). The session's end calls it, and the GUI's end for each session.
void vesk_client_close_plugin(Vesk_Client *client);
// The session has an endpoint whose write ring is open (a plug-in is there to hear it).
bool vesk_client_plugin_is_open(const Vesk_Client *client);
// One endpoint pass, from the update loop: only while the connection is AUTHENTICATED and the
// update had nothing else to do; `is_working` takes the pass's result. A ring not made yet is
// tried again in any case.
void vesk_client_update_plugin(Vesk_Client *client);

// Queues a PLUGIN_REQUEST for a decoded request (owned from now on) and starts its operation.
void vesk_client_queue_plugin_request(Vesk_Client *client, Vesk_Plugin_Request *plugin_request);
// The PLUGIN_REQUEST step: done once the answer is queued on the endpoint.
bool vesk_plugin_request_step(Vesk_Client *client, Vesk_Queued_Request *request);
// Releases the decoded request a PLUGIN_REQUEST holds (its lists, then its buffer).
void vesk_client_plugin_request_release(Vesk_Client *client, Vesk_Queued_Request *request);
// DISMISS drops the actionable notification it names; other notifications are ignored.
void vesk_client_handle_plugin_notification(Vesk_Client *client, const Vesk_Plugin_Notification *notification);

// A plug-in's text as a view; empty for none.
inline std::string_view vesk_plugin_text(Vesk_Plugin_String text) {
    return text.count > 0 && text.data ? std::string_view(text.data, (size_t)text.count) : std::string_view();
}
// The workspace file of each path that has one, in order; the others are skipped.
std::vector<Vesk_Workspace_File *> vesk_client_plugin_ws_files(Vesk_Client *client, Vesk_Plugin_Array_String paths);

// The folder fetched file versions go to: the workspace's temporary folder, or `override` when its
// real path lies inside the workspace's ".vesk/" (made when missing). False (logged) when the
// override lies elsewhere or the workspace is on no branch.
bool vesk_client_plugin_temp_folder(Vesk_Client *client, std::string_view override, std::string &folder);

// =================================================================================================
// The bridge (Vesk_Client_Plugin_Bridge.cpp)
// =================================================================================================

// Answers the request: not done (nothing changed) while the connection has an outstanding request.
bool vesk_client_handle_plugin_request(Vesk_Client *client, Vesk_Queued_Request *request);
// Type, id and number of entries of a request, for the log: comments and paths are the user's.
std::string_view vesk_client_plugin_request_tprint(const Vesk_Plugin_Request &request);
// A plug-in's view of one path; its texts in temporary storage.
Vesk_Plugin_File vesk_client_plugin_file(Vesk_Client *client, std::string_view relative_path);
// A plug-in's view of a workspace changelist; its texts and list in temporary storage.
Vesk_Plugin_Ws_Cl vesk_client_plugin_ws_cl_talloc(Vesk_Client *client, const Vesk_Workspace_Changelist *ws_cl);

// Notifications, each only when a plug-in is there (vesk_client_plugin_is_open).
void vesk_client_plugin_notification_workspace_info(Vesk_Client *client);
// Nothing for an empty list.
void vesk_client_plugin_notification_files_changed(Vesk_Client *client, std::span<Vesk_Workspace_File *const> ws_files);
void vesk_client_plugin_notification_lock_request(Vesk_Client *client, uint64_t notification_id,
                                                  const Vesk_Notification_Lock_Request &lock_request);
void vesk_client_plugin_notification_lock_response(Vesk_Client *client, uint64_t notification_id,
                                                   const Vesk_Notification_Lock_Response &lock_response);
