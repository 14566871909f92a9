// Tags: the name rule as a table of cases, adding and removing with the per-changelist lists in
// order, case-insensitive lookups, and "tag.db" on disk (exact bytes, reload, refusal).
#include <gtest/gtest.h>

#include "Repo_Test_Helpers.h"
#include "store/Vesk_Project.h"

using namespace repo_test;

namespace {

TEST(Tag_Names, Rule) {
    struct Case {
        // A std::string rather than a char pointer, so the case built with length 3 keeps its zero
        // byte; cut at that byte it would be the harmless name "a".
        std::string name;
        bool valid;
    };
    // Digits joined by '.', '_' or ':' are refused, but one other character makes the name valid:
    // "5:2" fails and "5:x" passes. Likewise a keyword is refused alone or before a numeric suffix
    // ("LaTeSt:3"), while "head:x" passes.
    const Case cases[] = {
        {"", false},       {"head", false},   {"latest", false},  {"current", false}, {"*v1", false},
        {"123", false},    {"1.2.3", false},  {"12_000", false},  {"5:2", false},     {":5", false},
        // Read by a changelist reference as a keyword or a number, whatever they resolve to.
        {"HEAD", false},   {"Current", false}, {"LaTeSt:3", false}, {"0", false},     {"00", false},
        {"0.0", false},    {"99999999999", false},
        // Control bytes cannot stand in "tag.db".
        {"v1\n", false},   {std::string("a\0b", 3), false},     {"tab\there", false},
        {"v1.0", true},    {"release", true}, {"x:1", true},      {"5:x", true},      {"1a", true},
        {"._", true},      {"head:x", true},  {"\xC3\xA9t\xC3\xA9", true},
    };
    for (const Case &c : cases) EXPECT_EQ(vesk_tag_name_is_valid(c.name), c.valid) << c.name;
}

TEST(Tag_Store, AddRemoveAndLookups) {
    Vesk_Project p;
    vesk_project_add_tag(&p, 5, "alpha");
    vesk_project_add_tag(&p, 5, "Beta");
    vesk_project_add_tag(&p, 7, "release");
    vesk_project_add_tag(&p, 5, "gamma");
    // Copies the span into a vector because std::span has no operator== to compare whole lists
    // with.
    auto names = [&](uint32_t cl) {
        std::span<const std::string> s = vesk_project_get_cl_tags(&p, cl);
        return std::vector<std::string>(s.begin(), s.end());
    };
    EXPECT_EQ(names(5), (std::vector<std::string>{"alpha", "Beta", "gamma"}));
    EXPECT_EQ(vesk_project_get_cl_with_tag(&p, "RELEASE"), 7u);
    EXPECT_EQ(vesk_project_get_cl_with_tag(&p, "beta"), 5u);
    EXPECT_EQ(vesk_project_get_cl_with_tag(&p, "missing"), 0u);

    // Removal ignores case as lookups do and returns the changelist that held the tag; 0 means no
    // such tag.
    EXPECT_EQ(vesk_project_remove_tag(&p, "BETA"), 5u);
    EXPECT_EQ(names(5), (std::vector<std::string>{"alpha", "gamma"}));
    ASSERT_EQ(p.tag_db.tags.size(), 3u);
    // The remaining tags keep the order they were added in. Filling the gap with the last tag
    // would give alpha, gamma, release instead.
    EXPECT_EQ(p.tag_db.tags[0].name, "alpha");
    EXPECT_EQ(p.tag_db.tags[1].name, "release");
    EXPECT_EQ(p.tag_db.tags[2].name, "gamma");
    EXPECT_EQ(vesk_project_remove_tag(&p, "nothing"), 0u);
    EXPECT_EQ(p.tag_db.tags.size(), 3u);
    EXPECT_EQ(vesk_project_remove_tag(&p, "Release"), 7u);
    EXPECT_TRUE(names(7).empty());
    // Removing a changelist's last tag also drops its map entry, so no empty list is left behind.
    EXPECT_EQ(p.cl_tags.count(7), 0u);
    // Unicode letter case: the lower case of É is é.
    vesk_project_add_tag(&p, 9, "\xC3\x89t\xC3\xA9");
    EXPECT_EQ(vesk_project_get_cl_with_tag(&p, "\xC3\xA9T\xC3\xA9"), 9u);
}

TEST(Tag_Store, FileOnDisk) {
    Scratch_Folder dir;
    Vesk_Project p;
    p.path = dir.path;
    vesk_project_add_tag(&p, 12, "gold");
    vesk_project_add_tag(&p, 30, "v:1.0");
    vesk_project_add_tag(&p, 12, "Beta");
    ASSERT_TRUE(vesk_project_save_tag_db(&p));
    // Tags are written in the order added, not grouped by changelist. The length in front of each
    // name lets it contain the separator: 5 covers all of "v:1.0", so 30 is still read as the
    // changelist.
    EXPECT_EQ(read_file(dir.path + "tag.db"), "dv = 7\ntag_db\n tags = 3\n  4:gold:12:\n  5:v:1.0:30:\n  4:Beta:12:\n");

    Vesk_Project back;
    back.path = dir.path;
    ASSERT_TRUE(vesk_project_load_tag_db(&back));
    ASSERT_EQ(back.tag_db.tags.size(), 3u);
    // The file holds only "Beta", so loading has to derive the lower-case form that lookups depend
    // on.
    EXPECT_EQ(back.tag_db.tags[2].name_norm, "beta");
    std::span<const std::string> twelve = vesk_project_get_cl_tags(&back, 12);
    EXPECT_EQ(std::vector<std::string>(twelve.begin(), twelve.end()), (std::vector<std::string>{"gold", "Beta"}));
    EXPECT_EQ(vesk_project_get_cl_with_tag(&back, "V:1.0"), 30u);

    // Damaged files are refused and nothing saves over them; a missing one means no tags.
    const std::string damaged[] = {"dv = 7\ntag_db\n tags = 1\n  4:gold:x:\n", "dv = 7\ntag_db\n tags = 1\n  9:gold:12:\n",
                                   "dv = 8\ntag_db\n tags = 0\n", "tag_db\n tags = 0\n"};
    // In turn: a changelist that is no number; a length of 9 that swallows "gold:12:" and its
    // newline, leaving no changelist; a data version above the 7 that saving writes; and no
    // version line at all, which the user list accepts but tags do not.
    for (const std::string &bytes : damaged) {
        write_file(dir.path + "tag.db", bytes);
        Vesk_Project q;
        q.path = dir.path;
        Log_Capture log;
        EXPECT_FALSE(vesk_project_load_tag_db(&q)) << bytes;
        EXPECT_TRUE(q.tag_db.tags.empty());
        EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "Failed to load " + dir.path + "tag.db") ||
                    log.count(Vesk_Log_Level::ERROR) == 1);
        // With a tag in memory there is something to save, yet saving must still fail after the
        // refused load, or this single tag would replace the file's contents.
        vesk_project_add_tag(&q, 1, "x");
        EXPECT_FALSE(vesk_project_save_tag_db(&q));
        EXPECT_EQ(read_file(dir.path + "tag.db"), bytes);
    }
    std::filesystem::remove(dir.path + "tag.db");
    Vesk_Project none;
    none.path = dir.path;
    // Capturing starts right before the load, so the empty log shows that a missing file passes
    // without any message.
    Log_Capture log;
    EXPECT_TRUE(vesk_project_load_tag_db(&none));
    EXPECT_TRUE(log.lines.empty());
}

}  // namespace
