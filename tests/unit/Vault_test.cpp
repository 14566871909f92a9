// The credential vault and the login commands, against a server folder on disk: the outcome table
// of LOGIN_START and LOGIN (unknown user, old protocol, first password, token login, wrong
// password, a replaced token used again, an expired token, inactive users), the request token
// check, the first user from the server's own machine only, and "vault.db" itself: private, never
// holding a received hash or token, salted PBKDF2 and hashed tokens, upgrades and damaged files.
#include <gtest/gtest.h>

#include <cstring>

#include "Store_Test_Helpers.h"
#include "store/Vesk_Admin_Log.h"
#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_Mbedtls_Compat.h"
#include "base/Vesk_Utils.h"
#include "server/Vesk_Vault.h"

using namespace store_test;

namespace {

using Err = Vesk_Command_Error;
using Type = Vesk_Login_Start_Response_Login_Type;

// The same four numbers as the server's app_version in Test_Server, so a start() without an
// explicit version gets past the version check; OutcomeTable passes {0, 11, 5, 0} to fail it.
constexpr App_Version CLIENT_VERSION = {0, 12, 1, 0};
// Besides being echoed in the LOGIN_START answer, this value makes up the first eight bytes of the
// password salt that HoldsNoReceivedSecret rebuilds by hand.
constexpr uint64_t SERVER_UID = 0x1122334455667788ull;

// A server with one user per role: 1 is an admin, 2 a normal user, 3 inactive. The vault starts
// empty, so a user's record appears with the first successful LOGIN_START. The server keeps
// pointers to the sibling members user_db and vault, so an instance must stay where it was built:
// a copy would still point into the original.
struct Test_Server {
    Scratch_Folder dir;
    Vesk_User_Db user_db;
    Vesk_Vault vault;
    Vesk_Login_Server server;
    Test_Server() {
        vesk_user_db_init(user_db);
        vesk_user_db_add(user_db, {{1, Vesk_User_Role::ADMIN, "ada@x.io", "ada", 0}});
        vesk_user_db_add(user_db, {{2, Vesk_User_Role::NORMAL, "bo@x.io", "", 0}});
        vesk_user_db_add(user_db, {{3, Vesk_User_Role::INACTIVE, "cy@x.io", "", 0}});
        server.user_db = &user_db;
        server.vault = &vault;
        server.folder = dir.path;
        server.server_uid = SERVER_UID;
        server.app_version = {0, 12, 1, 0};
    }
    // Clears the answer before the call, so a field checked afterwards was filled in by this very
    // call, even when it returns an error.
    Err start(Vesk_Login_Connection &c, std::string email, uint64_t machine, Vesk_Login_Start_Response &r,
              App_Version v = CLIENT_VERSION) {
        Vesk_Login_Start_Request q;
        q.email = email;
        q.machine_id = machine;
        q.app_version = v;
        r = {};
        return vesk_vault_login_start(server, c, q, r);
    }
    // The hash is taken by value, which lets a caller pass lr.new_token_hash together with lr as
    // the response: the copy is made before the answer can be written over it.
    Err login(Vesk_Login_Connection &c, uint64_t machine, Vesk_Auth_Hash hash, bool is_password, Vesk_Login_Response &r) {
        Vesk_Login_Request q;
        q.machine_id = machine;
        q.hash = hash;
        q.is_hash_password = is_password;
        return vesk_vault_login(server, c, q, r);
    }
};

const Vesk_Auth_Hash PASSWORD = {0xA1A1A1A1A1A1A1A1ull, 0xB2B2B2B2B2B2B2B2ull, 0xC3C3C3C3C3C3C3C3ull, 0xD4D4D4D4D4D4D4D4ull};
const Vesk_Auth_Hash WRONG = {1, 2, 3, 4};

// Finds the 32 bytes only whole and in the form bytes_of_value gives. A hash written as text or in
// pieces would not be noticed.
bool contains_hash(const std::string &bytes, const Vesk_Auth_Hash &h) {
    return bytes.find(bytes_of_value(h)) != std::string::npos;
}

// Joins both halves into one signed number, so that times can be subtracted. 64 bits would not do:
// ten years in the unit used below is about 3.15e23, while 2^64 is about 1.8e19.
__int128 as_s128(Vesk_Time t) { return ((__int128)t.high << 64) | (__int128)t.low; }

}  // namespace

TEST(Vault_Hash, RehashAndEquality) {
    Vesk_Auth_Hash h = PASSWORD;
    Vesk_Auth_Hash copy = vesk_server_rehash(h);
    // Writes the result over its own input; the comparison with the copy shows that the same input
    // gives the same re-hash.
    h = vesk_server_rehash(h);
    EXPECT_EQ(h, copy);
    EXPECT_NE(h, PASSWORD);
    // Each word is XXH64 of the 32 input bytes under its own seed.
    EXPECT_NE(copy.a, copy.b);
    // The two tokens differ in machine and expiry but share the hash. They must count as equal, so
    // the comparison looks at the hash alone.
    Vesk_Auth_Token t1{1, PASSWORD, {5, 0}};
    Vesk_Auth_Token t2{2, PASSWORD, {9, 9}};
    EXPECT_TRUE(vesk_auth_token_equals(t1, t2));
    // One flipped bit in the last word must be enough to make them differ, which a comparison
    // stopping at the earlier words would miss.
    t2.hash.d ^= 1;
    EXPECT_FALSE(vesk_auth_token_equals(t1, t2));
}

// The steps share one server and build on each other: tokens, the password and the role left by
// one block are what the next expects, so blocks can't be reordered freely.
TEST(Vault_Login, OutcomeTable) {
    Test_Server s;
    Log_Capture log;
    Vesk_Login_Connection c;
    c.id = 7;
    Vesk_Login_Start_Response sr;
    Vesk_Login_Response lr;

    // Unknown e-mail and an old protocol leave the connection alone; every answer carries the server's facts.
    EXPECT_EQ(s.start(c, "nobody@x.io", 100, sr), Err::USER_UNKNOWN);
    // 0 stands for no user assigned, the state in which LOGIN is refused below.
    EXPECT_EQ(c.user_id, 0u);
    EXPECT_EQ(sr.server_uid, SERVER_UID);
    EXPECT_EQ(sr.net_version, 2u);
    EXPECT_EQ(sr.min_app_version.minor, 12);
    EXPECT_EQ(sr.min_app_version.rc, 1);
    // Uses an address that exists, so that only the version can be the reason for the refusal.
    EXPECT_EQ(s.start(c, "bo@x.io", 100, sr, {0, 11, 5, 0}), Err::INCOMPATIBLE_NETWORK_VERSION);
    EXPECT_EQ(c.user_id, 0u);
    // LOGIN before a successful LOGIN_START.
    EXPECT_EQ(s.login(c, 100, PASSWORD, true, lr), Err::USER_UNKNOWN);

    // First LOGIN_START of a user: record created and saved, first password chosen.
    EXPECT_EQ(s.start(c, "BO@x.io", 100, sr), Err::NONE);
    EXPECT_EQ(sr.login_type, Type::PASSWORD_WITH_CONFIRMATION);
    EXPECT_EQ(c.user_id, 2u);
    EXPECT_EQ(sr.user_id, 2u);
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "[conn:7] [user:2] assigned to connection"));
    // No LOGIN has succeeded yet, so the file can only come from LOGIN_START saving the new
    // record.
    EXPECT_TRUE(file_exists(s.dir / "vault.db"));
    EXPECT_EQ(mode_of(s.dir / "vault.db"), 0600u);

    // The server reads its own clock somewhere between these two readings. The expiry must
    // therefore be at least ten years after the first and at most ten years after the second, with
    // no tolerance to guess.
    Vesk_Time before = vesk_time_get_real_time();
    ASSERT_EQ(s.login(c, 100, PASSWORD, true, lr), Err::NONE);
    Vesk_Time after = vesk_time_get_real_time();
    EXPECT_TRUE(c.is_authenticated);
    // Kept apart because lr is overwritten by later logins, while this first token is still needed
    // to show that it stops working.
    Vesk_Auth_Hash raw_token = lr.new_token_hash;
    EXPECT_FALSE(vesk_auth_hash_is_zero(raw_token));
    // Ten years from the moment of the login, however long the login took.
    __int128 ten_years = (__int128)3650 * 86400 * 1000000000000000ll;
    EXPECT_GE(as_s128(lr.time_expires) - as_s128(before), ten_years);
    EXPECT_LE(as_s128(lr.time_expires) - as_s128(after), ten_years);

    struct Row {
        const char *what;
        uint64_t machine;
        Vesk_Auth_Hash hash;
        bool is_password;
        Err expected;
    };
    Vesk_Login_Connection c2;
    EXPECT_EQ(s.start(c2, "bo@x.io", 100, sr), Err::NONE);
    EXPECT_EQ(sr.login_type, Type::TOKEN);
    // A second LOGIN_START on the same connection is accepted, and the login type follows the
    // machine id of the latest request.
    EXPECT_EQ(s.start(c2, "bo@x.io", 555, sr), Err::NONE);
    EXPECT_EQ(sr.login_type, Type::PASSWORD);  // no token for that machine
    // The order matters: the raw token has to be tried before the "right password" row, whose
    // login replaces machine 100's token.
    Row rows[] = {
        {"raw token", 100, raw_token, false, Err::NONE},
        {"re-hashed token in LOGIN", 100, vesk_server_rehash(raw_token), false, Err::INVALID_AUTH_TOKEN},
        {"token of another machine", 555, raw_token, false, Err::INVALID_AUTH_TOKEN},
        {"wrong password", 100, WRONG, true, Err::LOGIN_INVALID_PASSWORD},
        {"right password", 100, PASSWORD, true, Err::NONE},
    };
    for (const Row &r : rows) {
        // A fresh connection for each row, so that is_authenticated can't be left over from an
        // earlier success.
        Vesk_Login_Connection cc;
        ASSERT_EQ(s.start(cc, "bo@x.io", r.machine, sr), Err::NONE);
        Vesk_Login_Response resp;
        EXPECT_EQ(s.login(cc, r.machine, r.hash, r.is_password, resp), r.expected) << r.what;
        EXPECT_EQ(cc.is_authenticated, r.expected == Err::NONE) << r.what;
        // A token login hands out no new token and doesn't extend the old one: the hash comes back
        // zero and the expiry is that of the password login which created it.
        if (r.expected == Err::NONE && !r.is_password) {
            EXPECT_TRUE(vesk_auth_hash_is_zero(resp.new_token_hash));
            EXPECT_EQ(resp.time_expires, lr.time_expires);
        }
        // Only a password login yields a new token, so only then does lr move on; the token row
        // above still compares with the first login.
        if (r.expected == Err::NONE && r.is_password) lr = resp;
    }
    // The last password login replaced machine 100's token: the earlier one is dead.
    ASSERT_EQ(s.vault.user_auths.size(), 1u);
    // Two password logins from machine 100 leave one token, not two: tokens are replaced per
    // machine.
    EXPECT_EQ(s.vault.user_auths[0].tokens.size(), 1u);
    {
        Vesk_Login_Connection cc;
        ASSERT_EQ(s.start(cc, "bo@x.io", 100, sr), Err::NONE);
        EXPECT_EQ(s.login(cc, 100, raw_token, false, lr), Err::INVALID_AUTH_TOKEN) << "reused replaced token";
    }
    // A password login from a new machine adds a token.
    {
        Vesk_Login_Connection cc;
        ASSERT_EQ(s.start(cc, "bo@x.io", 555, sr), Err::NONE);
        EXPECT_EQ(s.login(cc, 555, PASSWORD, true, lr), Err::NONE);
        EXPECT_EQ(s.vault.user_auths[0].tokens.size(), 2u);
    }

    // Inactive users are refused at LOGIN_START, and at LOGIN when made inactive in between.
    {
        Vesk_Login_Connection cc;
        EXPECT_EQ(s.start(cc, "cy@x.io", 100, sr), Err::NO_PERMISSION);
        EXPECT_EQ(cc.user_id, 0u);
        ASSERT_EQ(s.start(cc, "bo@x.io", 555, sr), Err::NONE);
        // The role changes after LOGIN_START has already accepted the user, and the password is
        // right, so the refusal shows that LOGIN checks the role again.
        vesk_user_db_get(s.user_db, 2)->data.role = Vesk_User_Role::INACTIVE;
        EXPECT_EQ(s.login(cc, 555, PASSWORD, true, lr), Err::NO_PERMISSION);
        EXPECT_FALSE(cc.is_authenticated);
        // Restored because the reset check below needs LOGIN_START to accept this user again.
        vesk_user_db_get(s.user_db, 2)->data.role = Vesk_User_Role::NORMAL;
    }

    // Reset: the next login chooses a password again, on any machine.
    vesk_vault_reset_password(s.vault, 2);
    {
        Vesk_Login_Connection cc;
        // Machine 100 held a token before the reset. Being asked for a new password instead of
        // TOKEN shows that the old token no longer counts.
        ASSERT_EQ(s.start(cc, "bo@x.io", 100, sr), Err::NONE);
        EXPECT_EQ(sr.login_type, Type::PASSWORD_WITH_CONFIRMATION);
    }
    // Nothing logged names a hash or a token.
    for (const Log_Line &l : log.lines) {
        // Looks for the first word in decimal only, over everything logged since the start of the
        // test.
        EXPECT_EQ(l.text.find(std::to_string(PASSWORD.a)), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find(std::to_string(raw_token.a)), std::string::npos) << l.text;
    }
}

TEST(Vault_Login, ExpiredTokenAndRequestCheck) {
    Test_Server s;
    Vesk_Login_Connection c;
    Vesk_Login_Start_Response sr;
    Vesk_Login_Response lr;
    ASSERT_EQ(s.start(c, "ada@x.io", 9, sr), Err::NONE);
    ASSERT_EQ(s.login(c, 9, PASSWORD, true, lr), Err::NONE);
    // The two commands carry different forms of the token: LOGIN takes the raw one, a request
    // takes its re-hash. Each is refused in the other's place, here and in the OutcomeTable rows.
    Vesk_Auth_Token request{9, vesk_server_rehash(lr.new_token_hash), {}};
    Vesk_Time now = vesk_time_get_real_time();
    EXPECT_EQ(vesk_vault_check_request_token(s.vault, s.user_db, 1, request, now), Err::NONE);
    Vesk_Auth_Token raw_in_request{9, lr.new_token_hash, {}};
    EXPECT_EQ(vesk_vault_check_request_token(s.vault, s.user_db, 1, raw_in_request, now), Err::INVALID_AUTH_TOKEN);
    // The token belongs to user 1; under user 2, who has no record in this vault, the same hash
    // must be refused. The next check does the same for a machine without a token.
    EXPECT_EQ(vesk_vault_check_request_token(s.vault, s.user_db, 2, request, now), Err::INVALID_AUTH_TOKEN);
    Vesk_Auth_Token other_machine{10, request.hash, {}};
    EXPECT_EQ(vesk_vault_check_request_token(s.vault, s.user_db, 1, other_machine, now), Err::INVALID_AUTH_TOKEN);

    // Expire the token on disk and load the vault again.
    Vesk_Auth_Token *stored = vesk_vault_get_token(s.vault, 1, 9);
    ASSERT_NE(stored, nullptr);
    // 1000 seconds after the Unix epoch, long past. Saving and loading then shows that the expiry
    // is read back from the file.
    stored->time_expires = vesk_time_from_unix(1000, 0);
    ASSERT_TRUE(vesk_vault_save(s.vault, s.dir.path));
    ASSERT_TRUE(vesk_vault_load(s.vault, s.dir.path));
    // The very request accepted above now fails as expired rather than invalid, so the hash still
    // matches and only the time has run out.
    EXPECT_EQ(vesk_vault_check_request_token(s.vault, s.user_db, 1, request, now), Err::EXPIRED_AUTH_TOKEN);
    Vesk_Login_Connection c2;
    ASSERT_EQ(s.start(c2, "ada@x.io", 9, sr), Err::NONE);
    // PASSWORD without confirmation: the expired token is no longer offered, but the chosen
    // password stands.
    EXPECT_EQ(sr.login_type, Type::PASSWORD);
    EXPECT_EQ(s.login(c2, 9, lr.new_token_hash, false, lr), Err::EXPIRED_AUTH_TOKEN);
    EXPECT_FALSE(c2.is_authenticated);

    // An inactive user's requests are refused; dropping tokens ends every session.
    ASSERT_EQ(s.login(c2, 9, PASSWORD, true, lr), Err::NONE);
    // The password login on c2, still assigned after its failed token login, replaced the expired
    // token, so the request needs the re-hash of the new one.
    request.hash = vesk_server_rehash(lr.new_token_hash);
    vesk_user_db_get(s.user_db, 1)->data.role = Vesk_User_Role::INACTIVE;
    EXPECT_EQ(vesk_vault_check_request_token(s.vault, s.user_db, 1, request, now), Err::NO_PERMISSION);
    // With the role restored, the refusal after dropping the tokens can only come from the missing
    // token.
    vesk_user_db_get(s.user_db, 1)->data.role = Vesk_User_Role::ADMIN;
    vesk_vault_drop_tokens(s.vault, 1);
    EXPECT_EQ(vesk_vault_check_request_token(s.vault, s.user_db, 1, request, now), Err::INVALID_AUTH_TOKEN);
}

TEST(Vault_File, HoldsNoReceivedSecret) {
    Test_Server s;
    Vesk_Login_Connection c;
    Vesk_Login_Start_Response sr;
    Vesk_Login_Response lr;
    ASSERT_EQ(s.start(c, "bo@x.io", 42, sr), Err::NONE);
    ASSERT_EQ(s.login(c, 42, PASSWORD, true, lr), Err::NONE);
    Vesk_Auth_Hash raw = lr.new_token_hash;
    std::string bytes = read_file(s.dir / "vault.db");
    EXPECT_EQ(bytes.substr(0, 3), "dvb");
    // 115 bytes: a 7-byte header ("dvb" and a 4-byte version), 8 bytes, one user record of 44 and
    // one token of 56. The offsets below rest on this layout, so a format change has to update
    // them together.
    EXPECT_EQ(bytes.size(), 7u + 8u + 44u + 56u);
    EXPECT_FALSE(contains_hash(bytes, PASSWORD));
    // The re-hashes are searched for as well, because a token's re-hash is what a request
    // presents: finding it in the file would be enough to make requests as that user.
    EXPECT_FALSE(contains_hash(bytes, vesk_server_rehash(PASSWORD)));
    EXPECT_FALSE(contains_hash(bytes, raw));
    EXPECT_FALSE(contains_hash(bytes, vesk_server_rehash(raw)));

    // Stored password: PBKDF2-HMAC-SHA256 of the received hash, salted with server uid and user id.
    uint8_t salt[12];
    // The salt is 12 bytes, the server uid followed by the 4-byte user id, both copied in the
    // machine's own byte order.
    std::memcpy(salt, &SERVER_UID, 8);
    uint32_t uid = 2;
    std::memcpy(salt + 8, &uid, 4);
    uint8_t expected[32];
    // The 100000 rounds, the salt layout and the output length are all part of the stored format:
    // changing one of them would make passwords already in vault files stop matching.
    ASSERT_EQ(vesk_mbedtls_pbkdf2_hmac_sha256((const uint8_t *)&PASSWORD, 32, salt, 12, 100000, expected, 32), 0);
    // Four bytes of the user record come before the hash, so it fills bytes 19 to 50 of the file.
    EXPECT_EQ(bytes.substr(7 + 8 + 4, 32), std::string((const char *)expected, 32));
    // Stored token: SHA-256 of the token's re-hash.
    Vesk_Auth_Hash rehash = vesk_server_rehash(raw);
    uint8_t sha[32];
    ASSERT_EQ(vesk_mbedtls_sha256((const uint8_t *)&rehash, 32, sha), 0);
    // The token follows the 44-byte user record, and its hash comes after 8 bytes of its own:
    // bytes 67 to 98.
    EXPECT_EQ(bytes.substr(7 + 8 + 44 + 8, 32), std::string((const char *)sha, 32));
    // The same password for another user (or server) is stored differently.
    Vesk_Auth_Hash other;
    // Only the user id differs from the login above, so a different result comes from the salt
    // alone.
    ASSERT_TRUE(vesk_vault_password_stored_form(SERVER_UID, 3, PASSWORD, other));
    EXPECT_NE(bytes.substr(7 + 8 + 4, 32), bytes_of_value(other));
}

TEST(Vault_File, LoadUpgradeAndDamage) {
    Scratch_Folder dir;
    Vesk_Vault vault;
    EXPECT_TRUE(vesk_vault_load(vault, dir.path));  // missing: empty
    EXPECT_TRUE(vault.user_auths.empty());
    // Everything written through this pointer is written before the next vesk_vault_add, so the
    // test doesn't depend on records staying in place as the vault grows.
    Vesk_User_Auth *a = vesk_vault_add(vault, 5);
    a->password_hash = {9, 8, 7, 6};
    vesk_user_auth_add_or_replace_token(*a, {77, {1, 2, 3, 4}, {10, 0}});
    // Added after 5 on purpose: lookups must find both records whatever order the ids came in.
    vesk_vault_add(vault, 2);
    EXPECT_EQ(vesk_vault_add(vault, 5), vesk_vault_get(vault, 5));  // no second record
    ASSERT_TRUE(vesk_vault_save(vault, dir.path));
    std::string good = read_file(dir / "vault.db");

    Vesk_Vault back;
    ASSERT_TRUE(vesk_vault_load(back, dir.path));
    EXPECT_EQ(back.user_auths, vault.user_auths);
    EXPECT_EQ(vesk_vault_get(back, 2)->user_id, 2u);
    EXPECT_EQ(vesk_vault_get_token(back, 5, 77)->hash, (Vesk_Auth_Hash{1, 2, 3, 4}));
    EXPECT_EQ(vesk_vault_get(back, 3), nullptr);

    // Found readable by others: tightened.
    ASSERT_EQ(chmod((dir / "vault.db").c_str(), 0644), 0);
    ASSERT_TRUE(vesk_vault_load(back, dir.path));
    EXPECT_EQ(mode_of(dir / "vault.db"), 0600u);

    // Data version 6: read and rewritten as 7.
    std::string v6 = good;
    // Byte 3 is the low byte of the version, right after "dvb". Only that byte changes, so the
    // upgrade must give back exactly the bytes of the version 7 file.
    v6[3] = 6;
    write_file(dir / "vault.db", v6);
    {
        Log_Capture log;
        ASSERT_TRUE(vesk_vault_load(back, dir.path));
        EXPECT_TRUE(log.has("upgraded it from data version 6 to data version 7"));
        EXPECT_EQ(read_file(dir / "vault.db"), good);
    }

    // One byte short, one byte too many, a text file, and a header with version 9. The last needs
    // the explicit length 7, since the string would otherwise end at its first zero byte.
    std::string damaged[] = {good.substr(0, good.size() - 1), good + "x", "dv = 7\nvault = 0\n",
                             std::string("dvb\x09\0\0\0", 7) + good.substr(7)};
    for (const std::string &d : damaged) {
        write_file(dir / "vault.db", d);
        Log_Capture log;
        Vesk_Vault v;
        EXPECT_FALSE(vesk_vault_load(v, dir.path));
        // A failed load leaves no partly read records behind, not even for the file that is
        // complete but for one extra byte.
        EXPECT_TRUE(v.user_auths.empty());
        EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "Failed to load " + dir.path + "vault.db"));
        // The damaged file must stay byte for byte as it was: a load that rewrote it would destroy
        // what could still be recovered.
        EXPECT_EQ(read_file(dir / "vault.db"), d);
    }
}

// Builds its own server rather than using Test_Server, because the rule applies only while the
// user database is empty and the new user must also reach the admin log.
TEST(Vault_Login, FirstUserOnlyFromTheServersMachine) {
    Scratch_Folder dir;
    Vesk_User_Db user_db;
    Vesk_Vault vault;
    Vesk_Admin_Log admin_log;
    ASSERT_TRUE(vesk_admin_log_open(admin_log, dir.path));
    Vesk_Login_Server server;
    server.user_db = &user_db;
    server.vault = &vault;
    server.admin_log = &admin_log;
    server.folder = dir.path;
    Vesk_Login_Start_Request q;
    q.email = "root@host";
    q.machine_id = 1;
    q.app_version = CLIENT_VERSION;
    Vesk_Login_Start_Response r;
    {
        Log_Capture log;
        Vesk_Login_Connection remote;
        remote.id = 3;
        EXPECT_EQ(vesk_vault_login_start(server, remote, q, r), Err::NO_PERMISSION);
        EXPECT_TRUE(user_db.users.empty());
        // Refused before anything is stored: neither the database in memory nor its file gains a
        // user.
        EXPECT_FALSE(file_exists(dir / "user.db"));
        ASSERT_EQ(log.texts(Vesk_Log_Level::WARN).size(), 1u);
        EXPECT_NE(log.texts(Vesk_Log_Level::WARN)[0].find("must come from the server's own machine"), std::string::npos);
    }
    Vesk_Login_Connection local;
    local.is_loopback_peer = true;
    // Even from the server's own machine a malformed address creates nobody, so the database stays
    // empty and the next attempt can still create the first user.
    q.email = "bad";
    EXPECT_EQ(vesk_vault_login_start(server, local, q, r), Err::USER_UNKNOWN);
    EXPECT_TRUE(user_db.users.empty());
    q.email = "root@host";
    ASSERT_EQ(vesk_vault_login_start(server, local, q, r), Err::NONE);
    EXPECT_EQ(r.login_type, Type::PASSWORD_WITH_CONFIRMATION);
    ASSERT_EQ(user_db.users.size(), 1u);
    EXPECT_EQ(user_db.users[0].data.role, Vesk_User_Role::ADMIN);
    // Read into a second database, to prove that the new admin was saved during LOGIN_START and
    // not just added in memory.
    Vesk_User_Db reloaded;
    ASSERT_TRUE(vesk_user_db_load(reloaded, dir.path));
    ASSERT_EQ(reloaded.users.size(), 1u);
    EXPECT_EQ(reloaded.users[0].data.email, "root@host");
    std::vector<Vesk_Admin_Action> actions = vesk_admin_log_create_actions_from_bytes(admin_log);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].type, Vesk_Admin_Action_Type::USER_ADD);
    // The logged action carries the same user data as the database, so the log accounts for the
    // first admin too.
    EXPECT_EQ(actions[0].data.user_add, user_db.users[0].data);
}
