// The shelve window's Commit and Shelve, drawn with ImGui's null back end over the fixture's session
// and workspace (Gui_Null_Workspace.h): the request queued with the window's comment, files and
// options, the button held while it runs, a failure said in the window (a commit of nothing
// among them, which keeps no comment), the window closed once its commit ended well, and the file
// menu's "Commit..." on one of two names that differ only in letter case.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Gui_Null_Workspace.h"
#include "Utf8.h"
#include "client/Vesk_Request_Outcome.h"
#include "gui/Vesk_Gui_Shelve_Window.h"
#include "store/Vesk_Lock.h"
#include "workspace/Vesk_Workspace_File.h"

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
    // A node spelled exactly so beside its folder's other children (a name that folds to one already
    // there becomes its twin), in changelist `ws_cl_id` unless that is 0.
    Vesk_Workspace_File *node(const std::string &path, Vesk_Workspace_File_Status status, int64_t ws_cl_id,
                              uint32_t asset_id = 0) {
        Vesk_Workspace_File_Db &db = ws().ws_file_db;
        Vesk_Workspace_File *folder = s.track(path.substr(0, path.rfind('/') + 1), Vesk_Workspace_File_Status::NONE, 0);
        Vesk_Workspace_File *file = vesk_ws_file_db_create_node(db, path, utf8_to_lower_unique(path, std::allocator<char>()), false);
        vesk_ws_file_add_child(folder, file);
        file->transient_data.status = status;
        file->db_fs_data.asset_id = asset_id;
        if (ws_cl_id != 0) vesk_workspace_add_file_to_changelist(&ws(), file, ws_cl_id);
        return file;
    }
    // The relative paths of changelist `ws_cl_id`'s files; {"<none>"} when it is gone.
    std::vector<std::string> files_of(int64_t ws_cl_id) {
        const Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(&ws(), ws_cl_id);
        if (!ws_cl) return {"<none>"};
        std::vector<std::string> paths;
        for (const Vesk_Workspace_File *f : ws_cl->files) paths.emplace_back(f->relative_path);
        return paths;
    }
    // The file menu's "Commit..." on the rows of `paths` (the first one right-clicked), its move run:
    // the id of the changelist the window opened for.
    int64_t commit_rows(const std::vector<std::string> &paths) {
        for (size_t i = 0; i < paths.size(); i++) {
            ImGui::GetIO().KeyCtrl = i > 0;
            EXPECT_TRUE(g->click(g->item_with_text("ws-file", paths[i], "Changes"))) << paths[i] << "\n" << g->describe();
        }
        ImGui::GetIO().KeyCtrl = false;
        EXPECT_TRUE(open_menu(g->item_with_text("ws-file", paths[0], "Changes")));
        EXPECT_TRUE(choose("Commit..."));
        EXPECT_EQ(s.queued_types(), (std::vector<T>{T::WS_CL_MOVE}));
        s.run_queue();
        g->frames(3);
        EXPECT_NE(g->window("Commit Changelist"), nullptr) << g->describe();
        return ws().ws_changelists.back().id;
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

// "Level fixes" holds only c.txt, which has no change left (theirs taken back, say; a lock of its
// own keeps it there): the commit fails saying so in its window, and the comment typed for it does
// not stay on the changelist, neither by the commit nor by "Close", to pre-fill a later commit.
TEST_F(Gui_Null_Shelve_Window, ACommitWithNothingToCommitSaysSoInItsWindowAndLeavesTheCommentOff) {
    Vesk_Workspace_File *c = vesk_ws_file_db_get_with_relative_path(ws().ws_file_db, "c.txt");
    c->transient_data.status = Vesk_Workspace_File_Status::NONE;
    c->transient_data.lock_flags = LOCK_LOCAL | LOCK_OWNER;
    s.go_online();
    open_window("ws-cl-2", "Commit...", "Commit Changelist");
    g->key(GLFW_KEY_END);
    g->type(" for the demo");
    g->frame();
    ASSERT_TRUE(g->click("Commit", "Commit Changelist"));
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::COMMIT}));
    EXPECT_EQ(queued<Vesk_Queued_Commit>(0).comment, "Level fixes for the demo");
    s.run_queue();
    g->frames(2);
    const Vesk_Gui_Test_Item *refused = g->item("refused", "Commit Changelist");
    ASSERT_NE(refused, nullptr) << g->describe();
    EXPECT_EQ(refused->text, "Nothing to commit in workspace changelist 2: it holds no changed files. Move changed files "
                             "into it, or commit a changelist that holds some.");
    EXPECT_EQ(ws().ws_changelists[1].comment, "Level fixes");
    ASSERT_TRUE(g->click("Close", "Commit Changelist"));
    g->frames(2);
    EXPECT_EQ(g->window("Commit Changelist"), nullptr);
    EXPECT_TRUE(s.queued_types().empty()) << "the comment was saved on close";
    EXPECT_EQ(ws().ws_changelists[1].comment, "Level fixes");
}

// The commit ends well (its step stands in for the client's commit and the server's answer: the
// files leave the changelist), and the default changelist stays, since "Level fixes" is there too:
// the window closes all the same.
TEST_F(Gui_Null_Shelve_Window, ACommitThatEndsWellClosesItsWindowAlsoWhenItsChangelistStays) {
    s.go_online();
    open_window("ws-cl-1", "Commit...", "Commit Changelist");
    ASSERT_TRUE(g->click("Commit", "Commit Changelist"));
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::COMMIT}));
    s.queue().requests[0].proc = [](Vesk_Client *client, Vesk_Queued_Request *) {
        Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(client->workspace.get(), 1);
        for (Vesk_Workspace_File *file : ws_cl->files) {
            file->transient_data.ws_cl_id = 0;
            file->transient_data.status = Vesk_Workspace_File_Status::NONE;
        }
        ws_cl->files.clear();
        return true;
    };
    s.run_queue();
    g->frames(2);
    ASSERT_NE(vesk_workspace_get_changelist(&ws(), 1), nullptr);
    EXPECT_EQ(g->window("Commit Changelist"), nullptr) << g->describe();
    EXPECT_TRUE(s.queued_types().empty());
}

// docs/design.txt is tracked, unchanged and locked by the user (so it sits in "Level fixes");
// docs/Design.txt was made beside it. "Commit..." on the new file's row takes that file, and only
// it, into the new changelist; its commit is refused naming both spellings; closed, the window gives
// the file back to the changelist it came from and the new one goes.
TEST_F(Gui_Null_Shelve_Window, CommitOnOneOfTwoNamesThatDifferInLetterCaseTakesThatRowAndSaysWhyItIsLeftOut) {
    Vesk_Workspace_File *tracked = node("docs/design.txt", Vesk_Workspace_File_Status::NONE, 2, 40);
    tracked->transient_data.lock_flags = LOCK_LOCAL | LOCK_OWNER;
    Vesk_Workspace_File *twin = node("docs/Design.txt", Vesk_Workspace_File_Status::ADD, 1);
    ASSERT_TRUE(tracked->is_case_clash && twin->is_case_clash);
    s.go_online();
    g->frames(2);

    int64_t made = commit_rows({"docs/Design.txt"});
    EXPECT_EQ(made, 3);
    EXPECT_EQ(files_of(made), (std::vector<std::string>{"docs/Design.txt"}));
    EXPECT_EQ(files_of(2), (std::vector<std::string>{"c.txt", "docs/design.txt"}));
    EXPECT_NE(g->item_with_text("ws-file", "docs/Design.txt", "Commit Changelist"), nullptr) << g->describe();
    EXPECT_EQ(g->item_with_text("ws-file", "docs/design.txt", "Commit Changelist"), nullptr) << g->describe();

    ASSERT_TRUE(g->click("Commit", "Commit Changelist"));
    s.run_queue();
    g->frames(2);
    const Vesk_Gui_Test_Item *refused = g->item("refused", "Commit Changelist");
    ASSERT_NE(refused, nullptr) << g->describe();
    EXPECT_EQ(refused->text,
              "Cannot commit workspace changelist 3: every changed file in it is left out (docs/Design.txt and "
              "docs/design.txt are names that differ only in letter case: rename or delete one of them), then commit "
              "again");

    ASSERT_TRUE(g->click("Close", "Commit Changelist"));
    g->frames(2);
    EXPECT_EQ(g->window("Commit Changelist"), nullptr);
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::WS_CL_MOVE, T::WS_CL_DELETE}));
    s.run_queue();
    EXPECT_EQ(files_of(made), (std::vector<std::string>{"<none>"}));
    EXPECT_EQ(files_of(1), (std::vector<std::string>{"art/", "art/a.png", "b.txt", "docs/Design.txt"}));
    EXPECT_EQ(files_of(2), (std::vector<std::string>{"c.txt", "docs/design.txt"}));
    EXPECT_EQ(tracked->transient_data.lock_flags, LOCK_LOCAL | LOCK_OWNER);
}

// The file menu's "Commit..." window closed without a commit gives each file back to the
// changelist it came from; one with a comment typed into it is the user's own and stays.
TEST_F(Gui_Null_Shelve_Window, ACommitWindowOfChosenFilesClosedWithNothingCommittedGivesThemBack) {
    int64_t made = commit_rows({"b.txt", "c.txt"});
    EXPECT_EQ(files_of(made), (std::vector<std::string>{"b.txt", "c.txt"}));
    ASSERT_TRUE(g->click("Close", "Commit Changelist"));
    g->frames(2);
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::WS_CL_MOVE, T::WS_CL_MOVE, T::WS_CL_DELETE}));
    s.run_queue();
    EXPECT_EQ(files_of(made), (std::vector<std::string>{"<none>"}));
    EXPECT_EQ(files_of(1), (std::vector<std::string>{"art/", "art/a.png", "b.txt"}));
    EXPECT_EQ(files_of(2), (std::vector<std::string>{"c.txt"}));

    made = commit_rows({"b.txt"});
    g->type("Keep this one");
    g->frame();
    ASSERT_TRUE(g->click("Close", "Commit Changelist"));
    g->frames(2);
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::WS_CL_SAVE}));
    s.run_queue();
    EXPECT_EQ(files_of(made), (std::vector<std::string>{"b.txt"}));
}

// =================================================================================================
// The comment box's wrap
// =================================================================================================

namespace {

// Rows of 10 bytes, broken after the last word that fits (a longer word is cut), as the font's
// word wrap does.
int64_t ten_wide(std::string_view line) {
    if (line.size() <= 10) return (int64_t)line.size();
    size_t space = line.substr(0, 11).rfind(' ');
    return space == std::string_view::npos || space == 0 ? 10 : (int64_t)space;
}

}  // namespace

TEST(Gui_Comment_Wrap, RowsBreakAfterTheirLastWordAndKeepEveryCharacter) {
    struct Case {
        const char *text;
        const char *shown;
        std::vector<int64_t> breaks;
    } cases[] = {
        {"", "", {}},
        {"short", "short", {}},
        {"alpha beta gamma delta", "alpha beta \ngamma \ndelta", {11, 18}},
        {"one\ntwo", "one\ntwo", {}},
        {"abcdefghijklmnop", "abcdefghij\nklmnop", {10}},
        {"alpha beta gamma\nalpha beta gamma", "alpha beta \ngamma\nalpha beta \ngamma", {11, 29}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Vesk_Wrapped_Text wrapped = vesk_gui_wrap_text(c.text, ten_wide);
        EXPECT_EQ(wrapped.shown, c.shown);
        EXPECT_EQ(wrapped.breaks, c.breaks);
        int64_t cursor = 0;
        EXPECT_EQ(vesk_gui_unwrap_text(wrapped, wrapped.shown, cursor), c.text);
    }
}

TEST(Gui_Comment_Wrap, AnEditKeepsTheUsersLineBreaksAndDropsOnlyTheBoxsOwn) {
    Vesk_Wrapped_Text before = vesk_gui_wrap_text("alpha beta gamma", ten_wide);
    ASSERT_EQ(before.shown, "alpha beta \ngamma");
    struct Case {
        const char *what;
        std::string after;
        int64_t cursor;  // in `after`
        const char *text;
        int64_t text_cursor;
    } cases[] = {
        {"typed inside a wrapped row", "alpha beta \ngaXmma", 15, "alpha beta gaXmma", 14},
        {"typed at the end", "alpha beta \ngammaX", 18, "alpha beta gammaX", 17},
        {"a line break typed", "alpha\n beta \ngamma", 6, "alpha\n beta gamma", 6},
        {"a line break typed next to the box's own", "alpha beta \n\ngamma", 13, "alpha beta \ngamma", 12},
        {"the box's own break deleted", "alpha beta gamma", 11, "alpha beta gamma", 11},
        {"everything replaced", "new", 3, "new", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int64_t cursor = c.cursor;
        EXPECT_EQ(vesk_gui_unwrap_text(before, c.after, cursor), c.text);
        EXPECT_EQ(cursor, c.text_cursor);
    }
    // Back in the box, a place in the text lands after the breaks before it.
    EXPECT_EQ(vesk_gui_wrapped_position(before, 10), 10);
    EXPECT_EQ(vesk_gui_wrapped_position(before, 11), 12);
    EXPECT_EQ(vesk_gui_wrapped_position(before, 14), 15);
}

// A comment longer than the box's width is shown on several rows; the comment itself, and what the
// commit sends, is the text as typed.
TEST_F(Gui_Null_Shelve_Window, TheCommentBoxWrapsItsTextWithoutChangingTheComment) {
    s.go_online();
    open_window("ws-cl-1", "Commit...", "Commit Changelist");
    std::string typed;
    for (int i = 0; i < 12; i++) typed += "the jump over the wide gap is fixed ";
    typed += "end";
    g->type(typed);
    g->frame();
    EXPECT_EQ(g->text("##comment", "Commit Changelist"), typed);
    std::string shown = g->text("comment-shown", "Commit Changelist");
    EXPECT_NE(shown.find('\n'), std::string::npos) << shown;
    std::string unwrapped = shown;
    unwrapped.erase(std::remove(unwrapped.begin(), unwrapped.end(), '\n'), unwrapped.end());
    EXPECT_EQ(unwrapped, typed);
    ASSERT_TRUE(g->click("Commit", "Commit Changelist"));
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::COMMIT}));
    EXPECT_EQ(queued<Vesk_Queued_Commit>(0).comment, typed);
}
