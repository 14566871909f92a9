// A file made beside a tracked file with a name that differs only in letter case, on the windowed
// client's road, against a real `vesk server` on a loopback port: Alice's windowed session of the
// real client (update loop, watcher, reconcile) sees docs/Design.txt appear beside the tracked
// docs/design.txt, lists it as a twin that carries no asset, and its commit (the procedure the
// commit window calls) leaves both names out while the rest goes in. Bob and Carol, on the real
// command line, keep their design.txt as it was through every get; once the twin is removed the
// tracked file is no deletion. And a rename of letter case made in the watched workspace, or got
// into it, leaves one node of the asset under its new name.
#include <gtest/gtest.h>

#include <string>

#include "Cli_Server_Helpers.h"
#include "Test_Log.h"
#include "Windowed_Client_Helpers.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Client_Shelve.h"
#include "store/Vesk_Branch.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_File.h"

namespace {

using namespace cli_test;

constexpr const char *DESIGN = "the design, as the team agreed\n";

class Client_Case_Twin_Test : public Windowed_Client_Fixture {
  protected:
    // The node of exactly this spelling in Alice's session's tree, or null.
    Vesk_Workspace_File *node(const std::string &path) { return find_in(client->workspace->ws_file_db.root, path); }
    static Vesk_Workspace_File *find_in(Vesk_Workspace_File *folder, const std::string &path) {
        if (!folder) return nullptr;
        for (Vesk_Workspace_File *child : folder->children) {
            if (child->relative_path == path) return child;
            if (child->is_directory && path.starts_with(child->relative_path))
                if (Vesk_Workspace_File *found = find_in(child, path)) return found;
        }
        return nullptr;
    }

    // Bob and Carol get the head; their design.txt is the team's, and no twin came with it.
    void others_get_and_keep_design(const std::string &expected_get) {
        for (const Cli_User *user : {&bob, &carol}) {
            std::string out = ok(*user, {"get", "-cl", "latest"});
            EXPECT_TRUE(has(out, expected_get)) << out;
            EXPECT_EQ(read_file(user->workspace + "/docs/design.txt"), DESIGN) << user->email;
            EXPECT_FALSE(fs::exists(user->workspace + "/docs/Design.txt")) << user->email;
        }
    }
};

}  // namespace

TEST_F(Client_Case_Twin_Test, ATwinOfATrackedFileNeverTakesItsAssetOnTheWindowedRoad) {
    start_server();
    init(alice);
    write_file(alice.workspace + "/docs/design.txt", DESIGN);
    write_file(alice.workspace + "/notes.txt", "notes\n");
    ASSERT_EQ(run(alice, {"commit", "-ws_cl", "0", "-message", "design"}).status, 0);
    ok(alice, {"user-add", "-email", bob.email});
    ok(alice, {"user-add", "-email", carol.email});
    for (const Cli_User *user : {&bob, &carol}) {
        init(*user);
        ASSERT_TRUE(has(ok(*user, {"get", "-cl", "latest"}), "Get 1 succeeded"));
    }
    open_client();
    if (HasFatalFailure()) return;
    Vesk_Workspace_File *tracked = node("docs/design.txt");
    ASSERT_NE(tracked, nullptr);
    const uint32_t design_id = tracked->db_fs_data.asset_id;
    ASSERT_NE(design_id, 0u);

    // The twin appears beside it, with an edit of another file: the watcher reports both.
    write_file(alice.workspace + "/docs/Design.txt", "Alice's own draft\n");
    write_file(alice.workspace + "/notes.txt", "notes, edited\n");
    ASSERT_TRUE(run_until([&] {
        Vesk_Workspace_File *twin = node("docs/Design.txt");
        Vesk_Workspace_File *notes = node("notes.txt");
        return is_settled() && twin && twin->state == Vesk_Workspace_File_State::IDLE && notes &&
               notes->transient_data.status == Vesk_Workspace_File_Status::MOD;
    })) << session_log();
    Vesk_Workspace_File *twin = node("docs/Design.txt");
    tracked = node("docs/design.txt");
    ASSERT_TRUE(twin && tracked);
    EXPECT_EQ(twin->db_fs_data.asset_id, 0u);
    EXPECT_EQ(tracked->db_fs_data.asset_id, design_id);
    EXPECT_TRUE(twin->is_case_clash && tracked->is_case_clash);
    EXPECT_EQ(tracked->transient_data.status, Vesk_Workspace_File_Status::NONE);
    EXPECT_EQ(vesk_workspace_get_with_asset_id(client->workspace.get(), vesk_client_get_project(client), design_id),
              tracked);

    // The commit of the changelist that lists the twin takes the edit only.
    std::string logged = commit_as_the_window_does("notes", 2);
    EXPECT_TRUE(has(logged, "docs/Design.txt is left out of the shelve: another file's name differs only in letter case"))
        << logged;
    EXPECT_TRUE(has(session_log(), "1 file(s) of workspace changelist 1 were not committed and stay in it"))
        << session_log();
    EXPECT_EQ(read_file(alice.workspace + "/docs/design.txt"), DESIGN);
    others_get_and_keep_design("Get 2 succeeded");
    EXPECT_EQ(read_file(bob.workspace + "/notes.txt"), "notes, edited\n");

    // The twin goes: the tracked file is on disk and unchanged, no deletion of it to commit.
    fs::remove(alice.workspace + "/docs/Design.txt");
    write_file(alice.workspace + "/notes.txt", "notes, edited again\n");
    ASSERT_TRUE(run_until([&] {
        Vesk_Workspace_File *notes = node("notes.txt");
        return is_settled() && !node("docs/Design.txt") && notes && notes->transient_data.status == Vesk_Workspace_File_Status::MOD;
    })) << session_log();
    tracked = node("docs/design.txt");
    ASSERT_NE(tracked, nullptr);
    EXPECT_FALSE(tracked->is_case_clash);
    EXPECT_EQ(tracked->transient_data.status, Vesk_Workspace_File_Status::NONE);
    EXPECT_EQ(tracked->transient_data.ws_cl_id, 0);
    commit_as_the_window_does("notes again", 3);
    others_get_and_keep_design("Get 3 succeeded");
    EXPECT_EQ(read_file(carol.workspace + "/notes.txt"), "notes, edited again\n");
}

// A rename of letter case in a watched workspace: the watcher's two reports (the old name gone,
// the new one made) leave one node, the asset's, modified; the window's commit records the rename,
// and Bob gets it. Bob's rename of another file, got by the windowed session, leaves its tree with
// the new name unchanged and no deletion of the old one.
TEST_F(Client_Case_Twin_Test, ARenameOfLetterCaseInAWatchedWorkspaceGoesBothWays) {
    start_server();
    init(alice);
    write_file(alice.workspace + "/RENAME_ME.md", "rename me\n");
    write_file(alice.workspace + "/art/Hero.png", "hero\n");
    ASSERT_EQ(run(alice, {"commit", "-ws_cl", "0", "-message", "first"}).status, 0);
    ok(alice, {"user-add", "-email", bob.email});
    init(bob);
    ASSERT_TRUE(has(ok(bob, {"get", "-cl", "latest"}), "Get 1 succeeded"));
    open_client();
    if (HasFatalFailure()) return;
    const uint32_t asset_id = node("RENAME_ME.md")->db_fs_data.asset_id;

    fs::rename(alice.workspace + "/RENAME_ME.md", alice.workspace + "/Rename_Me.md");
    ASSERT_TRUE(run_until([&] {
        Vesk_Workspace_File *renamed = node("Rename_Me.md");
        return is_settled() && !node("RENAME_ME.md") && renamed && renamed->state == Vesk_Workspace_File_State::IDLE &&
               renamed->transient_data.status == Vesk_Workspace_File_Status::MOD;
    })) << session_log();
    EXPECT_EQ(node("Rename_Me.md")->db_fs_data.asset_id, asset_id);
    EXPECT_FALSE(node("Rename_Me.md")->is_case_clash);
    commit_as_the_window_does("case", 2);
    std::string out = ok(bob, {"get", "-cl", "latest"});
    EXPECT_TRUE(has(out, "Renamed RENAME_ME.md to Rename_Me.md")) << out;
    EXPECT_TRUE(fs::exists(bob.workspace + "/Rename_Me.md"));
    EXPECT_FALSE(fs::exists(bob.workspace + "/RENAME_ME.md"));

    // Bob renames a file in a folder; the windowed session gets it.
    fs::rename(bob.workspace + "/art/Hero.png", bob.workspace + "/art/hero.png");
    EXPECT_TRUE(has(ok(bob, {"commit", "-ws_cl", "0", "-message", "hero"}), "Committed changelist 3"));
    ASSERT_TRUE(run_until([&] { return head() == 3 && is_settled(); })) << session_log();
    ASSERT_NE(vesk_client_queue_get(client, client->workspace->project_id, client->workspace->branch_id, 3u), 0u);
    ASSERT_TRUE(run_until([&] {
        Vesk_Workspace_File *hero = node("art/hero.png");
        return client->workspace->current_cl_id == 3 && is_settled() && hero &&
               hero->state == Vesk_Workspace_File_State::IDLE;
    })) << session_log();
    EXPECT_FALSE(node("art/Hero.png"));
    EXPECT_EQ(node("art/hero.png")->transient_data.status, Vesk_Workspace_File_Status::NONE);
    EXPECT_EQ(read_file(alice.workspace + "/art/hero.png"), "hero\n");
    for (const Vesk_Workspace_Changelist &ws_cl : client->workspace->ws_changelists)
        EXPECT_TRUE(ws_cl.files.empty()) << ws_cl.id;
}
