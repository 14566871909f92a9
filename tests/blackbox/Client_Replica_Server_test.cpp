// The client's replica against the real `vesk server` over TLS: the administration data, a project's
// committed history and a changelist's shelved revisions built on the server through its requests,
// synced by the client's own request builders and response handlers, and the replica's files then
// read with the store's own loaders to the same records the server holds; a damaged replica file
// moved aside and brought back by the next sync with the workspace's binding kept; the same through a
// real session that logs in over TLS.
#include "Test_App.h"
#include "Client_Admin_Helpers.h"
#include "Server_Admin_Helpers.h"
#include "Server_Commit_Helpers.h"
#include "Server_Projects_Helpers.h"
#include "Server_Shelve_Helpers.h"

#include <poll.h>

#include <filesystem>
#include <set>

#include "wire/Vesk_Record_Print.h"

namespace {

namespace cat = client_admin_test;
using server_test::Test_Client;

template <typename Record>
std::string text_of(const Record &record) {
    return std::string(vesk_struct_tprint(record));
}
template <typename Record>
std::string text_of(const std::vector<Record> &records) {
    std::string text;
    for (const Record &r : records) text += text_of(r) + "\n";
    return text;
}

// The ERROR lines.
std::vector<std::string> errors_of(const repo_test::Log_Capture &log) { return log.texts(Vesk_Log_Level::ERROR); }

// Every regular file under `folder` but the session's logs, with its bytes.
std::map<std::string, std::string> replica_files(const std::string &folder) {
    std::map<std::string, std::string> files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(folder)) {
        std::string name = e.path().string().substr(folder.size());
        if (e.is_regular_file() && name.rfind("logs/", 0) != 0) files[name] = cat::read_file(e.path().string());
    }
    return files;
}

class Client_Replica_Server_Test : public server_test::Server_Admin_Fixture {
  protected:
    uint32_t committed_cl = 0, second_cl = 0, shelved_cl = 0;

    // On the server, through the admin: users, projects (each made with its branch "dev"), in
    // project 1 (made with the first user) a committed history of two changelists, a
    // changelist shelved twice, a branch rooted in the history and a tag; a whitelisted address.
    void build_server_data() {
        using server_test::Shelve_File;
        ASSERT_EQ(server_test::user_add(admin, "bob@example.com", "bob", Vesk_User_Role::NORMAL).error, Vesk_Command_Error::NONE);
        ASSERT_EQ(server_test::user_add(admin, "cy@example.com", "cy", Vesk_User_Role::MANAGER).error, Vesk_Command_Error::NONE);
        ASSERT_EQ(admin.call(server_projects_test::project_add("Game")).error, Vesk_Command_Error::NONE);
        ASSERT_EQ(admin.call(server_projects_test::project_add("Tools")).error, Vesk_Command_Error::NONE);

        server_test::Shelve_Options with_folder;
        with_folder.new_folders = {"Art/"};
        server_test::Shelve_Result first =
            server_test::shelve_files(admin, {{"Art/Rock.png", "rock bytes"}, {"readme.txt", "hello"}}, with_folder);
        ASSERT_TRUE(first.ok());
        committed_cl = first.cl_id;
        ASSERT_EQ(commit(first.cl_id, first.cl_revision).error, Vesk_Command_Error::NONE);
        server_test::Shelve_Result second = server_test::shelve_files(
            admin, {{"readme.txt", "hello again", Vesk_Asset_Change_Type::MOD, 2}, {"Art/Tree.png", "tree"}});
        ASSERT_TRUE(second.ok());
        second_cl = second.cl_id;
        ASSERT_EQ(commit(second.cl_id, second.cl_revision).error, Vesk_Command_Error::NONE);

        server_test::Shelve_Result shelved = server_test::shelve_files(admin, {{"Levels/One.map", "map"}});
        ASSERT_TRUE(shelved.ok());
        shelved_cl = shelved.cl_id;
        server_test::Shelve_Options again;
        again.cl_id = shelved_cl;
        ASSERT_TRUE(server_test::shelve_files(admin, {{"Levels/One.map", "map, edited"}, {"Levels/Two.map", "two"}}, again).ok());

        ASSERT_EQ(admin.call(server_projects_test::branch_add(1, "feature", committed_cl)).error, Vesk_Command_Error::NONE);
        ASSERT_EQ(admin.call(server_projects_test::tag_add(1, second_cl, "v1")).error, Vesk_Command_Error::NONE);
        ASSERT_EQ(admin.firewall_edit("10.1.2.3", true, true).error, Vesk_Command_Error::NONE);
    }

    Vesk_Command_Response commit(uint32_t cl_id, uint32_t cl_revision) {
        return admin.call(commit_test::commit_request(cl_id, cl_revision));
    }

    // Hands every request the session holds to the server through `wire`, and every answer to the
    // session's own handlers, until the session holds no request.
    static void pump(cat::Test_Session &s, Test_Client &wire) {
        for (int round = 0; round < 20; round++) {
            std::vector<Vesk_Command_Request> held = s.take_requests();
            if (held.empty()) return;
            for (Vesk_Command_Request &request : held) {
                Vesk_Command_Request sent = request;
                ASSERT_TRUE(wire.send(sent));
                request.id = sent.id;
                for (int i = 0; i < 1000; i++) {
                    Vesk_Command_Response response;
                    ASSERT_TRUE(wire.receive(response)) << vesk_command_type_tprint(request.type);
                    if (response.error != Vesk_Command_Error::NONE) {
                        vesk_client_handle_request_error(s.client, request, response);
                        break;
                    }
                    if (vesk_client_handle_sync_response(s.client, request, response)) break;
                }
            }
        }
        ADD_FAILURE() << "the session kept sending requests";
    }

    // The replica's files, read as a fresh client reads them, hold what the server's files hold.
    void expect_replica_matches_server(const std::string &data) {
        Vesk_User_Db server_users, replica_users;
        ASSERT_TRUE(vesk_user_db_load(server_users, folder));
        ASSERT_TRUE(vesk_user_db_load(replica_users, data));
        ASSERT_EQ(replica_users.users.size(), server_users.users.size());
        for (size_t i = 0; i < server_users.users.size(); i++)
            EXPECT_EQ(text_of(replica_users.users[i].data), text_of(server_users.users[i].data));

        std::vector<Vesk_Admin_Action> server_actions = server_projects_test::admin_actions(folder, root + "/log_copy");
        std::vector<Vesk_Admin_Action> replica_actions = server_projects_test::admin_actions(data, root + "/log_copy");
        ASSERT_EQ(replica_actions.size(), server_actions.size());
        for (size_t i = 0; i < server_actions.size(); i++) EXPECT_EQ(text_of(replica_actions[i]), text_of(server_actions[i]));

        Vesk_Firewall server_firewall, replica_firewall;
        ASSERT_TRUE(vesk_firewall_load_or_build(server_firewall, folder + std::string(VESK_FIREWALL_FILE_NAME)));
        ASSERT_TRUE(vesk_firewall_load_or_build(replica_firewall, data + std::string(VESK_FIREWALL_FILE_NAME)));
        EXPECT_EQ(text_of(replica_firewall.whitelist), text_of(server_firewall.whitelist));
        EXPECT_EQ(replica_firewall.blacklist.size(), server_firewall.blacklist.size());
        ASSERT_EQ(replica_firewall.whitelist.size(), 1u);

        Vesk_Project_Db server_db, replica_db;
        server_db.role = Vesk_Store_Role::SERVER;
        ASSERT_TRUE(vesk_project_db_load(&server_db, folder));
        ASSERT_TRUE(vesk_project_db_load(&replica_db, data));
        ASSERT_EQ(replica_db.projects.size(), server_db.projects.size());
        for (size_t p = 0; p < server_db.projects.size(); p++) {
            Vesk_Project &theirs = server_db.projects[p];
            Vesk_Project &ours = replica_db.projects[p];
            SCOPED_TRACE(theirs.data.name);
            EXPECT_EQ(ours.path, data + std::to_string(p + 1) + "/");
            EXPECT_EQ(text_of(ours.data), text_of(theirs.data));
            EXPECT_EQ(text_of(ours.tag_db.tags), text_of(theirs.tag_db.tags));
            ASSERT_EQ(ours.branch_db.branches.size(), theirs.branch_db.branches.size());
            for (size_t b = 0; b < theirs.branch_db.branches.size(); b++) {
                EXPECT_EQ(text_of(ours.branch_db.branches[b].data), text_of(theirs.branch_db.branches[b].data));
                EXPECT_EQ(ours.branch_db.branches[b].info.head_cl_id, theirs.branch_db.branches[b].info.head_cl_id);
                EXPECT_TRUE(std::filesystem::is_directory(ours.path + std::to_string(b + 1)));
            }
            EXPECT_EQ(ours.asset_path_db.last_asset_id, theirs.asset_path_db.last_asset_id);
            for (uint32_t id = 1; id <= theirs.asset_path_db.last_asset_id; id++)
                EXPECT_EQ(vesk_project_get_relative_path(&ours, id), vesk_project_get_relative_path(&theirs, id));
            EXPECT_EQ(ours.cl_db.head_cl_id, theirs.cl_db.head_cl_id);
            EXPECT_EQ(text_of(ours.cl_db.cl_entries), text_of(theirs.cl_db.cl_entries));
            for (const Vesk_Changelist_Entry &entry : theirs.cl_db.cl_entries) {
                if (entry.commit_id == 0) continue;
                Vesk_Changelist mine, server_cl;
                ASSERT_TRUE(vesk_project_load_cl(&ours, entry.cl_id, mine)) << entry.cl_id;
                ASSERT_TRUE(vesk_project_load_cl(&theirs, entry.cl_id, server_cl));
                EXPECT_EQ(mine.state, Vesk_Changelist_State::COMMITTED);
                EXPECT_EQ(mine.branch_id, server_cl.branch_id);
                EXPECT_EQ(text_of(mine.committed_revision), text_of(server_cl.committed_revision));
            }
        }
        // The folders are named by ids only.
        std::set<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(data))
            if (e.is_directory()) names.insert(e.path().filename().string());
        names.erase("logs");
        EXPECT_EQ(names, (std::set<std::string>{"1", "2", "3"}));
    }

    // The shelved changelist mirrored with every revision, as the server stores them.
    void expect_shelf_matches_server(const cat::Test_Session &s, uint32_t num_revisions) {
        Vesk_Project ours, theirs;
        ours.data.id = theirs.data.id = 1;
        theirs.role = Vesk_Store_Role::SERVER;
        ours.path = s.data("1/");
        theirs.path = folder + "1/";
        Vesk_Changelist mine, server_cl;
        ASSERT_TRUE(vesk_project_load_cl(&ours, shelved_cl, mine));
        ASSERT_TRUE(vesk_project_load_cl(&theirs, shelved_cl, server_cl));
        EXPECT_EQ(mine.num_revisions, num_revisions);
        EXPECT_EQ(mine.state, server_cl.state);
        EXPECT_EQ(mine.owner, server_cl.owner);
        for (uint32_t r = 1; r <= num_revisions; r++) {
            Vesk_Changelist_Revision *a = vesk_project_load_cl_revision(&ours, &mine, r);
            Vesk_Changelist_Revision *b = vesk_project_load_cl_revision(&theirs, &server_cl, r);
            ASSERT_TRUE(a && b) << r;
            EXPECT_EQ(text_of(*a), text_of(*b));
        }
    }
};

}  // namespace

TEST_F(Client_Replica_Server_Test, A_Synced_Replica_Loads_To_The_Servers_Records) {
    build_server_data();
    ASSERT_FALSE(HasFatalFailure());
    cat::Client_App client_app;
    cat::Test_Session s;
    s.bind(1, 1);
    s.log_in(1);
    Vesk_Workspace_Changelist *ws_cl = vesk_workspace_create_changelist(s.client->workspace.get(), false);
    ws_cl->shelf_id = {shelved_cl, 2};

    // The admin log, then the project (the admin log sync asks for it), then the shelf the
    // workspace holds (the project sync asks for it).
    repo_test::Log_Capture log;
    vesk_client_sync_admin_log(s.client, true, Vesk_Client_Print_Mask{}, "", 0);
    pump(s, admin);
    EXPECT_EQ(errors_of(log), std::vector<std::string>{});
    ASSERT_EQ(s.client->project_db.projects.size(), 3u);
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Finished syncing project " + s.client->project_db.projects[0].data.name));
    expect_replica_matches_server(s.data());
    expect_shelf_matches_server(s, 2);
    EXPECT_EQ(s.client->workspace->project_id, 1u);
    EXPECT_EQ(s.client->workspace->branch_id, 1u);

    // Up to date: a second round brings nothing and changes no file.
    std::map<std::string, std::string> before = replica_files(s.data());
    vesk_client_sync_admin_log(s.client, true, Vesk_Client_Print_Mask{}, "", 0);
    pump(s, admin);
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Finished syncing admin log, nothing received"));
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, std::string("Changelist ") + std::string(vesk_cl_id_tprint(shelved_cl)) +
                                                  " synced, no new revisions"));
    EXPECT_EQ(replica_files(s.data()), before);
}

// A damaged file of the replica goes aside to "<name>.corrupt" when the replica loads; the next sync
// brings its records back from the server, and the workspace stays on its project and branch.
TEST_F(Client_Replica_Server_Test, Damaged_Replica_Files_Are_Moved_Aside_And_Synced_Again) {
    build_server_data();
    ASSERT_FALSE(HasFatalFailure());
    cat::Client_App client_app;
    cat::Test_Session first;
    first.bind(1, 1);
    first.log_in(1);
    vesk_client_sync_admin_log(first.client, true, Vesk_Client_Print_Mask{}, "", 0);
    pump(first, admin);

    for (const char *name : {"user.db", "project.db", "1/cl.db", "1/asset_path.db", "1/tag.db", "admin_log.db"}) {
        SCOPED_TRACE(name);
        cat::Test_Session s(false);
        std::filesystem::copy(first.data(), s.data(), std::filesystem::copy_options::recursive |
                                                          std::filesystem::copy_options::overwrite_existing);
        cat::write_file(s.data(name), "not a replica file");
        s.bind(1, 1);
        repo_test::Log_Capture log;
        ASSERT_TRUE(vesk_client_load_replica(s.client));
        EXPECT_TRUE(cat::file_exists(s.data(std::string(name) + ".corrupt")));
        EXPECT_GE(log.count(Vesk_Log_Level::ERROR) + log.count(Vesk_Log_Level::WARN), 1);
        s.log_in(1);
        vesk_client_sync_admin_log(s.client, true, Vesk_Client_Print_Mask{}, "", 0);
        pump(s, admin);
        expect_replica_matches_server(s.data());
        EXPECT_EQ(s.client->workspace->project_id, 1u);
        EXPECT_EQ(s.client->workspace->branch_id, 1u);
    }
}

// A server with exactly one project of one branch (as the first user's set-up leaves it) puts a
// workspace without a branch on that branch; a workspace on a branch stays where it is.
TEST_F(Client_Replica_Server_Test, A_Workspace_Without_A_Branch_Goes_To_The_Only_One) {
    cat::Client_App client_app;
    cat::Test_Session unbound;
    unbound.log_in(1);
    repo_test::Log_Capture log;
    vesk_client_sync_admin_log(unbound.client, true, Vesk_Client_Print_Mask{}, "", 0);
    pump(unbound, admin);
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Connected to a server that only has 1 project and 1 branch, auto switching to it"));
    EXPECT_EQ(unbound.client->workspace->project_id, 1u);
    EXPECT_EQ(unbound.client->workspace->branch_id, 1u);
    // Saved, and the project synced at once: it has no history yet, so the workspace gets the
    // default ignore file.
    Vesk_Workspace reread;
    reread.path = unbound.folder.path;
    bool is_refused = false;
    vesk_workspace_load(&reread, VESK_APP_VERSION, is_refused);
    EXPECT_EQ(reread.branch_id, 1u);
    std::string name = unbound.client->project_db.projects[0].data.name;
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Finished syncing project " + name));
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO,
                        name + " doesn't have any changelist committed, adding default .vesk_ignore for convenience"));
    EXPECT_TRUE(cat::file_exists(unbound.folder.path + ".vesk_ignore"));

    // A second branch: a workspace on the first one is not moved.
    ASSERT_EQ(admin.call(server_projects_test::branch_add(1, "feature")).error, Vesk_Command_Error::NONE);
    cat::Test_Session bound;
    bound.bind(1, 2);
    bound.log_in(1);
    repo_test::Log_Capture quiet;
    vesk_client_sync_admin_log(bound.client, true, Vesk_Client_Print_Mask{}, "", 0);
    pump(bound, admin);
    EXPECT_EQ(quiet.lines.end(), std::find_if(quiet.lines.begin(), quiet.lines.end(), [](const auto &l) {
                  return l.text.find("auto switching") != std::string::npos;
              }));
    EXPECT_EQ(bound.client->workspace->branch_id, 2u);
}

// The same replica through a real session: bob logs in for the first time over TLS, the login's
// own admin log sync brings the administration data, then the workspace's project, and the files
// load to the server's records.
TEST_F(Client_Replica_Server_Test, A_Real_Session_Syncs_Its_Replica_After_Login) {
    build_server_data();
    ASSERT_FALSE(HasFatalFailure());
    cat::Client_App client_app(Vesk_Mode::GUI);
    vesk_tick_set_budget(vesk_app_clock_now(), 0);  // one pass per update
    std::string ws = root + "/bob_ws/";
    std::filesystem::create_directories(ws + ".vesk");
    std::string host = "127.0.0.1", the_port = port, email = "bob@example.com";
    Vesk_Workspace cfg;
    cfg.path = ws;
    cfg.host = host;
    cfg.port = the_port;
    cfg.email = email;
    cfg.version = VESK_APP_VERSION;
    cfg.project_id = 1;
    cfg.branch_id = 1;
    cat::write_file(ws + ".vesk/workspace.cfg", vesk_workspace_cfg_to_text(&cfg));

    Vesk_Client *bob = vesk_client_create_from_workspace(vesk_test::test_app(), ws, false, false, Vesk_Logger_Output::MEMORY, nullptr, true, true);
    ASSERT_NE(bob, nullptr);
    repo_test::Log_Capture log;
    auto run_until = [&](const std::function<bool()> &done) {
        return server_test::wait_until(
            [&] {
                bool exit = false;
                vesk_client_update(bob, 0.016f, exit);
                if (done()) return true;
                Vesk_Socket &socket = bob->connection->socket;
                if (socket.handle.fd >= 0 && !bob->is_working) {
                    pollfd p = {socket.handle.fd, POLLIN, 0};
                    poll(&p, 1, 10);
                }
                return false;
            },
            60, 0);
    };
    ASSERT_TRUE(run_until([&] { return bob->login_state != Vesk_Login_State::NONE; }));
    vesk_client_login(bob, "bob's own password");
    bob->login_state = Vesk_Login_State::NONE;
    bool synced = run_until([&] {
        return vesk_client_is_connected(bob) && bob->connection->requests.count == 0 &&
               log.has(Vesk_Log_Level::INFO, "Finished syncing project " + bob->project_db.projects.at(0).data.name);
    });
    EXPECT_TRUE(synced) << testing::PrintToString(errors_of(log));
    EXPECT_EQ(errors_of(log), std::vector<std::string>{});
    expect_replica_matches_server(ws + ".vesk/");
    EXPECT_EQ(bob->workspace->project_id, 1u);
    EXPECT_EQ(bob->workspace->branch_id, 1u);
    vesk_client_destroy(bob);
}
