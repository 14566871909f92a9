// The fixture of the black-box tests of the command line against a real server: the real `vesk`
// executable run as a user would, each user with an app data folder and a workspace folder of
// their own, passwords typed on a pseudo-terminal once its echo is off, a `vesk server` with the
// test build's key pair on a free loopback port, stopped with SIGTERM when the test ends. Every
// run must answer all its prompts and print no failure report (a sanitizer's, a failed
// assertion's). Also the snapshots of folders that tell what a run changed.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Assert_Test_Helpers.h"
#include "Server_Test_Helpers.h"
#include "Test_Cli.h"
#include "Test_Files.h"
#include "workspace/Vesk_Workspace_Write.h"

namespace cli_test {

using namespace server_test;
using vesk_test::Cli_Answer;
using vesk_test::Cli_Run_Result;
using vesk_test::list_files;

inline constexpr const char *PASSWORD_PROMPT = "Password (min 8 characters):";
inline constexpr const char *CONFIRM_PROMPT = "Confirm Password:";

// One person at one machine: an e-mail, a password, an app data folder and a workspace folder.
struct Cli_User {
    std::string email;
    std::string password;
    std::string home;
    std::string workspace;  // without the final '/'
};

// `size` bytes that do not compress, the same for the same seed.
inline std::string noise(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (char &c : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = (char)(x >> 24);
    }
    return bytes;
}

class Cli_Server_Fixture : public Server_Fixture {
  protected:
    Cli_User alice, bob, carol;

    void SetUp() override {
        Server_Fixture::SetUp();
        put_key_and_certificate();
        alice = {"alice@example.com", "alice-secret", root + "/alice-home", root + "/alice-ws"};
        bob = {"bob@example.com", "bob-secret-1", root + "/bob-home", root + "/bob-ws"};
        carol = {"carol@example.com", "carol-secret", root + "/carol-home", root + "/carol-ws"};
        for (const Cli_User *user : {&alice, &bob, &carol}) {
            fs::create_directories(user->home);
            fs::create_directories(user->workspace);
        }
    }

    std::string host() const { return "127.0.0.1:" + port; }

    // A run that must succeed; its output.
    std::string ok(const Cli_User &user, const std::vector<std::string> &args) {
        Cli_Run_Result r = run(user, args);
        EXPECT_EQ(r.status, 0) << args[0] << ":\n" << r.out;
        return r.out;
    }

    // The server, Alice its administrator, Bob added by her as a normal user, each with a
    // workspace on the server's first project and branch.
    void two_workspaces() {
        start_server();
        init(alice);
        ok(alice, {"user-add", "-email", bob.email});
        init(bob);
    }

    // A get that downloads for a while: small old files under big/ (changelist 1) and large new
    // bytes for them (changelist 2), both committed by Alice; Bob, added by her, on changelist 1.
    static constexpr uint32_t LONG_GET_PARTS = 16;
    static std::string long_get_part(uint32_t i) { return "big/part" + std::to_string(i) + ".bin"; }
    static std::string long_get_old(uint32_t i) { return noise(1000, i); }
    static std::string long_get_new(uint32_t i) { return noise(2 << 20, 100 + i); }
    void prepare_long_get() {
        init(alice);
        for (uint32_t i = 0; i < LONG_GET_PARTS; i++) write_file(alice.workspace + "/" + long_get_part(i), long_get_old(i));
        ASSERT_EQ(run(alice, {"commit", "-ws_cl", "0", "-message", "old"}).status, 0);
        for (uint32_t i = 0; i < LONG_GET_PARTS; i++) write_file(alice.workspace + "/" + long_get_part(i), long_get_new(i));
        ASSERT_EQ(run(alice, {"commit", "-ws_cl", "0", "-message", "new"}).status, 0);
        ASSERT_EQ(run(alice, {"user-add", "-email", bob.email}).status, 0);
        init(bob);
        ASSERT_EQ(run(bob, {"get", "-cl", "1"}).status, 0);
    }
    // After a get cut off: every file of Bob's holds its old bytes or its complete new ones.
    void expect_long_get_old_or_new() {
        for (uint32_t i = 0; i < LONG_GET_PARTS; i++) {
            std::string bytes = read_file(bob.workspace + "/" + long_get_part(i));
            EXPECT_TRUE(bytes == long_get_old(i) || bytes == long_get_new(i)) << long_get_part(i);
        }
    }
    void expect_long_get_new() {
        for (uint32_t i = 0; i < LONG_GET_PARTS; i++)
            EXPECT_EQ(read_file(bob.workspace + "/" + long_get_part(i)), long_get_new(i)) << long_get_part(i);
    }

    // The server, with the test build's key pair in its folder.
    Vesk_Process_Under_Test &start_server() { return start_listening({"-allow_non_empty_path", "yes"}); }

    // A run of `vesk` by `user` in `cwd` (their workspace when empty), with the answers typed.
    Cli_Run_Result run(const Cli_User &user, const std::vector<std::string> &args,
                       const std::vector<Cli_Answer> &answers = {}, const std::string &cwd = "") {
        vesk_test::Cli_Run_Options options;
        if (auto it = unprivileged.find(user.workspace); it != unprivileged.end()) options.uid = it->second;
        options.home = user.home;
        options.cwd = cwd.empty() ? user.workspace : cwd;
        options.answers = answers;
        Cli_Run_Result r = vesk_test::run_cli(args, options);
        EXPECT_TRUE(r.answered_all) << r.out;
        EXPECT_NO_FAILURE_REPORT(r.out);
        return r;
    }

    // The answers of a user whose password the server does not know yet: it is set now.
    std::vector<Cli_Answer> new_password(const Cli_User &user) {
        return {{PASSWORD_PROMPT, user.password + "\n", {}}, {CONFIRM_PROMPT, user.password + "\n", {}}};
    }
    std::vector<Cli_Answer> password(const Cli_User &user) { return {{PASSWORD_PROMPT, user.password + "\n", {}}}; }

    // init of the user's workspace on the test's server, by a user who logs in for the first time.
    void init(const Cli_User &user) {
        Cli_Run_Result r = run(user, {"init", "-email", user.email, "-host", host()}, new_password(user));
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("Workspace created on " + user.workspace + "/ with connection settings " + user.email +
                             "|" + host()),
                  std::string::npos)
            << r.out;
    }

    // The user's runs give up root, so that file permissions hold for them as for a person; their
    // folders become theirs. Nothing when the tests do not run as root.
    std::map<std::string, int> unprivileged;  // workspace folder -> the user id its runs take
    void as_unprivileged(const Cli_User &user) {
        if (geteuid() != 0) return;
        unprivileged[user.workspace] = 65534;
        chmod(root.c_str(), 0711);  // the scratch folder is passed through
        for (const std::string &path : {user.home, user.workspace}) {
            chown(path.c_str(), 65534, 65534);
            for (const auto &entry : fs::recursive_directory_iterator(path))
                lchown(entry.path().c_str(), 65534, 65534);
        }
    }

    std::string login_db(const Cli_User &user) const { return user.home + "/Vesk-Vcs/vesk_login.db"; }

    // The revisions the server keeps of changelist `cl_id` of the first project.
    std::vector<std::string> server_revisions(uint32_t cl_id) const {
        std::vector<std::string> revisions;
        fs::path cl_folder = fs::path(folder) / "1" / "cls" / "000" / std::to_string(cl_id);
        if (!fs::exists(cl_folder)) return revisions;
        for (const auto &entry : fs::directory_iterator(cl_folder))
            if (entry.is_directory()) revisions.push_back(entry.path().filename().string());
        return revisions;
    }

    // Every revision the server keeps, of every changelist of the first project.
    size_t server_revision_count() const {
        size_t count = 0;
        fs::path cls = fs::path(folder) / "1" / "cls";
        if (!fs::exists(cls)) return 0;
        for (const auto &group : fs::directory_iterator(cls))
            if (group.is_directory())
                for (const auto &cl : fs::directory_iterator(group.path()))
                    if (cl.is_directory())
                        for (const auto &revision : fs::directory_iterator(cl.path())) count += revision.is_directory();
        return count;
    }

    // Runs `args` as `user` while a watcher polls `signal` (every `poll_milliseconds`) and, once it
    // holds, does `act` (which says whether it acted). False when the run ended first or `act` did
    // nothing.
    bool run_acting_at(const Cli_User &user, const std::vector<std::string> &args, const std::function<bool()> &signal,
                       const std::function<bool()> &act, Cli_Run_Result &r, int poll_milliseconds = 5) {
        std::atomic<bool> run_over = false, acted = false;
        std::thread watcher([&] {
            bool seen = vesk_test::wait_until([&] { return run_over || signal(); }, 300, poll_milliseconds);
            if (seen && !run_over && act()) acted = true;
        });
        r = run(user, args);
        run_over = true;
        watcher.join();
        return acted;
    }

    // Runs `args` as `user` and does `act` to `server` as soon as its log shows `line` after this
    // point. False when the run ended before the line appeared.
    bool run_acting_at_server_line(Vesk_Process_Under_Test &server, const std::string &line,
                                   const std::function<void()> &act, const Cli_User &user,
                                   const std::vector<std::string> &args, Cli_Run_Result &r) {
        const size_t logged_before = server.output().size();
        return run_acting_at(
            user, args, [&] { return server.output().find(line, logged_before) != std::string::npos; },
            [&] {
                act();
                return true;
            },
            r);
    }

    // Runs `args` as `user`; the moment `server` logs `line` after this point, the run is stopped
    // (SIGSTOP), `meanwhile` is done, and the run goes on (SIGCONT). False when the run ended first.
    bool run_paused_at_server_line(Vesk_Process_Under_Test &server, const std::string &line, const Cli_User &user,
                                   const std::vector<std::string> &args, const std::function<void()> &meanwhile,
                                   Cli_Run_Result &r) {
        std::atomic<pid_t> pid = 0;
        std::atomic<bool> run_over = false, paused = false;
        const size_t logged_before = server.output().size();
        std::thread watcher([&] {
            bool seen = vesk_test::wait_until(
                [&] { return run_over || server.output().find(line, logged_before) != std::string::npos; }, 120, 2);
            if (!seen || run_over || pid == 0) return;
            kill(pid, SIGSTOP);
            meanwhile();
            kill(pid, SIGCONT);
            paused = true;
        });
        vesk_test::Cli_Run_Options options;
        if (auto it = unprivileged.find(user.workspace); it != unprivileged.end()) options.uid = it->second;
        options.home = user.home;
        options.cwd = user.workspace;
        options.started = [&](pid_t started) { pid = started; };
        r = vesk_test::run_cli(args, options);
        run_over = true;
        watcher.join();
        EXPECT_NO_FAILURE_REPORT(r.out);
        return paused;
    }

    // Runs `args` as `user` and kills the run (SIGKILL) the moment its output shows `line`.
    Cli_Run_Result run_killed_at_line(const Cli_User &user, const std::vector<std::string> &args, const std::string &line) {
        std::atomic<pid_t> pid = 0;
        vesk_test::Cli_Run_Options options;
        if (auto it = unprivileged.find(user.workspace); it != unprivileged.end()) options.uid = it->second;
        options.home = user.home;
        options.cwd = user.workspace;
        options.started = [&](pid_t started) { pid = started; };
        options.answers = {{line, "", [&] { kill(pid, SIGKILL); }, true}};
        Cli_Run_Result r = vesk_test::run_cli(args, options);
        EXPECT_TRUE(r.answered_all) << "the run never printed " << line << ":\n" << r.out;
        EXPECT_NO_FAILURE_REPORT(r.out);
        return r;
    }

    // The same, stopping `server` (SIGTERM, exit status 0).
    bool run_stopping_server_at(Vesk_Process_Under_Test &server, const std::string &line, const Cli_User &user,
                                const std::vector<std::string> &args, Cli_Run_Result &r) {
        return run_acting_at_server_line(server, line, [&] { stop(server); }, user, args, r);
    }
};

inline bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Every file below a folder with its bytes; the files a run may touch without changing anything
// are left out: logs, the lock held while a process runs, and the workspace's cache of file-system
// facts (ws_files.db), which a run refreshes when a file was hashed too soon after it was written.
using Snapshot = std::map<std::string, std::string>;

inline bool is_run_bookkeeping(const std::string &relative) {
    std::string name = relative.substr(relative.rfind('/') + 1);
    return name.ends_with(".log") || name.ends_with(".lock") || name == "ws_files.db" || relative.starts_with("logs/") ||
           relative.find("/logs/") != std::string::npos;
}

inline Snapshot snapshot(const std::string &folder) {
    Snapshot files;
    for (const std::string &relative : list_files(folder))
        if (!is_run_bookkeeping(relative)) files[relative] = read_file(folder + "/" + relative);
    return files;
}

// The user's own files of a workspace, without its records in ".vesk/".
inline Snapshot user_files(const std::string &workspace) {
    Snapshot files = snapshot(workspace);
    std::erase_if(files, [](const auto &file) { return file.first.starts_with(".vesk/"); });
    return files;
}

// The names of the files that differ between two snapshots, for a failure message.
inline std::string differences(const Snapshot &before, const Snapshot &after) {
    std::string out;
    for (const auto &[name, bytes] : before) {
        auto it = after.find(name);
        if (it == after.end()) out += "  removed " + name + "\n";
        else if (it->second != bytes) out += "  changed " + name + "\n";
    }
    for (const auto &[name, bytes] : after)
        if (!before.count(name)) out += "  added " + name + "\n";
    return out;
}

// A temporary file of the client's own is left somewhere below the folder.
inline bool has_temporary_file(const std::string &root) {
    for (const std::string &relative : list_files(root))
        if (vesk_ws_is_temporary_name(fs::path(relative).filename().string())) return true;
    return false;
}

}  // namespace cli_test
