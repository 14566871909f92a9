// The rule-line language and its two readings: parsed entries, ignore decisions (exceptions,
// folders, exact matches) and lock decisions as tables; then the rule files: default contents
// byte for byte and never over an existing file, loading and reloading, and adding one ignore line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Workspace_Test_Helpers.h"
#include "workspace/Vesk_Path_Rules.h"
#include "workspace/Vesk_Rule_Files.h"

using namespace workspace_test;
using Type = Vesk_Path_Match_Type;

namespace {

// Parses rule lines in the order given and keeps that order in the result, because for the
// decisions below a later rule can overturn an earlier one. A line that fails to parse is reported
// by its text, and its entry is still appended, so positions in the result match positions in
// `lines`.
std::vector<Vesk_Path_Match_Entry> entries_of(const std::vector<std::string> &lines) {
    std::vector<Vesk_Path_Match_Entry> entries;
    for (const std::string &line : lines) {
        Vesk_Path_Match_Entry entry;
        EXPECT_TRUE(string_match_entry_from_line_alloc(line, entry)) << line;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// "START saved/, END .png": the entry's segments as text.
std::string segments_of(const Vesk_Path_Match_Entry &entry) {
    // Indexed by the numeric value of `match.type`, so the four names must stand in the order of
    // the enum's values; reordering the enum without this array would mislabel segments.
    static const char *names[] = {"EQUAL", "START", "END", "CONTAIN"};
    std::string out;
    for (const Vesk_Path_Match &match : entry.matches) {
        // The separator goes in front of every segment but the first. An entry without segments
        // therefore gives an empty text, the same for "*" as for a rejected line.
        if (!out.empty()) out += ", ";
        out += std::string(names[(int)match.type]) + " " + std::string(vesk_path_match_str(entry, match));
    }
    return out;
}

}  // namespace

// =================================================================================================
// Lines
// =================================================================================================

TEST(Path_Rules, LinesBecomeEntries) {
    // `segments` alone cannot tell a rejected line from a rule that matches everything, since both
    // give "". The `valid` column makes that difference.
    struct Case {
        std::string line;
        bool valid;
        bool is_exception;
        std::string segments;
    };
    const Case cases[] = {
        {"build/", true, false, "EQUAL build/"},
        {"saved/*", true, false, "START saved/"},
        {"*.sln", true, false, "END .sln"},
        {"*/win*/cache/*", true, false, "CONTAIN /win, CONTAIN /cache/"},
        {"images/*.png", true, false, "START images/, END .png"},
        {"!images/logo.png", true, true, "EQUAL images/logo.png"},
        {"*.git/", true, false, "CONTAIN .git/"},
        {"Engine/Binaries/*/*.exp", true, false, "START engine/binaries/, CONTAIN /, END .exp"},
        {"Engine/*RiderLink*", true, false, "START engine/, CONTAIN riderlink"},
        {"*Saved/", true, false, "CONTAIN saved/"},
        {"a**b", true, false, "START a, END b"},
        {"BUILD/", true, false, "EQUAL build/"},
        {"  \t*.TMP \r\n", true, false, "END .tmp"},
        {"build/   # the output", true, false, "EQUAL build/   "},
        {"build/# the output", true, false, "EQUAL build/"},
        {"ÄRGER/*.PNG", true, false, "START ärger/, END .png"},
        {"*", true, false, ""},
        {"**", true, false, ""},
        {"!*", true, true, ""},
        {"", false, false, ""},
        {"   ", false, false, ""},
        {"    # only a comment", false, false, ""},
        {"#", false, false, ""},
        {"!", false, false, ""},
        {" ! ", false, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("'" + c.line + "'");
        Vesk_Path_Match_Entry entry;
        // Stops at the first line whose verdict is wrong, since the fields checked next would then
        // mean nothing.
        ASSERT_EQ(string_match_entry_from_line_alloc(c.line, entry), c.valid);
        // Checked for rejected lines too: a lone "!" must not leave the entry marked as an
        // exception.
        EXPECT_EQ(entry.is_exception, c.is_exception);
        EXPECT_EQ(segments_of(entry), c.segments);
        if (!c.valid) {
            // A rejected line leaves no text behind in the entry, so a caller cannot mistake it
            // for a stored rule.
            EXPECT_TRUE(entry.line.empty());
        }
    }
    // The stored text keeps the '!' and is lower-cased; entries compare by their segments only.
    Vesk_Path_Match_Entry a, b, c;
    ASSERT_TRUE(string_match_entry_from_line_alloc("!Images/Logo.png", a));
    EXPECT_EQ(a.line, "!images/logo.png");
    ASSERT_TRUE(string_match_entry_from_line_alloc("!images/logo.PNG # kept", b));
    ASSERT_TRUE(string_match_entry_from_line_alloc("images/logo.png", c));
    EXPECT_FALSE(vesk_path_match_entry_equals(a, b));  // "... " keeps its blank
    // Parses into an entry that already holds a rule. The earlier segment, with its trailing
    // blank, must be replaced and not added to, or the equality below would fail.
    ASSERT_TRUE(string_match_entry_from_line_alloc("!images/logo.PNG#kept", b));
    EXPECT_TRUE(vesk_path_match_entry_equals(a, b));
    // The two rules differ only by the leading '!', and that is enough to make them unequal.
    EXPECT_FALSE(vesk_path_match_entry_equals(a, c));
    // A moved entry keeps its segments (short texts live inside the string).
    std::vector<Vesk_Path_Match_Entry> moved;
    // Nothing is reserved, so the vector grows several times and the first entries are moved again
    // at each growth. A segment holding an address into the string's own small buffer would then
    // point at the old place; the first entry is checked below because it has moved most often.
    for (int i = 0; i < 40; i++) {
        Vesk_Path_Match_Entry e;
        ASSERT_TRUE(string_match_entry_from_line_alloc("a*b", e));
        moved.push_back(std::move(e));
    }
    EXPECT_EQ(segments_of(moved[0]), "START a, END b");
}

// =================================================================================================
// Ignore decisions
// =================================================================================================

TEST(Path_Rules, IgnoreDecisions) {
    using I = Vesk_Ignore;
    // Paths are relative to the workspace, in lower case and with forward slashes; a trailing '/'
    // says that the path is a folder.
    struct Case {
        std::vector<std::string> rules;
        std::string path;
        I expected;
    };
    // The first rule is a pattern, so the exception after it can win for the logo. Had the first
    // rule been the plain path "images/logo.png", it would be final and the exception after it
    // would change nothing, as two cases in the table show.
    const std::vector<std::string> images = {"images/*.png", "!images/logo.png"};
    // The exception names one folder by its full path. "engine/binaries/win64/other/" can thus be
    // IGNORED outright, since nothing below it could be excepted, and a scan need not enter it.
    const std::vector<std::string> win64 = {"Engine/Binaries/Win64/*", "!Engine/Binaries/Win64/UnrealBuildAccelerator/"};
    const Case cases[] = {
        // The workspace folder itself, and the workspace's own folders at any depth.
        {{"*"}, "", I::NOT_IGNORED},
        {{}, ".vesk/workspace.cfg", I::IGNORED},
        {{}, ".vesk/", I::IGNORED},
        {{}, ".vesk_server/vesk_server.cfg", I::IGNORED},
        {{}, "plugins/game/.vesk/ws_files.db", I::IGNORED},
        {{}, "tools/.vesk_server/", I::IGNORED},
        {{"!.vesk/", "!*"}, ".vesk/ws_files.db", I::IGNORED},
        {{}, ".vesk_ignore", I::NOT_IGNORED},
        {{}, "a.vesk/x", I::NOT_IGNORED},
        {{}, "my.vesk_server/x", I::NOT_IGNORED},
        // Git's data at any depth (a repository's folder, a submodule's or worktree's ".git" file).
        {{}, ".git/", I::IGNORED},
        {{}, ".git/config", I::IGNORED},
        {{"!.git/", "!*"}, ".git/hooks/post-checkout", I::IGNORED},
        {{}, "vendor/lib/.git/HEAD", I::IGNORED},
        {{}, "vendor/sub/.git", I::IGNORED},
        {{}, ".gitignore", I::NOT_IGNORED},
        {{}, ".github/workflows/ci.yml", I::NOT_IGNORED},
        {{}, "a.git/x", I::NOT_IGNORED},
        // Our temporary files beside the files they will replace, whatever the rules say.
        {{}, ".vesk_tmp_4242_1", I::IGNORED},
        {{"!*"}, "art/deep/.vesk_tmp_4242_17", I::IGNORED},
        {{}, "art/.vesk_tmp_4242_copy", I::IGNORED},
        {{}, ".vesk_tmp_notes.txt", I::NOT_IGNORED},
        {{}, ".vesk_tmp_4242_", I::NOT_IGNORED},
        {{}, ".vesk_tmp_-4_1", I::NOT_IGNORED},
        {{}, ".vesk_tmp_4242_1/", I::NOT_IGNORED},
        // Folder rules.
        {{"BUILD/"}, "build/", I::IGNORED},
        {{"BUILD/"}, "build/readme.txt", I::IGNORED},
        {{"BUILD/"}, "tools/build/", I::NOT_IGNORED},
        {{"build"}, "build/", I::NOT_IGNORED},
        {{"build"}, "build/x.txt", I::NOT_IGNORED},
        {{"build"}, "build", I::IGNORED},
        {{"build/   # the output"}, "build/", I::NOT_IGNORED},
        {{"saved/*"}, "saved/a.txt", I::IGNORED},
        {{"saved/*"}, "saved/", I::NOT_IGNORED},
        {{"*"}, "anything/at/all.txt", I::IGNORED},
        {{"*", "!*/ui/*"}, "game/", I::IGNORED_BUT_CHILD_MAY_NOT_BE},
        {{"*", "!*/ui/*"}, "game/ui/icon.png", I::NOT_IGNORED},
        {{"*.sln"}, "game.sln", I::IGNORED},
        {{"*/win*/cache/*"}, "thirdparty/deprecated/win32/cache/x.bin", I::IGNORED},
        {{"*/win*/cache/*"}, "thirdparty/cache/win32/x.bin", I::NOT_IGNORED},
        {{"Engine\\Binaries\\"}, "engine/binaries/", I::NOT_IGNORED},
        // Exceptions, and the finality of a plain exact match.
        {images, "images/logo.png", I::NOT_IGNORED},
        {images, "images/other.png", I::IGNORED},
        {{"images/*.png", "!images/logo.png", "images/logo.png"}, "images/logo.png", I::IGNORED},
        {{"images/logo.png", "!images/logo.png"}, "images/logo.png", I::IGNORED},
        {win64, "engine/binaries/win64/", I::NOT_IGNORED},
        {win64, "engine/binaries/win64/x.dll", I::IGNORED},
        {win64, "engine/binaries/win64/unrealbuildaccelerator/", I::NOT_IGNORED},
        {win64, "engine/binaries/win64/unrealbuildaccelerator/y.exe", I::NOT_IGNORED},
        {win64, "engine/binaries/win64/other/", I::IGNORED},
        {{"Engine/Binaries/*/*.exp", "!Engine/Binaries/ThirdParty/*.exp"}, "engine/binaries/thirdparty/a.exp", I::NOT_IGNORED},
        {{"Engine/Binaries/*/*.exp", "!Engine/Binaries/ThirdParty/*.exp"}, "engine/binaries/win64/a.exp", I::IGNORED},
        {{"Engine/Plugins/*/Binaries/*", "!Engine/Plugins/*/Binaries/ThirdParty/"}, "engine/plugins/x/binaries/",
         I::IGNORED_BUT_CHILD_MAY_NOT_BE},
        {{"Engine/Plugins/*/Binaries/*", "!Engine/Plugins/*/Binaries/ThirdParty/"},
         "engine/plugins/x/binaries/thirdparty/lib.so", I::NOT_IGNORED},
        {{"Engine/Plugins/*/Binaries/*", "!Engine/Plugins/*/Binaries/ThirdParty/"}, "engine/plugins/x/binaries/a.dll",
         I::IGNORED},
        {{"*Saved/"}, "game/saved/", I::IGNORED},
        {{"*Saved/"}, "game/saved/logs/x.log", I::IGNORED},
    };
    for (const Case &c : cases) {
        std::string rules;
        for (const std::string &r : c.rules) rules += r + " | ";
        SCOPED_TRACE(rules + c.path);
        std::vector<Vesk_Path_Match_Entry> entries = entries_of(c.rules);
        EXPECT_EQ(vesk_path_rules_get_ignore(entries, c.path), c.expected);
        // A scan decides among the entries kept for the path's folder: the same answer.
        std::string_view folder = c.path;
        // Drops the final '/' of a folder path first, so that the next line finds the folder's
        // parent and not the folder itself: "engine/binaries/win64/" is decided inside
        // "engine/binaries/".
        folder.remove_suffix(folder.ends_with('/') ? 1 : 0);
        // Keeps the '/' at the end of the folder. A path without any slash lies directly in the
        // workspace, whose folder is the empty text.
        folder = folder.substr(0, folder.rfind('/') == std::string_view::npos ? 0 : folder.rfind('/') + 1);
        std::vector<uint32_t> kept;
        vesk_path_rules_entries_for_folder(entries, folder, kept);
        // `kept` holds positions in `entries`, so the two belong together: changing the list after
        // the selection would make the positions point at other rules.
        EXPECT_EQ(vesk_path_rules_get_ignore_among(entries, kept, c.path), c.expected) << "inside " << folder;
    }
}

// The default ignore file, against paths of a game project: in every folder along each path, the
// entries kept for that folder give the answer of the whole list, and a folder outside "engine/"
// keeps none of the entries that begin with "Engine/".
TEST(Path_Rules, EntriesKeptForAFolderDecideAsTheWholeList) {
    std::vector<Vesk_Path_Match_Entry> entries;
    vesk_path_match_entries_parse(VESK_DEFAULT_IGNORE, entries);
    // Guards against an empty parse. With no rules, each comparison below would agree without
    // testing anything.
    ASSERT_GT(entries.size(), 20u);
    const std::string paths[] = {
        "content/maps/level_1.umap",
        "content/ui/",
        "game.sln",
        "source/game.tmp",
        "engine/binaries/win64/x.dll",
        "engine/binaries/win64/unrealbuildaccelerator/y.exe",
        "engine/binaries/thirdparty/a.exp",
        "engine/binaries/win64/",
        "engine/plugins/x/binaries/thirdparty/lib.so",
        "backup/",
        "backup/old.uasset",
        "tools/.git/config",
        "deep/a/b/c/d/e/f.png",
    };
    int decided = 0;
    for (const std::string &path : paths) {
        Vesk_Ignore whole = vesk_path_rules_get_ignore(entries, path);
        // Without its final '/', a folder path such as "content/ui/" is checked in the folders
        // above it, but not inside itself.
        std::string_view trimmed = std::string_view(path).substr(0, path.size() - (path.ends_with('/') ? 1 : 0));
        // `at` moves to just behind the next slash, so "content/maps/level_1.umap" is decided
        // inside "", "content/" and "content/maps/". The loop has to break in its body when no
        // slash is left, because npos + 1 wraps to 0 and would start the path over.
        for (size_t at = 0;; at = trimmed.find('/', at) + 1) {
            std::string_view folder = trimmed.substr(0, at);
            std::vector<uint32_t> kept;
            vesk_path_rules_entries_for_folder(entries, folder, kept);
            // Entries kept for a folder must serve everything below it, not just its direct
            // children, so a deep path gets the same answer from the entries of any folder above
            // it.
            EXPECT_EQ(vesk_path_rules_get_ignore_among(entries, kept, path), whole) << path << " inside '" << folder << "'";
            decided++;
            if (trimmed.find('/', at) == std::string_view::npos) break;
        }
    }
    // More decisions than paths means that the inner loop went below the workspace folder for at
    // least one of them.
    EXPECT_GT(decided, (int)std::size(paths));

    std::vector<uint32_t> kept;
    vesk_path_rules_entries_for_folder(entries, "content/maps/", kept);
    EXPECT_LT(kept.size(), entries.size());
    // Stored lines are in lower case, hence "engine/" although the default file writes "Engine/".
    for (uint32_t i : kept) EXPECT_FALSE(entries[i].line.starts_with("engine/")) << entries[i].line;
    // Reuses the filled vector: the selection replaces its former content, otherwise the count
    // below would be too high. For the workspace folder no entry can be ruled out, as each might
    // match somewhere below.
    vesk_path_rules_entries_for_folder(entries, "", kept);
    EXPECT_EQ(kept.size(), entries.size());
}

// The entries kept for a folder's own files: those ending in a folder name stay only where the
// folder's path holds that name, and every file of the folder is decided as by the whole list,
// with the default file and with exceptions that reach below such folders.
TEST(Path_Rules, EntriesKeptForAFoldersFilesDecideAsTheWholeList) {
    std::vector<Vesk_Path_Match_Entry> defaults;
    vesk_path_match_entries_parse(VESK_DEFAULT_IGNORE, defaults);
    // These rules are added behind the defaults. The empty set checks the defaults alone; the
    // others mix folder names with exceptions, so that "game/saved/logs/x.log" is reached by
    // "*Saved/", "*Logs/" and "!*.log" together, and losing one of them could change the answer.
    const std::vector<std::vector<std::string>> rule_sets = {
        {},
        {"*Saved/", "!*Saved/Keep/", "*Logs/", "!*.log", "*/obj/", "!*obj/*.keep"},
        {"!*Saved/", "*.tmp", "*cache/"},
    };
    // Several paths are near misses of a folder rule: "obj" and "saved" are files here,
    // "data/cache.bin" has no "cache/" in it, and "tools/git/config" lacks the dot of ".git/".
    const std::string files[] = {
        "game.sln",
        "readme.txt",
        "obj",
        "saved",
        "content/maps/level_1.umap",
        "content/saved/x.sav",
        "game/saved/keep/a.sav",
        "game/saved/logs/x.log",
        "game/saved/logs/x.txt",
        "a/obj/b.o",
        "a/obj/b.keep",
        "tools/.git/config",
        "tools/git/config",
        "project/intermediate/build/x.obj",
        "data/cache/blob.bin",
        "data/cache.bin",
        "deep/a/b/c/d/e/f.png",
        "engine/binaries/win64/x.dll",
    };
    for (const std::vector<std::string> &rules : rule_sets) {
        // A fresh copy for each set, so that the rules of one set do not carry over into the next.
        std::vector<Vesk_Path_Match_Entry> entries = defaults;
        for (const std::string &rule : rules) {
            Vesk_Path_Match_Entry entry;
            ASSERT_TRUE(string_match_entry_from_line_alloc(rule, entry)) << rule;
            entries.push_back(std::move(entry));
        }
        for (const std::string &path : files) {
            std::string folder = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
            std::vector<uint32_t> kept, kept_for_any;
            vesk_path_rules_entries_for_files_in_folder(entries, folder, kept);
            vesk_path_rules_entries_for_folder(entries, folder, kept_for_any);
            // A file's name has no '/' after it, so a segment like "saved/" can only be found in
            // the folder's own path. That lets the selection for files drop entries that the one
            // for the whole folder must keep for subfolders.
            EXPECT_LE(kept.size(), kept_for_any.size()) << path;
            EXPECT_EQ(vesk_path_rules_get_ignore_among(entries, kept, path), vesk_path_rules_get_ignore(entries, path))
                << path << " with " << rules.size() << " added rules";
        }
    }
    std::vector<uint32_t> kept, kept_for_any;
    vesk_path_rules_entries_for_files_in_folder(defaults, "content/maps/", kept);
    vesk_path_rules_entries_for_folder(defaults, "content/maps/", kept_for_any);
    EXPECT_LT(kept.size(), kept_for_any.size());
    // "content/maps/" does not contain "saved/", so no file directly in it can match this rule.
    for (uint32_t i : kept) EXPECT_NE(defaults[i].line, "*saved/");
    // The counterpart: here the folder's path holds "saved/", and dropping the rule would change
    // the answer for the files in it.
    vesk_path_rules_entries_for_files_in_folder(defaults, "game/saved/", kept);
    EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [&](uint32_t i) { return defaults[i].line == "*saved/"; }));
}

TEST(Path_Rules, OneEntryAgainstOnePath) {
    using R = Vesk_Path_Match_Result;
    struct Case {
        std::string line;
        std::string path;
        R expected;
    };
    // A folder rule reports MATCHES_EXACTLY for anything below the folder as well. "*.png" does
    // not match "a/", yet "!*.png" reports MAY_MATCH_CHILDREN for it; such an answer from an
    // exception is what keeps an ignored folder open to a scan. "*" matches even the empty path,
    // so sparing the workspace folder is left to the decision over the whole list.
    const Case cases[] = {
        {"build/", "build/", R::MATCHES_EXACTLY},     {"build/", "build/x/y.txt", R::MATCHES_EXACTLY},
        {"build.txt", "build.txt", R::MATCHES_EXACTLY}, {"build.txt", "build.txt.bak", R::DOESNT_MATCH},
        {"saved/*", "saved/", R::MAY_MATCH_CHILDREN}, {"saved/*", "saved/x", R::MATCHES},
        {"saved/*", "other/", R::DOESNT_MATCH},         {"*.png", "a/b.png", R::MATCHES},
        {"*.png", "a/", R::DOESNT_MATCH},              {"!*.png", "a/", R::MAY_MATCH_CHILDREN},
        {"!*/ui/*", "game/", R::MAY_MATCH_CHILDREN},   {"!*/ui/*", "game/ui/", R::MATCHES},
        {"*/ui/*", "game/", R::DOESNT_MATCH},          {"*", "", R::MATCHES},
        {"a*b", "a", R::MAY_MATCH_CHILDREN},           {"a*b", "axb", R::MATCHES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line + " on " + c.path);
        std::vector<Vesk_Path_Match_Entry> entries = entries_of({c.line});
        EXPECT_EQ(vesk_relative_path_norm_is_match(entries[0], c.path), c.expected);
    }
}

TEST(Path_Rules, LockDecisions) {
    struct Case {
        std::vector<std::string> rules;
        std::string path;
        bool expected;
    };
    const Case cases[] = {
        {{"*.png"}, "a/b/c.png", true},
        {{"*.png"}, "a/b/c.jpg", false},
        {{"art/*.png"}, "art/x.png", true},
        {{"art/*.png"}, "art/x.jpg", false},
        {{"art/*.png"}, "sub/art/x.png", false},
        {{"*.png", "!*/ui/*"}, "game/ui/icon.png", false},
        {{"*.png", "!*/ui/*"}, "game/art/icon.png", true},
        {{"*.png", "!*/ui/*", "*.png"}, "game/ui/icon.png", true},
        {{"hero.fbx"}, "hero.fbx", true},
        {{"art/"}, "art/x.png", false},  // no folder meaning here
        {{"*b*a*"}, "xaxbx", true},      // segments tested each on its own, in no order
        {{"*"}, "anything", true},
        {{}, "anything", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<Vesk_Path_Match_Entry> entries = entries_of(c.rules);
        EXPECT_EQ(vesk_path_rules_requires_lock(entries, c.path), c.expected);
    }

    // Through the workspace: full paths and case.
    Test_Workspace t;
    // Sets the entries directly, without rule files, so that the calls below test just the way
    // from a path to a decision.
    t.ws.ws_file_db.ignore_entries = entries_of({"Build/"});
    t.ws.ws_file_db.lock_entries = entries_of({"*.PNG"});
    // This call takes the path as the user's disk spells it and has to lower its case before
    // comparing with "build/".
    EXPECT_EQ(vesk_workspace_get_ignore_relative_path(&t.ws, "BUILD/Game.exe"), Vesk_Ignore::IGNORED);
    // The folder's path ends in '/', so what remains behind it is "Build/", the relative path that
    // the rule is written for.
    EXPECT_EQ(vesk_workspace_get_ignore_full_path(&t.ws, t.folder.path + "Build/"), Vesk_Ignore::IGNORED);
    EXPECT_EQ(vesk_workspace_get_ignore_full_path(&t.ws, t.folder.path + "Source/"), Vesk_Ignore::NOT_IGNORED);
    EXPECT_TRUE(vesk_ws_file_db_requires_lock(&t.ws, "a/b/c.png"));
}

// =================================================================================================
// Rule files
// =================================================================================================

namespace {

// An empty line counts as a line, while a final line feed starts no further one: "a\n\n" gives "a"
// and "". Empty text gives no lines.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

TEST(Rule_Files, DefaultFilesAreExactAndNeverReplaceAFile) {
    // The default files: line counts, the lines that matter, every line ended.
    std::vector<std::string> ignore = lines_of(VESK_DEFAULT_IGNORE);
    std::vector<std::string> locks = lines_of(VESK_DEFAULT_LOCKS);
    // The sizes are asserted and not just expected, because the fixed positions read below would
    // otherwise lie outside the vectors.
    ASSERT_EQ(ignore.size(), 89u);
    ASSERT_EQ(locks.size(), 52u);
    EXPECT_EQ(VESK_DEFAULT_IGNORE.back(), '\n');
    EXPECT_EQ(VESK_DEFAULT_LOCKS.back(), '\n');
    // The header is the start of the default file and is also used alone, when the first ignore
    // line is added to a workspace without a file.
    EXPECT_EQ(VESK_DEFAULT_IGNORE.substr(0, VESK_DEFAULT_IGNORE_HEADER.size()), VESK_DEFAULT_IGNORE_HEADER);
    EXPECT_EQ(lines_of(VESK_DEFAULT_IGNORE_HEADER).size(), 16u);
    EXPECT_EQ(ignore[0], "# Vesk ignore file format tries to keep things simple. Here's what you need to know about it:");
    EXPECT_EQ(ignore[19], "*.git/");
    EXPECT_EQ(ignore[41], "!Engine/Binaries/Win64/UnrealBuildAccelerator/");
    EXPECT_EQ(ignore[87], "*.unityproj");
    // The last line is empty, so the default text ends in two line feeds.
    EXPECT_EQ(ignore[88], "");
    // The blank after "Unity" belongs to the exact content.
    EXPECT_EQ(locks[49], "# Unity ");
    EXPECT_EQ(locks[51], "*.unity");
    std::vector<Vesk_Path_Match_Entry> ignore_entries, lock_entries;
    vesk_path_match_entries_parse(VESK_DEFAULT_IGNORE, ignore_entries);
    vesk_path_match_entries_parse(VESK_DEFAULT_LOCKS, lock_entries);
    EXPECT_EQ(ignore_entries.size(), 55u);
    EXPECT_EQ(lock_entries.size(), 27u);
    EXPECT_EQ(vesk_path_rules_get_ignore(ignore_entries, "game/.git/"), Vesk_Ignore::IGNORED);
    EXPECT_EQ(vesk_path_rules_get_ignore(ignore_entries, "content/hero.uasset"), Vesk_Ignore::NOT_IGNORED);
    EXPECT_TRUE(vesk_path_rules_requires_lock(lock_entries, "content/hero.uasset"));

    Test_Workspace t;
    std::string ignore_path = t.folder.path + ".vesk_ignore", locks_path = t.folder.path + ".vesk_locks";
    EXPECT_TRUE(vesk_workspace_create_default_ignore(&t.ws));
    EXPECT_TRUE(vesk_workspace_create_default_locks(&t.ws));
    EXPECT_EQ(read_file(ignore_path), VESK_DEFAULT_IGNORE);
    EXPECT_EQ(read_file(locks_path), VESK_DEFAULT_LOCKS);
    EXPECT_TRUE(t.ws.ws_file_db.ignore_entries.empty());  // nothing reloaded: the watcher does that

    // A file that exists is never replaced, whatever it holds.
    for (const std::string &content : {std::string("# only comments\n"), std::string("")}) {
        write_file(ignore_path, content);
        write_file(locks_path, content);
        // A new capture in each round, so that warnings from the round before cannot satisfy the
        // checks.
        Log_Capture log;
        EXPECT_FALSE(vesk_workspace_create_default_ignore(&t.ws));
        EXPECT_FALSE(vesk_workspace_create_default_locks(&t.ws));
        EXPECT_EQ(read_file(ignore_path), content);
        EXPECT_EQ(read_file(locks_path), content);
        // The two messages differ behind the path, a full stop here and a colon for the lock file,
        // and both are part of the expected text.
        EXPECT_TRUE(log.has(Vesk_Log_Level::WARN, "Cannot create " + ignore_path + ". There's already an existing one."));
        EXPECT_TRUE(log.has(Vesk_Log_Level::WARN, "Cannot create " + locks_path + ": There's already an existing one."));
    }
    // Nor while entries of that kind are loaded.
    std::filesystem::remove(ignore_path);
    std::filesystem::remove(locks_path);
    t.ws.ws_file_db.ignore_entries = entries_of({"x/"});
    t.ws.ws_file_db.lock_entries = entries_of({"*.x"});
    Log_Capture log;
    EXPECT_FALSE(vesk_workspace_create_default_ignore(&t.ws));
    EXPECT_FALSE(vesk_workspace_create_default_locks(&t.ws));
    EXPECT_TRUE(log.has(Vesk_Log_Level::WARN, "Cannot create " + ignore_path + ". There's already an existing one with ignore entries."));
    EXPECT_TRUE(log.has(Vesk_Log_Level::WARN, "Cannot create " + locks_path + ": There's already an existing one with lock entries."));
    EXPECT_FALSE(file_exists(ignore_path) || file_exists(locks_path));
}

TEST(Rule_Files, LoadAndReload) {
    Test_Workspace t;
    std::string ignore_path = t.folder.path + ".vesk_ignore", locks_path = t.folder.path + ".vesk_locks";
    // No files: no rules, and the load succeeds.
    EXPECT_TRUE(vesk_workspace_load_ignore(&t.ws));
    vesk_ws_file_db_load_locks(&t.ws);
    EXPECT_TRUE(t.ws.ws_file_db.ignore_entries.empty() && t.ws.ws_file_db.lock_entries.empty());

    write_file(ignore_path, "# rules\nBuild/\n\n*.tmp   \n!keep.tmp\n");
    ASSERT_TRUE(vesk_workspace_load_ignore(&t.ws));
    // The comment and the empty line yield no entries, so five lines give three rules.
    ASSERT_EQ(t.ws.ws_file_db.ignore_entries.size(), 3u);
    // Remembers where the records are stored, to tell a list left alone from one rebuilt with
    // equal content.
    const Vesk_Path_Match_Entry *records = t.ws.ws_file_db.ignore_entries.data();

    // The same rules written differently: the very same records stay.
    write_file(ignore_path, "BUILD/\r\n  *.TMP\r\n!KEEP.tmp# still\r\n");
    ASSERT_TRUE(vesk_workspace_load_ignore(&t.ws));
    EXPECT_EQ(t.ws.ws_file_db.ignore_entries.data(), records);
    EXPECT_EQ(t.ws.ws_file_db.ignore_entries[0].line, "build/");
    // One line changed: the whole list is new.
    write_file(ignore_path, "BUILD/\n*.TMP\n!kept.tmp\n");
    ASSERT_TRUE(vesk_workspace_load_ignore(&t.ws));
    EXPECT_EQ(t.ws.ws_file_db.ignore_entries.size(), 3u);
    EXPECT_EQ(t.ws.ws_file_db.ignore_entries[2].line, "!kept.tmp");

    // A file that exists but cannot be read keeps the rules and asks for a retry.
    std::filesystem::remove(ignore_path);
    // A folder with the file's name exists but cannot be read as a file. Unlike removed
    // permissions, this also works when the tests run as root.
    std::filesystem::create_directory(ignore_path);
    {
        Log_Capture log;
        EXPECT_FALSE(vesk_workspace_load_ignore(&t.ws));
        EXPECT_TRUE(log.has(Vesk_Log_Level::WARN, "Ignore file exists, but we weren't able to reload it. Will retry in a bit..."));
        // The old rules must survive the failed load, otherwise files that were ignored would
        // count as wanted until the retry.
        EXPECT_EQ(t.ws.ws_file_db.ignore_entries.size(), 3u);
    }

    // Lock rules with either line end read the same; an unreadable file means none.
    write_file(locks_path, "*.png\r\n# art\r\n!ui/*\r\n");
    vesk_ws_file_db_load_locks(&t.ws);
    ASSERT_EQ(t.ws.ws_file_db.lock_entries.size(), 2u);
    // No carriage return is left in the segment.
    EXPECT_EQ(segments_of(t.ws.ws_file_db.lock_entries[1]), "START ui/");
    std::filesystem::remove(locks_path);
    std::filesystem::create_directory(locks_path);
    vesk_ws_file_db_load_locks(&t.ws);
    EXPECT_TRUE(t.ws.ws_file_db.lock_entries.empty());
}

TEST(Rule_Files, AddingOneIgnoreLine) {
    Test_Workspace t;
    std::string path = t.folder.path + ".vesk_ignore";
    // To a missing file: the header, a line feed, the line.
    EXPECT_TRUE(vesk_ws_file_db_add_ignore(&t.ws, "*.tmp"));
    // The new line is written with a line feed before it and none after it. The same holds for the
    // additions below: behind "build/\n" it leaves an empty line, behind "Logs/" it merely ends
    // that line.
    EXPECT_EQ(read_file(path), std::string(VESK_DEFAULT_IGNORE_HEADER) + "\n*.tmp");
    // The rule is in force when the call returns, with no separate load.
    ASSERT_EQ(t.ws.ws_file_db.ignore_entries.size(), 1u);
    EXPECT_EQ(vesk_workspace_get_ignore_relative_path_norm(&t.ws, "a.tmp"), Vesk_Ignore::IGNORED);

    // To a file ending in a line feed: an empty line between.
    write_file(path, "build/\n");
    EXPECT_TRUE(vesk_ws_file_db_add_ignore(&t.ws, "Logs/"));
    EXPECT_EQ(read_file(path), "build/\n\nLogs/");
    EXPECT_TRUE(vesk_ws_file_db_add_ignore(&t.ws, "Temp/"));
    EXPECT_EQ(read_file(path), "build/\n\nLogs/\nTemp/");
    EXPECT_EQ(t.ws.ws_file_db.ignore_entries.size(), 3u);

    // A line that is no rule is written but changes nothing else.
    EXPECT_FALSE(vesk_ws_file_db_add_ignore(&t.ws, "# note"));
    EXPECT_EQ(read_file(path), "build/\n\nLogs/\nTemp/\n# note");
    EXPECT_EQ(t.ws.ws_file_db.ignore_entries.size(), 3u);

    // Text that is not one line of text is refused and writes nothing.
    for (const std::string &bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\tb"), std::string("x\x7f"),
                                   std::string("n\0ul", 4), std::string("")}) {
        // Control characters are refused wherever they stand, including a tab and 0x7f. The sample
        // with a null byte is built with its length, 4, since without it the string would end
        // after "n".
        SCOPED_TRACE(bad);
        Log_Capture log;
        EXPECT_FALSE(vesk_ws_file_db_add_ignore(&t.ws, bad));
        EXPECT_EQ(read_file(path), "build/\n\nLogs/\nTemp/\n# note");
        // Empty text is refused as well, but whether that is logged is left open.
        if (!bad.empty()) {
            EXPECT_EQ(log.count(Vesk_Log_Level::WARN), 1);
        }
    }
    EXPECT_EQ(t.ws.ws_file_db.ignore_entries.size(), 3u);

    // A file that cannot be read is not replaced.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    Log_Capture log;
    EXPECT_FALSE(vesk_ws_file_db_add_ignore(&t.ws, "*.bak"));
    // The folder is still in place, so the failed read led neither to a new file nor to a removal.
    EXPECT_TRUE(std::filesystem::is_directory(path));
}
