// The main window's menu bar: File, Views, Server, Workspace, Debug and Help. Almost every item
// sets a flag that another part of the GUI acts on (a panel's open flag), asks something of the
// frame (a popup, a window, the shell's switch or quit) or queues one request on the current
// session; the menu bar keeps no state. Every menu and item is recorded for the test-only frame
// description, with its enabled state.
#include <imgui.h>

#include <string>

#include "App_Version.h"
#include "app/Vesk_App.h"
#include "base/Vesk_Print.h"
#include "client/Vesk_Client_Requests.h"
#include "gui/Vesk_Gui_Frame.h"
#include "gui/Vesk_Gui_Main_Window.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Rule_Files.h"
#include "workspace/Vesk_Workspace_Scan.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_Temp.h"

static constexpr std::string_view MENU_NOT_SUPPORTED = "Not supported on this platform.";

// =================================================================================================
// Items
// =================================================================================================

static bool menu_begin(const char *label, bool enabled = true) {
    // ImGui wants EndMenu only after a true result, so callers return or skip the block on false.
    // The menu is recorded either way, so a closed one is in the test description too.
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
    // ImGui needs a plain bool to write to, so the flag goes through a copy and is assigned only
    // when the item was clicked.
    bool value = flag;
    if (ImGui::MenuItem(label, nullptr, &value, enabled)) flag = value;
    // Recorded after the assignment, so a click shows in the description of the same frame.
    vesk_gui_test_item(label, flag ? "checked" : "");
}

// An item whose text holds data (a folder path, the file explorer's name): drawn over an
// unlabelled item of the row, so the text is never read as an ImGui label. Recorded under `id`.
static bool menu_data_item(std::string_view id, std::string_view text, bool checked = false, bool enabled = true) {
    // Every such row uses the same hidden label "##data-item"; the pushed id is what keeps the
    // rows of one menu apart. It must therefore be unique within its menu.
    ImGui::PushID(id.data(), id.data() + id.size());
    ImVec2 start = ImGui::GetCursorScreenPos();
    // Takes the click, the highlight and the check mark, but shows no text. The cursor position
    // after it is kept, so that the row can end where a normal item would.
    bool chosen = ImGui::MenuItem("##data-item", nullptr, checked, enabled);
    ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(start);
    // The text is an item of its own and has to be greyed separately to match a disabled row.
    ImGui::BeginDisabled(!enabled);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::EndDisabled();
    vesk_gui_test_item(id, text);
    // Drawing the text moved the cursor again; putting it back makes the next item follow the row
    // and not the text.
    ImGui::SetCursorScreenPos(after);
    ImGui::PopID();
    return chosen;
}

// An item this platform does not offer: shown disabled, its tooltip says why.
static void menu_unsupported_item(const char *label) {
    // The item can never be chosen, so its result is dropped. The tooltip test must follow
    // directly, as it concerns the item just drawn.
    menu_item(label, nullptr, false);
    if (gui_is_item_hovered_for_tooltip()) gui_set_tooltip(MENU_NOT_SUPPORTED);
}

// =================================================================================================
// Menus
// =================================================================================================

static void menu_file(Vesk_Gui *gui, Vesk_Gui_Frame &frame) {
    if (!menu_begin("File")) return;
    if (menu_item("Create New Workspace")) gui->is_creating_workspace = true;
    // Without sessions the submenu is disabled and stays closed.
    if (menu_begin("Switch Workspace", !frame.sessions.empty())) {
        for (size_t i = 0; i < frame.sessions.size(); i++) {
            std::string_view path = frame.sessions[i].status.workspace_path;
            // The id comes from the index, as in "workspace-0", and not from the path. The check
            // mark compares addresses, which works because current points into this same list.
            // Choosing a row only stores the index, so the list does not change under the loop.
            if (menu_data_item(vesk_tprint("workspace-%", (int64_t)i), path, &frame.sessions[i] == frame.current))
                frame.shell.switch_to_index = (int64_t)i;
        }
        ImGui::EndMenu();
    }
    if (menu_item("Open App Folder"))
        vesk_open_os_navigator_on_folder(gui->app->preferences, vesk_app_data_path_talloc(gui->app, ""));
    if (menu_item("Preferences")) gui->panels.preferences_open = true;
    // The same flag as the OS close button sets, so both ways lead to one confirmation.
    if (menu_item("Quit")) frame.shell.quit = true;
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
    // The main window's record is reached through the GUI record and may be null; the click then
    // does nothing.
    if (menu_item("Reset Layout") && gui->main_window) gui->main_window->reset_layout = true;
    ImGui::EndMenu();
}

static void menu_server(Vesk_Gui *gui, Vesk_Gui_Frame &frame, Vesk_Gui_Session *session) {
    // A server counts as known only with both a host and a port. ImGui does not open a disabled
    // menu, and closes one that becomes disabled, so everything after the next line may use
    // session without a null test.
    bool enabled = session && !session->status.host.empty() && !session->status.port.empty();
    if (!menu_begin("Server", enabled)) return;
    Vesk_Gui_Panel_Flags &panels = gui->panels;
    menu_check("Configuration", panels.server_config_open);
    menu_check("Integrity Check", panels.server_integrity_check_open);
    menu_check("Admin Log", panels.admin_log_open);
    // Only asks: the window is opened after the whole frame is drawn, with the session looked up
    // again by then.
    if (menu_item("Projects")) vesk_gui_ask_session_window(*session, Vesk_Gui_Window_Kind::PROJECTS);
    if (menu_item("Users")) vesk_gui_ask_session_window(*session, Vesk_Gui_Window_Kind::USERS);
    ImGui::Separator();
    // The first test hides the submenu altogether for a session without a built-in server. Inside,
    // either Shutdown or Start is offered, depending on whether it runs.
    if (vesk_gui_session_has_built_in_server(*session) && menu_begin("Built-in Server")) {
        if (vesk_gui_session_built_in_server_runs(*session)) {
            if (menu_item("Shutdown")) vesk_gui_session_stop_built_in_server(*session);
        } else if (menu_item("Start")) {
            vesk_gui_session_start_built_in_server(*session);
        }
        ImGui::EndMenu();
    }
    if (menu_begin("Connection")) {
        bool disconnected = session->status.connection_state == Vesk_Connection_State::DISCONNECTED;
        // The server can be changed only while disconnected. The text is the popup's name and is
        // opened later by the main window, because opening it here would tie it to this menu.
        if (menu_item("Set Connection", nullptr, disconnected)) frame.shell.open_popup = "Connect To Server";
        // Any state other than DISCONNECTED offers Disconnect, so an attempt still under way can
        // be ended too. Connect is left to the shell as an ask, while Disconnect acts on the
        // session at once.
        if (disconnected) {
            if (menu_item("Connect")) frame.shell.connect_current = true;
        } else if (menu_item("Disconnect")) {
            vesk_gui_session_disconnect(*session);
        }
        ImGui::EndMenu();
    }
    ImGui::EndMenu();
}

// The ".vesk_ignore" or ".vesk_locks" item: create the file while it has no rules, else open it
// with the program that opens its kind of file, else show it in the file explorer.
static void menu_rule_file_item(Vesk_Gui *gui, const Vesk_Workspace *workspace, std::string_view name, bool has_entries,
                                bool (*create)(std::string_view workspace_path)) {
    const Vesk_App_Preferences &preferences = gui->app->preferences;
    // The id stays the same while the text changes between "Create", "Open" and "Open ... In ...":
    // for ".vesk_locks" it is ".vesk_locks item" in each case.
    std::string id = vesk_print("% item", name);
    // Whether to create is decided by the rules loaded, not by looking at the disk each frame.
    // Without a workspace the Create item is still shown, but disabled.
    if (!workspace || !has_entries) {
        // Written once, on the click; the watcher brings its rules in.
        if (menu_data_item(id, vesk_tprint("Create %", name), false, workspace != nullptr) && workspace)
            create(workspace->path);
        return;
    }
    std::string path = vesk_print("%0%", workspace->path, name);
    bool has_default = false;
    // One matching entry is enough; it only decides between opening the file itself and showing it
    // in the file explorer.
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

static void menu_workspace(Vesk_Gui *gui, Vesk_Gui_Frame &frame, Vesk_Gui_Session *session) {
    if (!menu_begin("Workspace")) return;
    const Vesk_App_Preferences &preferences = gui->app->preferences;
    // Null without a session, and also while the session has no workspace; the items below are
    // then shown disabled.
    const Vesk_Workspace *workspace = session ? session->workspace : nullptr;
    std::string_view open_in = vesk_tprint("Open In %", vesk_os_navigator(preferences));
    // The recorded id is fixed, because the text carries the name of the system's file explorer.
    if (menu_data_item("Open In", open_in, false, workspace != nullptr) && workspace)
        vesk_open_os_navigator_on_folder(preferences, workspace->path);
    // The null test comes first in the condition, so the rules are read only from an existing
    // workspace.
    menu_rule_file_item(gui, workspace, ".vesk_ignore", workspace && !workspace->ws_file_db.ignore_entries.empty(),
                        vesk_workspace_write_default_ignore);
    menu_rule_file_item(gui, workspace, ".vesk_locks", workspace && !workspace->ws_file_db.lock_entries.empty(),
                        vesk_workspace_write_default_locks);
    // ImGui only displays the shortcut text and does not react to the keys; the key itself must be
    // handled elsewhere.
    if (menu_item("Go To...", "Ctrl+G", session != nullptr)) frame.shell.open_popup = "Go To...";
    ImGui::Separator();
    if (menu_item("Import From Git", nullptr, session != nullptr)) gui->import_panel_open = true;
    ImGui::Separator();
    // Must match the title used by the main window's remove popup letter for letter, or nothing
    // would open. Nothing is removed before that popup is confirmed.
    if (menu_item("Remove...", nullptr, session != nullptr)) frame.shell.open_popup = "Remove Current Workspace?";
    ImGui::EndMenu();
}

static void menu_reconcile_item(Vesk_Gui_Session *session, const char *label, const char *shortcut,
                                Vesk_Reconcile_Type type, std::string_view tooltip) {
    // The item is disabled without a session, and the second test protects the use of the pointer
    // as well. The reconcile is queued on the client and not run while the menu is drawn.
    if (menu_item(label, shortcut, session != nullptr) && session) vesk_client_queue_full_reconcile(session->client, type);
    if (gui_is_item_hovered_for_tooltip()) gui_set_tooltip(tooltip);
}

static void menu_debug(Vesk_Gui *gui, Vesk_Gui_Session *session) {
    if (!menu_begin("Debug")) return;
    menu_unsupported_item("Attach Debugger");
    if (menu_item("Sync", nullptr, session != nullptr) && session)
        vesk_client_queue_admin_log_sync(session->client, true, {}, "", 0);
    // The submenu opens even without a session; its items are then disabled, but their tooltips
    // can still explain them.
    if (menu_begin("Reconcile")) {
        menu_reconcile_item(session, "Full", "F5", Vesk_Reconcile_Type::FULL,
                            "Full reconcile uses cached data for maximal performance");
        menu_reconcile_item(session, "Full (Reload Ignore)", nullptr, Vesk_Reconcile_Type::FULL_RELOAD_IGNORE,
                            "Reloads the ignore file before triggering a full reconcile");
        menu_reconcile_item(session, "Full (Discard Cached Data)", "Shift+F5", Vesk_Reconcile_Type::FULL_DISCARD_CACHED,
                            "Reloads the ignore file and discards all cached data before doing a full reconcile");
        ImGui::EndMenu();
    }
    if (menu_item("Log Internal State", "F10", session != nullptr) && session) vesk_gui_session_log_internal_state(*session);
    // Enabled for any session, yet the click does nothing while the session has no project, as the
    // request needs the project's name.
    if (menu_item("Execute Server Maintenance", nullptr, session != nullptr) && session && session->project)
        vesk_client_queue_maintenance(session->client, session->project->data.name, true, true);
    // Unlike the requests above, this goes through the workspace's changelists directly, within
    // the frame. It needs a workspace, which the enabled state guarantees for a click.
    if (menu_item("Rebuild Workspace Changelist Caches", nullptr, session && session->workspace) && session)
        for (const Vesk_Workspace_Changelist &ws_cl : session->workspace->ws_changelists)
            vesk_workspace_rebuild_shelf_cache(session->workspace, session->project, &ws_cl);
    // Concerns the whole app and not one session, so it is enabled even without one.
    if (menu_item("Forget Logins")) vesk_app_forget_logins_and_save(gui->app);
    ImGui::EndMenu();
}

static void menu_help(Vesk_Gui *gui) {
    if (!menu_begin("Help")) return;
    // Copied into a string of its own, because both the label and the clipboard need it and ImGui
    // wants terminated text. For a version "1.2" the item reads "Version: 1.2", and a click copies
    // only "1.2".
    std::string version(app_version_tprint(gui->app->version));
    std::string label = vesk_print("Version: %", version);
    if (menu_item(label.c_str())) ImGui::SetClipboardText(version.c_str());
    ImGui::Separator();
    menu_unsupported_item("Documentation");
    menu_unsupported_item("Community");
    ImGui::EndMenu();
}

void vesk_gui_menu_bar(Vesk_Gui *gui, Vesk_Gui_Frame &frame) {
    // On false there is no menu bar to fill, and EndMenuBar must not be called.
    if (!ImGui::BeginMenuBar()) return;
    // May be null when no workspace is open. The order of the calls below is the order of the
    // menus from left to right.
    Vesk_Gui_Session *session = frame.current;
    menu_file(gui, frame);
    menu_views(gui);
    menu_server(gui, frame, session);
    menu_workspace(gui, frame, session);
    menu_debug(gui, session);
    menu_help(gui);
    ImGui::EndMenuBar();
}
