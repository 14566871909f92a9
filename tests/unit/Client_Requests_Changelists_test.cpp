// The queued requests a windowed client makes of its workspace and of the server, on a real session
// with a workspace set up directly: workspace changelists moved, deleted, made default and saved
// (offline, their outcome carrying the changelist they made), a shelve of chosen files, and the
// project and branch edits, lock questions, reverts and merges that the windows used to send past
// the queue.
#include <gtest/gtest.h>

#include <filesystem>

#include "Client_Test_Helpers.h"
#include "Test_Files.h"
#include "Utf8.h"
#include "client/Vesk_Client_Requests.h"
#include "store/Vesk_Lock.h"
#include "workspace/Vesk_Workspace_Changelist.h"

using namespace client_test;
using Status = Vesk_Workspace_File_Status;

namespace {

// Each test gets an online session whose workspace stands on project 1, branch 1 (Game, main);
// branch 2 is feature. The tests fill the workspace through file() and twin(), queue a request,
// run it with run() and then compare the workspace, the outcome and the commands sent. The ws
// pointer refers to the workspace opened in SetUp.
class Client_Requests_Changelists_Test : public ::testing::Test {
protected:
    Test_Session c;
    Vesk_Workspace *ws = nullptr;
    void SetUp() override {
        c.go_online();
        c.add_project("Game", {"main", "feature"}, 3, {1});
        ws = &c.open_workspace(1, 1);
    }
    Vesk_Workspace_File *file(const std::string &path, Status status, int64_t ws_cl_id) {
        return c.track(path, status, ws_cl_id);
    }
    // Follows the request and runs the queue; the ended outcome.
    Vesk_Request_Outcome run(uint64_t id) {
        // The request is followed before the queue runs, because a finished request leaves the
        // queue and its outcome is then what is left to read. The check below is an EXPECT since
        // ASSERT cannot be used in a function that returns a value; if it fails, the caller gets a
        // default outcome.
        vesk_client_follow_request(c.get(), id);
        c.run_queue();
        Vesk_Request_Outcome outcome;
        EXPECT_TRUE(vesk_client_collect_outcome(c.get(), id, outcome));
        return outcome;
    }
    // A file spelled exactly so in the existing folder of its path, beside a name there that folds
    // to the same (both then flagged as clashing), in changelist `ws_cl_id`.
    Vesk_Workspace_File *twin(const std::string &path, Status status, int64_t ws_cl_id) {
        Vesk_Workspace_File_Db &db = ws->ws_file_db;
        // Cuts the path after its last slash, so "docs/Design.txt" looks up "docs/". That folder
        // must already be in the database; calling file() for the neighbour first puts it there.
        Vesk_Workspace_File *folder = vesk_ws_file_db_get_with_relative_path(db, path.substr(0, path.rfind('/') + 1));
        // The node gets its exact spelling and a lower-cased form of it. For "docs/Design.txt" the
        // latter is "docs/design.txt", the same as its neighbour's, and that is what makes the two
        // clash.
        Vesk_Workspace_File *node = vesk_ws_file_db_create_node(db, path, utf8_to_lower_unique(path, std::allocator<char>()), false);
        vesk_ws_file_add_child(folder, node);
        node->transient_data.status = status;
        vesk_workspace_add_file_to_changelist(ws, node, ws_cl_id);
        return node;
    }
    // Gives the paths in the order the changelist holds them, and the comparisons below depend on
    // that order. An unknown changelist yields an empty list just as an empty one does, so a test
    // that expects no files has to check separately that the changelist exists.
    std::vector<std::string> paths_of(int64_t ws_cl_id) {
        std::vector<std::string> paths;
        if (Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(ws, ws_cl_id))
            for (const Vesk_Workspace_File *f : ws_cl->files) paths.emplace_back(f->relative_path);
        return paths;
    }
};

}  // namespace

// =================================================================================================
// Workspace changelists
// =================================================================================================

TEST_F(Client_Requests_Changelists_Test, a_move_to_a_new_changelist_takes_the_files_and_their_new_folders_offline) {
    int64_t first = vesk_workspace_create_changelist(ws, true)->id;
    file("art/", Status::NONE, first);  // there before: only its new subfolder is a change
    file("art/new/hero.psd", Status::ADD, first);
    file("art/old.psd", Status::MOD, first);
    file("readme.txt", Status::MOD, first);
    // Without the server: the changelists are the workspace's own business.
    c->connection->state = Vesk_Connection_State::DISCONNECTED;

    std::vector<std::string> chosen = {"art/new/hero.psd"};
    // Target 0 asks for a new changelist, whose id comes back as result_id. The final true takes
    // new parent folders along: one path was chosen, but "art/new/" moves with "art/new/hero.psd".
    // "art/" is unchanged and stays out.
    Vesk_Request_Outcome outcome = run(vesk_client_queue_ws_cl_move(c.get(), 0, chosen, true));
    EXPECT_EQ(outcome.state, Vesk_Request_Outcome_State::DONE) << outcome.message;
    ASSERT_NE(outcome.result_id, 0);
    EXPECT_NE(outcome.result_id, first);
    EXPECT_EQ(paths_of(outcome.result_id), (std::vector<std::string>{"art/new/", "art/new/hero.psd"}));
    EXPECT_EQ(paths_of(first), (std::vector<std::string>{"art/old.psd", "readme.txt"}));
    // The move also writes the changelists to disk, and it does so with the connection down.
    EXPECT_TRUE(vesk_test::file_exists(std::string(vesk_client_get_branch_path_talloc(c.get(), "ws_changelists.db"))));

    // Into an existing changelist, without the folders; a new empty one for no paths.
    std::vector<std::string> back = {"readme.txt"};
    EXPECT_EQ(run(vesk_client_queue_ws_cl_move(c.get(), outcome.result_id, back, false)).state,
              Vesk_Request_Outcome_State::DONE);
    EXPECT_EQ(paths_of(outcome.result_id), (std::vector<std::string>{"art/new/", "art/new/hero.psd", "readme.txt"}));
    Vesk_Request_Outcome empty = run(vesk_client_queue_ws_cl_move(c.get(), 0, {}, false));
    // Existence is asserted first because paths_of() would return an empty list for a missing
    // changelist too.
    ASSERT_NE(vesk_workspace_get_changelist(ws, empty.result_id), nullptr);
    EXPECT_TRUE(paths_of(empty.result_id).empty());
}

TEST_F(Client_Requests_Changelists_Test, a_move_into_a_changelist_that_is_gone_fails_and_moves_nothing) {
    int64_t first = vesk_workspace_create_changelist(ws, true)->id;
    file("a.txt", Status::MOD, first);
    std::vector<std::string> chosen = {"a.txt"};
    // Only 0 means "make a new one". Any other id must exist, and 9 was never created, so the
    // request fails before it touches a file and a.txt stays where it was.
    Vesk_Request_Outcome outcome = run(vesk_client_queue_ws_cl_move(c.get(), 9, chosen, false));
    EXPECT_EQ(outcome.state, Vesk_Request_Outcome_State::FAILED);
    EXPECT_EQ(outcome.message, "Cannot move files: workspace changelist 9 doesn't exist");
    EXPECT_EQ(paths_of(first), chosen);
}

TEST_F(Client_Requests_Changelists_Test, a_delete_moves_the_files_first_and_hands_over_the_default) {
    int64_t keep = vesk_workspace_create_changelist(ws, false)->id;
    int64_t gone = vesk_workspace_create_changelist(ws, true)->id;
    file("a.txt", Status::MOD, gone);
    // The changelist about to be deleted has to be the default here, or the last check of this
    // test would not show the default being handed over.
    ASSERT_EQ(ws->default_ws_cl_id, gone);

    // A changelist with files is not deleted unless they go somewhere.
    Vesk_Request_Outcome refused = run(vesk_client_queue_ws_cl_delete(c.get(), gone, 0, 0));
    EXPECT_EQ(refused.state, Vesk_Request_Outcome_State::FAILED);
    EXPECT_EQ(refused.message, vesk_print("Cannot delete workspace changelist % while it holds files", gone));
    ASSERT_NE(vesk_workspace_get_changelist(ws, gone), nullptr);

    // The same delete with a destination succeeds: a.txt goes to `keep`, the changelist
    // disappears, and `keep` becomes the default because the deleted one was.
    EXPECT_EQ(run(vesk_client_queue_ws_cl_delete(c.get(), gone, keep, 0)).state, Vesk_Request_Outcome_State::DONE);
    EXPECT_EQ(vesk_workspace_get_changelist(ws, gone), nullptr);
    EXPECT_EQ(paths_of(keep), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(ws->default_ws_cl_id, keep);
}

TEST_F(Client_Requests_Changelists_Test, the_default_and_a_comment_are_set_and_saved) {
    int64_t first = vesk_workspace_create_changelist(ws, true)->id;
    int64_t second = vesk_workspace_create_changelist(ws, false)->id;
    EXPECT_EQ(run(vesk_client_queue_ws_cl_set_default(c.get(), second)).state, Vesk_Request_Outcome_State::DONE);
    EXPECT_EQ(ws->default_ws_cl_id, second);
    // The comment goes to the changelist named by id, which at this point is no longer the
    // default.
    EXPECT_EQ(run(vesk_client_queue_ws_cl_save(c.get(), first, true, "Level 2 lights")).state,
              Vesk_Request_Outcome_State::DONE);
    EXPECT_EQ(vesk_workspace_get_changelist(ws, first)->comment, "Level 2 lights");
    // No changelist 77 exists. The request fails and the default stays at the one set before, so
    // an unknown id cannot leave the workspace with a default that points nowhere.
    EXPECT_EQ(run(vesk_client_queue_ws_cl_set_default(c.get(), 77)).state, Vesk_Request_Outcome_State::FAILED);
    EXPECT_EQ(ws->default_ws_cl_id, second);
}

TEST_F(Client_Requests_Changelists_Test, changelist_requests_wait_for_no_server_but_are_bound_to_the_branch) {
    vesk_workspace_create_changelist(ws, true);
    // The request remembers the branch it was queued on, here main. The workspace then moves to
    // branch 2 before the queue runs, so the step aborts rather than change the changelists of
    // another branch. The message names the branch that was required, not the current one.
    uint64_t id = vesk_client_queue_ws_cl_move(c.get(), 0, {}, false);
    c.move_workspace(1, 2);  // the workspace went to another branch meanwhile
    Vesk_Request_Outcome outcome = run(id);
    EXPECT_EQ(outcome.state, Vesk_Request_Outcome_State::FAILED);
    EXPECT_EQ(outcome.message, "Queued request WS_CL_MOVE requires being on branch main, aborting.");
}

// =================================================================================================
// Shelve of chosen files
// =================================================================================================

TEST_F(Client_Requests_Changelists_Test, a_shelve_takes_only_the_chosen_files_the_changelist_still_holds) {
    int64_t first = vesk_workspace_create_changelist(ws, true)->id;
    int64_t other = vesk_workspace_create_changelist(ws, false)->id;
    file("a.txt", Status::MOD, first);
    file("moved.txt", Status::MOD, other);
    // Neither path counts: moved.txt sits in the other changelist and missing.txt is not in the
    // workspace. With nothing left of the choice the shelve fails, and no command reaches the
    // server.
    std::vector<std::string> none_left = {"moved.txt", "missing.txt"};
    Vesk_Request_Outcome refused = run(vesk_client_queue_shelve(c.get(), first, none_left, "", false, false));
    EXPECT_EQ(refused.state, Vesk_Request_Outcome_State::FAILED);
    EXPECT_EQ(refused.message, vesk_print("Cannot shelve workspace changelist %: none of the chosen files is in it any more", first));
    EXPECT_TRUE(c.outstanding().empty());

    // One of the two paths is still in the changelist, which is enough to go ahead: moved.txt is
    // dropped from the shelve and a.txt alone is taken, hence the single file in the shelf in
    // progress.
    std::vector<std::string> chosen = {"a.txt", "moved.txt"};
    uint64_t id = vesk_client_queue_shelve(c.get(), first, chosen, "Doors", true, false);
    // A single step instead of run(), so that the begin command is still outstanding and the shelf
    // still in progress when they are examined.
    vesk_client_process_queued_requests(c.get());
    std::vector<Vesk_Command_Request *> sent = c.outstanding();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->type, Vesk_Command_Type::SHELVE_BEGIN);
    // The comment passed to the shelve is also set on the workspace changelist, as soon as the
    // step runs.
    EXPECT_EQ(vesk_workspace_get_changelist(ws, first)->comment, "Doors");
    ASSERT_EQ(c->shelves_in_progress.size(), 1u);
    EXPECT_EQ(c->shelves_in_progress[0].ws_files.size(), 1u);
    EXPECT_TRUE(c->shelves_in_progress[0].post_shelve_options.revert);
    // The outcome can be looked up while the shelve is still under way, before the server has
    // answered.
    EXPECT_NE(vesk_client_get_outcome(c.get(), id), nullptr);
}

// docs/design.txt is tracked and locked by the user, so it sits in a changelist of its own;
// docs/Design.txt was made beside it. Each request that names files by their rows' paths acts on
// the file spelled so: a move, a shelve (which leaves the new name out, as it must), a revert.
TEST_F(Client_Requests_Changelists_Test, a_path_names_its_own_file_beside_a_name_that_differs_only_in_letter_case) {
    int64_t first = vesk_workspace_create_changelist(ws, true)->id;
    int64_t locked = vesk_workspace_create_changelist(ws, false)->id;
    Vesk_Workspace_File *tracked = file("docs/design.txt", Status::NONE, 0);
    tracked->db_fs_data.asset_id = 7;
    // The file is unchanged, so what keeps it in a changelist is the user's own lock.
    tracked->transient_data.lock_flags = LOCK_LOCAL | LOCK_OWNER;
    vesk_workspace_add_file_to_changelist(ws, tracked, locked);
    Vesk_Workspace_File *added = twin("docs/Design.txt", Status::ADD, first);
    // Everything below depends on the clash. Without the flag on both files, the test would pass
    // without ever having two names that compare equal when case is ignored.
    ASSERT_TRUE(tracked->is_case_clash && added->is_case_clash);

    std::vector<std::string> named = {"docs/Design.txt"};
    // Folders are asked for here too, but docs/ was not found to be new, so the new changelist
    // holds the one file. The lower-case neighbour stays in its own changelist, and the next move
    // shows the same the other way round.
    Vesk_Request_Outcome moved = run(vesk_client_queue_ws_cl_move(c.get(), 0, named, true));
    ASSERT_EQ(moved.state, Vesk_Request_Outcome_State::DONE) << moved.message;
    EXPECT_EQ(paths_of(moved.result_id), named);
    EXPECT_EQ(paths_of(locked), (std::vector<std::string>{"docs/design.txt"}));
    std::vector<std::string> tracked_name = {"docs/design.txt"};
    EXPECT_EQ(run(vesk_client_queue_ws_cl_move(c.get(), first, tracked_name, false)).state, Vesk_Request_Outcome_State::DONE);
    EXPECT_EQ(paths_of(first), tracked_name);
    EXPECT_EQ(paths_of(moved.result_id), named);

    // The added file is the only one in this changelist and is left out because of its clash. That
    // leaves nothing to shelve, so the request fails before any command is sent.
    Vesk_Request_Outcome shelved = run(vesk_client_queue_shelve(c.get(), moved.result_id, named, "", false, false));
    EXPECT_EQ(shelved.state, Vesk_Request_Outcome_State::FAILED);
    EXPECT_EQ(shelved.message, vesk_print("Cannot Shelve, workspace changelist % has no changed files. The log names each "
                                          "file left out and why; settle that, then try again.",
                                          moved.result_id));
    EXPECT_TRUE(c.outstanding().empty());

    // Only the folder is on disk: the revert finds the new file already gone and counts it deleted.
    std::filesystem::create_directories(ws->path + "docs");
    EXPECT_EQ(run(vesk_client_queue_revert_files(c.get(), named, false)).state, Vesk_Request_Outcome_State::DONE);
    // The node stays readable after the revert and is only marked as deleted, so both pointers can
    // still be checked. The mark must be on the new file and not on its locked neighbour.
    EXPECT_TRUE(added->was_deleted);
    EXPECT_FALSE(tracked->was_deleted);
}

// =================================================================================================
// Projects, branches, locks, reverts and merges
// =================================================================================================

TEST_F(Client_Requests_Changelists_Test, project_and_branch_edits_send_one_command_each_or_say_why_not) {
    vesk_client_queue_project_add(c.get(), "Tools");
    vesk_client_process_queued_requests(c.get());
    ASSERT_EQ(c.outstanding().size(), 1u);
    EXPECT_EQ(c.outstanding()[0]->type, Vesk_Command_Type::PROJECT_ADD);
    EXPECT_EQ(c.outstanding()[0]->data.project_add.name, "Tools");
    // Answers the add so that no command is outstanding when the cases below start counting.
    c.answer_all();

    struct Case {
        uint64_t id;
        Vesk_Command_Type type;
        std::string failure;
    };
    // The builders run while this array is initialised, so all five requests are in the queue
    // before the loop starts. Braced initialisers are evaluated in order, which makes the order of
    // the rows the order of the queue. The loop relies on that when it expects each step to reach
    // its own case.
    const Case cases[] = {
        {vesk_client_queue_project_add(c.get(), ""), Vesk_Command_Type::PROJECT_ADD, "Cannot add a project without a name"},
        {vesk_client_queue_project_edit(c.get(), 1, "Game 2", Vesk_Project_State::INACTIVE), Vesk_Command_Type::PROJECT_EDIT, ""},
        {vesk_client_queue_project_edit(c.get(), 5, "Nope", Vesk_Project_State::ACTIVE), Vesk_Command_Type::PROJECT_EDIT,
         "Cannot edit project 5: the replica does not know it"},
        {vesk_client_queue_branch_edit(c.get(), 1, 2, "feat", Vesk_Branch_State::ACTIVE, 0xFF00FF00u),
         Vesk_Command_Type::BRANCH_EDIT, ""},
        {vesk_client_queue_branch_edit(c.get(), 1, 9, "feat", Vesk_Branch_State::ACTIVE, 0), Vesk_Command_Type::BRANCH_EDIT,
         "Cannot edit branch 9 of project 1: the replica does not know it"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.failure);
        vesk_client_follow_request(c.get(), k.id);
        // Two steps per case: a finished request ahead may still have to leave the queue, and that
        // takes a step of its own before this case's request gets its turn.
        vesk_client_process_queued_requests(c.get());
        vesk_client_process_queued_requests(c.get());
        Vesk_Request_Outcome outcome;
        if (k.failure.empty()) {
            ASSERT_EQ(c.outstanding().size(), 1u);
            EXPECT_EQ(c.outstanding()[0]->type, k.type);
            c.answer_all();
            // A sent edit ends only after its answer: the request needs this further step to
            // notice it, and then the outcome is there to collect.
            vesk_client_process_queued_requests(c.get());
            ASSERT_TRUE(vesk_client_collect_outcome(c.get(), k.id, outcome));
            EXPECT_EQ(outcome.state, Vesk_Request_Outcome_State::DONE);
        } else {
            EXPECT_TRUE(c.outstanding().empty());
            ASSERT_TRUE(vesk_client_collect_outcome(c.get(), k.id, outcome));
            EXPECT_EQ(outcome.state, Vesk_Request_Outcome_State::FAILED);
            EXPECT_EQ(outcome.message, k.failure);
        }
    }
}

TEST_F(Client_Requests_Changelists_Test, lock_questions_name_a_lock_that_nobody_holds_any_more) {
    // Another user, 2, holds the lock of asset 5 while the session is user 1, so there is someone
    // to ask. Asset 6 has no entry in the lock table, so an answer about it has nothing left to
    // act on and fails with the asset's id in the message.
    Vesk_Branch &main = c->project_db.projects[0].branch_db.branches[0];
    Vesk_Lock held;
    held.asset_id = 5;
    held.owner = 2;
    main.lock_db.locks[held.asset_id] = held;
    c->connection->user_id = 1;

    EXPECT_EQ(run(vesk_client_queue_ask_lock(c.get(), 5)).state, Vesk_Request_Outcome_State::DONE);
    Vesk_Request_Outcome gone = run(vesk_client_queue_give_lock(c.get(), 6, 3, true));
    EXPECT_EQ(gone.state, Vesk_Request_Outcome_State::FAILED);
    EXPECT_EQ(gone.message, "Cannot answer the request for the lock of [asset:6]: nobody holds its lock any more");
}

TEST_F(Client_Requests_Changelists_Test, gui_builders_keep_what_the_old_direct_calls_passed) {
    std::vector<Vesk_Workspace_File *> files = {file("b.psd", Status::NONE, 0)};
    files[0]->db_fs_data.asset_id = 4;
    // Nothing is processed in this test. The five builders are called in a fixed order and the
    // requests are read straight from the queue, so the indexes 0 to 4 below follow the order of
    // these calls.
    vesk_client_queue_request_lock(c.get(), files, Vesk_Lock_Request_Type::MANUAL);
    vesk_client_queue_switch_branch(c.get(), 1u, 2u, true);
    vesk_client_queue_download(c.get(), 1, 1, 3);
    vesk_client_queue_merge(c.get(), 3, true);
    vesk_client_queue_unshelve(c.get(), Vesk_Shelf_Id{2, 1}, std::vector<uint32_t>{4});
    std::vector<Vesk_Queued_Request> &q = c.queue().requests;
    ASSERT_EQ(q.size(), 5u);
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Lock_Assets>(&q[0]).lock_type, Vesk_Lock_Request_Type::MANUAL);
    // As with the project sync, the numeric id is kept as text: branch 2 becomes "2".
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Switch_Branch>(&q[1]).branch_id_or_name, "2");
    EXPECT_TRUE(vesk_queued_request_data<Vesk_Queued_Switch_Branch>(&q[1]).revert_local_changes);
    // A download is queued as a get request with update_current_cl off, which is what sets the two
    // apart in the queue.
    EXPECT_FALSE(vesk_queued_request_data<Vesk_Queued_Get>(&q[2]).update_current_cl);
    EXPECT_TRUE(vesk_queued_request_data<Vesk_Queued_Merge>(&q[3]).cherry_pick);
    // The merge takes its branch from the workspace: none was passed, and the request carries 1,
    // where SetUp opened it.
    EXPECT_EQ(q[3].branch_id, 1u);
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Unshelve>(&q[4]).shelf_id, (Vesk_Shelf_Id{2, 1}));
    // Nothing to revert is nothing queued.
    EXPECT_EQ(vesk_client_queue_revert_files(c.get(), {}, false), 0u);
}
