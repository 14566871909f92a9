// The signal handlers: the orderly-shutdown request of SIGINT and SIGTERM, and the crash path with
// its console message, stack trace, core dump and crash lines in the open logs.
//
// The crash path runs inside a signal handler on an alternate stack (so a stack overflow is
// reported too). It writes to the console with write(2), starts `gcore` with fork and execvp, and
// copies logs through a static buffer; the stack trace text and the log streams are the only
// library state it touches, which is acceptable on a path that ends the process anyway.
#include "app/Vesk_Debug.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Debug_Helper.h"
#include "base/Vesk_Log.h"

namespace {

constexpr int MAX_TRACE_FRAMES = 64;
constexpr int SKIPPED_TRACE_FRAMES = 3;  // the signal handling's own frames
constexpr size_t ALT_STACK_SIZE = 256 * 1024;

volatile sig_atomic_t shutdown_signal = 0;
Vesk_Crash_Callback crash_callback = nullptr;
bool handlers_installed = false;
// The alternate signal stack, owned for the life of the process: a static buffer, never freed and
// never taken for a leak (a heap block whose only pointer is never read again may lose that pointer
// to the optimiser and be reported at exit).
alignas(16) char alt_stack_memory[ALT_STACK_SIZE];

char dump_path[4096];

struct termios terminal_settings;
volatile sig_atomic_t terminal_needs_restore = 0;

}  // namespace

// =================================================================================================
// Small async-signal-safe writers
// =================================================================================================

static void crash_write(int fd, const char *text, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        size -= (size_t)n;
    }
}

static void crash_write_str(int fd, const char *text) { crash_write(fd, text, std::strlen(text)); }

// Decimal text of `value` into `out` (room for 24 bytes).
static const char *crash_decimal(char *out, int64_t value) {
    char digits[24];
    int n = 0;
    uint64_t v = value < 0 ? (uint64_t)0 - (uint64_t)value : (uint64_t)value;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    int i = 0;
    if (value < 0) out[i++] = '-';
    while (n) out[i++] = digits[--n];
    out[i] = 0;
    return out;
}

static const char *crash_hex(char *out, uint64_t value) {
    static const char hex[] = "0123456789abcdef";
    char digits[20];
    int n = 0;
    do {
        digits[n++] = hex[value & 15];
        value >>= 4;
    } while (value);
    int i = 0;
    out[i++] = '0';
    out[i++] = 'x';
    while (n) out[i++] = digits[--n];
    out[i] = 0;
    return out;
}

// =================================================================================================
// Settings
// =================================================================================================

void vesk_crash_set_callback(Vesk_Crash_Callback callback) { crash_callback = callback; }

std::string_view vesk_crash_get_dump_path() { return dump_path; }

void vesk_crash_set_terminal_to_restore(const struct termios *settings) {
    terminal_needs_restore = 0;
    if (!settings) return;
    terminal_settings = *settings;
    terminal_needs_restore = 1;
}

int vesk_shutdown_get_signal() { return shutdown_signal; }

void vesk_shutdown_clear() { shutdown_signal = 0; }

// =================================================================================================
// The crash path
// =================================================================================================

static void crash_print_message(int signal, siginfo_t *info, void *context) {
    char number[24], address[24], from[24];
    if (signal == SIGINT) {
        crash_write_str(1, "Got Ctrl+C signal\n");
    } else if (signal == SIGTRAP) {
        crash_write_str(1, "Breakpoint hit.\n");
    } else if (signal == SIGSEGV) {
        crash_write_str(1, "Got signal ");
        crash_write_str(1, crash_decimal(number, signal));
        crash_write_str(1, ", faulty address is ");
        crash_write_str(1, crash_hex(address, info ? (uint64_t)(uintptr_t)info->si_addr : 0));
        uint64_t instruction = 0;
#if defined(__x86_64__)
        if (context) instruction = (uint64_t)((ucontext_t *)context)->uc_mcontext.gregs[REG_RIP];
#else
        (void)context;
#endif
        if (instruction) {
            crash_write_str(1, ", from ");
            crash_write_str(1, crash_hex(from, instruction));
        }
        crash_write_str(1, "\n");
    } else {
        crash_write_str(1, "Got signal ");
        crash_write_str(1, crash_decimal(number, signal));
        crash_write_str(1, "\n");
    }
}

// The running executable's file name without its extension.
static void crash_executable_name(char *out, size_t size) {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        snprintf(out, size, "vesk");
        return;
    }
    path[n] = 0;
    const char *name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    snprintf(out, size, "%.200s", name);
    if (char *dot = std::strrchr(out, '.')) *dot = 0;
}

// Runs `gcore -o <dump path> <pid>` and waits for it. False when gcore could not be started.
static bool crash_write_core_dump() {
    char name[256];
    crash_executable_name(name, sizeof name);
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    std::string_view dump_folder = vesk_crash_get_dump_folder();
    char candidate[sizeof dump_path];
    snprintf(candidate, sizeof candidate, "%.*s%sfulldump-%s_%d_%02d_%02d-%02dh_%02dm_%02ds.dmp",
             (int)dump_folder.size(), dump_folder.data(), dump_folder.empty() ? "" : "/", name, utc.tm_year + 1900,
             utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    char pid_text[24];
    crash_decimal(pid_text, (int64_t)getpid());

    // The exec error travels back through a pipe that closes on a successful exec.
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    pid_t child = fork();
    if (child < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return false;
    }
    if (child == 0) {
        close(pipe_fds[0]);
        char *argv[] = {(char *)"gcore", (char *)"-o", candidate, pid_text, nullptr};
        execvp("gcore", argv);
        int error = errno;
        crash_write(pipe_fds[1], (const char *)&error, sizeof error);
        _exit(127);
    }
    close(pipe_fds[1]);
    int exec_error = 0;
    ssize_t n;
    do {
        n = read(pipe_fds[0], &exec_error, sizeof exec_error);
    } while (n < 0 && errno == EINTR);
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (n > 0) return false;
    std::memcpy(dump_path, candidate, sizeof dump_path);
    return true;
}

[[noreturn]] static void crash_path(int signal, siginfo_t *info, void *context) {
    if (terminal_needs_restore) tcsetattr(0, TCSANOW, &terminal_settings);
    crash_print_message(signal, info, context);
    if (signal != SIGTRAP && debugger_is_attached()) raise(SIGTRAP);

    void *frames[MAX_TRACE_FRAMES];
    int count = backtrace(frames, MAX_TRACE_FRAMES);
    int kept = count > SKIPPED_TRACE_FRAMES ? count - SKIPPED_TRACE_FRAMES : 0;
    char **symbols = kept > 0 ? backtrace_symbols(frames + SKIPPED_TRACE_FRAMES, kept) : nullptr;
    if (!symbols) kept = 0;

    if (signal != SIGINT && !crash_write_core_dump()) {
        crash_write_str(1, "\nCouldn't launch gcore to generate a core dump. Core dumps may help identify why there "
                           "was a crash, so if you want to generate this information you need to have installed "
                           "gcore, which is an utility part of the gdb (GNU Debugger).\n");
    }
    if (crash_callback) crash_callback(signal, std::span<const char *const>((const char *const *)symbols, (size_t)kept));
    _exit(VESK_CRASH_EXIT_STATUS);
}

static void crash_signal_handler(int signal, siginfo_t *info, void *context) {
    if (signal == SIGINT || signal == SIGTERM) {
        if (!shutdown_signal) {
            shutdown_signal = signal;
            if (signal == SIGINT) {
                crash_write_str(1, "Got Ctrl+C signal\n");
            } else {
                char number[24];
                crash_write_str(1, "Got signal ");
                crash_write_str(1, crash_decimal(number, signal));
                crash_write_str(1, "\n");
            }
            return;
        }
        // Already shutting down: a repeated SIGTERM changes nothing, a SIGINT forces the end.
        if (signal == SIGTERM) return;
    }
    crash_path(signal, info, context);
}

void vesk_crash_install_handlers() {
    if (handlers_installed) return;
    handlers_installed = true;

    // Loads the unwinder now rather than inside a handler.
    void *warm_up[2];
    backtrace(warm_up, 2);

    stack_t alt_stack = {};
    alt_stack.ss_sp = alt_stack_memory;
    alt_stack.ss_size = sizeof alt_stack_memory;
    sigaltstack(&alt_stack, nullptr);

    struct sigaction action = {};
    action.sa_sigaction = crash_signal_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    for (int signal : {SIGSEGV, SIGTRAP, SIGFPE, SIGBUS, SIGILL}) sigaction(signal, &action, nullptr);
    // No restart: a blocking read (the password prompt) or sleep returns so the request is seen.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
}

// =================================================================================================
// The program's part: crash lines in the open logs
// =================================================================================================

// Copies the first `length` bytes of the open log `file` into `copy_path`.
static void crash_copy_log(FILE *file, long length, const char *copy_path) {
    static char buffer[8192];
    int out = open(copy_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return;
    // The log stream is write-only: read it back through a second descriptor of the same file.
    char fd_path[64];
    snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", fileno(file));
    int in = open(fd_path, O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        long left = length;
        while (left > 0) {
            ssize_t n = read(in, buffer, (size_t)std::min<long>(left, (long)sizeof buffer));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            crash_write(out, buffer, (size_t)n);
            left -= n;
        }
        close(in);
    }
    close(out);
}

void vesk_crash_handler(int64_t signal, std::span<const char *const> traces) {
    const std::vector<FILE *> &files = vesk_log_get_all_files();
    size_t log_count = files.size();
    int64_t log_index = 1;
    for (FILE *file : files) {
        if (!file) continue;
        if (signal == SIGINT) {
            std::fputs("Got Ctrl+C signal\n", file);
        } else {
            std::fprintf(file, "Got signal %lld\n", (long long)signal);
            for (const char *line : traces) {
                std::fputs(line ? line : "", file);
                std::fputc('\n', file);
            }
            if (dump_path[0]) {
                std::fflush(file);
                long length = std::ftell(file);
                char copy_path[sizeof dump_path + 64];
                if (log_count == 1)
                    snprintf(copy_path, sizeof copy_path, "%s_log.txt", dump_path);
                else
                    snprintf(copy_path, sizeof copy_path, "%s_log_%lld.txt", dump_path, (long long)log_index);
                if (length > 0) crash_copy_log(file, length, copy_path);
            }
        }
        std::fclose(file);
        log_index++;
    }
    // What the layers below let go of (a server: its port and its configuration file).
    vesk_crash_run_hooks();
}
