// The Changes and Files panels' clicks, drawn with ImGui's null back end over the fixture's
// session and workspace (Gui_Null_Workspace.h): what a click selects, which request it queues, and
// that drawing alone queues nothing and changes nothing of the workspace.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <string>
#include <vector>

#include "Gui_Null_Workspace.h"

namespace {

using T = Vesk_Queued_Request_Type;
using Gui_Null_Panels = gui_null::Gui_Null_Workspace;

}  // namespace

TEST_F(Gui_Null_Panels, DrawingQueuesNothingAndLeavesTheWorkspaceAsItWas) {
    g->frames(30);
    EXPECT_TRUE(s.queued_types().empty());
    ASSERT_EQ(ws().ws_changelists.size(), 2u);
    EXPECT_EQ(ws().ws_changelists[0].files.size(), 3u);  // art/ came with its file
    EXPECT_EQ(ws().ws_changelists[1].files.size(), 1u);
    EXPECT_EQ(g->text("ws-cl-1", "Changes"), "open|<Changes>");
    EXPECT_EQ(g->text("ws-cl-2", "Changes"), "open|Level fixes");
    EXPECT_NE(g->item_with_text("ws-file", "b.txt"), nullptr);
}

TEST_F(Gui_Null_Panels, ChangesRowsSelectOneThenMoreWithCtrlAndCtrlAOverAHeaderSelectsItsGroup) {
    ASSERT_TRUE(g->click(g->item_with_text("ws-file", "b.txt")));
    EXPECT_EQ(selected(), (std::vector<std::string>{"b.txt"}));
    ImGui::GetIO().KeyCtrl = true;
    ASSERT_TRUE(g->click(g->item_with_text("ws-file", "c.txt")));
    ImGui::GetIO().KeyCtrl = false;
    EXPECT_EQ(selected(), (std::vector<std::string>{"b.txt", "c.txt"}));
    ASSERT_TRUE(g->click(g->item_with_text("ws-file", "art/a.png")));
    EXPECT_EQ(selected(), (std::vector<std::string>{"art/a.png"}));

    ASSERT_TRUE(g->hover("ws-cl-2", "Changes"));
    g->key(GLFW_KEY_A, true);
    EXPECT_EQ(selected(), (std::vector<std::string>{"art/a.png", "c.txt"}));
    EXPECT_TRUE(s.queued_types().empty());  // selecting is the GUI's own record
}

TEST_F(Gui_Null_Panels, AHeaderClickFoldsItsGroupAndTheFoldIsSavedByOneRequest) {
    ASSERT_TRUE(g->click("ws-cl-2", "Changes"));
    g->frames(5);
    EXPECT_EQ(g->text("ws-cl-2", "Changes"), "closed|Level fixes");
    EXPECT_EQ(g->item_with_text("ws-file", "c.txt"), nullptr);
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::WS_CL_SAVE}));
    EXPECT_FALSE(queued<Vesk_Queued_Ws_Cl_Save>(0).set_comment);
    ASSERT_TRUE(g->click("ws-cl-2", "Changes"));
    g->frames(5);
    EXPECT_EQ(g->text("ws-cl-2", "Changes"), "open|Level fixes");
    EXPECT_EQ(s.queued_types(), (std::vector<T>{T::WS_CL_SAVE, T::WS_CL_SAVE}));
}

TEST_F(Gui_Null_Panels, TheFilesPanelOpensAFolderOnItsGlyphAndSelectsTheFileClicked) {
    // The tree starts folded: the file below "art/" is not drawn.
    const Vesk_Gui_Test_Item *folder = g->item_with_text("ws-file", "art", "Files");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(g->item_with_text("ws-file", "a.png", "Files"), nullptr) << "drawn before its folder was opened";
    // The glyph sits left of the name.
    Vesk_Gui_Test_Item glyph = *folder;
    glyph.x -= glyph.h;
    glyph.w = glyph.h / 2;
    ASSERT_TRUE(g->click(&glyph));
    g->frame();
    ASSERT_NE(g->item_with_text("ws-file", "a.png", "Files"), nullptr);
    ASSERT_TRUE(g->click(g->item_with_text("ws-file", "a.png", "Files")));
    EXPECT_EQ(selected(), (std::vector<std::string>{"art/a.png"}));
    EXPECT_TRUE(s.queued_types().empty());
}
