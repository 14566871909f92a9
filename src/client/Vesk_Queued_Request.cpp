// Placeholder: the queue of user requests, built next.
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Revert.h"

static void not_built_yet(const char *name) { vesk_log(Vesk_Log_Level::ERROR, "% is not built yet", name); }

void vesk_client_process_queued_requests(Vesk_Client *client) {
    (void)client;
    not_built_yet(__func__);
}

void vesk_client_queue_admin_log_sync(Vesk_Client *client, bool sync_project, Vesk_Client_Print_Mask print_mask, std::string_view project_id_or_name, uint32_t cl_id) {
    (void)client;
    (void)sync_project;
    (void)print_mask;
    (void)project_id_or_name;
    (void)cl_id;
    not_built_yet(__func__);
}

void vesk_client_queue_project_sync(Vesk_Client *client, uint32_t project_id) {
    (void)client;
    (void)project_id;
    not_built_yet(__func__);
}

void vesk_client_queue_switch_branch(Vesk_Client *client, std::string_view project_id_or_name, std::string_view branch_id_or_name) {
    (void)client;
    (void)project_id_or_name;
    (void)branch_id_or_name;
    not_built_yet(__func__);
}
