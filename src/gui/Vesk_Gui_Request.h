// The one way a window waits on work it started: the queued request it made, followed by its id
// until it ends, its outcome kept as data, and the line its failure leaves in the window, where the
// user is looking. Built on the request outcomes of the client (Vesk_Request_Outcome.h).
//
// States of `Vesk_Gui_Request`:
//   NONE --queued--> PENDING --the request ended well--> DONE
//   NONE --the builder refused--> FAILED;  PENDING --it failed, or was forgotten--> FAILED
//   DONE or FAILED --queued again, or cleared--> PENDING or NONE
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/Vesk_Request_Outcome.h"

struct Vesk_Client;

enum class Vesk_Gui_Request_State : uint8_t { NONE = 0, PENDING = 1, DONE = 2, FAILED = 3 };

struct Vesk_Gui_Request {
    uint64_t id = 0;
    Vesk_Gui_Request_State state = Vesk_Gui_Request_State::NONE;
    Vesk_Command_Error error = Vesk_Command_Error::NONE;  // the server's refusal, when that was the cause
    std::string message;                                  // what the failure line says
    int64_t result_id = 0;                                // what the request made (Vesk_Request_Outcome)
    bool has_just_ended = false;                          // it ended in the last poll
};

// Follows request `id`, just queued on `client`. A builder's 0 (it refused and queued nothing, and
// logged why) is a failure at once, with `refusal` as its line.
void vesk_gui_request_start(Vesk_Gui_Request &request, Vesk_Client *client, uint64_t id, std::string_view refusal);
// Reads the outcome; the state after it. The poll that finds it ended sets `has_just_ended`.
Vesk_Gui_Request_State vesk_gui_request_poll(Vesk_Gui_Request &request, Vesk_Client *client);
bool vesk_gui_request_is_pending(const Vesk_Gui_Request &request);
void vesk_gui_request_clear(Vesk_Gui_Request &request);
// The sentence a failure shows: the server's refusal in words, else the failure's own text.
std::string vesk_gui_request_failure_text(Vesk_Command_Error error, std::string_view message);
// A failed request's line in the error colour; nothing otherwise.
void vesk_gui_request_failure_line(const Vesk_Gui_Request &request);
