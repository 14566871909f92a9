// What a revert ends besides the files' contents: the conflict of a file left without local change,
// at once when nothing is fetched for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Client_Revert_Helpers.h"
#include "base/Vesk_Temporary_Storage.h"
#include "client/Vesk_Client_Revert.h"

using namespace revert_test;

namespace {

using Status = Vesk_Workspace_File_Status;

// Project "game", branch "main": cl 1 adds a.txt (1), b.txt (2) and c.txt (3). The session
// stands on cl 1.
void build_history(Test_Session &s) {
    Vesk_Project *p = s.repo.add_project("game");
    Repo::add_branch(p, "main", 0);
    s.repo.commit(p, 1, {{1, "a.txt"}, {2, "b.txt"}, {3, "c.txt"}},
                  {change(1, 1, 10, Vesk_Asset_Change_Type::ADD), change(2, 1, 20, Vesk_Asset_Change_Type::ADD),
                   change(3, 1, 30, Vesk_Asset_Change_Type::ADD)});
    s.take_replica();
    s.bind(1, 1);
    s.ws->current_cl_id = 1;
}

bool has_conflict(Test_Session &s, const Vesk_Workspace_File *node) {
    return vesk_conflict_db_get(s.ws->conflict_db, node).state != Vesk_Conflict_State::NONE;
}

}  // namespace

// ---- Conflicts -----------------------------------------------------------------------------------

TEST(Client_Revert_Records, WholeChangelistRevertEndsTheConflictOfAFileWithoutLocalChange) {
    Test_Session s;
    build_history(s);
    write_file(s.path("a.txt"), "as committed");
    write_file(s.path("b.txt"), "local edit");
    Vesk_Workspace_File *unchanged = s.node("a.txt", 1, Status::NONE);
    Vesk_Workspace_File *modified = s.node("b.txt", 2, Status::MOD);
    int64_t ws_cl_id = s.put_in_changelist({unchanged, modified});
    s.add_conflict(unchanged, {2, 1});
    s.add_conflict(modified, {2, 1});

    Log_Capture log;
    vesk_client_revert_local_changes(s.client, ws_cl_id);
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Reverting local changes..."));
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Getting 1 assets..."));
    // Nothing to fetch for the unchanged file: its conflict and its place in the changelist go now.
    EXPECT_FALSE(has_conflict(s, unchanged));
    EXPECT_EQ(unchanged->transient_data.ws_cl_id, 0);
    std::string stored = read_file(s.ws->branch_path + "ws_changelists.db");
    EXPECT_EQ(stored.find("a.txt"), std::string::npos);
    EXPECT_NE(stored.find("b.txt"), std::string::npos);
    // The modified file keeps its conflict until the get has written the workspace's revision.
    EXPECT_TRUE(has_conflict(s, modified));
    Vesk_Conflict_Db loaded;
    ASSERT_TRUE(vesk_conflict_db_load(loaded, s.ws->branch_path));
    EXPECT_EQ(loaded.conflicts.size(), 1u);
    EXPECT_TRUE(loaded.conflicts.count(2));
    vesk_temporary_storage_reset();
}

TEST(Client_Revert_Records, ChangelistHeldOnlyByAConflictIsNoLongerNothingToRevert) {
    Test_Session s;
    build_history(s);
    write_file(s.path("a.txt"), "as committed");
    Vesk_Workspace_File *unchanged = s.node("a.txt", 1, Status::NONE);
    int64_t ws_cl_id = s.put_in_changelist({unchanged});

    // Without a record there is nothing to do; with one, the record is what the revert ends.
    Log_Capture before;
    vesk_client_revert_local_changes(s.client, -1);
    EXPECT_TRUE(before.has(Vesk_Log_Level::INFO, "Reverting local changes: Nothing to revert."));
    s.add_conflict(unchanged, {2, 1});
    Log_Capture log;
    vesk_client_revert_local_changes(s.client, -1);
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Reverting local changes..."));
    EXPECT_FALSE(has_conflict(s, unchanged));
    EXPECT_TRUE(vesk_workspace_get_changelist(s.ws, ws_cl_id)->files.empty());
    EXPECT_EQ(read_file(s.path("a.txt")), "as committed");
    vesk_temporary_storage_reset();
}
