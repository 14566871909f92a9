// The server's credential vault ("vault.db") and the two commands that log a connection in,
// LOGIN_START and LOGIN.
//
// Nothing a client sends is kept as sent: a password hash is stored as PBKDF2-HMAC-SHA256 of it
// (salted with the server uid and the user id), a token as the SHA-256 of its re-hash (the re-hash
// clients compute too, in store/Vesk_User.h), and every comparison with a stored value is
// constant-time. Tokens are drawn from the CTR-DRBG. The file is private (0600) and replaced only
// through the safe save.
//
// Login state of a connection: AUTHENTICATING --LOGIN_START--> user bound (again on a repeated
// LOGIN_START) --LOGIN ok--> AUTHENTICATED. A failed LOGIN leaves it unauthenticated; the
// dispatcher then drops the connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "App_Version.h"
#include "wire/Vesk_Command.h"
#include "store/Vesk_User.h"

struct Vesk_Admin_Log;

constexpr std::string_view VESK_VAULT_FILE_NAME = "vault.db";
constexpr int64_t VESK_TOKEN_LIFETIME_DAYS = 3650;
constexpr uint32_t VESK_PASSWORD_PBKDF2_ITERATIONS = 100000;

struct Vesk_Vault {
    std::vector<Vesk_User_Auth> user_auths;             // in order of creation
    std::unordered_map<uint32_t, int64_t> user_id_to_index;  // rebuilt on load, extended by add
};

// ---- Hashes -------------------------------------------------------------------------------------

// Compares all 32 bytes without an early exit.
bool vesk_auth_hash_equals(const Vesk_Auth_Hash &a, const Vesk_Auth_Hash &b);
// Tokens are equal when their hashes are; machine id and expiry do not count.
bool vesk_auth_token_equals(const Vesk_Auth_Token &a, const Vesk_Auth_Token &b);
bool vesk_auth_hash_is_zero(const Vesk_Auth_Hash &hash);

// The stored form of a received password hash. False when the key derivation fails.
bool vesk_vault_password_stored_form(uint64_t server_uid, uint32_t user_id, const Vesk_Auth_Hash &received,
                                     Vesk_Auth_Hash &stored);
// The stored form of a token: SHA-256 of its re-hash, given the re-hash (what requests carry).
bool vesk_vault_token_stored_form(const Vesk_Auth_Hash &rehashed_token, Vesk_Auth_Hash &stored);

// A new raw token for the machine, four random words from the CTR-DRBG, valid 3,650 days from now.
// False when the random generator cannot be seeded or fails.
bool vesk_vault_generate_token(uint64_t machine_id, Vesk_Auth_Token &token);

// ---- The vault ----------------------------------------------------------------------------------

// Reads "vault.db" of `folder`. Missing: empty vault, true. Unreadable, unparsable or of an
// unknown header: ERROR "Failed to load %", empty vault, false, the file untouched. An older file
// is rewritten at once; a file readable by others is made private.
bool vesk_vault_load(Vesk_Vault &vault, std::string_view folder);
// Replaces "vault.db" of `folder` (mode 0600) through the safe save. False (logged) on failure.
bool vesk_vault_save(const Vesk_Vault &vault, std::string_view folder);
// An empty record (no password, no tokens) for the user unless there is one; returns the record.
Vesk_User_Auth *vesk_vault_add(Vesk_Vault &vault, uint32_t user_id);
Vesk_User_Auth *vesk_vault_get(Vesk_Vault &vault, uint32_t user_id);
Vesk_Auth_Token *vesk_vault_get_token(Vesk_Vault &vault, uint32_t user_id, uint64_t machine_id);
Vesk_Auth_Token *vesk_user_auth_get_token(Vesk_User_Auth &user_auth, uint64_t machine_id);
// Overwrites the token of the same machine, or appends.
Vesk_Auth_Token *vesk_user_auth_add_or_replace_token(Vesk_User_Auth &user_auth, const Vesk_Auth_Token &token);
// Clears the password and every token (the next login chooses a new password).
void vesk_vault_reset_password(Vesk_Vault &vault, uint32_t user_id);
// Removes every token of the user (a user made inactive).
void vesk_vault_drop_tokens(Vesk_Vault &vault, uint32_t user_id);

// The check of the token of a request: `request_token` carries the machine id and the re-hash of
// the raw token. NONE, INVALID_AUTH_TOKEN (no such token, wrong hash, unknown user),
// EXPIRED_AUTH_TOKEN, or NO_PERMISSION for an inactive user.
Vesk_Command_Error vesk_vault_check_request_token(Vesk_Vault &vault, const Vesk_User_Db &user_db, uint32_t user_id,
                                                  const Vesk_Auth_Token &request_token, Vesk_Time now);

// ---- Login commands -----------------------------------------------------------------------------

// What the login commands use of the server.
struct Vesk_Login_Server {
    Vesk_User_Db *user_db = nullptr;
    Vesk_Vault *vault = nullptr;
    Vesk_Admin_Log *admin_log = nullptr;  // records the first user; may be null
    std::string folder;                   // the server folder, ending in '/'
    uint64_t server_uid = 0;
    App_Version app_version;
};

// What the login commands use of the connection they run for.
struct Vesk_Login_Connection {
    uint64_t id = 0;  // 0: no connection, lines are logged without a tag
    uint32_t user_id = 0;
    bool is_loopback_peer = false;
    bool is_authenticated = false;
};

// LOGIN_START. On a server without users, a loopback peer with a valid e-mail becomes the first
// user, an ADMIN; any other peer is refused (NO_PERMISSION) with a WARN. Errors: USER_UNKNOWN,
// INCOMPATIBLE_NETWORK_VERSION, NO_PERMISSION (inactive user), DISK_SAVE_FAIL.
Vesk_Command_Error vesk_vault_login_start(Vesk_Login_Server &server, Vesk_Login_Connection &connection,
                                          const Vesk_Login_Start_Request &request, Vesk_Login_Start_Response &response);
// LOGIN with a password hash or a raw token. Errors: USER_UNKNOWN, LOGIN_INVALID_PASSWORD,
// INVALID_AUTH_TOKEN, EXPIRED_AUTH_TOKEN, NO_PERMISSION (inactive user), DISK_SAVE_FAIL,
// INTERNAL_ERROR (no random words).
Vesk_Command_Error vesk_vault_login(Vesk_Login_Server &server, Vesk_Login_Connection &connection,
                                    const Vesk_Login_Request &request, Vesk_Login_Response &response);
