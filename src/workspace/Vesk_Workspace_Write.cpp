// Safe writes and deletes beneath a workspace root: resolution without links, temporary file
// beside the target, verification before the rename, and a last look at the target.
#include "workspace/Vesk_Workspace_Write.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "base/Vesk_Clock.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "store/Vesk_Asset.h"

// =================================================================================================
// Paths
// =================================================================================================

static std::atomic<uint64_t> temporary_counter{0};

// Bytes of a new content after which their write-back is started.
constexpr int64_t VESK_WS_WRITE_BACK_STEP = 8 << 20;

// Takes apart names made of the prefix, a process id, '_' and a counter. For the prefix followed
// by "123_7" the separator is at 3 and `pid` becomes 123. Of the part after the separator only its
// presence is checked. `pid` is 0 whenever the answer is false.
bool vesk_ws_temporary_name_pid(std::string_view name, int64_t &pid) {
    pid = 0;
    if (!name.starts_with(VESK_WS_TEMPORARY_PREFIX)) return false;
    std::string_view rest = name.substr(VESK_WS_TEMPORARY_PREFIX.size());
    size_t separator = rest.find('_');
    if (separator == std::string_view::npos || separator == 0 || separator + 1 == rest.size()) return false;
    int32_t number = 0;  // a pid_t
    auto [end, error] = std::from_chars(rest.data(), rest.data() + separator, number);
    // The number must fill the whole stretch up to the separator, so "12x_1" fails, as does a
    // value too large for 32 bits. Zero and negative numbers are refused because kill() takes them
    // for process groups, not for one process.
    if (error != std::errc() || end != rest.data() + separator || number <= 0) return false;
    pid = number;
    return true;
}

bool vesk_ws_is_temporary_name(std::string_view name) {
    int64_t pid = 0;
    return vesk_ws_temporary_name_pid(name, pid);
}

// A name that doesn't parse is never stale, so a user's file isn't mistaken for a leftover. Signal
// 0 sends nothing and only asks whether the process exists; ESRCH is the one answer that says it
// doesn't.
bool vesk_ws_temporary_name_is_stale(std::string_view name) {
    int64_t pid = 0;
    if (!vesk_ws_temporary_name_pid(name, pid)) return false;
    // A process of another user answers EPERM: it runs, and its file stays.
    return kill((pid_t)pid, 0) != 0 && errno == ESRCH;
}

// Reads errno at the moment of the call, so it must come before any other call that could change
// it. Where a close or another print lies between, the code saves the number first.
static std::string errno_text() { return std::strerror(errno); }

// Callers tell a missing folder (ENOENT) from a refused one after a failure.
static void close_keeping_errno(int fd) {
    int saved = errno;
    close(fd);
    errno = saved;
}

static Vesk_Time stat_time(const struct stat &st) { return vesk_time_from_unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec); }

// Callers fill `st` without following links, so a link turns up as OTHER and not as the kind of
// its target.
static Vesk_Ws_Path_Stat path_stat_of(const struct stat &st) {
    Vesk_Ws_Path_Stat out;
    out.kind = S_ISREG(st.st_mode)   ? Vesk_Ws_Path_Kind::FILE
               : S_ISDIR(st.st_mode) ? Vesk_Ws_Path_Kind::FOLDER
                                     : Vesk_Ws_Path_Kind::OTHER;
    out.size = st.st_size;
    out.time = stat_time(st);
    return out;
}

// The path without a folder's final '/'.
static std::string_view strip_folder_marker(std::string_view relative_path) {
    if (!relative_path.empty() && relative_path.back() == '/') relative_path.remove_suffix(1);
    return relative_path;
}

// The last component of the path.
static std::string_view last_component(std::string_view relative_path) {
    relative_path = strip_folder_marker(relative_path);
    size_t slash = relative_path.rfind('/');
    return slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
}

// The folders along the last parent opened stay open for a moment: a get comes back to a file's
// folder several times in a row and a scan goes from a folder to its neighbour, and opening from
// the workspace folder one level at a time costs two system calls per level each time. They were
// reached without links, as every folder is; one removed since is noticed (it has no links left)
// and the chain is opened afresh. After KEPT_FOLDERS_SECONDS the chain is opened afresh in any
// case, so a folder moved away meanwhile is not written into for longer than that.
namespace {

constexpr double KEPT_FOLDERS_SECONDS = 0.1;
constexpr size_t KEPT_FOLDERS_MAX_DEPTH = 16;  // deeper folders are opened per call, not kept

// When a chain is open, `fds` has one entry more than `names`; when none is, both are empty. An
// empty `fds` is the sign that nothing is kept.
struct Kept_Folders {
    std::string root;
    std::vector<std::string> names;  // the folders below the root, outermost first
    std::vector<int> fds;            // fds[0] the root, fds[i] the folder names[i - 1]
    // Set when the root is opened and not renewed as folders are added, so the whole chain ages
    // together.
    double opened_at = 0;
};

// There is one chain for the process: a call for another root closes it and starts anew.
Kept_Folders kept_folders;

// Keeps the first `levels` folders below the root and closes the rest.
void kept_folders_cut(size_t levels) {
    // Names and descriptors are dropped in pairs from the deep end. As the loop ends with the last
    // name at the latest, the root's descriptor is never closed here.
    while (kept_folders.names.size() > levels) {
        close(kept_folders.fds.back());
        kept_folders.fds.pop_back();
        kept_folders.names.pop_back();
    }
}

void kept_folders_clear() {
    // Cutting to zero leaves just the root, which is then closed on its own.
    kept_folders_cut(0);
    if (!kept_folders.fds.empty()) close(kept_folders.fds[0]);
    kept_folders.fds.clear();
    kept_folders.root.clear();
}

// The workspace folder itself, which may be reached through a link its owner chose.
int open_root(std::string_view root, std::string &reason) {
    std::string root_text(root);
    int fd = open(root_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // Formatting the message may change errno, so the number is saved and put back for callers
        // that read it.
        int failure = errno;
        reason = vesk_print("couldn't open the workspace folder % (%)", root, std::strerror(failure));
        errno = failure;
    }
    return fd;
}

bool folder_is_removed(int fd) {
    struct stat st;
    // A removed folder stays reachable through an open descriptor, but its link count is 0. A
    // descriptor that can't be looked at counts as removed too, which leads to a fresh open.
    return fstat(fd, &st) != 0 || st.st_nlink == 0;
}

}  // namespace

// Returns a descriptor of the folder that holds the last component, which the caller must close,
// or -1 with `reason` and errno set. The last component itself is not looked at. Each folder below
// the root is opened relative to the one before it and without following links, so the path can't
// lead out of the workspace through a link.
int vesk_ws_open_parent_folder(std::string_view root, std::string_view relative_path, bool create_folders,
                               std::string &reason, std::vector<std::string> *made_folders) {
    if (!vesk_asset_path_is_valid(relative_path)) {
        reason = vesk_print("the path % is not a valid workspace path", relative_path);
        // EINVAL keeps an invalid path apart from ENOENT, which callers read as "not there".
        errno = EINVAL;
        return -1;
    }
    // Without the final '/', a folder path such as "a/b/" yields "a" as parent and leaves "b" as
    // the last component.
    std::string_view whole = strip_folder_marker(relative_path);
    double now = vesk_clock_system_now();
    Kept_Folders &kept = kept_folders;
    // A chain of another root or past its age is dropped whole, before any of its names are
    // compared.
    if (!kept.fds.empty() && (kept.root != root || now - kept.opened_at > KEPT_FOLDERS_SECONDS)) kept_folders_clear();

    // The kept folders that begin this path, the deepest checked for removal.
    size_t level = 0;
    std::string_view rest = whole;
    // Walks the path along the kept names. With a, b, c kept and the path "a/b/x.txt", it stops at
    // level 2 with "x.txt" left, and fds[2] is the folder b.
    for (size_t slash; level < kept.names.size() && (slash = rest.find('/')) != std::string_view::npos; level++) {
        if (rest.substr(0, slash) != kept.names[level]) break;
        rest.remove_prefix(slash + 1);
    }
    // Starting over must reset `level` and `rest` as well, since the clear has closed the
    // descriptors they refer to.
    if (!kept.fds.empty() && folder_is_removed(kept.fds[level])) {
        kept_folders_clear();
        level = 0;
        rest = whole;
    }
    // What lies deeper belongs to another branch of the tree. It has to go before new names are
    // pushed, or the chain would join folders that aren't nested. In the example above this closes
    // c.
    kept_folders_cut(level);
    if (kept.fds.empty()) {
        int root_fd = open_root(root, reason);
        if (root_fd < 0) return -1;
        // The chain is filled only after the open succeeded, so a failure leaves it empty rather
        // than half set.
        kept.root = root;
        kept.fds.push_back(root_fd);
        kept.opened_at = now;
    }

    // The rest is opened level by level; `fd` is kept (not ours to close) while `is_own` is false.
    int fd = kept.fds[level];
    bool is_own = false;
    size_t slash;
    while ((slash = rest.find('/')) != std::string_view::npos) {
        std::string component(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
        int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Creation is tried only after ENOENT, so an existing folder costs one call. EEXIST from
        // mkdirat means something else made the entry in between; the second open then decides
        // whether it is a real folder.
        if (next < 0 && errno == ENOENT && create_folders) {
            if (mkdirat(fd, component.c_str(), 0777) == 0) {
                // The path is recorded with its final '/'. For "a/b/c.txt" (9 bytes), once "a/" is
                // consumed 7 bytes remain and the first 2 are "a/"; the next level gives "a/b/".
                // Folders made before a later failure stay in the list.
                if (made_folders) made_folders->emplace_back(whole.substr(0, whole.size() - rest.size()));
            } else if (errno != EEXIST) {
                int failure = errno;
                reason = vesk_print("couldn't create the folder % in % (%)", component, relative_path, std::strerror(failure));
                if (is_own) close(fd);
                errno = failure;
                return -1;
            }
            next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            int failure = errno;
            // Opening with both O_DIRECTORY and O_NOFOLLOW can report a link under either of these
            // codes, so the message names both possibilities.
            if (failure == ELOOP || failure == ENOTDIR)
                reason = vesk_print("the folder % of % is a link or not a folder", component, relative_path);
            else
                reason = vesk_print("couldn't open the folder % of % (%)", component, relative_path, std::strerror(failure));
            if (is_own) close(fd);
            errno = failure;
            return -1;
        }
        // An own intermediate folder is finished with once its child is open; a kept one remains
        // in the chain.
        if (is_own) close(fd);
        fd = next;
        // The first 16 levels join the chain. From the 17th on, the descriptors are this call's
        // own, and as `is_own` is never reset, no deeper folder can be added behind a gap.
        if (!is_own && kept.names.size() < KEPT_FOLDERS_MAX_DEPTH) {
            kept.names.push_back(std::move(component));
            kept.fds.push_back(next);
        } else {
            is_own = true;
        }
    }
    if (is_own) return fd;
    // The caller closes what it gets; the kept folder stays open.
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        int failure = errno;
        reason = vesk_print("couldn't open the folder of % (%)", relative_path, std::strerror(failure));
        errno = failure;
    }
    return copy;
}

int vesk_ws_open_folder(std::string_view root, std::string_view relative_folder_path, std::string &reason) {
    // An empty path means the workspace folder itself, the one place where a link is followed.
    if (relative_folder_path.empty()) return open_root(root, reason);
    int parent = vesk_ws_open_parent_folder(root, relative_folder_path, false, reason);
    if (parent < 0) return -1;
    std::string name(last_component(relative_folder_path));
    // The parent call has checked just the folders above, so the last component needs its own
    // refusal of links.
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int failure = errno;
        reason = vesk_print("couldn't open the folder % (%)", relative_folder_path, std::strerror(failure));
        errno = failure;
    }
    close_keeping_errno(parent);
    return fd;
}

// The caller chooses the flags, and the refusal of links is added to them. On failure the result
// is -1 with errno from the step that failed; the message is dropped. The kind of the opened entry
// isn't checked here, unlike in the overload with `stat_out`.
int vesk_ws_open_file(std::string_view root, std::string_view relative_path, int flags) {
    std::string reason;
    int parent = vesk_ws_open_parent_folder(root, relative_path, false, reason);
    if (parent < 0) return -1;
    std::string name(last_component(relative_path));
    int fd = openat(parent, name.c_str(), flags | O_NOFOLLOW);
    close_keeping_errno(parent);
    return fd;
}

// Looks at the entry itself, so a link is reported as a link. `st` holds a result only when the
// answer is true, and errno survives the close for the caller.
bool vesk_ws_lstat(std::string_view root, std::string_view relative_path, struct stat &st) {
    std::string reason;
    int parent = vesk_ws_open_parent_folder(root, relative_path, false, reason);
    if (parent < 0) return false;
    std::string name(last_component(relative_path));
    bool ok = fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    close_keeping_errno(parent);
    return ok;
}

// A missing path is an answer, not a failure: the result is true and `stat_out` keeps its default.
// False means the path couldn't be examined. Go by the return value, as `reason` may hold text
// from a missing parent folder even when the result is true.
bool vesk_ws_stat(std::string_view root, std::string_view relative_path, Vesk_Ws_Path_Stat &stat_out,
                  std::string &reason) {
    stat_out = {};
    int folder = vesk_ws_open_parent_folder(root, relative_path, false, reason);
    if (folder < 0) {
        // A folder on the way that is missing means the path is missing; a link or a file is not.
        return errno == ENOENT && vesk_asset_path_is_valid(relative_path);
    }
    struct stat st;
    std::string name(last_component(relative_path));
    bool ok = true;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        stat_out = path_stat_of(st);
    } else if (errno != ENOENT) {
        reason = vesk_print("couldn't look at % (%)", relative_path, errno_text());
        ok = false;
    }
    close(folder);
    return ok;
}

// Empty content has the checksum 0 and not the hash of zero bytes. The functions that hash
// descriptors and new writes keep the same convention, so the results can be compared.
uint64_t vesk_ws_checksum_bytes(std::string_view bytes) {
    return bytes.empty() ? 0 : XXH64(bytes.data(), bytes.size(), VESK_WS_CHECKSUM_SEED);
}

// Reads from the descriptor's current position to the end in pieces of 1 MiB, so the file is never
// held in memory whole. `checksum` is written only on success.
static bool checksum_fd(int fd, uint64_t &checksum) {
    XXH64_state_t state;
    XXH64_reset(&state, VESK_WS_CHECKSUM_SEED);
    std::vector<uint8_t> buffer(1 << 20);
    int64_t total = 0;
    for (;;) {
        ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A read broken off by a signal is repeated; other errors end the checksum.
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        XXH64_update(&state, buffer.data(), (size_t)got);
        total += got;
    }
    checksum = total == 0 ? 0 : XXH64_digest(&state);
    return true;
}

bool vesk_ws_checksum_fd(int fd, uint64_t &checksum) { return checksum_fd(fd, checksum); }

// Has three outcomes: true with a descriptor the caller must close, true with `fd` at -1 when
// nothing is there, and false with `reason` when something is there that can't be used.
bool vesk_ws_open_file(std::string_view root, std::string_view relative_path, int &fd, Vesk_Ws_Path_Stat &stat_out,
                       std::string &reason) {
    fd = -1;
    stat_out = {};
    int folder = vesk_ws_open_parent_folder(root, relative_path, false, reason);
    if (folder < 0) return errno == ENOENT && vesk_asset_path_is_valid(relative_path);
    std::string name(last_component(relative_path));
    // Non-blocking: a FIFO planted there must not hang the open.
    fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Saved because the close that follows may change errno.
    int open_errno = errno;
    close(folder);
    if (fd < 0) {
        if (open_errno == ENOENT) return true;
        reason = open_errno == ELOOP ? vesk_print("% is a link", relative_path)
                                     : vesk_print("couldn't open % (%)", relative_path, std::strerror(open_errno));
        return false;
    }
    struct stat st;
    // The check is made on the open descriptor and not on the name, so the kind, size and time
    // belong to the very file that will be read, even if the name is taken over meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = vesk_print("% is not a regular file", relative_path);
        close(fd);
        fd = -1;
        return false;
    }
    stat_out = path_stat_of(st);
    return true;
}

// False covers every failure alike, a missing file included, and leaves `checksum` untouched.
// Links are refused and anything but a regular file is turned down before it is read.
bool vesk_ws_checksum(std::string_view root, std::string_view relative_path, uint64_t &checksum) {
    std::string reason;
    int folder = vesk_ws_open_parent_folder(root, relative_path, false, reason);
    if (folder < 0) return false;
    std::string name(last_component(relative_path));
    int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    close(folder);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && checksum_fd(fd, checksum);
    close(fd);
    return ok;
}

// The file lying as `now` is the one recorded: the same size, and the same time or, when only the
// time moved, the same content.
static bool file_is_as_recorded(std::string_view root, std::string_view relative_path, int64_t size, Vesk_Time time,
                                uint64_t checksum, const Vesk_Ws_Path_Stat &now) {
    // The cheap comparisons come first. Another size settles it as changed, and the same size and
    // time as unchanged, both without reading. Only a file of, say, still 100 bytes with a new
    // time is read and hashed.
    if (now.kind != Vesk_Ws_Path_Kind::FILE || now.size != size) return false;
    if (now.time == time) return true;
    // Touched but perhaps not changed: the content decides.
    uint64_t now_checksum = 0;
    return vesk_ws_checksum(root, relative_path, now_checksum) && now_checksum == checksum;
}

bool vesk_ws_file_is_as_last_seen(std::string_view root, const Vesk_Workspace_File *ws_file,
                                  const Vesk_Ws_Path_Stat &stat) {
    // A file with a pending status, without an asset or recorded as deleted has no agreed content
    // to compare with, so it never counts as last seen.
    if (!ws_file || ws_file->is_directory || ws_file->was_deleted || ws_file->db_fs_data.asset_id == 0 ||
        ws_file->transient_data.status != Vesk_Workspace_File_Status::NONE)
        return false;
    const Vesk_Workspace_File_Fs_Data &seen = ws_file->db_fs_data.fs_data;
    return file_is_as_recorded(root, ws_file->relative_path, seen.size, seen.time, seen.checksum, stat);
}

// Records only the stat. `seen.checksum` keeps its default unless a caller fills it in, and the
// comparison below allows for that.
bool vesk_ws_look(std::string_view root, std::string_view relative_path, Vesk_Ws_Seen &seen, std::string &reason) {
    seen = {};
    return vesk_ws_stat(root, relative_path, seen.stat, reason);
}

bool vesk_ws_is_as_seen(std::string_view root, std::string_view relative_path, const Vesk_Ws_Seen &seen,
                        const Vesk_Ws_Path_Stat &now) {
    // If no regular file was there, only the kind counts: a path seen as missing must still be
    // missing, and a folder still a folder.
    if (seen.stat.kind != Vesk_Ws_Path_Kind::FILE) return now.kind == seen.stat.kind;
    // A content never read cannot vouch for a file whose time moved.
    if (seen.checksum == 0 && seen.stat.size != 0 && !(now.time == seen.stat.time)) return false;
    return file_is_as_recorded(root, relative_path, seen.stat.size, seen.stat.time, seen.checksum, now);
}

// =================================================================================================
// Writing a new content
// =================================================================================================

bool vesk_ws_write_begin(Vesk_Ws_File_Write &write, std::string_view root, std::string_view relative_path,
                         std::string &reason, std::vector<std::string> *made_folders) {
    // Drops whatever an earlier use of the record left open or on disk, so one record can serve
    // several files in turn. After this come any number of appends, then a commit, a park or an
    // abort.
    vesk_ws_write_abort(write);
    write.folder_fd = vesk_ws_open_parent_folder(root, relative_path, true, reason, made_folders);
    if (write.folder_fd < 0) return false;
    write.relative_path = relative_path;
    write.name = last_component(relative_path);
    // The process id keeps programs apart and the counter keeps writes within this one apart.
    // Process 4242 on its third write gets the prefix followed by "4242_3", the form the name
    // parser above reads back.
    write.temporary_name = std::string(VESK_WS_TEMPORARY_PREFIX) + std::to_string(getpid()) + "_" +
                           std::to_string(++temporary_counter);
    // The file is created in the target's own folder so that the later rename stays within one
    // folder. O_EXCL makes an existing entry of that name a failure instead of overwriting it.
    write.fd = openat(write.folder_fd, write.temporary_name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (write.fd < 0) {
        reason = vesk_print("couldn't create a temporary file beside % (%)", relative_path, errno_text());
        close(write.folder_fd);
        // With the folder at -1, a later abort closes nothing twice and tries no delete, though
        // the temporary name is still set.
        write.folder_fd = -1;
        return false;
    }
    write.written = 0;
    write.written_back = 0;
    XXH64_reset(&write.hash_state, VESK_WS_CHECKSUM_SEED);
    return true;
}

bool vesk_ws_write_append(Vesk_Ws_File_Write &write, std::span<const uint8_t> bytes, std::string &reason) {
    if (!vesk_fd_write_all(write.fd, bytes.data(), bytes.size())) {
        reason = vesk_print("couldn't write to % (%)", write.relative_path, errno_text());
        return false;
    }
    // The hash and the count advance only after the whole piece was written, so they describe what
    // went to the file. After a failed append the record stays open, for the caller to abort.
    XXH64_update(&write.hash_state, bytes.data(), bytes.size());
    write.written += (int64_t)bytes.size();
    // Pieces of 3 MiB reach 3, 6 and then 9 MiB; the third passes the 8 MiB step and starts the
    // range from 0 to 9 MiB. Spreading the disk work this way avoids one large flush at the end.
    if (write.written - write.written_back >= VESK_WS_WRITE_BACK_STEP) {
        // This only starts the write-back and doesn't wait for it. The result is ignored because
        // it is a head start and no promise that the data is on disk.
        sync_file_range(write.fd, write.written_back, write.written - write.written_back, SYNC_FILE_RANGE_WRITE);
        write.written_back = write.written;
    }
    return true;
}

// Works from any state and can be repeated, since closed descriptors are -1. An empty temporary
// name means the file is no longer this record's to delete; commit and park clear it for that
// reason.
void vesk_ws_write_abort(Vesk_Ws_File_Write &write) {
    if (write.fd >= 0) close(write.fd);
    if (write.folder_fd >= 0) {
        // The delete goes through the folder's descriptor, so it has to come before that is
        // closed.
        if (!write.temporary_name.empty()) unlinkat(write.folder_fd, write.temporary_name.c_str(), 0);
        close(write.folder_fd);
    }
    write.fd = -1;
    write.folder_fd = -1;
    write.temporary_name.clear();
    write.written = 0;
}

// Whether the target may be replaced under the rule; `already_new` when it holds the new content.
static Vesk_Ws_Commit_Result target_may_go(int folder_fd, std::string_view root, std::string_view name,
                                           std::string_view relative_path, Vesk_Ws_Replace_Rule rule,
                                           const Vesk_Workspace_File *ws_file, const Vesk_Ws_Seen *seen,
                                           int64_t new_size, uint64_t new_checksum, bool &already_new,
                                           std::string &reason) {
    // REPLACED from here only means the target may be replaced; nothing has been touched yet.
    already_new = false;
    struct stat st;
    std::string name_text(name);
    if (fstatat(folder_fd, name_text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            reason = vesk_print("couldn't look at % (%)", relative_path, errno_text());
            return Vesk_Ws_Commit_Result::FAILED;
        }
        // Gone: fine, unless a file was known there, which the user then deleted meanwhile.
        bool was_known = rule == Vesk_Ws_Replace_Rule::AS_LAST_SEEN
                             ? ws_file && !ws_file->is_directory && !ws_file->was_deleted &&
                                   ws_file->transient_data.status != Vesk_Workspace_File_Status::DEL &&
                                   ws_file->db_fs_data.asset_id != 0
                             : rule == Vesk_Ws_Replace_Rule::AS_SEEN && (!seen || seen->stat.kind != Vesk_Ws_Path_Kind::MISSING);
        // Under AS_LAST_SEEN a file is known when its record has an asset and isn't marked
        // deleted; under AS_SEEN when it was seen, or when no record was given. ANY_FILE never
        // gets here, so a missing target is simply filled.
        if (was_known) {
            reason = vesk_print("% was deleted since it was last seen", relative_path);
            return Vesk_Ws_Commit_Result::LOCAL_CHANGE;
        }
        return Vesk_Ws_Commit_Result::REPLACED;
    }
    // This holds for each rule, ANY_FILE included: only a regular file is ever replaced.
    if (!S_ISREG(st.st_mode)) {
        reason = vesk_print("% is a link, a folder or a special file", relative_path);
        return Vesk_Ws_Commit_Result::LOCAL_CHANGE;
    }
    // What is there may already be the new content: nothing to lose.
    if (st.st_size == new_size) {
        int fd = openat(folder_fd, name_text.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        uint64_t checksum = 0;
        if (fd >= 0) {
            bool ok = checksum_fd(fd, checksum);
            close(fd);
            if (ok && checksum == new_checksum) {
                already_new = true;
                return Vesk_Ws_Commit_Result::REPLACED;
            }
        }
    }
    // The rules come after the comparison with the new content, so a target that already matches
    // passes even when its record says it was changed locally.
    if (rule == Vesk_Ws_Replace_Rule::ANY_FILE) return Vesk_Ws_Commit_Result::REPLACED;
    if (rule == Vesk_Ws_Replace_Rule::AS_SEEN) {
        if (!seen || !vesk_ws_is_as_seen(root, relative_path, *seen, path_stat_of(st))) {
            reason = vesk_print("% changed since it was last seen", relative_path);
            return Vesk_Ws_Commit_Result::LOCAL_CHANGE;
        }
        return Vesk_Ws_Commit_Result::REPLACED;
    }
    // Only AS_LAST_SEEN is left here, which compares with the workspace's own record of the file.
    if (!vesk_ws_file_is_as_last_seen(root, ws_file, path_stat_of(st))) {
        reason = vesk_print("% holds local changes", relative_path);
        return Vesk_Ws_Commit_Result::LOCAL_CHANGE;
    }
    return Vesk_Ws_Commit_Result::REPLACED;
}

// The temporary file holds exactly the new content; false with `reason` (and the write aborted).
static bool write_verify(Vesk_Ws_File_Write &write, int64_t expected_size, uint64_t expected_checksum, std::string &reason) {
    uint64_t checksum = write.written == 0 ? 0 : XXH64_digest(&write.hash_state);
    struct stat st;
    // The size on disk and the count of appended bytes must both match, so neither a short write
    // nor a missing or surplus append gets through.
    if (fstat(write.fd, &st) != 0 || st.st_size != expected_size || write.written != expected_size) {
        reason = vesk_print("wrote % bytes but expected %", (int64_t)st.st_size, expected_size);
        vesk_ws_write_abort(write);
        return false;
    }
    if (checksum != expected_checksum) {
        reason = vesk_print("incorrect checksum detected (expected % and computed %)", expected_checksum, checksum);
        vesk_ws_write_abort(write);
        return false;
    }
    // A content large enough to have started its write-back starts it for its tail too.
    if (write.written_back > 0 && write.written > write.written_back)
        sync_file_range(write.fd, write.written_back, write.written - write.written_back, SYNC_FILE_RANGE_WRITE);
    // A close can report a write error that was put off until then, so its result counts. The
    // descriptor is set to -1 in either case, so that the abort doesn't close it a second time.
    if (close(write.fd) != 0) {
        write.fd = -1;
        reason = vesk_print("couldn't finish writing % (%)", write.relative_path, errno_text());
        vesk_ws_write_abort(write);
        return false;
    }
    write.fd = -1;
    return true;
}

// The verified, closed temporary file `temporary_name` in `folder_fd` replaces the target under
// `rule`; it is removed whenever the target is not replaced.
static Vesk_Ws_Commit_Result replace_target(int folder_fd, std::string_view root, const std::string &name,
                                            const std::string &temporary_name, std::string_view relative_path,
                                            int64_t size, uint64_t checksum, Vesk_Ws_Replace_Rule rule,
                                            const Vesk_Workspace_File *ws_file, const Vesk_Ws_Seen *seen,
                                            Vesk_Ws_Path_Stat &written_stat, std::string &reason) {
    struct stat st;
    bool already_new = false;
    // The target is examined as late as possible, right before the rename, to keep short the time
    // in which a user's edit could go unnoticed.
    Vesk_Ws_Commit_Result result =
        target_may_go(folder_fd, root, name, relative_path, rule, ws_file, seen, size, checksum, already_new, reason);
    bool renamed = false;
    if (result == Vesk_Ws_Commit_Result::REPLACED && !already_new) {
        // The rename swaps the entry in one step, so readers find either the old file or the
        // complete new one.
        renamed = renameat(folder_fd, temporary_name.c_str(), folder_fd, name.c_str()) == 0;
        if (!renamed) {
            reason = vesk_print("couldn't rename the new content over % (%)", relative_path, errno_text());
            result = Vesk_Ws_Commit_Result::FAILED;
        }
    }
    // Covers refusal, a failed rename and a target that already held the content. After a
    // successful rename the temporary name no longer exists, so there is nothing to remove.
    if (!renamed) unlinkat(folder_fd, temporary_name.c_str(), 0);
    // Taken from the file in its final place, so the size and time given to the caller are those a
    // later look will find. When the content was already there, they are the existing file's.
    if (result == Vesk_Ws_Commit_Result::REPLACED && fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        written_stat = path_stat_of(st);
    return result;
}

Vesk_Ws_Commit_Result vesk_ws_write_commit(Vesk_Ws_File_Write &write, std::string_view root, int64_t expected_size,
                                           uint64_t expected_checksum, Vesk_Ws_Replace_Rule rule,
                                           const Vesk_Workspace_File *ws_file, Vesk_Ws_Path_Stat &written_stat,
                                           std::string &reason, const Vesk_Ws_Seen *seen) {
    written_stat = {};
    // The verification aborts the write itself when it fails, so no cleanup is needed on this
    // path.
    if (!write_verify(write, expected_size, expected_checksum, reason)) return Vesk_Ws_Commit_Result::FAILED;
    Vesk_Ws_Commit_Result result = replace_target(write.folder_fd, root, write.name, write.temporary_name, write.relative_path,
                                                  expected_size, expected_checksum, rule, ws_file, seen, written_stat, reason);
    // The temporary file was renamed or removed by now. With its name cleared, the abort only
    // closes the folder.
    write.temporary_name.clear();
    vesk_ws_write_abort(write);
    return result;
}

// =================================================================================================
// Parked contents
// =================================================================================================

bool vesk_ws_write_park(Vesk_Ws_File_Write &write, int64_t expected_size, uint64_t expected_checksum,
                        Vesk_Ws_Parked_File &parked, std::string &reason) {
    // Splits a commit in two: the content is verified and closed now, and put in place later by
    // the parked commit. Only path, name, size and checksum are kept, so parked files hold no
    // descriptors open.
    parked = {};
    if (!write_verify(write, expected_size, expected_checksum, reason)) return false;
    parked.relative_path = write.relative_path;
    parked.temporary_name = write.temporary_name;
    parked.size = expected_size;
    parked.checksum = expected_checksum;
    // The name passes to `parked`, which from here on answers for the file. Left in place, it
    // would make the abort delete the parked content.
    write.temporary_name.clear();
    vesk_ws_write_abort(write);
    return true;
}

Vesk_Ws_Commit_Result vesk_ws_parked_commit(Vesk_Ws_Parked_File &parked, std::string_view root, Vesk_Ws_Replace_Rule rule,
                                            const Vesk_Workspace_File *ws_file, Vesk_Ws_Path_Stat &written_stat,
                                            std::string &reason) {
    written_stat = {};
    // An empty name marks a parked file already used up, and -1 sends it down the failure path
    // without opening anything.
    int folder = parked.temporary_name.empty() ? -1 : vesk_ws_open_parent_folder(root, parked.relative_path, false, reason);
    if (folder < 0) {
        if (parked.temporary_name.empty()) reason = vesk_print("the new content of % is gone", parked.relative_path);
        // The name is cleared on each way out, so a parked content can be committed at most once,
        // whatever the result.
        parked.temporary_name.clear();
        return Vesk_Ws_Commit_Result::FAILED;
    }
    // Still the file that was verified, as far as its size tells without reading it again.
    struct stat st;
    Vesk_Ws_Commit_Result result = Vesk_Ws_Commit_Result::FAILED;
    // Looks without following links, so a link under the temporary name is refused like any other
    // entry that isn't a regular file of the parked size.
    if (fstatat(folder, parked.temporary_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size != parked.size) {
        reason = vesk_print("the new content of % changed or went before it was put in place", parked.relative_path);
        unlinkat(folder, parked.temporary_name.c_str(), 0);
    } else {
        // No seen record is passed on, so under AS_SEEN no target would be replaced: without one,
        // both a missing and a differing target count as local changes.
        result = replace_target(folder, root, std::string(last_component(parked.relative_path)), parked.temporary_name,
                                parked.relative_path, parked.size, parked.checksum, rule, ws_file, nullptr, written_stat,
                                reason);
    }
    parked.temporary_name.clear();
    close(folder);
    return result;
}

// Gives a parked content up. It does nothing for one already committed or removed, and the name is
// cleared even if the folder can't be opened, so it isn't tried again.
void vesk_ws_parked_remove(Vesk_Ws_Parked_File &parked, std::string_view root) {
    if (parked.temporary_name.empty()) return;
    std::string reason;
    int folder = vesk_ws_open_parent_folder(root, parked.relative_path, false, reason);
    if (folder >= 0) {
        unlinkat(folder, parked.temporary_name.c_str(), 0);
        close(folder);
    }
    parked.temporary_name.clear();
}

// =================================================================================================
// Folders and deletes
// =================================================================================================

bool vesk_ws_create_folder(std::string_view root, std::string_view relative_folder_path, std::string &reason) {
    // Opening the parent of "<folder>/x" makes every component of the folder.
    std::string probe = std::string(strip_folder_marker(relative_folder_path)) + "/x";
    // For "a/b/" the probe is "a/b/x", which creates a and b as needed; x itself is never made.
    // Folders that exist already are no failure.
    int fd = vesk_ws_open_parent_folder(root, probe, true, reason);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// REPLACED stands for "the file is gone", whether it was deleted here or was missing before. The
// rules match those for replacing a file, except that a missing file is fine under each of them.
Vesk_Ws_Commit_Result vesk_ws_delete_file(std::string_view root, const Vesk_Workspace_File *ws_file,
                                          Vesk_Ws_Replace_Rule rule, std::string &reason, const Vesk_Ws_Seen *seen) {
    std::string_view relative_path = ws_file->relative_path;
    int folder = vesk_ws_open_parent_folder(root, relative_path, false, reason);
    if (folder < 0) {
        if (errno == ENOENT) return Vesk_Ws_Commit_Result::REPLACED;  // already gone with its folder
        return Vesk_Ws_Commit_Result::FAILED;
    }
    std::string name(last_component(relative_path));
    struct stat st;
    Vesk_Ws_Commit_Result result = Vesk_Ws_Commit_Result::REPLACED;
    // The checks run in a fixed order and the first that applies decides; the delete is the last
    // link of the chain, reached only when nothing objected. ANY_FILE passes both rule checks and
    // goes straight to it.
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            reason = vesk_print("couldn't look at % (%)", relative_path, errno_text());
            result = Vesk_Ws_Commit_Result::FAILED;
        }
    } else if (!S_ISREG(st.st_mode)) {
        reason = vesk_print("% is a link, a folder or a special file", relative_path);
        result = Vesk_Ws_Commit_Result::LOCAL_CHANGE;
    } else if (rule == Vesk_Ws_Replace_Rule::AS_LAST_SEEN && !vesk_ws_file_is_as_last_seen(root, ws_file, path_stat_of(st))) {
        reason = vesk_print("% holds local changes", relative_path);
        result = Vesk_Ws_Commit_Result::LOCAL_CHANGE;
    } else if (rule == Vesk_Ws_Replace_Rule::AS_SEEN &&
               (!seen || !vesk_ws_is_as_seen(root, relative_path, *seen, path_stat_of(st)))) {
        reason = vesk_print("% changed since it was last seen", relative_path);
        result = Vesk_Ws_Commit_Result::LOCAL_CHANGE;
    } else if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
        reason = vesk_print("couldn't delete % (%)", relative_path, errno_text());
        result = Vesk_Ws_Commit_Result::FAILED;
    }
    close(folder);
    return result;
}

bool vesk_ws_remove_empty_folder(std::string_view root, std::string_view relative_folder_path) {
    std::string reason;
    int folder = vesk_ws_open_parent_folder(root, relative_folder_path, false, reason);
    if (folder < 0) return errno == ENOENT;
    std::string name(last_component(relative_folder_path));
    // AT_REMOVEDIR fails on a folder that still has entries and on anything that isn't a folder,
    // so no content can be lost. A folder that is already gone counts as removed.
    bool ok = unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
    close(folder);
    return ok;
}

bool vesk_ws_rename_in_folder(std::string_view root, std::string_view relative_path, std::string_view new_name,
                              std::string &reason) {
    // The new name must be a single component, since the rename stays within the folder of the old
    // one.
    if (!vesk_asset_name_is_valid(new_name) || new_name.find('/') != std::string_view::npos) {
        reason = vesk_print("% is not a valid name", new_name);
        errno = EINVAL;
        return false;
    }
    int folder = vesk_ws_open_parent_folder(root, relative_path, false, reason);
    if (folder < 0) return false;
    std::string name(last_component(relative_path)), target(new_name);
    struct stat st;
    bool ok = false;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        reason = vesk_print("couldn't look at % (%)", relative_path, errno_text());
    } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        reason = vesk_print("% is neither a file nor a folder", relative_path);
        errno = EINVAL;
    } else if (renameat2(folder, name.c_str(), folder, target.c_str(), RENAME_NOREPLACE) == 0) {
        ok = true;
    } else if (errno != EEXIST) {
        reason = vesk_print("couldn't rename % to % (%)", relative_path, target, errno_text());
    } else {
        // The new name may be the same entry on a file system that ignores letter case: only then
        // is a plain rename safe.
        struct stat taken;
        // Device and inode number together identify an entry. Renaming "Readme" to "README" where
        // case is ignored finds the same pair under both names; a different file differs in one of
        // them and is left alone.
        bool is_same = fstatat(folder, target.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 && taken.st_ino == st.st_ino &&
                       taken.st_dev == st.st_dev;
        ok = is_same && renameat(folder, name.c_str(), folder, target.c_str()) == 0;
        if (!ok) {
            reason = is_same ? vesk_print("couldn't rename % to % (%)", relative_path, target, errno_text())
                             : vesk_print("% is taken by another file", target);
            // Set afresh because the look at the taken name may have changed errno, and the caller
            // should see that the name is in use.
            if (!is_same) errno = EEXIST;
        }
    }
    close_keeping_errno(folder);
    return ok;
}

// Flushes the whole file system that holds the root, not just the workspace. The commits above
// rename without waiting for the disk, so one call after a batch covers all its files. False means
// the folder couldn't be opened or the flush failed.
bool vesk_ws_sync_file_system(std::string_view root) {
    std::string root_text(root);
    int fd = open(root_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = syncfs(fd) == 0;
    close(fd);
    return ok;
}
