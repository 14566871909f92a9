// User stories of the popups and the lock-request cards, each on the real `vesk gui` under a
// private X server with real input against a real `vesk server`: a first login that sets a
// password in the login popup and is remembered at the next start, the login popup outlasting the
// server's wait for a login and saying a wrong password, the login popup's close button, a lock
// asked by another user and given or kept from the cards, the Go To popup's references, and the
// add-tag popup's add, refused names and moves, checked with the command line.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "Cli_Server_Helpers.h"
#include "Gui_Session.h"
#include "Server_Locks_Helpers.h"
#include "Test_Client.h"
#include "Test_Files.h"
#include "Test_Time.h"
#include "client/Vesk_Client.h"

namespace fs = std::filesystem;
using gui_test::Frame;
using gui_test::Frame_Item;
using gui_test::Gui_Session;
using vesk_test::write_file;

namespace {

class Gui_Popups_Test : public cli_test::Cli_Server_Fixture {
  protected:
    // The GUI on the user's workspace and server.
    void start_gui(Gui_Session &s, const cli_test::Cli_User &user, const std::vector<std::string> &extra = {}) {
        ASSERT_TRUE(s.open(user.home));
        std::vector<std::string> args = {"-workspace", user.workspace, "-host", host(), "-email", user.email};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(s.start(args));
    }
    static bool connected(const Frame &f) {
        const Frame_Item *state = f.item("connection-state");
        return state && state->text == "3";  // AUTHENTICATED
    }
    void stop_gui(Gui_Session &s) {
        std::string problem;
        EXPECT_TRUE(s.process.stop(SIGTERM, 60, problem)) << problem << "\n" << s.process.output();
    }
    // Clicks the item of the last frame read.
    void click(Gui_Session &s, const std::string &id) {
        const Frame_Item *item = s.frame.item(id);
        ASSERT_NE(item, nullptr) << id;
        ASSERT_TRUE(s.click(*item)) << id;
    }
    void type(Gui_Session &s, const std::string &text) { ASSERT_TRUE(s.xdotool({"type", "--delay", "40", text})); }
    void key(Gui_Session &s, const std::string &keys) { ASSERT_TRUE(s.press(keys)) << keys; }
    void open_go_to(Gui_Session &s) { ASSERT_TRUE(s.open_go_to()) << describe(s.frame); }
    // What a failure message shows of a frame: the log lines and the cards.
    static std::string describe(const Frame &f) {
        std::string out;
        for (const Frame_Item &item : f.items)
            if (item.id.starts_with("log-line-") || item.id.starts_with("notification-"))
                out += item.id + ": " + item.text + "\n";
        return out;
    }
    static bool item_is(const Frame &f, const std::string &id, const std::string &text) {
        const Frame_Item *item = f.item(id);
        return item && item->text == text;
    }
    // A line of the client's log panel holds the text.
    static bool log_has(const Frame &f, const std::string &text) {
        for (const Frame_Item &item : f.items)
            if (item.id.starts_with("log-line-") && item.text.find(text) != std::string::npos) return true;
        return false;
    }
    static bool enabled(const Frame &f, const std::string &id, bool is_enabled) {
        const Frame_Item *item = f.item(id);
        return item && item->enabled == is_enabled;
    }
    // A session of the user's own on the server, logged in with their password.
    void session_of(vesk_test::Test_Client &c, const cli_test::Cli_User &user, uint64_t machine_id) {
        ASSERT_TRUE(c.log_in(port, user.email, vesk_client_hash_password(user.password), machine_id)) << c.failure;
    }
    // Two files committed by Alice, as changelists 1 and 2 of the first project's branch.
    void commit_two(const std::string &first = "a.txt", const std::string &second = "b.txt") {
        write_file(alice.workspace + "/" + first, "first\n");
        ok(alice, {"commit", "-ws_cl", "0", "-message", "one"});
        write_file(alice.workspace + "/" + second, "second\n");
        ok(alice, {"commit", "-ws_cl", "0", "-message", "two"});
    }
};

}  // namespace

// =================================================================================================
// Login
// =================================================================================================

TEST_F(Gui_Popups_Test, AFirstLoginSetsThePasswordTwiceAndTheSavedLoginIsUsedAtTheNextStart) {
    two_workspaces();
    // Bob's password reset by Alice: his next login sets a new one, and his saved login is gone.
    ok(alice, {"user-reset-password", bob.email});
    fs::remove(login_db(bob));

    Gui_Session s;
    start_gui(s, bob);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("##password-confirm", "Login") != nullptr; }))
        << s.process.output();
    EXPECT_EQ(s.frame.item("login-connection")->text, bob.email + "|127.0.0.1:" + port);
    // Each field shows its typing before the next click: a slow frame takes a click and the keys
    // still queued before it together, and the keys then go to the field clicked.
    click(s, "##password");
    type(s, "1234567");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return item_is(f, "##password", "7 characters"); }));
    click(s, "##password-confirm");
    type(s, "1234567");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return item_is(f, "##password", "7 characters") && item_is(f, "##password-confirm", "7 characters");
    }));
    EXPECT_TRUE(enabled(s.frame, "Login", false));
    s.screenshot("01-seven-characters");
    key(s, "Return");  // refused: still asking
    ASSERT_TRUE(s.wait_frame([](const Frame &) { return true; }));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Login", "Login") != nullptr; }));
    EXPECT_TRUE(s.process.running());

    // Enter left the field: each gets its eighth character after a click.
    click(s, "##password-confirm");
    key(s, "End");
    type(s, "8");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return item_is(f, "##password-confirm", "8 characters"); }));
    click(s, "##password");
    key(s, "End");
    type(s, "8");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return enabled(f, "Login", true); }));
    s.screenshot("02-eight-characters");
    key(s, "Return");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return connected(f) && !f.window("Login"); })) << s.process.output();
    s.screenshot("03-logged-in");
    stop_gui(s);
    EXPECT_TRUE(vesk_test::file_exists(login_db(bob)));

    // The next start logs in with the saved login, without asking.
    Gui_Session again;
    start_gui(again, bob);
    ASSERT_TRUE(again.wait_frame([](const Frame &f) { return connected(f); })) << again.process.output();
    EXPECT_EQ(again.frame.window("Login"), nullptr);
    stop_gui(again);
    // The password set in the popup is Bob's now.
    vesk_test::Test_Client c;
    bob.password = "12345678";
    session_of(c, bob, 99);
}

TEST_F(Gui_Popups_Test, TheLoginPopupsCloseButtonDropsTheConnection) {
    start_server();
    init(alice);
    fs::remove(login_db(alice));
    Gui_Session s;
    start_gui(s, alice);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("##password", "Login") != nullptr; })) << s.process.output();
    EXPECT_EQ(s.frame.item("##password-confirm"), nullptr);  // a known user types it once
    click(s, "##password");
    type(s, "typed-secret");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return item_is(f, "##password", "12 characters"); }));
    s.screenshot("01-typed");
    // The close button at the right end of the popup's title bar.
    const gui_test::Frame_Window *login = s.frame.window("Login");
    ASSERT_NE(login, nullptr);
    double font = 18 * s.frame.font_scale;
    ASSERT_TRUE(s.click_at(login->rect.x + login->rect.w - 4 - font / 2, login->rect.y + 3 + font / 2));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        const Frame_Item *state = f.item("connection-state");
        return !f.window("Login") && state && state->text == "0";  // DISCONNECTED
    })) << s.process.output();
    s.screenshot("02-closed");
    stop_gui(s);
}

// The server gives a login 6 seconds here (a minute by default; scaled, so that the typing after
// the first drop fits in the second on a loaded machine) and then closes the connection: the popup
// outlasts it with the typed characters kept, a wrong password is said in the popup, and the right
// one logs in.
TEST_F(Gui_Popups_Test, TheLoginPopupOutlastsTheServersWaitAndSaysAWrongPassword) {
    start_listening({"-allow_non_empty_path", "yes", "-test_login_time_limit", std::to_string(vesk_test::scaled_whole_seconds(6))});
    init(alice);
    fs::remove(login_db(alice));
    Gui_Session s;
    start_gui(s, alice);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("##password", "Login") != nullptr; })) << s.process.output();
    click(s, "##password");
    type(s, "wrong");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return item_is(f, "##password", "5 characters"); }));
    // Dropped by the server and asked again: the five characters are still there.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return f.item("login-notice") && item_is(f, "##password", "5 characters") &&
               item_is(f, "login-reason", "The password is too short: it needs at least 8 characters.");
    })) << s.process.output();
    s.screenshot("01-asked-again-text-kept");
    click(s, "##password");
    key(s, "End");
    type(s, "password1");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return enabled(f, "Login", true); }));
    key(s, "Return");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        const Frame_Item *refusal = f.item("login-refusal");
        return refusal && refusal->text.find("the password is wrong") != std::string::npos &&
               item_is(f, "login-reason", "Type your password.");
    })) << s.process.output();
    EXPECT_TRUE(s.frame.item("login-refusal")->text.find("[LOGIN_INVALID_PASSWORD]") != std::string::npos);
    s.screenshot("02-wrong-password");
    click(s, "##password");
    type(s, alice.password);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return enabled(f, "Login", true); }));
    key(s, "Return");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return connected(f) && !f.window("Login"); })) << s.process.output();
    s.screenshot("03-logged-in");
    stop_gui(s);
}

// =================================================================================================
// Lock requests
// =================================================================================================

TEST_F(Gui_Popups_Test, ALockAskedByAnotherUserIsGivenOrKeptFromItsCard) {
    two_workspaces();
    commit_two();
    // Asset 1 is the ignore file the workspace was made with; the two files come after it.
    constexpr uint32_t A_TXT = 2, B_TXT = 3;
    // Alice locks both files from a session of her own, then watches in the GUI.
    {
        vesk_test::Test_Client a;
        session_of(a, alice, 77);
        Vesk_Command_Request lock;
        lock.type = Vesk_Command_Type::LOCK_ASSETS;
        lock.data.lock_assets.project_id = 1;
        lock.data.lock_assets.branch_id = 1;
        lock.data.lock_assets.lock_request_type = Vesk_Lock_Request_Type::MANUAL;
        lock.data.lock_assets.asset_ids = {A_TXT, B_TXT};
        ASSERT_EQ(a.call(lock).error, Vesk_Command_Error::NONE);
    }
    Gui_Session s;
    start_gui(s, alice);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return connected(f); })) << s.process.output();

    vesk_test::Test_Client b;
    session_of(b, bob, 88);
    server_locks_test::switch_branch(b, 1, 1);
    auto ask = [&](uint32_t asset_id) {
        Vesk_Command_Request r;
        r.type = Vesk_Command_Type::ASK_LOCK;
        r.data.ask_lock = {1, 1, asset_id};
        return b.call(r).data.ask_lock;
    };
    // The card of a file whose title starts so, found by what it shows ("notification-<id>").
    auto card = [](const Frame &f, const std::string &title, const std::string &path) -> std::string {
        for (const Frame_Item &item : f.items) {
            if (!item.id.starts_with("notification-") || !item.id.ends_with("-path") || item.text != path) continue;
            std::string prefix = item.id.substr(0, item.id.size() - 5);
            const Frame_Item *shown = f.item(prefix);
            if (shown && shown->text.starts_with(title)) return prefix;
        }
        return "";
    };
    std::string a_card, b_card;

    ASSERT_EQ(ask(A_TXT).result, Vesk_Ask_Lock_Response_Result::OWNER_NOTIFIED);
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return !(a_card = card(f, "Lock Request: bob", "a.txt")).empty(); }))
        << s.process.output();
    s.screenshot("01-lock-request");

    // Accept asks first; Yes gives the lock.
    click(s, a_card + "-Accept");
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return f.item(a_card + "-Yes") != nullptr; }));
    EXPECT_EQ(s.frame.item(a_card + "-question")->text, "Are you sure you want to give the lock?");
    s.screenshot("02-give-the-lock");
    click(s, a_card + "-Yes");
    Vesk_Notification answer;
    ASSERT_TRUE(b.receive_notification(Vesk_Notification_Type::LOCK_RESPONSE, answer, 60));
    EXPECT_EQ(answer.data.lock_response.asset_id, A_TXT);
    EXPECT_TRUE(answer.data.lock_response.accepted);
    EXPECT_EQ(ask(A_TXT).result, Vesk_Ask_Lock_Response_Result::OWNERSHIP_GRANTED);  // Bob holds it
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return f.item(a_card) == nullptr; })) << describe(s.frame);

    // Reject asks too; No leaves the request as it was, Yes keeps the lock.
    ASSERT_EQ(ask(B_TXT).result, Vesk_Ask_Lock_Response_Result::OWNER_NOTIFIED);
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return !(b_card = card(f, "Lock Request: bob", "b.txt")).empty(); }));
    click(s, b_card + "-Reject");
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return f.item(b_card + "-Yes") != nullptr; }));
    EXPECT_EQ(s.frame.item(b_card + "-question")->text, "Are you sure you want to keep the lock?");
    click(s, b_card + "-No");
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return f.item(b_card + "-Reject") != nullptr; }));
    click(s, b_card + "-Reject");
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return f.item(b_card + "-Yes") != nullptr; }));
    s.screenshot("03-keep-the-lock");
    click(s, b_card + "-Yes");
    ASSERT_TRUE(b.receive_notification(Vesk_Notification_Type::LOCK_RESPONSE, answer, 60));
    EXPECT_EQ(answer.data.lock_response.asset_id, B_TXT);
    EXPECT_FALSE(answer.data.lock_response.accepted);
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return f.item(b_card) == nullptr; }));
    EXPECT_EQ(ask(B_TXT).result, Vesk_Ask_Lock_Response_Result::OWNER_NOTIFIED);  // still Alice's
    stop_gui(s);
}

// =================================================================================================
// Go To
// =================================================================================================

TEST_F(Gui_Popups_Test, GoToResolvesNumbersLatestAndTagsInAnyLetterCase) {
    start_server();
    init(alice);
    commit_two();
    ok(alice, {"tag-add", "-name", "Beta-2", "-cl", "1"});
    Gui_Session s;
    start_gui(s, alice);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return connected(f) && f.item("Log") != nullptr; })) << s.process.output();
    ASSERT_TRUE(s.move_to(*s.frame.item("Log")));
    open_go_to(s);
    EXPECT_TRUE(enabled(s.frame, "Open", false));  // nothing typed
    struct Case {
        const char *typed;
        const char *target;
    };
    const Case cases[] = {{"latest", "2:0"}, {"HEAD", "2:0"}, {"1", "1:0"}, {"2:1", "2:1"},  {"*2", "2:0"},
                          {"beta-2", "1:0"}, {"BETA-2", "1:0"}, {"99", "0:0"}, {"nothing", "0:0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        key(s, "ctrl+a");
        key(s, "BackSpace");
        type(s, c.typed);
        ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
            return item_is(f, "##go-to-changelist", c.typed) && item_is(f, "go-to-target", c.target);
        })) << s.frame.item("go-to-target")->text;
        EXPECT_TRUE(enabled(s.frame, "Open", std::string(c.target) != "0:0"));
    }
    s.screenshot("01-unknown-reference");
    // Escape closes; the next opening starts empty.
    key(s, "Escape");
    ASSERT_TRUE(s.wait_no_window("Go To..."));
    open_go_to(s);
    EXPECT_TRUE(item_is(s.frame, "##go-to-changelist", ""));
    type(s, "Beta-2");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return item_is(f, "go-to-target", "1:0"); }));
    s.screenshot("02-tag");
    key(s, "Return");
    ASSERT_TRUE(s.wait_no_window("Go To..."));
    stop_gui(s);
}

// =================================================================================================
// Add Tag
// =================================================================================================

TEST_F(Gui_Popups_Test, AddTagAddsRefusesReferencesAndMovesATagFromAnotherChangelist) {
    start_server();
    init(alice);
    commit_two();
    {
        Gui_Session s;
        start_gui(s, alice, {"-test_add_tag_cl", "1"});
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("##tag-name", "Add Tag") != nullptr; }))
            << s.process.output();
        click(s, "##tag-name");  // the keys go to the window under the pointer
        type(s, "head");
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return item_is(f, "##tag-name", "head") && f.item("##error"); }));
        EXPECT_EQ(s.frame.item("##error")->text,
                  "Invalid tag. Tags cannot be valid changelist ids (i.e. cannot be head, latest, current, a number nor "
                  "start with *).");
        EXPECT_TRUE(enabled(s.frame, "Add", false));
        s.screenshot("01-invalid-name");
        key(s, "ctrl+a");
        key(s, "BackSpace");
        type(s, "v1");
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return item_is(f, "##tag-name", "v1") && enabled(f, "Add", true); }));
        EXPECT_EQ(s.frame.item("##error"), nullptr);
        key(s, "Return");
        ASSERT_TRUE(s.wait_no_window("Add Tag"));
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return log_has(f, "Tag v1 added to 1"); })) << describe(s.frame);
        stop_gui(s);
    }
    EXPECT_TRUE(cli_test::has(ok(alice, {"tag-list", "-cl", "1"}), "Changelist 1 has 1 tags: v1"));

    // On changelist 2 the same name in other letters offers to move it.
    {
        Gui_Session s;
        start_gui(s, alice, {"-test_add_tag_cl", "2"});
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("##tag-name", "Add Tag") != nullptr; }))
            << s.process.output();
        click(s, "##tag-name");  // the keys go to the window under the pointer
        type(s, "V1");
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return item_is(f, "##tag-name", "V1") && enabled(f, "Move", true); }));
        EXPECT_EQ(s.frame.item("##tag-message")->text, "Tag already exists on changelist 1. Want to move it?");
        s.screenshot("02-move-offered");
        key(s, "Return");
        ASSERT_TRUE(s.wait_no_window("Add Tag"));
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return log_has(f, "Tag V1 added to 2 (moved from 1)"); }))
            << s.process.output();
        stop_gui(s);
    }
    std::string tags = ok(alice, {"tag-list", "-cl", "2"});
    EXPECT_TRUE(cli_test::has(tags, "Changelist 2 has 1 tags: ")) << tags;
    EXPECT_TRUE(cli_test::has(ok(alice, {"tag-list", "-cl", "1"}), "does not exist or doesn't have any tags"));

    // Once there, the same name on the same changelist cannot be moved.
    {
        Gui_Session s;
        start_gui(s, alice, {"-test_add_tag_cl", "2"});
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("##tag-name", "Add Tag") != nullptr; }))
            << s.process.output();
        click(s, "##tag-name");  // the keys go to the window under the pointer
        type(s, "v1");
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return item_is(f, "##tag-name", "v1") && f.item("Move"); }));
        EXPECT_TRUE(enabled(s.frame, "Move", false));
        EXPECT_EQ(s.frame.item("##tag-message")->text, "Changelist 2 already has this tag.");
        s.screenshot("03-move-disabled");
        key(s, "Escape");
        ASSERT_TRUE(s.wait_no_window("Add Tag"));
        stop_gui(s);
    }
}
