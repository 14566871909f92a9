// The byte rings of a socket, `Vesk_Network_Buffer`: fixed capacity, written in place through the
// contiguous free window, read oldest-first through peek and consume. A peek hands out bytes
// without removing them and remembers how many (`pending_consume`); until those are consumed,
// every peek hands out exactly the same bytes again, which is what a TLS write that must be
// retried needs. Bytes that straddle the end of the storage are copied into the caller's scratch.
//
// Invariants (C = capacity): 0 <= length <= C; 0 <= cursor < C (0 whenever a consume empties the
// ring); 0 <= pending_consume <= length. The write position is cursor + length, less C once it
// reaches C. A call that would break them is refused: `assert_and_break` reports it and nothing changes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct Vesk_Network_Buffer {
    // Left uninitialised: a ring is large (megabytes per socket) and only ever read where it was
    // written, so its pages are touched, and count against the process's memory, only once traffic
    // reaches them. Not a vector: one with an allocator that skips initialisation still walks every
    // byte to "construct" and "destroy" it unless the build optimises, which cost a debug run most
    // of its time in every connect.
    std::unique_ptr<uint8_t[]> storage;
    int64_t capacity = 0;         // bytes of storage
    int64_t cursor = 0;           // offset of the oldest unread byte
    int64_t length = 0;           // bytes held
    int64_t pending_consume = 0;  // bytes handed out by the last peek and not yet consumed
};

// A ring of `buffer_size` bytes (none for a size below 1), empty.
Vesk_Network_Buffer vesk_network_buffer_alloc(int64_t buffer_size);
// Frees the storage; every field 0.
void vesk_network_buffer_free(Vesk_Network_Buffer &ring);

// The contiguous free window at the write position: up to the end of the storage, or, once the
// held bytes reach the end, from offset 0 up to `cursor`. Empty when the ring is full.
std::span<uint8_t> vesk_network_buffer_get_available_continuous(Vesk_Network_Buffer &ring);
// Commits `num_bytes` that the caller wrote at the start of that window.
void vesk_network_buffer_use(Vesk_Network_Buffer &ring, int64_t num_bytes);
// Copies `data` in at the write position, wrapping at the end of the storage. False, with nothing
// copied, when the free space is smaller than the data.
bool vesk_network_buffer_write(Vesk_Network_Buffer &ring, std::span<const uint8_t> data);

// The oldest min(length, num_bytes) bytes, or exactly the bytes still pending from an earlier peek
// whatever `num_bytes` asks. Points into the ring, or into `continuous_buffer_if_needed` when the
// bytes straddle the end of the storage. Empty on an empty ring. Valid until the next operation on
// the ring or the scratch.
std::span<const uint8_t> vesk_network_buffer_peek(Vesk_Network_Buffer &ring, int64_t num_bytes,
                                                  std::vector<uint8_t> &continuous_buffer_if_needed);
// Removes the oldest `num_bytes`, which a peek must have handed out; nothing for num_bytes <= 0.
void vesk_network_buffer_consume(Vesk_Network_Buffer &ring, int64_t num_bytes);
// A peek of `num_bytes` that consumes them at once. Needs no pending bytes and at least
// `num_bytes` held; otherwise refused with an empty view.
std::span<const uint8_t> vesk_network_buffer_read(Vesk_Network_Buffer &ring, int64_t num_bytes,
                                                  std::vector<uint8_t> &continuous_buffer_if_needed);
// Forgets what the last peek handed out; no byte is removed.
void vesk_network_buffer_clear_pending_consume(Vesk_Network_Buffer &ring);
