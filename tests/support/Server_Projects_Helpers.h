// Helpers of the project, branch, tag and sync tests against the real server: users and a
// repository prepared on disk before the server starts (built with the one builder of server
// folders), sessions logged in as those users, request builders, a snapshot of
// the server's admin log read from a copy of "admin_log.db", a reload of the project list from the
// server folder, and a count of the ADMIN_LOG_CHANGED a session received.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Repo_Test_Helpers.h"
#include "Server_Client_Helpers.h"
#include "Server_Repo_Helpers.h"
#include "store/Vesk_Admin_Log.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"

namespace server_projects_test {

using namespace server_test;

// ---- Users and sessions -------------------------------------------------------------------------

// The ADMIN_LOG_CHANGED notifications the session has received so far, taken out of its list,
// after a round trip: whatever the server sent before answering it has arrived.
inline size_t admin_log_changes_received(Test_Client &client) {
    round_trip(client);
    return take_notifications(client, Vesk_Notification_Type::ADMIN_LOG_CHANGED).size();
}

// ---- A repository on disk -----------------------------------------------------------------------

// Projects in the server folder, each with its branch "dev", built with the one builder of server
// folders while no server runs.
struct Project_Repo : vesk_test::Server_Repo {
    explicit Project_Repo(const std::string &server_folder) : Server_Repo(server_folder) {}

    Vesk_Project *add_project(const std::string &name) {
        Vesk_Project *p = Server_Repo::add_project(name);
        add_branch(p, "dev");
        return p;
    }

    // A changelist with the given revisions, as the builder makes it; then the project forgets its
    // changelists: the files are what the server reads.
    uint32_t add_cl(Vesk_Project *in, uint32_t branch_id, std::vector<Vesk_Changelist_Revision> revisions, bool commit) {
        uint32_t id = Server_Repo::add_cl(in, branch_id, std::move(revisions), commit);
        vesk_project_free_old_cls(in, -1.0);
        return id;
    }
};

// A revision with `num_renames` renames of assets 1, 2, ... (names `rename_size` bytes),
// `num_changes` changes that add assets 1, 2, ... and `num_merges` merges of changelists
// `first_merged_cl_id`, the one after it, ... A commit names every asset it adds.
inline Vesk_Changelist_Revision revision_of(const std::string &comment, size_t num_renames, size_t num_changes,
                                            size_t rename_size = 8, size_t num_merges = 0,
                                            uint32_t first_merged_cl_id = 1) {
    Vesk_Changelist_Revision r;
    r.owner = 1;
    r.comment = comment;
    r.shelve_time = {12345, 0};
    for (size_t i = 0; i < num_renames; i++) {
        std::string name = "r" + std::to_string(i + 1);
        name.resize(std::max(name.size(), rename_size), 'y');
        r.renames.push_back({(uint32_t)i + 1, name});
    }
    for (size_t i = 0; i < num_changes; i++) {
        Vesk_Asset_Change c;
        c.type = Vesk_Asset_Change_Type::ADD;
        c.asset_id = (uint32_t)i + 1;
        c.revision = 1;
        c.size = (int64_t)i;
        c.checksum = 1000 + i;
        r.changes.push_back(c);
    }
    for (size_t i = 0; i < num_merges; i++)
        r.merges.push_back({first_merged_cl_id + (uint32_t)i, Vesk_Merge_Type::CHERRY_PICK});
    return r;
}

// The same revision with its changes made modifications of assets that exist: each to `revision`.
inline Vesk_Changelist_Revision modifying(Vesk_Changelist_Revision r, uint32_t revision) {
    for (Vesk_Asset_Change &c : r.changes) {
        c.type = Vesk_Asset_Change_Type::MOD;
        c.revision = revision;
    }
    return r;
}

// ---- Requests -----------------------------------------------------------------------------------

inline Vesk_Command_Request project_add(const std::string &name) {
    Vesk_Command_Request r;
    r.type = Vesk_Command_Type::PROJECT_ADD;
    r.data.project_add.name = name;
    return r;
}

inline Vesk_Command_Request project_edit(uint32_t id, const std::string &name, Vesk_Project_State state) {
    Vesk_Command_Request r;
    r.type = Vesk_Command_Type::PROJECT_EDIT;
    r.data.project_edit.project.id = id;
    r.data.project_edit.project.name = name;
    r.data.project_edit.project.state = state;
    r.data.project_edit.project.permissions = 0xFFFF;  // never applied
    return r;
}

inline Vesk_Command_Request branch_add(uint32_t project_id, const std::string &name, uint32_t root_cl_id = 0,
                                       Vesk_Branch_State state = Vesk_Branch_State::ACTIVE) {
    Vesk_Command_Request r;
    r.type = Vesk_Command_Type::BRANCH_ADD;
    r.data.branch_add.project_id = project_id;
    r.data.branch_add.name = name;
    r.data.branch_add.root_cl_id = root_cl_id;
    r.data.branch_add.state = state;
    return r;
}

inline Vesk_Command_Request branch_edit(uint32_t project_id, uint32_t branch_id, const std::string &name,
                                        Vesk_Branch_State state, uint32_t color) {
    Vesk_Command_Request r;
    r.type = Vesk_Command_Type::BRANCH_EDIT;
    r.data.branch_edit.project_id = project_id;
    r.data.branch_edit.branch_id = branch_id;
    r.data.branch_edit.branch_name = name;
    r.data.branch_edit.branch_state = state;
    r.data.branch_edit.branch_color = color;
    return r;
}

inline Vesk_Command_Request tag_add(uint32_t project_id, uint32_t cl_id, const std::string &name, bool allow_move = false) {
    Vesk_Command_Request r;
    r.type = Vesk_Command_Type::TAG_ADD;
    r.data.tag_add.project_id = project_id;
    r.data.tag_add.cl_id = cl_id;
    r.data.tag_add.tag_name = name;
    r.data.tag_add.allow_move = allow_move;
    return r;
}

inline Vesk_Command_Request tag_remove(uint32_t project_id, const std::string &name) {
    Vesk_Command_Request r;
    r.type = Vesk_Command_Type::TAG_REMOVE;
    r.data.tag_remove.project_id = project_id;
    r.data.tag_remove.tag_name = name;
    return r;
}

// ---- What the server left on disk ---------------------------------------------------------------

// The actions of the server's admin log as they are on disk now (read from a copy, so that the
// running server's file is not touched).
inline std::vector<Vesk_Admin_Action> admin_actions(const std::string &server_folder, const std::string &scratch) {
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    std::filesystem::copy_file(server_folder + "admin_log.db", scratch + "/admin_log.db");
    Vesk_Admin_Log log;
    std::vector<Vesk_Admin_Action> actions;
    EXPECT_TRUE(vesk_admin_log_open(log, scratch + "/"));
    actions = vesk_admin_log_create_actions_from_bytes(log);
    vesk_admin_log_close(log);
    return actions;
}

// The project list and every project as a stopped server left them on disk.
struct Loaded_Projects {
    Vesk_Project_Db db;
    bool loaded = false;
    explicit Loaded_Projects(const std::string &server_folder) {
        db.role = Vesk_Store_Role::SERVER;
        loaded = vesk_project_db_load(&db, server_folder);
    }
};

}  // namespace server_projects_test
