// Drives a client's get against the real server without the session's update loop: the server's
// answers go to the get's response handling (an error answer cancels the get, as the session
// does), held requests go out, and the get driver takes one step per pass with the given tick
// budget, until the get has ended and nothing is pending.
#pragma once

#include <functional>

#include "Test_Client.h"

struct Vesk_Client;

namespace vesk_test {

// True when the get ended within `seconds`; `between` runs after every pass.
bool pump_get(Vesk_Client *client, Test_Client &session, double budget, double seconds,
              const std::function<void()> &between = {});

}  // namespace vesk_test
