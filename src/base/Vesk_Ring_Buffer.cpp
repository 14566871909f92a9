// The byte rings of a socket (see the header for the invariants).
#include "base/Vesk_Ring_Buffer.h"

#include <algorithm>
#include <cstring>

#include "Debug_Helper.h"

// A broken precondition below is a bug in the caller, never peer input: it is reported and the
// call refused, rather than let the ring hand out or overwrite bytes it does not hold.

static int64_t ring_capacity(const Vesk_Network_Buffer &ring) { return ring.capacity; }

Vesk_Network_Buffer vesk_network_buffer_alloc(int64_t buffer_size) {
    Vesk_Network_Buffer ring;
    if (buffer_size > 0) {
        ring.storage.reset(new uint8_t[(size_t)buffer_size]);  // default-initialised: untouched
        ring.capacity = buffer_size;
    }
    return ring;
}

// With capacity 0 the free window is empty and a non-empty write returns false, so a freed ring
// holds nothing until it is replaced by a new one.
void vesk_network_buffer_free(Vesk_Network_Buffer &ring) {
    ring.storage.reset();
    ring.capacity = 0;
    ring.cursor = 0;
    ring.length = 0;
    ring.pending_consume = 0;
}

// With capacity 10, cursor 6 and length 7 the write position is 13, so the window starts at offset
// 3 and has 10 - 7 = 3 bytes, ending at the cursor. Before the wrap, free bytes in front of the
// cursor are left out; they show up in a later call, once the tail is filled.
std::span<uint8_t> vesk_network_buffer_get_available_continuous(Vesk_Network_Buffer &ring) {
    int64_t capacity = ring_capacity(ring);
    int64_t write_position = ring.cursor + ring.length;
    if (write_position < capacity) {
        return {ring.storage.get() + write_position, (size_t)(capacity - write_position)};
    }
    // The held bytes reach the end: the window runs from the wrapped write position to the cursor.
    return {ring.storage.get() + (write_position - capacity), (size_t)(capacity - ring.length)};
}

// The window is computed again here, so the ring must not change between taking it and committing:
// a consume that empties the ring moves the write position to 0, and the commit would then cover
// other bytes than those written.
void vesk_network_buffer_use(Vesk_Network_Buffer &ring, int64_t num_bytes) {
    int64_t window = (int64_t)vesk_network_buffer_get_available_continuous(ring).size();
    bool fits = num_bytes >= 0 && num_bytes <= window;
    assert_and_break(fits, "Ring buffer: used % bytes of a free window of %", num_bytes, window);
    if (!fits) return;
    ring.length += num_bytes;
}

bool vesk_network_buffer_write(Vesk_Network_Buffer &ring, std::span<const uint8_t> data) {
    int64_t capacity = ring_capacity(ring);
    int64_t count = (int64_t)data.size();
    // The test is against the total free space, not the contiguous window, because the copy below
    // can take two pieces.
    if (capacity - ring.length < count) return false;
    if (count == 0) return true;

    int64_t write_position = ring.cursor + ring.length;
    // Cursor is below the capacity and length at most equal to it, so one subtraction is enough to
    // wrap.
    if (write_position >= capacity) write_position -= capacity;
    // With capacity 10, write position 8 and 5 bytes, 2 go to offset 8 and the other 3 to offset
    // 0.
    int64_t first = std::min(count, capacity - write_position);
    std::memcpy(ring.storage.get() + write_position, data.data(), (size_t)first);
    if (count > first) std::memcpy(ring.storage.get(), data.data() + first, (size_t)(count - first));
    ring.length += count;
    return true;
}

std::span<const uint8_t> vesk_network_buffer_peek(Vesk_Network_Buffer &ring, int64_t num_bytes,
                                                  std::vector<uint8_t> &continuous_buffer_if_needed) {
    if (ring.length == 0) return {};

    // Kept so that a refused peek can put the old count back; otherwise the bytes would count as
    // handed out although the caller got none.
    int64_t previous_pending = ring.pending_consume;
    if (ring.pending_consume == 0) ring.pending_consume = std::clamp<int64_t>(num_bytes, 0, ring.length);
    int64_t count = ring.pending_consume;

    int64_t capacity = ring_capacity(ring);
    if (capacity - ring.cursor >= count) return {ring.storage.get() + ring.cursor, (size_t)count};

    // The scratch is measured by its size, not its reserved capacity, and is not grown here, so
    // the caller must size it beforehand.
    bool fits = (int64_t)continuous_buffer_if_needed.size() >= count;
    assert_and_break(fits, "Ring buffer: % bytes straddle the end but the scratch holds %", count,
                     (int64_t)continuous_buffer_if_needed.size());
    if (!fits) {
        ring.pending_consume = previous_pending;
        return {};
    }
    int64_t first = capacity - ring.cursor;
    std::memcpy(continuous_buffer_if_needed.data(), ring.storage.get() + ring.cursor, (size_t)first);
    std::memcpy(continuous_buffer_if_needed.data() + first, ring.storage.get(), (size_t)(count - first));
    return {continuous_buffer_if_needed.data(), (size_t)count};
}

void vesk_network_buffer_consume(Vesk_Network_Buffer &ring, int64_t num_bytes) {
    if (num_bytes <= 0) return;
    // A partial consume is allowed: after a peek of 10 and a consume of 4, the next peek hands out
    // the remaining 6.
    bool peeked = ring.pending_consume >= num_bytes;
    assert_and_break(peeked, "Ring buffer: consumed % bytes of % handed out", num_bytes, ring.pending_consume);
    if (!peeked) return;
    ring.pending_consume -= num_bytes;
    ring.length -= num_bytes;
    if (ring.length == 0) {
        // An empty ring starts over at 0, so its free window is the whole storage again.
        ring.cursor = 0;
        return;
    }
    ring.cursor += num_bytes;
    if (ring.cursor >= ring_capacity(ring)) ring.cursor -= ring_capacity(ring);
}

std::span<const uint8_t> vesk_network_buffer_read(Vesk_Network_Buffer &ring, int64_t num_bytes,
                                                  std::vector<uint8_t> &continuous_buffer_if_needed) {
    bool ready = ring.pending_consume == 0 && ring.length >= num_bytes;
    assert_and_break(ready, "Ring buffer: read % bytes of % held with % pending", num_bytes, ring.length,
                     ring.pending_consume);
    if (!ready) return {};
    std::span<const uint8_t> view = vesk_network_buffer_peek(ring, num_bytes, continuous_buffer_if_needed);
    // Consuming the view's own size means that a refused peek, which returns an empty view,
    // removes nothing. The view stays readable afterwards because consume moves counters and
    // leaves the bytes alone, but a later write may overwrite them.
    vesk_network_buffer_consume(ring, (int64_t)view.size());
    return view;
}

// The next peek then chooses its count afresh from `num_bytes`, starting at the same oldest byte.
void vesk_network_buffer_clear_pending_consume(Vesk_Network_Buffer &ring) { ring.pending_consume = 0; }
