// The client session against the real `vesk server` on a loopback port, through the real client
// code: the first login (the server's first user sets a password), the token saved and used alone
// by the next run, a wrong password and a token the server refuses, the server's certificate pinned
// in "known_servers.db" and a replaced one refused before any login goes out, the TLS session kept
// for the next connection and resumed by it, the reconnect
// back-off after the server went away (an injected clock, never a wait) with the held requests sent
// once, in order, after the new login, the built-in server run as a child and stopped with SIGINT,
// a second client on a workspace refused, the session's status as a window reads it, and the
// outcome of each request read as data.
#include <gtest/gtest.h>
#include <mbedtls/ssl.h>
#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Server_Test_Helpers.h"
#include "Test_App.h"
#include "Test_Time.h"
#include "base/Vesk_Clock.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Client_Status.h"
#include "workspace/Vesk_Workspace.h"

namespace {

using namespace server_test;

constexpr const char *ADMIN_EMAIL = "admin@example.com";
constexpr const char *PASSWORD_TEXT = "correct horse battery staple";

double fake_now = 1000;

// A windowed application with its app data folder in a scratch HOME and a clock that moves only
// when the test moves it; one workspace folder beside the server's.
class Client_Server_Test : public Server_Fixture {
  protected:
    vesk_test::Scoped_App scoped{Vesk_Mode::GUI};
    Vesk_App &record = scoped.record;
    Vesk_App *app = &record;
    std::string previous_home;
    std::string home;
    std::string workspace;  // ends in '/'
    std::vector<Vesk_Client *> clients;
    bool was_verbose = false;

    void SetUp() override {
        Server_Fixture::SetUp();
        home = root + "/home/";
        workspace = root + "/ws/";
        fs::create_directories(home);
        fs::create_directories(workspace);
        if (const char *h = getenv("HOME")) previous_home = h;
        setenv("HOME", home.c_str(), 1);
        vesk_app_init_preferences(app, "Vesk-Vcs");
        vesk_app_load_login_db(app);
        fake_now = 1000;
        vesk_app_set_clock({[](void *) { return fake_now; }, nullptr, nullptr});
        vesk_tick_set_budget(fake_now, 0);  // one pass per update
        was_verbose = vesk_log_get_verbosity();
        vesk_log_set_verbosity(true);  // the finished requests are DEBUG lines
    }

    void TearDown() override {
        for (Vesk_Client *client : clients) vesk_client_destroy(client);
        clients.clear();
        vesk_app_set_clock({});
        vesk_log_set_verbosity(was_verbose);
        vesk_client_set_built_in_server_program("");
        setenv("HOME", previous_home.c_str(), 1);
        Server_Fixture::TearDown();
    }

    // A server made in the fixture's folder with the shared key and certificate.
    Vesk_Process_Under_Test &start_new_server() {
        put_key_and_certificate();
        return start_listening({"-allow_non_empty_path", "1"});
    }

    // The workspace's configuration: this server, the given user, log level DEBUG.
    void write_cfg(const std::string &email = ADMIN_EMAIL) {
        std::string host = "127.0.0.1", the_port = port, the_email = email;
        Vesk_Workspace cfg;
        cfg.path = workspace;
        cfg.host = host;
        cfg.port = the_port;
        cfg.email = the_email;
        cfg.version = VESK_APP_VERSION;
        cfg.log_level = Vesk_Log_Level::DEBUG;
        write_file(workspace + ".vesk/workspace.cfg", vesk_workspace_cfg_to_text(&cfg));
    }

    // Opens the workspace (watching its folder when asked) and connects at once (no admin sync
    // after the login).
    Vesk_Client *open(bool watch_files = false) {
        Vesk_Client *client = vesk_client_create_from_workspace(vesk_test::test_app(), workspace, watch_files, false,
                                                                Vesk_Logger_Output::MEMORY, nullptr, true, false);
        if (client) clients.push_back(client);
        return client;
    }

    void close(Vesk_Client *client) {
        clients.erase(std::find(clients.begin(), clients.end(), client));
        vesk_client_destroy(client);
    }

    // Runs the session's ticks until `done` holds; between ticks that received nothing it waits on
    // the socket (at most 10 ms). The session's log is the active logger meanwhile.
    static bool run_until(Vesk_Client *client, const std::function<bool()> &done, double seconds = 30,
                          bool reconnect_when_due = false) {
        Vesk_Current_Logger previous = vesk_log_get_current_logger();
        vesk_log_set_current_logger(vesk_log_make_current_logger(&client->logger_data));
        auto deadline = vesk_test::deadline_after(seconds);
        bool is_done = false;
        for (;;) {
            bool exit = false;
            vesk_client_update(client, 0.016f, exit);
            if (reconnect_when_due) vesk_client_connect_when_due(client);
            if ((is_done = done())) break;
            if (std::chrono::steady_clock::now() >= deadline) break;
            Vesk_Socket &socket = client->connection->socket;
            if (client->connection->state == Vesk_Connection_State::DISCONNECTED || socket.handle.fd < 0) {
                if (!reconnect_when_due) break;
                continue;
            }
            if (client->is_working || vesk_network_has_pending_tls_bytes(socket)) continue;
            pollfd p = {socket.handle.fd, POLLIN, 0};
            if (vesk_network_has_outgoing_bytes(socket)) p.events |= POLLOUT;
            poll(&p, 1, 10);
        }
        vesk_log_set_current_logger(previous);
        return is_done;
    }

    static bool connected(Vesk_Client *client) {
        return client->connection->state == Vesk_Connection_State::AUTHENTICATED;
    }

    static std::vector<std::string> session_lines(Vesk_Client *client) {
        std::vector<std::string> lines;
        auto *ring = client->logger_data.memory_buffer;
        for (int64_t i = 0; ring && i < ring->count; i++) lines.push_back(circular_buffer_get(*ring, i)->msg);
        return lines;
    }

    static int64_t count_lines(Vesk_Client *client, const std::string &text) {
        int64_t count = 0;
        for (const std::string &line : session_lines(client)) count += line.find(text) != std::string::npos;
        return count;
    }

    // The lines of the session's state dump.
    static std::vector<std::string> dump(Vesk_Client *client) {
        size_t before = session_lines(client).size();
        Vesk_Current_Logger previous = vesk_log_get_current_logger();
        vesk_log_set_current_logger(vesk_log_make_current_logger(&client->logger_data));
        vesk_client_log_internal_state(client);
        vesk_log_set_current_logger(previous);
        std::vector<std::string> lines = session_lines(client);
        return std::vector<std::string>(lines.begin() + (std::ptrdiff_t)std::min(before, lines.size()), lines.end());
    }

    // The saved logins as the next run reads them from disk.
    Vesk_Auth_Hash token_on_disk(const std::string &email = ADMIN_EMAIL) {
        Vesk_App next;
        next.app_data_path = record.app_data_path;
        vesk_app_load_login_db(&next);
        Vesk_Login *login = vesk_app_get_login(&next, "127.0.0.1", port, email);
        return login ? login->token_hash : Vesk_Auth_Hash{};
    }

    // A first run: the server's first user sets its password; its token is saved.
    Vesk_Client *first_login(bool watch_files = false) {
        write_cfg();
        Vesk_Client *client = open(watch_files);
        EXPECT_NE(client, nullptr);
        if (!client) return nullptr;
        EXPECT_TRUE(run_until(client, [&] { return client->login_state != Vesk_Login_State::NONE; }));
        EXPECT_EQ(client->login_state, Vesk_Login_State::INPUT_AND_CONFIRM_PASSWORD);
        vesk_client_login(client, PASSWORD_TEXT);
        client->login_state = Vesk_Login_State::NONE;
        EXPECT_TRUE(run_until(client, [&] { return connected(client); })) << testing::PrintToString(session_lines(client));
        return client;
    }
};

}  // namespace

// =================================================================================================
// Login
// =================================================================================================

TEST_F(Client_Server_Test, FirstLoginSetsThePasswordAndTheNextRunUsesTheTokenAlone) {
    Vesk_Process_Under_Test &server = start_new_server();
    Vesk_Client *client = first_login();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->connection->user_id, 1u);
    EXPECT_NE(client->workspace->server_uid, 0u);
    EXPECT_EQ(count_lines(client, "Connected"), 1);
    Vesk_Auth_Hash saved = token_on_disk();
    EXPECT_NE(saved, Vesk_Auth_Hash{});
    EXPECT_EQ(mode_of(record.app_data_path + "vesk_login.db") & 0777, 0600u);
    // Neither the password, its hash nor the token is in the session's log.
    std::string log = read_file(workspace + ".vesk/logs/log.txt");
    EXPECT_EQ(log.find(PASSWORD_TEXT), std::string::npos);
    EXPECT_NE(log.find("Connected"), std::string::npos);
    // An idle session logged in: the sixteen lines of an idle dump, with the connection's user,
    // state and room filled in.
    std::vector<std::string> lines = dump(client);
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[1], "state: IDLE");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 9, lines.begin() + 13),
              (std::vector<std::string>{" user id: 1", " state: AUTHENTICATED", " can push net message: true",
                                        " requests: 0"}));
    close(client);

    // The next run reads the token from disk and logs in with it, asking nothing.
    vesk_app_forget_logins(app);
    vesk_app_load_login_db(app);
    Vesk_Client *second = open();
    ASSERT_NE(second, nullptr);
    bool was_asked = false;
    EXPECT_TRUE(run_until(second, [&] {
        was_asked |= second->login_state != Vesk_Login_State::NONE;
        return connected(second);
    }));
    EXPECT_FALSE(was_asked);
    EXPECT_EQ(count_lines(second, "Logging in failed"), 0);
    EXPECT_EQ(token_on_disk(), saved);
    stop(server);
}

TEST_F(Client_Server_Test, WrongPasswordAsksAgainAndARefusedTokenIsForgottenOnDisk) {
    Vesk_Process_Under_Test &server = start_new_server();
    Vesk_Client *client = first_login();
    ASSERT_NE(client, nullptr);
    close(client);

    // Another machine has no token yet: the server asks for the password.
    uint64_t machine = record.machine_id;
    record.machine_id = machine + 1;
    vesk_app_forget_logins(app);
    Vesk_Client *other = open();
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(run_until(other, [&] { return other->login_state == Vesk_Login_State::INPUT_PASSWORD; }));
    other->login_state = Vesk_Login_State::NONE;
    uint64_t requests_before = other->last_request_id;
    vesk_client_login(other, "not the password");
    // Refused: the session connects again at once and the server asks for the password again.
    ASSERT_TRUE(run_until(other, [&] { return other->login_state == Vesk_Login_State::INPUT_PASSWORD; }))
        << testing::PrintToString(session_lines(other));
    EXPECT_FALSE(connected(other));
    EXPECT_EQ(other->last_request_id, requests_before + 2);  // the refused LOGIN, a new LOGIN_START
    other->login_state = Vesk_Login_State::NONE;
    vesk_client_login(other, PASSWORD_TEXT);
    ASSERT_TRUE(run_until(other, [&] { return connected(other); }));
    close(other);

    // A token the server does not know: forgotten in "vesk_login.db" too, and the password asked.
    record.machine_id = machine;
    vesk_app_load_login_db(app);
    Vesk_Login dead{"127.0.0.1", port, ADMIN_EMAIL, Vesk_Auth_Hash{1, 2, 3, 4}};
    vesk_app_add_login(app, dead);
    ASSERT_TRUE(vesk_app_save_login_db(app));
    ASSERT_EQ(token_on_disk(), (Vesk_Auth_Hash{1, 2, 3, 4}));
    Vesk_Client *third = open();
    ASSERT_NE(third, nullptr);
    ASSERT_TRUE(run_until(third, [&] { return third->login_state == Vesk_Login_State::INPUT_PASSWORD; }))
        << testing::PrintToString(session_lines(third));
    EXPECT_FALSE(connected(third));
    EXPECT_EQ(token_on_disk(), Vesk_Auth_Hash{});
    EXPECT_EQ(vesk_app_get_login(app, "127.0.0.1", port, ADMIN_EMAIL), nullptr);
    stop(server);
}

// =================================================================================================
// The pinned certificate
// =================================================================================================

TEST_F(Client_Server_Test, CertificateIsPinnedAndAReplacedOneIsRefusedBeforeAnyLogin) {
    Vesk_Process_Under_Test &server = start_new_server();
    Vesk_Client *client = first_login();
    ASSERT_NE(client, nullptr);
    std::string known = record.app_data_path + "known_servers.db";
    std::string pinned = read_file(known);
    EXPECT_NE(pinned.find("127.0.0.1:" + port), std::string::npos);
    EXPECT_EQ(mode_of(known) & 0777, 0600u);
    close(client);
    stop(server);

    // The same server with another certificate.
    vesk_test::Scratch_Folder scratch;
    ASSERT_EQ(generate_certificate_pem(scratch / "c.pem", folder + "ssl_private_key.pem", "Vesk Vcs", "Elsewhere",
                                       "PT", "other cert"),
              0);
    ASSERT_NE(read_file(scratch / "c.pem"), certificate_pem);
    write_file(folder + "ssl_certificate.pem", read_file(scratch / "c.pem"));
    Vesk_Process_Under_Test &replaced = start_listening();
    Vesk_Client *second = open();
    ASSERT_NE(second, nullptr);
    uint64_t requests_before = second->last_request_id;
    run_until(second, [&] { return second->connection->state == Vesk_Connection_State::DISCONNECTED; });
    EXPECT_EQ(second->connection->state, Vesk_Connection_State::DISCONNECTED);
    EXPECT_EQ(second->last_request_id, requests_before);  // no LOGIN_START was even made
    EXPECT_EQ(count_lines(second, "is not the one it presented before"), 1);
    EXPECT_EQ(count_lines(second, known), 1);
    EXPECT_EQ(read_file(known), pinned);
    // Refused on purpose: no attempt is scheduled.
    EXPECT_EQ(second->time_can_reconnect, VESK_CLIENT_NO_RECONNECT);
    stop(replaced);
}

// The session of the last full handshake is kept per server, private, and offered by the next
// connection. Its bytes hold the session's own secret, so an unchanged file after a connection means
// that connection resumed it; a server restarted with new ticket keys, or a file that is not a
// session, costs one full handshake and a new session.
TEST_F(Client_Server_Test, TlsSessionIsKeptPrivateResumedNextTimeAndRenewedWhenUnusable) {
    Vesk_Process_Under_Test &server = start_new_server();
    Vesk_Client *client = first_login();
    ASSERT_NE(client, nullptr);
    std::vector<std::string> sessions;
    for (const fs::directory_entry &entry : fs::directory_iterator(record.app_data_path))
        if (entry.path().filename().string().starts_with("tls_session_")) sessions.push_back(entry.path().string());
    ASSERT_EQ(sessions.size(), 1u);
    const std::string path = sessions[0];
    EXPECT_EQ(mode_of(path) & 0777, 0600u);
    const std::string first = read_file(path);
    ASSERT_FALSE(first.empty());
    close(client);

    Vesk_Client *second = open();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(run_until(second, [&] { return connected(second); }));
    EXPECT_EQ(read_file(path), first);
    close(second);
    stop(server);

    Vesk_Process_Under_Test &restarted = start_listening();
    Vesk_Client *third = open();
    ASSERT_NE(third, nullptr);
    ASSERT_TRUE(run_until(third, [&] { return connected(third); }));
    const std::string renewed = read_file(path);
    EXPECT_FALSE(renewed.empty());
    EXPECT_NE(renewed, first);
    close(third);

    write_file(path, "not a session");
    Vesk_Client *fourth = open();
    ASSERT_NE(fourth, nullptr);
    ASSERT_TRUE(run_until(fourth, [&] { return connected(fourth); }));
    EXPECT_NE(read_file(path), "not a session");
    EXPECT_FALSE(read_file(path).empty());
    EXPECT_EQ(mode_of(path) & 0777, 0600u);
    stop(restarted);
}

// =================================================================================================
// Reconnect and the backlog
// =================================================================================================

TEST_F(Client_Server_Test, ServerRestartReconnectsWithBackOffAndSendsHeldRequestsOnceInOrder) {
    Vesk_Process_Under_Test &server = start_new_server();
    Vesk_Client *client = first_login();
    ASSERT_NE(client, nullptr);
    stop(server);
    ASSERT_TRUE(run_until(client, [&] { return client->connection->state == Vesk_Connection_State::DISCONNECTED; }));
    EXPECT_EQ(count_lines(client, "Disconnected from server"), 1);
    EXPECT_EQ(client->times_failed_reconnection, 1);
    EXPECT_EQ(client->time_can_reconnect, fake_now + 30);

    // Requests made while the server is away wait in the backlog.
    std::vector<uint64_t> held;
    for (int i = 0; i < 3; i++) {
        Vesk_Command_Request request;
        request.type = Vesk_Command_Type::SERVER_CONFIG;
        request.data.server_config.is_reading = true;
        held.push_back(vesk_client_push_request(client, request));
    }
    EXPECT_EQ(client->requests.entries.size(), 3u);

    // Not due yet: nothing is tried. Due, but the server is still down: the next wait is 60 s.
    fake_now += 29.9;
    run_until(client, [] { return false; }, 0, true);
    EXPECT_EQ(client->times_failed_reconnection, 1);
    fake_now += 0.2;
    run_until(client, [&] { return client->times_failed_reconnection == 2; }, 5, true);
    EXPECT_EQ(client->times_failed_reconnection, 2);
    EXPECT_EQ(client->time_can_reconnect, fake_now + 60);

    Vesk_Process_Under_Test &restarted = start_listening();
    fake_now += 60.1;
    ASSERT_TRUE(run_until(client, [&] { return connected(client) && client->connection->requests.count == 0 &&
                                                client->requests.entries.empty(); },
                          30, true))
        << testing::PrintToString(session_lines(client));
    EXPECT_EQ(client->times_failed_reconnection, 0);
    EXPECT_EQ(client->time_can_reconnect, VESK_CLIENT_NO_RECONNECT);
    EXPECT_EQ(client->login_state, Vesk_Login_State::NONE);  // the saved token did it
    // Each held request was answered exactly once, in the order it was made.
    std::vector<std::string> lines = session_lines(client);
    std::vector<uint64_t> finished;
    for (const std::string &line : lines) {
        for (uint64_t id : held)
            if (line.find("Finished processing " + std::to_string(id) + " (SERVER_CONFIG)") != std::string::npos)
                finished.push_back(id);
    }
    EXPECT_EQ(finished, held);
    stop(restarted);
}

// =================================================================================================
// The built-in server
// =================================================================================================

TEST_F(Client_Server_Test, BuiltInServerRunsAsAChildAndEndsWithTheSession) {
    // A server made there before (a built-in server is never made in a folder holding files).
    std::string server_folder = workspace + ".vesk_server/";
    folder = server_folder;
    fs::create_directories(server_folder);
    stop(start_new_server());
    vesk_client_set_built_in_server_program(VESK_BINARY);
    write_cfg();

    Vesk_Client *client = open();
    ASSERT_NE(client, nullptr);
    // The open started the server and left the first attempt for a quarter second later.
    int pid = client->built_in_server.pid;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(client->connection->state, Vesk_Connection_State::DISCONNECTED);
    EXPECT_EQ(client->time_can_reconnect, fake_now + 0.25);
    EXPECT_EQ(count_lines(client, "Starting built-in server at " + server_folder), 1);
    ASSERT_TRUE(wait_until(
        [&] {
            int fd = connect_from("127.0.0.1", port);
            if (fd >= 0) ::close(fd);
            return fd >= 0 || !vesk_client_is_built_in_server_running(client);
        },
        60));
    ASSERT_TRUE(vesk_client_is_built_in_server_running(client));
    // The server keeps its data in its own folder.
    EXPECT_TRUE(fs::exists(server_folder + "config.db") || fs::exists(server_folder + "admin_log.db"));

    fake_now += 0.3;
    ASSERT_TRUE(run_until(client, [&] { return client->login_state != Vesk_Login_State::NONE; }, 30, true))
        << testing::PrintToString(session_lines(client));
    vesk_client_login(client, PASSWORD_TEXT);
    client->login_state = Vesk_Login_State::NONE;
    ASSERT_TRUE(run_until(client, [&] { return connected(client); }));

    // The session's end interrupts the server, waits for it and reaps it.
    close(client);
    EXPECT_NE(kill(pid, 0), 0);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    std::string log = read_file(workspace + ".vesk/logs/log.txt");
    EXPECT_NE(log.find("Stopping built-in server at " + server_folder), std::string::npos);
    EXPECT_NE(log.find("Built-in server stopped (exit status 0)"), std::string::npos) << log;
}

// =================================================================================================
// One client per workspace
// =================================================================================================

TEST_F(Client_Server_Test, SecondClientOnTheWorkspaceIsRefused) {
    write_cfg();
    Vesk_Client *client = vesk_client_create_from_workspace(vesk_test::test_app(), workspace, false, false, Vesk_Logger_Output::MEMORY,
                                                            nullptr, false, false);
    ASSERT_NE(client, nullptr);
    clients.push_back(client);
    std::string first_log = read_file(workspace + ".vesk/logs/log.txt");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            vesk_client_create_from_workspace(vesk_test::test_app(), workspace, false, false, Vesk_Logger_Output::CONSOLE, nullptr, false,
                                              false);
        },
        testing::ExitedWithCode(1), "Are you sure you don't have another Vesk client running on");
    // The first client's log was not moved aside.
    EXPECT_EQ(read_file(workspace + ".vesk/logs/log.txt").substr(0, first_log.size()), first_log);
    close(client);
    // Once the first one is gone, the workspace opens again.
    Vesk_Client *again = vesk_client_create_from_workspace(vesk_test::test_app(), workspace, false, false, Vesk_Logger_Output::MEMORY,
                                                           nullptr, false, false);
    ASSERT_NE(again, nullptr);
    clients.push_back(again);
}

// =================================================================================================
// Status
// =================================================================================================

// What a window shows of its session follows the real conversation: the server asks for a first
// password, the login goes through, a sync binds the workspace, and the server goes away.
TEST_F(Client_Server_Test, StatusFollowsTheSessionThroughLoginSyncAndTheServerGoingAway) {
    Vesk_Process_Under_Test &server = start_new_server();
    write_cfg();
    Vesk_Client *client = open();
    ASSERT_NE(client, nullptr);
    Vesk_Client_Status status;
    // Runs the session until the status it gives holds `holds`.
    auto run_until_status = [&](const std::function<bool()> &holds) {
        return run_until(client, [&] {
            vesk_client_get_status(client, status);
            return holds();
        });
    };
    ASSERT_TRUE(run_until_status([&] { return status.login_state != Vesk_Login_State::NONE; }));
    EXPECT_EQ(status.login_state, Vesk_Login_State::INPUT_AND_CONFIRM_PASSWORD);
    EXPECT_EQ(status.connection_state, Vesk_Connection_State::AUTHENTICATING);
    EXPECT_EQ(status.host, "127.0.0.1");
    EXPECT_EQ(status.port, port);
    EXPECT_EQ(status.email, ADMIN_EMAIL);
    EXPECT_EQ(status.workspace_path, workspace);
    EXPECT_EQ(status.project_id, 0u);

    vesk_client_login(client, PASSWORD_TEXT);
    client->login_state = Vesk_Login_State::NONE;
    ASSERT_TRUE(run_until_status([&] { return status.connection_state == Vesk_Connection_State::AUTHENTICATED; }));
    EXPECT_EQ(status.login_state, Vesk_Login_State::NONE);

    // The server's first project and its branch come with the sync.
    uint64_t sync = vesk_client_queue_admin_log_sync(client, true, Vesk_Client_Print_Mask{}, "", 0);
    ASSERT_NE(sync, 0u);
    vesk_client_follow_request(client, sync);
    ASSERT_TRUE(run_until(client, [&] {
        Vesk_Request_Outcome *outcome = vesk_client_get_outcome(client, sync);
        return outcome && outcome->state == Vesk_Request_Outcome_State::DONE;
    }));
    vesk_client_get_status(client, status);
    EXPECT_EQ(status.project_id, 1u);
    EXPECT_EQ(status.branch_id, 1u);
    EXPECT_EQ(status.state, Vesk_Client_State::IDLE);

    stop(server);
    EXPECT_TRUE(run_until_status([&] { return status.connection_state == Vesk_Connection_State::DISCONNECTED; }));
    EXPECT_EQ(status.project_id, 1u);
}

// =================================================================================================
// Request outcomes
// =================================================================================================

// What became of each request is read from its outcome: its state, the server's error, the message
// of its failure and a report's rows. The test never looks at the log.
TEST_F(Client_Server_Test, EachRequestsOutcomeSaysWhatBecameOfItWithoutTheLog) {
    Vesk_Process_Under_Test &server = start_new_server();
    Vesk_Client *client = first_login(true);
    ASSERT_NE(client, nullptr);
    // A clock that moves a millisecond at every reading, and a tick's budget for every update: the
    // reconcile waits and hashes as it does in a running program.
    vesk_app_set_clock({[](void *) { return fake_now += 0.001; }, nullptr, nullptr});
    vesk_tick_set_budget(fake_now, 0.01);
    auto ended = [&](uint64_t id) {
        vesk_tick_set_budget(fake_now, 0.01);
        Vesk_Request_Outcome *outcome = vesk_client_get_outcome(client, id);
        return outcome && (outcome->state == Vesk_Request_Outcome_State::DONE ||
                           outcome->state == Vesk_Request_Outcome_State::FAILED);
    };
    auto take = [&](uint64_t id) {
        EXPECT_NE(id, 0u);
        vesk_client_follow_request(client, id);
        EXPECT_TRUE(run_until(client, [&] { return ended(id); }));
        Vesk_Request_Outcome outcome;
        EXPECT_TRUE(vesk_client_collect_outcome(client, id, outcome));
        // Collected once: it is gone afterwards.
        EXPECT_EQ(vesk_client_get_outcome(client, id), nullptr);
        return outcome;
    };

    // The server's only project and branch come with the sync; the workspace is put on them.
    Vesk_Request_Outcome sync = take(vesk_client_queue_admin_log_sync(client, true, Vesk_Client_Print_Mask{}, "", 0));
    EXPECT_EQ(sync.state, Vesk_Request_Outcome_State::DONE) << sync.message;
    EXPECT_EQ(sync.type, Vesk_Queued_Request_Type::ADMIN_LOG_SYNC);
    ASSERT_EQ(client->workspace->branch_id, 1u);

    // A report: its rows are the report's lines.
    write_file(workspace + "door.txt", "a door");
    vesk_client_request_reconcile(client, Vesk_Reconcile_Type::FULL, false, nullptr);
    Vesk_Request_Outcome changes = take(vesk_client_queue_changes(client, -1, 0));
    EXPECT_EQ(changes.state, Vesk_Request_Outcome_State::DONE) << changes.message;
    // The file and the ignore file the server's first project starts with.
    ASSERT_EQ(changes.rows.size(), 4u) << testing::PrintToString(changes.rows);
    EXPECT_TRUE(changes.rows[0].starts_with("Workspace: admin@")) << changes.rows[0];
    EXPECT_EQ(changes.rows[1], "Current Changelist: 0 (Head: 0)");
    EXPECT_EQ(changes.rows[2], "All Changes:");
    EXPECT_TRUE(changes.rows[3].ends_with(":  (2 changes)")) << changes.rows[3];

    // A commit is done once the server has committed it, not when its step returned.
    ASSERT_EQ(client->workspace->ws_changelists.size(), 1u);
    int64_t ws_cl_id = client->workspace->ws_changelists[0].id;
    uint32_t cl_before = client->workspace->current_cl_id;
    Vesk_Request_Outcome commit = take(vesk_client_queue_commit(client, ws_cl_id, "The door", true, 0, Vesk_Time{}));
    EXPECT_EQ(commit.state, Vesk_Request_Outcome_State::DONE) << commit.message;
    EXPECT_TRUE(commit.rows.empty());
    EXPECT_GT(client->workspace->current_cl_id, cl_before);
    EXPECT_EQ(vesk_workspace_get_changelist(client->workspace.get(), ws_cl_id), nullptr);

    struct Failing {
        const char *what;
        std::function<uint64_t()> queue;
        Vesk_Command_Error error;
        std::string message;
    } failing[] = {
        {"commit of a workspace changelist that does not exist",
         [&] { return vesk_client_queue_commit(client, 77, "", true, 0, Vesk_Time{}); }, Vesk_Command_Error::NONE,
         "Workspace changelist with id 77 doesn't exist, ignoring commit"},
        {"get of a tag nobody made", [&] { return vesk_client_queue_get(client, 1, 1, "no-such-tag"); },
         Vesk_Command_Error::NONE, "Cannot get changelist since there is no changelist with tag 'no-such-tag'"},
        {"get of a changelist beyond the last",
         [&] { return vesk_client_queue_get(client, 1, 1, (uint32_t)900); }, Vesk_Command_Error::NONE,
         "Cannot get cl 900 since we don't have information about it"},
        {"user the server already has",
         [&] { return vesk_client_queue_user_add(client, {0, Vesk_User_Role::NORMAL, ADMIN_EMAIL, "again", 0}); },
         Vesk_Command_Error::USER_EMAIL_ALREADY_EXISTS, "Adding the user failed: another user has this e-mail already."},
    };
    for (const Failing &f : failing) {
        SCOPED_TRACE(f.what);
        Vesk_Request_Outcome outcome = take(f.queue());
        EXPECT_EQ(outcome.state, Vesk_Request_Outcome_State::FAILED);
        EXPECT_EQ(outcome.error, f.error);
        EXPECT_TRUE(outcome.message.starts_with(f.message)) << outcome.message;
    }

    // Nobody follows a request: its outcome is forgotten once it ended.
    uint64_t unfollowed = vesk_client_queue_changes(client, -1, 0);
    ASSERT_NE(vesk_client_get_outcome(client, unfollowed), nullptr);
    EXPECT_TRUE(run_until(client, [&] { return client->request_queue.requests.empty(); }));
    EXPECT_EQ(vesk_client_get_outcome(client, unfollowed), nullptr);
    stop(server);
}
