// The main window's login and connection popups drawn with ImGui's null back end over the
// fixture's session (Gui_Null_Workspace.h), with the session's connection set by hand: the login
// popup says why "Login" cannot be pressed and why the server refused, stays with the typed text
// while the connection is made again, and sends the password once the server asks; "Connect To
// Server" and the add/edit form of a saved connection make, select and change definitions and
// point the session at them, and say why their buttons are disabled.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <string>
#include <vector>

#include "Gui_Null_Workspace.h"
#include "Test_Network.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Error_Text.h"
#include "wire/Vesk_Command.h"

namespace {

using S = Vesk_Connection_State;

struct Gui_Null_Popups : gui_null::Gui_Null_Workspace {
    void SetUp() override {
        gui_null::Gui_Null_Workspace::SetUp();
        // Nothing listens there: an attempt to connect fails at once.
        s->port = vesk_test::free_port();
    }
    // The session's connection as the server left it; the outgoing ring takes what is sent.
    void connection_is(S state, Vesk_Login_State login = Vesk_Login_State::NONE, uint32_t user_id = 1) {
        if (s->connection->socket.outgoing_buffer.capacity == 0) s.go_online();
        s->connection->state = state;
        s->connection->user_id = user_id;
        s->login_state = login;
    }
    void open_popup(std::string_view name) {
        g->main_window->frame.shell.open_popup = name;
        g->frames(2);
    }
    // Characters typed into a field after a click on it.
    void type_into(const std::string &id, const std::string &text, std::string_view window = {}) {
        ASSERT_TRUE(g->click(id, window)) << id << "\n" << g->describe();
        g->type(text);
        g->frame();
    }
    bool enabled(std::string_view id, std::string_view window = {}) {
        const Vesk_Gui_Test_Item *item = g->item(id, window);
        return item && item->enabled;
    }
    // The password question open, `typed` in its field, then the connection closed by the server.
    void dropped_while_typing(const std::string &typed) {
        connection_is(S::AUTHENTICATING, Vesk_Login_State::INPUT_PASSWORD);
        open_popup("Login");
        type_into("##password", typed, "Login");
        connection_is(S::DISCONNECTED);
        g->frames(2);
    }
    // The LOGIN requests waiting in the connection's queue.
    std::vector<Vesk_Login_Request> logins() {
        std::vector<Vesk_Login_Request> out;
        for (Vesk_Command_Request *r : s.outstanding())
            if (r->type == Vesk_Command_Type::LOGIN) out.push_back(r->data.login);
        return out;
    }
};

}  // namespace

// =================================================================================================
// Login
// =================================================================================================

TEST_F(Gui_Null_Popups, TheLoginPopupSaysWhyLoginIsDisabledForANewPasswordAndSendsItWhenBothMatch) {
    connection_is(S::AUTHENTICATING, Vesk_Login_State::INPUT_AND_CONFIRM_PASSWORD);
    open_popup("Login");
    ASSERT_NE(g->window("Login"), nullptr) << g->describe();
    EXPECT_EQ(g->text("login-reason", "Login"), "Type your password.");
    type_into("##password", "1234567", "Login");
    EXPECT_EQ(g->text("login-reason", "Login"), "The password is too short: it needs at least 8 characters.");
    EXPECT_FALSE(enabled("Login", "Login"));
    type_into("##password", "8", "Login");
    type_into("##password-confirm", "12345679", "Login");
    EXPECT_EQ(g->text("login-reason", "Login"), "The passwords do not match: type the same password twice.");
    EXPECT_FALSE(enabled("Login", "Login"));
    g->key(GLFW_KEY_BACKSPACE);
    type_into("##password-confirm", "8", "Login");
    EXPECT_EQ(g->item("login-reason", "Login"), nullptr) << g->describe();
    ASSERT_TRUE(enabled("Login", "Login"));
    ASSERT_TRUE(g->click("Login", "Login"));
    ASSERT_EQ(logins().size(), 1u);
    EXPECT_TRUE(logins()[0].is_hash_password);
    EXPECT_EQ(logins()[0].hash, vesk_client_hash_password("12345678"));
    // Open until the server answers, the fields emptied.
    g->frame();
    ASSERT_NE(g->window("Login"), nullptr);
    EXPECT_EQ(g->text("##password", "Login"), "0 characters");
    EXPECT_EQ(g->text("login-reason", "Login"), "Logging in...");
    connection_is(S::AUTHENTICATED);
    g->frames(2);
    EXPECT_EQ(g->window("Login"), nullptr);
}

// The server closes a connection whose login it waited on for a minute: the popup stays with what
// was typed, the connection is made again under it, and the password goes once the server asks.
TEST_F(Gui_Null_Popups, AConnectionClosedWhileThePasswordIsTypedIsMadeAgainAndTheTypedTextKept) {
    dropped_while_typing("my-pass");
    ASSERT_NE(g->window("Login"), nullptr) << "the popup stays";
    EXPECT_EQ(g->text("##password", "Login"), "7 characters");
    EXPECT_NE(g->text("login-notice", "Login").find("what you typed is kept"), std::string::npos) << g->describe();
    // The attempt was made (nothing listens, so it failed) and the countdown of the next is shown.
    EXPECT_LT(s->time_can_reconnect, VESK_CLIENT_NO_RECONNECT);
    EXPECT_EQ(g->text("login-reason", "Login").rfind("Not connected to the server. Reconnecting in ", 0), 0u)
        << g->text("login-reason", "Login");
    EXPECT_FALSE(enabled("Login", "Login"));
    connection_is(S::AUTHENTICATING);
    g->frame();
    EXPECT_EQ(g->text("login-reason", "Login"), "Waiting for the server to ask for the password...");
    connection_is(S::AUTHENTICATING, Vesk_Login_State::INPUT_PASSWORD);
    type_into("##password", "word", "Login");
    ASSERT_TRUE(enabled("Login", "Login")) << g->describe();
    g->key(GLFW_KEY_ENTER);
    ASSERT_EQ(logins().size(), 1u);
    EXPECT_EQ(logins()[0].hash, vesk_client_hash_password("my-password"));
}

// A wrong password: the refusal is said in the popup, where the next password is typed; a refusal
// the client does not retry leaves the popup saying so, and nothing is tried again unasked.
TEST_F(Gui_Null_Popups, ARefusedLoginIsSaidInThePopupAndNotRetriedUnasked) {
    connection_is(S::AUTHENTICATING, Vesk_Login_State::INPUT_PASSWORD);
    open_popup("Login");
    type_into("##password", "wrong-password", "Login");
    ASSERT_TRUE(g->click("Login", "Login"));
    ASSERT_EQ(logins().size(), 1u);
    s.answer_all();
    const std::string wrong = vesk_command_error_sentence(Vesk_Command_Type::LOGIN, Vesk_Command_Error::LOGIN_INVALID_PASSWORD, "");
    s->login_refusal = wrong;
    connection_is(S::DISCONNECTED);
    g->frames(2);
    EXPECT_EQ(s->time_can_reconnect, VESK_CLIENT_NO_RECONNECT) << "the popup does not retry a refusal";
    EXPECT_EQ(g->text("login-refusal", "Login"), wrong);
    EXPECT_NE(wrong.find("the password is wrong"), std::string::npos);
    EXPECT_EQ(g->text("login-reason", "Login"), "Not connected to the server. Close this window to give up the login.");
    // The client connected again and the server asks anew: the refusal stays until the next login.
    connection_is(S::AUTHENTICATING, Vesk_Login_State::INPUT_PASSWORD);
    g->frame();
    EXPECT_EQ(g->text("login-refusal", "Login"), wrong);
    type_into("##password", "right-password", "Login");
    ASSERT_TRUE(g->click("Login", "Login"));
    ASSERT_EQ(logins().size(), 1u) << g->describe();
    EXPECT_EQ(logins()[0].hash, vesk_client_hash_password("right-password"));
    EXPECT_TRUE(s->login_refusal.empty());
}

TEST_F(Gui_Null_Popups, TheLoginPopupsCloseButtonGivesUpTheLoginAndItsCountdown) {
    dropped_while_typing("typed");
    ASSERT_LT(s->time_can_reconnect, VESK_CLIENT_NO_RECONNECT);
    ASSERT_TRUE(g->close_window("Login"));
    g->frame();
    EXPECT_EQ(g->window("Login"), nullptr) << g->describe();
    EXPECT_EQ(s->time_can_reconnect, VESK_CLIENT_NO_RECONNECT);
    EXPECT_EQ(s->login_state, Vesk_Login_State::NONE);
    EXPECT_EQ(s->connection->state, S::DISCONNECTED);
}

// =================================================================================================
// Connections
// =================================================================================================

// Without saved connections the popup takes an e-mail and a server text; "Connect" makes the
// definition, selects it, points the session at it and connects. Then "New Connection..." and
// "Edit Connection..." of the combo add and change definitions in the popup drawn over it.
TEST_F(Gui_Null_Popups, ConnectToServerMakesTheDefinitionAndTheAddEditFormAddsAndChangesOne) {
    const std::string port = s->port;
    open_popup("Connect To Server");
    ASSERT_NE(g->window("Connect To Server"), nullptr) << g->describe();
    EXPECT_FALSE(enabled("Connect", "Connect To Server"));
    EXPECT_EQ(g->text("connect-reason", "Connect To Server"), "Type an e-mail address.");
    type_into("##email", "ada", "Connect To Server");
    EXPECT_EQ(g->text("connect-reason", "Connect To Server"),
              "The e-mail address is not valid: it takes the form name@host.");
    type_into("##email", "@studio.test", "Connect To Server");
    // Ports outside 1024-65535 are refused, and the line says which are taken.
    for (const char *bad : {"443", "1023", "99999"}) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(g->click("##server", "Connect To Server"));
        g->key(GLFW_KEY_A, true);
        g->key(GLFW_KEY_BACKSPACE);
        g->type(std::string("localhost:") + bad);
        g->frame();
        EXPECT_FALSE(enabled("Connect", "Connect To Server"));
        EXPECT_EQ(g->text("connect-reason", "Connect To Server"),
                  "The port must be a number from 1024 to 65535 (left empty, it is 9000).");
    }
    g->key(GLFW_KEY_A, true);
    g->key(GLFW_KEY_BACKSPACE);
    g->type("localhost:" + port);
    g->frame();
    ASSERT_TRUE(enabled("Connect", "Connect To Server")) << g->describe();
    EXPECT_EQ(g->item("connect-reason", "Connect To Server"), nullptr);
    ASSERT_TRUE(g->click("Connect", "Connect To Server"));
    g->frame();
    EXPECT_EQ(g->window("Connect To Server"), nullptr);
    ASSERT_EQ(g->gui.connection_defs, (std::vector<Vesk_Connection_Def>{{"", "localhost", port, "ada@studio.test"}}));
    EXPECT_EQ(g->gui.current_connection_index, 0);
    EXPECT_EQ(s->host, "localhost");
    EXPECT_EQ(s->port, port);
    EXPECT_EQ(s->email, "ada@studio.test");
    EXPECT_EQ(s->workspace->email, "ada@studio.test");
    // Nothing listens there: the attempt was made and failed, and the next is counted down.
    EXPECT_EQ(s->connection->state, S::DISCONNECTED);
    EXPECT_LT(s->time_can_reconnect, VESK_CLIENT_NO_RECONNECT);

    // A saved connection: the combo, and its "New Connection..." form over the popup.
    open_popup("Connect To Server");
    ASSERT_TRUE(g->click("##connection", "Connect To Server")) << g->describe();
    g->frame();
    ASSERT_TRUE(g->click("New Connection...")) << g->describe();
    g->frames(2);
    const char *add = "Add Connection";
    ASSERT_NE(g->window(add), nullptr) << g->describe();
    EXPECT_FALSE(enabled("Add", add));
    EXPECT_EQ(g->text("connection-reason", add), "Type an e-mail address.");
    type_into("##email", "bob@studio.test", add);
    type_into("##server", "server1", add);
    ASSERT_TRUE(enabled("Add", add)) << g->describe();
    ASSERT_TRUE(g->click("Add", add));
    g->frame();
    EXPECT_EQ(g->window(add), nullptr);
    ASSERT_EQ(g->gui.connection_defs.size(), 2u);
    EXPECT_EQ(g->gui.connection_defs[1], (Vesk_Connection_Def{"", "server1", "9000", "bob@studio.test"}));
    EXPECT_EQ(g->gui.current_connection_index, 1);

    // "Edit Connection..." fills the form from the selected definition and changes only it.
    ASSERT_TRUE(g->click("##connection", "Connect To Server"));
    g->frame();
    ASSERT_TRUE(g->click("Edit Connection...")) << g->describe();
    g->frames(2);
    const char *edit = "Edit Connection";
    ASSERT_NE(g->window(edit), nullptr) << g->describe();
    EXPECT_EQ(g->text("##server", edit), "server1:9000");
    EXPECT_EQ(g->text("##email", edit), "bob@studio.test");
    ASSERT_TRUE(g->click("##server", edit));
    g->key(GLFW_KEY_END);
    g->key(GLFW_KEY_BACKSPACE);
    g->type("1");
    g->frame();
    ASSERT_TRUE(g->click("Edit", edit));
    g->frame();
    EXPECT_EQ(g->window(edit), nullptr);
    EXPECT_EQ(g->gui.connection_defs[1], (Vesk_Connection_Def{"", "server1", "9001", "bob@studio.test"}));
    EXPECT_EQ(g->gui.connection_defs[0], (Vesk_Connection_Def{"", "localhost", port, "ada@studio.test"}));
    EXPECT_EQ(g->gui.current_connection_index, 1);
}
