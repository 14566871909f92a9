// The file lock records of a branch: who holds the lock of an asset and the queue of users waiting
// for it, element 0 first in line. A branch's locks are stored in binary ("lock.db") and travel in
// the lock responses and notifications. Declarations and their serialized forms only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Dv_Serialization.h"

enum class Vesk_Lock_Request_Type : uint8_t { AUTOMATIC = 0, MANUAL = 1, FORCED = 2 };

// One waiting user. Raw image, 8 bytes, padding 5 to 7.
struct Vesk_Lock_Request {
    uint32_t user_id = 0;
    Vesk_Lock_Request_Type type = Vesk_Lock_Request_Type::AUTOMATIC;
    friend bool operator==(const Vesk_Lock_Request &, const Vesk_Lock_Request &) = default;
};
VESK_DV_RECORD(Vesk_Lock_Request, DV(user_id, "dv"), DV(type, "dv"))
static_assert(sizeof(Vesk_Lock_Request) == 8);
static_assert(offsetof(Vesk_Lock_Request, type) == 4);
static_assert(is_struct_self_contained<Vesk_Lock_Request>());

struct Vesk_Lock {
    uint32_t asset_id = 0;
    uint32_t owner = 0;
    std::vector<Vesk_Lock_Request> requests;
    friend bool operator==(const Vesk_Lock &, const Vesk_Lock &) = default;
};
VESK_DV_RECORD(Vesk_Lock, DV(asset_id, "dv"), DV(owner, "dv"), DV(requests, "dv"))
