// Waiting on server requests and queued user requests by id.
#include "gui/Vesk_Gui_Request_Wait.h"

#include "client/Vesk_Client.h"
#include "client/Vesk_Queued_Request.h"

bool vesk_gui_is_queued_request_pending(Vesk_Client *client, uint64_t request_id) {
    if (!client || request_id == 0) return false;
    return vesk_client_request_queue_get(client, request_id, true) != nullptr;
}
