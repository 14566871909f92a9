// Report requests of the queue on a real session whose replica holds a small history: two users, a
// project with committed, shelved and missing changelists, a branch asset history built from the
// committed changelists, one changelist read back from its files, a tag, and a workspace with
// changelists of files in every status, lock and conflict state. Reports are compared line by
// line with their full text; local times are matched by pattern.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "Client_Test_Helpers.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Utils.h"
#include "store/Vesk_Lock.h"

using namespace client_test;

namespace {

using Lines = std::vector<std::string>;

// 2020-03-07 14:05:00 UTC.
const Vesk_Time COMMIT_TIME = vesk_time_from_unix(1583589900, 0);
// Exactly 24 hours and 5 minutes before COMMIT_TIME, so the two differ in both date and minute and
// a report that shows the wrong one of them cannot pass.
const Vesk_Time SHELVE_TIME = vesk_time_from_unix(1583503200, 0);  // 2020-03-06 14:00:00 UTC

// Each test gets this state afresh, because the test framework builds a new fixture object and
// calls SetUp for every TEST_F. Tests may therefore change the project, the workspace or the
// session without putting anything back.
class Client_Requests_Reports_Test : public ::testing::Test {
protected:
    Test_Session c;
    Scratch_Folder store;  // the project's mirror files
    // Points at the workspace opened near the end of SetUp. It is null before that, so the helpers
    // that use it, add_file and add_ws_cl, work only after that point.
    Vesk_Workspace *ws = nullptr;
    Vesk_Project *game = nullptr;

    // The order matters: users and project come first, then the changelist records, then the asset
    // history derived from them, and last the workspace. The expected texts depend on the ids this
    // gives: ada is user 1, bob is user 2, Game is project 1, main is branch 1 and feature is
    // branch 2.
    void SetUp() override {
        c.go_online();
        c.add_user("ada@example.com", "ada", Vesk_User_Role::ADMIN);
        c.add_user("bob@example.com", "bob", Vesk_User_Role::MANAGER);
        // The project has 6 changelist ids, of which 1, 2, 4 and 5 are committed. Messages that
        // offer a valid range therefore say "from 1 to 6", although the head set below is 5.
        game = &c.add_project("Game", {"main", "feature"}, 6, {1, 2, 4, 5});
        // Set before the saves further down, which write changelist 2 to the project's files.
        game->path = store.path;
        for (Vesk_Branch &branch : game->branch_db.branches) branch.load_state = Vesk_Branch_Load_State::LOADED;
        Vesk_Branch &main = game->branch_db.branches[0];
        main.info.head_cl_id = 5;
        Test_Session::add_tag(*game, "Release-1", 2);
        // The ids follow the order of this list: art/ is 1, art/hero.png is 2, art/readme.txt is 3
        // and old.txt is 4. These paths are lower case; the spelling with capitals comes from the
        // renames of changelist 1.
        Test_Session::add_asset_paths(*game, {"art/", "art/hero.png", "art/readme.txt", "old.txt"});

        Vesk_Changelist cl1 = committed(1, 1, "First");
        // Asset 1, the folder, gets a name here but no entry in the changes below. That is why a
        // report on it later has a path and yet "none" for both revisions.
        cl1.committed_revision.renames = {{1, "Art/"}, {2, "Hero.PNG"}, {3, "ReadMe.txt"}, {4, "Old.txt"}};
        cl1.committed_revision.changes = {change(Vesk_Asset_Change_Type::ADD, 2, 1536, 111),
                                          change(Vesk_Asset_Change_Type::ADD, 3, 10, 222),
                                          change(Vesk_Asset_Change_Type::ADD, 4, 20, 333)};

        // Committed as its second revision; the first was a shelf of another user. Read back from
        // its files, as the client reads changelists it has not loaded.
        Vesk_Changelist cl2 = committed(2, 2, "abc");
        cl2.num_revisions = 2;
        cl2.committed_revision.revision = 2;
        // The report must keep this order, which is neither by id nor by name: hero, old, readme.
        // The NONE entry repeats the size and checksum from changelist 1 and must still be listed
        // and counted, with a blank as its mark.
        cl2.committed_revision.changes = {change(Vesk_Asset_Change_Type::MOD, 2, 2048, 444),
                                          change(Vesk_Asset_Change_Type::DEL, 4, 0, 0),
                                          change(Vesk_Asset_Change_Type::NONE, 3, 10, 222)};
        // One merge of each kind, since they print differently: the cherry-pick as "1 (CP)" and
        // the full merge as a bare "3".
        cl2.committed_revision.merges = {{1, Vesk_Merge_Type::CHERRY_PICK}, {3, Vesk_Merge_Type::FULL}};
        Vesk_Changelist_Revision draft;
        draft.revision = 1;
        draft.owner = 1;
        // The percent sign checks that a comment is printed as data and not taken as a format
        // placeholder, which "%" is in vesk_print. The text is 10 characters long, the number the
        // report puts before it.
        draft.comment = "draft 100%";
        draft.shelve_time = SHELVE_TIME;
        draft.changes = {change(Vesk_Asset_Change_Type::MOD, 2, 2000, 555)};
        // Changelist 2 is only saved here and is not passed to vesk_project_add_cl below, so a
        // print of it has to go through these files. A failed ASSERT in SetUp also keeps the test
        // body from running on half a history.
        ASSERT_TRUE(vesk_project_save_cl(game, &cl2));
        ASSERT_TRUE(vesk_project_save_cl_revision(game, &cl2, &draft));

        // Only shelved, never committed.
        Vesk_Changelist cl3;
        cl3.id = 3;
        cl3.branch_id = 1;
        cl3.owner = 2;
        cl3.state = Vesk_Changelist_State::SHELVED;
        cl3.num_revisions = 1;
        Vesk_Changelist_Revision wip;
        wip.revision = 1;
        wip.owner = 2;
        wip.comment = "wip";
        wip.shelve_time = SHELVE_TIME;
        // A shelved revision goes in the revisions list, while committed_revision stays at its
        // defaults. The tests reach this entry again through revisions.front().
        cl3.revisions.push_back(wip);

        // Owner 0 matches no user, so the list file has to write a placeholder for the name. The
        // line break in the comment shows which reports keep the whole comment and which cut it to
        // its first line.
        Vesk_Changelist cl4 = committed(4, 0, "Two\nlines");
        cl4.committed_revision.changes = {change(Vesk_Asset_Change_Type::MOD, 3, 12, 666)};

        vesk_project_add_cl(game, cl1);
        vesk_project_add_cl(game, cl3);
        vesk_project_add_cl(game, cl4);
        // Applied in ascending id order, so that the last revision of each asset is its latest:
        // asset 2 ends at changelist 2, asset 3 at 4, and asset 4 as deleted in 2. Changelist 3 is
        // left out because a shelf is not part of the branch's history.
        vesk_asset_db_update_from_cl(&main, &cl1);
        vesk_asset_db_update_from_cl(&main, &cl2);
        vesk_asset_db_update_from_cl(&main, &cl4);
        // Changelist 5 is committed in the registry but has no record here; 6 is not committed.

        ws = &c.open_workspace(1, 1);
        ws->current_cl_id = 1;
        // The workspace stands at changelist 1 and also has 2, which the header shows as "1 + 2".
        // Changelist 2 thereby counts for the workspace revision of a file; tests that clear this
        // list see the revisions of changelist 1 instead.
        ws->committed_cl_ids = {2};
        // On disk with another spelling than the one it was committed with.
        ASSERT_NE(vesk_ws_file_db_create_node(ws->ws_file_db, "Art/", "art/", true), nullptr);
        Vesk_Workspace_File *hero = vesk_ws_file_db_create_node(ws->ws_file_db, "Art/hero.PNG", "art/hero.png", false);
        ASSERT_NE(hero, nullptr);
        // Ties the file on disk to asset 2. The print of a changelist then shows the disk
        // spelling, Art/hero.PNG, while the print of the asset itself shows the committed one,
        // Art/Hero.PNG.
        hero->db_fs_data.asset_id = 2;
    }

    // Builds a changelist with a single revision, whose shelve time equals its commit time.
    // Changes are left empty for the caller to fill, and a changelist with more revisions must
    // raise both num_revisions and committed_revision.revision, as changelist 2 does.
    static Vesk_Changelist committed(uint32_t id, uint32_t owner, const std::string &comment) {
        Vesk_Changelist cl;
        cl.id = id;
        cl.branch_id = 1;
        cl.owner = owner;
        cl.state = Vesk_Changelist_State::COMMITTED;
        cl.num_revisions = 1;
        cl.committed_revision.revision = 1;
        cl.committed_revision.owner = owner;
        cl.committed_revision.comment = comment;
        cl.committed_revision.shelve_time = COMMIT_TIME;
        cl.commit_time = COMMIT_TIME;
        return cl;
    }
    static Vesk_Asset_Change change(Vesk_Asset_Change_Type type, uint32_t asset_id, int64_t size, uint64_t checksum) {
        Vesk_Asset_Change ch;
        ch.type = type;
        ch.asset_id = asset_id;
        ch.size = size;
        ch.checksum = checksum;
        return ch;
    }
    // A file of the workspace with its status and lock flags, put in workspace changelist `ws_cl_id`.
    Vesk_Workspace_File *add_file(const std::string &path, Vesk_Workspace_File_Status status, uint8_t lock_flags,
                                  int64_t ws_cl_id, uint32_t asset_id = 0) {
        // The node takes the path twice: as spelled, for display, and in lower case, as SetUp also
        // passes it by hand.
        Vesk_Workspace_File *f = vesk_ws_file_db_create_node(ws->ws_file_db, path, utf8_to_lower_unique(path), false);
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot
        // be used in a function that returns one.
        EXPECT_NE(f, nullptr);
        f->transient_data.status = status;
        f->transient_data.lock_flags = lock_flags;
        // Left at 0, the file belongs to no asset. Conflicts are entered under asset ids, so such
        // a file shows an empty conflict field.
        f->db_fs_data.asset_id = asset_id;
        vesk_workspace_add_file_to_changelist(ws, f, ws_cl_id);
        return f;
    }
    Vesk_Workspace_Changelist *add_ws_cl(const std::string &comment, uint32_t shelf_cl_id = 0) {
        Vesk_Workspace_Changelist *ws_cl = vesk_workspace_create_changelist(ws, false);
        ws_cl->comment = comment;
        // A shelf is named by changelist and revision. A given shelf always gets revision 1, and
        // no shelf becomes {0, 0}, which the detailed report prints as "N/A".
        ws_cl->shelf_id = {shelf_cl_id, shelf_cl_id ? 1u : 0u};
        return ws_cl;
    }

    // Lines are split by level, so the order within one level is kept but the order between levels
    // is lost.
    struct Run {
        Lines info;    // the INFO lines, in order
        Lines errors;  // the ERROR lines
        Lines warnings;
    };
    // Runs the one queued request, which is done after its first step, and the queue to its end.
    Run run() {
        // Capturing starts before the first step, since that step may already print the whole
        // report.
        Log_Capture log;
        // Exactly one request must be waiting, because the state check below looks at index 0. A
        // test that leaves a request behind has to clear the queue before it calls run() again.
        EXPECT_EQ(c.queue().requests.size(), 1u);
        vesk_client_process_queued_requests(c.get());
        // A finished request stays in the queue after the step that finished it, which is what
        // lets its state be read here. Running the queue on then has to remove it.
        EXPECT_EQ(c.queue().requests.at(0).state, Vesk_Queued_Request_State::FINISHED);
        c.run_queue();
        EXPECT_TRUE(c.queue().requests.empty());
        Run r;
        for (const auto &line : log.lines) {
            if (line.level == Vesk_Log_Level::INFO) r.info.push_back(line.text);
            if (line.level == Vesk_Log_Level::ERROR) r.errors.push_back(line.text);
            if (line.level == Vesk_Log_Level::WARN) r.warnings.push_back(line.text);
        }
        return r;
    }
    // An id of -1 asks for the short list of all workspace changelists, any other id for the
    // details of that one. A file_limit of 0 means no limit.
    Run changes(int64_t ws_cl_id, int64_t file_limit = 0) {
        vesk_client_queue_changes(c.get(), ws_cl_id, file_limit);
        return run();
    }
};

// Holds for the state SetUp leaves: the session's user is ada, and the numbers come from
// current_cl_id, committed_cl_ids and the head of main. A test that changes one of these has to
// write out its own header.
const Lines HEADER = {"Workspace: ada@Game:main", "Current Changelist: 1 + 2 (Head: 5)"};

// Changes only the letters a to z and leaves other bytes alone, so the path of the scratch folder
// stays valid text even if it holds characters outside ASCII.
std::string ascii_upper(std::string text) {
    for (char &ch : text)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    return text;
}

Lines with_header(const Lines &rest) {
    Lines out = HEADER;
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

}  // namespace

// =================================================================================================
// Changes
// =================================================================================================

TEST_F(Client_Requests_Reports_Test, changes_of_a_workspace_without_changelists) {
    EXPECT_EQ(changes(-1).info, with_header({"No changes in workspace."}));
    // With no changelists at all, asking for one by id gives the same line as asking for all, not
    // the "no changes with id" text.
    EXPECT_EQ(changes(1).info, with_header({"No changes in workspace."}));
}

TEST_F(Client_Requests_Reports_Test, changes_header_shows_ids_grouped_and_an_unknown_user) {
    ws->current_cl_id = 1234567;
    // Without further committed ids the " + 2" part of the header goes away altogether.
    ws->committed_cl_ids.clear();
    // No user has this address, so the name falls back to <unknown> and the report is still
    // printed.
    c->email = "nobody@example.com";
    EXPECT_EQ(changes(-1).info,
              (Lines{"Workspace: <unknown>@Game:main", "Current Changelist: 1.234.567 (Head: 5)", "No changes in workspace."}));
}

TEST_F(Client_Requests_Reports_Test, changes_without_a_branch_fails_with_one_line_naming_the_way_out) {
    const std::string no_branch = "Cannot list the changes: this workspace is on no branch yet. Choose one with: vesk "
                                  "switch-branch -project <project name/id> -branch <branch name/id>";
    // Both numbers go into the message even when only one of them is unknown.
    auto unknown = [](uint32_t project_id, uint32_t branch_id) {
        return vesk_print("Cannot list the changes: the local copy of the server's data does not know this "
                          "workspace's project % and branch % yet; run it again while the server can be reached",
                          project_id, branch_id);
    };
    struct Case {
        uint32_t project_id, branch_id;
        // Branch 0 means "no branch", with or without a project. With a branch set, either part
        // can be the unknown one: Game has only branches 1 and 2, and there is no project 3.
        std::string error;
    } cases[] = {{0, 0, no_branch}, {1, 0, no_branch}, {1, 3, unknown(1, 3)}, {3, 1, unknown(3, 1)}};
    for (const Case &k : cases) {
        SCOPED_TRACE(vesk_print("% %", k.project_id, k.branch_id));
        c.move_workspace(k.project_id, k.branch_id);
        Run r = changes(-1);
        EXPECT_EQ(r.errors, (Lines{k.error}));
        // The failure comes before the header, so no part of a report is shown.
        EXPECT_TRUE(r.info.empty());
    }
}

TEST_F(Client_Requests_Reports_Test, changes_short_list_shows_shelves_first_comment_lines_and_counts) {
    add_ws_cl("Default");
    // Only the first line of this comment may appear in the short list, and the shelf id goes
    // between the workspace id and the comment.
    add_ws_cl("Door fix\nsecond line", 3);
    add_ws_cl("100% done");
    // Both files go to workspace changelist 2: the ids are handed out from 1 in order of creation,
    // so this is "Door fix".
    add_file("a.txt", Vesk_Workspace_File_Status::ADD, 0, 2);
    add_file("b.txt", Vesk_Workspace_File_Status::MOD, 0, 2);
    Lines all = {"All Changes:", "  1: Default (0 changes)", "  2 (shelf id 3): Door fix (2 changes)",
                 "  3: 100% done (0 changes)"};
    EXPECT_EQ(changes(-1).info, with_header(all));
    Lines not_found = {"There's no changes with id 9. Here's all the changes:"};
    // Skips the first entry, "All Changes:", because the line about the missing id takes the place
    // of that heading. The list below it stays the same.
    not_found.insert(not_found.end(), all.begin() + 1, all.end());
    EXPECT_EQ(changes(9).info, with_header(not_found));
}

TEST_F(Client_Requests_Reports_Test, changes_in_detail_show_every_indicator_in_list_order) {
    add_ws_cl("Default");
    Vesk_Workspace_Changelist *ws_cl = add_ws_cl("Art pass\n100% of it", 1234);
    int64_t id = ws_cl->id;
    // The names are added out of alphabetical order and with mixed case, so that a report that
    // sorts them would fail. Together the five files cover four statuses and five combinations of
    // lock flags.
    add_file("Zeta.png", Vesk_Workspace_File_Status::MOD, LOCK_OWNER | LOCK_LOCAL, id, 2);
    add_file("beta.png", Vesk_Workspace_File_Status::ADD, LOCK_LOCAL | LOCK_REMOTE, id);
    add_file("Gamma/c.txt", Vesk_Workspace_File_Status::DEL, LOCK_REMOTE, id, 3);
    add_file("delta.txt", Vesk_Workspace_File_Status::NONE, LOCK_OWNER | LOCK_REMOTE, id, 4);
    add_file("eps.txt", Vesk_Workspace_File_Status::MOD, 0, id, 5);
    // Conflicts are keyed by asset id, the last argument of add_file. Entry 2 therefore belongs to
    // Zeta.png, 3 to Gamma/c.txt, 4 to delta.txt and 5 to eps.txt; beta.png has no asset and no
    // conflict.
    ws->conflict_db.conflicts[3] = Vesk_Conflict{3, {}, {}, Vesk_Conflict_State::NEEDS_RESOLVING};
    ws->conflict_db.conflicts[4] = Vesk_Conflict{4, {}, {}, Vesk_Conflict_State::RESOLVED_OURS};
    ws->conflict_db.conflicts[5] = Vesk_Conflict{5, {}, {}, Vesk_Conflict_State::RESOLVED_MANUAL};
    ws->conflict_db.conflicts[2] = Vesk_Conflict{2, {}, {}, Vesk_Conflict_State::RESOLVED_THEIRS};
    // The three fields are status, lock and conflict. Zeta.png is modified (*), locked by its
    // owner (LO) and resolved with theirs (RT). An owner lock wins over the other flags: OWNER
    // with LOCAL and OWNER with REMOTE both give LO, while LOCAL with REMOTE gives LQ and REMOTE
    // alone LR.
    const Lines files = {"[*][LO][RT]Zeta.png", "[+][LQ][  ]beta.png", "[-][LR][NR]Gamma/c.txt",
                         "[ ][LO][RO]delta.txt", "[*][  ][RM]eps.txt"};
    struct Case {
        int64_t limit;
        const char *count_line;
        size_t listed;
    };
    // Zero, a negative limit and a limit of at least 5 all list everything under the plain count.
    // Only a limit below the number of files changes the heading: 2 gives "Changes (2 / 5):" and
    // the first two files.
    const Case cases[] = {
        {0, "Changes (5):", 5}, {-3, "Changes (5):", 5}, {5, "Changes (5):", 5},
        {7, "Changes (5):", 5}, {2, "Changes (2 / 5):", 2}, {1, "Changes (1 / 5):", 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.limit);
        // Unlike the short list, the details show the whole comment, and its second line arrives
        // as a log line of its own. The shelf id 1234 is grouped as "1.234".
        Lines expected = {"Ws CL Id: 2", "Shelf Id: 1.234", "Comment: Art pass", "100% of it", k.count_line};
        expected.insert(expected.end(), files.begin(), files.begin() + (ptrdiff_t)k.listed);
        expected.push_back("----");
        EXPECT_EQ(changes(id, k.limit).info, with_header(expected));
    }
}

TEST_F(Client_Requests_Reports_Test, changes_of_an_empty_changelist_and_control_bytes_in_data) {
    // The escape sequence here would clear a terminal if it were printed raw. Control bytes have
    // to come out as visible text, \x07 and \x1B, with the rest of the comment unchanged.
    add_ws_cl("Bell\a and \x1b[2Jclear");
    EXPECT_EQ(changes(1).info, with_header({"Ws CL Id: 1", "Shelf Id: N/A", "Comment: Bell\\x07 and \\x1B[2Jclear",
                                            "No Changes", "----"}));
}

TEST_F(Client_Requests_Reports_Test, changes_wait_for_the_connection_and_prints_never_ask_for_it_unless_told) {
    c->connection->state = Vesk_Connection_State::DISCONNECTED;
    vesk_client_queue_changes(c.get(), -1, 0);
    {
        Log_Capture log;
        vesk_client_process_queued_requests(c.get());
        EXPECT_EQ(log.count(Vesk_Log_Level::INFO), 0);
    }
    // The request is neither dropped nor failed while there is no connection: it waits in the
    // queue without printing.
    EXPECT_EQ(c.queue().requests.size(), 1u);
    // Makes room for the next request, as run() insists on finding exactly one.
    c.queue().requests.clear();

    // The last argument decides whether the connection matters: with true the report is made from
    // local data although the session is still disconnected, with false the request waits like the
    // one above.
    vesk_client_queue_print_user(c.get(), "bob", true);
    EXPECT_EQ(run().info.front(), "User 2:");
    vesk_client_queue_print_user(c.get(), "bob", false);
    {
        Log_Capture log;
        vesk_client_process_queued_requests(c.get());
        EXPECT_EQ(log.count(Vesk_Log_Level::INFO), 0);
    }
    EXPECT_EQ(c.queue().requests.size(), 1u);
}

// =================================================================================================
// Print a changelist
// =================================================================================================


TEST_F(Client_Requests_Reports_Test, print_of_a_committed_changelist_from_its_files) {
    Vesk_Changelist *cl2 = nullptr;
    // The changelist can be given by id, by id and revision, by tag in any case, or as "current".
    // Since its second revision is the committed one, all five forms must give the same report.
    for (const char *text : {"2", "2:2", "release-1", "RELEASE-1", "current:2"}) {
        SCOPED_TRACE(text);
        // "current:2" means revision 2 of the workspace's current changelist, so that has to be
        // changelist 2 instead of the 1 from SetUp.
        ws->current_cl_id = 2;
        vesk_client_queue_print_cl(c.get(), text, true, false);
        Run r = run();
        EXPECT_TRUE(r.errors.empty());
        // Looked up after the run, because the record was not added to the project in SetUp. It is
        // needed to form the expected state text.
        cl2 = vesk_project_get_cl(game, 2);
        ASSERT_NE(cl2, nullptr);
        // The number before the comment is its length, 3 for "abc". The hero file appears in its
        // disk spelling, while the other two use the spelling they were committed with.
        EXPECT_EQ(r.info, (Lines{"CL 2:", "State: " + std::string(vesk_cl_state_tprint(cl2)), "Committed By: bob",
                                 "Commit Time: 2020/03/07 14:05 (UTC)", "Comment: 3:abc", "Changes: 3",
                                 "* Art/hero.PNG", "- Old.txt", "  Art/ReadMe.txt", "Merges: 1 (CP), 3", "----"}));
    }
}

TEST_F(Client_Requests_Reports_Test, print_of_an_older_revision_shows_its_shelf_and_local_times_by_pattern) {
    // The first flag is false here, which asks for local times; with true, as in the other tests,
    // times are in UTC and marked so.
    vesk_client_queue_print_cl(c.get(), "2:1", false, false);
    Run r = run();
    // Has to stop the test on a mismatch, since the checks below index into the lines. Eight lines
    // also means that there is no Merges line, as the draft has none.
    ASSERT_EQ(r.info.size(), 8u);
    EXPECT_EQ(r.info[0], "CL 2:");
    EXPECT_EQ(r.info[1], "State: " + std::string(vesk_cl_state_tprint(vesk_project_get_cl(game, 2))));
    EXPECT_EQ(r.info[2], "Shelved By: ada");
    // 14:00 UTC on 6 March is 02:00 that day at UTC-12 and 04:00 on 7 March at UTC+14, so only
    // these two dates can occur. regex_match compares the whole line, so a trailing "(UTC)" would
    // fail here.
    EXPECT_TRUE(std::regex_match(r.info[3], std::regex(R"(Shelve Time: 2020/03/0[67] \d\d:\d\d)"))) << r.info[3];
    EXPECT_EQ(r.info[4], "Comment: 10:draft 100%");
    EXPECT_EQ(r.info[5], "Changes: 1");
    EXPECT_EQ(r.info[6], "* Art/hero.PNG");
    EXPECT_EQ(r.info[7], "----");
}

// A changelist only shelved, named without a revision, shows its newest revision; its state says
// that it is not committed and, when it is the shelf of a changelist of this workspace, whose.
TEST_F(Client_Requests_Reports_Test, print_of_a_shelf_says_it_is_not_committed) {
    auto report = [](const std::string &state) {
        return Lines{"CL 3:", "State: Shelved (" + state + ")", "Shelved By: bob", "Shelve Time: 2020/03/06 14:00 (UTC)",
                     "Comment: 3:wip", "Changes: 0", "----"};
    };
    for (const char *text : {"3", "3:1"}) {
        SCOPED_TRACE(text);
        vesk_client_queue_print_cl(c.get(), text, true, false);
        EXPECT_EQ(run().info, report("not committed: only on a shelf"));
    }
    // The same shelf now belongs to a changelist of this workspace, and only the state line may
    // change because of it.
    Vesk_Workspace_Changelist *ws_cl = add_ws_cl("wip", 3);
    vesk_client_queue_print_cl(c.get(), "3", true, false);
    EXPECT_EQ(run().info, report("not committed: only the shelf of workspace changelist " + std::to_string(ws_cl->id) +
                                 " of this workspace"));

    // A shelf whose revisions this workspace has not synced yet.
    Vesk_Changelist cl6;
    cl6.id = 6;
    cl6.branch_id = 1;
    cl6.owner = 1;
    cl6.state = Vesk_Changelist_State::SHELVED;
    // The record is known but its revisions list is empty, so there is nothing to report on. This
    // is answered with one INFO line and no error.
    vesk_project_add_cl(game, cl6);
    vesk_client_queue_print_cl(c.get(), "6", true, false);
    Run r = run();
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.info, (Lines{"CL 6 is not committed: only on a shelf; this workspace holds none of its revisions yet"}));
}

TEST_F(Client_Requests_Reports_Test, print_of_a_changelist_explains_what_it_cannot_find) {
    const std::string give = " Give a changelist from 1 to 6, latest, or the name of a tag (vesk tag-list lists them).";
    struct Case {
        const char *text;
        std::string error;
    };
    // The cases separate a missing revision ("2:7"), a committed changelist without a record
    // ("5"), an id beyond the last one ("99"), and text that is not a number and so is looked up
    // as a tag, the empty text included. A revision is typed with ":" but shown with "#".
    const Case cases[] = {
        {"2:7", "Cannot print [cl:2#7], couldnt load specific revision"},
        {"1:2", "Cannot print [cl:1#2], couldnt load specific revision"},
        {"5", "Cannot print [cl:5], couldn't load it."},
        {"99", "Cannot print 99, it is not a valid changelist id nor tag name." + give + " [CHANGELIST_UNKNOWN_ID]"},
        {"nosuch", "Cannot print nosuch, it is not a valid changelist id nor tag name." + give + " [TAG_UNKNOWN_NAME]"},
        {"", "Cannot print , it is not a valid changelist id nor tag name." + give + " [TAG_UNKNOWN_NAME]"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        vesk_client_queue_print_cl(c.get(), k.text, true, true);
        Run r = run();
        EXPECT_EQ(r.errors, (Lines{k.error}));
        EXPECT_TRUE(r.info.empty());
    }
    // From here on the workspace itself is the problem. Its project and branch are checked before
    // the text, so even changelist 2, which does exist, gives the branch error.
    c.move_workspace(0, 0);
    vesk_client_queue_print_cl(c.get(), "2", true, true);
    EXPECT_EQ(run().errors, (Lines{"Cannot print a changelist: this workspace is on no branch yet. Choose one with: "
                                   "vesk switch-branch -project <project name/id> -branch <branch name/id>"}));
    c.move_workspace(1, 4);
    vesk_client_queue_print_cl(c.get(), "2", true, true);
    EXPECT_EQ(run().errors, (Lines{"Cannot print a changelist: the local copy of the server's data does not know this "
                                   "workspace's project 1 and branch 4 yet; run it again while the server can be "
                                   "reached"}));
}

// =================================================================================================
// Print a user
// =================================================================================================

TEST_F(Client_Requests_Reports_Test, print_of_a_user_by_id_name_or_email) {
    const Lines bob = {"User 2:", "Username: bob", "Email: bob@example.com", "Role: Manager", "----"};
    // Names and addresses are matched without regard to case.
    for (const char *text : {"2", "bob", "BOB", "Bob@Example.com"}) {
        SCOPED_TRACE(text);
        vesk_client_queue_print_user(c.get(), text, true);
        EXPECT_EQ(run().info, bob);
    }
    // The new user gets the next id, 3, and shows that an inactive user can still be printed.
    c.add_user("cy@example.com", "cy", Vesk_User_Role::INACTIVE);
    vesk_client_queue_print_user(c.get(), "3", true);
    EXPECT_EQ(run().info[3], "Role: Inactive");
}

TEST_F(Client_Requests_Reports_Test, print_of_a_user_that_does_not_exist) {
    const std::string range = ". The valid user ids are in the range [1,2]; vesk user-list lists the users. [USER_UNKNOWN]";
    struct Case {
        const char *text;
        std::string error;
    };
    // "7" is read as an id, while "0" and "2x" are not valid ids and are looked up as a name or
    // address; the wording of the error shows which way was taken. The range [1,2] follows from
    // the two users of SetUp.
    const Case cases[] = {
        {"0", "There is no user with username or email '0'" + range},
        {"7", "There is no user with id 7" + range},
        {"", "There is no user with username or email ''" + range},
        {"2x", "There is no user with username or email '2x'" + range},
        {"eve@example.com", "There is no user with username or email 'eve@example.com'" + range},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        vesk_client_queue_print_user(c.get(), k.text, true);
        Run r = run();
        EXPECT_EQ(r.errors, (Lines{k.error}));
        EXPECT_TRUE(r.info.empty());
    }
}

// =================================================================================================
// Print a file
// =================================================================================================

TEST_F(Client_Requests_Reports_Test, print_of_a_file_by_id_or_path_inside_the_workspace) {
    const Lines hero = {"Asset 2:", "Name: Hero.PNG", "Relative Path: Art/Hero.PNG",
                        "Workspace Revision: cl = 2, size = " + std::string(vesk_size_tprint(2048)) +
                            ", checksum = 444, deleted = false",
                        "Latest    Revision: cl = 2, size = " + std::string(vesk_size_tprint(2048)) +
                            ", checksum = 444, deleted = false",
                        "----"};
    // The path may be relative to the workspace or absolute, and case is ignored in both parts:
    // the last form has even the workspace's own folder in capitals. The folder's path ends in a
    // slash, so the parts are simply joined.
    for (std::string text : {std::string("2"), std::string("art/hero.png"), std::string("ART/Hero.png"),
                             c.folder.path + "art/hero.png", ascii_upper(c.folder.path) + "ART/HERO.PNG"}) {
        SCOPED_TRACE(text);
        vesk_client_queue_print_asset(c.get(), text, true);
        Run r = run();
        EXPECT_TRUE(r.errors.empty());
        EXPECT_EQ(r.info, hero);
    }
}

TEST_F(Client_Requests_Reports_Test, print_of_a_file_shows_the_workspace_revision_apart_from_the_latest) {
    // Takes changelist 2 away from the workspace, so that the two revision lines of asset 4
    // differ: 20 bytes from changelist 1 in the workspace, deleted in changelist 2 as the latest.
    ws->committed_cl_ids.clear();
    // A workspace at changelist 1 holds the first revision of each file, deleted ones included.
    vesk_client_queue_print_asset(c.get(), "4", true);
    EXPECT_EQ(run().info, (Lines{"Asset 4:", "Name: Old.txt", "Relative Path: Old.txt",
                                 "Workspace Revision: cl = 1, size = " + std::string(vesk_size_tprint(20)) +
                                     ", checksum = 333, deleted = false",
                                 "Latest    Revision: cl = 2, size = " + std::string(vesk_size_tprint(0)) +
                                     ", checksum = 0, deleted = true",
                                 "----"}));
    // The folder has a name but no revision.
    vesk_client_queue_print_asset(c.get(), "art/", true);
    EXPECT_EQ(run().info, (Lines{"Asset 1:", "Name: Art/", "Relative Path: Art/", "Workspace Revision: none",
                                 "Latest    Revision: none", "----"}));
}

TEST_F(Client_Requests_Reports_Test, print_of_a_file_that_does_not_exist) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string give = ". Give the file's path from the workspace's folder, or its asset id. [INVALID_ASSET_ID]";
    // Only a number gives the error about ids; other text is taken as a path. The neighbour case
    // cuts the slash off the workspace folder and adds "x/", so "ws/" becomes "wsx/old.txt". It
    // ends in a file the project does have, so comparing the beginning of the path without its
    // slash would not be enough.
    const Case cases[] = {
        {"9",
         "There is no asset with id 9 in branch main. The valid asset ids are in the range [1,4]. If you're trying to "
         "get by path wrap it with quotes (\")."},
        {"nosuch.txt", "Cannot print asset nosuch.txt, no file of project Game has that path" + give},
        {"", "Cannot print asset , no file of project Game has that path" + give},
        {c.folder.path, "Cannot print asset " + c.folder.path + ", no file of project Game has that path" + give},
        // A neighbour folder whose name begins like the workspace's is not inside it.
        {c.folder.path.substr(0, c.folder.path.size() - 1) + "x/old.txt",
         "Cannot print asset " + c.folder.path.substr(0, c.folder.path.size() - 1) +
             "x/old.txt, no file of project Game has that path" + give},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        vesk_client_queue_print_asset(c.get(), k.text, true);
        Run r = run();
        EXPECT_EQ(r.errors, (Lines{k.error}));
        EXPECT_TRUE(r.info.empty());
    }
    // A path the project knows whose asset the branch lacks: a file of another branch.
    c.move_workspace(1, 2);
    // Gives branch feature one asset, the folder, so that it is not empty. With no assets at all
    // the request ends in a different error, which is checked once the list is cleared below.
    game->branch_db.branches[1].assets.emplace(1, Vesk_Asset{1, {{1, "Art/"}}, {}});
    vesk_client_queue_print_asset(c.get(), "Art/Hero.png", true);
    Run r = run();
    EXPECT_TRUE(r.errors.empty());
    // The file exists elsewhere in the project, so this is an INFO line and not an error. It names
    // the path in the project's lower case, not as it was typed.
    EXPECT_EQ(r.info, (Lines{"Asset 2 (art/hero.png) is not committed to branch feature: no changelist of it holds the "
                             "file; it is only on a shelf or on another branch"}));
    game->branch_db.branches[1].assets.clear();
    vesk_client_queue_print_asset(c.get(), "1", true);
    EXPECT_EQ(run().errors, (Lines{"There are no assets in branch feature"}));
    // Game is the only project, so project 2 is unknown even though a branch 1 exists in project
    // 1.
    c.move_workspace(2, 1);
    vesk_client_queue_print_asset(c.get(), "1", true);
    EXPECT_EQ(run().errors, (Lines{"Cannot print an asset: the local copy of the server's data does not know this "
                                   "workspace's project 2 and branch 1 yet; run it again while the server can be "
                                   "reached"}));
    c.move_workspace(0, 0);
    vesk_client_queue_print_asset(c.get(), "1", true);
    EXPECT_EQ(run().errors, (Lines{"Cannot print an asset: this workspace is on no branch yet. Choose one with: vesk "
                                   "switch-branch -project <project name/id> -branch <branch name/id>"}));
}

// A new file that only a shelf of this workspace holds, by path or by id: the report says whose
// shelf it is on and that it is not committed.
TEST_F(Client_Requests_Reports_Test, print_of_a_file_only_on_a_shelf_of_this_workspace) {
    // Makes asset 5 known to the project by path, but not to branch main, whose ids end at 4.
    ASSERT_TRUE(vesk_project_set_asset_path(game, {5, 0, "new.bin"}));
    // Puts the new file on the shelf from SetUp, changelist 3. The workspace changelist created
    // next names that shelf, and the two together lead from the file to its owner.
    vesk_project_get_cl(game, 3)->revisions.front().changes = {change(Vesk_Asset_Change_Type::ADD, 5, 3000, 777)};
    Vesk_Workspace_Changelist *ws_cl = add_ws_cl("wip", 3);
    const Lines report = {"Asset 5 (new.bin) is only on shelf 3 of workspace changelist " + std::to_string(ws_cl->id) +
                          " of this workspace, not committed to branch main"};
    // The id 5 lies beyond main's range of 1 to 4, and must still find the shelf instead of giving
    // the error about the valid range.
    for (const char *text : {"new.bin", "NEW.bin", "5"}) {
        SCOPED_TRACE(text);
        vesk_client_queue_print_asset(c.get(), text, true);
        Run r = run();
        EXPECT_TRUE(r.errors.empty());
        EXPECT_EQ(r.info, report);
    }
}

// =================================================================================================
// Changelist list file
// =================================================================================================


TEST_F(Client_Requests_Reports_Test, cl_list_writes_committed_changelists_oldest_first) {
    const std::string output = c.folder / "list.txt";
    // The old text is there to be replaced: if the file were not cut to its new length, remains of
    // it would follow the shorter lists.
    ASSERT_TRUE(vesk_file_save(output, "old contents that are longer than the list\n"));
    const std::string all = "1 [user:1] 2020-03-07 First\n"
                            "2 [user:2] 2020-03-07 abc\n"
                            "4 [user:unkown] 2020-03-07 Two\nlines\n";
    struct Case {
        const char *project;
        uint32_t from;
        int64_t limit;
        bool git;
        std::string contents;
        const char *outcome;
    };
    // A start of 0 means the same as 1, and a limit of 0 or below means no limit. The git form
    // writes the bare comments without id, user and date. Starting at 6 is valid although 6 is not
    // committed: the file ends up empty and the outcome line says that nothing was written.
    const Case cases[] = {
        {"Game", 0, 0, false, all, "Wrote 3 changelists to '%'"},
        {"game", 1, 0, false, all, "Wrote 3 changelists to '%'"},
        {"1", 1, -1, false, all, "Wrote 3 changelists to '%'"},
        {"GAME", 1, 2, false, "1 [user:1] 2020-03-07 First\n2 [user:2] 2020-03-07 abc\n", "Wrote 2 changelists to '%'"},
        // Changelist 3 is not committed and does not count towards the limit.
        {"Game", 2, 2, false, "2 [user:2] 2020-03-07 abc\n4 [user:unkown] 2020-03-07 Two\nlines\n", "Wrote 2 changelists to '%'"},
        {"Game", 3, 1, false, "4 [user:unkown] 2020-03-07 Two\nlines\n", "Wrote 1 changelist to '%'"},
        {"Game", 4, 0, true, "Two\nlines\n", "Wrote 1 changelist to '%'"},
        {"Game", 0, 0, true, "First\nabc\nTwo\nlines\n", "Wrote 3 changelists to '%'"},
        {"Game", 6, 0, false, "", "Didn't write any changelists"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(vesk_print("% % % %", k.project, k.from, k.limit, k.git));
        vesk_client_queue_cl_list(c.get(), k.project, k.from, k.limit, k.git, output);
        Run r = run();
        EXPECT_EQ(vesk_test::read_file(output), k.contents);
        EXPECT_EQ(r.info, (Lines{vesk_print(k.outcome, output)}));
        EXPECT_TRUE(r.errors.empty());
        // Changelist 5 is committed but its record is missing here: skipped with a warning.
        bool passes_5 = k.from <= 5 && k.contents.size() == all.size();
        // Warnings are compared only where the contents have the size of the whole list, which are
        // the first three cases. A run that stops at its limit need not reach changelist 5: from 3
        // with a limit of 1 it is done after writing 4.
        if (passes_5) EXPECT_EQ(r.warnings, (Lines{"5 is marked as committed, but it doesn't exist locally. That shouldn't happen, ignoring it."}));
    }
}

TEST_F(Client_Requests_Reports_Test, cl_list_refuses_what_it_cannot_find_or_write) {
    const std::string output = c.folder / "list.txt";
    // A number is looked up as an id and other text, the empty one included, as a name; the code
    // at the end of the message tells the two apart.
    const std::pair<const char *, const char *> unknown[] = {
        {"0", "PROJECT_UNKNOWN_ID"},
        {"3", "PROJECT_UNKNOWN_ID"},
        {"Tools", "PROJECT_UNKNOWN_NAME"},
        {"", "PROJECT_UNKNOWN_NAME"},
    };
    for (const auto &[project, code] : unknown) {
        SCOPED_TRACE(project);
        vesk_client_queue_cl_list(c.get(), project, 0, 0, false, output);
        Run r = run();
        EXPECT_EQ(r.errors, (Lines{vesk_print("Couldn't find project with id or name '%', aborting. Check the project "
                                              "with vesk project-list. [%]",
                                              project, code)}));
        EXPECT_TRUE(r.info.empty());
        // The project is checked before the output is opened, so a refused request does not leave
        // an empty file behind.
        EXPECT_FALSE(vesk_test::file_exists(output));
    }
    // Beyond the last changelist: the error, and a file the user already had keeps its content.
    vesk_test::write_file(output, "the user's own notes\n");
    // 7 is the first id past the project's last one, 6, which the cases above still accept as a
    // start.
    vesk_client_queue_cl_list(c.get(), "Game", 7, 0, false, output);
    Run r = run();
    EXPECT_EQ(r.errors, (Lines{"Project Game does not have cl_id 7, aborting. Give a -from_cl from 1 to 6. "
                               "[CHANGELIST_UNKNOWN_ID]"}));
    EXPECT_TRUE(r.info.empty());
    EXPECT_EQ(vesk_test::read_file(output), "the user's own notes\n");
    std::remove(output.c_str());

    // The parent folders do not exist, so it is the opening of the file that fails, after project
    // and start have been accepted.
    const std::string unwritable = c.folder / "no/such/folder/list.txt";
    vesk_client_queue_cl_list(c.get(), "Game", 0, 0, false, unwritable);
    r = run();
    // Stops the test when there is no error, since back() on an empty list is undefined. Only the
    // last error is compared, which leaves room for others logged before it.
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors.back(), vesk_print("Couldn't open output file '%', aborting", unwritable));
    EXPECT_TRUE(r.info.empty());
}
