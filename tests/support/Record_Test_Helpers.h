// Helpers shared by the tests of the stored records: whole data files as the envelope writes them,
// reading them back to the end, binary images, the log capture for the readers' messages, and a check that a freed
// record owns no memory any more.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Dv_Serialization.h"
#include "Test_Log.h"
#include "base/Vesk_Log.h"

namespace record_test {

using vesk_test::Log_Capture;

// The text of a data file: the header line of data version 7, then `value` under `name`.
template <typename T>
std::string text_file(const T &value, std::string_view name, bool force_csv = false) {
    std::string sb;
    write_dv(sb, 7, Dv_Type::TEXT);
    EXPECT_TRUE(write_text(sb, value, name, 0, force_csv));
    return sb;
}

// Reads the header (which must be version 7, text) and one top-level property, and requires
// that the read ends at the end of the file.
template <typename T>
bool read_text_file(std::string_view file, T &value, bool force_csv = false) {
    int64_t offset = 0;
    Dv_Header h = read_dv(std::span<const uint8_t>((const uint8_t *)file.data(), file.size()), offset);
    if (h.dv != 7 || h.dv_type != Dv_Type::TEXT) return false;
    if (!read_text(file, offset, value, 0, false, force_csv)) return false;
    return offset == (int64_t)file.size();
}

// The same file with every line feed turned into carriage return and line feed.
inline std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += "\r\n";
        else out += c;
    }
    return out;
}

template <typename T>
std::vector<uint8_t> binary_of(const T &value) {
    std::vector<uint8_t> buf((size_t)dv_binary_size(value));
    int64_t offset = 0;
    EXPECT_TRUE(write_binary(buf, offset, value));
    EXPECT_EQ(offset, (int64_t)buf.size());
    return buf;
}

// Reads `value` from all of `bytes`: false when the read fails or stops short.
template <typename T>
bool read_binary_all(const std::vector<uint8_t> &bytes, T &value) {
    int64_t offset = 0;
    return read_binary(bytes, offset, value) && offset == (int64_t)bytes.size();
}

inline std::vector<uint8_t> bytes_of(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) v.push_back((uint8_t)b);
    return v;
}

// True when no serialized member of `value` (the selected union alternative included) holds
// memory: what a record must look like after dv_free.
template <typename T>
bool owns_nothing(const T &value) {
    constexpr Dv_Kind k = dv_kind_v<T>;
    if constexpr (k == Dv_Kind::STRING) {
        return value.empty() && value.capacity() == std::string().capacity();
    } else if constexpr (k == Dv_Kind::ARRAY) {
        return value.empty() && value.capacity() == 0;
    } else if constexpr (k == Dv_Kind::RECORD) {
        return dv_detail::for_each_dv_member_value(value, [](const auto &m, const Dv_Note &) { return owns_nothing(m); });
    } else {
        return true;
    }
}

}  // namespace record_test
