// Revert on real folders: the revision a modified or deleted file gets back (the workspace's own
// commits first), added files and folders deleted without touching what the revert does not
// cover, files that changed since the scan left alone, nothing reached through links, merge and
// conflict records dropped, and the whole-changelist revert's lists.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "Client_Revert_Helpers.h"
#include "base/Vesk_Temporary_Storage.h"
#include "client/Vesk_Client_Revert.h"

using namespace revert_test;

namespace {

using Status = Vesk_Workspace_File_Status;

// Project "game", branch "main": cl 1 adds a.txt (1) and b.txt (2), cls 2 and 3 modify a.txt,
// cl 4 deletes b.txt, cl 5 adds c.txt (3) and d.txt (4).
void build_history(Test_Session &s) {
    Vesk_Project *p = s.repo.add_project("game");
    Repo::add_branch(p, "main", 0);
    s.repo.commit(p, 1, {{1, "a.txt"}, {2, "b.txt"}},
                  {change(1, 1, 10, Vesk_Asset_Change_Type::ADD), change(2, 1, 20, Vesk_Asset_Change_Type::ADD)});
    s.repo.commit(p, 1, {}, {change(1, 2, 11)});
    s.repo.commit(p, 1, {}, {change(1, 3, 12)});
    s.repo.commit(p, 1, {}, {change(2, 2, 0, Vesk_Asset_Change_Type::DEL)});
    s.repo.commit(p, 1, {{3, "c.txt"}, {4, "d.txt"}},
                  {change(3, 1, 5, Vesk_Asset_Change_Type::ADD), change(4, 1, 5, Vesk_Asset_Change_Type::ADD)});
    s.take_replica();
    s.bind(1, 1);
    s.ws->current_cl_id = 5;
}

void add_merge(Test_Session &s, Vesk_Workspace_File *node) {
    vesk_merge_db_add(s.ws->merge_db, node, Vesk_Merge{7, Vesk_Merge_Type::FULL});
    s.add_conflict(node, {7, 1});
}

bool has_records(Test_Session &s, const Vesk_Workspace_File *node) {
    return !vesk_merge_db_get(s.ws->merge_db, node).empty() ||
           vesk_conflict_db_get(s.ws->conflict_db, node).state != Vesk_Conflict_State::NONE;
}

}  // namespace

// ---- The revision fetched ------------------------------------------------------------------------

TEST(Client_Revert, RevisionTheWorkspaceHoldsWithItsOwnCommitsFirst) {
    Test_Session s;
    build_history(s);
    struct Case {
        const char *what;
        uint32_t current_cl_id;
        std::vector<uint32_t> committed_cl_ids;
        uint32_t asset_id;
        bool found;
        uint32_t cl_id;
    };
    const Case cases[] = {
        {"newest at the current changelist", 2, {}, 1, true, 2},
        {"newest overall", 5, {}, 1, true, 3},
        {"committed from here, above the current changelist", 1, {3}, 1, true, 3},
        {"committed ids come first", 2, {3}, 1, true, 3},
        {"committed id without a revision of the asset", 2, {5}, 1, true, 2},
        {"an older revision of another asset", 3, {}, 2, true, 1},
        {"no current changelist", 0, {}, 1, false, 0},
        {"deleted at the current changelist", 4, {}, 2, false, 0},
        {"not yet added at the current changelist", 4, {}, 3, false, 0},
        {"unknown asset", 5, {}, 77, false, 0},
        {"untracked file", 5, {}, 0, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        s.ws->current_cl_id = c.current_cl_id;
        s.ws->committed_cl_ids = c.committed_cl_ids;
        Vesk_Workspace_File file;
        file.relative_path = "x.txt";
        file.db_fs_data.asset_id = c.asset_id;
        file.transient_data.status = Status::MOD;
        Log_Capture log;
        Vesk_Shelve_Asset shelve_asset;
        EXPECT_EQ(vesk_client_revert_find_revision(s.client, &file, shelve_asset), c.found);
        if (c.found) {
            EXPECT_EQ(shelve_asset.cl_id, c.cl_id);
            EXPECT_EQ(shelve_asset.cl_revision, 1u);
            EXPECT_EQ(shelve_asset.asset_id, c.asset_id);
            EXPECT_EQ(log.count(Vesk_Log_Level::ERROR), 0);
        } else {
            EXPECT_EQ(log.count(Vesk_Log_Level::ERROR), 1);  // never fetched as an empty file
        }
    }
    vesk_temporary_storage_reset();
}

// ---- Added files on disk ------------------------------------------------------------------------

// Both entry points delete only what they revert: added files as the scan saw them, added folders
// once empty; ignored files, files written since the scan and anything behind a link stay.
TEST(Client_Revert, AddedFilesGoAndEverythingElseStays) {
    for (bool whole_changelist : {false, true}) {
        SCOPED_TRACE(whole_changelist ? "revert_local_changes" : "revert");
        Test_Session s;
        build_history(s);
        Scratch_Folder outside;
        write_file(outside / "secret", "outside");
        write_file(outside / "dir/f.txt", "outside too");

        write_file(s.path("a.txt"), "tracked");
        write_file(s.path("new.txt"), "added");
        write_file(s.path("newdir/x.txt"), "added");
        write_file(s.path("newdir/deep/y.txt"), "added");
        write_file(s.path("newdir/ignored.log"), "ignored: no node");
        write_file(s.path("gone/z.txt"), "added");
        write_file(s.path("edited.txt"), "added");
        ASSERT_EQ(symlink((outside / "secret").c_str(), s.path("link.txt").c_str()), 0);
        ASSERT_EQ(symlink((outside / "dir").c_str(), s.path("via").c_str()), 0);

        s.node("a.txt", 1, Status::NONE);
        std::vector<Vesk_Workspace_File *> reverted = {
            s.node("new.txt", 0, Status::ADD),       s.node("newdir/", 0, Status::ADD),
            s.node("newdir/x.txt", 0, Status::ADD),  s.node("newdir/deep/", 0, Status::ADD),
            s.node("newdir/deep/y.txt", 0, Status::ADD), s.node("gone/", 0, Status::ADD),
            s.node("gone/z.txt", 0, Status::ADD),    s.node("edited.txt", 0, Status::ADD),
        };
        // Seen by the scan as a plain file and a folder; replaced by links since.
        Vesk_Workspace_File *link = s.node("link.txt", 0, Status::ADD);
        Vesk_Workspace_File *via = s.node("via/", 0, Status::ADD);
        link->db_fs_data.fs_data = {};
        reverted.push_back(link);
        reverted.push_back(via);
        reverted.push_back(s.node("via/f.txt", 0, Status::ADD));
        // Written after the scan.
        write_file(s.path("edited.txt"), "added, then more typed in");

        Log_Capture log;
        if (whole_changelist) {
            int64_t ws_cl_id = vesk_workspace_create_changelist(s.ws, true)->id;
            for (Vesk_Workspace_File *n : reverted) vesk_workspace_add_file_to_changelist(s.ws, n, ws_cl_id);
            vesk_client_revert_local_changes(s.client, -1);
            EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Reverting local changes..."));
            EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Deleting 11 assets..."));
        } else {
            // The folders' added contents come with them.
            std::vector<Vesk_Workspace_File *> chosen = {reverted[0], reverted[1], reverted[5], reverted[7], link, via};
            vesk_client_revert(s.client, chosen, false);
        }

        EXPECT_FALSE(on_disk(s.path("new.txt")));
        EXPECT_FALSE(on_disk(s.path("newdir/x.txt")));
        EXPECT_FALSE(on_disk(s.path("newdir/deep/")));
        EXPECT_FALSE(on_disk(s.path("gone/")));
        EXPECT_EQ(read_file(s.path("newdir/ignored.log")), "ignored: no node");
        EXPECT_EQ(read_file(s.path("a.txt")), "tracked");
        EXPECT_EQ(read_file(s.path("edited.txt")), "added, then more typed in");
        EXPECT_TRUE(on_disk(s.path("link.txt")));
        EXPECT_TRUE(on_disk(s.path("via")));
        EXPECT_EQ(read_file(outside / "secret"), "outside");
        EXPECT_EQ(read_file(outside / "dir/f.txt"), "outside too");

        EXPECT_TRUE(reverted[0]->was_deleted);
        EXPECT_FALSE(reverted[1]->was_deleted);  // still holds the ignored file
        EXPECT_TRUE(reverted[5]->was_deleted);
        EXPECT_FALSE(reverted[7]->was_deleted);
        EXPECT_FALSE(link->was_deleted);
        EXPECT_FALSE(via->was_deleted);
        // edited.txt, link.txt, via/f.txt: each left alone fails the revert.
        EXPECT_GE(log.count(Vesk_Log_Level::ERROR), 3);
    }
    vesk_temporary_storage_reset();
}

// ---- Modified and deleted files -----------------------------------------------------------------

TEST(Client_Revert, ModifiedAndDeletedFilesLoseTheirRecordsUnlessTheyChangedSinceTheScan) {
    Test_Session s;
    build_history(s);
    write_file(s.path("a.txt"), "local edit");
    write_file(s.path("c.txt"), "local edit");
    write_file(s.path("d.txt"), "put back by hand");
    Vesk_Workspace_File *modified = s.node("a.txt", 1, Status::MOD);
    Vesk_Workspace_File *deleted = s.node("b.txt", 2, Status::DEL);
    Vesk_Workspace_File *edited_again = s.node("c.txt", 3, Status::MOD);
    Vesk_Workspace_File *deleted_then_back = s.node("d.txt", 4, Status::DEL);
    s.ws->current_cl_id = 3;  // b.txt still exists there
    write_file(s.path("c.txt"), "local edit, and another");
    for (Vesk_Workspace_File *n : {modified, deleted, edited_again, deleted_then_back}) add_merge(s, n);

    Log_Capture log;
    std::vector<Vesk_Workspace_File *> files = {modified, nullptr, deleted, edited_again, deleted_then_back};
    s.ws->current_cl_id = 5;
    vesk_client_revert(s.client, files, false);
    EXPECT_FALSE(has_records(s, modified));
    EXPECT_TRUE(has_records(s, edited_again));
    EXPECT_TRUE(has_records(s, deleted_then_back));
    // c.txt and d.txt changed since the scan: each left alone fails the revert.
    for (const char *name : {"c.txt", "d.txt"})
        EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR,
                            "Not reverting " + s.path(name) + ": it changed on disk since it was last scanned"))
            << name;
    // b.txt was deleted at changelist 4: the workspace holds no revision of it to fetch.
    EXPECT_GE(log.count(Vesk_Log_Level::ERROR), 3);
    // Nothing written by the revert itself: the local files wait for the get.
    EXPECT_EQ(read_file(s.path("a.txt")), "local edit");
    EXPECT_EQ(read_file(s.path("d.txt")), "put back by hand");
    // The records' files were written.
    EXPECT_TRUE(repo_test::file_exists(s.ws->branch_path + "merge.db"));
    EXPECT_TRUE(repo_test::file_exists(s.ws->branch_path + "conflict.db"));
    vesk_temporary_storage_reset();
}

TEST(Client_Revert, WholeChangelistRevertCountsWhatItFetches) {
    Test_Session s;
    build_history(s);
    write_file(s.path("a.txt"), "local edit");
    write_file(s.path("c.txt"), "local edit");
    Vesk_Workspace_File *modified = s.node("a.txt", 1, Status::MOD);
    Vesk_Workspace_File *deleted = s.node("d.txt", 4, Status::DEL);
    Vesk_Workspace_File *edited_again = s.node("c.txt", 3, Status::MOD);
    write_file(s.path("c.txt"), "local edit, and another");
    int64_t first = vesk_workspace_create_changelist(s.ws, true)->id;
    int64_t second = vesk_workspace_create_changelist(s.ws, false)->id;
    vesk_workspace_add_file_to_changelist(s.ws, modified, first);
    vesk_workspace_add_file_to_changelist(s.ws, deleted, second);
    vesk_workspace_add_file_to_changelist(s.ws, edited_again, second);
    add_merge(s, modified);

    struct Case {
        int64_t ws_cl_id;
        std::string line;
    };
    const Case cases[] = {
        {first, "Getting 1 assets..."},
        {second, "Getting 1 assets..."},  // c.txt changed since the scan
        {-1, "Getting 2 assets..."},
        {second + 10, "Reverting local changes: Nothing to revert."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ws_cl_id);
        Log_Capture log;
        vesk_client_revert_local_changes(s.client, c.ws_cl_id);
        EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, c.line));
    }
    // This entry point leaves merge records alone, and a fetched file keeps its conflict until the
    // get has written it.
    EXPECT_TRUE(has_records(s, modified));
    vesk_temporary_storage_reset();
}

TEST(Client_Revert, UnchangedFileHeldByMergesLeavesItsChangelistAtOnce) {
    Test_Session s;
    build_history(s);
    write_file(s.path("a.txt"), "as committed");
    Vesk_Workspace_File *merged = s.node("a.txt", 1, Status::NONE);
    vesk_merge_db_add(s.ws->merge_db, merged, Vesk_Merge{3, Vesk_Merge_Type::CHERRY_PICK});
    int64_t ws_cl_id = vesk_workspace_create_changelist(s.ws, true)->id;
    vesk_workspace_add_file_to_changelist(s.ws, merged, ws_cl_id);

    Vesk_Workspace_File *files[] = {merged};
    vesk_client_revert(s.client, files, false);
    EXPECT_FALSE(has_records(s, merged));
    EXPECT_EQ(merged->transient_data.ws_cl_id, 0);
    EXPECT_TRUE(vesk_workspace_get_changelist(s.ws, ws_cl_id)->files.empty());
    EXPECT_EQ(read_file(s.path("a.txt")), "as committed");
    // Saved: the changelist is stored without the file.
    std::string stored = read_file(s.ws->branch_path + "ws_changelists.db");
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(stored.find("a.txt"), std::string::npos);
    vesk_temporary_storage_reset();
}

TEST(Client_Revert, NothingHappensWithoutTheBranchInTheReplica) {
    Test_Session s;
    build_history(s);
    write_file(s.path("new.txt"), "added");
    Vesk_Workspace_File *added = s.node("new.txt", 0, Status::ADD);
    s.bind(1, 9);
    Log_Capture log;
    Vesk_Workspace_File *files[] = {added};
    vesk_client_revert(s.client, files, false);
    vesk_client_revert_local_changes(s.client, -1);
    EXPECT_EQ(read_file(s.path("new.txt")), "added");
    EXPECT_EQ(log.count(Vesk_Log_Level::ERROR), 2);
    vesk_temporary_storage_reset();
}
