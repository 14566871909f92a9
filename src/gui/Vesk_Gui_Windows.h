// The registry of in-GUI windows: every floating window (a changelist, a file's history, the
// shelve window, ...) is a record that begins with `Vesk_Client_Window`, lives in the entity
// manager, and is listed by its handle in the registry, which the main window draws from the last
// entry to the first each frame. Creation reuses an open window of the same type and title when
// asked; a window removes itself with `vesk_window_destroy`, which moves the last handle into its
// place. Also the generic OK/Cancel dialog on the same header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Vesk_Entity.h"
#include "base/Vesk_Event.h"

struct Vesk_Window;
using Vesk_Window_Proc = void (*)(Vesk_Window *window);

struct Vesk_Window {
    Vesk_Entity entity;
    std::string title;  // the window's identity, and its ImGui name
    Vesk_Window_Proc render = nullptr;
    Vesk_Window_Proc close = nullptr;
};

// A window that belongs to one workspace's session; it finds its client each frame by the id and
// closes when the client is gone.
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
void vesk_window_registry_render(Vesk_Window_Registry &registry);

// =================================================================================================
// The OK/Cancel dialog
// =================================================================================================

enum class Vesk_Gui_Dialog_Decision : uint64_t { NONE = 0, OK = 1, CANCEL = 2 };

struct Vesk_Gui_Dialog {
    Vesk_Window view;
    std::string description;
    std::string ok;
    std::string cancel;  // empty: an OK-only dialog
    Vesk_Gui_Dialog_Decision decision = Vesk_Gui_Dialog_Decision::NONE;
    Vesk_Event_One<Vesk_Gui_Dialog_Decision> on_close;
    Vesk_Window_Registry *registry = nullptr;
};

// A dialog is not listed in the registry: whoever creates it draws it by calling its render.
Vesk_Gui_Dialog *vesk_gui_dialog_create(Vesk_Window_Registry &registry, std::string_view title,
                                        std::string_view description, std::string_view ok, std::string_view cancel);
void vesk_gui_dialog_render(Vesk_Window *window);
// Without a decision: CANCEL when it has a cancel text, else OK. Fires on_close and frees it.
void vesk_gui_dialog_close(Vesk_Window *window);
