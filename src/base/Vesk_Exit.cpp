// The crash path's registry: the core-dump folder and the hooks, kept in fixed places so that the
// signal handler reads them without allocating.
#include "base/Vesk_Exit.h"

#include <string>

namespace {

struct Crash_Hook_Entry {
    Vesk_Crash_Hook hook = nullptr;
    void *data = nullptr;
};

std::string dump_folder;
Crash_Hook_Entry crash_hooks[VESK_CRASH_MAX_HOOKS];
int64_t crash_hook_count = 0;

}  // namespace

void vesk_crash_set_dump_folder(std::string_view folder) { dump_folder = std::string(folder); }

std::string_view vesk_crash_get_dump_folder() { return dump_folder; }

bool vesk_crash_add_hook(Vesk_Crash_Hook hook, void *data) {
    if (!hook || crash_hook_count == VESK_CRASH_MAX_HOOKS) return false;
    crash_hooks[crash_hook_count] = {hook, data};
    crash_hook_count++;
    return true;
}

void vesk_crash_remove_hook(Vesk_Crash_Hook hook, void *data) {
    for (int64_t i = 0; i < crash_hook_count; i++) {
        if (crash_hooks[i].hook != hook || crash_hooks[i].data != data) continue;
        // The others keep their order.
        for (int64_t j = i + 1; j < crash_hook_count; j++) crash_hooks[j - 1] = crash_hooks[j];
        crash_hook_count--;
        crash_hooks[crash_hook_count] = {};
        return;
    }
}

void vesk_crash_run_hooks() {
    for (int64_t i = 0; i < crash_hook_count; i++) crash_hooks[i].hook(crash_hooks[i].data);
}
