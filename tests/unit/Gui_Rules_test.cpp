// The windowed client's rules that need no window: the settings file "vesk_gui.ini" both ways
// (initial values, clamping with the immediate rewrite, a damaged file moved aside, a failed save),
// the port and server-text rules, the e-mail row rule, the metrics, the zoom step, the GL version
// check, the registry of in-GUI windows and the dialog, the tooltip rule over simulated frames, and
// when the window draws and rests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Test_Files.h"
#include "Test_Log.h"
#include "app/Vesk_App.h"
#include "base/Vesk_File_System.h"
#include "gui/Vesk_Gui.h"
#include "gui/Vesk_Gui_Main_Window.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "gui/Vesk_Gui_Windows.h"
#include "gui/Vesk_Platform_Window.h"

namespace {

using vesk_test::read_file;
using vesk_test::write_file;

// A GUI record on a private app data folder, without a window.
struct Gui_Settings_Test : ::testing::Test {
    // Declared before the app and the GUI record, so it is built first and destroyed last, after
    // everything that uses its path.
    vesk_test::Scratch_Folder scratch;
    Vesk_App app;
    Vesk_Gui gui;

    // Points the app at the scratch folder before any test loads or saves, so the user's real
    // settings file is not touched. The GUI record keeps a plain pointer to the app, which works
    // because both live in the fixture.
    void SetUp() override {
        app.app_data_path = scratch.path;
        app.mode = Vesk_Mode::GUI;
        gui.app = &app;
        vesk_gui_set_initial_values(&gui);
    }
    std::string path() const { return scratch / "vesk_gui.ini"; }
};

// The exact text a save of the initial values must produce, with one more blank of indent for each
// level. Tests compare whole files with it, so adding, renaming or reordering a setting means
// changing this text as well. Some tests also cut single lines out of copies of it, found by their
// full text.
const std::string INITIAL_FILE =
    "dv = 7\n"
    "gui\n"
    " current_client_index = 0\n"
    " current_connection_index = -1\n"
    " connection_defs = 0\n"
    " window_properties\n"
    "  x = 50\n"
    "  y = 50\n"
    "  w = 1200\n"
    "  h = 720\n"
    "  is_fullscreen = 0\n"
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
    "  server_integrity_check_open = 0\n"
    " imgui = 0:\n";

}  // namespace

// =================================================================================================
// Settings file
// =================================================================================================

TEST_F(Gui_Settings_Test, InitialValuesAreWrittenExactlyAndReadBack) {
    ASSERT_TRUE(vesk_gui_save_settings(&gui));
    EXPECT_EQ(read_file(path()), INITIAL_FILE);

    // A second record on the same app reads and writes the same file, so the round trip runs
    // through the disk and not through memory left in the first record.
    Vesk_Gui back;
    back.app = &app;
    vesk_gui_set_initial_values(&back);
    // The file says log_open = 1. If loading skipped the panels, this false would be saved as 0
    // and the last comparison would fail.
    back.panels.log_open = false;  // the file's values win over what the record held
    vesk_gui_load_settings(&back);
    EXPECT_FALSE(back.is_first_launch);
    ASSERT_TRUE(vesk_gui_save_settings(&back));
    EXPECT_EQ(read_file(path()), INITIAL_FILE);
}

TEST_F(Gui_Settings_Test, AMissingFileIsAFirstLaunchAndWritesNothing) {
    // SetUp has already filled in the initial values. Loading without a file must leave them in
    // place, raise the first-launch flag and not create the file.
    vesk_gui_load_settings(&gui);
    EXPECT_TRUE(gui.is_first_launch);
    EXPECT_FALSE(vesk_test::file_exists(path()));
    EXPECT_EQ(gui.window_properties.w, 1200);
}

TEST_F(Gui_Settings_Test, AWindowOffScreenOrTooSmallIsClampedAndTheFileRewrittenAtOnce) {
    std::string file = INITIAL_FILE;
    // The count 9 is the length of the line with its line break, so a replacement must match the
    // searched text exactly. If the line were missing, find would give npos and replace would
    // throw, so a changed template shows up at once.
    file.replace(file.find("  x = 50\n"), 9, "  x = -20\n");
    file.replace(file.find("  w = 1200\n"), 11, "  w = 640\n");
    file.replace(file.find("  h = 720\n"), 10, "  h = 480\n");
    write_file(path(), file);

    vesk_gui_load_settings(&gui);
    // A negative position becomes 0 and a size under 800 by 600 is raised to it: -20 gives 0, 640
    // gives 800, 480 gives 600. The y of 50 is in range and stays.
    EXPECT_EQ(gui.window_properties.x, 0);
    EXPECT_EQ(gui.window_properties.y, 50);
    EXPECT_EQ(gui.window_properties.w, 800);
    EXPECT_EQ(gui.window_properties.h, 600);
    // No save is called in this test, so the corrected numbers can be in the file just because
    // loading wrote them. The comparison also shows that the other lines came through unchanged.
    std::string expected = INITIAL_FILE;
    expected.replace(expected.find("  x = 50\n"), 9, "  x = 0\n");
    expected.replace(expected.find("  w = 1200\n"), 11, "  w = 800\n");
    expected.replace(expected.find("  h = 720\n"), 10, "  h = 600\n");
    EXPECT_EQ(read_file(path()), expected);
}

TEST_F(Gui_Settings_Test, ClampRuleTable) {
    struct Case {
        Vesk_Gui_Window_Properties in, out;
        bool changed;
    };
    // The first row stands exactly on the limits and must report no change. In the third, 799 is
    // raised while 601 and the fullscreen flag stay. The last shows that there is no upper limit:
    // x 3000 and w 4000 pass, and just the height of 599 is corrected.
    const Case cases[] = {
        {{0, 0, 800, 600, false}, {0, 0, 800, 600, false}, false},
        {{-1, 5, 800, 600, false}, {0, 5, 800, 600, false}, true},
        {{5, -1, 799, 601, true}, {5, 0, 800, 601, true}, true},
        {{3000, 2000, 4000, 599, false}, {3000, 2000, 4000, 600, false}, true},
    };
    for (const Case &c : cases) {
        // The function corrects its argument in place, so each row works on a copy. Its result
        // tells whether anything was changed.
        Vesk_Gui_Window_Properties p = c.in;
        EXPECT_EQ(vesk_gui_clamp_window_properties(p), c.changed);
        EXPECT_EQ(p.x, c.out.x);
        EXPECT_EQ(p.y, c.out.y);
        EXPECT_EQ(p.w, c.out.w);
        EXPECT_EQ(p.h, c.out.h);
        EXPECT_EQ((bool)p.is_fullscreen, (bool)c.out.is_fullscreen);
    }
}

TEST_F(Gui_Settings_Test, ADamagedFileIsMovedAsideAndTheInitialValuesUsed) {
    // Three ways a file can be unusable: a value that does not parse, a missing header line, and a
    // dv other than the 7 that a save writes. Each has to end in the same way.
    for (const std::string &damaged : {std::string("dv = 7\ngui\n panels\n  tags_open = maybe\n"),
                                       std::string("no header at all\n"), std::string("dv = 99\ngui\n")}) {
        SCOPED_TRACE(damaged);
        write_file(path(), damaged);
        // Removes the copy set aside in the round before, so that the ".bad" file read below must
        // come from this round.
        std::filesystem::remove(path() + ".bad");
        // A new record for each round keeps the first-launch flag of one round from passing the
        // check of the next.
        Vesk_Gui g;
        g.app = &app;
        vesk_gui_set_initial_values(&g);
        vesk_test::Log_Capture log;
        vesk_gui_load_settings(&g);
        EXPECT_TRUE(g.is_first_launch);
        EXPECT_FALSE(vesk_test::file_exists(path()));
        // The user's text survives byte for byte under the new name. Since the original path is
        // free again, a later save does not overwrite the damaged copy.
        EXPECT_EQ(read_file(path() + ".bad"), damaged);
        EXPECT_EQ(g.window_properties.w, 1200);
        EXPECT_TRUE(g.panels.stats_open);
        EXPECT_GE(log.count(Vesk_Log_Level::ERROR), 1) << log.all();
    }
}

TEST_F(Gui_Settings_Test, AFailedSaveKeepsTheOldFileAndSaysSo) {
    ASSERT_TRUE(vesk_gui_save_settings(&gui));
    std::string previous = read_file(path());
    // Makes the record differ from the file. Without this change a save that went through by
    // mistake would write the same bytes and the comparison could not notice it.
    gui.window_properties.x = 400;
    for (Vesk_File_Save_Step step : {Vesk_File_Save_Step::CREATE, Vesk_File_Save_Step::WRITE,
                                     Vesk_File_Save_Step::SYNC, Vesk_File_Save_Step::RENAME}) {
        vesk_test::Log_Capture log;
        // The failure is a setting of the process and not of this record. It is put back to NONE
        // right after the one save and before the checks, so no later save in the test program
        // runs into it.
        vesk_file_save_set_failing_step(step);
        bool saved = vesk_gui_save_settings(&gui);
        vesk_file_save_set_failing_step(Vesk_File_Save_Step::NONE);
        EXPECT_FALSE(saved);
        EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "Failed to save " + path())) << log.all();
        // The old content must survive a failure at any of the four steps, the last rename
        // included, and the loop runs on with the same file still in place.
        EXPECT_EQ(read_file(path()), previous);
    }
}

TEST_F(Gui_Settings_Test, ConnectionDefinitionsAreLookedUpAndLabelled) {
    // An index of -1 asks for the current connection. With an empty list there is none: the
    // pointer is null, the label is empty and the current index stays at -1.
    EXPECT_EQ(vesk_gui_get_connection_def(&gui, -1), nullptr);
    EXPECT_EQ(gui.current_connection_index, -1);
    EXPECT_EQ(vesk_gui_get_connection_def_str_talloc(&gui, -1), "");
    gui.connection_defs = {{"", "localhost", "9000", "a@b.c"}, {"Studio", "10.0.0.2", "9100", "d@e.f"}};
    gui.current_connection_index = 2;  // one past the end: the last entry
    // A current index out of range is pulled to the nearest entry and written back: 2 becomes 1,
    // and -5 becomes 0 below. The result points into the vector itself, so it must not be kept
    // across a change to the list.
    EXPECT_EQ(vesk_gui_get_connection_def(&gui, -1), &gui.connection_defs[1]);
    EXPECT_EQ(gui.current_connection_index, 1);
    // Without a name the label is e-mail, bar, host and port. With a name, the name comes first
    // and the address follows in brackets.
    EXPECT_EQ(vesk_gui_get_connection_def_str_talloc(&gui, 0), "a@b.c|localhost:9000");
    EXPECT_EQ(vesk_gui_get_connection_def_str_talloc(&gui, 1), "d@e.f|Studio (10.0.0.2:9100)");
    gui.current_connection_index = -5;
    EXPECT_EQ(vesk_gui_get_connection_def(&gui, -1), &gui.connection_defs[0]);
    EXPECT_EQ(gui.current_connection_index, 0);
}

TEST_F(Gui_Settings_Test, TickRateFollowsThePreferenceElseTheMonitor) {
    // 75 is unlike both the 60 of the CLI and the 144 set below, so each result shows which source
    // it came from. Zero and negative preferences both mean "follow the monitor".
    gui.primary_monitor_framerate = 75;
    app.preferences.target_framerate = 0;
    EXPECT_EQ(vesk_gui_get_tick_rate(&gui), 75);
    app.preferences.target_framerate = -3;
    EXPECT_EQ(vesk_gui_get_tick_rate(&gui), 75);
    app.preferences.target_framerate = 144;
    EXPECT_EQ(vesk_gui_get_tick_rate(&gui), 144);
    // The preference is still 144 here, so the 60 shows that the mode is decided before the
    // preference is looked at.
    app.mode = Vesk_Mode::CLI;
    EXPECT_EQ(vesk_gui_get_tick_rate(&gui), 60);
}

// =================================================================================================
// Input rules
// =================================================================================================

TEST(Gui_Input_Rules, ServerTextSplitAndJudgement) {
    // Host and port are expected for refused texts too: the split is made first and judged
    // afterwards, so a caller gets both parts either way.
    struct Case {
        std::string server, host, port;
        bool valid;
    };
    // A text ending in a bracketed address has no port, so the colons inside the brackets do not
    // split it. Without brackets "fe80::1" splits at its last colon, and the port 1 is then
    // refused for being under 1024. An empty port is accepted, with or without the colon. The rows
    // 1023, 1024, 65535 and 65536 stand on the two limits.
    const Case cases[] = {
        {"", "", "", true},
        {"localhost", "localhost", "", true},
        {"server1:9000", "server1", "9000", true},
        {"[::1]:9000", "[::1]", "9000", true},
        {"[::1]", "[::1]", "", true},
        {"[fe80::1]", "[fe80::1]", "", true},
        {"fe80::1", "fe80:", "1", false},
        {"server1:", "server1", "", true},
        {"server1:123456", "server1", "123456", false},
        {"server1:9000x", "server1", "9000x", false},  // strict: digits and nothing else
        {"server1:x", "server1", "x", false},
        {"server1:1023", "server1", "1023", false},
        {"server1:1024", "server1", "1024", true},
        {"server1:65535", "server1", "65535", true},
        {"server1:65536", "server1", "65536", false},
        {"a:b:9000", "a:b", "9000", true},  // the last ':' splits
        {"[:9000", "[", "9000", true},      // the colon at position 1 separates
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.server);
        std::string_view host, port;
        EXPECT_EQ(vesk_gui_split_server_text(c.server, host, port), c.valid);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
}

TEST(Gui_Input_Rules, PortFieldRule) {
    // An empty field is valid because the connection form fills in a default port. Blanks and
    // signs, which some number parsers accept, are refused here, as is trailing text.
    for (const char *valid : {"", "1024", "9000", "65535"}) EXPECT_TRUE(vesk_gui_is_valid_port_text(valid)) << valid;
    for (const char *invalid : {"1023", "65536", "9000x", " 9000", "+9000", "-1", "099999", "x"})
        EXPECT_FALSE(vesk_gui_is_valid_port_text(invalid)) << invalid;
}

TEST(Gui_Input_Rules, EmailRowRule) {
    // One "@" with at least one character on each side is enough. No dot is asked for in the part
    // after it, and a second "@" is refused.
    for (const char *valid : {"a@b", "alice@example.com"}) EXPECT_TRUE(vesk_gui_is_valid_email_text(valid)) << valid;
    for (const char *invalid : {"@ab", "ab@", "a@b@c", "ab", ""}) EXPECT_FALSE(vesk_gui_is_valid_email_text(invalid)) << invalid;
}

TEST(Gui_Input_Rules, FieldCopiesAreBoundedAtACharacterBoundary) {
    String_Fixed<6> port;
    EXPECT_TRUE(vesk_gui_field_set(port, "9000"));
    EXPECT_EQ(to_string_noalloc(port), "9000");
    String_Fixed<5> small;
    // The result is false because something was cut, yet the part that fits is still stored. The
    // letter z must not be replaced carelessly: a hex digit after \xa9 would be read as part of
    // the escape.
    EXPECT_FALSE(vesk_gui_field_set(small, "ab\xc3\xa9z"));  // "abéz": 5 bytes, room for 4
    EXPECT_EQ(to_string_noalloc(small), "ab\xc3\xa9");
    // Three letters and the first byte of the "é" would fill the four bytes of room. Half a
    // character is not valid UTF-8, so the copy stops before it and one byte stays unused.
    EXPECT_FALSE(vesk_gui_field_set(small, "abc\xc3\xa9"));  // the "é" would be cut in half
    EXPECT_EQ(to_string_noalloc(small), "abc");
}

// =================================================================================================
// Metrics, zoom, layout and the GL version check
// =================================================================================================

TEST(Gui_Metrics, PerFrameFieldsAndTheHeightOfAStack) {
    Vesk_Gui_Style style;
    Vesk_Gui_Style_Source source;
    source.font_scale = 1.25f;
    source.text_line_height = 18;
    source.frame_height = 24;
    source.item_spacing = {8, 4};
    source.window_padding = {8, 4};
    source.frame_padding = {4, 3};
    source.scrollbar_size = 14;
    // The two widths start out non-zero so that the zeros expected below prove the update resets
    // them, as values measured afresh in each frame need.
    style.label_width = 120;
    style.field_width = 300;
    gui_style_update_from(style, source);
    EXPECT_EQ(style.font_scale, 1.25f);
    // The frame height of 24 plus 6. The comment box further down is four text lines plus 6, which
    // makes 78.
    EXPECT_EQ(style.field_height_with_padding, 30);
    EXPECT_EQ(style.ws_file_height, 21);  // a file row is 3 pixels taller than a text line
    // Rows of files keep the horizontal spacing but have no vertical gap, so they lie directly
    // against each other.
    EXPECT_EQ(style.ws_file_spacing.x, 8);
    EXPECT_EQ(style.ws_file_spacing.y, 0);
    EXPECT_EQ(style.cl_comment_height, 4 * 18 + 6);
    EXPECT_EQ(style.scrollbar_size, 14);
    EXPECT_EQ(style.label_width, 0);
    EXPECT_EQ(style.field_width, 0);

    // The height function reads the global style, so that is swapped for the test and put back
    // afterwards. The checks in between are EXPECT and not ASSERT; an ASSERT would return early
    // and leave the test's style in place for later tests.
    Vesk_Gui_Style saved = gui_style;
    gui_style = style;
    // Spacing is counted once less than the elements, so an empty stack comes out as minus one gap
    // of 4. Callers have to expect a negative height here.
    EXPECT_EQ(get_ui_elements_height(0, 0, false), -4);
    // One text line and two frames have two gaps between them: 16 of padding, 18 of text, 48 of
    // frames and 8 of spacing make 90.
    EXPECT_EQ(get_ui_elements_height(1, 2, true), 2 * 4 + 18 + 2 * 24 + 2 * 4);
    EXPECT_EQ(get_ui_elements_height(0, 2, true), 2 * 4 + 2 * 24 + 4);
    gui_style = saved;
}

TEST(Gui_Metrics, ZoomStepsByOneTwentyFifthWithinItsRange) {
    // Each step adds or takes 0.04, and the result is held between 0.5 and 4: 3.98 + 0.08 would be
    // 4.06 and 0.52 - 0.12 would be 0.40, so both end on a limit. A scale of zero or less counts
    // as unset, and with no steps it gives the DPI scale itself.
    EXPECT_FLOAT_EQ(vesk_gui_zoom_font_scale(1.0f, 1.0f, 1), 1.04f);
    EXPECT_FLOAT_EQ(vesk_gui_zoom_font_scale(1.0f, 1.0f, -1), 0.96f);
    EXPECT_FLOAT_EQ(vesk_gui_zoom_font_scale(3.98f, 1.0f, 2), 4.0f);
    EXPECT_FLOAT_EQ(vesk_gui_zoom_font_scale(0.52f, 1.0f, -3), 0.5f);
    EXPECT_FLOAT_EQ(vesk_gui_zoom_font_scale(0, 2.0f, 1), 2.04f);  // unset: starts from the DPI scale
    EXPECT_FLOAT_EQ(vesk_gui_zoom_font_scale(-1, 1.5f, 0), 1.5f);
}

TEST(Gui_Metrics, DefaultLayoutAreas) {
    // The area starts at y 100, so the offset has to reach every panel. The upper part takes 67 %
    // of 600, which is 402, and the log begins at 502. Across the width of 1000, the files take
    // 300 and the changes 350, so the last column begins at 650. Its halves are 201 high and meet
    // at 301.
    Vesk_Gui_Layout l = vesk_gui_layout_compute({0, 100, 1000, 600});
    EXPECT_FLOAT_EQ(l.log.y, 100 + 600 * 0.67f);
    EXPECT_FLOAT_EQ(l.log.w, 1000);
    EXPECT_FLOAT_EQ(l.files.w, 300);
    EXPECT_FLOAT_EQ(l.changes.x, 300);
    EXPECT_FLOAT_EQ(l.changes.w, 350);
    EXPECT_FLOAT_EQ(l.details.x, 650);
    EXPECT_FLOAT_EQ(l.details.h, 600 * 0.67f * 0.5f);
    EXPECT_FLOAT_EQ(l.details.y + l.details.h, l.log.y);
    // History takes the column's upper half, down to the details: no part of the column is empty.
    EXPECT_FLOAT_EQ(l.history.y, 100);
    EXPECT_FLOAT_EQ(l.history.x, 650);
    EXPECT_FLOAT_EQ(l.history.y + l.history.h, l.details.y);
}

TEST(Gui_Metrics, AnIdleWindowDrawsOnlyForInputWorkAndOnceASecond) {
    const double rate = 60, now = 100;
    // The two times are ages in seconds, turned into clock times by subtracting them from now.
    // Input 0.9 s ago still keeps the window awake for another 0.1 s; 1.1 s ago no longer does,
    // and half a second after the last frame the once-a-second one is not due either.
    struct Case {
        bool working;
        double since_input, since_frame;
        bool due;
    };
    // A frame interval (1/60 s) after the last frame unless said otherwise.
    const Case cases[] = {
        {false, 30, 0.2, false},   // idle, mouse resting over the window or not
        {false, 30, 1.0, true},    // the once-a-second frame (clocks, countdowns)
        {false, 0.0, 0.02, true},  // input
        {false, 0.9, 0.02, true},  // a tooltip's wait after the mouse stopped
        {false, 1.1, 0.5, false},
        {true, 30, 0.02, true},    // a session at work
    };
    for (const Case &c : cases) {
        Vesk_Gui_Frame_Pacing pacing;
        // Goes through the function that real input uses, so that the end of the awake time is set
        // along with the time of the input. An input 30 s back leaves a window that has long gone
        // to rest.
        vesk_gui_pacing_note_input(pacing, now - c.since_input);
        pacing.last_frame_time = now - c.since_frame;
        pacing.clients_working = c.working;
        EXPECT_EQ(vesk_gui_frame_is_due(pacing, rate, now), c.due) << c.working << " " << c.since_input << " " << c.since_frame;
    }
}

TEST(Gui_Metrics, GlVersionCheck) {
    // The numbers at the start decide and whatever follows them is ignored. They are compared as
    // numbers: as text, "10.0" would sort before "4.1" and be refused.
    EXPECT_EQ(vesk_platform_window_gl_version_problem("4.5 (Core Profile) Mesa 22.3.6"), "");
    EXPECT_EQ(vesk_platform_window_gl_version_problem("4.1"), "");
    EXPECT_EQ(vesk_platform_window_gl_version_problem("10.0"), "");
    EXPECT_EQ(vesk_platform_window_gl_version_problem("4.0.0 NVIDIA"),
              "Unsupported version of OpenGL detected 4.0. App requires 4.1+ OpenGL.\n");
    EXPECT_EQ(vesk_platform_window_gl_version_problem("3.3 (Core Profile)"),
              "Unsupported version of OpenGL detected 3.3. App requires 4.1+ OpenGL.\n");
    // The cast gives the null the same type as the literals, which a braced list in a range-for
    // needs. "4" and "4." have no minor number and count as unreadable; they are not taken for
    // 4.0.
    for (const char *unreadable : {(const char *)nullptr, "", "four", "4", "4."})
        EXPECT_EQ(vesk_platform_window_gl_version_problem(unreadable),
                  "Error determining OpenGL version. App requires 4.1+ OpenGL version.\n");
}

// =================================================================================================
// Window registry
// =================================================================================================

namespace {

// The client window has to stay the first member. The render function gets a Vesk_Window pointer
// and casts it back to this type to count, which works just because both begin at the same
// address.
struct Test_Window {
    Vesk_Client_Window client_window;
    int renders = 0;
};
// Has the same beginning as Test_Window but is a type of its own, so that one title can be used
// for two kinds of window.
struct Other_Window {
    Vesk_Client_Window client_window;
};

// A render function receives just the window and the frame, so the list to write to and the
// registry to close in reach it through these globals. They point at locals of a running test,
// which sets them before rendering and clears them at its end.
std::vector<std::string> *drawn_titles = nullptr;
Vesk_Window_Registry *test_registry = nullptr;

void record_render(Vesk_Window *window, Vesk_Gui_Frame &) {
    drawn_titles->push_back(window->title);
    ((Test_Window *)window)->renders++;
}
// The title is recorded before the window is destroyed, because the pointer must not be used after
// that.
void record_and_close_render(Vesk_Window *window, Vesk_Gui_Frame &frame) {
    record_render(window, frame);
    vesk_window_destroy(*test_registry, window);
}

// Reads the titles through the stored ids, in the registry's order. That shows both which windows
// are still registered and that the remaining ones kept their places.
std::vector<std::string> registry_titles(Vesk_Window_Registry &registry) {
    std::vector<std::string> titles;
    for (const Bucket_Locator &id : registry.window_ids)
        titles.push_back(((Vesk_Window *)vesk_entity_manager_get(*registry.entity_manager, id))->title);
    return titles;
}

}  // namespace

TEST(Gui_Window_Registry, ReuseByTypeAndTitle) {
    // The manager is declared first because the registry keeps a pointer to it; locals are
    // destroyed in reverse order, so the manager outlives the registry.
    Vesk_Entity_Manager em;
    Vesk_Window_Registry registry;
    registry.entity_manager = &em;
    Test_Window *a = vesk_window_create<Test_Window>(registry, "CL 12", true);
    EXPECT_EQ(vesk_window_create<Test_Window>(registry, "CL 12", true), a);
    // The last argument asks for reuse. With false a second window is made although type and title
    // match.
    Test_Window *second = vesk_window_create<Test_Window>(registry, "CL 12", false);
    EXPECT_NE(second, a);
    Test_Window *other_title = vesk_window_create<Test_Window>(registry, "CL 13", true);
    EXPECT_NE(other_title, a);
    Other_Window *other_type = vesk_window_create<Other_Window>(registry, "CL 12", true);
    // The two pointers have unrelated types, so they are compared as addresses.
    EXPECT_NE((void *)other_type, (void *)a);
    Test_Window *untitled = vesk_window_create<Test_Window>(registry, "", true);
    EXPECT_TRUE(untitled->client_window.window.title.empty());
    EXPECT_EQ(untitled->client_window.client_session_id, -1);
    // An empty title is matched like any other, so a second request finds the untitled window
    // again.
    EXPECT_EQ(vesk_window_create<Test_Window>(registry, "", true), untitled);
    // Five windows come from seven requests: the two that were answered with an existing window
    // add no id.
    EXPECT_EQ(registry.window_ids.size(), 5u);
    // Walks a copy of the ids, since each destroy removes an entry from the registry's own vector,
    // which would break a loop running over it.
    for (Bucket_Locator id : std::vector<Bucket_Locator>(registry.window_ids))
        vesk_window_destroy(registry, (Vesk_Window *)vesk_entity_manager_get(em, id));
    EXPECT_TRUE(registry.window_ids.empty());
}

TEST(Gui_Window_Registry, DrawnLastToFirstWhileOneClosesItself) {
    Vesk_Entity_Manager em;
    Vesk_Window_Registry registry;
    registry.entity_manager = &em;
    std::vector<std::string> drawn;
    Vesk_Gui_Frame frame;
    drawn_titles = &drawn;
    test_registry = &registry;
    Test_Window *a = vesk_window_create<Test_Window>(registry, "A", false);
    Test_Window *b = vesk_window_create<Test_Window>(registry, "B", false);
    Test_Window *c = vesk_window_create<Test_Window>(registry, "C", false);
    a->client_window.window.render = record_render;
    b->client_window.window.render = record_and_close_render;
    c->client_window.window.render = record_render;
    // B closes itself in the middle of the walk. Going from last to first, its removal shifts just
    // entries already drawn, here C, so A is neither skipped nor is C drawn twice.
    vesk_window_registry_render(registry, frame);
    EXPECT_EQ(drawn, (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(registry_titles(registry), (std::vector<std::string>{"A", "C"}));
    // B is left out of these checks because it no longer exists and its pointer is dead.
    EXPECT_EQ(a->renders, 1);
    EXPECT_EQ(c->renders, 1);
    drawn.clear();
    vesk_window_registry_render(registry, frame);
    EXPECT_EQ(drawn, (std::vector<std::string>{"C", "A"}));
    vesk_window_destroy(registry, &a->client_window.window);
    vesk_window_destroy(registry, &c->client_window.window);
    EXPECT_TRUE(registry.window_ids.empty());
    // The globals point at locals that end with this test, so they are cleared to leave no
    // dangling pointers behind.
    drawn_titles = nullptr;
    test_registry = nullptr;
}

// =================================================================================================
// Tooltip rule
// =================================================================================================

TEST(Gui_Tooltip_Rule, ShowsAfterTheDelayOnlyWhileTheMouseRests) {
    struct Frame {
        double time;
        uint32_t item;
        bool hovered;
        float x, y;
        bool shows;
    };
    // Two waits have to be over: 0.40 s since the hover began and a short rest since the last
    // movement. After the move at 0.45 the first is long over, but 0.10 s of rest is too little
    // and 0.16 s is enough. Leaving the item or changing to another starts the first wait again,
    // so 0.80 leads to 1.21 and 1.30 to 1.71.
    const Frame frames[] = {
        {0.00, 7, true, 10, 10, false},  // hover starts
        {0.20, 7, true, 10, 10, false},
        {0.39, 7, true, 10, 10, false},  // before 0.40 s
        {0.41, 7, true, 10, 10, true},
        {0.45, 7, true, 12, 10, false},  // moving
        {0.55, 7, true, 12, 10, false},  // still for only 0.10 s
        {0.61, 7, true, 12, 10, true},   // still for 0.16 s
        {0.70, 7, false, 50, 50, false},  // left the item
        {0.80, 7, true, 10, 10, false},   // hover starts again
        {1.19, 7, true, 10, 10, false},
        {1.21, 7, true, 10, 10, true},
        {1.30, 9, true, 90, 10, false},  // another item: its own delay
        {1.71, 9, true, 90, 10, true},
    };
    // One state runs through all rows, so they form a single story and cannot be reordered.
    Vesk_Tooltip_Hover state;
    for (const Frame &f : frames) {
        SCOPED_TRACE(f.time);
        EXPECT_EQ(vesk_gui_tooltip_hover_step(state, f.item, f.hovered, f.x, f.y, f.time), f.shows);
    }
    // An item that is not hovered does not reset another's wait.
    Vesk_Tooltip_Hover s;
    vesk_gui_tooltip_hover_step(s, 1, true, 0, 0, 0.0);
    // Several items share one state, so a frame also brings calls for items the mouse is not on.
    // If this call reset the wait, item 1 would have to begin again and would not show at 0.41.
    vesk_gui_tooltip_hover_step(s, 2, false, 0, 0, 0.2);
    EXPECT_TRUE(vesk_gui_tooltip_hover_step(s, 1, true, 0, 0, 0.41));
}

TEST(Gui_Icons, EveryGlyphIsDrawnAndDiffersFromTheOthers) {
    std::vector<std::string> masks;
    // Runs over the whole range with both ends included. A new code point inside it that has no
    // drawing yet fails the coverage check below.
    for (uint32_t cp = VESK_ICON_FIRST; cp <= VESK_ICON_LAST; cp++) {
        std::string mask;
        int covered = 0;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                uint8_t c = vesk_gui_icon_coverage(cp, 16, x, y);
                mask.push_back((char)c);
                if (c > 128) covered++;
            }
        // Of the 256 pixels more than 16 and fewer than 240 must be over half covered, which rules
        // out both a blank glyph and a solid block.
        EXPECT_GT(covered, 16) << std::hex << cp;
        EXPECT_LT(covered, 240) << std::hex << cp;
        // Compares with the glyphs before it, so each pair is checked once, and a drawing copied
        // by mistake is found.
        for (const std::string &other : masks) EXPECT_NE(mask, other) << std::hex << cp;
        masks.push_back(mask);
    }
    // One code point on either side of the range must give no coverage, even at the middle of the
    // cell.
    EXPECT_EQ(vesk_gui_icon_coverage(VESK_ICON_FIRST - 1, 16, 8, 8), 0);
    EXPECT_EQ(vesk_gui_icon_coverage(VESK_ICON_LAST + 1, 16, 8, 8), 0);
}

// When the window draws: an idle window rests, input and work wake it, work spaces the frames.
TEST(Gui_Frame_Pacing, IdleWindowRestsInputAndWorkWakeItAndWorkSpacesFrames) {
    const double rate = 60;
    // An awake_until of 0 and a last_input of -1e9 stand for a window that has had no input for a
    // long time. The field avg_render is the average time in seconds that drawing one frame takes.
    struct Case {
        const char *what;
        double last_frame, awake_until, last_input, avg_render;
        bool working;
        double now;
        bool due;
    };
    // While working, the gap is nine times the drawing time, but not under the frame interval.
    // Frames of 10 ms give 90 ms, so 60 is early and 91 is due. Frames of 50 ms would give 450 ms,
    // which is cut to 200, or to 50 with recent input. Frames of 1 ms give 9 ms, less than 1/60 s,
    // so the interval of about 16.7 ms applies.
    const Case cases[] = {
        {"idle, frame drawn just now", 10.0, 0, -1e9, 0.01, false, 10.02, false},
        {"idle, nearly a second on", 10.0, 0, -1e9, 0.01, false, 10.99, false},
        {"idle, a second on: clocks move", 10.0, 0, -1e9, 0.01, false, 11.0, true},
        {"awake after input, a frame interval on", 10.0, 11.0, 10.0, 0.01, false, 10.017, true},
        {"awake after input, within the interval", 10.0, 11.0, 10.0, 0.01, false, 10.01, false},
        {"awake time over", 10.5, 11.0, 10.0, 0.01, false, 11.1, false},
        // 10 ms frames while working: nine times that apart, so drawing takes a tenth.
        {"working, 60 ms on", 10.0, 0, -1e9, 0.01, true, 10.06, false},
        {"working, 91 ms on", 10.0, 0, -1e9, 0.01, true, 10.091, true},
        // Slow frames are still drawn five times a second, twenty within a second of input.
        {"working, slow frames, 0.19 s on", 10.0, 0, -1e9, 0.05, true, 10.19, false},
        {"working, slow frames, 0.2 s on", 10.0, 0, -1e9, 0.05, true, 10.201, true},
        {"working, slow frames, input, 0.05 s on", 10.0, 11.0, 10.0, 0.05, true, 10.051, true},
        {"working, slow frames, input, 0.04 s on", 10.0, 11.0, 10.0, 0.05, true, 10.04, false},
        // Quick frames keep the frame rate.
        {"working, quick frames", 10.0, 0, -1e9, 0.001, true, 10.017, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Vesk_Gui_Frame_Pacing pacing;
        // The fields are set directly and not through the input function, so that the awake time
        // and the last input can be chosen apart from each other.
        pacing.last_frame_time = c.last_frame;
        pacing.awake_until = c.awake_until;
        pacing.last_input_time = c.last_input;
        pacing.avg_render_time = c.avg_render;
        pacing.clients_working = c.working;
        EXPECT_EQ(vesk_gui_frame_is_due(pacing, rate, c.now), c.due);
    }
    // Input wakes the window for a second.
    Vesk_Gui_Frame_Pacing pacing;
    pacing.last_frame_time = 20.0;
    EXPECT_FALSE(vesk_gui_frame_is_due(pacing, rate, 20.1));
    vesk_gui_pacing_note_input(pacing, 20.1);
    EXPECT_TRUE(vesk_gui_frame_is_due(pacing, rate, 20.1));
    EXPECT_TRUE(vesk_gui_frame_is_due(pacing, rate, 21.09));
    // Moves the last frame close to the end of the awake time, which is 21.1. At 21.11 more than a
    // frame interval has passed, so an awake window would draw; the false shows that it has gone
    // back to rest.
    pacing.last_frame_time = 21.09;
    EXPECT_FALSE(vesk_gui_frame_is_due(pacing, rate, 21.11));
}

TEST_F(Gui_Settings_Test, AnIdleWindowRestsUntilItsNextFrameAtMostATenthOfASecond) {
    // The local pointer hides the fixture's member of the same name, so the right side has to
    // reach it through this.
    Vesk_Gui *gui = &this->gui;
    app.preferences.optimize_rendering = true;
    gui->pacing.last_frame_time = 50.0;
    // The next frame is due at 51.0, which is 0.8 s away, but one rest lasts 0.1 s at most, so
    // that the loop comes round to look for input and work.
    EXPECT_NEAR(vesk_gui_rest_seconds(gui, 50.2), 0.1, 1e-12);
    EXPECT_NEAR(vesk_gui_rest_seconds(gui, 50.95), 0.05, 1e-9);  // the once-a-second frame comes first
    gui->pacing.clients_working = true;
    // Work in a session forbids resting at the very time that gave 0.1 s above.
    EXPECT_EQ(vesk_gui_rest_seconds(gui, 50.2), 0);
    gui->pacing.clients_working = false;
    vesk_gui_pacing_note_input(gui->pacing, 50.2);
    EXPECT_EQ(vesk_gui_rest_seconds(gui, 50.3), 0);
    EXPECT_EQ(vesk_gui_rest_seconds(gui, 51.1), 0);  // a second after input: still awake
    // The input at 50.2 kept the window awake until 51.2. With a frame drawn at that moment the
    // next one is due at 52.2, so the longest rest applies again.
    gui->pacing.last_frame_time = 51.2;
    EXPECT_NEAR(vesk_gui_rest_seconds(gui, 51.3), 0.1, 1e-12);
    // Without the frame-skipping preference the window draws at its rate.
    app.preferences.optimize_rendering = false;
    // At the same time and in the same state as the check above, the preference alone turns a rest
    // of 0.1 s into none.
    EXPECT_EQ(vesk_gui_rest_seconds(gui, 51.3), 0);
}
