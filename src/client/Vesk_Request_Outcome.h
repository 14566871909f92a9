// What became of a queued request, as data: whoever queued it (the command line, a window) reads its
// state, the error and message of its failure and the rows of a report from here, not from the log.
// This file owns the outcome record and its procedures; the queue (Vesk_Queued_Request) makes an
// outcome with every request and ends it.
//
// States of an outcome:
//   PENDING --its request reached the head of the queue--> RUNNING
//   RUNNING --its request left the queue--> DONE
//   PENDING or RUNNING --its work failed--> FAILED
// The work of a request is its step, the commands the step sent and the operations it started (a
// get, a shelve and commit, a revert, lock requests): they all run on its behalf
// (`current_request_id`), and the queue removes a request only once that work has ended, so DONE
// means all of it succeeded. A request made for another (by its step, or by a response handler
// working for it) fails that one too when it fails.
//
// An outcome that ended is forgotten at once unless it is followed: then it stays until its
// follower collects it.
//
// A light header: the callers' builders (Vesk_Client_Requests.h) include it. The templates that
// log a failure or a report and record it here are the client's own, in Vesk_Client_Log.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire/Vesk_Command_Enums.h"

struct Vesk_Client;
enum class Vesk_Queued_Request_Type : uint8_t;

enum class Vesk_Request_Outcome_State : uint8_t { PENDING = 0, RUNNING = 1, DONE = 2, FAILED = 3 };

struct Vesk_Request_Outcome {
    uint64_t request_id = 0;
    Vesk_Queued_Request_Type type{};
    Vesk_Request_Outcome_State state = Vesk_Request_Outcome_State::PENDING;
    Vesk_Command_Error error = Vesk_Command_Error::NONE;  // the server's refusal, when that was the cause
    std::string message;                                  // why it failed: the first failure's text
    std::vector<std::string> rows;                        // a report's lines, in order
    int64_t result_id = 0;                                // what the request made: a new changelist's id
    uint64_t parent_id = 0;                               // the request it was made for, 0 when none
    bool is_followed = false;                             // kept once ended, until collected
};

// The outcomes of one session's requests, in the order the requests were made.
struct Vesk_Request_Outcomes {
    std::vector<Vesk_Request_Outcome> outcomes;
    bool follows_all = false;  // every request is followed (the command line's run)
};

// ---- For the callers (the command line, the windows) ----

// The outcome of a request, or null when there is none (unknown id, or ended and forgotten).
Vesk_Request_Outcome *vesk_client_get_outcome(Vesk_Client *client, uint64_t request_id);
// Keeps the request's outcome once it ended, until it is collected. Nothing for an unknown id.
void vesk_client_follow_request(Vesk_Client *client, uint64_t request_id);
// Every request from now on is followed.
void vesk_client_follow_all_requests(Vesk_Client *client);
// True once the request's outcome has ended (DONE or FAILED): moves it into `outcome` and forgets
// it. False while it is pending or running, and for an unknown id.
bool vesk_client_collect_outcome(Vesk_Client *client, uint64_t request_id, Vesk_Request_Outcome &outcome);

// ---- For the client's code: failures and reports ----

// The request failed: the first failure's error and message are kept, and every request it was
// made for fails with the same message. Nothing for 0 or an outcome already gone; an outcome that
// has ended is not changed.
void vesk_client_request_failed(Vesk_Client *client, uint64_t request_id, Vesk_Command_Error error,
                                std::string_view message);
// The request the client works for now (`current_request_id`), 0 when none.
uint64_t vesk_client_current_request_id(const Vesk_Client *client);

// What the request made (a workspace changelist it created), for whoever follows it. Nothing for an
// unknown id.
void vesk_client_request_set_result(Vesk_Client *client, uint64_t request_id, int64_t result_id);

// Appends the lines of a report's text to the request's rows. Nothing for an unknown id.
void vesk_client_request_add_rows(Vesk_Client *client, uint64_t request_id, std::string_view text);

// A report of the request the client works for: the lines of `text` (composed by the program,
// values already escaped) become its rows and are logged at INFO, off the console, since whoever
// follows the request shows the rows.
void vesk_client_report_text(Vesk_Client *client, std::string_view text);

// ---- For the queue ----

// A pending outcome for a new request, made for `parent_id` (0: for nobody).
void vesk_request_outcome_begin(Vesk_Client *client, uint64_t request_id, Vesk_Queued_Request_Type type,
                                uint64_t parent_id);
// The request is part of the work of `parent_id` (a builder's preparatory request).
void vesk_request_outcome_set_parent(Vesk_Client *client, uint64_t request_id, uint64_t parent_id);
// The request started, and left the queue: RUNNING, and DONE unless it failed; an ended outcome
// nobody follows is forgotten.
void vesk_request_outcome_start(Vesk_Client *client, uint64_t request_id);
void vesk_request_outcome_end(Vesk_Client *client, uint64_t request_id);
// Fails every outcome that has not ended (the work it stood for can no longer be done).
void vesk_client_fail_open_requests(Vesk_Client *client, std::string_view message);
