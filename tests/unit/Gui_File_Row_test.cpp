// The file row's rules on synthetic records: status colours and the paler alpha of a file that
// matches its shelved change, the newer-shelf flag, the progress bar, the glyph, the marks of the
// label (locks, conflicts, newer shelf, merges), and the texts of the file and asset tooltips.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/Vesk_App.h"
#include "client/Vesk_Client.h"
#include "gui/Vesk_Gui_File_Row.h"
#include "gui/Vesk_Gui_Session.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace.h"

namespace {

// The file, the asset in the branch and the shelved changes share this id, which is how the
// records of one test find each other.
constexpr uint32_t ASSET = 7;

// Type is fixed, because the tests vary what a comparison with a file turns on: the asset, the
// size and the checksum.
Vesk_Asset_Change change(uint32_t asset_id, int64_t size, uint64_t checksum) {
    Vesk_Asset_Change c;
    c.type = Vesk_Asset_Change_Type::MOD;
    c.asset_id = asset_id;
    c.size = size;
    c.checksum = checksum;
    return c;
}

// An empty list gives a revision that does not hold the asset, which the tooltip test uses for
// "Not Shelved".
Vesk_Changelist_Revision revision(std::initializer_list<Vesk_Asset_Change> changes) {
    Vesk_Changelist_Revision r;
    r.changes = changes;
    return r;
}

// A file "art/a.txt" of 10 bytes, checksum 77, modified, of asset 7.
Vesk_Workspace_File file() {
    Vesk_Workspace_File f;
    f.relative_path = "art/a.txt";
    f.relative_path_norm = "art/a.txt";
    f.name = "a.txt";
    f.db_fs_data.asset_id = ASSET;
    // Size 10 and checksum 77 come back in change(ASSET, 10, 77), which is how a test says that a
    // shelf holds the same bytes as the disk.
    f.db_fs_data.fs_data.size = 10;
    f.db_fs_data.fs_data.checksum = 77;
    f.transient_data.status = Vesk_Workspace_File_Status::MOD;
    return f;
}

// A client whose workspace stands on project "game", branch "main", at changelist 5, with the
// history of asset 7 (revisions at changelists 3 and 5).
struct Gui_File_Row_Test : ::testing::Test {
    Vesk_App app;
    Vesk_Client *client = nullptr;
    Vesk_Workspace *workspace = nullptr;
    Vesk_Branch *branch = nullptr;

    void SetUp() override {
        client = vesk_client_create(&app, "", "", "alice@example.com", Vesk_Logger_Output::MEMORY);
        client->workspace = std::make_unique<Vesk_Workspace>();
        // This and `branch` are borrowed: the client owns what they point to, and they are not to
        // be used after TearDown.
        workspace = client->workspace.get();
        workspace->project_id = 1;
        workspace->branch_id = 1;
        workspace->current_cl_id = 5;
        Vesk_Project project;
        project.data.id = 1;
        project.data.name = "game";
        Vesk_Branch b;
        b.data.id = 1;
        b.data.name = "main";
        Vesk_Asset asset;
        asset.id = ASSET;
        asset.names = {{3, "a.txt"}};
        // The first revision, at changelist 3, has 4 bytes and checksum 11. The second, at 5, has
        // 2048 and 55. Neither matches the 10 and 77 of the file on disk, so a tooltip's figures
        // show which of the three it read them from.
        asset.revisions = {{3, 1, 4, 11, {}}, {5, 1, 2048, 55, {}}};
        b.assets[ASSET] = asset;
        project.branch_db.branches.push_back(b);
        client->project_db.projects.push_back(project);
        // Taken after the last push_back, since that call copies the project into the client and
        // `b` is itself a copy already. Adding another project or branch later could leave this
        // pointer dangling.
        branch = &client->project_db.projects[0].branch_db.branches[0];
    }
    void TearDown() override { vesk_client_destroy(client); }

    // A `cl_id` of 0 asks for what the workspace itself holds, and another value for the file as
    // of that changelist. The two revisions are the shelf the workspace has and the latest one,
    // and either may be null.
    std::string tooltip(const Vesk_Workspace_File &f, uint32_t cl_id = 0, const Vesk_Changelist_Revision *current = nullptr,
                        const Vesk_Changelist_Revision *latest = nullptr) {
        Vesk_Gui_Session session;
        // The view is taken anew for each text, so a test can change the workspace between two
        // calls.
        vesk_gui_session_view(client, nullptr, session);
        return std::string(vesk_gui_ws_file_tooltip_talloc(&f, &session, cl_id, current, latest));
    }
};

}  // namespace

TEST(Gui_File_Row, StatusColoursAndTheGreyOfAFadedUnchangedFile) {
    struct Case {
        Vesk_Workspace_File_Status status;
        bool faded;
        bool has_color;
        float r, g, b;
    };
    // Added, modified and deleted files have a colour without asking for the faded look. An
    // unchanged file gets the grey when the option is set and otherwise has none. Status 9 is not
    // a known value and ends up without a colour too.
    const Case cases[] = {
        {Vesk_Workspace_File_Status::ADD, false, true, 149, 209, 99},
        {Vesk_Workspace_File_Status::MOD, false, true, 117, 172, 206},
        {Vesk_Workspace_File_Status::DEL, false, true, 206, 66, 80},
        {Vesk_Workspace_File_Status::NONE, true, true, 127, 127, 127},
        {Vesk_Workspace_File_Status::NONE, false, false, 0, 0, 0},
        {(Vesk_Workspace_File_Status)9, false, false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((int)c.status);
        Vesk_Workspace_File f = file();
        f.transient_data.status = c.status;
        Vesk_Gui_Ws_File_Options options;
        options.none_status_displayed_faded = c.faded;
        Vesk_Gui_Ws_File_Look look = vesk_gui_ws_file_look(&f, options);
        EXPECT_EQ(look.has_color, c.has_color);
        // Without a colour the components mean nothing, so they are not compared.
        if (!c.has_color) continue;
        EXPECT_FLOAT_EQ(look.color.r, c.r / 255.0f);
        EXPECT_FLOAT_EQ(look.color.g, c.g / 255.0f);
        EXPECT_FLOAT_EQ(look.color.b, c.b / 255.0f);
        EXPECT_FLOAT_EQ(look.color.a, 1.0f);
    }
    // The override wins over the file's own status.
    Vesk_Workspace_File f = file();
    Vesk_Gui_Ws_File_Options options;
    // The file is modified, which would give a red of 117. The expected 206 is that of a deleted
    // file.
    options.override_status = Vesk_Workspace_File_Status::DEL;
    EXPECT_FLOAT_EQ(vesk_gui_ws_file_look(&f, options).color.r, 206 / 255.0f);
}

TEST(Gui_File_Row, AFileMatchingItsShelvedChangeIsPalerAndANewerShelfIsFlagged) {
    Vesk_Changelist_Revision same = revision({change(ASSET, 10, 77)});
    Vesk_Changelist_Revision other = revision({change(ASSET, 12, 78)});
    // Equal to `same` in content but a separate object, so that equal bytes can be told apart from
    // being the very same revision.
    Vesk_Changelist_Revision same_again = revision({change(ASSET, 10, 77)});
    Vesk_Changelist_Revision without = revision({change(99, 10, 77)});
    struct Case {
        const char *name;
        Vesk_Workspace_File_Status status;
        const Vesk_Changelist_Revision *current, *latest;
        float alpha;
        bool newer;
    };
    // The two results come from different comparisons. The alpha sets the file on disk against the
    // current revision. The flag sets the latest revision against the current one, and is raised
    // when the latest holds other bytes or lacks the asset. If the current revision does not hold
    // the asset, the flag stays down even though the latest does hold it.
    const Case cases[] = {
        {"no revision", Vesk_Workspace_File_Status::MOD, nullptr, nullptr, 1.0f, false},
        {"equal to the shelf", Vesk_Workspace_File_Status::MOD, &same, nullptr, 0.6f, false},
        {"edited after shelving", Vesk_Workspace_File_Status::MOD, &other, nullptr, 1.0f, false},
        {"asset not in the shelf", Vesk_Workspace_File_Status::MOD, &without, &other, 1.0f, false},
        {"latest holds other bytes", Vesk_Workspace_File_Status::MOD, &same, &other, 0.6f, true},
        {"latest holds the same bytes", Vesk_Workspace_File_Status::MOD, &same, &same_again, 0.6f, false},
        {"latest lacks the asset", Vesk_Workspace_File_Status::MOD, &same, &without, 0.6f, true},
        {"latest is the current one", Vesk_Workspace_File_Status::MOD, &same, &same, 0.6f, false},
        // No colour: no alpha and never the flag from revisions.
        {"unchanged, not faded", Vesk_Workspace_File_Status::NONE, &same, &other, 0.0f, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vesk_Workspace_File f = file();
        f.transient_data.status = c.status;
        Vesk_Gui_Ws_File_Options options;
        // The options carry plain pointers, so the revisions declared above have to outlive the
        // call.
        options.current_cl_revision = c.current;
        options.latest_cl_revision = c.latest;
        Vesk_Gui_Ws_File_Look look = vesk_gui_ws_file_look(&f, options);
        if (c.status != Vesk_Workspace_File_Status::NONE) EXPECT_FLOAT_EQ(look.color.a, c.alpha);
        else EXPECT_FALSE(look.has_color);
        EXPECT_EQ(look.has_newer_shelf, c.newer);
    }
    // A folder counts as equal to its change whatever its size.
    Vesk_Workspace_File folder = file();
    folder.is_directory = true;
    folder.db_fs_data.fs_data.size = 999;
    Vesk_Gui_Ws_File_Options options;
    options.current_cl_revision = &same;
    EXPECT_FLOAT_EQ(vesk_gui_ws_file_look(&folder, options).color.a, 0.6f);
}

TEST(Gui_File_Row, GlyphsAndProgressBars) {
    Vesk_Workspace_File folder = file();
    folder.is_directory = true;
    Vesk_Gui_Ws_File_Options options;
    EXPECT_EQ(vesk_gui_ws_file_look(&folder, options).glyph, ICON_FOLDER);
    // The open glyph takes two things, being a folder and having this flag. The option below
    // overrides the flag, and a plain file with the flag keeps its file glyph.
    folder.transient_data.ui_flags = Vesk_Workspace_File_Ui_Flags::OPEN;
    EXPECT_EQ(vesk_gui_ws_file_look(&folder, options).glyph, ICON_FOLDER_OPEN);
    options.ignore_open_folder = true;
    EXPECT_EQ(vesk_gui_ws_file_look(&folder, options).glyph, ICON_FOLDER);
    Vesk_Workspace_File f = file();
    f.transient_data.ui_flags = Vesk_Workspace_File_Ui_Flags::OPEN;
    EXPECT_EQ(vesk_gui_ws_file_look(&f, {}).glyph, ICON_FILE);

    struct Case {
        Vesk_Workspace_File_State state;
        bool bar;
        float progress;
    };
    // Uploading and checksumming show the file's own progress. Waiting to shelve and committing
    // show a full bar although the file says 0.25, and waiting to upload shows no bar.
    const Case cases[] = {
        {Vesk_Workspace_File_State::IDLE, false, 0},
        {Vesk_Workspace_File_State::WAITING_UPLOAD, false, 0},
        {Vesk_Workspace_File_State::UPLOADING, true, 0.25f},
        {Vesk_Workspace_File_State::COMPUTING_CHECKSUM, true, 0.25f},
        {Vesk_Workspace_File_State::WAITING_SHELVING, true, 1.0f},
        {Vesk_Workspace_File_State::COMMITTING, true, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((int)c.state);
        f.state = c.state;
        // The same progress is set for all states, so a bar of 1.0 can only come from the state.
        f.state_progress = 0.25f;
        Vesk_Gui_Ws_File_Look look = vesk_gui_ws_file_look(&f, {});
        EXPECT_EQ(look.has_progress, c.bar);
        if (c.bar) EXPECT_FLOAT_EQ(look.progress, c.progress);
    }
}

TEST_F(Gui_File_Row_Test, TheLabelCarriesOneMarkPerRecord) {
    struct Case {
        const char *name;
        uint8_t lock_flags;
        Vesk_Conflict_State conflict;
        bool newer, force, merged, relative;
        std::string label;
    };
    // The marks follow the name in a fixed order, lock, conflict, download, merge, with one blank
    // before each. A lock that is wanted here but held by another has a different mark from one
    // that is merely held by another. A newer shelf and the forced option lead to the same
    // download mark.
    const Case cases[] = {
        {"plain", 0, Vesk_Conflict_State::NONE, false, false, false, false, "a.txt"},
        {"relative path", 0, Vesk_Conflict_State::NONE, false, false, false, true, "art/a.txt"},
        {"owned and wanted", LOCK_OWNER | LOCK_LOCAL, Vesk_Conflict_State::NONE, false, false, false, false,
         "a.txt " ICON_LOCK_OWNER},
        {"wanted, another's", LOCK_LOCAL | LOCK_REMOTE, Vesk_Conflict_State::NONE, false, false, false, false,
         "a.txt " ICON_LOCK_REMOTE},
        {"another's only", LOCK_REMOTE, Vesk_Conflict_State::NONE, false, false, false, false,
         "a.txt " ICON_LOCK_ONLY_REMOTE},
        {"needs resolving", 0, Vesk_Conflict_State::NEEDS_RESOLVING, false, false, false, false,
         "a.txt " ICON_NEEDS_RESOLVING},
        {"resolved", 0, Vesk_Conflict_State::RESOLVED_THEIRS, false, false, false, false, "a.txt " ICON_RESOLVED},
        {"newer shelf", 0, Vesk_Conflict_State::NONE, true, false, false, false, "a.txt " ICON_SHELF_DOWNLOAD},
        {"forced download mark", 0, Vesk_Conflict_State::NONE, false, true, false, false, "a.txt " ICON_SHELF_DOWNLOAD},
        {"merged", 0, Vesk_Conflict_State::NONE, false, false, true, false, "a.txt " ICON_MERGED},
        {"all in order", LOCK_OWNER, Vesk_Conflict_State::NEEDS_RESOLVING, true, false, true, false,
         "a.txt " ICON_LOCK_OWNER " " ICON_NEEDS_RESOLVING " " ICON_SHELF_DOWNLOAD " " ICON_MERGED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vesk_Workspace_File f = file();
        f.transient_data.lock_flags = c.lock_flags;
        // The workspace is shared by all rows, so records left by the row before are removed
        // first.
        workspace->conflict_db.conflicts.clear();
        // For NONE no record is stored at all, so those rows cover a file that is missing from the
        // conflict table, as most files would be.
        if (c.conflict != Vesk_Conflict_State::NONE) workspace->conflict_db.conflicts[ASSET] = {ASSET, {}, {}, c.conflict};
        workspace->merge_db.merges.clear();
        if (c.merged) workspace->merge_db.merges[ASSET] = {{1234, Vesk_Merge_Type::FULL}};
        Vesk_Gui_Ws_File_Options options;
        options.force_show_download_icon = c.force;
        options.display_relative_path = c.relative;
        // The newer-shelf flag is an argument of its own: the label does not work it out from the
        // revisions, unlike vesk_gui_ws_file_look, which returns it.
        EXPECT_EQ(vesk_gui_ws_file_label_talloc(workspace, &f, options, c.newer), c.label);
    }
}

TEST_F(Gui_File_Row_Test, TooltipOfAnUntrackedFileHasNoIdsAndTheFilesOwnSizeAndChecksum) {
    Vesk_Workspace_File f = file();
    // The branch still holds asset 7 with an "a.txt", so this shows that the name alone does not
    // link a file to an asset.
    f.db_fs_data.asset_id = 0;
    EXPECT_EQ(tooltip(f), "Name: a.txt\nId: N/A\nRevision: N/A\nChangelist: N/A\nSize: 10 B\nChecksum: 77");
}

TEST_F(Gui_File_Row_Test, TooltipShowsTheWorkspacesRevisionOrTheOneOfTheChangelistAsked) {
    // The revision is shown as its position out of the total. Asked for changelist 4, the tooltip
    // picks the newest revision not after it, the one at 3, and the changelist line then reads 3
    // and not the 4 that was asked for.
    Vesk_Workspace_File f = file();
    // The workspace holds revision 2 (changelist 5); the size and checksum stay those on disk.
    EXPECT_EQ(tooltip(f), "Name: a.txt\nId: 7\nRevision: 2/2\nChangelist: 5\nSize: 10 B\nChecksum: 77");
    // At changelist 4 the newest revision is the first, with its size and checksum.
    EXPECT_EQ(tooltip(f, 4), "Name: a.txt\nId: 7\nRevision: 1/2\nChangelist: 3\nSize: 4 B\nChecksum: 11");
    // Before any revision, and on a workspace without its branch in the replica.
    EXPECT_EQ(tooltip(f, 2), "Name: a.txt\nId: 7\nRevision: N/A\nChangelist: N/A\nSize: 10 B\nChecksum: 77");
    // No branch has this id, so there are no revisions to count and the total is gone as well. The
    // asset id comes from the file and stays.
    workspace->branch_id = 2;
    EXPECT_EQ(tooltip(f), "Name: a.txt\nId: 7\nRevision: N/A\nChangelist: N/A\nSize: 10 B\nChecksum: 77");
}

TEST_F(Gui_File_Row_Test, TooltipListsMergesConflictShelfStateAndWhatTheFileIsBusyWith) {
    Vesk_Workspace_File f = file();
    // The part all the texts below share unless a changelist is asked for. The lines under test
    // are appended to it.
    const std::string head = "Name: a.txt\nId: 7\nRevision: 2/2\nChangelist: 5\nSize: 10 B\nChecksum: 77";
    // Both merges are listed on one line in the order stored, and the cherry pick is the one that
    // gets a note after its number.
    workspace->merge_db.merges[ASSET] = {{1234, Vesk_Merge_Type::CHERRY_PICK}, {1240, Vesk_Merge_Type::FULL}};
    workspace->conflict_db.conflicts[ASSET] = {ASSET, {}, {}, Vesk_Conflict_State::RESOLVED_MANUAL};
    EXPECT_EQ(tooltip(f), head + "\nMerges: 1.234(Cherry Picked), 1.240\nConflict: Resolved (Merged Manually)");
    // Both tables belong to the shared workspace and would otherwise add their lines to the texts
    // that follow.
    workspace->merge_db.merges.clear();
    workspace->conflict_db.conflicts.clear();

    // The disk holds 10 bytes with checksum 77. `same` and `remote_same` match it, while `edited`
    // and `remote` differ from it and from each other.
    Vesk_Changelist_Revision same = revision({change(ASSET, 10, 77)});
    Vesk_Changelist_Revision edited = revision({change(ASSET, 12, 78)});
    Vesk_Changelist_Revision remote = revision({change(ASSET, 30, 90)});
    Vesk_Changelist_Revision remote_same = revision({change(ASSET, 10, 77)});
    Vesk_Changelist_Revision without = revision({});
    struct Case {
        const char *name;
        const Vesk_Changelist_Revision *current, *latest;
        const char *line;
    };
    // "Local" means the disk differs from the current revision, and "remote" that the latest
    // differs from the current one. The two are found separately and can appear together. A latest
    // revision with equal bytes, or one that is the current object itself, adds nothing.
    const Case cases[] = {
        {"shelved", &same, nullptr, "Shelved"},
        {"shelved, latest alike", &same, &remote_same, "Shelved"},
        {"shelved, remote", &same, &remote, "Shelved, remote changes"},
        {"local", &edited, nullptr, "Shelved, local changes"},
        {"local and remote changes", &edited, &remote, "Shelved, local and remote changes"},
        {"not shelved", &without, nullptr, "Not Shelved"},
        {"not shelved, remote", &without, &remote, "Not Shelved, remote changes"},
        {"not shelved, latest is current", &without, &without, "Not Shelved"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tooltip(f, 0, c.current, c.latest), head + "\n" + c.line);
    }

    // In another workspace changelist than the shelf's.
    Vesk_Workspace_Changelist &ws_cl = workspace->ws_changelists.emplace_back();
    ws_cl.id = 2;
    ws_cl.shelf_id = {9, 1};
    // The file now sits in changelist 2, whose shelf is changelist 9. Asked for 0 the tooltip adds
    // the warning, and asked for 9, the shelf's own number, it does not. For 9 the newest revision
    // not after it is the one at 5, which explains the 2048 bytes and checksum 55.
    f.transient_data.ws_cl_id = 2;
    EXPECT_EQ(tooltip(f, 0, &same), head + "\nShelved\nWarning: Not in shelf's workspace changelist!");
    // Shown for the shelf's own changelist: no warning, and the size and checksum of the revision
    // at that changelist, while the shelf state still compares the file on disk.
    EXPECT_EQ(tooltip(f, 9, &same), "Name: a.txt\nId: 7\nRevision: 2/2\nChangelist: 5\nSize: 2.00 KB\nChecksum: 55\nShelved");

    struct State_Case {
        Vesk_Workspace_File_State state;
        const char *line;
    };
    // An idle file adds no line. Uploading and checksumming add the progress as a percentage, 0.5
    // becoming 50.00%, and the waiting states add a fixed text without it.
    const State_Case states[] = {
        {Vesk_Workspace_File_State::IDLE, ""},
        {Vesk_Workspace_File_State::WAITING_UPLOAD, "\nWaiting to upload..."},
        {Vesk_Workspace_File_State::UPLOADING, "\nUploading: 50.00%"},
        {Vesk_Workspace_File_State::WAITING_SHELVING, "\nWaiting to shelve..."},
        {Vesk_Workspace_File_State::COMMITTING, "\nWaiting commit..."},
        {Vesk_Workspace_File_State::COMPUTING_CHECKSUM, "\nChecksuming: 50.00%"},
    };
    // A new record, because `f` was moved to another workspace changelist above.
    Vesk_Workspace_File busy = file();
    busy.state_progress = 0.5f;
    for (const State_Case &c : states) {
        SCOPED_TRACE((int)c.state);
        busy.state = c.state;
        EXPECT_EQ(tooltip(busy), head + c.line);
    }
}

TEST_F(Gui_File_Row_Test, TheLockLineNamesTheOwner) {
    Vesk_User user;
    user.data.id = 1;
    user.data.email = "bob@example.com";
    // The lock stores no more than the owner's id, so the user has to be known to the client for
    // the line to show a name.
    vesk_user_db_add(client->user_db, user);
    Vesk_Lock lock;
    lock.asset_id = ASSET;
    lock.owner = 1;
    branch->lock_db.locks[ASSET] = lock;
    Vesk_Workspace_File f = file();
    // The record in the branch says who holds the lock, and the flags on the file decide whether
    // the line appears at all.
    f.transient_data.lock_flags = LOCK_REMOTE;
    std::string text = tooltip(f);
    // The test fixes where the line stands, right after the checksum, and that it holds the name,
    // but leaves the rest of its wording open. The text is printed if a check fails.
    EXPECT_NE(text.find("\nChecksum: 77\nLocks: "), std::string::npos) << text;
    EXPECT_NE(text.find("bob"), std::string::npos) << text;
    // Without lock flags the line is left out.
    f.transient_data.lock_flags = 0;
    EXPECT_EQ(tooltip(f).find("Locks"), std::string::npos);
}

TEST_F(Gui_File_Row_Test, AssetTooltipsShowTheRevisionAtTheChangelistOrFixedLinesForAnIdOnly) {
    const Vesk_Asset *asset = vesk_asset_db_get(branch, ASSET);
    // A fatal check, since the calls below would be given a null asset.
    ASSERT_NE(asset, nullptr);
    // Unlike the file tooltip, this one repeats the changelist asked for, 4, and not the
    // revision's own 3. It also ends with a line feed.
    EXPECT_EQ(vesk_gui_asset_tooltip_talloc(asset, 4),
              "Name: a.txt\nId: 7\nRevision: 1/2\nChangelist: 4\nSize: 4 B\nChecksum: 11\n");
    // With 0 no revision is picked, so the size and checksum lines are left out, but the name is
    // still shown. At changelist 2, before the name was given at 3, it is empty.
    EXPECT_EQ(vesk_gui_asset_tooltip_talloc(asset, 0), "Name: a.txt\nId: 7\nRevision: 0/2\nChangelist: 0\n");
    // Before the asset's first changelist it has no name yet.
    EXPECT_EQ(vesk_gui_asset_tooltip_talloc(asset, 2), "Name: \nId: 7\nRevision: 0/2\nChangelist: 2\n");

    Vesk_Project &project = client->project_db.projects[0];
    // The path is registered in the project, while the branch has no asset 1. The tooltip
    // therefore has a name to show and fixed lines for everything else.
    ASSERT_TRUE(vesk_project_set_asset_path(&project, {1, 0, "art/"}));
    EXPECT_EQ(vesk_gui_asset_id_tooltip_talloc(1, &project),
              "Name: art/\nId: 1\nRevision: N/A\nChangelist: N/A\nSize: 0\nChecksum: 0\n");
    // An id outside the registry has no name.
    EXPECT_EQ(vesk_gui_asset_id_tooltip_talloc(40, &project),
              "Name: \nId: 40\nRevision: N/A\nChangelist: N/A\nSize: 0\nChecksum: 0\n");
}
