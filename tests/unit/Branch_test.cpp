// Branches through their files: the branch list and heads, record states and colours, and the
// load-state machine that brings a branch's history into memory (from its own file, from its own
// commits, or from its parent), with refusal of damaged files and upgrade of older folders.
#include <gtest/gtest.h>

#include "Repo_Test_Helpers.h"
#include "store/Vesk_Project.h"

using namespace repo_test;

namespace {

TEST(Branch_Records, DefaultColoursStatesAndNames) {
    EXPECT_EQ(vesk_branch_get_default_color(1), 0xFFC7A323u);
    EXPECT_EQ(vesk_branch_get_default_color(2), 0xFF1B8DE6u);
    EXPECT_EQ(vesk_branch_get_default_color(11), 0xFF5D5D5Du);
    // Branch 1 has a colour to itself and later ids cycle through ten entries, by 1 + ((id - 2)
    // mod 10). Ids 2, 12 and 22 therefore share entry 1, and 11 gets entry 10.
    EXPECT_EQ(vesk_branch_get_default_color(12), 0xFF1B8DE6u);
    EXPECT_EQ(vesk_branch_get_default_color(22), 0xFF1B8DE6u);
    EXPECT_EQ(vesk_branch_get_default_color(0), 0xFFB5C07Au);  // 1 + ((0 - 2) mod 10) in 32 bits: entry 5
    EXPECT_EQ(vesk_branch_get_state_str_noalloc(Vesk_Branch_State::INACTIVE), "Inactive");

    Vesk_Branch_Db db;
    Vesk_Branch dev;
    dev.data = {3, 1, "dev", 0, 0, Vesk_Branch_State::ACTIVE, 1};
    // Id n lives at index n - 1, so adding id 3 to an empty list also creates records 1 and 2.
    // These carry their ids but no name.
    vesk_branch_db_add(&db, dev);
    ASSERT_EQ(db.branches.size(), 3u);
    EXPECT_EQ(db.branches[0].data.id, 1u);
    EXPECT_EQ(db.branches[1].data.id, 2u);
    EXPECT_TRUE(db.branches[1].data.name.empty());
    // An existing id takes the data only: heads and load state stay.
    db.branches[2].info.head_cl_id = 40;
    Vesk_Branch renamed = dev;
    renamed.data.name = "Dev2";
    renamed.info.head_cl_id = 1;
    vesk_branch_db_add(&db, renamed);
    EXPECT_EQ(db.branches[2].data.name, "Dev2");
    EXPECT_EQ(db.branches[2].info.head_cl_id, 40u);

    vesk_branch_db_set_active(&db, 3, false);
    EXPECT_EQ(db.branches[2].data.state, Vesk_Branch_State::INACTIVE);
    // Deleting marks the record and leaves it in the list. Taking it out would shift the later
    // branches away from the index their id stands for.
    vesk_branch_db_del(&db, 3);
    EXPECT_EQ(db.branches[2].data.state, Vesk_Branch_State::DELETED);
    vesk_branch_db_set_active(&db, 3, true);
    vesk_branch_set_state(&db.branches[2], Vesk_Branch_State::ACTIVE);
    vesk_branch_db_del(&db, 3);
    EXPECT_EQ(db.branches[2].data.state, Vesk_Branch_State::DELETED);
    vesk_branch_set_state(&db.branches[0], Vesk_Branch_State::DELETED);
    EXPECT_EQ(db.branches[0].data.state, Vesk_Branch_State::DELETED);
    // Ids 0 and 9 lie outside the list of three. Both calls have to return without touching a
    // record.
    vesk_branch_db_set_active(&db, 0, true);
    vesk_branch_db_set_active(&db, 9, true);
    EXPECT_EQ(vesk_branch_db_get(&db, 4), nullptr);

    Vesk_Project p;
    // The list is copied into the project, so the lookups below must be compared with the
    // project's own records and not with those in db.
    p.branch_db = db;
    // Names are matched without regard to letter case, and a deleted branch is still found. The
    // old name "dev" finds nothing because the rename replaced it.
    EXPECT_EQ(vesk_project_get_branch(&p, "DEV2"), &p.branch_db.branches[2]);
    EXPECT_EQ(vesk_project_get_branch(&p, "dev"), nullptr);
}

TEST(Branch_Files, ListLoadsEveryBranchUnloadedWithItsHeads) {
    Repo repo{Vesk_Store_Role::SERVER};
    Vesk_Project *p = repo.add_project("game");
    repo.add_branch(p, "main", 0);
    repo.commit(p, 1, {{1, "a"}}, {change(1, 1, 1, Vesk_Asset_Change_Type::ADD)});
    repo.add_branch(p, "dev", 1);
    repo.add_branch(p, "qa", 1);
    repo.commit(p, 3, {}, {change(1, 2, 2)});

    Vesk_Project back;
    back.role = Vesk_Store_Role::SERVER;
    back.data.id = 1;
    back.path = p->path;
    ASSERT_TRUE(vesk_project_load_cl_db(&back));
    ASSERT_TRUE(vesk_project_load_branch_db(&back));
    ASSERT_EQ(back.branch_db.branches.size(), 3u);
    // Changelist 1 is on main and 2 on qa. The branch dev has no commit of its own, so its head is
    // the root it was made from, 1.
    uint32_t heads[] = {1, 1, 2};
    for (uint32_t i = 0; i < 3; i++) {
        const Vesk_Branch &b = back.branch_db.branches[i];
        EXPECT_EQ(b.data, p->branch_db.branches[i].data);
        EXPECT_EQ(b.info.head_cl_id, heads[i]);
        EXPECT_EQ(b.project_id, 1u);
        // Loading the list brings in records and heads only. The histories wait until
        // vesk_branch_init() is called for a branch.
        EXPECT_EQ(b.load_state, Vesk_Branch_Load_State::NOT_LOADED);
    }
    // A missing "branch_info" means heads 0.
    std::filesystem::remove(p->path + "2/branch_info");
    Vesk_Project again;
    again.role = Vesk_Store_Role::SERVER;
    again.path = p->path;
    // A missing heads file is no failure, unlike a damaged one, which makes the same call return
    // false.
    ASSERT_TRUE(vesk_project_load_branch_db(&again));
    EXPECT_EQ(again.branch_db.branches[1].info, (Vesk_Branch_Info{0, 0}));
}

TEST(Branch_Files, DamagedListAndHeadsAreRefusedAndLeftUntouched) {
    Repo repo{Vesk_Store_Role::SERVER};
    Vesk_Project *p = repo.add_project("game");
    repo.add_branch(p, "main", 0);
    const std::string list_path = p->path + "branch.db";
    const std::string info_path = p->path + "1/branch_info";
    const std::string list = read_file(list_path), info = read_file(info_path);

    // The three bad lists are one cut off after "ma" of the name, one whose single record claims
    // id 2 where 1 belongs, and one with a data version newer than 7.
    for (const std::string &bytes : {list.substr(0, list.find("main") + 2), std::string("dv = 7\nbranches = 1\n id = 2\n-\n"),
                                     "dv = 8\n" + list.substr(7)}) {
        write_file(list_path, bytes);
        Vesk_Project back;
        back.role = Vesk_Store_Role::SERVER;
        back.path = p->path;
        Log_Capture log;
        EXPECT_FALSE(vesk_project_load_branch_db(&back));
        EXPECT_TRUE(back.branch_db.branches.empty());
        // The project now has an empty list. Saving it would wipe out the branches that the
        // damaged file may still hold, so the refusal has to last beyond the load.
        EXPECT_FALSE(vesk_project_save_branch_db(&back));
        EXPECT_EQ(read_file(list_path), bytes);
    }
    {
        write_file(list_path, list.substr(0, list.find("main") + 2));
        Vesk_Project back;
        back.role = Vesk_Store_Role::SERVER;
        back.path = p->path;
        Log_Capture log;
        vesk_project_load_branch_db(&back);
        EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "Failed to deserialize branches from " + list_path));
    }
    // The good list goes back first, so that the damaged heads file is the one cause of the next
    // failure.
    write_file(list_path, list);
    write_file(info_path, "dv = 7\nbranch_info\n head_cl_id = \n");
    Vesk_Project back;
    back.role = Vesk_Store_Role::SERVER;
    back.path = p->path;
    EXPECT_FALSE(vesk_project_load_branch_db(&back));
    // Here the load fails but the branch record stays in memory, so a caller has to go by the
    // return value and not by whether the list is empty.
    ASSERT_EQ(back.branch_db.branches.size(), 1u);
    EXPECT_FALSE(vesk_branch_save(&back.branch_db.branches[0], &back, p->path + "1/"));
    EXPECT_EQ(read_file(info_path), "dv = 7\nbranch_info\n head_cl_id = \n");
}

TEST(Branch_Load_State, FirstBranchWithoutHistoryBuildsFromItsOwnCommits) {
    Repo repo{Vesk_Store_Role::SERVER};
    Vesk_Project *p = repo.add_project("game");
    repo.add_branch(p, "main", 0);
    repo.commit(p, 1, {{1, "a"}}, {change(1, 1, 1, Vesk_Asset_Change_Type::ADD)});
    repo.add_branch(p, "dev", 1);
    repo.commit(p, 2, {}, {change(1, 2, 5)});  // 2, on dev: not main's
    repo.commit(p, 1, {}, {change(1, 2, 3)});  // 3
    // With its history file gone and no root to copy from, main can be rebuilt only from its own
    // commits. The deinit below drops the copy in memory, which would otherwise hide the loss.
    std::filesystem::remove(p->path + "1/asset.db");
    Vesk_Branch *main = vesk_project_get_branch(p, 1);
    vesk_branch_deinit(main);
    EXPECT_EQ(main->load_state, Vesk_Branch_Load_State::NOT_LOADED);
    EXPECT_TRUE(main->assets.empty());
    ASSERT_TRUE(vesk_branch_init(main, p, p->path + "1/"));
    EXPECT_EQ(main->load_state, Vesk_Branch_Load_State::LOADED);
    const Vesk_Asset *a = vesk_asset_db_get(main, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->revisions.size(), 2u);
    // The rebuilt history has the revisions from 1 and 3. Changelist 2 lies between them but
    // belongs to dev and must be left out.
    EXPECT_EQ(a->revisions[0].cl_id, 1u);
    EXPECT_EQ(a->revisions[1].cl_id, 3u);
    // LOADED: a further call changes nothing.
    main->asset_db.built_from_head_cl_id = 77;
    EXPECT_TRUE(vesk_branch_init(main, p, p->path + "1/"));
    // The number 77 is no head of this project, so it works as a marker: reading or rebuilding the
    // history would have replaced it with 3.
    EXPECT_EQ(main->asset_db.built_from_head_cl_id, 77u);
}

TEST(Branch_Load_State, BranchWithARootWaitsForItsRootAndRetries) {
    Repo repo{Vesk_Store_Role::SERVER};
    Vesk_Project *p = repo.add_project("game");
    repo.add_branch(p, "main", 0);
    repo.commit(p, 1, {{1, "a"}}, {change(1, 1, 1, Vesk_Asset_Change_Type::ADD)});
    repo.add_branch(p, "dev", 1);
    repo.commit(p, 2, {}, {change(1, 2, 5)});  // 2 on dev after its root
    Vesk_Branch *dev = vesk_project_get_branch(p, 2);
    std::string dev_folder = p->path + "2/";
    std::string root_file = p->path + "cls/000/1/cl";
    // Keeps the root's bytes so that the file can be put back later in the test, which stands for
    // a root that arrives late.
    std::string root_bytes = read_file(root_file);

    // History gone and root not loadable: waits for a build.
    std::filesystem::remove(dev_folder + "asset.db");
    std::filesystem::remove(root_file);
    // Removing the file is not enough while the changelist may still be held in memory. This call
    // drops it, so the root really cannot be loaded.
    vesk_project_free_old_cls(p, -1);
    vesk_branch_deinit(dev);
    EXPECT_FALSE(vesk_branch_init(dev, p, dev_folder));
    EXPECT_EQ(dev->load_state, Vesk_Branch_Load_State::NEEDS_ASSET_DB_BUILT);
    // A second try while the root is still missing fails again and keeps the waiting state. The
    // branch neither counts as loaded nor falls back to NOT_LOADED.
    EXPECT_FALSE(vesk_branch_init(dev, p, dev_folder));
    EXPECT_EQ(dev->load_state, Vesk_Branch_Load_State::NEEDS_ASSET_DB_BUILT);

    // Once the root is there the next call builds it from the parent, then applies its own commit.
    write_file(root_file, root_bytes);
    // No deinit comes before this call: init has to go on from the waiting state by itself once
    // the root can be read.
    ASSERT_TRUE(vesk_branch_init(dev, p, dev_folder));
    EXPECT_EQ(dev->load_state, Vesk_Branch_Load_State::LOADED);
    const Vesk_Asset *a = vesk_asset_db_get(dev, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->revisions.size(), 2u);
    EXPECT_EQ(a->revisions[1].size, 5);
    EXPECT_EQ(dev->asset_db.built_from_head_cl_id, 2u);
    // The two revisions show both sources: 1:1:1:31:0 was copied from main at the root, and
    // 2:1:5:155:0, with size 5, was added from dev's own commit. The head is therefore 2 and not
    // the root's 1.
    EXPECT_EQ(read_file(dev_folder + "asset.db"),
              "dv = 7\nasset_db\n built_from_head_cl_id = 2\nassets = 1\n 1:1:1:1:a:2:1:1:1:31:0:2:1:5:155:0:\n");
}

TEST(Branch_Load_State, OlderBranchFolderIsUpgradedWhenTheProjectLoads) {
    Repo repo{Vesk_Store_Role::SERVER};
    Vesk_Project *p = repo.add_project("game");
    repo.add_branch(p, "main", 0);
    repo.commit(p, 1, {{1, "a"}}, {change(1, 1, 1, Vesk_Asset_Change_Type::ADD)});
    const std::string info_path = p->path + "1/branch_info";
    const std::string asset_path = p->path + "1/asset.db";
    const std::string info = read_file(info_path), assets = read_file(asset_path);
    write_file(info_path, "dv = 6\n" + info.substr(7));
    // The history is given version 5 while the other two files get 6. It must reach version 7 in
    // one load and with one message, whichever version it starts from.
    write_file(asset_path, "dv = 5\n" + assets.substr(7));
    const std::string list = read_file(p->path + "branch.db");
    write_file(p->path + "branch.db", "dv = 6\n" + list.substr(7));

    Vesk_Project_Db db;
    db.role = Vesk_Store_Role::SERVER;
    Log_Capture log;
    ASSERT_TRUE(vesk_project_db_load(&db, repo.dir.path));
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO,
                        "Loaded file " + info_path + " and automatically upgraded it from data version 6 to data version 7"));
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO,
                        "Loaded file " + asset_path + " and automatically upgraded it from data version 5 to data version 7"));
    // One message for each of the three older files: the branch list, the heads and the history.
    EXPECT_EQ(log.count(Vesk_Log_Level::INFO), 3);
    EXPECT_EQ(read_file(info_path), info);
    EXPECT_EQ(read_file(asset_path), assets);
    EXPECT_EQ(read_file(p->path + "branch.db"), list);
    // The old heads file makes project loading initialise the branch, which is how its history
    // gets upgraded too. A branch with current files stays NOT_LOADED at this point.
    EXPECT_EQ(db.projects[0].branch_db.branches[0].load_state, Vesk_Branch_Load_State::LOADED);
}

}  // namespace
