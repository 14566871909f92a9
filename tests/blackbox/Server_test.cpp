// The real `vesk server` on temporary folders and free loopback ports: what a fresh folder gets and
// with which modes, the log file followed while the server runs and after a kill, what a restart
// keeps, which folders are refused (and left untouched), one server per folder, the orderly end on
// SIGINT and SIGTERM, and the firewall at accept: peers that fail the TLS handshake are banned,
// banned addresses are turned away at once and stay banned across restarts, and "firewall.db" is
// rebuilt from the admin log when it is gone.
//
// Every wait has a deadline and every started server is killed when its test ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Ssl_Certificate.h"
#include "store/Vesk_Admin_Log.h"
#include "store/Vesk_Firewall.h"

#include "Server_Shelve_Helpers.h"
#include "Server_Test_Helpers.h"

namespace fs = std::filesystem;
using namespace server_test;

namespace {

using Server_Test = Server_Fixture;
using Server_Shutdown_Test = Shelve_Server_Fixture;


// 0.12.1 release as the version member's number.
const std::string VERSION_0_12_1 = std::to_string((1ull << 32) | (12ull << 16));

// Every file of a server folder with its bytes, but for what any start writes first: the log, the
// crash-dump folder and the lock file.
std::map<std::string, std::string> folder_files(const std::string &folder) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder)) {
        std::string name = fs::relative(entry.path(), folder).string();
        if (name.starts_with("logs") || name.starts_with("crashdumps") || name == "vesk.lock") continue;
        files[name] = entry.is_regular_file() ? read_file(entry.path().string()) : std::string("<folder>");
    }
    return files;
}

// A peer from `source` that sends junk instead of a TLS client hello: true when the server closed
// it (after banning it, unless it may not ban that address).
bool junk_peer_closed(const std::string &source, const std::string &port) {
    int fd = connect_from(source, port);
    if (fd < 0) return false;
    const char junk[] = "this is not a TLS client hello, not at all\r\n\r\n";
    bool closed = write(fd, junk, sizeof junk) == (ssize_t)sizeof junk && closed_by_server(fd, 10);
    close(fd);
    return closed;
}

}  // namespace

// ---- A fresh folder -----------------------------------------------------------------------------

TEST_F(Server_Test, FreshFolderGetsConfigurationKeysAndPrivateFolders) {
    chmod(folder.c_str(), 0755);
    Vesk_Process_Under_Test &p = start_listening();
    std::string cfg = read_file(folder + "vesk_server.cfg");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(cfg, m,
                                 std::regex("dv = 7\nconfig\n uid = ([1-9][0-9]*)\n version = " + VERSION_0_12_1 +
                                            "\n port = " + std::to_string(port.size()) + ":" + port +
                                            "\n check_integrity = 1\n log_level = 1\n firewall_enabled = 1\n")))
        << cfg;
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder + "crashdumps"), 0700u);
    EXPECT_TRUE(fs::is_directory(folder + "logs"));
    EXPECT_EQ(mode_of(folder + "ssl_private_key.pem"), 0600u);
    EXPECT_NE(read_file(folder + "ssl_private_key.pem").find("BEGIN RSA PRIVATE KEY"), std::string::npos);
    // The admin log is opened right after the port.
    EXPECT_TRUE(wait_until([&] { return fs::exists(folder + "admin_log.db"); }, 10));
    EXPECT_NE(read_file(folder + "ssl_certificate.pem").find("BEGIN CERTIFICATE"), std::string::npos);
    std::string out = p.output();
    EXPECT_NE(out.find("Ssl private key not found. Creating one along with a ssl certificate."), std::string::npos);
    // A new folder counts as the running version: nothing to check.
    EXPECT_EQ(out.find("integrity check"), std::string::npos) << out;
    stop(p);
    EXPECT_NE(p.output().find("Vesk Server shutting down..."), std::string::npos);
    std::string log = read_file(folder + "logs/log.txt");
    EXPECT_NE(log.find("[INFO ] Listening on port '" + port + "'"), std::string::npos) << log;
}

TEST_F(Server_Test, WithoutAPortTheDefaultIsStored) {
    // Only the stored text is checked: the default port may be taken on this machine, which then
    // ends the start after the configuration was written.
    put_key_and_certificate();
    processes.push_back(std::make_unique<Vesk_Process_Under_Test>());
    Vesk_Process_Under_Test &p = *processes.back();
    ASSERT_TRUE(p.start({"server", "-path", folder, "-allow_non_empty_path", "1"}, root + "/default.txt"));
    EXPECT_TRUE(wait_until(
        [&] { return read_file(folder + "vesk_server.cfg").find(" port = 4:9000\n") != std::string::npos; }, 60))
        << p.output();
}

// ---- The log file --------------------------------------------------------------------------------

namespace {

// The lines of a console output.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The messages of a log file, without the time and level in front of each.
std::vector<std::string> log_messages(const std::string &path) {
    std::vector<std::string> messages;
    for (const std::string &line : lines_of(read_file(path))) {
        size_t at = line.find("] ");
        messages.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return messages;
}

// True when every console line is in the log file, in the same order (the file also has the
// lines the console level leaves out).
bool file_holds_console(const std::string &console, const std::string &log_path, std::string &missing) {
    std::vector<std::string> messages = log_messages(log_path);
    size_t at = 0;
    for (const std::string &line : lines_of(console)) {
        while (at < messages.size() && messages[at] != line) at++;
        if (at == messages.size()) {
            missing = line;
            return false;
        }
        at++;
    }
    return true;
}

}  // namespace

// A server's log can be followed while it runs: what it printed is in the file already, and a
// server killed outright has lost none of it.
TEST_F(Server_Test, TheLogFileHoldsEachLineWhileTheServerRunsAndAfterAKill) {
    Vesk_Process_Under_Test &p = start_listening();  // an empty folder: the start logs the most
    const std::string log_path = folder + "logs/log.txt";
    std::string missing;
    std::string console = p.output();
    ASSERT_NE(console.find("Listening on port '" + port + "'"), std::string::npos) << console;
    EXPECT_TRUE(file_holds_console(console, log_path, missing)) << "not in the file: " << missing;

    // A peer that fails the handshake is banned: the last lines before the kill.
    EXPECT_TRUE(junk_peer_closed("127.0.0.2", port));
    ASSERT_TRUE(wait_until([&] { return p.output().find("Added '127.0.0.2' to IP blacklist") != std::string::npos; }, 10))
        << p.output();
    p.kill_now();
    console = p.output();
    std::vector<std::string> console_lines = lines_of(console);
    ASSERT_FALSE(console_lines.empty());
    EXPECT_TRUE(file_holds_console(console, log_path, missing)) << "not in the file: " << missing;
    std::vector<std::string> messages = log_messages(log_path);
    EXPECT_NE(std::find(messages.begin(), messages.end(), console_lines.back()), messages.end()) << console_lines.back();
}

// ---- Restarts -----------------------------------------------------------------------------------

TEST_F(Server_Test, RestartKeepsUidKeyAndCertificateAndTakesANewPort) {
    Vesk_Process_Under_Test &first = start_listening();
    std::string cfg = read_file(folder + "vesk_server.cfg");
    std::string key = read_file(folder + "ssl_private_key.pem");
    std::string certificate = read_file(folder + "ssl_certificate.pem");
    stop(first, SIGTERM);

    // The same options again: nothing is rewritten.
    Vesk_Process_Under_Test &second = start_listening();
    EXPECT_EQ(read_file(folder + "vesk_server.cfg"), cfg);
    stop(second);

    std::string old_port = port;
    port = free_port();
    Vesk_Process_Under_Test &third = start_listening({"-log_level", "error"});
    std::string expected = cfg;
    expected.replace(expected.find("port = "), std::string("port = " + std::to_string(old_port.size()) + ":" + old_port).size(),
                     "port = " + std::to_string(port.size()) + ":" + port);
    expected.replace(expected.find("log_level = 1"), 13, "log_level = 3");
    EXPECT_EQ(read_file(folder + "vesk_server.cfg"), expected);
    EXPECT_EQ(read_file(folder + "ssl_private_key.pem"), key);
    EXPECT_EQ(read_file(folder + "ssl_certificate.pem"), certificate);
    // At level error the listening line reaches only the log file.
    EXPECT_EQ(third.output().find("Listening on port"), std::string::npos) << third.output();
    stop(third);
    EXPECT_NE(read_file(folder + "logs/log.txt").find("Listening on port '" + port + "'"), std::string::npos);
}

TEST_F(Server_Test, AnOlderVersionIsUpgradedAndAWiderKeyIsMadePrivate) {
    put_key_and_certificate();
    chmod((folder + "ssl_private_key.pem").c_str(), 0644);
    write_file(folder + "vesk_server.cfg", config_text(77, std::to_string(11ull << 16), port));
    Vesk_Process_Under_Test &p = start_listening({"-log_level", "debug"});
    std::string expected = config_text(77, VERSION_0_12_1, port);
    expected.replace(expected.find("log_level = 1"), 13, "log_level = 0");
    EXPECT_EQ(read_file(folder + "vesk_server.cfg"), expected);
    EXPECT_NE(p.output().find("Server upgrading version from 0.11.0 to 0.12.1"), std::string::npos) << p.output();
    // A folder last started by an older version has its stored contents checked first.
    EXPECT_TRUE(wait_until(
        [&] { return p.output().find("Finished server integrity check: 0/0 projects passed") != std::string::npos; }, 10))
        << p.output();
    EXPECT_NE(p.output().find("Starting server integrity check"), std::string::npos);
    EXPECT_EQ(mode_of(folder + "ssl_private_key.pem"), 0600u);
    stop(p);
}

// ---- Refused folders ----------------------------------------------------------------------------

TEST_F(Server_Test, FoldersOfOtherVersionsOrWithDamagedDataAreRefusedAndLeftAsTheyWere) {
    put_key_and_certificate();
    const std::string good = config_text(77, VERSION_0_12_1, port);
    struct Case {
        const char *name;
        std::string file;
        std::string bytes;
        const char *message;
    };
    const Case cases[] = {
        {"older data version", "vesk_server.cfg", "dv = 6\nconfig\n uid = 77\n",
         "which has data version 6, which Vesk 0.12.1 cannot upgrade from"},
        {"no header", "vesk_server.cfg", "config\n uid = 77\n", "which has data version 0"},
        {"newer data version", "vesk_server.cfg", "dv = 8\nconfig\n uid = 77\n", "has data version 8"},
        {"newer application", "vesk_server.cfg", config_text(77, "1", port),
         "Server launched with version 0.12.1 but the repo is already on a newer version (1.0.0)"},
        {"damaged configuration", "vesk_server.cfg", "dv = 7\nconfig\n uid = banana\n", "Failed to deserialize"},
        {"damaged users", "user.db", "dv = 7\nusers\n garbage garbage\n", "Refusing to start the server"},
        {"damaged vault", "vault.db", "not a vault at all", "Refusing to start the server"},
        {"damaged projects", "project.db", "not a project list at all", "Refusing to start the server"},
    };
    const std::string first_port = port;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *f : {"vesk_server.cfg", "user.db", "vault.db", "project.db"}) fs::remove(folder + f);
        if (std::string(c.file) != "vesk_server.cfg") write_file(folder + "vesk_server.cfg", good);
        write_file(folder + c.file, c.bytes);
        std::string cfg_before = read_file(folder + "vesk_server.cfg");
        std::map<std::string, std::string> files_before = folder_files(folder);
        // Another port than the stored one: a start that went on would save it.
        port = c.file == std::string("vesk_server.cfg") ? first_port : free_port();
        std::string output;
        EXPECT_EQ(run_refused(output, {"-allow_dv_upgrade", "true"}), 1);
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_NE(output.find("Error: Server initialization failed."), std::string::npos) << output;
        EXPECT_EQ(read_file(folder + c.file), c.bytes);
        EXPECT_EQ(read_file(folder + "vesk_server.cfg"), cfg_before);
        // Nothing derived from the data was made or rewritten either (admin log, firewall).
        EXPECT_EQ(folder_files(folder), files_before);
    }
}

TEST_F(Server_Test, AFirewallFileOfAnOlderDataVersionIsUpgradedOnlyWhenTheUpgradeIsAllowed) {
    put_key_and_certificate();
    write_file(folder + "vesk_server.cfg", config_text(77, VERSION_0_12_1, port));
    // The firewall as this version writes it, with one entry, under the header of data version 6.
    Vesk_Firewall firewall;
    firewall.whitelist.push_back({"10.20.30.40", {}});
    ASSERT_TRUE(vesk_firewall_save(firewall, folder + "firewall.db"));
    std::string current = read_file(folder + "firewall.db");
    ASSERT_TRUE(current.starts_with("dv = 7\n")) << current;
    const std::string older = "dv = 6\n" + current.substr(7);
    write_file(folder + "firewall.db", older);
    std::map<std::string, std::string> files_before = folder_files(folder);

    // Without permission: refused, and nothing in the folder is touched.
    const std::vector<std::vector<std::string>> refused_options = {{}, {"-allow_dv_upgrade", "false"}};
    for (const std::vector<std::string> &options : refused_options) {
        SCOPED_TRACE(options.empty() ? "no option" : "-allow_dv_upgrade false");
        std::string output;
        EXPECT_EQ(run_refused(output, options), 1);
        EXPECT_NE(output.find("Aborting the launch of the server at " + folder +
                              " which has data version 6 in 1 of its files, older than the data version 7 of Vesk "
                              "0.12.1; they were left as they were. To upgrade them, back the folder up and launch the "
                              "server again with -allow_dv_upgrade 1 (an upgrade cannot be undone)."),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("older file: " + folder + "firewall.db"), std::string::npos) << output;
        EXPECT_NE(output.find("Error: Server initialization failed."), std::string::npos) << output;
        EXPECT_EQ(read_file(folder + "firewall.db"), older);
        EXPECT_EQ(folder_files(folder), files_before);
    }

    // With it: the file is brought to the current data version with its entry, and the server runs.
    Vesk_Process_Under_Test &p = start_listening({"-allow_dv_upgrade", "1"});
    const std::string upgraded_line =
        "Loaded file " + folder + "firewall.db and automatically upgraded it from data version 6 to data version 7";
    ASSERT_TRUE(wait_until([&] { return p.output().find(upgraded_line) != std::string::npos; }, 30)) << p.output();
    std::string upgraded = read_file(folder + "firewall.db");
    EXPECT_TRUE(upgraded.starts_with("dv = 7\n")) << upgraded;
    EXPECT_NE(upgraded.find("10.20.30.40"), std::string::npos) << upgraded;
    stop(p);
}

TEST_F(Server_Test, ALockFileThatCannotBeOpenedIsNamedAndNotTakenForAnotherServer) {
    fs::create_directories(folder + "vesk.lock");
    std::string output;
    EXPECT_EQ(run_refused(output, {"-allow_non_empty_path", "1"}), 1);
    EXPECT_NE(output.find("Failed to open or lock " + folder + "vesk.lock"), std::string::npos) << output;
    EXPECT_EQ(output.find("another server"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(folder + "vesk_server.cfg"));
}

TEST_F(Server_Test, ACertificateWithoutItsKeyStopsTheStartAndIsKept) {
    write_file(folder + "ssl_certificate.pem", certificate_pem);
    std::string output;
    EXPECT_EQ(run_refused(output, {"-allow_non_empty_path", "1"}), 1);
    EXPECT_NE(output.find("Ssl private key '" + folder + "ssl_private_key.pem' not found, but there is a certificate"),
              std::string::npos)
        << output;
    EXPECT_EQ(read_file(folder + "ssl_certificate.pem"), certificate_pem);
    EXPECT_FALSE(fs::exists(folder + "ssl_private_key.pem"));
}

TEST_F(Server_Test, AKeyWithoutACertificateGetsOneFromThatKey) {
    write_file(folder + "ssl_private_key.pem", key_pem);
    chmod((folder + "ssl_private_key.pem").c_str(), 0600);
    Vesk_Process_Under_Test &p = start_listening({"-allow_non_empty_path", "1"});
    EXPECT_NE(p.output().find("No ssl certificate found in the server folder. Creating one based on existing private key"),
              std::string::npos);
    EXPECT_EQ(read_file(folder + "ssl_private_key.pem"), key_pem);
    EXPECT_TRUE(fs::exists(folder + "ssl_certificate.pem"));
    stop(p);
}

// ---- One server per folder ----------------------------------------------------------------------

TEST_F(Server_Test, ASecondServerOnTheSameFolderIsRefusedAndTheFirstGoesOn) {
    Vesk_Process_Under_Test &first = start_listening();
    std::string log_before = read_file(folder + "logs/log.txt");
    port = free_port();
    std::string output;
    EXPECT_EQ(run_refused(output), 1);
    EXPECT_NE(output.find("Are you sure you don't have another server already on this folder?"), std::string::npos)
        << output;
    EXPECT_TRUE(first.running());
    // The first server's log file was neither moved aside nor replaced.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder + "logs"), fs::directory_iterator()), 1);
    EXPECT_TRUE(read_file(folder + "logs/log.txt").starts_with(log_before));
    stop(first);
}

// ---- The firewall at accept ---------------------------------------------------------------------

TEST_F(Server_Test, APeerFailingTheHandshakeIsBannedAndTurnedAwayAfterARestart) {
    put_key_and_certificate();
    Vesk_Process_Under_Test &p = start_listening({"-allow_non_empty_path", "1"});

    EXPECT_TRUE(junk_peer_closed("127.0.0.2", port));
    ASSERT_TRUE(wait_until([&] { return read_file(folder + "firewall.db").find("127.0.0.2") != std::string::npos; }, 10))
        << p.output();
    EXPECT_NE(read_file(folder + "firewall.db").find("reason = 0"), std::string::npos);

    // Turned away at once, while other loopback addresses are let in and get through the handshake.
    int again = connect_from("127.0.0.2", port);
    ASSERT_GE(again, 0);
    EXPECT_TRUE(closed_by_server(again, 5));
    close(again);
    {
        Test_Client other;
        EXPECT_TRUE(other.open(port, "127.0.0.3"));
    }
    stop(p);

    // The ban lives in the admin log: without firewall.db it is rebuilt from there.
    fs::remove(folder + "firewall.db");
    Vesk_Process_Under_Test &q = start_listening();
    EXPECT_TRUE(wait_until([&] { return read_file(folder + "firewall.db").find("127.0.0.2") != std::string::npos; }, 10));
    int after = connect_from("127.0.0.2", port);
    ASSERT_GE(after, 0);
    EXPECT_TRUE(closed_by_server(after, 5));
    close(after);
    stop(q);
}

TEST_F(Server_Test, LoopbackIsNeverBannedAndADisabledFirewallBansNobody) {
    put_key_and_certificate();
    write_file(folder + "vesk_server.cfg", "dv = 7\nconfig\n firewall_enabled = 0\n");
    Vesk_Process_Under_Test &p = start_listening();
    for (const char *source : {"127.0.0.1", "127.0.0.2"}) EXPECT_TRUE(junk_peer_closed(source, port)) << source;
    // A ban is made before the peer is closed: none was, and the address gets through the
    // handshake again.
    EXPECT_FALSE(fs::exists(folder + "firewall.db"));
    Test_Client again;
    EXPECT_TRUE(again.open(port, "127.0.0.2"));
    stop(p);
}

TEST_F(Server_Test, FirewallIsRebuiltFromTheAdminLogWhenMissingOrDamaged) {
    put_key_and_certificate();
    {
        Vesk_Admin_Log admin_log;
        ASSERT_TRUE(vesk_admin_log_open(admin_log, folder));
        std::vector<Vesk_Admin_Action> actions;
        Vesk_Admin_Action add = vesk_admin_action(1, Vesk_Admin_Action_Type::WHITELIST_ADD);
        add.data.whitelist_add.ip = "10.0.*.*";
        actions.push_back(add);
        Vesk_Admin_Action ban = vesk_admin_action(1, Vesk_Admin_Action_Type::BLACKLIST_ADD);
        ban.data.blacklist_add.ip = "127.0.0.9";
        ban.data.blacklist_add.reason = Vesk_Blacklist_Reason::MANUALLY_ADDED;
        ban.data.blacklist_add.time_expires = {0, 1LL << 40};
        actions.push_back(ban);
        ASSERT_TRUE(vesk_admin_log_write(admin_log, actions));
        vesk_admin_log_close(admin_log);
    }
    write_file(folder + "firewall.db", "dv = 7\nfirewall\n whitelist = banana\n");
    write_file(folder + "vesk_server.cfg", config_text(5, VERSION_0_12_1, port));
    Vesk_Process_Under_Test &p = start_listening();
    // The firewall is loaded right after the port.
    EXPECT_TRUE(wait_until([&] { return read_file(folder + "firewall.db").find("built_from") != std::string::npos; }, 10));
    EXPECT_NE(p.output().find("rebuilding the firewall from the admin log"), std::string::npos) << p.output();
    std::string firewall = read_file(folder + "firewall.db");
    EXPECT_NE(firewall.find("ip = 8:10.0.*.*"), std::string::npos) << firewall;
    EXPECT_NE(firewall.find("ip = 9:127.0.0.9"), std::string::npos) << firewall;
    EXPECT_NE(firewall.find("built_from_admin_log_index_count = 2"), std::string::npos) << firewall;
    int fd = connect_from("127.0.0.9", port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closed_by_server(fd, 5));
    close(fd);
    stop(p);
}

// ---- Shutdown with work in progress -------------------------------------------------------------

TEST_F(Server_Shutdown_Test, SigintWithAnOpenShelveRollsItBackAndEndsWithStatusZero) {
    Vesk_Process_Under_Test &p = start_server();
    Shelve_Result first;
    uint32_t revision_two_files = 0;
    std::map<std::string, std::string> before;
    {
        Test_Client client;
        login(client);
        first = shelve_files(client, {{"a.txt", store_test::content_of(5000, 1)}});
        ASSERT_TRUE(first.ok()) << (int)first.error;
        ASSERT_EQ(first.cl_revision, 1u);
        before = snapshot();
        // A second revision, uploaded whole but never ended, when the server is told to stop.
        Shelve_Options open;
        open.cl_id = first.cl_id;
        open.end = false;
        Shelve_Result started =
            shelve_files(client, {{"a.txt", store_test::content_of(5000, 2), Vesk_Asset_Change_Type::MOD, 2}}, open);
        ASSERT_TRUE(started.ok()) << (int)started.error;
        for (const auto &[name, bytes] : snapshot())
            if (!before.count(name)) revision_two_files++;
        EXPECT_GT(revision_two_files, 0u) << "the upload left nothing to roll back";
        stop(p, SIGINT);
    }
    EXPECT_NE(p.output().find("Vesk Server shutting down..."), std::string::npos);
    // Nothing of the second revision is left, and the changelist still has one.
    std::map<std::string, std::string> after = snapshot();
    for (const auto &[name, bytes] : after) EXPECT_TRUE(before.count(name)) << name << " was left behind";
    Stored_Shelf stored = read_stored_shelf(folder, GAME_PROJECT, first.cl_id, 1);
    ASSERT_TRUE(stored.has_cl);
    EXPECT_EQ(stored.cl.num_revisions, 1u);
    EXPECT_EQ(stored.cl.state, Vesk_Changelist_State::SHELVED);

    // After a restart the changelist is free: the same revision is shelved again as 2.
    Vesk_Process_Under_Test &again = start_server();
    Test_Client client;
    login(client);
    Shelve_Options into;
    into.cl_id = first.cl_id;
    Shelve_Result second =
        shelve_files(client, {{"a.txt", store_test::content_of(5000, 2), Vesk_Asset_Change_Type::MOD, 2}}, into);
    ASSERT_TRUE(second.ok()) << (int)second.error;
    EXPECT_EQ(second.cl_revision, 2u);
    stop(again);
}
