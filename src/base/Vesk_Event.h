// Events: lists of listeners, each an entity of the registry (by handle, never by address) and a
// procedure called with that entity followed by the event's arguments. The workspace raises its
// changelist events through them, and a dialog reports its decision to whoever waits for it.
//
// One generic set of operations serves the three event types: `vesk_event_add`,
// `vesk_event_remove`, `vesk_event_remove_all` and `vesk_event_exec`.
#pragma once

#include <cstdint>
#include <vector>

#include "Debug_Helper.h"
#include "base/Vesk_Entity.h"

template <typename FUNC>
struct Vesk_Event_Data {
    Bucket_Locator entity_id;
    uint8_t priority = 0;  // kept with the listener; nothing orders by it
    FUNC func = nullptr;
};

struct Vesk_Event {
    using Func = void (*)(Vesk_Entity *entity);
    std::vector<Vesk_Event_Data<Func>> listeners;
};

template <typename P>
struct Vesk_Event_One {
    using Func = void (*)(Vesk_Entity *entity, P p);
    std::vector<Vesk_Event_Data<Func>> listeners;
};

template <typename P1, typename P2>
struct Vesk_Event_Two {
    using Func = void (*)(Vesk_Entity *entity, P1 p1, P2 p2);
    std::vector<Vesk_Event_Data<Func>> listeners;
};

// Appends a listener; the same entity added twice is called twice.
template <typename EVT>
void vesk_event_add(EVT &evt, Bucket_Locator entity_id, typename EVT::Func func, uint8_t priority) {
    if (evt.listeners.size() == evt.listeners.capacity())
        evt.listeners.reserve(evt.listeners.empty() ? 8 : evt.listeners.capacity() * 2);
    evt.listeners.push_back({entity_id, priority, func});
}

// Removes every listener of the entity: each is overwritten by the last listener and the same
// position is examined again.
template <typename EVT>
void vesk_event_remove(EVT &evt, Bucket_Locator entity_id) {
    for (size_t i = 0; i < evt.listeners.size();) {
        if (evt.listeners[i].entity_id == entity_id) {
            evt.listeners[i] = evt.listeners.back();
            evt.listeners.pop_back();
        } else {
            i++;
        }
    }
}

// Removes every listener and frees the list's storage.
template <typename EVT>
void vesk_event_remove_all(EVT &evt) {
    decltype(evt.listeners)().swap(evt.listeners);
}

// Calls every listener in order. Count and storage are read again at every step, so a listener
// added by a callback is called in the same run. A listener whose entity is no longer registered
// fails the registry's assertion and is skipped.
template <typename EVT, typename... Args>
void vesk_event_exec(Vesk_Entity_Manager &em, EVT &evt, const Args &...args) {
    for (size_t i = 0; i < evt.listeners.size(); i++) {
        // A copy: the callback may grow the list and move its storage.
        auto listener = evt.listeners[i];
        Vesk_Entity *entity = vesk_entity_manager_get(em, listener.entity_id);
        if (entity && listener.func) listener.func(entity, args...);
    }
}
