// Black-box tests of command-line runs whose server stops answering: a server frozen with SIGSTOP
// before the run and in the middle of a commit's upload, a listener that takes TCP connections and
// never says a word, a listener whose queue is full so that the TCP connect itself never
// completes, and a server frozen in the middle of a large get. A run never waits for ever: it
// gives up once the server has been silent for the run's time limit (30 s, shortened here with the
// test-only "-test_server_time_limit", to 3 s on a quiet machine), logs an ERROR naming the server, ends with status 1, and
// leaves the workspace as a lost connection does. A frozen server is thawed (SIGCONT) before it is
// stopped with SIGTERM, and its exit status is checked as always.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Cli_Server_Helpers.h"
#include "Test_Time.h"

namespace {

using namespace cli_test;

// The shortened time limit of the runs that are meant to give up. Scaled: the server that is not
// frozen yet must still answer within it on a loaded machine (past 30 s the run keeps its own 30 s).
const std::string TIME_LIMIT = std::to_string(std::min(vesk_test::scaled_whole_seconds(3), 30));

// A server frozen as a hung machine is: its sockets stay open, nothing is answered. Thawed when
// the record goes, whatever the test did, so that the fixture can stop it in order.
struct Frozen_Server {
    pid_t pid;
    explicit Frozen_Server(const Vesk_Process_Under_Test &server) : pid(server.pid) {}
    void freeze() const { kill(pid, SIGSTOP); }
    ~Frozen_Server() { kill(pid, SIGCONT); }
};

// A loopback listener of the test's own that never says a word. With `take_connections` a thread
// accepts every peer and keeps it open; without, nobody accepts and the queue, filled by the test,
// drops further connection attempts.
struct Silent_Listener {
    int fd = -1;
    std::string port;
    std::atomic<bool> done = false;
    std::vector<int> peers;
    std::thread acceptor;

    explicit Silent_Listener(bool take_connections) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t size = sizeof address;
        bool ok = fd >= 0 && bind(fd, (sockaddr *)&address, sizeof address) == 0 &&
                  listen(fd, take_connections ? 16 : 0) == 0 && getsockname(fd, (sockaddr *)&address, &size) == 0;
        EXPECT_TRUE(ok) << "couldn't make a listener";
        port = std::to_string(ntohs(address.sin_port));
        if (!take_connections) return;
        acceptor = std::thread([this] {
            while (!done) {
                pollfd waiting = {fd, POLLIN, 0};
                if (poll(&waiting, 1, 50) <= 0) continue;
                int peer = accept(fd, nullptr, nullptr);
                if (peer >= 0) peers.push_back(peer);
            }
        });
    }
    ~Silent_Listener() {
        done = true;
        if (acceptor.joinable()) acceptor.join();
        for (int peer : peers) close(peer);
        if (fd >= 0) close(fd);
    }
};

// A connection to the loopback port, started without waiting for it to complete.
int start_connect(const std::string &port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons((uint16_t)std::stoi(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, (sockaddr *)&remote, sizeof remote);
    return fd;
}

bool is_connected(int fd) {
    pollfd waiting = {fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    return poll(&waiting, 1, 0) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

class Cli_Time_Out_Test : public Cli_Server_Fixture {
  protected:
    // A run of `args` with the shortened time limit.
    Cli_Run_Result run_limited(const Cli_User &user, std::vector<std::string> args,
                               const std::vector<Cli_Answer> &answers = {}) {
        args.insert(args.end(), {"-test_server_time_limit", TIME_LIMIT});
        return run(user, args, answers);
    }
    std::vector<std::string> limited(std::vector<std::string> args) {
        args.insert(args.end(), {"-test_server_time_limit", TIME_LIMIT});
        return args;
    }
    // The line of a run that gave up on the server at host:port while waiting for `what` (without
    // `what`, its start).
    static std::string gave_up(const std::string &host_and_port, const std::string &what) {
        return gave_up(host_and_port) + what + ", giving up";
    }
    static std::string gave_up(const std::string &host_and_port) {
        return "No answer from the server " + host_and_port + " for " + TIME_LIMIT + "s while waiting for ";
    }
    // The user's last run logged `line` as an ERROR in the workspace's log.
    static bool logged_error(const Cli_User &user, const std::string &line) {
        return has(read_file(user.workspace + "/.vesk/logs/log.txt"), "[ERROR] " + line);
    }
};

}  // namespace

// Frozen before the run: the kernel still takes the TCP connection, but the TLS handshake never
// ends. The run gives up, naming the server; once the server is thawed the same command works and
// the workspace is as it was.
TEST_F(Cli_Time_Out_Test, AServerFrozenBeforeTheRunEndsItWithStatusOne) {
    Vesk_Process_Under_Test &server = start_server();
    init(alice);
    write_file(alice.workspace + "/readme.txt", "hello\n");
    const Snapshot workspace_before = user_files(alice.workspace);
    {
        Frozen_Server frozen(server);
        frozen.freeze();
        for (const std::vector<std::string> &args :
             std::vector<std::vector<std::string>>{{"user-list"}, {"changes"}, {"get", "-cl", "latest"}}) {
            SCOPED_TRACE(args[0]);
            Cli_Run_Result r = run_limited(alice, args);
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_TRUE(has(r.out, gave_up(host(), "the secure connection (TLS handshake)"))) << r.out;
            EXPECT_TRUE(logged_error(alice, gave_up(host(), "the secure connection (TLS handshake)")));
        }
    }
    EXPECT_EQ(differences(workspace_before, user_files(alice.workspace)), "");
    Cli_Run_Result r = run(alice, {"changes", "-ws_cl", "1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "readme.txt")) << r.out;
}

// Frozen while a commit uploads: the run waits for answers that never come, gives up, and leaves
// the workspace's files and their pending changes as they were; thawed, the server takes the very
// next commit.
TEST_F(Cli_Time_Out_Test, AServerFrozenInTheMiddleOfACommitEndsTheRunAndTheNextCommitGoesThrough) {
    Vesk_Process_Under_Test &server = start_listening({"-allow_non_empty_path", "yes", "-log_level", "debug"});
    init(alice);
    write_file(alice.workspace + "/readme.txt", "hello\n");
    ASSERT_EQ(run(alice, {"commit", "-ws_cl", "0", "-message", "first"}).status, 0);
    for (uint32_t i = 0; i < 24; i++)
        write_file(alice.workspace + "/big/part" + std::to_string(i) + ".bin", noise(2 << 20, i));
    const Snapshot workspace_before = user_files(alice.workspace);

    Cli_Run_Result r;
    {
        Frozen_Server frozen(server);
        bool frozen_in_time = run_acting_at_server_line(server, "Finished uploading ", [&] { frozen.freeze(); }, alice,
                                                        limited({"commit", "-ws_cl", "0", "-message", "big"}), r);
        ASSERT_TRUE(frozen_in_time) << "the commit ended before the server stored its first file:\n" << r.out;
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(has(r.out, gave_up(host()) + "the answer to ")) << r.out;
        EXPECT_EQ(differences(workspace_before, user_files(alice.workspace)), "");
    }
    r = run(alice, {"changes"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Current Changelist: 1 (Head: 1)")) << r.out;
    EXPECT_TRUE(has(r.out, "(25 changes)")) << r.out;  // the files and their folder
    r = run(alice, {"commit", "-ws_cl", "0", "-message", "big"});
    EXPECT_EQ(r.status, 0) << r.out;
    r = run(alice, {"changes"});
    EXPECT_TRUE(has(r.out, "Current Changelist: 2 (Head: 2)")) << r.out;
    EXPECT_TRUE(has(r.out, "No changes in workspace.")) << r.out;
}

// A listener that takes the TCP connection and then says nothing: init and a later command give up
// on the handshake, naming that listener; the workspace keeps working with its real server.
TEST_F(Cli_Time_Out_Test, AListenerThatNeverAnswersEndsTheRunWithStatusOne) {
    start_server();
    init(alice);
    Silent_Listener silent(true);
    const std::string silent_host = "127.0.0.1:" + silent.port;

    Cli_Run_Result r = run_limited(alice, {"init", "-email", alice.email, "-host", silent_host});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, gave_up(silent_host, "the secure connection (TLS handshake)"))) << r.out;
    EXPECT_TRUE(has(read_file(alice.workspace + "/.vesk/workspace.cfg"), silent.port));
    r = run_limited(alice, {"project-list"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, gave_up(silent_host, "the secure connection (TLS handshake)"))) << r.out;

    // Back on its server, with the login saved for it.
    r = run(alice, {"init", "-email", alice.email, "-host", host()});
    EXPECT_EQ(r.status, 0) << r.out;
    r = run(alice, {"project-list"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Projects: 1")) << r.out;
}

// A listener that accepts nobody, its queue full: the TCP connect itself never completes, and the
// run gives up on it after the time limit instead of waiting for the system's own minutes.
TEST_F(Cli_Time_Out_Test, AConnectThatNeverCompletesEndsTheRunWithStatusOne) {
    start_server();
    init(alice);
    Silent_Listener silent(false);
    // The queue takes one connection; it is filled before the run.
    std::vector<int> fillers;
    for (int i = 0; i < 2; i++) fillers.push_back(start_connect(silent.port));
    ASSERT_TRUE(wait_until([&] { return is_connected(fillers[0]); }, 30)) << "the queue was not filled";
    const std::string silent_host = "127.0.0.1:" + silent.port;

    Cli_Run_Result r = run_limited(alice, {"init", "-email", alice.email, "-host", silent_host});
    EXPECT_EQ(r.status, 1) << r.out;
    // Either the connect or, should the system take the connection after all, the handshake.
    EXPECT_TRUE(has(r.out, "Failed to connect to " + silent_host + ", it did not answer in " + TIME_LIMIT + "s") ||
                has(r.out, gave_up(silent_host, "the secure connection (TLS handshake)")))
        << r.out;
    for (int fd : fillers)
        if (fd >= 0) close(fd);
}

// Frozen while a large get downloads: the run gives up, every file holds its old bytes or its
// complete new ones, no temporary file is left, the workspace stays on its changelist; thawed, the
// server completes the get.
TEST_F(Cli_Time_Out_Test, AServerFrozenInTheMiddleOfAGetEndsTheRunAndLeavesOldOrNewFiles) {
    Vesk_Process_Under_Test &server = start_listening({"-allow_non_empty_path", "yes", "-log_level", "debug"});
    prepare_long_get();
    if (HasFatalFailure()) return;

    Cli_Run_Result r;
    {
        Frozen_Server frozen(server);
        bool frozen_in_time = run_acting_at_server_line(server, "] Finished transfer id ", [&] { frozen.freeze(); },
                                                        bob, limited({"get", "-cl", "2"}), r);
        ASSERT_TRUE(frozen_in_time) << "the get ended before the server sent its first file:\n" << r.out;
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(has(r.out, gave_up(host(), "the answer to DOWNLOAD_ASSETS"))) << r.out;
        EXPECT_FALSE(has(r.out, "Get 2 succeeded")) << r.out;
        expect_long_get_old_or_new();
        EXPECT_FALSE(has_temporary_file(bob.workspace));
    }
    r = run(bob, {"changes"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Current Changelist: 1 (Head: 2)")) << r.out;
    r = run(bob, {"get", "-cl", "2"});
    EXPECT_EQ(r.status, 0) << r.out;
    expect_long_get_new();
}
