// The administration panels' rules that need no window: rights by own and target role, the
// firewall "Add" check and the address forms it takes, the server port's edges, the Stats panel's
// ring order and millisecond text, the ignore inspector's filter and rule trace, and the admin log's
// row and detail texts for every action kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"
#include "gui/Vesk_Gui_Admin_Rules.h"
#include "store/Vesk_Admin_Log.h"
#include "store/Vesk_Firewall.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"
#include "workspace/Vesk_Path_Rules.h"
#include "workspace/Vesk_Workspace_Scan.h"

namespace {

using R = Vesk_User_Role;

// =================================================================================================
// Rights
// =================================================================================================

TEST(Gui_Admin_Rules, RoleRightsTable) {
    struct Case {
        R own, target;
        bool can_set, can_edit;
    };
    // The first sixteen rows cover each pairing of the four named roles, so a changed rule shows
    // up in some row. The two expected values differ in one row alone, Normal on Normal: setting
    // the role is allowed while editing the record is not, so neither function can stand in for
    // the other.
    const Case cases[] = {
        // An Admin sets and edits every role.
        {R::ADMIN, R::NORMAL, true, true},   {R::ADMIN, R::MANAGER, true, true},
        {R::ADMIN, R::ADMIN, true, true},    {R::ADMIN, R::INACTIVE, true, true},
        // A Manager up to its own role.
        {R::MANAGER, R::NORMAL, true, true}, {R::MANAGER, R::MANAGER, true, true},
        {R::MANAGER, R::ADMIN, false, false}, {R::MANAGER, R::INACTIVE, false, false},
        // A Normal user only gives Normal and edits nobody, its own record included.
        {R::NORMAL, R::NORMAL, true, false}, {R::NORMAL, R::MANAGER, false, false},
        {R::NORMAL, R::ADMIN, false, false}, {R::NORMAL, R::INACTIVE, false, false},
        // An inactive own role has no right at all, although its value is the highest.
        {R::INACTIVE, R::NORMAL, false, false}, {R::INACTIVE, R::MANAGER, false, false},
        {R::INACTIVE, R::ADMIN, false, false},  {R::INACTIVE, R::INACTIVE, false, false},
        // A role value no build knows gives nothing either.
        {(R)9, R::NORMAL, false, false},
    };
    for (const Case &c : cases) {
        // Both checks below are shared by every row, so the trace is what tells which pair of
        // roles failed. The roles are cast to numbers, which also prints the unnamed value 9.
        SCOPED_TRACE(testing::Message() << "own " << (int)c.own << " target " << (int)c.target);
        EXPECT_EQ(vesk_gui_role_can_set(c.own, c.target), c.can_set);
        EXPECT_EQ(vesk_gui_role_can_edit_user(c.own, c.target), c.can_edit);
    }
    // Adding users depends on the own role alone. A Normal user may set Normal on a target, as the
    // table shows, and still may not add anyone.
    EXPECT_TRUE(vesk_gui_role_can_add_users(R::ADMIN));
    EXPECT_TRUE(vesk_gui_role_can_add_users(R::MANAGER));
    EXPECT_FALSE(vesk_gui_role_can_add_users(R::NORMAL));
    EXPECT_FALSE(vesk_gui_role_can_add_users(R::INACTIVE));
}

// =================================================================================================
// Firewall and port
// =================================================================================================

TEST(Gui_Admin_Rules, AddressForms) {
    struct Case {
        std::string ip;
        bool valid;
    };
    const Case cases[] = {
        {"192.168.1.1", true},      {"10.10.10.*", true},       {"*.*.*.*", true},         {"0.0.0.0", true},
        {"255.255.255.255", true},  {"999.1.1.1", false},       {"256.1.1.1", false},      {"1.2.3", false},
        {"1.2.3.4.5", false},       {"1.2..4", false},          {"1.2.3.0004", false},     {"1.2.3.-1", false},
        {"a.b.c.d", false},         {"1.2.3.4 ", false},        {"", false},               {"10.0.0.1*", false},
        {"::1", true},              {"2001:0db8:85a3:08d3:1319:8a2e:0370:7344", true}, {"fe80::1", true},
        {"2001:db8::g", false},     {":::", false},             {"1:2:3:4:5:6:7:8:9", false},
        // Longer than 45 bytes is refused whatever it holds.
        {"0000:0000:0000:0000:0000:ffff:192.168.100.200x", false},
    };
    for (const Case &c : cases) EXPECT_EQ(vesk_gui_ip_is_valid(c.ip), c.valid) << c.ip;
}

TEST(Gui_Admin_Rules, FirewallAddCheck) {
    Vesk_Firewall firewall;
    Vesk_Whitelist_Entry white;
    white.ip = "192.168.1.*";
    // An entry carries its address twice, as text and split into parts. Both are filled from the
    // same string here so that they agree; the text is what the check is expected to hand back as
    // the covering entry.
    white.ipv4 = vesk_firewall_split_ip(white.ip);
    firewall.whitelist.push_back(white);
    Vesk_Blacklist_Entry black;
    black.ip = "10.10.10.*";
    black.ipv4 = vesk_firewall_split_ip(black.ip);
    black.reason = Vesk_Blacklist_Reason::MANUALLY_ADDED;
    // The expiry lies an hour ahead of the current time, so the entry is still in force when the
    // cases run.
    black.time_expires = vesk_time_add(vesk_time_get_real_time(), vesk_time_from_seconds(3600));
    firewall.blacklist.push_back(black);

    using C = Vesk_Gui_Firewall_Add_Check;
    struct Case {
        std::string ip;
        bool to_whitelist;
        C expected;
        std::string covering;
    };
    const Case cases[] = {
        {"", true, C::EMPTY, ""},
        {"999.1.1.1", true, C::INVALID, ""},
        {"999.1.1.1", false, C::INVALID, ""},
        {"192.168.1.7", true, C::COVERED, "192.168.1.*"},
        {"192.168.2.7", true, C::OK, ""},
        // The loopback texts are always whitelisted, and name themselves.
        {"127.0.0.1", true, C::COVERED, "127.0.0.1"},
        {"::1", true, C::COVERED, "::1"},
        {"127.0.0.2", true, C::OK, ""},
        {"127.0.0.1", false, C::OK, ""},
        {"10.10.10.5", false, C::COVERED, "10.10.10.*"},
        {"10.10.11.5", false, C::OK, ""},
        {"10.10.10.5", true, C::OK, ""},
    };
    for (const Case &c : cases) {
        // Declared anew for each row, so a covering text from an earlier row cannot leak into one
        // that expects none.
        std::string_view covering;
        EXPECT_EQ(vesk_gui_firewall_add_check(firewall, c.ip, c.to_whitelist, covering), c.expected) << c.ip;
        EXPECT_EQ(covering, c.covering) << c.ip;
    }
}

TEST(Gui_Admin_Rules, ServerPortEdges) {
    // The accepted range is 1024 to 65535 with both ends included, and each end is tested with its
    // outer neighbour. A leading zero does not matter as long as the number fits, so 01024 counts
    // as 1024, while a sign or a trailing letter refuses the text.
    const std::pair<const char *, bool> cases[] = {
        {"1023", false}, {"1024", true}, {"9000", true}, {"65535", true}, {"65536", false}, {"99999", false},
        {"", false},     {"0", false},   {"01024", true}, {"9000a", false}, {"-1024", false}, {"123456", false},
    };
    for (auto [port, valid] : cases) EXPECT_EQ(vesk_gui_server_port_is_valid(port), valid) << port;
}

// =================================================================================================
// Stats
// =================================================================================================

TEST(Gui_Admin_Rules, StatsRingOrder) {
    float samples[VESK_GUI_STATS_SAMPLES];
    // Each slot holds its own index, so a value that comes back names the slot it was read from.
    // Whole numbers this small are exact in a float, which makes the plain equality checks below
    // reliable.
    for (int64_t i = 0; i < VESK_GUI_STATS_SAMPLES; i++) samples[i] = (float)i;
    struct Case {
        // Here current is the slot still being filled, first and last are the slots expected at
        // the two ends of the graph, and latest is the newest finished slot.
        int64_t current, first, last, latest;
    };
    // The unfinished slot is left out; the values run oldest first.
    const Case cases[] = {{0, 1, 119, 119}, {119, 0, 118, 118}, {5, 6, 4, 4}, {60, 61, 59, 59}};
    // The graph starts one slot after the current one and wraps round to the slot before it. With
    // current 5 it runs 6 to 119 and then 0 to 4, so the first value is 6 and the last is 4.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.current);
        float values[VESK_GUI_STATS_GRAPH_VALUES];
        vesk_gui_stats_graph_values(samples, c.current, values);
        EXPECT_EQ(values[0], (float)c.first);
        EXPECT_EQ(values[VESK_GUI_STATS_GRAPH_VALUES - 1], (float)c.last);
        // The two ends alone would not notice the unfinished slot somewhere in the middle. As each
        // value is its slot's index, finding the current index anywhere means that slot was drawn.
        for (float v : values) EXPECT_NE(v, (float)c.current);
        // The newest finished slot is the one before the current, and it has to wrap as well:
        // current 0 gives 119 and not -1.
        EXPECT_EQ(vesk_gui_stats_latest_index(c.current), c.latest);
    }
    // A slot index out of range draws flat graphs instead of reading outside the ring.
    float values[VESK_GUI_STATS_GRAPH_VALUES];
    // Slots run from 0 to 119, so 120 is the first index past the end.
    vesk_gui_stats_graph_values(samples, 120, values);
    // The array was left uninitialised, so the zeros must have been written by the call, in every
    // element.
    for (float v : values) EXPECT_EQ(v, 0.0f);
}

TEST(Gui_Admin_Rules, MillisecondText) {
    // Seconds become milliseconds with at most two decimals, rounded, and trailing zeros after the
    // point are dropped: 1/60 is 16.666... and gives 16.67, 0.0165 gives 16.5, and 0.016 gives 16
    // without a point. Zeros before the point stay, as in 250.
    const std::pair<double, const char *> cases[] = {
        {1.0 / 60.0, "16.67"}, {0.0165, "16.5"}, {0.016, "16"}, {0.0, "0"}, {0.00101, "1.01"}, {0.25, "250"},
    };
    for (auto [seconds, text] : cases) EXPECT_EQ(vesk_gui_ms_tprint(seconds), text) << seconds;
    // The reset comes after the last comparison, so no text that lives in temporary storage is
    // dropped while it is still being read.
    vesk_temporary_storage_reset();
}

// =================================================================================================
// Ignore inspector
// =================================================================================================

std::vector<Vesk_Path_Match_Entry> rules_of(const std::vector<std::string> &lines) {
    // The entries keep the order of the lines. The replay depends on that order, because a later
    // rule can undo an earlier one.
    std::vector<Vesk_Path_Match_Entry> entries;
    for (const std::string &line : lines) {
        Vesk_Path_Match_Entry entry;
        // ASSERT_TRUE cannot be used in a function that returns a value, so a line that fails to
        // parse is reported with its text and the loop goes on.
        EXPECT_TRUE(string_match_entry_from_line_alloc(line, entry)) << line;
        entries.push_back(std::move(entry));
    }
    return entries;
}

TEST(Gui_Admin_Rules, IgnoreTraceReplay) {
    struct Case {
        std::vector<std::string> rules;
        std::string path;
        // The numbers count the steps that had an effect, not the positions of the rules. With
        // !*.png before *.png the second rule is still step 1, because the exception had nothing
        // to remove. A path that no rule touches has an empty trace.
        std::string trace;
    };
    const Case cases[] = {
        // Added by a plain rule, removed by a later exception.
        {{"images/*.png", "!images/logo.png"}, "images/logo.png",
         "1. Added by: images/*.png\n2. Removed by: !images/logo.png\n"},
        // An exact match that ignores stops the replay, whatever follows.
        {{"build/", "!build/keep.txt", "*.txt"}, "build/keep.txt",
         "1. Added by: build/\nFound exact match, does not continue processing\n"},
        // Exceptions are tried only while ignored, plain rules only while not.
        {{"!*.png", "*.png"}, "a.png", "1. Added by: *.png\n"},
        {{"*.png", "*.png"}, "a.png", "1. Added by: *.png\n"},
        {{"*.png"}, "a.txt", ""},
        {{}, "a.txt", ""},
    };
    for (const Case &c : cases) {
        std::vector<Vesk_Path_Match_Entry> rules = rules_of(c.rules);
        EXPECT_EQ(vesk_gui_ignore_trace(rules, c.path), c.trace) << c.path;
    }
}

TEST(Gui_Admin_Rules, IgnoreTooltips) {
    std::vector<Vesk_Path_Match_Entry> rules = rules_of({"images/*.png", "!images/logo.png"});
    // The two program folders get a fixed sentence in place of a state and a trace, although
    // neither of them is matched by the rules passed in.
    EXPECT_EQ(vesk_gui_ignore_tooltip(rules, {".vesk/", Vesk_Ignore::IGNORED}), ".vesk/ is always ignored");
    EXPECT_EQ(vesk_gui_ignore_tooltip(rules, {".vesk_server/", Vesk_Ignore::IGNORED}), ".vesk_server/ is always ignored");
    EXPECT_EQ(vesk_gui_ignore_tooltip(rules, {"images/a.png", Vesk_Ignore::IGNORED}), "Ignored\n1. Added by: images/*.png\n");
    EXPECT_EQ(vesk_gui_ignore_tooltip(rules, {"images/logo.png", Vesk_Ignore::NOT_IGNORED}),
              "Not Ignored\n1. Added by: images/*.png\n2. Removed by: !images/logo.png\n");
    // The headline follows the state stored in the entry, not the outcome of the replay. No rule
    // here adds the folder itself, so the trace is empty and the headline stands alone.
    EXPECT_EQ(vesk_gui_ignore_tooltip(rules, {"images/", Vesk_Ignore::IGNORED_BUT_CHILD_MAY_NOT_BE}),
              "Ignored (but a child could make it not ignored)\n");
}

TEST(Gui_Admin_Rules, IgnoreFilter) {
    using F = Vesk_Gui_Ignore_Filter_Type;
    using I = Vesk_Ignore;
    // The expected rows below are positions in this list, counted from 0, so inserting or
    // reordering an entry means renumbering them.
    const std::vector<Vesk_Ignore_Data> data = {
        {".vesk/", I::IGNORED},          {"textures/", I::NOT_IGNORED}, {"textures/rock.png", I::NOT_IGNORED},
        {"textures/b.tga", I::IGNORED},  {"icons/a.png", I::IGNORED},   {"build/", I::IGNORED_BUT_CHILD_MAY_NOT_BE},
        {"readme.md", I::NOT_IGNORED},
    };
    struct Case {
        std::string filter;
        F type;
        // False means that no filter applies and the caller shows the whole list, even though the
        // row list is empty. True with an empty row list means that nothing matched, as for zzz.
        bool is_filtering;
        std::vector<int64_t> rows;
    };
    // For the two words, entry 2 holds both textures and png and leads. Entries 4, 1 and 3 match
    // one word each and follow by path: icons/a.png, textures/, textures/b.tga. The state choice
    // is applied together with the words, so png among the ignored entries loses entry 2.
    const Case cases[] = {
        // Nothing to filter: every row, in gathering order.
        {"", F::ALL, false, {}},
        {"   \t ", F::ALL, false, {}},
        // The choice alone keeps the order; the folders that may hold exceptions count as ignored.
        {"", F::IGNORED, true, {0, 3, 4, 5}},
        {"", F::NOT_IGNORED, true, {1, 2, 6}},
        // One word keeps only the paths holding it; case and surrounding blanks do not matter.
        {"png", F::ALL, true, {4, 2}},
        {"  PNG ", F::ALL, true, {4, 2}},
        {"png", F::IGNORED, true, {4}},
        // More matched words first, then by path; two blanks make an empty word that matches nothing.
        {"Textures  PNG", F::ALL, true, {2, 4, 1, 3}},
        {"zzz", F::ALL, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        // The list starts with a made-up row that no case expects. It has to be gone after each
        // call, including the calls that report no filtering, which shows that the function clears
        // its output.
        std::vector<Vesk_Gui_Ignore_Filtered_Entry> rows = {{99, 99}};
        EXPECT_EQ(vesk_gui_ignore_filter(data, c.filter, c.type, rows), c.is_filtering);
        std::vector<int64_t> indexes;
        for (const Vesk_Gui_Ignore_Filtered_Entry &row : rows) indexes.push_back(row.index);
        EXPECT_EQ(indexes, c.rows);
    }
}

// =================================================================================================
// Admin log texts
// =================================================================================================

struct Replica {
    Vesk_User_Db user_db;
    Vesk_Project_Db project_db;
    // Users 1 to 3, project 1 and branch 1 are what the log texts can look up. The cases use other
    // ids, such as user 9 or project 5, to reach the fallbacks for records the replica does not
    // hold.
    Replica() {
        add_user(1, "admin@example.com", "admin", R::ADMIN);
        add_user(2, "ann@example.com", "ann", R::MANAGER);
        // This user has no username, so the texts have to fall back to the email address.
        add_user(3, "noname@example.com", "", R::NORMAL);
        // The reference points into the vector and holds until another project is added; the
        // branch is added to the project in place.
        Vesk_Project &project = project_db.projects.emplace_back();
        project.data.id = 1;
        project.data.name = "Game";
        Vesk_Branch &branch = project.branch_db.branches.emplace_back();
        branch.data.id = 1;
        branch.data.name = "main";
    }
    void add_user(uint32_t id, const char *email, const char *username, R role) {
        Vesk_User user;
        user.data = {id, role, email, username, 0};
        user_db.users.push_back(user);
    }
};

Vesk_Admin_Action action_of(uint32_t user_id, Vesk_Admin_Action_Type type) {
    // The payload in data is left for the caller to fill, and it must be the member that belongs
    // to the given type.
    Vesk_Admin_Action action;
    action.user_id = user_id;
    action.type = type;
    return action;
}

TEST(Gui_Admin_Rules, AdminActionSummaries) {
    using T = Vesk_Admin_Action_Type;
    Replica replica;
    struct Case {
        Vesk_Admin_Action action;
        std::string summary;
    };
    std::vector<Case> cases;
    // The fill argument is a generic lambda that receives the action's data by reference, so each
    // case sets the one member its type uses without naming the type of data.
    auto add = [&](uint32_t user_id, T type, auto fill, std::string summary) {
        Vesk_Admin_Action action = action_of(user_id, type);
        fill(action.data);
        cases.push_back({action, summary});
    };
    // The replica's current name wins over the name stored in the action.
    add(1, T::USER_ADD, [](auto &d) { d.user_add = {2, R::NORMAL, "old@example.com", "old", 0}; }, "admin User Added: ann [2]");
    // User 9 is not in the replica and the stored username is empty, so the stored email is what
    // remains.
    add(1, T::USER_ADD, [](auto &d) { d.user_add = {9, R::NORMAL, "zed@example.com", "", 0}; },
        "admin User Added: zed@example.com [9]");
    // User 3 is in the replica but has no username there, so the email is shown for a known user
    // too.
    add(1, T::USER_EDIT, [](auto &d) { d.user_edit = {3, R::NORMAL, "noname@example.com", "", 0}; },
        "admin User Edited: noname@example.com [3]");
    // A password reset stores an id and nothing else. A known id gives name and id, an unknown one
    // such as 9 gives [user:9], and 0 gives the fixed text for no user; the last two are not
    // followed by a second id.
    add(2, T::USER_RESET_PASSWORD, [](auto &d) { d.user_reset_password = 1; }, "ann User Password Reset: admin [1]");
    add(2, T::USER_RESET_PASSWORD, [](auto &d) { d.user_reset_password = 9; }, "ann User Password Reset: [user:9]");
    add(2, T::USER_RESET_PASSWORD, [](auto &d) { d.user_reset_password = 0; }, "ann User Password Reset: [user:unkown]");
    add(1, T::PROJECT_ADD, [](auto &d) { d.project_add = {1, Vesk_Project_State::ACTIVE, "Old name", 0}; },
        "admin Project Added: Game [1]");
    // Project 7 is not in the replica, so the name stored in the action is used. Project 1 in the
    // case above shows Game instead of the stored name.
    add(1, T::PROJECT_EDIT, [](auto &d) { d.project_edit = {7, Vesk_Project_State::INACTIVE, "Tools", 0}; },
        "admin Project Edited: Tools [7]");
    add(1, T::BRANCH_ADD, [](auto &d) { d.branch_add.project_id = 1, d.branch_add.branch_data.id = 1, d.branch_add.branch_data.name = "x"; },
        "admin Branch Added: main [1] (Project Game [1])");
    // A branch action stores its project's id but no project name. For the unknown project 5 a
    // placeholder takes the place of the name, and the id follows as usual.
    add(1, T::BRANCH_EDIT, [](auto &d) { d.branch_edit.project_id = 5, d.branch_edit.branch_data.id = 2, d.branch_edit.branch_data.name = "dev"; },
        "admin Branch Edited: dev [2] (Project [proj:5] [5])");
    // Changelist numbers are grouped in thousands with a point, so 1234 is written 1.234. The
    // acting user falls back in the same way as a target user: id 0 here, id 9 in the next case.
    add(0, T::TAG_ADD, [](auto &d) { d.tag_add = {1, "v1", 1234, 0}; }, "[user:unkown] Tag Added: v1 to 1.234 (Project Game [1])");
    add(9, T::TAG_REMOVE, [](auto &d) { d.tag_remove = {1, "v1"}; }, "[user:9] Tag Removed: v1 (Project Game [1])");
    add(1, T::CL_EDITED, [](auto &d) { d.cl_edited = {1, 12}; }, "admin Edited changelist: 12 (Project Game [1])");
    add(1, T::WHITELIST_ADD, [](auto &d) { d.whitelist_add.ip = "10.0.0.1"; }, "admin Added to whitelist: 10.0.0.1");
    add(1, T::WHITELIST_REMOVE, [](auto &d) { d.whitelist_remove.ip = "10.0.0.1"; }, "admin Removed from whitelist: 10.0.0.1");
    // An empty address in a removal stands for the whole list, and the text says so instead of
    // ending after the colon.
    add(1, T::WHITELIST_REMOVE, [](auto &d) { d.whitelist_remove.ip = ""; }, "admin Removed from whitelist: all entries");
    add(1, T::BLACKLIST_REMOVE, [](auto &d) { d.blacklist_remove.ip = ""; }, "admin Removed from blacklist: all entries");
    // An action type without a text of its own still gives the acting user's name and the blank
    // after it.
    add(1, (T)42, [](auto &) {}, "admin ");
    for (const Case &c : cases)
        EXPECT_EQ(vesk_gui_admin_action_summary(replica.user_db, replica.project_db, c.action), c.summary);

    // The ban is kept out of the table because its text ends in a date taken from the clock. The
    // fixed beginning is compared exactly, and the date is checked by its shape.
    Vesk_Admin_Action ban = action_of(0, T::BLACKLIST_ADD);
    ban.data.blacklist_add = {"10.0.0.*", vesk_time_get_real_time(), Vesk_Blacklist_Reason::LOGIN_FAILED};
    std::string summary = vesk_gui_admin_action_summary(replica.user_db, replica.project_db, ban);
    EXPECT_TRUE(summary.starts_with("[user:unkown] Added to blacklist: 10.0.0.* (reason: LOGIN_FAILED, expiration: "))
        << summary;
    EXPECT_TRUE(summary.ends_with(")"));
    // The expiration is a calendar date, year-month-day.
    std::string date = summary.substr(summary.rfind(' ') + 1);
    // The piece after the last blank is the date and the closing bracket: ten characters for a
    // form like 2000-01-31 and one for the bracket.
    EXPECT_EQ(date.size(), 11u) << date;
    vesk_temporary_storage_reset();
}

TEST(Gui_Admin_Rules, AdminActionDetails) {
    using T = Vesk_Admin_Action_Type;
    Replica replica;
    std::vector<Vesk_Admin_Action> log;
    // Returns the position of the new entry, so the cases can name entries by variable and stay
    // right when another entry is pushed in between.
    auto push = [&](uint32_t user_id, T type, auto fill) {
        Vesk_Admin_Action action = action_of(user_id, type);
        fill(action.data);
        log.push_back(action);
        return (int64_t)log.size() - 1;
    };
    int64_t user_add = push(1, T::USER_ADD, [](auto &d) { d.user_add = {2, R::NORMAL, "ann@example.com", "ann", 0}; });
    // This edit of user 3 sits between the two entries of user 2. The search for the previous
    // entry of user 2 has to step over it, and for user 3 it finds none.
    int64_t other_edit = push(1, T::USER_EDIT, [](auto &d) { d.user_edit = {3, R::MANAGER, "x@example.com", "x", 0}; });
    int64_t user_edit = push(1, T::USER_EDIT, [](auto &d) { d.user_edit = {2, R::MANAGER, "ann@example.com", "ann", 0}; });
    int64_t tag_add = push(1, T::TAG_ADD, [](auto &d) { d.tag_add = {1, "v1", 1234, 0}; });
    // The last number is the changelist the tag pointed to before, and 0 means it is new. The line
    // about the move is built from this action alone, which is why the case expects no previous
    // entry.
    int64_t tag_move = push(1, T::TAG_ADD, [](auto &d) { d.tag_add = {1, "V2", 1300, 1200}; });
    int64_t tag_remove = push(1, T::TAG_REMOVE, [](auto &d) { d.tag_remove = {1, "v1"}; });
    // Only V2 was added before, so removing v2 finds no previous entry and the line with the old
    // changelist is left out.
    int64_t tag_remove_case = push(1, T::TAG_REMOVE, [](auto &d) { d.tag_remove = {1, "v2"}; });
    int64_t branch_add = push(1, T::BRANCH_ADD, [](auto &d) {
        d.branch_add.project_id = 1;
        d.branch_add.branch_data = {4, 2, "dev", 0, 12, Vesk_Branch_State::ACTIVE, 0xBB1B8DE6u};
    });
    int64_t branch_edit = push(1, T::BRANCH_EDIT, [](auto &d) {
        d.branch_edit.project_id = 1;
        // Same branch id as the entry above, with owner, state and color changed. Name and root
        // stay the same, so the diff has three lines and does not mention them.
        d.branch_edit.branch_data = {4, 0, "dev", 0, 12, Vesk_Branch_State::INACTIVE, 0xFF000000u};
    });
    int64_t project_add = push(1, T::PROJECT_ADD, [](auto &d) { d.project_add = {2, Vesk_Project_State::ACTIVE, "Tools", 0}; });
    int64_t project_edit = push(1, T::PROJECT_EDIT, [](auto &d) { d.project_edit = {2, Vesk_Project_State::INACTIVE, "Tools", 0}; });
    // User 2 has earlier entries in the log, yet a password reset is expected to have no previous
    // one.
    int64_t reset = push(1, T::USER_RESET_PASSWORD, [](auto &d) { d.user_reset_password = 2; });
    int64_t firewall = push(1, T::WHITELIST_ADD, [](auto &d) { d.whitelist_add.ip = "10.0.0.1"; });
    int64_t cl_edited = push(1, T::CL_EDITED, [](auto &d) { d.cl_edited = {1, 3}; });

    struct Case {
        int64_t index;
        int64_t previous;
        std::string detail;
    };
    // A removed tag stores no changelist of its own: the 1.234 in its text is read from the entry
    // that added it. Role changes are written with => and the branch and project changes with ->,
    // and the comparison is exact.
    const Case cases[] = {
        {user_add, -1, "User Data\nId: 2\nEmail: ann@example.com\nUsername: ann\nRole: Normal\n"},
        // Only the role changed: exactly one diff line.
        {user_edit, user_add,
         "User Data\nId: 2\nEmail: ann@example.com\nUsername: ann\nRole: Manager\n\n---- Diff ----\n\nRole: Normal => Manager\n"},
        {other_edit, -1, "User Data\nId: 3\nEmail: x@example.com\nUsername: x\nRole: Manager\n"},
        {tag_add, -1, "Added Tag\nProject: 1\nChangelist: 1.234\nTag Name: v1\n"},
        {tag_move, -1, "Added Tag\nProject: 1\nChangelist: 1.300\nTag Name: V2\n\nWas moved from changelist 1.200\n"},
        {tag_remove, tag_add, "Removed Tag\nProject: 1\nTag Name: v1\n\nWas removed from changelist 1.234\n"},
        // Tag names compare with their exact bytes.
        {tag_remove_case, -1, "Removed Tag\nProject: 1\nTag Name: v2\n"},
        {branch_add, -1, "Branch Data\nId: 4\nOwner: ann\nName: dev\nRoot: 12\nColor: #e68d1bbb\nState: Active\n"},
        {branch_edit, branch_add,
         "Branch Data\nId: 4\nOwner: [user:unkown]\nName: dev\nRoot: 12\nColor: #000000ff\nState: Inactive\n"
         "\n---- Diff ----\n\nOwner: ann -> [user:unkown]\nColor: #e68d1bbb -> #000000ff\nState: Active -> Inactive\n"},
        {project_add, -1, "Project Data\nId: 2\nName: Tools\nState: Active\n"},
        {project_edit, project_add,
         "Project Data\nId: 2\nName: Tools\nState: Inactive\n\n---- Diff ----\n\nState: Active -> Inactive\n"},
        {reset, -1, "No extra information"},
        {firewall, -1, ""},
        {cl_edited, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        // The index found here also picks the entry passed on below, so a wrong one shows up
        // twice, as a number and as a wrong diff. For -1 a null pointer is passed, and the text
        // then has no diff part.
        int64_t previous = vesk_gui_admin_action_find_previous(log, c.index);
        EXPECT_EQ(previous, c.previous);
        std::string sb;
        vesk_gui_write_admin_action_full_log(replica.user_db, log[(size_t)c.index],
                                             previous >= 0 ? &log[(size_t)previous] : nullptr, sb);
        EXPECT_EQ(sb, c.detail);
    }
    // The lowest byte of the number is written first: 0xBB1B8DE6 is read as e6, 8d, 1b, bb. The
    // next value has four different bytes, so any swapped pair would show.
    EXPECT_EQ(imgui_color_tprint(0xBB1B8DE6u), "#e68d1bbb");
    EXPECT_EQ(imgui_color_tprint(0x01020304u), "#04030201");
    vesk_temporary_storage_reset();
}

}  // namespace
