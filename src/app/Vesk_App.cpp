// The application context and its procedures: start-up values (which seed the random generator),
// the app data folder with "preferences.ini", the login store "vesk_login.db" with the machine
// fingerprint, and the launching of external tools.
#include "app/Vesk_App.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Vesk_Clock.h"
#include "base/Vesk_Exit.h"
#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"

// =================================================================================================
// Start-up values
// =================================================================================================

void vesk_app_init(Vesk_App *a, App_Version version) {
    a->version = version;
    // Must be set before the next line, which takes both halves of this time as the seed.
    a->start_time = vesk_time_get_real_time();
    vesk_random_seed(a->start_time.low, (uint64_t)a->start_time.high);
}

// Joins the two parts with nothing between them. app_data_path already ends in '/', as
// vesk_app_init_preferences builds it, so sub_path is given without a leading slash.
std::string_view vesk_app_data_path_talloc(const Vesk_App *a, std::string_view sub_path) {
    return vesk_tprint("%0%", a->app_data_path, sub_path);
}

std::string_view vesk_version_talloc(const Vesk_App *a) { return app_version_tprint(a->version); }

// =================================================================================================
// App data folder and preferences
// =================================================================================================

static Vesk_App_Preferences app_default_preferences() {
    Vesk_App_Preferences preferences;
    // The one value set by hand; the other fields keep what the type initialises them to. A
    // preferences file is also read over this same base.
    preferences.optimize_rendering = true;
    return preferences;
}

// The home folder: HOME, or the user's entry in the password database when HOME is not set.
static std::string app_home_folder() {
    const char *home = std::getenv("HOME");
    // An empty HOME counts as unset, so the password database is asked in that case too.
    if (home && *home) return home;
    if (passwd *entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    // With no home folder at all the caller still builds a path: an empty home and the folder name
    // "x" give "/x/".
    return "";
}

void vesk_app_init_preferences(Vesk_App *a, std::string_view app_folder) {
    std::string_view folder_name = app_folder.empty() ? VESK_APP_FOLDER : app_folder;
    a->app_data_path = vesk_print("%/%/", app_home_folder(), folder_name);
    // Hashes the data path, so the path has to be set first. Starting with another app_folder
    // changes the hashed text, and with it the machine id, on the same computer.
    a->machine_id = vesk_generate_fingerprint_hash(a->app_data_path);
    // The parent goes first, because the crash dump folder on the next line lies inside it.
    vesk_create_directory_private(a->app_data_path);
    vesk_create_directory_private(vesk_print("%0%", a->app_data_path, VESK_CRASH_DUMPS_FOLDER));

    std::string path = vesk_print("%0%", a->app_data_path, VESK_PREFERENCES);
    Vesk_Dv_File file;
    vesk_read_dv(path, file);
    // Only a first start and a clean parse return from inside the switch. An older file ends the
    // process, and whatever else happens breaks out to the recovery code at the bottom, which sets
    // the file aside and saves defaults.
    switch (file.state) {
    case Vesk_Dv_File_State::MISSING:
        // First start: the defaults, written out so there is a file to find and edit.
        a->preferences = app_default_preferences();
        vesk_app_save_preferences(a);
        return;
    case Vesk_Dv_File_State::OLDER:
        vesk_log(Vesk_Log_Level::ERROR,
                 "Aborting the launch of the client at % which has data version %, which Vesk % cannot upgrade from. "
                 "Please launch the server with an earlier version before launching with this version:",
                 folder_name, file.dv, app_version_tprint(a->version));
        vesk_log_dv_upgrade_list();
        std::fflush(stdout);
        // Ends the process before anything is written to the preferences path, so the older file
        // stays as it was.
        std::exit(VESK_EXIT_FAILURE);
    case Vesk_Dv_File_State::CURRENT: {
        // Parsed into a local and moved into the app only on success, so half-read values never
        // become the live preferences.
        Vesk_App_Preferences preferences = app_default_preferences();
        int64_t offset = file.offset;
        // A second cursor, used only to peek at the first line. The parse below starts from
        // `offset`, which still points at the "preferences" line, so the name is checked here
        // without being consumed.
        int64_t name_offset = file.offset;
        bool is_preferences = read_line_no_alloc(file.buffer, name_offset) == "preferences";
        if (file.dv_type == Dv_Type::TEXT && is_preferences && read_text(file.buffer, offset, preferences, 0, false)) {
            a->preferences = std::move(preferences);
            return;
        }
        vesk_log(Vesk_Log_Level::ERROR, "Failed to load %", path);
        break;
    }
    default: vesk_log(Vesk_Log_Level::ERROR, "%", vesk_dv_file_error_tprint(path, file)); break;
    }
    // Damaged: keep it for the user to look at, and go on with the defaults.
    a->preferences = app_default_preferences();
    // Has to come before the save: both use the same path, and saving first would overwrite the
    // damaged file that is meant to be kept.
    vesk_file_move_aside(path, VESK_PREFERENCES_BAD_SUFFIX);
    vesk_app_save_preferences(a);
}

// Needs app_data_path, so vesk_app_init_preferences must have set it. The folder is created again
// on each save in case it was removed while the program ran. The name "preferences" written here
// is the one the loader compares with the first line.
bool vesk_app_save_preferences(Vesk_App *a) {
    vesk_create_directory_private(a->app_data_path);
    return vesk_write_dv(vesk_print("%0%", a->app_data_path, VESK_PREFERENCES), a->preferences, "preferences");
}

// =================================================================================================
// Login store and machine fingerprint
// =================================================================================================

// Any fixed value would do; it must never change, or every saved token stops matching its machine.
constexpr uint64_t VESK_FINGERPRINT_SEED = 0x5645534B4D41434Bull;

// Hashes the text path_host_processors, for example "/home/u/x/_box_8" for the path "/home/u/x/"
// on host "box" with 8 processors. A change to any of the three, such as renaming the host, gives
// a different machine id. The text is built in temporary storage and is needed only until the hash
// is taken.
uint64_t vesk_generate_fingerprint_hash(std::string_view path) {
    char host[256] = {};
    // One byte less than the array is offered, so the zero at the end survives even when a long
    // name is cut. If the call fails, the host part is simply empty.
    if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    std::string_view text = vesk_tprint("%_%_%", path, std::string_view(host), (int64_t)get_nprocs());
    return XXH64(text.data(), text.size(), VESK_FINGERPRINT_SEED);
}

std::string vesk_login_db_to_bytes(const Vesk_Login_Db &login_db) {
    std::string bytes;
    write_dv(bytes, DATA_VERSION, Dv_Type::BINARY);
    // The record starts right after the version header, so the write position begins at the
    // header's length and not at 0.
    int64_t offset = (int64_t)bytes.size();
    // Makes room for the size computed up front, since write_binary fills a fixed span and cannot
    // grow the string.
    bytes.resize(bytes.size() + (size_t)dv_binary_size(login_db));
    write_binary(std::span<uint8_t>((uint8_t *)bytes.data(), bytes.size()), offset, login_db);
    // Cuts the string to where the writing stopped, so no unused tail reaches the file if the
    // computed size was larger than needed.
    bytes.resize((size_t)offset);
    return bytes;
}

// Reads from app_data_path, so it belongs after vesk_app_init_preferences. The store in memory is
// replaced only by a file that parses completely; in every other case it keeps what it held before
// the call.
void vesk_app_load_login_db(Vesk_App *a) {
    std::string path = vesk_print("%0%", a->app_data_path, VESK_LOGIN_DB);
    Vesk_Dv_File file;
    vesk_read_dv(path, file);
    switch (file.state) {
    case Vesk_Dv_File_State::MISSING: return;
    case Vesk_Dv_File_State::OLDER:
        // Logins of older versions are dropped: their users log in with a password again.
        vesk_log_file_upgrade(path, file.dv);
        // Replaces the old file with the store as it is in memory. Nothing was read from the old
        // file into it, so the next load does not meet the older version again if this save
        // succeeds.
        vesk_app_save_login_db(a);
        return;
    case Vesk_Dv_File_State::CURRENT: {
        // It holds live tokens: narrow a file that others can read.
        vesk_file_make_private(path);
        // A local store, so a read that fails halfway leaves a->login_db untouched.
        Vesk_Login_Db login_db;
        int64_t offset = file.offset;
        if (file.dv_type == Dv_Type::BINARY && read_binary(vesk_dv_file_bytes(file), offset, login_db)) {
            a->login_db = std::move(login_db);
            return;
        }
        vesk_log(Vesk_Log_Level::ERROR, "Failed to load %", path);
        break;
    }
    default: vesk_log(Vesk_Log_Level::ERROR, "%", vesk_dv_file_error_tprint(path, file)); break;
    }
    // Unlike the preferences, no fresh file is written after the move. Once the file is out of the
    // way, the next load takes the MISSING path.
    vesk_file_move_aside(path, VESK_LOGIN_DB_BAD_SUFFIX);
}

// Does not create the folder itself, unlike the preferences save; it counts on
// vesk_app_init_preferences having made it.
bool vesk_app_save_login_db(Vesk_App *a) {
    return vesk_file_save(vesk_print("%0%", a->app_data_path, VESK_LOGIN_DB), vesk_login_db_to_bytes(a->login_db),
                          true);
}

// Host, port and email together are the key, compared exactly, so a difference in case is a
// different login. The pointer leads into the vector: adding or forgetting a login can leave it
// dangling, so use it at once and do not store it. Returns null when there is no match.
Vesk_Login *vesk_app_get_login(Vesk_App *a, std::string_view host, std::string_view port, std::string_view email) {
    for (Vesk_Login &login : a->login_db.logins)
        if (login.host == host && login.port == port && login.email == email) return &login;
    return nullptr;
}

// Returns whether the store changed, and leaves saving to the caller. A known account gets its
// token hash replaced in place, so adding through here keeps one entry per host, port and email.
// Adding the same hash again returns false, which tells the caller there is nothing new to write.
bool vesk_app_add_login(Vesk_App *a, const Vesk_Login &login) {
    if (Vesk_Login *existing = vesk_app_get_login(a, login.host, login.port, login.email)) {
        if (existing->token_hash == login.token_hash) return false;
        existing->token_hash = login.token_hash;
        return true;
    }
    a->login_db.logins.push_back(login);
    return true;
}

void vesk_app_forget_login(Vesk_App *a, std::string_view host, std::string_view port, std::string_view email) {
    std::vector<Vesk_Login> &logins = a->login_db.logins;
    for (size_t i = 0; i < logins.size(); i++) {
        if (logins[i].host != host || logins[i].port != port || logins[i].email != email) continue;
        // The last entry fills the gap, so the order of logins is not kept: removing A from A, B,
        // C leaves C, B. The test avoids moving an entry onto itself when it is already the last
        // one.
        if (i + 1 != logins.size()) logins[i] = std::move(logins.back());
        logins.pop_back();
        // Stops at the first match, which is enough because vesk_app_add_login keeps the key
        // unique.
        return;
    }
}

// Swapping with an empty temporary releases the vector's memory as well, where clear() would keep
// the capacity. Pointers from vesk_app_get_login are dead after this.
void vesk_app_forget_logins(Vesk_App *a) { std::vector<Vesk_Login>().swap(a->login_db.logins); }

// Memory is emptied first, and stays empty even if the save fails; false then means the file may
// still hold the old logins.
bool vesk_app_forget_logins_and_save(Vesk_App *a) {
    vesk_app_forget_logins(a);
    return vesk_app_save_login_db(a);
}

// =================================================================================================
// Child processes
// =================================================================================================

std::string_view vesk_path_make_absolute_talloc(std::string_view path) {
    // An empty path stays empty instead of turning into the current folder, so "no file" is still
    // recognisable afterwards. Paths returned early are views of the caller's own text, not
    // copies.
    if (path.empty() || path[0] == '/') return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return path;
    std::string_view folder = cwd;
    // Drops a single leading "./" and resolves nothing else. In "/home/u", "./a.txt" becomes
    // "/home/u/a.txt", while "../a.txt" becomes "/home/u/../a.txt".
    if (path.starts_with("./")) path.remove_prefix(2);
    // The current folder ends in '/' only when it is the root; the first format then avoids a
    // result such as "//a.txt".
    return vesk_tprint(folder.ends_with('/') ? "%0%" : "%/%", folder, path);
}

// In a forked child: runs the program, or reports the exec error through `error_fd` and exits. The
// program reads nothing of the user's terminal: its standard input is /dev/null.
[[noreturn]] static void process_exec(char *const *argv, const char *working_folder, int error_fd) {
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The copy that dup2 makes does not carry the close-on-exec flag, so standard input outlives
    // the exec while null_fd itself is closed by it.
    bool ready = null_fd >= 0 && dup2(null_fd, STDIN_FILENO) == STDIN_FILENO;
    // The folder is changed in the child alone, so the parent keeps its own. Because this precedes
    // execvp, a relative program path with a slash in it is looked up from working_folder; a bare
    // name is searched for in PATH. execvp returns only when it fails.
    if (ready && (!working_folder || chdir(working_folder) == 0)) execvp(argv[0], argv);
    // Saved at once, before the write below can change errno.
    int error = errno;
    ssize_t ignored = write(error_fd, &error, sizeof error);
    (void)ignored;
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise be flushed a second time. 127 is the shell's usual status for a command that could
    // not be run.
    _exit(127);
}

// Blocks until the program has been executed or has failed to, not until it ends. With `follow`,
// the program is a direct child, and its pid is stored for vesk_process_is_running, which must be
// called later to reap it. Without it, the program is detached and `process` stays at its defaults
// even on success.
bool vesk_process_start(std::span<const std::string_view> args, bool follow, Vesk_Process &process,
                        std::string_view working_folder) {
    process = Vesk_Process{};
    if (args.empty() || args[0].empty()) return false;
    // Everything the child needs is built before the fork.
    std::vector<std::string> owned(args.begin(), args.end());
    // The arguments become C strings, so a zero byte inside one would silently cut it short; such
    // a call is refused, and so is a working folder that holds one.
    for (const std::string &arg : owned)
        if (arg.find('\0') != std::string::npos) return false;
    std::string folder(working_folder);
    if (folder.find('\0') != std::string::npos) return false;
    const char *folder_or_null = folder.empty() ? nullptr : folder.c_str();
    std::vector<char *> argv;
    // These pointers lead into the strings of `owned`, which must not change or go away before the
    // fork.
    for (std::string &arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The write end closes on a successful exec; an exec error comes back through it.
    int pipe_fds[2];
    // pipe2 sets close-on-exec as the pipe is created, so a program started by another thread at
    // the same moment cannot inherit the write end and keep the read below waiting.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    pid_t child = fork();
    if (child < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return false;
    }
    if (child == 0) {
        close(pipe_fds[0]);
        if (follow) process_exec(argv.data(), folder_or_null, pipe_fds[1]);
        // Not followed: the program runs as a grandchild, adopted by init once this child exits.
        pid_t grandchild = fork();
        // process_exec never returns, so only the middle child goes on to the lines below.
        if (grandchild == 0) process_exec(argv.data(), folder_or_null, pipe_fds[1]);
        if (grandchild < 0) {
            // A failed second fork is reported through the same pipe, so the parent handles it
            // just like a failed exec.
            int error = errno;
            ssize_t ignored = write(pipe_fds[1], &error, sizeof error);
            (void)ignored;
        }
        _exit(0);
    }
    // The parent has to drop its own write end before reading; while it stayed open, the read
    // would never see the end of the pipe and a successful start would hang.
    close(pipe_fds[1]);
    int exec_error = 0;
    ssize_t n;
    do {
        // Gives 0 when the last write end was closed by a successful exec, or a positive count
        // when a child sent its errno. Only the count decides the result; the error number itself
        // is not passed on.
        n = read(pipe_fds[0], &exec_error, sizeof exec_error);
    } while (n < 0 && errno == EINTR);
    close(pipe_fds[0]);
    // Reaps the middle child of a detached start, or a followed child whose exec failed, so
    // neither stays behind as a zombie. A followed child that is running must not be waited for
    // here, since that would block until the tool is closed.
    if (!follow || n > 0) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (n > 0) return false;
    if (follow) process.pid = child;
    return true;
}

// Polls about once a millisecond and counts steps, not clock time. With a wait of 3 it checks,
// sleeps three times with a check after each, and returns true if the program still runs; with 0
// it checks once without sleeping. The first call that finds the program ended reaps it and
// records how it ended.
bool vesk_process_is_running(Vesk_Process &process, int64_t wait_milliseconds) {
    // waitpid gives 0 and negative pids a wider meaning, -1 being any child, so without this test
    // a finished or never started process could reap somebody else's child.
    if (process.pid <= 0) return false;
    timespec step = {0, 1000000};  // 1 ms
    for (int64_t waited = 0;; waited++) {
        int status = 0;
        pid_t r = waitpid(process.pid, &status, WNOHANG);
        if (r == 0 && waited < wait_milliseconds) {
            nanosleep(&step, nullptr);
            continue;
        }
        if (r == 0) return true;
        if (r < 0 && errno == EINTR) continue;
        // Ended (or not our child any more): nothing is left to wait for.
        if (r > 0) {
            // Folds both endings into one number, as shells do: exit code 3 gives 3, while death
            // by signal 9 gives 128 + 9 = 137, with 9 in term_signal as well.
            process.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            process.term_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        // Marks the process as done. The system may give the old pid to another process, so it
        // must not be polled again.
        process.pid = -1;
        return false;
    }
}

std::string_view vesk_process_executable_path_talloc() {
    char buffer[4096];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink adds no terminating zero and does not report truncation, so a result that fills the
    // whole buffer may be cut and is treated as a failure.
    if (length <= 0 || length >= (ssize_t)sizeof buffer) return {};
    return vesk_tprint("%", std::string_view(buffer, (size_t)length));
}

// =================================================================================================
// External tools
// =================================================================================================

// Splits at every space; two spaces in a row, and a leading or trailing space, give empty words.
static std::vector<std::string_view> tools_split_words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t start = 0;
    for (;;) {
        size_t space = text.find(' ', start);
        if (space == std::string_view::npos) {
            // Whatever follows the last space is pushed even if empty, so the list always has at
            // least one word; empty text gives one empty word. Callers with optional arguments
            // test for empty text first.
            words.push_back(text.substr(start));
            return words;
        }
        words.push_back(text.substr(start, space - start));
        start = space + 1;
    }
}

// Walks the template once, copying plain words and putting a path in place of each placeholder;
// there is no quoting, but a path with spaces stays one argument. The args are views of the
// inputs, which must outlive `result`. The has_ flags record which placeholders occurred, for the
// callers to check. On false, `result` may be partly filled.
bool vesk_build_merge_app_args_talloc(std::string_view app_path, std::string_view app_args, std::string_view local_path,
                                      std::string_view remote_path, std::string_view base_path,
                                      std::string_view output_path, Vesk_Merge_App_Args &result) {
    result = Vesk_Merge_App_Args{};
    result.args.reserve(8);
    result.args.push_back(app_path);
    size_t word_start = 0;
    bool in_placeholder = false;
    for (size_t i = 0; i < app_args.size(); i++) {
        char c = app_args[i];
        bool last = i + 1 == app_args.size();
        if (in_placeholder) {
            if (c != ' ' && !last) continue;
            // A space ends the name and is left out, while the template's last character belongs
            // to it. In "$base $local" the space at 5 gives 5 - 1 = 4 characters, "base", and the
            // end at 11 gives 12 - 7 = 5, "local".
            std::string_view name = app_args.substr(word_start, (c == ' ' ? i : i + 1) - word_start);
            if (name == "base") {
                result.has_base = true;
                result.args.push_back(base_path);
            } else if (name == "local") {
                result.has_local = true;
                result.args.push_back(local_path);
            } else if (name == "remote") {
                result.has_remote = true;
                result.args.push_back(remote_path);
            } else if (name == "output") {
                result.has_output = true;
                result.args.push_back(output_path);
            } else {
                // An unknown name rejects the whole template. Names are case-sensitive and run up
                // to the next space, so "$local.txt" is refused as well.
                return false;
            }
            in_placeholder = false;
            word_start = i + 1;
        } else if (c == '$') {
            // Text glued before a placeholder is dropped.
            in_placeholder = true;
            word_start = i + 1;
        } else if (c == ' ') {
            result.args.push_back(app_args.substr(word_start, i - word_start));
            word_start = i + 1;
        } else if (last) {
            result.args.push_back(app_args.substr(word_start));
        }
    }
    return true;
}

// Every placeholder the template holds names a file: an empty one would shift the tool's arguments.
static bool tool_args_name_files(const Vesk_Merge_App_Args &args, std::string_view local_path,
                                 std::string_view base_path, std::string_view remote_path,
                                 std::string_view output_path, std::string_view app_path) {
    // Picks the first placeholder that is used but has no file; the empty string means that none
    // was found. Placeholders the template leaves out are not checked, so their paths may be
    // empty.
    const char *missing = args.has_local && local_path.empty()     ? "$local"
                          : args.has_base && base_path.empty()     ? "$base"
                          : args.has_remote && remote_path.empty() ? "$remote"
                          : args.has_output && output_path.empty() ? "$output"
                                                                   : "";
    if (*missing) vesk_log(Vesk_Log_Level::ERROR, "Failed to launch merge client %, no file was given for %", app_path, missing);
    return *missing == 0;
}

Vesk_Merge_Apps vesk_get_merge_app_from_path(std::string_view path) {
    std::string_view folder, name;
    vesk_path_split_noalloc(path, folder, name);
    // The name is compared without regard to ASCII case and the folder plays no part. UNKNOWN
    // leads to empty templates below, which makes tool_template fall back to the default.
    if (vesk_string_equals_ascii_nocase(name, "p4merge")) return Vesk_Merge_Apps::P4MERGE;
    if (vesk_string_equals_ascii_nocase(name, "winmergeu")) return Vesk_Merge_Apps::WINMERGE;
    if (vesk_string_equals_ascii_nocase(name, "bcompare")) return Vesk_Merge_Apps::BEYONDCOMPARE;
    return Vesk_Merge_Apps::UNKNOWN;
}

// The order of files is each tool's own. These templates go through the same parser as the user's,
// so they must include $local, $remote and $output, and each title has to be a single word.
std::string_view vesk_get_merge_args_for_app(Vesk_Merge_Apps app) {
    switch (app) {
    case Vesk_Merge_Apps::P4MERGE: return "$base $remote $local $output";
    case Vesk_Merge_Apps::WINMERGE: return "-wl -u -e $remote $base $local -o $output -dl Theirs -dm Base -dr Ours";
    case Vesk_Merge_Apps::BEYONDCOMPARE: return "$remote $local $base $output -title1=Theirs -title2=Ours -title3=Base";
    default: return {};
    }
}

std::string_view vesk_get_diff_args_for_app(Vesk_Merge_Apps app) {
    switch (app) {
    // $remote comes first because vesk_launch_diff_app puts the left file there, so it appears on
    // the left.
    case Vesk_Merge_Apps::P4MERGE: return "$remote $local";
    case Vesk_Merge_Apps::WINMERGE: return "-wl $remote $local";
    case Vesk_Merge_Apps::BEYONDCOMPARE: return "$remote $local";
    default: return {};
    }
}

// The template a tool runs with: the user's, else the known tool's own, else the default.
static std::string_view tool_template(const std::string &user_args, std::string_view known_args,
                                      std::string_view default_args) {
    if (!user_args.empty()) return user_args;
    return known_args.empty() ? default_args : known_args;
}

// Checks run from the settings towards the files: a configured tool, a template that parses, the
// required placeholders, then a path for each placeholder used. Only then is the tool started, so
// each failure logs its own message. On false, `process` holds its defaults.
bool vesk_launch_merge_app(const Vesk_App_Preferences &preferences, Vesk_Process &process, std::string_view local_path,
                           std::string_view base_path, std::string_view remote_path, std::string_view output_path) {
    process = Vesk_Process{};
    if (preferences.merge_app_path.empty()) {
        vesk_log(Vesk_Log_Level::ERROR, "No merge application defined. Please go to File->Preferences to set it.");
        return false;
    }
    std::string_view app_args =
        tool_template(preferences.merge_app_args,
                      vesk_get_merge_args_for_app(vesk_get_merge_app_from_path(preferences.merge_app_path)),
                      VESK_DEFAULT_MERGE_ARGS);
    Vesk_Merge_App_Args args;
    // Takes remote before base, while this function's own parameters have base before remote. All
    // are string views, so the compiler would not notice a swap.
    if (!vesk_build_merge_app_args_talloc(preferences.merge_app_path, app_args,
                                          vesk_path_make_absolute_talloc(local_path),
                                          vesk_path_make_absolute_talloc(remote_path),
                                          vesk_path_make_absolute_talloc(base_path),
                                          vesk_path_make_absolute_talloc(output_path), args)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to parse merge application arguments.");
        return false;
    }
    // $base is not required, so a template for a two-way merge passes.
    const char *missing = !args.has_local ? "$local" : !args.has_remote ? "$remote" : !args.has_output ? "$output" : "";
    if (*missing) {
        vesk_log(Vesk_Log_Level::ERROR,
                 "Failed to find % in the merge arguments. $local, $remote and $output are always necessary. Please go "
                 "to File->Preferences to correct them.",
                 missing);
        return false;
    }
    if (!tool_args_name_files(args, local_path, base_path, remote_path, output_path, preferences.merge_app_path))
        return false;
    // Followed, so the caller can poll `process` with vesk_process_is_running to learn when the
    // tool has closed.
    if (!vesk_process_start(args.args, true, process)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to launch merge client % with files %, %, % and %",
                 preferences.merge_app_path, local_path, remote_path, base_path, output_path);
        return false;
    }
    return true;
}

bool vesk_launch_diff_app(const Vesk_App_Preferences &preferences, Vesk_Process &process, std::string_view left_path,
                          std::string_view right_path) {
    process = Vesk_Process{};
    if (preferences.merge_app_path.empty()) {
        vesk_log(Vesk_Log_Level::ERROR, "No merge app defined. Please go to File->Preferences to set it.");
        return false;
    }
    std::string_view app_args =
        tool_template(preferences.diff_app_args,
                      vesk_get_diff_args_for_app(vesk_get_merge_app_from_path(preferences.merge_app_path)),
                      VESK_DEFAULT_DIFF_ARGS);
    Vesk_Merge_App_Args args;
    // The right file is passed as $local and the left one as $remote. For left "a" and right "b",
    // the template "$remote $local" therefore yields a, then b.
    if (!vesk_build_merge_app_args_talloc(preferences.merge_app_path, app_args,
                                          vesk_path_make_absolute_talloc(right_path),
                                          vesk_path_make_absolute_talloc(left_path), "", "", args)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to parse diff application arguments.");
        return false;
    }
    const char *missing = !args.has_local ? "$local" : !args.has_remote ? "$remote" : "";
    if (*missing) {
        vesk_log(Vesk_Log_Level::ERROR,
                 "Failed to find % in the merge arguments. $local and $remote are always necessary. Please go to "
                 "File->Preferences to correct them.",
                 missing);
        return false;
    }
    // A diff has no base and no output: a template naming either gets no file for it.
    if (!tool_args_name_files(args, right_path, "", left_path, "", preferences.merge_app_path)) return false;
    if (!vesk_process_start(args.args, true, process)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to launch merge client % with files % and %", preferences.merge_app_path,
                 right_path, left_path);
        return false;
    }
    return true;
}

bool vesk_build_open_with_args_talloc(const Vesk_App_Open_With &open_with, std::string_view full_file_path,
                                      std::vector<std::string_view> &args) {
    // Copies in temporary storage: the list must not borrow from an entry that may be a temporary.
    args.clear();
    args.push_back(vesk_tcopy(open_with.path));
    std::string_view file = vesk_tcopy(full_file_path);
    if (open_with.args.empty()) {
        args.push_back(file);
        return true;
    }
    bool replaced = false;
    // The text is split before the path goes in, so a file name with spaces stays one argument:
    // "-n $file" with "/t/a b.txt" gives "-n" and "/t/a b.txt". Only a word that is exactly
    // "$file" is replaced, and each such word is; "--in=$file" is passed on unchanged.
    for (std::string_view word : tools_split_words(vesk_tcopy(open_with.args))) {
        if (word == "$file") {
            args.push_back(file);
            replaced = true;
        } else {
            args.push_back(word);
        }
    }
    // False means the arguments never mention the file; `args` is filled even so, and the caller
    // has to refuse it.
    return replaced;
}

bool vesk_launch_open_with(const Vesk_App_Open_With &open_with, std::string_view full_file_path) {
    std::string_view display_name = open_with.name.empty() ? open_with.path : open_with.name;
    if (open_with.path.empty()) {
        vesk_log(Vesk_Log_Level::ERROR,
                 "No application path defined for open with entry with name '%'. Please go to File->Preferences to "
                 "set it.",
                 open_with.name);
        return false;
    }
    std::vector<std::string_view> args;
    if (!vesk_build_open_with_args_talloc(open_with, vesk_path_make_absolute_talloc(full_file_path), args)) {
        vesk_log(Vesk_Log_Level::ERROR,
                 "Couldn't launch % because the arguments didn't include $file. Please go to the File->Preferences to "
                 "correct the arguments.",
                 display_name);
        return false;
    }
    Vesk_Process process;
    // Not followed: the program goes on by itself, and the local `process` can be dropped without
    // leaving a child to reap.
    if (!vesk_process_start(args, false, process)) {
        if (open_with.args.empty())
            vesk_log(Vesk_Log_Level::ERROR, "Failed to launch '%' with file '%'", display_name, full_file_path);
        else
            vesk_log(Vesk_Log_Level::ERROR, "Failed to launch '%' with file arguments '%' ($file = '%'')", display_name,
                     open_with.args, full_file_path);
        return false;
    }
    return true;
}

// Each comma-separated item is compared with the end of the path, ignoring ASCII case. The dot
// counts only if it is written: ".txt" matches "a.TXT" but not "atxt", while "txt" matches both.
// Spaces around an item are part of it.
bool vesk_is_default_open_with(const Vesk_App_Open_With &open_with, std::string_view full_file_path) {
    std::string_view extensions = open_with.extensions;
    size_t start = 0;
    while (start <= extensions.size()) {
        size_t comma = extensions.find(',', start);
        // The last item has no comma after it, so it ends at the end of the list. For ".c,.h" the
        // items are 0 to 2 and 3 to 5; start then becomes 6, past the size of 5, and the loop
        // ends.
        if (comma == std::string_view::npos) comma = extensions.size();
        std::string_view item = extensions.substr(start, comma - start);
        // An empty item, from an empty list or a doubled comma, would match every path and is
        // skipped. The length test keeps the unsigned subtraction on the next line from wrapping.
        if (!item.empty() && full_file_path.size() >= item.size() &&
            vesk_string_equals_ascii_nocase(full_file_path.substr(full_file_path.size() - item.size()), item))
            return true;
        start = comma + 1;
    }
    return false;
}

// Uses the same test as vesk_launch_open_default, so true means that call will find an entry, not
// that the program will start.
bool vesk_has_default_open(const Vesk_App_Preferences &preferences, std::string_view full_file_path) {
    for (const Vesk_App_Open_With &entry : preferences.open_with_entries)
        if (vesk_is_default_open_with(entry, full_file_path)) return true;
    return false;
}

bool vesk_launch_open_default(const Vesk_App_Preferences &preferences, std::string_view full_file_path) {
    // The first matching entry in list order decides; if its launch fails, later entries are not
    // tried.
    for (const Vesk_App_Open_With &entry : preferences.open_with_entries)
        if (vesk_is_default_open_with(entry, full_file_path)) return vesk_launch_open_with(entry, full_file_path);
    vesk_log(Vesk_Log_Level::ERROR, "No open with entry defined for this extensions");
    return false;
}

std::string_view vesk_app_open_with_tprint(const Vesk_App_Open_With &open_with) {
    if (!open_with.name.empty()) return open_with.name;
    std::string_view name = open_with.path;
    if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    // The folder is already gone, so a dot in a folder name cannot cut the result. Only the last
    // extension goes: "/opt/v1.2/my.tool.sh" becomes "my.tool". The view borrows from `open_with`.
    if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
    return name;
}

std::string_view vesk_os_navigator(const Vesk_App_Preferences &preferences) {
    std::string_view directory, file;
    vesk_path_split_noalloc(preferences.file_explorer_path, directory, file);
    // Cuts at the first dot, unlike the label above: "my.tool.sh" gives "my". Without a dot the
    // whole name is kept.
    file = file.substr(0, file.find('.'));
    return file.empty() ? std::string_view("(Unknown)") : file;
}

std::vector<std::string_view> vesk_build_os_navigator_app_args_talloc(std::string_view app_path,
                                                                     std::string_view app_args, std::string_view path) {
    std::vector<std::string_view> args = {app_path};
    // Empty text has to be handled apart, since the splitter would turn it into one empty word.
    std::vector<std::string_view> words = app_args.empty() ? std::vector<std::string_view>{} : tools_split_words(app_args);
    for (size_t w = 0; w < words.size(); w++) {
        std::string_view word = words[w];
        // Adding to i avoids the wrap that size() - 5 would give for words shorter than five
        // characters. With "--select,$path -n" and the path "/a b", the match at 9 gives
        // "--select,/a b" and then "-n". A later "$path" is left as it is.
        for (size_t i = 0; i + 5 <= word.size(); i++) {
            if (!vesk_string_equals_ascii_nocase(word.substr(i, 5), "$path")) continue;
            // The word holding the first "$path" becomes one argument with the path in its place.
            args.insert(args.end(), words.begin(), words.begin() + (std::ptrdiff_t)w);
            args.push_back(vesk_tprint("%0%0%", word.substr(0, i), path, word.substr(i + 5)));
            args.insert(args.end(), words.begin() + (std::ptrdiff_t)w + 1, words.end());
            return args;
        }
    }
    // Reached when no word holds "$path": the program then gets the path as its only argument.
    args.push_back(path);
    return args;
}

void vesk_open_os_navigator(const Vesk_App_Preferences &preferences, std::string_view path) {
    std::string_view absolute = vesk_path_make_absolute_talloc(path);
    Vesk_Process process;
    if (!preferences.file_explorer_path.empty()) {
        std::vector<std::string_view> args = vesk_build_os_navigator_app_args_talloc(
            preferences.file_explorer_path, preferences.file_explorer_args, absolute);
        // Fails only if the program could not be started, so the fallback below does not run when
        // a custom explorer starts and then exits with an error.
        if (vesk_process_start(args, false, process)) return;
        vesk_log(Vesk_Log_Level::ERROR, "Failed to launch custom file explorer %, defaulting to default from OS",
                 preferences.file_explorer_path);
    }
    // The desktop's own file explorer.
    std::string_view args[] = {"xdg-open", absolute};
    if (!vesk_process_start(args, false, process))
        vesk_log(Vesk_Log_Level::ERROR, "Failed to launch xdg-open to show %", absolute);
}

void vesk_open_os_navigator_on_folder(const Vesk_App_Preferences &preferences, std::string_view path) {
    // The trailing separator alone marks a folder; the disk is not consulted, and other paths are
    // ignored without a message.
    if (path.empty() || (!path.ends_with('/') && !path.ends_with('\\'))) return;
    vesk_open_os_navigator(preferences, path);
}
