// The main window's menu bar: File, Views, Server, Workspace, Debug and Help. Almost every item
// sets a flag that another part of the GUI acts on (a panel's open flag, a popup to open, the quit
// question) or calls one operation of the current client; the menu bar keeps no state. Every menu
// and item is recorded for the test-only frame description, with its enabled state.
#include <imgui.h>

#include <string>

#include "App_Version.h"
#include "app/Vesk_App.h"
#include "base/Vesk_Print.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Requests.h"
#include "gui/Vesk_Gui.h"
#include "gui/Vesk_Gui_Main_Window.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "wire/Vesk_Connection.h"
#include "workspace/Vesk_Rule_Files.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Temp.h"

static constexpr std::string_view MENU_NOT_SUPPORTED = "Not supported on this platform.";

// =================================================================================================
// Items
// =================================================================================================

static bool menu_begin(const char *label, bool enabled = true) {
    bool open = ImGui::BeginMenu(label, enabled);
    vesk_gui_test_item(label, label);
    return open;
}

static bool menu_item(const char *label, const char *shortcut = nullptr, bool enabled = true) {
    bool chosen = ImGui::MenuItem(label, shortcut, false, enabled);
    vesk_gui_test_item(label, label);
    return chosen;
}

// A check item on a stored flag; recorded with "checked" or an empty text.
static void menu_check(const char *label, Dv_Bool &flag, bool enabled = true) {
    bool value = flag;
    if (ImGui::MenuItem(label, nullptr, &value, enabled)) flag = value;
    vesk_gui_test_item(label, flag ? "checked" : "");
}

// An item whose text holds data (a folder path, the file explorer's name): drawn over an
// unlabelled item of the row, so the text is never read as an ImGui label. Recorded under `id`.
static bool menu_data_item(std::string_view id, std::string_view text, bool checked = false, bool enabled = true) {
    ImGui::PushID(id.data(), id.data() + id.size());
    ImVec2 start = ImGui::GetCursorScreenPos();
    bool chosen = ImGui::MenuItem("##data-item", nullptr, checked, enabled);
    ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(start);
    ImGui::BeginDisabled(!enabled);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::EndDisabled();
    vesk_gui_test_item(id, text);
    ImGui::SetCursorScreenPos(after);
    ImGui::PopID();
    return chosen;
}

// An item this platform does not offer: shown disabled, its tooltip says why.
static void menu_unsupported_item(const char *label) {
    menu_item(label, nullptr, false);
    if (gui_is_item_hovered_for_tooltip()) gui_set_tooltip(MENU_NOT_SUPPORTED);
}

// =================================================================================================
// Menus
// =================================================================================================

static void menu_file(Vesk_Gui *gui) {
    if (!menu_begin("File")) return;
    if (menu_item("Create New Workspace")) gui->is_creating_workspace = true;
    if (menu_begin("Switch Workspace", !gui->clients.empty())) {
        for (size_t i = 0; i < gui->clients.size(); i++) {
            const Vesk_Client *client = gui->clients[i];
            std::string_view path = client->workspace ? std::string_view(client->workspace->path) : std::string_view();
            if (menu_data_item(vesk_tprint("workspace-%", (int64_t)i), path, (int64_t)i == gui->current_client_index)) {
                gui->current_client_index = (int64_t)i;
                vesk_gui_install_logger(gui);
                vesk_gui_save_settings(gui);
            }
        }
        ImGui::EndMenu();
    }
    if (menu_item("Open App Folder"))
        vesk_open_os_navigator_on_folder(gui->app->preferences, vesk_app_data_path_talloc(gui->app, ""));
    if (menu_item("Preferences")) gui->panels.preferences_open = true;
    if (menu_item("Quit")) gui->main_window->wants_to_quit = true;
    ImGui::EndMenu();
}

static void menu_views(Vesk_Gui *gui) {
    if (!menu_begin("Views")) return;
    Vesk_Gui_Panel_Flags &panels = gui->panels;
    menu_check("Files", panels.files_open);
    menu_check("Changes", panels.changes_open);
    menu_check("History", panels.history_open);
    menu_check("Changelist Details", panels.history_cl_open);
    menu_check("Log", panels.log_open);
    menu_check("Stats", panels.stats_open);
    menu_check("Diff (Experimental)", panels.diff_open);
    menu_check("Tags", panels.tags_open);
    menu_check("Ignore Inspector", panels.ignore_open);
    if (menu_item("Reset Layout")) gui->main_window->reset_layout = true;
    ImGui::EndMenu();
}

static void menu_server(Vesk_Gui *gui, Vesk_Client *client) {
    bool enabled = client && !client->host.empty() && !client->port.empty();
    if (!menu_begin("Server", enabled)) return;
    Vesk_Gui_Panel_Flags &panels = gui->panels;
    menu_check("Configuration", panels.server_config_open);
    menu_check("Integrity Check", panels.server_integrity_check_open);
    menu_check("Admin Log", panels.admin_log_open);
    if (menu_item("Projects")) vesk_gui_projects_window_open(client);
    if (menu_item("Users")) vesk_gui_users_window_open();
    ImGui::Separator();
    if (vesk_client_has_built_in_server(client) && menu_begin("Built-in Server")) {
        if (vesk_client_is_built_in_server_running(client)) {
            if (menu_item("Shutdown")) vesk_client_stop_built_in_server(client);
        } else if (menu_item("Start")) {
            vesk_client_start_built_in_server(client);
        }
        ImGui::EndMenu();
    }
    if (menu_begin("Connection")) {
        bool disconnected = client->connection->state == Vesk_Connection_State::DISCONNECTED;
        if (menu_item("Set Connection", nullptr, disconnected)) gui->main_window->request_open_popup = "Connect To Server";
        if (disconnected) {
            if (menu_item("Connect")) vesk_gui_connect_to_server(gui);
        } else if (menu_item("Disconnect")) {
            vesk_connection_disconnect(*client->connection);
        }
        ImGui::EndMenu();
    }
    ImGui::EndMenu();
}

// The ".vesk_ignore" or ".vesk_locks" item: create the file while it has no rules, else open it
// with the program that opens its kind of file, else show it in the file explorer.
static void menu_rule_file_item(Vesk_Gui *gui, Vesk_Client *client, std::string_view name, bool has_entries,
                                bool (*create)(Vesk_Workspace *)) {
    const Vesk_App_Preferences &preferences = gui->app->preferences;
    std::string id = vesk_print("% item", name);
    if (!client || !has_entries) {
        if (menu_data_item(id, vesk_tprint("Create %", name), false, client != nullptr) && client)
            create(client->workspace.get());
        return;
    }
    std::string path(vesk_workspace_get_path_talloc(client->workspace.get(), name));
    bool has_default = false;
    for (const Vesk_App_Open_With &open_with : preferences.open_with_entries)
        if (vesk_is_default_open_with(open_with, path)) {
            has_default = true;
            break;
        }
    if (has_default) {
        if (menu_data_item(id, vesk_tprint("Open %", name))) vesk_launch_open_default(preferences, path);
    } else {
        if (menu_data_item(id, vesk_tprint("Open % In %", name, vesk_os_navigator(preferences))))
            vesk_open_os_navigator(preferences, path);
    }
}

static void menu_workspace(Vesk_Gui *gui, Vesk_Client *client) {
    if (!menu_begin("Workspace")) return;
    const Vesk_App_Preferences &preferences = gui->app->preferences;
    Vesk_Workspace *workspace = client ? client->workspace.get() : nullptr;
    std::string_view open_in = vesk_tprint("Open In %", vesk_os_navigator(preferences));
    if (menu_data_item("Open In", open_in, false, workspace != nullptr) && workspace)
        vesk_open_os_navigator_on_folder(preferences, workspace->path);
    menu_rule_file_item(gui, workspace ? client : nullptr, ".vesk_ignore",
                        workspace && !workspace->ws_file_db.ignore_entries.empty(), vesk_workspace_create_default_ignore);
    menu_rule_file_item(gui, workspace ? client : nullptr, ".vesk_locks",
                        workspace && !workspace->ws_file_db.lock_entries.empty(), vesk_workspace_create_default_locks);
    if (menu_item("Go To...", "Ctrl+G", client != nullptr)) gui->main_window->request_open_popup = "Go To...";
    ImGui::Separator();
    if (menu_item("Import From Git", nullptr, client != nullptr)) gui->import_panel_open = true;
    ImGui::Separator();
    if (menu_item("Remove...", nullptr, client != nullptr))
        gui->main_window->request_open_popup = "Remove Current Workspace?";
    ImGui::EndMenu();
}

static void menu_reconcile_item(Vesk_Client *client, const char *label, const char *shortcut, Vesk_Reconcile_Type type,
                                std::string_view tooltip) {
    if (menu_item(label, shortcut, client != nullptr) && client)
        vesk_client_request_reconcile(client, type, false, nullptr);
    if (gui_is_item_hovered_for_tooltip()) gui_set_tooltip(tooltip);
}

static void menu_debug(Vesk_Gui *gui, Vesk_Client *client) {
    if (!menu_begin("Debug")) return;
    menu_unsupported_item("Attach Debugger");
    if (menu_item("Sync", nullptr, client != nullptr) && client) vesk_client_queue_admin_log_sync(client, true, {}, "", 0);
    if (menu_begin("Reconcile")) {
        menu_reconcile_item(client, "Full", "F5", Vesk_Reconcile_Type::FULL,
                            "Full reconcile uses cached data for maximal performance");
        menu_reconcile_item(client, "Full (Reload Ignore)", nullptr, Vesk_Reconcile_Type::FULL_RELOAD_IGNORE,
                            "Reloads the ignore file before triggernig a full reconcile");
        menu_reconcile_item(client, "Full (Discard Cached Data)", "Shift+F5", Vesk_Reconcile_Type::FULL_DISCARD_CACHED,
                            "Reloads the ignore file and discards all cached data before doing a full reconcile");
        ImGui::EndMenu();
    }
    if (menu_item("Log Internal State", "F10", client != nullptr) && client) vesk_client_log_internal_state(client);
    if (menu_item("Execute Server Maintenance", nullptr, client != nullptr) && client) {
        if (Vesk_Project *project = vesk_client_get_project(client))
            vesk_client_queue_maintenance(client, project->data.name, true, true);
    }
    if (menu_item("Rebuild Workspace Changelist Caches", nullptr, client != nullptr) && client && client->workspace) {
        Vesk_Project *project = vesk_client_get_project(client);
        for (Vesk_Workspace_Changelist &ws_cl : client->workspace->ws_changelists)
            if (ws_cl.shelf_id.cl_id != 0) vesk_workspace_rebuild_shelf_cache(client->workspace.get(), project, &ws_cl);
    }
    if (menu_item("Forget Logins")) vesk_app_forget_logins(gui->app);
    ImGui::EndMenu();
}

static void menu_help(Vesk_Gui *gui) {
    if (!menu_begin("Help")) return;
    std::string version(app_version_tprint(gui->app->version));
    std::string label = vesk_print("Version: %", version);
    if (menu_item(label.c_str())) ImGui::SetClipboardText(version.c_str());
    ImGui::Separator();
    menu_unsupported_item("Documentation");
    menu_unsupported_item("Community");
    ImGui::EndMenu();
}

void vesk_gui_menu_bar(Vesk_Gui *gui) {
    if (!ImGui::BeginMenuBar()) return;
    Vesk_Client *client = vesk_gui_get_current_client(gui);
    menu_file(gui);
    menu_views(gui);
    menu_server(gui, client);
    menu_workspace(gui, client);
    menu_debug(gui, client);
    menu_help(gui);
    ImGui::EndMenuBar();
}
