// How a window or panel waits on work it started, by id and never by the response: a request sent
// to the server is outstanding while the session still holds it (in its backlog or in the
// connection's queue awaiting an answer); a queued user request is pending while the session's
// request queue (or its waiting list) holds it. The first frame in which the id is gone is the
// caller's completion step; what came of it is read from the session's replica.
#pragma once

#include <cstdint>

struct Vesk_Client;

// (A request sent to the server: `vesk_gui_request_is_outstanding` of Vesk_Gui_Admin_Rules.h.)
bool vesk_gui_is_queued_request_pending(Vesk_Client *client, uint64_t request_id);
