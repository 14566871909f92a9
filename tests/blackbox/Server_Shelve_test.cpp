// Shelving through the real `vesk server` on a prepared folder: whole shelves with their stored
// streams decoded back from disk, the notification to others, keeping unchanged content by copy,
// the begin checks, paths and their true names, refusals and hostile requests that leave the
// repository as it was, open shelves rolled back when the connection goes, and a server killed in
// the middle of an upload.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "Server_Shelve_Helpers.h"

using namespace server_test;

namespace {

using Server_Shelve_Test = Shelve_Server_Fixture;

// The sizes sit on both sides of 65536, with an empty file first; callers rely on that place when
// they count uploads as files.size() - 1 or skip index 0. The size is added to the seed, so files
// of one set differ in content as well as in length.
std::vector<Shelve_File> edge_size_files(uint32_t seed) {
    std::vector<Shelve_File> files;
    const size_t sizes[] = {0, 1, 65535, 65536, 65537, 300001};
    for (size_t size : sizes)
        files.push_back({"Content/File_" + std::to_string(size) + ".bin", store_test::content_of(size, seed + (uint32_t)size)});
    return files;
}

}  // namespace

// Runs the same six file sizes through three ways of cutting the upload into pieces and requests.
// A watcher that logged in before the first shelve must hear of each new changelist, and the
// server must have logged no error by the end.
TEST_F(Server_Shelve_Test, WholeShelvesOfEdgeSizesDecodeFromDiskAndOthersAreTold) {
    Vesk_Process_Under_Test &server = start_server();
    Test_Client client, watcher;
    login(client);
    login(watcher, ADMIN_EMAIL, 7);

    // piece_sizes and max_request_bytes go unchanged into Shelve_Options, so a case varies how the
    // bytes travel while the expected result on disk stays the same.
    struct Case {
        const char *name;
        std::vector<int64_t> piece_sizes;
        int64_t max_request_bytes;
    };
    const Case cases[] = {
        {"whole pieces", {65000}, 65000},
        {"uneven pieces", {1, 4096, 65535, 17, 30000}, 65000},
        {"small requests", {9000, 7}, 20000},
    };
    uint32_t seed = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The step of 1000 keeps the seeds of the three rounds apart: 1000, 2000 and 3000, each
        // plus the file size. A stream left from an earlier round could not pass for the new one.
        std::vector<Shelve_File> files = edge_size_files(seed++ * 1000);
        Shelve_Options options;
        options.piece_sizes = c.piece_sizes;
        options.max_request_bytes = c.max_request_bytes;
        // Six files at four changes a request make one request of four and one of two, so the
        // check on consecutive ids below crosses a request boundary.
        options.changes_per_request = 4;  // two SHELVE requests: transfer ids go on across them
        Shelve_Result shelved = shelve_files(client, files, options);
        ASSERT_TRUE(shelved.ok()) << (int)shelved.error << " at " << (int)shelved.failed_at;
        // No cl_id was given, so the begin makes a new changelist. A begin on an existing
        // changelist reports SHELVED instead, as the reshelve test checks.
        EXPECT_EQ(shelved.begin_state, Vesk_Changelist_State::CREATED);
        EXPECT_EQ(shelved.cl_revision, 1u);
        EXPECT_EQ(shelved.transfers.size(), files.size() - 1) << "no upload for the empty file";
        for (size_t i = 1; i < shelved.transfers.size(); i++)
            EXPECT_EQ(shelved.transfers[i].transfer_id, shelved.transfers[i - 1].transfer_id + 1);
        expect_stored(shelved.cl_id, 1, files, shelved.asset_ids);

        // Read from the folder while the server is still running, so the records must be on disk
        // by the time the end of the shelve is answered.
        Stored_Shelf shelf = read_stored_shelf(folder, GAME_PROJECT, shelved.cl_id, 1);
        // Six files were shelved but five streams are expected, since the empty file has a change
        // record and no entry in the manifest.
        EXPECT_EQ(shelf.manifest.entries.size(), files.size() - 1);
        EXPECT_EQ(shelf.revision.comment, "shelved by a test");
        EXPECT_EQ(shelf.revision.shelve_time.low, shelved.shelve_time.low);

        // One notification is taken in each round, so the id compared below belongs to the
        // changelist of this round and not to an earlier one.
        Vesk_Notification notification;
        ASSERT_TRUE(watcher.receive_notification(Vesk_Notification_Type::CL_SHELVED, notification));
        EXPECT_EQ(notification.data.cl_shelved.cl_id, shelved.cl_id);
        EXPECT_EQ(notification.data.cl_shelved.project_id, GAME_PROJECT);
    }
    EXPECT_EQ(server.output().find("[ERROR]"), std::string::npos) << server.output();
}

// Shelves four files, then shelves the same changelist again with a mix of kept, changed, empty,
// unmentioned and new files. The transfers the server asks for show what it judged changed, and
// the two stored revisions are then compared byte for byte.
TEST_F(Server_Shelve_Test, ReshelveCopiesUnchangedStreamsAndUploadsOnlyWhatChanged) {
    start_server();
    Test_Client client;
    login(client);
    std::vector<Shelve_File> first = {{"a.bin", store_test::content_of(100000, 1)},
                                      {"b.bin", store_test::content_of(70000, 2)},
                                      {"c.bin", ""},
                                      {"d.bin", store_test::content_of(5000, 4)}};
    Shelve_Result one = shelve_files(client, first);
    ASSERT_TRUE(one.ok());
    ASSERT_EQ(one.cl_revision, 1u);

    // a kept as it is, b changed, c still empty, d not mentioned (carried over), e new.
    std::vector<Shelve_File> second = {{"a.bin", first[0].bytes},
                                       {"b.bin", store_test::content_of(70000, 22), Vesk_Asset_Change_Type::MOD, 2},
                                       {"c.bin", ""},
                                       {"E.bin", store_test::content_of(12345, 5)}};
    Shelve_Options options;
    // Naming the changelist is what turns this into a second revision; without it the begin would
    // create a new changelist.
    options.cl_id = one.cl_id;
    Shelve_Result two = shelve_files(client, second, options);
    ASSERT_TRUE(two.ok()) << (int)two.error;
    EXPECT_EQ(two.begin_state, Vesk_Changelist_State::SHELVED);
    EXPECT_EQ(two.cl_revision, 2u);
    // Only b.bin and E.bin need bytes from the client: a.bin has the same content as before, c.bin
    // is empty, and d.bin is not in the request.
    ASSERT_EQ(two.transfers.size(), 2u);
    // Compared as a set, so this test does not depend on the order in which the server plans the
    // two transfers. Indexes 1 and 3 are b.bin and E.bin in the second list.
    std::set<uint32_t> uploaded = {two.transfers[0].asset_id, two.transfers[1].asset_id};
    EXPECT_EQ(uploaded, (std::set<uint32_t>{two.asset_ids[1], two.asset_ids[3]}));

    // The revision should hold the second list plus d.bin, which the client never mentioned. Files
    // and ids are two parallel lists, so d.bin and its id from the first shelve must be appended
    // at the same position in both.
    std::vector<Shelve_File> expected = second;
    expected.push_back(first[3]);
    std::vector<uint32_t> ids = two.asset_ids;
    ids.push_back(one.asset_ids[3]);
    expect_stored(one.cl_id, 2, expected, ids);
    Stored_Shelf old_shelf = read_stored_shelf(folder, GAME_PROJECT, one.cl_id, 1);
    Stored_Shelf new_shelf = read_stored_shelf(folder, GAME_PROJECT, one.cl_id, 2);
    // Five changes, a, b, c, d and E, but four streams, because c.bin is empty.
    EXPECT_EQ(new_shelf.revision.changes.size(), 5u);
    EXPECT_EQ(new_shelf.manifest.entries.size(), 4u);
    // The kept stream is the stored bytes of revision 1, copied as they were.
    auto stored_bytes = [&](const Stored_Shelf &s, uint32_t asset_id) {
        // An entry names its chunk file by number within the revision folder, and its offset and
        // size cut the stored stream out of that file. Returning this slice without decoding lets
        // the two revisions be compared as they lie on disk.
        for (const auto &e : s.manifest.entries)
            if (e.asset_id == asset_id)
                return read_file(s.revision_folder + std::to_string(e.chunk)).substr((size_t)e.offset, (size_t)e.size);
        // The explicit std::string is needed because both return statements of the lambda must
        // have the same type; a bare literal would not compile.
        return std::string("missing");
    };
    // a.bin was sent again with equal content and d.bin was left out of the request. The two take
    // different ways into the new revision, and both must end as a copy of the stored stream.
    EXPECT_EQ(stored_bytes(new_shelf, one.asset_ids[0]), stored_bytes(old_shelf, one.asset_ids[0]));
    EXPECT_EQ(stored_bytes(new_shelf, one.asset_ids[3]), stored_bytes(old_shelf, one.asset_ids[3]));

    // The first revision is untouched.
    expect_stored(one.cl_id, 1, first, one.asset_ids);
}

// A new file that only the shelf knows (never committed) comes off the shelf by a revert, like a
// file the branch knows; an id that neither this shelf nor the branch holds is still refused.
TEST_F(Server_Shelve_Test, ARevertTakesAFileOnlyTheShelfKnowsOffIt) {
    start_server();
    Test_Client client;
    login(client);
    std::vector<Shelve_File> first = {{"kept.bin", store_test::content_of(3000, 1)},
                                      {"dropped.bin", store_test::content_of(4000, 2)}};
    Shelve_Result one = shelve_files(client, first);
    ASSERT_TRUE(one.ok());
    // This second changelist yields an asset id that really exists in the project but belongs to
    // another shelf. That tests the refusal more sharply than a number never handed out.
    Shelve_Result other = shelve_files(client, {{"elsewhere.bin", store_test::content_of(100, 3)}});
    ASSERT_TRUE(other.ok());

    Shelve_Options options;
    options.cl_id = one.cl_id;
    options.reverts = {other.asset_ids[0]};
    // The file list is empty, so the revert is the only thing that can fail, and failed_at
    // confirms that it was the reverts request that was refused.
    Shelve_Result refused = shelve_files(client, {}, options);
    EXPECT_EQ(refused.error, Vesk_Command_Error::INVALID_ASSET_ID);
    EXPECT_EQ(refused.failed_at, Vesk_Command_Type::SHELVE_REVERTS);
    // A refused revert leaves the shelve open, and an open shelve keeps its changelist from being
    // shelved again. Without this abort the next shelve_files on one.cl_id would be turned away.
    shelve_abort(client, refused.shelve_id);

    // The options are reused, so cl_id still names the first changelist; only the reverted id
    // changes, now to dropped.bin.
    options.reverts = {one.asset_ids[1]};
    Shelve_Result two = shelve_files(client, {{"other.txt", "other work"}}, options);
    ASSERT_TRUE(two.ok()) << (int)two.error << " at " << (int)two.failed_at;
    ASSERT_EQ(two.cl_revision, 2u);
    // kept.bin was not sent again and is expected from revision 1, while other.txt is new. The ids
    // therefore come from two different results.
    expect_stored(one.cl_id, 2, {first[0], {"other.txt", "other work"}}, {one.asset_ids[0], two.asset_ids[0]});
    Stored_Shelf shelf = read_stored_shelf(folder, GAME_PROJECT, one.cl_id, 2);
    EXPECT_EQ(shelf.revision.changes.size(), 2u);
    // Confirms that the reverted file left no change record behind under its id, in addition to
    // the count of two above.
    for (const Vesk_Asset_Change &change : shelf.revision.changes) EXPECT_NE(change.asset_id, one.asset_ids[1]);
}

// Prepares changelists in several states, then sends begins that must each be refused with their
// own error and leave the folder untouched. The last part checks who may shelve into a changelist
// that belongs to another user.
TEST_F(Server_Shelve_Test, BeginChecksProjectBranchChangelistAndOwner) {
    // A deleted and a committed changelist exist before the server starts.
    uint32_t deleted_cl = 0, committed_cl = 0;
    {
        // The states are written straight into the project database. The block ends before
        // start_server, so the server loads them as finished records and no second writer works on
        // the folder.
        Vesk_Project_Db db;
        ASSERT_TRUE(vesk_project_db_load(&db, folder));
        Vesk_Project *project = &db.projects[0];
        Vesk_Branch *dev = vesk_project_get_branch(project, DEV_BRANCH);
        Vesk_Changelist *cl = vesk_project_create_cl(project, dev, 1);
        cl->state = Vesk_Changelist_State::DELETED;
        deleted_cl = cl->id;
        // Each changelist has to be saved after its state is set, as the server sees only what is
        // on disk.
        ASSERT_TRUE(vesk_project_save_cl(project, cl));
        cl = vesk_project_create_cl(project, dev, 1);
        cl->state = Vesk_Changelist_State::COMMITTED_LATER;
        committed_cl = cl->id;
        ASSERT_TRUE(vesk_project_save_cl(project, cl));
    }
    start_server();
    Test_Client admin, normal, manager, other;
    login(admin);
    login(normal, NORMAL_EMAIL);
    login(manager, MANAGER_EMAIL);
    login(other, ADMIN_EMAIL, 9);

    Shelve_Result admins = shelve_files(admin, {{"x.txt", "x"}});
    ASSERT_TRUE(admins.ok());
    // A changelist on the default branch that no shelve holds open. The case that asks for it on
    // FEATURE_BRANCH can then fail only because of the branch.
    Shelve_Result normals = shelve_files(normal, {{"n.txt", "n"}});
    ASSERT_TRUE(normals.ok());
    // The admin's changelist stays open on one connection while the cases run.
    Shelve_Options keep_open;
    keep_open.cl_id = admins.cl_id;
    // With end off, the files are uploaded but the shelve is never finished, which holds the
    // changelist for this connection.
    keep_open.end = false;
    Shelve_Result open = shelve_files(admin, {{"x.txt", "xx"}}, keep_open);
    ASSERT_TRUE(open.ok());
    // Taken after the open shelve has written its files, so those files are part of the baseline.
    // Any difference later comes from one of the refused begins.
    std::map<std::string, std::string> before = snapshot();

    struct Case {
        const char *name;
        Test_Client *client;
        uint32_t project_id, branch_id, cl_id;
        Vesk_Command_Error expected;
    };
    // The rows go from project to branch to changelist, and the fields checked before the one
    // under test are valid. The deleted branch row, for example, uses an active project, so
    // BRANCH_DELETED cannot be hidden by a project error.
    const Case cases[] = {
        {"unknown project", &other, 99, DEV_BRANCH, 0, Vesk_Command_Error::PROJECT_UNKNOWN_ID},
        {"project 0", &other, 0, DEV_BRANCH, 0, Vesk_Command_Error::PROJECT_UNKNOWN_ID},
        {"inactive project", &other, SLEEPING_PROJECT, DEV_BRANCH, 0, Vesk_Command_Error::PROJECT_INACTIVE},
        {"deleted project", &other, REMOVED_PROJECT, DEV_BRANCH, 0, Vesk_Command_Error::PROJECT_DELETED},
        {"branch 0", &other, GAME_PROJECT, 0, 0, Vesk_Command_Error::BRANCH_UNKNOWN_ID},
        {"unknown branch", &other, GAME_PROJECT, 77, 0, Vesk_Command_Error::BRANCH_UNKNOWN_ID},
        {"inactive branch", &other, GAME_PROJECT, FROZEN_BRANCH, 0, Vesk_Command_Error::BRANCH_INACTIVE},
        {"deleted branch", &other, GAME_PROJECT, GONE_BRANCH, 0, Vesk_Command_Error::BRANCH_DELETED},
        {"unknown changelist", &other, GAME_PROJECT, DEV_BRANCH, 999, Vesk_Command_Error::CHANGELIST_UNKNOWN_ID},
        {"changelist of another branch", &other, GAME_PROJECT, FEATURE_BRANCH, normals.cl_id,
         Vesk_Command_Error::SHELVE_INVALID_BRANCH},
        {"being shelved elsewhere", &other, GAME_PROJECT, DEV_BRANCH, admins.cl_id,
         Vesk_Command_Error::CHANGELIST_BEING_SHELVED},
        {"deleted changelist", &other, GAME_PROJECT, DEV_BRANCH, deleted_cl, Vesk_Command_Error::CHANGELIST_ALREADY_DELETED},
        {"committed changelist", &other, GAME_PROJECT, DEV_BRANCH, committed_cl,
         Vesk_Command_Error::CHANGELIST_ALREADY_COMMITTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Shelve_Options options;
        options.project_id = c.project_id;
        options.branch_id = c.branch_id;
        options.cl_id = c.cl_id;
        // Calls the begin directly instead of shelve_files, so nothing else is sent. The three
        // counts announce no paths, one change and no reverts.
        Vesk_Command_Response response = shelve_begin(*c.client, next_shelve_id(), options, 0, 1, 0);
        EXPECT_EQ(response.error, c.expected);
    }
    EXPECT_EQ(snapshot(), before) << "a refused begin changed the repository";

    // Ends the shelve that held the admin's changelist; otherwise the next requests would meet
    // CHANGELIST_BEING_SHELVED instead of the permission check. The abort also removes uploaded
    // files, so the baseline has to be taken again.
    ASSERT_EQ(shelve_abort(admin, open.shelve_id).error, Vesk_Command_Error::NONE);
    before = snapshot();
    // Another user's changelist: a NORMAL user is refused, a MANAGER may.
    Shelve_Options into_admins;
    into_admins.cl_id = admins.cl_id;
    EXPECT_EQ(shelve_files(normal, {{"x.txt", "by normal"}}, into_admins).error, Vesk_Command_Error::NO_PERMISSION);
    EXPECT_EQ(snapshot(), before);
    Shelve_Result by_manager = shelve_files(manager, {{"x.txt", "by manager"}}, into_admins);
    ASSERT_TRUE(by_manager.ok()) << (int)by_manager.error;
    // Revision 2 and not 3: the aborted shelve of the admin did not use up a revision number.
    EXPECT_EQ(by_manager.cl_revision, 2u);
    Stored_Shelf shelf = read_stored_shelf(folder, GAME_PROJECT, admins.cl_id, 2);
    // The revision records who shelved it, the manager, while the changelist keeps its first
    // owner. Shelving into another user's changelist does not take it over.
    EXPECT_EQ(shelf.revision.owner, 3u);
    EXPECT_EQ(shelf.cl.owner, 1u);
}

// Sends paths that differ only in letter case and follows them to one asset id, then checks that
// the revision still lists the names exactly as they were typed.
TEST_F(Server_Shelve_Test, PathsGetIdsOfTheirLowerCaseFormAndKeepTheirTrueNames) {
    start_server();
    Test_Client client;
    login(client);
    uint64_t id = next_shelve_id();
    // Announces three paths. Two arrive in the first request and one in the second, which leaves a
    // moment in between where the shelve is still waiting for a path.
    ASSERT_EQ(shelve_begin(client, id, {}, 3, 0, 0).error, Vesk_Command_Error::NONE);
    Vesk_Command_Response first = shelve_renames(client, id, {"Art/Tex/Rock.PNG", "Art/Tex/"});
    ASSERT_EQ(first.error, Vesk_Command_Error::NONE);
    ASSERT_EQ(first.data.shelve_renames.new_asset_ids.size(), 2u);
    // Still expecting a path: changes are refused until it came.
    EXPECT_EQ(shelve_changes(client, id, {}).error, Vesk_Command_Error::SHELVE_CANNOT_UPDATE);
    Vesk_Command_Response second = shelve_renames(client, id, {"art/tex/rock.png"});
    ASSERT_EQ(second.error, Vesk_Command_Error::NONE);
    // The ids come back in the order of the paths sent, so index 0 is the rock file and index 1
    // its folder, whatever order the server assigned them in.
    uint32_t rock = first.data.shelve_renames.new_asset_ids[0];
    uint32_t tex = first.data.shelve_renames.new_asset_ids[1];
    // The lower case spelling is the same asset, so it gets the id already given to
    // Art/Tex/Rock.PNG and not a new one.
    EXPECT_EQ(second.data.shelve_renames.new_asset_ids, std::vector<uint32_t>{rock});
    // The folder was listed after the file, yet has the smaller id: giving an id to a path first
    // gives ids to the folders above it.
    EXPECT_LT(tex, rock) << "parent folders get their ids first";
    Vesk_Asset_Change change;
    change.type = Vesk_Asset_Change_Type::ADD;
    change.asset_id = rock;
    change.revision = 1;
    ASSERT_EQ(shelve_changes(client, id, {change}).error, Vesk_Command_Error::NONE);
    Vesk_Command_Response end = shelve_end(client, id);
    ASSERT_EQ(end.error, Vesk_Command_Error::NONE);
    ASSERT_EQ(end.data.shelve_end.cl_revision, 1u);

    // The repository started without changelists of its own, so the first one shelved here has id
    // 1, and this is its first revision.
    Stored_Shelf shelf = read_stored_shelf(folder, GAME_PROJECT, 1, 1);
    ASSERT_TRUE(shelf.has_revision);
    // The renames keep the order sent and hold just the last component, with its case and a
    // folder's trailing slash. Both spellings of the rock file stay as separate entries under one
    // id.
    std::vector<Vesk_Asset_Rename> expected = {{rock, "Rock.PNG"}, {tex, "Tex/"}, {rock, "rock.png"}};
    EXPECT_EQ(shelf.revision.renames, expected);
    EXPECT_FALSE(shelf.has_manifest_file) << "an empty file has no stored stream";
    EXPECT_NE(read_file(project_path() + "asset_path.db").find("rock.png"), std::string::npos);

    // A new changelist shelved with nothing in it stores no revision and stays free.
    Shelve_Result nothing = shelve_files(client, {});
    ASSERT_TRUE(nothing.ok());
    EXPECT_EQ(nothing.cl_id, 2u);
    // Revision 0 stands for a changelist that has no stored revision yet, which the missing folder
    // for revision 1 confirms.
    EXPECT_EQ(nothing.cl_revision, 0u);
    EXPECT_FALSE(fs::exists(project_path() + "cls/000/2/1"));
    Shelve_Options again;
    again.cl_id = nothing.cl_id;
    // The changelist already exists, so the begin reports SHELVED although nothing was ever stored
    // in it. Shelving nothing a second time must not make a revision either.
    Shelve_Result twice = shelve_files(client, {}, again);
    ASSERT_TRUE(twice.ok()) << (int)twice.error;
    EXPECT_EQ(twice.begin_state, Vesk_Changelist_State::SHELVED);
    EXPECT_EQ(twice.cl_revision, 0u);
}

// Each case breaks a shelve of revision 2 in a different way, and the folder must then equal the
// snapshot taken before. The cases share one changelist, so a shelve left behind by one of them
// would make the next fail to open.
TEST_F(Server_Shelve_Test, RefusedShelvesLeaveTheRepositoryAsItWas) {
    start_server();
    Test_Client client, bystander;
    login(client);
    login(bystander, ADMIN_EMAIL, 8);
    std::vector<Shelve_File> base = {{"one.bin", store_test::content_of(90000, 1)},
                                     {"two.bin", store_test::content_of(3000, 2)}};
    Shelve_Result first = shelve_files(client, base);
    ASSERT_TRUE(first.ok());
    Vesk_Notification told;
    // Takes the notification of the good shelve off the queue, so that the check after the loop
    // can demand an empty one.
    ASSERT_TRUE(bystander.receive_notification(Vesk_Notification_Type::CL_SHELVED, told));
    // The big content is 140000 bytes, sent as pieces of 60000, 60000 and 20000. This gives the
    // cases room to fail in the middle of a file and at its last piece.
    std::string big = store_test::content_of(140000, 9), small = store_test::content_of(500, 8);

    struct Case {
        const char *name;
        // Runs the failing shelve on revision 2 of the changelist; returns the error it got.
        std::function<Vesk_Command_Error(uint64_t shelve_id)> run;
        Vesk_Command_Error expected;
    };
    // Opens a shelve that changes both files and hands back the two planned transfers, the one for
    // big first. When this setup fails the cases return INTERNAL_ERROR, which no case expects, so
    // a broken setup shows up as a wrong error and not as a pass.
    auto open_two_transfers = [&](uint64_t shelve_id, std::vector<Vesk_Shelve_Response_Required_Transfer> &transfers,
                                  uint64_t wrong_checksum_of_first) {
        Shelve_Options options;
        options.cl_id = first.cl_id;
        options.shelve_id = shelve_id;
        if (shelve_begin(client, shelve_id, options, 0, 2, 0).error != Vesk_Command_Error::NONE) return false;
        Vesk_Asset_Change a = change_of({"one.bin", big, Vesk_Asset_Change_Type::MOD, 2}, first.asset_ids[0]);
        Vesk_Asset_Change b = change_of({"two.bin", small, Vesk_Asset_Change_Type::MOD, 2}, first.asset_ids[1]);
        // The argument is a bit mask: 0 leaves the true checksum alone, and 1 flips its lowest bit
        // so that the uploaded bytes can no longer match it.
        if (wrong_checksum_of_first) a.checksum ^= wrong_checksum_of_first;
        Vesk_Command_Response shelve = shelve_changes(client, shelve_id, {a, b});
        transfers = shelve.data.shelve.required_transfers;
        return shelve.error == Vesk_Command_Error::NONE && transfers.size() == 2;
    };
    const Case cases[] = {
        {"checksum mismatch",
         [&](uint64_t id) {
             std::vector<Vesk_Shelve_Response_Required_Transfer> t;
             if (!open_two_transfers(id, t, 1)) return Vesk_Command_Error::INTERNAL_ERROR;
             // The first two pieces bring 120000 of 140000 bytes and must be accepted, since the
             // checksum can be judged only when the file is complete. The mismatch is therefore
             // expected on the third piece.
             Vesk_Command_Response r = upload(client, id, {{{t[0].transfer_id, 60000}}, big.substr(0, 60000)});
             if (r.error != Vesk_Command_Error::NONE) return r.error;
             r = upload(client, id, {{{t[0].transfer_id, 60000}}, big.substr(60000, 60000)});
             if (r.error != Vesk_Command_Error::NONE) return r.error;
             r = upload(client, id, {{{t[0].transfer_id, 20000}}, big.substr(120000)});
             EXPECT_EQ(r.data.upload_asset.failed_transfer_id, t[0].transfer_id);
             return r.error;
         },
         Vesk_Command_Error::TRANSFER_FAILED_CHECKSUM},
        {"second file first",
         [&](uint64_t id) {
             std::vector<Vesk_Shelve_Response_Required_Transfer> t;
             if (!open_two_transfers(id, t, 0)) return Vesk_Command_Error::INTERNAL_ERROR;
             // The content and size are right for this transfer; only its turn is wrong. Transfers
             // have to arrive in the order in which they were planned.
             Vesk_Command_Response r = upload(client, id, {{{t[1].transfer_id, (int64_t)small.size()}}, small});
             EXPECT_EQ(r.data.upload_asset.failed_transfer_id, t[1].transfer_id);
             return r.error;
         },
         Vesk_Command_Error::TRANSFER_UNEXPECTED_ID},
        {"next file before the first is complete",
         [&](uint64_t id) {
             std::vector<Vesk_Shelve_Response_Required_Transfer> t;
             if (!open_two_transfers(id, t, 0)) return Vesk_Command_Error::INTERNAL_ERROR;
             // One request carries 1000 bytes of the first file and then the whole second one.
             // Moving on to the next id closes the first transfer 139000 bytes short, so the first
             // id is the one reported as failed.
             Vesk_Command_Response r = upload(
                 client, id, {{{t[0].transfer_id, 1000}, {t[1].transfer_id, (int64_t)small.size()}}, big.substr(0, 1000) + small});
             EXPECT_EQ(r.data.upload_asset.failed_transfer_id, t[0].transfer_id);
             return r.error;
         },
         Vesk_Command_Error::TRANSFER_FAILED_SIZE_TOO_SMALL},
        {"more bytes than the file has",
         [&](uint64_t id) {
             std::vector<Vesk_Shelve_Response_Required_Transfer> t;
             if (!open_two_transfers(id, t, 0)) return Vesk_Command_Error::INTERNAL_ERROR;
             Vesk_Command_Response r = upload(client, id, {{{t[0].transfer_id, 60000}}, big.substr(0, 60000)});
             if (r.error != Vesk_Command_Error::NONE) return r.error;
             r = upload(client, id, {{{t[0].transfer_id, 60000}}, big.substr(60000, 60000)});
             if (r.error != Vesk_Command_Error::NONE) return r.error;
             // Two pieces bring 120000 bytes, and another 60000 would make 180000 for a file of
             // 140000. The size is what gets refused, whatever the content of the extra bytes.
             return upload(client, id, {{{t[0].transfer_id, 60000}}, std::string(60000, 'x')}).error;
         },
         Vesk_Command_Error::TRANSFER_FAILED_SIZE_TOO_BIG},
        {"end before the uploads finished",
         [&](uint64_t id) {
             std::vector<Vesk_Shelve_Response_Required_Transfer> t;
             if (!open_two_transfers(id, t, 0)) return Vesk_Command_Error::INTERNAL_ERROR;
             Vesk_Command_Response r = upload(client, id, {{{t[0].transfer_id, 60000}}, big.substr(0, 60000)});
             if (r.error != Vesk_Command_Error::NONE) return r.error;
             // Only 60000 of 140000 bytes have arrived and the second file has not started, so the
             // end cannot make a revision of it.
             return shelve_end(client, id).error;
         },
         Vesk_Command_Error::TRANSFER_FAILED_SIZE_TOO_SMALL},
        {"aborted by the client after its uploads",
         [&](uint64_t id) {
             std::vector<Vesk_Shelve_Response_Required_Transfer> t;
             if (!open_two_transfers(id, t, 0)) return Vesk_Command_Error::INTERNAL_ERROR;
             Vesk_Command_Response r = upload(client, id, {{{t[0].transfer_id, 60000}}, big.substr(0, 60000)});
             if (r.error != Vesk_Command_Error::NONE) return r.error;
             // No request fails here, so the case returns the expected value itself. What it tests
             // lies in the loop: the uploaded piece must be gone from the folder and the shelve id
             // must be unknown.
             EXPECT_EQ(shelve_abort(client, id).error, Vesk_Command_Error::NONE);
             return Vesk_Command_Error::SHELVE_NOT_FOUND;
         },
         Vesk_Command_Error::SHELVE_NOT_FOUND},
    };
    std::map<std::string, std::string> before = snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t id = next_shelve_id();
        EXPECT_EQ(c.run(id), c.expected);
        // Compared before any further request is sent, so the cleaning up must be done by the time
        // the failing request is answered.
        EXPECT_EQ(snapshot(), before) << "chunk files or records of the refused revision remain";
        // The shelve is gone, and the changelist is free for the next one.
        EXPECT_EQ(shelve_end(client, id).error, Vesk_Command_Error::SHELVE_NOT_FOUND);
        EXPECT_EQ(shelve_abort(client, id).error, Vesk_Command_Error::SHELVE_NOT_FOUND);
    }
    // Waits for an answer on the bystander's own connection first, so a notification sent earlier
    // has had the chance to arrive before the queue is called empty.
    round_trip(bystander);
    EXPECT_TRUE(take_notifications(bystander, Vesk_Notification_Type::CL_SHELVED).empty());

    Shelve_Options options;
    options.cl_id = first.cl_id;
    // two.bin is left out on purpose: it must come from revision 1, which shows that the refused
    // attempts did not harm the stored streams.
    Shelve_Result after = shelve_files(client, {{"one.bin", big, Vesk_Asset_Change_Type::MOD, 2}}, options);
    ASSERT_TRUE(after.ok()) << (int)after.error;
    // None of the refused attempts used up the number, so the next good shelve is still revision
    // 2.
    EXPECT_EQ(after.cl_revision, 2u);
    expect_stored(first.cl_id, 2, {{"one.bin", big, Vesk_Asset_Change_Type::MOD, 2}, base[1]},
                  {first.asset_ids[0], first.asset_ids[1]});
}

// Sends requests that break one rule each, and checks the error and the folder after every case.
// The same changelist serves the cases, so a request that left its shelve open would block the
// next one.
TEST_F(Server_Shelve_Test, HostileRequestsAreAnsweredWithErrorsAndOthersAreStillServed) {
    start_server();
    Test_Client hostile, fair;
    login(hostile);
    login(fair, ADMIN_EMAIL, 11);
    Shelve_Result existing = shelve_files(hostile, {{"known.txt", "known"}});
    ASSERT_TRUE(existing.ok());
    std::map<std::string, std::string> before = snapshot();
    // Kept apart from the snapshot so that the path database has a comparison of its own at the
    // end, with its own message.
    std::string asset_paths_before = read_file(project_path() + "asset_path.db");

    // Expects the begin to succeed on the same changelist in each case, which also proves that the
    // case before has let go of it. Cases refused in the renames, reverts or changes abort their
    // shelve; a refused upload ends the shelve by itself, so those cases do not.
    auto begin = [&](int64_t renames, int64_t changes, int64_t reverts) {
        uint64_t id = next_shelve_id();
        Shelve_Options options;
        options.cl_id = existing.cl_id;
        EXPECT_EQ(shelve_begin(hostile, id, options, renames, changes, reverts).error, Vesk_Command_Error::NONE);
        return id;
    };
    // Builds a change of revision 2 with a placeholder checksum. That is enough where the refusal
    // comes before the content is complete; a case that needs a finished transfer sets a true
    // checksum itself.
    auto change = [&](uint32_t asset_id, int64_t size, Vesk_Asset_Change_Type type = Vesk_Asset_Change_Type::MOD) {
        Vesk_Asset_Change c;
        c.type = type;
        c.asset_id = asset_id;
        c.revision = 2;
        c.size = size;
        c.checksum = 1;
        return c;
    };
    uint32_t known = existing.asset_ids[0];

    struct Case {
        const char *name;
        std::function<Vesk_Command_Error()> run;
        Vesk_Command_Error expected;
    };
    // A vector and not an array, because the path cases are appended to it further down.
    std::vector<Case> cases = {
        {"negative announced count",
         [&] {
             Shelve_Options o;
             return shelve_begin(hostile, next_shelve_id(), o, 0, -1, 0).error;
         },
         Vesk_Command_Error::SHELVE_CANNOT_CREATE},
        {"over-long comment",
         [&] {
             Shelve_Options o;
             o.comment = std::string(32769, 'c');
             return shelve_begin(hostile, next_shelve_id(), o, 0, 1, 0).error;
         },
         Vesk_Command_Error::SHELVE_CANNOT_CREATE},
        {"shelve id already in progress",
         [&] {
             // The second begin names no changelist, so it cannot fail because the changelist is
             // busy; the repeated shelve id is the only thing wrong with it.
             uint64_t id = begin(0, 0, 0);
             Shelve_Options o;
             Vesk_Command_Error e = shelve_begin(hostile, id, o, 0, 0, 0).error;
             shelve_abort(hostile, id);
             return e;
         },
         Vesk_Command_Error::SHELVE_CANNOT_CREATE},
        {"more paths than announced",
         [&] {
             uint64_t id = begin(1, 0, 0);
             Vesk_Command_Error e = shelve_renames(hostile, id, {"p1.txt", "p2.txt"}).error;
             shelve_abort(hostile, id);
             return e;
         },
         Vesk_Command_Error::SHELVE_CANNOT_UPDATE},
        {"more reverts than announced",
         [&] {
             uint64_t id = begin(0, 0, 1);
             // The asset itself exists, so the refusal comes from the count: one revert was
             // announced and two are sent.
             Vesk_Command_Error e = shelve_reverts(hostile, id, {known, known}).error;
             shelve_abort(hostile, id);
             return e;
         },
         Vesk_Command_Error::SHELVE_CANNOT_UPDATE},
        {"revert of an asset the branch does not have",
         [&] {
             uint64_t id = begin(0, 0, 1);
             Vesk_Command_Error e = shelve_reverts(hostile, id, {4000000000u}).error;
             shelve_abort(hostile, id);
             return e;
         },
         Vesk_Command_Error::INVALID_ASSET_ID},
        {"change of asset 0",
         [&] {
             uint64_t id = begin(0, 1, 0);
             Vesk_Command_Error e = shelve_changes(hostile, id, {change(0, 5)}).error;
             shelve_abort(hostile, id);
             return e;
         },
         Vesk_Command_Error::INVALID_ASSET_ID},
        {"change of an asset id past the last",
         [&] {
             uint64_t id = begin(0, 1, 0);
             Vesk_Command_Error e = shelve_changes(hostile, id, {change(known + 1000, 5)}).error;
             shelve_abort(hostile, id);
             return e;
         },
         Vesk_Command_Error::INVALID_ASSET_ID},
        {"negative size",
         [&] {
             uint64_t id = begin(0, 1, 0);
             Vesk_Command_Error e = shelve_changes(hostile, id, {change(known, -5)}).error;
             shelve_abort(hostile, id);
             return e;
         },
         Vesk_Command_Error::SHELVE_CANNOT_UPDATE},
        {"unknown change type",
         [&] {
             uint64_t id = begin(0, 1, 0);
             Vesk_Command_Error e = shelve_changes(hostile, id, {change(known, 5, (Vesk_Asset_Change_Type)9)}).error;
             shelve_abort(hostile, id);
             return e;
         },
         Vesk_Command_Error::SHELVE_CANNOT_UPDATE},
        {"merge of an unknown changelist",
         [&] {
             uint64_t id = begin(0, 1, 0);
             Vesk_Asset_Change c = change(known, 5);
             // The change is valid apart from its merge, which names a changelist that does not
             // exist.
             c.merges.push_back({777, Vesk_Merge_Type::FULL});
             Vesk_Command_Error e = shelve_changes(hostile, id, {c}).error;
             shelve_abort(hostile, id);
             return e;
         },
         Vesk_Command_Error::SHELVE_CANNOT_UPDATE},
        {"two changes of one asset",
         [&] {
             uint64_t id = begin(0, 2, 0);
             // The count fits the two announced changes; what is refused is that both name the
             // same asset, here with sizes 5 and 6.
             Vesk_Command_Error e = shelve_changes(hostile, id, {change(known, 5), change(known, 6)}).error;
             shelve_abort(hostile, id);
             return e;
         },
         Vesk_Command_Error::SHELVE_CANNOT_UPDATE},
        {"upload before any transfer was planned",
         [&] {
             uint64_t id = begin(0, 1, 0);
             // A change was announced but never sent, so no transfer exists yet and even a
             // plausible id such as 1 is unexpected.
             return upload(hostile, id, {{{1, 3}}, "abc"}).error;
         },
         Vesk_Command_Error::TRANSFER_UNEXPECTED_ID},
        {"pieces claim more bytes than carried",
         [&] {
             uint64_t id = begin(0, 1, 0);
             // at(0) throws if the server planned no transfer, which fails the test cleanly,
             // whereas plain indexing would read past the end of an empty list.
             auto t = shelve_changes(hostile, id, {change(known, 5)}).data.shelve.required_transfers;
             // The piece claims 5 bytes, the size of the file, but the request carries 3.
             return upload(hostile, id, {{{t.at(0).transfer_id, 5}}, "abc"}).error;
         },
         Vesk_Command_Error::TRANSFER_FAILED_SIZE_TOO_BIG},
        {"bytes no piece accounts for",
         [&] {
             uint64_t id = begin(0, 1, 0);
             auto t = shelve_changes(hostile, id, {change(known, 5)}).data.shelve.required_transfers;
             // The piece accounts for 2 of the 5 bytes carried, which leaves 3 that belong to no
             // transfer.
             return upload(hostile, id, {{{t.at(0).transfer_id, 2}}, "abcde"}).error;
         },
         Vesk_Command_Error::TRANSFER_FAILED_SIZE_TOO_SMALL},
        {"negative piece size",
         [&] {
             uint64_t id = begin(0, 1, 0);
             auto t = shelve_changes(hostile, id, {change(known, 5)}).data.shelve.required_transfers;
             // The two sizes add up to -3 + 8 = 5, exactly the bytes carried and the size of the
             // file. A check of the sum alone would let this through, so each piece size has to be
             // looked at by itself.
             return upload(hostile, id, {{{t.at(0).transfer_id, -3}, {t.at(0).transfer_id, 8}}, "abcde"}).error;
         },
         Vesk_Command_Error::TRANSFER_FAILED_SIZE_TOO_SMALL},
        {"more pieces than transfers",
         [&] {
             uint64_t id = begin(0, 1, 0);
             Vesk_Asset_Change c = change(known, 2);
             // The true checksum lets the first transfer finish with its 2 bytes. The request then
             // goes on to an id that was never planned, and that is the error expected.
             c.checksum = file_checksum("ab");
             auto t = shelve_changes(hostile, id, {c}).data.shelve.required_transfers;
             Vesk_Command_Error e =
                 upload(hostile, id, {{{t.at(0).transfer_id, 2}, {t.at(0).transfer_id + 1, 1}}, "abc"}).error;
             return e;
         },
         Vesk_Command_Error::TRANSFER_UNEXPECTED_ID},
        {"unknown shelve id at the end", [&] { return shelve_end(hostile, 0xDEADBEEF).error; },
         Vesk_Command_Error::SHELVE_NOT_FOUND},
        {"unknown shelve id for an upload", [&] { return upload(hostile, 0xDEADBEEF, {{{1, 1}}, "a"}).error; },
         Vesk_Command_Error::SHELVE_NOT_FOUND},
        {"unknown shelve id for changes", [&] { return shelve_changes(hostile, 0xDEADBEEF, {}).error; },
         Vesk_Command_Error::SHELVE_NOT_FOUND},
    };
    // Covers parent, current and empty components, an absolute path, a backslash, control
    // characters, bytes that cannot occur in UTF-8, and reserved first components, one of them in
    // mixed case. The empty path and a doubled slash at the end are refused as well.
    const char *bad_paths[] = {"../up.txt", "a/../b.txt", "a/./b.txt", "a//b.txt", "/abs.txt", "a\\b.txt",
                               "ctrl\x01.txt", "del\x7f.txt", "nl\n.txt", "bad\xff\xfe.txt", ".vesk/x", ".VESK_server/x",
                               "", "dir//"};
    // The path is captured by value because the lambda runs after this loop has ended, when the
    // loop variable is gone. The objects captured by reference live until the end of the test.
    for (const char *path : bad_paths)
        cases.push_back({"bad path",
                         [&, p = std::string(path)] {
                             // Two paths are announced and a good one goes first. The count is
                             // therefore right, and the request must be refused whole because of
                             // its second path.
                             uint64_t id = begin(2, 0, 0);
                             Vesk_Command_Error e = shelve_renames(hostile, id, {"fine.txt", p}).error;
                             shelve_abort(hostile, id);
                             return e;
                         },
                         Vesk_Command_Error::INVALID_ASSET_ID});
    cases.push_back({"over-long component",
                     [&] {
                         uint64_t id = begin(1, 0, 0);
                         // The path is a single component of 256 characters with nothing else
                         // wrong in it.
                         Vesk_Command_Error e = shelve_renames(hostile, id, {std::string(256, 'n')}).error;
                         shelve_abort(hostile, id);
                         return e;
                     },
                     Vesk_Command_Error::INVALID_ASSET_ID});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), c.expected);
        EXPECT_EQ(snapshot(), before);
    }
    // The good path fine.txt travelled with each bad path, so an unchanged database also shows
    // that the good half of a refused request was not stored.
    EXPECT_EQ(read_file(project_path() + "asset_path.db"), asset_paths_before) << "a refused path got an id";

    // The changelist is free again and both connections are served.
    Shelve_Options options;
    options.cl_id = existing.cl_id;
    // Another connection shelves into the changelist used by the cases, which works only if none
    // of them still holds it.
    Shelve_Result fine = shelve_files(fair, {{"known.txt", "changed"}}, options);
    ASSERT_TRUE(fine.ok()) << (int)fine.error;
    EXPECT_EQ(fine.cl_revision, 2u);
    EXPECT_TRUE(shelve_files(hostile, {{"more.txt", "more"}}).ok());
}

// Leaves two shelves open on one connection, one on an existing changelist and one on a new one,
// and lets the connection close. Their files must disappear, and another connection must then be
// able to shelve both changelists.
TEST_F(Server_Shelve_Test, OpenShelvesAreRolledBackWhenTheConnectionGoes) {
    start_server();
    Test_Client other;
    login(other, ADMIN_EMAIL, 5);
    Shelve_Result first, second;
    uint32_t first_cl = 0;
    {
        // The inner scope ends the client's life, which is what closes the connection; the results
        // are declared outside because they are needed afterwards.
        Test_Client leaving;
        login(leaving);
        first = shelve_files(leaving, {{"keep.bin", store_test::content_of(2000, 1)}});
        ASSERT_TRUE(first.ok());
        first_cl = first.cl_id;
        Shelve_Options open;
        open.end = false;
        open.cl_id = first_cl;
        Shelve_Result a = shelve_files(leaving, {{"keep.bin", store_test::content_of(80000, 2)}}, open);
        ASSERT_TRUE(a.ok());
        // Back to 0, so the second open shelve creates its own changelist. The two can be open
        // together because they concern different changelists.
        open.cl_id = 0;
        second = shelve_files(leaving, {{"new.bin", store_test::content_of(80000, 3)}}, open);
        ASSERT_TRUE(second.ok());
        // The path ends in changelist, revision and chunk number. The chunks already exist while
        // the shelves are open, so their absence later is proof of a rollback and not of files
        // never written.
        EXPECT_TRUE(fs::exists(project_path() + "cls/000/" + std::to_string(first_cl) + "/2/0"));
        EXPECT_TRUE(fs::exists(project_path() + "cls/000/" + std::to_string(second.cl_id) + "/1/0"));
    }  // the connection closes here with both shelves open
    // The server notices the closed connection in its own time, so the disappearance of the file
    // is polled for instead of checked once.
    ASSERT_TRUE(wait_until([&] { return !fs::exists(project_path() + "cls/000/" + std::to_string(first_cl) + "/2/0"); }, 10));
    EXPECT_FALSE(fs::exists(project_path() + "cls/000/" + std::to_string(second.cl_id) + "/1/0"));
    // Both changelists can be shelved again from another connection.
    Shelve_Options into;
    into.cl_id = first_cl;
    Shelve_Result again = shelve_files(other, {{"keep.bin", "again"}}, into);
    ASSERT_TRUE(again.ok()) << (int)again.error;
    EXPECT_EQ(again.cl_revision, 2u);
    into.cl_id = second.cl_id;
    Shelve_Result created = shelve_files(other, {{"new.bin", "created"}}, into);
    ASSERT_TRUE(created.ok()) << (int)created.error;
    // The new changelist outlives the rollback but has no revision, so its first finished shelve
    // is revision 1, while the older one goes on to 2.
    EXPECT_EQ(created.cl_revision, 1u);
}

// Kills the server when part of a second revision has been uploaded, restarts it on the same
// folder, and checks that revision 1 is intact and revision 2 can still be made.
TEST_F(Server_Shelve_Test, ServerKilledInTheMiddleOfAnUploadRestartsWithEarlierShelvesIntact) {
    // A pointer, because the restart below gives a new process object and a reference could not be
    // made to refer to it.
    Vesk_Process_Under_Test *server = &start_server();
    std::vector<Shelve_File> files = {{"a.bin", store_test::content_of(150000, 1)}, {"b.bin", store_test::content_of(900, 2)}};
    Shelve_Result first;
    {
        Test_Client client;
        login(client);
        first = shelve_files(client, files);
        ASSERT_TRUE(first.ok());
        Shelve_Options open;
        open.cl_id = first.cl_id;
        open.end = false;
        open.piece_sizes = {40000};
        uint64_t id = next_shelve_id();
        open.shelve_id = id;
        // Only the first pieces of the new content arrive before the kill.
        Shelve_Options begin_only = open;
        ASSERT_EQ(shelve_begin(client, id, begin_only, 0, 1, 0).error, Vesk_Command_Error::NONE);
        std::string changed = store_test::content_of(150000, 11);
        // The change is planned through the single steps and not shelve_files, so that the test
        // can stop after one piece: 40000 of 150000 bytes.
        auto t = shelve_changes(client, id, {change_of({"a.bin", changed, Vesk_Asset_Change_Type::MOD, 2}, first.asset_ids[0])})
                     .data.shelve.required_transfers;
        ASSERT_EQ(t.size(), 1u);
        ASSERT_EQ(upload(client, id, {{{t[0].transfer_id, 40000}}, changed.substr(0, 40000)}).error, Vesk_Command_Error::NONE);
        // The kill comes while the client is still connected, so the rollback that follows a
        // closed connection has no chance to run and the partial upload may stay on disk.
        server->kill_now();
    }
    server = &start_server();
    ASSERT_TRUE(server->running()) << server->output();
    EXPECT_EQ(server->output().find("Failed to load"), std::string::npos) << server->output();
    expect_stored(first.cl_id, 1, files, first.asset_ids);

    // The changelist takes a second revision; leftovers of the killed one do not get into it.
    Test_Client client;
    login(client);
    Shelve_Options options;
    options.cl_id = first.cl_id;
    // Only a.bin is sent, with its content from revision 1. b.bin has to be carried over, so both
    // streams must still be readable after the kill.
    std::vector<Shelve_File> unchanged = {files[0]};
    Shelve_Result second = shelve_files(client, unchanged, options);
    ASSERT_TRUE(second.ok()) << (int)second.error;
    // This is the same revision number the killed upload was working on, so the new shelve writes
    // where leftovers may lie.
    EXPECT_EQ(second.cl_revision, 2u);
    EXPECT_TRUE(second.transfers.empty()) << "unchanged content is copied, not uploaded";
    expect_stored(first.cl_id, 2, files, first.asset_ids);
}

// Sends one frame that passes the hash check but whose inner count is false. The connection it
// came on must be closed and its shelve rolled back, while a second client goes on as before.
TEST_F(Server_Shelve_Test, UploadFrameWhoseCountLiesAboutItsDataClosesOnlyThatConnection) {
    start_server();
    Test_Client hostile, fair;
    login(hostile);
    login(fair, ADMIN_EMAIL, 12);
    Shelve_Result first = shelve_files(hostile, {{"lie.bin", store_test::content_of(3000, 1)}});
    ASSERT_TRUE(first.ok());
    Shelve_Options open;
    open.cl_id = first.cl_id;
    open.end = false;
    open.piece_sizes = {1000};
    std::string changed = store_test::content_of(3000, 2);
    // The shelve is left open with its content uploaded, so there is a chunk on disk whose removal
    // can be watched for.
    Shelve_Result started = shelve_files(hostile, {{"lie.bin", changed, Vesk_Asset_Change_Type::MOD, 2}}, open);
    ASSERT_TRUE(started.ok());
    std::string chunk = project_path() + "cls/000/" + std::to_string(first.cl_id) + "/2/0";
    ASSERT_TRUE(fs::exists(chunk)) << "the uploads began";

    // A well-formed UPLOAD_ASSET whose piece count then claims far more pieces than the frame holds,
    // with the frame's hash made to match again.
    Vesk_Network_Message message;
    message.type = Vesk_Network_Message_Type::REQUEST;
    message.request.id = 999;
    message.request.type = Vesk_Command_Type::UPLOAD_ASSET;
    message.request.auth_token = hostile.token;
    // The shelve id is filled with a recognisable value, so that its place in the serialized frame
    // can be found by searching, without repeating the message layout here.
    const uint64_t marker = 0x1122334455667788ull;
    message.request.data.upload_asset.shelve_id = marker;
    // One piece of 3 bytes with 3 bytes of data: the message is consistent at first, so the count
    // patched in below is its only fault.
    message.request.data.upload_asset.upload_transfers = {{1, 3}};
    message.request.data.upload_asset.bytes = {'a', 'b', 'c'};
    // The serializer writes into a buffer of the largest size and reports how much it used; the
    // frame is then cut to that length, so that the hash and the write cover no unused bytes.
    std::vector<uint8_t> frame(VESK_NETWORK_MESSAGE_MAX_SIZE);
    int64_t size = 0;
    ASSERT_TRUE(vesk_network_message_serialize(message, frame, size));
    frame.resize((size_t)size);
    // Looks for the marker's bytes as they lie in memory, which works because the frame stores the
    // number in the same byte order.
    auto at = std::search(frame.begin(), frame.end(), (const uint8_t *)&marker, (const uint8_t *)&marker + 8);
    ASSERT_NE(at, frame.end());
    const int64_t lying_count = 1000000000000ll;
    // The piece count is the 8 byte number that directly follows the shelve id, so it is
    // overwritten 8 bytes after the marker's start.
    std::memcpy(&*(at + 8), &lying_count, 8);
    // The hash covers what follows the header, so it has to be computed after the count was
    // changed. It is written back into the header at byte 5; with the old hash the frame would be
    // refused before its count was read.
    uint64_t hash = XXH64(frame.data() + VESK_NETWORK_MESSAGE_HEADER_SIZE, frame.size() - VESK_NETWORK_MESSAGE_HEADER_SIZE, 0);
    std::memcpy(frame.data() + 5, &hash, 8);
    // Written straight to the TLS connection, because the client's own sending would serialize a
    // proper message again.
    ASSERT_EQ(mbedtls_ssl_write(&hostile.connection->socket.ssl, frame.data(), frame.size()), (int)frame.size());
    EXPECT_TRUE(hostile.closed_within(10));

    // Its open shelve was rolled back; the others are served and may shelve that changelist.
    EXPECT_TRUE(wait_until([&] { return !fs::exists(chunk); }, 10));
    Shelve_Options again;
    again.cl_id = first.cl_id;
    Shelve_Result fine = shelve_files(fair, {{"lie.bin", changed, Vesk_Asset_Change_Type::MOD, 2}}, again);
    ASSERT_TRUE(fine.ok()) << (int)fine.error;
    // The rolled back attempt used no revision number, so the fair client gets 2.
    EXPECT_EQ(fine.cl_revision, 2u);
}

// A changelist whose latest revision cannot be read: a new revision could not keep the files the
// client does not send again, so the begin is refused and nothing changes; once the revision reads
// again, the next shelve keeps them.
TEST_F(Server_Shelve_Test, BeginOnALatestRevisionThatCannotBeReadIsRefused) {
    // The pointer again allows a restart. The server is stopped before the revision file is
    // damaged, so the new process meets the damage when it reads the folder.
    Vesk_Process_Under_Test *server = &start_server();
    std::vector<Shelve_File> files = {{"a.bin", store_test::content_of(20000, 1)}, {"b.bin", store_test::content_of(900, 2)}};
    Shelve_Result first;
    {
        Test_Client client;
        login(client);
        first = shelve_files(client, files);
        ASSERT_TRUE(first.ok());
    }
    server->kill_now();
    const std::string revision_file = read_stored_shelf(folder, GAME_PROJECT, first.cl_id, 1).revision_folder + "cl_revision";
    const std::string good = read_file(revision_file);
    // Keeping the first half gives a file that exists but ends too early, which is a different
    // case from a missing one.
    write_file(revision_file, good.substr(0, good.size() / 2));
    server = &start_server();
    // Taken with the damaged file in place, so the comparison shows that the refused begins
    // neither repaired nor removed it.
    const std::map<std::string, std::string> before = snapshot();

    Test_Client client;
    login(client);
    Shelve_Options options;
    options.cl_id = first.cl_id;
    for (int attempt = 0; attempt < 2; attempt++) {  // the refusal holds nothing: the second one is the same
        SCOPED_TRACE(attempt);
        EXPECT_EQ(shelve_begin(client, next_shelve_id(), options, 0, 1, 0).error,
                  Vesk_Command_Error::CHANGELIST_MISSING_REVISION);
    }
    EXPECT_EQ(snapshot(), before);
    // The log line is waited for, since the server's output may reach the test later than its
    // answer.
    EXPECT_TRUE(wait_until([&] { return server->output().find("couldn't be loaded") != std::string::npos; }, 10));

    // The file is put back while the server runs, with no restart. The next begin must therefore
    // read the revision from disk again and not remember the failure.
    write_file(revision_file, good);
    std::vector<Shelve_File> changed = {{"a.bin", store_test::content_of(20000, 11), Vesk_Asset_Change_Type::MOD, 2}};
    Shelve_Result second = shelve_files(client, changed, options);
    ASSERT_TRUE(second.ok()) << (int)second.error;
    EXPECT_EQ(second.cl_revision, 2u);
    // b.bin was not sent, so its presence in revision 2 shows that the restored revision was read
    // and its files carried over.
    expect_stored(first.cl_id, 2, {changed[0], files[1]}, {first.asset_ids[0], first.asset_ids[1]});
}
