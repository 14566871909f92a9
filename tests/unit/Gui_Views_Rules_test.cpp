// Rules of the changelist, diff, file history, resolve, create workspace and log views that need
// no window: the changelist state and merges texts, how the diff shows line endings and centres
// its line numbers and names its backups, the file history's diff submenu, the resolve list, the
// create screen's path check, local server warning and recorded connection, and the log's rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Test_Files.h"
#include "base/Vesk_Temporary_Storage.h"
#include "client/Vesk_Client_Requests.h"
#include "gui/Vesk_Gui_Changelist_View.h"
#include "gui/Vesk_Gui_Create_Workspace.h"
#include "gui/Vesk_Gui_Diff_Panel.h"
#include "gui/Vesk_Gui_File_History.h"
#include "gui/Vesk_Gui_Log_Panel.h"
#include "gui/Vesk_Gui_Resolve_Window.h"
#include "workspace/Vesk_Workspace.h"

namespace {

using vesk_test::write_file;

// =================================================================================================
// Changelist details
// =================================================================================================

TEST(Gui_Changelist_View, StateTextsAndWhichOfThemLink) {
    // What linked_id refers to depends on the state: the working changelist for COMMITTED, the
    // changelist committed on for COMMITTED_LATER. An id of 0 with COMMITTED means there is
    // nothing to link, so the text stays plain. A value outside the enumerators reads "Unknown".
    struct Case {
        Vesk_Changelist_State state;
        uint32_t linked_id;
        const char *text;
        bool links;
    };
    const Case cases[] = {
        {Vesk_Changelist_State::CREATED, 0, "Created", false},
        {Vesk_Changelist_State::SHELVED, 0, "Shelved", false},
        {Vesk_Changelist_State::COMMITTED, 0, "Committed", false},
        {Vesk_Changelist_State::COMMITTED, 1234, "Committed (working CL 1.234)", true},
        {Vesk_Changelist_State::COMMITTED_LATER, 7, "Committed on CL 7", true},
        {Vesk_Changelist_State::DELETED, 0, "Deleted", false},
        {(Vesk_Changelist_State)9, 0, "Unknown", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Vesk_Gui_Cl_State_Text text = vesk_gui_cl_state_text_talloc(c.state, c.linked_id);
        EXPECT_EQ(text.text, c.text);
        EXPECT_EQ(text.links, c.links);
    }
}

TEST(Gui_Changelist_View, MergesTextMarksCherryPicksWithoutASpace) {
    // One merge of each type, so the text shows that only the cherry pick gets a suffix and that
    // entries are joined with a comma and a space. An empty list gives an empty text.
    std::vector<Vesk_Merge> merges = {{1234, Vesk_Merge_Type::CHERRY_PICK}, {1240, Vesk_Merge_Type::FULL}};
    EXPECT_EQ(vesk_gui_cl_merges_text_talloc(merges), "1.234(Cherry Picked), 1.240");
    EXPECT_EQ(vesk_gui_cl_merges_text_talloc({}), "");
    EXPECT_EQ(vesk_gui_cl_revision_label_talloc(1, 2), "1/2");
}

// =================================================================================================
// Diff
// =================================================================================================

TEST(Gui_Diff_View, LineEndingsAreMarkedByTheChosenMode) {
    // flag_crlf chooses which ending gets the ¶ mark: CRLF lines when true, the others when false.
    // is_crlf describes the line itself and is the same in both modes.
    struct Case {
        const char *line;
        bool flag_crlf;
        const char *shown;
        bool is_crlf;
    };
    // In CRLF mode "text\r\n" loses both characters and gains the mark. In LF mode only the "\n"
    // is taken off, so the "\r" stays in the text. A last line without a line end counts as not
    // CRLF and is therefore marked in LF mode.
    const Case cases[] = {
        {"text\r\n", true, "text¶", true},  {"text\n", true, "text", false},   {"\n", true, "", false},
        {"last", true, "last", false},      {"text\r\n", false, "text\r", true}, {"text\n", false, "text¶", false},
        {"\n", false, "¶", false},          {"last", false, "last¶", false},
    };
    for (const Case &c : cases) {
        // The same line appears under both modes, so the trace names the mode as well.
        SCOPED_TRACE(std::string(c.line) + (c.flag_crlf ? " CRLF mode" : " LF mode"));
        Vesk_Gui_Diff_Line_Display display = vesk_gui_diff_line_display_talloc(c.line, c.flag_crlf);
        EXPECT_EQ(display.text, c.shown);
        EXPECT_EQ(display.is_crlf, c.is_crlf);
    }
}

TEST(Gui_Diff_View, LineNumbersAreCentredOnTheLongerOfTheTwo) {
    // Line indexes count from 0 and are shown from 1: 8 and 9 become "9" and "10". The longer text
    // is the one to measure.
    Edit_Line match{8, 9, "x\n", Edit_Operation::MATCH};
    Vesk_Gui_Diff_Line_Numbers numbers = vesk_gui_diff_line_numbers_talloc(match);
    EXPECT_EQ(numbers.old_text, "9");
    EXPECT_EQ(numbers.new_text, "10");
    EXPECT_EQ(numbers.measure_text, "10");  // both columns take their offset from "10"
    // -1 means the line does not exist on that side. Its number stays empty, and the measured text
    // comes from the other side: 99 becomes "100".
    Edit_Line insert{-1, 99, "x\n", Edit_Operation::INSERT};
    numbers = vesk_gui_diff_line_numbers_talloc(insert);
    EXPECT_EQ(numbers.old_text, "");
    EXPECT_EQ(numbers.measure_text, "100");
    Edit_Line remove{999, -1, "x\n", Edit_Operation::DELETE};
    EXPECT_EQ(vesk_gui_diff_line_numbers_talloc(remove).measure_text, "1000");
    // Half of the space left over: (30 - 14) / 2 = 8.
    EXPECT_FLOAT_EQ(vesk_gui_diff_number_offset(30, 14), 8);
}

TEST(Gui_Diff_View, BackupNamesCarryTheFileTheLocalTimeAndTheAsset) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so 125 and 2 give 2025-03. The time is
    // written with letters because a colon is not allowed in Windows file names.
    t.tm_year = 125, t.tm_mon = 2, t.tm_mday = 7, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 2;
    EXPECT_EQ(vesk_diff_chunk_backup_path_talloc("/w/.vesk/1/1/temp/", "notes.txt", 12, t),
              "/w/.vesk/1/1/temp/notes.txt_backup_2025-03-07T09h05m02s_[12]");
}

// =================================================================================================
// File history
// =================================================================================================

TEST(Gui_File_History_View, DiffSubmenuListsTenRevisionsThenOlder) {
    // The function returns indexes counted from 0, while the rows give revision numbers counted
    // from 1; the checks add 1 to compare them.
    struct Case {
        int64_t count;
        size_t direct;
        int64_t first_direct;  // revision number, newest first
        int64_t last_direct;
        std::vector<int64_t> older;  // revision numbers
    };
    std::vector<int64_t> fifteen_to_one;
    for (int64_t n = 15; n >= 1; n--) fifteen_to_one.push_back(n);
    // With 25 revisions the newest ten, 25 to 16, are listed directly and 15 to 1 go under older.
    // Ten and eleven sit on either side of the limit: ten leaves older empty, eleven moves just
    // revision 1 there.
    const Case cases[] = {{25, 10, 25, 16, fifteen_to_one}, {10, 10, 10, 1, {}}, {11, 10, 11, 2, {1}}, {1, 1, 1, 1, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        Vesk_Gui_Diff_Menu_Items items = vesk_gui_file_history_diff_items(c.count);
        // Must be an ASSERT: front() and back() below are undefined on an empty list.
        ASSERT_EQ(items.direct.size(), c.direct);
        EXPECT_EQ(items.direct.front() + 1, c.first_direct);
        EXPECT_EQ(items.direct.back() + 1, c.last_direct);
        std::vector<int64_t> older;
        for (int64_t index : items.older) older.push_back(index + 1);
        EXPECT_EQ(older, c.older);
    }
    // Checked outside the table because the loop reads the first and last entry, which an empty
    // history does not have.
    EXPECT_TRUE(vesk_gui_file_history_diff_items(0).direct.empty());
}

TEST(Gui_File_History_View, FileNamesAndSameContent) {
    EXPECT_EQ(vesk_gui_path_file_name("art/chars/hero.png"), "hero.png");
    // A slash at the very end does not count as the separator, so a folder keeps its last part and
    // the slash instead of giving an empty name.
    EXPECT_EQ(vesk_gui_path_file_name("art/chars/"), "chars/");
    EXPECT_EQ(vesk_gui_path_file_name("readme"), "readme");
    // Each revision is given as a size followed by a value for its content, and both must agree.
    EXPECT_TRUE(vesk_gui_revision_has_no_differences(5, 7, 5, 7));
    EXPECT_FALSE(vesk_gui_revision_has_no_differences(5, 7, 5, 8));  // equal size, other bytes
    EXPECT_FALSE(vesk_gui_revision_has_no_differences(4, 7, 5, 7));
}

// =================================================================================================
// Resolve conflicts
// =================================================================================================

TEST(Gui_Resolve_View, HandedFilesAreAddedOnceInOrder) {
    std::vector<uint32_t> listed;
    vesk_gui_resolve_add_asset_ids(listed, std::vector<uint32_t>{4, 2});
    // Both ids are already listed, so nothing is added and the first order, 4 before 2, stays.
    vesk_gui_resolve_add_asset_ids(listed, std::vector<uint32_t>{2, 4});
    EXPECT_EQ(listed, (std::vector<uint32_t>{4, 2}));
    // 0 is not a usable asset id and is dropped; 9 is new and goes to the end.
    vesk_gui_resolve_add_asset_ids(listed, std::vector<uint32_t>{0, 9});
    EXPECT_EQ(listed, (std::vector<uint32_t>{4, 2, 9}));
}

TEST(Gui_Resolve_View, OnlyTheRowsInViewAreDrawn) {
    // The arguments are the row count, the scroll offset, the view height and the row height. The
    // first row is 340 / 34 = 10.
    Vesk_Gui_Resolve_Rows rows = vesk_gui_resolve_visible_rows(1000, 340, 170, 34);
    EXPECT_EQ(rows.start, 10);
    EXPECT_EQ(rows.end, 10 + (170 + 340) / 34 + 1);
    // The view has room for far more than three rows, so the end is held at the last index, 2. It
    // is inclusive.
    rows = vesk_gui_resolve_visible_rows(3, 0, 1000, 34);
    EXPECT_EQ(rows.start, 0);
    EXPECT_EQ(rows.end, 2);
    // With no rows the end lies before the start, so a loop from start to end inclusive does not
    // run.
    rows = vesk_gui_resolve_visible_rows(0, 0, 1000, 34);
    EXPECT_LT(rows.end, rows.start);
}

// =================================================================================================
// Create workspace
// =================================================================================================

TEST(Gui_Create_Workspace_View, PathCheckStates) {
    vesk_test::Scratch_Folder scratch;
    std::string empty_folder = scratch / "empty";
    std::string workspace = scratch / "ws";
    // The hidden file only brings the folder into being. The folder still counts as usable, so the
    // check does not demand one without any entries.
    write_file(empty_folder + "/.keep", "");
    // The file has no content, so a folder is recognised as a workspace without its settings being
    // read.
    write_file(workspace + "/.vesk/workspace.cfg", "");
    write_file(scratch / "file.txt", "x");
    struct Case {
        std::string path;
        Vesk_Gui_Path_Check check;
    };
    const Case cases[] = {
        {"", Vesk_Gui_Path_Check::EMPTY},
        {scratch / "missing", Vesk_Gui_Path_Check::NOT_DIRECTORY},
        {scratch / "file.txt", Vesk_Gui_Path_Check::NOT_DIRECTORY},
        {empty_folder, Vesk_Gui_Path_Check::CAN_CREATE},
        {empty_folder + "/", Vesk_Gui_Path_Check::CAN_CREATE},
        {workspace, Vesk_Gui_Path_Check::IS_WORKSPACE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(vesk_gui_create_workspace_check_path(c.path), c.check);
    }
    // A closing slash is added only where it is missing, so other paths can be appended directly.
    EXPECT_EQ(vesk_gui_create_workspace_folder_path("/a/b"), "/a/b/");
    EXPECT_EQ(vesk_gui_create_workspace_folder_path("/a/b/"), "/a/b/");
}

TEST(Gui_Create_Workspace_View, LocalServerWarningRule) {
    struct Case {
        std::string host;
        std::string port;
        std::string typed_port;
        bool warns;
    };
    const Case cases[] = {
        {"LocalHost", "9000", "9000", true}, {"localhost", "9000", "", true},  {"127.0.0.1", "9000", "9000", true},
        {"127.0.0.2", "9000", "9000", false}, {"localhost", "9001", "9000", false},
        {"example.org", "9000", "9000", false}, {"localhost", "9001", "9001", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host + ":" + c.port + " typed " + c.typed_port);
        std::vector<Vesk_Connection_Def> defs = {{"", c.host, c.port, "a@b.c"}};
        EXPECT_EQ(vesk_gui_local_server_warning(defs, c.typed_port), c.warns);
    }
    EXPECT_FALSE(vesk_gui_local_server_warning({}, "9000"));
}

TEST(Gui_Create_Workspace_View, TheRecordedConnectionAndItsTwin) {
    Vesk_Gui_Create_Workspace form;
    vesk_gui_field_set(form.email, "me@example.org");
    // The built-in server fixes the host and port to localhost and 9000 and leaves the name empty;
    // only the e-mail is taken from the form.
    form.built_in_server = true;
    Vesk_Connection_Def def = vesk_gui_create_workspace_connection(form);
    EXPECT_EQ(def, (Vesk_Connection_Def{"", "localhost", "9000", "me@example.org"}));
    form.built_in_server = false;
    vesk_gui_field_set(form.server_name, "work");
    vesk_gui_field_set(form.port, "9100");
    def = vesk_gui_create_workspace_connection(form);
    EXPECT_EQ(def, (Vesk_Connection_Def{"work", "localhost", "9100", "me@example.org"}));  // empty host: localhost
    std::vector<Vesk_Connection_Def> defs = {{"other name", "localhost", "9100", "me@example.org"}};
    // The result is the index of the match, or -1 for none, so 0 here means the first entry and
    // must not be read as "not found".
    EXPECT_EQ(vesk_gui_find_connection_def(defs, def), 0);  // names are not compared
    // The e-mail is part of the match: the same server under another account is a separate
    // connection.
    def.email = "you@example.org";
    EXPECT_EQ(vesk_gui_find_connection_def(defs, def), -1);
}

TEST(Gui_Create_Workspace_View, ABuiltInServerFolderThatCannotBeMadeIsRefused) {
    vesk_test::Scratch_Folder scratch;
    // Ends in a slash because the server folder's name is appended to it directly.
    std::string ws = scratch / "ws/";
    write_file(ws + ".keep", "");
    std::string reason;
    EXPECT_TRUE(vesk_gui_make_built_in_server_folder(ws, reason));
    EXPECT_TRUE(vesk_gui_make_built_in_server_folder(ws, reason));  // already there
    std::string blocked = scratch / "blocked/";
    // A plain file with the folder's name keeps the folder from being created, which makes the
    // failure repeatable on any system.
    write_file(blocked + ".vesk_server", "a file in the way");
    EXPECT_FALSE(vesk_gui_make_built_in_server_folder(blocked, reason));
    // The reason has to name the folder, so the user can tell what stands in the way.
    EXPECT_NE(reason.find(".vesk_server/"), std::string::npos) << reason;
}

// =================================================================================================
// Log
// =================================================================================================

TEST(Gui_Log_View, RowsAndTheirColours) {
    // The message is log content, not a format. Its percent signs must come out unchanged; used as
    // a format, "%s" and "%n" would read arguments that do not exist.
    EXPECT_EQ(vesk_gui_log_row_talloc(Vesk_Log_Level::WARN, "%s %n"), "[WARN] %s %n");
    float rgba[4];
    // The return value says whether the level has a colour of its own. The array is not
    // initialised, so the test must stop here if nothing was written.
    ASSERT_TRUE(vesk_gui_log_level_color(Vesk_Log_Level::ERROR, rgba));
    EXPECT_FLOAT_EQ(rgba[0], 0.8f);
    EXPECT_FLOAT_EQ(rgba[1], 0.2f);
    EXPECT_FALSE(vesk_gui_log_level_color(Vesk_Log_Level::INFO, rgba));
    // The array still holds the error colour if this call writes nothing; 0.5 instead of 0.8 shows
    // that it did.
    ASSERT_TRUE(vesk_gui_log_level_color(Vesk_Log_Level::DEBUG, rgba));
    EXPECT_FLOAT_EQ(rgba[0], 0.5f);
}

TEST(Gui_Log_View, VisibleRangeCoversTheViewAndOneMore) {
    // The arguments are the row count, the scroll offset, the view height and the row height. 200
    // / 20 plus one would reach row 11, but the end is held at the last of the three rows, 2.
    Vesk_Gui_Log_Range range = vesk_gui_log_visible_range(3, 0, 200, 20);
    EXPECT_EQ(range.first, 0);
    EXPECT_EQ(range.last, 2);
    // The first row is 400 / 20 = 20, and the last is 20 + 200 / 20 + 1 = 31. The extra row covers
    // one cut off at the bottom edge.
    range = vesk_gui_log_visible_range(100, 400, 200, 20);
    EXPECT_EQ(range.first, 20);
    EXPECT_EQ(range.last, 31);
    // An empty log gives a last row before the first, so an inclusive loop draws nothing.
    range = vesk_gui_log_visible_range(0, 0, 200, 20);
    EXPECT_LT(range.last, range.first);
}

}  // namespace
