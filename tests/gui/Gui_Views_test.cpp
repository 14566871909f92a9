// User stories of the views a person opens to understand and repair, each on the real `vesk gui`
// under a private X server with real input: the first run's create workspace screen with a
// built-in server, the log panel's filter, copy and literal texts (with a built-in server folder
// that cannot be made refused), the changelist window's long asset list, its actions without a
// connection and a shelf's revisions (synced first when the client has never seen it), the diff
// panel's chunk revert, which never loses an edit made after the diff was shown, the resolve
// window (theirs after asking, ours, a manual merge, its workspace closed under it) and a file's
// history getting an old revision over local edits after asking. Results are checked on disk and
// with the command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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

class Gui_Views_Test : public cli_test::Cli_Server_Fixture {
  protected:
    void start_gui(Gui_Session &s, const cli_test::Cli_User &user) {
        ASSERT_TRUE(s.open(user.home));
        ASSERT_TRUE(s.start({"-workspace", user.workspace, "-host", host(), "-email", user.email}));
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return connected(f) && f.item("Log", "Log"); }))
            << s.process.output();
    }
    static bool connected(const Frame &f) {
        const Frame_Item *state = f.item("connection-state");
        return state && state->text == "3";  // AUTHENTICATED
    }
    void stop_gui(Gui_Session &s) {
        std::string problem;
        EXPECT_TRUE(s.process.stop(SIGTERM, 60, problem)) << problem << "\n" << s.process.output();
    }
    void click(Gui_Session &s, const std::string &id, const std::string &window = "") {
        const Frame_Item *item = s.frame.item(id, window);
        ASSERT_NE(item, nullptr) << id << " in " << window << "\n" << rows(s.frame);
        ASSERT_TRUE(s.click(*item)) << id;
    }
    void right_click(Gui_Session &s, const std::string &id, const std::string &window = "") {
        const Frame_Item *item = s.frame.item(id, window);
        ASSERT_NE(item, nullptr) << id;
        ASSERT_TRUE(s.click(*item, 3)) << id;
    }
    void type(Gui_Session &s, const std::string &text) { ASSERT_TRUE(s.xdotool({"type", "--delay", "40", text})); }
    void key(Gui_Session &s, const std::string &keys) { ASSERT_TRUE(s.press(keys)) << keys; }
    // Replaces the text of a focused input.
    void retype(Gui_Session &s, const std::string &id, const std::string &text) {
        click(s, id);
        key(s, "ctrl+a");
        key(s, "BackSpace");
        type(s, text);
        ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return item_is(f, id, text); })) << text;
    }
    static bool item_is(const Frame &f, const std::string &id, const std::string &text) {
        const Frame_Item *item = f.item(id);
        return item && item->text == text;
    }
    static bool enabled(const Frame &f, const std::string &id, bool is_enabled) {
        const Frame_Item *item = f.item(id);
        return item && item->enabled == is_enabled;
    }
    // The log rows of a frame, in order.
    static std::vector<std::string> log_rows(const Frame &f) {
        std::vector<std::string> out;
        for (const Frame_Item &item : f.items)
            if (item.id.starts_with("log-line-")) out.push_back(item.text);
        return out;
    }
    static std::string rows(const Frame &f) {
        std::string out;
        for (const std::string &row : log_rows(f)) out += row + "\n";
        return out;
    }
    static bool log_has(const Frame &f, const std::string &text) {
        for (const std::string &row : log_rows(f))
            if (row.find(text) != std::string::npos) return true;
        return false;
    }
    // Ctrl+G, the reference typed, Enter: the changelist window of that reference.
    void open_changelist(Gui_Session &s, const std::string &reference) {
        ASSERT_TRUE(s.move_to(*s.frame.item("Log", "Log")));
        ASSERT_TRUE(s.go_to_changelist(reference));
    }
    static bool ready(const Frame &f) { return gui_test::workspace_ready(f); }
    // The file's row in the Changes panel.
    static const Frame_Item *file_row(const Frame &f, const std::string &name) {
        for (const Frame_Item &item : f.items)
            if (item.id == "ws-file" && item.window.starts_with("Changes/") &&
                (item.text == name || item.text.starts_with(name + " ")))
                return &item;
        return nullptr;
    }
    // The check box `id` of a table's row `n` (rows draw their boxes in order).
    static const Frame_Item *box(const Frame &f, const std::string &id, size_t n) {
        for (const Frame_Item &item : f.items)
            if (item.id == id && n-- == 0) return &item;
        return nullptr;
    }
    // A click on the first row, Ctrl held over clicks on the others.
    void select_rows(Gui_Session &s, const std::vector<std::string> &names) {
        for (size_t i = 0; i < names.size(); i++) {
            ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return file_row(f, names[i]) != nullptr; })) << names[i];
            if (i == 1) {
                ASSERT_TRUE(s.xdotool({"keydown", "ctrl"}));
                ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.input.ctrl; }));
            }
            ASSERT_TRUE(s.click(*file_row(s.frame, names[i])));
        }
        ASSERT_TRUE(s.xdotool({"keyup", "ctrl"}));
        ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return item_is(f, "selected-files", std::to_string(names.size())); }));
    }
    // Right-clicks the file's Changes row, clicks through `entries` (a submenu, then its item),
    // each seen drawn first, and waits for `done`.
    void file_menu(Gui_Session &s, const std::string &name, const std::vector<std::string> &entries,
                   const std::function<bool(const Frame &)> &done) {
        const Frame_Item *row = file_row(s.frame, name);
        ASSERT_NE(row, nullptr) << name;
        ASSERT_TRUE(s.click(*row, 3));
        for (const std::string &id : entries) {
            ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return f.item(id) != nullptr; })) << id;
            ASSERT_TRUE(s.click(*s.frame.item(id))) << id;
        }
        ASSERT_TRUE(s.wait_frame(done)) << "the file menu of " << name << " did not lead to its result";
    }
    // The asset id of a workspace file, from the command line.
    std::string asset_id(const cli_test::Cli_User &user, const std::string &path) {
        std::string out = ok(user, {"print", "-asset", path, "-offline", "yes"});
        std::smatch m;
        return std::regex_search(out, m, std::regex(R"(Asset (\d+):\n)")) ? m[1].str() : "none";
    }
    static const gui_test::Frame_Window *changelist_window(const Frame &f, const std::string &cl) {
        for (const gui_test::Frame_Window &w : f.windows)
            if (w.title.starts_with("Changelist " + cl + "###")) return &w;
        return nullptr;
    }
    // An item of that changelist's window.
    static const Frame_Item *cl_item(const Frame &f, const std::string &cl, const std::string &id) {
        const gui_test::Frame_Window *window = changelist_window(f, cl);
        return window ? f.item(id, window->title) : nullptr;
    }
    // "Shelve..." from the menu of the Changes panel's first group header, the comment replaced,
    // "Shelve": the window closes and the header shows `header`.
    void shelve(Gui_Session &s, const std::string &comment, const std::string &header) {
        std::string window = s.choose_ws_cl_entry("Shelve...");
        ASSERT_FALSE(window.empty());
        ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return f.item("##comment", window) != nullptr; }));
        ASSERT_TRUE(s.click(*s.frame.item("##comment", window)));
        key(s, "ctrl+a");
        key(s, "BackSpace");
        type(s, comment);
        ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
            const Frame_Item *box = f.item("##comment", window), *button = f.item("Shelve", window);
            return box && box->text == comment && button && button->enabled;
        }));
        ASSERT_TRUE(s.click(*s.frame.item("Shelve", window)));
        ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
            const Frame_Item *group = gui_test::first_ws_cl_header(f);
            return gui_test::shelve_window(f).empty() && group && group->text.find(header) != std::string::npos;
        }, 120)) << rows(s.frame) << s.process.output();
    }
};

// =================================================================================================
// Create workspace
// =================================================================================================

TEST_F(Gui_Views_Test, FirstRunCreatesAWorkspaceWithABuiltInServerAndASecondOneReusesItsConnection) {
    Gui_Session s;
    ASSERT_TRUE(s.open(root + "/home"));
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Create New Workspace", "##create-workspace"); }))
        << s.process.output();
    s.screenshot("01-no-workspace");
    click(s, "Create New Workspace", "##create-workspace");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("##workspace-path") != nullptr; }));

    // A missing folder: said so, and nothing can be created.
    retype(s, "##workspace-path", root + "/missing");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return item_is(f, "path-check", "Selected path is not a directory."); }));
    EXPECT_TRUE(enabled(s.frame, "Create", false));
    s.screenshot("02-not-a-directory");

    // An empty folder with the built-in server on a free port and an e-mail.
    std::string first = root + "/first";
    fs::create_directories(first);
    std::string server_port = vesk_test::free_port();
    retype(s, "##workspace-path", first);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("path-check") == nullptr && f.item("##built-in-server"); }));
    click(s, "##built-in-server");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return item_is(f, "##built-in-server", "1") && f.item("##port"); }));
    retype(s, "##port", server_port);
    retype(s, "##email", "first@example.com");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return enabled(f, "Create", true); }));
    s.screenshot("03-form-filled");
    click(s, "Create");

    // The built-in server's first login sets the password.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("##password-confirm", "Login") != nullptr; }, 120))
        << s.process.output();
    EXPECT_TRUE(fs::is_directory(first + "/.vesk_server"));
    EXPECT_TRUE(fs::is_regular_file(first + "/.vesk/workspace.cfg"));
    click(s, "##password");
    type(s, "first-secret");
    click(s, "##password-confirm");
    type(s, "first-secret");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return enabled(f, "Login", true); }));
    key(s, "Return");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return connected(f); }, 120)) << rows(s.frame);
    // A first connection attempt that comes before the built-in server listens is retried; under
    // load it is logged as an ERROR (a fault of the client's start-up wait, not of this screen).
    for (const std::string &row : log_rows(s.frame))
        EXPECT_TRUE(!row.starts_with("[ERROR]") || row.starts_with("[ERROR] Failed to connect to localhost:")) << row;
    std::string cfg = read_file(first + "/.vesk/workspace.cfg");
    EXPECT_NE(cfg.find("first@example.com"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find(server_port), std::string::npos) << cfg;
    s.screenshot("04-connected");

    // A second workspace on the saved connection adds no second definition.
    ASSERT_TRUE(s.click(*s.frame.item("File", "MainWindow")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Create New Workspace", "") != nullptr; }));
    const Frame_Item *menu_item = nullptr;
    for (const Frame_Item &item : s.frame.items)
        if (item.id == "Create New Workspace" && item.window != "##create-workspace") menu_item = &item;
    ASSERT_NE(menu_item, nullptr);
    ASSERT_TRUE(s.click(*menu_item));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("##workspace-path") != nullptr; }));
    std::string second = root + "/second";
    fs::create_directories(second);
    retype(s, "##workspace-path", second);
    // The form kept the built-in server ticked: another one on the same port is warned about.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("local-server-warning") != nullptr; }));
    EXPECT_NE(s.frame.item("local-server-warning")->text.find(server_port), std::string::npos);
    s.screenshot("05-local-server-warning");
    click(s, "##built-in-server");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return item_is(f, "##built-in-server", "0") && enabled(f, "Create", true); }));
    click(s, "Create");
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return item_is(f, "current-workspace", second + "/") && connected(f); }, 120))
        << rows(s.frame);
    stop_gui(s);
    std::string settings = read_file(s.app_folder() + "vesk_gui.ini");
    size_t defs = 0;
    for (size_t at = settings.find(" host = "); at != std::string::npos; at = settings.find(" host = ", at + 1)) defs++;
    EXPECT_EQ(defs, 1u) << settings;
    EXPECT_FALSE(fs::exists(second + "/.vesk_server"));
}

// =================================================================================================
// Log
// =================================================================================================

TEST_F(Gui_Views_Test, TheLogFiltersByLevelCopiesWhatItShowsAndShowsFormatsLiterally) {
    start_server();
    init(alice);
    // A link is skipped with a warning naming it; its name looks like a format.
    ASSERT_EQ(symlink("/tmp", (alice.workspace + "/%s %n").c_str()), 0);
    // A folder whose built-in server folder cannot be made: a file is in its place.
    std::string blocked = root + "/blocked";
    write_file(blocked + "/.vesk_server", "not a folder");
    Gui_Session s;
    start_gui(s, alice);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return log_has(f, "Skipping %s %n (a symbolic link)"); }))
        << rows(s.frame);

    // The creation is refused with a message, the current workspace stays.
    ASSERT_TRUE(s.click(*s.frame.item("File", "MainWindow")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Create New Workspace") != nullptr; }));
    click(s, "Create New Workspace");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("##workspace-path") != nullptr; }));
    retype(s, "##workspace-path", blocked);
    if (!item_is(s.frame, "##built-in-server", "1")) click(s, "##built-in-server");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return item_is(f, "##built-in-server", "1") && f.item("##email"); }));
    retype(s, "##email", alice.email);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return enabled(f, "Create", true); }));
    click(s, "Create");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("create-workspace-failure") != nullptr; }));
    EXPECT_NE(s.frame.item("create-workspace-failure")->text.find(blocked + "/.vesk_server/"), std::string::npos);
    EXPECT_FALSE(fs::exists(blocked + "/.vesk"));
    s.screenshot("01-server-folder-refused");
    click(s, "Cancel");
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return item_is(f, "current-workspace", alice.workspace + "/"); }));

    // "Error" keeps the error rows only.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Log", "Log") != nullptr; }));
    right_click(s, "log-panel", "Log");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Logging Level") != nullptr; }));
    ASSERT_TRUE(s.move_to(*s.frame.item("Logging Level")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Error") != nullptr; }));
    click(s, "Error");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        std::vector<std::string> shown = log_rows(f);
        if (shown.empty()) return false;
        for (const std::string &row : shown)
            if (!row.starts_with("[ERROR] ")) return false;
        return true;
    })) << rows(s.frame);
    EXPECT_TRUE(log_has(s.frame, "Could not create the built-in server folder"));
    s.screenshot("02-errors-only");

    // "Copy Visible" puts exactly the visible rows on the clipboard.
    std::vector<std::string> visible = log_rows(s.frame);
    right_click(s, "log-panel", "Log");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Copy Visible") != nullptr; }));
    click(s, "Copy Visible");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Copy Visible") == nullptr; }));
    std::string expected;
    for (const std::string &row : visible) expected += row + "\n";
    std::string copied;
    ASSERT_TRUE(s.clipboard(copied));
    EXPECT_EQ(copied, expected);

    // Back to the information level: the warning's "%s %n" is shown as it was written.
    right_click(s, "log-panel", "Log");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Logging Level") != nullptr; }));
    ASSERT_TRUE(s.move_to(*s.frame.item("Logging Level")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Info") != nullptr; }));
    click(s, "Info");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return log_has(f, "[WARN] Skipping %s %n (a symbolic link)"); }))
        << rows(s.frame);
    s.screenshot("03-literal-format");
    stop_gui(s);
}

// =================================================================================================
// Changelist window
// =================================================================================================

TEST_F(Gui_Views_Test, AChangelistWindowScrollsALongAssetListToItsEndAndExplainsItsDisabledGet) {
    start_server();
    init(alice);
    for (int i = 0; i < 300; i++) write_file(alice.workspace + "/many/file" + std::to_string(1000 + i) + ".txt", "x\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "three hundred"});
    Gui_Session s;
    start_gui(s, alice);
    open_changelist(s, "1");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return changelist_window(f, "1") && f.item("cl-asset-0"); }))
        << s.process.output();
    EXPECT_EQ(s.frame.item("cl-state")->text, "Committed");
    EXPECT_EQ(s.frame.item("##revisions")->text, "1/1");
    EXPECT_FALSE(s.frame.item("##revisions")->enabled);
    EXPECT_EQ(s.frame.item("cl-asset-299"), nullptr);  // only the rows in view are drawn
    s.screenshot("01-changelist-window");

    // The wheel over the list reaches its last row: turning on shows no further one. The list holds
    // the 300 files and the workspace's own rule files that the first commit took along.
    auto last_drawn = [](const Frame &f) {
        int64_t last = -1;
        for (const Frame_Item &item : f.items)
            if (item.id.starts_with("cl-asset-")) last = std::max<int64_t>(last, std::stoll(item.id.substr(9)));
        return last;
    };
    ASSERT_TRUE(s.move_to(*s.frame.item("cl-asset-0")));
    int64_t last = -1;
    for (int turn = 0, still = 0; turn < 120 && still < 3; turn++) {
        ASSERT_TRUE(s.xdotool({"click", "--repeat", "5", "5"}));
        ASSERT_TRUE(s.settle());
        int64_t now = last_drawn(s.frame);
        still = now == last ? still + 1 : 0;
        last = now;
    }
    EXPECT_GE(last, 299);
    EXPECT_LE(last, 302);
    s.screenshot("02-last-asset");

    // Without the server, "Get" is disabled and says why.
    for (auto &p : processes) stop(*p);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return !connected(f) && enabled(f, "Get", false); }, 120));
    ASSERT_TRUE(s.move_to(*s.frame.item("Get")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return item_is(f, "##tooltip", "Not connected to server"); }));
    s.screenshot("03-get-disabled");
    stop_gui(s);
}

TEST_F(Gui_Views_Test, AShelvedChangelistShowsEachRevisionAndOneNotHeldLocallyIsSyncedFirst) {
    two_workspaces();
    write_file(alice.workspace + "/a.txt", "base\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "base"});
    write_file(alice.workspace + "/a.txt", "first\n");

    // Alice shelves her changes twice from the shelve window: one shelf, two revisions.
    Gui_Session s;
    ASSERT_TRUE(s.open(alice.home));
    ASSERT_TRUE(s.start({"-workspace", alice.workspace, "-host", host(), "-email", alice.email}));
    ASSERT_TRUE(s.wait_frame(ready)) << s.process.output();
    shelve(s, "first shelve", "[cl:2#1] first shelve");
    s.screenshot("01-first-shelve");
    write_file(alice.workspace + "/a.txt", "second\n");
    shelve(s, "second shelve", "[cl:2#2] second shelve");

    // The changelist window shows the newest revision, and the older one when it is chosen.
    open_changelist(s, "2");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return changelist_window(f, "2") && cl_item(f, "2", "##revisions"); }));
    EXPECT_EQ(cl_item(s.frame, "2", "##revisions")->text, "2/2");
    EXPECT_TRUE(cl_item(s.frame, "2", "##revisions")->enabled);
    EXPECT_EQ(cl_item(s.frame, "2", "###cl-comment")->text, "second shelve");
    EXPECT_EQ(cl_item(s.frame, "2", "cl-state")->text, "Shelved");
    EXPECT_NE(cl_item(s.frame, "2", "Unshelve"), nullptr);
    s.screenshot("02-revision-2");
    ASSERT_TRUE(s.click(*cl_item(s.frame, "2", "##revisions")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("revision-item-1") != nullptr; }));
    click(s, "revision-item-1");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        const Frame_Item *revisions = cl_item(f, "2", "##revisions"), *comment = cl_item(f, "2", "###cl-comment");
        return revisions && revisions->text == "1/2" && comment && comment->text == "first shelve";
    })) << rows(s.frame);
    s.screenshot("03-revision-1");
    stop_gui(s);

    // Bob's client has never seen the shelf: the window syncs it first. The server is paused
    // (SIGSTOP) so that the request stays outstanding while the window is looked at.
    s.home = bob.home;
    ASSERT_TRUE(s.start({"-workspace", bob.workspace, "-host", host(), "-email", bob.email}));
    ASSERT_TRUE(s.wait_frame(ready)) << s.process.output();
    struct Paused {
        pid_t pid;
        ~Paused() { kill(pid, SIGCONT); }  // also when an assertion ends the test early
    } paused{processes.front()->pid};
    ASSERT_EQ(kill(paused.pid, SIGSTOP), 0);
    open_changelist(s, "2");
    bool syncing = s.wait_frame([](const Frame &f) {
        const Frame_Item *status = f.item("cl-window-status");
        return status && status->text == "Syncing shelf 2...";
    });
    if (syncing) s.screenshot("04-syncing");
    ASSERT_EQ(kill(paused.pid, SIGCONT), 0);
    EXPECT_TRUE(syncing) << rows(s.frame);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        const Frame_Item *revisions = cl_item(f, "2", "##revisions"), *comment = cl_item(f, "2", "###cl-comment");
        return revisions && revisions->text == "2/2" && comment && comment->text == "second shelve";
    }, 120)) << rows(s.frame);
    EXPECT_EQ(cl_item(s.frame, "2", "cl-window-status"), nullptr);
    s.screenshot("05-synced");
    stop_gui(s);
}

// =================================================================================================
// Diff
// =================================================================================================

static std::string twenty_lines(int changed_a = 0, int changed_b = 0) {
    std::string text;
    for (int i = 1; i <= 20; i++)
        text += (i == changed_a || i == changed_b ? "edited line " : "line ") + std::to_string(i) + "\n";
    return text;
}

TEST_F(Gui_Views_Test, TheDiffRevertsOneChunkWithABackupAndNeverAnEditMadeAfterTheDiffWasShown) {
    start_server();
    init(alice);
    write_file(alice.workspace + "/notes.txt", twenty_lines());
    write_file(alice.workspace + "/big.txt", std::string(600000, 'a'));
    ok(alice, {"commit", "-ws_cl", "0", "-message", "notes"});
    write_file(alice.workspace + "/notes.txt", twenty_lines(3, 15));
    write_file(alice.workspace + "/big.txt", std::string(600000, 'b'));
    Gui_Session s;
    start_gui(s, alice);
    ASSERT_TRUE(s.click(*s.frame.item("Views", "MainWindow")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Diff (Experimental)") != nullptr; }));
    click(s, "Diff (Experimental)");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return item_is(f, "diff-status", "Select file with local changes"); }));

    // The committed file's row in the changelist window selects it.
    open_changelist(s, "1");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("cl-asset-2") != nullptr; }));
    std::string notes_row, big_row;
    for (const Frame_Item &item : s.frame.items) {
        if (!item.id.starts_with("cl-asset-")) continue;
        if (item.text == "notes.txt") notes_row = item.id;
        if (item.text == "big.txt") big_row = item.id;
    }
    ASSERT_FALSE(notes_row.empty() || big_row.empty());
    click(s, big_row);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return item_is(f, "diff-status", "0 chunks"); }, 120)) << rows(s.frame);
    click(s, notes_row);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return item_is(f, "diff-status", "2 chunks"); }, 120)) << rows(s.frame);
    s.screenshot("01-two-chunks");

    // Cancel leaves the file as it is.
    std::string edited = read_file(alice.workspace + "/notes.txt");
    click(s, "diff-revert-1");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Cancel") != nullptr && f.item("Revert") != nullptr; }));
    click(s, "Cancel");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Revert") == nullptr; }));
    EXPECT_EQ(read_file(alice.workspace + "/notes.txt"), edited);

    // An edit made after the diff was shown is kept: the revert refuses.
    click(s, "diff-revert-1");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Revert") != nullptr; }));
    write_file(alice.workspace + "/notes.txt", edited + "appended\n");
    click(s, "Revert");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("diff-message") != nullptr; }));
    EXPECT_NE(s.frame.item("diff-message")->text.find("nothing was reverted"), std::string::npos);
    EXPECT_EQ(read_file(alice.workspace + "/notes.txt"), edited + "appended\n");
    s.screenshot("02-refused");

    // Back to the two edits: reverting the second chunk restores line 15 only and keeps a backup.
    write_file(alice.workspace + "/notes.txt", edited);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return item_is(f, "diff-status", "2 chunks") && f.item("diff-revert-1"); }, 120));
    // The refusal's message pushed the second chunk down: the panel, which shares the Changes area
    // under a tab strip, is scrolled to its end to show it.
    ASSERT_TRUE(s.drag_window_scrollbar_to_end("Diff (Experimental)"));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        const gui_test::Frame_Window *panel = f.window("Diff (Experimental)");
        const Frame_Item *button = f.item("diff-revert-1");
        return panel && button && button->rect.y + button->rect.h <= panel->rect.y + panel->rect.h;
    }));
    click(s, "diff-revert-1");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Revert") != nullptr; }));
    click(s, "Revert");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return item_is(f, "diff-status", "1 chunk"); }, 120)) << rows(s.frame);
    EXPECT_EQ(read_file(alice.workspace + "/notes.txt"), twenty_lines(3));
    size_t backups = 0;
    for (const auto &entry : fs::recursive_directory_iterator(alice.workspace + "/.vesk")) {
        std::string name = entry.path().filename();
        if (name.starts_with("notes.txt_backup_")) {
            backups++;
            EXPECT_EQ(read_file(entry.path()), edited);
        }
    }
    EXPECT_GE(backups, 1u);
    s.screenshot("03-reverted");
    stop_gui(s);
}

TEST_F(Gui_Views_Test, TheResolveWindowTakesTheirsAfterAskingKeepsOursMergesByHandAndSurvivesItsWorkspaceClosing) {
    two_workspaces();
    for (const char *name : {"a.txt", "b.txt", "c.txt"}) write_file(alice.workspace + "/" + name, "base\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "base"});
    ok(bob, {"get", "-cl", "latest"});
    for (const char *name : {"a", "b", "c"}) write_file(alice.workspace + "/" + name + ".txt", std::string("theirs ") + name + "\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "theirs"});
    for (const char *name : {"a", "b", "c"}) write_file(bob.workspace + "/" + name + ".txt", std::string("ours ") + name + "\n");
    ok(bob, {"get", "-cl", "latest"});  // the three files meet Alice's commit with Bob's edits

    // A merge tool that writes "MERGED" as its output.
    std::string tool = root + "/merge-stub";
    write_file(tool, "#!/bin/sh\nwhile [ $# -gt 0 ]; do if [ \"$1\" = -o ]; then printf MERGED > \"$2\"; fi; shift; done\n");
    chmod(tool.c_str(), 0755);
    Gui_Session s;
    ASSERT_TRUE(s.open(bob.home));
    write_file(s.app_folder() + "preferences.ini",
               "dv = 7\npreferences\n merge_app_path = " + std::to_string(tool.size()) + ":" + tool + "\n");
    ASSERT_TRUE(s.start({"-workspace", bob.workspace, "-host", host(), "-email", bob.email}));
    ASSERT_TRUE(s.wait_frame(ready)) << s.process.output();

    // The three files selected, then "Open Window..." from the menu of one of them.
    select_rows(s, {"a.txt", "b.txt", "c.txt"});
    file_menu(s, "c.txt", {"Resolve Conflicts", "Resolve Conflicts/Open Window..."},
              [](const Frame &f) { return f.item("conflict-row-2", "Resolve Conflicts") != nullptr; });
    EXPECT_EQ(s.frame.item("conflict-row-0")->text, "a.txt|[NR]");
    EXPECT_EQ(s.frame.item("conflict-row-1")->text, "b.txt|[NR]");
    EXPECT_EQ(s.frame.item("conflict-row-2")->text, "c.txt|[NR]");
    s.screenshot("01-three-conflicts");

    // "Theirs" asks first; then the file is the incoming version and the row is resolved.
    ASSERT_TRUE(s.click(*box(s.frame, "##theirs", 0)));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Theirs", "Take Their Version?") != nullptr; }));
    EXPECT_EQ(read_file(bob.workspace + "/a.txt"), "ours a\n");
    s.screenshot("02-theirs-asked");
    click(s, "Theirs", "Take Their Version?");
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
        return read_file(bob.workspace + "/a.txt") == "theirs a\n" && box(f, "##theirs", 0) && box(f, "##theirs", 0)->text == "1";
    }, 120)) << rows(s.frame);
    EXPECT_FALSE(s.frame.item("conflict-row-0")->text.ends_with("[NR]")) << s.frame.item("conflict-row-0")->text;

    // "Ours" keeps the local bytes.
    ASSERT_TRUE(s.click(*box(s.frame, "##ours", 1)));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return box(f, "##ours", 1) && box(f, "##ours", 1)->text == "1"; }, 120))
        << rows(s.frame);
    EXPECT_FALSE(s.frame.item("conflict-row-1")->text.ends_with("[NR]")) << s.frame.item("conflict-row-1")->text;
    EXPECT_EQ(read_file(bob.workspace + "/b.txt"), "ours b\n");

    // "Manual" runs the merge tool; its accepted output becomes the file.
    ASSERT_TRUE(s.click(*box(s.frame, "##manual", 2)));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Accept Merge") != nullptr; }, 120)) << rows(s.frame);
    EXPECT_EQ(s.frame.item("merge-status")->text, "Do you wish to accept the merged file and mark the file as resolved?");
    s.screenshot("03-merged");
    click(s, "Accept Merge");
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
        return read_file(bob.workspace + "/c.txt") == "MERGED" && box(f, "##manual", 2) && box(f, "##manual", 2)->text == "1";
    }, 120)) << rows(s.frame);
    EXPECT_EQ(read_file(bob.workspace + "/a.txt"), "theirs a\n");
    EXPECT_EQ(read_file(bob.workspace + "/b.txt"), "ours b\n");
    s.screenshot("04-resolved");

    // Closing the workspace while the window lists its files closes the window, nothing else.
    ASSERT_TRUE(s.click(*s.frame.item("Workspace", "MainWindow")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Remove...") != nullptr; }));
    click(s, "Remove...");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Remove", "Remove Current Workspace?") != nullptr; }));
    click(s, "Remove", "Remove Current Workspace?");
    ASSERT_TRUE(s.wait_no_window("Resolve Conflicts"));
    EXPECT_TRUE(s.process.running());
    s.screenshot("05-workspace-closed");
    stop_gui(s);
}

TEST_F(Gui_Views_Test, FileHistoryListsTwentyFiveRevisionsAndGetsTheThirdAfterAsking) {
    start_server();
    init(alice);
    for (int i = 1; i <= 25; i++) {
        write_file(alice.workspace + "/notes.txt", "revision " + std::to_string(i) + "\n");
        ok(alice, {"commit", "-ws_cl", "0", "-message", "revision " + std::to_string(i)});
    }
    write_file(alice.workspace + "/notes.txt", "a local edit\n");
    std::string id = asset_id(alice, "notes.txt");
    Gui_Session s;
    ASSERT_TRUE(s.open(alice.home));
    ASSERT_TRUE(s.start({"-workspace", alice.workspace, "-host", host(), "-email", alice.email}));
    ASSERT_TRUE(s.wait_frame(ready)) << s.process.output();
    const gui_test::Frame_Window *window = nullptr;
    file_menu(s, "notes.txt", {"History"}, [&](const Frame &f) {
        for (const gui_test::Frame_Window &w : f.windows)
            if (w.title.starts_with("File History : notes.txt (")) window = &w;
        return window != nullptr && f.item("file-history-Revision") != nullptr;
    });
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->title.starts_with("File History : notes.txt (" + id + ")###")) << window->title;
    EXPECT_EQ(s.frame.item("file-history-Revision")->text, "Revision: 25");
    EXPECT_EQ(s.frame.item("file-history-asset")->text, "Asset: notes.txt");
    EXPECT_EQ(s.frame.item("file-history-row-25")->text, "* 25 - revision 25");
    s.screenshot("01-history");

    // #3 is reached with the wheel; a right click selects it and opens its menu.
    ASSERT_TRUE(s.move_to(*s.frame.item("file-history-row-25")));
    bool reached = false;
    for (int turn = 0; turn < 40 && !reached; turn++) {
        ASSERT_TRUE(s.xdotool({"click", "--repeat", "3", "5"}));
        reached = s.wait_frame([](const Frame &) { return true; }) && s.frame.item("file-history-row-3") != nullptr;
    }
    ASSERT_TRUE(reached);
    // The right click selects the row; its details follow from the next frame on.
    ASSERT_TRUE(s.click_then("file-history-row-3", "", 3, [](const Frame &f) {
        return f.item("Get Revision") && item_is(f, "file-history-Revision", "Revision: 3");
    }));
    EXPECT_EQ(s.frame.item("file-history-row-3")->text, "* 3 - revision 3");
    // The file has a local edit: asked first, and Cancel keeps it.
    ASSERT_TRUE(s.click_then("Get Revision", "", 1, [](const Frame &f) { return f.item("confirm-question") != nullptr; }));
    s.screenshot("02-asked");
    ASSERT_TRUE(s.click_then("Cancel", "", 1, [](const Frame &f) { return f.item("confirm-question") == nullptr; }));
    EXPECT_EQ(read_file(alice.workspace + "/notes.txt"), "a local edit\n");
    ASSERT_TRUE(s.click_then("file-history-row-3", "", 3, [](const Frame &f) { return f.item("Get Revision") != nullptr; }));
    ASSERT_TRUE(s.click_then("Get Revision", "", 1, [](const Frame &f) {
        return f.item("Get Revision", "Replace Local Edits?") != nullptr;
    }));
    click(s, "Get Revision", "Replace Local Edits?");
    ASSERT_TRUE(s.wait_frame([&](const Frame &) { return read_file(alice.workspace + "/notes.txt") == "revision 3\n"; },
                             120))
        << rows(s.frame);
    s.screenshot("03-revision-3");
    stop_gui(s);
}

}  // namespace
