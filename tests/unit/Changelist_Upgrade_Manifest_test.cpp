// Upgrading older changelist and revision files on the server brings the manifests of their
// revisions to the current version too (and caches them); a client's mirror leaves them alone.
#include <gtest/gtest.h>

#include "Repo_Test_Helpers.h"
#include "store/Vesk_Manifest.h"

using namespace repo_test;

namespace {

// Writes the manifest of a shelf through the store, then marks its file as data version 5 and
// empties the cache, as an older server would have left it.
std::string put_old_manifest(Vesk_Project *p, uint32_t cl_id, uint32_t cl_revision,
                             std::vector<Vesk_Changelist_Manifest_Entry> entries) {
    Vesk_Changelist_Manifest m;
    m.shelf_id = {cl_id, cl_revision};
    m.entries = std::move(entries);
    EXPECT_TRUE(vesk_project_add_manifest(p, m));
    vesk_project_free_old_manifests(p, -1.0);
    std::string path(vesk_project_get_cl_revision_path_talloc(p, cl_id, cl_revision, "manifest"));
    std::string current = read_file(path);
    std::string old = current;
    old[3] = 5;
    write_file(path, old);
    return current;
}

void make_older(const std::string &path) {
    std::string text = read_file(path);
    ASSERT_EQ(text.substr(0, 7), "dv = 7\n");
    write_file(path, "dv = 6\n" + text.substr(7));
}

bool is_cached(Vesk_Project *p, uint32_t cl_id, uint32_t cl_revision) {
    return vesk_project_get_manifest_cache(p).manifests.count(Vesk_Shelf_Id{cl_id, cl_revision}) != 0;
}

// A repository with one committed changelist (1) and one shelved with two revisions (2), each
// revision with a manifest of data version 5 and the changelist files of data version 6.
struct Old_Repo {
    Repo repo;
    Vesk_Project *p = nullptr;
    std::string manifest_1_1, manifest_2_2;  // the current bytes
    std::string manifest_1_1_path, manifest_2_2_path;

    explicit Old_Repo(Vesk_Store_Role role) : repo(role) {
        p = repo.add_project("game");
        repo.add_branch(p, "main", 0);
        repo.commit(p, 1, {{7, "Hero"}}, {change(7, 1, 12, Vesk_Asset_Change_Type::ADD)});
        Vesk_Changelist *cl = vesk_project_create_cl(p, vesk_project_get_branch(p, 1), 1);
        EXPECT_EQ(cl->id, 2u);
        cl->state = Vesk_Changelist_State::SHELVED;
        cl->num_revisions = 2;
        for (uint32_t r = 1; r <= 2; r++) {
            Vesk_Changelist_Revision rev;
            rev.revision = r;
            rev.owner = 1;
            rev.changes = {change(7, 1 + r, 20 + r)};
            EXPECT_TRUE(vesk_project_save_cl_revision(p, cl, &rev));
        }
        EXPECT_TRUE(vesk_project_save_cl(p, cl));
        EXPECT_TRUE(vesk_project_save_cl_db(p));

        manifest_1_1 = put_old_manifest(p, 1, 1, {{7, 0, 0, 40}});
        manifest_2_2 = put_old_manifest(p, 2, 2, {{7, 0, 0, 50}, {8, 0, 50, 9}});
        manifest_1_1_path = std::string(vesk_project_get_cl_revision_path_talloc(p, 1, 1, "manifest"));
        manifest_2_2_path = std::string(vesk_project_get_cl_revision_path_talloc(p, 2, 2, "manifest"));
        make_older(std::string(vesk_project_get_cl_path_talloc(p, 1, "cl")));
        make_older(std::string(vesk_project_get_cl_revision_path_talloc(p, 2, 2, "cl_revision")));
        vesk_project_free_old_cls(p, -1.0);
    }
};

TEST(Changelist_Upgrade, ServerUpgradesTheManifestsOfOlderChangelistFiles) {
    Old_Repo old(Vesk_Store_Role::SERVER);
    Vesk_Project *p = old.p;

    // The committed revision's manifest comes with the upgrade of "cl".
    {
        Log_Capture log;
        ASSERT_NE(vesk_project_get_cl(p, 1), nullptr);
        EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Loaded file " + old.manifest_1_1_path +
                                                      " and automatically upgraded it from data version 5 to data version 7"));
    }
    EXPECT_EQ(read_file(old.manifest_1_1_path), old.manifest_1_1);
    ASSERT_TRUE(is_cached(p, 1, 1));
    Vesk_Changelist_Manifest_Entry *e = vesk_project_get_manifest_entry(p, 1, 1, 7);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->size, 40);

    // A revision file's manifest comes with the upgrade of "cl_revision"; a current revision file
    // reads no manifest.
    Vesk_Changelist *cl = vesk_project_get_cl(p, 2);
    ASSERT_NE(cl, nullptr);
    ASSERT_NE(vesk_project_load_cl_revision(p, cl, 1), nullptr);
    EXPECT_FALSE(is_cached(p, 2, 1));
    {
        Log_Capture log;
        ASSERT_NE(vesk_project_load_cl_revision(p, cl, 2), nullptr);
        EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Loaded file " + old.manifest_2_2_path +
                                                      " and automatically upgraded it from data version 5 to data version 7"));
    }
    EXPECT_EQ(read_file(old.manifest_2_2_path), old.manifest_2_2);
    ASSERT_TRUE(is_cached(p, 2, 2));
    EXPECT_EQ(vesk_project_get_manifest_cache(p).manifests.at(Vesk_Shelf_Id{2, 2}).entries.size(), 2u);
}

TEST(Changelist_Upgrade, ServerProjectUpgradeBringsEveryManifestUpToDate) {
    Old_Repo old(Vesk_Store_Role::SERVER);
    std::string db = read_file(old.p->path + "cl.db");
    db[3] = 6;
    write_file(old.p->path + "cl.db", db);

    Vesk_Project reloaded;
    reloaded.role = Vesk_Store_Role::SERVER;
    reloaded.path = old.p->path;
    ASSERT_TRUE(vesk_project_load_cl_db(&reloaded));
    EXPECT_EQ(read_file(old.manifest_1_1_path), old.manifest_1_1);
    EXPECT_EQ(read_file(old.manifest_2_2_path), old.manifest_2_2);
    EXPECT_TRUE(is_cached(&reloaded, 1, 1));
    EXPECT_TRUE(is_cached(&reloaded, 2, 2));
}

TEST(Changelist_Upgrade, ClientMirrorLeavesManifestsAlone) {
    Old_Repo old(Vesk_Store_Role::CLIENT);
    std::string old_1_1 = read_file(old.manifest_1_1_path), old_2_2 = read_file(old.manifest_2_2_path);

    Vesk_Changelist *cl1 = vesk_project_get_cl(old.p, 1);
    ASSERT_NE(cl1, nullptr);
    Vesk_Changelist *cl2 = vesk_project_get_cl(old.p, 2);
    ASSERT_NE(cl2, nullptr);
    ASSERT_NE(vesk_project_load_cl_revision(old.p, cl2, 2), nullptr);
    // The changelist files are upgraded; the manifests are neither read nor rewritten.
    EXPECT_EQ(read_file(std::string(vesk_project_get_cl_path_talloc(old.p, 1, "cl"))).substr(0, 7), "dv = 7\n");
    EXPECT_EQ(read_file(old.manifest_1_1_path), old_1_1);
    EXPECT_EQ(read_file(old.manifest_2_2_path), old_2_2);
    EXPECT_FALSE(is_cached(old.p, 1, 1));
    EXPECT_FALSE(is_cached(old.p, 2, 2));
}

TEST(Changelist_Upgrade, DamagedManifestDoesNotStopTheChangelistUpgrade) {
    Old_Repo old(Vesk_Store_Role::SERVER);
    write_file(old.manifest_1_1_path, std::string("dvb\x05\0\0\0", 7) + "xx");
    Log_Capture log;
    Vesk_Changelist *cl = vesk_project_get_cl(old.p, 1);
    ASSERT_NE(cl, nullptr);
    EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "Failed to load " + old.manifest_1_1_path));
    EXPECT_EQ(read_file(old.manifest_1_1_path), std::string("dvb\x05\0\0\0", 7) + "xx");
    EXPECT_FALSE(is_cached(old.p, 1, 1));
    EXPECT_EQ(read_file(std::string(vesk_project_get_cl_path_talloc(old.p, 1, "cl"))).substr(0, 7), "dv = 7\n");
}

}  // namespace
