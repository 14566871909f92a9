// The application record, one per process and reached through the global `app`: its start-up
// values, the fixed-rate tick loop that drives the active mode (and hands each tick's budget to
// base/Vesk_Clock), the app data folder with the user's preferences ("preferences.ini": external
// merge, diff and file-explorer programs, the "open with" programs, display settings), the login
// store "vesk_login.db" with the machine fingerprint, and the launching of external tools as child
// processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Dv_Serialization.h"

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
// The application record
// =================================================================================================
// One record for the whole process, reached through the global `app`: version, machine id, app data
// folder, preferences, mode, tick timing, the entity registry, the saved logins and the record of
// the active mode. The tick loop drives the mode at a fixed rate; long work anywhere measures
// itself against the tick's budget (`vesk_has_time_left_in_tick`) and continues on the next tick.
// Everything runs on one thread.

#include <ctime>
#include <string_view>

#include "App_Version.h"
#include "Dv_Types.h"
#include "app/Vesk_Cli.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Entity.h"
#include "base/Vesk_Log.h"
#include "store/Vesk_User.h"

struct Vesk_Server;
struct Vesk_Gui;

constexpr App_Version VESK_APP_VERSION = {0, 12, 1, 0};
constexpr double VESK_CLIENT_TICK_RATE = 60;
constexpr double VESK_SERVER_TICK_RATE = 100;
constexpr double AVERAGE_SAMPLE_SIZE = 60.0;

struct Vesk_App {
    App_Version version;
    uint64_t machine_id = 0;    // 0 in server mode
    std::string app_data_path;  // ends in '/'; empty in server mode
    Vesk_App_Preferences preferences;
    Vesk_Mode mode = Vesk_Mode::CLI;
    double target_tick_rate = 0;  // ticks per second
    double time_per_tick = 0;     // seconds
    double time_per_update = 0;   // this tick's budget for update work, in seconds
    Vesk_Time start_time;         // wall clock at start
    double current_time = 0;      // application clock at the start of this tick, in seconds
    double delta_time = 0;        // the time this tick accounts for
    double avg_frame_time = 0;
    double avg_update_time = 0;
    double avg_render_time = 0;
    Vesk_Entity_Manager entity_manager;
    Vesk_Login_Db login_db;
    // The record of the active mode, chosen by `mode`.
    union {
        Vesk_Server *server = nullptr;
        Vesk_Cli *cli;
        Vesk_Gui *gui;
    };
};

// Set once by the entry point; never changed or freed.
extern Vesk_App *app;

// Stores the version, reads the wall clock into `start_time` and seeds the random generator from it.
void vesk_app_init(Vesk_App *app, App_Version version);

// `app_data_path` followed by `sub_path`, and the running version's text, in temporary storage.
std::string_view vesk_app_data_path_talloc(std::string_view sub_path);
std::string_view vesk_version_talloc();

// =================================================================================================
// Clock and tick loop
// =================================================================================================

// The clock itself, the tick budget that long work reads and the random generator live in
// base/Vesk_Clock.h; every tick hands `current_time` and `time_per_update` to the budget there.

void vesk_set_tick_rate(double new_tick_rate);

// One tick of a mode: returns done, with the seconds spent updating and (GUI) rendering.
using Vesk_Mode_Update = bool (*)(float delta_time, double &update_time, double &render_time);

// The state the tick loop keeps between ticks.
struct Vesk_Tick_Loop {
    double previous_tick_start = 0;
    double previous_render_time = 0;
    bool kept_budget = true;  // the last tick finished within `time_per_tick`
    int64_t temporary_storage_peak = 0;
};

// The pieces of `vesk_update`: choose the rate, run ticks until one reports done, print statistics.
void vesk_tick_loop_begin(Vesk_Tick_Loop &loop);
bool vesk_tick_loop_step(Vesk_Tick_Loop &loop, Vesk_Mode_Update update);
void vesk_tick_loop_end(const Vesk_Tick_Loop &loop);

// The tick loop: runs the active mode until it reports done or a shutdown is requested.
void vesk_update();

// =================================================================================================
// App data folder and preferences
// =================================================================================================

constexpr std::string_view VESK_APP_FOLDER = "Vesk-Vcs";
constexpr std::string_view VESK_PREFERENCES = "preferences.ini";
constexpr std::string_view VESK_PREFERENCES_BAD_SUFFIX = ".bad";
constexpr std::string_view VESK_CRASH_DUMPS_FOLDER = "crashdumps/";
constexpr std::string_view VESK_DEFAULT_MERGE_ARGS = "$base $remote $local /o $output";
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
// Changes the log level of the running mode and keeps it: the server's in its configuration, a
// client's in its workspace. Without a server or client nothing changes.
void vesk_app_set_log_level(Vesk_App *app, Vesk_Log_Level log_level);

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
bool vesk_launch_merge_app(Vesk_Process &process, std::string_view local_path, std::string_view base_path,
                           std::string_view remote_path, std::string_view output_path);
bool vesk_launch_diff_app(Vesk_Process &process, std::string_view left_path, std::string_view right_path);

// The argument list of an "open with" entry for a file: `path` and the words of `args` with each
// word that is exactly "$file" replaced by the file; just (`path`, file) when `args` is empty.
// False when `args` has no "$file" word.
bool vesk_build_open_with_args_talloc(const Vesk_App_Open_With &open_with, std::string_view full_file_path,
                                      std::vector<std::string_view> &args);
bool vesk_launch_open_with(const Vesk_App_Open_With &open_with, std::string_view full_file_path);
bool vesk_launch_open_default(std::string_view full_file_path);
bool vesk_has_default_open(std::string_view full_file_path);
// True when the file name ends with one of the entry's comma-separated extensions (ASCII letters
// compared without case).
bool vesk_is_default_open_with(const Vesk_App_Open_With &open_with, std::string_view full_file_path);
// The entry's menu text: its name, or its program's file name without the extension.
std::string_view vesk_app_open_with_tprint(const Vesk_App_Open_With &open_with);

// The file explorer's name for menu texts ("Show In %"), "(Unknown)" when none is set.
std::string_view vesk_os_navigator();
// `app_path` and the words of `app_args` with the first "$path" (any letter case) replaced by
// `path` as one argument, or just (`app_path`, `path`) when the template holds no "$path".
std::vector<std::string_view> vesk_build_os_navigator_app_args_talloc(std::string_view app_path,
                                                                     std::string_view app_args, std::string_view path);
void vesk_open_os_navigator(std::string_view path);
// Does nothing unless `path` is a folder path (ending in '/' or '\').
void vesk_open_os_navigator_on_folder(std::string_view path);

// Starts `args[0]` (looked up on the search path when it has no '/') with the argument vector, in
// the current folder (or `working_folder` when given) and environment. With `follow` the child is
// the caller's to wait for; otherwise nothing is left to reap. False when the program could not be
// executed or the folder could not be entered.
bool vesk_process_start(std::span<const std::string_view> args, bool follow, Vesk_Process &process,
                        std::string_view working_folder = {});
// Whether a followed child still runs, waiting at most `wait_milliseconds` for it to end. A child
// that ended is reaped (no zombie stays) and its exit status kept in `exit_status` (128 + the
// signal for one killed by a signal); `pid` becomes -1. False for a process that is not running.
bool vesk_process_is_running(Vesk_Process &process, int64_t wait_milliseconds);
// The path of the running executable ("/proc/self/exe" resolved), in temporary storage; empty when
// it cannot be read.
std::string_view vesk_process_executable_path_talloc();
// `path` made absolute against the current folder (empty stays empty), in temporary storage.
std::string_view vesk_path_make_absolute_talloc(std::string_view path);
