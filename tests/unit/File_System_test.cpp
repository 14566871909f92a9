// Path text, folder creation, whole-file reading, the safe save (with forced failures at each
// step) and the one-process-per-folder lock, all against real files in a scratch folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Test_Files.h"
#include "Test_Log.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"

namespace {

using vesk_test::mode_of;
using vesk_test::read_file;
using vesk_test::Scratch_Folder;
using vesk_test::write_file;

bool is_directory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> folder_names(const std::string &path) {
    std::vector<std::string> names;
    for (auto &e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// ---- Path text ----------------------------------------------------------------------------------

TEST(File_System_Path, Split) {
    struct Case {
        std::string path, directory, asset;
    } cases[] = {
        {"a/b/c.txt", "a/b/", "c.txt"},
        {"a/b/", "a/", "b/"},
        {"/x", "/", "x"},
        {"name", "", "name"},
        {"/", "", "/"},
        {"", "", ""},
        {"a//b", "a//", "b"},
        {"dir/", "", "dir/"},
        {"/a/", "/", "a/"},
    };
    for (const Case &c : cases) {
        std::string_view d, a;
        vesk_path_split_noalloc(c.path, d, a);
        EXPECT_EQ(d, c.directory) << c.path;
        EXPECT_EQ(a, c.asset) << c.path;
        // Views point into the given text.
        if (!a.empty()) {
            EXPECT_EQ(a.data() + a.size(), c.path.data() + c.path.size()) << c.path;
        }
        std::string ds = "junk", as = "junk";
        vesk_path_split_alloc(c.path, ds, as);
        EXPECT_EQ(ds, c.directory) << c.path;
        EXPECT_EQ(as, c.asset) << c.path;
    }
}

TEST(File_System_Path, GetDirectoryAndTraverse) {
    struct Dir_Case {
        std::string path, directory;
    } dir_cases[] = {{"a/b/c.txt", "a/b"}, {"a/b/", "a/b"}, {"abc", ""}, {"", ""}, {"/x", ""}};
    for (const Dir_Case &c : dir_cases) EXPECT_EQ(vesk_path_get_directory_noalloc(c.path), c.directory) << c.path;

    struct Traverse_Case {
        std::string path, chunk, remainder;
    } traverse_cases[] = {{"a/b/c", "a/", "b/c"}, {"abc", "abc", ""}, {"a/", "a/", ""}, {"/a", "/", "a"}, {"", "", ""}};
    for (const Traverse_Case &c : traverse_cases) {
        std::string_view chunk, rest;
        vesk_path_traverse_noalloc(c.path, chunk, rest);
        EXPECT_EQ(chunk, c.chunk) << c.path;
        EXPECT_EQ(rest, c.remainder) << c.path;
    }
    std::string p = "some/path";
    EXPECT_EQ(vesk_os_path_talloc(p).data(), p.data());
}

TEST(File_System_Path, BeginsWithNoCase) {
    struct Case {
        std::string str, pattern;
        bool expected;
    } cases[] = {
        {"/Home/User/WS/file.txt", "/home/user/ws/", true},
        {"/home/user/ws/file.txt", "/HOME/USER/WS/", true},
        {"/home/user/other/x", "/home/user/ws/", false},
        {"/home/user/ws", "/home/user/ws/", false},  // pattern longer than the string
        {"abc", "", true},
        {"", "", true},
        {"", "a", false},
        {"\xC3\x84rger/x", "\xC3\xA4rger/", true},  // Ä and ä
        // U+1E9E (3 bytes) lower-cases to U+00DF (2 bytes): letters of different lengths still match.
        {"\xE1\xBA\x9E" "x", "\xC3\x9F", true},
        {"\xC3\x9F" "x", "\xE1\xBA\x9E", true},
        // Bytes that begin no character match only themselves.
        {"\xFF" "abc", "\xFF" "A", true},
        {"\xFF" "abc", "\xFE" "a", false},
        {"\x80", "a", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(utf8_begins_with_nocase_unique(c.str, c.pattern), c.expected) << c.str << " / " << c.pattern;
}

// ---- Folders ------------------------------------------------------------------------------------

TEST(File_System_Folder, CreateRecursive) {
    Scratch_Folder s;
    ASSERT_EQ(mkdir((s / "x").c_str(), 0755), 0);
    EXPECT_TRUE(vesk_create_directory_recursive(s / "x/y/z/"));
    EXPECT_TRUE(is_directory(s / "x/y"));
    EXPECT_TRUE(is_directory(s / "x/y/z"));

    // Existing folder: true, untouched.
    write_file(s / "x/y/z/keep", "k");
    EXPECT_TRUE(vesk_create_directory_recursive(s / "x/y/z/"));
    EXPECT_EQ(read_file(s / "x/y/z/keep"), "k");
    EXPECT_TRUE(vesk_create_directory_recursive(s / "x/y/z"));

    // An existing file of that name counts as success; a folder below a file cannot be made.
    write_file(s / "plain", "p");
    EXPECT_TRUE(vesk_create_directory_recursive(s / "plain"));
    EXPECT_FALSE(vesk_create_directory_recursive(s / "plain/sub/"));

    // Paths that cannot be made and have no parent to make.
    EXPECT_FALSE(vesk_create_directory_recursive(""));
    EXPECT_FALSE(vesk_create_directory_recursive(std::string(300, 'a')));
    EXPECT_FALSE(vesk_create_directory_recursive(std::string(300, 'a') + "/"));
    // A NUL byte would make it another folder.
    EXPECT_FALSE(vesk_create_directory_recursive(s / std::string("n\0m/", 4)));
    EXPECT_FALSE(is_directory(s / "n"));
}

TEST(File_System_Folder, PrivateFoldersAndFiles) {
    Scratch_Folder s;
    EXPECT_TRUE(vesk_create_directory_private(s / "a/b/secret/"));
    EXPECT_TRUE(is_directory(s / "a/b/secret"));
    EXPECT_EQ(mode_of(s / "a/b/secret"), 0700u);

    ASSERT_EQ(mkdir((s / "wide").c_str(), 0755), 0);
    ASSERT_EQ(chmod((s / "wide").c_str(), 0775), 0);
    EXPECT_TRUE(vesk_create_directory_private(s / "wide/"));
    EXPECT_EQ(mode_of(s / "wide"), 0700u);

    write_file(s / "file", "x");
    EXPECT_FALSE(vesk_create_directory_private(s / "file"));  // a file is no private folder

    ASSERT_EQ(chmod((s / "file").c_str(), 0644), 0);
    EXPECT_TRUE(vesk_file_make_private(s / "file"));
    EXPECT_EQ(mode_of(s / "file"), 0600u);
    ASSERT_EQ(chmod((s / "file").c_str(), 0400), 0);
    EXPECT_TRUE(vesk_file_make_private(s / "file"));
    EXPECT_EQ(mode_of(s / "file"), 0400u);
    EXPECT_TRUE(vesk_file_make_private(s / "missing"));
}

// ---- Whole files --------------------------------------------------------------------------------

TEST(File_System_File, ReadAll) {
    Scratch_Folder s;
    std::string bytes("a\0b\r\n\xFF", 6);
    bytes += std::string(200000, 'z');  // more than one read
    write_file(s / "f", bytes);
    std::string content = "old";
    bool missing = true;
    EXPECT_TRUE(vesk_file_read_all(s / "f", content, &missing));
    EXPECT_EQ(content, bytes);
    EXPECT_FALSE(missing);

    write_file(s / "empty", "");
    EXPECT_TRUE(vesk_file_read_all(s / "empty", content, &missing));
    EXPECT_EQ(content, "");

    content = "old";
    EXPECT_FALSE(vesk_file_read_all(s / "nothing", content, &missing));
    EXPECT_TRUE(missing);
    EXPECT_EQ(content, "");

    // Exists but cannot be read: not "missing".
    ASSERT_EQ(mkdir((s / "dir").c_str(), 0755), 0);
    EXPECT_FALSE(vesk_file_read_all(s / "dir", content, &missing));
    EXPECT_FALSE(missing);
    EXPECT_FALSE(vesk_file_read_all(s / std::string("f\0x", 3), content, &missing));

    // A FIFO or a device is refused at once instead of waiting for a writer or reading forever.
    ASSERT_EQ(mkfifo((s / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(vesk_file_read_all(s / "fifo", content, &missing));
    EXPECT_FALSE(missing);
    EXPECT_FALSE(vesk_file_read_all("/dev/zero", content, &missing));
    EXPECT_FALSE(missing);
    EXPECT_EQ(content, "");
}

TEST(File_System_Save, WritesExactBytesAndLeavesNoTemporaryFile) {
    Scratch_Folder s;
    std::string bytes("dv = 7\n\0\xFF", 9);
    EXPECT_TRUE(vesk_file_save(s / "data.db", bytes));
    EXPECT_EQ(read_file(s / "data.db"), bytes);
    EXPECT_TRUE(vesk_file_save(s / "data.db", "second"));
    EXPECT_EQ(read_file(s / "data.db"), "second");
    EXPECT_TRUE(vesk_file_save(s / "data.db", ""));
    EXPECT_EQ(read_file(s / "data.db"), "");
    EXPECT_EQ(folder_names(s.path), std::vector<std::string>{"data.db"});

    // A file in the current folder (no folder part in the path).
    std::string cwd = std::filesystem::current_path();
    ASSERT_EQ(chdir(s.path.c_str()), 0);
    EXPECT_TRUE(vesk_file_save("here.db", "h"));
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(read_file(s / "here.db"), "h");
}

TEST(File_System_Save, FailureAtAnyStepKeepsThePreviousFile) {
    Scratch_Folder s;
    const std::string previous = "dv = 7\nprevious content\n";
    const std::string next = std::string(100000, 'n');
    const Vesk_File_Save_Step steps[] = {Vesk_File_Save_Step::CREATE, Vesk_File_Save_Step::WRITE,
                                         Vesk_File_Save_Step::SYNC, Vesk_File_Save_Step::RENAME};
    for (Vesk_File_Save_Step step : steps) {
        write_file(s / "data.db", previous);
        vesk_test::Log_Capture log(false);
        vesk_file_save_set_failing_step(step);
        bool ok = vesk_file_save(s / "data.db", next);
        vesk_file_save_set_failing_step(Vesk_File_Save_Step::NONE);
        EXPECT_FALSE(ok) << (int)step;
        EXPECT_EQ(read_file(s / "data.db"), previous) << (int)step;
        EXPECT_EQ(folder_names(s.path), std::vector<std::string>{"data.db"}) << (int)step;
        ASSERT_EQ(log.lines.size(), 1u) << (int)step;
        EXPECT_EQ(log.lines[0].text, "Failed to save " + (s / "data.db"));
    }
    // And a failed first save creates nothing.
    vesk_file_save_set_failing_step(Vesk_File_Save_Step::RENAME);
    {
        vesk_test::Log_Capture log(false);
        EXPECT_FALSE(vesk_file_save(s / "new.db", next));
    }
    vesk_file_save_set_failing_step(Vesk_File_Save_Step::NONE);
    EXPECT_EQ(folder_names(s.path), std::vector<std::string>{"data.db"});
}

TEST(File_System_Save, RefusedTargets) {
    Scratch_Folder s;
    vesk_test::Log_Capture log(false);
    EXPECT_FALSE(vesk_file_save(s / "no_folder/data.db", "x"));
    ASSERT_EQ(mkdir((s / "dir").c_str(), 0755), 0);
    write_file(s / "dir/inside", "i");
    EXPECT_FALSE(vesk_file_save(s / "dir", "x"));
    EXPECT_EQ(read_file(s / "dir/inside"), "i");
    EXPECT_FALSE(vesk_file_save(s / std::string("a\0b", 3), "x"));
    EXPECT_EQ(folder_names(s.path), std::vector<std::string>{"dir"});
    EXPECT_EQ(log.lines.size(), 3u);
}

TEST(File_System_Save, Modes) {
    Scratch_Folder s;
    mode_t mask = umask(022);
    EXPECT_TRUE(vesk_file_save(s / "plain", "p"));
    EXPECT_EQ(mode_of(s / "plain"), 0644u);

    // A replaced file keeps its mode.
    ASSERT_EQ(chmod((s / "plain").c_str(), 0640), 0);
    EXPECT_TRUE(vesk_file_save(s / "plain", "q"));
    EXPECT_EQ(mode_of(s / "plain"), 0640u);

    // Private files are 0600, also when the file they replace was wider.
    EXPECT_TRUE(vesk_file_save(s / "vault.db", "v", true));
    EXPECT_EQ(mode_of(s / "vault.db"), 0600u);
    ASSERT_EQ(chmod((s / "vault.db").c_str(), 0666), 0);
    EXPECT_TRUE(vesk_file_save(s / "vault.db", "w", true));
    EXPECT_EQ(mode_of(s / "vault.db"), 0600u);
    EXPECT_EQ(read_file(s / "vault.db"), "w");
    umask(mask);
}

ino_t inode_of(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Saving the bytes a file already holds leaves that file in place (no new file, no syncs); any
// other save, a mode to narrow or a link in the way still replaces it.
TEST(File_System_Save, SameBytesKeepTheFile) {
    Scratch_Folder s;
    mode_t mask = umask(022);
    ASSERT_TRUE(vesk_file_save(s / "data.db", "dv = 7\nsame\n"));
    ino_t first = inode_of(s / "data.db");
    EXPECT_TRUE(vesk_file_save(s / "data.db", "dv = 7\nsame\n"));
    EXPECT_EQ(inode_of(s / "data.db"), first);

    struct Case {
        const char *what;
        std::string before;
        std::string saved;
        bool is_private;
        mode_t mode_before;
        mode_t mode_after;
    };
    const Case cases[] = {
        {"same size, other bytes", "dv = 7\nsame\n", "dv = 7\nSAME\n", false, 0644, 0644},
        {"longer", "abc", "abcd", false, 0644, 0644},
        {"shorter", "abcd", "abc", false, 0644, 0644},
        {"same bytes, private file still wide", "secret", "secret", true, 0644, 0600},
    };
    for (const Case &c : cases) {
        write_file(s / "case.db", c.before);
        ASSERT_EQ(chmod((s / "case.db").c_str(), c.mode_before), 0);
        ino_t before = inode_of(s / "case.db");
        EXPECT_TRUE(vesk_file_save(s / "case.db", c.saved, c.is_private)) << c.what;
        EXPECT_EQ(read_file(s / "case.db"), c.saved) << c.what;
        EXPECT_EQ(mode_of(s / "case.db"), c.mode_after) << c.what;
        EXPECT_NE(inode_of(s / "case.db"), before) << c.what;
    }

    // A link to a file holding the bytes is replaced by the file, as any save replaces a link.
    write_file(s / "elsewhere", "linked");
    ASSERT_EQ(symlink((s / "elsewhere").c_str(), (s / "link.db").c_str()), 0);
    EXPECT_TRUE(vesk_file_save(s / "link.db", "linked"));
    struct stat st;
    ASSERT_EQ(lstat((s / "link.db").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(s / "elsewhere"), "linked");
    umask(mask);
}

TEST(File_System_Save, NewFileNeverReplacesOne) {
    Scratch_Folder s;
    EXPECT_TRUE(vesk_file_save_new(s / "rules", "default\n"));
    EXPECT_EQ(read_file(s / "rules"), "default\n");
    {
        vesk_test::Log_Capture log(false);
        EXPECT_FALSE(vesk_file_save_new(s / "rules", "other\n"));
        EXPECT_EQ(log.texts(), std::vector<std::string>{"Failed to save " + (s / "rules")});
    }
    EXPECT_EQ(read_file(s / "rules"), "default\n");
    // Also a dangling link or a folder of that name is kept.
    ASSERT_EQ(symlink((s / "nowhere").c_str(), (s / "link").c_str()), 0);
    ASSERT_EQ(mkdir((s / "dir").c_str(), 0755), 0);
    {
        vesk_test::Log_Capture log(false);
        EXPECT_FALSE(vesk_file_save_new(s / "link", "x"));
        EXPECT_FALSE(vesk_file_save_new(s / "dir", "x"));
    }
    EXPECT_FALSE(std::filesystem::exists(s / "nowhere"));
    EXPECT_EQ(folder_names(s.path), (std::vector<std::string>{"dir", "link", "rules"}));
}

TEST(File_System_Save, MoveAsideKeepsTheDamagedBytes) {
    Scratch_Folder s;
    write_file(s / "merge.db", "damaged");
    {
        vesk_test::Log_Capture log(false);
        EXPECT_TRUE(vesk_file_move_aside(s / "merge.db", ".corrupt"));
        EXPECT_EQ(log.texts(), std::vector<std::string>{"Moved the damaged file " + (s / "merge.db") + " aside to " +
                                                      (s / "merge.db.corrupt")});
    }
    EXPECT_EQ(read_file(s / "merge.db.corrupt"), "damaged");
    EXPECT_EQ(folder_names(s.path), std::vector<std::string>{"merge.db.corrupt"});
    // Nothing there to move: false, and said so.
    vesk_test::Log_Capture log(false);
    EXPECT_FALSE(vesk_file_move_aside(s / "merge.db", ".corrupt"));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text.rfind("Failed to move the damaged file " + (s / "merge.db"), 0), 0u);
    EXPECT_EQ(read_file(s / "merge.db.corrupt"), "damaged");
}

// ---- One process per folder ---------------------------------------------------------------------

// Runs `child` in a forked process and returns its exit status.
template <typename F>
int run_in_child(F child) {
    pid_t pid = fork();
    if (pid == 0) _exit(child());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(File_System_Lock, SecondHolderIsRefused) {
    Scratch_Folder s;
    Vesk_Instance_Lock lock;
    ASSERT_TRUE(vesk_instance_lock_acquire(lock, s.path));
    EXPECT_TRUE(vesk_instance_lock_acquire(lock, s.path));  // already held by this record
    EXPECT_EQ(mode_of(s / "vesk.lock"), 0600u);

    // Another process is refused at once.
    int refused = run_in_child([&] {
        Vesk_Instance_Lock other;
        return vesk_instance_lock_acquire(other, s.path) ? 0 : 7;
    });
    EXPECT_EQ(refused, 7);

    // So is a second holder inside this process.
    Vesk_Instance_Lock second;
    EXPECT_FALSE(vesk_instance_lock_acquire(second, s.path));
    EXPECT_EQ(second.fd, -1);

    // The lock does not pass to programs started from this one.
    int flags = fcntl(lock.fd, F_GETFD);
    EXPECT_TRUE(flags & FD_CLOEXEC);

    vesk_instance_lock_release(lock);
    EXPECT_EQ(lock.fd, -1);
    int taken = run_in_child([&] {
        Vesk_Instance_Lock other;
        return vesk_instance_lock_acquire(other, s.path) ? 0 : 7;
    });
    EXPECT_EQ(taken, 0);

    // A folder path without its final '/' names the same lock; a missing folder gives no lock.
    Vesk_Instance_Lock third;
    EXPECT_TRUE(vesk_instance_lock_acquire(third, s.path.substr(0, s.path.size() - 1)));
    EXPECT_FALSE(vesk_instance_lock_acquire(second, s.path));
    vesk_instance_lock_release(third);
    EXPECT_FALSE(vesk_instance_lock_acquire(second, s / "missing/"));
}

TEST(File_System_Lock, EndsWithTheHoldingProcess) {
    Scratch_Folder s;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        Vesk_Instance_Lock lock;
        char c = vesk_instance_lock_acquire(lock, s.path) ? 'y' : 'n';
        if (write(fds[1], &c, 1) != 1) _exit(1);
        pause();  // hold it until killed
        _exit(0);
    }
    close(fds[1]);
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    close(fds[0]);
    EXPECT_EQ(c, 'y');
    Vesk_Instance_Lock lock;
    EXPECT_FALSE(vesk_instance_lock_acquire(lock, s.path));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(vesk_instance_lock_acquire(lock, s.path));
    vesk_instance_lock_release(lock);
}
