// Shelf removal against the real server on prepared server folders: ids sent in several parts,
// the changelist held while they arrive, the new revision on disk (changes, names, merges, copied
// streams, manifest) and its integrity, the notification to another session, refusals, and the
// release of the changelist when a removal fails or its connection goes away.
#include <cstring>

#include "Server_Commit_Helpers.h"

using namespace commit_test;
using server_test::Test_Client;

namespace {

class Server_Shelf_Remove_Test : public Prepared_Server_Test {};

// Overwrites entry `index` of a stored "manifest" (23 header bytes, then 24-byte entries
// {u32 asset_id, s32 chunk, s64 offset, s64 size}).
void set_manifest_entry(const std::string &manifest_path, size_t index, int32_t chunk, int64_t offset, int64_t size) {
    std::string bytes = repo_test::read_file(manifest_path);
    size_t at = 23 + 24 * index;
    ASSERT_LE(at + 24, bytes.size());
    std::memcpy(&bytes[at + 4], &chunk, 4);
    std::memcpy(&bytes[at + 8], &offset, 8);
    std::memcpy(&bytes[at + 16], &size, 8);
    repo_test::write_file(manifest_path, bytes);
}

}  // namespace

TEST_F(Server_Shelf_Remove_Test, IdsInSeveralPartsMakeANewRevisionWithoutThoseFiles) {
    const std::string rock = store_test::content_of(90000, 1), tree = store_test::content_of(40000, 2),
                      sky = store_test::content_of(20000, 3);
    uint32_t shelf = 0, first_merged = 0, second_merged = 0, third_merged = 0;
    {
        Server_Folder f(folder);
        f.committed(1, 1, {add(10, "rock.png", "rock one"), add(13, "old.txt", "old")});
        // The commits of branch "feature" that the shelf's changes merge.
        f.add_branch("feature", 1);
        first_merged = f.committed(2, 1, {add(30, "first-merged.txt", "one")});
        second_merged = f.committed(2, 1, {add(31, "second-merged.txt", "two")});
        third_merged = f.committed(2, 1, {add(32, "third-merged.txt", "three")});
        shelf = f.shelved(1, 1, {add(20, "first.txt", "first revision")});
        Test_File rock_change = mod(10, 2, rock);
        rock_change.merges = {{first_merged, Vesk_Merge_Type::CHERRY_PICK}};
        Test_File tree_change = add(11, "tree.png", tree);
        tree_change.merges = {{first_merged, Vesk_Merge_Type::FULL}, {second_merged, Vesk_Merge_Type::CHERRY_PICK}};
        Test_File sky_change = add(12, "sky.png", sky);
        sky_change.merges = {{third_merged, Vesk_Merge_Type::FULL}};
        f.shelve(shelf, {rock_change, tree_change, sky_change, del(13, 2)});
    }
    const auto revision_2_before = snapshot(revision_folder(folder, shelf, 2));

    start_server();
    Test_Client admin, carol, bob;
    log_in(admin, "admin@example.com", 41);
    log_in(carol, "carol@example.com", 43);
    log_in(bob, "bob@example.com", 42);

    // 40,000 ids as the client splits them: sky.png and ids no revision holds.
    std::vector<uint32_t> ids = {12};
    for (uint32_t i = 1; i < 40000; i++) ids.push_back(100000 + i);
    const size_t part_sizes[] = {16287, 16287, 7426};
    size_t at = 0;
    for (size_t part = 0; part < 3; part++) {
        SCOPED_TRACE(part);
        std::vector<uint32_t> slice(ids.begin() + (long)at, ids.begin() + (long)(at + part_sizes[part]));
        at += part_sizes[part];
        Vesk_Command_Response response = admin.call(shelf_remove_request(77, shelf, 40000, slice));
        ASSERT_EQ(response.error, Vesk_Command_Error::NONE) << server->output();
        if (part < 2) {
            EXPECT_EQ(response.data.shelf_remove.cl_revision, 0u);
            // Held while the ids arrive: no commit, no other removal.
            EXPECT_EQ(admin.call(commit_request(shelf, 2)).error, Vesk_Command_Error::CHANGELIST_BEING_SHELVED);
            EXPECT_EQ(carol.call(shelf_remove_request(5, shelf, 1, {10})).error, Vesk_Command_Error::CHANGELIST_BEING_SHELVED);
        } else {
            EXPECT_EQ(response.data.shelf_remove.cl_revision, 3u);
        }
    }
    Vesk_Notification notification;
    ASSERT_TRUE(bob.receive_notification(Vesk_Notification_Type::CL_SHELVED, notification));
    EXPECT_EQ(notification.data.cl_shelved.cl_id, shelf);
    EXPECT_EQ(notification.data.cl_shelved.branch_id, 1u);
    EXPECT_EQ(notification.data.cl_shelved.user_id, 1u);
    stop_server();

    EXPECT_EQ(snapshot(revision_folder(folder, shelf, 2)), revision_2_before);  // stored revisions never change
    {
        Reloaded r(folder);
        ASSERT_TRUE(r.loaded);
        Vesk_Changelist *cl = r.cl(shelf);
        ASSERT_EQ(cl->num_revisions, 3u);
        EXPECT_EQ(cl->state, Vesk_Changelist_State::SHELVED);
        Vesk_Changelist_Revision last = *vesk_project_load_cl_revision(r.project(), cl, 2);
        Vesk_Changelist_Revision *rev = vesk_project_load_cl_revision(r.project(), cl, 3);
        ASSERT_NE(rev, nullptr);
        EXPECT_EQ(rev->comment, last.comment);
        EXPECT_EQ(rev->owner, 1u);
        ASSERT_EQ(rev->changes.size(), 3u);
        EXPECT_EQ(rev->changes[0], last.changes[0]);
        EXPECT_EQ(rev->changes[1], last.changes[1]);
        EXPECT_EQ(rev->changes[2], last.changes[3]);
        EXPECT_EQ(rev->renames, (std::vector<Vesk_Asset_Rename>{{11, "tree.png"}}));
        // One merge per changelist of the kept changes, FULL winning over CHERRY_PICK.
        std::vector<Vesk_Merge> merges = rev->merges;
        std::sort(merges.begin(), merges.end(), [](const Vesk_Merge &a, const Vesk_Merge &b) { return a.cl_id < b.cl_id; });
        EXPECT_EQ(merges, (std::vector<Vesk_Merge>{{first_merged, Vesk_Merge_Type::FULL},
                                                    {second_merged, Vesk_Merge_Type::CHERRY_PICK}}));

        // The kept streams back to back in chunk 0, the deletion without one.
        Vesk_Changelist_Manifest old_manifest = *vesk_project_load_manifest(r.project(), shelf, 2);
        Vesk_Changelist_Manifest *manifest = vesk_project_load_manifest(r.project(), shelf, 3);
        ASSERT_NE(manifest, nullptr);
        ASSERT_EQ(manifest->entries.size(), 2u);
        const Vesk_Changelist_Manifest_Entry &rock_entry = old_manifest.entries[0], &tree_entry = old_manifest.entries[1];
        EXPECT_EQ(manifest->entries[0], (Vesk_Changelist_Manifest_Entry{10, 0, 0, rock_entry.size}));
        EXPECT_EQ(manifest->entries[1], (Vesk_Changelist_Manifest_Entry{11, 0, rock_entry.size, tree_entry.size}));
        std::string old_chunk = repo_test::read_file(revision_folder(folder, shelf, 2) + "0");
        EXPECT_EQ(repo_test::read_file(revision_folder(folder, shelf, 3) + "0"),
                  old_chunk.substr((size_t)rock_entry.offset, (size_t)rock_entry.size) +
                      old_chunk.substr((size_t)tree_entry.offset, (size_t)tree_entry.size));
        EXPECT_TRUE(r.shelf_passes(shelf, 3));
    }

    // The restarted server knows the new revision: it can be committed.
    start_server();
    Test_Client again;
    log_in(again, "admin@example.com", 41);
    ASSERT_EQ(again.call(commit_request(shelf, 3)).error, Vesk_Command_Error::NONE) << server->output();
    stop_server();
    Reloaded r(folder);
    EXPECT_EQ(r.cl(shelf)->committed_revision.revision, 3u);
    EXPECT_EQ(r.asset(1, 12), nullptr);  // removed from the shelf, so never committed
    EXPECT_TRUE(r.every_commit_passes());
}

TEST_F(Server_Shelf_Remove_Test, RefusedRemovalsChangeNothingAndReleaseTheChangelist) {
    uint32_t base, shelf, created, bobs;
    {
        Server_Folder f(folder);
        base = f.committed(1, 1, {add(10, "rock.png", "rock one")});
        shelf = f.shelved(1, 1, {add(11, "a.txt", "a"), add(14, "b.txt", "b")});
        created = f.create(1, 1);
        bobs = f.shelved(1, 2, {add(12, "c.txt", "c")});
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
    const Case cases[] = {
        {"unknown project", &admin, shelf_remove_request(1, shelf, 1, {11}, 3), Vesk_Command_Error::PROJECT_UNKNOWN_ID},
        {"unknown changelist", &admin, shelf_remove_request(2, 999, 1, {11}), Vesk_Command_Error::CHANGELIST_UNKNOWN_ID},
        {"never shelved", &admin, shelf_remove_request(3, created, 1, {11}), Vesk_Command_Error::CHANGELIST_NOT_SHELVED},
        {"committed", &admin, shelf_remove_request(4, base, 1, {10}), Vesk_Command_Error::CHANGELIST_ALREADY_COMMITTED},
        {"another user's shelf", &bob, shelf_remove_request(5, shelf, 1, {11}), Vesk_Command_Error::NO_PERMISSION},
        {"no file of the shelf", &admin, shelf_remove_request(6, shelf, 2, {10, 99}),
         Vesk_Command_Error::SHELF_REMOVE_NO_CHANGES},
        {"more ids than announced", &admin, shelf_remove_request(7, shelf, 1, {11, 14}),
         Vesk_Command_Error::SHELVE_CANNOT_UPDATE},
        {"nothing announced", &admin, shelf_remove_request(8, shelf, 0, {}), Vesk_Command_Error::SHELF_REMOVE_NO_CHANGES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.client->call(c.request).error, c.expected);
        // A failed removal takes back what it wrote.
        EXPECT_FALSE(repo_test::file_exists(revision_folder(folder, shelf, 2)));
    }

    // A later part that overruns the announced total ends the removal and frees the changelist.
    EXPECT_EQ(admin.call(shelf_remove_request(20, shelf, 3, {99})).error, Vesk_Command_Error::NONE);
    EXPECT_EQ(admin.call(shelf_remove_request(20, shelf, 3, {11, 14, 98})).error, Vesk_Command_Error::SHELVE_CANNOT_UPDATE);

    // A connection that goes away between parts frees the changelist too.
    {
        Test_Client leaving;
        log_in(leaving, "admin@example.com", 44);
        EXPECT_EQ(leaving.call(shelf_remove_request(30, shelf, 2, {11})).error, Vesk_Command_Error::NONE);
        EXPECT_EQ(admin.call(commit_request(shelf, 1)).error, Vesk_Command_Error::CHANGELIST_BEING_SHELVED);
    }
    Vesk_Command_Response response;
    ASSERT_TRUE(server_test::wait_until(
        [&] {
            response = admin.call(shelf_remove_request(40, shelf, 1, {11}));
            return response.error != Vesk_Command_Error::CHANGELIST_BEING_SHELVED;
        },
        20));
    ASSERT_EQ(response.error, Vesk_Command_Error::NONE) << server->output();
    EXPECT_EQ(response.data.shelf_remove.cl_revision, 2u);
    // A manager may take files out of another user's shelf.
    Test_Client carol;
    log_in(carol, "carol@example.com", 43);
    EXPECT_EQ(carol.call(shelf_remove_request(50, bobs, 1, {12})).data.shelf_remove.cl_revision, 2u);
    stop_server();

    std::map<std::string, std::string> after = snapshot(folder + "1/");
    for (auto it = after.begin(); it != after.end();) {
        // Only the two removals that succeeded wrote anything.
        bool new_revision = it->first.rfind(revision_folder(folder, shelf, 2).substr(folder.size() + 2), 0) == 0 ||
                            it->first.rfind(revision_folder(folder, bobs, 2).substr(folder.size() + 2), 0) == 0;
        it = new_revision ? after.erase(it) : std::next(it);
    }
    std::map<std::string, std::string> expected = before;
    Reloaded r(folder);
    ASSERT_TRUE(r.loaded);
    EXPECT_EQ(r.cl(shelf)->num_revisions, 2u);
    EXPECT_EQ(r.cl(bobs)->num_revisions, 2u);
    Vesk_Changelist_Revision *rev = vesk_project_load_cl_revision(r.project(), r.cl(shelf), 2);
    ASSERT_NE(rev, nullptr);
    ASSERT_EQ(rev->changes.size(), 1u);
    EXPECT_EQ(rev->changes[0].asset_id, 14u);
    EXPECT_TRUE(r.shelf_passes(shelf, 2));
    // Besides the two new revisions only the two changelist files changed.
    for (uint32_t id : {shelf, bobs}) {
        std::string cl_file = std::string(vesk_project_get_cl_path_talloc(r.project(), id, "cl")).substr(folder.size() + 2);
        expected.erase(cl_file);
        after.erase(cl_file);
    }
    EXPECT_EQ(after, expected);
}

// A kept file whose manifest entry cannot point into a chunk file refuses the removal: nothing is
// written, the changelist is free again and the server goes on answering.
TEST_F(Server_Shelf_Remove_Test, DamagedManifestEntriesRefuseTheRemoval) {
    struct Case {
        const char *name;
        int32_t chunk;
        int64_t offset, size;  // -2: as stored
    };
    const Case cases[] = {
        {"chunk -1", -1, -2, -2},
        {"chunk -5", -5, -2, -2},
        {"negative offset", 0, -1, -2},
        {"negative size", 0, -2, -1},
    };
    std::vector<uint32_t> shelves;
    {
        Server_Folder f(folder);
        for (size_t i = 0; i < std::size(cases); i++)
            shelves.push_back(f.shelved(1, 1, {add(11 + 10 * (uint32_t)i, "kept" + std::to_string(i), store_test::content_of(5000, 1)),
                                               add(12 + 10 * (uint32_t)i, "gone" + std::to_string(i), store_test::content_of(7000, 2))}));
        for (size_t i = 0; i < std::size(cases); i++) {
            Vesk_Changelist_Manifest *m = vesk_project_load_manifest(f.project(), shelves[i], 1);
            ASSERT_NE(m, nullptr);
            const Vesk_Changelist_Manifest_Entry kept = m->entries.at(0);
            const Case &c = cases[i];
            set_manifest_entry(revision_folder(folder, shelves[i], 1) + "manifest", 0, c.chunk,
                               c.offset == -2 ? kept.offset : c.offset, c.size == -2 ? kept.size : c.size);
        }
    }
    const auto before = snapshot(folder + "1/");
    start_server();
    Test_Client admin;
    log_in(admin, "admin@example.com", 41);
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].name);
        uint32_t gone = 12 + 10 * (uint32_t)i;
        EXPECT_EQ(admin.call(shelf_remove_request(100 + i, shelves[i], 1, {gone})).error,
                  Vesk_Command_Error::SHELF_REMOVE_FAILED_COPY_MANIFEST);
        // Refused again the same way: the first refusal released the changelist.
        EXPECT_EQ(admin.call(shelf_remove_request(200 + i, shelves[i], 1, {gone})).error,
                  Vesk_Command_Error::SHELF_REMOVE_FAILED_COPY_MANIFEST);
        EXPECT_FALSE(repo_test::file_exists(revision_folder(folder, shelves[i], 2)));
    }
    EXPECT_TRUE(server_test::wait_until(
        [&] { return server->output().find("is damaged") != std::string::npos; }, 10));
    // The server is still there for everyone.
    Test_Client bob;
    log_in(bob, "bob@example.com", 42);
    EXPECT_EQ(bob.call(shelf_remove_request(300, shelves[0], 1, {12})).error, Vesk_Command_Error::NO_PERMISSION);
    stop_server();
    EXPECT_EQ(snapshot(folder + "1/"), before);
}

// Ids the shelf does not name, and an id named again and again, are counted against the announced
// total but not held: the removal of many parts takes out only what the latest revision names.
TEST_F(Server_Shelf_Remove_Test, IdsTheShelfDoesNotNameAreCountedButNotHeld) {
    uint32_t shelf = 0;
    {
        Server_Folder f(folder);
        shelf = f.shelved(1, 1, {add(11, "a.txt", "a"), add(12, "b.txt", "b"), add(13, "c.txt", "c")});
    }
    start_server();
    Test_Client admin;
    log_in(admin, "admin@example.com", 41);
    const int64_t parts = 20, per_part = 16287;
    for (int64_t part = 0; part < parts; part++) {
        SCOPED_TRACE(part);
        std::vector<uint32_t> ids((size_t)per_part);
        for (int64_t i = 0; i < per_part; i++) ids[(size_t)i] = i % 2 ? 12 : (uint32_t)(1000000 + part * per_part + i);
        Vesk_Command_Response response = admin.call(shelf_remove_request(9, shelf, parts * per_part, ids));
        ASSERT_EQ(response.error, Vesk_Command_Error::NONE) << server->output();
        EXPECT_EQ(response.data.shelf_remove.cl_revision, part + 1 == parts ? 2u : 0u);
    }
    EXPECT_TRUE(server_test::wait_until(
        [&] { return server->output().find("names 1 of its files in 325740 ids") != std::string::npos; }, 10))
        << server->output();
    stop_server();
    Reloaded r(folder);
    ASSERT_TRUE(r.loaded);
    Vesk_Changelist_Revision *rev = vesk_project_load_cl_revision(r.project(), r.cl(shelf), 2);
    ASSERT_NE(rev, nullptr);
    ASSERT_EQ(rev->changes.size(), 2u);
    EXPECT_EQ(rev->changes[0].asset_id, 11u);
    EXPECT_EQ(rev->changes[1].asset_id, 13u);
    EXPECT_TRUE(r.shelf_passes(shelf, 2));
}
