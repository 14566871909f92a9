// Black-box tests of the command line on a bad day: a password reset, a full server disk, a
// banned address, typed-ahead passwords, a commit overtaken by another, a file that became a
// folder, two addresses of one server. Each run's exit status and message must say what happened:
// 0 only for work done, 1 with one sentence naming what and why and what to do. The real `vesk`
// against a real server; the fixture is in Cli_Server_Helpers.h. The full disk is a small tmpfs and
// the banned address a network of the server's own, each in a namespace that only the server and
// the runs that talk to it enter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Cli_Server_Helpers.h"

namespace {

using namespace cli_test;

// The sentence part of a refusal for a full server disk.
constexpr const char *DISK_FULL = "the server could not write to its disk, most likely because the disk is full";

// How many times `part` occurs in `text`.
size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
    return n;
}

// Whether this machine lets the test make the namespaces `args` asks for (root, or unprivileged
// user namespaces).
bool can_unshare(const std::vector<std::string> &args) {
    std::string command = "unshare";
    for (const std::string &arg : args) command += " " + arg;
    return std::system((command + " true >/dev/null 2>&1").c_str()) == 0;
}

class Cli_Bad_Day_Test : public Cli_Server_Fixture {
  protected:
    // A run that must fail with status 1; its output.
    std::string fails(const Cli_User &user, const std::vector<std::string> &args,
                      const std::vector<Cli_Answer> &answers = {}) {
        Cli_Run_Result r = run(user, args, answers);
        EXPECT_EQ(r.status, 1) << args[0] << ":\n" << r.out;
        return r.out;
    }

    // A run with every option of the runner at hand.
    Cli_Run_Result run_with(const Cli_User &user, const std::vector<std::string> &args,
                            vesk_test::Cli_Run_Options options) {
        options.home = user.home;
        if (options.cwd.empty()) options.cwd = user.workspace;
        Cli_Run_Result r = vesk_test::run_cli(args, options);
        EXPECT_NO_FAILURE_REPORT(r.out);
        return r;
    }

};

}  // namespace

// ---- A get that asks for a new password ----

// The password reset makes the get's login ask for a new password: the get waits for that login
// and then gets, instead of giving up before it and ending with status 0.
TEST_F(Cli_Bad_Day_Test, AGetAfterAPasswordResetLogsInAndThenGets) {
    two_workspaces();
    write_file(alice.workspace + "/readme.txt", "hello");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "first"});
    ok(alice, {"user-reset-password", "bob"});

    bob.password = "bob-new-secret";
    Cli_Run_Result r = run(bob, {"get", "-cl", "latest"}, new_password(bob));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Get 1 succeeded, Current changelist 1.")) << r.out;
    EXPECT_FALSE(has(r.out, "not connected")) << r.out;
    EXPECT_EQ(read_file(bob.workspace + "/readme.txt"), "hello");
    EXPECT_TRUE(has(ok(bob, {"changes"}), "Current Changelist: 1 (Head: 1)"));
}

// A reset that names a user who does not exist resets the others and still fails the run: not
// everything asked for was done.
TEST_F(Cli_Bad_Day_Test, AResetOfAUserWhoDoesNotExistFailsTheRunAndResetsTheOthers) {
    two_workspaces();
    std::string out = fails(alice, {"user-reset-password", "bob", "nobody"});
    EXPECT_TRUE(has(out, "There is no user with username or email nobody, ignoring")) << out;
    EXPECT_TRUE(has(out, "Not every password was reset: 1 of the users given do not exist")) << out;
    // Bob's was reset: his next run asks him for a new one.
    bob.password = "bob-new-secret";
    Cli_Run_Result r = run(bob, {"changes"}, new_password(bob));
    EXPECT_EQ(r.status, 0) << r.out;
}

// ---- The password prompt ----

// Echo goes off, and what was typed ahead is dropped, before the prompt shows: a password typed
// (or pasted) the moment the prompt appears is never shown, and text typed before it is never
// taken for the password.
TEST_F(Cli_Bad_Day_Test, APasswordTypedTheMomentThePromptShowsIsNeverEchoedAndTypedAheadTextIsDropped) {
    two_workspaces();
    ok(alice, {"user-reset-password", "bob"});
    bob.password = "bob-pasted-secret";
    vesk_test::Cli_Run_Options options;
    options.typed_ahead = "typed-too-early\n";
    options.answers = {{PASSWORD_PROMPT, bob.password + "\n", {}, true}, {CONFIRM_PROMPT, bob.password + "\n", {}, true}};
    options.seconds = 60;
    Cli_Run_Result r = run_with(bob, {"changes"}, options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.answered_all) << r.out;
    EXPECT_FALSE(has(r.out, bob.password)) << r.out;
    EXPECT_FALSE(has(r.out, "Passwords don't match")) << r.out;
    EXPECT_TRUE(has(r.out, std::string(PASSWORD_PROMPT) + "\n" + CONFIRM_PROMPT + "\n")) << r.out;
    // The password set is the one typed after the prompts: the saved login works, and a password
    // login with it too.
    ok(bob, {"changes"});
    fs::remove(login_db(bob));
    EXPECT_EQ(run(bob, {"changes"}, password(bob)).status, 0);
}

// ---- A commit overtaken by another ----

// Alice commits a change to the file Bob is committing while his commit uploads: the server
// refuses Bob's commit, and he reads once what happened and what to do, not the error code alone.
TEST_F(Cli_Bad_Day_Test, ACommitTheServerRefusesSaysOnceWhatHappenedAndWhatToDo) {
    start_listening({"-allow_non_empty_path", "yes", "-log_level", "debug"});
    Vesk_Process_Under_Test &server = *processes.back();
    init(alice);
    ok(alice, {"user-add", "-email", bob.email});
    init(bob);
    write_file(alice.workspace + "/readme.txt", "one\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "first"});
    ok(bob, {"get", "-cl", "latest"});

    write_file(bob.workspace + "/readme.txt", "one\nbob\n");
    for (uint32_t i = 0; i < 4; i++) write_file(bob.workspace + "/big" + std::to_string(i) + ".bin", noise(1 << 20, i));
    write_file(alice.workspace + "/readme.txt", "one\nalice\n");
    // Bob's run stands still once the server stored his first file; Alice commits meanwhile.
    Cli_Run_Result r;
    std::string alice_out;
    int alice_status = -1;
    run_paused_at_server_line(server, "Finished uploading ", bob, {"commit", "-ws_cl", "0", "-message", "bob's line"}, [&] {
        Cli_Run_Result a = run(alice, {"commit", "-ws_cl", "0", "-message", "alice's line"});
        alice_out = a.out;
        alice_status = a.status;
    }, r);
    ASSERT_EQ(alice_status, 0) << "Alice's commit did not run while Bob's uploaded:\n" << alice_out << "\n" << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
    // Refused by the server, or caught by the client once it synced what the server had: either way
    // one sentence naming the file and the way on.
    const std::string refused =
        "The commit failed: another commit changed some of its files after this workspace got them. Get the latest "
        "changelist (vesk get -cl latest), resolve any conflict it reports, then commit again. "
        "[COMMIT_NEEDS_TO_GET_LATEST]";
    const std::string caught =
        "readme.txt has a newer version on the branch, and the workspace needs to update to the latest changelist "
        "before it can commit. Get the latest changelist (vesk get -cl latest), resolve any conflict it reports, then "
        "commit again. [COMMIT_NEEDS_TO_GET_LATEST]";
    EXPECT_EQ(count_of(r.out, refused) + count_of(r.out, caught), 1u) << r.out;
    EXPECT_FALSE(has(r.out, "COMMIT: COMMIT_NEEDS_TO_GET_LATEST")) << r.out;
    EXPECT_FALSE(has(r.out, "[FAIL]")) << r.out;
    // What it says to do works: the get brings Alice's line and records the conflict.
    std::string out = ok(bob, {"get", "-cl", "latest"});
    EXPECT_TRUE(has(ok(bob, {"changes", "-ws_cl", "1"}), "[*][  ][NR]readme.txt")) << out;
}

// ---- Two addresses of one server ----

// The server keeps one login token per machine and user. Bob's workspaces reach one server through
// two addresses: the second logs in with the token saved for the first (no password asked, nothing
// replaced), and after a password reset, the password typed at one address logs the other in too.
TEST_F(Cli_Bad_Day_Test, ASecondAddressOfTheSameServerLogsInWithTheFirstOnesLoginAndNeverLogsItOut) {
    two_workspaces();
    Cli_User bob_elsewhere = bob;
    bob_elsewhere.workspace = root + "/bob-ws-2";
    fs::create_directories(bob_elsewhere.workspace);
    // No terminal: a run that asked for a password would fail.
    Cli_Run_Result r = run(bob_elsewhere, {"init", "-email", bob.email, "-host", "127.0.0.2:" + port});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Logging in with the login saved for 127.0.0.1:" + port + ", an address of the same server"))
        << r.out;
    for (const Cli_User *user : {&bob, &bob_elsewhere}) {
        r = run(*user, {"changes"});
        EXPECT_EQ(r.status, 0) << user->workspace << ":\n" << r.out;
    }

    ok(alice, {"user-reset-password", "bob"});
    bob.password = bob_elsewhere.password = "bob-new-secret";
    r = run(bob_elsewhere, {"changes"}, new_password(bob));
    ASSERT_EQ(r.status, 0) << r.out;
    // The first address's saved token died with the reset: the server refuses it once, and the one
    // just saved for the other address logs the run in.
    r = run(bob, {"changes"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Logging in with the login saved for 127.0.0.2:" + port)) << r.out;
    EXPECT_EQ(run(bob, {"changes"}).status, 0);
}

// ---- A full server disk ----

// The server's folder is a small file system: a commit that does not fit ends with one sentence
// saying the server's disk is full (never a compression failure or a stream of aborts), status 1,
// the changes kept; a commit that fits goes through after it.
TEST_F(Cli_Bad_Day_Test, ACommitToAServerWithAFullDiskSaysSoOnceAndKeepsTheChanges) {
    if (!can_unshare({"--mount"})) GTEST_SKIP() << "this machine makes no mount namespace for the server's tmpfs";
    const std::string keys = root + "/keys";
    fs::create_directories(keys);
    write_file(keys + "/ssl_private_key.pem", key_pem);
    chmod((keys + "/ssl_private_key.pem").c_str(), 0600);
    write_file(keys + "/ssl_certificate.pem", certificate_pem);
    server_prefix = {"unshare", "--mount", "--", "sh", "-c",
                     "mount -t tmpfs -o size=3m,mode=0700 tmpfs '" + folder + "' && cp -p '" + keys + "'/ssl_* '" +
                         folder + "' && exec \"$0\" \"$@\""};
    start_listening({"-allow_non_empty_path", "yes"});
    init(alice);
    write_file(alice.workspace + "/readme.txt", "hello\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "first"});

    write_file(alice.workspace + "/art/huge.bin", noise(8 << 20, 1));
    std::string out = fails(alice, {"commit", "-ws_cl", "0", "-message", "too big"});
    EXPECT_EQ(count_of(out, DISK_FULL), 1u) << out;
    EXPECT_TRUE(has(out, "Ask the server's administrator to free space on the server's disk, then run the command "
                         "again. [DISK_SAVE_FAIL]"))
        << out;
    for (const char *noise_line : {"compress", "SHELVE_NOT_FOUND", "Cannot abort shelve", "[FAIL]"})
        EXPECT_FALSE(has(out, noise_line)) << noise_line << ":\n" << out;
    EXPECT_TRUE(has(processes.back()->output(), "No space left on device")) << processes.back()->output();

    // Nothing lost: the changes wait for the next commit; one that fits goes through.
    EXPECT_TRUE(has(ok(alice, {"changes", "-ws_cl", "1"}), "[+][  ][  ]art/huge.bin"));
    write_file(alice.workspace + "/art/huge.bin", noise(100 << 10, 2));
    EXPECT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", "fits"}), "Committed changelist"));
}

// ---- A banned address ----

// Five wrong passwords from one address ban it: from then on every run from there, with the right
// password too, reads that the server refused the connection, that a ban is the likely cause and
// how an administrator lifts it, instead of a bare TLS error. The server's own machine still gets in.
TEST_F(Cli_Bad_Day_Test, ARunFromABannedAddressSaysTheServerRefusedItAndHowTheBanIsLifted) {
    if (!can_unshare({"--net"})) GTEST_SKIP() << "this machine makes no network namespace for the server";
    // The server's own network: its loopback answers every 127/8 address but 127.0.0.1 from
    // 127.0.0.5, so that address stands for another machine; 127.0.0.1 is the server's own.
    server_prefix = {"unshare", "--net", "--", "sh", "-c",
                     "ip link set lo up && ip route change local 127.0.0.0/8 dev lo table local src 127.0.0.5 proto "
                     "kernel scope host && exec \"$0\" \"$@\""};
    Vesk_Process_Under_Test &server = start_listening({"-allow_non_empty_path", "yes"});
    vesk_test::Cli_Run_Options inside;
    inside.program = "nsenter";
    const std::string net = "--net=/proc/" + std::to_string(server.pid) + "/ns/net";
    auto in_server_network = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {net, "--", VESK_BINARY});
        return args;
    };
    const std::string own = "127.0.0.1:" + port, other = "127.0.0.9:" + port;
    for (const auto &[user, address] : {std::pair{&alice, own}, std::pair{&bob, other}}) {
        vesk_test::Cli_Run_Options first = inside;
        first.answers = new_password(*user);
        Cli_Run_Result r = run_with(*user, in_server_network({"init", "-email", user->email, "-host", address}), first);
        ASSERT_EQ(r.status, 0) << r.out;
        if (user == &alice)
            ASSERT_EQ(run_with(alice, in_server_network({"user-add", "-email", bob.email}), inside).status, 0);
    }

    // Bob on another machine of the same address, mistyping his password five times.
    Cli_User bob_mistyping = bob;
    bob_mistyping.home = root + "/bob-home-2";
    fs::create_directories(bob_mistyping.home);
    vesk_test::Cli_Run_Options wrong = inside;
    for (int i = 0; i < 5; i++) wrong.answers.push_back({PASSWORD_PROMPT, "wrong-password\n", {}});
    wrong.seconds = 60;
    Cli_Run_Result r = run_with(bob_mistyping, in_server_network({"changes"}), wrong);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(count_of(r.out, "Logging in failed: the password is wrong."), 5u) << r.out;

    // Now every run from that address is refused, with the right password and with the saved login.
    const std::string refused = "The server " + other +
                                " closed the connection at once: it refused this machine's address. A likely cause is "
                                "a ban by the server's firewall";
    const std::string lift = "An administrator lifts the ban in the windowed client, from a machine the server lets "
                             "in: Server > Configuration, IP Blacklist, Remove.";
    vesk_test::Cli_Run_Options right = inside;
    right.answers = password(bob);
    right.seconds = 60;
    r = run_with(bob_mistyping, in_server_network({"changes"}), right);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, refused)) << r.out;
    EXPECT_TRUE(has(r.out, lift)) << r.out;
    r = run_with(bob, in_server_network({"changes"}), inside);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, refused)) << r.out;
    // The server's own machine is never banned.
    EXPECT_EQ(run_with(alice, in_server_network({"changes"}), inside).status, 0);
}

// ---- A file that became a folder ----

// Alice replaces the file x with a folder x holding x/x while Bob edits x: Bob's get keeps his
// edit with its conflict and fails, saying which file stands in the way and what to do; doing
// that gets the folder and keeps the edit.
TEST_F(Cli_Bad_Day_Test, AGetBlockedByAnEditedFileWhereTheServerHasAFolderNamesTheWayOn) {
    two_workspaces();
    write_file(alice.workspace + "/x", "first\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "x is a file"});
    ok(bob, {"get", "-cl", "latest"});
    fs::remove(alice.workspace + "/x");
    write_file(alice.workspace + "/x/x", "inside\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "x is a folder"});
    write_file(bob.workspace + "/x", "first\nbob's edit\n");

    std::string out = fails(bob, {"get", "-cl", "latest"});
    EXPECT_TRUE(has(out, "your file x stands where changelist 2 has a folder for x/x. To get it, move or rename x to "
                         "keep your edit (it then becomes a new file), or revert it (vesk revert), then get again"))
        << out;
    EXPECT_FALSE(has(out, "is a link or not a folder")) << out;
    EXPECT_EQ(read_file(bob.workspace + "/x"), "first\nbob's edit\n");
    EXPECT_TRUE(has(ok(bob, {"changes", "-ws_cl", "1"}), "[*][  ][NR]x\n"));

    fs::rename(bob.workspace + "/x", bob.workspace + "/x.mine");
    EXPECT_TRUE(has(ok(bob, {"get", "-cl", "latest"}), "Get 2 succeeded, Current changelist 2."));
    EXPECT_EQ(read_file(bob.workspace + "/x/x"), "inside\n");
    EXPECT_EQ(read_file(bob.workspace + "/x.mine"), "first\nbob's edit\n");
    out = ok(bob, {"changes", "-ws_cl", "1"});
    EXPECT_TRUE(has(out, "Changes (1):\n[+][  ][  ]x.mine\n")) << out;
}
