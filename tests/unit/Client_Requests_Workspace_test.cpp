// Workspace requests of the queue on a real session with a workspace set up directly: the
// changelist a get names, the binding and copies of the builders, the files that may be locked,
// the commit's changelist and comment (kept only by a commit that has something to commit), the revert ids, and the shelf removal's commands.
#include <gtest/gtest.h>

#include "Client_Test_Helpers.h"
#include "base/Vesk_File_System.h"

using namespace client_test;

namespace {

// Checks the queue's workspace requests from the builder's copy and binding to the step's log
// lines and commands. The tests share one online session whose workspace sits on project 1, branch
// 1 at changelist 2, and many change that workspace through `ws` before queueing. Some refusals
// come from the builder at once and leave the queue empty, while others appear only when the queue
// runs, so each test captures the log around the call that should speak. The ids, tags and
// branches made in SetUp are the numbers the expected results are built on.
class Client_Requests_Workspace_Test : public ::testing::Test {
protected:
    Test_Session c;
    // Points into the session, which owns the workspace. It is null until SetUp has opened the
    // workspace.
    Vesk_Workspace *ws = nullptr;
    void SetUp() override {
        c.go_online();
        // Game gets project id 1 with main as branch 1 and feature as branch 2. Its changelists go
        // up to 5, of which 1, 2 and 4 are committed, so shelves can only be 3 or 5.
        Vesk_Project &game = c.add_project("Game", {"main", "feature"}, 5, {1, 2, 4});
        game.branch_db.branches[0].info.head_cl_id = 4;
        Test_Session::add_tag(game, "Release-1", 2);
        // A tag that leads to changelist 0 is reported like a tag that does not exist; the get
        // test below relies on it.
        Test_Session::add_tag(game, "broken", 0);
        c.add_project("Tools", {"main"});
        ws = &c.open_workspace(1, 1);
        // The same number as the target of Release-1, so "current" and "release-1" both give 2 in
        // the get test.
        ws->current_cl_id = 2;
    }
    // Puts the paths into Game, the first project. Asset ids follow the position in the list,
    // starting at 1, so the second path gets id 2; the shelf removal by paths expects ids counted
    // this way.
    void add_asset_paths(const std::vector<std::string> &paths) {
        Test_Session::add_asset_paths(c->project_db.projects[0], paths);
    }
    bool runs_with(Vesk_Log_Level level, const std::string &text) {
        Log_Capture log;
        c.run_queue();
        return log.has(level, text);
    }
};

}  // namespace

// =================================================================================================
// Get
// =================================================================================================

const std::string NO_TAG = " Check the tags with vesk tag-list. [TAG_UNKNOWN_NAME]";
const std::string NOT_A_NAME =
    " Give a changelist id, latest, or the name of a tag (vesk tag-list lists them). [TAG_INVALID_NAME]";
const std::string NO_WS_CL = " Give the id of one of the workspace's changelists (vesk changes lists them), or all.";

TEST_F(Client_Requests_Workspace_Test, a_get_reads_keywords_ids_and_tags) {
    // `cl_id` is compared only when `ok` is true. There, 0 stands for the head of the branch and
    // is not a changelist of its own.
    struct Case {
        const char *text;
        bool ok;
        uint32_t cl_id;
        std::string error;
    };
    // A text is tried as a keyword, then as an id, then as a tag, all without regard to case. Dots
    // and underscores between digits are dropped, so "1.234" gives 1234 and "1_000" gives 1000.
    // "12:x" is no id because of its revision, but it may be a tag name and is looked up as one,
    // while "" and "*x" are refused as names.
    const Case cases[] = {
        {"head", true, 0, ""},
        {"HEAD", true, 0, ""},
        {"Latest", true, 0, ""},
        {"0", true, 0, ""},
        {"current", true, 2, ""},
        {"1.234", true, 1234, ""},  // not checked against the project's changelists
        {"12:3", true, 12, ""},     // the revision is ignored
        {"1_000", true, 1000, ""},
        {"release-1", true, 2, ""},
        {"RELEASE-1", true, 2, ""},
        {"nosuch", false, 0, "Cannot get changelist since there is no changelist with tag 'nosuch'." + NO_TAG},
        {"broken", false, 0, "Cannot get changelist since there is no changelist with tag 'broken'." + NO_TAG},
        {"", false, 0, "Cannot get changelist since '' is not a valid changelist id nor tag name." + NOT_A_NAME},
        {"12:x", false, 0, "Cannot get changelist since there is no changelist with tag '12:x'." + NO_TAG},
        {"Head:2", true, 4, ""},  // the branch head read by the parser, revision ignored
        {"*x", false, 0, "Cannot get changelist since '*x' is not a valid changelist id nor tag name." + NOT_A_NAME},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        Log_Capture log;
        // No row expects 99, so a call that reports success without writing the result fails the
        // comparison.
        uint32_t cl_id = 99;
        EXPECT_EQ(vesk_client_resolve_get_cl(c.get(), k.text, cl_id), k.ok);
        if (k.ok) {
            EXPECT_EQ(cl_id, k.cl_id);
        }
        if (!k.error.empty()) {
            EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, k.error));
        } else {
            // A text that resolves must not log an error on the way, for instance from a failed
            // attempt to read a tag as a number.
            EXPECT_EQ(log.count(Vesk_Log_Level::ERROR), 0);
        }
    }
}

TEST_F(Client_Requests_Workspace_Test, a_get_of_current_needs_a_current_changelist) {
    // With no current changelist, 0 must not be passed on as the answer, because in a get it would
    // mean the head and fetch something the user did not ask for.
    ws->current_cl_id = 0;
    Log_Capture log;
    uint32_t cl_id = 5;
    EXPECT_FALSE(vesk_client_resolve_get_cl(c.get(), "Current", cl_id));
    EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR,
                        "Cannot get changelist since the workspace is not currently in valid changelist id. Get a "
                        "changelist by its id, or the latest one (vesk get -cl latest)."));
}

TEST_F(Client_Requests_Workspace_Test, a_get_on_a_branch_the_replica_lacks_asks_for_the_head) {
    // Game has only branches 1 and 2, so branch 7 cannot be found in the replica.
    c.move_workspace(1, 7);
    uint32_t cl_id = 5;
    EXPECT_TRUE(vesk_client_resolve_get_cl(c.get(), "release-1", cl_id));
    // The tag exists and leads to 2, yet the answer is 0. Starting from 5 shows that the call
    // wrote it.
    EXPECT_EQ(cl_id, 0u);
}

TEST_F(Client_Requests_Workspace_Test, get_builders_bind_to_the_given_branch_and_write_ids_as_decimal_text) {
    // A numeric id becomes plain digits, "1234" and not "1.234" as some log lines print it. The
    // builder does not check that the changelist exists, as Game has none with that number.
    vesk_client_queue_get(c.get(), 1, 2, 1234u);
    vesk_client_queue_get(c.get(), 0, 0, std::string_view("Release-1"));
    ASSERT_EQ(c.queue().requests.size(), 2u);
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Get>(&c.queue().requests[0]).cl_id_or_tag, "1234");
    EXPECT_EQ(c.queue().requests[0].project_id, 1u);
    EXPECT_EQ(c.queue().requests[0].branch_id, 2u);
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Get>(&c.queue().requests[1]).cl_id_or_tag, "Release-1");
    // Bound to branch 2 while the workspace is on branch 1: dropped.
    EXPECT_TRUE(runs_with(Vesk_Log_Level::ERROR, "Queued request GET_CHANGELIST requires being on branch feature, aborting."));
}

// =================================================================================================
// Commit
// =================================================================================================

TEST_F(Client_Requests_Workspace_Test, a_commit_is_bound_to_the_workspace_branch_and_keeps_its_override_time) {
    // The builder takes changelist 3 although the test has created none; whether it exists is
    // decided only when the step runs, as the next test shows.
    vesk_client_queue_commit(c.get(), 3, "Fix the door", true, 0, Vesk_Time{});
    Vesk_Time when = {12345, 6};
    vesk_client_queue_commit(c.get(), 0, "", false, 9, when);
    const Vesk_Queued_Request &first = c.queue().requests[0];
    EXPECT_EQ(first.project_id, 1u);
    EXPECT_EQ(first.branch_id, 1u);
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Commit>(&first).ws_cl_id, 3);
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Commit>(&first).comment, "Fix the door");
    EXPECT_TRUE(vesk_queued_request_data<Vesk_Queued_Commit>(&first).unlock_assets);
    // A zero time asks for no override: the commit keeps the time it happens at.
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Commit>(&first).override_time, VESK_TIME_NONE);
    const Vesk_Queued_Request &second = c.queue().requests[1];
    // A time that is not zero is stored unchanged, and the user to commit as travels with it.
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Commit>(&second).override_time, when);
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Commit>(&second).override_user_id, 9u);
}

TEST_F(Client_Requests_Workspace_Test, a_commit_names_the_changelist_it_cannot_find) {
    // Id 0 means the default changelist. The workspace has no changelist yet, so the refusal
    // speaks of having no changes and not of an unknown id.
    vesk_client_queue_commit(c.get(), 0, "", false, 0, {});
    EXPECT_TRUE(runs_with(Vesk_Log_Level::ERROR, "Nothing to commit: the workspace has no changes. Add, edit or delete "
                                                 "files first; vesk changes lists the changes it finds."));
    // The flag makes this the default changelist. Now that one exists, asking for 4 is refused
    // because of the id itself.
    vesk_workspace_create_changelist(ws, true);
    vesk_client_queue_commit(c.get(), 4, "", false, 0, {});
    EXPECT_TRUE(runs_with(Vesk_Log_Level::ERROR, "Workspace changelist with id 4 doesn't exist, ignoring commit. Give the "
                                                 "id of one of the workspace's changelists (vesk changes lists them), or 0 "
                                                 "for the default one."));
}

TEST_F(Client_Requests_Workspace_Test, a_commit_message_replaces_the_changelist_comment_and_an_empty_one_keeps_it) {
    Vesk_Workspace_Changelist *first = vesk_workspace_create_changelist(ws, true);
    // From here on the test keeps ids and looks each changelist up again, because a commit may
    // remove a changelist and a pointer kept across it could be left dangling.
    int64_t first_id = first->id;
    vesk_ws_cl_set_comment(first, "old");
    int64_t second_id = vesk_workspace_create_changelist(ws, false)->id;
    vesk_ws_cl_set_comment(vesk_workspace_get_changelist(ws, second_id), "second");
    // A file in it keeps the changelist: one left with no file at all is removed by its commit.
    // It has no change, so there is nothing to commit, and a message typed for that commit is not
    // kept to pre-fill a later one.
    Vesk_Workspace_File *kept = vesk_ws_file_db_create_node(ws->ws_file_db, "kept.txt", "kept.txt", false);
    vesk_workspace_add_file_to_changelist(ws, kept, second_id);
    vesk_client_queue_commit(c.get(), second_id, "a message for nothing", false, 0, {});
    EXPECT_TRUE(runs_with(Vesk_Log_Level::ERROR, "Nothing to commit in workspace changelist 2: it holds no changed files. "
                                                 "Move changed files into it, or commit a changelist that holds some."));
    EXPECT_EQ(vesk_workspace_get_changelist(ws, second_id)->comment, "second");
    // An empty message leads to the same refusal, and the comment must survive that as well.
    vesk_client_queue_commit(c.get(), second_id, "", false, 0, {});
    c.run_queue();
    EXPECT_EQ(vesk_workspace_get_changelist(ws, second_id)->comment, "second");

    Vesk_Workspace_File *added = vesk_ws_file_db_create_node(ws->ws_file_db, "new.txt", "new.txt", false);
    // The ADD status is what makes this file count as a change; kept.txt was left without one, so
    // its changelist had nothing to commit.
    added->transient_data.status = Vesk_Workspace_File_Status::ADD;
    vesk_workspace_add_file_to_changelist(ws, added, first_id);
    // Id 0 picks the default changelist, which is the first one, so the new message must land
    // there and leave "second" alone.
    vesk_client_queue_commit(c.get(), 0, "new message", false, 0, {});
    c.run_queue();
    EXPECT_EQ(vesk_workspace_get_changelist(ws, first_id)->comment, "new message");
    EXPECT_EQ(vesk_workspace_get_changelist(ws, second_id)->comment, "second");
}

// =================================================================================================
// Locks, revert, reconcile
// =================================================================================================

TEST_F(Client_Requests_Workspace_Test, a_lock_request_keeps_only_files_that_can_be_locked_in_list_order) {
    Vesk_Workspace_File_Db &db = ws->ws_file_db;
    // Builds a file the way the lock builder sees it: asset id, status and lock flags. The lookup
    // path is the lower-case form, and a trailing slash marks a folder. The path must not be
    // empty, since its last character is read.
    auto node = [&](const char *path, uint32_t asset_id, Vesk_Workspace_File_Status status, uint8_t lock_flags) {
        std::string norm = utf8_to_lower_unique(path, std::allocator<char>());
        Vesk_Workspace_File *file = vesk_ws_file_db_create_node(db, path, norm, norm.back() == '/');
        file->db_fs_data.asset_id = asset_id;
        file->transient_data.status = status;
        file->transient_data.lock_flags = lock_flags;
        return file;
    };
    using S = Vesk_Workspace_File_Status;
    std::vector<Vesk_Workspace_File *> files = {
        node("b.psd", 7, S::MOD, 0),
        nullptr,
        node("art/", 3, S::NONE, 0),                // folder
        node("new.psd", 0, S::ADD, 0),              // unknown to the server
        node("added.psd", 8, S::ADD, 0),            // new
        node("mine.psd", 9, S::NONE, LOCK_LOCAL),   // locked or asked already
        node("theirs.psd", 10, S::NONE, LOCK_REMOTE),
        node("a.psd", 2, S::DEL, 0),
    };
    vesk_client_queue_request_lock(c.get(), files);
    ASSERT_EQ(c.queue().requests.size(), 1u);
    const Vesk_Queued_Request &request = c.queue().requests[0];
    EXPECT_EQ(request.type, Vesk_Queued_Request_Type::LOCK_ASSETS);
    // Three of the eight entries remain: b.psd, theirs.psd and a.psd. A lock held by someone else
    // does not keep a file out, and neither does a pending delete. The ids stay in the order 7,
    // 10, 2 and are not sorted.
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Lock_Assets>(&request).asset_ids, (std::vector<uint32_t>{7, 10, 2}));
    EXPECT_EQ(request.project_id, 1u);
    EXPECT_EQ(request.branch_id, 1u);

    // Queued even when nothing qualifies; nothing at all for an empty list.
    std::vector<Vesk_Workspace_File *> none = {files[2], files[5]};
    vesk_client_queue_request_lock(c.get(), none);
    EXPECT_EQ(c.queue().requests.size(), 2u);
    EXPECT_TRUE(vesk_queued_request_data<Vesk_Queued_Lock_Assets>(&c.queue().requests[1]).asset_ids.empty());
    vesk_client_queue_request_lock(c.get(), std::span<Vesk_Workspace_File *const>());
    EXPECT_EQ(c.queue().requests.size(), 2u);
}

TEST_F(Client_Requests_Workspace_Test, an_unlock_request_copies_its_ids_and_an_empty_list_queues_nothing) {
    // The repeated 4 is deliberate input: the builder neither sorts nor removes duplicates, so the
    // copy must be 4, 1, 4.
    std::vector<uint32_t> ids = {4, 1, 4};
    vesk_client_queue_request_unlock(c.get(), ids);
    ids[0] = 99;
    // An empty list queues nothing, so the count below stays at one.
    vesk_client_queue_request_unlock(c.get(), std::span<const uint32_t>());
    ASSERT_EQ(c.queue().requests.size(), 1u);
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Unlock_Assets>(&c.queue().requests[0]).asset_ids, (std::vector<uint32_t>{4, 1, 4}));
    EXPECT_EQ(c.queue().requests[0].branch_id, 1u);
}

TEST_F(Client_Requests_Workspace_Test, revert_takes_minus_one_and_minus_two_as_all_and_refuses_other_negative_ids) {
    Log_Capture log;
    vesk_client_queue_revert(c.get(), -3);
    // The smallest 64-bit value is refused like -3; negating it would overflow, so it is a useful
    // limit to keep covered.
    vesk_client_queue_revert(c.get(), INT64_MIN);
    EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "Workspace changelist id -3 is not valid, ignoring revert"));
    // The refusal comes from the builder itself, before the queue has run.
    EXPECT_TRUE(c.queue().requests.empty());
    vesk_client_queue_revert(c.get(), -1);
    vesk_client_queue_revert(c.get(), -2);
    vesk_client_queue_revert(c.get(), 0);
    ASSERT_EQ(c.queue().requests.size(), 3u);
    // -2 is stored as given and not folded into -1, so the step can still tell the two apart.
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Revert>(&c.queue().requests[1]).ws_cl_id, -2);
    // A revert is not bound to a project, unlike a commit or a lock request.
    EXPECT_EQ(c.queue().requests[1].project_id, 0u);
}

TEST_F(Client_Requests_Workspace_Test, revert_of_a_changelist_that_does_not_exist_fails_and_does_nothing) {
    // With one changelist present, id 5 is refused because it is unknown and not because the
    // workspace has none.
    vesk_workspace_create_changelist(ws, true);
    vesk_client_queue_revert(c.get(), 5);
    EXPECT_TRUE(
        runs_with(Vesk_Log_Level::ERROR, "Workspace changelist with id 5 doesn't exist, ignoring revert." + NO_WS_CL));
    // -1 stands for all, so it must not be looked up as the id of a single changelist. The check
    // is that the same refusal, with -1 in it, does not appear.
    vesk_client_queue_revert(c.get(), -1);
    EXPECT_FALSE(
        runs_with(Vesk_Log_Level::ERROR, "Workspace changelist with id -1 doesn't exist, ignoring revert." + NO_WS_CL));
}

TEST_F(Client_Requests_Workspace_Test, a_reconcile_request_copies_its_paths_and_is_bound_to_the_project_only) {
    {
        std::vector<Vesk_Reconcile_Path> paths(2);
        // The workspace path already ends in a separator, so the file name is appended directly.
        paths[0].full_path = ws->path + "a.txt";
        paths[0].events = File_Change_Event::REMOVED;
        paths[1].full_path = ws->path + "art/";
        vesk_client_queue_reconcile(c.get(), paths);
        // Overwriting the path and then leaving the block means that only a copy owned by the
        // request can still hold the old text when it is checked.
        paths[0].full_path.assign(80, 'x');
    }
    vesk_client_queue_reconcile(c.get(), std::span<const Vesk_Reconcile_Path>());
    ASSERT_EQ(c.queue().requests.size(), 1u);
    const Vesk_Queued_Request &request = c.queue().requests[0];
    EXPECT_EQ(request.project_id, 1u);
    // Branch 0 leaves the request free of any branch, while the project is still fixed to that of
    // the workspace.
    EXPECT_EQ(request.branch_id, 0u);
    ASSERT_EQ(vesk_queued_request_data<Vesk_Queued_Reconcile>(&request).paths.size(), 2u);
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Reconcile>(&request).paths[0].full_path, ws->path + "a.txt");
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Reconcile>(&request).paths[0].events, File_Change_Event::REMOVED);
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Reconcile>(&request).type, Vesk_Reconcile_Type::PATHS);
}

// =================================================================================================
// Switch branch
// =================================================================================================

TEST_F(Client_Requests_Workspace_Test, switch_branch_names_the_project_or_branch_it_cannot_find) {
    const std::string in_game = " in project Game. Check the branch with vesk branch-list -project Game. ";
    struct Case {
        const char *project, *branch;
        std::string error;
    };
    // The project is resolved first, because a branch is looked up inside it. The message uses the
    // stored name Game even if "game" or "1" was typed. Game has two branches, so id 3 is unknown.
    // "0" is not taken as a branch id but searched for as a name, hence the name code in the last
    // row.
    const Case cases[] = {
        {"3", "1", "No project with id 3. Check the project with vesk project-list. [PROJECT_UNKNOWN_ID]"},
        {"Nope", "1", "No project with name Nope. Check the project with vesk project-list. [PROJECT_UNKNOWN_NAME]"},
        {"game", "3", "No branch with id 3" + in_game + "[BRANCH_UNKNOWN_ID]"},
        {"1", "release", "No branch with name release" + in_game + "[BRANCH_UNKNOWN_NAME]"},
        {"1", "", "No branch with name " + in_game + "[BRANCH_UNKNOWN_NAME]"},
        {"Tools", "0",
         "No branch with name 0 in project Tools. Check the branch with vesk branch-list -project Tools. "
         "[BRANCH_UNKNOWN_NAME]"},
    };
    for (const Case &k : cases) {
        vesk_client_queue_switch_branch(c.get(), k.project, k.branch);
        EXPECT_TRUE(runs_with(Vesk_Log_Level::ERROR, k.error)) << k.error;
    }
}

// =================================================================================================
// Shelf removal
// =================================================================================================

TEST_F(Client_Requests_Workspace_Test, a_large_shelf_removal_goes_in_parts_that_share_one_uid) {
    // Too many ids for a single command, so the step has to split them. The ids run from 1 to
    // 40000, which lets the loop below check that none is lost, repeated or moved between parts.
    std::vector<uint32_t> ids(40000);
    for (size_t i = 0; i < ids.size(); i++) ids[i] = (uint32_t)i + 1;
    vesk_client_queue_shelf_remove(c.get(), "Game", 3, ids);
    // Read after queueing but before the step runs. The parts are expected to carry this value
    // plus one, so the uid is taken by the step and not by the builder.
    uint64_t uid_before = c->last_shelve_id;
    // One pass without answering, so that all three parts are still outstanding and can be
    // inspected.
    vesk_client_process_queued_requests(c.get());
    std::vector<Vesk_Command_Request *> sent = c.outstanding();
    ASSERT_EQ(sent.size(), 3u);
    // Two full parts and the rest: 16287 + 16287 + 7426 = 40000.
    const int64_t expected_counts[] = {16287, 16287, 7426};
    uint32_t next_id = 1;
    for (size_t i = 0; i < 3; i++) {
        const Vesk_Shelf_Remove_Request &part = sent[i]->data.shelf_remove;
        EXPECT_EQ(sent[i]->type, Vesk_Command_Type::SHELF_REMOVE);
        EXPECT_EQ(part.uid, uid_before + 1);
        EXPECT_EQ(part.project_id, 1u);
        EXPECT_EQ(part.cl_id, 3u);
        // Each part repeats the total of the whole removal, not its own size, so the parts can be
        // recognised as belonging to 40000 ids.
        EXPECT_EQ(part.total_num_asset_ids, 40000);
        ASSERT_EQ((int64_t)part.asset_ids.size(), expected_counts[i]);
        EXPECT_EQ(part.asset_ids.front(), next_id);
        // Moves on to the first id of the next part. After the first part it is 16288, so that
        // part must end at 16287 and the second must start at 16288.
        next_id += (uint32_t)part.asset_ids.size();
        EXPECT_EQ(part.asset_ids.back(), next_id - 1);
    }
    // The request is still in the queue while its commands wait for answers, but it no longer
    // holds the ids.
    EXPECT_TRUE(vesk_queued_request_data<Vesk_Queued_Shelf_Remove>(&c.queue().requests[0]).asset_ids.empty());
    // The next removal has its own uid.
    c.answer_all();
    vesk_client_queue_shelf_remove(c.get(), "", 5, std::vector<uint32_t>{2});
    c.run_queue(2);
    // Two removals raise the counter by two in total, although the first one sent three commands:
    // a uid belongs to a removal and not to a part.
    EXPECT_EQ(c->last_shelve_id, uid_before + 2);
}

TEST_F(Client_Requests_Workspace_Test, a_shelf_removal_refuses_committed_and_unknown_changelists_and_projects) {
    struct Case {
        const char *project;
        uint32_t cl_id;
        const char *error;
    };
    // Only a changelist that exists and is not committed can be a shelf. An empty project text
    // falls back on the workspace's project, so the second row reaches changelist 2 of Game.
    const Case cases[] = {
        {"Game", 4, "Failed to remove changes from shelf 4 since it is already committed"},
        {"", 2, "Failed to remove changes from shelf 2 since it is already committed"},
        {"1", 6, "Failed to remove changes from shelf 6, the project has no such changelist"},
        {"1", 0, "Failed to remove changes from shelf 0, the project has no such changelist"},
        {"Nope", 3, "Failed to remove changes from shelf 3, couldn't find project with id or name 'Nope'"},
    };
    for (const Case &k : cases) {
        vesk_client_queue_shelf_remove(c.get(), k.project, k.cl_id, std::vector<uint32_t>{1, 2});
        EXPECT_TRUE(runs_with(Vesk_Log_Level::ERROR, k.error)) << k.error;
    }
    EXPECT_TRUE(c.outstanding().empty());
    // Without a workspace project and without a text there is no project either.
    c.move_workspace(0, 0);
    vesk_client_queue_shelf_remove(c.get(), "", 3, std::vector<uint32_t>{1});
    EXPECT_TRUE(runs_with(Vesk_Log_Level::ERROR,
                          "Failed to remove changes from shelf 3, couldn't find project with id or name ''"));
    // The project and shelf 3 are valid here, so the empty id list alone keeps the request out of
    // the queue.
    vesk_client_queue_shelf_remove(c.get(), "Game", 3, std::vector<uint32_t>{});
    EXPECT_TRUE(c.queue().requests.empty());
}

TEST_F(Client_Requests_Workspace_Test, a_shelf_removal_by_paths_keeps_the_paths_it_finds_and_warns_about_the_rest) {
    // Gives art/ id 1, art/door.psd id 2, art/wall.psd id 3 and readme.txt id 4.
    add_asset_paths({"art/", "art/door.psd", "art/wall.psd", "readme.txt"});
    std::vector<std::string> paths = {"Art/Door.PSD", "art/missing.psd", "", "readme.txt"};
    Log_Capture log;
    // This form turns paths into asset ids while it queues, so the capture surrounds the builder
    // and the queue is never run. Shelf 1234 does not exist in Game, but that is left for the step
    // to refuse.
    vesk_client_queue_shelf_remove(c.get(), "", 1234, std::span<const std::string>(paths));
    EXPECT_TRUE(log.has(Vesk_Log_Level::WARN,
                        "Tried to remove change from shelf 1.234 for 'art/missing.psd' but couldn't find its asset id, "
                        "are you sure you have the right path?"));
    EXPECT_TRUE(log.has(Vesk_Log_Level::WARN,
                        "Tried to remove change from shelf 1.234 for '' but couldn't find its asset id, are you sure "
                        "you have the right path?"));
    ASSERT_EQ(c.queue().requests.size(), 1u);
    // "Art/Door.PSD" matches art/door.psd despite its case and gives 2, and readme.txt gives 4.
    // The two paths that were not found are dropped and do not stop the request.
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Shelf_Remove>(&c.queue().requests[0]).asset_ids, (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Shelf_Remove>(&c.queue().requests[0]).cl_id, 1234u);
}

TEST_F(Client_Requests_Workspace_Test, a_shelf_removal_by_paths_refuses_when_nothing_is_found) {
    add_asset_paths({"readme.txt"});
    struct Case {
        const char *project;
        std::vector<std::string> paths;
        Vesk_Log_Level level;
        const char *message;
    };
    // An empty list is only a warning, the other rows are errors. The Tools row shows that paths
    // are searched in the named project alone, since readme.txt exists only in Game. Some messages
    // print the shelf as 2000 and others as 2.000, and the expected texts have to follow each one.
    const std::vector<Case> cases = {
        {"", {}, Vesk_Log_Level::WARN, "Couldn't remove changes from shelf 2000, no relative paths were passed"},
        {"", {"nothing.txt"}, Vesk_Log_Level::ERROR,
         "Failed to remove changes from shelf 2.000, couldn't figure out any of the relative paths passed"},
        {"Tools", {"readme.txt"}, Vesk_Log_Level::ERROR,
         "Failed to remove changes from shelf 2.000, couldn't figure out any of the relative paths passed"},
        {"7", {"readme.txt"}, Vesk_Log_Level::ERROR,
         "Failed to remove changes from shelf 2000, couldn't find project with id or name '7'"},
    };
    for (const Case &k : cases) {
        Log_Capture log;
        vesk_client_queue_shelf_remove(c.get(), k.project, 2000, std::span<const std::string>(k.paths));
        EXPECT_TRUE(log.has(k.level, k.message)) << k.message;
        // When no asset id is left, nothing is queued at all, unlike a lock request, which is
        // queued even if its filter drops all files.
        EXPECT_TRUE(c.queue().requests.empty());
    }
}
