// Helpers of the lock and integrity tests against the real server: a server folder prepared on
// disk before the server starts (users, a project "Alpha" with branches "dev" and "qa", committed
// and shelved changelists with real stored contents, lock tables), sessions logged in as those
// users, and a round trip that makes sure every notification sent before it has arrived.
#pragma once

#include <gtest/gtest.h>

#include "Repo_Test_Helpers.h"
#include "Server_Client_Helpers.h"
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

// Project 1 "Alpha" in the server folder, with branches 1 "dev" and 2 "qa", built through the
// store's own procedures as the server builds it.
struct Prepared_Repo {
    std::string folder;
    Vesk_Project_Db db;
    Vesk_Project *project = nullptr;

    explicit Prepared_Repo(const std::string &server_folder) : folder(server_folder) {
        db.role = Vesk_Store_Role::SERVER;
        add_project("Alpha");
        add_branch(project, "qa");
    }

    // The next project with its branch "dev"; `project` stays project 1.
    Vesk_Project *add_project(const std::string &name) {
        Vesk_Project p;
        p.data.id = (uint32_t)db.projects.size() + 1;
        p.data.name = name;
        p.path = folder + std::to_string(p.data.id) + "/";
        Vesk_Project *stored = vesk_project_db_add(&db, p);
        EXPECT_TRUE(vesk_project_db_save(&db, folder));
        EXPECT_TRUE(vesk_project_save(stored));
        project = vesk_project_db_get(&db, 1);
        add_branch(stored, "dev");
        return stored;
    }

    std::string branch_path(uint32_t branch_id, Vesk_Project *in = nullptr) {
        return std::string(vesk_project_get_branch_path_talloc(in ? in : project, branch_id));
    }

    void add_branch(Vesk_Project *in, const std::string &name) {
        Vesk_Branch b;
        b.data.id = (uint32_t)in->branch_db.branches.size() + 1;
        b.data.owner_id = 1;
        b.data.name = name;
        b.data.color = vesk_branch_get_default_color(b.data.id);
        Vesk_Branch *stored = vesk_project_add_branch(in, b);
        EXPECT_TRUE(vesk_project_save_branch_db(in));
        EXPECT_TRUE(vesk_branch_save(stored, in, branch_path(b.data.id, in)));
        EXPECT_TRUE(vesk_branch_init(stored, in, branch_path(b.data.id, in)));
    }

    // `count` more committed changelist entries on branch "dev" of the project (whose changelists
    // so far are all committed there), and nothing else: no changelist files, so each of them
    // fails a check quickly.
    void add_bare_committed_entries(Vesk_Project *in, uint32_t count) {
        uint32_t first = (uint32_t)in->cl_db.cl_entries.size() + 1, last = first + count - 1;
        for (uint32_t id = first; id <= last; id++)
            EXPECT_TRUE(vesk_project_add_cl_entry(in, {id, 1, 1, id - 1, id, id - 1, id}));
        in->cl_db.head_cl_id = last;
        EXPECT_TRUE(vesk_project_save_cl_db(in));
        Vesk_Branch *dev = vesk_project_get_branch(in, 1);
        dev->info.head_cl_id = last;
        EXPECT_TRUE(vesk_branch_save(dev, in, branch_path(1, in)));
    }

    // One revision of a new changelist on the branch, adding (or changing) the files; their
    // contents are compressed into chunk file 0 and listed in the revision's manifest. Committed
    // with the server's bookkeeping, or only shelved.
    uint32_t add_cl(uint32_t branch_id, const std::vector<Prepared_File> &files, bool commit = true,
                    Vesk_Project *in = nullptr) {
        Vesk_Project *project = in ? in : this->project;
        Vesk_Branch *branch = vesk_project_get_branch(project, branch_id);
        Vesk_Changelist *cl = vesk_project_create_cl(project, branch, 1);
        EXPECT_NE(cl, nullptr);
        if (!cl) return 0;
        Vesk_Changelist_Revision rev;
        rev.revision = 1;
        rev.owner = 1;
        rev.comment = "change " + std::to_string(cl->id);
        Vesk_Changelist_Manifest manifest;
        manifest.shelf_id = {cl->id, 1};
        std::string revision_folder(vesk_project_get_cl_revision_path_talloc(project, cl->id, 1, ""));
        std::filesystem::create_directories(revision_folder);
        std::string chunk;
        for (const Prepared_File &f : files) {
            const Vesk_Asset *asset = vesk_asset_db_get(branch, f.asset_id);
            if (!asset) rev.renames.push_back({f.asset_id, "file" + std::to_string(f.asset_id)});
            Vesk_Asset_Change change;
            change.type = asset ? Vesk_Asset_Change_Type::MOD : Vesk_Asset_Change_Type::ADD;
            change.asset_id = f.asset_id;
            change.revision = asset ? (uint32_t)asset->revisions.size() + 1 : 1;
            change.size = (int64_t)f.content.size();
            change.checksum = store_test::content_checksum(f.content);
            rev.changes.push_back(change);
            if (f.content.empty()) continue;
            std::string stream = store_test::stream_of(f.content);
            manifest.entries.push_back({f.asset_id, 0, (int64_t)chunk.size(), (int64_t)stream.size()});
            chunk += stream;
        }
        repo_test::write_file(revision_folder + "0", chunk);
        EXPECT_TRUE(vesk_project_add_manifest(project, manifest));
        cl->num_revisions = 1;
        cl->revisions.push_back(rev);
        if (commit) {
            cl->committed_revision = rev;
            cl->state = Vesk_Changelist_State::COMMITTED;
        } else {
            cl->state = Vesk_Changelist_State::SHELVED;
        }
        EXPECT_TRUE(vesk_project_save_cl_revision(project, cl, &cl->revisions.back()));
        EXPECT_TRUE(vesk_project_save_cl(project, cl));
        if (commit) {
            EXPECT_TRUE(vesk_project_set_cl_committed(project, cl));
        }
        EXPECT_TRUE(vesk_project_save_cl_db(project));
        EXPECT_TRUE(vesk_branch_save(branch, project, branch_path(branch_id, project)));
        if (commit) {
            vesk_asset_db_update_from_cl(branch, cl);
            EXPECT_TRUE(vesk_asset_db_save(branch, project, branch_path(branch_id, project)));
        }
        return cl->id;
    }

    // Chunk file 0 of a changelist's first revision.
    std::string chunk_path(uint32_t cl_id, Vesk_Project *in = nullptr) {
        return std::string(vesk_project_get_cl_revision_path_talloc(in ? in : project, cl_id, 1, "")) + "0";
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
