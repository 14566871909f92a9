// A client of the real server for tests and benchmarks, built on the project's own connection
// code and stepped by hand: requests out, responses and notifications in, frames written past the
// client's own rules, and the login driver (LOGIN_START, then LOGIN by password or token). Waits
// sleep on the socket, so a client that streams much data never idles between reads.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "wire/Vesk_Connection.h"
#include "wire/Vesk_Network_Message.h"

namespace vesk_test {

// The error of a call that got no response in time.
constexpr Vesk_Command_Error NO_RESPONSE = (Vesk_Command_Error)65535;

// The password every prepared user sets at its first login, and one that is not it.
inline const Vesk_Auth_Hash PASSWORD = {0x1111, 0x2222, 0x3333, 0x4444};
inline const Vesk_Auth_Hash WRONG_PASSWORD = {0x1111, 0x2222, 0x3333, 0x4445};

// Where a client reports a call that got no answer: a test framework's failure, a benchmark's
// end. Nothing when unset.
extern void (*report_client_failure)(std::string_view what);

struct Test_Client {
    Vesk_Connection *connection = nullptr;
    uint64_t next_request_id = 1;
    Vesk_Auth_Token token;    // what authenticated requests carry
    Vesk_Auth_Hash raw_token;  // the token the last password login was given
    std::deque<Vesk_Notification> notifications;  // received while waiting for responses
    std::string failure;  // what the login driver or the last call found wrong

    Test_Client() = default;
    Test_Client(const Test_Client &) = delete;
    Test_Client &operator=(const Test_Client &) = delete;
    ~Test_Client();

    // Connects from a loopback source address and completes the TLS handshake.
    bool open(const std::string &port, const std::string &source = "127.0.0.1", double seconds = 20);
    void step();
    // Steps the connection until `done` holds or `seconds` (of a quiet machine, see Test_Time.h)
    // have passed; between steps that moved nothing it sleeps until the socket has something.
    bool wait(const std::function<bool()> &done, double seconds);
    // The same up to a deadline of the caller's (from `deadline_after`).
    bool wait_until_deadline(const std::function<bool()> &done, std::chrono::steady_clock::time_point deadline);

    // Sends a request with the next id (and the token, past the login).
    bool send(Vesk_Command_Request &request);
    // The next response; notifications that come first are kept.
    bool receive(Vesk_Command_Response &response, double seconds = 20);
    // A request and its response; NO_RESPONSE as the error when none came (reported too).
    Vesk_Command_Response call(Vesk_Command_Request request, double seconds = 20);
    Vesk_Command_Response simple(Vesk_Command_Type type);
    // True when the server closed the connection within the deadline.
    bool closed_within(double seconds);

    Vesk_Command_Response login_start(const std::string &email, uint64_t machine_id = 42);
    Vesk_Command_Response login(const Vesk_Auth_Hash &hash, bool is_password, uint64_t machine_id = 42);
    // The login driver: connects when not connected yet, then LOGIN_START and a password LOGIN (the
    // first one sets the user's password). False with the reason in `failure`.
    bool log_in(const std::string &port, const std::string &email, const Vesk_Auth_Hash &password = PASSWORD,
                uint64_t machine_id = 42, const std::string &source = "127.0.0.1");

    // Writes a frame past the client's own rules (which would not send it), straight into TLS.
    bool write_frame(const Vesk_Network_Message &message);
    Vesk_Command_Response simple_unchecked(Vesk_Command_Type type);
    Vesk_Command_Response firewall_edit(const std::string &ip, bool is_adding, bool to_whitelist);

    // The next notification of `type` (kept ones first), or false when none came in time; other
    // notifications stay kept. Responses that arrive meanwhile are dropped.
    bool receive_notification(Vesk_Notification_Type type, Vesk_Notification &out, double seconds = 20);
    // A request answered at once. Its answer coming next shows that no earlier request is still
    // answering, and that every notification the server sent this session before answering it
    // has arrived and is kept: what the server did not send by then, it did not send for anything
    // that came before.
    bool round_trip();
    // The kept notifications of one type, taken out of the list, in arrival order.
    std::vector<Vesk_Notification> take_notifications(Vesk_Notification_Type type);
};

}  // namespace vesk_test
