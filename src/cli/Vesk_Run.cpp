// The run's records, the tick loop and the mode updates it calls, and the mode's log level.
#include "cli/Vesk_Run.h"

#include <algorithm>
#include <cstdio>

#include "app/Vesk_App.h"
#include "app/Vesk_Debug.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"
#include "cli/Vesk_Cli.h"
#include "client/Vesk_Client.h"
#include "gui/Vesk_Gui.h"
#include "server/Vesk_Server.h"

Vesk_Run *vesk_run = nullptr;

void vesk_app_set_log_level(Vesk_Run *run, Vesk_Log_Level log_level) {
    switch (run->app.mode) {
    case Vesk_Mode::SERVER: {
        if (!run->server) return;
        Vesk_Server &server = *run->server;
        server.logger_data.filter_level = log_level;
        if (server.config.log_level == log_level) return;
        server.config.log_level = log_level;
        if (!vesk_server_save_config(server))
            vesk_log(Vesk_Log_Level::ERROR, "Failed to save server config after changing the log level. This should "
                                            "not happen, are you sure there is disk space available?");
        return;
    }
    case Vesk_Mode::CLI:
        if (run->cli && run->cli->client) vesk_client_set_log_level(run->cli->client, log_level);
        return;
    case Vesk_Mode::GUI:
        if (!run->gui) return;
        for (Vesk_Client *client : run->gui->clients) vesk_client_set_log_level(client, log_level);
        return;
    }
}

// =================================================================================================
// Tick loop
// =================================================================================================

void vesk_tick_loop_begin(Vesk_Tick_Loop &loop, Vesk_Mode mode) {
    loop = Vesk_Tick_Loop{};
    loop.previous_tick_start = vesk_app_clock_now();
    if (mode == Vesk_Mode::SERVER)
        vesk_set_tick_rate(VESK_SERVER_TICK_RATE);
    else if (vesk_tick_get_rate() == 0)
        vesk_set_tick_rate(VESK_CLIENT_TICK_RATE);
}

static void tick_average(double &average, double sample) {
    average = average - average / AVERAGE_SAMPLE_SIZE + sample / AVERAGE_SAMPLE_SIZE;
}

bool vesk_tick_loop_step(Vesk_Tick_Loop &loop, Vesk_Mode_Update update) {
    Vesk_Temporary_Storage_Mark mark = vesk_temporary_storage_get_mark();
    double time_per_tick = vesk_tick_get_time_per_tick();
    loop.current_time = vesk_app_clock_now();
    loop.delta_time = loop.kept_budget ? time_per_tick : loop.current_time - loop.previous_tick_start;
    loop.time_per_update = time_per_tick - loop.previous_render_time;
    vesk_tick_set_budget(loop.current_time, loop.time_per_update);
    loop.previous_tick_start = loop.current_time;

    double update_time = 0, render_time = 0;
    bool done = update ? update((float)loop.delta_time, update_time, render_time) : false;

    loop.temporary_storage_peak = std::max(loop.temporary_storage_peak, vesk_temporary_storage_get_high_water_mark());
    tick_average(loop.avg_update_time, update_time);
    tick_average(loop.avg_frame_time, loop.delta_time);
    tick_average(loop.avg_render_time, render_time);
    loop.previous_render_time = render_time;

    if (loop.prepare_sleep && !done) loop.prepare_sleep(loop);
    double elapsed = vesk_app_clock_now() - loop.current_time;
    double sleep = loop.rest_seconds > 0 ? loop.rest_seconds : time_per_tick - elapsed;
    // The last tick ends the run at once: a command line run would otherwise wait out its tick.
    if (!done && sleep > 0 && !loop.wake_at_once) {
        // A tick started early by a descriptor, or after a rest, accounts for the real time it follows.
        bool woken = vesk_clock_sleep_or_wake(sleep, loop.wake_fds.data(), loop.wake_fds.size());
        loop.kept_budget = !woken && loop.rest_seconds <= 0;
    } else {
        loop.kept_budget = false;
    }
    vesk_temporary_storage_set_mark(mark);
    return done;
}

void vesk_tick_loop_end(const Vesk_Tick_Loop &loop, Vesk_Mode mode) {
    if (mode == Vesk_Mode::CLI) return;
    std::string text;
    auto append_seconds = [&](std::string_view label, double value) {
        text.append(label);
        vesk_fixed_decimals_append(text, value, 6);
        text.push_back('\n');
    };
    append_seconds("Average FPS: ", loop.avg_frame_time > 0 ? 1.0 / loop.avg_frame_time : 0.0);
    append_seconds("Average Frame Time: ", loop.avg_frame_time);
    append_seconds("Average Update Time: ", loop.avg_update_time);
    append_seconds("Average Render Time: ", loop.avg_render_time);
    vesk_print_append(text, "Highest Water Mark: %\n", loop.temporary_storage_peak);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

static bool run_mode_update(float delta_time, double &update_time, double &render_time) {
    render_time = 0;
    update_time = 0;
    switch (vesk_run->app.mode) {
    case Vesk_Mode::CLI: return vesk_cli_update(vesk_run->cli, delta_time, update_time);
    case Vesk_Mode::SERVER: {
        bool is_idle = false;
        bool exit = false;
        vesk_server_update(*vesk_run->server, delta_time, update_time, is_idle, exit);
        return exit;
    }
    case Vesk_Mode::GUI: return vesk_run->gui && vesk_gui_update(vesk_run->gui, delta_time, update_time, render_time);
    }
    return false;
}

// Wakes the sleep when the socket has bytes to read (and room to take them) or, with bytes of its
// own waiting, room to write; bytes already read from it and waiting in the TLS layer or read-ahead
// cancel the sleep.
static void wake_fds_add_socket(Vesk_Tick_Loop &loop, const Vesk_Socket &socket, bool can_take) {
    if (!vesk_socket_is_valid(socket)) return;
    if (can_take && vesk_network_has_pending_tls_bytes(socket)) loop.wake_at_once = true;
    short events = can_take ? POLLIN : 0;
    if (vesk_network_has_outgoing_bytes(socket)) events |= POLLOUT;
    if (events != 0) loop.wake_fds.push_back({socket.handle.fd, events, 0});
}

// What the running mode waits for: the command line's connection (its run has nothing else to do
// meanwhile), the server's listening socket and connections, so that a request is answered as
// soon as it is read, and the window's input and its clients' connections, on which an idle
// window rests between its rare frames.
static void run_wake_fds(Vesk_Tick_Loop &loop) {
    loop.wake_fds.clear();
    loop.wake_at_once = false;
    loop.rest_seconds = 0;
    if (vesk_run->app.mode == Vesk_Mode::GUI && vesk_run->gui) {
        loop.rest_seconds = vesk_gui_rest_seconds(vesk_run->gui, vesk_app_clock_now());
        if (loop.rest_seconds <= 0) return;
        int event_fd = vesk_gui_event_fd(vesk_run->gui);
        if (event_fd >= 0) loop.wake_fds.push_back({event_fd, POLLIN, 0});
        for (const Vesk_Client *client : vesk_run->gui->clients)
            if (client->connection) wake_fds_add_socket(loop, client->connection->socket, true);
    } else if (vesk_run->app.mode == Vesk_Mode::CLI && vesk_run->cli && vesk_run->cli->client) {
        const Vesk_Connection *connection = vesk_run->cli->client->connection;
        if (connection) wake_fds_add_socket(loop, connection->socket, true);
    } else if (vesk_run->app.mode == Vesk_Mode::SERVER && vesk_run->server) {
        Vesk_Server &server = *vesk_run->server;
        wake_fds_add_socket(loop, server.listen_socket, true);
        for (const Vesk_Server_Session *session : server.sessions) {
            const Vesk_Connection &connection = *session->connection;
            // A peer whose bytes cannot be taken yet waits for the next tick, not a busy loop.
            const Vesk_Network_Buffer &incoming = connection.socket.incoming_buffer;
            bool can_take = connection.requests.count < VESK_CONNECTION_MAX_REQUESTS &&
                            incoming.length < incoming.capacity;
            wake_fds_add_socket(loop, connection.socket, can_take);
        }
    }
}

void vesk_update() {
    Vesk_Tick_Loop loop;
    vesk_tick_loop_begin(loop, vesk_run->app.mode);
    loop.prepare_sleep = run_wake_fds;
    while (!vesk_tick_loop_step(loop, run_mode_update) && !vesk_shutdown_is_requested()) {
    }
    vesk_tick_loop_end(loop, vesk_run->app.mode);
}
