// Projects through a repository folder on disk: the exact files and bytes that the store's own
// procedures write, loading them back to equal records, the project list's rules, refusal of a
// damaged "project.db" and the upgrade of an older one.
#include <gtest/gtest.h>

#include "Repo_Test_Helpers.h"
#include "store/Vesk_Project.h"

using namespace repo_test;

namespace {

// Builds a small repository: project "game" with a main branch, two files, two commits, a branch
// "dev" from the second commit with one commit of its own, and a tag.
void build_sample(Repo &repo) {
    // The numbers the other tests rely on come from the order of these calls: projects, branches,
    // assets and changelists take ids counted up from 1. Swapping two steps changes file names and
    // bytes that the tests below compare exactly.
    Vesk_Project *p = repo.add_project("game");
    repo.add_branch(p, "main", 0);
    // Folders get asset ids too. The first path creates content/ as 1 and textures/ as 2 before
    // rock.png becomes 3; the second finds both folders already known, so wood.png takes 4.
    auto [rock, rock_parent] = vesk_project_assign_asset_path(p, "content/textures/rock.png");
    auto [wood, wood_parent] = vesk_project_assign_asset_path(p, "content/textures/wood.png");
    EXPECT_EQ(rock, 3u);
    EXPECT_EQ(wood, 4u);
    EXPECT_TRUE(vesk_project_save_asset_path_db(p));
    // The first commit names the two folders as well as the file, since none of them has a name on
    // the branch yet. The capitals given here end up in asset.db, while asset_path.db keeps the
    // lowercase spelling assigned above.
    repo.commit(p, 1, {{1, "Content/"}, {2, "Textures/"}, {3, "Rock.png"}},
                {change(3, 1, 100, Vesk_Asset_Change_Type::ADD)});
    // Rock.png needs no name entry this time because changelist 1 already gave it one; its change
    // is revision 2 with size 120. Only the new asset 4 brings a name.
    repo.commit(p, 1, {{4, "wood.png"}}, {change(4, 1, 50, Vesk_Asset_Change_Type::ADD), change(3, 2, 120)});
    // The branch starts from changelist 2, so it sees both files. It must be added after that
    // commit and before the next one, which belongs to it alone.
    repo.add_branch(p, "dev", 2, 2);
    // Deletes wood.png on "dev" as its revision 2 with size 0. Changelist ids are shared by the
    // whole project, so this commit is number 3 although it is the first on its branch.
    repo.commit(p, 2, {}, {change(4, 2, 0, Vesk_Asset_Change_Type::DEL)}, {}, 2);
    vesk_project_add_tag(p, 2, "Release-1");
    EXPECT_TRUE(vesk_project_save_tag_db(p));
}

TEST(Project_Repository, FilesAndBytesWrittenByTheStore) {
    Repo repo{Vesk_Store_Role::SERVER};
    build_sample(repo);
    // Layout below the root: the first folder is the project id, and the numbered folders directly
    // in it are branch ids. Changelists live under cls/000/ by their id, each with its "cl" file
    // and a cl_revision in a folder for revision 1.
    const std::vector<std::string> expected_files = {
        "1/1/asset.db",        "1/1/branch_info",       "1/2/asset.db",         "1/2/branch_info",
        "1/asset_path.db",     "1/branch.db",           "1/cl.db",              "1/cls/000/1/1/cl_revision",
        "1/cls/000/1/cl",      "1/cls/000/2/1/cl_revision", "1/cls/000/2/cl",   "1/cls/000/3/1/cl_revision",
        "1/cls/000/3/cl",      "1/tag.db",              "project.db",
    };
    // The whole listing is compared, so a leftover extra file fails the test just as a missing one
    // does.
    EXPECT_EQ(list_files(repo.dir.path), expected_files);
    const std::string root = repo.dir.path;
    // Texts are stored with their length in front, as in 4:game, so a reader knows where a name
    // ends without searching for a separator.
    EXPECT_EQ(read_file(root + "project.db"),
              "dv = 7\nprojects = 1\n id = 1\n state = 0\n name = 4:game\n permissions = 0\n-\n");
    // Each row is id, parent id, name length and name. Row 3:2:8:rock.png hangs below 2
    // (textures/), which hangs below 1 (content/), which has parent 0 and so sits at the top.
    // last_asset_id is the highest id handed out.
    EXPECT_EQ(read_file(root + "1/asset_path.db"),
              "dv = 7\nasset_path_db\n last_asset_id = 4\n asset_paths = 4\n"
              "  1:0:8:content/:\n  2:1:9:textures/:\n  3:2:8:rock.png:\n  4:2:8:wood.png:\n");
    // Only "dev" has a root changelist: 2, the commit it was branched from. "main" has 0 because
    // it grew from nothing.
    EXPECT_EQ(read_file(root + "1/branch.db"),
              "dv = 7\nbranches = 2\n"
              " id = 1\n owner_id = 1\n name = 4:main\n permissions = 0\n root_cl_id = 0\n state = 0\n color = 4291273507\n-\n"
              " id = 2\n owner_id = 2\n name = 3:dev\n permissions = 0\n root_cl_id = 2\n state = 0\n color = 4279995878\n-\n");
    // The head of "main" stays at 2 even though the project has reached changelist 3, because that
    // commit went to "dev".
    EXPECT_EQ(read_file(root + "1/1/branch_info"), "dv = 7\nbranch_info\n head_cl_id = 2\n merged_to_cl_id = 0\n");
    EXPECT_EQ(read_file(root + "1/2/branch_info"), "dv = 7\nbranch_info\n head_cl_id = 3\n merged_to_cl_id = 0\n");
    // The number after a name counts the revisions, and each revision takes five fields starting
    // with its changelist. For Rock.png the 2 is followed by 1:1:100:3100:0 (changelist 1, size
    // 100) and 2:1:120:3720:0 (changelist 2, size 120). Folders have a count of 0.
    EXPECT_EQ(read_file(root + "1/1/asset.db"),
              "dv = 7\nasset_db\n built_from_head_cl_id = 2\nassets = 4\n"
              " 1:1:1:8:Content/:0:\n"
              " 2:1:1:9:Textures/:0:\n"
              " 3:1:1:8:Rock.png:2:1:1:100:3100:0:2:1:120:3720:0:\n"
              " 4:1:2:8:wood.png:1:2:1:50:1550:0:\n");
    // The file of a branch holds the full history, including what came from the branch it started
    // from. Only wood.png differs from the file of "main": its count is now 2, and the added group
    // 3:1:0:0:1 is the deletion in changelist 3, with size 0 and a last field of 1.
    EXPECT_EQ(read_file(root + "1/2/asset.db"),
              "dv = 7\nasset_db\n built_from_head_cl_id = 3\nassets = 4\n"
              " 1:1:1:8:Content/:0:\n"
              " 2:1:1:9:Textures/:0:\n"
              " 3:1:1:8:Rock.png:2:1:1:100:3100:0:2:1:120:3720:0:\n"
              " 4:1:2:8:wood.png:2:2:1:50:1550:0:3:1:0:0:1:\n");
    EXPECT_EQ(read_file(root + "1/tag.db"), "dv = 7\ntag_db\n tags = 1\n  9:Release-1:2:\n");
}

TEST(Project_Repository, LoadingWhatWasSavedGivesEqualRecords) {
    Repo repo{Vesk_Store_Role::SERVER};
    build_sample(repo);
    Vesk_Project *saved = repo.project();

    Vesk_Project_Db db;
    // The role is set before loading so that this list reads the folder in the same role as the
    // repository that wrote it.
    db.role = Vesk_Store_Role::SERVER;
    Log_Capture log;
    ASSERT_TRUE(vesk_project_db_load(&db, repo.dir.path));
    EXPECT_EQ(log.count(Vesk_Log_Level::ERROR), 0);
    // An INFO line is what an automatic upgrade logs, so none may appear for files just written in
    // the current data version.
    EXPECT_EQ(log.count(Vesk_Log_Level::INFO), 0);
    ASSERT_EQ(db.projects.size(), 1u);
    Vesk_Project *p = &db.projects[0];
    EXPECT_EQ(p->data, saved->data);
    // The path is not stored in project.db; it is built from the root folder and the project id.
    EXPECT_EQ(p->path, repo.dir.path + "1/");
    EXPECT_EQ(p->asset_path_db.last_asset_id, 4u);
    for (uint32_t id = 1; id <= 4; id++) {
        EXPECT_EQ(*vesk_project_get_asset_path(p, id), *vesk_project_get_asset_path(saved, id));
        EXPECT_EQ(vesk_project_get_relative_path(p, id), vesk_project_get_relative_path(saved, id));
    }
    // A freshly loaded path list has nothing to write back, so loading must not mark it as
    // changed.
    EXPECT_FALSE(p->asset_path_db.is_dirty);
    EXPECT_EQ(p->cl_db.cl_entries, saved->cl_db.cl_entries);
    EXPECT_EQ(p->cl_db.head_cl_id, 3u);
    ASSERT_EQ(p->branch_db.branches.size(), 2u);
    for (uint32_t b = 1; b <= 2; b++) {
        const Vesk_Branch *loaded = vesk_project_get_branch(p, b);
        EXPECT_EQ(loaded->data, vesk_project_get_branch(saved, b)->data);
        EXPECT_EQ(loaded->info, vesk_project_get_branch(saved, b)->info);
        EXPECT_EQ(loaded->project_id, 1u);
        // Loading the list reads the branch records and their heads but not the histories. These
        // stay unread until vesk_branch_init is called for the branch, as done further down.
        EXPECT_EQ(loaded->load_state, Vesk_Branch_Load_State::NOT_LOADED);
    }
    // The tag was added as "Release-1", so this also shows that tag lookup ignores case.
    EXPECT_EQ(vesk_project_get_cl_with_tag(p, "release-1"), 2u);
    // The histories load equal to the ones kept in memory while they were built.
    for (uint32_t b = 1; b <= 2; b++) {
        Vesk_Branch *loaded = vesk_project_get_branch(p, b);
        ASSERT_TRUE(vesk_branch_init(loaded, p, vesk_project_get_branch_path_talloc(p, b)));
        EXPECT_EQ(loaded->assets, vesk_project_get_branch(saved, b)->assets);
        EXPECT_EQ(loaded->asset_db.built_from_head_cl_id, vesk_project_get_branch(saved, b)->asset_db.built_from_head_cl_id);
    }
    // Changelist 3 is the deletion on "dev". Its committed revision has to come back from the cls/
    // folder, as this list was not there when the commit was made.
    Vesk_Changelist *cl = vesk_project_get_cl(p, 3);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(cl->committed_revision, vesk_project_get_cl(saved, 3)->committed_revision);
}

TEST(Project_Repository, EmptyFolderMeansNoProjects) {
    Repo repo;
    Vesk_Project_Db db;
    Log_Capture log;
    // No project was ever added, so the load is a success with an empty list and not an error.
    // Nothing is logged either.
    EXPECT_TRUE(vesk_project_db_load(&db, repo.dir.path));
    EXPECT_TRUE(db.projects.empty());
    EXPECT_TRUE(log.lines.empty());
}

TEST(Project_Repository, DamagedProjectListIsRefusedAndLeftUntouched) {
    Repo repo;
    repo.add_project("game");
    repo.add_project("tools");
    const std::string path = repo.dir.path + "project.db";
    const std::string good = read_file(path);
    // The header line "dv = 7" with its line break is 7 bytes long, so good.substr(7) is the body
    // without it. 4294967296 is 2^32: a version cut down to 32 bits would turn into 0 and look
    // like an old file instead of being refused.
    const std::string damaged[] = {
        good.substr(0, good.find("tools") + 2),                   // cut inside a name
        "dv = 8\n" + good.substr(7),                             // newer data version
        "dv = 4294967296\n" + good.substr(7),                     // version beyond 32 bits
        good.substr(7),                                          // no header
        "dvb\x07\0\0\0" + good.substr(7),                        // binary header on a text file
        "dv = 7\nprojects = 1\n id = 2\n state = 0\n name = 1:x\n permissions = 0\n-\n",  // id not in its place
        "dv = 7\nprojects = 1\n id = x\n-\n",
        good + "trailing garbage\n",
    };
    for (const std::string &bytes : damaged) {
        write_file(path, bytes);
        Vesk_Project_Db db;
        Log_Capture log;
        EXPECT_FALSE(vesk_project_db_load(&db, repo.dir.path)) << bytes;
        // A failed load may not leave the projects it had read before reaching the damage.
        EXPECT_TRUE(db.projects.empty());
        bool names_path = false;
        // One error line that contains the full path is enough; its wording is left open.
        for (const Log_Line &l : log.lines) names_path = names_path || (l.level == Vesk_Log_Level::ERROR && l.text.find(path) != std::string::npos);
        EXPECT_TRUE(names_path) << bytes;
        // The list now holds one valid project, so a save would have something to write. It still
        // has to be refused, because after the failed load it would replace the file with a list
        // that lacks the projects in it.
        Vesk_Project p;
        p.data.id = 1;
        vesk_project_db_add(&db, p);
        EXPECT_FALSE(vesk_project_db_save(&db, repo.dir.path));
        // Compared after both the load and the refused save, so neither may have touched the file.
        EXPECT_EQ(read_file(path), bytes);
    }
}

TEST(Project_Repository, OlderProjectListIsUpgraded) {
    Repo repo;
    repo.add_project("game");
    repo.add_project("tools");
    const std::string path = repo.dir.path + "project.db";
    const std::string current = read_file(path);
    // Only the version in the header changes. The body is the same as in version 7, which is why
    // the upgraded file can be compared with the original bytes at the end.
    write_file(path, "dv = 6\n" + current.substr(7));
    Vesk_Project_Db db;
    Log_Capture log;
    ASSERT_TRUE(vesk_project_db_load(&db, repo.dir.path));
    ASSERT_EQ(db.projects.size(), 2u);
    EXPECT_EQ(db.projects[1].data.name, "tools");
    // The upgrade is reported once for the file, not once per project.
    EXPECT_EQ(log.count(Vesk_Log_Level::INFO), 1);
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO,
                        "Loaded file " + path + " and automatically upgraded it from data version 6 to data version 7"));
    // Loading has written the upgraded file back to disk, so the next load finds version 7 and
    // needs no upgrade.
    EXPECT_EQ(read_file(path), current);
}

TEST(Project_List, AddGetStates) {
    Vesk_Project_Db db;
    for (uint32_t id : {1u, 2u}) {
        Vesk_Project p;
        p.data.id = id;
        p.data.name = id == 1 ? "alpha" : "beta";
        p.path = "/r/" + std::to_string(id) + "/";
        vesk_project_db_add(&db, p);
    }
    // Ids 1 and 2 exist, so adding 5 leaves a gap. A project sits at index id - 1, so positions 2
    // and 3 are filled with placeholders for ids 3 and 4: active, without name or path.
    Vesk_Project five;
    five.data = {5, Vesk_Project_State::INACTIVE, "five", 3};
    Vesk_Project *stored = vesk_project_db_add(&db, five);
    ASSERT_EQ(db.projects.size(), 5u);
    EXPECT_EQ(stored, &db.projects[4]);
    for (uint32_t i : {2u, 3u}) {
        EXPECT_EQ(db.projects[i].data, (Vesk_Project_Data{i + 1, Vesk_Project_State::ACTIVE, "", 0}));
        EXPECT_TRUE(db.projects[i].path.empty());
    }
    // Adding an existing id replaces its data only.
    Vesk_Project again;
    again.data = {2, Vesk_Project_State::INACTIVE, "Beta2", 9};
    again.path = "/elsewhere/";
    vesk_project_db_add(&db, again);
    EXPECT_EQ(db.projects[1].data, again.data);
    // The path from the first add stays, although the new record carried another one.
    EXPECT_EQ(db.projects[1].path, "/r/2/");

    EXPECT_EQ(vesk_project_db_get(&db, "ALPHA"), &db.projects[0]);
    // Names must match in full; a leading part is not enough.
    EXPECT_EQ(vesk_project_db_get(&db, "alph"), nullptr);
    // Ids start at 1, so 0 stands for no project, and 6 is one past the end of the list.
    EXPECT_EQ(vesk_project_db_get(&db, (uint32_t)0), nullptr);
    EXPECT_EQ(vesk_project_db_get(&db, 6u), nullptr);
    Vesk_Project accent;
    accent.data = {6, Vesk_Project_State::ACTIVE, "\xC3\xA9t\xC3\xA9", 0};  // "été"
    vesk_project_db_add(&db, accent);
    EXPECT_EQ(vesk_project_db_get(&db, "\xC3\x89T\xC3\x89"), nullptr);  // only A-Z fold
    // Only the T differs from the stored name here, so folding ASCII letters is enough. In the
    // lookup before, the accented letters differ in their second byte, which is left alone.
    EXPECT_EQ(vesk_project_db_get(&db, "\xC3\xA9T\xC3\xA9"), &db.projects[5]);

    vesk_project_db_set_active(&db, 1, false);
    EXPECT_EQ(db.projects[0].data.state, Vesk_Project_State::INACTIVE);
    vesk_project_db_set_active(&db, 1, true);
    EXPECT_EQ(db.projects[0].data.state, Vesk_Project_State::ACTIVE);
    // Deleting keeps the entry and changes its state, so index and id stay in step. The second
    // call returns false because the project is already deleted; 0 and 99 name no entry.
    EXPECT_TRUE(vesk_project_db_del(&db, 1));
    EXPECT_FALSE(vesk_project_db_del(&db, 1));
    EXPECT_FALSE(vesk_project_db_del(&db, 0));
    EXPECT_FALSE(vesk_project_db_del(&db, 99));
    // Deleted is final: neither of these two calls brings the project back.
    vesk_project_db_set_active(&db, 1, true);
    vesk_project_set_state(&db.projects[0], Vesk_Project_State::ACTIVE);
    EXPECT_EQ(db.projects[0].data.state, Vesk_Project_State::DELETED);
    // vesk_project_set_state can also delete, here from the inactive state that the replaced
    // record brought along.
    vesk_project_set_state(&db.projects[1], Vesk_Project_State::DELETED);
    EXPECT_EQ(db.projects[1].data.state, Vesk_Project_State::DELETED);

    EXPECT_EQ(vesk_project_get_state_str_noalloc(Vesk_Project_State::ACTIVE), "Active");
    EXPECT_EQ(vesk_project_get_state_str_noalloc(Vesk_Project_State::INACTIVE), "Inactive");
    EXPECT_EQ(vesk_project_get_state_str_noalloc(Vesk_Project_State::DELETED), "Deleted");
}

TEST(Project_List, IdTextsAndPaths) {
    EXPECT_EQ(vesk_project_id_tprint(0), "[project:unknown]");
    EXPECT_EQ(vesk_project_id_tprint(1234), "[project:1234]");
    // The whole text has to be decimal digits and fit in 32 bits. 4294967295 is the largest value
    // accepted; one more, a sign, a space or a trailing letter gives 0, which means no project.
    struct Case {
        const char *text;
        uint32_t id;
    } cases[] = {{"12", 12}, {"", 0}, {"12a", 0}, {"a", 0}, {"4294967295", 4294967295u}, {"4294967296", 0}, {"-1", 0}, {" 1", 0}};
    for (const Case &c : cases) EXPECT_EQ(vesk_string_to_project_id(c.text), c.id) << c.text;
    // The second argument is what comes back when the text is no number, empty text included. With
    // a signed type a minus sign is accepted.
    EXPECT_EQ(vesk_string_to_id<uint32_t>("7", 9), 7u);
    EXPECT_EQ(vesk_string_to_id<uint32_t>("x7", 9), 9u);
    EXPECT_EQ(vesk_string_to_id<int64_t>("-2", 9), -2);
    EXPECT_EQ(vesk_string_to_id<int64_t>("", 9), 9);
    Vesk_Project p;
    p.path = "/repo/2/";
    EXPECT_EQ(vesk_project_get_branch_path_talloc(&p, 3), "/repo/2/3/");
}

}  // namespace
