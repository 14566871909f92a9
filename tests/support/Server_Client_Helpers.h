// The GoogleTest side of the client of the real server (the support library's Test_Client): an
// unanswered call fails the test, and the session steps most tests share (log in, round trip,
// notifications taken by type) with assertions.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "Server_Test_Helpers.h"
#include "Test_Client.h"

namespace server_test {

using vesk_test::PASSWORD;
using vesk_test::Test_Client;
using vesk_test::WRONG_PASSWORD;

// A call that got no response fails the test where it happened.
inline const bool client_failures_fail_tests = [] {
    vesk_test::report_client_failure = [](std::string_view what) { ADD_FAILURE() << what; };
    return true;
}();

// A session logged in as `email` with the test password (set by its first login), from the server's
// own address unless another is given. Two sessions of one user need machines of their own (a
// login replaces the machine's token).
inline void log_in(Test_Client &client, const std::string &port, const std::string &email, uint64_t machine_id = 42,
                   const std::string &source = "127.0.0.1") {
    ASSERT_TRUE(client.log_in(port, email, PASSWORD, machine_id, source)) << client.failure;
}

// See Test_Client::round_trip: afterwards, every notification sent before it is kept.
inline void round_trip(Test_Client &client) { ASSERT_TRUE(client.round_trip()) << client.failure; }

inline std::vector<Vesk_Notification> take_notifications(Test_Client &client, Vesk_Notification_Type type) {
    return client.take_notifications(type);
}

}  // namespace server_test
