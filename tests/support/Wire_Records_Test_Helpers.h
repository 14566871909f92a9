// Helpers shared by the tests of the records that travel in message bodies: writing a record to
// bytes, building expected bytes, measuring what a record still owns (log lines are captured with the support library's
// Log_Capture).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <string>
#include <tuple>
#include <vector>

#include "Dv_Serialization.h"
#include "Test_Log.h"
#include "base/Vesk_Log.h"

// True when T travels as a raw image of `size` bytes whose padding bytes are exactly `padding`
// and whose one-byte bools are exactly `bools` (offsets within the image).
template <typename T>
consteval bool wire_raw_image(size_t size, std::initializer_list<size_t> padding, std::initializer_list<size_t> bools = {}) {
    if (!is_struct_self_contained<T>() || !std::is_trivially_copyable_v<T> || sizeof(T) != size || dv_raw_size<T>() != size)
        return false;
    auto classes = dv_raw_byte_classes_v<T>;
    for (size_t i = 0; i < classes.size(); i++) {
        bool is_padding = false, is_bool = false;
        for (size_t p : padding) is_padding = is_padding || p == i;
        for (size_t b : bools) is_bool = is_bool || b == i;
        if ((classes[i] == Dv_Raw_Byte::PADDING) != is_padding) return false;
        if ((classes[i] == Dv_Raw_Byte::BOOL) != is_bool) return false;
    }
    return true;
}

// True when T has no members at all: it contributes no bytes.
template <typename T>
consteval bool wire_empty_record() {
    return is_struct_self_contained<T>() && dv_raw_size<T>() == 0;
}

template <typename T>
std::vector<uint8_t> wire_write(const T &value) {
    std::vector<uint8_t> buf((size_t)dv_binary_size(value));
    int64_t offset = 0;
    EXPECT_TRUE(write_binary(buf, offset, value));
    EXPECT_EQ(offset, (int64_t)buf.size());
    return buf;
}

// Expected bytes, built field by field in little-endian order.
struct Wire_Bytes {
    std::vector<uint8_t> bytes;
    Wire_Bytes &u(uint64_t value, int width) {
        for (int i = 0; i < width; i++) bytes.push_back((uint8_t)(value >> (8 * i)));
        return *this;
    }
    Wire_Bytes &u8(uint64_t v) { return u(v, 1); }
    Wire_Bytes &u16(uint64_t v) { return u(v, 2); }
    Wire_Bytes &u32(uint64_t v) { return u(v, 4); }
    Wire_Bytes &u64(uint64_t v) { return u(v, 8); }
    Wire_Bytes &zeros(int n) { return u(0, n); }
};

// What a record still owns: the strings and lists holding heap memory, and the largest of them
// (in elements or bytes). Every listed member is walked, serialized or not, and every union
// alternative, not only the selected one.
struct Wire_Ownership {
    int64_t owning_members = 0;
    int64_t largest_capacity = 0;
};

template <typename T>
void wire_ownership_add(Wire_Ownership &o, const T &value) {
    constexpr Dv_Kind k = dv_kind_v<T>;
    if constexpr (k == Dv_Kind::STRING) {
        if (value.capacity() > std::string().capacity()) {
            o.owning_members++;
            o.largest_capacity = std::max(o.largest_capacity, (int64_t)value.capacity());
        }
    } else if constexpr (k == Dv_Kind::ARRAY) {
        if (value.capacity() > 0) {
            o.owning_members++;
            o.largest_capacity = std::max(o.largest_capacity, (int64_t)value.capacity());
        }
        for (const auto &e : value) wire_ownership_add(o, e);
    } else if constexpr (k == Dv_Kind::RECORD) {
        std::apply([&](const auto &...desc) { (wire_ownership_add(o, value.*(desc.ptr)), ...); }, Dv_Record<T>::members);
    } else if constexpr (k == Dv_Kind::UNION) {
        std::apply([&](const auto &...alt) { (wire_ownership_add(o, value.*(alt.ptr)), ...); }, Dv_Union<T>::alternatives);
    }
}

template <typename T>
Wire_Ownership wire_ownership(const T &value) {
    Wire_Ownership o;
    wire_ownership_add(o, value);
    return o;
}

// Fills the padding of a raw image with `garbage`, keeping its members: what a record looks like
// after a handler copied another record's bytes over it.
template <typename T>
void wire_smear_padding(T &image, uint8_t garbage) {
    static_assert(is_struct_self_contained<T>());
    T members = image;
    std::memset((void *)&image, garbage, sizeof image);
    std::apply([&](const auto &...desc) { ((image.*(desc.ptr) = members.*(desc.ptr)), ...); }, Dv_Record<T>::members);
}

// A cheap deterministic generator for mutation rounds.
struct Wire_Random {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};
