// Following a window's queued request to its end (see the header), and the sentences of the
// server's refusals that a window shows.
#include "gui/Vesk_Gui_Request.h"

#include "base/Vesk_Print.h"
#include "client/Vesk_Client_Requests.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"

// Carries one request from its id to DONE or FAILED, with all progress held in the caller's
// record. Starting overwrites the record and has the client follow the id; each poll then looks at
// the outcome and, once it is neither pending nor running, collects it and turns it into a state,
// a result id and a failure message. Later polls return the stored state without asking the
// client, so the failure line can be drawn from the record alone.
void vesk_gui_request_start(Vesk_Gui_Request &request, Vesk_Client *client, uint64_t id, std::string_view refusal) {
    request = {};
    request.id = id;
    if (id == 0) {
        request.state = Vesk_Gui_Request_State::FAILED;
        request.message.assign(refusal);
        request.has_just_ended = true;
        return;
    }
    request.state = Vesk_Gui_Request_State::PENDING;
    vesk_client_follow_request(client, id);
}

Vesk_Gui_Request_State vesk_gui_request_poll(Vesk_Gui_Request &request, Vesk_Client *client) {
    // Cleared before the state check so that the flag lasts for one poll: the poll after an ending
    // returns the same DONE or FAILED with it false.
    request.has_just_ended = false;
    if (request.state != Vesk_Gui_Request_State::PENDING) return request.state;
    Vesk_Request_Outcome *outcome = vesk_client_get_outcome(client, request.id);
    if (!outcome) {
        // Forgotten: a session that ended, or a request that never was.
        request.state = Vesk_Gui_Request_State::FAILED;
        request.message = "The request was dropped before it ended.";
        request.has_just_ended = true;
        return request.state;
    }
    if (outcome->state == Vesk_Request_Outcome_State::PENDING || outcome->state == Vesk_Request_Outcome_State::RUNNING)
        return request.state;
    // From here on only the collected `ended` is read, so nothing depends on the `outcome` pointer
    // after the collect call.
    Vesk_Request_Outcome ended;
    vesk_client_collect_outcome(client, request.id, ended);
    request.has_just_ended = true;
    // Copied before the branch, so a failed request carries the outcome's result id too.
    request.result_id = ended.result_id;
    if (ended.state == Vesk_Request_Outcome_State::FAILED) {
        request.state = Vesk_Gui_Request_State::FAILED;
        request.error = ended.error;
        request.message = vesk_gui_request_failure_text(ended.error, ended.message);
    } else {
        request.state = Vesk_Gui_Request_State::DONE;
    }
    return request.state;
}

bool vesk_gui_request_is_pending(const Vesk_Gui_Request &request) {
    return request.state == Vesk_Gui_Request_State::PENDING;
}

// Resets only the record and does not tell the client. The id is lost with it, so a later poll
// returns NONE.
void vesk_gui_request_clear(Vesk_Gui_Request &request) { request = {}; }

std::string vesk_gui_request_failure_text(Vesk_Command_Error error, std::string_view message) {
    using E = Vesk_Command_Error;
    std::string_view sentence;
    switch (error) {
    // Returns directly to skip the "Server refused" prefix, since no refusal code was given: a
    // message "disk full" is shown as just "disk full".
    case E::NONE: return message.empty() ? std::string("The request failed; see the Log.") : std::string(message);
    case E::PROJECT_EXISTING_NAME: sentence = "A project of that name exists already."; break;
    case E::PROJECT_INVALID_NAME: sentence = "That is not a valid project name."; break;
    case E::BRANCH_EXISTING_NAME: sentence = "A branch of that name exists already."; break;
    case E::BRANCH_INVALID_NAME: sentence = "That is not a valid branch name."; break;
    case E::BRANCH_CANNOT_BE_UNDELETED: sentence = "A deleted branch cannot be brought back."; break;
    case E::USER_EMAIL_ALREADY_EXISTS: sentence = "A user with that e-mail address exists already."; break;
    case E::USER_USERNAME_ALREADY_EXISTS: sentence = "A user with that user name exists already."; break;
    case E::USER_INVALID_EMAIL: sentence = "That is not a valid e-mail address."; break;
    case E::USER_INVALID_USERNAME: sentence = "That is not a valid user name."; break;
    case E::USER_REQUIRE_ONE_ADMIN: sentence = "The server needs at least one administrator."; break;
    case E::TAG_EXISTING_NAME: sentence = "A tag of that name exists already."; break;
    case E::TAG_INVALID_NAME: sentence = "That is not a valid tag name."; break;
    case E::NO_PERMISSION: sentence = "You are not allowed to do this."; break;
    case E::COMMIT_NEEDS_TO_GET_LATEST: sentence = "Some files have a newer version: get the latest first."; break;
    case E::COMMIT_LOCKED_BY_ANOTHER: sentence = "Another user holds the lock of a file of it."; break;
    // A code with no sentence here leaves `sentence` empty, and the server's own message is shown
    // after the prefix instead.
    default: break;
    }
    if (!sentence.empty()) return vesk_print("Server refused the request: %", sentence);
    return vesk_print("Server refused the request: %", message);
}

void vesk_gui_request_failure_line(const Vesk_Gui_Request &request) {
    // Lets a window call this every frame, whatever state the request is in.
    if (request.state != Vesk_Gui_Request_State::FAILED) return;
    vesk_gui_error_text(request.message);
    vesk_gui_test_item("refused", request.message);
}
