// The Server Configuration panel drawn with ImGui's null back end over the fixture's session
// (Gui_Null_Workspace.h): the port typed into its field is checked as typed (the reason shown under
// it, Update held), and Update queues the edited copy; a user who is no Admin reads why nothing can
// be changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Gui_Null_Workspace.h"
#include "client/Vesk_Client.h"

namespace {

using T = Vesk_Queued_Request_Type;

struct Gui_Null_Server_Config : gui_null::Gui_Null_Workspace {
    // Online as a user of that role, the panel open and the server's configuration (port 9000)
    // come back for the request it made.
    void open_panel(Vesk_User_Role role) {
        s.go_online();
        s->connection->user_id = s.add_user("me@studio.test", "me", role).data.id;
        g->gui.panels.server_config_open = true;
        g->frames(2);
        ASSERT_EQ(s.queued_types(), (std::vector<T>{T::SERVER_CONFIG})) << "the configuration is asked for once";
        s->server_config.port = "9000";
        s->server_config.log_level = Vesk_Log_Level::INFO;
        g->frames(2);
        s.queue().requests.clear();
    }
    // The port field emptied and `text` typed into it.
    void type_port(const std::string &text) {
        ASSERT_TRUE(g->click("##server-port", "Server Configuration"));
        g->key(GLFW_KEY_A, true);
        g->key(GLFW_KEY_BACKSPACE);
        g->type(text);
        g->frame();
    }
};

}  // namespace

TEST_F(Gui_Null_Server_Config, APortIsCheckedAsTypedAndUpdateSendsTheEditedCopy) {
    open_panel(Vesk_User_Role::ADMIN);
    ASSERT_EQ(g->text("##server-port", "Server Configuration"), "9000") << g->describe();
    EXPECT_FALSE(g->item("Update", "Server Configuration")->enabled) << "nothing edited yet";
    struct Case {
        const char *typed;
        bool valid;
    };
    for (const Case &c : {Case{"443", false}, Case{"1023", false}, Case{"1024", true}, Case{"65535", true},
                          Case{"65536", false}, Case{"99999", false}, Case{"", false}, Case{"9001", true}}) {
        SCOPED_TRACE(c.typed);
        type_port(c.typed);
        EXPECT_EQ(g->text("##server-port", "Server Configuration"), c.typed);
        const Vesk_Gui_Test_Item *reason = g->item("invalid-port", "Server Configuration");
        EXPECT_EQ(reason != nullptr, !c.valid);
        if (reason) {
            EXPECT_EQ(reason->text, "Invalid port. Valid port range is [1024, 65535].");
        }
        EXPECT_EQ(g->item("Update", "Server Configuration")->enabled, c.valid);
    }
    // A sixth digit does not fit the field.
    type_port("123456");
    EXPECT_EQ(g->text("##server-port", "Server Configuration"), "12345");
    type_port("1024");
    EXPECT_TRUE(s.queued_types().empty()) << "typing queues nothing";
    ASSERT_TRUE(g->click("Update", "Server Configuration"));
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::SERVER_CONFIG}));
    EXPECT_EQ(queued<Vesk_Queued_Server_Config>(0).config.port, "1024");
    EXPECT_EQ(queued<Vesk_Queued_Server_Config>(0).config.log_level, Vesk_Log_Level::INFO);
    // Reset brings back the server's copy.
    ASSERT_TRUE(g->click("Reset", "Server Configuration"));
    g->frame();
    EXPECT_EQ(g->text("##server-port", "Server Configuration"), "9000");
    EXPECT_FALSE(g->item("Update", "Server Configuration")->enabled);
}

TEST_F(Gui_Null_Server_Config, AUserWhoIsNoAdminReadsWhyAndCannotEdit) {
    open_panel(Vesk_User_Role::NORMAL);
    const Vesk_Gui_Test_Item *message = g->item("server-config-message", "Server Configuration");
    ASSERT_NE(message, nullptr) << g->describe();
    EXPECT_EQ(message->text, "You need Admin permissions to edit the server configuration (permissions: Normal).");
    EXPECT_FALSE(g->item("##server-port", "Server Configuration")->enabled);
    type_port("1024");
    EXPECT_EQ(g->text("##server-port", "Server Configuration"), "9000");
    EXPECT_TRUE(s.queued_types().empty());
}
