// Parsing rule lines into entries, and the ignore and lock decisions made with them (see the header).
#include "workspace/Vesk_Path_Rules.h"

#include "Debug_Helper.h"
#include "Utf8.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Write.h"

// =================================================================================================
// Entries
// =================================================================================================

bool string_match_entry_from_line_alloc(std::string_view line, Vesk_Path_Match_Entry &entry) {
    // Clearing first lets a caller reuse one entry: each `return false` below leaves it without
    // text or segments.
    entry = Vesk_Path_Match_Entry{};
    constexpr std::string_view BLANKS = " \t\r\n";
    size_t first = line.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return false;
    // `first` was found, so the last non-blank byte exists too and `text` holds at least one byte.
    std::string_view text = line.substr(first, line.find_last_not_of(BLANKS) - first + 1);
    // The blanks before a comment stay part of the pattern: there is no second trim. A backslash
    // makes the next byte plain text, so a rule can name a file whose name holds '*' or '#'.
    for (size_t i = 0; i < text.size(); i++) {
        // Only steps over the escaped byte, so "a\#b" is not cut at its '#'. The backslashes stay
        // in `text` until the loop further down drops them.
        if (text[i] == '\\') {
            i++;
        } else if (text[i] == '#') {
            text = text.substr(0, i);
            break;
        }
    }
    // After the trim, only a line whose first non-blank byte is '#' ends up empty here.
    if (text.empty()) return false;
    // Tested while the escapes are still in place: "\!a" begins with a backslash, so it is a plain
    // rule for the name "!a" and not an exception.
    bool is_exception = text[0] == '!';
    if (is_exception && text.size() == 1) return false;

    entry.is_exception = is_exception;
    // Lower-cased before the escapes are dropped. From here on positions are counted in `lower`
    // and `entry.line`, not in `text`, whose byte length may differ.
    std::string lower = utf8_to_lower_unique(text, std::allocator<char>());
    size_t pattern_start = is_exception ? 1 : 0;
    // The text without its escapes, and where its wildcards are.
    entry.line = lower.substr(0, pattern_start);
    // Once the escapes are gone, "\*" and '*' look the same in `entry.line`. This list is the only
    // record of which stars are wildcards.
    std::vector<size_t> stars;
    for (size_t i = pattern_start; i < lower.size(); i++) {
        char c = lower[i];
        // A backslash as the very last byte has nothing to escape and stays in the pattern as
        // itself.
        if (c == '\\' && i + 1 < lower.size()) {
            c = lower[++i];
        } else if (c == '*') {
            // Taken before the star is appended, and counted from the pattern's start: for "!a*b"
            // the line is "!a" at this point, so 2 - 1 gives 1, the star's place in "a*b".
            stars.push_back(entry.line.size() - pattern_start);
        }
        entry.line += c;
    }
    // A view into `entry.line`, which must not change from here on. The steps below only add to
    // `matches`.
    std::string_view pattern = std::string_view(entry.line).substr(pattern_start);

    // Without a wildcard the whole pattern is one segment, its offset counted in `line`: "!foo/"
    // gives offset 1, size 4. It is never empty, which the matcher relies on when it reads the
    // last byte of an EQUAL segment.
    if (stars.empty()) {
        entry.matches.push_back({Vesk_Path_Match_Type::EQUAL, (uint32_t)pattern_start, (uint32_t)pattern.size()});
        return true;
    }
    bool begins_with_star = stars.front() == 0;
    size_t piece_start = 0;
    // One piece before each star and one after the last. "a*b*c/" has stars at 1 and 3 and gives
    // START "a", CONTAIN "b", CONTAIN "c/"; "*.txt" gives an empty piece, then END ".txt".
    for (size_t s = 0; s <= stars.size(); s++) {
        bool followed_by_star = s < stars.size();
        size_t piece_end = followed_by_star ? stars[s] : pattern.size();
        std::string_view piece = pattern.substr(piece_start, piece_end - piece_start);
        // Empty pieces come from a star at either end or from neighbouring stars, so "a**b" parses
        // like "a*b". A pattern of stars alone leaves `matches` empty, which the matchers take as
        // fitting each path.
        if (!piece.empty()) {
            // START needs text with no star before it. A last piece ending in '/' becomes CONTAIN,
            // since END would fit the folder's own path but not "game/saved/x.txt" for the rule
            // "*saved/".
            Vesk_Path_Match_Type type;
            if (followed_by_star)
                type = entry.matches.empty() && !begins_with_star ? Vesk_Path_Match_Type::START : Vesk_Path_Match_Type::CONTAIN;
            else
                type = piece.back() == '/' ? Vesk_Path_Match_Type::CONTAIN : Vesk_Path_Match_Type::END;
            entry.matches.push_back({type, (uint32_t)(pattern_start + piece_start), (uint32_t)piece.size()});
        }
        if (!followed_by_star) break;
        // Steps over the star, which is still a byte of `entry.line`.
        piece_start = piece_end + 1;
    }
    return true;
}

// Compares what the lines mean to the matchers, so "A**b" equals "a*b".
bool vesk_path_match_entry_equals(const Vesk_Path_Match_Entry &a, const Vesk_Path_Match_Entry &b) {
    if (a.is_exception != b.is_exception || a.matches.size() != b.matches.size()) return false;
    for (size_t i = 0; i < a.matches.size(); i++) {
        // The bytes alone are not enough: "a" and "a*" both hold the segment "a", once as EQUAL
        // and once as START.
        if (a.matches[i].type != b.matches[i].type) return false;
        if (vesk_path_match_str(a, a.matches[i]) != vesk_path_match_str(b, b.matches[i])) return false;
    }
    return true;
}

// `entries` is not cleared, so rules of several texts can be chained. Lines without an entry take
// no place, hence an index in the list is not a line number.
void vesk_path_match_entries_parse(std::string_view file_text, std::vector<Vesk_Path_Match_Entry> &entries) {
    size_t start = 0;
    while (start < file_text.size()) {
        size_t end = file_text.find('\n', start);
        if (end == std::string_view::npos) end = file_text.size();
        std::string_view line = file_text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        Vesk_Path_Match_Entry entry;
        if (!line.empty() && string_match_entry_from_line_alloc(line, entry)) entries.push_back(std::move(entry));
        // For a last line without a line feed this is one past the size, which ends the loop.
        start = end + 1;
    }
}

// =================================================================================================
// Ignore decisions
// =================================================================================================

Vesk_Path_Match_Result vesk_relative_path_norm_is_match(const Vesk_Path_Match_Entry &entry,
                                                        std::string_view relative_path_norm) {
    using R = Vesk_Path_Match_Result;
    // A pattern of stars only. A default or failed entry looks the same, so it must not get into a
    // rule list.
    if (entry.matches.empty()) return R::MATCHES;
    bool is_folder = !relative_path_norm.empty() && relative_path_norm.back() == '/';
    // An exception that reaches into a folder may still let something below it through.
    bool exception_on_folder = entry.is_exception && is_folder;
    // The part of the path not yet used up: START and CONTAIN cut it from the front, END from the
    // back. Segments therefore cannot overlap: "ab*ba" does not match "aba", because only "a" is
    // left for "ba".
    std::string_view remainder = relative_path_norm;
    R fallback = R::DOESNT_MATCH;
    for (const Vesk_Path_Match &match : entry.matches) {
        if (remainder.empty()) return fallback;
        std::string_view segment = vesk_path_match_str(entry, match);
        switch (match.type) {
        case Vesk_Path_Match_Type::EQUAL:
            // A folder rule covers the folder and everything below it.
            if (remainder == segment || (segment.back() == '/' && remainder.starts_with(segment)))
                return R::MATCHES_EXACTLY;
            return fallback;
        case Vesk_Path_Match_Type::START:
            if (!remainder.starts_with(segment)) return fallback;
            if (relative_path_norm == segment) return R::MAY_MATCH_CHILDREN;
            remainder.remove_prefix(segment.size());
            break;
        case Vesk_Path_Match_Type::END:
            // For the exception "!*.txt" the folder "build/" does not end in ".txt", yet a file
            // below it may.
            if (!remainder.ends_with(segment)) return exception_on_folder ? R::MAY_MATCH_CHILDREN : fallback;
            remainder.remove_suffix(segment.size());
            break;
        case Vesk_Path_Match_Type::CONTAIN: {
            // Taking the leftmost occurrence leaves the longest rest for the later segments, so no
            // other occurrence needs trying.
            size_t at = remainder.find(segment);
            if (at == std::string_view::npos) return exception_on_folder ? R::MAY_MATCH_CHILDREN : fallback;
            remainder.remove_prefix(at + segment.size());
            if (exception_on_folder) fallback = R::MAY_MATCH_CHILDREN;
            break;
        }
        }
    }
    // Text may be left over, as it falls under a star: "*saved/" on "game/saved/x.txt" leaves
    // "x.txt" and matches.
    return R::MATCHES;
}

bool vesk_path_is_in_vesk_folder(std::string_view relative_path_norm) {
    for (std::string_view folder : {std::string_view(".vesk/"), std::string_view(".vesk_server/")}) {
        if (relative_path_norm.starts_with(folder)) return true;
        size_t at = relative_path_norm.find(folder);
        while (at != std::string_view::npos) {
            // `at` is not 0 here, since the `starts_with` test would have returned. The '/' before
            // it makes the name a whole component, so "my.vesk/" does not count; the search goes
            // on because a later occurrence may.
            if (relative_path_norm[at - 1] == '/') return true;
            at = relative_path_norm.find(folder, at + 1);
        }
    }
    return false;
}

bool vesk_path_is_git_data(std::string_view relative_path_norm) {
    // A component ".git" anywhere: a repository's folder, or the file that points a worktree or a
    // submodule at one.
    for (size_t start = 0; start < relative_path_norm.size();) {
        size_t slash = relative_path_norm.find('/', start);
        size_t end = slash == std::string_view::npos ? relative_path_norm.size() : slash;
        // Compares whole components, so ".gitignore" is not taken for git's data.
        if (relative_path_norm.substr(start, end - start) == ".git") return true;
        start = end + 1;
    }
    return false;
}

bool vesk_path_is_temporary_file(std::string_view relative_path_norm) {
    // Folders are left out, so a folder with such a name still goes through the rules.
    if (relative_path_norm.empty() || relative_path_norm.back() == '/') return false;
    size_t slash = relative_path_norm.rfind('/');
    return vesk_ws_is_temporary_name(slash == std::string_view::npos ? relative_path_norm : relative_path_norm.substr(slash + 1));
}

namespace {

// The decision over the entries `each` hands out in file order; `each(visit)` calls `visit(entry)`
// for each until it returns false.
template <typename Each>
Vesk_Ignore ignore_decision(Each each, std::string_view relative_path_norm) {
    if (relative_path_norm.empty()) return Vesk_Ignore::NOT_IGNORED;
    // Decided before the rules are read, so no exception can bring these paths back.
    if (vesk_path_is_in_vesk_folder(relative_path_norm) || vesk_path_is_git_data(relative_path_norm) ||
        vesk_path_is_temporary_file(relative_path_norm))
        return Vesk_Ignore::IGNORED;
    // The state starts as not ignored and is flipped by the entries in file order, so the last one
    // to flip it decides.
    bool is_ignored = false;
    bool may_have_child_not_ignored = false;
    bool is_final = false;
    each([&](const Vesk_Path_Match_Entry &entry) {
        // While not ignored only plain entries can change the answer, while ignored only exceptions.
        if (entry.is_exception != is_ignored) return true;
        Vesk_Path_Match_Result result = vesk_relative_path_norm_is_match(entry, relative_path_norm);
        if (result == Vesk_Path_Match_Result::DOESNT_MATCH) return true;
        if (result == Vesk_Path_Match_Result::MAY_MATCH_CHILDREN) {
            // Remembered only while the path is ignored: with "*" then "!*.txt", the folder
            // "build/" ends as IGNORED_BUT_CHILD_MAY_NOT_BE.
            if (entry.is_exception) may_have_child_not_ignored = true;
            return true;
        }
        // A plain rule naming the path exactly is final: no later exception takes it back.
        if (result == Vesk_Path_Match_Result::MATCHES_EXACTLY && !entry.is_exception) {
            is_final = true;
            return false;
        }
        // The test at the top passed only an entry that opposes the current state, so a match is
        // always a flip. The child note belonged to the state just left and is dropped with it.
        is_ignored = !is_ignored;
        may_have_child_not_ignored = false;
        return true;
    });
    // Asked first because `is_ignored` is still false when a final rule stops the walk.
    if (is_final) return Vesk_Ignore::IGNORED;
    if (!is_ignored) return Vesk_Ignore::NOT_IGNORED;
    return may_have_child_not_ignored ? Vesk_Ignore::IGNORED_BUT_CHILD_MAY_NOT_BE : Vesk_Ignore::IGNORED;
}

}  // namespace

Vesk_Ignore vesk_path_rules_get_ignore(std::span<const Vesk_Path_Match_Entry> entries, std::string_view relative_path_norm) {
    auto each = [&](auto visit) {
        for (const Vesk_Path_Match_Entry &entry : entries)
            if (!visit(entry)) return;
    };
    return ignore_decision(each, relative_path_norm);
}

void vesk_path_rules_entries_for_folder(std::span<const Vesk_Path_Match_Entry> entries, std::string_view folder_norm,
                                        std::vector<uint32_t> &indexes) {
    // The indexes are collected in ascending order, which keeps the file order the decision
    // depends on.
    indexes.clear();
    for (size_t i = 0; i < entries.size(); i++) {
        const Vesk_Path_Match_Entry &entry = entries[i];
        if (!entry.matches.empty()) {
            const Vesk_Path_Match &first = entry.matches.front();
            // A leading plain text is compared with the start of the whole path (see the matcher):
            // every path in the folder begins with the folder's path.
            if (first.type == Vesk_Path_Match_Type::EQUAL || first.type == Vesk_Path_Match_Type::START) {
                std::string_view text = vesk_path_match_str(entry, first);
                if (!text.starts_with(folder_norm) && !folder_norm.starts_with(text)) continue;
            }
        }
        indexes.push_back((uint32_t)i);
    }
}

void vesk_path_rules_entries_for_files_in_folder(std::span<const Vesk_Path_Match_Entry> entries, std::string_view folder_norm,
                                                 std::vector<uint32_t> &indexes) {
    vesk_path_rules_entries_for_folder(entries, folder_norm, indexes);
    // A file's name holds no '/', so a text ending in '/' is found in its path only inside its
    // folder's path: a pattern that is nothing but '*' and such a text (such as "*Saved/") cannot
    // match a file of a folder whose path lacks the text.
    std::erase_if(indexes, [&](uint32_t i) {
        const Vesk_Path_Match_Entry &entry = entries[i];
        if (entry.matches.size() != 1 || entry.matches[0].type != Vesk_Path_Match_Type::CONTAIN) return false;
        std::string_view text = vesk_path_match_str(entry, entry.matches[0]);
        return text.ends_with('/') && folder_norm.find(text) == std::string_view::npos;
    });
}

Vesk_Ignore vesk_path_rules_get_ignore_among(std::span<const Vesk_Path_Match_Entry> entries,
                                             std::span<const uint32_t> indexes, std::string_view relative_path_norm) {
    auto each = [&](auto visit) {
        // The indexes must come from this same list and stay ascending. One past its end is
        // skipped.
        for (uint32_t i : indexes)
            if (i < entries.size() && !visit(entries[i])) return;
    };
    return ignore_decision(each, relative_path_norm);
}

// =================================================================================================
// Lock decisions
// =================================================================================================

// Every segment on its own against the whole path, in no order along it.
static bool lock_entry_applies(const Vesk_Path_Match_Entry &entry, std::string_view path) {
    // Unlike the ignore walk, segments may overlap or come in another order: "ab*ba" applies to
    // "aba". An entry without segments applies to each path.
    for (const Vesk_Path_Match &match : entry.matches) {
        std::string_view segment = vesk_path_match_str(entry, match);
        bool passes = false;
        switch (match.type) {
        case Vesk_Path_Match_Type::EQUAL: passes = path == segment; break;
        case Vesk_Path_Match_Type::START: passes = path.starts_with(segment); break;
        case Vesk_Path_Match_Type::END: passes = path.ends_with(segment); break;
        case Vesk_Path_Match_Type::CONTAIN: passes = path.find(segment) != std::string_view::npos; break;
        }
        if (!passes) return false;
    }
    return true;
}

bool vesk_path_rules_requires_lock(std::span<const Vesk_Path_Match_Entry> entries, std::string_view relative_path_norm) {
    bool requires_lock = false;
    for (const Vesk_Path_Match_Entry &entry : entries) {
        if (entry.is_exception != requires_lock) continue;
        if (lock_entry_applies(entry, relative_path_norm)) requires_lock = !requires_lock;
    }
    return requires_lock;
}

// =================================================================================================
// With the workspace's entries
// =================================================================================================

Vesk_Ignore vesk_workspace_get_ignore_relative_path_norm(const Vesk_Workspace *workspace, std::string_view relative_path_norm) {
    return vesk_path_rules_get_ignore(workspace->ws_file_db.ignore_entries, relative_path_norm);
}

Vesk_Ignore vesk_workspace_get_ignore_among(const Vesk_Workspace *workspace, std::span<const uint32_t> indexes,
                                           std::string_view relative_path_norm) {
    return vesk_path_rules_get_ignore_among(workspace->ws_file_db.ignore_entries, indexes, relative_path_norm);
}

Vesk_Ignore vesk_workspace_get_ignore_relative_path(const Vesk_Workspace *workspace, std::string_view relative_path) {
    // The lowered text has to last only for this call, as the result is a plain enum value.
    return vesk_workspace_get_ignore_relative_path_norm(workspace, utf8_to_lower_unique(relative_path));
}

Vesk_Ignore vesk_workspace_get_ignore_full_path(const Vesk_Workspace *workspace, std::string_view full_path) {
    // Compares lengths only, so the caller must pass a path that really begins with the
    // workspace's path. The workspace folder itself leaves an empty rest, which is not ignored.
    bool inside = full_path.size() >= workspace->path.size();
    assert_and_break(inside);
    if (!inside) return Vesk_Ignore::NOT_IGNORED;
    return vesk_workspace_get_ignore_relative_path(workspace, full_path.substr(workspace->path.size()));
}

bool vesk_ws_file_db_requires_lock(const Vesk_Workspace *workspace, std::string_view relative_path_norm) {
    assert_and_break(!relative_path_norm.empty());
    // Still answers when execution goes on after the assertion; otherwise a lock rule "*" would
    // apply to the empty path.
    if (relative_path_norm.empty()) return false;
    return vesk_path_rules_requires_lock(workspace->ws_file_db.lock_entries, relative_path_norm);
}

bool vesk_ws_file_db_requires_lock(const Vesk_Workspace *workspace, const Vesk_Workspace_File *ws_file) {
    // A node with asset id 0 needs no lock whatever the rules say. The empty path is caught here
    // so that the overload's assertion is not hit.
    if (ws_file->db_fs_data.asset_id == 0 || ws_file->relative_path_norm.empty()) return false;
    return vesk_ws_file_db_requires_lock(workspace, ws_file->relative_path_norm);
}
