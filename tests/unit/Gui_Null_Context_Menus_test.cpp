// The workspace menu of the Files panel and the tag menu of the Tags panel, drawn with ImGui's null
// back end over the fixture's session and workspace (Gui_Null_Workspace.h) and driven by the
// mouse: what each offers, when it is enabled, and what a choice starts. The file explorer is a
// stub that records the arguments it was started with.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Gui_Null_Workspace.h"
#include "Test_Files.h"
#include "Test_Process.h"

namespace {

using Gui_Null_Context_Menus = gui_null::Gui_Null_Workspace;

// The arguments the stub wrote (one a line) once it has written them; empty after 10 s (of a quiet
// machine).
std::vector<std::string> recorded_arguments(const std::string &record) {
    vesk_test::wait_until([&] { return std::filesystem::exists(record); }, 10, 10);
    std::vector<std::string> args;
    std::string bytes = vesk_test::read_file(record);
    for (size_t start = 0, end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1)
        args.push_back(bytes.substr(start, end - start));
    return args;
}

}  // namespace

TEST_F(Gui_Null_Context_Menus, TheWorkspaceMenuOpensTheRootInTheExplorerAndTheTagMenuOnlyTheWorkspaceProjectsChangelists) {
    vesk_test::Scratch_Folder tools;
    std::string explorer = tools / "nautilus";
    std::string record = tools / "args.txt";
    vesk_test::write_file(explorer, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + ".tmp'\nmv '" + record + ".tmp' '" + record + "'\n");
    ASSERT_EQ(chmod(explorer.c_str(), 0755), 0);
    Vesk_App_Preferences &preferences = vesk_test::test_app()->preferences;
    Vesk_App_Preferences kept = preferences;
    preferences.file_explorer_path = explorer;
    preferences.file_explorer_args = "";

    // ---- The workspace menu ----
    // A right click on a file opens the file's menu, not the workspace's.
    ASSERT_TRUE(open_menu(g->item_with_text("ws-file", "b.txt", "Files")));
    EXPECT_NE(g->item("Revert..."), nullptr) << g->describe();
    EXPECT_EQ(g->item("Open Workspace In"), nullptr);
    ASSERT_TRUE(dismiss());
    // Below the last file, near none of them.
    const Vesk_Gui_Test_Item *list = g->item("files-panel-files", "Files");
    ASSERT_NE(list, nullptr);
    Vesk_Gui_Test_Item empty = *list;
    empty.y = list->y + list->h - 12;
    empty.h = 4;
    ASSERT_TRUE(open_menu(&empty));
    const Vesk_Gui_Test_Item *entry = g->item("Open Workspace In");
    ASSERT_NE(entry, nullptr) << g->describe();
    EXPECT_EQ(entry->text, "Open Workspace In nautilus");
    EXPECT_TRUE(entry->enabled);
    EXPECT_EQ(g->item("Revert..."), nullptr);
    ASSERT_TRUE(g->click(entry));
    EXPECT_EQ(recorded_arguments(record), (std::vector<std::string>{ws().path}));
    EXPECT_TRUE(ws().path.ends_with('/'));
    g->frame();
    EXPECT_EQ(g->item("Open Workspace In"), nullptr) << "the menu stayed open";
    EXPECT_TRUE(s.queued_types().empty());
    preferences = kept;

    // ---- The tag menu ----
    // The Tags panel's project is chosen: its view state outlives the GUI record.
    s.add_tag(s->project_db.projects[0], "v1.0", 2);
    s.add_project("tools", {"main"}, 3, {1, 2, 3});
    g->gui.panels.tags_open = true;
    g->frames(3);
    ASSERT_TRUE(g->click("##project-cb", "Tags"));
    g->frame();
    ASSERT_TRUE(g->click("project-item-1"));
    g->frames(2);
    // The tag's row right-pressed: the one entry of its menu.
    auto tag_menu_entry = [&]() -> const Vesk_Gui_Test_Item * {
        if (!open_menu(g->item_with_text("tag-row-0", "v1.0", "Tags"))) return nullptr;
        return g->item("Open Changelist In New Window");
    };
    entry = tag_menu_entry();
    ASSERT_NE(entry, nullptr) << g->describe();
    EXPECT_TRUE(entry->enabled);
    ASSERT_TRUE(g->click(entry));
    g->frames(2);
    EXPECT_EQ(g->item("Open Changelist In New Window"), nullptr) << "the menu stayed open";
    EXPECT_EQ(g->text("cl-id", "Changelist 2"), "2") << g->describe();
    ASSERT_TRUE(g->click("Close", "Changelist 2"));
    g->frame();
    ASSERT_EQ(g->window("Changelist 2"), nullptr);

    // A changelist window shows the workspace's project: with the workspace on another project,
    // the tag would show the changelist of the same number there, so its entry is disabled and
    // says why.
    s.move_workspace(2, 1);
    g->frames(2);
    entry = tag_menu_entry();
    ASSERT_NE(entry, nullptr) << g->describe();
    EXPECT_FALSE(entry->enabled);
    ASSERT_TRUE(g->hover(entry));
    g->frames(40);  // the tooltip's delay
    EXPECT_EQ(g->text("##tooltip"),
              "Changelist windows show the changelists of this workspace's project (tools); this tag is of project "
              "game.");
    ASSERT_TRUE(g->click("Open Changelist In New Window"));
    g->frames(2);
    EXPECT_EQ(g->window("Changelist 2"), nullptr) << "tools' changelist 2 shown for a tag of game";
    s.move_workspace(1, 1);
    EXPECT_TRUE(s.queued_types().empty());
}
