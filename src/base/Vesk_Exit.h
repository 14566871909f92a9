// How the process ends: its exit statuses, the same for every mode, and what the crash path
// (app/Vesk_Debug) takes from every layer: the folder for core dumps and the crash hooks through
// which a layer lets go of what a crashing process must not keep holding (a listening port, an
// open configuration file). The crash path runs inside a signal handler: it reads the folder and
// runs the hooks without allocating.
#pragma once

#include <cstdint>
#include <string_view>

// 0 when the work succeeded, 1 when it failed or the server refused it, 2 for usage and option
// errors, 4 from the crash path.
constexpr int32_t VESK_EXIT_SUCCESS = 0;
constexpr int32_t VESK_EXIT_FAILURE = 1;
constexpr int32_t VESK_EXIT_USAGE = 2;
constexpr int VESK_CRASH_EXIT_STATUS = 4;

// The folder the core dumps go to (ending in '/'); empty until start-up sets it.
void vesk_crash_set_dump_folder(std::string_view folder);
std::string_view vesk_crash_get_dump_folder();

// A hook runs on the crash path after the logs got the report, in the order the hooks were added,
// inside the signal handler: async-signal-safe calls only.
using Vesk_Crash_Hook = void (*)(void *data);
constexpr int64_t VESK_CRASH_MAX_HOOKS = 8;

// False (nothing added) when all VESK_CRASH_MAX_HOOKS places are taken.
bool vesk_crash_add_hook(Vesk_Crash_Hook hook, void *data);
// Removes the hook added with that data; nothing when there is none.
void vesk_crash_remove_hook(Vesk_Crash_Hook hook, void *data);
void vesk_crash_run_hooks();
