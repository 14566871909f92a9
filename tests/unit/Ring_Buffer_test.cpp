// The byte rings of a socket: the free window at every position, writing across the end, peeks
// that hand out the same bytes until consumed, reads through the scratch, refused misuse, and a
// long random run checked byte for byte against a plain queue.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "Assert_Test_Helpers.h"
#include "base/Vesk_Ring_Buffer.h"

namespace {

// The byte at stream position p: every position differs from its neighbours.
uint8_t stream_byte(int64_t p) { return (uint8_t)((p * 131) ^ (p >> 8)); }

// Since a byte depends only on its stream position, a test can rebuild the expected content of a
// ring at any moment from the position of its oldest byte, without keeping a copy. A ring that has
// taken 100 bytes and dropped 60 must start with stream_bytes(60, ...).
std::vector<uint8_t> stream_bytes(int64_t from, int64_t count) {
    std::vector<uint8_t> bytes((size_t)count);
    for (int64_t i = 0; i < count; i++) bytes[(size_t)i] = stream_byte(from + i);
    return bytes;
}

// A ring of `capacity` whose oldest byte sits at `cursor` and which holds `length` bytes of the
// stream starting at position `cursor` (length > 0 when cursor > 0), made through the operations.
Vesk_Network_Buffer ring_at(int64_t capacity, int64_t cursor, int64_t length) {
    // Storage index equals stream position up to `capacity`, because the first write starts at
    // index 0. For capacity 100, cursor 70 and length 50, 100 bytes are written, 70 are dropped,
    // and the last 20 go in at the start of the storage.
    Vesk_Network_Buffer ring = vesk_network_buffer_alloc(capacity);
    std::vector<uint8_t> scratch;
    int64_t first = std::min(length, capacity - cursor);
    EXPECT_TRUE(vesk_network_buffer_write(ring, stream_bytes(0, cursor + first)));
    // The peek has to come first, since a consume takes no more than a peek has handed out. An
    // empty scratch is enough, because these bytes lie in one piece from index 0.
    vesk_network_buffer_peek(ring, cursor, scratch);
    // Something must stay behind when `cursor` is above 0: a consume that empties the ring puts
    // the cursor back at 0, and the wanted position would be lost.
    vesk_network_buffer_consume(ring, cursor);
    if (length > first) {
        // Reached only when the first write ended exactly at the end of the storage, so this one
        // starts at index 0, in the room the consume has just freed.
        EXPECT_TRUE(vesk_network_buffer_write(ring, stream_bytes(cursor + first, length - first)));
    }
    EXPECT_EQ(ring.cursor, cursor);
    EXPECT_EQ(ring.length, length);
    return ring;
}

// A span has no operator==, so views are copied into vectors to be compared with the expected
// bytes.
std::vector<uint8_t> to_vector(std::span<const uint8_t> view) { return {view.begin(), view.end()}; }

}  // namespace

TEST(Ring_Buffer, alloc_and_free) {
    Vesk_Network_Buffer ring = vesk_network_buffer_alloc(64);
    EXPECT_EQ(ring.capacity, 64);
    EXPECT_EQ(ring.cursor, 0);
    EXPECT_EQ(ring.length, 0);
    EXPECT_EQ(ring.pending_consume, 0);
    ASSERT_TRUE(vesk_network_buffer_write(ring, stream_bytes(0, 10)));
    // Freed while 10 bytes are still held: the counters go back to 0 along with the storage, so a
    // later question about the free window gets an empty one.
    vesk_network_buffer_free(ring);
    EXPECT_EQ(ring.capacity, 0);
    EXPECT_EQ(ring.storage, nullptr);
    EXPECT_EQ(ring.length, 0);
    EXPECT_TRUE(vesk_network_buffer_get_available_continuous(ring).empty());
}

TEST(Ring_Buffer, free_window_at_every_kind_of_position) {
    // The write position is cursor + length, less the capacity once it reaches it. The window runs
    // from there to the end of the storage or to the cursor, whichever comes first. "wrapped"
    // gives 70 + 50 - 100 = 20, and 50 bytes up to the cursor at 70.
    struct Case {
        const char *name;
        int64_t cursor, length;
        int64_t window_start, window_size;
    };
    const int64_t C = 100;
    const Case cases[] = {
        {"empty", 0, 0, 0, 100},
        {"filled from the start", 0, 30, 30, 70},
        {"filled in the middle", 20, 30, 50, 50},
        {"write position exactly at the end", 40, 60, 0, 40},
        {"wrapped", 70, 50, 20, 50},
        {"full from the start", 0, 100, 0, 0},
        {"full and wrapped", 35, 100, 35, 0},
        {"one byte free, wrapped", 35, 99, 34, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vesk_Network_Buffer ring = ring_at(C, c.cursor, c.length);
        std::span<uint8_t> window = vesk_network_buffer_get_available_continuous(ring);
        EXPECT_EQ((int64_t)window.size(), c.window_size);
        // A full ring has no window to point at, so only its size is checked.
        if (c.window_size > 0) {
            EXPECT_EQ(window.data() - ring.storage.get(), c.window_start);
        }
    }
}

TEST(Ring_Buffer, frames_written_in_place_and_committed_with_use) {
    Vesk_Network_Buffer ring = ring_at(100, 40, 60);  // write position at the end: window [0, 40)
    std::span<uint8_t> window = vesk_network_buffer_get_available_continuous(ring);
    ASSERT_EQ(window.size(), 40u);
    std::vector<uint8_t> frame = stream_bytes(100, 25);
    std::copy(frame.begin(), frame.end(), window.begin());
    // The ring learns of bytes copied into the window only here; until then its length stays 60.
    // The 25 bytes leave 40 - 25 = 15 free before the cursor.
    vesk_network_buffer_use(ring, 25);
    EXPECT_EQ(ring.length, 85);
    EXPECT_EQ(vesk_network_buffer_get_available_continuous(ring).size(), 15u);

    std::vector<uint8_t> scratch(100);
    // The oldest 60 bytes sit at indexes 40 to 99 and the other 25 at 0 to 24. They are joined in
    // the scratch, so the caller sees one run in stream order.
    std::span<const uint8_t> all = vesk_network_buffer_read(ring, 85, scratch);
    EXPECT_EQ(to_vector(all), stream_bytes(40, 85));
    EXPECT_EQ(all.data(), scratch.data());  // straddled the end, so handed out through the scratch
}

TEST(Ring_Buffer, use_beyond_the_free_window_is_refused) {
    // 20 bytes free in all, but only the 10 up to the end of the storage are contiguous.
    Vesk_Network_Buffer ring = ring_at(100, 10, 80);
    {
        vesk_test::Expected_Assertions reported({"Ring buffer: used 11 bytes of a free window of 10",
                                                 "Ring buffer: used -1 bytes of a free window of 10"});
        vesk_network_buffer_use(ring, 11);
        EXPECT_EQ(ring.length, 80);
        vesk_network_buffer_use(ring, -1);
        EXPECT_EQ(ring.length, 80);
    }
    // Taking exactly the whole window is allowed, and the refused calls before it have left that
    // window as it was.
    vesk_network_buffer_use(ring, 10);
    EXPECT_EQ(ring.length, 90);
}

TEST(Ring_Buffer, write_wraps_in_two_pieces_and_refuses_what_does_not_fit) {
    Vesk_Network_Buffer ring = ring_at(100, 60, 30);  // write position 90, 70 bytes free
    // One byte too many refuses the whole write: nothing is stored in part, and the length stays
    // 30.
    EXPECT_FALSE(vesk_network_buffer_write(ring, stream_bytes(90, 71)));
    EXPECT_EQ(ring.length, 30);
    EXPECT_TRUE(vesk_network_buffer_write(ring, stream_bytes(90, 70)));  // 10 at the end, 60 at the start
    EXPECT_EQ(ring.length, 100);
    EXPECT_FALSE(vesk_network_buffer_write(ring, stream_bytes(160, 1)));
    // An empty write succeeds even on a full ring, as it needs no room.
    EXPECT_TRUE(vesk_network_buffer_write(ring, {}));

    std::vector<uint8_t> scratch(100);
    // A read both hands out and consumes. The 100 bytes start at index 60, so 40 come from the end
    // and 60 from the start, and the emptied ring then goes back to cursor 0.
    EXPECT_EQ(to_vector(vesk_network_buffer_read(ring, 100, scratch)), stream_bytes(60, 100));
    EXPECT_EQ(ring.length, 0);
    EXPECT_EQ(ring.cursor, 0);
}

TEST(Ring_Buffer, peek_on_an_empty_ring_hands_out_nothing) {
    Vesk_Network_Buffer ring = vesk_network_buffer_alloc(16);
    std::vector<uint8_t> scratch(16);
    EXPECT_TRUE(vesk_network_buffer_peek(ring, 8, scratch).empty());
    EXPECT_EQ(ring.pending_consume, 0);
    // With nothing pending, consuming 0 bytes is within what was handed out and reports nothing.
    vesk_network_buffer_consume(ring, 0);
    EXPECT_EQ(ring.length, 0);
}

TEST(Ring_Buffer, pending_bytes_are_handed_out_again_until_consumed) {
    Vesk_Network_Buffer ring = ring_at(100, 0, 50);
    std::vector<uint8_t> scratch(100);

    std::span<const uint8_t> first = vesk_network_buffer_peek(ring, 10, scratch);
    EXPECT_EQ(to_vector(first), stream_bytes(0, 10));
    EXPECT_EQ(ring.pending_consume, 10);

    // A retry asking for more gets exactly the same bytes at the same place.
    std::span<const uint8_t> again = vesk_network_buffer_peek(ring, 40, scratch);
    EXPECT_EQ(again.data(), first.data());
    EXPECT_EQ(again.size(), 10u);

    // Part of them went out: the rest of the pending bytes, not more.
    vesk_network_buffer_consume(ring, 4);
    EXPECT_EQ(to_vector(vesk_network_buffer_peek(ring, 40, scratch)), stream_bytes(4, 6));
    EXPECT_EQ(ring.pending_consume, 6);

    vesk_network_buffer_consume(ring, 6);
    EXPECT_EQ(ring.pending_consume, 0);
    EXPECT_EQ(to_vector(vesk_network_buffer_peek(ring, 100, scratch)), stream_bytes(10, 40));  // capped by length
    EXPECT_EQ(ring.pending_consume, 40);

    // Gives up the handed-out bytes without dropping them: all 40 stay in the ring, and the next
    // peek may choose a new size, here 5 instead of the 40 that were pending.
    vesk_network_buffer_clear_pending_consume(ring);
    EXPECT_EQ(ring.length, 40);
    EXPECT_EQ(to_vector(vesk_network_buffer_peek(ring, 5, scratch)), stream_bytes(10, 5));
}

TEST(Ring_Buffer, consume_that_empties_the_ring_starts_over_at_zero) {
    Vesk_Network_Buffer ring = ring_at(100, 70, 20);
    std::vector<uint8_t> scratch(100);
    vesk_network_buffer_peek(ring, 20, scratch);
    vesk_network_buffer_consume(ring, 20);
    EXPECT_EQ(ring.length, 0);
    EXPECT_EQ(ring.cursor, 0);
    // Without the return to 0 the write position would be 90 and the window only the 10 bytes up
    // to the end. Starting over makes the whole storage one window.
    std::span<uint8_t> window = vesk_network_buffer_get_available_continuous(ring);
    EXPECT_EQ(window.size(), 100u);
    EXPECT_EQ(window.data(), ring.storage.get());
}

TEST(Ring_Buffer, cursor_wraps_when_a_consume_reaches_the_end) {
    Vesk_Network_Buffer ring = ring_at(100, 90, 30);  // 10 bytes at the end, 20 at the start
    std::vector<uint8_t> scratch(100);
    // These 10 bytes end exactly at the end of the storage. Consuming them moves the cursor to
    // 100, which has to become 0 to stay a valid index.
    EXPECT_EQ(to_vector(vesk_network_buffer_peek(ring, 10, scratch)), stream_bytes(90, 10));
    vesk_network_buffer_consume(ring, 10);
    EXPECT_EQ(ring.cursor, 0);
    std::span<const uint8_t> rest = vesk_network_buffer_peek(ring, 100, scratch);
    EXPECT_EQ(rest.data(), ring.storage.get());  // contiguous now: no copy
    EXPECT_EQ(to_vector(rest), stream_bytes(100, 20));
}

TEST(Ring_Buffer, misuse_is_refused_without_touching_the_ring) {
    std::vector<uint8_t> scratch(100);
    {
        SCOPED_TRACE("consume more than was peeked");
        Vesk_Network_Buffer ring = ring_at(100, 0, 50);
        vesk_network_buffer_peek(ring, 10, scratch);
        // The message gives the amount asked for and the amount handed out. The refused consume
        // must not take the 10 valid bytes either, so all three counters are checked.
        vesk_test::Expected_Assertions reported({"Ring buffer: consumed 11 bytes of 10 handed out"});
        vesk_network_buffer_consume(ring, 11);
        EXPECT_EQ(ring.length, 50);
        EXPECT_EQ(ring.pending_consume, 10);
        EXPECT_EQ(ring.cursor, 0);
    }
    {
        SCOPED_TRACE("read while bytes are pending");
        Vesk_Network_Buffer ring = ring_at(100, 0, 50);
        vesk_network_buffer_peek(ring, 10, scratch);
        vesk_test::Expected_Assertions reported({"Ring buffer: read 5 bytes of 50 held with 10 pending"});
        // A read would consume bytes that an earlier peek has handed out and that may still be in
        // use, so it is refused even though 50 bytes are held.
        EXPECT_TRUE(vesk_network_buffer_read(ring, 5, scratch).empty());
        EXPECT_EQ(ring.length, 50);
        EXPECT_EQ(ring.pending_consume, 10);
    }
    {
        SCOPED_TRACE("read more than is held");
        Vesk_Network_Buffer ring = ring_at(100, 0, 50);
        vesk_test::Expected_Assertions reported({"Ring buffer: read 51 bytes of 50 held with 0 pending"});
        EXPECT_TRUE(vesk_network_buffer_read(ring, 51, scratch).empty());
        EXPECT_EQ(ring.length, 50);
        EXPECT_EQ(ring.pending_consume, 0);
    }
    {
        SCOPED_TRACE("scratch too small for bytes across the end");
        Vesk_Network_Buffer ring = ring_at(100, 90, 30);
        std::vector<uint8_t> small(29);
        vesk_test::Expected_Assertions reported({"Ring buffer: 30 bytes straddle the end but the scratch holds 29"});
        // The 30 bytes are 10 at the end and 20 at the start, and joining them needs a scratch of
        // 30. The refusal leaves nothing pending, so the same peek with a large enough scratch
        // then gets them all.
        EXPECT_TRUE(vesk_network_buffer_peek(ring, 30, small).empty());
        EXPECT_EQ(ring.pending_consume, 0);
        EXPECT_EQ(ring.length, 30);
        EXPECT_EQ(to_vector(vesk_network_buffer_peek(ring, 30, scratch)), stream_bytes(90, 30));
    }
    {
        SCOPED_TRACE("negative peek");
        Vesk_Network_Buffer ring = ring_at(100, 0, 50);
        // A negative size is answered like an empty peek; no assertion is expected for it, unlike
        // the other cases.
        EXPECT_TRUE(vesk_network_buffer_peek(ring, -5, scratch).empty());
        EXPECT_EQ(ring.pending_consume, 0);
    }
}

// Random frames written in place or copied, drained by peeks of random sizes with partial
// consumes, on a small ring so that every path around the end is taken many times.
TEST(Ring_Buffer, random_traffic_matches_a_plain_queue) {
    const int64_t C = 97;
    Vesk_Network_Buffer ring = vesk_network_buffer_alloc(C);
    // As large as the ring, so that a view across the end fits whatever its size.
    std::vector<uint8_t> scratch(C);
    // Holds the bytes the ring should hold, oldest first. Each accepted write and each consume is
    // applied to both.
    std::deque<uint8_t> model;
    // The fixed seed makes every run take the same steps, so a step number in a failure message
    // can be reached again.
    std::mt19937_64 rng(12345);
    int64_t written = 0, straddled = 0;

    for (int step = 0; step < 200000; step++) {
        switch (rng() % 4) {
        case 0: {  // in place, like a frame writer
            std::span<uint8_t> window = vesk_network_buffer_get_available_continuous(ring);
            // The added 1 lets n be anything from 0 to the whole window, so both limits of a
            // commit are tried.
            int64_t n = window.empty() ? 0 : (int64_t)(rng() % (window.size() + 1));
            for (int64_t i = 0; i < n; i++) window[(size_t)i] = stream_byte(written + i);
            vesk_network_buffer_use(ring, n);
            for (int64_t i = 0; i < n; i++) model.push_back(stream_byte(written + i));
            written += n;
            break;
        }
        case 1: {  // copied, possibly across the end
            int64_t n = (int64_t)(rng() % 40);
            std::vector<uint8_t> data = stream_bytes(written, n);
            // A copied write may use all free bytes, not just the contiguous ones, so the total
            // decides. With 60 held 37 are free: a write of 37 must succeed and one of 38 must be
            // refused.
            bool fits = C - (int64_t)model.size() >= n;
            ASSERT_EQ(vesk_network_buffer_write(ring, data), fits);
            if (fits) {
                model.insert(model.end(), data.begin(), data.end());
                // Moves on only for accepted bytes, so that the stream has no gap after a refused
                // write.
                written += n;
            }
            break;
        }
        default: {  // peek, then consume part or all of it
            // Bytes left over from an earlier partial consume. Whatever size is drawn below, the
            // peek must return exactly these, even if writes were made in between.
            int64_t pending_before = ring.pending_consume;
            std::span<const uint8_t> view = vesk_network_buffer_peek(ring, (int64_t)(rng() % 50), scratch);
            if (pending_before > 0) {
                ASSERT_EQ((int64_t)view.size(), pending_before);
            }
            ASSERT_LE(view.size(), model.size());
            for (size_t i = 0; i < view.size(); i++) ASSERT_EQ(view[i], model[i]) << "step " << step;
            // A view that starts in the scratch was copied because it lay across the end of the
            // storage.
            if (!view.empty() && view.data() == scratch.data()) straddled++;
            // Often less than the view, so the rest stays pending into later steps, where writes
            // mix with it.
            int64_t n = view.empty() ? 0 : (int64_t)(rng() % (view.size() + 1));
            vesk_network_buffer_consume(ring, n);
            model.erase(model.begin(), model.begin() + n);
            break;
        }
        }
        ASSERT_EQ(ring.length, (int64_t)model.size());
        ASSERT_GE(ring.cursor, 0);
        ASSERT_LT(ring.cursor, C);
        ASSERT_GE(ring.pending_consume, 0);
        ASSERT_LE(ring.pending_consume, ring.length);
        if (ring.length == 0) {
            ASSERT_EQ(ring.cursor, 0);
        }
    }
    // The two floors show that the run really moved data and crossed the end often, and did not
    // pass by refusing most of its steps.
    EXPECT_GT(written, 400000);
    EXPECT_GT(straddled, 1000);
}
