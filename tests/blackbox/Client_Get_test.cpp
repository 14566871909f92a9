// The client's get against the real `vesk server` on loopback: the client's planners, driver,
// download cache, conflict step and copy bring workspaces on disk to a changelist and back; local
// changes of every kind survive every kind of get as conflicts; a damaged cache or a wrong
// checksum leaves the old file; hostile paths and counts write nothing; expired downloads go.
#include <signal.h>
#include <sys/wait.h>

#include "Test_App.h"
#include "Get_Test_Helpers.h"

using namespace get_test;
using commit_test::Server_Folder;

namespace {

using Files = std::map<std::string, std::string>;
using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

class Client_Get_Test : public commit_test::Prepared_Server_Test {
  protected:
    repo_test::Tick_Start tick;  // the budget goes back to none after each test
};

bool has_temporary_file(const std::string &root) {
    for (auto &e : fs::recursive_directory_iterator(root))
        if (vesk_ws_is_temporary_name(e.path().filename().string())) return true;
    return false;
}

Vesk_Conflict conflict_of(Get_Workspace &w, const std::string &path) {
    uint32_t id = vesk_project_get_asset_id(w.project(), utf8_to_lower_unique(path, std::allocator<char>()), true);
    Vesk_Conflict *c = vesk_conflict_db_get(w.ws()->conflict_db, id);
    return c ? *c : Vesk_Conflict{};
}

}  // namespace

TEST_F(Client_Get_Test, GetOfTheHeadIntoAnEmptyWorkspaceIsByteIdenticalAndFollowsAnOlderChangelistAndBack) {
    Files at_first, at_second;
    uint32_t first = 0, second = 0;
    {
        Server_Folder f(folder);
        History h(f);
        Changes one = {{"readme.txt", "hello"},
                       {"Art/empty.bin", ""},
                       {"Art/Deep/one byte.bin", "x"},
                       {"Art/Deep/64k.bin", store_test::content_of(65536, 1)},
                       {"Art/Deep/64k+1.bin", store_test::content_of(65537, 2)},
                       {"Ünïcode dir/große Datei.bin", store_test::content_of(3 * 1048576 + 17, 3)},
                       {"old.txt", "old"}};
        first = h.commit(one);
        Changes two = {{"readme.txt", "hello again"}, {"old.txt", std::nullopt}, {"new name.txt", "renamed"}};
        second = h.commit(two);
        for (auto &[p, c] : one) at_first[p] = *c;
        at_second = at_first;
        at_second.erase("old.txt");
        at_second["readme.txt"] = "hello again";
        at_second["new name.txt"] = "renamed";
    }
    start_server();

    Get_Workspace a(port, "admin@example.com", 41);
    a.sync_replica(folder);
    ASSERT_TRUE(a.get_cl(0));
    EXPECT_EQ(workspace_files(a.path), at_second);
    EXPECT_EQ(a.ws()->current_cl_id, second);
    EXPECT_TRUE(fs::is_directory(a.path + "Art/Deep"));

    ASSERT_TRUE(a.get_cl(first));
    EXPECT_EQ(workspace_files(a.path), at_first);
    EXPECT_EQ(a.ws()->current_cl_id, first);
    ASSERT_TRUE(a.get_cl(second));
    EXPECT_EQ(workspace_files(a.path), at_second);
    EXPECT_EQ(a.ws()->current_cl_id, second);
    EXPECT_FALSE(has_temporary_file(a.path));

    // A second workspace gets the same bytes.
    Get_Workspace b(port, "bob@example.com", 42);
    b.sync_replica(folder);
    ASSERT_TRUE(b.get_cl(second));
    EXPECT_EQ(workspace_files(b.path), at_second);
    stop_server();
}

// Each row: what the user has at a path, what the incoming change does there, and whether a
// conflict is due. The user's bytes (or the user's deletion) always survive; a merge also records
// the merged changelist for every file it met, kept or written.
TEST_F(Client_Get_Test, NoLocalChangeIsLostByAnyKindOfGet) {
    struct Row {
        std::string path = {};
        std::string base = {};  // committed in the workspace's changelist ("" with !tracked: not tracked)
        bool tracked = false;
        std::string local = {};  // what the user has on disk; "<deleted>" for a deletion
        std::optional<std::string> incoming = {};  // nullopt: the incoming change deletes it
        bool ignored = false;
        bool conflict = true;
        bool added = false;      // the user added it to a changelist
        bool unmatched = false;  // the tree holds it without an asset id
        std::optional<std::string> between = {};  // committed after the workspace's changelist, before the incoming one
        bool untouched = false;  // the incoming change leaves it as the workspace's changelist has it
    };
    const std::string D = "<deleted>";
    const std::vector<Row> rows = {
        {"mod_copy.txt", "base", true, "user edit", "theirs"},
        {"mod_delete.txt", "base", true, "user edit", std::nullopt},
        {"mod_create.txt", "base", true, "user edit", ""},
        {"del_copy.txt", "base", true, D, "theirs"},
        {"del_delete.txt", "base", true, D, std::nullopt, false, false},
        {"untracked_copy.txt", "", false, "user file", "theirs"},
        {"untracked_create.txt", "", false, "user file", ""},
        {"ignored_copy.txt", "", false, "ignored user file", "theirs", true},
        {"Sub/untracked in new folder.txt", "", false, "user file", "theirs"},
        {.path = "del_create.txt", .base = "base", .tracked = true, .local = D, .incoming = ""},
        {.path = "add_copy.txt", .tracked = false, .local = "user added", .incoming = "theirs", .added = true},
        {.path = "add_create.txt", .tracked = false, .local = "user added", .incoming = "", .added = true},
        {.path = "add_delete.txt", .tracked = false, .local = "user added", .incoming = std::nullopt, .added = true,
         .between = "between"},
        {.path = "untracked_delete.txt", .tracked = false, .local = "user file", .incoming = std::nullopt, .between = "between"},
        {.path = "ignored_create.txt", .tracked = false, .local = "ignored user file", .incoming = "", .ignored = true},
        // The incoming deletion is of a file the workspace never had: nothing to tell the user.
        {.path = "ignored_delete.txt", .tracked = false, .local = "ignored user file", .incoming = std::nullopt,
         .ignored = true, .conflict = false, .between = "between"},
        {.path = "unmatched_copy.txt", .tracked = false, .local = "user file", .incoming = "theirs", .unmatched = true},
        {.path = "unmatched_create.txt", .tracked = false, .local = "user file", .incoming = "", .unmatched = true},
        // A full get makes every empty file of its changelist: one it does not change is no conflict.
        {.path = "del_untouched_empty.txt", .base = "", .tracked = true, .local = D, .conflict = false, .untouched = true},
        {.path = "mod_untouched_empty.txt", .base = "", .tracked = true, .local = "user edit", .conflict = false,
         .untouched = true},
    };
    enum Kind { PLAIN_GET, CHANGES_ONLY, UNSHELVE, GET_ASSETS, MERGE };
    for (Kind kind : {PLAIN_GET, CHANGES_ONLY, UNSHELVE, GET_ASSETS, MERGE}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        std::unique_ptr<vesk_test::Scratch_Folder> scratch_server = std::make_unique<vesk_test::Scratch_Folder>();
        folder = scratch_server->path;
        put_key_and_certificate();
        uint32_t base_cl = 0, incoming_cl = 0;
        {
            Server_Folder f(folder);
            History h(f);
            Changes base, between, incoming;
            for (const Row &r : rows) {
                if (r.tracked) base.push_back({r.path, r.base});
                if (r.between) between.push_back({r.path, r.between});
                if (!r.untouched) incoming.push_back({r.path, r.incoming});
            }
            base.push_back({"w3.txt", "base"});
            incoming.push_back({"w3.txt", "theirs"});
            incoming.push_back({"w3_new.txt", "theirs"});
            base_cl = h.commit(base);
            // A merge brings the changes of another branch that started at the workspace's changelist.
            uint32_t branch_id = 1;
            if (kind == MERGE) branch_id = f.add_branch("feature", base_cl)->data.id;
            h.commit(between, branch_id);
            incoming_cl = kind == UNSHELVE ? h.shelve(incoming) : h.commit(incoming, branch_id);
        }
        start_server();
        Get_Workspace w(port, "admin@example.com", 41);
        w.sync_replica(folder);
        ASSERT_TRUE(w.get_cl(base_cl));
        for (const Row &r : rows) {
            std::string full = w.path + r.path;
            fs::create_directories(fs::path(full).parent_path());
            if (r.local == D) fs::remove(full);
            else repo_test::write_file(full, r.local);
            if (r.ignored) w.ignored.insert(r.path);
            if (r.unmatched) w.unmatched.insert(r.path);
        }
        w.scan();
        for (const Row &r : rows) {
            if (!r.added) continue;
            Vesk_Workspace_File *node =
                vesk_ws_file_db_get_with_relative_path_norm(w.ws()->ws_file_db, utf8_to_lower_unique(r.path, std::allocator<char>()));
            ASSERT_NE(node, nullptr) << r.path;
            vesk_workspace_add_file_to_changelist(w.ws(), node, 0);
        }
        if (kind == PLAIN_GET) {
            vesk_client_get(w.client, incoming_cl, true);
        } else if (kind == CHANGES_ONLY) {
            vesk_client_get(w.client, incoming_cl, false);
        } else if (kind == UNSHELVE) {
            vesk_client_unshelve(w.client, {incoming_cl, 1}, {}, {});
        } else if (kind == MERGE) {
            vesk_client_merge(w.client, incoming_cl, false);
        } else {
            Vesk_Changelist *cl = vesk_project_get_cl(w.project(), incoming_cl);
            ASSERT_NE(cl, nullptr);
            std::vector<Vesk_Shelve_Asset> assets;
            for (const Vesk_Asset_Change &change : cl->committed_revision.changes)
                assets.push_back({incoming_cl, cl->committed_revision.revision, change.asset_id});
            ASSERT_NE(vesk_client_get_assets(w.client, assets, Vesk_Changelist_Get_Type::GET_ASSETS), 0u);
        }
        ASSERT_NE(w.get().state, Vesk_Changelist_Get_State::NONE);
        // Edited after planning, before its copy; and made after planning where the get creates one.
        repo_test::write_file(w.path + "w3.txt", "edited during the get");
        repo_test::write_file(w.path + "w3_new.txt", "made during the get");
        ASSERT_TRUE(w.pump());

        std::vector<std::string> merged;
        for (const Row &r : rows) {
            SCOPED_TRACE(r.path);
            std::string full = w.path + r.path;
            if (r.local == D) EXPECT_FALSE(fs::exists(full));
            else EXPECT_EQ(repo_test::read_file(full), r.local);
            Vesk_Conflict conflict = conflict_of(w, r.path);
            EXPECT_EQ(conflict.state != Vesk_Conflict_State::NONE, r.conflict);
            if (r.conflict && !r.incoming) {
                EXPECT_TRUE(conflict.remote_deleted);
            }
            if (r.conflict && r.local == D) {
                EXPECT_TRUE(conflict.deleted);
            }
            if (!r.untouched) merged.push_back(r.path);
        }
        EXPECT_EQ(repo_test::read_file(w.path + "w3.txt"), "edited during the get");
        EXPECT_NE(conflict_of(w, "w3.txt").state, Vesk_Conflict_State::NONE);
        EXPECT_EQ(repo_test::read_file(w.path + "w3_new.txt"), "made during the get");
        EXPECT_NE(conflict_of(w, "w3_new.txt").state, Vesk_Conflict_State::NONE);
        EXPECT_FALSE(has_temporary_file(w.path));
        // The records are on disk.
        Vesk_Conflict_Db reloaded;
        ASSERT_TRUE(vesk_conflict_db_load(reloaded, w.ws()->branch_path));
        EXPECT_EQ(reloaded.conflicts.size(), w.ws()->conflict_db.conflicts.size());
        if (kind == MERGE) {
            merged.push_back("w3.txt");
            merged.push_back("w3_new.txt");
            Vesk_Merge_Db merges;
            ASSERT_TRUE(vesk_merge_db_load(merges, w.ws()->branch_path));
            for (const std::string &path : merged) {
                SCOPED_TRACE(path);
                uint32_t id = vesk_project_get_asset_id(w.project(), utf8_to_lower_unique(path, std::allocator<char>()), true);
                auto it = merges.merges.find(id);
                ASSERT_TRUE(it != merges.merges.end());
                ASSERT_EQ(it->second.size(), 1u);
                EXPECT_EQ(it->second[0].cl_id, incoming_cl);
                EXPECT_EQ(it->second[0].type, Vesk_Merge_Type::FULL);
            }
        } else {
            EXPECT_TRUE(w.ws()->merge_db.merges.empty());
        }
        stop_server();
    }
}

// A damaged cached block, or content that does not match its checksum: the file keeps its old
// bytes, no temporary file stays, and the get reports its failure without moving on.
TEST_F(Client_Get_Test, DamagedCacheOrWrongChecksumKeepsTheOldFileAndFailsTheGet) {
    uint32_t first = 0, second = 0, readme = 0, big = 0;
    const std::string big_two = store_test::content_of(300000, 9);
    {
        Server_Folder f(folder);
        History h(f);
        first = h.commit({{"readme.txt", "old"}, {"big.bin", store_test::content_of(300000, 8)}});
        second = h.commit({{"readme.txt", "new"}, {"big.bin", big_two}});
        readme = h.id_of("readme.txt");
        big = h.id_of("big.bin");
    }
    start_server();
    Get_Workspace w(port, "admin@example.com", 41);
    w.sync_replica(folder);
    ASSERT_TRUE(w.get_cl(first));
    const std::string big_one = repo_test::read_file(w.path + "big.bin");

    // The new contents land in the cache only.
    std::vector<Vesk_Shelve_Asset> assets = {{second, 1, readme}, {second, 1, big}};
    ASSERT_NE(vesk_client_get_assets(w.client, assets, Vesk_Changelist_Get_Type::GET_ASSETS_ONLY), 0u);
    ASSERT_TRUE(w.pump());
    EXPECT_EQ(repo_test::read_file(w.path + "readme.txt"), "old");

    // Damage the middle of big.bin's stored stream.
    Vesk_Changelist_Manifest_Entry entry = *vesk_project_get_manifest_entry(w.project(), second, 1, big);
    std::string chunk_path(vesk_project_get_manifest_chunk_path_talloc(w.project(), second, 1, entry.chunk));
    std::string chunk = repo_test::read_file(chunk_path);
    for (int64_t i = entry.offset + 100; i < entry.offset + 400; i++) chunk[(size_t)i] ^= 0x5A;
    repo_test::write_file(chunk_path, chunk);
    // And make the replica expect another checksum for readme.txt.
    Vesk_Branch *branch = vesk_project_get_branch(w.project(), 1);
    vesk_asset_db_get(branch, readme)->revisions.back().checksum ^= 1;

    repo_test::Log_Capture log;
    ASSERT_TRUE(w.get_cl(second));
    EXPECT_EQ(repo_test::read_file(w.path + "readme.txt"), "old");
    EXPECT_EQ(repo_test::read_file(w.path + "big.bin"), big_one);
    EXPECT_EQ(w.ws()->current_cl_id, first);
    EXPECT_FALSE(has_temporary_file(w.path));
    bool summary = false;
    for (const auto &line : log.lines)
        summary |= line.level == Vesk_Log_Level::ERROR &&
                   line.text.starts_with("Get " + std::string(vesk_cl_id_tprint(second)) + " failed with 2 error(s), staying on changelist " +
                                         std::string(vesk_cl_id_tprint(first)));
    EXPECT_TRUE(summary);
    stop_server();
}

// A symbolic link planted where a folder is expected, and paths that leave the root: nothing is
// written outside the workspace.
TEST_F(Client_Get_Test, NothingIsWrittenThroughALinkOrOutsideTheWorkspace) {
    uint32_t cl = 0;
    {
        Server_Folder f(folder);
        History h(f);
        cl = h.commit({{"Art/rock.png", "rock"}, {"top.txt", "top"}});
    }
    start_server();
    Get_Workspace w(port, "admin@example.com", 41);
    w.sync_replica(folder);
    vesk_test::Scratch_Folder outside;
    fs::create_directory_symlink(outside.path, w.path + "Art");
    repo_test::Log_Capture log;
    ASSERT_TRUE(w.get_cl(cl));
    EXPECT_TRUE(fs::is_empty(outside.path));
    EXPECT_EQ(repo_test::read_file(w.path + "top.txt"), "top");
    EXPECT_EQ(w.ws()->current_cl_id, 0u);  // the get failed
    stop_server();

    // The writer itself refuses every path that could leave the root.
    std::string reason;
    Vesk_Ws_File_Write write;
    repo_test::write_file(w.path + "plain", "a file");
    for (const char *path : {"../escape.txt", "/etc/escape.txt", "a/../../escape.txt", ".vesk/escape.txt",
                             "Art/escape.txt", "plain/escape.txt", "", "a//b"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(vesk_ws_write_begin(write, w.path, path, reason));
    }
    EXPECT_TRUE(fs::is_empty(outside.path));
    EXPECT_FALSE(fs::exists(w.path + "../escape.txt"));
}

// Answers that do not add up cancel the get before anything is written.
TEST_F(Client_Get_Test, ServerAnswersThatDoNotAddUpCancelTheGet) {
    repo_test::Log_Capture log;
    Vesk_Client *client = vesk_client_create(vesk_test::test_app(), "", "", "", Vesk_Logger_Output::NONE);
    struct Case {
        const char *what;
        std::vector<int64_t> ids, sizes;
        size_t bytes;
    };
    const Case cases[] = {{"counts differ", {1, 1}, {4}, 4},
                          {"sizes exceed the bytes", {1}, {9}, 4},
                          {"negative size", {1, 1}, {-4, 8}, 4},
                          {"unexpected transfer", {2}, {4}, 4},
                          {"more than the transfer's size", {1}, {12}, 12}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Vesk_Changelist_Get &get = client->get_in_progress;
        vesk_client_get_free(get);
        client->state = Vesk_Client_State::GETTING;
        get.state = Vesk_Changelist_Get_State::DOWNLOADING;
        get.project_id = 1;
        Vesk_Asset_Transfer t;
        t.transfer_id = 1;
        t.cl_id = 1;
        t.cl_revision = 1;
        t.asset_id = 1;
        t.size = 8;
        get.transfers.push_back(t);
        Vesk_Command_Request request;
        request.type = Vesk_Command_Type::DOWNLOAD_ASSETS;
        Vesk_Command_Response response;
        response.type = Vesk_Command_Type::DOWNLOAD_ASSETS;
        response.data.download_assets.transfer_ids = c.ids;
        response.data.download_assets.transfer_sizes = c.sizes;
        response.data.download_assets.bytes.assign(c.bytes, 7);
        EXPECT_TRUE(vesk_client_handle_get_response(client, request, response));
        EXPECT_EQ(client->get_in_progress.state, Vesk_Changelist_Get_State::NONE);
        EXPECT_EQ(client->state, Vesk_Client_State::IDLE);
    }
    // A GET_UPDATE answering another number of transfers than asked.
    Vesk_Changelist_Get &get = client->get_in_progress;
    client->state = Vesk_Client_State::GETTING;
    get.state = Vesk_Changelist_Get_State::SENDING_ASSET_IDS;
    get.transfers.resize(2);
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::GET_UPDATE;
    request.data.get_update.transfer_ids = {0, 0};
    request.data.get_update.shelve_assets.resize(2);
    Vesk_Command_Response response;
    response.type = Vesk_Command_Type::GET_UPDATE;
    response.data.get_update.transfer_sizes = {5};
    vesk_client_handle_get_response(client, request, response);
    EXPECT_EQ(get.state, Vesk_Changelist_Get_State::NONE);
    vesk_client_destroy(client);
}

// Cached revisions expire a day after their last use, also those this run never looked up.
TEST_F(Client_Get_Test, DownloadCacheExpiresEveryRevisionADayAfterItsLastUse) {
    uint32_t first = 0, second = 0, file = 0;
    {
        Server_Folder f(folder);
        History h(f);
        first = h.commit({{"a.bin", store_test::content_of(5000, 1)}});
        second = h.commit({{"a.bin", store_test::content_of(5000, 2)}});
        file = h.id_of("a.bin");
    }
    start_server();
    Get_Workspace w(port, "admin@example.com", 41);
    w.sync_replica(folder);
    std::vector<Vesk_Shelve_Asset> assets = {{first, 1, file}, {second, 1, file}};
    ASSERT_NE(vesk_client_get_assets(w.client, assets, Vesk_Changelist_Get_Type::GET_ASSETS_ONLY), 0u);
    ASSERT_TRUE(w.pump());
    stop_server();
    std::string first_folder(vesk_project_get_cl_revision_path_talloc(w.project(), first, 1, ""));
    std::string second_folder(vesk_project_get_cl_revision_path_talloc(w.project(), second, 1, ""));
    ASSERT_TRUE(fs::exists(first_folder + "0"));
    ASSERT_TRUE(fs::exists(second_folder + "0"));

    // A later run that only ever looks up the second revision, two hours after the download.
    w.sync_replica(folder);
    std::vector<Vesk_Manifest_Db_Entry> listed;
    ASSERT_TRUE(vesk_project_load_manifest_db(w.project(), listed));
    ASSERT_EQ(listed.size(), 2u);
    auto shift = [](Vesk_Time t, int64_t hours) {
        // Time values count femtoseconds: an hour is 3.6e18 of them.
        unsigned __int128 v = ((unsigned __int128)(uint64_t)t.high << 64) | t.low;
        v += (unsigned __int128)(hours * 3600) * 1000000000000000ull;
        return Vesk_Time{(uint64_t)v, (int64_t)(uint64_t)(v >> 64)};
    };
    const Vesk_Time expires = listed[0].time_expires;
    vesk_project_load_manifest(w.project(), second, 1)->time_expires = shift(expires, 2);
    vesk_client_save_download_cache_list(w.project(), shift(expires, -1));
    vesk_client_expire_downloads(w.client, w.project(), shift(expires, -1));
    EXPECT_TRUE(fs::exists(first_folder + "0"));
    vesk_client_expire_downloads(w.client, w.project(), shift(expires, 1));
    EXPECT_FALSE(fs::exists(first_folder + "0"));
    EXPECT_FALSE(fs::exists(first_folder + "manifest"));
    std::vector<Vesk_Manifest_Db_Entry> left;
    ASSERT_TRUE(vesk_project_load_manifest_db(w.project(), left));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].shelf_id, (Vesk_Shelf_Id{second, 1}));
    EXPECT_TRUE(fs::exists(second_folder + "0"));
}

// A client killed in the middle of writing a large file: every file holds its old or its new
// bytes, the temporary file is not taken for a user file, and the next get completes.
TEST_F(Client_Get_Test, KilledClientLeavesOldOrNewContentAndTheNextGetCompletes) {
    uint32_t first = 0, second = 0;
    const std::string big_one = store_test::content_of(8 * 1048576, 1), big_two = store_test::content_of(8 * 1048576, 2);
    {
        Server_Folder f(folder);
        History h(f);
        first = h.commit({{"a.txt", "a one"}, {"big.bin", big_one}, {"z.txt", "z one"}});
        second = h.commit({{"a.txt", "a two"}, {"big.bin", big_two}, {"z.txt", "z two"}});
    }
    start_server();
    Get_Workspace a(port, "admin@example.com", 41);
    a.sync_replica(folder);
    ASSERT_TRUE(a.get_cl(first));

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child stops itself once the big file is partly written, to be killed right there.
        Get_Workspace b(port, "bob@example.com", 42, a.path);
        b.budget = 0.0005;  // a few blocks per step
        b.sync_replica(folder);
        b.ws()->current_cl_id = first;
        b.scan();
        vesk_client_get(b.client, second, true);
        b.pump(60, [&] {
            if (b.get().write.written > 1048576) kill(getpid(), SIGSTOP);
        });
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the child ended with status " << status;
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    EXPECT_TRUE(has_temporary_file(a.path));
    Files files = workspace_files(a.path);
    for (const auto &[path, old_bytes, new_bytes] :
         std::vector<std::tuple<std::string, std::string, std::string>>{{"a.txt", "a one", "a two"},
                                                                       {"big.bin", big_one, big_two},
                                                                       {"z.txt", "z one", "z two"}}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(files[path] == old_bytes || files[path] == new_bytes);
    }
    EXPECT_EQ(files["big.bin"], big_one);
    EXPECT_EQ(a.ws()->current_cl_id, first);

    ASSERT_TRUE(a.get_cl(second));
    EXPECT_EQ(a.ws()->current_cl_id, second);
    for (const auto &[path, bytes] : workspace_files(a.path)) {
        if (vesk_ws_is_temporary_name(fs::path(path).filename().string())) continue;
        EXPECT_EQ(bytes, path == "a.txt" ? "a two" : path == "z.txt" ? "z two" : big_two) << path;
    }
    EXPECT_TRUE(a.ws()->conflict_db.conflicts.empty());
    stop_server();
}
