// The get pump of the tests and benchmarks (see the header).
#include "Get_Pump.h"

#include "base/Vesk_Clock.h"
#include "client/Vesk_Client.h"

namespace vesk_test {

bool pump_get(Vesk_Client *client, Test_Client &session, double budget, double seconds,
              const std::function<void()> &between) {
    Vesk_Connection *c = client->connection;
    return session.wait(
        [&] {
            for (;;) {
                Vesk_Network_Message message;
                if (vesk_network_message_deserialize(0, c->socket.incoming_buffer, c->socket.continuous_buffer,
                                                     message) != Vesk_Message_Deserialize_Result::DESERIALIZED)
                    break;
                if (message.type != Vesk_Network_Message_Type::RESPONSE || c->requests.count == 0) continue;
                Vesk_Command_Request &request = *queue_get_first(c->requests);
                bool finished = true;
                if (message.response.error != Vesk_Command_Error::NONE)
                    vesk_client_get_cancel(client);
                else
                    finished = vesk_client_handle_get_response(client, request, message.response);
                if (finished) {
                    vesk_command_reset(request);
                    queue_pop(c->requests);
                }
            }
            vesk_client_handle_requests(client);
            vesk_tick_set_budget(vesk_app_clock_now(), budget);
            if (client->get_in_progress.state != Vesk_Changelist_Get_State::NONE) vesk_client_handle_get_in_progress(client);
            if (between) between();
            return client->state == Vesk_Client_State::IDLE &&
                   client->get_in_progress.state == Vesk_Changelist_Get_State::NONE && c->requests.count == 0;
        },
        seconds);
}

}  // namespace vesk_test
