// User stories of the administration and inspection windows, each on the real `vesk gui` under a
// private X server with real input against a real `vesk server`, checked with the command line:
// adding a user and the role combo's limits, adding a project, the admin log's rows and details,
// the server configuration read back and the blacklist with its confirmation, the integrity check,
// and the ignore inspector's list, tooltip and filter.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>

#include "Cli_Server_Helpers.h"
#include "Gui_Session.h"
#include "Test_Files.h"

namespace fs = std::filesystem;
using gui_test::Frame;
using gui_test::Frame_Item;
using gui_test::Gui_Session;
using vesk_test::read_file;
using vesk_test::write_file;

namespace {

// Plays a user at the GUI: a test sets up server and workspace through the command line, starts
// the GUI, then alternates input with waits for a frame that shows the result. Items are found by
// string id in the frame last read, kept in `s.frame`, so a wait has to come before a click that
// depends on a change. The usual order is `start_server`, `init`, `start_gui`, the story, then
// `stop_gui`, after which the server is asked again through the command line or its files to
// confirm what the window claimed.
class Gui_Admin_Test : public cli_test::Cli_Server_Fixture {
  protected:
    // Returns a bool rather than asserting, so that a test can stop itself with ASSERT_TRUE and
    // print the process output. The last wait matters: without "Authenticated" on the status line,
    // the first menu click could come before the session is logged in.
    bool start_gui(Gui_Session &s, const cli_test::Cli_User &user) {
        if (!s.open(user.home)) return false;
        if (!s.start({"-workspace", user.workspace, "-host", host(), "-email", user.email})) return false;
        return s.wait_frame([](const Frame &f) { return text_of(f, "status-connection") == "Authenticated"; });
    }
    // EXPECT and not ASSERT: when the GUI ends badly the test is marked failed, but the command
    // line checks that follow still run.
    void stop_gui(Gui_Session &s) {
        std::string problem;
        EXPECT_TRUE(s.process.stop(SIGTERM, 60, problem)) << problem << "\n" << s.process.output();
    }
    static std::string text_of(const Frame &f, const std::string &id) {
        const Frame_Item *item = f.item(id);
        return item ? item->text : "<none>";
    }
    // True only for an item that is drawn and in the asked state. So `enabled(f, id, false)` is
    // not the opposite of `enabled(f, id, true)`: for an absent item both are false.
    static bool enabled(const Frame &f, const std::string &id, bool is_enabled) {
        const Frame_Item *item = f.item(id);
        return item && item->enabled == is_enabled;
    }
    // Text for failure messages: just the log lines the GUI shows, since a refused request or an
    // error is easier to read there than in a dump of the whole frame.
    static std::string describe(const Frame &f) {
        std::string out;
        for (const Frame_Item &item : f.items)
            if (item.id.starts_with("log-line-")) out += item.id + ": " + item.text + "\n";
        return out;
    }
    // Clicks the item of the last frame read.
    void click(Gui_Session &s, const std::string &id) {
        // The pointer leads into `s.frame`, so it is good until the next frame is read. A failed
        // ASSERT in this helper returns from the helper, and the calling test goes on to its next
        // wait.
        const Frame_Item *item = s.frame.item(id);
        ASSERT_NE(item, nullptr) << id;
        ASSERT_TRUE(s.click(*item)) << id;
    }
    // Waits for the item, then clicks it.
    void click_when_drawn(Gui_Session &s, const std::string &id) {
        // Waits until the item is drawn, not until it is enabled. Where a button starts out
        // disabled, the tests wait with `enabled` first and then call `click`.
        ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return f.item(id) != nullptr; })) << id << "\n" << describe(s.frame);
        click(s, id);
    }
    // A key pressed, seen held and released by the GUI.
    void press(Gui_Session &s, const std::string &key) { ASSERT_TRUE(s.press(key)) << key; }
    // Empties the focused field `id`: all of its text selected, then deleted.
    void clear_input(Gui_Session &s, const std::string &id) {
        // The keys go to whatever has the focus; `id` merely names the field to check. The wait at
        // the end keeps text typed next from joining what is still being deleted.
        press(s, "ctrl+a");
        press(s, "BackSpace");
        ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return text_of(f, id).empty(); })) << id << ": " << text_of(s.frame, id);
    }
    // The pause of 40 milliseconds between keys lets the GUI take them in one by one. The text
    // goes to the focused field, after what is already there.
    void type(Gui_Session &s, const std::string &text) { ASSERT_TRUE(s.xdotool({"type", "--delay", "40", text})); }
    // A menu of the bar, then one of its items.
    void menu(Gui_Session &s, const std::string &menu_label, const std::string &item) {
        // The label is looked up inside "MainWindow", as the same text may also be drawn
        // elsewhere. Choosing the item of a window that is open closes it, which the tests use to
        // close and reopen a window.
        ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return f.item(menu_label, "MainWindow") != nullptr; })) << menu_label;
        ASSERT_TRUE(s.click(*s.frame.item(menu_label, "MainWindow")));
        ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return f.item(item) != nullptr; })) << menu_label << " > " << item;
        click(s, item);
    }
};

}  // namespace

// =================================================================================================
// Users
// =================================================================================================

TEST_F(Gui_Admin_Test, AnAdminAddsAManagerAndTheFormClosesEmptiedWhenTheRequestEnds) {
    start_server();
    init(alice);
    Gui_Session s;
    ASSERT_TRUE(start_gui(s, alice)) << s.process.output();
    // The Stats panel shares the details column and both are drawn.
    EXPECT_EQ(text_of(s.frame, "stats-transfers"), "Uploads: 0\nDownloads: 0");

    menu(s, "Server", "Users");
    // A row together with an enabled "Add" shows that the user list has come from the server.
    // Alice, made by `init`, is row 1, so the user added below is expected as row 2.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return enabled(f, "Add", true) && f.item("user-row-1"); }))
        << describe(s.frame);
    click(s, "Add");
    click_when_drawn(s, "##email");
    type(s, "ann@example.com");
    // The user name follows the e-mail.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "##username") == "ann"; }));
    click(s, "##role");
    click_when_drawn(s, "role-Manager");
    // Waiting for "role-Admin" to go shows that the list of the combo has closed. While it is
    // open, the click on "Add" could land on the list instead.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "##role") == "Manager" && !f.item("role-Admin"); }));
    s.screenshot("01-new-user-form");
    // The same id as the button that opened the form: with the form open, "Add" sends it.
    click(s, "Add");
    // Done: the form's work is over and it closes; Add opens it again, empty.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return text_of(f, "user-row-2") == "ann@example.com|ann|Manager" && enabled(f, "Add", true) && !f.item("##email");
    })) << describe(s.frame);
    EXPECT_EQ(s.frame.item("refused"), nullptr);
    s.screenshot("02-added");
    click(s, "Add");
    // The reopened form has to be empty, or the last user's data could be sent again by mistake.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return enabled(f, "##email", true); })) << describe(s.frame);
    EXPECT_EQ(text_of(s.frame, "##email"), "");
    EXPECT_EQ(text_of(s.frame, "##username"), "");
    stop_gui(s);

    std::string list = ok(alice, {"user-list"});
    std::string ann_line;
    // Cuts the list into lines and keeps the one with Ann. For a last line without a line break
    // `find` gives npos, which `min` lowers to the size: with "x\nann" the second turn has `at` 2
    // and `end` 5, takes "ann", and the loop stops at 6.
    for (size_t at = 0; at < list.size();) {
        size_t end = std::min(list.find('\n', at), list.size());
        if (list.substr(at, end - at).find("ann@example.com") != std::string::npos) ann_line = list.substr(at, end - at);
        at = end + 1;
    }
    // The command line prints the role in capitals, where the GUI row says "Manager".
    EXPECT_NE(ann_line.find("MANAGER"), std::string::npos) << list;
}

TEST_F(Gui_Admin_Test, AManagerCannotGiveTheAdminRole) {
    two_workspaces();
    // The role is changed before Bob's GUI starts, so his session has the rights of a manager from
    // its login on.
    ok(alice, {"user-edit", "-user", bob.email, "-new_role", "manager"});
    Gui_Session s;
    ASSERT_TRUE(start_gui(s, bob)) << s.process.output();
    menu(s, "Server", "Users");
    // Bob's own row has to say Manager before the form is opened, because the roles offered below
    // depend on the rights of the user logged in.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return enabled(f, "Add", true) && text_of(f, "user-row-2") == "bob@example.com|bob|Manager";
    })) << describe(s.frame);
    click(s, "Add");
    click_when_drawn(s, "##role");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("role-Admin") != nullptr; }));
    // The four roles split in two: a manager may give Normal and Manager, while Admin and Inactive
    // are drawn but disabled.
    EXPECT_TRUE(enabled(s.frame, "role-Normal", true));
    EXPECT_TRUE(enabled(s.frame, "role-Manager", true));
    EXPECT_TRUE(enabled(s.frame, "role-Admin", false));
    EXPECT_TRUE(enabled(s.frame, "role-Inactive", false));
    // A disabled entry still has to explain itself when the pointer rests on it, so this moves
    // there without clicking.
    ASSERT_TRUE(s.move_to(*s.frame.item("role-Admin")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return text_of(f, "##tooltip") == "Not enough permissions to set this role";
    }));
    s.screenshot("01-admin-disabled");
    stop_gui(s);
}

// Two workspaces of Alice's in one GUI, on two servers whose admin logs hold as many actions:
// Bob added on the first, Carol on the second. A form filled from one server is never sent to the
// other, and each admin log shows its own server's actions.
TEST_F(Gui_Admin_Test, ASessionSwitchResetsTheUsersFormAndEachAdminLogIsItsOwn) {
    start_server();
    init(alice);
    ok(alice, {"user-add", "-email", bob.email});
    // The second server, in a folder and on a port of its own.
    const std::string first_folder = folder, first_port = port;
    // `folder` and `port` belong to the fixture and say which server its helpers mean. They are
    // pointed at the second server for its start, and `second_host` is taken while they still are.
    folder = root + "/server2/";
    fs::create_directories(folder);
    port = vesk_test::free_port();
    put_key_and_certificate();
    start_server();
    const std::string second_host = host();
    std::string other = root + "/alice-other";
    fs::create_directories(other);
    // Alice gets a second workspace in a directory of its own, passed as the last argument.
    // Commands run from there go to the second server.
    vesk_test::Cli_Run_Result r = run(alice, {"init", "-email", alice.email, "-host", second_host}, new_password(alice), other);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(run(alice, {"user-add", "-email", "carol@example.com"}, {}, other).status, 0);
    // Back to the first server before the GUI starts, since `start_gui` passes `host()` along with
    // Alice's first workspace and the two have to match.
    folder = first_folder;
    port = first_port;
    // The order of the lines counts: the workspace on the second server comes first, so it is the
    // "workspace-0" entry clicked in the switch menu below.
    write_file(alice.home + "/Vesk-Vcs/workspaces.db", "dv = 7\n" + other + "/\n" + alice.workspace + "/\n");

    Gui_Session s;
    ASSERT_TRUE(start_gui(s, alice)) << s.process.output();
    ASSERT_EQ(text_of(s.frame, "current-workspace"), alice.workspace + "/");
    menu(s, "Server", "Admin Log");
    // Looks for a piece of text in the admin log rows. With logs of equal length a count of rows
    // would prove nothing, so the names of the added users tell the two servers apart.
    auto has_row = [](const Frame &f, const std::string &text) {
        for (const Frame_Item &item : f.items)
            if (item.id.starts_with("admin-action-") && item.text.find(text) != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return has_row(f, "User Added: bob@example.com") || has_row(f, "User Added: bob"); }))
        << describe(s.frame);
    // A new user's form filled on the first server.
    menu(s, "Server", "Users");
    click_when_drawn(s, "Add");
    click_when_drawn(s, "##email");
    type(s, "zed@example.com");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "##username") == "zed"; }));
    s.screenshot("01-form-on-first-server");

    // Switched to the workspace on the second server.
    menu(s, "File", "Switch Workspace");
    click_when_drawn(s, "workspace-0");
    // The four conditions have to hold in one frame: the new workspace is current, its session is
    // logged in, Carol's row has come and Bob's has gone. Checked one after the other, they could
    // be met by different moments of the switch.
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
        return text_of(f, "current-workspace") == other + "/" && text_of(f, "status-connection") == "Authenticated" &&
               has_row(f, "User Added: carol") && !has_row(f, "User Added: bob");
    })) << describe(s.frame);
    // The form is gone: only the "Add" button of the empty view.
    EXPECT_EQ(s.frame.item("##email"), nullptr);
    EXPECT_NE(s.frame.item("Add"), nullptr);
    s.screenshot("02-second-server");
    stop_gui(s);
    // The half-filled form must not have been sent during the switch, so both servers are asked:
    // this one from Alice's first workspace, the other from its own directory.
    EXPECT_FALSE(cli_test::has(ok(alice, {"user-list"}), "zed@example.com"));
    vesk_test::Cli_Run_Result second = run(alice, {"user-list"}, {}, other);
    EXPECT_EQ(second.status, 0);
    EXPECT_FALSE(cli_test::has(second.out, "zed@example.com")) << second.out;
}

// =================================================================================================
// Projects
// =================================================================================================

TEST_F(Gui_Admin_Test, AProjectAddedInTheProjectsWindowAppearsInTheComboOnceTheRequestEnds) {
    start_server();
    init(alice);
    Gui_Session s;
    ASSERT_TRUE(start_gui(s, alice)) << s.process.output();
    menu(s, "Server", "Projects");
    click_when_drawn(s, "##project-cb");
    click_when_drawn(s, "Add Project...");
    click_when_drawn(s, "##project-name");
    type(s, "Tools");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "##project-name") == "Tools" && enabled(f, "Add", true); }));
    s.screenshot("01-new-project");
    click(s, "Add");
    // The combo choosing "Tools" and the form's "Add" button being gone together mark the end of
    // the request.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "##project-cb") == "Tools" && !f.item("Add"); }))
        << describe(s.frame);
    s.screenshot("02-added");
    stop_gui(s);
    // One project was there before, so "Tools" makes two. The line break in the text keeps a count
    // such as 20 from matching.
    EXPECT_TRUE(cli_test::has(ok(alice, {"project-list"}), "Projects: 2\n"));
}

// =================================================================================================
// Admin log
// =================================================================================================

TEST_F(Gui_Admin_Test, TheAdminLogListsNewestFirstAndAUserEditShowsExactlyTheChangedLines) {
    start_server();
    init(alice);
    // The order of these commands is the order of the log entries that the row positions are
    // compared with below.
    write_file(alice.workspace + "/a.txt", "a\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "one"});
    ok(alice, {"user-add", "-email", bob.email});
    ok(alice, {"tag-add", "-name", "first", "-cl", "1"});
    ok(alice, {"user-edit", "-user", bob.email, "-new_role", "manager"});

    Gui_Session s;
    ASSERT_TRUE(start_gui(s, alice)) << s.process.output();
    menu(s, "Server", "Admin Log");
    // The rows of the user's edit, the tag and the user's addition, newest on top.
    auto row_with = [](const Frame &f, const std::string &text) -> const Frame_Item * {
        for (const Frame_Item &item : f.items)
            if (item.id.starts_with("admin-action-") && item.text.find(text) != std::string::npos) return &item;
        return nullptr;
    };
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
        return row_with(f, "User Edited: bob [2]") && row_with(f, "Tag Added: first to 1") &&
               row_with(f, "User Added: bob [2]");
    })) << describe(s.frame);
    // The rows are copied, because `row_with` returns a pointer into the frame and the waits below
    // read new ones. The copy of `edited` is clicked twice, the second time after the frame it
    // came from has been replaced.
    const Frame_Item edited = *row_with(s.frame, "User Edited: bob [2]");
    const Frame_Item tag = *row_with(s.frame, "Tag Added: first to 1");
    const Frame_Item added = *row_with(s.frame, "User Added: bob [2]");
    // A smaller y is higher in the window, so the edit, made last, stands above the tag, and the
    // tag above the addition.
    EXPECT_LT(edited.rect.y, tag.rect.y);
    EXPECT_LT(tag.rect.y, added.rect.y);
    EXPECT_EQ(text_of(s.frame, "##action-data"), "Select admin log entry");
    ASSERT_TRUE(s.click(edited));
    // The whole text is compared, not a part of it: the diff must hold the role line and nothing
    // about the unchanged e-mail or name.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return text_of(f, "##action-data") ==
               "User Data\nId: 2\nEmail: bob@example.com\nUsername: bob\nRole: Manager\n\n---- Diff ----\n\nRole: Normal => "
               "Manager\n";
    })) << text_of(s.frame, "##action-data");
    s.screenshot("01-user-edit-selected");
    // A second click clears the selection.
    ASSERT_TRUE(s.click(edited));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "##action-data") == "Select admin log entry"; }));
    stop_gui(s);
}

// =================================================================================================
// Server configuration
// =================================================================================================

TEST_F(Gui_Admin_Test, TheLogLevelIsUpdatedAndReadBackAndABlacklistRemoveAllAsksFirst) {
    start_server();
    init(alice);
    Gui_Session s;
    ASSERT_TRUE(start_gui(s, alice)) << s.process.output();
    menu(s, "Server", "Configuration");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return text_of(f, "##server-port") != "<none>" && !text_of(f, "##server-port").empty() &&
               enabled(f, "##server-log-level", true);
    })) << describe(s.frame);
    EXPECT_EQ(text_of(s.frame, "##server-log-level"), "Info");
    // With nothing changed there is nothing to send, so "Update" starts disabled and becomes
    // enabled once another level is chosen.
    EXPECT_TRUE(enabled(s.frame, "Update", false));
    click(s, "##server-log-level");
    click_when_drawn(s, "log-level-Warning");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "##server-log-level") == "Warning" && enabled(f, "Update", true); }));
    click(s, "Update");
    // The server's answer brings the same configuration: nothing left to update.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return enabled(f, "Update", false); })) << describe(s.frame);
    std::string config = read_file(folder + "vesk_server.cfg");
    // The line breaks on both sides pin the whole line, so a value such as 20 would not match.
    // Info is stored as 1, Warning as 2.
    EXPECT_TRUE(std::regex_search(config, std::regex("\n log_level = 2\n"))) << config;

    // Closed and opened again: read from the server anew.
    menu(s, "Server", "Configuration");
    // The window has to be seen closed before the menu is used again. The reopened one then has to
    // get its values from the server, and Warning there proves that the level was stored.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return !f.window("Server Configuration"); }));
    menu(s, "Server", "Configuration");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "##server-log-level") == "Warning"; }));
    s.screenshot("01-log-level-read-back");

    // The panel shares the Changes area: its blacklist, last, is brought into view by its scroll bar.
    ASSERT_TRUE(s.drag_window_scrollbar_to_end("Server Configuration"));
    // A click goes to a place on the screen, so the field has to be inside the visible part of the
    // panel. Its lower edge is compared with the panel's: a field at y 370 with height 20 ends at
    // 390 and fits a panel ending at 400.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        const gui_test::Frame_Window *panel = f.window("Server Configuration");
        const Frame_Item *input = f.item("##blacklist-input");
        return panel && input && input->rect.y + input->rect.h <= panel->rect.y + panel->rect.h;
    }));

    // An address out of range is refused; a range is added and shows after the log sync.
    click(s, "##blacklist-input");
    type(s, "999.1.1.1");
    // 999 is above 255, the largest number an address part can have, so the entry is marked
    // invalid and cannot be added.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("blacklist-invalid") && enabled(f, "Add##blacklist-add", false); }));
    clear_input(s, "##blacklist-input");
    type(s, "10.0.0.*");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return enabled(f, "Add##blacklist-add", true); }));
    click(s, "Add##blacklist-add");
    // The field keeps its text after the add, so the same range is now reported as covered by the
    // entry just made.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return text_of(f, "blacklist-entry-0") == "10.0.0.*" && text_of(f, "blacklist-covered") == "Already blacklisted by entry 10.0.0.*";
    })) << describe(s.frame);
    click(s, "Remove All##remove-all-blacklist");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("confirm-question", "Remove Firewall Entries?") != nullptr; }));
    EXPECT_EQ(s.frame.item("confirm-question", "Remove Firewall Entries?")->text,
              "Remove every entry of the blacklist (1 entry)?");
    s.screenshot("02-remove-all-asks");
    // Cancel first: once the question has closed, the entry must still be listed. After that the
    // same path is taken again with "Remove".
    click(s, "Cancel");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return !f.window("Remove Firewall Entries?"); }));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "blacklist-entry-0") == "10.0.0.*"; }));
    click(s, "Remove All##remove-all-blacklist");
    click_when_drawn(s, "Remove");
    // An emptied blacklist also disables its "Remove All" button, as there is nothing left to ask
    // about.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return !f.item("blacklist-entry-0") && enabled(f, "Remove All##remove-all-blacklist", false);
    })) << describe(s.frame);
    s.screenshot("03-removed");
    stop_gui(s);
}

// =================================================================================================
// Integrity check
// =================================================================================================

TEST_F(Gui_Admin_Test, TheIntegrityCheckPassesEveryCommittedChangelist) {
    start_server();
    init(alice);
    write_file(alice.workspace + "/a.txt", "a\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "one"});
    // A large file of noise, so that its stored chunk is big enough for the size check before the
    // damage is done below.
    write_file(alice.workspace + "/b.bin", cli_test::noise(40000, 7));
    ok(alice, {"commit", "-ws_cl", "0", "-message", "two"});
    Gui_Session s;
    ASSERT_TRUE(start_gui(s, alice)) << s.process.output();
    menu(s, "Server", "Integrity Check");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "integrity-result") == "Integrity Check Result: N/A" && enabled(f, "Run", true); }))
        << describe(s.frame);
    click(s, "Run");
    // "Run" becoming enabled again shows that the check has ended; the result text alone could be
    // read while it is still at work.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return text_of(f, "integrity-result") == "Integrity Check Result: 2/2 Passed" && enabled(f, "Run", true);
    })) << describe(s.frame);
    EXPECT_EQ(text_of(s.frame, "integrity-row-1").substr(0, 8), "[  OK  ]");
    EXPECT_EQ(text_of(s.frame, "integrity-row-2").substr(0, 8), "[  OK  ]");
    s.screenshot("01-passed");

    // One stored byte of changelist 2's chunk file flipped on the server: its row fails and names
    // the file.
    std::string chunk;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().string().ends_with("/cls/000/2/1/0")) chunk = entry.path().string();
    ASSERT_FALSE(chunk.empty());
    std::string bytes = read_file(chunk);
    // Makes sure that the right kind of file was found before it is changed, and that its middle
    // lies well inside the contents: 20001 bytes give position 10000.
    ASSERT_GT(bytes.size(), 20000u);
    // Flips a single bit, for example 0x61 to 0x41. The file keeps its length, so the check has to
    // notice the changed contents.
    bytes[bytes.size() / 2] ^= 0x20;
    write_file(chunk, bytes);
    click(s, "Run");
    // The old result, 2/2, stays a possible reading right after the click, so the wait is for the
    // new count. Changelist 1 must still pass: the damage to one changelist does not spread to the
    // other.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return text_of(f, "integrity-result") == "Integrity Check Result: 1/2 Passed" && enabled(f, "Run", true);
    })) << describe(s.frame);
    EXPECT_EQ(text_of(s.frame, "integrity-row-1").substr(0, 8), "[  OK  ]");
    EXPECT_TRUE(text_of(s.frame, "integrity-row-2").starts_with("[FAILED] "));
    EXPECT_TRUE(std::regex_search(text_of(s.frame, "integrity-row-2"), std::regex(" Failed integrity check on \\[asset:[0-9]+\\]$")))
        << text_of(s.frame, "integrity-row-2");
    s.screenshot("02-failed");
    stop_gui(s);
}

// =================================================================================================
// Ignore inspector
// =================================================================================================

TEST_F(Gui_Admin_Test, TheIgnoreInspectorListsTheWorkspaceExplainsVeskAndFilters) {
    start_server();
    init(alice);
    fs::create_directories(alice.workspace + "/art");
    write_file(alice.workspace + "/art/logo.png", "png\n");
    write_file(alice.workspace + "/art/icon.png", "png\n");
    write_file(alice.workspace + "/notes.txt", "text\n");
    Gui_Session s;
    ASSERT_TRUE(start_gui(s, alice)) << s.process.output();
    menu(s, "Views", "Ignore Inspector");
    click_when_drawn(s, "Gather Ignore Data");
    // Matches the whole path, unlike the row searches in the admin log tests, so "notes.txt" in
    // some other folder would not count.
    auto row_of = [](const Frame &f, const std::string &path) -> const Frame_Item * {
        for (const Frame_Item &item : f.items)
            if (item.id.starts_with("ignore-row-") && item.text == path) return &item;
        return nullptr;
    };
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return row_of(f, ".vesk/") && row_of(f, "notes.txt"); }))
        << describe(s.frame);
    ASSERT_TRUE(s.move_to(*row_of(s.frame, ".vesk/")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "##tooltip") == ".vesk/ is always ignored"; }));
    s.screenshot("01-vesk-tooltip");

    click(s, "##ignore-filter");
    type(s, "png");
    // A row without "png" means that the filter has not taken effect yet, so the wait goes on. The
    // folder "art/" drops out as well, which leaves the two pictures.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        int64_t rows = 0;
        for (const Frame_Item &item : f.items) {
            if (!item.id.starts_with("ignore-row-")) continue;
            if (item.text.find("png") == std::string::npos) return false;
            rows++;
        }
        return rows == 2;
    }));
    EXPECT_EQ(row_of(s.frame, "art/icon.png")->id, "ignore-row-0");  // sorted by path
    EXPECT_EQ(row_of(s.frame, "art/logo.png")->id, "ignore-row-1");
    s.screenshot("02-filtered");

    // Closed while gathering, then gathered again: no crash, and the list fills again.
    click(s, "Gather Ignore Data");
    menu(s, "Views", "Ignore Inspector");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return !f.window("Ignore Inspector"); }));
    menu(s, "Views", "Ignore Inspector");
    click_when_drawn(s, "Gather Ignore Data");
    // "notes.txt" does not contain "png", so its return also shows that the reopened window starts
    // without the old filter.
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return row_of(f, "notes.txt") != nullptr; }));
    stop_gui(s);
}

// =================================================================================================
// Branch window
// =================================================================================================

TEST_F(Gui_Admin_Test, BranchFromAHistoryRowCreatesAndSwitches) {
    start_server();
    init(alice);
    write_file(alice.workspace + "/a.txt", "a\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "one"});
    Gui_Session s;
    ASSERT_TRUE(start_gui(s, alice)) << s.process.output();
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("history-row-1") != nullptr; })) << describe(s.frame);
    // The 3 is the mouse button: the right one, which opens the menu of the row.
    ASSERT_TRUE(s.click(*s.frame.item("history-row-1"), 3));
    click_when_drawn(s, "Branch...");
    click_when_drawn(s, "##branch-name");
    // The project's branch "dev" exists, in any letter case.
    type(s, "DEV");
    // The typed "DEV" differs from "dev" in case alone. The message and both disabled buttons have
    // to be in the same frame.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return text_of(f, "branch-exists") == "There is already a Branch with that name" &&
               enabled(f, "Branch Only", false) && enabled(f, "Branch And Switch", false);
    }));
    s.screenshot("01-name-taken");
    clear_input(s, "##branch-name");
    type(s, "feature");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return text_of(f, "##branch-name") == "feature" && !f.item("branch-exists") && enabled(f, "Branch And Switch", true);
    }));
    // Taken once the buttons are disabled while the request is out.
    ASSERT_TRUE(s.click_then("Branch And Switch", "", 1, [](const Frame &f) { return !enabled(f, "Branch And Switch", true); }));
    // Two things end the story: the branch window has closed and the title names the new branch.
    // The ":" and " [" around the name keep a longer branch name from matching. The wait gets a
    // longer limit than the others because creating and switching are both behind it.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return !f.item("branch-window-heading") && text_of(f, "window-title").find(":feature [") != std::string::npos;
    }, 120)) << describe(s.frame);
    s.screenshot("02-switched");
    // Rooted at changelist 1 of dev.
    menu(s, "Server", "Projects");
    // The last part of the row is the parent branch and the changelist it was rooted at, here the
    // one commit made above.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "branch-row-2") == "feature|Active|dev:1"; }));
    stop_gui(s);
    EXPECT_TRUE(cli_test::has(ok(alice, {"branch-list", "-project", "1"}), "Name: feature"));
}
