// GUI mode: the record's start-up, its tick (a frame when one is due, then every session's update,
// then what the frame asked of the shell), the pacing of frames and the window's rest, its
// shutdown, and the list of open workspaces with their sessions.
#include "gui/Vesk_Gui.h"

#include <GLFW/glfw3.h>
#include <algorithm>
#include <sys/stat.h>

#include "app/Vesk_App.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"
#include "gui/Vesk_Gui_Main_Window.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Platform_Window.h"
#include "workspace/Vesk_Workspace.h"

// The least share of a tick the clients' updates get after a frame, however long it took.
constexpr double VESK_GUI_CLIENT_MIN_BUDGET_SHARE = 0.25;
// =================================================================================================
// Start-up, tick and shutdown
// =================================================================================================

void vesk_gui_install_logger(Vesk_Gui *gui) {
    Vesk_Client *client = vesk_gui_get_current_client(gui);
    if (client) vesk_gui_session_install_logger(client);
    else vesk_log_set_current_logger(vesk_log_make_current_logger(&gui->logger_data));
}

Vesk_Gui *vesk_gui_init(Vesk_App *app, std::string_view with_workspace, const Vesk_Connection_Def &connection_override,
                        bool auto_connect, const Vesk_Gui_Test_Options &test) {
    Vesk_Gui *gui = new Vesk_Gui();
    vesk_gui = gui;
    gui->app = app;
    gui->test = test;
    vesk_gui_set_initial_values(gui);

    vesk_log_init(&gui->logger_data, Vesk_Logger_Output::MEMORY, Vesk_Log_Level::INFO);
    vesk_log_set_current_logger(vesk_log_make_current_logger(&gui->logger_data));
    vesk_log(Vesk_Log_Level::INFO, "Vesk Version: % (%)", app_version_tprint(app->version),
             vesk_date_tprint(vesk_time_get_build_time()));

    vesk_gui_load_settings(gui);
    vesk_workspaces_load(app, gui->local_folders);

    // The workspace named on the command line becomes the current one, wherever it is in the list.
    std::string with_folder(vesk_get_normalized_directory_path_talloc(with_workspace));
    if (!with_folder.empty()) {
        bool found = false;
        for (size_t i = 0; i < gui->local_folders.size(); i++) {
            if (gui->local_folders[i] != with_folder) continue;
            gui->current_client_index = (int64_t)i;
            found = true;
            break;
        }
        if (!found) {
            gui->current_client_index = (int64_t)gui->local_folders.size();
            gui->local_folders.push_back(with_folder);
            vesk_workspaces_save(app, gui->local_folders);
        }
    }
    vesk_gui_init_clients(gui, with_folder, connection_override, auto_connect);

    vesk_log(Vesk_Log_Level::DEBUG, "Known Workspaces: %", (int64_t)gui->local_folders.size());
    for (const std::string &folder : gui->local_folders) vesk_log(Vesk_Log_Level::DEBUG, "\t%", folder);

    gui->primary_monitor_framerate = 60.0;
    gui->main_window = vesk_gui_main_window_create(gui);
    gui->window = &gui->main_window->window;
    if (GLFWmonitor *monitor = glfwGetPrimaryMonitor()) {
        if (const GLFWvidmode *mode = glfwGetVideoMode(monitor); mode && mode->refreshRate > 0)
            gui->primary_monitor_framerate = mode->refreshRate;
    }
    vesk_set_tick_rate(vesk_gui_get_tick_rate(gui));
    return gui;
}

// A running average over about a second of ticks (the Stats panel shows them).
static void vesk_gui_tick_average(double &average, double sample) {
    constexpr double SAMPLES = 60;
    average = average - average / SAMPLES + sample / SAMPLES;
}

// A folder asked for: made the current workspace, and one just created takes its connection.
static void gui_open_asked_folder(Vesk_Gui *gui, const Vesk_Gui_Shell_Asks &asks) {
    gui->open_folder_failure.clear();
    vesk_gui_open_local_folder(gui, asks.open_folder);
    Vesk_Client *client = vesk_gui_get_current_client(gui);
    // Another session being current means the folder could not be opened: it must not be
    // reconfigured in the folder's place.
    if (!client || vesk_gui_session_folder(client) != vesk_get_normalized_directory_path_talloc(asks.open_folder)) {
        gui->open_folder_failure = vesk_print("Could not open workspace at %", asks.open_folder);
        vesk_log(Vesk_Log_Level::ERROR, "%", gui->open_folder_failure);
        return;
    }
    gui->is_creating_workspace = false;
    if (!asks.open_with_connection) return;
    const Vesk_Connection_Def &def = asks.connection;
    if (vesk_gui_find_connection_def(gui->connection_defs, def) < 0) {
        gui->current_connection_index = (int64_t)gui->connection_defs.size();
        gui->connection_defs.push_back(def);
        vesk_gui_save_settings(gui);
    }
    Vesk_Gui_Session session;
    vesk_gui_session_view(client, nullptr, session);
    if (!vesk_gui_session_set_connection(session, def.host, def.port, def.email))
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save the connection settings of the workspace %", asks.open_folder);
    vesk_gui_session_connect(session);
}

// What the frame asked of the shell, once it is drawn. A popup or the quit question asked stays for
// the frame that draws it.
static void gui_apply_shell_asks(Vesk_Gui *gui) {
    Vesk_Gui_Shell_Asks &shell = gui->main_window->frame.shell;
    Vesk_Gui_Shell_Asks asks = std::move(shell);
    shell = {};
    shell.open_popup = asks.open_popup;
    shell.quit = asks.quit;
    if (asks.switch_to_index >= 0 && asks.switch_to_index < (int64_t)gui->clients.size()) {
        gui->current_client_index = asks.switch_to_index;
        vesk_gui_install_logger(gui);
        vesk_gui_save_settings(gui);
    }
    if (!asks.open_folder.empty()) gui_open_asked_folder(gui, asks);
    if (asks.remove_current) vesk_gui_remove_current_client(gui);
    if (asks.open_diff_panel) gui->panels.diff_open = true;
    if (asks.connect_current) {
        Vesk_Client *client = vesk_gui_get_current_client(gui);
        Vesk_Gui_Session session;
        if (client) vesk_gui_session_view(client, nullptr, session);
        const Vesk_Client_Status &status = session.status;
        if (client && !status.host.empty() && !status.port.empty() && !status.email.empty())
            vesk_gui_session_connect(session);
        else if (client)
            gui->main_window->frame.shell.open_popup = "Connect To Server";
    }
}

// =================================================================================================
// The window's rest
// =================================================================================================

double vesk_gui_rest_seconds(const Vesk_Gui *gui, double now) {
    const Vesk_Gui_Frame_Pacing &pacing = gui->pacing;
    if (!gui->app->preferences.optimize_rendering || pacing.clients_working || now < pacing.awake_until) return 0;
    double until_frame = pacing.last_frame_time + VESK_GUI_IDLE_FRAME_SECONDS - now;
    return std::max(0.0, std::min(until_frame, VESK_GUI_IDLE_TICK_SECONDS));
}

int vesk_gui_event_fd(const Vesk_Gui *gui) {
    return gui->main_window ? vesk_platform_window_event_fd(&gui->main_window->window) : -1;
}

// =================================================================================================
// The tick
// =================================================================================================

double vesk_gui_update_clients(Vesk_Gui *gui, float delta_time, bool frame_drawn, double render_time) {
    // After a frame the clients' work is measured from its end, with at least a quarter of a tick:
    // a frame slower than the tick would otherwise leave them no time in any tick, and work that
    // checks the budget (a reconcile, a get) would never move. Without a frame they have the tick.
    double time_per_tick = vesk_tick_get_time_per_tick();
    double budget = frame_drawn ? std::max(vesk_tick_get_time_per_update(), VESK_GUI_CLIENT_MIN_BUDGET_SHARE * time_per_tick)
                                : time_per_tick - render_time;
    vesk_tick_set_budget(vesk_app_clock_now(), budget);

    double client_update_time = 0;
    bool working = false;
    for (size_t i = 0; i < gui->clients.size(); i++) {
        Vesk_Client *client = gui->clients[i];
        client_update_time += vesk_gui_session_update(client, delta_time);
        Vesk_Client_Status status;
        vesk_client_get_status(client, status);
        working |= status.is_working;
        if ((int64_t)i != gui->current_client_index) continue;
        Vesk_Gui_Session session;
        vesk_gui_session_view(client, nullptr, session);
        switch (session.status.connection_state) {
        case Vesk_Connection_State::DISCONNECTED: vesk_gui_session_connect_when_due(session); break;
        case Vesk_Connection_State::AUTHENTICATING:
            if (session.status.login_state != Vesk_Login_State::NONE && gui->main_window)
                gui->main_window->frame.shell.open_popup = "Login";
            break;
        default: break;
        }
    }
    // The window shows the work while it lasts and its end.
    gui->pacing.clients_working = working;
    if (working) gui->pacing.awake_until = std::max(gui->pacing.awake_until, vesk_app_clock_now() + VESK_GUI_AWAKE_SECONDS);
    return client_update_time;
}

bool vesk_gui_update(Vesk_Gui *gui, float delta_time, double &client_update_time, double &render_time) {
    double render_start = vesk_app_clock_now();
    double last_frame_before = gui->pacing.last_frame_time;
    bool exit = vesk_platform_window_update(&gui->main_window->window);
    render_time = vesk_app_clock_now() - render_start;
    bool frame_drawn = gui->pacing.last_frame_time != last_frame_before;
    if (frame_drawn) vesk_gui_pacing_note_frame(gui->pacing, render_time);
    gui_apply_shell_asks(gui);
    client_update_time = vesk_gui_update_clients(gui, delta_time, frame_drawn, render_time);
    vesk_gui_tick_average(gui->avg_frame_time, delta_time);
    vesk_gui_tick_average(gui->avg_update_time, client_update_time);
    vesk_gui_tick_average(gui->avg_render_time, render_time);
    if (exit) vesk_gui_deinit(gui);
    return exit;
}

void vesk_gui_deinit(Vesk_Gui *gui) {
    if (gui->has_ended) return;
    gui->has_ended = true;
    for (Vesk_Client *client : gui->clients) {
        // The built-in server stops; its shared-memory rings go with it, and a plug-in sees the client gone.
        vesk_gui_session_end(client);
    }
    vesk_gui_save_settings(gui);
    vesk_platform_window_system_deinit();
}

// =================================================================================================
// Workspaces and their clients
// =================================================================================================

static bool gui_has_client_for(const Vesk_Gui *gui, std::string_view folder) {
    for (const Vesk_Client *client : gui->clients)
        if (vesk_gui_session_folder(client) == folder) return true;
    return false;
}

void vesk_gui_init_clients(Vesk_Gui *gui, std::string_view workspace_to_override,
                           const Vesk_Connection_Def &workspace_connection_override, bool auto_connect) {
    // The current workspace is followed by its folder, not by its index: a folder dropped before it
    // moves the last entry into its slot.
    std::string current_folder;
    if (gui->current_client_index >= 0 && gui->current_client_index < (int64_t)gui->local_folders.size())
        current_folder = gui->local_folders[(size_t)gui->current_client_index];
    size_t i = 0;
    while (i < gui->local_folders.size()) {
        std::string folder = gui->local_folders[i];
        if (gui_has_client_for(gui, folder)) {
            i++;
            continue;
        }
        Vesk_Client *client = nullptr;
        if (vesk_is_workspace(folder)) {
            Vesk_Connection_Def override;
            if (folder == workspace_to_override) override = workspace_connection_override;
            client = vesk_gui_create_client(gui, folder, override, auto_connect);
        }
        if (client) {
            i++;
            continue;
        }
        gui->local_folders[i] = gui->local_folders.back();
        gui->local_folders.pop_back();
    }
    // The clients were appended in the order their folders ended up in; keep the arrays parallel.
    std::vector<Vesk_Client *> ordered;
    for (const std::string &folder : gui->local_folders)
        for (Vesk_Client *client : gui->clients)
            if (vesk_gui_session_folder(client) == folder) ordered.push_back(client);
    gui->clients = ordered;
    if (!current_folder.empty()) {
        for (size_t k = 0; k < gui->local_folders.size(); k++)
            if (gui->local_folders[k] == current_folder) gui->current_client_index = (int64_t)k;
    }
    if (gui->current_client_index >= (int64_t)gui->clients.size())
        gui->current_client_index = (int64_t)gui->clients.size() - 1;
    vesk_gui_install_logger(gui);
}

Vesk_Client *vesk_gui_create_client(Vesk_Gui *gui, std::string_view local_folder,
                                    const Vesk_Connection_Def &connection_override, bool auto_connect) {
    bool auto_connect_at_creation = auto_connect && connection_override.host.empty();
    Vesk_Client *client = vesk_gui_session_open(gui->app, local_folder, &gui->logger_data, auto_connect_at_creation);
    if (!client) return nullptr;
    if (!connection_override.host.empty()) {
        Vesk_Gui_Session session;
        vesk_gui_session_view(client, nullptr, session);
        if (vesk_gui_find_connection_def(gui->connection_defs, connection_override) < 0) {
            gui->connection_defs.push_back(connection_override);
            vesk_gui_save_settings(gui);
        }
        const Vesk_Client_Status &status = session.status;
        if (status.host != connection_override.host || status.port != connection_override.port ||
            status.email != connection_override.email) {
            if (!vesk_gui_session_set_connection(session, connection_override.host, connection_override.port,
                                                 connection_override.email))
                vesk_log(Vesk_Log_Level::ERROR, "Failed to save the connection settings of the workspace %",
                         local_folder);
        }
        if (auto_connect) vesk_gui_session_connect(session);
    }
    gui->clients.push_back(client);
    vesk_gui_install_logger(gui);
    return client;
}

void vesk_gui_open_local_folder(Vesk_Gui *gui, std::string_view path) {
    if (path.empty()) return;
    std::string folder(vesk_get_normalized_directory_path_talloc(path));
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    for (size_t i = 0; i < gui->local_folders.size(); i++) {
        if (gui->local_folders[i] != folder) continue;
        gui->current_client_index = (int64_t)i;
        vesk_gui_install_logger(gui);
        return;
    }
    if (!vesk_gui_create_client(gui, folder, {}, true)) return;
    gui->local_folders.push_back(folder);
    vesk_workspaces_save(gui->app, gui->local_folders);
    gui->current_client_index = (int64_t)gui->local_folders.size() - 1;
    vesk_gui_install_logger(gui);
}

void vesk_gui_remove_current_client(Vesk_Gui *gui) {
    Vesk_Client *client = vesk_gui_get_current_client(gui);
    if (!client) return;
    for (size_t i = 0; i < gui->local_folders.size(); i++) {
        if (gui->local_folders[i] != vesk_gui_session_folder(client)) continue;
        gui->local_folders.erase(gui->local_folders.begin() + (ptrdiff_t)i);
        break;
    }
    // Its last lines go to the GUI's own log, which is current from here on.
    vesk_log_set_current_logger(vesk_log_make_current_logger(&gui->logger_data));
    vesk_gui_session_close(client);
    gui->clients.erase(gui->clients.begin() + gui->current_client_index);
    if (gui->current_client_index >= (int64_t)gui->clients.size())
        gui->current_client_index = (int64_t)gui->clients.size() - 1;
    vesk_workspaces_save(gui->app, gui->local_folders);
    vesk_gui_install_logger(gui);
}

Vesk_Client *vesk_gui_get_current_client(const Vesk_Gui *gui) {
    if (!gui || gui->current_client_index < 0 || gui->current_client_index >= (int64_t)gui->clients.size())
        return nullptr;
    return gui->clients[(size_t)gui->current_client_index];
}

