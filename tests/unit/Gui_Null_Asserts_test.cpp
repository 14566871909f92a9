// What a null-back-end frame does with drawing code that breaks Dear ImGui's rules: a Begin/End or
// Push/Pop mismatch, and a failed IM_ASSERT of the library, are each a failure of the running test
// (caught here instead of failing this test), and the frames after it draw on a sound context, so
// the binary goes on with its tests instead of aborting.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <imgui.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Gui_Null_Frame.h"
#include "Test_App.h"

namespace {

// The failures one frame reported, as "<file>|<message>" texts.
std::vector<std::string> failures_of_frame(gui_null::Null_Frame &g) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        g.frame();
    }
    std::vector<std::string> texts;
    for (int i = 0; i < results.size(); i++) {
        const ::testing::TestPartResult &r = results.GetTestPartResult(i);
        EXPECT_TRUE(r.nonfatally_failed()) << r.message();
        texts.push_back(std::string(r.file_name() ? r.file_name() : "") + "|" + r.message());
    }
    return texts;
}

}  // namespace

TEST(Gui_Null_Asserts, AnUnmatchedBeginOrPushOrAFailedImGuiAssertionFailsTheTestAndTheNextFramesDrawOn) {
    struct Case {
        const char *name;
        std::function<void()> draw;
        std::vector<std::string> messages;  // held by the failures reported, in order
    };
    const Case cases[] = {
        {"a window left open", [] { ImGui::Begin("Left open"); },
         {"do not match: Recovered from missing End() for 'Left open'"}},
        {"a style colour left pushed in a window left open",
         [] {
             ImGui::Begin("Coloured");
             ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 0, 0, 255));
         },
         {"do not match: Recovered from missing PopStyleColor() in 'Coloured'",
          "do not match: Recovered from missing End() for 'Coloured'"}},
        {"one End() too many", [] { ImGui::End(); },
         {"Assert Failed in C code: (g.CurrentWindowStack.Size > 1) && \"Calling End() too many times!\""}},
        {"an ID left pushed in a window that ends",
         [] {
             ImGui::Begin("Pushed");
             ImGui::PushID(7);
             ImGui::End();
         },
         {"PushID/PopID or TreeNode/TreePop Mismatch!"}},
    };
    gui_null::Null_Frame g(vesk_test::test_app(), std::vector<Vesk_Client *>{});
    g.frame();
    size_t windows = g.last().windows.size();
    ASSERT_GT(windows, 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g.draw_after = c.draw;
        std::vector<std::string> failures = failures_of_frame(g);
        ASSERT_EQ(failures.size(), c.messages.size()) << ::testing::PrintToString(failures);
        for (size_t i = 0; i < failures.size(); i++)
            EXPECT_NE(failures[i].find(c.messages[i]), std::string::npos) << failures[i];
        // The next frames draw the GUI again and report nothing.
        g.draw_after = nullptr;
        EXPECT_EQ(failures_of_frame(g), std::vector<std::string>{});
        EXPECT_EQ(failures_of_frame(g), std::vector<std::string>{});
        EXPECT_EQ(g.last().windows.size(), windows);
    }
}

// Runs after the test above in the same binary: it was not ended by it.
TEST(Gui_Null_Asserts, TheBinaryGoesOnAfterAFrameThatBrokeTheRules) {
    gui_null::Null_Frame g(vesk_test::test_app(), std::vector<Vesk_Client *>{});
    g.frames(2);
    EXPECT_GT(g.last().windows.size(), 0u);
}
