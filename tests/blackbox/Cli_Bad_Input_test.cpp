// Bad input to the command line, black-box: the real `vesk` against a real `vesk server` on a
// loopback port. Names nobody has (changelists, projects, branches, tags, users), options that are
// missing, malformed or contradictory, and a server that stops in the middle of a command. Each
// case must say clearly what is wrong, end with the right exit status (1 a failure or refusal, 2 a
// usage error) and leave the server's data and the workspace exactly as they were.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "Cli_Server_Helpers.h"
#include "workspace/Vesk_Workspace_Write.h"

namespace {

using namespace cli_test;

struct Bad_Input_Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // a line the run must show
    std::string absent = {};  // and one it must not
};

class Cli_Bad_Input_Test : public Cli_Server_Fixture {
  protected:
    // Alice's workspace with one committed changelist (readme.txt, art/texture.bin) tagged "v1",
    // and local changes on top.
    void commit_first_files() {
        write_file(alice.workspace + "/readme.txt", "hello\n");
        write_file(alice.workspace + "/art/texture.bin", std::string(10000, 't'));
        Cli_Run_Result r = run(alice, {"commit", "-ws_cl", "0", "-message", "First files"});
        ASSERT_EQ(r.status, 0) << r.out;
        r = run(alice, {"tag-add", "-name", "v1", "-cl", "1"});
        ASSERT_EQ(r.status, 0) << r.out;
        // Local work that nothing here may touch: an edit and a new file.
        write_file(alice.workspace + "/readme.txt", "hello, edited\n");
        write_file(alice.workspace + "/notes.txt", "my notes\n");
        // The first run after the commit brings the workspace's records of it up to date; every
        // case after it must change nothing.
        ASSERT_EQ(run(alice, {"changes"}).status, 0);
        ASSERT_TRUE(has(read_file(alice.workspace + "/readme.txt"), "edited"));
    }

    // Each case run by Alice in her workspace: its status, its message, and neither the server's
    // files nor the workspace's changed.
    void check(const std::vector<Bad_Input_Case> &cases) {
        for (const Bad_Input_Case &c : cases) {
            std::string line;
            for (const std::string &a : c.args) line += a + " ";
            SCOPED_TRACE(line);
            const Snapshot server_before = snapshot(folder), workspace_before = snapshot(alice.workspace);
            Cli_Run_Result r = run(alice, c.args);
            EXPECT_EQ(r.status, c.status) << r.out;
            EXPECT_TRUE(has(r.out, c.message)) << r.out;
            if (!c.absent.empty()) EXPECT_FALSE(has(r.out, c.absent)) << r.out;
            EXPECT_EQ(differences(server_before, snapshot(folder)), "") << r.out;
            EXPECT_EQ(differences(workspace_before, snapshot(alice.workspace)), "") << r.out;
        }
    }
};


}  // namespace

// ---- Names nobody has, and options that do not make a command ----

TEST_F(Cli_Bad_Input_Test, UnknownNamesAreRefusedAndChangeNothing) {
    start_server();
    init(alice);
    commit_first_files();
    if (HasFatalFailure()) return;
    check({
        // Changelists, tags, projects, branches and users nobody has.
        {{"get", "-cl", "999"}, 1,
         "Cannot get cl 999 since we don't have information about it (latest known cl 1). Get a changelist from 1 to 1, "
         "or the latest one (vesk get -cl latest). [CHANGELIST_UNKNOWN_ID]\n"},
        {{"get", "-cl", "no-such-tag"}, 1,
         "Cannot get changelist since there is no changelist with tag 'no-such-tag'. Check the tags with vesk tag-list. "
         "[TAG_UNKNOWN_NAME]\n"},
        {{"switch-branch", "-project", "1", "-branch", "no-such-branch"}, 1,
         "No branch with name no-such-branch in project"},
        {{"switch-branch", "-project", "1", "-branch", "7"}, 1, "No branch with id 7 in project"},
        {{"switch-branch", "-project", "no-such-project", "-branch", "1"}, 1,
         "No project with name no-such-project. Check the project with vesk project-list. [PROJECT_UNKNOWN_NAME]\n"},
        {{"switch-branch", "-project", "7", "-branch", "1"}, 1,
         "No project with id 7. Check the project with vesk project-list. [PROJECT_UNKNOWN_ID]\n"},
        {{"branch-add", "-project", "no-such-project", "-name", "b2", "-cl", "1"}, 1,
         "No project with name no-such-project. Check the project with vesk project-list. [PROJECT_UNKNOWN_NAME]\n"},
        {{"branch-add", "-project", "1", "-name", "b2", "-cl", "99"}, 1,
         "No changelist with id 99. Give a committed changelist to start the branch from (vesk cl-list lists them). "
         "[BRANCH_UNKNOWN_ROOT_CL_ID]\n"},
        {{"branch-list", "-project", "7"}, 1,
         "No project with id 7. Check the project with vesk project-list. [PROJECT_UNKNOWN_ID]\n"},
        {{"tag-add", "-name", "t2", "-cl", "99"}, 1,
         "Cannot add tag 't2', changelist 99 does not exist. Give a committed changelist (vesk cl-list lists them). "
         "[CHANGELIST_UNKNOWN_ID]\n"},
        {{"tag-add", "-name", "t2", "-cl", "1", "-project", "no-such-project"}, 1,
         "Cannot add tag 't2', the project 'no-such-project' does not exist. Check the project with vesk project-list. "
         "[PROJECT_UNKNOWN_NAME]\n"},
        {{"tag-remove", "-name", "no-such-tag"}, 1, "Removing the tag failed: the project has no tag with this name. Check the tags with vesk tag-list. [TAG_UNKNOWN_NAME]"},
        {{"tag-list", "-project", "no-such-project"}, 1,
         "No project with name no-such-project. Check the project with vesk project-list. [PROJECT_UNKNOWN_NAME]\n"},
        {{"user-edit", "-user", "nobody", "-new_role", "admin"}, 1,
         "There's no user with email or username nobody. Check the user with vesk user-list. [USER_UNKNOWN]\n"},
        {{"print", "-cl", "999"}, 1,
         "Cannot print 999, it is not a valid changelist id nor tag name. Give a changelist from 1 to 1, latest, or the "
         "name of a tag (vesk tag-list lists them). [CHANGELIST_UNKNOWN_ID]\n"},
        {{"print", "-cl", "no-such-tag"}, 1,
         "Cannot print no-such-tag, it is not a valid changelist id nor tag name. Give a changelist from 1 to 1, latest, "
         "or the name of a tag (vesk tag-list lists them). [TAG_UNKNOWN_NAME]\n"},
        {{"print", "-user", "nobody"}, 1,
         "There is no user with username or email 'nobody'. The valid user ids are in the range [1,1]; vesk user-list "
         "lists the users. [USER_UNKNOWN]\n"},
        {{"print", "-user", "5"}, 1,
         "There is no user with id 5. The valid user ids are in the range [1,1]; vesk user-list lists the users. "
         "[USER_UNKNOWN]\n"},
        {{"print", "-asset", "no/such/file.txt"}, 1, "Cannot print asset no/such/file.txt, no file of project"},
        // The list's file is not made, or emptied, by a list that fails.
        {{"cl-list", "-project", "no-such-project", "-output", "list.txt"}, 1,
         "Couldn't find project with id or name 'no-such-project', aborting. Check the project with vesk project-list. "
         "[PROJECT_UNKNOWN_NAME]\n"},
        {{"cl-list", "-project", "1", "-from_cl", "99", "-output", "list.txt"}, 1, "does not have cl_id 99, aborting"},
        {{"cl-list", "-project", "1", "-from_cl", "99", "-output", "readme.txt"}, 1, "does not have cl_id 99, aborting"},
        {{"user-reset-password", "nobody"}, 1,
         "No password was reset, none of the users given exists. Check the user with vesk user-list. [USER_UNKNOWN]\n"},
        // Names that are taken.
        {{"user-add", "-email", alice.email}, 1, "Adding the user failed: another user has this e-mail already. Give another e-mail, or change that user with vesk user-edit. [USER_EMAIL_ALREADY_EXISTS]"},
        {{"branch-add", "-project", "1", "-name", "dev", "-cl", "1"}, 1, "Adding the branch failed: the project has a branch with this name already. Give another name. [BRANCH_EXISTING_NAME]"},
        {{"commit", "-ws_cl", "7"}, 1,
         "Workspace changelist with id 7 doesn't exist, ignoring commit. Give the id of one of the workspace's "
         "changelists (vesk changes lists them), or 0 for the default one.\n"},
        {{"revert", "-ws_cl", "7"}, 1,
         "Workspace changelist with id 7 doesn't exist, ignoring revert. Give the id of one of the workspace's "
         "changelists (vesk changes lists them), or all.\n"},
        // A report shows what there is instead.
        {{"changes", "-ws_cl", "7"}, 0, "There's no changes with id 7. Here's all the changes:\n"},
    });
}

TEST_F(Cli_Bad_Input_Test, InvalidOptionsAreRefusedAndChangeNothing) {
    start_server();
    init(alice);
    commit_first_files();
    if (HasFatalFailure()) return;
    const std::string usage_of_get = "  vesk get -cl <changelist id / tag name>";
    check({
        // Unknown, missing, malformed.
        {{"bogus"}, 2, "Error: Invalid command. For valid options run:\n  vesk help\n"},
        {{"get"}, 2, "Error: No changelist id.\n"},
        {{"get", "-CL", "latest"}, 2, "Error: No changelist id.\n" + usage_of_get},
        {{"get", "-cl"}, 2, "Error: No changelist id.\n" + usage_of_get},
        {{"changes", "-ws_cl", "abc"}, 2, "Error: Invalid changes id, it needs to be a integer >= 1.\n"},
        {{"commit", "-ws_cl", "2x"}, 2, "Error: Invalid changes id, it needs to be a integer >= 1.\n"},
        {{"commit", "-message", "no id"}, 2, "Error: No workspace changelist with this id.\n"},
        {{"revert"}, 2, "Error: No workspace changelist id passed.\n"},
        {{"revert", "-ws_cl", "-1"}, 2, "Error: Invalid changes id, it needs to be a integer >= 1.\n"},
        {{"revert", "-ws_cl", "-3"}, 2, "Error: Invalid changes id, it needs to be a integer >= 1.\n"},
        {{"cl-list", "-project", "1", "-limit", "5x", "-output", "list.txt"}, 2, "Error: Invalid number.\n"},
        {{"cl-list", "-project", "1", "-from_cl", "5x", "-output", "list.txt"}, 2, "Error: Invalid changelist id.\n"},
        {{"cl-list", "-project", "1"}, 2, "Error: No output file was passed.\n"},
        {{"cl-list", "-output", "list.txt"}, 2, "Error: No project id nor name passed.\n"},
        {{"tag-list", "-cl", "x"}, 2, "Error: Invalid changelist id.\n"},
        {{"tag-add", "-name", "head", "-cl", "1"}, 2, "Error: Invalid tag name."},
        {{"tag-add", "-name", "12", "-cl", "1"}, 2, "Error: Invalid tag name."},
        {{"tag-add", "-cl", "1"}, 2, "Error: No tag name provided.\n"},
        {{"tag-remove", "-project", "1"}, 2, "Error: No tag name provided.\n"},
        {{"branch-add", "-project", "1", "-name", "b2", "-cl", "abc"}, 2, "Error: Invalid changelist id.\n"},
        {{"branch-add", "-project", "1", "-name", "b2"}, 2, "Error: No changelist id.\n"},
        {{"switch-branch", "-branch", "1"}, 2, "Error: No project id.\n"},
        {{"switch-branch", "-project", "1"}, 2, "Error: No branch id.\n"},
        {{"user-add", "-email", "carol@example.com", "-role", "Admin"}, 2,
         "Error: Role is invalid. Valid options are normal, manager and admin.\n"},
        {{"user-add", "-email", "carol@"}, 2, "Error: Email is invalid\n"},
        {{"user-add", "-role", "admin"}, 2, "Error: No email.\n"},
        {{"user-edit", "-new_role", "admin"}, 2, "Error: No email nor username passed.\n"},
        {{"user-edit", "-user", "alice", "-new_role", "boss"}, 2,
         "Error: Role is invalid. Valid options are normal, manager and admin.\n"},
        {{"print", "-utc", "yes"}, 2, "Error: No arguments passed."},
        {{"print", "-cl", ""}, 2, "Error: No changelist id.\n"},
        {{"init", "-email", alice.email, "-host", "127.0.0.1:80"}, 2, "Error: Invalid port.\n"},
        {{"init", "-email", alice.email, "-host", ":" + port}, 2, "Error: No host\n"},
        {{"init", "-email", "alice@", "-host", host()}, 2, "Error: Email is invalid\n"},
        // Contradictory options: the first of print's three choices counts; a built-in server is
        // only made for a new workspace.
        {{"print", "-cl", "1", "-user", "alice"}, 0, "CL 1:\n", "User 1:"},
        {{"init", "-email", alice.email, "-host", host(), "-built_in_server", "yes"}, 0,
         "Workspace already existed on " + alice.workspace + "/, setting its connection settings to " + alice.email + "|" +
             host()},
    });
    EXPECT_FALSE(fs::exists(alice.workspace + "/.vesk_server"));
}

// A ".vesk" folder without the workspace's settings does not make a workspace, neither for the
// folder itself nor for the folders inside it; nothing is created there.
TEST_F(Cli_Bad_Input_Test, AVeskFolderWithoutSettingsIsNoWorkspace) {
    const std::string stray = root + "/stray";
    fs::create_directories(stray + "/.vesk");
    fs::create_directories(stray + "/art/deep");
    for (const std::string &cwd : {stray, stray + "/art/deep"}) {
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"get", "-cl", "latest"}, {"changes"}, {"commit", "-ws_cl", "0"}, {"tag-list"}}) {
            SCOPED_TRACE(cwd + " " + args[0]);
            Cli_Run_Result r = run(alice, args, {}, cwd);
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_TRUE(r.out.starts_with("Error: No workspace in current working folder.\n")) << r.out;
        }
    }
    EXPECT_TRUE(list_files(stray).empty());
    EXPECT_TRUE(fs::is_empty(stray + "/.vesk"));
    EXPECT_TRUE(fs::is_empty(stray + "/art/deep"));
}

// ---- A get whose downloaded content is damaged ----

namespace {

// Bytes that do not compress, different for each seed.
bool all_digits(const std::string &name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// The chunk files of the downloaded changelist `cl_id` below `root`: files named by a number beside
// the manifest of their revision, in a folder ".../<cl_id>/<revision>/".
std::vector<std::string> cached_chunks_of(const std::string &root, uint32_t cl_id) {
    std::vector<std::string> chunks;
    for (const std::string &relative : list_files(root)) {
        fs::path path = fs::path(root) / relative;
        if (!all_digits(path.filename().string()) || !fs::exists(path.parent_path() / "manifest")) continue;
        if (path.parent_path().parent_path().filename().string() != std::to_string(cl_id)) continue;
        chunks.push_back(path.string());
    }
    return chunks;
}

}  // namespace

// Bob had edited both files when he got changelist 2, so 2's contents were downloaded into his
// cache for the conflicts; he reverted his edits and went back to changelist 1. Damaged there (block sizes that are garbage, or content bytes that no longer match their
// checksum), the get of 2 fails: a damaged file keeps its changelist-1 bytes (a file whose content
// was sound may have its complete new bytes), no temporary file is left, the workspace stays on 1,
// the run shows the get's summary line and ends with status 1. Once the cache is sound again the
// get completes.
TEST_F(Cli_Bad_Input_Test, AGetFromADamagedDownloadCacheKeepsTheOldFilesAndFails) {
    start_server();
    init(alice);
    const std::string big_one = noise(300000, 1), big_two = noise(300000, 2);
    write_file(alice.workspace + "/readme.txt", "old\n");
    write_file(alice.workspace + "/art/big.bin", big_one);
    ASSERT_EQ(run(alice, {"commit", "-ws_cl", "0", "-message", "one"}).status, 0);
    write_file(alice.workspace + "/readme.txt", "new\n");
    write_file(alice.workspace + "/art/big.bin", big_two);
    ASSERT_EQ(run(alice, {"commit", "-ws_cl", "0", "-message", "two"}).status, 0);
    ASSERT_EQ(run(alice, {"user-add", "-email", bob.email}).status, 0);
    init(bob);
    Cli_Run_Result r = run(bob, {"get", "-cl", "1"});
    ASSERT_EQ(r.status, 0) << r.out;
    write_file(bob.workspace + "/readme.txt", "bob's\n");
    write_file(bob.workspace + "/art/big.bin", "bob's\n");
    r = run(bob, {"get", "-cl", "2"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(read_file(bob.workspace + "/art/big.bin"), "bob's\n");
    r = run(bob, {"revert", "-ws_cl", "all"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(read_file(bob.workspace + "/art/big.bin"), big_two);
    r = run(bob, {"get", "-cl", "1"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(read_file(bob.workspace + "/art/big.bin"), big_one);

    std::map<std::string, std::string> cached;
    for (const std::string &chunk : cached_chunks_of(bob.workspace, 2)) cached[chunk] = read_file(chunk);
    ASSERT_FALSE(cached.empty());

    struct Damage {
        const char *what;
        bool readme_is_damaged;
        void (*apply)(std::string &bytes);
    };
    const Damage damages[] = {
        {"every block size garbage", true, [](std::string &bytes) { bytes.assign(bytes.size(), (char)0xFF); }},
        {"content bytes flipped", false,
         [](std::string &bytes) {
             for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 300 && i < bytes.size(); i++) bytes[i] ^= 0x5A;
         }},
    };
    const Snapshot server_before = snapshot(folder);
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.what);
        for (auto &[chunk, bytes] : cached) {
            std::string damaged = bytes;
            damage.apply(damaged);
            write_file(chunk, damaged);
        }
        r = run(bob, {"get", "-cl", "2"});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(has(r.out, "Get 2 failed with ")) << r.out;
        EXPECT_TRUE(has(r.out, " error(s), staying on changelist 1. Time elapsed: ")) << r.out;
        EXPECT_EQ(read_file(bob.workspace + "/art/big.bin"), big_one);
        std::string readme = read_file(bob.workspace + "/readme.txt");
        if (damage.readme_is_damaged) EXPECT_EQ(readme, "old\n");
        else EXPECT_TRUE(readme == "old\n" || readme == "new\n") << readme;
        EXPECT_FALSE(has_temporary_file(bob.workspace));
        EXPECT_EQ(differences(server_before, snapshot(folder)), "") << r.out;
        r = run(bob, {"changes"});
        EXPECT_TRUE(has(r.out, "Current Changelist: 1 (Head: 2)")) << r.out;
    }

    for (auto &[chunk, bytes] : cached) write_file(chunk, bytes);
    r = run(bob, {"get", "-cl", "2"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(bob.workspace + "/readme.txt"), "new\n");
    EXPECT_EQ(read_file(bob.workspace + "/art/big.bin"), big_two);
    r = run(bob, {"changes"});
    EXPECT_TRUE(has(r.out, "Current Changelist: 2 (Head: 2)")) << r.out;
}

// ---- The server stopped in the middle of a command ----

// A commit of a corpus that takes a while to upload; the server is stopped (SIGTERM, exit status 0)
// at two moments: as soon as the commit's run has logged in, before its shelve could have a
// changelist id, and once the server has stored the first file, when the shelve has its id and the
// rest is still on its way. Each time the run says the connection was lost and ends with status 1;
// the workspace's files are as before and its changes still wait; the restarted server's head is
// the changelist from before; and the very next commit goes through (a shelf the workspace recorded
// but knows nothing else of is synced first, never refused).
TEST_F(Cli_Bad_Input_Test, ServerStoppedInTheMiddleOfACommitFailsTheRunAndTheNextCommitGoesThrough) {
    struct Moment {
        const char *what;
        const char *line;       // the server's log line at which it is stopped
        bool loses_shelf_record;  // the workspace's copy of the shelf's record is gone too
    } moments[] = {
        {"before the shelve has an id", "] [user:1] authenticated", false},
        {"after the shelve has its id", "Finished uploading ", false},
        // The copy of the server's records in ".vesk/" is a cache the client syncs again; a shelf
        // the workspace changelist names but that cache lacks is synced before the commit.
        {"after the shelve has its id, its record lost from the workspace's copy", "Finished uploading ", true},
    };
    auto start_debug_server = [&] { return &start_listening({"-allow_non_empty_path", "yes", "-log_level", "debug"}); };
    Vesk_Process_Under_Test *server = start_debug_server();
    init(alice);
    write_file(alice.workspace + "/readme.txt", "hello\n");
    ASSERT_EQ(run(alice, {"commit", "-ws_cl", "0", "-message", "first"}).status, 0);
    uint32_t head = 1;
    for (const Moment &m : moments) {
        SCOPED_TRACE(m.what);
        const std::string folder = "big" + std::to_string(head) + "/";
        for (uint32_t i = 0; i < 32; i++)
            write_file(alice.workspace + "/" + folder + "part" + std::to_string(i) + ".bin", noise(2 << 20, i + head * 100));
        Cli_Run_Result r = run(alice, {"changes"});
        ASSERT_TRUE(has(r.out, "(33 changes)")) << r.out;  // the files and their folder
        const Snapshot workspace_before = user_files(alice.workspace);

        bool stopped = run_stopping_server_at(*server, m.line, alice, {"commit", "-ws_cl", "0", "-message", "big"}, r);
        ASSERT_TRUE(stopped) << "the commit ended before the server logged \"" << m.line << "\":\n" << r.out;
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(has(r.out, "Lost the connection to the server while there was still work to do")) << r.out;
        EXPECT_EQ(differences(workspace_before, user_files(alice.workspace)), "") << r.out;

        server = start_debug_server();
        std::string current = "Current Changelist: " + std::to_string(head) + " (Head: " + std::to_string(head) + ")";
        r = run(alice, {"changes"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has(r.out, current)) << r.out;
        EXPECT_TRUE(has(r.out, "(33 changes)")) << r.out;
        if (m.loses_shelf_record) {
            size_t at = r.out.find("(shelf id ");
            ASSERT_NE(at, std::string::npos) << r.out;
            std::string shelf = r.out.substr(at + 10, r.out.find(')', at) - at - 10);
            const std::string record = alice.workspace + "/.vesk/1/cls/000/" + shelf;
            ASSERT_TRUE(fs::exists(record)) << record;
            fs::remove_all(record);
        }
        r = run(alice, {"commit", "-ws_cl", "0", "-message", "big"});
        EXPECT_EQ(r.status, 0) << r.out;
        head++;
        current = "Current Changelist: " + std::to_string(head) + " (Head: " + std::to_string(head) + ")";
        r = run(alice, {"changes"});
        EXPECT_TRUE(has(r.out, current)) << r.out;
        EXPECT_TRUE(has(r.out, "No changes in workspace.")) << r.out;
    }
}

// A get of a corpus that takes a while to download; the server is stopped as soon as it has sent
// the first file. The run says the connection was lost and ends with status 1; every file holds
// its old bytes or its complete new ones, no temporary file is left, the workspace stays on its
// changelist, and once the server is back the get completes.
TEST_F(Cli_Bad_Input_Test, ServerStoppedInTheMiddleOfAGetFailsTheRunAndLeavesOldOrNewFiles) {
    Vesk_Process_Under_Test *server = &start_listening({"-allow_non_empty_path", "yes", "-log_level", "debug"});
    prepare_long_get();
    if (HasFatalFailure()) return;

    // The signal: the server's log line for the first file of this get it has sent.
    Cli_Run_Result r;
    bool stopped = run_stopping_server_at(*server, "] Finished transfer id ", bob, {"get", "-cl", "2"}, r);
    ASSERT_TRUE(stopped) << "the get ended before the server sent its first file:\n" << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "Lost the connection to the server while there was still work to do")) << r.out;
    expect_long_get_old_or_new();
    EXPECT_FALSE(has_temporary_file(bob.workspace));

    start_server();
    r = run(bob, {"changes"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Current Changelist: 1 (Head: 2)")) << r.out;
    r = run(bob, {"get", "-cl", "2"});
    EXPECT_EQ(r.status, 0) << r.out;
    expect_long_get_new();
    r = run(bob, {"changes"});
    EXPECT_TRUE(has(r.out, "Current Changelist: 2 (Head: 2)")) << r.out;
}
