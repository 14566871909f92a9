// The registry of in-GUI windows.
#include "gui/Vesk_Gui_Windows.h"

Vesk_Window_Registry *vesk_window_registry = nullptr;

Vesk_Window *vesk_window_registry_find(Vesk_Window_Registry &registry, Vesk_Entity_Type type, std::string_view title) {
    for (const Bucket_Locator &id : registry.window_ids) {
        Vesk_Entity *entity = vesk_entity_manager_get(*registry.entity_manager, id);
        if (entity && entity->type == type && ((Vesk_Window *)entity)->title == title) return (Vesk_Window *)entity;
    }
    return nullptr;
}

void vesk_window_registry_add(Vesk_Window_Registry &registry, Vesk_Window *window, std::string_view title) {
    window->title.assign(title);
    registry.window_ids.push_back(window->entity.id);
}

void vesk_window_destroy(Vesk_Window_Registry &registry, Vesk_Window *window) {
    for (size_t i = 0; i < registry.window_ids.size(); i++) {
        if (registry.window_ids[i] != window->entity.id) continue;
        registry.window_ids[i] = registry.window_ids.back();
        registry.window_ids.pop_back();
        break;
    }
    vesk_entity_manager_destroy(*registry.entity_manager, &window->entity);
}

void vesk_window_registry_render(Vesk_Window_Registry &registry, Vesk_Gui_Frame &frame) {
    // From the last to the first: a window that removes itself moves an entry already drawn into
    // its slot, so none is skipped or drawn twice.
    for (size_t i = registry.window_ids.size(); i-- > 0;) {
        if (i >= registry.window_ids.size()) continue;
        Vesk_Entity *entity = vesk_entity_manager_get(*registry.entity_manager, registry.window_ids[i]);
        Vesk_Window *window = (Vesk_Window *)entity;
        if (window && window->render) window->render(window, frame);
    }
}

