// Queue(T): a first-in first-out ring over storage allocated once by `queue_init`. A connection
// keeps its outstanding requests in one, oldest first, so that every response is matched with the
// oldest request. Elements are copied in by value; popping or resetting frees nothing of what an
// element holds (its owner does that before popping).
//
// The elements occupy the positions `first`, `first` + 1, ... modulo the capacity, which is the
// size of `entries`. A new queue has no storage and capacity 0 until `queue_init`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

template <typename T>
struct Queue {
    int64_t first = 0;
    int64_t count = 0;
    std::vector<T> entries;  // its size is the capacity
};

template <typename T>
int64_t queue_get_capacity(const Queue<T> &q) {
    return (int64_t)q.entries.size();
}

// Makes `size` default (zeroed) elements the storage; the queue starts empty.
template <typename T>
void queue_init(Queue<T> &q, int64_t size) {
    q.entries.clear();
    q.entries.shrink_to_fit();
    q.entries.resize(size > 0 ? (size_t)size : 0);
    q.first = 0;
    q.count = 0;
}

// Frees the storage; the queue is as new.
template <typename T>
void queue_deinit(Queue<T> &q) {
    q.entries.clear();
    q.entries.shrink_to_fit();
    q.first = 0;
    q.count = 0;
}

template <typename T>
bool queue_is_full(const Queue<T> &q) {
    return q.count == queue_get_capacity(q);
}

// Stores `t` after the newest element and returns the stored copy; null, storing nothing, when
// the queue is full.
template <typename T>
T *queue_push(Queue<T> &q, T t) {
    int64_t capacity = queue_get_capacity(q);
    if (q.count >= capacity) return nullptr;
    int64_t slot = (q.first + q.count) % capacity;
    q.entries[(size_t)slot] = std::move(t);
    q.count += 1;
    return &q.entries[(size_t)slot];
}

// The oldest element, or null when the queue is empty.
template <typename T>
T *queue_get_first(Queue<T> &q) {
    if (q.count <= 0) return nullptr;
    return &q.entries[(size_t)q.first];
}

// Forgets the oldest element; nothing happens when the queue is empty.
template <typename T>
void queue_pop(Queue<T> &q) {
    if (q.count <= 0) return;
    q.count -= 1;
    q.first += 1;
    if (q.first == queue_get_capacity(q)) q.first = 0;
}

// Forgets every element.
template <typename T>
void queue_reset(Queue<T> &q) {
    q.count = 0;
    q.first = 0;
}
