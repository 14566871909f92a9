// String_Fixed(N): a text field of fixed capacity stored inside its record, never allocating. The
// GUI's text inputs edit `buffer` in place and read it back through `to_string_noalloc` without a
// copy, so the text is kept followed by a zero byte: at most N - 1 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "Debug_Helper.h"

template <int64_t N>
struct String_Fixed {
    static_assert(N >= 1, "room for the zero byte is needed");

    int64_t count = 0;
    std::array<char, (size_t)N> buffer = {};
};

// Copies `other_str` into the field followed by a zero byte. A text that does not fit with its zero
// is a caller's error: it is reported and cut to N - 1 bytes.
template <int64_t N>
void copy_string_noalloc(String_Fixed<N> &str_fixed, std::string_view other_str) {
    size_t size = other_str.size();
    assert_and_break(size < (size_t)N);
    if (size >= (size_t)N) size = (size_t)N - 1;
    if (size > 0) std::memcpy(str_fixed.buffer.data(), other_str.data(), size);
    str_fixed.buffer[size] = 0;
    str_fixed.count = (int64_t)size;
}

// A view of the field's text; it changes when the field is edited.
template <int64_t N>
std::string_view to_string_noalloc(const String_Fixed<N> &str_fixed) {
    int64_t count = str_fixed.count;
    if (count < 0) count = 0;
    if (count > N) count = N;  // never read past the field
    return std::string_view(str_fixed.buffer.data(), (size_t)count);
}
