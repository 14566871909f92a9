// Helpers of the repository tests (projects, changelists, branches, asset histories, tags): the
// support library's scratch folders, whole files and log capture, a chosen start of the current
// tick, and a repository built through the store's own procedures (projects, branches created from
// a root, commits as the server makes them).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Test_Files.h"
#include "Test_Log.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Log.h"
#include "store/Vesk_Project.h"

namespace repo_test {

using vesk_test::file_exists;
using vesk_test::list_files;
using vesk_test::read_file;
using vesk_test::Scratch_Folder;
using vesk_test::Log_Capture;
using vesk_test::Log_Line;
using vesk_test::write_file;

// Sets when the current tick began (the stamp of loaded changelists) for the life of the object.
struct Tick_Start {
    void set(double tick_start) { vesk_tick_set_budget(tick_start, 0); }
    ~Tick_Start() { vesk_tick_set_budget(0, 0); }
};

// A repository folder filled through the store's procedures, as the server fills it.
struct Repo {
    Scratch_Folder dir;
    Vesk_Project_Db db;

    // `role` is the store's opener: the server repairs and upgrades what it loads, a client does not.
    explicit Repo(Vesk_Store_Role role = Vesk_Store_Role::CLIENT) { db.role = role; }

    Vesk_Project *project(uint32_t id = 1) { return vesk_project_db_get(&db, id); }

    Vesk_Project *add_project(const std::string &name) {
        Vesk_Project p;
        p.data.id = (uint32_t)db.projects.size() + 1;
        p.data.name = name;
        p.path = dir.path + std::to_string(p.data.id) + "/";
        Vesk_Project *stored = vesk_project_db_add(&db, p);
        EXPECT_TRUE(vesk_project_db_save(&db, dir.path));
        EXPECT_TRUE(vesk_project_save(stored));
        return stored;
    }

    // A branch rooted at `root_cl_id` (0 for the first), its head at the root, initialised.
    static Vesk_Branch *add_branch(Vesk_Project *p, const std::string &name, uint32_t root_cl_id, uint32_t owner = 1) {
        Vesk_Branch b;
        b.data.id = (uint32_t)p->branch_db.branches.size() + 1;
        b.data.owner_id = owner;
        b.data.name = name;
        b.data.root_cl_id = root_cl_id;
        b.data.color = vesk_branch_get_default_color(b.data.id);
        b.info.head_cl_id = root_cl_id;
        Vesk_Branch *stored = vesk_project_add_branch(p, b);
        EXPECT_TRUE(vesk_project_save_branch_db(p));
        std::string folder(vesk_project_get_branch_path_talloc(p, stored->data.id));
        EXPECT_TRUE(vesk_branch_save(stored, p, folder));
        EXPECT_TRUE(vesk_branch_init(stored, p, folder));
        return stored;
    }

    // Shelves one revision and commits it under its own id, with the server's bookkeeping and saves.
    Vesk_Changelist *commit(Vesk_Project *p, uint32_t branch_id, std::vector<Vesk_Asset_Rename> renames,
                            std::vector<Vesk_Asset_Change> changes, std::vector<Vesk_Merge> merges = {}, uint32_t user = 1) {
        Vesk_Branch *branch = vesk_project_get_branch(p, branch_id);
        Vesk_Changelist *cl = vesk_project_create_cl(p, branch, user);
        EXPECT_NE(cl, nullptr);
        Vesk_Changelist_Revision rev;
        rev.revision = 1;
        rev.owner = user;
        rev.comment = "change " + std::to_string(cl->id);
        rev.renames = std::move(renames);
        rev.changes = std::move(changes);
        rev.merges = std::move(merges);
        cl->num_revisions = 1;
        cl->revisions.push_back(rev);
        cl->committed_revision = rev;
        cl->state = Vesk_Changelist_State::COMMITTED;
        EXPECT_TRUE(vesk_project_save_cl_revision(p, cl, &cl->revisions.back()));
        EXPECT_TRUE(vesk_project_save_cl(p, cl));
        EXPECT_TRUE(vesk_project_set_cl_committed(p, cl));
        EXPECT_TRUE(vesk_project_save_cl_db(p));
        std::string folder(vesk_project_get_branch_path_talloc(p, branch_id));
        EXPECT_TRUE(vesk_branch_save(branch, p, folder));
        if (branch->load_state == Vesk_Branch_Load_State::LOADED) {
            vesk_asset_db_update_from_cl(branch, cl);
            EXPECT_TRUE(vesk_asset_db_save(branch, p, folder));
        }
        return cl;
    }
};

inline Vesk_Asset_Change change(uint32_t asset_id, uint32_t revision, int64_t size,
                                Vesk_Asset_Change_Type type = Vesk_Asset_Change_Type::MOD) {
    Vesk_Asset_Change c;
    c.type = type;
    c.asset_id = asset_id;
    c.revision = revision;
    c.size = size;
    c.checksum = (uint64_t)size * 31;
    return c;
}

}  // namespace repo_test
