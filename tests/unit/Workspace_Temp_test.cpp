// Temporary copy names (the forms, names through history, the folder override, hostile and overlong
// asset names), the empty placeholder file, and the shelf cache of workspace changelists.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Workspace_Test_Helpers.h"
#include "base/Vesk_Temporary_Storage.h"
#include "store/Vesk_Asset.h"
#include "workspace/Vesk_Workspace_Temp.h"

using namespace workspace_test;

namespace {

// Builds an asset in memory with only its id and name history set. Each history entry pairs a
// changelist id with the name that holds from there on, and the tests list the entries oldest
// first.
Vesk_Asset asset_named(uint32_t id, std::vector<Vesk_Asset_Name> names) {
    Vesk_Asset asset;
    asset.id = id;
    asset.names = std::move(names);
    return asset;
}

// The name after the folder.
std::string after(const std::string &folder, std::string_view path) {
    // A path outside the folder, or the empty string of a refused name, comes back marked, so the
    // comparison fails and still shows what was returned. The cut below runs only when the path is
    // at least as long as the folder, so it cannot go out of range.
    if (path.substr(0, folder.size()) != folder) return "<outside> " + std::string(path);
    return std::string(path.substr(folder.size()));
}

}  // namespace

// ---- Names --------------------------------------------------------------------------------------

TEST(Workspace_Temp_Names, FormsOfBaseRemoteAndLocalCopies) {
    Test_Workspace t;
    t.bind(1, 1);
    const std::string folder = t.ws.temp_path;
    // The two ids given to bind become the project and branch levels of the path. The final slash
    // matters, because after() removes exactly this prefix and what remains must be the bare file
    // name.
    ASSERT_EQ(folder, t.folder.path + ".vesk/1/1/temp/");
    struct Case {
        std::string name;
        uint32_t asset_id;
        Vesk_Shelf_Id shelf;
        std::string remote, base, local, local_merge;
    };
    // The tag goes in before the last dot: "a.b.c" splits into "a.b" and ".c", giving
    // "a.b_[local][5].c". A leading dot starts no extension, so ".gitignore" gets its tag at the
    // end, and the final dot of "ends." is dropped. The pair in the tag is the shelf's changelist
    // id and revision, which local copies leave out.
    const Case cases[] = {
        {"hero.fbx", 42, {17, 2}, "hero_[remote][17_2][42].fbx", "hero_[base][17_2][42].fbx", "hero_[local][42].fbx",
         "hero_[local_merge][42].fbx"},
        {"Makefile", 7, {3, 1}, "Makefile_[remote][3_1][7]", "Makefile_[base][3_1][7]", "Makefile_[local][7]",
         "Makefile_[local_merge][7]"},
        {".gitignore", 9, {1, 1}, ".gitignore_[remote][1_1][9]", ".gitignore_[base][1_1][9]", ".gitignore_[local][9]",
         ".gitignore_[local_merge][9]"},
        {"a.b.c", 5, {4, 3}, "a.b_[remote][4_3][5].c", "a.b_[base][4_3][5].c", "a.b_[local][5].c",
         "a.b_[local_merge][5].c"},
        {"ends.", 6, {2, 1}, "ends_[remote][2_1][6]", "ends_[base][2_1][6]", "ends_[local][6]", "ends_[local_merge][6]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The asset overloads, named after the asset's history.
        Vesk_Asset asset = asset_named(c.asset_id, {{1, c.name}});
        // The flag picks the kind of copy: false gives remote and true gives base here, while for
        // the local paths below true gives local_merge. The empty last argument selects the
        // workspace's own temporary folder.
        EXPECT_EQ(after(folder, vesk_workspace_get_temp_remote_path_talloc(&t.ws, &asset, c.shelf, false, "")), c.remote);
        EXPECT_EQ(after(folder, vesk_workspace_get_temp_remote_path_talloc(&t.ws, &asset, c.shelf, true, "")), c.base);
        EXPECT_EQ(after(folder, vesk_workspace_get_temp_local_path_talloc(&t.ws, &asset, false, "")), c.local);
        EXPECT_EQ(after(folder, vesk_workspace_get_temp_local_path_talloc(&t.ws, &asset, true, "")), c.local_merge);
        // The file overloads, named after the file in the tree.
        Vesk_Workspace_File *file = t.add("dir" + std::to_string(c.asset_id) + "/", 0, 0);
        // The directory must not show up in the result: "dir42/hero.fbx" still has to give
        // "hero_[local][42].fbx", the same as the asset overload.
        Vesk_Workspace_File *node = t.add("dir" + std::to_string(c.asset_id) + "/" + c.name, 1, c.asset_id,
                                          Vesk_Workspace_File_Status::NONE, file);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(after(folder, vesk_workspace_get_temp_remote_path_talloc(&t.ws, node, c.shelf, false, "")), c.remote);
        EXPECT_EQ(after(folder, vesk_workspace_get_temp_remote_path_talloc(&t.ws, node, c.shelf, true, "")), c.base);
        EXPECT_EQ(after(folder, vesk_workspace_get_temp_local_path_talloc(&t.ws, node, false, "")), c.local);
        EXPECT_EQ(after(folder, vesk_workspace_get_temp_local_path_talloc(&t.ws, node, true, "")), c.local_merge);
    }
    // Reset only after the last path has been compared, since the paths are allocated from
    // temporary storage.
    vesk_temporary_storage_reset();
}

TEST(Workspace_Temp_Names, NameValidAtTheChangelistAndFolderOverride) {
    Test_Workspace t;
    t.bind(1, 1);
    // Renamed in changelist 20 from old.png to new.png.
    Vesk_Asset asset = asset_named(4, {{3, "old.png"}, {20, "new.png"}});
    const std::string folder = t.ws.temp_path;
    struct Case {
        uint32_t cl_id;
        std::string remote;
    };
    // A name holds from the changelist of its entry onwards, that one included: 19 still falls
    // under the entry of 3 and gives "old", while 20 already gives "new". The tag repeats the
    // changelist it was asked for, even when that is 0.
    const Case cases[] = {
        {19, "old_[remote][19_1][4].png"},
        {20, "new_[remote][20_1][4].png"},
        {25, "new_[remote][25_1][4].png"},
        {0, "new_[remote][0_1][4].png"},  // no changelist: the newest name
    };
    for (const Case &c : cases)
        EXPECT_EQ(after(folder, vesk_workspace_get_temp_remote_path_talloc(&t.ws, &asset, {c.cl_id, 1}, false, "")),
                  c.remote);
    // Local copies take the name at the workspace's current changelist.
    t.ws.current_cl_id = 10;
    // 10 lies between the entries of 3 and 20, so the older name applies. A local copy has no
    // changelist in its tag, so only the stem shows which one was used.
    EXPECT_EQ(after(folder, vesk_workspace_get_temp_local_path_talloc(&t.ws, &asset, false, "")), "old_[local][4].png");
    t.ws.current_cl_id = 0;
    EXPECT_EQ(after(folder, vesk_workspace_get_temp_local_path_talloc(&t.ws, &asset, false, "")), "new_[local][4].png");
    // Another folder, used as it is.
    EXPECT_EQ(vesk_workspace_get_temp_local_path_talloc(&t.ws, &asset, true, "/elsewhere/diffs/"),
              "/elsewhere/diffs/new_[local_merge][4].png");
    // The override changes only the folder. The name is still looked up at changelist 19, before
    // the rename.
    EXPECT_EQ(vesk_workspace_get_temp_remote_path_talloc(&t.ws, &asset, {19, 2}, true, "/elsewhere/"),
              "/elsewhere/old_[base][19_2][4].png");
    vesk_temporary_storage_reset();
}

TEST(Workspace_Temp_Names, HostileAssetNamesGiveNoPathOutsideTheTempFolder) {
    Test_Workspace t;
    t.bind(1, 1);
    const std::string folder = t.ws.temp_path;
    // Such names are refused, not repaired. The name with the NUL is built with its length of 8,
    // otherwise it would end at "nul" and be valid. The byte 0xff never occurs in UTF-8, and 256
    // letters are one more than a name may have.
    const std::string hostile[] = {
        "../../../.bashrc", "a/../../b.txt", "..", ".", "", "sub/file.txt", "folder/", "back\\slash.txt",
        "line\nfeed.txt", std::string("nul\0byte", 8), "bad\xff utf8.txt", "/etc/passwd", std::string(256, 'n'),
    };
    for (const std::string &name : hostile) {
        SCOPED_TRACE(testing::PrintToString(name));
        // A new capture for each name, so the count of 4 below stands for one error from each of
        // the four calls.
        Log_Capture log;
        Vesk_Asset asset = asset_named(3, {{1, name}});
        EXPECT_EQ(vesk_workspace_get_temp_remote_path_talloc(&t.ws, &asset, {1, 1}, false, ""), "");
        EXPECT_EQ(vesk_workspace_get_temp_remote_path_talloc(&t.ws, &asset, {1, 1}, true, ""), "");
        EXPECT_EQ(vesk_workspace_get_temp_local_path_talloc(&t.ws, &asset, false, ""), "");
        // The name is checked even when the caller supplies the folder, so an override is no way
        // around the refusal.
        EXPECT_EQ(vesk_workspace_get_temp_local_path_talloc(&t.ws, &asset, true, "/other/"), "");
        EXPECT_EQ(log.count(Vesk_Log_Level::ERROR), 4);
    }
    // Without a branch there is no temporary folder: nothing relative to wherever the process runs.
    Test_Workspace unbound;
    // The name is a valid one here, which leaves the lacking folder as the only reason for the
    // refusal.
    Vesk_Asset asset = asset_named(3, {{1, "fine.txt"}});
    Log_Capture log;
    EXPECT_EQ(vesk_workspace_get_temp_local_path_talloc(&unbound.ws, &asset, false, ""), "");
    EXPECT_EQ(log.count(Vesk_Log_Level::ERROR), 1);
    vesk_temporary_storage_reset();
}

TEST(Workspace_Temp_Names, OverlongNamesAreCutToFitTheFileSystem) {
    Test_Workspace t;
    t.bind(1, 1);
    const std::string folder = t.ws.temp_path;
    // The loop writes real files at the returned paths, so the folder has to exist first.
    ASSERT_TRUE(vesk_create_directory_recursive(folder));
    // 255-byte names (the most a name may have), the stem of two-byte characters.
    std::string e_acute = "\xc3\xa9";
    std::string stem_ascii(251, 's');
    std::string stem_utf8;
    while (stem_utf8.size() + 2 <= 251) stem_utf8 += e_acute;
    // The tag takes 42 bytes, so with ".fbx" kept 209 of 255 are left for the stem. That is an odd
    // number, and a plain byte cut would split one of the two-byte characters. The third name has
    // an extension of 55 bytes with its dot, so the stem is not the only long part.
    const std::string names[] = {stem_ascii + ".fbx", stem_utf8 + ".fbx", std::string(200, 'x') + "." + std::string(54, 'e')};
    for (const std::string &name : names) {
        SCOPED_TRACE(name.size());
        ASSERT_LE(name.size(), 255u);
        // Ten digits are the most a 32-bit id can have, so these ids give the longest possible
        // tag.
        Vesk_Asset asset = asset_named(4000000000u, {{1, name}});
        std::string path(vesk_workspace_get_temp_remote_path_talloc(&t.ws, &asset, {4000000000u, 4000000000u}, true, ""));
        ASSERT_FALSE(path.empty());
        std::string file_name = after(folder, path);
        EXPECT_LE(file_name.size(), 255u);
        // The tag has to survive whole, since its ids are what tells the copies of different
        // assets and revisions apart.
        EXPECT_NE(file_name.find("_[base][4000000000_4000000000][4000000000]"), std::string::npos);
        EXPECT_TRUE(vesk_asset_name_is_valid(file_name));  // cut at a character boundary
        // The file system takes it.
        write_file(path, "copy");
        EXPECT_EQ(read_file(path), "copy");
    }
    vesk_temporary_storage_reset();
}

TEST(Workspace_Temp_Names, EmptyPlaceholderFile) {
    Test_Workspace t;
    // No branch, no folder to put it in.
    EXPECT_EQ(vesk_workspace_create_temp_empty_file(&t.ws), "");
    t.bind(1, 1);
    {
        Log_Capture log;  // the folder is not made here
        EXPECT_EQ(vesk_workspace_create_temp_empty_file(&t.ws), "");
        EXPECT_FALSE(file_exists(t.ws.temp_path));
    }
    ASSERT_TRUE(vesk_create_directory_recursive(t.ws.temp_path));
    // The file may remain from earlier use. The call must empty it, because whoever reads the
    // placeholder expects no content.
    write_file(t.ws.temp_path + "empty", "left over");
    EXPECT_EQ(vesk_workspace_create_temp_empty_file(&t.ws), t.ws.temp_path + "empty");
    EXPECT_TRUE(file_exists(t.ws.temp_path + "empty"));
    EXPECT_EQ(read_file(t.ws.temp_path + "empty"), "");

    // A link planted in its place is not written through.
    Scratch_Folder outside;
    write_file(outside / "target", "keep me");
    // symlink() fails when the name is already taken, so the real file has to go first.
    ASSERT_EQ(unlink((t.ws.temp_path + "empty").c_str()), 0);
    ASSERT_EQ(symlink((outside / "target").c_str(), (t.ws.temp_path + "empty").c_str()), 0);
    Log_Capture log;
    EXPECT_EQ(vesk_workspace_create_temp_empty_file(&t.ws), "");
    EXPECT_EQ(read_file(outside / "target"), "keep me");
    vesk_temporary_storage_reset();
}

// ---- Shelf cache --------------------------------------------------------------------------------

TEST(Workspace_Shelf_Cache, MissingAssetsOfTheShelvedRevision) {
    repo_test::Repo repo;
    Vesk_Project *project = repo.add_project("game");
    repo_test::Repo::add_branch(project, "main", 0);
    Vesk_Changelist *cl = repo.commit(project, 1, {{3, "c.txt"}, {5, "e.txt"}, {9, "i.txt"}},
                                      {repo_test::change(3, 1, 10, Vesk_Asset_Change_Type::ADD),
                                       repo_test::change(5, 1, 10, Vesk_Asset_Change_Type::ADD),
                                       repo_test::change(9, 1, 10, Vesk_Asset_Change_Type::ADD)});
    ASSERT_NE(cl, nullptr);
    uint32_t cl_id = cl->id;

    Test_Workspace t;
    t.bind(1, 1);
    Vesk_Workspace_Changelist *ws_cl = vesk_workspace_create_changelist(&t.ws, true);
    // Only the id is kept while files are added. The changelist is looked up again by it before
    // its pointer is used.
    int64_t ws_cl_id = ws_cl->id;
    // Asset 5 is also in the shelf, 11 is not, and 0 is a file that has no asset yet.
    for (auto [path, asset_id] : std::vector<std::pair<std::string, uint32_t>>{{"e.txt", 5}, {"k.txt", 11}, {"new.txt", 0}}) {
        Vesk_Workspace_File *node = t.add(path, 1, asset_id, Vesk_Workspace_File_Status::MOD);
        vesk_workspace_add_file_to_changelist(&t.ws, node, ws_cl_id);
    }
    ws_cl = vesk_workspace_get_changelist(&t.ws, ws_cl_id);

    // Never shelved: no cache at all.
    vesk_workspace_rebuild_shelf_cache(&t.ws, project, ws_cl);
    EXPECT_EQ(ws_cl->ui.shelf_cache, nullptr);

    ws_cl->shelf_id = {cl_id, 1};
    vesk_workspace_rebuild_shelf_cache(&t.ws, project, ws_cl);
    // An assertion that stops the test, because the next line dereferences the cache.
    ASSERT_NE(ws_cl->ui.shelf_cache, nullptr);
    // The shelf holds 3, 5 and 9 and the changelist holds 5, 11 and 0, which leaves 3 and 9. The
    // difference goes one way only: 11 and 0 are not reported. Comparing vectors also fixes the
    // ascending order.
    EXPECT_EQ(ws_cl->ui.shelf_cache->missing_asset_ids, (std::vector<uint32_t>{3, 9}));

    // A revision that is not available, or no project in the replica: empty, not missing.
    ws_cl->shelf_id = {cl_id, 7};
    vesk_workspace_rebuild_shelf_cache(&t.ws, project, ws_cl);
    ASSERT_NE(ws_cl->ui.shelf_cache, nullptr);
    // The rebuild before this one found 3 and 9, so an empty list also shows that no old result is
    // carried over.
    EXPECT_TRUE(ws_cl->ui.shelf_cache->missing_asset_ids.empty());
    // Back to the revision that gave a result, so that the null project is the only reason for the
    // empty list.
    ws_cl->shelf_id = {cl_id, 1};
    vesk_workspace_rebuild_shelf_cache(&t.ws, nullptr, ws_cl);
    ASSERT_NE(ws_cl->ui.shelf_cache, nullptr);
    EXPECT_TRUE(ws_cl->ui.shelf_cache->missing_asset_ids.empty());
    // A changelist id the project does not have is treated like an unavailable revision.
    ws_cl->shelf_id = {cl_id + 50, 1};
    vesk_workspace_rebuild_shelf_cache(&t.ws, project, ws_cl);
    EXPECT_TRUE(ws_cl->ui.shelf_cache->missing_asset_ids.empty());

    // The shelf is lost: so is the cache.
    ws_cl->shelf_id = {};
    vesk_workspace_rebuild_shelf_cache(&t.ws, project, ws_cl);
    EXPECT_EQ(ws_cl->ui.shelf_cache, nullptr);
    vesk_temporary_storage_reset();
}
