// The IP firewall: validation of entry texts, the whitelist and blacklist tests with "*" octets,
// ban lengths, the firewall's data file, and its rebuilding from the admin log, which is the
// authority over both lists ("firewall.db" is only a cache of them).
#include "store/Vesk_Firewall.h"

#include "store/Vesk_Admin_Log.h"
#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Utils.h"

// Keeps lists of allowed and banned address texts and answers whether an address matches one of
// them. An entry holds its text and the parts of that text between dots; matching reads the parts,
// so both loading and replaying split the text as they fill a list. Loading with the admin log
// reads the cached file, compares its action count with the log, replays the actions from that
// count on and saves. A lookup hands back a view into the matching entry, which lasts only until
// that entry is changed or removed.
std::vector<std::string> vesk_firewall_split_ip(std::string_view ip) {
    std::vector<std::string> parts;
    // Without this test the loop would give one empty part, and entry_matches could not tell an
    // entry without text by its empty part list.
    if (ip.empty()) return parts;
    size_t start = 0;
    for (;;) {
        size_t dot = ip.find('.', start);
        // The last part runs to the end of the text, so a trailing dot leaves an empty one:
        // "10.0." gives "10", "0", "".
        parts.emplace_back(ip.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

bool vesk_firewall_save(const Vesk_Firewall &firewall, std::string_view path) {
    return vesk_write_dv(path, firewall, "firewall");
}

bool vesk_firewall_load_or_build(Vesk_Firewall &firewall, std::string_view path) {
    firewall = Vesk_Firewall{};
    Vesk_Dv_File file;
    // The outcome is taken from file.state, because a missing file returns quietly while an
    // unreadable one is logged.
    vesk_read_dv(path, file);
    if (file.state == Vesk_Dv_File_State::MISSING) return false;

    bool loaded = false;
    if (file.state == Vesk_Dv_File_State::CURRENT || file.state == Vesk_Dv_File_State::OLDER) {
        // Data of another type is not parsed; `loaded` stays false and the warning below covers
        // it.
        if (file.dv_type == Dv_Type::TEXT) {
            int64_t offset = file.offset;
            loaded = read_text(file.buffer, offset, firewall, 0, false);
        }
        if (!loaded) vesk_log(Vesk_Log_Level::WARN, "Failed to read %, rebuilding the firewall from the admin log", path);
    } else {
        vesk_log(Vesk_Log_Level::WARN, "%, rebuilding the firewall from the admin log", vesk_dv_file_error_tprint(path, file));
    }
    if (!loaded) {
        // Whatever a failed read left behind is not trusted: the admin log rebuilds all of it.
        firewall = Vesk_Firewall{};
        return false;
    }
    // An entry left without parts would match no four-part address.
    for (Vesk_Whitelist_Entry &e : firewall.whitelist) e.ipv4 = vesk_firewall_split_ip(e.ip);
    for (Vesk_Blacklist_Entry &e : firewall.blacklist) e.ipv4 = vesk_firewall_split_ip(e.ip);
    return true;
}

// ---- Time values --------------------------------------------------------------------------------

static __int128 time_value(Vesk_Time t) { return (__int128)(((unsigned __int128)(uint64_t)t.high << 64) | t.low); }

// The low 64 bits go to the first field, and the signed shift keeps the sign in the high one: -1
// becomes low 2^64-1 and high -1.
static Vesk_Time time_from_value(__int128 v) { return {(uint64_t)v, (int64_t)(v >> 64)}; }

// Adding as one 128-bit number carries from the low half into the high one: low 2^64-1 plus 1
// gives low 0 and high one greater.
Vesk_Time vesk_time_add(Vesk_Time a, Vesk_Time b) { return time_from_value(time_value(a) + time_value(b)); }

bool vesk_time_less(Vesk_Time a, Vesk_Time b) { return time_value(a) < time_value(b); }

// One second is 10^15 units. The cast comes before the product because 64 bits are too few:
// 2592000 seconds give 2.592*10^21, while int64_t ends near 9.2*10^18.
Vesk_Time vesk_time_from_seconds(int64_t seconds) { return time_from_value((__int128)seconds * 1000000000000000); }

// The result is a span, whereas a blacklist entry stores an end time, so it has to be added to a
// start time first.
Vesk_Time vesk_get_blacklist_time_for_reason(Vesk_Blacklist_Reason reason) {
    if (reason == Vesk_Blacklist_Reason::LOGIN_FAILED) return vesk_time_from_seconds(2592000);
    return vesk_time_from_seconds(315360000000);
}

std::string_view vesk_blacklist_reason_tprint(Vesk_Blacklist_Reason reason) {
    std::string_view name = vesk_enum_name(reason);
    return name.empty() ? "UNKNOWN" : name;
}

// ---- Address texts ------------------------------------------------------------------------------

// Splits at `separator` with empty parts kept: "a..b" gives "a", "", "b".
static std::vector<std::string_view> split_kept(std::string_view text, char separator) {
    // The parts are views into `text` and last only as long as its characters do. The empty text
    // gives one empty part here, unlike in vesk_firewall_split_ip, which gives none.
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

static bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void vesk_ip_validate(std::string_view ip, bool &valid, bool &is_ipv4) {
    valid = false;
    is_ipv4 = true;
    if (ip.empty()) return;
    std::vector<std::string_view> octets = split_kept(ip, '.');
    if (octets.size() >= 2) {
        if (octets.size() != 4) return;
        for (std::string_view octet : octets) {
            // "*" stands only for a whole octet; "1*" goes on to the digit test and fails there.
            if (octet == "*") continue;
            if (octet.empty() || octet.size() > 3) return;
            for (char c : octet)
                if (c < '0' || c > '9') return;
        }
        valid = true;
        return;
    }
    // Any text without a dot is reported as not IPv4, even when it turns out to be invalid.
    is_ipv4 = false;
    std::vector<std::string_view> groups = split_kept(ip, ':');
    if (groups.size() < 2) return;
    for (std::string_view group : groups) {
        // Empty groups pass, since "::1" splits into "", "" and "1".
        if (group.size() > 4) return;
        for (char c : group)
            if (!is_hex_digit(c)) return;
    }
    valid = true;
}

bool vesk_ip_is_loopback_text(std::string_view ip) { return ip == "127.0.0.1" || ip == "::1"; }

// An entry of four parts or fewer is compared part by part against the candidate's four; a longer
// one (only a hand-edited file can hold it) never matches.
static bool entry_matches(const std::string &entry_ip, const std::vector<std::string> &entry_parts,
                          const std::vector<std::string_view> &candidate_parts, std::string_view candidate) {
    if (candidate_parts.size() == 4) {
        if (entry_parts.empty() || entry_parts.size() > 4) return false;
        for (size_t i = 0; i < entry_parts.size(); i++)
            if (entry_parts[i] != "*" && entry_parts[i] != candidate_parts[i]) return false;
        return true;
    }
    // For other candidates the whole texts are compared, so "FE80::1" matches "fe80::1", and "*"
    // is an ordinary character.
    return vesk_string_equals_ascii_nocase(entry_ip, candidate);
}

bool vesk_firewall_is_whitelisted(const Vesk_Firewall &firewall, std::string_view ip, std::string_view &entry) {
    entry = std::string_view();
    // Tested ahead of the list, so loopback passes whatever the list holds. `entry` then views the
    // caller's own text and not a stored one.
    if (vesk_ip_is_loopback_text(ip)) {
        entry = ip;
        return true;
    }
    // The candidate is split once for the whole scan; the entries bring their parts along.
    std::vector<std::string_view> parts = split_kept(ip, '.');
    for (const Vesk_Whitelist_Entry &e : firewall.whitelist) {
        if (entry_matches(e.ip, e.ipv4, parts, ip)) {
            entry = e.ip;
            return true;
        }
    }
    return false;
}

bool vesk_firewall_is_blacklisted(const Vesk_Firewall &firewall, std::string_view ip, std::string_view &entry,
                                  Vesk_Time now) {
    entry = std::string_view();
    std::vector<std::string_view> parts = split_kept(ip, '.');
    for (const Vesk_Blacklist_Entry &e : firewall.blacklist) {
        // The list is const here, so an ended ban stays in it; skipping it is what makes the ban
        // end between two loads.
        if (vesk_time_less(e.time_expires, now)) continue;
        if (entry_matches(e.ip, e.ipv4, parts, ip)) {
            entry = e.ip;
            return true;
        }
    }
    return false;
}

bool vesk_firewall_is_blacklisted(const Vesk_Firewall &firewall, std::string_view ip, std::string_view &entry) {
    return vesk_firewall_is_blacklisted(firewall, ip, entry, vesk_time_get_real_time());
}

// ---- Replaying admin actions --------------------------------------------------------------------

template <typename Entry>
static void remove_entries(std::vector<Entry> &list, const std::string &ip) {
    if (ip.empty()) {
        // Swapping with a temporary also gives up the list's memory, which clear() would keep.
        std::vector<Entry>().swap(list);
        return;
    }
    for (size_t i = 0; i < list.size(); i++) {
        if (list[i].ip == ip) {
            list.erase(list.begin() + (std::ptrdiff_t)i);  // the later entries keep their order
            return;
        }
    }
}

void vesk_firewall_apply_action(Vesk_Firewall &firewall, const Vesk_Admin_Action &action, Vesk_Time now) {
    switch (action.type) {
    case Vesk_Admin_Action_Type::WHITELIST_ADD: {
        Vesk_Whitelist_Entry e;
        e.ip = action.data.whitelist_add.ip;
        e.ipv4 = vesk_firewall_split_ip(e.ip);
        firewall.whitelist.push_back(std::move(e));
        break;
    }
    case Vesk_Admin_Action_Type::WHITELIST_REMOVE: remove_entries(firewall.whitelist, action.data.whitelist_remove.ip); break;
    case Vesk_Admin_Action_Type::BLACKLIST_ADD: {
        const Vesk_Blacklist_Add &add = action.data.blacklist_add;
        // Ended bans are left out so that replaying an old log does not fill the list with them.
        // The loader counts the action as applied all the same.
        if (!vesk_time_less(now, add.time_expires)) break;
        Vesk_Blacklist_Entry e;
        e.ip = add.ip;
        e.time_expires = add.time_expires;
        e.reason = add.reason;
        e.ipv4 = vesk_firewall_split_ip(e.ip);
        firewall.blacklist.push_back(std::move(e));
        break;
    }
    case Vesk_Admin_Action_Type::BLACKLIST_REMOVE: remove_entries(firewall.blacklist, action.data.blacklist_remove.ip); break;
    // The loader passes every action of the log through here, because its count is an index into
    // the whole log and not only into the firewall's actions.
    default: break;
    }
}

bool vesk_firewall_load_or_build(Vesk_Firewall &firewall, Vesk_Admin_Log &admin_log, std::string_view folder_path,
                                 Vesk_Time now) {
    std::string path = std::string(folder_path) + std::string(VESK_FIREWALL_FILE_NAME);
    firewall = Vesk_Firewall{};
    bool result = true;

    Vesk_Dv_File file;
    vesk_read_dv(path, file);
    if (file.state != Vesk_Dv_File_State::MISSING) {
        bool loaded = false;
        if ((file.state == Vesk_Dv_File_State::CURRENT || file.state == Vesk_Dv_File_State::OLDER) &&
            file.dv_type == Dv_Type::TEXT) {
            // The name line is read with an offset of its own, so that read_text still starts at
            // that line.
            int64_t name_offset = file.offset;
            int64_t offset = file.offset;
            loaded = read_line_no_alloc(file.buffer, name_offset) == "firewall" &&
                     read_text(file.buffer, offset, firewall, 0, false);
        }
        if (!loaded) {
            // The admin log holds every change, so a damaged cache is rebuilt rather than refused.
            vesk_log(Vesk_Log_Level::WARN, "Failed to read %, rebuilding the firewall from the admin log", path);
            firewall = Vesk_Firewall{};
            // False only reports the damage; the function goes on and replays the log from count
            // 0.
            result = false;
        } else {
            for (Vesk_Whitelist_Entry &e : firewall.whitelist) e.ipv4 = vesk_firewall_split_ip(e.ip);
            for (size_t i = 0; i < firewall.blacklist.size();) {
                Vesk_Blacklist_Entry &e = firewall.blacklist[i];
                // The last ban moves into the freed slot, and `i` stays so that this one is tested
                // as well. With A ended, the list A, B, C becomes C, B, so the order of bans is
                // not kept.
                if (vesk_time_less(e.time_expires, now)) {
                    e = std::move(firewall.blacklist.back());
                    firewall.blacklist.pop_back();
                    continue;
                }
                e.ipv4 = vesk_firewall_split_ip(e.ip);
                i++;
            }
            // Saved at once, because the return for an up-to-date count below would otherwise
            // leave the old data version on disk.
            if (file.state == Vesk_Dv_File_State::OLDER) {
                vesk_firewall_save(firewall, path);
                vesk_log(Vesk_Log_Level::INFO,
                         "Loaded file % and automatically upgraded it from data version % to data version %", path,
                         file.dv, DATA_VERSION);
            }
        }
    }

    int64_t num_actions = vesk_admin_log_get_count(admin_log);
    int64_t built_from = firewall.built_from_admin_log_index_count;
    // Nothing to replay, so nothing is written; with a missing file and an empty log (0 and 0) no
    // file is created either.
    if (built_from == num_actions) return result;
    // Such a count cannot index this log, for example 12 against 10 actions, so the entries read
    // with it are dropped too and the count starts again at 0.
    if (built_from > num_actions || built_from < 0) {
        vesk_log(Vesk_Log_Level::WARN,
                 "Firewall loaded from % was marked as being built from admin log index %, but admin log only has % "
                 "entries. Discarding what was read and building a new one from the admin log",
                 path, built_from, num_actions);
        firewall = Vesk_Firewall{};
    }
    std::vector<Vesk_Admin_Action> actions = vesk_admin_log_create_actions_from_bytes(admin_log);
    // With a count of 7 and 10 actions, those at 7, 8 and 9 are applied and the count ends at 10.
    for (int64_t i = firewall.built_from_admin_log_index_count; i < (int64_t)actions.size(); i++) {
        vesk_firewall_apply_action(firewall, actions[(size_t)i], now);
        firewall.built_from_admin_log_index_count = i + 1;
    }
    // Freed only after the replay, which has copied the texts it needs into the entries.
    for (Vesk_Admin_Action &action : actions) dv_free(action);
    // The outcome of this save does not alter the result: the lists in memory are complete either
    // way.
    vesk_firewall_save(firewall, path);
    return result;
}

bool vesk_firewall_load_or_build(Vesk_Firewall &firewall, Vesk_Admin_Log &admin_log, std::string_view folder_path) {
    return vesk_firewall_load_or_build(firewall, admin_log, folder_path, vesk_time_get_real_time());
}
