// The revision writer and the stream reader against real files: where streams go (the chunk
// rollover rule, the same whether the stored size is known up front or only at the end), what
// finish leaves on disk and what abort takes back, copies from another shelf through the reader
// with every way a source can be broken, and the reader's pieces of stored bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "Shelf_Test_Helpers.h"
#include "store/Vesk_Revision_Writer.h"
#include "store/Vesk_Stream_Reader.h"

using namespace store_test;
namespace fs = std::filesystem;

namespace {

std::span<const uint8_t> bytes_of(const std::string &s) { return {(const uint8_t *)s.data(), s.size()}; }

// Writes `streams` (stored bytes) with a chunk limit of 100, announced or not, in pieces of 7.
Vesk_Revision_Writer write_streams(Shelf_Repo &repo, const std::vector<std::string> &streams, bool sizes_known) {
    Vesk_Revision_Writer w;
    vesk_revision_writer_begin(w, &repo.project, 1, 2);
    w.chunk_limit = 100;
    for (size_t i = 0; i < streams.size(); i++) {
        EXPECT_TRUE(vesk_revision_writer_stream_begin(w, &repo.project, 10 + (uint32_t)i,
                                                      sizes_known ? (int64_t)streams[i].size() : -1));
        for (size_t at = 0; at < streams[i].size(); at += 7)
            EXPECT_TRUE(vesk_revision_writer_append(w, &repo.project, bytes_of(streams[i].substr(at, 7))));
        EXPECT_TRUE(vesk_revision_writer_stream_end(w));
    }
    return w;
}

}  // namespace

TEST(Revision_Writer, ANewChunkOnlyForAStreamThatWouldPassTheLimit) {
    struct Case {
        const char *name;
        std::vector<int64_t> sizes;
        std::vector<int32_t> chunks;  // where each stream goes; all start a chunk or follow the previous one
    } cases[] = {
        {"exactly at the limit", {60, 40}, {0, 0}},
        {"one byte past it", {60, 41}, {0, 1}},
        {"one stream above the limit alone", {150}, {0}},
        {"a large stream between small ones", {10, 150, 5}, {0, 1, 2}},
        {"empty streams stay", {100, 0, 1}, {0, 0, 1}},
    };
    for (const Case &c : cases) {
        for (bool sizes_known : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (sizes_known ? ", sizes known" : ", sizes known at the end"));
            Shelf_Repo repo;
            std::vector<std::string> streams;
            for (size_t i = 0; i < c.sizes.size(); i++) streams.push_back(content_of((size_t)c.sizes[i], (uint32_t)i));
            Vesk_Revision_Writer w = write_streams(repo, streams, sizes_known);
            ASSERT_EQ(w.manifest.entries.size(), streams.size());
            std::vector<std::string> chunks;
            for (size_t i = 0; i < streams.size(); i++) {
                const Vesk_Changelist_Manifest_Entry &e = w.manifest.entries[i];
                EXPECT_EQ(e.asset_id, 10 + i);
                EXPECT_EQ(e.chunk, c.chunks[i]) << i;
                EXPECT_EQ(e.size, (int64_t)streams[i].size());
                if ((size_t)e.chunk >= chunks.size()) chunks.resize((size_t)e.chunk + 1);
                EXPECT_EQ(e.offset, (int64_t)chunks[(size_t)e.chunk].size()) << i;
                chunks[(size_t)e.chunk] += streams[i];
            }
            Vesk_Changelist_Revision rev;
            rev.revision = 2;
            ASSERT_TRUE(vesk_revision_writer_finish(w, &repo.project, repo.cl(1), &rev));
            for (size_t k = 0; k < chunks.size(); k++) EXPECT_EQ(read_file(repo.chunk_path(1, 2, (int64_t)k)), chunks[k]) << k;
            EXPECT_FALSE(fs::exists(repo.chunk_path(1, 2, (int64_t)chunks.size())));
            vesk_revision_writer_free(w);
        }
    }
}

TEST(Revision_Writer, FinishStoresTheRevisionAndAbortTakesItAllBack) {
    Shelf_Repo repo;
    const std::string folder = repo.revision_folder(1, 2);
    // Leftovers of an earlier attempt at the same number go at begin.
    fs::create_directories(folder);
    write_file(folder + "7", "stale");
    write_file(folder + "manifest", "stale");

    std::string content = content_of(300000, 3);
    Vesk_Compressor compressor;
    Vesk_Decompressor verify;
    ASSERT_TRUE(vesk_compressor_alloc(64, 4, &compressor) && vesk_decompressor_alloc(64, 4, &verify));
    Vesk_Revision_Writer w;
    vesk_revision_writer_begin(w, &repo.project, 1, 2);
    EXPECT_FALSE(fs::exists(folder));
    ASSERT_TRUE(vesk_revision_writer_stream_begin(w, &repo.project, 5, -1));
    for (size_t at = 0; at < content.size(); at += 100000)
        ASSERT_TRUE(vesk_revision_writer_append_encoded(w, &repo.project, &compressor, bytes_of(content.substr(at, 100000)),
                                                        at + 100000 >= content.size(), &verify));
    ASSERT_TRUE(vesk_revision_writer_stream_end(w));
    Vesk_Changelist_Revision rev;
    rev.revision = 2;
    rev.comment = "two";
    ASSERT_TRUE(vesk_revision_writer_finish(w, &repo.project, repo.cl(1), &rev));
    vesk_compressor_free(&compressor);
    vesk_decompressor_free(&verify);

    // The stream decodes to the content, the manifest on disk names it, the packing check passes.
    std::string decoded;
    ASSERT_TRUE(decode_stream(read_file(repo.chunk_path(1, 2, 0)), decoded));
    EXPECT_EQ(decoded, content);
    repo.forget();
    Vesk_Changelist_Manifest *m = vesk_project_load_manifest(&repo.project, 1, 2);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->entries.size(), 1u);
    EXPECT_EQ(m->entries[0].size, (int64_t)fs::file_size(repo.chunk_path(1, 2, 0)));
    EXPECT_TRUE(vesk_project_validate_manifest(&repo.project, 1, 2));
    EXPECT_TRUE(fs::exists(folder + "cl_revision"));
    EXPECT_FALSE(fs::exists(folder + "7"));

    // A later failure of the caller: abort removes all of it, the cached manifest too.
    vesk_revision_writer_abort(w, &repo.project);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(vesk_project_get_manifest_cache(&repo.project).manifests.count(Vesk_Shelf_Id{1, 2}), 0u);
    vesk_revision_writer_abort(w, &repo.project);  // twice is harmless

    // A revision without streams: a revision file and no manifest.
    vesk_revision_writer_begin(w, &repo.project, 1, 2);
    ASSERT_TRUE(vesk_revision_writer_finish(w, &repo.project, repo.cl(1), &rev));
    EXPECT_TRUE(fs::exists(folder + "cl_revision"));
    EXPECT_FALSE(fs::exists(folder + "manifest"));
    EXPECT_FALSE(fs::exists(folder + "0"));
    vesk_revision_writer_free(w);

    // A stream announced with its size cannot bring more or end short.
    vesk_revision_writer_begin(w, &repo.project, 1, 3);
    ASSERT_TRUE(vesk_revision_writer_stream_begin(w, &repo.project, 6, 4));
    EXPECT_FALSE(vesk_revision_writer_append(w, &repo.project, bytes_of("12345")));
    EXPECT_TRUE(vesk_revision_writer_append(w, &repo.project, bytes_of("123")));
    EXPECT_FALSE(vesk_revision_writer_stream_end(w));
    vesk_revision_writer_abort(w, &repo.project);
    EXPECT_FALSE(fs::exists(repo.revision_folder(1, 3)));
}

TEST(Revision_Writer, CopiesCheckTheirSourceBeforeWriting) {
    std::string a = content_of(3000, 1), b = content_of(200000, 2);
    struct Case {
        const char *name;
        std::function<void(Shelf_Repo &, Vesk_Changelist_Manifest_Entry &)> damage;
        Vesk_Stored_Stream_Error expected;
    } cases[] = {
        {"sound", [](Shelf_Repo &, Vesk_Changelist_Manifest_Entry &) {}, Vesk_Stored_Stream_Error::NONE},
        {"negative size", [](Shelf_Repo &, Vesk_Changelist_Manifest_Entry &e) { e.size = -1; },
         Vesk_Stored_Stream_Error::DAMAGED_ENTRY},
        {"negative chunk", [](Shelf_Repo &, Vesk_Changelist_Manifest_Entry &e) { e.chunk = -3; },
         Vesk_Stored_Stream_Error::DAMAGED_ENTRY},
        {"chunk file gone", [](Shelf_Repo &r, Vesk_Changelist_Manifest_Entry &) { fs::remove(r.chunk_path(1, 1, 0)); },
         Vesk_Stored_Stream_Error::NO_CHUNK_FILE},
        {"chunk file cut inside the stream",
         [](Shelf_Repo &r, Vesk_Changelist_Manifest_Entry &e) { fs::resize_file(r.chunk_path(1, 1, 0), (uintmax_t)(e.offset + e.size - 1)); },
         Vesk_Stored_Stream_Error::SHORT_CHUNK_FILE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Shelf_Repo repo;
        Vesk_Changelist_Manifest source = repo.shelve(1, 1, {{11, a}, {12, b}});
        Vesk_Changelist_Manifest_Entry second = source.entries[1];
        c.damage(repo, second);
        Vesk_Revision_Writer w;
        Vesk_Stream_Reader reader;
        vesk_revision_writer_begin(w, &repo.project, 1, 2);
        ASSERT_TRUE(vesk_revision_writer_copy(w, &repo.project, reader, {1, 1}, source.entries[0]) ||
                    c.expected == Vesk_Stored_Stream_Error::NO_CHUNK_FILE);
        bool copied = vesk_revision_writer_copy(w, &repo.project, reader, {1, 1}, second);
        EXPECT_EQ(copied, c.expected == Vesk_Stored_Stream_Error::NONE);
        EXPECT_EQ(w.error, c.expected);
        if (c.expected == Vesk_Stored_Stream_Error::NONE) {
            EXPECT_EQ(w.manifest.entries, source.entries);
            Vesk_Changelist_Revision rev;
            rev.revision = 2;
            ASSERT_TRUE(vesk_revision_writer_finish(w, &repo.project, repo.cl(1), &rev));
            EXPECT_EQ(read_file(repo.chunk_path(1, 2, 0)), read_file(repo.chunk_path(1, 1, 0)));
        } else {
            EXPECT_FALSE(reader.failure.empty());
            // A source refused before writing leaves no entry for it.
            EXPECT_LE(w.manifest.entries.size(), 1u);
        }
        vesk_stream_reader_free(reader);
        vesk_revision_writer_abort(w, &repo.project);
        EXPECT_FALSE(fs::exists(repo.revision_folder(1, 2)));
    }
}

TEST(Stream_Reader, StoredBytesInBudgetedPiecesAndBlocks) {
    Shelf_Repo repo;
    std::string a = content_of(5000, 4), b = content_of(90000, 5);
    Vesk_Changelist_Manifest m = repo.shelve(1, 1, {{11, a}, {12, b}});
    const std::string chunk = read_file(repo.chunk_path(1, 1, 0));
    Vesk_Stream_Reader r;
    // Stored bytes, 1,000 at a time, one stream after the other without reopening.
    for (const Vesk_Changelist_Manifest_Entry &e : m.entries) {
        ASSERT_TRUE(vesk_stream_reader_open(r, &repo.project, {1, 1}, e, e.size));
        std::string got;
        std::vector<uint8_t> piece(1000);
        while (r.stream_left > 0) {
            int64_t n = 0;
            ASSERT_TRUE(vesk_stream_reader_read(r, piece, n));
            got.append((const char *)piece.data(), (size_t)n);
        }
        EXPECT_EQ(got, chunk.substr((size_t)e.offset, (size_t)e.size));
    }
    // Decoded, block by block.
    ASSERT_TRUE(vesk_stream_reader_init_decoding(r));
    ASSERT_TRUE(vesk_stream_reader_open(r, &repo.project, {1, 1}, m.entries[1]));
    std::string content;
    for (bool finished = false; !finished;) {
        std::span<const uint8_t> block;
        ASSERT_TRUE(vesk_stream_reader_next_block(r, block, finished));
        content.append((const char *)block.data(), block.size());
    }
    EXPECT_EQ(content, b);
    // A size other than the one promised is a damaged entry.
    EXPECT_FALSE(vesk_stream_reader_open(r, &repo.project, {1, 1}, m.entries[0], m.entries[0].size + 1));
    EXPECT_EQ(r.error, Vesk_Stored_Stream_Error::DAMAGED_ENTRY);
    vesk_stream_reader_free(r);
    EXPECT_EQ(r.chunk_file, nullptr);
}
