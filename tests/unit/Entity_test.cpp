// Tests of the entity registry: handles fill bucket 0 first and move on to bucket 1, freed slots are
// reused lowest first, records start zeroed apart from their header, types are told apart, and a
// handle whose record is gone gives null instead of a dangling address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Assert_Test_Helpers.h"
#include "base/Vesk_Entity.h"

using vesk_test::Expected_Assertions;

namespace {

// Creates, looks up and destroys records through one Vesk_Entity_Manager per test. The fixture's
// create() notes the address of each new record in live, and TearDown destroys what is still
// listed there. A test that destroys a record itself therefore calls forget() first, or the record
// would be destroyed twice. Expected handles are written as pairs of bucket index and slot index,
// with 64 slots to a bucket.
struct Test_Window {
    Vesk_Entity entity;
    std::string title;
    int64_t counter = 0;
};

// Its header lies at the same place as a Test_Window's, so only the type value stored in the
// header can tell the two apart.
struct Other_Window {
    Test_Window window;  // a type that begins with another registered type's record
    double value = 0;
};

struct Entity_Test : ::testing::Test {
    Vesk_Entity_Manager em;
    // An entry is either a record still to be destroyed or null. The manager owns the memory; this
    // list just holds addresses.
    std::vector<Vesk_Entity *> live;

    void TearDown() override {
        for (Vesk_Entity *e : live)
            if (e) vesk_entity_manager_destroy(em, e);
    }
    Test_Window *create() {
        Test_Window *w = vesk_entity_manager_create<Test_Window>(em);
        live.push_back(&w->entity);
        return w;
    }
    void forget(Vesk_Entity *e) {
        for (Vesk_Entity *&x : live)
            if (x == e) x = nullptr;
    }
};

}  // namespace

TEST_F(Entity_Test, HandlesFillTheFirstBucketThenTheNext) {
    for (int i = 0; i < 64; i++) {
        Test_Window *w = create();
        EXPECT_EQ(w->entity.id, (Bucket_Locator{0, i}));
    }
    Test_Window *w65 = create();
    EXPECT_EQ(w65->entity.id, (Bucket_Locator{1, 0}));
    EXPECT_EQ(em.buckets.size(), 2u);
}

TEST_F(Entity_Test, DestroyedSlotIsReusedLowestFirst) {
    std::vector<Test_Window *> windows;
    for (int i = 0; i < 10; i++) windows.push_back(create());
    // Slot 7 is freed before slot 5, so reuse in the order of freeing would give 7 first. The
    // handles 5, 7 and then 10 show that the lowest free index wins, and that slots 0 to 9 are
    // full again before 10 is used.
    forget(&windows[7]->entity);
    vesk_entity_manager_destroy(em, &windows[7]->entity);
    forget(&windows[5]->entity);
    vesk_entity_manager_destroy(em, windows[5]->entity.id);
    EXPECT_EQ(create()->entity.id, (Bucket_Locator{0, 5}));
    EXPECT_EQ(create()->entity.id, (Bucket_Locator{0, 7}));
    EXPECT_EQ(create()->entity.id, (Bucket_Locator{0, 10}));
}

TEST_F(Entity_Test, FullBucketRegainsRoomWhenOneOfItsRecordsGoes) {
    std::vector<Test_Window *> windows;
    // 65 records fill bucket 0 and put one into slot 0 of bucket 1.
    for (int i = 0; i < 65; i++) windows.push_back(create());
    forget(&windows[3]->entity);
    vesk_entity_manager_destroy(em, &windows[3]->entity);
    // Bucket 1 still has room and was listed first; bucket 0 went to the end of the list.
    EXPECT_EQ(create()->entity.id, (Bucket_Locator{1, 1}));
    // Slots 2 to 63 fill bucket 1. The next record must then take the one gap in bucket 0, and
    // with both buckets full the one after it opens bucket 2.
    for (int i = 2; i < 64; i++) create();
    EXPECT_EQ(create()->entity.id, (Bucket_Locator{0, 3}));
    EXPECT_EQ(create()->entity.id, (Bucket_Locator{2, 0}));
}

TEST_F(Entity_Test, CreatedRecordIsZeroApartFromItsHeaderAndTypesDiffer) {
    Test_Window *a = create();
    Test_Window *b = create();
    Other_Window *o = vesk_entity_manager_create<Other_Window>(em);
    live.push_back(&o->window.entity);
    EXPECT_TRUE(a->title.empty());
    EXPECT_EQ(a->counter, 0);
    EXPECT_EQ(o->value, 0);
    EXPECT_EQ(a->entity.type, b->entity.type);
    EXPECT_NE(a->entity.type, o->window.entity.type);
    EXPECT_NE(a->entity.type, nullptr);
    EXPECT_EQ(vesk_entity_manager_get(em, o->window.entity.id), &o->window.entity);
    EXPECT_EQ(vesk_entity_manager_get(em, a->entity.id), &a->entity);
}

TEST_F(Entity_Test, NullDestroyIsIgnored) {
    vesk_entity_manager_destroy(em, (Vesk_Entity *)nullptr);
    // No bucket exists until the first record is created.
    EXPECT_TRUE(em.buckets.empty());
}

TEST_F(Entity_Test, StaleOrUnknownHandleGivesNullAfterAnAssertion) {
    Test_Window *w = create();
    // Copied out now, because the record holding it is gone after the destroy.
    Bucket_Locator id = w->entity.id;
    forget(&w->entity);
    vesk_entity_manager_destroy(em, &w->entity);
    {
        Expected_Assertions reported(1);
        EXPECT_EQ(vesk_entity_manager_get(em, id), nullptr);
    }
    {
        // One assertion for each lookup: bucket 9 does not exist, slot -1 is below the range, and
        // slot 64 is one past the last slot, 63.
        Expected_Assertions reported(3);
        EXPECT_EQ(vesk_entity_manager_get(em, Bucket_Locator{9, 0}), nullptr);
        EXPECT_EQ(vesk_entity_manager_get(em, Bucket_Locator{0, -1}), nullptr);
        EXPECT_EQ(vesk_entity_manager_get(em, Bucket_Locator{0, 64}), nullptr);
    }
    // Destroying through the stale handle frees nothing.
    {
        Expected_Assertions reported(1);
        vesk_entity_manager_destroy(em, id);
    }
    // The first destroy brought the count from 1 to 0; a second one taking effect would make it
    // -1.
    EXPECT_EQ(em.buckets[0]->count, 0);
}

TEST(Bucket_Locator, Equality) {
    EXPECT_TRUE((Bucket_Locator{1, 2}) == (Bucket_Locator{1, 2}));
    // The same two numbers swapped must differ, so each member is compared with its own
    // counterpart.
    EXPECT_FALSE((Bucket_Locator{1, 2}) == (Bucket_Locator{2, 1}));
    EXPECT_TRUE(equal(Bucket_Locator{3, 4}, Bucket_Locator{3, 4}));
    EXPECT_FALSE(equal(Bucket_Locator{3, 4}, Bucket_Locator{3, 5}));
}
