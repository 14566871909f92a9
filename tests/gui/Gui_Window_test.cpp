// User stories of the windowed client, each run on the real `vesk gui` under a private X server with
// real input: the first start, the quit confirmation and the settings written on quit; settings
// that put the window off screen; the zoom; an OpenGL that is too old; the start on a workspace made
// by the command line against a real server; the icon glyphs.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "Cli_Server_Helpers.h"
#include "Gui_Session.h"
#include "Test_Files.h"

namespace fs = std::filesystem;
using gui_test::Frame;
using gui_test::Gui_Session;
using gui_test::Image;
using vesk_test::read_file;
using vesk_test::write_file;

namespace {

// The colour of a window's background in the GUI's style (0.15 grey) and of the dark frames of the
// fields (0.20 grey), as 8-bit values.
constexpr uint8_t WINDOW_BG = 38;
constexpr uint8_t FRAME_BG = 51;

const char *const PANELS_IN_ORDER =
    " panels\n"
    "  log_open = 1\n"
    "  files_open = 1\n"
    "  changes_open = 1\n"
    "  history_open = 1\n"
    "  history_cl_open = 1\n"
    "  stats_open = 1\n"
    "  preferences_open = 0\n"
    "  style_editor_open = 0\n"
    "  ignore_open = 0\n"
    "  diff_open = 0\n"
    "  admin_log_open = 0\n"
    "  tags_open = 0\n"
    "  server_config_open = 0\n"
    "  server_integrity_check_open = 0\n";

// The rectangle of an item on the screen.
gui_test::Rect on_screen(const Frame &f, const gui_test::Rect &r) {
    return {f.os_window.x + r.x, f.os_window.y + r.y, r.w, r.h};
}

// Ends the GUI with SIGTERM: it must end in order (status 0) and print no failure report.
void stop_gui(Gui_Session &s) {
    std::string problem;
    EXPECT_TRUE(s.process.stop(SIGTERM, 60, problem)) << problem << "\n" << s.process.output();
}

}  // namespace

TEST(Gui_Window, FirstStartShowsTheCreateWorkspaceScreenAndQuitsOnlyAfterConfirming) {
    vesk_test::Scratch_Folder scratch;
    Gui_Session s;
    ASSERT_TRUE(s.open(scratch / "home"));
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return f.item("Create New Workspace", "##create-workspace") && f.item("log-line-0");
    })) << s.process.output();
    ASSERT_NE(s.frame.window("##create-workspace"), nullptr);
    ASSERT_NE(s.frame.window("Log"), nullptr);
    EXPECT_NE(s.find_window("Vesk"), 0ul);
    EXPECT_EQ(s.frame.os_window.w, 1200);
    EXPECT_EQ(s.frame.os_window.h, 720);
    // The GUI's own log shows its first line; the folder field and a disabled browse button.
    const gui_test::Frame_Item *first_line = s.frame.item("log-line-0", "Log");
    ASSERT_NE(first_line, nullptr);
    EXPECT_TRUE(first_line->text.starts_with("[INFO] Vesk Version: 0.12.1 (")) << first_line->text;
    // The form behind "Create New Workspace": a disabled folder picker, and nothing to create yet.
    ASSERT_TRUE(s.click(*s.frame.item("Create New Workspace", "##create-workspace")));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("...", "##create-workspace") != nullptr; }));
    const gui_test::Frame_Item *browse = s.frame.item("...", "##create-workspace");
    ASSERT_NE(browse, nullptr);
    EXPECT_FALSE(browse->enabled);
    const gui_test::Frame_Item *create_button = s.frame.item("Create", "##create-workspace");
    ASSERT_NE(create_button, nullptr);
    EXPECT_FALSE(create_button->enabled);  // nothing typed yet

    std::string shot = s.screenshot("01-first-start");
    ASSERT_FALSE(shot.empty());
    first_line = s.frame.item("log-line-0", "Log");  // the frame the screenshot shows
    ASSERT_NE(first_line, nullptr);
    Image image;
    ASSERT_TRUE(image.load(shot));
    gui_test::Rect create = on_screen(s.frame, s.frame.window("##create-workspace")->rect);
    EXPECT_TRUE(image.has_color(create, WINDOW_BG, WINDOW_BG, WINDOW_BG));
    EXPECT_TRUE(image.has_color(on_screen(s.frame, s.frame.item("##workspace-path")->rect), FRAME_BG, FRAME_BG, FRAME_BG));
    EXPECT_GT(image.distinct_colors(on_screen(s.frame, first_line->rect)), 2u);  // text drawn, not a plain box

    // The window's close button asks first; Cancel keeps the program running.
    ASSERT_TRUE(s.request_close());
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Cancel", "Quit Vesk?") != nullptr; }))
        << s.process.output();
    EXPECT_TRUE(s.process.running());
    ASSERT_NE(s.frame.item("confirm-question", "Quit Vesk?"), nullptr);
    EXPECT_EQ(s.frame.item("confirm-question", "Quit Vesk?")->text, "Are you sure you want to quit Vesk?");
    s.screenshot("02-quit-asked");
    ASSERT_NE(s.frame.item("Cancel", "Quit Vesk?"), nullptr);
    ASSERT_TRUE(s.click(*s.frame.item("Cancel", "Quit Vesk?")));
    ASSERT_TRUE(s.wait_no_window("Quit Vesk?"));
    EXPECT_TRUE(s.process.running());
    EXPECT_FALSE(vesk_test::file_exists(s.app_folder() + "vesk_gui.ini"));  // a first launch writes nothing yet

    // Asked again, Quit ends the program after writing the settings.
    ASSERT_TRUE(s.request_close());
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Quit", "Quit Vesk?") != nullptr; }));
    ASSERT_NE(s.frame.item("Quit", "Quit Vesk?"), nullptr);
    ASSERT_TRUE(s.click(*s.frame.item("Quit", "Quit Vesk?")));
    EXPECT_EQ(s.process.wait(60), 0) << s.process.output();
    EXPECT_NO_FAILURE_REPORT(s.process.output());
    std::string settings = read_file(s.app_folder() + "vesk_gui.ini");
    EXPECT_TRUE(settings.starts_with("dv = 7\ngui\n current_client_index = -1\n current_connection_index = -1\n"))
        << settings;
    EXPECT_NE(settings.find(PANELS_IN_ORDER), std::string::npos) << settings;
    EXPECT_NE(settings.find("  x = 50\n  y = 50\n  w = 1200\n  h = 720\n  is_fullscreen = 0\n"), std::string::npos);
}

TEST(Gui_Window, AWindowSavedOffScreenComesBackClampedAndTheFileIsRewrittenBeforeAnyInput) {
    vesk_test::Scratch_Folder scratch;
    Gui_Session s;
    ASSERT_TRUE(s.open(scratch / "home"));
    std::string saved = std::string("dv = 7\ngui\n window_properties\n  x = -20\n  y = 30\n  w = 640\n  h = 480\n") +
                        "  is_fullscreen = 0\n" + PANELS_IN_ORDER;
    write_file(s.app_folder() + "vesk_gui.ini", saved);
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.wait_window("##create-workspace")) << s.process.output();
    // No input was given: the file was rewritten by the start-up itself.
    std::string settings = read_file(s.app_folder() + "vesk_gui.ini");
    EXPECT_NE(settings.find("  x = 0\n  y = 30\n  w = 800\n  h = 600\n"), std::string::npos) << settings;
    EXPECT_EQ(s.frame.os_window.x, 0);
    EXPECT_EQ(s.frame.os_window.y, 30);
    EXPECT_EQ(s.frame.os_window.w, 800);
    EXPECT_EQ(s.frame.os_window.h, 600);
    s.screenshot("01-clamped-window");
    stop_gui(s);
}

TEST(Gui_Window, ADamagedSettingsFileIsMovedAsideAndTheDefaultsUsed) {
    vesk_test::Scratch_Folder scratch;
    Gui_Session s;
    ASSERT_TRUE(s.open(scratch / "home"));
    write_file(s.app_folder() + "vesk_gui.ini", "dv = 7\ngui\n window_properties\n  w = wide\n");
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.wait_window("##create-workspace")) << s.process.output();
    EXPECT_EQ(read_file(s.app_folder() + "vesk_gui.ini.bad"), "dv = 7\ngui\n window_properties\n  w = wide\n");
    EXPECT_EQ(s.frame.os_window.w, 1200);
    stop_gui(s);
    // Stopped in order, it saved its settings whole.
    EXPECT_TRUE(read_file(s.app_folder() + "vesk_gui.ini").starts_with("dv = 7\ngui\n"));
}

TEST(Gui_Window, CtrlAndTheWheelZoomAndTheScaleIsKept) {
    vesk_test::Scratch_Folder scratch;
    Gui_Session s;
    ASSERT_TRUE(s.open(scratch / "home"));
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Log", "Log") != nullptr; })) << s.process.output();
    EXPECT_EQ(s.frame.font_scale, 1);
    ASSERT_NE(s.frame.item("log-line-0", "Log"), nullptr);
    double line_height_at_1 = s.frame.item("log-line-0", "Log")->rect.h;
    ASSERT_TRUE(s.move_to(*s.frame.item("Log", "Log")));
    // Ctrl stays down until a frame has seen it, as a hand holds it: pressed, turned and released
    // in one burst, all of it can reach the GUI between two frames, and no frame sees Ctrl held.
    ASSERT_TRUE(s.xdotool({"keydown", "ctrl"}));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.input.ctrl; }));
    // Two notches up: 1 (the display's scale) + 2 x 0.04.
    ASSERT_TRUE(s.xdotool({"click", "4", "click", "4"}));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return std::abs(f.font_scale - 1.08) < 1e-4; }))
        << s.frame.font_scale;
    std::string preferences = read_file(s.app_folder() + "preferences.ini");
    size_t at = preferences.find(" font_scale = ");
    ASSERT_NE(at, std::string::npos) << preferences;
    EXPECT_NEAR(std::stod(preferences.substr(at + 14)), 1.08, 1e-4) << preferences;
    s.screenshot("01-zoomed");
    ASSERT_TRUE(s.xdotool({"keyup", "ctrl"}));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return !f.input.ctrl; }));

    // The wheel without Ctrl does not zoom; Ctrl held again, one notch down.
    ASSERT_TRUE(s.xdotool({"click", "5"}));
    ASSERT_TRUE(s.settle());
    EXPECT_NEAR(s.frame.font_scale, 1.08, 1e-4);
    ASSERT_TRUE(s.xdotool({"keydown", "ctrl"}));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.input.ctrl; }));
    ASSERT_TRUE(s.xdotool({"click", "5"}));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return std::abs(f.font_scale - 1.04) < 1e-4; }))
        << s.frame.font_scale;
    ASSERT_TRUE(s.xdotool({"keyup", "ctrl"}));

    // The bigger scale is drawn: the log's first line is taller than at 1.
    const gui_test::Frame_Item *line = s.frame.item("log-line-0", "Log");
    ASSERT_NE(line, nullptr);
    EXPECT_GT(line->rect.h, line_height_at_1);
    stop_gui(s);
    // Kept across a restart.
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Log", "Log") != nullptr; })) << s.process.output();
    EXPECT_NEAR(s.frame.font_scale, 1.04, 1e-4);
    stop_gui(s);
}

TEST(Gui_Window, AnOpenGlBelowWhatTheGuiNeedsEndsWithTheReason) {
    vesk_test::Scratch_Folder scratch;
    Gui_Session s;
    ASSERT_TRUE(s.open(scratch / "home"));
    // Mesa's software renderer made to offer OpenGL 3.3 only.
    s.extra_env = {"MESA_GL_VERSION_OVERRIDE=3.3"};
    ASSERT_TRUE(s.start());
    EXPECT_EQ(s.process.wait(60), 1);
    std::string out = s.process.output();
    EXPECT_TRUE(out.ends_with("Unsupported version of OpenGL detected 3.3. App requires 4.1+ OpenGL.\n")) << out;
    EXPECT_EQ(out.find("Couldn't create window"), std::string::npos) << out;
    EXPECT_EQ(out.find("Failed to create window"), std::string::npos) << out;
    EXPECT_NO_FAILURE_REPORT(out);
    // No window was ever shown.
    EXPECT_EQ(s.find_window("Vesk"), 0ul);
    EXPECT_EQ(s.frame.number, -1);
    EXPECT_FALSE(vesk_test::file_exists(s.frame_path));
}

TEST(Gui_Window, TheStyleEditorShowsEveryIconGlyph) {
    vesk_test::Scratch_Folder scratch;
    Gui_Session s;
    ASSERT_TRUE(s.open(scratch / "home"));
    std::string panels = PANELS_IN_ORDER;
    panels.replace(panels.find("style_editor_open = 0"), 21, "style_editor_open = 1");
    // Where the user left the editor last time, in the layout text the settings keep.
    std::string layout = "[Window][Style Editor]\nPos=60,30\nSize=420,600\nCollapsed=0\n\n";
    write_file(s.app_folder() + "vesk_gui.ini",
               "dv = 7\ngui\n" + panels + " imgui = " + std::to_string(layout.size()) + ":" + layout + "\n");
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("icon-row") && f.window("Style Editor"); }))
        << s.process.output();
    // The icons close the editor, below its first screen: turned down one notch at a time until
    // the row is whole inside the editor.
    auto row_in_view = [](const Frame &f) {
        const gui_test::Frame_Item *r = f.item("icon-row");
        const gui_test::Frame_Window *editor = f.window("Style Editor");
        if (!r || !editor) return false;
        double top = editor->rect.y + 2 * r->rect.h;  // below the title bar
        double bottom = std::min(editor->rect.y + editor->rect.h, f.os_window.h);
        return r->rect.y >= top && r->rect.y + r->rect.h <= bottom;
    };
    const gui_test::Frame_Window *editor = s.frame.window("Style Editor");
    ASSERT_NE(editor, nullptr);
    int x = (int)(s.frame.os_window.x + editor->rect.x + editor->rect.w / 2);
    int y = (int)(s.frame.os_window.y + editor->rect.y + 100);
    ASSERT_TRUE(s.xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}));
    ASSERT_TRUE(s.settle());
    for (int notch = 0; notch < 60 && !row_in_view(s.frame); notch++) {
        double before = s.frame.item("icon-row")->rect.y;
        ASSERT_TRUE(s.xdotool({"click", "5"}));
        ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return f.item("icon-row") && f.item("icon-row")->rect.y < before; }))
            << "the wheel did not scroll the editor at notch " << notch;
    }
    ASSERT_TRUE(row_in_view(s.frame));
    const gui_test::Frame_Item *row = s.frame.item("icon-row");
    EXPECT_EQ(row->text.size(), 13u * 3u);
    EXPECT_EQ(s.frame.item("icon-0")->text, "Folder: \xee\x80\x87");
    std::string shot = s.screenshot("01-icon-glyphs");
    row = s.frame.item("icon-row");  // the frame the screenshot shows
    ASSERT_NE(row, nullptr);
    Image image;
    ASSERT_TRUE(image.load(shot));
    // Each of the 13 cells of the row holds a drawing: more than the background in it.
    gui_test::Rect r = on_screen(s.frame, row->rect);
    double cell = r.w / 13;
    for (int i = 0; i < 13; i++) {
        SCOPED_TRACE(i);
        EXPECT_GT(image.distinct_colors({r.x + i * cell, r.y, cell, r.h}), 2u);
    }
    stop_gui(s);
}

// =================================================================================================
// With a server
// =================================================================================================

namespace {

class Gui_Server_Test : public cli_test::Cli_Server_Fixture {};

}  // namespace

TEST_F(Gui_Server_Test, StartsOnAWorkspaceOfTheCommandLineAsTheCurrentOneAndConnects) {
    start_server();
    init(alice);  // the login is saved by this command-line run
    // Another workspace listed before it.
    std::string other = root + "/alice-other";
    fs::create_directories(other);
    vesk_test::Cli_Run_Result r = run(alice, {"init", "-email", alice.email, "-host", host()}, {}, other);
    ASSERT_EQ(r.status, 0) << r.out;
    write_file(alice.home + "/Vesk-Vcs/workspaces.db", "dv = 7\n" + other + "/\n" + alice.workspace + "/\n");

    Gui_Session s;
    ASSERT_TRUE(s.open(alice.home));
    ASSERT_TRUE(s.start({"-workspace", alice.workspace, "-host", host(), "-email", alice.email}));
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
        const gui_test::Frame_Item *state = f.item("connection-state");
        return state && state->text == "3";  // AUTHENTICATED
    })) << s.process.output();
    EXPECT_EQ(s.frame.item("current-workspace")->text, alice.workspace + "/");
    std::string cfg = read_file(alice.workspace + "/.vesk/workspace.cfg");
    EXPECT_NE(cfg.find("127.0.0.1"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find(port), std::string::npos) << cfg;
    s.screenshot("01-connected");
    stop_gui(s);
    std::string settings = read_file(alice.home + "/Vesk-Vcs/vesk_gui.ini");
    EXPECT_NE(settings.find("  host = 9:127.0.0.1\n"), std::string::npos) << settings;
}
