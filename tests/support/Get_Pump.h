// Drives a client's get against the real server without the session's update loop: the server's
// answers go to the get's response handling (an error answer cancels the get, as the session
// does), held requests go out, and the get driver takes one step per pass with the given tick
// budget, until the get has ended and nothing is pending. It sleeps on the socket only while the
// get waits for the server, never during the conflict step or the copy.
#pragma once

#include <functional>
#include <string>

#include "Test_Client.h"

struct Vesk_Client;

namespace vesk_test {

// A client on the workspace folder `path` (project 1, branch 1) that talks through `session`'s
// connection (logged in by the caller); `own_connection` is the client's own, to put back before
// the client is destroyed.
Vesk_Client *client_on_workspace(Test_Client &session, const std::string &email, const std::string &path,
                                 Vesk_Connection *&own_connection);
// Copies a server folder's records, without its stored contents, into the workspace's data folder
// as the client's replica.
void copy_replica(const std::string &server_folder, const std::string &workspace_path);

// True when the get ended within `seconds`; `between` runs after every pass.
bool pump_get(Vesk_Client *client, Test_Client &session, double budget, double seconds,
              const std::function<void()> &between = {});

}  // namespace vesk_test
