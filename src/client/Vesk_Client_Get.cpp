// Placeholder: get, unshelve and merge, built next.
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Revert.h"

static void not_built_yet(const char *name) { vesk_log(Vesk_Log_Level::ERROR, "% is not built yet", name); }

void vesk_client_get(Vesk_Client *client, uint32_t cl_id, bool update_current_cl) {
    (void)client;
    (void)cl_id;
    (void)update_current_cl;
    not_built_yet(__func__);
}

uint64_t vesk_client_get_assets(Vesk_Client *client, std::span<const Vesk_Shelve_Asset> shelve_assets, Vesk_Changelist_Get_Type get_type, bool overwrite_local_changes) {
    (void)client;
    (void)shelve_assets;
    (void)get_type;
    (void)overwrite_local_changes;
    not_built_yet(__func__);
    return 0;
}

void vesk_client_unshelve(Vesk_Client *client, Vesk_Shelf_Id shelf_id, std::span<Vesk_Workspace_File *const> ws_files, std::span<const uint32_t> asset_ids) {
    (void)client;
    (void)shelf_id;
    (void)ws_files;
    (void)asset_ids;
    not_built_yet(__func__);
}

bool vesk_client_can_merge(Vesk_Client *client, uint32_t cl_id) {
    (void)client;
    (void)cl_id;
    not_built_yet(__func__);
    return false;
}

void vesk_client_merge(Vesk_Client *client, uint32_t cl_id, bool cherry_pick) {
    (void)client;
    (void)cl_id;
    (void)cherry_pick;
    not_built_yet(__func__);
}

void vesk_client_handle_get_in_progress(Vesk_Client *client) {
    (void)client;
    not_built_yet(__func__);
}

void vesk_client_get_cancel(Vesk_Client *client) {
    (void)client;
    not_built_yet(__func__);
}

bool vesk_client_handle_get_response(Vesk_Client *client, Vesk_Command_Request &request, Vesk_Command_Response &response) {
    (void)client;
    (void)request;
    (void)response;
    not_built_yet(__func__);
    return true;
}
