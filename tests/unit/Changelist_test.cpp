// Changelists through their files: states and their texts, the id and shelf-id parsers as case
// tables, the registry "cl.db" byte for byte with the commit numbering along branch and project
// chains, the "cls/" tree, loading on demand, refusal of damaged files and upgrades of older ones.
#include <gtest/gtest.h>

#include <cstring>

#include "Assert_Test_Helpers.h"
#include "Repo_Test_Helpers.h"
#include "base/Vesk_File_System.h"
#include "store/Vesk_Project.h"

using namespace repo_test;

namespace {

// =================================================================================================
// States
// =================================================================================================

TEST(Changelist_State, TextsAndWhatEachStateAllows) {
    // One row per combination of state, transient state and linked id. The text and both
    // permissions sit side by side because the text alone does not tell them apart: "Shelved"
    // appears with both permissions granted and with both refused.
    struct Case {
        Vesk_Changelist_State state;
        Vesk_Changelist_Transient_State transient;
        uint32_t linked_id;
        const char *text;
        bool can_shelve, can_commit;
    };
    using S = Vesk_Changelist_State;
    using T = Vesk_Changelist_Transient_State;
    // A transient state blocks both actions without changing the text. A linked id changes only
    // the wording: 1234 turns "Committed" into "Committed (working shelf 1.234)". The last row
    // casts 9, a value outside the named states, to pin the fallback: it prints "Created" but,
    // unlike the real CREATED, may not be shelved.
    const Case cases[] = {
        {S::CREATED, T::IDLE, 0, "Created", true, false},
        {S::SHELVED, T::IDLE, 0, "Shelved", true, true},
        {S::SHELVED, T::BEING_SHELVED, 0, "Shelved", false, false},
        {S::SHELVED, T::BEING_COMMITTED, 0, "Shelved", false, false},
        {S::COMMITTED, T::IDLE, 0, "Committed", false, false},
        {S::COMMITTED, T::IDLE, 1234, "Committed (working shelf 1.234)", false, false},
        {S::COMMITTED_LATER, T::IDLE, 0, "Shelved (committed later)", false, false},
        {S::COMMITTED_LATER, T::IDLE, 1234567, "Shelved (committed as 1.234.567)", false, false},
        {S::DELETED, T::IDLE, 0, "Deleted", false, false},
        {(S)9, T::IDLE, 0, "Created", false, false},
    };
    for (const Case &c : cases) {
        Vesk_Changelist cl;
        cl.state = c.state;
        cl.transient_state = c.transient;
        cl.linked_id = c.linked_id;
        EXPECT_EQ(vesk_cl_state_tprint(&cl), c.text);
        EXPECT_EQ(vesk_changelist_can_shelve(&cl), c.can_shelve) << c.text;
        EXPECT_EQ(vesk_changelist_can_commit(&cl), c.can_commit) << c.text;
    }
}

// The first call must empty both the revision list and the committed revision, which are separate
// copies of the same data. The second call runs on the already emptied record, so freeing has to
// leave a state that can be freed again.
TEST(Changelist_State, FreeingReleasesEverythingAndCanRepeat) {
    Vesk_Changelist cl;
    cl.state = Vesk_Changelist_State::COMMITTED;
    Vesk_Changelist_Revision rev{2, 1, "comment that is long enough to live on the heap", {}, {{3, "Rock.png"}},
                                 {change(3, 1, 10)}, {{1, Vesk_Merge_Type::FULL}}};
    cl.committed_revision = rev;
    cl.revisions = {rev};
    vesk_cl_free(&cl);
    EXPECT_TRUE(cl.revisions.empty());
    EXPECT_TRUE(cl.committed_revision.comment.empty());
    EXPECT_TRUE(cl.committed_revision.changes.empty());
    vesk_cl_free(&cl);
}

// =================================================================================================
// Id text forms
// =================================================================================================

TEST(Changelist_Ids, DisplayForms) {
    // A dot separates groups of three digits, so 999 and 1000 are the two sides of the first
    // separator, and 4294967295 is the largest id a uint32_t can hold.
    EXPECT_EQ(vesk_cl_id_tprint(0), "0");
    EXPECT_EQ(vesk_cl_id_tprint(1), "1");
    EXPECT_EQ(vesk_cl_id_tprint(999), "999");
    EXPECT_EQ(vesk_cl_id_tprint(1000), "1.000");
    EXPECT_EQ(vesk_cl_id_tprint(1234567), "1.234.567");
    EXPECT_EQ(vesk_cl_id_tprint(4294967295u), "4.294.967.295");
    // Revision 0 means that no revision is named, so the "#" part disappears. Only the changelist
    // number is grouped: revision 1500 stays "1500", while changelist 1234 becomes "1.234".
    EXPECT_EQ(vesk_shelf_id_tprint(1234, 2), "[cl:1.234#2]");
    EXPECT_EQ(vesk_shelf_id_tprint(1234, 0), "[cl:1.234]");
    EXPECT_EQ(vesk_shelf_id_tprint(Vesk_Shelf_Id{7, 1500}), "[cl:7#1500]");
}

// Messages name a changelist as the user knows it: its number and the first line of its comment,
// from loaded records only (nothing is read from disk for a message).
TEST(Changelist_Ids, TextForMessagesNamesNumberAndComment) {
    // The project gets no path and no registry entries; its records are placed straight into
    // cls_loaded, which is the only source the message text may use.
    Vesk_Project project;
    // Builds a record by hand and copies it into cls_loaded. The committed comment and the
    // revision comments are given separately, so a row can show which of the two the text was
    // taken from.
    auto add = [&](uint32_t id, Vesk_Changelist_State state, const std::string &committed_comment,
                   std::vector<std::pair<uint32_t, std::string>> revisions) {
        Vesk_Changelist cl;
        cl.id = id;
        cl.state = state;
        cl.committed_revision.comment = committed_comment;
        for (auto &[number, comment] : revisions) {
            Vesk_Changelist_Revision revision;
            revision.revision = number;
            revision.comment = comment;
            cl.revisions.push_back(revision);
        }
        project.cls_loaded.emplace(id, cl);
    };
    // The committed comment and the comment of revision 1 differ on purpose: "WIP" must not show
    // up, even when the caller asks for revision 1 of this committed changelist.
    add(22, Vesk_Changelist_State::COMMITTED, "Fix the door\nand the window", {{1, "WIP"}});
    add(23, Vesk_Changelist_State::SHELVED, "", {{1, "First try"}, {2, "  "}});
    // 59 ASCII bytes and a two-byte character across the 60-byte limit: cut before it.
    add(1500, Vesk_Changelist_State::COMMITTED, std::string(59, 'x') + "\xC3\xA9 and more", {});
    // A null text marks the one row whose expected string is put together in the loop, because it
    // contains 59 repeated characters.
    struct Case {
        Vesk_Shelf_Id id;
        const char *text;
    } cases[] = {
        {{22, 1}, "changelist 22 \"Fix the door\""},  // committed: no revision, the first line
        {{22, 0}, "changelist 22 \"Fix the door\""},
        {{23, 1}, "changelist 23 revision 1 \"First try\""},
        {{23, 2}, "changelist 23 revision 2"},         // a blank comment says nothing
        {{23, 3}, "changelist 23 revision 3"},         // a revision not loaded
        {{99, 1}, "changelist 99 revision 1"},         // a record not loaded
        {{1500, 0}, nullptr},
    };
    for (const Case &c : cases) {
        // The accented character takes bytes 60 and 61, so a plain cut at 60 bytes would leave
        // half of it behind. The expected text therefore keeps 59 bytes and then adds the dots.
        std::string expected = c.text ? c.text : "changelist 1.500 \"" + std::string(59, 'x') + "...\"";
        EXPECT_EQ(vesk_project_shelf_text_tprint(&project, c.id), expected);
    }
    // With no project there is no record to look in, so the text falls back to number and
    // revision, just as it does for a record that is not loaded.
    EXPECT_EQ(vesk_project_shelf_text_tprint(nullptr, {7, 2}), "changelist 7 revision 2");
}

// Dots and underscores are skipped wherever they stand; any other character that is not a digit,
// even a leading space or minus, makes the whole text invalid. Invalid input gives 0, which is
// also the result for "0", so a caller cannot tell the two apart. 4294967295 is accepted and
// 4294967296, one more, gives 0 instead of wrapping.
TEST(Changelist_Ids, PlainIdParser) {
    struct Case {
        const char *text;
        uint32_t id;
    } cases[] = {
        {"1.234", 1234},       {"1_234", 1234}, {"12a", 0},           {"", 0},          {"._", 0},
        {"0", 0},              {"007", 7},      {"4294967295", 4294967295u}, {"4294967296", 0},
        {"99999999999999999999", 0}, {"-5", 0}, {" 5", 0},            {"4.294.967.295", 4294967295u},
    };
    for (const Case &c : cases) EXPECT_EQ(vesk_string_to_cl_id(c.text), c.id) << c.text;
}

TEST(Changelist_Ids, ShelfReferenceParser) {
    // A project whose newest commit is 1234 and which has 1300 changelists; a branch at 77.
    Vesk_Project project;
    // The newest commit (1234) is deliberately lower than the number of changelists (1300): the
    // star forms count back from the commit, while the existence check goes by the size of the
    // list.
    project.cl_db.head_cl_id = 1234;
    project.cl_db.cl_entries.resize(1300);
    Vesk_Branch branch;
    // This head differs from the project's, so a result of 77 shows that "head", "latest" and "0"
    // were resolved on the branch, and 1234 shows that "*" was resolved on the project.
    branch.info.head_cl_id = 77;
    // A branch whose head is left at its default, used for the row where "0" has no commit to
    // stand for.
    Vesk_Branch no_commits;

    // "current" is the id that the word "current" resolves to, with 0 for none. "exists" asks the
    // parser to accept only changelists the project has: 1301 passes without it and is refused
    // with it, since the list ends at 1300.
    struct Case {
        const char *text;
        uint32_t current;
        bool exists;
        Vesk_Shelf_Id expected;
        const Vesk_Branch *branch;
    };
    // A star means the newest number, not above the project's head, that ends in the given digits.
    // With head 1234, "*0" gives 1230; "*5" would give 1235, which is too high, so it drops by ten
    // to 1225; "*35" drops by a hundred to 1135. "*2000" would have to drop by 10000 and go below
    // zero, so it is invalid. A bad revision part, as in "12:x", voids the whole reference, and
    // just the exact text "0" means the branch head, not "00" or "0.0".
    const Case cases[] = {
        {"HEAD:2", 0, false, {77, 2}, &branch},
        {"head", 0, false, {77, 0}, &branch},
        {"Latest", 0, true, {77, 0}, &branch},
        {"0", 0, false, {77, 0}, &branch},
        {"0:4", 0, false, {77, 4}, &branch},
        {"12:", 0, false, {12, 0}, &branch},
        {"12:x", 0, false, {0, 0}, &branch},
        {"12:1.0", 0, false, {12, 10}, &branch},
        {"1_2:3", 0, true, {12, 3}, &branch},
        {":3", 0, false, {0, 3}, &branch},
        {":3", 0, true, {0, 0}, &branch},
        {"current", 0, false, {0, 0}, &branch},
        {"CURRENT:1", 40, false, {40, 1}, &branch},
        {"", 5, false, {0, 0}, &branch},
        {"*", 0, false, {1234, 0}, &branch},
        {"*5", 0, false, {1225, 0}, &branch},
        {"*35", 0, false, {1135, 0}, &branch},
        {"*1234", 0, false, {1234, 0}, &branch},
        {"*1_234:2", 0, true, {1234, 2}, &branch},
        {"*2000", 0, false, {0, 0}, &branch},
        {"*99999", 0, false, {0, 0}, &branch},
        {"*a", 0, false, {0, 0}, &branch},
        {"*0", 0, false, {1230, 0}, &branch},
        {"00", 0, false, {0, 0}, &branch},
        {"0.0", 0, false, {0, 0}, &branch},
        {"1301", 0, false, {1301, 0}, &branch},
        {"1301", 0, true, {0, 0}, &branch},
        {"0", 0, true, {0, 0}, &no_commits},
        // Digits beyond 32 bits are invalid, never wrapped.
        {"4294967296", 0, false, {0, 0}, &branch},
        {"5:4294967296", 0, false, {0, 0}, &branch},
        {"4294967295:4294967295", 0, false, {4294967295u, 4294967295u}, &branch},
    };
    // The message prints the exists flag too, because several texts appear twice and differ in
    // that flag or in the branch.
    for (const Case &c : cases) {
        Vesk_Shelf_Id got = vesk_string_to_shelf_id(&project, c.branch, c.current, c.text, c.exists);
        EXPECT_EQ(got, c.expected) << c.text << " exists=" << c.exists;
    }
    // The star rule against a head whose borrow crosses zeros.
    project.cl_db.head_cl_id = 1005;
    // 1099 is above 1005, so one hundred is taken off and 999 remains, one digit shorter than the
    // head. In the same way 1019 becomes 919, and 9999 less 10000 is negative, so nothing matches.
    EXPECT_EQ(vesk_string_to_shelf_id(&project, &branch, 0, "*99", false), (Vesk_Shelf_Id{999, 0}));
    EXPECT_EQ(vesk_string_to_shelf_id(&project, &branch, 0, "*19", false), (Vesk_Shelf_Id{919, 0}));
    EXPECT_EQ(vesk_string_to_shelf_id(&project, &branch, 0, "*9999", false), (Vesk_Shelf_Id{0, 0}));
    // Without a project the project forms have nothing to resolve against.
    EXPECT_EQ(vesk_string_to_shelf_id(nullptr, nullptr, 0, "*", false), (Vesk_Shelf_Id{0, 0}));
    // With no project there is no list to find 5 in, so asking for an existing changelist has to
    // fail.
    EXPECT_EQ(vesk_string_to_shelf_id(nullptr, nullptr, 0, "5", true), (Vesk_Shelf_Id{0, 0}));
}

// =================================================================================================
// Paths of the "cls/" tree
// =================================================================================================

TEST(Changelist_Files, FolderBuckets) {
    Vesk_Project project;
    project.path = "/repo/2/";
    // The bucket folder is the id divided by 256, written as three hexadecimal digits, so ids 0 to
    // 255 share "000" and 256 opens "001". For 4660 (hex 1234) the bucket is "012". Just the low
    // three digits are kept: 1048576 / 256 is hex 1000, which lands in "000" again. The id folder
    // below it is decimal and ungrouped, which keeps ids that share a bucket apart.
    EXPECT_EQ(vesk_project_get_cl_path_talloc(&project, 1, "cl"), "/repo/2/cls/000/1/cl");
    EXPECT_EQ(vesk_project_get_cl_path_talloc(&project, 255, ""), "/repo/2/cls/000/255/");
    EXPECT_EQ(vesk_project_get_cl_path_talloc(&project, 256, ""), "/repo/2/cls/001/256/");
    EXPECT_EQ(vesk_project_get_cl_path_talloc(&project, 4660, ""), "/repo/2/cls/012/4660/");
    EXPECT_EQ(vesk_project_get_cl_path_talloc(&project, 70000, ""), "/repo/2/cls/111/70000/");
    EXPECT_EQ(vesk_project_get_cl_path_talloc(&project, 1048576, ""), "/repo/2/cls/000/1048576/");
    // The revision adds one more folder, plain decimal, below the changelist's own.
    EXPECT_EQ(vesk_project_get_cl_revision_path_talloc(&project, 4660, 3, "cl_revision"),
              "/repo/2/cls/012/4660/3/cl_revision");
}

// =================================================================================================
// The registry and commit numbering
// =================================================================================================

std::string le32(uint32_t v) {
    // Copies the number in the byte order of the machine running the test, which gives
    // little-endian bytes on a little-endian host.
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}

// Builds the expected "cl.db" independently of the store's writer: 3 bytes of tag, a 4-byte
// version, a 4-byte head, an 8-byte count, 28 bytes per entry and 4 closing bytes for the last
// synced id. The entries therefore start at offset 19, and a file with n entries has 23 + 28n
// bytes; other tests rely on both numbers.
std::string cl_db_bytes(uint32_t head, const std::vector<Vesk_Changelist_Entry> &entries, uint32_t last_synced) {
    std::string s = "dvb" + le32(7) + le32(head);
    // The count is the one 8-byte field; written with le32 it would shift everything behind it by
    // four bytes.
    int64_t n = (int64_t)entries.size();
    s.append((const char *)&n, 8);
    for (const auto &e : entries)
        for (uint32_t v : {e.cl_id, e.branch_id, e.owner_id, e.prev_committed_cl_id, e.commit_id,
                           e.project_prev_committed_cl_id, e.project_commit_id})
            s += le32(v);
    // The synced id comes after the entries, so its offset depends on their number.
    return s + le32(last_synced);
}

TEST(Changelist_Registry, FirstChangelistWritesItsEntryByteForByte) {
    Repo repo;
    Vesk_Project *p = repo.add_project("game");
    Vesk_Branch *main = repo.add_branch(p, "main", 0);
    Vesk_Changelist *cl = vesk_project_create_cl(p, main, 5);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(cl->id, 1u);
    EXPECT_EQ(cl->state, Vesk_Changelist_State::CREATED);
    std::string bytes = read_file(p->path + "cl.db");
    // 19 bytes before the entries, 28 for the one entry and 4 for the synced id make 51.
    EXPECT_EQ(bytes.size(), 51u);
    // Creating a changelist is not a commit: the head stays 0 and the entry's four commit fields
    // are zero, but the synced id already moves to 1.
    EXPECT_EQ(bytes, cl_db_bytes(0, {{1, 1, 5, 0, 0, 0, 0}}, 1));
    // The record is loaded and keeps its address across later creations.
    Vesk_Changelist *second = vesk_project_create_cl(p, main, 5);
    EXPECT_EQ(second->id, 2u);
    // The same pointer, not merely an equal record: callers hold on to what vesk_project_create_cl
    // returned while more changelists are added.
    EXPECT_EQ(vesk_project_get_cl(p, 1), cl);
    // One more entry of 28 bytes on top of 51.
    EXPECT_EQ(read_file(p->path + "cl.db").size(), 79u);
}

TEST(Changelist_Registry, CommitNumberingAlongBranchAndProjectChains) {
    Repo repo{Vesk_Store_Role::SERVER};
    Vesk_Project *p = repo.add_project("game");
    repo.add_branch(p, "main", 0);
    repo.commit(p, 1, {{1, "a.txt"}}, {change(1, 1, 3, Vesk_Asset_Change_Type::ADD)});  // 1
    repo.commit(p, 1, {}, {change(1, 2, 4)});                                            // 2
    // The dev branch starts from changelist 2 on main, which is what the first dev commit has to
    // link back to.
    Vesk_Branch *dev = repo.add_branch(p, "dev", 2);
    EXPECT_EQ(dev->load_state, Vesk_Branch_Load_State::LOADED);
    repo.commit(p, 2, {}, {change(1, 3, 5)});  // 3: first commit on dev, links to its root
    repo.commit(p, 1, {}, {change(1, 3, 6)});  // 4
    // This commit on dev records a full merge of changelist 4, which lives on main, so it also has
    // to update main's record.
    Vesk_Changelist *merge = repo.commit(p, 2, {}, {change(1, 4, 7)}, {{4, Vesk_Merge_Type::FULL}});  // 5
    ASSERT_EQ(merge->id, 5u);

    // The fields are id, branch, owner, previous commit on the branch, number along the branch,
    // previous commit in the project and number along the project. Changelist 3 is the first on
    // dev, yet it links to 2 and gets branch number 3, continuing main's count. Changelist 4 also
    // links to 2 and gets 3 on main, while its project fields follow changelist 3 and give 4.
    const std::vector<Vesk_Changelist_Entry> expected = {
        {1, 1, 1, 0, 1, 0, 1}, {2, 1, 1, 1, 2, 1, 2}, {3, 2, 1, 2, 3, 2, 3}, {4, 1, 1, 2, 3, 3, 4}, {5, 2, 1, 3, 4, 4, 5},
    };
    EXPECT_EQ(p->cl_db.cl_entries, expected);
    EXPECT_EQ(p->cl_db.head_cl_id, 5u);
    EXPECT_EQ(read_file(p->path + "cl.db"), cl_db_bytes(5, expected, 5));
    // Heads, and the merged-to head of main raised and saved at once by the merge.
    EXPECT_EQ(vesk_project_get_branch(p, 1)->info.head_cl_id, 4u);
    EXPECT_EQ(vesk_project_get_branch(p, 2)->info.head_cl_id, 5u);
    EXPECT_EQ(read_file(p->path + "1/branch_info"), "dv = 7\nbranch_info\n head_cl_id = 4\n merged_to_cl_id = 5\n");
    EXPECT_EQ(read_file(p->path + "2/branch_info"), "dv = 7\nbranch_info\n head_cl_id = 5\n merged_to_cl_id = 0\n");
    // The chain crosses the branch point: the commit before 3 is 2, which belongs to main. The
    // very first commit has none and gives null.
    EXPECT_EQ(vesk_project_get_previous_committed_cl(p, 3)->id, 2u);
    EXPECT_EQ(vesk_project_get_previous_committed_cl(p, 1), nullptr);

    // A merge record naming a branch already merged at or above the commit changes and saves nothing.
    std::string info_before = read_file(p->path + "1/branch_info");
    // From here on, a save that is tried would fail at its first step, so a true result below
    // proves that none was tried.
    vesk_file_save_set_failing_step(Vesk_File_Save_Step::CREATE);
    Vesk_Branch *main = vesk_project_get_branch(p, 1);
    // 99 is above the id 6 of the coming commit, so raising the value would in fact lower it. It
    // is set in memory only and the file still says 5.
    main->info.merged_to_cl_id = 99;
    Vesk_Changelist fake;
    fake.id = 6;
    fake.state = Vesk_Changelist_State::COMMITTED;
    fake.committed_revision.merges = {{4, Vesk_Merge_Type::CHERRY_PICK}};
    // The commit fills in an existing registry entry, so changelist 6 needs one, on branch 2,
    // before it can be marked as committed. Ids run without gaps, and entry 6 therefore sits at
    // index 5.
    p->cl_db.cl_entries.push_back({6, 2, 1, 0, 0, 0, 0});
    EXPECT_TRUE(vesk_project_set_cl_committed(p, &fake));  // no save was attempted, so none failed
    // The failing step stays in force for later saves until it is reset, so it must be cleared
    // before anything else writes a file.
    vesk_file_save_set_failing_step(Vesk_File_Save_Step::NONE);
    EXPECT_EQ(main->info.merged_to_cl_id, 99u);
    EXPECT_EQ(read_file(p->path + "1/branch_info"), info_before);
    // A commit not newer than the project's head is a caller's error: refused, it changes nothing.
    Vesk_Changelist old;
    old.id = 3;
    old.state = Vesk_Changelist_State::COMMITTED;
    // Changelist 3 is at index 2; the copy is compared afterwards to show that its links were not
    // renumbered.
    Vesk_Changelist_Entry before = p->cl_db.cl_entries[2];
    {
        // Announces the one assertion that this scope has to raise; the refusal is reported that
        // way as well as by the false result.
        vesk_test::Expected_Assertions reported(1);
        EXPECT_FALSE(vesk_project_set_cl_committed(p, &old));
    }
    EXPECT_EQ(p->cl_db.cl_entries[2], before);
    EXPECT_EQ(p->cl_db.head_cl_id, 6u);
}

TEST(Changelist_Registry, EntriesFromTheServer) {
    // A bare project with neither path nor files: adding entries works on the list in memory
    // alone.
    Vesk_Project p;
    // A single entry ahead of the list fills the gap and keeps the synced mark.
    for (uint32_t id = 1; id <= 5; id++) ASSERT_TRUE(vesk_project_add_cl_entry(&p, {id, 1, 1, 0, 0, 0, 0}));
    // As long as single entries continue the list without a gap, the synced id follows them.
    EXPECT_EQ(p.cl_db.last_synced_cl_id, 5u);
    // The list ends at 5, so 6 and 7 are missing. They are filled in with their id and zeros
    // elsewhere, which keeps the entry of id n at index n - 1.
    ASSERT_TRUE(vesk_project_add_cl_entry(&p, {8, 1, 2, 0, 0, 0, 0}));
    ASSERT_EQ(p.cl_db.cl_entries.size(), 8u);
    EXPECT_EQ(p.cl_db.cl_entries[5], (Vesk_Changelist_Entry{6, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(p.cl_db.cl_entries[6], (Vesk_Changelist_Entry{7, 0, 0, 0, 0, 0, 0}));
    // The mark stays before the gap, because 6 and 7 are only placeholders and still have to come
    // from the server.
    EXPECT_EQ(p.cl_db.last_synced_cl_id, 5u);
    {
        // An entry not newer than the list is a caller's error (what the server sends comes in
        // batches, below).
        vesk_test::Expected_Assertions reported(1);
        EXPECT_FALSE(vesk_project_add_cl_entry(&p, {8, 1, 2, 0, 0, 0, 0}));
    }
    EXPECT_EQ(p.cl_db.cl_entries.size(), 8u);

    // A sync batch replaces the unsynced tail.
    {
        Log_Capture log;
        // The batch continues after the synced mark 5, not after the end of the list at 8. Entries
        // 6, 7 and 8 are dropped first, then 6 and 7 are added, so 8 is gone until a later batch
        // brings it.
        std::vector<Vesk_Changelist_Entry> batch = {{6, 1, 3, 0, 0, 0, 0}, {7, 1, 3, 0, 0, 0, 0}};
        ASSERT_TRUE(vesk_project_add_cl_entries(&p, batch));
        EXPECT_TRUE(log.has(Vesk_Log_Level::DEBUG, "Clearing cl entries up to 5 (3 entries)"));
    }
    ASSERT_EQ(p.cl_db.cl_entries.size(), 7u);
    EXPECT_EQ(p.cl_db.cl_entries[5].owner_id, 3u);
    // A batch counts as synced, so the mark moves to its last id.
    EXPECT_EQ(p.cl_db.last_synced_cl_id, 7u);

    // Batches that do not continue the list id by id, or whose links point forward, change nothing.
    std::vector<std::vector<Vesk_Changelist_Entry>> bad = {
        {{9, 1, 1, 0, 0, 0, 0}},
        {{8, 1, 1, 0, 0, 0, 0}, {8, 1, 1, 0, 0, 0, 0}},
        {{8, 1, 1, 8, 1, 0, 1}},
        {{8, 1, 1, 0, 1, 12, 1}},
    };
    // The list ends at 7, so a batch has to start with 8. The rows break this in turn: a start at
    // 9, the id 8 given twice, a previous commit that is the entry itself (8), and a previous
    // project commit (12) that lies ahead. Each one is refused as a whole with a single error.
    for (const auto &b : bad) {
        Log_Capture log;
        EXPECT_FALSE(vesk_project_add_cl_entries(&p, b));
        EXPECT_EQ(p.cl_db.cl_entries.size(), 7u);
        EXPECT_EQ(log.count(Vesk_Log_Level::ERROR), 1);
    }
    Vesk_Project empty;
    // Ids start at 1, so a batch starting with 2 leaves a gap even in an empty list.
    EXPECT_FALSE(vesk_project_add_cl_entries(&empty, std::vector<Vesk_Changelist_Entry>{{2, 1, 1, 0, 0, 0, 0}}));
    EXPECT_TRUE(empty.cl_db.cl_entries.empty());
}

TEST(Changelist_Registry, CreationThatCannotBeSavedIsTakenBack) {
    Repo repo;
    Vesk_Project *p = repo.add_project("game");
    Vesk_Branch *main = repo.add_branch(p, "main", 0);
    ASSERT_NE(vesk_project_create_cl(p, main, 1), nullptr);
    std::string before = read_file(p->path + "cl.db");
    // The save fails at the rename step, so the old "cl.db" must still be there, unchanged.
    vesk_file_save_set_failing_step(Vesk_File_Save_Step::RENAME);
    Vesk_Changelist *cl = vesk_project_create_cl(p, main, 1);
    vesk_file_save_set_failing_step(Vesk_File_Save_Step::NONE);
    // The entry and the synced id were already changed in memory when the save failed. Both have
    // to go back, or the list would hold an id that the file does not know.
    EXPECT_EQ(cl, nullptr);
    EXPECT_EQ(p->cl_db.cl_entries.size(), 1u);
    EXPECT_EQ(p->cl_db.last_synced_cl_id, 1u);
    EXPECT_EQ(read_file(p->path + "cl.db"), before);
    // The failed attempt used up no number: the next changelist gets 2, not 3.
    EXPECT_EQ(vesk_project_create_cl(p, main, 1)->id, 2u);
}

// =================================================================================================
// Changelist and revision files
// =================================================================================================

const char *const COMMITTED_CL_FILE =
    "dv = 7\n"
    "cl\n"
    " id = 1\n"
    " branch_id = 1\n"
    " linked_id = 0\n"
    " owner = 1\n"
    " state = 2\n"
    " num_revisions = 1\n"
    " committed_revision\n"
    "  revision = 1\n"
    "  owner = 1\n"
    "  comment = 8:change 1\n"
    "  shelve_time = 0_0\n"
    "  renames = 1\n"
    "   7:4:Hero:\n"
    "  changes = 1\n"
    "   1:7:1:12:372:0:\n"
    "  merges = 0\n"
    " commit_time = 0_0\n";

TEST(Changelist_Files, RecordAndRevisionFilesByteForByteAndLoadedBackEqual) {
    Repo repo{Vesk_Store_Role::SERVER};
    Vesk_Project *p = repo.add_project("game");
    repo.add_branch(p, "main", 0);
    Vesk_Changelist *cl = repo.commit(p, 1, {{7, "Hero"}}, {change(7, 1, 12, Vesk_Asset_Change_Type::ADD)});
    EXPECT_EQ(read_file(p->path + "cls/000/1/cl"), COMMITTED_CL_FILE);
    // The same fields as the committed_revision block of the "cl" file, one level less indented
    // and with a header of their own.
    std::string revision_file = read_file(p->path + "cls/000/1/1/cl_revision");
    EXPECT_EQ(revision_file,
              "dv = 7\ncl_revision\n revision = 1\n owner = 1\n comment = 8:change 1\n shelve_time = 0_0\n"
              " renames = 1\n  7:4:Hero:\n changes = 1\n  1:7:1:12:372:0:\n merges = 0\n");

    Vesk_Changelist loaded;
    // Reads into a record owned by the caller, so the comparison is with data from disk and not
    // with the record that the project keeps loaded.
    ASSERT_TRUE(vesk_project_load_cl(p, 1, loaded));
    EXPECT_EQ(loaded.id, cl->id);
    EXPECT_EQ(loaded.state, Vesk_Changelist_State::COMMITTED);
    EXPECT_EQ(loaded.committed_revision, cl->committed_revision);
    // The committed revision is in the list before any revision file is read.
    ASSERT_EQ(loaded.revisions.size(), 1u);
    // With the revision file gone, the load below can succeed only by returning the copy that came
    // with the "cl" record.
    std::filesystem::remove(p->path + "cls/000/1/1/cl_revision");
    Vesk_Changelist_Revision *r = vesk_project_load_cl_revision(p, &loaded, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(*r, cl->committed_revision);
}

TEST(Changelist_Files, RevisionsLoadInOrderAndOnce) {
    Repo repo;
    Vesk_Project *p = repo.add_project("game");
    Vesk_Branch *main = repo.add_branch(p, "main", 0);
    Vesk_Changelist *cl = vesk_project_create_cl(p, main, 2);
    cl->state = Vesk_Changelist_State::SHELVED;
    // Loading accepts revision numbers from 1 up to this count, which is why 0 and 4 are refused
    // below.
    cl->num_revisions = 3;
    for (uint32_t r = 1; r <= 3; r++) {
        Vesk_Changelist_Revision rev;
        rev.revision = r;
        rev.comment = "rev " + std::to_string(r);
        ASSERT_TRUE(vesk_project_save_cl_revision(p, cl, &rev));
    }
    ASSERT_TRUE(vesk_project_save_cl(p, cl));
    Vesk_Changelist copy;
    ASSERT_TRUE(vesk_project_load_cl(p, cl->id, copy));
    // A shelved changelist carries no committed revision, so its list starts empty, unlike that of
    // a committed one.
    EXPECT_TRUE(copy.revisions.empty());
    EXPECT_EQ(vesk_project_load_cl_revision(p, &copy, 0), nullptr);
    EXPECT_EQ(vesk_project_load_cl_revision(p, &copy, 4), nullptr);
    // Asked for as 3, 1, 2, but the list has to end up as 1, 2, 3: each loaded revision goes in at
    // its place by number.
    for (uint32_t r : {3u, 1u, 2u}) ASSERT_NE(vesk_project_load_cl_revision(p, &copy, r), nullptr);
    ASSERT_EQ(copy.revisions.size(), 3u);
    uint32_t expected = 1;
    for (const Vesk_Changelist_Revision &loaded : copy.revisions) EXPECT_EQ(loaded.revision, expected++);
    // Loaded once: the file is no longer read.
    std::filesystem::remove(vesk_project_get_cl_revision_path_talloc(p, cl->id, 2, "cl_revision"));
    Vesk_Changelist_Revision *again = vesk_project_load_cl_revision(p, &copy, 2);
    // The address is compared with the second element of the list: the loaded record itself comes
    // back, not a fresh copy.
    EXPECT_EQ(again, &*std::next(copy.revisions.begin()));
    EXPECT_EQ(again->comment, "rev 2");
}

// A window keeps the current and the latest revision of a shelf it draws: the latest one, read from
// disk after the current one, must not move the current one (under AddressSanitizer a moved record
// would be a read of freed memory).
TEST(Changelist_Files, LoadedRevisionsStayWhereTheyAreWhileOthersLoad) {
    Repo repo;
    Vesk_Project *p = repo.add_project("game");
    Vesk_Branch *main = repo.add_branch(p, "main", 0);
    Vesk_Changelist *cl = vesk_project_create_cl(p, main, 2);
    cl->state = Vesk_Changelist_State::SHELVED;
    cl->num_revisions = 6;
    for (uint32_t r = 1; r <= cl->num_revisions; r++) {
        Vesk_Changelist_Revision rev;
        rev.revision = r;
        // The letter identifies the revision: 'a' + 2 is 'c' and 'a' + 6 is 'g', which are the
        // comments expected below.
        rev.comment = std::string(64, (char)('a' + r));  // on the heap, not in the string's own bytes
        ASSERT_TRUE(vesk_project_save_cl_revision(p, cl, &rev));
    }
    ASSERT_TRUE(vesk_project_save_cl(p, cl));
    Vesk_Changelist shelf;
    ASSERT_TRUE(vesk_project_load_cl(p, cl->id, shelf));
    // This pointer is kept across all the loads that follow, which insert revisions both before
    // and after it.
    Vesk_Changelist_Revision *current = vesk_project_load_cl_revision(p, &shelf, 2);
    ASSERT_NE(current, nullptr);
    Vesk_Changelist_Revision *latest = vesk_project_load_cl_revision(p, &shelf, shelf.num_revisions);
    ASSERT_NE(latest, nullptr);
    // Others in between and before, as a history view or a sync would read them.
    for (uint32_t r : {1u, 4u, 3u, 5u}) ASSERT_NE(vesk_project_load_cl_revision(p, &shelf, r), nullptr);
    EXPECT_EQ(current->revision, 2u);
    EXPECT_EQ(current->comment, std::string(64, 'c'));
    EXPECT_EQ(latest->revision, 6u);
    EXPECT_EQ(latest->comment, std::string(64, 'g'));
    // Asking again returns the same address, so the record was neither moved nor loaded a second
    // time.
    EXPECT_EQ(vesk_project_load_cl_revision(p, &shelf, 2), current);
}

TEST(Changelist_Files, LoadedOnDemandStampedAndUnloaded) {
    // Puts the clock under the test's control, so the ages below are exact numbers.
    Tick_Start tick;
    Repo repo{Vesk_Store_Role::SERVER};
    Vesk_Project *p = repo.add_project("game");
    Vesk_Branch *main = repo.add_branch(p, "main", 0);
    // Creating a changelist writes the registry; the "cl" file needs the extra save, and without
    // it nothing could be loaded again after the unload below.
    for (int i = 0; i < 3; i++) ASSERT_TRUE(vesk_project_save_cl(p, vesk_project_create_cl(p, main, 1)));
    // Valid ids run from 1 to the number of entries, here 3, so 0 and 4 are the nearest ids
    // outside.
    EXPECT_EQ(vesk_project_get_cl(p, 0), nullptr);
    EXPECT_EQ(vesk_project_get_cl(p, 4), nullptr);

    tick.set(100);
    // A negative age limit unloads everything, even records used at this very moment, since an age
    // of 0 is already above -1. Other tests use it to force the next access to read from disk.
    EXPECT_EQ(vesk_project_free_old_cls(p, -1.0), 3);
    EXPECT_TRUE(p->cls_loaded.empty());
    // A record whose file is missing is not cached; once the file is there it loads.
    std::string cl_path(vesk_project_get_cl_path_talloc(p, 2, "cl"));
    std::string saved = read_file(cl_path);
    std::filesystem::remove(cl_path);
    EXPECT_EQ(vesk_project_get_cl(p, 2), nullptr);
    EXPECT_TRUE(p->cls_loaded.empty());
    write_file(cl_path, saved);
    Vesk_Changelist *two = vesk_project_get_cl(p, 2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->last_access_time, 100.0);

    ASSERT_NE(vesk_project_get_cl(p, 1), nullptr);
    // Records 1 and 2 were last used at 100; only 3 is stamped with the new time.
    tick.set(3700);
    ASSERT_NE(vesk_project_get_cl(p, 3), nullptr);
    // 1 and 2 were used 3,600 seconds ago exactly: kept.
    EXPECT_EQ(vesk_project_free_old_cls(p, 3600), 0);
    tick.set(3700.5);
    // The limit has to be exceeded, not just reached: at 3700.5 records 1 and 2 are 3600.5 seconds
    // old and go, while 3 is half a second old and stays.
    EXPECT_EQ(vesk_project_free_old_cls(p, 3600), 2);
    EXPECT_EQ(p->cls_loaded.size(), 1u);
    EXPECT_EQ(p->cls_loaded.count(3), 1u);
}

// =================================================================================================
// Damaged and older files
// =================================================================================================

TEST(Changelist_Files, DamagedRegistryIsRefusedAndNeverSavedOver) {
    Repo repo;
    Vesk_Project *p = repo.add_project("game");
    Vesk_Branch *main = repo.add_branch(p, "main", 0);
    for (int i = 0; i < 2; i++) vesk_project_create_cl(p, main, 1);
    const std::string good = read_file(p->path + "cl.db");
    ASSERT_EQ(good.size(), 79u);

    std::vector<std::string> damaged;
    // Lengths 1 to 78 cover a cut inside each field and also between fields; the empty file is not
    // part of the set.
    for (size_t n = 1; n < good.size(); n++) damaged.push_back(good.substr(0, n));  // every truncation
    damaged.push_back(good + "x");                                                     // trailing bytes
    // Offset 3 is the lowest byte of the version number, right behind the three-byte tag.
    std::string newer = good;
    newer[3] = 8;  // data version 8
    damaged.push_back(newer);
    std::string out_of_order = good;
    // Offset 19 is the id of the first entry, which has to be 1.
    out_of_order[19] = 2;  // the first entry claims id 2
    damaged.push_back(out_of_order);
    std::string forward_link = good;
    // 19 bytes before the entries, 28 for the first entry and 12 for the three fields before the
    // link in the second: offset 59.
    forward_link[19 + 28 + 12] = 9;  // entry 2 says its previous commit is 9
    damaged.push_back(forward_link);
    damaged.push_back("dv = 7\n");  // a text header on a binary file

    for (const std::string &bytes : damaged) {
        write_file(p->path + "cl.db", bytes);
        // A new project for each round, so that a refusal remembered from one damaged file cannot
        // affect the next.
        Vesk_Project reloaded;
        reloaded.path = p->path;
        Log_Capture log;
        EXPECT_FALSE(vesk_project_load_cl_db(&reloaded)) << bytes.size();
        EXPECT_GE(log.count(Vesk_Log_Level::ERROR), 1);
        EXPECT_TRUE(reloaded.cl_db.cl_entries.empty());
        // Nothing saves over the refused file.
        EXPECT_FALSE(vesk_project_save_cl_db(&reloaded));
        EXPECT_EQ(read_file(p->path + "cl.db"), bytes);
    }
    write_file(p->path + "cl.db", good);
    Vesk_Project reloaded;
    reloaded.path = p->path;
    ASSERT_TRUE(vesk_project_load_cl_db(&reloaded));
    EXPECT_EQ(reloaded.cl_db.cl_entries, p->cl_db.cl_entries);
    EXPECT_EQ(reloaded.cl_db.last_synced_cl_id, 2u);
}

TEST(Changelist_Files, DamagedRecordIsRefusedAndLeftUntouched) {
    Repo repo{Vesk_Store_Role::SERVER};
    Vesk_Project *p = repo.add_project("game");
    repo.add_branch(p, "main", 0);
    repo.commit(p, 1, {{7, "Hero"}}, {change(7, 1, 12, Vesk_Asset_Change_Type::ADD)});
    // The commit left the record loaded; without this, vesk_project_get_cl would return it and
    // never look at the damaged file.
    vesk_project_free_old_cls(p, -1);
    std::string path(vesk_project_get_cl_path_talloc(p, 1, "cl"));
    const std::string good = read_file(path);
    const std::string damaged[] = {
        good.substr(0, good.find("Hero") + 2),             // cut inside a counted string
        "dv = 9\n" + good.substr(7),                        // newer data version
        good.substr(7),                                     // no header
        "dv = 7\nchangelist\n" + good.substr(good.find(" id")),  // another property
        std::string("dv = 7\ncl\n id = 2\n"),               // the file of another changelist
    };
    for (const std::string &bytes : damaged) {
        write_file(path, bytes);
        Log_Capture log;
        EXPECT_EQ(vesk_project_get_cl(p, 1), nullptr) << bytes;
        EXPECT_GE(log.count(Vesk_Log_Level::ERROR), 1) << bytes;
        // An otherwise valid record for the same id, so the save can be refused only because the
        // file at its path was refused on loading.
        Vesk_Changelist replacement;
        replacement.id = 1;
        EXPECT_FALSE(vesk_project_save_cl(p, &replacement));
        EXPECT_EQ(read_file(path), bytes);
        // The project remembers refused files. Forgetting them here makes the failed save in the
        // next round the result of that round's own load.
        p->refused_files.clear();
    }
}

TEST(Changelist_Files, OlderFilesAreUpgradedInPlace) {
    Repo repo{Vesk_Store_Role::SERVER};
    Vesk_Project *p = repo.add_project("game");
    repo.add_branch(p, "main", 0);
    repo.commit(p, 1, {{7, "Hero"}}, {change(7, 1, 12, Vesk_Asset_Change_Type::ADD)});
    repo.commit(p, 1, {}, {change(7, 2, 13)});
    const std::string cl1 = p->path + "cls/000/1/cl";
    const std::string rev1 = p->path + "cls/000/1/1/cl_revision";
    const std::string rev2 = p->path + "cls/000/2/1/cl_revision";
    // These are the bytes that the upgraded files have to match exactly at the end.
    std::string cl1_current = read_file(cl1), rev2_current = read_file(rev2);

    // A "cl" of data version 6 of a committed changelist: its revision file is written and the
    // record rewritten in the current version.
    std::filesystem::remove(rev1);
    // The header "dv = 7\n" is 7 characters long, so everything after it is kept and just the
    // version number changes.
    write_file(cl1, "dv = 6\n" + cl1_current.substr(7));
    vesk_project_free_old_cls(p, -1);
    {
        Log_Capture log;
        ASSERT_NE(vesk_project_get_cl(p, 1), nullptr);
        EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Loaded file " + cl1 +
                                                      " and automatically upgraded it from data version 6 to data version 7"));
    }
    EXPECT_EQ(read_file(cl1), cl1_current);
    // The file was deleted above, so it can exist now only because the upgrade wrote it from the
    // committed revision inside the record.
    EXPECT_TRUE(file_exists(rev1));

    // A "cl.db" of data version 6 brings every changelist and revision file to version 7 first.
    std::string db = read_file(p->path + "cl.db");
    // The registry is binary, so its version is changed in the byte at offset 3 and not in a text
    // header.
    db[3] = 6;
    write_file(p->path + "cl.db", db);
    const std::string cl2 = p->path + "cls/000/2/cl";
    std::string cl2_current = read_file(cl2);
    // Three files get three different older versions (6, 5 and 4), to show that the upgrade does
    // not depend on a single starting version.
    write_file(cl2, "dv = 6\n" + cl2_current.substr(7));
    write_file(rev2, "dv = 5\n" + rev2_current.substr(7));
    write_file(cl1, "dv = 4\n" + cl1_current.substr(7));
    Vesk_Project reloaded;
    reloaded.role = Vesk_Store_Role::SERVER;
    reloaded.path = p->path;
    {
        Log_Capture log;
        ASSERT_TRUE(vesk_project_load_cl_db(&reloaded));
        // Four files were marked as older, but three messages are expected. Upgrading a committed
        // record also writes its revision file, as with rev1 above, which fits rev2 getting no
        // message of its own.
        EXPECT_EQ(log.count(Vesk_Log_Level::INFO), 3);
        EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Loaded file " + p->path +
                                                      "cl.db and automatically upgraded it from data version 6 to data version 7"));
    }
    // No changelist was asked for by id: loading the registry alone has to bring these files up to
    // date.
    EXPECT_EQ(read_file(rev2), rev2_current);
    EXPECT_EQ(read_file(cl2), cl2_current);
    EXPECT_EQ(read_file(cl1), cl1_current);
    EXPECT_EQ(read_file(p->path + "cl.db")[3], 7);
}

}  // namespace
