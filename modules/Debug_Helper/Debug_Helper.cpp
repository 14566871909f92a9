// Assertion reports and the debugger aids: the default assertion handler (log, then ask only at an
// interactive terminal), the wait for a debugger to attach, and the tracer check.
#include "Debug_Helper.h"

#include <execinfo.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Vesk_Log.h"

namespace {

Assert_Handler current_handler = assert_handler_default;
bool report_in_progress = false;

struct Ignored_Location {
    std::string file;
    uint32_t line = 0;
    uint32_t column = 0;
};
std::vector<Ignored_Location> ignored_locations;

bool location_is_ignored(const std::source_location &loc) {
    for (const Ignored_Location &l : ignored_locations) {
        if (l.line == loc.line() && l.column == loc.column() && l.file == loc.file_name()) return true;
    }
    return false;
}

void log_call_stack() {
    void *frames[64];
    int count = backtrace(frames, 64);
    char **symbols = backtrace_symbols(frames, count);
    std::string text = "Call stack:\n";
    for (int i = 0; i < count; i++) {
        text += symbols ? symbols[i] : "?";
        text += '\n';
    }
    std::free(symbols);
    // One log line per frame: the text is ours, so it goes through unescaped.
    vesk_log_text(text, Vesk_Log_Level::ERROR);
}

// Reads one answer line from the terminal; end of input counts as "go on".
char ask_user(std::string_view message, const std::source_location &loc) {
    std::string prompt = vesk_print("Assertion failed\nAssert Failed: %\n\nAt: %:%:%\n", message, loc.file_name(),
                                    loc.line(), loc.column());
    prompt += "[i]gnore from now on, [b]reak, [e]nd the program, anything else to go on: ";
    std::fwrite(prompt.data(), 1, prompt.size(), stderr);
    std::fflush(stderr);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) return 0;
    return line[0];
}

// Stops an attached debugger right after the failed check.
void breakpoint_trap() {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("int3");
#else
    std::raise(SIGTRAP);
#endif
}

}  // namespace

// ---- Handler ------------------------------------------------------------------------------------

Assert_Handler assert_get_handler() { return current_handler; }

void assert_set_handler(Assert_Handler handler) { current_handler = handler ? handler : assert_handler_default; }

bool assert_is_interactive() { return isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1; }

bool assert_handler_default(std::string_view message, const std::source_location &loc) {
    vesk_log(Vesk_Log_Level::ERROR, "%:%,% Assert Failed: %\n", loc.file_name(), loc.line(), loc.column(), message);
    if (!assert_is_interactive() || location_is_ignored(loc)) return false;

    switch (ask_user(message, loc)) {
        case 'i':
        case 'I':
            ignored_locations.push_back({loc.file_name(), loc.line(), loc.column()});
            return false;
        case 'b':
        case 'B':
            // Without a debugger the trap would only kill the process.
            return debugger_is_attached();
        case 'e':
        case 'E':
            log_call_stack();
            std::exit(VESK_ASSERT_EXIT_STATUS);
        default:
            return false;
    }
}

// ---- Checks -------------------------------------------------------------------------------------

void assert_and_break_report(std::string_view message, const std::source_location &loc) {
    if (report_in_progress) return;  // a failure inside a report is not reported again
    report_in_progress = true;
    // Waiting for a debugger only makes sense when someone is there to attach one.
    if (assert_is_interactive()) break_next_line(loc);
    bool should_break = current_handler(message, loc);
    report_in_progress = false;
    if (should_break) breakpoint_trap();
}

// ---- Debugger aids ------------------------------------------------------------------------------

void break_next_line(const std::source_location &loc) {
    (void)loc;  // a debugger of another platform would get a breakpoint on the line after `loc`
    attach_to_debugger();
}

bool debugger_is_attached() {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return false;
    char line[256];
    bool attached = false;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            attached = std::atol(line + 10) != 0;
            break;
        }
    }
    std::fclose(f);
    return attached;
}

bool attach_to_debugger() {
    if (debugger_is_attached()) return true;
    for (int i = 0; i < 10; i++) {
        usleep(100 * 1000);
        if (debugger_is_attached()) return true;
    }
    return false;
}

bool launch_process(std::span<const std::string> args) {
    (void)args;
    return false;
}
