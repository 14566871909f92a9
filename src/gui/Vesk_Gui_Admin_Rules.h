// The rules of the administration and inspection panels that need no window: who may set or edit
// which role, the firewall's "Add" check and the address forms it takes, the server port text,
// the Stats panel's ring order and number texts, the ignore inspector's filter and rule trace, and
// the admin log's row and detail texts. The panels (Vesk_Gui_Users_Window.cpp, ...) draw with these;
// the unit tests call them directly.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/Vesk_User.h"
#include "wire/Vesk_Command_Enums.h"
#include "workspace/Vesk_Path_Rules.h"

struct Vesk_Admin_Action;
struct Vesk_Firewall;
struct Vesk_Ignore_Data;
struct Vesk_Project_Db;
struct Vesk_User_Db;

// =================================================================================================
// Rights
// =================================================================================================
// An INACTIVE own role has no rights at all here (the server refuses such a user anyway); roles
// otherwise compare by value, NORMAL < MANAGER < ADMIN.

// The own role may give `target` to a user (the role combo).
bool vesk_gui_role_can_set(Vesk_User_Role own, Vesk_User_Role target);
// The own role may edit, or reset the password of, a user holding `target`.
bool vesk_gui_role_can_edit_user(Vesk_User_Role own, Vesk_User_Role target);
// The own role may add users.
bool vesk_gui_role_can_add_users(Vesk_User_Role own);

// =================================================================================================
// Firewall entries and the server port
// =================================================================================================

constexpr int64_t VESK_GUI_IP_MAX_BYTES = 45;

// An entry text the firewall takes: IPv4 as four '.'-separated parts, each "*" or a decimal 0-255
// of one to three digits; IPv6 as `inet_pton` reads it; at most 45 bytes.
bool vesk_gui_ip_is_valid(std::string_view ip);

enum class Vesk_Gui_Firewall_Add_Check : uint8_t { EMPTY = 0, INVALID = 1, COVERED = 2, OK = 3 };
// Whether "Add" may send `ip` to the whitelist (or the blacklist); `covering` names the entry that
// covers it already (for the whitelist also the loopback texts, always whitelisted).
Vesk_Gui_Firewall_Add_Check vesk_gui_firewall_add_check(const Vesk_Firewall &firewall, std::string_view ip,
                                                        bool to_whitelist, std::string_view &covering);

// The configuration's port text: 1 to 5 digits, 1024 to 65535. Empty is invalid here.
bool vesk_gui_server_port_is_valid(std::string_view port);

// =================================================================================================
// Stats
// =================================================================================================

constexpr int64_t VESK_GUI_STATS_SAMPLES = 120;
constexpr int64_t VESK_GUI_STATS_GRAPH_VALUES = VESK_GUI_STATS_SAMPLES - 1;

// The 119 completed samples of a ring, oldest first; the slot `current_index` is the unfinished one.
void vesk_gui_stats_graph_values(const float (&samples)[VESK_GUI_STATS_SAMPLES], int64_t current_index,
                                 float (&values)[VESK_GUI_STATS_GRAPH_VALUES]);
// The newest completed slot.
int64_t vesk_gui_stats_latest_index(int64_t current_index);
// Milliseconds of `seconds` with two decimals, trailing zeros (and then the point) dropped.
std::string_view vesk_gui_ms_tprint(double seconds);

// =================================================================================================
// Ignore inspector
// =================================================================================================

enum class Vesk_Gui_Ignore_Filter_Type : uint8_t { IGNORED = 1, NOT_IGNORED = 2, ALL = 3 };

struct Vesk_Gui_Ignore_Filtered_Entry {
    int64_t index = 0;
    int64_t num_words_match = 0;
};

// Rows with more matched words first, then by path bytes.
int64_t vesk_gui_ignore_entry_compare(const Vesk_Gui_Ignore_Filtered_Entry &a, const Vesk_Gui_Ignore_Filtered_Entry &b,
                                      std::span<const Vesk_Ignore_Data> data_list);
// Rebuilds the filtered rows of `data_list` for the filter text and choice; returns `is_filtering`.
bool vesk_gui_ignore_filter(std::span<const Vesk_Ignore_Data> data_list, std::string_view filter_text,
                            Vesk_Gui_Ignore_Filter_Type filter_type, std::vector<Vesk_Gui_Ignore_Filtered_Entry> &rows);
// The rules' replay on one path: which lines added it to or removed it from the ignored set.
std::string vesk_gui_ignore_trace(std::span<const Vesk_Path_Match_Entry> rules, std::string_view relative_path_norm);
// The row's tooltip from its recorded answer and the trace.
std::string vesk_gui_ignore_tooltip(std::span<const Vesk_Path_Match_Entry> rules, const Vesk_Ignore_Data &entry);

// =================================================================================================
// Admin log texts
// =================================================================================================

// "#rrggbbaa" of a colour packed with red in the lowest byte.
std::string_view imgui_color_tprint(uint32_t color_);
// The earlier action the detail of action `index` compares with; -1 when none.
int64_t vesk_gui_admin_action_find_previous(std::span<const Vesk_Admin_Action> actions, int64_t index);
// The row's text after the time: the performer and the summary.
std::string vesk_gui_admin_action_summary(const Vesk_User_Db &user_db, const Vesk_Project_Db &project_db,
                                          const Vesk_Admin_Action &action);
// Appends the detail text of an action (with `previous` the earlier related action, or null).
void vesk_gui_write_admin_action_full_log(const Vesk_User_Db &user_db, const Vesk_Admin_Action &action,
                                          const Vesk_Admin_Action *previous, std::string &sb);
