// Whole rounds through the real server: files shelved with the shelve requests and uploads, then
// committed (under their own id, or under a new id once another commit overtook them), files taken
// out of a shelf before its commit, and the branch's history and stored contents read back from
// the server folder afterwards.
#include "Server_Commit_Helpers.h"
#include "Server_Shelve_Helpers.h"

using commit_test::commit_request;
using commit_test::Reloaded;
using commit_test::shelf_remove_request;
using server_test::Shelve_File;
using server_test::Shelve_Options;
using server_test::Shelve_Result;
using server_test::Test_Client;

namespace {

class Server_Commit_Shelve_Test : public server_test::Shelve_Server_Fixture {};

const Vesk_Asset_Change_Type MOD = Vesk_Asset_Change_Type::MOD;

}  // namespace

TEST_F(Server_Commit_Shelve_Test, ShelvedThenCommittedFilesMakeTheBranchHistory) {
    start_server();
    Test_Client admin, normal;
    login(admin);
    login(normal, server_test::NORMAL_EMAIL, 43);

    const std::string rock_1 = store_test::content_of(200000, 1), rock_2 = store_test::content_of(150000, 2),
                      readme = "read me\n";
    Shelve_Options with_folders;
    with_folders.new_folders = {"Art/", "Docs/"};
    Shelve_Result first = server_test::shelve_files(admin, {{"Art/Rock.png", rock_1}, {"Docs/readme.txt", readme}}, with_folders);
    ASSERT_TRUE(first.ok()) << (int)first.error;
    Vesk_Command_Response response = admin.call(commit_request(first.cl_id, first.cl_revision));
    ASSERT_EQ(response.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(response.data.commit.cl_id, first.cl_id);
    Vesk_Notification notification;
    ASSERT_TRUE(normal.receive_notification(Vesk_Notification_Type::CL_COMMITTED, notification));
    EXPECT_EQ(notification.data.cl_committed.cl_id, first.cl_id);

    // The next change of the file builds on revision 1; one built on nothing is behind.
    Shelve_Result second = server_test::shelve_files(admin, {{"Art/Rock.png", rock_2, MOD, 2}});
    ASSERT_TRUE(second.ok());
    Shelve_Result behind = server_test::shelve_files(normal, {{"Art/Rock.png", "mine", MOD, 1}});
    ASSERT_TRUE(behind.ok());
    EXPECT_EQ(normal.call(commit_request(behind.cl_id, behind.cl_revision)).error,
              Vesk_Command_Error::COMMIT_NEEDS_TO_GET_LATEST);
    response = admin.call(commit_request(second.cl_id, second.cl_revision));
    ASSERT_EQ(response.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(response.data.commit.cl_id, second.cl_id);
    stop(*processes.back());

    Reloaded r(folder);
    ASSERT_TRUE(r.loaded);
    const uint32_t rock_id = first.asset_ids[0];
    EXPECT_EQ(second.asset_ids[0], rock_id);
    const Vesk_Asset *rock = r.asset(1, rock_id);
    ASSERT_NE(rock, nullptr);
    ASSERT_EQ(rock->revisions.size(), 2u);
    EXPECT_EQ(rock->revisions[0], (Vesk_Asset_Revision{first.cl_id, first.cl_revision, (int64_t)rock_1.size(),
                                                       server_test::file_checksum(rock_1), false}));
    EXPECT_EQ(rock->revisions[1], (Vesk_Asset_Revision{second.cl_id, second.cl_revision, (int64_t)rock_2.size(),
                                                       server_test::file_checksum(rock_2), false}));
    ASSERT_FALSE(rock->names.empty());
    EXPECT_NE(r.asset(1, first.asset_ids[1]), nullptr);
    EXPECT_EQ(r.branch(1)->info.head_cl_id, second.cl_id);
    EXPECT_EQ(r.cl(behind.cl_id)->state, Vesk_Changelist_State::SHELVED);
    EXPECT_TRUE(r.every_commit_passes());
}

TEST_F(Server_Commit_Shelve_Test, OvertakenShelfIsCommittedUnderANewIdWithItsContent) {
    start_server();
    Test_Client admin, manager;
    login(admin);
    login(manager, server_test::MANAGER_EMAIL, 44);

    const std::string tree = store_test::content_of(300000, 5), sky = store_test::content_of(1000, 6);
    Shelve_Options with_folder;
    with_folder.new_folders = {"Art/"};
    Shelve_Result overtaken = server_test::shelve_files(admin, {{"Art/Tree.png", tree}, {"Art/Old.png", "old"}}, with_folder);
    ASSERT_TRUE(overtaken.ok());
    // Taken out before the commit: only what is left gets committed.
    Vesk_Command_Response removed =
        admin.call(shelf_remove_request(9, overtaken.cl_id, 1, {overtaken.asset_ids[1]}));
    ASSERT_EQ(removed.error, Vesk_Command_Error::NONE);
    ASSERT_EQ(removed.data.shelf_remove.cl_revision, overtaken.cl_revision + 1);

    Shelve_Result quick = server_test::shelve_files(manager, {{"Sky.png", sky}});
    ASSERT_TRUE(quick.ok());
    ASSERT_EQ(manager.call(commit_request(quick.cl_id, quick.cl_revision)).error, Vesk_Command_Error::NONE);

    Vesk_Command_Response response = admin.call(commit_request(overtaken.cl_id, removed.data.shelf_remove.cl_revision));
    ASSERT_EQ(response.error, Vesk_Command_Error::NONE);
    const uint32_t n = response.data.commit.cl_id;
    EXPECT_GT(n, quick.cl_id);
    Vesk_Notification notification;
    ASSERT_TRUE(manager.receive_notification(Vesk_Notification_Type::CL_COMMITTED, notification));
    EXPECT_EQ(notification.data.cl_committed.cl_id, n);
    stop(*processes.back());

    Reloaded r(folder);
    ASSERT_TRUE(r.loaded);
    EXPECT_EQ(r.cl(overtaken.cl_id)->state, Vesk_Changelist_State::COMMITTED_LATER);
    EXPECT_EQ(r.cl(overtaken.cl_id)->linked_id, n);
    EXPECT_EQ(r.cl(n)->state, Vesk_Changelist_State::COMMITTED);
    EXPECT_EQ(r.cl(n)->linked_id, overtaken.cl_id);
    EXPECT_EQ(r.cl(n)->owner, 1u);
    server_test::Stored_Shelf stored = server_test::read_stored_shelf(folder, 1, n, 1);
    std::string content;
    ASSERT_TRUE(server_test::read_stored_content(stored, overtaken.asset_ids[0], content));
    EXPECT_EQ(content, tree);
    EXPECT_EQ(r.asset(1, overtaken.asset_ids[1]) == nullptr || r.asset(1, overtaken.asset_ids[1])->revisions.empty(), true);
    const Vesk_Asset *tree_asset = r.asset(1, overtaken.asset_ids[0]);
    ASSERT_NE(tree_asset, nullptr);
    ASSERT_EQ(tree_asset->revisions.size(), 1u);
    EXPECT_EQ(tree_asset->revisions[0].cl_id, n);
    EXPECT_EQ(r.project()->cl_db.head_cl_id, n);
    EXPECT_TRUE(r.every_commit_passes());
}
