// The workspace record on disk: ".vesk/workspace.cfg" written and read back byte for byte, a new
// workspace, files refused for their data version or damage (left byte-identical), version
// upgrades and downgrades, the search for a workspace around a folder, stored folder paths, and
// "workspaces.db".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Workspace_Test_Helpers.h"
#include "base/Vesk_File_System.h"
#include "workspace/Vesk_Rule_Files.h"

using namespace workspace_test;

namespace {

// Strings are stored as length, colon and bytes, so "localhost" is "9:localhost". Leading blanks
// give the nesting depth. A list has its count on one line and its ids on the next, each followed
// by a colon. The version is packed with the patch above bit 32 and the minor above bit 16:
// 4295753728 is 0x1000C0000, that is 0.12.1.
const std::string SAMPLE_CFG =
    "dv = 7\n"
    "host = 9:localhost\n"
    "port = 4:9000\n"
    "email = 15:ada@example.com\n"
    "workspace\n"
    " version = 4295753728\n"
    " log_level = 1\n"
    " server_uid = 613\n"
    " project_id = 1\n"
    " branch_id = 2\n"
    " default_ws_cl_id = 3\n"
    " current_cl_id = 12\n"
    " committed_cl_ids = 2\n"
    "  7:9:\n";

// Used to tell whether a file was replaced: a save that puts a new file in place gives the path
// another inode, even when the bytes are the same. A file that cannot be examined gives 0.
ino_t inode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

TEST(Workspace_Cfg, WrittenAndReadBackByteExact) {
    Test_Workspace t;
    t.ws.version = {0, 12, 1, 0};
    t.ws.server_uid = 613;
    t.ws.default_ws_cl_id = 3;
    t.ws.current_cl_id = 12;
    t.ws.committed_cl_ids = {7, 9};
    t.bind(1, 2);
    ASSERT_TRUE(vesk_workspace_save(&t.ws));
    EXPECT_EQ(read_file(t.cfg()), SAMPLE_CFG);
    // Only the owner may enter the data folder, whatever the umask of the process would have
    // allowed.
    EXPECT_EQ(mode_of(t.data()), 0700u);

    // A second session on the folder reads everything back, and writes nothing.
    ino_t before = inode_of(t.cfg());
    Vesk_Workspace back;
    t.attach(back);
    // Cleared so that the values checked below can only have come from the file.
    back.host = back.port = back.email = "";
    // Starts with the opposite of the expected value, so the load has to set it. Together with the
    // return value it tells three outcomes apart: true is loaded, false without refusal is a new
    // workspace, and false with refusal is a file left alone.
    bool is_refused = true;
    EXPECT_TRUE(vesk_workspace_load(&back, VESK_APP_VERSION, is_refused));
    EXPECT_FALSE(is_refused);
    EXPECT_EQ(back.host, "localhost");
    EXPECT_EQ(back.port, "9000");
    EXPECT_EQ(back.email, "ada@example.com");
    EXPECT_EQ(back.server_uid, 613u);
    EXPECT_EQ(back.default_ws_cl_id, 3);
    EXPECT_EQ(back.current_cl_id, 12u);
    EXPECT_EQ(back.committed_cl_ids, (std::vector<uint32_t>{7, 9}));
    // The folders are not stored in the file. They are worked out from the workspace folder and
    // the two ids.
    EXPECT_EQ(back.project_path, t.folder.path + ".vesk/1/");
    EXPECT_EQ(back.branch_path, t.folder.path + ".vesk/1/2/");
    EXPECT_EQ(back.temp_path, t.folder.path + ".vesk/1/2/temp/");
    EXPECT_EQ(vesk_workspace_cfg_to_text(&back), SAMPLE_CFG);
    EXPECT_EQ(inode_of(t.cfg()), before);
    // This second record is a plain local variable, so its file database is released by hand.
    vesk_ws_file_db_deinit(back.ws_file_db);

    // An empty id list: its count and a line of two blanks.
    t.ws.committed_cl_ids.clear();
    std::string text = vesk_workspace_cfg_to_text(&t.ws);
    // The last 25 bytes are the count line of 22 and the list line of 3, newlines included.
    EXPECT_EQ(text.substr(text.size() - 25), " committed_cl_ids = 0\n  \n");
}

TEST(Workspace_Cfg, ReadByPositionAndWithoutTheIdList) {
    // The first three strings are taken by position whatever their names; a file without the id
    // list keeps the list the record had.
    Test_Workspace t;
    // The first key is "server", yet its value must land in host. The text stops at a complete
    // line just before the id list, which is the one part that may be absent; a file that stops
    // before branch_id is refused in a later test.
    write_file(t.cfg(),
               "dv = 7\nserver = 4:vesk\nport = 4:9001\nemail = 3:a@b\nworkspace\n version = 4295753728\n"
               " log_level = 2\n server_uid = 5\n project_id = 3\n branch_id = 4\n default_ws_cl_id = 1\n"
               " current_cl_id = 8\n");
    t.ws.committed_cl_ids = {41};
    bool is_refused = true;
    EXPECT_TRUE(vesk_workspace_load(&t.ws, VESK_APP_VERSION, is_refused));
    EXPECT_FALSE(is_refused);
    EXPECT_EQ(t.ws.host, "vesk");
    EXPECT_EQ(t.ws.port, "9001");
    EXPECT_EQ(t.ws.log_level, Vesk_Log_Level::WARN);
    EXPECT_EQ(t.ws.branch_id, 4u);
    EXPECT_EQ(t.ws.committed_cl_ids, std::vector<uint32_t>{41});
}

TEST(Workspace_Cfg, NewWorkspaceIsWrittenFromTheRecordAndItsOwner) {
    Test_Workspace t;
    write_file(t.folder.path + ".vesk_ignore", "build/\n");
    // Stale ids from earlier use of the record. A new workspace belongs to no branch, so both must
    // return to 0, while current_cl_id is kept and ends up in the file.
    t.ws.project_id = 4;
    t.ws.branch_id = 2;
    t.ws.current_cl_id = 6;
    bool is_refused = true;
    // False without a refusal means that no file was found and a new one was written.
    EXPECT_FALSE(vesk_workspace_load(&t.ws, VESK_APP_VERSION, is_refused));
    EXPECT_FALSE(is_refused);
    EXPECT_EQ(t.ws.project_id, 0u);
    EXPECT_EQ(t.ws.branch_id, 0u);
    EXPECT_TRUE(t.ws.project_path.empty() && t.ws.branch_path.empty() && t.ws.temp_path.empty());
    // The ignore rules are read for a new workspace too, one entry for the single line of the
    // file.
    EXPECT_EQ(t.ws.ws_file_db.ignore_entries.size(), 1u);
    EXPECT_EQ(read_file(t.cfg()),
              "dv = 7\nhost = 9:localhost\nport = 4:9000\nemail = 15:ada@example.com\nworkspace\n version = 4295753728\n"
              " log_level = 1\n server_uid = 0\n project_id = 0\n branch_id = 0\n default_ws_cl_id = 0\n"
              " current_cl_id = 6\n committed_cl_ids = 0\n  \n");
    EXPECT_EQ(mode_of(t.data()), 0700u);
    EXPECT_TRUE(vesk_is_workspace(t.folder.path));
}

TEST(Workspace_Cfg, RefusedFilesAreLeftByteIdentical) {
    const std::string tail = "workspace\n version = 4295753728\n log_level = 1\n server_uid = 0\n project_id = 1\n"
                             " branch_id = 1\n default_ws_cl_id = 0\n current_cl_id = 0\n committed_cl_ids = 0\n  \n";
    // Strings of length zero are valid, so the damaged cases fail because of their damage and not
    // because of these lines.
    const std::string head = "host = 0:\nport = 0:\nemail = 0:\n";
    struct Case {
        const char *name;
        std::string bytes;
        std::string first_error;  // "%" stands for the workspace folder, "@" for the file
    };
    // The first three are refused for their version, and a file with no header counts as version
    // 0. The others are damaged: "9:loca" promises nine bytes and has four, the cut at 60 bytes
    // stops after " server_uid =" with no value, and a count of 3 is followed by one id. The
    // strings with NUL bytes are given a length, or they would end at the first one.
    const Case cases[] = {
        {"older", "dv = 6\n" + head + tail,
         "Aborting loading workspace % with data version 6 with Vesk version 0.12.1. To upgrade from this data version "
         "you need to first open the project with an earlier version to upgrade:"},
        {"no header", head + tail,
         "Aborting loading workspace % with data version 0 with Vesk version 0.12.1. To upgrade from this data version "
         "you need to first open the project with an earlier version to upgrade:"},
        {"newer", "dv = 8\n" + head + tail,
         "Aborting loading of workspace % since it has data version 8 which is newer than current Vesk trying to open "
         "it (data version 7), which could cause corruption. If you want to go back to an older version of Vesk, you "
         "need to delete the workspace (i.e. delete .vesk/ folder) and recreate it."},
        {"binary header", std::string("dvb\x07\0\0\0", 7) + head + tail, "Failed to load @"},
        {"cut inside a string", "dv = 7\nhost = 9:loca", "Failed to load @"},
        {"cut before the record", "dv = 7\n" + head, "Failed to load @"},
        {"cut inside the record", "dv = 7\n" + head + tail.substr(0, 60), "Failed to load @"},
        {"cut at a line end inside the record", "dv = 7\n" + head + tail.substr(0, tail.find(" branch_id")),
         "Failed to load @"},
        {"id list shorter than its count", "dv = 7\n" + head + tail.substr(0, tail.find(" committed")) + " committed_cl_ids = 3\n  4:\n",
         "Failed to load @"},
        {"garbage line after the record", "dv = 7\n" + head + tail + "rm -rf /\n", "Failed to load @"},
        {"garbage line inside the record", "dv = 7\n" + head + "workspace\nxyz\n" + tail.substr(10), "Failed to load @"},
        {"garbage in place of the host", "dv = 7\n#!/bin/sh\n" + head + tail, "Failed to load @"},
        {"binary junk", std::string("dv = 7\n\x01\x02\xff\0garbage", 18), "Failed to load @"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Test_Workspace t;
        write_file(t.cfg(), c.bytes);
        write_file(t.folder.path + ".vesk_ignore", "build/\n");
        // Marker values that appear in none of the files. If the load stored anything before
        // deciding to refuse, they would be overwritten.
        t.ws.project_id = 77;
        t.ws.current_cl_id = 5;
        Log_Capture log;
        bool is_refused = false;
        EXPECT_FALSE(vesk_workspace_load(&t.ws, VESK_APP_VERSION, is_refused));
        EXPECT_TRUE(is_refused);
        EXPECT_EQ(read_file(t.cfg()), c.bytes);
        // No backup, temporary file or database may be left beside the refused file either.
        EXPECT_EQ(list_files(t.data()), std::vector<std::string>{"workspace.cfg"});
        // Nothing else happened: the record, its folders and its rules are as they were.
        EXPECT_EQ(t.ws.project_id, 77u);
        EXPECT_EQ(t.ws.current_cl_id, 5u);
        EXPECT_TRUE(t.ws.project_path.empty());
        EXPECT_TRUE(t.ws.ws_file_db.ignore_entries.empty());
        EXPECT_EQ(t.ws.host, "localhost");

        std::string expected = c.first_error;
        if (size_t at = expected.find('%'); at != std::string::npos) expected.replace(at, 1, t.folder.path);
        // "@" stands for the file's path and the advice after it, which is the same for every kind
        // of damage.
        if (size_t at = expected.find('@'); at != std::string::npos)
            expected.replace(at, 1, t.cfg() + ": the file is damaged. Repair it, or delete it to open the folder as a "
                                              "new workspace.");
        std::vector<std::string> errors;
        for (const auto &line : log.lines)
            if (line.level == Vesk_Log_Level::ERROR) errors.push_back(line.text);
        // Stops the case here when nothing was logged, since errors[0] would then read past the
        // end. Further errors may follow the first and are not compared.
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0], expected);
    }
}

TEST(Workspace_Cfg, OlderDataVersionListsTheUpgradePath) {
    Test_Workspace t;
    // The file is also cut short, but the version is judged first, so it is reported as old and
    // not as damaged.
    write_file(t.cfg(), "dv = 6\nhost = 0:\n");
    Log_Capture log;
    bool is_refused = false;
    EXPECT_FALSE(vesk_workspace_load(&t.ws, VESK_APP_VERSION, is_refused));
    // One refusal, six lines for the data versions 2 to 7, and one closing line.
    ASSERT_EQ(log.lines.size(), 8u);
    const char *expected[] = {"  data version 2: 0.5.1",  "  data version 3: 0.6.0",  "  data version 4: 0.7.0",
                              "  data version 5: 0.9.8",  "  data version 6: 0.9.9",  "  data version 7: 0.10.0.rc-1"};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(log.lines[1 + i].level, Vesk_Log_Level::DEBUG);
        EXPECT_EQ(log.lines[1 + i].text, expected[i]);
    }
    EXPECT_EQ(log.lines[7].text,
              "Sorry for the inconvenience but we don't want to keep legacy data formats poluting the core for too long.");
}

TEST(Workspace_Cfg, UnreadableFileIsNeverTakenForANewWorkspace) {
    Test_Workspace t;
    ASSERT_TRUE(vesk_create_directory_recursive(t.cfg() + "/"));  // a folder where the file should be
    Log_Capture log;
    bool is_refused = false;
    // A file that exists but cannot be read must not be confused with one that is absent. The
    // second case writes a new configuration, which here would take the place of the user's data.
    EXPECT_FALSE(vesk_workspace_load(&t.ws, VESK_APP_VERSION, is_refused));
    EXPECT_TRUE(is_refused);
    EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "Failed to read file " + t.cfg()));
    EXPECT_TRUE(list_files(t.data()).empty());
}

TEST(Workspace_Cfg, OtherApplicationVersionsAreTakenOver) {
    struct Case {
        uint64_t stored;
        Vesk_Log_Level level;
        std::string line;
    };
    // Versions have to be compared part by part. As plain numbers 0x0000000D00000000 is larger
    // than the 0x00000001000C0000 of 0.12.1, because the patch sits in the upper half, yet 0.0.13
    // is the older version.
    const Case cases[] = {
        {0x0000000D00000000ull /* 0.0.13 */, Vesk_Log_Level::INFO,
         "Workspace % was using Vesk version 0.0.13 being opened by Vesk version 0.12.1. Upgrading the workspace "
         "version to 0.12.1"},
        {0x0000000100110000ull /* 0.17.1 */, Vesk_Log_Level::WARN,
         "Workspace % was using Vesk version 0.17.1 but is being opened with an earlier version (0.12.1). Keep in mind "
         "that this may be problematic and should be avoided. Downgrading the workspace version to 0.12.1"},
    };
    for (const Case &c : cases) {
        Test_Workspace t;
        std::string cfg = SAMPLE_CFG;
        // Swaps the ten digits of the sample's version for the stored one and leaves all else as
        // it was.
        cfg.replace(cfg.find("4295753728"), 10, std::to_string(c.stored));
        write_file(t.cfg(), cfg);
        Log_Capture log;
        bool is_refused = true;
        EXPECT_TRUE(vesk_workspace_load(&t.ws, VESK_APP_VERSION, is_refused));
        std::string line = c.line;
        line.replace(line.find('%'), 1, t.folder.path);
        EXPECT_TRUE(log.has(c.level, line)) << line;
        // The load has written the file again with the running version. The comparison with the
        // whole sample shows that no other field changed, for the upgrade and the downgrade alike.
        EXPECT_EQ(read_file(t.cfg()), SAMPLE_CFG);
    }
}

// =================================================================================================
// Folders
// =================================================================================================

TEST(Workspace_Folders, FindTheNearestWorkspaceAbove) {
    Scratch_Folder s;
    std::string outer = s.path + "outer/", inner = outer + "inner/";
    // A file with nothing but its header is enough here, because the search does not need a
    // workspace that could be loaded.
    write_file(outer + ".vesk/workspace.cfg", "dv = 7\n");
    write_file(inner + ".vesk/workspace.cfg", "dv = 7\n");
    ASSERT_TRUE(vesk_create_directory_recursive(inner + "deep/er/"));
    ASSERT_TRUE(vesk_create_directory_recursive(outer + "side/"));
    struct Case {
        std::string from;
        std::string found;  // empty: none
    };
    // The nearest workspace wins, so a folder below inner never gives outer. The start may lack
    // its final slash, but the result has one. Starting inside ".vesk/" gives the workspace that
    // owns it, and the search upwards ends without a result at the root.
    const Case cases[] = {
        {inner + "deep/er/", inner}, {inner + "deep/er", inner}, {inner, inner},  {outer + "side/", outer},
        {inner + ".vesk/", inner},   {s.path, ""},               {"/", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from);
        std::string found;
        EXPECT_EQ(vesk_workspace_find_path(c.from, found), !c.found.empty());
        // What the output holds after a failed search is not checked, so callers should go by the
        // return value.
        if (!c.found.empty()) {
            EXPECT_EQ(found, c.found);
        }
    }
    // A ".vesk" folder without configuration is no workspace.
    ASSERT_TRUE(vesk_create_directory_recursive(s.path + "bare/.vesk/"));
    EXPECT_FALSE(vesk_is_workspace(s.path + "bare/"));
    EXPECT_FALSE(vesk_is_workspace(s.path + std::string("outer\0/", 7)));  // would name "outer" if cut at the NUL
}

TEST(Workspace_Folders, StoredFolderPaths) {
    struct Case {
        const char *in;
        const char *out;
    };
    // Backslashes become slashes, then a final slash is added if there is none. An empty path
    // stays empty, as adding a slash would turn it into the root. Nothing is resolved or
    // collapsed: ".." stays, and "/home/Ada/\" becomes "/home/Ada//" with no third slash.
    const Case cases[] = {
        {"", ""},
        {"C:\\Users\\Ada\\Game", "C:/Users/Ada/Game/"},
        {"/home/ada/Game/", "/home/ada/Game/"},
        {"/home/ada/Game", "/home/ada/Game/"},
        {"./Rel/../Path", "./Rel/../Path/"},
        {"/home/Ada/\\", "/home/Ada//"},
    };
    for (const Case &c : cases) EXPECT_EQ(vesk_get_normalized_directory_path_talloc(c.in), c.out) << c.in;
}

// =================================================================================================
// Known workspaces
// =================================================================================================

TEST(Workspace_Known, ListRoundTrips) {
    Scratch_Folder s;
    std::string db = s.path + "workspaces.db";
    std::string a = s.path + "a/", b = s.path + "b b/";
    // Both must be real workspaces, because loading leaves out of memory any folder that is not
    // one.
    write_file(a + ".vesk/workspace.cfg", "dv = 7\n");
    write_file(b + ".vesk/workspace.cfg", "dv = 7\n");
    ASSERT_TRUE(vesk_workspaces_save(db, {b, a}));
    // The folders are written in the order given, not sorted, and a blank inside a path needs no
    // quoting.
    EXPECT_EQ(read_file(db), "dv = 7\n" + b + "\n" + a + "\n");
    ino_t before = inode_of(db);
    std::vector<std::string> back;
    vesk_workspaces_load(db, back);
    EXPECT_EQ(back, (std::vector<std::string>{b, a}));
    EXPECT_EQ(inode_of(db), before);

    // A folder holding a line break cannot be one line of the list.
    Log_Capture log;
    EXPECT_FALSE(vesk_workspaces_save(db, {a, s.path + "x\ny/"}));
    // An empty path would be written as an empty line, and that ends the list when it is read
    // back.
    EXPECT_FALSE(vesk_workspaces_save(db, {""}));
    EXPECT_EQ(read_file(db), "dv = 7\n" + b + "\n" + a + "\n");
}

TEST(Workspace_Known, ListIsNormalisedAndRewrittenOnlyWhenNeeded) {
    Scratch_Folder s;
    std::string db = s.path + "workspaces.db";
    std::string a = s.path + "a/", b = s.path + "b/", gone = s.path + "gone/";
    write_file(a + ".vesk/workspace.cfg", "dv = 7\n");
    write_file(b + ".vesk/workspace.cfg", "dv = 7\n");
    // Drops the final slash before the others are turned round, so that one entry needs both
    // corrections.
    std::string a_backslashes = a.substr(0, a.size() - 1);
    for (char &c : a_backslashes)
        if (c == '/') c = '\\';
    struct Case {
        const char *name;
        std::string file;
        std::vector<std::string> in_memory;
        std::string after;  // the file afterwards
    };
    // Repeated folders, foreign separators and a lacking or older header cause a rewrite; carriage
    // returns do not. What is left out of memory may still have to stay on disk, such as the
    // folder that is no workspace or the entries after an empty line. A missing list is created
    // with its header alone.
    const Case cases[] = {
        {"the same folder twice", "dv = 7\n" + a + "\n" + a + "\n" + b + "\n", {a, b}, "dv = 7\n" + a + "\n" + b + "\n"},
        {"backslashes, no final separator", "dv = 7\n" + a_backslashes + "\n", {a}, "dv = 7\n" + a + "\n"},
        {"an empty line ends the list", "dv = 7\n" + a + "\n\n" + b + "\n", {a}, "dv = 7\n" + a + "\n\n" + b + "\n"},
        {"a folder that is no workspace stays in the file", "dv = 7\n" + gone + "\n" + b + "\n", {b},
         "dv = 7\n" + gone + "\n" + b + "\n"},
        {"carriage returns", "dv = 7\r\n" + a + "\r\n", {a}, "dv = 7\r\n" + a + "\r\n"},
        {"no header", a + "\n", {a}, "dv = 7\n" + a + "\n"},
        {"an older version", "dv = 3\n" + b + "\n", {b}, "dv = 7\n" + b + "\n"},
        {"missing", "", {}, "dv = 7\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file of the case before, so that "missing" really starts without one.
        // Removing a file that does not exist is no error.
        std::filesystem::remove(db);
        if (!c.file.empty()) write_file(db, c.file);
        std::vector<std::string> folders;
        vesk_workspaces_load(db, folders);
        EXPECT_EQ(folders, c.in_memory);
        EXPECT_EQ(read_file(db), c.after);
    }
    // Folders already in the list are kept once.
    write_file(db, "dv = 7\n" + a + "\n" + b + "\n");
    // One folder is already in memory. It keeps its place at the front, only the other is
    // appended, and the file is rewritten in that order.
    std::vector<std::string> folders{b};
    vesk_workspaces_load(db, folders);
    EXPECT_EQ(folders, (std::vector<std::string>{b, a}));
    EXPECT_EQ(read_file(db), "dv = 7\n" + b + "\n" + a + "\n");
}

TEST(Workspace_Known, DamagedListIsMovedAsideNotOverwritten) {
    Scratch_Folder s;
    std::string db = s.path + "workspaces.db";
    std::string a = s.path + "a/";
    write_file(a + ".vesk/workspace.cfg", "dv = 7\n");
    // One list has a newer data version and one a header that is not text. An older version, by
    // contrast, is read and upgraded.
    for (const std::string &bytes : {"dv = 9\n" + a + "\n", std::string("dvb\x07\0\0\0", 7) + a}) {
        write_file(db, bytes);
        Log_Capture log;
        std::vector<std::string> folders{a};
        vesk_workspaces_load(db, folders);
        EXPECT_EQ(folders, std::vector<std::string>{a});
        // The bytes are kept unchanged under the new name. In the second round this also shows
        // that an earlier ".bad" file is replaced.
        EXPECT_EQ(read_file(db + ".bad"), bytes);
        // The new list is written from the folders already in memory, so these survive even though
        // nothing was taken from the damaged file.
        EXPECT_EQ(read_file(db), "dv = 7\n" + a + "\n");
        EXPECT_GE(log.count(Vesk_Log_Level::ERROR), 2);
    }
}
