// Placeholder: shelve, upload, commit and locks, built next.
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Revert.h"

static void not_built_yet(const char *name) { vesk_log(Vesk_Log_Level::ERROR, "% is not built yet", name); }

void vesk_client_shelve(Vesk_Client *client, Vesk_Workspace_Changelist *ws_cl, std::span<Vesk_Workspace_File *const> ws_files, std::span<const uint32_t> reverts, const Vesk_Post_Shelve_Options *post_shelve_options) {
    (void)client;
    (void)ws_cl;
    (void)ws_files;
    (void)reverts;
    (void)post_shelve_options;
    not_built_yet(__func__);
}

void vesk_client_handle_shelves_in_progress(Vesk_Client *client) {
    (void)client;
    not_built_yet(__func__);
}

void vesk_client_shelve_abort(Vesk_Client *client, uint64_t shelve_id, bool was_cancelled_by_server) {
    (void)client;
    (void)shelve_id;
    (void)was_cancelled_by_server;
    not_built_yet(__func__);
}

void vesk_client_commit(Vesk_Client *client, Vesk_Workspace_Changelist *ws_cl, bool unlock_assets, uint32_t override_user_id, const Vesk_Time *override_time) {
    (void)client;
    (void)ws_cl;
    (void)unlock_assets;
    (void)override_user_id;
    (void)override_time;
    not_built_yet(__func__);
}

void vesk_client_cancel_commit(Vesk_Client *client, uint32_t cl_id) {
    (void)client;
    (void)cl_id;
    not_built_yet(__func__);
}

void vesk_client_handle_post_shelve_options(Vesk_Client *client, Vesk_Workspace_Changelist *ws_cl, const Vesk_Post_Shelve_Options *post_shelve_options) {
    (void)client;
    (void)ws_cl;
    (void)post_shelve_options;
    not_built_yet(__func__);
}

void vesk_client_shelf_remove_cancel(Vesk_Client *client, uint64_t uid) {
    (void)client;
    (void)uid;
    not_built_yet(__func__);
}

void vesk_client_set_locks(Vesk_Client *client, std::span<const Vesk_Lock> locks, bool override, bool show_notifications, bool from_give) {
    (void)client;
    (void)locks;
    (void)override;
    (void)show_notifications;
    (void)from_give;
    not_built_yet(__func__);
}

bool vesk_client_handle_shelve_response(Vesk_Client *client, Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)client;
    (void)request;
    (void)response;
    not_built_yet(__func__);
    return true;
}

void vesk_client_request_lock(Vesk_Client *client, std::span<Vesk_Workspace_File *const> ws_files, Vesk_Lock_Request_Type lock_request_type) {
    (void)client;
    (void)ws_files;
    (void)lock_request_type;
    not_built_yet(__func__);
}

void vesk_client_request_lock(Vesk_Client *client, std::span<const uint32_t> asset_ids, Vesk_Lock_Request_Type lock_request_type) {
    (void)client;
    (void)asset_ids;
    (void)lock_request_type;
    not_built_yet(__func__);
}

void vesk_client_request_unlock(Vesk_Client *client, std::span<Vesk_Workspace_File *const> ws_files) {
    (void)client;
    (void)ws_files;
    not_built_yet(__func__);
}

void vesk_client_request_unlock(Vesk_Client *client, std::span<const uint32_t> asset_ids) {
    (void)client;
    (void)asset_ids;
    not_built_yet(__func__);
}

void vesk_client_ask_lock(Vesk_Client *client, uint32_t asset_id) {
    (void)client;
    (void)asset_id;
    not_built_yet(__func__);
}

void vesk_client_request_give_lock(Vesk_Client *client, uint32_t asset_id, uint32_t user_id, bool give) {
    (void)client;
    (void)asset_id;
    (void)user_id;
    (void)give;
    not_built_yet(__func__);
}

bool vesk_client_handle_lock_response(Vesk_Client *client, Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)client;
    (void)request;
    (void)response;
    not_built_yet(__func__);
    return true;
}
