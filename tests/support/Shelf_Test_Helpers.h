// A project folder holding shelved revisions with real stored streams: contents compressed into
// chunk files with the store's encoder, their manifests saved through the store, and a decoder
// that reads a stream back from its chunk file.
#pragma once

#include <gtest/gtest.h>

#include <xxhash.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Store_Test_Helpers.h"
#include "base/Vesk_Compression.h"
#include "store/Vesk_Integrity.h"
#include "store/Vesk_Manifest.h"
#include "store/Vesk_Project.h"

namespace store_test {

inline uint64_t content_checksum(const std::string &bytes) { return XXH64(bytes.data(), bytes.size(), 0xAAAAAAAA); }

// Bytes that compress a little and differ per seed.
inline std::string content_of(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
    for (size_t i = 0; i < size; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        s[i] = (i % 7 == 0) ? (char)(x & 0xFF) : (char)('a' + (i / 13 + seed) % 26);
    }
    return s;
}

// The stored stream of `content`: the store's blocks with their size fields.
inline std::string stream_of(const std::string &content) {
    Vesk_Compressor compressor;
    EXPECT_TRUE(vesk_compressor_alloc(64, 4, &compressor));
    vesk_compressor_reset(&compressor);
    FILE *f = tmpfile();
    EXPECT_TRUE(vesk_compress(&compressor, std::span<const uint8_t>((const uint8_t *)content.data(), content.size()), f,
                              true, nullptr));
    fflush(f);
    long size = ftell(f);
    std::string out((size_t)size, '\0');
    rewind(f);
    EXPECT_EQ(fread(out.data(), 1, out.size(), f), out.size());
    fclose(f);
    vesk_compressor_free(&compressor);
    return out;
}

// Decodes a stored stream; false when it does not decode.
inline bool decode_stream(const std::string &stream, std::string &content) {
    Vesk_Decompressor d;
    if (!vesk_decompressor_alloc(64, 4, &d)) return false;
    content.clear();
    size_t at = 0;
    bool ok = true;
    while (ok && at < stream.size()) {
        int32_t n = 0;
        if (stream.size() - at < 4) { ok = false; break; }
        std::memcpy(&n, stream.data() + at, 4);
        at += 4;
        if (n <= 0 || (size_t)n > stream.size() - at) { ok = false; break; }
        std::span<const uint8_t> out;
        ok = vesk_decompress(&d, std::span<const uint8_t>((const uint8_t *)stream.data() + at, (size_t)n), nullptr, &out);
        if (ok) content.append((const char *)out.data(), out.size());
        at += (size_t)n;
    }
    vesk_decompressor_free(&d);
    return ok;
}

struct Stored_File {
    uint32_t asset_id = 0;
    std::string content;
    int32_t chunk = 0;  // chunk file that gets its stream
};

struct Shelf_Repo {
    Scratch_Folder dir;
    Vesk_Project project;
    Shelf_Repo() {
        project.data.id = 1;
        project.path = dir.path;
    }
    // A fresh project record over the same folder: nothing cached.
    void forget() {
        std::vector<Vesk_Changelist_Entry> entries = project.cl_db.cl_entries;
        auto loaded = project.cls_loaded;
        project = Vesk_Project{};
        project.data.id = 1;
        project.path = dir.path;
        project.cl_db.cl_entries = entries;
        project.cls_loaded = loaded;
    }
    Vesk_Changelist *cl(uint32_t cl_id) {
        while (project.cl_db.cl_entries.size() < cl_id) {
            uint32_t id = (uint32_t)project.cl_db.cl_entries.size() + 1;
            project.cl_db.cl_entries.push_back({id, 1, 1, 0, 0, 0, 0});
            Vesk_Changelist c;
            c.id = id;
            c.branch_id = 1;
            c.owner = 1;
            c.state = Vesk_Changelist_State::SHELVED;
            project.cls_loaded.emplace(id, c);
        }
        return &project.cls_loaded[cl_id];
    }
    std::string revision_folder(uint32_t cl_id, uint32_t revision) {
        return std::string(vesk_project_get_cl_revision_path_talloc(&project, cl_id, revision, ""));
    }
    std::string chunk_path(uint32_t cl_id, uint32_t revision, int64_t chunk) {
        return revision_folder(cl_id, revision) + std::to_string(chunk);
    }
    // Shelves revision `revision` of changelist `cl_id`: one change per file (size 0 files get no
    // stream), streams appended to their chunk files in order, the manifest saved.
    Vesk_Changelist_Manifest shelve(uint32_t cl_id, uint32_t revision, const std::vector<Stored_File> &files) {
        Vesk_Changelist *c = cl(cl_id);
        Vesk_Changelist_Revision r;
        r.revision = revision;
        r.owner = 1;
        Vesk_Changelist_Manifest manifest;
        manifest.shelf_id = {cl_id, revision};
        std::filesystem::create_directories(revision_folder(cl_id, revision));
        std::vector<int64_t> chunk_sizes;
        for (const Stored_File &f : files) {
            Vesk_Asset_Change change;
            change.type = Vesk_Asset_Change_Type::ADD;
            change.asset_id = f.asset_id;
            change.revision = 1;
            change.size = (int64_t)f.content.size();
            change.checksum = content_checksum(f.content);
            r.changes.push_back(change);
            if (f.content.empty()) continue;
            std::string stream = stream_of(f.content);
            if ((size_t)f.chunk >= chunk_sizes.size()) chunk_sizes.resize((size_t)f.chunk + 1, 0);
            std::string path = chunk_path(cl_id, revision, f.chunk);
            FILE *out = fopen(path.c_str(), "ab");
            fwrite(stream.data(), 1, stream.size(), out);
            fclose(out);
            manifest.entries.push_back({f.asset_id, f.chunk, chunk_sizes[(size_t)f.chunk], (int64_t)stream.size()});
            chunk_sizes[(size_t)f.chunk] += (int64_t)stream.size();
        }
        if (chunk_sizes.empty()) write_file(chunk_path(cl_id, revision, 0), "");
        c->revisions.push_back(r);
        if (c->num_revisions < revision) c->num_revisions = revision;
        Vesk_Changelist_Manifest copy = manifest;
        EXPECT_TRUE(vesk_project_add_manifest(&project, copy));
        return manifest;
    }
    Vesk_Changelist_Revision *revision(uint32_t cl_id, uint32_t revision) {
        return vesk_project_load_cl_revision(&project, cl(cl_id), revision);
    }
};

}  // namespace store_test
