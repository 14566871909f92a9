// The one confirmation question of the windowed client, drawn with ImGui's null back end through
// the quit question the main window asks: the question shown as text, Escape and Cancel give the
// safe answer, only the confirming button confirms.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <memory>
#include <vector>

#include "Gui_Null_Frame.h"
#include "Test_App.h"

namespace {

struct Gui_Null_Confirm : ::testing::Test {
    std::unique_ptr<gui_null::Null_Frame> g;
    void SetUp() override {
        g = std::make_unique<gui_null::Null_Frame>(vesk_test::test_app(), std::vector<Vesk_Client *>{});
        g->frame();
    }
    void ask_to_quit() {
        g->main_window->frame.shell.quit = true;
        g->frames(2);
    }
};

}  // namespace

TEST_F(Gui_Null_Confirm, EscapeAndCancelKeepTheProgramAndOnlyQuitQuits) {
    ask_to_quit();
    ASSERT_NE(g->window("Quit Vesk?"), nullptr);
    EXPECT_EQ(g->text("confirm-question"), "Are you sure you want to quit Vesk?");
    g->key(GLFW_KEY_ESCAPE);
    g->frame();
    EXPECT_EQ(g->window("Quit Vesk?"), nullptr);
    EXPECT_FALSE(g->quit);

    ask_to_quit();
    ASSERT_TRUE(g->click("Cancel", "Quit Vesk?"));
    g->frame();
    EXPECT_EQ(g->window("Quit Vesk?"), nullptr);
    EXPECT_FALSE(g->quit);

    ask_to_quit();
    ASSERT_TRUE(g->click("Quit", "Quit Vesk?"));
    EXPECT_TRUE(g->quit);
}
