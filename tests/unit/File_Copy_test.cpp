// Whole-file copies and the safe workspace writer on real folders: copies of empty and large
// files, backups and restores of a workspace file, stored contents decoded from a download cache,
// and every failure leaving the destination as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "Repo_Test_Helpers.h"
#include "Shelf_Test_Helpers.h"
#include "Workspace_Test_Helpers.h"
#include "base/Vesk_Utils.h"
#include "store/Vesk_Manifest.h"
#include "workspace/Vesk_File_Copy.h"
#include "workspace/Vesk_Workspace_Write.h"

namespace fs = std::filesystem;
using repo_test::read_file;
using repo_test::write_file;

namespace {

// Checks copies and workspace writes by the bytes on disk before and after each step. Copies back
// into a workspace carry a Vesk_Ws_Seen taken earlier, and the commit result tells a done
// replacement from a user's change and from an error. Direct writes go through begin, append and
// commit in that order, and the target changes only at commit. Each test also calls
// has_temporary_file, which searches a folder and its subfolders for names the writer gives to
// unfinished files, so that a leftover from a failed or finished write is noticed.
bool has_temporary_file(const std::string &folder) {
    for (auto &e : fs::recursive_directory_iterator(folder))
        if (vesk_ws_is_temporary_name(e.path().filename().string())) return true;
    return false;
}

}  // namespace

TEST(File_Copy, CopiesWholeFilesAndLeavesTheDestinationAloneOnFailure) {
    repo_test::Scratch_Folder dir;
    // 4194307 bytes; the extra 3 keep the length from being a whole number of MiB, so a copy in
    // such pieces ends on a short one.
    const std::string big = store_test::content_of(4 * 1048576 + 3, 4);  // more than one buffer
    for (const std::string &content : {std::string(), std::string("x"), big}) {
        write_file(dir / "from", content);
        // At 15 bytes this is longer than the empty and the one-byte source, so a copy that wrote
        // over it without cutting it short would leave a visible tail.
        write_file(dir / "to", "old destination");
        ASSERT_TRUE(vesk_copy_file(dir / "from", dir / "to"));
        EXPECT_EQ(read_file(dir / "to"), content);
    }
    repo_test::Log_Capture log;
    write_file(dir / "to", "old destination");
    EXPECT_FALSE(vesk_copy_file(dir / "missing", dir / "to"));
    EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "Failed to copy file, couldn't open source file " + (dir / "missing")));
    // The source is readable here, so the failure comes from the destination: its folder does not
    // exist and the copy does not make it.
    EXPECT_FALSE(vesk_copy_file(dir / "from", dir / "no folder/to"));
    EXPECT_EQ(read_file(dir / "to"), "old destination");
    EXPECT_FALSE(has_temporary_file(dir.path));
}

// Backups of the user's version: never replacing another (a backup holding other bytes is kept
// under a numbered name, one holding the same bytes stays as it is), a missing file giving no
// backup, and the file as it was read handed back for the later check.
TEST(File_Copy, BackupsNeverReplaceEachOther) {
    workspace_test::Test_Workspace t;
    t.bind(1, 1);
    Vesk_Workspace_File *file = t.add("Art/rock.png", 5, 7);
    const std::string temp = t.ws.temp_path + "rock_[local][7].png";
    Vesk_Ws_Seen seen;

    // The tree has an entry for the file but nothing was written to disk. That counts as success,
    // so a caller must look at seen.stat.kind to learn whether there is a backup.
    EXPECT_TRUE(vesk_copy_local_to_temp(&t.ws, file, temp, true, seen));
    EXPECT_EQ(seen.stat.kind, Vesk_Ws_Path_Kind::MISSING);
    EXPECT_FALSE(fs::exists(temp));

    fs::create_directories(t.folder.path + "Art");
    // The steps build on each other in one folder. The newest backup always has the plain name,
    // and the one it displaces takes the next unused number: "first version" moves to .1 and stays
    // there, then "second version" goes to .2. So .1 is the oldest, and numbered files are not
    // shifted along.
    struct Step {
        const char *content;
        std::vector<std::pair<std::string, std::string>> backups;  // every backup file afterwards
    } steps[] = {
        {"first version", {{"rock_[local][7].png", "first version"}}},
        {"first version", {{"rock_[local][7].png", "first version"}}},
        {"second version", {{"rock_[local][7].png", "second version"}, {"rock_[local][7].png.1", "first version"}}},
        {"third", {{"rock_[local][7].png", "third"}, {"rock_[local][7].png.1", "first version"},
                   {"rock_[local][7].png.2", "second version"}}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.content);
        write_file(t.folder.path + "Art/rock.png", step.content);
        ASSERT_TRUE(vesk_copy_local_to_temp(&t.ws, file, temp, true, seen));
        EXPECT_EQ(seen.stat.kind, Vesk_Ws_Path_Kind::FILE);
        EXPECT_EQ(seen.stat.size, (int64_t)strlen(step.content));
        // The checksum is that of the bytes just read, so seen describes the same content that
        // went into the backup.
        EXPECT_EQ(seen.checksum, store_test::content_checksum(step.content));
        std::vector<std::pair<std::string, std::string>> found;
        for (auto &e : fs::directory_iterator(t.ws.temp_path))
            found.push_back({e.path().filename().string(), read_file(e.path().string())});
        // Directory iteration has no fixed order, so the names are sorted to match the lists
        // above, where the plain name comes before the numbered ones.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, step.backups);
    }
    // A working copy replaces what was there.
    ASSERT_TRUE(vesk_copy_local_to_temp(&t.ws, file, t.ws.temp_path + "rock_[local_merge][7].png", false, seen));
    write_file(t.folder.path + "Art/rock.png", "fourth");
    ASSERT_TRUE(vesk_copy_local_to_temp(&t.ws, file, t.ws.temp_path + "rock_[local_merge][7].png", false, seen));
    EXPECT_EQ(read_file(t.ws.temp_path + "rock_[local_merge][7].png"), "fourth");
    // With false as the fourth argument, "third" from the first of the two calls is overwritten
    // and no numbered copy is made.
    EXPECT_FALSE(fs::exists(t.ws.temp_path + "rock_[local_merge][7].png.1"));
    EXPECT_FALSE(has_temporary_file(t.ws.temp_path));
}

// A copy back onto a workspace file happens only while the file is as it was seen: missing when
// seen missing, else the same file; a missing source or a folder turned into a link fail, and the
// workspace file and the source stay as they were.
TEST(File_Copy, CopiesBackOnlyOverTheFileAsItWasSeen) {
    workspace_test::Test_Workspace t;
    t.bind(1, 1);
    Vesk_Workspace_File *file = t.add("Art/rock.png", 5, 7);
    const std::string target = t.folder.path + "Art/rock.png";
    const std::string backup = t.folder.path + "backup";
    write_file(backup, "mine");
    using R = Vesk_Ws_Commit_Result;
    std::string reason;
    Vesk_Ws_Seen missing, seen;
    // Looking at a path with nothing there succeeds and reports MISSING; that result is kept for
    // the later copies.
    ASSERT_TRUE(vesk_ws_look(t.folder.path, "Art/rock.png", missing, reason));
    ASSERT_EQ(missing.stat.kind, Vesk_Ws_Path_Kind::MISSING);
    EXPECT_EQ(vesk_copy_path_to_workspace(&t.ws, file, backup, missing, reason), R::REPLACED) << reason;
    EXPECT_EQ(read_file(target), "mine");

    write_file(target, "theirs");
    ASSERT_TRUE(vesk_ws_look(t.folder.path, "Art/rock.png", seen, reason));
    // The earlier look said missing, but a file is there now, so it counts as the user's and is
    // kept.
    EXPECT_EQ(vesk_copy_path_to_workspace(&t.ws, file, backup, missing, reason), R::LOCAL_CHANGE);
    EXPECT_EQ(read_file(target), "theirs");
    // Here seen does match the target, so the absent source alone makes this fail, and the result
    // is FAILED and not LOCAL_CHANGE.
    EXPECT_EQ(vesk_copy_path_to_workspace(&t.ws, file, t.folder.path + "no backup", seen, reason), R::FAILED);
    EXPECT_EQ(read_file(target), "theirs");
    // Edited after it was seen: a stat alone cannot vouch for it any more.
    write_file(target, "edited after it was seen");
    EXPECT_EQ(vesk_copy_path_to_workspace(&t.ws, file, backup, seen, reason), R::LOCAL_CHANGE);
    EXPECT_EQ(read_file(target), "edited after it was seen");
    // A fresh look takes in the edit, after which the same copy is allowed.
    ASSERT_TRUE(vesk_ws_look(t.folder.path, "Art/rock.png", seen, reason));
    EXPECT_EQ(vesk_copy_path_to_workspace(&t.ws, file, backup, seen, reason), R::REPLACED) << reason;
    EXPECT_EQ(read_file(target), "mine");

    repo_test::Scratch_Folder outside;
    fs::remove_all(t.folder.path + "Art");
    fs::create_directory_symlink(outside.path, t.folder.path + "Art");
    // The folder behind the link holds no rock.png, so "missing" would still be true when looked
    // up through it. The refusal must therefore come from the link itself, and the empty outside
    // folder shows that nothing was written through it.
    EXPECT_EQ(vesk_copy_path_to_workspace(&t.ws, file, backup, missing, reason), R::FAILED);
    EXPECT_TRUE(fs::is_empty(outside.path));
    EXPECT_EQ(read_file(backup), "mine");
    EXPECT_FALSE(has_temporary_file(t.folder.path));
}

TEST(File_Copy, DecodesStoredContentsAndRefusesDamagedOnes) {
    repo_test::Repo repo;
    Vesk_Project *project = repo.add_project("game");
    const std::string content = store_test::content_of(200000, 5);
    const std::string stream = store_test::stream_of(content);
    Vesk_Changelist_Manifest manifest;
    manifest.shelf_id = {3, 1};
    // Asset 10 covers the whole stream. Asset 11 starts where that ends and has length 0, so it
    // has no bytes to decode.
    manifest.entries = {{10, 0, 0, (int64_t)stream.size()}, {11, 0, (int64_t)stream.size(), 0}};
    // The numbers 3 and 1 must be those of shelf_id, because the copy finds both the manifest and
    // the folder by that pair.
    std::string revision_folder(vesk_project_get_cl_revision_path_talloc(project, 3, 1, ""));
    fs::create_directories(revision_folder);
    write_file(revision_folder + "0", stream);
    ASSERT_TRUE(vesk_project_add_manifest(project, manifest));

    repo_test::Scratch_Folder out;
    write_file(out / "file", "old");
    ASSERT_TRUE(vesk_copy_from_manifest_to_path(project, 10, {3, 1}, out / "file"));
    EXPECT_EQ(read_file(out / "file"), content);
    ASSERT_TRUE(vesk_copy_from_manifest_to_path(project, 11, {3, 1}, out / "empty"));  // size 0
    EXPECT_EQ(read_file(out / "empty"), "");

    struct Case {
        const char *what;
        std::string chunk;
        uint32_t asset_id;
    };
    std::string corrupt = stream;
    // Every byte from 50 to 299 changes, since the XOR value is not zero. The block-size word at
    // the start stays intact, so the damage lies in the data and not in the length.
    for (size_t i = 50; i < 300; i++) corrupt[i] ^= 0x33;
    std::string huge_block = stream;
    int32_t n = 1 << 30;
    // The stream begins with a four-byte block size. Overwriting it claims a block of 1073741824
    // bytes, far more than the stream holds.
    std::memcpy(huge_block.data(), &n, 4);
    // The first case has an intact stream but an asset that the manifest does not list. The others
    // ask for asset 10, which is listed, and damage the stored bytes; the cut one keeps 2 of the 4
    // bytes of the first size word.
    const Case cases[] = {{"no entry", stream, 99},
                          {"cut inside a block-size word", stream.substr(0, 2), 10},
                          {"corrupt block", corrupt, 10},
                          {"block larger than any buffer", huge_block, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Only the stored file is replaced. The manifest entry still gives the length of the
        // intact stream.
        write_file(revision_folder + "0", c.chunk);
        write_file(out / "file", "old");
        repo_test::Log_Capture log;
        EXPECT_FALSE(vesk_copy_from_manifest_to_path(project, c.asset_id, {3, 1}, out / "file"));
        EXPECT_EQ(read_file(out / "file"), "old");
        // A failure is reported once, not again at each level it passes through.
        EXPECT_EQ(log.count(Vesk_Log_Level::ERROR), 1);
        EXPECT_FALSE(has_temporary_file(out.path));
    }
    vesk_project_free_old_manifests(project, -1);
}

// The writer's rules on real folders: what may be replaced, what is kept as the user's, and that a
// failed verification leaves the target untouched.
TEST(Workspace_Write, ReplacesOnlyWhatTheTreeLastSawAndVerifiesBeforeTheRename) {
    workspace_test::Test_Workspace t;
    const std::string root = t.folder.path;
    write_file(root + "seen.txt", "seen");
    struct stat st;
    ASSERT_EQ(stat((root + "seen.txt").c_str(), &st), 0);
    Vesk_Workspace_File *seen = t.add("seen.txt", 4, 5);
    // The record must describe the file as it lies on disk, because AS_LAST_SEEN judges the file
    // by it. The time and checksum therefore come from the real file.
    seen->db_fs_data.fs_data.time = vesk_time_from_unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    seen->db_fs_data.fs_data.checksum = store_test::content_checksum("seen");
    write_file(root + "untracked.txt", "mine");

    // Runs one whole write and returns the commit result. Begin and append are expected to succeed
    // even for writes that end in a refusal, so the decision falls at commit. The checksum is
    // passed separately from the bytes, so a caller can give one that does not fit them.
    auto write = [&](const std::string &path, const std::string &bytes, uint64_t checksum,
                     Vesk_Ws_Replace_Rule rule, const Vesk_Workspace_File *ws_file) {
        Vesk_Ws_File_Write w;
        std::string reason;
        Vesk_Ws_Path_Stat written;
        EXPECT_TRUE(vesk_ws_write_begin(w, root, path, reason)) << reason;
        EXPECT_TRUE(vesk_ws_write_append(w, std::span((const uint8_t *)bytes.data(), bytes.size()), reason));
        return vesk_ws_write_commit(w, root, (int64_t)bytes.size(), checksum, rule, ws_file, written, reason);
    };
    const uint64_t theirs = store_test::content_checksum("theirs");
    using R = Vesk_Ws_Commit_Result;
    // Without a record the tree never saw this file, so what lies there is taken as the user's.
    EXPECT_EQ(write("untracked.txt", "theirs", theirs, Vesk_Ws_Replace_Rule::AS_LAST_SEEN, nullptr), R::LOCAL_CHANGE);
    EXPECT_EQ(read_file(root + "untracked.txt"), "mine");
    // Flipping the lowest bit gives a checksum that cannot match the bytes, while the target
    // itself may be replaced. The failure is thus one of verification.
    EXPECT_EQ(write("seen.txt", "theirs", theirs ^ 1, Vesk_Ws_Replace_Rule::AS_LAST_SEEN, seen), R::FAILED);
    // The record still describes "seen", so this succeeds only if the failed write above left the
    // file alone.
    EXPECT_EQ(write("seen.txt", "theirs", theirs, Vesk_Ws_Replace_Rule::AS_LAST_SEEN, seen), R::REPLACED);
    EXPECT_EQ(read_file(root + "seen.txt"), "theirs");
    // The tree saw "seen": the file changed since, so it is the user's now.
    EXPECT_EQ(write("seen.txt", "again", store_test::content_checksum("again"), Vesk_Ws_Replace_Rule::AS_LAST_SEEN, seen),
              R::LOCAL_CHANGE);
    // The same file that was refused above under AS_LAST_SEEN is replaced under ANY_FILE, again
    // without a record.
    EXPECT_EQ(write("untracked.txt", "theirs", theirs, Vesk_Ws_Replace_Rule::ANY_FILE, nullptr), R::REPLACED);
    EXPECT_EQ(read_file(root + "untracked.txt"), "theirs");
    // AS_LAST_SEEN accepts a path with no record when nothing is there, and the writer makes the
    // folders New and Deep on the way.
    EXPECT_EQ(write("New/Deep/new.txt", "theirs", theirs, Vesk_Ws_Replace_Rule::AS_LAST_SEEN, nullptr), R::REPLACED);
    EXPECT_EQ(read_file(root + "New/Deep/new.txt"), "theirs");
    EXPECT_FALSE(has_temporary_file(root));
}

// Folders along a path stay open between writes for a moment; a folder removed meanwhile, made
// again or replaced by a link, or a whole workspace folder made again, is opened afresh, so no
// write goes into a removed folder or through a link.
TEST(Workspace_Write, FoldersChangedBetweenWritesAreOpenedAgain) {
    repo_test::Scratch_Folder base, outside;
    // Both roots end in a slash, because paths are joined to them by plain concatenation.
    const std::string root = base / "ws/", other_root = base / "other/";
    fs::create_directories(root);
    fs::create_directories(other_root);
    // Returns false at the first step that fails and leaves the cause in reason, since some cases
    // expect a refusal. ANY_FILE takes the state of the target out of the question, so the outcome
    // depends on the folders.
    auto put = [&](const std::string &into, const std::string &path, const std::string &bytes, std::string &reason) {
        Vesk_Ws_File_Write w;
        Vesk_Ws_Path_Stat written;
        if (!vesk_ws_write_begin(w, into, path, reason)) return false;
        if (!vesk_ws_write_append(w, std::span((const uint8_t *)bytes.data(), bytes.size()), reason)) return false;
        return vesk_ws_write_commit(w, into, (int64_t)bytes.size(), store_test::content_checksum(bytes),
                                    Vesk_Ws_Replace_Rule::ANY_FILE, nullptr, written, reason) == Vesk_Ws_Commit_Result::REPLACED;
    };
    struct Case {
        const char *what;
        std::function<void()> change;  // done between two writes into Art/Deep/
        bool second_write_works;
    };
    const Case cases[] = {
        {"nothing changed", [] {}, true},
        {"the folder removed and made again",
         [&] {
             // A folder kept open would still be the removed one: a write into it could report
             // success, yet the file would not be found under the path.
             fs::remove_all(root + "Art/Deep");
             fs::create_directories(root + "Art/Deep");
         },
         true},
        {"the folder removed and a link put in its place",
         [&] {
             fs::remove_all(root + "Art/Deep");
             fs::create_directory_symlink(outside.path, root + "Art/Deep");
         },
         false},
        {"the folder above replaced by a link",
         [&] {
             fs::remove_all(root + "Art");
             // With Deep present behind the link, Art/Deep leads to a real folder again, so
             // checking only the last folder of the path would not notice the link one level up.
             fs::create_directories(outside / "Deep");
             fs::create_directory_symlink(outside.path, root + "Art");
         },
         false},
        {"the workspace folder removed and made again",
         [&] {
             fs::remove_all(root);
             fs::create_directories(root);
         },
         true},
        {"a write into another workspace", [&] {
             std::string reason;
             // The relative path is the same as in root, so folders remembered by relative path
             // alone would send second.txt into the other workspace.
             EXPECT_TRUE(put(other_root, "Art/Deep/x.txt", "other", reason)) << reason;
         },
         true},
    };
    for (const Case &c : cases) {
        std::error_code ignored;
        // Art may be a link left by the case before. remove_all then removes the link and not its
        // target, which is why Deep in the outside folder is removed separately.
        fs::remove_all(root + "Art", ignored);
        fs::remove_all(outside / "Deep", ignored);
        std::string reason;
        ASSERT_TRUE(put(root, "Art/Deep/first.txt", "first", reason)) << c.what << ": " << reason;
        c.change();
        // Emptied so that the text searched below can come only from the second write.
        reason.clear();
        EXPECT_EQ(put(root, "Art/Deep/second.txt", "second", reason), c.second_write_works) << c.what << ": " << reason;
        if (c.second_write_works) {
            EXPECT_EQ(read_file(root + "Art/Deep/second.txt"), "second") << c.what;
        } else {
            // The write must be refused because of the link, not for some other error along the
            // way.
            EXPECT_NE(reason.find("is a link or not a folder"), std::string::npos) << c.what << ": " << reason;
        }
        for (auto &e : fs::recursive_directory_iterator(outside.path))
            EXPECT_NE(e.path().filename(), "second.txt") << c.what << ": written through a link";
    }
    // The loop clears Art only under root, so the file written by the last case is still here.
    EXPECT_EQ(read_file(other_root + "Art/Deep/x.txt"), "other");

    // Deeper than the folders kept open, twice in a row.
    std::string deep;
    // The path runs from level0/ to level23/. The first write has to make all 24 folders, and the
    // second finds them already there.
    for (int i = 0; i < 24; i++) deep += "level" + std::to_string(i) + "/";
    for (const char *name : {"a.txt", "b.txt"}) {
        std::string reason;
        EXPECT_TRUE(put(root, deep + name, name, reason)) << reason;
        EXPECT_EQ(read_file(root + deep + name), name);
    }
    EXPECT_FALSE(has_temporary_file(root));
}
