// Black-box tests of PROJECT_SYNC and SHELVE_SYNC against the real `vesk server`, on projects
// prepared on disk: a client that is up to date, a large project streamed over many responses
// (each within the payload budget, joined back to exactly what the project holds, the request
// answered to its end before the next one), changelists and revisions cut into pieces, and the
// refusals (unknown ids, a client ahead of the project, missing files).
#include "Server_Projects_Helpers.h"

#include <map>
#include <set>

using namespace server_projects_test;

namespace {

// Project 1 "Big": 3,000 asset paths of 40-byte names; changelists 1 (committed, 300 renames and
// 5,000 changes), 2 (shelved), 3 (committed, small, with merges), then 10,000 entries of
// changelists never committed. Project 2 "Entries": 10,000 uncommitted entries and nothing else.
// Project 3 "Damaged": changelist 1 committed but its file gone; revision 2 of changelist 2 gone;
// changelist 3 shelved with three small revisions.
struct Prepared {
    // The tests write projects to disk, keep in memory what they wrote, start a server on that
    // folder, and compare every streamed answer with the kept copy. SetUp fills the expected data
    // while it prepares the projects and starts the server last. Each test then logs a client in,
    // builds a request with project_sync or shelve_sync and hands it to stream, which returns the
    // responses in order of arrival. The tests append the pieces per changelist or revision and
    // add up their byte charges for themselves. Project ids, sizes and revision numbers in the
    // tests depend on the exact order and arguments of the calls in SetUp.
    std::vector<Vesk_Asset_Path> asset_paths;
    std::vector<Vesk_Changelist_Entry> entries;
    std::map<uint32_t, Vesk_Changelist_Revision> committed;  // by changelist id
    std::vector<Vesk_Changelist_Revision> shelved;          // the revisions of changelist 2
    // The newest committed changelist, not the newest entry: 3 in project 1, although its entries
    // run on to id 10,003.
    uint32_t head_cl_id = 0;
};

class Server_Sync_Test : public Server_Fixture {
  protected:
    // Null until the last line of SetUp, which stores the address of the process returned by
    // start_listening. The tests need it only to search the server's output.
    Vesk_Process_Under_Test *server = nullptr;
    // Copied out of the project while it is being prepared, so it stays usable after the
    // Project_Repo is gone. Server_Sync_Head_Test leaves it empty.
    Prepared big;
    std::vector<Vesk_Changelist_Revision> small;  // the revisions of changelist 3 of project 3

    void SetUp() override {
        Server_Fixture::SetUp();
        put_key_and_certificate();
        prepare_users(folder, {{Vesk_User_Role::NORMAL, "ann@example.com"}});
        {
            // The enclosing braces end the life of the Project_Repo before the server starts on
            // the same folder. What the tests need later must therefore be copied out inside the
            // block.
            Project_Repo repo(folder);
            Vesk_Project *p = repo.add_project("Big");
            repo.add_asset_paths(p, 3000, 40);
            // Changelist 1 adds the project's 3,000 assets, named, in a commit large enough to be
            // sent in pieces.
            Vesk_Changelist_Revision large = revision_of("large", 3000, 3000, 30);
            // Of the two revisions the last one is the committed one, so a sync has to deliver
            // "large" and nothing of "old".
            repo.add_cl(p, 1, {revision_of("old", 1, 1), large}, true);
            // The expected copy carries the number that its place in the list gives it: second of
            // two, hence 2.
            large.revision = 2;
            big.committed[1] = large;
            // The second revision is charged 160 + 30,000 for its comment + 32 for 4 merges + 500
            // * 34 for renames + 100 * 72 for changes = 54,392 bytes. The fourth has 3,000
            // changes, 216,000 bytes, so it has to be cut. The third has no renames or changes,
            // which checks that an empty revision is still sent.
            big.shelved = {revision_of("first", 2, 3), revision_of(std::string(30000, 'c'), 500, 100, 10, 4),
                           revision_of("third", 0, 0), revision_of("fourth", 10, 3000)};
            repo.add_cl(p, 1, big.shelved, false);
            // Revisions count from 1, so index 0 becomes revision 1. The shelve test relies on
            // this when it looks up revision rev at index rev - 1.
            for (size_t i = 0; i < big.shelved.size(); i++) big.shelved[i].revision = (uint32_t)i + 1;
            Vesk_Changelist_Revision merged = modifying(revision_of("merged", 2, 2, 8, 2), 2);
            repo.add_cl(p, 1, {merged}, true);
            merged.revision = 1;
            big.committed[3] = merged;
            // These raise the number of entries but not head_cl_id. At 28 bytes each they come to
            // 280,000 bytes, so the entries alone already spread over several responses.
            repo.add_bare_entries(p, 10000);
            // Only the first last_asset_id elements are taken, since the container's size is not
            // used as the number of assets.
            big.asset_paths.assign(p->asset_path_db.asset_paths.begin(),
                                   p->asset_path_db.asset_paths.begin() + p->asset_path_db.last_asset_id);
            big.entries = p->cl_db.cl_entries;
            big.head_cl_id = p->cl_db.head_cl_id;

            Vesk_Project *entries = repo.add_project("Entries");
            // With no asset paths and no commits in this project, the size of each response
            // follows from the entries alone.
            repo.add_bare_entries(entries, 10000);

            Vesk_Project *damaged = repo.add_project("Damaged");
            repo.add_asset_paths(damaged, 2);
            uint32_t gone = repo.add_cl(damaged, 1, {revision_of("gone", 1, 1)}, true);
            // Only the file goes; the changelist's entry stays in the project. The server
            // therefore knows the id and fails when it comes to read the contents, which is a
            // different error from an unknown id.
            fs::remove(std::string(vesk_project_get_cl_path_talloc(damaged, gone, "cl")));
            uint32_t partly = repo.add_cl(damaged, 1, {revision_of("one", 1, 1), revision_of("two", 1, 1)}, false);
            // Revision 1 keeps its file, so a shelve sync from 0 gets one revision out before it
            // fails on the second.
            fs::remove(std::string(vesk_project_get_cl_revision_path_talloc(damaged, partly, 2, "cl_revision")));
            small = {revision_of("small 1", 1, 2), revision_of("small 2", 0, 1), revision_of("small 3", 2, 0, 8, 1)};
            repo.add_cl(damaged, 1, small, false);
            for (size_t i = 0; i < small.size(); i++) small[i].revision = (uint32_t)i + 1;
        }
        // The folder already holds the key, the users and the projects by now, hence the flag for
        // a non-empty path.
        server = &start_listening({"-allow_non_empty_path", "1", "-log_level", "debug"});
    }

    // The three ids say what the client already has. Real ids start at 1, so the default 0 means
    // it has nothing and asks for the whole project.
    static Vesk_Command_Request project_sync(uint32_t project_id, uint32_t last_asset_id = 0, uint32_t last_cl_id = 0,
                                             uint32_t head_cl_id = 0) {
        Vesk_Command_Request r;
        r.type = Vesk_Command_Type::PROJECT_SYNC;
        r.data.project_sync.project_id = project_id;
        r.data.project_sync.last_asset_id = last_asset_id;
        r.data.project_sync.last_cl_id = last_cl_id;
        r.data.project_sync.head_cl_id = head_cl_id;
        return r;
    }

    // synced_revision is the last revision the client holds, so 0 asks for all of them. The uid is
    // picked by the caller; the tests use fresh ones as well as one uid for several syncs.
    static Vesk_Command_Request shelve_sync(uint32_t project_id, uint32_t cl_id, uint32_t synced_revision, uint64_t uid) {
        Vesk_Command_Request r;
        r.type = Vesk_Command_Type::SHELVE_SYNC;
        r.data.shelve_sync.project_id = project_id;
        r.data.shelve_sync.cl_id = cl_id;
        r.data.shelve_sync.synced_revision = synced_revision;
        r.data.shelve_sync.uid = uid;
        return r;
    }

    // Every response of one streamed request, up to the finished one or the first error. A LOGOUT
    // sent right behind it must be answered only after the stream's end.
    static std::vector<Vesk_Command_Response> stream(Test_Client &client, Vesk_Command_Request request) {
        std::vector<Vesk_Command_Response> responses;
        Vesk_Command_Type type = request.type;
        EXPECT_TRUE(client.send(request));
        // next_request_id has moved past the sync request once it is sent, so the id is one less.
        // This must be read before the LOGOUT is sent, as that moves the counter again.
        uint64_t stream_id = client.next_request_id - 1;
        Vesk_Command_Request behind;
        behind.type = Vesk_Command_Type::LOGOUT;
        EXPECT_TRUE(client.send(behind));
        // The bound makes a stream that never finishes fail instead of looping forever: after 200
        // responses the check for LOGOUT below would meet one more piece of the stream.
        for (int i = 0; i < 200; i++) {
            Vesk_Command_Response r;
            if (!client.receive(r)) {
                ADD_FAILURE() << "no response";
                break;
            }
            EXPECT_EQ(r.request_id, stream_id) << "an answer to the request behind came before the stream's end";
            EXPECT_EQ(r.type, type);
            // The finished flag lives in the part of the response that belongs to the request's
            // type. Any type other than PROJECT_SYNC is read as a SHELVE_SYNC, so a third streamed
            // type needs its own branch here.
            bool finished = type == Vesk_Command_Type::PROJECT_SYNC ? (bool)r.data.project_sync.finished
                                                                     : (bool)r.data.shelve_sync.finished;
            bool error = r.error != Vesk_Command_Error::NONE;
            // Both flags are read before this line because r is moved from here.
            responses.push_back(std::move(r));
            // An error ends the stream too, and such a response does not have finished set, so
            // testing finished alone would wait for a piece that never comes.
            if (finished || error) break;
        }
        // The answer to the LOGOUT has to be taken off the connection here, or the next call of
        // stream on the same client would read it as its first response. Several tests make such
        // calls and expect those later syncs to be answered as usual.
        Vesk_Command_Response last;
        EXPECT_TRUE(client.receive(last));
        EXPECT_EQ(last.type, Vesk_Command_Type::LOGOUT);
        return responses;
    }
};

// What one PROJECT_SYNC response was charged; `seen` holds the changelists whose first piece has
// gone out.
int64_t project_sync_charge(const Vesk_Project_Sync_Response &r, std::set<uint32_t> &seen) {
    int64_t bytes = 0;
    for (const Vesk_Asset_Path &p : r.asset_paths) bytes += 24 + (int64_t)p.name.size();
    bytes += 28 * (int64_t)r.cl_entries.size();
    for (const Vesk_Changelist &cl : r.cls) {
        const Vesk_Changelist_Revision &rev = cl.committed_revision;
        // The head, that is the fixed 256 bytes, the comment and the merges, counts only for a
        // changelist's first piece; insert reports true just once per id. A 1,000-byte comment
        // without merges costs 1,256 on the first piece and nothing after it. The caller must pass
        // the same set for all responses of a stream, in order.
        if (seen.insert(cl.id).second) bytes += 256 + (int64_t)rev.comment.size() + 8 * (int64_t)rev.merges.size();
        for (const Vesk_Asset_Rename &n : rev.renames) bytes += 24 + (int64_t)n.true_name.size();
        // Unlike the changelist's own merges, the merges of a change are charged along with that
        // change, in whichever piece carries it.
        for (const Vesk_Asset_Change &c : rev.changes) bytes += 72 + 8 * (int64_t)c.merges.size();
    }
    return bytes;
}

// ---- PROJECT_SYNC -------------------------------------------------------------------------------

TEST_F(Server_Sync_Test, AClientThatIsUpToDateIsFinishedInTheFirstResponse) {
    Test_Client ann;
    log_in(ann, port, "ann@example.com");
    // The three numbers equal the project's own: 3,000 assets, one id per entry, and head 3. Being
    // level with the project is accepted; one more in any of them is refused, as
    // ProjectSyncRefusals checks.
    std::vector<Vesk_Command_Response> responses =
        stream(ann, project_sync(1, 3000, (uint32_t)big.entries.size(), big.head_cl_id));
    ASSERT_EQ(responses.size(), 1u);
    const Vesk_Project_Sync_Response &r = responses[0].data.project_sync;
    EXPECT_EQ(responses[0].error, Vesk_Command_Error::NONE);
    EXPECT_TRUE(r.finished);
    EXPECT_TRUE(r.asset_paths.empty() && r.cl_entries.empty() && r.cls.empty());
    EXPECT_EQ(r.last_asset_id, 3000u);
    EXPECT_EQ(r.last_cl_id, big.entries.size());
    EXPECT_EQ(r.head_cl_id, 3u);
    EXPECT_EQ(r.branch_db_version, 0);
}

TEST_F(Server_Sync_Test, EntriesAloneFillEachResponseAndTheFifthFinishes) {
    Test_Client ann;
    log_in(ann, port, "ann@example.com");
    std::vector<Vesk_Command_Response> responses = stream(ann, project_sync(2));
    ASSERT_EQ(responses.size(), 5u);
    // 2,333 entries take 65,324 bytes, and one more would make 65,352 and exceed the budget. Four
    // full responses carry 9,332 entries, which leaves 668. A change to the budget or to the 28
    // bytes per entry changes these counts.
    const size_t expected_counts[] = {2333, 2333, 2333, 2333, 668};
    uint32_t next_id = 1;
    for (size_t i = 0; i < responses.size(); i++) {
        SCOPED_TRACE(i);
        const Vesk_Project_Sync_Response &r = responses[i].data.project_sync;
        EXPECT_EQ(responses[i].error, Vesk_Command_Error::NONE);
        ASSERT_EQ(r.cl_entries.size(), expected_counts[i]);
        // next_id runs on across the responses, so a gap or a repeat at a boundary fails: the
        // second response has to start with id 2,334.
        for (const Vesk_Changelist_Entry &e : r.cl_entries) ASSERT_EQ(e.cl_id, next_id++);
        EXPECT_TRUE(r.cls.empty());
        EXPECT_EQ((bool)r.finished, i == 4);
        // Only the last response carries the project's ids.
        EXPECT_EQ(r.last_cl_id, i == 4 ? 10000u : 0u);
    }
}

TEST_F(Server_Sync_Test, ALargeProjectComesInPiecesWithinTheBudgetAndJoinsBackWhole) {
    Test_Client ann;
    log_in(ann, port, "ann@example.com");
    std::vector<Vesk_Command_Response> responses = stream(ann, project_sync(1));
    // A loose lower bound. Paths take 192,000 bytes, entries about 280,000 and changelist 1 about
    // 378,000, roughly thirteen budgets in all.
    ASSERT_GT(responses.size(), 5u);

    std::vector<Vesk_Asset_Path> asset_paths;
    std::vector<Vesk_Changelist_Entry> entries;
    std::map<uint32_t, Vesk_Changelist_Revision> joined;
    std::map<uint32_t, int> pieces;
    std::set<uint32_t> seen;
    for (size_t i = 0; i < responses.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(responses[i].error, Vesk_Command_Error::NONE);
        const Vesk_Project_Sync_Response &r = responses[i].data.project_sync;
        int64_t charged = project_sync_charge(r, seen);
        EXPECT_LE(charged, VESK_COMMAND_PAYLOAD_BUDGET);
        // A response that is not the last is full: not even the smallest item would still fit.
        if (i + 1 < responses.size()) {
            // The slack covers the largest step that can be put off here: a changelist starts only
            // together with its first item. For changelist 1 that is 256 + 5 for the comment + 54
            // for a 30-byte name = 315 bytes, below the 328 allowed. A longer comment in the
            // prepared data could break this bound.
            EXPECT_GT(charged, VESK_COMMAND_PAYLOAD_BUDGET - 256 - 72) << charged;
        }
        asset_paths.insert(asset_paths.end(), r.asset_paths.begin(), r.asset_paths.end());
        entries.insert(entries.end(), r.cl_entries.begin(), r.cl_entries.end());
        for (const Vesk_Changelist &cl : r.cls) {
            EXPECT_EQ(cl.state, Vesk_Changelist_State::COMMITTED);
            Vesk_Changelist_Revision &j = joined[cl.id];
            // The counter is zero only for the first piece of an id, which is the one that has to
            // bring the head. Later pieces just add renames and changes.
            if (pieces[cl.id]++ == 0) {
                j.revision = cl.committed_revision.revision;
                j.owner = cl.committed_revision.owner;
                j.shelve_time = cl.committed_revision.shelve_time;
                j.comment = cl.committed_revision.comment;
                j.merges = cl.committed_revision.merges;
            } else {
                // Later pieces carry no comment or merges.
                EXPECT_TRUE(cl.committed_revision.comment.empty());
                EXPECT_TRUE(cl.committed_revision.merges.empty());
            }
            // Pieces are appended as they arrive, so the comparison at the end also proves their
            // order and that no item was lost or sent twice.
            j.renames.insert(j.renames.end(), cl.committed_revision.renames.begin(), cl.committed_revision.renames.end());
            j.changes.insert(j.changes.end(), cl.committed_revision.changes.begin(), cl.committed_revision.changes.end());
        }
        EXPECT_EQ((bool)r.finished, i + 1 == responses.size());
    }
    const Vesk_Project_Sync_Response &last = responses.back().data.project_sync;
    EXPECT_EQ(last.last_asset_id, 3000u);
    EXPECT_EQ(last.last_cl_id, big.entries.size());
    EXPECT_EQ(last.head_cl_id, 3u);

    EXPECT_EQ(asset_paths, big.asset_paths);
    EXPECT_EQ(entries, big.entries);
    // Only committed changelists, each whole; the large one in several pieces.
    ASSERT_EQ(joined.size(), 2u);
    EXPECT_EQ(joined[1], big.committed[1]);
    EXPECT_EQ(joined[3], big.committed[3]);
    // Its 3,000 renames of 54 bytes and 3,000 changes of 72 make 378,000 bytes, more than five
    // budgets.
    EXPECT_GT(pieces[1], 4);
    EXPECT_EQ(pieces[3], 1);
}

TEST_F(Server_Sync_Test, ASyncFromTheMiddleSendsOnlyWhatTheClientLacks) {
    Test_Client ann;
    log_in(ann, port, "ann@example.com");
    // The client lacks assets 2,991 to 3,000, entries 10,001 to 10,003 and whatever was committed
    // after changelist 1. Each id is a separate starting point, so being nearly level in one must
    // not affect the others.
    std::vector<Vesk_Command_Response> responses = stream(ann, project_sync(1, 2990, 10000, 1));
    std::vector<Vesk_Asset_Path> asset_paths;
    std::vector<Vesk_Changelist_Entry> entries;
    std::set<uint32_t> cl_ids;
    for (const Vesk_Command_Response &response : responses) {
        ASSERT_EQ(response.error, Vesk_Command_Error::NONE);
        const Vesk_Project_Sync_Response &r = response.data.project_sync;
        asset_paths.insert(asset_paths.end(), r.asset_paths.begin(), r.asset_paths.end());
        entries.insert(entries.end(), r.cl_entries.begin(), r.cl_entries.end());
        for (const Vesk_Changelist &cl : r.cls) cl_ids.insert(cl.id);
    }
    ASSERT_EQ(asset_paths.size(), 10u);
    EXPECT_EQ(asset_paths.front().asset_id, 2991u);
    ASSERT_EQ(entries.size(), big.entries.size() - 10000);
    EXPECT_EQ(entries.front().cl_id, 10001u);
    // Changelist 2 also lies after the client's head of 1, but it is shelved and so is left out.
    EXPECT_EQ(cl_ids, std::set<uint32_t>{3});
    EXPECT_TRUE(responses.back().data.project_sync.finished);
}

TEST_F(Server_Sync_Test, ProjectSyncRefusals) {
    Test_Client ann;
    log_in(ann, port, "ann@example.com");
    struct Case {
        const char *name;
        Vesk_Command_Request request;
        Vesk_Command_Error expected;
    };
    // Each "client ahead" case is exactly one past the project's own number. In the last one,
    // entry 4 does exist in project 1, but the head is 3, so the check has to be against the
    // newest commit and not against the number of entries.
    Case cases[] = {
        {"project 0", project_sync(0), Vesk_Command_Error::PROJECT_UNKNOWN_ID},
        {"unknown project", project_sync(9), Vesk_Command_Error::PROJECT_UNKNOWN_ID},
        {"client ahead in asset ids", project_sync(1, 3001), Vesk_Command_Error::INVALID_ASSET_ID},
        {"client ahead in entries", project_sync(2, 0, 10001), Vesk_Command_Error::CHANGELIST_UNKNOWN_ID},
        {"client ahead in commits", project_sync(1, 0, 0, 4), Vesk_Command_Error::CHANGELIST_UNKNOWN_ID},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Vesk_Command_Response> responses = stream(ann, c.request);
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0].error, c.expected);
    }
    // A committed changelist whose file is gone: what came before it is sent with the error.
    std::vector<Vesk_Command_Response> responses = stream(ann, project_sync(3));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].error, Vesk_Command_Error::CHANGELIST_MISSING);
    // The two paths and three entries come ahead of the changelists in the stream, so they are
    // already in the response when reading changelist 1 fails.
    EXPECT_EQ(responses[0].data.project_sync.asset_paths.size(), 2u);
    EXPECT_EQ(responses[0].data.project_sync.cl_entries.size(), 3u);
    EXPECT_FALSE(responses[0].data.project_sync.finished);
    // The server's output may show up later than the response, so the test waits for the line
    // instead of looking once.
    EXPECT_TRUE(wait_until(
        [&] { return server->output().find("Sync for project 3 was trying to get cl with id 1 which it doesn't have.") != std::string::npos; },
        10));
    // The connection goes on.
    EXPECT_EQ(stream(ann, project_sync(2, 0, 10000)).back().error, Vesk_Command_Error::NONE);
}

// Committed changelists with a large head (comment and merges). Project 1 "Nearly full": 1,000
// asset paths of 40-byte names and changelist 1 with a 1,000-byte comment that adds three assets,
// so that a first response, after the paths (64,000 bytes) and the one entry (28), has room for
// the head (1,256) but not for the head and its first item, a 40-byte name (1,320). Project 2 "Too
// large": a small changelist 1 that adds asset 1, the 4,035 changelists 2 to 4,036 (never
// committed), then changelist 4,037 whose 32,768-byte comment and 4,035 merges of those fit a
// response (65,304) but not together with its change of asset 1 (65,376), and changelist 4,038
// behind it.
class Server_Sync_Head_Test : public Server_Sync_Test {
  protected:
    Vesk_Changelist_Revision nearly_full;

    // Calls Server_Fixture::SetUp directly and skips the one of Server_Sync_Test, so the folder
    // holds only the two projects below. Project ids 1 and 2 therefore mean other projects here
    // than in the parent's tests.
    void SetUp() override {
        Server_Fixture::SetUp();
        put_key_and_certificate();
        prepare_users(folder, {{Vesk_User_Role::NORMAL, "ann@example.com"}});
        {
            Project_Repo repo(folder);
            Vesk_Project *p = repo.add_project("Nearly full");
            repo.add_asset_paths(p, 1000, 40);
            nearly_full = revision_of(std::string(1000, 'c'), 3, 3, 40);
            repo.add_cl(p, 1, {nearly_full}, true);
            nearly_full.revision = 1;
            Vesk_Project *q = repo.add_project("Too large");
            repo.add_asset_paths(q, 1);
            // A small commit ahead of the large one, so that the test can tell that the stream got
            // this far before it failed.
            repo.add_cl(q, 1, {revision_of("small", 1, 1)}, true);
            // The changelists that the large head merges: 4,035 of them, never committed.
            repo.add_bare_entries(q, 4035);
            // The last two numbers of revision_of give 4,035 merges starting at id 2, which are
            // exactly the bare entries added above. The head takes 256 + 32,768 + 32,280 = 65,304
            // bytes. Adding an entry or changing the comment's length shifts this balance.
            repo.add_cl(q, 1, {modifying(revision_of(std::string(32768, 'c'), 0, 1, 8, 4035, 2), 2)}, true);
            // Small enough to be sent with ease, so its absence shows that the sync stops at the
            // large changelist and does not skip over it.
            repo.add_cl(q, 1, {modifying(revision_of("behind", 0, 1), 3)}, true);
        }
        server = &start_listening({"-allow_non_empty_path", "1", "-log_level", "debug"});
    }
};

TEST_F(Server_Sync_Head_Test, AHeadThatFitsWithoutItsFirstItemWaitsForTheNextResponseAndGoesOutOnce) {
    Test_Client ann;
    log_in(ann, port, "ann@example.com");
    std::vector<Vesk_Command_Response> responses = stream(ann, project_sync(1));
    ASSERT_EQ(responses.size(), 2u);
    const Vesk_Project_Sync_Response &first = responses[0].data.project_sync;
    ASSERT_EQ(responses[0].error, Vesk_Command_Error::NONE);
    EXPECT_EQ(first.asset_paths.size(), 1000u);
    EXPECT_EQ(first.cl_entries.size(), 1u);
    EXPECT_TRUE(first.cls.empty()) << "a piece with the head alone would be sent again";
    EXPECT_FALSE(first.finished);
    const Vesk_Project_Sync_Response &second = responses[1].data.project_sync;
    ASSERT_EQ(responses[1].error, Vesk_Command_Error::NONE);
    EXPECT_TRUE(second.finished);
    ASSERT_EQ(second.cls.size(), 1u);
    // The whole changelist needs 1,256 + 3 * 64 + 3 * 72 = 1,664 bytes, so one piece holds it, and
    // comparing it in full also proves that the comment came with it.
    EXPECT_EQ(second.cls[0].committed_revision, nearly_full);
}

TEST_F(Server_Sync_Head_Test, AHeadThatCanNeverFitWithItsFirstItemEndsTheSync) {
    Test_Client ann;
    log_in(ann, port, "ann@example.com");
    std::vector<Vesk_Command_Response> responses = stream(ann, project_sync(2));
    ASSERT_FALSE(responses.empty());
    // The 4,038 entries take 113,064 bytes and so reach into a second response, which still has
    // room for changelist 1. The error has to come there at the latest; waiting for an empty
    // response would not help, because the head and its first item exceed a whole budget.
    EXPECT_LE(responses.size(), 2u);
    EXPECT_EQ(responses.back().error, Vesk_Command_Error::INTERNAL_ERROR);
    EXPECT_FALSE(responses.back().data.project_sync.finished);
    std::set<uint32_t> sent;
    for (const Vesk_Command_Response &r : responses)
        for (const Vesk_Changelist &cl : r.data.project_sync.cls) sent.insert(cl.id);
    EXPECT_EQ(sent, std::set<uint32_t>{1});
    EXPECT_TRUE(wait_until(
        [&] { return server->output().find("Sync for project 2 cannot send") != std::string::npos; }, 10));
    // The connection goes on.
    EXPECT_EQ(stream(ann, project_sync(1)).back().error, Vesk_Command_Error::NONE);
}

// ---- SHELVE_SYNC --------------------------------------------------------------------------------

TEST_F(Server_Sync_Test, ShelveSyncSendsTheMissingRevisionsInPiecesAndJoinsBackWhole) {
    Test_Client ann;
    log_in(ann, port, "ann@example.com");
    struct Case {
        uint32_t synced_revision;
        size_t min_responses;
    };
    // min_responses is only a lower bound. From revision 3 the client lacks just the fourth, whose
    // 216,000 bytes of changes really need more than one response.
    const Case cases[] = {{0, 2}, {1, 2}, {3, 1}};
    uint64_t uid = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.synced_revision);
        // The uid is raised before use, so each case runs under one of its own, 101 to 103, and
        // none can continue an earlier case's sync.
        std::vector<Vesk_Command_Response> responses = stream(ann, shelve_sync(1, 2, c.synced_revision, ++uid));
        ASSERT_GE(responses.size(), c.min_responses);
        std::map<uint32_t, Vesk_Changelist_Revision> joined;
        for (size_t i = 0; i < responses.size(); i++) {
            SCOPED_TRACE(i);
            ASSERT_EQ(responses[i].error, Vesk_Command_Error::NONE);
            const Vesk_Shelve_Sync_Response &r = responses[i].data.shelve_sync;
            EXPECT_EQ(r.branch_id, 1u);
            EXPECT_EQ(r.owner, 1u);
            EXPECT_EQ(r.state, Vesk_Changelist_State::SHELVED);
            EXPECT_EQ(r.num_revisions, 4u);
            EXPECT_EQ((bool)r.finished, i + 1 == responses.size());
            int64_t charged = 0;
            for (const Vesk_Changelist_Revision &piece : r.cl_revisions) {
                // The fixed 160 bytes count for every piece, not just for a revision's first one
                // as with the head in project_sync_charge.
                charged += 160 + (int64_t)piece.comment.size() + 8 * (int64_t)piece.merges.size();
                for (const Vesk_Asset_Rename &n : piece.renames) charged += 24 + (int64_t)n.true_name.size();
                charged += 72 * (int64_t)piece.changes.size();
                Vesk_Changelist_Revision &j = joined[piece.revision];
                j.revision = piece.revision;
                j.owner = piece.owner;
                j.shelve_time = piece.shelve_time;
                // All four prepared revisions have a comment, so an empty one marks a later piece.
                // Merges are taken along with the comment; with a revision that has no comment
                // this test would lose them.
                if (!piece.comment.empty()) {
                    EXPECT_TRUE(j.comment.empty()) << "the comment came twice";
                    j.comment = piece.comment;
                    j.merges = piece.merges;
                }
                j.renames.insert(j.renames.end(), piece.renames.begin(), piece.renames.end());
                j.changes.insert(j.changes.end(), piece.changes.begin(), piece.changes.end());
            }
            EXPECT_LE(charged, VESK_COMMAND_PAYLOAD_BUDGET);
        }
        ASSERT_EQ(joined.size(), 4 - c.synced_revision);
        // Revisions the client already holds must be missing from joined: from 1, it has to
        // contain exactly 2, 3 and 4.
        for (uint32_t rev = c.synced_revision + 1; rev <= 4; rev++) EXPECT_EQ(joined[rev], big.shelved[rev - 1]) << rev;
    }
}

TEST_F(Server_Sync_Test, ShelveSyncOfSmallRevisionsAndOfAClientUpToDateNeedsOneResponse) {
    Test_Client ann;
    log_in(ann, port, "ann@example.com");
    std::vector<Vesk_Command_Response> responses = stream(ann, shelve_sync(3, 3, 0, 7));
    ASSERT_EQ(responses.size(), 1u);
    const Vesk_Shelve_Sync_Response &r = responses[0].data.shelve_sync;
    EXPECT_EQ(responses[0].error, Vesk_Command_Error::NONE);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.state, Vesk_Changelist_State::SHELVED);
    EXPECT_EQ(r.num_revisions, 3u);
    // Comparing the whole list checks the order of the revisions and that none was split, since a
    // split one would appear as two elements.
    EXPECT_EQ(r.cl_revisions, small);

    // The client holds all 4 revisions. It still gets the state and the number of revisions, just
    // no revision data, and the uid 7 is used again for another project.
    std::vector<Vesk_Command_Response> up_to_date = stream(ann, shelve_sync(1, 2, 4, 7));
    ASSERT_EQ(up_to_date.size(), 1u);
    EXPECT_EQ(up_to_date[0].error, Vesk_Command_Error::NONE);
    EXPECT_TRUE(up_to_date[0].data.shelve_sync.finished);
    EXPECT_EQ(up_to_date[0].data.shelve_sync.num_revisions, 4u);
    EXPECT_EQ(up_to_date[0].data.shelve_sync.state, Vesk_Changelist_State::SHELVED);
    EXPECT_TRUE(up_to_date[0].data.shelve_sync.cl_revisions.empty());
}

TEST_F(Server_Sync_Test, ShelveSyncRefusals) {
    Test_Client ann;
    log_in(ann, port, "ann@example.com");
    struct Case {
        const char *name;
        Vesk_Command_Request request;
        Vesk_Command_Error expected;
    };
    // Changelist 20000 lies beyond the 10,003 entries of project 1, and revision 5 is one past the
    // four of changelist 2. The last two cases are equal on purpose, uid included, and have to run
    // one after the other.
    Case cases[] = {
        {"project 0", shelve_sync(0, 1, 0, 1), Vesk_Command_Error::PROJECT_UNKNOWN_ID},
        {"changelist 0", shelve_sync(1, 0, 0, 1), Vesk_Command_Error::CHANGELIST_UNKNOWN_ID},
        {"unknown changelist", shelve_sync(1, 20000, 0, 1), Vesk_Command_Error::CHANGELIST_UNKNOWN_ID},
        {"client ahead", shelve_sync(1, 2, 5, 1), Vesk_Command_Error::CHANGELIST_UNKNOWN_REVISION},
        // Revision 1 goes out, revision 2 cannot be read.
        {"revision file gone", shelve_sync(3, 2, 0, 1), Vesk_Command_Error::CHANGELIST_MISSING_REVISION},
        {"same sync again", shelve_sync(3, 2, 0, 1), Vesk_Command_Error::CHANGELIST_MISSING_REVISION},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Vesk_Command_Response> responses = stream(ann, c.request);
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0].error, c.expected);
        // Only these cases fail after the stream has begun; the others are refused before any
        // revision is read.
        if (c.request.data.shelve_sync.project_id == 3) {
            // A failed sync starts over when asked again: revision 1 is sent each time.
            ASSERT_EQ(responses[0].data.shelve_sync.cl_revisions.size(), 1u);
            EXPECT_EQ(responses[0].data.shelve_sync.cl_revisions[0].comment, "one");
        }
    }
    // The same uid works for a later sync of another changelist.
    std::vector<Vesk_Command_Response> after = stream(ann, shelve_sync(3, 3, 1, 1));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].error, Vesk_Command_Error::NONE);
    EXPECT_EQ(after[0].data.shelve_sync.cl_revisions,
              std::vector<Vesk_Changelist_Revision>(small.begin() + 1, small.end()));
}

}  // namespace
