// Paths and the file system: splitting path text into folder and name, creating folders, reading a
// whole file, saving a whole file safely (temporary file, sync, rename), private folders and files
// for secrets, and the lock that keeps a second process out of a folder.
//
// Stored paths use '/' and folder paths end in '/'. Procedures named `_noalloc` return views into
// the text they were given; `_alloc` copies; `_talloc` results live in the per-tick temporary
// storage. A path holding a NUL byte names no file: every procedure touching the disk refuses it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

constexpr char VESK_SEPARATOR = '/';
constexpr std::string_view VESK_SEPARATOR_STR = "/";
// The operating system's separator; the same on Linux, so stored paths are OS paths unchanged.
constexpr char VESK_PLATFORM_SEPARATOR = '/';
constexpr std::string_view VESK_PLATFORM_SEPARATOR_STR = "/";

// =================================================================================================
// Path text
// =================================================================================================

// Splits at the last '/' that is not the final character: `directory` keeps that '/', `asset` is the
// rest (with its final '/' if any). Without such a '/', `directory` is empty and `asset` the path.
void vesk_path_split_noalloc(std::string_view full_path, std::string_view &directory, std::string_view &asset);
void vesk_path_split_alloc(std::string_view full_path, std::string &directory, std::string &asset);

// The text before the last '/' (a final '/' counts), without it; empty when there is no '/'.
std::string_view vesk_path_get_directory_noalloc(std::string_view full_path);

// The first component with its '/', and the rest; without '/', the whole path and an empty rest.
void vesk_path_traverse_noalloc(std::string_view full_path, std::string_view &path_chunk,
                                std::string_view &path_remainder);

// The operating system's form of a stored path: the same text on Linux, not copied.
std::string_view vesk_os_path_talloc(std::string_view full_path);

// True when `str` begins with `pattern`, character by character after lower-casing both through the
// one-to-one case table. Bytes that begin no valid UTF-8 character compare as raw bytes.
bool utf8_begins_with_nocase_unique(std::string_view str, std::string_view pattern);

// =================================================================================================
// Folders
// =================================================================================================

// Makes the folder and every missing parent (mode 0777 less the umask). An existing folder, or an
// existing file of that name, counts as success. Logs nothing.
bool vesk_create_directory_recursive(std::string_view directory_path);

// Makes the folder like `vesk_create_directory_recursive`, the folder itself with mode 0700, and
// takes group and other access away from an existing one. False unless a private folder is there.
bool vesk_create_directory_private(std::string_view directory_path);

// Takes group and other access away from an existing file. True when the file is missing or
// private afterwards.
bool vesk_file_make_private(std::string_view file_path);

// =================================================================================================
// Whole files
// =================================================================================================

// Reads the whole file into `content` (replaced). Only a regular file is read: a folder, FIFO or
// device at the path is a failure. On failure `content` is empty and `is_missing` (when given)
// tells a file that does not exist from one that exists but cannot be read. Logs nothing.
bool vesk_file_read_all(std::string_view file_path, std::string &content, bool *is_missing = nullptr);

// Replaces the file with exactly `bytes`: they go to a temporary file in the same folder, which is
// synced and renamed over the target; then the folder is synced. A replaced file keeps its mode;
// a new one gets 0666 less the umask, or 0600 when `is_private` (which also narrows a kept mode).
// On failure the previous file is untouched, the temporary file is removed, "Failed to save %" is
// logged with the path, and the result is false. (Only when the last step, syncing the folder,
// fails are the new bytes already in place; the result is false all the same, since they might
// not survive a power loss.)
bool vesk_file_save(std::string_view file_path, std::string_view bytes, bool is_private = false);

// The same safe save for a file that must not exist yet: a file already at the path (also one
// made while the bytes were written) is kept, and the save fails.
bool vesk_file_save_new(std::string_view file_path, std::string_view bytes);

// Renames a file that exists but cannot be used to `<path><suffix>` (replacing an older copy of
// that name), so that nothing is ever saved over it; logs an ERROR naming both paths either way.
// False when the rename failed: the file is still at its path.
bool vesk_file_move_aside(std::string_view file_path, std::string_view suffix);

// Writes all `size` bytes to the descriptor, going on after short writes and interruptions; false
// when a write fails.
bool vesk_fd_write_all(int fd, const void *data, size_t size);

// Flushes, syncs and closes a file being written (a chunk file, say) and sets it to null; false
// when any of that failed. A null file is nothing to do.
bool vesk_file_close_synced(FILE *&file);
// Hands what was written so far to the system and has it start writing it to the disk, without
// waiting: a later sync of a large file then has little left to wait for. Only a hint; a file
// is on disk after its sync, not before.
void vesk_file_start_writeback(FILE *file);

// Syncs the folder's entries, so files made or renamed in it outlast a power loss. A file system
// that cannot sync a folder at all (EINVAL) is no failure of ours.
bool vesk_folder_sync(std::string_view folder_path);

// The steps of a save that a test can make fail as if the system had refused them. WRITE fails
// after half of the bytes reached the temporary file.
enum class Vesk_File_Save_Step : uint8_t { NONE = 0, CREATE = 1, WRITE = 2, SYNC = 3, RENAME = 4 };
// Every following save fails at `step` until it is set back to NONE.
void vesk_file_save_set_failing_step(Vesk_File_Save_Step step);

// =================================================================================================
// One process per folder
// =================================================================================================

constexpr std::string_view VESK_INSTANCE_LOCK_FILE_NAME = "vesk.lock";

// An exclusive lock on the lock file of a folder, held until released or the process ends. Child
// processes do not inherit it.
struct Vesk_Instance_Lock {
    int fd = -1;
};

// Takes the lock on "vesk.lock" in `folder_path` (a folder path ending in '/'; the file is created
// 0600 when missing). False when another holder has it or the file cannot be opened; never waits.
// Taking a lock the record already holds succeeds.
bool vesk_instance_lock_acquire(Vesk_Instance_Lock &lock, std::string_view folder_path);
void vesk_instance_lock_release(Vesk_Instance_Lock &lock);
