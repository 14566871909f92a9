// The compressed content stream in which file contents are stored and copied: the encoder
// `Vesk_Compressor`, which cuts a file's bytes into blocks, compresses each with LZ4 in
// high-compression streaming mode and writes it with its size in front, and the decoder
// `Vesk_Decompressor`, which decodes such a stream block by block.
//
// Stream format: blocks back to back, no header or trailer. Each block is
//   s32 little-endian n (1 or more), then n bytes of one LZ4 block.
// Every block but the last decodes to exactly the encoder's block size (65,536 bytes wherever the
// system makes one); the last to the remaining 1..65,536 bytes; empty content has no blocks. A block
// may copy from the 64 KiB of decoded bytes before it in the same stream, so a stream is decoded in
// order from its first block, and no stream refers to bytes before its own start.
#pragma once

#include <lz4.h>
#include <lz4hc.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

struct Vesk_Lz4_Stream_HC_Free {
    void operator()(LZ4_streamHC_t *stream) const { LZ4_freeStreamHC(stream); }
};
struct Vesk_Lz4_Stream_Decode_Free {
    void operator()(LZ4_streamDecode_t *stream) const { LZ4_freeStreamDecode(stream); }
};

// One owner at a time: the LZ4 states make both records move-only.
struct Vesk_Compressor {
    int32_t block_size = 0;                 // bytes per block: max(block_size_kb, 64) x 1,024
    int32_t max_compressed_block_size = 0;  // LZ4 compress bound of block_size
    // num_blocks x block_size bytes of input. Blocks are collected and compressed in place, so the
    // blocks before stay where the HC state expects its dictionary.
    std::vector<uint8_t> ring_buffer;
    int64_t input_offset = 0;  // where in ring_buffer the block being collected starts
    int64_t input_count = 0;   // bytes of that block collected so far
    // The size field (4 bytes) followed by room for max_compressed_block_size bytes, so that a
    // finished block goes out in one write.
    std::vector<uint8_t> output_buffer;
    std::unique_ptr<LZ4_streamHC_t, Vesk_Lz4_Stream_HC_Free> lz4;
    int64_t total_compressed_bytes = 0;  // bytes written by this stream, size fields included
};

struct Vesk_Decompressor {
    int32_t block_size = 0;          // largest decoded block: block_size_kb x 1,024
    int32_t ring_buffer_offset = 0;  // where the next block is decoded to
    // num_blocks x block_size bytes of decoded output, kept so later blocks can refer back into it.
    std::vector<uint8_t> ring_buffer;
    std::unique_ptr<LZ4_streamDecode_t, Vesk_Lz4_Stream_Decode_Free> lz4;
    int64_t total_decompressed_bytes = 0;
};

// ---- Encoder ------------------------------------------------------------------------------------

// Makes a new encoder at the library's default level (9) with a ring of num_blocks_ring_buffer
// blocks. False (and an empty record) when the block size has no LZ4 bound or the ring holds no
// block or more than 1 GiB. Whatever `out` held before is released.
bool vesk_compressor_alloc(int32_t block_size_kb, int32_t num_blocks_ring_buffer, Vesk_Compressor *out);

// Prepares the encoder for a new stream at level 1; the ring keeps its storage.
void vesk_compressor_reset(Vesk_Compressor *compressor);

// Feeds the next bytes of the current stream and writes every finished block to output_file. A
// block is finished when it is full, or when reached_end_of_data is set and the bytes run out; an
// empty buffer with reached_end_of_data finishes the block being collected. With
// decompressor_to_verify, each block is decoded again at once and compared with its input.
// False when a write fails, LZ4 fails, or verification fails (logged); the block is then already
// in the file and the stream is broken: callers abandon it.
bool vesk_compress(Vesk_Compressor *compressor, std::span<const uint8_t> buffer, FILE *output_file,
                   bool reached_end_of_data, Vesk_Decompressor *decompressor_to_verify);

// Releases everything and zeroes the record; nothing when it was never allocated.
void vesk_compressor_free(Vesk_Compressor *compressor);

// ---- Decoder ------------------------------------------------------------------------------------

// Makes a new decoder of blocks of up to block_size_kb x 1,024 bytes in a ring of
// num_blocks_output_ring_buffer blocks. False (and an empty record) when the block size is not
// positive or has no LZ4 bound, the ring is larger than 1 GiB, or the ring cannot keep the 64 KiB
// before each block in place (with 64 KiB blocks: fewer than 3). Whatever `out` held is released.
bool vesk_decompressor_alloc(int32_t block_size_kb, int32_t num_blocks_output_ring_buffer, Vesk_Decompressor *out);

// Decodes the next block of the stream into the ring and, with output_file, appends the decoded
// bytes to it. `decompressed_bytes` is set to the decoded bytes in the ring, valid until a later
// block is decoded over them. False for an empty block, one larger than the LZ4 bound of the block
// size, one that is corrupt or would decode to more than block_size bytes (view empty), or a failed
// write (view set; offset and total unchanged). After false, the stream cannot be decoded further.
bool vesk_decompress(Vesk_Decompressor *decompressor, std::span<const uint8_t> compressed_block, FILE *output_file,
                     std::span<const uint8_t> *decompressed_bytes);

// Releases everything and zeroes the record; nothing when it was never allocated.
void vesk_decompressor_free(Vesk_Decompressor *decompressor);
