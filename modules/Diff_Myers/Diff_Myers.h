// Diff_Myers: the line diff behind the diff panel. It splits texts into lines, finds a shortest
// edit script between two line lists with the greedy Myers algorithm (furthest reach per
// diagonal, the whole trace kept for the way back), groups the script into chunks with a few
// lines of context, and rebuilds the new text with one chunk undone, which the panel writes back
// into the user's file.
//
// Nothing here copies line text: lines and edit lines are views into the caller's texts, which
// must outlive them. Memory is bounded: inputs of more than DIFF_MYERS_MAX_LINES lines together,
// or texts that differ by more than DIFF_MYERS_MAX_DIFFERENCES inserted and deleted lines, are
// refused with an error instead of growing the trace without end.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// Both sides together. The script holds at most this many lines.
constexpr int64_t DIFF_MYERS_MAX_LINES = 1 << 20;
// Inserted plus deleted lines. The trace needs about (D + 1)^2 / 2 four-byte values for D
// differences, so this caps it near 34 MB.
constexpr int64_t DIFF_MYERS_MAX_DIFFERENCES = 4096;

enum class Edit_Operation : uint8_t { MATCH = 0, INSERT = 1, DELETE = 2 };

// One line of an edit script. `line` is the old line for DELETE, the new line for MATCH and
// INSERT.
struct Edit_Line {
    int64_t line_index_old = -1;  // -1 for INSERT
    int64_t line_index_new = -1;  // -1 for DELETE
    std::string_view line;
    Edit_Operation op = Edit_Operation::MATCH;
};

// A run of edit lines, in text order, shown and reverted together with its context lines.
// `line_index_new_start` is the number of new lines before the chunk, recorded when the chunks
// are built: a chunk that begins with a DELETE line has no new index of its own.
struct Edit_Chunk {
    std::vector<Edit_Line> lines;
    int64_t line_index_new_start = 0;
};

// The lines of `str`, each up to and including its "\n" (a "\r" before it stays in the line). A
// last line without "\n" ends the list; a text ending in "\n" gets one more, empty, line; an empty
// text has no lines.
std::vector<std::string_view> diff_myers_split_keep_lf(std::string_view str);

// The shortest edit script from old lines `a` to new lines `b`, MATCH lines included, listed from
// the end of the texts to their start (reversed). Within a changed region the deleted old lines
// come before the inserted new lines in text order. False, with an ERROR logged and the script
// empty, when the inputs exceed the limits above.
bool diff_myers(std::span<const std::string_view> a, std::span<const std::string_view> b,
                std::vector<Edit_Line> &reversed_edit_script);

// Groups a script as `diff_myers` returns it into chunks: each change with up to
// `num_match_padding` unchanged lines before and after it (none when 0 or less); changes fewer
// than 2 x padding unchanged lines apart share a chunk. An unchanged script gives no chunk.
std::vector<Edit_Chunk> diff_myers_build_edit_chunks(std::span<const Edit_Line> reversed_edit_script,
                                                     int64_t num_match_padding);

// The new text (`lines`, the new side as split) with `edit_chunk` undone: its deleted lines
// restored, its inserted lines removed, everything else as it is. The text is in temporary
// storage. An empty chunk undoes nothing. False, with an ERROR, when the chunk does not belong to
// these lines (its new lines are not where it says): writing that text back would damage the file.
bool diff_myers_revert_chunk_talloc(std::span<const std::string_view> lines, const Edit_Chunk &edit_chunk,
                                    std::string_view &text);
