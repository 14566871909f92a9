// The registry of in-GUI windows: every floating window (a changelist, a file's history, the
// shelve window, ...) is a record that begins with `Vesk_Client_Window`, lives in the entity
// manager, and is listed by its handle in the registry, which the main window draws from the last
// entry to the first each frame, handing each the frame (its session's view is found there by the
// session id the window keeps). Creation reuses an open window of the same type and title when
// asked; a window removes itself with `vesk_window_destroy`, which moves the last handle into its
// place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Vesk_Entity.h"

struct Vesk_Window;
struct Vesk_Gui_Frame;
using Vesk_Window_Proc = void (*)(Vesk_Window *window);
using Vesk_Window_Render_Proc = void (*)(Vesk_Window *window, Vesk_Gui_Frame &frame);

struct Vesk_Window {
    Vesk_Entity entity;
    std::string title;  // the window's identity, and its ImGui name
    Vesk_Window_Render_Proc render = nullptr;
    Vesk_Window_Proc close = nullptr;
};

// A window that belongs to one workspace's session; it finds its session's view each frame by the
// id and closes when the session is gone.
struct Vesk_Client_Window {
    Vesk_Window window;
    int64_t client_session_id = -1;
};

struct Vesk_Window_Registry {
    Vesk_Entity_Manager *entity_manager = nullptr;
    std::vector<Bucket_Locator> window_ids;  // creation order until the first removal
};

// The registry the main window draws; set when the main window is created.
extern Vesk_Window_Registry *vesk_window_registry;

Vesk_Window *vesk_window_registry_find(Vesk_Window_Registry &registry, Vesk_Entity_Type type, std::string_view title);
void vesk_window_registry_add(Vesk_Window_Registry &registry, Vesk_Window *window, std::string_view title);

// A window of type T (which begins with a `Vesk_Client_Window` named client_window): the open one
// of that type and title when `return_if_already_exists`, else a new one.
template <typename T>
T *vesk_window_create(Vesk_Window_Registry &registry, std::string_view title, bool return_if_already_exists) {
    if (return_if_already_exists)
        if (Vesk_Window *found = vesk_window_registry_find(registry, vesk_entity_type_of<T>(), title)) return (T *)found;
    T *t = vesk_entity_manager_create<T>(*registry.entity_manager);
    vesk_window_registry_add(registry, (Vesk_Window *)t, title);
    return t;
}

// Removes the window from the registry and frees it; every close procedure ends with it.
void vesk_window_destroy(Vesk_Window_Registry &registry, Vesk_Window *window);
// Draws every registered window, from the last to the first (a window may remove itself).
void vesk_window_registry_render(Vesk_Window_Registry &registry, Vesk_Gui_Frame &frame);
// Each window of type T gets `visit` (windows may not be destroyed meanwhile).
template <typename T, typename Visit>
void vesk_window_registry_each(Vesk_Window_Registry &registry, Visit visit) {
    for (const Bucket_Locator &id : registry.window_ids) {
        Vesk_Entity *entity = vesk_entity_manager_get(*registry.entity_manager, id);
        if (entity && entity->type == vesk_entity_type_of<T>()) visit((T *)entity);
    }
}
