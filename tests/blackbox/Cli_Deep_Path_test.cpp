// Black-box test of a file whose path is deeper than the system's path limit in one workspace but
// not in another: alice commits a file whose relative path keeps to the asset path limits (each
// component at most 255 bytes, the whole at most 4,096) and whose full path fits her workspace;
// bob's workspace lies deep enough that the same file's full path passes PATH_MAX. Bob's get brings
// it byte for byte, says it succeeded and ends with status 0, and the scan after it finds nothing
// changed: every path is reached from the workspace folder one folder at a time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Cli_Server_Helpers.h"

namespace {

using namespace cli_test;
using Cli_Deep_Path_Test = Cli_Server_Fixture;

// The relative path of `length` bytes: folders of 200-byte names, then a file name taking the rest.
std::string deep_relative_path(size_t length) {
    std::string path;
    for (int level = 0; length - path.size() > 255; level++) {
        std::string name = "level" + std::to_string(level) + "-";
        name.resize(200, 'f');
        path += name + "/";
    }
    std::string file = "deep-";
    file.resize(length - path.size() - 4, 'n');
    return path + file + ".bin";
}

// The bytes of a file below `root`, read by opening one folder at a time (its full path may be
// beyond what the system takes in one piece); false when any part cannot be opened.
bool read_beneath(const std::string &root, const std::string &relative_path, std::string &bytes) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t start = 0;
    for (size_t slash; fd >= 0 && (slash = relative_path.find('/', start)) != std::string::npos; start = slash + 1) {
        int next = openat(fd, relative_path.substr(start, slash - start).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    if (fd < 0) return false;
    int file = openat(fd, relative_path.substr(start).c_str(), O_RDONLY | O_CLOEXEC);
    close(fd);
    if (file < 0) return false;
    bytes.clear();
    char buffer[65536];
    for (ssize_t got; (got = read(file, buffer, sizeof buffer)) > 0;) bytes.append(buffer, (size_t)got);
    close(file);
    return true;
}

}  // namespace

TEST_F(Cli_Deep_Path_Test, AGetOfAPathBeyondTheSystemLimitBringsItWholeAndSaysSoTruly) {
    start_server();
    init(alice);
    ASSERT_EQ(run(alice, {"user-add", "-email", bob.email}).status, 0);

    // As long as alice's full path allows: within the asset limit, and past what the scan once
    // counted as too long (its last name counted twice).
    size_t length = std::min<size_t>(4096, PATH_MAX - 1 - (alice.workspace.size() + 1));
    ASSERT_GT(length, 4096u - 255u) << "the test folder's path is too long for this test";
    const std::string relative = deep_relative_path(length);
    ASSERT_EQ(relative.size(), length);
    const std::string content = noise(300000, 7);
    write_file(alice.workspace + "/" + relative, content);
    Cli_Run_Result r = run(alice, {"commit", "-ws_cl", "0", "-message", "deep"});
    ASSERT_EQ(r.status, 0) << r.out;
    r = run(alice, {"print", "-cl", "1"});
    ASSERT_TRUE(has(r.out, "+ " + relative)) << r.out;

    // Bob's workspace lies deep enough that the file's full path passes the limit.
    bob.workspace = root + "/bob-deep";
    while (bob.workspace.size() + 1 + relative.size() < PATH_MAX + 100) bob.workspace += "/" + std::string(200, 'w');
    ASSERT_LT(bob.workspace.size(), (size_t)PATH_MAX - 300);
    fs::create_directories(bob.workspace);
    init(bob);

    r = run(bob, {"get", "-cl", "latest"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Get 1 succeeded")) << r.out;
    std::string bytes;
    ASSERT_TRUE(read_beneath(bob.workspace, relative, bytes));
    EXPECT_TRUE(bytes == content);
    r = run(bob, {"changes"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Current Changelist: 1 (Head: 1)")) << r.out;
    EXPECT_TRUE(has(r.out, "No changes in workspace.")) << r.out;
}
