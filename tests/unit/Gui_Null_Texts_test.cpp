// Texts the windowed client shows, drawn with ImGui's null back end over the fixture's session
// (Gui_Null_Workspace.h): characters the text font lacks come from the system's fonts or are
// reported once by code point; the merge question names its file and refuses to accept a merge
// the tool never saved; a get in the status bar names its changelist by number and comment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "Gui_Null_Workspace.h"
#include "Test_Log.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Requests.h"
#include "gui/Vesk_Gui_Style.h"

namespace {

using Gui_Null_Texts = gui_null::Gui_Null_Workspace;

// The lines of the session's own log at `level` that hold `part`.
size_t session_lines(Vesk_Client *client, Vesk_Log_Level level, std::string_view part) {
    size_t n = 0;
    auto *ring = client->logger_data.memory_buffer;
    for (int64_t i = 0; ring && i < ring->count; i++) {
        const Vesk_Log_Entry *entry = circular_buffer_get(*ring, i);
        if (entry->level == level && entry->msg.find(part) != std::string::npos) n++;
    }
    return n;
}

}  // namespace

// ---- Glyphs -------------------------------------------------------------------------------------

TEST(Gui_Font_Glyphs, TheFirstCharacterWithoutAGlyphIsFoundByItsCodePoint) {
    ImGuiContext *context = ImGui::CreateContext();
    ImFontAtlas *atlas = ImGui::GetIO().Fonts;
    ImFontConfig config;
    ImFont *font = atlas->AddFontDefault(&config);  // ASCII and Latin-1 only
    atlas->Build();
    struct Case {
        const char *text;
        uint32_t missing;
    } cases[] = {
        {"plain ascii.png", 0},
        {"caf\xC3\xA9\nline two\ttab", 0},                         // Latin-1, a line break and a tab
        {"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.png", 0x30C6},     // the first of three kana
        {"ok \xE2\x98\x83 \xE3\x83\x86", 0x2603},                 // the first missing, not the last
        {"emoji \xF0\x9F\x98\x80", 0x1F600},                      // beyond what ImGui draws at all
        {"bad \xFF\xC3 bytes \xE3\x83", 0},                       // invalid bytes start no character
        {"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vesk_gui_font_first_missing(font, c.text), c.missing);
    }
    ImGui::DestroyContext(context);
}

TEST_F(Gui_Null_Texts, AFileNameTheFontsLackIsReportedOnceByCodePointAndOtherScriptsAreDrawn) {
    // The system's DejaVu Sans (fontconfig's own font) brings what the text font lacks, such as ☃.
    if (::access(std::string(vesk_gui_fallback_fonts[0].path).c_str(), R_OK) == 0) {
        EXPECT_EQ(vesk_gui_font_first_missing(gui_style.default_font, "\xE2\x98\x83 \xCE\xA9"), 0u);
    }
    gui_style.missing_glyph = 0;
    ImFont *font = gui_style.default_font;
    std::string kana = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.png";  // テスト.png
    uint32_t missing = vesk_gui_font_first_missing(font, kana);
    if (missing == 0) GTEST_SKIP() << "a CJK font is installed: every character has a glyph";
    EXPECT_EQ(missing, 0x30C6u);

    vesk_test::Log_Capture log;
    s.track(kana, Vesk_Workspace_File_Status::ADD, 1);
    g->frames(10);
    ASSERT_NE(g->item_with_text("ws-file", kana), nullptr) << g->describe();
    EXPECT_EQ(gui_style.missing_glyph, 0x30C6u);
    // A second such file drawn in later frames is not reported again.
    s.track("\xE3\x82\xA2.txt", Vesk_Workspace_File_Status::ADD, 1);  // ア.txt
    g->frames(10);
    ASSERT_NE(g->item_with_text("ws-file", "\xE3\x82\xA2.txt"), nullptr) << g->describe();
    EXPECT_EQ(gui_style.missing_glyph, 0x30C6u);

    // Said once, wherever the line went (the session's log, the process's), and never again.
    std::vector<std::string> warns = log.texts(Vesk_Log_Level::WARN);
    size_t in_process = 0;
    for (const std::string &w : warns) {
        if (w.find("no glyph for character U+30C6 in \"" + kana + "\"") != std::string::npos) in_process++;
        EXPECT_EQ(w.find("U+30A2"), std::string::npos) << w;
    }
    size_t in_session = session_lines(s.get(), Vesk_Log_Level::WARN, "no glyph for character U+30C6");
    EXPECT_LE(in_process, 1u);
    EXPECT_LE(in_session, 1u);
    EXPECT_GE(in_process + in_session, 1u);
    gui_style.missing_glyph = 0;
}

// ---- The merge question -------------------------------------------------------------------------

TEST_F(Gui_Null_Texts, TheMergeQuestionNamesItsFileAndAcceptsOnlyASavedResult) {
    Vesk_Project &project = *vesk_client_get_project(s.get());
    client_test::Test_Session::add_asset_paths(project, {"b.txt"});
    uint32_t asset_id = 1;
    Vesk_Conflict_Resolve resolve{std::span<const uint32_t>(&asset_id, 1), Vesk_Conflict_State::RESOLVED_MANUAL};
    uint64_t request_id = vesk_client_queue_resolve_conflicts(s.get(), &resolve);
    ASSERT_NE(request_id, 0u);
    Vesk_Client_Merge_Process &merge = s->merge_in_progress;
    merge.state = Vesk_Merge_Process_State::RUNNING;
    merge.conflict.asset_id = 1;
    merge.request_id = request_id;
    merge.tool_state = Vesk_Merge_Tool_State::RUNNING;
    g->frames(3);
    ASSERT_NE(g->window("Accept Merge?"), nullptr) << g->describe();
    EXPECT_EQ(g->text("merge-file", "Accept Merge?"), "Merging b.txt");
    EXPECT_EQ(g->item("Accept Merge"), nullptr);  // not while the tool runs

    // The tool ended without saving: Accept is there, disabled, with the reason beside it.
    merge.tool_state = Vesk_Merge_Tool_State::EXITED;
    merge.output_written = false;
    g->frames(2);
    const Vesk_Gui_Test_Item *accept = g->item("Accept Merge", "Accept Merge?");
    ASSERT_NE(accept, nullptr) << g->describe();
    EXPECT_FALSE(accept->enabled);
    EXPECT_NE(g->text("merge-accept-reason", "Accept Merge?").find("saved no merged file"), std::string::npos);
    ASSERT_TRUE(g->click("Accept Merge", "Accept Merge?"));
    g->frame();
    EXPECT_EQ(merge.state, Vesk_Merge_Process_State::RUNNING);

    // A saved result: Accept is enabled, no reason shown, and the click accepts.
    merge.output_written = true;
    g->frames(2);
    accept = g->item("Accept Merge", "Accept Merge?");
    ASSERT_NE(accept, nullptr);
    EXPECT_TRUE(accept->enabled);
    EXPECT_EQ(g->item("merge-accept-reason"), nullptr);
    ASSERT_TRUE(g->click("Accept Merge", "Accept Merge?"));
    EXPECT_EQ(merge.state, Vesk_Merge_Process_State::ACCEPTED);
    vesk_client_merge_process_init(merge);
}

// ---- Changelists in the status bar --------------------------------------------------------------

TEST_F(Gui_Null_Texts, AGetInTheStatusBarNamesItsChangelistByNumberAndComment) {
    s->state = Vesk_Client_State::GETTING;
    Vesk_Changelist_Get &get = s->get_in_progress;
    get.project_id = 1;
    get.shelf_id = {2, 1};
    get.state = Vesk_Changelist_Get_State::BEGIN_GETTING;
    g->frames(2);
    std::string activity = g->text("status-activity");
    EXPECT_EQ(activity.rfind("Getting changelist 2 \"Second\": Requesting Permission", 0), 0u) << g->describe();
    get.state = Vesk_Changelist_Get_State::NONE;
    s->state = Vesk_Client_State::IDLE;
}
