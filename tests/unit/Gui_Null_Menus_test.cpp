// The file, workspace changelist and history menus, drawn with ImGui's null back end over the
// fixture's session and workspace (Gui_Null_Workspace.h) and driven by the mouse: each entry
// chosen queues its request (read back from the session's queue with its data) or asks for its
// window, and opening a menu changes nothing by itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Gui_Null_Workspace.h"
#include "gui/Vesk_Gui_Frame.h"
#include "gui/Vesk_Gui_Main_Window.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "workspace/Vesk_Workspace_File.h"

namespace {

using T = Vesk_Queued_Request_Type;
using Gui_Null_Menus = gui_null::Gui_Null_Workspace;

}  // namespace

// =================================================================================================
// The file menu
// =================================================================================================

TEST_F(Gui_Null_Menus, TheFileMenuMovesTheSelectionToANewChangelistAsOneRequest) {
    // A plain click selects b.txt alone; the click made with Ctrl down then adds art/a.png, giving
    // a selection of two files in the order they were clicked.
    ASSERT_TRUE(g->click(g->item_with_text("ws-file", "b.txt", "Changes")));
    ImGui::GetIO().KeyCtrl = true;
    ASSERT_TRUE(g->click(g->item_with_text("ws-file", "art/a.png", "Changes")));
    // Ctrl is set straight on ImGui's input state, so it has to be cleared by hand, or the menu
    // below would be opened with Ctrl still down.
    ImGui::GetIO().KeyCtrl = false;
    // The menu is opened on one of the two selected rows, and its entry must still act on both.
    ASSERT_TRUE(open_menu(g->item_with_text("ws-file", "b.txt", "Changes")));
    g->frames(5);
    EXPECT_TRUE(s.queued_types().empty()) << "opening the menu queued something";
    ASSERT_TRUE(choose("Move To/New Changelist"));
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::WS_CL_MOVE}));
    const Vesk_Queued_Ws_Cl_Move &move = queued<Vesk_Queued_Ws_Cl_Move>(0);
    // Target 0 matches neither of the fixture's changelists, 1 and 2: it asks the request to make
    // a new one when it runs.
    EXPECT_EQ(move.target_ws_cl_id, 0);
    EXPECT_EQ(move.relative_paths, (std::vector<std::string>{"b.txt", "art/a.png"}));
    EXPECT_FALSE(move.with_changed_parents);
    EXPECT_EQ(ws().ws_changelists.size(), 2u);  // made by the request, not by the menu
}

// The window needs a changelist that does not exist yet, so the entry works in two stages: the
// move is queued first, and the window opens only once the queue has run and the new changelist is
// there to be shown.
TEST_F(Gui_Null_Menus, TheFileMenusCommitMovesTheFileWithItsFoldersThenOpensTheNewChangelistsCommitWindow) {
    ASSERT_TRUE(open_menu(g->item_with_text("ws-file", "art/a.png", "Changes")));
    ASSERT_TRUE(choose("Commit..."));
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::WS_CL_MOVE}));
    EXPECT_EQ(queued<Vesk_Queued_Ws_Cl_Move>(0).relative_paths, (std::vector<std::string>{"art/a.png"}));
    // The folder art/ is itself a pending change, so it has to travel with its file. The request
    // names only art/a.png and sets this flag, and the folder is added when the request runs.
    EXPECT_TRUE(queued<Vesk_Queued_Ws_Cl_Move>(0).with_changed_parents);
    // Several frames are drawn with the move still waiting, which gives a window that opens too
    // early the time to appear.
    g->frames(3);
    EXPECT_EQ(g->window("Commit Changelist"), nullptr) << "opened before the move was done";
    s.run_queue();
    // The fixture starts with two changelists, so the one made by the move is the third, at index
    // 2.
    ASSERT_EQ(ws().ws_changelists.size(), 3u);
    EXPECT_EQ(ws().ws_changelists[2].files.size(), 2u);  // art/ and art/a.png
    g->frames(3);
    EXPECT_NE(g->window("Commit Changelist"), nullptr);
}

TEST_F(Gui_Null_Menus, TheFileMenuAsksForTheRevertAndDeleteWindowsAndQueuesAnIgnoreRule) {
    ASSERT_TRUE(open_menu(g->item_with_text("ws-file", "b.txt", "Changes")));
    ASSERT_TRUE(choose("Revert..."));
    g->frames(2);
    ASSERT_NE(g->window("Revert Changes"), nullptr);
    EXPECT_EQ(g->text("file-action-row-b.txt"), "b.txt");
    ASSERT_TRUE(g->click("Cancel", "Revert Changes"));
    g->frame();
    EXPECT_EQ(g->window("Revert Changes"), nullptr);
    ASSERT_TRUE(open_menu(g->item_with_text("ws-file", "b.txt", "Changes")));
    ASSERT_TRUE(choose("Delete..."));
    g->frames(2);
    ASSERT_NE(g->window("Delete"), nullptr);
    ASSERT_TRUE(g->click("Cancel", "Delete"));
    // Checked once for both windows: neither asking for Revert or Delete nor cancelling it may
    // leave a request behind.
    EXPECT_TRUE(s.queued_types().empty());

    ASSERT_TRUE(open_menu(g->item_with_text("ws-file", "b.txt", "Changes")));
    // The submenu's entries are drawn only while it is open, so it is hovered and given a frame
    // before its first rule is looked up.
    ASSERT_TRUE(g->hover("Ignore"));
    g->frame();
    const Vesk_Gui_Test_Item *rule = g->item("Ignore/0");
    ASSERT_NE(rule, nullptr);
    // The text is copied before the click, so that the comparison does not depend on the item's
    // record outlasting the frames the click draws. Comparing with the text shown also keeps the
    // test free of the rule's exact wording.
    std::string text = rule->text;
    ASSERT_TRUE(g->click(rule));
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::IGNORE_ADD}));
    EXPECT_EQ(queued<Vesk_Queued_Ignore_Add>(0).rule, text);
}

// Here b.txt stays as the fixture made it, with no asset added to the branch and no asset id set
// on its file record. The entries that need the server's knowledge are still drawn, but disabled,
// while Revert, which concerns the local change, stays enabled.
TEST_F(Gui_Null_Menus, AFileTheServerDoesNotKnowHasNoLockHistoryOrDiffAndSaysWhy) {
    ASSERT_TRUE(open_menu(g->item_with_text("ws-file", "b.txt", "Changes")));
    for (const char *id : {"Lock", "History", "Diff"}) {
        SCOPED_TRACE(id);
        const Vesk_Gui_Test_Item *entry = g->item(id);
        ASSERT_NE(entry, nullptr);
        EXPECT_FALSE(entry->enabled);
    }
    EXPECT_TRUE(g->item("Revert...")->enabled);
    ASSERT_TRUE(g->hover("History"));
    g->frames(40);  // the tooltip's delay
    EXPECT_NE(g->window("##Tooltip"), nullptr);
}

// Without a diff tool the Diff submenu says so, where the versions would be, and offers the
// built-in diff of a modified file: chosen, it selects the file and asks for the Diff panel. A file
// with no local change gets the note and a disabled entry.
TEST_F(Gui_Null_Menus, WithoutADiffToolTheDiffSubmenuSaysSoAndOffersTheBuiltInDiff) {
    // The test app's preferences decide what the submenu shows, so an empty tool path is a
    // precondition for everything below.
    ASSERT_TRUE(vesk_test::test_app()->preferences.merge_app_path.empty());
    Vesk_Branch &branch = s->project_db.projects[0].branch_db.branches[0];
    struct Known {
        const char *path;
        uint32_t asset_id;
    };
    // Both files are made known to the server in the same way, so the local change in b.txt is
    // what sets them apart: its built-in diff is enabled, that of c.txt is not.
    for (const Known &k : {Known{"b.txt", 7}, Known{"c.txt", 8}}) {
        Vesk_Asset asset;
        asset.id = k.asset_id;
        asset.revisions.push_back({1, 1, 3, 11, {}});
        asset.revisions.push_back({2, 1, 4, 12, {}});
        ASSERT_NE(vesk_asset_db_add(&branch, asset), nullptr);
        // The asset in the branch and the workspace's file record are tied together by this id.
        // Without it b.txt would be in the state of the test above, where Diff is disabled.
        vesk_ws_file_db_get_with_relative_path(ws().ws_file_db, k.path)->db_fs_data.asset_id = k.asset_id;
    }
    g->frames(2);

    ASSERT_TRUE(open_menu(g->item_with_text("ws-file", "b.txt", "Changes")));
    ASSERT_TRUE(g->hover("Diff"));
    g->frames(2);
    EXPECT_EQ(g->text("Diff/no-tool"), "No diff tool is set (File > Preferences).");
    const Vesk_Gui_Test_Item *built_in = g->item("Diff/Built-in");
    ASSERT_NE(built_in, nullptr) << g->describe();
    EXPECT_TRUE(built_in->enabled);
    ASSERT_TRUE(g->click(built_in));
    // Choosing the entry raises a flag in the shell and queues no request, since the built-in diff
    // is asked for within the GUI.
    EXPECT_TRUE(g->main_window->frame.shell.open_diff_panel);
    EXPECT_EQ(selected(), (std::vector<std::string>{"b.txt"}));
    EXPECT_TRUE(s.queued_types().empty());
    // The flag is lowered by hand so that the request for the panel does not carry over into the
    // c.txt half.
    g->main_window->frame.shell.open_diff_panel = false;

    ASSERT_TRUE(open_menu(g->item_with_text("ws-file", "c.txt", "Changes")));
    ASSERT_TRUE(g->hover("Diff"));
    g->frames(2);
    EXPECT_EQ(g->text("Diff/no-tool"), "No diff tool is set (File > Preferences).");
    ASSERT_NE(g->item("Diff/Built-in"), nullptr) << g->describe();
    EXPECT_FALSE(g->item("Diff/Built-in")->enabled);
}

// =================================================================================================
// The workspace changelist menu
// =================================================================================================

TEST_F(Gui_Null_Menus, TheChangelistMenuSetsTheDefaultMakesANewOneAndDeletesMovingItsFiles) {
    // The three entries are chosen without running the queue in between, so changelist 2 is still
    // drawn each time its menu is opened, and the requests must wait in the order they were
    // chosen.
    ASSERT_TRUE(open_menu(g->item("ws-cl-2", "Changes")));
    ASSERT_TRUE(choose("Set As Default"));
    ASSERT_TRUE(open_menu(g->item("ws-cl-2", "Changes")));
    ASSERT_TRUE(choose("Create New Changelist"));
    ASSERT_TRUE(open_menu(g->item("ws-cl-2", "Changes")));
    // The last part of the path is the id of the changelist that receives the files, here 1, and
    // it comes back as move_files_to_ws_cl_id.
    ASSERT_TRUE(choose("Delete/And Move Changes To/1"));
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::WS_CL_SET_DEFAULT, T::WS_CL_MOVE, T::WS_CL_DELETE}));
    EXPECT_EQ(queued<Vesk_Queued_Ws_Cl_Set_Default>(0).ws_cl_id, 2);
    // A move to target 0 with no paths makes an empty changelist, the same request the file menu
    // uses with paths.
    EXPECT_EQ(queued<Vesk_Queued_Ws_Cl_Move>(1).target_ws_cl_id, 0);
    EXPECT_TRUE(queued<Vesk_Queued_Ws_Cl_Move>(1).relative_paths.empty());
    const Vesk_Queued_Ws_Cl_Delete &del = queued<Vesk_Queued_Ws_Cl_Delete>(2);
    EXPECT_EQ(del.ws_cl_id, 2);
    EXPECT_EQ(del.move_files_to_ws_cl_id, 1);
    // Nothing changed before the requests run.
    EXPECT_EQ(ws().default_ws_cl_id, 1);
    EXPECT_EQ(ws().ws_changelists.size(), 2u);
    s.run_queue();
    EXPECT_EQ(ws().ws_changelists.size(), 2u);  // one made, one deleted
    // Changelist 1 held three files, art/ among them, and takes over the single file of the
    // deleted changelist 2: 3 + 1 = 4.
    EXPECT_EQ(ws().ws_changelists[0].files.size(), 4u);
}

TEST_F(Gui_Null_Menus, TheChangelistMenuOpensTheCommitAndShelveWindowsOfItsChangelist) {
    ASSERT_TRUE(open_menu(g->item("ws-cl-2", "Changes")));
    ASSERT_TRUE(choose("Commit..."));
    g->frames(2);
    ASSERT_NE(g->window("Commit Changelist"), nullptr);
    // The title carries the changelist's name, which shows that the window belongs to the row
    // whose menu was used.
    EXPECT_EQ(g->text("shelve-window-title"), "Commit Changelist Level fixes");
    ASSERT_TRUE(g->click("Close", "Commit Changelist"));
    g->frame();
    EXPECT_EQ(g->window("Commit Changelist"), nullptr);
    ASSERT_TRUE(open_menu(g->item("ws-cl-1", "Changes")));
    ASSERT_TRUE(choose("Shelve..."));
    g->frames(2);
    ASSERT_NE(g->window("Shelve Changelist"), nullptr);
    // These changelists already exist, so no move has to come first, unlike Commit in the file
    // menu, and both windows open without a request.
    EXPECT_TRUE(s.queued_types().empty());
}

// =================================================================================================
// The history menu
// =================================================================================================

TEST_F(Gui_Null_Menus, TheHistoryMenuGetsAChangelistAndOpensItsWindow) {
    s.go_online();
    // The part before the bar is the row's state, empty while it is not selected. Opening the menu
    // selects the row, so the same text then begins with "selected".
    ASSERT_EQ(g->text("history-row-2", "History"), "|Second");
    ASSERT_TRUE(open_menu(g->item("history-row-2", "History")));
    EXPECT_EQ(g->text("history-row-2", "History"), "selected|Second");
    ASSERT_TRUE(choose("Get Changelist"));
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::GET_CHANGELIST}));
    // The field takes an id or a tag, so the id of the row travels as text.
    EXPECT_EQ(queued<Vesk_Queued_Get>(0).cl_id_or_tag, "2");
    // The project and branch are held by the queued request itself, not by the data of the get.
    EXPECT_EQ(s.queue().requests[0].project_id, 1u);
    EXPECT_EQ(s.queue().requests[0].branch_id, 1u);

    ASSERT_TRUE(open_menu(g->item("history-row-3", "History")));
    ASSERT_TRUE(choose("Open in New Window"));
    g->frames(2);
    EXPECT_NE(g->window("Changelist"), nullptr);
    // The get from the first half is still waiting, as the queue was never run; a count of one
    // shows that opening the window added nothing.
    EXPECT_EQ(s.queued_types().size(), 1u);
}
