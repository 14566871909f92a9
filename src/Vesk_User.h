// The user records: a user's stored data (the "users" text list, USER_ADD/USER_EDIT requests and
// the user admin actions), the credential hashes and tokens, the server's credential vault
// ("vault.db", one Vesk_User_Auth per user) and the client's login store ("vesk_login.db", one
// Vesk_Login per server account). Declarations and their serialized forms only.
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
