// The panel areas, drawn with ImGui's null back end over the fixture's session and workspace
// (Gui_Null_Workspace.h): panels that share an area are one click on a tab apart and never cover
// each other, and every panel has its close button on screen, at the default size and at 1024x768.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <memory>
#include <string>
#include <vector>

#include "Gui_Null_Workspace.h"

namespace {

using Gui_Null_Layout = gui_null::Gui_Null_Workspace;

const char *const CHANGES_AREA[] = {"Changes",           "Diff (Experimental)",    "Admin Log",
                                    "Server Configuration", "Server Integrity Check", "Ignore Inspector"};
const char *const HISTORY_AREA[] = {"History", "Tags"};

void open_every_panel(Vesk_Gui &gui) {
    Vesk_Gui_Panel_Flags &p = gui.panels;
    for (Dv_Bool *flag : {&p.log_open, &p.files_open, &p.changes_open, &p.history_open, &p.history_cl_open,
                          &p.stats_open, &p.ignore_open, &p.diff_open, &p.admin_log_open, &p.tags_open,
                          &p.server_config_open, &p.server_integrity_check_open})
        *flag = true;
}

// The panels drawn in the last frame, by title, among those named.
std::vector<std::string> drawn(const gui_null::Null_Frame &g, std::initializer_list<const char *> titles) {
    std::vector<std::string> out;
    for (const char *title : titles)
        if (g.window(title)) out.emplace_back(title);
    return out;
}

// Each panel window drawn in the last frame has its close button in its title bar, inside the
// display; no two panels overlap.
void expect_panels_on_screen(const std::vector<std::string> &titles) {
    ImVec2 display = ImGui::GetIO().DisplaySize;
    std::vector<ImGuiWindow *> shown;
    for (const std::string &title : titles) {
        ImGuiWindow *w = ImGui::FindWindowByName(title.c_str());
        if (!w || !w->Active) continue;
        SCOPED_TRACE(title);
        EXPECT_TRUE(w->HasCloseButton);
        EXPECT_FALSE(w->Flags & ImGuiWindowFlags_NoTitleBar);
        EXPECT_GE(w->Pos.x, 0);
        EXPECT_GE(w->Pos.y, 0);
        EXPECT_LE(w->Pos.x + w->Size.x, display.x + 0.5f);
        EXPECT_LE(w->Pos.y + w->TitleBarHeight(), display.y + 0.5f);
        for (ImGuiWindow *other : shown) {
            ImRect a(w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y));
            ImRect b(other->Pos, ImVec2(other->Pos.x + other->Size.x, other->Pos.y + other->Size.y));
            a.Expand(-1);
            EXPECT_FALSE(a.Overlaps(b)) << title << " covers " << other->Name;
        }
        shown.push_back(w);
    }
}

}  // namespace

TEST_F(Gui_Null_Layout, TheDiffAndChangesShareTheirAreaAndEachIsOneClickOnATab) {
    // Alone in its area, a panel has no tab strip.
    EXPECT_EQ(g->item("changes-area-tab-Changes"), nullptr);
    g->gui.panels.diff_open = true;
    g->frames(2);
    // The diff just opened comes to the top; Changes waits under its tab.
    EXPECT_EQ(drawn(*g, {"Changes", "Diff (Experimental)"}), std::vector<std::string>{"Diff (Experimental)"})
        << g->describe();
    EXPECT_EQ(g->text("changes-area-tab-Diff (Experimental)"), "shown");
    ASSERT_TRUE(g->click("changes-area-tab-Changes"));
    g->frame();
    EXPECT_EQ(drawn(*g, {"Changes", "Diff (Experimental)"}), std::vector<std::string>{"Changes"});
    EXPECT_EQ(g->text("changes-area-tab-Changes"), "shown");
    // The Changes panel is whole again: its rows and headers take clicks.
    ASSERT_TRUE(g->click(g->item_with_text("ws-file", "b.txt", "Changes")));
    ASSERT_TRUE(g->click("changes-area-tab-Diff (Experimental)"));
    g->frame();
    EXPECT_EQ(drawn(*g, {"Changes", "Diff (Experimental)"}), std::vector<std::string>{"Diff (Experimental)"});
    // Closed, the diff gives the area back to Changes, without a strip.
    g->gui.panels.diff_open = false;
    g->frames(2);
    EXPECT_EQ(drawn(*g, {"Changes", "Diff (Experimental)"}), std::vector<std::string>{"Changes"});
    EXPECT_EQ(g->item("changes-area-tab-Changes"), nullptr);
}

TEST_F(Gui_Null_Layout, TagsShareTheHistoryAreaInsteadOfFloatingOverIt) {
    g->gui.panels.tags_open = true;
    g->frames(2);
    ImGuiWindow *tags = ImGui::FindWindowByName("Tags");
    ASSERT_NE(tags, nullptr);
    EXPECT_TRUE(tags->Active);
    EXPECT_EQ(g->window("History"), nullptr);
    ASSERT_TRUE(g->click("history-area-tab-History"));
    g->frame();
    EXPECT_NE(g->window("History"), nullptr);
    EXPECT_EQ(g->window("Tags"), nullptr);
    expect_panels_on_screen({"History", "Changelist Details", "Stats"});
}

TEST_F(Gui_Null_Layout, EveryPanelsCloseButtonIsOnScreenAtTheDefaultSizeAndAt1024x768) {
    struct Size {
        float w, h;
    };
    for (Size size : {Size{1200, 720}, Size{1024, 768}}) {
        SCOPED_TRACE(testing::Message() << size.w << "x" << size.h);
        g.reset();
        g = std::make_unique<gui_null::Null_Frame>(vesk_test::test_app(), std::vector<Vesk_Client *>{s.get()}, size.w,
                                                   size.h);
        open_every_panel(g->gui);
        g->frames(3);
        // Every tab of each shared area in turn, with the panels of the other areas.
        for (const auto &[area, titles] : {std::pair{"changes-area", std::vector<const char *>(std::begin(CHANGES_AREA),
                                                                                               std::end(CHANGES_AREA))},
                                          std::pair{"history-area", std::vector<const char *>(std::begin(HISTORY_AREA),
                                                                                               std::end(HISTORY_AREA))}}) {
            for (const char *title : titles) {
                SCOPED_TRACE(title);
                ASSERT_TRUE(g->click(vesk_tprint("%-tab-%", area, title))) << g->describe();
                g->frames(2);
                ASSERT_NE(g->window(title), nullptr) << g->describe();
                std::vector<std::string> all = {"Files", "Log", "Changelist Details", "Stats"};
                for (const char *t : CHANGES_AREA) all.emplace_back(t);
                for (const char *t : HISTORY_AREA) all.emplace_back(t);
                expect_panels_on_screen(all);
            }
        }
    }
}
