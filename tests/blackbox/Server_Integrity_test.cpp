// Black-box tests of CHECK_INTEGRITY against the real `vesk server`: a project prepared on disk
// with committed and shelved changelists and real chunk files passes, then names the file whose
// stored bytes were damaged; the range and count rules; a long check answered over several
// responses, each within one message; a second administrator refused while another connection
// checks the project; and the check dropped when its connection goes, held for that at chunk files
// that are named pipes.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "Server_Locks_Helpers.h"

using namespace server_locks_test;

namespace {

struct Check_Run {
    Vesk_Command_Error error = Vesk_Command_Error::NONE;
    std::vector<Vesk_Check_Integrity_Response_Cl_Checked> results;
    std::vector<size_t> response_sizes;
    uint32_t user_id_performing_check = 0;
    bool finished = false;
};

Vesk_Command_Request check_request(uint32_t project_id, uint32_t from_cl_id, int64_t num_cls_can_check) {
    Vesk_Command_Request r;
    r.type = Vesk_Command_Type::CHECK_INTEGRITY;
    r.data.check_integrity = {project_id, from_cl_id, num_cls_can_check};
    return r;
}

// Every response of one sent CHECK_INTEGRITY, until the finished or failed one.
// Each response carries at least one changelist of the range, so the count of changelists bounds
// the count of responses.
// A busy machine may take a while over a response of thousands of changelists.
Check_Run receive_check(Test_Client &client, size_t max_responses = 100000, double seconds_per_response = 120) {
    Check_Run run;
    for (size_t i = 0; i < max_responses; i++) {
        Vesk_Command_Response r;
        if (!client.receive(r, seconds_per_response)) {
            ADD_FAILURE() << "no response";
            return run;
        }
        EXPECT_EQ(r.type, Vesk_Command_Type::CHECK_INTEGRITY);
        const Vesk_Check_Integrity_Response &c = r.data.check_integrity;
        run.error = r.error;
        run.user_id_performing_check = c.user_id_performing_check;
        run.response_sizes.push_back(c.cls_checked.size());
        run.results.insert(run.results.end(), c.cls_checked.begin(), c.cls_checked.end());
        run.finished = c.finished;
        if (r.error != Vesk_Command_Error::NONE || c.finished) return run;
    }
    ADD_FAILURE() << "the check did not finish";
    return run;
}

bool send_check(Test_Client &client, uint32_t project_id, uint32_t from_cl_id, int64_t num_cls_can_check) {
    Vesk_Command_Request request = check_request(project_id, from_cl_id, num_cls_can_check);
    return client.send(request);
}

Check_Run run_check(Test_Client &client, uint32_t project_id, uint32_t from_cl_id, int64_t num_cls_can_check) {
    EXPECT_TRUE(send_check(client, project_id, from_cl_id, num_cls_can_check));
    return receive_check(client);
}

std::vector<uint32_t> ids_of(const Check_Run &run) {
    std::vector<uint32_t> out;
    for (const auto &r : run.results) out.push_back(r.cl_id);
    return out;
}

class Server_Integrity_Test : public Server_Fixture {
  protected:
    // Project 1 "Alpha": changelists 1 to 10, 3, 6 and 9 only shelved, each holding two files of
    // its own (ids 10 * cl + 1 and + 2, one of them spanning several stream blocks). Project 2 has
    // no changelists; `more` may add projects after it.
    void prepare(const std::function<void(Prepared_Repo &)> &more = {}) {
        put_key_and_certificate();
        prepare_users(folder, {{Vesk_User_Role::ADMIN, "admin@example.com"},
                               {Vesk_User_Role::ADMIN, "eve@example.com"},
                               {Vesk_User_Role::MANAGER, "max@example.com"}});
        Prepared_Repo repo(folder);
        for (uint32_t cl = 1; cl <= 10; cl++) {
            bool committed = cl % 3 != 0;
            std::vector<Prepared_File> files = {{cl * 10 + 1, store_test::content_of(3000 + cl, cl)},
                                                {cl * 10 + 2, store_test::content_of(150000 + cl * 7, cl + 100)}};
            ASSERT_EQ(repo.add_cl(1, files, committed), cl);
        }
        repo.add_project("Empty");
        if (more) more(repo);
        chunk_of_cl5 = repo.chunk_path(5);
        chunk_of_cl7 = repo.chunk_path(7);
    }

    Vesk_Process_Under_Test &start_server() { return start_listening({"-allow_non_empty_path", "1"}); }

    std::string chunk_of_cl5, chunk_of_cl7;
};

const std::vector<uint32_t> COMMITTED = {1, 2, 4, 5, 7, 8, 10};

}  // namespace

TEST_F(Server_Integrity_Test, CommittedChangelistsPassThenTheDamagedFileIsNamed) {
    prepare();
    Vesk_Process_Under_Test &server = start_server();
    Test_Client admin, max;
    log_in(admin, port, "admin@example.com");
    log_in(max, port, "max@example.com");

    Check_Run all = run_check(admin, 1, 0, 0);
    ASSERT_EQ(all.error, Vesk_Command_Error::NONE);
    EXPECT_TRUE(all.finished);
    EXPECT_EQ(all.user_id_performing_check, 1u);
    EXPECT_EQ(ids_of(all), COMMITTED);
    for (const auto &r : all.results) {
        EXPECT_EQ(r.integrity, Vesk_Changelist_Integrity::PASSED) << r.cl_id;
        EXPECT_EQ(r.asset_id_with_error, 0u);
    }

    struct Case {
        const char *name;
        uint32_t project_id, from_cl_id;
        int64_t num_cls_can_check;
        Vesk_Command_Error error;
        std::vector<uint32_t> ids;
    };
    const Case cases[] = {
        {"the first three committed", 1, 1, 3, Vesk_Command_Error::NONE, {1, 2, 4}},
        {"from a shelved one on", 1, 6, 0, Vesk_Command_Error::NONE, {7, 8, 10}},
        {"a negative count is no limit", 1, 0, -5, Vesk_Command_Error::NONE, COMMITTED},
        {"from the last one", 1, 10, 1, Vesk_Command_Error::NONE, {10}},
        {"from past the last", 1, 11, 0, Vesk_Command_Error::NONE, {}},
        {"from the largest id", 1, 0xFFFFFFFFu, 0, Vesk_Command_Error::NONE, {}},
        {"a project without changelists", 2, 0, 0, Vesk_Command_Error::NONE, {}},
        {"an unknown project", 9, 0, 0, Vesk_Command_Error::PROJECT_UNKNOWN_ID, {}},
        {"project 0", 0, 0, 0, Vesk_Command_Error::PROJECT_UNKNOWN_ID, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Check_Run run = run_check(admin, c.project_id, c.from_cl_id, c.num_cls_can_check);
        EXPECT_EQ(run.error, c.error);
        EXPECT_EQ(ids_of(run), c.ids);
        // Nothing to check: answered at once.
        if (c.ids.empty()) {
            EXPECT_EQ(run.response_sizes.size(), 1u);
        }
        if (c.error == Vesk_Command_Error::NONE) {
            EXPECT_TRUE(run.finished);
        }
    }
    // Only an administrator checks.
    Check_Run refused = run_check(max, 1, 0, 0);
    EXPECT_EQ(refused.error, Vesk_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN);
    EXPECT_TRUE(refused.results.empty());

    // One stored byte flipped inside the second file of changelist 5, and changelist 7's chunk
    // file gone: both fail and name a file, the rest still passes.
    std::string bytes = read_file(chunk_of_cl5);
    ASSERT_GT(bytes.size(), 10000u);
    bytes[bytes.size() - 5000] ^= 0x20;
    write_file(chunk_of_cl5, bytes);
    ASSERT_TRUE(fs::remove(chunk_of_cl7));
    Check_Run damaged = run_check(admin, 1, 0, 0);
    ASSERT_EQ(damaged.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(ids_of(damaged), COMMITTED);
    for (const auto &r : damaged.results) {
        SCOPED_TRACE(r.cl_id);
        if (r.cl_id == 5) {
            EXPECT_EQ(r.integrity, Vesk_Changelist_Integrity::FAILED);
            EXPECT_EQ(r.asset_id_with_error, 52u);
        } else if (r.cl_id == 7) {
            EXPECT_EQ(r.integrity, Vesk_Changelist_Integrity::FAILED);
            EXPECT_EQ(r.asset_id_with_error, 71u);
        } else {
            EXPECT_EQ(r.integrity, Vesk_Changelist_Integrity::PASSED);
        }
    }
    EXPECT_NE(server.output().find("[FAILED] [cl:5] failed integrity check"), std::string::npos) << server.output();
}

// Manifest entries that cannot point into a chunk file (a negative chunk, offset or size): the
// check fails the changelist, names the file and goes on with the others.
TEST_F(Server_Integrity_Test, DamagedManifestEntriesFailAndNameTheirFile) {
    prepare();
    struct Case {
        uint32_t cl_id;
        size_t entry;  // 0: the file cl_id * 10 + 1, 1: cl_id * 10 + 2
        int32_t chunk;
        int64_t offset, size;  // -2: as stored
    };
    const Case cases[] = {
        {1, 0, -1, -2, -2},  // the first stream: no chunk file is open yet
        {2, 1, -1, -2, -2},
        {4, 0, -9, -2, -2},
        {5, 1, 0, -1, -2},
        {7, 0, 0, -2, -1},
    };
    Vesk_Project alpha;
    alpha.path = folder + "1/";
    for (const Case &c : cases) {
        std::string path(vesk_project_get_cl_revision_path_talloc(&alpha, c.cl_id, 1, "manifest"));
        std::string bytes = read_file(path);
        size_t at = 23 + 24 * c.entry;  // header, then {u32 asset_id, s32 chunk, s64 offset, s64 size}
        ASSERT_LE(at + 24, bytes.size());
        std::memcpy(&bytes[at + 4], &c.chunk, 4);
        if (c.offset != -2) std::memcpy(&bytes[at + 8], &c.offset, 8);
        if (c.size != -2) std::memcpy(&bytes[at + 16], &c.size, 8);
        write_file(path, bytes);
    }
    Vesk_Process_Under_Test &server = start_server();
    Test_Client admin;
    log_in(admin, port, "admin@example.com");
    Check_Run run = run_check(admin, 1, 0, 0);
    ASSERT_EQ(run.error, Vesk_Command_Error::NONE);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(ids_of(run), COMMITTED);
    for (const auto &r : run.results) {
        SCOPED_TRACE(r.cl_id);
        const Case *damaged = nullptr;
        for (const Case &c : cases)
            if (c.cl_id == r.cl_id) damaged = &c;
        if (damaged) {
            EXPECT_EQ(r.integrity, Vesk_Changelist_Integrity::FAILED);
            EXPECT_EQ(r.asset_id_with_error, r.cl_id * 10 + 1 + (uint32_t)damaged->entry);
        } else {
            EXPECT_EQ(r.integrity, Vesk_Changelist_Integrity::PASSED);
        }
    }
    EXPECT_NE(server.output().find("The manifest entry of"), std::string::npos) << server.output();
    // The server is still there, and so is the check.
    EXPECT_EQ(ids_of(run_check(admin, 1, 8, 0)), (std::vector<uint32_t>{8, 10}));
}

// A revision without stored content passes only when its manifest is missing or sound: one whose
// manifest exists but is cut short fails, naming the manifest file, and the check goes on.
TEST_F(Server_Integrity_Test, AnUnreadableManifestFailsARevisionWithoutContent) {
    put_key_and_certificate();
    prepare_users(folder, {{Vesk_User_Role::ADMIN, "admin@example.com"}});
    std::string cut_manifest, gone_manifest;
    {
        Prepared_Repo repo(folder);
        ASSERT_EQ(repo.add_cl(1, {{11, store_test::content_of(2000, 1)}}), 1u);
        ASSERT_EQ(repo.add_cl(1, {{21, ""}}), 2u);  // an empty file: nothing stored
        ASSERT_EQ(repo.add_cl(1, {{31, ""}}), 3u);
        ASSERT_EQ(repo.add_cl(1, {{41, store_test::content_of(900, 4)}}), 4u);
        cut_manifest = std::string(vesk_project_get_cl_revision_path_talloc(repo.project(), 2, 1, "manifest"));
        gone_manifest = std::string(vesk_project_get_cl_revision_path_talloc(repo.project(), 3, 1, "manifest"));
    }
    std::string bytes = read_file(cut_manifest);
    ASSERT_EQ(bytes.size(), 23u);
    write_file(cut_manifest, bytes.substr(0, 15));
    ASSERT_TRUE(fs::remove(gone_manifest));

    Vesk_Process_Under_Test &server = start_server();
    Test_Client admin;
    log_in(admin, port, "admin@example.com");
    Check_Run run = run_check(admin, 1, 0, 0);
    ASSERT_EQ(run.error, Vesk_Command_Error::NONE);
    EXPECT_TRUE(run.finished);
    ASSERT_EQ(ids_of(run), (std::vector<uint32_t>{1, 2, 3, 4}));
    for (const auto &r : run.results) {
        SCOPED_TRACE(r.cl_id);
        EXPECT_EQ(r.integrity, r.cl_id == 2 ? Vesk_Changelist_Integrity::FAILED : Vesk_Changelist_Integrity::PASSED);
        EXPECT_EQ(r.asset_id_with_error, 0u);
    }
    EXPECT_TRUE(wait_until(
        [&] { return server.output().find("[FAILED] [cl:2] failed integrity check: Couldn't load manifest " + cut_manifest) != std::string::npos; },
        10))
        << server.output();
}

// ---- A check held where the test wants it --------------------------------------------------------

// A chunk file replaced by a named pipe: a check that reaches it opens it and waits, and the whole
// server with it, until the test lets it go. The stored bytes are put back with `restore`.
struct Gate {
    std::string path, kept;
    int writer = -1;

    void install(const std::string &chunk_path) {
        path = chunk_path;
        kept = read_file(path);
        ASSERT_TRUE(fs::remove(path));
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    // True once the server has the pipe open for reading: it is in the check of that changelist
    // and waits for bytes until `release`.
    bool wait_reached(double seconds) {
        return wait_until(
            [&] {
                writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return writer >= 0;
            },
            seconds, 5);
    }
    // No bytes, then the end: the server reads a cut chunk file and goes on.
    void release() {
        if (writer >= 0) close(writer);
        writer = -1;
    }
    void restore() {
        release();
        fs::remove(path);
        write_file(path, kept);
    }
    ~Gate() { release(); }
};

// While the first administrator's check of a large project runs, a second administrator is
// refused and learns who runs it, and can check another project; when the first connection goes,
// its check is dropped, and the second one's own check of the project then comes back complete and
// in order, over several responses that each fit one message.
//
// The check is held at two gates (chunk files that are named pipes): at its first changelist, while
// the second administrator's requests arrive, and at a changelist far behind, while the first
// connection closes. The server steps every connection once per pass, one response and one new
// request each, and a response of a check covers at most 5,443 changelists: the first gate is
// followed by more changelists than the check can cover in the passes that answer those requests,
// and the second gate by more than one response covers, so the check is still running when the
// server sees its connection gone, however fast or slow the machine is.
TEST_F(Server_Integrity_Test, OneCheckPerProjectEndedWithItsConnection) {
    constexpr uint32_t BEFORE_SECOND_GATE = 30000, AFTER_SECOND_GATE = 6000;
    constexpr uint32_t SECOND_GATE = BEFORE_SECOND_GATE + 2, LARGE = SECOND_GATE + AFTER_SECOND_GATE;
    Gate first_gate, second_gate;
    prepare([&](Prepared_Repo &repo) {
        Vesk_Project *large = repo.add_project("Large");  // project 3
        ASSERT_EQ(repo.add_cl(1, {{1, store_test::content_of(3000, 1)}}, true, large), 1u);
        repo.add_bare_committed_entries(large, BEFORE_SECOND_GATE);
        ASSERT_EQ(repo.add_cl(1, {{2, store_test::content_of(3000, 2)}}, true, large), SECOND_GATE);
        repo.add_bare_committed_entries(large, AFTER_SECOND_GATE);
        first_gate.install(repo.chunk_path(1, 1, 0, large));
        second_gate.install(repo.chunk_path(SECOND_GATE, 1, 0, large));
    });
    Vesk_Process_Under_Test &server = start_server();
    auto admin = std::make_unique<Test_Client>();
    Test_Client eve;
    log_in(*admin, port, "admin@example.com");
    log_in(eve, port, "eve@example.com");
    // Steps the client until all it has sent is in the server's hands.
    auto delivered = [](Test_Client &client) {
        return client.wait([&] { return vesk_test::all_sent_arrived(client.connection->socket.handle.fd); }, 10);
    };

    ASSERT_TRUE(send_check(*admin, 3, 0, 0));
    ASSERT_TRUE(delivered(*admin));
    ASSERT_TRUE(first_gate.wait_reached(120)) << server.output();
    // The check exists and waits: the second administrator's requests are in the server's hands
    // before it goes on.
    Vesk_Command_Request refused_request = check_request(3, 0, 0);
    Vesk_Command_Request other_request = check_request(1, 0, 1);
    ASSERT_TRUE(eve.send(refused_request));
    ASSERT_TRUE(eve.send(other_request));
    ASSERT_TRUE(delivered(eve));
    first_gate.release();

    // The first response shows the check running.
    Vesk_Command_Response first;
    ASSERT_TRUE(admin->receive(first, 120));
    ASSERT_EQ(first.error, Vesk_Command_Error::NONE);
    ASSERT_FALSE(first.data.check_integrity.finished);
    EXPECT_EQ(first.data.check_integrity.user_id_performing_check, 1u);
    ASSERT_FALSE(first.data.check_integrity.cls_checked.empty());
    EXPECT_EQ(first.data.check_integrity.cls_checked[0].integrity, Vesk_Changelist_Integrity::FAILED);  // cut short

    Check_Run refused = receive_check(eve);
    EXPECT_EQ(refused.error, Vesk_Command_Error::INTEGRITY_CHECK_ONGOING);
    EXPECT_EQ(refused.user_id_performing_check, 1u);
    EXPECT_TRUE(refused.results.empty());
    Check_Run other = receive_check(eve);
    EXPECT_EQ(other.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(ids_of(other), (std::vector<uint32_t>{1}));
    EXPECT_EQ(other.results.at(0).integrity, Vesk_Changelist_Integrity::PASSED);
    EXPECT_EQ(other.user_id_performing_check, 2u);

    // The connection closes while its check waits at the second gate.
    // Tens of thousands of changelists to check on the way: a busy machine takes minutes.
    ASSERT_TRUE(second_gate.wait_reached(600)) << server.output();
    vesk_test::Tcp_Ends admin_ends;
    ASSERT_TRUE(vesk_test::tcp_ends_of(admin->connection->socket.handle.fd, admin_ends));
    admin.reset();
    ASSERT_TRUE(wait_until(
        [&] {
            int state = vesk_test::tcp_peer_end_state(admin_ends);
            return state == 0 || state == 8;  // gone, or it has seen the close
        },
        10));
    second_gate.release();
    ASSERT_TRUE(wait_until(
        [&] { return server.output().find("Aborting integrity check for project id 3") != std::string::npos; }, 120))
        << server.output();

    first_gate.restore();
    second_gate.restore();
    Check_Run run = run_check(eve, 3, 0, 0);
    ASSERT_EQ(run.error, Vesk_Command_Error::NONE);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.user_id_performing_check, 2u);
    ASSERT_EQ(run.results.size(), LARGE);
    for (uint32_t i = 0; i < LARGE; i++) {
        uint32_t cl_id = i + 1;
        ASSERT_EQ(run.results[i].cl_id, cl_id);
        bool gate = cl_id == 1 || cl_id == SECOND_GATE;
        ASSERT_EQ(run.results[i].integrity, gate ? Vesk_Changelist_Integrity::PASSED : Vesk_Changelist_Integrity::FAILED)
            << cl_id;
    }
    EXPECT_GE(run.response_sizes.size(), (size_t)(LARGE / 5443 + 1));
    for (size_t size : run.response_sizes) EXPECT_LE(size, 5443u);
}

// Changelists whose files cannot be named in the state they commit, written as the server
// committed them before it checked that state: a file in a folder that no changelist ever named
// (the folder was given its id by a shelf that was never committed), and a file added again in a
// folder the branch had deleted. The check fails each, naming the file and why, and passes the
// rest, a later changelist that names the folder among them.
TEST_F(Server_Integrity_Test, ACommittedChangelistWhoseFilesCannotBeNamedFails) {
    uint32_t unnamed_folder = 0, deleted_folder = 0;
    prepare([&](Prepared_Repo &repo) {
        Vesk_Project *p = repo.add_project("Moved");
        const Vesk_Asset_Path paths[] = {{1, 0, "lib/"}, {2, 1, "a.c"}, {3, 0, "new/"}, {4, 3, "b.c"}, {5, 0, "gone/"}, {6, 5, "c.c"}};
        for (const Vesk_Asset_Path &path : paths) ASSERT_TRUE(vesk_project_set_asset_path(p, path));
        ASSERT_TRUE(vesk_project_save_asset_path_db(p));
        using F = vesk_test::Repo_File;
        const auto ADD = Vesk_Asset_Change_Type::ADD, MOD = Vesk_Asset_Change_Type::MOD, DEL = Vesk_Asset_Change_Type::DEL;
        ASSERT_EQ(repo.committed(1, 1, {F{1, "lib/", ""}, F{2, "a.c", "a"}, F{5, "gone/", ""}, F{6, "c.c", "c"}}, p), 1u);
        ASSERT_EQ(repo.committed(1, 1, {F{5, "", "", DEL, 2}, F{6, "", "", DEL, 2}}, p), 2u);
        unnamed_folder = repo.committed(1, 1, {F{4, "b.c", "b"}}, p);
        deleted_folder = repo.committed(1, 1, {F{6, "c.c", "c again", ADD, 3}}, p);
        ASSERT_EQ(repo.committed(1, 1, {F{3, "new/", ""}}, p), 5u);
        ASSERT_EQ(repo.committed(1, 1, {F{2, "", "a again", MOD, 2}}, p), 6u);
    });
    ASSERT_EQ(unnamed_folder, 3u);
    ASSERT_EQ(deleted_folder, 4u);
    Vesk_Process_Under_Test &server = start_server();
    Test_Client admin;
    log_in(admin, port, "admin@example.com");

    Check_Run run = run_check(admin, 3, 0, 0);
    ASSERT_EQ(run.error, Vesk_Command_Error::NONE);
    EXPECT_EQ(ids_of(run), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    for (const auto &r : run.results) {
        SCOPED_TRACE(r.cl_id);
        bool fails = r.cl_id == unnamed_folder || r.cl_id == deleted_folder;
        EXPECT_EQ(r.integrity, fails ? Vesk_Changelist_Integrity::FAILED : Vesk_Changelist_Integrity::PASSED);
        EXPECT_EQ(r.asset_id_with_error, r.cl_id == unnamed_folder ? 4u : r.cl_id == deleted_folder ? 6u : 0u);
    }
    EXPECT_NE(server.output().find("[FAILED] [cl:3] failed integrity check: [asset:4] cannot be named: its folder "
                                   "[asset:3] has no name in it"),
              std::string::npos)
        << server.output();
    EXPECT_NE(server.output().find("[FAILED] [cl:4] failed integrity check: [asset:6] cannot be named: its folder "
                                   "[asset:5] is not in the committed state"),
              std::string::npos)
        << server.output();
}
