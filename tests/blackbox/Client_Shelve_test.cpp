// Shelve, upload and commit through the real client code against the real `vesk server` on a
// prepared folder: files of edge sizes, random and compressible, nested, with blanks and non-ASCII
// names, stored byte-identical and passing the server's integrity check; a re-shelve that uploads
// only what changed; files that grow or shrink during their upload; commits sent at once or after
// a shelve, and commits refused, which leave workspace and server as they were; the post-shelve
// revert that keeps a file edited since the shelve started.
#include <sys/stat.h>

#include "Client_Shelve_Helpers.h"
#include "Test_Time.h"

using namespace client_test;

namespace {

class Client_Shelve_Test : public Shelve_Server_Fixture {
  protected:
    Log_Capture log;

    void SetUp() override {
        Shelve_Server_Fixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        start_server();
    }

    void open(Test_Session &session, const std::string &name, const std::string &email = ADMIN_EMAIL) {
        ASSERT_TRUE(session.open(root + "/" + name + "/", folder, email));
        ASSERT_TRUE(session.log_in(port, email));
    }

    // Shelves a workspace changelist whole and waits for the end.
    void shelve(Test_Session &session, int64_t ws_cl_id, const Vesk_Post_Shelve_Options *options = nullptr) {
        Vesk_Workspace_Changelist *ws_cl = session.ws_cl(ws_cl_id);
        ASSERT_NE(ws_cl, nullptr);
        std::vector<Vesk_Workspace_File *> files = ws_cl->files;
        vesk_client_shelve(session.client, ws_cl, files, {}, options);
        ASSERT_EQ(session.client->state, Vesk_Client_State::SHELVING) << log.all();
        ASSERT_TRUE(session.settle()) << log.all();
        ASSERT_EQ(session.client->state, Vesk_Client_State::IDLE);
    }

    // The server's own integrity check of every committed changelist of the project passes.
    void expect_integrity_passes() {
        Test_Client admin;
        login(admin);
        Vesk_Command_Request request;
        request.type = Vesk_Command_Type::CHECK_INTEGRITY;
        request.data.check_integrity = {GAME_PROJECT, 1, 1000};
        ASSERT_TRUE(admin.send(request));
        int64_t checked = 0;
        for (;;) {
            Vesk_Command_Response r;
            ASSERT_TRUE(admin.receive(r, 120));
            ASSERT_EQ(r.error, Vesk_Command_Error::NONE);
            for (const auto &cl : r.data.check_integrity.cls_checked) {
                EXPECT_NE(cl.integrity, Vesk_Changelist_Integrity::FAILED) << "cl " << cl.cl_id;
                checked++;
            }
            if (r.data.check_integrity.finished) break;
        }
        EXPECT_GT(checked, 0);
    }
};

std::string compressible(size_t size) {
    std::string bytes;
    while (bytes.size() < size) bytes += "level geometry chunk, repeated for the compressor; ";
    bytes.resize(size);
    return bytes;
}

std::vector<std::pair<std::string, std::string>> mixed_files() {
    return {
        {"empty.bin", ""},
        {"one.bin", store_test::content_of(1, 1)},
        {"Art/Edge 65535.bin", store_test::content_of(65535, 2)},
        {"Art/Edge 65536.bin", store_test::content_of(65536, 3)},
        {"Art/Edge 65537.bin", store_test::content_of(65537, 4)},
        {"Art/Textures/Große Wand é.png", store_test::content_of(3 * 1024 * 1024 + 7, 5)},
        {"Levels/Deep/Deeper/level one.map", compressible(2 * 1024 * 1024 + 3)},
        {"Levels/Deep/日本語 ファイル.txt", compressible(5000)},
    };
}

}  // namespace

TEST_F(Client_Shelve_Test, ShelveStoresEveryFileByteIdenticalAndAReshelveUploadsOnlyWhatChanged) {
    Test_Session session;
    open(session, "ws");
    auto files = mixed_files();
    int64_t ws_cl_id = session.change(files);
    vesk_ws_cl_set_comment(session.ws_cl(ws_cl_id), "first shelve");
    shelve(session, ws_cl_id);
    EXPECT_TRUE(session.errors.empty()) << log.all();

    Vesk_Workspace_Changelist *ws_cl = session.ws_cl(ws_cl_id);
    ASSERT_NE(ws_cl, nullptr);
    EXPECT_NE(ws_cl->shelf_id.cl_id, 0u);
    EXPECT_EQ(ws_cl->shelf_id.cl_revision, 1u);
    EXPECT_EQ(ws_cl->state, Vesk_Workspace_Changelist_State::NONE);
    EXPECT_TRUE(log.has("Finished shelving")) << log.all();
    int64_t total = 0;
    for (const auto &[relative_path, bytes] : files) total += (int64_t)bytes.size();
    EXPECT_EQ(session.upload_bytes, total);

    // Every file and each of its new folders got an id; the stored content is the file's.
    Stored_Shelf shelf = read_stored_shelf(folder, GAME_PROJECT, ws_cl->shelf_id.cl_id, 1);
    ASSERT_TRUE(shelf.has_revision);
    EXPECT_EQ(shelf.revision.comment, "first shelve");
    for (const auto &[relative_path, bytes] : files) {
        SCOPED_TRACE(relative_path);
        Vesk_Workspace_File *node = session.file(relative_path);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->state, Vesk_Workspace_File_State::IDLE);
        ASSERT_NE(node->db_fs_data.asset_id, 0u);
        EXPECT_EQ(vesk_project_get_relative_path(session.project(), node->db_fs_data.asset_id),
                  utf8_to_lower_unique(relative_path, std::allocator<char>()));
        const Vesk_Asset_Change *change = find_change(shelf.revision, node->db_fs_data.asset_id);
        ASSERT_NE(change, nullptr);
        EXPECT_EQ(change->size, (int64_t)bytes.size());
        if (bytes.empty()) continue;
        std::string stored;
        ASSERT_TRUE(read_stored_content(shelf, node->db_fs_data.asset_id, stored));
        EXPECT_TRUE(stored == bytes);
    }
    for (const char *folder_path : {"Art/", "Art/Textures/", "Levels/", "Levels/Deep/", "Levels/Deep/Deeper/"}) {
        Vesk_Workspace_File *node = session.file(folder_path);
        ASSERT_NE(node, nullptr) << folder_path;
        EXPECT_NE(node->db_fs_data.asset_id, 0u) << folder_path;
        EXPECT_EQ(node->transient_data.ws_cl_id, ws_cl_id) << folder_path;
    }

    // Again with one file edited: only its bytes travel.
    std::string edited = store_test::content_of(70000, 99);
    session.change({{"Art/Edge 65536.bin", edited}}, ws_cl_id);
    int64_t before = session.upload_bytes;
    shelve(session, ws_cl_id);
    EXPECT_EQ(session.upload_bytes - before, (int64_t)edited.size());
    EXPECT_EQ(session.ws_cl(ws_cl_id)->shelf_id.cl_revision, 2u);
    Stored_Shelf second = read_stored_shelf(folder, GAME_PROJECT, ws_cl->shelf_id.cl_id, 2);
    std::string stored;
    ASSERT_TRUE(read_stored_content(second, session.file("Art/Edge 65536.bin")->db_fs_data.asset_id, stored));
    EXPECT_TRUE(stored == edited);
    ASSERT_TRUE(read_stored_content(second, session.file("Art/Textures/Große Wand é.png")->db_fs_data.asset_id, stored));
    EXPECT_TRUE(stored == files[5].second);

    // Nothing changed: no content travels; the new revision keeps the stored streams.
    before = session.upload_bytes;
    shelve(session, ws_cl_id);
    EXPECT_EQ(session.upload_bytes, before);
    EXPECT_EQ(session.ws_cl(ws_cl_id)->shelf_id.cl_revision, 3u);
    Stored_Shelf third = read_stored_shelf(folder, GAME_PROJECT, ws_cl->shelf_id.cl_id, 3);
    ASSERT_TRUE(read_stored_content(third, session.file("Art/Edge 65536.bin")->db_fs_data.asset_id, stored));
    EXPECT_TRUE(stored == edited);
}

TEST_F(Client_Shelve_Test, AFileThatGrowsOrShrinksDuringItsUploadAbortsTheShelveCleanly) {
    struct Case {
        const char *name;
        int64_t new_size;
        const char *message;
    };
    const Case cases[] = {
        {"grows", 4 * 1024 * 1024 + 10, "was changed since shelving started, read more bytes than expected"},
        {"shrinks", 100000, "was changed since shelving started, expected to read"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Test_Session session;
        open(session, "ws" + std::to_string(n++));
        std::string original = store_test::content_of(4 * 1024 * 1024, 7);
        int64_t ws_cl_id = session.change({{"big.bin", original}, {"small.txt", "small"}});
        std::vector<Vesk_Workspace_File *> ws_files = session.ws_cl(ws_cl_id)->files;
        vesk_client_shelve(session.client, session.ws_cl(ws_cl_id), ws_files, {}, nullptr);
        ASSERT_TRUE(session.run_until([&] {
            return !session.client->shelves_in_progress.empty() &&
                   session.client->shelves_in_progress[0].state == Vesk_Changelist_Shelve_State::UPLOADING;
        }));
        uint32_t cl_id = session.client->shelves_in_progress[0].cl_id;
        // The user saves the file while it is being read.
        std::string changed = store_test::content_of((size_t)c.new_size, 8);
        write_file(session.full("big.bin"), changed);

        ASSERT_TRUE(session.settle()) << log.all();
        EXPECT_TRUE(log.has(c.message)) << log.all();
        EXPECT_TRUE(log.has("aborted")) << log.all();
        EXPECT_EQ(session.client->state, Vesk_Client_State::IDLE);
        EXPECT_EQ(session.ws_cl(ws_cl_id)->state, Vesk_Workspace_Changelist_State::NONE);
        EXPECT_EQ(session.ws_cl(ws_cl_id)->shelf_id.cl_revision, 0u);
        for (Vesk_Workspace_File *ws_file : session.ws_cl(ws_cl_id)->files)
            EXPECT_EQ(ws_file->state, Vesk_Workspace_File_State::IDLE) << ws_file->relative_path;
        // Nothing half-stored: the server holds no revision of the changelist.
        Stored_Shelf shelf = read_stored_shelf(folder, GAME_PROJECT, cl_id, 1);
        EXPECT_FALSE(shelf.has_revision);

        // Once the change is seen, the next shelve stores the new content.
        session.track("big.bin", Vesk_Workspace_File_Status::ADD);
        shelve(session, ws_cl_id);
        Stored_Shelf stored_shelf = read_stored_shelf(folder, GAME_PROJECT, session.ws_cl(ws_cl_id)->shelf_id.cl_id, 1);
        std::string stored;
        ASSERT_TRUE(read_stored_content(stored_shelf, session.file("big.bin")->db_fs_data.asset_id, stored)) << log.all();
        EXPECT_TRUE(stored == changed);
    }
}

TEST_F(Client_Shelve_Test, CommitShelvesFirstOrSendsAtOnceAndASecondClientReadsEveryFile) {
    Test_Session session;
    open(session, "ws");
    auto files = mixed_files();
    int64_t ws_cl_id = session.change(files);
    vesk_ws_cl_set_comment(session.ws_cl(ws_cl_id), "commit me");

    // Never shelved: the commit shelves first with the option to commit afterwards.
    vesk_client_commit(session.client, session.ws_cl(ws_cl_id), false, 0, nullptr);
    ASSERT_EQ(session.client->state, Vesk_Client_State::SHELVING);
    ASSERT_EQ(session.client->shelves_in_progress.size(), 1u);
    Vesk_Post_Shelve_Options options = session.client->shelves_in_progress[0].post_shelve_options;
    EXPECT_TRUE(options.commit);

    // The shelve's end asks for the sync of the new revision; the sync applies the options: the
    // shelf matches, COMMIT goes at once.
    ASSERT_TRUE(session.run_until([&] {
        Vesk_Workspace_Changelist *ws_cl = session.ws_cl(ws_cl_id);
        return ws_cl && ws_cl->state == Vesk_Workspace_Changelist_State::COMMITTING;
    })) << log.all();
    size_t answered = session.sent.size();
    EXPECT_EQ(session.sent.back(), Vesk_Command_Type::SHELVE_SYNC);
    ASSERT_TRUE(session.settle()) << log.all();
    // COMMIT, then the project sync its answer asks for.
    ASSERT_EQ(session.sent.size(), answered + 2);
    EXPECT_EQ(session.sent[answered], Vesk_Command_Type::COMMIT);
    EXPECT_EQ(session.sent.back(), Vesk_Command_Type::PROJECT_SYNC);
    EXPECT_TRUE(session.errors.empty()) << log.all();
    EXPECT_TRUE(log.has("Committed changelist")) << log.all();
    EXPECT_EQ(vesk_workspace_get_changelist(session.ws(), ws_cl_id), nullptr);
    // The project sync after the commit found nobody else's commit in between: the workspace is
    // on its own commit.
    uint32_t committed = session.project()->cl_db.head_cl_id;
    ASSERT_NE(committed, 0u);
    EXPECT_TRUE(session.ws()->committed_cl_ids.empty());
    EXPECT_EQ(session.ws()->current_cl_id, committed);
    for (const auto &[relative_path, bytes] : files) {
        Vesk_Workspace_File *node = session.file(relative_path);
        EXPECT_EQ(node->transient_data.status, Vesk_Workspace_File_Status::NONE) << relative_path;
        EXPECT_EQ(node->transient_data.ws_cl_id, 0) << relative_path;
        EXPECT_EQ(node->state, Vesk_Workspace_File_State::IDLE) << relative_path;
    }
    // The workspace's record on disk holds the commit.
    EXPECT_NE(read_file(session.path + ".vesk/workspace.cfg").find("current_cl_id = " + std::to_string(committed) + "\n"),
              std::string::npos);

    // A second client reads every file of the committed changelist byte for byte.
    Stored_Shelf shelf = read_stored_shelf(folder, GAME_PROJECT, committed, 1);
    ASSERT_TRUE(shelf.has_cl);
    EXPECT_EQ(shelf.cl.state, Vesk_Changelist_State::COMMITTED);
    for (const auto &[relative_path, bytes] : files) {
        if (bytes.empty()) continue;
        std::string stored;
        ASSERT_TRUE(read_stored_content(shelf, session.file(relative_path)->db_fs_data.asset_id, stored)) << relative_path;
        EXPECT_TRUE(stored == bytes) << relative_path;
    }
    expect_integrity_passes();
}

TEST_F(Client_Shelve_Test, ACommitOfAChangedShelfShelvesAgainAndARefusedCommitLeavesEverythingAsItWas) {
    Test_Session session;
    open(session, "ws");

    // Each changelist is shelved, changed, then committed: the commit shelves again first, and
    // the sync of the new revision sends the commit.
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> files;
        std::function<void(int64_t)> edit;
    };
    const Case cases[] = {
        {"comment edited", {{"one/a.txt", "alpha"}, {"one/b.txt", "beta"}},
         [&](int64_t id) { vesk_ws_cl_set_comment(session.ws_cl(id), "a new comment"); }},
        {"content edited", {{"two/a.txt", "alpha"}, {"two/b.txt", "beta"}},
         [&](int64_t id) { session.change({{"two/b.txt", "beta, edited"}}, id); }},
        {"file added", {{"three/a.txt", "alpha"}, {"three/b.txt", "beta"}},
         [&](int64_t id) { session.change({{"three/c.txt", "gamma"}}, id); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int64_t id = session.change(c.files);
        shelve(session, id);
        uint32_t cl_id = session.ws_cl(id)->shelf_id.cl_id;
        uint32_t revision = session.ws_cl(id)->shelf_id.cl_revision;
        uint32_t current = session.ws()->current_cl_id;
        c.edit(id);
        vesk_client_commit(session.client, session.ws_cl(id), false, 0, nullptr);
        ASSERT_EQ(session.client->state, Vesk_Client_State::SHELVING) << "shelves again first";
        ASSERT_TRUE(session.settle()) << log.all();
        EXPECT_TRUE(read_stored_shelf(folder, GAME_PROJECT, cl_id, revision + 1).has_revision);
        EXPECT_FALSE(read_stored_shelf(folder, GAME_PROJECT, cl_id, revision + 2).has_revision) << "shelved once more";
        EXPECT_EQ(session.ws_cl(id), nullptr) << log.all();
        // The commit is the workspace's new changelist.
        EXPECT_TRUE(session.ws()->committed_cl_ids.empty());
        EXPECT_NE(session.ws()->current_cl_id, current);
        EXPECT_EQ(session.ws()->current_cl_id, session.project()->cl_db.head_cl_id);
    }
    uint32_t current = session.ws()->current_cl_id;
    EXPECT_TRUE(session.errors.empty()) << log.all();

    int64_t ws_cl_id = session.change({{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", "gamma"}});
    shelve(session, ws_cl_id);

    // The server refuses the commit (the replica claims a revision the server does not have):
    // nothing is committed and the changelist can be shelved and committed later.
    std::map<std::string, std::string> before = snapshot();
    Vesk_Workspace_Changelist *ws_cl = session.ws_cl(ws_cl_id);
    Vesk_Shelf_Id shelf_id = ws_cl->shelf_id;
    ws_cl->shelf_id.cl_revision = 77;
    vesk_client_commit(session.client, ws_cl, false, 0, nullptr);
    ASSERT_TRUE(session.settle()) << log.all();
    ASSERT_EQ(session.errors.size(), 1u) << log.all();
    EXPECT_TRUE(log.has("Cancelled commit of changelist")) << log.all();
    ws_cl = session.ws_cl(ws_cl_id);
    ASSERT_NE(ws_cl, nullptr);
    EXPECT_EQ(ws_cl->state, Vesk_Workspace_Changelist_State::NONE);
    EXPECT_EQ(ws_cl->files.size(), 3u);
    for (Vesk_Workspace_File *ws_file : ws_cl->files) EXPECT_EQ(ws_file->state, Vesk_Workspace_File_State::IDLE);
    EXPECT_TRUE(session.ws()->committed_cl_ids.empty());
    EXPECT_EQ(session.ws()->current_cl_id, current);
    EXPECT_TRUE(snapshot() == before) << "the server's project folder is untouched";
    ws_cl->shelf_id = shelf_id;

    // A newer revision of a file on the branch than the workspace holds: refused before anything
    // is sent.
    Vesk_Asset asset;
    asset.id = session.file("a.txt")->db_fs_data.asset_id;
    asset.names.push_back({1, "a.txt"});
    asset.revisions.push_back({1000, 1, 5, 1, {}});
    ASSERT_NE(vesk_asset_db_add(session.branch(), asset), nullptr);
    size_t answered = session.sent.size();
    vesk_client_commit(session.client, session.ws_cl(ws_cl_id), false, 0, nullptr);
    EXPECT_TRUE(log.has("a.txt has a newer version on the branch, and the workspace needs to update to the latest "
                        "changelist before it can commit. Get the latest changelist (vesk get -cl latest), resolve any "
                        "conflict it reports, then commit again. [COMMIT_NEEDS_TO_GET_LATEST]"))
        << log.all();
    EXPECT_EQ(session.client->connection->requests.count, 0);
    EXPECT_EQ(session.ws_cl(ws_cl_id)->state, Vesk_Workspace_Changelist_State::NONE);
    ASSERT_TRUE(session.settle());
    EXPECT_EQ(session.sent.size(), answered);
}

// A file that a tool rewrites every time the shelve has stored it never matches the shelf: the
// commit shelves a few times, then fails naming the changelist and what does not match, and the
// server keeps no more revisions of it.
TEST_F(Client_Shelve_Test, ACommitWhoseShelfNeverSettlesGivesUpAfterAFewShelves) {
    Test_Session session;
    open(session, "ws");
    int64_t ws_cl_id = session.change({{"level.map", "version 0"}, {"notes.txt", "notes"}});
    int64_t shelves_seen = 0;
    vesk_client_commit(session.client, session.ws_cl(ws_cl_id), false, 0, nullptr);
    bool ended = session.run_until([&] {
        int64_t shelves = log.count_containing("Finished shelving");
        if (shelves > shelves_seen) {
            // The tool writes the level again, and the watcher records it, before the sync of the
            // new revision lets the commit decide.
            shelves_seen = shelves;
            session.change({{"level.map", "version " + std::to_string(shelves)}}, ws_cl_id, Vesk_Workspace_File_Status::ADD);
        }
        return log.has("Cannot commit") || log.has("Committed changelist");
    });
    ASSERT_TRUE(ended) << log.all();
    ASSERT_TRUE(session.settle()) << log.all();
    EXPECT_EQ(shelves_seen, (int64_t)VESK_COMMIT_ROUND_LIMIT);
    EXPECT_TRUE(log.has("Cannot commit workspace changelist " + std::to_string(ws_cl_id) + ": after 3 shelves its shelf (changelist"))
        << log.all();
    EXPECT_TRUE(log.has("the shelf does not hold what level.map holds now")) << log.all();
    uint32_t cl_id = session.ws_cl(ws_cl_id)->shelf_id.cl_id;
    EXPECT_TRUE(read_stored_shelf(folder, GAME_PROJECT, cl_id, VESK_COMMIT_ROUND_LIMIT).has_revision);
    EXPECT_FALSE(read_stored_shelf(folder, GAME_PROJECT, cl_id, VESK_COMMIT_ROUND_LIMIT + 1).has_revision);
    EXPECT_EQ(session.project()->cl_db.head_cl_id, 0u) << "nothing was committed";
}

// A changelist that lost its files (reverted) has nothing to commit: the commit says so and fails.
// Only a changelist that serves nothing any more is removed: no file, no comment, no shelf, and
// not the default one. One with a comment keeps the user's words, one with a shelf the work on it.
TEST_F(Client_Shelve_Test, ACommitOfAnEmptiedChangelistSaysSoAndRemovesItOnlyWhenItHoldsNothing) {
    struct Case {
        const char *what;
        bool is_default = false;
        const char *comment = "";
        bool shelved = false;
        bool removed = false;
    };
    const Case cases[] = {
        {"no comment, no shelf", false, "", false, true},
        {"a comment", false, "keep these words", false, false},
        {"a shelf", false, "", true, false},
        {"a shelf and a comment", false, "shelved words", true, false},
        {"the default changelist", true, "", false, false},
    };
    Test_Session session;
    open(session, "ws");
    int64_t default_id = session.change({{"default.txt", "the default"}});
    session.ws()->default_ws_cl_id = default_id;
    std::vector<int64_t> ids;
    for (const Case &c : cases) {
        if (c.is_default) {
            ids.push_back(default_id);
            continue;
        }
        int64_t id = session.change({{std::string(c.what) + ".txt", c.what}});
        ASSERT_NE(id, default_id);
        if (c.shelved) shelve(session, id);
        vesk_ws_cl_set_comment(session.ws_cl(id), c.comment);
        ids.push_back(id);
    }
    for (int64_t id : ids) {
        Vesk_Workspace_Changelist *ws_cl = session.ws_cl(id);
        for (Vesk_Workspace_File *ws_file : std::vector<Vesk_Workspace_File *>(ws_cl->files))
            vesk_workspace_remove_file_from_changelist(session.ws(), ws_file);
        ASSERT_TRUE(session.ws_cl(id)->files.empty());
    }
    for (size_t i = 0; i < ids.size(); i++) {
        SCOPED_TRACE(cases[i].what);
        log.clear();
        vesk_client_commit(session.client, session.ws_cl(ids[i]), false, 0, nullptr);
        EXPECT_TRUE(log.has("Nothing to commit in workspace changelist " + std::to_string(ids[i]) + ": it holds no changed files"))
            << log.all();
        ASSERT_TRUE(session.settle()) << log.all();
        Vesk_Workspace_Changelist *ws_cl = session.ws_cl(ids[i]);
        EXPECT_EQ(ws_cl == nullptr, cases[i].removed);
        if (!ws_cl) continue;
        EXPECT_EQ(ws_cl->comment, cases[i].comment);
        EXPECT_EQ(ws_cl->shelf_id.cl_id != 0, cases[i].shelved);
    }
    EXPECT_EQ(session.project()->cl_db.head_cl_id, 0u) << "nothing was committed";
}

TEST_F(Client_Shelve_Test, PostShelveRevertKeepsAFileEditedSinceTheShelveStarted) {
    Test_Session session;
    open(session, "ws");
    int64_t ws_cl_id = session.change({{"kept.txt", "shelved text"}, {"same.txt", "unchanged"}});
    Vesk_Post_Shelve_Options options;
    options.revert = true;
    std::vector<Vesk_Workspace_File *> files = session.ws_cl(ws_cl_id)->files;
    vesk_client_shelve(session.client, session.ws_cl(ws_cl_id), files, {}, &options);
    // The shelve ended and asked for the sync of its revision, which applies the options.
    ASSERT_TRUE(session.run_until([&] { return session.client->shelves_in_progress.empty(); })) << log.all();
    // Edited after the shelve read it, before any reconcile saw it.
    write_file(session.full("kept.txt"), "edited after the shelve");
    ASSERT_TRUE(session.settle()) << log.all();
    EXPECT_TRUE(log.has("kept.txt was changed since it was shelved, not reverting it")) << log.all();
    EXPECT_FALSE(log.has("same.txt was changed")) << log.all();
    EXPECT_EQ(read_file(session.full("kept.txt")), "edited after the shelve");
}

TEST_F(Client_Shelve_Test, ShelveRefusalsLeaveEverythingUnchanged) {
    Test_Session session;
    open(session, "ws");
    int64_t ws_cl_id = session.change({{"a.txt", "alpha"}});
    Vesk_Workspace_Changelist *ws_cl = session.ws_cl(ws_cl_id);
    std::vector<Vesk_Workspace_File *> files = ws_cl->files;

    vesk_client_shelve(session.client, ws_cl, files, {}, nullptr);
    ASSERT_EQ(session.client->state, Vesk_Client_State::SHELVING);
    vesk_client_shelve(session.client, ws_cl, files, {}, nullptr);
    EXPECT_TRUE(log.has("Client busy SHELVING, ignoring")) << log.all();
    EXPECT_EQ(session.client->shelves_in_progress.size(), 1u);
    ASSERT_TRUE(session.settle());

    files[0]->state = Vesk_Workspace_File_State::COMPUTING_CHECKSUM;
    vesk_client_shelve(session.client, ws_cl, files, {}, nullptr);
    EXPECT_TRUE(log.has("Cannot Shelve, a.txt is not in an idle state (COMPUTING_CHECKSUM)")) << log.all();
    files[0]->state = Vesk_Workspace_File_State::IDLE;
    EXPECT_EQ(session.client->state, Vesk_Client_State::IDLE);

    vesk_client_shelve_abort(session.client, 4242, false);
    EXPECT_TRUE(log.has("Cannot abort shelve in progress with id 4242, ignoring shelve abort")) << log.all();

    vesk_connection_disconnect(*session.client->connection);
    vesk_client_shelve(session.client, ws_cl, files, {}, nullptr);
    EXPECT_TRUE(log.has("Not connected to Server, ignoring")) << log.all();
    EXPECT_TRUE(session.client->shelves_in_progress.empty());
}

// ---- Locks -------------------------------------------------------------------------------------------

namespace {

// Commits files from `session` and gives `others` the same tracked files at the committed ids.
uint32_t commit_files(Test_Session &session, const std::vector<std::pair<std::string, std::string>> &files,
                      std::vector<Test_Session *> others, Log_Capture &log) {
    int64_t ws_cl_id = session.change(files);
    // Shelved first, then committed once the sync of the shelf applies the option to commit.
    vesk_client_commit(session.client, session.ws_cl(ws_cl_id), false, 0, nullptr);
    EXPECT_TRUE(session.settle()) << log.all();
    // The sync after the commit moves the workspace onto it.
    EXPECT_TRUE(session.ws()->committed_cl_ids.empty()) << log.all();
    EXPECT_EQ(session.ws()->current_cl_id, session.project()->cl_db.head_cl_id);
    for (Test_Session *other : others) {
        EXPECT_TRUE(other->sync_asset_paths());
        for (const auto &[relative_path, bytes] : files) {
            other->write(relative_path, bytes);
            Vesk_Workspace_File *node = other->track(relative_path, Vesk_Workspace_File_Status::NONE);
            node->db_fs_data.asset_id = session.file(relative_path)->db_fs_data.asset_id;
        }
    }
    return session.ws()->current_cl_id;
}

uint8_t flags_of(Test_Session &session, const std::string &relative_path) {
    return session.file(relative_path)->transient_data.lock_flags;
}

}  // namespace

TEST_F(Client_Shelve_Test, LocksBetweenThreeClientsFollowRequestsAsksGivesAndForce) {
    Test_Session a, b, c;
    open(a, "a", NORMAL_EMAIL);
    open(b, "b", OTHER_EMAIL);
    open(c, "c", MANAGER_EMAIL);
    std::vector<Test_Session *> all = {&a, &b, &c};
    auto settle_all = [&] {
        // Each one's answers, then a round on every session for the notifications they caused.
        for (int round = 0; round < 2; round++)
            for (Test_Session *s : all) ASSERT_TRUE(s->settle()) << log.all();
    };
    auto run_all_until = [&](const std::function<bool()> &done) {
        auto deadline = vesk_test::deadline_after(60);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            for (Test_Session *s : all) s->step();
        return done();
    };
    ASSERT_NE(commit_files(a, {{"Props/crate.fbx", "crate"}, {"Props/barrel.fbx", "barrel"}}, {&b, &c}, log), 0u);
    uint32_t b_user = b.client->connection->user_id;
    Vesk_Workspace_File *a_crate = a.file("Props/crate.fbx");

    // A takes the lock by hand; the others see it as someone else's.
    vesk_client_request_lock(a.client, std::span<Vesk_Workspace_File *const>(&a_crate, 1), Vesk_Lock_Request_Type::MANUAL);
    ASSERT_TRUE(run_all_until([&] { return flags_of(a, "Props/crate.fbx") == 5 && flags_of(b, "Props/crate.fbx") == 2; }))
        << log.all();
    EXPECT_EQ(flags_of(c, "Props/crate.fbx"), 2);
    EXPECT_NE(a_crate->transient_data.ws_cl_id, 0) << "a file locked here sits in a changelist";

    // A normal user cannot force it and sends nothing; asking again by hand queues B.
    Vesk_Workspace_File *b_crate = b.file("Props/crate.fbx");
    vesk_client_request_lock(b.client, std::span<Vesk_Workspace_File *const>(&b_crate, 1), Vesk_Lock_Request_Type::FORCED);
    EXPECT_TRUE(log.has("You need to be at least MANAGER to be able to take a lock forcefully"));
    EXPECT_EQ(b.client->connection->requests.count, 0);
    vesk_client_request_lock(b.client, std::span<Vesk_Workspace_File *const>(&b_crate, 1), Vesk_Lock_Request_Type::MANUAL);
    ASSERT_TRUE(run_all_until([&] { return flags_of(b, "Props/crate.fbx") == 3 && flags_of(a, "Props/crate.fbx") == 7; }))
        << log.all();

    // B asks A for it; A is told and hands it over.
    vesk_client_ask_lock(b.client, b_crate->db_fs_data.asset_id);
    ASSERT_TRUE(run_all_until([&] { return log.has("is online and has been notified"); })) << log.all();
    EXPECT_TRUE(log.has("Lock ownership for props/crate.fbx requested, normal is online and has been notified")) << log.all();
    ASSERT_TRUE(run_all_until([&] {
        for (const Vesk_Notification &n : a.notifications)
            if (n.type == Vesk_Notification_Type::LOCK_REQUEST) return true;
        return false;
    }));
    vesk_client_request_give_lock(a.client, a_crate->db_fs_data.asset_id, b_user, true);
    // A gave the lock away and waits for it back: first in B's queue.
    ASSERT_TRUE(run_all_until([&] { return flags_of(b, "Props/crate.fbx") == 7 && flags_of(a, "Props/crate.fbx") == 3; }))
        << (int)flags_of(a, "Props/crate.fbx") << " " << (int)flags_of(b, "Props/crate.fbx") << log.all();

    // The manager forces it; B keeps its place at the head of the queue.
    Vesk_Workspace_File *c_crate = c.file("Props/crate.fbx");
    vesk_client_request_lock(c.client, std::span<Vesk_Workspace_File *const>(&c_crate, 1), Vesk_Lock_Request_Type::FORCED);
    ASSERT_TRUE(run_all_until([&] { return flags_of(c, "Props/crate.fbx") == 7 && flags_of(b, "Props/crate.fbx") == 3; }))
        << log.all();

    // Locks asked for by the rules, then released: every client sees the file free again.
    Vesk_Workspace_File *a_barrel = a.file("Props/barrel.fbx");
    vesk_client_request_lock(a.client, std::span<Vesk_Workspace_File *const>(&a_barrel, 1), Vesk_Lock_Request_Type::AUTOMATIC);
    ASSERT_TRUE(run_all_until([&] { return flags_of(a, "Props/barrel.fbx") == 5 && flags_of(c, "Props/barrel.fbx") == 2; }))
        << log.all();
    vesk_client_request_unlock(a.client, std::span<Vesk_Workspace_File *const>(&a_barrel, 1));
    ASSERT_TRUE(run_all_until([&] {
        return flags_of(a, "Props/barrel.fbx") == 0 && flags_of(b, "Props/barrel.fbx") == 0 && flags_of(c, "Props/barrel.fbx") == 0;
    })) << log.all();
    settle_all();

    // The lock table of each client is on disk.
    Vesk_Lock_Db stored;
    ASSERT_TRUE(vesk_lock_db_load(stored, b.ws()->branch_path));
    const Vesk_Lock *lock = vesk_lock_db_get(stored, b_crate->db_fs_data.asset_id);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->owner, c.client->connection->user_id);
    ASSERT_EQ(lock->requests.size(), 2u);
    EXPECT_EQ(lock->requests[0].user_id, b_user);
    EXPECT_EQ(lock->requests[1].user_id, a.client->connection->user_id);
    EXPECT_EQ(flags_of(a, "Props/crate.fbx"), 3);
}

TEST_F(Client_Shelve_Test, NewFoldersJoinTheShelveOutermostFirstAndPathsSortBytewise) {
    Test_Session session;
    open(session, "ws");
    int64_t ws_cl_id = session.change({{"Datab", "b"}, {"Data/x", "x"}, {"Data/Inner/y.bin", "y"}});
    // Only the file deep down is given: its new folders come along.
    Vesk_Workspace_File *deep = session.file("Data/Inner/y.bin");
    vesk_client_shelve(session.client, session.ws_cl(ws_cl_id), std::span<Vesk_Workspace_File *const>(&deep, 1), {}, nullptr);
    ASSERT_TRUE(session.settle()) << log.all();
    EXPECT_EQ(session.renamed_paths, (std::vector<std::string>{"Data/", "Data/Inner/", "Data/Inner/y.bin"}));
    // Then the whole changelist, sorted bytewise (a prefix first). Added files the branch does not
    // know yet ask again and keep their ids.
    uint32_t deep_id = deep->db_fs_data.asset_id;
    session.renamed_paths.clear();
    shelve(session, ws_cl_id);
    EXPECT_EQ(session.renamed_paths, (std::vector<std::string>{"Data/", "Data/Inner/", "Data/Inner/y.bin", "Data/x", "Datab"}));
    EXPECT_EQ(deep->db_fs_data.asset_id, deep_id);
    Stored_Shelf shelf = read_stored_shelf(folder, GAME_PROJECT, session.ws_cl(ws_cl_id)->shelf_id.cl_id, 2);
    EXPECT_EQ(shelf.revision.changes.size(), 5u);
}

TEST_F(Client_Shelve_Test, LockRequestsAreFilteredBatchedAndGatedByRole) {
    Test_Session session;
    ASSERT_TRUE(session.open(root + "/ws/", folder, NORMAL_EMAIL));
    session.client->connection->user_id = 2;  // NORMAL; not connected: requests stay in the backlog
    std::vector<uint32_t> ids;
    for (uint32_t id = 1; id <= 40000; id++) ids.push_back(id);
    vesk_client_request_lock(session.client, ids, Vesk_Lock_Request_Type::AUTOMATIC);
    ASSERT_EQ(session.held().size(), 3u);
    size_t next = 0;
    const size_t expected_sizes[] = {16333, 16333, 7334};
    for (size_t i = 0; i < 3; i++) {
        const Vesk_Lock_Assets_Request &lock = session.held()[i].data.lock_assets;
        EXPECT_EQ(session.held()[i].type, Vesk_Command_Type::LOCK_ASSETS);
        EXPECT_EQ(lock.project_id, GAME_PROJECT);
        EXPECT_EQ(lock.branch_id, DEV_BRANCH);
        EXPECT_EQ(lock.lock_request_type, Vesk_Lock_Request_Type::AUTOMATIC);
        ASSERT_EQ(lock.asset_ids.size(), expected_sizes[i]);
        for (uint32_t id : lock.asset_ids) EXPECT_EQ(id, ids[next++]);
    }
    session.held().clear();

    // A new file, a folder and a file locked here already: nothing to ask for.
    session.write("new.txt", "n");
    Vesk_Workspace_File *added = session.track("new.txt", Vesk_Workspace_File_Status::ADD);
    added->db_fs_data.asset_id = 7;
    Vesk_Workspace_File *folder_node = session.track("Folder/", Vesk_Workspace_File_Status::NONE);
    folder_node->db_fs_data.asset_id = 8;
    session.write("mine.txt", "m");
    Vesk_Workspace_File *mine = session.track("mine.txt", Vesk_Workspace_File_Status::NONE);
    mine->db_fs_data.asset_id = 9;
    mine->transient_data.lock_flags = LOCK_LOCAL | LOCK_OWNER;
    session.write("theirs.txt", "t");
    Vesk_Workspace_File *theirs = session.track("theirs.txt", Vesk_Workspace_File_Status::NONE);
    theirs->db_fs_data.asset_id = 10;
    theirs->transient_data.lock_flags = LOCK_REMOTE;
    std::vector<Vesk_Workspace_File *> nothing_to_lock = {added, folder_node, mine};
    vesk_client_request_lock(session.client, nothing_to_lock, Vesk_Lock_Request_Type::MANUAL);
    EXPECT_TRUE(log.has("No valid asset ids to ask a lock for, ignoring"));
    EXPECT_TRUE(session.held().empty());

    // Forcing is for managers: a normal user's FORCED sends nothing, MANUAL goes out.
    std::vector<Vesk_Workspace_File *> other = {theirs};
    vesk_client_request_lock(session.client, other, Vesk_Lock_Request_Type::FORCED);
    EXPECT_TRUE(log.has("You need to be at least MANAGER to be able to take a lock forcefully"));
    EXPECT_TRUE(session.held().empty());
    vesk_client_request_lock(session.client, other, Vesk_Lock_Request_Type::MANUAL);
    ASSERT_EQ(session.held().size(), 1u);
    EXPECT_EQ(session.held()[0].data.lock_assets.asset_ids, std::vector<uint32_t>{10});
    session.held().clear();

    // Unlocking sends only the files locked here.
    std::vector<Vesk_Workspace_File *> some = {theirs, mine};
    vesk_client_request_unlock(session.client, some);
    ASSERT_EQ(session.held().size(), 1u);
    EXPECT_EQ(session.held()[0].type, Vesk_Command_Type::UNLOCK_ASSETS);
    EXPECT_EQ(session.held()[0].data.unlock_assets.asset_ids, std::vector<uint32_t>{9});
    EXPECT_EQ(session.held()[0].data.unlock_assets.branch_id, DEV_BRANCH);
    session.held().clear();

    // Asking for a lock that nobody holds or that is one's own sends nothing; another's is asked for.
    Vesk_Branch *branch = session.branch();
    vesk_lock_db_lock(branch->lock_db, 9, 2, Vesk_Lock_Request_Type::MANUAL);
    vesk_lock_db_lock(branch->lock_db, 10, 4, Vesk_Lock_Request_Type::MANUAL);
    vesk_client_ask_lock(session.client, 9);
    vesk_client_ask_lock(session.client, 11);
    EXPECT_TRUE(session.held().empty());
    vesk_client_ask_lock(session.client, 10);
    ASSERT_EQ(session.held().size(), 1u);
    EXPECT_EQ(session.held()[0].type, Vesk_Command_Type::ASK_LOCK);
    EXPECT_EQ(session.held()[0].data.ask_lock.asset_id, 10u);
}

TEST_F(Client_Shelve_Test, UploadsFillEachRequestUpToTheBudget) {
    Test_Session session;
    open(session, "ws");
    // Small files share one request; a large one goes out in full slices of 65,316 bytes.
    int64_t small = session.change({{"ten.bin", store_test::content_of(10, 1)}, {"twenty.bin", store_test::content_of(20, 2)}});
    shelve(session, small);
    ASSERT_EQ(session.upload_slices.size(), 1u);
    ASSERT_EQ(session.upload_slices[0].size(), 2u);
    EXPECT_EQ(session.upload_slices[0][0].transfer_size, 10);
    EXPECT_EQ(session.upload_slices[0][1].transfer_size, 20);

    session.upload_slices.clear();
    int64_t large = session.change({{"million.bin", store_test::content_of(1000000, 3)}});
    shelve(session, large);
    ASSERT_EQ(session.upload_slices.size(), 16u);
    for (size_t i = 0; i < 16; i++) {
        ASSERT_EQ(session.upload_slices[i].size(), 1u);
        EXPECT_EQ(session.upload_slices[i][0].transfer_size, i < 15 ? 65316 : 20260) << i;
    }
}
