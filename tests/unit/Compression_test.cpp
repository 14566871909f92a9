// Tests of the compressed content stream: block cutting, a stream independent of how its input is
// split, decoding with plain liblz4, ring positions, reset between streams, verification, write
// failures, and hostile streams (corrupt, truncated, lying sizes) that must fail without harm.
#include <gtest/gtest.h>

#include <lz4.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Test_Log.h"
#include "base/Vesk_Compression.h"
#include "base/Vesk_Log.h"

namespace {

// The tests allocate with 64, a size in KiB, and 64 * 1024 gives these 65536 bytes. Tests that
// feed or count whole blocks rely on the two agreeing.
constexpr int64_t BLOCK = 65536;
// LZ4 computes the bound as n + n / 255 + 16, so 65536 + 257 + 16 = 65809. It exceeds the block
// size because input without matches grows a little when stored.
constexpr int32_t BOUND = 65809;  // LZ4 compress bound of a 64 KiB block

using Bytes = std::vector<uint8_t>;

// A xorshift step that advances the caller's state in place, so a fixed seed repeats the same
// sequence on each run. A state of zero would stay zero for good, which is why the callers that
// take a seed force the lowest bit on.
uint64_t next_random(uint64_t &state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

Bytes random_bytes(size_t count, uint64_t seed) {
    Bytes out(count);
    // Setting the lowest bit keeps the state from being zero. It also makes an even seed and the
    // odd one after it equal: 50 and 51 give the same bytes.
    uint64_t state = seed | 1;
    for (auto &b : out) b = (uint8_t)next_random(state);
    return out;
}

// Text-like bytes: words from a small vocabulary, so LZ4 finds matches near and far.
Bytes text_bytes(size_t count, uint64_t seed) {
    static const char *words[] = {"asset ", "shelve ", "commit ", "branch ", "texture ", "mesh ", "level_", "042 ", "\n"};
    Bytes out;
    out.reserve(count);
    uint64_t state = seed | 1;
    while (out.size() < count) {
        // The 9 must equal the number of entries in words; a larger value would read past the
        // array.
        const char *w = words[next_random(state) % 9];
        // The last word is cut wherever count is reached, so the result has exactly count bytes.
        for (; *w && out.size() < count; ++w) out.push_back((uint8_t)*w);
    }
    return out;
}

// Half text, then random, then text again: every block kind in one stream.
Bytes mixed_bytes(size_t count, uint64_t seed) {
    // The tail takes whatever the two divisions leave, so the size is always exactly count. For
    // 100000 that is 50000 text, 25000 noise and 25000 text, with the noise lying across the block
    // border at 65536. For 1 both divisions give 0 and the single byte is text.
    Bytes out = text_bytes(count / 2, seed);
    Bytes noise = random_bytes(count / 4, seed + 1);
    out.insert(out.end(), noise.begin(), noise.end());
    Bytes tail = text_bytes(count - out.size(), seed + 2);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Takes the length from the current file position, not from the real end of the file, so the
// position must stand after the last byte written. The caller gets the file back with its position
// moved, and must seek before writing to it again.
Bytes read_all(FILE *file) {
    std::fflush(file);
    long end = std::ftell(file);
    // ftell returns -1 on failure, which becomes an empty result here instead of a huge size.
    Bytes out((size_t)(end > 0 ? end : 0));
    std::rewind(file);
    if (!out.empty()) {
        EXPECT_EQ(std::fread(out.data(), 1, out.size(), file), out.size());
    }
    return out;
}

int32_t get_s32_le(const uint8_t *at) {
    // Each byte is widened to unsigned before the shift, because shifting a high byte by 24 in a
    // signed int would overflow. The bytes FF FF FF FF give -1, which is how a negative size
    // reaches the checks of the readers.
    return (int32_t)((uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24);
}

void put_s32_le(uint8_t *at, int32_t value) {
    // The shifts work on the unsigned value, so negative numbers are stored as their two's
    // complement bytes. 65809 is 0x00010111 and is stored as 11 01 01 00.
    for (int i = 0; i < 4; ++i) at[i] = (uint8_t)((uint32_t)value >> (8 * i));
}

// Where each block's LZ4 bytes lie in a well-formed stream.
struct Block_Place {
    size_t offset;  // of the LZ4 bytes, after the size field
    int32_t size;
};

// Walks only the size fields and decodes nothing. A fault is recorded with EXPECT and then ends
// the loop, since the ASSERT macros cannot be used in a function that returns a value. The caller
// gets the blocks found before the fault.
std::vector<Block_Place> split_blocks(const Bytes &stream) {
    std::vector<Block_Place> blocks;
    size_t at = 0;
    while (at < stream.size()) {
        EXPECT_LE(at + 4, stream.size());
        if (at + 4 > stream.size()) break;
        int32_t n = get_s32_le(stream.data() + at);
        EXPECT_GE(n, 1);
        EXPECT_LE(n, BOUND);
        EXPECT_LE(at + 4 + (size_t)n, stream.size());
        // A size below 1 has to stop the walk: zero would add an empty block, and a negative one
        // would turn into a huge offset in the cast.
        if (n < 1 || at + 4 + (size_t)n > stream.size()) break;
        blocks.push_back({at + 4, n});
        at += 4 + (size_t)n;
    }
    return blocks;
}

// The stream is filled in even when ok is false, and then holds what reached the file before the
// failure.
struct Compressed {
    bool ok = true;
    Bytes stream;
    int64_t total_compressed_bytes = 0;
};

// Feeds `data` in pieces of `piece` bytes (0: all at once), the last piece flagged; with
// `end_alone`, every piece goes unflagged and an empty call carries the end.
Compressed compress_pieces(const Bytes &data, size_t piece, bool end_alone = false,
                           Vesk_Decompressor *verifier = nullptr) {
    Compressed result;
    Vesk_Compressor compressor;
    EXPECT_TRUE(vesk_compressor_alloc(64, 4, &compressor));
    FILE *file = std::tmpfile();
    // Zero must be replaced, or the loop below would never advance. For empty data the value does
    // not matter, because the loop body is not entered.
    if (piece == 0) piece = data.size() ? data.size() : 1;
    for (size_t at = 0; at < data.size() && result.ok; at += piece) {
        size_t count = std::min(piece, data.size() - at);
        // The end flag goes with the piece that reaches the end of the data, so in the normal mode
        // no further call is needed.
        bool last = at + count == data.size();
        result.ok = vesk_compress(&compressor, {data.data() + at, count}, file, last && !end_alone, verifier);
    }
    // Empty data never enters the loop, so its end must be signalled here too. After a failure no
    // more calls are made on the compressor.
    if (result.ok && (end_alone || data.empty())) result.ok = vesk_compress(&compressor, {}, file, true, verifier);
    result.stream = read_all(file);
    // Copied out before the record is freed, since freeing empties it.
    result.total_compressed_bytes = compressor.total_compressed_bytes;
    std::fclose(file);
    vesk_compressor_free(&compressor);
    return result;
}

// Reads a stream the way its readers do: a size field, a size within the bytes left, one block.
// False at the first thing that does not fit; `decoded` holds what was decoded until then.
bool walk_stream(const Bytes &stream, Vesk_Decompressor *decompressor, Bytes *decoded,
                 std::vector<int64_t> *ring_offsets = nullptr) {
    size_t at = 0;
    while (at < stream.size()) {
        // Written as a subtraction because at never exceeds the stream size, so the result cannot
        // wrap. One to three bytes left over are a cut size field.
        if (stream.size() - at < 4) return false;
        int32_t n = get_s32_le(stream.data() + at);
        at += 4;
        // The test for n <= 0 comes first, so the cast sees only positive values. Without the
        // second test a size such as 0x7FFFFFFF would hand the decoder a span reaching far past
        // the stream.
        if (n <= 0 || (size_t)n > stream.size() - at) return false;
        std::span<const uint8_t> view;
        if (!vesk_decompress(decompressor, {stream.data() + at, (size_t)n}, nullptr, &view)) return false;
        // The view always lies inside the ring and holds at most one block.
        const uint8_t *ring = decompressor->ring_buffer.data();
        EXPECT_GE(view.data(), ring);
        EXPECT_LE(view.data() + view.size(), ring + decompressor->ring_buffer.size());
        EXPECT_LE((int64_t)view.size(), decompressor->block_size);
        if (ring_offsets) ring_offsets->push_back(view.data() - ring);
        // The bytes are copied at once because the view points into the ring, and later blocks
        // overwrite that memory when the ring wraps.
        decoded->insert(decoded->end(), view.begin(), view.end());
        at += (size_t)n;
    }
    // Also reached for an empty stream, and for one cut exactly between two blocks, as the format
    // carries no total size. Callers must therefore compare the decoded bytes as well as this
    // result.
    return true;
}

// Decodes with an empty history, so a stream that copies from anything before its own first block
// cannot come out right. On failure decoded keeps the blocks read before the fault.
bool decode_fresh(const Bytes &stream, Bytes *decoded) {
    Vesk_Decompressor decompressor;
    EXPECT_TRUE(vesk_decompressor_alloc(64, 4, &decompressor));
    bool ok = walk_stream(stream, &decompressor, decoded);
    vesk_decompressor_free(&decompressor);
    return ok;
}

}  // namespace

// ---- Stream format ------------------------------------------------------------------------------

TEST(Compression, BlocksAreCutAtEvery64KiBOfInput) {
    struct Case {
        size_t size;
        std::vector<int64_t> decoded_sizes;
    };
    // The expected sizes follow from cutting at 65536: 100000 bytes leave 100000 - 65536 = 34464
    // for the second block, while exact multiples leave no short or empty block at the end.
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {65536, {65536}},
        {65537, {65536, 1}},
        {100000, {65536, 34464}},
        {5 * 65536, {65536, 65536, 65536, 65536, 65536}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        Bytes data = mixed_bytes(c.size, 7);
        Compressed out = compress_pieces(data, 0);
        ASSERT_TRUE(out.ok);

        std::vector<Block_Place> blocks = split_blocks(out.stream);
        int64_t stored = 0;
        // Each block costs its LZ4 bytes plus the 4 bytes of its size field. The sum must match
        // both the file and the compressor's own counter, so the counter includes the size fields.
        for (const Block_Place &b : blocks) stored += 4 + b.size;
        EXPECT_EQ(stored, (int64_t)out.stream.size());
        EXPECT_EQ(out.total_compressed_bytes, (int64_t)out.stream.size());

        Vesk_Decompressor decompressor;
        ASSERT_TRUE(vesk_decompressor_alloc(64, 4, &decompressor));
        std::vector<int64_t> sizes;
        Bytes decoded;
        for (const Block_Place &b : blocks) {
            std::span<const uint8_t> view;
            // One decompressor serves all blocks in order, since each block may copy from those
            // before it.
            ASSERT_TRUE(vesk_decompress(&decompressor, {out.stream.data() + b.offset, (size_t)b.size}, nullptr, &view));
            sizes.push_back((int64_t)view.size());
            decoded.insert(decoded.end(), view.begin(), view.end());
        }
        EXPECT_EQ(sizes, c.decoded_sizes);
        EXPECT_EQ(decoded, data);
        EXPECT_EQ(decompressor.total_decompressed_bytes, (int64_t)c.size);
        vesk_decompressor_free(&decompressor);
    }
}

// The stream from a single call is the reference. Every other way of feeding the same bytes must
// give an identical stream, which holds only if blocks are cut by input position and not by call.
TEST(Compression, SameBytesGiveTheSameStreamHoweverTheInputIsSplit) {
    for (size_t size : {(size_t)100000, (size_t)300001}) {
        SCOPED_TRACE(size);
        Bytes data = mixed_bytes(size, 11);
        Compressed whole = compress_pieces(data, 0);
        ASSERT_TRUE(whole.ok);
        // Division rounded up: (100000 + 65535) / 65536 is 2, and for 300001 bytes it is 5. This
        // makes sure the reference itself has several blocks before anything is compared with it.
        ASSERT_EQ(split_blocks(whole.stream).size(), (size + BLOCK - 1) / BLOCK);

        struct Split {
            size_t piece;
            bool end_alone;
        };
        // The pieces are chosen around the block border. 1400 does not divide 65536, so the 47th
        // piece lies across it with 1136 bytes before and 264 after. 65535 falls one byte short
        // and drifts further with each piece, and 65536 hits the border exactly.
        for (Split split : {Split{1, false}, Split{1400, false}, Split{65536, false}, Split{65535, false},
                            Split{0, true}, Split{1400, true}, Split{65536, true}}) {
            SCOPED_TRACE(testing::Message() << "piece " << split.piece << " end_alone " << split.end_alone);
            Compressed out = compress_pieces(data, split.piece, split.end_alone);
            ASSERT_TRUE(out.ok);
            EXPECT_EQ(out.stream, whole.stream);
            EXPECT_EQ(out.total_compressed_bytes, whole.total_compressed_bytes);
        }
    }
}

TEST(Compression, EmptyCallsWriteNothingUnlessTheyEndACollectedBlock) {
    Vesk_Compressor compressor;
    ASSERT_TRUE(vesk_compressor_alloc(64, 4, &compressor));
    FILE *file = std::tmpfile();
    // Nothing collected: no block, with or without the end.
    EXPECT_TRUE(vesk_compress(&compressor, {}, file, false, nullptr));
    EXPECT_TRUE(vesk_compress(&compressor, {}, file, true, nullptr));
    EXPECT_TRUE(read_all(file).empty());

    // Bytes collected, then the end alone: the tail block is written, not dropped.
    Bytes data = text_bytes(1000, 3);
    // 1000 bytes are far less than a block, so they stay in the compressor and the file must
    // remain empty.
    EXPECT_TRUE(vesk_compress(&compressor, data, file, false, nullptr));
    // read_all rewound the file and measures up to the current position, so without this seek it
    // would report an empty file whatever had been written.
    std::fseek(file, 0, SEEK_END);
    EXPECT_TRUE(read_all(file).empty());
    // Moves back to the end before the next write; C streams also require a seek or flush between
    // reading and writing.
    std::fseek(file, 0, SEEK_END);
    EXPECT_TRUE(vesk_compress(&compressor, {}, file, true, nullptr));
    std::fseek(file, 0, SEEK_END);
    Bytes stream = read_all(file);
    ASSERT_EQ(split_blocks(stream).size(), 1u);
    Bytes decoded;
    EXPECT_TRUE(decode_fresh(stream, &decoded));
    EXPECT_EQ(decoded, data);
    std::fclose(file);
    vesk_compressor_free(&compressor);
}

// Uses no decoder of our own, so a mistake that the compressor and decompressor share would still
// show here.
TEST(Compression, StreamDecodesWithPlainLz4StreamingDecode) {
    // Repeating text across the block borders, so later blocks copy from earlier ones.
    Bytes data = mixed_bytes(5 * BLOCK + 12345, 5);
    Compressed out = compress_pieces(data, 1400);
    ASSERT_TRUE(out.ok);
    std::vector<Block_Place> blocks = split_blocks(out.stream);
    // 5 * 65536 + 12345 bytes make five full blocks and a sixth of 12345.
    ASSERT_EQ(blocks.size(), 6u);

    LZ4_streamDecode_t *lz4 = LZ4_createStreamDecode();
    Bytes decoded(data.size());
    size_t at = 0;
    for (const Block_Place &b : blocks) {
        // The output is one continuous buffer, so the earlier blocks lie directly before the new
        // one, where LZ4 looks for its history. The capacity is at most one block, which also
        // proves that no block decodes to more than 64 KiB; for the last one it is the 12345 bytes
        // left.
        int d = LZ4_decompress_safe_continue(lz4, (const char *)out.stream.data() + b.offset, (char *)decoded.data() + at,
                                             b.size, (int)std::min<size_t>(BLOCK, decoded.size() - at));
        ASSERT_GT(d, 0);
        at += (size_t)d;
    }
    LZ4_freeStreamDecode(lz4);
    EXPECT_EQ(at, data.size());
    EXPECT_EQ(decoded, data);
}

TEST(Compression, BlocksMustBeDecodedFromTheFirst) {
    // The second block repeats the first's text, so it is made of copies from it.
    Bytes data = text_bytes(2 * BLOCK, 9);
    Compressed out = compress_pieces(data, 0);
    ASSERT_TRUE(out.ok);
    std::vector<Block_Place> blocks = split_blocks(out.stream);
    ASSERT_EQ(blocks.size(), 2u);

    Vesk_Decompressor decompressor;
    ASSERT_TRUE(vesk_decompressor_alloc(64, 4, &decompressor));
    std::span<const uint8_t> view;
    bool ok = vesk_decompress(&decompressor, {out.stream.data() + blocks[1].offset, (size_t)blocks[1].size}, nullptr, &view);
    Bytes second(data.begin() + BLOCK, data.end());
    // Both outcomes count as correct: LZ4 may refuse a copy from before the start of the history,
    // or it may decode into other bytes. The view is looked at only when decoding succeeded.
    EXPECT_TRUE(!ok || Bytes(view.begin(), view.end()) != second);
    vesk_decompressor_free(&decompressor);
}

// ---- Rings --------------------------------------------------------------------------------------

TEST(Compression, FiveBlocksWrapBothRingsAndStillDecode) {
    // Period of 3,000 bytes: every block copies from the bytes just before it, across each wrap.
    Bytes period = random_bytes(3000, 21);
    Bytes data(5 * BLOCK);
    // 65536 is not a multiple of 3000, so each block starts at a different point of the period,
    // 2536 bytes further on. A decoder that copies from the wrong place in the ring thus produces
    // visibly wrong bytes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = period[i % period.size()];

    Vesk_Compressor compressor;
    ASSERT_TRUE(vesk_compressor_alloc(64, 4, &compressor));
    FILE *file = std::tmpfile();
    std::vector<int64_t> block_starts;
    for (int i = 0; i < 5; ++i) {
        // Recorded before the call, so entry i is the place where block i is collected.
        block_starts.push_back(compressor.input_offset);
        ASSERT_TRUE(vesk_compress(&compressor, {data.data() + i * BLOCK, (size_t)BLOCK}, file, i == 4, nullptr));
    }
    // The ring holds 4 * 65536 = 262144 bytes, so the first four blocks fill it and the fifth
    // starts again at 0.
    EXPECT_EQ(block_starts, (std::vector<int64_t>{0, 65536, 131072, 196608, 0}));
    Bytes stream = read_all(file);
    std::fclose(file);
    vesk_compressor_free(&compressor);

    Vesk_Decompressor decompressor;
    ASSERT_TRUE(vesk_decompressor_alloc(64, 4, &decompressor));
    Bytes decoded;
    std::vector<int64_t> ring_offsets;
    EXPECT_TRUE(walk_stream(stream, &decompressor, &decoded, &ring_offsets));
    // The decoder returns to 0 for the fourth block, one block earlier than the compressor. The
    // two rings need not be in step, as long as the recent history of each stays intact.
    EXPECT_EQ(ring_offsets, (std::vector<int64_t>{0, 65536, 131072, 0, 65536}));
    EXPECT_EQ(decoded, data);
    vesk_decompressor_free(&decompressor);
}

TEST(Compression, ResetStartsAStreamThatDecodesAlone) {
    Bytes a = text_bytes(150000, 31);
    Bytes b(a.begin(), a.begin() + 70000);  // the same text: without a reset it would copy from a
    Bytes c = mixed_bytes(1, 32);

    Vesk_Compressor compressor;
    ASSERT_TRUE(vesk_compressor_alloc(64, 4, &compressor));
    Vesk_Decompressor verifier;
    ASSERT_TRUE(vesk_decompressor_alloc(64, 4, &verifier));
    // Kept to show that a reset reuses the same memory instead of allocating a new ring.
    const uint8_t *ring = compressor.ring_buffer.data();

    std::vector<Bytes> streams;
    for (const Bytes *file_bytes : {&a, &b, &c}) {
        // The first file uses the compressor fresh from allocation; the later ones need the reset
        // so that they do not copy from the file before.
        if (!streams.empty()) {
            vesk_compressor_reset(&compressor);
            EXPECT_EQ(compressor.input_offset, 0);
            EXPECT_EQ(compressor.total_compressed_bytes, 0);
            EXPECT_EQ(compressor.ring_buffer.data(), ring);
        }
        FILE *file = std::tmpfile();
        // The verifier is not reset between files. That works because a stream started after a
        // reset refers to nothing before itself, so older history in the verifier does no harm.
        ASSERT_TRUE(vesk_compress(&compressor, *file_bytes, file, true, &verifier));
        streams.push_back(read_all(file));
        EXPECT_EQ(compressor.total_compressed_bytes, (int64_t)streams.back().size());
        std::fclose(file);
    }
    // The verifier counts over all three streams, 150000 + 70000 + 1 = 220001 bytes, while the
    // compressor's counter starts again at each reset.
    EXPECT_EQ(verifier.total_decompressed_bytes, (int64_t)(a.size() + b.size() + c.size()));

    // Each stream alone with a fresh decoder, and all three through one decoder.
    Vesk_Decompressor shared;
    ASSERT_TRUE(vesk_decompressor_alloc(64, 4, &shared));
    const Bytes *inputs[] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
        Bytes alone, through_shared;
        EXPECT_TRUE(decode_fresh(streams[i], &alone));
        EXPECT_EQ(alone, *inputs[i]);
        EXPECT_TRUE(walk_stream(streams[i], &shared, &through_shared));
        EXPECT_EQ(through_shared, *inputs[i]);
    }

    // Without the reset, the second stream leans on the first and cannot be read alone.
    FILE *file = std::tmpfile();
    ASSERT_TRUE(vesk_compress(&compressor, a, file, true, nullptr));
    std::fseek(file, 0, SEEK_END);
    // Marks where the second stream starts, so that its blocks can be cut out and decoded without
    // the first.
    long a_end = std::ftell(file);
    ASSERT_TRUE(vesk_compress(&compressor, b, file, true, nullptr));
    Bytes both = read_all(file);
    std::fclose(file);
    Bytes unreset_b(both.begin() + a_end, both.end()), decoded;
    // The fresh decoder lacks the history that b was compressed against, so it must either fail or
    // give other bytes.
    EXPECT_TRUE(!decode_fresh(unreset_b, &decoded) || decoded != b);

    vesk_decompressor_free(&shared);
    vesk_decompressor_free(&verifier);
    vesk_compressor_free(&compressor);
}

// ---- Records ------------------------------------------------------------------------------------

TEST(Compression, AllocChecksItsParameters) {
    struct Case {
        int32_t kb, blocks;
        bool ok;
        // The size after any adjustment by the alloc call, or 0 where the parameters are refused.
        int32_t block_size;
    };
    // 16 KiB is raised to 64 KiB instead of being refused. 3000000 KiB is 3072000000 bytes, more
    // than an int32_t can hold, and two blocks of 1048576 KiB would make a ring of 2 GiB.
    const Case compressor_cases[] = {
        {64, 4, true, 65536}, {16, 4, true, 65536},  // 64 KiB at least
        {128, 2, true, 131072}, {64, 1, true, 65536},   {64, 0, false, 0},
        {64, -1, false, 0},     {3000000, 1, false, 0}, {1048576, 2, false, 0},  // no LZ4 bound; ring over 1 GiB
    };
    for (const Case &c : compressor_cases) {
        SCOPED_TRACE(testing::Message() << "compressor " << c.kb << " x " << c.blocks);
        Vesk_Compressor compressor;
        EXPECT_EQ(vesk_compressor_alloc(c.kb, c.blocks, &compressor), c.ok);
        EXPECT_EQ(compressor.block_size, c.block_size);
        // A refused record must be left empty, so that the compress and free calls below can be
        // made on it as well.
        EXPECT_EQ(compressor.ring_buffer.size(), c.ok ? (size_t)c.block_size * c.blocks : 0u);
        if (c.ok) {
            EXPECT_EQ(compressor.max_compressed_block_size, LZ4_compressBound(c.block_size));
        }
        FILE *file = std::tmpfile();
        Bytes data = text_bytes(100, 1);
        EXPECT_EQ(vesk_compress(&compressor, data, file, true, nullptr), c.ok);
        std::fclose(file);
        vesk_compressor_free(&compressor);
    }
    Vesk_Compressor standard;
    ASSERT_TRUE(vesk_compressor_alloc(64, 4, &standard));
    EXPECT_EQ(standard.max_compressed_block_size, BOUND);
    vesk_compressor_free(&standard);

    // Unlike the compressor, the decompressor keeps 16 KiB blocks as they are. With 64 KiB blocks
    // three are enough and two are not. 2097151 KiB is 2147482624 bytes, which still fits an
    // int32_t, so this case must be refused by a limit and not by overflow of the block size.
    const Case decompressor_cases[] = {
        {64, 4, true, 65536}, {64, 3, true, 65536}, {16, 8, true, 16384}, {64, 2, false, 0},  // would overwrite its dictionary
        {0, 4, false, 0},     {-64, 4, false, 0},   {64, 0, false, 0},    {2097151, 1, false, 0},
    };
    for (const Case &c : decompressor_cases) {
        SCOPED_TRACE(testing::Message() << "decompressor " << c.kb << " x " << c.blocks);
        Vesk_Decompressor decompressor;
        EXPECT_EQ(vesk_decompressor_alloc(c.kb, c.blocks, &decompressor), c.ok);
        EXPECT_EQ(decompressor.block_size, c.block_size);
        EXPECT_EQ(decompressor.ring_buffer.size(), c.ok ? (size_t)c.block_size * c.blocks : 0u);
        vesk_decompressor_free(&decompressor);
    }
}

TEST(Compression, FreeOfANeverAllocatedRecordDoesNothing) {
    Vesk_Compressor compressor;
    Vesk_Decompressor decompressor;
    vesk_compressor_free(&compressor);
    vesk_decompressor_free(&decompressor);
    EXPECT_TRUE(compressor.ring_buffer.empty());
    EXPECT_TRUE(decompressor.ring_buffer.empty());

    // A freed record is empty and refuses work instead of touching freed memory.
    ASSERT_TRUE(vesk_compressor_alloc(64, 4, &compressor));
    ASSERT_TRUE(vesk_decompressor_alloc(64, 4, &decompressor));
    vesk_compressor_free(&compressor);
    // The second call is deliberate: freeing must leave the record in a state where freeing again
    // does nothing.
    vesk_compressor_free(&compressor);
    vesk_decompressor_free(&decompressor);
    vesk_decompressor_free(&decompressor);
    EXPECT_EQ(compressor.block_size, 0);
    EXPECT_EQ(compressor.lz4, nullptr);
    EXPECT_EQ(decompressor.lz4, nullptr);
    FILE *file = std::tmpfile();
    Bytes data = text_bytes(100, 1);
    EXPECT_FALSE(vesk_compress(&compressor, data, file, true, nullptr));
    std::span<const uint8_t> view;
    EXPECT_FALSE(vesk_decompress(&decompressor, data, nullptr, &view));
    EXPECT_TRUE(view.empty());
    std::fclose(file);
}

// ---- Verification and write failures ------------------------------------------------------------

TEST(Compression, VerificationFailsWhenTheBlockDoesNotDecode) {
    vesk_test::Log_Capture log(false);
    Vesk_Compressor compressor;
    ASSERT_TRUE(vesk_compressor_alloc(64, 4, &compressor));
    Vesk_Decompressor too_small;  // 32 KiB blocks cannot hold a 64 KiB block
    // 8 * 32 KiB gives the same ring size as 4 * 64 KiB, so only the block size can make the
    // verification fail.
    ASSERT_TRUE(vesk_decompressor_alloc(32, 8, &too_small));
    FILE *file = std::tmpfile();
    Bytes data = random_bytes(BLOCK, 41);
    // Exactly one block goes in, so one block is written and then checked. The failure is reported
    // after the write, so a caller must discard the file when this returns false.
    EXPECT_FALSE(vesk_compress(&compressor, data, file, true, &too_small));
    EXPECT_EQ(log.texts(Vesk_Log_Level::ERROR), std::vector<std::string>{"Decompress verification failed: Couldn't decompress"});
    EXPECT_EQ(split_blocks(read_all(file)).size(), 1u);  // already written
    std::fclose(file);
    vesk_decompressor_free(&too_small);
    vesk_compressor_free(&compressor);
}

// Reaches the comparison of bytes, as opposed to a decoding error: the verifier can decode the
// block, but its copies come from the wrong history.
TEST(Compression, VerificationFailsWhenTheDecodedBytesDiffer) {
    vesk_test::Log_Capture log(false);
    // The verifier's history holds another stream's 64 KiB where this stream's first block should be.
    Bytes other = random_bytes(BLOCK, 51);
    Compressed other_stream = compress_pieces(other, 0);
    Vesk_Decompressor verifier;
    ASSERT_TRUE(vesk_decompressor_alloc(64, 4, &verifier));
    Bytes decoded;
    ASSERT_TRUE(walk_stream(other_stream.stream, &verifier, &decoded));

    Bytes period = random_bytes(1000, 52);
    Bytes data(2 * BLOCK);
    // With a period of 1000 the second block can be made almost entirely of copies from the first,
    // so its decoded content depends on the history.
    for (size_t i = 0; i < data.size(); ++i) data[i] = period[i % period.size()];
    Vesk_Compressor compressor;
    ASSERT_TRUE(vesk_compressor_alloc(64, 4, &compressor));
    FILE *file = std::tmpfile();
    // Passing no verifier here is the point of the test: the verifier never sees this first block
    // and still holds the other stream's bytes in its place.
    ASSERT_TRUE(vesk_compress(&compressor, {data.data(), (size_t)BLOCK}, file, false, nullptr));
    EXPECT_FALSE(vesk_compress(&compressor, {data.data() + BLOCK, (size_t)BLOCK}, file, true, &verifier));
    // Both sizes are 65536, so a check of the length alone would have missed the difference.
    EXPECT_EQ(log.texts(Vesk_Log_Level::ERROR), std::vector<std::string>{
                             "Decompress verification failed: Decompressed bytes were different from the bytes we "
                             "compressed (original: 65536 bytes, decompressed: 65536 bytes)."});
    std::fclose(file);
    vesk_compressor_free(&compressor);
    vesk_decompressor_free(&verifier);
}

TEST(Compression, FailedWritesReturnFalse) {
    // One full block and one of 10 bytes, so the part with the good file also covers a short last
    // block.
    Bytes data = random_bytes(BLOCK + 10, 61);
    Compressed good = compress_pieces(data, 0);
    ASSERT_TRUE(good.ok);

    // A full disk, unbuffered so the write itself fails.
    FILE *full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // Must come before any other operation on the file. With buffering, a short write such as a
    // size field would seem to succeed and fail only at a later flush.
    std::setvbuf(full, nullptr, _IONBF, 0);

    Vesk_Compressor compressor;
    ASSERT_TRUE(vesk_compressor_alloc(64, 4, &compressor));
    EXPECT_FALSE(vesk_compress(&compressor, data, full, true, nullptr));
    // Bytes count only once they are written, so a failed call leaves the total at 0.
    EXPECT_EQ(compressor.total_compressed_bytes, 0);
    vesk_compressor_free(&compressor);

    Vesk_Decompressor decompressor;
    ASSERT_TRUE(vesk_decompressor_alloc(64, 4, &decompressor));
    std::vector<Block_Place> blocks = split_blocks(good.stream);
    std::span<const uint8_t> view;
    EXPECT_FALSE(vesk_decompress(&decompressor, {good.stream.data() + blocks[0].offset, (size_t)blocks[0].size}, full, &view));
    EXPECT_EQ(view.size(), (size_t)BLOCK);  // decoded, but not written
    // After a failed write the decoder stays where it was, with neither the ring position nor the
    // total moved on, although the view already shows the decoded block.
    EXPECT_EQ(decompressor.ring_buffer_offset, 0);
    EXPECT_EQ(decompressor.total_decompressed_bytes, 0);
    vesk_decompressor_free(&decompressor);
    std::fclose(full);

    // With a good file the decoded bytes are appended.
    ASSERT_TRUE(vesk_decompressor_alloc(64, 4, &decompressor));
    FILE *out = std::tmpfile();
    for (const Block_Place &b : blocks) {
        ASSERT_TRUE(vesk_decompress(&decompressor, {good.stream.data() + b.offset, (size_t)b.size}, out, &view));
    }
    EXPECT_EQ(read_all(out), data);
    std::fclose(out);
    vesk_decompressor_free(&decompressor);
}

// ---- Hostile streams ----------------------------------------------------------------------------

TEST(Compression, CorruptTruncatedOrLyingStreamsAreCaught) {
    // Random bytes in the first block, so every changed byte changes the decoded bytes.
    Bytes data = random_bytes(BLOCK, 71);
    Bytes text = text_bytes(2 * BLOCK + 500, 72);
    data.insert(data.end(), text.begin(), text.end());
    Compressed good = compress_pieces(data, 0);
    ASSERT_TRUE(good.ok);
    std::vector<Block_Place> blocks = split_blocks(good.stream);
    // 65536 random bytes and 131572 of text make 197108 bytes: three full blocks and a last one of
    // 500.
    ASSERT_EQ(blocks.size(), 4u);
    const size_t first_header = 0, second_header = blocks[1].offset - 4;

    struct Case {
        const char *name;
        std::function<void(Bytes &)> change;
    };
    // The returned lambda copies header and value, because it runs after set_size has returned and
    // its parameters are gone.
    auto set_size = [](size_t header, int32_t value) { return [=](Bytes &s) { put_s32_le(s.data() + header, value); }; };
    int32_t n0 = blocks[0].size, n1 = blocks[1].size;
    // The cases fail at different places. Sizes that are zero, negative or larger than the bytes
    // left are stopped in walk_stream, while a flipped byte or a slightly wrong size gets as far
    // as the decoder.
    const Case cases[] = {
        {"flip a byte in the first block", [&](Bytes &s) { s[blocks[0].offset + 1000] ^= 0x40; }},
        {"flip the last byte of the first block", [&](Bytes &s) { s[blocks[0].offset + n0 - 1] ^= 0x01; }},
        {"flip a byte in the second block", [&](Bytes &s) { s[blocks[1].offset + n1 / 2] ^= 0xFF; }},
        {"cut in the last block", [](Bytes &s) { s.resize(s.size() - 1); }},
        {"cut in a size field", [&](Bytes &s) { s.resize(second_header + 2); }},
        {"cut after a size field", [&](Bytes &s) { s.resize(second_header + 4); }},
        {"first size one more", set_size(first_header, n0 + 1)},
        {"first size one less", set_size(first_header, n0 - 1)},
        {"second size larger", set_size(second_header, n1 + 100)},
        {"second size smaller", set_size(second_header, n1 / 2)},
        {"size zero", set_size(first_header, 0)},
        {"size negative", set_size(first_header, -1)},
        {"size past the LZ4 bound", set_size(first_header, BOUND + 1)},
        {"size of 2 GiB", set_size(first_header, 0x7FFFFFFF)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new copy, so that damage does not add up from one case to the
        // next.
        Bytes stream = good.stream;
        c.change(stream);
        Bytes decoded;
        bool ok = decode_fresh(stream, &decoded);
        // Success with other bytes is accepted because raw LZ4 blocks carry no checksum: a flipped
        // literal decodes without an error into a wrong byte. Only damage that goes unnoticed in
        // both the result and the bytes would be a failure.
        EXPECT_TRUE(!ok || decoded != data);
    }
}

TEST(Compression, DecoderRefusesBlocksNoEncoderMakes) {
    Vesk_Decompressor decompressor;
    ASSERT_TRUE(vesk_decompressor_alloc(64, 4, &decompressor));
    Bytes garbage = random_bytes(1 << 20, 81);
    // Empty, and larger than any 64 KiB block compresses to: refused before LZ4 reads a byte.
    for (size_t size : {(size_t)0, (size_t)BOUND + 1, garbage.size()}) {
        SCOPED_TRACE(size);
        std::span<const uint8_t> view;
        EXPECT_FALSE(vesk_decompress(&decompressor, {garbage.data(), size}, nullptr, &view));
        EXPECT_TRUE(view.empty());
    }
    // Refused blocks leave the total unchanged.
    EXPECT_EQ(decompressor.total_decompressed_bytes, 0);
    // One that decodes to more than a block is refused too.
    Bytes big(4 * BLOCK);
    // A period of 50 bytes compresses very well, so four blocks of input pack into far less than
    // BOUND.
    for (size_t i = 0; i < big.size(); ++i) big[i] = (uint8_t)(i % 50);
    Bytes packed((size_t)LZ4_compressBound((int)big.size()));
    int n = LZ4_compress_default((const char *)big.data(), (char *)packed.data(), (int)big.size(), (int)packed.size());
    ASSERT_GT(n, 0);
    // Makes sure the packed block passes the limit on compressed size, so that the refusal below
    // can only come from its decoded size.
    ASSERT_LE(n, BOUND);
    std::span<const uint8_t> view;
    EXPECT_FALSE(vesk_decompress(&decompressor, {packed.data(), (size_t)n}, nullptr, &view));
    EXPECT_TRUE(view.empty());
    vesk_decompressor_free(&decompressor);
}

TEST(Compression, RandomDamageNeverEscapesTheRing) {
    // Bounded: a few hundred damaged copies of one stream; walk_stream checks every view lies in
    // the ring and holds at most one block (a sanitizer build checks the rest).
    Bytes data = mixed_bytes(3 * BLOCK + 777, 91);
    Compressed good = compress_pieces(data, 0);
    ASSERT_TRUE(good.ok);
    // A fixed start makes all 300 rounds the same on each run, so a failure can be repeated.
    uint64_t state = 12345;
    Vesk_Decompressor decompressor;
    for (int round = 0; round < 300; ++round) {
        Bytes stream = good.stream;
        int kind = (int)(next_random(state) % 3);
        if (kind == 0) {
            // The XOR value lies between 1 and 255, so it is never 0 and each step really changes
            // the byte it hits.
            for (int i = 0; i < 3; ++i) stream[next_random(state) % stream.size()] ^= (uint8_t)(1 + next_random(state) % 255);
        } else if (kind == 1) {
            // The new length is between 0 and one less than the old, so at least one byte is lost,
            // and the stream may even become empty.
            stream.resize(next_random(state) % stream.size());
        } else {
            // The largest offset is size - 5, so the four bytes written always fit. They can land
            // on a size field or in the middle of LZ4 data.
            size_t at = next_random(state) % (stream.size() - 4);
            put_s32_le(stream.data() + at, (int32_t)next_random(state));
        }
        ASSERT_TRUE(vesk_decompressor_alloc(64, 4, &decompressor));
        Bytes decoded;
        // The result is ignored on purpose, since damaged data may still decode. What counts are
        // the checks that walk_stream makes on each view.
        walk_stream(stream, &decompressor, &decoded);
        // Each block takes at least the 4 bytes of its size field, and damage never makes the
        // stream longer, so there are at most size / 4 + 1 blocks of 64 KiB each. A stream of 400
        // bytes could thus give no more than 101 blocks.
        EXPECT_LE(decompressor.total_decompressed_bytes, (int64_t)(good.stream.size() / 4 + 1) * BLOCK);
    }
    vesk_decompressor_free(&decompressor);
}
