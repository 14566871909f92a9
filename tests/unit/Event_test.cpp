// Tests of events: listeners are called in the order of adding with the event's arguments, removal
// takes every listener of an entity (the last ones moving into the gaps), a listener added while the
// event runs is called in the same run, and a listener whose entity is gone is skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Assert_Test_Helpers.h"
#include "base/Vesk_Event.h"

namespace {

// Runs events whose listeners append to the global calls list, from which a test then reads the
// order, names and arguments of the run. The fixture's make() creates an entity and returns its
// handle, which is what vesk_event_add stores beside the function. vesk_event_exec takes the
// manager as well, since it has to turn each handle back into a record. The calls list outlives
// the fixture, so SetUp empties it before each test, and TearDown destroys the records still
// listed in windows.
struct Listener_Window {
    Vesk_Entity entity;
    std::string name;
};

// One shape serves all three listener signatures; arguments a listener does not get are recorded
// as 0.
struct Call {
    std::string name;
    int64_t p1;
    uint32_t p2;
};
std::vector<Call> calls;

// The cast relies on entity being the first member of Listener_Window. The name is copied, so the
// entry stays readable after the record is destroyed.
void on_two(Vesk_Entity *e, int64_t p1, uint32_t p2) { calls.push_back({((Listener_Window *)e)->name, p1, p2}); }

void on_none(Vesk_Entity *e) { calls.push_back({((Listener_Window *)e)->name, 0, 0}); }

enum class Decision : uint8_t { NONE = 0, OK = 1, CANCEL = 2 };
void on_one(Vesk_Entity *e, Decision d) { calls.push_back({((Listener_Window *)e)->name, (int64_t)d, 0}); }

// A listener is handed just its entity and the event's arguments, so the event to grow and the
// handle to add reach on_two_adding through these globals. A test must set both before raising the
// event.
Vesk_Event_Two<int64_t, uint32_t> *growing_event = nullptr;
Bucket_Locator growing_listener;
void on_two_adding(Vesk_Entity *e, int64_t p1, uint32_t p2) {
    // Recorded before the size check below, so the first call of a run sees exactly one entry and
    // adds the new listeners once.
    on_two(e, p1, p2);
    // Enough new listeners to move the list's storage while it is being walked.
    if (calls.size() == 1)
        for (int i = 0; i < 20; i++) vesk_event_add(*growing_event, growing_listener, on_two, 0);
}

struct Event_Test : ::testing::Test {
    Vesk_Entity_Manager em;
    std::vector<Listener_Window *> windows;

    void SetUp() override { calls.clear(); }
    void TearDown() override {
        for (Listener_Window *w : windows)
            if (w) vesk_entity_manager_destroy(em, &w->entity);
    }
    Bucket_Locator make(const char *name) {
        Listener_Window *w = vesk_entity_manager_create<Listener_Window>(em);
        w->name = name;
        windows.push_back(w);
        return w->entity.id;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const Call &c : calls) out.push_back(c.name);
        return out;
    }
};

}  // namespace

TEST_F(Event_Test, RaisingWithoutListenersDoesNothing) {
    Vesk_Event_Two<int64_t, uint32_t> evt;
    // The casts give the arguments the event's own types; plain literals would be int.
    vesk_event_exec(em, evt, (int64_t)1, (uint32_t)2);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Event_Test, ListenersAreCalledInOrderOfAddingWhateverTheirPriority) {
    Vesk_Event_Two<int64_t, uint32_t> evt;
    // Sorting by the priorities 9, 0 and 5 would give b, c, a or a, c, b, so the order a, b, c can
    // come only from the order of adding.
    vesk_event_add(evt, make("a"), on_two, 9);
    vesk_event_add(evt, make("b"), on_two, 0);
    vesk_event_add(evt, make("c"), on_two, 5);
    vesk_event_exec(em, evt, (int64_t)-7, (uint32_t)42);
    ASSERT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(calls[1].p1, -7);
    EXPECT_EQ(calls[1].p2, 42u);
}

TEST_F(Event_Test, EveryEventTypeCarriesItsArguments) {
    Vesk_Event plain;
    Vesk_Event_One<Decision> one;
    Bucket_Locator d = make("dialog");
    vesk_event_add(plain, d, on_none, 0);
    vesk_event_add(one, d, on_one, 0);
    vesk_event_exec(em, plain);
    vesk_event_exec(em, one, Decision::CANCEL);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].p1, (int64_t)Decision::CANCEL);
}

TEST_F(Event_Test, RemovingAnEntityTakesAllItsListenersAndMovesTheLastIntoTheGaps) {
    Vesk_Event_Two<int64_t, uint32_t> evt;
    Bucket_Locator a = make("a"), b = make("b"), c = make("c");
    vesk_event_add(evt, a, on_two, 0);
    vesk_event_add(evt, b, on_two, 0);
    vesk_event_add(evt, a, on_two, 0);
    vesk_event_add(evt, c, on_two, 0);
    vesk_event_remove(evt, make("nobody"));
    EXPECT_EQ(evt.listeners.size(), 4u);
    // The list a, b, a, c loses its first entry and c moves into the gap, giving c, b, a. The
    // remaining a is last and simply drops off, leaving c, b.
    vesk_event_remove(evt, a);
    vesk_event_exec(em, evt, (int64_t)0, (uint32_t)0);
    EXPECT_EQ(names(), (std::vector<std::string>{"c", "b"}));
}

TEST_F(Event_Test, RemoveAllFreesTheStorageAndALaterAddAllocatesAgain) {
    Vesk_Event_Two<int64_t, uint32_t> evt;
    Bucket_Locator a = make("a");
    vesk_event_add(evt, a, on_two, 0);
    EXPECT_GE(evt.listeners.capacity(), 8u);
    vesk_event_remove_all(evt);
    EXPECT_EQ(evt.listeners.size(), 0u);
    EXPECT_EQ(evt.listeners.capacity(), 0u);
    vesk_event_add(evt, a, on_two, 0);
    vesk_event_exec(em, evt, (int64_t)0, (uint32_t)0);
    EXPECT_EQ(names(), (std::vector<std::string>{"a"}));
}

TEST_F(Event_Test, ListenerAddedDuringTheRunIsCalledInTheSameRun) {
    Vesk_Event_Two<int64_t, uint32_t> evt;
    growing_event = &evt;
    growing_listener = make("late");
    vesk_event_add(evt, make("first"), on_two_adding, 0);
    vesk_event_exec(em, evt, (int64_t)3, (uint32_t)4);
    // One call of "first" plus the 20 listeners it added. They all share one handle and function,
    // so equal listeners are kept apart, not merged.
    ASSERT_EQ(calls.size(), 21u);
    EXPECT_EQ(calls[0].name, "first");
    EXPECT_EQ(calls[20].name, "late");
    EXPECT_EQ(calls[20].p1, 3);
}

TEST_F(Event_Test, ListenerOfADestroyedEntityIsSkippedAfterAnAssertion) {
    Vesk_Event_Two<int64_t, uint32_t> evt;
    Bucket_Locator gone = make("gone");
    vesk_event_add(evt, gone, on_two, 0);
    vesk_event_add(evt, make("kept"), on_two, 0);
    // The event is not told, so it still holds a listener with this handle.
    vesk_entity_manager_destroy(em, gone);
    // "gone" was made first and so has index 0; the null keeps TearDown from destroying it again.
    windows[0] = nullptr;
    {
        vesk_test::Expected_Assertions reported(1);
        vesk_event_exec(em, evt, (int64_t)0, (uint32_t)0);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"kept"}));
}
