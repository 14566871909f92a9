// The Preferences window drawn with ImGui's null back end: a frame rate typed out of its range is
// kept within it, and the window says which rate is used instead of changing the number silently.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Gui_Null_Workspace.h"
#include "Test_App.h"
#include "Test_Files.h"
#include "app/Vesk_App.h"
#include "base/Vesk_Clock.h"

namespace {

struct Gui_Null_Preferences : gui_null::Gui_Null_Workspace {
    double tick_rate_before = vesk_tick_get_rate();
    void TearDown() override {
        vesk_test::test_app()->preferences.target_framerate = 0;
        vesk_set_tick_rate(tick_rate_before);
        Gui_Null_Workspace::TearDown();
    }
    void type_rate(const std::string &text) {
        ASSERT_TRUE(g->click("##target-framerate", "Preferences")) << g->describe();
        g->key(GLFW_KEY_A, true);
        g->key(GLFW_KEY_BACKSPACE);
        g->type(text);
        g->key(GLFW_KEY_ENTER);
        g->frames(2);
    }
};

}  // namespace

TEST_F(Gui_Null_Preferences, ARateTypedOutOfRangeIsKeptWithinItAndTheWindowSaysWhichIsUsed) {
    // The rate is the GUI's own only in GUI mode.
    vesk_test::Scoped_App app(Vesk_Mode::GUI);
    vesk_test::Scratch_Folder app_data;
    app.record.app_data_path = app_data.path;
    g.reset();
    g = std::make_unique<gui_null::Null_Frame>(vesk_test::test_app(), std::vector<Vesk_Client *>{s.get()});
    g->gui.panels.preferences_open = true;
    g->frames(2);
    Vesk_App_Preferences &p = vesk_test::test_app()->preferences;
    struct Case {
        const char *typed;
        int16_t kept;
        const char *note;  // empty: none
    };
    for (const Case &c : {Case{"10", 30, "10 Hz is outside 30 to 999 Hz: 30 Hz is used."}, Case{"75", 75, ""},
                          Case{"30", 30, ""}, Case{"", 0, ""}}) {
        SCOPED_TRACE(c.typed);
        type_rate(c.typed);
        EXPECT_EQ(p.target_framerate, c.kept);
        const Vesk_Gui_Test_Item *note = g->item("framerate-note", "Preferences");
        EXPECT_EQ(note ? note->text : "", c.note);
    }
    type_rate("10");
    EXPECT_EQ(g->text("##target-framerate", "Preferences"), "30");
    EXPECT_EQ(vesk_tick_get_rate(), 30);
    g.reset();  // before the app it draws goes
}
