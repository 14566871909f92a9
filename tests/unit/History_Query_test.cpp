// History queries over a repository built on disk: the closest changelist on another branch, the
// changelists a workspace contains (through previous commits and merge records), and the files a
// branch holds at a changelist.
#include <gtest/gtest.h>

#include <algorithm>

#include "Repo_Test_Helpers.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace_History.h"

using namespace repo_test;

namespace {

// main: 1, 3, 4;  dev (root 1): 2, 5 (cherry-picks 4);  qa (root 3): no commits;  main: 6 merges 5.
struct History : ::testing::Test {
    Repo repo{Vesk_Store_Role::SERVER};
    Vesk_Project *p = nullptr;
    void SetUp() override {
        p = repo.add_project("game");
        repo.add_branch(p, "main", 0);
        repo.commit(p, 1, {{1, "a"}, {2, "b"}, {3, "c"}},
                    {change(1, 1, 1, Vesk_Asset_Change_Type::ADD), change(2, 1, 1, Vesk_Asset_Change_Type::ADD)});  // 1
        repo.add_branch(p, "dev", 1);
        repo.commit(p, 2, {}, {change(1, 2, 2)});                                                    // 2
        repo.commit(p, 1, {}, {change(2, 2, 0, Vesk_Asset_Change_Type::DEL),
                               change(3, 1, 3, Vesk_Asset_Change_Type::ADD)});                       // 3
        repo.commit(p, 1, {}, {change(1, 2, 4)});                                                    // 4
        repo.add_branch(p, "qa", 3);
        repo.commit(p, 2, {}, {change(1, 3, 5)}, {{4, Vesk_Merge_Type::CHERRY_PICK}});              // 5
        repo.commit(p, 1, {}, {change(1, 3, 6)}, {{5, Vesk_Merge_Type::FULL}});                      // 6
        vesk_project_free_old_cls(p, -1);
    }
};

TEST_F(History, ClosestChangelistOnAnotherBranch) {
    struct Case {
        uint32_t from, to_branch, expected;
    } cases[] = {
        {0, 1, 0},   // no history
        {4, 1, 4},   // a commit of the branch itself
        {3, 1, 3},   {2, 1, 1},  // dev's commit reaches main through its root
        {4, 2, 1},   {6, 2, 5},  // 6 merged 5 itself
        {5, 1, 4},   // the cherry-picked changelist is in 5's history
        {2, 3, 1},   // qa has no commits: its root's chain
        {4, 3, 3},   {1, 9, 0},  // unknown branch
    };
    for (const Case &c : cases)
        EXPECT_EQ(vesk_project_find_closest_cl_id(p, c.from, c.to_branch), c.expected) << c.from << " -> " << c.to_branch;
}

TEST_F(History, ChangelistsAWorkspaceContains) {
    std::vector<const Vesk_Changelist_Entry *> rows;  // newest first, as the history panel lists them
    for (uint32_t id = 6; id >= 1; id--) rows.push_back(vesk_project_get_cl_entry(p, id));
    auto contained = [&](const std::unordered_map<uint32_t, bool> &table) {
        std::vector<uint32_t> ids;
        for (uint32_t id = 1; id <= 6; id++)
            if (table.count(id)) ids.push_back(id);
        return ids;
    };

    // On dev at 5: its own chain and the cherry-picked 4, but nothing before 4 through it.
    Vesk_Workspace ws;
    ws.current_cl_id = 5;
    std::unordered_map<uint32_t, bool> table;
    vesk_project_build_merged_table(p, &ws, table, rows);
    EXPECT_EQ(contained(table), (std::vector<uint32_t>{1, 2, 4, 5}));

    // Its own commits count too.
    ws.current_cl_id = 2;
    ws.committed_cl_ids = {4};
    table.clear();
    vesk_project_build_merged_table(p, &ws, table, rows);
    EXPECT_EQ(contained(table), (std::vector<uint32_t>{1, 2, 4}));

    // Nothing for a workspace without a changelist.
    ws.current_cl_id = 0;
    table.clear();
    vesk_project_build_merged_table(p, &ws, table, rows);
    EXPECT_TRUE(table.empty());
}

TEST(History_Linear, EveryEarlierChangelistIsContained) {
    Repo repo{Vesk_Store_Role::SERVER};
    Vesk_Project *p = repo.add_project("game");
    repo.add_branch(p, "main", 0);
    repo.commit(p, 1, {{1, "a"}}, {change(1, 1, 1, Vesk_Asset_Change_Type::ADD)});
    for (uint32_t r = 2; r <= 5; r++) repo.commit(p, 1, {}, {change(1, r, r)});
    Vesk_Workspace ws;
    ws.current_cl_id = 5;
    std::vector<const Vesk_Changelist_Entry *> rows;
    for (uint32_t id : {4u, 3u, 2u, 1u}) rows.push_back(vesk_project_get_cl_entry(p, id));
    std::unordered_map<uint32_t, bool> table;
    vesk_project_build_merged_table(p, &ws, table, rows);
    for (uint32_t id = 1; id <= 5; id++) EXPECT_EQ(table.count(id), 1u) << id;
}

TEST_F(History, FilesOfABranchAtAChangelist) {
    auto files = [&](uint32_t cl) {
        std::vector<std::pair<uint32_t, uint32_t>> out;  // asset, cl of the revision in force
        for (const Vesk_Changelist_Asset_Revision &r : vesk_project_get_cl_assets_talloc(p, cl))
            out.push_back({r.asset_id, r.revision.cl_id});
        std::sort(out.begin(), out.end());
        return out;
    };
    using V = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(files(1), (V{{1, 1}, {2, 1}}));
    EXPECT_EQ(files(3), (V{{1, 1}, {3, 3}}));  // b deleted at 3; c appears at 3
    EXPECT_EQ(files(6), (V{{1, 6}, {3, 3}}));
    vesk_branch_deinit(vesk_project_get_branch(p, 2));
    EXPECT_EQ(files(2), (V{{1, 2}, {2, 1}}));  // dev, loaded on demand
    EXPECT_EQ(vesk_project_get_branch(p, 2)->load_state, Vesk_Branch_Load_State::LOADED);
    EXPECT_TRUE(files(7).empty());
    EXPECT_TRUE(files(0).empty());
}

}  // namespace
