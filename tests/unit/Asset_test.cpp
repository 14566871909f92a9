// Asset paths and per-branch asset histories through their files: id assignment, the path rule
// applied where ids are assigned, the exact "asset_path.db", growth, refusal and upgrade, the
// revision, workspace and name queries, catching up a stored history and case-preserving paths.
#include <gtest/gtest.h>

#include "Assert_Test_Helpers.h"
#include "Repo_Test_Helpers.h"
#include "base/Vesk_File_System.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace_History.h"

using namespace repo_test;

namespace {

// Makes a project with id 1 in memory whose files lie directly in the scratch folder. It reads and
// writes no file itself, so a second call on the same folder gives an empty project over the same
// files, which is how a test sees what a load brings back. File names are joined straight onto the
// path, so the path has to end in a separator.
Vesk_Project project_in(const Scratch_Folder &dir) {
    Vesk_Project p;
    p.data.id = 1;
    p.path = dir.path;
    return p;
}

// =================================================================================================
// Asset paths
// =================================================================================================

TEST(Asset_Paths, AssignedParentFirstAndSavedExactly) {
    Scratch_Folder dir;
    Vesk_Project p = project_in(dir);
    using Ids = std::pair<uint32_t, uint32_t>;
    // The returned pair is the asset's id and its parent's id. Nothing exists yet, so the missing
    // folders get their ids from the top down: "content/" 1, "textures/" 2, then the file 3.
    EXPECT_EQ(vesk_project_assign_asset_path(&p, "content/textures/rock.png"), (Ids{3, 2}));
    EXPECT_EQ(vesk_project_get_asset_path(&p, 1)->name, "content/");
    EXPECT_EQ(vesk_project_get_parent_asset_id(&p, 2), 1u);
    EXPECT_EQ(vesk_project_assign_asset_path(&p, "content/textures/wood.png"), (Ids{4, 2}));
    // A known path gives back its old ids and uses up no number: the next new path gets 5, not 6.
    EXPECT_EQ(vesk_project_assign_asset_path(&p, "content/textures/rock.png"), (Ids{3, 2}));
    EXPECT_EQ(vesk_project_assign_asset_path(&p, "content/maps/"), (Ids{5, 1}));
    EXPECT_EQ(p.asset_path_db.last_asset_id, 5u);
    EXPECT_TRUE(vesk_project_is_asset_directory(&p, 5));
    EXPECT_FALSE(vesk_project_is_asset_file(&p, 5));
    EXPECT_TRUE(vesk_project_is_asset_file(&p, 4));
    // Id 0 names no asset, yet it counts as a file and not as a folder. Code that needs a real
    // file has to rule out 0 itself.
    EXPECT_TRUE(vesk_project_is_asset_file(&p, 0));
    EXPECT_FALSE(vesk_project_is_asset_directory(&p, 0));
    EXPECT_EQ(vesk_project_get_relative_path(&p, 4), "content/textures/wood.png");
    EXPECT_EQ(vesk_project_get_relative_path(&p, 6), "");
    EXPECT_EQ(vesk_project_build_relative_path_norm_alloc(&p, 3), "content/textures/rock.png");
    EXPECT_EQ(vesk_project_build_relative_path_norm_alloc(&p, 0), "");
    // The last argument asks for an exact match of letter case. Without it the stored
    // "content/textures/rock.png" is found under any casing; with it the differently cased path is
    // unknown and gives 0.
    EXPECT_EQ(vesk_project_get_asset_id(&p, "Content/Textures/Rock.PNG", false), 3u);
    EXPECT_EQ(vesk_project_get_asset_id(&p, "Content/Textures/Rock.PNG", true), 0u);
    // The empty path has no id, although the directory check below takes it for a folder.
    EXPECT_EQ(vesk_project_get_asset_id(&p, "", false), 0u);
    EXPECT_TRUE(vesk_is_asset_path_directory(""));
    EXPECT_TRUE(vesk_is_asset_path_directory("a/"));
    EXPECT_FALSE(vesk_is_asset_path_directory("a"));

    ASSERT_TRUE(p.asset_path_db.is_dirty);
    ASSERT_TRUE(vesk_project_save_asset_path_db(&p));
    EXPECT_FALSE(p.asset_path_db.is_dirty);
    // The array holds 1,024 slots; the file holds exactly last_asset_id rows.
    EXPECT_EQ(p.asset_path_db.asset_paths.size(), 1024u);
    // Each row holds the id, the parent's id, the length of the name in bytes and the name.
    // "2:1:9:textures/" is asset 2 below asset 1 with a name of 9 bytes, slash included. Parents
    // stand above their children because they were given their ids first.
    EXPECT_EQ(read_file(dir.path + "asset_path.db"),
              "dv = 7\nasset_path_db\n last_asset_id = 5\n asset_paths = 5\n"
              "  1:0:8:content/:\n  2:1:9:textures/:\n  3:2:8:rock.png:\n  4:2:8:wood.png:\n  5:1:5:maps/:\n");

    Vesk_Project back = project_in(dir);
    ASSERT_TRUE(vesk_project_load_asset_path_db(&back));
    EXPECT_FALSE(back.asset_path_db.is_dirty);
    EXPECT_EQ(back.asset_path_db.last_asset_id, 5u);
    for (uint32_t id = 1; id <= 5; id++) {
        EXPECT_EQ(*vesk_project_get_asset_path(&back, id), *vesk_project_get_asset_path(&p, id));
        EXPECT_EQ(vesk_project_get_relative_path(&back, id), vesk_project_get_relative_path(&p, id));
    }
    // The loaded project must carry on where the saved one stopped. "content/maps/" has to be
    // found again as 5, which needs the path lookup refilled by the load, and the new file takes
    // the next id, 6.
    EXPECT_EQ(vesk_project_assign_asset_path(&back, "content/maps/level.map"), (Ids{6, 5}));
}

TEST(Asset_Paths, PathsThatCannotNameAnAssetGetNoId) {
    Scratch_Folder dir;
    Vesk_Project p = project_in(dir);
    const std::string long_name(256, 'a');
    const std::string long_path = std::string(4090, 'b') + "/c.txt";  // 4,096 bytes and one more
    // Each entry breaks the rule in its own way: empty, "." and ".." components, backslash and
    // control characters, a reserved first folder in any letter case, and bytes that are not valid
    // UTF-8 (a sequence cut short, an overlong slash). The explicit length 5 keeps the zero byte
    // inside the string; without it the text would end at "a/b", which is a good path.
    const std::string bad[] = {
        "/abs.txt", "a//b.txt", "./a.txt", "a/../b.txt", "a/..", "a\\b.txt", "a/b\n.txt", std::string("a/b\0c", 5),
        "a/\x7F", ".vesk/workspace.cfg", ".vesk_server/x", ".VESK/x", "a/\xC3", "a/\xC0\xAF", long_name, long_path,
        "a//",
    };
    for (const std::string &path : bad) {
        Log_Capture log;
        EXPECT_EQ(vesk_project_assign_asset_path(&p, path), (std::pair<uint32_t, uint32_t>{0, 0})) << path;
        // A path such as "a/../b.txt" starts with a component that would be fine alone. The count
        // staying 0 shows that the whole path is judged before any parent folder is given an id.
        EXPECT_EQ(p.asset_path_db.last_asset_id, 0u) << path;
        EXPECT_EQ(log.count(Vesk_Log_Level::ERROR), 1) << path;
    }
    // These sit just inside the rule: a name of 255 bytes, the reserved folder name below the top
    // level, valid UTF-8 beyond ASCII, spaces and several dots, and names that contain ".."
    // without being "..".
    const std::string good[] = {std::string(255, 'a'), "x/.vesk/y", "\xC3\xA9t\xC3\xA9.txt", "a b/c.d.e", "..a/b.."};
    for (const std::string &path : good) EXPECT_NE(vesk_project_assign_asset_path(&p, path).first, 0u) << path;

    // Records from a peer are checked the same way, and must hang below an older folder.
    Vesk_Project q = project_in(dir);
    // A record is id, parent id and name, with parent 0 for the top level. These two give the
    // refusals below a folder (1) and a file (2) to refer to.
    EXPECT_TRUE(vesk_project_set_asset_path(&q, {1, 0, "a/"}));
    EXPECT_TRUE(vesk_project_set_asset_path(&q, {2, 1, "f.txt"}));
    Log_Capture log;
    EXPECT_FALSE(vesk_project_set_asset_path(&q, {0, 0, "x"}));
    EXPECT_FALSE(vesk_project_set_asset_path(&q, {3, 2, "g"}));    // a file is no folder
    EXPECT_FALSE(vesk_project_set_asset_path(&q, {3, 3, "g/"}));   // its own parent
    EXPECT_FALSE(vesk_project_set_asset_path(&q, {3, 4, "g"}));    // a parent not older
    EXPECT_FALSE(vesk_project_set_asset_path(&q, {3, 1, "g/h"}));  // two components
    EXPECT_FALSE(vesk_project_set_asset_path(&q, {3, 0, ".vesk/"}));
    // No refused record may move the count, or id 3 would be taken by an asset that does not
    // exist.
    EXPECT_EQ(q.asset_path_db.last_asset_id, 2u);
}

TEST(Asset_Paths, SlotsGrowByStepsAndTheFirstRecordStays) {
    Scratch_Folder dir;
    Vesk_Project p = project_in(dir);
    // Ids 1 to 1,024 fill the first step of slots exactly, so id 0 has no slot of its own. Id
    // 1,025 is the first to need the second step, which brings the array to 2,048.
    for (uint32_t id = 1; id <= 1024; id++) ASSERT_TRUE(vesk_project_set_asset_path(&p, {id, 0, "f" + std::to_string(id)}));
    EXPECT_EQ(p.asset_path_db.asset_paths.size(), 1024u);
    ASSERT_TRUE(vesk_project_set_asset_path(&p, {1025, 0, "g"}));
    EXPECT_EQ(p.asset_path_db.asset_paths.size(), 2048u);
    EXPECT_EQ(p.asset_path_db.last_asset_id, 1025u);
    // A second record for a taken id reports success but changes nothing: slot 5 keeps "f5", and
    // the new name is not entered in the path lookup either. The return value therefore does not
    // tell the caller that its name was stored.
    EXPECT_TRUE(vesk_project_set_asset_path(&p, {5, 0, "other"}));
    EXPECT_EQ(vesk_project_get_asset_path(&p, 5)->name, "f5");
    EXPECT_EQ(vesk_project_get_asset_id(&p, "other", true), 0u);

    // A record ahead of its turn waits, and is counted once the ids before it arrive.
    ASSERT_TRUE(vesk_project_set_asset_path(&p, {1027, 0, "late"}));
    // The count is the end of the unbroken run of ids. 1,027 is stored, but 1,026 is still a gap,
    // so the count waits at 1,025.
    EXPECT_EQ(p.asset_path_db.last_asset_id, 1025u);
    ASSERT_TRUE(vesk_project_set_asset_path(&p, {1026, 0, "next"}));
    // Filling the gap moves the count by two, over the waiting record as well. Stopping at 1,026
    // would make the next assignment hand out 1,027 a second time.
    EXPECT_EQ(p.asset_path_db.last_asset_id, 1027u);
    EXPECT_EQ(vesk_project_assign_asset_path(&p, "new").first, 1028u);
}

TEST(Asset_Paths, FailedSaveKeepsTheChangesToWrite) {
    Scratch_Folder dir;
    Vesk_Project p = project_in(dir);
    vesk_project_assign_asset_path(&p, "a.txt");
    // The failing step stays set until it is changed, so it has to go back to NONE before the
    // second save and before other tests save files.
    vesk_file_save_set_failing_step(Vesk_File_Save_Step::WRITE);
    EXPECT_FALSE(vesk_project_save_asset_path_db(&p));
    vesk_file_save_set_failing_step(Vesk_File_Save_Step::NONE);
    EXPECT_FALSE(file_exists(dir.path + "asset_path.db"));
    // The mark has to outlive a failed save, since it is what says that memory holds changes the
    // file lacks.
    EXPECT_TRUE(p.asset_path_db.is_dirty);
    EXPECT_TRUE(vesk_project_save_asset_path_db(&p));
    EXPECT_TRUE(file_exists(dir.path + "asset_path.db"));
}

TEST(Asset_Paths, DamagedFileRefusedOlderFileUpgraded) {
    Scratch_Folder dir;
    const std::string path = dir.path + "asset_path.db";
    // The first line, "dv = 7" with its line break, is 7 bytes long. That is why substr(7) below
    // cuts off exactly the version line, so another version can be put in front of the same
    // content.
    const std::string good = "dv = 7\nasset_path_db\n last_asset_id = 2\n asset_paths = 2\n  1:0:2:a/:\n  2:1:1:b:\n";
    const std::string damaged[] = {
        good.substr(0, good.size() - 4),                                               // a row cut
        "dv = 7\nasset_path_db\n last_asset_id = 3\n asset_paths = 2\n  1:0:2:a/:\n  2:1:1:b:\n",  // rows missing
        "dv = 7\nasset_path_db\n last_asset_id = 2\n asset_paths = 2\n  1:0:2:a/:\n  3:1:1:b:\n",  // id out of place
        "dv = 7\nasset_path_db\n last_asset_id = 2\n asset_paths = 2\n  1:2:2:a/:\n  2:1:1:b:\n",  // parent not older
        "dv = 7\nasset_path_db\n last_asset_id = 1\n asset_paths = 1\n  1:0:3:../:\n",
        "dv = 99\n" + good.substr(7),
    };
    for (const std::string &bytes : damaged) {
        write_file(path, bytes);
        Vesk_Project p = project_in(dir);
        Log_Capture log;
        EXPECT_FALSE(vesk_project_load_asset_path_db(&p)) << bytes;
        // A refused load must leave nothing half-read behind, neither records nor entries in the
        // path lookup, even when the first rows were good.
        EXPECT_EQ(p.asset_path_db.last_asset_id, 0u);
        EXPECT_EQ(p.cached_relative_paths_to_ids.count, 0);
        // The new asset gives the project something to write. The save must still be refused,
        // because the project's records do not include what the damaged file holds, and writing
        // them would destroy it.
        vesk_project_assign_asset_path(&p, "z");
        EXPECT_FALSE(vesk_project_save_asset_path_db(&p));
        EXPECT_EQ(read_file(path), bytes);
    }
    write_file(path, "dv = 6\n" + good.substr(7));
    Vesk_Project p = project_in(dir);
    Log_Capture log;
    ASSERT_TRUE(vesk_project_load_asset_path_db(&p));
    EXPECT_EQ(vesk_project_get_relative_path(&p, 2), "a/b");
    // The load does the whole upgrade in one go: one message, the file rewritten with version 7
    // and otherwise the same bytes, and no changes left to save.
    EXPECT_EQ(log.count(Vesk_Log_Level::INFO), 1);
    EXPECT_EQ(read_file(path), good);
    EXPECT_FALSE(p.asset_path_db.is_dirty);
}

// =================================================================================================
// Asset histories: queries
// =================================================================================================

Vesk_Asset sample_asset() {
    Vesk_Asset a;
    a.id = 9;
    // Names and revisions both start with their changelist and are kept in ascending order. The
    // rename at 9 falls between the revisions at 7 and 12, so a name can change without new
    // content, and the gaps let the tests ask for changelists in between.
    a.names = {{3, "rock.png"}, {9, "Rock.png"}};
    a.revisions = {{3, 1, 10, 1, false}, {7, 2, 20, 2, false}, {12, 1, 30, 3, false}};
    return a;
}

TEST(Asset_History, RevisionQueries) {
    Vesk_Asset a = sample_asset();
    using R = std::pair<uint32_t, uint32_t>;  // cl of the revision, its number
    // Turns a missing revision into changelist 0, so that "none" can be compared as {0, 0} without
    // following a null pointer.
    auto at = [&](uint32_t cl) {
        auto [rev, n] = vesk_asset_get_revision_for_cl(&a, cl);
        return R{rev ? rev->cl_id : 0, n};
    };
    // The answer is the newest revision not later than the given changelist. For 10 that is the
    // one from 7, since 12 is still to come, and its number counts from 1.
    EXPECT_EQ(at(10), (R{7, 2}));
    EXPECT_EQ(at(12), (R{12, 3}));
    EXPECT_EQ(at(100), (R{12, 3}));
    EXPECT_EQ(at(2), (R{0, 0}));
    // Here 0 is an ordinary changelist before the first revision and finds nothing. In
    // vesk_asset_get_revision() below, 0 asks for the latest revision instead, so the two must not
    // be mixed up.
    EXPECT_EQ(at(0), (R{0, 0}));
    EXPECT_EQ(vesk_asset_get_revision(&a, 0)->cl_id, 12u);
    EXPECT_EQ(vesk_asset_get_revision(&a, 1)->cl_id, 3u);
    EXPECT_EQ(vesk_asset_get_revision(&a, 4), nullptr);
    Vesk_Asset empty;
    EXPECT_EQ(vesk_asset_get_revision(&empty, 0), nullptr);

    Vesk_Workspace ws;
    // The workspace stands at 8 but has itself committed 12. Its own commits count although they
    // are newer than its current changelist, so it holds the revision from 12. Once the list is
    // cleared, 8 alone decides and gives the one from 7.
    ws.committed_cl_ids = {12};
    ws.current_cl_id = 8;
    EXPECT_EQ(vesk_asset_get_revision_for_workspace(&a, &ws).first->cl_id, 12u);
    EXPECT_TRUE(vesk_asset_has_latest_revision_in_workspace(&a, &ws));
    ws.committed_cl_ids.clear();
    EXPECT_EQ(vesk_asset_get_revision_for_workspace(&a, &ws).first->cl_id, 7u);
    EXPECT_EQ(vesk_asset_get_revision_for_workspace(&a, &ws).second, 2u);
    EXPECT_FALSE(vesk_asset_has_latest_revision_in_workspace(&a, &ws));
    ws.current_cl_id = 1;
    EXPECT_FALSE(vesk_asset_has_latest_revision_in_workspace(&a, &ws));

    EXPECT_EQ(vesk_asset_get_true_name_no_alloc(&a, 5), "rock.png");
    EXPECT_EQ(vesk_asset_get_true_name_no_alloc(&a, 9), "Rock.png");
    // For names, 0 means the latest one, as it does for revision numbers.
    EXPECT_EQ(vesk_asset_get_true_name_no_alloc(&a, 0), "Rock.png");
    {
        // Asking for a name at a changelist before the asset existed is a caller's error.
        vesk_test::Expected_Assertions reported(1);
        EXPECT_EQ(vesk_asset_get_true_name_no_alloc(&a, 2), "");
    }

    EXPECT_EQ(vesk_asset_id_tprint(0), "[asset:unknown]");
    EXPECT_EQ(vesk_asset_id_tprint(1234), "[asset:1234]");
}

TEST(Asset_History, UpdateFromChangelistAppendsNamesAndRevisions) {
    Vesk_Branch b;
    Vesk_Changelist cl;
    cl.id = 4;
    cl.state = Vesk_Changelist_State::COMMITTED;
    cl.committed_revision.revision = 2;
    cl.committed_revision.renames = {{5, "New.txt"}};
    cl.committed_revision.changes = {change(5, 1, 8, Vesk_Asset_Change_Type::ADD), change(6, 1, 9)};
    // Damaged data (from disk or the server): asset 6 comes without a name and is skipped.
    Log_Capture log;
    vesk_asset_db_update_from_cl(&b, &cl);
    EXPECT_EQ(log.texts(Vesk_Log_Level::ERROR),
              std::vector<std::string>{"Skipped the change of [asset:6] in changelist 4: the asset has no name on branch "});
    ASSERT_EQ(b.assets.size(), 1u);
    const Vesk_Asset *a = vesk_asset_db_get(&b, 5);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->names, (std::vector<Vesk_Asset_Name>{{4, "New.txt"}}));
    // The revision takes the changelist's id 4 and its committed revision 2, then the size 8. The
    // value 248 is 31 times that size, the same ratio as in the stored rows of the other tests.
    EXPECT_EQ(a->revisions, (std::vector<Vesk_Asset_Revision>{{4, 2, 8, 248, false}}));
    EXPECT_EQ(b.asset_db.built_from_head_cl_id, 4u);
    // A changelist that is not committed, or older than the history, is not applied.
    Vesk_Changelist older = cl;
    // Each refused changelist fails for one reason. The copy is still committed but its id 3 lies
    // before the history's 4; the other has a newer id, 5, but is shelved.
    older.id = 3;
    vesk_asset_db_update_from_cl(&b, &older);
    cl.id = 5;
    cl.state = Vesk_Changelist_State::SHELVED;
    vesk_asset_db_update_from_cl(&b, &cl);
    // One error for asset 6 and one for each refused changelist, all in the same capture.
    EXPECT_EQ(log.count(Vesk_Log_Level::ERROR), 3);
    EXPECT_EQ(vesk_asset_db_get(&b, 5)->names.size(), 1u);
    EXPECT_EQ(b.asset_db.built_from_head_cl_id, 4u);
}

// =================================================================================================
// Asset histories: files, catching up, building from the parent, true paths
// =================================================================================================

TEST(Asset_History, StoredHistoryCatchesUpAlongTheBranchChain) {
    Repo repo{Vesk_Store_Role::SERVER};
    Vesk_Project *p = repo.add_project("game");
    repo.add_branch(p, "main", 0);
    repo.commit(p, 1, {{1, "a.txt"}}, {change(1, 1, 1, Vesk_Asset_Change_Type::ADD)});  // 1
    repo.commit(p, 1, {}, {change(1, 2, 2)});                                            // 2
    std::string folder = p->path + "1/";
    // Keeps the history file as it stood after changelist 2. Putting it back later gives a file
    // that lags behind the branch's head, which is at 4 by then.
    std::string at_two = read_file(folder + "asset.db");
    repo.commit(p, 1, {{1, "A.txt"}}, {change(1, 3, 3)});  // 3
    repo.commit(p, 1, {}, {change(1, 4, 4)});              // 4
    std::string at_four = read_file(folder + "asset.db");

    write_file(folder + "asset.db", at_two);
    Vesk_Branch *main = vesk_project_get_branch(p, 1);
    vesk_branch_deinit(main);
    ASSERT_TRUE(vesk_branch_init(main, p, folder));
    EXPECT_EQ(main->asset_db.built_from_head_cl_id, 4u);
    EXPECT_EQ(vesk_asset_db_get(main, 1)->revisions.size(), 4u);
    // Catching up must also save, and must end in the same bytes as applying each commit when it
    // was made.
    EXPECT_EQ(read_file(folder + "asset.db"), at_four);

    // A current file at the head is not rewritten.
    vesk_branch_deinit(main);
    // With file creation set to fail, an attempt to save would show up as an error. A successful
    // init with no error logged therefore means that nothing was written.
    vesk_file_save_set_failing_step(Vesk_File_Save_Step::CREATE);
    Log_Capture log;
    EXPECT_TRUE(vesk_branch_init(main, p, folder));
    vesk_file_save_set_failing_step(Vesk_File_Save_Step::NONE);
    EXPECT_EQ(log.count(Vesk_Log_Level::ERROR), 0);

    // An older file is reported and rewritten.
    vesk_branch_deinit(main);
    write_file(folder + "asset.db", "dv = 6\n" + at_four.substr(7));
    Log_Capture log2;
    EXPECT_TRUE(vesk_branch_init(main, p, folder));
    EXPECT_TRUE(log2.has(Vesk_Log_Level::INFO, "Loaded file " + folder +
                                                   "asset.db and automatically upgraded it from data version 6 to data version 7"));
    EXPECT_EQ(read_file(folder + "asset.db"), at_four);
}

TEST(Asset_History, DamagedHistoryIsRefusedAndTheBranchStaysUnloaded) {
    Repo repo{Vesk_Store_Role::SERVER};
    Vesk_Project *p = repo.add_project("game");
    repo.add_branch(p, "main", 0);
    repo.commit(p, 1, {{1, "a.txt"}}, {change(1, 1, 1, Vesk_Asset_Change_Type::ADD)});
    std::string folder = p->path + "1/";
    std::string good = read_file(folder + "asset.db");
    const std::string damaged[] = {
        good.substr(0, good.size() - 3),
        "dv = 7\nasset_db\n built_from_head_cl_id = 1\nassets = 2\n 1:0:0:\n 1:0:0:\n",  // one asset twice
        "dv = 7\nasset_db\n built_from_head_cl_id = 1\nassets = 1\n 0:0:0:\n",
        "dv = 7\nasset_db\n built_from_head_cl_id = x\n",
    };
    Vesk_Branch *main = vesk_project_get_branch(p, 1);
    for (const std::string &bytes : damaged) {
        write_file(folder + "asset.db", bytes);
        // The branch has to be unloaded first, since init on a loaded branch returns true without
        // reading the file again.
        vesk_branch_deinit(main);
        Log_Capture log;
        EXPECT_FALSE(vesk_branch_init(main, p, folder)) << bytes;
        EXPECT_EQ(main->load_state, Vesk_Branch_Load_State::NOT_LOADED);
        EXPECT_GE(log.count(Vesk_Log_Level::ERROR), 1);
        EXPECT_FALSE(vesk_asset_db_save(main, p, folder));
        EXPECT_EQ(read_file(folder + "asset.db"), bytes);
        // All rounds share one project, which remembers refused files. Clearing the list makes the
        // failed save of each round depend on that round's own refusal and not on an earlier one.
        p->refused_files.clear();
    }
}

TEST(Asset_History, NewBranchCopiesItsParentUpToTheRoot) {
    Repo repo{Vesk_Store_Role::SERVER};
    Vesk_Project *p = repo.add_project("game");
    repo.add_branch(p, "main", 0);
    // Gives out the ids the commits below rely on: "docs/" becomes 1 on the way, then the two
    // files get 2 and 3. The lower-case names here differ from the committed ones, so the test can
    // tell which of them a path is built from.
    ASSERT_EQ(vesk_project_assign_asset_path(p, "docs/keep.txt").first, 2u);
    ASSERT_EQ(vesk_project_assign_asset_path(p, "docs/later.txt").first, 3u);
    repo.commit(p, 1, {{1, "docs/"}, {2, "Keep.txt"}}, {change(2, 1, 1, Vesk_Asset_Change_Type::ADD)});  // 1
    repo.commit(p, 1, {}, {change(2, 2, 2)});                                                             // 2
    repo.commit(p, 1, {{3, "Later.txt"}}, {change(3, 1, 3, Vesk_Asset_Change_Type::ADD), change(2, 3, 4)});  // 3
    Log_Capture log;
    Vesk_Branch *dev = repo.add_branch(p, "dev", 2);
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Building asset database for branch dev from it's root {main:2}"));
    ASSERT_EQ(dev->load_state, Vesk_Branch_Load_State::LOADED);
    EXPECT_EQ(dev->asset_db.built_from_head_cl_id, 2u);
    EXPECT_EQ(vesk_asset_db_get(dev, 3), nullptr);  // first revision after the root
    ASSERT_NE(vesk_asset_db_get(dev, 2), nullptr);
    EXPECT_EQ(vesk_asset_db_get(dev, 2)->revisions.size(), 2u);
    // Asset 2 reads as one name, given in changelist 1 and 8 bytes long, then two revisions of
    // five values each: 1:1:1:31:0 and 2:1:2:62:0. The folder has a name but 0 revisions. The
    // change made in 3 is absent because the root is 2.
    EXPECT_EQ(read_file(p->path + "2/asset.db"),
              "dv = 7\nasset_db\n built_from_head_cl_id = 2\nassets = 2\n 1:1:1:5:docs/:0:\n"
              " 2:1:1:8:Keep.txt:2:1:1:1:31:0:2:1:2:62:0:\n");

    // Paths keep their letter case: committed, at an older changelist, and in a shelf.
    EXPECT_EQ(vesk_build_true_relative_path_talloc(2, p, dev, 0, 0), "docs/Keep.txt");
    Vesk_Changelist *shelf = vesk_project_create_cl(p, dev, 1);
    Vesk_Changelist_Revision rev;
    rev.revision = 1;
    rev.renames = {{2, "KEEP.txt"}};
    shelf->num_revisions = 1;
    shelf->state = Vesk_Changelist_State::SHELVED;
    // The rename reaches the path lookup through this save alone, as the shelf itself is given
    // just a revision count and a state.
    ASSERT_TRUE(vesk_project_save_cl_revision(p, shelf, &rev));
    // The shelf renames asset 2 only, so "docs/" still comes from the branch. Revision 0 gives the
    // same answer as 1 because the shelf has a single revision.
    EXPECT_EQ(vesk_build_true_relative_path_talloc(2, p, dev, shelf->id, 0), "docs/KEEP.txt");
    EXPECT_EQ(vesk_build_true_relative_path_talloc(2, p, dev, shelf->id, 1), "docs/KEEP.txt");
    Vesk_Branch empty_head;
    empty_head.data.id = 1;
    Log_Capture quiet;
    EXPECT_EQ(vesk_build_true_relative_path_talloc(2, p, &empty_head, 0, 0), "");
    // Must be checked before the two calls below, which log errors into the same capture. A branch
    // without commits is a normal case and gives an empty path silently; an asset without id or
    // name is reported.
    EXPECT_TRUE(quiet.lines.empty());
    EXPECT_EQ(vesk_build_true_relative_path_talloc(0, p, dev, 2, 0), "");
    EXPECT_TRUE(quiet.has(Vesk_Log_Level::ERROR, "Trying to build path for asset without id. This should never happen."));
    EXPECT_EQ(vesk_build_true_relative_path_talloc(3, p, dev, 2, 0), "");
    EXPECT_TRUE(quiet.has(Vesk_Log_Level::ERROR,
                          "Failed to get true name for [asset:3] in committed [cl:2], which should never happen"));
}

}  // namespace
