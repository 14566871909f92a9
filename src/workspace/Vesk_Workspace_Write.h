// Writing, replacing and deleting files of a workspace without ever losing what is there: every
// path is resolved from the workspace root one component at a time without following symbolic
// links (so nothing outside the root is touched), new content goes to a temporary file beside its
// target and replaces the target by a rename only after its size and checksum were verified, and
// right before a file is replaced or deleted it is looked at again, so a change made meanwhile is
// seen as the user's and kept.
//
// States of `Vesk_Ws_File_Write`:
//   CLOSED --begin (parent folder opened beneath the root, temporary file made)--> WRITING
//   WRITING --append--> WRITING; WRITING --commit: verified and renamed, or refused--> CLOSED
//   WRITING --abort--> CLOSED (temporary file removed, target untouched)
//
// Temporary files are named ".vesk_tmp_<pid>_<n>"; a process killed mid-write leaves one behind,
// which `vesk_ws_is_temporary_name` tells from the user's files: such files are never changes of
// the workspace, and one whose process no longer runs is stale and may be deleted.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#ifndef XXH_STATIC_LINKING_ONLY
#define XXH_STATIC_LINKING_ONLY
#endif
#include <xxhash.h>

#include "workspace/Vesk_Workspace_File.h"

constexpr std::string_view VESK_WS_TEMPORARY_PREFIX = ".vesk_tmp_";
constexpr uint64_t VESK_WS_CHECKSUM_SEED = 0xAAAAAAAA;

// A name (one path component) of a temporary file of ours, ".vesk_tmp_<pid>_<anything>"; `pid`
// is the process that made it.
bool vesk_ws_temporary_name_pid(std::string_view name, int64_t &pid);
bool vesk_ws_is_temporary_name(std::string_view name);
// A temporary file of ours whose process no longer runs: left by a run that was killed or crashed.
bool vesk_ws_temporary_name_is_stale(std::string_view name);

// What a path of the workspace holds right now, looked at without following links.
enum class Vesk_Ws_Path_Kind : uint8_t { MISSING = 0, FILE = 1, FOLDER = 2, OTHER = 3 };
struct Vesk_Ws_Path_Stat {
    Vesk_Ws_Path_Kind kind = Vesk_Ws_Path_Kind::MISSING;
    int64_t size = 0;
    Vesk_Time time;  // modification time in the shared unit
};

// The folder of `relative_path` (its part before the last '/'), opened beneath `root` (a folder
// path ending in '/') component by component without following links; missing folders are made
// when `create_folders` (each one made is appended to `made_folders`, as a folder path ending in
// '/'). -1 with `reason` set when a component is a link, not a folder, or cannot be opened. A
// relative path that is not a valid asset path is refused.
int vesk_ws_open_parent_folder(std::string_view root, std::string_view relative_path, bool create_folders,
                               std::string &reason, std::vector<std::string> *made_folders = nullptr);

// The folder itself ("" is the root) opened beneath the root the same way: -1 with `reason`, and
// errno that of the component that failed (ENOENT missing, ELOOP or ENOTDIR a link or a file).
int vesk_ws_open_folder(std::string_view root, std::string_view relative_folder_path, std::string &reason);
// A file beneath the root opened with `flags` and O_NOFOLLOW; -1 with errno as above. Paths of any
// depth work: no full path is ever handed to the system.
int vesk_ws_open_file(std::string_view root, std::string_view relative_path, int flags);
// lstat of a path beneath the root, through its folder; false with errno as above.
bool vesk_ws_lstat(std::string_view root, std::string_view relative_path, struct stat &st);

// Looks at the path beneath the root. False with `reason` when its folder cannot be reached safely
// (a missing folder gives MISSING and true).
bool vesk_ws_stat(std::string_view root, std::string_view relative_path, Vesk_Ws_Path_Stat &stat, std::string &reason);

// The file still is as the tree last saw it: same size and modification time as `fs_data`, or,
// when only the time moved, the same content (XXH64) as `fs_data.checksum`. A node that is not a
// tracked, unchanged file never counts as unchanged.
bool vesk_ws_file_is_as_last_seen(std::string_view root, const Vesk_Workspace_File *ws_file,
                                  const Vesk_Ws_Path_Stat &stat);

// What a path held when someone looked at it on purpose (a conflict resolution when it was asked
// for, a merge when it took the file): kind, size and time and, when it was read, the content's
// XXH64 (0: not read).
struct Vesk_Ws_Seen {
    Vesk_Ws_Path_Stat stat;
    uint64_t checksum = 0;
};
// Looks at the path without reading it; false with `reason` when it cannot be reached safely.
bool vesk_ws_look(std::string_view root, std::string_view relative_path, Vesk_Ws_Seen &seen, std::string &reason);
// The path holds what was seen (`now` is how it lies now): missing stays missing; a file keeps its
// size and time, or its size and content when only the time moved and the content was read.
bool vesk_ws_is_as_seen(std::string_view root, std::string_view relative_path, const Vesk_Ws_Seen &seen,
                        const Vesk_Ws_Path_Stat &now);
// XXH64 (workspace seed) of a file beneath the root; false when it cannot be read safely.
bool vesk_ws_checksum(std::string_view root, std::string_view relative_path, uint64_t &checksum);
// XXH64 (workspace seed, 0 for no bytes) of what is left to read of an open file.
bool vesk_ws_checksum_fd(int fd, uint64_t &checksum);
// The same of bytes in memory: what a file holding them would have.
uint64_t vesk_ws_checksum_bytes(std::string_view bytes);
// Opens a file beneath the root for reading, without following links: true with `fd` and how it
// lies in `stat`, or true with `fd` -1 and MISSING when there is nothing; false with `reason` when
// it cannot be reached safely or is not a regular file.
bool vesk_ws_open_file(std::string_view root, std::string_view relative_path, int &fd, Vesk_Ws_Path_Stat &stat,
                       std::string &reason);

struct Vesk_Ws_File_Write {
    int folder_fd = -1;  // the target's folder
    int fd = -1;         // the temporary file
    std::string name;    // the target's name in its folder
    std::string temporary_name;
    std::string relative_path;
    int64_t written = 0;
    int64_t written_back = 0;  // bytes whose write-back to disk was started
    XXH64_state_t hash_state = {};
};

// Starts a new content for `relative_path`: its folder opened (made when missing) beneath the
// root, a temporary file created beside the target. False with `reason`; nothing left behind but
// folders it made (listed in `made_folders` as for vesk_ws_open_parent_folder).
bool vesk_ws_write_begin(Vesk_Ws_File_Write &write, std::string_view root, std::string_view relative_path,
                         std::string &reason, std::vector<std::string> *made_folders = nullptr);
// Appends bytes to the temporary file; false with `reason` when the write fails. Every few MiB
// the disk starts writing them back (without waiting), so the one sync of the workspace that a get
// ends with has little left to wait for.
bool vesk_ws_write_append(Vesk_Ws_File_Write &write, std::span<const uint8_t> bytes, std::string &reason);

// What may stand at the target when the new content replaces it.
enum class Vesk_Ws_Replace_Rule : uint8_t {
    ANY_FILE = 0,         // an explicit revert: any regular file (or nothing) is replaced
    AS_LAST_SEEN = 1,     // only nothing, or the file `ws_file` as the tree last saw it
    AS_SEEN = 2,          // only what `seen` recorded (nothing, when it recorded nothing)
};
enum class Vesk_Ws_Commit_Result : uint8_t {
    REPLACED = 0,       // the target holds the new content
    LOCAL_CHANGE = 1,   // the target holds something the user made: kept, nothing replaced
    FAILED = 2,         // verification or the rename failed: target untouched
};
// Checks that the temporary file holds exactly `expected_size` bytes with checksum
// `expected_checksum` (0 for an empty content), looks at the target again under `rule` (a file
// whose content already is the new one counts as replaced), then renames the temporary file over
// it. The temporary file is removed whenever the target is not replaced. `written_stat` is the
// new file's as it lies after the rename. `seen` is read by the rule AS_SEEN only.
Vesk_Ws_Commit_Result vesk_ws_write_commit(Vesk_Ws_File_Write &write, std::string_view root, int64_t expected_size,
                                           uint64_t expected_checksum, Vesk_Ws_Replace_Rule rule,
                                           const Vesk_Workspace_File *ws_file, Vesk_Ws_Path_Stat &written_stat,
                                           std::string &reason, const Vesk_Ws_Seen *seen = nullptr);
// Removes the temporary file and closes everything; safe on a closed record.
void vesk_ws_write_abort(Vesk_Ws_File_Write &write);

// A new content written and verified whole whose temporary file waits, closed, beside its target
// until it replaces it or is removed (so that many can wait without holding a descriptor each).
struct Vesk_Ws_Parked_File {
    std::string relative_path;   // the target
    std::string temporary_name;  // in the target's folder; empty once it replaced it or is gone
    int64_t size = 0;
    uint64_t checksum = 0;
};
// Verifies the temporary file as vesk_ws_write_commit does and closes it, leaving it in place as
// `parked`. False with `reason` (the temporary file removed).
bool vesk_ws_write_park(Vesk_Ws_File_Write &write, int64_t expected_size, uint64_t expected_checksum,
                        Vesk_Ws_Parked_File &parked, std::string &reason);
// Replaces the target by the parked content under `rule`, as vesk_ws_write_commit does; the parked
// file is gone afterwards either way.
Vesk_Ws_Commit_Result vesk_ws_parked_commit(Vesk_Ws_Parked_File &parked, std::string_view root, Vesk_Ws_Replace_Rule rule,
                                            const Vesk_Workspace_File *ws_file, Vesk_Ws_Path_Stat &written_stat,
                                            std::string &reason);
// Removes the parked file; safe when it is gone.
void vesk_ws_parked_remove(Vesk_Ws_Parked_File &parked, std::string_view root);

// Makes the folder (and missing parents) beneath the root. False with `reason` when a component is
// a link or a file.
bool vesk_ws_create_folder(std::string_view root, std::string_view relative_folder_path, std::string &reason);

// Deletes one file beneath the root under `rule` (see above; a missing file is success). A folder
// is never deleted here.
Vesk_Ws_Commit_Result vesk_ws_delete_file(std::string_view root, const Vesk_Workspace_File *ws_file,
                                          Vesk_Ws_Replace_Rule rule, std::string &reason,
                                          const Vesk_Ws_Seen *seen = nullptr);
// Removes an empty folder beneath the root; true when it is gone, false (quietly) when it still
// holds anything.
bool vesk_ws_remove_empty_folder(std::string_view root, std::string_view relative_folder_path);

// Gives the file or folder at `relative_path` beneath the root the name `new_name` in the same
// folder (one component, a folder's without its '/'), never over anything: false with `reason` when
// that name is taken (errno EEXIST), the entry is missing or is neither a file nor a folder, or its
// folder cannot be reached safely.
bool vesk_ws_rename_in_folder(std::string_view root, std::string_view relative_path, std::string_view new_name,
                              std::string &reason);

// One sync of the file system that holds the root, so records written next never claim content
// that is not on disk.
bool vesk_ws_sync_file_system(std::string_view root);
