// What a revert ends besides the files' contents: the conflict of a file left without local change
// (at once when nothing is fetched for it), and the lock the client took for the change by itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Client_Revert_Helpers.h"
#include "base/Vesk_Temporary_Storage.h"
#include "client/Vesk_Client_Revert.h"
#include "workspace/Vesk_Path_Rules.h"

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

// ---- Locks ---------------------------------------------------------------------------------------

namespace {

// cl 1 adds notes.txt (1) and level.png (2); the lock rules cover ".png" files. Both files stand
// unchanged in a changelist, each held there by a lock of Ada's.
struct Locked_Files {
    Vesk_Workspace_File *manual = nullptr;     // notes.txt: a lock Ada asked for herself
    Vesk_Workspace_File *automatic = nullptr;  // level.png: the client asked it for her change
    int64_t ws_cl_id = 0;
};

Locked_Files build_locked_files(Test_Session &s) {
    Vesk_Project *p = s.repo.add_project("game");
    Repo::add_branch(p, "main", 0);
    s.repo.commit(p, 1, {{1, "notes.txt"}, {2, "level.png"}},
                  {change(1, 1, 10, Vesk_Asset_Change_Type::ADD), change(2, 1, 20, Vesk_Asset_Change_Type::ADD)});
    s.take_replica();
    s.bind(1, 1);
    s.ws->current_cl_id = 1;
    vesk_user_db_add(s.client->user_db, {{1, Vesk_User_Role::NORMAL, "ada@example.com", "ada", 0}});
    vesk_path_match_entries_parse("*.png\n", s.ws->ws_file_db.lock_entries);
    write_file(s.path("notes.txt"), "as committed");
    write_file(s.path("level.png"), "as committed");
    Locked_Files files;
    files.manual = s.node("notes.txt", 1, Status::NONE);
    files.automatic = s.node("level.png", 2, Status::NONE);
    for (Vesk_Workspace_File *n : {files.manual, files.automatic})
        n->transient_data.lock_flags = LOCK_LOCAL | LOCK_OWNER;
    files.ws_cl_id = s.put_in_changelist({files.manual, files.automatic});
    return files;
}

// The asset ids of every unlock request the session holds for sending.
std::vector<uint32_t> unlocks_asked(Test_Session &s) {
    std::vector<uint32_t> asset_ids;
    for (const Vesk_Command_Request &request : s.client->requests.entries)
        if (request.type == Vesk_Command_Type::UNLOCK_ASSETS)
            asset_ids.insert(asset_ids.end(), request.data.unlock_assets.asset_ids.begin(),
                             request.data.unlock_assets.asset_ids.end());
    return asset_ids;
}

}  // namespace

// A revert gives up the locks the client took by itself; one the user asked for goes only when the
// revert is told to unlock.
TEST(Client_Revert_Records, RevertGivesUpAutomaticLocksAndOthersOnlyWhenAsked) {
    struct Case {
        const char *name;
        bool whole_changelist;
        bool unlock;
        std::vector<uint32_t> unlocked;
    };
    const Case cases[] = {
        {"files", false, false, {2}},
        {"files, unlock", false, true, {1, 2}},
        {"whole changelist", true, false, {2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Test_Session s;
        Locked_Files files = build_locked_files(s);
        Log_Capture log;
        if (c.whole_changelist) {
            vesk_client_revert_local_changes(s.client, files.ws_cl_id);
            EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Reverting local changes..."));
        } else {
            std::vector<Vesk_Workspace_File *> reverted = {files.manual, files.automatic};
            vesk_client_revert(s.client, reverted, c.unlock);
        }
        EXPECT_EQ(unlocks_asked(s), c.unlocked);
        vesk_temporary_storage_reset();
    }
}

// A file the revert leaves alone (changed on disk since it was scanned) keeps its lock.
TEST(Client_Revert_Records, AFileLeftAloneKeepsItsAutomaticLock) {
    Test_Session s;
    Locked_Files files = build_locked_files(s);
    files.automatic->transient_data.status = Status::MOD;
    write_file(s.path("level.png"), "changed since the scan, and longer");
    Log_Capture log;
    vesk_client_revert_local_changes(s.client, files.ws_cl_id);
    std::vector<Vesk_Workspace_File *> reverted = {files.automatic};
    vesk_client_revert(s.client, reverted, false);
    EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "Not reverting " + s.path("level.png") +
                                                  ": it changed on disk since it was last scanned"));
    EXPECT_TRUE(unlocks_asked(s).empty());
    EXPECT_EQ(files.automatic->transient_data.lock_flags, LOCK_LOCAL | LOCK_OWNER);
    vesk_temporary_storage_reset();
}
