// Helpers of the commit and shelf-removal tests against the real server: a server folder filled
// before the server starts with the one builder of server folders (users, a project with
// branches, committed history, shelved revisions with real chunk files and manifests, locks), the
// same folder read back afterwards as a fresh server would read it, its integrity check, and
// snapshots of the files under a folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Repo_Test_Helpers.h"
#include "Server_Client_Helpers.h"
#include "Server_Repo_Helpers.h"
#include "Shelf_Test_Helpers.h"
#include "store/Vesk_Integrity.h"
#include "store/Vesk_Lock.h"
#include "store/Vesk_Manifest.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"

namespace commit_test {

// One file of a shelved revision (the server folder builder's).
using Test_File = vesk_test::Repo_File;

// The folder of a revision of project 1 in a server folder.
inline std::string revision_folder(const std::string &server_folder, uint32_t cl_id, uint32_t revision) {
    Vesk_Project p;
    p.path = server_folder + "1/";
    return std::string(vesk_project_get_cl_revision_path_talloc(&p, cl_id, revision, ""));
}

inline Test_File add(uint32_t asset_id, const std::string &name, const std::string &content) {
    return {asset_id, name, content, Vesk_Asset_Change_Type::ADD, 1};
}
inline Test_File mod(uint32_t asset_id, uint32_t revision, const std::string &content) {
    return {asset_id, "", content, Vesk_Asset_Change_Type::MOD, revision};
}
inline Test_File del(uint32_t asset_id, uint32_t revision) {
    return {asset_id, "", "", Vesk_Asset_Change_Type::DEL, revision};
}

// Every regular file below `root` (relative path -> bytes).
inline std::map<std::string, std::string> snapshot(const std::string &root) {
    std::map<std::string, std::string> out;
    if (!std::filesystem::exists(root)) return out;
    for (auto &e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[std::filesystem::relative(e.path(), root).string()] = repo_test::read_file(e.path().string());
    return out;
}

// A server folder filled in this process, as the server would have filled it. Project 1 "game"
// with branch 1 "dev"; users 1 admin@example.com (ADMIN), 2 bob@example.com (NORMAL), 3
// carol@example.com (MANAGER), 4 old@example.com (INACTIVE).
struct Server_Folder : vesk_test::Server_Repo {
    explicit Server_Folder(const std::string &server_folder) : Server_Repo(server_folder) {
        server_test::prepare_users(folder, {{Vesk_User_Role::ADMIN, "admin@example.com"},
                                            {Vesk_User_Role::NORMAL, "bob@example.com"},
                                            {Vesk_User_Role::MANAGER, "carol@example.com"},
                                            {Vesk_User_Role::INACTIVE, "old@example.com"}});
        add_project("game");
        add_branch("dev", 0);
    }

    // A branch of project 1.
    Vesk_Branch *add_branch(const std::string &name, uint32_t root_cl_id) {
        return Server_Repo::add_branch(project(), name, root_cl_id);
    }
};

// The folder as a fresh server reads it: project 1 loaded, branches loaded on demand.
struct Reloaded {
    Vesk_Project_Db db;
    std::string folder;
    bool loaded = false;

    explicit Reloaded(const std::string &server_folder) : folder(server_folder) {
        db.role = Vesk_Store_Role::SERVER;
        loaded = vesk_project_db_load(&db, folder);
    }
    Vesk_Project *project() { return vesk_project_db_get(&db, 1); }
    Vesk_Changelist *cl(uint32_t id) { return vesk_project_get_cl(project(), id); }
    Vesk_Branch *branch(uint32_t id) {
        Vesk_Branch *b = vesk_project_get_branch(project(), id);
        if (b && b->load_state != Vesk_Branch_Load_State::LOADED)
            vesk_branch_init(b, project(), vesk_project_get_branch_path_talloc(project(), id));
        return b;
    }
    const Vesk_Asset *asset(uint32_t branch_id, uint32_t asset_id) { return vesk_asset_db_get(branch(branch_id), asset_id); }

    // The integrity check of one shelf (revision 0: the committed one).
    bool shelf_passes(uint32_t cl_id, uint32_t cl_revision) {
        Vesk_Server_Integrity_Check check;
        if (!vesk_integrity_check_init(check)) return false;
        check.current_shelf_id = {cl_id, cl_revision};
        Vesk_Integrity_Verdict verdict = vesk_project_check_integrity(project(), check, 0);
        vesk_integrity_check_deinit(check);
        return verdict.integrity == Vesk_Changelist_Integrity::PASSED;
    }
    // Every commit the registry counts passes the check.
    bool every_commit_passes() {
        bool all = true;
        for (const Vesk_Changelist_Entry &e : project()->cl_db.cl_entries)
            if (e.commit_id != 0 && !shelf_passes(e.cl_id, 0)) {
                ADD_FAILURE() << "commit " << e.cl_id << " fails the integrity check";
                all = false;
            }
        return all;
    }
};

// Requests of these tests.
inline Vesk_Command_Request commit_request(uint32_t cl_id, uint32_t cl_revision, uint32_t branch_id = 1,
                                           uint32_t project_id = 1, uint32_t override_user_id = 0,
                                           Vesk_Time override_time = {0, INT64_MIN}) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::COMMIT;
    request.data.commit.project_id = project_id;
    request.data.commit.branch_id = branch_id;
    request.data.commit.cl_id = cl_id;
    request.data.commit.cl_revision = cl_revision;
    request.data.commit.override_user_id = override_user_id;
    request.data.commit.override_time = override_time;
    return request;
}

inline Vesk_Command_Request shelf_remove_request(uint64_t uid, uint32_t cl_id, int64_t total,
                                                 std::vector<uint32_t> asset_ids, uint32_t project_id = 1) {
    Vesk_Command_Request request;
    request.type = Vesk_Command_Type::SHELF_REMOVE;
    request.data.shelf_remove.uid = uid;
    request.data.shelf_remove.project_id = project_id;
    request.data.shelf_remove.cl_id = cl_id;
    request.data.shelf_remove.total_num_asset_ids = total;
    request.data.shelf_remove.asset_ids = std::move(asset_ids);
    return request;
}

// A server on a prepared folder, and logged-in sessions.
class Prepared_Server_Test : public server_test::Server_Fixture {
  protected:
    server_test::Vesk_Process_Under_Test *server = nullptr;

    void SetUp() override {
        Server_Fixture::SetUp();
        put_key_and_certificate();
    }

    void start_server() { server = &start_listening({"-allow_non_empty_path", "1", "-log_level", "debug"}); }
    void stop_server() {
        stop(*server);
        server = nullptr;
    }

    // Logs `email` in with the test password (set by its first login); machine ids differ per user.
    void log_in(server_test::Test_Client &client, const std::string &email, uint64_t machine_id) {
        server_test::log_in(client, port, email, machine_id);
    }
};

}  // namespace commit_test
