// User stories of the GUI's verbs on files, each on the real `vesk gui` under a private X server
// with real input: the preferences window's edits landing in "preferences.ini" (numbers clamped,
// open-with entries kept in order); the file context menu and its checklist windows (delete with a
// row unchecked inside a checked folder and a link inside it, revert, lock twice into one window);
// the file menu's "Commit..." on one of two names that differ only in letter case, and the commit
// window closing once its commit is done although its changelist stays;
// the history's "Switch To" asking before it reverts local edits; a manual merge end to end with a
// stub merge tool (its exit code shown, discard, accept, cancel while it runs, a file name with
// blanks and "$(...)" handed over as one argument).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "Cli_Server_Helpers.h"
#include "Gui_Session.h"
#include "Server_Locks_Helpers.h"
#include "Test_Client.h"
#include "Test_Files.h"
#include "client/Vesk_Client.h"
#include "gui/Vesk_Gui_Style.h"

namespace fs = std::filesystem;
using gui_test::Frame;
using gui_test::Frame_Item;
using gui_test::Gui_Session;
using vesk_test::read_file;
using vesk_test::write_file;

namespace {

const char *const THREE_OPEN_WITH =
    "dv = 7\n"
    "preferences\n"
    " merge_app_path = 0:\n"
    " merge_app_args = 0:\n"
    " diff_app_args = 0:\n"
    " file_explorer_path = 0:\n"
    " file_explorer_args = 0:\n"
    " open_with_entries = 3\n"
    "  name = 5:First\n"
    "  path = 10:/bin/first\n"
    "  args = 0:\n"
    "  extensions = 3:txt\n"
    " -\n"
    "  name = 6:Second\n"
    "  path = 11:/bin/second\n"
    "  args = 0:\n"
    "  extensions = 3:txt\n"
    " -\n"
    "  name = 5:Third\n"
    "  path = 10:/bin/third\n"
    "  args = 0:\n"
    "  extensions = 3:png\n"
    " -\n"
    " show_built_in_server_console = 0\n"
    " font_scale = 0\n"
    " optimize_rendering = 1\n"
    " conflict_window_show_paths = 0\n"
    " target_framerate = 0\n";

class Gui_Verbs_Test : public cli_test::Cli_Server_Fixture {
  protected:
    void stop_gui(Gui_Session &s) {
        std::string problem;
        EXPECT_TRUE(s.process.stop(SIGTERM, 60, problem)) << problem << "\n" << s.process.output();
    }
    void click(Gui_Session &s, const std::string &id) {
        const Frame_Item *item = s.frame.item(id);
        ASSERT_NE(item, nullptr) << id;
        ASSERT_TRUE(s.click(*item)) << id;
    }
    void type(Gui_Session &s, const std::string &text) { ASSERT_TRUE(s.xdotool({"type", "--delay", "40", text})); }
    // A key or chord, seen held and released by the GUI.
    void key(Gui_Session &s, const std::string &keys) {
        ASSERT_TRUE(s.press(keys)) << keys;
    }
    // Scrolls the item's window with the wheel until the item lies inside it: as many notches as
    // the distance needs (ImGui scrolls a notch by five lines, at most two thirds of the window).
    void scroll_into_view(Gui_Session &s, const std::string &id) {
        ASSERT_TRUE(s.settle());
        const Frame_Item *item = s.frame.item(id);
        ASSERT_NE(item, nullptr) << id;
        const gui_test::Frame_Window *window = s.frame.window(item->window);
        ASSERT_NE(window, nullptr) << item->window;
        auto inside = [id](const Frame &f) {
            const Frame_Item *i = f.item(id);
            const gui_test::Frame_Window *w = i ? f.window(i->window) : nullptr;
            return w && i->rect.y >= w->rect.y && i->rect.y + i->rect.h <= w->rect.y + w->rect.h - 4;
        };
        if (inside(s.frame)) return;
        double below = item->rect.y + item->rect.h - (window->rect.y + window->rect.h - 4);
        double step = std::floor(std::min(5 * 18 * std::max(1.0, s.frame.font_scale), 0.67 * window->rect.h));
        int notches = (int)std::ceil(below / step);
        Frame_Item middle;
        middle.id = "scroll-middle";
        middle.rect = {window->rect.x + window->rect.w / 2, window->rect.y + window->rect.h / 2, 0, 0};
        int x = (int)(s.frame.os_window.x + middle.rect.x), y = (int)(s.frame.os_window.y + middle.rect.y);
        ASSERT_TRUE(s.xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "--repeat",
                               std::to_string(notches), "5"}));
        ASSERT_TRUE(s.wait_frame(inside)) << id << " never came into view";
    }
    // Replaces a field's text: a click into it, all selected, the text typed, Enter.
    void enter_text(Gui_Session &s, const std::string &id, const std::string &text) {
        scroll_into_view(s, id);
        click(s, id);
        // The click is seen (the field active) before the keys meant for it, and the typed text
        // before Enter: a loaded GUI draws few frames.
        ASSERT_TRUE(s.settle());
        key(s, "ctrl+a");
        type(s, text);
        ASSERT_TRUE(s.settle());
        key(s, "Return");
    }
    // The value after "name = " in the preferences file, or "<none>".
    static std::string preference(const Gui_Session &s, const std::string &name) {
        std::string text = read_file(s.app_folder() + "preferences.ini");
        size_t at = text.find(" " + name + " = ");
        if (at == std::string::npos) return "<none>";
        at += name.size() + 4;
        return text.substr(at, text.find('\n', at) - at);
    }
    static bool preference_is(const Gui_Session &s, const std::string &name, const std::string &value) {
        return vesk_test::file_exists(s.app_folder() + "preferences.ini") && preference(s, name) == value;
    }
    // The first file row showing `path` (a relative path, or a name) before its marks.
    static const Frame_Item *row(const Frame &f, const std::string &path) {
        for (const Frame_Item &item : f.items) {
            if (item.id != "ws-file") continue;
            std::string shown = item.text.substr(0, item.text.find(' ', path.find(' ') == std::string::npos ? 0 : path.size()));
            if (shown == path) return &item;
        }
        return nullptr;
    }
    // A click on the row of `path` (rows share one id, so they are told apart by their text),
    // near the start of its text.
    void click_row(Gui_Session &s, const std::string &path, int button = 1) {
        ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return row(f, path) != nullptr; })) << path;
        const Frame_Item *item = row(s.frame, path);
        ASSERT_TRUE(s.click(*item, button, std::min(item->rect.w / 2, 40.0))) << path;
    }
    // A click with Ctrl held: the row joins the selection.
    void ctrl_click_row(Gui_Session &s, const std::string &path) {
        ASSERT_TRUE(s.xdotool({"keydown", "ctrl"}));
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.input.ctrl; }));
        click_row(s, path);
        ASSERT_TRUE(s.xdotool({"keyup", "ctrl"}));
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return !f.input.ctrl; }));
    }
    void start_gui(Gui_Session &s, const cli_test::Cli_User &user) {
        ASSERT_TRUE(s.open(user.home));
        ASSERT_TRUE(s.start({"-workspace", user.workspace, "-host", host(), "-email", user.email}));
        wait_ready(s);
    }
    // Logged in, synced and reconciled since: its rows stand still.
    void wait_ready(Gui_Session &s) { ASSERT_TRUE(s.wait_frame(gui_test::workspace_ready)) << s.process.output(); }
    // The file row showing `path` in the window whose name starts with `window` ("Changes/" for the
    // Changes panel); null when there is none.
    static const Frame_Item *row_in(const Frame &f, const std::string &window, const std::string &path) {
        for (const Frame_Item &item : f.items)
            if (item.id == "ws-file" && item.window.starts_with(window) && item.text.substr(0, item.text.find(' ')) == path)
                return &item;
        return nullptr;
    }
    static size_t ws_cl_headers(const Frame &f) {
        size_t count = 0;
        for (const Frame_Item &item : f.items) count += item.id.starts_with("ws-cl-") ? 1 : 0;
        return count;
    }
    // Right-clicks the file's row and waits for the file context menu.
    void file_menu(Gui_Session &s, const std::string &name) {
        click_row(s, name, 3);
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Delete...") || f.item("History"); }))
            << "the file menu of " << name << " did not open";
    }
    // Opens the file's menu and clicks its entry `id`.
    void file_menu_click(Gui_Session &s, const std::string &name, const std::string &id) {
        file_menu(s, name);
        click(s, id);
    }
    // Opens a submenu of the file's menu and waits for its entry `item`.
    void file_submenu(Gui_Session &s, const std::string &name, const std::string &menu, const std::string &item) {
        file_menu_click(s, name, menu);
        ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return f.item(item) != nullptr; })) << item << " did not show";
    }
    // "Resolve Conflicts" > "Manually..." from the file's menu, then the merge's state.
    void merge_manually(Gui_Session &s, const std::string &name) {
        file_submenu(s, name, "Resolve Conflicts", "Resolve Conflicts/Manually...");
        click(s, "Resolve Conflicts/Manually...");
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("merge-status") || f.item("Accept Merge"); }))
            << "the manual merge of " << name << " did not start";
    }
    // A stub merge tool: records its arguments one per line and its pid, then writes "MERGED" to
    // the file after "-o" and exits 2; with "<dir>/block" present it waits first until killed.
    std::string stub_merge_tool() {
        std::string dir = root + "/tool";
        fs::create_directories(dir);
        std::string path = dir + "/merge-stub";
        write_file(path,
                   "#!/bin/sh\n"
                   "dir=$(dirname \"$0\")\n"
                   "echo $$ > \"$dir/pid\"\n"
                   ": > \"$dir/args\"\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$dir/args\"; done\n"
                   "while [ -e \"$dir/block\" ]; do sleep 0.05; done\n"
                   "out=\n"
                   "while [ $# -gt 0 ]; do if [ \"$1\" = -o ]; then out=$2; fi; shift; done\n"
                   "printf MERGED > \"$out\"\n"
                   "exit 2\n");
        chmod(path.c_str(), 0755);
        return path;
    }
};

}  // namespace

// =================================================================================================
// Preferences
// =================================================================================================

TEST_F(Gui_Verbs_Test, PreferencesEditsLandInTheFileWithClampedNumbersAndOpenWithEntriesInOrder) {
    vesk_test::Scratch_Folder scratch;
    Gui_Session s;
    ASSERT_TRUE(s.open(scratch / "home"));
    write_file(s.app_folder() + "preferences.ini", THREE_OPEN_WITH);
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("File", "MainWindow") != nullptr; })) << s.process.output();
    click(s, "File");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Preferences") != nullptr; }));
    click(s, "Preferences");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("##font-scale-auto") && f.item("open-with-del-2"); }))
        << s.process.output();
    EXPECT_EQ(s.frame.item("##open-with-name")->text, "First");
    s.screenshot("01-preferences");

    // A text field is taken as typed.
    click(s, "##merge-app-path");
    type(s, "/opt/merge tool/run");
    ASSERT_TRUE(s.wait_frame([&](const Frame &) { return preference_is(s, "merge_app_path", "19:/opt/merge tool/run"); }))
        << preference(s, "merge_app_path");

    // Deleting the first of three entries keeps the other two in their order.
    click(s, "open-with-del-0");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return !f.item("open-with-del-2"); }));
    std::string text = read_file(s.app_folder() + "preferences.ini");
    EXPECT_NE(text.find(" open_with_entries = 2\n  name = 6:Second\n  path = 11:/bin/second\n  args = 0:\n  extensions = "
                        "3:txt\n -\n  name = 5:Third\n"),
              std::string::npos)
        << text;

    // The framerate: 10 is raised to 30, 5000 lowered to 999, and text that is no whole number
    // changes nothing.
    enter_text(s, "##target-framerate", "10");
    ASSERT_TRUE(s.wait_frame([&](const Frame &) { return preference_is(s, "target_framerate", "30"); }))
        << preference(s, "target_framerate");
    enter_text(s, "##target-framerate", "5000");
    ASSERT_TRUE(s.wait_frame([&](const Frame &) { return preference_is(s, "target_framerate", "999"); }))
        << preference(s, "target_framerate");
    enter_text(s, "##target-framerate", "12fps");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("##target-framerate")->text == "999"; }));
    EXPECT_EQ(preference(s, "target_framerate"), "999");
    s.screenshot("02-framerate");

    // The font scale: 0.3 is raised to 0.5, 7 lowered to 4.
    enter_text(s, "##font-scale-auto", "0.3");
    ASSERT_TRUE(s.wait_frame([&](const Frame &) { return preference_is(s, "font_scale", "0.5"); }))
        << preference(s, "font_scale");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return std::abs(f.font_scale - 0.5) < 1e-4; })) << s.frame.font_scale;
    s.screenshot("03-font-scale-half");
    enter_text(s, "##font-scale-auto", "7");
    ASSERT_TRUE(s.wait_frame([&](const Frame &) { return preference_is(s, "font_scale", "4"); }))
        << preference(s, "font_scale");
    s.screenshot("04-font-scale-four");
    stop_gui(s);
}

// =================================================================================================
// File actions
// =================================================================================================

TEST_F(Gui_Verbs_Test, DeleteFilesKeepsAnUncheckedChildAndRemovesALinkAsALink) {
    start_server();
    init(alice);
    write_file(alice.workspace + "/dir/a.txt", "a");
    write_file(alice.workspace + "/dir/sub/keep.txt", "keep");
    write_file(alice.workspace + "/dir/sub/gone.txt", "gone");
    write_file(root + "/outside/precious.txt", "precious");
    ASSERT_EQ(symlink((root + "/outside").c_str(), (alice.workspace + "/dir/link").c_str()), 0);

    Gui_Session s;
    start_gui(s, alice);
    // The new files are listed in the Changes panel: the folder, then the child to keep joins it.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return row(f, "dir/") && row(f, "dir/sub/keep.txt"); }))
        << s.process.output();
    click_row(s, "dir/");
    ctrl_click_row(s, "dir/sub/keep.txt");
    file_menu_click(s, "dir/", "Delete...");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return f.item("file-action-check-dir/") && f.item("file-action-check-dir/sub/keep.txt");
    }));
    EXPECT_EQ(s.frame.item("file-action-check-dir/sub/keep.txt")->text, "checked");
    click(s, "file-action-check-dir/sub/keep.txt");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        const Frame_Item *box = f.item("file-action-check-dir/sub/keep.txt");
        return box && box->text.empty() && f.item("file-action-all")->text == "some";
    }));
    s.screenshot("01-delete-window");
    click(s, "Delete");
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
        return !fs::exists(alice.workspace + "/dir/a.txt") && !f.item("file-action-all");
    }));
    EXPECT_EQ(read_file(alice.workspace + "/dir/sub/keep.txt"), "keep");
    EXPECT_FALSE(fs::exists(alice.workspace + "/dir/sub/gone.txt"));
    EXPECT_FALSE(fs::is_symlink(alice.workspace + "/dir/link"));
    EXPECT_EQ(read_file(root + "/outside/precious.txt"), "precious");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return !row(f, "dir/a.txt") && row(f, "dir/sub/keep.txt"); }));
    s.screenshot("02-deleted");
    stop_gui(s);
}

TEST_F(Gui_Verbs_Test, RevertOpensOnlyForChangesAndRestoresTheCommittedBytesAndLocksAppendToOneWindow) {
    two_workspaces();
    // Asset 1 is the ignore file the workspace was made with; one commit each gives 2 to 5.
    for (const char *name : {"one.txt", "two.txt", "three.txt", "edited.txt"}) {
        write_file(alice.workspace + "/" + name, name == std::string("edited.txt") ? "committed\n" : "text\n");
        ok(alice, {"commit", "-ws_cl", "0", "-message", name});
    }
    constexpr uint32_t ONE_TXT = 2, TWO_TXT = 3;
    write_file(alice.workspace + "/edited.txt", "local edit\n");

    Gui_Session s;
    start_gui(s, alice);
    file_menu_click(s, "edited.txt", "Revert...");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("file-action-check-edited.txt") != nullptr; }));
    s.screenshot("01-revert-window");
    click(s, "Revert");
    ASSERT_TRUE(s.wait_frame([&](const Frame &) { return read_file(alice.workspace + "/edited.txt") == "committed\n"; }));

    // "Lock Assets..." twice: the second selection is appended; a row unchecked before stays so.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return row(f, "one.txt") && row(f, "two.txt") && row(f, "three.txt"); }));
    click_row(s, "one.txt");
    ctrl_click_row(s, "two.txt");
    file_menu_click(s, "two.txt", "Lock...");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("file-action-check-two.txt") != nullptr; }));
    click(s, "file-action-check-one.txt");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("file-action-check-one.txt")->text.empty(); }));
    ASSERT_TRUE(s.move_window_right("Lock Assets..."));
    click_row(s, "three.txt");
    ctrl_click_row(s, "one.txt");
    file_menu_click(s, "three.txt", "Lock...");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("file-action-check-three.txt") != nullptr; }));
    EXPECT_TRUE(s.frame.item("file-action-check-one.txt")->text.empty());
    EXPECT_EQ(s.frame.item("file-action-check-two.txt")->text, "checked");
    EXPECT_EQ(s.frame.item("file-action-check-three.txt")->text, "checked");
    s.screenshot("02-lock-window");
    click(s, "Lock");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        const Frame_Item *two = row(f, "two.txt"), *three = row(f, "three.txt"), *one = row(f, "one.txt");
        return two && three && one && two->text.find(ICON_LOCK_OWNER) != std::string::npos &&
               three->text.find(ICON_LOCK_OWNER) != std::string::npos;
    }));
    EXPECT_EQ(row(s.frame, "one.txt")->text.find(ICON_LOCK_OWNER), std::string::npos);
    s.screenshot("03-locked");

    // The locked files sit in a changelist without changes: its "Revert..." opens no window.
    const Frame_Item *group = nullptr;
    for (const Frame_Item &item : s.frame.items)
        if (item.id.starts_with("ws-cl-")) group = &item;
    ASSERT_NE(group, nullptr);
    ASSERT_TRUE(s.click(*group, 3));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Set As Default") != nullptr; }));
    EXPECT_TRUE(s.frame.item("Revert...")->enabled);
    click(s, "Revert...");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Set As Default") == nullptr; }));
    ASSERT_TRUE(s.settle());
    EXPECT_EQ(s.frame.item("file-action-all"), nullptr);

    // Bob asking for the locks: two.txt's owner is asked, one.txt was never locked and is his.
    vesk_test::Test_Client b;
    ASSERT_TRUE(b.log_in(port, bob.email, vesk_client_hash_password(bob.password), 88)) << b.failure;
    server_locks_test::switch_branch(b, 1, 1);
    auto ask = [&](uint32_t asset_id) {
        Vesk_Command_Request r;
        r.type = Vesk_Command_Type::ASK_LOCK;
        r.data.ask_lock = {1, 1, asset_id};
        return b.call(r).data.ask_lock.result;
    };
    EXPECT_EQ(ask(TWO_TXT), Vesk_Ask_Lock_Response_Result::OWNER_NOTIFIED);
    EXPECT_EQ(ask(ONE_TXT), Vesk_Ask_Lock_Response_Result::OWNERSHIP_GRANTED);
    stop_gui(s);
}

TEST_F(Gui_Verbs_Test, CopyPutsTheFilesFactsOnTheClipboardAndIgnoreAddsTheEscapedRule) {
    start_server();
    init(alice);
    write_file(alice.workspace + "/odd*name.txt", "odd");
    write_file(alice.workspace + "/oddXname.txt", "plain");

    Gui_Session s;
    start_gui(s, alice);
    file_submenu(s, "odd*name.txt", "Copy", "Copy/Relative Path");
    EXPECT_FALSE(s.frame.item("Copy/Locks")->enabled);
    s.screenshot("01-file-menu");
    click(s, "Copy/Relative Path");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        const Frame_Item *clipboard = f.item("clipboard");
        return clipboard && clipboard->text == "odd*name.txt";
    }));
    file_submenu(s, "odd*name.txt", "Copy", "Copy/Full Path");
    click(s, "Copy/Full Path");
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
        const Frame_Item *clipboard = f.item("clipboard");
        return clipboard && clipboard->text == alice.workspace + "/odd*name.txt";
    }));

    // The rule made from the name is escaped: it ignores this file and not its look-alike.
    file_submenu(s, "odd*name.txt", "Ignore", "Ignore/0");
    EXPECT_EQ(s.frame.item("Ignore/0")->text, "odd\\*name.txt");
    s.screenshot("02-ignore-menu");
    click(s, "Ignore/0");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return !row(f, "odd*name.txt") && row(f, "oddXname.txt"); }));
    std::string ignore = read_file(alice.workspace + "/.vesk_ignore");
    EXPECT_NE(ignore.find("\nodd\\*name.txt"), std::string::npos) << ignore;
    s.screenshot("03-ignored");
    stop_gui(s);
}

// =================================================================================================
// The commit window
// =================================================================================================

// docs/design.txt is committed; docs/Design.txt is made beside it. "Commit..." on the new file's row
// opens a commit window of that file, whose commit is refused naming both spellings; closed, the
// window gives the file back to the changelist it came from, and the changelist made for the commit
// goes. Nothing is committed, the tracked file is untouched, and once the new file is deleted the
// Changes panel is empty.
TEST_F(Gui_Verbs_Test, CommitOnOneOfTwoNamesThatDifferInLetterCaseTakesThatRowAndSaysWhyItIsLeftOut) {
    start_server();
    init(alice);
    write_file(alice.workspace + "/docs/design.txt", "the design\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "design"});
    write_file(alice.workspace + "/docs/Design.txt", "a draft\n");

    Gui_Session s;
    start_gui(s, alice);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return row_in(f, "Changes/", "docs/Design.txt") && ws_cl_headers(f) == 1; }))
        << s.process.output();
    file_menu_click(s, "docs/Design.txt", "Commit...");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        std::string window = gui_test::shelve_window(f);
        return !window.empty() && row_in(f, window, "docs/Design.txt") && ws_cl_headers(f) == 2;
    })) << s.process.output();
    std::string window = gui_test::shelve_window(s.frame);
    EXPECT_EQ(row_in(s.frame, window, "docs/design.txt"), nullptr);
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
        const Frame_Item *commit = f.item("Commit", window);
        return commit && commit->enabled;
    }));
    ASSERT_TRUE(s.click(*s.frame.item("Commit", window)));
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return f.item("refused", window) != nullptr; })) << s.process.output();
    std::string refused = s.frame.item("refused", window)->text;
    EXPECT_TRUE(refused.starts_with("Cannot commit workspace changelist ")) << refused;
    EXPECT_TRUE(cli_test::has(refused, ": every changed file in it is left out (docs/Design.txt and docs/design.txt are names "
                                       "that differ only in letter case: rename or delete one of them), then commit again"))
        << refused;
    s.screenshot("01-left-out");

    ASSERT_TRUE(s.click(*s.frame.item("Close", window)));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return gui_test::shelve_window(f).empty() && ws_cl_headers(f) == 1 && row_in(f, "Changes/", "docs/Design.txt");
    })) << s.process.output();
    s.screenshot("02-given-back");
    fs::remove(alice.workspace + "/docs/Design.txt");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        for (const Frame_Item &item : f.items)
            if (item.id == "ws-file" && item.window.starts_with("Changes/")) return false;
        return true;
    })) << s.process.output();
    s.screenshot("03-nothing-left");
    stop_gui(s);
    EXPECT_EQ(read_file(alice.workspace + "/docs/design.txt"), "the design\n");
    std::string changes = ok(alice, {"changes"});
    EXPECT_TRUE(cli_test::has(changes, "No changes in workspace.")) << changes;
    std::string print = ok(alice, {"print", "-cl", "latest"});
    EXPECT_TRUE(cli_test::has(print, "docs/design.txt")) << print;
    EXPECT_FALSE(cli_test::has(print, "Design.txt")) << print;
}

// The default changelist holds a.txt, a second one b.txt: the default one stays when its commit is
// done, and the commit window closes all the same.
TEST_F(Gui_Verbs_Test, TheCommitWindowClosesOnceItsCommitIsDoneAlsoWhenItsChangelistStays) {
    start_server();
    init(alice);
    write_file(alice.workspace + "/a.txt", "a1\n");
    write_file(alice.workspace + "/b.txt", "b1\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "base"});
    write_file(alice.workspace + "/a.txt", "a2\n");
    write_file(alice.workspace + "/b.txt", "b2\n");

    Gui_Session s;
    start_gui(s, alice);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return row_in(f, "Changes/", "a.txt") && row_in(f, "Changes/", "b.txt"); }))
        << s.process.output();
    file_submenu(s, "b.txt", "Move To", "Move To/New Changelist");
    click(s, "Move To/New Changelist");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return ws_cl_headers(f) == 2; })) << s.process.output();
    std::string window = s.choose_ws_cl_entry("Commit...");
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
        const Frame_Item *commit = f.item("Commit", window);
        return row_in(f, window, "a.txt") && !row_in(f, window, "b.txt") && commit && commit->enabled;
    })) << s.process.output();
    s.screenshot("01-commit-window");
    ASSERT_TRUE(s.click(*s.frame.item("Commit", window)));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return gui_test::shelve_window(f).empty() && !row_in(f, "Changes/", "a.txt") && row_in(f, "Changes/", "b.txt");
    })) << s.process.output();
    s.screenshot("02-committed-and-closed");
    stop_gui(s);
    std::string print = ok(alice, {"print", "-cl", "2"});
    EXPECT_TRUE(cli_test::has(print, "a.txt")) << print;
    EXPECT_FALSE(cli_test::has(print, "b.txt")) << print;
}

// =================================================================================================
// History
// =================================================================================================

TEST_F(Gui_Verbs_Test, SwitchToAsksBeforeRevertingLocalEditsAndCancelKeepsEveryFile) {
    two_workspaces();
    write_file(alice.workspace + "/a.txt", "one\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "one"});
    ok(alice, {"branch-add", "-project", "1", "-name", "feature", "-cl", "1"});
    write_file(alice.workspace + "/a.txt", "local edit\n");

    Gui_Session s;
    start_gui(s, alice);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("history-row-1") != nullptr; }));
    // A switch made without asking would show in the file below.
    ASSERT_TRUE(s.click(*s.frame.item("history-row-1"), 3));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Open in New Window") != nullptr; }));
    click(s, "Switch To/2");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Switch To/2/Latest") != nullptr; }));
    click(s, "Switch To/2/Latest");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.window("Replace Local Changes?") != nullptr; }));
    EXPECT_EQ(read_file(alice.workspace + "/a.txt"), "local edit\n");
    EXPECT_NE(s.frame.item("confirm-question")->text.find("local change"), std::string::npos) << s.frame.item("confirm-question")->text;
    s.screenshot("01-asked");
    click(s, "Cancel");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.window("Replace Local Changes?") == nullptr; }));
    EXPECT_EQ(read_file(alice.workspace + "/a.txt"), "local edit\n");
    stop_gui(s);
}

// =================================================================================================
// Manual merge
// =================================================================================================

TEST_F(Gui_Verbs_Test, AManualMergeShowsTheToolsExitCodeAndDiscardAcceptAndCancelDoWhatTheySay) {
    two_workspaces();
    const std::string name = "my file $(touch pwned).txt";
    write_file(alice.workspace + "/" + name, "base\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "base"});
    ok(bob, {"get", "-cl", "latest"});
    write_file(alice.workspace + "/" + name, "theirs\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "theirs"});
    write_file(bob.workspace + "/" + name, "ours\n");
    ok(bob, {"get", "-cl", "latest"});  // a conflict: Bob's edit meets Alice's commit

    std::string tool = stub_merge_tool();
    std::string tool_dir = root + "/tool";
    Gui_Session s;
    ASSERT_TRUE(s.open(bob.home));
    write_file(s.app_folder() + "preferences.ini",
               "dv = 7\npreferences\n merge_app_path = " + std::to_string(tool.size()) + ":" + tool + "\n");
    ASSERT_TRUE(s.start({"-workspace", bob.workspace, "-host", host(), "-email", bob.email}));
    wait_ready(s);

    // Discard: the tool ran and exited 2; the file stays Bob's.
    merge_manually(s, name);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        const Frame_Item *status = f.item("merge-status");
        return status && status->text.find("(exit code: 2)") != std::string::npos;
    })) << s.process.output();
    s.screenshot("01-exit-code");
    // Each placeholder reached the tool as one argument, the odd name untouched by any shell.
    // "$base $remote $local -o $output": five arguments, the local copy's named after the file.
    std::string args = read_file(tool_dir + "/args");
    EXPECT_EQ(std::count(args.begin(), args.end(), '\n'), 5) << args;
    EXPECT_NE(args.find("my file $(touch pwned)"), std::string::npos) << args;
    EXPECT_FALSE(fs::exists(bob.workspace + "/pwned"));
    EXPECT_FALSE(fs::exists(tool_dir + "/pwned"));
    click(s, "Discard Merge");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("merge-status") == nullptr; }));
    EXPECT_EQ(read_file(bob.workspace + "/" + name), "ours\n");

    // Cancel while the tool runs: it is killed and the file is as it was.
    write_file(tool_dir + "/block", "");
    fs::remove(tool_dir + "/pid");
    merge_manually(s, name);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        const Frame_Item *status = f.item("merge-status");
        return status && status->text == "Waiting for merge app...";
    }));
    ASSERT_TRUE(vesk_test::wait_until([&] { return fs::exists(tool_dir + "/pid"); }, 60, 20));
    pid_t pid = (pid_t)std::stol(read_file(tool_dir + "/pid"));
    s.screenshot("02-waiting");
    click(s, "Cancel");
    ASSERT_TRUE(vesk_test::wait_until([&] { return kill(pid, 0) != 0; }, 60, 20));
    EXPECT_EQ(read_file(bob.workspace + "/" + name), "ours\n");
    fs::remove(tool_dir + "/block");

    // Accept: the tool's result becomes the file and the conflict is resolved.
    merge_manually(s, name);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Accept Merge") != nullptr; }));
    click(s, "Accept Merge");
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
        const Frame_Item *r = row(f, name);
        return r && r->text.find(ICON_RESOLVED) != std::string::npos;
    }));
    EXPECT_EQ(read_file(bob.workspace + "/" + name), "MERGED");
    s.screenshot("03-accepted");
    stop_gui(s);
}
