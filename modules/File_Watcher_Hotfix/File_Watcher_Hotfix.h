// File_Watcher: tells its owner which paths under a set of folders changed on disk, so that only
// those paths are examined again instead of the whole tree. Written on Linux inotify: it watches
// every folder below the given ones (and every folder made later), reads the kernel's events
// without blocking, folds the events of one path into one change, and hands each change to a
// callback once it has waited `merge_window_seconds` for more events of the same path.
//
// Symbolic links are never followed below the given folders, and nothing but folders is ever
// opened, so a FIFO or device in the tree cannot stall the poll.
//
// What the owner must do with what it is told:
//   - each change names a path and the kinds of event seen for it; the path may be gone by now;
//   - SCAN_CHILDREN on a given folder means events were lost (the kernel's queue overflowed): the
//     whole tree below it must be examined again. The watcher has already re-added every folder;
//   - `watch_limit_reached` or `has_too_deep_folders` set means some folders are not watched: the
//     system's inotify watch limit stopped them (a WARN names the limit), or their path is longer
//     than the system takes (a WARN names the first). Changes there are never reported, so the
//     owner must examine the whole tree periodically for as long as the watcher lives.
//
// Single-threaded: the callback runs inside `process_changes`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Debug_Helper.h"
#include "Dv_Enum_Names.h"

// =================================================================================================
// Changes
// =================================================================================================

// Kinds of change, as flags.
enum class File_Change_Event : uint64_t {
    ADDED = 1,               // a file or folder was created
    MODIFIED = 2,            // contents written
    MOVED = 4,               // moved (always with MOVED_FROM or MOVED_TO)
    MOVED_FROM = 8,          // moved away from this path
    MOVED_TO = 16,           // moved to this path (also: a watched folder itself was moved)
    ATTRIBUTES_CHANGED = 32, // metadata changed
    REMOVED = 64,            // deleted (also: a watched folder itself was deleted)
    SCAN_CHILDREN = 128,     // events were lost; the folder's contents must be examined again
    ALL_EVENTS = 103,        // ADDED | MODIFIED | MOVED | ATTRIBUTES_CHANGED | REMOVED
};
// The single kinds, for the log text (ALL_EVENTS is a set of them, not a name of its own).
VESK_ENUM_NAMES(File_Change_Event, true, DV_ENUM(ADDED), DV_ENUM(MODIFIED), DV_ENUM(MOVED), DV_ENUM(MOVED_FROM),
                DV_ENUM(MOVED_TO), DV_ENUM(ATTRIBUTES_CHANGED), DV_ENUM(REMOVED), DV_ENUM(SCAN_CHILDREN))

constexpr File_Change_Event operator|(File_Change_Event a, File_Change_Event b) {
    return (File_Change_Event)((uint64_t)a | (uint64_t)b);
}
constexpr File_Change_Event operator&(File_Change_Event a, File_Change_Event b) {
    return (File_Change_Event)((uint64_t)a & (uint64_t)b);
}
constexpr File_Change_Event &operator|=(File_Change_Event &a, File_Change_Event b) { return a = a | b; }
// True when `events` holds any of the kinds in `kinds`.
constexpr bool file_change_has(File_Change_Event events, File_Change_Event kinds) {
    return ((uint64_t)events & (uint64_t)kinds) != 0;
}

// Log text of a set of kinds: "ADDED | MODIFIED", "0" for none.
void vesk_print_arg(std::string &sb, File_Change_Event events);

// One pending change.
struct File_Change {
    std::string full_path;  // absolute, without a trailing '/'
    File_Change_Event events{};
    float time_of_last_change = 0;  // watcher clock of the last event folded in
};

// =================================================================================================
// The watcher
// =================================================================================================

// One watched folder, by its inotify descriptor. The identity is the folder's when it was added:
// a folder whose path no longer leads to it has moved out of sight.
struct File_Watch {
    std::string path;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool is_watched = true;  // false once the kernel dropped it or the watcher removed it
};

// Everything but the typed callback; `File_Watcher` adds that.
struct File_Watcher_Core {
    // Hands a change to the typed callback; null until `init`.
    void (*dispatch)(File_Watcher_Core &core, File_Change *change) = nullptr;
    uint64_t events_to_watch = 0;
    float merge_window_seconds = 0;
    bool watch_recursively = false;
    bool verbose = false;
    int32_t buffer_size = 0;
    std::vector<File_Change> changes;  // pending; emptied as a whole when all are handed out
    int32_t inotify_instance = -1;
    std::vector<uint8_t> inotify_data;  // the event buffer, `buffer_size` bytes
    int64_t inotify_bytes_read = 0;
    int32_t inotify_cursor = 0;
    // Entries stay when a folder goes away; a descriptor the kernel hands out again takes its entry.
    std::unordered_map<int32_t, File_Watch> watch_paths;
    std::vector<std::string> given_paths;  // the folders given to `add_directories`
    bool watch_limit_reached = false;
    bool has_too_deep_folders = false;
};

template <typename User_Data>
struct File_Watcher : File_Watcher_Core {
    using Callback = void (*)(File_Watcher *watcher, File_Change *change, User_Data *user_data);
    Callback callback = nullptr;
    User_Data *user_data = nullptr;
};

// The untyped halves of the procedures below.
bool file_watcher_open(File_Watcher_Core &core, File_Change_Event events_to_watch, float merge_window_seconds,
                       bool watch_recursively, bool verbose, int32_t event_buffer_size);
bool add_directories_linux(File_Watcher_Core &core, std::span<const std::string> dir_paths, bool follow_given = true);
bool process_changes_linux(File_Watcher_Core &core, bool *needs_wait, double *wait_seconds);
void file_watcher_close(File_Watcher_Core &core);

// Stores the settings and opens the inotify instance (non-blocking, closed on exec). False, with
// an ERROR, when the instance cannot be opened: the watcher then reports nothing. Must come first.
template <typename User_Data>
bool init(File_Watcher<User_Data> &watcher, typename File_Watcher<User_Data>::Callback callback, User_Data *user_data,
          File_Change_Event events_to_watch, float merge_window_seconds, bool watch_recursively, bool verbose,
          int32_t event_buffer_size) {
    assert_and_break(callback != nullptr, "A File_Watcher needs a callback");
    if (!callback) return false;
    watcher.callback = callback;
    watcher.user_data = user_data;
    watcher.dispatch = [](File_Watcher_Core &core, File_Change *change) {
        File_Watcher<User_Data> &w = static_cast<File_Watcher<User_Data> &>(core);
        w.callback(&w, change, w.user_data);
    };
    return file_watcher_open(watcher, events_to_watch, merge_window_seconds, watch_recursively, verbose,
                             event_buffer_size);
}

// Starts watching the folders (given without a trailing '/'; a given folder may be a symbolic
// link to one) and, with recursion, every folder below them. False, with an ERROR or the watch
// limit's WARN, when any folder could not be watched.
template <typename User_Data>
bool add_directories(File_Watcher<User_Data> &watcher, std::span<const std::string> dir_paths) {
    assert_and_break(watcher.callback != nullptr, "You must call init() on the File_Watcher before add_directories()!");
    if (!watcher.callback) return false;
    for (const std::string &path : dir_paths) {
        bool known = false;
        for (const std::string &given : watcher.given_paths) known = known || given == path;
        if (!known) watcher.given_paths.push_back(path);
    }
    return add_directories_linux(watcher, dir_paths);
}

// One poll that never blocks: reads the kernel's events once, folds them, and hands every change
// whose merge window has passed to the callback. True when a change was handed out;
// `needs_wait` tells that changes are still pending and `wait_seconds` the shortest time until
// one is due (0 when nothing was pending at all).
template <typename User_Data>
bool process_changes(File_Watcher<User_Data> &watcher, bool *needs_wait = nullptr, double *wait_seconds = nullptr) {
    assert_and_break(watcher.callback != nullptr, "You must call init() on the File_Watcher before process_changes()!");
    if (!watcher.callback) {
        if (needs_wait) *needs_wait = false;
        if (wait_seconds) *wait_seconds = 0;
        return false;
    }
    return process_changes_linux(watcher, needs_wait, wait_seconds);
}

// Closes the inotify instance and forgets everything; the watcher is as new. Safe to call twice.
template <typename User_Data>
void deinit(File_Watcher<User_Data> &watcher) {
    file_watcher_close(watcher);
    watcher.callback = nullptr;
    watcher.user_data = nullptr;
}

// =================================================================================================
// Seams for tests
// =================================================================================================

// The calls a test may replace; a null member means the system's. `now` is the watcher clock in
// seconds (by default monotonic, zero at its first reading).
struct File_Watcher_System {
    int (*add_watch)(int fd, const char *path, uint32_t mask) = nullptr;
    double (*now)() = nullptr;
};
void file_watcher_set_system(const File_Watcher_System &system);
