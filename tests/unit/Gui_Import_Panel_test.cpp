// The Git Importer's rules that need no window: the row selection rule of its tables, the Ctrl+A
// exception of the users table, the user and tag counters, the user filter, the rows of the commit
// preview, the hold-to-stop button over simulated time and the stopped screen's text. Then its
// window drawn with ImGui's null back end over the fixture's session (Gui_Null_Workspace.h): the
// users table and the review name the authors the server will refuse, and the end screen counts
// and names what was left out, escaped as the log escapes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Gui_Null_Workspace.h"
#include "client/Vesk_Git_Reader.h"
#include "gui/Vesk_Gui_Import_Panel.h"

namespace {

// Turns a row pattern into one flag per row, the leftmost character being row 0. Only '1' means
// set and other characters read as unset, so "0111" is four rows with just the first one off.
std::vector<bool> flags(const std::string &pattern) {
    std::vector<bool> out;
    for (char c : pattern) out.push_back(c == '1');
    return out;
}

// The selection and the anchor go in and come back changed, while the return value says whether
// the context menu opens. Shift adds to what was selected: with "10000", anchor 1 and a click on
// row 3, rows 1 to 3 are set and row 0 stays, giving "11110". A plain click drops the rest. With
// ctrl and shift on a full selection the same range is cleared instead, leaving "10001".
TEST(Gui_Import_Panel, RowSelectionRule) {
    struct Case {
        const char *name;
        std::string before;
        // -1 means that no row was clicked yet; a shift click then has no range to span and adds
        // just its own row.
        int64_t anchor;
        int64_t row;
        Vesk_Gui_Row_Input input;
        std::string after;
        int64_t anchor_after;
        bool opens_menu;
    } cases[] = {
        {"click", "01100", 1, 3, {.clicked = true}, "00010", 3, false},
        {"shift click without anchor", "01000", -1, 3, {.clicked = true, .shift = true}, "01010", 3, false},
        {"shift click downwards", "10000", 1, 3, {.clicked = true, .shift = true}, "11110", 3, false},
        {"shift click upwards", "00001", 3, 1, {.clicked = true, .shift = true}, "01111", 1, false},
        {"ctrl click toggles on", "10000", 0, 2, {.clicked = true, .ctrl = true}, "10100", 2, false},
        {"ctrl click toggles off", "10100", 0, 2, {.clicked = true, .ctrl = true}, "10000", 2, false},
        {"ctrl shift click clears a range", "11111", 1, 3, {.clicked = true, .shift = true, .ctrl = true}, "10001", 3, false},
        {"ctrl shift click without anchor toggles", "00000", -1, 2, {.clicked = true, .shift = true, .ctrl = true}, "00100", 2, false},
        {"right on an unselected row", "11000", 0, 3, {.right_down_hovered = true}, "00010", 3, true},
        {"right on a selected row keeps the selection", "11000", 0, 1, {.right_down_hovered = true}, "11000", 1, true},
        {"ctrl a selects all", "01000", 1, 2, {.ctrl_a_hovered = true}, "11111", 4, false},
        {"no input", "01000", 1, 2, {}, "01000", 1, false},
    };
    for (const Case &c : cases) {
        // Both values are fresh copies for each case, since the call writes to them; a case must
        // not start from the result of the one before.
        std::vector<bool> selected = flags(c.before);
        int64_t anchor = c.anchor;
        EXPECT_EQ(vesk_gui_import_row_select(selected, anchor, c.row, c.input), c.opens_menu) << c.name;
        EXPECT_EQ(selected, flags(c.after)) << c.name;
        // The anchor is checked apart from the selection because it decides the next shift click.
        // It moves to the clicked row even when ctrl switches that row off, and Ctrl+A puts it on
        // the last row, 4 of 0 to 4, wherever the mouse is.
        EXPECT_EQ(anchor, c.anchor_after) << c.name;
    }
}

// The order of the calls fixes the indices the tests below rely on: Admin, who exists already, is
// 0, then Ann 1, Ben 2 and Cy 3. The number given with each author is the count of commits. Cy's
// address has a different domain, so that a filter on the domain can tell the authors apart.
Vesk_Import_Git three_authors() {
    Vesk_Import_Git import;
    Vesk_User_Data admin;
    admin.id = 1;
    admin.username = "Admin";
    admin.email = "admin@x.org";
    admin.role = Vesk_User_Role::ADMIN;
    vesk_import_git_add_existing_user(&import, admin);
    vesk_import_git_add_author(&import, 3, "Ann Author", "ann@example.org");
    vesk_import_git_add_author(&import, 2, "Ben Builder", "ben@example.org");
    vesk_import_git_add_author(&import, 1, "Cy", "cy@other.net");
    import.users_state = Vesk_Task_State::OK;
    return import;
}

TEST(Gui_Import_Panel, CtrlAInTheUsersTableLeavesTheExistingUsersOut) {
    Vesk_Import_Git import = three_authors();
    // One flag per user, the existing one included, so the vector must be as long as the user
    // list. All start set, as after a Ctrl+A.
    std::vector<bool> selected(4, true);
    vesk_gui_import_users_deselect_existing(&import, selected);
    EXPECT_EQ(selected, flags("0111"));
}

TEST(Gui_Import_Panel, UserCountersFollowTheChoices) {
    Vesk_Import_Git import = three_authors();
    Vesk_Gui_Import_Panel panel;
    // Found counts the authors who are not users yet, so Admin is left out of both numbers: 3 of
    // the 4 entries.
    vesk_gui_import_update_user_counters(&panel, &import);
    EXPECT_EQ(panel.num_users_found, 3);
    EXPECT_EQ(panel.num_users_importing, 3);
    import.users[2].do_not_import = true;
    vesk_gui_import_update_user_counters(&panel, &import);
    EXPECT_EQ(panel.num_users_importing, 2);
    import.users[3].do_not_import = true;
    import.users[3].import_as_username_lowercase = "ann author";
    // Cy is now both excluded and mapped to Ann's user name, but leaves the count just once: Ann
    // alone remains of the three.
    vesk_gui_import_update_user_counters(&panel, &import);
    EXPECT_EQ(panel.num_users_importing, 1);
    import.do_not_import_users = true;
    // The switch for all users brings the importing count to 0 whatever the single users say, but
    // leaves the found count at 3, because the authors are still there.
    vesk_gui_import_update_user_counters(&panel, &import);
    EXPECT_EQ(panel.num_users_importing, 0);
    EXPECT_EQ(panel.num_users_found, 3);

    // Nobody new: nothing found, nothing created.
    Vesk_Import_Git none;
    Vesk_User_Data admin;
    admin.id = 1;
    admin.username = "Admin";
    admin.email = "admin@x.org";
    vesk_import_git_add_existing_user(&none, admin);
    // The panel still holds 3 found from above, so a 0 here also shows that the counters are set
    // anew on each call and not added to.
    vesk_gui_import_update_user_counters(&panel, &none);
    EXPECT_EQ(panel.num_users_found, 0);
    EXPECT_EQ(panel.num_users_importing, 0);
}

TEST(Gui_Import_Panel, TagCounter) {
    Vesk_Import_Git import;
    import.tags = {{"v1.0", "abcdef0", false}, {"beta", "abcdef1", true}, {"42", "abcdef2", false}};
    Vesk_Gui_Import_Panel panel;
    // The third value of a tag is its own exclusion flag. Of the three, only "beta" has it set,
    // which leaves 2; the tag named with digits alone counts like the others.
    vesk_gui_import_update_tag_counters(&panel, &import);
    EXPECT_EQ(panel.num_tags_importing, 2);
    import.do_not_import_tags = true;
    vesk_gui_import_update_tag_counters(&panel, &import);
    EXPECT_EQ(panel.num_tags_importing, 0);
}

// The filter is split at white space, and a user is visible when at least one word occurs in the
// name or the e-mail, in upper or lower case. "ann cy" therefore shows both Ann and Cy, giving
// "0101". White space alone counts as no filter, and the double space in "ann  zz" must not yield
// an empty word, which would match everybody.
TEST(Gui_Import_Panel, UserFilter) {
    Vesk_Import_Git import = three_authors();
    struct Case {
        std::string filter;
        std::string visible;
    } cases[] = {
        {"", "1111"},
        {"   \t", "1111"},
        {"ANN", "0100"},
        {"  ben  ", "0010"},
        {"ann cy", "0101"},
        {"example.org", "0110"},
        {"ann  zz", "0100"},
        {"nobody", "0000"},
    };
    for (const Case &c : cases) {
        // Starts out empty, so the filter has to size it to the user list as well as fill it.
        std::vector<bool> visible;
        vesk_gui_import_filter_users(&import, c.filter, visible);
        EXPECT_EQ(visible, flags(c.visible)) << "'" << c.filter << "'";
    }
}

// The arguments are the number of commits and the first one to show. Up to 20 remaining commits
// are listed in full; above that the result is the first ten, a -1 for the gap and the last ten,
// so it never grows beyond 21 rows.
TEST(Gui_Import_Panel, PreviewRows) {
    // Half open, as the loop shows: range(0, 10) ends with 9.
    auto range = [](int64_t from, int64_t to) {
        std::vector<int64_t> rows;
        for (int64_t i = from; i < to; i++) rows.push_back(i);
        return rows;
    };
    EXPECT_EQ(vesk_gui_import_preview_rows(20, 0), range(0, 20));
    // The smallest count that is shortened: commit 10 gives way to the gap, so commit 11 follows
    // directly after the -1.
    std::vector<int64_t> rows = vesk_gui_import_preview_rows(21, 0);
    ASSERT_EQ(rows.size(), 21u);
    EXPECT_EQ(std::vector<int64_t>(rows.begin(), rows.begin() + 10), range(0, 10));
    EXPECT_EQ(rows[10], -1);
    EXPECT_EQ(std::vector<int64_t>(rows.begin() + 11, rows.end()), range(11, 21));
    // Starting at 5 leaves 25 commits: 5 to 14 come before the gap, 20 to 29 after it, and 15 to
    // 19 are hidden.
    rows = vesk_gui_import_preview_rows(30, 5);
    ASSERT_EQ(rows.size(), 21u);
    EXPECT_EQ(rows[0], 5);
    EXPECT_EQ(rows[9], 14);
    EXPECT_EQ(rows[11], 20);
    EXPECT_EQ(rows[20], 29);
    // Starting at the end is an empty list and not an error, while starting one earlier gives just
    // the last commit.
    EXPECT_TRUE(vesk_gui_import_preview_rows(3, 3).empty());
    EXPECT_EQ(vesk_gui_import_preview_rows(3, 2), range(2, 3));
}

TEST(Gui_Import_Panel, HoldToStopOverSimulatedTime) {
    // The button's whole state between calls; a negative value means idle. The time is passed in,
    // so the test needs no waiting.
    double holding = -1.0;
    bool want_to_stop = false;
    // Not held: idle.
    EXPECT_LT(vesk_gui_import_stop_button_step(holding, false, 10.0, want_to_stop), 0);
    // Pressed at 10 s: three seconds to go.
    EXPECT_DOUBLE_EQ(vesk_gui_import_stop_button_step(holding, true, 10.0, want_to_stop), 3.0);
    EXPECT_DOUBLE_EQ(vesk_gui_import_stop_button_step(holding, true, 11.5, want_to_stop), 1.5);
    // Released before the deadline: back to idle, and the next press starts from three seconds.
    EXPECT_DOUBLE_EQ(vesk_gui_import_stop_button_step(holding, false, 12.0, want_to_stop), 1.0);
    // The call that saw the release still returned the second that was left, 3 minus the 2 held
    // from 10 to 12, so only the state itself shows that the hold has ended.
    EXPECT_LT(holding, 0);
    EXPECT_FALSE(want_to_stop);
    EXPECT_DOUBLE_EQ(vesk_gui_import_stop_button_step(holding, true, 20.0, want_to_stop), 3.0);
    EXPECT_DOUBLE_EQ(vesk_gui_import_stop_button_step(holding, true, 22.0, want_to_stop), 1.0);
    EXPECT_FALSE(want_to_stop);
    // Held past the deadline: the stop is asked for once and the button is idle again.
    EXPECT_DOUBLE_EQ(vesk_gui_import_stop_button_step(holding, true, 23.0, want_to_stop), 0.0);
    EXPECT_TRUE(want_to_stop);
    EXPECT_LT(holding, 0);
}

TEST(Gui_Import_Panel, StoppedTexts) {
    Vesk_Import_Git import;
    for (int i = 0; i < 3; i++) {
        Vesk_Import_Git_Commit commit;
        commit.hash = "abcdef" + std::to_string(i);
        // The quotes and the %s must come out unchanged: a subject is text from the repository and
        // may never be used as a format string.
        commit.subject = "Subject \"" + std::to_string(i) + "\" %s";
        import.commits.push_back(commit);
    }
    import.commits_importing = {0, 2, 0, 0, 0};
    import.state = Vesk_Import_Git_State::STOPPED;
    // The import covers commits 0 to 2 and the current index is the next one to import. At 0
    // nothing is done, so the sentence names commit 0 as the first.
    EXPECT_EQ(vesk_gui_import_stopped_text(&import),
              "Import was stopped. No commit was imported yet, first would be abcdef0 \"Subject \"0\" %s\".");
    import.commits_importing.current = 1;
    EXPECT_EQ(vesk_gui_import_stopped_text(&import),
              "Import was stopped. Some commits already imported, the next one would be abcdef1 \"Subject \"1\" %s\".");
    import.commits_importing.current = 3;
    // 3 is one past the last commit and must not be used as an index; the text falls back to
    // commit 2, the last one imported.
    EXPECT_EQ(vesk_gui_import_stopped_text(&import),
              "Import was stopped. All commits already imported, the last was abcdef2 \"Subject \"2\" %s\".");
    import.state = Vesk_Import_Git_State::FAILED;
    import.commits_importing.current = 1;
    EXPECT_EQ(vesk_gui_import_stopped_text(&import), "Import failed at commit abcdef1 \"Subject \"1\" %s\"");
    // The reason, when the import knows it (a refused commit, a failed checkout).
    import.failure = "The commit failed: another user holds the lock of a file it changes. [COMMIT_LOCKED_BY_ANOTHER]";
    // The reason follows after a colon, exactly as it is stored; without one, as just above, the
    // text ends right after the subject.
    EXPECT_EQ(vesk_gui_import_stopped_text(&import),
              "Import failed at commit abcdef1 \"Subject \"1\" %s\": The commit failed: another user holds the lock of a "
              "file it changes. [COMMIT_LOCKED_BY_ANOTHER]");
    Vesk_Import_Git empty;
    empty.state = Vesk_Import_Git_State::STOPPED;
    // A last index of -1 below the first index of 0 is an empty range. There is no commit whose
    // hash and subject could be named, so this needs a sentence of its own.
    empty.commits_importing = {0, -1, 0, 0, 0};
    EXPECT_EQ(vesk_gui_import_stopped_text(&empty), "Import was stopped. There is no commit to import.");
}

// ---- The window ---------------------------------------------------------------------------------

// The importer over the fixture's session, read from a repository of three authors (Ann, and two
// the server's rule refuses: "tr1cks <tr1cks>" and a name with a tab) with one commit and one tag;
// the window tall enough to show every row at once.
struct Gui_Import_Window : gui_null::Gui_Null_Workspace {
    void SetUp() override {
        gui_null::Gui_Null_Workspace::SetUp();
        std::filesystem::create_directories(ws().path + ".git");
        s.add_user("ada@example.com", "ada", Vesk_User_Role::ADMIN);
        s->connection->user_id = 1;
        vesk_client_import_git_init(s.get());
        Vesk_Import_Git &import = *s->import.git;
        import.version = "2.39.5";
        import.branches = {"main"};
        import.selected_branch_index = 0;
        // The existing user goes in first and takes index 0, which makes the authors 1 to 3. Ids
        // such as import-user-3 in the tests depend on this order.
        vesk_import_git_add_existing_user(&import, s->user_db.users[0].data);
        vesk_import_git_add_author(&import, 3, "Ann Author", "ann@example.org");
        vesk_import_git_add_author(&import, 2, "Tab\tName", "tab@example.org");
        vesk_import_git_add_author(&import, 1, "tr1cks", "tr1cks");
        vesk_import_git_select_emails(&import);
        import.commits = {{"ann@example.org", {}, "abcdef1", "First", ""}};
        import.tags = {{"v1.0", "abcdef1", false}};
        for (Vesk_Task_State *state : {&import.version_state, &import.branches_state, &import.users_state,
                                       &import.commits_state, &import.tags_state, &import.paths_state})
            *state = Vesk_Task_State::OK;
        // Without the reset, the assignment would build the new Null_Frame first and destroy the
        // old one afterwards, so that two would exist at once.
        g.reset();
        g = std::make_unique<gui_null::Null_Frame>(vesk_test::test_app(), std::vector<Vesk_Client *>{s.get()}, 1400, 2400);
        g->gui.import_panel_open = true;
        // ImGui identifies a window by the part from ### on, so this must match the panel's own
        // title; setting the position of a name it does not know does nothing.
        std::string title = "Git Importer###git-importer-" + std::to_string(s->session_id);
        // The title is captured by copy because the hook runs in later frames, when SetUp has
        // returned.
        g->draw_after = [title] {
            ImGui::SetWindowPos(title.c_str(), ImVec2(0, 0));
            ImGui::SetWindowSize(title.c_str(), ImVec2(1400, 2400));
        };
        // ImGui knows the window by name only once it has been drawn; the hook can then resize it,
        // and a further frame lays the rows out at the new size.
        g->frames(3);
    }
    Vesk_Import_Git &import() { return *s->import.git; }
    // Looks among the items of the last frame, so draw one after a change. The bar is part of the
    // prefix, so "Ann" does not find the row of "Ann Author". A missing row gives a text that
    // shows up in the failed comparison.
    std::string row_of(const std::string &username) {
        for (const Vesk_Gui_Test_Item &item : g->last().items)
            if (item.id.starts_with("import-user-") && item.text.starts_with(username + "|")) return item.text;
        return "(no row)";
    }
};

TEST_F(Gui_Import_Window, TheReviewNamesTheAuthorsTheServerWillRefuseAndWhereTheirCommitsGo) {
    ASSERT_NE(g->window("Git Importer"), nullptr) << g->describe();
    EXPECT_EQ(row_of("Ann Author"), "Ann Author|3|Inactive");
    EXPECT_EQ(row_of("tr1cks"), "tr1cks|1|Refused by the server");
    ASSERT_TRUE(g->click("Review Import...")) << g->describe();
    // The click has to be handled before the new page can be drawn, hence the extra frames after
    // each change.
    g->frames(2);
    EXPECT_EQ(g->text("import-review-intro"), "Once you start importing, the following will be executed in this order:");
    // Three authors are chosen, but the two who will be refused are not counted.
    EXPECT_EQ(g->text("import-review-users"), "1 user will be imported");
    EXPECT_EQ(g->text("import-review-commits"), "1 commit will be imported");
    EXPECT_EQ(g->text("import-review-tags"), "1 tag will be imported");
    EXPECT_EQ(g->text("import-review-refused"),
              "Warning: the server will refuse 2 git authors as users; their commits will be committed as ada unless you "
              "go back and choose another user for each (right-click > Import As > Replace with):");
    // The tab is shown as a backslash and a t. The refused authors are numbered on their own from
    // 0, in the order of the user list.
    EXPECT_EQ(g->text("import-review-refused-0"), "Tab\\tName <tab@example.org> (2 commits): the user name is not valid "
                                                  "[USER_INVALID_USERNAME]");
    EXPECT_EQ(g->text("import-review-refused-1"), "tr1cks <tr1cks> (1 commit): the e-mail is not valid [USER_INVALID_EMAIL]");

    // Replaced by Ann from its row's menu, which offers no refused author to stand in for it.
    ASSERT_TRUE(g->click("Go Back")) << g->describe();
    g->frames(2);
    // The menu is opened by index, so a changed order must stop the test here before it works on
    // the wrong author.
    ASSERT_EQ(import().users[3].username, "tr1cks");
    ASSERT_TRUE(open_menu(g->item("import-user-3"))) << g->describe();
    // Each submenu opens by hovering and its entries exist only once a frame has drawn it, so the
    // two levels need a frame each.
    ASSERT_TRUE(g->hover("users-menu-import-as")) << g->describe();
    g->frame();
    ASSERT_TRUE(g->hover("users-replace-with")) << g->describe();
    g->frame();
    EXPECT_EQ(g->text("users-replace-with-0"), "ada");
    EXPECT_EQ(g->text("users-replace-with-1"), "ann author");
    // Of four users only two are offered: the other refused author is missing, and so is tr1cks
    // itself.
    EXPECT_EQ(g->item("users-replace-with-2"), nullptr);
    EXPECT_EQ(g->item("users-replace-with-3"), nullptr);
    ASSERT_TRUE(g->click("users-replace-with-1")) << g->describe();
    g->frames(2);
    EXPECT_EQ(row_of("tr1cks"), "tr1cks|1|ann author");
    EXPECT_EQ(import().users[3].import_as_username_lowercase, "ann author");
    ASSERT_TRUE(g->click("Review Import...")) << g->describe();
    g->frames(2);
    // One author is left, which also changes the wording to the singular.
    EXPECT_EQ(g->text("import-review-refused"),
              "Warning: the server will refuse 1 git author as a user; its commits will be committed as ada unless you go "
              "back and choose another user for it (right-click > Import As > Replace with):");
    EXPECT_EQ(g->item("import-review-refused-1"), nullptr);
}

TEST_F(Gui_Import_Window, TheEndScreenCountsAndNamesWhatWasLeftOutEscapedAsTheLogHasIt) {
    Vesk_Import_Git &i = import();
    i.do_not_import_users = true;
    // No import runs here: after the preparation the test writes the outcome into the state by
    // hand and only the drawing is checked.
    vesk_import_git_prepare(&i);
    // Seven paths for one reason, because the summary names five and counts the rest: "and 2
    // more".
    for (const char *path : {"a.log", "b.log", "c.log", "d.log", "e.log", "f.log", "g.log"})
        vesk_import_git_note_left_out(&i, path, Vesk_Import_Left_Out_Reason::IGNORED);
    // A raw line break would tear the summary line apart. This path also makes the total 8 and
    // gives the second reason its singular wording.
    vesk_import_git_note_left_out(&i, "new\nline.txt", Vesk_Import_Left_Out_Reason::NAME);
    i.commits_importing.current = 1;
    i.commits_importing.num_with_changelist = 1;
    i.tags_importing.current = 1;
    i.tags_importing.num_done = 1;
    i.state = Vesk_Import_Git_State::OK;
    g->frames(2);
    ASSERT_NE(g->item("import-finished-text"), nullptr) << g->describe();
    std::vector<std::string> expected = {
        "Commits: 1 of 1 imported; 1 made a changelist",
        "Users: none to create",
        "Tags: 1 of 1 added",
        "Left out: 8 files git tracks",
        "  7 ignored by the workspace's rules: a.log, b.log, c.log, d.log, e.log and 2 more",
        "  1 name that cannot be kept in a workspace: new\\nline.txt",
    };
    for (size_t n = 0; n < expected.size(); n++)
        EXPECT_EQ(g->text("import-summary-" + std::to_string(n)), expected[n]) << n;
    // One past the expected lines, since the loop alone would not notice an extra one.
    EXPECT_EQ(g->item("import-summary-" + std::to_string(expected.size())), nullptr);
}

}  // namespace
