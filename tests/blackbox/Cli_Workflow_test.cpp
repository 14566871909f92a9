// Black-box tests of a day's work from the command line, two people against one real server:
// the real `vesk` executable run as a user would (each user with an app data folder and a
// workspace of their own, passwords typed on a pseudo-terminal), a corpus committed from one
// workspace and got byte for byte in the other, edits, deletions and additions going back, a
// revert, a branch with a commit on it, tags and gets by tag, keyword and id, and the reports
// (changes, cl-list, print, the lists) compared with their full text. Every run's exit status is
// checked: 0 done, 1 failed or refused. The fixture is in Cli_Server_Helpers.h.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "Cli_Server_Helpers.h"

namespace {

using namespace cli_test;
using vesk_test::random_bytes;

// Path below the workspace -> bytes; a folder's path ends in '/' and has no bytes.
using Tree = std::map<std::string, std::string>;

// Everything in the workspace but its own ".vesk/" folder.
Tree tree_of(const std::string &workspace) {
    Tree tree;
    fs::path root(workspace);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string relative = fs::relative(it->path(), root).string();
        if (relative == ".vesk") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory()) tree[relative + "/"] = "";
        else tree[relative] = read_file(it->path().string());
    }
    return tree;
}

void write_tree(const std::string &workspace, const Tree &tree) {
    for (const auto &[path, bytes] : tree) {
        if (path.ends_with("/")) fs::create_directories(workspace + "/" + path);
        else write_file(workspace + "/" + path, bytes);
    }
}

// The listing of two trees side by side where they differ (paths and sizes), for a failure.
std::string tree_difference(const Tree &expected, const Tree &actual) {
    std::string text;
    for (const auto &[path, bytes] : expected) {
        auto found = actual.find(path);
        if (found == actual.end()) text += "missing " + path + "\n";
        else if (found->second != bytes)
            text += "differs " + path + " (" + std::to_string(found->second.size()) + " bytes, expected " +
                    std::to_string(bytes.size()) + ")\n";
    }
    for (const auto &[path, bytes] : actual)
        if (!expected.contains(path)) text += "extra " + path + "\n";
    return text;
}

// True when `out` holds the text `golden` (is it, with `whole`), in which "<time>" stands for a
// time as the reports print it (hour and minute, after the date when it is not today's) and
// "<date>" for a calendar date; everything else is matched literally.
bool shows(const std::string &out, const std::string &golden, bool whole = false) {
    std::string pattern;
    for (size_t i = 0; i < golden.size(); i++) {
        if (golden.compare(i, 6, "<time>") == 0) {
            pattern += R"((\d{4}/\d{2}/\d{2} |\d{2}/\d{2} )?\d{2}:\d{2})";
            i += 5;
        } else if (golden.compare(i, 6, "<date>") == 0) {
            pattern += R"(\d{4}-\d{2}-\d{2})";
            i += 5;
        } else {
            if (std::strchr(".^$|()[]{}*+?\\/", golden[i])) pattern += '\\';
            pattern += golden[i];
        }
    }
    return whole ? std::regex_match(out, std::regex(pattern)) : std::regex_search(out, std::regex(pattern));
}

class Cli_Workflow_Test : public Cli_Server_Fixture {
  protected:
    std::string project;  // the name the server gave its first project

    // A run that must fail with status 1; its output.
    std::string fails(const Cli_User &user, const std::vector<std::string> &args) {
        Cli_Run_Result r = run(user, args);
        EXPECT_EQ(r.status, 1) << args[0] << ":\n" << r.out;
        return r.out;
    }

    // The server, Alice its administrator, Bob added by her as a normal user, each with a
    // workspace on the server's first project and branch.
    void two_workspaces() {
        start_server();
        init(alice);
        EXPECT_TRUE(has(ok(alice, {"user-add", "-email", bob.email}), "Added [user:2] = {bob@example.com, bob, Normal}"));
        init(bob);
        std::smatch name;
        std::string out = ok(alice, {"project-list"});
        ASSERT_TRUE(std::regex_search(out, name, std::regex(R"(Id: 1 \| Name: (\S+) \|)"))) << out;
        project = name[1];
        EXPECT_TRUE(shows(out, "Projects: 1\n  Id: 1 | Name: " + project + " | State: ACTIVE\n")) << out;
    }

    void expect_tree(const Cli_User &user, const Tree &expected) {
        Tree actual = tree_of(user.workspace);
        EXPECT_TRUE(actual == expected) << user.email << ":\n" << tree_difference(expected, actual);
    }

    std::string header(const Cli_User &user, const std::string &branch, const std::string &current,
                       const std::string &head) {
        return "Workspace: " + user.email.substr(0, user.email.find('@')) + "@" + project + ":" + branch +
               "\nCurrent Changelist: " + current + " (Head: " + head + ")\n";
    }
};

}  // namespace

// ---- A corpus there and back ----

TEST_F(Cli_Workflow_Test, CorpusCommittedInOneWorkspaceIsGotByteIdenticalInTheOtherAndBack) {
    two_workspaces();
    // Sizes around the 64 KiB transfer slice, an empty file and folder, a few MiB, nested
    // folders, blanks and non-ASCII names.
    Tree corpus = {
        {"empty.bin", ""},
        {"one.bin", "x"},
        {"art/b64k.bin", random_bytes(65536, 1)},
        {"art/models/b64k+1.bin", random_bytes(65537, 2)},
        {"art/models/deep folder/big file.bin", random_bytes(3 * 1024 * 1024 + 7, 3)},
        {"art/notes with blanks.txt", "some notes\n"},
        {"Ünïcödé dir/naïve café.txt", "héllo wörld\n"},
        {"empty_dir/", ""},
    };
    write_tree(alice.workspace, corpus);
    std::string out = ok(alice, {"changes"});
    EXPECT_TRUE(shows(out, header(alice, "dev", "0", "0") + "All Changes:\n  1:  (13 changes)\n")) << out;
    out = ok(alice, {"changes", "-ws_cl", "1"});
    EXPECT_TRUE(shows(out, header(alice, "dev", "0", "0") +
                               "Ws CL Id: 1\nShelf Id: N/A\nComment: \nChanges (13):\n"
                               "[+][  ][  ].vesk_ignore\n"
                               "[+][  ][  ]art/\n"
                               "[+][  ][  ]art/b64k.bin\n"
                               "[+][  ][  ]art/models/\n"
                               "[+][  ][  ]art/models/b64k+1.bin\n"
                               "[+][  ][  ]art/models/deep folder/\n"
                               "[+][  ][  ]art/models/deep folder/big file.bin\n"
                               "[+][  ][  ]art/notes with blanks.txt\n"
                               "[+][  ][  ]empty.bin\n"
                               "[+][  ][  ]empty_dir/\n"
                               "[+][  ][  ]one.bin\n"
                               "[+][  ][  ]Ünïcödé dir/\n"
                               "[+][  ][  ]Ünïcödé dir/naïve café.txt\n"
                               "----\n"))
        << out;
    out = ok(alice, {"changes", "-ws_cl", "1", "-limit", "2"});
    EXPECT_TRUE(shows(out, "Changes (2 / 13):\n[+][  ][  ].vesk_ignore\n[+][  ][  ]art/\n----\n")) << out;

    EXPECT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", "First files"}), "Committed changelist 1\n"));
    out = ok(alice, {"changes"});
    EXPECT_TRUE(shows(out, header(alice, "dev", "1", "1") + "No changes in workspace.\n")) << out;
    Tree first = tree_of(alice.workspace);
    EXPECT_TRUE(first.contains(".vesk_ignore"));

    // Bob gets it all, byte for byte.
    EXPECT_TRUE(has(ok(bob, {"get", "-cl", "latest"}), "Get 1 succeeded, Current changelist 1."));
    expect_tree(bob, first);
    out = ok(bob, {"changes"});
    EXPECT_TRUE(shows(out, header(bob, "dev", "1", "1") + "No changes in workspace.\n")) << out;

    // Bob edits (one file grows, one changes in place at the same size), deletes a file and a
    // folder with its file, and adds a folder with a file.
    Tree second = first;
    second["one.bin"] = "x and more";
    std::string &big = second["art/models/deep folder/big file.bin"];
    big.replace(1024 * 1024, 5, "EDIT!");
    second.erase("art/models/b64k+1.bin");
    second.erase("Ünïcödé dir/");
    second.erase("Ünïcödé dir/naïve café.txt");
    second["new folder/"] = "";
    second["new folder/added ü.bin"] = random_bytes(100000, 4);
    fs::remove(bob.workspace + "/art/models/b64k+1.bin");
    fs::remove_all(bob.workspace + "/Ünïcödé dir");
    write_tree(bob.workspace, second);
    out = ok(bob, {"changes", "-ws_cl", "1"});
    EXPECT_TRUE(shows(out, header(bob, "dev", "1", "1") +
                               "Ws CL Id: 1\nShelf Id: N/A\nComment: \nChanges (7):\n"
                               "[-][  ][  ]art/models/b64k+1.bin\n"
                               "[*][  ][  ]art/models/deep folder/big file.bin\n"
                               "[+][  ][  ]new folder/\n"
                               "[+][  ][  ]new folder/added ü.bin\n"
                               "[*][  ][  ]one.bin\n"
                               "[-][  ][  ]Ünïcödé dir/\n"
                               "[-][  ][  ]Ünïcödé dir/naïve café.txt\n"
                               "----\n"))
        << out;
    EXPECT_TRUE(has(ok(bob, {"commit", "-ws_cl", "0", "-message", "Bob's edits"}), "Committed changelist 2\n"));
    expect_tree(bob, second);

    out = ok(alice, {"get", "-cl", "latest"});
    EXPECT_TRUE(has(out, "Get 2 succeeded, Current changelist 2.")) << out;
    // The changelist is named as people know it, by its number and comment.
    EXPECT_TRUE(has(out, "Get changelist 2 \"Bob's edits\"\n")) << out;
    EXPECT_FALSE(has(out, "[cl:")) << out;
    expect_tree(alice, second);

    // Alice's own changes, every kind, reverted: the workspace is the committed one again.
    write_file(alice.workspace + "/one.bin", "not this");
    fs::remove(alice.workspace + "/art/b64k.bin");
    write_file(alice.workspace + "/art/stray.txt", "stray");
    out = ok(alice, {"changes"});
    EXPECT_TRUE(shows(out, header(alice, "dev", "2", "2") + "All Changes:\n  1:  (3 changes)\n")) << out;
    ok(alice, {"revert", "-ws_cl", "all"});
    expect_tree(alice, second);
    out = ok(alice, {"changes"});
    EXPECT_TRUE(shows(out, header(alice, "dev", "2", "2") + "No changes in workspace.\n")) << out;
}

// ---- Branches, tags and gets by name ----

TEST_F(Cli_Workflow_Test, BranchAndTagsAreMadeAndGetsFindChangelistsByTagKeywordAndId) {
    two_workspaces();
    Tree first = {{"a.txt", "one\n"}, {"dir/", ""}, {"dir/b.bin", random_bytes(70000, 5)}};
    write_tree(alice.workspace, first);
    ok(alice, {"commit", "-ws_cl", "0", "-message", "First"});
    first = tree_of(alice.workspace);
    Tree second = first;
    second["a.txt"] = "two\n";
    second["c.txt"] = "three\n";
    write_tree(alice.workspace, second);
    ok(alice, {"commit", "-ws_cl", "0", "-message", "Second"});

    // A branch from the head, a commit on it, and back: the branch's file is a local addition on
    // dev until it is reverted.
    EXPECT_TRUE(has(ok(alice, {"branch-add", "-project", "1", "-name", "feature", "-cl", "2"}),
                    "Branch feature created from {dev:2}\n"));
    std::string out = ok(alice, {"branch-list", "-project", project});
    EXPECT_TRUE(shows(out, "Branches: 2\n  Id: 1 | Name: dev | State: ACTIVE\n  Id: 2 | Name: feature | State: ACTIVE\n"))
        << out;
    EXPECT_TRUE(has(ok(alice, {"switch-branch", "-project", project, "-branch", "feature"}),
                    "Switched branch. Current branch " + project + ":feature\n"));
    write_file(alice.workspace + "/branch.txt", "on the branch\n");
    EXPECT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", "On the branch"}), "Committed changelist 3\n"));
    out = ok(alice, {"changes"});
    EXPECT_TRUE(shows(out, header(alice, "feature", "3", "3") + "No changes in workspace.\n")) << out;
    EXPECT_TRUE(has(ok(alice, {"switch-branch", "-project", "1", "-branch", "1"}),
                    "Switched branch. Current branch " + project + ":dev\n"));
    out = ok(alice, {"changes", "-ws_cl", "1"});
    EXPECT_TRUE(shows(out, header(alice, "dev", "2", "2") + "Ws CL Id: 1\nShelf Id: N/A\nComment: \nChanges (1):\n"
                                                             "[+][  ][  ]branch.txt\n----\n"))
        << out;
    ok(alice, {"revert", "-ws_cl", "all"});
    expect_tree(alice, second);

    // Tags.
    EXPECT_TRUE(has(ok(alice, {"tag-add", "-name", "v1.0", "-cl", "1"}), "Tag v1.0 added to 1\n"));
    EXPECT_TRUE(has(ok(alice, {"tag-add", "-name", "release", "-cl", "2", "-project", project}), "Tag release added to 2\n"));
    out = ok(bob, {"tag-list"});
    EXPECT_TRUE(shows(out, "Tags: 2\n  v1.0 [cl:1]\n  release [cl:2]\n")) << out;
    out = ok(bob, {"tag-list", "-project", "1", "-cl", "1"});
    EXPECT_TRUE(shows(out, "Changelist 1 has 1 tags: v1.0\n")) << out;
    EXPECT_TRUE(has(ok(alice, {"tag-remove", "-name", "release"}), "Tag release removed from 2\n"));
    out = ok(bob, {"tag-list", "-project", project});
    EXPECT_TRUE(shows(out, "Tags: 1\n  v1.0 [cl:1]\n")) << out;

    // Bob moves between changelists by tag (in another letter case), id and keyword.
    struct Get_Case {
        std::string cl;
        const Tree *tree;
        std::string said;
    };
    const std::vector<Get_Case> gets = {
        {"V1.0", &first, "Get 1 succeeded, Current changelist 1."},
        {"2", &second, "Get 2 succeeded, Current changelist 2."},
        {"v1.0", &first, "Get 1 succeeded, Current changelist 1."},
        {"head", &second, "Get 2 succeeded, Current changelist 2."},
        {"1", &first, "Get 1 succeeded, Current changelist 1."},
        {"latest", &second, "Get 2 succeeded, Current changelist 2."},
    };
    for (const Get_Case &get : gets) {
        SCOPED_TRACE(get.cl);
        EXPECT_TRUE(has(ok(bob, {"get", "-cl", get.cl}), get.said));
        expect_tree(bob, *get.tree);
    }
    // The removed tag names nothing any more, and nothing moves.
    EXPECT_TRUE(has(fails(bob, {"get", "-cl", "release"}),
                    "Cannot get changelist since there is no changelist with tag 'release'. Check the tags with vesk "
                    "tag-list. [TAG_UNKNOWN_NAME]\n"));
    expect_tree(bob, second);

    // Bob follows Alice onto the branch.
    ok(bob, {"switch-branch", "-project", "1", "-branch", "feature"});
    EXPECT_TRUE(has(ok(bob, {"get", "-cl", "head"}), "Get 3 succeeded, Current changelist 3."));
    Tree on_branch = second;
    on_branch["branch.txt"] = "on the branch\n";
    expect_tree(bob, on_branch);
}

// ---- Reports ----

TEST_F(Cli_Workflow_Test, ReportsAndListsPrintTheirFullText) {
    two_workspaces();
    write_tree(alice.workspace, {{"a.txt", "one\n"}, {"dir/", ""}, {"dir/b.bin", random_bytes(2048, 6)}});
    ok(alice, {"commit", "-ws_cl", "0", "-message", "First files"});
    ok(bob, {"get", "-cl", "latest"});
    write_file(bob.workspace + "/a.txt", "two\n");
    fs::remove(bob.workspace + "/dir/b.bin");
    ok(bob, {"commit", "-ws_cl", "0", "-message", "Second\nline two"});

    // The changelist list, plain and in git's form.
    std::string list = root + "/cl list.txt";
    std::string out = ok(alice, {"cl-list", "-project", project, "-output", list});
    EXPECT_TRUE(has(out, "Wrote 2 changelists to '" + list + "'\n")) << out;
    EXPECT_TRUE(shows(read_file(list), "1 [user:1] <date> First files\n2 [user:2] <date> Second\nline two\n", true))
        << read_file(list);
    out = ok(alice, {"cl-list", "-project", "1", "-git_format", "yes", "-output", list});
    EXPECT_TRUE(has(out, "Wrote 2 changelists to '" + list + "'\n")) << out;
    EXPECT_EQ(read_file(list), "First files\nSecond\nline two\n");
    out = ok(alice, {"cl-list", "-project", "1", "-from_cl", "2", "-limit", "1", "-output", list});
    EXPECT_TRUE(has(out, "Wrote 1 changelist to '" + list + "'\n")) << out;
    EXPECT_TRUE(shows(read_file(list), "2 [user:2] <date> Second\nline two\n", true)) << read_file(list);

    // Changelists by id and by tag, local time and UTC.
    out = ok(alice, {"print", "-cl", "2"});
    EXPECT_TRUE(shows(out, "CL 2:\nState: Committed\nCommitted By: bob\nCommit Time: <time>\n"
                           "Comment: 15:Second\nline two\nChanges: 2\n* a.txt\n- dir/b.bin\n----\n"))
        << out;
    EXPECT_FALSE(has(out, "(UTC)")) << out;
    ok(alice, {"tag-add", "-name", "first", "-cl", "1"});
    out = ok(alice, {"print", "-cl", "FIRST", "-utc", "yes"});
    EXPECT_TRUE(shows(out, "CL 1:\nState: Committed\nCommitted By: alice\nCommit Time: <time> (UTC)\n"
                           "Comment: 11:First files\nChanges: 4\n+ .vesk_ignore\n+ a.txt\n+ dir/\n+ dir/b.bin\n----\n"))
        << out;
    EXPECT_TRUE(has(fails(alice, {"print", "-cl", "nothing"}),
                    "Cannot print nothing, it is not a valid changelist id nor tag name. Give a changelist from 1 to 2, "
                    "latest, or the name of a tag (vesk tag-list lists them). [TAG_UNKNOWN_NAME]\n"));

    // Users, by id and by name, offline from the replica too.
    out = ok(alice, {"print", "-user", "2"});
    EXPECT_TRUE(shows(out, "User 2:\nUsername: bob\nEmail: bob@example.com\nRole: Normal\n----\n")) << out;
    out = ok(bob, {"print", "-user", "alice", "-offline", "yes"});
    EXPECT_TRUE(shows(out, "User 1:\nUsername: alice\nEmail: alice@example.com\nRole: Admin\n----\n")) << out;
    EXPECT_FALSE(has(out, "Connecting")) << out;
    EXPECT_TRUE(has(fails(alice, {"print", "-user", "7"}),
                    "There is no user with id 7. The valid user ids are in the range [1,2]; vesk user-list lists the "
                    "users. [USER_UNKNOWN]\n"));
    EXPECT_TRUE(has(fails(alice, {"print", "-user", "carol"}),
                    "There is no user with username or email 'carol'. The valid user ids are in the range [1,2]; vesk "
                    "user-list lists the users. [USER_UNKNOWN]\n"));

    // Assets, by path and by id.
    out = ok(alice, {"get", "-cl", "latest"});
    out = ok(alice, {"print", "-asset", "A.TXT"});
    std::smatch asset;
    ASSERT_TRUE(std::regex_search(out, asset, std::regex(R"(Asset (\d+):\n)"))) << out;
    EXPECT_TRUE(shows(out, "Asset " + asset[1].str() + ":\nName: a.txt\nRelative Path: a.txt\nWorkspace Revision: ")) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\nWorkspace Revision: cl = 2, size = 4 B, checksum = (\d+), )"
                                                  R"(deleted = false\nLatest    Revision: cl = 2, size = 4 B, )"
                                                  R"(checksum = \1, deleted = false\n----\n)")))
        << out;
    std::string by_id = ok(alice, {"print", "-asset", asset[1].str(), "-offline", "yes"});
    size_t report = out.find("Asset " + asset[1].str() + ":");
    EXPECT_TRUE(has(by_id, out.substr(report, out.find("----\n", report) + 5 - report))) << by_id;
    out = ok(alice, {"print", "-asset", alice.workspace + "/dir/b.bin"});
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(Name: b.bin\nRelative Path: dir/b.bin\n)"
                                                  R"(Workspace Revision: cl = 2, size = 0 B, checksum = \d+, deleted = true\n)"
                                                  R"(Latest    Revision: cl = 2, size = 0 B, checksum = \d+, deleted = true\n----\n)")))
        << out;

    // The lists of the server's users and projects; an edit shows in both.
    out = ok(bob, {"user-list"});
    EXPECT_TRUE(shows(out, "Users: 2\n"
                           "\t{ id: 1; role: ADMIN; email: \"alice@example.com\"; username: \"alice\"; permissions: 0; }\n"
                           "\t{ id: 2; role: NORMAL; email: \"bob@example.com\"; username: \"bob\"; permissions: 0; }\n"))
        << out;
    out = ok(alice, {"user-edit", "-user", "bob@example.com", "-new_username", "robert", "-new_role", "Manager"});
    EXPECT_TRUE(has(out, "Edited user to [user:2] = {bob@example.com, robert, Manager}\n")) << out;
    out = ok(alice, {"user-edit", "-user", "robert"});
    EXPECT_TRUE(has(out, "No changes detected for user robert, remaining as it was: [user:2] = {bob@example.com, "
                         "robert, Manager}\n"))
        << out;
    out = ok(bob, {"user-list"});
    EXPECT_TRUE(has(out, "\t{ id: 2; role: MANAGER; email: \"bob@example.com\"; username: \"robert\"; permissions: 0; }\n"))
        << out;
    out = ok(bob, {"print", "-user", "robert"});
    EXPECT_TRUE(shows(out, "User 2:\nUsername: robert\nEmail: bob@example.com\nRole: Manager\n----\n")) << out;
    out = ok(bob, {"print", "-cl", "2"});
    EXPECT_TRUE(has(out, "Committed By: robert\n")) << out;
    out = ok(bob, {"project-list"});
    EXPECT_TRUE(shows(out, "Projects: 1\n  Id: 1 | Name: " + project + " | State: ACTIVE\n")) << out;
}

// ---- Right after a commit ----

// A run that commits ends without another look at the disk; the next run must still know what
// was committed, so deleting a file right after committing it is a change like any other.
TEST_F(Cli_Workflow_Test, FilesDeletedRightAfterTheirCommitAreChanges) {
    two_workspaces();
    write_tree(alice.workspace, {{"keep.txt", "keep\n"}, {"gone.txt", "gone\n"}});
    ok(alice, {"commit", "-ws_cl", "0", "-message", "First"});
    ok(bob, {"get", "-cl", "latest"});
    fs::remove(alice.workspace + "/gone.txt");
    std::string out = ok(alice, {"changes", "-ws_cl", "1"});
    EXPECT_TRUE(shows(out, header(alice, "dev", "1", "1") +
                               "Ws CL Id: 1\nShelf Id: N/A\nComment: \nChanges (1):\n[-][  ][  ]gone.txt\n----\n"))
        << out;
    EXPECT_TRUE(has(ok(alice, {"commit", "-ws_cl", "0", "-message", "Second"}), "Committed changelist 2\n"));
    EXPECT_TRUE(has(ok(bob, {"get", "-cl", "latest"}), "Get 2 succeeded, Current changelist 2."));
    EXPECT_FALSE(fs::exists(bob.workspace + "/gone.txt"));
    expect_tree(bob, tree_of(alice.workspace));
}

// A file replaced by a folder of the same name, and back: the get clears the old one before it
// makes the new one.
TEST_F(Cli_Workflow_Test, AFileReplacedByAFolderOfTheSameNameAndBackIsGot) {
    two_workspaces();
    write_tree(alice.workspace, {{"thing", "a file\n"}, {"other.txt", "other\n"}});
    ok(alice, {"commit", "-ws_cl", "0", "-message", "A file"});
    ok(bob, {"get", "-cl", "latest"});

    fs::remove(alice.workspace + "/thing");
    write_file(alice.workspace + "/thing/inner.txt", "now a folder\n");
    std::string out = ok(alice, {"changes", "-ws_cl", "1"});
    EXPECT_TRUE(shows(out, "Changes (3):\n[-][  ][  ]thing\n[+][  ][  ]thing/\n[+][  ][  ]thing/inner.txt\n----\n"))
        << out;
    ok(alice, {"commit", "-ws_cl", "0", "-message", "A folder"});
    EXPECT_TRUE(has(ok(bob, {"get", "-cl", "latest"}), "Get 2 succeeded, Current changelist 2."));
    expect_tree(bob, tree_of(alice.workspace));

    fs::remove_all(alice.workspace + "/thing");
    write_file(alice.workspace + "/thing", "a file again\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "A file again"});
    EXPECT_TRUE(has(ok(bob, {"get", "-cl", "latest"}), "Get 3 succeeded, Current changelist 3."));
    expect_tree(bob, tree_of(alice.workspace));
    EXPECT_EQ(read_file(bob.workspace + "/thing"), "a file again\n");

    // And back to the folder by id.
    EXPECT_TRUE(has(ok(bob, {"get", "-cl", "2"}), "Get 2 succeeded, Current changelist 2."));
    EXPECT_EQ(read_file(bob.workspace + "/thing/inner.txt"), "now a folder\n");
}

// A report looks at the files afresh each run, with no watcher: an edit of the same size made
// right after the commit (within the same second), a folder replaced by a file, names in upper
// case and in UTF-8 all show; a name that is not UTF-8 is skipped with its warning; and once
// everything is committed nothing shows.
TEST_F(Cli_Workflow_Test, ChangesSeesEveryKindOfEditMadeBetweenRuns) {
    two_workspaces();
    write_tree(alice.workspace, {{"same.txt", "1234\n"}, {"Art/Rock.PNG", "rock\n"}, {"folder/inner.txt", "in\n"},
                                 {"caf\xC3\xA9.txt", "utf-8\n"}});
    ok(alice, {"commit", "-ws_cl", "0", "-message", "First"});
    EXPECT_TRUE(has(ok(alice, {"changes"}), "No changes in workspace."));

    write_file(alice.workspace + "/same.txt", "5678\n");
    write_file(alice.workspace + "/Art/Rock.PNG", "rock, redone\n");
    write_file(alice.workspace + "/caf\xC3\xA9.txt", "utf-8, edited\n");
    fs::remove_all(alice.workspace + "/folder");
    write_file(alice.workspace + "/folder", "a file now\n");
    write_file(alice.workspace + "/bad\xFF.txt", "not a name\n");
    Cli_Run_Result r = run(alice, {"changes", "-ws_cl", "1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Changes (6):\n"
                           "[*][  ][  ]Art/Rock.PNG\n"
                           "[*][  ][  ]caf\xC3\xA9.txt\n"
                           "[+][  ][  ]folder\n"
                           "[-][  ][  ]folder/\n"
                           "[-][  ][  ]folder/inner.txt\n"
                           "[*][  ][  ]same.txt\n"
                           "----\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "Skipping bad")) << r.out;

    fs::remove(alice.workspace + "/bad\xFF.txt");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "Second"});
    EXPECT_TRUE(has(ok(alice, {"changes"}), "No changes in workspace."));
    EXPECT_TRUE(has(ok(bob, {"get", "-cl", "latest"}), "Get 2 succeeded, Current changelist 2."));
    expect_tree(bob, tree_of(alice.workspace));
}
