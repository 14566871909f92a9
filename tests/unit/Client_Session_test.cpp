// The client session without a server: opening a workspace (new, refused, bound to data the replica
// lacks, backslashes, the start-up log), the expiry of downloads, request numbering and the
// backlog against a connection's queue and outgoing room, the reconnect back-off, the built-in
// server's refusals and start delay, response dispatch fed by hand (answers to nothing pending, to
// another request or of another command, a server of another identity, token and password logins
// and the login store), the password hash, the state dump and the stall watchdog, the status a
// window takes of its session, and the command line's end of a run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <xxhash.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Repo_Test_Helpers.h"
#include "Test_App.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Get.h"
#include "client/Vesk_Client_Shelve.h"
#include "client/Vesk_Client_Status.h"
#include "server/Vesk_Vault.h"
#include "store/Vesk_Manifest.h"
#include "wire/Vesk_Network_Message.h"
#include "workspace/Vesk_Workspace.h"

namespace {

using repo_test::Log_Capture;
using repo_test::file_exists;
using repo_test::read_file;
using repo_test::Scratch_Folder;
using repo_test::write_file;

// Seconds the application's clock reports during these tests. It lives at namespace scope so the
// captureless lambda in SetUp can read it; tests move time by assigning to it, and SetUp puts it
// back to 1000 for the next test.
double fake_now = 1000;

// An application record in windowed mode with its app data folder in a scratch HOME, and a clock
// that moves only when the test says so.
class Client_Session_Test : public testing::Test {
  protected:
    // The scratch folders are declared before the application record, and members are destroyed in
    // reverse order, so the folders outlive the record that uses them.
    Scratch_Folder home;
    Scratch_Folder ws;
    // Windowed mode is the default here. A command-line test sets record.mode to CLI before it
    // opens its session.
    vesk_test::Scoped_App scoped{Vesk_Mode::GUI};
    Vesk_App &record = scoped.record;
    Vesk_App *app = &record;
    std::string previous_home;
    // Sessions TearDown destroys. A test that destroys one itself must also take it out of this
    // list, or it would be destroyed twice.
    std::vector<Vesk_Client *> clients;

    // HOME has to point at the scratch folder before the preferences are set up, because the app
    // data folder, and with it the login store some tests delete and reload, is placed under it.
    void SetUp() override {
        if (const char *h = getenv("HOME")) previous_home = h;
        setenv("HOME", home.path.c_str(), 1);
        vesk_app_init_preferences(app, "Vesk-Vcs");
        fake_now = 1000;
        vesk_app_set_clock({[](void *) { return fake_now; }, nullptr, nullptr});
        vesk_tick_set_budget(fake_now, 0);  // one pass per update
    }

    // Sessions go first, while the fake clock and the scratch HOME are still in place. The clock,
    // the built-in server program and HOME are not tied to one session, so they are reset here to
    // keep one test's settings out of the next.
    void TearDown() override {
        for (Vesk_Client *client : clients) vesk_client_destroy(client);
        vesk_app_set_clock({});
        vesk_client_set_built_in_server_program("");
        setenv("HOME", previous_home.c_str(), 1);
    }

    // Opens a session on the scratch workspace with the last two flags off; the auto-connect test
    // passes both as true and therefore makes its own call. Returns null when the workspace is
    // refused.
    Vesk_Client *open(Vesk_Logger_Data<32> *startup_log = nullptr) {
        Vesk_Client *client = vesk_client_create_from_workspace(vesk_test::test_app(), ws.path, false, false, Vesk_Logger_Output::MEMORY,
                                                                startup_log, false, false);
        // A refused open yields null, which must not reach the list TearDown walks.
        if (client) clients.push_back(client);
        return client;
    }

    // A workspace.cfg with a server, a user and the given binding, written by the workspace's own
    // writer so it is always one the loader takes.
    void write_cfg(uint32_t project_id, uint32_t branch_id, uint32_t current_cl_id, const std::string &port = "9000",
                   const std::string &email = "ada@example.com") {
        std::string host = "127.0.0.1", port_copy = port, email_copy = email;
        Vesk_Workspace record;
        record.path = ws.path;
        record.host = host;
        record.port = port_copy;
        record.email = email_copy;
        record.version = VESK_APP_VERSION;
        record.log_level = Vesk_Log_Level::DEBUG;
        record.project_id = project_id;
        record.branch_id = branch_id;
        record.current_cl_id = current_cl_id;
        record.default_ws_cl_id = 1;
        // ws.path already ends in a slash, so names are appended to it directly, here and in the
        // tests.
        write_file(ws.path + ".vesk/workspace.cfg", vesk_workspace_cfg_to_text(&record));
    }

    // Copies the messages out of the session's memory ring, oldest first, so the result stays
    // usable after the session logs more. A session without a memory ring gives an empty list.
    static std::vector<std::string> session_lines(Vesk_Client *client) {
        std::vector<std::string> lines;
        auto *ring = client->logger_data.memory_buffer;
        for (int64_t i = 0; ring && i < ring->count; i++) lines.push_back(circular_buffer_get(*ring, i)->msg);
        return lines;
    }

    // Matches any part of a line, so a caller can leave out prefixes and variable endings. For a
    // negative check, a short distinctive piece is the stricter choice.
    static bool has_line(const std::vector<std::string> &lines, const std::string &text) {
        for (const std::string &line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    // The client's connection as if the handshake had finished: rings, no socket.
    static void fake_connected(Vesk_Client *client, Vesk_Connection_State state) {
        // The rings have to exist before a request is pushed, since a push looks for room in the
        // outgoing one. With no socket behind them nothing leaves, so tests can count what is
        // waiting in connection->requests.
        vesk_network_allocate_buffers(client->connection->socket);
        client->connection->state = state;
    }

    // A session as ada@example.com whose connection to 127.0.0.1:9000 finished its handshake.
    Vesk_Client *open_logging_in() {
        // The three values are assigned after the open, so they replace whatever workspace.cfg
        // supplied. Together they are also the key under which the login store is searched.
        Vesk_Client *client = open();
        if (!client) return nullptr;
        client->host = "127.0.0.1";
        client->port = "9000";
        client->email = "ada@example.com";
        fake_connected(client, Vesk_Connection_State::AUTHENTICATING);
        return client;
    }

    // LOGIN_START sent and answered by server `server_uid` for user 4.
    static void answer_login_start(Vesk_Client *client, uint64_t server_uid, Vesk_Login_Start_Response_Login_Type type) {
        // The request has to be pushed before the response is built, because response_to takes its
        // id from the head of the queue. This works while nothing older is waiting: with another
        // request at the head, the answer would carry that request's id and the wrong type.
        vesk_client_login_start(client);
        Vesk_Command_Response response = response_to(client, Vesk_Command_Type::LOGIN_START);
        response.data.login_start.server_uid = server_uid;
        response.data.login_start.user_id = 4;
        response.data.login_start.login_type = type;
        vesk_client_handle_response(client, response);
    }

    // Makes a fresh request for each push. Pushing moves the contents out of the caller's record,
    // so one record should not be pushed twice.
    static Vesk_Command_Request simple_request(Vesk_Command_Type type) {
        Vesk_Command_Request request;
        request.type = type;
        return request;
    }

    // A response to the oldest waiting request (or to `request_id`), of its type unless told.
    static Vesk_Command_Response response_to(Vesk_Client *client, Vesk_Command_Type type, uint64_t request_id = 0) {
        Vesk_Command_Response response;
        Vesk_Command_Request *head = queue_get_first(client->connection->requests);
        // Zero stands for "the oldest waiting", so it cannot be asked for as a real id. With an
        // empty queue the id falls back to 1, the first number a session hands out.
        response.request_id = request_id ? request_id : (head ? head->id : 1);
        response.type = type;
        return response;
    }
};

}  // namespace

// =================================================================================================
// Opening a workspace
// =================================================================================================

TEST_F(Client_Session_Test, NewWorkspaceOpensUnboundAndDisconnected) {
    Vesk_Client *client = open();
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(file_exists(ws.path + ".vesk/workspace.cfg"));
    EXPECT_TRUE(file_exists(ws.path + ".vesk/logs/log.txt"));
    EXPECT_TRUE(file_exists(ws.path + ".vesk/admin_log.db"));
    // Zero is the unbound value for both ids; a workspace that has just been created belongs to no
    // project or branch.
    EXPECT_EQ(client->workspace->project_id, 0u);
    EXPECT_EQ(client->workspace->branch_id, 0u);
    EXPECT_EQ(client->connection->state, Vesk_Connection_State::DISCONNECTED);
    EXPECT_EQ(client->time_can_reconnect, VESK_CLIENT_NO_RECONNECT);
    EXPECT_EQ(client->state, Vesk_Client_State::IDLE);

    // Session numbers are never reused, also after a session ended.
    int64_t first = client->session_id;
    // Ended by hand so that the same workspace can be opened again. The list is cleared right
    // after, since its one entry now points to a destroyed session.
    vesk_client_destroy(client);
    clients.clear();
    Vesk_Client *second = open();
    ASSERT_NE(second, nullptr);
    // Exactly one higher, so neither destroying a session nor opening the next one on the same
    // workspace resets or skips the counter.
    EXPECT_EQ(second->session_id, first + 1);
}

// The status a window takes of its session: identity, connection settings, the workspace's
// binding and the states, as copies that outlive the session.
TEST_F(Client_Session_Test, StatusCopiesWhatAWindowShowsOfItsSession) {
    // A session made without a workspace, so the status has to report the workspace members as
    // empty or zero instead of reading them through a workspace.
    Vesk_Client *bare = vesk_client_create(app, "example.org", "9100", "bo@example.com", Vesk_Logger_Output::MEMORY);
    ASSERT_NE(bare, nullptr);
    clients.push_back(bare);
    Vesk_Client_Status status;
    // These two members are filled with wrong values on purpose: a status function that skipped
    // the workspace part for a session without one would leave 9 and true behind, and the checks
    // below would fail.
    status.project_id = 9;  // every member is filled, none kept from before
    status.has_workspace = true;
    vesk_client_get_status(bare, status);
    EXPECT_EQ(status.session_id, bare->session_id);
    EXPECT_GT(status.session_id, 0);
    EXPECT_EQ(status.host, "example.org");
    EXPECT_EQ(status.port, "9100");
    EXPECT_EQ(status.email, "bo@example.com");
    EXPECT_FALSE(status.has_workspace);
    EXPECT_EQ(status.workspace_path, "");
    EXPECT_EQ(status.project_id, 0u);
    EXPECT_EQ(status.branch_id, 0u);
    EXPECT_EQ(status.connection_state, Vesk_Connection_State::DISCONNECTED);
    EXPECT_EQ(status.login_state, Vesk_Login_State::NONE);
    EXPECT_EQ(status.state, Vesk_Client_State::IDLE);

    // A session on a bound workspace whose server asked for the password.
    write_cfg(3, 2, 17);
    // The project and branch come from the workspace.cfg just written; the helper sets the
    // connection's side of the session.
    Vesk_Client *client = open_logging_in();
    ASSERT_NE(client, nullptr);
    // A password answer leaves the connection in AUTHENTICATING and moves only the login state,
    // which is why the two are checked separately below.
    answer_login_start(client, 77, Vesk_Login_Start_Response_Login_Type::PASSWORD);
    // The same status record is filled again, so each value left over from the first session has
    // to be overwritten.
    vesk_client_get_status(client, status);
    EXPECT_NE(status.session_id, bare->session_id);
    EXPECT_TRUE(status.has_workspace);
    EXPECT_EQ(status.workspace_path, ws.path);
    EXPECT_EQ(status.project_id, 3u);
    EXPECT_EQ(status.branch_id, 2u);
    EXPECT_EQ(status.host, "127.0.0.1");
    EXPECT_EQ(status.port, "9000");
    EXPECT_EQ(status.email, "ada@example.com");
    EXPECT_EQ(status.connection_state, Vesk_Connection_State::AUTHENTICATING);
    EXPECT_EQ(status.login_state, Vesk_Login_State::INPUT_PASSWORD);

    // The copy outlives its session.
    clients.pop_back();
    // This session was the last one added, so the pop before this call removed exactly its entry
    // and TearDown is left with the session without a workspace.
    vesk_client_destroy(client);
    EXPECT_EQ(status.workspace_path, ws.path);
    EXPECT_EQ(status.email, "ada@example.com");
}

TEST_F(Client_Session_Test, WorkspaceOfAnotherDataVersionIsNotOpenedNorChanged) {
    std::string cfg = "dv = 8\nhost = 0:\nport = 0:\nemail = 0:\nworkspace\n project_id = 4\n";
    write_file(ws.path + ".vesk/workspace.cfg", cfg);
    EXPECT_EQ(open(), nullptr);
    // Compared byte for byte: a refused workspace is not converted, completed or saved back in the
    // current format.
    EXPECT_EQ(read_file(ws.path + ".vesk/workspace.cfg"), cfg);
    // The refused session let go of the workspace: another open is refused the same way, not ended.
    EXPECT_EQ(open(), nullptr);
}

TEST_F(Client_Session_Test, BindingUnknownToTheReplicaIsKeptWithAWarning) {
    write_cfg(3, 2, 17);
    // The scratch replica holds no projects, so ids 3 and 2 cannot be looked up. The open must
    // still succeed, because the data may arrive with a later sync.
    Vesk_Client *client = open();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->workspace->project_id, 3u);
    EXPECT_EQ(client->workspace->branch_id, 2u);
    EXPECT_EQ(client->workspace->current_cl_id, 17u);
    // The file is checked as well as the record in memory. Had the open saved an unbound
    // workspace, the binding would be lost for the next session too.
    EXPECT_NE(read_file(ws.path + ".vesk/workspace.cfg").find(" project_id = 3\n"), std::string::npos);
    EXPECT_TRUE(has_line(session_lines(client), "does not know the workspace's project 3 or branch 2 yet"));
    EXPECT_EQ(client->host, "127.0.0.1");
    EXPECT_EQ(client->email, "ada@example.com");
}

TEST_F(Client_Session_Test, PathWithBackslashesIsStoredWithSlashes) {
    std::string path = ws.path;
    std::string with_backslashes = path.substr(0, path.size() - 1) + "\\";
    Vesk_Client *client = vesk_client_create_from_workspace(vesk_test::test_app(), with_backslashes, false, false,
                                                            Vesk_Logger_Output::MEMORY, nullptr, false, false);
    ASSERT_NE(client, nullptr);
    // The open() helper passes ws.path itself, so this test calls the client directly and has to
    // register the session for TearDown on its own.
    clients.push_back(client);
    EXPECT_EQ(client->workspace->path, path);
}

TEST_F(Client_Session_Test, StartupLogKeepsItsLast32LinesOldestFirst) {
    Vesk_Logger_Data<32> startup;
    vesk_log_init(&startup, Vesk_Logger_Output::MEMORY, Vesk_Log_Level::DEBUG);
    for (int i = 0; i < 40; i++)
        logger<32>(vesk_print("start-up line %", i), &startup, Vesk_Log_Level::INFO);
    Vesk_Client *client = open(&startup);
    ASSERT_NE(client, nullptr);
    std::vector<std::string> lines = session_lines(client);
    // At least 32 and not exactly 32, since the session adds lines of its own behind the ones it
    // took over.
    ASSERT_GE(lines.size(), 32u);
    for (int i = 0; i < 32; i++) EXPECT_EQ(lines[(size_t)i], vesk_print("start-up line %", i + 8));
    // The start-up log stays the caller's: the session took copies of its lines, and the test
    // closes the log itself.
    vesk_log_deinit(&startup, false);
}

TEST_F(Client_Session_Test, AutoConnectWithoutAnEmailMakesNoAttempt) {
    write_cfg(0, 0, 0, "9000", "");
    // Host and port are known but the email is not. The auto-connect has to notice that before it
    // calls the connect, which would log an error about the missing data.
    Vesk_Client *client = vesk_client_create_from_workspace(vesk_test::test_app(), ws.path, false, false, Vesk_Logger_Output::MEMORY,
                                                            nullptr, true, true);
    ASSERT_NE(client, nullptr);
    clients.push_back(client);
    EXPECT_EQ(client->connection->state, Vesk_Connection_State::DISCONNECTED);
    EXPECT_EQ(client->times_failed_reconnection, 0);
    // The session's own ring is searched because the open has already happened by the time the
    // test could start a capture.
    EXPECT_FALSE(has_line(session_lines(client), "Missing some data"));
}

TEST_F(Client_Session_Test, LogLevelIsKeptInTheWorkspace) {
    Vesk_Client *client = open();
    ASSERT_NE(client, nullptr);
    vesk_client_set_log_level(client, Vesk_Log_Level::WARN);
    EXPECT_EQ(client->logger_data.filter_level, Vesk_Log_Level::WARN);
    // The level is stored as its number, 2 for WARN. The leading space and the line end in the
    // pattern make it match the whole value, not the beginning of a longer one.
    EXPECT_NE(read_file(ws.path + ".vesk/workspace.cfg").find(" log_level = 2\n"), std::string::npos);
}

// =================================================================================================
// Expiry of downloads
// =================================================================================================

TEST_F(Client_Session_Test, ExpiredDownloadsGoAndTheListIsRewrittenOnlyWhenOneWent) {
    Vesk_Client *client = open();
    ASSERT_NE(client, nullptr);
    // Built by hand: the expiry needs just the project's folder, so the replica does not have to
    // know this project.
    Vesk_Project project;
    project.data.id = 1;
    project.path = ws.path + ".vesk/1/";
    // The low word comes first. Every time in this test shares the high word 2, so the low word
    // alone decides what is earlier.
    const Vesk_Time now = {5000, 2};
    auto at = [](uint64_t low) { return Vesk_Time{low, 2}; };
    // Kept (a femtosecond later), expired at exactly now, and three expired entries at the end.
    std::vector<Vesk_Manifest_Db_Entry> entries = {{{1, 1}, at(5001)}, {{2, 1}, now},  {{3, 1}, at(6000)},
                                                   {{4, 1}, at(10)},   {{5, 2}, at(4999)}, {{6, 1}, at(20)}};
    // The project folder has to exist before the list can be saved into it.
    std::filesystem::create_directories(project.path);
    ASSERT_TRUE(vesk_project_save_manifest_db(&project, entries));
    for (const Vesk_Manifest_Db_Entry &e : entries) {
        // Copied into a string at once, because the path function returns its result in temporary
        // storage.
        std::string folder(vesk_project_get_cl_revision_path_talloc(&project, e.shelf_id.cl_id, e.shelf_id.cl_revision, ""));
        write_file(folder + "manifest", "x");
        write_file(folder + "0", "x");
    }
    // The replica's record of a revision lives beside its download.
    write_file(std::string(vesk_project_get_cl_revision_path_talloc(&project, 6, 1, "cl_revision")), "record");
    // With now at 5000, the entries at 5001 and 6000 stay, while 5000, 10, 4999 and 20 go. Three
    // of the expired ones stand in a row at the end, so a loop that stepped over the entry moving
    // into a freed place would leave one behind.
    vesk_client_expire_downloads(client, &project, now);

    std::vector<Vesk_Manifest_Db_Entry> left;
    ASSERT_TRUE(vesk_project_load_manifest_db(&project, left));
    ASSERT_EQ(left.size(), 2u);
    std::vector<uint32_t> ids = {left[0].shelf_id.cl_id, left[1].shelf_id.cl_id};
    // Sorted before comparing, so the test does not depend on the order in which the remaining
    // entries are stored.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 3}));
    for (uint32_t gone : {2u, 4u}) {
        // An empty file name gives the folder's own path: once the manifest and the chunk are
        // gone, the folder has to go too.
        EXPECT_FALSE(file_exists(std::string(vesk_project_get_cl_revision_path_talloc(&project, gone, 1, ""))));
    }
    // Changelist 5 was downloaded at revision 2, so its folder is checked apart from the loop,
    // which looks at revision 1.
    EXPECT_FALSE(file_exists(std::string(vesk_project_get_cl_revision_path_talloc(&project, 5, 2, ""))));
    EXPECT_TRUE(file_exists(std::string(vesk_project_get_cl_revision_path_talloc(&project, 1, 1, "manifest"))));
    // Changelist 6 loses its downloaded files, but its folder stays because the cl_revision record
    // in it belongs to the replica and not to the download.
    EXPECT_FALSE(file_exists(std::string(vesk_project_get_cl_revision_path_talloc(&project, 6, 1, "manifest"))));
    EXPECT_FALSE(file_exists(std::string(vesk_project_get_cl_revision_path_talloc(&project, 6, 1, "0"))));
    EXPECT_TRUE(file_exists(std::string(vesk_project_get_cl_revision_path_talloc(&project, 6, 1, "cl_revision"))));

    // Nothing expired: the list is not written again.
    std::string path = project.path + "manifest.db";
    // A rewritten list would hold the same entries, so its contents cannot show whether it was
    // saved. The inode number can: it changes when a save puts a new file in the old one's place.
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    vesk_client_expire_downloads(client, &project, now);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// =================================================================================================
// Request numbering and the backlog
// =================================================================================================

TEST_F(Client_Session_Test, RequestsHeldWhileDisconnectedGoOutInPushOrderOnceLoggedIn) {
    Vesk_Client *client = open();
    ASSERT_NE(client, nullptr);
    // The number of the client-side request being worked on. Each pushed request is stamped with
    // it, which the check on client_request_id below relies on.
    client->request_queue.current_request_id = 42;
    Vesk_Command_Request sync = simple_request(Vesk_Command_Type::PROJECT_SYNC);
    EXPECT_EQ(vesk_client_push_request(client, sync), 1u);
    // The second request is created a second later, so a drain that stamped the time anew would
    // show up in the time_created checks.
    fake_now = 1001;
    Vesk_Command_Request tag = simple_request(Vesk_Command_Type::TAG_ADD);
    tag.data.tag_add.tag_name = "release-1";
    EXPECT_EQ(vesk_client_push_request(client, tag), 2u);
    // The backlog owns its copy: nothing of it points into the caller's record.
    EXPECT_TRUE(tag.data.tag_add.tag_name.empty());
    ASSERT_EQ(client->requests.entries.size(), 2u);
    EXPECT_EQ(client->requests.entries[1].data.tag_add.tag_name, "release-1");
    EXPECT_EQ(client->requests.entries[1].client_request_id, 42u);
    EXPECT_EQ(client->requests.entries[0].time_created, 1000);

    // Logging in: the login goes out, the rest waits for the login to complete.
    fake_connected(client, Vesk_Connection_State::AUTHENTICATING);
    // While the login is still running, a drain must leave both held requests in the backlog.
    vesk_client_handle_requests(client);
    EXPECT_EQ(client->connection->requests.count, 0);
    Vesk_Command_Request login_start = simple_request(Vesk_Command_Type::LOGIN_START);
    EXPECT_EQ(vesk_client_push_request(client, login_start), 3u);
    // The login passes the two requests that were pushed before it. If it waited behind them, the
    // session could never reach the state that releases them.
    EXPECT_EQ(client->connection->requests.count, 1);

    client->connection->state = Vesk_Connection_State::AUTHENTICATED;
    vesk_client_handle_requests(client);
    // One login already waiting plus the two released requests.
    ASSERT_EQ(client->connection->requests.count, 3);
    std::vector<uint64_t> ids;
    for (int64_t i = 0; i < 3; i++) ids.push_back(client->connection->requests.entries[(size_t)i].id);
    // Numbers are given at the push, and the queue keeps the order of sending, so they need not
    // rise: the login with id 3 went out first. Answers are matched against the head of this
    // queue, not against the lowest number.
    EXPECT_EQ(ids, (std::vector<uint64_t>{3, 1, 2}));
    EXPECT_EQ(client->connection->requests.entries[2].data.tag_add.tag_name, "release-1");
    EXPECT_EQ(client->connection->requests.entries[1].time_created, 1000);
    EXPECT_TRUE(client->requests.entries.empty());
    // The backlog's position starts from zero again once it is drained; otherwise the next held
    // request would be looked for behind the end.
    EXPECT_EQ(client->requests.current_index, 0);
}

TEST_F(Client_Session_Test, FullQueueOrRingHoldsTheRequestUntilThereIsRoom) {
    Vesk_Client *client = open();
    ASSERT_NE(client, nullptr);
    fake_connected(client, Vesk_Connection_State::AUTHENTICATED);
    // Fills the connection's queue to its 256 places. None of these requests is answered, so they
    // all keep their place.
    for (int i = 0; i < 256; i++) {
        Vesk_Command_Request request = simple_request(Vesk_Command_Type::LOGOUT);
        vesk_client_push_request(client, request);
    }
    EXPECT_EQ(client->connection->requests.count, 256);
    Vesk_Command_Request held = simple_request(Vesk_Command_Type::LOGOUT);
    // A held request gets its number at once, 257 here, although it is not sent yet; the caller
    // can already refer to it.
    EXPECT_EQ(vesk_client_push_request(client, held), 257u);
    EXPECT_EQ(client->requests.entries.size(), 1u);

    // A response frees a slot; the next drain sends the held one.
    Vesk_Command_Response response = response_to(client, Vesk_Command_Type::LOGOUT);
    // Answers request 1, the oldest. That leaves 255 waiting, and the drain below brings the count
    // back to 256 with the held request.
    vesk_client_handle_response(client, response);
    vesk_client_handle_requests(client);
    EXPECT_EQ(client->connection->requests.count, 256);
    EXPECT_TRUE(client->requests.entries.empty());

    // The outgoing ring: exactly one frame's room takes a request, a byte less holds it.
    vesk_connection_pop_all_requests(*client->connection);
    Vesk_Network_Buffer &ring = client->connection->socket.outgoing_buffer;
    // The fill level is set by hand from here on. Only the difference between capacity and length
    // matters, so the contents of the ring play no part.
    ring.cursor = 0;
    // Leaves exactly 65536 bytes free, the room a request must find before it is sent.
    ring.length = ring.capacity - 65536;
    Vesk_Command_Request fits = simple_request(Vesk_Command_Type::LOGOUT);
    vesk_client_push_request(client, fits);
    EXPECT_EQ(client->connection->requests.count, 1);
    // Set again because the request just sent changed the fill level. With 65535 bytes free, the
    // next request has to stay in the backlog even though the queue itself has room.
    ring.length = ring.capacity - 65535;
    Vesk_Command_Request waits = simple_request(Vesk_Command_Type::LOGOUT);
    vesk_client_push_request(client, waits);
    EXPECT_EQ(client->connection->requests.count, 1);
    EXPECT_EQ(client->requests.entries.size(), 1u);
}

// =================================================================================================
// Reconnect back-off and the built-in server
// =================================================================================================

TEST_F(Client_Session_Test, BackOffGrowsBy30SecondsUpTo300AndAConnectStartsAgain) {
    Vesk_Client *client = open();
    ASSERT_NE(client, nullptr);
    std::vector<double> delays;
    // The clock stands still, so the difference is the delay itself. The delay is 30 seconds times
    // the number of failures in a row, at most 300: the ninth gives 270, the tenth 300, and the
    // twentieth is still 300.
    for (int n = 1; n <= 20; n++) {
        vesk_client_request_reconnect(client);
        delays.push_back(client->time_can_reconnect - fake_now);
    }
    EXPECT_EQ(delays[0], 30);
    EXPECT_EQ(delays[1], 60);
    EXPECT_EQ(delays[8], 270);
    EXPECT_EQ(delays[9], 300);
    EXPECT_EQ(delays[19], 300);
    // Clearing has to reset the failure count along with the date. If the count stayed at 20, the
    // next delay would be 300 and not 30.
    vesk_client_clear_reconnect(client);
    EXPECT_EQ(client->time_can_reconnect, VESK_CLIENT_NO_RECONNECT);
    vesk_client_request_reconnect(client);
    EXPECT_EQ(client->time_can_reconnect - fake_now, 30);
}

TEST_F(Client_Session_Test, ConnectWithoutServerDataSchedulesNothing) {
    Vesk_Client *client = open();
    ASSERT_NE(client, nullptr);
    Log_Capture log;
    // A new workspace has no host, port or email, so the connect stops before it makes an attempt.
    vesk_client_connect(client);
    EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "Missing some data to connect to a server, trying to connect with |:"));
    // Trying again cannot supply the missing data, so no date is set and no failure is counted,
    // unlike an attempt that reached for a server and failed.
    EXPECT_EQ(client->time_can_reconnect, VESK_CLIENT_NO_RECONNECT);
    EXPECT_EQ(client->times_failed_reconnection, 0);
}

TEST_F(Client_Session_Test, BuiltInServerIsRefusedOnTheCommandLine) {
    write_cfg(0, 0, 0);
    // The presence of this folder in the workspace is what makes the session use a built-in
    // server.
    std::filesystem::create_directories(ws.path + ".vesk_server");
    record.mode = Vesk_Mode::CLI;
    Vesk_Client *client = open();
    ASSERT_NE(client, nullptr);
    Log_Capture log;
    // Connects twice to show that the refusal is given each time and leaves no state behind that
    // would silence or change the second one.
    for (int attempt = 0; attempt < 2; attempt++) vesk_client_connect(client);
    EXPECT_EQ(client->connection->state, Vesk_Connection_State::DISCONNECTED);
    int64_t refusals = 0;
    // Compares the beginning of the line, so the wording after it is free to change.
    for (const auto &line : log.lines)
        refusals += line.text.starts_with("Trying to run a client in cli mode with a built-in server, which is not "
                                          "supported. To proceed, move the .vesk_server folder somewhere else");
    EXPECT_EQ(refusals, 2);
    EXPECT_EQ(client->time_can_reconnect, VESK_CLIENT_NO_RECONNECT);
}

TEST_F(Client_Session_Test, BuiltInServerWithoutCertificateGetsFiveSecondsAndABadPortNone) {
    write_cfg(0, 0, 0, "31999");
    // The server folder is left empty, so there is no certificate in it and the longer start delay
    // applies.
    std::filesystem::create_directories(ws.path + ".vesk_server");
    Vesk_Client *client = open();
    ASSERT_NE(client, nullptr);
    // A stand-in program that ends at once: only the start and its delay are looked at.
    vesk_client_set_built_in_server_program("false");
    Log_Capture log;
    vesk_client_connect(client);
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Server doesn't have an ssl certificate yet, giving it 5s before connecting to it"));
    // The wait uses the reconnect date: 1000 + 5 = 1005. No connection is opened before that,
    // which is why the state below is still DISCONNECTED.
    EXPECT_EQ(client->time_can_reconnect, fake_now + 5);
    EXPECT_EQ(client->connection->state, Vesk_Connection_State::DISCONNECTED);
    // It ended; asking reaps it.
    ASSERT_TRUE(repo_test::file_exists(ws.path + ".vesk_server"));
    // The program ends in real time, which the fake clock does not influence, so the test keeps
    // asking. The call that finds it ended also collects its exit status.
    while (vesk_client_is_built_in_server_running(client)) {
    }
    // The standard program false exits with status 1, so this value shows that the status was
    // really collected.
    EXPECT_EQ(client->built_in_server.exit_status, 1);

    // The port goes on a command line only when it is one the server takes.
    client->port = "80; rm -rf /";
    // Returns false before a program is started. The error quotes the refused port in full, so the
    // user can see what was stored.
    EXPECT_FALSE(vesk_client_start_built_in_server(client));
    EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR,
                        "Failed to launch built-in server: the port 80; rm -rf / is not between 1024 and 65535"));
}

TEST_F(Client_Session_Test, StoppingWithoutABuiltInServerDoesNothing) {
    Vesk_Client *client = open();
    ASSERT_NE(client, nullptr);
    // Connected to a server the session did not start. Stopping the built-in server must not cut
    // such a connection.
    fake_connected(client, Vesk_Connection_State::AUTHENTICATED);
    vesk_client_stop_built_in_server(client);
    EXPECT_EQ(client->connection->state, Vesk_Connection_State::AUTHENTICATED);
    EXPECT_FALSE(vesk_client_has_built_in_server(client));
}

// =================================================================================================
// Response dispatch
// =================================================================================================

TEST_F(Client_Session_Test, ResponsesThatFitNoPendingRequestDropTheConnection) {
    // push_first decides whether a LOGOUT request with id 1 is waiting when the answer arrives;
    // request_id and type describe the answer.
    struct Case {
        const char *name;
        bool push_first;
        uint64_t request_id;
        Vesk_Command_Type type;
        const char *error;
    };
    const Case cases[] = {
        {"nothing pending", false, 5, Vesk_Command_Type::LOGOUT,
         "Couldn't process response LOGOUT because it couldn't find request with id 5"},
        {"another request", true, 9, Vesk_Command_Type::LOGOUT,
         "Couldn't process response LOGOUT because it answers request 9 while request 1 is the oldest waiting, "
         "disconnecting"},
        {"another command", true, 1, Vesk_Command_Type::SERVER_CONFIG,
         "Couldn't process response SERVER_CONFIG because request 1 is a LOGOUT request, disconnecting"},
        {"no command", true, 1, (Vesk_Command_Type)50,
         "Couldn't process response 50 because request 1 is a LOGOUT request, disconnecting"},
    };
    // Each case opens its own session, because handling the answer ends the connection. The
    // numbering starts at 1 again in each of them, which the expected messages depend on.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vesk_Client *client = open();
        ASSERT_NE(client, nullptr);
        fake_connected(client, Vesk_Connection_State::AUTHENTICATED);
        if (c.push_first) {
            Vesk_Command_Request request = simple_request(Vesk_Command_Type::LOGOUT);
            vesk_client_push_request(client, request);
        }
        Log_Capture log;
        Vesk_Command_Response response = response_to(client, c.type, c.request_id);
        vesk_client_handle_response(client, response);
        EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, c.error));
        // After an answer that does not fit, the two sides no longer agree on what is being
        // answered, so the connection is dropped and the waiting request with it.
        EXPECT_EQ(client->connection->state, Vesk_Connection_State::DISCONNECTED);
        EXPECT_EQ(client->connection->requests.count, 0);
        vesk_client_destroy(client);
        // The session was destroyed just before, and the next case opens the same workspace, so
        // the list must not keep the old pointer.
        clients.clear();
    }
}

TEST_F(Client_Session_Test, PlainAnswerFinishesItsRequestAndRestoresTheCurrentRequestId) {
    Vesk_Client *client = open();
    ASSERT_NE(client, nullptr);
    fake_connected(client, Vesk_Connection_State::AUTHENTICATED);
    // Both requests below are stamped with 7. The session's own value is then set to 3, so a
    // dispatch that left the answered request's number in place would show 7 at the end.
    client->request_queue.current_request_id = 7;
    Vesk_Command_Request logout = simple_request(Vesk_Command_Type::LOGOUT);
    vesk_client_push_request(client, logout);
    Vesk_Command_Request abort = simple_request(Vesk_Command_Type::SHELVE_ABORT);
    vesk_client_push_request(client, abort);
    client->request_queue.current_request_id = 3;
    Log_Capture log;
    // The answer comes 2.5 seconds after the push, which the log line shows as 2s.
    fake_now = 1002.5;
    Vesk_Command_Response response = response_to(client, Vesk_Command_Type::LOGOUT);
    vesk_client_handle_response(client, response);
    EXPECT_TRUE(log.has(Vesk_Log_Level::DEBUG, "Finished processing 1 (LOGOUT) - time processing: 2s"));
    EXPECT_EQ(client->connection->requests.count, 1);
    // Only the head leaves the queue; request 2 moves up and is the one the next answer has to
    // match.
    EXPECT_EQ(queue_get_first(client->connection->requests)->id, 2u);
    EXPECT_EQ(client->request_queue.current_request_id, 3u);
    EXPECT_EQ(client->connection->state, Vesk_Connection_State::AUTHENTICATED);
}

TEST_F(Client_Session_Test, LoginStartAdoptsTheServerOnceAndRefusesAnother) {
    Vesk_Client *client = open_logging_in();
    ASSERT_NE(client, nullptr);
    auto login_start_answer = [&](uint64_t server_uid, Vesk_Login_Start_Response_Login_Type type) {
        answer_login_start(client, server_uid, type);
    };

    // The workspace has no server id yet, so it takes over the first one it is given and saves it
    // at once. From then on the workspace belongs to server 777.
    login_start_answer(777, Vesk_Login_Start_Response_Login_Type::PASSWORD);
    EXPECT_EQ(client->workspace->server_uid, 777u);
    EXPECT_NE(read_file(ws.path + ".vesk/workspace.cfg").find(" server_uid = 777\n"), std::string::npos);
    EXPECT_EQ(client->connection->user_id, 4u);
    EXPECT_EQ(client->login_state, Vesk_Login_State::INPUT_PASSWORD);

    // The same server again: the id matches the stored one, so the login goes on, now asking for a
    // new password with its confirmation.
    login_start_answer(777, Vesk_Login_Start_Response_Login_Type::PASSWORD_WITH_CONFIRMATION);
    EXPECT_EQ(client->login_state, Vesk_Login_State::INPUT_AND_CONFIRM_PASSWORD);

    Log_Capture log;
    // The answer itself is well formed and fits its request; only the server id differs from the
    // stored one.
    login_start_answer(778, Vesk_Login_Start_Response_Login_Type::PASSWORD);
    EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR,
                        "Your workspace was setup with a server with a unique id (777) that doesn't match the unique "
                        "id of the server you connected to (778)."));
    EXPECT_EQ(client->connection->state, Vesk_Connection_State::DISCONNECTED);
    // The answer asked for a plain password, yet the state from the previous answer remains: the
    // id is compared before the login type is looked at.
    EXPECT_EQ(client->login_state, Vesk_Login_State::INPUT_AND_CONFIRM_PASSWORD);
    EXPECT_EQ(client->workspace->server_uid, 777u);
}

TEST_F(Client_Session_Test, TokenLoginsUseTheSavedTokenOrAskForThePassword) {
    Vesk_Client *client = open_logging_in();
    ASSERT_NE(client, nullptr);
    auto answer_token_login_start = [&] {
        answer_login_start(client, 0, Vesk_Login_Start_Response_Login_Type::TOKEN);
    };

    // A saved login whose token is all zero asks for the password and sends nothing.
    vesk_app_add_login(app, {"127.0.0.1", "9000", "ada@example.com", {}});
    answer_token_login_start();
    EXPECT_EQ(client->login_state, Vesk_Login_State::INPUT_PASSWORD);
    EXPECT_EQ(client->connection->requests.count, 0);

    // With a token, LOGIN goes out at once carrying it, and the login state stays NONE.
    Vesk_Auth_Hash token = {1, 2, 3, 4};
    // Same host, port and email as the entry before, so this token has to take its place; if the
    // lookup still found the older entry, no LOGIN would go out.
    vesk_app_add_login(app, {"127.0.0.1", "9000", "ada@example.com", token});
    answer_token_login_start();
    EXPECT_EQ(client->login_state, Vesk_Login_State::NONE);
    // LOGIN_START has been answered and removed, so the one waiting request is the LOGIN the
    // session sent by itself.
    ASSERT_EQ(client->connection->requests.count, 1);
    // Refers into the connection's queue, so it must not be used after the answer below has
    // removed the request.
    const Vesk_Command_Request &login = *queue_get_first(client->connection->requests);
    EXPECT_EQ(login.type, Vesk_Command_Type::LOGIN);
    EXPECT_EQ(login.data.login.hash, token);
    // The flag tells the server whether the hash comes from a password or is a saved token; both
    // travel in the same field.
    EXPECT_FALSE(login.data.login.is_hash_password);
    EXPECT_EQ(login.data.login.machine_id, app->machine_id);

    // Its answer: the connection's token is the server's re-hash; the store file is not written.
    std::string store = app->app_data_path + "vesk_login.db";
    // Deleted first so that its presence afterwards can only mean it was written again. The answer
    // brings no different token, so there is nothing to save.
    std::filesystem::remove(store);
    Vesk_Command_Response response = response_to(client, Vesk_Command_Type::LOGIN);
    response.data.login.time_expires = {99, 3};
    vesk_client_handle_response(client, response);
    EXPECT_EQ(client->connection->state, Vesk_Connection_State::AUTHENTICATED);
    // The session does not keep the token as it was sent: later requests are checked against the
    // server's own re-hash of it, so the client has to compute the same value.
    EXPECT_EQ(client->connection->auth_token.hash, vesk_server_rehash(token));
    EXPECT_EQ(client->connection->auth_token.time_expires, (Vesk_Time{99, 3}));
    EXPECT_FALSE(file_exists(store));
}

TEST_F(Client_Session_Test, PasswordLoginSavesItsNewTokenOnlyWhenItChanged) {
    Vesk_Client *client = open_logging_in();
    ASSERT_NE(client, nullptr);
    // Before the server named the user, nothing is sent.
    vesk_client_login(client, "correct horse");
    // Without a user id the LOGIN could not say whom it is for, so the call returns without
    // pushing anything.
    EXPECT_EQ(client->connection->requests.count, 0);

    client->connection->user_id = 4;
    std::string store = app->app_data_path + "vesk_login.db";
    // The first round brings a new token and saves it, the second brings the same token again and
    // must not write the file.
    for (int round = 0; round < 2; round++) {
        // The first round ended in AUTHENTICATED, so the second has to be put back to where a
        // password is expected.
        client->connection->state = Vesk_Connection_State::AUTHENTICATING;
        vesk_client_login(client, "correct horse");
        ASSERT_EQ(client->connection->requests.count, 1);
        const Vesk_Command_Request &login = *queue_get_first(client->connection->requests);
        EXPECT_TRUE(login.data.login.is_hash_password);
        EXPECT_EQ(login.data.login.hash, vesk_client_hash_password("correct horse"));
        // Removed before the second answer is handled, so a second save would bring the file back
        // and be noticed.
        if (round == 1) std::filesystem::remove(store);
        Vesk_Command_Response response = response_to(client, Vesk_Command_Type::LOGIN);
        response.data.login.new_token_hash = {5, 6, 7, 8};
        vesk_client_handle_response(client, response);
        EXPECT_EQ(client->connection->state, Vesk_Connection_State::AUTHENTICATED);
        // Logged in, the session asks for what its replica lacks; that request is not this test's.
        ASSERT_EQ(client->connection->requests.count, 1);
        EXPECT_EQ(queue_get_first(client->connection->requests)->type, Vesk_Command_Type::ADMIN_LOG_SYNC);
        // Clears the sync request the login triggered. Left in the queue, it would be the head in
        // the second round, and the answer to LOGIN would not match it.
        vesk_connection_pop_all_requests(*client->connection);
    }
    // The second answer repeated the saved token: the file was not written again.
    EXPECT_FALSE(file_exists(store));
    // Looked up in the record in memory, which still holds the token although the file was
    // deleted.
    Vesk_Login *saved = vesk_app_get_login(app, "127.0.0.1", "9000", "ada@example.com");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->token_hash, (Vesk_Auth_Hash{5, 6, 7, 8}));
}

TEST_F(Client_Session_Test, LoginStartNeedsAnEmailAndReportsTheBuiltVersion) {
    Vesk_Client *client = open();
    ASSERT_NE(client, nullptr);
    fake_connected(client, Vesk_Connection_State::AUTHENTICATING);
    vesk_client_login_start(client);
    // No email is set yet, so there is nobody to start a login for and nothing is pushed.
    EXPECT_EQ(client->connection->requests.count, 0);
    client->email = "ada@example.com";
    // The record gets a version the program was not built as. The request has to carry the built
    // one all the same, so the literal below must be changed together with the program's version.
    record.version = {1, 0, 0, 0};
    vesk_client_login_start(client);
    ASSERT_EQ(client->connection->requests.count, 1);
    const Vesk_Login_Start_Request &start = queue_get_first(client->connection->requests)->data.login_start;
    EXPECT_EQ(start.email, "ada@example.com");
    EXPECT_EQ(start.app_version, (App_Version{0, 12, 1, 0}));
    EXPECT_EQ(start.machine_id, app->machine_id);
}

TEST_F(Client_Session_Test, RefusedTokenIsForgottenOnDiskAndTheClientConnectsAgain) {
    Vesk_Client *client = open();
    ASSERT_NE(client, nullptr);
    client->host = "127.0.0.1";
    client->port = "1";  // nothing listens: the new attempt fails and is scheduled
    client->email = "ada@example.com";
    vesk_app_add_login(app, {"127.0.0.1", "1", "ada@example.com", {1, 2, 3, 4}});
    // An entry for another server and user. It has to survive, which shows that a single login is
    // removed and not the whole store.
    vesk_app_add_login(app, {"other", "9000", "bob@example.com", {9, 9, 9, 9}});
    // Both logins are written to disk first, so the reload below can tell a saved removal from one
    // made only in memory.
    ASSERT_TRUE(vesk_app_save_login_db(app));
    fake_connected(client, Vesk_Connection_State::AUTHENTICATED);
    Vesk_Command_Request request = simple_request(Vesk_Command_Type::SERVER_CONFIG);
    vesk_client_push_request(client, request);
    Vesk_Command_Response response = response_to(client, Vesk_Command_Type::SERVER_CONFIG);
    // The error is handled whatever the command was: here a plain SERVER_CONFIG request learns
    // that the token is no longer accepted.
    response.error = Vesk_Command_Error::INVALID_AUTH_TOKEN;
    vesk_client_handle_response(client, response);

    EXPECT_EQ(vesk_app_get_login(app, "127.0.0.1", "1", "ada@example.com"), nullptr);
    // A second record pointed at the same app data folder reads what is really on disk,
    // independent of the first record's memory.
    Vesk_App reloaded;
    reloaded.app_data_path = app->app_data_path;
    vesk_app_load_login_db(&reloaded);
    ASSERT_EQ(reloaded.login_db.logins.size(), 1u);
    EXPECT_EQ(reloaded.login_db.logins[0].email, "bob@example.com");
    // One failure counted: the session did try to connect again, and the port without a listener
    // turned it down.
    EXPECT_EQ(client->times_failed_reconnection, 1);
    EXPECT_EQ(client->connection->requests.count, 0);
}

// =================================================================================================
// Password hash
// =================================================================================================

TEST_F(Client_Session_Test, PasswordHashIsStableAndEveryByteCounts) {
    Vesk_Auth_Hash a = vesk_client_hash_password("hunter22");
    EXPECT_EQ(a, vesk_client_hash_password("hunter22"));
    Vesk_Auth_Hash b = vesk_client_hash_password("hunter23");
    // The inputs differ in their last character only, and all four words have to change with it.
    EXPECT_NE(a.a, b.a);
    EXPECT_NE(a.b, b.b);
    EXPECT_NE(a.c, b.c);
    EXPECT_NE(a.d, b.d);
    // Four different seeds: four different words.
    EXPECT_NE(a.a, a.b);
    EXPECT_NE(a.c, a.d);
    // The bytes as typed: no trimming.
    EXPECT_NE(vesk_client_hash_password("hunter22 "), a);
    // Pins two of the words to XXH64 over the 8 bytes of the password, without a terminator, each
    // with its own seed. A changed seed or length would still give a stable hash, but no longer
    // the one earlier clients sent.
    EXPECT_EQ(a.a, XXH64("hunter22", 8, 0x165667B1));
    EXPECT_EQ(a.d, XXH64("hunter22", 8, 0xB55A4F09));
}

// =================================================================================================
// State dump and watchdog
// =================================================================================================

// The session's state in the lines of the dump, of a refused shelve and of a refused reconcile (which
// says "unknown" for a value that names nothing).
TEST(Client_State_Names, EveryStateByNameAnyOtherValueByNumber) {
    EXPECT_EQ(vesk_enum_tprint(Vesk_Client_State::IDLE), "IDLE");
    EXPECT_EQ(vesk_enum_tprint(Vesk_Client_State::RECONCILING), "RECONCILING");
    EXPECT_EQ(vesk_enum_tprint(Vesk_Client_State::GETTING), "GETTING");
    EXPECT_EQ(vesk_enum_tprint(Vesk_Client_State::SHELVING), "SHELVING");
    // The value 9 names no state. This function falls back to the number so that a log line always
    // shows something.
    EXPECT_EQ(vesk_enum_tprint((Vesk_Client_State)9), "9");
    EXPECT_EQ(vesk_enum_name(Vesk_Client_State::GETTING), "GETTING");
    // The other function returns an empty name instead, which lets its caller choose its own word
    // for an unknown value.
    EXPECT_EQ(vesk_enum_name((Vesk_Client_State)9), "");
}

TEST_F(Client_Session_Test, IdleStateDumpIsSixteenLines) {
    Vesk_Client *client = open();
    ASSERT_NE(client, nullptr);
    Log_Capture log;
    vesk_client_log_internal_state(client);
    // The complete dump of an idle session. Sections for a reconcile, a get or a shelve appear
    // only while there is something to show, so none is listed here.
    std::vector<std::string> expected = {
        "---- Internal State Start ----",
        "state: IDLE",
        "Queued Requests",
        " current req id: 0",
        " num requests: 0",
        " num requests waiting add: 0",
        "wants to reconcile? NONE",
        "Network",
        " connection id: 0",
        " user id: 0",
        " state: DISCONNECTED",
        " can push net message: false",
        " requests: 0",
        "  is full: false",
        " notifications: 0",
        "---- Internal State End ----",
    };
    // An assertion and not an expectation, because the loop below indexes the captured lines by
    // the expected count.
    ASSERT_EQ(log.lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(log.lines[i].text, expected[i]);
    EXPECT_EQ(log.lines.front().level, Vesk_Log_Level::WARN);
    EXPECT_EQ(log.lines[1].level, Vesk_Log_Level::INFO);
    EXPECT_EQ(log.lines.back().level, Vesk_Log_Level::WARN);
}

TEST_F(Client_Session_Test, StateDumpShowsWhatTheSessionIsBusyWith) {
    Vesk_Client *client = open();
    ASSERT_NE(client, nullptr);
    // The states are set directly, without running a reconcile; the dump only reads them.
    client->state = Vesk_Client_State::RECONCILING;
    client->reconcile_in_progress.state = Vesk_Client_Reconcile_State::REBUILDING_WS_FILES;
    // Started 3 seconds before now. The clock moves on by 2 before the dump, so the rebuild shows
    // 5s, while the request pushed in between shows 2s.
    client->reconcile_in_progress.time_started = fake_now - 3;
    client->reconcile_request.type = Vesk_Reconcile_Type::PATHS;
    client->reconcile_request.paths.push_back({"/w/a.txt", File_Change_Event::MODIFIED});
    fake_connected(client, Vesk_Connection_State::AUTHENTICATED);
    Vesk_Command_Request request = simple_request(Vesk_Command_Type::SERVER_CONFIG);
    vesk_client_push_request(client, request);
    fake_now += 2;
    {
        // The inner block ends this capture before the second dump, so its lines cannot satisfy
        // the checks made on that one.
        Log_Capture log;
        vesk_client_log_internal_state(client);
        EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "wants to reconcile? PATHS"));
        EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "  /w/a.txt (MODIFIED)"));
        EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, " time rebuilding: 5s"));
        // Only the step the reconcile is in gets a time; the checksum step has not been reached.
        EXPECT_FALSE(log.has(Vesk_Log_Level::INFO, " time computing checksums: 5s"));
        EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "  [1] SERVER_CONFIG: c_req=0, t_creation=2s, t_processing=2s"));
        EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, " can push net message: true"));
    }

    client->state = Vesk_Client_State::SHELVING;
    Vesk_Changelist_Shelve shelve;
    shelve.id = 3;
    // Printed as 1.234, since the dump groups thousands with a dot. The transfer's 2048 bytes
    // become 2.00 KB in the same way.
    shelve.cl_id = 1234;
    shelve.transfers.push_back({});
    shelve.transfers[0].asset_id = 12;
    shelve.transfers[0].size = 2048;
    client->shelves_in_progress.push_back(shelve);
    Log_Capture log;
    vesk_client_log_internal_state(client);
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Shelves In Progress: 1"));
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, " state: BEGIN_SHELVING"));
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, " cl id: 1.234"));
    // start_time was never set, so the dump says so in words and does not print the time since
    // zero.
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, " time: not started"));
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "  0: [asset:12], size=2.00 KB, state=NONE"));
}

TEST_F(Client_Session_Test, StuckGetOrShelveLogsTheStateOnce) {
    Vesk_Client *client = open();
    ASSERT_NE(client, nullptr);
    Vesk_Changelist_Shelve shelve;
    shelve.start_time = fake_now;
    client->get_in_progress.state = Vesk_Changelist_Get_State::BEGIN_GETTING;
    client->get_in_progress.start_time = fake_now;
    Log_Capture log;
    // Counts the captured warnings that open with the trap's text and close with its ending. It
    // reads the capture anew at each call, so the count covers everything logged so far.
    auto bug_traps = [&] {
        int64_t n = 0;
        for (const auto &line : log.lines)
            n += line.level == Vesk_Log_Level::WARN && line.text.starts_with("### Bug trap sprung:") &&
                 line.text.ends_with(" with the log ###");
        return n;
    };
    // Exactly 10 seconds is still within the limit; the half second added below passes it.
    fake_now += 10;
    vesk_client_watch_shelve_stall(client, shelve);
    vesk_client_watch_get_stall(client);
    EXPECT_EQ(bug_traps(), 0);
    fake_now += 0.5;
    vesk_client_watch_shelve_stall(client, shelve);
    EXPECT_EQ(bug_traps(), 1);
    EXPECT_TRUE(log.has(Vesk_Log_Level::WARN, "---- Internal State End ----"));
    fake_now += 50;
    // 60.5 seconds after the start the same shelve is still stuck, but it has already been
    // reported and stays quiet.
    vesk_client_watch_shelve_stall(client, shelve);
    EXPECT_EQ(bug_traps(), 1);
    // The get keeps its own note of having been reported, so the shelve's warning does not hold
    // this one back.
    vesk_client_watch_get_stall(client);
    EXPECT_EQ(bug_traps(), 2);
    vesk_client_watch_get_stall(client);
    EXPECT_EQ(bug_traps(), 2);
    // A get past its first state is not stuck there.
    Vesk_Changelist_Shelve moving;
    // Uploading is past the first step. The watchdog ignores such a shelve, however old its start
    // time is.
    moving.state = Vesk_Changelist_Shelve_State::UPLOADING;
    vesk_client_watch_shelve_stall(client, moving);
    EXPECT_EQ(bug_traps(), 2);
}

// The get and shelve drivers run the watchdog at their steps: a get and a shelve waiting in their
// first state past the limit log the state once each, and only past it.
TEST_F(Client_Session_Test, TheGetAndShelveDriversRunTheStallWatchdog) {
    Vesk_Client *client = open();
    ASSERT_NE(client, nullptr);
    Vesk_Changelist_Shelve shelve;
    shelve.start_time = fake_now;
    // The list holds a copy, so the shelve the driver works on is the one in the session and not
    // the local variable.
    client->shelves_in_progress.push_back(shelve);
    client->get_in_progress.state = Vesk_Changelist_Get_State::BEGIN_GETTING;
    client->get_in_progress.start_time = fake_now;
    Log_Capture log;
    auto bug_traps = [&] {
        int64_t n = 0;
        for (const auto &line : log.lines) n += line.level == Vesk_Log_Level::WARN && line.text.starts_with("### Bug trap sprung:");
        return n;
    };
    // Runs the drivers with the waiting time exactly at the limit, which must not count as stuck
    // yet.
    fake_now += VESK_CLIENT_STALL_SECONDS;
    vesk_client_handle_get_in_progress(client);
    vesk_client_handle_shelves_in_progress(client);
    EXPECT_EQ(bug_traps(), 0);
    fake_now += 1;
    // Three rounds past the limit give two warnings in total, one for the get and one for the
    // shelve, not one per round.
    for (int step = 0; step < 3; step++) {
        vesk_client_handle_get_in_progress(client);
        vesk_client_handle_shelves_in_progress(client);
    }
    EXPECT_EQ(bug_traps(), 2) << log.all();
    EXPECT_TRUE(log.has(Vesk_Log_Level::WARN, "### Bug trap sprung: the get has not moved past its first step for more than "
                                              "10s. Please send this log to your Vesk administrator or to the Vesk "
                                              "developers so they can find out why, and they will help you with the log ###"))
        << log.all();
    // Takes the hand-made get and shelve away again, so TearDown destroys a session with nothing
    // in progress.
    client->get_in_progress.state = Vesk_Changelist_Get_State::NONE;
    client->shelves_in_progress.clear();
}

// =================================================================================================
// The update on the command line
// =================================================================================================

TEST_F(Client_Session_Test, CommandLineRunEndsWhenIdleAndFailsWhenServerWorkIsLeft) {
    record.mode = Vesk_Mode::CLI;
    Vesk_Client *client = open();
    ASSERT_NE(client, nullptr);
    bool exit = false;
    // With nothing queued and nothing running, the first update already asks the program to end,
    // and not as a failure.
    vesk_client_update(client, 0.016f, exit);
    EXPECT_TRUE(exit);
    EXPECT_FALSE(client->has_lost_server_work);

    // Something that can run without the server keeps the run going.
    vesk_client_queue_print_cl(client, "1", false, true);
    // exit is still true from the update before, so this also shows that the update sets it back
    // to false while work remains.
    vesk_client_update(client, 0.016f, exit);
    EXPECT_FALSE(exit);

    // Something that needs the server ends it, failed, instead of waiting forever.
    Log_Capture log;
    // Turns the queued request into one that needs the server. The session is not connected, so
    // the request could never be carried out.
    client->request_queue.requests[0].can_run_offline = false;
    vesk_client_update(client, 0.016f, exit);
    EXPECT_TRUE(exit);
    // exit alone looks the same as after a finished run; this flag is what tells the two endings
    // apart.
    EXPECT_TRUE(client->has_lost_server_work);
    EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "Lost the connection to the server while there was still work to do"));
    // Removes the request that can no longer run before the session is destroyed.
    client->request_queue.requests.clear();
}
