// The server's IP firewall state: the whitelist, the blacklist with expiry times and reasons, and
// how many admin-log actions it was built from. Kept as the "firewall" property of "firewall.db";
// the admin log is its source of truth, so a missing or damaged file is rebuilt from the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Dv_Serialization.h"

enum class Vesk_Blacklist_Reason : uint8_t {
    SSL_CONNECTION_FAILED = 0,
    MESSAGE_TYPE_INVALID = 1,
    MESSAGE_SIZE_INVALID = 2,
    MANUALLY_ADDED = 3,
    LOGIN_FAILED = 4,
};
VESK_ENUM_NAMES(Vesk_Blacklist_Reason, false, DV_ENUM(SSL_CONNECTION_FAILED), DV_ENUM(MESSAGE_TYPE_INVALID),
                DV_ENUM(MESSAGE_SIZE_INVALID), DV_ENUM(MANUALLY_ADDED), DV_ENUM(LOGIN_FAILED))

// `ipv4` holds the parts of `ip` between its '.' separators, filled in after loading.
struct Vesk_Whitelist_Entry {
    std::string ip;
    std::vector<std::string> ipv4;
};
VESK_DV_RECORD(Vesk_Whitelist_Entry, DV(ip, "dv"), DV(ipv4))

struct Vesk_Blacklist_Entry {
    std::string ip;
    Vesk_Time time_expires;
    Vesk_Blacklist_Reason reason = Vesk_Blacklist_Reason::SSL_CONNECTION_FAILED;
    std::vector<std::string> ipv4;
};
VESK_DV_RECORD(Vesk_Blacklist_Entry, DV(ip, "dv"), DV(time_expires, "dv"), DV(reason, "dv"), DV(ipv4))

// Failed logins from one address within the current counting window.
struct Vesk_Failed_Login {
    std::string ip;
    Vesk_Time time_expires;  // end of the counting window
    int32_t num_failed_attempts = 0;
};

// `failed_logins` (by address text) lives only in memory and is never stored.
struct Vesk_Firewall {
    std::vector<Vesk_Whitelist_Entry> whitelist;
    std::vector<Vesk_Blacklist_Entry> blacklist;
    int64_t built_from_admin_log_index_count = 0;
    std::unordered_map<std::string, Vesk_Failed_Login> failed_logins;
};
VESK_DV_RECORD(Vesk_Firewall, DV(whitelist, "dv"), DV(blacklist, "dv"), DV(built_from_admin_log_index_count, "dv"))

// Splits an address text at its '.' separators: "192.168.*.*" gives "192", "168", "*", "*"; a text
// without '.' is one part; the empty text has none.
std::vector<std::string> vesk_firewall_split_ip(std::string_view ip);

// Writes the firewall as the "firewall" property of the data file at `path`, through the safe
// save; on failure the previous file stays and "Failed to save %" is logged.
bool vesk_firewall_save(const Vesk_Firewall &firewall, std::string_view path);

// Loads the data file at `path` into `firewall` and fills every entry's `ipv4`. True when the file
// was loaded. A missing file, or one that cannot be read or parsed or has an unknown data version
// (logged as a WARN), leaves the firewall empty with `built_from_admin_log_index_count` 0, so that
// replaying the admin log's firewall actions from that count on rebuilds it either way.
bool vesk_firewall_load_or_build(Vesk_Firewall &firewall, std::string_view path);

// ---- Address tests ------------------------------------------------------------------------------

constexpr std::string_view VESK_FIREWALL_FILE_NAME = "firewall.db";

// An entry text is an IPv4 form (two or more '.'-separated parts; valid with exactly four parts of
// "*" or one to three digits) or an IPv6 form (two or more ':'-separated groups of up to four hex
// digits). The empty text is invalid IPv4.
void vesk_ip_validate(std::string_view ip, bool &valid, bool &is_ipv4);

// "127.0.0.1" and "::1", byte for byte.
bool vesk_ip_is_loopback_text(std::string_view ip);

// The first entry matching `ip` ("*" matches any octet; other texts compare without ASCII case),
// with `entry` a view of its text; the loopback texts always match, with `entry` = `ip`.
bool vesk_firewall_is_whitelisted(const Vesk_Firewall &firewall, std::string_view ip, std::string_view &entry);
// The same over the blacklist entries whose ban has not ended at `now` (an entry still matches at
// its end time); no loopback rule.
bool vesk_firewall_is_blacklisted(const Vesk_Firewall &firewall, std::string_view ip, std::string_view &entry,
                                  Vesk_Time now);
bool vesk_firewall_is_blacklisted(const Vesk_Firewall &firewall, std::string_view ip, std::string_view &entry);

// The ban length of a reason: 30 days for LOGIN_FAILED, 315,360,000,000 s for every other.
Vesk_Time vesk_get_blacklist_time_for_reason(Vesk_Blacklist_Reason reason);
// The reason's name; "UNKNOWN" for a value that names none.
std::string_view vesk_blacklist_reason_tprint(Vesk_Blacklist_Reason reason);

// Time values as plain numbers for comparing and adding.
Vesk_Time vesk_time_add(Vesk_Time a, Vesk_Time b);
bool vesk_time_less(Vesk_Time a, Vesk_Time b);
Vesk_Time vesk_time_from_seconds(int64_t seconds);

// ---- Loading and rebuilding ---------------------------------------------------------------------

struct Vesk_Admin_Log;
struct Vesk_Admin_Action;

// Fills the empty `firewall` from "firewall.db" in `folder_path` (ending in '/') and brings it up
// to date with the admin log: expired bans are dropped, the actions the file does not reflect yet
// are replayed, and the file is rewritten when anything was replayed. A missing or damaged file is
// rebuilt from the whole admin log (a damaged one with a WARN); a file claiming more actions than
// the log holds is discarded and rebuilt. False only for a damaged file.
bool vesk_firewall_load_or_build(Vesk_Firewall &firewall, Vesk_Admin_Log &admin_log, std::string_view folder_path,
                                 Vesk_Time now);
bool vesk_firewall_load_or_build(Vesk_Firewall &firewall, Vesk_Admin_Log &admin_log, std::string_view folder_path);

// Applies one firewall action (other types change nothing). A BLACKLIST_ADD whose ban has ended at
// `now` adds nothing; a remove with an empty text empties its list.
void vesk_firewall_apply_action(Vesk_Firewall &firewall, const Vesk_Admin_Action &action, Vesk_Time now);
