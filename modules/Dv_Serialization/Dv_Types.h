// The scalar types that the serializer treats specially: the 128-bit integers, the time value and
// the one-byte bool of raw images. Records that are stored or sent are built from these, integers,
// enums, std::string, std::vector, std::array and other records.
#pragma once

#include <cstdint>
#include <type_traits>

// Signed and unsigned 128-bit integers as two 64-bit halves, low first. 8-byte aligned on purpose:
// the raw images of records that hold them depend on it.
struct S128 {
    uint64_t low = 0;
    int64_t high = 0;
    friend bool operator==(const S128 &, const S128 &) = default;
};

struct U128 {
    uint64_t low = 0;
    uint64_t high = 0;
    friend bool operator==(const U128 &, const U128 &) = default;
};

// A point in time: femtoseconds since 1969-07-20 20:17:39 UTC, as a signed 128-bit count.
// Kept apart from S128 so that records holding a time stay raw images.
struct Vesk_Time {
    uint64_t low = 0;
    int64_t high = 0;
    friend bool operator==(const Vesk_Time &, const Vesk_Time &) = default;
};

// A bool that lives inside raw images: one byte, any non-zero byte reads as true, written as 0 or 1.
// (A C++ bool holding 2 would be undefined behaviour after a raw copy.)
struct Dv_Bool {
    uint8_t value = 0;
    constexpr Dv_Bool() = default;
    constexpr Dv_Bool(bool b) : value(b ? 1 : 0) {}
    constexpr operator bool() const { return value != 0; }
};

static_assert(sizeof(S128) == 16 && alignof(S128) == 8);
static_assert(sizeof(Vesk_Time) == 16 && alignof(Vesk_Time) == 8);
static_assert(sizeof(Dv_Bool) == 1 && std::is_trivially_copyable_v<Dv_Bool>);
