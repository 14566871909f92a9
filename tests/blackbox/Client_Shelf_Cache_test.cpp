// The shelf cache of workspace changelists (the files a changelist's shelved revision changes that
// the changelist no longer holds, which the GUI shows beside its files) kept up to date by the
// client itself, through the real client code against the real `vesk server`: at the end of an
// unshelve, at the end of a reconcile, and after a removal from a shelf once its new revision is
// synced.
#include "Client_Shelve_Helpers.h"
#include "Get_Test_Helpers.h"
#include "Test_App.h"
#include "workspace/Vesk_Workspace_Temp.h"

namespace {

using Ids = std::vector<uint32_t>;

// The cache's ids, or {0} when it was never built (an id no asset has).
Ids cached_ids(const Vesk_Workspace_Changelist *ws_cl) {
    if (!ws_cl->ui.shelf_cache) return {0};
    return ws_cl->ui.shelf_cache->missing_asset_ids;
}

class Client_Shelf_Cache_Get_Test : public commit_test::Prepared_Server_Test {
  protected:
    repo_test::Tick_Start tick;
};

class Client_Shelf_Cache_Shelve_Test : public server_test::Shelve_Server_Fixture {
  protected:
    vesk_test::Log_Capture log;
};

// Runs a full reconcile of the session's workspace from start to end.
void reconcile_fully(Vesk_Client *client) {
    client->reconcile_request.type = Vesk_Reconcile_Type::FULL;
    vesk_tick_set_budget(vesk_app_clock_now(), 1e9);
    vesk_client_reconcile(client);
    for (int64_t steps = 0; client->state == Vesk_Client_State::RECONCILING && steps < 100000; steps++) {
        vesk_tick_set_budget(vesk_app_clock_now(), 1e9);
        vesk_client_handle_reconcile(client);
    }
    ASSERT_EQ(client->state, Vesk_Client_State::IDLE);
}

}  // namespace

// Someone's shelf changes x, y and z. An unshelve of x alone puts x into the shelf's changelist:
// its cache holds y and z. x's bytes put back as committed leave the changelist at the next
// reconcile: its cache then holds all three.
TEST_F(Client_Shelf_Cache_Get_Test, UnshelveAndReconcileRebuildTheShelfCache) {
    uint32_t base_cl = 0, shelf_cl = 0;
    {
        commit_test::Server_Folder f(folder);
        get_test::History h(f);
        base_cl = h.commit({{"x.txt", "x"}, {"y.txt", "y"}, {"z.txt", "z"}});
        shelf_cl = h.shelve({{"x.txt", "x shelved"}, {"y.txt", "y shelved"}, {"z.txt", "z shelved"}});
    }
    start_server();
    get_test::Get_Workspace w(port, "admin@example.com", 41);
    w.sync_replica(folder);
    ASSERT_TRUE(w.get_cl(base_cl));
    auto id_of = [&](const char *path) { return vesk_project_get_asset_id(w.project(), path, true); };
    const uint32_t x = id_of("x.txt"), y = id_of("y.txt"), z = id_of("z.txt");
    ASSERT_TRUE(x != 0 && y != 0 && z != 0);

    const uint32_t only_x[] = {x};
    vesk_client_unshelve(w.client, {shelf_cl, 1}, {}, only_x);
    ASSERT_TRUE(w.pump());
    EXPECT_EQ(repo_test::read_file(w.path + "x.txt"), "x shelved");
    Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist_with_cl_id(w.ws(), shelf_cl);
    ASSERT_NE(ws_cl, nullptr);
    ASSERT_EQ(ws_cl->files.size(), 1u);
    EXPECT_EQ(ws_cl->files[0]->db_fs_data.asset_id, x);
    EXPECT_EQ(cached_ids(ws_cl), (Ids{y, z}));

    repo_test::write_file(w.path + "x.txt", "x");
    reconcile_fully(w.client);
    ws_cl = vesk_workspace_get_changelist_with_cl_id(w.ws(), shelf_cl);
    ASSERT_NE(ws_cl, nullptr);
    EXPECT_TRUE(ws_cl->files.empty());
    EXPECT_EQ(cached_ids(ws_cl), (Ids{x, y, z}));
    stop_server();
}

// A changelist shelved with x, y and z, of which y and z then moved to another changelist: its
// cache, once built, holds y and z. y removed from the shelf makes a revision without it, and
// once that revision is synced the cache holds z alone.
TEST_F(Client_Shelf_Cache_Shelve_Test, ARemovalFromTheShelfRebuildsItsCache) {
    start_server();
    vesk_test::Test_Session s;
    ASSERT_TRUE(s.open(root + "/ws/", folder, server_test::ADMIN_EMAIL));
    ASSERT_TRUE(s.log_in(port, server_test::ADMIN_EMAIL));
    int64_t ws_cl_id = s.change({{"x.txt", "x"}, {"y.txt", "y"}, {"z.txt", "z"}});
    std::vector<Vesk_Workspace_File *> files = s.ws_cl(ws_cl_id)->files;
    vesk_client_shelve(s.client, s.ws_cl(ws_cl_id), files, {}, nullptr);
    ASSERT_TRUE(s.settle()) << log.all();
    ASSERT_EQ(s.client->state, Vesk_Client_State::IDLE);
    const Vesk_Shelf_Id shelf = s.ws_cl(ws_cl_id)->shelf_id;
    ASSERT_NE(shelf.cl_id, 0u);
    ASSERT_EQ(shelf.cl_revision, 1u);
    const uint32_t y = s.file("y.txt")->db_fs_data.asset_id, z = s.file("z.txt")->db_fs_data.asset_id;

    int64_t other_id = vesk_workspace_create_changelist(s.ws(), false)->id;
    for (const char *path : {"y.txt", "z.txt"})
        vesk_workspace_move_to_changelist(s.ws(), s.ws_cl(other_id), s.file(path));
    // As the GUI does when it shows the changelist.
    vesk_workspace_rebuild_shelf_cache(s.ws(), s.project(), s.ws_cl(ws_cl_id));
    ASSERT_EQ(cached_ids(s.ws_cl(ws_cl_id)), (Ids{y, z}));

    ASSERT_NE(vesk_client_queue_shelf_remove(s.client, "", shelf.cl_id, std::vector<uint32_t>{y}), 0u);
    ASSERT_TRUE(s.run_until([&] {
        vesk_client_process_queued_requests(s.client);
        return s.client->request_queue.requests.empty() && s.client->connection->requests.count == 0 &&
               s.client->requests.entries.empty();
    })) << log.all();
    EXPECT_TRUE(s.errors.empty()) << log.all();
    Vesk_Workspace_Changelist *ws_cl = s.ws_cl(ws_cl_id);
    EXPECT_EQ(ws_cl->shelf_id.cl_revision, 2u);
    EXPECT_EQ(cached_ids(ws_cl), (Ids{z}));
}
