// Waiting on server requests and queued user requests by id.
#include "gui/Vesk_Gui_Request_Wait.h"

#include "client/Vesk_Client.h"
#include "client/Vesk_Queued_Request.h"
#include "wire/Vesk_Connection.h"

bool vesk_gui_is_request_outstanding(Vesk_Client *client, uint64_t request_id) {
    if (!client || request_id == 0) return false;
    const Vesk_Client_Request_Backlog &backlog = client->requests;
    for (size_t i = (size_t)backlog.current_index; i < backlog.entries.size(); i++)
        if (backlog.entries[i].id == request_id) return true;
    if (!client->connection) return false;
    const Queue<Vesk_Command_Request> &queue = client->connection->requests;
    int64_t capacity = (int64_t)queue.entries.size();
    for (int64_t i = 0; i < queue.count && capacity > 0; i++)
        if (queue.entries[(size_t)((queue.first + i) % capacity)].id == request_id) return true;
    return false;
}

bool vesk_gui_is_queued_request_pending(Vesk_Client *client, uint64_t request_id) {
    if (!client || request_id == 0) return false;
    return vesk_client_request_queue_get(client, request_id, true) != nullptr;
}
