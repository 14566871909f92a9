// Helpers of the repository tests (projects, changelists, branches, asset histories, tags): the
// support library's scratch folders, whole files and log capture, a chosen start of the current
// tick, and a repository in a scratch folder built with the one builder of server folders.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Server_Repo_Helpers.h"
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

// A repository in a scratch folder of its own, built with the tests' one builder of server
// folders.
struct Repo_Folder {
    Scratch_Folder dir;
};
struct Repo : Repo_Folder, vesk_test::Server_Repo {
    // `role` is the store's opener: the server repairs and upgrades what it loads, a client does not.
    explicit Repo(Vesk_Store_Role role = Vesk_Store_Role::CLIENT) : Server_Repo(dir.path, role) {}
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
