// The data-version envelope through real files: the header cases of a read (current, older,
// newer, missing, damaged), the bytes of a written text data file and its safe replacement, the
// plain-text line reader, and the version history tables with the refusal list.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Test_Files.h"
#include "Test_Log.h"
#include "Assert_Test_Helpers.h"
#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_Log.h"

// ---- Fixture records ----------------------------------------------------------------------------

struct Fs_Row {
    std::string name;
    uint32_t cl_id = 0;
};
// The quoted tags are part of each field's declaration to the data-version code, and the tests
// below rely on both fields being written and read back.
VESK_DV_RECORD(Fs_Row, DV(name, "dv"), DV(cl_id, "dv"))

struct Fs_Settings {
    uint32_t count = 0;
    std::string title;
    std::vector<Fs_Row> rows;
};
// The rows carry the extra csv tag, so their strings go out in the CSV form.
// AFailedWriteKeepsThePreviousFile depends on that, because a line feed in a row name then has no
// text form and the write fails.
VESK_DV_RECORD(Fs_Settings, DV(count, "dv"), DV(title, "dv"), DV(rows, "dv,csv"))

namespace {

using vesk_test::read_file;
using vesk_test::Scratch_Folder;
using vesk_test::write_file;

// An rc of 0 means the final release and a non-zero rc a candidate before it: version(0, 10, 0, 1)
// shows as 0.10.0.rc-1 in the refusal list test.
App_Version version(uint16_t major, uint16_t minor, uint16_t patch, uint16_t rc = 0) {
    return {major, minor, patch, rc};
}

}  // namespace

// ---- Reading ------------------------------------------------------------------------------------

TEST(File_Serialization_Read, HeaderCases) {
    using S = Vesk_Dv_File_State;
    // The offset is where the body starts: "dv = 7\n" is 7 bytes, CR LF makes it 8, and the binary
    // form is "dvb" plus four little-endian bytes, again 7. A refused header gives version 0 and
    // offset 0, but the type still follows the "dvb" prefix, so "binary 0" stays BINARY. Binary
    // cases pass an explicit length because the literal holds NUL bytes, and "body" is added
    // separately because its b would otherwise be read as part of the hex escape.
    struct Case {
        const char *what;
        std::string bytes;
        uint32_t dv;
        Dv_Type type;
        int64_t offset;
        S state;
    } cases[] = {
        {"empty file", "", 0, Dv_Type::TEXT, 0, S::NO_HEADER},
        {"text 7", "dv = 7\nbody\n", 7, Dv_Type::TEXT, 7, S::CURRENT},
        {"text 7 with CR LF", "dv = 7\r\nbody\n", 7, Dv_Type::TEXT, 8, S::CURRENT},
        {"text 7 without LF", "dv=7", 7, Dv_Type::TEXT, 4, S::CURRENT},
        {"binary 7", std::string("dvb\x07\x00\x00\x00", 7) + "body", 7, Dv_Type::BINARY, 7, S::CURRENT},
        {"binary 0", std::string("dvb\x00\x00\x00\x00", 7), 0, Dv_Type::BINARY, 0, S::NO_HEADER},
        {"binary cut short", std::string("dvb\x07\x00\x00", 6), 0, Dv_Type::BINARY, 0, S::NO_HEADER},
        {"text 0", "dv = 0\nbody", 0, Dv_Type::TEXT, 0, S::NO_HEADER},
        {"text not a number", "dv = x\nbody", 0, Dv_Type::TEXT, 0, S::NO_HEADER},
        {"no header", "hello world\n", 0, Dv_Type::TEXT, 0, S::NO_HEADER},
        {"three bytes", "dv7", 0, Dv_Type::TEXT, 0, S::NO_HEADER},
        {"older text", "dv = 6\nbody", 6, Dv_Type::TEXT, 7, S::OLDER},
        {"oldest binary", std::string("dvb\x01\x00\x00\x00", 7), 1, Dv_Type::BINARY, 7, S::OLDER},
        {"newer text", "dv = 8\nbody", 8, Dv_Type::TEXT, 7, S::NEWER},
        {"newer binary", std::string("dvb\x08\x00\x00\x00", 7), 8, Dv_Type::BINARY, 7, S::NEWER},
        {"largest 32-bit version", "dv = 4294967295\n", 4294967295u, Dv_Type::TEXT, 16, S::NEWER},
        // A version beyond 32 bits is refused, not wrapped to a small (here: current) number.
        {"beyond 32 bits", "dv = 4294967303\nbody", 0, Dv_Type::TEXT, 0, S::NO_HEADER},
    };
    Scratch_Folder s;
    for (const Case &c : cases) {
        write_file(s / "f.db", c.bytes);
        Vesk_Dv_File f;
        // A value that no case expects, so a read that leaves the offset untouched on a refused
        // header fails the check for 0.
        f.offset = 99;
        // True means only that the bytes were loaded. Files with no header or a newer version also
        // return true, so a caller has to look at the state as well.
        EXPECT_TRUE(vesk_read_dv(s / "f.db", f)) << c.what;
        EXPECT_EQ(f.dv, c.dv) << c.what;
        EXPECT_EQ(f.dv_type, c.type) << c.what;
        EXPECT_EQ(f.offset, c.offset) << c.what;
        EXPECT_EQ(f.state, c.state) << c.what;
        EXPECT_EQ(f.buffer, c.bytes) << c.what;  // the whole file, header included
    }
}

TEST(File_Serialization_Read, MissingAndUnreadableAreTold) {
    Scratch_Folder s;
    vesk_test::Log_Capture log;
    Vesk_Dv_File f;
    // The same record serves every read in this test, so each call must clear what the one before
    // left. The stale text shows that a failed read empties the buffer.
    f.buffer = "stale";
    EXPECT_FALSE(vesk_read_dv(s / "missing.db", f));
    EXPECT_EQ(f.state, Vesk_Dv_File_State::MISSING);
    EXPECT_EQ(f.dv, 0u);
    EXPECT_EQ(f.dv_type, Dv_Type::TEXT);
    EXPECT_EQ(f.buffer, "");
    EXPECT_EQ(f.offset, 0);
    // A missing file is no error to report, so its text is empty; callers tell it apart by the
    // state.
    EXPECT_EQ(vesk_dv_file_error_tprint(s / "missing.db", f), "");

    // A folder under the file's name exists but cannot be read as a file. Unlike a file with its
    // permissions removed, this also fails when the tests run as root.
    ASSERT_EQ(mkdir((s / "dir.db").c_str(), 0755), 0);
    EXPECT_FALSE(vesk_read_dv(s / "dir.db", f));
    EXPECT_EQ(f.state, Vesk_Dv_File_State::UNREADABLE);
    EXPECT_EQ(f.buffer, "");
    EXPECT_EQ(vesk_dv_file_error_tprint(s / "dir.db", f), "Failed to read file " + (s / "dir.db"));

    write_file(s / "bad.db", "garbage");
    EXPECT_TRUE(vesk_read_dv(s / "bad.db", f));
    EXPECT_EQ(vesk_dv_file_error_tprint(s / "bad.db", f), "File " + (s / "bad.db") + " has no valid data version header");

    write_file(s / "new.db", "dv = 9\n");
    EXPECT_TRUE(vesk_read_dv(s / "new.db", f));
    EXPECT_EQ(vesk_dv_file_error_tprint(s / "new.db", f),
              "File " + (s / "new.db") + " has data version 9, newer than the supported data version 7");

    write_file(s / "ok.db", "dv = 7\n");
    EXPECT_TRUE(vesk_read_dv(s / "ok.db", f));
    EXPECT_EQ(vesk_dv_file_error_tprint(s / "ok.db", f), "");
    // An older version gives no error text, just like the current one, because such a file can
    // still be loaded and upgraded.
    write_file(s / "old.db", "dv = 3\n");
    EXPECT_TRUE(vesk_read_dv(s / "old.db", f));
    EXPECT_EQ(vesk_dv_file_error_tprint(s / "old.db", f), "");

    EXPECT_TRUE(log.lines.empty());  // reading logs nothing
}

// ---- Writing ------------------------------------------------------------------------------------

TEST(File_Serialization_Write, HeaderThenTheTextFormAndReadsBack) {
    Scratch_Folder s;
    Fs_Settings settings;
    settings.count = 3;
    settings.title = "hello";
    settings.rows = {{"v1", 10}, {"v2", 20}};
    ASSERT_TRUE(vesk_write_dv(s / "settings.db", settings, "settings"));

    std::string body;
    // The expected body comes from write_text itself, so this comparison pins the header and the
    // lack of extra bytes around the body, not the text form.
    ASSERT_TRUE(write_text(body, settings, "settings", 0));
    std::string file = read_file(s / "settings.db");
    EXPECT_EQ(file, "dv = 7\n" + body);
    // Literal bytes pin the start of the text form: 7 for the header line, 9 for "settings\n" and
    // 8 for " count =" make 24.
    EXPECT_EQ(file.substr(0, 24), "dv = 7\nsettings\n count =");

    Vesk_Dv_File f;
    ASSERT_TRUE(vesk_read_dv(s / "settings.db", f));
    EXPECT_EQ(f.dv, 7u);
    EXPECT_EQ(f.dv_type, Dv_Type::TEXT);
    EXPECT_EQ(f.offset, 7);
    EXPECT_EQ(f.state, Vesk_Dv_File_State::CURRENT);
    Fs_Settings back;
    // Parsing starts at the body, on a local copy so that f.offset keeps the value the read gave.
    int64_t offset = f.offset;
    ASSERT_TRUE(read_text(f.buffer, offset, back, 0, false));
    EXPECT_EQ(back.count, 3u);
    EXPECT_EQ(back.title, "hello");
    // This must stop the test on a wrong count, because rows[1] is indexed next.
    ASSERT_EQ(back.rows.size(), 2u);
    EXPECT_EQ(back.rows[1].name, "v2");
    EXPECT_EQ(back.rows[1].cl_id, 20u);
}

TEST(File_Serialization_Write, AFailedWriteKeepsThePreviousFile) {
    Scratch_Folder s;
    Fs_Settings first;
    first.count = 1;
    ASSERT_TRUE(vesk_write_dv(s / "settings.db", first, "settings"));
    const std::string previous = read_file(s / "settings.db");

    Fs_Settings second;
    second.count = 2;
    second.title = std::string(50000, 't');
    {
        vesk_test::Log_Capture log;
        vesk_file_save_set_failing_step(Vesk_File_Save_Step::WRITE);
        EXPECT_FALSE(vesk_write_dv(s / "settings.db", second, "settings"));
        // The forced failure is cleared before the first ASSERT, since a failing ASSERT returns
        // from the test at once and would leave the failure set for later saves.
        vesk_file_save_set_failing_step(Vesk_File_Save_Step::NONE);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].text, "Failed to save " + (s / "settings.db"));
        EXPECT_EQ(log.lines[0].level, Vesk_Log_Level::ERROR);
    }
    EXPECT_EQ(read_file(s / "settings.db"), previous);

    // A record without a text form (a CSV string holding a line feed) touches nothing either.
    Fs_Settings bad;
    bad.rows = {{"line\nfeed", 1}};
    {
        vesk_test::Log_Capture log;
        EXPECT_FALSE(vesk_write_dv(s / "settings.db", bad, "settings"));
        ASSERT_FALSE(log.lines.empty());
        // Only the last line is pinned, so lines logged ahead of the save failure are allowed.
        EXPECT_EQ(log.lines.back().text, "Failed to save " + (s / "settings.db"));
    }
    EXPECT_EQ(read_file(s / "settings.db"), previous);
    // One entry in the folder means neither failed write left a temporary file beside settings.db.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s.path), std::filesystem::directory_iterator()), 1);
}

TEST(File_Serialization_Write, UpgradeLine) {
    vesk_test::Log_Capture log;
    // Nothing exists at this path; the call only needs the text and the old version, and the
    // target version 7 is added by the function.
    vesk_log_file_upgrade("/srv/repo/1/tag.db", 5);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, Vesk_Log_Level::INFO);
    EXPECT_EQ(log.lines[0].text,
              "Loaded file /srv/repo/1/tag.db and automatically upgraded it from data version 5 to data version 7");
}

// ---- Plain-text lines ---------------------------------------------------------------------------

TEST(File_Serialization_Lines, ReadLineNoAlloc) {
    struct Case {
        std::string buffer;
        std::vector<std::string> lines;  // the lines read until the offset stops moving
    } cases[] = {
        {"a\r\nb", {"a", "b"}},
        {"\r\n", {""}},
        {"one\ntwo\n", {"one", "two"}},
        {"x\n\ny\r", {"x", "", "y"}},
        {"\r", {""}},
        {"a\r\r\n", {"a\r"}},
        {"", {}},
    };
    for (const Case &c : cases) {
        int64_t offset = 0;
        std::vector<std::string> got;
        for (;;) {
            int64_t before = offset;
            std::string_view line = read_line_no_alloc(c.buffer, offset);
            // An offset that stays put is the end signal, not an empty line, because blank lines
            // are real results: "x\n\ny\r" gives "x", "" and "y". For "a\r\nb" the offset goes 0,
            // 3, 4 and then stays at 4.
            if (offset == before) {
                EXPECT_TRUE(line.empty());
                EXPECT_EQ(line.data(), c.buffer.data() + offset);  // an empty view at the offset
                break;
            }
            // A view into the buffer, nothing copied.
            EXPECT_GE(line.data(), c.buffer.data());
            EXPECT_LE(line.data() + line.size(), c.buffer.data() + c.buffer.size());
            // The copy is compared after the loop. In "a\r\r\n" only the CR next to the LF belongs
            // to the line end, so "a\r" is kept.
            got.emplace_back(line);
        }
        EXPECT_EQ(got, c.lines) << c.buffer;
        // Stopping at the buffer's end shows that no bytes were left unread.
        EXPECT_EQ(offset, (int64_t)c.buffer.size()) << c.buffer;
    }
}

// ---- Version history ----------------------------------------------------------------------------

TEST(File_Serialization_Versions, AppVersionForDataVersion) {
    // Versions 1 and 2 share the same app version. For 0 and 8, just outside the known range, the
    // result is 0.0.0 along with one reported assertion.
    struct Case {
        uint32_t dv;
        App_Version expected;
    } cases[] = {
        {1, version(0, 5, 1)},  {2, version(0, 5, 1)},  {3, version(0, 6, 0)},
        {4, version(0, 7, 0)},  {5, version(0, 9, 8)},  {6, version(0, 9, 9)},
        {7, version(0, 10, 0, 1)}, {0, version(0, 0, 0)}, {8, version(0, 0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dv);
        // Only the listed data versions are known; any other is a caller's error.
        vesk_test::Expected_Assertions reported(c.dv >= 1 && c.dv <= 7 ? 0 : 1);
        EXPECT_EQ(app_version_get_full(vesk_get_app_version_can_upgrade_from_dv(c.dv)), app_version_get_full(c.expected))
            << c.dv;
    }
}

TEST(File_Serialization_Versions, NetworkVersion) {
    // A network version begins with the first release candidate, so 0.11.0 rc 1 already gives 1.
    // The 65535 cases check that a field at its maximum does not spill into the next one:
    // 0.10.65535 rc 65535 still gives 0.
    struct Case {
        App_Version version;
        uint32_t nv;
    } cases[] = {
        {version(0, 10, 9), 0},     {version(0, 11, 0, 1), 1},  {version(0, 11, 5), 1},
        {version(0, 11, 0), 1},     {version(0, 12, 0, 1), 2},  {version(0, 12, 0, 3), 2},
        {version(0, 12, 0), 2},     {version(0, 12, 1), 2},     {version(1, 0, 0), 2},
        {version(0, 13, 0, 9), 2},  {version(0, 0, 0), 0},      {version(0, 10, 65535, 65535), 0},
        {version(0, 11, 0, 65535), 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vesk_get_net_version(c.version), c.nv) << app_version_get_full(c.version);
    // Ties the constant to the lookup, so changing NETWORK_VERSION alone fails here.
    EXPECT_EQ(vesk_get_net_version(version(0, 12, 1)), NETWORK_VERSION);
}

TEST(File_Serialization_Versions, AppVersionsForNetworkVersion) {
    // 0.0.0 stands for no version: network version 2 has no upper end, and the unknown 0 and 3
    // have neither end.
    struct Case {
        uint32_t nv;
        App_Version min, max;
    } cases[] = {
        {1, version(0, 11, 0, 1), version(0, 11, 0)},
        {2, version(0, 12, 0, 1), version(0, 0, 0)},
        {0, version(0, 0, 0), version(0, 0, 0)},
        {3, version(0, 0, 0), version(0, 0, 0)},
    };
    for (const Case &c : cases) {
        // Both outputs start at a version no case expects, so a call that leaves one unset for an
        // unknown network version is caught.
        App_Version min = version(9, 9, 9), max = version(9, 9, 9);
        vesk_get_app_versions_for_nv(c.nv, min, max);
        EXPECT_EQ(app_version_get_full(min), app_version_get_full(c.min)) << c.nv;
        EXPECT_EQ(app_version_get_full(max), app_version_get_full(c.max)) << c.nv;
    }
}

TEST(File_Serialization_Versions, RefusalListShowsVersionsTwoToSeven) {
    vesk_test::Log_Capture log;
    // The list starts at 2, so data version 1 gets no line of its own.
    vesk_log_dv_upgrade_list();
    const std::vector<std::string> expected = {
        "  data version 2: 0.5.1",
        "  data version 3: 0.6.0",
        "  data version 4: 0.7.0",
        "  data version 5: 0.9.8",
        "  data version 6: 0.9.9",
        "  data version 7: 0.10.0.rc-1",
        "Sorry for the inconvenience but we don't want to keep legacy data formats poluting the core for too long.",
    };
    ASSERT_EQ(log.lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(log.lines[i].text, expected[i]);
        // The six version lines are DEBUG and only the closing sentence, at index 6, is ERROR.
        EXPECT_EQ(log.lines[i].level, i + 1 < expected.size() ? Vesk_Log_Level::DEBUG : Vesk_Log_Level::ERROR);
    }
}

// The pattern of a loader meeting each kind of file, as the loaders will use the envelope.
TEST(File_Serialization_Read, LoaderTellsMissingFromDamaged) {
    Scratch_Folder s;
    struct Case {
        const char *what;
        const char *bytes;  // null: no file
        // The two flags are never both true: a missing file is a normal empty start, while a file
        // that exists but cannot be used is a load error. Both are false for a file that loads.
        bool is_empty_start;
        bool is_load_error;
    } cases[] = {
        {"missing", nullptr, true, false},
        {"current", "dv = 7\nsettings\n count = 4\n", false, false},
        {"newer", "dv = 8\nsettings\n count = 4\n", false, true},
        {"no header", "settings\n count = 4\n", false, true},
        {"truncated to nothing", "", false, true},
    };
    for (const Case &c : cases) {
        // Every case uses the same path, so the previous file has to go or the missing case would
        // depend on its place in the table. Removing a file that is not there is harmless.
        std::filesystem::remove(s / "x.db");
        if (c.bytes) write_file(s / "x.db", c.bytes);
        Vesk_Dv_File f;
        // The return value is ignored on purpose, since it is true even for a newer or damaged
        // file; the state and the error text decide.
        vesk_read_dv(s / "x.db", f);
        bool empty_start = f.state == Vesk_Dv_File_State::MISSING;
        // A file cut to nothing has no header and so counts as damaged. Treating it as missing
        // would make a loader start empty over a file that had lost its content.
        bool load_error = !vesk_dv_file_error_tprint(s / "x.db", f).empty();
        EXPECT_EQ(empty_start, c.is_empty_start) << c.what;
        EXPECT_EQ(load_error, c.is_load_error) << c.what;
    }
}
