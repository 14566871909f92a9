// Administration requests of the queue on a real session: what each builder keeps (its own copies)
// and refuses, the commands the steps send (read from the connection's queue), the texts handed
// over to a command, and the projects the steps cannot find.
#include <gtest/gtest.h>

#include "Client_Test_Helpers.h"

using namespace client_test;

namespace {

// Each test starts with a fresh session that is online and has two projects. The tests below
// address them as id 1 (Game) and id 2 (Tools), so the order of the two add_project calls matters.
// Game's last changelist is 5 and Tools has none; the expected error texts depend on both.
class Client_Requests_Admin_Test : public ::testing::Test {
protected:
    Test_Session c;
    void SetUp() override {
        c.go_online();
        c.add_project("Game", {"main"}, 5, {1, 2});
        c.add_project("Tools", {"main"});
    }
};

}  // namespace

// =================================================================================================
// Builders
// =================================================================================================

TEST_F(Client_Requests_Admin_Test, builders_keep_copies_of_their_texts) {
    {
        std::string project = "Game", ip = "10.1.2.3";
        Vesk_Server_Config config;
        config.port = "9100";
        vesk_client_queue_admin_log_sync(c.get(), true, Vesk_Client_Print_Mask::TAGS, project, 4);
        vesk_client_queue_firewall_edit(c.get(), ip, true, false);
        vesk_client_queue_set_server_config(c.get(), config);
        vesk_client_queue_maintenance(c.get(), project, true, false);
        project.assign(64, 'x');
        ip.assign(64, 'y');
        config.port.assign(64, 'z');
    }
    std::vector<Vesk_Queued_Request> &requests = c.queue().requests;
    // This has to be an ASSERT: the lines below index the vector up to 3, and a missing request
    // would make them read past its end.
    ASSERT_EQ(requests.size(), 4u);
    const Vesk_Queued_Admin_Log_Sync &sync = vesk_queued_request_data<Vesk_Queued_Admin_Log_Sync>(&requests[0]);
    EXPECT_EQ(requests[0].type, Vesk_Queued_Request_Type::ADMIN_LOG_SYNC);
    EXPECT_EQ(sync.project_id_or_name, "Game");
    EXPECT_EQ(sync.print_mask, Vesk_Client_Print_Mask::TAGS);
    EXPECT_EQ(sync.cl_id, 4u);
    EXPECT_TRUE(sync.sync_project);
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Firewall_Edit>(&requests[1]).ip, "10.1.2.3");
    EXPECT_TRUE(vesk_queued_request_data<Vesk_Queued_Firewall_Edit>(&requests[1]).is_adding);
    EXPECT_FALSE(vesk_queued_request_data<Vesk_Queued_Firewall_Edit>(&requests[1]).to_whitelist);
    EXPECT_EQ(requests[2].type, Vesk_Queued_Request_Type::SERVER_CONFIG);
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Server_Config>(&requests[2]).config.port, "9100");
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Maintenance>(&requests[3]).project_id_or_name, "Game");
    EXPECT_TRUE(vesk_queued_request_data<Vesk_Queued_Maintenance>(&requests[3]).free_cls);
    // Administration requests are not bound to a place: both ids stay 0 although the session has
    // projects. They do need the connection, so none of them may run offline.
    for (const Vesk_Queued_Request &r : requests) {
        EXPECT_EQ(r.project_id, 0u);
        EXPECT_EQ(r.branch_id, 0u);
        EXPECT_FALSE(r.can_run_offline);
        EXPECT_NE(r.proc, nullptr);
    }
}

// Id 0 stands for the project of the workspace and is resolved while the request is built. With no
// workspace, or with one whose project is itself 0, there is nothing to resolve and the queue
// stays empty. Once the workspace is on project 2, the same call queues "2", while an explicit 1
// is kept as it is.
TEST_F(Client_Requests_Admin_Test, project_sync_by_id_zero_takes_the_workspace_project_or_queues_nothing) {
    vesk_client_queue_project_sync(c.get(), 0u);
    EXPECT_TRUE(c.queue().requests.empty());
    c.open_workspace(0, 0);
    vesk_client_queue_project_sync(c.get(), 0u);
    EXPECT_TRUE(c.queue().requests.empty());
    c.move_workspace(2, 1);
    vesk_client_queue_project_sync(c.get(), 0u);
    vesk_client_queue_project_sync(c.get(), 1u);
    ASSERT_EQ(c.queue().requests.size(), 2u);
    // The request has one text field for an id or a name, so the numeric builder stores the id as
    // digits: 2 becomes "2".
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Project_Sync>(&c.queue().requests[0]).project_id_or_name, "2");
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Project_Sync>(&c.queue().requests[1]).project_id_or_name, "1");
}

TEST_F(Client_Requests_Admin_Test, an_integrity_check_needs_a_project_text_and_returns_its_request_id) {
    Log_Capture log;
    // An empty project is refused by the builder itself: it logs, returns 0 and queues nothing.
    // Since 0 is the answer for "not queued", a real request id must differ from it, which is
    // checked below before the id is used for a lookup.
    EXPECT_EQ(vesk_client_queue_check_integrity(c.get(), "", 1, 10), 0u);
    EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "No project id or name passed."));
    EXPECT_TRUE(c.queue().requests.empty());
    uint64_t id = vesk_client_queue_check_integrity(c.get(), "Game", 2, 10);
    ASSERT_NE(id, 0u);
    Vesk_Queued_Request *request = vesk_client_request_queue_get(c.get(), id, true);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Check_Integrity>(request).from_cl_id, 2u);
    EXPECT_EQ(vesk_queued_request_data<Vesk_Queued_Check_Integrity>(request).num_cls_can_check, 10);
}

// =================================================================================================
// Steps that send
// =================================================================================================

TEST_F(Client_Requests_Admin_Test, a_firewall_edit_hands_its_ip_to_the_command_and_removal_leaves_it_there) {
    vesk_client_queue_firewall_edit(c.get(), "192.168.7.9", false, true);
    // The id is read now because the request is gone from the queue by the time it is compared
    // with the command's client_request_id.
    uint64_t queued_id = c.queue().requests[0].id;
    vesk_client_process_queued_requests(c.get());
    ASSERT_EQ(c.outstanding().size(), 1u);
    // Sending moves the text out of the request into the command, so the request's own copy is
    // empty straight after the step. The request can still be read here because a finished one
    // stays at the front until the next step.
    EXPECT_TRUE(vesk_queued_request_data<Vesk_Queued_Firewall_Edit>(&c.queue().requests[0]).ip.empty());
    // The finished request leaves at the next step; the command keeps its text.
    vesk_client_process_queued_requests(c.get());
    EXPECT_TRUE(c.queue().requests.empty());
    Vesk_Command_Request &command = *c.outstanding()[0];
    EXPECT_EQ(command.type, Vesk_Command_Type::FIREWALL_EDIT);
    EXPECT_EQ(command.data.firewall_edit.ip, "192.168.7.9");
    EXPECT_FALSE(command.data.firewall_edit.is_adding);
    EXPECT_TRUE(command.data.firewall_edit.to_whitelist);
    EXPECT_EQ(command.client_request_id, queued_id);
}

TEST_F(Client_Requests_Admin_Test, server_configuration_is_read_with_an_empty_configuration_and_written_whole) {
    Vesk_Server_Config config;
    config.uid = 77;
    config.port = "9123";
    config.check_integrity = Vesk_Check_Integrity_Condition::NEVER;
    config.log_level = Vesk_Log_Level::WARN;
    config.firewall_enabled = false;
    vesk_client_queue_get_server_config(c.get());
    vesk_client_queue_set_server_config(c.get(), config);
    // Two requests take three steps here: the first sends the read, the second removes it, the
    // third sends the write. A fourth would remove the write as well, and the check of its emptied
    // text at the end would have no request to look at.
    vesk_client_process_queued_requests(c.get());
    vesk_client_process_queued_requests(c.get());
    vesk_client_process_queued_requests(c.get());
    std::vector<Vesk_Command_Request *> sent = c.outstanding();
    ASSERT_EQ(sent.size(), 2u);
    // Reading and writing share one command type and are told apart by is_reading alone. The read
    // carries a configuration nobody filled in, hence the empty port.
    EXPECT_EQ(sent[0]->type, Vesk_Command_Type::SERVER_CONFIG);
    EXPECT_TRUE(sent[0]->data.server_config.is_reading);
    EXPECT_TRUE(sent[0]->data.server_config.config.port.empty());
    EXPECT_FALSE(sent[1]->data.server_config.is_reading);
    const Vesk_Server_Config &written = sent[1]->data.server_config.config;
    EXPECT_EQ(written.uid, 77u);
    EXPECT_EQ(written.port, "9123");
    EXPECT_EQ(written.check_integrity, Vesk_Check_Integrity_Condition::NEVER);
    EXPECT_EQ(written.log_level, Vesk_Log_Level::WARN);
    EXPECT_FALSE(written.firewall_enabled);
    // What remains is the write request. Its port is empty because the text was handed to the
    // command, as with the ip of a firewall edit.
    ASSERT_EQ(c.queue().requests.size(), 1u);
    EXPECT_TRUE(vesk_queued_request_data<Vesk_Queued_Server_Config>(&c.queue().requests[0]).config.port.empty());
}

TEST_F(Client_Requests_Admin_Test, maintenance_finds_its_project_by_id_or_name_and_sends_nothing_for_none) {
    struct Case {
        const char *text;
        uint32_t project_id;  // 0: nothing sent
        const char *error;
    };
    // Names match without regard to letter case, so "tools" finds Tools. Digits are taken as an
    // id, so "3" fails as an unknown id. "0" is no valid id and falls through to the name lookup,
    // which is why its error speaks of a name; the empty text ends there too.
    const Case cases[] = {
        {"tools", 2, ""},
        {"1", 1, ""},
        {"3", 0, "No project with id 3. Check the project with vesk project-list. [PROJECT_UNKNOWN_ID]"},
        {"Gamez", 0, "No project with name Gamez. Check the project with vesk project-list. [PROJECT_UNKNOWN_NAME]"},
        {"", 0, "No project with name . Check the project with vesk project-list. [PROJECT_UNKNOWN_NAME]"},
        {"0", 0, "No project with name 0. Check the project with vesk project-list. [PROJECT_UNKNOWN_NAME]"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        // A new capture for each case keeps an error logged by an earlier case from satisfying the
        // check of a later one.
        Log_Capture log;
        vesk_client_queue_maintenance(c.get(), k.text, false, true);
        vesk_client_process_queued_requests(c.get());
        std::vector<Vesk_Command_Request *> sent = c.outstanding();
        if (k.project_id == 0) {
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, k.error));
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0]->type, Vesk_Command_Type::MAINTENANCE);
            EXPECT_EQ(sent[0]->data.maintenance.project_id, k.project_id);
            EXPECT_FALSE(sent[0]->data.maintenance.free_cls);
            EXPECT_TRUE(sent[0]->data.maintenance.free_manifests);
        }
        // Clears the command and the request of this case. The next one expects either no
        // outstanding command or exactly one, so leftovers would break its count.
        c.run_queue();
    }
}

TEST_F(Client_Requests_Admin_Test, an_integrity_check_starts_within_the_project_changelists) {
    struct Case {
        const char *project;
        uint32_t from_cl_id;
        const char *error;  // empty: sent
    };
    // Both ends of Game's range pass, 1 and 5, while the neighbours 0 and 6 are refused with the
    // last id in the message. The error for "game" prints the project's own spelling, Game. A
    // project without changelists gets its own text instead of a range.
    const Case cases[] = {
        {"Game", 1, ""},
        {"Game", 5, ""},
        {"game", 6, "Project Game does not have a changelist with id 6 (last id is 5)"},
        {"Game", 0, "Project Game does not have a changelist with id 0 (last id is 5)"},
        {"Tools", 1, "Project Tools has no changelists"},
        {"4", 1, "No project with id 4. Check the project with vesk project-list. [PROJECT_UNKNOWN_ID]"},
        {"Nope", 1, "No project with name Nope. Check the project with vesk project-list. [PROJECT_UNKNOWN_NAME]"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.project) + " " + std::to_string(k.from_cl_id));
        Log_Capture log;
        vesk_client_queue_check_integrity(c.get(), k.project, k.from_cl_id, 100000);
        vesk_client_process_queued_requests(c.get());
        std::vector<Vesk_Command_Request *> sent = c.outstanding();
        if (*k.error) {
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, k.error));
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0]->type, Vesk_Command_Type::CHECK_INTEGRITY);
            // The fixed 1 holds because both cases that send name Game; a new passing case for
            // another project would need its expected id in the table.
            EXPECT_EQ(sent[0]->data.check_integrity.project_id, 1u);
            EXPECT_EQ(sent[0]->data.check_integrity.from_cl_id, k.from_cl_id);
            // How many are checked is the server's business.
            EXPECT_EQ(sent[0]->data.check_integrity.num_cls_can_check, 100000);
        }
        c.run_queue();
    }
}

TEST_F(Client_Requests_Admin_Test, a_project_sync_names_what_it_cannot_find) {
    struct Case {
        const char *text;
        const char *error;
    };
    // "2b" shows that the whole text must be a number to count as an id: project 2 exists, yet the
    // leading digit is not enough and the text is looked up as a name.
    const Case cases[] = {
        {"5", "No project with id 5. Check the project with vesk project-list. [PROJECT_UNKNOWN_ID]"},
        {"2b", "No project with name 2b. Check the project with vesk project-list. [PROJECT_UNKNOWN_NAME]"},
        {"0", "No project with name 0. Check the project with vesk project-list. [PROJECT_UNKNOWN_NAME]"},
        {"", "No project with name . Check the project with vesk project-list. [PROJECT_UNKNOWN_NAME]"},
    };
    for (const Case &k : cases) {
        Log_Capture log;
        // The explicit view selects the builder that takes text. There "0" ends in an unknown-name
        // error, whereas the number 0 passed to the numeric builder means the workspace's project.
        vesk_client_queue_project_sync(c.get(), std::string_view(k.text));
        c.run_queue();
        EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, k.error)) << k.text;
    }
    EXPECT_TRUE(c.outstanding().empty());
}
