// The server's IP firewall state: the whitelist, the blacklist with expiry times and reasons, and
// how many admin-log actions it was built from. Kept as the "firewall" property of "firewall.db";
// the admin log is its source of truth, so a missing or damaged file is rebuilt from the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Dv_Serialization.h"

enum class Vesk_Blacklist_Reason : uint8_t {
    SSL_CONNECTION_FAILED = 0,
    MESSAGE_TYPE_INVALID = 1,
    MESSAGE_SIZE_INVALID = 2,
    MANUALLY_ADDED = 3,
    LOGIN_FAILED = 4,
};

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

// The server keeps its failed-login counters by IP text beside these members.
struct Vesk_Firewall {
    std::vector<Vesk_Whitelist_Entry> whitelist;
    std::vector<Vesk_Blacklist_Entry> blacklist;
    int64_t built_from_admin_log_index_count = 0;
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
