// The rules of the Changes panel, the shelve and commit window and the History panel on synthetic
// records: the one-line text of a workspace changelist, where the groups of the grouped list fall
// against the visible band, the order of the checks that disable the shelve or commit button and
// their messages, the progress line per shelve state, and the lanes of small histories.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/Vesk_Client_Shelve.h"
#include "gui/Vesk_Gui_Changes_Panel.h"
#include "gui/Vesk_Gui_History_Panel.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Shelve_Window.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace_Changelist.h"

// =================================================================================================
// The one-line text of a workspace changelist
// =================================================================================================

TEST(Gui_Changes_Rules, TheOneLineTextIsTheFirstNonEmptyLineOrAPlaceholder) {
    struct Case {
        int64_t id;
        std::string comment;
        Vesk_Shelf_Id shelf_id;
        std::string text;
        bool is_multi_line;
    };
    // A shelf id of {1234, 2} is written with a dot between the thousands, as 1.234#2. The
    // placeholder leaves the number out for id 1 and shows it for 2 and 7. Empty lines before the
    // text are skipped but still make it multi-line, while a comment of nothing but line feeds
    // counts as empty and is not multi-line.
    const Case cases[] = {
        {3, "\n\nFix crash\nsecond line", {}, "Fix crash", true},
        {3, "Fix crash", {}, "Fix crash", false},
        {3, "Fix crash\n", {}, "Fix crash", true},  // a line feed after the line makes it multi-line
        {1, "", {}, "<Changes>", false},
        {7, "", {}, "<Changes 7>", false},
        {7, "\n\n\n", {}, "<Changes 7>", false},
        {3, "Fix\r\nmore", {}, "Fix\r", true},  // a carriage return is text
        {3, " \nx", {}, " ", true},
        {3, "Fix", {1234, 2}, "[cl:1.234#2] Fix", false},
        {2, "", {1234, 2}, "[cl:1.234#2] <Changes 2>", false},
        {3, "Fix %s %", {}, "Fix %s %", false},  // never read as a format
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.comment);
        Vesk_Workspace_Changelist ws_cl;
        ws_cl.id = c.id;
        ws_cl.comment = c.comment;
        ws_cl.shelf_id = c.shelf_id;
        // Starting from the opposite of the expected value makes a call that never writes the flag
        // fail.
        bool is_multi_line = !c.is_multi_line;
        EXPECT_EQ(vesk_ws_cl_get_comment_one_line_talloc(&ws_cl, &is_multi_line), c.text);
        EXPECT_EQ(is_multi_line, c.is_multi_line);
    }
}

// =================================================================================================
// The grouped list against the visible band
// =================================================================================================

TEST(Gui_Changes_Rules, OnlyTheRowsThatMeetTheBandAreDrawnAndTheRestAreCursorMoves) {
    // The band is CONTENT high and starts at the scroll position, so at scroll 70 it covers 70 to
    // 170. A group's cursor is the top of its header in the same coordinates, and its rows start
    // HEADER below that.
    constexpr float HEADER = 24, ROW = 20, CONTENT = 100;
    struct Case {
        const char *what;
        float cursor, scroll;
        int64_t num_files;
        bool is_open;
        bool is_visible, draws_header;
        int64_t start_index, num_drawn;
        float rows_y;
        bool needs_spacer;
    };
    // For scroll 70, rows start at 24, so the band's top falls in row (70 - 24) / 20 = 2, whose
    // top is 24 + 2 * 20 = 64. The count may run one row past the band: the seven rows 2 to 8 are
    // expected, though row 8 starts at 184. A spacer is needed when a visible open group has files
    // left after the last drawn row, here file 9, and not when the files run out.
    const Case cases[] = {
        {"open group at the top, more rows than fit", 0, 0, 10, true, true, true, 0, 5, 24, true},
        {"closed group", 0, 0, 10, false, true, true, 0, 0, 24, false},
        {"files run out before the band ends", 0, 0, 3, true, true, true, 0, 3, 24, false},
        {"group wholly below the band", 500, 0, 10, true, false, false, 0, 0, 0, false},
        {"group wholly above the band", 0, 600, 10, true, false, false, 0, 0, 0, false},
        {"header above the band: rows start at the first visible one", 0, 70, 10, true, true, false, 2, 7, 64, true},
        {"band ends between header and rows", 90, 0, 10, true, true, true, 0, 0, 114, true},
        {"scrolled to the last rows", 0, 150, 10, true, true, false, 6, 4, 144, false},
        {"empty open group", 0, 0, 0, true, true, true, 0, 0, 24, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Vesk_Gui_Group_Span span =
            vesk_gui_group_span_compute(c.cursor, c.scroll, CONTENT, HEADER, ROW, c.num_files, c.is_open);
        EXPECT_EQ(span.is_visible, c.is_visible);
        EXPECT_EQ(span.draws_header, c.draws_header);
        EXPECT_EQ(span.start_index, c.start_index);
        EXPECT_EQ(span.num_rows_drawn, c.num_drawn);
        // A hidden group has no rows to place, so the zero in its table line is not compared.
        if (c.is_visible) {
            EXPECT_FLOAT_EQ(span.rows_y, c.rows_y);
        }
        EXPECT_EQ(span.needs_spacer, c.needs_spacer);
        // Drawn or not, a group always takes its whole height, so the scroll range covers every row.
        EXPECT_FLOAT_EQ(span.end_y, c.cursor + HEADER + (c.is_open ? (float)c.num_files * ROW : 0));
        if (c.num_drawn > 0 && !c.draws_header) {
            // Under a header above the band, the first drawn row is the one the band's top cuts.
            EXPECT_LE(span.rows_y, c.scroll);
            EXPECT_GT(span.rows_y + ROW, c.scroll);
        }
    }
}

TEST(Gui_Changes_Rules, ScrollingThroughFiveThousandFilesReachesTheLastFile) {
    // The groups are stacked as the panel would stack them, with the view scrolled to the very
    // end, to show that a long first group neither hides the last one nor makes the number of
    // drawn rows grow with its files.
    constexpr float HEADER = 24, ROW = 20, CONTENT = 400;
    const int64_t files[3] = {5000, 3, 10};
    // Three headers and 5000 + 3 + 10 rows make 72 + 100260 = 100332. Whole numbers of this size
    // are exact in a float, so the sums below lose nothing.
    float total = 3 * HEADER + 5013 * ROW;
    // This gives 100332 - 400 = 99932, so the band covers the last 400 units of the list.
    float scroll = total - CONTENT;  // the scroll bar at its end
    float cursor = 0;
    int64_t last_drawn = -1;
    for (int64_t g = 0; g < 3; g++) {
        Vesk_Gui_Group_Span span = vesk_gui_group_span_compute(cursor, scroll, CONTENT, HEADER, ROW, files[g], true);
        // The last group starts at 100024 + 84 = 100108, inside the band, so its header is drawn
        // along with its ten rows.
        if (g == 2) {
            EXPECT_TRUE(span.draws_header);
            last_drawn = span.start_index + span.num_rows_drawn - 1;
        }
        // The first group ends at 100024, which leaves 92 units of it below the band's top at
        // 99932. Its header at 0 is far above.
        if (g == 0) {
            EXPECT_TRUE(span.is_visible);  // its last rows are in the band
            EXPECT_FALSE(span.draws_header);
            EXPECT_EQ(span.start_index + span.num_rows_drawn, 5000);
            // The bound depends on the band alone: 400 / 20 + 2 = 22 rows, however many files the
            // group has.
            EXPECT_LE(span.num_rows_drawn, (int64_t)(CONTENT / ROW) + 2);
        }
        // The next group starts where this one ends. An error in one group's height would shift
        // those after it and show up in the final total.
        cursor = span.end_y;
    }
    // Index 9 is the last of the third group's ten files.
    EXPECT_EQ(last_drawn, 9);
    EXPECT_FLOAT_EQ(cursor, total);
}

// =================================================================================================
// The shelve and commit window's checks
// =================================================================================================

TEST(Gui_Shelve_Rules, TheChecksRunInOrderAndTheFirstThatFailsGivesTheMessage) {
    using B = Vesk_Shelve_Block;
    // Facts that pass the checks for a shelve with files. The table's rows start from a copy of
    // this and spoil what they are about, so a block can be traced to the facts changed in that
    // row or to its file block.
    Vesk_Shelve_Window_Facts ready;
    ready.has_shelf = false;
    ready.num_selected = 2;
    ready.comment_is_empty = false;
    ready.is_authenticated = true;
    ready.is_client_idle = true;
    ready.is_ws_cl_idle = true;
    ready.num_files_to_send = 2;

    // `file_block` goes in as the finding about the selected files, and `block` is the verdict
    // expected for the window as a whole. They differ where a check on the window comes before the
    // files or, as with missing assets, after them.
    struct Case {
        const char *what;
        Vesk_Shelve_Window_Facts facts;
        B file_block;
        B block;
        std::string message;
    };
    // It works on a copy, so a change made for one row does not leak into `ready` or the rows
    // after it.
    auto with = [&](auto change) {
        Vesk_Shelve_Window_Facts f = ready;
        change(f);
        return f;
    };
    const std::string missing = "Before you can commit you need to move them to this workspace changelist, unshelve them or "
                                "remove them from this shelf.";
    // Rows that break several checks at once fix the order: nothing to do, not connected, client
    // busy, changelist busy, the file's own block, missing assets. Nothing to do, a busy
    // changelist and a file that is not idle block with an empty message. Missing assets block
    // when three things hold together: commit mode, a shelf, and a known shelved revision. An
    // empty selection is still something to do if there is a comment or a shelf, and then fails
    // for having no files.
    const Case cases[] = {
        {"ready", ready, B::NONE, B::NONE, ""},
        {"nothing to do, even while disconnected",
         with([](auto &f) { f.num_selected = 0, f.comment_is_empty = true, f.is_authenticated = false; }), B::CONFLICT,
         B::NOTHING_TO_DO, ""},
        {"a shelf is something to do", with([](auto &f) { f.num_selected = 0, f.comment_is_empty = true, f.has_shelf = true,
                                                           f.num_files_to_send = 0; }),
         B::NONE, B::NO_FILES, "No files selected"},
        {"not connected before busy", with([](auto &f) { f.is_authenticated = false, f.is_client_idle = false; }), B::CONFLICT,
         B::NOT_CONNECTED, "Not connected to the Server"},
        {"busy before the changelist's state", with([](auto &f) { f.is_client_idle = false, f.is_ws_cl_idle = false; }),
         B::CONFLICT, B::CLIENT_BUSY, "Client busy..."},
        {"changelist being shelved", with([](auto &f) { f.is_ws_cl_idle = false; }), B::CONFLICT, B::CHANGELIST_BUSY, ""},
        {"a file not idle", ready, B::FILE_NOT_IDLE, B::FILE_NOT_IDLE, ""},
        {"a conflict", ready, B::CONFLICT, B::CONFLICT, "art/a.txt has conflicts that need to be resolved before committing"},
        {"a newer version", ready, B::NEWER_VERSION, B::NEWER_VERSION,
         "art/a.txt has a newer version, you need to get latest before committing"},
        {"a file another user holds the lock of", ready, B::LOCKED_BY_OTHER, B::LOCKED_BY_OTHER,
         "art/a.txt is locked by alice: it cannot be committed until they unlock it or give you the lock (Request Lock "
         "Ownership on the file asks them)"},
        {"missing shelved assets in commit mode",
         with([](auto &f) { f.is_commit = true, f.has_shelf = true, f.has_current_revision = true, f.num_missing_assets = 2; }),
         B::NONE, B::MISSING_ASSETS, missing},
        {"a conflict before missing assets",
         with([](auto &f) { f.is_commit = true, f.has_shelf = true, f.has_current_revision = true, f.num_missing_assets = 2; }),
         B::CONFLICT, B::CONFLICT, "art/a.txt has conflicts that need to be resolved before committing"},
        {"missing assets do not block a shelve",
         with([](auto &f) { f.has_shelf = true, f.has_current_revision = true, f.num_missing_assets = 2; }), B::NONE, B::NONE,
         ""},
        {"missing assets without the shelved revision known",
         with([](auto &f) { f.is_commit = true, f.has_shelf = true, f.num_missing_assets = 2; }), B::NONE, B::NONE, ""},
        {"only the comment filled in", with([](auto &f) { f.num_selected = 0, f.num_files_to_send = 0; }), B::NONE, B::NO_FILES,
         "No files selected"},
        {"commit of an empty changelist", with([](auto &f) { f.is_commit = true, f.num_files_to_send = 0; }), B::NONE,
         B::NO_FILES, "Changelist has no files"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The path and the lock owner are passed for all rows, also where the file has no problem,
        // so the rows with other messages show that they do not slip into the text.
        Vesk_Shelve_Validation v = vesk_shelve_window_validate(c.facts, c.file_block, "art/a.txt", "alice");
        EXPECT_EQ(v.block, c.block);
        EXPECT_EQ(v.message, c.message);
    }
}

TEST(Gui_Shelve_Rules, AFileFailsOnItsFirstProblemInOrder) {
    using B = Vesk_Shelve_Block;
    struct Case {
        Vesk_Shelve_File_Facts facts;
        B block;
    };
    // A file that is not idle fails before its conflict is looked at. Without an asset id, neither
    // a conflict nor a missing latest version blocks. A conflict comes before a newer version, and
    // a newer version before another user's lock. The version matters for a file that is in the
    // branch: outside it, lacking the latest one is no block.
    const Case cases[] = {
        {{.is_idle = false, .has_asset_id = true, .needs_resolving = true}, B::FILE_NOT_IDLE},
        {{.is_idle = true, .has_asset_id = false, .needs_resolving = true, .is_in_branch = true, .has_latest = false}, B::NONE},
        {{.is_idle = true, .has_asset_id = true, .needs_resolving = true, .is_in_branch = true, .has_latest = false}, B::CONFLICT},
        {{.is_idle = true, .has_asset_id = true, .needs_resolving = false, .is_in_branch = true, .has_latest = false},
         B::NEWER_VERSION},
        {{.is_idle = true, .has_asset_id = true, .needs_resolving = false, .is_in_branch = false, .has_latest = false}, B::NONE},
        {{.is_idle = true, .has_asset_id = true, .needs_resolving = false, .is_in_branch = true, .has_latest = true}, B::NONE},
        {{.is_idle = true, .has_asset_id = true, .is_in_branch = true, .has_latest = false, .is_locked_by_other = true},
         B::NEWER_VERSION},
        {{.is_idle = true, .has_asset_id = true, .is_in_branch = true, .has_latest = true, .is_locked_by_other = true},
         B::LOCKED_BY_OTHER},
    };
    // The rows have no name, so a failure is identified by its index.
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        // The verdict has the type that vesk_shelve_window_validate takes as its file block.
        EXPECT_EQ(vesk_shelve_window_file_block(cases[i].facts), cases[i].block);
    }
}

TEST(Gui_Shelve_Rules, TheCommentBoxCopyStaysInItsBufferAndCutsOnlyWholeCharacters) {
    // The size includes the closing zero byte, so the longest comment that fits is SIZE - 1 bytes.
    constexpr int64_t SIZE = VESK_SHELVE_COMMENT_BUFFER_SIZE;
    const std::string accent = "\xc3\xa9";  // one character of two bytes
    struct Case {
        const char *what;
        std::string comment;
        bool fits;
        size_t kept;
    };
    // SIZE - 2 letters and the two-byte accent make SIZE bytes, one too many. Cutting at SIZE - 1
    // would leave half a character, so the whole accent goes and SIZE - 2 bytes stay. With SIZE -
    // 3 letters the accent ends exactly on the last usable byte and the text is complete.
    const Case cases[] = {
        {"empty", "", true, 0},
        {"the largest that fits", std::string(SIZE - 1, 'x'), true, SIZE - 1},
        {"one byte too long", std::string(SIZE, 'x'), false, SIZE - 1},
        {"a character across the limit", std::string(SIZE - 2, 'x') + accent, false, SIZE - 2},
        {"a character that ends at the limit", std::string(SIZE - 3, 'x') + accent, true, SIZE - 1},
        {"far too long", std::string(3 * SIZE, 'y'), false, SIZE - 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A guard byte after the buffer shows any write past its end.
        std::vector<char> buffer(SIZE + 1, '#');
        // The return value tells whether the comment was kept whole, so a cut is reported and not
        // silent.
        EXPECT_EQ(vesk_shelve_window_comment_copy(c.comment, buffer.data(), SIZE), c.fits);
        // This reads up to the first zero byte. The buffer was filled with '#', so that zero has
        // to come from the copy itself, even for an empty comment.
        EXPECT_EQ(std::string(buffer.data()), c.comment.substr(0, c.kept));
        EXPECT_EQ(buffer[SIZE], '#');
    }
}

TEST(Gui_Shelve_Rules, TheProgressLineFollowsTheShelveState) {
    using S = Vesk_Changelist_Shelve_State;
    // The counters are chosen so that a mix-up shows: one of four files is 25%, one of two reverts
    // is 50%, and 512 of 2048 bytes is 25%. The clock passed below is 12, which with a start of 10
    // gives the two seconds.
    Vesk_Changelist_Shelve shelve;
    shelve.start_time = 10;
    shelve.cl_id = 42;
    shelve.ws_files.resize(4);
    shelve.index_ack = 1;
    shelve.num_reverts = 2;
    shelve.bytes_ack = 512;
    shelve.bytes_size = 2048;
    struct Case {
        S state;
        bool commit;
        std::string text;
    };
    // Asset ids and the upload preparation count files, the reverts have their own total, and the
    // upload counts bytes. The last state shows no figure, and its text depends on whether the
    // shelve is also a commit.
    const Case cases[] = {
        {S::BEGIN_SHELVING, false, "Requesting Permission... (2s)"},
        {S::REQUESTING_ASSET_IDS, false, "Requesting Asset Ids... 25.00% (2s)"},
        {S::SENDING_REVERTS, false, "Requesting Reverts... 50.00% (2s)"},
        {S::SHELVING, false, "Preparing Upload... 25.00% (2s)"},
        {S::UPLOADING, false, "Uploading 25.00% (512 B / 2.00 KB) (2s)"},
        {S::END_SHELVING, true, "Committing CL 42 (2s)"},
        {S::END_SHELVING, false, "Finishing up... (2s)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // One record serves all rows: the counters stay as they are, and the state decides which
        // of them the line uses.
        shelve.state = c.state;
        shelve.post_shelve_options.commit = c.commit;
        EXPECT_EQ(vesk_gui_shelve_progress_talloc(shelve, 12), c.text);
    }
    // Nothing to count yet leaves the figure out, never a division by zero.
    shelve.state = S::SENDING_REVERTS;
    // The blank that stood before the figure remains, hence the two blanks in the expected text.
    shelve.num_reverts = 0;
    EXPECT_EQ(vesk_gui_shelve_progress_talloc(shelve, 12), "Requesting Reverts...  (2s)");
}

// =================================================================================================
// History lanes
// =================================================================================================

namespace {

// Builds a small project by hand. Commits are added with ids 1, 2, 3 and so on without gaps,
// because `rows` finds a changelist by its id.
struct History {
    Vesk_Project project;
    // `rows` hands out pointers into this vector, so rows taken before another `commit` may be
    // left dangling when it grows.
    std::vector<Vesk_Changelist_Entry> entries;  // by id - 1

    Vesk_Branch &branch(uint32_t id, uint32_t root, uint32_t head, uint32_t merged_to = 0) {
        // Branches are stored by id - 1. Taking the larger of the two sizes keeps later branches
        // in place when an earlier one is set again. Growing the vector can move its elements, so
        // a reference returned before is not to be kept.
        project.branch_db.branches.resize(std::max<size_t>(project.branch_db.branches.size(), id));
        Vesk_Branch &b = project.branch_db.branches[id - 1];
        b.data.id = id;
        b.data.root_cl_id = root;
        b.info.head_cl_id = head;
        // Zero, the default, stands for a branch that has not been merged.
        b.info.merged_to_cl_id = merged_to;
        return b;
    }
    // `prev` follows the line of the branch. The first commit of a new branch names the parent's
    // changelist it was made from, as 4 names 2 in branched_and_merged. The project-wide link is
    // simply the id before.
    void commit(uint32_t cl_id, uint32_t branch_id, uint32_t prev) {
        Vesk_Changelist_Entry e;
        e.cl_id = cl_id;
        e.branch_id = branch_id;
        e.prev_committed_cl_id = prev;
        e.project_prev_committed_cl_id = cl_id - 1;
        e.project_commit_id = cl_id;
        entries.push_back(e);
        project.cl_db.head_cl_id = cl_id;
    }
    // Rows newest first from `highest` down to `lowest`.
    std::vector<const Vesk_Changelist_Entry *> rows(uint32_t highest, uint32_t lowest) const {
        std::vector<const Vesk_Changelist_Entry *> r;
        // The test for c >= 1 ends the loop at zero. The counter is unsigned, so with a `lowest`
        // of 0 the first test would always hold and the counter would wrap round.
        for (uint32_t c = highest; c >= lowest && c >= 1; c--) r.push_back(&entries[c - 1]);
        return r;
    }
};

// What a test expects of one lane. `highest` and `root_index` are indices into the rows passed in,
// with 0 the newest, and not changelist ids. A `root_index` of -1 means the root is not among the
// rows.
struct Lane {
    uint32_t branch_id;
    int64_t highest, num_entries, root_index;
    bool starts_at_highest, ends_at_lowest;
};

void expect_lanes(const Vesk_Gui_History_Panel &panel, const std::vector<Lane> &lanes) {
    // A fatal check, because the loop indexes the panel's arrays by the expected lanes. It leaves
    // this helper but not the test that called it.
    ASSERT_EQ(panel.visible_branch_ids.size(), lanes.size());
    for (size_t i = 0; i < lanes.size(); i++) {
        SCOPED_TRACE(i);
        const Vesk_Gui_History_Branch_Data &d = panel.branch_datas[i];
        EXPECT_EQ(panel.visible_branch_ids[i], lanes[i].branch_id);
        // The map from branch id to lane has to agree with the order of the list, since both
        // describe the same lanes.
        EXPECT_EQ(panel.branch_id_to_index.at(lanes[i].branch_id), (int64_t)i);
        EXPECT_EQ(d.highest_cl_entry_index, lanes[i].highest);
        EXPECT_EQ(d.num_entries, lanes[i].num_entries);
        EXPECT_EQ(d.root_cl_entry_index, lanes[i].root_index);
        EXPECT_EQ(d.starts_at_highest, lanes[i].starts_at_highest);
        EXPECT_EQ(d.ends_at_lowest, lanes[i].ends_at_lowest);
    }
}

// Branch 1 with 1, 2, 3; branch 2 made at 2 with 4; merged back into branch 1 by 5.
History branched_and_merged() {
    History h;
    h.commit(1, 1, 0);
    h.commit(2, 1, 1);
    h.commit(3, 1, 2);
    h.commit(4, 2, 2);
    // 5 continues branch 1 from 3. The merge itself is recorded on branch 2, through the 5 passed
    // as its last argument below.
    h.commit(5, 1, 3);
    h.branch(1, 0, 5);
    h.branch(2, 2, 4, 5);
    return h;
}

}  // namespace

TEST(Gui_History_Rules, OneCommitHasNoLineAndARootTriangle) {
    History h;
    h.commit(1, 1, 0);
    h.branch(1, 0, 1);
    Vesk_Gui_History_Panel panel;
    // The first call on a new panel has no earlier layout to keep, so it reports that the lanes
    // were built.
    EXPECT_TRUE(vesk_gui_history_lanes_update(panel, 1, &h.project, h.rows(1, 1)));
    // Highest and root are both row 0. In the longer lanes below both end rows are counted, so
    // rows 1 to 3 give 3, but a lane of a single row gives 0.
    expect_lanes(panel, {{1, 0, 0, 0, true, true}});
}

TEST(Gui_History_Rules, ABranchRunsFromItsHeadToItsRootBesideItsParent) {
    History h;
    h.commit(1, 1, 0);
    h.commit(2, 1, 1);
    h.commit(3, 1, 2);
    h.commit(4, 2, 2);
    h.branch(1, 0, 3);
    h.branch(2, 2, 4);
    Vesk_Gui_History_Panel panel;
    vesk_gui_history_lanes_update(panel, 1, &h.project, h.rows(4, 1));
    // The rows are 4, 3, 2, 1. Branch 1 runs from its head 3 in row 1 to changelist 1 in row 3.
    // Branch 2 runs from 4 in row 0 to row 2, which is changelist 2 of its parent: a lane reaches
    // down to the changelist it was made from.
    expect_lanes(panel, {{1, 1, 3, 3, true, true}, {2, 0, 3, 2, true, true}});
}

TEST(Gui_History_Rules, AMergedBranchStartsOneRowBelowItsMergingChangelist) {
    History h = branched_and_merged();
    Vesk_Gui_History_Panel panel;
    vesk_gui_history_lanes_update(panel, 1, &h.project, h.rows(5, 1));
    // The merge is 5 in row 0, so branch 2 begins in row 1 and ends at its root, changelist 2, in
    // row 3. Its flag for starting at the highest row is false although its own head 4 lies in row
    // 1, because the line goes on up to the merge.
    expect_lanes(panel, {{1, 0, 5, 4, true, true}, {2, 1, 3, 3, false, true}});
}

TEST(Gui_History_Rules, AHeadAboveTheViewStartsAtTheFirstRowWithoutTheNodeOffset) {
    History h = branched_and_merged();
    Vesk_Gui_History_Panel panel;
    // Rows 3 and 2: branch 1's head (5) is above them; branch 2's merged tail runs through both.
    vesk_gui_history_lanes_update(panel, 1, &h.project, h.rows(3, 2));
    // For branch 1 both ends are out of view, so the root index is -1 and both flags are false,
    // yet the lane still fills the two rows. Branch 2 ends in view, at changelist 2 in row 1.
    expect_lanes(panel, {{1, 0, 2, -1, false, false}, {2, 0, 2, 1, false, true}});
}

TEST(Gui_History_Rules, ABranchRootedBelowTheViewGetsNoLaneAndAnUnchangedKeyKeepsTheLayout) {
    History h = branched_and_merged();
    Vesk_Gui_History_Panel panel;
    // The single row is changelist 1, older than changelist 2 where branch 2 was made, so branch 2
    // has nothing to show there. Branch 1 ends in this row, but its head 5 is newer than the row,
    // hence the false first flag.
    EXPECT_TRUE(vesk_gui_history_lanes_update(panel, 1, &h.project, h.rows(1, 1)));
    expect_lanes(panel, {{1, 0, 0, 0, false, true}});
    EXPECT_FALSE(panel.visible_branch_ids.empty());

    EXPECT_TRUE(vesk_gui_history_lanes_update(panel, 1, &h.project, h.rows(5, 1)));
    // `rows` builds a new vector for each call, so the layout is kept because the rows are the
    // same, not because the same vector is passed.
    EXPECT_FALSE(vesk_gui_history_lanes_update(panel, 1, &h.project, h.rows(5, 1)));
    h.project.branch_db.branches[1].data.color = 0xFF0000FF;  // a colour alone keeps the layout
    EXPECT_FALSE(vesk_gui_history_lanes_update(panel, 1, &h.project, h.rows(5, 1)));
    EXPECT_TRUE(vesk_gui_history_lanes_update(panel, 2, &h.project, h.rows(5, 1)));  // another session
    // The session id stays 2 and the rows do not change, so the added branch alone has to cause
    // the rebuild.
    h.branch(3, 5, 5);
    EXPECT_TRUE(vesk_gui_history_lanes_update(panel, 2, &h.project, h.rows(5, 1)));  // a new branch
    EXPECT_EQ(panel.visible_branch_ids, (std::vector<uint32_t>{1, 2, 3}));

    // An empty list also counts as a change. The old lanes have to go, as their row indices would
    // point at rows that no longer exist.
    EXPECT_TRUE(vesk_gui_history_lanes_update(panel, 2, &h.project, {}));
    EXPECT_TRUE(panel.visible_branch_ids.empty());
}

TEST(Gui_History_Rules, TheFirstRowNeverPassesTheLastWindowOfRows) {
    struct Case {
        float scroll;
        int64_t num_cls, max_num_cls, start;
    };
    // A scroll of 10000 is held at 40 - 10 = 30, which leaves the last ten rows to draw. With 5
    // changelists and room for 10 that difference is negative, and the result is 0, as it is for a
    // negative scroll.
    const Case cases[] = {{0, 40, 10, 0}, {95, 40, 10, 2}, {10000, 40, 10, 30}, {10000, 5, 10, 0}, {-5, 40, 10, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scroll);
        EXPECT_EQ(vesk_gui_history_start_index(c.scroll, 5, 45, c.num_cls, c.max_num_cls), c.start);
    }
}
