// The command dispatcher, the help and error texts, every command's handler with its option checks,
// the option parsers, the command-line mode's tick and the password prompt.
#include "cli/Vesk_Cli.h"

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "App_Version.h"
#include "Dv_Types.h"
#include "app/Vesk_App.h"
#include "app/Vesk_Debug.h"
#include "base/Vesk_Exit.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"
#include "cli/Vesk_Cli_Client.h"
#include "cli/Vesk_Run.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Queued_Request.h"
#include "gui/Vesk_Gui.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "server/Vesk_Server.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_Tag.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Command_Enums.h"
#include "workspace/Vesk_Workspace.h"

// =================================================================================================
// Texts
// =================================================================================================

static void cli_write_stdout(std::string_view text) {
    // Written by length rather than as a C string or a format: the view need not end in a zero
    // byte, and a '%' in the text goes out as it is.
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushed at once because stdout holds text back until a newline on a terminal and until its
    // buffer fills in a pipe. The password prompt, for one, ends without a newline and would
    // otherwise stay unseen while the program waits for input.
    std::fflush(stdout);
}

// Texts with a value in them are built in temporary storage, the others are literals, so a caller
// treats the result as short-lived either way. The switch has no default: an enumerator without a
// case leaves it and reaches the numbered text at the end, and a compiler that warns about
// unhandled enumerators can point to the gap.
std::string_view vesk_cli_error_message_tprint(Vesk_Cli_Error error) {
    switch (error) {
    case Vesk_Cli_Error::NONE: return "";
    case Vesk_Cli_Error::NO_ARGUMENTS:
        // The '%' in front of "help" is the placeholder for the executable name, so the user reads
        // a command line that can be typed as it stands.
        return vesk_tprint("No arguments passed. If you need more information, try running:\n  % help\n",
                           VESK_CLI_EXECUTABLE_NAME);
    case Vesk_Cli_Error::INVALID_COMMAND:
        return vesk_tprint("Invalid command. For valid options run:\n  % help\n", VESK_CLI_EXECUTABLE_NAME);
    case Vesk_Cli_Error::INVALID_PORT: return "Invalid port.";
    case Vesk_Cli_Error::INVALID_BOOL: return "Invalid bool argument. Valid options are: true, yes, 1, false, no, and 0.";
    case Vesk_Cli_Error::NO_OUTPUT: return "No output file was passed.";
    case Vesk_Cli_Error::INVALID_INT: return "Invalid number.";
    case Vesk_Cli_Error::LOG_LEVEL_INVALID: return "Invalid log level.";
    case Vesk_Cli_Error::SERVER_INIT_REQUIRES_PATH: return "No repository root path.";
    case Vesk_Cli_Error::SERVER_PATH_NOT_DIRECTORY: return "Root path passed is not a directory.";
    case Vesk_Cli_Error::SERVER_INIT_FAILED: return "Server initialization failed.";
    case Vesk_Cli_Error::SERVER_INIT_DIRECTORY_NOT_EMPTY: return "Root path is not empty.";
    case Vesk_Cli_Error::COULDNT_CONNECT_TO_SERVER: return "Couldn't connect to server";
    case Vesk_Cli_Error::NO_EMAIL: return "No email.";
    case Vesk_Cli_Error::NO_HOST: return "No host";
    case Vesk_Cli_Error::PASSWORD_ABORT: return "User aborted.";
    case Vesk_Cli_Error::PASSWORD_TOO_LONG: return "Password too long";
    case Vesk_Cli_Error::PASSWORD_INVALID:
        return vesk_tprint("Password doesn't match requirements (min % characters).", VESK_MIN_PASSWORD_LENGTH);
    case Vesk_Cli_Error::PASSWORD_DOESNT_MATCH: return "Passwords don't match.";
    case Vesk_Cli_Error::INVALID_EMAIL: return "Email is invalid";
    case Vesk_Cli_Error::NO_EMAIL_OR_USERNAME: return "No email nor username passed.";
    case Vesk_Cli_Error::NO_CLIENT:
        return "No client setup, are you sure you're not using a command that requires a Workspace?";
    case Vesk_Cli_Error::NO_AUTH_TOKEN: return "No login token is saved for this server; log in again with your password.";
    case Vesk_Cli_Error::NO_WORKSPACE: return "No workspace in current working folder.";
    case Vesk_Cli_Error::INVALID_WS_CL_ID: return "Invalid changes id, it needs to be a integer >= 1.";
    case Vesk_Cli_Error::MISSING_WS_CL_ID: return "No workspace changelist id passed.";
    case Vesk_Cli_Error::INVALID_ROLE: return "Role is invalid. Valid options are normal, manager and admin.";
    case Vesk_Cli_Error::NO_PROJECT_ID: return "No project id.";
    case Vesk_Cli_Error::NO_PROJECT_NAME: return "No project name.";
    case Vesk_Cli_Error::NO_PROJECT_WITH_ID: return "No project with such id.";
    case Vesk_Cli_Error::NO_PROJECT_WITH_NAME: return "No project with such name.";
    case Vesk_Cli_Error::NO_PROJECT_ID_OR_NAME: return "No project id nor name passed.";
    case Vesk_Cli_Error::INVALID_PROJECT_ID_OR_NAME:
        return "Invalid project id / name. Project ids are numbers > 0 and names cannot start with a digit.";
    case Vesk_Cli_Error::NO_BRANCH_ID: return "No branch id.";
    case Vesk_Cli_Error::NO_BRANCH_NAME: return "No branch name.";
    case Vesk_Cli_Error::NO_BRANCH_WITH_ID: return "No branch with such id.";
    case Vesk_Cli_Error::NO_BRANCH_WITH_NAME: return "No branch with such name.";
    case Vesk_Cli_Error::NO_CHANGELIST_ID: return "No changelist id.";
    case Vesk_Cli_Error::NO_WS_CL_WITH_ID: return "No workspace changelist with this id.";
    case Vesk_Cli_Error::INVALID_CHANGELIST_ID: return "Invalid changelist id.";
    case Vesk_Cli_Error::TAG_INVALID_NAME:
        return "Invalid tag name. Tags cannot have the following names, since they are reserved for identifying "
               "changelists and some commands receive either a changelist id or tag name:\n"
               "\t- \"head\", \"latest\" nor \"current\" (i.e. reserved changelist identifiers)\n"
               "  - Changelist id (e.g. 12, 1000, 1.123, 3_444)\n"
               "  - Cannot start with '*' (e.g. *123, since it's a wildcard for changelist ids)\n";
    case Vesk_Cli_Error::TAG_MISSING: return "No tag name provided.";
    }
    // Reached with a value that has no case above. The cast to an integer is there to show the
    // enum's number, which can then be looked up in its declaration.
    return vesk_tprint("Unknown error %.", (int64_t)error);
}

void vesk_cli_print_error(Vesk_Cli_Error error) {
    if (error == Vesk_Cli_Error::NONE) return;
    // The message goes in as an argument, not as part of the format, so it is not scanned for
    // placeholders a second time. NONE has left above, which keeps a bare "Error: " line from
    // being printed for success.
    cli_write_stdout(vesk_tprint("Error: %\n", vesk_cli_error_message_tprint(error)));
}

// Sorts errors into two kinds: the work failed although the command was typed properly, or the
// command line itself was wrong. The dispatcher relies on this split, since it prints the usage
// text for the usage status and leaves it out for the failure status.
int32_t vesk_cli_error_exit_status(Vesk_Cli_Error error) {
    switch (error) {
    case Vesk_Cli_Error::NONE: return VESK_EXIT_SUCCESS;
    // The command's work failed: the options were fine.
    case Vesk_Cli_Error::SERVER_INIT_FAILED:
    case Vesk_Cli_Error::COULDNT_CONNECT_TO_SERVER:
    case Vesk_Cli_Error::PASSWORD_ABORT:
    case Vesk_Cli_Error::PASSWORD_TOO_LONG:
    case Vesk_Cli_Error::PASSWORD_INVALID:
    case Vesk_Cli_Error::PASSWORD_DOESNT_MATCH:
    case Vesk_Cli_Error::NO_CLIENT:
    case Vesk_Cli_Error::NO_AUTH_TOKEN:
    case Vesk_Cli_Error::NO_WORKSPACE:
    case Vesk_Cli_Error::NO_PROJECT_WITH_ID:
    case Vesk_Cli_Error::NO_PROJECT_WITH_NAME:
    case Vesk_Cli_Error::NO_BRANCH_WITH_ID:
    case Vesk_Cli_Error::NO_BRANCH_WITH_NAME: return VESK_EXIT_FAILURE;
    // A new enumerator lands here until it is given a case above, which makes it a usage error and
    // brings the usage text along. NO_WS_CL_WITH_ID takes this way too: a commit without an id
    // ends with the usage status even though the changelists are listed afterwards.
    default: return VESK_EXIT_USAGE;
    }
}

std::string_view vesk_cli_help_tprint() {
    // Only what this build does: git histories are imported by the windowed client's importer, to
    // which the command line's git-import and git-import-list point.
    static const char help[] =
        "Vesk Version: %1 (%2)\n\n"
        "Command-Line Arguments:\n"
        "  help           Prints this (also -h, --h, -help, --help)\n"
        "  server         Launches a Server\n"
        "  init           Initializes a workspace in the current directory\n"
        "  gui            Launches the windowed client [*]\n\n\n"
        "All the following commands are meant to be ran in a workspace:\n"
        "  user-list              Lists all the users in the current server [*]\n"
        "  user-add               Add a new user\n"
        "  user-edit              Edit an existing user\n"
        "  user-reset-password    Resets the password of users; each chooses a new one at their next login\n"
        "  project-list           Lists all the projects in current server [*]\n"
        "  branch-list            Lists all the branches of a specific project\n"
        "  branch-add             Add a new branch to a project\n"
        "  switch-branch          Switch this workspace to another branch\n"
        "  get                    Gets a changelist id (you can also pass it latest)\n"
        "  get-latest             Gets the latest changelist [*]\n"
        "  changes                Prints information about workspace changelists [*]\n"
        "  commit                 Commits a specific workspace changelist\n"
        "  revert                 Reverts the local changes of a workspace changelist, or of all of them\n"
        "  cl-list                Outputs to a file a list of committed changelists\n"
        "  print                  Prints information of a user, changelist or asset\n"
        "  tag-list               Lists the tags of the workspace's project, or of another one [*]\n"
        "  tag-add                Tags a changelist\n"
        "  tag-remove             Removes a tag\n"
        "  git-import             Disabled: import from git in the windowed client (Workspace > Import From Git)\n"
        "  git-import-list        Disabled: import from git in the windowed client (Workspace > Import From Git)\n\n\n"
        "[*] Commands that execute immediately as they don't require additional arguments.\n\n"
        "All commands that require arguments will give you more information if you call them.\n\n"
        "If you're not sure where to start, try running one of these:\n"
        "  %3 server\n"
        "  %3 init\n\n"
        "Keep in mind that all commands should be executed in the directory where you have / want to have an "
        "vesk workspace!\n\n";
    // Without a run the version falls back to a default-constructed one, so the help text can be
    // built before `vesk_run` is set.
    App_Version version = vesk_run ? vesk_run->app.version : App_Version{};
    // The order of the arguments is the numbering in the text: %1 the version, %2 the build's date
    // in UTC, %3 the executable name, which the text uses twice. A literal percent sign added to
    // the help would be taken for a placeholder.
    return vesk_tprint(help, app_version_tprint(version), vesk_date_tprint(vesk_time_get_build_time()),
                       VESK_CLI_EXECUTABLE_NAME);
}

// Prints to stdout directly, past the logger, so no log level or log prefix touches the help.
void vesk_cli_print_help() { cli_write_stdout(vesk_cli_help_tprint()); }

// =================================================================================================
// Usage texts
// =================================================================================================

static constexpr std::string_view USAGE_SERVER =
    "  %1 server -path <path> -port <port (default 9000)> -log_level <level (default info)> -allow_dv_upgrade <bool "
    "(default false)> -allow_non_empty_path <bool (default false)>\n\n"
    "Valid log levels are debug, info, warning and error. Keep in mind that this only affects what is printed to "
    "console, the logs always use debug.\n\n"
    "We require the path to be explicitly passed if the server is being initialized in order to prevent errors by "
    "just running the server in an empty folder.\n"
    "If the path is not passed, it will only run the server if it is already initialized in the current "
    "directory.\n\n"
    "In order to prevent errors, you also have to explicitly pass these 2 flags:\n"
    "  -allow_dv_upgrade:     If you're running a version of Vesk that has a newer data version, which will upgrade "
    "it;\n"
    "  -allow_non_empty_path: In case you have some extra files where you're trying to create the server;\n\n\n"
    "Note: Data version upgrades are irreversable, so make sure you first backup your server.\n";
// As in the other usage texts, %1 is the executable name. It is filled in when the dispatcher
// hands the text to the log as a format with that single argument, so a usage text can use no
// higher number, and a literal percent sign in it would be read as a placeholder.
static constexpr std::string_view USAGE_INIT =
    "  %1 init -email <email> -host <host:port (port default 9000)>\n\n"
    "If you're using it on an already initialized workspace, you can just pass the email or host parameter to update "
    "them.\n\n"
    "Note: If you're connecting to a server that doesn't have any users, you'll be automatically added as an admin "
    "user.\n";
static constexpr std::string_view USAGE_SWITCH_BRANCH =
    "  %1 switch-branch -project <project name/id> -branch <branch name/id>";
// The word "latest" travels as an ordinary -cl value. The get-latest command is this same command
// with that value filled in, so a change to how -cl is handled here reaches both.
static constexpr std::string_view USAGE_GET =
    "  %1 get -cl <changelist id / tag name>\n\nIf you want to get the latest changelist, you can use:\n"
    "  %1 get -cl latest\n";
static constexpr std::string_view USAGE_CHANGES =
    "  %1 changes -ws_cl <workspace changelist id (optional)> -limit <number (optional, default 0)>";
static constexpr std::string_view USAGE_COMMIT =
    "  %1 commit -ws_cl <workspace changelist id> -message <commit message (optional) -keep_locks <bool (default "
    "false)>\n\n"
    "To check current workpsace changelists use:\n  %1 changes\n\n"
    "If commit message is provided, it will override whatever message may already be in the workspace changelist.\n";
static constexpr std::string_view USAGE_REVERT =
    "  %1 revert -ws_cl <workspace changelist id>\n\nIf you want to revert all the workspace changelists, you can "
    "use:\n  %1 revert -ws_cl all\n";
static constexpr std::string_view USAGE_USER_ADD =
    "  %1 user-add -email <email> -username <username (optional)> -role <normal/manager/admin/inactive (default "
    "normal)>\n\n"
    "Role permissions:\n"
    "  - normal:   use version control;\n"
    "  - manager:  use version control, manage normal/manager users;\n"
    "  - admin:    use version control, manage all users, manage projects;\n"
    "  - inactive: cannot use version control anymore;\n";
static constexpr std::string_view USAGE_USER_EDIT =
    "  %1 user-edit -user <username/email> -new_email <email (optional)> -new_username <username (optional)> "
    "-new_role <normal/manager/admin/inactive (optional)>\n\n"
    "Role permissions:\n"
    "  - normal:   use version control;\n"
    "  - manager:  use version control, manage normal/manager users;\n"
    "  - admin:    use version control, manage all users, manage projects;\n"
    "  - inactive: cannot use version control;\n";
// The one command whose arguments are plain words and not option pairs: its handler passes the
// whole parameter list on, and each word names a user.
static constexpr std::string_view USAGE_USER_RESET_PASSWORD =
    "  %1 user-reset-password <user id / username / email> <user id / username / email (optional)> ...";
static constexpr std::string_view USAGE_BRANCH_ADD =
    "  %1 branch-add -project <project name/id> -name <branch name> -cl <root changelist id> -auto_switch <bool "
    "(default false)>";
static constexpr std::string_view USAGE_USER_LIST = "  %1 user-list";
static constexpr std::string_view USAGE_PROJECT_LIST = "  %1 project-list";
static constexpr std::string_view USAGE_BRANCH_LIST = "  %1 branch-list -project <project name/id>";
static constexpr std::string_view USAGE_TAG_LIST =
    "  %1 tag-list -project <project name/id (optional)> -cl <id (optional)>\n";
static constexpr std::string_view USAGE_TAG_ADD =
    "  %1 tag-add -name <tag name> -cl <changelist id> -project <project name/id (optional)> -allow_move <bool "
    "(default false)>\n";
static constexpr std::string_view USAGE_TAG_REMOVE = "  %1 tag-remove -name <tag name> -project <name/id (optional)>\n";
static constexpr std::string_view USAGE_CL_LIST =
    "  %1 cl-list -project <name/id> -from_cl <id (default 1)> -limit <number (default 0, no limit)> -git_format "
    "<bool (default false)> -output <file>";
// The three forms exclude each other. With several of them on one command line the handler takes
// -cl before -user and -user before -asset, whatever their order.
static constexpr std::string_view USAGE_PRINT =
    "  %1 print -cl <changelist id / tag name> -utc <bool (default false)> -offline <bool (default false)>\n"
    "  %1 print -user <user id / username / email> -offline <bool (default false)>\n"
    "  %1 print -asset <asset id / path> -offline <bool (default false)>\n";

// =================================================================================================
// The run's client
// =================================================================================================

namespace {
// Points into the static command table, or is null for an unknown word, in which case no handler
// runs. The dispatcher sets it before calling the handler, because opening the client reads the
// client options from this row. It is switched to the "changes" row when a commit without an id
// falls back to listing.
const Vesk_Cli_Command *cli_current_command = nullptr;  // the command being run
std::string_view cli_current_word;
}  // namespace

// A request the current command queued: a builder that refused (id 0, having said why) fails the
// run.
static void cli_queued(uint64_t request_id) {
    // The handler still returns NONE after a refusal, so the dispatcher prints no second error and
    // lets the run go on; this flag is the trace that the refusal leaves. It needs
    // `vesk_run->cli`, which exists in command-line mode and is created before the handler is
    // called.
    if (request_id == 0) vesk_run->cli->has_failed_request = true;
}

// The run's client for the current command, opened as its row of the command table says; null with
// the error that ends the command.
static Vesk_Client *cli_open_client(Vesk_Cli_Error &error) {
    // The options come from the table and not from the handler, so changing whether a command
    // watches files, connects or synchronises means changing its row. The print command is the
    // exception and builds its own.
    return vesk_cli_open_client(vesk_run->cli, cli_current_command->client, error);
}

// Opens the run's client and queues the command's work on it: the error that ends the command, or
// NONE.
template <typename Queue_Work>
static Vesk_Cli_Error cli_queue_work(Queue_Work queue_work) {
    // The callback runs right here, before this function returns, which is why the handlers'
    // lambdas may capture their local variables by reference. It must return the id of the request
    // it queued, with 0 for a refusal.
    Vesk_Cli_Error error = Vesk_Cli_Error::NONE;
    Vesk_Client *client = cli_open_client(error);
    // A null client means the error has been filled in by the opening, so the work is not queued
    // at all and the error goes straight back to the dispatcher.
    if (!client) return error;
    cli_queued(queue_work(client));
    return error;
}

// =================================================================================================
// Value rules used by the options checks
// =================================================================================================

// A whole base-10 number from 1024 to 65535.
static bool cli_is_valid_port(std::string_view port) {
    int64_t value = 0;
    // The parser runs first and leaves 0 behind on failure, so text that is no number is refused
    // without its value mattering. For instance "80" is refused, "9000" passes, and "70000" is
    // refused although it is a proper number.
    return vesk_cli_parse_int(port, value) && value >= 1024 && value <= 65535;
}

static std::string_view cli_to_lower_tprint(std::string_view text) {
    // The copy has exactly the text's length and no zero byte at its end, so it is to be used as a
    // view and not as a C string. Only A-Z change; the bytes of other letters, UTF-8 included,
    // stay as they are whatever the locale.
    char *out = (char *)vesk_talloc((int64_t)text.size());
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        out[i] = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
    }
    return {out, text.size()};
}

// =================================================================================================
// Options
// =================================================================================================

// The value text after the first `wanted`; false when absent or given as the last argument.
static bool cli_find_option(Vesk_Cli_Params params, std::string_view wanted, std::string_view &value) {
    for (size_t i = 0; i < params.size(); i++) {
        // Each argument is compared, values included, and the first match wins, so a repeated
        // option is ignored after its first use. A value that spells an option's name counts as
        // that option: in "-message -project -project 5" the project found is "-project", the word
        // after the first match.
        if (params[i] != wanted) continue;
        // A wanted option in last place ends the search as if it had not been given; `value` is
        // left untouched, and the callers rely on that to keep their default.
        if (i + 1 >= params.size()) return false;
        // The next word is the value whatever it looks like, a leading dash included: "-limit -5"
        // gives "-5", and "-message -keep_locks" gives the message "-keep_locks". The view points
        // into the parameter list and is valid for as long as that list is.
        value = params[i + 1];
        return true;
    }
    return false;
}

// Accepts spaces, one optional sign, more spaces and then decimal digits up to the end of the
// text: " - 12" gives -12, while "12 ", "1_000", "+" and the empty text are refused. `value` is
// written on success only, so a caller's default survives a failure.
bool vesk_cli_parse_int(std::string_view text, int64_t &value) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
        while (i < text.size() && text[i] == ' ') i++;
    }
    // Remembering where the digits start tells a bare sign or blank text from a number: if no
    // digit was read the position has not moved, and the text is refused instead of being taken as
    // 0.
    size_t digits_start = i;
    // Collected without a sign because the lowest int64 has a magnitude one larger than the
    // highest, which a signed variable could not hold on the way.
    uint64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        magnitude = magnitude * 10 + (uint64_t)(text[i] - '0');
        if (magnitude > (uint64_t)INT64_MAX + 1) return false;
    }
    if (i == digits_start || i != text.size()) return false;
    // The loop lets a magnitude of 2^63 through, for the sake of -9223372036854775808. Without a
    // minus sign the same digits do not fit an int64 and are refused here.
    if (!negative && magnitude > (uint64_t)INT64_MAX) return false;
    // The negation is done in unsigned arithmetic, where it wraps by definition. Negating after
    // the cast would overflow for 2^63, the magnitude of the lowest int64.
    value = negative ? (int64_t)(0 - magnitude) : (int64_t)magnitude;
    return true;
}

bool vesk_cli_get_param(Vesk_Cli_Params params, std::string_view wanted, std::string_view default_value,
                        std::string_view &value) {
    // The return value tells whether the option was given, not whether it holds text: an option
    // given with "" returns true with an empty value. Handlers that need text therefore test the
    // value for empty, and use the return value where the presence of the option is what counts.
    if (cli_find_option(params, wanted, value)) return true;
    value = default_value;
    return false;
}

bool vesk_cli_get_int_param(Vesk_Cli_Params params, std::string_view wanted, int64_t default_value, int64_t &value,
                            bool &found) {
    // Absent, last in the list and empty all count as "not given": the default stands and the call
    // succeeds. With text present `found` becomes true before parsing, so for "-limit abc" the
    // call returns false while `found` is true and `value` still holds the default.
    std::string_view text;
    value = default_value;
    found = false;
    if (!cli_find_option(params, wanted, text) || text.empty()) return true;
    found = true;
    int64_t parsed = 0;
    if (!vesk_cli_parse_int(text, parsed)) return false;
    value = parsed;
    return true;
}

bool vesk_cli_get_bool_param(Vesk_Cli_Params params, std::string_view wanted, bool default_value, bool &value,
                             bool &found) {
    std::string_view text;
    value = default_value;
    found = false;
    if (!cli_find_option(params, wanted, text) || text.empty()) return true;
    found = true;
    // Lower-cased first, so "YES" and "True" are taken like "yes" and "true".
    std::string_view word = cli_to_lower_tprint(text);
    if (word == "1" || word == "yes" || word == "true") {
        value = true;
        return true;
    }
    // This line also covers words that are no bool: `value` becomes false, even where the default
    // was true, and the return value alone tells "no" from "maybe".
    value = false;
    return word == "0" || word == "no" || word == "false";
}

void vesk_cli_get_host_param(Vesk_Cli_Params params, std::string_view wanted, std::string_view default_host,
                             std::string_view default_port, std::string_view &host, std::string_view &port) {
    std::string_view text;
    // Both defaults are set before anything is read, so an absent option gives both, and a host
    // without a colon replaces the host and keeps the default port.
    host = default_host;
    port = default_port;
    if (!cli_find_option(params, wanted, text) || text.empty()) return;
    size_t colon = text.find(':');
    // Cut at the first colon: "myhost:9100" gives "myhost" and "9100". Without a colon the
    // position is npos and the substring is the whole text.
    host = text.substr(0, colon);
    if (colon == std::string_view::npos) return;
    port = text.substr(colon + 1);
    for (char c : port) {
        if (c < '0' || c > '9') {
            // A port with a character other than a digit is emptied rather than replaced by the
            // default, so "myhost:91x0" does not quietly connect to the default port; the init
            // command turns the empty port into an error. "myhost:" ends up the same way, as
            // nothing follows its colon.
            port = {};
            return;
        }
    }
}

// The value of a bool option; a word that is not a bool counts as false.
static bool cli_get_bool(Vesk_Cli_Params params, std::string_view wanted, bool default_value) {
    bool value = false, found = false;
    // The result of the parse is dropped on purpose of the callers' rule that a bad word means
    // false. For flags that lift a check, such as -allow_non_empty_path, a misspelt value thus
    // leaves the check in place.
    vesk_cli_get_bool_param(params, wanted, default_value, value, found);
    return value;
}

// =================================================================================================
// The long-running modes: server and GUI
// =================================================================================================

static bool cli_is_directory(const std::string &path) {
    struct stat st;
    // `stat` follows symbolic links, so a link to a folder counts as a folder. A path that does
    // not exist, or the empty path, makes `stat` fail and gives false.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The visit procedure of the emptiness check: any entry makes the folder non-empty.
static void vesk_cli_flag_not_empty(bool &is_empty) { is_empty = false; }

// True when a listing of the folder itself finds no file and no folder; symbolic links do not count.
static bool cli_is_directory_empty(const std::string &path) {
    bool is_empty = true;
    DIR *dir = opendir(path.c_str());
    if (!dir) return true;
    while (dirent *entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        // A directory listing contains these two names even when the folder is empty, so they must
        // not count.
        if (name == "." || name == "..") continue;
        struct stat st;
        // `lstat` looks at the entry itself; `stat` would follow a link and never report one. The
        // name is joined to the path directly, so the path must end in a slash, which the server
        // handler sees to before calling. An entry that can no longer be examined still counts as
        // content.
        if (lstat((path + std::string(name)).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) continue;
        vesk_cli_flag_not_empty(is_empty);
    }
    closedir(dir);
    return is_empty;
}

// The checks run before the server object is made, so a wrong option leaves nothing to tear down.
// Their order decides which error the user sees when several options are wrong: the path first,
// then the port, then the emptiness of the folder, then the log level.
Vesk_Cli_Error vesk_cli_handle_server(Vesk_Cli_Params params, std::string_view &usage) {
    usage = USAGE_SERVER;
    std::string_view path_param, port, log_level_text;
    // Presence is recorded apart from the text: an empty path that was given is reported as not
    // being a directory, whereas leaving the option out selects the current directory.
    bool has_path = vesk_cli_get_param(params, "-path", "", path_param);
    vesk_cli_get_param(params, "-port", "", port);
    bool has_log_level = vesk_cli_get_param(params, "-log_level", "", log_level_text);
    bool allow_non_empty_path = cli_get_bool(params, "-allow_non_empty_path", false);
    bool allow_dv_upgrade = cli_get_bool(params, "-allow_dv_upgrade", false);
    cli_get_bool(params, "-built_in", false);

    std::string path;
    if (has_path) {
        path = std::string(path_param);
        if (!cli_is_directory(path)) return Vesk_Cli_Error::SERVER_PATH_NOT_DIRECTORY;
    } else {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return Vesk_Cli_Error::SERVER_INIT_REQUIRES_PATH;
        path = std::string(cwd) + "/";
        // Without -path the current directory is accepted only if it already holds a server.
        // Starting the command in some unrelated folder then ends with an error instead of a new
        // repository there.
        if (!vesk_is_server(path)) return Vesk_Cli_Error::SERVER_INIT_REQUIRES_PATH;
    }
    // An absent port is passed on empty rather than filled in here, and so skips the range check;
    // the server's init receives the empty text.
    if (!port.empty() && !cli_is_valid_port(port)) return Vesk_Cli_Error::INVALID_PORT;
    // The emptiness check appends file names straight to this path, so the separator has to be in
    // place before the next check. A path that ends in a separator is left alone to avoid doubling
    // it.
    if (!path.ends_with('/') && !path.ends_with('\\')) path.push_back('/');
    // A folder that already is a server is exempt, because its own files would make it look
    // non-empty. For a new one the flag is tested before the folder is listed, so the listing is
    // made only when its answer counts.
    if (!vesk_is_server(path) && !allow_non_empty_path && !cli_is_directory_empty(path))
        return Vesk_Cli_Error::SERVER_INIT_DIRECTORY_NOT_EMPTY;
    Vesk_Log_Level log_level = Vesk_Log_Level::INFO;
    // Tests presence and not text, so an empty -log_level is refused as an invalid level instead
    // of passing for INFO.
    if (has_log_level) {
        std::string_view level = cli_to_lower_tprint(log_level_text);
        if (level == "debug") log_level = Vesk_Log_Level::DEBUG;
        else if (level == "info") log_level = Vesk_Log_Level::INFO;
        else if (level == "warning") log_level = Vesk_Log_Level::WARN;
        else if (level == "error") log_level = Vesk_Log_Level::ERROR;
        else return Vesk_Cli_Error::LOG_LEVEL_INVALID;
    }
    vesk_run->server = new Vesk_Server();
    Vesk_Server &server = *vesk_run->server;
    // The level is handed over as a pointer so that "not given" stays distinguishable from an
    // explicit "info": null stands for the first, and the INFO set above serves just as an initial
    // value.
    if (!vesk_server_init(server, vesk_run->app.version, port, path, has_log_level ? &log_level : nullptr,
                          allow_dv_upgrade)) {
        vesk_server_deinit(server);
        return Vesk_Cli_Error::SERVER_INIT_FAILED;
    }
    // Test only: "-test_handshake_time_limit" and "-test_login_time_limit" (seconds) shorten the
    // time a peer has to finish the handshake and the login, so that the tests of peers that never
    // do need not wait out the real 20 s and 60 s. No user needs them; the usage text leaves them out.
    int64_t seconds = 0;
    bool found = false;
    if (vesk_cli_get_int_param(params, "-test_handshake_time_limit", 0, seconds, found) && found && seconds > 0)
        server.handshake_time_limit_seconds = seconds;
    if (vesk_cli_get_int_param(params, "-test_login_time_limit", 0, seconds, found) && found && seconds > 0)
        server.login_time_limit_seconds = seconds;
    return Vesk_Cli_Error::NONE;
}

// Runs in GUI mode, where `vesk_run->cli` is not created, so it must not use the helpers that open
// or queue on the run's client. Errors in its options do not stop it: the result is NONE and the
// window opens with what could be read.
Vesk_Cli_Error vesk_cli_handle_gui(Vesk_Cli_Params params, std::string_view &usage) {
    usage = "";
    std::string_view workspace, host, port, email;
    // Host and email are looked at only together with a workspace; given alone they are ignored,
    // and the connection override stays empty.
    if (vesk_cli_get_param(params, "-workspace", "", workspace)) {
        vesk_cli_get_host_param(params, "-host", "", "9000", host, port);
        vesk_cli_get_param(params, "-email", "", email);
    }
    bool offline = cli_get_bool(params, "-offline", false);
    // Test only: "-test_frame_description PATH" makes the GUI describe every frame it draws in a
    // JSON file, for the tests that drive it with real input. No user needs it; the usage leaves it
    // out.
    Vesk_Gui_Test_Options test;
    std::string_view frame_description;
    if (vesk_cli_get_param(params, "-test_frame_description", "", frame_description))
        test.frame_description_path.assign(frame_description);
    // Test only: "-test_add_tag_cl ID" opens the add-tag popup for that changelist once the current
    // workspace's project knows it, so that a story can reach the popup without first finding the
    // changelist's row and its context menu ("Add Tag...") on screen.
    int64_t add_tag_cl_id = 0;
    bool has_add_tag_cl = false;
    // The id is taken only if it is positive and fits 32 bits. Otherwise the test option keeps its
    // default, so the narrowing cast below cannot turn a large number into another changelist's
    // id.
    if (vesk_cli_get_int_param(params, "-test_add_tag_cl", 0, add_tag_cl_id, has_add_tag_cl) && has_add_tag_cl &&
        add_tag_cl_id > 0 && add_tag_cl_id <= UINT32_MAX)
        test.add_tag_cl_id = (uint32_t)add_tag_cl_id;
    // In command-line mode the dispatcher loads the logins before the handler runs. It does not do
    // so for the GUI, so the load belongs here, ahead of the window's init.
    vesk_app_load_login_db(&vesk_run->app);
    Vesk_Connection_Def connection_override;
    // The override is filled only when a host is known. An email given without a host is dropped
    // along with it.
    if (!host.empty()) connection_override = {"", std::string(host), std::string(port), std::string(email)};
    if (!test.frame_description_path.empty()) vesk_gui_test_frame_enable(test.frame_description_path);
    vesk_run->gui = vesk_gui_init(&vesk_run->app, workspace, connection_override, !offline, test);
    return Vesk_Cli_Error::NONE;
}

// =================================================================================================
// Workspace commands
// =================================================================================================

Vesk_Cli_Error vesk_cli_handle_init(Vesk_Cli_Params params, std::string_view &usage) {
    usage = USAGE_INIT;
    std::string_view email, name, host, port;
    vesk_cli_get_param(params, "-email", "", email);
    if (email.empty()) return Vesk_Cli_Error::NO_EMAIL;
    // The check also hands back a name through its second argument; user-add makes use of it, here
    // it is not needed.
    if (!vesk_is_valid_email(email, name)) return Vesk_Cli_Error::INVALID_EMAIL;
    vesk_cli_get_host_param(params, "-host", "", "9000", host, port);
    if (host.empty()) return Vesk_Cli_Error::NO_HOST;
    // An empty port comes from a -host value whose port part was missing after the colon or not
    // numeric. A -host without a colon has received "9000" by now and passes.
    if (port.empty() || !cli_is_valid_port(port)) return Vesk_Cli_Error::INVALID_PORT;
    bool built_in_server = cli_get_bool(params, "-built_in_server", false);
    // Opens no client through the usual helper: the options of the "init" row are handed to the
    // workspace setup, which takes over from here and returns the command's error.
    return vesk_cli_init_workspace(vesk_run->cli, cli_current_command->client, email, host, port, built_in_server);
}

Vesk_Cli_Error vesk_cli_handle_switch_branch(Vesk_Cli_Params params, std::string_view &usage) {
    usage = USAGE_SWITCH_BRANCH;
    std::string_view project, branch;
    vesk_cli_get_param(params, "-project", "", project);
    vesk_cli_get_param(params, "-branch", "", branch);
    // With both missing the general error is given, otherwise the one that names the missing
    // option. Either counts as a usage error, so the usage text follows.
    if (project.empty() && branch.empty()) return Vesk_Cli_Error::NO_ARGUMENTS;
    if (project.empty()) return Vesk_Cli_Error::NO_PROJECT_ID;
    if (branch.empty()) return Vesk_Cli_Error::NO_BRANCH_ID;
    return cli_queue_work([&](Vesk_Client *client) {
        return vesk_client_queue_switch_branch(client, project, branch);
    });
}

Vesk_Cli_Error vesk_cli_handle_get(Vesk_Cli_Params params, std::string_view &usage) {
    usage = USAGE_GET;
    std::string_view cl;
    vesk_cli_get_param(params, "-cl", "", cl);
    if (cl.empty()) return Vesk_Cli_Error::NO_CHANGELIST_ID;
    Vesk_Cli_Error error = Vesk_Cli_Error::NONE;
    // The project and branch are read from the client's workspace below, so the null test must
    // stay between the opening and the queueing.
    Vesk_Client *client = cli_open_client(error);
    if (!client) return error;
    // A workspace on no branch is told so by the get itself, once the sync had its say.
    cli_queued(vesk_client_queue_get(client, client->workspace->project_id, client->workspace->branch_id, cl));
    return error;
}

Vesk_Cli_Error vesk_cli_handle_get_latest(Vesk_Cli_Params, std::string_view &usage) {
    // Static, so that the views which the get handler takes from it outlive this call. The
    // command's own arguments are ignored, and since the current row is still the one of
    // get-latest, its client options apply.
    static const std::string latest[] = {"-cl", "latest"};
    return vesk_cli_handle_get(latest, usage);
}

Vesk_Cli_Error vesk_cli_handle_changes(Vesk_Cli_Params params, std::string_view &usage) {
    usage = USAGE_CHANGES;
    int64_t ws_cl_id = -1, limit = 0;
    bool found = false;
    // The default of -1 stands for "no changelist named", so leaving the option out and typing -1
    // come to the same. An unreadable id is an error, because silently listing something else
    // would mislead.
    if (!vesk_cli_get_int_param(params, "-ws_cl", -1, ws_cl_id, found)) return Vesk_Cli_Error::INVALID_WS_CL_ID;
    // An unreadable limit, unlike an unreadable id, does not end the command: it falls back to 0,
    // the documented default.
    if (!vesk_cli_get_int_param(params, "-limit", 0, limit, found)) limit = 0;
    return cli_queue_work([&](Vesk_Client *client) { return vesk_client_queue_changes(client, ws_cl_id, limit); });
}

Vesk_Cli_Error vesk_cli_handle_commit(Vesk_Cli_Params params, std::string_view &usage) {
    usage = USAGE_COMMIT;
    if (params.empty()) return Vesk_Cli_Error::NO_ARGUMENTS;
    int64_t ws_cl_id = 0;
    bool found = false;
    // The outcome is kept and judged after the other options, since two different errors depend on
    // it: no id at all, or an id that is wrong.
    bool valid = vesk_cli_get_int_param(params, "-ws_cl", 0, ws_cl_id, found);
    std::string_view message;
    vesk_cli_get_param(params, "-message", "", message);
    bool keep_locks = cli_get_bool(params, "-keep_locks", false);
    // This error has a special follow-up: the dispatcher answers it by listing the workspace
    // changelists so that the user can pick one. An unreadable id does not get that treatment,
    // because `found` is true for it.
    if (!found) return Vesk_Cli_Error::NO_WS_CL_WITH_ID;
    // Workspace changelists are numbered from 0, the default one.
    if (!valid || ws_cl_id < 0) return Vesk_Cli_Error::INVALID_WS_CL_ID;
    return cli_queue_work([&](Vesk_Client *client) {
        // The option speaks of keeping the locks while the request takes the opposite, hence the
        // negation: without -keep_locks the argument is true.
        return vesk_client_queue_commit(client, ws_cl_id, message, !keep_locks, 0, Vesk_Time{});
    });
}

Vesk_Cli_Error vesk_cli_handle_revert(Vesk_Cli_Params params, std::string_view &usage) {
    usage = USAGE_REVERT;
    std::string_view text;
    vesk_cli_get_param(params, "-ws_cl", "", text);
    if (text.empty()) return Vesk_Cli_Error::MISSING_WS_CL_ID;
    int64_t ws_cl_id = -1;
    // "all" is no number, so it comes out as -1 and is recognised by its text on the next line. A
    // typed "-1" gives the same number but not the word, and is refused there; a misspelling such
    // as "al" ends the same way.
    if (!vesk_cli_parse_int(text, ws_cl_id)) ws_cl_id = -1;
    // -1 is reserved for "all"; -2 also means every changelist, other negative ids name none.
    if (ws_cl_id == -1 && cli_to_lower_tprint(text) != "all") return Vesk_Cli_Error::INVALID_WS_CL_ID;
    if (ws_cl_id < -2) return Vesk_Cli_Error::INVALID_WS_CL_ID;
    // Nobody is asked first on the command line: what the revert throws away of the user's own
    // work is copied under ".vesk/" before.
    return cli_queue_work([&](Vesk_Client *client) { return vesk_client_queue_revert(client, ws_cl_id, true); });
}

// =================================================================================================
// Administration and query commands
// =================================================================================================

// A changelist id given as an integer option; false for a value that is no number or does not fit
// a changelist id.
static bool cli_get_cl_id_param(Vesk_Cli_Params params, std::string_view wanted, int64_t default_value,
                                uint32_t &cl_id) {
    int64_t value = default_value;
    bool found = false;
    if (!vesk_cli_get_int_param(params, wanted, default_value, value, found)) return false;
    // The range is checked on the 64-bit value before narrowing. A plain cast would turn
    // 4294967296 into 0 and 4294967297 into 1, another changelist's id. On failure `cl_id` keeps
    // what the caller put in it.
    if (value < 0 || value > (int64_t)UINT32_MAX) return false;
    cl_id = (uint32_t)value;
    return true;
}

// One of the four role words.
static bool cli_role_from_word(std::string_view word, Vesk_User_Role &role) {
    // Compares exactly and leaves `role` alone when the word is unknown, so the return value must
    // be tested before the role is used. A caller that wants to accept other cases lower-cases the
    // word first.
    if (word == "normal") role = Vesk_User_Role::NORMAL;
    else if (word == "manager") role = Vesk_User_Role::MANAGER;
    else if (word == "admin") role = Vesk_User_Role::ADMIN;
    else if (word == "inactive") role = Vesk_User_Role::INACTIVE;
    else return false;
    return true;
}

// A list printed once the administration data is up to date.
static Vesk_Cli_Error cli_start_list(Vesk_Client_Print_Mask print_mask, std::string_view project, uint32_t cl_id) {
    // The four list commands share this path and differ in the mask and the filters. An empty
    // project and a changelist id of 0 stand for "not given". The rows of these commands have
    // `sync` off because this request brings the data up to date itself; turning it on would do
    // the work twice.
    return cli_queue_work([&](Vesk_Client *client) {
        return vesk_client_queue_admin_log_sync(client, false, print_mask, project, cl_id);
    });
}

// The user a user command describes: id 0, no permissions.
static Vesk_User_Data cli_user_data(std::string_view email, std::string_view username, Vesk_User_Role role) {
    // Serves both adding and editing. In an edit an empty email or username is what the user gets
    // by leaving the option out, so the text is passed on as empty and not replaced here.
    Vesk_User_Data user;
    user.role = role;
    user.email = std::string(email);
    user.username = std::string(username);
    return user;
}

Vesk_Cli_Error vesk_cli_handle_user_list(Vesk_Cli_Params, std::string_view &usage) {
    usage = USAGE_USER_LIST;
    return cli_start_list(Vesk_Client_Print_Mask::USERS, "", 0);
}

Vesk_Cli_Error vesk_cli_handle_project_list(Vesk_Cli_Params, std::string_view &usage) {
    usage = USAGE_PROJECT_LIST;
    return cli_start_list(Vesk_Client_Print_Mask::PROJECTS, "", 0);
}

Vesk_Cli_Error vesk_cli_handle_branch_list(Vesk_Cli_Params params, std::string_view &usage) {
    usage = USAGE_BRANCH_LIST;
    std::string_view project;
    vesk_cli_get_param(params, "-project", "", project);
    // The project is mandatory here, unlike for tag-list, whose usage text calls it optional and
    // whose handler passes an empty one on.
    if (project.empty()) return Vesk_Cli_Error::NO_PROJECT_ID_OR_NAME;
    return cli_start_list(Vesk_Client_Print_Mask::BRANCHES, project, 0);
}

Vesk_Cli_Error vesk_cli_handle_tag_list(Vesk_Cli_Params params, std::string_view &usage) {
    usage = USAGE_TAG_LIST;
    std::string_view project;
    vesk_cli_get_param(params, "-project", "", project);
    uint32_t cl_id = 0;
    // An absent -cl yields 0, the same value that the other lists pass for "no changelist", so
    // "-cl 0" and no -cl mean the same.
    if (!cli_get_cl_id_param(params, "-cl", 0, cl_id)) return Vesk_Cli_Error::INVALID_CHANGELIST_ID;
    return cli_start_list(Vesk_Client_Print_Mask::TAGS, project, cl_id);
}

Vesk_Cli_Error vesk_cli_handle_user_add(Vesk_Cli_Params params, std::string_view &usage) {
    usage = USAGE_USER_ADD;
    std::string_view email, username, role_word, name;
    vesk_cli_get_param(params, "-email", "", email);
    vesk_cli_get_param(params, "-username", "", username);
    // The default word goes through the same lookup as a typed one, so leaving the option out
    // gives NORMAL. An empty -role is not replaced by it and is refused.
    vesk_cli_get_param(params, "-role", "normal", role_word);
    if (email.empty()) return Vesk_Cli_Error::NO_EMAIL;
    if (!vesk_is_valid_email(email, name)) return Vesk_Cli_Error::INVALID_EMAIL;
    // Falls back to the name that the email check returned, so this must come after that check.
    if (username.empty()) username = name;
    Vesk_User_Role role = Vesk_User_Role::NORMAL;
    if (!cli_role_from_word(role_word, role)) return Vesk_Cli_Error::INVALID_ROLE;
    return cli_queue_work([&](Vesk_Client *client) {
        return vesk_client_queue_user_add(client, cli_user_data(email, username, role));
    });
}

Vesk_Cli_Error vesk_cli_handle_user_edit(Vesk_Cli_Params params, std::string_view &usage) {
    usage = USAGE_USER_EDIT;
    std::string_view user, new_email, new_username, new_role, name;
    vesk_cli_get_param(params, "-user", "", user);
    vesk_cli_get_param(params, "-new_email", "", new_email);
    vesk_cli_get_param(params, "-new_username", "", new_username);
    // Presence decides whether the role is changed, so "-new_role" with an empty value is refused
    // as an invalid role instead of being ignored.
    bool change_role = vesk_cli_get_param(params, "-new_role", "", new_role);
    if (user.empty()) return Vesk_Cli_Error::NO_EMAIL_OR_USERNAME;
    if (!new_email.empty() && !vesk_is_valid_email(new_email, name)) return Vesk_Cli_Error::INVALID_EMAIL;
    // Without -new_role this NORMAL still travels in the user data. It is `change_role`, passed
    // beside it, that tells an unchanged role from a request for NORMAL; dropping the flag would
    // demote people on an edit of their email.
    Vesk_User_Role role = Vesk_User_Role::NORMAL;
    if (change_role && !cli_role_from_word(cli_to_lower_tprint(new_role), role)) return Vesk_Cli_Error::INVALID_ROLE;
    return cli_queue_work([&](Vesk_Client *client) {
        return vesk_client_queue_user_edit(client, user, cli_user_data(new_email, new_username, role), change_role);
    });
}

Vesk_Cli_Error vesk_cli_handle_user_reset_password(Vesk_Cli_Params params, std::string_view &usage) {
    usage = USAGE_USER_RESET_PASSWORD;
    // The parameter list goes over whole and unchecked: whether its words name existing users is
    // settled by the request and not here.
    return cli_queue_work([&](Vesk_Client *client) { return vesk_client_queue_user_reset_password(client, params); });
}

Vesk_Cli_Error vesk_cli_handle_branch_add(Vesk_Cli_Params params, std::string_view &usage) {
    usage = USAGE_BRANCH_ADD;
    if (params.empty()) return Vesk_Cli_Error::NO_ARGUMENTS;
    std::string_view project, name, cl;
    vesk_cli_get_param(params, "-project", "", project);
    vesk_cli_get_param(params, "-name", "", name);
    vesk_cli_get_param(params, "-cl", "", cl);
    bool auto_switch = cli_get_bool(params, "-auto_switch", false);
    if (project.empty()) return Vesk_Cli_Error::NO_PROJECT_ID_OR_NAME;
    if (name.empty()) return Vesk_Cli_Error::NO_BRANCH_NAME;
    if (cl.empty()) return Vesk_Cli_Error::NO_CHANGELIST_ID;
    // Converted by the changelist parser and not by the integer option, with 0 as its sign for "no
    // id". A branch therefore cannot be given the root 0 either.
    uint32_t root_cl_id = vesk_string_to_cl_id(cl);
    if (root_cl_id == 0) return Vesk_Cli_Error::INVALID_CHANGELIST_ID;
    return cli_queue_work([&](Vesk_Client *client) {
        return vesk_client_queue_branch_add(client, project, name, Vesk_Branch_State::ACTIVE, root_cl_id, auto_switch);
    });
}

Vesk_Cli_Error vesk_cli_handle_tag_add(Vesk_Cli_Params params, std::string_view &usage) {
    usage = USAGE_TAG_ADD;
    if (params.empty()) return Vesk_Cli_Error::NO_ARGUMENTS;
    std::string_view name, project;
    vesk_cli_get_param(params, "-name", "", name);
    vesk_cli_get_param(params, "-project", "", project);
    bool allow_move = cli_get_bool(params, "-allow_move", false);
    if (name.empty()) return Vesk_Cli_Error::TAG_MISSING;
    uint32_t cl_id = 0;
    // The id is read as an integer option, so a tag name or a word such as "latest" is not
    // accepted as the target, and neither is a number beyond 32 bits.
    if (!cli_get_cl_id_param(params, "-cl", 0, cl_id)) return Vesk_Cli_Error::INVALID_CHANGELIST_ID;
    // A tag that reads as a keyword or a changelist id would make a typed reference mean two things.
    if (!vesk_tag_name_is_valid(name)) return Vesk_Cli_Error::TAG_INVALID_NAME;
    return cli_queue_work([&](Vesk_Client *client) {
        return vesk_client_queue_tag_add(client, project, cl_id, name, allow_move);
    });
}

Vesk_Cli_Error vesk_cli_handle_tag_remove(Vesk_Cli_Params params, std::string_view &usage) {
    usage = USAGE_TAG_REMOVE;
    if (params.empty()) return Vesk_Cli_Error::NO_ARGUMENTS;
    std::string_view name, project;
    vesk_cli_get_param(params, "-name", "", name);
    vesk_cli_get_param(params, "-project", "", project);
    // The project may stay empty, as its usage text allows, and is passed on that way. The name
    // has no such fallback, so it is required before a client is opened.
    if (name.empty()) return Vesk_Cli_Error::TAG_MISSING;
    return cli_queue_work([&](Vesk_Client *client) { return vesk_client_queue_tag_remove(client, project, name); });
}

Vesk_Cli_Error vesk_cli_handle_cl_list(Vesk_Cli_Params params, std::string_view &usage) {
    usage = USAGE_CL_LIST;
    if (params.empty()) return Vesk_Cli_Error::NO_ARGUMENTS;
    std::string_view project, output;
    vesk_cli_get_param(params, "-project", "", project);
    vesk_cli_get_param(params, "-output", "", output);
    uint32_t from_cl_id = 1;
    int64_t limit = 0;
    bool found = false;
    // The results are stored and reported further down, so that with several mistakes the missing
    // project is named first, then the changelist id, then the limit and last the output file.
    bool from_cl_valid = cli_get_cl_id_param(params, "-from_cl", 1, from_cl_id);
    bool limit_valid = vesk_cli_get_int_param(params, "-limit", 0, limit, found);
    bool git_format = cli_get_bool(params, "-git_format", false);
    if (project.empty()) return Vesk_Cli_Error::NO_PROJECT_ID_OR_NAME;
    if (!from_cl_valid) return Vesk_Cli_Error::INVALID_CHANGELIST_ID;
    if (!limit_valid) return Vesk_Cli_Error::INVALID_INT;
    if (output.empty()) return Vesk_Cli_Error::NO_OUTPUT;
    return cli_queue_work([&](Vesk_Client *client) {
        return vesk_client_queue_cl_list(client, project, from_cl_id, limit, git_format, output);
    });
}

Vesk_Cli_Error vesk_cli_handle_print(Vesk_Cli_Params params, std::string_view &usage) {
    usage = USAGE_PRINT;
    if (params.empty()) return Vesk_Cli_Error::NO_ARGUMENTS;
    bool offline = cli_get_bool(params, "-offline", false);
    std::string_view cl, user, asset;
    // Each test is skipped once an earlier one has matched, so at most one of the three flags is
    // true and the choice at the end has a single meaning.
    bool is_cl = vesk_cli_get_param(params, "-cl", "", cl);
    bool is_user = !is_cl && vesk_cli_get_param(params, "-user", "", user);
    bool is_asset = !is_cl && !is_user && vesk_cli_get_param(params, "-asset", "", asset);
    // Options were passed, but none that says what to print, for example just "-offline yes", or
    // "-cl" as the last word with no value after it. Both end as if nothing had been asked.
    if (!is_cl && !is_user && !is_asset) return Vesk_Cli_Error::NO_ARGUMENTS;
    if (is_cl && cl.empty()) return Vesk_Cli_Error::NO_CHANGELIST_ID;
    // Offline, the report is made from what the workspace holds: nothing is watched or asked. A
    // changelist or a file may be only on a shelf of the workspace's changelists, which come with
    // its files.
    Vesk_Cli_Client_Options options;
    // Watching the files is left out for a user, whose report needs nothing from the workspace's
    // files.
    options.watch_files = (is_cl || is_asset) && !offline;
    options.connect = !offline;
    options.sync = !offline;
    Vesk_Cli_Error error = Vesk_Cli_Error::NONE;
    // Opened with the options built above instead of those of the command's row: that row holds
    // the empty options as a placeholder, and `cli_open_client` would open the client with neither
    // connection nor sync.
    Vesk_Client *client = vesk_cli_open_client(vesk_run->cli, options, error);
    if (!client) return error;
    if (is_cl)
        cli_queued(vesk_client_queue_print_cl(client, cl, cli_get_bool(params, "-utc", false), offline));
    else if (is_user)
        cli_queued(vesk_client_queue_print_user(client, user, offline));
    else
        cli_queued(vesk_client_queue_print_asset(client, asset, offline));
    return error;
}

Vesk_Cli_Error vesk_cli_handle_git_import(Vesk_Cli_Params, std::string_view &usage) {
    usage = "";
    // Returns NONE without having opened a client, so the dispatcher lets the run start and the
    // first tick ends it, with the success status.
    vesk_log(Vesk_Log_Level::INFO, "Currently the git-import cli command has been disabled for now. Please try using "
                                   "the importer via GUI, it's much better and easier to use.");
    return Vesk_Cli_Error::NONE;
}

Vesk_Cli_Error vesk_cli_handle_git_import_list(Vesk_Cli_Params, std::string_view &usage) {
    usage = "";
    vesk_log(Vesk_Log_Level::INFO, "Currently the git-import-list cli command has been disabled for now. Please try "
                                   "using the importer via GUI, it's much better and easier to use.");
    return Vesk_Cli_Error::NONE;
}

// =================================================================================================
// The dispatcher
// =================================================================================================

// What a command's client does besides its work.
constexpr Vesk_Cli_Client_Options CLI_NO_CLIENT = {};
// Works on the workspace's files: watches them and synchronises first.
constexpr Vesk_Cli_Client_Options CLI_WORKSPACE = {.watch_files = true, .connect = true, .sync = true};
// Reports on the workspace's files: looks at them once (nothing it does changes them, and what
// changes during the run would come after its report anyway) and synchronises first.
constexpr Vesk_Cli_Client_Options CLI_LOOK = {.watch_files = false, .look_once = true, .connect = true, .sync = true};
// Asks the server something, after synchronising the administration data.
constexpr Vesk_Cli_Client_Options CLI_ONLINE = {.watch_files = false, .connect = true, .sync = true};
// Lists what the administration data holds; the list request synchronises it itself.
constexpr Vesk_Cli_Client_Options CLI_LIST = {.watch_files = false, .connect = true, .sync = false};
// Makes or changes the workspace's settings; the connection is started by the command.
constexpr Vesk_Cli_Client_Options CLI_INIT = {.watch_files = false, .connect = false, .sync = true};

// Each row gives the typed word, the mode it runs in, its handler and what its client does. A null
// handler means "print the help". The words must be lower-case, because the dispatcher lower-cases
// what was typed before the lookup and the comparison is exact. The first matching row wins.
static const Vesk_Cli_Command cli_commands[] = {
    {"help", Vesk_Mode::CLI, nullptr, CLI_NO_CLIENT},
    {"-h", Vesk_Mode::CLI, nullptr, CLI_NO_CLIENT},
    {"--h", Vesk_Mode::CLI, nullptr, CLI_NO_CLIENT},
    {"-help", Vesk_Mode::CLI, nullptr, CLI_NO_CLIENT},
    {"--help", Vesk_Mode::CLI, nullptr, CLI_NO_CLIENT},
    {"gui", Vesk_Mode::GUI, vesk_cli_handle_gui, CLI_NO_CLIENT},
    {"server", Vesk_Mode::SERVER, vesk_cli_handle_server, CLI_NO_CLIENT},
    {"init", Vesk_Mode::CLI, vesk_cli_handle_init, CLI_INIT},
    {"switch-branch", Vesk_Mode::CLI, vesk_cli_handle_switch_branch, CLI_WORKSPACE},
    {"get", Vesk_Mode::CLI, vesk_cli_handle_get, CLI_WORKSPACE},
    {"get-latest", Vesk_Mode::CLI, vesk_cli_handle_get_latest, CLI_WORKSPACE},
    {"changes", Vesk_Mode::CLI, vesk_cli_handle_changes, CLI_LOOK},
    {"commit", Vesk_Mode::CLI, vesk_cli_handle_commit, CLI_WORKSPACE},
    {"revert", Vesk_Mode::CLI, vesk_cli_handle_revert, CLI_WORKSPACE},
    {"cl-list", Vesk_Mode::CLI, vesk_cli_handle_cl_list, CLI_WORKSPACE},
    // Its client depends on what is printed and on -offline.
    {"print", Vesk_Mode::CLI, vesk_cli_handle_print, CLI_NO_CLIENT},
    {"user-list", Vesk_Mode::CLI, vesk_cli_handle_user_list, CLI_LIST},
    {"user-add", Vesk_Mode::CLI, vesk_cli_handle_user_add, CLI_ONLINE},
    {"user-edit", Vesk_Mode::CLI, vesk_cli_handle_user_edit, CLI_ONLINE},
    {"user-reset-password", Vesk_Mode::CLI, vesk_cli_handle_user_reset_password, CLI_ONLINE},
    {"project-list", Vesk_Mode::CLI, vesk_cli_handle_project_list, CLI_LIST},
    {"branch-list", Vesk_Mode::CLI, vesk_cli_handle_branch_list, CLI_LIST},
    {"branch-add", Vesk_Mode::CLI, vesk_cli_handle_branch_add, CLI_ONLINE},
    {"tag-list", Vesk_Mode::CLI, vesk_cli_handle_tag_list, CLI_LIST},
    {"tag-add", Vesk_Mode::CLI, vesk_cli_handle_tag_add, CLI_ONLINE},
    {"tag-remove", Vesk_Mode::CLI, vesk_cli_handle_tag_remove, CLI_ONLINE},
    {"git-import", Vesk_Mode::CLI, vesk_cli_handle_git_import, CLI_NO_CLIENT},
    {"git-import-list", Vesk_Mode::CLI, vesk_cli_handle_git_import_list, CLI_NO_CLIENT},
};

// The result points into the static table, so it stays valid for the whole run and may be kept, as
// the dispatcher does.
const Vesk_Cli_Command *vesk_cli_find_command(std::string_view word) {
    for (const Vesk_Cli_Command &command : cli_commands)
        if (command.word == word) return &command;
    return nullptr;
}

// The value of an option anywhere in the whole argument vector.
static std::string_view cli_find_global_option(std::span<std::string> args, std::string_view wanted) {
    std::string_view value;
    // Searches from the program's name onwards, ahead of the split into command and parameters, so
    // the option is found before any handler runs. The view points into the argument vector and
    // not into the copied parameters.
    vesk_cli_get_param(Vesk_Cli_Params(args.data(), args.size()), wanted, "", value);
    return value;
}

// How long a run or the window waits for a silent server. Test only: "-test_server_time_limit" (seconds, anywhere
// in the arguments) shortens it, so that the tests of servers that never answer need not wait out
// the real 30 s; it never lengthens it. No user needs it; the usage texts leave it out.
static double cli_server_time_limit(std::span<std::string> args) {
    int64_t seconds = 0;
    std::string_view text = cli_find_global_option(args, "-test_server_time_limit");
    // The option is used only when it shortens the wait: 5 gives 5.0, while 0, a negative number,
    // unreadable text or anything from the real limit upwards leaves the real limit.
    if (!text.empty() && vesk_cli_parse_int(text, seconds) && seconds > 0 &&
        (double)seconds < VESK_CLI_SERVER_TIME_LIMIT_SECONDS)
        return (double)seconds;
    return VESK_CLI_SERVER_TIME_LIMIT_SECONDS;
}

// Finds the command, prepares what its mode needs, runs its handler and reports the error. True
// means that the process is finished and `exit_status` holds its result; false means that the
// chosen mode has been set up and is to be ticked. In command-line mode the final status then
// comes from `vesk_cli_finish`.
bool vesk_cli_handle_command(std::span<std::string> args, int32_t &exit_status) {
    exit_status = VESK_EXIT_SUCCESS;
    // Installed before anything else, so that messages from the steps below, the usage text among
    // them, go through the command line's logger.
    vesk_log_set_current_logger({cli_logger, nullptr});

    std::string gui_word = "gui";
    std::string *word = &gui_word;
    std::vector<std::string> params;
    if (args.size() < 2) {
        // Descriptor 0 is standard input. On a terminal someone typed the bare program name and
        // gets the hint to the help; otherwise the preset word "gui" stays in force with an empty
        // parameter list.
        if (isatty(0)) {
            vesk_cli_print_error(Vesk_Cli_Error::NO_ARGUMENTS);
            exit_status = VESK_EXIT_USAGE;
            return true;
        }
        // Started without a terminal (a desktop launcher): open the windowed client.
    } else {
        // Points at the argument itself, so the lower-casing below changes the vector in place and
        // "GET" finds "get". Option names and values are not touched: "-CL" is not recognised as
        // "-cl".
        word = &args[1];
        for (char &c : *word)
            if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        // The views that handlers take out of their options point into this local copy, so their
        // lifetime ends with this call.
        params.assign(args.begin() + 2, args.end());
    }
    cli_current_word = *word;

    const Vesk_Cli_Command *command = vesk_cli_find_command(*word);
    // Help leaves before preferences, logins or a client are set up, and with the success status
    // set at the top.
    if (command && !command->handler) {
        vesk_cli_print_help();
        return true;
    }
    cli_current_command = command;

    Vesk_App &app = vesk_run->app;
    // An unknown word is treated as a command-line run. It then passes through the same setup as a
    // real command before ending in INVALID_COMMAND.
    Vesk_Mode mode = command ? command->mode : Vesk_Mode::CLI;
    app.mode = mode;
    if (mode != Vesk_Mode::SERVER) {
        // The folder option is read from the whole argument vector because the preferences are
        // needed before the handler gets to look at its own options. Server mode skips this block
        // and so ignores -app_folder here.
        vesk_app_init_preferences(&app, cli_find_global_option(args, "-app_folder"));
        vesk_crash_set_dump_folder(vesk_print("%crashdumps/", app.app_data_path));
    }
    Vesk_Cli *cli = nullptr;
    if (mode == Vesk_Mode::CLI) {
        // Must exist before the handler runs: opening the client and recording a refused request
        // both go through `vesk_run->cli`. In the other modes the local `cli` stays null, which
        // the error handling below tests for.
        cli = vesk_run->cli = new Vesk_Cli();
        vesk_app_load_login_db(&app);
    }
    // The window gives up on a silent server as the command line does, then reconnects.
    if (mode != Vesk_Mode::SERVER) app.server_time_limit_seconds = cli_server_time_limit(args);

    std::string_view usage;
    Vesk_Cli_Error error =
        command ? command->handler(Vesk_Cli_Params(params.data(), params.size()), usage) : Vesk_Cli_Error::INVALID_COMMAND;

    // NONE means "started", not "done". The requests that a command queued are worked off in the
    // ticks that follow.
    if (error == Vesk_Cli_Error::NONE) return false;
    exit_status = vesk_cli_error_exit_status(error);
    // A connect that failed has said so already, naming the server and what to do.
    bool is_told = error == Vesk_Cli_Error::COULDNT_CONNECT_TO_SERVER && cli && cli->client &&
                   cli->client->times_failed_reconnection > 0;
    if (!is_told) vesk_cli_print_error(error);
    // The usage answers a usage error; a command whose work failed was used right.
    if (exit_status == VESK_EXIT_USAGE) vesk_log(Vesk_Log_Level::INFO, usage, VESK_CLI_EXECUTABLE_NAME);
    // Stored on the run as well, because the listing started below keeps the process going and
    // `vesk_cli_finish` reports the status from there.
    if (cli) cli->exit_status = exit_status;
    if (error == Vesk_Cli_Error::NO_WS_CL_WITH_ID && cli) {
        // Show the workspace changelists to choose from; the run ends once they are listed.
        std::string_view changes_usage;
        cli_current_word = "changes";
        // Switched before the handler is called, since the client is opened with the options of
        // the current row. Left on "commit", the listing would watch the workspace's files instead
        // of looking at them once.
        cli_current_command = vesk_cli_find_command("changes");
        // Called without parameters, so it lists with the defaults: no particular changelist and
        // limit 0. Its own error is not reported; whether a client came into being is what counts.
        vesk_cli_handle_changes({}, changes_usage);
        // With a client the run has to go on until the list is printed, so the result is false.
        // Without one there is nothing to tick and the process ends at once.
        return !cli->client;
    }
    return true;
}

// =================================================================================================
// The command-line mode's tick
// =================================================================================================

bool vesk_cli_update(Vesk_Cli *cli, float delta_time, double &update_time) {
    // Cleared first, so the caller gets a defined value on the early return too.
    update_time = 0;
    // A command that made no client (git-import) is done at the first tick.
    if (!cli || !cli->client) return true;
    // The client's update decides when the run is over; its true has the same meaning as the one
    // above.
    return vesk_cli_client_update(cli, delta_time, update_time);
}

int32_t vesk_cli_finish(Vesk_Cli *cli) {
    // In a run without the command-line mode there is no status to report, and success stands in
    // for it.
    if (!cli) return VESK_EXIT_SUCCESS;
    // Closes the client before the status is looked at below, so that a status set while finishing
    // is taken into account. The interruption then replaces success only and leaves a more
    // specific status as it was.
    vesk_cli_client_finish(cli);
    // An interrupted run did not finish its work.
    if (vesk_shutdown_is_requested() && cli->exit_status == VESK_EXIT_SUCCESS) cli->exit_status = VESK_EXIT_FAILURE;
    return cli->exit_status;
}

// =================================================================================================
// Password prompt
// =================================================================================================

// Why a run without a terminal cannot log in: a password is typed only where its echo can be
// turned off. After a reset (or at the first login) the server wants a new one.
static std::string_view cli_no_terminal_text_tprint(const Vesk_Cli *cli) {
    constexpr std::string_view NO_TERMINAL = "this run has no terminal to type it in with its echo off";
    // Null is allowed on both levels, for the run and for its client. Without a client there is no
    // server or email to name, so the first text does without them.
    const Vesk_Client *client = cli ? cli->client : nullptr;
    if (!client)
        return vesk_tprint("Reading the password failed: %. Run the command again in a terminal. [NO_AUTH_TOKEN]",
                           NO_TERMINAL);
    // The login state separates the two cases that need different advice: choosing a new password,
    // which the user does not have yet, and typing the existing one.
    if (client->login_state == Vesk_Login_State::INPUT_AND_CONFIRM_PASSWORD)
        return vesk_tprint("Logging in failed: the server %:% asks % for a new password (it was reset, or this is the "
                           "first login), and %. Run the command again in a terminal and choose the new password "
                           "there; later runs ask for none. [NO_AUTH_TOKEN]",
                           client->host, client->port, client->email, NO_TERMINAL);
    return vesk_tprint("Logging in failed: the server %:% asks % for the password, and %. Run the command again in a "
                       "terminal and type the password there; later runs ask for none. [NO_AUTH_TOKEN]",
                       client->host, client->port, client->email, NO_TERMINAL);
}

// Turns the terminal's echo off and drops what was typed before the prompt shows (it was shown as
// it was typed), then prints the prompt: nothing typed after the prompt appears is ever echoed.
Vesk_Cli_Error vesk_cli_read_password_talloc(Vesk_Cli *cli, std::string_view prompt, std::string_view &password) {
    // Holds exactly the maximum and has no room for a zero byte; the length is carried beside it
    // and in the returned view. Coming from temporary storage, it needs no release, and a caller
    // that keeps the password copies it.
    char *buffer = (char *)vesk_talloc(VESK_MAX_PASSWORD_LENGTH);
    int64_t length = 0;
    password = {};

    struct termios settings;
    int result = tcgetattr(0, &settings);
    if (result != 0) {
        // Taken right away, because the logging below may itself make system calls that overwrite
        // `errno`.
        int error_number = errno;
        // The text contains the host and the email, so it is passed as an argument under a plain
        // "%". Used as the format itself, a percent sign in it would be taken for a placeholder.
        vesk_log(Vesk_Log_Level::ERROR, "%", cli_no_terminal_text_tprint(cli));
        vesk_log(Vesk_Log_Level::DEBUG, "%\n", error_number);
        // Ends the process instead of returning an error, so callers see no result for a missing
        // terminal and need no handling for it.
        std::exit(VESK_EXIT_FAILURE);
    }
    struct termios silent = settings;
    // Clears the echo bit alone. Line editing stays as the terminal had it, so in the usual line
    // mode the terminal handles erasing and delivers the text at Enter.
    silent.c_lflag &= ~(tcflag_t)ECHO;
    // Whatever ends the process from here on puts the echo back first.
    vesk_crash_set_terminal_to_restore(&settings);
    // TCSAFLUSH discards input that has arrived but was not read, besides changing the setting. A
    // plain TCSANOW would let keys pressed too early slip into the password.
    result = tcsetattr(0, TCSAFLUSH, &silent);
    if (result != 0) {
        // The echo was not changed, so there is nothing to put back, and the pointer to the local
        // settings is withdrawn before the process exits.
        vesk_crash_set_terminal_to_restore(nullptr);
        vesk_log(Vesk_Log_Level::ERROR,
                 "Failed to set echo off in the terminal (error %). Without this your password would be visible, so "
                 "for security reasons we're aborting the login command.",
                 result);
        std::exit(VESK_EXIT_FAILURE);
    }
    cli_write_stdout(prompt);

    Vesk_Cli_Error error = Vesk_Cli_Error::NONE;
    for (;;) {
        // Ctrl+C may land before the read starts, or on another thread: the wait wakes now and then
        // to see the request rather than block on a read nobody will end.
        if (vesk_shutdown_is_requested()) {
            // Leaves by `break` rather than `return`, like the other exits from the loop, because
            // the terminal's echo is put back after it. A return from inside would leave the user
            // with a silent terminal.
            error = Vesk_Cli_Error::PASSWORD_ABORT;
            break;
        }
        pollfd ready = {0, POLLIN, 0};
        // Waits at most 100 milliseconds. A timeout gives 0 and a signal gives EINTR; both go back
        // to the top, where the shutdown request is tested, so an interruption is noticed within
        // about a tenth of a second.
        int polled = poll(&ready, 1, 100);
        if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
        char c = 0;
        // Reads the descriptor byte by byte and not through stdio, whose buffer could swallow
        // input that `poll` then no longer reports. A failed `poll` is folded into the same
        // negative result as a failed read.
        ssize_t n = polled < 0 ? -1 : read(0, &c, 1);
        // Byte 3 is what Ctrl+C sends when the terminal passes it on as input instead of turning
        // it into a signal, so both ways of pressing it abort.
        if (n < 0 || c == 3) {
            error = Vesk_Cli_Error::PASSWORD_ABORT;
            break;
        }
        // The end of the input counts like Enter: what was typed so far is taken, and the minimum
        // length below decides whether it will do.
        if (n == 0 || c == '\r' || c == '\n') break;
        if (c == 8) {
            // Byte 8 is the ASCII backspace. It takes back one byte and does nothing at the start,
            // where the length would otherwise become negative.
            if (length > 0) length--;
            continue;
        }
        // Tested before the write, so the buffer is not overrun. A password of exactly the maximum
        // length is accepted, since Enter is handled above; it is the next byte that makes it too
        // long.
        if (length == VESK_MAX_PASSWORD_LENGTH) {
            error = Vesk_Cli_Error::PASSWORD_TOO_LONG;
            break;
        }
        buffer[length++] = c;
    }
    // Judged only if nothing else went wrong, so an abort after two keys is reported as an abort
    // and not as a short password. The length counts bytes, so a letter that takes two bytes in
    // UTF-8 counts twice.
    if (error == Vesk_Cli_Error::NONE && length < VESK_MIN_PASSWORD_LENGTH) error = Vesk_Cli_Error::PASSWORD_INVALID;

    // Runs for success and for each error out of the loop. TCSANOW applies at once and, unlike the
    // call before the prompt, discards no input.
    result = tcsetattr(0, TCSANOW, &settings);
    if (result != 0) {
        vesk_log(Vesk_Log_Level::WARN,
                 "Failed to put back echo in the terminal (error %)! This shouldn't happen since we just successfully "
                 "changed it before. Try to run 'stty echo' after Vesk is finished to bring back terminal typing echo.",
                 result);
    }
    // The registered settings are a local variable, so the pointer has to be withdrawn before this
    // function returns. It comes after the restore, which keeps a crash in between covered.
    vesk_crash_set_terminal_to_restore(nullptr);
    // The user's Enter was not echoed, so the cursor still stands behind the prompt and the next
    // output would continue on that line.
    cli_write_stdout("\n");
    // Set on errors too, with whatever had been typed, so a caller has to look at the error before
    // using it.
    password = {buffer, (size_t)length};
    return error;
}

Vesk_Cli_Error vesk_cli_ask_password_talloc(Vesk_Cli *cli, bool confirm, std::string_view &password) {
    // Stays empty on each error path, a mismatch included; the typed text is handed out only after
    // the checks have passed.
    password = {};
    std::string_view first;
    Vesk_Cli_Error error =
        vesk_cli_read_password_talloc(cli, vesk_tprint("Password (min % characters):", VESK_MIN_PASSWORD_LENGTH), first);
    if (error != Vesk_Cli_Error::NONE) return error;
    if (confirm) {
        std::string_view second;
        // The second reading gets its own temporary buffer, so `first` is still intact for the
        // comparison. That holds as long as the temporary storage is not reset between the two
        // prompts.
        error = vesk_cli_read_password_talloc(cli, "Confirm Password:", second);
        if (error != Vesk_Cli_Error::NONE) return error;
        // A byte-for-byte comparison of text that has passed the length checks on both sides.
        // There is no second try here: the caller receives the error and decides.
        if (first != second) return Vesk_Cli_Error::PASSWORD_DOESNT_MATCH;
    }
    password = first;
    return Vesk_Cli_Error::NONE;
}
