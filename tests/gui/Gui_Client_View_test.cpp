// User stories of the client view on the real `vesk gui` against a real server, driven with real
// input under a private X server: the window title after the workspace and its own commits, the
// menus enabled as the state allows, F5 and Shift+F5, the server going away and coming back
// (status line, reconnect countdown, Cancel, Connect to Server), and Get Latest when another user
// has committed.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>

#include "Cli_Server_Helpers.h"
#include "Gui_Session.h"
#include "Test_Files.h"

using gui_test::Frame;
using gui_test::Frame_Item;
using gui_test::Frame_Window;
using gui_test::Gui_Session;
using vesk_test::read_file;
using vesk_test::write_file;

namespace {

class Gui_Client_View_Test : public cli_test::Cli_Server_Fixture {
  protected:
    // The name the server gave its first project ("Creating default project '%' ...").
    std::string project_name() {
        for (const auto &p : processes) {
            std::smatch m;
            std::string out = p->output();
            if (std::regex_search(out, m, std::regex("Creating default project '([A-Za-z]+)'"))) return m[1];
        }
        return "";
    }

    // The title the workspace's record calls for, read from its configuration.
    std::string expected_title(const cli_test::Cli_User &user) {
        std::string cfg = read_file(user.workspace + "/.vesk/workspace.cfg");
        std::smatch current, committed;
        EXPECT_TRUE(std::regex_search(cfg, current, std::regex(" current_cl_id = ([0-9]+)\n"))) << cfg;
        std::string title = "Vesk - " + user.email + ":" + project_name() + ":dev [" + current[1].str() + "]";
        if (std::regex_search(cfg, committed, std::regex(" committed_cl_ids = [0-9]+:?([0-9,]*)\n"))) {
            std::string ids = committed[1].str();
            size_t at = 0;
            while (at < ids.size()) {
                size_t comma = ids.find(',', at);
                if (comma == std::string::npos) comma = ids.size();
                if (comma > at) title += " + [" + ids.substr(at, comma - at) + "]";
                at = comma + 1;
            }
        }
        return title;
    }

    bool start_gui(Gui_Session &s, const cli_test::Cli_User &user) {
        if (!s.open(user.home)) return false;
        if (!s.start({"-workspace", user.workspace, "-host", host(), "-email", user.email})) return false;
        return s.wait_frame([](const Frame &f) { return text_of(f, "status-connection") == "Authenticated"; });
    }

    static std::string text_of(const Frame &f, const std::string &id) {
        const Frame_Item *item = f.item(id);
        return item ? item->text : "<none>";
    }

    static bool has_log_line(const Frame &f, const std::string &text) {
        for (const Frame_Item &item : f.items)
            if (item.id.starts_with("log-line-") && item.text.find(text) != std::string::npos) return true;
        return false;
    }

    // Opens a menu of the bar and waits until `item` of it is drawn.
    bool open_menu(Gui_Session &s, const std::string &menu, const std::string &item) {
        const Frame_Item *header = s.frame.item(menu, "MainWindow");
        if (!header || !s.click(*header)) return false;
        return s.wait_frame([&](const Frame &f) { return f.item(item) != nullptr; });
    }

    // A click into the Log panel closes any open menu.
    bool close_menus(Gui_Session &s) {
        const Frame_Item *log = s.frame.item("Log", "Log");
        return log && s.click(*log) &&
               s.wait_frame([](const Frame &f) { return f.item("Quit") == nullptr && f.item("Files") == nullptr &&
                                                        f.item("Configuration") == nullptr && f.item("Sync") == nullptr &&
                                                        f.item("Go To...") == nullptr; });
    }

    void stop_gui(Gui_Session &s) {
        std::string problem;
        EXPECT_TRUE(s.process.stop(SIGTERM, 60, problem)) << problem << "\n" << s.process.output();
    }
};

}  // namespace

TEST_F(Gui_Client_View_Test, TheDiffAndTheTagsShareTheirAreasUnderTabsAndATagNamedWithHashesShowsWhole) {
    start_server();
    init(alice);
    write_file(alice.workspace + "/a.txt", "first\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "first"});
    ok(alice, {"tag-add", "-name", "rel##hidden", "-cl", "1"});
    write_file(alice.workspace + "/a.txt", "first\nsecond\n");

    Gui_Session s;
    ASSERT_TRUE(start_gui(s, alice)) << s.process.output();
    // The tag is text, not an ImGui label: Changelist Details shows it whole.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("history-row-1") != nullptr; }));
    ASSERT_TRUE(s.click(*s.frame.item("history-row-1")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "cl-tags") == "rel##hidden"; }))
        << text_of(s.frame, "cl-tags");

    // The diff comes up on top of the Changes area, Changes one click away on its tab.
    ASSERT_TRUE(open_menu(s, "Views", "Diff (Experimental)"));
    ASSERT_TRUE(s.click(*s.frame.item("Diff (Experimental)")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return f.window("Diff (Experimental)") && !f.window("Changes") && f.item("changes-area-tab-Changes");
    }));
    s.screenshot("01-diff-on-top-of-the-changes-area");
    ASSERT_TRUE(s.click(*s.frame.item("changes-area-tab-Changes")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.window("Changes") && !f.window("Diff (Experimental)"); }));
    s.screenshot("02-changes-on-top-the-diff-under-its-tab");

    // Tags take the History area, inside the window, History one click away.
    ASSERT_TRUE(open_menu(s, "Views", "Tags"));
    ASSERT_TRUE(s.click(*s.frame.item("Tags")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        const Frame_Window *tags = f.window("Tags");
        return tags && !f.window("History") && f.item("history-area-tab-History") &&
               tags->rect.x + tags->rect.w <= f.os_window.w;
    }));
    s.screenshot("03-tags-in-the-history-area");
    ASSERT_TRUE(s.click(*s.frame.item("history-area-tab-History")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.window("History") && !f.window("Tags"); }));
    stop_gui(s);
}

TEST(Gui_Menus, WithoutAWorkspaceTheServerMenuAndTheWorkspaceItemsAreDisabled) {
    vesk_test::Scratch_Folder scratch;
    Gui_Session s;
    ASSERT_TRUE(s.open(scratch / "home"));
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return f.item("Server", "MainWindow") && f.item("Create New Workspace", "##create-workspace");
    })) << s.process.output();
    EXPECT_FALSE(s.frame.item("Server", "MainWindow")->enabled);
    EXPECT_TRUE(s.frame.item("File", "MainWindow")->enabled);
    EXPECT_EQ(s.frame.item("status-connection"), nullptr);  // no client: an empty status line

    ASSERT_TRUE(s.click(*s.frame.item("File", "MainWindow")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Switch Workspace") != nullptr; }));
    EXPECT_FALSE(s.frame.item("Switch Workspace")->enabled);
    EXPECT_TRUE(s.frame.item("Create New Workspace")->enabled);
    // The menu is seen closed before the next one is opened: a loaded X server may deliver the
    // key after the next click otherwise, and close the menu that click opened.
    ASSERT_TRUE(s.press_then("Escape", [](const Frame &f) { return f.item("Switch Workspace") == nullptr; }));

    ASSERT_TRUE(s.click(*s.frame.item("Workspace", "MainWindow")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item(".vesk_ignore item") != nullptr; }));
    for (const char *id : {"Open In", ".vesk_ignore item", ".vesk_locks item", "Go To...", "Import From Git", "Remove..."}) {
        SCOPED_TRACE(id);
        ASSERT_NE(s.frame.item(id), nullptr);
        EXPECT_FALSE(s.frame.item(id)->enabled);
    }
    EXPECT_EQ(s.frame.item(".vesk_ignore item")->text, "Create .vesk_ignore");
    EXPECT_EQ(s.frame.item(".vesk_locks item")->text, "Create .vesk_locks");
    s.screenshot("01-workspace-menu-without-workspace");
    ASSERT_TRUE(s.xdotool({"key", "Escape"}));
    std::string problem;
    EXPECT_TRUE(s.process.stop(SIGTERM, 60, problem)) << problem;
}

TEST_F(Gui_Client_View_Test, TheTitleNamesTheWorkspaceAndItsCommitsAndTheMenusFollowTheConnection) {
    start_server();
    init(alice);
    write_file(alice.workspace + "/a.txt", "first\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "first"});
    std::string title = expected_title(alice);

    Gui_Session s;
    ASSERT_TRUE(start_gui(s, alice)) << s.process.output();
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return text_of(f, "window-title") == title; }))
        << text_of(s.frame, "window-title") << " vs " << title;
    EXPECT_NE(s.find_window(title), 0ul);
    EXPECT_EQ(s.frame.item("Connect to Server"), nullptr);  // only while disconnected
    EXPECT_TRUE(s.frame.item("Get Latest")->enabled);
    EXPECT_EQ(text_of(s.frame, "workspace-path"), alice.workspace + "/");
    s.screenshot("01-connected");

    // Server: every item, the connection submenu with Disconnect and no Set Connection while connected.
    ASSERT_TRUE(s.frame.item("Server", "MainWindow")->enabled);
    ASSERT_TRUE(open_menu(s, "Server", "Configuration"));
    for (const char *id : {"Configuration", "Integrity Check", "Admin Log", "Projects", "Users", "Connection"}) {
        SCOPED_TRACE(id);
        ASSERT_NE(s.frame.item(id), nullptr);
        EXPECT_TRUE(s.frame.item(id)->enabled);
    }
    EXPECT_EQ(s.frame.item("Built-in Server"), nullptr);  // the workspace has no server folder
    ASSERT_TRUE(s.move_to(*s.frame.item("Connection")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Set Connection") != nullptr; }));
    EXPECT_FALSE(s.frame.item("Set Connection")->enabled);
    EXPECT_NE(s.frame.item("Disconnect"), nullptr);
    EXPECT_EQ(s.frame.item("Connect"), nullptr);
    s.screenshot("02-server-menu");
    ASSERT_TRUE(close_menus(s));

    // Views: check items on the panel flags.
    ASSERT_TRUE(open_menu(s, "Views", "Tags"));
    EXPECT_EQ(s.frame.item("Files")->text, "checked");
    EXPECT_EQ(s.frame.item("Tags")->text, "");
    ASSERT_TRUE(s.click(*s.frame.item("Tags")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Tags") == nullptr; }));
    ASSERT_TRUE(open_menu(s, "Views", "Tags"));
    EXPECT_EQ(s.frame.item("Tags")->text, "checked");
    ASSERT_TRUE(close_menus(s));

    // Workspace and Debug with a client: enabled, and the unsupported debugger item explains itself.
    ASSERT_TRUE(open_menu(s, "Workspace", "Go To..."));
    for (const char *id : {"Open In", ".vesk_ignore item", "Go To...", "Import From Git", "Remove..."}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(s.frame.item(id)->enabled);
    }
    EXPECT_EQ(s.frame.item("Open In")->text, "Open In (Unknown)");
    ASSERT_TRUE(close_menus(s));
    ASSERT_TRUE(open_menu(s, "Debug", "Attach Debugger"));
    EXPECT_FALSE(s.frame.item("Attach Debugger")->enabled);
    EXPECT_TRUE(s.frame.item("Sync")->enabled);
    EXPECT_TRUE(s.frame.item("Log Internal State")->enabled);
    ASSERT_TRUE(s.move_to(*s.frame.item("Attach Debugger")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("##tooltip") != nullptr; }));
    EXPECT_EQ(s.frame.item("##tooltip")->text, "Not supported on this platform.");
    ASSERT_TRUE(close_menus(s));

    // F5, then Shift+F5: each asks for a full reconcile and says so in the log.
    ASSERT_NE(s.frame.item("Log", "Log"), nullptr);
    ASSERT_TRUE(s.click(*s.frame.item("Log", "Log")));
    ASSERT_TRUE(s.press_then("F5", [](const Frame &f) { return has_log_line(f, "[F5] User requested full reconcile"); }));
    ASSERT_TRUE(s.press_then("shift+F5", [](const Frame &f) {
        return has_log_line(f, "[Shift+F5] User requested full reconcile (discard cache)");
    }));
    s.screenshot("03-reconcile-keys");
    stop_gui(s);
}

TEST_F(Gui_Client_View_Test, TheServerGoingAwayShowsTheCountdownAndConnectBringsItBack) {
    vesk_test::Vesk_Process_Under_Test &server = start_server();
    init(alice);
    Gui_Session s;
    ASSERT_TRUE(start_gui(s, alice)) << s.process.output();

    stop(server);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return text_of(f, "status-connection") == "Disconnected" && f.item("status-reconnect") != nullptr;
    })) << text_of(s.frame, "status-connection");
    EXPECT_TRUE(std::regex_match(text_of(s.frame, "status-reconnect"), std::regex("Reconnecting in [0-9]+s\\.\\.\\.")))
        << text_of(s.frame, "status-reconnect");
    ASSERT_NE(s.frame.item("status-cancel-reconnect"), nullptr);
    ASSERT_NE(s.frame.item("Connect to Server"), nullptr);
    EXPECT_FALSE(s.frame.item("Get Latest")->enabled);
    EXPECT_FALSE(s.frame.item("Switch Branch")->enabled);
    s.screenshot("01-server-gone");

    // Cancel drops the countdown; the client waits for the user. The countdown is not shown while
    // the client is busy (a reconcile shows its activity instead), so the click waits for it and the
    // countdown must be gone from an idle frame.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("status-cancel-reconnect") != nullptr; }));
    ASSERT_TRUE(s.click_then("status-cancel-reconnect", "MainWindow", 1, [](const Frame &f) {
        return f.item("status-reconnect") == nullptr && f.item("status-activity") == nullptr;
    }));
    EXPECT_EQ(s.frame.item("status-cancel-reconnect"), nullptr);
    EXPECT_EQ(text_of(s.frame, "status-connection"), "Disconnected");

    // The server back on its port: Connect to Server logs in again with the saved login.
    start_server();
    ASSERT_TRUE(s.click(*s.frame.item("Connect to Server")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "status-connection") == "Authenticated"; }))
        << text_of(s.frame, "status-connection") << "\n" << s.process.output();
    EXPECT_EQ(s.frame.item("Connect to Server"), nullptr);
    s.screenshot("02-server-back");
    stop_gui(s);
}

TEST_F(Gui_Client_View_Test, GetLatestTellsHowFarBehindAndGetsTheHeadAnotherUserCommitted) {
    two_workspaces();
    Gui_Session s;
    ASSERT_TRUE(start_gui(s, alice)) << s.process.output();
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Get Latest") && f.item("Get Latest")->enabled; }));
    EXPECT_EQ(s.frame.item("Get Latest")->text, "");  // up to date

    // Bob commits twice through the command line.
    write_file(bob.workspace + "/from-bob.txt", "one\n");
    ok(bob, {"commit", "-ws_cl", "0", "-message", "one"});
    write_file(bob.workspace + "/from-bob.txt", "two\n");
    ok(bob, {"commit", "-ws_cl", "0", "-message", "two"});
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        const Frame_Item *button = f.item("Get Latest");
        return button && button->text == "behind";
    })) << s.process.output();
    ASSERT_TRUE(s.move_to(*s.frame.item("Get Latest")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("##tooltip") != nullptr; }));
    EXPECT_TRUE(std::regex_match(text_of(s.frame, "##tooltip"), std::regex("Latest CL: [0-9]+ \\(2 behind\\)")))
        << text_of(s.frame, "##tooltip");
    s.screenshot("01-behind");

    ASSERT_TRUE(s.click(*s.frame.item("Get Latest")));
    ASSERT_TRUE(vesk_test::wait_until([&] { return read_file(alice.workspace + "/from-bob.txt") == "two\n"; }, 60))
        << s.process.output();
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        const Frame_Item *button = f.item("Get Latest");
        return button && button->enabled && button->text.empty();
    }));
    s.screenshot("02-up-to-date");
    stop_gui(s);
    EXPECT_EQ(expected_title(alice).find(" + ["), std::string::npos);
}
