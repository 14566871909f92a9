// Circular_Buffer(T, N): a ring of N slots kept inside the record, allocating nothing. When it is
// full, adding drops the oldest entry (after handing it to the optional `reset_entry`) and reuses
// its slot for the new one. It holds the in-memory log lines and the indexes of the lines that pass
// the log filter.
//
// The entries, oldest to newest, occupy the slots `first`, `first` + 1, ... wrapping from N - 1 to
// 0; `last` is (`first` + `count` - 1) mod N while the ring holds entries. Empty: `first` = N,
// `last` = -1, `count` = 0. A ring of N = 0 has no slots and never stores anything.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

template <typename T, int64_t N>
struct Circular_Buffer {
    static_assert(N >= 0);

    std::array<T, (size_t)N> buffer = {};
    int64_t first = N;
    int64_t last = -1;
    int64_t count = 0;
    // Whatever the entries' own contents were made with; the ring only hands it to `reset_entry`.
    void *allocator = nullptr;
    // Called on an entry just before the ring forgets it (dropped by `add`, `pop_first`, `reset`).
    void (*reset_entry)(T &entry, void *allocator) = nullptr;
};

// Stores `t` as the newest entry. Returns -1 when the ring was not full; otherwise the slot of the
// dropped oldest entry, which is also the slot of the new one.
template <typename T, int64_t N>
int64_t circular_buffer_add(Circular_Buffer<T, N> &cb, T t) {
    if constexpr (N == 0) {
        // No slots: nothing to store into (the server's rings are never written).
        return -1;
    } else {
        int64_t next = cb.last + 1;
        if (next == N) next = 0;
        cb.last = next;

        if (cb.first == next) {
            cb.first += 1;
            if (cb.first == N) cb.first = 0;
        }
        if (cb.first == N) cb.first = 0;

        int64_t result = -1;
        if (cb.count < N) {
            cb.count += 1;
        } else {
            if (cb.reset_entry) cb.reset_entry(cb.buffer[(size_t)next], cb.allocator);
            result = next;
        }
        cb.buffer[(size_t)next] = std::move(t);
        return result;
    }
}

// The entry at logical position `index` (0 is the oldest), or null outside 0 .. count - 1.
template <typename T, int64_t N>
T *circular_buffer_get(Circular_Buffer<T, N> &cb, int64_t index) {
    if (index < 0 || index >= cb.count) return nullptr;
    int64_t slot = cb.first + index;
    if (slot >= N) slot -= N;
    return &cb.buffer[(size_t)slot];
}

template <typename T, int64_t N>
const T *circular_buffer_get(const Circular_Buffer<T, N> &cb, int64_t index) {
    return circular_buffer_get(const_cast<Circular_Buffer<T, N> &>(cb), index);
}

// Removes the oldest entry; nothing happens on an empty ring.
template <typename T, int64_t N>
void circular_buffer_pop_first(Circular_Buffer<T, N> &cb) {
    if (cb.count <= 0) return;
    if (cb.reset_entry) cb.reset_entry(cb.buffer[(size_t)cb.first], cb.allocator);
    cb.first += 1;
    if (cb.first == N) cb.first = 0;
    cb.count -= 1;
    if (cb.count == 0) {
        cb.first = N;
        cb.last = -1;
    }
}

// Removes every entry, oldest first through `reset_entry`. Slots are not cleared.
template <typename T, int64_t N>
void circular_buffer_reset(Circular_Buffer<T, N> &cb) {
    if (cb.reset_entry) {
        for (int64_t i = 0; i < cb.count; i++) cb.reset_entry(*circular_buffer_get(cb, i), cb.allocator);
    }
    cb.first = N;
    cb.last = -1;
    cb.count = 0;
}
