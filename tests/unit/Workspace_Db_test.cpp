// The merge and conflict records: their operations, the byte layout of "merge.db" and
// "conflict.db", upgrades of older files, the base revision of a new conflict worked out from real
// branch histories; and every loader of the workspace fed cut, oversized and wrongly headed files:
// nothing crashes, nothing is read as a shorter table, nothing is saved over.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Assert_Test_Helpers.h"
#include "Workspace_Test_Helpers.h"
#include "base/Vesk_File_System.h"
#include "store/Vesk_Branch.h"

using namespace workspace_test;
using Status = Vesk_Workspace_File_Status;
using Merge_Type = Vesk_Merge_Type;

namespace {

// The value's in-memory bytes are copied as they stand, so both helpers give the files'
// little-endian layout on a little-endian host: 7 becomes 07 00 00 00.
std::string le32(uint32_t v) { return std::string((const char *)&v, 4); }
std::string le64(uint64_t v) { return std::string((const char *)&v, 8); }
// Three letters and a 4-byte data version make 7 bytes. With the 8-byte record count that follows
// in both databases, an empty table takes 15 bytes.
std::string binary_header(uint32_t dv = 7) { return "dvb" + le32(dv); }

// A record takes 4 + 4 + 1 bytes and 3 of padding, 12 in all. Type 0 is CHERRY_PICK and 1 is FULL,
// as the expected bytes below pair them.
std::string merge_bytes(uint32_t asset_id, uint32_t cl_id, uint8_t type) {
    return le32(asset_id) + le32(cl_id) + std::string(1, (char)type) + std::string(3, '\0');
}

// Five 4-byte numbers and four single bytes make 24 bytes. State and flags are raw bytes, not an
// enum and bools, so that a test can also write values such as a flag of 9.
std::string conflict_bytes(uint32_t asset_id, Vesk_Shelf_Id base, Vesk_Shelf_Id remote, uint8_t state, uint8_t deleted,
                           uint8_t remote_deleted) {
    // The braces build the tail from a list of four characters, so zero bytes in it are kept and
    // count towards the length.
    return le32(asset_id) + le32(base.cl_id) + le32(base.cl_revision) + le32(remote.cl_id) + le32(remote.cl_revision) +
           std::string{(char)state, (char)deleted, (char)remote_deleted, '\0'};
}

// Looks up with find, so asking for an unknown asset gives an empty list and leaves no empty entry
// behind in the map, which the size and equality checks would notice.
std::vector<Vesk_Merge> merges_of(const Vesk_Merge_Db &db, uint32_t asset_id) {
    auto it = db.merges.find(asset_id);
    return it == db.merges.end() ? std::vector<Vesk_Merge>{} : it->second;
}

}  // namespace

// =================================================================================================
// Merge records
// =================================================================================================

TEST(Workspace_Merge_Db, RecordsAndTheirBytes) {
    // Follows one table from memory to disk and back: adds in mixed order, refused adds, the saved
    // bytes, a reload, then removal down to an empty file. The steps build on each other, so the
    // counts further down depend on every add and clear above them.
    Test_Workspace t;
    t.bind(1, 1);
    Vesk_Workspace_File *hero = t.add("hero.fbx", 1, 9, Status::MOD);
    Vesk_Workspace_File *rock = t.add("rock.png", 1, 2, Status::MOD);
    // Asset id 0 means there is no key to store a merge under, so adds through this file must
    // leave the table as it was.
    Vesk_Workspace_File *untracked = t.add("new.txt", 1, 0, Status::ADD);
    Vesk_Merge_Db &db = t.ws.merge_db;

    // Changelists go in as 7, 3, 5 to show that the order by changelist comes from the table and
    // not from the caller.
    vesk_merge_db_add(db, hero, {7, Merge_Type::CHERRY_PICK});
    vesk_merge_db_add(db, hero, {3, Merge_Type::CHERRY_PICK});
    vesk_merge_db_add(db, hero, {5, Merge_Type::FULL});
    vesk_merge_db_add(db, rock, {4, Merge_Type::FULL});
    // Ignored: asset 0, no file.
    vesk_merge_db_add(db, untracked, {4, Merge_Type::FULL});
    vesk_merge_db_add(db, nullptr, {4, Merge_Type::FULL});
    // The u suffix matters: a plain 0 converts equally well to a null file pointer and to an asset
    // id, which would make the call ambiguous.
    vesk_merge_db_add(db, 0u, {4, Merge_Type::FULL});
    EXPECT_EQ(db.merges.size(), 2u);
    EXPECT_TRUE(vesk_merge_db_get(db, untracked).empty() && vesk_merge_db_get(db, nullptr).empty());

    // A later full merge upgrades a cherry-pick; the other way round and repeats are refused, but
    // still count as a change.
    vesk_merge_db_add(db, hero, {7, Merge_Type::FULL});
    // Cleared by hand so that only the two refused adds below can set it again.
    db.has_changes = false;
    {
        Log_Capture log;
        vesk_merge_db_add(db, hero, {7, Merge_Type::CHERRY_PICK});
        vesk_merge_db_add(db, hero, {5, Merge_Type::FULL});
        // Stops the test here on a wrong count, because the next checks index into the lines.
        ASSERT_EQ(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[0].text, "Trying to add cherry pick merge of 7 for [asset:9], but we already have a full "
                                     "merge for it, ignoring");
        EXPECT_EQ(log.lines[1].text, "Trying to add a merge for [asset:9] that already existed ({ cl_id: 5; type: FULL; }), "
                                     "ignoring");
    }
    EXPECT_TRUE(db.has_changes);
    // std::span has no equality operator, so the view is copied into a vector to compare it.
    // Changelist 7 came in as a cherry-pick and now reads FULL.
    std::span<const Vesk_Merge> view = vesk_merge_db_get(db, hero);
    EXPECT_EQ(std::vector<Vesk_Merge>(view.begin(), view.end()),
              (std::vector<Vesk_Merge>{{3, Merge_Type::CHERRY_PICK}, {5, Merge_Type::FULL}, {7, Merge_Type::FULL}}));

    // The file: 15 + 12 x n bytes, assets ascending, each asset's records by changelist.
    ASSERT_TRUE(vesk_workspace_save_merge_db(&t.ws));
    // The count in the header is of records, not assets: one for asset 2 and three for asset 9
    // give 4, and 15 + 48 = 63 bytes. Asset 2 comes first although asset 9 was added first.
    std::string expected = binary_header() + le64(4) + merge_bytes(2, 4, 1) + merge_bytes(9, 3, 0) +
                           merge_bytes(9, 5, 1) + merge_bytes(9, 7, 1);
    EXPECT_EQ(read_file(t.ws.branch_path + "merge.db"), expected);
    EXPECT_EQ(expected.size(), 15u + 12u * 4);
    EXPECT_FALSE(db.has_changes);

    // Back from the file, exactly.
    Vesk_Merge_Db back;
    // Set beforehand to show that a load clears the mark: a table just read equals its file and
    // has nothing to save.
    back.has_changes = true;
    EXPECT_TRUE(vesk_merge_db_load(back, t.ws.branch_path));
    EXPECT_FALSE(back.has_changes);
    EXPECT_EQ(back.merges, db.merges);

    // Clearing one and then all.
    {
        Log_Capture log;
        // The file has records for 3, 5 and 7 at this point. Asking for 6 only warns and removes
        // none of them.
        vesk_merge_db_clear(db, hero, 6);
        EXPECT_TRUE(log.has(Vesk_Log_Level::WARN, "Trying to remove merge of 6 from [asset:9], but we have no merge "
                                                  "entries for it, ignoring"));
    }
    vesk_merge_db_clear(db, hero, 5);
    EXPECT_EQ(merges_of(db, 9).size(), 2u);
    // Removing an asset's last record also removes its key, so the map never keeps an empty list
    // for rock here.
    vesk_merge_db_clear(db, rock, 4);
    EXPECT_EQ(db.merges.count(2), 0u);
    // Drops the two records hero has left, 3 and 7, in one call.
    vesk_merge_db_clear_all(db, hero);
    EXPECT_TRUE(db.merges.empty());
    ASSERT_TRUE(vesk_workspace_save_merge_db(&t.ws));
    EXPECT_EQ(read_file(t.ws.branch_path + "merge.db"), binary_header() + le64(0));
    // The target still holds the four records of the earlier load, so this also shows that loading
    // replaces the table instead of adding to it.
    EXPECT_TRUE(vesk_merge_db_load(back, t.ws.branch_path));
    EXPECT_TRUE(back.merges.empty());

    // Without a branch nothing is written.
    Test_Workspace unbound;
    // The add itself works in memory without a branch. It is the save that returns false, and it
    // does not even create the data path.
    vesk_merge_db_add(unbound.ws.merge_db, 3, {1, Merge_Type::FULL});
    EXPECT_FALSE(vesk_workspace_save_merge_db(&unbound.ws));
    EXPECT_FALSE(file_exists(unbound.data()));
}

// The load itself rewrites an older file in the current layout, so the next load finds version 7
// and stays quiet. The second half relies on the two records left by the first.
TEST(Workspace_Merge_Db, OlderFilesAreUpgradedOnceAndFailedSavesAreRetried) {
    Test_Workspace t;
    t.bind(1, 1);
    std::string path = t.ws.branch_path + "merge.db";
    // Version 6, one asset's records out of order and repeated: taken over sorted, once each.
    write_file(path, binary_header(6) + le64(3) + merge_bytes(4, 9, 0) + merge_bytes(4, 2, 1) + merge_bytes(4, 9, 1));
    {
        Log_Capture log;
        EXPECT_TRUE(vesk_workspace_load_merge_db(&t.ws));
        EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Loaded file " + path +
                                                      " and automatically upgraded it from data version 6 to data version 7"));
    }
    // Changelist 9 appears as a cherry-pick and as a full merge; the two become one record and the
    // full merge wins. The three records read are therefore two when written back.
    EXPECT_EQ(merges_of(t.ws.merge_db, 4), (std::vector<Vesk_Merge>{{2, Merge_Type::FULL}, {9, Merge_Type::FULL}}));
    EXPECT_EQ(read_file(path), binary_header() + le64(2) + merge_bytes(4, 2, 1) + merge_bytes(4, 9, 1));
    {
        Log_Capture log;
        EXPECT_TRUE(vesk_workspace_load_merge_db(&t.ws));
        EXPECT_EQ(log.count(Vesk_Log_Level::INFO), 0);
    }

    // A save that fails keeps the change marked: the next save writes it.
    vesk_merge_db_add(t.ws.merge_db, 5, {1, Merge_Type::CHERRY_PICK});
    // The failure is switched on through a call that names no workspace, so it has to be set back
    // to NONE before the save that is meant to succeed.
    vesk_file_save_set_failing_step(Vesk_File_Save_Step::RENAME);
    {
        Log_Capture log;
        EXPECT_FALSE(vesk_workspace_save_merge_db(&t.ws));
    }
    vesk_file_save_set_failing_step(Vesk_File_Save_Step::NONE);
    EXPECT_TRUE(t.ws.merge_db.has_changes);
    EXPECT_TRUE(vesk_workspace_save_merge_db(&t.ws));
    // Two records of asset 4 and the new one of asset 5: 15 + 36 = 51 bytes.
    EXPECT_EQ(read_file(path).size(), 15u + 12u * 3);
}

// =================================================================================================
// Conflict records
// =================================================================================================

TEST(Workspace_Conflict_Db, RecordsAndTheirBytes) {
    Test_Workspace t;
    t.bind(1, 1);
    // The DEL status is what makes the new conflict record `deleted`; rock, with MOD, gets false.
    Vesk_Workspace_File *hero = t.add("hero.fbx", 1, 9, Status::DEL);
    Vesk_Workspace_File *rock = t.add("rock.png", 1, 2, Status::MOD);
    Vesk_Conflict_Db &db = t.ws.conflict_db;

    // Without the replica the base is unknown: {0, 0}, and the line says so.
    {
        Log_Capture log;
        // The two null arguments are the project and the branch, the replica's data. The remote id
        // reads as changelist 12, revision 3, and the last argument becomes `remote_deleted`.
        vesk_conflict_db_add(&t.ws, nullptr, nullptr, hero, {12, 3}, true);
        EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Adding conflict for [asset:9]. Remote: [cl:12#3], Base: [cl:0]"));
    }
    vesk_conflict_db_add(&t.ws, nullptr, nullptr, rock, {11, 1}, false);
    Vesk_Conflict got = vesk_conflict_db_get(db, hero);
    EXPECT_EQ(got.state, Vesk_Conflict_State::NEEDS_RESOLVING);
    EXPECT_TRUE(got.deleted && got.remote_deleted);
    EXPECT_FALSE(vesk_conflict_db_get(db, rock).deleted);
    // Looked up by file, the record comes back by value, with state NONE when there is none.
    // Looked up by asset id, as further down, the result has to be dereferenced.
    EXPECT_EQ(vesk_conflict_db_get(db, (const Vesk_Workspace_File *)nullptr).state, Vesk_Conflict_State::NONE);

    // A renewed conflict takes the new remote revision and needs resolving again, quietly,
    // keeping its base and `deleted`.
    db.conflicts[9].base_shelf_id = {4, 1};
    // The state, the planted base {4, 1} and the status below are all chosen to differ from what a
    // brand-new record would get here: {0, 0} for the base and false for `deleted`. A renewal that
    // rebuilt the record would fail the checks.
    vesk_conflict_db_set(db, hero, Vesk_Conflict_State::RESOLVED_OURS);
    hero->transient_data.status = Status::MOD;
    {
        Log_Capture log;
        vesk_conflict_db_add(&t.ws, nullptr, nullptr, hero, {13, 1}, false);
        EXPECT_TRUE(log.lines.empty());
    }
    got = *vesk_conflict_db_get(db, 9);
    EXPECT_EQ(got.remote_shelf_id, (Vesk_Shelf_Id{13, 1}));
    EXPECT_EQ(got.base_shelf_id, (Vesk_Shelf_Id{4, 1}));
    EXPECT_EQ(got.state, Vesk_Conflict_State::NEEDS_RESOLVING);
    EXPECT_TRUE(got.deleted);
    // Unlike `deleted`, this flag follows the latest call: the first conflict said true, the
    // renewal says false.
    EXPECT_FALSE(got.remote_deleted);

    // Setting the state it has changes nothing; NONE and unknown states are refused.
    ASSERT_TRUE(vesk_workspace_save_conflict_db(&t.ws));
    // The save above left the table unmarked. The calls up to the has_changes check are the same
    // state, two refused states and an asset without a record, and none of them may mark it.
    vesk_conflict_db_set(db, rock, Vesk_Conflict_State::NEEDS_RESOLVING);
    {
        // Not resolutions: the caller's errors.
        vesk_test::Expected_Assertions reported(2);
        vesk_conflict_db_set(db, rock, Vesk_Conflict_State::NONE);
        vesk_conflict_db_set(db, rock, (Vesk_Conflict_State)7);
    }
    // Asset 555 has no conflict. Setting a state must not create one.
    vesk_conflict_db_set(db, 555, Vesk_Conflict_State::RESOLVED_MANUAL);
    EXPECT_FALSE(db.has_changes);
    vesk_conflict_db_set(db, rock, Vesk_Conflict_State::RESOLVED_MANUAL);
    EXPECT_TRUE(db.has_changes);

    // The file: 15 + 24 x n bytes, records by asset id, padding zero.
    ASSERT_TRUE(vesk_workspace_save_conflict_db(&t.ws));
    std::string path = t.ws.branch_path + "conflict.db";
    // Rock's state 4 is RESOLVED_MANUAL with an unknown, all-zero base; hero's state 1 is
    // NEEDS_RESOLVING. Two records give 15 + 48 = 63 bytes.
    EXPECT_EQ(read_file(path), binary_header() + le64(2) + conflict_bytes(2, {}, {11, 1}, 4, 0, 0) +
                                   conflict_bytes(9, {4, 1}, {13, 1}, 1, 1, 0));
    Vesk_Conflict_Db back;
    EXPECT_TRUE(vesk_conflict_db_load(back, t.ws.branch_path));
    EXPECT_EQ(back.conflicts.size(), 2u);
    EXPECT_EQ(back.conflicts.at(9).remote_shelf_id, (Vesk_Shelf_Id{13, 1}));

    // Clearing; an empty table is a 15-byte file that reads back empty.
    std::vector<Vesk_Workspace_File *> files{hero, nullptr, rock};
    // The list may contain null files, which are passed over without stopping the files after them
    // from being cleared.
    vesk_conflict_db_clear(db, files);
    EXPECT_TRUE(db.conflicts.empty());
    ASSERT_TRUE(vesk_workspace_save_conflict_db(&t.ws));
    EXPECT_EQ(read_file(path), binary_header() + le64(0));
    EXPECT_TRUE(vesk_conflict_db_load(back, t.ws.branch_path));
    EXPECT_TRUE(back.conflicts.empty());

    // Version 6: upgraded once; nonzero bools read as true and written as 1; asset 0 skipped.
    write_file(path, binary_header(6) + le64(2) + conflict_bytes(3, {1, 1}, {2, 1}, 2, 9, 0) +
                         conflict_bytes(0, {}, {}, 1, 0, 0));
    {
        Log_Capture log;
        EXPECT_TRUE(vesk_workspace_load_conflict_db(&t.ws));
        EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Loaded file " + path +
                                                      " and automatically upgraded it from data version 6 to data version 7"));
    }
    EXPECT_EQ(db.conflicts.size(), 1u);
    EXPECT_TRUE(db.conflicts.at(3).deleted);
    // Of the two records only asset 3 is left, so the count drops to 1, and its `deleted` byte
    // changes from 9 to 1.
    EXPECT_EQ(read_file(path), binary_header() + le64(1) + conflict_bytes(3, {1, 1}, {2, 1}, 2, 1, 0));
    Log_Capture log;
    EXPECT_TRUE(vesk_workspace_load_conflict_db(&t.ws));
    EXPECT_EQ(log.count(Vesk_Log_Level::INFO), 0);
}

// A conflict's base is the newest changelist with the file that both our workspace and the
// incoming changelist already contain. It is checked from several positions in one small history
// with merges in both directions.
TEST(Workspace_Conflict_Db, BaseComesFromTheSharedHistory) {
    // main: 1 adds hero, 2 changes it; dev starts at 2 and changes it in 3; main changes it in 4;
    // dev merges 4 in 5; main merges 3 in 6. Each branch numbers hero's revisions on from what it
    // holds, as the server does.
    repo_test::Repo repo;
    Vesk_Project *p = repo.add_project("game");
    repo_test::Repo::add_branch(p, "main", 0);
    // Gives a change of asset 1 with a third value that differs for each revision. Revision 3
    // exists on both branches, in changelists 3 and 4, so a revision number alone does not
    // identify a change.
    auto hero = [](uint32_t revision) { return repo_test::change(1, revision, 10 + revision); };
    repo.commit(p, 1, {{1, "hero.fbx"}}, {repo_test::change(1, 1, 10, Vesk_Asset_Change_Type::ADD)});
    repo.commit(p, 1, {}, {hero(2)});
    // Changelist ids follow the order of the commits, so dev has to be added after changelist 2
    // and before the commit that becomes 3.
    repo_test::Repo::add_branch(p, "dev", 2);
    repo.commit(p, 2, {}, {hero(3)});
    repo.commit(p, 1, {}, {hero(3)});
    repo.commit(p, 2, {}, {hero(4)}, {{4, Merge_Type::FULL}});
    repo.commit(p, 1, {}, {hero(4)}, {{3, Merge_Type::FULL}});
    Vesk_Branch *main = vesk_project_get_branch(p, 1);

    // `current_cl_id` is where the workspace stands and `committed` lists changelists it has
    // beyond that. The second number in `remote` and `base` is the changelist's revision, not
    // hero's.
    struct Case {
        const char *name;
        uint32_t current_cl_id;
        std::vector<uint32_t> committed;
        Vesk_Shelf_Id remote;
        Vesk_Shelf_Id base;
    };
    // Traced through the history: standing at 4, incoming 5 has merged 4, so the base is 4.
    // Standing at 4 with our own commit 6 on top, which merged 3, incoming 3 is already contained
    // and is itself the base; without 6 the two sides would meet at 2.
    const Case cases[] = {
        {"our revision is older than the remote branch", 1, {}, {3, 1}, {1, 1}},
        {"the incoming changelist merged ours", 4, {}, {5, 1}, {4, 1}},
        {"ours merged the incoming changelist", 6, {}, {3, 1}, {3, 1}},
        {"our own commit merged the incoming changelist", 4, {6}, {3, 1}, {3, 1}},
        {"shared before the split", 2, {}, {3, 1}, {2, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new workspace for each case, as adding to an existing conflict would keep the old
        // base.
        Test_Workspace t;
        t.ws.current_cl_id = c.current_cl_id;
        t.ws.committed_cl_ids = c.committed;
        Vesk_Workspace_File *file = t.add("hero.fbx", 10, 1, Status::MOD);
        vesk_conflict_db_add(&t.ws, p, main, file, c.remote, false);
        EXPECT_EQ(t.ws.conflict_db.conflicts.at(1).base_shelf_id, c.base);
    }
    // A file the branch does not know yet has no base.
    Test_Workspace t;
    // No changelist in the history touches asset 77, so the base stays {0, 0}, the same value as
    // without a replica.
    t.ws.current_cl_id = 6;
    Vesk_Workspace_File *fresh = t.add("fresh.txt", 1, 77, Status::ADD);
    vesk_conflict_db_add(&t.ws, p, main, fresh, {5, 1}, false);
    EXPECT_EQ(t.ws.conflict_db.conflicts.at(77).base_shelf_id, (Vesk_Shelf_Id{0, 0}));
}

// =================================================================================================
// Bad input for every loader
// =================================================================================================

TEST(Workspace_Loaders, BadFilesAreRefusedAndNeverSavedOver) {
    // The valid pieces that the cases below cut, extend or put under another header, so that each
    // case damages an otherwise well-formed file. One rule is checked for them all: the load fails
    // with an error, no partial table is kept and the damaged bytes survive the next save.
    const std::string merge_record = merge_bytes(4, 2, 1);
    const std::string conflict_record = conflict_bytes(4, {}, {2, 1}, 1, 0, 0);
    // Strings carry their length, as in 4:wip!. The cuts below rely on this exact text: 80 bytes
    // end after the first letter of the comment, 90 inside the key file_paths, and dropping the
    // last 15 ends right after the path line.
    const std::string cl_list = "dv = 7\nws_cls = 1\n id = 1\n shelf_id\n  cl_id = 0\n  cl_revision = 0\n comment = 4:wip!\n"
                                " file_paths = 1\n  5:a.txt\n is_open = 1\n-\n";
    const std::string cfg = "dv = 7\nhost = 0:\nport = 0:\nemail = 0:\nworkspace\n version = 4295753728\n log_level = 1\n"
                            " server_uid = 0\n project_id = 1\n branch_id = 1\n default_ws_cl_id = 0\n current_cl_id = 0\n"
                            " committed_cl_ids = 1\n  5:\n";
    // The configuration is refused in place (the session does not open); the databases are moved
    // aside to "<name>.corrupt", the list of known workspaces to "<name>.bad".
    enum Kind { MERGE, CONFLICT, CHANGELISTS, CFG, KNOWN };
    struct Case {
        const char *name;
        Kind kind;
        std::string bytes;
    };
    // Some numbers are picked to slip past careless checks. 4294967303 is 2^32 + 7 and would pass
    // for version 7 if cut to 32 bits. The count 0x7fffffffffffffff overflows 64 bits when
    // multiplied by the 24-byte record size. The conflict record cut to 23 bytes lacks only its
    // last padding byte. The text line "dv = 7" and the binary header both take 7 bytes, so
    // substr(7) swaps one for the other.
    const Case cases[] = {
        {"merge.db cut inside a record", MERGE, binary_header() + le64(2) + merge_record + merge_record.substr(0, 5)},
        {"merge.db cut before its records", MERGE, binary_header() + le64(1)},
        {"merge.db cut in its count", MERGE, binary_header() + le64(1).substr(0, 3)},
        {"merge.db count beyond the bytes", MERGE, binary_header() + le64(1ull << 40) + merge_record},
        {"merge.db negative count", MERGE, binary_header() + le64((uint64_t)-1) + merge_record},
        {"merge.db bytes past its records", MERGE, binary_header() + le64(1) + merge_record + "x"},
        {"merge.db text header", MERGE, "dv = 7\n" + le64(1) + merge_record},
        {"merge.db newer", MERGE, binary_header(8) + le64(1) + merge_record},
        {"merge.db version beyond 32 bits", MERGE, "dvb\xff\xff\xff\xff\xff" + le64(0)},
        {"merge.db empty", MERGE, ""},
        {"merge.db cut in its header", MERGE, "dvb\x07"},
        {"conflict.db cut inside a record", CONFLICT, binary_header() + le64(1) + conflict_record.substr(0, 23)},
        {"conflict.db count beyond the bytes", CONFLICT, binary_header() + le64(0x7fffffffffffffffull) + conflict_record},
        {"conflict.db negative count", CONFLICT, binary_header() + le64((uint64_t)-24) + conflict_record},
        {"conflict.db text header", CONFLICT, "dv = 7\n" + le64(1) + conflict_record},
        {"conflict.db newer", CONFLICT, binary_header(99) + le64(1) + conflict_record},
        {"ws_changelists.db cut inside a comment", CHANGELISTS, cl_list.substr(0, 80)},
        {"ws_changelists.db cut inside a name", CHANGELISTS, cl_list.substr(0, 90)},
        {"ws_changelists.db cut at a line end", CHANGELISTS, cl_list.substr(0, cl_list.size() - 15)},
        {"ws_changelists.db cut after its count", CHANGELISTS, "dv = 7\nws_cls = 3\n"},
        {"ws_changelists.db count beyond what is there", CHANGELISTS, "dv = 7\nws_cls = 999999999999\n" + cl_list.substr(18)},
        {"ws_changelists.db binary header", CHANGELISTS, binary_header() + cl_list.substr(7)},
        {"ws_changelists.db newer", CHANGELISTS, "dv = 8\n" + cl_list.substr(7)},
        {"ws_changelists.db version beyond 32 bits", CHANGELISTS, "dv = 4294967303\n" + cl_list.substr(7)},
        {"ws_changelists.db another list", CHANGELISTS, "dv = 7\nbranches = 0\n"},
        {"ws_changelists.db garbage after the list", CHANGELISTS, cl_list + "garbage\n"},
        {"workspace.cfg cut", CFG, cfg.substr(0, 100)},
        {"workspace.cfg id count beyond the ids", CFG, cfg.substr(0, cfg.size() - 27) + "committed_cl_ids = 99999999999\n  5:\n"},
        {"workspace.cfg binary header", CFG, binary_header() + cfg.substr(7)},
        {"workspace.cfg newer", CFG, "dv = 9\n" + cfg.substr(7)},
        {"workspaces.db binary header", KNOWN, binary_header() + "/tmp/\n"},
        {"workspaces.db newer", KNOWN, "dv = 12\n/tmp/\n"},
        {"workspaces.db version beyond 32 bits", KNOWN, "dv = 99999999999\n/tmp/\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Test_Workspace t;
        t.bind(1, 1);
        // The project and the branch are used only by the changelist cases, whose save afterwards
        // goes through the workspace functions that need them.
        Vesk_Project project;
        project_with_paths(project, {"a.txt"});
        Vesk_Branch branch;
        std::string path;
        switch (c.kind) {
        case MERGE: path = t.ws.branch_path + "merge.db"; break;
        case CONFLICT: path = t.ws.branch_path + "conflict.db"; break;
        case CHANGELISTS: path = t.ws.branch_path + "ws_changelists.db"; break;
        case CFG: path = t.cfg(); break;
        case KNOWN: path = t.folder.path + "workspaces.db"; break;
        }
        std::string aside = path + (c.kind == KNOWN ? ".bad" : ".corrupt");
        write_file(path, c.bytes);
        Log_Capture log;
        // Starts as true so that a kind the switch does not handle fails the check below instead
        // of passing.
        bool loaded = true;
        switch (c.kind) {
        case MERGE: loaded = vesk_workspace_load_merge_db(&t.ws); break;
        case CONFLICT: loaded = vesk_workspace_load_conflict_db(&t.ws); break;
        case CHANGELISTS: {
            std::vector<Vesk_Workspace_Changelist_Save> saves;
            // Calls the file loader directly because its result shows the refusal;
            // vesk_workspace_load_changelists returns true even when its file is refused.
            loaded = vesk_ws_cl_db_load(saves, t.ws.branch_path);
            EXPECT_LE(saves.size(), 1u);  // at most the changelist read whole before the damage
            break;
        }
        case CFG: {
            bool is_refused = false;
            // Counts as refused only when the load returns false and also sets is_refused. A
            // failure without that flag leaves `loaded` true and fails the test.
            loaded = vesk_workspace_load(&t.ws, VESK_APP_VERSION, is_refused) || !is_refused;
            break;
        }
        case KNOWN: {
            std::vector<std::string> folders;
            // This loader's result is not used here, so an empty list of folders stands for the
            // refusal.
            vesk_workspaces_load(path, folders);
            loaded = !folders.empty();
            break;
        }
        }
        EXPECT_FALSE(loaded);
        EXPECT_GE(log.count(Vesk_Log_Level::ERROR), 1);
        // Covers files whose first record is whole, such as the one with a count of 2 cut in its
        // second record: the good record is not kept either.
        EXPECT_TRUE(t.ws.merge_db.merges.empty() && t.ws.conflict_db.conflicts.empty());
        // The configuration stays where it was, byte for byte, so the checks on the moved file are
        // skipped for it.
        if (c.kind == CFG) {
            EXPECT_EQ(read_file(path), c.bytes);
            EXPECT_EQ(t.ws.current_cl_id, 0u);
            continue;
        }
        EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "Moved the damaged file " + path + " aside to " + aside));
        EXPECT_EQ(read_file(aside), c.bytes);

        // The next save writes a fresh file and leaves the damaged one alone.
        switch (c.kind) {
        case MERGE:
            EXPECT_FALSE(file_exists(path));
            // Gives the save something to write after the refused load.
            vesk_merge_db_add(t.ws.merge_db, 1u, {1, Merge_Type::FULL});
            EXPECT_TRUE(vesk_workspace_save_merge_db(&t.ws));
            break;
        case CONFLICT:
            EXPECT_FALSE(file_exists(path));
            t.ws.conflict_db.has_changes = true;
            EXPECT_TRUE(vesk_workspace_save_conflict_db(&t.ws));
            break;
        case CHANGELISTS:
            EXPECT_FALSE(file_exists(path));
            // With the damaged file out of the way this load succeeds, and the save after it can
            // write a new file.
            EXPECT_TRUE(vesk_workspace_load_changelists(&t.ws, &project, &branch));
            EXPECT_TRUE(vesk_workspace_save_changelists(&t.ws, &project, &branch));
            break;
        case KNOWN: break;  // written again at once, with the folders known so far
        case CFG: break;
        }
        EXPECT_TRUE(file_exists(path));
        // Checked a second time because the save, or the rewritten list of folders, has happened
        // since, and it must not have touched the copy set aside.
        EXPECT_EQ(read_file(aside), c.bytes);
    }
}

// The fallback when moving aside fails: each table remembers that its file was refused, and saving
// is blocked from then on. The damaged file then stays the only copy, so keeping it matters more
// than storing new changes.
TEST(Workspace_Loaders, ADamagedFileThatCannotBeMovedAsideIsNeverSavedOver) {
    Test_Workspace t;
    t.bind(1, 1);
    Vesk_Project project;
    project_with_paths(project, {"a.txt"});
    Vesk_Branch branch;
    for (const char *name : {"merge.db", "conflict.db", "ws_changelists.db"}) {
        std::string path = t.ws.branch_path + name;
        write_file(path, "damaged");
        // The file inside makes "<name>.corrupt" a folder that is not empty, so the damaged file
        // cannot be renamed onto it.
        write_file(path + ".corrupt/keep", "an earlier one");  // a folder in the way of the move
    }
    Log_Capture log;
    EXPECT_FALSE(vesk_workspace_load_merge_db(&t.ws));
    EXPECT_FALSE(vesk_workspace_load_conflict_db(&t.ws));
    // Returns true, unlike the two loads above, although the file is refused. Only
    // is_ws_cl_db_refused tells the caller.
    EXPECT_TRUE(vesk_workspace_load_changelists(&t.ws, &project, &branch));
    EXPECT_TRUE(t.ws.merge_db.is_refused && t.ws.conflict_db.is_refused && t.ws.is_ws_cl_db_refused);

    // Both tables get a pending change, so the false results below come from the refusal and not
    // from having nothing to save.
    vesk_merge_db_add(t.ws.merge_db, 1, {1, Merge_Type::FULL});
    t.ws.conflict_db.has_changes = true;
    EXPECT_FALSE(vesk_workspace_save_merge_db(&t.ws));
    EXPECT_FALSE(vesk_workspace_save_conflict_db(&t.ws));
    EXPECT_FALSE(vesk_workspace_save_changelists(&t.ws, &project, &branch));
    for (const char *name : {"merge.db", "conflict.db", "ws_changelists.db"}) {
        // The original bytes are still in place under the original name, and each blocked save has
        // logged an error with the full path.
        EXPECT_EQ(read_file(t.ws.branch_path + name), "damaged") << name;
        EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "Failed to save " + t.ws.branch_path + name)) << name;
    }
}
