// A branch's file locks on disk: "lock.db" read when the branch is first used, locks taken through
// the branch surviving an unload and reload, older files rewritten (also when an older branch
// folder is upgraded during project loading), and a damaged file that keeps the branch unloaded
// and is never saved over.
#include <gtest/gtest.h>

#include "Repo_Test_Helpers.h"

using namespace repo_test;

namespace {

using R = Vesk_Lock_Request_Type;

void put_u32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; i++) s += (char)((v >> (8 * i)) & 0xff);
}
void put_s64(std::string &s, int64_t v) {
    for (int i = 0; i < 8; i++) s += (char)(((uint64_t)v >> (8 * i)) & 0xff);
}

struct Lock_Spec {
    uint32_t asset_id, owner;
    std::vector<Vesk_Lock_Request> queue;
};

// The file as the format lays it out, locks in the given order.
std::string lock_db_bytes(uint8_t data_version, const std::vector<Lock_Spec> &locks) {
    std::string s("dvb", 3);
    put_u32(s, data_version);
    put_s64(s, (int64_t)locks.size());
    for (const Lock_Spec &l : locks) {
        put_u32(s, l.asset_id);
        put_u32(s, l.owner);
        put_s64(s, (int64_t)l.queue.size());
        for (const Vesk_Lock_Request &r : l.queue) {
            put_u32(s, r.user_id);
            s += (char)r.type;
            s += std::string(3, '\0');
        }
    }
    return s;
}

// The repository folder as a fresh process finds it.
struct Reloaded {
    Vesk_Project_Db db;
    bool loaded = false;
    explicit Reloaded(const std::string &folder) {
        db.role = Vesk_Store_Role::SERVER;
        loaded = vesk_project_db_load(&db, folder);
    }
    Vesk_Project *project() { return vesk_project_db_get(&db, 1); }
};

TEST(Branch_Locks, LockDbOfTheFolderIsLoadedWhenTheBranchIsFirstUsed) {
    Repo repo{Vesk_Store_Role::SERVER};
    Vesk_Project *p = repo.add_project("game");
    repo.add_branch(p, "main", 0);
    std::string folder(vesk_project_get_branch_path_talloc(p, 1));
    write_file(folder + "lock.db", lock_db_bytes(7, {{10, 3, {{4, R::MANUAL}, {5, R::AUTOMATIC}}}, {11, 4, {}}}));

    Reloaded again(repo.dir.path);
    ASSERT_TRUE(again.loaded);
    Vesk_Branch *b = vesk_project_get_branch(again.project(), 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->load_state, Vesk_Branch_Load_State::NOT_LOADED);
    EXPECT_EQ(vesk_branch_get_lock(b, 10), nullptr);  // not read before first use

    ASSERT_TRUE(vesk_branch_init(b, again.project(), folder));
    ASSERT_NE(vesk_branch_get_lock(b, 10), nullptr);
    EXPECT_EQ(vesk_branch_get_lock(b, 10)->owner, 3u);
    std::vector<Vesk_Lock_Request> queue = {{4, R::MANUAL}, {5, R::AUTOMATIC}};
    EXPECT_EQ(vesk_branch_get_lock(b, 10)->requests, queue);
    ASSERT_NE(vesk_branch_get_lock(b, 11), nullptr);
    EXPECT_EQ(vesk_branch_get_lock(b, 11)->owner, 4u);
    EXPECT_TRUE(vesk_branch_get_lock(b, 11)->requests.empty());
    EXPECT_EQ(b->lock_db.locks.size(), 2u);

    // The other branch has no file: no locks, and it still loads.
    Vesk_Branch *dev = repo.add_branch(p, "dev", 0);
    EXPECT_TRUE(dev->lock_db.locks.empty());
    EXPECT_FALSE(file_exists(std::string(vesk_project_get_branch_path_talloc(p, 2)) + "lock.db"));
}

TEST(Branch_Locks, LocksTakenThroughTheBranchSurviveUnloadAndReload) {
    Repo repo{Vesk_Store_Role::SERVER};
    Vesk_Project *p = repo.add_project("game");
    Vesk_Branch *b = repo.add_branch(p, "main", 0);
    std::string folder(vesk_project_get_branch_path_talloc(p, 1));

    Vesk_Lock *l = vesk_branch_lock(b, 7, 1, R::MANUAL);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->owner, 1u);
    vesk_branch_lock(b, 7, 2, R::AUTOMATIC);
    vesk_branch_lock(b, 7, 2, R::MANUAL);  // raised in place
    vesk_branch_lock(b, 8, 2, R::MANUAL);
    ASSERT_TRUE(vesk_branch_save_locks(b, p, folder));
    EXPECT_EQ(read_file(folder + "lock.db").size(), 15u + 16u + 8u + 16u);

    // Unloading empties the table; the next first use reads it back.
    vesk_branch_deinit(b);
    EXPECT_EQ(b->load_state, Vesk_Branch_Load_State::NOT_LOADED);
    EXPECT_TRUE(b->lock_db.locks.empty());
    ASSERT_TRUE(vesk_branch_init(b, p, folder));
    ASSERT_NE(vesk_branch_get_lock(b, 7), nullptr);
    EXPECT_EQ(vesk_branch_get_lock(b, 7)->owner, 1u);
    std::vector<Vesk_Lock_Request> queue = {{2, R::MANUAL}};
    EXPECT_EQ(vesk_branch_get_lock(b, 7)->requests, queue);
    ASSERT_NE(vesk_branch_get_lock(b, 8), nullptr);
    EXPECT_EQ(vesk_branch_get_lock(b, 8)->owner, 2u);

    // A fresh process sees the same table.
    {
        Reloaded again(repo.dir.path);
        ASSERT_TRUE(again.loaded);
        Vesk_Branch *rb = vesk_project_get_branch(again.project(), 1);
        ASSERT_TRUE(vesk_branch_init(rb, again.project(), folder));
        EXPECT_EQ(rb->lock_db.locks, b->lock_db.locks);
    }

    // Forcing, then the owners unlocking: the lock passes along the queue and is gone at the end.
    vesk_branch_lock(b, 7, 3, R::FORCED);
    EXPECT_EQ(vesk_branch_get_lock(b, 7)->owner, 3u);
    EXPECT_NE(vesk_branch_unlock(b, 7, 3), nullptr);
    EXPECT_EQ(vesk_branch_get_lock(b, 7)->owner, 1u);
    EXPECT_NE(vesk_branch_unlock(b, 7, 1), nullptr);
    EXPECT_EQ(vesk_branch_unlock(b, 7, 2), nullptr);
    EXPECT_EQ(vesk_branch_unlock(b, 8, 2), nullptr);
    EXPECT_EQ(vesk_branch_unlock(b, 99, 2), nullptr);  // never locked
    ASSERT_TRUE(vesk_branch_save_locks(b, p, folder));
    EXPECT_EQ(read_file(folder + "lock.db"), lock_db_bytes(7, {}));
    vesk_branch_deinit(b);
    ASSERT_TRUE(vesk_branch_init(b, p, folder));
    EXPECT_TRUE(b->lock_db.locks.empty());
}

TEST(Branch_Locks, OlderLockDbIsRewrittenOnFirstUseAndWithAnOlderBranchFolder) {
    Repo repo{Vesk_Store_Role::SERVER};
    Vesk_Project *p = repo.add_project("game");
    repo.add_branch(p, "main", 0);
    std::string folder(vesk_project_get_branch_path_talloc(p, 1));
    std::vector<Lock_Spec> locks = {{10, 3, {{4, R::MANUAL}}}};
    const std::string lock_path = folder + "lock.db";

    // A current branch folder: the file is rewritten when the branch is first used.
    write_file(lock_path, lock_db_bytes(6, locks));
    {
        Reloaded again(repo.dir.path);
        Vesk_Branch *b = vesk_project_get_branch(again.project(), 1);
        EXPECT_EQ(read_file(lock_path), lock_db_bytes(6, locks));  // untouched until first use
        Log_Capture log;
        ASSERT_TRUE(vesk_branch_init(b, again.project(), folder));
        EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Loaded file " + lock_path +
                                                      " and automatically upgraded it from data version 6 to data version 7"));
        EXPECT_EQ(read_file(lock_path), lock_db_bytes(7, locks));
        EXPECT_EQ(vesk_branch_get_lock(b, 10)->owner, 3u);
    }

    // A branch folder of an older version: project loading initialises the branch, which brings
    // its locks up to date too.
    write_file(lock_path, lock_db_bytes(6, locks));
    std::string info = read_file(folder + "branch_info");
    ASSERT_EQ(info.substr(0, 7), "dv = 7\n");
    write_file(folder + "branch_info", "dv = 6\n" + info.substr(7));
    {
        Log_Capture log;
        Reloaded again(repo.dir.path);
        ASSERT_TRUE(again.loaded);
        Vesk_Branch *b = vesk_project_get_branch(again.project(), 1);
        EXPECT_EQ(b->load_state, Vesk_Branch_Load_State::LOADED);
        ASSERT_NE(vesk_branch_get_lock(b, 10), nullptr);
        EXPECT_EQ(vesk_branch_get_lock(b, 10)->owner, 3u);
        EXPECT_TRUE(log.has(Vesk_Log_Level::INFO, "Loaded file " + lock_path +
                                                      " and automatically upgraded it from data version 6 to data version 7"));
    }
    EXPECT_EQ(read_file(lock_path), lock_db_bytes(7, locks));
    EXPECT_EQ(read_file(folder + "branch_info"), info);
}

TEST(Branch_Locks, DamagedLockDbKeepsTheBranchUnloadedAndIsNeverSavedOver) {
    Repo repo{Vesk_Store_Role::SERVER};
    Vesk_Project *p = repo.add_project("game");
    repo.add_branch(p, "main", 0);
    repo.commit(p, 1, {{7, "Hero"}}, {change(7, 1, 12, Vesk_Asset_Change_Type::ADD)});
    std::string folder(vesk_project_get_branch_path_talloc(p, 1));
    const std::string lock_path = folder + "lock.db";
    std::string good = lock_db_bytes(7, {{10, 3, {}}});

    const std::string damaged[] = {
        good.substr(0, good.size() - 1),            // cut off
        good + "x",                                 // bytes left over
        lock_db_bytes(7, {{10, 0, {}}}),            // a lock without owner
        lock_db_bytes(7, {{10, 3, {}}, {10, 4, {}}}),  // two locks on one file
        lock_db_bytes(9, {{10, 3, {}}}),            // newer data version
        "dv = 7\nlocks = 0\n",                      // a text file
    };
    for (const std::string &bytes : damaged) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        write_file(lock_path, bytes);
        Reloaded again(repo.dir.path);
        Vesk_Project *rp = again.project();
        Vesk_Branch *b = vesk_project_get_branch(rp, 1);
        {
            Log_Capture log;
            EXPECT_FALSE(vesk_branch_init(b, rp, folder));
            EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "Failed to load " + lock_path));
        }
        EXPECT_EQ(b->load_state, Vesk_Branch_Load_State::NOT_LOADED);
        EXPECT_TRUE(b->assets.empty());  // nothing half-loaded
        EXPECT_TRUE(b->lock_db.locks.empty());
        // A lock taken anyway cannot replace the file.
        vesk_branch_lock(b, 11, 1, R::MANUAL);
        EXPECT_FALSE(vesk_branch_save_locks(b, rp, folder));
        EXPECT_EQ(read_file(lock_path), bytes);
        // Still refused on the next try.
        vesk_branch_unload_locks(b);
        EXPECT_FALSE(vesk_branch_init(b, rp, folder));
        EXPECT_EQ(read_file(lock_path), bytes);
    }

    // Mended, the branch loads with its history and its lock.
    write_file(lock_path, good);
    Reloaded again(repo.dir.path);
    Vesk_Branch *b = vesk_project_get_branch(again.project(), 1);
    ASSERT_TRUE(vesk_branch_init(b, again.project(), folder));
    EXPECT_FALSE(b->assets.empty());
    EXPECT_EQ(vesk_branch_get_lock(b, 10)->owner, 3u);
}

}  // namespace
