// Placeholder: the queue of user requests, built next.
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Revert.h"

static void not_built_yet(const char *name) { vesk_log(Vesk_Log_Level::ERROR, "% is not built yet", name); }

void vesk_client_process_queued_requests(Vesk_Client *client) {
    (void)client;
    not_built_yet(__func__);
}
