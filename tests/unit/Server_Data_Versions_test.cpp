// Which data files of a server folder start-up finds of an older data version, and that it lets
// the loaders upgrade them only with permission (-allow_dv_upgrade): the folder's own files, each
// project folder's and each branch folder's, by their headers alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Test_Files.h"
#include "Test_Log.h"
#include "server/Vesk_Server.h"

namespace fs = std::filesystem;
using vesk_test::Log_Capture;
using vesk_test::write_file;

namespace {

// A folder of current files: its own, project 1's and branch 2's of it.
void write_current_folder(const std::string &folder) {
    fs::create_directories(folder + "1/2");
    write_file(folder + "firewall.db", "dv = 7\nfirewall\n");
    write_file(folder + "user.db", "dv = 7\nusers = 0\n");
    write_file(folder + "vault.db", std::string("dvb\x07\0\0\0", 7));
    write_file(folder + "project.db", "dv = 7\nprojects = 0\n");
    write_file(folder + "1/asset_path.db", "dv = 7\nasset_path_db\n");
    write_file(folder + "1/cl.db", std::string("dvb\x07\0\0\0", 7));
    write_file(folder + "1/branch.db", "dv = 7\nbranches = 0\n");
    write_file(folder + "1/tag.db", "dv = 7\ntag_db\n");
    write_file(folder + "1/2/branch_info", "dv = 7\nbranch_info\n");
    write_file(folder + "1/2/asset.db", "dv = 7\nasset_db\n");
    write_file(folder + "1/2/lock.db", std::string("dvb\x07\0\0\0", 7));
}

}  // namespace

TEST(Server_Data_Versions, OlderFilesAreFoundByTheirHeadersAndUpgradedOnlyWithPermission) {
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> files;  // written over the current folder
        std::vector<std::string> older;                           // what start-up names, in order
        uint32_t lowest_dv = 0;
    };
    const Case cases[] = {
        {"all current", {}, {}},
        {"the firewall", {{"firewall.db", "dv = 6\nfirewall\n"}}, {"firewall.db"}, 6},
        {"a binary vault", {{"vault.db", std::string("dvb\x05\0\0\0", 7)}}, {"vault.db"}, 5},
        {"a user list from before headers", {{"user.db", "users = 0\n"}}, {"user.db"}, 0},
        {"a project's tags and a branch's heads",
         {{"1/tag.db", "dv = 5\ntag_db\n"}, {"1/2/branch_info", "dv = 6\nbranch_info\n"}},
         {"1/tag.db", "1/2/branch_info"},
         5},
        {"a lock list from before headers", {{"1/2/lock.db", std::string("\x01\0\0\0", 4)}}, {"1/2/lock.db"}, 0},
        // Left to their loaders, which refuse them: no header where one is needed, a newer version.
        {"a tag list without a header", {{"1/tag.db", "tag_db\n"}}, {}},
        {"a newer project list", {{"project.db", "dv = 8\nprojects = 0\n"}}, {}},
        // Not data files of the server.
        {"a file of another name", {{"notes.db", "dv = 1\n"}}, {}},
        {"a folder that is no project", {{"logs/user.db", "dv = 1\n"}, {"1x/tag.db", "dv = 1\n"}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vesk_test::Scratch_Folder dir;
        write_current_folder(dir.path);
        for (const auto &[name, bytes] : c.files) {
            fs::create_directories(fs::path(dir / name).parent_path());
            write_file(dir / name, bytes);
        }
        Vesk_Server server;
        server.path = dir.path;
        server.app_version = {0, 12, 1, 0};
        {
            Log_Capture log;
            EXPECT_EQ(vesk_server_check_data_versions(server), c.older.empty()) << log.all();
            std::vector<std::string> errors = log.texts(Vesk_Log_Level::ERROR);
            if (c.older.empty()) {
                EXPECT_TRUE(errors.empty()) << log.all();
                continue;
            }
            ASSERT_EQ(errors.size(), 1 + c.older.size()) << log.all();
            EXPECT_EQ(errors[0], "Aborting the launch of the server at " + dir.path + " which has data version " +
                                     std::to_string(c.lowest_dv) + " in " + std::to_string(c.older.size()) +
                                     " of its files, older than the data version 7 of Vesk 0.12.1; they were left as "
                                     "they were. To upgrade them, back the folder up and launch the server again with "
                                     "-allow_dv_upgrade 1 (an upgrade cannot be undone).");
            for (size_t i = 0; i < c.older.size(); i++) EXPECT_EQ(errors[1 + i], "  older file: " + dir.path + c.older[i]);
        }
        // With permission the same folder goes on to its loaders, which upgrade what is older.
        server.allow_dv_upgrade = true;
        Log_Capture log;
        EXPECT_TRUE(vesk_server_check_data_versions(server));
        EXPECT_EQ(log.count(Vesk_Log_Level::ERROR), 0) << log.all();
    }
}
