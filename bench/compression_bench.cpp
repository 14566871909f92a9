// Throughput of the compressed content stream against liblz4 called directly.
//
// A mixed corpus is made in memory (incompressible random bytes, text, structured binary records),
// cut into files of 4 KiB to 8 MiB. Each pass runs through our encoder or decoder and, in the same
// run, through the same LZ4 calls made directly, at the same level and with the same 64 KiB blocks:
//   compress L9        every file a new stream at level 9 (ours: a new encoder per file, as for the
//                      first file of a shelve; direct: one HC state reset to level 9 per file)
//   compress L1        every file a new stream after a reset, at level 1 (the other files of a shelve)
//   compress L1+verify the same, each block decoded again at once and compared (the server's upload)
//   decompress         the L1 streams decoded block by block into a 256 KiB ring
// Ours takes its input in upload-sized pieces of 65,000 bytes and copies it into its ring; the
// direct calls compress each file in place. Both write to the same kind of in-memory file. Every
// pass reports MB/s (10^6 bytes of uncompressed content per second, best of the repeats) for both
// and the ratio ours/direct. The outputs are checked to decode to the corpus after the timings.
//
// Usage: vesk_bench_compression [corpus MiB (default 256)] [repeats (default 3)]
#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <time.h>

#include "base/Vesk_Compression.h"

namespace {

constexpr int BLOCK = 65536;
constexpr int RING_BLOCKS = 4;
constexpr size_t UPLOAD_PIECE = 65000;

// ---- Corpus -------------------------------------------------------------------------------------

uint64_t next_random(uint64_t &state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

void fill_random(uint8_t *out, size_t count, uint64_t &state) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t v = next_random(state);
        std::memcpy(out + i, &v, 8);
    }
    for (; i < count; ++i) out[i] = (uint8_t)next_random(state);
}

// Lines of words from a vocabulary of 512 made-up words, with numbers now and then.
void fill_text(uint8_t *out, size_t count, uint64_t &state) {
    static std::vector<std::string> words;
    if (words.empty()) {
        uint64_t s = 0x51ED5EED;
        for (int i = 0; i < 512; ++i) {
            std::string w;
            int len = 2 + (int)(next_random(s) % 9);
            for (int k = 0; k < len; ++k) w.push_back((char)('a' + next_random(s) % 26));
            words.push_back(w);
        }
    }
    size_t at = 0;
    while (at < count) {
        uint64_t r = next_random(state);
        std::string piece = words[r % words.size()];
        if ((r >> 20) % 11 == 0) piece += std::to_string((r >> 32) % 100000);
        piece.push_back((r >> 40) % 13 == 0 ? '\n' : ' ');
        size_t n = std::min(piece.size(), count - at);
        std::memcpy(out + at, piece.data(), n);
        at += n;
    }
}

// 32-byte records as a game asset might hold them: ids counting up, smooth positions, few flags.
void fill_structured(uint8_t *out, size_t count, uint64_t &state) {
    struct Record {
        uint32_t id;
        float x, y, z;
        uint16_t flags, material;
        uint32_t parent;
        uint64_t checksum;
    };
    static_assert(sizeof(Record) == 32);
    float x = 0, y = 0, z = 0;
    uint32_t id = (uint32_t)next_random(state);
    for (size_t at = 0; at < count; at += sizeof(Record)) {
        uint64_t r = next_random(state);
        x += (float)((r & 0xFF) - 128) / 256.0f;
        y += 0.25f;
        z = (float)((r >> 8) % 16);
        Record rec{id++, x, y, z, (uint16_t)(1u << ((r >> 16) % 4)), (uint16_t)((r >> 20) % 8), id / 64,
                   (r >> 24) % 5 == 0 ? r : 0};
        std::memcpy(out + at, &rec, std::min(sizeof rec, count - at));
    }
}

struct Corpus {
    std::vector<uint8_t> bytes;
    std::vector<std::span<const uint8_t>> files;
    int64_t kind_bytes[3] = {};
};

Corpus corpus_make(int64_t total_bytes) {
    Corpus corpus;
    corpus.bytes.resize((size_t)total_bytes);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    size_t at = 0;
    while (at < corpus.bytes.size()) {
        // The kind with the fewest bytes so far, so the three kinds share the corpus evenly.
        int kind = (int)(std::min_element(corpus.kind_bytes, corpus.kind_bytes + 3) - corpus.kind_bytes);
        // Log-uniform between 4 KiB and 8 MiB.
        double exponent = 12.0 + (double)(next_random(state) % 1000) / 1000.0 * 11.0;
        size_t size = std::min((size_t)std::exp2(exponent), corpus.bytes.size() - at);
        uint8_t *out = corpus.bytes.data() + at;
        if (kind == 0) fill_random(out, size, state);
        if (kind == 1) fill_text(out, size, state);
        if (kind == 2) fill_structured(out, size, state);
        corpus.files.push_back({out, size});
        corpus.kind_bytes[kind] += (int64_t)size;
        at += size;
    }
    return corpus;
}

// ---- Sink: an in-memory file, unbuffered so every write lands at once ---------------------------

struct Sink {
    std::vector<uint8_t> bytes;
    FILE *file = nullptr;
};

void sink_open(Sink *sink, size_t capacity) {
    if (sink->bytes.size() < capacity) sink->bytes.resize(capacity);
    sink->file = fmemopen(sink->bytes.data(), sink->bytes.size(), "wb");
    if (!sink->file) {
        std::fprintf(stderr, "fmemopen failed\n");
        std::exit(1);
    }
    std::setvbuf(sink->file, nullptr, _IONBF, 0);
}

size_t sink_close(Sink *sink) {
    long used = std::ftell(sink->file);
    std::fclose(sink->file);
    sink->file = nullptr;
    return (size_t)used;
}

// ---- Passes, one file at a time -----------------------------------------------------------------

enum class Pass { COMPRESS_L9, COMPRESS_L1, COMPRESS_L1_VERIFY, DECOMPRESS };

bool fail(const char *what) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    return false;
}

int32_t get_s32_le(const uint8_t *at) {
    int32_t v;
    std::memcpy(&v, at, 4);  // little-endian machine
    return v;
}

struct Ours {
    Vesk_Compressor compressor;
    Vesk_Decompressor verifier;
    Vesk_Decompressor decoder;
    Sink sink;
};

struct Direct {
    LZ4_streamHC_t *hc = LZ4_createStreamHC();
    LZ4_streamDecode_t *verify_decode = LZ4_createStreamDecode();
    LZ4_streamDecode_t *decode = LZ4_createStreamDecode();
    std::vector<uint8_t> out = std::vector<uint8_t>(4 + (size_t)LZ4_compressBound(BLOCK));
    // Decoded blocks, in rings with the same wrap rule as ours.
    std::vector<uint8_t> verify_ring = std::vector<uint8_t>((size_t)BLOCK * RING_BLOCKS);
    std::vector<uint8_t> ring = std::vector<uint8_t>((size_t)BLOCK * RING_BLOCKS);
    int verify_ring_offset = 0;
    int ring_offset = 0;
    Sink sink;
};

int ring_next(int offset, int decoded, size_t ring_size) {
    int next = offset + decoded;
    return next < (int)ring_size - BLOCK ? next : 0;
}

// One file as one stream, fed in upload-sized pieces.
bool ours_compress_file(Ours *ours, Pass pass, std::span<const uint8_t> file) {
    if (pass == Pass::COMPRESS_L9) {
        if (!vesk_compressor_alloc(64, RING_BLOCKS, &ours->compressor)) return fail("alloc");
    } else {
        vesk_compressor_reset(&ours->compressor);
    }
    Vesk_Decompressor *verify = pass == Pass::COMPRESS_L1_VERIFY ? &ours->verifier : nullptr;
    for (size_t at = 0; at < file.size(); at += UPLOAD_PIECE) {
        size_t n = std::min(UPLOAD_PIECE, file.size() - at);
        if (!vesk_compress(&ours->compressor, file.subspan(at, n), ours->sink.file, at + n == file.size(), verify)) {
            return fail("vesk_compress");
        }
    }
    return true;
}

// One file as one stream, compressed in place block by block.
bool direct_compress_file(Direct *direct, Pass pass, std::span<const uint8_t> file) {
    LZ4_resetStreamHC_fast(direct->hc, pass == Pass::COMPRESS_L9 ? 9 : 1);
    int bound = LZ4_compressBound(BLOCK);
    for (size_t at = 0; at < file.size(); at += BLOCK) {
        int count = (int)std::min((size_t)BLOCK, file.size() - at);
        const char *block = (const char *)file.data() + at;
        int n = LZ4_compress_HC_continue(direct->hc, block, (char *)direct->out.data() + 4, count, bound);
        if (n <= 0) return fail("LZ4_compress_HC_continue");
        std::memcpy(direct->out.data(), &n, 4);
        if (std::fwrite(direct->out.data(), 1, (size_t)n + 4, direct->sink.file) != (size_t)n + 4) return fail("fwrite");
        if (pass == Pass::COMPRESS_L1_VERIFY) {
            char *dst = (char *)direct->verify_ring.data() + direct->verify_ring_offset;
            int d = LZ4_decompress_safe_continue(direct->verify_decode, (const char *)direct->out.data() + 4, dst, n, BLOCK);
            if (d != count || std::memcmp(dst, block, (size_t)count) != 0) return fail("direct verify");
            direct->verify_ring_offset = ring_next(direct->verify_ring_offset, d, direct->verify_ring.size());
        }
    }
    return true;
}

bool ours_decompress_stream(Ours *ours, std::span<const uint8_t> stream, uint64_t *sum) {
    for (size_t at = 0; at < stream.size();) {
        int32_t n = get_s32_le(stream.data() + at);
        std::span<const uint8_t> view;
        if (!vesk_decompress(&ours->decoder, stream.subspan(at + 4, (size_t)n), nullptr, &view)) {
            return fail("vesk_decompress");
        }
        *sum += view.size() + view[0];
        at += 4 + (size_t)n;
    }
    return true;
}

bool direct_decompress_stream(Direct *direct, std::span<const uint8_t> stream, uint64_t *sum) {
    for (size_t at = 0; at < stream.size();) {
        int32_t n = get_s32_le(stream.data() + at);
        char *dst = (char *)direct->ring.data() + direct->ring_offset;
        int d = LZ4_decompress_safe_continue(direct->decode, (const char *)stream.data() + at + 4, dst, n, BLOCK);
        if (d <= 0) return fail("LZ4_decompress_safe_continue");
        *sum += (uint64_t)d + (uint8_t)dst[0];
        direct->ring_offset = ring_next(direct->ring_offset, d, direct->ring.size());
        at += 4 + (size_t)n;
    }
    return true;
}

// Decodes the streams (one per file, back to back) with a fresh decoder each, through our decoder
// for ours and plain liblz4 for the direct output, and compares them with the corpus.
bool check_streams(const Corpus &corpus, const Sink &sink, size_t size, bool ours,
                   std::vector<std::span<const uint8_t>> *streams) {
    streams->clear();
    std::vector<uint8_t> decoded((size_t)BLOCK);
    size_t at = 0;
    for (std::span<const uint8_t> file : corpus.files) {
        size_t stream_start = at;
        Vesk_Decompressor decompressor;
        if (!vesk_decompressor_alloc(64, RING_BLOCKS, &decompressor)) return fail("alloc");
        LZ4_streamDecode_t *lz4 = LZ4_createStreamDecode();
        std::vector<uint8_t> whole(file.size());
        size_t done = 0;
        while (done < file.size()) {
            if (at + 4 > size) return fail("stream too short");
            int32_t n = get_s32_le(sink.bytes.data() + at);
            if (n <= 0 || at + 4 + (size_t)n > size) return fail("bad block size");
            const uint8_t *block = sink.bytes.data() + at + 4;
            std::span<const uint8_t> view;
            if (ours) {
                if (!vesk_decompress(&decompressor, {block, (size_t)n}, nullptr, &view)) return fail("stream does not decode");
            } else {
                int d = LZ4_decompress_safe_continue(lz4, (const char *)block, (char *)whole.data() + done, n,
                                                     (int)std::min((size_t)BLOCK, file.size() - done));
                if (d <= 0) return fail("stream does not decode");
                view = {whole.data() + done, (size_t)d};
            }
            if (done + view.size() > file.size() || std::memcmp(view.data(), file.data() + done, view.size()) != 0) {
                return fail("stream decodes to other bytes");
            }
            done += view.size();
            at += 4 + (size_t)n;
        }
        LZ4_freeStreamDecode(lz4);
        vesk_decompressor_free(&decompressor);
        streams->push_back({sink.bytes.data() + stream_start, at - stream_start});
    }
    return at == size || fail("stream longer than its files");
}

// The thread's CPU time: on a machine shared with other work, time spent waiting for a core does not
// count against either side. Single-threaded and without I/O, it equals wall time on an idle machine.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

}  // namespace

int main(int argc, char **argv) {
    int64_t mib = argc > 1 ? std::atoll(argv[1]) : 256;
    int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    if (mib < 1 || repeats < 1) {
        std::fprintf(stderr, "usage: %s [corpus MiB >= 1] [repeats >= 1]\n", argv[0]);
        return 2;
    }
    Corpus corpus = corpus_make(mib << 20);
    double total = (double)corpus.bytes.size();
    std::printf("corpus: %lld MiB in %zu files (random %.0f%%, text %.0f%%, structured %.0f%%); "
                "per file the best of %d runs\n",
                (long long)mib, corpus.files.size(), 100.0 * corpus.kind_bytes[0] / total,
                100.0 * corpus.kind_bytes[1] / total, 100.0 * corpus.kind_bytes[2] / total, repeats);

    size_t capacity = corpus.bytes.size() + corpus.bytes.size() / 255 + corpus.files.size() * 64 + (1 << 20);
    Ours ours;
    Direct direct;
    if (!vesk_compressor_alloc(64, RING_BLOCKS, &ours.compressor) ||
        !vesk_decompressor_alloc(64, RING_BLOCKS, &ours.verifier) ||
        !vesk_decompressor_alloc(64, RING_BLOCKS, &ours.decoder)) {
        return 1;
    }

    const struct {
        Pass pass;
        const char *name;
    } passes[] = {{Pass::COMPRESS_L9, "compress L9"},
                  {Pass::COMPRESS_L1, "compress L1"},
                  {Pass::COMPRESS_L1_VERIFY, "compress L1+verify"},
                  {Pass::DECOMPRESS, "decompress"}};
    std::printf("%-20s %12s %12s %12s %14s %14s\n", "pass", "ours MB/s", "direct MB/s", "ours/direct", "ours bytes",
                "direct bytes");

    // Our level-1 streams, one per file: the input of the decompress pass, for both sides.
    Sink l1;
    std::vector<std::span<const uint8_t>> l1_streams;
    size_t l1_size = 0;
    uint64_t sum = 0;
    for (const auto &p : passes) {
        size_t count = corpus.files.size();
        std::vector<double> best_ours(count, 1e300), best_direct(count, 1e300);
        size_t ours_size = l1_size, direct_size = l1_size;
        for (int r = 0; r < repeats; ++r) {
            bool compress = p.pass != Pass::DECOMPRESS;
            if (compress) {
                sink_open(&ours.sink, capacity);
                sink_open(&direct.sink, capacity);
            }
            // File by file, both sides one after the other, the order alternating, so that a busy
            // machine slows both alike.
            for (size_t i = 0; i < count; ++i) {
                for (int side = 0; side < 2; ++side) {
                    bool run_ours = (side + i + (size_t)r) % 2 == 0;
                    double start = cpu_seconds();
                    bool ok;
                    if (compress) {
                        ok = run_ours ? ours_compress_file(&ours, p.pass, corpus.files[i])
                                      : direct_compress_file(&direct, p.pass, corpus.files[i]);
                    } else {
                        ok = run_ours ? ours_decompress_stream(&ours, l1_streams[i], &sum)
                                      : direct_decompress_stream(&direct, l1_streams[i], &sum);
                    }
                    double s = cpu_seconds() - start;
                    if (!ok) return 1;
                    double &best = run_ours ? best_ours[i] : best_direct[i];
                    best = std::min(best, s);
                }
            }
            if (!compress) continue;
            ours_size = sink_close(&ours.sink);
            direct_size = sink_close(&direct.sink);
            std::vector<std::span<const uint8_t>> streams;
            if (!check_streams(corpus, direct.sink, direct_size, false, &streams)) return 1;
            if (!check_streams(corpus, ours.sink, ours_size, true, &streams)) return 1;
            if (p.pass == Pass::COMPRESS_L1 && r == 0) {
                l1.bytes.assign(ours.sink.bytes.begin(), ours.sink.bytes.begin() + (long)ours_size);
                l1_size = ours_size;
                if (!check_streams(corpus, l1, l1_size, true, &l1_streams)) return 1;
            }
        }
        double ours_seconds = 0, direct_seconds = 0;
        for (size_t i = 0; i < count; ++i) {
            ours_seconds += best_ours[i];
            direct_seconds += best_direct[i];
        }
        double ours_mbs = total / 1e6 / ours_seconds, direct_mbs = total / 1e6 / direct_seconds;
        std::printf("%-20s %12.1f %12.1f %12.3f %14zu %14zu\n", p.name, ours_mbs, direct_mbs, ours_mbs / direct_mbs,
                    ours_size, direct_size);
        std::fflush(stdout);
    }
    if (sum == 0) std::printf("(nothing decoded)\n");  // keeps the decoded bytes observable

    vesk_compressor_free(&ours.compressor);
    vesk_decompressor_free(&ours.verifier);
    vesk_decompressor_free(&ours.decoder);
    LZ4_freeStreamHC(direct.hc);
    LZ4_freeStreamDecode(direct.verify_decode);
    LZ4_freeStreamDecode(direct.decode);
    return 0;
}
