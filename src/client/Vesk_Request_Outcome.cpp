// The outcomes of a session's requests (see the header).
#include "client/Vesk_Request_Outcome.h"

#include <algorithm>

#include "base/Vesk_Log.h"
#include "client/Vesk_Client.h"
#include "wire/Vesk_Command_Enums.h"

// Both end states are final for the code below: a failure is not overwritten by a later one, nor
// by the request's normal end.
static bool outcome_has_ended(const Vesk_Request_Outcome &outcome) {
    return outcome.state == Vesk_Request_Outcome_State::DONE || outcome.state == Vesk_Request_Outcome_State::FAILED;
}

// Forgets an ended outcome nobody follows.
static void outcome_forget_if_unfollowed(Vesk_Client *client, uint64_t request_id) {
    std::vector<Vesk_Request_Outcome> &outcomes = client->request_outcomes.outcomes;
    auto it = std::find_if(outcomes.begin(), outcomes.end(),
                           [&](const Vesk_Request_Outcome &o) { return o.request_id == request_id; });
    // A followed outcome stays in the list after its end, until vesk_client_collect_outcome takes
    // it out.
    if (it == outcomes.end() || !outcome_has_ended(*it) || it->is_followed) return;
    outcomes.erase(it);
}

// The pointer goes into the vector itself, so it holds only until an outcome is added or erased.
// Id 0 stands for no request and gives null, which lets callers pass a missing parent or current
// request unchecked.
Vesk_Request_Outcome *vesk_client_get_outcome(Vesk_Client *client, uint64_t request_id) {
    if (request_id == 0) return nullptr;
    for (Vesk_Request_Outcome &outcome : client->request_outcomes.outcomes)
        if (outcome.request_id == request_id) return &outcome;
    return nullptr;
}

// Must come before the request ends: by then an unfollowed outcome has been erased, and this call
// does nothing.
void vesk_client_follow_request(Vesk_Client *client, uint64_t request_id) {
    if (Vesk_Request_Outcome *outcome = vesk_client_get_outcome(client, request_id)) outcome->is_followed = true;
}

// Applies to outcomes begun from now on; those already listed keep their own flag.
void vesk_client_follow_all_requests(Vesk_Client *client) { client->request_outcomes.follows_all = true; }

// Hands an ended outcome over once: it is moved out and its entry erased, so a second call with
// the same id returns false. False also covers a request still open, and `outcome` is then left
// untouched.
bool vesk_client_collect_outcome(Vesk_Client *client, uint64_t request_id, Vesk_Request_Outcome &outcome) {
    Vesk_Request_Outcome *found = vesk_client_get_outcome(client, request_id);
    if (!found || !outcome_has_ended(*found)) return false;
    outcome = std::move(*found);
    std::vector<Vesk_Request_Outcome> &outcomes = client->request_outcomes.outcomes;
    outcomes.erase(outcomes.begin() + (found - outcomes.data()));
    return true;
}

void vesk_client_request_failed(Vesk_Client *client, uint64_t request_id, Vesk_Command_Error error,
                                std::string_view message) {
    // Up the chain of requests made for one another; each fails once, with the first cause.
    for (int64_t depth = 0; request_id != 0 && depth < 64; depth++) {
        Vesk_Request_Outcome *outcome = vesk_client_get_outcome(client, request_id);
        // An ancestor that has already ended stops the walk, so nothing above it is marked by this
        // call.
        if (!outcome || outcome_has_ended(*outcome)) return;
        outcome->state = Vesk_Request_Outcome_State::FAILED;
        outcome->error = error;
        outcome->message = std::string(message);
        // If request 9 was made for 7 and 7 for 4, a failure of 9 marks 9, 7 and 4, then stops at
        // parent id 0.
        request_id = outcome->parent_id;
    }
}

uint64_t vesk_client_current_request_id(const Vesk_Client *client) { return client->request_queue.current_request_id; }

void vesk_client_request_set_result(Vesk_Client *client, uint64_t request_id, int64_t result_id) {
    if (Vesk_Request_Outcome *outcome = vesk_client_get_outcome(client, request_id)) outcome->result_id = result_id;
}

void vesk_client_request_add_rows(Vesk_Client *client, uint64_t request_id, std::string_view text) {
    Vesk_Request_Outcome *outcome = vesk_client_get_outcome(client, request_id);
    if (!outcome) return;
    // One closing newline ends the last row instead of starting another: "a\nb\n" gives the rows
    // "a" and "b", while "a\n\n" gives "a" and an empty row. Empty text still adds one empty row.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    for (;;) {
        size_t end = text.find('\n');
        outcome->rows.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// With no current request the id is 0, so no rows are kept and the text only goes to the log.
void vesk_client_report_text(Vesk_Client *client, std::string_view text) {
    vesk_client_request_add_rows(client, vesk_client_current_request_id(client), text);
    vesk_log_text_off_console(text, Vesk_Log_Level::INFO);
}

// =================================================================================================
// For the queue
// =================================================================================================

void vesk_request_outcome_begin(Vesk_Client *client, uint64_t request_id, Vesk_Queued_Request_Type type,
                                uint64_t parent_id) {
    Vesk_Request_Outcome outcome;
    outcome.request_id = request_id;
    outcome.type = type;
    outcome.parent_id = parent_id;
    outcome.is_followed = client->request_outcomes.follows_all;
    // May reallocate the list, which invalidates outcome pointers obtained earlier.
    client->request_outcomes.outcomes.push_back(std::move(outcome));
}

void vesk_request_outcome_set_parent(Vesk_Client *client, uint64_t request_id, uint64_t parent_id) {
    if (Vesk_Request_Outcome *outcome = vesk_client_get_outcome(client, request_id)) outcome->parent_id = parent_id;
}

void vesk_request_outcome_start(Vesk_Client *client, uint64_t request_id) {
    Vesk_Request_Outcome *outcome = vesk_client_get_outcome(client, request_id);
    // A request that failed before its first step keeps FAILED.
    if (outcome && outcome->state == Vesk_Request_Outcome_State::PENDING)
        outcome->state = Vesk_Request_Outcome_State::RUNNING;
}

void vesk_request_outcome_end(Vesk_Client *client, uint64_t request_id) {
    Vesk_Request_Outcome *outcome = vesk_client_get_outcome(client, request_id);
    if (!outcome) return;
    // Reaching the end without a recorded failure is what counts as success.
    if (!outcome_has_ended(*outcome)) outcome->state = Vesk_Request_Outcome_State::DONE;
    outcome_forget_if_unfollowed(client, request_id);
}

// Marks the open outcomes in place and erases none, so even unfollowed ones stay listed until
// vesk_request_outcome_end runs for them.
void vesk_client_fail_open_requests(Vesk_Client *client, std::string_view message) {
    for (Vesk_Request_Outcome &outcome : client->request_outcomes.outcomes) {
        if (outcome_has_ended(outcome)) continue;
        outcome.state = Vesk_Request_Outcome_State::FAILED;
        outcome.message = std::string(message);
    }
}
