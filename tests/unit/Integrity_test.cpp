// The integrity check of stored contents against real chunk files and manifests: good shelves
// pass (also across chunk files, a permuted manifest and an empty one), and every damage fails
// naming the asset: a flipped byte, a short chunk file, a missing manifest or chunk file, content
// without a stored stream, and each malformed block.
#include <gtest/gtest.h>

#include <cstring>

#include "Shelf_Test_Helpers.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"

using namespace store_test;

namespace {

struct Checked {
    Vesk_Integrity_Verdict verdict;
    std::vector<std::string> errors;
    std::vector<std::string> infos;
};

Checked check(Shelf_Repo &repo, uint32_t cl_id, uint32_t revision, uint64_t connection_id = 0) {
    Vesk_Server_Integrity_Check c;
    EXPECT_TRUE(vesk_integrity_check_init(c));
    c.current_shelf_id = {cl_id, revision};
    Log_Capture log;
    Checked out;
    out.verdict = vesk_project_check_integrity(&repo.project, c, connection_id);
    out.errors = log.texts(Vesk_Log_Level::ERROR);
    out.infos = log.texts(Vesk_Log_Level::INFO);
    EXPECT_EQ(c.reader.chunk_file, nullptr);  // closed on every way out
    vesk_integrity_check_deinit(c);
    return out;
}

void expect_failure(const Checked &r, uint32_t asset_id, const std::string &reason, const std::string &shelf = "[cl:1#1]") {
    EXPECT_EQ(r.verdict.integrity, Vesk_Changelist_Integrity::FAILED);
    EXPECT_EQ(r.verdict.asset_id_with_error, asset_id);
    ASSERT_EQ(r.errors.size(), 1u);
    std::string head = "[FAILED] " + shelf + " failed integrity check: ";
    EXPECT_EQ(r.errors[0].substr(0, head.size()), head) << r.errors[0];
    EXPECT_NE(r.errors[0].find(reason), std::string::npos) << r.errors[0];
}

// Replaces the stored stream of one asset by `stream` (the manifest entry follows).
void set_stream(Shelf_Repo &repo, uint32_t asset_id, const std::string &stream, int64_t entry_size = -1) {
    Vesk_Changelist_Manifest m;
    m.shelf_id = {1, 1};
    m.entries = {{asset_id, 0, 0, entry_size < 0 ? (int64_t)stream.size() : entry_size}};
    std::string folder = repo.revision_folder(1, 1);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    write_file(folder + "0", stream);
    repo.forget();
    vesk_project_get_manifest_cache(&repo.project);
    ASSERT_TRUE(vesk_project_add_manifest(&repo.project, m));
}

std::string block(int32_t n, const std::string &bytes) { return std::string((const char *)&n, 4) + bytes; }

}  // namespace

TEST(Integrity, GoodShelvesPass) {
    Shelf_Repo repo;
    repo.shelve(1, 1, {{11, content_of(5000, 1)}, {12, content_of(300000, 2)}, {13, content_of(70000, 3), 1}});
    repo.forget();
    Checked r = check(repo, 1, 1, 9);
    EXPECT_EQ(r.verdict.integrity, Vesk_Changelist_Integrity::PASSED);
    EXPECT_EQ(r.verdict.asset_id_with_error, 0u);
    EXPECT_TRUE(r.errors.empty());
    ASSERT_EQ(r.infos.size(), 1u);
    EXPECT_EQ(r.infos[0], "[conn:9] [  OK  ] [cl:1#1] passed integrity check");

    // Empty manifest.
    repo.shelve(2, 1, {});
    r = check(repo, 2, 1);
    EXPECT_EQ(r.verdict.integrity, Vesk_Changelist_Integrity::PASSED);
    ASSERT_EQ(r.infos.size(), 1u);
    EXPECT_EQ(r.infos[0], "[  OK  ] [cl:2#1] passed integrity check");

    // Changes A (size 0), B, C with the manifest listing C then B.
    repo.shelve(3, 1, {{21, ""}, {22, content_of(100, 4)}, {23, content_of(200, 5)}});
    Vesk_Changelist_Manifest *m = vesk_project_load_manifest(&repo.project, 3, 1);
    ASSERT_EQ(m->entries.size(), 2u);
    std::swap(m->entries[0], m->entries[1]);
    vesk_manifest_build_index(m);
    EXPECT_EQ(check(repo, 3, 1).verdict.integrity, Vesk_Changelist_Integrity::PASSED);
}

TEST(Integrity, CommittedRevisionZero) {
    Shelf_Repo repo;
    repo.shelve(1, 1, {{11, content_of(500, 1)}});
    repo.shelve(1, 2, {{11, content_of(600, 2)}});
    Vesk_Changelist *cl = repo.cl(1);
    cl->state = Vesk_Changelist_State::COMMITTED;
    cl->committed_revision = *repo.revision(1, 2);
    // The history of its branch names the file, as its commit left it.
    Vesk_Branch branch;
    branch.data.id = 1;
    branch.data.name = "dev";
    Vesk_Branch *dev = vesk_project_add_branch(&repo.project, branch);
    ASSERT_NE(dev, nullptr);
    dev->load_state = Vesk_Branch_Load_State::LOADED;
    const Vesk_Asset_Change &change = cl->committed_revision.changes[0];
    vesk_asset_db_add(dev, Vesk_Asset{11, {{1, "rock.png"}}, {{1, 2, change.size, change.checksum, false}}});
    Checked r = check(repo, 1, 0);
    EXPECT_EQ(r.verdict.integrity, Vesk_Changelist_Integrity::PASSED);
    ASSERT_EQ(r.infos.size(), 1u);
    EXPECT_EQ(r.infos[0], "[  OK  ] [cl:1#2] passed integrity check");
    // A failure names the changelist as asked.
    repo.revision(1, 2)->changes[0].checksum ^= 1;
    expect_failure(check(repo, 1, 0), 11, "Checksum for [asset:11] failed. Expected ", "[cl:1]");
    // Not committed: the latest revision.
    cl->state = Vesk_Changelist_State::SHELVED;
    expect_failure(check(repo, 1, 0), 11, "Checksum for [asset:11] failed.", "[cl:1]");
}

TEST(Integrity, DamagedContentFailsNamingTheAsset) {
    std::string good_a = content_of(3000, 7);
    std::string good_b = content_of(150000, 8);

    // A flipped byte in the second stream.
    {
        Shelf_Repo repo;
        repo.shelve(1, 1, {{31, good_a}, {32, good_b}});
        Vesk_Changelist_Manifest_Entry e = *vesk_project_get_manifest_entry(&repo.project, 1, 1, 32);
        std::string chunk = read_file(repo.chunk_path(1, 1, 0));
        chunk[(size_t)(e.offset + e.size / 2)] ^= 0x5A;
        write_file(repo.chunk_path(1, 1, 0), chunk);
        Checked r = check(repo, 1, 1);
        EXPECT_EQ(r.verdict.integrity, Vesk_Changelist_Integrity::FAILED);
        EXPECT_EQ(r.verdict.asset_id_with_error, 32u);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_NE(r.errors[0].find("[asset:32]"), std::string::npos) << r.errors[0];
    }
    // A short chunk file.
    {
        Shelf_Repo repo;
        repo.shelve(1, 1, {{31, good_a}, {32, good_b}});
        std::string chunk = read_file(repo.chunk_path(1, 1, 0));
        write_file(repo.chunk_path(1, 1, 0), chunk.substr(0, chunk.size() - 100));
        Checked r = check(repo, 1, 1);
        EXPECT_EQ(r.verdict.integrity, Vesk_Changelist_Integrity::FAILED);
        EXPECT_EQ(r.verdict.asset_id_with_error, 32u);
    }
    // A missing chunk file.
    {
        Shelf_Repo repo;
        repo.shelve(1, 1, {{31, good_a}, {32, good_b, 1}});
        std::filesystem::remove(repo.chunk_path(1, 1, 1));
        expect_failure(check(repo, 1, 1), 32, "Couldn't open chunk file " + repo.chunk_path(1, 1, 1));
    }
    // A missing manifest while the revision has content.
    {
        Shelf_Repo repo;
        repo.shelve(1, 1, {{30, ""}, {31, good_a}});
        std::filesystem::remove(repo.revision_folder(1, 1) + "manifest");
        repo.forget();
        expect_failure(check(repo, 1, 1), 0,
                       "Couldn't load manifest, but this changelist had changes which should have been saved (e.g. [asset:31])");
    }
    // A missing manifest with no content at all passes.
    {
        Shelf_Repo repo;
        repo.shelve(1, 1, {{30, ""}});
        std::filesystem::remove(repo.revision_folder(1, 1) + "manifest");
        repo.forget();
        EXPECT_EQ(check(repo, 1, 1).verdict.integrity, Vesk_Changelist_Integrity::PASSED);
    }
    // Content whose stream is not in the manifest.
    {
        Shelf_Repo repo;
        repo.shelve(1, 1, {{31, good_a}, {32, good_b}});
        Vesk_Changelist_Manifest *m = vesk_project_load_manifest(&repo.project, 1, 1);
        m->entries.pop_back();
        vesk_manifest_build_index(m);
        expect_failure(check(repo, 1, 1), 32, "[asset:32]");
    }
    // A stream for an asset the revision did not change, and a checksum mismatch.
    {
        Shelf_Repo repo;
        repo.shelve(1, 1, {{31, good_a}});
        repo.revision(1, 1)->changes[0].asset_id = 33;
        repo.revision(1, 1)->changes[0].size = 0;
        expect_failure(check(repo, 1, 1), 31,
                       "Checksum for [asset:31] failed. Computed " + std::to_string(content_checksum(good_a)) +
                           " but couldn't find any entry for it in the changelist revision");
        repo.revision(1, 1)->changes[0].asset_id = 31;
        repo.revision(1, 1)->changes[0].size = 3000;
        repo.revision(1, 1)->changes[0].checksum = 77;
        expect_failure(check(repo, 1, 1), 31,
                       "Checksum for [asset:31] failed. Expected 77 and computed " + std::to_string(content_checksum(good_a)));
    }
    // Unknown changelist and revision.
    {
        Shelf_Repo repo;
        repo.shelve(1, 1, {{31, good_a}});
        expect_failure(check(repo, 5, 1), 0, "Tried to check it but the changelist does not exist", "[cl:5#1]");
        expect_failure(check(repo, 1, 4), 0, "Couldn't load changelist revision", "[cl:1#4]");
    }
}

TEST(Integrity, MalformedBlocks) {
    std::string content = content_of(1000, 9);
    std::string stream = stream_of(content);
    std::string payload = stream.substr(4);
    int32_t n = (int32_t)payload.size();
    std::string chunk = "the chunk";
    struct Case {
        const char *what;
        std::string bytes;
        int64_t entry_size;  // -1: the bytes' length
        std::string reason;
    } cases[] = {
        {"length 0", block(0, payload), -1, "Read corrupted compressed size block with 0 bytes for [asset:41] from chunk file"},
        {"length -5", block(-5, payload), -1, "Read corrupted compressed size block with -5 bytes for [asset:41]"},
        {"length 2,000,000", block(2000000, payload), 2000004,
         "Read corrupted compressed size block with 2000000 bytes for [asset:41]"},
        {"length past the file", block(n + 100, payload), n + 104,
         "Couldn't read from chunk file "},  // the whole file is already buffered: the refill reads nothing
        {"cut size field", stream.substr(0, 2), 6, "Couldn't read the compressed block size for [asset:41]"},
        {"block past the entry", stream, (int64_t)stream.size() - 1,
         "[asset:41] was supposed to have " + std::to_string(stream.size() - 1) +
             " bytes, but we read more than that while trying to read compressed block"},
        {"entry too small for a size", stream + stream, (int64_t)stream.size() + 2,
         "[asset:41] was supposed to have " + std::to_string(stream.size() + 2) +
             " bytes, but we read more than that while trying to read compressed block size"},
        {"not LZ4", block(8, std::string(8, '\xFF')), -1, "Couldn't decompress block read for [asset:41] from chunk file"},
    };
    for (const Case &c : cases) {
        Shelf_Repo repo;
        repo.shelve(1, 1, {{41, content}});
        set_stream(repo, 41, c.bytes, c.entry_size);
        Checked r = check(repo, 1, 1);
        SCOPED_TRACE(c.what);
        expect_failure(r, 41, c.reason);
    }
    // A stream whose blocks end exactly where the buffered bytes end still decodes: many streams
    // back to back across more than one 2 MiB refill.
    Shelf_Repo repo;
    std::vector<Stored_File> files;
    for (uint32_t i = 0; i < 40; i++) files.push_back({100 + i, content_of(120000 + i * 977, i)});
    repo.shelve(1, 1, files);
    EXPECT_EQ(check(repo, 1, 1).verdict.integrity, Vesk_Changelist_Integrity::PASSED);
}

TEST(Integrity, BlockCutAcrossARefill) {
    // Random bytes barely compress: the stream passes the 2 MiB buffer in the middle of a block.
    std::string content(2600000, '\0');
    uint64_t x = 88172645463325252ull;
    for (char &c : content) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = (char)x;
    }
    Shelf_Repo repo;
    repo.shelve(1, 1, {{51, content}});
    std::string path = repo.chunk_path(1, 1, 0);
    std::string stream = read_file(path);
    const int64_t buffer_end = VESK_INTEGRITY_BUFFER_SIZE;
    int64_t at = 0;
    int32_t n = 0;
    while (at + 4 <= (int64_t)stream.size()) {
        std::memcpy(&n, stream.data() + at, 4);
        if (at + 4 < buffer_end && at + 4 + n > buffer_end + 1) break;
        at += 4 + n;
    }
    ASSERT_LT(at + 4, buffer_end);
    // The refill after the first 2 MiB finds one more byte of the block, then the file ends.
    write_file(path, stream.substr(0, (size_t)buffer_end + 1));
    expect_failure(check(repo, 1, 1), 51,
                   "Couldn't read the compressed block with " + std::to_string(n) + " bytes for [asset:51] from chunk file " + path);
}
