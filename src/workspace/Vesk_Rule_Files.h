// The workspace's two rule files in its root: ".vesk_ignore" (paths the workspace leaves alone:
// never scanned, shelved or committed) and ".vesk_locks" (files that ask for a lock automatically
// when modified). Both are plain text without data-version header, one rule per line in the
// language of Vesk_Path_Rules.h, and are project files like any other (scanned, shelved,
// committed). This file owns their default contents, their creation, (re)loading into the file
// database's rule lists, and the addition of one ignore line.
//
// A default file is only ever written where no file of that name exists, so a user's rules or
// comments are never replaced.
#pragma once

#include <string_view>

struct Vesk_Workspace;

constexpr std::string_view VESK_IGNORE_FILE_NAME = ".vesk_ignore";
constexpr std::string_view VESK_LOCKS_FILE_NAME = ".vesk_locks";

// The default file contents, and the explanatory header that a new ".vesk_ignore" starts with.
extern const std::string_view VESK_DEFAULT_IGNORE_HEADER;
extern const std::string_view VESK_DEFAULT_IGNORE;
extern const std::string_view VESK_DEFAULT_LOCKS;

// Writes the default ".vesk_ignore" into the workspace folder (a path ending in '/') unless a file
// of that name exists (WARN then). Nothing is reloaded: the watcher sees the new file.
bool vesk_workspace_write_default_ignore(std::string_view workspace_path);
bool vesk_workspace_write_default_locks(std::string_view workspace_path);
// The same, refused with a WARN while entries of that kind are loaded.
bool vesk_workspace_create_default_ignore(Vesk_Workspace *workspace);
bool vesk_workspace_create_default_locks(Vesk_Workspace *workspace);

// (Re)loads ".vesk_ignore" into the ignore entries. A missing file means no rules. An unchanged
// file keeps the very same entry records. False only when the file exists but could not be read
// (WARN; the entries stay and the caller retries later).
bool vesk_workspace_load_ignore(Vesk_Workspace *workspace);
// (Re)loads ".vesk_locks" into the lock entries; a file that cannot be read means no lock rules.
void vesk_ws_file_db_load_locks(Vesk_Workspace *workspace);

// Appends one line to ".vesk_ignore" (made with the header when missing or empty) through the safe
// save, and takes its entry into the ignore list at once. Text holding a line break or another
// control byte is refused with a WARN, as is empty text. True when a valid entry was added: the
// caller then cancels a reconcile in progress and asks for a full one. A line that parses to no
// entry (a comment, a lone '!') is still written but changes nothing else.
bool vesk_ws_file_db_add_ignore(Vesk_Workspace *workspace, std::string_view ignore_entry_str);
