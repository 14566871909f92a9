// The top of the program: the record of the process's run (the application context that is handed
// down to every layer, and the record of the mode the command word chose), the fixed-rate tick loop
// that drives that mode, and the log level of the running mode. Only this layer knows every mode:
// the layers below see the context they are handed and the tick budget of base/Vesk_Clock.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

#include "app/Vesk_App.h"
#include "base/Vesk_Log.h"

struct Vesk_Server;
struct Vesk_Cli;
struct Vesk_Gui;

constexpr double VESK_CLIENT_TICK_RATE = 60;
constexpr double VESK_SERVER_TICK_RATE = 100;
constexpr double AVERAGE_SAMPLE_SIZE = 60.0;

// =================================================================================================
// The run
// =================================================================================================

struct Vesk_Run {
    Vesk_App app;  // the context handed down; clients keep a pointer to it
    // The record of the active mode (`app.mode`); the others stay null.
    Vesk_Server *server = nullptr;
    Vesk_Cli *cli = nullptr;
    Vesk_Gui *gui = nullptr;
};

// Set once by the entry point; never changed or freed. Nothing below this layer uses it.
extern Vesk_Run *vesk_run;

// Changes the log level of the running mode and keeps it: the server's in its configuration, the
// command line's client's in its workspace.
void vesk_app_set_log_level(Vesk_Run *run, Vesk_Log_Level log_level);

// =================================================================================================
// The tick loop
// =================================================================================================
// Each tick: the clock is read, the tick's budget handed to base/Vesk_Clock, exactly one mode update
// called, running averages kept (weight 1/60), the rest of the tick slept away (an overrun tick is
// not followed by a sleep, and the next tick accounts for the real time), and the per-tick
// temporary storage released.

// One tick of a mode: returns done, with the seconds spent updating and (GUI) rendering.
using Vesk_Mode_Update = bool (*)(float delta_time, double &update_time, double &render_time);

struct Vesk_Tick_Loop {
    double current_time = 0;     // the application clock at the start of this tick
    double delta_time = 0;       // the time this tick accounts for
    double time_per_update = 0;  // this tick's budget for update work
    double avg_frame_time = 0;
    double avg_update_time = 0;
    double avg_render_time = 0;
    double previous_tick_start = 0;
    double previous_render_time = 0;
    bool kept_budget = true;  // the last tick finished within its time
    int64_t temporary_storage_peak = 0;
    // Descriptors whose readiness ends the tick's sleep early, none for a fixed rate: the command
    // line's connection and the server's sockets, so that bytes that arrive are taken at once
    // rather than at the next tick.
    std::vector<pollfd> wake_fds;
    // One of those sockets already holds bytes read ahead of the TLS layer: no sleep this tick.
    bool wake_at_once = false;
    // Above 0: the mode has nothing to do for this long, and the sleep lasts it (unless a
    // descriptor wakes it) rather than ending at the next tick: an idle window rests.
    double rest_seconds = 0;
    // Sets the three above after each tick's update, for the sleep that follows it; none for a
    // plain fixed rate.
    void (*prepare_sleep)(Vesk_Tick_Loop &loop) = nullptr;
};

// The pieces of `vesk_update`: choose the mode's rate (100 for a server, 60 for any other mode
// whose rate is still unset), run ticks until one reports done, print the statistics (not in
// command-line mode).
void vesk_tick_loop_begin(Vesk_Tick_Loop &loop, Vesk_Mode mode);
bool vesk_tick_loop_step(Vesk_Tick_Loop &loop, Vesk_Mode_Update update);
void vesk_tick_loop_end(const Vesk_Tick_Loop &loop, Vesk_Mode mode);

// The tick loop: runs the active mode until it reports done or a shutdown is requested.
void vesk_update();
