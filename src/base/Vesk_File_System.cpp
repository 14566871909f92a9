// Path text, folders, whole-file reading, the safe save and the instance lock (see the header).
#include "base/Vesk_File_System.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "Utf8.h"
#include "base/Vesk_Log.h"

namespace {

// A path as the system calls want it; false for text holding a NUL byte, which would silently
// name another file.
bool to_os_path(std::string_view path, std::string &out) {
    if (path.find('\0') != std::string_view::npos) return false;
    out.assign(path);
    return true;
}

// The folder holding a file, for opening it: "." for a bare name, "/" for a file in the root.
std::string folder_of(const std::string &file_path) {
    std::string_view dir = vesk_path_get_directory_noalloc(file_path);
    if (dir.empty()) return file_path.size() > 0 && file_path[0] == '/' ? "/" : ".";
    return std::string(dir);
}

Vesk_File_Save_Step failing_save_step = Vesk_File_Save_Step::NONE;

mode_t get_umask() {
    // Single-threaded: nobody can create a file between the two calls.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

bool vesk_fd_write_all(int fd, const void *bytes, size_t size) {
    const char *data = (const char *)bytes;
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= (size_t)n;
    }
    return true;
}

// =================================================================================================
// Path text
// =================================================================================================

void vesk_path_split_noalloc(std::string_view full_path, std::string_view &directory, std::string_view &asset) {
    directory = {};
    asset = full_path;
    if (full_path.empty()) return;
    size_t t = full_path.back() == '/' ? 1 : 0;
    for (size_t i = full_path.size() - t; i >= 1; i--) {
        if (full_path[i - 1] == '/') {
            directory = full_path.substr(0, i);
            asset = full_path.substr(i);
            return;
        }
    }
}

void vesk_path_split_alloc(std::string_view full_path, std::string &directory, std::string &asset) {
    std::string_view d, a;
    vesk_path_split_noalloc(full_path, d, a);
    directory.assign(d);
    asset.assign(a);
}

std::string_view vesk_path_get_directory_noalloc(std::string_view full_path) {
    size_t slash = full_path.rfind('/');
    if (slash == std::string_view::npos) return {};
    return full_path.substr(0, slash);
}

void vesk_path_traverse_noalloc(std::string_view full_path, std::string_view &path_chunk,
                                std::string_view &path_remainder) {
    size_t slash = full_path.find('/');
    if (slash == std::string_view::npos) {
        path_chunk = full_path;
        path_remainder = {};
        return;
    }
    path_chunk = full_path.substr(0, slash + 1);
    path_remainder = full_path.substr(slash + 1);
}

std::string_view vesk_os_path_talloc(std::string_view full_path) { return full_path; }

bool utf8_begins_with_nocase_unique(std::string_view str, std::string_view pattern) {
    if (pattern.empty()) return true;
    while (!str.empty()) {
        std::string_view pc = utf8_get_first_character_noalloc(pattern);
        std::string_view sc = utf8_get_first_character_noalloc(str);
        size_t p_len = pc.empty() ? 1 : pc.size();
        size_t s_len = sc.empty() ? 1 : sc.size();
        if (pc.empty() || sc.empty()) {
            // An invalid byte matches only the same raw byte.
            if (!(pc.empty() && sc.empty() && pattern[0] == str[0])) return false;
        } else if (unicode_to_lower_unique(utf8_character_to_unicode(pc)) !=
                   unicode_to_lower_unique(utf8_character_to_unicode(sc))) {
            return false;
        }
        pattern.remove_prefix(p_len);
        str.remove_prefix(s_len);
        if (pattern.empty()) return true;
    }
    return false;
}

// =================================================================================================
// Folders
// =================================================================================================

static bool make_directory(const std::string &path, mode_t mode) {
    return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// The parent of a folder path: up to and including the last '/' before the final character.
static bool get_parent_directory(std::string_view path, std::string_view &parent) {
    if (path.size() < 2) return false;
    size_t slash = path.rfind('/', path.size() - 2);
    if (slash == std::string_view::npos) return false;
    parent = path.substr(0, slash + 1);
    return true;
}

bool vesk_create_directory_recursive(std::string_view directory_path) {
    std::string path;
    if (directory_path.empty() || !to_os_path(directory_path, path)) return false;
    if (make_directory(path, 0777)) return true;
    std::string_view parent;
    if (!get_parent_directory(directory_path, parent)) return false;
    if (!vesk_create_directory_recursive(parent)) return false;
    return make_directory(path, 0777);
}

bool vesk_create_directory_private(std::string_view directory_path) {
    std::string path;
    if (directory_path.empty() || !to_os_path(directory_path, path)) return false;
    if (!make_directory(path, 0700)) {
        std::string_view parent;
        if (errno != ENOENT || !get_parent_directory(directory_path, parent)) return false;
        if (!vesk_create_directory_recursive(parent) || !make_directory(path, 0700)) return false;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if ((st.st_mode & 077) == 0) return true;
    return ::chmod(path.c_str(), st.st_mode & 0700) == 0;
}

bool vesk_file_make_private(std::string_view file_path) {
    std::string path;
    if (!to_os_path(file_path, path)) return false;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
    if ((st.st_mode & 077) == 0) return true;
    return ::chmod(path.c_str(), st.st_mode & 0700) == 0;
}

// =================================================================================================
// Whole files
// =================================================================================================

bool vesk_file_read_all(std::string_view file_path, std::string &content, bool *is_missing) {
    content.clear();
    if (is_missing) *is_missing = false;
    std::string path;
    if (!to_os_path(file_path, path)) return false;
    // Non-blocking open: a FIFO planted under a data file's name must not stall the program.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (is_missing) *is_missing = errno == ENOENT || errno == ENOTDIR;
        return false;
    }
    // Only regular files: a device or FIFO could feed bytes without end.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    if (st.st_size > 0) content.reserve((size_t)st.st_size);
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            content.clear();
            content.shrink_to_fit();
            return false;
        }
        if (n == 0) break;
        content.append(chunk, (size_t)n);
    }
    ::close(fd);
    return true;
}

void vesk_file_save_set_failing_step(Vesk_File_Save_Step step) { failing_save_step = step; }

// The safe save behind both entry points. With `replace` the new file is renamed over the
// target; without, it is linked in under the target's name, which fails when a file is there.
static bool file_save(std::string_view file_path, std::string_view bytes, bool is_private, bool replace) {
    std::string target;
    if (file_path.empty() || !to_os_path(file_path, target)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", file_path);
        return false;
    }

    mode_t mode = 0666 & ~get_umask();
    struct stat st;
    bool has_target = replace && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (has_target) mode = st.st_mode & 07777;
    if (is_private) mode &= 0600;
    // A file that already holds these bytes was synced when it was saved: writing it again would
    // only cost syncs (a command line run saves its unchanged databases every time).
    // A link in the target's place is replaced, as any save replaces it.
    struct stat own;
    std::string held;
    if (has_target && (st.st_mode & 07777) == mode && (uint64_t)st.st_size == bytes.size() &&
        failing_save_step == Vesk_File_Save_Step::NONE && ::lstat(target.c_str(), &own) == 0 && S_ISREG(own.st_mode) &&
        vesk_file_read_all(file_path, held) && held == bytes)
        return true;

    std::string temp = target + ".tmp-XXXXXX";
    int fd = -1;
    if (failing_save_step != Vesk_File_Save_Step::CREATE) fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", file_path);
        return false;
    }

    bool ok = ::fchmod(fd, mode) == 0;
    if (ok) {
        if (failing_save_step == Vesk_File_Save_Step::WRITE) {
            vesk_fd_write_all(fd, bytes.data(), bytes.size() / 2);
            ok = false;
        } else {
            ok = vesk_fd_write_all(fd, bytes.data(), bytes.size());
        }
    }
    if (ok) ok = failing_save_step != Vesk_File_Save_Step::SYNC && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok) ok = failing_save_step != Vesk_File_Save_Step::RENAME;
    if (ok && replace) {
        ok = ::rename(temp.c_str(), target.c_str()) == 0;
    } else if (ok) {
        // link() never replaces: a file that appeared meanwhile is kept and the save fails.
        ok = ::link(temp.c_str(), target.c_str()) == 0;
        ::unlink(temp.c_str());
    }
    if (!ok) {
        ::unlink(temp.c_str());
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", file_path);
        return false;
    }

    // The rename only lasts through a power loss once the folder entry is on disk. Some file
    // systems cannot sync a folder at all (EINVAL); that is no failure of ours.
    if (!vesk_folder_sync(folder_of(target))) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", file_path);
        return false;
    }
    return true;
}

bool vesk_file_save(std::string_view file_path, std::string_view bytes, bool is_private) {
    return file_save(file_path, bytes, is_private, true);
}

bool vesk_file_save_new(std::string_view file_path, std::string_view bytes) {
    return file_save(file_path, bytes, false, false);
}

bool vesk_file_move_aside(std::string_view file_path, std::string_view suffix) {
    std::string from, to;
    if (!to_os_path(file_path, from) || !to_os_path(vesk_print("%0%", file_path, suffix), to)) return false;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to move the damaged file % aside to % (error %)", from, to, errno);
        return false;
    }
    vesk_log(Vesk_Log_Level::ERROR, "Moved the damaged file % aside to %", from, to);
    vesk_folder_sync(folder_of(to));
    return true;
}

bool vesk_file_close_synced(FILE *&file) {
    if (!file) return true;
    bool ok = fflush(file) == 0 && ::fsync(fileno(file)) == 0;
    ok = fclose(file) == 0 && ok;
    file = nullptr;
    return ok;
}

void vesk_file_start_writeback(FILE *file) {
    if (!file || fflush(file) != 0) return;
    ::sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool vesk_folder_sync(std::string_view folder_path) {
    std::string folder(folder_path);
    int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool synced = dir_fd >= 0 && (::fsync(dir_fd) == 0 || errno == EINVAL);
    if (dir_fd >= 0) ::close(dir_fd);
    return synced;
}

// =================================================================================================
// One process per folder
// =================================================================================================

bool vesk_instance_lock_acquire(Vesk_Instance_Lock &lock, std::string_view folder_path) {
    if (lock.fd >= 0) return true;
    std::string path;
    if (!to_os_path(folder_path, path)) return false;
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(VESK_INSTANCE_LOCK_FILE_NAME);
    // Close-on-exec: a built-in server or tool started by this process must not keep the lock alive.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        ::close(fd);
        return false;
    }
    lock.fd = fd;
    return true;
}

void vesk_instance_lock_release(Vesk_Instance_Lock &lock) {
    if (lock.fd < 0) return;
    ::close(lock.fd);  // closing the only descriptor of the file releases the lock
    lock.fd = -1;
}
