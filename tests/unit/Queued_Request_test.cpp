// The queue of user requests on a real session: the order requests run in (made outside a step,
// during a step, during a response), when a finished request leaves, the wait for the connection
// and offline requests, the binding to a project and branch, lookups, and the rule that reads a
// project or branch given as text. Steps here are test procedures that record what ran.
#include <gtest/gtest.h>

#include "Client_Test_Helpers.h"

using namespace client_test;

namespace {

// What the test steps saw, in order: the id of each request stepped.
std::vector<uint64_t> trace;
// How many calls the "slow" step needs before it reports done.
int slow_calls_left = 0;

// The return value of a step decides what happens next: true means the request is finished, false
// means the same step is called again on a later pass.
bool step_done(Vesk_Client *, Vesk_Queued_Request *request) {
    trace.push_back(request->id);
    return true;
}

bool step_slow(Vesk_Client *, Vesk_Queued_Request *request) {
    trace.push_back(request->id);
    // With the counter at 3, the calls leave 2, 1 and 0, and the third one reports done. At 0 or
    // below the first call is also the last.
    return --slow_calls_left <= 0;
}

// Makes two requests (A, then B) while it runs, then is done.
std::vector<uint64_t> made_by_step;
bool step_makes_two(Vesk_Client *client, Vesk_Queued_Request *request) {
    trace.push_back(request->id);
    for (int i = 0; i < 2; i++) {
        // While a step runs, new requests go to a separate waiting list instead of the queue. They
        // join the queue only after the step has returned.
        Vesk_Queued_Request *made = vesk_queued_request_create(client, Vesk_Queued_Request_Type::TAG_ADD, 0, 0);
        made->proc = step_done;
        // The id is kept, not the pointer: the request moves from the waiting list to the queue
        // later, and its id stays the same.
        made_by_step.push_back(made->id);
    }
    // Made during the step: only the search that includes the waiting list finds them.
    EXPECT_EQ(vesk_client_request_queue_get(client, made_by_step.back(), false), nullptr);
    EXPECT_NE(vesk_client_request_queue_get(client, made_by_step.back(), true), nullptr);
    EXPECT_EQ(client->request_queue.current_request_id, request->id);
    EXPECT_TRUE(client->request_queue.is_processing);
    return true;
}

// A request of the test's own, with the given step.
uint64_t make(Test_Session &c, Vesk_Queued_Request_Proc proc, bool offline = false, uint32_t project_id = 0,
              uint32_t branch_id = 0, Vesk_Queued_Request_Type type = Vesk_Queued_Request_Type::TAG_ADD) {
    Vesk_Queued_Request *request = vesk_queued_request_create(c.get(), type, project_id, branch_id);
    // The step is replaced after creation, so the type only decides the name that appears in log
    // lines.
    request->proc = proc;
    request->can_run_offline = offline;
    return request->id;
}

// Lists the queue itself in running order. Requests still on the waiting list are not included.
std::vector<uint64_t> ids(Test_Session &c) {
    std::vector<uint64_t> out;
    for (const Vesk_Queued_Request &r : c.queue().requests) out.push_back(r.id);
    return out;
}

class Queued_Request_Test : public ::testing::Test {
protected:
    Test_Session c;
    // The trace and the counters are globals shared by all the tests here, so they are cleared
    // before each one. The session goes online because requests that are not marked offline would
    // otherwise wait.
    void SetUp() override {
        trace.clear();
        made_by_step.clear();
        slow_calls_left = 0;
        c.go_online();
    }
};

}  // namespace

// =================================================================================================
// Order
// =================================================================================================

TEST_F(Queued_Request_Test, requests_made_outside_a_step_run_in_the_order_made_with_ids_from_one) {
    uint64_t a = make(c, step_done), b = make(c, step_done), d = make(c, step_done);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(d, 3u);
    c.run_queue();
    EXPECT_EQ(trace, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_TRUE(c.queue().requests.empty());
    // Ids are never reused.
    EXPECT_EQ(make(c, step_done), 4u);
}

TEST_F(Queued_Request_Test, requests_made_by_a_step_join_the_front_in_their_order_and_run_first) {
    uint64_t r = make(c, step_makes_two);
    uint64_t rest = make(c, step_done);
    // A single pass: it steps r, and then moves the two requests made by that step in front of it.
    vesk_client_process_queued_requests(c.get());
    ASSERT_EQ(made_by_step.size(), 2u);
    // By id this is 3, 4, 1, 2. The finished r is still in the queue, but behind its children, so
    // it leaves only when they are gone.
    EXPECT_EQ(ids(c), (std::vector<uint64_t>{made_by_step[0], made_by_step[1], r, rest}));
    EXPECT_TRUE(c.queue().requests_waiting_add.empty());
    // The waiting list gives its memory back as well, so it costs nothing between steps.
    EXPECT_EQ(c.queue().requests_waiting_add.capacity(), 0u);
    EXPECT_FALSE(c.queue().is_processing);
    // Zero means that no request is being worked on. If the id stayed set, a request made later
    // from outside would be put in front of r and not at the end.
    EXPECT_EQ(c.queue().current_request_id, 0u);

    c.run_queue();
    // The stepping request ran once; its children ran before the rest, and it left after them.
    EXPECT_EQ(trace, (std::vector<uint64_t>{r, made_by_step[0], made_by_step[1], rest}));
}

TEST_F(Queued_Request_Test, a_response_handler_puts_its_requests_in_front_of_the_request_it_works_for) {
    uint64_t first = make(c, step_done), second = make(c, step_done);
    // The client handles an answer to a command sent for `second`.
    c.queue().current_request_id = second;
    // The new request goes directly before the one being answered, not to the very front: with ids
    // 1 and 2 queued, the order becomes 1, 3, 2.
    uint64_t made = make(c, step_done);
    EXPECT_EQ(ids(c), (std::vector<uint64_t>{first, made, second}));
    // A request the queue no longer holds: the new one goes to the end.
    c.queue().current_request_id = 999;
    uint64_t last = make(c, step_done);
    // Set by hand above, so it is also cleared by hand; from here on a new request would again
    // count as made from outside.
    c.queue().current_request_id = 0;
    EXPECT_EQ(ids(c), (std::vector<uint64_t>{first, made, second, last}));
}

// =================================================================================================
// Life of a request
// =================================================================================================

TEST_F(Queued_Request_Test, a_request_done_at_its_first_step_leaves_at_the_next_one) {
    Log_Capture log;
    uint64_t id = make(c, step_done, false, 0, 0, Vesk_Queued_Request_Type::CHECK_INTEGRITY);
    vesk_client_process_queued_requests(c.get());
    ASSERT_EQ(c.queue().requests.size(), 1u);
    // The first pass runs the step and marks the request finished, but leaves it in place. Removal
    // is the work of a later pass, which gives requests made by the step the chance to run before
    // it goes.
    EXPECT_EQ(c.queue().requests[0].state, Vesk_Queued_Request_State::FINISHED);
    EXPECT_TRUE(log.has(Vesk_Log_Level::DEBUG, "Started processing queued request CHECK_INTEGRITY (id: 1)"));
    EXPECT_FALSE(log.has(Vesk_Log_Level::DEBUG, "Finished processing queued request CHECK_INTEGRITY (id: 1)"));
    // A pass that has something to do for the head marks the client as working.
    EXPECT_TRUE(c->is_working);

    // This pass only removes the finished request. Its step is not called again, which is why the
    // trace still holds a single id.
    vesk_client_process_queued_requests(c.get());
    EXPECT_TRUE(c.queue().requests.empty());
    EXPECT_TRUE(log.has(Vesk_Log_Level::DEBUG, "Finished processing queued request CHECK_INTEGRITY (id: 1)"));
    EXPECT_EQ(trace, (std::vector<uint64_t>{id}));
    EXPECT_EQ(vesk_client_request_queue_get(c.get(), id, true), nullptr);
}

TEST_F(Queued_Request_Test, a_step_that_is_not_done_is_called_again_until_it_is) {
    slow_calls_left = 3;
    uint64_t slow = make(c, step_slow);
    uint64_t after = make(c, step_done);
    // Three passes are exactly what the slow step needs. On the third it reports done, yet the
    // request is still found below, because it leaves only at the pass after that.
    for (int i = 0; i < 3; i++) vesk_client_process_queued_requests(c.get());
    EXPECT_EQ(trace, (std::vector<uint64_t>{slow, slow, slow}));
    EXPECT_NE(vesk_client_request_queue_get(c.get(), slow, false), nullptr);
    c.run_queue();
    // The request behind it did not run during any of the three passes: only the head of the queue
    // is stepped.
    EXPECT_EQ(trace, (std::vector<uint64_t>{slow, slow, slow, after}));
}

TEST_F(Queued_Request_Test, lookup_finds_queued_requests_by_id_and_nothing_for_unknown_ids) {
    uint64_t a = make(c, step_done), b = make(c, step_done);
    Vesk_Queued_Request *found = vesk_client_request_queue_get(c.get(), b, false);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, b);
    // The last argument adds the waiting list to the search; requests in the queue are found
    // either way.
    EXPECT_EQ(vesk_client_request_queue_get(c.get(), a, true)->id, a);
    // Ids start at 1, so 0 never belongs to a request.
    EXPECT_EQ(vesk_client_request_queue_get(c.get(), 0, true), nullptr);
    EXPECT_EQ(vesk_client_request_queue_get(c.get(), 77, true), nullptr);
}

TEST_F(Queued_Request_Test, removal_releases_the_data_of_the_request) {
    vesk_client_queue_tag_add(c.get(), "Game", 3, "release-1", false);
    // The request is a plain entry in the queue, and its data is read through the type that
    // matches its kind, here Vesk_Queued_Tag_Add.
    Vesk_Queued_Request &request = c.queue().requests[0];
    vesk_queued_request_reset(c.get(), &request);
    EXPECT_TRUE(vesk_queued_request_data<Vesk_Queued_Tag_Add>(&request).tag_name.empty());
    // The capacity is compared with that of a new string because clearing a string may keep its
    // buffer; an equal capacity means that nothing extra is held.
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Tag_Add>(&request).tag_name.capacity(), std::string().capacity());
    EXPECT_TRUE(vesk_queued_request_data<Vesk_Queued_Tag_Add>(&request).project_id_or_name.empty());
    // Resetting twice is harmless.
    vesk_queued_request_reset(c.get(), &request);
}

TEST_F(Queued_Request_Test, a_kind_without_a_step_here_ends_with_an_error) {
    Log_Capture log;
    // Created directly and without a step of the test's own, so the queue has to deal with the
    // kind itself.
    vesk_queued_request_create(c.get(), Vesk_Queued_Request_Type::DIFF, 0, 0);
    c.run_queue();
    // The request leaves after the error, so a kind without a step cannot block the requests
    // behind it.
    EXPECT_TRUE(c.queue().requests.empty());
    EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "Queued request DIFF is not supported by this version, ignoring"));
}

TEST_F(Queued_Request_Test, kind_names_cover_every_kind_and_print_unknown_values_as_numbers) {
    EXPECT_EQ(vesk_queued_request_type_tprint(Vesk_Queued_Request_Type::ADMIN_LOG_SYNC), "ADMIN_LOG_SYNC");
    EXPECT_EQ(vesk_queued_request_type_tprint(Vesk_Queued_Request_Type::GIT_CHECKOUT), "GIT_CHECKOUT");
    EXPECT_EQ(vesk_queued_request_type_tprint(Vesk_Queued_Request_Type::SHELF_REMOVE), "SHELF_REMOVE");
    EXPECT_EQ(vesk_queued_request_type_tprint(Vesk_Queued_Request_Type::IGNORE_ADD), "IGNORE_ADD");
    EXPECT_EQ(vesk_queued_request_type_tprint(Vesk_Queued_Request_Type::DIFF_CHUNK_REVERT), "DIFF_CHUNK_REVERT");
    // The number of kinds is one past the last valid value, so it has no name and prints as 49.
    EXPECT_EQ(vesk_queued_request_type_tprint((Vesk_Queued_Request_Type)VESK_QUEUED_REQUEST_NUM_TYPES), "49");
    EXPECT_EQ(vesk_queued_request_type_tprint((Vesk_Queued_Request_Type)255), "255");
}

// =================================================================================================
// Waiting for the connection; offline requests
// =================================================================================================

TEST_F(Queued_Request_Test, an_online_head_waits_for_the_connection_and_blocks_offline_requests_behind_it) {
    c->connection->state = Vesk_Connection_State::DISCONNECTED;
    // The queue runs strictly from the front. An offline request gets past a lost connection only
    // if no online request stands before it.
    uint64_t offline = make(c, step_done, true);
    uint64_t online = make(c, step_done);
    uint64_t offline_behind = make(c, step_done, true);
    c.run_queue(10);
    // The offline head ran and left; the online one waits, and so does the offline one behind it.
    EXPECT_EQ(trace, (std::vector<uint64_t>{offline}));
    // The last request could run without a connection, but is not pulled forward, because that
    // would change the order in which the user asked for things.
    EXPECT_EQ(ids(c), (std::vector<uint64_t>{online, offline_behind}));
    // Waiting happens before the request is started, so its state has not changed and it can begin
    // normally once the login is complete.
    EXPECT_EQ(c.queue().requests[0].state, Vesk_Queued_Request_State::NONE);

    // Nor does it run while the login is under way: its step would find no server to work with.
    for (Vesk_Connection_State state : {Vesk_Connection_State::CONNECTING, Vesk_Connection_State::AUTHENTICATING}) {
        c->connection->state = state;
        vesk_client_process_queued_requests(c.get());
        EXPECT_EQ(trace.size(), 1u);
    }
    // Only the fully logged-in state lets the online request go, and the two that were held back
    // then run in their old order.
    c->connection->state = Vesk_Connection_State::AUTHENTICATED;
    c.run_queue();
    EXPECT_EQ(trace, (std::vector<uint64_t>{offline, online, offline_behind}));
}

TEST_F(Queued_Request_Test, a_finished_online_head_leaves_only_once_the_connection_can_take_a_command) {
    make(c, step_done);
    // Runs the step while online, so the request is finished and only its removal is left to do.
    vesk_client_process_queued_requests(c.get());
    c->connection->state = Vesk_Connection_State::DISCONNECTED;
    // Cleared by hand so that the next pass shows whether it sets the flag again. It must not: a
    // queue that is just waiting for the connection does no work.
    c->is_working = false;
    vesk_client_process_queued_requests(c.get());
    // Readiness of the connection is checked before the head is looked at further, so even
    // removing a finished online request has to wait.
    EXPECT_EQ(c.queue().requests.size(), 1u);
    EXPECT_FALSE(c->is_working);
    c->connection->state = Vesk_Connection_State::AUTHENTICATED;
    vesk_client_process_queued_requests(c.get());
    EXPECT_TRUE(c.queue().requests.empty());
}

TEST_F(Queued_Request_Test, an_online_head_needs_a_whole_frame_of_contiguous_room_in_the_outgoing_ring) {
    make(c, step_done);
    Vesk_Network_Buffer &ring = c->connection->socket.outgoing_buffer;
    int64_t capacity = ring.capacity;
    // Leaves one byte less than the largest message. A step may send a message of that size, so
    // the request is held back before it starts instead of failing halfway.
    ring.length = capacity - (VESK_NETWORK_MESSAGE_MAX_SIZE - 1);
    vesk_client_process_queued_requests(c.get());
    EXPECT_TRUE(trace.empty());
    // Exactly one largest message fits now, and that is enough: the limit itself is allowed.
    ring.length = capacity - VESK_NETWORK_MESSAGE_MAX_SIZE;
    vesk_client_process_queued_requests(c.get());
    EXPECT_EQ(trace.size(), 1u);
}

TEST_F(Queued_Request_Test, an_online_head_waits_while_the_connection_queue_is_full) {
    make(c, step_done);
    Queue<Vesk_Command_Request> &outstanding = c->connection->requests;
    // Only the count is changed; no commands are stored. That is enough to make the queue of
    // outstanding commands look full.
    outstanding.count = queue_get_capacity(outstanding);
    vesk_client_process_queued_requests(c.get());
    EXPECT_TRUE(trace.empty());
    // A single free position is sufficient for the head to start.
    outstanding.count = queue_get_capacity(outstanding) - 1;
    vesk_client_process_queued_requests(c.get());
    EXPECT_EQ(trace.size(), 1u);
    // Puts the count back to 0, because the queue would otherwise claim entries that were never
    // pushed.
    outstanding.count = 0;
}

// =================================================================================================
// Binding to a project and branch
// =================================================================================================

TEST_F(Queued_Request_Test, a_request_bound_to_a_branch_the_workspace_left_is_dropped_without_running) {
    c.add_project("Game", {"main", "feature", "hotfix"});
    c.open_workspace(1, 2);
    // The commit is given no project or branch here; it is bound to the place where the workspace
    // stands when it is queued, project 1 and branch 2.
    vesk_client_queue_commit(c.get(), 0, "", false, 0, {});
    ASSERT_EQ(c.queue().requests[0].project_id, 1u);
    ASSERT_EQ(c.queue().requests[0].branch_id, 2u);
    c.move_workspace(1, 3);

    Log_Capture log;
    vesk_client_process_queued_requests(c.get());
    // The message names the branch the request was made for, not the one the workspace is on now.
    EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "Queued request COMMIT requires being on branch feature, aborting."));
    EXPECT_TRUE(log.has(Vesk_Log_Level::DEBUG, "Cannot process queued request COMMIT"));
    // A dropped request goes through the same finished state as one that ran, so it too takes a
    // second pass to leave the queue.
    EXPECT_EQ(c.queue().requests[0].state, Vesk_Queued_Request_State::FINISHED);
    vesk_client_process_queued_requests(c.get());
    EXPECT_TRUE(c.queue().requests.empty());
    // Its step never ran: nothing of the commit was attempted.
    EXPECT_EQ(log.count(Vesk_Log_Level::WARN), 0);
}

TEST_F(Queued_Request_Test, binding_checks_the_project_then_the_branch) {
    c.add_project("Game", {"main", "feature"});
    c.add_project("Tools", {"main"});
    c.open_workspace(2, 1);
    // The first pair is what the request is bound to, the ws_ pair is where the workspace stands.
    struct Case {
        uint32_t project_id, branch_id;
        uint32_t ws_project_id, ws_branch_id;
        const char *error;  // empty: the step runs
    };
    // In the second row both project and branch differ, and the project is the one reported, so it
    // is checked first. A branch id of 0 accepts any branch. In the last row the project id is 0,
    // so the request is unbound and its branch 4 is not looked at, even with the workspace on 7/9.
    const Case cases[] = {
        {1, 0, 2, 1, "Queued request TAG_ADD requires being on project Game, aborting."},
        {1, 2, 2, 1, "Queued request TAG_ADD requires being on project Game, aborting."},
        {2, 0, 2, 1, ""},  // any branch of the project
        {2, 1, 2, 1, ""},
        {2, 2, 2, 1, "Queued request TAG_ADD requires being on branch [branch:2], aborting."},
        {1, 2, 1, 1, "Queued request TAG_ADD requires being on branch feature, aborting."},
        // Ids the replica does not hold show as tags; a workspace on an unknown project fails too.
        {9, 0, 2, 1, "Queued request TAG_ADD requires being on project [project:9], aborting."},
        {2, 0, 7, 1, "Queued request TAG_ADD requires being on project Tools, aborting."},
        {2, 1, 2, 5, "Queued request TAG_ADD requires being on branch main, aborting."},
        {0, 0, 0, 0, ""},  // unbound runs anywhere
        {0, 4, 7, 9, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.project_id) + "/" + std::to_string(k.branch_id) + " on " +
                     std::to_string(k.ws_project_id) + "/" + std::to_string(k.ws_branch_id));
        c.move_workspace(k.ws_project_id, k.ws_branch_id);
        trace.clear();
        Log_Capture log;
        make(c, step_done, false, k.project_id, k.branch_id);
        // Dropped or done, the request is gone after this, so each row starts with an empty queue.
        c.run_queue();
        // One entry means the step ran once; none means the request was dropped before its step.
        EXPECT_EQ(trace.size(), std::string(k.error).empty() ? 1u : 0u);
        if (*k.error) {
            EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, k.error)) << (log.lines.empty() ? "" : log.lines[0].text);
        }
    }
}

TEST_F(Queued_Request_Test, an_unbound_request_runs_on_a_session_without_workspace) {
    make(c, step_done);
    c.run_queue();
    EXPECT_EQ(trace.size(), 1u);
    // A bound one cannot.
    Log_Capture log;
    // This session has no workspace and knows no projects, so a binding to project 1 cannot be met
    // and the message shows the id as a tag.
    make(c, step_done, false, 1, 0);
    c.run_queue();
    EXPECT_EQ(trace.size(), 1u);
    EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "Queued request TAG_ADD requires being on project [project:1], aborting."));
}

// =================================================================================================
// A project or branch given as text
// =================================================================================================

TEST_F(Queued_Request_Test, project_and_branch_text_is_an_id_when_it_is_a_whole_number_and_else_a_name) {
    c.add_project("Game", {"main", "Feature"});
    c.add_project("Tools", {"main"});
    // This project has id 3 and the name "7". The text "7" is read as an id, and there is no
    // project 7, so the lookup finds nothing: a number is never tried as a name afterwards.
    c.add_project("7", {});
    // A project the replica has only heard of by id: no name.
    c->project_db.projects.emplace_back();
    // Its empty name is there to be avoided: looking up "" must not return this project.
    c->project_db.projects.back().data.id = 4;
    struct Case {
        const char *text;
        uint32_t id_read;
        const char *found;  // project name, or null
    };
    // Spaces or a tab in front and leading zeros are accepted, so "0002" is 2. A sign, a trailing
    // space or letter, the value 0 and anything beyond 32 bits make the text a name instead, and
    // the id is then reported as 0.
    const Case cases[] = {
        {"2", 2, "Tools"},     {"0002", 2, "Tools"},  {"  2", 2, "Tools"}, {"\t1", 1, "Game"},
        {"tools", 0, "Tools"}, {"GAME", 0, "Game"},  {"5", 5, nullptr},   {"2b", 0, nullptr},
        {"0", 0, nullptr},     {"", 0, nullptr},     {" ", 0, nullptr},   {"+2", 0, nullptr},
        {"-1", 0, nullptr},    {"2 ", 0, nullptr},   {"7", 7, nullptr},   {"4294967296", 0, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string("'") + k.text + "'");
        // Starts at a value that no row expects, so a lookup that forgets to set the id is
        // noticed.
        uint32_t id = 99;
        Vesk_Project *project = vesk_client_find_project(c.get(), k.text, id);
        EXPECT_EQ(id, k.id_read);
        if (k.found) {
            // Stops here on null, since the next line reads the project.
            ASSERT_NE(project, nullptr);
            EXPECT_EQ(project->data.name, k.found);
        } else {
            EXPECT_EQ(project, nullptr);
        }
    }

    Vesk_Project &game = c->project_db.projects[0];
    uint32_t id = 0;
    EXPECT_EQ(vesk_project_find_branch(&game, "2", id)->data.name, "Feature");
    // The lookup before left the id at 2. A match by name has to set it back to 0, or the caller
    // would take the text for a number.
    EXPECT_EQ(vesk_project_find_branch(&game, "FEATURE", id)->data.name, "Feature");
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(vesk_project_find_branch(&game, "3", id), nullptr);
    // The id that was read is reported even if no such branch exists, so a caller can tell an
    // unknown id from an unknown name.
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(vesk_project_find_branch(&game, "", id), nullptr);
    // Neither of these two texts is a valid id, so they are looked up as names, and no branch is
    // called that.
    EXPECT_EQ(vesk_project_find_branch(&game, "0", id), nullptr);
}

TEST_F(Queued_Request_Test, project_lookup_by_text_logs_what_it_could_not_find) {
    c.add_project("Game", {"main"});
    Log_Capture log;
    // The result points at the entry in the client's own list, not at a copy.
    EXPECT_EQ(vesk_client_get_project_by_id_or_name(c.get(), "game"), &c->project_db.projects[0]);
    EXPECT_EQ(vesk_client_get_project_by_id_or_name(c.get(), "3"), nullptr);
    EXPECT_EQ(vesk_client_get_project_by_id_or_name(c.get(), "Gam"), nullptr);
    EXPECT_EQ(vesk_client_get_project_by_id_or_name(c.get(), ""), nullptr);
    const std::string check = ". Check the project with vesk project-list. ";
    // The text decides the wording and the code at the end: "3" is a number and gives the unknown
    // id message, while "Gam" gives the unknown name one.
    EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "No project with id 3" + check + "[PROJECT_UNKNOWN_ID]"));
    EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "No project with name Gam" + check + "[PROJECT_UNKNOWN_NAME]"));
    // Empty text counts as a name, so the message has nothing between "name " and the full stop.
    EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "No project with name " + check + "[PROJECT_UNKNOWN_NAME]"));
}
