// The firewall's rules: which entry texts are valid, how entries match candidates ("*" octets,
// IPv6 without letter case, the loopback rule), ban ends, rebuilding from the admin log, the edits
// that write the admin log first, and the failed-login register.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Test_Files.h"
#include "store/Vesk_Admin_Log.h"
#include "store/Vesk_Firewall.h"
#include "server/Vesk_Server.h"
#include "base/Vesk_Utils.h"

namespace fs = std::filesystem;

namespace {

using vesk_test::read_file;

// Builds a firewall in memory, with no log or file behind it. Matching works on the split address
// parts, so they are filled here by hand, as loading would do. The bans share one end and the
// reason MANUALLY_ADDED; a test that needs a different end sets it afterwards.
Vesk_Firewall firewall_with(std::vector<std::string> white, std::vector<std::string> black, Vesk_Time expires) {
    Vesk_Firewall f;
    for (const std::string &ip : white) f.whitelist.push_back({ip, vesk_firewall_split_ip(ip)});
    for (const std::string &ip : black)
        f.blacklist.push_back({ip, expires, Vesk_Blacklist_Reason::MANUALLY_ADDED, vesk_firewall_split_ip(ip)});
    return f;
}

// Fixed clock values handed to the lookups and the loader, so a ban's end does not depend on when
// the test runs. LATER lies 1,000,000 seconds after NOW. The edit functions take no time argument,
// so tests that go through them compare with the real clock.
const Vesk_Time NOW = vesk_time_from_seconds(1000000);
const Vesk_Time LATER = vesk_time_from_seconds(2000000);

// A server with an open admin log in a scratch folder, and an admin connection to make edits with.
// Members are destroyed in reverse order, so the folder outlives the server that has its log in
// it.
struct Temp_Server {
    vesk_test::Scratch_Folder scratch;
    Vesk_Server server;
    Vesk_Connection admin;
    Temp_Server() {
        server.path = scratch.path;
        // A constructor cannot use ASSERT_TRUE, because that macro returns from the function. If
        // the log fails to open, the failure is recorded and the test body still runs.
        EXPECT_TRUE(vesk_admin_log_open(server.admin_log, server.path));
        admin.id = 7;
        admin.user_id = 1;
        admin.socket.host = "10.9.9.9";
    }
    // Runs before the members are destroyed, so the log is closed while its folder still exists.
    // It expects an open log, which is why the test that closes the log opens it again at its end.
    ~Temp_Server() {
        vesk_admin_log_close(server.admin_log);
    }
    // Asks the log itself, not the firewall's counter, so a test can tell whether an edit really
    // wrote an action.
    int64_t num_actions() const { return vesk_admin_log_get_count(server.admin_log); }
    // The whole firewall file as text, for comparing before and after an edit. The name is
    // appended to the path with nothing between, so the path has to end in a separator for the
    // file to lie inside the folder.
    std::string file() const { return read_file(server.path + "firewall.db"); }
};

}  // namespace

// ---- Entry texts --------------------------------------------------------------------------------

TEST(Firewall_Rules, ValidationOfEntryTexts) {
    // The validator gives two answers, and is_ipv4 is checked for refused texts too: "1.2.3" is
    // invalid, but still judged as IPv4.
    struct Case {
        const char *ip;
        bool valid, is_ipv4;
    };
    const Case cases[] = {
        {"10.0.0.1", true, true},    {"300.1.1.1", true, true},   {"*.*.*.*", true, true},
        {"010.0.0.1", true, true},   {"1.2.3", false, true},      {"1.2.3.4.", false, true},
        {"1.2.3.1234", false, true}, {"1..3.4", false, true},     {"a.b.c.d", false, true},
        {"", false, true},           {"*", false, false},         {"localhost", false, false},
        {"::", true, false},         {"1:2", true, false},        {"ABCD::1", true, false},
        {"::1", true, false},        {"12345::1", false, false},  {"1::g", false, false},
        {"1:2.3", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ip);
        // Both outputs start as the opposite of what is expected, so a validator that leaves one
        // of them unwritten fails the case.
        bool valid = !c.valid, is_ipv4 = !c.is_ipv4;
        vesk_ip_validate(c.ip, valid, is_ipv4);
        EXPECT_EQ(valid, c.valid);
        EXPECT_EQ(is_ipv4, c.is_ipv4);
    }
}

// ---- Matching -----------------------------------------------------------------------------------

TEST(Firewall_Rules, WhitelistMatchesOctetsWildcardsAndIpv6WithoutCase) {
    Vesk_Firewall f = firewall_with({"10.0.*.*", "010.0.0.1", "abcd::1", "192.168.1.1.5"}, {}, NOW);
    // The entry column is the text the lookup reports as its match: the stored entry, not the
    // candidate, or the empty text when nothing matches.
    struct Case {
        const char *candidate;
        bool whitelisted;
        const char *entry;
    };
    const Case cases[] = {
        {"127.0.0.1", true, "127.0.0.1"},  // loopback by rule
        {"::1", true, "::1"},
        {"127.000.0.1", false, ""},  // not the loopback text
        {"127.0.0.2", false, ""},
        {"10.0.7.99", true, "10.0.*.*"},
        {"10.1.7.99", false, ""},
        {"10.0.0.1", true, "10.0.*.*"},  // the first matching entry answers
        {"010.0.0.1", true, "010.0.0.1"},
        {"ABCD::1", true, "abcd::1"},
        {"abcd::2", false, ""},
        {"192.168.1.1", false, ""},  // an entry of five parts never matches
        {"", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.candidate);
        // Starts with a text that no case expects, so a miss has to set it to empty and cannot
        // just leave it alone. It is a view and owns nothing, so the firewall has to outlive it.
        std::string_view entry = "unchanged";
        EXPECT_EQ(vesk_firewall_is_whitelisted(f, c.candidate, entry), c.whitelisted);
        EXPECT_EQ(entry, c.entry);
    }
    Vesk_Firewall only_010 = firewall_with({"010.0.0.1"}, {}, NOW);
    std::string_view entry;
    EXPECT_FALSE(vesk_firewall_is_whitelisted(only_010, "10.0.0.1", entry));
}

TEST(Firewall_Rules, BlacklistMatchesUntilAndIncludingItsEndAndHasNoLoopbackRule) {
    Vesk_Firewall f = firewall_with({}, {"*.*.*.*"}, NOW);
    std::string_view entry;
    // The time asked about equals the ban's end, and the ban still holds: the end is inclusive.
    EXPECT_TRUE(vesk_firewall_is_blacklisted(f, "127.0.0.1", entry, NOW));
    EXPECT_EQ(entry, "*.*.*.*");
    // The smallest step past the end: 1 in the low half, 0 in the high half. That is enough to end
    // the ban, and the reported entry goes back to empty.
    Vesk_Time just_after = vesk_time_add(NOW, Vesk_Time{1, 0});
    EXPECT_FALSE(vesk_firewall_is_blacklisted(f, "127.0.0.1", entry, just_after));
    EXPECT_EQ(entry, "");
    EXPECT_FALSE(vesk_firewall_is_blacklisted(f, "::1", entry, NOW));  // not four parts
}

// A failed login bans for 2,592,000 seconds, which is 30 days of 86,400. The other four reasons
// ban for 315,360,000,000 seconds, which is 10,000 years of 365 days and so practically for good.
TEST(Firewall_Rules, BanLengths) {
    EXPECT_EQ(vesk_get_blacklist_time_for_reason(Vesk_Blacklist_Reason::LOGIN_FAILED), vesk_time_from_seconds(2592000));
    for (Vesk_Blacklist_Reason r : {Vesk_Blacklist_Reason::SSL_CONNECTION_FAILED, Vesk_Blacklist_Reason::MESSAGE_TYPE_INVALID,
                                    Vesk_Blacklist_Reason::MESSAGE_SIZE_INVALID, Vesk_Blacklist_Reason::MANUALLY_ADDED})
        EXPECT_EQ(vesk_get_blacklist_time_for_reason(r), vesk_time_from_seconds(315360000000));
    // 315,360,000,000 s in femtoseconds does not fit 64 bits: the high half carries.
    EXPECT_GT(vesk_time_from_seconds(315360000000).high, 0);
}

// ---- Rebuilding from the admin log --------------------------------------------------------------

TEST(Firewall_Rules, ReplayOfTheAdminLogInOrder) {
    Temp_Server t;
    // Writes one action straight to the admin log, going round the edit functions, so that the log
    // can hold things an edit would refuse, such as a second equal entry. The address goes into
    // the member that belongs to the action's type; types without a case here are written without
    // one. The ASSERT inside leaves just this lambda, not the test.
    auto add = [&](Vesk_Admin_Action_Type type, const char *ip, Vesk_Time expires = {}) {
        Vesk_Admin_Action a = vesk_admin_action(1, type);
        switch (type) {
        case Vesk_Admin_Action_Type::WHITELIST_ADD: a.data.whitelist_add.ip = ip; break;
        case Vesk_Admin_Action_Type::WHITELIST_REMOVE: a.data.whitelist_remove.ip = ip; break;
        case Vesk_Admin_Action_Type::BLACKLIST_ADD:
            a.data.blacklist_add.ip = ip;
            a.data.blacklist_add.time_expires = expires;
            a.data.blacklist_add.reason = Vesk_Blacklist_Reason::LOGIN_FAILED;
            break;
        case Vesk_Admin_Action_Type::BLACKLIST_REMOVE: a.data.blacklist_remove.ip = ip; break;
        default: break;
        }
        ASSERT_TRUE(vesk_admin_log_write(t.server.admin_log, std::span<const Vesk_Admin_Action>(&a, 1)));
    };
    add(Vesk_Admin_Action_Type::WHITELIST_ADD, "1.1.1.1");
    add(Vesk_Admin_Action_Type::WHITELIST_ADD, "2.2.2.2");
    add(Vesk_Admin_Action_Type::WHITELIST_ADD, "3.3.3.3");
    add(Vesk_Admin_Action_Type::WHITELIST_ADD, "2.2.2.2");  // a second equal entry
    add(Vesk_Admin_Action_Type::WHITELIST_REMOVE, "1.1.1.1");  // the later entries keep their order
    add(Vesk_Admin_Action_Type::BLACKLIST_ADD, "5.5.5.5", LATER);
    add(Vesk_Admin_Action_Type::BLACKLIST_ADD, "6.6.6.6", vesk_time_from_seconds(10));  // already over
    add(Vesk_Admin_Action_Type::USER_RESET_PASSWORD, "");                             // not a firewall action

    Vesk_Firewall f;
    EXPECT_TRUE(vesk_firewall_load_or_build(f, t.server.admin_log, t.server.path, NOW));
    ASSERT_EQ(f.whitelist.size(), 3u);
    EXPECT_EQ(f.whitelist[0].ip, "2.2.2.2");
    EXPECT_EQ(f.whitelist[1].ip, "3.3.3.3");
    EXPECT_EQ(f.whitelist[2].ip, "2.2.2.2");
    // Replay fills the address parts as well as the text; without them the entry would be in the
    // list but could not be matched by octets.
    EXPECT_EQ(f.whitelist[1].ipv4, (std::vector<std::string>{"3", "3", "3", "3"}));
    ASSERT_EQ(f.blacklist.size(), 1u);
    EXPECT_EQ(f.blacklist[0].ip, "5.5.5.5");
    // The count covers all eight actions, including the password reset and the ban that was
    // already over. It is a position in the log, not a number of entries; leaving such actions out
    // would make the firewall look behind the log for ever.
    EXPECT_EQ(f.built_from_admin_log_index_count, 8);
    std::string written = t.file();
    EXPECT_NE(written.find("built_from_admin_log_index_count = 8"), std::string::npos) << written;

    // Up to date: nothing replayed, nothing saved.
    fs::remove(t.server.path + "firewall.db");
    Vesk_Firewall unchanged_file;
    ASSERT_TRUE(vesk_firewall_save(f, t.server.path + "firewall.db"));
    std::string before = t.file();
    // The file's count of 8 equals the log's, so the lists come from the file as they are and its
    // bytes stay the same.
    EXPECT_TRUE(vesk_firewall_load_or_build(unchanged_file, t.server.admin_log, t.server.path, NOW));
    EXPECT_EQ(t.file(), before);
    EXPECT_EQ(unchanged_file.whitelist.size(), 3u);

    // Remove-all empties the list.
    add(Vesk_Admin_Action_Type::WHITELIST_REMOVE, "");
    Vesk_Firewall emptied;
    EXPECT_TRUE(vesk_firewall_load_or_build(emptied, t.server.admin_log, t.server.path, NOW));
    EXPECT_TRUE(emptied.whitelist.empty());
    EXPECT_EQ(emptied.blacklist.size(), 1u);
    EXPECT_EQ(emptied.built_from_admin_log_index_count, 9);
}

TEST(Firewall_Rules, AFileAheadOfTheAdminLogIsDiscardedAndRebuilt) {
    Temp_Server t;
    Vesk_Admin_Action a = vesk_admin_action(1, Vesk_Admin_Action_Type::WHITELIST_ADD);
    a.data.whitelist_add.ip = "4.4.4.4";
    ASSERT_TRUE(vesk_admin_log_write(t.server.admin_log, std::span<const Vesk_Admin_Action>(&a, 1)));
    // The log holds one action, but this file claims to cover twelve, so it cannot have come from
    // this log. Its entries appear nowhere in the log, and its ban has not ended at NOW, so
    // anything taken over from the file would show up below.
    Vesk_Firewall ahead = firewall_with({"9.9.9.9"}, {"8.8.8.8"}, LATER);
    ahead.built_from_admin_log_index_count = 12;
    ASSERT_TRUE(vesk_firewall_save(ahead, t.server.path + "firewall.db"));

    Vesk_Firewall f;
    EXPECT_TRUE(vesk_firewall_load_or_build(f, t.server.admin_log, t.server.path, NOW));
    ASSERT_EQ(f.whitelist.size(), 1u);
    EXPECT_EQ(f.whitelist[0].ip, "4.4.4.4");
    EXPECT_TRUE(f.blacklist.empty());
    // The count is set back from 12 to 1 and the file on disk is replaced too, so the next start
    // does not meet the same mismatch.
    EXPECT_EQ(f.built_from_admin_log_index_count, 1);
    EXPECT_NE(t.file().find("built_from_admin_log_index_count = 1"), std::string::npos);
}

TEST(Firewall_Rules, ExpiredBansAreDroppedOnLoadAndNoFileIsWrittenForAnEmptyLog) {
    Temp_Server t;
    Vesk_Firewall f;
    // With no actions and no file there is nothing to build: the load succeeds and leaves the
    // folder without a firewall file.
    EXPECT_TRUE(vesk_firewall_load_or_build(f, t.server.admin_log, t.server.path, NOW));
    EXPECT_FALSE(fs::exists(t.server.path + "firewall.db"));

    // The count in this file is 0, the same as in the empty log, so nothing is replayed and the
    // dropped ban can be put down to the load alone.
    Vesk_Firewall stored = firewall_with({}, {"1.1.1.1", "2.2.2.2", "3.3.3.3"}, LATER);
    stored.blacklist[0].time_expires = vesk_time_from_seconds(5);
    ASSERT_TRUE(vesk_firewall_save(stored, t.server.path + "firewall.db"));
    Vesk_Firewall loaded;
    EXPECT_TRUE(vesk_firewall_load_or_build(loaded, t.server.admin_log, t.server.path, NOW));
    ASSERT_EQ(loaded.blacklist.size(), 2u);
    // Dropping moves the last entry into the gap instead of shifting the rest: 1, 2, 3 becomes 3,
    // 2. The order of the bans is therefore not kept, and code must not rely on it.
    EXPECT_EQ(loaded.blacklist[0].ip, "3.3.3.3");  // the last entry took the dropped one's slot
    EXPECT_EQ(loaded.blacklist[1].ip, "2.2.2.2");
    EXPECT_EQ(loaded.blacklist[1].ipv4.size(), 4u);
}

// ---- Edits --------------------------------------------------------------------------------------

TEST(Firewall_Rules, EditsAreRefusedWithTheirCodesAndChangeNothing) {
    Temp_Server t;
    Vesk_Server &s = t.server;
    ASSERT_EQ(vesk_server_add_whitelist(s, t.admin, "10.1.*.*"), Vesk_Command_Error::NONE);
    ASSERT_EQ(vesk_server_add_whitelist(s, t.admin, "abcd::1"), Vesk_Command_Error::NONE);
    ASSERT_EQ(vesk_server_add_blacklist(s, t.admin, "10.2.3.4", Vesk_Blacklist_Reason::MANUALLY_ADDED),
              Vesk_Command_Error::NONE);
    // The state after three accepted edits: three actions, two whitelist entries, one ban. Each
    // refusal below has to leave exactly this behind in the log, the file and memory.
    int64_t actions = t.num_actions();
    std::string file = t.file();
    EXPECT_EQ(actions, 3);

    // The edit is a plain function pointer. The lambdas in the table convert to it because they
    // capture nothing; one that captured the server would not compile, so server and connection
    // are passed in.
    struct Case {
        const char *name;
        Vesk_Command_Error (*edit)(Vesk_Server &, const Vesk_Connection &);
        Vesk_Command_Error expected;
    };
    const Case cases[] = {
        {"whitelist empty text", [](Vesk_Server &s, const Vesk_Connection &c) { return vesk_server_add_whitelist(s, c, ""); },
         Vesk_Command_Error::IP_CANNOT_WHITELIST},
        {"whitelist invalid", [](Vesk_Server &s, const Vesk_Connection &c) { return vesk_server_add_whitelist(s, c, "1.2.3"); },
         Vesk_Command_Error::IP_INVALID},
        {"whitelist loopback",
         [](Vesk_Server &s, const Vesk_Connection &c) { return vesk_server_add_whitelist(s, c, "127.0.0.1"); },
         Vesk_Command_Error::IP_ALREADY_WHITELISTED},
        {"whitelist covered by wildcard",
         [](Vesk_Server &s, const Vesk_Connection &c) { return vesk_server_add_whitelist(s, c, "10.1.2.3"); },
         Vesk_Command_Error::IP_ALREADY_WHITELISTED},
        {"whitelist other case",
         [](Vesk_Server &s, const Vesk_Connection &c) { return vesk_server_add_whitelist(s, c, "ABCD::1"); },
         Vesk_Command_Error::IP_ALREADY_WHITELISTED},
        {"unwhitelist loopback",
         [](Vesk_Server &s, const Vesk_Connection &c) { return vesk_server_remove_whitelist(s, c, "::1"); },
         Vesk_Command_Error::IP_ALWAYS_WHITELISTED},
        {"unwhitelist needs exact text",
         [](Vesk_Server &s, const Vesk_Connection &c) { return vesk_server_remove_whitelist(s, c, "10.1.2.3"); },
         Vesk_Command_Error::IP_NOT_WHITELISTED},
        {"unwhitelist other case",
         [](Vesk_Server &s, const Vesk_Connection &c) { return vesk_server_remove_whitelist(s, c, "ABCD::1"); },
         Vesk_Command_Error::IP_NOT_WHITELISTED},
        {"blacklist loopback",
         [](Vesk_Server &s, const Vesk_Connection &c) {
             // A valid address that is refused by rule, so the code differs from the one for an
             // invalid text.
             return vesk_server_add_blacklist(s, c, "127.0.0.1", Vesk_Blacklist_Reason::MANUALLY_ADDED);
         },
         Vesk_Command_Error::IP_CANNOT_BLACKLIST},
        {"blacklist empty",
         [](Vesk_Server &s, const Vesk_Connection &c) {
             // Empty means "remove them all" in the removal functions. When adding it stands for
             // nothing, and it is refused with the same code as loopback.
             return vesk_server_add_blacklist(s, c, "", Vesk_Blacklist_Reason::MANUALLY_ADDED);
         },
         Vesk_Command_Error::IP_CANNOT_BLACKLIST},
        {"blacklist invalid",
         [](Vesk_Server &s, const Vesk_Connection &c) {
             return vesk_server_add_blacklist(s, c, "x.y", Vesk_Blacklist_Reason::MANUALLY_ADDED);
         },
         Vesk_Command_Error::IP_INVALID},
        {"blacklist twice",
         [](Vesk_Server &s, const Vesk_Connection &c) {
             // The reason differs from that of the existing ban, and the ban is still refused: the
             // address alone decides what counts as a duplicate.
             return vesk_server_add_blacklist(s, c, "10.2.3.4", Vesk_Blacklist_Reason::SSL_CONNECTION_FAILED);
         },
         Vesk_Command_Error::IP_ALREADY_BLACKLISTED},
        {"unblacklist unknown",
         [](Vesk_Server &s, const Vesk_Connection &c) { return vesk_server_remove_blacklist(s, c, "10.2.3.5"); },
         Vesk_Command_Error::IP_NOT_BLACKLISTED},
    };
    // The cases share one server. That works because a refused edit changes nothing, so each case
    // starts from the same state; a case whose edit succeeds would upset those after it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.edit(s, t.admin), c.expected);
        EXPECT_EQ(t.num_actions(), actions);
        EXPECT_EQ(t.file(), file);
        EXPECT_EQ(s.firewall.whitelist.size(), 2u);
        EXPECT_EQ(s.firewall.blacklist.size(), 1u);
    }
}

TEST(Firewall_Rules, EditsWriteTheAdminLogFirstAndKeepTheFileInStep) {
    Temp_Server t;
    Vesk_Server &s = t.server;
    for (const char *ip : {"1.1.1.1", "2.2.2.2", "3.3.3.3"}) ASSERT_EQ(vesk_server_add_whitelist(s, t.admin, ip), Vesk_Command_Error::NONE);
    // The fourth action. The live list fills the gap with its last entry, so 1, 2, 3 becomes 3, 2,
    // and the count in memory and in the file moves to 4 together with the log.
    ASSERT_EQ(vesk_server_remove_whitelist(s, t.admin, "1.1.1.1"), Vesk_Command_Error::NONE);
    ASSERT_EQ(s.firewall.whitelist.size(), 2u);
    EXPECT_EQ(s.firewall.whitelist[0].ip, "3.3.3.3");  // the last entry took the removed one's slot
    EXPECT_EQ(s.firewall.built_from_admin_log_index_count, 4);
    EXPECT_NE(t.file().find("built_from_admin_log_index_count = 4"), std::string::npos);

    // The admin log's replay gives the same lists (as sets: replay keeps the order of the rest).
    Vesk_Firewall replayed;
    // With the file gone, the lists can come from nothing but the log. Otherwise the load would
    // read the file that the edits just saved and prove nothing about replay.
    fs::remove(s.path + "firewall.db");
    ASSERT_TRUE(vesk_firewall_load_or_build(replayed, s.admin_log, s.path, vesk_time_get_real_time()));
    ASSERT_EQ(replayed.whitelist.size(), 2u);
    // Replay closes the gap by shifting and gives 2, 3, while the live list holds 3, 2. Both hold
    // the same addresses, so compare them as sets.
    EXPECT_EQ(replayed.whitelist[0].ip, "2.2.2.2");
    EXPECT_EQ(replayed.whitelist[1].ip, "3.3.3.3");

    // Removing everything, and then removing from an empty list.
    EXPECT_EQ(vesk_server_remove_whitelist(s, t.admin, ""), Vesk_Command_Error::NONE);
    EXPECT_TRUE(s.firewall.whitelist.empty());
    // Removing everything from a list that is already empty is an error of its own, not a success
    // that does nothing. The blacklist has had no entry so far in this test, so it answers
    // likewise.
    EXPECT_EQ(vesk_server_remove_whitelist(s, t.admin, ""), Vesk_Command_Error::WHITELIST_EMPTY);
    EXPECT_EQ(vesk_server_remove_blacklist(s, t.admin, ""), Vesk_Command_Error::BLACKLIST_EMPTY);

    // An automatic ban with the firewall disabled does nothing; a manual one is kept.
    s.config.firewall_enabled = false;
    int64_t actions = t.num_actions();
    // The result is NONE although nothing was banned or logged, so a caller cannot tell from the
    // code alone that the ban was skipped.
    EXPECT_EQ(vesk_server_add_blacklist(s, t.admin, "9.9.9.9", Vesk_Blacklist_Reason::SSL_CONNECTION_FAILED),
              Vesk_Command_Error::NONE);
    EXPECT_EQ(t.num_actions(), actions);
    EXPECT_TRUE(s.firewall.blacklist.empty());
    EXPECT_EQ(vesk_server_add_blacklist(s, t.admin, "9.9.9.9", Vesk_Blacklist_Reason::MANUALLY_ADDED),
              Vesk_Command_Error::NONE);
    EXPECT_EQ(t.num_actions(), actions + 1);
    EXPECT_EQ(s.firewall.blacklist.size(), 1u);

    // With the admin log closed nothing changes anywhere.
    vesk_admin_log_close(s.admin_log);
    std::string file = t.file();
    // The log is written before the lists and the file. When that write fails, the edit stops
    // there; changing memory first would leave a firewall that the log cannot reproduce.
    EXPECT_EQ(vesk_server_add_whitelist(s, t.admin, "5.5.5.5"), Vesk_Command_Error::INTERNAL_ERROR);
    EXPECT_EQ(vesk_server_remove_blacklist(s, t.admin, "9.9.9.9"), Vesk_Command_Error::INTERNAL_ERROR);
    EXPECT_TRUE(s.firewall.whitelist.empty());
    EXPECT_EQ(s.firewall.blacklist.size(), 1u);
    EXPECT_EQ(t.file(), file);
    // Opened again so that the destructor of Temp_Server closes an open log.
    ASSERT_TRUE(vesk_admin_log_open(s.admin_log, s.path));
}

TEST(Firewall_Rules, TheFifthFailedLoginWithinTheWindowBansForThirtyDays) {
    Temp_Server t;
    Vesk_Server &s = t.server;
    Vesk_Connection peer;
    peer.socket.host = "127.0.0.5";
    for (int i = 0; i < 4; i++) vesk_server_register_failed_login(s, peer);
    EXPECT_TRUE(s.firewall.blacklist.empty());
    EXPECT_EQ(s.firewall.failed_logins.at("127.0.0.5").num_failed_attempts, 4);

    // A failure after the window closed counts from 1 again.
    s.firewall.failed_logins.at("127.0.0.5").time_expires = vesk_time_from_seconds(1);
    vesk_server_register_failed_login(s, peer);
    // The earlier four failures are forgotten once their window is over: this one makes 1, not 5,
    // and so does not ban.
    EXPECT_EQ(s.firewall.failed_logins.at("127.0.0.5").num_failed_attempts, 1);
    for (int i = 0; i < 3; i++) vesk_server_register_failed_login(s, peer);
    EXPECT_TRUE(s.firewall.blacklist.empty());
    // One failure in the new window, three more in the loop, and this one make five. It turns the
    // counter into a ban, and the counter's own record is then erased.
    vesk_server_register_failed_login(s, peer);
    ASSERT_EQ(s.firewall.blacklist.size(), 1u);
    EXPECT_EQ(s.firewall.blacklist[0].ip, "127.0.0.5");
    EXPECT_EQ(s.firewall.blacklist[0].reason, Vesk_Blacklist_Reason::LOGIN_FAILED);
    EXPECT_EQ(s.firewall.failed_logins.count("127.0.0.5"), 0u);
    // The ban was made with the real clock, so its end cannot be known exactly. It has to lie
    // beyond 30 days from now less 60 seconds, which leaves a minute for a slow run.
    Vesk_Time ends_after = vesk_time_add(vesk_time_get_real_time(), vesk_time_from_seconds(2592000 - 60));
    EXPECT_TRUE(vesk_time_less(ends_after, s.firewall.blacklist[0].time_expires));

    // The loopback text itself is never banned.
    Vesk_Connection local;
    local.socket.host = "127.0.0.1";
    // Six failures, one more than it takes to ban another host. The list still holds just the ban
    // on 127.0.0.5.
    for (int i = 0; i < 6; i++) vesk_server_register_failed_login(s, local);
    EXPECT_EQ(s.firewall.blacklist.size(), 1u);
}
