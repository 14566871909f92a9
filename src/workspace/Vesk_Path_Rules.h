// The line language of the workspace's two rule files, ".vesk_ignore" and ".vesk_locks": one pattern
// per line, '*' for any run of characters, a leading '!' for an exception, '#' for a comment, a
// backslash before a character to take it as plain text ("\*" is a star in a name), no letter case.
// A line is parsed once into an entry of segments; matching an entry against a path then compares
// bytes only. Paths given to the matchers are normalized relative paths: '/'
// separators, lower-cased with the one-to-one case table, a folder's path ending in '/'.
//
// The ignore rules and the lock rules read the same entries differently: an ignore entry walks its
// segments along the path in order and knows folders (see `vesk_relative_path_norm_is_match`); a
// lock entry tests each segment on its own against the whole path.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct Vesk_Workspace;
struct Vesk_Workspace_File;

enum class Vesk_Path_Match_Type : uint8_t {
    EQUAL = 0,    // the whole path (a pattern without '*')
    START = 1,    // a leading segment
    END = 2,      // a trailing segment
    CONTAIN = 3,  // a segment in the middle, or a trailing one that ends with '/'
};

// One segment: `size` bytes of its entry's `line` from `offset`. Held as a place in the text
// rather than a view, so an entry can move (a short `line` lives inside the string itself).
struct Vesk_Path_Match {
    Vesk_Path_Match_Type type = Vesk_Path_Match_Type::EQUAL;
    uint32_t offset = 0;
    uint32_t size = 0;
};

// One parsed line. `line` is the trimmed text without its comment and escapes, lower-cased, '!'
// included.
struct Vesk_Path_Match_Entry {
    bool is_exception = false;
    std::string line;
    std::vector<Vesk_Path_Match> matches;
};

inline std::string_view vesk_path_match_str(const Vesk_Path_Match_Entry &entry, const Vesk_Path_Match &match) {
    return std::string_view(entry.line).substr(match.offset, match.size);
}

// The answer of one ignore entry for one path.
enum class Vesk_Path_Match_Result : uint8_t {
    DOESNT_MATCH = 0,
    MAY_MATCH_CHILDREN = 1,  // the path itself does not match, paths below it may
    MATCHES = 2,
    MATCHES_EXACTLY = 3,
};

// The answer of the whole ignore list.
enum class Vesk_Ignore : uint8_t {
    NOT_IGNORED = 0,
    IGNORED_BUT_CHILD_MAY_NOT_BE = 1,  // ignored, but an exception may let paths below it through
    IGNORED = 2,
};

// =================================================================================================
// Entries
// =================================================================================================

// Parses one line. False for a line that gives no entry (empty, blanks, a comment only, a lone
// '!'); `entry` is then empty. The entry owns its text and segment list.
bool string_match_entry_from_line_alloc(std::string_view line, Vesk_Path_Match_Entry &entry);

// Same exception flag and, segment by segment, the same type and bytes (`line` is not compared).
bool vesk_path_match_entry_equals(const Vesk_Path_Match_Entry &a, const Vesk_Path_Match_Entry &b);

// Parses every line of a rule file (line feeds, one carriage return before each dropped) and
// appends the entries, in file order.
void vesk_path_match_entries_parse(std::string_view file_text, std::vector<Vesk_Path_Match_Entry> &entries);

// =================================================================================================
// Decisions
// =================================================================================================

// One ignore entry against a path (the ignore inspector shows these per line).
Vesk_Path_Match_Result vesk_relative_path_norm_is_match(const Vesk_Path_Match_Entry &entry,
                                                        std::string_view relative_path_norm);

// True when the path is, or lies inside, a folder named ".vesk/" or ".vesk_server/" at any depth:
// the workspace's own data and a built-in server's folder are never scanned, whatever the rules.
bool vesk_path_is_in_vesk_folder(std::string_view relative_path_norm);

// True when the path is, or lies inside, something named ".git" at any depth: a repository's data
// (the workspace's own, a nested repository's, or the ".git" file of a worktree or submodule) is
// never the project's content, whatever the rules.
bool vesk_path_is_git_data(std::string_view relative_path_norm);

// True when the path is a file whose name is one of our temporary files' (".vesk_tmp_<pid>_<n>",
// beside the file being written): never the user's work, whatever the rules.
bool vesk_path_is_temporary_file(std::string_view relative_path_norm);

// The ignore decision of a list of entries for a normalized path. The empty path (the workspace
// folder) is never ignored; a path inside a ".vesk/" or ".vesk_server/" folder, git's data, and a
// temporary file of ours, always are.
Vesk_Ignore vesk_path_rules_get_ignore(std::span<const Vesk_Path_Match_Entry> entries, std::string_view relative_path_norm);

// The entries (by index) that may match some path inside the folder `folder_norm` (ending in '/';
// empty for the workspace folder): an entry whose pattern begins with plain text needs the path to
// begin with it, so inside a folder whose path neither begins that text nor is begun by it, it
// never matches. A scan filters once per folder and decides each of the folder's files among the
// few entries left.
void vesk_path_rules_entries_for_folder(std::span<const Vesk_Path_Match_Entry> entries, std::string_view folder_norm,
                                        std::vector<uint32_t> &indexes);
// The same for the files directly inside that folder only (not its folders or what they hold):
// fewer entries are left, those that end in a folder name being kept only where the folder's path
// holds that name.
void vesk_path_rules_entries_for_files_in_folder(std::span<const Vesk_Path_Match_Entry> entries, std::string_view folder_norm,
                                                 std::vector<uint32_t> &indexes);
// The ignore decision among those entries, for a path inside that folder (a file directly inside
// it, for the second list): always the same as `vesk_path_rules_get_ignore` with every entry.
Vesk_Ignore vesk_path_rules_get_ignore_among(std::span<const Vesk_Path_Match_Entry> entries,
                                             std::span<const uint32_t> indexes, std::string_view relative_path_norm);

// The lock decision of a list of entries for a normalized file path.
bool vesk_path_rules_requires_lock(std::span<const Vesk_Path_Match_Entry> entries, std::string_view relative_path_norm);

// The same with the workspace's loaded ignore and lock entries.
Vesk_Ignore vesk_workspace_get_ignore_relative_path_norm(const Vesk_Workspace *workspace, std::string_view relative_path_norm);
// The same among the entries kept for the path's folder by `vesk_path_rules_entries_for_folder` or,
// for a file, `vesk_path_rules_entries_for_files_in_folder`.
Vesk_Ignore vesk_workspace_get_ignore_among(const Vesk_Workspace *workspace, std::span<const uint32_t> indexes,
                                           std::string_view relative_path_norm);
// Lower-cases the path first.
Vesk_Ignore vesk_workspace_get_ignore_relative_path(const Vesk_Workspace *workspace, std::string_view relative_path);
// The path after the workspace folder's length in bytes (it must be at least that long), lower-cased.
Vesk_Ignore vesk_workspace_get_ignore_full_path(const Vesk_Workspace *workspace, std::string_view full_path);
// The path must not be empty.
bool vesk_ws_file_db_requires_lock(const Vesk_Workspace *workspace, std::string_view relative_path_norm);
// The lock rules cover the tracked node: its lock is one the client asks for by itself when it
// changes, and gives up when the change is reverted.
bool vesk_ws_file_db_requires_lock(const Vesk_Workspace *workspace, const Vesk_Workspace_File *ws_file);
