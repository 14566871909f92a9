// What a caller shows of a session without reaching into its record: the session's states and
// `Vesk_Client_Status`, a copy of what a window shows of it (identity, connection, login, what it
// is busy with, its workspace's project and branch), taken with `vesk_client_get_status`.
//
// A light header, like the builders' (Vesk_Client_Requests.h): a window that queues requests,
// follows their outcomes and shows its session's state includes these two and not the session
// record (Vesk_Client.h), which brings the replica, the workspace and the protocol's records.
#pragma once

#include <cstdint>
#include <string>

#include "Dv_Enum_Names.h"
#include "wire/Vesk_Connection_State.h"

struct Vesk_Client;

// The login state of the session while it waits for a login the server asked for.
enum class Vesk_Login_State : uint8_t { NONE = 0, INPUT_PASSWORD = 1, INPUT_AND_CONFIRM_PASSWORD = 2 };
// The shortest password a user may type, on the command line and in the windowed client alike.
constexpr int64_t VESK_MIN_PASSWORD_LENGTH = 8;
// Entries of the session's log kept in memory (the windowed client's log panel).
constexpr int64_t VESK_CLIENT_LOG_ENTRIES = 2048;
// No reconnect scheduled.
constexpr double VESK_CLIENT_NO_RECONNECT = 1.7976931348623157e308;

// What the session is busy with; only one at a time.
//   IDLE --reconcile start--> RECONCILING --last step / cancel--> IDLE
//   IDLE --get planned--> GETTING --copy done / cancel--> IDLE
//   IDLE --shelve start--> SHELVING --last shelve ended / aborted--> IDLE
enum class Vesk_Client_State : uint8_t { IDLE = 0, RECONCILING = 1, GETTING = 2, SHELVING = 3 };
VESK_ENUM_NAMES(Vesk_Client_State, false, DV_ENUM(IDLE), DV_ENUM(RECONCILING), DV_ENUM(GETTING), DV_ENUM(SHELVING))

// A copy: it stays valid after the session changes or ends.
struct Vesk_Client_Status {
    int64_t session_id = -1;  // the identity a window keeps to know its session
    std::string host;
    std::string port;
    std::string email;
    Vesk_Connection_State connection_state = Vesk_Connection_State::DISCONNECTED;
    Vesk_Login_State login_state = Vesk_Login_State::NONE;
    std::string login_refusal;  // why the server refused the last login; empty for none
    Vesk_Client_State state = Vesk_Client_State::IDLE;
    bool has_workspace = false;
    std::string workspace_path;  // the workspace folder, ending in '/'; empty without one
    uint32_t project_id = 0;     // the workspace's; 0 without a workspace or project
    uint32_t branch_id = 0;
    uint32_t user_id = 0;        // the logged-in user's; 0 before the login
    // Application-clock time of the next connection attempt; VESK_CLIENT_NO_RECONNECT for none.
    double time_can_reconnect = VESK_CLIENT_NO_RECONNECT;
    // The last connection was given up because the server stopped answering; cleared once a
    // connection is logged in again.
    bool server_is_silent = false;
    bool is_working = false;     // the last update had work: a window keeps drawing while it does
    int64_t num_queued_requests = 0;
};

// Fills `status` from the session.
void vesk_client_get_status(const Vesk_Client *client, Vesk_Client_Status &status);
