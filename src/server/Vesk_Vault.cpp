// The credential vault and the login commands (see the header for what is stored and why).
#include "server/Vesk_Vault.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#include <cstring>

#include "Debug_Helper.h"
#include "store/Vesk_Admin_Log.h"
#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Mbedtls_Compat.h"
#include "base/Vesk_Utils.h"

// ---- Hashes -------------------------------------------------------------------------------------

bool vesk_auth_hash_equals(const Vesk_Auth_Hash &a, const Vesk_Auth_Hash &b) {
    // Every word pair is compared even after a difference is found, and volatile keeps the
    // compiler from cutting the chain short, so the time taken does not tell how much of the hash
    // matched. XOR gives 0 only for equal words (5 ^ 5 = 0, 5 ^ 4 = 1), and OR keeps any bit once
    // it is set.
    volatile uint64_t diff = 0;
    diff = diff | (a.a ^ b.a);
    diff = diff | (a.b ^ b.b);
    diff = diff | (a.c ^ b.c);
    diff = diff | (a.d ^ b.d);
    return diff == 0;
}

// Only the hash counts: two tokens with different machine ids or expiry times still compare equal.
bool vesk_auth_token_equals(const Vesk_Auth_Token &a, const Vesk_Auth_Token &b) {
    return vesk_auth_hash_equals(a.hash, b.hash);
}

// A zero password hash stands for "no password set": the login commands test for it, and
// vesk_vault_reset_password brings it back.
bool vesk_auth_hash_is_zero(const Vesk_Auth_Hash &hash) { return vesk_auth_hash_equals(hash, Vesk_Auth_Hash{}); }

// The received value is stretched with PBKDF2 under a salt made of server and user id, so the same
// password gives different stored values for two users or on two servers. Changing the salt layout
// or the iteration count would make the password hashes already in the vault file unmatchable. On
// failure stored is left untouched.
bool vesk_vault_password_stored_form(uint64_t server_uid, uint32_t user_id, const Vesk_Auth_Hash &received,
                                     Vesk_Auth_Hash &stored) {
    uint8_t password[32];
    vesk_auth_hash_to_bytes(received, password);
    uint8_t salt[12];
    // Bytes 0 to 7 hold the server uid and bytes 8 to 11 the user id, both in the machine's own
    // byte order.
    std::memcpy(salt, &server_uid, 8);
    std::memcpy(salt + 8, &user_id, 4);
    uint8_t out[32];
    int ret = vesk_mbedtls_pbkdf2_hmac_sha256(password, sizeof password, salt, sizeof salt,
                                              VESK_PASSWORD_PBKDF2_ITERATIONS, out, sizeof out);
    std::memset(password, 0, sizeof password);
    if (ret != 0) return false;
    stored = vesk_auth_hash_from_bytes(out);
    return true;
}

// One plain SHA-256 is enough here, unlike for passwords: a token comes from 32 random bytes, so
// guessing is hopeless without any slow stretching. The input must already have gone through
// vesk_server_rehash, as vesk_vault_login does when it stores a token.
bool vesk_vault_token_stored_form(const Vesk_Auth_Hash &rehashed_token, Vesk_Auth_Hash &stored) {
    uint8_t bytes[32];
    vesk_auth_hash_to_bytes(rehashed_token, bytes);
    uint8_t out[VESK_SHA256_SIZE];
    if (vesk_mbedtls_sha256(bytes, sizeof bytes, out) != 0) return false;
    stored = vesk_auth_hash_from_bytes(out);
    return true;
}

// The vault's own generator, seeded once from the system's entropy.
struct Vault_Random {
    bool seeded = false;
    // The generator keeps a pointer to this context for later reseeding, so both must live equally
    // long and must not be moved or copied after seeding.
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context ctr_drbg;
};

static bool vault_random_bytes(uint8_t *out, size_t count) {
    static Vault_Random random;
    // Seeding happens on the first call that needs random bytes. The flag is set only after
    // success, so a failed attempt is repeated in full by the next call.
    if (!random.seeded) {
        mbedtls_entropy_init(&random.entropy);
        mbedtls_ctr_drbg_init(&random.ctr_drbg);
        // The personalization string only sets this generator apart from others and need not be
        // secret. The length passed below leaves out the terminating zero.
        static const char personal[] = "vesk vault tokens";
        if (mbedtls_ctr_drbg_seed(&random.ctr_drbg, mbedtls_entropy_func, &random.entropy,
                                  (const unsigned char *)personal, sizeof personal - 1) != 0) {
            mbedtls_ctr_drbg_free(&random.ctr_drbg);
            mbedtls_entropy_free(&random.entropy);
            vesk_log(Vesk_Log_Level::ERROR, "Failed to seed the random generator for login tokens");
            return false;
        }
        random.seeded = true;
    }
    return mbedtls_ctr_drbg_random(&random.ctr_drbg, out, count) == 0;
}

static Vesk_Time time_add_seconds(Vesk_Time t, int64_t seconds) {
    // Vesk_Time is a 128-bit count of femtoseconds split into an unsigned low and a signed high
    // half, hence 10^15 per second. 64 bits would overflow after about 18446 seconds: adding one
    // day (86400 s, 8.64e19) to time zero already gives high = 4 with the rest in low.
    __int128 v = ((__int128)t.high << 64) | (__int128)t.low;
    v += (__int128)seconds * (__int128)1000000000000000;
    return Vesk_Time{(uint64_t)v, (int64_t)(v >> 64)};
}

static bool time_is_later(Vesk_Time a, Vesk_Time b) {
    // The high halves decide unless they are equal. Equal times are not later, so a token is still
    // accepted at the exact moment of its expiry.
    if (a.high != b.high) return a.high > b.high;
    return a.low > b.low;
}

// The token made here is the raw one meant for the client; the vault must receive only its stored
// form. Expiry counts from the server's clock at this moment. When no random bytes can be had, the
// caller's token stays unchanged.
bool vesk_vault_generate_token(uint64_t machine_id, Vesk_Auth_Token &token) {
    uint8_t bytes[32];
    if (!vault_random_bytes(bytes, sizeof bytes)) return false;
    token = Vesk_Auth_Token{};
    token.machine_id = machine_id;
    token.hash = vesk_auth_hash_from_bytes(bytes);
    std::memset(bytes, 0, sizeof bytes);
    token.time_expires = time_add_seconds(vesk_time_get_real_time(), VESK_TOKEN_LIFETIME_DAYS * 86400);
    return true;
}

// ---- The vault ----------------------------------------------------------------------------------

static void vault_rebuild_index(Vesk_Vault &vault) {
    // Needed whenever user_auths is replaced as a whole; single additions keep the index up to
    // date themselves.
    vault.user_id_to_index.clear();
    for (size_t i = 0; i < vault.user_auths.size(); i++) vault.user_id_to_index[vault.user_auths[i].user_id] = (int64_t)i;
}

// The records are read into a local list and checked before the vault takes them, so after a
// failed load the vault is empty, never half filled.
bool vesk_vault_load(Vesk_Vault &vault, std::string_view folder) {
    std::string path = std::string(folder) + std::string(VESK_VAULT_FILE_NAME);
    vault = Vesk_Vault{};
    Vesk_Dv_File file;
    if (!vesk_read_dv(path, file)) {
        // No file yet is a normal start with an empty vault, not an error.
        if (file.state == Vesk_Dv_File_State::MISSING) return true;
        vesk_log(Vesk_Log_Level::ERROR, "Failed to load %", path);
        return false;
    }
    // A binary file of a known data version, or one from before headers existed.
    bool header_ok = (file.dv == 0 && file.offset == 0) ||
                     (file.dv_type == Dv_Type::BINARY && file.dv <= DATA_VERSION && file.dv != 0);
    std::vector<Vesk_User_Auth> auths;
    int64_t offset = file.offset;
    // The records must end exactly at the end of the file; leftover bytes mean that it was not
    // read as it was written, and the load fails.
    bool ok = header_ok && read_binary(vesk_dv_file_bytes(file), offset, auths) && offset == (int64_t)file.buffer.size();
    if (ok) {
        // Each id is compared with those before it: for 5, 7, 5 the third record meets the first
        // and the load fails. With a duplicate, the index could reach only one of the two records.
        for (size_t i = 0; i < auths.size() && ok; i++)
            for (size_t j = 0; j < i && ok; j++) ok = auths[i].user_id != auths[j].user_id;
    }
    if (!ok) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to load %", path);
        return false;
    }
    vault.user_auths = std::move(auths);
    vault_rebuild_index(vault);
    vesk_file_make_private(path);
    // Files of an older version, headerless ones (version 0) included, are rewritten at once in
    // the current format. This must follow the move into the vault, since the save writes what the
    // vault holds.
    if (file.dv < DATA_VERSION) {
        vesk_log_file_upgrade(path, file.dv);
        vesk_vault_save(vault, folder);
    }
    return true;
}

bool vesk_vault_save(const Vesk_Vault &vault, std::string_view folder) {
    std::string path = std::string(folder) + std::string(VESK_VAULT_FILE_NAME);
    std::string header;
    write_dv(header, DATA_VERSION, Dv_Type::BINARY);
    // The size is computed up front because write_binary fills a fixed span, starting right behind
    // the header; offset then tells how many bytes to save.
    std::vector<uint8_t> buffer(header.size() + (size_t)dv_binary_size(vault.user_auths), 0);
    std::memcpy(buffer.data(), header.data(), header.size());
    int64_t offset = (int64_t)header.size();
    if (!write_binary(std::span<uint8_t>(buffer), offset, vault.user_auths)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to serialize %", path);
        return false;
    }
    return vesk_file_save(path, std::string_view((const char *)buffer.data(), (size_t)offset), true);
}

// The pointer leads into the user_auths vector, so adding a record may leave it dangling. Don't
// hold it across vesk_vault_add.
Vesk_User_Auth *vesk_vault_get(Vesk_Vault &vault, uint32_t user_id) {
    auto it = vault.user_id_to_index.find(user_id);
    if (it == vault.user_id_to_index.end()) return nullptr;
    return &vault.user_auths[(size_t)it->second];
}

Vesk_User_Auth *vesk_vault_add(Vesk_Vault &vault, uint32_t user_id) {
    // Adding a user twice returns the record already there, with its password and tokens, so each
    // user keeps one record.
    if (Vesk_User_Auth *existing = vesk_vault_get(vault, user_id)) return existing;
    Vesk_User_Auth auth;
    auth.user_id = user_id;
    vault.user_auths.push_back(std::move(auth));
    vault.user_id_to_index[user_id] = (int64_t)vault.user_auths.size() - 1;
    return &vault.user_auths.back();
}

Vesk_Auth_Token *vesk_user_auth_get_token(Vesk_User_Auth &user_auth, uint64_t machine_id) {
    // The first match is the only one as long as tokens are added through
    // vesk_user_auth_add_or_replace_token.
    for (Vesk_Auth_Token &t : user_auth.tokens)
        if (t.machine_id == machine_id) return &t;
    return nullptr;
}

Vesk_Auth_Token *vesk_vault_get_token(Vesk_Vault &vault, uint32_t user_id, uint64_t machine_id) {
    Vesk_User_Auth *auth = vesk_vault_get(vault, user_id);
    return auth ? vesk_user_auth_get_token(*auth, machine_id) : nullptr;
}

// A machine holds at most one token per user: a new login from it overwrites the earlier token,
// which stops working. The returned pointer may dangle once another token is added.
Vesk_Auth_Token *vesk_user_auth_add_or_replace_token(Vesk_User_Auth &user_auth, const Vesk_Auth_Token &token) {
    if (Vesk_Auth_Token *t = vesk_user_auth_get_token(user_auth, token.machine_id)) {
        *t = token;
        return t;
    }
    user_auth.tokens.push_back(token);
    return &user_auth.tokens.back();
}

void vesk_vault_reset_password(Vesk_Vault &vault, uint32_t user_id) {
    // The record stays but its password becomes "not set", so the next LOGIN_START asks for a
    // password with confirmation and the next password login sets it. The tokens must go as well,
    // or machines already logged in could carry on without the new password. Only memory changes;
    // the caller saves the vault.
    if (Vesk_User_Auth *auth = vesk_vault_get(vault, user_id)) {
        auth->password_hash = {};
        auth->tokens.clear();
    }
}

void vesk_vault_drop_tokens(Vesk_Vault &vault, uint32_t user_id) {
    // The password hash stays, so the user can log in by password again if the role allows it.
    // Saving is left to the caller.
    if (Vesk_User_Auth *auth = vesk_vault_get(vault, user_id)) auth->tokens.clear();
}

Vesk_Command_Error vesk_vault_check_request_token(Vesk_Vault &vault, const Vesk_User_Db &user_db, uint32_t user_id,
                                                  const Vesk_Auth_Token &request_token, Vesk_Time now) {
    // The user list is consulted before the vault, so tokens still stored for an unknown or
    // inactive user open nothing.
    const Vesk_User *user = vesk_user_db_get(user_db, user_id);
    if (!user) return Vesk_Command_Error::INVALID_AUTH_TOKEN;
    if (user->data.role == Vesk_User_Role::INACTIVE) return Vesk_Command_Error::NO_PERMISSION;
    Vesk_Auth_Token *stored = vesk_vault_get_token(vault, user_id, request_token.machine_id);
    if (!stored) return Vesk_Command_Error::INVALID_AUTH_TOKEN;
    Vesk_Auth_Hash sent;
    // The sent hash goes into the stored form without vesk_server_rehash, so a request must carry
    // the token already rehashed. A raw token, as vesk_vault_login takes it, would not match here.
    if (!vesk_vault_token_stored_form(request_token.hash, sent)) return Vesk_Command_Error::INTERNAL_ERROR;
    if (!vesk_auth_hash_equals(sent, stored->hash)) return Vesk_Command_Error::INVALID_AUTH_TOKEN;
    // Expiry is looked at only after the hash matched, so EXPIRED_AUTH_TOKEN is answered only to a
    // sender holding the right token.
    if (time_is_later(now, stored->time_expires)) return Vesk_Command_Error::EXPIRED_AUTH_TOKEN;
    return Vesk_Command_Error::NONE;
}

// ---- Login commands -----------------------------------------------------------------------------

// "[conn:%] text", or the text alone without a connection.
template <typename... Args>
static void log_in_connection(const Vesk_Login_Connection &connection, Vesk_Log_Level level, std::string_view format,
                              const Args &...args) {
    // The text is formatted first and then passed on as an argument, so a % inside it is not taken
    // for a placeholder.
    std::string text = vesk_print(format, args...);
    if (connection.id != 0) vesk_log(level, "[conn:%] %", connection.id, text);
    else vesk_log(level, "%", text);
}

// The first user of a server: only from the server's own machine.
static Vesk_Command_Error login_create_first_user(Vesk_Login_Server &server, Vesk_Login_Connection &connection,
                                                  std::string_view email) {
    if (!connection.is_loopback_peer) {
        log_in_connection(connection, Vesk_Log_Level::WARN,
                          "% asked for the first login from another machine; the first login must come from the "
                          "server's own machine",
                          vesk_email_tag_tprint(email));
        return Vesk_Command_Error::NO_PERMISSION;
    }
    std::string_view name;
    if (!vesk_is_valid_email(email, name)) return Vesk_Command_Error::USER_UNKNOWN;
    Vesk_User user;
    // Id 1 is also what vesk_server_add_user would give in an empty list, where ids are the number
    // of users plus one.
    user.data.id = 1;
    user.data.role = Vesk_User_Role::ADMIN;
    user.data.email = std::string(email);
    if (server.admin_log) {
        // The acting user is 0 because nobody exists yet. The action is logged before the user is
        // added, so a refused log write leaves the user list empty.
        Vesk_Admin_Action action = vesk_admin_action(0, Vesk_Admin_Action_Type::USER_ADD);
        action.data.user_add = user.data;
        if (!vesk_admin_log_write(*server.admin_log, std::span<const Vesk_Admin_Action>(&action, 1)))
            return Vesk_Command_Error::DISK_SAVE_FAIL;
    }
    vesk_user_db_add(*server.user_db, user);
    if (!vesk_user_db_save(*server.user_db, server.folder)) {
        server.user_db->users.pop_back();
        return Vesk_Command_Error::DISK_SAVE_FAIL;
    }
    log_in_connection(connection, Vesk_Log_Level::INFO, "First user %", vesk_user_text_tprint(user.data));
    return Vesk_Command_Error::NONE;
}

Vesk_Command_Error vesk_vault_login_start(Vesk_Login_Server &server, Vesk_Login_Connection &connection,
                                          const Vesk_Login_Start_Request &request,
                                          Vesk_Login_Start_Response &response) {
    // These fields are filled before any check, so a refused client still learns the server's
    // versions.
    response.server_uid = server.server_uid;
    response.app_version = server.app_version;
    response.net_version = NETWORK_VERSION;
    vesk_get_app_versions_for_nv(NETWORK_VERSION, response.min_app_version, response.max_app_version);

    // The first user is created before the lookup below, which then finds it like any other user
    // and goes on with the normal login.
    if (server.user_db->users.empty()) {
        Vesk_Command_Error error = login_create_first_user(server, connection, request.email);
        if (error != Vesk_Command_Error::NONE) return error;
    }
    Vesk_User *user = vesk_user_db_get_by_email(*server.user_db, request.email);
    if (!user) return Vesk_Command_Error::USER_UNKNOWN;
    if (vesk_get_net_version(request.app_version) != NETWORK_VERSION) return Vesk_Command_Error::INCOMPATIBLE_NETWORK_VERSION;
    if (user->data.role == Vesk_User_Role::INACTIVE) {
        log_in_connection(connection, Vesk_Log_Level::WARN, "% is inactive, login refused",
                          vesk_user_tag_tprint(user->data.id));
        return Vesk_Command_Error::NO_PERMISSION;
    }

    uint32_t user_id = user->data.id;
    // This ties the connection to the user for the LOGIN that follows; it does not authenticate
    // it. vesk_vault_login takes the user from here, not from its request.
    connection.user_id = user_id;
    response.user_id = user_id;
    log_in_connection(connection, Vesk_Log_Level::INFO, "% assigned to connection", vesk_user_tag_tprint(user_id));

    Vesk_User_Auth *auth = vesk_vault_get(*server.vault, user_id);
    if (!auth) {
        // The user's first login creates the record, still without a password. vesk_vault_get
        // found none, so the new record is the last in the vector, which is why pop_back can take
        // it away again when the save fails.
        vesk_vault_add(*server.vault, user_id);
        response.login_type = Vesk_Login_Start_Response_Login_Type::PASSWORD_WITH_CONFIRMATION;
        if (!vesk_vault_save(*server.vault, server.folder)) {
            // Keep memory and file alike: forget the record that could not be stored.
            server.vault->user_auths.pop_back();
            server.vault->user_id_to_index.erase(user_id);
            return Vesk_Command_Error::DISK_SAVE_FAIL;
        }
    } else if (vesk_auth_hash_is_zero(auth->password_hash)) {
        response.login_type = Vesk_Login_Start_Response_Login_Type::PASSWORD_WITH_CONFIRMATION;
    } else {
        Vesk_Auth_Token *token = vesk_user_auth_get_token(*auth, request.machine_id);
        // The login type is only advice on what to send next: vesk_vault_login checks the token
        // and its expiry again.
        if (!token || time_is_later(vesk_time_get_real_time(), token->time_expires))
            response.login_type = Vesk_Login_Start_Response_Login_Type::PASSWORD;
        else
            response.login_type = Vesk_Login_Start_Response_Login_Type::TOKEN;
    }
    return Vesk_Command_Error::NONE;
}

Vesk_Command_Error vesk_vault_login(Vesk_Login_Server &server, Vesk_Login_Connection &connection,
                                    const Vesk_Login_Request &request, Vesk_Login_Response &response) {
    response = Vesk_Login_Response{};
    // User id 0 means that LOGIN_START has not succeeded in naming a user on this connection, so
    // LOGIN cannot come first.
    Vesk_User_Auth *auth = connection.user_id ? vesk_vault_get(*server.vault, connection.user_id) : nullptr;
    if (!auth) return Vesk_Command_Error::USER_UNKNOWN;
    Vesk_User *user = vesk_user_db_get(*server.user_db, connection.user_id);
    assert_and_break(user != nullptr, "Login for user % who has credentials but is not in the user list",
                     connection.user_id);
    if (!user) return Vesk_Command_Error::USER_UNKNOWN;
    // The role may have changed since LOGIN_START.
    if (user->data.role == Vesk_User_Role::INACTIVE) return Vesk_Command_Error::NO_PERMISSION;

    if (request.is_hash_password) {
        Vesk_Auth_Hash h;
        if (!vesk_vault_password_stored_form(server.server_uid, connection.user_id, request.hash, h))
            return Vesk_Command_Error::INTERNAL_ERROR;
        // The whole record is copied because both password and tokens may change below; every
        // later failure puts it back, so memory does not run ahead of the file.
        Vesk_User_Auth before = *auth;
        // With no password set, the one sent becomes the password, and the comparison below then
        // holds by itself. A mismatch can thus occur only when nothing was changed, so that return
        // needs no restore.
        if (vesk_auth_hash_is_zero(auth->password_hash)) auth->password_hash = h;
        if (!vesk_auth_hash_equals(h, auth->password_hash)) return Vesk_Command_Error::LOGIN_INVALID_PASSWORD;
        Vesk_Auth_Token token;
        Vesk_Auth_Token stored;
        if (!vesk_vault_generate_token(request.machine_id, token)) {
            *auth = before;
            return Vesk_Command_Error::INTERNAL_ERROR;
        }
        // Two versions of one token: the raw hash goes to the client, while the vault keeps only
        // its hashed form with the same machine id and expiry. The file therefore does not contain
        // what a client has to send.
        stored = token;
        if (!vesk_vault_token_stored_form(vesk_server_rehash(token.hash), stored.hash)) {
            *auth = before;
            return Vesk_Command_Error::INTERNAL_ERROR;
        }
        vesk_user_auth_add_or_replace_token(*auth, stored);
        if (!vesk_vault_save(*server.vault, server.folder)) {
            *auth = before;
            return Vesk_Command_Error::DISK_SAVE_FAIL;
        }
        // The client gets its token only after the vault is on disk, so it never holds one that a
        // server restart would forget.
        response.new_token_hash = token.hash;
        response.time_expires = token.time_expires;
    } else {
        // A token login changes nothing in the vault: the token keeps its original expiry and
        // nothing needs saving.
        Vesk_Auth_Token *stored = vesk_user_auth_get_token(*auth, request.machine_id);
        if (!stored) return Vesk_Command_Error::INVALID_AUTH_TOKEN;
        Vesk_Auth_Hash sent;
        if (!vesk_vault_token_stored_form(vesk_server_rehash(request.hash), sent)) return Vesk_Command_Error::INTERNAL_ERROR;
        if (!vesk_auth_hash_equals(sent, stored->hash)) return Vesk_Command_Error::INVALID_AUTH_TOKEN;
        // An expired token does not open a session.
        if (time_is_later(vesk_time_get_real_time(), stored->time_expires)) return Vesk_Command_Error::EXPIRED_AUTH_TOKEN;
        response.time_expires = stored->time_expires;
    }
    // Both ways of logging in end here, and each failure has returned before, so the flag is set
    // only after a matching password or an unexpired token.
    connection.is_authenticated = true;
    log_in_connection(connection, Vesk_Log_Level::INFO, "% authenticated", vesk_user_tag_tprint(connection.user_id));
    return Vesk_Command_Error::NONE;
}
