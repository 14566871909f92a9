// Commits against the real server on prepared server folders: a commit under the changelist's own
// id and one under a new id (the project committed a newer changelist meanwhile), what each leaves
// on disk and what a fresh load of the folder makes of it, the notification to another session,
// refusals that leave the repository as it was, and a server killed in the middle of a large
// commit.
#include <signal.h>

#include "Server_Commit_Helpers.h"

using namespace commit_test;
using server_test::Test_Client;

namespace {

class Server_Commit_Test : public Prepared_Server_Test {};

}  // namespace

TEST_F(Server_Commit_Test, CommitUnderItsOwnIdIsWrittenToDiskAndSurvivesARestart) {
    const std::string rock_2 = store_test::content_of(70000, 2), tree = store_test::content_of(5000, 3);
    uint32_t base = 0, shelf = 0, stale = 0;
    {
        Server_Folder f(folder);
        base = f.committed(1, 1, {add(10, "rock.png", "rock one"), add(12, "old.txt", "old"), add(14, "same.txt", "s1")});
        shelf = f.shelved(1, 1,
                          {{10, "Rock.png", rock_2, Vesk_Asset_Change_Type::MOD, 2}, add(11, "tree.png", tree), del(12, 2),
                           {14, "same.txt", "s2", Vesk_Asset_Change_Type::MOD, 2}});
        // Builds on the base: fine now, behind once the shelf is committed.
        stale = f.shelved(1, 1, {mod(10, 2, "rock from the base")});
        f.lock(1, 10, 3);  // the committer's own lock does not block
    }
    start_server();
    Test_Client carol, bob;
    log_in(carol, "carol@example.com", 43);  // a manager may commit another user's changelist
    log_in(bob, "bob@example.com", 42);

    Vesk_Command_Response response = carol.call(commit_request(shelf, 1));
    ASSERT_EQ(response.error, Vesk_Command_Error::NONE) << server->output();
    EXPECT_EQ(response.data.commit.cl_id, shelf);
    Vesk_Notification notification;
    ASSERT_TRUE(bob.receive_notification(Vesk_Notification_Type::CL_COMMITTED, notification));
    EXPECT_EQ(notification.data.cl_committed.project_id, 1u);
    EXPECT_EQ(notification.data.cl_committed.branch_id, 1u);
    EXPECT_EQ(notification.data.cl_committed.cl_id, shelf);
    EXPECT_EQ(notification.data.cl_committed.user_id, 3u);
    EXPECT_NE(server->output().find("Changelist " + std::to_string(shelf) + " committed by [user:3]"), std::string::npos);
    EXPECT_EQ(carol.call(commit_request(shelf, 1)).error, Vesk_Command_Error::CHANGELIST_ALREADY_COMMITTED);
    stop_server();

    {
        Reloaded r(folder);
        ASSERT_TRUE(r.loaded);
        Vesk_Changelist *cl = r.cl(shelf);
        ASSERT_NE(cl, nullptr);
        EXPECT_EQ(cl->state, Vesk_Changelist_State::COMMITTED);
        EXPECT_EQ(cl->owner, 3u);  // without an override the committer owns the commit
        EXPECT_EQ(cl->linked_id, 0u);
        EXPECT_FALSE(cl->commit_time == VESK_TIME_NONE);
        EXPECT_NE(cl->commit_time.high, 0);
        Vesk_Changelist_Revision *stored = vesk_project_load_cl_revision(r.project(), cl, 1);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(cl->committed_revision, *stored);

        const Vesk_Changelist_Db &cl_db = r.project()->cl_db;
        EXPECT_EQ(cl_db.head_cl_id, shelf);
        const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(r.project(), shelf);
        EXPECT_EQ(entry->commit_id, 2u);
        EXPECT_EQ(entry->prev_committed_cl_id, base);
        EXPECT_EQ(entry->project_commit_id, 2u);
        EXPECT_EQ(entry->owner_id, 3u);

        Vesk_Branch *branch = r.branch(1);
        EXPECT_EQ(branch->info.head_cl_id, shelf);
        EXPECT_EQ(branch->asset_db.built_from_head_cl_id, shelf);
        const Vesk_Asset *rock = r.asset(1, 10);
        ASSERT_NE(rock, nullptr);
        ASSERT_EQ(rock->names.size(), 2u);  // a name differing only in case is a new name
        EXPECT_EQ(rock->names[1], (Vesk_Asset_Name{shelf, "Rock.png"}));
        ASSERT_EQ(rock->revisions.size(), 2u);
        EXPECT_EQ(rock->revisions[1],
                  (Vesk_Asset_Revision{shelf, 1, (int64_t)rock_2.size(), store_test::content_checksum(rock_2), false}));
        EXPECT_EQ(r.asset(1, 14)->names.size(), 1u);  // the same name again adds none
        EXPECT_TRUE(r.asset(1, 12)->revisions.back().is_deleted);
        ASSERT_NE(r.asset(1, 11), nullptr);
        EXPECT_EQ(r.asset(1, 11)->names.back().true_name, "tree.png");
        EXPECT_TRUE(r.every_commit_passes());
    }

    // A restarted server reads the commit back: the changelist is committed, the history has moved.
    start_server();
    Test_Client admin;
    log_in(admin, "admin@example.com", 41);
    EXPECT_EQ(admin.call(commit_request(shelf, 1)).error, Vesk_Command_Error::CHANGELIST_ALREADY_COMMITTED);
    EXPECT_EQ(admin.call(commit_request(stale, 1)).error, Vesk_Command_Error::COMMIT_NEEDS_TO_GET_LATEST);
}

TEST_F(Server_Commit_Test, CommitAfterTheHeadMovedOnTakesANewIdAndLinksBothChangelists) {
    const std::string tree = store_test::content_of(300000, 7);
    const Vesk_Time when = {123456789, 42};
    uint32_t shelf = 0, later = 0;
    {
        Server_Folder f(folder);
        f.committed(1, 1, {add(10, "rock.png", "rock one")});
        shelf = f.shelved(1, 1, {add(11, "tree.png", tree), mod(10, 2, "rock two")});
        later = f.committed(1, 1, {add(12, "sky.png", "sky")});
    }
    ASSERT_GT(later, shelf);
    start_server();
    Test_Client admin, bob;
    log_in(admin, "admin@example.com", 41);
    log_in(bob, "bob@example.com", 42);

    // An administrator may record another author and time.
    Vesk_Command_Response response = admin.call(commit_request(shelf, 1, 1, 1, 2, when));
    ASSERT_EQ(response.error, Vesk_Command_Error::NONE) << server->output();
    const uint32_t n = later + 1;
    EXPECT_EQ(response.data.commit.cl_id, n);
    Vesk_Notification notification;
    ASSERT_TRUE(bob.receive_notification(Vesk_Notification_Type::CL_COMMITTED, notification));
    EXPECT_EQ(notification.data.cl_committed.cl_id, n);
    EXPECT_EQ(admin.call(commit_request(shelf, 1)).error, Vesk_Command_Error::CHANGELIST_ALREADY_COMMITTED);
    stop_server();

    Reloaded r(folder);
    ASSERT_TRUE(r.loaded);
    Vesk_Changelist *old_cl = r.cl(shelf);
    Vesk_Changelist *new_cl = r.cl(n);
    ASSERT_NE(old_cl, nullptr);
    ASSERT_NE(new_cl, nullptr);
    EXPECT_EQ(old_cl->state, Vesk_Changelist_State::COMMITTED_LATER);
    EXPECT_EQ(old_cl->linked_id, n);
    EXPECT_EQ(new_cl->state, Vesk_Changelist_State::COMMITTED);
    EXPECT_EQ(new_cl->linked_id, shelf);
    EXPECT_EQ(new_cl->owner, 2u);
    EXPECT_EQ(new_cl->commit_time, when);
    EXPECT_EQ(old_cl->commit_time, when);
    EXPECT_EQ(new_cl->num_revisions, 1u);
    Vesk_Changelist_Revision expected = *vesk_project_load_cl_revision(r.project(), old_cl, 1);
    EXPECT_EQ(old_cl->committed_revision, expected);
    expected.revision = 1;
    EXPECT_EQ(new_cl->committed_revision, expected);
    ASSERT_NE(vesk_project_load_cl_revision(r.project(), new_cl, 1), nullptr);
    EXPECT_EQ(*vesk_project_load_cl_revision(r.project(), new_cl, 1), expected);

    // The stored content was copied whole into the new changelist's revision.
    EXPECT_EQ(repo_test::read_file(revision_folder(folder, n, 1) + "0"), repo_test::read_file(revision_folder(folder, shelf, 1) + "0"));
    EXPECT_EQ(vesk_project_load_manifest(r.project(), n, 1)->entries,
              vesk_project_load_manifest(r.project(), shelf, 1)->entries);

    EXPECT_EQ(r.project()->cl_db.head_cl_id, n);
    EXPECT_EQ(vesk_project_get_cl_entry(r.project(), n)->prev_committed_cl_id, later);
    EXPECT_EQ(vesk_project_get_cl_entry(r.project(), shelf)->commit_id, 0u);
    EXPECT_EQ(r.branch(1)->info.head_cl_id, n);
    // The history names the changelist that holds the commit, as a fresh load from the registry would.
    const Vesk_Asset *tree_asset = r.asset(1, 11);
    ASSERT_NE(tree_asset, nullptr);
    EXPECT_EQ(tree_asset->revisions.back(),
              (Vesk_Asset_Revision{n, 1, (int64_t)tree.size(), store_test::content_checksum(tree), false}));
    EXPECT_EQ(r.asset(1, 10)->revisions.size(), 2u);
    EXPECT_TRUE(r.every_commit_passes());
}

TEST_F(Server_Commit_Test, RefusedCommitsLeaveTheRepositoryAsItWas) {
    uint32_t base, stale, locked, other_branch, not_owner, mod_missing, del_deleted, skipped, created, bobs;
    {
        Server_Folder f(folder);
        base = f.committed(1, 1, {add(10, "rock.png", "r1"), add(12, "gone.txt", "g")});
        f.committed(1, 1, {del(12, 2)});
        f.add_branch("feature", base);
        stale = f.shelved(1, 1, {mod(12, 1, "an old base")});
        locked = f.shelved(1, 1, {mod(10, 2, "r2")});
        other_branch = f.shelved(2, 1, {add(20, "f.txt", "f")});
        not_owner = f.shelved(1, 1, {add(21, "a.txt", "a")});
        mod_missing = f.shelved(1, 1, {mod(30, 1, "m")});
        del_deleted = f.shelved(1, 1, {del(12, 3)});
        skipped = f.shelved(1, 1, {{22, "b.txt", "b", Vesk_Asset_Change_Type::ADD, 3}});
        created = f.create(1, 1);
        bobs = f.shelved(1, 2, {add(23, "c.txt", "c")});
        f.lock(1, 10, 2);
    }
    const auto before = snapshot(folder + "1/");

    start_server();
    Test_Client admin, bob;
    log_in(admin, "admin@example.com", 41);
    log_in(bob, "bob@example.com", 42);
    struct Case {
        const char *name;
        Test_Client *client;
        Vesk_Command_Request request;
        Vesk_Command_Error expected;
    };
    const Vesk_Time when = {5, 5};
    const Case cases[] = {
        {"stale base", &admin, commit_request(stale, 1), Vesk_Command_Error::COMMIT_NEEDS_TO_GET_LATEST},
        {"locked by another user", &admin, commit_request(locked, 1), Vesk_Command_Error::COMMIT_LOCKED_BY_ANOTHER},
        {"changelist of another branch", &admin, commit_request(other_branch, 1, 1), Vesk_Command_Error::SHELVE_INVALID_BRANCH},
        {"not the owner", &bob, commit_request(not_owner, 1), Vesk_Command_Error::NO_PERMISSION},
        {"revision 0", &admin, commit_request(not_owner, 0), Vesk_Command_Error::CHANGELIST_UNKNOWN_REVISION},
        {"revision past the last", &admin, commit_request(not_owner, 2), Vesk_Command_Error::CHANGELIST_UNKNOWN_REVISION},
        {"modifies a file the branch lacks", &admin, commit_request(mod_missing, 1),
         Vesk_Command_Error::COMMIT_MOD_ASSET_DOESNT_EXIST},
        {"deletes a deleted file", &admin, commit_request(del_deleted, 1), Vesk_Command_Error::COMMIT_DEL_ASSET_DOESNT_EXIST},
        {"skips revisions", &admin, commit_request(skipped, 1), Vesk_Command_Error::COMMIT_EXPECTED_EXISTING_ASSET},
        {"never shelved", &admin, commit_request(created, 0), Vesk_Command_Error::CHANGELIST_NOT_SHELVED},
        {"already committed", &admin, commit_request(base, 1), Vesk_Command_Error::CHANGELIST_ALREADY_COMMITTED},
        {"unknown changelist", &admin, commit_request(999, 1), Vesk_Command_Error::CHANGELIST_UNKNOWN_ID},
        {"unknown project", &admin, commit_request(not_owner, 1, 1, 2), Vesk_Command_Error::PROJECT_UNKNOWN_ID},
        {"unknown branch", &admin, commit_request(not_owner, 1, 9), Vesk_Command_Error::BRANCH_UNKNOWN_ID},
        {"override by a normal user", &bob, commit_request(bobs, 1, 1, 1, 1), Vesk_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN},
        {"override time by a normal user", &bob, commit_request(bobs, 1, 1, 1, 0, when),
         Vesk_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN},
        {"override to an unknown user", &admin, commit_request(not_owner, 1, 1, 1, 77), Vesk_Command_Error::INVALID_USER_ID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.client->call(c.request).error, c.expected);
    }
    // The changelists taken for a commit that was then refused are free again (a removal may
    // start; it writes nothing before its last part).
    for (uint32_t id : {stale, locked, not_owner, mod_missing, del_deleted, skipped})
        EXPECT_EQ(admin.call(shelf_remove_request(600 + id, id, 2, {1})).error, Vesk_Command_Error::NONE) << id;
    stop_server();
    EXPECT_EQ(snapshot(folder + "1/"), before);

    // Refusals left no changelist half-way: the same changelists commit once their problem is gone.
    // An inactive user may be named as the author (an imported history's author need not log in).
    start_server();
    Test_Client again;
    log_in(again, "admin@example.com", 41);
    Vesk_Command_Response response = again.call(commit_request(not_owner, 1, 1, 1, 4));
    ASSERT_EQ(response.error, Vesk_Command_Error::NONE) << server->output();
    EXPECT_EQ(response.data.commit.cl_id, not_owner);
    Test_Client bob_again;
    log_in(bob_again, "bob@example.com", 42);
    response = bob_again.call(commit_request(bobs, 1));
    ASSERT_EQ(response.error, Vesk_Command_Error::NONE) << server->output();
    EXPECT_EQ(response.data.commit.cl_id, bobs);
    stop_server();
    Reloaded r(folder);
    ASSERT_TRUE(r.loaded);
    ASSERT_NE(r.cl(not_owner), nullptr);
    EXPECT_EQ(r.cl(not_owner)->owner, 4u);
}

// A large commit under a new id, the server killed while it copies and right after the request:
// whatever point the kill hits, the folder loads, every commit it counts passes the integrity
// check, the earlier commits are untouched, and the changelist is either still committable or
// committed with its partner.
TEST_F(Server_Commit_Test, ServerKilledDuringALargeCommitRestartsWithEveryCommitIntact) {
    std::vector<Test_File> big_files;
    const std::string big = store_test::content_of(1 << 20, 11);
    for (uint32_t i = 0; i < 40; i++) big_files.push_back(add(100 + i, "big" + std::to_string(i) + ".bin", big));
    uint32_t base, big_1, big_2, later;
    {
        Server_Folder f(folder);
        base = f.committed(1, 1, {add(10, "rock.png", "rock one")});
        big_1 = f.shelved(1, 1, big_files);
        for (Test_File &file : big_files) file.asset_id += 100;
        big_2 = f.shelved(1, 1, big_files);
        later = f.committed(1, 1, {add(11, "sky.png", "sky")});
    }
    auto earlier = [&] {
        std::map<std::string, std::string> files = snapshot(revision_folder(folder, base, 1));
        for (auto &[path, bytes] : snapshot(revision_folder(folder, later, 1))) files["later/" + path] = bytes;
        return files;
    };
    const auto earlier_before = earlier();

    // After a kill: loads, passes, keeps the earlier commits; a changelist left shelved commits now.
    auto check_after_kill = [&](uint32_t shelf) {
        {
            Reloaded r(folder);
            ASSERT_TRUE(r.loaded);
            EXPECT_TRUE(r.every_commit_passes());
            EXPECT_EQ(r.cl(base)->state, Vesk_Changelist_State::COMMITTED);
            EXPECT_EQ(r.cl(later)->state, Vesk_Changelist_State::COMMITTED);
            EXPECT_NE(vesk_project_get_cl_entry(r.project(), later)->commit_id, 0u);
        }
        EXPECT_EQ(earlier(), earlier_before);
        start_server();
        Test_Client admin;
        log_in(admin, "admin@example.com", 41);
        Vesk_Command_Response response = admin.call(commit_request(shelf, 1));
        EXPECT_TRUE(response.error == Vesk_Command_Error::NONE ||
                    response.error == Vesk_Command_Error::CHANGELIST_ALREADY_COMMITTED)
            << (int)response.error;
        stop_server();
        Reloaded r(folder);
        ASSERT_TRUE(r.loaded);
        Vesk_Changelist *cl = r.cl(shelf);
        ASSERT_EQ(cl->state, Vesk_Changelist_State::COMMITTED_LATER);
        Vesk_Changelist *partner = r.cl(cl->linked_id);
        ASSERT_NE(partner, nullptr);
        EXPECT_EQ(partner->state, Vesk_Changelist_State::COMMITTED);
        EXPECT_EQ(partner->linked_id, shelf);
        EXPECT_EQ(r.project()->cl_db.head_cl_id, partner->id);
        EXPECT_TRUE(r.every_commit_passes());
    };

    {
        SCOPED_TRACE("killed while the content is copied");
        start_server();
        Test_Client admin;
        log_in(admin, "admin@example.com", 41);
        Vesk_Command_Request request = commit_request(big_1, 1);
        ASSERT_TRUE(admin.send(request));
        const std::string first_copy = revision_folder(folder, later + 1, 1) + "0";
        server_test::wait_until(
            [&] {
                admin.step();
                return repo_test::file_exists(first_copy);
            },
            20);
        server->kill_now();
        check_after_kill(big_1);
    }
    {
        SCOPED_TRACE("killed right after the request");
        start_server();
        Test_Client admin;
        log_in(admin, "admin@example.com", 41);
        Vesk_Command_Request request = commit_request(big_2, 1);
        ASSERT_TRUE(admin.send(request));
        admin.step();
        server->kill_now();
        check_after_kill(big_2);
    }
}

// A commit whose state no workspace could get is refused, whatever made its shelf: a file without a
// name, a file in a folder that no changelist committed (an earlier shelf gave the folder its id),
// a file added again in a folder the branch deleted, and a folder deleted while a file in it stays.
// The repository stays as it was; the same files with their folders commit, and every commit
// passes the integrity check.
TEST_F(Server_Commit_Test, ACommitWhoseFilesCouldNotBeNamedIsRefused) {
    uint32_t unnamed, new_folder, deleted_folder, folder_kept_file, with_folder, folder_with_file, folder_again;
    {
        Server_Folder f(folder);
        Vesk_Project *p = f.project();
        const Vesk_Asset_Path paths[] = {{1, 0, "lib/"}, {2, 1, "a.c"}, {3, 0, "new/"}, {4, 3, "b.c"}, {5, 0, "gone/"}, {6, 5, "c.c"}};
        for (const Vesk_Asset_Path &path : paths) ASSERT_TRUE(vesk_project_set_asset_path(p, path));
        ASSERT_TRUE(vesk_project_save_asset_path_db(p));
        f.committed(1, 1, {add(1, "lib/", ""), add(2, "a.c", "a"), add(5, "gone/", ""), add(6, "c.c", "c")});
        f.committed(1, 1, {del(5, 2), del(6, 2)});
        unnamed = f.shelved(1, 1, {add(4, "", "b")});
        new_folder = f.shelved(1, 1, {add(4, "b.c", "b")});
        deleted_folder = f.shelved(1, 1, {{6, "c.c", "c again", Vesk_Asset_Change_Type::ADD, 3}});
        folder_kept_file = f.shelved(1, 1, {del(1, 2)});
        with_folder = f.shelved(1, 1, {add(3, "new/", ""), add(4, "b.c", "b")});
        folder_with_file = f.shelved(1, 1, {del(2, 2), del(1, 2)});
        folder_again = f.shelved(1, 1, {{5, "gone/", "", Vesk_Asset_Change_Type::ADD, 3}, {6, "c.c", "c again", Vesk_Asset_Change_Type::ADD, 3}});
    }
    const auto before = snapshot(folder + "1/");
    start_server();
    Test_Client admin;
    log_in(admin, "admin@example.com", 41);
    struct Case {
        const char *name;
        uint32_t cl_id;
        const char *logged;
    };
    const Case refused[] = {
        {"a file without a name", unnamed, "[asset:4] would have no name"},
        {"a folder never committed", new_folder, "the folder [asset:3] of [asset:4] is not in the committed state"},
        {"a folder the branch deleted", deleted_folder, "the folder [asset:5] of [asset:6] is not in the committed state"},
        {"a folder deleted with a file kept", folder_kept_file, "it deletes the folder [asset:1] but keeps [asset:2] in it"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(admin.call(commit_request(c.cl_id, 1)).error, Vesk_Command_Error::COMMIT_EXPECTED_EXISTING_ASSET);
        EXPECT_NE(server->output().find("Can't commit " + std::to_string(c.cl_id) + ": " + c.logged), std::string::npos)
            << server->output();
    }
    stop_server();
    EXPECT_EQ(snapshot(folder + "1/"), before);

    start_server();
    Test_Client again;
    log_in(again, "admin@example.com", 41);
    for (uint32_t cl_id : {with_folder, folder_with_file, folder_again}) {
        Vesk_Command_Response response = again.call(commit_request(cl_id, 1));
        EXPECT_EQ(response.error, Vesk_Command_Error::NONE) << cl_id << "\n" << server->output();
    }
    // Now that the branch names it, the file of the first refused shelf builds on its revision.
    EXPECT_EQ(again.call(commit_request(new_folder, 1)).error, Vesk_Command_Error::COMMIT_NEEDS_TO_GET_LATEST);
    stop_server();
    Reloaded r(folder);
    ASSERT_TRUE(r.loaded);
    EXPECT_TRUE(r.every_commit_passes());
}
