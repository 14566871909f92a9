// PROJECT_SYNC and SHELVE_SYNC responses on a client's replica: a changelist and a revision cut
// over two responses joined back in order and written once the sync ends, the workspace moved on
// by its own commit, and hostile data (bad asset paths, ids beyond the tables, unknown
// enumerations, revisions out of order) refused whole with nothing stored. Also the workspace's
// move to another branch.
#include "Client_Admin_Helpers.h"
#include "client/Vesk_Client_Switch_Branch.h"

#include <functional>

using namespace client_admin_test;

namespace {

// The previous changelist and the commit id each fill two places of the entry, so they cannot
// disagree: entry(2, 1, 1, 2) gives {2, 1, 1, 1, 2, 1, 2}. Entries of successive commits have to
// chain through prev, as 3 after 2 and 4 after 3 do below. A commit id of 0 stands for a
// changelist that is not committed yet, the way a shelve leaves it.
Vesk_Changelist_Entry entry(uint32_t cl_id, uint32_t branch_id, uint32_t prev, uint32_t commit_id) {
    return {cl_id, branch_id, 1, prev, commit_id, prev, commit_id};
}

Vesk_Asset_Rename rename(uint32_t asset_id, const std::string &name) { return {asset_id, name}; }

// Size and checksum are derived from the asset id alone, so asset 2 gets size 20 and checksum 14
// at revision 1 and at revision 2 alike. Tests that need a revision to differ in content must set
// these fields themselves.
Vesk_Asset_Change change(uint32_t asset_id, uint32_t revision, Vesk_Asset_Change_Type type = Vesk_Asset_Change_Type::ADD) {
    Vesk_Asset_Change c;
    c.type = type;
    c.asset_id = asset_id;
    c.revision = revision;
    c.size = 10 * asset_id;
    c.checksum = 7 * asset_id;
    return c;
}

// Builds a changelist of branch 1 with a single committed revision. An asset changed for the first
// time also needs a rename here, because a change of an asset that has no name makes the client
// refuse the response. The comment is left empty by default, which also suits the continuation of
// a changelist that was cut.
Vesk_Changelist committed_cl(uint32_t id, std::vector<Vesk_Asset_Rename> renames, std::vector<Vesk_Asset_Change> changes,
                             const std::string &comment = "") {
    Vesk_Changelist cl;
    cl.id = id;
    cl.branch_id = 1;
    cl.owner = 1;
    cl.state = Vesk_Changelist_State::COMMITTED;
    cl.num_revisions = 1;
    cl.committed_revision.revision = 1;
    cl.committed_revision.owner = 1;
    cl.committed_revision.comment = comment;
    cl.committed_revision.renames = std::move(renames);
    cl.committed_revision.changes = std::move(changes);
    return cl;
}

// Sets the type and the finished flag and nothing else. The totals (last asset id, last changelist
// id, head) belong to the response that ends the sync, so a caller that passes true fills them in
// afterwards.
Vesk_Command_Response project_sync_response(bool finished) {
    Vesk_Command_Response r;
    r.type = Vesk_Command_Type::PROJECT_SYNC;
    r.data.project_sync.finished = finished;
    return r;
}

// A session on project 1 "game", branch 1 "dev", logged in as ada.
struct Synced_Session : Test_Session {
    Synced_Session() {
        seed_replica(*this);
        bind(1, 1);
        log_in(1);
    }
    Vesk_Project *project() { return vesk_client_get_project(client, 1); }
    // Runs the client's own sync call and takes the request it queued, so the request carries what
    // the replica holds at that moment. Call it again after the replica has changed; an older
    // request would describe the older state. ASSERT_EQ cannot be used in a function that returns
    // a value, so at(0) is what stops the test, by throwing, when nothing was sent.
    Vesk_Command_Request project_sync_request() {
        vesk_client_sync_project(client, 0);
        std::vector<Vesk_Command_Request> sent = take_requests();
        EXPECT_EQ(sent.size(), 1u);
        return std::move(sent.at(0));
    }
};

// The asset paths, entries and changelist 1 of a first sync: "art/" (1), "art/rock.png" (2), "readme" (3).
Vesk_Command_Response first_sync_response(bool finished) {
    Vesk_Command_Response r = project_sync_response(finished);
    Vesk_Project_Sync_Response &p = r.data.project_sync;
    // Each path is an asset id, the id of its parent and one name, with 0 as the parent at the
    // root. Folders end in a slash, so asset 2 under parent 1 reads "art/rock.png". Ids ascend and
    // a parent comes before its children. The hostile cases below change these three by index, so
    // their order matters there.
    p.asset_paths = {{1, 0, "art/"}, {2, 1, "rock.png"}, {3, 0, "readme"}};
    p.cl_entries = {entry(1, 1, 0, 1)};
    // The renames carry the names as the user wrote them, "Rock.png" and "README", beside the
    // lower-case names of the path table. Folder 1 has neither a rename nor a change.
    p.cls = {committed_cl(1, {rename(2, "Rock.png"), rename(3, "README")}, {change(2, 1), change(3, 1)}, "first")};
    if (finished) {
        p.last_asset_id = 3;
        p.last_cl_id = 1;
        p.head_cl_id = 1;
    }
    return r;
}

}  // namespace

// ---- PROJECT_SYNC --------------------------------------------------------------------------------

TEST(Client_Sync, A_Changelist_Cut_Over_Two_Responses_Is_Joined_And_Written_At_The_End) {
    // Declared before the session, so it is constructed first and destroyed last. The other tests
    // keep the same order.
    Client_App app_record;
    Synced_Session s;
    Vesk_Command_Request request = s.project_sync_request();
    Vesk_Command_Response first = first_sync_response(false);
    first.data.project_sync.cl_entries.push_back(entry(2, 1, 1, 2));
    // This is the first half of changelist 2: its rename and the change of asset 2. Nothing in the
    // response marks it as cut. The client has to hold back the last changelist it received until
    // another one starts or the sync finishes.
    first.data.project_sync.cls.push_back(committed_cl(2, {rename(3, "Readme.md")}, {change(2, 2, Vesk_Asset_Change_Type::MOD)}));
    // False means that the sync waits for more responses. True means it is over, which covers a
    // refusal as well as a success, so tests that expect success look at the log or the stored
    // data too.
    EXPECT_FALSE(vesk_client_handle_sync_response(s.client, request, first));
    // The first changelist is written once the second starts; the second is not written yet.
    EXPECT_TRUE(file_exists(std::string(vesk_project_get_cl_path_talloc(s.project(), 1, "cl"))));
    EXPECT_FALSE(file_exists(std::string(vesk_project_get_cl_path_talloc(s.project(), 2, "cl"))));

    Vesk_Command_Response second = project_sync_response(true);
    // The same id 2 with the remaining change continues the changelist held back from the first
    // response. No entry is sent for it again, as the first response already brought that.
    Vesk_Changelist rest = committed_cl(2, {}, {change(3, 2, Vesk_Asset_Change_Type::DEL)});
    rest.committed_revision.comment.clear();
    second.data.project_sync.cls = {rest};
    second.data.project_sync.last_asset_id = 3;
    second.data.project_sync.last_cl_id = 2;
    second.data.project_sync.head_cl_id = 2;
    Log_Capture log;
    EXPECT_TRUE(vesk_client_handle_sync_response(s.client, request, second));
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Finished syncing project game"));

    // Read back through the store's own loaders, as a fresh client would.
    Vesk_Project_Db db;
    ASSERT_TRUE(vesk_project_db_load(&db, s.data()));
    Vesk_Project &p = db.projects[0];
    EXPECT_EQ(p.asset_path_db.last_asset_id, 3u);
    // The relative path is built from the path table, hence "rock.png" and not the "Rock.png" of
    // the rename.
    EXPECT_EQ(vesk_project_get_relative_path(&p, 2), "art/rock.png");
    EXPECT_EQ(p.cl_db.head_cl_id, 2u);
    EXPECT_EQ(p.branch_db.branches[0].info.head_cl_id, 2u);
    Vesk_Changelist *cl = vesk_project_get_cl(&p, 2);
    ASSERT_NE(cl, nullptr);
    ASSERT_EQ(cl->committed_revision.changes.size(), 2u);
    // The order of the changes shows the join: asset 2 came with the first response and asset 3
    // with the second. Had the second part replaced the first, one change would be left.
    EXPECT_EQ(cl->committed_revision.changes[0].asset_id, 2u);
    EXPECT_EQ(cl->committed_revision.changes[1].asset_id, 3u);
    EXPECT_EQ(cl->committed_revision.changes[1].type, Vesk_Asset_Change_Type::DEL);
    Vesk_Branch *branch = vesk_project_get_branch(&p, 1);
    ASSERT_TRUE(vesk_branch_init(branch, &p, vesk_project_get_branch_path_talloc(&p, 1)));
    const Vesk_Asset *readme = vesk_asset_db_get(branch, 3);
    ASSERT_NE(readme, nullptr);
    // Two revisions, the ADD of changelist 1 and the DEL of changelist 2. The last name is the
    // "Readme.md" of changelist 2, which follows "README"; the deletion puts no further name after
    // it.
    EXPECT_EQ(readme->revisions.size(), 2u);
    EXPECT_EQ(readme->names.back().true_name, "Readme.md");
}

// The workspace may move on by itself only while the new changelists are its own commits, since
// their files are already in the folder. The first part shows that move from 1 to 2; the second
// puts a foreign changelist in between.
TEST(Client_Sync, The_Own_Commit_Moves_The_Workspace_On_Without_A_Reconcile) {
    Client_App app_record;
    Synced_Session s;
    Vesk_Command_Request request = s.project_sync_request();
    Vesk_Command_Response first = first_sync_response(true);
    ASSERT_TRUE(vesk_client_handle_sync_response(s.client, request, first));
    s.client->workspace->current_cl_id = 1;

    // Our commit of changelist 2 (its files are what the workspace holds), then the sync.
    s.client->workspace->committed_cl_ids = {2};
    request = s.project_sync_request();
    // The request reports the head the replica already has, here 1 from the first sync, so the
    // answer can begin with changelist 2.
    EXPECT_EQ(request.data.project_sync.head_cl_id, 1u);
    Vesk_Command_Response own = project_sync_response(true);
    own.data.project_sync.cl_entries = {entry(2, 1, 1, 2)};
    own.data.project_sync.cls = {committed_cl(2, {}, {change(2, 2, Vesk_Asset_Change_Type::MOD)})};
    own.data.project_sync.last_asset_id = 3;
    own.data.project_sync.last_cl_id = 2;
    own.data.project_sync.head_cl_id = 2;
    ASSERT_TRUE(vesk_client_handle_sync_response(s.client, request, own));
    EXPECT_EQ(s.client->workspace->current_cl_id, 2u);
    EXPECT_TRUE(s.client->workspace->committed_cl_ids.empty());

    // Somebody else committed 3 before our 4: the list keeps our id.
    s.client->workspace->committed_cl_ids = {4};
    request = s.project_sync_request();
    Vesk_Command_Response others = project_sync_response(true);
    // Changelist 3 is not in the committed list, so the folder lacks its change to asset 2. Moving
    // on to 4 would claim that the workspace holds it, so the workspace stays at 2 and keeps 4 on
    // the list.
    others.data.project_sync.cl_entries = {entry(3, 1, 2, 3), entry(4, 1, 3, 4)};
    others.data.project_sync.cls = {committed_cl(3, {}, {change(2, 3, Vesk_Asset_Change_Type::MOD)}),
                                    committed_cl(4, {}, {change(3, 2, Vesk_Asset_Change_Type::MOD)})};
    others.data.project_sync.last_cl_id = 4;
    others.data.project_sync.head_cl_id = 4;
    ASSERT_TRUE(vesk_client_handle_sync_response(s.client, request, others));
    EXPECT_EQ(s.client->workspace->current_cl_id, 2u);
    EXPECT_EQ(s.client->workspace->committed_cl_ids, std::vector<uint32_t>{4});
}

// Our own shelve added changelist 2's entry before its commit; the sync after the commit sends no
// entry for it again, only the changelist, and the commit is taken in with its bookkeeping.
TEST(Client_Sync, A_Commit_Of_A_Changelist_Whose_Entry_Came_From_Our_Shelve_Is_Taken_In) {
    Client_App app_record;
    Synced_Session s;
    Vesk_Command_Request request = s.project_sync_request();
    Vesk_Command_Response first = first_sync_response(true);
    ASSERT_TRUE(vesk_client_handle_sync_response(s.client, request, first));
    s.client->workspace->current_cl_id = 1;
    Vesk_Project *p = s.project();
    // Commit id 0 and no previous changelist: the entry as a shelve leaves it. It makes changelist
    // 2 known to the replica while the head is still 1.
    Vesk_Changelist_Entry shelved = entry(2, 1, 0, 0);
    ASSERT_TRUE(vesk_project_add_cl_entry(p, shelved));
    s.client->workspace->committed_cl_ids = {2};

    request = s.project_sync_request();
    // The request counts uncommitted entries too, so it says 2 although the head is 1. That is why
    // the response below brings the changelist without an entry.
    EXPECT_EQ(request.data.project_sync.last_cl_id, 2u);
    Vesk_Command_Response own = project_sync_response(true);
    own.data.project_sync.cls = {committed_cl(2, {}, {change(2, 2, Vesk_Asset_Change_Type::MOD)})};
    own.data.project_sync.last_asset_id = 3;
    own.data.project_sync.last_cl_id = 2;
    own.data.project_sync.head_cl_id = 2;
    Log_Capture log;
    ASSERT_TRUE(vesk_client_handle_sync_response(s.client, request, own));
    // The handler returns true for a refused response as well, so the absence of errors is what
    // tells success here.
    EXPECT_EQ(log.count(Vesk_Log_Level::ERROR), 0);
    EXPECT_EQ(p->cl_db.head_cl_id, 2u);
    const Vesk_Changelist_Entry *committed = vesk_project_get_cl_entry(p, 2);
    ASSERT_NE(committed, nullptr);
    // The commit has to complete the entry the shelve left: the commit id goes from 0 to 2, and
    // the previous committed changelist from 0 to 1, the head before this commit.
    EXPECT_EQ(committed->commit_id, 2u);
    EXPECT_EQ(committed->prev_committed_cl_id, 1u);
    EXPECT_EQ(s.client->workspace->current_cl_id, 2u);
}

// Each spoiled response is refused whole: no asset path, entry or changelist of it is stored.
TEST(Client_Sync, Hostile_Project_Sync_Responses_Are_Refused_Whole) {
    struct Case {
        const char *what;
        std::function<void(Vesk_Project_Sync_Response &)> spoil;
    };
    // Each case starts from the complete first_sync_response and spoils one thing in it. Index 0
    // of the paths is "art/", 1 is "rock.png" and 2 is "readme", so most bad names sit behind two
    // good paths. Those two must not be stored either, which means the whole response is checked
    // before anything of it is kept.
    std::vector<Case> cases = {
        {"a path component ..", [](auto &r) { r.asset_paths[2].name = ".."; }},
        {"a name holding /", [](auto &r) { r.asset_paths[2].name = "a/b"; }},
        {"a name holding \\", [](auto &r) { r.asset_paths[2].name = "a\\b"; }},
        {"a name holding a control byte", [](auto &r) { r.asset_paths[2].name = "rea\x07" "dme"; }},
        {"a name holding DEL", [](auto &r) { r.asset_paths[2].name = "readme\x7F"; }},
        {"invalid UTF-8", [](auto &r) { r.asset_paths[2].name = "read\xC3"; }},
        {"a name of 256 bytes", [](auto &r) { r.asset_paths[2].name = std::string(256, 'n'); }},
        {"a first folder .vesk", [](auto &r) { r.asset_paths[0].name = ".vesk/"; }},
        {"a first folder .VESK_server", [](auto &r) { r.asset_paths[0].name = ".VESK_server/"; }},
        {"a path beyond 4,096 bytes",
         [](auto &r) {
             r.asset_paths.clear();
             // Twenty nested folders, each the child of the one before, the first at the root. A
             // component is 251 bytes with its slash, so 16 levels make 4,016 bytes and the 17th
             // reaches 4,267, past the limit, while no single name is as long as the 256 bytes
             // refused above.
             for (uint32_t i = 1; i <= 20; i++) r.asset_paths.push_back({i, i - 1, std::string(250, 'd') + "/"});
             r.cls.clear();
         }},
        {"a file under a file", [](auto &r) { r.asset_paths[2].parent_asset_id = 2; }},
        {"an asset id far beyond the table", [](auto &r) { r.asset_paths[2].asset_id = 4000000000u; }},
        {"asset ids out of order", [](auto &r) { std::swap(r.asset_paths[1], r.asset_paths[2]); }},
        {"an unknown change type", [](auto &r) { r.cls[0].committed_revision.changes[0].type = (Vesk_Asset_Change_Type)9; }},
        {"an unknown merge type",
         [](auto &r) { r.cls[0].committed_revision.changes[0].merges = {{1, (Vesk_Merge_Type)5}}; }},
        {"a negative size", [](auto &r) { r.cls[0].committed_revision.changes[0].size = -1; }},
        {"a rename to ..", [](auto &r) { r.cls[0].committed_revision.renames[0].true_name = ".."; }},
        {"a changelist not committed", [](auto &r) { r.cls[0].state = Vesk_Changelist_State::SHELVED; }},
        {"a changelist without an entry", [](auto &r) { r.cls[0].id = 9; }},
        {"a changelist of an unknown branch",
         [](auto &r) {
             // The changelist and its entry are both moved to branch 7, so they still agree with
             // each other and the unknown branch is what is wrong.
             r.cls[0].branch_id = 7;
             r.cl_entries[0].branch_id = 7;
         }},
        {"a change of an asset that has no name", [](auto &r) { r.cls[0].committed_revision.renames.pop_back(); }},
        {"a merge of an unknown changelist",
         [](auto &r) { r.cls[0].committed_revision.merges = {{8, Vesk_Merge_Type::FULL}}; }},
        {"entries that skip an id", [](auto &r) { r.cl_entries[0].cl_id = 2; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Client_App app_record;
        Synced_Session s;
        Vesk_Command_Request request = s.project_sync_request();
        Vesk_Command_Response response = first_sync_response(true);
        c.spoil(response.data.project_sync);
        Log_Capture log;
        // True, because a refusal ends the sync; the client does not wait for further responses to
        // this request.
        EXPECT_TRUE(vesk_client_handle_sync_response(s.client, request, response));
        EXPECT_TRUE(std::any_of(log.lines.begin(), log.lines.end(), [](const auto &l) {
            return l.level == Vesk_Log_Level::ERROR && l.text.find("Refused project sync response") != std::string::npos;
        }));
        Vesk_Project *p = s.project();
        // Both the tables in memory and the files on disk must be untouched, as a replica changed
        // in memory alone would be written out by a later sync.
        EXPECT_EQ(p->asset_path_db.last_asset_id, 0u);
        EXPECT_TRUE(p->cl_db.cl_entries.empty());
        EXPECT_EQ(p->cl_db.head_cl_id, 0u);
        EXPECT_FALSE(file_exists(s.data("1/asset_path.db")));
        EXPECT_FALSE(file_exists(std::string(vesk_project_get_cl_path_talloc(p, 1, "cl"))));
    }
}

// ---- SHELVE_SYNC ---------------------------------------------------------------------------------

namespace {

Vesk_Changelist_Revision shelved_revision(uint32_t number, std::vector<Vesk_Asset_Change> changes) {
    Vesk_Changelist_Revision r;
    r.revision = number;
    r.owner = 2;
    r.comment = "revision " + std::to_string(number);
    r.changes = std::move(changes);
    return r;
}

// The count is the total the changelist has, not the number of revisions in this response. A count
// of 2 with an empty list therefore says that nothing is new to a client that holds both.
Vesk_Command_Response shelve_sync_response(uint32_t num_revisions, std::vector<Vesk_Changelist_Revision> revisions,
                                           bool finished) {
    Vesk_Command_Response r;
    r.type = Vesk_Command_Type::SHELVE_SYNC;
    Vesk_Shelve_Sync_Response &s = r.data.shelve_sync;
    s.branch_id = 1;
    s.owner = 2;
    s.state = Vesk_Changelist_State::SHELVED;
    s.num_revisions = num_revisions;
    s.cl_revisions = std::move(revisions);
    s.finished = finished;
    return r;
}

}  // namespace

// Revision 2 arrives in two parts under the same number. The second part must add to the changes
// already received and leave the comment alone, and a later sync must then ask from revision 2 on.
TEST(Client_Sync, A_Revision_Continued_In_The_Next_Response_Is_Appended) {
    Client_App app_record;
    Synced_Session s;
    Vesk_Post_Shelve_Options none;
    ASSERT_NE(vesk_client_shelve_sync(s.client, 5, &none), 0u);
    Vesk_Command_Request request = std::move(s.take_requests()[0]);
    EXPECT_EQ(request.data.shelve_sync.synced_revision, 0u);

    Vesk_Command_Response first = shelve_sync_response(2, {shelved_revision(1, {change(2, 1)}), shelved_revision(2, {change(3, 1)})}, false);
    EXPECT_FALSE(vesk_client_handle_sync_response(s.client, request, first));
    Vesk_Changelist_Revision more = shelved_revision(2, {change(4, 1)});
    // A continuation carries no comment of its own. The check on "revision 2" further down shows
    // that the empty one does not overwrite the first.
    more.comment.clear();
    Vesk_Command_Response second = shelve_sync_response(2, {more}, true);
    Log_Capture log;
    EXPECT_TRUE(vesk_client_handle_sync_response(s.client, request, second));
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Finished syncing changelist 5 (2 revisions)"));
    EXPECT_TRUE(s.client->sync_cls_in_progress.empty());

    // As a fresh client reads the files.
    Vesk_Project fresh;
    fresh.data.id = 1;
    fresh.path = s.data("1/");
    // This project is put together by hand instead of being loaded from the store, so its entry
    // table has to be filled up to changelist 5. The entry of changelist n sits at index n - 1.
    fresh.cl_db.cl_entries.resize(5);
    for (uint32_t i = 0; i < 5; i++) fresh.cl_db.cl_entries[i].cl_id = i + 1;
    Vesk_Changelist cl;
    ASSERT_TRUE(vesk_project_load_cl(&fresh, 5, cl));
    EXPECT_EQ(cl.num_revisions, 2u);
    EXPECT_EQ(cl.state, Vesk_Changelist_State::SHELVED);
    // The changelist and its revisions are loaded in separate steps, the revision by its number.
    Vesk_Changelist_Revision *r2 = vesk_project_load_cl_revision(&fresh, &cl, 2);
    ASSERT_NE(r2, nullptr);
    ASSERT_EQ(r2->changes.size(), 2u);
    EXPECT_EQ(r2->changes[1].asset_id, 4u);
    EXPECT_EQ(r2->comment, "revision 2");

    // Nothing new: the one line, nothing requested.
    vesk_client_shelve_sync(s.client, 5, &none);
    Vesk_Command_Request again = std::move(s.take_requests()[0]);
    // The synced revision went from 0 to 2, and the request has the next uid after the first one.
    EXPECT_EQ(again.data.shelve_sync.synced_revision, 2u);
    EXPECT_EQ(again.data.shelve_sync.uid, request.data.shelve_sync.uid + 1);
    Vesk_Command_Response nothing = shelve_sync_response(2, {}, true);
    Log_Capture quiet;
    EXPECT_TRUE(vesk_client_handle_sync_response(s.client, again, nothing));
    EXPECT_TRUE(quiet.has(Vesk_Log_Level::INFO, "Changelist 5 synced, no new revisions"));
}

// Revisions 1, 2 and 4 are stored and 3 is missing. The request must say 2, the end of the
// unbroken run, and neither 4, the highest stored, nor 3, the number stored; otherwise revision 3
// would never be asked for.
TEST(Client_Sync, A_Shelve_Sync_Starts_At_The_First_Revision_Missing_Here) {
    Client_App app_record;
    Synced_Session s;
    Vesk_Changelist cl;
    cl.id = 3;
    cl.num_revisions = 4;
    cl.state = Vesk_Changelist_State::SHELVED;
    Vesk_Project *p = s.project();
    p->cl_db.cl_entries = {entry(1, 1, 0, 0), entry(2, 1, 0, 0), entry(3, 1, 0, 0)};
    p->cl_db.cl_entries[0].commit_id = p->cl_db.cl_entries[1].commit_id = p->cl_db.cl_entries[2].commit_id = 0;
    Vesk_Changelist *stored = vesk_project_add_cl(p, cl);
    for (uint32_t r : {1u, 2u, 4u}) {
        Vesk_Changelist_Revision revision = shelved_revision(r, {});
        ASSERT_TRUE(vesk_project_save_cl_revision(p, stored, &revision));
    }
    Vesk_Post_Shelve_Options none;
    vesk_client_shelve_sync(s.client, 3, &none);
    EXPECT_EQ(s.take_requests()[0].data.shelve_sync.synced_revision, 2u);
}

TEST(Client_Sync, Hostile_Shelve_Sync_Responses_Are_Refused) {
    struct Case {
        const char *what;
        std::function<void(Vesk_Shelve_Sync_Response &)> spoil;
    };
    // The base response is finished and holds revisions 1 and 2 of 2. The skipped revision also
    // raises the count to 3, so that number 3 is within range and the gap itself is the fault. The
    // huge count with a finished flag promises revisions that never came, and must be refused
    // without room being made for them.
    std::vector<Case> cases = {
        {"an unknown state", [](auto &r) { r.state = (Vesk_Changelist_State)12; }},
        {"an unknown branch", [](auto &r) { r.branch_id = 9; }},
        {"a revision skipped", [](auto &r) { r.cl_revisions[1].revision = 3; r.num_revisions = 3; }},
        {"a revision beyond the count", [](auto &r) { r.num_revisions = 1; }},
        {"revisions missing at the end", [](auto &r) { r.num_revisions = 4000000000u; }},
        {"a path in a rename", [](auto &r) { r.cl_revisions[0].renames = {{2, "../x"}}; }},
        {"a comment beyond its limit", [](auto &r) { r.cl_revisions[0].comment = std::string(40000, 'c'); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Client_App app_record;
        Synced_Session s;
        Vesk_Post_Shelve_Options none;
        vesk_client_shelve_sync(s.client, 5, &none);
        Vesk_Command_Request request = std::move(s.take_requests()[0]);
        Vesk_Command_Response response = shelve_sync_response(2, {shelved_revision(1, {change(2, 1)}), shelved_revision(2, {})}, true);
        c.spoil(response.data.shelve_sync);
        Log_Capture log;
        EXPECT_TRUE(vesk_client_handle_sync_response(s.client, request, response));
        EXPECT_EQ(log.count(Vesk_Log_Level::ERROR), 1);
        EXPECT_EQ(s.project()->cls_loaded.count(5), 0u);
        EXPECT_FALSE(file_exists(std::string(vesk_project_get_cl_path_talloc(s.project(), 5, ""))));
        // A refused sync leaves the list of syncs in progress just as a completed one does.
        EXPECT_TRUE(s.client->sync_cls_in_progress.empty());
    }
}

// ---- Switching branch ----------------------------------------------------------------------------

TEST(Client_Sync, A_Switch_Takes_The_Closest_Changelist_And_Forgets_The_File_Facts) {
    Client_App app_record;
    Synced_Session s;
    Vesk_Command_Request request = s.project_sync_request();
    Vesk_Command_Response first = first_sync_response(true);
    ASSERT_TRUE(vesk_client_handle_sync_response(s.client, request, first));
    std::vector<Vesk_Admin_Action> branch = {branch_add(1, 2, "feature", 1)};
    ASSERT_EQ(vesk_client_process_admin_actions(s.client, branch), 1);
    s.client->workspace->current_cl_id = 1;
    // Changelist 9 stands for a commit made on the old branch that no sync has brought yet. The
    // switch has to drop it, as the list is about the branch the workspace stands on.
    s.client->workspace->committed_cl_ids = {9};
    write_file(s.data("ws_files.db"), "cache");

    Log_Capture log;
    vesk_client_switch_branch(s.client, 1, 2, false);
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Switched branch. Current branch game:feature"));
    EXPECT_EQ(s.client->workspace->branch_id, 2u);
    // The new branch has no changelist of its own here, so the closest one is changelist 1,
    // committed on "dev".
    EXPECT_EQ(s.client->workspace->current_cl_id, 1u);
    EXPECT_TRUE(s.client->workspace->committed_cl_ids.empty());
    EXPECT_EQ(s.client->workspace->branch_path, s.data("1/2/"));
    EXPECT_FALSE(file_exists(s.data("ws_files.db")));

    // The configuration names the new branch.
    Vesk_Workspace reread;
    reread.path = s.folder.path;
    bool is_refused = false;
    vesk_workspace_load(&reread, VESK_APP_VERSION, is_refused);
    EXPECT_EQ(reread.branch_id, 2u);

    Log_Capture again;
    // Switching to the present branch is told as information, while a project id of 0 is an error.
    // Both lines go to the same capture, so they are told apart by level and text.
    vesk_client_switch_branch(s.client, 1, 2, false);
    EXPECT_TRUE(again.has(Vesk_Log_Level::INFO, "Trying to switch to branch feature from project game, but we're already on it."));
    vesk_client_switch_branch(s.client, 0, 2, false);
    EXPECT_TRUE(again.has(Vesk_Log_Level::ERROR, "Trying to switch to project 0 and branch 2"));
}
