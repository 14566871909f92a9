// The registry of in-GUI windows and the OK/Cancel dialog.
#include "gui/Vesk_Gui_Windows.h"

#include <imgui.h>

#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"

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

void vesk_window_registry_render(Vesk_Window_Registry &registry) {
    // From the last to the first: a window that removes itself moves an entry already drawn into
    // its slot, so none is skipped or drawn twice.
    for (size_t i = registry.window_ids.size(); i-- > 0;) {
        if (i >= registry.window_ids.size()) continue;
        Vesk_Entity *entity = vesk_entity_manager_get(*registry.entity_manager, registry.window_ids[i]);
        Vesk_Window *window = (Vesk_Window *)entity;
        if (window && window->render) window->render(window);
    }
}

// =================================================================================================
// The OK/Cancel dialog
// =================================================================================================

Vesk_Gui_Dialog *vesk_gui_dialog_create(Vesk_Window_Registry &registry, std::string_view title,
                                        std::string_view description, std::string_view ok, std::string_view cancel) {
    Vesk_Gui_Dialog *dialog = vesk_entity_manager_create<Vesk_Gui_Dialog>(*registry.entity_manager);
    dialog->view.title.assign(title);
    dialog->description.assign(description);
    dialog->ok.assign(ok);
    dialog->cancel.assign(cancel);
    dialog->view.render = vesk_gui_dialog_render;
    dialog->view.close = vesk_gui_dialog_close;
    dialog->registry = &registry;
    return dialog;
}

void vesk_gui_dialog_render(Vesk_Window *window) {
    Vesk_Gui_Dialog *dialog = (Vesk_Gui_Dialog *)window;
    ImGui::PushID(dialog);
    if (ImGui::Begin(dialog->view.title.c_str(), nullptr, ImGuiWindowFlags_NoCollapse)) {
        ImGui::TextUnformatted(dialog->description.c_str());
        if (!dialog->cancel.empty()) {
            if (vesk_gui_button(dialog->cancel.c_str())) dialog->decision = Vesk_Gui_Dialog_Decision::CANCEL;
            ImGui::SameLine();
            if (vesk_gui_button(dialog->ok.c_str())) dialog->decision = Vesk_Gui_Dialog_Decision::OK;
        } else {
            ImGui::Spacing();
            if (vesk_gui_button(dialog->ok.c_str())) dialog->decision = Vesk_Gui_Dialog_Decision::OK;
            ImGui::Spacing();
        }
    }
    ImGui::End();
    ImGui::PopID();
    if (dialog->decision != Vesk_Gui_Dialog_Decision::NONE) dialog->view.close(window);
}

void vesk_gui_dialog_close(Vesk_Window *window) {
    Vesk_Gui_Dialog *dialog = (Vesk_Gui_Dialog *)window;
    if (dialog->decision == Vesk_Gui_Dialog_Decision::NONE)
        dialog->decision = dialog->cancel.empty() ? Vesk_Gui_Dialog_Decision::OK : Vesk_Gui_Dialog_Decision::CANCEL;
    Vesk_Window_Registry &registry = *dialog->registry;
    vesk_event_exec(*registry.entity_manager, dialog->on_close, dialog->decision);
    vesk_event_remove_all(dialog->on_close);
    vesk_window_destroy(registry, window);
}
