// Tests of the string cache: one copy per distinct text, reference counts and the count of
// unreferenced entries, case-sensitive keys, empty texts never stored, and broken counts reported
// without wrapping around.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Assert_Test_Helpers.h"
#include "String_Cache.h"

using vesk_test::Expected_Assertions;

namespace {

int64_t ref_count(String_Cache &sc, std::string_view s) {
    const String_Cache_Entry *e = string_cache_find(sc, s);
    return e ? e->value : -1;
}

// Interns distinct `texts` into a cache made small, then checks every copy handed out: the same
// bytes, zero-terminated, still the one a second get gives, with two references.
void expect_each_copy_in_place(const std::vector<std::string> &texts) {
    String_Cache sc;
    string_cache_init(sc, 4);
    std::vector<std::string_view> got;
    for (const std::string &text : texts) got.push_back(string_cache_get(sc, text));
    EXPECT_EQ(sc.entries.count, (int64_t)texts.size());
    for (size_t i = 0; i < texts.size(); i++) {
        ASSERT_EQ(got[i], texts[i]);
        ASSERT_EQ(got[i].data()[got[i].size()], '\0');
        ASSERT_EQ(string_cache_get(sc, texts[i]).data(), got[i].data());
        ASSERT_EQ(ref_count(sc, texts[i]), 2);
    }
    EXPECT_EQ(ref_count(sc, "not/interned.bin"), -1);
    string_cache_deinit(sc);
}

}  // namespace

TEST(StringCache, EqualTextsShareOneCopyAndCountsComeAndGo) {
    String_Cache sc;
    string_cache_init(sc, 4096);
    std::string a = "assets/textures/rock.png";
    std::string b = a;  // equal text, other buffer
    std::string_view first = string_cache_get(sc, a);
    std::string_view second = string_cache_get(sc, b);
    EXPECT_EQ(first.data(), second.data());
    EXPECT_NE(first.data(), a.data());
    EXPECT_EQ(first, a);
    EXPECT_EQ(ref_count(sc, a), 2);
    EXPECT_EQ(sc.num_entries_zero_refs, 0);

    string_cache_release(sc, first);
    EXPECT_EQ(sc.num_entries_zero_refs, 0);
    string_cache_release(sc, &second);
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(second.data(), nullptr);
    EXPECT_EQ(ref_count(sc, a), 0);
    EXPECT_EQ(sc.num_entries_zero_refs, 1);

    // The unreferenced entry keeps its text and is taken up again.
    std::string_view third = string_cache_get(sc, a);
    EXPECT_EQ(third.data(), first.data());
    EXPECT_EQ(ref_count(sc, a), 1);
    EXPECT_EQ(sc.num_entries_zero_refs, 0);
    string_cache_deinit(sc);
}

TEST(StringCache, CopiesAreZeroTerminatedAndStayPutWhileTheTableGrows) {
    std::vector<std::string> texts;
    for (int i = 0; i < 2000; i++) texts.push_back("p" + std::to_string(i));
    expect_each_copy_in_place(texts);
}

// Texts fill many storage blocks, a long one among them takes a block of its own between short
// ones, and the table grows several times: every copy stays where it was handed out.
TEST(StringCache, CopiesStayPutAcrossBlocksAndLongTexts) {
    std::vector<std::string> texts;
    for (int i = 0; i < 60000; i++) {
        std::string text = "assets/level_" + std::to_string(i % 97) + "/mesh_" + std::to_string(i) + ".bin";
        if (i % 20000 == 7) text = std::string(100000 + i, (char)('a' + i % 26));
        texts.push_back(text);
    }
    expect_each_copy_in_place(texts);
}

TEST(StringCache, CaseDifferencesAreTwoEntries) {
    String_Cache sc;
    string_cache_init(sc, 16);
    std::string_view lower = string_cache_get(sc, "readme.md");
    std::string_view upper = string_cache_get(sc, "README.md");
    EXPECT_NE(lower.data(), upper.data());
    EXPECT_EQ(sc.entries.count, 2);
    EXPECT_EQ(ref_count(sc, "readme.md"), 1);
    EXPECT_EQ(ref_count(sc, "README.md"), 1);
    string_cache_deinit(sc);
}

TEST(StringCache, EmptyTextIsNeverStored) {
    String_Cache sc;
    string_cache_init(sc, 16);
    std::string_view e = string_cache_get(sc, "");
    EXPECT_TRUE(e.empty());
    EXPECT_EQ(sc.entries.count, 0);
    string_cache_release(sc, std::string_view());
    std::string_view holder;
    string_cache_release(sc, &holder);
    EXPECT_EQ(sc.num_entries_zero_refs, 0);
    string_cache_deinit(sc);
}

TEST(StringCache, InitOnACacheWithStorageChangesNothing) {
    String_Cache sc;
    string_cache_init(sc, 4096);
    size_t slots = sc.entries.slots.size();
    std::string_view kept = string_cache_get(sc, "kept");
    string_cache_init(sc, 10);
    EXPECT_EQ(sc.entries.slots.size(), slots);
    EXPECT_EQ(string_cache_get(sc, "kept").data(), kept.data());
    EXPECT_EQ(ref_count(sc, "kept"), 2);
    EXPECT_GE(sc.entries.slots.size() * 7, 4096u * 10);  // sized for what init was given
    string_cache_deinit(sc);
}

TEST(StringCache, DeinitLeavesTheCacheAsNew) {
    String_Cache sc;
    string_cache_init(sc, 64);
    string_cache_release(sc, string_cache_get(sc, "gone"));
    EXPECT_EQ(sc.num_entries_zero_refs, 1);
    string_cache_deinit(sc);
    EXPECT_EQ(sc.entries.count, 0);
    EXPECT_EQ(sc.num_entries_zero_refs, 0);
    // Usable again after a new init.
    string_cache_init(sc, 64);
    EXPECT_EQ(string_cache_get(sc, "gone"), "gone");
    EXPECT_EQ(ref_count(sc, "gone"), 1);
    string_cache_deinit(sc);
}

// A release without a get, or one too many, is reported and changes no count.
TEST(StringCache, UnmatchedReleaseIsReported) {
    String_Cache sc;
    string_cache_init(sc, 16);
    {
        Expected_Assertions reported(1);
        string_cache_release(sc, "never got");
    }
    EXPECT_EQ(sc.entries.count, 0);

    std::string_view s = string_cache_get(sc, "once");
    string_cache_release(sc, s);
    {
        Expected_Assertions reported(1);
        string_cache_release(sc, s);
    }
    EXPECT_EQ(ref_count(sc, "once"), 0);
    EXPECT_EQ(sc.num_entries_zero_refs, 1);
    string_cache_deinit(sc);
}

// Past 65,535 holders the check fires and the count stays at its top instead of wrapping to 0.
TEST(StringCache, ReferenceCountDoesNotWrap) {
    String_Cache sc;
    string_cache_init(sc, 16);
    for (int i = 0; i < 65535; i++) string_cache_get(sc, "shared");
    EXPECT_EQ(ref_count(sc, "shared"), 65535);
    std::string_view s;
    {
        Expected_Assertions reported(1);
        s = string_cache_get(sc, "shared");
    }
    EXPECT_EQ(s, "shared");
    EXPECT_EQ(ref_count(sc, "shared"), 65535);
    EXPECT_EQ(sc.num_entries_zero_refs, 0);
    string_cache_deinit(sc);
}

// A holder that keeps one text twice takes both references in one get; the text comes back from
// zero references and never wraps past the top either.
TEST(StringCache, SeveralReferencesAtOnce) {
    String_Cache sc;
    string_cache_init(sc, 16);
    std::string_view first = string_cache_get(sc, "art/rock.png", 2);
    EXPECT_EQ(first, "art/rock.png");
    EXPECT_EQ(ref_count(sc, "art/rock.png"), 2);
    EXPECT_EQ(string_cache_get(sc, "art/rock.png", 2).data(), first.data());
    EXPECT_EQ(ref_count(sc, "art/rock.png"), 4);
    for (int i = 0; i < 4; i++) string_cache_release(sc, first);
    EXPECT_EQ(sc.num_entries_zero_refs, 1);
    string_cache_get(sc, "art/rock.png", 2);
    EXPECT_EQ(ref_count(sc, "art/rock.png"), 2);
    EXPECT_EQ(sc.num_entries_zero_refs, 0);
    EXPECT_TRUE(string_cache_get(sc, "", 2).empty());

    for (int i = 0; i < 65534; i++) string_cache_get(sc, "shared");
    {
        Expected_Assertions reported(1);
        string_cache_get(sc, "shared", 2);
    }
    EXPECT_EQ(ref_count(sc, "shared"), 65535);
    string_cache_deinit(sc);
}
