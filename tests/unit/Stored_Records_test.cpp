// The store's records through their real files and byte layouts: changelists, revisions,
// manifests, asset histories, projects, branches, users, tags, asset paths, locks, the credential
// vault and the login store. Each file text is written byte for byte, read back to an equal record,
// and read again in the variations the readers accept (members in any order, CRLF line ends, count
// lines that disagree with the elements) and refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Dv_Serialization.h"
#include "Record_Test_Helpers.h"
#include "store/Vesk_Admin_Log.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Lock.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_Tag.h"
#include "store/Vesk_User.h"
#include "workspace/Vesk_Workspace.h"
#include "Test_Files.h"

using namespace record_test;

namespace {

using vesk_test::u64_at;
using vesk_test::u32_at;

// =================================================================================================
// Raw images: sizes and padding bytes
// =================================================================================================

// True when the padding bytes of T's image are exactly `offsets`.
template <typename T, size_t N>
consteval bool padding_is(const size_t (&offsets)[N]) {
    auto classes = dv_raw_byte_classes_v<T>;
    for (size_t i = 0; i < classes.size(); i++) {
        bool listed = false;
        for (size_t k = 0; k < N; k++) listed = listed || offsets[k] == i;
        if ((classes[i] == Dv_Raw_Byte::PADDING) != listed) return false;
    }
    return true;
}

template <typename T>
consteval bool no_padding() {
    for (Dv_Raw_Byte c : dv_raw_byte_classes_v<T>)
        if (c == Dv_Raw_Byte::PADDING) return false;
    return true;
}

template <typename T, size_t Size>
consteval bool raw_image_of_size() {
    return is_struct_self_contained<T>() && std::is_trivially_copyable_v<T> && sizeof(T) == Size &&
           dv_raw_size<T>() == Size;
}

static_assert(raw_image_of_size<Vesk_Auth_Hash, 32>() && no_padding<Vesk_Auth_Hash>());
static_assert(raw_image_of_size<Vesk_Auth_Token, 56>() && no_padding<Vesk_Auth_Token>());
static_assert(raw_image_of_size<Vesk_Full_Changelist_Id, 12>() && no_padding<Vesk_Full_Changelist_Id>());
static_assert(raw_image_of_size<Vesk_Shelf_Id, 8>() && no_padding<Vesk_Shelf_Id>());
static_assert(raw_image_of_size<Vesk_Changelist_Entry, 28>() && no_padding<Vesk_Changelist_Entry>());
static_assert(raw_image_of_size<Vesk_Changelist_Manifest_Entry, 24>() && no_padding<Vesk_Changelist_Manifest_Entry>());
static_assert(raw_image_of_size<Vesk_Merge, 8>() && padding_is<Vesk_Merge>({5, 6, 7}));
static_assert(raw_image_of_size<Vesk_Merge_Entry, 12>() && padding_is<Vesk_Merge_Entry>({9, 10, 11}));
static_assert(raw_image_of_size<Vesk_Conflict, 24>() && padding_is<Vesk_Conflict>({23}));
static_assert(raw_image_of_size<Vesk_Lock_Request, 8>() && padding_is<Vesk_Lock_Request>({5, 6, 7}));
// Bytes 4 to 7 carry the inode and change-time stamp instead of padding.
static_assert(raw_image_of_size<Vesk_Workspace_File_Db_Fs_Data, 40>() && no_padding<Vesk_Workspace_File_Db_Fs_Data>());
static_assert(raw_image_of_size<Vesk_Project_Cl_Edited, 8>() && no_padding<Vesk_Project_Cl_Edited>());
// The bools of a conflict are one byte each and normalised to 0 or 1 when written.
static_assert(dv_raw_byte_classes_v<Vesk_Conflict>[21] == Dv_Raw_Byte::BOOL &&
              dv_raw_byte_classes_v<Vesk_Conflict>[22] == Dv_Raw_Byte::BOOL);

// Records holding strings, lists or an App_Version are written member by member.
static_assert(!is_struct_self_contained<Vesk_Changelist_Revision>() && !is_struct_self_contained<Vesk_Asset_Change>() &&
              !is_struct_self_contained<Vesk_User_Auth>() && !is_struct_self_contained<Vesk_Lock>() &&
              !is_struct_self_contained<Vesk_Login>() && !is_struct_self_contained<Vesk_Workspace>());

// =================================================================================================
// Sample records
// =================================================================================================

constexpr Vesk_Time NEW_YEAR_2024 = {9717510250105176064ull, 93146};  // 2024-01-01 00:00:00 UTC

Vesk_Changelist sample_changelist() {
    Vesk_Changelist cl;
    cl.id = 12;
    cl.branch_id = 1;
    cl.owner = 3;
    cl.state = Vesk_Changelist_State::COMMITTED;
    cl.num_revisions = 2;
    Vesk_Changelist_Revision &r = cl.committed_revision;
    r.revision = 2;
    r.owner = 3;
    r.comment = "Fix lighting";
    r.shelve_time = NEW_YEAR_2024;
    r.renames = {{7, "Hero.fbx"}};
    r.changes = {{Vesk_Asset_Change_Type::MOD, 7, 3, 1024, 4294967295u, {}},
                 {Vesk_Asset_Change_Type::ADD, 8, 1, 2048, 1234567890u, {{5, Vesk_Merge_Type::FULL}}}};
    r.merges = {{5, Vesk_Merge_Type::FULL}};
    cl.commit_time = NEW_YEAR_2024;
    return cl;
}

const char *const CHANGELIST_FILE =
    "dv = 7\n"
    "cl\n"
    " id = 12\n"
    " branch_id = 1\n"
    " linked_id = 0\n"
    " owner = 3\n"
    " state = 2\n"
    " num_revisions = 2\n"
    " committed_revision\n"
    "  revision = 2\n"
    "  owner = 3\n"
    "  comment = 12:Fix lighting\n"
    "  shelve_time = 9717510250105176064_93146\n"
    "  renames = 1\n"
    "   7:8:Hero.fbx:\n"
    "  changes = 2\n"
    "   2:7:3:1024:4294967295:0:\n"
    "   1:8:1:2048:1234567890:1:5:1:\n"
    "  merges = 1\n"
    "   5:1:\n"
    " commit_time = 9717510250105176064_93146\n";

Vesk_Changelist_Revision sample_revision() {
    Vesk_Changelist_Revision r;
    r.revision = 2;
    r.owner = 1;
    r.comment = "fixes";
    r.shelve_time = NEW_YEAR_2024;
    r.renames = {{12, "Hello.txt"}};
    r.changes = {{Vesk_Asset_Change_Type::ADD, 12, 1, 1024, 123456789, {}},
                 {Vesk_Asset_Change_Type::MOD, 13, 4, 2048, 321, {{7, Vesk_Merge_Type::FULL}}}};
    r.merges = {{7, Vesk_Merge_Type::CHERRY_PICK}};
    return r;
}

const char *const REVISION_FILE =
    "dv = 7\n"
    "cl_revision\n"
    " revision = 2\n"
    " owner = 1\n"
    " comment = 5:fixes\n"
    " shelve_time = 9717510250105176064_93146\n"
    " renames = 1\n"
    "  12:9:Hello.txt:\n"
    " changes = 2\n"
    "  1:12:1:1024:123456789:0:\n"
    "  2:13:4:2048:321:1:7:1:\n"
    " merges = 1\n"
    "  7:0:\n";

// Replaces the first occurrence of `from` in `text`; the test fails when there is none.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// =================================================================================================
// Changelists and revisions
// =================================================================================================

TEST(Stored_Changelist, FileIsWrittenByteForByteAndReadsBackEqual) {
    Vesk_Changelist cl = sample_changelist();
    EXPECT_EQ(text_file(cl, "cl"), CHANGELIST_FILE);

    Vesk_Changelist back;
    ASSERT_TRUE(read_text_file(CHANGELIST_FILE, back));
    EXPECT_EQ(binary_of(back), binary_of(cl));
    EXPECT_EQ(back.committed_revision, cl.committed_revision);
    EXPECT_EQ(back.state, Vesk_Changelist_State::COMMITTED);
    EXPECT_EQ(back.commit_time, NEW_YEAR_2024);
    // Kept in memory only: never in the file, untouched by the read.
    EXPECT_EQ(std::string(CHANGELIST_FILE).find("transient"), std::string::npos);
    EXPECT_TRUE(back.revisions.empty());
}

TEST(Stored_Changelist, ToleratedVariationsReadTheSameRecord) {
    const std::string file = CHANGELIST_FILE;
    // commit_time and state before id, the nested revision's members shuffled as well.
    const std::string shuffled =
        "dv = 7\n"
        "cl\n"
        " commit_time = 9717510250105176064_93146\n"
        " state = 2\n"
        " committed_revision\n"
        "  merges = 1\n"
        "   5:1:\n"
        "  comment = 12:Fix lighting\n"
        "  changes = 2\n"
        "   2:7:3:1024:4294967295:0:\n"
        "   1:8:1:2048:1234567890:1:5:1:\n"
        "  owner = 3\n"
        "  renames = 1\n"
        "   7:8:Hero.fbx:\n"
        "  shelve_time = 9717510250105176064_93146\n"
        "  revision = 2\n"
        " id = 12\n"
        " num_revisions = 2\n"
        " owner = 3\n"
        " linked_id = 0\n"
        " branch_id = 1\n";
    const std::string cases[] = {
        shuffled,
        crlf(file),
        replaced(file, "  changes = 2\n", "  changes = 5\n"),   // the count only sizes a reservation
        replaced(file, "  renames = 1\n", "  renames = 0\n"),   // the rows that are there count
        replaced(file, "  merges = 1\n   5:1:\n", "  merges = 1\n   5:1:\n  -\n"),  // a stray separator row
    };
    const std::vector<uint8_t> expected = binary_of(sample_changelist());
    for (const std::string &text : cases) {
        Vesk_Changelist back;
        EXPECT_TRUE(read_text_file(text, back)) << text;
        EXPECT_EQ(binary_of(back), expected) << text;
    }
}

TEST(Stored_Changelist, RefusedVariations) {
    const std::string file = CHANGELIST_FILE;
    {
        // A row whose first field is no number fails the revision and with it the changelist.
        Log_Capture log(false);
        Vesk_Changelist back;
        int64_t offset = 7;
        EXPECT_FALSE(read_text(replaced(file, "   2:7:3:", "   x:7:3:"), offset, back, 0, false));
        ASSERT_GE(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[log.lines.size() - 2].text, "Failed to deserialize Vesk_Changelist_Revision");
        EXPECT_EQ(log.lines.back().text, "Failed to deserialize Vesk_Changelist");
    }
    {
        // The revision's members must stand exactly one level below its line: deeper ones are not
        // taken, and the read stops there.
        std::string deeper = replaced(file, "  revision = 2\n", "   revision = 2\n");
        Vesk_Changelist back;
        EXPECT_FALSE(read_text_file(deeper, back));
        EXPECT_EQ(back.committed_revision.revision, 0u);
        EXPECT_EQ(back.commit_time, Vesk_Time{});
    }
    {
        Log_Capture log(false);
        Vesk_Changelist back;
        int64_t offset = 0;
        EXPECT_FALSE(read_text(std::string(" cl\n  id = 1\n"), offset, back, 0, false));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].text, "Failed to deserialize Vesk_Changelist, mismatch indentation");
    }
    struct Case {
        const char *from;
        const char *to;
    } cases[] = {
        {"  comment = 12:Fix lighting", "  comment = 2:Fix lighting"},  // count below the bytes on the line
        {"  comment = 12:Fix lighting", "  comment = Fix lighting"},    // no count
        {" commit_time = 9717510250105176064_93146", " commit_time = 9717510250105176064"},  // no '_'
        {"   7:8:Hero.fbx:", "   7:80:Hero.fbx:"},  // a name longer than its row
        {" state = 2", " state = two"},
    };
    for (const Case &c : cases) {
        Vesk_Changelist back;
        EXPECT_FALSE(read_text_file(replaced(file, c.from, c.to), back)) << c.to;
    }
}

TEST(Stored_Changelist, RevisionFileIsTheNestedRevisionOneLevelUp) {
    Vesk_Changelist_Revision r = sample_revision();
    EXPECT_EQ(text_file(r, "cl_revision"), REVISION_FILE);
    Vesk_Changelist_Revision back;
    ASSERT_TRUE(read_text_file(REVISION_FILE, back));
    EXPECT_EQ(back, r);
    // A merge of type 0 and a change of type NONE read back as written.
    EXPECT_EQ(back.merges[0].type, Vesk_Merge_Type::CHERRY_PICK);
    Vesk_Changelist_Revision none;
    ASSERT_TRUE(read_text_file(replaced(REVISION_FILE, "  1:12:1:", "  0:12:1:"), none));
    EXPECT_EQ(none.changes[0].type, Vesk_Asset_Change_Type::NONE);
    Vesk_Changelist_Revision crlf_back;
    EXPECT_TRUE(read_text_file(crlf(REVISION_FILE), crlf_back));
    EXPECT_EQ(crlf_back, r);
}

TEST(Stored_Changelist, AllZeroCommittedRevisionIsStillWritten) {
    Vesk_Changelist cl;
    EXPECT_EQ(text_file(cl, "cl"),
              "dv = 7\n"
              "cl\n"
              " id = 0\n"
              " branch_id = 0\n"
              " linked_id = 0\n"
              " owner = 0\n"
              " state = 0\n"
              " num_revisions = 0\n"
              " committed_revision\n"
              "  revision = 0\n"
              "  owner = 0\n"
              "  comment = 0:\n"
              "  shelve_time = 0_0\n"
              "  renames = 0\n"
              "  changes = 0\n"
              "  merges = 0\n"
              " commit_time = 0_0\n");
    EXPECT_EQ(binary_of(cl).size(), 93u);  // 21 + 56 + 16
    EXPECT_EQ(binary_of(cl.committed_revision).size(), 56u);
}

TEST(Stored_Changelist, BinaryFormsAndSizes) {
    Vesk_Changelist cl = sample_changelist();
    const std::vector<uint8_t> bytes = binary_of(cl);
    // 37 bytes around the revision; the revision is 56 + 12 (name) + the rows.
    int64_t revision_size = dv_binary_size(cl.committed_revision);
    EXPECT_EQ((int64_t)bytes.size(), 37 + revision_size);
    EXPECT_EQ(revision_size, 56 + 12 + (4 + 8 + 8) + (33 + 41) + 8);
    Vesk_Changelist back;
    ASSERT_TRUE(read_binary_all(bytes, back));
    EXPECT_EQ(back.committed_revision, cl.committed_revision);
    EXPECT_EQ(back.num_revisions, 2u);

    // A change with m merges takes 33 + 8m bytes; the merges are one block with zero padding.
    Vesk_Asset_Change change{Vesk_Asset_Change_Type::DEL, 9, 2, -1, 77, {{1, Vesk_Merge_Type::FULL}, {2, Vesk_Merge_Type::CHERRY_PICK}}};
    std::vector<uint8_t> cb = binary_of(change);
    ASSERT_EQ(cb.size(), 33u + 16u);
    EXPECT_EQ(cb[0], 3);
    EXPECT_EQ(std::vector<uint8_t>(cb.begin() + 25, cb.end()),
              bytes_of({2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));

    // Every cut of the bytes fails to read.
    for (size_t n = 0; n < bytes.size(); n++) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + (long)n);
        Vesk_Changelist partial;
        int64_t offset = 0;
        EXPECT_FALSE(read_binary(cut, offset, partial)) << n;
    }
}

TEST(Stored_Changelist, RegistryAndManifestBinaryForms) {
    Vesk_Changelist_Db empty;
    EXPECT_EQ(binary_of(empty).size(), 16u);

    Vesk_Changelist_Db db;
    db.head_cl_id = 9;
    db.cl_entries = {{1, 1, 2, 0, 1, 0, 1}, {9, 2, 3, 1, 2, 1, 2}};
    db.last_synced_cl_id = 7;
    std::vector<uint8_t> bytes = binary_of(db);
    ASSERT_EQ(bytes.size(), 16u + 56u);
    EXPECT_EQ(bytes[0], 9);
    EXPECT_EQ(bytes[4], 2);                                    // the count
    EXPECT_EQ(bytes[12 + 28 + 0], 9);                          // second entry's cl_id
    EXPECT_EQ(bytes[12 + 28 + 24], 2);                         // ... and its project_commit_id
    EXPECT_EQ(bytes[12 + 56], 7);                              // last_synced_cl_id after the block
    Vesk_Changelist_Db back;
    ASSERT_TRUE(read_binary_all(bytes, back));
    EXPECT_EQ(back.cl_entries, db.cl_entries);
    EXPECT_EQ(back.last_synced_cl_id, 7u);

    Vesk_Changelist_Manifest m;
    m.shelf_id = {12, 3};
    m.entries = {{7, 2, 4096, 100}, {8, -1, 0, 0}};
    m.time_expires = NEW_YEAR_2024;  // in memory only
    bytes = binary_of(m);
    ASSERT_EQ(bytes.size(), 8u + 8u + 48u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), bytes_of({12, 0, 0, 0, 3, 0, 0, 0}));
    Vesk_Changelist_Manifest mback;
    ASSERT_TRUE(read_binary_all(bytes, mback));
    EXPECT_EQ(mback.shelf_id, m.shelf_id);
    EXPECT_EQ(mback.entries, m.entries);
    EXPECT_EQ(mback.time_expires, Vesk_Time{});

    // The store's manifest file is the entry list alone behind the binary header.
    std::string file;
    write_dv(file, 7, Dv_Type::BINARY);
    std::vector<uint8_t> list = binary_of(m.entries);
    file.append((const char *)list.data(), list.size());
    ASSERT_EQ(file.size(), 7u + 8u + 48u);
    std::vector<uint8_t> file_bytes(file.begin(), file.end());
    int64_t offset = 0;
    Dv_Header h = read_dv(file_bytes, offset);
    EXPECT_EQ(h.dv, 7u);
    EXPECT_EQ(h.dv_type, Dv_Type::BINARY);
    std::vector<Vesk_Changelist_Manifest_Entry> entries;
    EXPECT_TRUE(read_binary(file_bytes, offset, entries));
    EXPECT_EQ(entries, m.entries);
}

// =================================================================================================
// The client's manifest list
// =================================================================================================

TEST(Stored_Manifests, FileIsWrittenByteForByteAndReadsBackEqual) {
    std::vector<Vesk_Manifest_Db_Entry> list = {{{12, 1}, NEW_YEAR_2024}, {{14, 3}, NEW_YEAR_2024}};
    const char *expected =
        "dv = 7\n"
        "manifests = 2\n"
        " shelf_id\n"
        "  cl_id = 12\n"
        "  cl_revision = 1\n"
        " time_expires = 9717510250105176064_93146\n"
        "-\n"
        " shelf_id\n"
        "  cl_id = 14\n"
        "  cl_revision = 3\n"
        " time_expires = 9717510250105176064_93146\n"
        "-\n";
    EXPECT_EQ(text_file(list, "manifests"), expected);
    for (const std::string &text : {std::string(expected), crlf(expected),
                                    replaced(expected, "manifests = 2", "manifests = 9")}) {
        std::vector<Vesk_Manifest_Db_Entry> back;
        EXPECT_TRUE(read_text_file(text, back)) << text;
        EXPECT_EQ(back, list) << text;
    }
    // Members in another order.
    std::vector<Vesk_Manifest_Db_Entry> shuffled;
    EXPECT_TRUE(read_text_file(std::string("dv = 7\nmanifests = 1\n time_expires = 5_1\n shelf_id\n  cl_revision = 2\n"
                                           "  cl_id = 4\n-\n"),
                               shuffled));
    ASSERT_EQ(shuffled.size(), 1u);
    EXPECT_EQ(shuffled[0].shelf_id, (Vesk_Shelf_Id{4, 2}));
    EXPECT_EQ(shuffled[0].time_expires, (Vesk_Time{5, 1}));

    std::vector<Vesk_Manifest_Db_Entry> empty;
    EXPECT_EQ(text_file(empty, "manifests"), "dv = 7\nmanifests = 0\n");
    empty.push_back({});
    EXPECT_TRUE(read_text_file(std::string("dv = 7\nmanifests = 0\n"), empty));
    EXPECT_TRUE(empty.empty());
}

// =================================================================================================
// A branch's asset history
// =================================================================================================

namespace {

const char *const ASSET_FILE =
    "dv = 7\n"
    "asset_db\n"
    " built_from_head_cl_id = 12\n"
    "assets = 2\n"
    " 7:1:4:8:Hero.fbx:2:4:1:1024:4294967295:0:12:2:1100:3000000000:0:\n"
    " 8:0:1:9:1:2048:1234567890:0:\n";

std::vector<Vesk_Asset> sample_assets() {
    Vesk_Asset hero;
    hero.id = 7;
    hero.names = {{4, "Hero.fbx"}};
    hero.revisions = {{4, 1, 1024, 4294967295u, false}, {12, 2, 1100, 3000000000u, false}};
    Vesk_Asset other;
    other.id = 8;
    other.revisions = {{9, 1, 2048, 1234567890u, false}};
    return {hero, other};
}

// Reads the two properties of an asset file; true when both read and the file is used up.
bool read_asset_file(std::string_view file, Vesk_Asset_Db &db, std::vector<Vesk_Asset> &assets) {
    int64_t offset = 0;
    Dv_Header h = read_dv(std::span<const uint8_t>((const uint8_t *)file.data(), file.size()), offset);
    if (h.dv != 7) return false;
    if (!read_text(file, offset, db, 0, false)) return false;
    if (!read_text(file, offset, assets, 0, false, true)) return false;
    return offset == (int64_t)file.size();
}

}  // namespace

TEST(Stored_Assets, FileOfTwoPropertiesIsWrittenByteForByteAndReadsBackEqual) {
    Vesk_Asset_Db db;
    db.built_from_head_cl_id = 12;
    std::string file = text_file(db, "asset_db");
    ASSERT_TRUE(write_text(file, sample_assets(), "assets", 0, true));
    EXPECT_EQ(file, ASSET_FILE);

    for (const std::string &text : {std::string(ASSET_FILE), crlf(ASSET_FILE), replaced(ASSET_FILE, "assets = 2", "assets = 3")}) {
        Vesk_Asset_Db back_db;
        std::vector<Vesk_Asset> back;
        EXPECT_TRUE(read_asset_file(text, back_db, back)) << text;
        EXPECT_EQ(back_db.built_from_head_cl_id, 12u);
        EXPECT_EQ(back, sample_assets());
    }
}

TEST(Stored_Assets, CsvRowsEdgeCases) {
    // An asset without names or revisions is a row of three fields.
    std::string row;
    ASSERT_TRUE(write_csv(row, Vesk_Asset{5, {}, {}}));
    EXPECT_EQ(row, "5:0:0:");
    // A true name with a colon and spaces reads back whole.
    Vesk_Asset named{6, {{1, "a: b :c"}}, {{1, 1, 0, 0, true}}};
    row.clear();
    ASSERT_TRUE(write_csv(row, named));
    EXPECT_EQ(row, "6:1:1:7:a: b :c:1:1:1:0:0:1:");
    Vesk_Asset back;
    int64_t offset = 0;
    ASSERT_TRUE(read_csv(row, offset, back));
    EXPECT_EQ(back, named);
    // is_deleted takes only the digits 1 and 0, not the words the text form allows.
    for (const char *bad : {"6:0:1:1:1:0:0:true:", "6:0:1:1:1:0:0:2:", "6:0:1:1:1:0:0::"}) {
        Vesk_Asset a;
        offset = 0;
        EXPECT_FALSE(read_csv(std::string(bad), offset, a)) << bad;
    }
    // A failing row ends the list and fails its read.
    Vesk_Asset_Db db;
    std::vector<Vesk_Asset> assets;
    EXPECT_FALSE(read_asset_file(replaced(ASSET_FILE, "1234567890:0:", "1234567890:true:"), db, assets));
    // A name that cannot stand in a row is refused by the writer.
    row.clear();
    EXPECT_FALSE(write_csv(row, Vesk_Asset{1, {{1, "two\nlines"}}, {}}));
}

// =================================================================================================
// Projects, branches, users
// =================================================================================================

TEST(Stored_Catalogue, ProjectListFile) {
    const char *expected =
        "dv = 7\n"
        "projects = 2\n"
        " id = 1\n"
        " state = 0\n"
        " name = 4:game\n"
        " permissions = 0\n"
        "-\n"
        " id = 2\n"
        " state = 1\n"
        " name = 5:tools\n"
        " permissions = 256\n"
        "-\n";
    std::vector<Vesk_Project_Data> projects = {{1, Vesk_Project_State::ACTIVE, "game", 0},
                                               {2, Vesk_Project_State::INACTIVE, "tools", 256}};
    EXPECT_EQ(text_file(projects, "projects"), expected);
    for (const std::string &text : {std::string(expected), crlf(expected), replaced(expected, "projects = 2", "projects = 1")}) {
        std::vector<Vesk_Project_Data> back;
        EXPECT_TRUE(read_text_file(text, back)) << text;
        EXPECT_EQ(back, projects);
    }
    // name before id; a missing member stays zero; a deleted project's state is its number.
    std::vector<Vesk_Project_Data> back;
    ASSERT_TRUE(read_text_file(std::string("dv = 7\nprojects = 1\n name = 3:old\n state = 2\n id = 4\n-\n"), back));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], (Vesk_Project_Data{4, Vesk_Project_State::DELETED, "old", 0}));

    std::vector<Vesk_Project_Data> none;
    EXPECT_EQ(text_file(none, "projects"), "dv = 7\nprojects = 0\n");
    none = projects;
    EXPECT_TRUE(read_text_file(std::string("dv = 7\nprojects = 0\n"), none));
    EXPECT_TRUE(none.empty());
}

TEST(Stored_Catalogue, BranchListAndBranchInfoFiles) {
    const char *expected =
        "dv = 7\n"
        "branches = 1\n"
        " id = 1\n"
        " owner_id = 1\n"
        " name = 3:dev\n"
        " permissions = 0\n"
        " root_cl_id = 0\n"
        " state = 0\n"
        " color = 255\n"
        "-\n";
    std::vector<Vesk_Branch_Data> branches = {{1, 1, "dev", 0, 0, Vesk_Branch_State::ACTIVE, 255}};
    EXPECT_EQ(text_file(branches, "branches"), expected);
    for (const std::string &text : {std::string(expected), crlf(expected)}) {
        std::vector<Vesk_Branch_Data> back;
        EXPECT_TRUE(read_text_file(text, back));
        EXPECT_EQ(back, branches);
    }

    const char *info_file =
        "dv = 7\n"
        "branch_info\n"
        " head_cl_id = 42\n"
        " merged_to_cl_id = 0\n";
    Vesk_Branch_Info info{42, 0};
    EXPECT_EQ(text_file(info, "branch_info"), info_file);
    Vesk_Branch_Info back{1, 1};
    ASSERT_TRUE(read_text_file(std::string("dv = 7\r\nbranch_info\r\n merged_to_cl_id = 0\r\n head_cl_id = 42\r\n"), back));
    EXPECT_EQ(back, info);

    Log_Capture log(false);
    Vesk_Branch_Info indented;
    EXPECT_FALSE(read_text_file(std::string("dv = 7\n branch_info\n  head_cl_id = 42\n"), indented));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, "Failed to deserialize Vesk_Branch_Info, mismatch indentation");
}

TEST(Stored_Catalogue, UserListFileAndMessages) {
    std::vector<Vesk_User_Data> users = {{1, Vesk_User_Role::ADMIN, "ada@example.com", "ada", 0},
                                         {2, Vesk_User_Role::INACTIVE, "bo@example.com", "", 7}};
    const char *expected =
        "dv = 7\n"
        "users = 2\n"
        " id = 1\n"
        " role = 2\n"
        " email = 15:ada@example.com\n"
        " username = 3:ada\n"
        " permissions = 0\n"
        "-\n"
        " id = 2\n"
        " role = 3\n"
        " email = 14:bo@example.com\n"
        " username = 0:\n"
        " permissions = 7\n"
        "-\n";
    EXPECT_EQ(text_file(users, "users"), expected);
    std::vector<Vesk_User_Data> back;
    ASSERT_TRUE(read_text_file(crlf(expected), back));
    EXPECT_EQ(back, users);

    // An unknown member is reported and skipped; a bad value fails the element and the list.
    {
        Log_Capture log(false);
        std::vector<Vesk_User_Data> u;
        ASSERT_TRUE(read_text_file(std::string("dv = 7\nusers = 1\n id = 5\n nickname = 2:xy\n role = 1\n-\n"), u));
        ASSERT_EQ(u.size(), 1u);
        EXPECT_EQ(u[0].role, Vesk_User_Role::MANAGER);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].text, "Couldn't find property 'nickname' in 'Vesk_User_Data'");
    }
    {
        Log_Capture log(false);
        std::vector<Vesk_User_Data> u;
        EXPECT_FALSE(read_text_file(std::string("dv = 7\nusers = 1\n id = x\n-\n"), u));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].text, "Failed to deserialize Vesk_User_Data");
    }
}

TEST(Stored_Catalogue, MemberwiseBinarySizes) {
    EXPECT_EQ(binary_of(Vesk_Project_Data{1, Vesk_Project_State::ACTIVE, "game", 0}).size(), 21u + 4u);
    EXPECT_EQ(binary_of(Vesk_Branch_Data{1, 1, "dev", 0, 0, Vesk_Branch_State::ACTIVE, 255}).size(), 33u + 3u);
    EXPECT_EQ(binary_of(Vesk_User_Data{1, Vesk_User_Role::ADMIN, "a@b", "ab", 0}).size(), 29u + 5u);
    EXPECT_EQ(binary_of(Vesk_Asset_Path{2, 1, "hero.png"}).size(), 16u + 8u);
    // Field by field, without alignment: the enum right after the u32 id.
    EXPECT_EQ(binary_of(Vesk_Project_Data{0x01020304, Vesk_Project_State::DELETED, "p", 0x0807060504030201ull}),
              bytes_of({4, 3, 2, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 'p', 1, 2, 3, 4, 5, 6, 7, 8}));
    Vesk_Branch_Data b{3, 4, "main", 9, 10, Vesk_Branch_State::INACTIVE, 0xFF00FF};
    Vesk_Branch_Data bb;
    ASSERT_TRUE(read_binary_all(binary_of(b), bb));
    EXPECT_EQ(bb, b);
}

// =================================================================================================
// Tags and asset paths
// =================================================================================================

TEST(Stored_Catalogue, TagFile) {
    const char *expected =
        "dv = 7\n"
        "tag_db\n"
        " tags = 2\n"
        "  4:gold:12:\n"
        "  4:beta:30:\n";
    Vesk_Tag_Db db;
    db.tags = {{"gold", 12, ""}, {"beta", 30, ""}};
    EXPECT_EQ(text_file(db, "tag_db"), expected);
    for (const std::string &text : {std::string(expected), crlf(expected), replaced(expected, "tags = 2", "tags = 3")}) {
        Vesk_Tag_Db back;
        ASSERT_TRUE(read_text_file(text, back)) << text;
        ASSERT_EQ(back.tags.size(), 2u);
        EXPECT_EQ(back.tags[1].name, "beta");
        EXPECT_EQ(back.tags[1].cl_id, 30u);
        EXPECT_TRUE(back.tags[0].name_norm.empty());  // filled in by the store after loading
    }
    // A name holding ':' reads back whole; a row that fails ends the list with failure.
    Vesk_Tag_Db colon;
    ASSERT_TRUE(read_text_file(std::string("dv = 7\ntag_db\n tags = 1\n  5:v:1.0:3:\n"), colon));
    ASSERT_EQ(colon.tags.size(), 1u);
    EXPECT_EQ(colon.tags[0].name, "v:1.0");
    EXPECT_EQ(colon.tags[0].cl_id, 3u);
    Vesk_Tag_Db bad;
    EXPECT_FALSE(read_text_file(std::string("dv = 7\ntag_db\n tags = 1\n  4:gold:x:\n"), bad));
}

TEST(Stored_Catalogue, AssetPathFile) {
    const char *expected =
        "dv = 7\n"
        "asset_path_db\n"
        " last_asset_id = 2\n"
        " asset_paths = 2\n"
        "  1:0:8:content/:\n"
        "  2:1:8:hero.png:\n";
    Vesk_Asset_Path_Db db;
    db.last_asset_id = 2;
    db.asset_paths = {{1, 0, "content/"}, {2, 1, "hero.png"}};
    EXPECT_EQ(text_file(db, "asset_path_db"), expected);
    for (const std::string &text : {std::string(expected), crlf(expected)}) {
        Vesk_Asset_Path_Db back;
        ASSERT_TRUE(read_text_file(text, back));
        EXPECT_EQ(back.last_asset_id, 2u);
        EXPECT_EQ(back.asset_paths, db.asset_paths);
        EXPECT_FALSE(back.is_dirty);
    }
    // Members in another order; an empty registry writes only the count line.
    Vesk_Asset_Path_Db shuffled;
    ASSERT_TRUE(read_text_file(std::string("dv = 7\nasset_path_db\n asset_paths = 1\n  3:0:1:a:\n last_asset_id = 3\n"), shuffled));
    EXPECT_EQ(shuffled.last_asset_id, 3u);
    ASSERT_EQ(shuffled.asset_paths.size(), 1u);
    Vesk_Asset_Path_Db empty;
    EXPECT_EQ(text_file(empty, "asset_path_db"), "dv = 7\nasset_path_db\n last_asset_id = 0\n asset_paths = 0\n");
    // The paths travel in binary as a list, member by member.
    std::vector<Vesk_Asset_Path> back_paths;
    ASSERT_TRUE(read_binary_all(binary_of(db.asset_paths), back_paths));
    EXPECT_EQ(back_paths, db.asset_paths);
    EXPECT_EQ(binary_of(db.asset_paths).size(), 8u + 24u + 24u);
}

// =================================================================================================
// Binary bodies: the credential vault, a branch's locks, the login store
// =================================================================================================

namespace {

// A binary data file: the 7-byte header and the body.
template <typename T>
std::vector<uint8_t> binary_file(const T &body) {
    std::string header;
    write_dv(header, 7, Dv_Type::BINARY);
    std::vector<uint8_t> file(header.begin(), header.end());
    std::vector<uint8_t> b = binary_of(body);
    file.insert(file.end(), b.begin(), b.end());
    return file;
}

template <typename T>
bool read_binary_file(const std::vector<uint8_t> &file, T &body) {
    int64_t offset = 0;
    Dv_Header h = read_dv(file, offset);
    if (h.dv != 7 || h.dv_type != Dv_Type::BINARY || offset != 7) return false;
    return read_binary(file, offset, body) && offset == (int64_t)file.size();
}

}  // namespace

TEST(Stored_Binary, CredentialVaultLayout) {
    Vesk_User_Auth with_tokens;
    with_tokens.user_id = 3;
    with_tokens.password_hash = {1, 2, 3, 4};
    with_tokens.tokens = {{77, {5, 6, 7, 8}, {9, -2}}, {78, {}, {10, 0}}};
    Vesk_User_Auth bare;
    bare.user_id = 4;
    std::vector<uint8_t> bare_bytes(44, 0);  // user_id, an all-zero hash, no tokens
    bare_bytes[0] = 4;
    EXPECT_EQ(binary_of(bare), bare_bytes);

    std::vector<Vesk_User_Auth> vault = {with_tokens, bare};
    std::vector<uint8_t> file = binary_file(vault);
    ASSERT_EQ(file.size(), 7u + 8u + (44u + 112u) + 44u);
    EXPECT_EQ(u64_at(file, 7), 2u);
    EXPECT_EQ(u32_at(file, 15), 3u);                // user_id
    EXPECT_EQ(u64_at(file, 19), 1u);                // password_hash.a
    EXPECT_EQ(u64_at(file, 43), 4u);                // password_hash.d
    EXPECT_EQ(u64_at(file, 51), 2u);                // token count
    EXPECT_EQ(u64_at(file, 59), 77u);               // first token's machine id
    EXPECT_EQ(u64_at(file, 59 + 8), 5u);            // ... its hash
    EXPECT_EQ(u64_at(file, 59 + 40), 9u);           // ... its expiry, low half first
    EXPECT_EQ((int64_t)u64_at(file, 59 + 48), -2);  // ... then the high half
    EXPECT_EQ(u64_at(file, 59 + 56), 78u);          // second token right after
    std::vector<Vesk_User_Auth> back;
    ASSERT_TRUE(read_binary_file(file, back));
    EXPECT_EQ(back, vault);
    EXPECT_EQ(back[1].password_hash, Vesk_Auth_Hash{});
}

TEST(Stored_Binary, LockListLayout) {
    Vesk_Lock empty{5, 2, {}};
    EXPECT_EQ(binary_of(empty), bytes_of({5, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    Vesk_Lock queued{6, 1, {{3, Vesk_Lock_Request_Type::FORCED}, {4, Vesk_Lock_Request_Type::MANUAL}}};
    // Garbage in the padding of the queued requests never reaches the bytes.
    for (Vesk_Lock_Request &r : queued.requests) std::memset((char *)&r + 5, 0xAB, 3);
    std::vector<uint8_t> file = binary_file(std::vector<Vesk_Lock>{queued, empty});
    std::vector<uint8_t> expected = {'d', 'v', 'b', 7, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> lock1 = bytes_of({6, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,  //
                                           3, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0});
    std::vector<uint8_t> lock2 = bytes_of({5, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    expected.insert(expected.end(), lock1.begin(), lock1.end());
    expected.insert(expected.end(), lock2.begin(), lock2.end());
    EXPECT_EQ(file, expected);
    std::vector<Vesk_Lock> back;
    ASSERT_TRUE(read_binary_file(file, back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].requests[0].user_id, 3u);  // queue order kept: next in line first
    EXPECT_EQ(back[0].requests[0].type, Vesk_Lock_Request_Type::FORCED);
    EXPECT_EQ(back[1], empty);
}

TEST(Stored_Binary, LoginStoreLayout) {
    Vesk_Login_Db db;
    db.logins = {{"example.com", "9000", "ada@example.com", {1, 2, 3, 4}}, {"", "", "", {}}};
    std::vector<uint8_t> file = binary_file(db);
    ASSERT_EQ(file.size(), 7u + 8u + (56u + 11u + 4u + 15u) + 56u);
    EXPECT_EQ(u64_at(file, 7), 2u);
    EXPECT_EQ(u64_at(file, 15), 11u);  // host's count
    EXPECT_EQ(std::string(file.begin() + 23, file.begin() + 34), "example.com");
    size_t hash_at = 15 + 8 + 11 + 8 + 4 + 8 + 15;
    EXPECT_EQ(u64_at(file, hash_at), 1u);
    EXPECT_EQ(u64_at(file, hash_at + 24), 4u);
    Vesk_Login_Db back;
    ASSERT_TRUE(read_binary_file(file, back));
    EXPECT_EQ(back, db);
    // The same bytes as the bare list of logins.
    std::vector<Vesk_Login> list;
    ASSERT_TRUE(read_binary_file(file, list));
    EXPECT_EQ(list, db.logins);
}

TEST(Stored_Binary, WorkspaceListsLayout) {
    std::vector<Vesk_Merge_Entry> merges = {{7, {3, Vesk_Merge_Type::FULL}}, {8, {4, Vesk_Merge_Type::CHERRY_PICK}}};
    std::vector<uint8_t> bytes = binary_of(merges);
    ASSERT_EQ(bytes.size(), 8u + 24u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 20), bytes_of({7, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0}));

    Vesk_Workspace_File_Db_Fs_Data fs;
    fs.asset_id = 1;
    fs.fs_stamp = 0x04030201;
    fs.fs_data = {{5, 6}, 7, 8};
    std::vector<Vesk_Workspace_File_Db_Fs_Data> three(3, fs);
    bytes = binary_of(three);
    ASSERT_EQ(bytes.size(), 8u + 120u);
    for (size_t e = 0; e < 3; e++) {
        size_t at = 8 + e * 40;
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + 8), bytes_of({1, 0, 0, 0, 1, 2, 3, 4})) << e;
        EXPECT_EQ(u64_at(bytes, at + 8), 5u);
        EXPECT_EQ(u64_at(bytes, at + 16), 6u);
        EXPECT_EQ(u64_at(bytes, at + 24), 7u);
        EXPECT_EQ(u64_at(bytes, at + 32), 8u);
    }
    std::vector<Vesk_Workspace_File_Db_Fs_Data> fs_back;
    ASSERT_TRUE(read_binary_all(bytes, fs_back));
    EXPECT_EQ(fs_back[2], fs);

    Vesk_Conflict c;
    c.asset_id = 9;
    c.base_shelf_id = {1, 2};
    c.remote_shelf_id = {3, 4};
    c.state = Vesk_Conflict_State::NEEDS_RESOLVING;
    c.deleted = true;
    std::vector<Vesk_Conflict> conflicts = {c};
    bytes = binary_of(conflicts);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.end()),
              bytes_of({9, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 1, 1, 0, 0}));
}

// =================================================================================================
// Freeing
// =================================================================================================

TEST(Stored_Free, EveryRecordReadReleasesWhatItOwns) {
    {
        Vesk_Changelist cl;
        ASSERT_TRUE(read_text_file(CHANGELIST_FILE, cl));
        ASSERT_FALSE(owns_nothing(cl));
        dv_free(cl);
        EXPECT_TRUE(owns_nothing(cl));
        EXPECT_EQ(cl.id, 12u);  // what is not owned memory stays
        dv_free(cl);
    }
    {
        Vesk_Changelist cl;
        ASSERT_TRUE(read_binary_all(binary_of(sample_changelist()), cl));
        dv_free(cl);
        EXPECT_TRUE(owns_nothing(cl));
    }
    {
        Vesk_Asset_Db db;
        std::vector<Vesk_Asset> assets;
        ASSERT_TRUE(read_asset_file(ASSET_FILE, db, assets));
        dv_free(assets);
        EXPECT_TRUE(owns_nothing(assets));
    }
    {
        Vesk_User_Data u;
        ASSERT_TRUE(read_binary_all(binary_of(Vesk_User_Data{1, Vesk_User_Role::ADMIN, std::string(40, 'e'), std::string(40, 'u'), 5}), u));
        dv_free(u);
        EXPECT_TRUE(owns_nothing(u));
        EXPECT_EQ(u.permissions, 5u);
        dv_free(u);
        EXPECT_TRUE(owns_nothing(u));
    }
    {
        std::vector<Vesk_User_Auth> vault;
        ASSERT_TRUE(read_binary_all(binary_of(std::vector<Vesk_User_Auth>{{1, {}, {{1, {}, {}}}}}), vault));
        dv_free(vault);
        EXPECT_TRUE(owns_nothing(vault));
    }
    {
        Vesk_Login_Db db;
        ASSERT_TRUE(read_binary_all(binary_of(Vesk_Login_Db{{{std::string(30, 'h'), "9000", "e", {}}}}), db));
        dv_free(db);
        EXPECT_TRUE(owns_nothing(db));
    }
    {
        std::vector<Vesk_Lock> locks;
        ASSERT_TRUE(read_binary_all(binary_of(std::vector<Vesk_Lock>{{1, 2, {{3, Vesk_Lock_Request_Type::MANUAL}}}}), locks));
        dv_free(locks);
        EXPECT_TRUE(owns_nothing(locks));
    }
    {
        Vesk_Tag_Db tags;
        ASSERT_TRUE(read_text_file(std::string("dv = 7\ntag_db\n tags = 1\n  34:a tag name too long for the buffer:1:\n"), tags));
        dv_free(tags);
        EXPECT_TRUE(owns_nothing(tags));
    }
}
