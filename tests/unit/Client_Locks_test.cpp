// Lock lists received by the client before the workspace's tree is first built: the changelists
// are not loaded yet, so the list that comes with the login must leave their file alone and only
// update the branch's lock table.
#include "Client_Admin_Helpers.h"
#include "client/Vesk_Client_Shelve.h"

using namespace client_admin_test;

TEST(Client_Locks, The_Lock_List_Before_The_First_Build_Leaves_The_Changelists_File_Alone) {
    Client_App app_record;
    Test_Session s;
    seed_replica(s);
    s.bind(1, 1);
    s.log_in(1);
    Vesk_Workspace *ws = s.client->workspace.get();
    ASSERT_EQ(ws->ws_file_db.root, nullptr);
    ASSERT_TRUE(vesk_create_directory_recursive(ws->branch_path));
    Vesk_Workspace_Changelist_Save save;
    save.id = 1;
    save.comment = "half-way through the level";
    save.file_paths = {"maps/level.map", "readme.txt"};
    ASSERT_TRUE(vesk_ws_cl_db_save({save}, ws->branch_path));
    const std::string path = ws->branch_path + "ws_changelists.db";
    const std::string before = read_file(path);

    // Two locks, one of them ours, as the login's lock list brings them.
    std::vector<Vesk_Lock> locks = {{7, 1, {}}, {8, 2, {}}};
    vesk_client_set_locks(s.client, locks, true, false, false);

    EXPECT_EQ(read_file(path), before);
    std::vector<Vesk_Workspace_Changelist_Save> loaded;
    ASSERT_TRUE(vesk_ws_cl_db_load(loaded, ws->branch_path));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], save);
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(s.client, project);
    ASSERT_NE(branch, nullptr);
    EXPECT_EQ(branch->lock_db.locks.size(), 2u);
}
