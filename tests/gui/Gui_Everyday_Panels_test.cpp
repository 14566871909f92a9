// User stories of the Changes, Files and History panels and of the shelve and commit window on the
// real `vesk gui` against a real server, driven with real input under a private X server: a
// workspace with thousands of changes in three changelists (headers, scrolling to the last file,
// a header click saved once, Ctrl+A over a header, the changelist menu on a right-button release,
// a deleted file hidden from the tree and a scroll-to request), a commit and a shelve from the
// window checked with the command line, and a history with a merged branch and a tag.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "Cli_Server_Helpers.h"
#include "Get_Test_Helpers.h"
#include "Gui_Session.h"
#include "Test_Files.h"
#include "Test_Time.h"
#include "workspace/Vesk_Workspace_Changelist.h"

using gui_test::Frame;
using gui_test::Frame_Item;
using gui_test::Frame_Window;
using gui_test::Gui_Session;
using gui_test::first_ws_cl_header;
using gui_test::shelve_window;
using vesk_test::read_file;
using vesk_test::write_file;

namespace {

bool starts_with(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

// The items with this id drawn in a window whose name starts with `window` (a child region's name
// starts with its parent's).
std::vector<Frame_Item> items_in(const Frame &f, const std::string &id, const std::string &window) {
    std::vector<Frame_Item> out;
    for (const Frame_Item &item : f.items)
        if (item.id == id && starts_with(item.window, window)) out.push_back(item);
    return out;
}

const Frame_Item *row_with(const Frame &f, const std::string &window, const std::string &text) {
    for (const Frame_Item &item : f.items)
        if (item.id == "ws-file" && starts_with(item.window, window) && item.text.find(text) != std::string::npos)
            return &item;
    return nullptr;
}

std::string text_of(const Frame &f, const std::string &id) {
    const Frame_Item *item = f.item(id);
    return item ? item->text : "<none>";
}

// The drawn title of the shelve or commit window named `window` (the window keeps the name it was
// made with, while its title bar follows the comment).
std::string shelve_title(const Frame &f, const std::string &window) {
    const Frame_Item *title = window.empty() ? nullptr : f.item("shelve-window-title", window);
    return title ? title->text : "<none>";
}

class Gui_Everyday_Panels_Test : public cli_test::Cli_Server_Fixture {
  protected:
    // Logged in, synced and reconciled: the rows stand still and a changelist saved now is whole.
    bool start_gui(Gui_Session &s, const cli_test::Cli_User &user) {
        if (!s.open(user.home)) return false;
        return restart_gui(s, user);
    }
    bool restart_gui(Gui_Session &s, const cli_test::Cli_User &user) {
        s.home = user.home;
        if (!s.start({"-workspace", user.workspace, "-host", host(), "-email", user.email})) return false;
        return s.wait_frame(gui_test::workspace_ready, 120);
    }

    void stop_gui(Gui_Session &s) {
        std::string problem;
        EXPECT_TRUE(s.process.stop(SIGTERM, 60, problem)) << problem << "\n" << s.process.output();
    }

    // A key (or chord such as "ctrl+a") held over two drawn frames, modifiers first down and last up.
    static void key(Gui_Session &s, const std::string &keys) {
        ASSERT_TRUE(s.press(keys)) << keys;
    }

    // Types the comment into the window's box; true once the box and the drawn title show it.
    bool type_comment(Gui_Session &s, const std::string &window, const std::string &mode, const std::string &comment) {
        if (!s.wait_frame([&](const Frame &f) { return f.item("##comment", window) != nullptr; })) return false;
        if (!s.click(*s.frame.item("##comment", window)) || !s.xdotool({"type", "--delay", "40", comment})) return false;
        return s.wait_frame([&](const Frame &f) {
            const Frame_Item *box = f.item("##comment", window);
            return box && box->text == comment && shelve_title(f, window) == mode + " Changelist " + comment;
        });
    }

    std::string ws_cl_db(const cli_test::Cli_User &user) { return user.workspace + "/.vesk/1/1/ws_changelists.db"; }

    // A running server and Alice's workspace with one committed file, "a.txt", edited since.
    vesk_test::Vesk_Process_Under_Test &server_and_one_edit() {
        vesk_test::Vesk_Process_Under_Test &server = start_server();
        init(alice);
        write_file(alice.workspace + "/a.txt", "a1\n");
        ok(alice, {"commit", "-ws_cl", "0", "-message", "base"});
        write_file(alice.workspace + "/a.txt", "a2\n");
        return server;
    }
};

}  // namespace

// =================================================================================================
// Changes and Files
// =================================================================================================

TEST_F(Gui_Everyday_Panels_Test, ThousandsOfChangesInThreeGroupsScrollToTheLastFileAndKeepTheirOpenState) {
    start_server();
    init(alice);
    write_file(alice.workspace + "/keep.txt", "keep\n");
    write_file(alice.workspace + "/gone.txt", "gone\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "base"});
    std::filesystem::remove(alice.workspace + "/gone.txt");
    for (int i = 0; i < 4990; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "many/%04d.txt", i);
        write_file(alice.workspace + "/" + name, std::to_string(i));
    }
    for (int i = 0; i < 5; i++) {
        write_file(alice.workspace + "/two/" + std::to_string(i) + ".txt", "two");
        write_file(alice.workspace + "/three/" + std::to_string(i) + ".txt", "three");
    }
    // The command line puts every change into the default changelist; the changelists are then
    // split as moving files between them in the GUI stores them.
    ok(alice, {"changes"});
    std::vector<Vesk_Workspace_Changelist_Save> saves;
    std::string branch_path = alice.workspace + "/.vesk/1/1/";
    ASSERT_TRUE(vesk_ws_cl_db_load(saves, branch_path));
    ASSERT_FALSE(saves.empty());
    // Every change in the first stored changelist; two more take the "two/" and "three/" files.
    for (size_t i = 1; i < saves.size(); i++)
        saves[0].file_paths.insert(saves[0].file_paths.end(), saves[i].file_paths.begin(), saves[i].file_paths.end());
    int64_t next_id = 0;
    for (const Vesk_Workspace_Changelist_Save &save : saves) next_id = std::max(next_id, save.id);
    saves.resize(1);
    const std::string first_id = std::to_string(saves[0].id);
    Vesk_Workspace_Changelist_Save two, three;
    two.id = ++next_id;
    two.comment = "Second group\nwith a second line";
    two.is_open = true;
    three.id = ++next_id;
    three.comment = "Third group";
    three.is_open = true;
    const std::string h1 = "ws-cl-" + first_id, h2 = "ws-cl-" + std::to_string(two.id), h3 = "ws-cl-" + std::to_string(three.id);
    std::vector<std::string> rest;
    for (const std::string &path : saves[0].file_paths) {
        if (starts_with(path, "two/")) two.file_paths.push_back(path);
        else if (starts_with(path, "three/")) three.file_paths.push_back(path);
        else rest.push_back(path);
    }
    ASSERT_EQ(two.file_paths.size(), 6u);  // the folder and its 5 files
    ASSERT_EQ(three.file_paths.size(), 6u);
    ASSERT_EQ(rest.size(), 4992u);  // "many/", its 4,990 files and the deleted one
    saves[0].file_paths = rest;
    saves[0].is_open = true;
    saves.push_back(two);
    saves.push_back(three);
    ASSERT_TRUE(vesk_ws_cl_db_save(saves, branch_path));

    Gui_Session s;
    ASSERT_TRUE(start_gui(s, alice)) << s.process.output();
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
        return starts_with(text_of(f, h1), "open|") && row_with(f, "Changes/", "many/0000.txt");
    }, 120)) << text_of(s.frame, h1);
    // The first group fills the region: the others are not drawn, and only the rows in view are.
    EXPECT_EQ(s.frame.item(h3), nullptr);
    size_t rows_drawn = items_in(s.frame, "ws-file", "Changes/").size();
    EXPECT_GT(rows_drawn, 3u);
    EXPECT_LT(rows_drawn, 200u);
    s.screenshot("01-changes-first-group");

    // Closing the first group shows every header, and stores the open state once.
    std::string db_before = read_file(ws_cl_db(alice));
    ASSERT_TRUE(s.click(*s.frame.item(h1)));
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
        return starts_with(text_of(f, h1), "closed|") && f.item(h2) && f.item(h3);
    }));
    EXPECT_EQ(text_of(s.frame, h2), "open|Second group");
    EXPECT_EQ(text_of(s.frame, h3), "open|Third group");
    ASSERT_TRUE(s.settle());
    std::string db_closed = read_file(ws_cl_db(alice));
    EXPECT_NE(db_closed, db_before);
    {
        std::vector<Vesk_Workspace_Changelist_Save> stored;
        ASSERT_TRUE(vesk_ws_cl_db_load(stored, branch_path));
        ASSERT_EQ(stored.size(), 3u);
        EXPECT_FALSE((bool)stored[0].is_open);
        EXPECT_TRUE((bool)stored[1].is_open);
        EXPECT_EQ(stored[0].file_paths.size(), 4992u);
    }
    ASSERT_TRUE(s.settle());
    EXPECT_EQ(read_file(ws_cl_db(alice)), db_closed);  // saved on the click only
    s.screenshot("02-changes-headers");

    // Ctrl+A over a header selects that changelist's entries (the new folder and its 5 files),
    // added to the selection.
    ASSERT_TRUE(s.move_to(*s.frame.item(h2)));
    key(s, "ctrl+a");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "selected-files") == "6"; }))
        << text_of(s.frame, "selected-files");
    ASSERT_TRUE(s.move_to(*s.frame.item(h3)));
    key(s, "ctrl+a");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "selected-files") == "12"; }))
        << text_of(s.frame, "selected-files");

    // Open again, then the scroll bar to its end: the last file of the last group is drawn.
    ASSERT_TRUE(s.click(*s.frame.item(h1)));
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return starts_with(text_of(f, h1), "open|"); }));
    ASSERT_NE(s.frame.item("changes-panel-files"), nullptr);
    const Frame_Item region = *s.frame.item("changes-panel-files");  // the frames read next replace this one
    ASSERT_TRUE(s.drag_scrollbar_to_end(region.rect));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return row_with(f, "Changes/", "three/4.txt") != nullptr; }));
    const Frame_Item *last = row_with(s.frame, "Changes/", "three/4.txt");
    EXPECT_LE(last->rect.y + last->rect.h, region.rect.y + region.rect.h + 1);
    EXPECT_EQ(s.frame.item(h1), nullptr);  // scrolled far below its header
    EXPECT_NE(row_with(s.frame, "Changes/", "many/4989.txt"), nullptr);
    s.screenshot("03-changes-scrolled-to-the-end");

    // A right-button release over a header drops the selection and asks for the changelist menu.
    ASSERT_TRUE(s.click(*s.frame.item(h3), 3));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "selected-files") == "0"; }));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Commit...") && f.item("Shelve..."); }, 15));
    s.screenshot("04-workspace-changelist-menu");
    key(s, "Escape");

    // Files: the deleted file is not listed; a path typed into the header brings its file into view.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return row_with(f, "Files/", "keep.txt") != nullptr; }));
    EXPECT_EQ(row_with(s.frame, "Files/", "gone.txt"), nullptr);
    const Frame_Item *path = s.frame.item("workspace-path");
    ASSERT_NE(path, nullptr);
    ASSERT_TRUE(s.click(*path));
    key(s, "ctrl+a");
    ASSERT_TRUE(s.xdotool({"type", "--delay", "20", alice.workspace + "/many/4321.txt"}));
    key(s, "Return");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return row_with(f, "Files/", "4321.txt") != nullptr; }));
    const Frame_Item *files = s.frame.item("files-panel-files");
    const Frame_Item *target = row_with(s.frame, "Files/", "4321.txt");
    ASSERT_NE(files, nullptr);
    EXPECT_GE(target->rect.y, files->rect.y);
    EXPECT_LE(target->rect.y + target->rect.h, files->rect.y + files->rect.h);
    EXPECT_GT(target->rect.x, files->rect.x + 20);  // indented under its folder
    EXPECT_EQ(row_with(s.frame, "Files/", "gone.txt"), nullptr);
    s.screenshot("05-files-scrolled-to-a-file");
    stop_gui(s);
}

// =================================================================================================
// Shelve and commit window
// =================================================================================================

TEST_F(Gui_Everyday_Panels_Test, CommitFromTheWindowSendsTheCommentAndExactlyTheChangelistsFiles) {
    start_server();
    init(alice);
    write_file(alice.workspace + "/a.txt", "a1\n");
    write_file(alice.workspace + "/b.txt", "b1\n");
    write_file(alice.workspace + "/untouched.txt", "u\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "base"});
    write_file(alice.workspace + "/a.txt", "a2\n");
    write_file(alice.workspace + "/b.txt", "b2\n");
    write_file(alice.workspace + "/c.txt", "c1\n");

    Gui_Session s;
    ASSERT_TRUE(start_gui(s, alice)) << s.process.output();
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return items_in(f, "ws-file", "Changes/").size() == 3; }));
    s.screenshot("01-three-changes");
    std::string window = s.choose_ws_cl_entry("Commit...");
    ASSERT_TRUE(starts_with(shelve_title(s.frame, window), "Commit Changelist")) << window;
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return items_in(f, "ws-file", window).size() == 3; }));
    ASSERT_TRUE(type_comment(s, window, "Commit", "Ship three files")) << shelve_title(s.frame, window);
    s.screenshot("02-commit-window");
    key(s, "ctrl+Return");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return shelve_window(f).empty(); }, 120)) << s.process.output();
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return items_in(f, "ws-file", "Changes/").empty(); }));
    s.screenshot("03-committed");
    stop_gui(s);  // the command line needs the workspace to itself

    std::string list_path = root + "/changelists.txt";
    ok(alice, {"cl-list", "-project", "1", "-output", list_path});
    std::string list = read_file(list_path);
    EXPECT_TRUE(std::regex_search(list, std::regex("(^|\n)2 \\[user:1\\] [^\n]* Ship three files\n"))) << list;
    std::string print = ok(alice, {"print", "-cl", "2"});
    EXPECT_TRUE(cli_test::has(print, "Ship three files")) << print;
    for (const char *name : {"a.txt", "b.txt", "c.txt"}) EXPECT_TRUE(cli_test::has(print, name)) << name << "\n" << print;
    EXPECT_FALSE(cli_test::has(print, "untouched.txt")) << print;
}

TEST_F(Gui_Everyday_Panels_Test, WithTheServerStoppedTheCommitButtonSaysWhyAndNothingIsCommitted) {
    vesk_test::Vesk_Process_Under_Test &server = server_and_one_edit();

    Gui_Session s;
    ASSERT_TRUE(start_gui(s, alice)) << s.process.output();
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return items_in(f, "ws-file", "Changes/").size() == 1; }));
    std::string window = s.choose_ws_cl_entry("Commit...");
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(type_comment(s, window, "Commit", "Never sent"));
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
        const Frame_Item *button = f.item("Commit", shelve_window(f));
        return button && button->enabled;
    }));

    stop(server);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        const Frame_Item *button = f.item("Commit", shelve_window(f));
        return button && !button->enabled && button->text == "Not connected to the Server";
    }));
    ASSERT_TRUE(s.move_to(*s.frame.item("Commit", shelve_window(s.frame))));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "##tooltip") == "Not connected to the Server"; }));
    s.screenshot("01-not-connected");
    ASSERT_TRUE(s.click(*s.frame.item("##comment", shelve_window(s.frame))));
    key(s, "ctrl+Return");
    ASSERT_TRUE(s.settle());
    EXPECT_FALSE(shelve_window(s.frame).empty());  // nothing was sent: the window waits
    EXPECT_EQ(items_in(s.frame, "ws-file", "Changes/").size(), 1u);
    stop_gui(s);
}

TEST_F(Gui_Everyday_Panels_Test, ShelvingFromTheWindowStoresTheShelfAndAnotherUserUnshelvesTheSameBytes) {
    two_workspaces();
    write_file(alice.workspace + "/a.txt", "a1\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "base"});
    ok(bob, {"get", "-cl", "1"});
    std::string bytes = cli_test::noise(100000, 7);
    write_file(alice.workspace + "/a.txt", bytes);

    Gui_Session s;
    ASSERT_TRUE(start_gui(s, alice)) << s.process.output();
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return items_in(f, "ws-file", "Changes/").size() == 1; }));
    std::string window = s.choose_ws_cl_entry("Shelve...");
    ASSERT_TRUE(starts_with(shelve_title(s.frame, window), "Shelve Changelist")) << window;
    ASSERT_TRUE(type_comment(s, window, "Shelve", "Work in progress"));
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
        const Frame_Item *button = f.item("Shelve", window);
        return button && button->enabled;
    }));
    s.screenshot("01-shelve-window");
    ASSERT_TRUE(s.click(*s.frame.item("Shelve", window)));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return shelve_window(f).empty(); }, 120)) << s.process.output();
    // The group now carries its shelf's id; the file stays edited in Alice's workspace.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        const Frame_Item *header = first_ws_cl_header(f);
        return header && header->text.find("[cl:2#1] Work in progress") != std::string::npos;
    }));
    EXPECT_EQ(items_in(s.frame, "ws-file", "Changes/").size(), 1u);
    s.screenshot("02-shelved");
    stop_gui(s);
    EXPECT_EQ(read_file(alice.workspace + "/a.txt"), bytes);
    std::string print = ok(alice, {"print", "-cl", "2:1"});
    EXPECT_TRUE(cli_test::has(print, "Work in progress")) << print;
    EXPECT_TRUE(cli_test::has(print, "a.txt")) << print;

    // Bob opens the shelf in his own client and unshelves it: his file gets Alice's bytes.
    ASSERT_TRUE(restart_gui(s, bob)) << s.process.output();
    ASSERT_TRUE(s.go_to_changelist("2"));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        const Frame_Item *unshelve = f.item("Unshelve");
        return unshelve && unshelve->enabled;
    }, 120)) << s.process.output();
    s.screenshot("03-bob-changelist-window");
    ASSERT_TRUE(s.click(*s.frame.item("Unshelve")));
    EXPECT_TRUE(vesk_test::wait_until([&] { return read_file(bob.workspace + "/a.txt") == bytes; }, 120))
        << s.process.output();
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return items_in(f, "ws-file", "Changes/").size() == 1; }));
    s.screenshot("04-bob-unshelved");
    stop_gui(s);
}

TEST_F(Gui_Everyday_Panels_Test, TwoWorkspacesWithEqualChangelistIdsOpenTwoWindows) {
    start_server();
    init(alice);
    cli_test::Cli_User second = alice;
    second.workspace = root + "/alice-ws2";
    std::filesystem::create_directories(second.workspace);
    ASSERT_EQ(run(second, {"init", "-email", alice.email, "-host", host()}).status, 0);
    write_file(alice.workspace + "/a.txt", "a1\n");
    write_file(alice.workspace + "/b.txt", "b1\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "base"});
    ok(second, {"get", "-cl", "1"});
    // Each workspace edits a file of its own.
    write_file(alice.workspace + "/a.txt", "a2\n");
    write_file(second.workspace + "/b.txt", "b2\n");

    // The GUI knows both folders: the second from an earlier run.
    Gui_Session s;
    ASSERT_TRUE(start_gui(s, second)) << s.process.output();
    stop_gui(s);
    ASSERT_TRUE(restart_gui(s, alice)) << s.process.output();
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return items_in(f, "ws-file", "Changes/").size() == 1; }));
    std::string first = s.choose_ws_cl_entry("Shelve...");
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(type_comment(s, first, "Shelve", "First workspace"));
    // Below the Changes header, which the next menu is opened from.
    ASSERT_NE(first_ws_cl_header(s.frame), nullptr);
    const gui_test::Rect header = first_ws_cl_header(s.frame)->rect;
    ASSERT_TRUE(s.drag_window(first, header.x, header.y + header.h + 10));

    // The other workspace becomes current, and its changelist of the same id gets a commit window
    // of its own.
    ASSERT_TRUE(s.click(*s.frame.item("File", "MainWindow")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Switch Workspace") != nullptr; }));
    ASSERT_TRUE(s.move_to(*s.frame.item("Switch Workspace")));
    std::string other_path = second.workspace + "/";
    auto other_entry = [&](const Frame &f) -> const Frame_Item * {
        for (const Frame_Item &item : f.items)
            if (starts_with(item.id, "workspace-") && item.text == other_path) return &item;
        return nullptr;
    };
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return other_entry(f) != nullptr; }));
    ASSERT_TRUE(s.click(*other_entry(s.frame)));
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return text_of(f, "current-workspace") == other_path; }));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return gui_test::workspace_ready(f) && items_in(f, "ws-file", "Changes/").size() == 1 &&
               row_with(f, "Changes/", "b.txt");
    }, 120));
    std::string second_window = s.choose_ws_cl_entry("Commit...");
    ASSERT_FALSE(second_window.empty());
    ASSERT_NE(second_window, first);
    ASSERT_TRUE(type_comment(s, second_window, "Commit", "Second workspace"));
    // Both windows are named after one changelist id (the part after the session's).
    EXPECT_EQ(first.substr(first.rfind('-')), second_window.substr(second_window.rfind('-')));
    s.screenshot("01-two-windows");
    // The first workspace's window stays a shelve window of its own file.
    EXPECT_EQ(shelve_title(s.frame, first), "Shelve Changelist First workspace");
    EXPECT_EQ(shelve_title(s.frame, second_window), "Commit Changelist Second workspace");
    ASSERT_EQ(items_in(s.frame, "ws-file", first).size(), 1u);
    ASSERT_EQ(items_in(s.frame, "ws-file", second_window).size(), 1u);
    EXPECT_NE(items_in(s.frame, "ws-file", first)[0].text.find("a.txt"), std::string::npos);
    EXPECT_NE(items_in(s.frame, "ws-file", second_window)[0].text.find("b.txt"), std::string::npos);
    stop_gui(s);
}

// =================================================================================================
// History
// =================================================================================================

TEST_F(Gui_Everyday_Panels_Test, HistoryRowsShowTheirBranchColourScrollToTheFirstChangelistAndSelectOnClick) {
    // 40 commits: 1-10 on dev, a branch "feature" made at 10 with commits, merged back into dev by
    // changelist 20, then dev on to 40.
    {
        commit_test::Server_Folder f(folder);
        get_test::History h(f);
        uint32_t feature_head = 0;
        for (uint32_t i = 1; i <= 40; i++) {
            bool on_feature = i > 10 && i < 20 && i % 2 == 1;
            if (i == 11) f.add_branch("feature", 10);
            if (on_feature) {
                feature_head = h.commit({{"feature.txt", "f" + std::to_string(i)}}, 2);
            } else if (i == 20) {
                std::vector<vesk_test::Repo_File> files = h.changes({{"dev.txt", "merge"}});
                files[0].merges = {{feature_head, Vesk_Merge_Type::FULL}};
                ASSERT_TRUE(vesk_project_save_asset_path_db(f.project()));
                ASSERT_EQ(f.committed(1, 1, files), 20u);
            } else {
                h.commit({{"dev.txt", "d" + std::to_string(i)}}, 1);
            }
        }
        ASSERT_EQ(f.project()->cl_db.head_cl_id, 40u);
        ASSERT_EQ(vesk_project_get_branch(f.project(), 2)->info.merged_to_cl_id, 20u);
    }
    start_server();
    cli_test::Cli_User admin = {"admin@example.com", "admin-secret", root + "/admin-home", root + "/admin-ws"};
    std::filesystem::create_directories(admin.home);
    std::filesystem::create_directories(admin.workspace);
    init(admin);
    ok(admin, {"switch-branch", "-project", "game", "-branch", "dev"});
    ok(admin, {"tag-add", "-name", "release-1", "-cl", "38"});

    // A tall window, so that the History panel shows several whole rows (two at the default
    // size): the first run writes the settings, the second starts from them.
    Gui_Session s;
    s.screen_height = 1600;
    ASSERT_TRUE(start_gui(s, admin)) << s.process.output();
    stop_gui(s);
    std::string settings_path = s.app_folder() + "vesk_gui.ini", settings = read_file(settings_path);
    size_t size_at = settings.find("  w = 1200\n  h = 720\n");
    ASSERT_NE(size_at, std::string::npos) << settings;
    settings.replace(size_at, 21, "  w = 1200\n  h = 1500\n");
    write_file(settings_path, settings);
    ASSERT_TRUE(restart_gui(s, admin)) << s.process.output();
    ASSERT_GE(s.frame.os_window.h, 1400);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("history-row-40") && f.item("history-box-40"); }))
        << s.process.output();
    ASSERT_TRUE(s.settle());
    // dev and feature in their default colours (stored as 0xAABBGGRR).
    auto rgb = [](uint32_t c) { return std::array<uint8_t, 3>{(uint8_t)c, (uint8_t)(c >> 8), (uint8_t)(c >> 16)}; };
    const auto dev = rgb(vesk_branch_get_default_color(1)), feature = rgb(vesk_branch_get_default_color(2));
    ASSERT_NE(s.frame.window("History"), nullptr);
    const gui_test::Rect history = s.frame.window("History")->rect;  // a fixed panel area
    // Boxes wholly inside the panel, above its horizontal scroll bar.
    auto in_view = [&](const Frame_Item &item) {
        return item.rect.y >= history.y + 20 && item.rect.y + item.rect.h <= history.y + history.h - 20;
    };
    // Every box in view has its branch's colour: a strip inside it, left of its text.
    auto check_boxes = [&](const std::string &shot_path, int &feature_boxes) {
        gui_test::Image image;
        ASSERT_TRUE(image.load(shot_path));
        int boxes = 0;
        for (const Frame_Item &item : s.frame.items) {
            if (!starts_with(item.id, "history-box-") || !in_view(item)) continue;
            uint32_t id = (uint32_t)std::stoul(item.id.substr(12));
            bool is_feature = id > 10 && id < 20 && id % 2 == 1;
            const auto &want = is_feature ? feature : dev;
            gui_test::Rect strip = {s.frame.os_window.x + item.rect.x + 1, s.frame.os_window.y + item.rect.y + 2, 4,
                                    item.rect.h - 4};
            EXPECT_TRUE(image.has_color(strip, want[0], want[1], want[2], 8)) << item.id;
            boxes++;
            if (is_feature) feature_boxes++;
        }
        EXPECT_GE(boxes, 2);
    };
    int feature_boxes = 0;
    check_boxes(s.screenshot("01-history-top"), feature_boxes);
    EXPECT_EQ(feature_boxes, 0);

    // The wheel down to the branch's rows.
    auto feature_in_view = [&](const Frame &f) {
        for (const Frame_Item &item : f.items)
            if (starts_with(item.id, "history-box-") && in_view(item)) {
                uint32_t id = (uint32_t)std::stoul(item.id.substr(12));
                if (id > 10 && id < 20 && id % 2 == 1) return true;
            }
        return false;
    };
    gui_test::Frame_Item panel;
    panel.rect = history;
    panel.rect.y += 20;
    panel.rect.h -= 40;
    ASSERT_TRUE(s.xdotool({"mousemove", "--sync", std::to_string((int)(s.frame.os_window.x + panel.rect.x + panel.rect.w / 2)),
                           std::to_string((int)(s.frame.os_window.y + panel.rect.y + panel.rect.h / 2))}));
    for (int notch = 0; notch < 200 && !feature_in_view(s.frame); notch++) {
        ASSERT_TRUE(s.xdotool({"click", "5"}));
        ASSERT_TRUE(s.settle());
    }
    ASSERT_TRUE(feature_in_view(s.frame));
    check_boxes(s.screenshot("02-history-feature-rows"), feature_boxes);
    EXPECT_GE(feature_boxes, 1);

    // To the end: changelist 1 is drawn; a click selects its row.
    ASSERT_TRUE(s.drag_scrollbar_to_end(panel.rect));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("history-row-1") != nullptr; }));
    s.screenshot("03-history-end");
    ASSERT_TRUE(s.click(*s.frame.item("history-row-1")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return starts_with(text_of(f, "history-row-1"), "selected|"); }));
    s.screenshot("04-history-selected");
    stop_gui(s);
}

// A server that freezes mid-commit (SIGSTOP: its sockets stay open, nothing is answered) is given
// up after the time limit, as the command line does: the status line says the server does not
// answer and counts down to the next attempt, the log names the wait, no "Bug trap" text appears
// (the 12 s limit, longer on a loaded machine, outlasts the 10 s stall watchdog), the commit window says the server did not
// answer, and once the server runs again the window
// logs in again and the commit has failed with a sentence, its file still in Changes.
TEST_F(Gui_Everyday_Panels_Test, AServerFrozenMidCommitIsGivenUpWithASentenceAndTheWindowReconnects) {
    vesk_test::Vesk_Process_Under_Test &server = server_and_one_edit();

    Gui_Session s;
    ASSERT_TRUE(s.open(alice.home));
    ASSERT_TRUE(s.start({"-workspace", alice.workspace, "-host", host(), "-email", alice.email,
                         "-test_server_time_limit", std::to_string(vesk_test::scaled_whole_seconds(12))}));
    ASSERT_TRUE(s.wait_frame(gui_test::workspace_ready, 120)) << s.process.output();
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return items_in(f, "ws-file", "Changes/").size() == 1; }));
    std::string window = s.choose_ws_cl_entry("Commit...");
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(type_comment(s, window, "Commit", "Frozen server"));

    bool bug_trap = false;
    auto saw_bug_trap = [&](const Frame &f) {
        for (const Frame_Item &item : f.items)
            if (item.text.find("Bug trap") != std::string::npos) bug_trap = true;
    };
    kill(server.pid, SIGSTOP);
    key(s, "ctrl+Return");
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
        saw_bug_trap(f);
        return starts_with(text_of(f, "status-reconnect"), "The server does not answer. Reconnecting in ");
    }, 60)) << text_of(s.frame, "status-reconnect");
    s.screenshot("01-server-does-not-answer");
    EXPECT_FALSE(bug_trap);
    bool named = false;
    for (const Frame_Item &item : s.frame.items)
        if (item.text.find("No answer from the server") != std::string::npos) named = true;
    EXPECT_TRUE(named) << "the log names the wait";
    // The commit window, where the user is looking, says it too.
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
        const Frame_Item *refused = f.item("refused", window);
        return refused && starts_with(refused->text, "No answer from the server ");
    }, 60)) << text_of(s.frame, "refused");
    // In view, not under the buttons past the window's bottom edge.
    const Frame_Window *commit_window = s.frame.window(window);
    ASSERT_NE(commit_window, nullptr);
    const Frame_Item *refused = s.frame.item("refused", window);
    EXPECT_LE(refused->rect.y + refused->rect.h, commit_window->rect.y + commit_window->rect.h);
    s.screenshot("02-the-commit-window-says-so");

    kill(server.pid, SIGCONT);
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
        saw_bug_trap(f);
        const Frame_Item *state = f.item("connection-state");
        return state && state->text == "3" && text_of(f, "status-reconnect") == "<none>";
    }, 120)) << text_of(s.frame, "connection-state");
    EXPECT_FALSE(bug_trap);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return items_in(f, "ws-file", "Changes/").size() == 1; }));
    s.screenshot("03-reconnected");
    stop_gui(s);
    EXPECT_EQ(read_file(alice.workspace + "/a.txt"), "a2\n");
    std::string list_path = root + "/changelists.txt";
    ok(alice, {"cl-list", "-project", "1", "-output", list_path});
    std::string list = read_file(list_path);
    EXPECT_FALSE(cli_test::has(list, "Frozen server")) << list;
}
