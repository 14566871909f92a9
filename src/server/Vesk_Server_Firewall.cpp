// The server's edits of its firewall: the whitelist and blacklist changes of FIREWALL_EDIT, the
// automatic bans (a failed TLS handshake, a bad message) and the failed-login register that bans an
// address guessing passwords. Each change is written to the admin log first; only then are the
// lists changed, "firewall.db" saved and the other connections told. The lists, their tests and
// their file live in store/Vesk_Firewall.
#include "server/Vesk_Server.h"

#include <span>

#include "base/Vesk_Utils.h"

// Answers four kinds of request, adding or removing an address on either list, and counts failed
// logins until they turn into a ban. The four edits share one path: refuse what cannot be done,
// describe the change as an admin action, write that action, edit the vector in server.firewall,
// save, notify. A refusal or a failed log write returns before the vector is touched, so memory
// and file stay as they were. The failed-login register changes only its own map and reaches the
// blacklist through the same add function that manual bans use.
static std::string firewall_file_path(const Vesk_Server &server) {
    return server.path + std::string(VESK_FIREWALL_FILE_NAME);
}

// The lists now reflect every action of the admin log.
static void firewall_save_after_change(Vesk_Server &server) {
    // The count is read after the new action has been written, so it includes that action. It has
    // to be set before the save, because it belongs to the same firewall object that is saved with
    // the lists. Calling this before the vector is edited would record a count that the lists do
    // not yet match.
    server.firewall.built_from_admin_log_index_count = vesk_admin_log_get_count(server.admin_log);
    vesk_firewall_save(server.firewall, firewall_file_path(server));
}

// Wraps the caller's single action in a span of length one without copying it, so the action has
// to stay alive for the length of the call.
static bool firewall_write_action(Vesk_Server &server, const Vesk_Admin_Action &action) {
    return vesk_admin_log_write(server.admin_log, std::span<const Vesk_Admin_Action>(&action, 1));
}

Vesk_Command_Error vesk_server_add_whitelist(Vesk_Server &server, const Vesk_Connection &client_connection,
                                             std::string_view ip) {
    if (ip.empty()) return Vesk_Command_Error::IP_CANNOT_WHITELIST;
    bool valid = false, is_ipv4 = false;
    vesk_ip_validate(ip, valid, is_ipv4);
    if (!valid) return Vesk_Command_Error::IP_INVALID;
    std::string_view entry;
    // A duplicate is refused before the action is built, so a repeated request adds neither a
    // second list entry nor a record to the admin log.
    if (vesk_firewall_is_whitelisted(server.firewall, ip, entry)) return Vesk_Command_Error::IP_ALREADY_WHITELISTED;

    Vesk_Admin_Action action = vesk_admin_action(client_connection.user_id, Vesk_Admin_Action_Type::WHITELIST_ADD);
    action.data.whitelist_add.ip = std::string(ip);
    if (!firewall_write_action(server, action)) {
        vesk_connection_log(Vesk_Log_Level::ERROR, client_connection,
                     "Failed to add '%' to IP whitelist, couldn't write to admin log", ip);
        return Vesk_Command_Error::INTERNAL_ERROR;
    }
    // Built only once the log write has succeeded. The entry takes its own copy of the text, since
    // ip is a view into memory the caller owns.
    Vesk_Whitelist_Entry e;
    e.ip = std::string(ip);
    e.ipv4 = vesk_firewall_split_ip(e.ip);
    server.firewall.whitelist.push_back(std::move(e));
    vesk_connection_log(Vesk_Log_Level::INFO, client_connection, "Added '%' to IP whitelist", ip);
    firewall_save_after_change(server);
    vesk_server_send_admin_log_changed_notification(server, client_connection);
    return Vesk_Command_Error::NONE;
}

Vesk_Command_Error vesk_server_add_blacklist(Vesk_Server &server, const Vesk_Connection &client_connection,
                                             std::string_view ip, Vesk_Blacklist_Reason reason) {
    // With the firewall switched off, automatic bans are dropped and still answer NONE, so NONE
    // does not prove that an entry was added. A manual ban passes this test whatever the setting.
    if (reason != Vesk_Blacklist_Reason::MANUALLY_ADDED && !server.config.firewall_enabled)
        return Vesk_Command_Error::NONE;
    // Loopback is refused for manual and automatic bans alike, so failed logins from the server's
    // own machine cannot put it on the blacklist.
    if (ip.empty() || vesk_ip_is_loopback_text(ip)) return Vesk_Command_Error::IP_CANNOT_BLACKLIST;
    bool valid = false, is_ipv4 = false;
    vesk_ip_validate(ip, valid, is_ipv4);
    if (!valid) return Vesk_Command_Error::IP_INVALID;
    Vesk_Time now = vesk_time_get_real_time();
    std::string_view entry;
    if (vesk_firewall_is_blacklisted(server.firewall, ip, entry, now)) return Vesk_Command_Error::IP_ALREADY_BLACKLISTED;

    // Worked out once, from the same clock reading as the duplicate test, and stored in both the
    // action and the list entry, so the log and the list agree on when the ban ends.
    Vesk_Time time_expires = vesk_time_add(now, vesk_get_blacklist_time_for_reason(reason));
    // A ban of a peer that never logged in (failed logins, a broken handshake or frame) is made by
    // nobody, whatever user the peer named.
    Vesk_Admin_Action action =
        vesk_admin_action(vesk_server_get_acting_user_id(client_connection), Vesk_Admin_Action_Type::BLACKLIST_ADD);
    action.data.blacklist_add.ip = std::string(ip);
    action.data.blacklist_add.time_expires = time_expires;
    action.data.blacklist_add.reason = reason;
    if (!firewall_write_action(server, action)) {
        vesk_connection_log(Vesk_Log_Level::ERROR, client_connection,
                     "Failed to add '%' to IP blacklist, couldn't write to admin log", ip);
        return Vesk_Command_Error::INTERNAL_ERROR;
    }
    Vesk_Blacklist_Entry e;
    e.ip = std::string(ip);
    e.ipv4 = vesk_firewall_split_ip(e.ip);
    e.time_expires = time_expires;
    e.reason = reason;
    server.firewall.blacklist.push_back(std::move(e));
    firewall_save_after_change(server);
    vesk_connection_log(Vesk_Log_Level::INFO, client_connection, "Added '%' to IP blacklist (%)", ip,
                 vesk_blacklist_reason_tprint(reason));
    vesk_server_send_admin_log_changed_notification(server, client_connection);
    return Vesk_Command_Error::NONE;
}

Vesk_Command_Error vesk_server_remove_whitelist(Vesk_Server &server, const Vesk_Connection &client_connection,
                                                std::string_view ip) {
    std::vector<Vesk_Whitelist_Entry> &list = server.firewall.whitelist;
    // An empty address means the whole list. The action then goes out without an address filled
    // in, unlike the single removal further down.
    if (ip.empty()) {
        if (list.empty()) return Vesk_Command_Error::WHITELIST_EMPTY;
        Vesk_Admin_Action action = vesk_admin_action(client_connection.user_id, Vesk_Admin_Action_Type::WHITELIST_REMOVE);
        if (!firewall_write_action(server, action)) {
            vesk_connection_log(Vesk_Log_Level::ERROR, client_connection,
                         "Failed to remove all entries from IP whitelist, couldn't write to admin log");
            return Vesk_Command_Error::INTERNAL_ERROR;
        }
        // Swapping with a temporary empties the list and also releases its storage, which clear()
        // would keep.
        std::vector<Vesk_Whitelist_Entry>().swap(list);
        firewall_save_after_change(server);
        vesk_connection_log(Vesk_Log_Level::INFO, client_connection, "Removed all entries from IP whitelist");
        vesk_server_send_admin_log_changed_notification(server, client_connection);
        return Vesk_Command_Error::NONE;
    }
    // Answered before the search, so a loopback address gets this error whether or not the list
    // holds it.
    if (vesk_ip_is_loopback_text(ip)) return Vesk_Command_Error::IP_ALWAYS_WHITELISTED;
    // Compares the text exactly, so an IPv6 address spelled differently from the stored entry is
    // not found.
    size_t index = 0;
    while (index < list.size() && list[index].ip != ip) index++;
    if (index == list.size()) return Vesk_Command_Error::IP_NOT_WHITELISTED;
    Vesk_Admin_Action action = vesk_admin_action(client_connection.user_id, Vesk_Admin_Action_Type::WHITELIST_REMOVE);
    action.data.whitelist_remove.ip = std::string(ip);
    if (!firewall_write_action(server, action)) {
        vesk_connection_log(Vesk_Log_Level::ERROR, client_connection,
                     "Failed to remove '%' from IP whitelist, couldn't write to admin log", ip);
        return Vesk_Command_Error::INTERNAL_ERROR;
    }
    // Fills the gap with the last entry and drops the tail, which avoids shifting the rest but
    // does not keep the order: removing B from A, B, C, D leaves A, D, C. The search above
    // guarantees that the list is not empty here.
    list[index] = std::move(list.back());
    list.pop_back();
    firewall_save_after_change(server);
    vesk_connection_log(Vesk_Log_Level::INFO, client_connection, "Removed '%' from IP whitelist", ip);
    vesk_server_send_admin_log_changed_notification(server, client_connection);
    return Vesk_Command_Error::NONE;
}

Vesk_Command_Error vesk_server_remove_blacklist(Vesk_Server &server, const Vesk_Connection &client_connection,
                                                std::string_view ip) {
    // The same steps as for the whitelist, without a loopback case, as vesk_server_add_blacklist
    // accepts no such address.
    std::vector<Vesk_Blacklist_Entry> &list = server.firewall.blacklist;
    if (ip.empty()) {
        if (list.empty()) return Vesk_Command_Error::BLACKLIST_EMPTY;
        Vesk_Admin_Action action = vesk_admin_action(client_connection.user_id, Vesk_Admin_Action_Type::BLACKLIST_REMOVE);
        if (!firewall_write_action(server, action)) {
            vesk_connection_log(Vesk_Log_Level::ERROR, client_connection,
                         "Failed to remove all entries from IP blacklist, couldn't write to admin log");
            return Vesk_Command_Error::INTERNAL_ERROR;
        }
        std::vector<Vesk_Blacklist_Entry>().swap(list);
        firewall_save_after_change(server);
        vesk_connection_log(Vesk_Log_Level::INFO, client_connection, "Removed all entries from IP blacklist");
        vesk_server_send_admin_log_changed_notification(server, client_connection);
        return Vesk_Command_Error::NONE;
    }
    // The search looks at the address alone and not at time_expires, so an entry still in the list
    // can be removed even if its ban has run out.
    size_t index = 0;
    while (index < list.size() && list[index].ip != ip) index++;
    if (index == list.size()) return Vesk_Command_Error::IP_NOT_BLACKLISTED;
    Vesk_Admin_Action action = vesk_admin_action(client_connection.user_id, Vesk_Admin_Action_Type::BLACKLIST_REMOVE);
    action.data.blacklist_remove.ip = std::string(ip);
    if (!firewall_write_action(server, action)) {
        vesk_connection_log(Vesk_Log_Level::ERROR, client_connection,
                     "Failed to remove '%' from IP blacklist, couldn't write to admin log", ip);
        return Vesk_Command_Error::INTERNAL_ERROR;
    }
    list[index] = std::move(list.back());
    list.pop_back();
    firewall_save_after_change(server);
    vesk_connection_log(Vesk_Log_Level::INFO, client_connection, "Removed '%' from IP blacklist", ip);
    vesk_server_send_admin_log_changed_notification(server, client_connection);
    return Vesk_Command_Error::NONE;
}

// Counts failures per host text. The fifth failure bans, provided no gap between two failures
// outlasts the window.
void vesk_server_register_failed_login(Vesk_Server &server, const Vesk_Connection &client_connection) {
    const std::string &ip = client_connection.socket.host;
    Vesk_Time now = vesk_time_get_real_time();
    auto it = server.firewall.failed_logins.find(ip);
    if (it == server.firewall.failed_logins.end()) {
        it = server.firewall.failed_logins.emplace(ip, Vesk_Failed_Login{ip, {}, 1}).first;
    } else if (vesk_time_less(it->second.time_expires, now)) {
        it->second.num_failed_attempts = 1;  // the window had closed
    } else {
        // The test sees the count before the increment. The first failure stores 1, the second to
        // fourth raise it to 4, and the fifth finds 4 and bans.
        if (it->second.num_failed_attempts++ >= 4) {
            // Erased before the ban is tried, so counting starts again from one even if the ban is
            // refused or the firewall is off. The iterator is invalid from here, hence the return;
            // ip stays usable because it refers to the connection's host and not to the map's key.
            server.firewall.failed_logins.erase(it);
            vesk_server_add_blacklist(server, client_connection, ip, Vesk_Blacklist_Reason::LOGIN_FAILED);
            return;
        }
    }
    // Reached by every failure that does not ban, so each one restarts the 20 minutes: failures at
    // minutes 0, 15 and 30 all count together. It also gives a newly inserted record its first
    // expiry.
    it->second.time_expires = vesk_time_add(now, vesk_time_from_seconds(1200));
}
