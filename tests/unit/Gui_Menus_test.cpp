// The GUI verbs' rules that need no window: the entry lists of the file, workspace changelist and
// history changelist menus per state (present, enabled, why not), the ignore rules offered for a
// name with their escapes read back by the rule parser, the preferences' font scale and framerate
// readings, the file action window's highlight and check rules, and the delete beneath the
// workspace root on a real folder (unchecked rows kept, links removed as links, refusals).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Test_Files.h"
#include "Test_Log.h"
#include "gui/Vesk_Gui_Menus.h"
#include "store/Vesk_Lock.h"
#include "workspace/Vesk_Conflict_Db.h"
#include "workspace/Vesk_Path_Rules.h"
#include "workspace/Vesk_Workspace_File.h"

namespace fs = std::filesystem;
using vesk_test::file_exists;
using vesk_test::read_file;
using vesk_test::write_file;
using Status = Vesk_Workspace_File_Status;
using Conflict = Vesk_Conflict_State;

namespace {

// "present", "disabled" or "absent".
std::string state_of(const Vesk_Gui_Menu_Entries &entries, std::string_view id) {
    // A null result means that the menu has no such entry at all, which the tests keep apart from
    // an entry that is shown but greyed out.
    const Vesk_Gui_Menu_Entry *entry = vesk_gui_menu_find(entries, id);
    if (!entry) return "absent";
    return entry->enabled ? "present" : "disabled";
}

// An entry's id is its path in the menu, with a slash before each entry of a submenu, as in
// "Copy/Locks".
struct Expect {
    std::string id;
    std::string state;
};

// The first loop checks the entries the case names. The second goes through the whole menu, so a
// case also fails when an entry it does not mention is greyed out without a reason, or gives one
// while enabled.
void check(const Vesk_Gui_Menu_Entries &entries, const std::vector<Expect> &expects, const std::string &name) {
    for (const Expect &e : expects) EXPECT_EQ(state_of(entries, e.id), e.state) << name << ": " << e.id;
    for (const Vesk_Gui_Menu_Entry &entry : entries)
        EXPECT_EQ(entry.enabled, entry.reason.empty()) << name << ": " << entry.id << " needs a reason exactly when disabled";
}

// The common starting point of the file cases: one selected file that the server knows, online,
// with no lock, no change and no changelist. A case then sets only what it is about, so the
// differences between two cases come from the fields it touches.
Vesk_Gui_File_Menu_Input committed_file() {
    Vesk_Gui_File_Menu_Input in;
    in.asset_id = 7;
    in.authenticated = true;
    in.num_selected = 1;
    in.diff_available = true;
    return in;
}

}  // namespace

// =================================================================================================
// File context menu
// =================================================================================================

TEST(Gui_Menu_Rules, TheFileMenuFollowsTheFilesState) {
    // Absent and disabled are different results here. An entry that makes no sense for the file is
    // left out, while one that could apply in another state stays visible and says why it does
    // not.
    struct Case {
        std::string name;
        Vesk_Gui_File_Menu_Input in;
        std::vector<Expect> expects;
    };
    std::vector<Case> cases;

    // The file belongs to no changelist, so commit, revert and move are left out, whereas Diff,
    // Resolve Conflicts and Copy/Locks stay in the menu greyed out.
    Vesk_Gui_File_Menu_Input unchanged = committed_file();
    unchanged.diff_available = false;
    cases.push_back({"unchanged", unchanged,
                     {{"Commit...", "absent"}, {"Revert...", "absent"}, {"Shelf", "absent"}, {"Move To", "absent"},
                      {"Resolve Conflicts", "disabled"}, {"Lock", "present"}, {"Unlock", "absent"},
                      {"History", "present"}, {"Diff", "disabled"}, {"Copy/Locks", "disabled"}, {"Ignore", "present"},
                      {"Open With", "present"}, {"Delete...", "present"}}});

    // Being in a workspace changelist is what brings in commit, revert and the submenu for moving
    // to another changelist.
    Vesk_Gui_File_Menu_Input mod = committed_file();
    mod.status = Status::MOD;
    mod.belongs_in_ws_cl = true;
    cases.push_back({"local MOD", mod,
                     {{"Commit...", "present"}, {"Revert...", "present"}, {"Move To", "present"},
                      {"Move To/New Changelist", "present"}, {"Diff", "present"}, {"Lock", "present"},
                      {"Resolve Conflicts", "disabled"}}});

    // Asset id 0 means that the server does not know the file yet, so there is nothing to lock and
    // no history. Diff is disabled although the input still says that a diff is available, so that
    // flag alone is not enough.
    Vesk_Gui_File_Menu_Input add = committed_file();
    add.asset_id = 0;
    add.status = Status::ADD;
    add.belongs_in_ws_cl = true;
    cases.push_back({"ADD (no asset yet)", add,
                     {{"Commit...", "present"}, {"Revert...", "present"}, {"Shelf", "absent"}, {"Lock", "disabled"},
                      {"History", "disabled"}, {"Diff", "disabled"}}});

    // The deleted file keeps its asset id of 7, so unlike an added one it still has a history to
    // show.
    Vesk_Gui_File_Menu_Input del = committed_file();
    del.status = Status::DEL;
    del.belongs_in_ws_cl = true;
    cases.push_back({"DEL", del, {{"Commit...", "present"}, {"Revert...", "present"}, {"History", "present"}}});

    // Resolve Conflicts now opens into its choices. Reset takes a choice back, so it is greyed out
    // until one was made.
    Vesk_Gui_File_Menu_Input conflict = committed_file();
    conflict.status = Status::MOD;
    conflict.conflict_state = Conflict::NEEDS_RESOLVING;
    conflict.belongs_in_ws_cl = true;
    cases.push_back({"conflict", conflict,
                     {{"Resolve Conflicts", "present"}, {"Resolve Conflicts/Manually...", "present"},
                      {"Resolve Conflicts/Keep Ours", "present"}, {"Resolve Conflicts/Get Theirs", "present"},
                      {"Resolve Conflicts/Reset", "disabled"}}});

    // A copy of the conflict with "ours" chosen, which enables Reset. It is used again after the
    // loop to check the ticks.
    Vesk_Gui_File_Menu_Input resolved = conflict;
    resolved.conflict_state = Conflict::RESOLVED_OURS;
    cases.push_back({"resolved conflict", resolved, {{"Resolve Conflicts/Reset", "present"}}});

    // Another user's lock does not remove Lock. Since the user has none of their own, there is
    // nothing to unlock, but ownership can be requested and there is a lock to copy.
    Vesk_Gui_File_Menu_Input remote_lock = committed_file();
    remote_lock.lock_flags = LOCK_REMOTE;
    cases.push_back({"locked by someone else", remote_lock,
                     {{"Lock", "present"}, {"Unlock", "absent"}, {"Request Lock Ownership", "present"},
                      {"Copy/Locks", "present"}}});

    // Both flags without LOCK_OWNER: the user's own lock stands behind somebody else's. Unlock
    // takes the place of Lock, and the request for ownership stays on offer.
    Vesk_Gui_File_Menu_Input waiting = committed_file();
    waiting.lock_flags = LOCK_LOCAL | LOCK_REMOTE;
    cases.push_back({"waiting for another's lock", waiting,
                     {{"Unlock", "present"}, {"Request Lock Ownership", "present"}, {"Lock", "absent"}}});

    Vesk_Gui_File_Menu_Input unlocked = committed_file();
    cases.push_back({"not locked", unlocked, {{"Lock", "present"}, {"Request Lock Ownership", "absent"}}});

    // With LOCK_OWNER the user already has what a request would ask for, so that entry goes and
    // only Unlock remains.
    Vesk_Gui_File_Menu_Input owned = committed_file();
    owned.lock_flags = LOCK_LOCAL | LOCK_OWNER;
    owned.belongs_in_ws_cl = true;
    cases.push_back({"own lock", owned, {{"Unlock", "present"}, {"Request Lock Ownership", "absent"}}});

    // Only the connection differs from the case before. Unlock needs the server and is greyed out
    // instead of vanishing, while History and Diff can still be opened.
    Vesk_Gui_File_Menu_Input offline = owned;
    offline.authenticated = false;
    cases.push_back({"offline", offline, {{"Unlock", "disabled"}, {"History", "present"}, {"Diff", "present"}}});

    // With more than one file selected the entry has another id, the one with the dots, and the
    // plain "Lock" must not appear next to it.
    Vesk_Gui_File_Menu_Input several = committed_file();
    several.num_selected = 3;
    cases.push_back({"several selected", several, {{"Lock...", "present"}, {"Lock", "absent"}, {"Unlock...", "absent"}}});
    // The lock flags given for the selection turn "Lock..." into "Unlock..."; the two never show
    // together in these cases.
    Vesk_Gui_File_Menu_Input several_locked = several;
    several_locked.lock_flags = LOCK_LOCAL | LOCK_OWNER;
    cases.push_back({"several selected, hovered locked", several_locked, {{"Unlock...", "present"}, {"Lock...", "absent"}}});

    // A folder has a history but is not locked or opened with a program from this menu.
    Vesk_Gui_File_Menu_Input folder = committed_file();
    folder.is_folder = true;
    cases.push_back({"folder", folder, {{"Lock", "absent"}, {"Unlock", "absent"}, {"Open With", "absent"}, {"History", "present"}}});

    // The file that holds the ignore rules cannot be ignored itself; the entry stays visible but
    // disabled.
    Vesk_Gui_File_Menu_Input rule_file = committed_file();
    rule_file.is_rule_file = true;
    cases.push_back({"the ignore file", rule_file, {{"Ignore", "disabled"}}});

    // The same unchanged file as in the first case, which had neither commit nor revert. The
    // fields of the shelve window bring both back and add the Shelf submenu, and the remove flag
    // decides that it holds Remove From Shelf and not Unshelve.
    Vesk_Gui_File_Menu_Input in_shelve_window = unchanged;
    in_shelve_window.should_be_in_ws_cl_id = 3;
    in_shelve_window.shelf_menu = true;
    in_shelve_window.shelf_remove = true;
    cases.push_back({"unchanged, in a shelve window", in_shelve_window,
                     {{"Commit...", "present"}, {"Revert...", "present"}, {"Shelf", "present"},
                      {"Shelf/Remove From Shelf", "present"}, {"Shelf/Unshelve", "absent"}}});

    // The server knows the file but the disk does not have it. What works from the stored data
    // stays, such as the history and copying the path or name; what would touch the local file is
    // left out or, for Show In, disabled.
    Vesk_Gui_File_Menu_Input absent = committed_file();
    absent.not_available_locally = true;
    absent.exists_on_disk = false;
    cases.push_back({"not in the workspace", absent,
                     {{"History", "present"}, {"Copy/Full Path", "present"}, {"Copy/Asset Name", "present"},
                      {"Show In", "disabled"}, {"Commit...", "absent"}, {"Lock", "absent"}, {"Delete...", "absent"},
                      {"Ignore", "absent"}}});

    for (const Case &c : cases) check(vesk_gui_file_menu_entries(c.in), c.expects, c.name);

    // Ticks follow the conflict's state.
    Vesk_Gui_Menu_Entries entries = vesk_gui_file_menu_entries(resolved);
    // The lookup returns a pointer into the list, so the list is kept in a variable while its
    // entries are read. The chosen side alone is ticked.
    EXPECT_TRUE(vesk_gui_menu_find(entries, "Resolve Conflicts/Keep Ours")->checked);
    EXPECT_FALSE(vesk_gui_menu_find(entries, "Resolve Conflicts/Get Theirs")->checked);
    // The temporary list lives until the whole expression is done, so the reason can be compared
    // here, but the pointer must not be stored.
    EXPECT_EQ(vesk_gui_menu_find(vesk_gui_file_menu_entries(offline), "Unlock")->reason, VESK_GUI_REASON_OFFLINE);
}

// =================================================================================================
// Workspace changelist and history changelist menus
// =================================================================================================

TEST(Gui_Menu_Rules, TheWorkspaceChangelistMenuFollowsFilesShelfAndDefault) {
    // The inputs below are given by position: shelved, shelf already committed, number of files,
    // default or not, number of changelists; the last three numbers are files in conflict, files
    // that can be locked and own locks. Reordering the struct's fields would change the meaning of
    // the cases without a compile error between fields of one type.
    struct Case {
        std::string name;
        Vesk_Gui_Ws_Cl_Menu_Input in;
        std::vector<Expect> expects;
    };
    std::vector<Case> cases = {
        {"empty, not default", {false, false, 0, false, 2, true},
         {{"Delete", "present"}, {"Delete/And Set Default", "absent"}, {"Revert...", "disabled"},
          {"Set As Default", "present"}, {"Create New Changelist", "present"}, {"Shelf", "absent"}}},
        {"the only one, empty and default", {false, false, 0, true, 1, true},
         {{"Delete", "present"}, {"Set As Default", "disabled"}}},
        {"empty default with others", {false, false, 0, true, 2, false},
         {{"Delete", "present"}, {"Delete/And Set Default", "present"}}},
        {"with files, the only one", {false, false, 3, true, 1, false, 1, 2, 0},
         {{"Delete", "disabled"}, {"Delete/And Move Changes To", "absent"}, {"Revert...", "present"},
          {"Lock...", "present"}, {"Unlock...", "disabled"}, {"Resolve Conflicts/Keep Ours", "present"}}},
        {"files with no conflict, all locked by the user", {false, false, 2, true, 1, false, 0, 0, 2},
         {{"Resolve Conflicts", "disabled"}, {"Resolve Conflicts/Keep Ours", "absent"}, {"Lock...", "disabled"},
          {"Unlock...", "present"}, {"Revert...", "present"}}},
        {"with files, others exist", {false, false, 3, false, 2, false},
         {{"Delete", "present"}, {"Delete/And Move Changes To", "present"}}},
        {"shelved", {true, false, 1, false, 2, false},
         {{"Shelf", "present"}, {"Shelf/Unshelve Latest", "present"}, {"Commit...", "present"}}},
        {"shelf committed since", {true, true, 1, false, 2, false},
         {{"Commit...", "disabled"}, {"Shelve...", "disabled"}, {"Shelf", "present"}}},
    };
    // Deleting depends on where the files and the default mark can go. An empty changelist can be
    // deleted even when it is the only one. With files it needs a second changelist to take them:
    // 3 files and 1 changelist disable Delete, 3 files and 2 changelists enable it with And Move
    // Changes To.
    for (const Case &c : cases) check(vesk_gui_ws_cl_menu_entries(c.in), c.expects, c.name);
    Vesk_Gui_Menu_Entries committed = vesk_gui_ws_cl_menu_entries({true, true, 1, false, 2, false});
    // The same input as the last case, repeated because the loop only checks that there is a
    // reason and not which one.
    EXPECT_EQ(vesk_gui_menu_find(committed, "Commit...")->reason, "Changelist is no longer a shelf");
    // What does not apply says why.
    Vesk_Gui_Menu_Entries plain = vesk_gui_ws_cl_menu_entries({false, false, 2, true, 1, false, 0, 0, 0});
    // Two files but zeros for conflicts, lockable files and own locks, so all three entries are
    // disabled at once and each must give its own reason.
    EXPECT_EQ(vesk_gui_menu_find(plain, "Resolve Conflicts")->reason, "No file of the changelist is in conflict.");
    EXPECT_EQ(vesk_gui_menu_find(plain, "Unlock...")->reason, "You hold no lock on a file of the changelist.");
    // Only the start is compared, so the rest of the sentence can change without breaking the
    // test.
    EXPECT_TRUE(vesk_gui_menu_find(plain, "Lock...")->reason.starts_with("No file of the changelist can be locked"));
}

TEST(Gui_Menu_Rules, TheHistoryMenuFollowsTheChangelistsBranchAndTheConnection) {
    // The values stand for: changelist known, online, on the current branch, root of the branch,
    // has tags. Get and Merge follow from the third and fourth: the own branch offers only Get,
    // another branch only Merge, and the root on the parent belongs to both and offers both.
    struct Case {
        std::string name;
        Vesk_Gui_Cl_Menu_Input in;
        std::vector<Expect> expects;
    };
    std::vector<Case> cases = {
        {"unknown changelist", {false, true, true, false, false}, {{"Open in New Window", "absent"}, {"Copy", "absent"}}},
        {"own branch", {true, true, true, false, false},
         {{"Get Changelist", "present"}, {"Merge", "absent"}, {"Remove Tag", "disabled"}, {"Copy/Tags", "disabled"}}},
        {"the branch's root on the parent", {true, true, false, true, true},
         {{"Get Changelist", "present"}, {"Merge", "present"}, {"Merge/Cherry Pick Only", "present"},
          {"Remove Tag", "present"}, {"Copy/Tags", "present"}}},
        {"another branch", {true, true, false, false, false}, {{"Get Changelist", "absent"}, {"Merge", "present"}}},
        {"offline", {true, false, false, false, true},
         {{"Open in New Window", "present"}, {"Download Changes", "disabled"}, {"Merge", "disabled"},
          {"Branch...", "disabled"}, {"Add Tag...", "disabled"}, {"Remove Tag", "disabled"}, {"Copy", "present"},
          {"Copy/Id", "present"}, {"Copy/Tags", "present"}}},
    };
    // The offline case has a tag on purpose: Remove Tag is disabled for want of a connection and
    // not of a tag, while Copy/Tags works without the server.
    for (const Case &c : cases) check(vesk_gui_cl_menu_entries(c.in), c.expects, c.name);
}

// =================================================================================================
// Ignore rules
// =================================================================================================

TEST(Gui_Menu_Rules, IgnoreRulesAreEscapedAndMatchExactlyTheNameTheyWereMadeFrom) {
    // The rules are offered in a fixed order: the exact path, the path with anything after it, any
    // path that ends in the name, and any with the same extension. Callers below take the first by
    // index.
    struct Case {
        std::string path, name;
        bool is_folder;
        std::vector<std::string> rules;
    };
    // Only the last extension counts, so "archive.tar.gz" offers "*.gz". A name whose only dot is
    // the leading one has no extension and gets three rules, and a folder gets two. A closing
    // bracket needs no escape, as it is a plain character once the opening one is escaped.
    std::vector<Case> cases = {
        {"src/archive.tar.gz", "archive.tar.gz", false, {"src/archive.tar.gz", "src/archive.tar.gz*", "*archive.tar.gz", "*.gz"}},
        {".gitattributes", ".gitattributes", false, {".gitattributes", ".gitattributes*", "*.gitattributes"}},
        {"build/", "build/", true, {"build/", "*build/"}},
        {"a*b?[c].txt", "a*b?[c].txt", false, {"a\\*b\\?\\[c].txt", "a\\*b\\?\\[c].txt*", "*a\\*b\\?\\[c].txt", "*.txt"}},
        {"!note#1", "!note#1", false, {"\\!note\\#1", "\\!note\\#1*", "*\\!note\\#1"}},
    };
    for (const Case &c : cases) EXPECT_EQ(vesk_gui_ignore_rules(c.path, c.name, c.is_folder), c.rules) << c.path;

    // What the parser makes of them: the escaped star is a plain character.
    auto decide = [](const std::string &rule, const std::string &path) {
        // Reads the line the way a rule file's line is read and applies it as the only rule, so
        // the answer depends on this rule alone. A line that does not parse is reported with its
        // text.
        Vesk_Path_Match_Entry entry;
        EXPECT_TRUE(string_match_entry_from_line_alloc(rule, entry)) << rule;
        return vesk_path_rules_get_ignore(std::span<const Vesk_Path_Match_Entry>(&entry, 1), path);
    };
    std::string star_rule = vesk_gui_ignore_rules("a*b.txt", "a*b.txt", false)[0];
    EXPECT_EQ(decide(star_rule, "a*b.txt"), Vesk_Ignore::IGNORED);
    // An unescaped star would match the "xx" as well, and ignoring one file would silently hide
    // others.
    EXPECT_EQ(decide(star_rule, "axxb.txt"), Vesk_Ignore::NOT_IGNORED);
    std::string hash_rule = vesk_gui_ignore_rules("!n#1", "!n#1", false)[0];
    EXPECT_EQ(decide(hash_rule, "!n#1"), Vesk_Ignore::IGNORED);
    // If the # were not escaped and began a comment, the rule would shrink to the name "!n" and
    // match this path. The escape before the exclamation mark likewise keeps it from negating the
    // rule.
    EXPECT_EQ(decide(hash_rule, "!n"), Vesk_Ignore::NOT_IGNORED);
    // The star put in front is meant as a wildcard and is therefore added after escaping; it also
    // spans the folder "deep/".
    EXPECT_EQ(decide("*" + vesk_gui_ignore_escape("x*y"), "deep/x*y"), Vesk_Ignore::IGNORED);
    EXPECT_EQ(decide("*" + vesk_gui_ignore_escape("x*y"), "deep/xzy"), Vesk_Ignore::NOT_IGNORED);
    // Unescaped lines read as before.
    EXPECT_EQ(decide("*.tmp", "x/a.tmp"), Vesk_Ignore::IGNORED);
}

// =================================================================================================
// Preferences
// =================================================================================================

TEST(Gui_Menu_Rules, FontScaleAndFramerateTextsApplyTheirClampedValues) {
    // Numbers are clamped to 0.5 to 4, so "0.3" gives 0.5 and "7" gives 4. Zero, negative numbers
    // and text without a number give 0, which is not raised to the minimum. Reading stops at the
    // first character that does not fit, hence 2 for "2x".
    struct Scale_Case {
        std::string text;
        float scale;
    };
    for (const Scale_Case &c : std::vector<Scale_Case>{{"0.3", 0.5f}, {"7", 4}, {"1.25", 1.25f}, {"-1", 0}, {"", 0},
                                                        {"abc", 0}, {"2x", 2}, {" 3", 3}, {"0", 0}})
        EXPECT_FLOAT_EQ(vesk_gui_font_scale_from_text(c.text), c.scale) << c.text;

    // Stricter than the font scale: "12fps" and "6.5" are refused as a whole instead of being read
    // up to the odd character. "5000" is clamped to 999, but "99999" is beyond the 32767 an
    // int16_t can hold and is refused rather than cut down.
    struct Rate_Case {
        std::string text;
        bool applies;
        int16_t rate;
    };
    for (const Rate_Case &c : std::vector<Rate_Case>{{"10", true, 30}, {"5000", true, 999}, {"60", true, 60},
                                                      {"auto", true, 0}, {"", true, 0}, {"-5", true, 0},
                                                      {"12fps", false, 77}, {"99999", false, 77}, {"6.5", false, 77}}) {
        // A value that none of the accepted texts yields, so that a refused text can be seen to
        // leave the caller's rate as it was.
        int16_t rate = 77;
        EXPECT_EQ(vesk_gui_framerate_from_text(c.text, rate), c.applies) << c.text;
        EXPECT_EQ(rate, c.rate) << c.text;
    }
    EXPECT_EQ(vesk_gui_framerate_clamp(1200), 999);
    // 0 is a setting of its own, the one "auto" gives, and must not be raised to the minimum of 30
    // as 12 is.
    EXPECT_EQ(vesk_gui_framerate_clamp(0), 0);
    EXPECT_EQ(vesk_gui_framerate_clamp(12), 30);
}

// =================================================================================================
// File action windows: checks and highlight
// =================================================================================================

TEST(Gui_Menu_Rules, TheChecklistsHighlightFollowsTheCheckedRows) {
    // The rows, the number of checked ones and the state of the header box are separate fields.
    // The test fills them by hand and has to keep them in step, as it bypasses the drawing code.
    Vesk_Gui_File_Action_Window window;
    for (const char *path : {"a", "b", "c", "d"}) window.rows.push_back({path, true});
    window.num_selected = 4;
    window.selected = Vesk_Gui_Check_State::ALL;

    vesk_gui_file_action_highlight(&window, "c");
    EXPECT_EQ(window.highlighted_index, 2);
    // A path that is not in the list clears the highlight with -1 instead of leaving it on the row
    // found before.
    vesk_gui_file_action_highlight(&window, "zz");
    EXPECT_EQ(window.highlighted_index, -1);

    // Unchecking the highlighted row moves on to the next checked one, wrapping.
    window.highlighted_index = 3;
    window.rows[3].checked = false;
    // The row's flag is changed first and the function called afterwards, because it reads the new
    // flag to count up or down: here 4 becomes 3. The search for the next checked row goes past
    // the end and continues at row 0.
    vesk_gui_file_action_row_changed(&window, 3, false);
    EXPECT_EQ(window.num_selected, 3);
    EXPECT_EQ(window.highlighted_index, 0);
    // Checking by the text highlights; by the box only when it is the only checked row.
    window.rows[3].checked = true;
    // The last argument says whether the text was clicked, true, or the box, false.
    vesk_gui_file_action_row_changed(&window, 3, true);
    EXPECT_EQ(window.highlighted_index, 3);

    // The header box: all checked, so it unchecks all; the highlight goes.
    window.selected = Vesk_Gui_Check_State::ALL;
    // What this does depends on the state of the header box and not on the rows, so the test sets
    // that state before each call.
    vesk_gui_file_action_toggle_all(&window);
    EXPECT_EQ(window.num_selected, 0);
    EXPECT_EQ(window.highlighted_index, -1);
    for (const Vesk_Gui_File_Action_Row &row : window.rows) EXPECT_FALSE(row.checked);
    window.rows[1].checked = true;
    // Clicked by the box, which alone would not move the highlight; it does here because the count
    // went from 0 to 1.
    vesk_gui_file_action_row_changed(&window, 1, false);
    EXPECT_EQ(window.highlighted_index, 1);  // the only checked row
    window.selected = Vesk_Gui_Check_State::SOME;
    // A partly checked list becomes fully checked, so one click on the header box from this state
    // selects and does not clear.
    vesk_gui_file_action_toggle_all(&window);
    EXPECT_EQ(window.num_selected, 4);
    // Unchecking the last checked row clears the highlight.
    for (Vesk_Gui_File_Action_Row &row : window.rows) row.checked = false;
    // The state just before the last box is cleared: the count is still 1 while the row's flag is
    // off already. The call brings it to 0 and finds no other checked row to move to.
    window.num_selected = 1;
    window.highlighted_index = 2;
    vesk_gui_file_action_row_changed(&window, 2, false);
    EXPECT_EQ(window.highlighted_index, -1);
}

// =================================================================================================
// Delete beneath the root
// =================================================================================================

TEST(Gui_Menu_Rules, DeleteKeepsUncheckedRowsAndTheirFoldersAndRemovesLinksAsLinks) {
    // Two separate folders, so that the links planted below the root lead to files outside it that
    // must survive.
    vesk_test::Scratch_Folder root, outside;
    write_file(root / "dir/a.txt", "a");
    write_file(root / "dir/sub/keep.txt", "keep");
    write_file(root / "dir/sub/gone.txt", "gone");
    write_file(root / "dir/sub2/x.txt", "x");
    write_file(root / "single.txt", "s");
    write_file(outside / "target/precious.txt", "precious");
    // One link lies inside a checked folder and is met while walking through it; the other, to a
    // file, is a row of its own. Both ways have to remove the link and not follow it.
    ASSERT_EQ(symlink((outside / "target").c_str(), (root / "dir/link").c_str()), 0);
    ASSERT_EQ(symlink((outside / "target/precious.txt").c_str(), (root / "file-link").c_str()), 0);

    // The unchecked keep.txt lies inside the checked "dir/" and wins over it, which also keeps
    // "dir/sub" and "dir" as its parents. Files without a row, such as a.txt and all of sub2, go
    // with the folder.
    std::vector<Vesk_Gui_File_Action_Row> rows = {
        {"dir/", true}, {"dir/sub/keep.txt", false}, {"dir/sub/gone.txt", true}, {"single.txt", true}, {"file-link", true},
        {"missing.txt", true}};
    vesk_test::Log_Capture log;
    // The result is the number of failures. The row for missing.txt does not count as one: a file
    // that is already gone is what the user asked for.
    EXPECT_EQ(vesk_gui_delete_rows(root.path, rows), 0) << log.all();

    EXPECT_EQ(read_file(root / "dir/sub/keep.txt"), "keep");
    EXPECT_FALSE(file_exists(root / "dir/sub/gone.txt"));
    EXPECT_FALSE(file_exists(root / "dir/a.txt"));
    EXPECT_FALSE(fs::exists(root / "dir/sub2"));
    // is_symlink looks at the link itself, whereas exists would follow it and judge the target.
    EXPECT_FALSE(fs::is_symlink(root / "dir/link"));
    EXPECT_FALSE(fs::is_symlink(root / "file-link"));
    EXPECT_FALSE(file_exists(root / "single.txt"));
    EXPECT_EQ(read_file(outside / "target/precious.txt"), "precious");
    EXPECT_TRUE(fs::is_directory(root / "dir/sub"));
}

TEST(Gui_Menu_Rules, DeleteRefusesTheRootAndTheDataFoldersAndLogsFailures) {
    // Again two folders; "linked" below gives a path that looks as if it were beneath the root but
    // ends up outside.
    vesk_test::Scratch_Folder root, outside;
    write_file(root / ".vesk/workspace.cfg", "cfg");
    write_file(root / "sub/.vesk_server/server.db", "db");
    write_file(root / "sub/file.txt", "f");
    write_file(outside / "victim.txt", "victim");
    ASSERT_EQ(symlink(outside.path.c_str(), (root / "linked").c_str()), 0);
    // The paths cover different ways to reach what must stay: the empty path is the root itself,
    // ".VESK" is the data folder's name in other letters, the server's folder lies one level down,
    // and linked/victim.txt passes through a link.
    std::vector<Vesk_Gui_File_Action_Row> rows = {
        {"", true}, {".vesk/", true}, {".VESK/workspace.cfg", true}, {"sub/.vesk_server/", true}, {"linked/victim.txt", true},
        {"sub/", true}};
    vesk_test::Log_Capture log;
    EXPECT_EQ(vesk_gui_delete_rows(root.path, rows), 5) << log.all();
    // Each failure has to leave an error in the log, so the two numbers agree.
    EXPECT_EQ(log.count(Vesk_Log_Level::ERROR), 5) << log.all();
    EXPECT_EQ(read_file(root / ".vesk/workspace.cfg"), "cfg");
    // A checked folder keeps a data folder inside it, and with it itself.
    EXPECT_EQ(read_file(root / "sub/.vesk_server/server.db"), "db");
    // The ordinary file next to the data folder is still removed, so protecting one entry does not
    // stop the deletion of the others.
    EXPECT_FALSE(file_exists(root / "sub/file.txt"));
    EXPECT_EQ(read_file(outside / "victim.txt"), "victim");

    // A file that cannot be removed is reported, and the rest still goes.
    write_file(root / "locked/inner.txt", "i");
    write_file(root / "free.txt", "f");
    // Removing a file needs write permission on its folder, not on the file. Mode 0500 takes that
    // away while the folder can still be read and entered.
    ASSERT_EQ(chmod((root / "locked").c_str(), 0500), 0);
    // Drops the errors of the first part, so that the message looked for below comes from this
    // run.
    log.clear();
    std::vector<Vesk_Gui_File_Action_Row> more = {{"locked/inner.txt", true}, {"free.txt", true}};
    // The result is kept and judged only after the next line has restored the mode, so that a
    // failed check cannot leave behind a folder whose content cannot be removed.
    int64_t failures = vesk_gui_delete_rows(root.path, more);
    chmod((root / "locked").c_str(), 0700);
    if (geteuid() != 0) {  // root ignores the folder's mode
        EXPECT_EQ(failures, 1);
        EXPECT_TRUE(log.has("Failed to delete locked/inner.txt")) << log.all();
    }
    // This row comes after the one that fails, so its removal shows that the loop goes on.
    EXPECT_FALSE(file_exists(root / "free.txt"));
}
