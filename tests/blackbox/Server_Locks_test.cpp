// Black-box tests of file locking against the real `vesk server`: locking, queueing, unlocking,
// asking for and giving locks between two and three sessions, forcing by a manager, the lock
// notifications each session receives (and does not receive), the lock list on login and on a
// changelist switch, "lock.db" across a restart, answers cut into message-sized slices, and the
// refusals (unknown ids, roles, hostile values, a failed save).
#include "Server_Locks_Helpers.h"

using namespace server_locks_test;

namespace {

// Users of every test: 1 admin, 2 ann and 3 bob (NORMAL), 4 max (MANAGER), 5 eve (ADMIN).
constexpr uint32_t ADMIN = 1, ANN = 2, BOB = 3, MAX = 4, EVE = 5;

class Server_Locks_Test : public Server_Fixture {
  protected:
    void prepare(uint32_t num_assets) {
        put_key_and_certificate();
        prepare_users(folder, {{Vesk_User_Role::ADMIN, "admin@example.com"},
                               {Vesk_User_Role::NORMAL, "ann@example.com"},
                               {Vesk_User_Role::NORMAL, "bob@example.com"},
                               {Vesk_User_Role::MANAGER, "max@example.com"},
                               {Vesk_User_Role::ADMIN, "eve@example.com"}});
        repo = std::make_unique<Prepared_Repo>(folder);
        prepare_assets(*repo, num_assets);
    }

    Vesk_Process_Under_Test &start_server() {
        return start_listening({"-allow_non_empty_path", "1", "-log_level", "debug"});
    }

    // A session of the user, with the lock list of its login taken and checked to be one
    // LOCK_CHANGES that clears the branch's locks and comes after the login's answer (a client
    // drops notifications that come before it knows it is logged in).
    void session(Test_Client &client, const std::string &email, std::vector<Vesk_Lock> *locks_at_login = nullptr,
                 uint64_t machine_id = 42) {
        log_in(client, port, email, machine_id);
        EXPECT_TRUE(client.take_notifications(Vesk_Notification_Type::LOCK_CHANGES).empty())
            << "the lock list came before the login's answer";
        Vesk_Notification list;
        ASSERT_TRUE(client.receive_notification(Vesk_Notification_Type::LOCK_CHANGES, list));
        EXPECT_TRUE(list.data.lock_changes.clear_locks);
        EXPECT_EQ(list.data.lock_changes.project_id, 1u);
        EXPECT_EQ(list.data.lock_changes.branch_id, 1u);
        if (locks_at_login) *locks_at_login = list.data.lock_changes.locks;
    }

    std::string branch_path() { return folder + "1/1/"; }

    std::vector<Vesk_Lock> locks_on_disk() {
        Vesk_Lock_Db db;
        EXPECT_TRUE(vesk_lock_db_load(db, branch_path()));
        std::vector<Vesk_Lock> out;
        for (auto &[id, lock] : db.locks) out.push_back(lock);
        std::sort(out.begin(), out.end(), [](const Vesk_Lock &a, const Vesk_Lock &b) { return a.asset_id < b.asset_id; });
        return out;
    }

    static Vesk_Command_Request lock_assets(std::vector<uint32_t> ids,
                                            Vesk_Lock_Request_Type type = Vesk_Lock_Request_Type::MANUAL,
                                            uint32_t project_id = 1, uint32_t branch_id = 1) {
        Vesk_Command_Request r;
        r.type = Vesk_Command_Type::LOCK_ASSETS;
        r.data.lock_assets.project_id = project_id;
        r.data.lock_assets.branch_id = branch_id;
        r.data.lock_assets.lock_request_type = type;
        r.data.lock_assets.asset_ids = std::move(ids);
        return r;
    }

    static Vesk_Command_Request unlock_assets(std::vector<uint32_t> ids) {
        Vesk_Command_Request r;
        r.type = Vesk_Command_Type::UNLOCK_ASSETS;
        r.data.unlock_assets.project_id = 1;
        r.data.unlock_assets.branch_id = 1;
        r.data.unlock_assets.asset_ids = std::move(ids);
        return r;
    }

    static Vesk_Command_Request ask_lock(uint32_t asset_id, uint32_t project_id = 1, uint32_t branch_id = 1) {
        Vesk_Command_Request r;
        r.type = Vesk_Command_Type::ASK_LOCK;
        r.data.ask_lock = {project_id, branch_id, asset_id};
        return r;
    }

    static Vesk_Command_Request give_lock(uint32_t asset_id, uint32_t user_id, bool give) {
        Vesk_Command_Request r;
        r.type = Vesk_Command_Type::GIVE_LOCK;
        r.data.give_lock.project_id = 1;
        r.data.give_lock.branch_id = 1;
        r.data.give_lock.asset_id = asset_id;
        r.data.give_lock.user_id = user_id;
        r.data.give_lock.give = give;
        return r;
    }

    std::unique_ptr<Prepared_Repo> repo;
};

void expect_changes(const Vesk_Notification &n, const std::vector<Vesk_Lock> &locks, bool from_give = false) {
    ASSERT_EQ(n.type, Vesk_Notification_Type::LOCK_CHANGES);
    EXPECT_EQ(n.data.lock_changes.project_id, 1u);
    EXPECT_EQ(n.data.lock_changes.branch_id, 1u);
    EXPECT_FALSE(n.data.lock_changes.clear_locks);
    EXPECT_EQ((bool)n.data.lock_changes.from_give, from_give);
    EXPECT_EQ(n.data.lock_changes.locks, locks);
}

}  // namespace

// Ann locks, Bob queues behind her, Ann unlocks and Bob owns the file; each change reaches the
// other session on the branch and never the session on another branch. After a restart the
// table comes back from "lock.db" in the login's list, and a switch to the branch sends it too.
TEST_F(Server_Locks_Test, LockQueueUnlockReachTheBranchAndSurviveARestart) {
    prepare(10);
    Vesk_Process_Under_Test &server = start_server();
    Test_Client ann, bob, admin;
    session(ann, "ann@example.com");
    session(bob, "bob@example.com");
    session(admin, "admin@example.com");
    switch_branch(admin, 1, 2);
    Vesk_Notification qa_list;
    ASSERT_TRUE(admin.receive_notification(Vesk_Notification_Type::LOCK_CHANGES, qa_list));
    EXPECT_TRUE(qa_list.data.lock_changes.clear_locks);
    EXPECT_EQ(qa_list.data.lock_changes.branch_id, 2u);
    EXPECT_TRUE(qa_list.data.lock_changes.locks.empty());

    // Unknown asset ids are passed over without an entry.
    Vesk_Command_Response r = ann.call(lock_assets({1, 999, 2}));
    ASSERT_EQ(r.error, Vesk_Command_Error::NONE);
    std::vector<Vesk_Lock> ann_locks = {lock_of(1, ANN), lock_of(2, ANN)};
    EXPECT_EQ(r.data.lock_assets.locks, ann_locks);
    Vesk_Notification n;
    ASSERT_TRUE(bob.receive_notification(Vesk_Notification_Type::LOCK_CHANGES, n));
    expect_changes(n, ann_locks);
    EXPECT_EQ(locks_on_disk(), ann_locks);

    // Bob waits for file 1; locking it again changes nothing for Ann.
    r = bob.call(lock_assets({1}));
    ASSERT_EQ(r.error, Vesk_Command_Error::NONE);
    Vesk_Lock queued = lock_of(1, ANN, {{BOB, Vesk_Lock_Request_Type::MANUAL}});
    EXPECT_EQ(r.data.lock_assets.locks, std::vector<Vesk_Lock>{queued});
    ASSERT_TRUE(ann.receive_notification(Vesk_Notification_Type::LOCK_CHANGES, n));
    expect_changes(n, {queued});

    // Ann unlocks file 1 (Bob takes over) and file 3, which has no lock (owner 0).
    r = ann.call(unlock_assets({1, 3}));
    ASSERT_EQ(r.error, Vesk_Command_Error::NONE);
    std::vector<Vesk_Lock> after_unlock = {lock_of(1, BOB), lock_of(3, 0)};
    EXPECT_EQ(r.data.unlock_assets.locks, after_unlock);
    ASSERT_TRUE(bob.receive_notification(Vesk_Notification_Type::LOCK_CHANGES, n));
    expect_changes(n, after_unlock);
    std::vector<Vesk_Lock> table = {lock_of(1, BOB), lock_of(2, ANN)};
    EXPECT_EQ(locks_on_disk(), table);

    // Nothing of branch "dev" reached the session on "qa"; the sessions did not hear their own
    // changes.
    round_trip(admin);
    round_trip(ann);
    round_trip(bob);
    EXPECT_TRUE(take_notifications(admin, Vesk_Notification_Type::LOCK_CHANGES).empty());
    EXPECT_TRUE(take_notifications(ann, Vesk_Notification_Type::LOCK_CHANGES).empty());
    EXPECT_TRUE(take_notifications(bob, Vesk_Notification_Type::LOCK_CHANGES).empty());

    // The switch to "dev" brings the whole table.
    switch_branch(admin, 1, 1);
    ASSERT_TRUE(admin.receive_notification(Vesk_Notification_Type::LOCK_CHANGES, n));
    EXPECT_TRUE(n.data.lock_changes.clear_locks);
    std::vector<Vesk_Lock> got = n.data.lock_changes.locks;
    std::sort(got.begin(), got.end(), [](const Vesk_Lock &a, const Vesk_Lock &b) { return a.asset_id < b.asset_id; });
    EXPECT_EQ(got, table);

    stop(server);
    start_server();
    Test_Client later;
    std::vector<Vesk_Lock> at_login;
    session(later, "eve@example.com", &at_login);
    std::sort(at_login.begin(), at_login.end(), [](const Vesk_Lock &a, const Vesk_Lock &b) { return a.asset_id < b.asset_id; });
    EXPECT_EQ(at_login, table);
}

// ASK_LOCK and GIVE_LOCK between the owner, the asker and a third session on the branch.
TEST_F(Server_Locks_Test, AskAndGiveBetweenThreeSessions) {
    prepare(10);
    start_server();
    Test_Client ann, ann_again, bob, max;
    session(ann, "ann@example.com");
    session(ann_again, "ann@example.com", nullptr, 43);  // Ann's second session, later in the server's order
    session(bob, "bob@example.com");
    session(max, "max@example.com");
    Vesk_Notification n;

    // A file nobody holds is granted at once and announced to the others.
    Vesk_Command_Response r = ann.call(ask_lock(1));
    ASSERT_EQ(r.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(r.data.ask_lock.result, Vesk_Ask_Lock_Response_Result::OWNERSHIP_GRANTED);
    EXPECT_EQ(r.data.ask_lock.owner, ANN);
    for (Test_Client *other : {&ann_again, &bob, &max}) {
        ASSERT_TRUE(other->receive_notification(Vesk_Notification_Type::LOCK_CHANGES, n));
        expect_changes(n, {lock_of(1, ANN)});
    }
    EXPECT_EQ(locks_on_disk(), std::vector<Vesk_Lock>{lock_of(1, ANN)});

    // The owner asking again is granted without any change.
    r = ann_again.call(ask_lock(1));
    EXPECT_EQ(r.data.ask_lock.result, Vesk_Ask_Lock_Response_Result::OWNERSHIP_GRANTED);
    EXPECT_EQ(r.data.ask_lock.owner, ANN);

    // Bob asks: only Ann's first session hears it; the lock and its queue stay as they are.
    r = bob.call(ask_lock(1));
    ASSERT_EQ(r.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(r.data.ask_lock.result, Vesk_Ask_Lock_Response_Result::OWNER_NOTIFIED);
    EXPECT_EQ(r.data.ask_lock.owner, ANN);
    ASSERT_TRUE(ann.receive_notification(Vesk_Notification_Type::LOCK_REQUEST, n));
    EXPECT_EQ(n.data.lock_request.project_id, 1u);
    EXPECT_EQ(n.data.lock_request.branch_id, 1u);
    EXPECT_EQ(n.data.lock_request.asset_id, 1u);
    EXPECT_EQ(n.data.lock_request.requester_id, BOB);
    round_trip(ann_again);
    EXPECT_TRUE(take_notifications(ann_again, Vesk_Notification_Type::LOCK_REQUEST).empty());

    // Ann declines: the response carries the unchanged lock, Bob hears "no", nobody gets changes.
    r = ann.call(give_lock(1, BOB, false));
    ASSERT_EQ(r.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(r.data.give_lock.lock, lock_of(1, ANN));
    ASSERT_TRUE(bob.receive_notification(Vesk_Notification_Type::LOCK_RESPONSE, n));
    EXPECT_EQ(n.data.lock_response.asset_id, 1u);
    EXPECT_EQ(n.data.lock_response.responder_id, ANN);
    EXPECT_FALSE(n.data.lock_response.accepted);

    // Ann gives it: Bob owns it, Ann waits first; Bob gets the change and the "yes", the third
    // session the change, Ann's answering session nothing.
    r = ann.call(give_lock(1, BOB, true));
    ASSERT_EQ(r.error, Vesk_Command_Error::NONE);
    Vesk_Lock given = lock_of(1, BOB, {{ANN, Vesk_Lock_Request_Type::MANUAL}});
    EXPECT_EQ(r.data.give_lock.lock, given);
    ASSERT_TRUE(bob.receive_notification(Vesk_Notification_Type::LOCK_CHANGES, n));
    expect_changes(n, {given}, true);
    ASSERT_TRUE(bob.receive_notification(Vesk_Notification_Type::LOCK_RESPONSE, n));
    EXPECT_TRUE(n.data.lock_response.accepted);
    ASSERT_TRUE(max.receive_notification(Vesk_Notification_Type::LOCK_CHANGES, n));
    expect_changes(n, {given}, true);
    EXPECT_EQ(locks_on_disk(), std::vector<Vesk_Lock>{given});

    // Naming the user who already owns it: nothing happens, the lock in the answer stays empty.
    r = bob.call(give_lock(1, BOB, true));
    ASSERT_EQ(r.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(r.data.give_lock.lock, Vesk_Lock{});

    round_trip(ann);
    round_trip(ann_again);
    round_trip(bob);
    round_trip(max);
    EXPECT_TRUE(take_notifications(ann, Vesk_Notification_Type::LOCK_CHANGES).empty());
    // Ann's second session heard the give (it is not the answering one) and nothing else.
    std::vector<Vesk_Notification> seen = take_notifications(ann_again, Vesk_Notification_Type::LOCK_CHANGES);
    ASSERT_EQ(seen.size(), 1u);
    expect_changes(seen[0], {given}, true);
    EXPECT_TRUE(take_notifications(bob, Vesk_Notification_Type::LOCK_CHANGES).empty());
    EXPECT_TRUE(take_notifications(max, Vesk_Notification_Type::LOCK_CHANGES).empty());
    EXPECT_TRUE(take_notifications(max, Vesk_Notification_Type::LOCK_RESPONSE).empty());

    // A manager who does not own the lock may give it away: Max hands file 1 back to Ann.
    r = max.call(give_lock(1, ANN, true));
    ASSERT_EQ(r.error, Vesk_Command_Error::NONE);
    Vesk_Lock back = lock_of(1, ANN, {{BOB, Vesk_Lock_Request_Type::MANUAL}});
    EXPECT_EQ(r.data.give_lock.lock, back);
    for (Test_Client *c : {&ann, &ann_again}) {
        ASSERT_TRUE(c->receive_notification(Vesk_Notification_Type::LOCK_RESPONSE, n));
        EXPECT_EQ(n.data.lock_response.responder_id, MAX);
        EXPECT_TRUE(n.data.lock_response.accepted);
    }

    // The owner connected only on another branch cannot be asked.
    switch_branch(ann, 1, 2);
    switch_branch(ann_again, 1, 2);
    round_trip(ann);
    round_trip(ann_again);
    r = bob.call(ask_lock(1));
    ASSERT_EQ(r.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(r.data.ask_lock.result, Vesk_Ask_Lock_Response_Result::OWNER_OFFLINE);
    EXPECT_EQ(r.data.ask_lock.owner, ANN);
    round_trip(ann);
    EXPECT_TRUE(take_notifications(ann, Vesk_Notification_Type::LOCK_REQUEST).empty());
}

// The role rules and the refusals: nothing changes, nothing is sent, and the request ends.
TEST_F(Server_Locks_Test, RefusalsChangeNothingAndSendNothing) {
    prepare(10);
    start_server();
    Test_Client ann, bob, max;
    session(ann, "ann@example.com");
    session(bob, "bob@example.com");
    session(max, "max@example.com");
    ASSERT_EQ(ann.call(lock_assets({1})).error, Vesk_Command_Error::NONE);
    Vesk_Notification n;
    ASSERT_TRUE(bob.receive_notification(Vesk_Notification_Type::LOCK_CHANGES, n));
    ASSERT_TRUE(max.receive_notification(Vesk_Notification_Type::LOCK_CHANGES, n));
    std::vector<Vesk_Lock> before = locks_on_disk();

    struct Case {
        const char *name;
        Test_Client *client;
        Vesk_Command_Request request;
        Vesk_Command_Error expected;
    };
    std::vector<Case> cases;
    cases.push_back({"forced by a normal user", &bob, lock_assets({1, 2}, Vesk_Lock_Request_Type::FORCED),
                     Vesk_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER});
    cases.push_back({"lock request of no known type", &bob, lock_assets({2}, (Vesk_Lock_Request_Type)7),
                     Vesk_Command_Error::INTERNAL_ERROR});
    cases.push_back({"unknown project", &bob, lock_assets({2}, Vesk_Lock_Request_Type::MANUAL, 9, 1),
                     Vesk_Command_Error::PROJECT_UNKNOWN_ID});
    cases.push_back({"unknown branch", &bob, lock_assets({2}, Vesk_Lock_Request_Type::MANUAL, 1, 9),
                     Vesk_Command_Error::BRANCH_UNKNOWN_ID});
    cases.push_back({"ask for an unknown asset", &bob, ask_lock(999), Vesk_Command_Error::INVALID_ASSET_ID});
    cases.push_back({"ask on an unknown branch", &bob, ask_lock(1, 1, 0), Vesk_Command_Error::BRANCH_UNKNOWN_ID});
    cases.push_back({"give an unknown asset", &ann, give_lock(999, BOB, true), Vesk_Command_Error::INVALID_ASSET_ID});
    cases.push_back({"give a file without lock", &ann, give_lock(2, BOB, true), Vesk_Command_Error::ASSET_NOT_LOCKED});
    cases.push_back({"give by a normal user who does not own it", &bob, give_lock(1, BOB, true),
                     Vesk_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER});
    cases.push_back({"give to no user", &ann, give_lock(1, 0, true), Vesk_Command_Error::USER_UNKNOWN});
    cases.push_back({"give to an unknown user", &max, give_lock(1, 77, true), Vesk_Command_Error::USER_UNKNOWN});
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vesk_Command_Response r = c.client->call(std::move(c.request));
        EXPECT_EQ(r.error, c.expected);
        EXPECT_TRUE(r.data.lock_assets.locks.empty());
        EXPECT_EQ(r.data.give_lock.lock, Vesk_Lock{});
    }
    // Every request above was finished by its one response: the next one is answered normally.
    EXPECT_EQ(bob.call(ask_lock(1)).data.ask_lock.result, Vesk_Ask_Lock_Response_Result::OWNER_NOTIFIED);
    ASSERT_TRUE(ann.receive_notification(Vesk_Notification_Type::LOCK_REQUEST, n));
    EXPECT_EQ(locks_on_disk(), before);
    for (Test_Client *c : {&ann, &bob, &max}) {
        round_trip(*c);
        EXPECT_TRUE(take_notifications(*c, Vesk_Notification_Type::LOCK_CHANGES).empty());
        EXPECT_TRUE(take_notifications(*c, Vesk_Notification_Type::LOCK_RESPONSE).empty());
    }

    // A manager forcing the lock takes it; its owner waits first, as MANUAL.
    Vesk_Command_Response r = max.call(lock_assets({1}, Vesk_Lock_Request_Type::FORCED));
    ASSERT_EQ(r.error, Vesk_Command_Error::NONE);
    Vesk_Lock forced = lock_of(1, MAX, {{ANN, Vesk_Lock_Request_Type::MANUAL}});
    EXPECT_EQ(r.data.lock_assets.locks, std::vector<Vesk_Lock>{forced});
    ASSERT_TRUE(ann.receive_notification(Vesk_Notification_Type::LOCK_CHANGES, n));
    expect_changes(n, {forced});
    EXPECT_EQ(locks_on_disk(), std::vector<Vesk_Lock>{forced});
}

// Lists longer than one message are answered in slices; the other session gets one LOCK_CHANGES
// per slice, and a later login gets the table in batches, only the first clearing.
TEST_F(Server_Locks_Test, LongListsGoInSlicesAndBatches) {
    prepare(2000);
    start_server();
    Test_Client ann, bob;
    session(ann, "ann@example.com");
    session(bob, "bob@example.com");
    std::vector<uint32_t> ids;
    for (uint32_t id = 1; id <= 2000; id++) ids.push_back(id);
    ids.push_back(5000);  // unknown: no entry

    Vesk_Command_Response first = ann.call(lock_assets(ids));
    ASSERT_EQ(first.error, Vesk_Command_Error::NONE);
    Vesk_Command_Response second;
    ASSERT_TRUE(ann.receive(second));
    ASSERT_EQ(second.error, Vesk_Command_Error::NONE);
    ASSERT_EQ(first.data.lock_assets.locks.size(), 1361u);
    ASSERT_EQ(second.data.lock_assets.locks.size(), 639u);
    EXPECT_EQ(first.data.lock_assets.locks[0], lock_of(1, ANN));
    EXPECT_EQ(second.data.lock_assets.locks.back(), lock_of(2000, ANN));
    // The request was finished by the second slice: the next request is answered as itself.
    round_trip(ann);

    round_trip(bob);
    std::vector<Vesk_Notification> changes = take_notifications(bob, Vesk_Notification_Type::LOCK_CHANGES);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].data.lock_changes.locks, first.data.lock_assets.locks);
    EXPECT_EQ(changes[1].data.lock_changes.locks, second.data.lock_assets.locks);

    // Unlocking is sliced the same way.
    Vesk_Command_Response u1 = ann.call(unlock_assets(std::vector<uint32_t>(ids.begin(), ids.begin() + 1500)));
    Vesk_Command_Response u2;
    ASSERT_TRUE(ann.receive(u2));
    EXPECT_EQ(u1.data.unlock_assets.locks.size(), 1361u);
    EXPECT_EQ(u2.data.unlock_assets.locks.size(), 139u);
    EXPECT_EQ(u2.data.unlock_assets.locks.back(), lock_of(1500, 0));
    EXPECT_EQ(locks_on_disk().size(), 500u);

    ASSERT_EQ(ann.call(lock_assets(std::vector<uint32_t>(ids.begin(), ids.begin() + 1500))).error,
              Vesk_Command_Error::NONE);
    Vesk_Command_Response rest;
    ASSERT_TRUE(ann.receive(rest));
    Test_Client later;
    log_in(later, port, "max@example.com");
    round_trip(later);
    std::vector<Vesk_Notification> batches = take_notifications(later, Vesk_Notification_Type::LOCK_CHANGES);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_TRUE(batches[0].data.lock_changes.clear_locks);
    EXPECT_FALSE(batches[1].data.lock_changes.clear_locks);
    EXPECT_EQ(batches[0].data.lock_changes.locks.size(), 1361u);
    EXPECT_EQ(batches[1].data.lock_changes.locks.size(), 639u);

    // As many ids as one message carries. Ids the branch does not hold: one empty answer, and
    // nobody is told.
    round_trip(bob);
    take_notifications(bob, Vesk_Notification_Type::LOCK_CHANGES);
    Vesk_Command_Response none = ann.call(lock_assets(std::vector<uint32_t>(16000, 9999)));
    ASSERT_EQ(none.error, Vesk_Command_Error::NONE);
    EXPECT_TRUE(none.data.lock_assets.locks.empty());
    round_trip(ann);
    round_trip(bob);
    EXPECT_TRUE(take_notifications(bob, Vesk_Notification_Type::LOCK_CHANGES).empty());
    // One id repeated: an entry each, in slices, and the request ends.
    Vesk_Command_Response slice = ann.call(lock_assets(std::vector<uint32_t>(6000, 1)));
    size_t entries = 0, slices = 0;
    while (slices < 100) {
        ASSERT_EQ(slice.error, Vesk_Command_Error::NONE);
        ASSERT_EQ(slice.type, Vesk_Command_Type::LOCK_ASSETS);
        for (const Vesk_Lock &lock : slice.data.lock_assets.locks) EXPECT_EQ(lock, lock_of(1, ANN));
        entries += slice.data.lock_assets.locks.size();
        slices++;
        if (entries >= 6000) break;
        ASSERT_TRUE(ann.receive(slice));
    }
    EXPECT_EQ(entries, 6000u);
    EXPECT_EQ(slices, 6u);  // 1,166 entries of 56 bytes per slice
    round_trip(ann);
}

// A lock with a queue too long for any message (written on disk before the start) cannot be
// answered: the commands naming it end with an error instead of answering empty slices for ever,
// and the login list leaves it out and still sends the rest.
TEST_F(Server_Locks_Test, LockTooLargeForAMessageEndsTheRequest) {
    prepare(10);
    Vesk_Lock_Db db;
    Vesk_Lock huge = lock_of(7, ANN);
    for (uint32_t u = 0; u < 8200; u++) huge.requests.push_back({1000 + u, Vesk_Lock_Request_Type::MANUAL});
    db.locks[7] = huge;
    db.locks[3] = lock_of(3, BOB);
    ASSERT_TRUE(vesk_lock_db_save(db, branch_path()));
    Vesk_Process_Under_Test &server = start_server();

    Test_Client ann;
    std::vector<Vesk_Lock> at_login;
    session(ann, "ann@example.com", &at_login);
    EXPECT_EQ(at_login, std::vector<Vesk_Lock>{lock_of(3, BOB)});
    EXPECT_EQ(ann.call(unlock_assets({7})).error, Vesk_Command_Error::INTERNAL_ERROR);
    EXPECT_EQ(ann.call(lock_assets({7})).error, Vesk_Command_Error::INTERNAL_ERROR);
    // Locks before it in the same request are answered in their own slice first.
    Vesk_Command_Response r = ann.call(lock_assets({2, 7}));
    EXPECT_EQ(r.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(r.data.lock_assets.locks, std::vector<Vesk_Lock>{lock_of(2, ANN)});
    Vesk_Command_Response end;
    ASSERT_TRUE(ann.receive(end));
    EXPECT_EQ(end.error, Vesk_Command_Error::INTERNAL_ERROR);
    round_trip(ann);
    EXPECT_NE(server.output().find("too many to answer"), std::string::npos);
    EXPECT_NE(server.output().find("too many to send"), std::string::npos);
}

// When "lock.db" cannot be written the command answers DISK_SAVE_FAIL, tells nobody, and the
// change is taken back: the file is free for the next user once saving works again.
TEST_F(Server_Locks_Test, FailedSaveTakesTheChangeBack) {
    prepare(10);
    start_server();
    Test_Client ann, bob;
    session(ann, "ann@example.com");
    session(bob, "bob@example.com");
    ASSERT_EQ(ann.call(lock_assets({1})).error, Vesk_Command_Error::NONE);
    Vesk_Notification n;
    ASSERT_TRUE(bob.receive_notification(Vesk_Notification_Type::LOCK_CHANGES, n));

    // A folder in the file's place makes every save fail.
    fs::remove(branch_path() + "lock.db");
    fs::create_directories(branch_path() + "lock.db/keep");
    struct Case {
        const char *name;
        Test_Client *client;
        Vesk_Command_Request request;
    };
    std::vector<Case> cases;
    cases.push_back({"lock", &ann, lock_assets({2, 3})});
    cases.push_back({"unlock", &ann, unlock_assets({1})});
    cases.push_back({"ask", &bob, ask_lock(4)});
    cases.push_back({"give", &ann, give_lock(1, BOB, true)});
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vesk_Command_Response r = c.client->call(std::move(c.request));
        EXPECT_EQ(r.error, Vesk_Command_Error::DISK_SAVE_FAIL);
        EXPECT_TRUE(r.data.lock_assets.locks.empty());
        EXPECT_TRUE(r.data.unlock_assets.locks.empty());
    }
    round_trip(ann);
    round_trip(bob);
    EXPECT_TRUE(take_notifications(ann, Vesk_Notification_Type::LOCK_CHANGES).empty());
    EXPECT_TRUE(take_notifications(bob, Vesk_Notification_Type::LOCK_CHANGES).empty());
    EXPECT_TRUE(take_notifications(bob, Vesk_Notification_Type::LOCK_RESPONSE).empty());

    fs::remove_all(branch_path() + "lock.db");
    Vesk_Command_Response r = bob.call(lock_assets({1, 2, 3, 4}));
    ASSERT_EQ(r.error, Vesk_Command_Error::NONE);
    std::vector<Vesk_Lock> expected = {lock_of(1, ANN, {{BOB, Vesk_Lock_Request_Type::MANUAL}}), lock_of(2, BOB),
                                       lock_of(3, BOB), lock_of(4, BOB)};
    EXPECT_EQ(r.data.lock_assets.locks, expected);
    EXPECT_EQ(locks_on_disk(), expected);
}
