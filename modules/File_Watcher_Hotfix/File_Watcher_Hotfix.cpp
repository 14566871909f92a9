// The Linux half of the file watcher: the inotify instance, adding folders (one, and all below
// one without following links), reading and decoding events, folding them per path and handing
// out the changes that are due.
//
// Two things keep the reported paths true beyond what the kernel tells by itself:
//   - a watched folder that is moved out of sight (out of the tree, or gone before its new place
//     was seen) stops being watched, with every watched folder that went with it; otherwise
//     events from its new place would be reported under its old path in the tree;
//   - lost events (queue overflow) are followed by adding every given folder again, so folders
//     made while events were being dropped are watched too.
#include "File_Watcher_Hotfix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>

#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"

// =================================================================================================
// System calls and clock
// =================================================================================================

namespace {

File_Watcher_System file_watcher_system;

int system_add_watch(int fd, const char *path, uint32_t mask) {
    if (file_watcher_system.add_watch) return file_watcher_system.add_watch(fd, path, mask);
    return inotify_add_watch(fd, path, mask);
}

double system_now() {
    if (file_watcher_system.now) return file_watcher_system.now();
    static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr std::string_view MAX_USER_WATCHES_PATH = "/proc/sys/fs/inotify/max_user_watches";

// The smallest buffer that any one event fits in; a smaller one makes every read fail.
constexpr int32_t MIN_EVENT_BUFFER_SIZE = (int32_t)(sizeof(inotify_event) + NAME_MAX + 1);

}  // namespace

void file_watcher_set_system(const File_Watcher_System &system) { file_watcher_system = system; }

void vesk_print_arg(std::string &sb, File_Change_Event events) { vesk_enum_print(sb, events); }

// =================================================================================================
// Opening and closing
// =================================================================================================

bool file_watcher_open(File_Watcher_Core &core, File_Change_Event events_to_watch, float merge_window_seconds,
                       bool watch_recursively, bool verbose, int32_t event_buffer_size) {
    core.events_to_watch = (uint64_t)events_to_watch;
    core.merge_window_seconds = merge_window_seconds;
    core.watch_recursively = watch_recursively;
    core.verbose = verbose;
    core.buffer_size = event_buffer_size < MIN_EVENT_BUFFER_SIZE ? MIN_EVENT_BUFFER_SIZE : event_buffer_size;
    core.changes.clear();

    if (core.inotify_instance >= 0) ::close(core.inotify_instance);
    core.inotify_instance = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (core.inotify_instance < 0) {
        vesk_log(Vesk_Log_Level::ERROR, "Could not init inotify: %", strerror(errno));
        core.inotify_instance = -1;
        return false;
    }
    core.inotify_data.assign((size_t)core.buffer_size, 0);
    core.inotify_bytes_read = 0;
    core.inotify_cursor = 0;
    core.watch_paths.clear();
    core.given_paths.clear();
    core.watch_limit_reached = false;
    core.has_too_deep_folders = false;
    return true;
}

void file_watcher_close(File_Watcher_Core &core) {
    if (core.inotify_instance >= 0) ::close(core.inotify_instance);
    core.inotify_instance = -1;
    core.dispatch = nullptr;
    core.changes = {};
    core.inotify_data = {};
    core.inotify_bytes_read = 0;
    core.inotify_cursor = 0;
    core.watch_paths = {};
    core.given_paths = {};
    core.watch_limit_reached = false;
    core.has_too_deep_folders = false;
}

// =================================================================================================
// Adding folders
// =================================================================================================

namespace {

uint32_t watch_mask(uint64_t events_to_watch) {
    File_Change_Event kinds = (File_Change_Event)events_to_watch;
    uint32_t mask = 0;
    if (file_change_has(kinds, File_Change_Event::ADDED)) mask |= IN_CREATE;
    if (file_change_has(kinds, File_Change_Event::MODIFIED)) mask |= IN_MODIFY | IN_CLOSE_WRITE;
    if (file_change_has(kinds, File_Change_Event::MOVED)) mask |= IN_MOVED_TO | IN_MOVE_SELF;
    if (file_change_has(kinds, File_Change_Event::ATTRIBUTES_CHANGED)) mask |= IN_ATTRIB;
    if (file_change_has(kinds, File_Change_Event::REMOVED)) mask |= IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF;
    return mask;
}

bool folder_identity(const std::string &path, bool follow, uint64_t &device, uint64_t &inode) {
    struct stat st;
    int r = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (r != 0 || !S_ISDIR(st.st_mode)) return false;
    device = (uint64_t)st.st_dev;
    inode = (uint64_t)st.st_ino;
    return true;
}

// True when the folder at `watch.path` is still the one that was watched there. A given folder
// may be a link (the owner chose it); the others never are.
bool watch_is_in_place(const File_Watcher_Core &core, const File_Watch &watch) {
    bool follow = false;
    for (const std::string &given : core.given_paths) follow = follow || given == watch.path;
    uint64_t device = 0, inode = 0;
    return folder_identity(watch.path, follow, device, inode) && device == watch.device && inode == watch.inode;
}

// The watch limit is the one failure that is not the folder's own: it is reported once, as a
// WARN naming the limit, and the owner falls back to examining the whole tree.
void report_watch_limit(File_Watcher_Core &core, const std::string &path) {
    if (core.watch_limit_reached) return;
    core.watch_limit_reached = true;
    std::string limit;
    if (!vesk_file_read_all(MAX_USER_WATCHES_PATH, limit)) limit = "unknown";
    while (!limit.empty() && (limit.back() == '\n' || limit.back() == ' ')) limit.pop_back();
    vesk_log(Vesk_Log_Level::WARN,
             "Reached the limit of % inotify watches (%) at \"%\": folders beyond it are not watched, so changes "
             "will be found by periodic full reconciles. Raise the limit to have every folder watched.",
             limit, MAX_USER_WATCHES_PATH, path);
}

// A folder whose path the system cannot take is not watched: reported once, as a WARN naming it,
// and the owner falls back to examining the whole tree as it does past the watch limit.
bool path_fits(File_Watcher_Core &core, std::string_view path) {
    if (path.size() < PATH_MAX) return true;
    if (core.has_too_deep_folders) return false;
    core.has_too_deep_folders = true;
    vesk_log(Vesk_Log_Level::WARN,
             "\"%\" is deeper than the system's path limit (% bytes): folders that deep are not watched, so changes "
             "in them will be found by periodic full reconciles.",
             path, (int64_t)PATH_MAX);
    return false;
}

// Watches one folder. `follow` only for a given folder: one found in the tree that is a link is
// never watched through.
bool add_single_directory_linux(File_Watcher_Core &core, const std::string &path, bool follow,
                                 bool *limit_hit = nullptr) {
    uint32_t mask = watch_mask(core.events_to_watch) | IN_ONLYDIR | (follow ? 0 : IN_DONT_FOLLOW);
    int wd = system_add_watch(core.inotify_instance, path.c_str(), mask);
    if (wd < 0) {
        if (errno == ENOSPC) {
            if (limit_hit) *limit_hit = true;
            report_watch_limit(core, path);
        } else {
            vesk_log(Vesk_Log_Level::ERROR, "Could not watch path \"%\": %", path, strerror(errno));
        }
        return false;
    }

    File_Watch watch;
    watch.path = path;
    folder_identity(path, follow, watch.device, watch.inode);
    auto it = core.watch_paths.find(wd);
    if (it != core.watch_paths.end()) {
        File_Watch &known = it->second;
        if (known.path == path) {
            if (core.verbose) vesk_log(Vesk_Log_Level::DEBUG, "Watch % for \"%\" already exists", wd, path);
        } else if (core.verbose) {
            vesk_log(Vesk_Log_Level::DEBUG, "Replacing path for watch %: \"%\" -> \"%\"", wd, known.path, path);
        }
        known = std::move(watch);
        return true;
    }
    if (core.verbose) vesk_log(Vesk_Log_Level::DEBUG, "Adding watch % for \"%\"", wd, path);
    core.watch_paths.emplace(wd, std::move(watch));
    return true;
}

// Adds every folder below `root`, depth first, without entering links (only real folders are
// opened). False when a folder could not be listed or watched; the rest is still added, except
// after the watch limit, where further tries cannot succeed. `limit_hit` tells that case.
bool add_folders_below(File_Watcher_Core &core, const std::string &root, bool follow_root, bool &limit_hit) {
    bool ok = true;
    limit_hit = false;
    std::vector<std::string> stack = {root};
    while (!stack.empty()) {
        std::string folder = std::move(stack.back());
        stack.pop_back();
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
        if (!(follow_root && folder == root)) flags |= O_NOFOLLOW;
        int fd = ::open(folder.c_str(), flags);
        DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
        if (!dir) {
            if (fd >= 0) ::close(fd);
            ok = false;
            continue;
        }
        // Listed completely before going deeper, so one folder is open at a time.
        size_t first_child = stack.size();
        while (dirent *entry = readdir(dir)) {
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            bool is_folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st;
                is_folder = fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (!is_folder) continue;
            std::string child = folder + "/" + name;
            if (path_fits(core, child)) stack.push_back(std::move(child));
        }
        closedir(dir);
        for (size_t i = first_child; i < stack.size(); i++) {
            if (add_single_directory_linux(core, stack[i], false, &limit_hit)) continue;
            if (limit_hit) return false;
            ok = false;
        }
    }
    return ok;
}

}  // namespace

// `follow_given` lets a given folder be a link (the owner chose it); the folders found below never
// are.
bool add_directories_linux(File_Watcher_Core &core, std::span<const std::string> dir_paths, bool follow_given) {
    for (const std::string &path : dir_paths)
        if (!add_single_directory_linux(core, path, follow_given)) return false;
    if (!core.watch_recursively) return true;

    for (const std::string &path : dir_paths) {
        struct stat st;
        int r = follow_given ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
        if (r != 0) {
            if (core.verbose) vesk_log(Vesk_Log_Level::DEBUG, "Couldn’t check if \"%\" is a directory", path);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) continue;
        bool limit_hit = false;
        if (!add_folders_below(core, path, follow_given, limit_hit)) {
            // The limit has its own WARN, which says more than this.
            if (!limit_hit) vesk_log(Vesk_Log_Level::ERROR, "Couldn’t enumerate dirs in \"%\"", path);
            return false;
        }
    }
    return true;
}

namespace {

// Stops watching the folder of `wd` (the kernel may have dropped it already).
void stop_watch(File_Watcher_Core &core, int32_t wd, File_Watch &watch) {
    if (core.verbose) vesk_log(Vesk_Log_Level::DEBUG, "Removing watch % for \"%\": the folder moved away", wd, watch.path);
    inotify_rm_watch(core.inotify_instance, wd);
    watch.is_watched = false;
}

// Stops watching every watched folder at or below `path` (every one when `path` is empty) whose
// path no longer leads to it.
void stop_watches_moved_away(File_Watcher_Core &core, const std::string &path) {
    std::string prefix = path + "/";
    for (auto &[wd, watch] : core.watch_paths) {
        if (!watch.is_watched) continue;
        bool below = path.empty() || watch.path == path || watch.path.starts_with(prefix);
        if (below && !watch_is_in_place(core, watch)) stop_watch(core, wd, watch);
    }
}

}  // namespace

// =================================================================================================
// Folding and handing out
// =================================================================================================

namespace {

void add_change(File_Watcher_Core &core, std::string_view full_path, File_Change_Event kinds) {
    float now = (float)system_now();
    for (File_Change &change : core.changes) {
        if (change.full_path != full_path) continue;
        if (core.verbose)
            vesk_log(Vesk_Log_Level::DEBUG, "Deduplicating changes for %: % + %", full_path, change.events, kinds);
        change.events |= kinds;
        change.time_of_last_change = now;
        return;
    }
    if (core.verbose) vesk_log(Vesk_Log_Level::DEBUG, "Change for '%' issued at time %.", full_path, now);
    core.changes.push_back({std::string(full_path), kinds, now});
}

bool emit_changes(File_Watcher_Core &core, bool *needs_wait, double *wait_seconds) {
    if (needs_wait) *needs_wait = false;
    if (wait_seconds) *wait_seconds = 0;
    if (core.changes.empty()) return false;

    float now = (float)system_now();
    double wait = core.merge_window_seconds;
    bool changed = false;
    for (size_t i = 0; i < core.changes.size();) {
        File_Change &change = core.changes[i];
        double left = (double)core.merge_window_seconds - (double)(now - change.time_of_last_change);
        if (left > 0) {
            if (left < wait) wait = left;
            i++;
            continue;
        }
        core.dispatch(core, &change);
        changed = true;
        // The last pending change takes this slot, and the slot is examined again.
        if (i + 1 != core.changes.size()) core.changes[i] = std::move(core.changes.back());
        core.changes.pop_back();
    }
    if (needs_wait) *needs_wait = !core.changes.empty();
    if (wait_seconds) *wait_seconds = wait;
    return changed;
}

File_Change_Event change_kinds(uint32_t mask) {
    File_Change_Event kinds{};
    if (mask & IN_CREATE) kinds |= File_Change_Event::ADDED;
    if (mask & (IN_MODIFY | IN_CLOSE_WRITE)) kinds |= File_Change_Event::MODIFIED;
    if (mask & IN_MOVED_FROM) kinds |= File_Change_Event::MOVED | File_Change_Event::MOVED_FROM;
    if (mask & (IN_MOVED_TO | IN_MOVE_SELF)) kinds |= File_Change_Event::MOVED | File_Change_Event::MOVED_TO;
    if (mask & IN_ATTRIB) kinds |= File_Change_Event::ATTRIBUTES_CHANGED;
    if (mask & (IN_DELETE | IN_DELETE_SELF)) kinds |= File_Change_Event::REMOVED;
    if (mask & IN_Q_OVERFLOW) kinds |= File_Change_Event::SCAN_CHILDREN;
    return kinds;
}

// =================================================================================================
// Decoding one event
// =================================================================================================

// `full_path` of the event's folder and name: the folder itself when the name is empty.
bool get_full_name(File_Watcher_Core &core, int32_t wd, std::string_view name, std::string &full_path,
                   File_Watch *&watch) {
    auto it = core.watch_paths.find(wd);
    if (it == core.watch_paths.end()) return false;
    watch = &it->second;
    full_path = name.empty() ? watch->path : vesk_print("%/%", watch->path, name);
    return true;
}

void process_event(File_Watcher_Core &core, const inotify_event &event, std::string_view name) {
    if (core.verbose) {
        char hex[16];
        auto end = std::to_chars(hex, hex + sizeof hex, event.mask, 16).ptr;
        vesk_log(Vesk_Log_Level::DEBUG, "Received notify: % (mask: 0x%)", name, std::string_view(hex, (size_t)(end - hex)));
    }
    File_Change_Event kinds = change_kinds(event.mask);
    if ((uint64_t)kinds == 0) {
        if (core.verbose) vesk_log(Vesk_Log_Level::DEBUG, "discarded mask % for \"%\"", event.mask, name);
        if (event.mask & IN_IGNORED) {
            auto it = core.watch_paths.find(event.wd);
            if (it != core.watch_paths.end()) it->second.is_watched = false;
        }
        return;
    }
    if (core.verbose) vesk_log(Vesk_Log_Level::DEBUG, "Action '%' on name '%':", kinds, name);

    if (event.mask & IN_Q_OVERFLOW) {
        // Every given folder must be examined again, and folders made while events were dropped
        // watched; folders moved away meanwhile are let go.
        for (const std::string &given : core.given_paths) add_change(core, given, File_Change_Event::SCAN_CHILDREN);
        std::vector<std::string> given = core.given_paths;
        add_directories_linux(core, given, true);
        stop_watches_moved_away(core, "");
        return;
    }

    std::string full_path;
    File_Watch *watch = nullptr;
    if (!get_full_name(core, event.wd, name, full_path, watch)) {
        vesk_log(Vesk_Log_Level::ERROR, "Could not assemble full name for \"%\" from event %", name, event.wd);
        return;
    }
    // The last events of a folder that moved away from its watched place are not about the tree.
    if (!watch->is_watched) return;

    // A new or moved-in folder, and everything below it, is watched before its change goes out.
    // The folder's own events (empty name) never bring a new one.
    if (core.watch_recursively && !name.empty() && (event.mask & IN_ISDIR) &&
        file_change_has(kinds, File_Change_Event::ADDED | File_Change_Event::MOVED) && path_fits(core, full_path)) {
        struct stat st;
        if (::lstat(full_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::string paths[] = {full_path};
            add_directories_linux(core, paths, false);
        }
    }
    add_change(core, full_path, kinds);

    // A watched folder that moved: when its new place was seen, it was re-added there already.
    // Otherwise it left the tree (or went on moving), and nothing from it or from the folders that
    // went with it may be reported under the old paths.
    if ((event.mask & IN_MOVE_SELF) && !watch_is_in_place(core, *watch)) stop_watches_moved_away(core, full_path);
}

}  // namespace

// =================================================================================================
// Poll
// =================================================================================================

bool process_changes_linux(File_Watcher_Core &core, bool *needs_wait, double *wait_seconds) {
    if (core.inotify_instance < 0) {
        if (needs_wait) *needs_wait = false;
        if (wait_seconds) *wait_seconds = 0;
        return false;
    }

    ssize_t n = ::read(core.inotify_instance, core.inotify_data.data(), (size_t)core.buffer_size);
    core.inotify_bytes_read = n < 0 ? 0 : (int64_t)n;
    if (n < 0 && errno != EAGAIN && errno != EINTR)
        vesk_log(Vesk_Log_Level::ERROR, "Could not read inotify events: %", strerror(errno));

    core.inotify_cursor = 0;
    while ((int64_t)core.inotify_cursor + (int64_t)sizeof(inotify_event) <= core.inotify_bytes_read) {
        inotify_event event;
        std::memcpy(&event, core.inotify_data.data() + core.inotify_cursor, sizeof event);
        int64_t size = (int64_t)sizeof(inotify_event) + (int64_t)event.len;
        if (core.inotify_cursor + size > core.inotify_bytes_read) break;
        const char *name_bytes = (const char *)core.inotify_data.data() + core.inotify_cursor + sizeof(inotify_event);
        std::string_view name(name_bytes, strnlen(name_bytes, event.len));
        process_event(core, event, name);
        core.inotify_cursor += (int32_t)size;
    }
    return emit_changes(core, needs_wait, wait_seconds);
}
