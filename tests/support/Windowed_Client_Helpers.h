// A windowed session of the real client on Alice's workspace, for black-box tests against a real
// `vesk server`: the real update loop, watcher, reconcile and login with her saved token, ticked by
// the test until what it waits for holds.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "Cli_Server_Helpers.h"
#include "Test_App.h"
#include "Test_Log.h"
#include "Test_Time.h"
#include "base/Vesk_Clock.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Shelve.h"
#include "store/Vesk_Branch.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"

namespace cli_test {

class Windowed_Client_Fixture : public Cli_Server_Fixture {
  protected:
    vesk_test::Scoped_App scoped{Vesk_Mode::GUI};
    Vesk_App *app = &scoped.record;
    std::string previous_home;
    Vesk_Client *client = nullptr;

    void SetUp() override {
        Cli_Server_Fixture::SetUp();
        if (const char *h = getenv("HOME")) previous_home = h;
    }

    void TearDown() override {
        close_client();
        setenv("HOME", previous_home.c_str(), 1);
        Cli_Server_Fixture::TearDown();
    }

    // Alice's windowed session on her workspace, logged in with her saved token and settled.
    void open_client() {
        setenv("HOME", alice.home.c_str(), 1);
        vesk_app_init_preferences(app, "Vesk-Vcs");
        vesk_app_load_login_db(app);
        client = vesk_client_create_from_workspace(app, alice.workspace + "/", true, true, Vesk_Logger_Output::MEMORY,
                                                   nullptr, true, true);
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(run_until([&] { return is_settled(); })) << session_log();
    }

    void close_client() {
        vesk_client_destroy(client);
        client = nullptr;
    }

    // The session's state and its log, for a failure message.
    std::string session_log() {
        std::string text = vesk_print("state % reconcile % queue % outstanding % connection %\n", (int)client->state,
                                      (int)client->reconcile_request.type, (int64_t)client->request_queue.requests.size(),
                                      client->connection->requests.count, (int)client->connection->state);
        auto *ring = client->logger_data.memory_buffer;
        for (int64_t i = 0; ring && i < ring->count; i++) text += circular_buffer_get(*ring, i)->msg + "\n";
        return text;
    }

    bool is_settled() {
        return client->connection->state == Vesk_Connection_State::AUTHENTICATED && client->state == Vesk_Client_State::IDLE &&
               client->reconcile_request.type == Vesk_Reconcile_Type::NONE && client->request_queue.requests.empty() &&
               client->connection->requests.count == 0 && client->workspace->ws_file_db.root;
    }

    // The head of the workspace's branch as the session's replica has it.
    uint32_t head() {
        Vesk_Project *project = nullptr;
        Vesk_Branch *branch = vesk_client_get_branch(client, project);
        return branch ? branch->info.head_cl_id : 0;
    }

    // Commits Alice's default changelist as the commit window does, and waits for the new head;
    // what the commit logged as it started.
    std::string commit_as_the_window_does(const std::string &comment, uint32_t expected_head) {
        Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_default_changelist(client->workspace.get(), false);
        EXPECT_NE(ws_cl, nullptr);
        if (!ws_cl) return {};
        vesk_ws_cl_set_comment(ws_cl, comment);
        Vesk_Time none = {0, INT64_MIN};
        std::string logged;
        {
            vesk_test::Log_Capture log;
            vesk_client_commit(client, ws_cl, true, 0, &none);
            logged = log.all();
        }
        EXPECT_TRUE(run_until([&] { return head() == expected_head && is_settled(); })) << session_log();
        return logged;
    }

    // Ticks of the session until `done` holds; a tick with nothing to do waits on the socket.
    bool run_until(const std::function<bool()> &done, double seconds = 60) {
        auto deadline = vesk_test::deadline_after(seconds);
        for (;;) {
            bool exit = false;
            // Each update gets a tick's budget, as the tick loop gives it.
            vesk_tick_set_budget(vesk_app_clock_now(), 0.01);
            vesk_client_update(client, 0.016f, exit);
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            Vesk_Socket &socket = client->connection->socket;
            if (client->is_working || socket.handle.fd < 0) continue;
            pollfd p = {socket.handle.fd, POLLIN, 0};
            poll(&p, 1, 10);
        }
    }
};

}  // namespace cli_test
