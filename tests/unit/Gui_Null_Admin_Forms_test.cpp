// The forms of the Projects and Users windows and of the create workspace screen, drawn with ImGui's
// null back end (Gui_Null_Workspace.h): a refusal by the server is said in the form, which keeps
// what was typed; a disabled Add or Create says why beside it; the Users form empties after a
// successful Add; the Projects window of a workspace on no branch chooses no project for the user.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <string>
#include <vector>

#include "Gui_Null_Workspace.h"
#include "Repo_Test_Helpers.h"
#include "client/Vesk_Request_Outcome.h"
#include "gui/Vesk_Gui_Admin_Widgets.h"
#include "gui/Vesk_Gui_Create_Workspace.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Session.h"

namespace {

using T = Vesk_Queued_Request_Type;

// An ASSERT inside one of these helpers returns from the helper alone, as googletest's fatal
// checks do. The test goes on after it, so each check that follows must bear a failed step.
struct Gui_Null_Admin_Forms : gui_null::Gui_Null_Workspace {
    // Online as an administrator of the server.
    void online_as_admin() {
        // Going online comes first because the next line writes through s->connection.
        s.go_online();
        s->connection->user_id = s.add_user("me@studio.test", "me", Vesk_User_Role::ADMIN).data.id;
    }
    Vesk_Gui_Session view() {
        Vesk_Gui_Session session;
        vesk_gui_session_view(s.get(), nullptr, session);
        return session;
    }
    // Replaces the text of a field: the click gives it the focus, select-all and backspace remove
    // what it held, and the last frame lets the form judge the new text before a test reads it.
    void type_into(const std::string &id, const std::string &text, std::string_view window) {
        ASSERT_TRUE(g->click(id, window)) << id << "\n" << g->describe();
        g->key(GLFW_KEY_A, true);
        g->key(GLFW_KEY_BACKSPACE);
        g->type(text);
        g->frame();
    }
    // An item that isn't drawn counts as disabled. A false result alone therefore doesn't prove
    // that the button is there, and the tests also read the reason text.
    bool enabled(std::string_view id, std::string_view window) {
        const Vesk_Gui_Test_Item *item = g->item(id, window);
        return item && item->enabled;
    }
    // The server refuses the request at the head of the queue.
    void refuse_head(Vesk_Command_Error error) {
        ASSERT_FALSE(s.queue().requests.empty());
        vesk_client_request_failed(s.get(), s.queue().requests[0].id, error, "refused");
        // Cleared after the call above, which reads the id from the queue, and before the frames,
        // so that a request queued while drawing stays. The Users test finds its ADMIN_LOG_SYNC
        // this way.
        s.queue().requests.clear();
        g->frames(2);
    }
    void close_window(std::string_view title) {
        ASSERT_TRUE(g->close_window(title)) << title;
        g->frame();
        ASSERT_EQ(g->window(title), nullptr) << g->describe();
    }
};

}  // namespace

// =================================================================================================
// Projects
// =================================================================================================

// A workspace on no project and no branch: the window names no project (the newest is nobody's
// choice) and says what to do; a project chosen shows its branches.
TEST_F(Gui_Null_Admin_Forms, TheProjectsWindowOfAWorkspaceOnNoBranchShowsTheNewestProjectAndSaysWhatToDo) {
    // Added beside the fixture's "game", which makes "tools" the newest project and the one the
    // window falls back to.
    s.add_project("tools", {"main"});
    s.move_workspace(0, 0);
    online_as_admin();
    Vesk_Gui_Session session = view();
    vesk_gui_projects_window_open(session);
    g->frames(2);
    const char *window = "Projects @";
    ASSERT_NE(g->window(window), nullptr) << g->describe();
    EXPECT_EQ(g->text("##project-cb", window), "tools");
    EXPECT_EQ(g->text("branch-row-1", window), "main|Active|None");
    EXPECT_EQ(g->item("##project-name", window), nullptr) << "no form opens by itself";
    // Expected twice, under "tools" and under "game": choosing a project to look at leaves the
    // workspace on no branch, so the advice still holds.
    const std::string hint =
        "The workspace is on no branch yet: right-click a branch to switch to it, or choose another project.";
    EXPECT_EQ(g->text("projects-choose", window), hint);
    ASSERT_TRUE(g->click("##project-cb", window));
    g->frame();
    // Looked up without a window title, since ImGui draws the list of an open combo in a popup
    // window of its own. The frame before it gives the popup time to appear.
    ASSERT_TRUE(g->click("project-item-1")) << g->describe();
    g->frames(2);
    EXPECT_EQ(g->text("##project-cb", window), "game");
    EXPECT_EQ(g->text("branch-row-2", window), "art|Active|None");
    EXPECT_EQ(g->text("projects-choose", window), hint);
    EXPECT_TRUE(s.queued_types().empty()) << "showing a project switches nothing";
    close_window(window);
}

// "game" exists: adding it again, or renaming "tools" to it, is refused with a sentence in the
// form, which keeps the typed name to be corrected.
TEST_F(Gui_Null_Admin_Forms, ADuplicateProjectNameIsRefusedInTheFormWhichKeepsTheTypedName) {
    s.add_project("tools", {"main"});
    online_as_admin();
    Vesk_Gui_Session session = view();
    vesk_gui_projects_window_open(session);
    g->frames(2);
    const char *window = "Projects @";
    ASSERT_TRUE(g->click("##project-cb", window)) << g->describe();
    g->frame();
    ASSERT_TRUE(g->click("Add Project...")) << g->describe();
    g->frames(2);
    EXPECT_FALSE(enabled("Add", window));
    EXPECT_EQ(g->text("projects-form-reason", window), "The name is empty.");
    // Differs from "game" in case alone. Add is enabled all the same: the form leaves duplicates
    // to the server, whose answer refuse_head plays.
    type_into("##project-name", "Game", window);
    ASSERT_TRUE(enabled("Add", window)) << g->describe();
    ASSERT_TRUE(g->click("Add", window));
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::PROJECT_ADD}));
    refuse_head(Vesk_Command_Error::PROJECT_EXISTING_NAME);
    EXPECT_EQ(g->text("refused", window), "Server refused the request: A project of that name exists already.");
    EXPECT_EQ(g->text("##project-name", window), "Game");
    // The combo still shows the add entry, so the refusal left the form in add mode and the name
    // can be corrected and sent again.
    EXPECT_EQ(g->text("##project-cb", window), "Adding Project...");
    // Leaves the add form, so that the combo shows a project again and Edit Project... has one to
    // work on.
    ASSERT_TRUE(g->click("Cancel", window));
    g->frames(2);

    // Renaming the selected project (game) to "tools".
    ASSERT_TRUE(g->click("##project-cb", window));
    g->frame();
    ASSERT_TRUE(g->click("Edit Project...")) << g->describe();
    g->frames(2);
    // The edit form starts out with the project's present name, so there is nothing to send until
    // the text differs.
    EXPECT_EQ(g->text("projects-form-reason", window), "Nothing was changed.");
    type_into("##project-name", "tools", window);
    ASSERT_TRUE(g->click("Edit", window));
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::PROJECT_EDIT}));
    refuse_head(Vesk_Command_Error::PROJECT_EXISTING_NAME);
    EXPECT_EQ(g->text("refused", window), "Server refused the request: A project of that name exists already.");
    EXPECT_EQ(g->text("##project-name", window), "tools") << "not the old name shown again";
    close_window(window);
}

// =================================================================================================
// Users
// =================================================================================================

TEST_F(Gui_Null_Admin_Forms, TheUsersFormSaysWhyAddIsDisabledSaysARefusalAndEmptiesAfterAnAdd) {
    online_as_admin();
    Vesk_Gui_Session session = view();
    vesk_gui_users_window_open(session);
    g->frames(2);
    // The same label serves twice: with the form closed Add opens it, with the form open Add sends
    // it.
    ASSERT_TRUE(g->click("Add", "Users")) << g->describe();
    g->frames(2);
    EXPECT_EQ(g->text("users-form-reason", "Users"), "Type an e-mail address.");
    type_into("##email", "me", "Users");
    EXPECT_FALSE(enabled("Add", "Users"));
    EXPECT_EQ(g->text("users-form-reason", "Users"), "The e-mail address is not valid: it takes the form name@host.");
    // The address of the administrator signed in by online_as_admin. It is well formed, so the
    // form lets it through, and the duplicate comes to light in the server's answer.
    type_into("##email", "me@studio.test", "Users");
    ASSERT_TRUE(enabled("Add", "Users")) << g->describe();
    EXPECT_EQ(g->item("users-form-reason", "Users"), nullptr);
    ASSERT_TRUE(g->click("Add", "Users"));
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::USER_ADD}));
    refuse_head(Vesk_Command_Error::USER_EMAIL_ALREADY_EXISTS);
    EXPECT_EQ(g->text("refused", "Users"), "Server refused the request: A user with that e-mail address exists already.");
    EXPECT_EQ(g->text("##email", "Users"), "me@studio.test");

    // The window brings its replica up to date after every request.
    EXPECT_EQ(s.queued_types(), (std::vector<T>{T::ADMIN_LOG_SYNC}));
    // Drops the sync so that the exact comparison after the next Add sees USER_ADD alone.
    s.queue().requests.clear();
    type_into("##email", "ann@studio.test", "Users");
    ASSERT_TRUE(g->click("Add", "Users"));
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::USER_ADD}));
    s.run_queue();
    g->frames(2);
    EXPECT_EQ(g->item("##email", "Users"), nullptr) << "the form closed";
    EXPECT_EQ(g->item("refused", "Users"), nullptr);
    ASSERT_TRUE(g->click("Add", "Users"));
    g->frames(2);
    EXPECT_EQ(g->text("##email", "Users"), "");
    EXPECT_EQ(g->text("##username", "Users"), "");
    close_window("Users");
}

// =================================================================================================
// Create workspace
// =================================================================================================

namespace {

// The screen keeps its input in the global create_workspace, which outlives a test. The fixture
// therefore resets it on both sides of each test.
struct Gui_Null_Create_Workspace : ::testing::Test {
    repo_test::Scratch_Folder folder;
    std::unique_ptr<gui_null::Null_Frame> g;
    void SetUp() override {
        create_workspace = {};
        // The list of clients is empty: the screen is drawn with no workspace open.
        g = std::make_unique<gui_null::Null_Frame>(vesk_test::test_app(), std::vector<Vesk_Client *>{});
        g->gui.is_creating_workspace = true;
        g->frames(2);
    }
    void TearDown() override {
        // The frame goes before the state its screen draws from is reset.
        g.reset();
        create_workspace = {};
    }
};

}  // namespace

TEST_F(Gui_Null_Create_Workspace, CreateSaysWhyItIsDisabledForThePathThePortAndTheEmail) {
    const char *screen = "##create-workspace";
    EXPECT_EQ(g->text("create-reason", screen), "Type the path of the folder to work in.");
    vesk_gui_buffer_set(create_workspace.path.data(), (int64_t)create_workspace.path.size(), folder.path + "missing");
    g->frames(2);
    EXPECT_EQ(g->text("create-reason", screen), "Choose a folder that exists.");
    vesk_gui_buffer_set(create_workspace.path.data(), (int64_t)create_workspace.path.size(), folder.path);
    create_workspace.built_in_server = true;
    struct Case {
        const char *port, *email, *reason;
    };
    // The first three ports fail: 443 and 1023 lie below 1024, and 99999 lies above 65535, though
    // cut to 16 bits it would be 34463 and pass. The e-mail cases carry an acceptable port, once
    // an empty one standing for 9000, so that the e-mail reason is the one shown. 65535 is the
    // highest port accepted.
    const Case cases[] = {
        {"443", "ada@studio.test", "The port must be a number from 1024 to 65535 (left empty, it is 9000)."},
        {"1023", "ada@studio.test", "The port must be a number from 1024 to 65535 (left empty, it is 9000)."},
        {"99999", "ada@studio.test", "The port must be a number from 1024 to 65535 (left empty, it is 9000)."},
        {"9001", "", "Type an e-mail address."},
        {"", "ada@", "The e-mail address is not valid: it takes the form name@host."},
        {"65535", "ada@studio.test", nullptr},
    };
    // Each round sets both fields, so nothing carries over from the case before.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.port) + " " + c.email);
        vesk_gui_field_set(create_workspace.port, c.port);
        vesk_gui_field_set(create_workspace.email, c.email);
        g->frames(2);
        const Vesk_Gui_Test_Item *create = g->item("Create", screen);
        ASSERT_NE(create, nullptr) << g->describe();
        EXPECT_EQ(create->enabled, c.reason == nullptr);
        // A null reason stands for a form that can be sent: the reason item must then be absent,
        // not merely empty.
        if (c.reason) EXPECT_EQ(g->text("create-reason", screen), c.reason);
        else EXPECT_EQ(g->item("create-reason", screen), nullptr);
    }
    // A remote server: the server text's port is judged alike.
    create_workspace.built_in_server = false;
    // The last case left a valid port and e-mail address behind, so the 443 in this text is what
    // disables Create.
    vesk_gui_field_set(create_workspace.server, "vcs.studio.test:443");
    g->frames(2);
    EXPECT_FALSE(g->item("Create", screen)->enabled);
    EXPECT_EQ(g->text("create-reason", screen), "The port must be a number from 1024 to 65535 (left empty, it is 9000).");
}
