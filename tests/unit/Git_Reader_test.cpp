// The git reader's parsers on git's output (lines of the branch list, the author list and the tag
// list; NUL-separated commit records, also with bytes that tried to forge a record), the merging of
// authors with the server's users, the preparation of an import and the resets of the record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Vesk_Utils.h"
#include "client/Vesk_Git_Reader.h"
#include "Test_Process.h"

namespace {

using namespace std::string_literals;

// The mark for the current branch and the blanks before a name are not part of it. A detached HEAD
// is no branch and is skipped. For a symbolic reference, the name before the arrow is kept and its
// target dropped.
TEST(Git_Reader, BranchLines) {
    struct Case {
        std::string line;
        bool kept;
        std::string branch;
    } cases[] = {
        {"* main", true, "main"},
        {"  feature/x", true, "feature/x"},
        {"* (HEAD detached at 1a2b3c4)", false, ""},
        {"  remotes/origin/HEAD -> origin/main", true, "remotes/origin/HEAD"},
        {"", false, ""},
        {"   ", false, ""},
        {"**", false, ""},
    };
    for (const Case &c : cases) {
        std::string_view branch;
        EXPECT_EQ(vesk_git_parse_branch_line(c.line, branch), c.kept) << c.line;
        // The name is compared for kept lines alone; what it holds after a refusal is left open.
        if (c.kept) {
            EXPECT_EQ(branch, c.branch) << c.line;
        }
    }
}

TEST(Git_Reader, LinesEndAtLineFeedsWithoutCarriageReturns) {
    std::string text = "a\r\nb\n\nc";
    // Both input and output: each call starts here and moves it behind the line it returns, so the
    // loop ends when it reaches the size of the text. The empty line is returned like the others,
    // and the last one needs no line feed.
    int64_t offset = 0;
    std::vector<std::string> lines;
    while (offset < (int64_t)text.size()) lines.emplace_back(vesk_git_next_line(text, offset));
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c"}));
}

// A line is a count, a tab, a name and an e-mail in angle brackets. The blanks before the count
// are optional, and "|" is an ordinary character in an e-mail. Without a name, an e-mail, a
// closing bracket or a numeric count, the line is skipped.
TEST(Git_Reader, ShortlogLines) {
    struct Case {
        std::string line;
        bool kept;
        int64_t count;
        std::string name, email;
    } cases[] = {
        {"     3\tAlice Doe <alice@example.org>", true, 3, "Alice Doe", "alice@example.org"},
        {"12\tBob <b|ob@example.org>", true, 12, "Bob", "b|ob@example.org"},
        {"  1\tX <a<b@c>", true, 1, "X <", "b@c"},  // the e-mail is in the last brackets
        {"  1\t<nobody@x>", false, 0, "", ""},
        {"  1\tNo Mail", false, 0, "", ""},
        {"  x\tName <a@b>", false, 0, "", ""},
        {"  1\tName <>", false, 0, "", ""},
        {"  1\tName <a@b", false, 0, "", ""},
        {"", false, 0, "", ""},
        {"5", false, 0, "", ""},
    };
    for (const Case &c : cases) {
        int64_t count = -1;
        std::string_view name, email;
        EXPECT_EQ(vesk_git_parse_shortlog_line(c.line, count, name, email), c.kept) << c.line;
        if (!c.kept) continue;
        EXPECT_EQ(count, c.count) << c.line;
        EXPECT_EQ(name, c.name) << c.line;
        EXPECT_EQ(email, c.email) << c.line;
    }
}

// Records as `git log --pretty=tformat:%aE%x00%at%x00%h%x00%s%x00%b%x00` prints them.
std::string record(const std::string &email, const std::string &time, const std::string &hash, const std::string &subject,
                   const std::string &body) {
    // The separators are added as characters, not as string literals: "\0" as a literal would
    // count as an empty text and add nothing. The line feed at the end is the one git puts after
    // each record.
    return email + '\0' + time + '\0' + hash + '\0' + subject + '\0' + body + '\0' + '\n';
}

TEST(Git_Reader, CommitRecordsAreSplitOnNulOnly) {
    // The old in-band marker and a whole forged record inside a message and an e-mail with "|".
    std::string forged_body = "line one#vesk_end#\nevil@x|1|deadbee forged\nmore";
    // Three records in a row: one with an empty body, one whose message looks like the end of a
    // record and the start of another, and one with time 0 and no message. If anything but NUL
    // separated the fields, the second would break up and the count of 3 would be wrong.
    std::string text = record("A|B@Example.org", "1700000000", "1A2B3C4", "first", "") +
                       record("bob@example.org", "1700000100", "abcdef0", "second #vesk_end#", forged_body + "\n\n") +
                       record("c@x", "0", "0000000", "", "");
    int64_t offset = 0;
    std::vector<Vesk_Import_Git_Commit> commits;
    Vesk_Import_Git_Commit commit;
    while (offset < (int64_t)text.size() && vesk_git_parse_commit_record(text, offset, commit)) commits.push_back(commit);
    ASSERT_EQ(commits.size(), 3u);
    // The offset has passed the line feed behind the last record too; stopping in front of it
    // would leave a remainder that is no record.
    EXPECT_EQ(offset, (int64_t)text.size());
    // E-mail and hash are stored in lower case, so that later comparisons need not care how git or
    // an author wrote them.
    EXPECT_EQ(commits[0].email_lowercase, "a|b@example.org");
    EXPECT_EQ(commits[0].hash, "1a2b3c4");
    EXPECT_EQ(commits[0].subject, "first");
    EXPECT_EQ(commits[0].body, "");
    EXPECT_EQ(commits[0].commit_time, vesk_time_from_unix(1700000000, 0));
    EXPECT_EQ(commits[1].subject, "second #vesk_end#");
    // The record was made with two more line feeds at the end of the body. They are cut off, while
    // those inside the message stay.
    EXPECT_EQ(commits[1].body, forged_body);
    EXPECT_EQ(vesk_import_git_commit_comment(commits[0]), "1a2b3c4 first");
    // The changelist's comment is the hash, a blank and the subject, and then the body on a new
    // line if there is one. It begins with the hash so that a later import can find the commit
    // again.
    EXPECT_EQ(vesk_import_git_commit_comment(commits[1]), "abcdef0 second #vesk_end#\n" + forged_body);
    EXPECT_EQ(commits[2].commit_time, vesk_time_from_unix(0, 0));
}

TEST(Git_Reader, MalformedCommitRecordsAreRefused) {
    // The suffix s keeps the whole literal; without it the text would end at the first NUL.
    // "\0001" is a NUL followed by the digit 1, because an octal escape takes at most three
    // digits; written as "\01" it would be a single other character.
    std::string cases[] = {
        "a@b\0001\0abcdef0\0subject\0"s,               // cut before the body
        "a@b\0001x\0abcdef0\0s\0b\0\n"s,              // time not a number
        "a@b\0\0abcdef0\0s\0b\0\n"s,                  // no time
        "a@b\0001\0-rf\0s\0b\0\n"s,                   // hash not hexadecimal
        "a@b\0001\0abc\0s\0b\0\n"s,                   // hash too short
        "a@b\0001234567890123456789\0abcdef0\0s\0b\0"s,  // time beyond 18 digits
    };
    for (const std::string &text : cases) {
        int64_t offset = 0;
        Vesk_Import_Git_Commit commit;
        EXPECT_FALSE(vesk_git_parse_commit_record(text, offset, commit)) << text;
        // A refused record leaves the offset where it was, so the caller can tell that nothing was
        // consumed.
        EXPECT_EQ(offset, 0);
    }
}

TEST(Git_Reader, TagLines) {
    // The literals are split behind "\0" because a digit that follows directly would be taken into
    // the escape: "\01A" starts with the character 1, not with a NUL. Adjacent literals are joined
    // after that, and the suffix applies to the whole.
    struct Case {
        std::string line;
        bool kept;
        std::string tag, hash;
    } cases[] = {
        {"v1.0\0"s "1A2B3C4", true, "v1.0", "1a2b3c4"},
        {"42\0"s "abcdef0", true, "42", "abcdef0"},
        {"a:b\0"s "abcdef0", true, "a:b", "abcdef0"},
        {"v1.0:1a2b3c4", false, "", ""},
        {"", false, "", ""},
        {"\0"s "abcdef0", false, "", ""},
        {"x\0"s "zzzz", false, "", ""},
    };
    for (const Case &c : cases) {
        // A colon may be part of a tag's name, so NUL is the separator, and a line with a colon
        // alone in its place is refused.
        Vesk_Import_Git_Tag tag;
        EXPECT_EQ(vesk_git_parse_tag_line(c.line, tag), c.kept) << c.line;
        if (!c.kept) continue;
        EXPECT_EQ(tag.tag, c.tag);
        EXPECT_EQ(tag.commit_hash, c.hash);
        // A tag that was read is marked for import until the user decides otherwise.
        EXPECT_FALSE(tag.do_not_import);
    }
}

// Trees and changes as git prints them with -z: names with blanks, tabs and line feeds stay whole.
TEST(Git_Reader, TreeAndChangeListsKeepModesAndWholeNames) {
    // Mode, type and hash are separated by blanks, and the path begins after the first tab. Later
    // tabs and line feeds belong to the name, since just the NUL ends an entry.
    std::string tree = "100644 blob 0123abc\tREADME.md\0"s "100755 blob 0123abc\trun me.sh\0"s
                       "120000 blob 0123abc\tlink\0"s "160000 commit 0123abc\tvendor/lib\0"s
                       "100644 blob 0123abc\ttab\tname\nfeed.txt\0"s;
    std::vector<Vesk_Git_Tree_Entry> entries;
    ASSERT_TRUE(vesk_git_parse_ls_tree(tree, entries));
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[1].path, "run me.sh");
    EXPECT_EQ(entries[1].mode, VESK_GIT_MODE_EXECUTABLE);
    EXPECT_EQ(entries[2].mode, VESK_GIT_MODE_LINK);
    EXPECT_EQ(entries[3].mode, VESK_GIT_MODE_SUBMODULE);
    EXPECT_EQ(entries[4].path, "tab\tname\nfeed.txt");
    // A tree listing shows one state and has no earlier mode, so the field stays 0.
    EXPECT_EQ(entries[4].old_mode, 0u);

    // Here the modes come in pairs, before and after, and the path follows the change letter
    // behind a NUL. The four changes are an edit, an addition, a deletion and a file that became a
    // link.
    std::string changes = ":100644 100644 aaaaaaa bbbbbbb M\0a.txt\0"s ":000000 100755 0000000 bbbbbbb A\0b c\0"s
                          ":120000 000000 aaaaaaa 0000000 D\0outdir\0"s ":100644 120000 aaaaaaa bbbbbbb T\0f\0"s;
    // Emptied so that the count of 4 below concerns this listing alone, whether the parser appends
    // or replaces.
    entries.clear();
    ASSERT_TRUE(vesk_git_parse_diff_raw(changes, entries));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].path, "a.txt");
    EXPECT_EQ(entries[1].mode, VESK_GIT_MODE_EXECUTABLE);
    // Mode 0 means that there is nothing on that side: before an addition, and after a deletion as
    // checked next.
    EXPECT_EQ(entries[1].old_mode, 0u);
    EXPECT_EQ(entries[2].mode, 0u);
    EXPECT_EQ(entries[2].old_mode, VESK_GIT_MODE_LINK);
    EXPECT_EQ(entries[3].mode, VESK_GIT_MODE_LINK);
    // Git prints modes in octal, so the expected value is an octal literal with a leading 0. Read
    // as decimal, 100644 would be a different number.
    EXPECT_EQ(entries[3].old_mode, 0100644u);

    // Output git never prints: cut short, a mode that is not octal, no path.
    for (const std::string &bad : {"100644 blob 0123abc\tcut"s, "10064x blob 0123abc\ta\0"s, "100644 blob\0"s}) {
        std::vector<Vesk_Git_Tree_Entry> some;
        EXPECT_FALSE(vesk_git_parse_ls_tree(bad, some)) << bad;
    }
    // The first has no path behind the NUL, the second lacks the colon at its start, and the third
    // has a mode that is not octal. Each makes the whole listing fail, not just one entry.
    for (const std::string &bad : {":100644 100644 a b M\0"s, "100644 100644 a b M\0x\0"s, ":100644 1006x4 a b M\0x\0"s}) {
        std::vector<Vesk_Git_Tree_Entry> some;
        EXPECT_FALSE(vesk_git_parse_diff_raw(bad, some)) << bad;
    }
}

TEST(Git_Reader, PathsInTheWorkspacesOwnFoldersAreFoundAtAnyDepthInAnyCase) {
    // One whole part of the path has to equal a folder name, in any letter case. The name alone,
    // without anything below it, counts as well.
    for (const char *path : {".vesk/workspace.cfg", "a/.vesk/x", ".VESK/x", "a/b/.vesk_server/c", ".vesk", "a/.Vesk_Server"})
        EXPECT_TRUE(vesk_git_path_is_vesk_data(path)) << path;
    // Names that merely begin or end like the folders are ordinary files, so a comparison by
    // prefix or by substring would be wrong here.
    for (const char *path : {".vesk_ignore", ".vesk_locks", "a/.vesky/x", "vesk/x", "a.vesk/x", ".veskx"})
        EXPECT_FALSE(vesk_git_path_is_vesk_data(path)) << path;
}

// Four digits are enough and three are not; 40 are accepted and 65 refused. "--all" is refused for
// its dashes, which matters because git would take such a text as an option.
TEST(Git_Reader, HashesAreHexadecimal) {
    EXPECT_TRUE(vesk_git_hash_is_valid("abcd"));
    EXPECT_TRUE(vesk_git_hash_is_valid("0123456789ABCDEFabcdef0123456789abcdef01"));
    EXPECT_FALSE(vesk_git_hash_is_valid("abc"));
    EXPECT_FALSE(vesk_git_hash_is_valid("--all"));
    EXPECT_FALSE(vesk_git_hash_is_valid("abcg"));
    EXPECT_FALSE(vesk_git_hash_is_valid(std::string(65, 'a')));
}

// ---- Authors and users -------------------------------------------------------------------------

Vesk_User_Data server_user(uint32_t id, const std::string &name, const std::string &email, Vesk_User_Role role) {
    // Fills just the fields that the merging looks at and leaves the rest at their defaults.
    Vesk_User_Data data;
    data.id = id;
    data.username = name;
    data.email = email;
    data.role = role;
    return data;
}

TEST(Git_Reader, AuthorsMergeWithUsersByNameAndEmail) {
    Vesk_Import_Git import;
    // Existing users go in before the authors, so that authors can join them; the record also
    // lists them first, which makes this one index 0.
    vesk_import_git_add_existing_user(&import, server_user(1, "Admin", "admin@x.org", Vesk_User_Role::ADMIN));
    // An existing user's name in other letter case: its count and a second e-mail join it.
    vesk_import_git_add_author(&import, 4, "ADMIN", "Admin2@X.org");
    // Another name with the existing user's e-mail: dropped.
    vesk_import_git_add_author(&import, 2, "Someone", "ADMIN@x.org");
    // One name, two e-mails: one user, counts summed; the noreply address first.
    vesk_import_git_add_author(&import, 3, "Carol", "carol@users.noreply.example.com");
    // The name matches "Carol" without regard to case, so her counts add up to 3 + 5 = 8. The
    // spelling of the first line stays.
    vesk_import_git_add_author(&import, 5, "carol", "Carol@Example.org");
    // Two names with one e-mail: the second name's line is dropped.
    vesk_import_git_add_author(&import, 1, "Dave", "dave@x.org");
    // The e-mail already belongs to Dave. The line is dropped with its 7 commits, so Dave's count
    // stays at 1.
    vesk_import_git_add_author(&import, 7, "David", "DAVE@x.org");
    // Comes after the last author, since the choice depends on which e-mails a user has gathered
    // by then.
    vesk_import_git_select_emails(&import);

    ASSERT_EQ(import.users.size(), 3u);
    const Vesk_Import_User &admin = import.users[0];
    EXPECT_TRUE(admin.already_exists);
    EXPECT_EQ(admin.role, Vesk_User_Role::ADMIN);
    // The 4 commits of "ADMIN". The 2 of "Someone" are not added, although that line had this
    // user's e-mail.
    EXPECT_EQ(admin.num_commits, 4);
    EXPECT_EQ(admin.emails, (std::vector<std::string>{"admin@x.org", "Admin2@X.org"}));
    EXPECT_EQ(admin.selected_email_index, 0);

    const Vesk_Import_User &carol = import.users[1];
    EXPECT_FALSE(carol.already_exists);
    EXPECT_EQ(carol.username, "Carol");
    EXPECT_EQ(carol.num_commits, 8);
    EXPECT_EQ(carol.emails_lowercase, (std::vector<std::string>{"carol@users.noreply.example.com", "carol@example.org"}));
    // The first address is a noreply one, so the next takes its place as the selected one. The
    // list itself keeps its order.
    EXPECT_EQ(carol.selected_email_index, 1);
    EXPECT_EQ(carol.role, Vesk_User_Role::INACTIVE);

    const Vesk_Import_User &dave = import.users[2];
    EXPECT_EQ(dave.username, "Dave");
    EXPECT_EQ(dave.num_commits, 1);
    // This map leads from a lower-case e-mail to a lower-case user name, and the next one from
    // there to the index in the user list. Together they find the user for a commit's e-mail.
    EXPECT_EQ(import.emails.at("dave@x.org"), "dave");
    EXPECT_EQ(import.emails.at("admin2@x.org"), "admin");
    EXPECT_EQ(import.usernames.at("carol"), 1);
}

TEST(Git_Reader, OnlyNoreplyAddressesKeepTheFirst) {
    Vesk_Import_Git import;
    vesk_import_git_add_author(&import, 1, "N", "a@users.noreply.x");
    vesk_import_git_add_author(&import, 1, "N", "b@noreply.x");
    vesk_import_git_select_emails(&import);
    ASSERT_EQ(import.users.size(), 1u);
    // With nothing better to choose, the selection stays at the first address instead of becoming
    // empty.
    EXPECT_EQ(import.users[0].selected_email_index, 0);
}

// A record whose reads are all done, with three authors, five commits and three tags.
void fill_ready(Vesk_Import_Git &import) {
    import.version_state = import.branches_state = Vesk_Task_State::OK;
    import.users_state = import.commits_state = import.tags_state = import.paths_state = Vesk_Task_State::OK;
    import.branches = {"main", "dev"};
    import.selected_branch_index = 1;
    import.version = "2.39.5\n";
    // The order fixes the indexes that later tests use: Admin is 0, A is 1, B is 2 and C is 3.
    vesk_import_git_add_existing_user(&import, server_user(1, "Admin", "admin@x.org", Vesk_User_Role::ADMIN));
    vesk_import_git_add_author(&import, 1, "A", "a@x");
    vesk_import_git_add_author(&import, 1, "B", "b@x");
    vesk_import_git_add_author(&import, 1, "C", "c@x");
    for (int i = 0; i < 5; i++) {
        Vesk_Import_Git_Commit commit;
        // Gives abcdef0 to abcdef4, so a commit's last digit equals its index.
        commit.hash = vesk_print("abcdef%", i);
        import.commits.push_back(commit);
    }
    import.tags = {{"v1", "abcdef1", false}, {"v2", "abcdef2", false}, {"42", "abcdef3", false}};
}

// Each step changes the same record further, so the order counts. A failed or running read of
// users or tags blocks the import until that part is skipped. Commits and paths cannot be skipped,
// so their reads have to be done.
TEST(Git_Reader, ReadinessFollowsTheReadsAndTheSkippedParts) {
    Vesk_Import_Git import;
    fill_ready(import);
    EXPECT_TRUE(vesk_import_git_is_ready(&import));
    import.users_state = Vesk_Task_State::FAILED;
    EXPECT_FALSE(vesk_import_git_is_ready(&import));
    import.do_not_import_users = true;
    EXPECT_TRUE(vesk_import_git_is_ready(&import));
    import.tags_state = Vesk_Task_State::RUNNING;
    EXPECT_FALSE(vesk_import_git_is_ready(&import));
    import.do_not_import_tags = true;
    EXPECT_TRUE(vesk_import_git_is_ready(&import));
    import.commits_state = Vesk_Task_State::FAILED;
    EXPECT_FALSE(vesk_import_git_is_ready(&import));
    import.commits_state = Vesk_Task_State::OK;
    import.paths_state = Vesk_Task_State::RUNNING;
    EXPECT_FALSE(vesk_import_git_is_ready(&import));
    // A history that tracks the workspace's own data never becomes ready.
    import.paths_state = Vesk_Task_State::OK;
    import.vesk_data_path = ".vesk/workspace.cfg";
    // All the reads that count are done at this point; the path found in the history alone holds
    // the import back.
    EXPECT_FALSE(vesk_import_git_is_ready(&import));
}

TEST(Git_Reader, ResetKeepsTheBaseDataOnlyWhenAsked) {
    Vesk_Import_Git import;
    fill_ready(import);
    import.path = "/usr/bin/git";
    import.commit_from_index = 2;
    // With true, what belongs to the program and the repository stays: the path, the version and
    // the branches with the selection. What was read for the chosen branch goes, and its states
    // return to NONE so that it is read again.
    vesk_import_git_reset(&import, true);
    EXPECT_EQ(import.path, "/usr/bin/git");
    EXPECT_EQ(import.branches, (std::vector<std::string>{"main", "dev"}));
    EXPECT_EQ(import.selected_branch_index, 1);
    EXPECT_EQ(import.version_state, Vesk_Task_State::OK);
    EXPECT_EQ(import.branches_state, Vesk_Task_State::OK);
    EXPECT_EQ(import.users_state, Vesk_Task_State::NONE);
    EXPECT_EQ(import.commits_state, Vesk_Task_State::NONE);
    EXPECT_TRUE(import.users.empty());
    EXPECT_TRUE(import.commits.empty());
    EXPECT_TRUE(import.tags.empty());
    EXPECT_TRUE(import.emails.empty());
    EXPECT_EQ(import.commit_from_index, 0);
    EXPECT_EQ(import.default_user_role, Vesk_User_Role::INACTIVE);

    vesk_import_git_reset(&import, false);
    EXPECT_TRUE(import.path.empty());
    EXPECT_TRUE(import.branches.empty());
    // The branch list is empty now, so index 0 would point at nothing; -1 stands for no selection.
    EXPECT_EQ(import.selected_branch_index, -1);
    EXPECT_EQ(import.version_state, Vesk_Task_State::NONE);
}

TEST(Git_Reader, FindCommitMatchesWholeHashesInAnyCase) {
    Vesk_Import_Git import;
    fill_ready(import);
    EXPECT_EQ(vesk_import_git_find_commit(&import, "abcdef3"), 3);
    EXPECT_EQ(vesk_import_git_find_commit(&import, "ABCDEF3"), 3);
    // A prefix of a hash is not enough here, and neither is a longer text that starts with one.
    // The search for changelists further down does accept both.
    EXPECT_EQ(vesk_import_git_find_commit(&import, "abcdef"), -1);
    EXPECT_EQ(vesk_import_git_find_commit(&import, "abcdef33"), -1);
    EXPECT_EQ(vesk_import_git_find_commit(&import, ""), -1);
}

// A changelist of an earlier import is found by the hash its comment begins with, also when git
// abbreviates hashes to more or fewer digits now; this import's own changelists come first.
TEST(Git_Reader, ChangelistsOfCommitsAreFoundByHashPrefixes) {
    Vesk_Import_Git import;
    import.earlier_cl_ids = {{"abcdef12345", 7}, {"1234567", 3}};
    import.commit_hash_to_cl_id = {{"1234567", 9}};
    // Both maps know this hash, as changelist 9 and as 3. The one from this import wins.
    EXPECT_EQ(vesk_import_git_cl_of_commit(&import, "1234567"), 9u);
    // A prefix counts in both directions: this text begins the stored "abcdef12345", and in the
    // next check the stored hash begins the longer text. Six digits are refused, and "abcdef9"
    // differs in its seventh, so both give 0 for none.
    EXPECT_EQ(vesk_import_git_cl_of_commit(&import, "abcdef1"), 7u);
    EXPECT_EQ(vesk_import_git_cl_of_commit(&import, "abcdef123456789"), 7u);
    EXPECT_EQ(vesk_import_git_cl_of_commit(&import, "abcdef"), 0u);  // too short to tell
    EXPECT_EQ(vesk_import_git_cl_of_commit(&import, "abcdef9"), 0u);
}

}  // namespace

namespace {

TEST(Git_Reader, PrepareListsWhatTheChoicesImport) {
    Vesk_Import_Git import;
    fill_ready(import);
    import.users[2].do_not_import = true;                   // B skipped
    import.users[3].do_not_import = true;                   // C replaced by A
    import.users[3].import_as_username_lowercase = "a";
    import.tags[1].do_not_import = true;
    import.commit_from_index = 2;
    vesk_import_git_prepare(&import);
    // Admin exists on the server already, and B and C are set aside, which leaves A at index 1.
    EXPECT_EQ(import.users_importing.indexes, (std::vector<int64_t>{1}));
    // Five commits have the indexes 0 to 4. The import starts at the chosen 2, and last is the
    // index of the final commit, not one past it.
    EXPECT_EQ(import.commits_importing.first, 2);
    EXPECT_EQ(import.commits_importing.current, 2);
    EXPECT_EQ(import.commits_importing.last, 4);
    EXPECT_EQ(import.tags_importing.indexes, (std::vector<int64_t>{0, 2}));

    import.do_not_import_users = true;
    import.do_not_import_tags = true;
    // Preparing again replaces the earlier lists; if it added to them, the user and the two tags
    // from before would still be there.
    vesk_import_git_prepare(&import);
    EXPECT_TRUE(import.users_importing.indexes.empty());
    EXPECT_TRUE(import.tags_importing.indexes.empty());
}

}  // namespace

// ---- Running git --------------------------------------------------------------------------------

namespace {

// A stand-in for git in a folder of its own: prints its environment's prompt setting, what it reads
// from standard input, a NUL byte and each argument on a line; exits with the status in its folder's
// file "status" (0 without one).
struct Stub_Git {
    std::string folder;
    std::string program;
    Stub_Git() {
        // An array and not a pointer to the literal, because mkdtemp writes the name it chose over
        // the six X characters.
        char path[] = "/tmp/vesk-git-stub-XXXXXX";
        folder = mkdtemp(path);
        program = folder + "/git";
        FILE *f = fopen(program.c_str(), "w");
        // The script copies its standard input to the end with cat, so it would hang if it were
        // started with an input that stays open. It looks for "status" by a relative name, so the
        // exit status also depends on being started in the right folder.
        fputs("#!/bin/sh\nprintf 'prompt=%s\\n' \"$GIT_TERMINAL_PROMPT\"\ncat\nprintf 'in=%s\\0' \"$(pwd)\"\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
              "[ -e status ] && exit \"$(cat status)\"\nexit 0\n",
              f);
        // Closed before the script is run: Linux refuses to execute a file that is still open for
        // writing.
        fclose(f);
        chmod(program.c_str(), 0755);
    }
    ~Stub_Git() { std::filesystem::remove_all(folder); }
};

TEST(Git_Reader, GitRunsWithAnArgumentVectorNoPromptAndNoInput) {
    Stub_Git stub;
    std::string output;
    // The second argument would create a file if a shell saw it, the third would fall into two,
    // and the last looks like an option. They have to arrive unchanged, one per line.
    std::string_view args[] = {"log", "$(touch pwned)", "a b", "--end-of-options", "-rf"};
    ASSERT_TRUE(vesk_git_run(stub.program, args, stub.folder, true, output));
    // The runner puts its own "-c color.ui=never" before the caller's arguments, which keeps
    // colour codes out of the output that is parsed. Nothing stands between the prompt line and
    // "in=", which shows that the input was empty.
    EXPECT_EQ(output, "prompt=0\nin=" + stub.folder + '\0' + "-c\ncolor.ui=never\nlog\n$(touch pwned)\na b\n--end-of-options\n-rf\n");
    // The script runs in this folder, so the file would be here if the argument had been executed.
    EXPECT_FALSE(std::filesystem::exists(stub.folder + "/pwned"));

    // Any status but 0 is a failure; so is a program that is not there.
    FILE *f = fopen((stub.folder + "/status").c_str(), "w");
    fputs("3", f);
    fclose(f);
    EXPECT_FALSE(vesk_git_run(stub.program, args, stub.folder, true, output));
    EXPECT_FALSE(vesk_git_run(stub.folder + "/missing", args, stub.folder, true, output));
    EXPECT_FALSE(vesk_git_run(stub.program, args, stub.folder + "/no-such-folder", true, output));
}

TEST(Git_Reader, AProcessThatNeverEndsIsPolledAndKilled) {
    Stub_Git stub;
    std::string hang = stub.folder + "/hang";
    FILE *f = fopen(hang.c_str(), "w");
    // exec replaces the shell with sleep, so the process that was started is the one that waits.
    // Without it, a kill would hit the shell and could leave sleep running.
    fputs("#!/bin/sh\nprintf started\nexec sleep 1000\n", f);
    fclose(f);
    chmod(hang.c_str(), 0755);
    Vesk_Git_Process process;
    ASSERT_TRUE(vesk_git_process_start(hang, {}, stub.folder, true, process));
    bool succeeded = true;
    // The process still runs, so the poll returns false and does not wait for an end that will not
    // come.
    EXPECT_FALSE(vesk_git_process_poll(process, 0, succeeded));
    // Its output so far arrives while it runs.
    vesk_test::wait_until(
        [&] {
            // The result is ignored because the process does not end; the loop waits for the
            // output that polling collects.
            vesk_git_process_poll(process, 10, succeeded);
            return !process.output.empty();
        },
        5, 0);
    EXPECT_EQ(process.output, "started");
    vesk_git_process_kill(process);
    // The process number and the descriptor are set to -1 after the kill, so a later use cannot
    // hit a number that the system has given to something else.
    EXPECT_EQ(process.pid, -1);
    EXPECT_EQ(process.out_fd, -1);
}

}  // namespace
