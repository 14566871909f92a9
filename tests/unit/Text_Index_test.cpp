// Tests of the text index: finds, inserts that keep the first value, and removals that shift the
// rest of a run back, checked against a standard map through long random sequences on small and
// growing tables (runs that wrap around the end of the slots among them).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Text_Index.h"

TEST(Text_Index, InsertKeepsTheFirstValueFindAndEraseAgreeWithAStandardMap) {
    for (int keys : {8, 40, 3000}) {
        SCOPED_TRACE(keys);
        std::vector<std::string> texts;
        for (int i = 0; i < keys; i++) texts.push_back("assets/" + std::to_string(i * 7919 % 1000003) + ".png");
        Text_Index<uint32_t> index;
        std::unordered_map<std::string, uint32_t> expected;
        std::mt19937 random(1234 + keys);
        for (int step = 0; step < 20 * keys + 200; step++) {
            const std::string &text = texts[random() % texts.size()];
            uint32_t value = (uint32_t)step;
            switch (random() % 3) {
            case 0: {
                auto [held, added] = text_index_insert(index, text, value);
                auto [it, added_expected] = expected.emplace(text, value);
                ASSERT_EQ(added, added_expected) << text;
                ASSERT_EQ(*held, it->second) << text;
                break;
            }
            case 1:
                ASSERT_EQ(text_index_erase(index, text), expected.erase(text) == 1) << text;
                break;
            default: {
                const uint32_t *found = text_index_find(index, text);
                auto it = expected.find(text);
                ASSERT_EQ(found != nullptr, it != expected.end()) << text;
                if (found) ASSERT_EQ(*found, it->second) << text;
            }
            }
            ASSERT_EQ(index.count, (int64_t)expected.size());
        }
        // Every key still held is found with its value; every other one is not.
        for (const std::string &text : texts) {
            const uint32_t *found = text_index_find(index, text);
            auto it = expected.find(text);
            ASSERT_EQ(found != nullptr, it != expected.end()) << text;
            if (found) EXPECT_EQ(*found, it->second);
        }
        ASSERT_LE(index.count * 10, (int64_t)index.slots.size() * 7);
    }
}

TEST(Text_Index, ClearKeepsTheSlotsAndReserveSizesOnce) {
    Text_Index<int> index;
    text_index_reserve(index, 1000);
    size_t slots = index.slots.size();
    EXPECT_GE(slots * 7, 1000u * 10);
    std::vector<std::string> texts;
    for (int i = 0; i < 1000; i++) texts.push_back("f" + std::to_string(i));
    for (int i = 0; i < 1000; i++) EXPECT_TRUE(text_index_insert(index, texts[(size_t)i], i).second);
    EXPECT_EQ(index.slots.size(), slots);
    EXPECT_EQ(*text_index_find(index, "f999"), 999);
    // The empty text is a key like any other.
    EXPECT_EQ(text_index_find(index, ""), nullptr);
    text_index_clear(index);
    EXPECT_EQ(index.count, 0);
    EXPECT_EQ(index.slots.size(), slots);
    EXPECT_EQ(text_index_find(index, "f1"), nullptr);
    EXPECT_FALSE(text_index_erase(index, "f1"));
}
