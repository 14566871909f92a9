// Branch locks: the lock and unlock transitions with the queue of waiting users and their exact
// log lines, "lock.db" on disk (empty file, round trip, upgrade, damaged files kept), the lock text,
// and the client's side: the flag rule and the application of received lock lists to the mirror
// with the won/lost notifications.
#include <gtest/gtest.h>

#include "Store_Test_Helpers.h"
#include "store/Vesk_Lock.h"
#include "store/Vesk_User.h"

using namespace store_test;

namespace {

using R = Vesk_Lock_Request_Type;
// These ids appear literally in the expected log texts below, so A is [user:1], E is [user:5] and
// FILE_ID is [asset:42]. Changing a value here means changing those strings too.
constexpr uint32_t A = 1, B = 2, C = 3, D = 4, E = 5;
constexpr uint32_t FILE_ID = 42;

// Returns a copy, so a later lock or unlock cannot alter a queue already fetched. A file with no
// lock entry also yields an empty queue, so removal of the entry itself has to be checked through
// vesk_lock_db_get.
std::vector<Vesk_Lock_Request> queue_of(Vesk_Lock_Db &db) {
    Vesk_Lock *l = vesk_lock_db_get(db, FILE_ID);
    return l ? l->requests : std::vector<Vesk_Lock_Request>{};
}

// 0 stands for no lock entry, which is unambiguous here because the test users start at 1.
uint32_t owner_of(Vesk_Lock_Db &db) {
    Vesk_Lock *l = vesk_lock_db_get(db, FILE_ID);
    return l ? l->owner : 0;
}

}  // namespace

// One continuous scenario on a single file: each step starts from the owner and queue the previous
// step left, so inserting or reordering a call shifts every expectation after it.
TEST(Lock_Transitions, QueueAndLogLines) {
    Vesk_Lock_Db db;
    Log_Capture log;
    auto last = [&]() { return log.lines.empty() ? std::string() : log.lines.back().text; };

    vesk_lock_db_lock(db, FILE_ID, A, R::MANUAL);
    EXPECT_EQ(owner_of(db), A);
    EXPECT_EQ(last(), "Lock ownership for [asset:42] given to [user:1]");
    vesk_lock_db_lock(db, FILE_ID, B, R::MANUAL);
    EXPECT_EQ(last(), "Lock request for [asset:42] added by [user:2]. Lock ownership still belongs to [user:1]");
    vesk_lock_db_lock(db, FILE_ID, C, R::AUTOMATIC);
    // Counted after C's first request, so the comparison below shows that none of the next four
    // calls logs a line.
    size_t lines = log.lines.size();
    vesk_lock_db_lock(db, FILE_ID, C, R::MANUAL);  // raised in place, silently
    EXPECT_EQ(queue_of(db), (std::vector<Vesk_Lock_Request>{{B, R::MANUAL}, {C, R::MANUAL}}));
    vesk_lock_db_lock(db, FILE_ID, C, R::AUTOMATIC);  // never lowered
    vesk_lock_db_lock(db, FILE_ID, A, R::MANUAL);     // the owner asking again: nothing
    vesk_lock_db_lock(db, FILE_ID, A, R::AUTOMATIC);
    EXPECT_EQ(log.lines.size(), lines);
    EXPECT_EQ(queue_of(db), (std::vector<Vesk_Lock_Request>{{B, R::MANUAL}, {C, R::MANUAL}}));

    // A forced request puts the previous owner at the head of the queue as a MANUAL request, ahead
    // of those already waiting: owner A with [B, C] becomes owner D with [A, B, C].
    vesk_lock_db_lock(db, FILE_ID, D, R::FORCED);
    EXPECT_EQ(owner_of(db), D);
    EXPECT_EQ(queue_of(db), (std::vector<Vesk_Lock_Request>{{A, R::MANUAL}, {B, R::MANUAL}, {C, R::MANUAL}}));
    EXPECT_EQ(last(), "Lock for [asset:42] forcefully taken by [user:4]");
    // B forces from inside the queue, so its own waiting entry has to go, or it would be both
    // owner and waiter: [A, B, C] loses B and gains D in front, giving [D, A, C].
    vesk_lock_db_lock(db, FILE_ID, B, R::FORCED);
    EXPECT_EQ(owner_of(db), B);
    EXPECT_EQ(queue_of(db), (std::vector<Vesk_Lock_Request>{{D, R::MANUAL}, {A, R::MANUAL}, {C, R::MANUAL}}));
    // The owner forcing its own lock changes nothing but says so.
    log.lines.clear();
    // B's earlier forced takeover concerned the same file and user, so the log is emptied first to
    // make sure the line checked below comes from this call.
    vesk_lock_db_lock(db, FILE_ID, B, R::FORCED);
    EXPECT_EQ(owner_of(db), B);
    EXPECT_EQ(queue_of(db).size(), 3u);
    EXPECT_EQ(last(), "Lock for [asset:42] forcefully taken by [user:2]");

    // When the owner unlocks, the head of the queue is promoted: D takes over and [A, C] stays
    // waiting. The result is non-null as long as somebody still holds the lock.
    EXPECT_NE(vesk_lock_db_unlock(db, FILE_ID, B), nullptr);
    EXPECT_EQ(owner_of(db), D);
    EXPECT_EQ(last(), "Lock for [asset:42] removed from [user:2]. Lock ownership now belongs to [user:4]");
    // An unlock by a waiting user only withdraws that request; the owner stays.
    EXPECT_NE(vesk_lock_db_unlock(db, FILE_ID, A), nullptr);
    EXPECT_EQ(queue_of(db), (std::vector<Vesk_Lock_Request>{{C, R::MANUAL}}));
    EXPECT_EQ(last(), "Lock request for [asset:42] removed from [user:1]. Lock ownership is still with [user:4]");

    lines = log.lines.size();
    // E neither owns the lock nor waits for it. The lock is left as it was and still returned,
    // with exactly one warning.
    EXPECT_NE(vesk_lock_db_unlock(db, FILE_ID, E), nullptr);
    ASSERT_EQ(log.lines.size(), lines + 1);
    EXPECT_EQ(log.lines.back().level, Vesk_Log_Level::WARN);
    EXPECT_EQ(last(), "Trying to unlock [asset:42] for [user:5], but there was no lock");
    EXPECT_EQ(owner_of(db), D);

    // The last two unlocks drain the lock: C is promoted out of the queue, leaving it empty, and
    // C's own unlock then deletes the entry, which is why that call returns null.
    EXPECT_NE(vesk_lock_db_unlock(db, FILE_ID, D), nullptr);
    EXPECT_EQ(owner_of(db), C);
    EXPECT_TRUE(queue_of(db).empty());
    EXPECT_EQ(vesk_lock_db_unlock(db, FILE_ID, C), nullptr);
    EXPECT_EQ(last(), "Lock for [asset:42] removed from [user:3], no more locks on it");
    EXPECT_EQ(vesk_lock_db_get(db, FILE_ID), nullptr);
    lines = log.lines.size();
    EXPECT_EQ(vesk_lock_db_unlock(db, 77, A), nullptr);  // never locked: silent
    EXPECT_EQ(log.lines.size(), lines);

    // A FORCED request on a free file simply takes it.
    vesk_lock_db_lock(db, 9, E, R::FORCED);
    EXPECT_EQ(vesk_lock_db_get(db, 9)->owner, E);
    EXPECT_TRUE(vesk_lock_db_get(db, 9)->requests.empty());
}

TEST(Lock_File, SaveLoadUpgradeAndDamage) {
    Scratch_Folder dir;
    Vesk_Lock_Db db;
    ASSERT_TRUE(vesk_lock_db_save(db, dir.path));
    // An empty table is still written as 15 bytes: the "dvb" tag, the version 7 as a little-endian
    // 32-bit number, and a 64-bit lock count of 0.
    EXPECT_EQ(read_file(dir / "lock.db"), std::string("dvb\x07\0\0\0", 7) + std::string(8, '\0'));

    vesk_lock_db_lock(db, 5, A, R::MANUAL);
    vesk_lock_db_lock(db, 5, B, R::AUTOMATIC);
    vesk_lock_db_lock(db, 5, C, R::MANUAL);
    vesk_lock_db_lock(db, 6, C, R::MANUAL);
    ASSERT_TRUE(vesk_lock_db_save(db, dir.path));
    std::string bytes = read_file(dir / "lock.db");
    // Header 7, count 8, then 16 bytes per lock (asset id, owner, 64-bit queue length) and 8 per
    // queued request. Two locks with two requests in total make 63 bytes.
    ASSERT_EQ(bytes.size(), 7u + 8u + 2 * 16u + 2 * 8u);
    // The queued entries are 8 bytes each with zero padding.
    size_t at = bytes.find(std::string("\x05\0\0\0\x01\0\0\0\x02\0\0\0\0\0\0\0", 16));
    // The record of asset 5 is searched for instead of read at a fixed offset, so the test does
    // not depend on which lock is written first.
    ASSERT_NE(at, std::string::npos);
    // User 2 with type 0 (AUTOMATIC), then user 3 with type 1 (MANUAL), in queue order.
    EXPECT_EQ(bytes.substr(at + 16, 16), std::string("\x02\0\0\0\0\0\0\0\x03\0\0\0\x01\0\0\0", 16));

    Vesk_Lock_Db back;
    ASSERT_TRUE(vesk_lock_db_load(back, dir.path));
    ASSERT_EQ(back.locks.size(), 2u);
    EXPECT_EQ(*vesk_lock_db_get(back, 5), *vesk_lock_db_get(db, 5));
    EXPECT_EQ(*vesk_lock_db_get(back, 6), *vesk_lock_db_get(db, 6));

    Scratch_Folder none;
    // A folder without lock.db counts as a successful load of an empty table. Since back still
    // held two locks, this also shows that loading discards the previous contents.
    EXPECT_TRUE(vesk_lock_db_load(back, none.path));
    EXPECT_TRUE(back.locks.empty());

    // Only the low byte of the version changes, so the same records must load under version 6, and
    // the load itself rewrites the file as version 7.
    std::string v6 = bytes;
    v6[3] = 6;
    write_file(dir / "lock.db", v6);
    {
        Log_Capture log;
        ASSERT_TRUE(vesk_lock_db_load(back, dir.path));
        EXPECT_TRUE(log.has("upgraded it from data version 6 to data version 7"));
        EXPECT_EQ(back.locks.size(), 2u);
        EXPECT_EQ(read_file(dir / "lock.db").substr(0, 7), std::string("dvb\x07\0\0\0", 7));
    }

    // One lock on asset 5 whose owner is 0, with an empty queue.
    std::string ownerless = std::string("dvb\x07\0\0\0", 7) + std::string("\x01\0\0\0\0\0\0\0", 8) +
                            std::string("\x05\0\0\0\0\0\0\0", 8) + std::string(8, '\0');
    // Two well-formed records that both name asset 5, with owners 1 and 2.
    std::string twice = std::string("dvb\x07\0\0\0", 7) + std::string("\x02\0\0\0\0\0\0\0", 8) +
                        std::string("\x05\0\0\0\x01\0\0\0", 8) + std::string(8, '\0') +
                        std::string("\x05\0\0\0\x02\0\0\0", 8) + std::string(8, '\0');
    // In order: cut inside the last record, one byte too many, a lock without an owner, a
    // duplicated asset, and text in place of the binary header.
    std::string cases[] = {bytes.substr(0, bytes.size() - 3), bytes + "\x01", ownerless, twice, "dv = 7\nlocks = 0\n"};
    for (const std::string &c : cases) {
        write_file(dir / "lock.db", c);
        Log_Capture log;
        Vesk_Lock_Db d;
        // A rejected load must leave no partly read locks behind, and the file must keep its exact
        // bytes instead of being overwritten by an empty table.
        EXPECT_FALSE(vesk_lock_db_load(d, dir.path));
        EXPECT_TRUE(d.locks.empty());
        EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "Failed to load " + dir.path + "lock.db"));
        EXPECT_EQ(read_file(dir / "lock.db"), c);
    }
}

TEST(Lock_Text, OwnerAndQueue) {
    Vesk_User_Db users;
    vesk_user_db_add(users, {{1, Vesk_User_Role::NORMAL, "a@x", "ann", 0}});
    // An empty name makes the text fall back to the email, hence "b@x" below.
    vesk_user_db_add(users, {{2, Vesk_User_Role::NORMAL, "b@x", "", 0}});
    vesk_user_db_add(users, {{3, Vesk_User_Role::NORMAL, "c@x", "cy", 0}});
    Vesk_Lock lock{7, 1, {}};
    EXPECT_EQ(vesk_lock_tprint(lock, users, 3), "ann");
    lock.requests = {{2, R::MANUAL}, {3, R::MANUAL}, {9, R::AUTOMATIC}, {1, R::MANUAL}};
    // The last argument limits how many waiting users are named, the rest being summed up: 3 of 4
    // are listed, then "+1". A limit of -1 names all of them, 0 gives the count alone, and a limit
    // above the queue length adds no "+" part.
    EXPECT_EQ(vesk_lock_tprint(lock, users, 3), "ann [b@x, cy, User id 9 (unknown), +1]");
    EXPECT_EQ(vesk_lock_tprint(lock, users, -1), "ann [b@x, cy, User id 9 (unknown), ann]");
    EXPECT_EQ(vesk_lock_tprint(lock, users, 0), "ann [+4]");
    lock.requests.resize(2);
    EXPECT_EQ(vesk_lock_tprint(lock, users, 0), "ann [+2]");
    EXPECT_EQ(vesk_lock_tprint(lock, users, 5), "ann [b@x, cy]");
}

TEST(Lock_Flags, Rule) {
    // Flags are seen from user A. The expected values are sums of 1 when A owns or waits, 2 when
    // somebody else owns or waits, and 4 when A is the owner: A owning with others queued is 4 + 2
    // + 1 = 7, and B owning while A waits is 2 + 1 = 3.
    struct Case {
        Vesk_Lock lock;
        uint8_t flags;
    } cases[] = {
        {{1, A, {}}, 5},
        {{1, A, {{B, R::MANUAL}, {C, R::AUTOMATIC}}}, 7},
        {{1, B, {}}, 2},
        {{1, B, {{C, R::MANUAL}}}, 2},
        {{1, B, {{C, R::MANUAL}, {A, R::AUTOMATIC}}}, 3},
        {{1, 0, {}}, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(vesk_lock_get_flags(&c.lock, A), c.flags) << c.lock.owner;
    EXPECT_EQ(vesk_lock_get_flags(nullptr, A), 0);
}

// The three booleans of each call are, in order: replace the whole table, allow notifications, and
// the lock was handed over by its owner. The calls share one mirror, so each list is judged
// against the owners left by the one before.
TEST(Lock_Mirror, ReceivedLocksAndNotifications) {
    Vesk_Lock_Db mirror;
    std::vector<Vesk_Lock_Change> changes;
    std::vector<Vesk_Lock_Won_Or_Lost> notes;

    // Answers to the client's own requests: flags set, never a notification.
    std::vector<Vesk_Lock> mine = {{10, A, {{B, R::MANUAL}, {C, R::MANUAL}}}, {11, B, {{A, R::MANUAL}}}, {12, B, {}}};
    vesk_lock_db_apply_received(mirror, mine, false, false, false, A, changes, notes);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].lock_flags, 7);
    EXPECT_EQ(changes[1].lock_flags, 3);
    EXPECT_EQ(changes[2].lock_flags, 2);
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(mine[0].requests.empty());  // the queues passed to the mirror
    EXPECT_EQ(vesk_lock_db_get(mirror, 10)->requests.size(), 2u);

    // Another user takes the local user's lock; the local user wins another; a lock goes away.
    changes.clear();
    std::vector<Vesk_Lock> update = {{10, C, {{A, R::MANUAL}}}, {11, A, {}}, {12, 0, {}}};
    // Notes come from changes of ownership that involve A: file 10 goes from A to C (lost), file
    // 11 from B to A (won). File 12 was B's, so its removal yields flags 0 and no note.
    vesk_lock_db_apply_received(mirror, update, false, true, false, A, changes, notes);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].asset_id, 10u);
    EXPECT_FALSE(notes[0].accepted);
    EXPECT_EQ(notes[1].asset_id, 11u);
    EXPECT_TRUE(notes[1].accepted);
    EXPECT_EQ(changes[0].lock_flags, 3);
    EXPECT_EQ(changes[1].lock_flags, 5);
    EXPECT_EQ(changes[2].lock_flags, 0);
    EXPECT_EQ(vesk_lock_db_get(mirror, 12), nullptr);

    // A lock handed over by its owner is not announced; a queue change on a lock already held neither.
    notes.clear();
    std::vector<Vesk_Lock> given = {{10, A, {}}};
    // File 10 goes back from C to A, which would count as won; the third boolean suppresses the
    // note.
    vesk_lock_db_apply_received(mirror, given, false, true, true, A, changes, notes);
    EXPECT_TRUE(notes.empty());
    std::vector<Vesk_Lock> queued = {{10, A, {{B, R::MANUAL}}}};
    vesk_lock_db_apply_received(mirror, queued, false, true, false, A, changes, notes);
    EXPECT_TRUE(notes.empty());

    // A received lock with owner 0 and no mirror entry changes nothing; an empty list nothing at all.
    std::vector<Vesk_Lock> unknown = {{99, 0, {}}};
    vesk_lock_db_apply_received(mirror, unknown, false, true, false, A, changes, notes);
    EXPECT_EQ(vesk_lock_db_get(mirror, 99), nullptr);
    std::vector<Vesk_Lock> nothing;
    size_t before = mirror.locks.size();
    // Even with the replace flag set, an empty list leaves the mirror as it is and does not wipe
    // it.
    vesk_lock_db_apply_received(mirror, nothing, true, true, false, A, changes, notes);
    EXPECT_EQ(mirror.locks.size(), before);
}

TEST(Lock_Mirror, OverrideReplacesTheTable) {
    Vesk_Lock_Db mirror;
    std::vector<Vesk_Lock_Change> changes;
    std::vector<Vesk_Lock_Won_Or_Lost> notes;
    std::vector<Vesk_Lock> start = {{1, B, {{A, R::MANUAL}}},  // A waits
                                    {2, A, {}},                // A owns
                                    {3, A, {}},                // A owns, will vanish
                                    {4, C, {}}};
    vesk_lock_db_apply_received(mirror, start, false, false, false, A, changes, notes);
    changes.clear();
    std::vector<Vesk_Lock> table = {{1, A, {}}, {2, C, {{A, R::MANUAL}}}, {5, C, {}}};
    // File 1 passes from B to A (won) and file 2 from A to C (lost, though A still waits). Files 3
    // and 4 are absent from the new table and leave the mirror; A owned 3, yet its disappearance
    // produces no note.
    vesk_lock_db_apply_received(mirror, table, true, true, false, A, changes, notes);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].asset_id, 1u);
    EXPECT_TRUE(notes[0].accepted);
    EXPECT_EQ(notes[1].asset_id, 2u);
    EXPECT_FALSE(notes[1].accepted);
    EXPECT_EQ(mirror.locks.size(), 3u);
    EXPECT_EQ(vesk_lock_db_get(mirror, 3), nullptr);
    EXPECT_EQ(vesk_lock_db_get(mirror, 4), nullptr);
    // Every file that had a lock is cleared first, then each received lock sets its flags.
    ASSERT_EQ(changes.size(), 7u);
    // Four clears for files 1 to 4 plus three received locks make the seven changes. The clears
    // must come first, otherwise they would wipe the new flags of files 1 and 2.
    for (int i = 0; i < 4; i++) EXPECT_EQ(changes[i].lock_flags, 0);
    // The flags follow the order of the received list: file 1 is A's alone (5), file 2 is C's with
    // A waiting (3), file 5 is C's without A (2).
    EXPECT_EQ(changes[4].lock_flags, 5);
    EXPECT_EQ(changes[5].lock_flags, 3);
    EXPECT_EQ(changes[6].lock_flags, 2);
}
