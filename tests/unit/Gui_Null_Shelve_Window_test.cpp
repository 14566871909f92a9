// The shelve window's Commit and Shelve, drawn with ImGui's null back end over the fixture's session
// and workspace (Gui_Null_Workspace.h): the request queued with the window's comment, files and
// options, the button held while it runs, and a failure said in the window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Gui_Null_Workspace.h"
#include "client/Vesk_Request_Outcome.h"

namespace {

using T = Vesk_Queued_Request_Type;

struct Gui_Null_Shelve_Window : gui_null::Gui_Null_Workspace {
    // The workspace changelist's window of that kind, opened from its header's menu.
    void open_window(const char *header, const char *entry, const char *title) {
        ASSERT_TRUE(open_menu(g->item(header, "Changes")));
        ASSERT_TRUE(choose(entry));
        g->frames(2);
        ASSERT_NE(g->window(title), nullptr) << g->describe();
    }
};

}  // namespace

TEST_F(Gui_Null_Shelve_Window, CommitQueuesTheChangelistWithTheTypedCommentAndHoldsTheButtonWhileItRuns) {
    s.go_online();
    open_window("ws-cl-1", "Commit...", "Commit Changelist");
    g->type("Fix the jump");
    EXPECT_EQ(g->text("##comment", "Commit Changelist"), "Fix the jump");
    const Vesk_Gui_Test_Item *commit = g->item("Commit", "Commit Changelist");
    ASSERT_NE(commit, nullptr);
    ASSERT_TRUE(commit->enabled) << commit->text;
    ASSERT_TRUE(g->click(commit));
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::COMMIT}));
    const Vesk_Queued_Commit &queued_commit = queued<Vesk_Queued_Commit>(0);
    EXPECT_EQ(queued_commit.ws_cl_id, 1);
    EXPECT_EQ(queued_commit.comment, "Fix the jump");
    EXPECT_TRUE(queued_commit.unlock_assets);
    g->frame();
    EXPECT_FALSE(g->item("Commit", "Commit Changelist")->enabled);
    // A second click while it runs queues nothing more.
    ASSERT_TRUE(g->click("Commit", "Commit Changelist"));
    EXPECT_EQ(s.queued_types().size(), 1u);
}

TEST_F(Gui_Null_Shelve_Window, ACommitThatFailsSaysWhyInItsWindowAndCanBeTriedAgain) {
    s.go_online();
    open_window("ws-cl-2", "Commit...", "Commit Changelist");
    ASSERT_TRUE(g->click("Commit", "Commit Changelist"));
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::COMMIT}));
    // The server refuses it.
    vesk_client_request_failed(s.get(), s.queue().requests[0].id, Vesk_Command_Error::NO_PERMISSION, "NO_PERMISSION");
    g->frames(2);
    const Vesk_Gui_Test_Item *refused = g->item("refused", "Commit Changelist");
    ASSERT_NE(refused, nullptr) << g->describe();
    EXPECT_EQ(refused->text, "Server refused the request: You are not allowed to do this.");
    EXPECT_TRUE(g->item("Commit", "Commit Changelist")->enabled);
}

TEST_F(Gui_Null_Shelve_Window, ShelveSendsOnlyTheCheckedFilesWithItsOptions) {
    s.go_online();
    open_window("ws-cl-1", "Shelve...", "Shelve Changelist");
    EXPECT_EQ(g->text("select-all", "Shelve Changelist"), "checked");
    ASSERT_TRUE(g->click("selected-2", "Shelve Changelist"));  // b.txt
    g->frame();
    EXPECT_EQ(g->text("select-all", "Shelve Changelist"), "mixed") << g->describe();
    ASSERT_TRUE(g->click("##revert", "Shelve Changelist"));
    EXPECT_EQ(g->text("##revert", "Shelve Changelist"), "checked");
    ASSERT_TRUE(g->click("Shelve", "Shelve Changelist"));
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::SHELVE}));
    const Vesk_Queued_Shelve &shelve = queued<Vesk_Queued_Shelve>(0);
    EXPECT_EQ(shelve.ws_cl_id, 1);
    EXPECT_EQ(shelve.relative_paths, (std::vector<std::string>{"art/", "art/a.png"}));
    EXPECT_TRUE(shelve.revert);
    EXPECT_FALSE(shelve.unlock);
}

TEST_F(Gui_Null_Shelve_Window, OfflineTheActionIsDisabledAndSaysWhy) {
    open_window("ws-cl-1", "Shelve...", "Shelve Changelist");
    const Vesk_Gui_Test_Item *shelve = g->item("Shelve", "Shelve Changelist");
    ASSERT_NE(shelve, nullptr);
    EXPECT_FALSE(shelve->enabled);
    EXPECT_EQ(shelve->text, "Not connected to the Server");
    ASSERT_TRUE(g->click(shelve));
    EXPECT_TRUE(s.queued_types().empty());
}

TEST_F(Gui_Null_Shelve_Window, ACommentTypedAndLeftIsSavedOnceWhenTheWindowCloses) {
    open_window("ws-cl-2", "Shelve...", "Shelve Changelist");
    g->key(GLFW_KEY_END);
    g->type(" now");
    g->frames(5);
    EXPECT_TRUE(s.queued_types().empty());
    ASSERT_TRUE(g->click("Close", "Shelve Changelist"));
    g->frames(3);
    EXPECT_EQ(g->window("Shelve Changelist"), nullptr);
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::WS_CL_SAVE}));
    EXPECT_EQ(queued<Vesk_Queued_Ws_Cl_Save>(0).ws_cl_id, 2);
    EXPECT_EQ(queued<Vesk_Queued_Ws_Cl_Save>(0).comment, "Level fixes now");
    EXPECT_EQ(ws().ws_changelists[1].comment, "Level fixes");  // changed by the request only
}
