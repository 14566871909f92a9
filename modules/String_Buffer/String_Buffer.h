// String_Buffer: a growable text that is always followed by a zero byte, for texts handed to C
// interfaces (the OS window title). It reallocates only when a longer text arrives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct String_Buffer {
    std::string str;         // the text; std::string keeps the zero byte after it
    int64_t allocated = 0;  // bytes reserved for the text and its zero; 0 when nothing is held
};

// Makes `allocated` at least `num_bytes` (not negative). Growing drops the text unless
// `keep_memory` is set.
void string_buffer_reserve(String_Buffer &s, int64_t num_bytes, bool keep_memory);

// Sets the text to the first `length` bytes of `src`; a negative `length`, or one above the size of
// `src`, means all of `src`.
void string_buffer_copy(String_Buffer &dst, std::string_view src, int64_t length = -1);

// Frees the text: empty, nothing allocated.
void string_buffer_free(String_Buffer &s);
