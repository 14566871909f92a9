// The log lines of the session's own code: lines about its connection, the scope that sends a
// session's lines to its own log, and the lines that fail a request or make a report and record
// that in the request's outcome (Vesk_Request_Outcome). Kept out of the light headers: callers of
// the request builders read outcomes and need none of this. The scope's constructor and
// destructor are in Vesk_Client.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Error_Text.h"
#include "client/Vesk_Request_Outcome.h"
#include "wire/Vesk_Command_Enums.h"
#include "wire/Vesk_Connection.h"

// =================================================================================================
// The session's own log
// =================================================================================================

// While it lives, lines logged go to the session's own log (its memory ring and log file) and on to
// the log that was current before, the process's, unless that was the session's own already or the
// session's log is the console (the command line's, which is the process's log there). Several
// sessions in one process each keep their own lines this way.
struct Vesk_Client_Log_Scope {
    Vesk_Client *client = nullptr;
    Vesk_Current_Logger previous;
    bool forwards = false;
    bool is_installed = false;
    explicit Vesk_Client_Log_Scope(Vesk_Client *client);
    ~Vesk_Client_Log_Scope();
    Vesk_Client_Log_Scope(const Vesk_Client_Log_Scope &) = delete;
    Vesk_Client_Log_Scope &operator=(const Vesk_Client_Log_Scope &) = delete;
};

// =================================================================================================
// Lines about the connection
// =================================================================================================

// A log line about the session's connection: "[conn:<id>] <message>", or the message alone while
// the connection has no id.
template <typename... Args>
void vesk_client_log(Vesk_Log_Level level, const Vesk_Client *client, std::string_view format, const Args &...args) {
    vesk_connection_log(level, *client->connection, format, args...);
}

// The text of such a line; the arguments escaped as vesk_log escapes them.
template <typename... Args>
std::string vesk_client_conn_text(const Vesk_Client *client, std::string_view format, const Args &...args) {
    std::string message = vesk_print(format, Vesk_Log_Escaped<Args>{args}...);
    if (client->connection->id == 0) return message;
    return vesk_print("[conn:%] %", client->connection->id, message);
}

// Logs such a line at ERROR and fails the request the session works for with it.
template <typename... Args>
void vesk_client_log_fail(Vesk_Client *client, std::string_view format, const Args &...args) {
    std::string text = vesk_client_conn_text(client, format, args...);
    vesk_log_text(text, Vesk_Log_Level::ERROR);
    vesk_client_request_failed(client, vesk_client_current_request_id(client), Vesk_Command_Error::NONE, text);
}

// =================================================================================================
// Failures and reports of requests
// =================================================================================================

// Logs the failure at ERROR (arguments escaped, as vesk_log does) and fails the request with the
// same text.
template <typename... Args>
void vesk_client_fail_request(Vesk_Client *client, uint64_t request_id, Vesk_Command_Error error,
                              std::string_view format, const Args &...args) {
    std::string text = vesk_print(format, Vesk_Log_Escaped<Args>{args}...);
    vesk_log_text(text, Vesk_Log_Level::ERROR);
    vesk_client_request_failed(client, request_id, error, text);
}

// The same for the request the client works for now (`current_request_id`).
template <typename... Args>
void vesk_client_fail_current(Vesk_Client *client, std::string_view format, const Args &...args) {
    vesk_client_fail_request(client, vesk_client_current_request_id(client), Vesk_Command_Error::NONE, format, args...);
}

// Fails the request the client works for now with a refusal of the client's own (no server was
// asked): `format` says what was refused and what happened, `next` what to do (empty: the advice of
// `code`), and `code` follows in brackets (vesk_refusal_sentence). The outcome carries no error
// code, as it is no server's answer.
template <typename... Args>
void vesk_client_refuse_current(Vesk_Client *client, Vesk_Command_Error code, std::string_view next,
                                std::string_view format, const Args &...args) {
    std::string text = vesk_refusal_sentence(vesk_print(format, Vesk_Log_Escaped<Args>{args}...), next, code);
    vesk_log_text(text, Vesk_Log_Level::ERROR);
    vesk_client_request_failed(client, vesk_client_current_request_id(client), Vesk_Command_Error::NONE, text);
}

// vesk_client_report_text with a format whose arguments are escaped as vesk_log escapes them.
template <typename... Args>
void vesk_client_report(Vesk_Client *client, std::string_view format, const Args &...args) {
    vesk_client_report_text(client, vesk_print(format, Vesk_Log_Escaped<Args>{args}...));
}
