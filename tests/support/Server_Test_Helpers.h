// The GoogleTest side of the tests that run the real `vesk server`: the fixture with a server folder
// under a scratch folder, a free port, the servers started there (stopped with SIGTERM when the test
// ends) and a shared key pair, and prepared users. Files, processes, sockets and waits come from
// the support library.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Ssl_Certificate.h"
#include "Test_Files.h"
#include "Test_Network.h"
#include "Test_Process.h"
#include "store/Vesk_User.h"

namespace fs = std::filesystem;

namespace server_test {

using vesk_test::closed_by_server;
using vesk_test::connect_from;
using vesk_test::free_port;
using vesk_test::mode_of;
using vesk_test::read_file;
using vesk_test::Vesk_Process_Under_Test;
using vesk_test::wait_until;
using vesk_test::write_file;

// ---- Prepared users ------------------------------------------------------------------------------

struct Prepared_User {
    Vesk_User_Role role;
    std::string email;
};

// user.db with users 1, 2, ... in the given order; each sets its password at its first login.
inline void prepare_users(const std::string &folder, const std::vector<Prepared_User> &users) {
    Vesk_User_Db user_db;
    for (size_t i = 0; i < users.size(); i++) {
        Vesk_User user;
        user.data.id = (uint32_t)i + 1;
        user.data.role = users[i].role;
        user.data.email = users[i].email;
        user.data.username = users[i].email.substr(0, users[i].email.find('@'));
        ASSERT_NE(vesk_user_db_add(user_db, user), nullptr);
    }
    ASSERT_TRUE(vesk_user_db_save(user_db, folder));
}

// A server folder under a fresh temporary folder, a free port, and the servers started there.
class Server_Fixture : public testing::Test {
  protected:
    // One key and certificate for every test that does not test their making (a 4,096-bit key
    // takes a while).
    static inline std::string key_pem, certificate_pem;

    std::unique_ptr<vesk_test::Scratch_Folder> scratch;
    std::string root;  // the scratch folder, without the final '/': the server folder and the output files
    std::string folder;
    std::string port;
    std::vector<std::unique_ptr<Vesk_Process_Under_Test>> processes;
    std::vector<std::string> server_prefix;  // the wrapper servers are started through (see Vesk_Process_Under_Test)

    // Each test runs in its own process under ctest, so the pair is made once per build and kept
    // in the build folder as one file (key, separator, certificate) that a concurrent maker
    // replaces whole by rename, so a reader never mixes two pairs.
    static void SetUpTestSuite() {
        const std::string keep = VESK_TEST_KEY_DIR;
        const std::string separator = "\n#vesk-test-pair#\n";
        std::string pair = read_file(keep + "/pair.pem");
        size_t split = pair.find(separator);
        if (split != std::string::npos && split > 0 && split + separator.size() < pair.size()) {
            key_pem = pair.substr(0, split);
            certificate_pem = pair.substr(split + separator.size());
            return;
        }
        vesk_test::Scratch_Folder dir;
        ASSERT_EQ(generate_rsa_private_key_pem(dir / "k.pem", "server test key"), 0);
        ASSERT_EQ(generate_certificate_pem(dir / "c.pem", dir / "k.pem", "Vesk Vcs", "Quellmoor", "PT", "cert"), 0);
        key_pem = read_file(dir / "k.pem");
        certificate_pem = read_file(dir / "c.pem");
        std::error_code ec;
        fs::create_directories(keep, ec);
        std::string temporary = keep + "/pair.pem." + std::to_string(getpid());
        write_file(temporary, key_pem + separator + certificate_pem);
        fs::rename(temporary, keep + "/pair.pem", ec);
    }

    void SetUp() override {
        scratch = std::make_unique<vesk_test::Scratch_Folder>();
        root = scratch->path.substr(0, scratch->path.size() - 1);
        folder = root + "/server/";
        fs::create_directories(folder);
        port = free_port();
    }

    // A server still running is stopped the orderly way, and no server may have printed a
    // failure report (a sanitizer's, a failed assertion's), whatever the test did with it.
    void TearDown() override {
        for (std::unique_ptr<Vesk_Process_Under_Test> &p : processes) {
            if (p->running()) stop(*p);
            else if (std::string report = vesk_test::failure_report(p->output()); !report.empty())
                ADD_FAILURE() << "the server printed " << report << ":\n" << p->output();
        }
        processes.clear();
        scratch.reset();
    }

    void put_key_and_certificate() {
        write_file(folder + "ssl_private_key.pem", key_pem);
        chmod((folder + "ssl_private_key.pem").c_str(), 0600);
        write_file(folder + "ssl_certificate.pem", certificate_pem);
    }

    Vesk_Process_Under_Test &start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"server", "-path", folder, "-port", port};
        args.insert(args.end(), extra.begin(), extra.end());
        processes.push_back(std::make_unique<Vesk_Process_Under_Test>());
        Vesk_Process_Under_Test &p = *processes.back();
        p.prefix = server_prefix;
        std::string out = root + "/out" + std::to_string(processes.size()) + ".txt";
        EXPECT_TRUE(p.start(args, out));
        return p;
    }

    // Starts a server and waits until it listens. Tests run side by side: when another one took
    // the port first, a new port is tried.
    Vesk_Process_Under_Test &start_listening(std::vector<std::string> extra = {}) {
        for (int attempt = 0;; attempt++) {
            Vesk_Process_Under_Test &p = start(extra);
            // The console may not show the line (a higher log level): a connection then tells.
            bool listening = wait_until(
                [&] {
                    if (p.output().find("Listening on port '" + port + "'") != std::string::npos || !p.running())
                        return true;
                    int fd = connect_from("127.0.0.1", port);
                    if (fd < 0) return false;
                    close(fd);
                    return true;
                },
                60);
            bool lost_port = !p.running() && p.output().find("Failed to listen on port") != std::string::npos;
            if (lost_port && attempt < 4) {
                port = free_port();
                continue;
            }
            EXPECT_TRUE(listening && p.running()) << p.output();
            return p;
        }
    }

    // Runs a server that must refuse the folder; returns its status and output.
    int run_refused(std::string &output, std::vector<std::string> extra = {}) {
        Vesk_Process_Under_Test &p = start(std::move(extra));
        int status = p.wait(60);
        output = p.output();
        return status;
    }

    // SIGTERM (another signal where a test is about it): status 0 and no failure report.
    void stop(Vesk_Process_Under_Test &p, int signal_number = SIGTERM) {
        std::string problem;
        EXPECT_TRUE(p.stop(signal_number, 30, problem)) << problem;
    }

    std::string config_text(uint64_t uid, const std::string &version, const std::string &the_port) {
        return "dv = 7\nconfig\n uid = " + std::to_string(uid) + "\n version = " + version + "\n port = " +
               std::to_string(the_port.size()) + ":" + the_port +
               "\n check_integrity = 1\n log_level = 1\n firewall_enabled = 1\n";
    }
};

}  // namespace server_test
