// The client's end of the editor plug-in channel against a real `vesk server` on a loopback port.
// Alice works with the real `vesk` command line; a windowed session of the real client on her
// workspace (the real update loop, watcher and login) opens its plug-in end as the GUI does; a
// stand-in plug-in, a C program built against the plug-in header and library only, sends requests
// read from its input and prints what comes back. Bob, when a test needs a second user, has a
// session of his own in the same process. What the server holds is checked with Bob's command line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Cli_Server_Helpers.h"
#include "Plugin_Probe_Helpers.h"
#include "Test_App.h"
#include "Test_Process.h"
#include "Test_Time.h"
#include "base/Vesk_Clock.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Plugin.h"
#include "client/Vesk_Client_Shelve.h"
#include "client/Vesk_Plugin_Endpoint.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Connection.h"
#include "workspace/Vesk_Conflict_Db.h"
#include "workspace/Vesk_Workspace.h"

namespace {

using namespace cli_test;
using namespace plugin_test;

std::string tab(std::initializer_list<std::string> fields) {
    std::string line;
    for (const std::string &f : fields) line += (line.empty() ? "" : "\t") + f;
    return line;
}

class Client_Plugin_Test : public Cli_Server_Fixture {
  protected:
    vesk_test::Scoped_App scoped{Vesk_Mode::GUI};
    Vesk_App *app = &scoped.record;
    std::string previous_home;
    Vesk_Client *client = nullptr;      // Alice's windowed session, with its plug-in end
    Vesk_Client *bob_client = nullptr;  // Bob's session, when a test needs him online
    Vesk_Process_Under_Test *server = nullptr;
    std::unique_ptr<Probe> probe;
    std::unique_ptr<Probe> second;  // another plug-in, when a test needs two

    void SetUp() override {
        Cli_Server_Fixture::SetUp();
        // One app data folder for both, so that one process holds both logins.
        bob.home = alice.home;
        if (const char *h = getenv("HOME")) previous_home = h;
    }

    void TearDown() override {
        if (probe) {
            EXPECT_EQ(probe->stop(), 0);
        }
        probe.reset();
        second.reset();
        vesk_client_destroy(bob_client);
        vesk_client_destroy(client);
        setenv("HOME", previous_home.c_str(), 1);
        Cli_Server_Fixture::TearDown();
    }

    // The server, Alice's workspace with `files` committed, Bob a user with a workspace at the head.
    void start_with(const std::vector<std::pair<std::string, std::string>> &files) {
        server = &start_server();
        init(alice);
        for (const auto &[path, bytes] : files) write_file(alice.workspace + "/" + path, bytes);
        ASSERT_EQ(run(alice, {"commit", "-ws_cl", "0", "-message", "base"}).status, 0);
        ASSERT_EQ(run(alice, {"user-add", "-email", bob.email}).status, 0);
        init(bob);
        ASSERT_EQ(run(bob, {"get", "-cl", "latest"}).status, 0);
    }

    Vesk_Client *open_session(const Cli_User &user, bool with_plugin) {
        setenv("HOME", user.home.c_str(), 1);
        vesk_app_init_preferences(app, "Vesk-Vcs");
        vesk_app_load_login_db(app);
        Vesk_Client *session = vesk_client_create_from_workspace(app, user.workspace + "/", true, with_plugin,
                                                                 Vesk_Logger_Output::MEMORY, nullptr, true, true);
        EXPECT_NE(session, nullptr);
        if (session && with_plugin) {
            EXPECT_TRUE(vesk_client_open_plugin(session));
        }
        return session;
    }

    // Alice's session, settled, and the probe on her workspace.
    void open_alice(const std::string &fetch_folder = "") {
        open_alice_session();
        start_probe(fetch_folder);
    }

    // Alice's session with its plug-in end, settled.
    void open_alice_session() {
        client = open_session(alice, true);
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(run_until([&] { return is_settled(client); })) << session_log(client);
    }

    void start_probe(const std::string &fetch_folder) {
        if (probe) {
            ASSERT_EQ(probe->stop(), 0);
        }
        probe = launch_probe(fetch_folder, "/probe-errors.txt");
        ASSERT_EQ(probe->lines.at(0), "READY");
    }

    // A probe on Alice's workspace that has printed its first line (READY, or REFUSED), its log
    // appended to root + `log_name`.
    std::unique_ptr<Probe> launch_probe(const std::string &fetch_folder, const std::string &log_name) {
        auto started = std::make_unique<Probe>();
        std::vector<std::string> args = {alice.workspace + "/"};
        if (!fetch_folder.empty()) args.push_back(fetch_folder);
        EXPECT_TRUE(started->start(args, root + log_name));
        EXPECT_TRUE(run_until([&] {
            started->read_available();
            return !started->lines.empty();
        })) << session_log(client);
        if (started->lines.empty()) started->lines.push_back("");
        return started;
    }

    // The shared-memory objects of Alice's workspace: the one the client reads, the plug-in's.
    std::string host_object() { return ring_object(true); }
    std::string plugin_object() { return ring_object(false); }
    std::string ring_object(bool host_reads) {
        std::string workspace = alice.workspace + "/";
        char host[64], plugin[64];
        EXPECT_TRUE(vesk_plugin_ring_names(workspace.data(), (int64_t)workspace.size(), host, plugin));
        return std::string("/dev/shm") + (host_reads ? host : plugin);
    }

    // The client's log file (every level), and the lines of `tag` ("[ERROR]", "[WARN ]") written
    // after byte `from` that hold `text`.
    std::string log_path() { return alice.workspace + "/.vesk/logs/log.txt"; }
    size_t log_size() { return read_file(log_path()).size(); }
    std::vector<std::string> log_lines(size_t from, const std::string &tag, const std::string &text = "") {
        std::string all = read_file(log_path());
        std::istringstream in(from < all.size() ? all.substr(from) : std::string());
        std::vector<std::string> found;
        for (std::string line; std::getline(in, line);)
            if (has(line, tag) && has(line, text)) found.push_back(line);
        return found;
    }

    // Starts the hand-written plug-in of tests/plugin/Plugin_Raw_Writer.cpp on Alice's workspace
    // with `args` after it, what it prints going to `out`.
    pid_t start_raw_writer(const std::vector<std::string> &args, const std::string &out) {
        std::vector<std::string> words = {VESK_PLUGIN_RAW_WRITER, alice.workspace + "/"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t child = fork();
        if (child == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) dup2(fd, 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return child;
    }

    // Runs the raw writer with `mode` while the sessions tick; its exit status and what it printed.
    int run_raw_writer(const std::string &mode, std::string &printed) {
        std::string out = root + "/raw-writer.txt";
        pid_t child = start_raw_writer({mode}, out);
        int status = -1;
        EXPECT_TRUE(run_until([&] { return waitpid(child, &status, WNOHANG) == child; })) << session_log(client);
        if (status == -1) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        printed = read_file(out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    bool is_settled(Vesk_Client *session) {
        return session->connection->state == Vesk_Connection_State::AUTHENTICATED && session->state == Vesk_Client_State::IDLE &&
               session->reconcile_request.type == Vesk_Reconcile_Type::NONE && session->request_queue.requests.empty() &&
               session->connection->requests.count == 0 && session->workspace->ws_file_db.root;
    }

    std::string session_log(Vesk_Client *session) {
        std::string text;
        auto *ring = session ? session->logger_data.memory_buffer : nullptr;
        for (int64_t i = 0; ring && i < ring->count; i++) text += circular_buffer_get(*ring, i)->msg + "\n";
        if (probe) for (const std::string &line : probe->lines) text += "probe: " + line + "\n";
        if (std::filesystem::exists(root + "/probe-errors.txt")) text += "probe's log:\n" + read_file(root + "/probe-errors.txt");
        return text;
    }

    // Ticks of the sessions, and the probe's output read, until `done` holds.
    bool run_until(const std::function<bool()> &done, double seconds = 60) {
        auto deadline = vesk_test::deadline_after(seconds);
        for (;;) {
            bool working = false;
            for (Vesk_Client *session : {client, bob_client}) {
                if (!session) continue;
                bool exit = false;
                vesk_tick_set_budget(vesk_app_clock_now(), 0.01);
                vesk_client_update(session, 0.016f, exit);
                working = working || session->is_working;
            }
            for (Probe *p : {probe.get(), second.get()})
                if (p) p->read_available();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            if (working) continue;
            // Nothing to do: wait for the server or the probe (the channel itself has no descriptor).
            std::vector<pollfd> fds;
            for (Vesk_Client *session : {client, bob_client})
                if (session && session->connection->socket.handle.fd >= 0) fds.push_back({session->connection->socket.handle.fd, POLLIN, 0});
            for (Probe *p : {probe.get(), second.get()})
                if (p && p->output >= 0) fds.push_back({p->output, POLLIN, 0});
            poll(fds.data(), fds.size(), 2);
        }
    }

    // The first line of the probe (`of`, else the first probe) from index `from` on that `match`
    // accepts; empty when none came.
    std::string wait_line(size_t from, const std::function<bool(const std::string &)> &match, Probe *of = nullptr) {
        Probe &p = of ? *of : *probe;
        std::string found;
        run_until([&] {
            for (size_t i = from; i < p.lines.size(); i++)
                if (match(p.lines[i])) {
                    found = p.lines[i];
                    return true;
                }
            return false;
        });
        return found;
    }

    std::string wait_prefix(size_t from, const std::string &prefix, Probe *of = nullptr) {
        return wait_line(from, [&](const std::string &line) { return line.rfind(prefix, 0) == 0; }, of);
    }

    // Sends a command and returns the response line to it.
    std::string ask(const std::string &command, Probe *of = nullptr) {
        Probe &p = of ? *of : *probe;
        size_t mark = p.lines.size();
        p.send(command);
        std::string sent = wait_prefix(mark, "SENT ", &p);
        EXPECT_FALSE(sent.empty()) << command << "\n" << session_log(client);
        EXPECT_NE(sent, "SENT 0") << command;
        std::string response = sent.size() > 5 ? wait_prefix(mark, "R " + sent.substr(5) + " ", &p) : std::string();
        EXPECT_FALSE(response.empty()) << command << "\n" << session_log(client);
        return response;
    }

    // The first response line the probe printed; empty when none came.
    std::string first_response(Probe &p) {
        return wait_prefix(0, "R ", &p);
    }

    // The number of plug-in requests the session holds in its queue.
    size_t queued_plugin_requests() {
        size_t n = 0;
        for (const Vesk_Queued_Request &r : client->request_queue.requests) n += r.type == Vesk_Queued_Request_Type::PLUGIN_REQUEST;
        return n;
    }

    // "project:branch" of Alice's workspace, from her session's copy of the server's data.
    std::string branch_text() {
        Vesk_Project *project = nullptr;
        Vesk_Branch *branch = vesk_client_get_branch(client, project);
        return project && branch ? project->data.name + ":" + branch->data.name : std::string("?");
    }

    // How the session names the user: the user name, else the e-mail.
    std::string name_of(Vesk_Client *session, const Cli_User &user) {
        Vesk_User *found = vesk_user_db_get_by_email_or_username(session->user_db, user.email);
        EXPECT_NE(found, nullptr) << user.email;
        return found ? std::string(vesk_user_db_get_username_or_email_to_print(session->user_db, found->data.id)) : user.email;
    }

    // Bob's copy of `path` once he has got the branch head.
    std::string bob_gets(const std::string &path) {
        EXPECT_EQ(run(bob, {"get", "-cl", "latest"}).status, 0);
        return read_file(bob.workspace + "/" + path);
    }
};

// =================================================================================================
// Ping, workspace changelists and file states
// =================================================================================================

TEST_F(Client_Plugin_Test, PingWorkspaceChangelistsAndFileStates) {
    start_with({{"mod.txt", "one\n"}, {"gone.txt", "gone\n"}, {"other.txt", "other\n"}, {".vesk_ignore", "*.log\n"}});
    write_file(alice.workspace + "/mod.txt", "one, changed\n");
    std::filesystem::remove(alice.workspace + "/gone.txt");
    write_file(alice.workspace + "/debug.log", "noise\n");
    open_alice();

    std::string pong = ask("ping");
    EXPECT_EQ(error_of(pong), 0);
    EXPECT_EQ(number_after(pong, "pid="), (uint64_t)getpid());
    size_t at = std::find(probe->lines.begin(), probe->lines.end(), pong) - probe->lines.begin();
    std::string info = wait_prefix(at, "N WORKSPACE_INFO 0 ");
    EXPECT_NE(number_after(info, "project="), 0u) << info;
    EXPECT_NE(number_after(info, "branch="), 0u) << info;
    EXPECT_NE(number_after(info, "current="), 0u) << info;
    EXPECT_TRUE(has(info, "str=" + branch_text())) << info;

    // Modified, ignored (also when not on disk) and known but missing.
    std::string states = ask(tab({"state", "mod.txt", "debug.log", "gone.txt", "never.log", "nothing.txt"}));
    EXPECT_EQ(error_of(states), 0);
    std::vector<std::string> w = words(states);
    ASSERT_EQ(w.size(), 9u) << states;
    EXPECT_TRUE(has(w[4], "|MOD|")) << states;
    EXPECT_TRUE(has(w[5], "|IGNORED|")) << states;
    EXPECT_TRUE(has(w[6], "|DEL|")) << states;
    EXPECT_TRUE(has(w[7], "|IGNORED|")) << states;
    EXPECT_EQ(w[8], "{0|NONE|0||0|0}") << states;

    // A new changelist becomes the default and holds its file.
    std::string created = ask(tab({"ws_cl_create", "first", "mod.txt", "not-there.txt"}));
    EXPECT_EQ(error_of(created), 0);
    uint64_t first = number_after(created, " [");
    ASSERT_NE(first, 0u) << created;
    std::string first_entry = "[" + std::to_string(first) + "|0|1|first|mod.txt]";
    EXPECT_TRUE(has(created, first_entry)) << created;
    EXPECT_TRUE(has(ask("ws_cl_list"), first_entry));

    EXPECT_EQ(error_of(ask(tab({"ws_cl_edit", std::to_string(first), "renamed"}))), 0);
    EXPECT_TRUE(has(ask("ws_cl_list"), "[" + std::to_string(first) + "|0|1|renamed|mod.txt]"));

    std::string second_made = ask(tab({"ws_cl_create", "second"}));
    uint64_t second = number_after(second_made, " [");
    ASSERT_NE(second, 0u);
    EXPECT_EQ(error_of(ask(tab({"ws_cl_move", std::to_string(second), "mod.txt"}))), 0);
    std::string listed = ask("ws_cl_list");
    EXPECT_TRUE(has(listed, "[" + std::to_string(second) + "|0|1|second|mod.txt]")) << listed;
    EXPECT_TRUE(has(listed, "[" + std::to_string(first) + "|0|0|renamed|]")) << listed;

    // A changelist that still holds files stays; unknown ones are errors.
    EXPECT_EQ(error_of(ask(tab({"ws_cl_delete", std::to_string(second)}))), 1);
    EXPECT_EQ(error_of(ask(tab({"ws_cl_delete", std::to_string(first)}))), 0);
    EXPECT_EQ(error_of(ask(tab({"ws_cl_edit", "999", "x"}))), 1);
    EXPECT_EQ(error_of(ask(tab({"ws_cl_move", "999", "mod.txt"}))), 1);
    EXPECT_EQ(error_of(ask(tab({"ws_cl_delete", "999"}))), 1);
    listed = ask("ws_cl_list");
    EXPECT_FALSE(has(listed, "[" + std::to_string(first) + "|")) << listed;
    EXPECT_TRUE(has(listed, "[" + std::to_string(second) + "|0|1|second|mod.txt]")) << listed;
}

// =================================================================================================
// History, commits, edits seen on disk and gets
// =================================================================================================

TEST_F(Client_Plugin_Test, HistoryCommitsChangesAndGet) {
    start_with({{"h.txt", "1\n"}, {"a.txt", "a\n"}, {"k.txt", "k\n"}});
    write_file(alice.workspace + "/h.txt", "2\n");
    ASSERT_EQ(run(alice, {"commit", "-ws_cl", "0", "-message", "two"}).status, 0);
    std::filesystem::remove(alice.workspace + "/h.txt");
    ASSERT_EQ(run(alice, {"commit", "-ws_cl", "0", "-message", "three"}).status, 0);
    write_file(alice.workspace + "/h.txt", "4\n");
    ASSERT_EQ(run(alice, {"commit", "-ws_cl", "0", "-message", "four"}).status, 0);
    open_alice();

    std::string history = ask(tab({"history", "h.txt", "unknown.txt"}));
    EXPECT_EQ(error_of(history), 0);
    std::string who = name_of(client, alice) + ":" + branch_text();
    size_t add1 = history.find(":ADD:" + who + ":base:");
    size_t mod = history.find(":MOD:" + who + ":two:");
    size_t del = history.find(":DEL:" + who + ":three:");
    size_t add2 = history.find(":ADD:" + who + ":four:");
    EXPECT_TRUE(add1 < mod && mod < del && del < add2 && add2 != std::string::npos) << history;
    EXPECT_TRUE(has(history, " ()")) << history;  // the unknown path has no revisions

    // An edit on disk is heard of.
    size_t mark = probe->lines.size();
    write_file(alice.workspace + "/a.txt", "a, from the editor\n");
    EXPECT_FALSE(wait_line(mark, [](const std::string &l) { return l.rfind("N FILES_CHANGED", 0) == 0 && has(l, " a.txt=MOD/"); }).empty())
        << session_log(client);

    // A workspace changelist committed for the plug-in reaches the server.
    std::string made = ask(tab({"ws_cl_create", "draft", "a.txt"}));
    uint64_t ws_cl = number_after(made, " [");
    ASSERT_NE(ws_cl, 0u) << made;
    EXPECT_EQ(error_of(ask(tab({"ws_cl_commit", std::to_string(ws_cl), "from the editor", "0"}))), 0) << session_log(client);
    EXPECT_EQ(bob_gets("a.txt"), "a, from the editor\n");
    EXPECT_EQ(error_of(ask(tab({"ws_cl_commit", "999", "nothing", "0"}))), 1);

    // One file committed on its own.
    write_file(alice.workspace + "/k.txt", "k, changed\n");
    ASSERT_TRUE(run_until([&] { return is_settled(client) && has(ask(tab({"state", "k.txt"})), "|MOD|"); }));
    EXPECT_EQ(error_of(ask(tab({"file_commit", "k alone", "0", "k.txt"}))), 0) << session_log(client);
    EXPECT_EQ(bob_gets("k.txt"), "k, changed\n");
    // Nothing to commit: an error, and no changelist is left behind.
    std::string before = ask("ws_cl_list");
    EXPECT_EQ(error_of(ask(tab({"file_commit", "nothing", "0", "k.txt"}))), 1);
    EXPECT_EQ(ask("ws_cl_list").substr(before.find(' ', 2)), before.substr(before.find(' ', 2)));

    // Bob commits; the plug-in gets the head, and hears where the workspace is now.
    write_file(bob.workspace + "/b.txt", "from Bob\n");
    ASSERT_EQ(run(bob, {"commit", "-ws_cl", "0", "-message", "Bob's"}).status, 0);
    uint32_t before_get = client->workspace->current_cl_id;
    mark = probe->lines.size();
    ASSERT_TRUE(run_until([&] {
        Vesk_Project *project = nullptr;
        Vesk_Branch *head = vesk_client_get_branch(client, project);
        return head && head->info.head_cl_id > before_get && is_settled(client);
    })) << session_log(client);
    std::string got = ask(tab({"get_cl", "0"}));
    EXPECT_EQ(error_of(got), 0) << session_log(client);
    uint32_t after_get = client->workspace->current_cl_id;
    EXPECT_GT(after_get, before_get);
    EXPECT_EQ(read_file(alice.workspace + "/b.txt"), "from Bob\n");
    std::string moved = wait_line(mark, [&](const std::string &l) {
        return l.rfind("N WORKSPACE_INFO", 0) == 0 && number_after(l, "current=") == after_get;
    });
    EXPECT_FALSE(moved.empty()) << session_log(client);
    EXPECT_EQ(error_of(ask(tab({"get_cl", std::to_string(before_get)}))), 0) << "a get back to an older changelist";
}

// =================================================================================================
// Locks and the notifications about them
// =================================================================================================

TEST_F(Client_Plugin_Test, LockAskGiveAndDismiss) {
    start_with({{"lock.txt", "locked\n"}});
    open_alice();
    bob_client = open_session(bob, false);
    ASSERT_NE(bob_client, nullptr);
    ASSERT_TRUE(run_until([&] { return is_settled(client) && is_settled(bob_client); })) << session_log(bob_client);

    std::string locked = ask(tab({"lock", "no-such-file.txt", "lock.txt"}));
    EXPECT_EQ(error_of(locked), 0);
    std::vector<std::string> w = words(locked);
    ASSERT_EQ(w.size(), 6u) << locked;
    EXPECT_EQ(w[4], "{0|NONE|0||0|0}");
    EXPECT_TRUE(has(w[5], "|NONE|5|" + name_of(client, alice) + "|")) << locked;
    uint32_t asset_id = (uint32_t)number_after(w[5], "{");
    ASSERT_NE(asset_id, 0u);

    size_t mark = probe->lines.size();
    vesk_client_ask_lock(bob_client, asset_id);
    std::string request = wait_prefix(mark, "N LOCK_REQUEST ");
    ASSERT_FALSE(request.empty()) << session_log(client);
    uint64_t notification_id = number_after(request, "N LOCK_REQUEST ");
    EXPECT_NE(notification_id, 0u);
    EXPECT_TRUE(has(request, "path=lock.txt requester=" + name_of(client, bob))) << request;
    auto holds = [&](uint64_t id) {
        for (const auto *list : {&client->new_actionable_notifications, &client->actionable_notifications})
            for (const Vesk_Actionable_Notification &n : *list)
                if (n.id == id) return true;
        return false;
    };
    EXPECT_TRUE(holds(notification_id));

    // Giving the lock moves it to Bob; the plug-in hears of the file's new flags (another user's).
    mark = probe->lines.size();
    EXPECT_EQ(error_of(ask(tab({"lock_give", "lock.txt", bob.email, "1"}))), 0);
    std::string changed = wait_line(mark, [](const std::string &l) { return l.rfind("N FILES_CHANGED", 0) == 0 && has(l, " lock.txt=NONE/"); });
    EXPECT_NE(number_after(changed, "lock.txt=NONE/") & VESK_PLUGIN_FILE_LOCK_REMOTE, 0u) << session_log(client);
    EXPECT_EQ(number_after(changed, "lock.txt=NONE/") & VESK_PLUGIN_FILE_LOCK_OWNER, 0u) << changed;
    std::string after = ask(tab({"state", "lock.txt"}));
    EXPECT_TRUE(has(after, "|" + name_of(client, bob) + "|")) << after;
    ASSERT_TRUE(run_until([&] {
        Vesk_Project *project = nullptr;
        Vesk_Branch *branch = vesk_client_get_branch(bob_client, project);
        const Vesk_Lock *lock = branch ? vesk_branch_get_lock(branch, asset_id) : nullptr;
        return lock && lock->owner == bob_client->connection->user_id;
    })) << session_log(bob_client);

    // The plug-in dealt with the card: the client drops it.
    probe->send(tab({"dismiss", std::to_string(notification_id)}));
    EXPECT_TRUE(run_until([&] { return !holds(notification_id); }));
}

// =================================================================================================
// Conflicts resolved in the editor
// =================================================================================================

// The conflict state of each file of a FILE_STATE answer ("R <id> <type> <error> {...}..."), the
// last field of its entry.
std::vector<int> conflict_states(const std::string &answer) {
    std::vector<int> states;
    std::vector<std::string> w = words(answer);
    for (size_t i = 4; i < w.size(); i++) {
        size_t bar = w[i].rfind('|');
        states.push_back(bar == std::string::npos ? -1 : std::atoi(w[i].c_str() + bar + 1));
    }
    return states;
}

// Alice and Bob both changed two files and Alice got Bob's commit: two conflicts of hers. Her editor
// merges one and says so: that conflict alone is resolved by hand, at once on disk, and the
// command line then commits her merge.
TEST_F(Client_Plugin_Test, AResolveMarksTheNamedConflictsResolvedByHandAndSavesThem) {
    start_with({{"both.txt", "base\n"}, {"other.txt", "base\n"}, {"calm.txt", "calm\n"}});
    for (const char *path : {"both.txt", "other.txt"}) {
        write_file(bob.workspace + "/" + path, "Bob's\n");
        write_file(alice.workspace + "/" + path, "Alice's\n");
    }
    ASSERT_EQ(run(bob, {"commit", "-ws_cl", "0", "-message", "Bob's"}).status, 0);
    run(alice, {"get", "-cl", "latest"});
    Cli_Run_Result changes = run(alice, {"changes", "-ws_cl", "1"});
    ASSERT_TRUE(has(changes.out, "[NR]both.txt") && has(changes.out, "[NR]other.txt")) << changes.out;
    open_alice();
    const std::string asked = tab({"state", "both.txt", "other.txt", "calm.txt", "unknown.txt"});
    const int none = (int)Vesk_Conflict_State::NONE, needs = (int)Vesk_Conflict_State::NEEDS_RESOLVING,
              manual = (int)Vesk_Conflict_State::RESOLVED_MANUAL;
    ASSERT_EQ(conflict_states(ask(asked)), (std::vector<int>{needs, needs, none, none}));

    write_file(alice.workspace + "/both.txt", "Alice's and Bob's\n");
    std::string answer = ask(tab({"resolve", "both.txt", "calm.txt", "unknown.txt"}));
    EXPECT_EQ(error_of(answer), 0) << answer;
    EXPECT_EQ(conflict_states(ask(asked)), (std::vector<int>{manual, needs, none, none})) << session_log(client);
    // Saved, not only held: the file the next session reads says the same.
    Vesk_Conflict_Db saved;
    ASSERT_TRUE(vesk_conflict_db_load(saved, client->workspace->branch_path));
    Vesk_Workspace_File *both = vesk_ws_file_db_get_with_relative_path(client->workspace->ws_file_db, "both.txt");
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(vesk_conflict_db_get(saved, both).state, Vesk_Conflict_State::RESOLVED_MANUAL);
    Vesk_Workspace_File *calm = vesk_ws_file_db_get_with_relative_path(client->workspace->ws_file_db, "calm.txt");
    ASSERT_NE(calm, nullptr);
    EXPECT_EQ(vesk_conflict_db_get(saved, calm).state, Vesk_Conflict_State::NONE) << "a file without a conflict got one";

    // The other conflict resolved by the editor too, the command line commits both merges.
    write_file(alice.workspace + "/other.txt", "merged\n");
    EXPECT_EQ(error_of(ask(tab({"resolve", "other.txt"}))), 0);
    ASSERT_EQ(probe->stop(), 0);
    probe.reset();
    vesk_client_destroy(client);
    client = nullptr;
    changes = run(alice, {"changes", "-ws_cl", "1"});
    EXPECT_TRUE(has(changes.out, "[RM]both.txt") && has(changes.out, "[RM]other.txt")) << changes.out;
    Cli_Run_Result committed = run(alice, {"commit", "-ws_cl", "0", "-message", "merged"});
    ASSERT_EQ(committed.status, 0) << committed.out;
    EXPECT_EQ(bob_gets("both.txt"), "Alice's and Bob's\n");
    EXPECT_EQ(read_file(bob.workspace + "/other.txt"), "merged\n");
}

// =================================================================================================
// Fetched file versions
// =================================================================================================

TEST_F(Client_Plugin_Test, FileGetWritesOnlyInsideTheDataFolder) {
    start_with({{"docs/g.txt", "version 1\n"}});
    write_file(alice.workspace + "/docs/g.txt", "version 2\n");
    ASSERT_EQ(run(alice, {"commit", "-ws_cl", "0", "-message", "second"}).status, 0);
    open_alice();
    // The library names the copies after the branch that WORKSPACE_INFO told it.
    auto ping = [&] {
        size_t mark = probe->lines.size();
        EXPECT_EQ(error_of(ask("ping")), 0);
        EXPECT_FALSE(wait_prefix(mark, "N WORKSPACE_INFO").empty()) << session_log(client);
    };
    ping();

    std::string state = ask(tab({"state", "docs/g.txt"}));
    uint32_t asset_id = (uint32_t)number_after(state, "{");
    ASSERT_NE(asset_id, 0u) << state;
    std::string history = ask(tab({"history", "docs/g.txt"}));
    uint32_t first_cl = (uint32_t)number_after(history, " (");
    uint32_t first_revision = (uint32_t)number_after(history, " (" + std::to_string(first_cl) + ".");
    ASSERT_NE(first_cl, 0u) << history;
    std::string entry = std::to_string(first_cl) + ":" + std::to_string(first_revision) + ":" + std::to_string(asset_id);
    auto temp_path = [&] {
        size_t mark = probe->lines.size();
        probe->send(tab({"temp_path", "docs/g.txt", std::to_string(first_cl), std::to_string(first_revision), std::to_string(asset_id)}));
        std::string line = wait_prefix(mark, "TEMP ");
        return line.empty() ? line : line.substr(5);
    };

    // Where the library says the copy is, under ".vesk/".
    std::string got = ask(tab({"file_get", entry, "0:0:99999"}));
    EXPECT_EQ(error_of(got), 0) << session_log(client);
    EXPECT_TRUE(has(got, "got=1,0")) << got;
    std::string path = temp_path();
    EXPECT_EQ(path.rfind(alice.workspace + "/.vesk/", 0), 0u) << path;
    EXPECT_EQ(read_file(path), "version 1\n");

    // A folder of the plug-in's own inside ".vesk/" is made and used.
    std::string inside = alice.workspace + "/.vesk/editor-files/";
    start_probe(inside);
    ping();
    got = ask(tab({"file_get", entry}));
    EXPECT_EQ(error_of(got), 0);
    EXPECT_TRUE(has(got, "got=1")) << got;
    path = temp_path();
    EXPECT_EQ(path.rfind(inside, 0), 0u) << path;
    EXPECT_EQ(read_file(path), "version 1\n");

    // Anywhere else is refused and nothing is written there.
    for (const std::string &outside : {root + "/outside/", alice.workspace + "/.vesk/../docs/", alice.workspace + "/docs/"}) {
        start_probe(outside);
        ping();
        got = ask(tab({"file_get", entry}));
        EXPECT_EQ(error_of(got), 1) << outside;
        EXPECT_TRUE(has(got, "got=0")) << got;
        EXPECT_FALSE(std::filesystem::exists(temp_path())) << outside;
    }
    EXPECT_FALSE(std::filesystem::exists(root + "/outside"));
    EXPECT_EQ(list_files(alice.workspace + "/docs").size(), 1u);
}

// =================================================================================================
// Only the windowed client opens the channel
// =================================================================================================

TEST_F(Client_Plugin_Test, CommandLineOpensNoSharedMemory) {
    start_with({{"f.txt", "f\n"}});
    std::string workspace = alice.workspace + "/";
    char host_reads[64], plugin_reads[64];
    ASSERT_TRUE(vesk_plugin_ring_names(workspace.data(), (int64_t)workspace.size(), host_reads, plugin_reads));
    std::string host_object = std::string("/dev/shm") + host_reads;
    // A stand-in object: a run that opened the host end would unlink it and make its own.
    write_file(host_object, "marker");
    ASSERT_EQ(chmod(host_object.c_str(), 0600), 0);
    write_file(alice.workspace + "/f.txt", "f, changed\n");
    EXPECT_EQ(run(alice, {"changes"}).status, 0);
    EXPECT_EQ(run(alice, {"commit", "-ws_cl", "0", "-message", "cli"}).status, 0);
    EXPECT_EQ(run(alice, {"get", "-cl", "latest"}).status, 0);
    EXPECT_EQ(read_file(host_object), "marker");
    EXPECT_FALSE(std::filesystem::exists(std::string("/dev/shm") + plugin_reads));
    std::filesystem::remove(host_object);

    // The windowed session makes its end, and takes it away when it closes.
    client = open_session(alice, true);
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(std::filesystem::exists(host_object));
    vesk_client_destroy(client);
    client = nullptr;
    EXPECT_FALSE(std::filesystem::exists(host_object));
}

// =================================================================================================
// What one plug-in leaves never reaches the next
// =================================================================================================

// A hand-written plug-in leaves five requests unfinished, each announcing 16 MiB: they give way
// (the oldest first, each answered with `error`) instead of closing the channel, the rest go
// with their plug-in, and a fresh plug-in's PING is answered.
TEST_F(Client_Plugin_Test, UnfinishedMessagesGiveWayAndAFreshPlugInIsAnswered) {
    start_with({{"f.txt", "f\n"}});
    open_alice_session();
    size_t mark = log_size();

    std::string printed;
    EXPECT_EQ(run_raw_writer("stuck", printed), 0) << printed << session_log(client);
    EXPECT_EQ(printed, "answer 300 20 1 72\nanswer 301 20 1 72\nanswer 78 1 0 72\n");
    for (const char *id : {"300", "301"}) {
        EXPECT_EQ(log_lines(mark, "[WARN ]", std::string("Dropped unfinished plug-in message ") + id + " (3000 of 16777216 bytes received)").size(), 1u)
            << id;
    }
    // The others go with their plug-in.
    ASSERT_TRUE(run_until([&] { return log_lines(mark, "[WARN ]", "message 304").size() == 1; })) << read_file(log_path());
    for (const char *id : {"302", "303", "304"}) {
        EXPECT_EQ(log_lines(mark, "[WARN ]", std::string("Dropped unfinished plug-in message ") + id + " (3000 of 16777216 bytes received): the plug-in that sent it has gone").size(), 1u)
            << id;
    }
    EXPECT_EQ(client->plugin->incoming.count, 0);

    start_probe("");
    EXPECT_EQ(error_of(ask("ping")), 0);
    EXPECT_EQ(log_lines(mark, "[ERROR]").size(), 0u) << read_file(log_path());
}

// Plug-in A quits while the client still holds its request (id 1); plug-in B's request, also id 1,
// gets B's answer. Then a plug-in killed after the first chunks of a large request: the next one's
// first request is answered as its own.
TEST_F(Client_Plugin_Test, APlugInNeverGetsWhatWasMeantForTheOneBefore) {
    start_with({{"f.txt", "f\n"}});
    open_alice_session();
    size_t mark = log_size();

    start_probe("");
    probe->send(tab({"state", "f.txt"}));
    ASSERT_TRUE(run_until([&] { return queued_plugin_requests() == 1; })) << session_log(client);
    EXPECT_EQ(probe->stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(plugin_object()));

    start_probe("");
    probe->send(tab({"history", "f.txt"}));
    std::string answer = first_response(*probe);
    EXPECT_EQ(words(answer).size() > 2 ? words(answer)[1] + " " + words(answer)[2] : answer, "1 26") << answer << "\n" << session_log(client);
    EXPECT_TRUE(run_until([&] { return queued_plugin_requests() == 0; }));
    EXPECT_EQ(log_lines(mark, "[INFO ]", "Dropped the answer to plug-in request 1 of type 20: the plug-in that sent it has gone").size(), 1u)
        << read_file(log_path());
    EXPECT_EQ(probe->stop(), 0);

    // Killed with a large request half sent: its ring stays, and chunks of it wait in the client's.
    probe = launch_probe("", "/probe-errors.txt");
    ASSERT_EQ(probe->lines.at(0), "READY");
    const std::string long_path = "a/path/of/thirty/characters.txt";
    const std::string body_bytes = std::to_string(56 + 20000 * (8 + long_path.size()));
    probe->send(tab({"state_many", "20000", long_path}));
    ASSERT_TRUE(run_until([&] { return client->plugin->incoming.count == 1; })) << session_log(client);
    probe->kill_now();
    EXPECT_TRUE(std::filesystem::exists(plugin_object()));

    start_probe("");
    std::string pong = ask("ping");
    EXPECT_EQ(pong, "R 1 1 0 pid=" + std::to_string(getpid())) << session_log(client);
    EXPECT_EQ(first_response(*probe), pong);
    EXPECT_EQ(log_lines(mark, "[WARN ]", "(65231 of " + body_bytes + " bytes received): the plug-in that sent it has gone").size(), 1u)
        << read_file(log_path());
    EXPECT_EQ(log_lines(mark, "[ERROR]").size(), 0u) << read_file(log_path());
}

// Every request is answered in a form the library reads: one whose answer would pass the 16 MiB
// a message may hold is answered with `error`.
TEST_F(Client_Plugin_Test, ARequestWhoseAnswerWouldBeTooLargeIsAnsweredWithAnError) {
    start_with({{"f.txt", "f\n"}});
    open_alice();
    size_t mark = log_size();
    std::string answer = ask(tab({"state_many", "360000", "f.txt"}));
    EXPECT_EQ(answer, "R 1 20 1") << session_log(client);
    EXPECT_EQ(log_lines(mark, "[WARN ]", "Answered plug-in request 1 of type 20 with an error: its answer could not be sent").size(), 1u);
    EXPECT_EQ(error_of(ask("ping")), 0);
}

// No plug-in is no error: a plug-in that started before the client says once that it waits (over
// a hundred passes of its end), and its request is answered once the client is there; after a
// plug-in leaves with a request the client still holds, ten seconds (several of the client's
// retries) without a plug-in log no ERROR.
TEST_F(Client_Plugin_Test, AMissingPeerIsSaidOnceAndIsNoError) {
    start_with({{"f.txt", "f\n"}});
    probe = launch_probe("", "/probe-errors.txt");
    ASSERT_EQ(probe->lines.at(0), "READY");
    probe->send("ping");
    ASSERT_FALSE(wait_prefix(0, "SENT 1").empty());
    // The probe passes its end every few milliseconds meanwhile.
    auto waiting = [&] { return count_of(read_file(root + "/probe-errors.txt"), "The Vesk client has not opened this workspace"); };
    ASSERT_TRUE(vesk_test::wait_until([&] { return waiting() == 1; }, 30));
    // Each answer to "connected" comes from a pass of the probe's loop after the one that gave the
    // answer before, and every pass looks for the client's end.
    for (int pass = 0; pass < 100; pass++) {
        size_t from = probe->lines.size();
        probe->send("connected");
        ASSERT_EQ(wait_prefix(from, "CONNECTED "), "CONNECTED 0");
    }

    client = open_session(alice, true);
    ASSERT_NE(client, nullptr);
    std::string pong = wait_prefix(0, "R 1 ");
    EXPECT_EQ(error_of(pong), 0) << session_log(client);
    std::string probe_log = read_file(root + "/probe-errors.txt");
    EXPECT_EQ(waiting(), 1) << probe_log;
    EXPECT_EQ(count_of(probe_log, "Connected to write channel"), 1) << probe_log;
    EXPECT_EQ(count_of(probe_log, "[3]"), 0) << probe_log;

    ASSERT_TRUE(run_until([&] { return is_settled(client); })) << session_log(client);
    size_t mark = log_size();
    probe->send(tab({"state", "f.txt"}));
    ASSERT_TRUE(run_until([&] { return queued_plugin_requests() == 1; })) << session_log(client);
    EXPECT_EQ(probe->stop(), 0);
    // No later event tells that nothing was logged: the client runs for a time, longer on a loaded
    // machine so that it passes as often as on a quiet one.
    auto deadline = vesk_test::deadline_after(10);
    run_until([&] { return std::chrono::steady_clock::now() >= deadline; }, 20);
    EXPECT_LE(log_lines(mark, "[ERROR]").size(), 2u) << read_file(log_path());
    EXPECT_EQ(log_lines(mark, "[ERROR]").size(), 0u) << read_file(log_path());
    EXPECT_EQ(log_lines(mark, "[INFO ]", "The plug-in on channel").size(), 1u) << read_file(log_path());
}

// One plug-in per workspace: a second one is refused when it opens its end, while the first keeps
// its rings and gets its answers.
TEST_F(Client_Plugin_Test, ASecondPlugInIsRefusedAndTheFirstKeepsWorking) {
    start_with({{"f.txt", "f\n"}});
    open_alice();
    EXPECT_EQ(error_of(ask("ping")), 0);
    struct stat host_before, plugin_before;
    ASSERT_EQ(stat(host_object().c_str(), &host_before), 0);
    ASSERT_EQ(stat(plugin_object().c_str(), &plugin_before), 0);
    size_t mark = log_size();

    // The first one has a request under way while the second tries.
    size_t lines_before = probe->lines.size();
    probe->send(tab({"history", "f.txt"}));
    second = launch_probe("", "/second-errors.txt");
    EXPECT_EQ(second->lines.at(0), "REFUSED");
    EXPECT_EQ(second->stop(), 1);
    std::string second_log = read_file(root + "/second-errors.txt");
    EXPECT_EQ(count_of(second_log, "[3] Another plug-in is connected to the Vesk client of workspace " + alice.workspace + "/: only one plug-in per workspace at a time"), 1)
        << second_log;
    std::string history = wait_prefix(lines_before, "R ");
    EXPECT_TRUE(has(history, " 26 0 (")) << history << session_log(client);
    EXPECT_EQ(error_of(ask("ping")), 0);

    struct stat host_after, plugin_after;
    ASSERT_EQ(stat(host_object().c_str(), &host_after), 0);
    ASSERT_EQ(stat(plugin_object().c_str(), &plugin_after), 0);
    EXPECT_EQ(host_after.st_ino, host_before.st_ino);
    EXPECT_EQ(plugin_after.st_ino, plugin_before.st_ino);
    EXPECT_EQ(log_lines(mark, "[ERROR]").size(), 0u) << read_file(log_path());
    EXPECT_EQ(log_lines(mark, "[WARN ]").size(), 0u) << read_file(log_path());
}

// An object of another user on the name of the client's ring (made by root for a session run as
// nobody, who can neither use nor remove it): the session says plainly that the channel could not
// be opened and why, once, never that it was opened, and opens it once the name is free.
TEST_F(Client_Plugin_Test, AChannelNameHeldByAnotherUserIsReportedAndTakenOnceFree) {
    if (geteuid() != 0) GTEST_SKIP() << "acting as two users needs root";
    start_with({{"f.txt", "f\n"}});
    const uid_t nobody = 65534;
    // The session's user owns its workspace and app data folder and can reach them.
    for (const std::string &folder : {alice.workspace, alice.home}) {
        ASSERT_EQ(lchown(folder.c_str(), nobody, nobody), 0);
        for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
            ASSERT_EQ(lchown(entry.path().c_str(), nobody, nobody), 0) << entry.path();
    }
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    // The ring's name as the session names it: with its user's id.
    std::string name = host_object().substr(strlen("/dev/shm"));
    size_t uid_at = name.find("_0_");
    ASSERT_NE(uid_at, std::string::npos) << name;
    name.replace(uid_at, 3, "_" + std::to_string(nobody) + "_");
    shm_unlink(name.c_str());
    int squatter = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(squatter, 0);
    close(squatter);

    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        close(go[1]);
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(90);
        setenv("HOME", alice.home.c_str(), 1);
        vesk_app_init_preferences(app, "Vesk-Vcs");
        vesk_app_load_login_db(app);
        Vesk_Client *session = vesk_client_create_from_workspace(app, alice.workspace + "/", true, true, Vesk_Logger_Output::MEMORY,
                                                                 nullptr, false, true);
        if (!session || !vesk_client_open_plugin(session)) _exit(91);
        auto lines = [&](Vesk_Log_Level level, const std::string &text) {
            int n = 0;
            auto *ring = session->logger_data.memory_buffer;
            for (int64_t i = 0; i < ring->count; i++) {
                const Vesk_Log_Entry *entry = circular_buffer_get(*ring, i);
                n += entry->level == level && has(entry->msg, text) ? 1 : 0;
            }
            return n;
        };
        const std::string refused = "Could not open the plug-in channel " + name + " of workspace " + alice.workspace +
                                    "/: Unable to create '" + name + "': an object of another user holds the name";
        if (lines(Vesk_Log_Level::ERROR, refused) != 1) _exit(92);
        if (lines(Vesk_Log_Level::INFO, "Opened the plug-in channel") != 0) _exit(93);
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(94);
        // Tried again while the session runs: made once the name is free.
        std::string object = "/dev/shm" + name;
        struct stat made;
        bool opened = vesk_test::wait_until([&] {
            bool exit = false;
            vesk_tick_set_budget(vesk_app_clock_now(), 0.01);
            vesk_client_update(session, 0.016f, exit);
            return stat(object.c_str(), &made) == 0 && made.st_uid == nobody;
        }, 30, 5);
        if (!opened) _exit(95);
        if (lines(Vesk_Log_Level::INFO, "Opened the plug-in channel " + name) != 1) _exit(96);
        if (lines(Vesk_Log_Level::ERROR, "Could not open the plug-in channel") != 1) _exit(97);
        // A plug-in of that user reaches the client.
        Vesk_Plugin *editor = vesk_plugin_c_init((alice.workspace + "/").c_str(), nullptr, [](int64_t size) { return malloc((size_t)size); },
                                                 free, [](void *p, int64_t size, int64_t) { return realloc(p, (size_t)size); },
                                                 [](Vesk_Plugin_String, Vesk_Plugin_Log_Level) {}, nullptr, nullptr);
        if (!editor || !vesk_plugin_c_is_connected(editor)) _exit(98);
        vesk_plugin_c_deinit(editor);
        vesk_client_destroy(session);
        _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    char byte = 0;
    pollfd wait_ready = {ready[0], POLLIN, 0};
    bool is_ready = poll(&wait_ready, 1, vesk_test::scaled_milliseconds(60000)) == 1 && read(ready[0], &byte, 1) == 1;
    EXPECT_EQ(shm_unlink(name.c_str()), 0);
    if (is_ready) EXPECT_EQ(write(go[1], &byte, 1), 1);
    close(ready[0]);
    close(go[1]);
    int status = -1;
    if (!vesk_test::wait_until([&] { return waitpid(child, &status, WNOHANG) == child; }, 60)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "90 setuid, 91 open, 92 no plain refusal, 93 said opened, 94 pipe, 95 never made, "
                                         "96 not said opened, 97 said more than once, 98 no plug-in reached it";
    EXPECT_NE(access(("/dev/shm" + name).c_str(), F_OK), 0);
}

// Run as root, the client can remove another user's object that holds the name of its ring: it
// does, and says so in one line naming the object and its owner.
TEST_F(Client_Plugin_Test, RootRemovesAnotherUsersObjectOnTheChannelNameAndSaysSo) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can remove another user's object";
    start_with({{"f.txt", "f\n"}});
    const uid_t nobody = 65534;
    std::string object = host_object();
    std::string name = object.substr(strlen("/dev/shm"));
    shm_unlink(name.c_str());
    int squatter = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(squatter, 0);
    ASSERT_EQ(fchown(squatter, nobody, nobody), 0);
    close(squatter);

    open_alice();
    // The session's log starts with it.
    std::vector<std::string> said = log_lines(0, "[WARN ]", "Removed '" + name + "', an object of user 65534 ");
    EXPECT_EQ(said.size(), 1u) << read_file(log_path());
    EXPECT_EQ(log_lines(0, "[WARN ]", "Removed '").size(), 1u) << read_file(log_path());
    struct stat made;
    ASSERT_EQ(stat(object.c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, 0u);
    EXPECT_EQ(made.st_mode & 07777, 0600u);
    EXPECT_EQ(error_of(ask("ping")), 0);
}

// =================================================================================================
// A plug-in that reads nothing
// =================================================================================================

// A plug-in that sends requests and never reads its ring, or whose ring is gone: the answers
// waiting for it stay within the bounds in count and bytes, and one WARN says how many were given
// up once its session ends. The next plug-in is answered.
TEST_F(Client_Plugin_Test, AnswersThatAPlugInNeverReadsStayBoundedAndAreCountedOnce) {
    start_with({{"f.txt", "f\n"}});
    open_alice_session();
    struct Case {
        const char *what;
        int requests;
        int paths;  // empty paths per request: 48 bytes of answer each
        bool ring_gone;
    };
    // Answers of 40,000 files (1.9 MB) pass the bound in bytes after 35; answers of no file fill
    // the plug-in's ring (about 2,200 of them), then pass the bound in count.
    const Case cases[] = {
        {"large answers", 60, 40000, false},
        {"many small answers", 4000, 0, false},
        {"large answers to a plug-in whose ring is gone", 60, 40000, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t mark = log_size();
        std::string out = root + "/flood.txt";
        std::vector<std::string> args = {"flood", std::to_string(c.requests), std::to_string(c.paths)};
        if (c.ring_gone) args.push_back("gone");
        pid_t writer = start_raw_writer(args, out);
        ASSERT_GT(writer, 0);
        int64_t most_bytes = 0, most_count = 0;
        bool answered = run_until([&] {
            const Vesk_Plugin_Data_List &waiting = client->plugin->outgoing;
            int64_t bytes = 0;
            for (int64_t i = 0; i < waiting.count; i++) bytes += waiting.items[i].count;
            if (bytes > most_bytes) most_bytes = bytes;
            if (waiting.count > most_count) most_count = waiting.count;
            return has(read_file(out), "flooded\n") && queued_plugin_requests() == 0 &&
                   log_lines(mark, "[INFO ]", "Queueing Plugin Request: {type: 20").size() == (size_t)c.requests;
        });
        EXPECT_TRUE(answered) << read_file(out) << session_log(client);
        EXPECT_LE(most_bytes, VESK_PLUGIN_MAX_OUTGOING_BYTES);
        EXPECT_LE(most_count, VESK_PLUGIN_MAX_OUTGOING_COUNT);
        EXPECT_EQ(log_lines(mark, "[WARN ]").size(), 0u) << "said before the plug-in's session ended";

        ASSERT_EQ(kill(writer, SIGTERM), 0);
        int status = -1;
        if (!vesk_test::wait_until([&] { return waitpid(writer, &status, WNOHANG) == writer; }, 30)) {
            kill(writer, SIGKILL);
            waitpid(writer, &status, 0);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // The next plug-in ends the session of the one that read nothing, if its going has not.
        start_probe("");
        EXPECT_EQ(error_of(ask("ping")), 0);
        std::vector<std::string> said = log_lines(mark, "[WARN ]", "plug-in messages waiting to be sent");
        ASSERT_EQ(said.size(), 1u) << read_file(log_path());
        EXPECT_GT(number_after(said[0], "Gave up "), 0u) << said[0];
        EXPECT_LE(number_after(said[0], "Gave up "), (uint64_t)c.requests) << said[0];
        EXPECT_EQ(log_lines(mark, "[ERROR]").size(), 0u) << read_file(log_path());
        EXPECT_EQ(probe->stop(), 0);
        probe.reset();
    }
}

// =================================================================================================
// Ring headers written over
// =================================================================================================

namespace {

// Writes `bytes` at `offset` of the shared-memory object at `path`, as a stray writer would.
void write_over(const std::string &path, off_t offset, const std::vector<uint8_t> &bytes) {
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), (ssize_t)bytes.size());
    close(fd);
}

ino_t inode_of(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

}  // namespace

// Each field of the header of the client's ring written over in turn: the client makes a new
// private ring under the name with one ERROR, and a plug-in started afterwards is answered.
TEST_F(Client_Plugin_Test, ADamagedHeaderOfTheClientsRingIsMadeAnewAndAFreshPlugInIsAnswered) {
    start_with({{"f.txt", "f\n"}});
    open_alice_session();
    struct Damage {
        const char *what;
        off_t offset;
        std::vector<uint8_t> bytes;
    };
    const Damage damages[] = {
        {"magic zeroed", 0, {0, 0, 0, 0}},
        {"version", 4, {2, 0, 0, 0}},
        {"offset of the data", 24, {128, 0, 0, 0}},
        {"size of the object", 32, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"size of the data", 40, {0, 0, 16, 0, 0, 0, 0, 0}},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.what);
        size_t mark = log_size();
        ino_t before = inode_of(host_object());
        ASSERT_NE(before, 0u);
        write_over(host_object(), d.offset, d.bytes);
        ASSERT_TRUE(run_until([&] {
            ino_t now = inode_of(host_object());
            return now != 0 && now != before;
        })) << read_file(log_path());
        struct stat made;
        ASSERT_EQ(stat(host_object().c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, 0600u);
        std::vector<std::string> errors = log_lines(mark, "[ERROR]");
        ASSERT_EQ(errors.size(), 1u) << read_file(log_path());
        EXPECT_TRUE(has(errors[0], "The plug-in channel " + host_object().substr(strlen("/dev/shm")) + " was damaged, so it is made anew"))
            << errors[0];

        start_probe("");
        EXPECT_EQ(error_of(ask("ping")), 0) << session_log(client);
        EXPECT_EQ(probe->stop(), 0);
        probe.reset();
        EXPECT_EQ(log_lines(mark, "[ERROR]").size(), 1u) << read_file(log_path());
    }
}

// The ring a plug-in writes to has its header written over while the client is not passing: the
// plug-in reports not connected at once and says why once; when the client has made its ring anew
// the plug-in is answered again.
TEST_F(Client_Plugin_Test, APlugInFindingTheClientsRingDamagedSaysSoAndIsNotConnected) {
    start_with({{"f.txt", "f\n"}});
    open_alice();
    EXPECT_EQ(error_of(ask("ping")), 0);
    size_t mark = log_size();
    const std::string probe_log = root + "/probe-errors.txt";
    size_t probe_mark = read_file(probe_log).size();
    auto probe_says = [&](const std::string &text) { return count_of(read_file(probe_log).substr(probe_mark), text); };
    // Only the probe runs meanwhile.
    auto probe_line = [&](size_t from, const std::string &prefix) {
        std::string found;
        vesk_test::wait_until([&] {
            probe->read_available();
            for (size_t i = from; i < probe->lines.size(); i++)
                if (probe->lines[i].rfind(prefix, 0) == 0) found = probe->lines[i];
            return !found.empty();
        }, 30);
        return found;
    };

    write_over(host_object(), 0, {0, 0, 0, 0});
    size_t at = probe->lines.size();
    probe->send("connected");
    EXPECT_EQ(probe_line(at, "CONNECTED "), "CONNECTED 0");
    EXPECT_TRUE(vesk_test::wait_until([&] { return probe_says("[3] Cannot write to the Vesk client on channel") == 1; }, 30))
        << read_file(probe_log);

    // The client makes its ring anew; the plug-in attaches to it.
    ASSERT_TRUE(run_until([&] { return log_lines(mark, "[ERROR]", "was damaged, so it is made anew").size() == 1; })) << read_file(log_path());
    EXPECT_EQ(error_of(ask("ping")), 0) << session_log(client);
    at = probe->lines.size();
    probe->send("connected");
    EXPECT_EQ(probe_line(at, "CONNECTED "), "CONNECTED 1");
    EXPECT_EQ(probe_says("[3]"), 1) << read_file(probe_log);
    EXPECT_EQ(log_lines(mark, "[ERROR]").size(), 1u) << read_file(log_path());
}

// The header of the plug-in's own ring written over: the plug-in makes it anew with one ERROR and
// answers with `error` the request the client had not read yet (the client drops it with the old
// session); the next request is answered. The same before a client has come: the client that
// comes attaches and answers.
TEST_F(Client_Plugin_Test, APlugInWhoseRingIsDamagedMakesItAnewAndIsAnsweredAgain) {
    start_with({{"f.txt", "f\n"}});
    open_alice();
    EXPECT_EQ(error_of(ask("ping")), 0);
    const std::string probe_log = root + "/probe-errors.txt";
    auto damage_said = [&] { return count_of(read_file(probe_log), "was damaged, so it is made anew"); };

    // The request lies unread in the client's ring, which is not passed meanwhile.
    size_t at = probe->lines.size();
    probe->send(tab({"history", "f.txt"}));
    auto client_ring_holds_unread = [&] {
        int fd = open(host_object().c_str(), O_RDONLY);
        int64_t cursors[2] = {0, 0};
        bool read = fd >= 0 && pread(fd, &cursors[0], 8, 128) == 8 && pread(fd, &cursors[1], 8, 192) == 8;
        if (fd >= 0) close(fd);
        return read && cursors[0] != cursors[1];
    };
    ASSERT_TRUE(vesk_test::wait_until(client_ring_holds_unread, 30));
    write_over(plugin_object(), 0, {0, 0, 0, 0});
    // Only the probe runs meanwhile.
    std::string sent, answer;
    ASSERT_TRUE(vesk_test::wait_until([&] {
        probe->read_available();
        for (size_t i = at; i < probe->lines.size(); i++) {
            if (probe->lines[i].rfind("SENT ", 0) == 0) sent = probe->lines[i].substr(5);
            if (!sent.empty() && probe->lines[i].rfind("R " + sent + " ", 0) == 0) answer = probe->lines[i];
        }
        return !answer.empty();
    }, 30)) << read_file(probe_log);
    EXPECT_EQ(answer, "R " + sent + " 26 1");
    EXPECT_EQ(damage_said(), 1) << read_file(probe_log);

    EXPECT_EQ(error_of(ask("ping")), 0) << session_log(client);
    int answers = 0;
    for (const std::string &line : probe->lines) answers += line.rfind("R " + sent + " ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(answers, 1);

    // Damaged while no client is there: the next client attaches to the new ring and answers.
    vesk_client_destroy(client);
    client = nullptr;
    write_over(plugin_object(), 4, {7, 0, 0, 0});
    ASSERT_TRUE(vesk_test::wait_until([&] { return damage_said() == 2; }, 30)) << read_file(probe_log);
    open_alice_session();
    EXPECT_EQ(error_of(ask("ping")), 0) << session_log(client);
    // The session's log starts with it.
    EXPECT_EQ(log_lines(0, "[ERROR]").size(), 0u) << read_file(log_path());
    EXPECT_EQ(count_of(read_file(probe_log), "[3]"), 2) << read_file(probe_log);
}

}  // namespace
