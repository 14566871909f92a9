// Black-box tests of the command line: the real `vesk` executable is started with a private HOME
// and working folder, and its output and exit status are checked. Help, every command's usage
// text after an option error, the error messages, the exit statuses (0 done, 1 failed, 2 usage),
// the app data folder and its "preferences.ini", and the start without a command word, both from
// a terminal (a pseudo-terminal) and from a pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Assert_Test_Helpers.h"
#include "Test_Cli.h"
#include "Test_Files.h"
#include "Test_Process.h"
#include "cli/Vesk_Cli.h"
#include "app/Vesk_Debug.h"

namespace fs = std::filesystem;

namespace {

using Run_Result = vesk_test::Cli_Run_Result;

using vesk_test::wait_exit_status;

// Starts the executable with `args` (after the program name), HOME and the working folder set.
// Standard input is /dev/null, or a pseudo-terminal that is also the controlling terminal and
// the output when `terminal` is set. No run may print a failure report (a sanitizer's, a failed
// assertion's).
Run_Result run_vesk(const std::vector<std::string> &args, const std::string &home, const std::string &cwd,
                    bool terminal = false) {
    vesk_test::Cli_Run_Options options;
    options.home = home;
    options.cwd = cwd;
    options.terminal = terminal;
    options.seconds = 30;
    Run_Result r = vesk_test::run_cli(args, options);
    EXPECT_NO_FAILURE_REPORT(r.out);
    return r;
}

using vesk_test::mode_of;
using vesk_test::read_file;
using vesk_test::write_file;

// Fills in a usage text the way the program prints it: every "%1" becomes "vesk" and the rest is
// copied unchanged, so "  %1 get -cl" turns into "  vesk get -cl". A '%' followed by something
// else, or one that ends the text, stays as it is.
std::string with_name(std::string_view usage) {
    std::string out;
    for (size_t i = 0; i < usage.size(); i++) {
        // The bound comes before the look at the next character, because a string_view need not
        // have anything readable after its end.
        if (usage[i] == '%' && i + 1 < usage.size() && usage[i + 1] == '1') {
            out += "vesk";
            // Skips the '1' as well; the loop's own increment covers just the '%'.
            i++;
        } else {
            out.push_back(usage[i]);
        }
    }
    return out;
}

// What a failed command prints: the error line, then the usage text line by line.
std::string error_output(std::string_view message, std::string_view usage) {
    // One line feed ends the message and the usage gets one at its end if it has none:
    // SWITCH_BRANCH_USAGE is given one, GET_USAGE already has it. A message that itself ends in a
    // line feed therefore leaves a blank line before the usage.
    std::string text = "Error: " + std::string(message) + "\n" + with_name(usage);
    if (usage.empty() || !usage.ends_with('\n')) text += "\n";
    return text;
}

// ---- The command texts, as users see them ----

const char *const HELP_AFTER_FIRST_LINE =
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
    "  vesk server\n"
    "  vesk init\n\n"
    "Keep in mind that all commands should be executed in the directory where you have / want to have an vesk "
    "workspace!\n\n";

// The server's usage is held in two pieces, its beginning and its end. The test checks the output
// with starts_with and ends_with, so whatever the program prints between the two is not compared.
const char *const SERVER_USAGE_START =
    "  %1 server -path <path> -port <port (default 9000)> -log_level <level (default info)> -allow_dv_upgrade <bool "
    "(default false)> -allow_non_empty_path <bool (default false)>\n\n";
const char *const SERVER_USAGE_END =
    " Keep in mind that this only affects what is printed to console, the logs always use debug.\n\n"
    "We require the path to be explicitly passed if the server is being initialized in order to prevent errors by "
    "just running the server in an empty folder.\n"
    "If the path is not passed, it will only run the server if it is already initialized in the current "
    "directory.\n\n"
    "In order to prevent errors, you also have to explicitly pass these 2 flags:\n"
    "  -allow_dv_upgrade:     If you're running a version of Vesk that has a newer data version, which will upgrade "
    "it;\n"
    "  -allow_non_empty_path: In case you have some extra files where you're trying to create the server;\n\n\n"
    "Note: Data version upgrades are irreversable, so make sure you first backup your server.\n";
// This text and those below are compared byte for byte once "%1" is filled in, so a change to the
// program's wording, spacing or line ends has to be made here too.
const char *const INIT_USAGE =
    "  %1 init -email <email> -host <host:port (port default 9000)>\n\nIf you're using it on an already initialized "
    "workspace, you can just pass the email or host parameter to update them.\n\nNote: If you're connecting to a "
    "server that doesn't have any users, you'll be automatically added as an admin user.\n";
const char *const SWITCH_BRANCH_USAGE = "  %1 switch-branch -project <project name/id> -branch <branch name/id>";
const char *const GET_USAGE =
    "  %1 get -cl <changelist id / tag name>\n\nIf you want to get the latest changelist, you can use:\n  %1 get -cl "
    "latest\n";
const char *const CHANGES_USAGE =
    "  %1 changes -ws_cl <workspace changelist id (optional)> -limit <number (optional, default 0)>";
const char *const COMMIT_USAGE =
    "  %1 commit -ws_cl <workspace changelist id> -message <commit message (optional) -keep_locks <bool (default "
    "false)>\n\nTo check current workpsace changelists use:\n  %1 changes\n\nIf commit message is provided, it will "
    "override whatever message may already be in the workspace changelist.\n";
const char *const REVERT_USAGE =
    "  %1 revert -ws_cl <workspace changelist id>\n\nIf you want to revert all the workspace changelists, you can "
    "use:\n  %1 revert -ws_cl all\n";
const char *const USER_ADD_USAGE =
    "  %1 user-add -email <email> -username <username (optional)> -role <normal/manager/admin/inactive (default "
    "normal)>\n\nRole permissions:\n  - normal:   use version control;\n  - manager:  use version control, manage "
    "normal/manager users;\n  - admin:    use version control, manage all users, manage projects;\n  - inactive: "
    "cannot use version control anymore;\n";
const char *const USER_EDIT_USAGE =
    "  %1 user-edit -user <username/email> -new_email <email (optional)> -new_username <username (optional)> "
    "-new_role <normal/manager/admin/inactive (optional)>\n\nRole permissions:\n  - normal:   use version control;\n"
    "  - manager:  use version control, manage normal/manager users;\n  - admin:    use version control, manage all "
    "users, manage projects;\n  - inactive: cannot use version control;\n";
const char *const BRANCH_ADD_USAGE =
    "  %1 branch-add -project <project name/id> -name <branch name> -cl <root changelist id> -auto_switch <bool "
    "(default false)>";
const char *const BRANCH_LIST_USAGE = "  %1 branch-list -project <project name/id>";
const char *const TAG_LIST_USAGE = "  %1 tag-list -project <project name/id (optional)> -cl <id (optional)>\n";
const char *const TAG_ADD_USAGE =
    "  %1 tag-add -name <tag name> -cl <changelist id> -project <project name/id (optional)> -allow_move <bool "
    "(default false)>\n";
const char *const TAG_REMOVE_USAGE = "  %1 tag-remove -name <tag name> -project <name/id (optional)>\n";
const char *const CL_LIST_USAGE =
    "  %1 cl-list -project <name/id> -from_cl <id (default 1)> -limit <number (default 0, no limit)> -git_format "
    "<bool (default false)> -output <file>";
const char *const PRINT_USAGE =
    "  %1 print -cl <changelist id / tag name> -utc <bool (default false)> -offline <bool (default false)>\n  %1 "
    "print -user <user id / username / email> -offline <bool (default false)>\n  %1 print -asset <asset id / path> "
    "-offline <bool (default false)>\n";

// Ends in a line feed, so error_output, which adds its own, expects a blank line between this
// message and the usage. The first bullet is indented with a tab and the others with two spaces,
// and the comparison is exact.
const char *const TAG_INVALID_NAME_MESSAGE =
    "Invalid tag name. Tags cannot have the following names, since they are reserved for identifying changelists and some commands receive either a changelist id or tag name:\n\t- \"head\", \"latest\" nor \"current\" (i.e. reserved changelist identifiers)\n  - Changelist id (e.g. 12, 1000, 1.123, 3_444)\n  - Cannot start with '*' (e.g. *123, since it's a wildcard for changelist ids)\n";

// GoogleTest builds a new fixture object for each test, so tests do not see each other's files.
// Runs within one test do share the two folders, and what an earlier run left in them is still
// there for a later one.
struct Cli_Test : ::testing::Test {
    // Has to stay the first member: home and cwd are initialised from it, and members are
    // initialised in declaration order.
    vesk_test::Scratch_Folder scratch;
    // Siblings inside the scratch folder, so what a run puts under its home never shows up when a
    // test counts or checks the entries of the working folder.
    std::string home = scratch / "home", cwd = scratch / "work";

    void SetUp() override {
        fs::create_directories(home);
        fs::create_directories(cwd);
    }
    Run_Result run(const std::vector<std::string> &args, bool terminal = false) {
        return run_vesk(args, home, cwd, terminal);
    }
    // The GUI passed its option checks and went on to open its window, which a run without a
    // display cannot have: it ends with the window system's reason and status 1.
    static bool gui_got_past_the_checks(const Run_Result &r) {
        // The status alone would not be enough, since a missing workspace also ends with 1. The
        // text has to hold the window error and finish with the abort line, which leaves no room
        // for a usage text after it.
        return r.status == 1 && r.out.find("Couldn't create window: ") != std::string::npos &&
               r.out.ends_with("Failed to create window, aborting..\n");
    }
};

}  // namespace

// ---- Help and the command word ----

TEST_F(Cli_Test, HelpPrintsTheHelpTextForEveryHelpWordInAnyCase) {
    // Covers the five spellings the help text lists, then three of them with capitals.
    for (const char *word : {"help", "-h", "--h", "-help", "--help", "HELP", "-H", "--Help"}) {
        SCOPED_TRACE(word);
        // The extra option names a folder on purpose: the check after the loop can then show that
        // help makes neither that folder nor the default one.
        Run_Result r = run({word, "-app_folder", "x"});
        EXPECT_EQ(r.status, 0);
        std::smatch m;
        // The version is fixed while the date is checked by its shape alone, so a build from
        // another day still passes. ASSERT leaves the test at once on a mismatch, because the next
        // line cuts the output by the length of this match.
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex("^Vesk Version: 0\\.12\\.1 \\(\\d{4}-\\d{2}-\\d{2}\\)\n\n")))
            << r.out;
        // The match begins at offset 0, so its length is also where the remaining text starts.
        EXPECT_EQ(r.out.substr((size_t)m.length(0)), HELP_AFTER_FIRST_LINE);
    }
    // Help prepares nothing: no app data folder.
    EXPECT_FALSE(fs::exists(home + "/x"));
    // The default folder is checked too, in case the option was ignored and the folder was
    // prepared under its usual name.
    EXPECT_FALSE(fs::exists(home + "/Vesk-Vcs"));
}

TEST_F(Cli_Test, UnknownCommandIsAnErrorAfterTheAppFolderIsPrepared) {
    // A word that is no command still gets as far as preparing the app folder, unlike help and
    // unlike a terminal start without a command word, which leave the home empty.
    Run_Result r = run({"bogus"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Error: Invalid command. For valid options run:\n  vesk help\n\n\n");
    // Mode 0700 gives the owner full access and everyone else none; the crashdumps folder inside
    // has to have it as well.
    EXPECT_EQ(mode_of(home + "/Vesk-Vcs"), 0700u);
    EXPECT_EQ(mode_of(home + "/Vesk-Vcs/crashdumps"), 0700u);
    // Just the first two lines are fixed here, so preferences added after them do not break the
    // test.
    EXPECT_TRUE(read_file(home + "/Vesk-Vcs/preferences.ini").starts_with("dv = 7\npreferences\n"));
}

TEST_F(Cli_Test, AppFolderOptionIsHonouredAnywhereAndStaysInsideHome) {
    // The option stands behind an unknown command and an unknown option, and its value holds a
    // space; it has to be found all the same and be used as one folder name.
    Run_Result r = run({"bogus", "-x", "-app_folder", "my vesk"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(fs::exists(home + "/my vesk/preferences.ini"));
    EXPECT_TRUE(fs::is_directory(home + "/my vesk/crashdumps"));
    EXPECT_FALSE(fs::exists(home + "/Vesk-Vcs"));

    // An absolute-looking value is still placed below the home: "/tmp/x" ends up as home +
    // "/tmp/x". The run's status is not checked, as the folder is what matters here.
    r = run({"user-list", "-app_folder", "/tmp/x"});
    EXPECT_TRUE(fs::exists(home + "/tmp/x/preferences.ini"));
}

TEST_F(Cli_Test, CommandWordIsCaseInsensitiveButOptionNamesAreNot) {
    // "Init" has to be taken as init, which the usage text in the answer proves. "-EMAIL" must not
    // be taken as -email, so the run complains of a missing email although an address was given.
    Run_Result r = run({"Init", "-EMAIL", "a@b.c", "-host", "h"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, error_output("No email.", INIT_USAGE));
}

TEST_F(Cli_Test, NoCommandWordOnATerminalAsksForOne) {
    Run_Result r = run({}, true);
    EXPECT_EQ(r.status, 2);
    // The whole output is compared, so nothing may follow the hint, neither the help text nor a
    // usage.
    EXPECT_EQ(r.out, "Error: No arguments passed. If you need more information, try running:\n  vesk help\n\n");
    // The run is refused before any app folder is prepared.
    EXPECT_FALSE(fs::exists(home + "/Vesk-Vcs"));
}

TEST_F(Cli_Test, NoCommandWordWithoutATerminalStartsTheGui) {
    // Takes the variable out of this test process's environment, so that a program started with
    // that environment has no X display to open its window on. The test does not put it back
    // afterwards.
    unsetenv("DISPLAY");
    Run_Result r = run({});
    EXPECT_TRUE(gui_got_past_the_checks(r)) << r.out;
    // The app folder is prepared before the window is tried, so it exists although the run failed.
    EXPECT_TRUE(fs::exists(home + "/Vesk-Vcs/preferences.ini"));
}

// ---- Option errors: the message, the command's usage text, status 2 ----

TEST_F(Cli_Test, OptionErrorsPrintTheMessageAndTheUsageText) {
    // These entries serve the server cases: a folder with something in it and a path that is no
    // folder. They also make cwd itself non-empty, which the cases that pass cwd as the path
    // depend on.
    fs::create_directories(cwd + "/not empty");
    write_file(cwd + "/not empty/file", "x");
    write_file(cwd + "/a file", "x");
    // One refused command line with the message and usage it must produce. For server cases the
    // usage field is not read, because the loop checks those against the two server pieces.
    struct Case {
        std::vector<std::string> args;
        const char *message;
        std::string usage;
    };
    const std::string server_usage = std::string(SERVER_USAGE_START);
    // Many cases also pin the order of the checks. With cwd as the path, "-port 1023" must answer
    // "Invalid port." although cwd is not empty, so the port is looked at before the emptiness.
    // Others sit at a limit: 65536 is one above the highest port number, and 4294967296 is 2^32,
    // one more than an unsigned 32-bit number can hold.
    const Case cases[] = {
        {{"server"}, "No repository root path.", ""},
        {{"server", "-path", cwd + "/a file"}, "Root path passed is not a directory.", ""},
        {{"server", "-path", cwd + "/missing"}, "Root path passed is not a directory.", ""},
        {{"server", "-path", cwd, "-port", "1023"}, "Invalid port.", ""},
        {{"server", "-path", cwd, "-port", "9000x"}, "Invalid port.", ""},
        {{"server", "-path", cwd, "-port", "65536"}, "Invalid port.", ""},
        {{"server", "-path", cwd + "/not empty"}, "Root path is not empty.", ""},
        {{"server", "-path", cwd + "/not empty", "-allow_non_empty_path", "maybe"}, "Root path is not empty.", ""},
        {{"server", "-path", cwd + "/", "-allow_non_empty_path", "1", "-log_level", "verbose"}, "Invalid log level.", ""},
        {{"init"}, "No email.", INIT_USAGE},
        {{"init", "-email", "ab@"}, "Email is invalid", INIT_USAGE},
        {{"init", "-email", "@ab"}, "Email is invalid", INIT_USAGE},
        {{"init", "-email", "a@b@c"}, "Email is invalid", INIT_USAGE},
        {{"init", "-email", "a@b"}, "No host", INIT_USAGE},
        {{"init", "-email", "a@b", "-host", ":9001"}, "No host", INIT_USAGE},
        {{"init", "-email", "a@b", "-host", "myserver:80"}, "Invalid port.", INIT_USAGE},
        {{"init", "-email", "a@b", "-host", "myserver:"}, "Invalid port.", INIT_USAGE},
        {{"init", "-email", "a@b", "-host", "myserver:90x1"}, "Invalid port.", INIT_USAGE},
        {{"switch-branch"}, "No arguments passed. If you need more information, try running:\n  vesk help\n",
         SWITCH_BRANCH_USAGE},
        {{"switch-branch", "-branch", "b"}, "No project id.", SWITCH_BRANCH_USAGE},
        {{"switch-branch", "-project", "p"}, "No branch id.", SWITCH_BRANCH_USAGE},
        {{"get"}, "No changelist id.", GET_USAGE},
        {{"get", "-cl"}, "No changelist id.", GET_USAGE},
        {{"changes", "-ws_cl", "abc"}, "Invalid changes id, it needs to be a integer >= 1.", CHANGES_USAGE},
        {{"commit"}, "No arguments passed. If you need more information, try running:\n  vesk help\n",
         COMMIT_USAGE},
        {{"commit", "-ws_cl", "2x"}, "Invalid changes id, it needs to be a integer >= 1.", COMMIT_USAGE},
        {{"revert"}, "No workspace changelist id passed.", REVERT_USAGE},
        {{"revert", "-ws_cl", "-1"}, "Invalid changes id, it needs to be a integer >= 1.", REVERT_USAGE},
        {{"revert", "-ws_cl", "-3"}, "Invalid changes id, it needs to be a integer >= 1.", REVERT_USAGE},
        {{"revert", "-ws_cl", "some"}, "Invalid changes id, it needs to be a integer >= 1.", REVERT_USAGE},
        {{"user-add", "-role", "admin"}, "No email.", USER_ADD_USAGE},
        {{"user-add", "-email", "x"}, "Email is invalid", USER_ADD_USAGE},
        {{"user-add", "-email", "jo@x.y", "-role", "Admin"},
         "Role is invalid. Valid options are normal, manager and admin.", USER_ADD_USAGE},
        {{"user-edit", "-new_role", "admin"}, "No email nor username passed.", USER_EDIT_USAGE},
        {{"user-edit", "-user", "jo", "-new_email", "jo"}, "Email is invalid", USER_EDIT_USAGE},
        {{"user-edit", "-user", "jo", "-new_role", "boss"},
         "Role is invalid. Valid options are normal, manager and admin.", USER_EDIT_USAGE},
        {{"branch-list"}, "No project id nor name passed.", BRANCH_LIST_USAGE},
        {{"branch-add"}, "No arguments passed. If you need more information, try running:\n  vesk help\n",
         BRANCH_ADD_USAGE},
        {{"branch-add", "-name", "b", "-cl", "1"}, "No project id nor name passed.", BRANCH_ADD_USAGE},
        {{"branch-add", "-project", "p", "-cl", "1"}, "No branch name.", BRANCH_ADD_USAGE},
        {{"branch-add", "-project", "p", "-name", "b"}, "No changelist id.", BRANCH_ADD_USAGE},
        {{"branch-add", "-project", "p", "-name", "b", "-cl", "abc"}, "Invalid changelist id.", BRANCH_ADD_USAGE},
        {{"tag-list", "-cl", "x"}, "Invalid changelist id.", TAG_LIST_USAGE},
        {{"tag-add"}, "No arguments passed. If you need more information, try running:\n  vesk help\n",
         TAG_ADD_USAGE},
        {{"tag-add", "-cl", "3"}, "No tag name provided.", TAG_ADD_USAGE},
        {{"tag-add", "-name", "v1", "-cl", "x"}, "Invalid changelist id.", TAG_ADD_USAGE},
        {{"tag-add", "-name", "v1", "-cl", "-3"}, "Invalid changelist id.", TAG_ADD_USAGE},
        {{"tag-add", "-name", "v1", "-cl", "4294967296"}, "Invalid changelist id.", TAG_ADD_USAGE},
        {{"tag-list", "-cl", "-1"}, "Invalid changelist id.", TAG_LIST_USAGE},
        {{"commit", "-ws_cl", "-1"}, "Invalid changes id, it needs to be a integer >= 1.", COMMIT_USAGE},
        {{"tag-add", "-name", "latest", "-cl", "1"}, TAG_INVALID_NAME_MESSAGE, TAG_ADD_USAGE},
        {{"tag-add", "-name", "HEAD", "-cl", "1"}, TAG_INVALID_NAME_MESSAGE, TAG_ADD_USAGE},
        {{"tag-add", "-name", "current", "-cl", "1"}, TAG_INVALID_NAME_MESSAGE, TAG_ADD_USAGE},
        {{"tag-add", "-name", "12", "-cl", "1"}, TAG_INVALID_NAME_MESSAGE, TAG_ADD_USAGE},
        {{"tag-add", "-name", "1.123", "-cl", "1"}, TAG_INVALID_NAME_MESSAGE, TAG_ADD_USAGE},
        {{"tag-add", "-name", "3_444", "-cl", "1"}, TAG_INVALID_NAME_MESSAGE, TAG_ADD_USAGE},
        {{"tag-add", "-name", "*123", "-cl", "1"}, TAG_INVALID_NAME_MESSAGE, TAG_ADD_USAGE},
        {{"tag-remove"}, "No arguments passed. If you need more information, try running:\n  vesk help\n",
         TAG_REMOVE_USAGE},
        {{"tag-remove", "-project", "p"}, "No tag name provided.", TAG_REMOVE_USAGE},
        {{"cl-list"}, "No arguments passed. If you need more information, try running:\n  vesk help\n",
         CL_LIST_USAGE},
        {{"cl-list", "-output", "o"}, "No project id nor name passed.", CL_LIST_USAGE},
        {{"cl-list", "-project", "p", "-from_cl", "5x", "-output", "o"}, "Invalid changelist id.", CL_LIST_USAGE},
        {{"cl-list", "-project", "p", "-limit", "5x", "-output", "o"}, "Invalid number.", CL_LIST_USAGE},
        {{"cl-list", "-project", "p"}, "No output file was passed.", CL_LIST_USAGE},
        {{"print"}, "No arguments passed. If you need more information, try running:\n  vesk help\n",
         PRINT_USAGE},
        {{"print", "-offline", "yes"}, "No arguments passed. If you need more information, try running:\n  vesk "
                                       "help\n",
         PRINT_USAGE},
        {{"print", "-cl", "", "-user", "x"}, "No changelist id.", PRINT_USAGE},
    };
    for (const Case &c : cases) {
        std::string trace;
        // The brackets show where each argument begins and ends, which matters for paths with
        // spaces such as "a file".
        for (const std::string &a : c.args) trace += "[" + a + "] ";
        SCOPED_TRACE(trace);
        // All cases run in the same home and working folder, so a case that left something behind
        // would be caught by the folder checks after the loop.
        Run_Result r = run(c.args);
        EXPECT_EQ(r.status, 2);
        // The server's output is checked at its two ends only; for the other commands the whole
        // output has to be equal, with nothing before the error line and nothing after the usage.
        if (c.args[0] == "server") {
            std::string start = "Error: " + std::string(c.message) + "\n" + with_name(server_usage);
            EXPECT_TRUE(r.out.starts_with(start)) << r.out;
            EXPECT_TRUE(r.out.ends_with(SERVER_USAGE_END)) << r.out;
        } else {
            EXPECT_EQ(r.out, error_output(c.message, c.usage));
        }
    }
    // A refused server start leaves the folders as they were.
    EXPECT_EQ(std::distance(fs::directory_iterator(cwd), fs::directory_iterator()), 2);
    // One case names this path as the server's root. The refusal must not create it.
    EXPECT_FALSE(fs::exists(cwd + "/missing"));
}

TEST_F(Cli_Test, CommitWithoutAChangelistAlsoListsTheWorkspaceChangelists) {
    // An argument is present, so this does not fall under the "No arguments passed" answer that a
    // bare commit gets; the complaint is about the changelist instead.
    Run_Result r = run({"commit", "-message", "m"});
    EXPECT_EQ(r.status, 2);
    // The listing is the changes command's work, which needs a workspace; outside one there is
    // nothing to list and nothing is made.
    EXPECT_EQ(r.out, error_output("No workspace changelist with this id.", COMMIT_USAGE)) << r.out;
    // Neither the commit nor the listing may leave a file in the working folder.
    EXPECT_TRUE(fs::is_empty(cwd));
}

// ---- Valid options get past the checks ----

TEST_F(Cli_Test, ValidOptionsAreAcceptedAndLookForTheWorkspace) {
    // The options were right: the failure to find a workspace is no usage error, and no usage
    // follows it.
    const std::vector<std::string> cases[] = {
        // The server's accepted options start a real server: Server_test runs those cases, and
        // Cli_Server_test those of init.
        {"switch-branch", "-project", "p", "-branch", "b"},
        {"get", "-cl", "latest"},
        {"get-latest"},
        {"changes", "-limit", "abc"},
        {"changes", "-ws_cl", " +3"},
        {"commit", "-ws_cl", "0"},
        {"revert", "-ws_cl", "ALL"},
        {"revert", "-ws_cl", "-2"},
        {"user-list"},
        {"project-list"},
        {"user-reset-password"},
        {"user-add", "-email", "jo@x.y", "-role", "inactive"},
        {"user-edit", "-user", "jo", "-new_role", "Admin"},
        {"branch-list", "-project", "p"},
        {"branch-add", "-project", "p", "-name", "b", "-cl", "1.123"},
        {"tag-list"},
        {"tag-add", "-name", "v1"},
        {"tag-remove", "-name", "v1"},
        {"cl-list", "-project", "p", "-output", "o"},
        {"print", "-user", "x", "-cl"},
        {"print", "-asset", "a/b", "-offline", "yes"},
    };
    // The accepted values above differ from command to command, and the test holds the program to
    // that. "Admin" passes for user-edit while user-add refuses it; "abc" passes as the limit of
    // changes while cl-list refuses "5x"; revert takes -2 and "ALL" but refuses -1 and -3; commit
    // takes 0 but refuses -1. Code shared between commands must keep these differences.
    for (const std::vector<std::string> &args : cases) {
        // Some cases are a single word, such as get-latest, so the second argument is read only
        // where there is one.
        SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
        Run_Result r = run(args);
        // Status 1 stands for a command that was understood but failed; an option error would give
        // 2. This is what shows that the options passed their checks.
        EXPECT_EQ(r.status, 1);
        // Full equality also rules out a usage text after the error.
        EXPECT_EQ(r.out, "Error: No workspace in current working folder.\n");
    }
    // Only init makes a workspace.
    EXPECT_TRUE(fs::is_empty(cwd));

    // The gui case is kept out of the table because it ends differently: it does not stop at the
    // missing workspace but goes on until the window fails.
    unsetenv("DISPLAY");
    Run_Result r = run({"gui", "-workspace", "/w", "-host", "h"});
    EXPECT_TRUE(gui_got_past_the_checks(r)) << r.out;
}

TEST_F(Cli_Test, DisabledGitImportCommandsSaySoAndEndNormally) {
    // Being disabled does not count as a failure: the status is 0 and the notice has no "Error: "
    // in front.
    Run_Result r = run({"git-import"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Currently the git-import cli command has been disabled for now. Please try using the importer via "
                     "GUI, it's much better and easier to use.\n");
    // The options play no part, so even an unknown one brings the same notice and status 0.
    r = run({"git-import-list", "-x", "y"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Currently the git-import-list cli command has been disabled for now. Please try using the "
                     "importer via GUI, it's much better and easier to use.\n");
}

// ---- Preferences files met at start-up ----

TEST_F(Cli_Test, DamagedPreferencesAreMovedAsideAndTheRunGoesOn) {
    // No run has prepared the app folder yet, so the test makes it in order to place its own file
    // there first.
    fs::create_directories(home + "/Vesk-Vcs");
    // The first two lines are those of a good file with the current data version, so it is the
    // merge_app_path line that makes the load fail.
    write_file(home + "/Vesk-Vcs/preferences.ini", "dv = 7\npreferences\n merge_app_path = 99:x\n");
    // git-import fits here because it needs no workspace and normally ends with 0. Any other
    // status would mean that the damaged file had stopped the run.
    Run_Result r = run({"git-import"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Failed to load " + home + "/Vesk-Vcs/preferences.ini"), std::string::npos) << r.out;
    // The old content has to survive byte for byte under the new name, so that a user's settings
    // are not lost.
    EXPECT_EQ(read_file(home + "/Vesk-Vcs/preferences.ini.bad"), "dv = 7\npreferences\n merge_app_path = 99:x\n");
    // A new file with the current data version has taken the old one's place.
    EXPECT_TRUE(read_file(home + "/Vesk-Vcs/preferences.ini").starts_with("dv = 7\npreferences\n"));
}

TEST_F(Cli_Test, PreferencesOfAnOlderDataVersionEndTheRunWithStatusOne) {
    fs::create_directories(home + "/Vesk-Vcs");
    // Version 6 is one below the 7 that the program writes itself. Such a file is well-formed but
    // old, and is handled differently from a damaged one: the run ends and the file stays in
    // place.
    write_file(home + "/Vesk-Vcs/preferences.ini", "dv = 6\npreferences\n");
    // Without a workspace user-list ends with status 1 in any case, so the output checks below are
    // what prove that the run stopped at the preferences.
    Run_Result r = run({"user-list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.starts_with("Aborting the launch of the client at Vesk-Vcs which has data version 6, which Vesk "
                                  "0.12.1 cannot upgrade from. Please launch the server with an earlier version "
                                  "before launching with this version:\n  data version 2: "))
        << r.out;
    // The message lists data versions from 2 up to 7. The test looks at the first and the last
    // entry and leaves the text between them open.
    EXPECT_NE(r.out.find("\n  data version 7: "), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("Sorry for the inconvenience but we don't want to keep legacy data formats poluting "
                                "the core for too long.\n"))
        << r.out;
    // Refused, not replaced.
    EXPECT_EQ(read_file(home + "/Vesk-Vcs/preferences.ini"), "dv = 6\npreferences\n");
}

// ---- The password prompt, driven through a pseudo-terminal ----


namespace {

// What run_prompt saw of one prompt, partly from the child's answer and partly from watching the
// terminal. If the terminal or the pipes cannot be set up, it comes back with these defaults and
// error stays -1.
struct Prompt_Result {
    int error = -1;  // Vesk_Cli_Error, -1 when the child never answered
    std::string password;
    std::string screen;  // what the terminal showed
    // Takes over the outcome of all the steps up to the last typed answer, so it also turns false
    // when a prompt text never appeared or the typing could not be written.
    bool echo_off_while_typing = true;
    // Set only after a complete answer header has arrived; otherwise it stays false.
    bool echo_on_after = false;
};

// Asks through the master end, which on Linux reports the settings of the terminal the child uses,
// so the parent can watch the child switch the echo. A failed query also gives false.
bool terminal_echoes(int master) {
    termios settings;
    return tcgetattr(master, &settings) == 0 && (settings.c_lflag & ECHO);
}

// Reads from `fd` into `screen` until it holds `wanted` (true) or `seconds` are up (false).
bool read_until(int fd, std::string &screen, std::string_view wanted, double seconds = 10) {
    // The search covers everything collected so far, not just the newest bytes. A text split over
    // two reads is found, and one that arrived during an earlier call with the same screen is
    // found without another read. Bytes behind the wanted text are kept for later calls.
    return vesk_test::wait_until(
        [&] {
            pollfd p = {fd, POLLIN, 0};
            // poll waits up to 10 milliseconds and so paces the loop. It also keeps read from
            // blocking on a silent terminal, which would defeat the time limit.
            if (screen.find(wanted) == std::string::npos && poll(&p, 1, 10) > 0) {
                char buffer[512];
                ssize_t n = read(fd, buffer, sizeof buffer);
                // A failed or empty read adds nothing and is no error here; the loop simply goes
                // on until its time is up.
                if (n > 0) screen.append(buffer, (size_t)n);
            }
            return screen.find(wanted) != std::string::npos;
        },
        seconds, 0);
}

// Waits until the prompt has switched the echo off, then types `typed`.
bool type_when_silent(int master, std::string_view typed) {
    // Text typed while the echo is still on would be shown by the terminal itself and spoil the
    // check of the screen, even though the prompt did nothing wrong. Seeing the prompt text is not
    // enough, hence the wait for the setting.
    if (!vesk_test::wait_until([&] { return !terminal_echoes(master); }, 5, 5)) return false;
    // Bytes written to the master reach the child as keyboard input. A partial write counts as
    // failure, since the closing Enter might be missing.
    return write(master, typed.data(), typed.size()) == (ssize_t)typed.size();
}

// Runs the prompt in a child whose controlling terminal is a fresh pseudo-terminal, types the
// answers, and reports what it read and how the terminal behaved.
// With `interrupted_first` the child has had its Ctrl+C before the prompt reads, and nothing is typed.
Prompt_Result run_prompt(bool confirm, std::string_view first, std::string_view second = {},
                         bool interrupted_first = false) {
    // The parent plays the user at the master end while the child runs the prompt on the slave
    // end. The child sends its result through a pipe and then stays alive until told to go, so the
    // terminal can be inspected before it is closed.
    Prompt_Result result;
    // The answer pipe carries the result from child to parent, the go pipe the parent's permission
    // to exit. In both, index 0 is the reading end.
    int master = -1, slave = -1, answer[2], go[2];
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(answer) != 0 || pipe(go) != 0) return result;
    // fork copies unwritten stdio buffers. Text still waiting here would exist in the child too
    // and could turn up on its pseudo-terminal, among the output being checked.
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        // A process needs to lead a session without a controlling terminal before it can take one,
        // so this has to come before the ioctl.
        setsid();
        // Makes the slave the controlling terminal. Without this a Ctrl+C typed at the master
        // would not reach the child as SIGINT.
        ioctl(slave, TIOCSCTTY, 0);
        // Standard input and output become the terminal; standard error stays that of the test.
        dup2(slave, 0);
        dup2(slave, 1);
        close(master);
        close(slave);
        // Has to come before the raise: under the default action SIGINT would end the child before
        // it could prompt and report.
        vesk_crash_install_handlers();
        if (interrupted_first) raise(SIGINT);
        Vesk_Cli cli;
        std::string_view password;
        int32_t error = (int32_t)vesk_cli_ask_password_talloc(&cli, confirm, password);
        uint32_t size = (uint32_t)password.size();
        // The answer is 4 bytes of error code, 4 bytes of password length, then the password
        // itself, so "secret12" makes 16 bytes. Both ends are the same program on the same
        // machine, so the numbers are sent in native byte order.
        std::string message((const char *)&error, 4);
        message.append((const char *)&size, 4);
        message.append(password);
        if (write(answer[1], message.data(), message.size()) < 0) _exit(2);
        char byte;
        // Blocks until the parent has looked at the terminal. Exiting right after the answer would
        // close the terminal while its settings were still to be read.
        if (read(go[0], &byte, 1) < 0) _exit(3);
        // Leaves without running exit handlers or flushing copied buffers, which belong to the
        // test program in the parent.
        _exit(0);
    }
    close(slave);
    // The parent must give up its copy of the writing end; otherwise a child that died would never
    // show as end of file on the answer pipe.
    close(answer[1]);
    close(go[0]);

    bool ok = read_until(master, result.screen, "Password (min 8 characters):");
    // In the interrupted case nothing is typed, but the prompt text must still have appeared.
    if (!interrupted_first) ok = ok && type_when_silent(master, first);
    // The second answer is typed only when a confirmation is asked for and a text for it was
    // given.
    if (ok && confirm && !second.empty()) {
        ok = read_until(master, result.screen, "Confirm Password:");
        ok = ok && type_when_silent(master, second);
    }
    result.echo_off_while_typing = ok;
    std::string message;
    // If a step failed there is no point in waiting for an answer: the message stays empty and the
    // child is killed below.
    if (ok)
        vesk_test::wait_until(
            [&] {
                pollfd p = {answer[0], POLLIN, 0};
                if (poll(&p, 1, 10) <= 0) return false;
                char buffer[512];
                ssize_t n = read(answer[0], buffer, sizeof buffer);
                // End of file means that the child is gone; returning true ends the wait at once
                // instead of using up the 10 seconds.
                if (n <= 0) return true;
                message.append(buffer, (size_t)n);
                // A pipe may deliver the answer in pieces, so the length is read once all 8 header
                // bytes are there. For "secret12" it is 8, and the wait ends when 16 bytes have
                // arrived.
                uint32_t size = 0;
                if (message.size() >= 8) std::memcpy(&size, message.data() + 4, 4);
                return message.size() >= 8 && message.size() >= 8 + size;
            },
            10, 0);
    // A shorter message has no complete header; error then keeps its -1, which the tests see as a
    // child that never answered.
    if (message.size() >= 8) {
        std::memcpy(&result.error, message.data(), 4);
        result.password = message.substr(8);
        // The child is still alive and holds the terminal: its settings are the prompt's doing.
        result.echo_on_after = terminal_echoes(master);
    }
    // Whatever else the terminal shows: the child wrote it before its answer, so it is all in the
    // terminal's buffer by now.
    read_until(master, result.screen, "<nothing more>", 0.2);
    // This byte ends the child's blocking read. If it cannot be delivered, the child has to be
    // killed or the wait below might not return.
    if (write(go[1], "x", 1) < 0) kill(child, SIGKILL);
    // Without an answer the child may still be sitting in the prompt, where it never gets to read
    // the go byte, so it is ended by force.
    if (message.size() < 8) kill(child, SIGKILL);
    wait_exit_status(child);
    // Closed after the child has ended, since closing the master hangs up the terminal and would
    // send a living child SIGHUP.
    close(master);
    close(answer[0]);
    close(go[1]);
    // The terminal puts a carriage return before each line feed on output. Removing them lets the
    // tests write the expected screen with plain "\n".
    for (size_t at; (at = result.screen.find('\r')) != std::string::npos;) result.screen.erase(at, 1);
    return result;
}

}  // namespace

TEST(Password_Prompt, EchoIsOffWhileTypingAndTheLengthRulesHold) {
    struct Case {
        std::string typed;
        Vesk_Cli_Error error;
        std::string password;
    };
    // The lengths stand on both sides of each limit: 7 characters are refused and 8 accepted, 128
    // accepted and 129 refused. In the backspace case the two leading ones have nothing to delete,
    // and the last one shortens the nine letters to "abcdefgh", exactly the minimum.
    const Case cases[] = {
        {"secret12\n", Vesk_Cli_Error::NONE, "secret12"},
        {"secret12\r", Vesk_Cli_Error::NONE, "secret12"},
        {"1234567\n", Vesk_Cli_Error::PASSWORD_INVALID, ""},
        {std::string(128, 'p') + "\n", Vesk_Cli_Error::NONE, std::string(128, 'p')},
        {std::string(129, 'p') + "\n", Vesk_Cli_Error::PASSWORD_TOO_LONG, ""},
        // Backspaces edit, on an empty password too; they are never stored.
        {"\b\babcdefghi\b\n", Vesk_Cli_Error::NONE, "abcdefgh"},
        // End of input on an empty line.
        {"\x04", Vesk_Cli_Error::PASSWORD_INVALID, ""},
    };
    for (const Case &c : cases) {
        // Long inputs are named by their size, line feed included, so the 129-character password
        // shows as "130 bytes".
        SCOPED_TRACE(c.typed.size() > 20 ? std::to_string(c.typed.size()) + " bytes" : c.typed);
        Prompt_Result r = run_prompt(false, c.typed);
        EXPECT_TRUE(r.echo_off_while_typing);
        // A child that never answered leaves -1 here, so a prompt that hangs or crashes fails this
        // check.
        EXPECT_EQ(r.error, (int)c.error);
        EXPECT_EQ(r.password, c.password);
        EXPECT_TRUE(r.echo_on_after);
        // Nothing typed was shown: the prompt, then the line feed of the unechoed Enter.
        EXPECT_EQ(r.screen, "Password (min 8 characters):\n");
    }
}

TEST(Password_Prompt, CtrlCAbortsAndTheEchoComesBack) {
    // No Enter follows the Ctrl+C: the abort has to take effect at once, with three characters
    // already typed.
    Prompt_Result r = run_prompt(false, "abc\x03");
    EXPECT_TRUE(r.echo_off_while_typing);
    EXPECT_EQ(r.error, (int)Vesk_Cli_Error::PASSWORD_ABORT);
    EXPECT_TRUE(r.echo_on_after);
    EXPECT_EQ(r.screen.find("abc"), std::string::npos);

    // A Ctrl+C that lands before the read starts aborts too, rather than leaving the prompt waiting.
    r = run_prompt(false, {}, {}, true);
    // Since nothing was typed in this run, the child's answer can come only from the interrupt
    // raised before the prompt.
    EXPECT_EQ(r.error, (int)Vesk_Cli_Error::PASSWORD_ABORT);
    EXPECT_TRUE(r.echo_on_after);
}

TEST(Password_Prompt, ConfirmationMustMatch) {
    Prompt_Result r = run_prompt(true, "secret12\n", "secret12\n");
    EXPECT_EQ(r.error, (int)Vesk_Cli_Error::NONE);
    EXPECT_EQ(r.password, "secret12");
    // Each prompt stands once, followed by one line feed; neither password shows.
    EXPECT_EQ(r.screen, "Password (min 8 characters):\nConfirm Password:\n");
    // The first differs in its last character. The second begins with the whole first password and
    // is one longer, so a comparison limited to the length of the first would wrongly accept it.
    for (const char *second : {"secret13\n", "secret123\n"}) {
        r = run_prompt(true, "secret12\n", second);
        EXPECT_EQ(r.error, (int)Vesk_Cli_Error::PASSWORD_DOESNT_MATCH) << second;
        EXPECT_EQ(r.password, "") << second;
        EXPECT_TRUE(r.echo_on_after);
    }
    // A second password that breaks the rules is refused for that.
    r = run_prompt(true, "secret12\n", "secret1\n");
    // "secret1" has 7 characters and also differs from the first password. The answer must be the
    // length error, so the rules are applied before the two are compared.
    EXPECT_EQ(r.error, (int)Vesk_Cli_Error::PASSWORD_INVALID);
}

TEST(Password_Prompt, WithoutATerminalThePromptRefusesAndEndsTheProcess) {
    // The block runs in a process of its own, whose exit status tells what happened: 1 has to come
    // from the prompt itself, 0 would mean that it returned to its caller, and 9 that the pipe
    // could not be made. Standard input is a pipe, hence no terminal, and its writing end stays
    // open, so a prompt that tried to read would wait rather than meet end of file.
    EXPECT_EXIT(
        {
            int fds[2];
            if (pipe(fds) != 0) std::_Exit(9);
            dup2(fds[0], 0);
            Vesk_Cli cli;
            std::string_view password;
            vesk_cli_read_password_talloc(&cli, "Password:", password);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}
