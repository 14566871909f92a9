// The application context, the process services handed down to the layers above (see the record):
// its start-up values, the app data folder with the user's preferences ("preferences.ini": external
// merge, diff and file-explorer programs, the "open with" programs, display settings), the login
// store "vesk_login.db" with the machine fingerprint, and the launching of external tools as child
// processes. The tick loop and the mode records live at the top of the program (src/cli/).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "App_Version.h"
#include "Dv_Serialization.h"
#include "Dv_Types.h"
#include "base/Vesk_Entity.h"
#include "store/Vesk_User.h"

// =================================================================================================
// Preferences
// =================================================================================================

// One program offered for opening files: `name` is its menu text, `args` its argument template,
// `extensions` a comma-separated list of file suffixes.
struct Vesk_App_Open_With {
    std::string name;
    std::string path;
    std::string args;
    std::string extensions;
    friend bool operator==(const Vesk_App_Open_With &, const Vesk_App_Open_With &) = default;
};
VESK_DV_RECORD(Vesk_App_Open_With, DV(name, "dv"), DV(path, "dv"), DV(args, "dv"), DV(extensions, "dv"))

struct Vesk_App_Preferences {
    std::string merge_app_path;
    std::string merge_app_args;
    std::string diff_app_args;
    std::string file_explorer_path;
    std::string file_explorer_args;
    std::vector<Vesk_App_Open_With> open_with_entries;
    Dv_Bool show_built_in_server_console;
    float font_scale = 0;
    Dv_Bool optimize_rendering;
    Dv_Bool conflict_window_show_paths;
    int16_t target_framerate = 0;
};
VESK_DV_RECORD(Vesk_App_Preferences, DV(merge_app_path, "dv"), DV(merge_app_args, "dv"), DV(diff_app_args, "dv"),
               DV(file_explorer_path, "dv"), DV(file_explorer_args, "dv"), DV(open_with_entries, "dv"),
               DV(show_built_in_server_console, "dv"), DV(font_scale, "dv"), DV(optimize_rendering, "dv"),
               DV(conflict_window_show_paths, "dv"), DV(target_framerate, "dv"))

// =================================================================================================
// The application context
// =================================================================================================
// The process services that every layer above this one may need, in one record. The top of the
// program (src/cli/) owns it and hands it down: a client keeps a pointer to it for its life, the
// workspace and the procedures below take it as an argument. Nothing below the top reaches it
// through a global. Everything runs on one thread.

constexpr App_Version VESK_APP_VERSION = {0, 12, 1, 0};

// The role the process plays, chosen once by the command word.
enum class Vesk_Mode : uint8_t { CLI = 0, GUI = 1, SERVER = 2 };

struct Vesk_App {
    // The running application's version: written into workspaces and compared with servers.
    App_Version version;
    // The machine fingerprint a client sends at login and that saved tokens are bound to; 0 until
    // the app data folder is settled, and in server mode.
    uint64_t machine_id = 0;
    // The app data folder, ending in '/': preferences, saved logins, known servers, the GUI's
    // settings. Empty in server mode, and then nothing is read from or saved there.
    std::string app_data_path;
    // The user's preferences ("preferences.ini"): external tools, display settings.
    Vesk_App_Preferences preferences;
    // Set once by the dispatcher. A client asks it how to behave when its server goes away (the
    // command line ends the run, the GUI reconnects) and whether it may start a built-in server.
    Vesk_Mode mode = Vesk_Mode::CLI;
    // Seconds a client waits for its server (the connection, the handshake, the login, an answer)
    // without a byte from it before it gives up; 0 waits for ever. The command line sets it, so a
    // run never hangs; the GUI keeps 0 and reconnects instead.
    double server_time_limit_seconds = 0;
    // The wall clock at start; it seeded the random generator.
    Vesk_Time start_time;
    // The registry of in-GUI windows; the events that workspaces raise call its listeners.
    Vesk_Entity_Manager entity_manager;
    // The saved logins ("vesk_login.db"): a client reads its token here and records new ones.
    Vesk_Login_Db login_db;
};

// Stores the version, reads the wall clock into `start_time` and seeds the random generator from it.
void vesk_app_init(Vesk_App *app, App_Version version);

// `app_data_path` followed by `sub_path`, and the running version's text, in temporary storage.
std::string_view vesk_app_data_path_talloc(const Vesk_App *app, std::string_view sub_path);
std::string_view vesk_version_talloc(const Vesk_App *app);

// =================================================================================================
// App data folder and preferences
// =================================================================================================

constexpr std::string_view VESK_APP_FOLDER = "Vesk-Vcs";
constexpr std::string_view VESK_PREFERENCES = "preferences.ini";
constexpr std::string_view VESK_PREFERENCES_BAD_SUFFIX = ".bad";
constexpr std::string_view VESK_CRASH_DUMPS_FOLDER = "crashdumps/";
constexpr std::string_view VESK_DEFAULT_MERGE_ARGS = "$base $remote $local -o $output";
constexpr std::string_view VESK_DEFAULT_DIFF_ARGS = "$remote $local";
constexpr std::string_view VESK_DEFAULT_FILE_EXPLORER_ARGS = "$path";
constexpr float VESK_PREFERENCES_MIN_FONT_SCALE = 0.5f;
constexpr float VESK_PREFERENCES_MAX_FONT_SCALE = 4.0f;

// Settles the app data folder ("<HOME>/<app_folder or Vesk-Vcs>/", private), the machine id and
// "crashdumps/", and loads "preferences.ini". A missing file gets the defaults written; a damaged
// one is moved aside to "preferences.ini.bad" and the defaults are used. A file of an older data
// version ends the process with status 1.
void vesk_app_init_preferences(Vesk_App *app, std::string_view app_folder);
// Writes "preferences.ini"; false (and an ERROR) when it could not be saved.
bool vesk_app_save_preferences(Vesk_App *app);

// =================================================================================================
// Login store and machine fingerprint
// =================================================================================================

constexpr std::string_view VESK_LOGIN_DB = "vesk_login.db";
constexpr std::string_view VESK_LOGIN_DB_BAD_SUFFIX = ".bad";

// Reads "vesk_login.db" into the store. A file of an older data version is replaced by the current
// form holding no logins; a damaged one is moved aside to "vesk_login.db.bad".
void vesk_app_load_login_db(Vesk_App *app);
// Writes the whole store (owner-only file); false (and an ERROR) when it could not be saved.
bool vesk_app_save_login_db(Vesk_App *app);
// The entry of a server and user (compared byte for byte), or null. Valid until the store changes.
Vesk_Login *vesk_app_get_login(Vesk_App *app, std::string_view host, std::string_view port, std::string_view email);
// Adds the login or updates its token; true when the store changed (the caller then saves it).
bool vesk_app_add_login(Vesk_App *app, const Vesk_Login &login);
// Forget one login, or all of them, in memory only.
void vesk_app_forget_login(Vesk_App *app, std::string_view host, std::string_view port, std::string_view email);
void vesk_app_forget_logins(Vesk_App *app);
// "Forget Logins": every login forgotten in memory and "vesk_login.db" rewritten without them
// (a token left in the file would log the next run in). False when the file could not be saved.
bool vesk_app_forget_logins_and_save(Vesk_App *app);
// The login store file's bytes: "dvb", the data version and the list.
std::string vesk_login_db_to_bytes(const Vesk_Login_Db &login_db);

// XXH64 of "<path>_<host name>_<processor count>" under a fixed seed.
uint64_t vesk_generate_fingerprint_hash(std::string_view path);

// =================================================================================================
// External tools
// =================================================================================================
// Programs the user picks in the preferences: a three-way merge tool (also the two-way diff
// viewer), "open with" programs and a file explorer. Their argument templates are split into
// words first; each placeholder ($base, $remote, $local, $output, $file, $path) becomes exactly
// one argument, file paths are made absolute, and the programs are started directly with that
// argument vector, never through a shell.

// A started child process; the caller follows it (waitpid) when it wants to.
struct Vesk_Process {
    int pid = -1;
    int exit_status = -1;  // once a followed child has been reaped
    int term_signal = 0;   // the signal that ended it, 0 when it exited by itself
};

// The expansion of a merge or diff template: the whole argument list, program first (views into
// the arguments or temporary storage), and which placeholders it held.
struct Vesk_Merge_App_Args {
    std::vector<std::string_view> args;
    bool has_local = false;
    bool has_base = false;
    bool has_remote = false;
    bool has_output = false;
};

bool vesk_build_merge_app_args_talloc(std::string_view app_path, std::string_view app_args, std::string_view local_path,
                                      std::string_view remote_path, std::string_view base_path,
                                      std::string_view output_path, Vesk_Merge_App_Args &result);
// Merge tools whose argument templates are known, recognised by their program's file name in any
// letter case ("p4merge", "winmergeu", "bcompare"); UNKNOWN for any other or an empty path.
enum class Vesk_Merge_Apps : uint8_t { UNKNOWN = 0, P4MERGE = 1, WINMERGE = 2, BEYONDCOMPARE = 3 };
Vesk_Merge_Apps vesk_get_merge_app_from_path(std::string_view path);
// A known tool's own merge and diff templates; empty for UNKNOWN.
std::string_view vesk_get_merge_args_for_app(Vesk_Merge_Apps app);
std::string_view vesk_get_diff_args_for_app(Vesk_Merge_Apps app);

// The merge tool and the diff viewer of the preferences, started on the files with standard input
// from /dev/null. The template is the preference's, else the known tool's own, else the default;
// every placeholder becomes one absolute path. False (with an ERROR) when no tool is set, its
// template lacks a placeholder it needs or holds one that was given no file, or it could not be
// started.
bool vesk_launch_merge_app(const Vesk_App_Preferences &preferences, Vesk_Process &process, std::string_view local_path,
                           std::string_view base_path, std::string_view remote_path, std::string_view output_path);
bool vesk_launch_diff_app(const Vesk_App_Preferences &preferences, Vesk_Process &process, std::string_view left_path,
                          std::string_view right_path);

// The argument list of an "open with" entry for a file: `path` and the words of `args` with each
// word that is exactly "$file" replaced by the file; just (`path`, file) when `args` is empty.
// False when `args` has no "$file" word.
bool vesk_build_open_with_args_talloc(const Vesk_App_Open_With &open_with, std::string_view full_file_path,
                                      std::vector<std::string_view> &args);
bool vesk_launch_open_with(const Vesk_App_Open_With &open_with, std::string_view full_file_path);
bool vesk_launch_open_default(const Vesk_App_Preferences &preferences, std::string_view full_file_path);
bool vesk_has_default_open(const Vesk_App_Preferences &preferences, std::string_view full_file_path);
// True when the file name ends with one of the entry's comma-separated extensions (ASCII letters
// compared without case).
bool vesk_is_default_open_with(const Vesk_App_Open_With &open_with, std::string_view full_file_path);
// The entry's menu text: its name, or its program's file name without the extension.
std::string_view vesk_app_open_with_tprint(const Vesk_App_Open_With &open_with);

// The file explorer's name for menu texts ("Show In %"), "(Unknown)" when none is set.
std::string_view vesk_os_navigator(const Vesk_App_Preferences &preferences);
// `app_path` and the words of `app_args` with the first "$path" (any letter case) replaced by
// `path` as one argument, or just (`app_path`, `path`) when the template holds no "$path".
std::vector<std::string_view> vesk_build_os_navigator_app_args_talloc(std::string_view app_path,
                                                                     std::string_view app_args, std::string_view path);
void vesk_open_os_navigator(const Vesk_App_Preferences &preferences, std::string_view path);
// Does nothing unless `path` is a folder path (ending in '/' or '\').
void vesk_open_os_navigator_on_folder(const Vesk_App_Preferences &preferences, std::string_view path);

// Starts `args[0]` (looked up on the search path when it has no '/') with the argument vector, in
// the current folder (or `working_folder` when given) and environment, standard input from
// /dev/null. With `follow` the child is
// the caller's to wait for; otherwise nothing is left to reap. False when the program could not be
// executed or the folder could not be entered.
bool vesk_process_start(std::span<const std::string_view> args, bool follow, Vesk_Process &process,
                        std::string_view working_folder = {});
// Whether a followed child still runs, waiting at most `wait_milliseconds` for it to end. A child
// that ended is reaped (no zombie stays) and its exit status kept in `exit_status` (128 + the
// signal for one killed by a signal, which `term_signal` names); `pid` becomes -1. False for a
// process that is not running.
bool vesk_process_is_running(Vesk_Process &process, int64_t wait_milliseconds);
// The path of the running executable ("/proc/self/exe" resolved), in temporary storage; empty when
// it cannot be read.
std::string_view vesk_process_executable_path_talloc();
// `path` made absolute against the current folder (empty stays empty), in temporary storage.
std::string_view vesk_path_make_absolute_talloc(std::string_view path);
