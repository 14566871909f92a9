// Change detection through the client's reconcile on real scratch folders: the status of every
// kind of local change, which files are read again (the cached hash trusted only while size,
// modification time, inode and change time all match), hashes taken too close to a write, files
// and folders that cannot be read, links, FIFOs and bad names, deleted nodes and their changelists,
// hashing sliced over ticks, and "ws_files.db" (layout, what it lists, a new session trusting it,
// damaged copies rebuilt).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Reconcile_Test_Helpers.h"
#include "workspace/Vesk_Ws_Files_Db.h"

namespace {

using namespace reconcile_test;
using Type = Vesk_Reconcile_Type;

int64_t count_lines(const Log_Capture &log, Vesk_Log_Level level, const std::string &part) {
    int64_t n = 0;
    for (const auto &line : log.lines) n += line.level == level && line.text.find(part) != std::string::npos;
    return n;
}

// ---- The status of each kind of change ----------------------------------------------------------

TEST(Reconcile_Status, EveryKindOfLocalChangeOnDisk) {
    Reconcile_Session s;
    s.commit("keep.txt", "unchanged content");
    s.commit("grow.txt", "short");
    s.commit("same_size.txt", "AAAA BBBB");
    s.commit("gone.txt", "to be deleted");
    s.commit("old_name.txt", "moved content");
    s.commit("restored_mtime.txt", "original bytes");
    s.commit("art/tex.png", "png bytes");
    Open_Recorder opens(s.folder.path);
    s.full();
    EXPECT_EQ(s.tree(), (std::vector<std::string>{"[ ] art/", "[ ] art/tex.png", "[ ] gone.txt", "[ ] grow.txt",
                                                  "[ ] keep.txt", "[ ] old_name.txt", "[ ] restored_mtime.txt",
                                                  "[ ] same_size.txt"}));
    EXPECT_TRUE(s.changelist_files().empty());

    write_file(s / "new.txt", "brand new");
    write_file(s / "grow.txt", "much longer now");
    write_file(s / "same_size.txt", "AAAA CCCC");
    std::filesystem::remove(s / "gone.txt");
    std::filesystem::rename(s / "old_name.txt", s / "new_name.txt");
    timespec before = mtime_of(s / "restored_mtime.txt");
    write_file(s / "restored_mtime.txt", "replaced bytes");  // same size
    set_mtime(s / "restored_mtime.txt", before);
    opens.opened.clear();
    s.full();

    EXPECT_EQ(s.tree(), (std::vector<std::string>{"[ ] art/", "[ ] art/tex.png", "[*] grow.txt", "[ ] keep.txt",
                                                  "[+] new.txt", "[+] new_name.txt", "[*] restored_mtime.txt",
                                                  "[*] same_size.txt", "[-] gone.txt", "[-] old_name.txt"}));
    EXPECT_EQ(s.changelist_files(), (std::vector<std::string>{"gone.txt", "grow.txt", "new.txt", "new_name.txt",
                                                              "old_name.txt", "restored_mtime.txt", "same_size.txt"}));
    // Untouched files are not read again; every changed one is.
    EXPECT_EQ(opens.count("keep.txt"), 0);
    EXPECT_EQ(opens.count("art/tex.png"), 0);
    for (const char *changed : {"grow.txt", "same_size.txt", "new.txt", "new_name.txt", "restored_mtime.txt"})
        EXPECT_EQ(opens.count(changed), 1) << changed;

    // Putting the bytes back makes the file unchanged and takes it out of the changelist.
    write_file(s / "same_size.txt", "AAAA BBBB");
    s.full();
    EXPECT_EQ(s.status("same_size.txt"), Status::NONE);
    EXPECT_EQ(s.node("same_size.txt")->transient_data.ws_cl_id, 0);
}

// When the cached hash is trusted: a table of changes made after a first reconcile, whether the
// file must be read again and the status it ends with.
TEST(Reconcile_Status, CachedHashIsTrustedOnlyWhileSizeTimeInodeAndChangeTimeMatch) {
    struct Case {
        const char *name;
        std::function<void(Reconcile_Session &, const std::string &path)> change;
        bool read_again;
        Status status;
    };
    const std::string original = "0123456789";
    std::vector<Case> cases = {
        {"untouched", [](Reconcile_Session &, const std::string &) {}, false, Status::NONE},
        {"same size, modification time put back",
         [](Reconcile_Session &, const std::string &path) {
             timespec t = mtime_of(path);
             write_file(path, "9876543210");
             set_mtime(path, t);
         },
         true, Status::MOD},
        {"same bytes in a new inode, modification time put back",
         [&](Reconcile_Session &, const std::string &path) {
             timespec t = mtime_of(path);
             write_file(path + ".tmp", original);
             set_mtime(path + ".tmp", t);
             std::filesystem::rename(path + ".tmp", path);
         },
         true, Status::NONE},
        {"mode changed only", [](Reconcile_Session &, const std::string &path) { ::chmod(path.c_str(), 0640); }, true,
         Status::NONE},
        {"modification time changed only", [](Reconcile_Session &, const std::string &path) { set_mtime_ago(path, 30); },
         true, Status::NONE},
        {"size changed",
         [](Reconcile_Session &, const std::string &path) {
             write_file(path, "0123456789+");
             set_mtime_ago(path, 30);  // far enough from the hash to be trusted after it
         },
         true, Status::MOD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reconcile_Session s;
        s.commit("f.bin", original);
        Open_Recorder opens(s.folder.path);
        s.full();
        ASSERT_EQ(opens.count("f.bin"), 1);
        c.change(s, s / "f.bin");
        opens.opened.clear();
        s.full();
        EXPECT_EQ(opens.count("f.bin"), c.read_again ? 1 : 0);
        EXPECT_EQ(s.status("f.bin"), c.status);
        // Once hashed again, it is trusted again.
        opens.opened.clear();
        s.full();
        EXPECT_EQ(opens.count("f.bin"), 0);
    }
}

TEST(Reconcile_Status, FileHashedWithinTheTimestampGranularityOfAWriteIsHashedAgain) {
    Reconcile_Session s;
    s.commit("old.txt", "written long ago");
    write_file(s / "fresh.txt", "written just now");  // dated now
    Open_Recorder opens(s.folder.path);
    s.full();
    opens.opened.clear();
    s.full();
    EXPECT_EQ(opens.count("fresh.txt"), 1);
    EXPECT_EQ(opens.count("old.txt"), 0);
    EXPECT_EQ(s.status("fresh.txt"), Status::ADD);
    // Its stamp stays unknown, and so in ws_files.db, until a hash is far enough from the write.
    EXPECT_EQ(s.node("fresh.txt")->db_fs_data.fs_stamp, 0u);
    EXPECT_NE(s.node("old.txt")->db_fs_data.fs_stamp, 0u);
}

TEST(Reconcile_Status, TrustRulesOfTheScanTable) {
    struct Case {
        Vesk_Workspace_File_Fs_Data cached;
        uint32_t cached_stamp;
        int64_t size;
        Vesk_Time time;
        uint32_t stamp;
        bool hashed_again;
    };
    Vesk_Time t{1000, 0}, other{2000, 0};
    std::vector<Case> cases = {
        {{t, 5, 77}, 9, 5, t, 9, false},       // everything matches
        {{t, 5, 77}, 9, 5, t, 8, true},        // inode or change time differ
        {{t, 5, 77}, 0, 5, t, 9, true},        // stamp not known (a hash too close to a write)
        {{t, 5, 0}, 9, 5, t, 9, true},         // hash not known
        {{t, 5, 77}, 9, 6, t, 9, true},        // size differs
        {{t, 5, 77}, 9, 5, other, 9, true},    // modification time differs
        {{t, 0, 0}, 0, 0, t, 3, false},        // an empty file is known by its size
    };
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(i);
        const Case &c = cases[i];
        Reconcile_Session s;
        uint32_t asset_id = s.track("a.bin", c.size, c.cached.checksum);
        Vesk_Workspace_File_Cached_Data cached;
        cached.fs_data = c.cached;
        cached.fs_stamp = c.cached_stamp;
        vesk_ws_file_db_store_cached_data(s.db(), asset_id, "a.bin", cached);
        Vesk_Workspace_Scan scan;
        scan.project = s.project;
        scan.branch = s.branch;
        s.db().root = vesk_ws_file_db_create_node(s.db(), "", "", true);
        Vesk_Workspace_File_Create_Data d;
        d.relative_path = "a.bin";
        d.relative_path_norm = "a.bin";
        d.size = c.size;
        d.time = c.time;
        d.fs_stamp = c.stamp;
        d.asset_id = asset_id;
        Vesk_Workspace_File *node = vesk_ws_file_db_create(s.ws(), scan, d);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(scan.ws_files_need_checksums.size(), c.hashed_again ? 1u : 0u);
        EXPECT_EQ(node->state, c.hashed_again ? Vesk_Workspace_File_State::COMPUTING_CHECKSUM
                                              : Vesk_Workspace_File_State::IDLE);
        vesk_ws_file_add_child(s.db().root, node);
    }
}

// ---- Deleted nodes ------------------------------------------------------------------------------

TEST(Reconcile_Status, DeletedFileComesBackAsDeletedNodeWithItsChangelistAndTakesItBackWhenRestored) {
    Reconcile_Session s;
    s.watch();
    s.commit("deep/er/model.fbx", "mesh");
    s.commit("top.txt", "top");
    s.full();
    std::filesystem::remove_all(s / "deep");
    s.full();
    EXPECT_EQ(s.tree(), (std::vector<std::string>{"[ ] top.txt", "[-] deep/", "[-] deep/er/", "[-] deep/er/model.fbx"}));
    Vesk_Workspace_Changelist *second = vesk_workspace_create_changelist(s.ws(), false);
    int64_t second_id = second->id;
    vesk_workspace_move_to_changelist(s.ws(), second, s.node("deep/er/model.fbx"));
    s.full();
    EXPECT_EQ(s.node("deep/er/model.fbx")->transient_data.ws_cl_id, second_id);

    // Back on disk with other bytes: modified, in the changelist it had.
    write_file(s / "deep/er/model.fbx", "other mesh");
    s.full();
    EXPECT_EQ(s.status("deep/er/model.fbx"), Status::MOD);
    EXPECT_EQ(s.node("deep/er/model.fbx")->transient_data.ws_cl_id, second_id);
}

// ---- Files and folders that cannot be read ------------------------------------------------------

TEST(Reconcile_Unreadable, FileThatCannotBeOpenedIsReportedOnceAndShownChanged) {
    Reconcile_Session s;
    s.watch();
    s.commit("locked.bin", "secret bytes");
    s.commit("fine.txt", "fine");
    write_file(s / "new_locked.bin", "x");
    Open_Recorder opens(s.folder.path);
    opens.open_errors["locked.bin"] = EACCES;
    opens.open_errors["new_locked.bin"] = EACCES;
    Log_Capture log;
    s.full();
    EXPECT_EQ(count_lines(log, Vesk_Log_Level::WARN, "locked.bin to compute its checksum: Permission denied"), 2);
    EXPECT_EQ(s.status("locked.bin"), Status::MOD);
    EXPECT_EQ(s.status("new_locked.bin"), Status::ADD);
    EXPECT_EQ(s.status("fine.txt"), Status::NONE);
    EXPECT_EQ(s.client->reconcile_request.type, Type::NONE) << "no restart was requested";

    // Tried again, but not reported again while it stays as it is.
    s.full();
    EXPECT_EQ(count_lines(log, Vesk_Log_Level::WARN, "to compute its checksum"), 2);
    EXPECT_EQ(opens.count("locked.bin"), 2);

    // Readable again: settled.
    opens.open_errors.clear();
    s.full();
    EXPECT_EQ(s.status("locked.bin"), Status::NONE);
}

TEST(Reconcile_Unreadable, FileThatFailsWhileBeingReadIsReportedAndTheReconcileFinishes) {
    Reconcile_Session s;
    s.watch();
    std::string big(9 * 1024 * 1024, 'b');  // more than one read
    s.commit("big.bin", big);
    Open_Recorder opens(s.folder.path);
    opens.read_errors["big.bin"] = EIO;
    Log_Capture log;
    s.full();
    EXPECT_EQ(count_lines(log, Vesk_Log_Level::WARN, "big.bin to compute its checksum: Input/output error"), 1);
    EXPECT_EQ(s.status("big.bin"), Status::MOD);
    EXPECT_EQ(s.client->reconcile_request.type, Type::NONE);
}

// Real permissions: a file of mode 000 and a folder that cannot be listed. Root reads anything,
// so the check runs in a child process that gives up root first (nobody), or as it is otherwise.
TEST(Reconcile_Unreadable, RealPermissionsFileOfMode000AndFoldersThatCannotBeListed) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int code = 0;
        {
            if (geteuid() == 0) {
                if (setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
            }
            Reconcile_Session s;
            s.watch();
            s.commit("sealed.bin", "bytes");
            s.commit("dir/inside.txt", "inside");
            s.commit("dir/sub/deeper.txt", "deeper");
            s.full();
            if (s.status("dir/inside.txt") != Status::NONE) code = 91;
            ::chmod((s / "sealed.bin").c_str(), 0);
            ::chmod((s / "dir").c_str(), 0);
            {
                Log_Capture log;
                s.full();
                if (count_lines(log, Vesk_Log_Level::WARN, "sealed.bin to compute its checksum") != 1) code = 92;
                if (count_lines(log, Vesk_Log_Level::WARN, "Couldn't list the folder dir/") != 1) code = 93;
                if (s.status("sealed.bin") != Status::MOD) code = 94;
                // What was known of the folder is kept: no deletions.
                if (s.status("dir/inside.txt") != Status::NONE || s.status("dir/sub/deeper.txt") != Status::NONE)
                    code = 95;
                s.full();
                if (count_lines(log, Vesk_Log_Level::WARN, "") != 2) code = 96;  // reported once
            }
            // A new session that finds the folder unreadable from its first scan deletes nothing.
            s.reopen();
            s.watch(false);
            s.full();
            if (s.node("dir/inside.txt") != nullptr || s.status("sealed.bin") != Status::MOD) code = 97;
            for (const std::string &line : s.tree())
                if (line.starts_with("[-]")) code = 98;
            ::chmod((s / "dir").c_str(), 0755);
            ::chmod((s / "sealed.bin").c_str(), 0644);
            s.full();
            if (s.status("dir/inside.txt") != Status::NONE || s.status("sealed.bin") != Status::NONE) code = 99;
            // Nor does a workspace folder that cannot be listed.
            std::vector<std::string> before = s.tree();
            ::chmod(s.root.c_str(), 0);
            s.full();
            ::chmod(s.root.c_str(), 0755);
            if (s.tree() != before) code = 100;
        }
        _exit(code);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "failed check " << WEXITSTATUS(wstatus);
}

// ---- Links, FIFOs, names --------------------------------------------------------------------------

TEST(Reconcile_Special, LinksFifosAndBadNamesAreReportedOnceAndSkipped) {
    alarm((unsigned)vesk_test::scaled_whole_seconds(60));  // should anything open the FIFO, the test ends here instead of hanging
    Reconcile_Session s;
    Scratch_Folder outside;
    write_file(outside.path + "secret.txt", "outside");
    std::filesystem::create_directory(s / "d");
    ASSERT_EQ(symlink(outside.path.c_str(), (s / "d/link_to_folder").c_str()), 0);
    ASSERT_EQ(symlink("missing", (s / "broken_link").c_str()), 0);
    ASSERT_EQ(mkfifo((s / "d/pipe").c_str(), 0600), 0);
    write_file(s / "bad\x01name.txt", "control byte in the name");
    write_file(s / "d/fine.txt", "fine");
    Log_Capture log;
    s.full();
    EXPECT_EQ(s.tree(), (std::vector<std::string>{"[+] d/", "[+] d/fine.txt"}));
    EXPECT_EQ(count_lines(log, Vesk_Log_Level::WARN, "d/link_to_folder (a symbolic link)"), 1);
    EXPECT_EQ(count_lines(log, Vesk_Log_Level::WARN, "broken_link (a symbolic link)"), 1);
    EXPECT_EQ(count_lines(log, Vesk_Log_Level::WARN, "d/pipe (a FIFO)"), 1);
    EXPECT_EQ(count_lines(log, Vesk_Log_Level::WARN, "bad\\x01name.txt: this name cannot be kept"), 1);
    s.full();
    EXPECT_EQ(log.count(Vesk_Log_Level::WARN), 4);
    alarm(0);
}

TEST(Reconcile_Special, NamesThatFoldTogetherAreBothKeptAndReported) {
    Reconcile_Session s;
    write_file(s / "Readme.txt", "one");
    write_file(s / "README.txt", "two");
    Log_Capture log;
    s.full();
    EXPECT_EQ(s.tree().size(), 2u);
    EXPECT_EQ(count_lines(log, Vesk_Log_Level::WARN, "differ only in letter case"), 1);
}

// ---- Hashing over several ticks -----------------------------------------------------------------

TEST(Reconcile_Hashing, LargeFileIsHashedOverSeveralTicksWithTheFileKeptOpen) {
    Reconcile_Session s;
    std::string big;
    for (int i = 0; i < 10 * 1024 * 1024; i++) big.push_back((char)(i * 7 + i / 4096));
    s.commit("big.bin", big);
    // Every clock reading moves on a second; a tick's budget of 2.5 s lets about one read through.
    s.time_per_update = 2.5;
    s.clock.step = 1;
    int64_t steps = s.full();
    EXPECT_GE(steps, 4);
    EXPECT_EQ(s.status("big.bin"), Status::NONE);
    EXPECT_EQ(s.node("big.bin")->db_fs_data.fs_data.checksum, checksum_of(big));
}

// ---- Without a branch ---------------------------------------------------------------------------

TEST(Reconcile_Status, WorkspaceWithoutBranchBuildsItsTreeAndWritesNoCache) {
    Reconcile_Session s(false);
    write_file(s / "a/b.txt", "b");
    s.full();
    EXPECT_EQ(s.tree(), (std::vector<std::string>{"[ ] a/", "[ ] a/b.txt"}));
    EXPECT_EQ(s.node("a/b.txt")->db_fs_data.fs_data.checksum, checksum_of("b"));
    EXPECT_FALSE(std::filesystem::exists(s / ".vesk/ws_files.db"));
}

// ---- ws_files.db --------------------------------------------------------------------------------

TEST(Ws_Files_Db, ListsOnlyTrackedFilesIn15Plus40BytesEach) {
    Reconcile_Session s;
    s.commit("a.txt", "aaa");
    s.commit("dir/b.txt", "bbbbb");
    s.commit("gone.txt", "g");
    write_file(s / "untracked.txt", "u");
    write_file(s / "untracked_dir/c.txt", "c");
    set_mtime_ago(s / "untracked.txt", 60);
    set_mtime_ago(s / "untracked_dir/c.txt", 60);
    std::filesystem::remove(s / "gone.txt");
    s.full();
    std::string bytes = read_file(s / ".vesk/ws_files.db");
    ASSERT_EQ(bytes.size(), 15u + 40u * 2);
    EXPECT_EQ(bytes.substr(0, 3), "dvb");
    EXPECT_EQ(vesk_test::u32_at(bytes, 3), 7u);
    EXPECT_EQ(vesk_test::s64_at(bytes, 7), 2);
    // Depth first in child order: folders first.
    const Vesk_Workspace_File *b = s.node("dir/b.txt");
    const Vesk_Workspace_File *a = s.node("a.txt");
    Vesk_Workspace_File_Db_Fs_Data first, second;
    std::memcpy((void *)&first, bytes.data() + 15, 40);
    std::memcpy((void *)&second, bytes.data() + 55, 40);
    EXPECT_EQ(first, b->db_fs_data);
    EXPECT_EQ(second, a->db_fs_data);
    EXPECT_EQ(first.fs_data.size, 5);
    EXPECT_EQ(first.fs_data.checksum, checksum_of("bbbbb"));
    EXPECT_NE(first.fs_stamp, 0u);

    // Nothing new hashed: the file is left alone.
    std::filesystem::remove(s / ".vesk/ws_files.db");
    s.full();
    EXPECT_FALSE(std::filesystem::exists(s / ".vesk/ws_files.db"));
}

TEST(Ws_Files_Db, NewSessionTrustsItAndReadsNothingThatDidNotChange) {
    Reconcile_Session s;
    s.commit("a.txt", "aaa");
    s.commit("dir/b.txt", "bbbbb");
    s.commit("c.txt", "ccc");
    s.full();
    // Changed while no session ran, size and modification time put back.
    timespec t = mtime_of(s / "c.txt");
    write_file(s / "c.txt", "CCC");
    set_mtime(s / "c.txt", t);

    s.reopen();
    Open_Recorder opens(s.folder.path);
    s.full();
    EXPECT_EQ(opens.opened, (std::vector<std::string>{"c.txt"}));
    EXPECT_EQ(s.status("c.txt"), Status::MOD);
    EXPECT_EQ(s.status("a.txt"), Status::NONE);
}

TEST(Ws_Files_Db, DamagedFileIsReportedAndRebuilt) {
    struct Case {
        const char *name;
        std::function<std::string(const std::string &)> damage;
    };
    std::vector<Case> cases = {
        {"cut", [](const std::string &b) { return b.substr(0, b.size() - 1); }},
        {"a byte too many", [](const std::string &b) { return b + "x"; }},
        {"count above what follows", [](const std::string &b) {
             std::string d = b;
             d[7] = 9;
             return d;
         }},
        {"negative count", [](const std::string &b) {
             std::string d = b;
             for (int i = 7; i < 15; i++) d[i] = (char)0xFF;
             return d;
         }},
        {"newer data version", [](const std::string &b) {
             std::string d = b;
             d[3] = 8;
             return d;
         }},
        {"no header", [](const std::string &b) { return b.substr(3); }},
        {"text", [](const std::string &) { return std::string("dv = 7\nnothing = 1\n"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reconcile_Session s;
        s.commit("a.txt", "aaa");
        s.commit("b.txt", "bb");
        s.full();
        std::string good = read_file(s / ".vesk/ws_files.db");
        ASSERT_EQ(good.size(), 95u);
        write_file(s / ".vesk/ws_files.db", c.damage(good));

        s.reopen();
        Open_Recorder opens(s.folder.path);
        Log_Capture log;
        s.full();
        EXPECT_EQ(count_lines(log, Vesk_Log_Level::WARN, "ws_files.db"), 1);
        EXPECT_EQ(opens.opened.size(), 2u);
        EXPECT_EQ(read_file(s / ".vesk/ws_files.db").size(), 95u);
        EXPECT_EQ(s.status("a.txt"), Status::NONE);
    }
}

TEST(Ws_Files_Db, MissingFileLoadsNothingQuietly) {
    Vesk_Workspace_File_Db db;
    Scratch_Folder folder;
    Log_Capture log;
    vesk_ws_file_db_load_fs_data(db, folder.path);
    EXPECT_TRUE(db.cl_assets_data.empty());
    EXPECT_TRUE(log.lines.empty());
}

}  // namespace
