// The client view's rules that need no window: the OS window's title, how far the workspace is
// behind its branch head, and what the workspace path field does with the text entered.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/Vesk_App.h"
#include "client/Vesk_Client.h"
#include "gui/Vesk_Gui_Client_View.h"
#include "gui/Vesk_Gui_Session.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace.h"

namespace {

// The client owns a workspace with no project or branch chosen, and a replica with one project, id
// 1, holding one branch, also id 1. The tests set the workspace ids themselves. `app` is a member,
// so it lives until after TearDown has destroyed the client that was given its address.
struct Gui_Client_View_Test : ::testing::Test {
    Vesk_App app;
    Vesk_Client *client = nullptr;

    void SetUp() override {
        client = vesk_client_create(&app, "", "", "alice@example.com", Vesk_Logger_Output::MEMORY);
        client->workspace = std::make_unique<Vesk_Workspace>();
        Vesk_Project project;
        project.data.id = 1;
        project.data.name = "game";
        Vesk_Branch branch;
        branch.data.id = 1;
        branch.data.name = "main";
        project.branch_db.branches.push_back(branch);
        client->project_db.projects.push_back(project);
    }
    void TearDown() override { vesk_client_destroy(client); }
};

// The title as a frame draws it, from the session's view.
std::string_view title(Vesk_Client *client) {
    // The session is rebuilt on each call, so the title follows whatever ids the test has just
    // set.
    Vesk_Gui_Session session;
    vesk_gui_session_view(client, nullptr, session);
    return vesk_gui_window_title_talloc(session);
}

// The path entry takes its folder check as a function, so these tests need no folders on disk.
bool no_folder(std::string_view) { return false; }
bool sub_is_folder(std::string_view path) { return path == "/ws/sub"; }

}  // namespace

TEST_F(Gui_Client_View_Test, TheTitleNamesUserProjectBranchAndChangelistsOrSaysThereIsNoBranch) {
    Vesk_Workspace &workspace = *client->workspace;
    EXPECT_EQ(title(client), "Vesk - No Branch Set");  // no project
    workspace.project_id = 1;
    EXPECT_EQ(title(client), "Vesk - No Branch Set");  // no branch
    // The fixture's branch has id 1, so a non-zero id is not enough: it has to be found in the
    // project.
    workspace.branch_id = 2;
    EXPECT_EQ(title(client), "Vesk - No Branch Set");  // unknown branch
    workspace.branch_id = 1;
    workspace.current_cl_id = 12;
    EXPECT_EQ(title(client), "Vesk - alice@example.com:game:main [12]");
    workspace.committed_cl_ids = {15, 17};
    EXPECT_EQ(title(client), "Vesk - alice@example.com:game:main [12] + [15] + [17]");
    // The branch id and the changelists are still set here, so an unknown project alone is enough
    // to lose the whole title.
    workspace.project_id = 3;
    EXPECT_EQ(title(client), "Vesk - No Branch Set");
}

TEST_F(Gui_Client_View_Test, BehindCountsCommittedChangelistsDownFromTheHead) {
    Vesk_Project *project = &client->project_db.projects[0];
    // Changelists 1 to 40; the branch's commits 34, 36, 38 and 40 each point at the one before.
    project->cl_db.cl_entries.resize(40);
    // Entries are stored by id - 1: changelist 40 sits in slot 39.
    for (uint32_t id = 1; id <= 40; id++) project->cl_db.cl_entries[id - 1].cl_id = id;
    for (uint32_t id : {34u, 36u, 38u, 40u}) {
        Vesk_Changelist cl;
        cl.id = id;
        cl.state = Vesk_Changelist_State::COMMITTED;
        vesk_project_add_cl(project, cl);
        // 34 gets no link, which makes it the end of the chain.
        if (id > 34) project->cl_db.cl_entries[id - 1].prev_committed_cl_id = id - 2;
    }
    // The workspace need not stand on one of the branch's commits: above 35 lie 40, 38 and 36.
    // Standing on 36, that commit itself is not counted and two remain.
    EXPECT_EQ(vesk_gui_cls_behind(project, 40, 35), 3);
    EXPECT_EQ(vesk_gui_cls_behind(project, 40, 36), 2);
    EXPECT_EQ(vesk_gui_cls_behind(project, 40, 40), 0);
    EXPECT_EQ(vesk_gui_cls_behind(project, 40, 0), 4);  // the chain ends at 34
    EXPECT_EQ(vesk_gui_cls_behind(project, 0, 0), 0);   // no head
}

TEST(Gui_Client_View, ThePathFieldSelectsInsideTheWorkspaceAndPutsTheFolderBackOutsideIt) {
    struct Case {
        const char *text;
        bool inside;
        const char *field;
        const char *relative;
    };
    // A backslash becomes a slash and a folder gains a closing slash. The workspace folder itself
    // has an empty relative path. Text outside it, or no text, puts "/ws/" back in the field.
    const Case cases[] = {
        {"/ws/art/a.txt", true, "/ws/art/a.txt", "art/a.txt"},
        {"/ws/art\\a.txt", true, "/ws/art/a.txt", "art/a.txt"},
        {"/ws/", true, "/ws/", ""},
        {"/ws/sub", true, "/ws/sub/", "sub/"},
        {"/ws/sub/", true, "/ws/sub/", "sub/"},
        {"/other/a.txt", false, "/ws/", ""},
        {"", false, "/ws/", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Vesk_Gui_Path_Entry entry = vesk_gui_path_entry_talloc(c.text, "/ws/", sub_is_folder);
        EXPECT_EQ(entry.is_inside, c.inside);
        EXPECT_EQ(entry.field_text, c.field);
        EXPECT_EQ(entry.relative_path, c.relative);
    }
    // With a check that knows no folders, the same text stays without a closing slash.
    EXPECT_EQ(vesk_gui_path_entry_talloc("/ws/sub", "/ws/", no_folder).field_text, "/ws/sub");
}
