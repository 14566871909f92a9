// What a commit under a new id leaves when it does not complete, against the real server: a commit
// that fails takes its new id back (the next changelist made gets it), and the empty changelist a
// commit killed before its files were written leaves behind is given up at the next start: its id
// stays taken but belongs to no branch or user, nothing can be shelved into it, and committed ids
// and their order stay as they were.
#include <filesystem>

#include "Server_Commit_Helpers.h"

using namespace commit_test;
using server_test::Test_Client;

namespace {

class Server_Commit_Leftover_Test : public Prepared_Server_Test {
  protected:
    // A base commit, the changelist to commit, and a newer commit that overtook it: its commit
    // goes under a new id. Returns the changelist to commit.
    uint32_t prepare() {
        uint32_t shelf = 0;
        Server_Folder f(folder);
        f.committed(1, 1, {add(10, "rock.png", "rock one")});
        shelf = f.shelved(1, 1, {mod(10, 2, store_test::content_of(90000, 5)), add(11, "tree.png", store_test::content_of(40000, 6))});
        f.committed(1, 1, {add(13, "sun.png", "sun")});
        return shelf;
    }

    std::string cl_file(uint32_t cl_id) {
        Vesk_Project p;
        p.path = folder + "1/";
        return std::string(vesk_project_get_cl_path_talloc(&p, cl_id, "cl"));
    }

    Vesk_Command_Request shelve_begin_into(uint32_t cl_id) {
        Vesk_Command_Request begin;
        begin.type = Vesk_Command_Type::SHELVE_BEGIN;
        begin.data.shelve_begin.shelve_id = 900 + cl_id;
        begin.data.shelve_begin.project_id = 1;
        begin.data.shelve_begin.branch_id = 1;
        begin.data.shelve_begin.cl_id = cl_id;
        begin.data.shelve_begin.comment = "into a given-up id";
        begin.data.shelve_begin.num_changes = 1;
        return begin;
    }
};

}  // namespace

TEST_F(Server_Commit_Leftover_Test, AFailedCommitUnderANewIdTakesItsIdBack) {
    const uint32_t shelf = prepare();
    const uint32_t n = shelf + 2;  // the next free id
    const std::string chunk = revision_folder(folder, shelf, 1) + "0";
    const std::string stored = repo_test::read_file(chunk);
    // The stored content cut short: copying it into the new changelist fails.
    repo_test::write_file(chunk, stored.substr(0, stored.size() / 2));

    start_server();
    {
        Test_Client admin;
        log_in(admin, "admin@example.com", 41);
        EXPECT_EQ(admin.call(commit_request(shelf, 1)).error, Vesk_Command_Error::DISK_SAVE_FAIL);
        // Nothing of the attempt is left: no changelist under the new id, no files of it.
        EXPECT_EQ(admin.call(commit_request(n, 1)).error, Vesk_Command_Error::CHANGELIST_UNKNOWN_ID);
        EXPECT_FALSE(std::filesystem::exists(cl_file(n)));
        EXPECT_FALSE(std::filesystem::exists(revision_folder(folder, n, 1)));

        // Mended, the same changelist commits under the id the failed attempt had.
        repo_test::write_file(chunk, stored);
        Vesk_Command_Response response = admin.call(commit_request(shelf, 1));
        ASSERT_EQ(response.error, Vesk_Command_Error::NONE) << server->output();
        EXPECT_EQ(response.data.commit.cl_id, n);
    }
    stop_server();

    Reloaded r(folder);
    ASSERT_TRUE(r.loaded);
    ASSERT_EQ(r.project()->cl_db.cl_entries.size(), (size_t)n);
    EXPECT_EQ(r.project()->cl_db.head_cl_id, n);
    EXPECT_EQ(r.project()->cl_db.cl_entries[n - 1].commit_id, 3u);
    ASSERT_NE(r.cl(n), nullptr);
    EXPECT_EQ(r.cl(n)->state, Vesk_Changelist_State::COMMITTED);
    EXPECT_EQ(r.cl(n)->linked_id, shelf);
    EXPECT_TRUE(r.every_commit_passes());
}

TEST_F(Server_Commit_Leftover_Test, AnEmptyChangelistOfAKilledCommitIsGivenUpAtStart) {
    const uint32_t shelf = prepare();
    const uint32_t n = shelf + 2;
    // The folder as a commit killed after its first step leaves it: the new changelist registered,
    // its file written as an empty changelist marked with the one it commits, part of the content
    // copied.
    std::vector<Vesk_Changelist_Entry> entries_before;
    {
        Reloaded r(folder);
        ASSERT_TRUE(r.loaded);
        entries_before = r.project()->cl_db.cl_entries;
        Vesk_Changelist *cl = vesk_project_create_cl(r.project(), vesk_project_get_branch(r.project(), 1), 1);
        ASSERT_NE(cl, nullptr);
        ASSERT_EQ(cl->id, n);
        cl->linked_id = shelf;
        ASSERT_TRUE(vesk_project_save_cl(r.project(), cl));
    }
    std::filesystem::create_directories(revision_folder(folder, n, 1));
    repo_test::write_file(revision_folder(folder, n, 1) + "0", "half a copy");

    for (int start = 0; start < 2; start++) {
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        start_server();
        // Given up while starting, before anyone asks for it (once: the second start finds it done).
        const std::string warning = std::to_string(n) + " was made for a commit of " + std::to_string(shelf) +
                                    " that never completed; its id is left unused";
        EXPECT_EQ(server->output().find(warning) != std::string::npos, start == 0) << server->output();
        {
            Test_Client admin;
            log_in(admin, "admin@example.com", 41);
            // Nothing can be shelved into or committed from the given-up id.
            EXPECT_EQ(admin.call(shelve_begin_into(n)).error, Vesk_Command_Error::CHANGELIST_UNKNOWN_ID);
            EXPECT_EQ(admin.call(commit_request(n, 1)).error, Vesk_Command_Error::CHANGELIST_NOT_SHELVED);
            if (start == 0) {
                // The commit itself never happened: it commits now under the next id.
                Vesk_Command_Response response = admin.call(commit_request(shelf, 1));
                ASSERT_EQ(response.error, Vesk_Command_Error::NONE) << server->output();
                EXPECT_EQ(response.data.commit.cl_id, n + 1);
            }
        }
        EXPECT_EQ(server->output().find(warning) != std::string::npos, start == 0) << server->output();
        stop_server();
        EXPECT_FALSE(std::filesystem::exists(revision_folder(folder, n, 1)));

        Reloaded r(folder);
        ASSERT_TRUE(r.loaded);
        const auto &entries = r.project()->cl_db.cl_entries;
        ASSERT_EQ(entries.size(), (size_t)n + 1);
        // The ids before are as they were, committed ones with their numbers.
        for (size_t i = 0; i < entries_before.size(); i++) EXPECT_EQ(entries[i], entries_before[i]) << i + 1;
        // The given-up id: a placeholder entry, belonging to nobody.
        Vesk_Changelist_Entry placeholder;
        placeholder.cl_id = n;
        EXPECT_EQ(entries[n - 1], placeholder);
        EXPECT_EQ(entries[n].commit_id, 3u);
        EXPECT_EQ(entries[n].prev_committed_cl_id, shelf + 1);
        EXPECT_EQ(r.project()->cl_db.head_cl_id, n + 1);
        ASSERT_NE(r.cl(n), nullptr);
        EXPECT_EQ(r.cl(n)->state, Vesk_Changelist_State::CREATED);
        EXPECT_EQ(r.cl(n)->linked_id, 0u);
        EXPECT_EQ(r.cl(n)->num_revisions, 0u);
        EXPECT_EQ(r.cl(shelf)->state, Vesk_Changelist_State::COMMITTED_LATER);
        EXPECT_EQ(r.cl(shelf)->linked_id, n + 1);
        EXPECT_TRUE(r.every_commit_passes());
    }
}
