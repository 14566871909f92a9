// The windowed client's transfers against the command line's, in the same run on one `vesk server`
// on loopback: each commits a new file of `size` MiB from one workspace, then each gets all three
// files into an empty workspace of its own.
//
//   command line   the real `vesk commit` and `vesk get -cl latest` runs, start to end
//   window         the GUI's client driven as the window drives it: a client made as the window
//                  makes it, run by the tick loop at 60 ticks a second, each tick a frame when the
//                  window's pacing says one is due (a stand-in that keeps the processor busy for
//                  `frame` ms, as drawing the main window does) and then the clients' update of the
//                  window (`vesk_gui_update_clients`); timed from the client's creation (connect,
//                  log in, sync) to the request's end, as the command line's run is
//   window, a frame every tick   the same with a frame drawn at every tick, as the window did
//                  before its frames followed the pacing
//
// Each transfer has bytes of its own (random, so the server keeps no copy of them already). Prints
// MB/s of each and the window's share of the command line's rate. Goal: at least 80 %.
//
// Usage: vesk_bench_gui_transfer [size MiB (default 256)] [frame ms (default 8)]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Bench_Corpus.h"
#include "Bench_Helpers.h"
#include "Test_Cli.h"
#include "Test_Files.h"
#include "Test_Process.h"
#include "app/Vesk_App.h"
#include "base/Vesk_Clock.h"
#include "cli/Vesk_Run.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Request_Outcome.h"
#include "gui/Vesk_Gui.h"
#include "wire/Vesk_Connection.h"
#include "workspace/Vesk_Workspace.h"

namespace fs = std::filesystem;

namespace {

vesk_test::Vesk_Process_Under_Test *running_server = nullptr;  // killed by a failure

[[noreturn]] void fail(const std::string &what) {
    fprintf(stderr, "gui transfer bench: %s\n", what.c_str());
    if (running_server) running_server->kill_now();
    exit(1);
}

// `mib` MiB of random bytes of their own (`seed`), written in 1 MiB pieces.
void write_random_file(const std::string &path, int64_t mib, uint64_t seed) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) fail("cannot write " + path);
    std::vector<uint64_t> piece((1 << 20) / sizeof(uint64_t));
    uint64_t state = seed;
    for (int64_t i = 0; i < mib; i++) {
        for (uint64_t &word : piece) word = vesk_bench::next_random(state);
        if (std::fwrite(piece.data(), 1, 1 << 20, f) != (size_t)(1 << 20)) fail("cannot write " + path);
    }
    std::fclose(f);
}

// ---- The window's tick, as `vesk_gui_update` runs it, with a stand-in for the drawing ----

struct Window_Run {
    Vesk_Gui gui;
    double frame_seconds = 0;
    bool frame_every_tick = false;
    uint64_t request_id = 0;
    bool ready = false;  // logged in, synced and idle: the work was queued
    bool (*queue)(Vesk_Client *client, uint64_t &request_id) = nullptr;
    Vesk_Request_Outcome outcome;
    int64_t frames = 0;
};
Window_Run *window_run = nullptr;

bool window_tick(float delta_time, double &update_time, double &render_time) {
    Window_Run &w = *window_run;
    Vesk_Gui *gui = &w.gui;
    double start = vesk_app_clock_now();
    bool draw = w.frame_every_tick || vesk_gui_frame_is_due(gui->pacing, vesk_tick_get_rate(), start);
    if (draw) {
        gui->pacing.last_frame_time = start;
        while (vesk_app_clock_now() - start < w.frame_seconds) {
        }
        w.frames++;
    }
    render_time = vesk_app_clock_now() - start;
    if (draw) vesk_gui_pacing_note_frame(gui->pacing, render_time);
    update_time = vesk_gui_update_clients(gui, delta_time, draw, render_time);

    Vesk_Client *client = gui->clients[0];
    if (!w.ready) {
        bool idle = client->connection->state == Vesk_Connection_State::AUTHENTICATED &&
                    client->state == Vesk_Client_State::IDLE && client->request_queue.requests.empty() &&
                    client->connection->requests.count == 0;
        if (!idle) return false;
        w.ready = true;
        if (!w.queue(client, w.request_id)) fail("the work could not be queued");
        vesk_client_follow_request(client, w.request_id);
        return false;
    }
    return vesk_client_collect_outcome(client, w.request_id, w.outcome);
}

// Seconds from the client's creation to the end of the queued work.
double window_run_work(Vesk_App *app, const std::string &workspace, double frame_seconds, bool frame_every_tick,
                       bool (*queue)(Vesk_Client *, uint64_t &), int64_t &frames) {
    Window_Run w;
    w.gui.app = app;
    w.frame_seconds = frame_seconds;
    w.frame_every_tick = frame_every_tick;
    w.queue = queue;
    window_run = &w;
    double t0 = vesk_bench::now_seconds();
    Vesk_Logger_Data<32> startup_log;
    vesk_log_init(&startup_log, Vesk_Logger_Output::MEMORY, Vesk_Log_Level::INFO);
    Vesk_Client *client = vesk_client_create_from_workspace(app, workspace, true, true, Vesk_Logger_Output::MEMORY,
                                                            &startup_log, true, true);
    if (!client) fail("the window's client cannot open " + workspace);
    w.gui.clients.push_back(client);
    vesk_set_tick_rate(60);
    Vesk_Tick_Loop loop;
    vesk_tick_loop_begin(loop, Vesk_Mode::GUI);
    double limit = vesk_bench::now_seconds() + 3600;
    while (!vesk_tick_loop_step(loop, window_tick))
        if (vesk_bench::now_seconds() > limit) fail("the window's work did not end within an hour");
    double seconds = vesk_bench::now_seconds() - t0;
    if (w.outcome.state != Vesk_Request_Outcome_State::DONE) fail("the window's work failed: " + w.outcome.message);
    frames = w.frames;
    vesk_client_destroy(client);
    window_run = nullptr;
    return seconds;
}

bool queue_commit(Vesk_Client *client, uint64_t &request_id) {
    request_id = vesk_client_queue_commit(client, 0, "window", true, 0, Vesk_Time{});
    return request_id != 0;
}

bool queue_get_latest(Vesk_Client *client, uint64_t &request_id) {
    request_id = vesk_client_queue_get(client, client->workspace->project_id, client->workspace->branch_id, "latest");
    return request_id != 0;
}

}  // namespace

int main(int argc, char **argv) {
    int64_t mib = vesk_bench::bench_arg(argc, argv, 1, 256);
    double frame_seconds = (double)vesk_bench::bench_arg(argc, argv, 2, 8) / 1000.0;
    signal(SIGPIPE, SIG_IGN);
    vesk_test::report_client_failure = [](std::string_view what) { fail(std::string(what)); };

    vesk_test::Scratch_Folder scratch;
    std::string folder, port;
    vesk_test::Vesk_Process_Under_Test server;
    if (!vesk_test::start_bench_server(scratch, server, folder, port)) fail("cannot start the server");
    running_server = &server;
    std::string home = scratch / "home", commits = scratch / "commits/";
    const std::string gets[3] = {scratch / "get_cli/", scratch / "get_window/", scratch / "get_every_tick/"};
    fs::create_directories(home);
    fs::create_directories(commits);
    for (const std::string &g : gets) fs::create_directories(g);
    if (!vesk_test::wait_bench_server_listening(server)) fail("the vesk server did not start");

    const std::string password = "bench-password-1\n";
    vesk_test::run_bench_cli(home, commits, {"init", "-email", "bench@example.com", "-host", "127.0.0.1:" + port},
                             {{"Password (min 8 characters):", password, {}}, {"Confirm Password:", password, {}}});
    for (const std::string &g : gets)
        vesk_test::run_bench_cli(home, g, {"init", "-email", "bench@example.com", "-host", "127.0.0.1:" + port});

    // The window's client reads the same app folder as the command line's runs.
    setenv("HOME", home.c_str(), 1);
    Vesk_App app;
    app.mode = Vesk_Mode::GUI;
    vesk_app_init(&app, VESK_APP_VERSION);
    vesk_app_init_preferences(&app, "");
    vesk_app_load_login_db(&app);

    struct Figures {
        const char *name;
        double commit = 0, get = 0;
        int64_t commit_frames = 0, get_frames = 0;
    };
    Figures cli{"command line"}, window{"window"}, every_tick{"window, a frame every tick"};
    printf("gui transfer: %lld MiB a transfer, frames of %.1f ms\n", (long long)mib, frame_seconds * 1000);
    fflush(stdout);

    write_random_file(commits + "cli.bin", mib, 0x9E3779B97F4A7C15ull);
    cli.commit = vesk_test::run_bench_cli(home, commits, {"commit", "-ws_cl", "0", "-message", "cli"}).seconds;

    write_random_file(commits + "window.bin", mib, 0xD1B54A32D192ED03ull);
    window.commit = window_run_work(&app, commits, frame_seconds, false, queue_commit, window.commit_frames);

    write_random_file(commits + "every_tick.bin", mib, 0x8CB92BA72F3D8DD7ull);
    every_tick.commit = window_run_work(&app, commits, frame_seconds, true, queue_commit, every_tick.commit_frames);

    cli.get = vesk_test::run_bench_cli(home, gets[0], {"get", "-cl", "latest"}).seconds;
    window.get = window_run_work(&app, gets[1], frame_seconds, false, queue_get_latest, window.get_frames);
    every_tick.get = window_run_work(&app, gets[2], frame_seconds, true, queue_get_latest, every_tick.get_frames);

    std::error_code error;
    for (const std::string &g : gets)
        if ((int64_t)fs::file_size(g + "every_tick.bin", error) != mib << 20) fail("a get did not bring the last file");
    std::string problem;
    running_server = nullptr;
    if (!server.stop(SIGTERM, 60, problem)) fail("the vesk server did not stop cleanly: " + problem);

    double mb = (double)(mib << 20) / 1e6;
    for (const Figures *f : {&cli, &window, &every_tick}) {
        printf("  %-28s commit %7.2f MB/s (%6.2f s)   get %7.2f MB/s (%6.2f s)", f->name, mb / f->commit, f->commit,
               3 * mb / f->get, f->get);
        if (f != &cli) printf("   frames %lld / %lld", (long long)f->commit_frames, (long long)f->get_frames);
        printf("\n");
    }
    double commit_share = cli.commit / window.commit, get_share = cli.get / window.get;
    printf("  window / command line: commit %.0f %%, get %.0f %% (goal: at least 80 %%) %s\n", 100 * commit_share,
           100 * get_share, commit_share >= 0.8 && get_share >= 0.8 ? "met" : "MISSED");
    printf("  a frame every tick / command line: commit %.0f %%, get %.0f %%\n", 100 * cli.commit / every_tick.commit,
           100 * cli.get / every_tick.get);
    return 0;
}
