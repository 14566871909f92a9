// Revert and branch switch against the real `vesk server` on loopback, through the client's own
// get: local edits, deletions and additions undone byte for byte on disk, untracked files inside
// added folders kept, the content of the user's own commit restored rather than the one before it,
// and a switch to another branch whose files the follow-up get brings while local changes stay.
#include "Get_Test_Helpers.h"
#include "client/Vesk_Client_Revert.h"
#include "client/Vesk_Client_Switch_Branch.h"

using namespace get_test;
using commit_test::Server_Folder;

namespace {

using Files = std::map<std::string, std::string>;

class Client_Revert_Test : public commit_test::Prepared_Server_Test {
  protected:
    void SetUp() override { Prepared_Server_Test::SetUp(); }
};

Vesk_Workspace_File *node_of(Get_Workspace &w, const std::string &path) {
    Vesk_Workspace_File *n = vesk_ws_file_db_get_with_relative_path(w.ws()->ws_file_db, path);
    EXPECT_NE(n, nullptr) << path;
    return n;
}

// Every node with a local change, in one workspace changelist (as the reconcile sorts them).
int64_t put_changes_in_a_changelist(Get_Workspace &w) {
    Vesk_Workspace *ws = w.ws();
    int64_t id = vesk_workspace_create_changelist(ws, true)->id;
    std::vector<Vesk_Workspace_File *> stack = {ws->ws_file_db.root};
    while (!stack.empty()) {
        Vesk_Workspace_File *n = stack.back();
        stack.pop_back();
        for (Vesk_Workspace_File *child : n->children) stack.push_back(child);
        if (n != ws->ws_file_db.root && n->transient_data.status != Vesk_Workspace_File_Status::NONE)
            vesk_workspace_add_file_to_changelist(ws, n, id);
    }
    return id;
}

// Each file's size, for a readable message when contents differ.
std::map<std::string, size_t> file_sizes(const Files &files) {
    std::map<std::string, size_t> out;
    for (auto &[p, c] : files) out[p] = c.size();
    return out;
}

}  // namespace

// Both entry points bring modified and deleted files back byte for byte and delete added ones;
// ignored files and the added folder that holds them stay.
TEST_F(Client_Revert_Test, LocalChangesUndoneByteForByte) {
    const std::string big = store_test::content_of(3 * 65536 + 5, 7);
    Files committed = {{"keep.txt", "unchanged"}, {"mod.txt", "original"}, {"del.txt", "deleted by the user"},
                       {"Art/tex.bin", big}};
    {
        Server_Folder f(folder);
        History h(f);
        std::vector<std::pair<std::string, std::optional<std::string>>> changes;
        for (auto &[p, c] : committed) changes.push_back({p, c});
        h.commit(changes);
    }
    start_server();
    for (bool whole_changelist : {false, true}) {
        SCOPED_TRACE(whole_changelist ? "revert_local_changes" : "revert");
        Get_Workspace w(port, "admin@example.com", 41);
        w.sync_replica(folder);
        ASSERT_TRUE(w.get_cl(0));
        ASSERT_EQ(workspace_files(w.path), committed);

        repo_test::write_file(w.path + "mod.txt", "local edit");
        ASSERT_EQ(unlink((w.path + "del.txt").c_str()), 0);
        repo_test::write_file(w.path + "Art/tex.bin", "overwritten");
        repo_test::write_file(w.path + "new.txt", "added");
        repo_test::write_file(w.path + "New Folder/a.txt", "added");
        repo_test::write_file(w.path + "New Folder/build.log", "ignored");
        w.ignored.insert("New Folder/build.log");
        w.scan();
        ASSERT_EQ(node_of(w, "mod.txt")->transient_data.status, Vesk_Workspace_File_Status::MOD);
        ASSERT_EQ(node_of(w, "del.txt")->transient_data.status, Vesk_Workspace_File_Status::DEL);

        if (whole_changelist) {
            put_changes_in_a_changelist(w);
            vesk_client_revert_local_changes(w.client, -1);
        } else {
            std::vector<Vesk_Workspace_File *> files = {node_of(w, "mod.txt"), node_of(w, "del.txt"),
                                                        node_of(w, "Art/tex.bin"), node_of(w, "new.txt"),
                                                        node_of(w, "New Folder/")};
            vesk_client_revert(w.client, files, false);
        }
        ASSERT_TRUE(w.pump());
        Files expected = committed;
        expected["New Folder/build.log"] = "ignored";
        Files after = workspace_files(w.path);
        EXPECT_TRUE(after == expected) << testing::PrintToString(file_sizes(after));
        EXPECT_FALSE(fs::exists(w.path + "new.txt"));
    }
    stop_server();
}

// After the user's own commit, before the workspace's current changelist moves on, the revert
// restores what the user committed, not what the workspace held before.
TEST_F(Client_Revert_Test, OwnCommitIsWhatARevertRestores) {
    uint32_t first = 0, own = 0;
    {
        Server_Folder f(folder);
        History h(f);
        first = h.commit({{"level.map", "before"}});
        own = h.commit({{"level.map", "committed by me"}});
    }
    start_server();
    Get_Workspace w(port, "admin@example.com", 41);
    w.sync_replica(folder);
    ASSERT_TRUE(w.get_cl(first));
    // The user's commit, made from this workspace: the file holds it, the current changelist stays.
    repo_test::write_file(w.path + "level.map", "committed by me");
    w.ws()->committed_cl_ids = {own};
    ASSERT_EQ(w.ws()->current_cl_id, first);

    for (bool whole_changelist : {false, true}) {
        SCOPED_TRACE(whole_changelist ? "revert_local_changes" : "revert");
        repo_test::write_file(w.path + "level.map", "edited after the commit");
        w.scan();
        ASSERT_EQ(node_of(w, "level.map")->transient_data.status, Vesk_Workspace_File_Status::MOD);
        if (whole_changelist) {
            put_changes_in_a_changelist(w);
            vesk_client_revert_local_changes(w.client, -1);
        } else {
            Vesk_Workspace_File *files[] = {node_of(w, "level.map")};
            vesk_client_revert(w.client, files, false);
        }
        ASSERT_TRUE(w.pump());
        EXPECT_EQ(repo_test::read_file(w.path + "level.map"), "committed by me");
    }
    stop_server();
}

// A switch to another branch of the project: the workspace stands on the changelist the branches
// share, the follow-up get brings the other branch's files, and the user's edit stays.
TEST_F(Client_Revert_Test, SwitchedBranchFilesArriveWithTheFollowUpGetAndLocalChangesStay) {
    uint32_t shared = 0, on_main = 0, on_feature = 0;
    {
        Server_Folder f(folder);
        History h(f);
        shared = h.commit({{"shared.txt", "shared"}, {"notes.txt", "notes"}});
        f.add_branch("feature", shared);
        on_feature = h.commit({{"feature.txt", "feature only"}, {"shared.txt", "shared, feature edit"}}, 2);
        on_main = h.commit({{"main.txt", "main only"}});
    }
    start_server();
    Get_Workspace w(port, "admin@example.com", 41);
    w.sync_replica(folder);
    ASSERT_TRUE(w.get_cl(0));
    ASSERT_EQ(w.ws()->current_cl_id, on_main);
    repo_test::write_file(w.path + "notes.txt", "my local notes");
    repo_test::write_file(w.path + ".vesk/ws_files.db", "cached");

    vesk_client_switch_branch(w.client, 1, 2, false);
    EXPECT_EQ(w.ws()->branch_id, 2u);
    EXPECT_EQ(w.ws()->current_cl_id, shared);
    EXPECT_FALSE(fs::exists(w.path + ".vesk/ws_files.db"));

    ASSERT_TRUE(w.get_cl(0));
    EXPECT_EQ(w.ws()->current_cl_id, on_feature);
    EXPECT_EQ(repo_test::read_file(w.path + "feature.txt"), "feature only");
    EXPECT_EQ(repo_test::read_file(w.path + "shared.txt"), "shared, feature edit");
    EXPECT_EQ(repo_test::read_file(w.path + "notes.txt"), "my local notes");
    stop_server();
}
