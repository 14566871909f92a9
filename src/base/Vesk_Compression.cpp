// The encoder and decoder of the compressed content stream (format in Vesk_Compression.h). Both
// keep their bytes in fixed rings made once per record: nothing is allocated per block, input is
// compressed straight from the ring it was collected in and decoded straight into the decoder's
// ring, so the bytes before serve as the dictionary without copying.
#include "base/Vesk_Compression.h"

#include <algorithm>
#include <cstring>

#include "base/Vesk_Log.h"

namespace {

constexpr int64_t SIZE_FIELD_BYTES = 4;
// LZ4 refers back at most this far, so a decoder keeps this much before each block in place.
constexpr int64_t LZ4_WINDOW_BYTES = 65536;
constexpr int64_t RING_BYTES_MAX = int64_t(1) << 30;

// ---- Decoding one block, shared by vesk_decompress and the encoder's verification ---------------

// A stored block is never empty and never larger than the compress bound of the block size; a size
// outside that is corrupt and is not handed to LZ4 at all.
bool decompressor_accepts_block_size(const Vesk_Decompressor *decompressor, size_t size) {
    return size >= 1 && size <= (size_t)LZ4_compressBound(decompressor->block_size);
}

// LZ4's result: the decoded byte count, negative for a corrupt block.
int decompressor_decode(Vesk_Decompressor *decompressor, const uint8_t *block, size_t size) {
    if (!decompressor_accepts_block_size(decompressor, size)) return -1;
    char *destination = (char *)decompressor->ring_buffer.data() + decompressor->ring_buffer_offset;
    return LZ4_decompress_safe_continue(decompressor->lz4.get(), (const char *)block, destination, (int)size,
                                        decompressor->block_size);
}

// The next block goes right behind this one while a whole block still fits before the last block
// of the ring, else back to the start; so every block has room and the 64 KiB before it stay put.
void decompressor_advance(Vesk_Decompressor *decompressor, int decoded) {
    decompressor->total_decompressed_bytes += decoded;
    int64_t next = (int64_t)decompressor->ring_buffer_offset + decoded;
    int64_t wrap_at = (int64_t)decompressor->ring_buffer.size() - decompressor->block_size;
    decompressor->ring_buffer_offset = next < wrap_at ? (int32_t)next : 0;
}

// ---- Finishing one block of the encoder ---------------------------------------------------------

void put_s32_le(uint8_t *at, int32_t value) {
    uint32_t v = (uint32_t)value;
    at[0] = (uint8_t)v;
    at[1] = (uint8_t)(v >> 8);
    at[2] = (uint8_t)(v >> 16);
    at[3] = (uint8_t)(v >> 24);
}

bool compressor_finish_block(Vesk_Compressor *compressor, FILE *output_file, Vesk_Decompressor *decompressor_to_verify) {
    const uint8_t *block = compressor->ring_buffer.data() + compressor->input_offset;
    int block_count = (int)compressor->input_count;
    uint8_t *out = compressor->output_buffer.data();
    int n = LZ4_compress_HC_continue(compressor->lz4.get(), (const char *)block, (char *)out + SIZE_FIELD_BYTES,
                                     block_count, compressor->max_compressed_block_size);
    // LZ4 says 0 when it fails; writing that as a block would make a stream that cannot be read.
    if (n <= 0) return false;
    put_s32_le(out, n);
    size_t stored = (size_t)SIZE_FIELD_BYTES + (size_t)n;
    if (std::fwrite(out, 1, stored, output_file) != stored) return false;

    if (decompressor_to_verify) {
        Vesk_Decompressor *verifier = decompressor_to_verify;
        const uint8_t *decoded = verifier->ring_buffer.data() + verifier->ring_buffer_offset;
        int decoded_count = -1;
        if (verifier->lz4 && !verifier->ring_buffer.empty()) {
            decoded_count = decompressor_decode(verifier, out + SIZE_FIELD_BYTES, (size_t)n);
        }
        if (decoded_count < 0) {
            vesk_log(Vesk_Log_Level::ERROR, "Decompress verification failed: Couldn't decompress");
            return false;
        }
        decompressor_advance(verifier, decoded_count);
        if (decoded_count != block_count || std::memcmp(decoded, block, (size_t)block_count) != 0) {
            vesk_log(Vesk_Log_Level::ERROR,
                     "Decompress verification failed: Decompressed bytes were different from the bytes we compressed "
                     "(original: % bytes, decompressed: % bytes).",
                     compressor->input_count, decoded_count);
            return false;
        }
    }

    compressor->total_compressed_bytes += (int64_t)stored;
    compressor->input_offset += compressor->input_count;
    compressor->input_count = 0;
    if (compressor->input_offset > (int64_t)compressor->ring_buffer.size() - compressor->block_size) {
        compressor->input_offset = 0;
    }
    return true;
}

}  // namespace

// =================================================================================================
// Encoder
// =================================================================================================

bool vesk_compressor_alloc(int32_t block_size_kb, int32_t num_blocks_ring_buffer, Vesk_Compressor *out) {
    vesk_compressor_free(out);
    int64_t block_size = (int64_t)std::max(block_size_kb, 64) * 1024;
    if (block_size > LZ4_MAX_INPUT_SIZE || num_blocks_ring_buffer < 1) return false;
    if (block_size * num_blocks_ring_buffer > RING_BYTES_MAX) return false;

    out->block_size = (int32_t)block_size;
    out->max_compressed_block_size = LZ4_compressBound(out->block_size);
    out->ring_buffer.resize((size_t)(block_size * num_blocks_ring_buffer));
    out->output_buffer.resize((size_t)(SIZE_FIELD_BYTES + out->max_compressed_block_size));
    out->lz4.reset(LZ4_createStreamHC());  // at LZ4HC_CLEVEL_DEFAULT (9)
    if (!out->lz4) {
        vesk_compressor_free(out);
        return false;
    }
    return true;
}

void vesk_compressor_reset(Vesk_Compressor *compressor) {
    compressor->input_offset = 0;
    compressor->input_count = 0;
    compressor->total_compressed_bytes = 0;
    if (compressor->lz4) LZ4_resetStreamHC_fast(compressor->lz4.get(), 1);
}

// States of one stream in the encoder:
//   READY       no byte of an unfinished block held (input_count 0): new, reset, or a block just written.
//   COLLECTING  0 < input_count < block_size.
//   BROKEN      a write, LZ4 or the verification failed; only reset or free make it usable again.
// Transitions, per vesk_compress:
//   READY/COLLECTING --bytes--> COLLECTING while the block is not full and (more bytes follow or
//                               the end is not reached);
//   READY/COLLECTING --block full, or end reached with the last byte--> block written --> READY;
//   COLLECTING --empty buffer with end--> block written --> READY;
//   any --failure--> BROKEN;  any --vesk_compressor_reset--> READY (a new stream).
bool vesk_compress(Vesk_Compressor *compressor, std::span<const uint8_t> buffer, FILE *output_file,
                   bool reached_end_of_data, Vesk_Decompressor *decompressor_to_verify) {
    if (!compressor->lz4 || compressor->ring_buffer.empty() || !output_file) return false;

    // The end may come after the last bytes: the block still collected is the stream's tail and is
    // written, so the stream does not depend on how its bytes were cut into calls.
    if (buffer.empty()) {
        if (reached_end_of_data && compressor->input_count > 0) {
            return compressor_finish_block(compressor, output_file, decompressor_to_verify);
        }
        return true;
    }

    size_t taken = 0;
    while (taken < buffer.size()) {
        size_t room = (size_t)(compressor->block_size - compressor->input_count);
        size_t count = std::min(room, buffer.size() - taken);
        std::memcpy(compressor->ring_buffer.data() + compressor->input_offset + compressor->input_count,
                    buffer.data() + taken, count);
        compressor->input_count += (int64_t)count;
        taken += count;

        bool finished = compressor->input_count == compressor->block_size || (taken == buffer.size() && reached_end_of_data);
        if (finished && !compressor_finish_block(compressor, output_file, decompressor_to_verify)) return false;
    }
    return true;
}

void vesk_compressor_free(Vesk_Compressor *compressor) { *compressor = Vesk_Compressor{}; }

// =================================================================================================
// Decoder
// =================================================================================================

bool vesk_decompressor_alloc(int32_t block_size_kb, int32_t num_blocks_output_ring_buffer, Vesk_Decompressor *out) {
    vesk_decompressor_free(out);
    if (block_size_kb < 1 || num_blocks_output_ring_buffer < 1) return false;
    int64_t block_size = (int64_t)block_size_kb * 1024;
    int64_t ring_size = block_size * num_blocks_output_ring_buffer;
    if (block_size > LZ4_MAX_INPUT_SIZE || ring_size > RING_BYTES_MAX) return false;
    // A block decoded at the ring's start must not overwrite the 64 KiB before it, which end where
    // the previous block ended: at least a block short of the ring's end.
    if (ring_size - block_size - LZ4_WINDOW_BYTES < block_size) return false;

    out->block_size = (int32_t)block_size;
    out->ring_buffer.resize((size_t)ring_size);
    out->lz4.reset(LZ4_createStreamDecode());
    if (!out->lz4) {
        vesk_decompressor_free(out);
        return false;
    }
    return true;
}

bool vesk_decompress(Vesk_Decompressor *decompressor, std::span<const uint8_t> compressed_block, FILE *output_file,
                     std::span<const uint8_t> *decompressed_bytes) {
    if (decompressed_bytes) *decompressed_bytes = {};
    if (!decompressor->lz4 || decompressor->ring_buffer.empty()) return false;

    int decoded_count = decompressor_decode(decompressor, compressed_block.data(), compressed_block.size());
    if (decoded_count < 0) return false;

    const uint8_t *decoded = decompressor->ring_buffer.data() + decompressor->ring_buffer_offset;
    if (decompressed_bytes) *decompressed_bytes = {decoded, (size_t)decoded_count};
    if (output_file && decoded_count > 0 &&
        std::fwrite(decoded, 1, (size_t)decoded_count, output_file) != (size_t)decoded_count) {
        return false;
    }
    decompressor_advance(decompressor, decoded_count);
    return true;
}

void vesk_decompressor_free(Vesk_Decompressor *decompressor) { *decompressor = Vesk_Decompressor{}; }
