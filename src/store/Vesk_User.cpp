// The user list of a repository: the e-mail rule, the lookups by id, e-mail and user name, the
// display names and log tags, the permission masks, and the "user.db" text file; and the byte
// form and re-hash of credential hashes, which server and client share.
#include "store/Vesk_User.h"

#include <xxhash.h>

#include <cstring>

#include "Debug_Helper.h"
#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"

// ---- Records ------------------------------------------------------------------------------------

uint64_t vesk_group_mask(uint8_t group_index) {
    assert_and_break(group_index < 40, "Group index % is out of range", group_index);
    // The result is 0, a mask without bits, so that a bad index selects no group even where the
    // assertion lets execution go on.
    if (group_index >= 40) return 0;
    // Groups take bits 8 to 47: index 0 gives bit 8 (256), index 39 gives bit 47. The cast makes
    // the shift 64 bits wide, which the higher indices need.
    return (uint64_t)1 << (8 + group_index);
}

// Teams take bits 48 to 63, right above the groups: index 0 gives bit 48 and index 15 the top bit.
// A larger index would shift by 64 or more, which is undefined, so it yields 0.
uint64_t vesk_team_mask(uint8_t team_index) {
    assert_and_break(team_index < 16, "Team index % is out of range", team_index);
    if (team_index >= 16) return 0;
    return (uint64_t)1 << (48 + team_index);
}

constexpr Dv_Enum_Value<Vesk_User_Role> USER_ROLE_TEXTS[] = {
    DV_ENUM_TEXT(Vesk_User_Role, NORMAL, "Normal"),
    DV_ENUM_TEXT(Vesk_User_Role, MANAGER, "Manager"),
    DV_ENUM_TEXT(Vesk_User_Role, ADMIN, "Admin"),
    DV_ENUM_TEXT(Vesk_User_Role, INACTIVE, "Inactive"),
};

std::string_view vesk_user_role_tprint(Vesk_User_Role role) { return vesk_enum_text(USER_ROLE_TEXTS, role, "Unknown"); }

// The view points into the user's own strings and is good only while that record stays in place
// and unchanged.
std::string_view vesk_user_get_username_or_email(const Vesk_User_Data *user) {
    return user->username.empty() ? std::string_view(user->email) : std::string_view(user->username);
}

std::string_view vesk_user_get_username_or_email(const Vesk_User *user) {
    return vesk_user_get_username_or_email(&user->data);
}

// Asks for exactly one '@' with text on both sides and nothing more. "a@b" passes with `name` "a";
// "ab@", "@ab" and "a@b@c" fail. `name` is a view into `email` and stays empty on failure.
bool vesk_is_valid_email(std::string_view email, std::string_view &name) {
    name = {};
    if (email.size() < 3 || email[0] == '@') return false;
    size_t at = std::string_view::npos;
    // Starts at 1 because a leading '@' was refused above. The scan runs to the end so that a
    // second '@' is found.
    for (size_t i = 1; i < email.size(); i++) {
        if (email[i] != '@') continue;
        if (at != std::string_view::npos) return false;
        at = i;
    }
    if (at == std::string_view::npos || at == email.size() - 1) return false;
    name = email.substr(0, at);
    return true;
}

static bool has_control_bytes(std::string_view text) {
    // Unsigned, because with a signed char the bytes of UTF-8 text from 0x80 up would be negative
    // and count as below 0x20.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

bool vesk_user_email_is_acceptable(std::string_view email) {
    std::string_view name;
    return email.size() <= VESK_USER_TEXT_MAX_BYTES && !has_control_bytes(email) && vesk_is_valid_email(email, name);
}

// An empty user name is acceptable, unlike an empty e-mail: the display name then falls back to
// the e-mail, and lookups by user name skip empty texts.
bool vesk_user_username_is_acceptable(std::string_view username) {
    return username.size() <= VESK_USER_TEXT_MAX_BYTES && !has_control_bytes(username);
}

// ---- The list -----------------------------------------------------------------------------------

void vesk_user_db_init(Vesk_User_Db &user_db) {
    if (user_db.users.capacity() < 32) user_db.users.reserve(32);
}

// Pointers handed out by the lookups are invalid after this.
void vesk_user_db_deinit(Vesk_User_Db &user_db) {
    user_db.users.clear();
    user_db.users.shrink_to_fit();
}

// Reads the top-level list `name` and the count its header line declares (the reader itself takes
// the count as a hint only, so a cut file would otherwise pass); only blank lines may follow.
template <typename T>
static bool vesk_text_list_read(std::string_view buffer, int64_t &offset, std::string_view name, std::vector<T> &list,
                                int64_t &declared) {
    // The header line is read through a copy of the offset, since read_text below has to start at
    // that same line again.
    int64_t probe = offset;
    Dv_Property_Name pn = consume_property_name(buffer, probe);
    if (pn.indentation != 0 || pn.property_name != name) return false;
    Dv_Line count_line = consume_line(buffer, probe);
    if (!dv_parse_s64(count_line.line, declared)) return false;
    if (!read_text(buffer, offset, list, 0, false, false)) return false;
    // Anything but line ends and spaces after the list means that the reader stopped early, so the
    // file is refused.
    for (size_t i = (size_t)offset; i < buffer.size(); i++)
        if (buffer[i] != '\n' && buffer[i] != '\r' && buffer[i] != ' ') return false;
    return true;
}

bool vesk_user_db_load(Vesk_User_Db &user_db, std::string_view folder) {
    std::string path = std::string(folder) + std::string(VESK_USER_DB_FILE_NAME);
    Vesk_Dv_File file;
    if (!vesk_read_dv(path, file)) {
        // No file yet is a valid start: the load succeeds and leaves the list as it was.
        if (file.state == Vesk_Dv_File_State::MISSING) return true;
        vesk_log(Vesk_Log_Level::ERROR, "%", vesk_dv_file_error_tprint(path, file));
        return false;
    }
    // A file of a newer data version is refused rather than half understood, and so is a versioned
    // one that is not in text form.
    if (file.state == Vesk_Dv_File_State::NEWER || (file.dv != 0 && file.dv_type != Dv_Type::TEXT)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to load %", path);
        return false;
    }
    std::vector<Vesk_User_Data> datas;
    int64_t offset = file.offset;
    int64_t declared = -1;
    // Example: a file cut after 3 of 5 users still declares 5, and the mismatch with the 3 read
    // refuses it.
    if (!vesk_text_list_read(file.buffer, offset, "users", datas, declared) || declared != (int64_t)datas.size()) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to load %", path);
        return false;
    }
    // Lookups by id index the list directly, so a list out of id order is damage, not data.
    for (size_t i = 0; i < datas.size(); i++) {
        if (datas[i].id != (uint32_t)(i + 1)) {
            vesk_log(Vesk_Log_Level::ERROR, "Failed to load %: user % has id %", path, i + 1, datas[i].id);
            return false;
        }
    }
    // Replaced only now that every check has passed, so a failed load leaves the previous users in
    // memory.
    user_db.users.clear();
    user_db.users.reserve(datas.size() > 32 ? datas.size() : 32);
    for (Vesk_User_Data &d : datas) user_db.users.push_back(Vesk_User{std::move(d)});
    if (file.dv < DATA_VERSION) {
        vesk_log_file_upgrade(path, file.dv);
        // Rewrites an older file in the current form. The users are already in memory, so the load
        // succeeds whatever this returns.
        vesk_user_db_save(user_db, folder);
    }
    return true;
}

bool vesk_user_db_save(const Vesk_User_Db &user_db, std::string_view folder) {
    std::string path = std::string(folder) + std::string(VESK_USER_DB_FILE_NAME);
    std::vector<Vesk_User_Data> datas;
    datas.reserve(user_db.users.size());
    // Only the `data` part of a user goes to the file; loading builds each user from that part
    // alone.
    for (const Vesk_User &u : user_db.users) datas.push_back(u.data);
    return vesk_write_dv(path, datas, "users");
}

// Adds or replaces, depending on the id, which the caller chooses. The returned pointer goes into
// the vector and can dangle once a later add makes it grow.
Vesk_User *vesk_user_db_add(Vesk_User_Db &user_db, Vesk_User user) {
    int64_t count = (int64_t)user_db.users.size();
    uint32_t id = user.data.id;
    // Ids run from 1 without gaps. With 3 users, id 4 appends, id 2 replaces the second, and 0 or
    // 5 is refused with nullptr, as 5 would leave a hole that breaks lookup by index.
    bool valid = id >= 1 && (int64_t)id <= count + 1;
    assert_and_break(valid, "Trying to add user with id % to a list of % users", id, count);
    if (!valid) return nullptr;
    if ((int64_t)id == count + 1) user_db.users.push_back(std::move(user));
    else user_db.users[id - 1] = std::move(user);
    return &user_db.users[id - 1];
}

// User n is at index n - 1, so no search is needed. Id 0 stands for no user and is tested first,
// as 0 - 1 would wrap.
Vesk_User *vesk_user_db_get(Vesk_User_Db &user_db, uint32_t user_id) {
    if (user_id == 0 || user_id > user_db.users.size()) return nullptr;
    return &user_db.users[user_id - 1];
}

const Vesk_User *vesk_user_db_get(const Vesk_User_Db &user_db, uint32_t user_id) {
    if (user_id == 0 || user_id > user_db.users.size()) return nullptr;
    return &user_db.users[user_id - 1];
}

// Goes through the list in id order and ignores the case of ASCII letters only. The first match
// wins.
Vesk_User *vesk_user_db_get_by_email(Vesk_User_Db &user_db, std::string_view email) {
    if (email.empty()) return nullptr;
    for (Vesk_User &u : user_db.users)
        if (vesk_string_equals_ascii_nocase(u.data.email, email)) return &u;
    return nullptr;
}

Vesk_User *vesk_user_db_get_by_username(Vesk_User_Db &user_db, std::string_view username) {
    // An empty text would otherwise pick whoever has no user name.
    if (username.empty()) return nullptr;
    for (Vesk_User &u : user_db.users)
        if (vesk_string_equals_ascii_nocase(u.data.username, username)) return &u;
    return nullptr;
}

Vesk_User *vesk_user_db_get_by_email_or_username(Vesk_User_Db &user_db, std::string_view email_or_username) {
    if (email_or_username.empty()) return nullptr;
    std::string_view name;
    // A text that cannot be an e-mail skips that comparison. One that can is still compared with
    // user names, since the rule for those does not forbid '@'.
    bool is_email = vesk_is_valid_email(email_or_username, name);
    for (Vesk_User &u : user_db.users) {
        if (is_email && vesk_string_equals_ascii_nocase(u.data.email, email_or_username)) return &u;
        if (vesk_string_equals_ascii_nocase(u.data.username, email_or_username)) return &u;
    }
    return nullptr;
}

// The view points either into the user's record or into temporary storage, so use it at once or
// copy it.
std::string_view vesk_user_db_get_username_or_email_to_print(const Vesk_User_Db &user_db, uint32_t user_id) {
    const Vesk_User *u = vesk_user_db_get(user_db, user_id);
    if (u) return vesk_user_get_username_or_email(u);
    return vesk_tprint("User id % (unknown)", user_id);
}

// A user has one role, and INACTIVE is a role of its own, so whoever has ADMIN is active.
int64_t vesk_user_db_get_num_active_admins(const Vesk_User_Db &user_db) {
    int64_t n = 0;
    for (const Vesk_User &u : user_db.users)
        if (u.data.role == Vesk_User_Role::ADMIN) n++;
    return n;
}

// ---- Log tags -----------------------------------------------------------------------------------

std::string_view vesk_user_tag_tprint(uint32_t user_id) {
    if (user_id == 0) return "[user:unkown]";
    return vesk_tprint("[user:%]", user_id);
}

std::string_view vesk_email_tag_tprint(std::string_view email) { return vesk_tprint("[email:%]", email); }

std::string_view vesk_user_text_tprint(const Vesk_User_Data &user) {
    // Ids in the list start at 1, so 0 marks a record that has not been given one.
    if (user.id == 0)
        return vesk_tprint("[user:unknown] = {%, %, %}", user.email, user.username, vesk_user_role_tprint(user.role));
    return vesk_tprint("[user:%] = {%, %, %}", user.id, user.email, user.username, vesk_user_role_tprint(user.role));
}

// ---- Credential hashes --------------------------------------------------------------------------

void vesk_auth_hash_to_bytes(const Vesk_Auth_Hash &hash, uint8_t out[32]) {
    // The order a, b, c, d is the byte form's layout; vesk_auth_hash_from_bytes must use the same
    // one for a hash to survive the round trip.
    uint64_t words[4] = {hash.a, hash.b, hash.c, hash.d};
    std::memcpy(out, words, 32);  // little-endian host
}

Vesk_Auth_Hash vesk_auth_hash_from_bytes(const uint8_t in[32]) {
    uint64_t words[4];
    // Copied through memcpy, so `in` may have any alignment.
    std::memcpy(words, in, 32);
    return Vesk_Auth_Hash{words[0], words[1], words[2], words[3]};
}

Vesk_Auth_Hash vesk_server_rehash(Vesk_Auth_Hash hash) {
    uint8_t bytes[32];
    vesk_auth_hash_to_bytes(hash, bytes);
    Vesk_Auth_Hash r;
    // The same 32 bytes are hashed four times, each with its own seed, to get four different
    // 64-bit words. Changing a seed, their order or the byte form changes the result, and hashes
    // made earlier would no longer compare equal.
    r.a = XXH64(bytes, 32, VESK_REHASH_SEEDS[0]);
    r.b = XXH64(bytes, 32, VESK_REHASH_SEEDS[1]);
    r.c = XXH64(bytes, 32, VESK_REHASH_SEEDS[2]);
    r.d = XXH64(bytes, 32, VESK_REHASH_SEEDS[3]);
    return r;
}
