// Shelf manifests on disk: stored streams read back through their manifest entries and decoded to
// the original bytes, the exact manifest file layout, the cache (one read, renewed lifetime,
// refused duplicates, freeing), upgrades and damaged files, the packing check with each of its
// reports, and the client's list of downloaded shelves with the purge of an older list.
#include <gtest/gtest.h>

#include "Shelf_Test_Helpers.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Utils.h"

using namespace store_test;

namespace {

// A range that reaches past the end of the file gives an empty string, not a shortened one, so a
// wrong offset or size in an entry can't pass as a partial read.
std::string read_range(const std::string &path, int64_t offset, int64_t size) {
    std::string all = read_file(path);
    if (offset < 0 || offset + size > (int64_t)all.size()) return {};
    return all.substr((size_t)offset, (size_t)size);
}

// Joins the two halves into one number, so that times can be subtracted and compared with plain
// arithmetic.
__int128 as_s128(Vesk_Time t) { return ((__int128)t.high << 64) | (__int128)t.low; }

}  // namespace

TEST(Manifest, StreamsDecodeToTheOriginalBytes) {
    Shelf_Repo repo;
    std::vector<Stored_File> files = {{3, content_of(10, 1)},
                                      {4, content_of(200000, 2)},  // several blocks
                                      {5, ""},                     // no stream
                                      {6, content_of(65536, 3)},   // exactly one block
                                      {7, content_of(70000, 4), 1}};
    repo.shelve(300, 2, files);
    EXPECT_EQ(repo.revision_folder(300, 2), repo.dir.path + "cls/001/300/2/");
    // The chunk path is the revision folder followed by the chunk number. It is only composed, so
    // it can be asked for a chunk that was not stored.
    EXPECT_EQ(vesk_project_get_manifest_chunk_path_talloc(&repo.project, 300, 2, 12), repo.dir.path + "cls/001/300/2/12");

    repo.forget();  // read everything from disk
    Vesk_Changelist_Manifest *m = vesk_project_load_manifest(&repo.project, 300, 2);
    ASSERT_NE(m, nullptr);
    // Five files but four entries: the empty file has no stream, so looking it up gives null, the
    // same as an asset the shelf doesn't hold.
    EXPECT_EQ(m->entries.size(), 4u);
    EXPECT_EQ(vesk_manifest_get_entry(m, 5), nullptr);
    for (const Stored_File &f : files) {
        if (f.content.empty()) continue;
        Vesk_Changelist_Manifest_Entry *e = vesk_project_get_manifest_entry(&repo.project, 300, 2, f.asset_id);
        ASSERT_NE(e, nullptr) << f.asset_id;
        EXPECT_EQ(e->chunk, f.chunk);
        // An entry locates its stream by chunk, offset and size. Cutting out exactly that range
        // and decoding it shows that the entry and the chunk file agree.
        std::string stream = read_range(repo.chunk_path(300, 2, e->chunk), e->offset, e->size);
        std::string decoded;
        ASSERT_TRUE(decode_stream(stream, decoded)) << f.asset_id;
        EXPECT_EQ(decoded, f.content) << f.asset_id;
    }
    EXPECT_EQ(vesk_project_get_manifest_entry(&repo.project, Vesk_Shelve_Asset{300, 2, 4})->asset_id, 4u);
    EXPECT_EQ(vesk_project_get_manifest_entry(&repo.project, 300, 2, 99), nullptr);
}

TEST(Manifest, FileLayoutCacheAndLifetime) {
    Shelf_Repo repo;
    repo.shelve(1, 1, {});
    // The layout without entries is 23 bytes: "dvb", the version 7 in four bytes, the two shelf
    // numbers in four bytes each and an eight-byte entry count. Numbers are little-endian. The
    // length 15 is given because the text contains zero bytes.
    std::string empty = read_file(repo.revision_folder(1, 1) + "manifest");
    EXPECT_EQ(empty, std::string("dvb\x07\0\0\0\x01\0\0\0\x01\0\0\0", 15) + std::string(8, '\0'));

    Vesk_Changelist_Manifest m;
    m.shelf_id = {2, 3};
    // The fields are asset, chunk, offset and size. The values differ enough to recognise them in
    // the bytes checked below.
    m.entries = {{9, 0, 0, 100}, {10, 1, 0, 5}};
    std::filesystem::create_directories(repo.revision_folder(2, 3));
    ASSERT_TRUE(vesk_project_add_manifest(&repo.project, m));
    std::string bytes = read_file(repo.revision_folder(2, 3) + "manifest");
    // 23 bytes of header and two entries of 24 bytes each. The second entry therefore starts at
    // byte 47, where its asset 10 appears as 0x0a.
    ASSERT_EQ(bytes.size(), 23u + 48u);
    EXPECT_EQ(bytes.substr(7, 16), std::string("\x02\0\0\0\x03\0\0\0\x02\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(bytes.substr(23, 24), std::string("\x09\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x64\0\0\0\0\0\0\0", 24));
    EXPECT_EQ(bytes.substr(47, 4), std::string("\x0a\0\0\0", 4));

    // A second manifest for the shelf is refused and changes nothing.
    {
        Log_Capture log;
        Vesk_Changelist_Manifest again;
        again.shelf_id = {2, 3};
        again.entries = {{1, 0, 0, 1}};
        EXPECT_FALSE(vesk_project_add_manifest(&repo.project, again));
        EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "Trying to add a manifest to cl 2 revision 3 but there's already one, ignoring"));
        EXPECT_EQ(read_file(repo.revision_folder(2, 3) + "manifest"), bytes);
    }

    // One read of the file; the second load is served from the cache with a later lifetime.
    repo.forget();
    Vesk_Changelist_Manifest *first = nullptr;
    // Taken before the load, so the expiry can be bracketed: at least a day after this moment, and
    // at most a day after the time read once the load is done.
    Vesk_Time before_load = vesk_time_get_real_time();
    {
        Log_Capture log;
        first = vesk_project_load_manifest(&repo.project, 2, 3);
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(log.has("Loading Manifest: " + repo.revision_folder(2, 3) + "manifest"));
    }
    Vesk_Time t1 = first->time_expires;
    // A day from the moment of the load, however long the load took.
    const __int128 day = (__int128)86400 * 1000000000000000ll;
    EXPECT_GE(as_s128(t1) - as_s128(before_load), day);
    EXPECT_LE(as_s128(t1) - as_s128(vesk_time_get_real_time()), day);
    EXPECT_TRUE(repo.project.cl_db.manifests_dirty);
    // If the second load read the file again, it would fail on this text. Getting the same pointer
    // back proves that the cache answered.
    write_file(repo.revision_folder(2, 3) + "manifest", "garbage");  // not read again
    {
        Log_Capture log;
        Vesk_Changelist_Manifest *second = vesk_project_load_manifest(&repo.project, 2, 3);
        EXPECT_EQ(second, first);
        EXPECT_FALSE(log.has("Loading Manifest"));
        EXPECT_GE(as_s128(second->time_expires), as_s128(t1));
    }

    // A shelf without a manifest file gets an empty one for that shelf.
    Vesk_Changelist_Manifest *none = vesk_project_load_manifest(&repo.project, 7, 1);
    // A missing file is not an error, unlike a damaged one, for which the load returns null.
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->shelf_id, (Vesk_Shelf_Id{7, 1}));
    EXPECT_TRUE(none->entries.empty());

    // Freeing: nothing is old for a day; -1 frees them all.
    EXPECT_EQ(vesk_project_free_old_manifests(&repo.project, 3600.0), 0);
    // The two are the manifests of shelves 2 and 7, loaded since the cache was last emptied.
    // Pointers returned by the earlier loads must not be used after this.
    EXPECT_EQ(vesk_project_free_old_manifests(&repo.project, -1.0), 2);
    EXPECT_TRUE(vesk_project_get_manifest_cache(&repo.project).manifests.empty());
}

TEST(Manifest, UpgradeAndDamagedFiles) {
    Shelf_Repo repo;
    Vesk_Changelist_Manifest m;
    m.shelf_id = {4, 1};
    m.entries = {{9, 0, 0, 100}};
    std::filesystem::create_directories(repo.revision_folder(4, 1));
    ASSERT_TRUE(vesk_project_add_manifest(&repo.project, m));
    std::string path = repo.revision_folder(4, 1) + "manifest";
    std::string good = read_file(path);

    std::string v5 = good;
    // Byte 3 is the low byte of the version, right after "dvb". Nothing else changes, so the
    // entries of version 5 are read in the same layout as those of version 7.
    v5[3] = 5;
    write_file(path, v5);
    repo.forget();
    {
        Log_Capture log;
        ASSERT_NE(vesk_project_load_manifest(&repo.project, 4, 1), nullptr);
        EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Loaded file " + path +
                                                      " and automatically upgraded it from data version 5 to data version 7"));
        // Loading an older version also writes the file back, and the result is byte for byte what
        // a new save would give.
        EXPECT_EQ(read_file(path), good);
    }

    // In order: one byte too few, one too many, a cut inside the header, a version newer than 7,
    // and a text file in place of the binary one.
    std::string cases[] = {good.substr(0, good.size() - 1), good + "x", good.substr(0, 12),
                           std::string("dvb\x08\0\0\0", 7) + good.substr(7), "dv = 7\nmanifest = 0\n"};
    for (const std::string &c : cases) {
        write_file(path, c);
        repo.forget();
        Log_Capture log;
        EXPECT_EQ(vesk_project_load_manifest(&repo.project, 4, 1), nullptr);
        EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "Failed to load " + path));
        // A failed load must leave nothing in the cache, or the next load would return the broken
        // manifest without an error. The file is left as it was, so its content isn't lost.
        EXPECT_TRUE(vesk_project_get_manifest_cache(&repo.project).manifests.empty());
        EXPECT_EQ(read_file(path), c);
    }

    // A failed save keeps the manifest with the caller and out of the cache.
    repo.forget();
    Vesk_Changelist_Manifest n;
    n.shelf_id = {4, 1};
    n.entries = {{1, 0, 0, 3}};
    vesk_file_save_set_failing_step(Vesk_File_Save_Step::RENAME);
    EXPECT_FALSE(vesk_project_add_manifest(&repo.project, n));
    // The failing step stays set until it is changed, so it must be reset here or later saves
    // would fail too.
    vesk_file_save_set_failing_step(Vesk_File_Save_Step::NONE);
    EXPECT_EQ(n.entries.size(), 1u);
    EXPECT_TRUE(vesk_project_get_manifest_cache(&repo.project).manifests.empty());
}

TEST(Manifest_Validation, PackingRule) {
    // The position in chunk_lengths is the chunk number. A new chunk may start only when the
    // stream would bring the current one to the limit: 4294967000 + 296 is exactly 4294967296 and
    // passes, while 295 gives one less and is reported. A single stream over the limit is
    // accepted, since a chunk must hold at least one. A manifest without entries still needs chunk
    // 0.
    struct Case {
        const char *what;
        std::vector<Vesk_Changelist_Manifest_Entry> entries;
        std::vector<int64_t> chunk_lengths;  // -1: no such file
        const char *report;                  // empty: passes
    } cases[] = {
        {"empty", {}, {0}, ""},
        {"empty without chunk 0", {}, {-1}, "expected chunk 0 but couldn't open"},
        {"back to back", {{1, 0, 0, 10}, {2, 0, 10, 20}}, {30}, ""},
        {"chunk too long", {{1, 0, 0, 10}, {2, 0, 10, 20}}, {31},
         "[DATA CHECK FAIL] Manifest for shelve {5,1} expected chunk 0 with size 30 but the file system is reporting 31"},
        {"gap", {{1, 0, 0, 10}, {2, 0, 11, 20}}, {31},
         "[DATA CHECK FAIL] Manifest for shelve {5,1} expected offset 10 but found 11 on entry index 1"},
        {"skipped chunk", {{1, 0, 0, 10}, {2, 2, 0, 20}}, {10, 0, 20},
         "[DATA CHECK FAIL] Manifest for shelve {5,1} went from chunk 0 to chunk 2"},
        {"needless bump", {{1, 0, 0, 100}, {2, 1, 0, 50}}, {100, 50},
         "[DATA CHECK FAIL] Manifest for shelve {5,1} bumped chunk to 1 but offset + size was still smaller than max chunk "
         "size (150 < 4294967296)"},
        {"exact bump", {{1, 0, 0, 4294967000}, {2, 1, 0, 296}}, {4294967000, 296}, ""},
        {"bump one short", {{1, 0, 0, 4294967000}, {2, 1, 0, 295}}, {4294967000, 295},
         "(4294967295 < 4294967296)"},
        {"one 5 GiB stream", {{1, 0, 0, 5368709120}}, {5368709120}, ""},
    };
    for (const Case &c : cases) {
        // A new repository for each case, because the same shelf id is used throughout and a
        // second manifest for it would be refused.
        Shelf_Repo repo;
        std::filesystem::create_directories(repo.revision_folder(5, 1));
        for (size_t i = 0; i < c.chunk_lengths.size(); i++) {
            if (c.chunk_lengths[i] < 0) continue;
            std::string p = repo.chunk_path(5, 1, (int64_t)i);
            write_file(p, "");
            // Extending the empty file sets its length without writing data, so the chunks of 4
            // and 5 GiB take almost no disk space. Only lengths matter here, as the check is not
            // given any real streams.
            ASSERT_EQ(truncate(p.c_str(), (off_t)c.chunk_lengths[i]), 0);  // sparse
        }
        Vesk_Changelist_Manifest m;
        m.shelf_id = {5, 1};
        m.entries = c.entries;
        // Adding a manifest doesn't check the packing, so the broken cases can be stored first and
        // are caught only by the validation.
        ASSERT_TRUE(vesk_project_add_manifest(&repo.project, m));
        Log_Capture log;
        bool passes = std::string(c.report).empty();
        EXPECT_EQ(vesk_project_validate_manifest(&repo.project, 5, 1), passes) << c.what;
        std::vector<std::string> errors = log.texts(Vesk_Log_Level::ERROR);
        if (passes) {
            EXPECT_TRUE(errors.empty()) << c.what;
        } else {
            // One report for each broken manifest. The expected text may be just a part of it, so
            // it is searched for and not compared whole.
            ASSERT_EQ(errors.size(), 1u) << c.what;
            EXPECT_NE(errors[0].find(c.report), std::string::npos) << c.what << ": " << errors[0];
        }
    }
    // A manifest that cannot be loaded.
    Shelf_Repo repo;
    write_file(repo.revision_folder(6, 1) + "manifest", "bad");
    Log_Capture log;
    EXPECT_FALSE(vesk_project_validate_manifest(&repo.project, 6, 1));
    EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "[DATA CHECK FAIL] Manifest for shelve {6,1} coudln't be loaded"));
}

TEST(Manifest_Db, SaveFromCacheLoadAndPurge) {
    Shelf_Repo repo;
    std::string path = repo.dir / "manifest.db";
    // Nothing loaded: nothing written.
    EXPECT_TRUE(vesk_project_save_manifest_db(&repo.project));
    EXPECT_FALSE(file_exists(path));

    repo.shelve(8, 1, {{1, content_of(100, 1)}});
    // Empties the cache after shelving, so that the next call is a real load from disk, which
    // marks the list as changed and gives the save something to write.
    repo.forget();
    Vesk_Changelist_Manifest *m = vesk_project_load_manifest(&repo.project, 8, 1);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(vesk_project_save_manifest_db(&repo.project));
    EXPECT_FALSE(repo.project.cl_db.manifests_dirty);
    std::vector<Vesk_Manifest_Db_Entry> entries;
    ASSERT_TRUE(vesk_project_load_manifest_db(&repo.project, entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].shelf_id, (Vesk_Shelf_Id{8, 1}));
    EXPECT_EQ(entries[0].time_expires, m->time_expires);
    EXPECT_EQ(read_file(path).substr(0, 19), "dv = 7\nmanifests = ");
    // Saved again only after another load.
    write_file(path, "dv = 7\nmanifests = 0\n");
    EXPECT_TRUE(vesk_project_save_manifest_db(&repo.project));
    // The hand-written list is still there although the cache holds shelf 8. The flag was cleared
    // by the first save, so the second one returned success without writing.
    EXPECT_EQ(read_file(path), "dv = 7\nmanifests = 0\n");

    // A list of data version 6 discards the shelves it names and is rewritten as 7.
    Shelf_Repo old;
    // The two files go to chunks 0 and 1, so the purge has to remove more than one chunk file
    // along with the manifest.
    old.shelve(9, 2, {{1, content_of(100, 1)}, {2, content_of(100, 2), 1}});
    std::string folder = old.revision_folder(9, 2);
    ASSERT_TRUE(file_exists(folder + "1"));
    std::vector<Vesk_Manifest_Db_Entry> listed = {{{9, 2}, {5, 0}}};
    std::string text = read_file(path).substr(0, 0);
    {
        std::string sb;
        // The header says version 6, while the list itself is written by the current code. The
        // version number alone is what sets off the purge.
        write_dv(sb, 6, Dv_Type::TEXT);
        ASSERT_TRUE(write_text(sb, listed, "manifests", 0));
        write_file(old.dir / "manifest.db", sb);
    }
    old.forget();
    Log_Capture log;
    std::vector<Vesk_Manifest_Db_Entry> back;
    ASSERT_TRUE(vesk_project_load_manifest_db(&old.project, back));
    EXPECT_TRUE(back.empty());
    EXPECT_FALSE(file_exists(folder + "manifest"));
    EXPECT_FALSE(file_exists(folder + "0"));
    EXPECT_FALSE(file_exists(folder + "1"));
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Force purged 1 manifests since we're upgrading data version"));
    EXPECT_EQ(read_file(old.dir / "manifest.db"), "dv = 7\nmanifests = 0\n");

    // A damaged list is reported and kept.
    write_file(old.dir / "manifest.db", "dv = 9\nmanifests = 0\n");
    std::vector<Vesk_Manifest_Db_Entry> none;
    // Version 9 is newer than the current 7, so the list is refused. Unlike the older version
    // above, it leads to no purge and no rewriting.
    EXPECT_FALSE(vesk_project_load_manifest_db(&old.project, none));
    EXPECT_EQ(read_file(old.dir / "manifest.db"), "dv = 9\nmanifests = 0\n");
}
