// The line diff: splitting, edit scripts (checked for shortness against a longest-common-subsequence
// table on random texts), chunk grouping with paddings 0 to 3, reverting single chunks (including
// chunks that begin with a deletion), refusing a stale chunk, and the size limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Diff_Myers.h"
#include "Store_Test_Helpers.h"
#include "base/Vesk_Temporary_Storage.h"

namespace {

using Lines = std::vector<std::string_view>;

// The script in text order, each line as its op letter (=, +, -) and its text.
std::vector<std::string> script_text(const std::vector<Edit_Line> &reversed) {
    std::vector<std::string> out;
    // diff_myers delivers the script from the last line to the first, so walking it backwards
    // gives the order of the text.
    for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) {
        char op = it->op == Edit_Operation::MATCH ? '=' : it->op == Edit_Operation::INSERT ? '+' : '-';
        // The line keeps its own line feed, so a matched "a\n" becomes "=a\n", and the empty line
        // after a final line feed becomes a bare "=".
        out.push_back(op + std::string(it->line));
    }
    return out;
}

// A chunk's ops as letters: M, I, D.
std::string chunk_shape(const Edit_Chunk &chunk) {
    std::string s;
    for (const Edit_Line &l : chunk.lines)
        s += l.op == Edit_Operation::MATCH ? 'M' : l.op == Edit_Operation::INSERT ? 'I' : 'D';
    return s;
}

// No separator goes between the lines: they still carry their line feeds, so joining a split text
// gives it back byte for byte.
std::string join(const Lines &lines) {
    std::string s;
    for (std::string_view l : lines) s += l;
    return s;
}

// Numbered lines "1\n" .. "count\n"; `replace` lines get an "x" added, `remove` ones are left out.
std::string numbered(int count, std::vector<int> replace = {}, std::vector<int> remove = {}) {
    std::string s;
    for (int i = 1; i <= count; i++) {
        if (std::find(remove.begin(), remove.end(), i) != remove.end()) continue;
        s += std::to_string(i);
        if (std::find(replace.begin(), replace.end(), i) != replace.end()) s += "x";
        s += "\n";
    }
    return s;
}

std::vector<Edit_Line> diff_of(const Lines &a, const Lines &b) {
    std::vector<Edit_Line> script;
    // EXPECT rather than ASSERT, since ASSERT cannot leave a function that returns a value. The
    // lines in the result are views, so the strings from which `a` and `b` were split must outlive
    // the script.
    EXPECT_TRUE(diff_myers(a, b, script));
    return script;
}

// Reverts the chunks from the last to the first, splitting the text again after each: the chunks
// before the one reverted keep their place, so the end result must be the old text.
std::string revert_all(const std::string &new_text, const std::vector<Edit_Chunk> &chunks) {
    std::string text = new_text;
    for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
        // `lines` holds views into `text`, so it is made anew in each round; the assignment below
        // invalidates what it points to.
        Lines lines = diff_myers_split_keep_lf(text);
        std::string_view reverted;
        EXPECT_TRUE(diff_myers_revert_chunk_talloc(lines, *it, reverted));
        text = std::string(reverted);
    }
    return text;
}

// What reverting chunk `index` alone must give, built from the script in text order: the old
// side of the lines inside the chunk, the new side everywhere else.
std::string expected_single_revert(const std::vector<Edit_Line> &reversed, const Edit_Chunk &chunk) {
    std::vector<Edit_Line> text_order(reversed.rbegin(), reversed.rend());
    // The operation and both indexes identify a script line. Comparing the text would not do,
    // since the same line may occur many times in one script.
    auto same = [](const Edit_Line &x, const Edit_Line &y) {
        return x.op == y.op && x.line_index_old == y.line_index_old && x.line_index_new == y.line_index_new;
    };
    // The chunk is found by its first line, so it must not be empty. If that line is not in the
    // script, `first` ends at the script's size, the check below fails and no line counts as
    // inside.
    size_t first = 0;
    while (first < text_order.size() && !same(text_order[first], chunk.lines[0])) first++;
    EXPECT_LT(first, text_order.size());
    std::string s;
    for (size_t t = 0; t < text_order.size(); t++) {
        bool inside = t >= first && t < first + chunk.lines.size();
        if (inside) {
            // The chunk must be an unbroken run of the script, line for line from `first` on.
            EXPECT_TRUE(same(text_order[t], chunk.lines[t - first]));
        }
        const Edit_Line &l = text_order[t];
        // Matches belong to both sides. Inside the chunk the deleted lines come back and the
        // inserted ones go; outside it is the other way round. With =a -b +x =c and a chunk of -b
        // +x this gives a, b, c.
        if (l.op == Edit_Operation::MATCH || l.op == (inside ? Edit_Operation::DELETE : Edit_Operation::INSERT))
            s += l.line;
    }
    return s;
}

}  // namespace

// ---- Splitting ----------------------------------------------------------------------------------

TEST(Diff_Myers_Split, KeepsLineFeedsAndEndsWithAnEmptyLineAfterAFinalLineFeed) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    std::string long_line(100, 'q');
    const Case cases[] = {
        {"", {}},
        {"x", {"x"}},
        {"x\n", {"x\n", ""}},
        {"\n", {"\n", ""}},
        {"a\nb", {"a\n", "b"}},
        {"a\n\nb\n", {"a\n", "\n", "b\n", ""}},
        {"a\r\nb\r\n", {"a\r\n", "b\r\n", ""}},
        {"a\rb", {"a\rb"}},
        {long_line + "\n" + long_line, {long_line + "\n", long_line}},
    };
    for (const Case &c : cases) {
        Lines lines = diff_myers_split_keep_lf(c.text);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.lines) << c.text;
        EXPECT_EQ(join(lines), c.text);
        // Views into the text, never copies.
        for (std::string_view l : lines)
            if (!l.empty()) {
                // Empty lines are skipped above: the one after a final line feed may begin at the
                // very end of the text, which this range leaves out.
                EXPECT_TRUE(l.data() >= c.text.data() && l.data() < c.text.data() + c.text.size());
            }
    }
}

// ---- Edit scripts -------------------------------------------------------------------------------

TEST(Diff_Myers_Script, Examples) {
    struct Case {
        std::string old_text, new_text;
        std::vector<std::string> script;  // text order
    };
    // A text with a final line feed has an extra empty last line, which shows up in the scripts.
    // "x\n" splits into "x\n" and "", "x" only into "x", so going from the first to the second
    // deletes two lines and inserts one.
    const Case cases[] = {
        {"", "", {}},
        {"a\nb\n", "a\nb\n", {"=a\n", "=b\n", "="}},
        {"", "a\nb", {"+a\n", "+b"}},
        {"a\nb", "", {"-a\n", "-b"}},
        // A change lists the deleted old lines before the inserted new ones.
        {"a\nb\nc", "a\nx\nc", {"=a\n", "-b\n", "+x\n", "=c"}},
        {"a\nb\nc\nd", "a\nx\ny\nd", {"=a\n", "-b\n", "-c\n", "+x\n", "+y\n", "=d"}},
        // Without a final line feed the last lines differ.
        {"x\n", "x", {"-x\n", "-", "+x"}},
        {"x", "x\n", {"-x", "+x\n", "+"}},
        // CR LF lines are other lines than LF ones.
        {"a\r\nb\r\n", "a\nb\r\n", {"-a\r\n", "+a\n", "=b\r\n", "="}},
        {"a\nb\nc\n", "b\nc\nd\n", {"-a\n", "=b\n", "=c\n", "+d\n", "="}},
    };
    for (const Case &c : cases) {
        Lines a = diff_myers_split_keep_lf(c.old_text);
        Lines b = diff_myers_split_keep_lf(c.new_text);
        std::vector<Edit_Line> script = diff_of(a, b);
        EXPECT_EQ(script_text(script), c.script) << c.old_text << " -> " << c.new_text;
    }
}

// The script runs backwards, so with three lines the first entry has index 2 and the last has
// index 0. The side on which a line does not exist gets index -1.
TEST(Diff_Myers_Script, OneEmptySideGivesOnlyInsertionsOrDeletionsFromTheEnd) {
    std::string text = "a\nb\nc";
    Lines lines = diff_myers_split_keep_lf(text);
    std::vector<Edit_Line> inserts = diff_of({}, lines);
    ASSERT_EQ(inserts.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(inserts[i].op, Edit_Operation::INSERT);
        EXPECT_EQ(inserts[i].line_index_old, -1);
        EXPECT_EQ(inserts[i].line_index_new, (int64_t)(2 - i));
    }
    std::vector<Edit_Line> deletes = diff_of(lines, {});
    ASSERT_EQ(deletes.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(deletes[i].op, Edit_Operation::DELETE);
        EXPECT_EQ(deletes[i].line_index_old, (int64_t)(2 - i));
        EXPECT_EQ(deletes[i].line_index_new, -1);
        EXPECT_EQ(deletes[i].line.data(), lines[2 - i].data());  // the old line itself
    }
}

TEST(Diff_Myers_Script, EqualTextsGiveOnlyMatchesAndNoChunk) {
    std::string text = numbered(30);
    Lines a = diff_myers_split_keep_lf(text);
    // `a` has 31 lines, the 30 numbered ones and the empty one after the last line feed, and each
    // of them must come out as a match with itself.
    std::vector<Edit_Line> script = diff_of(a, a);
    ASSERT_EQ(script.size(), a.size());
    for (const Edit_Line &l : script) {
        EXPECT_EQ(l.op, Edit_Operation::MATCH);
        EXPECT_EQ(l.line_index_old, l.line_index_new);
    }
    // Padding is context around a change; with no change there is nothing to surround, whatever
    // its size.
    for (int64_t padding = -1; padding <= 3; padding++) EXPECT_TRUE(diff_myers_build_edit_chunks(script, padding).empty());
}

// ---- Chunks -------------------------------------------------------------------------------------

TEST(Diff_Myers_Chunks, ShapesForPaddingsZeroToThree) {
    struct Case {
        const char *what;
        std::string old_text, new_text;
        // How many matched lines go with a change on either side, as far as the text has them; a
        // negative value works like 0.
        int64_t padding;
        std::vector<std::string> shapes;
        std::vector<int64_t> new_starts;
    };
    const std::string file = numbered(20);
    const std::string middle = numbered(20, {10});
    const std::string three_apart = numbered(20, {6, 10});
    const std::string four_apart = numbered(20, {6, 11});
    // With the first line gone there is no context before the change, so padding 2 gives "DMM"
    // starting at 0.
    const std::string first_gone = numbered(20, {}, {1});
    const std::string ninth_gone = numbered(20, {}, {9});
    // With padding 2, three matches between two changes are too few for two after the first and
    // two before the second, so the changes share one chunk. Four are just enough: the first chunk
    // covers new indexes 3 to 7 and the second starts at 8, touching but not overlapping. A
    // deletion without padding starts at the index of the new line that follows it. The final M of
    // the last two cases is the empty line after the last line feed.
    const Case cases[] = {
        {"one line changed", file, middle, 0, {"DI"}, {9}},
        {"one line changed", file, middle, 1, {"MDIM"}, {8}},
        {"one line changed", file, middle, 2, {"MMDIMM"}, {7}},
        {"one line changed", file, middle, 3, {"MMMDIMMM"}, {6}},
        {"negative padding", file, middle, -4, {"DI"}, {9}},
        {"3 apart", file, three_apart, 2, {"MMDIMMMDIMM"}, {3}},
        {"4 apart", file, four_apart, 2, {"MMDIMM", "MMDIMM"}, {3, 8}},
        {"3 apart", file, three_apart, 0, {"DI", "DI"}, {5, 9}},
        {"4 apart", file, four_apart, 1, {"MDIM", "MDIM"}, {4, 9}},
        {"first line deleted", file, first_gone, 0, {"D"}, {0}},
        {"first line deleted", file, first_gone, 2, {"DMM"}, {0}},
        {"a line deleted", file, ninth_gone, 0, {"D"}, {8}},
        {"a line deleted", file, ninth_gone, 3, {"MMMDMMM"}, {5}},
        {"line added at the end", file, file + "21\n", 1, {"MIM"}, {19}},
        {"everything new", "a\nb\n", "c\n", 2, {"DDIM"}, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", padding " + std::to_string(c.padding));
        Lines a = diff_myers_split_keep_lf(c.old_text);
        Lines b = diff_myers_split_keep_lf(c.new_text);
        std::vector<Edit_Line> script = diff_of(a, b);
        std::vector<Edit_Chunk> chunks = diff_myers_build_edit_chunks(script, c.padding);
        std::vector<std::string> shapes;
        std::vector<int64_t> starts;
        for (const Edit_Chunk &chunk : chunks) {
            shapes.push_back(chunk_shape(chunk));
            starts.push_back(chunk.line_index_new_start);
        }
        EXPECT_EQ(shapes, c.shapes);
        EXPECT_EQ(starts, c.new_starts);
        for (const Edit_Chunk &chunk : chunks) {
            std::string_view reverted;
            // Each chunk is tried on the unchanged new text, not on the result of the one before,
            // because its start index counts lines of that text.
            ASSERT_TRUE(diff_myers_revert_chunk_talloc(b, chunk, reverted));
            EXPECT_EQ(reverted, expected_single_revert(script, chunk));
            if (chunks.size() == 1) {
                // A lone chunk holds all the changes, so undoing it restores the whole old text.
                EXPECT_EQ(reverted, c.old_text);
            }
        }
        EXPECT_EQ(revert_all(c.new_text, chunks), c.old_text);
    }
    // The reverted texts are views into temporary storage, so the reset has to wait until the last
    // comparison is done.
    vesk_temporary_storage_reset();
}

TEST(Diff_Myers_Revert, ChunkBeginningWithADeletionKeepsTheLinesBeforeIt) {
    // The deleted line has no new index; the chunk still knows it starts after new line 1.
    std::string old_text = "a\nb\nc\nd\n";
    std::string new_text = "a\nc\nx\n";
    Lines a = diff_myers_split_keep_lf(old_text);
    Lines b = diff_myers_split_keep_lf(new_text);
    // The script in text order is =a, -b, =c, -d, +x and the empty last line. That puts the first
    // chunk at new index 1, between a and c, and the second at new index 2.
    std::vector<Edit_Line> script = diff_of(a, b);
    std::vector<Edit_Chunk> chunks = diff_myers_build_edit_chunks(script, 0);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunk_shape(chunks[0]), "D");
    EXPECT_EQ(chunk_shape(chunks[1]), "DI");
    std::string_view reverted;
    ASSERT_TRUE(diff_myers_revert_chunk_talloc(b, chunks[0], reverted));
    EXPECT_EQ(reverted, "a\nb\nc\nx\n");
    // Again applied to `b`, so b stays deleted here and only x turns back into d.
    ASSERT_TRUE(diff_myers_revert_chunk_talloc(b, chunks[1], reverted));
    EXPECT_EQ(reverted, "a\nc\nd\n");
    vesk_temporary_storage_reset();
}

TEST(Diff_Myers_Revert, EmptyChunkUndoesNothingAndAStaleChunkIsRefused) {
    std::string old_text = numbered(10);
    std::string new_text = numbered(10, {5});
    Lines b = diff_myers_split_keep_lf(new_text);
    std::string_view reverted;
    // With no lines to undo, the call succeeds and returns the whole text it was given.
    ASSERT_TRUE(diff_myers_revert_chunk_talloc(b, Edit_Chunk{}, reverted));
    EXPECT_EQ(reverted, new_text);  // never an emptied file

    Lines a = diff_myers_split_keep_lf(old_text);
    std::vector<Edit_Chunk> chunks = diff_myers_build_edit_chunks(diff_of(a, b), 2);
    ASSERT_EQ(chunks.size(), 1u);

    // The file changed after it was compared: the chunk's lines are no longer where it says.
    struct Case {
        const char *what;
        std::string text;
    };
    const Case cases[] = {
        {"line inserted before the chunk", "0\n" + new_text},
        {"chunk's own line edited", numbered(10, {5, 4})},
        {"text cut short", numbered(4)},
        {"empty text", ""},
    };
    for (const Case &c : cases) {
        // A new capture for each case, so that an error logged for an earlier case cannot satisfy
        // the check below.
        store_test::Log_Capture log;
        Lines changed = diff_myers_split_keep_lf(c.text);
        // Filled beforehand, so that an empty result shows that the refusal cleared it.
        reverted = "untouched";
        EXPECT_FALSE(diff_myers_revert_chunk_talloc(changed, chunks[0], reverted)) << c.what;
        EXPECT_TRUE(reverted.empty()) << c.what;
        ASSERT_FALSE(log.lines.empty());
        EXPECT_EQ(log.lines.back().level, Vesk_Log_Level::ERROR);
    }
    Edit_Chunk past_the_end = chunks[0];
    // The lines of the chunk are still right and only its start is wrong. `b` has 11 lines, so 11
    // is the first index past the end; -1 below is just before the first line.
    past_the_end.line_index_new_start = (int64_t)b.size();
    EXPECT_FALSE(diff_myers_revert_chunk_talloc(b, past_the_end, reverted));
    past_the_end.line_index_new_start = -1;
    EXPECT_FALSE(diff_myers_revert_chunk_talloc(b, past_the_end, reverted));
    vesk_temporary_storage_reset();
}

// ---- Random texts -------------------------------------------------------------------------------

// For many random pairs of texts over a few distinct lines (so that they share many): the script
// rebuilds both sides with consistent indexes, is as short as the longest common subsequence
// allows, every change lands in exactly one chunk, each chunk reverted alone restores just its
// lines, and reverting every chunk gives back the old text.
TEST(Diff_Myers_Random, ScriptsAreShortestAndRevertingEveryChunkGivesTheOldText) {
    // The fixed seed gives the same sequence in every run. The values are cut with % instead of a
    // standard distribution, whose results may differ between libraries.
    std::mt19937_64 random(20240611);
    // "a\n" and "a\r\n" differ only in the carriage return, and "\n" adds empty lines.
    const char *pieces[] = {"a\n", "b\n", "c\n", "a\r\n", "\n", "dd\n"};
    auto random_text = [&]() {
        std::string s;
        int count = (int)(random() % 25);
        for (int i = 0; i < count; i++) s += pieces[random() % 6];
        if (random() % 3 == 0) s += "end";  // no final line feed
        return s;
    };
    for (int round = 0; round < 400; round++) {
        std::string old_text = random_text();
        // About a quarter of the rounds compare a text with itself.
        std::string new_text = random() % 4 == 0 ? old_text : random_text();
        SCOPED_TRACE(testing::Message() << "old: " << testing::PrintToString(old_text)
                                        << " new: " << testing::PrintToString(new_text));
        Lines a = diff_myers_split_keep_lf(old_text);
        Lines b = diff_myers_split_keep_lf(new_text);
        std::vector<Edit_Line> script = diff_of(a, b);

        std::string rebuilt_old, rebuilt_new;
        // The next line expected on each side. Together with the rebuilt texts they show that the
        // script goes through both sides from index 0 on without a gap or a repeat.
        int64_t next_old = 0, next_new = 0, edits = 0;
        for (auto it = script.rbegin(); it != script.rend(); ++it) {
            const Edit_Line &l = *it;
            // Matches and deletions use up an old line; matches and insertions, further down, use
            // up a new one.
            if (l.op != Edit_Operation::INSERT) {
                ASSERT_EQ(l.line_index_old, next_old);
                ASSERT_EQ(a[(size_t)next_old++], l.line);
                rebuilt_old += l.line;
            } else {
                ASSERT_EQ(l.line_index_old, -1);
            }
            if (l.op != Edit_Operation::DELETE) {
                ASSERT_EQ(l.line_index_new, next_new);
                ASSERT_EQ(b[(size_t)next_new++], l.line);
                rebuilt_new += l.line;
            } else {
                ASSERT_EQ(l.line_index_new, -1);
            }
            if (l.op != Edit_Operation::MATCH) edits++;
        }
        EXPECT_EQ(rebuilt_old, old_text);
        EXPECT_EQ(rebuilt_new, new_text);

        // lcs[i][j] is the length of the longest common subsequence of a from line i on and b from
        // line j on. The extra row and column stand for an empty rest and stay 0.
        std::vector<std::vector<int64_t>> lcs(a.size() + 1, std::vector<int64_t>(b.size() + 1, 0));
        // Filled from the end because each cell needs its right, lower and diagonal neighbours.
        // Testing before the decrement lets the unsigned index reach 0 without wrapping.
        for (size_t i = a.size(); i-- > 0;)
            for (size_t j = b.size(); j-- > 0;)
                lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
        // Lines outside the common subsequence have to be deleted or inserted, and the common ones
        // count on both sides. For a, b, c against a, x, c it is 3 + 3 - 2 * 2 = 2 edits.
        EXPECT_EQ(edits, (int64_t)(a.size() + b.size()) - 2 * lcs[0][0]);

        for (int64_t padding = 0; padding <= 3; padding++) {
            std::vector<Edit_Chunk> chunks = diff_myers_build_edit_chunks(script, padding);
            int64_t chunked_edits = 0;
            for (const Edit_Chunk &chunk : chunks) {
                // ASSERT, because expected_single_revert reads the chunk's first line.
                ASSERT_FALSE(chunk.lines.empty());
                for (const Edit_Line &l : chunk.lines) chunked_edits += l.op != Edit_Operation::MATCH;
                std::string_view reverted;
                ASSERT_TRUE(diff_myers_revert_chunk_talloc(b, chunk, reverted));
                EXPECT_EQ(reverted, expected_single_revert(script, chunk));
            }
            // An equal sum means that merging and padding neither lose a change nor put it into
            // two chunks.
            EXPECT_EQ(chunked_edits, edits);
            EXPECT_EQ(revert_all(new_text, chunks), old_text) << "padding " << padding;
        }
        // Reset once per round, so that the reverted texts of 400 rounds do not pile up.
        vesk_temporary_storage_reset();
    }
}

// ---- Limits -------------------------------------------------------------------------------------

TEST(Diff_Myers_Limits, TooManyLinesAreRefusedBeforeAnyWork) {
    store_test::Log_Capture log;
    Lines many((size_t)DIFF_MYERS_MAX_LINES, "same\n");
    // The limit counts both sides together, so this single line takes the sum one past it.
    Lines one = {"other\n"};
    // Starts with an entry, so that the empty script below shows that a refusal clears it.
    std::vector<Edit_Line> script = {Edit_Line{}};
    EXPECT_FALSE(diff_myers(many, one, script));
    EXPECT_TRUE(script.empty());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, Vesk_Log_Level::ERROR);

    // Exactly at the limit is taken (equal sides: one long run of matches).
    Lines half((size_t)DIFF_MYERS_MAX_LINES / 2, "same\n");
    EXPECT_TRUE(diff_myers(half, half, script));
    EXPECT_EQ(script.size(), half.size());
}

TEST(Diff_Myers_Limits, TooManyDifferencesAreRefused) {
    // Sides without a common line differ by every line: n + m differences.
    std::vector<std::string> old_storage, new_storage;
    for (int64_t i = 0; i < DIFF_MYERS_MAX_DIFFERENCES; i++) {
        old_storage.push_back("old " + std::to_string(i) + "\n");
        new_storage.push_back("new " + std::to_string(i) + "\n");
    }
    // The lines are views into the two storage vectors, which therefore must not grow from here
    // on: moving the strings would leave the views dangling.
    Lines a(old_storage.begin(), old_storage.end());
    Lines b(new_storage.begin(), new_storage.end());
    Lines half_a(a.begin(), a.begin() + DIFF_MYERS_MAX_DIFFERENCES / 2);
    Lines half_b(b.begin(), b.begin() + DIFF_MYERS_MAX_DIFFERENCES / 2);

    std::vector<Edit_Line> script;
    // Half the limit on each side with no line in common makes exactly the limit, and the script
    // holds one entry per difference.
    EXPECT_TRUE(diff_myers(half_a, half_b, script));  // exactly the limit
    EXPECT_EQ((int64_t)script.size(), DIFF_MYERS_MAX_DIFFERENCES);

    // The last new line is not yet in `half_b`, so this adds one difference and goes past the
    // limit by one.
    half_b.push_back(b.back());
    store_test::Log_Capture log;
    EXPECT_FALSE(diff_myers(half_a, half_b, script));
    EXPECT_TRUE(script.empty());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, Vesk_Log_Level::ERROR);

    // Shared lines do not count: a long common text with a few changes is fine.
    Lines long_a(a.begin(), a.end());
    Lines long_b = long_a;
    // The changed line counts as one deletion and one insertion, and the 100 lines appended below
    // as insertions: 102 differences in all, however long the common part is.
    long_b[10] = "changed\n";
    long_b.insert(long_b.end(), b.begin(), b.begin() + 100);
    EXPECT_TRUE(diff_myers(long_a, long_b, script));
}
