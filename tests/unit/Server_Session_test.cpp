// The server's session of one connection: what counts as idle, the releases of its records of work
// in progress, cancelling its get, and the teardown that rolls its work back and releases it all
// (the leak check of the test run catches anything left open or allocated).
#include <gtest/gtest.h>

#include <cstdio>

#include "Tls_Test_Helpers.h"
#include "server/Vesk_Server.h"
#include "server/Vesk_Server_Session.h"

namespace {

// Destroys the connection before the session, because the pointer to it is read out of the
// session. It calls none of the release functions for shelves, removals or the get, so a test that
// opens files in the session has to end that work itself before the pointer goes out of scope.
struct Session_Deleter {
    void operator()(Vesk_Server_Session *session) const {
        vesk_connection_destroy(session->connection);
        delete session;
    }
};
using Session_Ptr = std::unique_ptr<Vesk_Server_Session, Session_Deleter>;

// The id is set before the session is created. It is the number the tests look for in the log: id
// 7 gives the prefix "[conn:7]".
Session_Ptr make_session(uint64_t connection_id) {
    Vesk_Connection *connection = vesk_connection_create();
    connection->id = connection_id;
    return Session_Ptr(vesk_server_session_create(connection));
}

// A get in the middle of its download: a stream open in its reader and planned transfers.
void start_get(Vesk_Server_Get &get) {
    get.state = Vesk_Changelist_Get_State::DOWNLOADING;
    get.project_id = 1;
    get.branch_id = 2;
    // The cancel message is built from this pair: {12, 3} is logged as "changelist 12 revision 3".
    get.shelf_id = {12, 3};
    // A real open file, so a release that forgets to close it leaves a handle behind. The file
    // removes itself once closed.
    get.reader.chunk_file = tmpfile();
    get.reader.chunk = 0;
    get.reader.shelf_id = {12, 3};
    get.transfers.resize(3);
    get.named_assets.emplace(12, 3, 5);
    get.index_sent = 1;
}

}  // namespace

// One kind of work is switched on at a time and taken back before the next, so a failed
// expectation points at a single cause.
TEST(Server_Session, IdleCountsShelvesSyncsAndTheGetButNotShelfRemovals) {
    Session_Ptr session = make_session(7);
    EXPECT_EQ(session->get.state, Vesk_Changelist_Get_State::NONE);
    EXPECT_EQ(session->get.reader.chunk_file, nullptr);
    EXPECT_TRUE(vesk_server_session_is_idle(*session));

    // A removal waits on the client's next part, not on the server.
    session->shelf_removes.push_back(Vesk_Shelf_Remove{.uid = 1, .asset_ids = {1, 2}});
    EXPECT_TRUE(vesk_server_session_is_idle(*session));
    session->get.state = Vesk_Changelist_Get_State::DOWNLOADING;
    EXPECT_FALSE(vesk_server_session_is_idle(*session));
    session->get.state = Vesk_Changelist_Get_State::NONE;
    session->sync_cls.push_back(Vesk_Sync_Changelist{});
    EXPECT_FALSE(vesk_server_session_is_idle(*session));
    session->sync_cls.clear();
    session->shelves.emplace_back();
    EXPECT_FALSE(vesk_server_session_is_idle(*session));
    session->shelves.clear();
    // The removal added at the start is still in its list here, so this also shows that a waiting
    // removal leaves the session idle after the other work has ended.
    EXPECT_TRUE(vesk_server_session_is_idle(*session));
}

// The numbers 4 and 9 sit at positions 0 and 1, so a lookup by position would not find 9. An
// unknown number such as 5 gives null, which callers have to check before use.
TEST(Server_Session, ShelveIsFoundByTheClientsNumber) {
    Session_Ptr session = make_session(7);
    session->shelves.emplace_back().id = 4;
    session->shelves.emplace_back().id = 9;
    ASSERT_NE(vesk_server_session_get_shelve(*session, 9), nullptr);
    EXPECT_EQ(vesk_server_session_get_shelve(*session, 9)->id, 9u);
    EXPECT_EQ(vesk_server_session_get_shelve(*session, 5), nullptr);
}

TEST(Server_Session, RecordsFreeSafelyInAnyStepAndTwice) {
    // A record in its initial state owns nothing, and freeing it must leave the null file pointer
    // alone, since closing a null file is undefined.
    Vesk_Server_Shelve never_opened;
    vesk_server_shelve_free(never_opened);
    vesk_server_shelve_free(never_opened);
    EXPECT_EQ(never_opened.writer.file, nullptr);

    // Fills the lists, maps, strings, file and compression buffers together, so one call has to
    // release them all. The two allocations are asserted because the checks below mean nothing
    // without them.
    Vesk_Server_Shelve shelve;
    shelve.assets_to_revert = {1, 2, 3};
    shelve.writer.file = tmpfile();
    shelve.writer.manifest.entries.resize(4);
    shelve.cl_revision.comment = "wip";
    shelve.merges[3] = Vesk_Merge_Type::CHERRY_PICK;
    shelve.changes_to_copy[5].merges.push_back({9, Vesk_Merge_Type::FULL});
    ASSERT_TRUE(vesk_compressor_alloc(64, 4, &shelve.compressor));
    ASSERT_TRUE(vesk_decompressor_alloc(64, 4, &shelve.decompressor));
    vesk_server_shelve_free(shelve);
    EXPECT_EQ(shelve.writer.file, nullptr);
    EXPECT_TRUE(shelve.assets_to_revert.empty() && shelve.writer.manifest.entries.empty());
    EXPECT_TRUE(shelve.cl_revision.comment.empty() && shelve.merges.empty() && shelve.changes_to_copy.empty());
    EXPECT_TRUE(shelve.compressor.ring_buffer.empty());
    // The second call works because the first one reset the file pointer to null and emptied the
    // containers. A pointer left in place would be closed twice here.
    vesk_server_shelve_free(shelve);

    Vesk_Shelf_Remove remove{.uid = 1, .asset_ids = {5, 6}};
    vesk_shelf_remove_in_progress_free(remove);
    EXPECT_TRUE(remove.asset_ids.empty());

    Vesk_Server_Get get;
    start_get(get);
    vesk_server_get_free(get);
    EXPECT_EQ(get.state, Vesk_Changelist_Get_State::NONE);
    EXPECT_EQ(get.reader.chunk_file, nullptr);
    EXPECT_TRUE(get.transfers.empty() && get.named_assets.empty());
    vesk_server_get_free(get);
}

TEST(Server_Session, GetCancelLogsOnlyAGetInProgress) {
    Session_Ptr session = make_session(7);
    {
        // The inner block ends this capture before the next one starts, so the silent cancel and
        // the logged one are counted apart.
        vesk_test::Log_Capture log;
        vesk_server_get_cancel(*session);
        EXPECT_TRUE(log.lines.empty()) << log.all();
    }
    start_get(session->get);
    vesk_test::Log_Capture log;
    vesk_server_get_cancel(*session);
    EXPECT_EQ(log.count(Vesk_Log_Level::WARN, "[conn:7] Cancelling the get of changelist 12 revision 3"), 1) << log.all();
    EXPECT_EQ(session->get.state, Vesk_Changelist_Get_State::NONE);
    EXPECT_EQ(session->get.reader.chunk_file, nullptr);
    EXPECT_TRUE(session->get.transfers.empty());
}

// The teardown of a session whose project is gone still ends every piece of work and releases all.
TEST(Server_Session, TeardownEndsEveryPieceOfWorkAndReleasesIt) {
    // No project is added to this server, so the project_id 1 used below has nothing in it to
    // match.
    Vesk_Server server;
    Session_Ptr owned = make_session(7);
    Vesk_Server_Session *session = owned.release();  // the teardown deletes it

    Vesk_Server_Shelve &shelve = session->shelves.emplace_back();
    shelve.id = 8;
    shelve.project_id = 1;
    shelve.cl_id = 21;
    shelve.transfers.resize(2);
    shelve.writer.file = tmpfile();
    ASSERT_TRUE(vesk_compressor_alloc(64, 4, &shelve.compressor));
    ASSERT_TRUE(vesk_decompressor_alloc(64, 4, &shelve.decompressor));
    shelve.changes_to_copy[5].merges.push_back({9, Vesk_Merge_Type::FULL});
    // Added after the last write through the reference shelve, so that reference need not survive
    // the growth of the list. This shelve has nothing but its number, and its abort is still
    // logged.
    session->shelves.emplace_back().id = 10;
    session->shelf_removes.push_back(Vesk_Shelf_Remove{.uid = 2, .project_id = 1, .cl_id = 22, .asset_ids = {4}});
    session->sync_cls.push_back(Vesk_Sync_Changelist{.uid = 3});
    start_get(session->get);

    vesk_test::Log_Capture log;
    // Deletes the session, so from here on the pointer dangles and the captured log is what
    // remains to check.
    vesk_server_destroy_session(server, session);
    EXPECT_EQ(log.count(Vesk_Log_Level::ERROR, "[conn:7] Shelve with id 8 aborted"), 1) << log.all();
    EXPECT_EQ(log.count(Vesk_Log_Level::ERROR, "[conn:7] Shelve with id 10 aborted"), 1) << log.all();
    EXPECT_EQ(log.count_containing("Aborting removal of assets from shelf"), 1) << log.all();
    EXPECT_EQ(log.count(Vesk_Log_Level::WARN, "[conn:7] Cancelling the get of changelist 12 revision 3"), 1) << log.all();
}
