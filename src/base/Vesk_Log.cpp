// The process-wide logging state (current logger, verbosity, open log files), the line splitting
// shared by every log call, the escaping of logged values, and the console and file writes of the
// loggers.
#include "base/Vesk_Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <cstring>
#include <string>

#include "base/Vesk_File_System.h"
#include "base/Vesk_Temporary_Storage.h"

namespace {
Vesk_Current_Logger current_logger;
bool verbose = false;
std::vector<FILE *> all_files;
}  // namespace

// =================================================================================================
// The current logger and the log call
// =================================================================================================

Vesk_Current_Logger vesk_log_get_current_logger() { return current_logger; }

void vesk_log_set_current_logger(Vesk_Current_Logger logger) { current_logger = logger; }

void vesk_log_set_verbosity(bool on) { verbose = on; }

bool vesk_log_get_verbosity() { return verbose; }

void vesk_print_arg(std::string &sb, Vesk_Logger_Output output) { vesk_enum_print(sb, output); }

static void log_line_to_current(std::string_view line, Vesk_Log_Level level) {
    if (current_logger.proc) {
        current_logger.proc(line, current_logger.data, level);
        return;
    }
    std::string out(line);
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stderr);
}

void vesk_log_text(std::string_view text, Vesk_Log_Level level) {
    if (level == Vesk_Log_Level::DEBUG && !verbose) return;
    size_t start = 0;
    for (;;) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            if (start == 0 || start < text.size()) log_line_to_current(text.substr(start), level);
            return;
        }
        log_line_to_current(text.substr(start, nl - start), level);
        start = nl + 1;
        if (start >= text.size()) return;
    }
}

void vesk_log_escape_append(std::string &sb, std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    for (char c : text) {
        unsigned char b = (unsigned char)c;
        if (b >= 0x20 && b != 0x7F) {
            sb.push_back(c);
        } else if (b == '\n') {
            sb.append("\\n");
        } else if (b == '\r') {
            sb.append("\\r");
        } else if (b == '\t') {
            sb.append("\\t");
        } else {
            sb.append("\\x");
            sb.push_back(hex[b >> 4]);
            sb.push_back(hex[b & 15]);
        }
    }
}

void vesk_print_arg(std::string &sb, const Vesk_Log_Lines &arg) { sb.append(arg.text); }

void vesk_print_arg(std::string &sb, const Vesk_Log_Escaped<Vesk_Log_Lines> &arg) {
    size_t start = 0;
    for (;;) {
        size_t nl = arg.value.text.find('\n', start);
        vesk_log_escape_append(sb, arg.value.text.substr(start, nl == std::string_view::npos ? nl : nl - start));
        if (nl == std::string_view::npos) return;
        sb.push_back('\n');
        start = nl + 1;
    }
}

void vesk_log_error_report(std::string_view text) { log_line_to_current(text, Vesk_Log_Level::DEBUG); }

void cli_logger(std::string_view message, void *, Vesk_Log_Level) { vesk_log_write_console(message); }

// =================================================================================================
// Logger writes
// =================================================================================================

void vesk_log_entry_reset(Vesk_Log_Entry &entry, void *) {
    if (!entry.msg.empty()) std::string().swap(entry.msg);
}

std::vector<const Vesk_Log_Entry *> vesk_log_merge_passing(const Vesk_Log_Entry *entries, int64_t entry_count,
                                                           const Vesk_Log_Entry *shown, int64_t shown_count,
                                                           Vesk_Log_Level filter_level) {
    // Both arrays are in the order the lines came; a line may be in both.
    std::vector<const Vesk_Log_Entry *> out;
    int64_t i = 0, j = 0;
    while (i < entry_count || j < shown_count) {
        const Vesk_Log_Entry *next;
        if (j >= shown_count || (i < entry_count && entries[i].number < shown[j].number)) {
            next = &entries[i++];
        } else {
            if (i < entry_count && entries[i].number == shown[j].number) i++;
            next = &shown[j++];
        }
        if (vesk_log_level_passes(next->level, filter_level)) out.push_back(next);
    }
    return out;
}

namespace {
bool console_is_muted = false;  // the line being logged is shown by its caller another way
}  // namespace

void vesk_log_text_off_console(std::string_view text, Vesk_Log_Level level) {
    bool was_muted = console_is_muted;
    console_is_muted = true;
    vesk_log_text(text, level);
    console_is_muted = was_muted;
}

void vesk_log_write_console(std::string_view message) {
    if (console_is_muted) return;
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputc('\n', stdout);
    // The console is a live log, often a pipe or a file that someone is watching: each line goes
    // out at once, not when a buffer happens to fill.
    std::fflush(stdout);
}

// The ISO time text into `buf`; its length.
static size_t iso_time_format(const timespec &time, char (&buf)[64]) {
    time_t seconds = time.tv_sec;
    struct tm date = {};
    gmtime_r(&seconds, &date);
    int n = std::snprintf(buf, sizeof buf, "%lld-%02d-%02dT%02d:%02d:%02d.%03dZ", (long long)date.tm_year + 1900,
                          date.tm_mon + 1, date.tm_mday, date.tm_hour, date.tm_min, date.tm_sec,
                          (int)(time.tv_nsec / 1000000));
    if (n < 0) n = 0;
    if (n >= (int)sizeof buf) n = (int)sizeof buf - 1;
    return (size_t)n;
}

std::string_view vesk_log_iso_time_tprint(const timespec &time) {
    char buf[64];
    size_t n = iso_time_format(time, buf);
    return vesk_tcopy(std::string_view(buf, n));
}

static timespec get_real_time() {
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

void vesk_log_write_file_line(FILE *file, std::string_view message, Vesk_Log_Level level) {
    static constexpr Dv_Enum_Value<Vesk_Log_Level> tags[] = {
        DV_ENUM_TEXT(Vesk_Log_Level, DEBUG, "[DEBUG]"),
        DV_ENUM_TEXT(Vesk_Log_Level, INFO, "[INFO ]"),
        DV_ENUM_TEXT(Vesk_Log_Level, WARN, "[WARN ]"),
        DV_ENUM_TEXT(Vesk_Log_Level, ERROR, "[ERROR]"),
    };
    std::string_view tag = vesk_enum_text(tags, level, "[ERROR]");  // a level past ERROR is filed as ERROR
    // Built without the per-tick storage: a long start-up may log many lines before its first tick ends.
    char time_text[64];
    size_t time_size = iso_time_format(get_real_time(), time_text);
    std::string line = vesk_print("% % %\n", std::string_view(time_text, time_size), tag, message);
    // A failed write to the log is ignored. The line goes to the file at once, as to the console:
    // a log can be followed while the process runs, and a killed process loses no logged line.
    // One write per line, never a sync: logging must stay cheap.
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
}

// =================================================================================================
// Log files
// =================================================================================================

const std::vector<FILE *> &vesk_log_get_all_files() { return all_files; }

// Renames log.txt to "log-<ISO time, '-' for ':'>.txt". An earlier log of the same name (two
// openings within one millisecond) is never replaced: the name of a later millisecond is taken.
static bool move_log_aside(const std::string &folder, const std::string &file_path, std::string &backup_path) {
    for (int attempt = 0; attempt < 1000; attempt++) {
        std::string name = std::string(VESK_LOG_FILE_NAME) + "-" +
                           std::string(vesk_log_iso_time_tprint(get_real_time())) +
                           std::string(VESK_LOG_FILE_EXTENSION);
        for (char &c : name)
            if (c == ':') c = '-';
        backup_path = folder + name;
        if (::renameat2(AT_FDCWD, file_path.c_str(), AT_FDCWD, backup_path.c_str(), RENAME_NOREPLACE) == 0) return true;
        bool taken = errno == EEXIST;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the no-replace rename: look first.
            taken = ::access(backup_path.c_str(), F_OK) == 0;
            if (!taken) return std::rename(file_path.c_str(), backup_path.c_str()) == 0;
        }
        if (!taken) return false;
        ::usleep(1000);
    }
    return false;
}

bool vesk_log_open_file_handle(std::string_view path, FILE *&file) {
    if (path.find('\0') != std::string_view::npos) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to open file for logger %", path);
        return false;
    }
    std::string folder = std::string(path) + std::string(VESK_LOGS_FOLDER);
    vesk_create_directory_recursive(folder);
    std::string file_path = folder + std::string(VESK_LOG_FILE_NAME) + std::string(VESK_LOG_FILE_EXTENSION);

    if (::access(file_path.c_str(), F_OK) == 0) {
        std::string backup_path;
        if (!move_log_aside(folder, file_path, backup_path))
            vesk_log(Vesk_Log_Level::DEBUG, "Failed to create backup log %", backup_path);
    }

    // Close-on-exec: tools and the built-in server started later must not hold the log open.
    file = std::fopen(file_path.c_str(), "we");
    if (!file) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to open file for logger %", file_path);
        return false;
    }
    all_files.push_back(file);
    return true;
}

void vesk_log_close_file_handle(FILE *&file) {
    if (!file) return;
    for (size_t i = 0; i < all_files.size();) {
        if (all_files[i] == file) {
            all_files[i] = all_files.back();
            all_files.pop_back();
        } else {
            i++;
        }
    }
    std::fclose(file);
    file = nullptr;
}
