// Letter case in a team's workspaces, black-box: the real `vesk` of three people against a real
// `vesk server` on a loopback port. A rename that changes only letter case (of a file, of a folder)
// is a change that is listed, committed as a rename and got by every other workspace as that
// rename; a path deleted and added again keeps the case it was added with; older changelists keep
// their names. A folder and a file whose names differ only in letter case are left out of the
// commit, with a warning, while the rest goes in.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Cli_Server_Helpers.h"

namespace {

using namespace cli_test;

using Names = std::vector<std::string>;

class Cli_Team_Case_Test : public Cli_Server_Fixture {
  protected:
    // Alice's first changelist of `files` (path, bytes); Bob and Carol added by her, Bob on it.
    void start_team(const std::vector<std::pair<std::string, std::string>> &files) {
        start_server();
        init(alice);
        for (const auto &[path, bytes] : files) write_file(alice.workspace + "/" + path, bytes);
        ASSERT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", "first"}), "Committed changelist 1"));
        ok(alice, {"user-add", "-email", bob.email});
        ok(alice, {"user-add", "-email", carol.email});
        init(bob);
        ASSERT_TRUE(has(ok(bob, {"get", "-cl", "latest"}), "Get 1 succeeded"));
    }

    // The names in a folder of the workspace, as the file system spells them (the workspace's own
    // ".vesk" and rule files left out).
    static std::vector<std::string> names_in(const std::string &folder) {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            if (!name.starts_with(".vesk")) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Every file and folder below a workspace, as the file system spells them (the workspace's own
    // ".vesk" and rule files left out); folders end in '/'.
    static Names tree_of(const std::string &workspace) {
        Names names;
        for (const auto &entry : fs::recursive_directory_iterator(workspace)) {
            std::string relative = fs::relative(entry.path(), workspace).string();
            if (relative.starts_with(".vesk")) continue;
            names.push_back(entry.is_directory() ? relative + "/" : relative);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    void expect_no_changes(const Cli_User &user) {
        std::string out = ok(user, {"changes"});
        EXPECT_TRUE(has(out, "No changes in workspace.")) << user.email << ":\n" << out;
    }

    // `user` gets changelist `cl` (a number or "latest", which is `got`): the workspace then holds
    // exactly `names` at its top, as spelled, and no change.
    void get_and_expect(const Cli_User &user, const std::string &cl, uint32_t got, const Names &names) {
        std::string out = ok(user, {"get", "-cl", cl});
        EXPECT_TRUE(has(out, "Get " + std::to_string(got) + " succeeded")) << out;
        EXPECT_EQ(names_in(user.workspace), names) << user.email;
        expect_no_changes(user);
    }
};

}  // namespace

// ---- A rename that changes only letter case ----

// Alice renames a file to another letter case: the workspace lists it as a change, the commit
// records it as a rename, Bob's get renames his file (the old spelling gone, the bytes kept), a
// workspace made afterwards gets the new name, and the changelist before keeps the old name.
TEST_F(Cli_Team_Case_Test, ACaseOnlyRenameIsCommittedAndEveryWorkspaceTakesIt) {
    start_team({{"RENAME_ME.md", "rename me\n"}, {"readme.txt", "hello\n"}});
    if (HasFatalFailure()) return;
    fs::rename(alice.workspace + "/RENAME_ME.md", alice.workspace + "/Rename_Me.md");

    std::string out = ok(alice, {"changes", "-ws_cl", "1"});
    EXPECT_TRUE(has(out, "Changes (1):\n")) << out;
    EXPECT_TRUE(has(out, "Rename_Me.md (renamed from RENAME_ME.md)\n")) << out;

    out = ok(alice, {"commit", "-ws_cl", "0", "-message", "case"});
    EXPECT_TRUE(has(out, "Committed changelist 2")) << out;
    expect_no_changes(alice);
    out = ok(alice, {"print", "-cl", "2"});
    EXPECT_TRUE(has(out, "Renames: 1\nRENAME_ME.md -> Rename_Me.md\n")) << out;

    get_and_expect(bob, "latest", 2, {"Rename_Me.md", "readme.txt"});
    EXPECT_EQ(read_file(bob.workspace + "/Rename_Me.md"), "rename me\n");

    init(carol);
    get_and_expect(carol, "latest", 2, {"Rename_Me.md", "readme.txt"});
    // What was stored before keeps its name: changelist 1 is got with the old spelling.
    get_and_expect(carol, "1", 1, {"RENAME_ME.md", "readme.txt"});
    get_and_expect(carol, "latest", 2, {"Rename_Me.md", "readme.txt"});
}

// A folder renamed to another letter case while a file in it is edited: one commit; Bob's get
// writes the new bytes and renames the folder, his file inside it kept.
TEST_F(Cli_Team_Case_Test, AFolderRenamedToAnotherCaseIsGotWithItsFiles) {
    start_team({{"docs/Guide.txt", "old guide\n"}, {"docs/keep.txt", "keep\n"}});
    if (HasFatalFailure()) return;
    fs::rename(alice.workspace + "/docs", alice.workspace + "/Docs");
    write_file(alice.workspace + "/Docs/Guide.txt", "new guide\n");
    std::string out = ok(alice, {"commit", "-ws_cl", "0", "-message", "Docs"});
    EXPECT_TRUE(has(out, "Committed changelist 2")) << out;
    expect_no_changes(alice);
    out = ok(alice, {"print", "-cl", "2"});
    EXPECT_TRUE(has(out, "Renames: 1\ndocs/ -> Docs/\n")) << out;

    get_and_expect(bob, "latest", 2, {"Docs"});
    EXPECT_EQ(names_in(bob.workspace + "/Docs"), (Names{"Guide.txt", "keep.txt"}));
    EXPECT_EQ(read_file(bob.workspace + "/Docs/Guide.txt"), "new guide\n");
}

// A rename of letter case that Bob makes and takes back with a revert: the stored name returns
// and nothing is left to commit.
TEST_F(Cli_Team_Case_Test, ARevertTakesBackARenameOfLetterCase) {
    start_team({{"Level.map", "level\n"}});
    if (HasFatalFailure()) return;
    fs::rename(bob.workspace + "/Level.map", bob.workspace + "/LEVEL.map");
    EXPECT_TRUE(has(ok(bob, {"changes", "-ws_cl", "1"}), "LEVEL.map (renamed from Level.map)\n"));
    ok(bob, {"revert", "-ws_cl", "1"});
    EXPECT_EQ(names_in(bob.workspace), (Names{"Level.map"}));
    EXPECT_EQ(read_file(bob.workspace + "/Level.map"), "level\n");
    expect_no_changes(bob);
}

// ---- A path deleted and added again ----

// Case_Probe.txt is committed, deleted and committed, then case_probe.txt is added: the new
// changelist stores the new spelling, Bob (who still had the old file) and a new workspace get it
// under that spelling only.
TEST_F(Cli_Team_Case_Test, APathAddedAgainTakesTheCaseItWasAddedWith) {
    start_team({{"Case_Probe.txt", "first\n"}, {"readme.txt", "hello\n"}});
    if (HasFatalFailure()) return;
    fs::remove(alice.workspace + "/Case_Probe.txt");
    EXPECT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", "gone"}), "Committed changelist 2"));
    write_file(alice.workspace + "/case_probe.txt", "second\n");
    EXPECT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", "back"}), "Committed changelist 3"));
    expect_no_changes(alice);

    get_and_expect(bob, "latest", 3, {"case_probe.txt", "readme.txt"});
    EXPECT_EQ(read_file(bob.workspace + "/case_probe.txt"), "second\n");

    init(carol);
    get_and_expect(carol, "latest", 3, {"case_probe.txt", "readme.txt"});
    std::string out = ok(carol, {"print", "-cl", "3"});
    EXPECT_TRUE(has(out, "+ case_probe.txt\n")) << out;
    EXPECT_TRUE(has(out, "Renames: 1\nCase_Probe.txt -> case_probe.txt\n")) << out;
    get_and_expect(carol, "1", 1, {"Case_Probe.txt", "readme.txt"});
}

// ---- A folder and a file whose names differ only in letter case ----

// Data/in.txt beside a file data: both are left out with a warning naming them, the other new file
// is committed once and the run succeeds; Bob gets only that file. Once the file is renamed, the
// next commit takes both.
TEST_F(Cli_Team_Case_Test, AFolderAndAFileDifferingOnlyInCaseAreLeftOutUntilOneIsRenamed) {
    start_team({{"readme.txt", "hello\n"}});
    if (HasFatalFailure()) return;
    write_file(alice.workspace + "/Data/in.txt", "inside\n");
    write_file(alice.workspace + "/data", "a file\n");
    write_file(alice.workspace + "/notes.txt", "notes\n");

    Cli_Run_Result r = run(alice, {"commit", "-ws_cl", "0", "-message", "twins"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "data is left out of the shelve: another file's name differs only in letter case")) << r.out;
    EXPECT_TRUE(has(r.out, "Data/in.txt is left out of the shelve: the name of its folder Data/ differs from another "
                           "name only in letter case"))
        << r.out;
    EXPECT_TRUE(has(r.out, "Committed changelist 2")) << r.out;
    std::string out = ok(alice, {"changes", "-ws_cl", "1"});
    EXPECT_TRUE(has(out, "]data\n")) << out;
    EXPECT_TRUE(has(out, "]Data/in.txt\n")) << out;
    EXPECT_FALSE(has(out, "notes.txt")) << out;

    get_and_expect(bob, "latest", 2, {"notes.txt", "readme.txt"});

    fs::rename(alice.workspace + "/data", alice.workspace + "/data.bin");
    out = ok(alice, {"commit", "-ws_cl", "0", "-message", "renamed"});
    EXPECT_TRUE(has(out, "Committed changelist 3")) << out;
    EXPECT_FALSE(has(out, "left out")) << out;
    expect_no_changes(alice);
    get_and_expect(bob, "latest", 3, {"Data", "data.bin", "notes.txt", "readme.txt"});
    EXPECT_EQ(read_file(bob.workspace + "/Data/in.txt"), "inside\n");
}

// Bob has a file data of his own when Alice's Data/in.txt arrives: his get leaves the folder and
// its file out with a message naming both, takes the rest and keeps his file's bytes; once he
// renames his file, the next get brings the folder.
TEST_F(Cli_Team_Case_Test, AGetLeavesOutAFolderWhoseNameFoldsOntoAFileOnDisk) {
    start_team({{"readme.txt", "hello\n"}});
    if (HasFatalFailure()) return;
    write_file(bob.workspace + "/data", "bob's own\n");
    write_file(alice.workspace + "/Data/in.txt", "inside\n");
    write_file(alice.workspace + "/notes.txt", "notes\n");
    ASSERT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", "data"}), "Committed changelist 2"));

    Cli_Run_Result r = run(bob, {"get", "-cl", "latest"});
    EXPECT_TRUE(has(r.out, "data on disk differs from Data/")) << r.out;
    EXPECT_EQ(read_file(bob.workspace + "/data"), "bob's own\n");
    EXPECT_EQ(read_file(bob.workspace + "/notes.txt"), "notes\n");
    EXPECT_EQ(names_in(bob.workspace), (Names{"data", "notes.txt", "readme.txt"}));

    fs::rename(bob.workspace + "/data", bob.workspace + "/data.bin");
    r = run(bob, {"get", "-cl", "latest"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(names_in(bob.workspace), (Names{"Data", "data.bin", "notes.txt", "readme.txt"}));
    EXPECT_EQ(read_file(bob.workspace + "/Data/in.txt"), "inside\n");
    EXPECT_EQ(read_file(bob.workspace + "/data.bin"), "bob's own\n");
}

// ---- A folder's letter case over its history ----

// B/deep/f1.bin is committed; B/ is renamed to b/; b/ is deleted; B/deep/f2.bin is added; B/ is
// renamed to b/ again. Bob follows every changelist; Carol's workspace is made afterwards. Each
// get of a changelist writes the names that changelist holds, whatever came before: no case twin
// is seen and nothing is left to commit.
TEST_F(Cli_Team_Case_Test, AFolderWhoseCaseCameAndWentIsGotWithTheNamesOfEachChangelist) {
    const std::string f1 = noise(3000, 1), f2 = noise(3000, 2);
    start_team({{"B/deep/f1.bin", f1}});
    if (HasFatalFailure()) return;
    struct Step {
        const char *message;
        std::function<void()> work;
        Names tree;  // what a workspace holds at the changelist the step commits
    };
    const std::vector<Step> steps = {
        {"lower", [&] { fs::rename(alice.workspace + "/B", alice.workspace + "/b"); },
         {"b/", "b/deep/", "b/deep/f1.bin"}},
        {"gone", [&] { fs::remove_all(alice.workspace + "/b"); }, {}},
        {"again", [&] { write_file(alice.workspace + "/B/deep/f2.bin", f2); }, {"B/", "B/deep/", "B/deep/f2.bin"}},
        {"lower again", [&] { fs::rename(alice.workspace + "/B", alice.workspace + "/b"); },
         {"b/", "b/deep/", "b/deep/f2.bin"}},
    };
    std::vector<Names> trees = {{"B/", "B/deep/", "B/deep/f1.bin"}};
    for (const Step &step : steps) {
        step.work();
        std::string cl = std::to_string(trees.size() + 1);
        ASSERT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", step.message}), "Committed changelist " + cl))
            << step.message;
        expect_no_changes(alice);
        std::string out = ok(bob, {"get", "-cl", "latest"});
        EXPECT_TRUE(has(out, "Get " + cl + " succeeded")) << out;
        EXPECT_EQ(tree_of(bob.workspace), step.tree) << "Bob at changelist " << cl;
        trees.push_back(step.tree);
    }
    expect_no_changes(bob);
    EXPECT_TRUE(read_file(bob.workspace + "/b/deep/f2.bin") == f2);

    init(carol);
    std::string out = ok(carol, {"get", "-cl", "latest"});
    EXPECT_TRUE(has(out, "Get 5 succeeded")) << out;
    EXPECT_FALSE(has(out, "letter case")) << out;
    EXPECT_EQ(tree_of(carol.workspace), trees.back());
    EXPECT_TRUE(read_file(carol.workspace + "/b/deep/f2.bin") == f2);
    expect_no_changes(carol);
    // Back through every changelist and forward again.
    for (uint32_t cl : {4u, 3u, 2u, 1u, 5u, 2u, 4u, 5u}) {
        out = ok(carol, {"get", "-cl", std::to_string(cl)});
        EXPECT_TRUE(has(out, "Get " + std::to_string(cl) + " succeeded")) << out;
        EXPECT_FALSE(has(out, "letter case")) << out;
        EXPECT_EQ(tree_of(carol.workspace), trees[cl - 1]) << "Carol at changelist " << cl;
        expect_no_changes(carol);
    }
}
// Each warning of a run about two names that differ only in letter case names two names, not one
// name twice.
static void expect_twins_named_apart(const std::string &out) {
    const std::string said = " are names that differ only in letter case";
    for (size_t at = out.find(said); at != std::string::npos; at = out.find(said, at + 1)) {
        size_t start = out.rfind('\n', at);
        std::string pair = out.substr(start == std::string::npos ? 0 : start + 1, at - (start == std::string::npos ? 0 : start + 1));
        size_t and_at = pair.find(" and ");
        ASSERT_NE(and_at, std::string::npos) << pair;
        EXPECT_NE(pair.substr(0, and_at), pair.substr(and_at + 5)) << out;
    }
}

// Bob makes an empty folder b/ beside the tracked B/deep/f2.bin. Every run warns about b/ and B/,
// never about a name and itself; a get of Alice's edit leaves the twins out; once b/ is gone, the
// next get brings the edit and nothing is left to commit.
TEST_F(Cli_Team_Case_Test, AFolderMadeBesideATrackedOneUnderAnotherCaseIsNamedApartFromIt) {
    start_team({{"B/deep/f2.bin", "first\n"}});
    if (HasFatalFailure()) return;
    fs::create_directories(bob.workspace + "/b");
    std::string out = ok(bob, {"changes"});
    EXPECT_TRUE(has(out, "b/ and B/ are names that differ only in letter case")) << out;
    write_file(alice.workspace + "/B/deep/f2.bin", "edited\n");
    ASSERT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", "edit"}), "Committed changelist 2"));

    for (int i = 0; i < 2; i++) {
        Cli_Run_Result r = run(bob, {"get", "-cl", "latest"});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(has(r.out, "two names on disk fold to b/")) << r.out;
        expect_twins_named_apart(r.out);
        EXPECT_EQ(read_file(bob.workspace + "/B/deep/f2.bin"), "first\n");
    }
    fs::remove(bob.workspace + "/b");
    get_and_expect(bob, "latest", 2, {"B"});
    EXPECT_EQ(read_file(bob.workspace + "/B/deep/f2.bin"), "edited\n");
}
