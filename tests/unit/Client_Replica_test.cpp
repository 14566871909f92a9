// The client's administration replica: admin actions replayed into users, projects, branches,
// tags and the firewall with the files written as the store's own loaders read them back; actions
// a server should never send refused before they touch anything; ADMIN_LOG_SYNC responses streamed
// over several answers; and a replica whose files were damaged on disk loaded again, the damaged
// files moved aside and what they held rebuilt.
#include "Client_Admin_Helpers.h"

#include <algorithm>
#include <functional>

using namespace client_admin_test;
using T = Vesk_Admin_Action_Type;

namespace {

// Reads the user list back from disk into a fresh object, so a test checks what was written and
// not what the client holds in memory. EXPECT is used because gtest's ASSERT macros return without
// a value and cannot stand in a function that returns one; after a failed load the caller still
// gets the object.
Vesk_User_Db load_users(const std::string &folder) {
    Vesk_User_Db db;
    EXPECT_TRUE(vesk_user_db_load(db, folder));
    return db;
}

// The same check for projects. The loaded records carry their branch and tag lists too, so one
// call lets a test inspect everything below a project.
Vesk_Project_Db load_projects(const std::string &folder) {
    Vesk_Project_Db db;
    EXPECT_TRUE(vesk_project_db_load(&db, folder));
    return db;
}

}  // namespace

// ---- Replay --------------------------------------------------------------------------------------

TEST(Client_Replica, Replay_Writes_Every_File_The_Loaders_Read_Back) {
    Client_App app_record;
    Test_Session s;
    seed_replica(s);
    // The order matters: project 2 has to exist before its branches, and branch 1 before branch 2,
    // since an id past the end of its list is refused. The tag goes to project 1, which the seed
    // created.
    std::vector<Vesk_Admin_Action> more = {project_add(2, "tools"), branch_add(2, 1, "main"), branch_add(2, 2, "next", 0),
                                           tag_add(1, "alpha", 3), firewall_action(T::WHITELIST_ADD, "10.0.0.*"),
                                           firewall_action(T::BLACKLIST_ADD, "10.9.9.9")};
    // The replay returns how many actions it got through as a signed count, hence the cast of
    // size().
    ASSERT_EQ(vesk_client_process_admin_actions(s.client, more), (int64_t)more.size());

    Vesk_User_Db users = load_users(s.data());
    ASSERT_EQ(users.users.size(), 2u);
    EXPECT_EQ(users.users[0].data.email, "ada@example.com");
    EXPECT_EQ(users.users[0].data.role, Vesk_User_Role::ADMIN);
    // Ids start at 1 and the vectors at 0, so project 2 is projects[1] and its branch "next", id
    // 2, is branches[1].
    Vesk_Project_Db projects = load_projects(s.data());
    ASSERT_EQ(projects.projects.size(), 2u);
    EXPECT_EQ(projects.projects[1].data.name, "tools");
    // A project's path is the data folder followed by its id and a slash.
    EXPECT_EQ(projects.projects[1].path, s.data("2/"));
    ASSERT_EQ(projects.projects[1].branch_db.branches.size(), 2u);
    EXPECT_EQ(projects.projects[1].branch_db.branches[1].data.name, "next");
    ASSERT_EQ(projects.projects[0].tag_db.tags.size(), 1u);
    EXPECT_EQ(projects.projects[0].tag_db.tags[0].cl_id, 3u);
    EXPECT_TRUE(file_exists(s.data("2/2/branch_info")));

    // Loaded into a separate object, so these checks read the file and not the client's own
    // firewall.
    Vesk_Firewall firewall;
    ASSERT_TRUE(vesk_firewall_load_or_build(firewall, s.data("firewall.db")));
    ASSERT_EQ(firewall.whitelist.size(), 1u);
    EXPECT_EQ(firewall.whitelist[0].ip, "10.0.0.*");
    ASSERT_EQ(firewall.blacklist.size(), 1u);
    EXPECT_EQ(firewall.blacklist[0].reason, Vesk_Blacklist_Reason::MANUALLY_ADDED);
    // The log is not extended yet when the count is taken: 4 seeded + 6 replayed.
    EXPECT_EQ(firewall.built_from_admin_log_index_count, 10);
}

// A user id that is already taken is no reason to stop: the action is skipped with a warning, and
// the stored user keeps its first e-mail.
TEST(Client_Replica, Replaying_A_User_Twice_Warns_And_Changes_Nothing) {
    Client_App app_record;
    Test_Session s;
    seed_replica(s);
    std::vector<Vesk_Admin_Action> again = {user_add(2, "other@example.com")};
    Log_Capture log;
    // The skipped action still counts as handled, so the result is 1 and not 0. A refused action,
    // by contrast, is left out of the count and ends the replay.
    EXPECT_EQ(vesk_client_process_admin_actions(s.client, again), 1);
    EXPECT_TRUE(log.has(Vesk_Log_Level::WARN,
                        "Received admin log action to add user, however this user already exists in our db, ignoring: "
                        "[user:2] = {other@example.com, other, Normal}"));
    EXPECT_EQ(load_users(s.data()).users[1].data.email, "bob@example.com");
}

TEST(Client_Replica, A_User_Edit_Takes_The_Role_And_Keeps_The_Texts) {
    Client_App app_record;
    Test_Session s;
    seed_replica(s);
    // The second edit names user 9, who was never added. It is logged as an error and passed over,
    // and the count still reaches 2. An edit of an unknown branch is treated more strictly and
    // stops the replay.
    std::vector<Vesk_Admin_Action> edit = {user_edit(2, "bob@example.com", "bob", Vesk_User_Role::MANAGER),
                                           user_edit(9, "ghost@example.com", "ghost", Vesk_User_Role::NORMAL)};
    Log_Capture log;
    EXPECT_EQ(vesk_client_process_admin_actions(s.client, edit), 2);
    EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR,
                        "Received admin log action to edit user, however this user doesn't exists in our db, ignoring: "
                        "[user:9] = {ghost@example.com, ghost, Normal}"));
    Vesk_User_Db users = load_users(s.data());
    EXPECT_EQ(users.users[1].data.role, Vesk_User_Role::MANAGER);
    EXPECT_EQ(users.users[1].data.username, "bob");
}

TEST(Client_Replica, A_Moved_Tag_Leaves_Its_Old_Changelist) {
    Client_App app_record;
    Test_Session s;
    seed_replica(s);
    // The last argument of the second action is the changelist the tag moves away from: "beta" is
    // first put on 4, then moved from 4 to 7.
    std::vector<Vesk_Admin_Action> tags = {tag_add(1, "beta", 4), tag_add(1, "beta", 7, 4)};
    ASSERT_EQ(vesk_client_process_admin_actions(s.client, tags), 2);
    Vesk_Project *project = vesk_client_get_project(s.client, 1);
    // The lookup by changelist in memory must forget 4 as well as learn 7. The file is checked
    // afterwards for a single "beta", because a move that appended a second record would leave
    // two.
    EXPECT_TRUE(vesk_project_get_cl_tags(project, 4).empty());
    ASSERT_EQ(vesk_project_get_cl_tags(project, 7).size(), 1u);
    Vesk_Project_Db projects = load_projects(s.data());
    ASSERT_EQ(projects.projects[0].tag_db.tags.size(), 1u);
    EXPECT_EQ(projects.projects[0].tag_db.tags[0].cl_id, 7u);
}

// An empty address in a remove action stands for the whole list, so both addresses added just
// before it go. No seed is needed here, as firewall actions refer to no user or project.
TEST(Client_Replica, A_Whitelist_Remove_Without_Address_Empties_The_List) {
    Client_App app_record;
    Test_Session s;
    std::vector<Vesk_Admin_Action> actions = {firewall_action(T::WHITELIST_ADD, "1.2.3.4"),
                                              firewall_action(T::WHITELIST_ADD, "5.6.7.8"),
                                              firewall_action(T::WHITELIST_REMOVE, "")};
    ASSERT_EQ(vesk_client_process_admin_actions(s.client, actions), 3);
    Vesk_Firewall firewall;
    ASSERT_TRUE(vesk_firewall_load_or_build(firewall, s.data("firewall.db")));
    EXPECT_TRUE(firewall.whitelist.empty());
}

TEST(Client_Replica, An_Empty_Replay_Counts_The_Log_And_Writes_Nothing) {
    Client_App app_record;
    Test_Session s;
    seed_replica(s);
    // Both files are deleted first so that any write by the empty replay would show up as a file
    // that exists again.
    std::filesystem::remove(s.data("user.db"));
    std::filesystem::remove(s.data("firewall.db"));
    EXPECT_EQ(vesk_client_process_admin_actions(s.client, {}), 0);
    // The count matches the log's four seeded actions: two users, one project and one branch.
    EXPECT_EQ(s.client->firewall.built_from_admin_log_index_count, 4);
    EXPECT_FALSE(file_exists(s.data("user.db")));
    EXPECT_FALSE(file_exists(s.data("firewall.db")));
}

// An action a server should never send stops the replay before it touches anything: the actions
// before it are applied and written, it and the ones after are not.
TEST(Client_Replica, Actions_That_Cannot_Be_Stored_Are_Refused) {
    struct Case {
        const char *what;
        Vesk_Admin_Action action;
    };
    // Takes the action by value, changes that copy and returns it. A case can thus start from a
    // well-formed action and spoil a single field that the helper functions give no way to set.
    auto with = [](Vesk_Admin_Action a, auto change) {
        change(a);
        return a;
    };
    // Ids are judged against the seed: users 1 and 2, project 1 with branch 1. Two literals need
    // care. "a\x01" is kept apart from "b" because a hex escape would swallow the b as another
    // digit. The address with a NUL gives its length, 9 (seven characters, the NUL and the x),
    // because the constructor would otherwise stop at the NUL.
    std::vector<Case> cases = {
        {"unknown type", with(user_add(3, "x@example.com"), [](auto &a) { a.type = (T)77; })},
        {"user id 0", user_add(0, "x@example.com")},
        {"user id past the end", user_add(9, "x@example.com")},
        {"unknown role", user_add(3, "x@example.com", (Vesk_User_Role)9)},
        {"e-mail with a line feed", user_add(3, "x\n@example.com")},
        {"name too long", user_add(3, std::string(300, 'x') + "@example.com")},
        {"project id past the end", project_add(5, "far")},
        {"unknown project state", with(project_add(2, "p"), [](auto &a) { a.data.project_add.state = (Vesk_Project_State)7; })},
        {"project name with a control byte", project_add(2, std::string("a\x01") + "b")},
        {"branch of an unknown project", branch_add(8, 1, "dev")},
        {"branch id past the end", branch_add(1, 5, "far")},
        {"branch id 0", branch_add(1, 0, "zero")},
        {"edit of an unknown branch",
         with(branch_add(1, 4, "x"), [](auto &a) { a.type = T::BRANCH_EDIT; a.data.branch_edit = a.data.branch_add; })},
        {"tag name that reads as a changelist", tag_add(1, "head", 1)},
        {"tag name with a carriage return", tag_add(1, "v1\r", 1)},
        {"unknown ban reason",
         with(firewall_action(T::BLACKLIST_ADD, "1.1.1.1"), [](auto &a) { a.data.blacklist_add.reason = (Vesk_Blacklist_Reason)40; })},
        {"address with a NUL", firewall_action(T::WHITELIST_ADD, std::string("1.1.1.1\0x", 9))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own session and seed, so carol or a half-applied batch from one case
        // cannot affect the next.
        Client_App app_record;
        Test_Session s;
        seed_replica(s);
        std::string users_before = read_file(s.data("user.db"));
        std::string projects_before = read_file(s.data("project.db"));
        std::string branches_before = read_file(s.data("1/branch.db"));
        // The bad action sits between two good ones, to show both that the earlier one is kept and
        // that the later one is never reached. Carol takes id 3 first, so the cases that reuse id
        // 3 would merely be skipped as duplicates, and the count would reach 3, if their fields
        // were not checked before the duplicate test.
        std::vector<Vesk_Admin_Action> batch = {user_add(3, "carol@example.com"), c.action, project_add(2, "after")};
        Log_Capture log;
        // Carol alone is counted; the refused action and the one behind it are not.
        EXPECT_EQ(vesk_client_process_admin_actions(s.client, batch), 1);
        EXPECT_EQ(log.count(Vesk_Log_Level::ERROR), 1);
        ASSERT_EQ(s.client->user_db.users.size(), 3u);
        // Still one project: "after" would have been a valid project 2, so its absence shows that
        // the replay ended at the refusal.
        EXPECT_EQ(s.client->project_db.projects.size(), 1u);
        EXPECT_EQ(s.client->project_db.projects[0].branch_db.branches.size(), 1u);
        EXPECT_TRUE(s.client->project_db.projects[0].tag_db.tags.empty());
        EXPECT_TRUE(s.client->firewall.whitelist.empty() && s.client->firewall.blacklist.empty());
        EXPECT_NE(read_file(s.data("user.db")), users_before);  // carol, applied before the refusal
        // Compared as whole file contents, so even a rewrite that changed an unrelated part of the
        // file would be noticed.
        EXPECT_EQ(read_file(s.data("project.db")), projects_before);
        EXPECT_EQ(read_file(s.data("1/branch.db")), branches_before);
    }
}

// ---- ADMIN_LOG_SYNC responses ----------------------------------------------------------------------

TEST(Client_Replica, An_Admin_Log_Sync_Over_Three_Responses_Lists_Once_At_The_End) {
    Client_App app_record;
    Test_Session s;
    s.log_in(1);
    // The mask asks for the user list to be printed once the sync is complete, which is where the
    // "Users: 2" lines below come from.
    ASSERT_NE(vesk_client_sync_admin_log(s.client, false, Vesk_Client_Print_Mask::USERS, "", 0), 0u);
    std::vector<Vesk_Command_Request> sent = s.take_requests();
    ASSERT_EQ(sent.size(), 1u);
    Vesk_Command_Request &request = sent[0];
    // Nothing was seeded, so the client reports an empty log and asks for the actions from the
    // beginning.
    EXPECT_EQ(request.data.admin_log_sync.client_index_count, 0);

    // Four actions split 1, 2 and 1, each response announcing a total of 4. The log therefore
    // grows to 1, 3 and then 4, and the handler reports the sync as finished at the third
    // response.
    std::vector<std::vector<Vesk_Admin_Action>> parts = {
        {user_add(1, "ada@example.com", Vesk_User_Role::ADMIN)}, {user_add(2, "bob@example.com"), project_add(1, "game")},
        {branch_add(1, 1, "dev")}};
    Log_Capture log;
    for (size_t i = 0; i < parts.size(); i++) {
        // The three responses answer the same request, which is why it is handed to the handler
        // again each time.
        Vesk_Command_Response response = admin_log_sync_response(parts[i], 4);
        bool finished = vesk_client_handle_sync_response(s.client, request, response);
        EXPECT_EQ(finished, i == parts.size() - 1) << i;
    }
    EXPECT_EQ(vesk_admin_log_get_count(s.client->admin_log), 4);
    std::vector<std::string> info;
    for (const auto &l : log.lines)
        if (l.level == Vesk_Log_Level::INFO) info.push_back(l.text);
    // The "1 actions" is the size of the last response, not the four received in total.
    std::vector<std::string> expected = {
        "Finished syncing admin log (received 1 actions)", "Users: 2",
        "\t{ id: 1; role: ADMIN; email: \"ada@example.com\"; username: \"ada\"; permissions: 0; }",
        "\t{ id: 2; role: NORMAL; email: \"bob@example.com\"; username: \"bob\"; permissions: 0; }",
        "Connected to a server that only has 1 project and 1 branch, auto switching to it"};
    // Each line is looked for anywhere in the captured output, so their order is not checked.
    for (const std::string &line : expected)
        EXPECT_NE(std::find(info.begin(), info.end(), line), info.end()) << line;
    // Exactly one finishing line: the first two responses must not print it.
    EXPECT_EQ(std::count(info.begin(), info.end(), expected[0]), 1);
}

TEST(Client_Replica, A_Complete_Sync_Without_Actions_Says_Nothing_Was_Received) {
    Client_App app_record;
    Test_Session s;
    s.log_in(1);
    vesk_client_sync_admin_log(s.client, false, Vesk_Client_Print_Mask{}, "", 0);
    // take_requests returns a temporary vector, so the request is moved out into a local that
    // lives on until the response is handled.
    Vesk_Command_Request request = std::move(s.take_requests()[0]);
    // A total of 0 equals the empty log's count, so this single response already completes the
    // sync.
    Vesk_Command_Response response = admin_log_sync_response({}, 0);
    Log_Capture log;
    EXPECT_TRUE(vesk_client_handle_sync_response(s.client, request, response));
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Finished syncing admin log, nothing received"));
}

// Counts the bytes cannot hold, bytes past the actions, an unknown action type: the response is
// refused, nothing of it reaches the log, and the client drops the connection.
TEST(Client_Replica, Admin_Log_Sync_Responses_That_Do_Not_Decode_Are_Refused) {
    std::vector<Vesk_Admin_Action> good = {user_add(1, "ada@example.com", Vesk_User_Role::ADMIN)};
    struct Case {
        const char *what;
        std::function<void(Vesk_Admin_Log_Sync_Response &)> spoil;
        int64_t kept;  // actions applied before the fault
    };
    // Each case spoils a response that holds one good action and a matching count. Where the fault
    // lies decides what is kept: an impossible count or a cut action leaves nothing, while a stray
    // byte or a bad second action is met after the good one was applied, which leaves 1.
    std::vector<Case> cases = {
        {"a count beyond the bytes", [](auto &r) { r.num_actions = 1000; }, 0},
        {"a negative count", [](auto &r) { r.num_actions = -1; }, 0},
        {"bytes past the actions", [](auto &r) { r.action_bytes.push_back(0); }, 1},
        {"a cut action", [](auto &r) { r.action_bytes.resize(r.action_bytes.size() - 3); }, 0},
        {"an unknown action type after a good one",
         [](auto &r) {
             Vesk_Admin_Action odd = vesk_admin_action(1, (T)200);
             std::vector<uint8_t> more = action_bytes({odd});
             r.action_bytes.insert(r.action_bytes.end(), more.begin(), more.end());
             // The count has to rise with the bytes. Left at 1, the second action would be refused
             // as bytes past the actions, and its unknown type would never be looked at.
             r.num_actions = 2;
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Client_App app_record;
        Test_Session s;
        s.log_in(1);
        vesk_client_sync_admin_log(s.client, false, Vesk_Client_Print_Mask{}, "", 0);
        Vesk_Command_Request request = std::move(s.take_requests()[0]);
        // The total of 5 is more than this response can deliver, so it could not complete the sync
        // even if undamaged. The true returned below therefore means that the sync ended through
        // the refusal.
        Vesk_Command_Response response = admin_log_sync_response(good, 5);
        c.spoil(response.data.admin_log_sync);
        Log_Capture log;
        EXPECT_TRUE(vesk_client_handle_sync_response(s.client, request, response));
        EXPECT_GE(log.count(Vesk_Log_Level::ERROR), 1);
        // The log and the user list must agree on what was kept; a log ahead of the list would
        // count an action that was never applied.
        EXPECT_EQ(vesk_admin_log_get_count(s.client->admin_log), c.kept);
        EXPECT_EQ((int64_t)s.client->user_db.users.size(), c.kept);
        EXPECT_EQ(s.client->connection->state, Vesk_Connection_State::DISCONNECTED);
    }
}

// ---- Loading a damaged replica -------------------------------------------------------------------

TEST(Client_Replica, A_Damaged_User_List_Is_Moved_Aside_And_Replayed_From_The_Log) {
    Client_App app_record;
    // Holds the files between the two sessions, since each session works in a folder of its own.
    Scratch_Folder keep;
    {
        Test_Session s;
        seed_replica(s);
        write_file(s.data("user.db"), "not a user list");
        write_file(s.data("1/tag.db"), "\x01\x02");
        // Copied inside the block, while the first session and its folder still exist.
        std::filesystem::copy(s.folder.path, keep.path, std::filesystem::copy_options::recursive);
    }
    Test_Session s(false);
    // overwrite_existing is needed because std::filesystem::copy reports an error when a target
    // file is already there, and the new session's folder may hold files of the same name.
    std::filesystem::copy(keep.path, s.folder.path, std::filesystem::copy_options::recursive |
                                                        std::filesystem::copy_options::overwrite_existing);
    Log_Capture log;
    // Damaged files do not make the load fail: they are renamed with ".corrupt" added, their bytes
    // unchanged, and the admin log supplies the lists again.
    ASSERT_TRUE(vesk_client_load_replica(s.client));
    EXPECT_EQ(read_file(s.data("user.db.corrupt")), "not a user list");
    EXPECT_TRUE(file_exists(s.data("1/tag.db.corrupt")));
    ASSERT_EQ(s.client->user_db.users.size(), 2u);
    // The rebuilt list must be on disk as well as in memory, or the next start would find no user
    // list.
    EXPECT_EQ(load_users(s.data()).users[1].data.email, "bob@example.com");
    EXPECT_EQ(load_projects(s.data()).projects[0].branch_db.branches.size(), 1u);
    EXPECT_EQ(s.client->firewall.built_from_admin_log_index_count, 4);
}

TEST(Client_Replica, A_Damaged_Admin_Log_Starts_Over_And_The_Next_Sync_Fetches_Everything) {
    Client_App app_record;
    Scratch_Folder keep;
    {
        Test_Session s;
        seed_replica(s);
        std::filesystem::copy(s.folder.path, keep.path, std::filesystem::copy_options::recursive);
    }
    // The damage is done to the kept copy, after the first session has ended and can no longer
    // write over it.
    write_file(keep.path + ".vesk/admin_log.db", "dvb damaged");
    Test_Session s(false);
    std::filesystem::copy(keep.path, s.folder.path, std::filesystem::copy_options::recursive |
                                                        std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(vesk_client_load_replica(s.client));
    EXPECT_EQ(read_file(s.data("admin_log.db.corrupt")), "dvb damaged");
    EXPECT_EQ(vesk_admin_log_get_count(s.client->admin_log), 0);
    // Users are rebuilt from the log, so with an empty log there are none, although user.db itself
    // was not damaged.
    EXPECT_TRUE(s.client->user_db.users.empty());
    // The project record stays (its syncs' data with it) until the sync replays it.
    ASSERT_EQ(s.client->project_db.projects.size(), 1u);

    s.log_in(1);
    vesk_client_sync_admin_log(s.client, false, Vesk_Client_Print_Mask{}, "", 0);
    Vesk_Command_Request request = std::move(s.take_requests()[0]);
    // A count of 0 asks the server for the whole log again.
    EXPECT_EQ(request.data.admin_log_sync.client_index_count, 0);
    // The same four actions the seed applied. Project 1 is still in the client, so its add is
    // replayed over an existing record.
    std::vector<Vesk_Admin_Action> all = {user_add(1, "ada@example.com", Vesk_User_Role::ADMIN),
                                          user_add(2, "bob@example.com"), project_add(1, "game"), branch_add(1, 1, "dev")};
    Vesk_Command_Response response = admin_log_sync_response(all, 4);
    EXPECT_TRUE(vesk_client_handle_sync_response(s.client, request, response));
    EXPECT_EQ(load_users(s.data()).users.size(), 2u);
    // One branch and not two: replaying the log over the project that stayed must not duplicate
    // what it holds.
    EXPECT_EQ(load_projects(s.data()).projects[0].branch_db.branches.size(), 1u);
}

TEST(Client_Replica, A_Damaged_Changelist_Registry_Makes_Its_Project_Sync_From_The_Start) {
    Client_App app_record;
    Scratch_Folder keep;
    {
        Test_Session s;
        seed_replica(s);
        Vesk_Project *p = vesk_client_get_project(s.client, 1);
        // An asset path is stored so that the project has sync data besides its changelists.
        // Without it, the zero asset id expected below would prove nothing.
        ASSERT_TRUE(vesk_project_set_asset_path(p, {1, 0, "a.txt"}));
        ASSERT_TRUE(vesk_project_save_asset_path_db(p));
        std::filesystem::copy(s.folder.path, keep.path, std::filesystem::copy_options::recursive);
    }
    // Only the changelist registry is damaged; the asset path file stays readable.
    write_file(keep.path + ".vesk/1/cl.db", "garbage");
    Test_Session s(false);
    std::filesystem::copy(keep.path, s.folder.path, std::filesystem::copy_options::recursive |
                                                        std::filesystem::copy_options::overwrite_existing);
    // Bound before the load, so that the load and its repair run with a binding in place that they
    // could disturb.
    s.bind(1, 1);
    ASSERT_TRUE(vesk_client_load_replica(s.client));
    EXPECT_TRUE(file_exists(s.data("1/cl.db.corrupt")));
    s.log_in(1);
    vesk_client_sync_project(s.client, 0);
    std::vector<Vesk_Command_Request> sent = s.take_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, Vesk_Command_Type::PROJECT_SYNC);
    // Both positions restart at 0, even though the asset paths were intact: losing the changelists
    // makes the project fetch its assets again too.
    EXPECT_EQ(sent[0].data.project_sync.last_asset_id, 0u);
    EXPECT_EQ(sent[0].data.project_sync.last_cl_id, 0u);
    // The workspace's binding is the workspace's: a repair never clears it.
    EXPECT_EQ(s.client->workspace->project_id, 1u);
    EXPECT_EQ(s.client->workspace->branch_id, 1u);
}
