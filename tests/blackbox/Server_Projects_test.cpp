// Black-box tests of the project, branch and tag commands against the real `vesk server`: what
// each creates on disk (folders, project.db, branch.db, branch_info, tag.db) and keeps over a
// restart, the admin action each writes and the ADMIN_LOG_CHANGED a second session receives, the
// role rule of the project commands, and the refusals, which write and send nothing.
#include "Server_Projects_Helpers.h"

using namespace server_projects_test;

namespace {

// Users of every test: 1 admin (ADMIN), 2 ann (NORMAL), 3 max (MANAGER).
constexpr uint32_t ADMIN = 1, ANN = 2;

// Shared base of the project, branch and tag tests. A test first prepares the folder, then calls
// start_server, then logs its clients in; expectations about the admin log are differences from a
// size taken after the logins, so entries written earlier don't matter.
class Server_Projects_Test : public Server_Fixture {
  protected:
    // Null until start_server has run, and set anew by restart_server, so a test reads output()
    // through this pointer after a restart and keeps no reference of its own.
    Vesk_Process_Under_Test *server = nullptr;

    // The order of the list gives the user ids: ADMIN (1) and ANN (2) stand for the first and
    // second entry. Inserting a user before them would break the user_id and owner checks of the
    // tests.
    void prepare_users_only() {
        put_key_and_certificate();
        prepare_users(folder, {{Vesk_User_Role::ADMIN, "admin@example.com"},
                               {Vesk_User_Role::NORMAL, "ann@example.com"},
                               {Vesk_User_Role::MANAGER, "max@example.com"}});
    }

    // The server starts on a folder that already holds the prepared users, and in the branch and
    // tag tests a project as well, hence -allow_non_empty_path. Several tests search output() for
    // log messages, so lowering the log level can make them fail.
    void start_server() { server = &start_listening({"-allow_non_empty_path", "1", "-log_level", "debug"}); }

    // The old process is stopped before the new one starts on the same folder, so whatever the new
    // one knows was read from disk. Clients logged in earlier belong to the old process; tests log
    // in a fresh one afterwards.
    void restart_server() {
        stop(*server);
        start_server();
    }

    // Gives the log from its beginning, not just the new entries. Tests therefore index it with
    // the size they noted before a command, or look at back() after checking that the size grew by
    // one.
    std::vector<Vesk_Admin_Action> actions() { return admin_actions(folder, root + "/admin_log_copy"); }
};

// ---- Projects -----------------------------------------------------------------------------------

TEST_F(Server_Projects_Test, ProjectAddMakesTheProjectWithItsFirstBranchAndTellsTheOthers) {
    prepare_users_only();
    start_server();
    Test_Client admin, ann;
    log_in(admin, port, "admin@example.com");
    log_in(ann, port, "ann@example.com", 43);
    // Baseline for the checks below: the new entries are expected at index actions_before and
    // actions_before + 1, whatever the log held until now.
    size_t actions_before = actions().size();

    Vesk_Command_Response added = admin.call(project_add("Orion"));
    ASSERT_EQ(added.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(added.data.project_add.project_id, 1u);
    EXPECT_EQ(added.data.project_add.project_db_version, 0);

    // Project 1 in sub-folder 1, its branch 1 in sub-folder 1 of that.
    EXPECT_TRUE(fs::is_directory(folder + "1/1/"));
    EXPECT_TRUE(fs::exists(folder + "1/1/branch_info"));
    // A plain byte search: it shows that the name has reached the file while the server is still
    // running. The parsed content is checked at the end, through Loaded_Projects.
    EXPECT_NE(read_file(folder + "project.db").find("Orion"), std::string::npos);
    EXPECT_NE(read_file(folder + "1/branch.db").find("dev"), std::string::npos);

    // One notification for the other session, none for the requester.
    EXPECT_EQ(admin_log_changes_received(ann), 1u);
    EXPECT_EQ(admin_log_changes_received(admin), 0u);

    std::vector<Vesk_Admin_Action> log = actions();
    // One project_add leaves two entries, the project first and its branch after it. The ASSERT
    // also guards the two index accesses below.
    ASSERT_EQ(log.size(), actions_before + 2);
    const Vesk_Admin_Action &project_action = log[actions_before];
    EXPECT_EQ(project_action.type, Vesk_Admin_Action_Type::PROJECT_ADD);
    EXPECT_EQ(project_action.user_id, ADMIN);
    EXPECT_EQ(project_action.data.project_add, (Vesk_Project_Data{1, Vesk_Project_State::ACTIVE, "Orion", 0}));
    const Vesk_Admin_Action &branch_action = log[actions_before + 1];
    EXPECT_EQ(branch_action.type, Vesk_Admin_Action_Type::BRANCH_ADD);
    EXPECT_EQ(branch_action.user_id, ADMIN);
    EXPECT_EQ(branch_action.data.branch_add.project_id, 1u);
    // The first branch belongs to the user who added the project and has root changelist 0,
    // meaning that it starts from no changelist.
    EXPECT_EQ(branch_action.data.branch_add.branch_data,
              (Vesk_Branch_Data{1, ADMIN, "dev", 0, 0, Vesk_Branch_State::ACTIVE, 0xFFC7A323}));
    EXPECT_NE(server->output().find("Created project Orion"), std::string::npos);
    EXPECT_NE(server->output().find("Created branch Orion:dev"), std::string::npos);

    // The second project takes the next id and folder.
    Vesk_Command_Response second = admin.call(project_add("Lyra"));
    ASSERT_EQ(second.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(second.data.project_add.project_id, 2u);
    EXPECT_TRUE(fs::is_directory(folder + "2/1/"));

    // Everything is there again after a restart.
    restart_server();
    Test_Client again;
    log_in(again, port, "admin@example.com");
    // Refusing "ORION" shows two things at once: the restarted server has read "Orion" from disk,
    // and names are compared without regard to case. The branch name "Dev" against "dev" does the
    // same for branch.db.
    EXPECT_EQ(again.call(project_add("ORION")).error, Vesk_Command_Error::PROJECT_EXISTING_NAME);
    EXPECT_EQ(again.call(branch_add(1, "Dev")).error, Vesk_Command_Error::BRANCH_EXISTING_NAME);
    Vesk_Command_Response third = again.call(project_add("Vega"));
    EXPECT_EQ(third.error, Vesk_Command_Error::NONE);
    // Ids go on from the loaded projects: 1 and 2 exist, the refused "ORION" used up none, so
    // "Vega" gets 3.
    EXPECT_EQ(third.data.project_add.project_id, 3u);
    // The process is stopped before the folder is loaded here, so nothing can write to the files
    // while they are read.
    stop(*server);
    Loaded_Projects on_disk(folder);
    ASSERT_TRUE(on_disk.loaded);
    ASSERT_EQ(on_disk.db.projects.size(), 3u);
    EXPECT_EQ(on_disk.db.projects[0].data.name, "Orion");
    EXPECT_EQ(on_disk.db.projects[1].data.name, "Lyra");
    EXPECT_EQ(on_disk.db.projects[2].data.name, "Vega");
    for (const Vesk_Project &p : on_disk.db.projects) {
        // Exactly one branch in each project: the refused "Dev" has left no second entry in
        // project 1.
        ASSERT_EQ(p.branch_db.branches.size(), 1u);
        EXPECT_EQ(p.branch_db.branches[0].data.name, "dev");
    }
}

// Runs a table of requests that must all fail against two existing projects, then checks once,
// after the whole table, that no trace is left. The valid add at the end proves that the refusals
// used up no project id.
TEST_F(Server_Projects_Test, ProjectCommandsAreForAdminsOnlyAndRefusalsChangeNothing) {
    prepare_users_only();
    start_server();
    Test_Client admin, ann, max;
    log_in(admin, port, "admin@example.com");
    log_in(ann, port, "ann@example.com", 43);
    log_in(max, port, "max@example.com", 44);
    ASSERT_EQ(admin.call(project_add("Orion")).error, Vesk_Command_Error::NONE);
    ASSERT_EQ(admin.call(project_add("Lyra")).error, Vesk_Command_Error::NONE);
    // Besides checking the two adds, this read empties ann's count, so that the 0 expected after
    // the table covers the refused requests alone.
    size_t changes_seen = admin_log_changes_received(ann);
    EXPECT_EQ(changes_seen, 2u);
    size_t actions_before = actions().size();

    struct Case {
        const char *name;
        // The session that sends the request. The same command gives a different error depending
        // on the role of the user logged in here.
        Test_Client *who;
        Vesk_Command_Request request;
        Vesk_Command_Error expected;
    };
    // One byte over the limit; the add of 256 bytes at the end of the test pins the other side of
    // it.
    const std::string long_name(257, 'n');
    // Projects 1 and 2 exist, so 3 is the first unknown id. The manager's edit of id 99 expects
    // the role error and not PROJECT_UNKNOWN_ID, which fixes the order of the checks. A project's
    // own name counts as taken when just its case differs, and an unknown state is answered with
    // PROJECT_INVALID_NAME.
    Case cases[] = {
        // The role is checked before anything else.
        {"manager adds", &max, project_add("Nova"), Vesk_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN},
        {"normal user adds", &ann, project_add("Nova"), Vesk_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN},
        {"manager edits unknown id", &max, project_edit(99, "Nova", Vesk_Project_State::ACTIVE),
         Vesk_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN},
        {"name differing in case", &admin, project_add("oRIOn"), Vesk_Command_Error::PROJECT_EXISTING_NAME},
        {"name with a line feed", &admin, project_add("No\nva"), Vesk_Command_Error::PROJECT_INVALID_NAME},
        {"name of 257 bytes", &admin, project_add(long_name), Vesk_Command_Error::PROJECT_INVALID_NAME},
        {"edit id 0", &admin, project_edit(0, "Nova", Vesk_Project_State::ACTIVE), Vesk_Command_Error::PROJECT_UNKNOWN_ID},
        {"edit id past the end", &admin, project_edit(3, "Nova", Vesk_Project_State::ACTIVE),
         Vesk_Command_Error::PROJECT_UNKNOWN_ID},
        {"edit to an empty name", &admin, project_edit(1, "", Vesk_Project_State::ACTIVE),
         Vesk_Command_Error::PROJECT_INVALID_NAME},
        {"edit to a case change only", &admin, project_edit(1, "ORION", Vesk_Project_State::ACTIVE),
         Vesk_Command_Error::PROJECT_EXISTING_NAME},
        {"edit to another project's name", &admin, project_edit(1, "lyra", Vesk_Project_State::INACTIVE),
         Vesk_Command_Error::PROJECT_EXISTING_NAME},
        {"edit to an unknown state", &admin, project_edit(1, "Orion", (Vesk_Project_State)9),
         Vesk_Command_Error::PROJECT_INVALID_NAME},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vesk_Command_Response response = c.who->call(c.request);
        EXPECT_EQ(response.error, c.expected);
        // The id is looked at for adds alone, since the table also holds edits; a refused add must
        // answer with id 0, which is no project's id.
        if (c.request.type == Vesk_Command_Type::PROJECT_ADD) {
            EXPECT_EQ(response.data.project_add.project_id, 0u);
        }
    }
    EXPECT_EQ(actions().size(), actions_before);
    EXPECT_EQ(admin_log_changes_received(ann), 0u);
    // Folder 3 is where the next project would go, so a refused add that had made its folder too
    // early would show up here.
    EXPECT_FALSE(fs::exists(folder + "3"));

    // A name of exactly 256 bytes is fine.
    Vesk_Command_Response at_limit = admin.call(project_add(std::string(256, 'm')));
    EXPECT_EQ(at_limit.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(at_limit.data.project_add.project_id, 3u);
}

// Walks one project through a chain of edits in which every step starts from what the step before
// stored. The point is the difference between the state asked for and the state kept once the
// project is DELETED.
TEST_F(Server_Projects_Test, ProjectEditRenamesAndChangesStateAndDeletedIsFinal) {
    prepare_users_only();
    start_server();
    Test_Client admin, ann;
    log_in(admin, port, "admin@example.com");
    log_in(ann, port, "ann@example.com", 43);
    ASSERT_EQ(admin.call(project_add("Orion")).error, Vesk_Command_Error::NONE);
    // Drops the notification of the add above; without this the first count below would be 1
    // instead of 0.
    admin_log_changes_received(ann);
    size_t actions_before = actions().size();

    // The stored name and state: a warning, nothing written.
    EXPECT_EQ(admin.call(project_edit(1, "Orion", Vesk_Project_State::ACTIVE)).error, Vesk_Command_Error::NONE);
    // Polled rather than read once, because the reply to the command may reach the client before
    // the message can be seen in output().
    EXPECT_TRUE(wait_until([&] { return server->output().find("Orion edit generated no changes, ignoring") != std::string::npos; }, 10));
    EXPECT_EQ(actions().size(), actions_before);
    EXPECT_EQ(admin_log_changes_received(ann), 0u);

    struct Step {
        std::string name;
        Vesk_Project_State state;
        // Kept apart from name and state because the two can differ: the last step asks for ACTIVE
        // but must find DELETED stored.
        Vesk_Project_Data stored_after;
    };
    // The order matters. The project is renamed and made inactive, then deleted, then renamed
    // while deleted; moving the last step forward would make its ACTIVE a real change of state.
    const Step steps[] = {
        {"Lyra", Vesk_Project_State::INACTIVE, {1, Vesk_Project_State::INACTIVE, "Lyra", 0}},
        {"Lyra", Vesk_Project_State::DELETED, {1, Vesk_Project_State::DELETED, "Lyra", 0}},
        // A deleted project can be renamed but keeps its state.
        {"Vega", Vesk_Project_State::ACTIVE, {1, Vesk_Project_State::DELETED, "Vega", 0}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(admin.call(project_edit(1, step.name, step.state)).error, Vesk_Command_Error::NONE);
        EXPECT_EQ(admin_log_changes_received(ann), 1u);
        std::vector<Vesk_Admin_Action> log = actions();
        // The macro evaluates its arguments once, so the increment is safe to have here: it moves
        // the baseline on by the one entry that each step must write.
        ASSERT_EQ(log.size(), ++actions_before);
        EXPECT_EQ(log.back().type, Vesk_Admin_Action_Type::PROJECT_EDIT);
        EXPECT_EQ(log.back().user_id, ADMIN);
        // The stored permissions, not the request's.
        EXPECT_EQ(log.back().data.project_edit, step.stored_after);
    }
    EXPECT_NE(server->output().find("[project:1] edited: "), std::string::npos);
    // Asking for DELETED again with the stored name changes nothing.
    EXPECT_EQ(admin.call(project_edit(1, "Vega", Vesk_Project_State::INACTIVE)).error, Vesk_Command_Error::NONE);
    // The request asked for INACTIVE, but a deleted project keeps its state. With the name equal
    // to the stored "Vega" nothing is left to change, so the log must not grow.
    EXPECT_EQ(actions().size(), actions_before);

    stop(*server);
    Loaded_Projects on_disk(folder);
    ASSERT_TRUE(on_disk.loaded);
    ASSERT_EQ(on_disk.db.projects.size(), 1u);
    EXPECT_EQ(on_disk.db.projects[0].data, (Vesk_Project_Data{1, Vesk_Project_State::DELETED, "Vega", 0}));
}

// ---- Branches -----------------------------------------------------------------------------------

class Server_Branches_Test : public Server_Projects_Test {
  protected:
    // Project 1 "Alpha" with branches 1 "dev" and 2 "qa"; changelist 1 committed on "dev".
    void prepare_repo() {
        // Writes straight into the folder without a server, so it has to run before start_server;
        // a running server would not be told of these files.
        prepare_users_only();
        Project_Repo repo(folder);
        Vesk_Project *alpha = repo.add_project("Alpha");
        repo.add_branch(alpha, "qa");
        repo.add_asset_paths(alpha, 2);
        // Gives the tests a changelist 1 that exists and is committed, so that 1 is a usable root
        // for a new branch and 2 is the first id past the end.
        repo.add_cl(alpha, 1, {revision_of("first", 2, 2)}, true);
    }
};

// Here ann, a normal user, sends the requests and admin is the session that listens, the reverse
// of the project tests. A good add comes first, then a table of refusals, then enough adds to make
// the default colours repeat.
TEST_F(Server_Branches_Test, BranchAddByAnyUserFromARootChangelistAndTheRefusals) {
    prepare_repo();
    start_server();
    Test_Client admin, ann;
    log_in(admin, port, "admin@example.com");
    log_in(ann, port, "ann@example.com", 43);
    size_t actions_before = actions().size();

    // "dev" and "qa" hold ids 1 and 2, so this branch becomes 3. Root and state are given
    // explicitly to show that they are stored as asked.
    Vesk_Command_Response added = ann.call(branch_add(1, "feature", 1, Vesk_Branch_State::INACTIVE));
    ASSERT_EQ(added.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(added.data.branch_add.branch_id, 3u);
    EXPECT_TRUE(fs::is_directory(folder + "1/3/"));
    // A new branch starts with its head at its root changelist, here 1, before anything is
    // committed on it. The loaded branch is checked for the same at the end.
    EXPECT_NE(read_file(folder + "1/3/branch_info").find("head_cl_id = 1"), std::string::npos);
    EXPECT_EQ(admin_log_changes_received(admin), 1u);
    EXPECT_EQ(admin_log_changes_received(ann), 0u);
    std::vector<Vesk_Admin_Action> log = actions();
    ASSERT_EQ(log.size(), actions_before + 1);
    EXPECT_EQ(log.back().type, Vesk_Admin_Action_Type::BRANCH_ADD);
    EXPECT_EQ(log.back().user_id, ANN);
    EXPECT_EQ(log.back().data.branch_add.project_id, 1u);
    EXPECT_EQ(log.back().data.branch_add.branch_data,
              (Vesk_Branch_Data{3, ANN, "feature", 0, 1, Vesk_Branch_State::INACTIVE, vesk_branch_get_default_color(3)}));
    EXPECT_NE(server->output().find("Created branch Alpha:feature"), std::string::npos);

    struct Case {
        const char *name;
        Vesk_Command_Request request;
        Vesk_Command_Error expected;
    };
    // Each request has a single thing wrong with it, so the expected error can't come from another
    // check. As with projects, an unknown state is reported as an invalid name.
    Case cases[] = {
        {"project 0", branch_add(0, "x"), Vesk_Command_Error::PROJECT_UNKNOWN_ID},
        {"unknown project", branch_add(7, "x"), Vesk_Command_Error::PROJECT_UNKNOWN_ID},
        {"name differing in case", branch_add(1, "QA"), Vesk_Command_Error::BRANCH_EXISTING_NAME},
        {"root changelist past the last", branch_add(1, "x", 2), Vesk_Command_Error::BRANCH_UNKNOWN_ROOT_CL_ID},
        {"name with a control byte", branch_add(1, "x\ty"), Vesk_Command_Error::BRANCH_INVALID_NAME},
        {"name of 257 bytes", branch_add(1, std::string(257, 'b')), Vesk_Command_Error::BRANCH_INVALID_NAME},
        {"unknown state", branch_add(1, "x", 0, (Vesk_Branch_State)3), Vesk_Command_Error::BRANCH_INVALID_NAME},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vesk_Command_Response response = ann.call(c.request);
        EXPECT_EQ(response.error, c.expected);
        EXPECT_EQ(response.data.branch_add.branch_id, 0u);
    }
    // Folder 4 would belong to the next branch. It must still be missing here, and the adds below
    // then start with id 4, so the refusals took neither folder nor id.
    EXPECT_FALSE(fs::exists(folder + "1/4"));
    EXPECT_EQ(actions().size(), actions_before + 1);
    EXPECT_EQ(admin_log_changes_received(admin), 0u);

    // Branches 4 to 12: the 12th takes the palette's second colour again, like branch 2.
    for (uint32_t id = 4; id <= 12; id++) {
        Vesk_Command_Response r = admin.call(branch_add(1, "b" + std::to_string(id)));
        ASSERT_EQ(r.error, Vesk_Command_Error::NONE);
        ASSERT_EQ(r.data.branch_add.branch_id, id);
    }

    stop(*server);
    Loaded_Projects on_disk(folder);
    ASSERT_TRUE(on_disk.loaded);
    // Branches are stored in id order, so index is id minus 1: branches[2] is "feature" with id 3,
    // and branches[11] is the branch with id 12.
    const auto &branches = on_disk.db.projects[0].branch_db.branches;
    ASSERT_EQ(branches.size(), 12u);
    EXPECT_EQ(branches[11].data.color, branches[1].data.color);
    // Fixes the actual colour as well, since comparing two branches would still pass if the
    // palette itself changed.
    EXPECT_EQ(branches[11].data.color, 0xFF1B8DE6u);
    EXPECT_EQ(branches[2].data.owner_id, ANN);
    EXPECT_EQ(branches[2].data.root_cl_id, 1u);
    EXPECT_EQ(branches[2].info.head_cl_id, 1u);
    EXPECT_EQ(branches[2].data.state, Vesk_Branch_State::INACTIVE);
}

// A failure in the middle of an add: the request is valid but the folder can't be created. The
// databases, the admin log and the other session must all look as if the request had never come,
// and the ids must stay free for a second try.
TEST_F(Server_Branches_Test, AFolderThatCannotBeMadeRefusesTheAddAndWritesNoAction) {
    prepare_repo();
    start_server();
    Test_Client admin, ann;
    log_in(admin, port, "admin@example.com");
    log_in(ann, port, "ann@example.com", 43);
    // Plain files where the next project's and the next branch's folders must go.
    write_file(folder + "2", "in the way");
    write_file(folder + "1/3", "in the way");
    // The log size and both database files are noted after the blocking files are in place and
    // before the first request, so any later difference comes from the refused adds.
    size_t actions_before = actions().size();
    std::string project_db = read_file(folder + "project.db");
    std::string branch_db = read_file(folder + "1/branch.db");

    Vesk_Command_Response project = admin.call(project_add("Nova"));
    EXPECT_EQ(project.error, Vesk_Command_Error::PROJECT_CANNOT_CREATE_FOLDER);
    EXPECT_EQ(project.data.project_add.project_id, 0u);
    Vesk_Command_Response branch = ann.call(branch_add(1, "hotfix"));
    EXPECT_EQ(branch.error, Vesk_Command_Error::BRANCH_CANNOT_CREATE_FOLDER);
    EXPECT_EQ(branch.data.branch_add.branch_id, 0u);

    EXPECT_EQ(actions().size(), actions_before);
    EXPECT_EQ(admin_log_changes_received(ann), 0u);
    EXPECT_EQ(admin_log_changes_received(admin), 0u);
    // Compared byte for byte, so an entry written to the database before the folder was tried
    // would be noticed, even if the server had dropped it from memory.
    EXPECT_EQ(read_file(folder + "project.db"), project_db);
    EXPECT_EQ(read_file(folder + "1/branch.db"), branch_db);
    // The file in the way must survive: the server may not replace it to make room for its folder.
    EXPECT_EQ(read_file(folder + "2"), "in the way");

    // With the way clear, the same adds take the ids they were refused.
    fs::remove(folder + "2");
    fs::remove(folder + "1/3");
    project = admin.call(project_add("Nova"));
    EXPECT_EQ(project.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(project.data.project_add.project_id, 2u);
    branch = ann.call(branch_add(1, "hotfix"));
    EXPECT_EQ(branch.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(branch.data.branch_add.branch_id, 3u);
    EXPECT_TRUE(fs::is_directory(folder + "1/3/"));
    // Three entries from two commands: the project add logs the project and its first branch, the
    // branch add logs one.
    EXPECT_EQ(actions().size(), actions_before + 3);
}

// The cases edit branch 2 one after another, so the table reads as the life of one branch: refused
// edits first, then a rename, INACTIVE, DELETED, and what is still allowed after that.
TEST_F(Server_Branches_Test, BranchEditChangesNameStateAndColourAndADeletedBranchStaysDeleted) {
    prepare_repo();
    start_server();
    Test_Client admin, ann;
    log_in(admin, port, "admin@example.com");
    log_in(ann, port, "ann@example.com", 43);
    size_t actions_before = actions().size();
    // The colour "qa" already has. Passing it keeps the refused cases free of a second change and
    // lets "nothing changes" match the stored branch completely.
    const uint32_t qa_color = vesk_branch_get_default_color(2);

    struct Case {
        const char *name;
        Vesk_Command_Request request;
        Vesk_Command_Error expected;
        bool writes;  // an admin action and a notification
    };
    // Rows depend on those above them: "undelete" needs the "deleted" row, and the last two change
    // one value each, the colour and then the name. Unlike a project, which keeps its state
    // silently, a deleted branch refuses the whole edit if another state is asked for.
    Case cases[] = {
        {"unknown project", branch_edit(5, 2, "qa", Vesk_Branch_State::ACTIVE, qa_color), Vesk_Command_Error::PROJECT_UNKNOWN_ID, false},
        {"branch 0", branch_edit(1, 0, "qa", Vesk_Branch_State::ACTIVE, qa_color), Vesk_Command_Error::BRANCH_UNKNOWN_ID, false},
        {"branch past the end", branch_edit(1, 3, "qa", Vesk_Branch_State::ACTIVE, qa_color), Vesk_Command_Error::BRANCH_UNKNOWN_ID, false},
        {"empty name", branch_edit(1, 2, "", Vesk_Branch_State::ACTIVE, qa_color), Vesk_Command_Error::BRANCH_INVALID_NAME, false},
        {"another branch's name", branch_edit(1, 2, "DEV", Vesk_Branch_State::ACTIVE, qa_color), Vesk_Command_Error::BRANCH_EXISTING_NAME, false},
        {"own name in other case", branch_edit(1, 2, "QA", Vesk_Branch_State::ACTIVE, qa_color), Vesk_Command_Error::BRANCH_EXISTING_NAME, false},
        {"nothing changes", branch_edit(1, 2, "qa", Vesk_Branch_State::ACTIVE, qa_color), Vesk_Command_Error::NONE, false},
        {"rename and recolour", branch_edit(1, 2, "test", Vesk_Branch_State::ACTIVE, 0xFF000001), Vesk_Command_Error::NONE, true},
        {"inactive", branch_edit(1, 2, "test", Vesk_Branch_State::INACTIVE, 0xFF000001), Vesk_Command_Error::NONE, true},
        {"deleted", branch_edit(1, 2, "test", Vesk_Branch_State::DELETED, 0xFF000001), Vesk_Command_Error::NONE, true},
        {"undelete", branch_edit(1, 2, "test", Vesk_Branch_State::ACTIVE, 0xFF000001), Vesk_Command_Error::BRANCH_CANNOT_BE_UNDELETED, false},
        {"deleted with a new colour", branch_edit(1, 2, "test", Vesk_Branch_State::DELETED, 0xFF000002), Vesk_Command_Error::NONE, true},
        {"deleted and renamed", branch_edit(1, 2, "old", Vesk_Branch_State::DELETED, 0xFF000002), Vesk_Command_Error::NONE, true},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The values asked for serve as the expected ones below, because a successful branch edit
        // stores name, state and colour exactly as sent.
        Vesk_Branch_Edit_Request asked = c.request.data.branch_edit;
        EXPECT_EQ(ann.call(c.request).error, c.expected);
        EXPECT_EQ(admin_log_changes_received(admin), c.writes ? 1u : 0u);
        std::vector<Vesk_Admin_Action> log = actions();
        // Raised before the size check, so one comparison covers both kinds of case: a writing
        // edit adds exactly one entry, any other adds none.
        if (c.writes) actions_before++;
        ASSERT_EQ(log.size(), actions_before);
        if (!c.writes) continue;
        EXPECT_EQ(log.back().type, Vesk_Admin_Action_Type::BRANCH_EDIT);
        EXPECT_EQ(log.back().user_id, ANN);
        EXPECT_EQ(log.back().data.branch_edit.project_id, 1u);
        // Id, owner and root stay; name, state and colour are the edit's.
        EXPECT_EQ(log.back().data.branch_edit.branch_data,
                  (Vesk_Branch_Data{2, 1, asked.branch_name, 0, 0, asked.branch_state, asked.branch_color}));
    }

    restart_server();
    Test_Client again;
    log_in(again, port, "ann@example.com", 43);
    // Name and colour equal the stored ones, so the state is the one thing that can cause the
    // refusal; the new process must have loaded DELETED from disk.
    EXPECT_EQ(again.call(branch_edit(1, 2, "old", Vesk_Branch_State::INACTIVE, 0xFF000002)).error,
              Vesk_Command_Error::BRANCH_CANNOT_BE_UNDELETED);
    stop(*server);
    Loaded_Projects on_disk(folder);
    ASSERT_TRUE(on_disk.loaded);
    EXPECT_EQ(on_disk.db.projects[0].branch_db.branches[1].data,
              (Vesk_Branch_Data{2, 1, "old", 0, 0, Vesk_Branch_State::DELETED, 0xFF000002}));
}

// ---- Tags ---------------------------------------------------------------------------------------

class Server_Tags_Test : public Server_Projects_Test {
  protected:
    // Project 1 "Alpha": changelists 1 and 2 committed, 3 shelved, 4 committed later under
    // another id (its state only).
    void prepare_repo() {
        // Like the branch fixture, this fills the folder directly and must be done before the
        // server starts.
        prepare_users_only();
        Project_Repo repo(folder);
        Vesk_Project *alpha = repo.add_project("Alpha");
        repo.add_asset_paths(alpha, 3);
        repo.add_cl(alpha, 1, {revision_of("one", 1, 1)}, true);
        repo.add_cl(alpha, 1, {modifying(revision_of("two", 0, 1), 2)}, true);
        repo.add_cl(alpha, 1, {revision_of("three", 2, 2)}, false);
        // Added as a shelved changelist like number 3, then switched by hand below, because the
        // tests need just its state and not the commit that normally leads to it.
        uint32_t later = repo.add_cl(alpha, 1, {revision_of("four", 3, 3)}, false);
        Vesk_Changelist *cl = vesk_project_get_cl(alpha, later);
        // ASSERT macros return from the function they stand in, which is why prepare_repo returns
        // void; a failure here ends the preparation and not the calling test.
        ASSERT_NE(cl, nullptr);
        cl->state = Vesk_Changelist_State::COMMITTED_LATER;
        // The state above was changed in memory alone; without this save the server would load
        // changelist 4 as shelved.
        ASSERT_TRUE(vesk_project_save_cl(alpha, cl));
    }
};

// Follows the tag "Release-1" from changelist 1 to changelist 2 and then to its removal, with
// spellings that differ in case to show that they name the same tag. "Beta" stays behind to prove
// what a restart keeps.
TEST_F(Server_Tags_Test, TagsAreAddedMovedAndRemovedByAnyUserAndKeptOverARestart) {
    prepare_repo();
    start_server();
    Test_Client admin, ann;
    log_in(admin, port, "admin@example.com");
    log_in(ann, port, "ann@example.com", 43);
    size_t actions_before = actions().size();

    Vesk_Command_Response added = ann.call(tag_add(1, 1, "Release-1"));
    ASSERT_EQ(added.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(added.data.tag_add.cl_id_has_tag, 1u);
    // 0 means that no changelist lost the tag, as it is new; a move reports the id of the
    // changelist that had it.
    EXPECT_EQ(added.data.tag_add.cl_id_lost_tag, 0u);
    EXPECT_NE(read_file(folder + "1/tag.db").find("Release-1"), std::string::npos);
    EXPECT_EQ(admin_log_changes_received(admin), 1u);
    std::vector<Vesk_Admin_Action> log = actions();
    ASSERT_EQ(log.size(), ++actions_before);
    EXPECT_EQ(log.back().type, Vesk_Admin_Action_Type::TAG_ADD);
    EXPECT_EQ(log.back().user_id, ANN);
    EXPECT_EQ(log.back().data.tag_add, (Vesk_Project_Add_Tag{1, "Release-1", 1, 0}));

    // The same tag on the same changelist: answered, nothing written.
    Vesk_Command_Response again = ann.call(tag_add(1, 1, "release-1"));
    EXPECT_EQ(again.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(again.data.tag_add.cl_id_has_tag, 1u);
    EXPECT_EQ(again.data.tag_add.cl_id_lost_tag, 0u);
    EXPECT_EQ(actions().size(), actions_before);
    EXPECT_EQ(admin_log_changes_received(admin), 0u);

    // Another changelist: refused unless moving is allowed.
    EXPECT_EQ(ann.call(tag_add(1, 2, "RELEASE-1")).error, Vesk_Command_Error::TAG_EXISTING_NAME);
    // The last argument allows the move. The tag leaves changelist 1 for 2, and the reply and the
    // admin action both carry the two ids.
    Vesk_Command_Response moved = ann.call(tag_add(1, 2, "RELEASE-1", true));
    ASSERT_EQ(moved.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(moved.data.tag_add.cl_id_has_tag, 2u);
    EXPECT_EQ(moved.data.tag_add.cl_id_lost_tag, 1u);
    EXPECT_EQ(admin_log_changes_received(admin), 1u);
    log = actions();
    ASSERT_EQ(log.size(), ++actions_before);
    EXPECT_EQ(log.back().data.tag_add, (Vesk_Project_Add_Tag{1, "RELEASE-1", 2, 1}));

    struct Case {
        const char *name;
        Vesk_Command_Request request;
        Vesk_Command_Error expected;
    };
    // Tag "RELEASE-1" is on changelist 2 at this point. Changelists 3 and 4 exist but have the
    // shelved and the committed-later state, so they get another error than 9, which doesn't
    // exist. A name that reads as a changelist number, such as "1.234", is refused as well.
    Case cases[] = {
        {"project 0", tag_add(0, 1, "t"), Vesk_Command_Error::PROJECT_UNKNOWN_ID},
        {"changelist 0", tag_add(1, 0, "t"), Vesk_Command_Error::CHANGELIST_UNKNOWN_ID},
        {"changelist past the last", tag_add(1, 9, "t"), Vesk_Command_Error::CHANGELIST_UNKNOWN_ID},
        {"shelved changelist", tag_add(1, 3, "t"), Vesk_Command_Error::CHANGELIST_NOT_COMMITTED},
        {"committed later", tag_add(1, 4, "t"), Vesk_Command_Error::CHANGELIST_NOT_COMMITTED},
        {"head", tag_add(1, 1, "head"), Vesk_Command_Error::TAG_INVALID_NAME},
        {"latest", tag_add(1, 1, "latest"), Vesk_Command_Error::TAG_INVALID_NAME},
        {"current", tag_add(1, 1, "current"), Vesk_Command_Error::TAG_INVALID_NAME},
        {"a changelist number", tag_add(1, 1, "1.234"), Vesk_Command_Error::TAG_INVALID_NAME},
        {"leading star", tag_add(1, 1, "*x"), Vesk_Command_Error::TAG_INVALID_NAME},
        {"empty", tag_add(1, 1, ""), Vesk_Command_Error::TAG_INVALID_NAME},
        {"257 bytes", tag_add(1, 1, std::string(257, 't')), Vesk_Command_Error::TAG_INVALID_NAME},
        {"remove from project 0", tag_remove(0, "release-1"), Vesk_Command_Error::PROJECT_UNKNOWN_ID},
        {"remove an unknown tag", tag_remove(1, "nope"), Vesk_Command_Error::TAG_UNKNOWN_NAME},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ann.call(c.request).error, c.expected);
    }
    EXPECT_EQ(actions().size(), actions_before);
    EXPECT_EQ(admin_log_changes_received(admin), 0u);
    // The list shows the tag in the spelling of the move, not in that of the first add.
    EXPECT_TRUE(wait_until([&] { return server->output().find("tags: RELEASE-1") != std::string::npos; }, 10));
    EXPECT_NE(server->output().find("Cannot remove tag nope from cl in project id 1, the tag unknown"), std::string::npos);

    ASSERT_EQ(ann.call(tag_add(1, 1, "Beta")).error, Vesk_Command_Error::NONE);
    // Counts the entry of "Beta" by hand; its notification is left unread on purpose and is
    // included in the 2 expected below.
    actions_before++;
    Vesk_Command_Response removed = ann.call(tag_remove(1, "release-1"));
    ASSERT_EQ(removed.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(removed.data.tag_remove.cl_id_lost_tag, 2u);
    // One for adding "Beta" and one for the removal, as the count was last read before both.
    EXPECT_EQ(admin_log_changes_received(admin), 2u);
    log = actions();
    ASSERT_EQ(log.size(), ++actions_before);
    EXPECT_EQ(log.back().type, Vesk_Admin_Action_Type::TAG_REMOVE);
    // The action holds the name as the request spelled it, "release-1", although the tag was last
    // stored as "RELEASE-1".
    EXPECT_EQ(log.back().data.tag_remove, (Vesk_Project_Remove_Tag{1, "release-1"}));

    restart_server();
    Test_Client later;
    log_in(later, port, "ann@example.com", 43);
    // The removal has reached the disk: the new process no longer knows the tag under any
    // spelling.
    EXPECT_EQ(later.call(tag_remove(1, "release-1")).error, Vesk_Command_Error::TAG_UNKNOWN_NAME);
    Vesk_Command_Response kept = later.call(tag_add(1, 2, "BETA"));
    // "Beta" was loaded together with its changelist: asking for 2 is refused, while asking for 1
    // below is answered as a tag already in place, with nothing lost.
    EXPECT_EQ(kept.error, Vesk_Command_Error::TAG_EXISTING_NAME);
    Vesk_Command_Response same = later.call(tag_add(1, 1, "beta"));
    EXPECT_EQ(same.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(same.data.tag_add.cl_id_lost_tag, 0u);
}

}  // namespace
