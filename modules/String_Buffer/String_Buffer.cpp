// The growable zero-terminated text buffer.
#include "String_Buffer.h"

#include "Debug_Helper.h"

// Sizes here count the zero byte while std::string's own do not, so a five-character text needs an
// allocated of 6; copying reserves only when that is too small.
void string_buffer_reserve(String_Buffer &s, int64_t num_bytes, bool keep_memory) {
    assert_and_break(num_bytes >= 0);
    if (s.allocated >= num_bytes) return;

    std::string fresh;
    // allocated is never negative, so num_bytes is at least 1 here and the subtraction cannot
    // wrap.
    fresh.reserve((size_t)num_bytes - 1);  // the zero byte is std::string's own
    if (keep_memory && !s.str.empty()) fresh.assign(s.str);
    s.str = std::move(fresh);
    s.allocated = num_bytes;
}

void string_buffer_copy(String_Buffer &dst, std::string_view src, int64_t length) {
    if (length < 0 || length > (int64_t)src.size()) length = (int64_t)src.size();
    if (dst.allocated < length + 1) string_buffer_reserve(dst, length + 1, false);
    dst.str.assign(src.data(), (size_t)length);
}

void string_buffer_free(String_Buffer &s) {
    s.str.clear();
    s.str.shrink_to_fit();
    s.allocated = 0;
}
