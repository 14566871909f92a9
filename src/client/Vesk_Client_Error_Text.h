// What a person reads when the server refuses a request: for every error code one clause saying what
// happened and one sentence saying what to do next, and for every command the work it was doing.
// The client logs a refusal as one sentence built from them, the files it concerns where the
// client knows them, and the code in brackets after it:
//   "<work> failed[ (<files>)]: <what happened>. <what to do> [<CODE>]"
// A refusal of the client's own, which no server was asked about, takes the same form:
//   "<what was refused and what happened>. <what to do> [<CODE>]"
// A light header: it names only the command and error enumerations.
#pragma once

#include <string>
#include <string_view>

#include "wire/Vesk_Command_Enums.h"

struct Vesk_Command_Error_Text {
    std::string_view what;  // what happened: a clause, lower case, no final full stop
    std::string_view next;  // what to do: a sentence
};

// The text of an error code; both parts empty for NONE and for a value that is no error code.
Vesk_Command_Error_Text vesk_command_error_text(Vesk_Command_Error error);
// The work a command does, as the subject of the sentence ("The commit"); empty for a value that is
// no command.
std::string_view vesk_command_work_text(Vesk_Command_Type type);
// The sentence of a refusal of `type` with `error`; `files` (may be empty) names what it concerns.
std::string vesk_command_error_sentence(Vesk_Command_Type type, Vesk_Command_Error error, std::string_view files);
// The sentence of a refusal of the client's own: `what` says what was refused and what happened (a
// full stop is added unless it ends with one), `next` what to do (empty: the advice of `error`),
// and `error` follows in brackets unless it is NONE.
std::string vesk_refusal_sentence(std::string_view what, std::string_view next, Vesk_Command_Error error);
