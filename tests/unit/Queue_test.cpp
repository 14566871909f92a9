// Tests of the request queue: a full queue refuses a push, a pop frees the oldest position for the
// next push, order is kept across the wrap, and an empty or uninitialised queue is harmless.
#include <gtest/gtest.h>

#include <string>

#include "Queue.h"

namespace {

// The string member makes the element own memory, so the tests also check that payloads survive
// being stored and read back across the wrap.
struct Request {
    int64_t id = 0;
    std::string payload;
};

}  // namespace

TEST(Queue, NewQueueHasNoStorage) {
    Queue<Request> q;
    EXPECT_EQ(queue_get_capacity(q), 0);
    // With no storage, count and capacity are both 0, so the queue is full and empty at once: a
    // push is refused and there is nothing to read.
    EXPECT_TRUE(queue_is_full(q));
    EXPECT_EQ(queue_push(q, Request{1, "a"}), nullptr);
    EXPECT_EQ(queue_get_first(q), nullptr);
    queue_pop(q);
    EXPECT_EQ(q.count, 0);
    EXPECT_EQ(q.first, 0);
}

TEST(Queue, InitGivesZeroedStorage) {
    Queue<Request> q;
    queue_init(q, 4);
    EXPECT_EQ(queue_get_capacity(q), 4);
    EXPECT_FALSE(queue_is_full(q));
    for (const Request &r : q.entries) {
        EXPECT_EQ(r.id, 0);
        EXPECT_TRUE(r.payload.empty());
    }
    queue_deinit(q);
    EXPECT_EQ(queue_get_capacity(q), 0);
    // Checks that the memory itself is given back, not just that the size is 0.
    EXPECT_EQ(q.entries.capacity(), 0u);
}

TEST(Queue, FullQueueRefusesThenPopFreesTheStartOfStorage) {
    Queue<Request> q;
    queue_init(q, 256);
    for (int64_t i = 1; i <= 256; i++) {
        Request *stored = queue_push(q, Request{i, "req" + std::to_string(i)});
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored, &q.entries[(size_t)i - 1]);
        EXPECT_EQ(stored->id, i);
    }
    EXPECT_TRUE(queue_is_full(q));
    EXPECT_EQ(queue_push(q, Request{257, "refused"}), nullptr);
    EXPECT_EQ(q.count, 256);
    EXPECT_EQ(queue_get_first(q)->id, 1);  // the refused push changed nothing

    queue_pop(q);
    EXPECT_FALSE(queue_is_full(q));
    Request *stored = queue_push(q, Request{257, "req257"});
    ASSERT_NE(stored, nullptr);
    // After one pop, first is 1 and count is 255, so the next position is (1 + 255) % 256 = 0, the
    // one just freed.
    EXPECT_EQ(stored, &q.entries[0]);
    EXPECT_EQ(queue_get_first(q)->id, 2);

    // Draining returns the elements oldest first, across the wrap.
    for (int64_t expected = 2; expected <= 257; expected++) {
        Request *r = queue_get_first(q);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->id, expected);
        EXPECT_EQ(r->payload, "req" + std::to_string(expected));
        queue_pop(q);
    }
    EXPECT_EQ(queue_get_first(q), nullptr);
    EXPECT_EQ(q.count, 0);
    // There were 257 pops in total, and 257 % 256 = 1. Draining does not move the start back to 0.
    EXPECT_EQ(q.first, 1);
}

TEST(Queue, PopOfEmptyQueueChangesNothing) {
    Queue<int64_t> q;
    queue_init(q, 3);
    queue_push(q, (int64_t)5);
    queue_pop(q);
    // The start has already moved on by one here, so a pop on the empty queue that still advanced
    // it would show.
    int64_t first = q.first;
    queue_pop(q);
    EXPECT_EQ(q.first, first);
    EXPECT_EQ(q.count, 0);
    EXPECT_EQ(queue_get_first(q), nullptr);
}

TEST(Queue, ResetForgetsEverythingAndStartsAtZero) {
    Queue<int64_t> q;
    queue_init(q, 3);
    for (int64_t v : {1, 2, 3}) queue_push(q, v);
    queue_pop(q);
    queue_reset(q);
    EXPECT_EQ(q.count, 0);
    EXPECT_EQ(q.first, 0);
    EXPECT_EQ(queue_get_first(q), nullptr);
    // Before the reset first was 1. Clearing only the count would send this push to entries[1], so
    // both fields have to go back to 0.
    EXPECT_EQ(queue_push(q, (int64_t)9), &q.entries[0]);
    EXPECT_EQ(*queue_get_first(q), 9);
}

TEST(Queue, InitAgainDropsOldElements) {
    Queue<int64_t> q;
    queue_init(q, 8);
    for (int64_t v = 0; v < 8; v++) queue_push(q, v);
    queue_init(q, 2);  // a smaller storage must not keep positions beyond it
    EXPECT_EQ(q.count, 0);
    EXPECT_EQ(queue_get_first(q), nullptr);
    // Exactly two pushes fit, which shows that the limit follows the second init and not the
    // earlier 8.
    EXPECT_NE(queue_push(q, (int64_t)1), nullptr);
    EXPECT_NE(queue_push(q, (int64_t)2), nullptr);
    EXPECT_EQ(queue_push(q, (int64_t)3), nullptr);
}
