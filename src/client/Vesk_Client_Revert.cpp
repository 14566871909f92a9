// Placeholder: revert, built next.
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Revert.h"

static void not_built_yet(const char *name) { vesk_log(Vesk_Log_Level::ERROR, "% is not built yet", name); }

void vesk_client_revert(Vesk_Client *client, std::span<Vesk_Workspace_File *const> ws_files, bool unlock) {
    (void)client;
    (void)ws_files;
    (void)unlock;
    not_built_yet(__func__);
}

void vesk_client_revert_local_changes(Vesk_Client *client, int64_t ws_cl_id) {
    (void)client;
    (void)ws_cl_id;
    not_built_yet(__func__);
}
