// The line diff: splitting, the greedy Myers search with its way back, chunk grouping and the
// revert of one chunk.
#include "Diff_Myers.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/Vesk_Log.h"
#include "base/Vesk_Temporary_Storage.h"

// =================================================================================================
// Splitting
// =================================================================================================

std::vector<std::string_view> diff_myers_split_keep_lf(std::string_view str) {
    std::vector<std::string_view> lines;
    lines.reserve(str.size() / 70 + 8);
    const char *data = str.data();
    size_t start = 0;
    while (start < str.size()) {
        // memchr scans many bytes at a time.
        const void *lf = std::memchr(data + start, '\n', str.size() - start);
        if (!lf) {
            lines.push_back(str.substr(start));
            return lines;
        }
        size_t end = (size_t)((const char *)lf - data) + 1;
        lines.push_back(str.substr(start, end - start));
        start = end;
    }
    if (!str.empty()) lines.push_back(str.substr(str.size()));  // the text ended with "\n"
    return lines;
}

// =================================================================================================
// Diffing
// =================================================================================================
// V[k] is the furthest x reached on diagonal k (x - y = k). The way back from step d reads only
// diagonals of the other parity than d between -d - 1 and d + 1 (before step d only -d + 1 to
// d - 1 have been reached; the outer two read as 0), so the trace keeps, per step, just those
// d + 2 values: about (D + 1)^2 / 2 for D steps instead of a whole copy of V per step.

namespace {

struct Diff_Trace {
    // steps[d][(k + d + 1) / 2] is V[k] as it was before step d; written whole, never zero-filled.
    std::vector<std::unique_ptr<int32_t[]>> steps;
};

// Byte-equal lines; the size first, as most differing lines differ in size.
inline bool lines_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

int64_t diff_trace_get(const Diff_Trace &trace, int64_t d, int64_t k) {
    if (k < -d - 1 || k > d + 1 || ((k + d + 1) & 1)) return 0;
    return trace.steps[(size_t)d][(size_t)((k + d + 1) / 2)];
}

}  // namespace

bool diff_myers(std::span<const std::string_view> a, std::span<const std::string_view> b,
                std::vector<Edit_Line> &reversed_edit_script) {
    reversed_edit_script.clear();
    int64_t n = (int64_t)a.size();
    int64_t m = (int64_t)b.size();
    if (n + m > DIFF_MYERS_MAX_LINES) {
        vesk_log(Vesk_Log_Level::ERROR, "Can't diff % lines against % lines: the line diff takes at most % lines", n, m,
                 DIFF_MYERS_MAX_LINES);
        return false;
    }
    if (n == 0 && m == 0) return true;

    // Diagonals run from -(d + 1) to d + 1 for the steps that may run; `v[k]` is V[k].
    int64_t max = n + m;
    int64_t max_steps = std::min(max, DIFF_MYERS_MAX_DIFFERENCES);
    std::vector<int64_t> v_storage((size_t)(2 * max_steps + 3), 0);
    int64_t *v = v_storage.data() + max_steps + 1;
    const std::string_view *old_lines = a.data();
    const std::string_view *new_lines = b.data();
    Diff_Trace trace;

    int64_t final_d = -1;
    for (int64_t d = 0; d <= max && final_d < 0; d++) {
        if (d > max_steps) {
            vesk_log(Vesk_Log_Level::ERROR,
                     "Can't diff % lines against % lines: they differ by more than % lines, the most the line diff takes",
                     n, m, DIFF_MYERS_MAX_DIFFERENCES);
            return false;
        }
        int32_t *w = trace.steps.emplace_back(std::make_unique_for_overwrite<int32_t[]>((size_t)(d + 2))).get();
        for (int64_t k = -d - 1; k <= d + 1; k += 2) *w++ = (int32_t)v[k];

        for (int64_t k = -d; k <= d; k += 2) {
            int64_t x;
            if (k == -d || (k != d && v[k - 1] < v[k + 1])) {
                x = v[k + 1];  // down: an insertion
            } else {
                x = v[k - 1] + 1;  // right: a deletion
            }
            int64_t y = x - k;
            while (x < n && y < m && lines_equal(old_lines[x], new_lines[y])) {
                x++;
                y++;
            }
            v[k] = x;
            if (x >= n && y >= m) {
                final_d = d;
                break;
            }
        }
    }

    reversed_edit_script.reserve((size_t)max);
    int64_t x = n;
    int64_t y = m;
    for (int64_t d = final_d; d >= 0; d--) {
        int64_t k = x - y;
        int64_t prev_k;
        if (k == -d || (k != d && diff_trace_get(trace, d, k - 1) < diff_trace_get(trace, d, k + 1))) {
            prev_k = k + 1;
        } else {
            prev_k = k - 1;
        }
        int64_t prev_x = diff_trace_get(trace, d, prev_k);
        int64_t prev_y = prev_x - prev_k;
        while (x > prev_x && y > prev_y) {
            reversed_edit_script.push_back({x - 1, y - 1, b[(size_t)(y - 1)], Edit_Operation::MATCH});
            x--;
            y--;
        }
        if (x > prev_x) {
            reversed_edit_script.push_back({x - 1, -1, a[(size_t)(x - 1)], Edit_Operation::DELETE});
            x--;
        } else if (y > prev_y) {
            if (y > 0) reversed_edit_script.push_back({-1, y - 1, b[(size_t)(y - 1)], Edit_Operation::INSERT});
            y--;
        }
    }
    return true;
}

// =================================================================================================
// Chunks
// =================================================================================================

std::vector<Edit_Chunk> diff_myers_build_edit_chunks(std::span<const Edit_Line> reversed_edit_script,
                                                     int64_t num_match_padding) {
    std::vector<Edit_Chunk> chunks;
    int64_t total = (int64_t)reversed_edit_script.size();
    // A padding beyond the script's length behaves like the length (and 2 x padding cannot wrap).
    int64_t padding = std::clamp<int64_t>(num_match_padding, 0, total);

    // Text order is the script read backwards.
    auto line_at = [&](int64_t t) -> const Edit_Line & { return reversed_edit_script[(size_t)(total - 1 - t)]; };
    auto close_chunk = [&](int64_t first, int64_t last, int64_t new_start) {
        Edit_Chunk &chunk = chunks.emplace_back();
        chunk.line_index_new_start = new_start;
        chunk.lines.reserve((size_t)(last - first + 1));
        for (int64_t t = first; t <= last; t++) chunk.lines.push_back(line_at(t));
    };

    int64_t matches_since_change = 0;
    int64_t new_lines_before = 0;  // MATCH and INSERT lines before position t
    bool in_chunk = false;
    int64_t chunk_first = 0;
    int64_t chunk_new_start = 0;
    for (int64_t t = 0; t < total; t++) {
        const Edit_Line &line = line_at(t);
        if (line.op == Edit_Operation::MATCH) {
            matches_since_change++;
            if (in_chunk && num_match_padding <= 0) {
                close_chunk(chunk_first, t - 1, chunk_new_start);
                in_chunk = false;
            } else if (in_chunk && matches_since_change == 2 * padding) {
                close_chunk(chunk_first, t - padding, chunk_new_start);
                in_chunk = false;
            }
        } else {
            if (!in_chunk) {
                // The leading context is unchanged lines, so each is one new line.
                int64_t lead = std::min(matches_since_change, padding);
                chunk_first = t - lead;
                chunk_new_start = new_lines_before - lead;
                in_chunk = true;
            }
            matches_since_change = 0;
        }
        if (line.op != Edit_Operation::DELETE) new_lines_before++;
    }
    if (in_chunk) close_chunk(chunk_first, total - 1, chunk_new_start);
    return chunks;
}

// =================================================================================================
// Reverting one chunk
// =================================================================================================

bool diff_myers_revert_chunk_talloc(std::span<const std::string_view> lines, const Edit_Chunk &edit_chunk,
                                    std::string_view &text) {
    text = {};
    int64_t num_lines = (int64_t)lines.size();
    int64_t start = edit_chunk.line_index_new_start;

    // The new lines the chunk covers must be the ones at its place in `lines`.
    int64_t covered = 0;
    bool fits = start >= 0 && start <= num_lines;
    for (const Edit_Line &line : edit_chunk.lines) {
        if (!fits) break;
        if (line.op == Edit_Operation::DELETE) continue;
        fits = start + covered < num_lines && lines[(size_t)(start + covered)] == line.line;
        covered++;
    }
    if (!fits) {
        vesk_log(Vesk_Log_Level::ERROR, "Can't revert the chunk at line %: the text changed since it was compared",
                 start + 1);
        return false;
    }

    int64_t size = 0;
    for (int64_t i = 0; i < start; i++) size += (int64_t)lines[(size_t)i].size();
    for (const Edit_Line &line : edit_chunk.lines)
        if (line.op != Edit_Operation::INSERT) size += (int64_t)line.line.size();
    for (int64_t i = start + covered; i < num_lines; i++) size += (int64_t)lines[(size_t)i].size();

    char *out = (char *)vesk_talloc(size);
    int64_t used = 0;
    auto append = [&](std::string_view s) {
        if (s.empty()) return;
        std::memcpy(out + used, s.data(), s.size());
        used += (int64_t)s.size();
    };
    for (int64_t i = 0; i < start; i++) append(lines[(size_t)i]);
    for (const Edit_Line &line : edit_chunk.lines)
        if (line.op != Edit_Operation::INSERT) append(line.line);
    for (int64_t i = start + covered; i < num_lines; i++) append(lines[(size_t)i]);
    text = std::string_view(out, (size_t)used);
    return true;
}
