// Helpers of the lock and integrity tests against the real server: a server folder prepared on
// disk before the server starts with the one builder of server folders (users, a project "Alpha"
// with branches "dev" and "qa", committed and shelved changelists with real stored contents, lock
// tables), sessions logged in as those users, and a round trip that makes sure every notification
// sent before it has arrived.
#pragma once

#include <gtest/gtest.h>

#include "Repo_Test_Helpers.h"
#include "Server_Client_Helpers.h"
#include "Server_Repo_Helpers.h"
#include "Shelf_Test_Helpers.h"
#include "store/Vesk_Lock.h"
#include "store/Vesk_Manifest.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"

namespace server_locks_test {

using namespace server_test;

struct Prepared_File {
    uint32_t asset_id = 0;
    std::string content;  // stored in chunk file 0 of the revision unless empty
};

// Project 1 "Alpha" in the server folder, with branches 1 "dev" and 2 "qa", built with the one
// builder of server folders.
struct Prepared_Repo : vesk_test::Server_Repo {
    explicit Prepared_Repo(const std::string &server_folder) : Server_Repo(server_folder) {
        add_project("Alpha");
        add_branch(project(), "qa");
    }

    // The next project with its branch "dev".
    Vesk_Project *add_project(const std::string &name) {
        Vesk_Project *p = Server_Repo::add_project(name);
        add_branch(p, "dev");
        return p;
    }

    // One revision of a new changelist on the branch, adding each file's asset (named
    // "file<id>") or changing it when the branch has it; the contents compressed into chunk file
    // 0. Committed with the server's bookkeeping, or only shelved.
    uint32_t add_cl(uint32_t branch_id, const std::vector<Prepared_File> &files, bool commit = true,
                    Vesk_Project *in = nullptr) {
        Vesk_Project *p = in ? in : project();
        Vesk_Branch *branch = vesk_project_get_branch(p, branch_id);
        std::vector<vesk_test::Repo_File> changes;
        for (const Prepared_File &f : files) {
            const Vesk_Asset *asset = vesk_asset_db_get(branch, f.asset_id);
            if (asset)
                changes.push_back({f.asset_id, "", f.content, Vesk_Asset_Change_Type::MOD, (uint32_t)asset->revisions.size() + 1});
            else
                changes.push_back({f.asset_id, "file" + std::to_string(f.asset_id), f.content});
        }
        return commit ? committed(branch_id, 1, changes, p) : shelved(branch_id, 1, changes, p);
    }
};

// Asset ids 1..count added to branch "dev" by one committed changelist (no stored contents).
inline void prepare_assets(Prepared_Repo &repo, uint32_t count) {
    std::vector<Prepared_File> files;
    for (uint32_t id = 1; id <= count; id++) files.push_back({id, ""});
    repo.add_cl(1, files);
}

// Tells the server that the session now works on another branch.
inline void switch_branch(Test_Client &client, uint32_t project_id, uint32_t branch_id) {
    Vesk_Notification notification;
    notification.type = Vesk_Notification_Type::CURRENT_CHANGELIST;
    notification.data.current_changelist.full_cl_id = {project_id, branch_id, 0};
    vesk_connection_push_notification(*client.connection, notification);
    client.step();
}

inline Vesk_Lock lock_of(uint32_t asset_id, uint32_t owner, std::vector<Vesk_Lock_Request> requests = {}) {
    Vesk_Lock lock;
    lock.asset_id = asset_id;
    lock.owner = owner;
    lock.requests = std::move(requests);
    return lock;
}

}  // namespace server_locks_test
