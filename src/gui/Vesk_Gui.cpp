// GUI mode: the record's start-up, its tick (a frame when one is due, then every client's update),
// the pacing of frames and the window's rest, its shutdown, the list of open workspaces with their
// clients, the saved connections and the tick rate.
#include "gui/Vesk_Gui.h"

#include <GLFW/glfw3.h>
#include <algorithm>
#include <sys/stat.h>

#include "app/Vesk_App.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Plugin.h"
#include "gui/Vesk_Gui_Main_Window.h"
#include "gui/Vesk_Platform_Window.h"
#include "workspace/Vesk_Workspace.h"

Vesk_Gui *vesk_gui = nullptr;

// The least share of a tick the clients' updates get after a frame, however long it took.
constexpr double VESK_GUI_CLIENT_MIN_BUDGET_SHARE = 0.25;
// Frames go on this long after input or work: ImGui takes a few frames to settle (a popup opens
// the frame after its click, a hover shows the frame after the move).
constexpr double VESK_GUI_AWAKE_SECONDS = 0.5;
// An idle window still draws once a second: clocks and countdowns on screen move on.
constexpr double VESK_GUI_IDLE_FRAME_SECONDS = 1.0;
// An idle window's clients still tick this often (reconnect countdowns, plug-ins, file watchers).
constexpr double VESK_GUI_IDLE_TICK_SECONDS = 0.1;
// While a client works, drawing takes at most this share of the time...
constexpr double VESK_GUI_WORK_DRAW_SHARE = 0.1;
// ...with frames no further apart than these, without and within a second of input.
constexpr double VESK_GUI_WORK_MAX_FRAME_INTERVAL = 0.2;
constexpr double VESK_GUI_WORK_INPUT_FRAME_INTERVAL = 0.05;

// =================================================================================================
// Start-up, tick and shutdown
// =================================================================================================

void vesk_gui_set_initial_values(Vesk_Gui *gui) {
    gui->current_client_index = 0;
    gui->current_connection_index = -1;
    gui->window_properties = {50, 50, 1200, 720, false};
    gui->panels = {};
    gui->panels.log_open = true;
    gui->panels.files_open = true;
    gui->panels.changes_open = true;
    gui->panels.history_open = true;
    gui->panels.history_cl_open = true;
    gui->panels.stats_open = true;
}

void vesk_gui_install_logger(Vesk_Gui *gui) {
    Vesk_Client *client = vesk_gui_get_current_client(gui);
    if (client) vesk_log_set_current_logger(vesk_log_make_current_logger(&client->logger_data));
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

// =================================================================================================
// Frame pacing
// =================================================================================================

double vesk_gui_frame_interval(const Vesk_Gui_Frame_Pacing &pacing, double frame_rate, double now) {
    double interval = frame_rate > 0 ? 1.0 / frame_rate : 0;
    if (!pacing.clients_working) return interval;
    double longest = now - pacing.last_input_time < 1.0 ? VESK_GUI_WORK_INPUT_FRAME_INTERVAL
                                                        : VESK_GUI_WORK_MAX_FRAME_INTERVAL;
    double spaced = pacing.avg_render_time * (1.0 - VESK_GUI_WORK_DRAW_SHARE) / VESK_GUI_WORK_DRAW_SHARE;
    return std::max(interval, std::min(spaced, longest));
}

bool vesk_gui_frame_is_due(const Vesk_Gui_Frame_Pacing &pacing, double frame_rate, double now) {
    double since = now - pacing.last_frame_time;
    if (since >= VESK_GUI_IDLE_FRAME_SECONDS) return true;
    bool awake = pacing.clients_working || now < pacing.awake_until;
    return awake && since >= vesk_gui_frame_interval(pacing, frame_rate, now);
}

void vesk_gui_pacing_note_input(Vesk_Gui_Frame_Pacing &pacing, double now) {
    pacing.last_input_time = now;
    pacing.awake_until = std::max(pacing.awake_until, now + VESK_GUI_AWAKE_SECONDS);
}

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

void vesk_gui_pacing_note_frame(Vesk_Gui_Frame_Pacing &pacing, double render_time) {
    // Quick to follow: the spacing of frames during work rests on it.
    double &average = pacing.avg_render_time;
    average = average > 0 ? average + (render_time - average) / 8 : render_time;
}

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
        Vesk_Current_Logger previous = vesk_log_get_current_logger();
        vesk_log_set_current_logger(vesk_log_make_current_logger(&client->logger_data));
        bool client_exit = false;  // raised in command-line mode only; the GUI keeps its clients
        client_update_time += vesk_client_update(client, delta_time, client_exit);
        vesk_log_set_current_logger(previous);
        working |= client->is_working;
        if ((int64_t)i != gui->current_client_index || !client->connection) continue;
        switch (client->connection->state) {
        case Vesk_Connection_State::DISCONNECTED: vesk_client_connect_when_due(client); break;
        case Vesk_Connection_State::AUTHENTICATING:
            if (client->login_state != Vesk_Login_State::NONE && gui->main_window)
                gui->main_window->request_open_popup = "Login";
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
        if (client->workspace && vesk_client_is_built_in_server_running(client)) vesk_client_stop_built_in_server(client);
        // Its shared-memory rings go with it, and a plug-in sees the client gone.
        vesk_client_close_plugin(client);
    }
    vesk_gui_save_settings(gui);
    vesk_platform_window_system_deinit();
}

double vesk_gui_get_tick_rate(const Vesk_Gui *gui) {
    if (!gui || !gui->app || gui->app->mode != Vesk_Mode::GUI) return 60;
    if (gui->app->preferences.target_framerate > 0) return gui->app->preferences.target_framerate;
    return gui->primary_monitor_framerate;
}

// =================================================================================================
// Workspaces and their clients
// =================================================================================================

static bool gui_has_client_for(const Vesk_Gui *gui, std::string_view folder) {
    for (const Vesk_Client *client : gui->clients)
        if (client->workspace && client->workspace->path == folder) return true;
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
            if (client->workspace && client->workspace->path == folder) ordered.push_back(client);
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
    Vesk_Client *client =
        vesk_client_create_from_workspace(gui->app, local_folder, true, true, Vesk_Logger_Output::MEMORY,
                                          &gui->logger_data, auto_connect_at_creation, true);
    if (!client) return nullptr;
    // Editor plug-ins talk to the windowed client of their workspace; a failure is logged and the
    // workspace works without them.
    vesk_client_open_plugin(client);
    if (!connection_override.host.empty()) {
        bool known = false;
        for (const Vesk_Connection_Def &def : gui->connection_defs)
            if (def.host == connection_override.host && def.port == connection_override.port &&
                def.email == connection_override.email)
                known = true;
        if (!known) {
            gui->connection_defs.push_back(connection_override);
            vesk_gui_save_settings(gui);
        }
        if (client->host != connection_override.host || client->port != connection_override.port ||
            client->email != connection_override.email) {
            if (!vesk_client_set_connection_settings(client, connection_override.host, connection_override.port,
                                                     connection_override.email))
                vesk_log(Vesk_Log_Level::ERROR, "Failed to save the connection settings of the workspace %",
                         local_folder);
        }
        if (auto_connect) vesk_client_connect(client);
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
        if (!client->workspace || gui->local_folders[i] != client->workspace->path) continue;
        gui->local_folders.erase(gui->local_folders.begin() + (ptrdiff_t)i);
        break;
    }
    // Its last lines go to the GUI's own log, which is current from here on.
    vesk_log_set_current_logger(vesk_log_make_current_logger(&gui->logger_data));
    vesk_client_destroy(client);
    gui->clients.erase(gui->clients.begin() + gui->current_client_index);
    if (gui->current_client_index >= (int64_t)gui->clients.size())
        gui->current_client_index = (int64_t)gui->clients.size() - 1;
    vesk_workspaces_save(gui->app, gui->local_folders);
    vesk_gui_install_logger(gui);
}

void vesk_gui_connect_to_server(Vesk_Gui *gui) {
    Vesk_Client *client = vesk_gui_get_current_client(gui);
    if (!client) return;
    if (!client->host.empty() && !client->port.empty() && !client->email.empty()) vesk_client_connect(client);
    else if (gui->main_window) gui->main_window->request_open_popup = "Connect To Server";
}

Vesk_Client *vesk_gui_get_client(int64_t client_session_id) {
    if (!vesk_gui) return nullptr;
    for (Vesk_Client *client : vesk_gui->clients)
        if (client->session_id == client_session_id) return client;
    return nullptr;
}

Vesk_Client *vesk_gui_get_current_client(const Vesk_Gui *gui) {
    if (!gui || gui->current_client_index < 0 || gui->current_client_index >= (int64_t)gui->clients.size())
        return nullptr;
    return gui->clients[(size_t)gui->current_client_index];
}

Vesk_Connection_Def *vesk_gui_get_connection_def(Vesk_Gui *gui, int64_t index) {
    if (gui->connection_defs.empty()) {
        gui->current_connection_index = -1;
        return nullptr;
    }
    int64_t count = (int64_t)gui->connection_defs.size();
    if (index >= 0) return index < count ? &gui->connection_defs[(size_t)index] : nullptr;
    if (gui->current_connection_index < 0) gui->current_connection_index = 0;
    if (gui->current_connection_index >= count) gui->current_connection_index = count - 1;
    return &gui->connection_defs[(size_t)gui->current_connection_index];
}

std::string_view vesk_gui_get_connection_def_str_talloc(Vesk_Gui *gui, int64_t index) {
    const Vesk_Connection_Def *def = vesk_gui_get_connection_def(gui, index);
    if (!def) return {};
    if (!def->name.empty()) return vesk_tprint("%|% (%:%)", def->email, def->name, def->host, def->port);
    return vesk_tprint("%|%:%", def->email, def->host, def->port);
}
