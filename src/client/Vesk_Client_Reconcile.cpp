// Placeholder: change intake and reconcile, built next.
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Revert.h"

static void not_built_yet(const char *name) { vesk_log(Vesk_Log_Level::ERROR, "% is not built yet", name); }

void vesk_process_file_change(File_Watcher<Vesk_Client> *watcher, File_Change *change, Vesk_Client *client) {
    (void)watcher;
    (void)change;
    (void)client;
    not_built_yet(__func__);
}

void vesk_client_request_reconcile(Vesk_Client *client, const Vesk_Reconcile_Path &reconcile_path) {
    (void)client;
    (void)reconcile_path;
    not_built_yet(__func__);
}

void vesk_client_request_reconcile(Vesk_Client *client, Vesk_Reconcile_Type reconcile_type, bool revert_local_changes, Vesk_Ignore_Cache *ignore_cache) {
    (void)client;
    (void)reconcile_type;
    (void)revert_local_changes;
    (void)ignore_cache;
    not_built_yet(__func__);
}

void vesk_client_reconcile_cancel(Vesk_Client *client) {
    (void)client;
    not_built_yet(__func__);
}

void vesk_client_reconcile(Vesk_Client *client) {
    (void)client;
    not_built_yet(__func__);
}

void vesk_client_handle_reconcile(Vesk_Client *client) {
    (void)client;
    not_built_yet(__func__);
}
