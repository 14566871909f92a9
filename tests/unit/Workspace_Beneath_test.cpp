// Paths beneath a workspace folder reached one folder at a time: a file, a folder and the facts of
// an entry, at a depth whose full path the system would refuse, never through a link, and with
// the errno that tells a missing entry from one that is in the way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Test_Files.h"
#include "workspace/Vesk_Workspace_Write.h"

namespace {

using vesk_test::Scratch_Folder;

// Makes the folders of `relative_folder` (ending in '/') below `root` one at a time.
bool make_folders_beneath(const std::string &root, const std::string &relative_folder) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t start = 0, slash; fd >= 0 && (slash = relative_folder.find('/', start)) != std::string::npos;
         start = slash + 1) {
        std::string name = relative_folder.substr(start, slash - start);
        if (mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) break;
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    bool ok = fd >= 0;
    if (ok) close(fd);
    return ok;
}

// Removes the chain of `relative_folder`, its innermost entries first (the scratch folder's own
// removal takes full paths, which the system refuses this deep).
void remove_chain_beneath(const std::string &root, const std::string &relative_folder, const std::string &file) {
    std::vector<std::string> names;
    for (size_t start = 0, slash; (slash = relative_folder.find('/', start)) != std::string::npos; start = slash + 1)
        names.push_back(relative_folder.substr(start, slash - start));
    std::vector<int> fds = {open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    for (const std::string &name : names) {
        if (fds.back() < 0) break;
        fds.push_back(openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (fds.size() == names.size() + 1 && fds.back() >= 0) unlinkat(fds.back(), file.c_str(), 0);
    for (size_t i = fds.size() - 1; i > 0; i--) {
        if (fds[i] >= 0) close(fds[i]);
        if (fds[i - 1] >= 0) unlinkat(fds[i - 1], names[i - 1].c_str(), AT_REMOVEDIR);
    }
    if (fds[0] >= 0) close(fds[0]);
}

std::string read_all(int fd) {
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, (size_t)got);
    return bytes;
}

}  // namespace

// The workspace folder's own path fits the system, and so does each path within it; the two
// together do not.
TEST(Workspace_Beneath, APathBeyondTheSystemLimitIsReachedFolderByFolder) {
    Scratch_Folder scratch;
    std::string root_below, folder;
    for (int i = 0; i < 10; i++) root_below += std::string(200, 'w') + "/";
    const std::string root = scratch.path + root_below;
    while (root.size() + folder.size() < PATH_MAX + 200) folder += std::string(200, 'd') + "/";
    ASSERT_LT(root.size(), (size_t)PATH_MAX);
    ASSERT_LT(folder.size(), 4096u);
    ASSERT_TRUE(make_folders_beneath(scratch.path, root_below + folder));
    const std::string file = "deep.txt", relative = folder + file;

    // The full path is refused by the system in one piece.
    struct stat st;
    ASSERT_NE(lstat((root + relative).c_str(), &st), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);

    std::string reason;
    int parent = vesk_ws_open_folder(root, folder, reason);
    ASSERT_GE(parent, 0) << reason;
    int out = openat(parent, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    ASSERT_EQ(write(out, "deep\n", 5), 5);
    close(out);
    close(parent);

    ASSERT_TRUE(vesk_ws_lstat(root, relative, st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 5);
    ASSERT_TRUE(vesk_ws_lstat(root, folder, st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    int in = vesk_ws_open_file(root, relative, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    EXPECT_EQ(read_all(in), "deep\n");
    close(in);

    remove_chain_beneath(scratch.path, root_below + folder, file);
}

// What is missing says ENOENT; a link is never followed, whether it is the last part of the path
// or one on the way: where a folder is wanted it is refused as a file there is (ENOTDIR), where a
// file is opened with ELOOP.
TEST(Workspace_Beneath, LinksAreNeverFollowedAndMissingEntriesSayENOENT) {
    Scratch_Folder scratch;
    Scratch_Folder outside;
    vesk_test::write_file(outside / "secret.txt", "secret\n");
    ASSERT_TRUE(make_folders_beneath(scratch.path, "real/"));
    vesk_test::write_file(scratch / "real/file.txt", "mine\n");
    ASSERT_EQ(symlink(outside.path.c_str(), (scratch / "away").c_str()), 0);
    ASSERT_EQ(symlink((outside / "secret.txt").c_str(), (scratch / "real/secret.txt").c_str()), 0);

    // The errno of each call, 0 when it succeeds.
    struct Case {
        std::string relative;
        int folder, file, stat;
    };
    const Case cases[] = {
        {"real/file.txt", ENOTDIR, 0, 0},
        {"real/", 0, 0, 0},
        {"real/none.txt", ENOENT, ENOENT, ENOENT},
        {"none/file.txt", ENOENT, ENOENT, ENOENT},
        {"away/secret.txt", ENOTDIR, ENOTDIR, ENOTDIR},  // a link on the way
        {"real/file.txt/x", ENOTDIR, ENOTDIR, ENOTDIR},  // a file on the way
        {"real/secret.txt", ENOTDIR, ELOOP, 0},          // the link itself: seen, not opened
        {"away/", ENOTDIR, ELOOP, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.relative);
        std::string reason;
        errno = 0;
        int fd = vesk_ws_open_folder(scratch.path, c.relative, reason);
        EXPECT_EQ(fd >= 0 ? 0 : errno, c.folder) << reason;
        if (fd >= 0) close(fd);

        errno = 0;
        fd = vesk_ws_open_file(scratch.path, c.relative, O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(fd >= 0 ? 0 : errno, c.file);
        if (fd >= 0 && c.relative == "real/file.txt") EXPECT_EQ(read_all(fd), "mine\n");
        if (fd >= 0) close(fd);

        struct stat st;
        errno = 0;
        bool found = vesk_ws_lstat(scratch.path, c.relative, st);
        EXPECT_EQ(found ? 0 : errno, c.stat);
        if (found && c.relative.find("secret") != std::string::npos) EXPECT_TRUE(S_ISLNK(st.st_mode));
        if (found && c.relative == "away/") EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    EXPECT_EQ(vesk_test::read_file(outside / "secret.txt"), "secret\n");
}
