// An incoming deletion of a folder, through the client's get against the real `vesk server`: the
// locally changed files below it stay with a conflict of a remote deletion each, whether the tree
// knew of the change when the get was planned or the file changed while the get ran; the rest of
// the folder goes.
#include "Get_Test_Helpers.h"
#include "Test_App.h"

namespace {

class Client_Get_Folder_Deletion_Test : public commit_test::Prepared_Server_Test {
  protected:
    repo_test::Tick_Start tick;
};

}  // namespace

TEST_F(Client_Get_Folder_Deletion_Test, ChangedFilesBelowADeletedFolderStayWithConflicts) {
    uint32_t base_cl = 0, deleting_cl = 0;
    {
        commit_test::Server_Folder f(folder);
        get_test::History h(f);
        base_cl = h.commit({{"level/a.txt", "a"}, {"level/b.txt", "b"}, {"level/sub/c.txt", "c"}, {"level/sub/d.txt", "d"}});
        deleting_cl = h.commit({{"level/a.txt", std::nullopt},
                                {"level/b.txt", std::nullopt},
                                {"level/sub/c.txt", std::nullopt},
                                {"level/sub/d.txt", std::nullopt},
                                {"level/sub/", std::nullopt},
                                {"level/", std::nullopt}});
    }
    start_server();
    get_test::Get_Workspace w(port, "admin@example.com", 41);
    w.sync_replica(folder);
    ASSERT_TRUE(w.get_cl(base_cl));
    auto id_of = [&](const char *path) { return vesk_project_get_asset_id(w.project(), path, true); };

    // a.txt edited before the get; c.txt edited after it was planned, before the copy.
    repo_test::write_file(w.path + "level/a.txt", "a, edited");
    w.scan();
    vesk_client_get(w.client, deleting_cl, true);
    ASSERT_NE(w.get().state, Vesk_Changelist_Get_State::NONE);
    repo_test::write_file(w.path + "level/sub/c.txt", "c, edited during the get");
    ASSERT_TRUE(w.pump());

    EXPECT_EQ(w.ws()->current_cl_id, deleting_cl);
    EXPECT_EQ(get_test::workspace_files(w.path), (std::map<std::string, std::string>{
                                                      {"level/a.txt", "a, edited"},
                                                      {"level/sub/c.txt", "c, edited during the get"},
                                                  }));
    for (const char *path : {"level/a.txt", "level/sub/c.txt"}) {
        SCOPED_TRACE(path);
        Vesk_Conflict *conflict = vesk_conflict_db_get(w.ws()->conflict_db, id_of(path));
        ASSERT_NE(conflict, nullptr);
        EXPECT_EQ(conflict->state, Vesk_Conflict_State::NEEDS_RESOLVING);
        EXPECT_TRUE(conflict->remote_deleted);
    }
    for (const char *path : {"level/b.txt", "level/sub/d.txt"})
        EXPECT_EQ(vesk_conflict_db_get(w.ws()->conflict_db, id_of(path)), nullptr) << path;
    stop_server();
}
