// The administration panels' rules that need no window (see the header).
#include "gui/Vesk_Gui_Admin_Rules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Utf8.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"
#include "store/Vesk_Admin_Log.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Firewall.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace_Scan.h"

// =================================================================================================
// Rights
// =================================================================================================

bool vesk_gui_role_can_set(Vesk_User_Role own, Vesk_User_Role target) {
    // Values above INACTIVE are refused together with INACTIVE itself. Without that second test an
    // unexpected high number would reach the comparison below and outrank the ordinary roles.
    if (own == Vesk_User_Role::INACTIVE || (uint8_t)own > (uint8_t)Vesk_User_Role::INACTIVE) return false;
    if (own == Vesk_User_Role::ADMIN) return true;
    // Below ADMIN a role hands out at most its own level, so a MANAGER may give NORMAL or MANAGER
    // but not ADMIN.
    return (uint8_t)target <= (uint8_t)own;
}

// The right to add users is the entry condition, so a NORMAL user is turned away even for a target
// of the same level. After that a MANAGER reaches targets up to MANAGER, while ADMIN skips the
// comparison and reaches every target.
bool vesk_gui_role_can_edit_user(Vesk_User_Role own, Vesk_User_Role target) {
    if (!vesk_gui_role_can_add_users(own)) return false;
    return own == Vesk_User_Role::ADMIN || (uint8_t)own >= (uint8_t)target;
}

// Named roles are tested instead of a range, so a role value added later gets no right here, nor
// in vesk_gui_role_can_edit_user, until it is listed.
bool vesk_gui_role_can_add_users(Vesk_User_Role own) {
    return own == Vesk_User_Role::MANAGER || own == Vesk_User_Role::ADMIN;
}

// =================================================================================================
// Firewall entries and the server port
// =================================================================================================

static bool ipv4_part_is_valid(std::string_view part) {
    if (part == "*") return true;
    // The length limit also bounds the sum below: three digits give at most 999, so `value` cannot
    // overflow. An empty part, as in "1..2.3", fails here.
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return false;
        // Builds the decimal number digit by digit: "256" runs through 2, 25 and 256 and is then
        // refused by the limit. Leading zeros are accepted, so "007" counts as 7.
        value = value * 10 + (c - '0');
    }
    return value <= 255;
}

bool vesk_gui_ip_is_valid(std::string_view ip) {
    if (ip.empty() || (int64_t)ip.size() > VESK_GUI_IP_MAX_BYTES) return false;
    if (ip.find(':') != std::string_view::npos) {
        // inet_pton needs a zero-terminated string, which a string_view does not promise, hence
        // the copy. The parsed address is dropped, as just the success result 1 matters.
        std::string text(ip);
        in6_addr address;
        return inet_pton(AF_INET6, text.c_str(), &address) == 1;
    }
    int64_t parts = 0;
    for (;;) {
        size_t dot = ip.find('.');
        // When no dot is left, `dot` is npos and substr takes the whole rest, so the last part is
        // checked too. After a trailing dot, as in "1.2.3.4.", that rest is empty and the text is
        // refused.
        if (!ipv4_part_is_valid(ip.substr(0, dot))) return false;
        parts++;
        if (dot == std::string_view::npos) break;
        ip.remove_prefix(dot + 1);
    }
    // The loop accepts any number of valid parts, so the count is what rejects "10.0.*" (three)
    // and "1.2.3.4.5" (five).
    return parts == 4;
}

Vesk_Gui_Firewall_Add_Check vesk_gui_firewall_add_check(const Vesk_Firewall &firewall, std::string_view ip,
                                                        bool to_whitelist, std::string_view &covering) {
    // Cleared first so that the EMPTY and INVALID returns do not leave the caller with an entry
    // name from an earlier check.
    covering = {};
    // Must come before the validity test, which refuses an empty text as well and would turn EMPTY
    // into INVALID.
    if (ip.empty()) return Vesk_Gui_Firewall_Add_Check::EMPTY;
    if (!vesk_gui_ip_is_valid(ip)) return Vesk_Gui_Firewall_Add_Check::INVALID;
    bool covered = to_whitelist ? vesk_firewall_is_whitelisted(firewall, ip, covering)
                                : vesk_firewall_is_blacklisted(firewall, ip, covering);
    return covered ? Vesk_Gui_Firewall_Add_Check::COVERED : Vesk_Gui_Firewall_Add_Check::OK;
}

// The text is checked before it is converted: at most five digits keep the number within 99999,
// and the digit test keeps out signs and blanks. That is why the result of from_chars needs no
// check. "80" is well formed but fails the lower limit, while "01024" passes as 1024.
bool vesk_gui_server_port_is_valid(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    if (port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    int value = 0;
    std::from_chars(port.data(), port.data() + port.size(), value);
    return value >= 1024 && value <= 65535;
}

// =================================================================================================
// Stats
// =================================================================================================

void vesk_gui_stats_graph_values(const float (&samples)[VESK_GUI_STATS_SAMPLES], int64_t current_index,
                                 float (&values)[VESK_GUI_STATS_GRAPH_VALUES]) {
    // Every slot gets a value before the range check, so a bad index yields a flat zero line
    // instead of uninitialised floats.
    std::fill(std::begin(values), std::end(values), 0.0f);
    if (current_index < 0 || current_index >= VESK_GUI_STATS_SAMPLES) return;
    // The slot after the unfinished one is the next to be overwritten and so holds the oldest
    // sample. With `current_index` 5 the copy starts at slot 6, wraps from slot 119 to 0 at
    // values[114], and ends with slot 4 in values[118].
    int64_t oldest = current_index + 1 == VESK_GUI_STATS_SAMPLES ? 0 : current_index + 1;
    // Oldest first, the unfinished slot left out.
    for (int64_t i = 0; i < VESK_GUI_STATS_GRAPH_VALUES; i++) values[i] = samples[(oldest + i) % VESK_GUI_STATS_SAMPLES];
}

// Steps one slot back in the ring: 7 gives 6, and 0 wraps to 119. Negative input also gives 119,
// but an index past the ring's end is not caught, so the caller has to keep it in range.
int64_t vesk_gui_stats_latest_index(int64_t current_index) {
    return current_index <= 0 ? VESK_GUI_STATS_SAMPLES - 1 : current_index - 1;
}

std::string_view vesk_gui_ms_tprint(double seconds) {
    char buffer[64];
    double ms = seconds * 1000.0;
    // NaN and infinity would print as words, so they are shown as 0.
    if (!std::isfinite(ms)) ms = 0;
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), ms, std::chars_format::fixed, 2);
    // A number too long for the 64 bytes makes to_chars fail, and the text is then empty. No
    // terminating zero is written, so the length comes from the end pointer.
    std::string_view text(buffer, result.ec == std::errc() ? (size_t)(result.ptr - buffer) : 0);
    if (text.find('.') != std::string_view::npos) {
        while (text.ends_with('0')) text.remove_suffix(1);
        // The point stops the loop above from eating zeros of the whole part: "100.00" shrinks to
        // "100." and then to "100", while "12.50" stays at "12.5".
        if (text.ends_with('.')) text.remove_suffix(1);
    }
    // `text` points into the local buffer, so it must be copied to temporary storage before
    // returning. The caller has to copy it again to keep it longer than that storage lasts.
    return vesk_tcopy(text);
}

// =================================================================================================
// Ignore inspector
// =================================================================================================

static bool filter_selects(Vesk_Gui_Ignore_Filter_Type filter_type, Vesk_Ignore ignore) {
    // The filter type works as a bit mask: IGNORED is 1, NOT_IGNORED is 2, and ALL is 3 and so
    // lets both through. Every state other than NOT_IGNORED falls under the IGNORED bit, including
    // IGNORED_BUT_CHILD_MAY_NOT_BE.
    uint8_t bit = ignore == Vesk_Ignore::NOT_IGNORED ? (uint8_t)Vesk_Gui_Ignore_Filter_Type::NOT_IGNORED
                                                     : (uint8_t)Vesk_Gui_Ignore_Filter_Type::IGNORED;
    return ((uint8_t)filter_type & bit) != 0;
}

// Negative means `a` comes first. The entries hold indexes and not paths, so `data_list` must be
// the list they were built from, in unchanged order.
int64_t vesk_gui_ignore_entry_compare(const Vesk_Gui_Ignore_Filtered_Entry &a, const Vesk_Gui_Ignore_Filtered_Entry &b,
                                      std::span<const Vesk_Ignore_Data> data_list) {
    if (a.num_words_match != b.num_words_match) return a.num_words_match > b.num_words_match ? -1 : 1;
    std::string_view pa = data_list[(size_t)a.index].relative_path_norm;
    std::string_view pb = data_list[(size_t)b.index].relative_path_norm;
    int c = pa.compare(pb);  // char_traits<char> compares as unsigned bytes
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool vesk_gui_ignore_filter(std::span<const Vesk_Ignore_Data> data_list, std::string_view filter_text,
                            Vesk_Gui_Ignore_Filter_Type filter_type, std::vector<Vesk_Gui_Ignore_Filtered_Entry> &rows) {
    size_t first = filter_text.find_first_not_of(" \t\r\n");
    filter_text = first == std::string_view::npos ? std::string_view{} : filter_text.substr(first);
    // With nothing but blanks the text is already empty here; find_last_not_of then returns npos,
    // and npos + 1 wraps to 0, which keeps it empty.
    filter_text = filter_text.substr(0, filter_text.find_last_not_of(" \t\r\n") + 1);
    // The words collected below are views into this string, so it must stay alive and unchanged
    // until the matching is done. The paths are not lowered here; the search relies on the form
    // `relative_path_norm` already has.
    std::string lowered = utf8_to_lower_unique(filter_text, std::allocator<char>());
    bool is_filtering = !lowered.empty() || filter_type != Vesk_Gui_Ignore_Filter_Type::ALL;

    // Two blanks in a row make an empty word, which matches nothing.
    std::vector<std::string_view> words;
    // An empty filter adds no word at all; otherwise the loop ends through the break after the
    // last word. Only the space separates words, so a tab inside the text stays part of its word.
    for (std::string_view rest = lowered; !lowered.empty();) {
        size_t blank = rest.find(' ');
        words.push_back(rest.substr(0, blank));
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank + 1);
    }
    rows.clear();
    // The rows are empty in this case too, so the caller has to look at the result: false means
    // "show the whole list", true with no rows means "nothing matched".
    if (!is_filtering) return false;
    for (size_t i = 0; i < data_list.size(); i++) {
        if (!filter_selects(filter_type, data_list[i].ignore)) continue;
        int64_t matched = 0;
        for (std::string_view word : words)
            if (!word.empty() && data_list[i].relative_path_norm.find(word) != std::string_view::npos) matched++;
        // One matching word is enough to keep a row. For "src gui" the path "src/gui/a.cpp" counts
        // 2 and "src/b.cpp" counts 1, so both stay and the first is listed higher. A word typed
        // twice counts twice.
        if (!words.empty() && matched == 0) continue;
        rows.push_back({(int64_t)i, matched});
    }
    // Without words every count is 0 and sorting would merely reorder by path, so the order of
    // `data_list` is kept.
    if (!words.empty())
        std::stable_sort(rows.begin(), rows.end(), [&](const auto &a, const auto &b) {
            return vesk_gui_ignore_entry_compare(a, b, data_list) < 0;
        });
    return true;
}

// Walks the rules in order with a running ignored state that starts as false, and writes a
// numbered line for each rule that changes it. A path no rule touches gives an empty text. The
// order of `rules` decides the outcome, so it must not be sorted for display before this call.
std::string vesk_gui_ignore_trace(std::span<const Vesk_Path_Match_Entry> rules, std::string_view relative_path_norm) {
    std::string text;
    bool is_ignored = false;
    int64_t n = 1;
    for (const Vesk_Path_Match_Entry &rule : rules) {
        // A plain rule can act only while the path is not ignored, and an exception only while it
        // is. Anything else would not change the state, so it is skipped before the path match is
        // made.
        if (rule.is_exception != is_ignored) continue;
        Vesk_Path_Match_Result match = vesk_relative_path_norm_is_match(rule, relative_path_norm);
        if (match == Vesk_Path_Match_Result::DOESNT_MATCH) continue;
        // A rule that may merely match children leaves the state as it is and gets no line or
        // number. The other matches flip the state, which the test above has made the right
        // direction for this kind of rule.
        bool wants_ignored = match == Vesk_Path_Match_Result::MAY_MATCH_CHILDREN ? is_ignored : !is_ignored;
        bool counts = match != Vesk_Path_Match_Result::MAY_MATCH_CHILDREN;
        // An exact match of a plain rule is final, so later exceptions are not replayed. An exact
        // match of an exception does not end the walk, because there `wants_ignored` is false.
        if (wants_ignored && match == Vesk_Path_Match_Result::MATCHES_EXACTLY) {
            vesk_print_append(text, "%. Added by: %\nFound exact match, does not continue processing\n", n, rule.line);
            break;
        }
        if (wants_ignored) {
            is_ignored = true;
            if (counts) vesk_print_append(text, "%. Added by: %\n", n++, rule.line);
        } else {
            is_ignored = false;
            if (counts) vesk_print_append(text, "%. Removed by: %\n", n++, rule.line);
        }
    }
    return text;
}

std::string vesk_gui_ignore_tooltip(std::span<const Vesk_Path_Match_Entry> rules, const Vesk_Ignore_Data &entry) {
    std::string_view path = entry.relative_path_norm;
    switch (entry.ignore) {
    case Vesk_Ignore::IGNORED:
        // For these two folders the answer is fixed and no rule explains it, so the trace is left
        // out.
        if (path == ".vesk/" || path == ".vesk_server/") return vesk_print("% is always ignored", path);
        return vesk_print("Ignored\n%", vesk_gui_ignore_trace(rules, path));
    case Vesk_Ignore::IGNORED_BUT_CHILD_MAY_NOT_BE:
        return vesk_print("Ignored (but a child could make it not ignored)\n%", vesk_gui_ignore_trace(rules, path));
    default: return vesk_print("Not Ignored\n%", vesk_gui_ignore_trace(rules, path));
    }
}

// =================================================================================================
// Admin log texts
// =================================================================================================

std::string_view imgui_color_tprint(uint32_t color_) {
    // Swaps the byte order so that red leads: 0xFF332211 becomes 0x112233FF and prints as
    // "#112233ff".
    uint32_t reversed = ((color_ & 0xFFu) << 24) | ((color_ & 0xFF00u) << 8) | ((color_ >> 8) & 0xFF00u) | (color_ >> 24);
    char digits[9] = {};
    static const char hex[] = "0123456789abcdef";
    // Takes four bits at a time from the top, with shifts from 28 down to 0, so leading zeros are
    // kept and the text has eight digits for every colour.
    for (int i = 0; i < 8; i++) digits[i] = hex[(reversed >> (28 - 4 * i)) & 0xF];
    return vesk_tprint("#%", std::string_view(digits, 8));
}

// User ids count from 1 and double as positions in the replica, so id 1 is users[0]. Id 0 and ids
// beyond the replica give null, which callers must handle. The pointer goes stale when the vector
// reallocates.
static const Vesk_User *replica_user(const Vesk_User_Db &user_db, uint32_t user_id) {
    if (user_id == 0 || user_id > user_db.users.size()) return nullptr;
    return &user_db.users[user_id - 1];
}

// Falls back to the email for a user without a username. The result is a view into `data` and must
// not outlive it.
static std::string_view user_display_name(const Vesk_User_Data &data) {
    return data.username.empty() ? std::string_view(data.email) : std::string_view(data.username);
}

// The display name of a replica user, else "[user:%]", "[user:unkown]" for 0.
static std::string user_text(const Vesk_User_Db &user_db, uint32_t user_id) {
    if (const Vesk_User *user = replica_user(user_db, user_id)) return std::string(user_display_name(user->data));
    if (user_id == 0) return "[user:unkown]";
    return vesk_print("[user:%]", user_id);
}

// Uses the same id scheme as replica_user: id 1 is projects[0], and 0 or an id past the end gives
// null.
static const Vesk_Project *replica_project(const Vesk_Project_Db &project_db, uint32_t project_id) {
    if (project_id == 0 || project_id > project_db.projects.size()) return nullptr;
    return &project_db.projects[project_id - 1];
}

static std::string project_text(const Vesk_Project_Db &project_db, uint32_t project_id) {
    if (const Vesk_Project *project = replica_project(project_db, project_id)) return project->data.name;
    return vesk_print("[proj:%]", project_id);
}

static std::string_view project_state_text(Vesk_Project_State state) {
    switch (state) {
    case Vesk_Project_State::ACTIVE: return "Active";
    case Vesk_Project_State::INACTIVE: return "Inactive";
    case Vesk_Project_State::DELETED: return "Deleted";
    }
    // Reached by a value outside the enum, since the switch has no default.
    return "Unknown";
}

static std::string_view branch_state_text(Vesk_Branch_State state) {
    // The cast relies on both enums giving the same number to the same state. A branch state
    // without a project counterpart would come out as "Unknown" or under a wrong name.
    return project_state_text((Vesk_Project_State)state);
}

// Prefers the replica's name over the one recorded in the action, so old rows show a renamed user
// under the present name. The recorded data serves when the replica lacks the id.
static std::string user_summary(const Vesk_User_Db &user_db, const Vesk_User_Data &data, std::string_view what) {
    if (const Vesk_User *user = replica_user(user_db, data.id))
        return vesk_print("User %: % [%]", what, user_display_name(user->data), data.id);
    return vesk_print("User %: % [%]", what, user_display_name(data), data.id);
}

static std::string project_summary(const Vesk_Project_Db &project_db, const Vesk_Project_Data &data, std::string_view what) {
    const Vesk_Project *project = replica_project(project_db, data.id);
    return vesk_print("Project %: % [%]", what, project ? project->data.name : data.name, data.id);
}

static std::string branch_summary(const Vesk_Project_Db &project_db, const Vesk_Project_Branch_Data &data,
                                  std::string_view what) {
    std::string_view name = data.branch_data.name;
    if (const Vesk_Project *project = replica_project(project_db, data.project_id)) {
        uint32_t id = data.branch_data.id;
        // Branch ids are positions within their own project, again from 1, so the project has to
        // be found before the branch can be. If either lookup fails, the name recorded in the
        // action stays.
        if (id != 0 && id <= project->branch_db.branches.size()) name = project->branch_db.branches[id - 1].data.name;
    }
    return vesk_print("Branch %: % [%] (Project % [%])", what, name, data.branch_data.id,
                      project_text(project_db, data.project_id), data.project_id);
}

// The performer comes first, then `action.type` picks the one member of `data` that is read. A
// type without a case leaves just the performer and a space.
std::string vesk_gui_admin_action_summary(const Vesk_User_Db &user_db, const Vesk_Project_Db &project_db,
                                          const Vesk_Admin_Action &action) {
    std::string text = user_text(user_db, action.user_id) + " ";
    const Vesk_Admin_Action_Data &d = action.data;
    switch (action.type) {
    case Vesk_Admin_Action_Type::USER_ADD: text += user_summary(user_db, d.user_add, "Added"); break;
    case Vesk_Admin_Action_Type::USER_EDIT: text += user_summary(user_db, d.user_edit, "Edited"); break;
    case Vesk_Admin_Action_Type::USER_RESET_PASSWORD:
        // A known user gets the id in brackets after the name. The fallback from user_text has its
        // own bracketed form, so the id is not added a second time.
        if (const Vesk_User *user = replica_user(user_db, d.user_reset_password))
            vesk_print_append(text, "User Password Reset: % [%]", user_display_name(user->data), d.user_reset_password);
        else vesk_print_append(text, "User Password Reset: %", user_text(user_db, d.user_reset_password));
        break;
    case Vesk_Admin_Action_Type::PROJECT_ADD: text += project_summary(project_db, d.project_add, "Added"); break;
    case Vesk_Admin_Action_Type::PROJECT_EDIT: text += project_summary(project_db, d.project_edit, "Edited"); break;
    case Vesk_Admin_Action_Type::BRANCH_ADD: text += branch_summary(project_db, d.branch_add, "Added"); break;
    case Vesk_Admin_Action_Type::BRANCH_EDIT: text += branch_summary(project_db, d.branch_edit, "Edited"); break;
    case Vesk_Admin_Action_Type::TAG_ADD:
        vesk_print_append(text, "Tag Added: % to % (Project % [%])", d.tag_add.tag_name,
                          vesk_cl_id_tprint(d.tag_add.cl_id_has_tag), project_text(project_db, d.tag_add.project_id),
                          d.tag_add.project_id);
        break;
    case Vesk_Admin_Action_Type::TAG_REMOVE:
        vesk_print_append(text, "Tag Removed: % (Project % [%])", d.tag_remove.tag_name,
                          project_text(project_db, d.tag_remove.project_id), d.tag_remove.project_id);
        break;
    case Vesk_Admin_Action_Type::CL_EDITED:
        vesk_print_append(text, "Edited changelist: % (Project % [%])", vesk_cl_id_tprint(d.cl_edited.cl_id),
                          project_text(project_db, d.cl_edited.project_id), d.cl_edited.project_id);
        break;
    case Vesk_Admin_Action_Type::WHITELIST_ADD: vesk_print_append(text, "Added to whitelist: %", d.whitelist_add.ip); break;
    case Vesk_Admin_Action_Type::WHITELIST_REMOVE:
        // A removal recorded without an ip is worded as clearing the whole list; the blacklist
        // case below does the same.
        vesk_print_append(text, "Removed from whitelist: %",
                          d.whitelist_remove.ip.empty() ? std::string_view("all entries") : d.whitelist_remove.ip);
        break;
    case Vesk_Admin_Action_Type::BLACKLIST_ADD:
        vesk_print_append(text, "Added to blacklist: % (reason: %, expiration: %)", d.blacklist_add.ip,
                          vesk_blacklist_reason_tprint(d.blacklist_add.reason), vesk_date_tprint(d.blacklist_add.time_expires));
        break;
    case Vesk_Admin_Action_Type::BLACKLIST_REMOVE:
        vesk_print_append(text, "Removed from blacklist: %",
                          d.blacklist_remove.ip.empty() ? std::string_view("all entries") : d.blacklist_remove.ip);
        break;
    }
    return text;
}

// Searches backwards from the selected action and returns the nearest related one, so `actions`
// must run from oldest to newest. If one user is edited at 2, 5 and 9, index 9 gives 5. Index 0
// has nothing before it and gives -1.
int64_t vesk_gui_admin_action_find_previous(std::span<const Vesk_Admin_Action> actions, int64_t index) {
    if (index < 0 || index >= (int64_t)actions.size()) return -1;
    const Vesk_Admin_Action &selected = actions[(size_t)index];
    using T = Vesk_Admin_Action_Type;
    for (int64_t i = index - 1; i >= 0; i--) {
        const Vesk_Admin_Action &a = actions[(size_t)i];
        switch (selected.type) {
        case T::USER_EDIT:
            if (a.type == T::USER_ADD && a.data.user_add.id == selected.data.user_edit.id) return i;
            if (a.type == T::USER_EDIT && a.data.user_edit.id == selected.data.user_edit.id) return i;
            break;
        case T::PROJECT_EDIT:
            if (a.type == T::PROJECT_ADD && a.data.project_add.id == selected.data.project_edit.id) return i;
            if (a.type == T::PROJECT_EDIT && a.data.project_edit.id == selected.data.project_edit.id) return i;
            break;
        case T::BRANCH_EDIT: {
            const Vesk_Project_Branch_Data &s = selected.data.branch_edit;
            const Vesk_Project_Branch_Data *other = a.type == T::BRANCH_ADD    ? &a.data.branch_add
                                                    : a.type == T::BRANCH_EDIT ? &a.data.branch_edit
                                                                               : nullptr;
            // The project id must match as well, because branch ids repeat from project to
            // project.
            if (other && other->project_id == s.project_id && other->branch_data.id == s.branch_data.id) return i;
            break;
        }
        case T::TAG_REMOVE:
            // A removal carries no changelist, so the detail text takes it from the latest earlier
            // TAG_ADD of the same name in the same project.
            if (a.type == T::TAG_ADD && a.data.tag_add.project_id == selected.data.tag_remove.project_id &&
                a.data.tag_add.tag_name == selected.data.tag_remove.tag_name)
                return i;
            break;
        // Other types have nothing to compare with, so the search stops at its first step instead
        // of walking the whole log.
        default: return -1;
        }
    }
    return -1;
}

// `format` needs two "%" places, the old value first. Equal values add nothing, so an edit that
// changed none of the compared fields shows the diff header with no lines below it.
static void diff_line(std::string &sb, std::string_view format, std::string_view before, std::string_view after) {
    if (before != after) vesk_print_append(sb, format, before, after);
}

static void write_user_data(std::string &sb, const Vesk_User_Data &data) {
    vesk_print_append(sb, "User Data\nId: %\nEmail: %\nUsername: %\nRole: %\n", data.id, data.email, data.username,
                      vesk_user_role_tprint(data.role));
}

static void write_branch_data(std::string &sb, const Vesk_User_Db &user_db, const Vesk_Branch_Data &data) {
    vesk_print_append(sb, "Branch Data\nId: %\nOwner: %\nName: %\n", data.id, user_text(user_db, data.owner_id), data.name);
    // Changelist id 0 stands for a branch without a root.
    if (data.root_cl_id == 0) sb += "Root: None\n";
    else vesk_print_append(sb, "Root: %\n", data.root_cl_id);
    vesk_print_append(sb, "Color: %\nState: %\n", imgui_color_tprint(data.color), branch_state_text(data.state));
}

static constexpr std::string_view DIFF_HEADER = "\n---- Diff ----\n\n";

// Appends to `sb` without clearing it, so the caller starts with an empty string for a fresh text.
// `previous` should be what vesk_gui_admin_action_find_previous found for this action.
void vesk_gui_write_admin_action_full_log(const Vesk_User_Db &user_db, const Vesk_Admin_Action &action,
                                          const Vesk_Admin_Action *previous, std::string &sb) {
    using T = Vesk_Admin_Action_Type;
    const Vesk_Admin_Action_Data &d = action.data;
    switch (action.type) {
    case T::USER_ADD: write_user_data(sb, d.user_add); break;
    case T::USER_EDIT: {
        write_user_data(sb, d.user_edit);
        if (!previous) break;
        // The earlier action is taken to be a USER_EDIT whenever it is not a USER_ADD, with no
        // further check. Another type passed as `previous` would have the wrong member read; the
        // project and branch cases depend on the same rule.
        const Vesk_User_Data &p = previous->type == T::USER_ADD ? previous->data.user_add : previous->data.user_edit;
        sb += DIFF_HEADER;
        diff_line(sb, "Email: % => %\n", p.email, d.user_edit.email);
        diff_line(sb, "Username: % => %\n", p.username, d.user_edit.username);
        diff_line(sb, "Role: % => %\n", vesk_user_role_tprint(p.role), vesk_user_role_tprint(d.user_edit.role));
        break;
    }
    case T::USER_RESET_PASSWORD: sb += "No extra information"; break;
    case T::PROJECT_ADD:
    case T::PROJECT_EDIT: {
        const Vesk_Project_Data &data = action.type == T::PROJECT_ADD ? d.project_add : d.project_edit;
        vesk_print_append(sb, "Project Data\nId: %\nName: %\nState: %\n", data.id, data.name, project_state_text(data.state));
        // An added project has no earlier state, so `previous` is disregarded for it even when
        // given.
        if (action.type != T::PROJECT_EDIT || !previous) break;
        const Vesk_Project_Data &p = previous->type == T::PROJECT_ADD ? previous->data.project_add : previous->data.project_edit;
        sb += DIFF_HEADER;
        diff_line(sb, "Name: % -> %\n", p.name, data.name);
        diff_line(sb, "State: % -> %\n", project_state_text(p.state), project_state_text(data.state));
        break;
    }
    case T::BRANCH_ADD:
    case T::BRANCH_EDIT: {
        const Vesk_Branch_Data &data = action.type == T::BRANCH_ADD ? d.branch_add.branch_data : d.branch_edit.branch_data;
        write_branch_data(sb, user_db, data);
        if (action.type != T::BRANCH_EDIT || !previous) break;
        const Vesk_Branch_Data &p = previous->type == T::BRANCH_ADD ? previous->data.branch_add.branch_data
                                                                    : previous->data.branch_edit.branch_data;
        sb += DIFF_HEADER;
        diff_line(sb, "Owner: % -> %\n", user_text(user_db, p.owner_id), user_text(user_db, data.owner_id));
        diff_line(sb, "Name: % -> %\n", p.name, data.name);
        diff_line(sb, "Color: % -> %\n", imgui_color_tprint(p.color), imgui_color_tprint(data.color));
        diff_line(sb, "State: % -> %\n", branch_state_text(p.state), branch_state_text(data.state));
        break;
    }
    case T::TAG_ADD:
        vesk_print_append(sb, "Added Tag\nProject: %\nChangelist: %\nTag Name: %\n", d.tag_add.project_id,
                          vesk_cl_id_tprint(d.tag_add.cl_id_has_tag), d.tag_add.tag_name);
        // A nonzero id means the tag already sat on another changelist and was moved from there.
        if (d.tag_add.cl_id_lost_tag != 0)
            vesk_print_append(sb, "\nWas moved from changelist %\n", vesk_cl_id_tprint(d.tag_add.cl_id_lost_tag));
        break;
    case T::TAG_REMOVE:
        vesk_print_append(sb, "Removed Tag\nProject: %\nTag Name: %\n", d.tag_remove.project_id, d.tag_remove.tag_name);
        // Here the type is checked first, because the line can be written only from the changelist
        // a TAG_ADD recorded.
        if (previous && previous->type == T::TAG_ADD)
            vesk_print_append(sb, "\nWas removed from changelist %\n", vesk_cl_id_tprint(previous->data.tag_add.cl_id_has_tag));
        break;
    default: break;
    }
}
