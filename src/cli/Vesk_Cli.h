// The command line: the dispatcher that picks the mode from the command word and starts it, every
// command's handler with its option checks, the help, usage and error texts, the option parsers
// shared by every command, the password prompt with the terminal's echo switched off, and the
// command-line mode's per-tick update. A handler whose options pass opens the run's client
// (Vesk_Cli_Client.h) and queues its work there; a failed command is reported as "Error: " with its
// message followed by the command's usage text.
//
// Exit statuses of a run that ends in the dispatcher: 0 after help, 2 for a usage or option error,
// 1 when the command could not do its work.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/Vesk_App.h"
#include "base/Vesk_Exit.h"
#include "client/Vesk_Client_Status.h"

// =================================================================================================
// Errors and the command-line state
// =================================================================================================

enum class Vesk_Cli_Error : uint16_t {
    NONE = 0,
    NO_ARGUMENTS = 1,
    INVALID_COMMAND = 2,
    INVALID_PORT = 3,
    INVALID_BOOL = 5,
    NO_OUTPUT = 6,
    INVALID_INT = 7,
    LOG_LEVEL_INVALID = 8,
    SERVER_INIT_REQUIRES_PATH = 10,
    SERVER_PATH_NOT_DIRECTORY = 11,
    SERVER_INIT_FAILED = 12,
    SERVER_INIT_DIRECTORY_NOT_EMPTY = 13,
    COULDNT_CONNECT_TO_SERVER = 20,
    NO_EMAIL = 30,
    NO_HOST = 31,
    PASSWORD_ABORT = 32,
    PASSWORD_TOO_LONG = 33,
    PASSWORD_INVALID = 34,
    PASSWORD_DOESNT_MATCH = 35,
    INVALID_EMAIL = 36,
    NO_EMAIL_OR_USERNAME = 37,
    NO_CLIENT = 40,
    NO_AUTH_TOKEN = 41,
    NO_WORKSPACE = 42,
    INVALID_WS_CL_ID = 43,
    MISSING_WS_CL_ID = 44,
    INVALID_ROLE = 60,
    NO_PROJECT_ID = 80,
    NO_PROJECT_NAME = 81,
    NO_PROJECT_WITH_ID = 82,
    NO_PROJECT_WITH_NAME = 83,
    NO_PROJECT_ID_OR_NAME = 84,
    INVALID_PROJECT_ID_OR_NAME = 85,
    NO_BRANCH_ID = 90,
    NO_BRANCH_NAME = 91,
    NO_BRANCH_WITH_ID = 92,
    NO_BRANCH_WITH_NAME = 93,
    NO_CHANGELIST_ID = 100,
    NO_WS_CL_WITH_ID = 101,
    INVALID_CHANGELIST_ID = 102,
    TAG_INVALID_NAME = 110,
    TAG_MISSING = 111,
};

// The executable's name in usage and help texts: the name it is built and installed under.
constexpr std::string_view VESK_CLI_EXECUTABLE_NAME = "vesk";
// Seconds a command-line run waits for its server without a byte from it before it fails.
constexpr double VESK_CLI_SERVER_TIME_LIMIT_SECONDS = 30;
constexpr int64_t VESK_MAX_PASSWORD_LENGTH = 128;

struct Vesk_Client;

// The state of the command-line mode: the run's one client (null until a command opens it) and the
// exit status the run ends with unless something worse happens.
struct Vesk_Cli {
    Vesk_Client *client = nullptr;
    int32_t exit_status = VESK_EXIT_SUCCESS;
    bool has_failed_request = false;  // a request of the run ended FAILED (or a command queued nothing)
    bool needs_login = false;         // the run's work needs the server
    bool was_logged_in = false;       // the run's client has been logged in
    bool tells_missing_branch = false;  // init: a workspace left on no branch is told how to choose one
};

// The arguments after the command word.
using Vesk_Cli_Params = std::span<const std::string>;

// =================================================================================================
// The dispatcher
// =================================================================================================

// A command's handler: checks its options and starts its work. `usage` is set on every path to the
// command's usage text (a constant, "%1" standing for the executable name).
using Vesk_Cli_Handler = Vesk_Cli_Error (*)(Vesk_Cli_Params params, std::string_view &usage);

// How a command's client is opened: watching the folder for changes, connecting to the server, and
// synchronising the administration data right after the login.
struct Vesk_Cli_Client_Options {
    bool watch_files = false;
    bool look_once = false;  // reconciles the files once at the start instead of watching them
    bool connect = false;
    bool sync = false;
};

struct Vesk_Cli_Command {
    std::string_view word;
    Vesk_Mode mode;
    Vesk_Cli_Handler handler;        // null for help
    Vesk_Cli_Client_Options client;  // for commands that open a client
};

// The entry of a lower-case command word; null for a word that names no command.
const Vesk_Cli_Command *vesk_cli_find_command(std::string_view word);

// Runs the command of the whole argument vector (program name first; the command word is
// lower-cased in place). True when the run is over without ticking, with its exit status in
// `exit_status`; false when the tick loop must run the chosen mode.
bool vesk_cli_handle_command(std::span<std::string> args, int32_t &exit_status);

// The exit status of a run that the dispatcher ends with `error`.
int32_t vesk_cli_error_exit_status(Vesk_Cli_Error error);

// The help text, and the message of an error ("" for NONE), in temporary storage.
std::string_view vesk_cli_help_tprint();
std::string_view vesk_cli_error_message_tprint(Vesk_Cli_Error error);

void vesk_cli_print_help();
// Prints "Error: <message>\n" to standard output; NONE prints nothing.
void vesk_cli_print_error(Vesk_Cli_Error error);

// The command-line mode's tick: true when the run is over. `update_time` is the seconds the
// client's update took.
bool vesk_cli_update(Vesk_Cli *cli, float delta_time, double &update_time);
// The end of a command-line run, whether it ticked or ended in the dispatcher: releases its client;
// the run's exit status.
int32_t vesk_cli_finish(Vesk_Cli *cli);

// =================================================================================================
// Command handlers
// =================================================================================================

Vesk_Cli_Error vesk_cli_handle_server(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_gui(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_init(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_switch_branch(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_get(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_get_latest(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_changes(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_commit(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_revert(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_cl_list(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_print(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_user_list(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_user_add(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_user_edit(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_user_reset_password(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_project_list(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_branch_list(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_branch_add(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_tag_list(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_tag_add(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_tag_remove(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_git_import(Vesk_Cli_Params params, std::string_view &usage);
Vesk_Cli_Error vesk_cli_handle_git_import_list(Vesk_Cli_Params params, std::string_view &usage);

// =================================================================================================
// Options
// =================================================================================================
// Options are pairs "-name value"; names match exactly; the first occurrence counts, and a name
// given as the last argument counts as absent. Values are views of the arguments.

// Text: true (found) with the value, or false with `default_value`.
bool vesk_cli_get_param(Vesk_Cli_Params params, std::string_view wanted, std::string_view default_value,
                        std::string_view &value);
// Integer: false for a value that is not a whole base-10 number (leading blanks and one sign
// allowed); then `value` is the default. An absent option or empty value is valid and not found.
bool vesk_cli_get_int_param(Vesk_Cli_Params params, std::string_view wanted, int64_t default_value, int64_t &value,
                            bool &found);
// Bool: "1", "yes", "true" and "0", "no", "false" in any letter case; any other word is invalid
// and gives false. An absent option or empty value is valid and not found.
bool vesk_cli_get_bool_param(Vesk_Cli_Params params, std::string_view wanted, bool default_value, bool &value,
                             bool &found);
// Host "host:port": the port is the digits after the first ':' (empty when anything else follows
// it); no ':' gives the default port; an absent option or empty value gives both defaults.
void vesk_cli_get_host_param(Vesk_Cli_Params params, std::string_view wanted, std::string_view default_host,
                             std::string_view default_port, std::string_view &host, std::string_view &port);

// Reads a whole base-10 integer: leading blanks, one sign (blanks may follow it), at least one
// digit, nothing after the digits, within s64.
bool vesk_cli_parse_int(std::string_view text, int64_t &value);

// =================================================================================================
// Password prompt
// =================================================================================================

// Reads a password from standard input with the terminal's echo off: the echo goes off and what was
// typed ahead is dropped before `prompt` is printed. Enter, line feed or the end of input end it;
// backspace removes the last byte; Ctrl-C (or a read interrupted by a shutdown signal) aborts. At
// most 128 bytes, at least 8. The echo is restored before returning, and a line feed is printed. A
// terminal whose echo cannot be switched off ends the process with status 1.
Vesk_Cli_Error vesk_cli_read_password_talloc(Vesk_Cli *cli, std::string_view prompt, std::string_view &password);

// The password part of the login step: prints "Password (min 8 characters):", reads one, and when
// `confirm` asks "Confirm Password:" for a second that must match.
Vesk_Cli_Error vesk_cli_ask_password_talloc(Vesk_Cli *cli, bool confirm, std::string_view &password);
