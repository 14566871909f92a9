// Text_Index: a map from texts to small values (ids, node pointers) for the indexes that a scan of
// a big tree searches once per file. The keys are views of texts kept elsewhere (an arena, a
// string cache) that must outlive the index. Slots are open-addressed with linear probing and
// keep a 32-bit hash beside the key, so a search touches the key's bytes only when the hashes
// agree, and there is no allocation per entry. A removal shifts the following entries of its run
// back, so no slot is ever left marked as deleted.
#pragma once

#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

template <typename T>
struct Text_Index {
    struct Slot {
        const char *text = nullptr;  // null: a free slot
        uint32_t size = 0;
        uint32_t hash = 0;
        T value{};
    };
    std::vector<Slot> slots;  // a power of two of them, or none; at most 70% used
    int64_t count = 0;
};

inline uint32_t text_index_hash(std::string_view text) { return (uint32_t)XXH3_64bits(text.data(), text.size()); }

namespace text_index_detail {

inline bool fits(int64_t count, size_t slots) { return count * 10 <= (int64_t)slots * 7; }

// The slot holding `text`, or the free slot ending its run.
template <typename T>
size_t probe(const Text_Index<T> &index, std::string_view text, uint32_t hash) {
    size_t mask = index.slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const typename Text_Index<T>::Slot &slot = index.slots[i];
        if (!slot.text) return i;
        if (slot.hash == hash && slot.size == text.size() && std::memcmp(slot.text, text.data(), text.size()) == 0)
            return i;
    }
}

template <typename T>
void grow_for(Text_Index<T> &index, int64_t count) {
    if (!index.slots.empty() && fits(count, index.slots.size())) return;
    size_t size = index.slots.empty() ? 16 : index.slots.size();
    while (!fits(count, size)) size *= 2;
    std::vector<typename Text_Index<T>::Slot> slots(size);
    size_t mask = size - 1;
    for (const typename Text_Index<T>::Slot &slot : index.slots) {
        if (!slot.text) continue;
        size_t i = slot.hash & mask;
        while (slots[i].text) i = (i + 1) & mask;
        slots[i] = slot;
    }
    index.slots = std::move(slots);
}

}  // namespace text_index_detail

// Makes room for `num_entries` entries in all, so filling it does not grow the table step by step.
template <typename T>
void text_index_reserve(Text_Index<T> &index, int64_t num_entries) {
    text_index_detail::grow_for(index, std::max<int64_t>(num_entries, index.count));
}

// The slot holding `text`, or null.
template <typename T>
typename Text_Index<T>::Slot *text_index_find_slot(Text_Index<T> &index, std::string_view text) {
    if (index.count == 0) return nullptr;
    typename Text_Index<T>::Slot &slot = index.slots[text_index_detail::probe(index, text, text_index_hash(text))];
    return slot.text ? &slot : nullptr;
}
template <typename T>
const typename Text_Index<T>::Slot *text_index_find_slot(const Text_Index<T> &index, std::string_view text) {
    return text_index_find_slot(const_cast<Text_Index<T> &>(index), text);
}

// The value of `text`, or null.
template <typename T>
T *text_index_find(Text_Index<T> &index, std::string_view text) {
    typename Text_Index<T>::Slot *slot = text_index_find_slot(index, text);
    return slot ? &slot->value : nullptr;
}
template <typename T>
const T *text_index_find(const Text_Index<T> &index, std::string_view text) {
    return text_index_find(const_cast<Text_Index<T> &>(index), text);
}

// The slot of `text` whose hash `text_index_hash` gave: the one holding it or, when none does, the
// free slot it would take (room for one more entry is made first). A free slot is taken with
// `text_index_fill`.
template <typename T>
typename Text_Index<T>::Slot &text_index_slot(Text_Index<T> &index, std::string_view text, uint32_t hash) {
    text_index_detail::grow_for(index, index.count + 1);
    return index.slots[text_index_detail::probe(index, text, hash)];
}

// Takes the free `slot` that `text_index_slot` gave for `text` (whose bytes must outlive the entry).
template <typename T>
T &text_index_fill(Text_Index<T> &index, typename Text_Index<T>::Slot &slot, std::string_view text, uint32_t hash,
                   const T &value) {
    slot.text = text.data();
    slot.size = (uint32_t)text.size();
    slot.hash = hash;
    slot.value = value;
    index.count += 1;
    return slot.value;
}

// Adds `text` (whose bytes must outlive the entry) with `value`, unless the index has it already:
// the value held, and whether it was added.
template <typename T>
std::pair<T *, bool> text_index_insert(Text_Index<T> &index, std::string_view text, const T &value) {
    uint32_t hash = text_index_hash(text);
    typename Text_Index<T>::Slot &slot = text_index_slot(index, text, hash);
    if (slot.text) return {&slot.value, false};
    return {&text_index_fill(index, slot, text, hash, value), true};
}

// Removes `text`; false when the index does not have it.
template <typename T>
bool text_index_erase(Text_Index<T> &index, std::string_view text) {
    if (index.count == 0) return false;
    size_t mask = index.slots.size() - 1;
    size_t hole = text_index_detail::probe(index, text, text_index_hash(text));
    if (!index.slots[hole].text) return false;
    // Each later entry of the run whose home lies at or before the hole (cyclically) moves into it.
    for (size_t i = (hole + 1) & mask; index.slots[i].text; i = (i + 1) & mask) {
        size_t home = index.slots[i].hash & mask;
        bool may_move = ((i - home) & mask) >= ((i - hole) & mask);
        if (may_move) {
            index.slots[hole] = index.slots[i];
            hole = i;
        }
    }
    index.slots[hole] = typename Text_Index<T>::Slot{};
    index.count -= 1;
    return true;
}

// Empties the index; it keeps its slots for the next filling.
template <typename T>
void text_index_clear(Text_Index<T> &index) {
    for (typename Text_Index<T>::Slot &slot : index.slots) slot = typename Text_Index<T>::Slot{};
    index.count = 0;
}
