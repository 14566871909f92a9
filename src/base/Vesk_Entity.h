// The entity registry: every in-GUI window and dialog record gets a stable handle (a
// `Bucket_Locator`), so that event listeners and the main window's list of open windows can refer to
// a window without holding its address. Records live in buckets of 64 slots that never move while
// the registry lives; a freed slot is reused by a later creation.
//
// Every registered record type starts with a `Vesk_Entity` (directly, or through a first member
// that starts with one), which carries the record's own handle and the identity of its type.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

constexpr int32_t VESK_ENTITY_BUCKET_SIZE = 64;

// The handle of a registered record: its bucket and its slot within that bucket.
struct Bucket_Locator {
    uint32_t bucket_index = 0;
    int32_t slot_index = 0;
    friend bool operator==(const Bucket_Locator &, const Bucket_Locator &) = default;
};

inline bool equal(const Bucket_Locator &a, const Bucket_Locator &b) { return a == b; }

struct Vesk_Entity;

// One constant per record type: its address is the type's identity, and it knows how to free a
// record of that type given only its header.
struct Vesk_Entity_Type_Info {
    void (*destroy)(Vesk_Entity *entity) = nullptr;
};
using Vesk_Entity_Type = const Vesk_Entity_Type_Info *;

struct Vesk_Entity {
    Bucket_Locator id;
    Vesk_Entity_Type type = nullptr;
};

struct Vesk_Entity_Bucket {
    std::array<Vesk_Entity *, VESK_ENTITY_BUCKET_SIZE> slots = {};
    std::array<bool, VESK_ENTITY_BUCKET_SIZE> occupied = {};
    int32_t count = 0;
    int32_t first_maybe_free = 0;  // no slot below this one is free
};

struct Vesk_Entity_Manager {
    std::vector<std::unique_ptr<Vesk_Entity_Bucket>> buckets;  // never moved, never freed
    std::vector<uint32_t> buckets_with_room;                   // first one is used first
};

// The identity of record type T.
template <typename T>
Vesk_Entity_Type vesk_entity_type_of() {
    static const Vesk_Entity_Type_Info info = {[](Vesk_Entity *entity) { delete reinterpret_cast<T *>(entity); }};
    return &info;
}

// Takes a free slot for `entity` and returns its handle.
Bucket_Locator vesk_entity_manager_register(Vesk_Entity_Manager &em, Vesk_Entity *entity);

// Creates and registers a record of type T, all of whose members hold their initial (zero) values
// apart from its handle and type.
template <typename T>
T *vesk_entity_manager_create(Vesk_Entity_Manager &em) {
    // The header must sit at the record's address for the registry to find it.
    static_assert(std::is_standard_layout_v<T>, "a registered record starts with its Vesk_Entity");
    T *t = new T{};
    Vesk_Entity *entity = reinterpret_cast<Vesk_Entity *>(t);
    entity->id = vesk_entity_manager_register(em, entity);
    entity->type = vesk_entity_type_of<T>();
    return t;
}

// The record registered under the handle. A handle whose slot is free (its record destroyed) fails
// an assertion and gives null.
Vesk_Entity *vesk_entity_manager_get(Vesk_Entity_Manager &em, Bucket_Locator entity_id);

// Unregisters and frees a record; null is ignored.
void vesk_entity_manager_destroy(Vesk_Entity_Manager &em, Vesk_Entity *t);
// The same for the record under a handle; a free slot fails an assertion and nothing is freed.
void vesk_entity_manager_destroy(Vesk_Entity_Manager &em, Bucket_Locator entity_id);
