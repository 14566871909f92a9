// The Tags panel, drawn with ImGui's null back end over the fixture's session and workspace
// (Gui_Null_Workspace.h): the tags of one project of the replica, the workspace's project first,
// each row as typed with its changelist, a right press selecting a row and opening its menu, and
// the project combo choosing another project. The panel only reads: nothing is queued.
//
// The panel's view state lives for the whole process (one record for the whole GUI): the default
// project is chosen only while none is, which a test of its own process sees. Tests that choose a
// project leave the fixture's workspace project chosen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Gui_Null_Workspace.h"

namespace {

using Gui_Null_Tags_Panel = gui_null::Gui_Null_Workspace;

}  // namespace

TEST_F(Gui_Null_Tags_Panel, ListsTheWorkspaceProjectsTagsAsTypedAndOpensTheTaggedChangelists) {
    Vesk_Project &tools = s.add_project("tools", {"main"}, 1, {1});
    s.add_tag(tools, "nightly", 1);
    Vesk_Project &game = s->project_db.projects[0];
    s.add_tag(game, "v1.0", 2);
    s.add_tag(game, "rel##hidden", 3);
    s.add_tag(game, "big", 1234);
    g->gui.panels.tags_open = true;
    g->frames(3);

    // The workspace's project, not the replica's last one.
    ASSERT_NE(g->window("Tags"), nullptr) << g->describe();
    EXPECT_EQ(g->text("##project-cb", "Tags"), "game");
    std::vector<std::string> rows;
    for (const Vesk_Gui_Test_Item &item : g->last().items)
        if (item.id.rfind("tag-row-", 0) == 0) rows.push_back(item.text);
    EXPECT_EQ(rows, (std::vector<std::string>{"v1.0 [cl:2]", "rel##hidden [cl:3]", "big [cl:1.234]"}));

    // A right press on a row that is not selected selects it and opens the menu for its tag.
    ASSERT_TRUE(open_menu(g->item("tag-row-1", "Tags")));
    ASSERT_TRUE(g->click("Open Changelist In New Window"));
    g->frames(2);
    EXPECT_EQ(g->text("cl-id", "Changelist 3"), "3") << g->describe();
    EXPECT_EQ(g->item("Open Changelist In New Window"), nullptr) << "the menu stayed open";
    ASSERT_TRUE(open_menu(g->item("tag-row-0", "Tags")));
    ASSERT_TRUE(g->click("Open Changelist In New Window"));
    g->frames(2);
    EXPECT_EQ(g->text("cl-id", "Changelist 2"), "2") << g->describe();

    // Another user removed the selected tag while its menu was open: the menu offers nothing.
    ASSERT_TRUE(open_menu(g->item("tag-row-2", "Tags")));
    ASSERT_NE(g->item("Open Changelist In New Window"), nullptr);
    game.tag_db.tags.pop_back();
    g->frames(2);
    EXPECT_EQ(g->item("Open Changelist In New Window"), nullptr);
    EXPECT_EQ(g->item("tag-row-2", "Tags"), nullptr);

    // Another project chosen in the combo: its tags.
    ASSERT_TRUE(g->click("##project-cb", "Tags"));
    g->frame();
    ASSERT_TRUE(g->click("project-item-2")) << g->describe();
    g->frames(2);
    EXPECT_EQ(g->text("##project-cb", "Tags"), "tools");
    EXPECT_EQ(g->text("tag-row-0", "Tags"), "nightly [cl:1]");
    EXPECT_EQ(g->item("tag-row-1", "Tags"), nullptr);

    // Closed and opened again, the panel shows the same project.
    g->gui.panels.tags_open = false;
    g->frames(2);
    EXPECT_EQ(g->window("Tags"), nullptr);
    g->gui.panels.tags_open = true;
    g->frames(2);
    EXPECT_EQ(g->text("##project-cb", "Tags"), "tools");
    EXPECT_TRUE(s.queued_types().empty());
    ASSERT_TRUE(g->click("##project-cb", "Tags"));
    g->frame();
    ASSERT_TRUE(g->click("project-item-1"));
}
