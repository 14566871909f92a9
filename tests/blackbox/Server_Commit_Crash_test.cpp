// A server killed at each point of a commit: the folder is put in the state a kill at that point
// leaves (a real commit's files, with those not yet written at that point taken back to their
// state before the commit), then a real server restarts on it. Whatever the point, the commit has
// either not happened (the changelist commits again, nothing of the attempt is left as content)
// or has fully happened (branch head, history and changelist files agree with the registry), the
// next commit takes the next commit number, and every commit passes the integrity check. Also:
// MAINTENANCE keeps a changelist that is being shelved out of a commit.
#include <filesystem>

#include "Server_Commit_Helpers.h"

using namespace commit_test;
using server_test::Test_Client;

namespace {

using Files = std::map<std::string, std::string>;

// Where each file group of a window comes from.
enum class Src { BEFORE, NEW_ID_TAKEN, AFTER, HALF_COPIED };

struct Window {
    const char *name;
    bool under_new_id;
    Src requested_cl;  // the "cl" file of the changelist asked to commit
    Src cl_db;
    Src new_cl;        // new id: the "cl" file of the new changelist
    Src new_revision;  // new id: the new changelist's revision folder
    Src branch_info;
    Src asset_db;
    bool committed;    // the outcome: the commit stands
};

constexpr Src B = Src::BEFORE, T = Src::NEW_ID_TAKEN, A = Src::AFTER, H = Src::HALF_COPIED;

const Window WINDOWS[] = {
    {"own id: changelist file written, registry not", false, A, B, B, B, B, B, false},
    {"own id: registry written, branch_info not", false, A, A, B, B, B, B, true},
    {"own id: branch_info written, asset.db not", false, A, A, B, B, A, B, true},
    {"new id: new changelist registered, its file not written", true, B, T, B, B, B, B, false},
    {"new id: content half copied", true, B, T, T, H, B, B, false},
    {"new id: content copied, new changelist still empty", true, B, T, T, A, B, B, false},
    {"new id: new changelist saved committed, the requested one still shelved", true, B, T, A, A, B, B, false},
    {"new id: both changelist files written, registry not", true, A, T, A, A, B, B, false},
    {"new id: registry written, branch_info not", true, A, A, A, A, B, B, true},
    {"new id: branch_info written, asset.db not", true, A, A, A, A, A, B, true},
};

void write_folder(const std::string &root, const Files &files) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    for (const auto &[path, bytes] : files) {
        std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
        repo_test::write_file(root + path, bytes);
    }
}

std::string relative(const std::string &root, std::string_view path) { return std::string(path.substr(root.size())); }

class Server_Commit_Crash_Test : public Prepared_Server_Test {
  protected:
    std::string project_root() { return folder + "1/"; }

    // Every result of one whole CHECK_INTEGRITY of project 1.
    std::vector<Vesk_Check_Integrity_Response_Cl_Checked> check_integrity(Test_Client &client) {
        std::vector<Vesk_Check_Integrity_Response_Cl_Checked> results;
        Vesk_Command_Request request;
        request.type = Vesk_Command_Type::CHECK_INTEGRITY;
        request.data.check_integrity = {1, 1, 0};
        EXPECT_TRUE(client.send(request));
        for (int i = 0; i < 1000; i++) {
            Vesk_Command_Response r;
            if (!client.receive(r)) break;
            EXPECT_EQ(r.error, Vesk_Command_Error::NONE);
            results.insert(results.end(), r.data.check_integrity.cls_checked.begin(), r.data.check_integrity.cls_checked.end());
            if (r.error != Vesk_Command_Error::NONE || r.data.check_integrity.finished) return results;
        }
        ADD_FAILURE() << "the integrity check did not finish";
        return results;
    }

    void expect_all_pass(Test_Client &client, size_t commits) {
        auto results = check_integrity(client);
        EXPECT_EQ(results.size(), commits);
        for (const auto &c : results) EXPECT_EQ(c.integrity, Vesk_Changelist_Integrity::PASSED) << "commit " << c.cl_id;
    }

    // Every window of the table for one kind of commit, on one prepared project.
    void run_windows(bool under_new_id);
};

}  // namespace

void Server_Commit_Crash_Test::run_windows(bool under_new_id) {
    const std::string rock_2 = store_test::content_of(90000, 5), tree = store_test::content_of(400000, 6);
    // The project: a base commit, the changelist to commit, one more shelved for the next
    // commit and, for a commit under a new id, a newer commit that overtook it.
    uint32_t base = 0, shelf = 0, next = 0;
    Files before, new_id_taken, after;
    {
        Server_Folder f(folder);
        base = f.committed(1, 1, {add(10, "rock.png", "rock one")});
        shelf = f.shelved(1, 1, {mod(10, 2, rock_2), add(11, "tree.png", tree)});
        next = f.shelved(1, 1, {add(12, "sky.png", "sky")});
        if (under_new_id) f.committed(1, 1, {add(13, "sun.png", "sun")});
    }
    const size_t commits_before = under_new_id ? 2 : 1;
    before = snapshot(project_root());

    // The registry and the new changelist as the commit's first step leaves them.
    uint32_t n = 0;
    {
        Reloaded r(folder);
        ASSERT_TRUE(r.loaded);
        n = (uint32_t)r.project()->cl_db.cl_entries.size() + 1;
        if (under_new_id) {
            Vesk_Changelist *cl = vesk_project_create_cl(r.project(), vesk_project_get_branch(r.project(), 1), 1);
            ASSERT_NE(cl, nullptr);
            ASSERT_TRUE(vesk_project_save_cl(r.project(), cl));
        }
    }
    new_id_taken = snapshot(project_root());
    write_folder(project_root(), before);

    // The real commit.
    start_server();
    {
        Test_Client admin;
        log_in(admin, "admin@example.com", 41);
        Vesk_Command_Response response = admin.call(commit_request(shelf, 1));
        ASSERT_EQ(response.error, Vesk_Command_Error::NONE) << server->output();
        ASSERT_EQ(response.data.commit.cl_id, under_new_id ? n : shelf);
    }
    stop_server();
    after = snapshot(project_root());

    Vesk_Project paths;
    paths.path = project_root();
    const std::string requested_cl = relative(project_root(), vesk_project_get_cl_path_talloc(&paths, shelf, "cl"));
    const std::string new_cl = relative(project_root(), vesk_project_get_cl_path_talloc(&paths, n, "cl"));
    const std::string new_revision = relative(project_root(), vesk_project_get_cl_revision_path_talloc(&paths, n, 1, ""));
    const std::string branch_info = relative(project_root(), paths.path + "1/branch_info");
    const std::string asset_db = relative(project_root(), paths.path + "1/asset.db");
    auto in_new_revision = [&](const std::string &p) { return p.rfind(new_revision, 0) == 0; };

    // The commit wrote these files and no others.
    for (const auto &[path, bytes] : after) {
        bool known = path == requested_cl || path == "cl.db" || path == branch_info || path == asset_db ||
                     (under_new_id && (path == new_cl || in_new_revision(path)));
        auto was = before.find(path);
        if (known) continue;
        EXPECT_TRUE(was != before.end() && was->second == bytes) << "unexpected write: " << path;
    }

    for (const Window &w : WINDOWS) {
        if (w.under_new_id != under_new_id) continue;
        SCOPED_TRACE(w.name);
        // The folder as the kill leaves it: each file group from its source.
        Files state = after;
        auto take = [&](Src src, auto &&in_group) {
            for (auto it = state.begin(); it != state.end();) it = in_group(it->first) ? state.erase(it) : std::next(it);
            const Files &from = src == B ? before : src == T ? new_id_taken : after;
            for (const auto &[path, bytes] : from)
                if (in_group(path)) state[path] = bytes;
            if (src == H) {
                for (auto it = state.begin(); it != state.end();) it = in_group(it->first) ? state.erase(it) : std::next(it);
                const std::string chunk = new_revision + "0";
                state[chunk] = after.at(chunk).substr(0, after.at(chunk).size() / 2);
            }
        };
        take(w.requested_cl, [&](const std::string &p) { return p == requested_cl; });
        take(w.cl_db, [&](const std::string &p) { return p == "cl.db"; });
        take(w.branch_info, [&](const std::string &p) { return p == branch_info; });
        take(w.asset_db, [&](const std::string &p) { return p == asset_db; });
        if (under_new_id) {
            take(w.new_cl, [&](const std::string &p) { return p == new_cl; });
            take(w.new_revision, in_new_revision);
        }
        write_folder(project_root(), state);

        start_server();
        uint32_t committed_as = 0, next_as = 0;
        {
            Test_Client admin;
            log_in(admin, "admin@example.com", 41);
            expect_all_pass(admin, commits_before + (w.committed ? 1 : 0));
            Vesk_Command_Response response = admin.call(commit_request(shelf, 1));
            if (w.committed) {
                EXPECT_EQ(response.error, Vesk_Command_Error::CHANGELIST_ALREADY_COMMITTED);
                committed_as = under_new_id ? n : shelf;
            } else {
                // Never happened: commits now, under its own id or the next free one.
                ASSERT_EQ(response.error, Vesk_Command_Error::NONE) << server->output();
                committed_as = response.data.commit.cl_id;
                EXPECT_EQ(committed_as, under_new_id ? n + 1 : shelf);
                EXPECT_EQ(admin.call(commit_request(shelf, 1)).error, Vesk_Command_Error::CHANGELIST_ALREADY_COMMITTED);
            }
            if (under_new_id && !w.committed) {
                // What the killed attempt left of the new changelist is empty, or unknown when
                // its file was never written; either way not committable.
                Vesk_Command_Error expected = w.new_cl == B ? Vesk_Command_Error::CHANGELIST_UNKNOWN_ID
                                                            : Vesk_Command_Error::CHANGELIST_NOT_SHELVED;
                EXPECT_EQ(admin.call(commit_request(n, 1)).error, expected);
                EXPECT_FALSE(std::filesystem::exists(project_root() + new_revision));
            }
            response = admin.call(commit_request(next, 1));
            ASSERT_EQ(response.error, Vesk_Command_Error::NONE) << server->output();
            next_as = response.data.commit.cl_id;
            expect_all_pass(admin, commits_before + 2);
        }
        const std::string output = server->output();
        stop_server();
        bool undone = !w.committed && (w.requested_cl == A || w.new_cl == A);
        EXPECT_EQ(output.find("never reached the changelist registry") != std::string::npos, undone) << output;
        bool head_behind = w.committed && w.branch_info == B;
        EXPECT_EQ(output.find("behind its newest commit") != std::string::npos, head_behind) << output;

        Reloaded r(folder);
        ASSERT_TRUE(r.loaded);
        const Vesk_Changelist_Db &db = r.project()->cl_db;
        EXPECT_EQ(db.head_cl_id, next_as);
        EXPECT_EQ(r.branch(1)->info.head_cl_id, next_as);
        // One chain of commit numbers 1, 2, 3, ... with every commit of the branch on it.
        size_t on_chain = 0;
        uint32_t expected_number = (uint32_t)(commits_before + 2), first = 0;
        for (uint32_t id = db.head_cl_id; id != 0; id = vesk_project_get_cl_entry(r.project(), id)->prev_committed_cl_id) {
            EXPECT_EQ(vesk_project_get_cl_entry(r.project(), id)->commit_id, expected_number--) << id;
            on_chain++;
            first = id;
        }
        EXPECT_EQ(expected_number, 0u);
        EXPECT_EQ(first, base);
        size_t counted = 0;
        for (const Vesk_Changelist_Entry &e : db.cl_entries) counted += e.commit_id != 0;
        EXPECT_EQ(counted, on_chain);

        Vesk_Changelist *cl = r.cl(shelf);
        ASSERT_NE(cl, nullptr);
        if (under_new_id) {
            EXPECT_EQ(cl->state, Vesk_Changelist_State::COMMITTED_LATER);
            EXPECT_EQ(cl->linked_id, committed_as);
            Vesk_Changelist *partner = r.cl(committed_as);
            ASSERT_NE(partner, nullptr);
            EXPECT_EQ(partner->state, Vesk_Changelist_State::COMMITTED);
            EXPECT_EQ(partner->linked_id, shelf);
            if (!w.committed && w.new_cl != B) {
                Vesk_Changelist *left = r.cl(n);
                ASSERT_NE(left, nullptr);
                EXPECT_EQ(left->state, Vesk_Changelist_State::CREATED);
                EXPECT_EQ(left->num_revisions, 0u);
                EXPECT_EQ(left->linked_id, 0u);
            }
        } else {
            EXPECT_EQ(cl->state, Vesk_Changelist_State::COMMITTED);
        }
        // The history has the commit once, under the id that holds it.
        const Vesk_Asset *rock = r.asset(1, 10);
        ASSERT_NE(rock, nullptr);
        ASSERT_EQ(rock->revisions.size(), 2u);
        EXPECT_EQ(rock->revisions[1].cl_id, committed_as);
        EXPECT_EQ(rock->revisions[1].checksum, store_test::content_checksum(rock_2));
        ASSERT_NE(r.asset(1, 11), nullptr);
        EXPECT_EQ(r.asset(1, 11)->revisions.size(), 1u);
        EXPECT_EQ(r.asset(1, 11)->revisions[0].cl_id, committed_as);
        ASSERT_NE(r.asset(1, 12), nullptr);
        EXPECT_EQ(r.asset(1, 12)->revisions[0].cl_id, next_as);
    }
}

TEST_F(Server_Commit_Crash_Test, EveryKillWindowOfACommitUnderItsOwnIdRestartsSound) { run_windows(false); }

TEST_F(Server_Commit_Crash_Test, EveryKillWindowOfACommitUnderANewIdRestartsSound) { run_windows(true); }

// MAINTENANCE unloads the changelist records, but not one that a shelf removal still receiving
// parts or an open shelve holds: its commit stays refused.
TEST_F(Server_Commit_Crash_Test, MaintenanceKeepsAChangelistBeingShelvedOutOfCommits) {
    uint32_t removing = 0, shelving = 0;
    {
        Server_Folder f(folder);
        f.committed(1, 1, {add(10, "rock.png", "rock one")});
        removing = f.shelved(1, 1, {add(11, "a.txt", "a"), add(12, "b.txt", "b"), add(14, "d.txt", "d")});
        shelving = f.shelved(1, 1, {add(13, "c.txt", "c")});
    }
    start_server();
    Test_Client admin;
    log_in(admin, "admin@example.com", 41);

    // The first of two parts of a removal.
    ASSERT_EQ(admin.call(shelf_remove_request(700, removing, 2, {11})).error, Vesk_Command_Error::NONE);
    // A shelve of a new revision, begun and not ended.
    Vesk_Command_Request begin;
    begin.type = Vesk_Command_Type::SHELVE_BEGIN;
    begin.data.shelve_begin.shelve_id = 701;
    begin.data.shelve_begin.project_id = 1;
    begin.data.shelve_begin.branch_id = 1;
    begin.data.shelve_begin.cl_id = shelving;
    begin.data.shelve_begin.comment = "open";
    begin.data.shelve_begin.num_changes = 1;
    ASSERT_EQ(admin.call(begin).error, Vesk_Command_Error::NONE) << server->output();

    Vesk_Command_Request maintenance;
    maintenance.type = Vesk_Command_Type::MAINTENANCE;
    maintenance.data.maintenance = {1, true, true};
    ASSERT_EQ(admin.call(maintenance).error, Vesk_Command_Error::NONE);

    for (uint32_t id : {removing, shelving}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(admin.call(commit_request(id, 1)).error, Vesk_Command_Error::CHANGELIST_BEING_SHELVED);
    }
    // The removal goes on with its last part and the changelist commits afterwards.
    ASSERT_EQ(admin.call(shelf_remove_request(700, removing, 2, {12})).error, Vesk_Command_Error::NONE) << server->output();
    Vesk_Command_Response response = admin.call(commit_request(removing, 2));
    EXPECT_EQ(response.error, Vesk_Command_Error::NONE) << server->output();
}
