// The workspace file tree: child order, folder sizes, lookups by normalized path, names that
// cannot stand in a workspace, names that differ only in case, the removal of subtrees into the
// caches, display tags, the selection and hover state, and a tree of 200,000 nodes across several
// buckets whose nodes never move.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Workspace_Test_Helpers.h"
#include "store/Vesk_Branch.h"

using namespace workspace_test;
using Status = Vesk_Workspace_File_Status;
using Ui_Flags = Vesk_Workspace_File_Ui_Flags;

// =================================================================================================
// Order and sizes
// =================================================================================================

TEST(Workspace_File_Tree, ChildOrderFoldersThenFilesBytewiseDeletedLast) {
    Test_Workspace t;
    // Inserted one by one in an order unlike the result.
    for (const char *path : {"a.txt", "gone.txt", "b/", "a", "B.txt", "\xC3\xA9.txt", "A/", "Z"}) {
        // Comparing through a string_view compares the text; a plain == between the pointer and
        // the literal would compare addresses.
        bool is_gone = std::string_view(path) == "gone.txt";
        ASSERT_NE(t.add(path, 10, 0, is_gone ? Status::DEL : Status::NONE), nullptr) << path;
    }
    // Upper case before lower case, a prefix first, bytes above 0x7F last, the deleted node after all.
    std::vector<std::string> expected{"A/", "b/", "B.txt", "Z", "a", "a.txt", "\xC3\xA9.txt", "gone.txt"};
    EXPECT_EQ(child_paths(t.root()), expected);

    // A folder's freshly built children sorted in one go come out in the same order.
    Vesk_Workspace_File *root = t.root();
    // The present children go in reversed while the deleted one is kept at the end, so the sort
    // starts from the opposite of the wanted order: é.txt, a.txt, a, Z, B.txt, b/, A/, then
    // gone.txt.
    std::vector<Vesk_Workspace_File *> shuffled(root->children.rbegin() + 1, root->children.rend());
    shuffled.push_back(root->children.back());
    root->children = shuffled;
    vesk_ws_file_sort_children(root);
    EXPECT_EQ(child_paths(root), expected);
    // The indices follow the expected list above: 1 is b/, 5 is a.txt and 7 is gone.txt.
    const Vesk_Workspace_File *b = root->children[1], *a_txt = root->children[5], *gone = root->children[7];
    // By bytes "a.txt" would come before "b/", so -1 here shows that folder against file is
    // decided before the names are compared.
    EXPECT_EQ(vesk_ws_file_child_compare(b, a_txt), -1);
    EXPECT_EQ(vesk_ws_file_child_compare(a_txt, b), 1);
    EXPECT_EQ(vesk_ws_file_child_compare(a_txt, gone), -1);

    // The names: a folder's keeps its '/', the root's is empty.
    EXPECT_EQ(root->name, "");
    // The parent is handed in by pointer, and children[1] is still b/ after the sort. The node's
    // path stays relative to the workspace, while its name is just the part below the parent.
    Vesk_Workspace_File *deep = t.add("b/Textures/", 0, 0, Status::NONE, root->children[1]);
    EXPECT_EQ(deep->name, "Textures/");
    EXPECT_EQ(t.add("b/Textures/Rock.png", 0, 0, Status::NONE, deep)->name, "Rock.png");
}

TEST(Workspace_File_Tree, FolderSizesFollowTheirPresentFiles) {
    Test_Workspace t;
    Vesk_Workspace_File *a = t.add("a/");
    Vesk_Workspace_File *ab = t.add("a/b/", 0, 0, Status::NONE, a);
    Vesk_Workspace_File *side = t.add("side.bin", 7);
    Vesk_Workspace_File *file = t.add("a/b/x.bin", 100, 0, Status::NONE, ab);
    // The 100 bytes are added to each folder on the way up, so a/ shows them without a file of its
    // own and the root shows 100 + 7 = 107.
    EXPECT_EQ(size_of(ab), 100);
    EXPECT_EQ(size_of(a), 100);
    EXPECT_EQ(size_of(t.root()), 107);

    // A deleted child changes no size, coming or going.
    Vesk_Workspace_File *deleted = t.add("a/b/old.bin", 0, 0, Status::DEL, ab);
    // A size is forced onto the deleted node after it was linked. If unlinking subtracted it, the
    // root would drop from 107 to 52.
    deleted->db_fs_data.fs_data.size = 55;
    // By name old.bin would come before x.bin; its deleted status alone puts it last.
    EXPECT_EQ(ab->children.back(), deleted);
    vesk_ws_file_remove_child(ab, deleted);
    EXPECT_EQ(size_of(t.root()), 107);

    // A whole folder moves its total.
    vesk_ws_file_remove_child(t.root(), a);
    // Unlinking takes the folder's whole 100 off the root, leaving 7 from side.bin. The detached
    // folder keeps its own total, which is what linking it again adds back.
    EXPECT_EQ(size_of(t.root()), 7);
    EXPECT_EQ(size_of(a), 100);
    vesk_ws_file_add_child(t.root(), a);
    EXPECT_EQ(size_of(t.root()), 107);
    // Removing a file two levels down has to lower the size of each folder above it, not just that
    // of its direct parent.
    vesk_ws_file_remove_child(ab, file);
    EXPECT_EQ(size_of(a), 0);
    EXPECT_EQ(size_of(t.root()), 7);
    // A folder that has lost its last file stays in the tree with size 0.
    EXPECT_EQ(child_paths(t.root()), (std::vector<std::string>{"a/", "side.bin"}));
    (void)side;
    // Unlinking does not release a node. These two no longer hang below the root, so each is
    // destroyed by its own call.
    vesk_ws_file_db_destroy(&t.ws, deleted, false, false, false);
    vesk_ws_file_db_destroy(&t.ws, file, false, false, false);
}

// =================================================================================================
// Lookups and names
// =================================================================================================

TEST(Workspace_File_Tree, LookupsGoThroughTheNormalizedPath) {
    Test_Workspace t;
    Vesk_Workspace_File *art = t.add("art/");
    Vesk_Workspace_File *logo = t.add("art/logo.png", 1, 0, Status::NONE, art);
    // The parent is stored as "art/" while this path spells it "Art/". The link comes from the
    // pointer passed in, and the lookup key is the folded path, so the two spellings may differ.
    Vesk_Workspace_File *rock = t.add("Art/Ünïcode Rock.PNG", 1, 0, Status::NONE, art);
    Vesk_Workspace_File_Db &db = t.ws.ws_file_db;

    // The root is found although the index has no entry for it, so the lookup has to answer for it
    // apart from the index.
    EXPECT_EQ(vesk_ws_file_db_get_with_relative_path(db, ""), t.root());
    EXPECT_EQ(text_index_find(db.relative_path_norm_to_ws_file, ""), nullptr);
    EXPECT_EQ(vesk_ws_file_db_get_with_relative_path(db, "Art/Logo.PNG"), logo);
    // Folding has to reach beyond ASCII: Ü and Ï in the query must match the ü and ï of the stored
    // key, and the reverse.
    EXPECT_EQ(vesk_ws_file_db_get_with_relative_path(db, "art/üNÏCODE rock.png"), rock);
    EXPECT_EQ(vesk_ws_file_db_get_with_relative_path_norm(db, "art/ünïcode rock.png"), rock);
    // The _norm lookup takes a path that is already folded and does not fold it again, so a
    // mixed-case path finds nothing even though the file exists.
    EXPECT_EQ(vesk_ws_file_db_get_with_relative_path_norm(db, "Art/Logo.PNG"), nullptr);
    EXPECT_EQ(vesk_ws_file_db_get_with_relative_path(db, "ART/"), art);
    // A folder's key ends in '/', so the bare name does not find the folder.
    EXPECT_EQ(vesk_ws_file_db_get_with_relative_path(db, "art"), nullptr);

    // The workspace folder is put in upper case to show that the prefix of a full path is matched
    // without regard to case. The cast to unsigned char is needed because toupper is undefined for
    // negative values.
    std::string upper_folder = t.folder.path;
    for (char &c : upper_folder) c = (char)toupper((unsigned char)c);
    EXPECT_EQ(vesk_ws_file_db_get_with_full_path(db, t.folder.path + "art/LOGO.png", t.folder.path), logo);
    EXPECT_EQ(vesk_ws_file_db_get_with_full_path(db, upper_folder + "art/logo.png", t.folder.path), logo);
    EXPECT_EQ(vesk_ws_file_db_get_with_full_path(db, t.folder.path, t.folder.path), t.root());
    // An absolute path outside the workspace folder gives no node, although its tail matches a
    // file in the tree.
    EXPECT_EQ(vesk_ws_file_db_get_with_full_path(db, "/elsewhere/art/logo.png", t.folder.path), nullptr);
    // A path that is already relative is accepted as well and looked up as it stands.
    EXPECT_EQ(vesk_ws_file_db_get_with_full_path(db, "art/logo.png", t.folder.path), logo);

    // Through the project's registry of asset paths.
    Vesk_Project project;
    project_with_paths(project, {"art/", "art/logo.png", "art/missing.png"});
    // Asset ids count from 1 in the order of the list, so 2 is art/logo.png.
    EXPECT_EQ(vesk_workspace_get_with_asset_id(&t.ws, &project, 2), logo);
    EXPECT_EQ(vesk_workspace_get_with_asset_id(&t.ws, &project, 1), art);
    // Id 3 is registered but no such file is in the tree, id 4 lies past the end of the registry
    // and id 0 stands for no asset. All of them, and a null project, must give null.
    EXPECT_EQ(vesk_workspace_get_with_asset_id(&t.ws, &project, 3), nullptr);
    EXPECT_EQ(vesk_workspace_get_with_asset_id(&t.ws, &project, 4), nullptr);
    EXPECT_EQ(vesk_workspace_get_with_asset_id(&t.ws, &project, 0), nullptr);
    EXPECT_EQ(vesk_workspace_get_with_asset_id(&t.ws, nullptr, 2), nullptr);
}

TEST(Workspace_File_Tree, NamesThatCannotStandInAWorkspaceAreRefused) {
    Test_Workspace t;
    std::string long_path;  // legal names, 4,221 bytes in all
    // Each name is 200 bytes and so legal by itself, which leaves the total length as the only
    // ground for refusing this path.
    for (int i = 0; i < 21; i++) long_path += std::string(200, 'c') + "/";
    long_path += "f";
    // The explicit length 5 keeps the NUL inside the string; built from the bare literal it would
    // end at "nul". The byte 0xFF never occurs in valid UTF-8, and the last entry shows that the
    // reserved top-level names are recognized in any letter case.
    const std::string cases[] = {
        "a\\b.txt", "a/./b.txt", "a/../b.txt", "a//b.txt", "tab\there", std::string("nul\0x", 5), "del\x7f",
        "bad\xff.txt", std::string(256, 'n'), long_path, ".vesk/workspace.cfg", ".VESK_server/x",
    };
    Log_Capture log;
    for (const std::string &path : cases) {
        // The node is created directly, with the folded path supplied by the caller as the second
        // argument, so the refusal has to come from create_node itself.
        EXPECT_EQ(vesk_ws_file_db_create_node(t.ws.ws_file_db, path, utf8_to_lower_unique(path), false), nullptr);
    }
    // Each refusal logs exactly one warning, so a skipped file can be traced in the log.
    EXPECT_EQ(log.count(Vesk_Log_Level::WARN), (int64_t)std::size(cases));
    // A refused name must take neither a slot nor an index entry. The count is 0 and not 1 because
    // no root node has been made yet either.
    EXPECT_EQ(t.ws.ws_file_db.ws_files.count, 0);
    EXPECT_EQ(t.ws.ws_file_db.relative_path_norm_to_ws_file.count, 0);
    // Deeper ".vesk" folders and long but legal names are fine here (the ignore rules keep
    // ".vesk" folders out of the tree).
    EXPECT_NE(t.add("sub/.vesk/x"), nullptr);
    // 255 bytes is the longest name accepted; the table above has the same name with 256 bytes,
    // which is refused.
    EXPECT_NE(t.add(std::string(255, 'n')), nullptr);
}

TEST(Workspace_File_Tree, NamesDifferingOnlyInCaseAreFlaggedUntilOneGoes) {
    Test_Workspace t;
    Vesk_Workspace_File *first = t.add("Hero.fbx", 3);
    Log_Capture log;
    Vesk_Workspace_File *second = t.add("hero.FBX", 4);
    Vesk_Workspace_File *third = t.add("HERO.fbx", 5);
    ASSERT_TRUE(first && second && third);
    // One warning for each newcomer that meets an existing name: three spellings give two
    // warnings, not one for each pair.
    ASSERT_EQ(log.count(Vesk_Log_Level::WARN), 2);
    EXPECT_EQ(log.lines[0].text, "Hero.fbx and hero.FBX are names that differ only in letter case. Both are left out "
                                 "of shelve and get until one of them is renamed.");
    EXPECT_TRUE(first->is_case_clash && second->is_case_clash && third->is_case_clash);
    // Writes go through the spelling found first.
    EXPECT_EQ(vesk_ws_file_db_get_with_relative_path(t.ws.ws_file_db, "hero.fbx"), first);

    // The first goes: the next takes its place, still clashing with the third.
    vesk_ws_file_remove_child(t.root(), first);
    // Destroying the node that held the index entry must hand the entry to a remaining twin.
    // Otherwise the path would find nothing while two files still carry it.
    vesk_ws_file_db_destroy(&t.ws, first, true, false, false);
    Vesk_Workspace_File *found = vesk_ws_file_db_get_with_relative_path(t.ws.ws_file_db, "hero.fbx");
    // Which of the two takes over is left open, so the rest of the test works with whichever was
    // found.
    ASSERT_TRUE(found == second || found == third);
    EXPECT_TRUE(second->is_case_clash && third->is_case_clash);
    // One is left: no clash any more.
    Vesk_Workspace_File *other = found == second ? third : second;
    vesk_ws_file_remove_child(t.root(), other);
    vesk_ws_file_db_destroy(&t.ws, other, true, false, false);
    EXPECT_EQ(vesk_ws_file_db_get_with_relative_path(t.ws.ws_file_db, "hero.fbx"), found);
    EXPECT_FALSE(found->is_case_clash);
    // The list of clashing nodes must let go of the last one as well, or it would report a clash
    // that has ended.
    EXPECT_TRUE(t.ws.ws_file_db.case_clash_ws_files.empty());
}

// A file and a folder whose names fold to one are twins too, and so is everything below the
// folder; lookups by the exact spelling tell the names apart.
TEST(Workspace_File_Tree, AFileAndAFolderFoldingToOneNameAreTwinsUntilOneGoes) {
    Test_Workspace t;
    Vesk_Workspace_File *folder = t.add("Data/");
    Vesk_Workspace_File *inside = t.add("Data/in.txt", 3, 0, Status::NONE, folder);
    Vesk_Workspace_File *other = t.add("notes.txt", 5);
    Log_Capture log;
    // The folder folds to "data/" and the file to "data". These are different index keys, so the
    // clash cannot be seen from a key collision alone.
    Vesk_Workspace_File *file = t.add("data", 4);
    ASSERT_TRUE(folder && inside && file && other);
    ASSERT_EQ(log.count(Vesk_Log_Level::WARN), 1);
    EXPECT_EQ(log.lines[0].text, "Data/ and data are names that differ only in letter case. Both are left out of shelve "
                                 "and get until one of them is renamed.");
    EXPECT_TRUE(folder->is_case_clash && file->is_case_clash);
    // A node below a clashing folder is not flagged itself. The query walks up and returns the
    // folder that causes the clash, so callers can name it.
    EXPECT_EQ(vesk_ws_file_case_clash_of(inside), folder);
    EXPECT_EQ(vesk_ws_file_case_clash_of(file), file);
    EXPECT_EQ(vesk_ws_file_case_clash_of(other), nullptr);

    Vesk_Workspace_File_Db &db = t.ws.ws_file_db;
    EXPECT_EQ(vesk_ws_file_db_get_with_relative_path_exact(db, "Data/"), folder);
    // The folded key would lead to the folder, but the exact lookup also compares the spelling and
    // rejects it.
    EXPECT_EQ(vesk_ws_file_db_get_with_relative_path_exact(db, "data/"), nullptr);
    EXPECT_EQ(vesk_ws_file_db_get_with_relative_path_exact(db, "data"), file);
    EXPECT_EQ(vesk_ws_file_db_get_with_relative_path_exact(db, "DATA"), nullptr);

    // The file goes: the folder and its file are no twins any more.
    vesk_ws_file_remove_child(t.root(), file);
    vesk_ws_file_db_destroy(&t.ws, file, true, false, false);
    // The folder's own index entry was never touched by the file's removal, so the flag has to be
    // cleared by looking for the twin under the other form of the name, with or without the '/'.
    EXPECT_FALSE(folder->is_case_clash);
    EXPECT_EQ(vesk_ws_file_case_clash_of(inside), nullptr);
}

// Of two names that fold to one path, the exact lookup finds each; the index can be handed to
// the second (the scan hands it to the name that carries the path's asset).
TEST(Workspace_File_Tree, ExactLookupsFindEachSpellingAndTheIndexCanChangeHands) {
    Test_Workspace t;
    Vesk_Workspace_File *first = t.add("Design.txt", 3);
    Vesk_Workspace_File *second = t.add("design.txt", 4);
    Vesk_Workspace_File_Db &db = t.ws.ws_file_db;
    EXPECT_EQ(vesk_ws_file_db_get_with_relative_path_exact(db, "Design.txt"), first);
    EXPECT_EQ(vesk_ws_file_db_get_with_relative_path_exact(db, "design.txt"), second);
    EXPECT_EQ(vesk_ws_file_db_get_with_relative_path_exact(db, "DESIGN.txt"), nullptr);
    // With two names for one key, the index entry stays with the node that was made first until it
    // is moved explicitly.
    EXPECT_EQ(vesk_ws_file_db_get_with_relative_path(db, "DESIGN.TXT"), first);
    vesk_ws_file_db_index_prefer(db, second);
    EXPECT_EQ(vesk_ws_file_db_get_with_relative_path(db, "DESIGN.TXT"), second);
    // The first file no longer holds the index entry, yet the exact lookup must still reach it, so
    // that lookup cannot rely on the index alone.
    EXPECT_EQ(vesk_ws_file_db_get_with_relative_path_exact(db, "Design.txt"), first);
    // The name left after the other goes holds the index alone.
    vesk_ws_file_remove_child(t.root(), second);
    // The node destroyed here is the one that holds the entry, so the entry has to return to the
    // first file.
    vesk_ws_file_db_destroy(&t.ws, second, true, false, false);
    EXPECT_EQ(vesk_ws_file_db_get_with_relative_path(db, "design.txt"), first);
    EXPECT_FALSE(first->is_case_clash);
    EXPECT_TRUE(db.case_clash_ws_files.empty());
}

// =================================================================================================
// Removal and the caches
// =================================================================================================

TEST(Workspace_File_Tree, RemovalLeavesWhatTheRebuiltNodeNeeds) {
    Test_Workspace t;
    t.ws.ui = std::make_unique<Vesk_Workspace_Ui>();
    Vesk_Workspace_File_Db &db = t.ws.ws_file_db;
    // Each node gets a known time, checksum and lock, so the cached copy can be compared field by
    // field after the node is gone.
    auto make = [&](const char *path, uint32_t asset_id, Status status) {
        Vesk_Workspace_File *node = t.add(path, 10, asset_id, status);
        node->db_fs_data.fs_data.time = {123, 0};
        node->db_fs_data.fs_data.checksum = 0xABCD;
        node->transient_data.lock_flags = LOCK_REMOTE;
        return node;
    };
    struct Case {
        const char *name;
        uint32_t asset_id;
        bool was_removed;
        bool discard;
        bool leaves_cache;
    };
    // The rule behind the table: data is kept in every case except an untracked file that is gone
    // from disk, which has neither an asset nor a later node to return it to.
    const Case cases[] = {
        {"untracked, gone from disk", 0, true, false, false},
        {"untracked, rebuilt", 0, false, false, true},
        {"untracked, rebuilt and hashed again", 0, false, true, true},
        {"tracked, gone from disk", 7, true, false, true},
        {"tracked, hashed again", 7, false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is used in each round, so anything left from the round before, such as an
        // index entry, would disturb this one. The mixed case shows that untracked data is filed
        // under the folded path.
        Vesk_Workspace_File *node = make("Notes.TXT", c.asset_id, Status::MOD);
        vesk_workspace_add_file_to_changelist(&t.ws, node, 0);
        vesk_workspace_select(&t.ws, node, Vesk_Selection_Mode::SELECT);
        t.ws.ui->hovered_ws_file = node;
        // The node is unlinked from its parent before it is destroyed, so the parent's child list
        // never holds a pointer to a released slot.
        vesk_ws_file_remove_child(t.root(), node);
        vesk_ws_file_db_destroy(&t.ws, node, c.was_removed, c.discard, false);

        // Out of every list that held it.
        EXPECT_TRUE(t.ws.ws_changelists[0].files.empty());
        EXPECT_TRUE(t.ws.ui->selected_ws_files.empty());
        EXPECT_EQ(t.ws.ui->hovered_ws_file, nullptr);
        EXPECT_EQ(vesk_ws_file_db_get_with_relative_path(db, "notes.txt"), nullptr);
        EXPECT_EQ(db.ws_files.count, 1);  // the root

        Vesk_Workspace_File_Cached_Data cached;
        // The data is looked up by asset id when there is one and by folded path when the id is 0.
        // The false means the entry is taken out, not just read.
        bool found = vesk_ws_file_db_take_cached_data(db, c.asset_id, "notes.txt", false, cached);
        EXPECT_EQ(found, c.leaves_cache);
        if (!found) continue;
        EXPECT_EQ(cached.transient_data.status, Status::MOD);
        EXPECT_EQ(cached.transient_data.ws_cl_id, t.ws.ws_changelists[0].id);
        EXPECT_EQ(cached.transient_data.lock_flags, LOCK_REMOTE);
        // The comparison is with the whole flag value, so no flag other than the selection may
        // come along.
        EXPECT_EQ(cached.transient_data.ui_flags, Ui_Flags::SELECTED);  // the rebuilt node is selected again
        Vesk_Workspace_File_Fs_Data facts{{123, 0}, 10, 0xABCD};
        // Discarding resets just the facts read from disk, so the file counts as unread and is
        // hashed again. Status, changelist and lock, checked above, survive it.
        EXPECT_EQ(cached.fs_data, c.discard ? Vesk_Workspace_File_Fs_Data{} : facts);
        // Taking the entry removed it, so neither store may hold anything before the next round.
        EXPECT_TRUE(db.cl_assets_data.empty() && db.untracked_assets_data.empty());
    }

    // One entry per key: the newer data wins; a deleted node only reads its entry.
    Vesk_Workspace_File_Cached_Data older, newer;
    older.fs_data.size = 1;
    newer.fs_data.size = 2;
    // Id 0 files the data under its path and id 9 under the id, so each of the two stores sees the
    // older data and then the newer.
    for (uint32_t asset_id : {0u, 9u}) {
        vesk_ws_file_db_store_cached_data(db, asset_id, "x.bin", older);
        vesk_ws_file_db_store_cached_data(db, asset_id, "x.bin", newer);
    }
    EXPECT_EQ(db.cl_assets_data.size(), 1u);
    EXPECT_EQ(db.untracked_assets_data.size(), 1u);
    Vesk_Workspace_File_Cached_Data got;
    // Passing true reads the entry and leaves it in place, which is why the count below is still
    // 1.
    ASSERT_TRUE(vesk_ws_file_db_take_cached_data(db, 9, "", true, got));
    EXPECT_EQ(got.fs_data.size, 2);
    EXPECT_EQ(db.cl_assets_data.size(), 1u);
    ASSERT_TRUE(vesk_ws_file_db_take_cached_data(db, 0, "x.bin", false, got));
    EXPECT_EQ(got.fs_data.size, 2);
    // The take just before removed the entry, so a second one fails.
    EXPECT_FALSE(vesk_ws_file_db_take_cached_data(db, 0, "x.bin", false, got));
}

TEST(Workspace_File_Tree, DestroyingTheWholeTreeEmptiesTheIndexAtOnce) {
    Test_Workspace t;
    Vesk_Workspace_File *dir = t.add("dir/");
    // File i has size i and asset id i + 1. The ids start at 1 because 0 marks an untracked file.
    for (int i = 0; i < 50; i++) t.add("dir/f" + std::to_string(i), i, (uint32_t)i + 1, Status::NONE, dir);
    t.add("top.txt", 3);
    // The number of index slots is noted so the test can tell an index that was cleared in place
    // from one that was released or rebuilt.
    size_t buckets = t.ws.ws_file_db.relative_path_norm_to_ws_file.slots.size();
    vesk_ws_file_db_destroy(&t.ws, t.root(), false, false, true);
    EXPECT_EQ(t.ws.ws_file_db.root, nullptr);
    EXPECT_EQ(t.ws.ws_file_db.relative_path_norm_to_ws_file.count, 0);
    EXPECT_EQ(t.ws.ws_file_db.relative_path_norm_to_ws_file.slots.size(), buckets);
    EXPECT_EQ(t.ws.ws_file_db.ws_files.count, 0);
    // Every file left its data: 50 tracked, the untracked folder and file under their paths.
    EXPECT_EQ(t.ws.ws_file_db.cl_assets_data.size(), 50u);
    // These are dir/ and top.txt; the root leaves no entry of its own.
    EXPECT_EQ(t.ws.ws_file_db.untracked_assets_data.size(), 2u);
    // Asset 31 belongs to the file with i = 30, hence size 30.
    EXPECT_EQ(t.ws.ws_file_db.cl_assets_data.at(31).fs_data.size, 30);
}

TEST(Workspace_File_Tree, TwoHundredThousandNodesNeverMove) {
    Test_Workspace t;
    constexpr int FOLDERS = 200;
    constexpr int FILES_PER_FOLDER = 1000;
    std::vector<Vesk_Workspace_File *> nodes;
    nodes.reserve(FOLDERS * (FILES_PER_FOLDER + 1));
    Vesk_Workspace_File_Db &db = t.ws.ws_file_db;
    // Built as a scan builds a folder: children collected, sorted once, then the folder linked.
    for (int f = 0; f < FOLDERS; f++) {
        std::string folder = "Folder" + std::to_string(f) + "/";
        // Nodes are created directly instead of through the helper, so parent, child list and
        // folder size have to be filled in by hand below.
        Vesk_Workspace_File *dir = vesk_ws_file_db_create_node(db, folder, utf8_to_lower_unique(folder), true);
        nodes.push_back(dir);
        for (int i = 0; i < FILES_PER_FOLDER; i++) {
            std::string path = folder + "File" + std::to_string(i) + ".bin";
            Vesk_Workspace_File *file = vesk_ws_file_db_create_node(db, path, utf8_to_lower_unique(path), false);
            file->db_fs_data.fs_data.size = 1;
            file->parent = dir;
            dir->children.push_back(file);
            // Pushing onto the child list does not update the folder's size. It must be right
            // before the folder is linked, because linking adds this total to the root.
            dir->db_fs_data.fs_data.size += 1;
            nodes.push_back(file);
        }
        vesk_ws_file_sort_children(dir);
        vesk_ws_file_add_child(t.root(), dir);
    }
    // One root plus 200 folders with 1,000 files each: 1 + 200 * 1,001 = 200,201.
    EXPECT_EQ(db.ws_files.count, 1 + FOLDERS * (FILES_PER_FOLDER + 1));
    EXPECT_EQ(db.ws_files.buckets.size(), 4u);
    EXPECT_EQ(size_of(t.root()), FOLDERS * FILES_PER_FOLDER);
    // Every node is where it was made, and its own slot says so.
    for (size_t i = 0; i < nodes.size(); i++) {
        const Vesk_Workspace_File *node = nodes[i];
        // ASSERT stops at the first wrong node, so a broken store does not print up to 200,200
        // failures.
        ASSERT_EQ(vesk_ws_file_db_get_with_relative_path_norm(db, std::string(node->relative_path_norm)), node) << i;
        const auto &at = node->bucket_locator;
        // The locator stored in the node must lead back to the node's own address; releasing a
        // slot relies on it.
        ASSERT_EQ(db.ws_files.buckets[at.bucket_index].get() + at.slot_index, node);
    }
    // Released slots are taken again before the store grows.
    Vesk_Workspace_File *dir = nodes[0];
    vesk_ws_file_remove_child(t.root(), dir);
    // Destroying a folder takes its subtree along: 1,001 nodes go, leaving 1 + 199 * 1,001 =
    // 199,200. The first 1,001 pointers in nodes are stale from here on.
    vesk_ws_file_db_destroy(&t.ws, dir, true, false, false);
    EXPECT_EQ(db.ws_files.count, 1 + (FOLDERS - 1) * (FILES_PER_FOLDER + 1));
    for (int i = 0; i < FILES_PER_FOLDER + 1; i++) t.add("again" + std::to_string(i));
    // The 1,001 new files exactly fill the released slots, so the number of slots ever handed out
    // stays at 200,201 and no bucket is added.
    EXPECT_EQ(db.ws_files.num_slots_handed_out, 1 + FOLDERS * (FILES_PER_FOLDER + 1));
    EXPECT_EQ(db.ws_files.buckets.size(), 4u);
}

// =================================================================================================
// Queries and tags
// =================================================================================================

// A file's state in the line of a refused shelve.
TEST(Workspace_File_Tree, StatesPrintByNameAnyOtherValueByNumber) {
    using State = Vesk_Workspace_File_State;
    EXPECT_EQ(vesk_enum_tprint(State::IDLE), "IDLE");
    EXPECT_EQ(vesk_enum_tprint(State::WAITING_UPLOAD), "WAITING_UPLOAD");
    EXPECT_EQ(vesk_enum_tprint(State::UPLOADING), "UPLOADING");
    EXPECT_EQ(vesk_enum_tprint(State::WAITING_SHELVING), "WAITING_SHELVING");
    EXPECT_EQ(vesk_enum_tprint(State::COMMITTING), "COMMITTING");
    EXPECT_EQ(vesk_enum_tprint(State::COMPUTING_CHECKSUM), "COMPUTING_CHECKSUM");
    EXPECT_EQ(vesk_enum_tprint((State)6), "6");
}

TEST(Workspace_File_Tree, DisplayTagsAndChangelistMembership) {
    Test_Workspace t;
    Vesk_Workspace_File *file = t.add("a.bin", 1, 12);
    struct Status_Case {
        uint8_t status;
        const char *tag;
    };
    // The values 4 and 255 have no name; they must give an empty tag instead of reading past the
    // known ones.
    for (Status_Case c : {Status_Case{0, "[ ]"}, {1, "[+]"}, {2, "[*]"}, {3, "[-]"}, {4, ""}, {255, ""}}) {
        file->transient_data.status = (Status)c.status;
        // The status is cast to int because a uint8_t would be printed as a character.
        EXPECT_EQ(vesk_ws_file_status_str_no_alloc(file), c.tag) << (int)c.status;
    }
    struct Lock_Case {
        uint8_t flags;
        const char *tag;
        bool belongs;
    };
    // The loop above left an unnamed status behind. With NONE, only the lock flags can bring the
    // file into a changelist.
    file->transient_data.status = Status::NONE;
    // Membership follows the lowest bit: 3, 5 and 7 have it and belong, 0 and 2 do not. For the
    // tag the bit of value 4 wins, so 7 shows LO although it also contains the bits of 3.
    for (Lock_Case c : {Lock_Case{0, "[  ]", false}, {2, "[LR]", false}, {3, "[LQ]", true}, {5, "[LO]", true}, {7, "[LO]", true}}) {
        file->transient_data.lock_flags = c.flags;
        EXPECT_EQ(vesk_ws_file_lock_str_no_alloc(file), c.tag) << (int)c.flags;
        EXPECT_EQ(vesk_ws_file_should_be_in_ws_cl(&t.ws, file), c.belongs) << (int)c.flags;
    }
    // The lock is cleared so that it cannot hide the effect of the conflict and merge checks
    // below.
    file->transient_data.lock_flags = 0;

    // Conflict tags, and an unresolved conflict or a merge keeps an unchanged file in a changelist;
    // a resolved one does only while the file's content is still being read.
    EXPECT_EQ(vesk_ws_file_conflict_str_no_alloc(&t.ws, file), "[  ]");
    Vesk_Conflict conflict;
    conflict.asset_id = 12;
    conflict.remote_shelf_id = {4, 1};
    conflict.state = Vesk_Conflict_State::NEEDS_RESOLVING;
    // The conflict is filed under asset id 12, the id the file was added with, and that is how the
    // file finds it.
    t.ws.conflict_db.conflicts[12] = conflict;
    EXPECT_EQ(vesk_ws_file_conflict_str_no_alloc(&t.ws, file), "[NR]");
    EXPECT_TRUE(vesk_ws_file_should_be_in_ws_cl(&t.ws, file));
    t.ws.conflict_db.conflicts[12].state = Vesk_Conflict_State::RESOLVED_THEIRS;
    EXPECT_EQ(vesk_ws_file_conflict_str_no_alloc(&t.ws, file), "[RT]");
    EXPECT_FALSE(vesk_ws_file_should_be_in_ws_cl(&t.ws, file));
    file->state = Vesk_Workspace_File_State::COMPUTING_CHECKSUM;
    EXPECT_TRUE(vesk_ws_file_should_be_in_ws_cl(&t.ws, file));
    file->state = Vesk_Workspace_File_State::IDLE;
    // A changed file belongs in a changelist by its status, whatever the resolved conflict says.
    file->transient_data.status = Status::MOD;
    EXPECT_TRUE(vesk_ws_file_should_be_in_ws_cl(&t.ws, file));
    file->transient_data.status = Status::NONE;
    t.ws.conflict_db.conflicts[12].state = (Vesk_Conflict_State)9;
    EXPECT_EQ(vesk_ws_file_conflict_str_no_alloc(&t.ws, file), "");
    // The conflict is removed first, so the merge added next is the only thing that can keep the
    // file in a changelist.
    t.ws.conflict_db.conflicts.clear();
    EXPECT_FALSE(vesk_ws_file_should_be_in_ws_cl(&t.ws, file));
    vesk_merge_db_add(t.ws.merge_db, file, {30, Vesk_Merge_Type::FULL});
    EXPECT_TRUE(vesk_ws_file_should_be_in_ws_cl(&t.ws, file));
}

// =================================================================================================
// Selection and hover
// =================================================================================================

TEST(Workspace_Ui, SelectionListAndFlagsStayInStep) {
    Test_Workspace t;
    t.ws.ui = std::make_unique<Vesk_Workspace_Ui>();
    Vesk_Workspace_Ui &ui = *t.ws.ui;
    Vesk_Workspace_File *a = t.add("a.txt"), *b = t.add("b.txt");
    auto selected = [&](const Vesk_Workspace_File *f) { return (f->transient_data.ui_flags & Ui_Flags::SELECTED) != 0; };

    vesk_workspace_select(&t.ws, a, Vesk_Selection_Mode::SELECT);
    // Selecting a file twice must not list it twice, or a single deselect would leave a stale
    // entry behind.
    vesk_workspace_select(&t.ws, a, Vesk_Selection_Mode::SELECT);
    EXPECT_EQ(ui.selected_ws_files, std::vector<Vesk_Workspace_File *>{a});
    vesk_workspace_select(&t.ws, b, Vesk_Selection_Mode::TOGGLE);
    vesk_workspace_select(&t.ws, a, Vesk_Selection_Mode::TOGGLE);
    EXPECT_EQ(ui.selected_ws_files, std::vector<Vesk_Workspace_File *>{b});
    EXPECT_TRUE(!selected(a) && selected(b));
    vesk_workspace_select(&t.ws, a, Vesk_Selection_Mode::SELECT_ONE);
    EXPECT_EQ(ui.selected_ws_files, std::vector<Vesk_Workspace_File *>{a});
    EXPECT_TRUE(selected(a) && !selected(b));
    // b is not selected at this point, so deselecting it changes nothing and a stays.
    vesk_workspace_select(&t.ws, b, Vesk_Selection_Mode::DESELECT);
    EXPECT_EQ(ui.selected_ws_files.size(), 1u);
    // A null file clears the selection in each of these modes. Selecting b first makes sure there
    // is something to clear in every round.
    for (Vesk_Selection_Mode mode : {Vesk_Selection_Mode::SELECT, Vesk_Selection_Mode::DESELECT, Vesk_Selection_Mode::TOGGLE}) {
        vesk_workspace_select(&t.ws, b, Vesk_Selection_Mode::SELECT);
        vesk_workspace_select(&t.ws, nullptr, mode);
        EXPECT_TRUE(ui.selected_ws_files.empty());
        EXPECT_TRUE(!selected(a) && !selected(b));
    }

    // The path text is cut to fit its buffer.
    vesk_workspace_ui_set_path(&t.ws, std::string(2000, 'p'));
    EXPECT_EQ(vesk_workspace_ui_get_path(ui), std::string(1023, 'p'));
    EXPECT_EQ(ui.workspace_path_buffer[1023], 0);
    vesk_workspace_ui_set_path(&t.ws, "/ws/");
    EXPECT_EQ(vesk_workspace_ui_get_path(ui), "/ws/");
}

TEST(Workspace_Ui, FoldersOpenAndChildrenSelect) {
    Test_Workspace t;
    t.ws.ui = std::make_unique<Vesk_Workspace_Ui>();
    Vesk_Workspace_File *top = t.add("top/");
    Vesk_Workspace_File *in_cl = t.add("top/in/", 0, 0, Status::ADD, top);
    Vesk_Workspace_File *free_dir = t.add("top/free/", 0, 0, Status::NONE, top);
    Vesk_Workspace_File *deep = t.add("top/free/deep/", 0, 0, Status::NONE, free_dir);
    Vesk_Workspace_File *x = t.add("top/free/x.txt", 1, 0, Status::NONE, free_dir);
    Vesk_Workspace_File *y = t.add("top/in/y.txt", 1, 0, Status::ADD, in_cl);
    Vesk_Workspace_File *gone = t.add("top/gone.txt", 0, 3, Status::DEL, top);
    Vesk_Workspace_File *after_file = t.add("top/free/deep/z/", 0, 0, Status::NONE, deep);
    // The changelist id is written straight into the nodes, since the walk below is judged by the
    // id alone.
    in_cl->transient_data.ws_cl_id = 1;
    y->transient_data.ws_cl_id = 1;

    // Changelist 0: only what sits in none, and only folders that qualify are entered.
    vesk_workspace_select_children(&t.ws, top, 0, false);
    auto &selection = t.ws.ui->selected_ws_files;
    // The order shows a depth-first walk: what lies below deep/ is listed before x.txt, the next
    // sibling of deep/. The starting folder itself is not selected.
    EXPECT_EQ(selection, (std::vector<Vesk_Workspace_File *>{free_dir, deep, after_file, x}));
    vesk_workspace_select(&t.ws, nullptr, Vesk_Selection_Mode::SELECT);
    // With -1 any changelist matches and true lets deleted nodes in, so all seven nodes below top/
    // are selected.
    vesk_workspace_select_children(&t.ws, top, -1, true);
    EXPECT_EQ(selection.size(), 7u);
    EXPECT_NE(std::find(selection.begin(), selection.end(), gone), selection.end());

    // Opening recursively reaches the sub-folders, not folders listed after a file.
    Vesk_Workspace_File *odd = t.add("top/free/zz/", 0, 0, Status::NONE, free_dir);
    // The children were deep/, zz/, x.txt and become deep/, x.txt, zz/. The recursion stops at the
    // first file because it relies on folders being sorted first, so zz/ is missed.
    std::swap(free_dir->children[1], free_dir->children[2]);  // a file before a folder
    vesk_workspace_file_ui_open(top, true, true);
    auto is_open = [](const Vesk_Workspace_File *f) { return (f->transient_data.ui_flags & Ui_Flags::OPEN) != 0; };
    EXPECT_TRUE(is_open(top) && is_open(in_cl) && is_open(free_dir) && is_open(deep) && is_open(after_file));
    EXPECT_FALSE(is_open(odd));
    // Files have no open state, so the call leaves the flag of x.txt alone.
    vesk_workspace_file_ui_open(x, true, false);
    EXPECT_FALSE(is_open(x));

    // Scrolling to a file opens every folder above it.
    vesk_workspace_file_ui_open(top, false, true);
    vesk_workspace_ui_set_scroll_to(&t.ws, y);
    EXPECT_TRUE(is_open(top) && is_open(in_cl) && is_open(t.root()));
    // top/free/ is not on the way to y.txt and must stay closed.
    EXPECT_FALSE(is_open(free_dir));
    EXPECT_EQ(t.ws.ui->scroll_to_ws_file, y);
}

TEST(Workspace_Ui, HoveredFileShowsTheRevisionTheWorkspaceHolds) {
    Test_Workspace t;
    t.ws.ui = std::make_unique<Vesk_Workspace_Ui>();
    Vesk_Project project;
    Vesk_Branch branch;
    Vesk_Asset asset;
    asset.id = 12;
    // The asset has revisions at changelists 30, 40 and 45; the cases below pick among these.
    asset.revisions = {{30, 1, 5, 1, {}}, {40, 2, 6, 2, {}}, {45, 1, 7, 3, {}}};
    branch.assets[12] = asset;
    Vesk_Workspace_File *file = t.add("hero.fbx", 6, 12);
    vesk_workspace_add_file_to_changelist(&t.ws, file, 0);  // never shelved

    struct Case {
        std::vector<uint32_t> committed;
        uint32_t current;
        Vesk_Shelf_Id expected;
    };
    // First case: 35 has no revision of this asset, and 40 counts although the current changelist
    // is just 20. Second case: at 44 both 30 and 40 qualify, 45 is too late, and the newer one
    // wins. Third case: nothing lies at or before 0.
    const Case cases[] = {
        {{35, 40}, 20, {40, 2}},  // the workspace's own commit of the file
        {{35}, 44, {40, 2}},      // else the newest at or before the current changelist
        {{}, 0, {0, 0}},          // nothing held
    };
    for (const Case &c : cases) {
        t.ws.committed_cl_ids = c.committed;
        t.ws.current_cl_id = c.current;
        // An empty shelf id asks the function to work out the revision itself.
        vesk_workspace_set_hovered_ws_file(&t.ws, &project, &branch, file, {});
        EXPECT_EQ(t.ws.ui->hovered_ws_file, file);
        EXPECT_EQ(t.ws.ui->hovered_ws_file_shelf_id, c.expected);
        EXPECT_FALSE(t.ws.ui->hovered_ws_file_is_history);
    }
    // A given shelf is a history row and is kept as it is.
    vesk_workspace_set_hovered_ws_file(&t.ws, &project, &branch, file, {30, 1});
    EXPECT_EQ(t.ws.ui->hovered_ws_file_shelf_id, (Vesk_Shelf_Id{30, 1}));
    EXPECT_TRUE(t.ws.ui->hovered_ws_file_is_history);
    vesk_workspace_set_hovered_ws_file(&t.ws, &project, &branch, nullptr, {});
    EXPECT_EQ(t.ws.ui->hovered_ws_file, nullptr);
}
