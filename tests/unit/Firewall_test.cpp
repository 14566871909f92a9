// The firewall's data file: its text byte for byte, the variations its reader accepts and refuses,
// and saving and loading through real files, with the address parts rebuilt after loading and a
// missing or damaged file left for the admin log to rebuild.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Record_Test_Helpers.h"
#include "Test_Files.h"
#include "base/Vesk_File_System.h"
#include "store/Vesk_Firewall.h"

using namespace record_test;

namespace {

// Texts carry their length before the colon: "192.168.*.*" is 11 characters. The depth of the
// indentation shows what belongs to what, and " -" closes an entry. The time is written as its low
// half, an underscore and its high half. The tests compare with this text byte for byte, so a
// changed blank counts as a different format.
const char *const FIREWALL_FILE =
    "dv = 7\n"
    "firewall\n"
    " whitelist = 2\n"
    "  ip = 8:10.1.2.3\n"
    " -\n"
    "  ip = 11:192.168.*.*\n"
    " -\n"
    " blacklist = 1\n"
    "  ip = 8:10.0.0.7\n"
    "  time_expires = 801206466206531584_92926\n"
    "  reason = 3\n"
    " -\n"
    " built_from_admin_log_index_count = 42\n";

// The same content as FIREWALL_FILE, held in memory; a change to one needs the matching change in
// the other. The address parts stay empty, since they are not part of the file.
Vesk_Firewall sample_firewall() {
    Vesk_Firewall f;
    f.whitelist.resize(2);
    f.whitelist[0].ip = "10.1.2.3";
    f.whitelist[1].ip = "192.168.*.*";
    f.blacklist.resize(1);
    f.blacklist[0].ip = "10.0.0.7";
    // High half times 2^64 plus low half is 1,714,182,941 seconds in femtoseconds. The date given
    // here is 1,700,000,000 in Unix time, so this clock starts 14,182,941 seconds before 1970, and
    // its seconds are not Unix seconds.
    f.blacklist[0].time_expires = {801206466206531584ull, 92926};  // 2023-11-14 22:13:20 UTC
    f.blacklist[0].reason = Vesk_Blacklist_Reason::MANUALLY_ADDED;
    f.built_from_admin_log_index_count = 42;
    return f;
}

std::string text_of(const Vesk_Firewall &f) { return text_file(f, "firewall"); }

using vesk_test::Scratch_Folder;
using vesk_test::write_file;

}  // namespace

// =================================================================================================
// The text
// =================================================================================================

TEST(Firewall_Text, FileIsWrittenByteForByteAndReadsBackEqual) {
    // Checks both directions: memory to text, then text to memory and back. A field that the
    // reader dropped would be absent from the second text.
    EXPECT_EQ(text_of(sample_firewall()), FIREWALL_FILE);
    Vesk_Firewall back;
    ASSERT_TRUE(read_text_file(FIREWALL_FILE, back));
    EXPECT_EQ(text_of(back), FIREWALL_FILE);
    EXPECT_EQ(back.blacklist[0].time_expires, (Vesk_Time{801206466206531584ull, 92926}));
    EXPECT_TRUE(back.whitelist[0].ipv4.empty());  // not in the file: filled by the loader
}

TEST(Firewall_Text, ToleratedVariations) {
    const std::string file = FIREWALL_FILE;
    // Properties may come in another order, in the firewall and in its entries. An entry ends at "
    // -", so the counts of 5 and 1 do not decide how many are read.
    const std::string reordered =
        "dv = 7\n"
        "firewall\n"
        " built_from_admin_log_index_count = 42\n"
        " blacklist = 5\n"  // says 5, holds 1
        "  reason = 3\n"
        "  time_expires = 801206466206531584_92926\n"
        "  ip = 8:10.0.0.7\n"
        " -\n"
        " whitelist = 1\n"  // says 1, holds 2
        "  ip = 8:10.1.2.3\n"
        " -\n"
        "  ip = 11:192.168.*.*\n"
        " -\n";
    for (const std::string &text : {file, crlf(file), reordered}) {
        Vesk_Firewall back;
        ASSERT_TRUE(read_text_file(text, back)) << text;
        // Whatever variation was read, writing gives the one standard form, with the right counts
        // and order and with plain line feeds.
        EXPECT_EQ(text_of(back), file) << text;
    }
}

TEST(Firewall_Text, EmptyListsAndOrderOfEntries) {
    Vesk_Firewall empty;
    // Empty lists are still written, with a count of 0 and no entry lines.
    EXPECT_EQ(text_of(empty), "dv = 7\nfirewall\n whitelist = 0\n blacklist = 0\n built_from_admin_log_index_count = 0\n");

    Vesk_Firewall three;
    for (const char *ip : {"1.1.1.1", "2.2.2.2", "3.3.3.3"}) {
        Vesk_Blacklist_Entry e;
        e.ip = ip;
        e.reason = Vesk_Blacklist_Reason::LOGIN_FAILED;
        // A negative high half, to show that the sign survives being written and read.
        e.time_expires = {1, -1};
        three.blacklist.push_back(e);
    }
    Vesk_Firewall back;
    ASSERT_TRUE(read_text_file(text_of(three), back));
    ASSERT_EQ(back.blacklist.size(), 3u);
    EXPECT_EQ(back.blacklist[0].ip, "1.1.1.1");
    EXPECT_EQ(back.blacklist[2].ip, "3.3.3.3");
    EXPECT_EQ(back.blacklist[1].time_expires, (Vesk_Time{1, -1}));
    EXPECT_EQ(back.blacklist[1].reason, Vesk_Blacklist_Reason::LOGIN_FAILED);
}

// An unknown property is reported and skipped, and the read still succeeds. A known property with
// a bad value fails the read: a time without its second half, a length of 90 with 7 characters
// behind it, or a count that is no number.
TEST(Firewall_Text, MessagesOfTheReaders) {
    struct Case {
        const char *text;
        bool ok;
        const char *last_line;
    } cases[] = {
        {"dv = 7\nfirewall\n ports = 2\n built_from_admin_log_index_count = 1\n", true,
         "Couldn't find property 'ports' in 'Vesk_Firewall'"},
        {"dv = 7\nfirewall\n whitelist = 1\n  note = 1:x\n  ip = 1:a\n -\n", true,
         "Couldn't find property 'note' in 'Vesk_Whitelist_Entry'"},
        {"dv = 7\nfirewall\n blacklist = 1\n  until = 3\n -\n", true, "Couldn't find property 'until' in 'Vesk_Blacklist_Entry'"},
        {"dv = 7\nfirewall\n blacklist = 1\n  time_expires = 3\n -\n", false, "Failed to deserialize Vesk_Firewall"},
        {"dv = 7\nfirewall\n whitelist = 1\n  ip = 90:1.2.3.4\n -\n", false, "Failed to deserialize Vesk_Firewall"},
        {"dv = 7\nfirewall\n built_from_admin_log_index_count = many\n", false, "Failed to deserialize Vesk_Firewall"},
        {"dv = 7\n firewall\n", false, "Failed to deserialize Vesk_Firewall, mismatch indentation"},
    };
    for (const Case &c : cases) {
        // A new capture for each case, so the last line belongs to this read and not to the one
        // before.
        Log_Capture log(false);
        Vesk_Firewall back;
        EXPECT_EQ(read_text_file(std::string(c.text), back), c.ok) << c.text;
        ASSERT_FALSE(log.lines.empty()) << c.text;
        EXPECT_EQ(log.lines.back().text, c.last_line) << c.text;
    }
    // The entry's own failure is named before the firewall's.
    Log_Capture log(false);
    Vesk_Firewall back;
    EXPECT_FALSE(read_text_file(std::string("dv = 7\nfirewall\n blacklist = 1\n  reason = x\n -\n"), back));
    // Two lines, from the inside out: first the entry with the bad reason, then the firewall that
    // holds it. The table above looks at the last line alone and would not notice a lost first
    // one.
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].text, "Failed to deserialize Vesk_Blacklist_Entry");
}

// =================================================================================================
// Files
// =================================================================================================

TEST(Firewall_File, SplitIp) {
    // The split is made at dots and nowhere else, so "::1" stays one part. Empty parts are kept,
    // also behind a final dot: "1..2." gives four. The empty text gives no part at all, rather
    // than one empty part.
    struct Case {
        const char *ip;
        std::vector<std::string> parts;
    } cases[] = {
        {"10.1.2.3", {"10", "1", "2", "3"}},
        {"192.168.*.*", {"192", "168", "*", "*"}},
        {"::1", {"::1"}},
        {"1..2.", {"1", "", "2", ""}},
        {"", {}},
    };
    for (const Case &c : cases) EXPECT_EQ(vesk_firewall_split_ip(c.ip), c.parts) << c.ip;
}

TEST(Firewall_File, SaveThenLoadRebuildsTheAddressParts) {
    Scratch_Folder folder;
    std::string path = folder / "firewall.db";
    Vesk_Firewall f = sample_firewall();
    // Parts that do not fit the address. The file has no place for them, and the load below has to
    // work them out from the text again.
    f.whitelist[0].ipv4 = {"stale"};  // never written
    ASSERT_TRUE(vesk_firewall_save(f, path));
    EXPECT_EQ(vesk_test::read_file(path), FIREWALL_FILE);

    Vesk_Firewall loaded;
    ASSERT_TRUE(vesk_firewall_load_or_build(loaded, path));
    EXPECT_EQ(text_of(loaded), FIREWALL_FILE);
    EXPECT_EQ(loaded.whitelist[0].ipv4, (std::vector<std::string>{"10", "1", "2", "3"}));
    EXPECT_EQ(loaded.whitelist[1].ipv4, (std::vector<std::string>{"192", "168", "*", "*"}));
    EXPECT_EQ(loaded.blacklist[0].ipv4, (std::vector<std::string>{"10", "0", "0", "7"}));

    // A file of an older data version with CRLF line ends loads the same.
    std::string older = crlf(FIREWALL_FILE);
    // Position 5 is the version digit in "dv = 7". It comes before the first line end, so the
    // change to CRLF has not moved it. Once loaded, the firewall is written as version 7 again.
    older[5] = '6';
    write_file(path, older);
    Vesk_Firewall from_older;
    ASSERT_TRUE(vesk_firewall_load_or_build(from_older, path));
    EXPECT_EQ(text_of(from_older), FIREWALL_FILE);
}

TEST(Firewall_File, MissingFileStartsEmptyWithoutAMessage) {
    Scratch_Folder folder;
    Log_Capture log(false);
    // Starts filled, so the checks show that the load empties the record even when there is
    // nothing to read. The result false tells the caller that the lists still have to be built.
    Vesk_Firewall f = sample_firewall();
    EXPECT_FALSE(vesk_firewall_load_or_build(f, folder / "firewall.db"));
    EXPECT_TRUE(f.whitelist.empty() && f.blacklist.empty());
    EXPECT_EQ(f.built_from_admin_log_index_count, 0);
    EXPECT_TRUE(log.lines.empty());
}

TEST(Firewall_File, DamagedFileIsLeftForTheAdminLogWithAWarning) {
    // The bytes are a std::string because one case contains NUL bytes. That case gives its length
    // of 7 explicitly; otherwise the text would end at the first NUL and lose its last three
    // bytes.
    struct Case {
        std::string bytes;
        const char *warning_part;
    } cases[] = {
        // Read part-way: the whitelist came in before the bad count.
        {"dv = 7\nfirewall\n whitelist = 1\n  ip = 3:1.2\n -\n built_from_admin_log_index_count = x\n", "Failed to read "},
        {"dv = 8\nfirewall\n whitelist = 0\n", "newer than the supported data version"},
        {"firewall\n whitelist = 0\n", "has no valid data version header"},
        {std::string("dvb\x07\0\0\0", 7) + "firewall\n", "Failed to read "},
        {"", "has no valid data version header"},
    };
    for (const Case &c : cases) {
        Scratch_Folder folder;
        std::string path = folder / "firewall.db";
        write_file(path, c.bytes);
        Log_Capture log(false);
        // Filled beforehand, so neither old entries nor those read before the damage may remain.
        // Keeping half a list with a count of 0 would mix it with what the log's replay adds.
        Vesk_Firewall f = sample_firewall();
        EXPECT_FALSE(vesk_firewall_load_or_build(f, path)) << c.bytes;
        EXPECT_TRUE(f.whitelist.empty() && f.blacklist.empty()) << c.bytes;
        EXPECT_EQ(f.built_from_admin_log_index_count, 0) << c.bytes;
        ASSERT_FALSE(log.lines.empty()) << c.bytes;
        // The last line has to name the cause, the file and what happens next, so that the warning
        // is enough to understand the rebuild.
        EXPECT_NE(log.lines.back().text.find(c.warning_part), std::string::npos) << log.lines.back().text;
        EXPECT_NE(log.lines.back().text.find(path), std::string::npos) << log.lines.back().text;
        EXPECT_NE(log.lines.back().text.find("rebuilding the firewall from the admin log"), std::string::npos);
    }
}

TEST(Firewall_File, FailedSaveKeepsThePreviousFile) {
    Scratch_Folder folder;
    std::string path = folder / "firewall.db";
    ASSERT_TRUE(vesk_firewall_save(sample_firewall(), path));
    Vesk_Firewall changed = sample_firewall();
    // Has to differ from the saved firewall; with equal contents a replaced file would look like a
    // kept one.
    changed.built_from_admin_log_index_count = 43;
    Log_Capture log(false);
    // This setting outlives the call and would make later saves fail too, so it is taken back
    // straight after the save. The check between is an EXPECT, because an ASSERT that failed would
    // leave the test with the setting still on.
    vesk_file_save_set_failing_step(Vesk_File_Save_Step::RENAME);
    EXPECT_FALSE(vesk_firewall_save(changed, path));
    vesk_file_save_set_failing_step(Vesk_File_Save_Step::NONE);
    EXPECT_EQ(vesk_test::read_file(path), FIREWALL_FILE);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back().text, "Failed to save " + path);
}

TEST(Firewall_File, LoadedFirewallReleasesWhatItOwns) {
    Scratch_Folder folder;
    std::string path = folder / "firewall.db";
    ASSERT_TRUE(vesk_firewall_save(sample_firewall(), path));
    Vesk_Firewall f;
    // Frees a loaded firewall rather than the sample, so the address parts that the loader fills
    // in are covered as well.
    ASSERT_TRUE(vesk_firewall_load_or_build(f, path));
    dv_free(f);
    EXPECT_TRUE(owns_nothing(f));
}
