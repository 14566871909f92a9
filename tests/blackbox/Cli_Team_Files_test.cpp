// Black-box tests of what a small team sharing one server runs into, through the real `vesk`
// against a real `vesk server` on a loopback port: a get killed in the middle of writing a large
// file leaves its temporary file, which is never reported, shelved or committed and is deleted by
// the next run (a live process's temporary files stay); and a folder deleted by one user while
// another has edited a file inside it keeps that file with a conflict, never as a plain addition.
// Git's data in a workspace (a ".git" at any depth) is never listed or committed, whatever the
// rules file says.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Cli_Server_Helpers.h"
#include "workspace/Vesk_Workspace_Write.h"

namespace {

using namespace cli_test;
using vesk_test::list_files;
using vesk_test::random_bytes;

// The temporary files of ours among a workspace's files (its ".vesk/" left out), as paths
// relative to it. Looked at while a run may be writing there: entries that vanish are passed over.
std::vector<std::string> temporary_files(const std::string &workspace) {
    std::vector<std::string> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(workspace, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (it.depth() == 0 && name == ".vesk") {
            it.disable_recursion_pending();
            continue;
        }
        if (vesk_ws_is_temporary_name(name)) found.push_back(it->path().string().substr(workspace.size() + 1));
    }
    return found;
}

// A process id that no process has any more: a child that has ended and been waited for.
pid_t ended_process_id() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    vesk_test::wait_exit_status(child);
    return child;
}

class Cli_Team_Files_Test : public Cli_Server_Fixture {
  protected:
    // Runs `args` as `user` and kills the run (SIGKILL) as soon as one of its temporary files
    // appears in the user's workspace: the file's name tells the run's process. False when the run
    // ended before any appeared.
    bool run_killed_at_temporary_file(const Cli_User &user, const std::vector<std::string> &args, Cli_Run_Result &r) {
        int64_t target = 0;
        auto appeared = [&] {
            for (const std::string &relative : temporary_files(user.workspace))
                if (vesk_ws_temporary_name_pid(fs::path(relative).filename().string(), target)) return true;
            return false;
        };
        return run_acting_at(user, args, appeared, [&] { return kill((pid_t)target, SIGKILL) == 0; }, r, 1);
    }
};

}  // namespace

// ---- Temporary files of a killed run ----

// Bob's get of a changelist with a large file is killed while that file is written: its temporary
// file stays beside it and the old bytes stay in place. The next run lists no temporary file and
// deletes it; a commit then sends only Bob's own edit, and Alice's get brings no temporary file;
// Bob's get of the changelist then completes.
TEST_F(Cli_Team_Files_Test, AGetKilledMidCopyLeavesNoTemporaryFileToReportOrCommit) {
    two_workspaces();
    const std::string big_one = random_bytes(1000, 1), big_two = random_bytes(48 << 20, 2);
    write_file(alice.workspace + "/readme.txt", "hello\n");
    write_file(alice.workspace + "/art/big.bin", big_one);
    ASSERT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", "first"}), "Committed changelist 1"));
    ASSERT_TRUE(has(ok(bob, {"get", "-cl", "latest"}), "Get 1 succeeded"));
    write_file(alice.workspace + "/art/big.bin", big_two);
    ASSERT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", "bigger"}), "Committed changelist 2"));

    Cli_Run_Result r;
    ASSERT_TRUE(run_killed_at_temporary_file(bob, {"get", "-cl", "latest"}, r))
        << "the get ended before it wrote a temporary file:\n" << r.out;
    EXPECT_EQ(r.status, 128 + SIGKILL) << r.out;
    const std::vector<std::string> left = temporary_files(bob.workspace);
    ASSERT_EQ(left.size(), 1u) << r.out;
    EXPECT_TRUE(left[0].starts_with("art/")) << left[0];
    EXPECT_EQ(read_file(bob.workspace + "/art/big.bin"), big_one);

    std::string out = ok(bob, {"changes"});
    EXPECT_TRUE(has(out, "No changes in workspace.")) << out;
    EXPECT_TRUE(has(out, "Deleted " + left[0] + ", a temporary file of a run that was stopped before it ended")) << out;
    EXPECT_TRUE(temporary_files(bob.workspace).empty());

    write_file(bob.workspace + "/readme.txt", "hello from bob\n");
    EXPECT_TRUE(has(ok(bob, {"commit", "-ws_cl", "0", "-message", "bob's edit"}), "Committed changelist 3"));
    out = ok(bob, {"print", "-cl", "3"});
    EXPECT_TRUE(has(out, "Changes: 1\n* readme.txt\n----\n")) << out;
    EXPECT_TRUE(has(ok(alice, {"get", "-cl", "latest"}), "Get 3 succeeded"));
    EXPECT_TRUE(temporary_files(alice.workspace).empty());
    EXPECT_EQ(read_file(alice.workspace + "/readme.txt"), "hello from bob\n");

    EXPECT_TRUE(has(ok(bob, {"get", "-cl", "latest"}), "Get 3 succeeded"));
    EXPECT_EQ(read_file(bob.workspace + "/art/big.bin"), big_two);
    EXPECT_TRUE(temporary_files(bob.workspace).empty());
    EXPECT_TRUE(has(ok(bob, {"changes"}), "No changes in workspace.")) << out;
}

// Temporary files named after a process that still runs (this test's) belong to a write still going
// on: they are left alone, and like every temporary file of ours never listed as changes. One of
// a process that has ended is deleted.
TEST_F(Cli_Team_Files_Test, TemporaryFilesOfALiveProcessStayAndAreNeverListed) {
    two_workspaces();
    write_file(bob.workspace + "/readme.txt", "hello\n");
    write_file(bob.workspace + "/art/texture.bin", "texture");
    write_file(bob.workspace + "/art/deep/model.bin", "model");
    ASSERT_TRUE(has(ok(bob, {"commit", "-ws_cl", "0", "-message", "first"}), "Committed changelist 1"));
    // Each beside a file it could be the new content of.
    const std::string live = "art/" + std::string(VESK_WS_TEMPORARY_PREFIX) + std::to_string(getpid()) + "_7";
    const std::string live_copy = std::string(VESK_WS_TEMPORARY_PREFIX) + std::to_string(getpid()) + "_copy";
    const std::string ended = "art/deep/" + std::string(VESK_WS_TEMPORARY_PREFIX) + std::to_string(ended_process_id()) + "_3";
    write_file(bob.workspace + "/" + live, "part of a file being written");
    write_file(bob.workspace + "/" + live_copy, "part of a copy being made");
    write_file(bob.workspace + "/" + ended, "part of a file a killed run wrote");

    std::string out = ok(bob, {"changes"});
    EXPECT_TRUE(has(out, "No changes in workspace.")) << out;
    EXPECT_EQ(read_file(bob.workspace + "/" + live), "part of a file being written");
    EXPECT_EQ(read_file(bob.workspace + "/" + live_copy), "part of a copy being made");
    EXPECT_FALSE(vesk_test::file_exists(bob.workspace + "/" + ended));
    EXPECT_TRUE(has(out, "Deleted " + ended + ", a temporary file of a run that was stopped before it ended")) << out;
    EXPECT_FALSE(has(out, "Deleted " + live)) << out;

    // A commit of everything takes none of them.
    write_file(bob.workspace + "/readme.txt", "hello again\n");
    EXPECT_TRUE(has(ok(bob, {"commit", "-ws_cl", "0", "-message", "second"}), "Committed changelist 2"));
    out = ok(bob, {"print", "-cl", "2"});
    EXPECT_TRUE(has(out, "Changes: 1\n* readme.txt\n----\n")) << out;
}

// ---- Git's data ----

// Bob's workspace is also a git working tree, with a nested repository and a submodule's ".git"
// file inside, and his rules file has no line for ".git/": none of git's data is listed, committed
// or got, whatever the rules say.
TEST_F(Cli_Team_Files_Test, GitDataIsNeverListedOrCommittedWhateverTheRules) {
    two_workspaces();
    write_file(bob.workspace + "/.vesk_ignore", "# nothing ignored\n");
    write_file(bob.workspace + "/.git/config", "[remote \"origin\"]\n\turl = https://example.org/secret.git\n");
    write_file(bob.workspace + "/.git/hooks/post-checkout", "#!/bin/sh\necho hooked\n");
    write_file(bob.workspace + "/vendor/lib/.git/HEAD", "ref: refs/heads/main\n");
    write_file(bob.workspace + "/vendor/lib/code.c", "int lib;\n");
    write_file(bob.workspace + "/vendor/sub/.git", "gitdir: ../../.git/modules/sub\n");
    write_file(bob.workspace + "/readme.txt", "hello\n");

    std::string out = ok(bob, {"changes", "-ws_cl", "1"});
    EXPECT_TRUE(has(out, "readme.txt")) << out;
    EXPECT_TRUE(has(out, "vendor/lib/code.c")) << out;
    EXPECT_FALSE(has(out, ".git")) << out;
    EXPECT_TRUE(has(ok(bob, {"commit", "-ws_cl", "0", "-message", "first"}), "Committed changelist 1"));
    out = ok(bob, {"print", "-cl", "1"});
    EXPECT_FALSE(has(out, ".git")) << out;
    EXPECT_TRUE(has(out, "+ vendor/lib/code.c\n")) << out;

    ok(alice, {"get", "-cl", "latest"});
    EXPECT_EQ(read_file(alice.workspace + "/vendor/lib/code.c"), "int lib;\n");
    for (const std::string &path : list_files(alice.workspace)) EXPECT_EQ(path.find(".git"), std::string::npos) << path;
}

// ---- A folder deleted under a user's edit ----

// Alice deletes a folder in which Bob has edited two files (one of them one folder deeper). Bob's
// get keeps both edits on disk, each with a conflict of a remote deletion, and removes the rest
// of the folder; his commit refuses to bring the files back behind Alice's back.
TEST_F(Cli_Team_Files_Test, AFolderDeletedUnderALocalEditKeepsTheEditAsAConflict) {
    two_workspaces();
    write_file(alice.workspace + "/readme.txt", "hello\n");
    write_file(alice.workspace + "/level/a.txt", "a\n");
    write_file(alice.workspace + "/level/b.txt", "b\n");
    write_file(alice.workspace + "/level/sub/c.txt", "c\n");
    write_file(alice.workspace + "/level/sub/d.txt", "d\n");
    ASSERT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", "level"}), "Committed changelist 1"));
    ASSERT_TRUE(has(ok(bob, {"get", "-cl", "latest"}), "Get 1 succeeded"));

    write_file(bob.workspace + "/level/a.txt", "a, edited by bob\n");
    write_file(bob.workspace + "/level/sub/c.txt", "c, edited by bob\n");
    fs::remove_all(alice.workspace + "/level");
    ASSERT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", "no more level"}), "Committed changelist 2"));

    std::string out = ok(bob, {"get", "-cl", "latest"});
    EXPECT_TRUE(has(out, "Get 2 succeeded")) << out;
    EXPECT_EQ(read_file(bob.workspace + "/level/a.txt"), "a, edited by bob\n");
    EXPECT_EQ(read_file(bob.workspace + "/level/sub/c.txt"), "c, edited by bob\n");
    std::vector<std::string> left;
    for (const std::string &relative : list_files(bob.workspace + "/level")) left.push_back(relative);
    EXPECT_EQ(left, (std::vector<std::string>{"a.txt", "sub/c.txt"}));

    // The kept files, and the folders that hold them, are additions now: the files with conflicts.
    out = ok(bob, {"changes", "-ws_cl", "1"});
    EXPECT_TRUE(has(out, "Changes (4):\n"
                         "[+][  ][  ]level/\n"
                         "[+][  ][NR]level/a.txt\n"
                         "[+][  ][  ]level/sub/\n"
                         "[+][  ][NR]level/sub/c.txt\n"
                         "----\n"))
        << out;

    Cli_Run_Result r = run(bob, {"commit", "-ws_cl", "0", "-message", "bring it back"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "Cannot Shelve, level/")) << r.out;
    EXPECT_TRUE(has(r.out, "has conflicts that need to be resolved")) << r.out;
    EXPECT_TRUE(has(ok(alice, {"changes"}), "Current Changelist: 2 (Head: 2)"));
}
