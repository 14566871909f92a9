// Tests of the fixed ring: eviction of the oldest entry through the clean-up procedure, positions
// after wrapping, bounds of `get`, emptying by pop and reset, and the slot-less ring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Circular_Buffer.h"

namespace {

// The string member owns memory, which gives the clean-up procedure something to release when a
// slot is dropped.
struct Line {
    int level = 0;
    std::string msg;
};

// Records every entry handed to the clean-up procedure, and frees it as a logger would.
struct Reset_Log {
    // Messages in the order the ring cleaned them up, so tests can check both which entries went
    // and that the oldest went first.
    std::vector<std::string> seen;
};

// The ring passes its `allocator` pointer through untouched, so the tests put a `Reset_Log` there.
// It must be set before an entry is dropped, since the pointer is used without a check. The
// message is copied into the log before it is cleared.
void reset_line(Line &line, void *allocator) {
    ((Reset_Log *)allocator)->seen.push_back(line.msg);
    line.msg.clear();
    line.msg.shrink_to_fit();
}

// Collects messages by logical position, oldest first, whatever slot the entries sit in. Staying
// below `count` keeps `circular_buffer_get` from returning null, which is dereferenced here.
template <int64_t N>
std::vector<std::string> contents(Circular_Buffer<Line, N> &cb) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < cb.count; i++) out.push_back(circular_buffer_get(cb, i)->msg);
    return out;
}

}  // namespace

TEST(CircularBuffer, NewRingIsEmpty) {
    // An empty ring is marked by `first` equal to the capacity and `last` equal to -1, neither of
    // which is a valid slot.
    Circular_Buffer<int64_t, 8> cb;
    EXPECT_EQ(cb.first, 8);
    EXPECT_EQ(cb.last, -1);
    EXPECT_EQ(cb.count, 0);
    EXPECT_EQ(cb.reset_entry, nullptr);
    for (int64_t v : cb.buffer) EXPECT_EQ(v, 0);
    EXPECT_EQ(circular_buffer_get(cb, 0), nullptr);
}

TEST(CircularBuffer, AddingPastCapacityDropsOldestThroughResetEntry) {
    constexpr int64_t N = 4;
    Circular_Buffer<Line, N> cb;
    Reset_Log log;
    cb.allocator = &log;
    cb.reset_entry = reset_line;

    // A return of -1 means that no entry was dropped to make room.
    for (int64_t i = 0; i < N; i++) EXPECT_EQ(circular_buffer_add(cb, Line{0, "line" + std::to_string(i)}), -1);
    EXPECT_TRUE(log.seen.empty());
    EXPECT_EQ(cb.first, 0);
    EXPECT_EQ(cb.last, N - 1);

    // The ring is full, so line4 takes slot 0 from line0 and the call returns that slot. The
    // oldest entry is now line1 in slot 1.
    EXPECT_EQ(circular_buffer_add(cb, Line{0, "line4"}), 0);
    EXPECT_EQ(log.seen, std::vector<std::string>{"line0"});
    EXPECT_EQ(cb.first, 1);
    EXPECT_EQ(cb.last, 0);
    EXPECT_EQ(cb.count, N);
    EXPECT_EQ(circular_buffer_get(cb, 0)->msg, "line1");
    EXPECT_EQ(contents(cb), (std::vector<std::string>{"line1", "line2", "line3", "line4"}));

    // Keeps going round: each add reuses the slot of the entry it drops.
    const int64_t expected_slots[] = {1, 2, 3, 0, 1};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(circular_buffer_add(cb, Line{0, "line" + std::to_string(5 + i)}), expected_slots[i]);
        EXPECT_EQ(cb.last, expected_slots[i]);
        // The newest slot follows from the oldest: after line9, `first` is 2 and `count` is 4, so
        // (2 + 4 - 1) % 4 gives 1.
        EXPECT_EQ(cb.last, (cb.first + cb.count - 1) % N);
    }
    EXPECT_EQ(log.seen, (std::vector<std::string>{"line0", "line1", "line2", "line3", "line4", "line5"}));
    EXPECT_EQ(contents(cb), (std::vector<std::string>{"line6", "line7", "line8", "line9"}));
}

TEST(CircularBuffer, GetOutsideTheEntriesIsNull) {
    Circular_Buffer<int64_t, 3> cb;
    circular_buffer_add(cb, (int64_t)10);
    circular_buffer_add(cb, (int64_t)11);
    EXPECT_EQ(circular_buffer_get(cb, -1), nullptr);
    EXPECT_EQ(circular_buffer_get(cb, 2), nullptr);
    ASSERT_NE(circular_buffer_get(cb, 1), nullptr);
    EXPECT_EQ(*circular_buffer_get(cb, 1), 11);
    // After wrapping, logical positions still run oldest to newest.
    circular_buffer_add(cb, (int64_t)12);
    // 13 replaces 10 in slot 0, leaving 13 11 12 with `first` at 1. Position 2 is then slot (1 +
    // 2) % 3 = 0.
    circular_buffer_add(cb, (int64_t)13);
    EXPECT_EQ(*circular_buffer_get(cb, 0), 11);
    EXPECT_EQ(*circular_buffer_get(cb, 2), 13);
    EXPECT_EQ(circular_buffer_get(cb, 3), nullptr);
}

TEST(CircularBuffer, PopFirstOfOnlyEntryEmptiesTheRing) {
    Circular_Buffer<Line, 4> cb;
    Reset_Log log;
    cb.allocator = &log;
    cb.reset_entry = reset_line;

    circular_buffer_pop_first(cb);  // empty: nothing happens
    EXPECT_EQ(cb.first, 4);
    EXPECT_TRUE(log.seen.empty());

    circular_buffer_add(cb, Line{1, "a"});
    // Removing the only entry restores the empty markers instead of moving `first` on to slot 1,
    // so the next add starts at slot 0 again.
    circular_buffer_pop_first(cb);
    EXPECT_EQ(log.seen, std::vector<std::string>{"a"});
    EXPECT_EQ(cb.first, 4);
    EXPECT_EQ(cb.last, -1);
    EXPECT_EQ(cb.count, 0);

    circular_buffer_add(cb, Line{1, "b"});
    EXPECT_EQ(cb.first, 0);
    EXPECT_EQ(cb.last, 0);
    EXPECT_EQ(cb.buffer[0].msg, "b");
}

TEST(CircularBuffer, PopFirstWrapsAroundTheEnd) {
    Circular_Buffer<int64_t, 3> cb;
    for (int64_t v = 1; v <= 5; v++) circular_buffer_add(cb, v);  // slots: 4 5 3, first = 2
    EXPECT_EQ(cb.first, 2);
    // The oldest entry, 3, sits in the last slot, so `first` wraps from 2 to 0, where 4 is stored.
    circular_buffer_pop_first(cb);
    EXPECT_EQ(cb.first, 0);
    EXPECT_EQ(cb.count, 2);
    EXPECT_EQ(*circular_buffer_get(cb, 0), 4);
    EXPECT_EQ(circular_buffer_add(cb, (int64_t)6), -1);  // not full again: nothing dropped
    EXPECT_EQ(*circular_buffer_get(cb, 2), 6);
}

TEST(CircularBuffer, ResetCallsResetEntryOncePerEntryOldestFirst) {
    Circular_Buffer<Line, 3> cb;
    Reset_Log log;
    cb.allocator = &log;
    cb.reset_entry = reset_line;
    for (const char *m : {"a", "b", "c", "d"}) circular_buffer_add(cb, Line{0, m});
    // Adding "d" already dropped "a" through the clean-up procedure. Clearing the log leaves only
    // the calls made by the reset.
    log.seen.clear();

    circular_buffer_reset(cb);
    EXPECT_EQ(log.seen, (std::vector<std::string>{"b", "c", "d"}));
    EXPECT_EQ(cb.first, 3);
    EXPECT_EQ(cb.last, -1);
    EXPECT_EQ(cb.count, 0);

    circular_buffer_reset(cb);  // nothing left to clean up
    EXPECT_EQ(log.seen.size(), 3u);
}

TEST(CircularBuffer, ResetWithoutResetEntryOnlyResetsPositions) {
    Circular_Buffer<int64_t, 3> cb;
    circular_buffer_add(cb, (int64_t)7);
    circular_buffer_add(cb, (int64_t)8);
    circular_buffer_reset(cb);
    EXPECT_EQ(cb.first, 3);
    EXPECT_EQ(cb.last, -1);
    EXPECT_EQ(cb.count, 0);
    EXPECT_EQ(cb.buffer[0], 7);  // slots are not cleared
    // The old 7 is still in slot 0, but with `count` at 0 it is no entry, so overwriting it drops
    // nothing.
    EXPECT_EQ(circular_buffer_add(cb, (int64_t)9), -1);
    EXPECT_EQ(cb.buffer[0], 9);
}

TEST(CircularBuffer, RingWithoutSlotsStoresNothing) {
    Circular_Buffer<Line, 0> cb;
    // Here -1 comes back although nothing was stored, so the return value alone does not tell a
    // caller that the entry was kept.
    EXPECT_EQ(circular_buffer_add(cb, Line{0, "x"}), -1);
    EXPECT_EQ(cb.count, 0);
    EXPECT_EQ(circular_buffer_get(cb, 0), nullptr);
    circular_buffer_pop_first(cb);
    circular_buffer_reset(cb);
    EXPECT_EQ(cb.count, 0);
}
