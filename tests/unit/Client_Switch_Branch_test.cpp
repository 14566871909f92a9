// The branch switch on a real workspace folder: the configuration's ids and the changelist chosen
// on the new branch, "ws_files.db" gone, the new branch's merge and conflict records loaded, the
// file tree's knowledge cleared, local files and changelists untouched, and the refusals that
// leave the workspace as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Client_Revert_Helpers.h"
#include "base/Vesk_Temporary_Storage.h"
#include "client/Vesk_Client_Switch_Branch.h"

using namespace revert_test;

namespace {

using Status = Vesk_Workspace_File_Status;

// Project 1 "game": branch 1 "main" with cls 1 (adds a.txt, asset 1) and 2 (modifies it), branch 2
// "dev" rooted at cl 2 with cl 3 (adds dev.txt, asset 2), then cl 4 on main (adds main.txt, asset
// 3). Project 2 "tools": branch 1 "main", empty. The workspace stands on game:main at cl 4, with
// a changelist of its own committed beyond it.
void build(Test_Session &s) {
    Vesk_Project *game = s.repo.add_project("game");
    Repo::add_branch(game, "main", 0);
    s.repo.commit(game, 1, {{1, "a.txt"}}, {change(1, 1, 10, Vesk_Asset_Change_Type::ADD)});
    s.repo.commit(game, 1, {}, {change(1, 2, 11)});
    Repo::add_branch(game, "dev", 2);
    s.repo.commit(game, 2, {{2, "dev.txt"}}, {change(2, 1, 5, Vesk_Asset_Change_Type::ADD)});
    s.repo.commit(game, 1, {{3, "main.txt"}}, {change(3, 1, 5, Vesk_Asset_Change_Type::ADD)});
    Vesk_Project *tools = s.repo.add_project("tools");
    Repo::add_branch(tools, "main", 0);
    s.take_replica();
    s.bind(1, 1);
    s.ws->current_cl_id = 4;
    s.ws->committed_cl_ids = {4};
    ASSERT_TRUE(vesk_workspace_save(s.ws));
    write_file(s.path(".vesk/ws_files.db"), "cached checksums");
    write_file(s.path("a.txt"), "local edit");
    write_file(s.path("main.txt"), "main");
}

std::string branch_folder(Test_Session &s, uint32_t project_id, uint32_t branch_id) {
    return s.path(".vesk/" + std::to_string(project_id) + "/" + std::to_string(branch_id) + "/");
}

}  // namespace

TEST(Client_Switch_Branch, MovesTheWorkspaceToTheNewBranch) {
    struct Case {
        const char *what;
        uint32_t project_id, branch_id;
        uint32_t current_cl_id;  // expected
        bool keeps_main_txt_asset;
    };
    const Case cases[] = {
        {"another branch of the project: the closest changelist", 1, 2, 2, false},
        {"a branch of another project: no changelist", 2, 1, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Test_Session s;
        build(s);
        Vesk_Workspace_File *a = s.node("a.txt", 1, Status::MOD);
        Vesk_Workspace_File *main_only = s.node("main.txt", 3, Status::NONE);
        a->transient_data.lock_flags = LOCK_LOCAL | LOCK_OWNER;
        int64_t ws_cl_id = vesk_workspace_create_changelist(s.ws, true)->id;
        vesk_workspace_add_file_to_changelist(s.ws, a, ws_cl_id);
        vesk_ws_file_db_store_cached_data(s.ws->ws_file_db, 0, "old.txt", Vesk_Workspace_File_Cached_Data{});
        vesk_ws_file_db_store_cached_data(s.ws->ws_file_db, 1, "", Vesk_Workspace_File_Cached_Data{});

        // The new branch's folder holds records of its own.
        std::string folder = branch_folder(s, c.project_id, c.branch_id);
        Vesk_Merge_Db merges;
        vesk_merge_db_add(merges, 1, Vesk_Merge{3, Vesk_Merge_Type::FULL});
        ASSERT_TRUE(vesk_merge_db_save(merges, folder));
        Vesk_Conflict_Db conflicts;
        Vesk_Conflict conflict;
        conflict.asset_id = 1;
        conflict.remote_shelf_id = {3, 1};
        conflict.state = Vesk_Conflict_State::NEEDS_RESOLVING;
        conflicts.conflicts[1] = conflict;
        conflicts.has_changes = true;
        ASSERT_TRUE(vesk_conflict_db_save(conflicts, folder));

        Log_Capture log;
        vesk_client_switch_branch(s.client, c.project_id, c.branch_id, false);
        EXPECT_EQ(log.count(Vesk_Log_Level::ERROR), 0);
        EXPECT_EQ(s.ws->project_id, c.project_id);
        EXPECT_EQ(s.ws->branch_id, c.branch_id);
        EXPECT_EQ(s.ws->current_cl_id, c.current_cl_id);
        EXPECT_TRUE(s.ws->committed_cl_ids.empty());
        EXPECT_EQ(s.ws->branch_path, folder);
        EXPECT_EQ(s.ws->temp_path, folder + "temp/");

        // Stored: a session opened later finds the new branch.
        Vesk_Workspace reread;
        std::string host, port, email;
        reread.path = s.folder.path;
        reread.host = host;
        reread.port = port;
        reread.email = email;
        bool is_refused = false;
        EXPECT_TRUE(vesk_workspace_load(&reread, VESK_APP_VERSION, is_refused));
        EXPECT_EQ(reread.project_id, c.project_id);
        EXPECT_EQ(reread.branch_id, c.branch_id);
        EXPECT_EQ(reread.current_cl_id, c.current_cl_id);
        EXPECT_TRUE(reread.committed_cl_ids.empty());

        // The cached facts of the old branch are gone, so every file is hashed again.
        EXPECT_FALSE(repo_test::file_exists(s.path(".vesk/ws_files.db")));
        EXPECT_TRUE(s.ws->ws_file_db.cl_assets_data.empty());
        EXPECT_TRUE(s.ws->ws_file_db.untracked_assets_data.empty());
        // The tree forgets statuses and locks, and the assets the new branch does not have.
        EXPECT_EQ(a->transient_data.status, Status::NONE);
        EXPECT_EQ(a->transient_data.lock_flags, 0);
        EXPECT_EQ(a->db_fs_data.asset_id, c.project_id == 1 ? 1u : 0u);
        EXPECT_EQ(main_only->db_fs_data.asset_id, c.keeps_main_txt_asset ? 3u : 0u);
        // The new branch's records.
        EXPECT_EQ(s.ws->merge_db.merges.size(), 1u);
        EXPECT_EQ(s.ws->conflict_db.conflicts.size(), 1u);
        // Local files and changelists as they were.
        EXPECT_EQ(read_file(s.path("a.txt")), "local edit");
        EXPECT_EQ(read_file(s.path("main.txt")), "main");
        ASSERT_NE(vesk_workspace_get_changelist(s.ws, ws_cl_id), nullptr);
        EXPECT_EQ(vesk_workspace_get_changelist(s.ws, ws_cl_id)->files.size(), 1u);
        // Without a watcher nothing is asked of the reconcile.
        EXPECT_EQ(s.client->reconcile_request.type, Vesk_Reconcile_Type::NONE);
        EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, c.project_id == 1 ? "Switched branch. Current branch game:dev"
                                                                     : "Switched branch. Current branch tools:main"));
    }
    vesk_temporary_storage_reset();
}

TEST(Client_Switch_Branch, RefusalsLeaveTheWorkspaceAsItWas) {
    struct Case {
        const char *what;
        uint32_t project_id, branch_id;
        bool is_getting;
        Vesk_Log_Level level;
        std::string line;  // empty: only the level is checked
    };
    const Case cases[] = {
        {"no project", 0, 1, false, Vesk_Log_Level::ERROR, "Trying to switch to project 0 and branch 1"},
        {"no branch", 1, 0, false, Vesk_Log_Level::ERROR, "Trying to switch to project 1 and branch 0"},
        {"the present branch", 1, 1, false, Vesk_Log_Level::INFO,
         "Trying to switch to branch main from project game, but we're already on it."},
        {"a branch the replica does not know", 1, 9, false, Vesk_Log_Level::ERROR, ""},
        {"a project the replica does not know", 7, 1, false, Vesk_Log_Level::ERROR, ""},
        {"while a get is running", 1, 2, true, Vesk_Log_Level::ERROR, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Test_Session s;
        build(s);
        Vesk_Workspace_File *a = s.node("a.txt", 1, Status::MOD);
        std::string cfg = read_file(s.path(".vesk/workspace.cfg"));
        if (c.is_getting) s.client->state = Vesk_Client_State::GETTING;

        Log_Capture log;
        vesk_client_switch_branch(s.client, c.project_id, c.branch_id, true);
        if (!c.line.empty()) {
            EXPECT_TRUE(log.has(c.level, c.line));
        } else {
            EXPECT_EQ(log.count(c.level), 1);
        }
        EXPECT_EQ(s.ws->project_id, 1u);
        EXPECT_EQ(s.ws->branch_id, 1u);
        EXPECT_EQ(s.ws->current_cl_id, 4u);
        EXPECT_EQ(s.ws->committed_cl_ids, std::vector<uint32_t>{4});
        EXPECT_EQ(s.ws->branch_path, branch_folder(s, 1, 1));
        EXPECT_EQ(read_file(s.path(".vesk/workspace.cfg")), cfg);
        EXPECT_EQ(read_file(s.path(".vesk/ws_files.db")), "cached checksums");
        EXPECT_EQ(a->transient_data.status, Status::MOD);
        s.client->state = Vesk_Client_State::IDLE;
    }
    vesk_temporary_storage_reset();
}
