// The entity registry's bucket array: taking and freeing slots, and looking records up by handle.
#include "base/Vesk_Entity.h"

#include <algorithm>

#include "Debug_Helper.h"

// The handle is only returned, not written to `entity->id`; it has to be stored there before the
// entity is destroyed, because destruction finds the slot through that field.
Bucket_Locator vesk_entity_manager_register(Vesk_Entity_Manager &em, Vesk_Entity *entity) {
    if (em.buckets_with_room.empty()) {
        em.buckets.push_back(std::make_unique<Vesk_Entity_Bucket>());
        em.buckets_with_room.push_back((uint32_t)(em.buckets.size() - 1));
    }
    uint32_t bucket_index = em.buckets_with_room.front();
    Vesk_Entity_Bucket &bucket = *em.buckets[bucket_index];
    // Every slot below `first_maybe_free` is occupied, so the search can start there. With slots 0
    // to 4 taken and 2 freed, the next two registrations get 2 and then 5.
    int32_t slot = bucket.first_maybe_free;
    while (slot < VESK_ENTITY_BUCKET_SIZE && bucket.occupied[slot]) slot++;
    assert_and_break(slot < VESK_ENTITY_BUCKET_SIZE);
    bucket.occupied[slot] = true;
    bucket.slots[slot] = entity;
    bucket.count++;
    bucket.first_maybe_free = slot + 1;
    // The bucket in use is the front entry, so erasing the first element unlists exactly the one
    // that just filled up.
    if (bucket.count == VESK_ENTITY_BUCKET_SIZE) em.buckets_with_room.erase(em.buckets_with_room.begin());
    return Bucket_Locator{bucket_index, slot};
}

// The bucket of an occupied slot, or null (after an assertion) for a handle that names none.
static Vesk_Entity_Bucket *entity_manager_occupied_bucket(Vesk_Entity_Manager &em, Bucket_Locator entity_id) {
    // The bounds are tested before `occupied` is indexed. Only occupancy is checked, not whose
    // record is in the slot.
    bool valid = entity_id.bucket_index < em.buckets.size() && entity_id.slot_index >= 0 &&
                 entity_id.slot_index < VESK_ENTITY_BUCKET_SIZE &&
                 em.buckets[entity_id.bucket_index]->occupied[entity_id.slot_index];
    assert_and_break(valid);
    return valid ? em.buckets[entity_id.bucket_index].get() : nullptr;
}

Vesk_Entity *vesk_entity_manager_get(Vesk_Entity_Manager &em, Bucket_Locator entity_id) {
    Vesk_Entity_Bucket *bucket = entity_manager_occupied_bucket(em, entity_id);
    return bucket ? bucket->slots[entity_id.slot_index] : nullptr;
}

void vesk_entity_manager_destroy(Vesk_Entity_Manager &em, Vesk_Entity *t) {
    if (!t) return;
    Bucket_Locator id = t->id;
    Vesk_Entity_Bucket *bucket = entity_manager_occupied_bucket(em, id);
    // A record that is not the one registered under its own handle is not ours to free.
    if (!bucket || bucket->slots[id.slot_index] != t) {
        assert_and_break(false);
        return;
    }
    // Read before the count drops: only a full bucket is absent from `buckets_with_room`, and
    // adding any other would list it twice.
    bool was_full = bucket->count == VESK_ENTITY_BUCKET_SIZE;
    bucket->occupied[id.slot_index] = false;
    bucket->slots[id.slot_index] = nullptr;
    bucket->count--;
    // Lowering the mark keeps the freed slot within reach of the next search.
    bucket->first_maybe_free = std::min(bucket->first_maybe_free, id.slot_index);
    if (was_full) em.buckets_with_room.push_back(id.bucket_index);
    // This runs last, when the slot is already free, and `t` is not touched afterwards, so the
    // callback may release the record.
    if (t->type && t->type->destroy) t->type->destroy(t);
}

void vesk_entity_manager_destroy(Vesk_Entity_Manager &em, Bucket_Locator entity_id) {
    Vesk_Entity *t = vesk_entity_manager_get(em, entity_id);
    if (t) vesk_entity_manager_destroy(em, t);
}
