// The one builder of server folders in tests: projects, branches, asset paths and changelists made
// through the store's own procedures, as the server makes them, while no server runs. Revisions
// are shelved with their contents compressed into chunk files and indexed by their manifests, or
// given whole without contents; commits get the server's bookkeeping (registry, branch head, asset
// history, merged-to heads). A commit must be one the server would have accepted: every change of
// an asset named by the commit or already on the branch, at the asset's next revision, every merge
// of a changelist the project has; a fixture that breaks this fails where it builds. A test that
// means to give the server damaged data damages the folder after building it, and says so.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Shelf_Test_Helpers.h"
#include "Test_Files.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Lock.h"
#include "store/Vesk_Manifest.h"
#include "store/Vesk_Project.h"

namespace vesk_test {

// One file of a shelved revision. An empty `name` adds no rename; a DEL or empty content stores no
// stream.
struct Repo_File {
    uint32_t asset_id = 0;
    std::string name;
    std::string content;
    Vesk_Asset_Change_Type type = Vesk_Asset_Change_Type::ADD;
    uint32_t revision = 1;  // the asset revision the change makes
    std::vector<Vesk_Merge> merges = {};
    int32_t chunk = 0;  // the chunk file that holds its stream
};

class Server_Repo {
  public:
    std::string folder;  // ends in '/'
    Vesk_Project_Db db;

    // `role` is the store's opener: the server repairs and upgrades what it loads, a client does not.
    explicit Server_Repo(const std::string &server_folder, Vesk_Store_Role role = Vesk_Store_Role::SERVER)
        : folder(server_folder) {
        db.role = role;
    }
    ~Server_Repo() {
        for (Vesk_Project &p : db.projects) vesk_project_free_old_manifests(&p, -1);
    }
    Server_Repo(const Server_Repo &) = delete;
    Server_Repo &operator=(const Server_Repo &) = delete;

    Vesk_Project *project(uint32_t id = 1) { return vesk_project_db_get(&db, id); }

    std::string branch_path(uint32_t branch_id, Vesk_Project *in = nullptr) {
        return std::string(vesk_project_get_branch_path_talloc(in ? in : project(), branch_id));
    }

    // ---- Projects, branches, asset paths --------------------------------------------------------

    // The next project, without branches.
    Vesk_Project *add_project(const std::string &name, Vesk_Project_State state = Vesk_Project_State::ACTIVE) {
        Vesk_Project p;
        p.data.id = (uint32_t)db.projects.size() + 1;
        p.data.name = name;
        p.data.state = state;
        p.path = folder + std::to_string(p.data.id) + "/";
        Vesk_Project *stored = vesk_project_db_add(&db, p);
        EXPECT_NE(stored, nullptr);
        EXPECT_TRUE(vesk_project_db_save(&db, folder));
        EXPECT_TRUE(vesk_project_save(stored));
        return stored;
    }

    // The project's next branch, rooted at `root_cl_id` (0 for a first branch), its head at the
    // root, initialised (its history built from its parent's).
    static Vesk_Branch *add_branch(Vesk_Project *p, const std::string &name, uint32_t root_cl_id = 0, uint32_t owner = 1,
                                   Vesk_Branch_State state = Vesk_Branch_State::ACTIVE) {
        Vesk_Branch b;
        b.data.id = (uint32_t)p->branch_db.branches.size() + 1;
        b.data.owner_id = owner;
        b.data.name = name;
        b.data.state = state;
        b.data.root_cl_id = root_cl_id;
        b.data.color = vesk_branch_get_default_color(b.data.id);
        b.info.head_cl_id = root_cl_id;
        Vesk_Branch *stored = vesk_project_add_branch(p, b);
        EXPECT_NE(stored, nullptr);
        if (!stored) return nullptr;
        EXPECT_TRUE(vesk_project_save_branch_db(p));
        std::string branch_folder(vesk_project_get_branch_path_talloc(p, stored->data.id));
        EXPECT_TRUE(vesk_branch_save(stored, p, branch_folder));
        EXPECT_TRUE(vesk_branch_init(stored, p, branch_folder));
        return stored;
    }

    // Asset paths "f<id>" up to `last_asset_id` in the project's registry, each name `name_size`
    // bytes long.
    void add_asset_paths(Vesk_Project *in, uint32_t last_asset_id, size_t name_size = 8) {
        for (uint32_t id = in->asset_path_db.last_asset_id + 1; id <= last_asset_id; id++) {
            std::string name = "f" + std::to_string(id);
            name.resize(std::max(name.size(), name_size), 'x');
            ASSERT_TRUE(vesk_project_set_asset_path(in, {id, 0, name}));
        }
        EXPECT_TRUE(vesk_project_save_asset_path_db(in));
    }

    // ---- Changelists ----------------------------------------------------------------------------

    // A new CREATED changelist on the branch.
    uint32_t create(uint32_t branch_id, uint32_t owner, Vesk_Project *in = nullptr) {
        Vesk_Project *p = in ? in : project();
        Vesk_Changelist *cl = vesk_project_create_cl(p, vesk_project_get_branch(p, branch_id), owner);
        EXPECT_NE(cl, nullptr);
        if (!cl) return 0;
        EXPECT_TRUE(vesk_project_save_cl(p, cl));
        return cl->id;
    }

    // Shelves the next revision of changelist `cl_id`: one change per file, each stream appended to
    // its chunk file, the manifest, the revision and the changelist saved.
    void shelve(uint32_t cl_id, const std::vector<Repo_File> &files, Vesk_Project *in = nullptr) {
        Vesk_Project *p = in ? in : project();
        Vesk_Changelist *cl = vesk_project_get_cl(p, cl_id);
        ASSERT_NE(cl, nullptr);
        Vesk_Changelist_Revision r;
        r.revision = cl->num_revisions + 1;
        r.owner = cl->owner;
        r.comment = "shelf " + std::to_string(cl_id) + "#" + std::to_string(r.revision);
        r.shelve_time = {1000u + cl_id, 0};
        Vesk_Changelist_Manifest manifest;
        manifest.shelf_id = {cl_id, r.revision};
        std::map<int32_t, std::string> chunks;
        for (const Repo_File &f : files) {
            if (!f.name.empty()) r.renames.push_back({f.asset_id, f.name});
            Vesk_Asset_Change c;
            c.type = f.type;
            c.asset_id = f.asset_id;
            c.revision = f.revision;
            c.size = (int64_t)f.content.size();
            c.checksum = f.type == Vesk_Asset_Change_Type::DEL ? 0 : store_test::content_checksum(f.content);
            c.merges = f.merges;
            r.changes.push_back(c);
            // The revision's merges: one per changelist, FULL winning over CHERRY_PICK, by id.
            for (const Vesk_Merge &m : f.merges) {
                auto same = std::find_if(r.merges.begin(), r.merges.end(), [&](const Vesk_Merge &x) { return x.cl_id == m.cl_id; });
                if (same == r.merges.end()) r.merges.push_back(m);
                else if (m.type == Vesk_Merge_Type::FULL) same->type = m.type;
            }
            if (f.type == Vesk_Asset_Change_Type::DEL || f.content.empty()) continue;
            std::string &stream = streams[store_test::content_checksum(f.content)];
            if (stream.empty()) stream = store_test::stream_of(f.content);
            std::string &chunk = chunks[f.chunk];
            manifest.entries.push_back({f.asset_id, f.chunk, (int64_t)chunk.size(), (int64_t)stream.size()});
            chunk += stream;
        }
        std::sort(r.merges.begin(), r.merges.end(), [](const Vesk_Merge &a, const Vesk_Merge &b) { return a.cl_id < b.cl_id; });
        if (chunks.empty()) chunks[0] = "";
        save_revision(p, cl, r, manifest, chunks);
    }

    // Writes a shelved revision: its chunk files (number -> bytes), manifest and revision file,
    // then the changelist, SHELVED with it as its newest revision.
    void save_revision(Vesk_Project *p, Vesk_Changelist *cl, Vesk_Changelist_Revision &r,
                       Vesk_Changelist_Manifest &manifest, const std::map<int32_t, std::string> &chunks) {
        std::string revision_folder(vesk_project_get_cl_revision_path_talloc(p, cl->id, r.revision, ""));
        std::filesystem::create_directories(revision_folder);
        for (const auto &[number, bytes] : chunks) write_file(revision_folder + std::to_string(number), bytes);
        EXPECT_TRUE(vesk_project_add_manifest(p, manifest));
        EXPECT_TRUE(vesk_project_save_cl_revision(p, cl, &r));
        cl->revisions.push_back(r);
        cl->num_revisions = r.revision;
        cl->state = Vesk_Changelist_State::SHELVED;
        EXPECT_TRUE(vesk_project_save_cl(p, cl));
    }

    uint32_t shelved(uint32_t branch_id, uint32_t owner, const std::vector<Repo_File> &files, Vesk_Project *in = nullptr) {
        uint32_t id = create(branch_id, owner, in);
        if (id != 0) shelve(id, files, in);
        return id;
    }

    // A changelist shelved and committed under its own id, as the server commits.
    uint32_t committed(uint32_t branch_id, uint32_t owner, const std::vector<Repo_File> &files, Vesk_Project *in = nullptr) {
        Vesk_Project *p = in ? in : project();
        uint32_t id = shelved(branch_id, owner, files, p);
        Vesk_Changelist *cl = vesk_project_get_cl(p, id);
        if (!cl) return id;
        cl->commit_time = {2000u + id, 0};
        commit(p, cl);
        return id;
    }

    // A changelist on the branch with the given revisions whole (numbered from 1) and no stored
    // contents: shelved, or committed with its last revision.
    uint32_t add_cl(Vesk_Project *in, uint32_t branch_id, std::vector<Vesk_Changelist_Revision> revisions, bool commit_it,
                    uint32_t owner = 1) {
        Vesk_Changelist *cl = vesk_project_create_cl(in, vesk_project_get_branch(in, branch_id), owner);
        EXPECT_NE(cl, nullptr);
        if (!cl) return 0;
        for (size_t i = 0; i < revisions.size(); i++) {
            revisions[i].revision = (uint32_t)i + 1;
            EXPECT_TRUE(vesk_project_save_cl_revision(in, cl, &revisions[i]));
            cl->revisions.push_back(revisions[i]);
        }
        cl->num_revisions = (uint32_t)revisions.size();
        cl->state = Vesk_Changelist_State::SHELVED;
        EXPECT_TRUE(vesk_project_save_cl(in, cl));
        if (commit_it) commit(in, cl);
        return cl->id;
    }

    // One revision (renames, changes, merges) committed under a new changelist's own id, no
    // stored contents.
    Vesk_Changelist *commit(Vesk_Project *p, uint32_t branch_id, std::vector<Vesk_Asset_Rename> renames,
                            std::vector<Vesk_Asset_Change> changes, std::vector<Vesk_Merge> merges = {},
                            uint32_t user = 1) {
        Vesk_Changelist_Revision rev;
        rev.owner = user;
        rev.comment = "change " + std::to_string(p->cl_db.cl_entries.size() + 1);
        rev.renames = std::move(renames);
        rev.changes = std::move(changes);
        rev.merges = std::move(merges);
        return vesk_project_get_cl(p, add_cl(p, branch_id, {rev}, true, user));
    }

    // The server's commit of a shelved changelist's last revision: checked as the server checks
    // it, then the registry, the branch head, the merged-to heads and the asset history, saved.
    void commit(Vesk_Project *p, Vesk_Changelist *cl) {
        ASSERT_FALSE(cl->revisions.empty());
        Vesk_Branch *branch = vesk_project_get_branch(p, cl->branch_id);
        ASSERT_NE(branch, nullptr);
        expect_committable(p, branch, cl->revisions.back());
        cl->committed_revision = cl->revisions.back();
        cl->state = Vesk_Changelist_State::COMMITTED;
        EXPECT_TRUE(vesk_project_save_cl(p, cl));
        EXPECT_TRUE(vesk_project_set_cl_committed(p, cl));
        EXPECT_TRUE(vesk_project_save_cl_db(p));
        std::string branch_folder = branch_path(branch->data.id, p);
        EXPECT_TRUE(vesk_branch_save(branch, p, branch_folder));
        if (branch->load_state == Vesk_Branch_Load_State::LOADED) {
            vesk_asset_db_update_from_cl(branch, cl);
            EXPECT_TRUE(vesk_asset_db_save(branch, p, branch_folder));
        }
    }

    // `count` entries of changelists that were never committed and have no files, on branch 1.
    void add_bare_entries(Vesk_Project *in, uint32_t count) {
        uint32_t first = (uint32_t)in->cl_db.cl_entries.size() + 1;
        for (uint32_t id = first; id < first + count; id++) EXPECT_TRUE(vesk_project_add_cl_entry(in, {id, 1, 1, 0, 0, 0, 0}));
        EXPECT_TRUE(vesk_project_save_cl_db(in));
    }

    // `count` more committed changelist entries on branch 1 (whose changelists so far are all
    // committed there), and nothing else: no changelist files, so each of them fails a check
    // quickly.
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

    // A chunk file of a stored revision.
    std::string chunk_path(uint32_t cl_id, uint32_t revision = 1, int32_t chunk = 0, Vesk_Project *in = nullptr) {
        return std::string(vesk_project_get_cl_revision_path_talloc(in ? in : project(), cl_id, revision, "")) +
               std::to_string(chunk);
    }

    void lock(uint32_t branch_id, uint32_t asset_id, uint32_t owner, Vesk_Project *in = nullptr) {
        Vesk_Project *p = in ? in : project();
        Vesk_Branch *branch = vesk_project_get_branch(p, branch_id);
        vesk_branch_lock(branch, asset_id, owner, Vesk_Lock_Request_Type::MANUAL);
        EXPECT_TRUE(vesk_branch_save_locks(branch, p, branch_path(branch_id, p)));
    }

  private:
    std::map<uint64_t, std::string> streams;  // compressed once per content

    // What the server checks of a commit: each change of an asset named by it or known on the
    // branch, at the asset's next revision (a new one at 1), each merge of a changelist the
    // project has. Checked against the branch's history when it is loaded.
    static void expect_committable(Vesk_Project *p, Vesk_Branch *branch, const Vesk_Changelist_Revision &revision) {
        for (const Vesk_Merge &m : revision.merges)
            EXPECT_TRUE(m.cl_id != 0 && m.cl_id <= p->cl_db.cl_entries.size())
                << "a commit can merge only a changelist the project has, not " << m.cl_id;
        if (branch->load_state != Vesk_Branch_Load_State::LOADED) return;
        std::set<uint32_t> named;
        for (const Vesk_Asset_Rename &r : revision.renames) named.insert(r.asset_id);
        for (const Vesk_Asset_Change &c : revision.changes) {
            const Vesk_Asset *asset = vesk_asset_db_get(branch, c.asset_id);
            uint32_t next = asset ? (uint32_t)asset->revisions.size() + 1 : 1;
            EXPECT_TRUE(asset || named.count(c.asset_id)) << "a commit changes asset " << c.asset_id << " that has no name";
            EXPECT_EQ(c.revision, next) << "the change of asset " << c.asset_id << " must make its revision " << next;
        }
    }
};

}  // namespace vesk_test
