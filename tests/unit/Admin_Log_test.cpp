// The admin log file on disk: the new file's exact bytes, appends read back after reopening (all
// 14 kinds), the index growing past its capacity with the backup beside it, a failure injected
// during growth leaving the old log readable, batches that cannot be encoded, refused files, and
// the seeding from the user and project lists of an older folder.
#include <gtest/gtest.h>

#include <cstring>

#include "Store_Test_Helpers.h"
#include "store/Vesk_Admin_Log.h"
#include "base/Vesk_File_System.h"
#include "Test_Files.h"

using namespace store_test;

namespace {

using vesk_test::s64_at;
using vesk_test::u32_at;

using T = Vesk_Admin_Action_Type;

// Builds one action of the given kind with distinct, predictable contents. `n % 5` becomes the
// user id and `n` itself goes into an id or number of most kinds, so two actions of one kind can
// be told apart after a round trip. Just the union-like member that belongs to `type` is filled. A
// kind added to the enumeration needs its own case here and in `expect_same`, otherwise its data
// stays as `vesk_admin_action` left it and would go uncompared.
Vesk_Admin_Action action_of(T type, uint32_t n) {
    Vesk_Admin_Action a = vesk_admin_action(n % 5, type);
    Vesk_Admin_Action_Data &d = a.data;
    switch (type) {
    case T::USER_ADD: d.user_add = {n, Vesk_User_Role::MANAGER, "u@x.io", "u", 3}; break;
    // The empty name here and the empty address in WHITELIST_REMOVE make the round trip cover
    // strings of length zero as well.
    case T::USER_EDIT: d.user_edit = {n, Vesk_User_Role::INACTIVE, "e@x.io", "", 9}; break;
    case T::USER_RESET_PASSWORD: d.user_reset_password = n; break;
    case T::PROJECT_ADD: d.project_add = {n, Vesk_Project_State::ACTIVE, "game", 1}; break;
    case T::PROJECT_EDIT: d.project_edit = {n, Vesk_Project_State::DELETED, "old", 0}; break;
    case T::BRANCH_ADD: d.branch_add = {2, {n, 7, "dev", 0, 0, Vesk_Branch_State::ACTIVE, 255}}; break;
    case T::BRANCH_EDIT: d.branch_edit = {2, {n, 7, "rel", 4, 12, Vesk_Branch_State::INACTIVE, 1}}; break;
    case T::TAG_ADD: d.tag_add = {2, "gold", n, 12}; break;
    case T::TAG_REMOVE: d.tag_remove = {2, "beta"}; break;
    case T::CL_EDITED: d.cl_edited = {2, n}; break;
    case T::WHITELIST_ADD: d.whitelist_add = {"10.0.0.1"}; break;
    case T::WHITELIST_REMOVE: d.whitelist_remove = {""}; break;
    case T::BLACKLIST_ADD: d.blacklist_add = {"10.0.0.2", {n, 0}, Vesk_Blacklist_Reason::LOGIN_FAILED}; break;
    case T::BLACKLIST_REMOVE: d.blacklist_remove = {"10.0.0.2"}; break;
    }
    return a;
}

// Compares the members that the action's type selects.
void expect_same(const Vesk_Admin_Action &a, const Vesk_Admin_Action &b) {
    EXPECT_EQ(a.time, b.time);
    EXPECT_EQ(a.user_id, b.user_id);
    ASSERT_EQ(a.type, b.type);
    const Vesk_Admin_Action_Data &x = a.data, &y = b.data;
    switch (a.type) {
    case T::USER_ADD: EXPECT_EQ(x.user_add, y.user_add); break;
    case T::USER_EDIT: EXPECT_EQ(x.user_edit, y.user_edit); break;
    case T::USER_RESET_PASSWORD: EXPECT_EQ(x.user_reset_password, y.user_reset_password); break;
    case T::PROJECT_ADD: EXPECT_EQ(x.project_add, y.project_add); break;
    case T::PROJECT_EDIT: EXPECT_EQ(x.project_edit, y.project_edit); break;
    case T::BRANCH_ADD: EXPECT_EQ(x.branch_add, y.branch_add); break;
    case T::BRANCH_EDIT: EXPECT_EQ(x.branch_edit, y.branch_edit); break;
    case T::TAG_ADD: EXPECT_EQ(x.tag_add, y.tag_add); break;
    case T::TAG_REMOVE: EXPECT_EQ(x.tag_remove, y.tag_remove); break;
    case T::CL_EDITED: EXPECT_EQ(x.cl_edited, y.cl_edited); break;
    case T::WHITELIST_ADD: EXPECT_EQ(x.whitelist_add, y.whitelist_add); break;
    case T::WHITELIST_REMOVE: EXPECT_EQ(x.whitelist_remove, y.whitelist_remove); break;
    case T::BLACKLIST_ADD: EXPECT_EQ(x.blacklist_add, y.blacklist_add); break;
    case T::BLACKLIST_REMOVE: EXPECT_EQ(x.blacklist_remove, y.blacklist_remove); break;
    }
}

// Makes `count` CL_EDITED actions whose ids run from `first` to `first + count - 1`. This kind
// holds no string, so its encoded size is constant and the tests can compute file offsets by
// multiplication. `many(3, 5000)` gives the ids 5000, 5001 and 5002.
std::vector<Vesk_Admin_Action> many(int64_t count, uint32_t first) {
    std::vector<Vesk_Admin_Action> v;
    for (int64_t i = 0; i < count; i++) v.push_back(action_of(T::CL_EDITED, first + (uint32_t)i));
    return v;
}

// Encoded bytes of one CL_EDITED action: the 21-byte head that every kind starts with, plus 8
// bytes for the project id and the changelist id.
constexpr int64_t CL_EDITED_SIZE = 29;

}  // namespace

// Pins the layout byte for byte: a 7-byte header, an 8-byte action count, 4096 index slots of 4
// bytes each, then the action area. That puts the first action at 7 + 8 + 16384 = 16399. Existing
// logs on disk depend on these positions, so a change that breaks these numbers changes the file
// format.
TEST(Admin_Log, NewFileAndOneAction) {
    Scratch_Folder dir;
    Vesk_Admin_Log log;
    ASSERT_TRUE(vesk_admin_log_open(log, dir.path));
    std::string bytes = read_file(dir / "admin_log.db");
    ASSERT_EQ(bytes.size(), 16399u);
    EXPECT_EQ(bytes.substr(0, 7), std::string("dvb\x07\0\0\0", 7));
    // The count and the whole index start as zeros: 8 + 4 * 4096 = 16392 bytes. The slots are
    // reserved from the start, so an append can fill the next one without moving the actions
    // behind them.
    EXPECT_EQ(bytes.substr(7), std::string(16392, '\0'));
    EXPECT_EQ(vesk_admin_log_get_count(log), 0);
    EXPECT_EQ(log.index_capacity, 4096);
    // For a capacity of 4096 the action area starts at 15 + 4 * 4096 = 16399, which is also the
    // size of a file without actions.
    EXPECT_EQ(vesk_admin_log_get_file_position_start_actions(log, -1), 16399);

    // An empty batch touches nothing.
    EXPECT_TRUE(vesk_admin_log_write(log, {}));
    EXPECT_EQ(read_file(dir / "admin_log.db"), bytes);

    Vesk_Admin_Action reset = action_of(T::USER_RESET_PASSWORD, 7);
    ASSERT_TRUE(vesk_admin_log_write(log, std::span<const Vesk_Admin_Action>(&reset, 1)));
    bytes = read_file(dir / "admin_log.db");
    // The new action takes 25 bytes, its 21-byte head and a 4-byte user id. The file grows by
    // exactly that, since count and slot are overwritten in place.
    ASSERT_EQ(bytes.size(), 16399u + 25u);
    EXPECT_EQ(s64_at(bytes, 7), 1);
    // A slot holds the end offset of its action, counted from the start of the action area and not
    // from the start of the file. The first action is 25 bytes long, so slot 0 holds 25.
    EXPECT_EQ(u32_at(bytes, 15), 25u);
    // The kind is the last byte of the head, at offset 20, and the payload follows at offset 21.
    // The value 2 ties USER_RESET_PASSWORD to its number on disk, so the enumerators cannot be
    // reordered freely.
    EXPECT_EQ((uint8_t)bytes[16399 + 20], 2);
    EXPECT_EQ(u32_at(bytes, 16399 + 21), 7u);
    vesk_admin_log_close(log);

    Vesk_Admin_Log again;
    ASSERT_TRUE(vesk_admin_log_open(again, dir.path));
    // `log` is closed by now, and this comparison relies on closing to leave `action_bytes` in
    // memory. What the write kept there must equal what a new open reads from disk.
    EXPECT_EQ(again.action_bytes, log.action_bytes);
    std::vector<Vesk_Admin_Action> back = vesk_admin_log_create_actions_from_bytes(again);
    ASSERT_EQ(back.size(), 1u);
    expect_same(back[0], reset);
    vesk_admin_log_close(again);
}

// Writes one action of each kind in two batches, plus one of an unknown kind, and reads them
// through a second log object, so the result comes from the file and not from memory kept by the
// writer.
TEST(Admin_Log, AllKindsAppendedAndReadBack) {
    Scratch_Folder dir;
    Vesk_Admin_Log log;
    ASSERT_TRUE(vesk_admin_log_open(log, dir.path));
    std::vector<Vesk_Admin_Action> written;
    // The cast needs the known kinds to be numbered 0 to 13 without a gap. The arguments 100 to
    // 113 also vary the user ids, for example 103 % 5 = 3 for the fourth action.
    for (int k = 0; k < 14; k++) written.push_back(action_of((T)k, 100 + k));
    // Two batches: the first half, then the rest.
    ASSERT_TRUE(vesk_admin_log_write(log, std::span(written).subspan(0, 7)));
    ASSERT_TRUE(vesk_admin_log_write(log, std::span(written).subspan(7)));
    // A kind the program does not know is its 21-byte head alone.
    Vesk_Admin_Action unknown = vesk_admin_action(3, (T)20);
    ASSERT_TRUE(vesk_admin_log_write(log, std::span<const Vesk_Admin_Action>(&unknown, 1)));
    vesk_admin_log_close(log);

    Vesk_Admin_Log again;
    ASSERT_TRUE(vesk_admin_log_open(again, dir.path));
    EXPECT_EQ(vesk_admin_log_get_count(again), 15);
    // Slots are end offsets, so the difference between two neighbours is the size of the later
    // action. Here that is the 15th one, which has no payload.
    EXPECT_EQ(again.index[14] - again.index[13], 21u);
    std::vector<Vesk_Admin_Action> back = vesk_admin_log_create_actions_from_bytes(again);
    ASSERT_EQ(back.size(), 15u);
    for (int k = 0; k < 14; k++) expect_same(back[k], written[k]);
    // The unknown number survives the round trip instead of making the read fail or being
    // replaced, and the actions before it are unaffected.
    EXPECT_EQ((int)back[14].type, 20);
    EXPECT_EQ(back[14].user_id, 3u);
    vesk_admin_log_close(again);
}

// The index capacity grows in blocks of 4096 slots, and an append that would fill the last slot
// makes the log grow. The test stops one action short of that limit, crosses it with a single
// action, and compares the file before and after.
TEST(Admin_Log, IndexGrowsPastCapacity) {
    EXPECT_EQ(vesk_admin_log_calc_index_size(0), 4096);
    // The result is the smallest multiple of 4096 that is strictly greater than the count. 4095
    // actions still fit into 4096 slots, while 4096 actions need 8192, so one slot stays unused.
    EXPECT_EQ(vesk_admin_log_calc_index_size(4095), 4096);
    EXPECT_EQ(vesk_admin_log_calc_index_size(4096), 8192);

    Scratch_Folder dir;
    Vesk_Admin_Log log;
    ASSERT_TRUE(vesk_admin_log_open(log, dir.path));
    // 4095 is the largest count that the first block accepts, so this write has to stay in place:
    // same capacity, no backup file.
    ASSERT_TRUE(vesk_admin_log_write(log, many(4095, 1)));
    EXPECT_EQ(log.index_capacity, 4096);
    std::string before = read_file(dir / "admin_log.db");
    EXPECT_EQ((int64_t)before.size(), 16399 + 4095 * CL_EDITED_SIZE);
    EXPECT_FALSE(file_exists(dir / "admin_log.db.bak"));

    Log_Capture capture;
    ASSERT_TRUE(vesk_admin_log_write(log, many(1, 4096)));
    EXPECT_TRUE(capture.has(Vesk_Log_Level::INFO, "Admin log needs to grow, creating backup '" + dir.path +
                                                      "admin_log.db.bak' to have a fallback in case of failure"));
    EXPECT_TRUE(capture.has(Vesk_Log_Level::INFO, "Succeeded growing admin log"));
    EXPECT_EQ(log.index_capacity, 8192);
    // The backup holds the log as it was before the batch that caused the growth, without the new
    // action.
    EXPECT_EQ(read_file(dir / "admin_log.db.bak"), before);
    std::string after = read_file(dir / "admin_log.db");
    // The action area moved 16,384 bytes towards the end; the slots stayed where they were.
    ASSERT_EQ((int64_t)after.size(), 16399 + 16384 + 4096 * CL_EDITED_SIZE);
    EXPECT_EQ(s64_at(after, 7), 4096);
    // The old slots need no rewriting, because they count from the start of the action area.
    // Moving the area as a whole leaves each offset correct.
    EXPECT_EQ(after.substr(15, 4 * 4095), before.substr(15, 4 * 4095));
    // Slot 4095 is the first one used after the growth, and it ends at 4096 * 29 = 118784.
    EXPECT_EQ(u32_at(after, 15 + 4 * 4095), (uint32_t)(4096 * CL_EDITED_SIZE));
    // The old actions are carried over byte for byte, not decoded and encoded again.
    EXPECT_EQ(after.substr(16399 + 16384, 4095 * CL_EDITED_SIZE), before.substr(16399));

    // Appends after the growth go to the open (new) file, and everything reads back.
    ASSERT_TRUE(vesk_admin_log_write(log, many(3, 5000)));
    vesk_admin_log_close(log);
    Vesk_Admin_Log again;
    ASSERT_TRUE(vesk_admin_log_open(again, dir.path));
    EXPECT_EQ(vesk_admin_log_get_count(again), 4099);
    std::vector<Vesk_Admin_Action> back = vesk_admin_log_create_actions_from_bytes(again);
    ASSERT_EQ(back.size(), 4099u);
    EXPECT_EQ(back[0].data.cl_edited.cl_id, 1u);
    EXPECT_EQ(back[4095].data.cl_edited.cl_id, 4096u);
    EXPECT_EQ(back[4098].data.cl_edited.cl_id, 5002u);
    vesk_admin_log_close(again);
}

// The capacity has to be worked out from the count after the batch: 4000 + 200 = 4200 needs 8192
// slots. The log then grows one time, before the batch is written, and not in the middle of it.
TEST(Admin_Log, BatchCrossingABlockGrowsOnce) {
    Scratch_Folder dir;
    Vesk_Admin_Log log;
    ASSERT_TRUE(vesk_admin_log_open(log, dir.path));
    ASSERT_TRUE(vesk_admin_log_write(log, many(4000, 1)));
    Log_Capture capture;
    ASSERT_TRUE(vesk_admin_log_write(log, many(200, 4001)));
    int grows = 0;
    // The comparison yields 0 or 1, so the sum is the number of success messages.
    for (const Log_Line &l : capture.lines) grows += l.text == "Succeeded growing admin log";
    EXPECT_EQ(grows, 1);
    EXPECT_EQ(log.index_capacity, 8192);
    vesk_admin_log_close(log);
    Vesk_Admin_Log again;
    ASSERT_TRUE(vesk_admin_log_open(again, dir.path));
    EXPECT_EQ(vesk_admin_log_create_actions_from_bytes(again).size(), 4200u);
    vesk_admin_log_close(again);
}

// Repeats the growth with a failure injected at each of four steps of saving a file. Both sides
// have to stay as they were: the file on disk, and the open log's count, capacity and action
// bytes. If memory had already taken the batch, the next append would write offsets that do not
// match the file.
TEST(Admin_Log, FailureDuringGrowthKeepsTheOldLog) {
    Vesk_File_Save_Step steps[] = {Vesk_File_Save_Step::CREATE, Vesk_File_Save_Step::WRITE, Vesk_File_Save_Step::SYNC,
                                   Vesk_File_Save_Step::RENAME};
    for (Vesk_File_Save_Step step : steps) {
        Scratch_Folder dir;
        Vesk_Admin_Log log;
        ASSERT_TRUE(vesk_admin_log_open(log, dir.path));
        // Fills the block to its limit, so the batch of ten below cannot be written without
        // growing: 4095 + 10 = 4105 actions need 8192 slots.
        ASSERT_TRUE(vesk_admin_log_write(log, many(4095, 1)));
        std::string before = read_file(dir / "admin_log.db");
        std::vector<uint8_t> bytes_before = log.action_bytes;
        {
            Log_Capture capture;
            // The failing step stays set until it is cleared, so NONE has to be restored before
            // the next write. The check in between is an EXPECT and not an ASSERT, because an
            // early return would leave the failure switched on for later tests.
            vesk_file_save_set_failing_step(step);
            EXPECT_FALSE(vesk_admin_log_write(log, many(10, 9000)));
            vesk_file_save_set_failing_step(Vesk_File_Save_Step::NONE);
            EXPECT_FALSE(capture.has(Vesk_Log_Level::INFO, "Succeeded growing admin log"));
        }
        // The step number is added to the message because the loop runs the same checks for four
        // steps.
        EXPECT_EQ(read_file(dir / "admin_log.db"), before) << (int)step;
        EXPECT_EQ(vesk_admin_log_get_count(log), 4095);
        EXPECT_EQ(log.index_capacity, 4096);
        EXPECT_EQ(log.action_bytes, bytes_before);

        // Still readable from disk, and still writable in place.
        Vesk_Admin_Log again;
        ASSERT_TRUE(vesk_admin_log_open(again, dir.path));
        EXPECT_EQ(vesk_admin_log_create_actions_from_bytes(again).size(), 4095u);
        vesk_admin_log_close(again);
        // 4095 + 2 = 4097 passes the limit again, so this write goes through the growth that
        // failed a moment ago. It shows that the failed attempt left nothing behind that blocks a
        // second one.
        ASSERT_TRUE(vesk_admin_log_write(log, many(2, 9100)));
        EXPECT_EQ(vesk_admin_log_get_count(log), 4097);
        vesk_admin_log_close(log);
        ASSERT_TRUE(vesk_admin_log_open(again, dir.path));
        EXPECT_EQ(vesk_admin_log_create_actions_from_bytes(again).size(), 4097u);
        vesk_admin_log_close(again);
    }
}

// A batch is written as a whole or not at all. The action that cannot be encoded stands between
// two good ones, so the test would notice if the first of them had already reached the file, the
// count or the bytes in memory.
TEST(Admin_Log, OversizedActionFailsTheWholeBatch) {
    Scratch_Folder dir;
    Vesk_Admin_Log log;
    ASSERT_TRUE(vesk_admin_log_open(log, dir.path));
    ASSERT_TRUE(vesk_admin_log_write(log, many(2, 1)));
    std::string before = read_file(dir / "admin_log.db");
    std::vector<Vesk_Admin_Action> batch = many(2, 10);
    Vesk_Admin_Action big = action_of(T::TAG_REMOVE, 0);
    big.data.tag_remove.tag_name = std::string(5000, 't');
    batch.insert(batch.begin() + 1, big);
    Log_Capture capture;
    EXPECT_FALSE(vesk_admin_log_write(log, batch));
    // The number in the message does not give the place in the batch, since the oversized action
    // stands at index 1.
    EXPECT_TRUE(capture.has(Vesk_Log_Level::ERROR, "Failed to write to admin log, couldn't serialize action 8 into binary"));
    EXPECT_EQ(read_file(dir / "admin_log.db"), before);
    EXPECT_EQ(vesk_admin_log_get_count(log), 2);
    EXPECT_EQ((int64_t)log.action_bytes.size(), 2 * CL_EDITED_SIZE);
    vesk_admin_log_close(log);
}

// A file that fails the checks on opening is left on disk exactly as it is, so its contents are
// not lost to an empty replacement. Each case damages a different part of one good log with three
// actions.
TEST(Admin_Log, DamagedFilesAreRefusedAndKept) {
    Scratch_Folder dir;
    Vesk_Admin_Log log;
    ASSERT_TRUE(vesk_admin_log_open(log, dir.path));
    ASSERT_TRUE(vesk_admin_log_write(log, many(3, 1)));
    vesk_admin_log_close(log);
    std::string good = read_file(dir / "admin_log.db");

    std::string older = good;
    // Byte 3 is the low byte of the data version that follows "dvb", so this copy claims version 6
    // instead of 7.
    older[3] = 6;
    std::string too_many = good;
    int64_t huge = 100000;
    // Offset 7 holds the action count. A count of 100000 would need 400000 bytes of slots, far
    // more than this file has.
    std::memcpy(too_many.data() + 7, &huge, 8);
    std::string backwards = good;
    uint32_t small = 5;
    // Overwrites slot 1. Slot 0 ends at 29, so an end of 5 would give the second action a negative
    // length: the offsets must not decrease.
    std::memcpy(backwards.data() + 15 + 4, &small, 4);
    // One byte less than the last slot promises. The final case is cut after 10 bytes, in the
    // middle of the count.
    std::string short_area = good.substr(0, good.size() - 1);
    std::string cases[] = {older, "dv = 7\n", too_many, backwards, short_area, good.substr(0, 10)};
    for (const std::string &c : cases) {
        write_file(dir / "admin_log.db", c);
        Log_Capture capture;
        Vesk_Admin_Log l;
        EXPECT_FALSE(vesk_admin_log_open(l, dir.path));
        EXPECT_FALSE(capture.texts(Vesk_Log_Level::ERROR).empty());
        EXPECT_EQ(read_file(dir / "admin_log.db"), c);
    }
    // Bytes after the action area are ignored.
    write_file(dir / "admin_log.db", good + "tail");
    Vesk_Admin_Log l;
    ASSERT_TRUE(vesk_admin_log_open(l, dir.path));
    EXPECT_EQ(vesk_admin_log_create_actions_from_bytes(l).size(), 3u);
    vesk_admin_log_close(l);
}

// Seeding writes a history for data that is older than the log: one action per user, then the
// project, then its branches, with the administrator as the acting user. It also changes its
// input, since a branch without an owner is given to the administrator.
TEST(Admin_Log, SeedingFromOlderDatabases) {
    Scratch_Folder dir;
    Vesk_Admin_Log log;
    ASSERT_TRUE(vesk_admin_log_open(log, dir.path));
    Vesk_User_Db users;
    vesk_user_db_add(users, {{1, Vesk_User_Role::ADMIN, "a@x", "a", 0}});
    vesk_user_db_add(users, {{2, Vesk_User_Role::NORMAL, "b@x", "", 0}});
    Vesk_Project_Data project{1, Vesk_Project_State::ACTIVE, "game", 0};
    // The first branch has an owner and the second has owner 0, which stands for none. Just the
    // second may be reassigned, to user 1, the administrator.
    std::vector<Vesk_Branch_Data> branches = {{1, 2, "main", 0, 0, Vesk_Branch_State::ACTIVE, 5},
                                              {2, 0, "dev", 0, 3, Vesk_Branch_State::ACTIVE, 6}};
    // The seed refers to the project and the branch list by pointer, so the new owner appears in
    // `branches` itself. The flag, false at first, tells the caller that the list has to be saved.
    Vesk_Admin_Log_Seed_Project seeds[] = {{&project, &branches, false}};
    ASSERT_TRUE(vesk_admin_log_build_from_dv_upgrade(log, users, seeds));
    EXPECT_TRUE(seeds[0].branches_changed);
    EXPECT_EQ(branches[0].owner_id, 2u);
    EXPECT_EQ(branches[1].owner_id, 1u);
    std::vector<Vesk_Admin_Action> a = vesk_admin_log_create_actions_from_bytes(log);
    ASSERT_EQ(a.size(), 5u);
    T kinds[] = {T::USER_ADD, T::USER_ADD, T::PROJECT_ADD, T::BRANCH_ADD, T::BRANCH_ADD};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(a[i].type, kinds[i]);
        EXPECT_EQ(a[i].user_id, 1u);
    }
    EXPECT_EQ(a[0].data.user_add, users.users[0].data);
    EXPECT_EQ(a[1].data.user_add, users.users[1].data);
    EXPECT_EQ(a[2].data.project_add, project);
    EXPECT_EQ(a[4].data.branch_add.project_id, 1u);
    // The logged branch already carries its new owner, so the reassignment has to come before the
    // action is built.
    EXPECT_EQ(a[4].data.branch_add.branch_data, branches[1]);

    // A log that holds actions is not seeded again.
    std::string bytes = read_file(dir / "admin_log.db");
    ASSERT_TRUE(vesk_admin_log_build_from_dv_upgrade(log, users, seeds));
    EXPECT_EQ(read_file(dir / "admin_log.db"), bytes);
    vesk_admin_log_close(log);

    // Without an administrator, ownerless branches keep owner 0 but the list is still saved.
    Scratch_Folder dir2;
    Vesk_Admin_Log log2;
    ASSERT_TRUE(vesk_admin_log_open(log2, dir2.path));
    vesk_user_db_get(users, 1)->data.role = Vesk_User_Role::NORMAL;
    // The first seeding gave this branch to user 1, so the owner is cleared again to recreate an
    // ownerless branch.
    branches[1].owner_id = 0;
    Vesk_Admin_Log_Seed_Project seeds2[] = {{&project, &branches, false}};
    ASSERT_TRUE(vesk_admin_log_build_from_dv_upgrade(log2, users, seeds2));
    EXPECT_TRUE(seeds2[0].branches_changed);
    EXPECT_EQ(branches[1].owner_id, 0u);
    vesk_admin_log_close(log2);

    // Nothing to seed: nothing written.
    Scratch_Folder dir3;
    Vesk_Admin_Log log3;
    ASSERT_TRUE(vesk_admin_log_open(log3, dir3.path));
    std::string empty = read_file(dir3 / "admin_log.db");
    Vesk_User_Db no_users;
    ASSERT_TRUE(vesk_admin_log_build_from_dv_upgrade(log3, no_users, {}));
    EXPECT_EQ(vesk_admin_log_get_count(log3), 0);
    EXPECT_EQ(read_file(dir3 / "admin_log.db"), empty);
    vesk_admin_log_close(log3);
}
