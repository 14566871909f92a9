// The file menu's Diff submenu, drawn with ImGui's null back end over the fixture's session and
// workspace (Gui_Null_Workspace.h): the versions a file can be compared with, newest first, the
// ones that hold what is on display marked as having no differences, and the DIFF request each
// entry queues (left the entry's version, right the version on display). The same file is opened
// from the Files panel (the file on disk is on display) and from the window of a shelved
// changelist (that shelf is on display).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Gui_Null_Workspace.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "workspace/Vesk_Workspace_File.h"

namespace {

using T = Vesk_Queued_Request_Type;

struct Gui_Null_Diff_Menu : gui_null::Gui_Null_Workspace {
    std::string kept_tool;

    void SetUp() override {
        Gui_Null_Workspace::SetUp();
        // With a tool set the submenu holds the versions only.
        std::string &tool = vesk_test::test_app()->preferences.merge_app_path;
        kept_tool = tool;
        tool = "/usr/bin/meld";
    }
    void TearDown() override {
        vesk_test::test_app()->preferences.merge_app_path = kept_tool;
        Gui_Null_Workspace::TearDown();
    }

    // The texts of the open submenu's entries (ids "Diff/..."), in the order drawn.
    std::vector<std::string> entries() {
        std::vector<std::string> texts;
        for (const Vesk_Gui_Test_Item &item : g->last().items)
            if (item.id.rfind("Diff/", 0) == 0) texts.push_back(item.text);
        return texts;
    }
    // The row's menu opened and its Diff submenu hovered open.
    bool open_diff(const Vesk_Gui_Test_Item *row) {
        if (!open_menu(row) || !g->hover("Diff")) return false;
        g->frames(2);
        return true;
    }
    void expect_diff(size_t index, uint32_t asset_id, Vesk_Shelf_Id left, Vesk_Shelf_Id right) {
        ASSERT_LT(index, s.queue().requests.size());
        ASSERT_EQ(s.queue().requests[index].type, T::DIFF);
        const Vesk_Queued_Diff &diff = queued<Vesk_Queued_Diff>(index);
        EXPECT_EQ(diff.asset_id, asset_id);
        EXPECT_EQ(diff.left_shelf_id, left);
        EXPECT_EQ(diff.right_shelf_id, right);
        EXPECT_FALSE(diff.is_called_by_plugin);
        EXPECT_FALSE(diff.is_quick_diff);
    }
};

}  // namespace

// b.txt has twelve revisions (cl 1001 to 1012, the workspace holds #10); revision #5 is what is on
// disk. Its workspace changelist is shelved as changelist 1100, whose revisions 1 and 3 change it
// (revision 3 as revision #8 was). d.txt is modified too; e.txt is modified but has no revision in
// the workspace; c.txt, deleted, has a single revision.
TEST_F(Gui_Null_Diff_Menu, EntriesListTheShelfTheLocalFileAndTheRevisionsAndQueueTheirDiff) {
    Vesk_Project &project = s->project_db.projects[0];
    s.add_asset_paths(project, {"art", "art/a.png", "b.txt", "c.txt", "d.txt", "e.txt"});
    Vesk_Branch &branch = project.branch_db.branches[0];
    branch.load_state = Vesk_Branch_Load_State::LOADED;
    auto add_asset = [&](const std::string &path, uint32_t asset_id, const std::vector<Vesk_Asset_Revision> &revisions) {
        Vesk_Asset asset;
        asset.id = asset_id;
        asset.revisions = revisions;
        ASSERT_NE(vesk_asset_db_add(&branch, asset), nullptr);
        Vesk_Workspace_File *ws_file = vesk_ws_file_db_get_with_relative_path(ws().ws_file_db, path);
        if (!ws_file) ws_file = s.track(path, Vesk_Workspace_File_Status::MOD, 1);
        ws_file->db_fs_data.asset_id = asset_id;
    };
    std::vector<Vesk_Asset_Revision> b_revisions;
    // Sizes and checksums as repo_test::change makes them.
    for (uint32_t n = 1; n <= 12; n++) b_revisions.push_back({1000 + n, 1, 10 * n, 310 * n, {}});
    add_asset("b.txt", 3, b_revisions);
    add_asset("c.txt", 4, {{2, 1, 5, 50, {}}});
    add_asset("d.txt", 5, {{1002, 1, 7, 70, {}}, {1009, 1, 8, 80, {}}});
    add_asset("e.txt", 6, {{1011, 1, 9, 90, {}}});
    ws().committed_cl_ids = {1009, 1010};
    Vesk_Workspace_File_Fs_Data &on_disk = vesk_ws_file_db_get_with_relative_path(ws().ws_file_db, "b.txt")->db_fs_data.fs_data;
    on_disk.size = 50;
    on_disk.checksum = 1550;

    Vesk_Changelist_Entry entry;
    entry.cl_id = 1100;
    entry.branch_id = 1;
    ASSERT_TRUE(vesk_project_add_cl_entry(&project, entry));
    Vesk_Changelist shelf;
    shelf.id = 1100;
    shelf.branch_id = 1;
    shelf.state = Vesk_Changelist_State::SHELVED;
    shelf.num_revisions = 3;
    Vesk_Changelist_Revision revision;
    for (uint32_t r = 1; r <= 3; r++) {
        revision.revision = r;
        revision.changes = {r == 2 ? repo_test::change(5, 0, 2) : repo_test::change(3, 0, r == 1 ? 1 : 80)};
        shelf.revisions.push_back(revision);
    }
    vesk_project_add_cl(&project, shelf);
    ws().ws_changelists[0].shelf_id = {1100, 3};
    g->frames(2);

    // ---- From the Files panel: the file on disk is on display ----
    const Vesk_Shelf_Id local{0, 0};
    ASSERT_TRUE(open_diff(g->item_with_text("ws-file", "b.txt", "Files")));
    EXPECT_EQ(entries(), (std::vector<std::string>{"Shelf 1100#3", "Shelf 1100#1", "#12 (cl 1012)", "#11 (cl 1011)",
                                                   "#10 (cl 1010)", "#9 (cl 1009)", "#8 (cl 1008)", "#7 (cl 1007)",
                                                   "#6 (cl 1006)", "#5 (cl 1005, no differences)", "#4 (cl 1004)",
                                                   "#3 (cl 1003)", "Older"}))
        << g->describe();
    EXPECT_TRUE(s.queued_types().empty()) << "opening the submenu queued something";
    ASSERT_TRUE(g->hover("Diff/Older"));
    g->frames(2);
    ASSERT_NE(g->item("Diff/#1"), nullptr) << g->describe();
    EXPECT_EQ(g->text("Diff/#2"), "#2 (cl 1002)");
    EXPECT_EQ(g->text("Diff/#1"), "#1 (cl 1001)");
    ASSERT_TRUE(g->click("Diff/#1"));
    ASSERT_TRUE(open_diff(g->item_with_text("ws-file", "b.txt", "Files")));
    ASSERT_TRUE(g->click("Diff/Shelf 3"));
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::DIFF, T::DIFF}));
    expect_diff(0, 3, {1001, 1}, local);
    expect_diff(1, 3, {1100, 3}, local);

    // Five files selected, three of them modified: one diff per modified file against the revision
    // the workspace holds; e.txt has none and is left out.
    ASSERT_TRUE(g->click(g->item_with_text("ws-file", "art/a.png", "Changes")));
    ImGui::GetIO().KeyCtrl = true;
    for (const char *path : {"b.txt", "c.txt", "d.txt", "e.txt"})
        ASSERT_TRUE(g->click(g->item_with_text("ws-file", path, "Changes"))) << path;
    ImGui::GetIO().KeyCtrl = false;
    ASSERT_EQ(selected().size(), 5u);
    ASSERT_TRUE(open_diff(g->item_with_text("ws-file", "b.txt", "Files")));
    ASSERT_TRUE(g->click("Diff/All Selected With Changes")) << g->describe();
    ASSERT_EQ(s.queued_types(), (std::vector<T>(4, T::DIFF)));
    expect_diff(2, 3, {1010, 1}, local);
    expect_diff(3, 5, {1009, 1}, local);

    // A deleted file with one revision has nothing to compare with.
    ASSERT_TRUE(open_menu(g->item_with_text("ws-file", "c.txt", "Changes")));
    ASSERT_NE(g->item("Diff"), nullptr);
    EXPECT_FALSE(g->item("Diff")->enabled);
    ASSERT_TRUE(dismiss());

    // ---- From the shelf's window: its revision 3 is on display ----
    ASSERT_TRUE(open_menu(g->item("ws-cl-1", "Changes")));
    ASSERT_TRUE(choose("Shelf/Open Window"));
    g->frames(2);
    const Vesk_Gui_Test_Item *row = g->item_with_text("ws-file", "b.txt", "Changelist 1100");
    ASSERT_NE(row, nullptr) << g->describe();
    size_t before = s.queue().requests.size();  // the window asked for the shelf's newest revisions
    ASSERT_TRUE(open_diff(row));
    EXPECT_EQ(entries(), (std::vector<std::string>{"Shelf 1100#3 (no differences)", "Shelf 1100#1", "Local",
                                                   "#12 (cl 1012)", "#11 (cl 1011)", "#10 (cl 1010)", "#9 (cl 1009)",
                                                   "#8 (cl 1008, no differences)", "#7 (cl 1007)", "#6 (cl 1006)",
                                                   "#5 (cl 1005)", "#4 (cl 1004)", "#3 (cl 1003)", "Older"}))
        << g->describe();
    ASSERT_TRUE(g->click("Diff/Local"));
    ASSERT_TRUE(open_diff(g->item_with_text("ws-file", "b.txt", "Changelist 1100")));
    ASSERT_TRUE(g->click("Diff/Shelf 1"));
    ASSERT_TRUE(open_diff(g->item_with_text("ws-file", "b.txt", "Changelist 1100")));
    ASSERT_TRUE(g->click("Diff/#12"));
    ASSERT_EQ(s.queue().requests.size(), before + 3);
    const Vesk_Shelf_Id shown{1100, 3};
    expect_diff(before, 3, {1012, 1}, local);  // the revision as of changelist 1100 against the disk
    expect_diff(before + 1, 3, {1100, 1}, shown);
    expect_diff(before + 2, 3, {1012, 1}, shown);
}
