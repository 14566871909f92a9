// The user list: the e-mail rule, the ASCII case-insensitive lookups (an empty text matches
// nobody), display names and log tags, permission masks, and "user.db" on disk: exact text, read
// back, upgrades of older and header-less files, and damaged files refused without being rewritten.
#include <gtest/gtest.h>

#include "Store_Test_Helpers.h"
#include "store/Vesk_User.h"

using namespace store_test;

namespace {

Vesk_User_Db three_users() {
    Vesk_User_Db db;
    vesk_user_db_init(db);
    vesk_user_db_add(db, {{1, Vesk_User_Role::ADMIN, "Ada@Example.com", "ada", 0}});
    vesk_user_db_add(db, {{2, Vesk_User_Role::NORMAL, "bo@example.com", "", 0}});
    // User 3's name is user 1's address: the address wins for user 1, who comes first.
    vesk_user_db_add(db, {{3, Vesk_User_Role::INACTIVE, "\xc3\xa9lise@example.com", "ada@example.com", 0}});
    return db;
}

}  // namespace

TEST(User_Email, Rule) {
    struct Case {
        const char *text;
        bool valid;
        const char *name;
    } cases[] = {
        {"a@b", true, "a"},          {"ab", false, ""},          {"@ab", false, ""},     {"ab@", false, ""},
        {"a@@b", false, ""},         {"a@b@c", false, ""},       {"abc", false, ""},     {"", false, ""},
        {"joe@host", true, "joe"},   {"x.y@z.w", true, "x.y"},
    };
    for (const Case &c : cases) {
        std::string_view name = "junk";
        EXPECT_EQ(vesk_is_valid_email(c.text, name), c.valid) << c.text;
        EXPECT_EQ(name, c.name) << c.text;
    }
}

TEST(User_Db, LookupsAndNames) {
    Vesk_User_Db db = three_users();
    EXPECT_EQ(vesk_user_db_get(db, 0), nullptr);
    EXPECT_EQ(vesk_user_db_get(db, 4), nullptr);
    EXPECT_EQ(vesk_user_db_get(db, 2)->data.email, "bo@example.com");

    EXPECT_EQ(vesk_user_db_get_by_email(db, "ADA@example.COM")->data.id, 1u);
    // Letters outside ASCII match only exactly.
    EXPECT_EQ(vesk_user_db_get_by_email(db, "\xc3\x89lise@example.com"), nullptr);
    EXPECT_EQ(vesk_user_db_get_by_email(db, "\xc3\xa9LISE@example.com")->data.id, 3u);
    EXPECT_EQ(vesk_user_db_get_by_email(db, "bo@example.co"), nullptr);
    EXPECT_EQ(vesk_user_db_get_by_username(db, "ADA")->data.id, 1u);

    // An empty text names nobody, not the first user without a user name.
    EXPECT_EQ(vesk_user_db_get_by_username(db, ""), nullptr);
    EXPECT_EQ(vesk_user_db_get_by_email_or_username(db, ""), nullptr);
    EXPECT_EQ(vesk_user_db_get_by_email(db, ""), nullptr);

    // A valid address matches an e-mail or a user name, the earlier user winning.
    EXPECT_EQ(vesk_user_db_get_by_email_or_username(db, "ada@example.com")->data.id, 1u);
    EXPECT_EQ(vesk_user_db_get_by_email_or_username(db, "Ada")->data.id, 1u);
    // A text that is not an address never matches an e-mail.
    Vesk_User_Db db2;
    vesk_user_db_add(db2, {{1, Vesk_User_Role::NORMAL, "a@b", "", 0}});
    vesk_user_db_add(db2, {{2, Vesk_User_Role::NORMAL, "ab", "ab", 0}});
    EXPECT_EQ(vesk_user_db_get_by_email_or_username(db2, "ab")->data.id, 2u);
    EXPECT_EQ(vesk_user_db_get_by_email_or_username(db2, "a@b")->data.id, 1u);

    EXPECT_EQ(vesk_user_db_get_username_or_email_to_print(db, 1), "ada");
    EXPECT_EQ(vesk_user_db_get_username_or_email_to_print(db, 2), "bo@example.com");
    EXPECT_EQ(vesk_user_db_get_username_or_email_to_print(db, 0), "User id 0 (unknown)");
    EXPECT_EQ(vesk_user_db_get_username_or_email_to_print(db, 9), "User id 9 (unknown)");

    EXPECT_EQ(vesk_user_db_get_num_active_admins(db), 1);
    vesk_user_db_get(db, 1)->data.role = Vesk_User_Role::INACTIVE;
    EXPECT_EQ(vesk_user_db_get_num_active_admins(db), 0);

    // Adding with id count + 1 appends; an existing id replaces the record.
    Vesk_User *u = vesk_user_db_add(db, {{4, Vesk_User_Role::MANAGER, "d@e", "d", 0}});
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(db.users.size(), 4u);
    vesk_user_db_add(db, {{2, Vesk_User_Role::MANAGER, "new@e", "n", 0}});
    EXPECT_EQ(db.users.size(), 4u);
    EXPECT_EQ(vesk_user_db_get(db, 2)->data.email, "new@e");
}

TEST(User_Db, TagsRolesAndMasks) {
    EXPECT_EQ(vesk_user_tag_tprint(0), "[user:unkown]");
    EXPECT_EQ(vesk_user_tag_tprint(12), "[user:12]");
    EXPECT_EQ(vesk_email_tag_tprint("a@b"), "[email:a@b]");
    EXPECT_EQ(vesk_user_text_tprint({5, Vesk_User_Role::MANAGER, "m@x", "mo", 0}), "[user:5] = {m@x, mo, Manager}");
    EXPECT_EQ(vesk_user_text_tprint({0, Vesk_User_Role::NORMAL, "m@x", "", 0}), "[user:unknown] = {m@x, , Normal}");
    EXPECT_EQ(vesk_user_role_tprint(Vesk_User_Role::ADMIN), "Admin");
    EXPECT_EQ(vesk_user_role_tprint(Vesk_User_Role::INACTIVE), "Inactive");
    EXPECT_EQ(vesk_user_role_tprint((Vesk_User_Role)9), "Unknown");
    EXPECT_EQ(vesk_group_mask(0), 1ull << 8);
    EXPECT_EQ(vesk_group_mask(39), 1ull << 47);
    EXPECT_EQ(vesk_team_mask(0), 1ull << 48);
    EXPECT_EQ(vesk_team_mask(15), 1ull << 63);
}

TEST(User_Db_File, SaveLoadAndUpgrade) {
    Scratch_Folder dir;
    Vesk_User_Db db = three_users();
    ASSERT_TRUE(vesk_user_db_save(db, dir.path));
    std::string text = read_file(dir / "user.db");
    EXPECT_EQ(text.substr(0, 19), "dv = 7\nusers = 3\n i");
    EXPECT_NE(text.find(" email = 15:Ada@Example.com\n username = 3:ada\n"), std::string::npos);

    Vesk_User_Db back;
    vesk_user_db_init(back);
    ASSERT_TRUE(vesk_user_db_load(back, dir.path));
    ASSERT_EQ(back.users.size(), 3u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(back.users[i].data, db.users[i].data);

    // Older and header-less files are read, logged as upgraded and rewritten with the header.
    struct Case {
        std::string header;
        uint32_t from;
    } cases[] = {{"dv = 6\n", 6}, {"", 0}};
    std::string body = text.substr(7);
    for (const Case &c : cases) {
        write_file(dir / "user.db", c.header + body);
        Log_Capture log;
        Vesk_User_Db up;
        ASSERT_TRUE(vesk_user_db_load(up, dir.path));
        EXPECT_EQ(up.users.size(), 3u);
        EXPECT_TRUE(log.has(Vesk_Log_Level::INFO,
                            "Loaded file " + dir.path + "user.db and automatically upgraded it from data version " +
                                std::to_string(c.from) + " to data version 7"));
        EXPECT_EQ(read_file(dir / "user.db"), text);
    }

    // A missing file is an empty list.
    Scratch_Folder empty;
    Vesk_User_Db none;
    EXPECT_TRUE(vesk_user_db_load(none, empty.path));
    EXPECT_TRUE(none.users.empty());
}

TEST(User_Db_File, DamagedFilesAreRefusedAndKept) {
    Scratch_Folder dir;
    std::string cases[] = {
        "dv = 7\nusers = 2\n id = 1\n role = 2\n email = 3:a@b\n username = 0:\n permissions = 0\n-\n",  // one short
        "dv = 9\nusers = 0\n",                                                                                  // newer
        "dv = 7\nusers = 1\n id = 2\n role = 0\n email = 3:a@b\n username = 0:\n permissions = 0\n-\n",  // id 2 first
        "dv = 7\nusers = 1\n id = 1\n role = 0\n email = 99:a@b\n",                                       // cut string
    };
    for (const std::string &c : cases) {
        write_file(dir / "user.db", c);
        Log_Capture log;
        Vesk_User_Db db;
        EXPECT_FALSE(vesk_user_db_load(db, dir.path)) << c;
        EXPECT_TRUE(db.users.empty());
        EXPECT_TRUE(log.has(dir.path + "user.db")) << c;
        EXPECT_EQ(read_file(dir / "user.db"), c);
    }
}
