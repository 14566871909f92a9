// Black-box tests of a get whose large files are written into the workspace while they download
// (a temporary file beside the target, verified, renamed once the get's copy puts it in place):
// a download cut off in the middle of a file leaves the old file, no temporary file and no folder
// the get made; a stored content that is damaged on the server (wrong bytes, garbage block sizes,
// a chunk file cut short) is refused and nothing is renamed; a file edited by the user while its
// new content downloads keeps the edit and gets a conflict. Each time the next get completes.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Cli_Server_Helpers.h"
#include "workspace/Vesk_Workspace_Write.h"

namespace {

using namespace cli_test;
using vesk_test::list_files;

class Cli_Get_Stream_Test : public Cli_Server_Fixture {
  protected:
    // Alice commits `first` and then `second` (path, bytes); Bob, added by her, gets changelist 1.
    void two_changelists(const std::vector<std::pair<std::string, std::string>> &first,
                         const std::vector<std::pair<std::string, std::string>> &second) {
        start_listening({"-allow_non_empty_path", "yes", "-log_level", "debug"});
        init(alice);
        for (const auto &[path, bytes] : first) write_file(alice.workspace + "/" + path, bytes);
        ASSERT_EQ(run(alice, {"commit", "-ws_cl", "0", "-message", "one"}).status, 0);
        for (const auto &[path, bytes] : second) write_file(alice.workspace + "/" + path, bytes);
        ASSERT_EQ(run(alice, {"commit", "-ws_cl", "0", "-message", "two"}).status, 0);
        ASSERT_EQ(run(alice, {"user-add", "-email", bob.email}).status, 0);
        init(bob);
        ASSERT_EQ(run(bob, {"get", "-cl", "1"}).status, 0);
    }

    void expect_on_changelist_one() {
        Cli_Run_Result r = run(bob, {"changes"});
        EXPECT_TRUE(has(r.out, "Current Changelist: 1 (Head: 2)")) << r.out;
    }
};

// The size of the first temporary file of ours below `folder` that holds at least `at_least`
// bytes, or -1. The client writes and renames meanwhile: whatever vanishes is passed over.
int64_t temporary_file_below(const std::string &folder, int64_t at_least) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!vesk_ws_is_temporary_name(it->path().filename().string())) continue;
        std::error_code size_error;
        int64_t size = (int64_t)fs::file_size(it->path(), size_error);
        if (!size_error && size >= at_least) return size;
    }
    return -1;
}

// The stored chunk files of changelist `cl_id` in the server folder: files named by a number beside
// the manifest of their revision, in a folder ".../<cl_id>/<revision>/".
std::vector<std::string> stored_chunks_of(const std::string &server_folder, uint32_t cl_id) {
    std::vector<std::string> chunks;
    for (const std::string &relative : list_files(server_folder)) {
        fs::path path = fs::path(server_folder) / relative;
        std::string name = path.filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (!fs::exists(path.parent_path() / "manifest")) continue;
        if (path.parent_path().parent_path().filename().string() != std::to_string(cl_id)) continue;
        chunks.push_back(path.string());
    }
    return chunks;
}

}  // namespace

// The server goes away while a file in a folder new to Bob downloads: the run fails, the file it
// replaces keeps its old bytes, no temporary file and no new folder is left, and the workspace
// stays on changelist 1. With the server back, the get completes.
TEST_F(Cli_Get_Stream_Test, ADownloadCutOffMidFileLeavesTheOldFileAndNoTemporaryFileOrFolder) {
    const std::string old_a = noise(1000, 1), new_a = noise(24 << 20, 2), new_b = noise(24 << 20, 3);
    two_changelists({{"big/a.bin", old_a}}, {{"big/a.bin", new_a}, {"fresh/deep/b.bin", new_b}});
    if (HasFatalFailure()) return;
    Vesk_Process_Under_Test &server = *processes.back();

    Cli_Run_Result r;
    bool cut = run_acting_at(
        bob, {"get", "-cl", "2"}, [&] { return temporary_file_below(bob.workspace + "/fresh", 1) >= 0; },
        [&] {
            stop(server);
            return true;
        },
        r);
    ASSERT_TRUE(cut) << "the get ended before the new folder's file was downloading:\n" << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_FALSE(has(r.out, "Get 2 succeeded")) << r.out;
    EXPECT_EQ(read_file(bob.workspace + "/big/a.bin"), old_a);
    EXPECT_FALSE(has_temporary_file(bob.workspace));
    EXPECT_FALSE(fs::exists(bob.workspace + "/fresh"));

    start_server();
    expect_on_changelist_one();
    r = run(bob, {"get", "-cl", "2"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(bob.workspace + "/big/a.bin"), new_a);
    EXPECT_EQ(read_file(bob.workspace + "/fresh/deep/b.bin"), new_b);
    EXPECT_FALSE(has_temporary_file(bob.workspace));
}

// The new content of art/big.bin is damaged in the server's store. Each kind of damage fails the
// get with status 1: the old bytes stay, nothing is renamed over them, no temporary file is left,
// the workspace stays on changelist 1. Once the store is sound again the get completes.
TEST_F(Cli_Get_Stream_Test, ADamagedStoredContentIsRefusedAndNothingIsRenamed) {
    const std::string old_big = noise(300000, 1), new_big = noise(3 << 20, 2);
    two_changelists({{"art/big.bin", old_big}, {"readme.txt", "one\n"}}, {{"art/big.bin", new_big}});
    if (HasFatalFailure()) return;
    std::vector<std::string> chunks = stored_chunks_of(folder, 2);
    ASSERT_EQ(chunks.size(), 1u);
    const std::string stored = read_file(chunks[0]);
    ASSERT_GT(stored.size(), 70000u);

    struct Damage {
        const char *what;
        bool counts_a_file_error;  // else the server ends the download
        void (*apply)(std::string &bytes);
    };
    const Damage damages[] = {
        // Inside the first block's literals: the stream decodes, to bytes of another checksum.
        {"content bytes flipped", true,
         [](std::string &bytes) {
             for (size_t i = 4 + 30000; i < 4 + 30300; i++) bytes[i] ^= 0x5A;
         }},
        {"garbage block size", true, [](std::string &bytes) { bytes.replace(0, 4, "\xFF\xFF\xFF\x7F"); }},
        {"chunk file cut short", false, [](std::string &bytes) { bytes.resize(bytes.size() / 2); }},
    };
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.what);
        std::string damaged = stored;
        damage.apply(damaged);
        write_file(chunks[0], damaged);
        Cli_Run_Result r = run(bob, {"get", "-cl", "2"});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_FALSE(has(r.out, "Get 2 succeeded")) << r.out;
        if (damage.counts_a_file_error) {
            EXPECT_TRUE(has(r.out, "Get 2 failed with 1 error(s), staying on changelist 1.")) << r.out;
        }
        EXPECT_EQ(read_file(bob.workspace + "/art/big.bin"), old_big);
        EXPECT_FALSE(has_temporary_file(bob.workspace));
        expect_on_changelist_one();
    }

    write_file(chunks[0], stored);
    Cli_Run_Result r = run(bob, {"get", "-cl", "2"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(bob.workspace + "/art/big.bin"), new_big);
    EXPECT_EQ(read_file(bob.workspace + "/readme.txt"), "one\n");
}

// Bob edits big.bin while its new content of many pieces downloads beside it (the server held
// still meanwhile, so the download is surely mid-file): the edit stays on disk, the file gets a
// conflict, the rest of the get goes through and no temporary file is left.
TEST_F(Cli_Get_Stream_Test, AFileEditedWhileItsNewContentDownloadsKeepsTheEditWithAConflict) {
    const std::string new_big = noise(32 << 20, 2);
    two_changelists({{"big.bin", noise(1000, 1)}, {"other.txt", "one\n"}}, {{"big.bin", new_big}, {"other.txt", "two\n"}});
    if (HasFatalFailure()) return;
    Vesk_Process_Under_Test &server = *processes.back();

    Cli_Run_Result r;
    bool edited = run_acting_at(
        bob, {"get", "-cl", "2"}, [&] { return temporary_file_below(bob.workspace, 1 << 20) >= 0; },
        [&] {
            kill(server.pid, SIGSTOP);
            int64_t written = temporary_file_below(bob.workspace, 1 << 20);
            bool mid_file = written >= 0 && written < (int64_t)new_big.size();
            if (mid_file) write_file(bob.workspace + "/big.bin", "bob's edit\n");
            kill(server.pid, SIGCONT);
            return mid_file;
        },
        r);
    ASSERT_TRUE(edited) << "the download was not caught in the middle of big.bin:\n" << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Get 2 succeeded")) << r.out;
    EXPECT_EQ(read_file(bob.workspace + "/big.bin"), "bob's edit\n");
    EXPECT_EQ(read_file(bob.workspace + "/other.txt"), "two\n");
    EXPECT_FALSE(has_temporary_file(bob.workspace));

    std::string out = ok(bob, {"changes", "-ws_cl", "1"});
    EXPECT_TRUE(has(out, "[NR]big.bin\n")) << out;
}
