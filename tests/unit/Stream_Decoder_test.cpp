// Tests of decoding a stored stream that arrives in pieces: the decoded bytes do not depend on
// where the pieces are cut (inside a size field, inside a block, one byte at a time), and a stream
// that lies (garbage or zero size fields, a block past the stream's end, more bytes than its size,
// a damaged block, a stream cut off) fails or stays unfinished, never decodes to wrong bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/Vesk_Compression.h"
#include "store/Vesk_Stream_Reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Text-like halves around a random middle: blocks that refer back and blocks of plain literals.
Bytes content_of(size_t count) {
    Bytes out(count);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < count; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        bool noise = i > count / 3 && i < 2 * count / 3;
        out[i] = noise ? (uint8_t)x : (uint8_t)("vesk stores assets "[i % 19]);
    }
    return out;
}

Bytes stream_of(const Bytes &content) {
    Vesk_Compressor compressor;
    EXPECT_TRUE(vesk_compressor_alloc(64, 4, &compressor));
    vesk_compressor_reset(&compressor);
    FILE *file = std::tmpfile();
    EXPECT_TRUE(vesk_compress(&compressor, std::span(content.data(), content.size()), file, true, nullptr));
    vesk_compressor_free(&compressor);
    Bytes out((size_t)ftell(file));
    rewind(file);
    EXPECT_EQ(fread(out.data(), 1, out.size(), file), out.size());
    fclose(file);
    return out;
}

struct Outcome {
    bool ok = true;
    bool finished = false;
    Bytes decoded;
};

// Feeds `stream` (announced as `stored_size` bytes) in pieces of `piece` bytes.
Outcome decode_in_pieces(const Bytes &stream, int64_t stored_size, size_t piece) {
    Vesk_Stream_Decoder decoder;
    Outcome o;
    EXPECT_TRUE(vesk_stream_decoder_begin(decoder, 7, stored_size));
    for (size_t at = 0; o.ok && at < stream.size(); at += piece) {
        std::span<const uint8_t> input(stream.data() + at, std::min(piece, stream.size() - at));
        while (o.ok && !input.empty()) {
            std::span<const uint8_t> decoded;
            o.ok = vesk_stream_decoder_next_block(decoder, input, decoded);
            o.decoded.insert(o.decoded.end(), decoded.begin(), decoded.end());
        }
    }
    if (!o.ok) EXPECT_FALSE(decoder.failure.empty());
    o.finished = vesk_stream_decoder_is_finished(decoder);
    vesk_stream_decoder_free(decoder);
    return o;
}

}  // namespace

TEST(Stream_Decoder, DecodesTheSameBytesWhereverThePiecesAreCut) {
    const Bytes content = content_of(5 * 65536 + 1234);
    const Bytes stream = stream_of(content);
    for (size_t piece : {(size_t)1, (size_t)3, (size_t)4, (size_t)5, (size_t)4099, (size_t)65536, stream.size()}) {
        SCOPED_TRACE(piece);
        Outcome o = decode_in_pieces(stream, (int64_t)stream.size(), piece);
        EXPECT_TRUE(o.ok);
        EXPECT_TRUE(o.finished);
        EXPECT_TRUE(o.decoded == content);
    }
    // An empty content has no blocks and is finished at once.
    Outcome empty = decode_in_pieces({}, 0, 1);
    EXPECT_TRUE(empty.ok && empty.finished && empty.decoded.empty());
    // A decoder serves one stream after another.
    Vesk_Stream_Decoder decoder;
    for (int round = 0; round < 2; round++) {
        ASSERT_TRUE(vesk_stream_decoder_begin(decoder, 7, (int64_t)stream.size()));
        std::span<const uint8_t> input(stream);
        Bytes decoded_all;
        while (!input.empty()) {
            std::span<const uint8_t> decoded;
            ASSERT_TRUE(vesk_stream_decoder_next_block(decoder, input, decoded));
            decoded_all.insert(decoded_all.end(), decoded.begin(), decoded.end());
        }
        EXPECT_TRUE(vesk_stream_decoder_is_finished(decoder));
        EXPECT_TRUE(decoded_all == content);
    }
    vesk_stream_decoder_free(decoder);
    vesk_stream_decoder_free(decoder);
}

TEST(Stream_Decoder, AStreamThatLiesFailsOrStaysUnfinished) {
    const Bytes content = content_of(3 * 65536);
    const Bytes stream = stream_of(content);
    int32_t first_block = 0;
    std::memcpy(&first_block, stream.data(), 4);
    struct Case {
        const char *what;
        Bytes bytes;
        int64_t stored_size;
        bool fails;  // else: unfinished without failing
    };
    auto with_size_field = [&](int32_t n) {
        Bytes b = stream;
        std::memcpy(b.data(), &n, 4);
        return b;
    };
    Bytes damaged = stream;
    for (size_t i = 4; i < 4 + (size_t)first_block; i++) damaged[i] = 0xFF;
    const Case cases[] = {
        {"negative size field", with_size_field(-5), (int64_t)stream.size(), true},
        {"zero size field", with_size_field(0), (int64_t)stream.size(), true},
        {"size field past the 1 MiB bound", with_size_field(1 << 20), (int64_t)stream.size(), true},
        {"block past the stream's end", stream, 4 + first_block - 1, true},
        {"more bytes than the stream's size", stream, (int64_t)stream.size() - 1, true},
        {"damaged block", damaged, (int64_t)stream.size(), true},
        {"cut inside a block", Bytes(stream.begin(), stream.begin() + 4 + first_block / 2), (int64_t)stream.size(), false},
        {"cut inside a size field", Bytes(stream.begin(), stream.begin() + 4 + first_block + 2), (int64_t)stream.size(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t piece : {(size_t)1, (size_t)7, c.bytes.size()}) {
            SCOPED_TRACE(piece);
            Outcome o = decode_in_pieces(c.bytes, c.stored_size, piece);
            EXPECT_EQ(o.ok, !c.fails);
            EXPECT_FALSE(o.finished && o.ok && o.decoded != content);
            if (!c.fails) EXPECT_FALSE(o.finished);
        }
    }
}
