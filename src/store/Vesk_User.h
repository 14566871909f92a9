// The user records: a user's stored data (the "users" text list, USER_ADD/USER_EDIT requests and
// the user admin actions), the credential hashes and tokens, the server's credential vault
// ("vault.db", one Vesk_User_Auth per user) and the client's login store ("vesk_login.db", one
// Vesk_Login per server account); the user list ("user.db") with its lookups; and the re-hash of
// a token that the server and its clients both compute. Behaviour in Vesk_User.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "Dv_Serialization.h"

// =================================================================================================
// Users
// =================================================================================================

enum class Vesk_User_Role : uint8_t { NORMAL = 0, MANAGER = 1, ADMIN = 2, INACTIVE = 3 };

struct Vesk_User_Data {
    uint32_t id = 0;
    Vesk_User_Role role = Vesk_User_Role::NORMAL;
    std::string email;
    std::string username;
    uint64_t permissions = 0;
    friend bool operator==(const Vesk_User_Data &, const Vesk_User_Data &) = default;
};
VESK_DV_RECORD(Vesk_User_Data, DV(id, "dv"), DV(role, "dv"), DV(email, "dv"), DV(username, "dv"),
               DV(permissions, "dv"))

// =================================================================================================
// Credentials
// =================================================================================================

// A 256-bit hash as four words. Raw image, 32 bytes.
struct Vesk_Auth_Hash {
    uint64_t a = 0;
    uint64_t b = 0;
    uint64_t c = 0;
    uint64_t d = 0;
    friend bool operator==(const Vesk_Auth_Hash &, const Vesk_Auth_Hash &) = default;
};
VESK_DV_RECORD(Vesk_Auth_Hash, DV(a, "dv"), DV(b, "dv"), DV(c, "dv"), DV(d, "dv"))
static_assert(sizeof(Vesk_Auth_Hash) == 32);
static_assert(offsetof(Vesk_Auth_Hash, b) == 8 && offsetof(Vesk_Auth_Hash, c) == 16 && offsetof(Vesk_Auth_Hash, d) == 24);

// The login token of one machine. Raw image, 56 bytes.
struct Vesk_Auth_Token {
    uint64_t machine_id = 0;
    Vesk_Auth_Hash hash;
    Vesk_Time time_expires;
    friend bool operator==(const Vesk_Auth_Token &, const Vesk_Auth_Token &) = default;
};
VESK_DV_RECORD(Vesk_Auth_Token, DV(machine_id, "dv"), DV(hash, "dv"), DV(time_expires, "dv"))
static_assert(sizeof(Vesk_Auth_Token) == 56);
static_assert(offsetof(Vesk_Auth_Token, hash) == 8 && offsetof(Vesk_Auth_Token, time_expires) == 40);

static_assert(is_struct_self_contained<Vesk_Auth_Hash>() && is_struct_self_contained<Vesk_Auth_Token>());
static_assert(std::is_trivially_copyable_v<Vesk_Auth_Token>);

// =================================================================================================
// The server's credential vault
// =================================================================================================

// One user's password hash and the tokens of the machines they are logged in on.
struct Vesk_User_Auth {
    uint32_t user_id = 0;
    Vesk_Auth_Hash password_hash;
    std::vector<Vesk_Auth_Token> tokens;
    friend bool operator==(const Vesk_User_Auth &, const Vesk_User_Auth &) = default;
};
VESK_DV_RECORD(Vesk_User_Auth, DV(user_id, "dv"), DV(password_hash, "dv"), DV(tokens, "dv"))

// =================================================================================================
// The client's login store
// =================================================================================================

// A server account this machine is logged in to, with the hash of its token.
struct Vesk_Login {
    std::string host;
    std::string port;
    std::string email;
    Vesk_Auth_Hash token_hash;
    friend bool operator==(const Vesk_Login &, const Vesk_Login &) = default;
};
VESK_DV_RECORD(Vesk_Login, DV(host, "dv"), DV(port, "dv"), DV(email, "dv"), DV(token_hash, "dv"))

struct Vesk_Login_Db {
    std::vector<Vesk_Login> logins;
    friend bool operator==(const Vesk_Login_Db &, const Vesk_Login_Db &) = default;
};
VESK_DV_RECORD(Vesk_Login_Db, DV(logins, "dv"))

// =================================================================================================
// The user list ("user.db")
// =================================================================================================

constexpr std::string_view VESK_USER_DB_FILE_NAME = "user.db";

// One user in memory.
struct Vesk_User {
    Vesk_User_Data data;
};

// Every user of a repository; the user with id n is at index n - 1.
struct Vesk_User_Db {
    std::vector<Vesk_User> users;
};

// The permission bit of group 0..39 (bits 8 to 47) and of team 0..15 (bits 48 to 63).
uint64_t vesk_group_mask(uint8_t group_index);
uint64_t vesk_team_mask(uint8_t team_index);

// "Normal", "Manager", "Admin", "Inactive"; "Unknown" for any other value.
std::string_view vesk_user_role_tprint(Vesk_User_Role role);

// The user name when set, otherwise the e-mail address; a view of the record's own string.
std::string_view vesk_user_get_username_or_email(const Vesk_User *user);
std::string_view vesk_user_get_username_or_email(const Vesk_User_Data *user);

// At least 3 bytes and exactly one '@', neither first nor last. `name` is the part before the '@'
// when valid, empty otherwise.
bool vesk_is_valid_email(std::string_view email, std::string_view &name);

// The server's rule for the texts of a user it adds or edits, which a client applies to predict a
// refusal: an e-mail by the rule above, a user name (empty allowed), each at most
// VESK_USER_TEXT_MAX_BYTES bytes without control bytes (below 0x20, and 0x7F).
constexpr size_t VESK_USER_TEXT_MAX_BYTES = 256;
bool vesk_user_email_is_acceptable(std::string_view email);
bool vesk_user_username_is_acceptable(std::string_view username);

void vesk_user_db_init(Vesk_User_Db &user_db);
void vesk_user_db_deinit(Vesk_User_Db &user_db);
// Reads "user.db" of `folder` (ending in '/'). A missing file leaves the list as it was and
// succeeds; a file that cannot be read or parsed, or whose users are not in id order 1, 2, ...,
// is a load error naming the path: false, the list unchanged, the file left as it is. A file of an
// older data version is rewritten at once.
bool vesk_user_db_load(Vesk_User_Db &user_db, std::string_view folder);
// Replaces "user.db" of `folder` through the safe save; false (logged) when that fails.
bool vesk_user_db_save(const Vesk_User_Db &user_db, std::string_view folder);
// Stores the user at index id - 1 (appending id = count + 1) and returns the stored record; an id
// outside 1..count + 1 is a broken invariant and returns null.
Vesk_User *vesk_user_db_add(Vesk_User_Db &user_db, Vesk_User user);
Vesk_User *vesk_user_db_get(Vesk_User_Db &user_db, uint32_t user_id);
const Vesk_User *vesk_user_db_get(const Vesk_User_Db &user_db, uint32_t user_id);
// Lookups in id order under the ASCII case-insensitive comparison. An empty text matches nobody.
Vesk_User *vesk_user_db_get_by_email(Vesk_User_Db &user_db, std::string_view email);
Vesk_User *vesk_user_db_get_by_username(Vesk_User_Db &user_db, std::string_view username);
// A valid e-mail address matches e-mails and user names, any other text only user names; the first
// user in id order that matches either way wins.
Vesk_User *vesk_user_db_get_by_email_or_username(Vesk_User_Db &user_db, std::string_view email_or_username);
// The display name of a user id, or "User id % (unknown)" in temporary storage.
std::string_view vesk_user_db_get_username_or_email_to_print(const Vesk_User_Db &user_db, uint32_t user_id);
int64_t vesk_user_db_get_num_active_admins(const Vesk_User_Db &user_db);

// Log tags: "[user:%]" ("[user:unkown]" for 0), "[email:%]", and the user text
// "[user:%] = {%, %, %}" ("[user:unknown] = {%, %, %}" for id 0).
std::string_view vesk_user_tag_tprint(uint32_t user_id);
std::string_view vesk_email_tag_tprint(std::string_view email);
std::string_view vesk_user_text_tprint(const Vesk_User_Data &user);

// =================================================================================================
// Credential hashes
// =================================================================================================
// Shared by both ends: a client sends the re-hash of its token, the server stores and compares
// the re-hash of what it handed out.

// The seeds of `vesk_server_rehash`, one per output word.
constexpr uint64_t VESK_REHASH_SEEDS[4] = {0x9E3779B1, 0x85EBCA77, 0xC2B2AE3D, 0x27D4EB2F};

// The 32 bytes of a hash: its four words in order, in the host's (little-endian) byte order.
void vesk_auth_hash_to_bytes(const Vesk_Auth_Hash &hash, uint8_t out[32]);
Vesk_Auth_Hash vesk_auth_hash_from_bytes(const uint8_t in[32]);
// XXH64 of the 32 bytes of `hash` under each of the four seeds. Computed from the value on entry,
// so the result may be written over the argument.
Vesk_Auth_Hash vesk_server_rehash(Vesk_Auth_Hash hash);
