// Workspace changelists and "ws_changelists.db": ids, the default and its repair, files moving
// between changelists, tidying, the text form; the file's exact text, and files rejoining their
// changelist through the tree's caches after a rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Assert_Test_Helpers.h"
#include "Workspace_Test_Helpers.h"
#include "store/Vesk_Branch.h"

using namespace workspace_test;
using Status = Vesk_Workspace_File_Status;

namespace {

std::vector<int64_t> ids_of(const Vesk_Workspace &ws) {
    std::vector<int64_t> ids;
    for (const Vesk_Workspace_Changelist &ws_cl : ws.ws_changelists) ids.push_back(ws_cl.id);
    return ids;
}

// The default id as the configuration file holds it (-1: no file).
int64_t saved_default(const Test_Workspace &t) {
    std::string cfg = read_file(t.cfg());
    size_t at = cfg.find("default_ws_cl_id = ");
    if (at == std::string::npos) return -1;
    return std::stoll(cfg.substr(at + 19));
}

void make_changelists(Vesk_Workspace &ws, std::vector<int64_t> ids) {
    for (int64_t id : ids) {
        Vesk_Workspace_Changelist ws_cl;
        ws_cl.id = id;
        ws.ws_changelists.push_back(std::move(ws_cl));
    }
}

}  // namespace

TEST(Workspace_Changelist, IdsAndTheDefault) {
    struct Case {
        const char *name;
        std::vector<int64_t> existing;
        int64_t default_before;
        bool set_as_default;
        int64_t new_id;
        int64_t default_after;  // also what the configuration file holds, -1 when it was not written
    };
    const Case cases[] = {
        {"gap in 1, 2, 4", {1, 2, 4}, 1, false, 3, -1},
        {"1 free", {2, 3}, 2, false, 1, -1},
        {"first one becomes the default", {}, 0, false, 1, 1},
        {"asked to be the default", {1, 2}, 1, true, 3, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Test_Workspace t;
        make_changelists(t.ws, c.existing);
        t.ws.default_ws_cl_id = c.default_before;
        Vesk_Workspace_Changelist *made = vesk_workspace_create_changelist(&t.ws, c.set_as_default);
        EXPECT_EQ(made->id, c.new_id);
        EXPECT_EQ(made, &t.ws.ws_changelists.back());
        EXPECT_TRUE(made->ui.is_open);
        EXPECT_EQ(made->state, Vesk_Workspace_Changelist_State::NONE);
        EXPECT_EQ(t.ws.default_ws_cl_id, c.default_after == -1 ? c.default_before : c.default_after);
        EXPECT_EQ(saved_default(t), c.default_after);
    }
}

TEST(Workspace_Changelist, TheDefaultGetterRepairsItself) {
    Test_Workspace t;
    // No changelist: none, or a new default.
    EXPECT_EQ(vesk_workspace_get_default_changelist(&t.ws, false), nullptr);
    EXPECT_EQ(saved_default(t), -1);
    EXPECT_EQ(vesk_workspace_get_default_changelist(&t.ws, true)->id, 1);
    EXPECT_EQ(saved_default(t), 1);

    // A default id that names no changelist: the last one takes its place, and the file says so.
    make_changelists(t.ws, {4, 2});
    t.ws.default_ws_cl_id = 9;
    EXPECT_EQ(vesk_workspace_get_default_changelist(&t.ws, false)->id, 2);
    EXPECT_EQ(t.ws.default_ws_cl_id, 2);
    EXPECT_EQ(saved_default(t), 2);

    // A file asking for a changelist that does not exist lands in the default.
    Test_Workspace u;
    Vesk_Workspace_File *file = u.add("new.txt", 1, 0, Status::ADD);
    vesk_workspace_add_file_to_changelist(&u.ws, file, 17);
    EXPECT_EQ(ids_of(u.ws), std::vector<int64_t>{1});
    EXPECT_EQ(u.ws.default_ws_cl_id, 1);
    EXPECT_EQ(file->transient_data.ws_cl_id, 1);
    EXPECT_EQ(u.ws.ws_changelists[0].files, std::vector<Vesk_Workspace_File *>{file});

    // Lookups by shelf: 0 finds the first never shelved.
    u.ws.ws_changelists[0].shelf_id = {33, 1};
    make_changelists(u.ws, {2, 3});
    EXPECT_EQ(vesk_workspace_get_changelist_with_cl_id(&u.ws, 33)->id, 1);
    EXPECT_EQ(vesk_workspace_get_changelist_with_cl_id(&u.ws, 0)->id, 2);
    EXPECT_EQ(vesk_workspace_get_changelist_with_cl_id(&u.ws, 34), nullptr);
}

TEST(Workspace_Changelist, DestroyEmptiesFirstAndKeepsADefaultWithCompany) {
    Test_Workspace t;
    Vesk_Workspace_File *file = t.add("a.txt", 1, 0, Status::MOD);
    make_changelists(t.ws, {1, 2});
    t.ws.default_ws_cl_id = 1;
    Vesk_Workspace_Changelist *first = &t.ws.ws_changelists[0];
    first->comment = "work";
    first->shelf_id = {8, 2};
    first->state = Vesk_Workspace_Changelist_State::SHELVING;
    first->ui.is_open = false;
    first->ui.shelf_cache = std::make_unique<Vesk_Workspace_Changelist_Ui_Shelf_Cache>();
    first->files.push_back(file);

    // Who may destroy what.
    EXPECT_FALSE(vesk_workspace_can_destroy_ws_cl(&t.ws, first, true));  // it has files
    first->files.clear();
    EXPECT_TRUE(vesk_workspace_can_destroy_ws_cl(&t.ws, &t.ws.ws_changelists[1], false));
    EXPECT_FALSE(vesk_workspace_can_destroy_ws_cl(&t.ws, first, true));  // the default, with company
    t.ws.default_ws_cl_id = 2;
    EXPECT_TRUE(vesk_workspace_can_destroy_ws_cl(&t.ws, first, true));    // shelved and commented: the user may
    EXPECT_FALSE(vesk_workspace_can_destroy_ws_cl(&t.ws, first, false));  // nothing else may
    t.ws.default_ws_cl_id = 1;
    first->files.push_back(file);

    // The default with company stays, emptied; the default id is unchanged.
    vesk_workspace_destroy_changelist(&t.ws, first);
    ASSERT_EQ(ids_of(t.ws), (std::vector<int64_t>{1, 2}));
    first = &t.ws.ws_changelists[0];
    EXPECT_TRUE(first->files.empty() && first->comment.empty() && first->ui.shelf_cache == nullptr);
    EXPECT_EQ(first->shelf_id, (Vesk_Shelf_Id{0, 0}));
    EXPECT_EQ(first->state, Vesk_Workspace_Changelist_State::NONE);
    EXPECT_FALSE(first->ui.is_open);
    EXPECT_EQ(t.ws.default_ws_cl_id, 1);
    EXPECT_EQ(file->transient_data.ws_cl_id, 0);  // the caller's business

    // Another one goes away, keeping the order of the rest; the last one takes the default with it.
    vesk_workspace_destroy_changelist(&t.ws, &t.ws.ws_changelists[1]);
    EXPECT_EQ(ids_of(t.ws), std::vector<int64_t>{1});
    vesk_workspace_destroy_changelist(&t.ws, &t.ws.ws_changelists[0]);
    EXPECT_TRUE(t.ws.ws_changelists.empty());
    EXPECT_EQ(t.ws.default_ws_cl_id, 0);
    EXPECT_EQ(saved_default(t), 0);
}

TEST(Workspace_Changelist, FilesMoveAndTidy) {
    Test_Workspace t;
    Vesk_Workspace_File *b = t.add("b", 1, 0, Status::MOD);
    Vesk_Workspace_File *a = t.add("a/", 0, 0, Status::ADD);
    Vesk_Workspace_File *ax = t.add("a/x", 1, 0, Status::ADD, a);
    Vesk_Workspace_File *upper = t.add("Z.txt", 1, 0, Status::MOD);
    Vesk_Workspace_File *clean = t.add("clean.txt", 1, 5, Status::MOD);
    Vesk_Workspace_File *merged = t.add("merged.txt", 1, 6, Status::NONE);
    vesk_merge_db_add(t.ws.merge_db, merged, {3, Vesk_Merge_Type::FULL});
    make_changelists(t.ws, {1, 2});
    t.ws.default_ws_cl_id = 1;
    for (Vesk_Workspace_File *f : {b, ax, a, upper, clean, merged}) vesk_workspace_add_file_to_changelist(&t.ws, f, 1);

    // Moving: into another changelist, keeping the order of those left behind.
    Vesk_Workspace_Changelist *second = &t.ws.ws_changelists[1];
    vesk_workspace_move_to_changelist(&t.ws, second, ax);
    vesk_workspace_move_to_changelist(&t.ws, second, ax);  // already there
    EXPECT_EQ(t.ws.ws_changelists[0].files, (std::vector<Vesk_Workspace_File *>{b, a, upper, clean, merged}));
    EXPECT_EQ(second->files, std::vector<Vesk_Workspace_File *>{ax});
    EXPECT_EQ(ax->transient_data.ws_cl_id, 2);
    vesk_workspace_move_to_changelist(&t.ws, &t.ws.ws_changelists[0], ax);

    // Tidying: a file that lost its change leaves; one kept by its merges stays; the rest sorts
    // bytewise, upper case first.
    clean->transient_data.status = Status::NONE;
    vesk_workspace_sanitize_ws_cls(&t.ws);
    EXPECT_EQ(t.ws.ws_changelists[0].files, (std::vector<Vesk_Workspace_File *>{upper, a, ax, b, merged}));
    EXPECT_EQ(clean->transient_data.ws_cl_id, 0);
    EXPECT_FALSE(vesk_merge_db_get(t.ws.merge_db, merged).empty());

    // A file that belongs nowhere is not moved anywhere (a broken invariant, reported).
    vesk_merge_db_clear_all(t.ws.merge_db, merged);
    {
        vesk_test::Expected_Assertions reported(1);
        vesk_workspace_move_to_changelist(&t.ws, second, merged);
    }
    EXPECT_TRUE(second->files.empty());
    EXPECT_EQ(t.ws.ws_changelists[0].files, (std::vector<Vesk_Workspace_File *>{upper, a, ax, b}));

    // Removing a file whose changelist is gone still clears its id.
    b->transient_data.ws_cl_id = 42;
    vesk_workspace_remove_file_from_changelist(&t.ws, b);
    EXPECT_EQ(b->transient_data.ws_cl_id, 0);
    vesk_workspace_remove_file_from_changelist(&t.ws, upper);
    EXPECT_EQ(upper->transient_data.ws_cl_id, 0);
    EXPECT_EQ(t.ws.ws_changelists[0].files, (std::vector<Vesk_Workspace_File *>{a, ax, b}));

    // The text form.
    Vesk_Workspace_Changelist &first = t.ws.ws_changelists[0];
    first.files = {a, ax};
    vesk_ws_cl_set_comment(&first, "Hero pass");
    EXPECT_EQ(vesk_workspace_changelist_to_string_talloc(&first), "id: 1\ncomment: Hero pass\nfiles:\n\ta/\n\ta/x\n");
    first.shelf_id = {71, 2};
    first.files.clear();
    EXPECT_EQ(vesk_workspace_changelist_to_string_talloc(&first), "id: 1 (shelf cl id: 71)\ncomment: Hero pass\n");
}

TEST(Workspace_Changelist, CommentsAreCutAtACharacterBoundary) {
    Vesk_Workspace_Changelist ws_cl;
    std::string text = std::string(VESK_COMMENT_MAX_BYTES - 1, 'c') + "\xE2\x82\xAC";  // a euro sign across the limit
    vesk_ws_cl_set_comment(&ws_cl, text);
    EXPECT_EQ(ws_cl.comment, std::string(VESK_COMMENT_MAX_BYTES - 1, 'c'));
    vesk_ws_cl_set_comment(&ws_cl, "short \xE2\x82\xAC");
    EXPECT_EQ(ws_cl.comment, "short \xE2\x82\xAC");
}

// =================================================================================================
// "ws_changelists.db"
// =================================================================================================

namespace {

struct Bound_Workspace : Test_Workspace {
    Vesk_Project project;
    Vesk_Branch branch;
    Bound_Workspace() {
        project_with_paths(project, {"content/", "content/hero.fbx", "content/rock.png"});
        bind(1, 2);
    }
    std::string db_path() const { return ws.branch_path + "ws_changelists.db"; }
};

// Changelist 2 (the default) holds Content/Hero.fbx; changelist 5 ("second") Content/Rock.png and
// the untracked Notes.TXT.
void fill_two_changelists(Bound_Workspace &t, Status hero_status) {
    Vesk_Workspace_File *content = t.add("Content/", 0, 1, Status::NONE);
    Vesk_Workspace_File *hero = t.add("Content/Hero.fbx", 10, 2, hero_status, content);
    Vesk_Workspace_File *rock = t.add("Content/Rock.png", 10, 3, Status::MOD, content);
    Vesk_Workspace_File *notes = t.add("Notes.TXT", 3, 0, Status::ADD);
    make_changelists(t.ws, {2, 5});
    t.ws.default_ws_cl_id = 2;
    t.ws.ws_changelists[1].comment = "second";
    vesk_workspace_add_file_to_changelist(&t.ws, rock, 5);
    vesk_workspace_add_file_to_changelist(&t.ws, notes, 5);
    vesk_workspace_add_file_to_changelist(&t.ws, hero, 2);
}

// Both files saved, then read by a new session into `back`, which builds no node yet.
void save_and_reload(Bound_Workspace &t, Vesk_Workspace &back) {
    ASSERT_TRUE(vesk_workspace_save(&t.ws));
    ASSERT_TRUE(vesk_workspace_save_changelists(&t.ws, &t.project, &t.branch));
    t.attach(back);
    bool is_refused = true;
    ASSERT_TRUE(vesk_workspace_load(&back, VESK_APP_VERSION, is_refused));
    ASSERT_TRUE(vesk_workspace_load_changelists(&back, &t.project, &t.branch));
}

}  // namespace

TEST(Workspace_Changelist_Store, TextIsExact) {
    Bound_Workspace t;
    Vesk_Workspace_File *content = t.add("Content/", 0, 1, Status::NONE);
    Vesk_Workspace_File *hero = t.add("Content/Hero.fbx", 10, 2, Status::MOD, content);
    Vesk_Workspace_File *notes = t.add("Notes.TXT", 3, 0, Status::ADD);
    make_changelists(t.ws, {1, 3});
    t.ws.default_ws_cl_id = 1;
    vesk_workspace_add_file_to_changelist(&t.ws, notes, 1);
    vesk_workspace_add_file_to_changelist(&t.ws, hero, 1);
    Vesk_Workspace_Changelist &second = t.ws.ws_changelists[1];
    second.shelf_id = {12, 2};
    second.comment = "two\nlines";
    second.ui.is_open = false;
    ASSERT_TRUE(vesk_workspace_save_changelists(&t.ws, &t.project, &t.branch));
    EXPECT_EQ(read_file(t.db_path()),
              "dv = 7\n"
              "ws_cls = 2\n"
              " id = 1\n"
              " shelf_id\n"
              "  cl_id = 0\n"
              "  cl_revision = 0\n"
              " comment = 0:\n"
              " file_paths = 2\n"
              "  9:notes.txt\n"
              "  16:content/hero.fbx\n"
              " is_open = 1\n"
              "-\n"
              " id = 3\n"
              " shelf_id\n"
              "  cl_id = 12\n"
              "  cl_revision = 2\n"
              " comment = 9:two\nlines\n"
              " file_paths = 0\n"
              " is_open = 0\n"
              "-\n");

    // Without the project or branch in the replica nothing is read or written.
    std::filesystem::remove(t.db_path());
    EXPECT_FALSE(vesk_workspace_save_changelists(&t.ws, nullptr, &t.branch));
    EXPECT_FALSE(vesk_workspace_save_changelists(&t.ws, &t.project, nullptr));
    EXPECT_FALSE(file_exists(t.db_path()));
    EXPECT_FALSE(vesk_workspace_load_changelists(&t.ws, nullptr, &t.branch));
    EXPECT_EQ(t.ws.ws_changelists.size(), 2u);

    // No changelists: the header and a count of 0; read back as none, and no default is made.
    Bound_Workspace empty;
    ASSERT_TRUE(vesk_workspace_save_changelists(&empty.ws, &empty.project, &empty.branch));
    EXPECT_EQ(read_file(empty.db_path()), "dv = 7\nws_cls = 0\n");
    EXPECT_TRUE(vesk_workspace_load_changelists(&empty.ws, &empty.project, &empty.branch));
    EXPECT_TRUE(empty.ws.ws_changelists.empty());
}

TEST(Workspace_Changelist_Store, FilesRejoinTheirChangelistAfterARebuild) {
    Bound_Workspace t;
    fill_two_changelists(t, Status::MOD);
    // A new session: the changelists come back without files, their files wait in the caches.
    Vesk_Workspace back;
    save_and_reload(t, back);
    EXPECT_EQ(ids_of(back), (std::vector<int64_t>{2, 5}));
    EXPECT_EQ(back.ws_changelists[1].comment, "second");
    EXPECT_TRUE(back.ws_changelists[0].files.empty() && back.ws_changelists[1].files.empty());
    Vesk_Workspace_File_Db &db = back.ws_file_db;
    EXPECT_EQ(db.cl_assets_data.at(3).transient_data.ws_cl_id, 5);
    EXPECT_EQ(db.cl_assets_data.at(2).transient_data.ws_cl_id, 2);
    EXPECT_EQ(db.untracked_assets_data.at("notes.txt").transient_data.ws_cl_id, 5);

    // The rebuilt nodes take their changelist back, in the order they are built.
    back.ws_file_db.root = vesk_ws_file_db_create_node(db, "", "", true);
    for (auto [path, asset_id] : {std::pair<const char *, uint32_t>{"Notes.txt", 0}, {"Content/Rock.png", 3},
                                  {"Content/Hero.fbx", 2}, {"Other.txt", 0}}) {
        Vesk_Workspace_File *node = vesk_ws_file_db_create_node(db, path, utf8_to_lower_unique(path), false);
        node->db_fs_data.asset_id = asset_id;
        Vesk_Workspace_File_Cached_Data cached;
        if (!vesk_ws_file_db_take_cached_data(db, asset_id, node->relative_path_norm, false, cached)) continue;
        node->transient_data = cached.transient_data;
        if (node->transient_data.ws_cl_id != 0) vesk_workspace_add_file_to_changelist(&back, node, node->transient_data.ws_cl_id);
    }
    ASSERT_EQ(back.ws_changelists[1].files.size(), 2u);
    EXPECT_EQ(back.ws_changelists[1].files[0]->relative_path, "Notes.txt");
    EXPECT_EQ(back.ws_changelists[1].files[1]->relative_path, "Content/Rock.png");
    ASSERT_EQ(back.ws_changelists[0].files.size(), 1u);
    EXPECT_EQ(back.ws_changelists[0].files[0]->relative_path, "Content/Hero.fbx");
    EXPECT_TRUE(db.untracked_assets_data.empty() && db.cl_assets_data.empty());
    vesk_ws_file_db_deinit(back.ws_file_db);
}

// A save while the first reconcile is still building nodes (a header clicked early): the files it
// has not reached yet, a deleted one among them, stay in their changelist.
TEST(Workspace_Changelist_Store, ASaveBeforeEveryNodeIsBuiltKeepsTheFilesNotReachedYet) {
    Bound_Workspace t;
    fill_two_changelists(t, Status::DEL);
    vesk_workspace_add_file_to_changelist(&t.ws, t.add("Draft.txt", 3, 0, Status::ADD), 2);
    Vesk_Workspace back;
    save_and_reload(t, back);
    // Only the first file is built, and it is moved to the other changelist before the save.
    Vesk_Workspace_File_Db &db = back.ws_file_db;
    db.root = vesk_ws_file_db_create_node(db, "", "", true);
    Vesk_Workspace_File *built = vesk_ws_file_db_create_node(db, "Notes.TXT", "notes.txt", false);
    Vesk_Workspace_File_Cached_Data cached;
    ASSERT_TRUE(vesk_ws_file_db_take_cached_data(db, 0, built->relative_path_norm, false, cached));
    built->transient_data = cached.transient_data;
    vesk_workspace_add_file_to_changelist(&back, built, 2);
    ASSERT_TRUE(vesk_workspace_save_changelists(&back, &t.project, &t.branch));

    std::vector<Vesk_Workspace_Changelist_Save> saves;
    ASSERT_TRUE(vesk_ws_cl_db_load(saves, back.branch_path));
    ASSERT_EQ(saves.size(), 2u);
    auto sorted = [](std::vector<std::string> paths) {
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    EXPECT_EQ(sorted(saves[0].file_paths), (std::vector<std::string>{"content/hero.fbx", "draft.txt", "notes.txt"}));
    EXPECT_EQ(sorted(saves[1].file_paths), (std::vector<std::string>{"content/rock.png"}));
    vesk_ws_file_db_deinit(back.ws_file_db);
}

TEST(Workspace_Changelist_Store, LoadRepairsWhatCannotStand) {
    Bound_Workspace t;
    t.ws.default_ws_cl_id = 7;
    ASSERT_TRUE(vesk_workspace_save(&t.ws));
    std::string long_comment = std::string(VESK_COMMENT_MAX_BYTES - 1, 'c') + "\xC3\xA9";
    write_file(t.db_path(),
               "dv = 7\nws_cls = 4\n"
               " id = 3\n shelf_id\n  cl_id = 0\n  cl_revision = 0\n comment = 1:a\n file_paths = 3\n"
               "  16:content/hero.fbx\n  8:../x.txt\n  11:.vesk/x.cfg\n is_open = 1\n-\n"
               " id = 3\n shelf_id\n  cl_id = 0\n  cl_revision = 0\n comment = 1:b\n file_paths = 0\n is_open = 1\n-\n"
               " id = -4\n shelf_id\n  cl_id = 0\n  cl_revision = 0\n comment = 1:c\n file_paths = 1\n  5:n.txt\n"
               " is_open = 0\n-\n"
               " id = 4\n shelf_id\n  cl_id = 0\n  cl_revision = 0\n comment = " +
                   std::to_string(long_comment.size()) + ":" + long_comment + "\n file_paths = 0\n is_open = 1\n-\n");
    Log_Capture log;
    ASSERT_TRUE(vesk_workspace_load_changelists(&t.ws, &t.project, &t.branch));
    // Duplicate and non-positive ids get the smallest unused ones; nothing is lost; the stored
    // default 7 names none, so a new empty default follows.
    EXPECT_EQ(ids_of(t.ws), (std::vector<int64_t>{3, 1, 2, 4, 5}));
    EXPECT_EQ(t.ws.ws_changelists[1].comment, "b");
    EXPECT_EQ(t.ws.ws_changelists[2].comment, "c");
    EXPECT_EQ(t.ws.default_ws_cl_id, 5);
    EXPECT_EQ(saved_default(t), 5);
    EXPECT_EQ(t.ws.ws_changelists[3].comment.size(), (size_t)VESK_COMMENT_MAX_BYTES - 1);
    // Paths that cannot name a file are dropped with a warning.
    EXPECT_EQ(t.ws.ws_file_db.cl_assets_data.at(2).transient_data.ws_cl_id, 3);
    EXPECT_EQ(t.ws.ws_file_db.untracked_assets_data.size(), 1u);
    EXPECT_EQ(t.ws.ws_file_db.untracked_assets_data.at("n.txt").transient_data.ws_cl_id, 2);
    EXPECT_EQ(log.count(Vesk_Log_Level::WARN), 4);
}

TEST(Workspace_Changelist_Store, OrderAndUpgradeOfAFileWithoutHeader) {
    Bound_Workspace t;
    std::vector<Vesk_Workspace_Changelist_Save> saves(3);
    saves[0].id = 9;
    saves[0].file_paths = {"z.txt", "a.txt", "m/"};
    saves[1].id = 2;
    saves[1].comment = "second";
    saves[2].id = 5;
    saves[2].shelf_id = {3, 1};
    saves[2].is_open = true;
    ASSERT_TRUE(vesk_ws_cl_db_save(saves, t.ws.branch_path));
    std::string text = read_file(t.db_path());
    std::vector<Vesk_Workspace_Changelist_Save> back;
    EXPECT_TRUE(vesk_ws_cl_db_load(back, t.ws.branch_path));
    EXPECT_EQ(back, saves);

    // The same list written before files had a header: read, announced, rewritten with it.
    write_file(t.db_path(), text.substr(7));
    Log_Capture log;
    EXPECT_TRUE(vesk_ws_cl_db_load(back, t.ws.branch_path));
    EXPECT_EQ(back, saves);
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Loaded file " + t.db_path() +
                                                  " and automatically upgraded it from data version 0 to data version 7"));
    EXPECT_EQ(read_file(t.db_path()), text);
}
